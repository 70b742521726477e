// The members that talk to the seal server, against a real loopback server:
// SetCurrUser's login with its messages and dialog, SetDocID, DelSeal's
// removal log, seals kept by reference shown from GetCurSeal, and the
// certificate fetch of the signer's PFX.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "control/server_link.h"
#include "control/signing.h"
#include "crypto/base64.h"
#include "platform/option_bits.h"
#include "platform/settings_store.h"
#include "sources/config/config_reader.h"
#include "store_fixture.h"
#include "support/http_test_server.h"
#include "unit/crypto/signing_support.h"

namespace velumar::testing {
namespace {

using com::S_FALSE;
using com::S_OK;
using Fields = std::vector<std::pair<std::string, std::string>>;

// A linear search, so the first field of a repeated name wins. A missing field gives a marker text
// instead of an empty one, which lets a test tell a field that was sent empty from one that was
// left out, as the KEY_DN check after SetDocID needs.
std::string Field(const Fields& fields, const std::string& name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return "<absent>";
}

// Starts each test in server mode with the process pointed at a loopback server below /s/. A test
// scripts the server by filling `answers`, calls a member on the page's master object, then looks
// at the recorded requests and at what `ui` was asked to show. Tests that need the other state
// clear the option bit or the address themselves.
class ServerMembers : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_TRUE(server.ok());
    process.serverAddress = server.Url("/s/");
    process.options() |= option::kServerMode;
  }
  // The server's handler. Requests to SealLog get a success reply before the queue is looked at,
  // so a log posted in the middle of a test cannot use up an answer meant for another request.
  // Other requests take the front of the queue, in the order they arrive.
  std::optional<std::string> Next(const RecordedRequest& r) {
    if (r.target.find("SealLog") != std::string::npos)
      return HttpAnswer(200, "DataBegin::0::::DataEnd");
    // An exhausted queue means success with code 0, so a test needs to script only the replies it
    // cares about.
    if (answers.empty()) return HttpAnswer(200, "DataBegin::0::::DataEnd");
    std::string a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  // The control keeps and sends text in the process's ANSI encoding while the literals here are
  // UTF-8, so expected values go through this before they are compared.
  std::string G(std::string_view utf8) { return process.ansi().FromUtf8(utf8); }
  // Picks requests by a part of their target and keeps their order of arrival. The result is a
  // copy: requests made later do not show in it, and a test that wants them has to call again.
  std::vector<RecordedRequest> Sent(const std::string& request) {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : server.requests()) {
      if (r.target.find(request) != std::string::npos) out.push_back(r);
    }
    return out;
  }
  // Builds the reply form the members parse: Envelope(-53, m) gives the body
  // DataBegin::-53::m::DataEnd, with m converted to ANSI first, since the message is displayed as
  // received.
  std::string Envelope(int code, std::string_view messageUtf8) {
    return HttpAnswer(200,
                      "DataBegin::" + std::to_string(code) + "::" + G(messageUtf8) + "::DataEnd");
  }

  // Read by the server's handler, so it is declared before the server: members are destroyed in
  // reverse order, and the server has to go first.
  std::vector<std::string> answers;
  LoopbackHttpServer server{[this](const RecordedRequest& r) { return Next(r); }};
};

