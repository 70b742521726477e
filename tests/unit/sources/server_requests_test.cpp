// The seal-server client: form bodies, the reply reader, each request's
// address and fields as a real loopback server receives them, GetCurSeal's
// messages, the registry address, the seal list reply and the certificate fetch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "platform/settings_store.h"
#include "sources/config/config_reader.h"
#include "sources/server/requests.h"
#include "support/fake_ui.h"
#include "support/http_test_server.h"
#include "unit/crypto/signing_support.h"

namespace velumar::testing {
namespace {

namespace server = sources::server;
using server::ReplyOutcome;

// The codec is built on the first call and shared by the tests that follow; the reference stays
// valid until the process ends.
text::AnsiCodec& Gbk() {
  static text::AnsiCodec codec(936);
  return codec;
}
// The literals in the tests are UTF-8, while requests, replies and dialog texts are compared in
// GBK, so expected and sent text both go through here.
std::string G(std::string_view utf8) { return Gbk().FromUtf8(utf8); }

// Copies by length, so embedded NULs survive. A reply holding a NUL must therefore arrive as a
// std::string built with an explicit size; a plain literal would end at the NUL.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

using Fields = std::vector<std::pair<std::string, std::string>>;

// Letters, digits and "*-_." pass through, a space becomes "+", and the other bytes tried here
// become "%" with two uppercase hex digits.
TEST(ServerForm, EncodesEveryByteButTheSafeOnesInOrder) {
  // The GBK character is escaped byte by byte, D3 then A1, with no conversion to UTF-8 first.
  EXPECT_EQ(server::FormBody({{"a b", "x&y=z*-_."}, {"c", "\xD3\xA1"}}),
            "a+b=x%26y%3Dz*-_.&c=%D3%A1");
  // An empty value keeps its "=". A literal "+" has to become %2B, because a bare one would be
  // decoded as a space; "~" is escaped too, unlike in URL path encoding.
  EXPECT_EQ(server::FormBody({{"K", ""}, {"L", "~%/+"}}), "K=&L=%7E%25%2F%2B");
  EXPECT_EQ(server::FormBody({}), "");
  // A DN with "=", "," and Chinese arrives unchanged at a server that decodes the form.
  std::string dn = G("CN=张三,O=公司,C=CN");
  std::string body = server::FormBody({{"KEY_SN", "1"}, {"KEY_DN", dn}});
  EXPECT_EQ(DecodeForm(body), (Fields{{"KEY_SN", "1"}, {"KEY_DN", dn}}));
}

TEST(ServerReplyReader, EnvelopeOutcomesCodesMessagesAndPayloads) {
  // These two sit on either side of the length limit: a message of 1022 bytes is returned whole,
  // one of 1023 is dropped altogether and not cut short.
  std::string longMessage1022(1022, 'm');
  std::string longMessage1023(1023, 'm');
  // An empty optional means the part could not be read, which differs from an empty string:
  // "DataBegin::0::::DataEnd" has the payload "", while "DataBegin::0::no end" has none. Messages
  // are expected only with refusals and payloads only with successes. The code is absent when its
  // closing "::" is missing, when it is not a number or when it does not fit 32 bits. A NUL ends
  // the reply, so one at the start makes it empty and one before the end marker hides that marker.
  struct Case {
    std::string reply;
    ReplyOutcome outcome;
    std::optional<int32_t> code;
    std::optional<std::string> message;
    std::optional<std::string> payload;
  } cases[] = {
      {"", ReplyOutcome::kEmpty, {}, {}, {}},
      {std::string("\0DataBegin::0::x::DataEnd", 25), ReplyOutcome::kEmpty, {}, {}, {}},
      {"DataBegin::0::abc::DataEnd", ReplyOutcome::kSuccess, 0, {}, "abc"},
      {"DataBegin::0::::DataEnd", ReplyOutcome::kSuccess, 0, {}, ""},
      {"\r\nDataBegin::0::a::b::DataEnd::DataEnd", ReplyOutcome::kSuccess, 0, {}, "a::b"},
      // "DataBegin::0" inside a longer code still succeeds; the payload starts
      // two bytes after the "0".
      {"DataBegin::01::x::DataEnd", ReplyOutcome::kSuccess, 1, {}, ":x"},
      {"DataBegin::0", ReplyOutcome::kSuccess, {}, {}, {}},
      {"DataBegin::0::no end", ReplyOutcome::kSuccess, 0, {}, {}},
      {std::string("DataBegin::0::ab\0::DataEnd", 26), ReplyOutcome::kSuccess, 0, {}, {}},
      {"DataBegin::-53::" + G("指定用户不存在") + "::DataEnd",
       ReplyOutcome::kRefused,
       -53,
       G("指定用户不存在"),
       {}},
      {"DataBegin::-53::" + longMessage1022 + "::DataEnd",
       ReplyOutcome::kRefused,
       -53,
       longMessage1022,
       {}},
      {"DataBegin::-53::" + longMessage1023 + "::DataEnd", ReplyOutcome::kRefused, -53, {}, {}},
      {"DataBegin::-5::no end", ReplyOutcome::kRefused, -5, {}, {}},
      {"xx DataBegin::-1::busy::DataEnd tail", ReplyOutcome::kRefused, -1, "busy", {}},
      {"DataBegin::-1::::DataEnd", ReplyOutcome::kRefused, -1, "", {}},
      {"DataBegin::abc::m::DataEnd", ReplyOutcome::kRefused, {}, "m", {}},
      {"DataBegin::99999999999::m::DataEnd", ReplyOutcome::kRefused, {}, "m", {}},
      {"DataBegin::", ReplyOutcome::kRefused, {}, {}, {}},
      {"<html><head></head>404</html>", ReplyOutcome::kRefused, {}, {}, {}},
  };
  for (const Case& c : cases) {
    server::ServerReply r = server::ReadServerReply(Bytes(c.reply));
    EXPECT_EQ(r.outcome, c.outcome) << c.reply;
    EXPECT_EQ(r.code, c.code) << c.reply;
    EXPECT_EQ(r.message, c.message) << c.reply;
    EXPECT_EQ(r.payload, c.payload) << c.reply;
  }
  // The transport's result outranks the body: these bytes alone would read as a success, yet an
  // unreachable server gives kNoReply.
  server::ServerReply none =
      server::ReadServerReply(rc::kServerUnreachable, sources::HttpReply(Bytes("DataBegin::0::")));
  EXPECT_EQ(none.outcome, ReplyOutcome::kNoReply);
  // The fallback is used only when no message was read: "m" comes out of the envelope, while
  // "refused" has no envelope and yields "d".
  EXPECT_EQ(server::ReadServerReply(Bytes("DataBegin::-2::m::DataEnd")).MessageOr("d"), "m");
  EXPECT_EQ(server::ReadServerReply(Bytes("refused")).MessageOr("d"), "d");
}

TEST(ServerReplyReader, DocumentResults) {
  // The two rows with an empty reply differ in noReply: one takes a default-constructed
  // ServerReply that never went through the reader, the other an empty body. Both must end as
  // kUnknownError. A code of -30 becomes kDocumentNotPermitted, -7 passes through unchanged, and a
  // reply without a readable code counts as kOk.
  struct Case {
    std::string reply;
    bool noReply;
    int32_t result;
  } cases[] = {
      {"", true, rc::kUnknownError},
      {"", false, rc::kUnknownError},
      {"DataBegin::0::::DataEnd", false, rc::kOk},
      {"DataBegin::-30::taken::DataEnd", false, rc::kDocumentNotPermitted},
      {"DataBegin::-7::DataEnd", false, -7},
      {"anything else", false, rc::kOk},
      {"DataBegin::x::y::DataEnd", false, rc::kOk},
  };
  for (const Case& c : cases) {
    server::ServerReply r =
        c.noReply ? server::ServerReply{} : server::ReadServerReply(Bytes(c.reply));
    EXPECT_EQ(server::DocumentResult(r), c.result) << c.reply;
  }
}

// A loopback server that answers each request with the next queued body.
class ServerRequests : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on with a dead server.
  // Request targets are the address path, the page name and the suffix, such as "/base/" +
  // "SealLog" + ".jsp".
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    context.address = server.Url("/base/");
    context.suffix = ".jsp";
    context.machineIdentity = "00-11-22-33-44-55";
  }
  // Takes answers from the front, one per request. Once the queue is empty the server replies with
  // a success that has an empty payload, so tests that only look at the request need not queue
  // anything.
  std::string Next() {
    if (answers.empty()) return HttpAnswer(200, "DataBegin::0::::DataEnd");
    std::string a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  // Copies the server's list into the fixture and returns a reference into that copy, so the
  // reference is good only until the next call. A count other than one is a non-fatal failure:
  // with several requests the latest is returned, with none an empty static record, so callers can
  // still read fields.
  const RecordedRequest& Only() {
    static RecordedRequest none;
    recorded = server.requests();
    EXPECT_EQ(recorded.size(), 1u);
    return recorded.empty() ? none : recorded.back();
  }
  // Fields is a vector of pairs, so comparing it checks the order of the fields and any repeated
  // or extra ones, not just their values.
  Fields OnlyFields() { return DecodeForm(Only().body); }

  // Complete HTTP responses, not bare bodies. Assigning a new list drops whatever was left over.
  std::vector<std::string> answers;
  // The handler reads answers through this, so the server is declared after that vector: it is
  // then created later and destroyed earlier, and cannot be asked for an answer once the queue is
  // gone.
  LoopbackHttpServer server{[this](const RecordedRequest&) { return Next(); }};
  std::vector<RecordedRequest> recorded;
  server::ServerContext context;
  FakeUi ui;
};

// Login sends the one user name as both KEY_SN and KEY_DN, and the password travels as the
// context's additionalInfo. The space and "&" in the password would break the form if they were
// not encoded.
TEST_F(ServerRequests, LoginAndKeyCheckFieldsAndAddress) {
  std::string password = "p w&1";
  context.additionalInfo = password;
  answers = {HttpAnswer(200, "DataBegin::-51::" + G("用户登录密码错误") + "::DataEnd")};
  server::ServerReply login = server::Login(context, G("张三"));
  EXPECT_EQ(login.outcome, ReplyOutcome::kRefused);
  EXPECT_EQ(login.code, -51);
  EXPECT_EQ(login.message, G("用户登录密码错误"));
  EXPECT_EQ(Only().method, "POST");
  EXPECT_EQ(Only().target, "/base/GetVerifyData.jsp");
  EXPECT_EQ(Only().Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(OnlyFields(), (Fields{{"KEY_SN", G("张三")},
                                  {"KEY_DN", G("张三")},
                                  {"MAC_ADD", "00-11-22-33-44-55"},
                                  {"CLIENT_SYSTEM", "5"},
                                  {"ADDITTION_INFO", password}}));
}

// With no additionalInfo the ADDITTION_INFO field is left out, not sent empty. Nothing is queued,
// so the default answer supplies the success.
TEST_F(ServerRequests, KeyCheckWithoutAdditionalInfoAndAnEmptyName) {
  context.suffix = ".asp";
  std::string dn = G("CN=李四,O=单位");
  EXPECT_TRUE(server::CheckKey(context, "01AB", dn).succeeded());
  EXPECT_EQ(Only().target, "/base/GetVerifyData.asp");
  EXPECT_EQ(OnlyFields(), (Fields{{"KEY_SN", "01AB"},
                                  {"KEY_DN", dn},
                                  {"MAC_ADD", "00-11-22-33-44-55"},
                                  {"CLIENT_SYSTEM", "5"}}));
}

// Each entry is an id, CRLF, a name and the terminator "V*+". The terminator after the second name
// must not produce a third, empty entry.
TEST_F(ServerRequests, SealListEntriesFromThePayload) {
  answers = {HttpAnswer(
      200, "DataBegin::0::S1\r\n" + G("公章") + "V*+S2\r\n" + G("合同章") + "V*+::DataEnd")};
  server::SealListReply list = server::GetSealList(context, "K", "");
  ASSERT_TRUE(list.reply.succeeded());
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[1].id, "S2");
  EXPECT_EQ(list.entries[1].name, G("合同章"));
  EXPECT_EQ(Only().target, "/base/GetSealList.jsp");
  EXPECT_EQ(OnlyFields(), (Fields{{"KEY_SN", "K"},
                                  {"KEY_DN", ""},
                                  {"MAC_ADD", "00-11-22-33-44-55"},
                                  {"CLIENT_SYSTEM", "5"}}));
  // A refusal keeps its code in the reply and leaves the entry list empty.
  answers = {HttpAnswer(200, "DataBegin::-23::none::DataEnd")};
  server::SealListReply refused = server::GetSealList(context, "K", "");
  EXPECT_EQ(refused.reply.code, -23);
  EXPECT_TRUE(refused.entries.empty());
}

// Here the optional fields are filled, so all thirteen are sent. Removal goes out as LOG_TYPE 4,
// and done = false as LOG_VALUE 1: the value is 0 for success, not for failure.
TEST_F(ServerRequests, SealLogFieldsInOrderWithAndWithoutOptionalOnes) {
  server::SealLogEntry removal;
  removal.userId = G("王五");
  removal.keySerial = "SN";
  removal.keyDn = "CN=x";
  removal.sealId = "S1";
  removal.docId = "D1";
  removal.type = server::LogType::kRemoval;
  removal.done = false;
  removal.objectId = "seal1";
  removal.clientText = "c";
  removal.signData = "VelumarDataBegin::a;::VelumarDataEnd;";
  context.additionalInfo = "info";
  answers = {HttpAnswer(200, "DataBegin::-7::bad::DataEnd")};
  server::SendSealLog(context, removal);
  EXPECT_EQ(Only().target, "/base/SealLog.jsp");
  EXPECT_EQ(OnlyFields(), (Fields{{"USER_ID", G("王五")},
                                  {"KEY_SN", "SN"},
                                  {"KEY_DN", "CN=x"},
                                  {"SEAL_ID", "S1"},
                                  {"DOC_ID", "D1"},
                                  {"LOG_TYPE", "4"},
                                  {"LOG_VALUE", "1"},
                                  {"OBJ_ID", "seal1"},
                                  {"MAC_ADD", "00-11-22-33-44-55"},
                                  {"CLIENT_SYSTEM", "5"},
                                  {"ADDITTION_INFO", "info"},
                                  {"CLIENT_STR", "c"},
                                  {"SIGN_DATA", "VelumarDataBegin::a;::VelumarDataEnd;"}}));
  EXPECT_TRUE(ui.shown.empty());
}

// With a default entry USER_ID, OBJ_ID, ADDITTION_INFO, CLIENT_STR and SIGN_DATA disappear, while
// the key, seal and document fields are still sent empty. The defaults are a placement (3) that
// succeeded (0).
TEST_F(ServerRequests, PlacementLogWithEmptyFieldsAndNoServer) {
  server::SealLogEntry placement;  // loading failed: every seal field empty
  server::SendSealLog(context, placement);
  EXPECT_EQ(OnlyFields(), (Fields{{"KEY_SN", ""},
                                  {"KEY_DN", ""},
                                  {"SEAL_ID", ""},
                                  {"DOC_ID", ""},
                                  {"LOG_TYPE", "3"},
                                  {"LOG_VALUE", "0"},
                                  {"MAC_ADD", "00-11-22-33-44-55"},
                                  {"CLIENT_SYSTEM", "5"}}));
  // Without an address nothing is sent; the count of one is the request made above.
  context.address.clear();
  server::SendSealLog(context, placement);
  EXPECT_EQ(server.requests().size(), 1u);
}

// The form has its own field order, with the content first, whatever the order in DocumentRequest.
// The fourth member is empty here and has no field in the form.
TEST_F(ServerRequests, DocumentFieldsAndResult) {
  answers = {HttpAnswer(200, "DataBegin::-30::" + G("权限错误，你无权操作本文档") + "::DataEnd")};
  server::DocumentRequest doc{"D-1", G("标题"), "a=b&c", "", "CN=k"};
  EXPECT_EQ(server::DocumentResult(server::RegisterDocument(context, doc)),
            rc::kDocumentNotPermitted);
  EXPECT_EQ(Only().target, "/base/GetDocID.jsp");
  EXPECT_EQ(OnlyFields(), (Fields{{"DOC_CONTENT", "a=b&c"},
                                  {"DOC_TYPE", "5"},
                                  {"KEY_DN", "CN=k"},
                                  {"DOC_ID", "D-1"},
                                  {"DOC_TITLE", G("标题")},
                                  {"MAC_ADD", "00-11-22-33-44-55"},
                                  {"CLIENT_SYSTEM", "5"}}));
}

// This request adds neither page name nor suffix to the address. It also has its own field names,
// with the machine identity under Computer, and leaves out additionalInfo even when it is set.
TEST_F(ServerRequests, PageSealsGoToTheAddressItself) {
  // The reply is 9 bytes with a NUL after the fourth. The text ends there and stays in Base64:
  // "QUJD", not "ABC".
  answers = {HttpAnswer(200, std::string("QUJD\0tail", 9))};
  context.additionalInfo = "not sent";
  server::PageSealsReply reply = server::RequestPageSeals(context, {"R 1", "", G("张三")});
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(reply.text, "QUJD");
  EXPECT_EQ(Only().target, "/base/");
  EXPECT_EQ(OnlyFields(), (Fields{{"CertSubject", G("张三")},
                                  {"Operation", "0"},
                                  {"SealID", "R 1"},
                                  {"Computer", "00-11-22-33-44-55"}}));
  // An empty body and an unsupported scheme give the same code, but only the first reaches the
  // server. That is why the total below is two requests and not three.
  answers = {HttpAnswer(200, "")};
  EXPECT_EQ(server::RequestPageSeals(context, {"R", "", ""}).code, rc::kServerUnreachable);
  context.address = "ftp://127.0.0.1/";
  EXPECT_EQ(server::RequestPageSeals(context, {"R", "", ""}).code, rc::kServerUnreachable);
  EXPECT_EQ(server.requests().size(), 2u);
}

// Four bytes to skip, the marker "LAES", then 300 bytes that wrap from 255 back to 0, so every
// byte value occurs, NUL included. 308 bytes in all.
std::vector<uint8_t> SealBytes() {
  std::vector<uint8_t> data = Bytes("junkLAES");
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<uint8_t>(i));
  return data;
}

