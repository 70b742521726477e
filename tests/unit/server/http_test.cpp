// The seal server over real HTTP on 127.0.0.1 (a free port), reached through
// the control's own HTTP client, plain and with TLS from an openssl-made CA.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <mutex>
#include <sstream>

#include "crypto/base64.h"
#include "server/http/http_server.h"
#include "sources/http_client.h"
#include "support/http_tls_fixture.h"
#include "tests/unit/server/server_fixture.h"

namespace velumar::server {
namespace {

using namespace testing;

// One finished exchange as the server's log callback reported it. The body is the request's, while
// name, code and bytes describe the reply. Start's callback appends entries under mutex_, and a
// test takes the same lock before reading them.
struct Logged {
  std::string name;
  int32_t code;
  size_t bytes;
  std::string body;
};

class HttpServerTest : public ::testing::Test {
 public:
  void SetUp() override {
    store_ = MemoryStore();
    ASSERT_TRUE(store_);
    // An assertion failing inside FillCast leaves only its small lambda, so the remaining rows are
    // still added. The failure is fatal all the same, and gtest then skips the test body.
    FillCast(*store_);
    handler_ = std::make_unique<RequestHandler>(HandlerConfig{}, *store_);
  }
  void Start(HttpServerOptions options = {}) {
    // Port 0 lets the system pick a free port, overriding whatever the caller set. The real number
    // comes from server_.port(), so Url gives a usable address only after Start.
    options.port = 0;
    std::string error;
    ASSERT_TRUE(server_.Start(
        options, [this](const Request& r) { return handler_->Handle(r); },
        [this](const Request& r, const Response& reply, size_t bytes, double) {
          std::lock_guard lock(mutex_);
          logged_.push_back({reply.name, reply.code, bytes, Text(r.body)});
        },
        error))
        << error;
    ASSERT_NE(server_.port(), 0);
  }
  std::string Url(const std::string& path, const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  sources::HttpOptions Client(const std::string& caFile = {}) {
    sources::HttpOptions o;
    o.connectTimeoutSeconds = 5;
    o.receiveTimeoutSeconds = 5;
    o.totalTimeoutSeconds = 10;
    o.caFile = caFile;
    return o;
  }

  std::unique_ptr<Store> store_;
  std::unique_ptr<RequestHandler> handler_;
  HttpServer server_;
  std::mutex mutex_;
  std::vector<Logged> logged_;
};

// The user fills both KEY_SN and KEY_DN, and the password travels in ADDITTION_INFO, spelled
// exactly so on the wire. FormOf leaves "pw-alice" unchanged, since a hyphen is not
// percent-encoded.
std::string Login(const std::string& user, const std::string& password) {
  return FormOf({{"KEY_SN", user}, {"KEY_DN", user}, {"MAC_ADD", "00-11"}, {"CLIENT_SYSTEM", "5"},
                 {"ADDITTION_INFO", password}});
}

struct ReplyRow {
  const char* label;
  bool post;
  std::string path;
  std::string body;
  long status;
  std::string reply;
};

// The order matters: a test picks out rows 0, 1 and 3 by index. A refused login still has status
// 200, with -53 in its envelope; eve is not among FillCast's users. "KEY_SN" without "=" is the
// malformed form that gets 400. The last two rows share code -5 and differ only in status, 405
// against 404. The page reply is the stored text of P1 with no envelope around it.
std::vector<ReplyRow> ReplyRows() {
  return {
      {"login", true, "/GetVerifyData.jsp", Login("alice", "pw-alice"), 200, Envelope(0, "")},
      {"refusal", true, "/GetVerifyData.jsp", Login("eve", "x"), 200, RefusalText(-53)},
      {"seal list", true, "/GetSealList.jsp", FormOf({{"KEY_SN", "alice"}}), 200,
       Envelope(0, "S1\r\n" + G("甲公章") + "V*+")},
      {"seal data", true, "/GetCurSeal.jsp", FormOf({{"S_ID", "S1"}, {"KEY_SN", "K1"}}), 200,
       Envelope(0, velumar::crypto::Base64Encode(SealBytes("S1")))},
      {"page seals", true, "/", FormOf({{"Operation", "0"}, {"SealID", "P1"}}), 200, "QUJDRA=="},
      {"bad form", true, "/GetSealList.jsp", "KEY_SN", 400, RefusalText(-7)},
      {"wrong method", false, "/GetSealList.jsp", "", 405, RefusalText(-5)},
      {"unknown", false, "/index.html", "", 404, RefusalText(-5)},
  };
}

// Each row through the control's client; the log saw each exchange.
void CheckRows(HttpServerTest& t, const char* scheme, const std::string& caFile) {
  for (const ReplyRow& row : ReplyRows()) {
    // A new client for each row keeps one exchange from depending on a connection or state left by
    // the one before.
    sources::HttpClient client(t.Client(caFile));
    std::string url = t.Url(row.path, scheme);
    bool sent = row.post ? client.Post(url, Bytes(row.body)) : client.Get(url);
    // Post and Get return true once a reply has arrived, even for 400, 404 or 405. False therefore
    // means the exchange itself failed, and the status is compared separately.
    ASSERT_TRUE(sent) << row.label << ": " << client.lastError();
    EXPECT_EQ(client.status(), row.status) << row.label;
    std::optional<sources::HttpReply> reply = client.ReadAll();
    ASSERT_TRUE(reply) << row.label;
    EXPECT_EQ(reply->text(), row.reply) << row.label;
  }
}

TEST_F(HttpServerTest, RepliesAndStatusesArriveThroughTheControlsClient) {
  Start();
  CheckRows(*this, "http", "");
  std::lock_guard lock(mutex_);
  // Equal counts show that the 400, 405 and 404 replies are logged too, not only the handled
  // operations.
  ASSERT_EQ(logged_.size(), ReplyRows().size());
  EXPECT_EQ(logged_[0].name, "GetVerifyData");
  EXPECT_EQ(logged_[1].code, -53);
  EXPECT_EQ(logged_[3].bytes, ReplyRows()[3].reply.size()) << "a kept reply counts its bytes";
}

TEST_F(HttpServerTest, BodiesOverTheLimitGet413AndNothingIsStored) {
  HttpServerOptions options;
  // The first form is 44 bytes of names, separators and short values plus 2000, so 2044 exceeds
  // 1024. The second is 44 + 900 = 944 and fits.
  options.maxBody = 1024;
  Start(options);
  std::string log = FormOf({{"SEAL_ID", "S1"}, {"LOG_TYPE", "3"}, {"LOG_VALUE", "0"},
                            {"SIGN_DATA", std::string(2000, 'x')}});
  sources::HttpClient client(Client());
  ASSERT_TRUE(client.Post(Url("/SealLog.jsp"), Bytes(log)));
  EXPECT_EQ(client.status(), 413);
  std::string small = FormOf({{"SEAL_ID", "S1"}, {"LOG_TYPE", "3"}, {"LOG_VALUE", "0"},
                              {"SIGN_DATA", std::string(900, 'x')}});
  sources::HttpClient second(Client());
  ASSERT_TRUE(second.Post(Url("/SealLog.jsp"), Bytes(small)));
  EXPECT_EQ(second.status(), 200);
  std::vector<LogRow> logs;
  ASSERT_EQ(store_->ListLogs(logs), rc::kOk);
  // A single row of 900 bytes is the second post, so the refused one left nothing behind.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].signData.size(), 900u);
}

TEST_F(HttpServerTest, StopLetsTheServerGoWhileIdleConnectionsStayOpen) {
  Start();
  sources::HttpClient client(Client());
  ASSERT_TRUE(client.Get(Url("/ServerTime.jsp")));
  server_.Stop(5);
  // The first client stays in scope across Stop, keeping its side open. A second client is used
  // because only a new connection shows whether the port still accepts.
  sources::HttpClient after(Client());
  EXPECT_FALSE(after.Get(Url("/ServerTime.jsp"))) << "no longer listening";
}

TEST_F(HttpServerTest, Tls) {
  velumar::testing::TestPki pki;
  ASSERT_TRUE(pki.ok()) << "openssl could not make the test CA";
  // The server options take PEM text while the client takes a CA file path, so only the server's
  // files are read here. A file that cannot be opened yields an empty string.
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  HttpServerOptions options;
  options.certificatePem = read(pki.certFile());
  options.keyPem.assign(read(pki.keyFile()));
  Start(options);
  CheckRows(*this, "https", pki.caFile());
  // A second, unrelated CA: the server's certificate does not chain to it, so the client must
  // refuse the handshake.
  velumar::testing::TestPki other;
  ASSERT_TRUE(other.ok());
  sources::HttpClient untrusted(Client(other.caFile()));
  EXPECT_FALSE(untrusted.Get(Url("/ServerTime.jsp", "https"))) << "another CA is not trusted";
  sources::HttpClient plain(Client());
  // Either outcome passes: no reply at all, or a reply with a status other than 200.
  EXPECT_FALSE(plain.Get(Url("/ServerTime.jsp")) && plain.status() == 200)
      << "no plain HTTP on the TLS port";
}

TEST(HttpServerStop, ARunningRequestFinishesBeforeTheServerGoes) {
  // Set by the handler before its 400 ms sleep, so the main thread calls Stop while the request is
  // still running rather than before it arrives.
  std::atomic<bool> inside{false};
  HttpServer server;
  HttpServerOptions options;
  options.port = 0;
  std::string error;
  ASSERT_TRUE(server.Start(
      options,
      [&](const Request&) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        Response r;
        r.body = Bytes("finished");
        return r;
      },
      {}, error))
      << error;
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/slow";
  // Stays empty if the request or the read fails, which makes the final comparison fail too.
  std::optional<std::string> got;
  std::thread client([&] {
    sources::HttpOptions o;
    o.totalTimeoutSeconds = 10;
    sources::HttpClient c(o);
    if (c.Get(url)) {
      if (auto reply = c.ReadAll()) got = std::string(reply->text());
    }
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.Stop(10);
  // The join must come before got is read, as the client thread writes it without a lock.
  client.join();
  EXPECT_EQ(got, "finished");
}

TEST(HttpServerStart, RefusesBadAddressesAndKeys) {
  std::unique_ptr<Store> store = MemoryStore();
  RequestHandler handler(HandlerConfig{}, *store);
  HttpServerOptions options;
  options.host = "not-an-address";
  HttpServer server;
  std::string error;
  EXPECT_FALSE(server.Start(options, [&](const Request& r) { return handler.Handle(r); }, {}, error));
  EXPECT_NE(error.find("not-an-address"), std::string::npos);
  HttpServerOptions tls;
  // With a free port chosen by the system, a port already in use cannot be what makes this start
  // fail. The certificate has valid PEM markers around contents that are no certificate, and the
  // key is not PEM at all.
  tls.port = 0;
  tls.certificatePem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  tls.keyPem.assign("garbage");
  HttpServer second;
  EXPECT_FALSE(second.Start(tls, [&](const Request& r) { return handler.Handle(r); }, {}, error));
}

}  // namespace
}  // namespace velumar::server