TEST_F(ServerMembers, CheckLoginRepliesAndMessages) {
  // Listening and closing at once yields a port number that nobody answers on, for the case of a
  // failed connection.
  uint16_t deadPort = 0;
  int fd = ListenOnLoopback(deadPort);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // What the rows tell apart is where the displayed text comes from. A short message in the
  // envelope is shown as the server sent it; one of 1023 bytes, or a reply with no envelope, gives
  // the general text asking the user to check. A body of a single zero byte and a failed
  // connection share a shorter text but differ in title and icon. Only code 0 changes the current
  // user.
  struct Case {
    std::string answer;  // empty: nobody listens
    com::HRESULT hr;
    std::string user;  // the current user afterwards
    std::string text, title;
    ui::Icon icon;
  } cases[] = {
      {HttpAnswer(200, "DataBegin::0::::DataEnd"), S_OK, "李四", "", "", ui::Icon::None},
      {Envelope(-53, "指定用户不存在"), S_FALSE, "old", "指定用户不存在", "服务器用户校验",
       ui::Icon::Topmost},
      {HttpAnswer(200, "DataBegin::-53::" + std::string(1023, 'x') + "::DataEnd"), S_FALSE, "old",
       "服务器用户校验失败，请核实。", "服务器用户校验", ui::Icon::Topmost},
      {HttpAnswer(200, "refused"), S_FALSE, "old", "服务器用户校验失败，请核实。", "服务器用户校验",
       ui::Icon::Topmost},
      {HttpAnswer(200, std::string("\0", 1)), S_FALSE, "old", "服务器用户校验失败", "提示",
       ui::Icon::None},
      {"", S_FALSE, "old", "服务器用户校验失败", "服务器用户校验", ui::Icon::Topmost},
  };
  // User, messages and address are set anew for each row, because a successful row changes the
  // user and the unreachable row changes the address.
  for (const Case& c : cases) {
    m().currentUser = "old";
    ui.shown.clear();
    process.serverAddress =
        c.answer.empty() ? "http://127.0.0.1:" + std::to_string(deadPort) + "/" : server.Url("/s/");
    // The queue is replaced, not extended. In the unreachable row nothing takes the entry, and it
    // would otherwise be served to a later request.
    answers = {c.answer};
    // The text after "CHECK:" is the name to verify; it becomes the current user only when the
    // server accepts it.
    EXPECT_EQ(Call(master(), "SetCurrUser", {Arg("CHECK:李四")}).hr, c.hr) << c.text;
    EXPECT_EQ(m().currentUser, G(c.user)) << c.text;
    // Success is silent, so there is no message to look at and the checks below must be skipped.
    if (c.text.empty()) {
      EXPECT_TRUE(ui.shown.empty());
      continue;
    }
    // Fatal on purpose: the next lines index the first message.
    ASSERT_EQ(ui.shown.size(), 1u) << c.text;
    EXPECT_EQ(ui.shown[0].text, G(c.text));
    EXPECT_EQ(ui.shown[0].title, G(c.title));
    EXPECT_EQ(ui.shown[0].icon, c.icon) << c.text;
    EXPECT_EQ(ui.shown[0].owner, ui::Owner::None);
  }
  // Six rows but five logins, since the row with the dead port never reached this server.
  std::vector<RecordedRequest> logins = Sent("GetVerifyData");
  ASSERT_EQ(logins.size(), 5u);
  // The first row's request. A login by name carries the same name in KEY_SN and KEY_DN.
  Fields f = DecodeForm(logins[0].body);
  EXPECT_EQ(Field(f, "KEY_SN"), G("李四"));
  EXPECT_EQ(Field(f, "KEY_DN"), G("李四"));
  EXPECT_EQ(Field(f, "CLIENT_SYSTEM"), "5");
}

// An empty name after the prefix is a valid question: it is sent, and on success the current user
// becomes empty. The second half covers the calls that are refused before anything goes out.
TEST_F(ServerMembers, CheckWithAnEmptyNameOrWithoutServer) {
  m().currentUser = "old";
  EXPECT_EQ(Call(master(), "SetCurrUser", {Arg("CHECK:")}).hr, S_OK);
  EXPECT_EQ(m().currentUser, "");
  ASSERT_EQ(server.requests().size(), 1u);
  // Compared by position, which fixes KEY_SN as the first field and KEY_DN as the second, and
  // shows that both are sent although they are empty.
  EXPECT_EQ(DecodeForm(server.requests()[0].body)[0],
            (std::pair<std::string, std::string>{"KEY_SN", ""}));
  EXPECT_EQ(DecodeForm(server.requests()[0].body)[1],
            (std::pair<std::string, std::string>{"KEY_DN", ""}));
  // Nothing is sent without server mode, without address, or for a name
  // records cannot carry.
  m().currentUser = "old";
  process.options() &= ~option::kServerMode;
  EXPECT_EQ(Call(master(), "SetCurrUser", {Arg("CHECK:a")}).hr, S_FALSE);
  // Server mode comes back on before the next call, so that the refusal of "a;b" can only be due
  // to the name. Store records end each field with a semicolon, as in "seal_name:one;", and a name
  // holding one would break the record apart.
  process.options() |= option::kServerMode;
  EXPECT_EQ(Call(master(), "SetCurrUser", {Arg("CHECK:a;b")}).hr, S_FALSE);
  process.serverAddress.clear();
  EXPECT_EQ(Call(master(), "SetCurrUser", {Arg("CHECK:a")}).hr, S_FALSE);
  // Still the one request from the start of the test: the three refusals neither send, nor change
  // the user, nor show a message.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(m().currentUser, "old");
  EXPECT_TRUE(ui.shown.empty());
}

