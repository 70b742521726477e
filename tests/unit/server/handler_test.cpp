// The seal server's replies: every request over a small cast of users, keys
// and seals, checked byte for byte.
#include <gtest/gtest.h>

#include <ctime>

#include "crypto/base64.h"
#include "server/core/handler.h"
#include "tests/unit/server/server_fixture.h"

namespace velumar::server {
namespace {

using namespace testing;

// One request and the exact answer expected. Many refusals come with HTTP status 200 and carry
// their code in the reply, so status and reply are checked separately.
struct Case {
  const char* label;
  std::string method;
  std::string path;
  std::string body;
  int status;
  std::string reply;  // the whole reply body
};

// Every reply on SQLite and on PostgreSQL.
class HandlerTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string why;
    store_ = OpenBackend(GetParam(), why);
    // FAIL and GTEST_SKIP both return from SetUp, so FillCast never sees a null store, and
    // googletest then leaves out the test body. A backend that must be present fails the test;
    // another is skipped with its reason.
    if (!store_) {
      if (MustHaveBackend(GetParam())) FAIL() << why;
      GTEST_SKIP() << why;
    }
    FillCast(*store_);
    Make({});
  }
  // Replaces the handler but keeps the store and the clock, so rows written and time passed before
  // the call still count. A test calls it again to change the configuration.
  void Make(HandlerConfig config) {
    handler_ = std::make_unique<RequestHandler>(std::move(config), *store_, clock_.Clock());
  }
  Response Send(const std::string& method, const std::string& path, const std::string& body,
                const std::string& client = "10.0.0.1") {
    Request r;
    r.method = method;
    r.path = path;
    std::vector<uint8_t> bytes = Bytes(body);
    r.body.assign(bytes.begin(), bytes.end());
    r.client = client;
    return handler_->Handle(r);
  }
  Response Post(const std::string& path, const std::string& body,
                const std::string& client = "10.0.0.1") {
    return Send("POST", path, body, client);
  }
  // Sends the cases in order to one handler and one store, so a row can depend on an earlier one,
  // as in the document id test. EXPECT lets the later rows run after a mismatch.
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      Response r = Send(c.method, c.path, c.body);
      EXPECT_EQ(r.status, c.status) << c.label;
      EXPECT_EQ(Text(r.bytes()), c.reply) << c.label;
    }
  }

  // The handler works on the store and the clock, so it is declared last: members are destroyed in
  // reverse order and it goes first.
  TestClock clock_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<RequestHandler> handler_;
};

// A password login: the user name goes in both KEY_SN and KEY_DN and the password in
// ADDITTION_INFO. Key below builds the same fields without ADDITTION_INFO, for a key check at the
// same path.
std::string Login(const std::string& user, const std::string& password) {
  return FormOf({{"KEY_SN", user}, {"KEY_DN", user}, {"MAC_ADD", "00-11"}, {"CLIENT_SYSTEM", "5"},
                 {"ADDITTION_INFO", password}});
}
std::string Key(const std::string& serial, const std::string& dn) {
  return FormOf({{"KEY_SN", serial}, {"KEY_DN", dn}, {"MAC_ADD", "00-11"}, {"CLIENT_SYSTEM", "5"}});
}
std::string CurSeal(const std::string& id, const std::string& keySn) {
  return FormOf({{"S_ID", id}, {"KEY_SN", keySn}});
}
std::string Ok(std::string_view payload = {}) { return Envelope(0, payload); }
std::string SealOk(const std::string& id) { return Ok(crypto::Base64Encode(SealBytes(id))); }

