// The change and set password dialogs (107, 108) and the per-seal password
// procedures, answered by the scripted user: one table per procedure, each
// row checking the flags, digests and position lock afterwards and every
// message in order.
#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "platform/clock/clock.h"
#include "platform/option_bits.h"
#include "platform/return_codes.h"
#include "platform/scripted/scripted_user.h"
#include "sealdata_fixtures.h"
#include "sources/dialogs/seal_passwords.h"

namespace velumar::sources {
namespace {

using sealtest::Gbk;
using B = scripted::UserAnswer::Button;
using Fields = std::map<std::string, std::string>;

// One answer of the user: fields typed, then a button.
struct Step {
  // Keys are the dialog's own field names, such as "password" or "repeat". The texts are UTF-8
  // here and become GBK bytes when the answer is queued.
  Fields typed;
  // A step that lists only typed text ends with OK; of the helpers below, Cancel() alone names
  // another button.
  B button = B::Ok;
};
Step Cancel() { return {{}, B::Cancel}; }
Step Password(std::string p) { return {{{"password", std::move(p)}}}; }
// Answers dialog 107. The keys must match the field names that dialog declares, which
// LayoutsAndSecretFields pins down as "old", "new" and "repeat".
Step Change(std::string o, std::string n, std::string r) {
  return {{{"old", std::move(o)}, {"new", std::move(n)}, {"repeat", std::move(r)}}};
}
// Answers dialog 108. It shares the key "password" with Password(), which answers dialog 201, and
// adds "repeat".
Step Set(std::string p, std::string r) {
  return {{{"password", std::move(p)}, {"repeat", std::move(r)}}};
}

// A message as shown: text, title and icon (UTF-8 texts in the table).
struct Box {
  std::string text;
  std::string title;
  ui::Icon icon = ui::Icon::None;
  // Equality covers the icon too, so kWrong and kWrongOld, which leave it at None, also demand
  // that the message came without an icon.
  bool operator==(const Box&) const = default;
};
// The icon is not printed, so two boxes that differ in the icon alone look the same in a failure
// message.
std::ostream& operator<<(std::ostream& o, const Box& b) { return o << b.text << "/" << b.title; }
const Box kWrong{"密码错误", "错误"};
const Box kWrongOld{"原密码错误", "提示"};
// Dialogs 107 and 108 word the mismatch differently, so the expected text also tells which of the
// two complained.
const Box kNotMatching107{"两次输入密码不匹配", "警告", ui::Icon::Warning};
const Box kNotMatching108{"两次密码不匹配", "警告", ui::Icon::Warning};
const Box kOtherIdentity{"身份不匹配,请核实!", "警告", ui::Icon::Warning};
const Box kNoCertificate{"未发现有效证书,请核实!", "警告", ui::Icon::Warning};

// The numeric value travels inside the seal: Make() writes it as the second certificate byte and
// the certificate test in RunTable reads it back. None stands for a seal whose certificate is
// empty.
enum class Cert { None, Own, Others, Unusable };

// The seal's password state before and after.
struct State {
  // An absent value means the flag is off and the digest is all zero. An empty string would mean
  // something else: a password that is set and whose digest is that of no bytes.
  std::optional<std::string> protect;   // the protection password, when set
  std::optional<std::string> position;  // the position-lock password, when set
  bool locked = false;
  bool operator==(const State&) const = default;
};

// The tables fill this by position, so a member added or moved here shifts the meaning of the
// values in every row below.
struct Row {
  const char* what;
  State before;
  uint32_t options = 0;
  std::string configured;  // the configured password of the procedure's kind
  Cert cert = Cert::None;
  // Answers are used up in this order and none may be left over, so a row lists exactly as many
  // steps as the procedure asks for.
  std::vector<Step> steps;
  bool allowed;
  State after;
  // A dialog that stays open for another try counts once: the mismatch rows have two steps but a
  // single id.
  std::vector<int> dialogs;  // ids opened, in order
  std::vector<Box> boxes;
};

class Procedures : public ::testing::Test {
 protected:
  // Owns the storage behind SealPasswordFields. The procedures write through what Fields()
  // returns, and the checks afterwards read the result from this object, so it has to outlive the
  // call.
  struct Seal {
    bool protectSet = false;
    std::array<uint8_t, 20> protectDigest{};
    bool positionSet = false;
    std::array<uint8_t, 16> positionDigest{};
    bool locked = false;
    std::vector<uint8_t> certificate;
    SealPasswordFields Fields() {
      return {protectSet, protectDigest, positionSet, positionDigest, locked, certificate};
    }
  };

