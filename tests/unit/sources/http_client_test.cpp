#include "sources/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/builtin_settings.h"
#include "platform/return_codes.h"
#include "support/builtin_scope.h"
#include "support/http_test_server.h"
#include "support/http_tls_fixture.h"

namespace velumar::sources {
namespace {

using testing::HttpAnswer;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::SilentListener;

// Byte i of a test reply; the Python HTTPS server uses the same rule.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
  return s;
}

size_t NumberAfter(const std::string& target, const std::string& prefix) {
  return static_cast<size_t>(std::strtoul(target.c_str() + prefix.size(), nullptr, 10));
}

std::optional<std::string> Route(const RecordedRequest& r) {
  const std::string& t = r.target;
  if (t.rfind("/reply/", 0) == 0) return HttpAnswer(200, Pattern(NumberAfter(t, "/reply/")));
  if (t.rfind("/chunked/", 0) == 0) {
    const std::string data = Pattern(NumberAfter(t, "/chunked/"));
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (size_t pos = 0; pos < data.size(); pos += 1000) {
      const std::string chunk = data.substr(pos, 1000);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      out += size + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
  }
  if (t == "/truncated") {
    return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + Pattern(500);
  }
  if (t == "/missing") return HttpAnswer(404, "no such page");
  if (t.rfind("/chain/", 0) == 0) {
    const size_t left = NumberAfter(t, "/chain/");
    if (left == 0) return HttpAnswer(200, "end of chain");
    return HttpAnswer(302, "", "Location: /chain/" + std::to_string(left - 1) + "\r\n");
  }
  if (t.rfind("/redirect/", 0) == 0) {
    // /redirect/CODE?LOCATION
    const size_t q = t.find('?');
    return HttpAnswer(static_cast<int>(NumberAfter(t, "/redirect/")), "",
                      "Location: " + t.substr(q + 1) + "\r\n");
  }
  if (t == "/hang") return std::nullopt;
  if (t == "/close") return std::string();
  return HttpAnswer(200, "ok");
}

class HttpFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ASSERT_TRUE(server_.ok());
  }
  std::string Url(const std::string& path) const { return server_.Url(path); }

  LoopbackHttpServer server_{&Route};
  testing::BuiltinScope settings_;
};

struct RequestCase {
  const char* name;
  bool post;
  std::string body;      // bytes handed to HttpFetch
  int64_t length;        // body length argument (-1: up to the NUL)
  std::string method;    // expected on the wire
  std::string sentBody;  // expected on the wire
};

// Each request carries exactly the agreed headers and body.
TEST_F(HttpFetchTest, RequestArrivesAsSpecified) {
  const RequestCase cases[] = {
      {"get ignores body", false, "x=1", 3, "GET", ""},
      {"post up to NUL", true, std::string("a=1&b=2\0tail", 12), -1, "POST", "a=1&b=2"},
      {"post explicit length", true, "abcdef", 3, "POST", "abc"},
      {"post with NUL inside", true, std::string("a\0b", 3), 3, "POST", std::string("a\0b", 3)},
      {"empty post", true, "", 0, "POST", ""},
      // Large enough that a client would otherwise ask "Expect: 100-continue".
      {"large post", true, Pattern(1500000), 1500000, "POST", Pattern(1500000)},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server_.requests().size();
    HttpReply reply;
    ASSERT_EQ(0, HttpFetch(Url("/form?q=1").c_str(), c.post, c.body.data(), c.length, reply));
    EXPECT_EQ("ok", reply.text());
    const auto requests = server_.requests();
    ASSERT_EQ(before + 1, requests.size());
    const RecordedRequest& r = requests.back();
    EXPECT_EQ(c.method, r.method);
    EXPECT_EQ("/form?q=1", r.target);
    EXPECT_EQ("YAZ Software HTTP 1.0", r.Header("User-Agent").value_or(""));
    EXPECT_EQ("*/*", r.Header("Accept").value_or(""));
    EXPECT_FALSE(r.Header("Expect").has_value());
    EXPECT_EQ(c.sentBody, r.body);
    if (c.post) {
      EXPECT_EQ("application/x-www-form-urlencoded", r.Header("Content-Type").value_or(""));
      EXPECT_EQ(std::to_string(c.sentBody.size()), r.Header("Content-Length").value_or("none"));
    } else {
      EXPECT_FALSE(r.Header("Content-Type").has_value());
      EXPECT_FALSE(r.Header("Content-Length").has_value());
    }
  }
  // An empty POST says so explicitly.
  const auto requests = server_.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(std::string::npos, requests[requests.size() - 2].raw.find("\r\nContent-Length: 0\r\n"));
}