// An unknown name gives -53, a wrong password -51 and a disabled user -52. bob has no password,
// and sending an empty one does not let him in.
TEST_P(HandlerTest, Login) {
  Check({
      {"right password", "POST", "/GetVerifyData.jsp", Login("alice", "pw-alice"), 200, Ok()},
      {"wrong password", "POST", "/GetVerifyData.jsp", Login("alice", "x"), 200, RefusalText(-51)},
      {"no such user", "POST", "/GetVerifyData.jsp", Login("eve", "x"), 200,
       "DataBegin::-53::" + G("指定用户不存在") + "::DataEnd"},
      {"user without password", "POST", "/GetVerifyData.jsp", Login("bob", ""), 200,
       RefusalText(-51)},
      {"disabled user", "POST", "/GetVerifyData.jsp", Login("carol", "pw-carol"), 200,
       RefusalText(-52)},
      {"GBK user name", "POST", "/GetVerifyData.jsp", Login("印", "p"), 200, Ok()},
      {"empty name (CHECK:)", "POST", "/GetVerifyData.jsp", Login("", ""), 200, RefusalText(-53)},
  });
}

TEST_P(HandlerTest, FiveWrongPasswordsLockTheNameForFifteenMinutes) {
  for (int i = 0; i < 4; ++i) Post("/GetVerifyData.jsp", Login("alice", "wrong"));
  EXPECT_EQ(Text(Post("/GetVerifyData.jsp", Login("alice", "pw-alice")).bytes()), Ok())
      << "four failures do not lock";
  for (int i = 0; i < 5; ++i) {
    // The failures come 60 seconds apart, so the fifth falls at 300 seconds, well within the
    // fifteen-minute window, and starts the lock.
    clock_.seconds += 60;
    Post("/GetVerifyData.jsp", Login("alice", "wrong"));
  }
  EXPECT_EQ(Text(Post("/GetVerifyData.jsp", Login("alice", "pw-alice")).bytes()), RefusalText(-1));
  EXPECT_EQ(Text(Post("/GetVerifyData.jsp", Login("印", "p")).bytes()), Ok()) << "other names";
  // 899 seconds after the fifth failure the lock still holds; one second more makes 900 and ends
  // it. The attempts refused in between do not prolong it.
  clock_.seconds += 15 * 60 - 1;
  EXPECT_EQ(Text(Post("/GetVerifyData.jsp", Login("alice", "pw-alice")).bytes()), RefusalText(-1));
  clock_.seconds += 1;
  EXPECT_EQ(Text(Post("/GetVerifyData.jsp", Login("alice", "pw-alice")).bytes()), Ok());
}

TEST_P(HandlerTest, FailuresSpreadOverMoreThanFifteenMinutesDoNotLock) {
  for (int i = 0; i < 8; ++i) {
    // With failures four minutes apart, five in a row span 4 x 4 = 16 minutes, so no
    // fifteen-minute window holds more than four of the eight.
    clock_.seconds += 4 * 60;
    Post("/GetVerifyData.jsp", Login("alice", "wrong"));
  }
  EXPECT_EQ(Text(Post("/GetVerifyData.jsp", Login("alice", "pw-alice")).bytes()), Ok());
}

// An unknown serial and a wrong DN give the same -13, while an empty DN is accepted without a
// match. K4 answers -52 for its disabled owner rather than -12, though it is on its last valid
// day.
TEST_P(HandlerTest, KeyCheck) {
  Check({
      {"registered with its DN", "POST", "/GetVerifyData.jsp", Key("K1", "CN=爱丽丝, O=甲=乙, OU=a"),
       200, Ok()},
      {"empty DN passes", "POST", "/GetVerifyData.jsp", Key("K1", ""), 200, Ok()},
      {"another DN", "POST", "/GetVerifyData.jsp", Key("K1", "CN=Mallory"), 200, RefusalText(-13)},
      {"unknown", "POST", "/GetVerifyData.jsp", Key("K9", "CN=x"), 200, RefusalText(-13)},
      {"revoked", "POST", "/GetVerifyData.jsp", Key("K2", ""), 200, RefusalText(-11)},
      {"past its end", "POST", "/GetVerifyData.jsp", Key("K3", ""), 200, RefusalText(-12)},
      {"owner disabled (last day still valid)", "POST", "/GetVerifyData.jsp", Key("K4", ""), 200,
       RefusalText(-52)},
  });
}