// The login dialog runs in a loop: an empty name or a refusal brings the user back to it, and
// acceptance or cancelling ends it. The typed password travels in the same form field as
// AdditionalInfo, so the test also follows what script can read from that property.
TEST_F(ServerMembers, DialogLoginStaysOpenAfterARefusalAndKeepsThePasswordSecret) {
  // Run with and without an earlier user, because the outcome must not depend on one being set.
  for (bool userBefore : {false, true}) {
    SCOPED_TRACE(userBefore);
    m().currentUser = userBefore ? "earlier" : "";
    ui.shown.clear();
    // The server keeps its requests across passes. The first pass makes three, two logins and one
    // check, so the second starts counting from 3.
    size_t before = server.requests().size();
    // Gives script's own value to the property first. The requests below must carry the typed
    // password in its place.
    Put(master(), "AdditionalInfo", Arg("script info"));
    // Two answers for the three dialog inputs below, since the one without a name sends nothing.
    answers = {Envelope(-51, "用户登录密码错误"), HttpAnswer(200, "DataBegin::0::::DataEnd")};
    ui.QueueOk({{"user", ""}, {"password", "ignored"}});  // an empty name keeps it open, unsent
    ui.QueueOk({{"user", "u1"}, {"password", "wrong-pw"}});
    ui.QueueOk({{"user", "u1"}, {"password", "right-pw"}});
    EXPECT_EQ(Call(master(), "SetCurrUser", {Arg("LOGIN_TO_SERVER")}).hr, S_OK);
    EXPECT_EQ(m().currentUser, "u1");
    // All three inputs were used up, which shows that the dialog came back after the empty name
    // and again after the refusal.
    EXPECT_TRUE(ui.answers.empty());
    std::vector<RecordedRequest> sent = server.requests();
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(Field(DecodeForm(sent[before].body), "ADDITTION_INFO"), "wrong-pw");
    EXPECT_EQ(Field(DecodeForm(sent[before + 1].body), "ADDITTION_INFO"), "right-pw");
    // One dialog and one message. The dialog is recorded once although it took three inputs,
    // because it stays open instead of being shown anew.
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[0].kind, "dialog");
    EXPECT_EQ(ui.shown[0].id, 219);
    EXPECT_EQ(ui.shown[0].title, G("请输入用户名密码"));
    EXPECT_EQ(ui.shown[1].text, G("用户登录密码错误"));
    // Both passwords that were sent end in "pw", so this one search would find either of them in
    // any displayed text or title.
    for (const auto& s : ui.shown) {
      EXPECT_EQ(s.text.find("pw"), std::string::npos);
      EXPECT_EQ(s.title.find("pw"), std::string::npos);
    }
    // The password goes on with later requests but does not read back.
    EXPECT_EQ(Call(master(), "AdditionalInfo", {}, com::MemberKind::PropGet).text(), "");
    // No scripted answer is left, so this login succeeds by default. What matters is its form,
    // which still carries the password from the dialog.
    Call(master(), "SetCurrUser", {Arg("CHECK:u2")});
    EXPECT_EQ(Field(DecodeForm(server.requests().back().body), "ADDITTION_INFO"), "right-pw");
    // Hiding applies to the dialog's password alone: once script writes its own value, that value
    // reads back again.
    Put(master(), "AdditionalInfo", Arg("again"));
    EXPECT_EQ(Call(master(), "AdditionalInfo", {}, com::MemberKind::PropGet).text(), "again");
  }
  // Cancel after a refusal: S_OK, the user as it was.
  m().currentUser = "kept";
  answers = {Envelope(-51, "用户登录密码错误")};
  ui.QueueOk({{"user", "u1"}, {"password", "bad"}});
  ui.QueueCancel();
  EXPECT_EQ(Call(master(), "SetCurrUser", {Arg("LOGIN_TO_SERVER")}).hr, S_OK);
  EXPECT_EQ(m().currentUser, "kept");
}