// The null registry does no harm because the context has an address. Unlike most requests here,
// this one carries no MAC_ADD or CLIENT_SYSTEM.
TEST_F(ServerRequests, CurSealFieldsAndData) {
  answers = {HttpAnswer(200, "DataBegin::0::" + crypto::Base64Encode(SealBytes()) + "::DataEnd")};
  context.additionalInfo = "pw";
  std::optional<std::vector<uint8_t>> data =
      server::GetCurSeal(context, nullptr, {"S 9", "", "CN=a,O=b"}, {ui, Gbk()});
  ASSERT_TRUE(data.has_value());
  std::vector<uint8_t> sent = SealBytes();
  // The returned data begins at the "LAES" marker, so the 4 bytes of "junk" are gone and 304
  // remain.
  std::vector<uint8_t> expected(sent.begin() + 4, sent.end());
  EXPECT_EQ(*data, expected);
  EXPECT_EQ(Only().target, "/base/GetCurSeal.jsp");
  EXPECT_EQ(
      OnlyFields(),
      (Fields{{"S_ID", "S 9"}, {"KEY_SN", ""}, {"KEY_DN", "CN=a,O=b"}, {"ADDITTION_INFO", "pw"}}));
  EXPECT_TRUE(ui.shown.empty());
}

TEST_F(ServerRequests, CurSealRepliesAndTheirMessages) {
  struct Shown {
    std::string title, text;
  };
  // Expected texts are in UTF-8 and converted when compared. No server and an empty body give the
  // same warning; a body that starts with NUL gives two messages. A refusal shows the server's own
  // text, or the general one when that text is too long to be read, as with 1023 bytes. A reply
  // that starts as a success but has no end marker, no "LAES" or undecodable Base64 yields no seal
  // and shows nothing.
  struct Case {
    std::string answer;  // raw HTTP; empty: nobody listens
    bool seal;
    std::vector<Shown> shown;
  } cases[] = {
      {"", false, {{"警告", "读取远程印章出错!"}}},
      {HttpAnswer(200, ""), false, {{"警告", "读取远程印章出错!"}}},
      {HttpAnswer(200, std::string("\0x", 2)),
       false,
       {{"权限错误", "你没有权限盖章"},
        {"加盖印章", "与服务器交互失败，确认印章服务器已经启动。"}}},
      {HttpAnswer(200, "DataBegin::-20::" + G("权限错误，本用户无权使用指定的印章") + "::DataEnd"),
       false,
       {{"加盖印章", "权限错误，本用户无权使用指定的印章"}}},
      {HttpAnswer(200, "DataBegin::-20::" + std::string(1023, 'x') + "::DataEnd"),
       false,
       {{"加盖印章", "与服务器交互失败，确认印章服务器已经启动。"}}},
      {HttpAnswer(200, "DataBegin::0::" + crypto::Base64Encode(SealBytes())), false, {}},
      {HttpAnswer(200, "DataBegin::0::" + crypto::Base64Encode(Bytes("no marker")) + "::DataEnd"),
       false,
       {}},
      {HttpAnswer(200, "DataBegin::0::!!!!@@@@::DataEnd"), false, {}},
      {HttpAnswer(200, "DataBegin::0::" + crypto::Base64Encode(SealBytes()) + "::DataEnd"),
       true,
       {}},
  };
  // Listening briefly makes the system pick a free port; once it is closed, connecting there is
  // refused.
  uint16_t deadPort = 0;
  int fd = ListenOnLoopback(deadPort);
  ASSERT_GE(fd, 0);
  ::close(fd);
  for (const Case& c : cases) {
    // The fake collects messages across rows, so it is emptied before each one. The context is
    // copied for the same reason: the dead address must not carry over to the next row.
    ui.shown.clear();
    server::ServerContext target = context;
    if (c.answer.empty()) {
      target.address = "http://127.0.0.1:" + std::to_string(deadPort) + "/";
    } else {
      answers = {c.answer};
    }
    std::optional<std::vector<uint8_t>> data =
        server::GetCurSeal(target, nullptr, {"S", "K", ""}, {ui, Gbk()});
    EXPECT_EQ(data.has_value(), c.seal) << c.answer;
    // Fatal on purpose, since the loop below indexes ui.shown by the expected count.
    ASSERT_EQ(ui.shown.size(), c.shown.size()) << c.answer;
    for (size_t i = 0; i < c.shown.size(); ++i) {
      EXPECT_EQ(ui.shown[i].title, G(c.shown[i].title)) << c.answer;
      EXPECT_EQ(ui.shown[i].text, G(c.shown[i].text)) << c.answer;
      EXPECT_EQ(ui.shown[i].owner, ui::Owner::Control);
    }
    // The title is compared before conversion, as both sides are UTF-8 here.
    if (!c.shown.empty() && c.shown[0].title == "警告") {
      EXPECT_EQ(ui.shown[0].icon, ui::Icon::Warning);
    }
  }
}