  // Builds the stored form from plain passwords. The two kinds use different digests, SHA-1 (20
  // bytes) for protection and MD5 (16 bytes) for the position lock, both taken over the GBK bytes
  // and not over the UTF-8 text.
  static Seal Make(const State& s, Cert cert) {
    Seal seal;
    if (s.protect) {
      seal.protectSet = true;
      seal.protectDigest = crypto::Sha1Digest(Gbk(s.protect->c_str()));
    }
    if (s.position) {
      seal.positionSet = true;
      seal.positionDigest = crypto::Md5Digest(Gbk(s.position->c_str()));
    }
    seal.locked = s.locked;
    // Not a real certificate, just enough for the fake test: Cert::Own gives the bytes 0x30 0x01,
    // Cert::Others 0x30 0x02.
    if (cert != Cert::None) seal.certificate = {0x30, static_cast<uint8_t>(cert)};
    return seal;
  }
  // The state a seal holds, given the passwords it may hold.
  static void ExpectState(const Seal& seal, const State& want, const char* what) {
    EXPECT_EQ(seal.protectSet, want.protect.has_value()) << what;
    // Stays zero when no password is expected, so a removal has to wipe the digest as well as
    // clear the flag.
    std::array<uint8_t, 20> sha{};
    if (want.protect) sha = crypto::Sha1Digest(Gbk(want.protect->c_str()));
    EXPECT_EQ(seal.protectDigest, sha) << what;
    EXPECT_EQ(seal.positionSet, want.position.has_value()) << what;
    std::array<uint8_t, 16> md5{};
    if (want.position) md5 = crypto::Md5Digest(Gbk(want.position->c_str()));
    EXPECT_EQ(seal.positionDigest, md5) << what;
    EXPECT_EQ(seal.locked, want.locked) << what;
  }

  // Runs `procedure` for each row with a fresh user; the configured text is
  // given as both configured passwords.
  template <typename Procedure>
  void RunTable(const std::vector<Row>& rows, Procedure procedure) {
    text::AnsiCodec ansi(936);
    for (const Row& row : rows) {
      // A new user per row keeps the shown dialogs, messages and unused answers of one row out of
      // the checks of the next.
      scripted::ScriptedUser user(clock_);
      for (const Step& s : row.steps) {
        scripted::UserAnswer a;
        a.button = s.button;
        for (const auto& [name, text] : s.typed) a.fields[name] = Gbk(text.c_str());
        user.Push(std::move(a));
      }
      int certificateTests = 0;
      std::string configured = Gbk(row.configured.c_str());
      PasswordServices services;
      services.ui = &user;
      services.ansi = &ansi;
      services.ownerWindow = 0x5151;
      services.options = row.options;
      services.configuredProtection = configured;
      services.configuredPositionLock = configured;
      // Needs at least two bytes, which Make() supplies for every kind but None. Rows without a
      // certificate expect this not to be called at all.
      services.certificateTest = [&](std::span<const uint8_t> der) -> int32_t {
        ++certificateTests;
        // The return code decides the message: in the tables kUnknownError leads to kOtherIdentity
        // and kNoSigner to kNoCertificate, unless a position password takes the decision instead.
        switch (static_cast<Cert>(der[1])) {
          case Cert::Own:
            return rc::kOk;
          case Cert::Others:
            return rc::kUnknownError;
          default:
            return rc::kNoSigner;
        }
      };
      Seal seal = Make(row.before, row.cert);
      EXPECT_EQ(procedure(seal.Fields(), services), row.allowed) << row.what;
      ExpectState(seal, row.after, row.what);
      std::vector<int> dialogs;
      std::vector<Box> boxes;
      // Dialogs and messages are sorted into two lists. The order within each list is checked, but
      // not whether a message came before or after a given dialog.
      for (const scripted::Shown& s : user.shown()) {
        if (s.kind == "dialog") {
          dialogs.push_back(s.id);
          EXPECT_EQ(s.ownerWindow, 0x5151) << row.what;  // modal for the seal's window
        }
        if (s.kind == "message") {
          boxes.push_back({ansi.ToUtf8(s.text), ansi.ToUtf8(s.title), s.icon});
          EXPECT_EQ(s.owner, ui::Owner::None) << row.what;
        }
      }
      EXPECT_EQ(dialogs, row.dialogs) << row.what;
      EXPECT_EQ(boxes, row.boxes) << row.what;
      // Catches a procedure that gives up too early: if it returned right after a mismatched
      // repeat, the second step would still be waiting here.
      EXPECT_EQ(user.pendingAnswers(), 0u) << row.what;
      // Rows that do have a certificate make no claim about the count; whether it was consulted
      // shows in their result and messages.
      if (row.cert == Cert::None) {
        EXPECT_EQ(certificateTests, 0) << row.what;
      }
    }
  }