TEST_P(HandlerTest, SealList) {
  // Each entry is the id, CR LF, the name and the mark V*+, and the next entry follows without a
  // further separator. The entries are ordered by id.
  std::string alice = "S1\r\n" + G("甲公章") + "V*+S2\r\n" + G("乙") + "V*+";
  // KEY_SN may be a user name or a key serial: alice and her key K1 get the same list. S2 appears
  // for both alice and bob, S5 for bob but not for alice.
  Check({
      {"owned and granted, by id", "POST", "/GetSealList.jsp", Key("alice", "alice"), 200,
       Ok(alice)},
      {"by the user's key", "POST", "/GetSealList.jsp", Key("K1", ""), 200, Ok(alice)},
      {"bob", "POST", "/GetSealList.jsp", Key("bob", ""), 200,
       Ok("S2\r\n" + G("乙") + "V*+S5\r\nbob onlyV*+")},
      {"a user without seals", "POST", "/GetSealList.jsp", Key("dave", ""), 200, RefusalText(-23)},
      {"unknown", "POST", "/GetSealList.jsp", Key("nobody", ""), 200, RefusalText(-13)},
      {"revoked key", "POST", "/GetSealList.jsp", Key("K2", ""), 200, RefusalText(-11)},
  });
  clock_.seconds += 24 * 3600;  // S2's last day has passed
  Check({{"expired seal left out", "POST", "/GetSealList.jsp", Key("alice", ""), 200,
          Ok("S1\r\n" + G("甲公章") + "V*+")}});
}

TEST_P(HandlerTest, CurSeal) {
  // An unknown and an empty KEY_SN get the same -20 as a user without a right to the seal.
  // Revoked, expired and unknown seals have codes of their own.
  Check({
      {"owner", "POST", "/GetCurSeal.jsp", CurSeal("S1", "alice"), 200, SealOk("S1")},
      {"granted, by key", "POST", "/GetCurSeal.jsp", CurSeal("S2", "K1"), 200, SealOk("S2")},
      {"not entitled", "POST", "/GetCurSeal.jsp", CurSeal("S5", "alice"), 200, RefusalText(-20)},
      {"unknown KEY_SN", "POST", "/GetCurSeal.jsp", CurSeal("S1", "nobody"), 200, RefusalText(-20)},
      {"empty KEY_SN", "POST", "/GetCurSeal.jsp", CurSeal("S1", ""), 200, RefusalText(-20)},
      {"revoked", "POST", "/GetCurSeal.jsp", CurSeal("S3", "alice"), 200, RefusalText(-21)},
      {"expired", "POST", "/GetCurSeal.jsp", CurSeal("S4", "alice"), 200, RefusalText(-22)},
      {"unknown seal", "POST", "/GetCurSeal.jsp", CurSeal("S9", "alice"), 200, RefusalText(-23)},
  });
  HandlerConfig config;
  // With showWithoutKey an empty KEY_SN gets S5, which was refused to alice above. The seal's own
  // state is still checked, so the revoked S3 stays at -21.
  config.showWithoutKey = true;
  Make(config);
  Check({
      {"empty KEY_SN allowed", "POST", "/GetCurSeal.jsp", CurSeal("S5", ""), 200, SealOk("S5")},
      {"still not a revoked one", "POST", "/GetCurSeal.jsp", CurSeal("S3", ""), 200,
       RefusalText(-21)},
  });
}

TEST_P(HandlerTest, AKeptSealReplyIsGivenOnlyAfterEveryCheck) {
  ASSERT_EQ(Text(Post("/GetCurSeal.jsp", CurSeal("S1", "alice")).bytes()), SealOk("S1"));
  // The second identical request can be answered from a reply kept after the first; the requests
  // below then show that a kept reply does not bypass the checks.
  ASSERT_EQ(Text(Post("/GetCurSeal.jsp", CurSeal("S1", "alice")).bytes()), SealOk("S1"));
  EXPECT_EQ(Text(Post("/GetCurSeal.jsp", CurSeal("S1", "bob")).bytes()), RefusalText(-20));
  ASSERT_EQ(store_->SetUserDisabled("alice", true), rc::kOk);
  EXPECT_EQ(Text(Post("/GetCurSeal.jsp", CurSeal("S1", "alice")).bytes()), RefusalText(-52));
  // alice is still disabled here, yet the code is -21 and no longer -52: a revoked seal takes
  // precedence over a disabled user.
  ASSERT_EQ(store_->RevokeSeal("S1"), rc::kOk);
  EXPECT_EQ(Text(Post("/GetCurSeal.jsp", CurSeal("S1", "alice")).bytes()), RefusalText(-21));
}