TEST_F(ServerRequests, CurSealAddressFromTheRegistry) {
  std::unique_ptr<settings::SettingsStore> registry = settings::OpenUserSettingsStore();
  ASSERT_TRUE(registry);
  // The stored string carries its terminating NUL, as registry strings usually do, and the reader
  // has to cope with it.
  auto setRegistry = [&](const std::string& value) {
    ASSERT_TRUE(registry->WriteRegistryValue(settings::Hive::CurrentUser,
                                             sources::kServerRegistryKey,
                                             sources::kServerRegistryValue, value + '\0'));
  };
  // The registry is consulted only when the context has no address. The suffix still comes from
  // the context, hence ".jsp" under "/reg/".
  context.address.clear();
  setRegistry(server.Url("/reg/"));
  answers = {HttpAnswer(200, "DataBegin::0::" + crypto::Base64Encode(SealBytes()) + "::DataEnd")};
  EXPECT_TRUE(server::GetCurSeal(context, registry.get(), {"S", "", ""}, {ui, Gbk()}).has_value());
  EXPECT_EQ(Only().target, "/reg/GetCurSeal.jsp");
  // Another scheme in the registry, or no registry: nothing sent, nothing shown.
  setRegistry("ftp://127.0.0.1:" + std::to_string(server.port()) + "/reg/");
  // The address names the live server's port, so a request sent despite the scheme would reach it
  // and could show up in the count below.
  EXPECT_FALSE(server::GetCurSeal(context, registry.get(), {"S", "", ""}, {ui, Gbk()}).has_value());
  EXPECT_FALSE(server::GetCurSeal(context, nullptr, {"S", "", ""}, {ui, Gbk()}).has_value());
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(ui.shown.empty());
  // A context address wins over the registry's.
  setRegistry(server.Url("/reg/"));
  context.address = server.Url("/ctx/");
  server::GetCurSeal(context, registry.get(), {"S", "", ""}, {ui, Gbk()});
  // Two requests have been recorded by now, so Only() would fail; the last one is looked at
  // directly.
  EXPECT_EQ(server.requests().back().target, "/ctx/GetCurSeal.jsp");
}

