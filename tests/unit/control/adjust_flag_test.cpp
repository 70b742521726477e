/*
 * Exercises AdjustFlag(name, type, value, result), mostly by name as a page script calls it. Types
 * 1 and 2 set and clear bits in the option word that all controls of the Process share, while type
 * 0 sets the position lock on the seals the master holds. The HRESULT tells whether the type was
 * handled, and the result carries 0 or -23.
 */
#include "control_fixture.h"

namespace velumar::testing {
namespace {

using com::S_FALSE;
using com::S_OK;

class AdjustFlagTest : public ControlFixture {};

TEST_F(AdjustFlagTest, SetsAndClearsOptionBitsForTheWholeProcess) {
  LoadPage(ObjectHtml("DVelumarSeal") + ObjectHtml("other"));
  uint32_t before = process.options();
  // These two preconditions make the later changes visible: 0x40 must start clear to be set, and
  // 0x10 must start set to be cleared.
  ASSERT_EQ(before & 0x40u, 0u);
  ASSERT_NE(before & 0x10u, 0u);

  CallResult set = Call(master(), "AdjustFlag", {Arg(""), Arg(1), Arg(0x40)});
  EXPECT_EQ(set.hr, S_OK);
  EXPECT_EQ(set.number(), 0);
  EXPECT_EQ(process.options(), before | 0x40u);

  // Types 1 and 2 work on any instance.
  CallResult clear = Call(*objects[1], "AdjustFlag", {Arg(""), Arg(2), Arg(0x10)});
  EXPECT_EQ(clear.hr, S_OK);
  EXPECT_EQ(clear.number(), 0);
  EXPECT_EQ(process.options(), (before | 0x40u) & ~0x10u);

  // Every bit of the value, the sign bit too.
  Call(master(), "AdjustFlag", {Arg(""), Arg(1), Arg(static_cast<int>(0x80000001u))});
  // The argument travels as a negative 32-bit integer, so this holds only if its bits are taken
  // over unchanged.
  EXPECT_EQ(process.options() & 0x80000001u, 0x80000001u);
}

TEST_F(AdjustFlagTest, UnknownTypeLeavesTheResultUnwritten) {
  LoadPage(ObjectHtml("DVelumarSeal"));
  uint32_t before = process.options();
  // Calling the implementation directly lets the result start at 77, which shows whether it was
  // written.
  for (int32_t type : {4, 5, -1}) {
    int32_t result = 77;
    EXPECT_EQ(master().impl().AdjustFlag("", type, 0x40, result), S_FALSE);
    EXPECT_EQ(result, 77);
  }
  EXPECT_EQ(process.options(), before);
}

TEST_F(AdjustFlagTest, TypeZeroLocksThePositionOfLiveSeals) {
  LoadPage(ObjectHtml("DVelumarSeal"));
  control::WebObject& a = AddHolder("sealA");
  control::WebObject& b = AddHolder("sealB");

  CallResult one = Call(master(), "AdjustFlag", {Arg("sealB"), Arg(0), Arg(1)});
  EXPECT_EQ(one.hr, S_OK);
  EXPECT_EQ(one.number(), 0);
  EXPECT_FALSE(a.impl().positionLocked);
  EXPECT_TRUE(b.impl().positionLocked);

  // An empty name reaches both seals, and 7 locks just as 1 does.
  EXPECT_EQ(Call(master(), "AdjustFlag", {Arg(""), Arg(0), Arg(7)}).number(), 0);
  EXPECT_TRUE(a.impl().positionLocked);
  EXPECT_TRUE(b.impl().positionLocked);

  EXPECT_EQ(Call(master(), "AdjustFlag", {Arg("nosuch"), Arg(0), Arg(0)}).number(), -23);

  // A removed seal is not changed; with none left the answer is -23.
  a.impl().deleted = true;
  b.impl().deleted = true;
  EXPECT_EQ(Call(master(), "AdjustFlag", {Arg(""), Arg(0), Arg(0)}).number(), -23);
  // The lock from the call with 7 still stands, so the call with 0 skipped the removed seal.
  EXPECT_TRUE(a.impl().positionLocked);

  // Type 0 on a holder: S_FALSE, result not written.
  int32_t result = 77;
  EXPECT_EQ(b.impl().AdjustFlag("", 0, 0, result), S_FALSE);
  EXPECT_EQ(result, 77);
}

}  // namespace
}  // namespace velumar::testing