TEST_P(HandlerTest, SealLogStoresWhatArrived) {
  std::string placement = FormOf({{"USER_ID", "alice"}, {"KEY_SN", "K1"},
                                  {"KEY_DN", "CN=爱丽丝, O=甲=乙"}, {"SEAL_ID", "S1"},
                                  {"DOC_ID", "D1"}, {"LOG_TYPE", "3"}, {"LOG_VALUE", "0"},
                                  {"OBJ_ID", "seal1"}, {"MAC_ADD", "00-11"},
                                  {"CLIENT_SYSTEM", "5"}, {"ADDITTION_INFO", "pw-alice"}});
  // This placement failed, so SEAL_ID is sent but empty. That is accepted, whereas a form without
  // any SEAL_ID is refused with -7.
  std::string failedPlacement = FormOf({{"KEY_SN", ""}, {"KEY_DN", ""}, {"SEAL_ID", ""},
                                        {"DOC_ID", ""}, {"LOG_TYPE", "3"}, {"LOG_VALUE", "1"}});
  std::string removal = FormOf({{"KEY_SN", ""}, {"KEY_DN", ""}, {"SEAL_ID", "S1"},
                                {"DOC_ID", ""}, {"LOG_TYPE", "4"}, {"LOG_VALUE", "0"},
                                {"SIGN_DATA", "<store data>"}});
  Check({
      {"placement", "POST", "/SealLog.jsp", placement, 200, Ok()},
      {"failed placement, empty SEAL_ID", "POST", "/SealLog.jsp", failedPlacement, 200, Ok()},
      {"removal with store data", "POST", "/SealLog.jsp", removal, 200, Ok()},
      {"no SEAL_ID", "POST", "/SealLog.jsp", FormOf({{"LOG_TYPE", "3"}, {"LOG_VALUE", "0"}}), 200,
       RefusalText(-7)},
      {"no LOG_VALUE", "POST", "/SealLog.jsp", FormOf({{"SEAL_ID", "S1"}, {"LOG_TYPE", "3"}}), 200,
       RefusalText(-7)},
      {"LOG_TYPE 5", "POST", "/SealLog.jsp",
       FormOf({{"SEAL_ID", "S1"}, {"LOG_TYPE", "5"}, {"LOG_VALUE", "0"}}), 200, RefusalText(-7)},
  });
  std::vector<LogRow> logs;
  ASSERT_EQ(store_->ListLogs(logs), rc::kOk);
  ASSERT_EQ(logs.size(), 3u) << "refused logs are not stored";
  EXPECT_EQ(logs[0].time, kNow);
  EXPECT_EQ(logs[0].client, "10.0.0.1");
  EXPECT_TRUE(logs[0].additionalInfoSent);
  // Eleven fields were sent; ADDITTION_INFO is dropped, which leaves ten in their order of
  // arrival, with KEY_DN at index 2.
  ASSERT_EQ(logs[0].fields.size(), 10u);
  EXPECT_EQ(logs[0].fields[2], (std::pair<std::string, std::string>{"KEY_DN", "CN=爱丽丝, O=甲=乙"}));
  // Searches the values as well as the names, so a password copied into another field would be
  // found too.
  for (const auto& [name, value] : logs[0].fields) {
    EXPECT_NE(name, "ADDITTION_INFO");
    EXPECT_EQ(value.find("pw-alice"), std::string::npos);
  }
  EXPECT_EQ(logs[1].fields[2], (std::pair<std::string, std::string>{"SEAL_ID", ""}));
  EXPECT_FALSE(logs[1].additionalInfoSent);
  EXPECT_EQ(Text(logs[2].signData), "<store data>");
}