// SetDocID reports through its return value while the call itself stays S_OK. The last argument
// decides whether the server is asked: with 0 the id is only kept locally, with 1 it is registered
// and the server's code becomes the result.
TEST_F(ServerMembers, SetDocIdResultsAndRequest) {
  struct Case {
    std::string id, title, content;
    int update;
    std::string answer;
    int32_t result;
    bool sent;
  } cases[] = {
      {"D1", "t", "c", 0, "", 0, false},
      {"D1", "t", "c", 1, HttpAnswer(200, "DataBegin::0::::DataEnd"), 0, true},
      {"D1", "t", "c", 1, HttpAnswer(200, "DataBegin::-30::taken::DataEnd"), -30, true},
      {"D1", "t", "c", 1, HttpAnswer(200, "<html>ok</html>"), 0, true},
      {"D1", "t", "c", 1, HttpAnswer(200, std::string("\0", 1)), -142, true},
      {"D1", "t", std::string(4097, 'c'), 1, "", -131, false},
      {"D1", std::string(257, 't'), "c", 1, "", -131, false},
      {"D1", "t", std::string(4097, 'c'), 0, "", 0, false},
      {"", "t", "c", 1, "", -239, false},
  };
  for (const Case& c : cases) {
    // An id that was kept makes the next call answer -30 without a request, so each row has to
    // start with none.
    m().docId.clear();
    size_t before = server.requests().size();
    answers = {c.answer};
    CallResult r = Call(master(), "SetDocID",
                        {Arg(c.id), Arg("provider"), Arg(c.title), Arg(c.content), Arg(c.update)});
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.number(), c.result) << c.answer << " " << c.update;
    // Counts the difference per row, which separates a code that came from the server from one
    // decided locally.
    EXPECT_EQ(server.requests().size(), before + (c.sent ? 1 : 0)) << c.answer;
  }
  // A second call gives -30 and sends nothing.
  m().docId.clear();
  Call(master(), "SetDocID", {Arg("印-1"), Arg(""), Arg("标题"), Arg("内容"), Arg(1)});
  Fields f = DecodeForm(server.requests().back().body);
  // The first two fields are checked by position and the others by name. The texts arrive in ANSI
  // encoding, like other text the control sends.
  EXPECT_EQ(f[0], (std::pair<std::string, std::string>{"DOC_CONTENT", G("内容")}));
  EXPECT_EQ(f[1], (std::pair<std::string, std::string>{"DOC_TYPE", "5"}));
  EXPECT_EQ(Field(f, "DOC_ID"), G("印-1"));
  EXPECT_EQ(Field(f, "DOC_TITLE"), G("标题"));
  EXPECT_EQ(server.requests().back().target, "/s/GetDocID.jsp");
  // Measured again here, since the call above has just added its own request.
  size_t before = server.requests().size();
  EXPECT_EQ(Call(master(), "SetDocID", {Arg("D2"), Arg(""), Arg(""), Arg(""), Arg(1)}).number(),
            -30);
  EXPECT_EQ(server.requests().size(), before);
  // The first id stands; the refused "D2" did not replace it.
  EXPECT_EQ(m().docId, G("印-1"));
  // Without a server address: -142, nothing kept.
  m().docId.clear();
  // Even with update 0, which sends nothing, a missing address is an error. The address is thus
  // tested before the update argument takes effect.
  process.serverAddress.clear();
  EXPECT_EQ(Call(master(), "SetDocID", {Arg("D3"), Arg(""), Arg(""), Arg(""), Arg(0)}).number(),
            -142);
  EXPECT_EQ(m().docId, "");
}