// The user arrives in GBK and is converted before escaping: D3 A1 becomes E5 8D B0. A space is %20
// here, not the "+" of form bodies, and "/", "?" and "#" must be escaped or they would end the
// segment or the path.
TEST(CertificateUrl, EncodesTheUserAsOnePathSegmentInUtf8) {
  server::ServerContext context;
  context.address = "http://h:1/srv/";
  struct Case {
    std::string user, url;
  } cases[] = {
      {G("印"), "http://h:1/srv/certsrv/%E5%8D%B0.pfx"},
      {"a b/c?d#e%f&g+h;i=j", "http://h:1/srv/certsrv/a%20b%2Fc%3Fd%23e%25f%26g%2Bh%3Bi%3Dj.pfx"},
      {"Bob-1_x.y", "http://h:1/srv/certsrv/Bob-1_x.y.pfx"},
  };
  for (const Case& c : cases) EXPECT_EQ(server::CertificateUrl(context, c.user, Gbk()), c.url);
  // The address is converted and escaped as well, but its scheme and slashes keep their meaning.
  context.address = G("http://h/文 件/");
  EXPECT_EQ(server::CertificateUrl(context, "u", Gbk()),
            "http://h/%E6%96%87%20%E4%BB%B6/certsrv/u.pfx");
}

