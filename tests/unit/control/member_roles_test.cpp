// Which instances each member serves: the master, a seal holder and a stray
// instance that has no master, called through the dispatch table as page
// script calls them.
#include "control_fixture.h"

namespace velumar::testing {
namespace {

using com::MemberKind;
using com::S_FALSE;
using com::S_OK;
using com::Variant;

// Outcome wanted from one call: what it returned to the dispatcher and what it left as its return
// value.
struct Expect {
  com::HRESULT hr;
  Variant value;
  // True by default, so the two-value initialisers in the table have their value compared. Ran()
  // passes false, and Check() then looks at the HRESULT alone.
  bool valueChecked = true;
};

// A member that ran, with a result that other tests look at.
Expect Ran() { return {S_OK, Variant(), false}; }

// The literals here are UTF-8 while a BSTR holds UTF-16, so the text is converted before it can
// equal a call's result.
Variant Text(const char* utf8) { return Variant::Bstr(text::Utf8ToUtf16(utf8)); }

// A refusal is S_FALSE plus a return value nobody wrote. What that looks like depends on the
// member's return type: 0 for a number, an empty string for a text and an empty variant for a
// member that returns nothing.
const Expect kRefusedNumber{S_FALSE, Variant::I4(0)};
const Expect kRefusedText{S_FALSE, Variant::Bstr(u"")};
const Expect kRefusedNothing{S_FALSE, Variant()};

// One member with its arguments and the outcome for each of the three targets. The outcomes are
// filled in by position, always master, holder, stray, so swapping two of them compiles and tests
// the wrong role.
struct Row {
  const char* member;
  std::vector<Variant> args;
  Expect master;
  Expect holder;
  Expect stray;
  // Last and defaulted, so rows for methods leave it out; rows that read a property must name
  // PropGet.
  MemberKind kind = MemberKind::Method;
};

// Sets up one instance of each role on a single page and gives them contents by which a call that
// ran can be told from a refused one.
class MemberRolesTest : public ControlFixture {
 protected:
  // The page brings two objects, the master and the stray; AddHolder then adds the third instance,
  // shown as seal "s1", which is also the master's first list entry.
  void SetUp() override {
    LoadPage(ObjectHtml("DVelumarSeal") + ObjectHtml("stray"));
    control::WebObject& h = AddHolder("s1");
    holder = &h;
    // The list follows the page's markup, so index 1 is the second object. The holder was added
    // after it and does not shift it.
    stray = objects[1].get();
    // A row means nothing if an instance has the wrong role, so the roles are asserted before the
    // table is used.
    ASSERT_TRUE(master().impl().IsMaster());
    ASSERT_TRUE(holder->impl().isHolder());
    ASSERT_EQ(stray->impl().masterHandle(), 0u);
    ASSERT_FALSE(stray->impl().isHolder());
    // Values that only a member that ran can report.
    Put(master(), "HttpAddress", Arg("http://srv"));
    Put(master(), "AdditionalInfo", Arg("info"));
    for (control::WebObject* o : {&master(), holder, stray}) {
      Put(*o, "RemoteID", Arg("r1"));
      // Written straight into each instance, the holder and the stray too. If one of those ran
      // GetCurrentFormName it would answer "f", which differs from the empty text of a refusal.
      o->impl().formName = "f";
    }
    // Four different numbers, so a getter that reads its neighbour's field fails: GetSealPosY must
    // give 8 and never 7 or 9.
    auto& h1 = holder->impl();
    h1.posX = 7;
    h1.posY = 8;
    h1.imageWidth = 9;
    h1.imageHeight = 10;
    h1.record.sealId = "ID-1";
    // GetPosition on the master is expected to give this text, which is set in the master's list
    // entry and not in the holder.
    master().impl().seals[0].anchorId = "anchor";
  }

  // Uses EXPECT and not ASSERT, so one failing row doesn't hide the rows after it. The message
  // names both the member and the instance, as a row is tried on three of them.
  void Check(const Row& row, control::WebObject& target, const Expect& want, const char* who) {
    CallResult r = Call(target, row.member, row.args, row.kind);
    EXPECT_EQ(r.hr, want.hr) << row.member << " on the " << who;
    if (want.valueChecked) {
      EXPECT_EQ(r.value, want.value) << row.member << " on the " << who;
    }
  }