// Spaces, control characters and GBK bytes in a URL go out percent-encoded.
TEST_F(HttpFetchTest, EncodesUnsafeUrlBytes) {
  HttpReply reply;
  ASSERT_EQ(0, HttpFetch(Url("/a b/\xC4\xE3.sel?name=x y\t1"), false, {}, reply));
  ASSERT_EQ(1u, server_.requests().size());
  EXPECT_EQ("/a%20b/%C4%E3.sel?name=x%20y%091", server_.requests()[0].target);
}

// Replies arrive whole, as one block with a single uncounted NUL behind them.
TEST_F(HttpFetchTest, RepliesArriveWholeWithOneNul) {
  for (const char* route : {"/reply/", "/chunked/"}) {
    for (size_t n : {size_t{1}, size_t{8191}, size_t{8192}, size_t{20000}}) {
      SCOPED_TRACE(std::string(route) + std::to_string(n));
      HttpReply reply;
      ASSERT_EQ(0, HttpFetch(Url(route + std::to_string(n)), false, {}, reply));
      ASSERT_EQ(n, reply.size());
      EXPECT_EQ(Pattern(n), reply.text());
      ASSERT_EQ(n + 1, reply.block().size());
      EXPECT_EQ(0, reply.block().back());
      EXPECT_EQ('\0', reply.c_str()[n]);
    }
  }
}

// URL checks and failed exchanges give the agreed codes; a URL that is not
// http reaches no server at all.
TEST_F(HttpFetchTest, CodesForUrlsAndFailures) {
  SilentListener listener;
  ASSERT_TRUE(listener.ok());
  const std::string other = "127.0.0.1:" + std::to_string(listener.port());
  struct Case {
    std::string url;
    int32_t code;
  } cases[] = {
      {"", rc::kBadServerAddress},
      {"ftp://" + other + "/file", rc::kServerUnreachable},
      {"file:///etc/hostname", rc::kServerUnreachable},
      {"/local/path/seal.sel", rc::kServerUnreachable},
      {"htt", rc::kServerUnreachable},
      {"http:///path", rc::kServerUnreachable},       // no host
      {"http://:8080/path", rc::kServerUnreachable},  // no host
      {Url("/reply/0"), rc::kServerUnreachable},      // a 0-byte reply is no reply
      {Url("/truncated"), rc::kServerUnreachable},    // the body ends early
      {Url("/close"), rc::kServerUnreachable},        // closed without a reply
      {Url("/missing"), 0},                           // any status with a body is a reply
      {"HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/reply/5", 0},
      {"hTtP://127.0.0.1:" + std::to_string(server_.port()) + "/reply/5", 0},
  };
  for (const Case& c : cases) {
    for (bool post : {false, true}) {
      SCOPED_TRACE(c.url + (post ? " POST" : " GET"));
      HttpReply reply;
      EXPECT_EQ(c.code, HttpFetch(c.url, post, {}, reply));
      EXPECT_EQ(c.code != 0, reply.block().empty());
    }
  }
  EXPECT_FALSE(listener.HasPendingConnection());
  HttpReply reply;
  EXPECT_EQ(rc::kBadServerAddress, HttpFetch(nullptr, false, nullptr, 0, reply));
}