TEST(CertificateFetch, OnlyAPfxWithSuccessStatusIsTaken) {
  TempDir dir;
  TestSigner signer = MakeSigner(dir, "u", 1024, "/CN=u");
  std::vector<uint8_t> pfx = ReadAll(MakePfx(dir, signer, "u", "TR7590-LowHat"));
  // Checked first because the rows below change one thing at a time; if this file were not
  // recognised, their rejections would prove nothing.
  ASSERT_TRUE(server::LooksLikePfx(pfx));
  std::string pfxText(pfx.begin(), pfx.end());
  std::string answer;
  // The handler reads answer by reference, so each row only has to assign it before fetching.
  LoopbackHttpServer http([&](const RecordedRequest&) { return answer; });
  ASSERT_TRUE(http.ok());
  server::ServerContext context;
  context.address = http.Url("/");
  // Status and content must both be right: a good file under 404 is refused, and so are one extra
  // byte at the end or a first tag of 0x31 under 200. Only an empty body counts as no reply.
  struct Case {
    std::string answer;
    server::PfxOutcome outcome;
  } cases[] = {
      {HttpAnswer(200, pfxText), server::PfxOutcome::kPfx},
      {HttpAnswer(404, pfxText), server::PfxOutcome::kErrorPage},
      {HttpAnswer(200, "<html><head><title>404</title></head></html>"),
       server::PfxOutcome::kErrorPage},
      {HttpAnswer(404, "Not Found"), server::PfxOutcome::kErrorPage},
      {HttpAnswer(200, pfxText + "x"), server::PfxOutcome::kErrorPage},
      {HttpAnswer(200, "\x31" + pfxText.substr(1)), server::PfxOutcome::kErrorPage},
      {HttpAnswer(200, ""), server::PfxOutcome::kNoReply},
  };
  for (const Case& c : cases) {
    answer = c.answer;
    server::PfxReply reply = server::FetchCertificate(context, G("印"), Gbk());
    EXPECT_EQ(reply.outcome, c.outcome) << c.answer.substr(0, 40);
    if (c.outcome == server::PfxOutcome::kPfx) {
      EXPECT_EQ(std::vector<uint8_t>(reply.pfx.bytes().begin(), reply.pfx.bytes().end()), pfx);
    } else {
      // A rejected body must not be handed on to the caller.
      EXPECT_TRUE(reply.pfx.empty());
    }
  }
  EXPECT_EQ(http.requests().back().method, "GET");
  EXPECT_EQ(http.requests().back().target, "/certsrv/%E5%8D%B0.pfx");
}