TEST_P(HandlerTest, DocIdBelongsToItsFirstKey) {
  auto doc = [](const std::string& id, const std::string& keySn) {
    return FormOf({{"DOC_CONTENT", "合同"}, {"DOC_TYPE", "5"}, {"KEY_SN", keySn},
                   {"DOC_ID", id}, {"DOC_TITLE", "标题"}, {"MAC_ADD", "m"}, {"CLIENT_SYSTEM", "5"}});
  };
  // The rows build on each other: the first registers D1 for K1 and the next three try it again.
  // An empty KEY_SN is treated like another key and gets -30, so leaving the key out does not open
  // the document id to others.
  Check({
      {"new", "POST", "/GetDocID.jsp", doc("D1", "K1"), 200, Ok()},
      {"again by the same key", "POST", "/GetDocID.jsp", doc("D1", "K1"), 200, Ok()},
      {"by another key", "POST", "/GetDocID.jsp", doc("D1", "K7"), 200, RefusalText(-30)},
      {"without key", "POST", "/GetDocID.jsp", doc("D1", ""), 200, RefusalText(-30)},
      {"empty id", "POST", "/GetDocID.jsp", doc("", "K1"), 200, RefusalText(-7)},
  });
  std::vector<DocRow> docs;
  ASSERT_EQ(store_->ListDocs(docs), rc::kOk);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].title, "标题");
  EXPECT_EQ(docs[0].content, "合同");
  EXPECT_EQ(docs[0].keySn, "K1");
}

TEST_P(HandlerTest, PageSeals) {
  auto pageForm = [](const std::string& op, const std::string& id) {
    return FormOf({{"CertSerial", "K1"}, {"Operation", op}, {"SealID", id}, {"Computer", "m"}});
  };
  // A page comes back as bare text without the envelope, while refusals still use it. The same
  // page is reached by form or by path, and the path takes its id in UTF-8 or in GBK: %E9%A1%B5
  // and %D2%B3 are the same character.
  Check({
      {"stored page, bare", "POST", "/", pageForm("0", "P1"), 200, "QUJDRA=="},
      {"GBK id", "POST", "/", pageForm("0", "页"), 200, "RUZH"},
      {"other operation", "POST", "/", pageForm("1", "P1"), 200, RefusalText(-5)},
      {"unknown page", "POST", "/", pageForm("0", "P9"), 200, RefusalText(-33)},
      {"GET of the base", "GET", "/", "", 405, RefusalText(-5)},
      {"pages/ID by GET", "GET", "/pages/P1", "", 200, "QUJDRA=="},
      {"pages/ID by empty POST", "POST", "/pages/P1", "", 200, "QUJDRA=="},
      {"pages/ID in UTF-8", "GET", "/pages/%E9%A1%B5", "", 200, "RUZH"},
      {"pages/ID in GBK", "GET", "/pages/%D2%B3", "", 200, "RUZH"},
      {"pages/ID unknown", "GET", "/pages/P9", "", 200, RefusalText(-33)},
  });
}

TEST_P(HandlerTest, BaseAndSuffixArePartOfEveryPath) {
  HandlerConfig config;
  // The request name sits between base and suffix: /seal/ + GetVerifyData + .do. Page seals are
  // served at the base itself, with or without its last slash.
  config.base = "/seal/";
  config.suffix = ".do";
  Make(config);
  auto pageForm = FormOf({{"Operation", "0"}, {"SealID", "P1"}});
  Check({
      {"request", "POST", "/seal/GetVerifyData.do", Login("alice", "pw-alice"), 200, Ok()},
      {"old suffix", "POST", "/seal/GetVerifyData.jsp", Login("alice", "pw-alice"), 404,
       RefusalText(-5)},
      {"outside the base", "POST", "/GetVerifyData.do", Login("alice", "pw-alice"), 404,
       RefusalText(-5)},
      {"page seals at the base", "POST", "/seal/", pageForm, 200, "QUJDRA=="},
      {"and without its slash", "POST", "/seal", pageForm, 200, "QUJDRA=="},
  });
}