// Redirects are followed like a browser: POST becomes GET after 301-303 and
// stays POST after 307; at most 10; never to another scheme.
TEST_F(HttpFetchTest, FollowsRedirects) {
  const std::string body = "k=v";
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  struct Case {
    int status;
    std::string method;
    std::string body;
  } cases[] = {{301, "GET", ""}, {302, "GET", ""}, {303, "GET", ""}, {307, "POST", "k=v"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const size_t before = server_.requests().size();
    HttpReply reply;
    ASSERT_EQ(0, HttpFetch(Url("/redirect/" + std::to_string(c.status) + "?/reply/30"), true, bytes,
                           reply));
    EXPECT_EQ(Pattern(30), reply.text());
    const auto requests = server_.requests();
    ASSERT_EQ(before + 2, requests.size());
    EXPECT_EQ("POST", requests[before].method);
    EXPECT_EQ("/reply/30", requests[before + 1].target);
    EXPECT_EQ(c.method, requests[before + 1].method);
    EXPECT_EQ(c.body, requests[before + 1].body);
  }

  HttpReply reply;
  EXPECT_EQ(0, HttpFetch(Url("/chain/10"), false, {}, reply));
  EXPECT_EQ("end of chain", reply.text());
  EXPECT_EQ(rc::kServerUnreachable, HttpFetch(Url("/chain/11"), false, {}, reply));

  SilentListener listener;
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(listener.port()) + "/x";
  EXPECT_EQ(rc::kServerUnreachable, HttpFetch(Url("/redirect/302?" + ftp), false, {}, reply));
  EXPECT_FALSE(listener.HasPendingConnection());
}

// A reply over the cap is no reply, whether its length is announced or not.
TEST_F(HttpFetchTest, ReplyCap) {
  settings::Builtin().httpMaxReplyBytes = 10000;
  struct Case {
    std::string path;
    int32_t code;
  } cases[] = {{"/reply/10000", 0},
               {"/chunked/10000", 0},
               {"/reply/10001", rc::kServerUnreachable},
               {"/chunked/20000", rc::kServerUnreachable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpReply reply;
    EXPECT_EQ(c.code, HttpFetch(Url(c.path), false, {}, reply));
  }
}

// A server that accepts the request and never answers ends in the receive
// time-out, not in a hang.
TEST_F(HttpFetchTest, SilentServerTimesOut) {
  settings::Builtin().httpReceiveTimeoutSeconds = 1;
  const auto start = std::chrono::steady_clock::now();
  HttpReply reply;
  EXPECT_EQ(rc::kServerUnreachable, HttpFetch(Url("/hang"), false, {}, reply));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  ASSERT_EQ(1u, server_.requests().size());
  EXPECT_EQ("/hang", server_.requests()[0].target);
}

// A server that keeps sending, one byte every half second, never trips the
// no-progress limit; the overall limit ends the exchange as no reply.
TEST(HttpDripTest, OverallLimitEndsASlowReply) {
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  LoopbackHttpServer dripping([](const RecordedRequest&) { return HttpAnswer(200, Pattern(1000)); },
                              std::chrono::milliseconds(500));
  ASSERT_TRUE(dripping.ok());
  testing::BuiltinScope saved;
  settings::Builtin().httpReceiveTimeoutSeconds = 30;
  settings::Builtin().httpTotalTimeoutSeconds = 2;
  for (bool post : {false, true}) {
    SCOPED_TRACE(post ? "POST" : "GET");
    const auto start = std::chrono::steady_clock::now();
    HttpReply reply;
    EXPECT_EQ(rc::kServerUnreachable, HttpFetch(dripping.Url("/slow"), post, {}, reply));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(reply.empty());
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
  }
}

// A server whose accept queue is full never completes the connection; the
// connect time-out ends the attempt.
TEST_F(HttpFetchTest, UnreachableServerTimesOut) {
  uint16_t port = 0;
  const int listener = testing::ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(0, ::listen(listener, 0));
  // Fill the queue so that further handshakes are not answered.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    [[maybe_unused]] int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  settings::Builtin().httpConnectTimeoutSeconds = 1;
  const auto start = std::chrono::steady_clock::now();
  HttpReply reply;
  const int32_t code =
      HttpFetch("http://127.0.0.1:" + std::to_string(port) + "/x", false, {}, reply);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  for (int fd : fillers) ::close(fd);
  ::close(listener);
  EXPECT_EQ(rc::kServerUnreachable, code);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

// Proxies come from the environment.
TEST_F(HttpFetchTest, UsesProxyFromEnvironment) {
  ::unsetenv("no_proxy");
  ::setenv("http_proxy", Url("").c_str(), 1);
  HttpReply reply;
  const int32_t code = HttpFetch("http://seal-server.invalid/list?x=1", false, {}, reply);
  ::unsetenv("http_proxy");
  EXPECT_EQ(0, code);
  ASSERT_EQ(1u, server_.requests().size());
  EXPECT_EQ("http://seal-server.invalid/list?x=1", server_.requests()[0].target);
}

// The client reports the final status, which HttpFetch does not look at.
TEST_F(HttpFetchTest, ClientReportsStatus) {
  HttpClient client;
  ASSERT_TRUE(client.Post(Url("/missing"), {}));
  EXPECT_EQ(404, client.status());
  auto reply = client.ReadAll();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ("no such page", reply->text());
  EXPECT_FALSE(client.ReadAll().has_value());  // handed over once

  EXPECT_FALSE(client.Get("http:///nohost"));
  EXPECT_EQ(-1, client.lastErrorCode());
}

class HttpsFetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new testing::TestPki();
    if (pki_->ok()) {
      tls_ = new testing::PythonTlsServer(
          std::string(VELUMAR_SOURCE_DIR) + "/tests/support/http_tls_server.py", pki_->certFile(),
          pki_->keyFile());
    }
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete pki_;
    tls_ = nullptr;
    pki_ = nullptr;
  }
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ASSERT_TRUE(pki_->ok());
    ASSERT_TRUE(tls_ != nullptr && tls_->ok());
  }

  static testing::TestPki* pki_;
  static testing::PythonTlsServer* tls_;
  testing::BuiltinScope settings_;
};
testing::TestPki* HttpsFetchTest::pki_ = nullptr;
testing::PythonTlsServer* HttpsFetchTest::tls_ = nullptr;