// With a signer present, SetDocID adds the signer's serial to the form. The expected value is read
// from the same signer session that the member uses.
TEST_F(ServerMembers, SetDocIdSendsTheSignersKey) {
  TempDir dir;
  TestSigner signer = MakeSigner(dir, "d", 1024, "/CN=Doc Signer/O=Unit");
  // Has to come before the identity is read, because this is what gives the process a signer.
  ASSERT_TRUE(
      control::InstallPfxBytes(process, ReadAll(MakePfx(dir, signer, "d", "TR7590-LowHat"))));
  crypto::SignerIdentity identity;
  ASSERT_EQ(control::Signer(process).ReadSignerIdentity(identity), 0);
  // Guards the comparison below, which would prove nothing if the serial were empty.
  ASSERT_FALSE(identity.serialText.empty());
  EXPECT_EQ(Call(master(), "SetDocID", {Arg("D9"), Arg(""), Arg("t"), Arg("c"), Arg(1)}).number(),
            0);
  Fields f = DecodeForm(server.requests().back().body);
  EXPECT_EQ(Field(f, "KEY_SN"), identity.serialText);
  // A PFX signer reports no DN: the field is left out.
  EXPECT_EQ(identity.subjectDn, "");
  EXPECT_EQ(Field(f, "KEY_DN"), "<absent>");
}

// Removal through script posts one log for the removed seal. The log describes the seal from its
// own record and, with the extra option bit, carries the store text as well.
TEST_F(ServerMembers, DelSealSendsTheRemovalLogWithTheStoreData) {
  TextRecordSpec a, b;
  a.name = "one";
  a.sealData = crypto::Base64Encode(MakeSealData("SID-1"));
  b.name = "two";
  b.user = "bob";
  b.sealData = crypto::Base64Encode(MakeSealData("SID-2"));
  SetStore(TextRecord(a) + TextRecord(b));
  // Both entries are loaded before the removal, because the log takes its serial and seal id from
  // the loaded seal.
  ShowEntry(0);
  ShowEntry(1);
  m().docId = "DOC";
  process.options() |= option::kRemovalLogWithStoreData;
  EXPECT_EQ(Call(master(), "DelSeal", {Arg("two")}).number(), 0);
  std::vector<RecordedRequest> logs = Sent("SealLog");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].target, "/s/SealLog.jsp");
  Fields f = DecodeForm(logs[0].body);
  // The user comes from the record, whose user is "bob", not from the control's current user,
  // which this test leaves alone.
  EXPECT_EQ(Field(f, "USER_ID"), "bob");
  EXPECT_EQ(Field(f, "KEY_SN"), "0102-0304");
  EXPECT_EQ(Field(f, "SEAL_ID"), "SID-2");
  EXPECT_EQ(Field(f, "DOC_ID"), "DOC");
  EXPECT_EQ(Field(f, "LOG_TYPE"), "4");
  EXPECT_EQ(Field(f, "LOG_VALUE"), "0");
  EXPECT_EQ(Field(f, "OBJ_ID"), "two");
  // SIGN_DATA equals the store as it is after the removal: "one" is still in it and "two" is gone.
  // The log is therefore built after the record has left the store, and building it earlier would
  // send the old text.
  std::string signData = Field(f, "SIGN_DATA");
  EXPECT_EQ(signData, GetStore());
  EXPECT_NE(signData.find("seal_name:one;"), std::string::npos);
  EXPECT_EQ(signData.find("seal_name:two;"), std::string::npos);
  // Without server mode no log is sent; without the store-data bit no SIGN_DATA.
  process.options() &= ~option::kRemovalLogWithStoreData;
  process.options() &= ~option::kServerMode;
  EXPECT_EQ(Call(master(), "DelSeal", {Arg("one")}).number(), 0);
  // Still the single log of the first removal.
  EXPECT_EQ(Sent("SealLog").size(), 1u);
}