  clock::ManualClock clock_;
};

// Bits of PasswordServices::options. The bit alone is not enough: the rows show that a configured
// password is taken over only when the bit is set and the text is not empty.
constexpr uint32_t kProtect = option::kConfiguredProtection;
constexpr uint32_t kPosition = option::kConfiguredPositionLock;

// A seal without a password passes with no dialog. Otherwise dialog 201 gives a single try: a
// wrong or empty entry shows kWrong and ends the check, while a cancel fails without a message. No
// row changes the seal.
TEST_F(Procedures, CheckProtectPassword) {
  // Two Chinese characters, so the digests agree only if the typed text is hashed as GBK. The
  // "wrong" row types just the first character, which must not pass as a prefix.
  const State set{"保护", {}, false};
  RunTable(
      {
          {"no password", {}, 0, "", Cert::None, {}, true, {}, {}, {}},
          {"right", set, 0, "", Cert::None, {Password("保护")}, true, set, {201}, {}},
          {"wrong", set, 0, "", Cert::None, {Password("保")}, false, set, {201}, {kWrong}},
          {"empty", set, 0, "", Cert::None, {Password("")}, false, set, {201}, {kWrong}},
          {"cancel", set, 0, "", Cert::None, {Cancel()}, false, set, {201}, {}},
      },
      CheckProtectPassword);
}

// Three ways to an answer. A seal that already has a password goes to dialog 107, whatever is
// configured. One without takes the configured password silently if both option and text are
// there, and otherwise asks through 108. A mismatched repeat keeps the dialog open, while a wrong
// old password ends the procedure. An empty new password counts as success and leaves the seal
// with none.
TEST_F(Procedures, SetProtectPassword) {
  const State set{"old", {}, false};
  const State none{};
  RunTable(
      {
          {"change",
           set,
           0,
           "",
           Cert::None,
           {Change("old", "新", "新")},
           true,
           {"新", {}, false},
           {107},
           {}},
          {"mismatched repeat, then matching",
           set,
           0,
           "",
           Cert::None,
           {Change("old", "a", "b"), Change("old", "a", "a")},
           true,
           {"a", {}, false},
           {107},
           {kNotMatching107}},
          {"wrong old",
           set,
           0,
           "",
           Cert::None,
           {Change("bad", "n", "n")},
           false,
           set,
           {107},
           {kWrongOld}},
          {"empty new removes",
           set,
           0,
           "",
           Cert::None,
           {Change("old", "", "")},
           true,
           none,
           {107},
           {}},
          {"cancel 107", set, 0, "", Cert::None, {Cancel()}, false, set, {107}, {}},
          {"configured, set already: 107 still",
           set,
           kProtect,
           "cfg",
           Cert::None,
           {Cancel()},
           false,
           set,
           {107},
           {}},
          {"configured", none, kProtect, "cfg", Cert::None, {}, true, {"cfg", {}, false}, {}, {}},
          {"option without password",
           none,
           kProtect,
           "",
           Cert::None,
           {Set("p", "p")},
           true,
           {"p", {}, false},
           {108},
           {}},
          {"password without option",
           none,
           0,
           "cfg",
           Cert::None,
           {Set("p", "p")},
           true,
           {"p", {}, false},
           {108},
           {}},
          {"108 empty", none, 0, "", Cert::None, {Set("", "")}, true, none, {108}, {}},
          {"108 mismatched",
           none,
           0,
           "",
           Cert::None,
           {Set("p", "q"), Set("p", "p")},
           true,
           {"p", {}, false},
           {108},
           {kNotMatching108}},
          {"108 cancel", none, 0, "", Cert::None, {Cancel()}, false, none, {108}, {}},
      },
      SetProtectPassword);
}

// Without a position password the certificate is tested first, and a refusal ends the procedure
// before the configured password or dialog 108 is reached. With one, the certificate is skipped:
// the seal locks silently if the configured password is enabled and matches, and otherwise goes
// through 107. Each success sets the lock, even when the password entered is empty, and each
// failure leaves the seal as it was.
TEST_F(Procedures, LockPositionWithPassword) {
  const State none{};
  // A password may be present while the seal is unlocked; the lock flag and the password are
  // separate state.
  const State set{{}, "lp", false};
  const State configuredLocked{{}, "cfg", true};
  RunTable(
      {
          {"configured, no certificate",
           none,
           kPosition,
           "cfg",
           Cert::None,
           {},
           true,
           configuredLocked,
           {},
           {}},
          {"configured, own certificate",
           none,
           kPosition,
           "cfg",
           Cert::Own,
           {},
           true,
           configuredLocked,
           {},
           {}},
          {"configured, another's certificate",
           none,
           kPosition,
           "cfg",
           Cert::Others,
           {},
           false,
           none,
           {},
           {kOtherIdentity}},
          {"configured, unusable certificate",
           none,
           kPosition,
           "cfg",
           Cert::Unusable,
           {},
           false,
           none,
           {},
           {kNoCertificate}},
          {"another's certificate, nothing configured",
           none,
           0,
           "",
           Cert::Others,
           {},
           false,
           none,
           {},
           {kOtherIdentity}},
          {"108 sets", none, 0, "", Cert::Own, {Set("x", "x")}, true, {{}, "x", true}, {108}, {}},
          {"option without password: 108",
           none,
           kPosition,
           "",
           Cert::None,
           {Set("x", "x")},
           true,
           {{}, "x", true},
           {108},
           {}},
          {"108 empty still locks",
           none,
           0,
           "",
           Cert::None,
           {Set("", "")},
           true,
           {{}, {}, true},
           {108},
           {}},
          {"108 mismatched",
           none,
           0,
           "",
           Cert::None,
           {Set("x", "y"), Set("x", "x")},
           true,
           {{}, "x", true},
           {108},
           {kNotMatching108}},
          {"108 cancel", none, 0, "", Cert::None, {Cancel()}, false, none, {108}, {}},
          {"set, configured matches",
           set,
           kPosition,
           "lp",
           Cert::None,
           {},
           true,
           {{}, "lp", true},
           {},
           {}},
          {"set, configured matches without option: 107",
           set,
           0,
           "lp",
           Cert::None,
           {Cancel()},
           false,
           set,
           {107},
           {}},
          {"set, configured differs: 107 changes",
           set,
           kPosition,
           "cfg",
           Cert::None,
           {Change("lp", "n", "n")},
           true,
           {{}, "n", true},
           {107},
           {}},
          {"set, wrong old",
           set,
           0,
           "",
           Cert::None,
           {Change("no", "n", "n")},
           false,
           set,
           {107},
           {kWrongOld}},
          {"set, empty new removes and locks",
           set,
           0,
           "",
           Cert::None,
           {Change("lp", "", "")},
           true,
           {{}, {}, true},
           {107},
           {}},
          {"set, mismatched repeat",
           set,
           0,
           "",
           Cert::None,
           {Change("lp", "a", "b"), Cancel()},
           false,
           set,
           {107},
           {kNotMatching107}},
          {"set, another's certificate is not checked",
           set,
           0,
           "",
           Cert::Others,
           {Change("lp", "lp", "lp")},
           true,
           {{}, "lp", true},
           {107},
           {}},
      },
      LockPositionWithPassword);
}

// The seal's own certificate unlocks without asking, even if a password is set. Failing that, a
// set password decides through dialog 201 and the certificate's failure is not reported. With no
// password, a foreign or unusable certificate refuses with its message, and a seal that has
// neither passes. The procedure only gives permission: the lock flag is still set afterwards in
// all rows.
TEST_F(Procedures, CheckPositionUnlock) {
  const State none{{}, {}, true};
  const State set{{}, "lp", true};
  RunTable(
      {
          {"own certificate, password set", set, 0, "", Cert::Own, {}, true, set, {}, {}},
          {"own certificate", none, 0, "", Cert::Own, {}, true, none, {}, {}},
          {"another's certificate",
           none,
           0,
           "",
           Cert::Others,
           {},
           false,
           none,
           {},
           {kOtherIdentity}},
          {"unusable certificate",
           none,
           0,
           "",
           Cert::Unusable,
           {},
           false,
           none,
           {},
           {kNoCertificate}},
          {"no certificate, no password", none, 0, "", Cert::None, {}, true, none, {}, {}},
          {"another's certificate, password typed",
           set,
           0,
           "",
           Cert::Others,
           {Password("lp")},
           true,
           set,
           {201},
           {}},
          {"unusable certificate, wrong password",
           set,
           0,
           "",
           Cert::Unusable,
           {Password("x")},
           false,
           set,
           {201},
           {kWrong}},
          {"no certificate, empty password",
           set,
           0,
           "",
           Cert::None,
           {Password("")},
           false,
           set,
           {201},
           {kWrong}},
          {"cancel", set, 0, "", Cert::None, {Cancel()}, false, set, {201}, {}},
      },
      CheckPositionUnlock);
}

// Unlike the other checks this returns three values, so the caller can tell a wrong password,
// which it has to report itself, from a cancelled dialog.
TEST_F(Procedures, CheckRemovalPassword) {
  text::AnsiCodec ansi(936);
  // An MD5 digest over GBK bytes, the same form as the position-lock password.
  const std::array<uint8_t, 16> digest = crypto::Md5Digest(Gbk("删除"));
  struct Case {
    Step step;
    RemovalPassword expected;
  } cases[] = {{Password("删除"), RemovalPassword::Allowed},
               {Password("删"), RemovalPassword::Wrong},
               {Password(""), RemovalPassword::Wrong},
               {Cancel(), RemovalPassword::Cancelled}};
  for (const Case& c : cases) {
    scripted::ScriptedUser user(clock_);
    scripted::UserAnswer a;
    a.button = c.step.button;
    for (const auto& [name, text] : c.step.typed) a.fields[name] = Gbk(text.c_str());
    user.Push(std::move(a));
    PasswordServices services;
    services.ui = &user;
    services.ansi = &ansi;
    EXPECT_EQ(CheckRemovalPassword(digest, services), c.expected);
    // Stops the test on a mismatch, since the next lines index the first entry.
    ASSERT_EQ(user.shown().size(), 1u);  // the dialog only: the removal tells the rest
    EXPECT_EQ(user.shown()[0].id, 201);
    EXPECT_EQ(user.shown()[0].title, Gbk("删除印章需要输入密码"));
  }
}

TEST_F(Procedures, WithoutUiEveryDialogIsCancelled) {
  // Both passwords must be set for this test to mean anything: they force each of the four
  // procedures into a dialog. A seal without a protection password, for instance, would pass
  // CheckProtectPassword without asking.
  Seal seal = Make({"p", "lp", false}, Cert::None);
  PasswordServices services;
  EXPECT_FALSE(CheckProtectPassword(seal.Fields(), services));
  EXPECT_FALSE(SetProtectPassword(seal.Fields(), services));
  EXPECT_FALSE(LockPositionWithPassword(seal.Fields(), services));
  EXPECT_FALSE(CheckPositionUnlock(seal.Fields(), services));
  EXPECT_EQ(CheckRemovalPassword({}, services), RemovalPassword::Cancelled);
  ExpectState(seal, {"p", "lp", false}, "no ui");
}

// Calls the two dialogs directly, without a procedure around them, to check what they return and
// what they put on screen.
TEST(PasswordDialogs, LayoutsAndSecretFields) {
  clock::ManualClock clock;
  scripted::ScriptedUser user(clock);
  text::AnsiCodec ansi(936);
  // The character takes two bytes, so a cut at 31 bytes would fall in its middle. It has to be
  // dropped whole, which leaves the 30 letters.
  const std::string longPassword = std::string(30, 'p') + Gbk("章");  // 32 bytes
  scripted::UserAnswer change;
  change.fields = {{"old", longPassword}, {"new", "fresh"}, {"repeat", "fresh"}};
  user.Push(change);
  std::optional<PasswordChange> changed = ChangePasswordDialog(user, ansi);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->oldPassword.str(), std::string(30, 'p'));  // 31 bytes hold no half character
  EXPECT_EQ(changed->newPassword.str(), "fresh");