TEST_P(HandlerTest, PfxGoesOnlyToAnAddressWhereItsUserLoggedIn) {
  const std::string pfx = Text(PfxBytes());
  EXPECT_EQ(Send("GET", "/certsrv/alice.pfx", "").status, 404) << "without --serve-pfx";
  HandlerConfig config;
  config.servePfx = true;
  Make(config);
  Response before = Send("GET", "/certsrv/alice.pfx", "");
  EXPECT_EQ(before.status, 403);
  EXPECT_NE(Text(before.bytes()).find("<html>"), std::string::npos);
  EXPECT_NE(Text(before.bytes()).find("<head>"), std::string::npos);
  Post("/GetVerifyData.jsp", Login("alice", "pw-alice"), "10.0.0.1");
  Response after = Send("GET", "/certsrv/alice.pfx", "", "10.0.0.1");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(Text(after.bytes()), pfx);
  EXPECT_EQ(Send("GET", "/certsrv/alice.pfx", "", "10.0.0.2").status, 403) << "another address";
  // No one has logged in as nobody either, yet the answer is 404 and not 403, so the missing name
  // is settled before the login rule.
  Response unknown = Send("GET", "/certsrv/nobody.pfx", "");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_NE(Text(unknown.bytes()).find("<head>"), std::string::npos);
  // This is 601 seconds after the login, one past the ten minutes that apply when pfxLoginMinutes
  // is left at its default.
  clock_.seconds += 10 * 60 + 1;
  EXPECT_EQ(Send("GET", "/certsrv/alice.pfx", "", "10.0.0.1").status, 403) << "login too old";

  ASSERT_EQ(store_->SetPfx("印", PfxBytes()), rc::kOk);
  // Zero minutes turns the login rule off; it does not mean that a login expires at once.
  config.pfxLoginMinutes = 0;
  Make(config);
  Response encoded = Send("GET", "/certsrv/%E5%8D%B0.pfx", "");
  EXPECT_EQ(encoded.status, 200) << "a UTF-8 name, no login needed";
  EXPECT_EQ(Text(encoded.bytes()), pfx);
}

TEST_P(HandlerTest, ServerTime) {
  // The expected text is built in the local time zone of the running process, so the test does not
  // depend on where it runs. The test clock stands still at kNow, so the seconds cannot differ
  // either.
  time_t t = static_cast<time_t>(kNow);
  tm local{};
  localtime_r(&t, &local);
  char expected[64];
  std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
  Check({
      {"GET", "GET", "/ServerTime.jsp", "", 200, Ok(expected)},
      {"POST", "POST", "/ServerTime.jsp", "", 405, RefusalText(-5)},
  });
}