// A record whose seal data cannot be read is marked as not loaded, and that alone must not look
// like a removal to the server.
TEST_F(ServerMembers, RemovalLogWithoutStoreDataAndNotForARecordThatFailsToLoad) {
  TextRecordSpec good, bad;
  good.name = "good";
  good.sealData = crypto::Base64Encode(MakeSealData("G"));
  bad.name = "bad";
  // Valid Base64 around bytes that are no seal, so the failure happens when the seal is read and
  // not in the decoding.
  bad.sealData = crypto::Base64Encode(Bytes("LAES not a seal"));
  SetStore(TextRecord(good) + TextRecord(bad));
  ShowEntry(0);
  bool loaded = true;
  ShowEntry(1, &loaded);
  EXPECT_FALSE(loaded);
  // Checked before the removal, so a log caused by the failed load could not be mistaken for one
  // of DelSeal's.
  EXPECT_TRUE(Sent("SealLog").empty());
  EXPECT_EQ(Call(master(), "DelSeal", {Arg("")}).number(), 0);
  std::vector<RecordedRequest> logs = Sent("SealLog");
  // One log for the one seal that was really there; the failed record adds none.
  ASSERT_EQ(logs.size(), 1u);
  Fields f = DecodeForm(logs[0].body);
  EXPECT_EQ(Field(f, "OBJ_ID"), "good");
  EXPECT_EQ(Field(f, "SIGN_DATA"), "<absent>");
}

// Placement logs follow other conditions than removal logs: server mode is off here and the log
// still goes out.
TEST_F(ServerMembers, PlacementLogNeedsAMasterAndAnAddressOnly) {
  control::WebObject& placed = AddHolder("p1");
  placed.impl().currentUser = "carol";
  m().docId = "DOC";
  process.options() &= ~option::kServerMode;
  // An unfinished placement is reported as LOG_VALUE 1. LOG_TYPE is 3 for a placement, against 4
  // for a removal.
  control::SendPlacementLog(placed.impl(), "SN", "CN=a", "SID", /*done=*/false);
  std::vector<RecordedRequest> logs = Sent("SealLog");
  ASSERT_EQ(logs.size(), 1u);
  // Comparing the whole list fixes the order of the fields and rules out extra ones. The user is
  // that of the placed object, while the document id is the master's.
  EXPECT_EQ(DecodeForm(logs[0].body), (Fields{{"USER_ID", "carol"},
                                              {"KEY_SN", "SN"},
                                              {"KEY_DN", "CN=a"},
                                              {"SEAL_ID", "SID"},
                                              {"DOC_ID", "DOC"},
                                              {"LOG_TYPE", "3"},
                                              {"LOG_VALUE", "1"},
                                              {"OBJ_ID", "p1"},
                                              {"MAC_ADD", process.machineIdentity.Text()},
                                              {"CLIENT_SYSTEM", "5"}}));
  // An instance without master, or no address: nothing is sent.
  LoadPage(ObjectHtml("lonely"));
  control::WebObjectImpl& lonely = objects.back()->impl();
  // Leaves this object without a master. The address is still set at this point, so the missing
  // master is the sole reason nothing goes out.
  lonely.SetMaster(0);
  control::SendPlacementLog(lonely, "", "", "", true);
  process.serverAddress.clear();
  control::SendPlacementLog(placed.impl(), "", "", "", true);
  // Both further calls added nothing to the one log above.
  EXPECT_EQ(Sent("SealLog").size(), 1u);
}

// A record may hold a seal id instead of the seal. Showing it fetches the data from the server,
// and the store keeps the id. Two records share one id here, so that the same question can be
// answered once with data and once with a refusal.
TEST_F(ServerMembers, SealKeptByReferenceShowsFromGetCurSeal) {
  TextRecordSpec ref;
  ref.name = "r";
  ref.sealId = "REF-1";
  SetStore(TextRecord(ref) + TextRecord(ref));
  // Served in order: data for the first entry, a refusal for the second.
  answers = {
      HttpAnswer(200, "DataBegin::0::" + crypto::Base64Encode(MakeSealData("REF-1")) + "::DataEnd"),
      Envelope(-21, "您请求的印章已经被作废，无法使用")};
  bool loaded = false;
  control::WebObjectImpl& shown = ShowEntry(0, &loaded);
  EXPECT_TRUE(loaded);
  EXPECT_FALSE(shown.deleted);
  EXPECT_TRUE(shown.record.picture != nullptr);
  std::vector<RecordedRequest> fetches = Sent("GetCurSeal");
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].target, "/s/GetCurSeal.jsp");
  Fields f = DecodeForm(fetches[0].body);
  // The complete form of the fetch: the seal id and the key serial, nothing else.
  EXPECT_EQ(f, (Fields{{"S_ID", "REF-1"}, {"KEY_SN", "0102-0304"}}));
  EXPECT_TRUE(ui.shown.empty());
  // Stored by reference again: the id, not the data.
  EXPECT_NE(GetStore().find("seal_id:REF-1;"), std::string::npos);

  // The same id is asked for again, not taken from the first fetch; otherwise the refusal could
  // not reach this entry.
  control::WebObjectImpl& refused = ShowEntry(1, &loaded);
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(refused.deleted);
  // A seal that could not be fetched leaves its element in the page, but hidden.
  EXPECT_EQ(
      doc->ElementById(process.ansi().ToUtf8(m().seals[1].elementId))->StyleProperty("visibility"),
      "hidden");
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].title, G("加盖印章"));
  EXPECT_EQ(ui.shown[0].text, G("您请求的印章已经被作废，无法使用"));
  // This message belongs to the control, unlike those of the CHECK login, which have no owner.
  EXPECT_EQ(ui.shown[0].owner, ui::Owner::Control);
  EXPECT_TRUE(Sent("SealLog").empty());  // nobody removed it
}