// https is verified: with the test CA trusted the exchange works (any case of
// the scheme), with only the system's store it is refused.
TEST_F(HttpsFetchTest, VerifiedAgainstConfiguredCa) {
  settings::Builtin().httpCaFile = pki_->caFile();
  for (const char* scheme : {"https", "HTTPS"}) {
    SCOPED_TRACE(scheme);
    HttpReply reply;
    ASSERT_EQ(0, HttpFetch(tls_->Url(scheme, "/reply/20000"), false, {}, reply));
    EXPECT_EQ(Pattern(20000), reply.text());
  }

  const std::string body = "USER_ID=a%20b";
  HttpReply echo;
  ASSERT_EQ(0, HttpFetch(tls_->Url("https", "/echo").c_str(), true, body.c_str(), -1, echo));
  const std::string_view text = echo.text();
  EXPECT_EQ(0u, text.find("POST /echo\n"));
  EXPECT_NE(std::string_view::npos, text.find("\nUser-Agent: YAZ Software HTTP 1.0\n"));
  EXPECT_NE(std::string_view::npos,
            text.find("\nContent-Type: application/x-www-form-urlencoded\n"));
  EXPECT_NE(std::string_view::npos, text.find("\nContent-Length: 13\n"));
  EXPECT_EQ(std::string_view::npos, text.find("Expect:"));
  EXPECT_EQ(body, text.substr(text.size() - body.size()));

  // Redirects stay on https: to the same server they work, to plain http not.
  LoopbackHttpServer plain(&Route);
  ASSERT_TRUE(plain.ok());
  HttpReply redirected;
  EXPECT_EQ(0, HttpFetch(tls_->Url("https", "/redirect?/reply/7"), false, {}, redirected));
  EXPECT_EQ(Pattern(7), redirected.text());
  EXPECT_EQ(
      rc::kServerUnreachable,
      HttpFetch(tls_->Url("https", "/redirect?" + plain.Url("/reply/7")), false, {}, redirected));
  EXPECT_TRUE(plain.requests().empty());

  settings::Builtin().httpCaFile.clear();
  HttpReply refused;
  EXPECT_EQ(rc::kServerUnreachable, HttpFetch(tls_->Url("https", "/reply/10"), false, {}, refused));
}

}  // namespace
}  // namespace velumar::sources