// The lengths add up exactly: 3 bytes of INTEGER and 13 of inner SEQUENCE make 0x10, and the
// 11-byte OID element makes 0x0B.
TEST(CertificateFetch, PfxStructureAndSize) {
  // SEQUENCE { INTEGER 3, SEQUENCE { OID 1.2.840.113549.1.7.1 } }
  std::vector<uint8_t> minimal = {0x30, 0x10, 0x02, 0x01, 0x03, 0x30, 0x0B, 0x06, 0x09,
                                  0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
  EXPECT_TRUE(server::LooksLikePfx(minimal));
  std::vector<uint8_t> version2 = minimal;
  // Index 4 is the value of the INTEGER, so only the version changes and the structure stays well
  // formed.
  version2[4] = 0x02;
  EXPECT_FALSE(server::LooksLikePfx(version2));
  std::vector<uint8_t> shortLength = minimal;
  shortLength[1] = 0x11;  // claims one byte more than there is
  EXPECT_FALSE(server::LooksLikePfx(shortLength));
  // Cut right after the inner SEQUENCE header: the outer length claims 16 bytes and only 5 follow.
  EXPECT_FALSE(server::LooksLikePfx(std::vector<uint8_t>(minimal.begin(), minimal.begin() + 7)));
  EXPECT_FALSE(server::LooksLikePfx({}));
  // A four-byte length of 4294967295 with nothing behind it. Adding that to an offset could wrap
  // in 32-bit arithmetic and look as if it fits.
  EXPECT_FALSE(server::LooksLikePfx(std::vector<uint8_t>{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}));

  // A well-formed structure over 1 MiB is not taken.
  size_t body = server::kMaxPfxBytes;
  // 0x83 announces three length bytes, most significant first. The content alone is as long as the
  // limit, so these 5 header bytes push the whole over it.
  std::vector<uint8_t> big = {0x30, 0x83};
  size_t inner = body;
  big.push_back(static_cast<uint8_t>(inner >> 16));
  big.push_back(static_cast<uint8_t>(inner >> 8));
  big.push_back(static_cast<uint8_t>(inner));
  std::vector<uint8_t> content = {0x02, 0x01, 0x03, 0x30, 0x83};
  // What is left for the inner SEQUENCE after the 5 bytes already in content and its own 3 length
  // bytes. For 1048576 that is 1048568, written 0F FF F8.
  size_t authSafe = inner - 5 - 3;
  content.push_back(static_cast<uint8_t>(authSafe >> 16));
  content.push_back(static_cast<uint8_t>(authSafe >> 8));
  content.push_back(static_cast<uint8_t>(authSafe));
  // A one-byte OID is enough for the check; zeros then fill the content up to the length the
  // headers claim.
  content.insert(content.end(), {0x06, 0x01, 0x2A});
  content.resize(inner, 0);
  big.insert(big.end(), content.begin(), content.end());
  // The structure check accepts this size, so the refusal below comes from the fetch's size limit
  // and not from a malformed file.
  ASSERT_TRUE(server::LooksLikePfx(big));
  std::string bigText(big.begin(), big.end());
  LoopbackHttpServer http([&](const RecordedRequest&) { return HttpAnswer(200, bigText); });
  server::ServerContext context;
  context.address = http.Url("/");
  EXPECT_EQ(server::FetchCertificate(context, "u", Gbk()).outcome, server::PfxOutcome::kErrorPage);
}

}  // namespace
}  // namespace velumar::testing