// When the process has no address of its own, the seal fetch falls back to the one in the user's
// registry settings.
TEST_F(ServerMembers, GetCurSealWithoutAddressUsesTheRegistry) {
  process.serverAddress.clear();
  std::unique_ptr<settings::SettingsStore> registry = settings::OpenUserSettingsStore();
  // The string is stored with its terminating zero, which the reader has to take off before using
  // it as an address.
  ASSERT_TRUE(registry->WriteRegistryValue(settings::Hive::CurrentUser, sources::kServerRegistryKey,
                                           sources::kServerRegistryValue,
                                           server.Url("/reg/") + '\0'));
  TextRecordSpec ref;
  ref.sealId = "REF-2";
  SetStore(TextRecord(ref));
  answers = {HttpAnswer(
      200, "DataBegin::0::" + crypto::Base64Encode(MakeSealData("REF-2")) + "::DataEnd")};
  bool loaded = false;
  ShowEntry(0, &loaded);
  EXPECT_TRUE(loaded);
  ASSERT_EQ(server.requests().size(), 1u);
  // The /reg/ path proves where the address came from, since the fixture's own address uses /s/.
  EXPECT_EQ(server.requests()[0].target, "/reg/GetCurSeal.jsp");
  // The value outlives the server, which ends with this test, so it is overwritten to keep later
  // readers from finding a dead address.
  ASSERT_TRUE(registry->WriteRegistryValue(settings::Hive::CurrentUser, sources::kServerRegistryKey,
                                           sources::kServerRegistryValue, ""));
}