  scripted::UserAnswer set;
  set.fields = {{"password", "typed-secret"}, {"repeat", "typed-secret"}};
  user.Push(set);
  // The last argument is the prompt line, expected below as the only entry in the texts of 108;
  // dialog 107 has none.
  std::optional<SecretString> typed = SetPasswordDialog(user, ansi, Gbk("提示行"));
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->str(), "typed-secret");

  // The entries are examined here, before the dialogs opened further down add to the same record.
  ASSERT_EQ(user.shown().size(), 2u);
  const scripted::Shown& d107 = user.shown()[0];
  EXPECT_EQ(d107.id, 107);
  EXPECT_EQ(d107.title, Gbk("更改密码"));
  EXPECT_EQ(d107.fields, (std::vector<std::string>{"old", "new", "repeat"}));
  EXPECT_EQ(d107.labels, (std::vector<std::string>{Gbk("原密码"), Gbk("新密码"), Gbk("重复输入")}));
  // The space between the two characters belongs to the caption and is compared too.
  EXPECT_EQ(d107.captions, (std::vector<std::string>{Gbk("确 定"), Gbk("取 消")}));
  EXPECT_TRUE(d107.texts.empty());
  const scripted::Shown& d108 = user.shown()[1];
  EXPECT_EQ(d108.id, 108);
  EXPECT_EQ(d108.title, Gbk("密码设置"));
  EXPECT_EQ(d108.texts, (std::vector<std::string>{Gbk("提示行")}));
  EXPECT_EQ(d108.fields, (std::vector<std::string>{"password", "repeat"}));
  EXPECT_EQ(d108.labels, (std::vector<std::string>{Gbk("密码输入"), Gbk("重复输入")}));
  EXPECT_EQ(d108.captions, (std::vector<std::string>{Gbk("确 定"), Gbk("取 消")}));
  // Every field is secret: no typed text is recorded.
  for (const scripted::Shown& s : user.shown()) EXPECT_TRUE(s.values.empty());

  user.Push(scripted::UserAnswer{});  // OK with nothing typed: an empty password
  // An empty password is a value and a cancel is no value. SetProtectPassword relies on the
  // difference: its "108 empty" row succeeds where "108 cancel" fails.
  typed = SetPasswordDialog(user, ansi, "");
  ASSERT_TRUE(typed);
  EXPECT_TRUE(typed->empty());
  scripted::UserAnswer cancel;
  cancel.button = B::Cancel;
  user.Push(cancel);
  EXPECT_FALSE(ChangePasswordDialog(user, ansi));
}

}  // namespace
}  // namespace velumar::sources