TEST_P(HandlerTest, RequestLimits) {
  std::string many;
  for (int i = 0; i < 65; ++i) many += (i ? "&f" : "f") + std::to_string(i) + "=1";
  // Cutting at the last & removes &f64=1 and leaves f0 to f63. That form is parsed and reaches the
  // request, where the absent KEY_SN gives -13 with status 200; a form that cannot be parsed gives
  // -7 with status 400.
  std::string sixtyFour = many.substr(0, many.rfind('&'));
  Check({
      {"65 fields", "POST", "/GetSealList.jsp", many, 400, RefusalText(-7)},
      {"64 fields are read", "POST", "/GetSealList.jsp", sixtyFour, 200, RefusalText(-13)},
      {"a field without =", "POST", "/GetSealList.jsp", "KEY_SN=alice&KEY_DN", 400,
       RefusalText(-7)},
      {"a name over 32 bytes", "POST", "/GetSealList.jsp", std::string(33, 'N') + "=1", 400,
       RefusalText(-7)},
      {"a field twice", "POST", "/GetSealList.jsp", "KEY_SN=alice&KEY_SN=bob", 400,
       RefusalText(-7)},
      {"a bad escape", "POST", "/GetSealList.jsp", "KEY_SN=%G1", 400, RefusalText(-7)},
      {"a cut escape", "POST", "/GetSealList.jsp", "KEY_SN=%4", 400, RefusalText(-7)},
      {"bytes that are no GBK", "POST", "/GetSealList.jsp", "KEY_SN=%81%20", 400,
       RefusalText(-7)},
      {"an encoded NUL", "POST", "/GetSealList.jsp", "KEY_SN=a%00b", 400, RefusalText(-7)},
      {"KEY_SN of 128 bytes", "POST", "/GetSealList.jsp", "KEY_SN=" + std::string(128, 'k'), 400,
       RefusalText(-7)},
      {"KEY_DN of 512 bytes", "POST", "/GetSealList.jsp",
       "KEY_SN=alice&KEY_DN=" + std::string(512, 'd'), 400, RefusalText(-7)},
      {"DOC_CONTENT of 4097 bytes", "POST", "/GetDocID.jsp",
       "DOC_ID=D&DOC_CONTENT=" + std::string(4097, 'c'), 400, RefusalText(-7)},
      {"an unknown request", "POST", "/GetNothing.jsp", "", 404, RefusalText(-5)},
      {"GET of a form request", "GET", "/GetSealList.jsp", "", 405, RefusalText(-5)},
  });
  Request big;
  big.method = "POST";
  big.path = "/SealLog.jsp";
  // The flag alone marks the oversized body; nothing is put in body, so the handler has to answer
  // 413 from the flag.
  big.bodyTooLarge = true;
  EXPECT_EQ(handler_->Handle(big).status, 413);
  std::vector<LogRow> logs;
  ASSERT_EQ(store_->ListLogs(logs), rc::kOk);
  EXPECT_TRUE(logs.empty());
}

TEST_P(HandlerTest, RateLimitPerAddress) {
  HandlerConfig config;
  // Up to 40 requests pass at once, refilled at 20 a second. The test clock does not move during
  // the loop, so nothing is refilled and the 41st request is refused.
  config.rate = 20;
  config.burst = 40;
  Make(config);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(Send("GET", "/ServerTime.jsp", "").status, 200) << i;
  Response limited = Send("GET", "/ServerTime.jsp", "");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(Text(limited.bytes()), RefusalText(-1));
  EXPECT_EQ(Send("GET", "/ServerTime.jsp", "", "10.0.0.9").status, 200) << "another address";
  clock_.ms += 100;  // two requests' worth at 20 a second
  EXPECT_EQ(Send("GET", "/ServerTime.jsp", "").status, 200);
  EXPECT_EQ(Send("GET", "/ServerTime.jsp", "").status, 200);
  EXPECT_EQ(Send("GET", "/ServerTime.jsp", "").status, 429);
}