// The fetched file becomes the signer only when the status is good and the bytes are a PFX. The
// three answers fail on the content, fail on the status, then pass.
TEST_F(ServerMembers, CertificateFetchInstallsAPfxAndLeavesTheSignerOtherwise) {
  TempDir dir;
  TestSigner signer = MakeSigner(dir, "c", 1024, "/CN=c");
  std::vector<uint8_t> pfx = ReadAll(MakePfx(dir, signer, "c", "TR7590-LowHat"));
  // Cleared first, so that the later checks show that a failed fetch leaves the bit alone and a
  // successful one sets it.
  process.options() &= ~option::kSignWithPfx;
  answers = {HttpAnswer(200, "<html><head></head><body>no</body></html>"),
             HttpAnswer(404, std::string(pfx.begin(), pfx.end())),
             HttpAnswer(200, std::string(pfx.begin(), pfx.end()))};
  EXPECT_FALSE(control::FetchSignerPfx(process, G("印")));
  EXPECT_FALSE(control::FetchSignerPfx(process, G("印")));
  EXPECT_TRUE(process.pfx.data.empty());
  EXPECT_EQ(process.options() & option::kSignWithPfx, 0u);
  EXPECT_TRUE(control::FetchSignerPfx(process, G("印")));
  EXPECT_EQ(std::vector<uint8_t>(process.pfx.data.bytes().begin(), process.pfx.data.bytes().end()),
            pfx);
  EXPECT_EQ(process.pfx.password.str(), "TR7590-LowHat");
  EXPECT_NE(process.options() & option::kSignWithPfx, 0u);
  ASSERT_EQ(server.requests().size(), 3u);
  // The name is passed in ANSI but goes into the address as percent-encoded UTF-8: the one
  // character becomes the three bytes E5 8D B0.
  EXPECT_EQ(server.requests()[2].target, "/s/certsrv/%E5%8D%B0.pfx");
  // With a PFX chosen, or no user, nothing is fetched.
  EXPECT_FALSE(control::FetchSignerPfx(process, "u"));
  // Without this the next call would already stop at the chosen PFX and say nothing about the
  // user.
  process.pfx.data.Reset();
  EXPECT_FALSE(control::FetchSignerPfx(process, ""));
  EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace velumar::testing

namespace velumar::testing {
namespace {

// The removal from the seal's menu logs every outcome but a failed user
// comparison: LOG_VALUE 1 when refused or cancelled, 0 when removed, fields in order.
TEST_F(ServerMembers, UserRemovalLogsRefusalsAndTheRemoval) {
  TextRecordSpec a, b;
  a.name = "one";
  a.sealData = crypto::Base64Encode(MakeSealData("SID-1"));
  b.name = "two";
  b.sealData = crypto::Base64Encode(MakeSealData("SID-2"));
  SetStore(TextRecord(a) + TextRecord(b));
  control::WebObjectImpl& one = ShowEntry(0);
  control::WebObjectImpl& two = ShowEntry(1);
  m().docId = "DOC";
  m().currentUser = "alice";
  // Numbers are given by hand so that "one" counts as the earlier seal and "two" as the later.
  one.sequenceNo = 1;
  two.sequenceNo = 2;
  // Shows each log as "name=value", for instance "one=1", so one comparison covers how many there
  // are, their order and their outcome. It asks the server again on each call and so sees the logs
  // added since.
  auto logValues = [&] {
    std::vector<std::string> values;
    for (const RecordedRequest& r : Sent("SealLog"))
      values.push_back(Field(DecodeForm(r.body), "OBJ_ID") + "=" +
                       Field(DecodeForm(r.body), "LOG_VALUE"));
    return values;
  };
  // The earlier of two numbered seals.
  one.Remove(false, true);
  EXPECT_FALSE(one.deleted);
  EXPECT_EQ(logValues(), (std::vector<std::string>{"one=1"}));
  // A cancelled removal password.
  two.record.deletePwdSet = true;
  ui.QueueCancel();
  two.Remove(false, true);
  EXPECT_EQ(logValues(), (std::vector<std::string>{"one=1", "two=1"}));
  // Another user: refused without a log.
  two.record.deletePwdSet = false;
  m().currentUser = "mallory";
  two.Remove(false, true);
  EXPECT_EQ(logValues().size(), 2u);
  // The right user: removed.
  m().currentUser = "alice";
  // The same call as before with just the user changed, so the user comparison is what refused it.
  two.Remove(false, true);
  EXPECT_TRUE(two.deleted);
  std::vector<RecordedRequest> logs = Sent("SealLog");
  ASSERT_EQ(logs.size(), 3u);
  Fields f = DecodeForm(logs[2].body);
  std::vector<std::string> names;
  for (const auto& [key, value] : f) names.push_back(key);
  // Only the names are compared here, for the order. SIGN_DATA is missing because the store-data
  // option is not set.
  EXPECT_EQ(names, (std::vector<std::string>{"USER_ID", "KEY_SN", "KEY_DN", "SEAL_ID", "DOC_ID",
                                              "LOG_TYPE", "LOG_VALUE", "OBJ_ID", "MAC_ADD",
                                              "CLIENT_SYSTEM"}));
  EXPECT_EQ(Field(f, "USER_ID"), "alice");
  EXPECT_EQ(Field(f, "SEAL_ID"), "SID-2");
  EXPECT_EQ(Field(f, "DOC_ID"), "DOC");
  EXPECT_EQ(Field(f, "LOG_TYPE"), "4");
  EXPECT_EQ(Field(f, "LOG_VALUE"), "0");
}

}  // namespace
}  // namespace velumar::testing