  // Borrowed pointers, set in SetUp. They are good only while the page loaded there stays in
  // place.
  control::WebObject* holder = nullptr;
  control::WebObject* stray = nullptr;
};

TEST_F(MemberRolesTest, OnlyTheInstancesAMemberServesRunIt) {
  // Here all three roles give the same answer, so this row can only show that nobody is refused
  // with S_FALSE.
  const Expect any0{S_OK, Variant::I4(0)};
  // Rows run in order on the same three instances, and what one call stores is still there for the
  // next. Many rows pass "nosuch" as the seal name: the master then answers -23, which proves that
  // it ran and looked, while a refusal leaves 0, and the seal list stays as it was for later rows.
  const std::vector<Row> rows = {
      // Members for any instance.
      {"AdditionalInfo",
       {},
       {S_OK, Text("info")},
       {S_OK, Text("info")},
       {S_OK, Text("info")},
       MemberKind::PropGet},
      {"TipLineColor",
       {},
       {S_OK, Variant::I4(0x00AA00)},
       {S_OK, Variant::I4(0x00AA00)},
       {S_OK, Variant::I4(0x00AA00)},
       MemberKind::PropGet},
      // Master only, result left as the caller prepared it.
      {"HttpAddress",
       {},
       {S_OK, Text("http://srv")},
       kRefusedText,
       kRefusedText,
       MemberKind::PropGet},
      {"RemoteID", {}, {S_OK, Text("r1")}, kRefusedText, kRefusedText, MemberKind::PropGet},
      {"ShowWebSeals", {}, {S_OK, Variant::I4(0)}, kRefusedNumber, kRefusedNumber},
      {"GetStoreData", {}, Ran(), kRefusedText, kRefusedText},
      {"GetStoreDataEx", {Arg("s1")}, Ran(), kRefusedText, kRefusedText},
      {"SetSignData", {Arg("-DATA:x")}, {S_OK, Variant()}, kRefusedNothing, kRefusedNothing},
      {"GetLastLog", {}, {S_OK, Text("")}, kRefusedText, kRefusedText},
      {"SetPosition",
       {Arg(1), Arg(2), Arg("a")},
       {S_OK, Variant()},
       kRefusedNothing,
       kRefusedNothing},
      // On the master, loading from the file "x" fails (its message is shown).
      {"AddSeal", {Arg("x"), Arg("y")}, kRefusedText, kRefusedText, kRefusedText},
      {"FindSeal", {Arg(""), Arg(0)}, {S_OK, Text("s1")}, kRefusedText, kRefusedText},
      {"DelSeal", {Arg("nosuch")}, {S_OK, Variant::I4(-23)}, kRefusedNumber, kRefusedNumber},
      {"VerifyDoc", {Arg("nosuch")}, {S_OK, Variant::I4(-23)}, kRefusedNumber, kRefusedNumber},
      {"VerifySeal", {Arg("nosuch")}, {S_OK, Variant::I4(-23)}, kRefusedNumber, kRefusedNumber},
      {"LockSeal",
       {Arg("nosuch"), Arg(1)},
       {S_OK, Variant::I4(-23)},
       kRefusedNumber,
       kRefusedNumber},
      {"GetRetCodeStr", {Arg(0)}, {S_OK, Text("处理成功")}, kRefusedText, kRefusedText},
      {"SetSealSignData",
       {Arg("nosuch"), Arg("d")},
       {S_OK, Variant::I4(-23)},
       kRefusedNumber,
       kRefusedNumber},
      {"LockSealPosition",
       {Arg("nosuch")},
       {S_OK, Variant::I4(-23)},
       kRefusedNumber,
       kRefusedNumber},
      {"SetCurrUser", {Arg("u")}, {S_OK, Variant()}, kRefusedNothing, kRefusedNothing},
      {"SetCurrTime",
       {Arg("2020-01-02")},
       {S_OK, Variant::I4(-121)},
       kRefusedNumber,
       kRefusedNumber},
      {"GetSealBP",
       {Arg("nosuch"), Arg("x.emf")},
       {S_OK, Variant::I4(-23)},
       kRefusedNumber,
       kRefusedNumber},
      {"GetSealPosX", {Arg("s1")}, {S_OK, Variant::I4(7)}, kRefusedNumber, kRefusedNumber},
      {"GetSealPosY", {Arg("s1")}, {S_OK, Variant::I4(8)}, kRefusedNumber, kRefusedNumber},
      {"GetSealWidth", {Arg("s1")}, {S_OK, Variant::I4(9)}, kRefusedNumber, kRefusedNumber},
      {"GetSealHeight", {Arg("s1")}, {S_OK, Variant::I4(10)}, kRefusedNumber, kRefusedNumber},
      {"GetSealZoom", {Arg("s1")}, {S_OK, Variant::I4(100)}, kRefusedNumber, kRefusedNumber},
      {"SetSealZoom", {Arg("s1"), Arg(100)}, {S_OK, Variant()}, kRefusedNothing, kRefusedNothing},
      {"GetSealInfo", {Arg("s1"), Arg(1)}, {S_OK, Text("ID-1")}, kRefusedText, kRefusedText},
      {"SetDocAutoVerify",
       {Arg("nosuch"), Arg(1)},
       {S_OK, Variant::I4(-23)},
       kRefusedNumber,
       kRefusedNumber},
      {"ReNameSeal", {Arg(""), Arg("x")}, {S_OK, Variant::I4(0)}, kRefusedNumber, kRefusedNumber},
      {"SetCurrentForm",
       {Arg("nosuch")},
       {S_OK, Variant::I4(-142)},
       kRefusedNumber,
       kRefusedNumber},
      {"GetCurrentFormName", {}, {S_OK, Text("f")}, kRefusedText, kRefusedText},
      {"SetWatermarkString",
       {Arg("nosuch"), Arg("w")},
       {S_OK, Variant::I4(-1)},
       kRefusedNumber,
       kRefusedNumber},
      {"GetPosition", {Arg("s1")}, {S_OK, Text("anchor")}, kRefusedText, kRefusedText},
      {"ShowSeal", {Arg("nosuch"), Arg(1)}, {S_OK, Variant::I4(0)}, kRefusedNumber, kRefusedNumber},
      {"MovePopWnd",
       {Arg(1), Arg(2), Arg(3), Arg(4)},
       {S_OK, Variant()},
       kRefusedNothing,
       kRefusedNothing},
      {"GetSealBmpString",
       {Arg("s1"), Arg("nosuch")},
       {S_OK, Text("")},
       kRefusedText,
       kRefusedText},
      {"GetSealBmpToFile",
       {Arg("nosuch"), Arg("bmp"), Arg("x.bmp")},
       {S_OK, Variant::I4(0)},
       kRefusedNumber,
       kRefusedNumber},
      {"SetCurrCertUser", {Arg("u")}, {S_OK, Variant()}, kRefusedNothing, kRefusedNothing},
      {"SetPredefHWRect", {Arg(1), Arg(1)}, {S_OK, Variant::I4(1)}, kRefusedNumber, kRefusedNumber},
      // Master only, with a code written for the refused caller.
      {"SetMenuItem",
       {Arg(""), Arg(1)},
       {S_OK, Variant::I4(-121)},
       {S_FALSE, Variant::I4(-1)},
       {S_FALSE, Variant::I4(-1)}},
      {"MoveSealPosition",
       {Arg("nosuch"), Arg(1), Arg(2), Arg("")},
       {S_OK, Variant::I4(0)},
       {S_FALSE, Variant::I4(-111)},
       {S_FALSE, Variant::I4(-111)}},
      // Drawing for a caller: S_OK and 0 elsewhere.
      {"DrawHDC", {Arg("nosuch"), Arg(0), Arg(0), Arg(0), Arg(1), Arg(1)}, any0, any0, any0},
      // The master and an instance without a master.
      {"SetSealComment",
       {Arg("SET_PFX_PIN"), Arg(0), Arg(0), Arg("pw")},
       {S_OK, Text("1")},
       kRefusedText,
       {S_OK, Text("1")}},
      // Every instance but a holder.
      {"GetSealData", {Arg("s1"), Arg(0)}, {S_OK, Text("")}, kRefusedText, {S_OK, Text("")}},
      {"VerifySpecData",
       {Arg("a"), Arg("b"), Arg("c")},
       Ran(),
       {S_FALSE, Variant::I4(-142)},
       Ran()},
      {"CardLogin", {Arg("1234")}, Ran(), {S_FALSE, Variant::I4(-142)}, Ran()},
      // Store data: invalid on a holder, refused silently elsewhere. Last, as
      // the master reads it into its list.
      {"SetStoreData",
       {Arg("!!")},
       {S_OK, Variant::I4(135)},
       {S_FALSE, Variant::I4(-121)},
       kRefusedNumber},
  };
  // Within a row the master comes last, so the two other calls are made before the master's own
  // run can change anything.
  for (const Row& row : rows) {
    Check(row, *holder, row.holder, "holder");
    Check(row, *stray, row.stray, "stray instance");
    Check(row, master(), row.master, "master");
  }
}

// The table checks what a refused call answers; this checks that it also left no trace, so the
// results of the calls are ignored.
TEST_F(MemberRolesTest, ARefusedSetterChangesNothing) {
  for (control::WebObject* o : {holder, stray}) {
    Call(*o, "SetCurrUser", {Arg("someone")});
    Call(*o, "SetPosition", {Arg(5), Arg(6), Arg("a")});
    Call(*o, "SetPredefHWRect", {Arg(3), Arg(4)});
    Call(*o, "SetMenuItem", {Arg("s1"), Arg(3)});
    EXPECT_EQ(o->impl().currentUser, "");
    EXPECT_FALSE(o->impl().hasPendingPos);
    EXPECT_EQ(o->impl().predefWidth, 0);
  }
  // The master's mask serves as the starting value, since nothing in this test sets it. Had the
  // holder accepted the call, its mask would have become 3.
  EXPECT_EQ(holder->impl().menuMask, master().impl().menuMask);
  // A refused SetPosition must not be passed on to the master either.
  EXPECT_FALSE(master().impl().hasPendingPos);
}

}  // namespace
}  // namespace velumar::testing