// Each TEST_P runs once on each backend. The string goes to OpenBackend through GetParam and also
// becomes part of the test's name, so it must consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, HandlerTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// A database that fails every call, as a lost connection does.
class BrokenStore final : public Store {
 public:
  // Calls that read return kRead and calls that write return kWrite, so a reply shows which kind
  // of call failed. Output arguments stay as the caller set them: a handler that ignored the
  // return code would take a failed lookup for a user or seal that does not exist.
  int32_t Init() override { return kRead; }
  int32_t IsEmpty(bool&) override { return kRead; }
  int32_t FindUser(std::string_view, std::optional<UserRow>&) override { return kRead; }
  int32_t AddUser(const UserRow&) override { return kWrite; }
  int32_t SetUserPassword(std::string_view, std::string_view) override { return kWrite; }
  int32_t SetUserDisabled(std::string_view, bool) override { return kWrite; }
  int32_t ListUsers(std::vector<UserRow>&) override { return kRead; }
  int32_t FindKey(std::string_view, std::optional<KeyRow>&) override { return kRead; }
  int32_t AddKey(const KeyRow&) override { return kWrite; }
  int32_t RevokeKey(std::string_view) override { return kWrite; }
  int32_t ListKeys(std::vector<KeyRow>&) override { return kRead; }
  int32_t FindSeal(std::string_view, bool, std::optional<SealRow>&) override { return kRead; }
  int32_t AddSeal(const SealRow&) override { return kWrite; }
  int32_t RevokeSeal(std::string_view) override { return kWrite; }
  int32_t ListSeals(bool, std::vector<SealRow>&) override { return kRead; }
  int32_t Grant(std::string_view, std::string_view) override { return kWrite; }
  int32_t ListGrants(std::vector<GrantRow>&) override { return kRead; }
  int32_t IsGranted(std::string_view, std::string_view, bool&) override { return kRead; }
  int32_t SealsOf(std::string_view, std::string_view, std::vector<SealRow>&) override {
    return kRead;
  }
  int32_t SetPfx(std::string_view, std::span<const uint8_t>) override { return kWrite; }
  int32_t RemovePfx(std::string_view, bool&) override { return kWrite; }
  int32_t FindPfx(std::string_view, std::optional<std::vector<uint8_t>>&) override {
    return kRead;
  }
  int32_t ListPfx(std::vector<BlobRow>&) override { return kRead; }
  int32_t PutPage(std::string_view, std::span<const uint8_t>) override { return kWrite; }
  int32_t RemovePage(std::string_view, bool&) override { return kWrite; }
  int32_t FindPage(std::string_view, std::optional<std::vector<uint8_t>>&) override {
    return kRead;
  }
  int32_t ListPages(std::vector<BlobRow>&) override { return kRead; }
  int32_t AddLog(const LogRow&) override { return kWrite; }
  int32_t ListLogs(std::vector<LogRow>&) override { return kRead; }
  int32_t RegisterDoc(const DocRow&, std::string&) override { return kWrite; }
  int32_t ListDocs(std::vector<DocRow>&) override { return kRead; }
  int32_t RecordLogin(std::string_view, std::string_view, int64_t) override { return kWrite; }
  int32_t LastLogin(std::string_view, std::string_view, std::optional<int64_t>&) override {
    return kRead;
  }
  // The function passed in is not run, as if the transaction could not be opened.
  int32_t InTransaction(const std::function<int32_t()>&) override { return kWrite; }
  std::string error() const override { return "connection lost"; }

 private:
  static constexpr int32_t kRead = rc::kDatabaseReadFailed;
  static constexpr int32_t kWrite = rc::kDatabaseFailed;
};

TEST(HandlerStorageFailure, AnswersFiveHundredWithTheStorageCode) {
  BrokenStore broken;
  TestClock clock;
  RequestHandler handler({}, broken, clock.Clock());
  struct Row {
    std::string path;
    std::string body;
    // The code shows which kind of call stopped the request: the lookups end at a failed read,
    // whereas /SealLog.jsp answers with the failure of its write.
    int32_t code;
  } rows[] = {
      {"/GetVerifyData.jsp", Login("alice", "x"), rc::kDatabaseReadFailed},
      {"/GetSealList.jsp", Key("alice", ""), rc::kDatabaseReadFailed},
      {"/GetCurSeal.jsp", CurSeal("S1", "alice"), rc::kDatabaseReadFailed},
      {"/SealLog.jsp", FormOf({{"SEAL_ID", "S1"}, {"LOG_TYPE", "3"}, {"LOG_VALUE", "0"}}),
       rc::kDatabaseFailed},
      {"/", FormOf({{"Operation", "0"}, {"SealID", "P1"}}), rc::kDatabaseReadFailed},
  };
  for (const Row& row : rows) {
    Request r;
    r.method = "POST";
    r.path = row.path;
    std::vector<uint8_t> bytes = Bytes(row.body);
    r.body.assign(bytes.begin(), bytes.end());
    Response reply = handler.Handle(r);
    EXPECT_EQ(reply.status, 500) << row.path;
    EXPECT_EQ(Text(reply.bytes()), RefusalText(row.code)) << row.path;
  }
}

}  // namespace
}  // namespace velumar::server
