/*
 * Calls the control's script members through the dispatch table on a page whose one object is the
 * master, and compares both the answers and the state they leave behind. That state lives in three
 * places: the master's own fields and seal list, the holders that AddHolder puts on the page, and
 * the process object, whose values outlast a page. Seals that are listed but not shown are made
 * with AddEntry, which gives an entry without a holder. The tests about PFX data add a private
 * runtime directory on top of the same page. Several tests depend on the order of their calls, as
 * a later line checks what an earlier one stored.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "control_fixture.h"
#include "platform/builtin_settings.h"
#include "platform/fs/files.h"

namespace velumar::testing {
namespace {

using com::S_FALSE;
using com::S_OK;

// With one object on the page, objects[0] is the master and holders follow in the order they are
// added, which is why tests reach them as objects[1], objects[2] or objects.back().
class MembersTest : public ControlFixture {
 protected:
  void SetUp() override { LoadPage(ObjectHtml("DVelumarSeal")); }
};

// Known codes have a text of their own. Others get a general text with the number appended, and
// -293 shows that a code close to a known one gets no special treatment.
TEST_F(MembersTest, ReturnCodeTexts) {
  EXPECT_EQ(Call(master(), "GetRetCodeStr", {Arg(-291)}).text(), "未发现有效印章");
  EXPECT_EQ(Call(master(), "GetRetCodeStr", {Arg(-999)}).text(), "未知错误,错误码=-999");
  EXPECT_EQ(Call(master(), "GetRetCodeStr", {Arg(-293)}).text(), "未知错误,错误码=-293");
  // A search backwards from position 0 can match only at the very start, so this checks how the
  // text begins and leaves its remainder open.
  EXPECT_EQ(Call(master(), "GetRetCodeStr", {Arg(-100)}).text().rfind("域服务器地址无效", 0), 0u);
}

// Mode 0 gives the entry after the named one, mode 1 the one before it, and mode 2 the name itself
// if it is listed. An empty name starts from the outside: the first entry in mode 0, the last in
// mode 1.
TEST_F(MembersTest, FindSealWalksTheList) {
  EXPECT_EQ(Call(master(), "FindSeal", {Arg(""), Arg(0)}).text(), "");
  AddHolder("a");
  EXPECT_EQ(Call(master(), "FindSeal", {Arg("a"), Arg(1)}).text(), "");  // itself
  EXPECT_EQ(Call(master(), "FindSeal", {Arg("a"), Arg(0)}).text(), "");
  EXPECT_EQ(Call(master(), "FindSeal", {Arg("a"), Arg(2)}).text(), "a");
  AddHolder("b");
  AddHolder("c");
  // The list is a, b, c. Going forward stops at the end, so "c" in mode 0 gives nothing, but going
  // back wraps, so "a" in mode 1 gives "c". An unlisted name and the unknown mode 3 both give an
  // empty text.
  struct {
    const char* name;
    int mode;
    const char* want;
  } cases[] = {
      {"", 0, "a"},  {"", 1, "c"},  {"", 2, ""},   {"a", 0, "b"}, {"c", 0, ""},
      {"a", 1, "c"}, {"b", 1, "a"}, {"b", 2, "b"}, {"x", 2, ""},  {"b", 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(master(), "FindSeal", {Arg(c.name), Arg(c.mode)}).text(), c.want)
        << c.name << " " << c.mode;
  }
  // A removed seal is no longer walked.
  EXPECT_EQ(Call(master(), "DelSeal", {Arg("b")}).number(), 0);
  // With b gone, the walk goes from a straight to c.
  EXPECT_EQ(Call(master(), "FindSeal", {Arg("a"), Arg(0)}).text(), "c");
  // Deleting the same seal twice gives the code for a name that isn't found.
  EXPECT_EQ(Call(master(), "DelSeal", {Arg("b")}).number(), -23);
}

// The list is shown, p, q, and its last entry has no holder. The walk then passes over "shown", so
// the first result is p and the next is q.
TEST_F(MembersTest, FindSealLooksAtUnshownEntriesWhenTheLastHasNoHolder) {
  AddHolder("shown");
  auto& m = master().impl();
  m.AddEntry({0, "p", "p", "", {}, false, 0, 0});
  m.AddEntry({0, "q", "q", "", {}, false, 0, 0});
  EXPECT_EQ(Call(master(), "FindSeal", {Arg(""), Arg(0)}).text(), "p");
  EXPECT_EQ(Call(master(), "FindSeal", {Arg("p"), Arg(0)}).text(), "q");
}

// A text needs all six fields, with or without leading zeros. Ranges are checked, and the day is
// checked against its month, so 30 February is refused. Every bad text gives -121.
TEST_F(MembersTest, SetCurrTime) {
  struct {
    const char* text;
    int want;
  } cases[] = {
      {"2024-3-5 8:07:09", 0},      {"2024-03-05 08:07:09", 0},   {"2024-03-05", -121},
      {"2024-13-05 8:07:09", -121}, {"2024-03-05 8:61:00", -121}, {"2024-02-30 8:00:00", -121},
      {"2024-03-05 8:07", -121},    {"x-y-z a:b:c", -121},        {"", -121},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(master(), "SetCurrTime", {Arg(c.text)}).number(), c.want) << c.text;
  }
}

// The time that is set becomes the base from which the process clock runs on; it does not stand
// still.
TEST_F(MembersTest, SetCurrTimeDrivesNowAndAFailureKeepsTheOldTime) {
  ASSERT_EQ(Call(master(), "SetCurrTime", {Arg("2024-3-5 8:07:09")}).number(), 0);
  std::tm tm = clock::LocalTime(process.Now());
  // The C library counts tm_year from 1900, so 2024 is 124.
  EXPECT_EQ(tm.tm_year, 124);
  EXPECT_EQ(tm.tm_hour, 8);
  EXPECT_EQ(tm.tm_sec, 9);
  // 61000 ms is one minute and one second, which takes 8:07:09 to 8:08:10.
  clock.Advance(61000);
  tm = clock::LocalTime(process.Now());
  EXPECT_EQ(tm.tm_min, 8);
  EXPECT_EQ(tm.tm_sec, 10);
  // The 13th month is refused before anything is stored, so the clock set earlier still reads
  // minute 8.
  EXPECT_EQ(Call(master(), "SetCurrTime", {Arg("2024-13-05 8:07:09")}).number(), -121);
  EXPECT_EQ(clock::LocalTime(process.Now()).tm_min, 8);
  // A text of 256 bytes or more is ignored: the result stays unwritten (0).
  CallResult longText = Call(master(), "SetCurrTime", {Arg(std::string(256, '1'))});
  EXPECT_EQ(longText.hr, S_OK);
  EXPECT_EQ(longText.number(), 0);
}

TEST_F(MembersTest, CurrentUserAndTexts) {
  Call(master(), "SetCurrUser", {Arg("张三")});
  EXPECT_EQ(Call(master(), "GetCurrUser").text(), "张三");
  // This text names somebody other than the current user. It is answered with S_FALSE and is not
  // stored as a name.
  EXPECT_EQ(Call(master(), "SetCurrUser", {Arg("CHECK:李四")}).hr, S_FALSE);
  EXPECT_EQ(Call(master(), "GetCurrUser").text(), "张三");
  // The login dialog, cancelled (nobody answers it): S_OK, the user unchanged.
  EXPECT_EQ(Call(master(), "SetCurrUser", {Arg("LOGIN_TO_SERVER")}).hr, S_OK);
  EXPECT_EQ(Call(master(), "GetCurrUser").text(), "张三");
  // 63 bytes at most, cut at a whole character: 31 Chinese characters are 62 bytes.
  std::string longName;
  // 40 characters are 80 bytes in the process's two-byte encoding. The limit of 63 would fall
  // inside the 32nd character, so 31 stay.
  for (int i = 0; i < 40; ++i) longName += "印";
  Call(master(), "SetCurrUser", {Arg(longName)});
  // The limit counts bytes of the process encoding, so the UTF-8 text from the call is converted
  // back before it is measured; in UTF-8 the same 31 characters take 93 bytes.
  EXPECT_EQ(process.ansi().FromUtf8(Call(master(), "GetCurrUser").text()).size(), 62u);
}

// The address is cut to 259 bytes at a character boundary and kept in the process, so it survives
// a change of page.
TEST_F(MembersTest, HttpAddressKeeps259BytesAndIsProcessWide) {
  std::string address = "http://";
  for (int i = 0; i < 200; ++i) address += "汉";
  Put(master(), "HttpAddress", Arg(address));
  std::string kept = process.serverAddress;
  EXPECT_EQ(kept.size(), 259u);  // 7 + 126 whole characters
  EXPECT_EQ(process.ansi().ToUtf16(kept).back(), u'汉');
  // On the new page the master is the second object. It was never given an address, so what it
  // answers can only come from the process.
  LoadPage(ObjectHtml("other") + ObjectHtml("DVelumarSeal"));
  EXPECT_EQ(Call(*objects.back(), "HttpAddress").text(), process.ansi().ToUtf8(kept));
}

// ASCII takes one byte a character, so exactly 511 of the 600 remain.
TEST_F(MembersTest, AdditionalInfoKeeps511Bytes) {
  Put(master(), "AdditionalInfo", Arg(std::string(600, 'x')));
  EXPECT_EQ(Call(master(), "AdditionalInfo").text().size(), 511u);
}

// The first two lines read defaults, before any page has set a colour. A put then shows up in the
// process and not in one instance.
TEST_F(MembersTest, TipColoursAreProcessWide) {
  EXPECT_EQ(Call(master(), "TipBKLeftColor").number(), 0xFFF0F0);
  EXPECT_EQ(Call(master(), "TipTextColor").number(), 0);
  Put(master(), "TipLineColor", Arg(0x123456));
  EXPECT_EQ(process.tipColours.line, 0x123456);
  // Member names are matched without regard to case, as page script may spell them either way.
  EXPECT_EQ(Call(master(), "tiplinecolor").number(), 0x123456);
}

// The second argument is a command: 0 adds a comment, 1 removes one and 2 reads one, with the
// third argument as index. Adding answers with the text itself, and an empty text adds nothing.
TEST_F(MembersTest, SealComments) {
  AddHolder("s");
  EXPECT_EQ(Call(master(), "SetSealComment", {Arg("s"), Arg(0), Arg(0), Arg("one")}).text(), "one");
  EXPECT_EQ(Call(master(), "SetSealComment", {Arg("s"), Arg(0), Arg(0), Arg("")}).text(), "");
  EXPECT_EQ(Call(master(), "SetSealComment", {Arg("s"), Arg(0), Arg(0), Arg("two")}).text(), "two");
  // The order of these cases matters. The list is one, two, since the empty text was not stored.
  // Reading index 1 gives "two"; removing index 0 answers with the removed "one"; after that "two"
  // has moved down to index 0. Indexes out of range and the unknown command 7 give an empty text.
  struct {
    int command, index;
    const char* want;
  } cases[] = {{2, 1, "two"}, {2, 5, ""}, {2, -1, ""}, {7, 0, ""}, {1, 0, "one"}, {2, 0, "two"}};
  for (const auto& c : cases) {
    EXPECT_EQ(
        Call(master(), "SetSealComment", {Arg("s"), Arg(c.command), Arg(c.index), Arg("")}).text(),
        c.want)
        << c.command << "," << c.index;
  }
  // For the remove command, index -1 means the whole list, and the answer is "OK" instead of a
  // comment. For reading, -1 is merely out of range.
  EXPECT_EQ(Call(master(), "SetSealComment", {Arg("s"), Arg(1), Arg(-1), Arg("")}).text(), "OK");
  // Comments are kept by the holder, which was added last, and not by the master.
  EXPECT_TRUE(objects.back()->impl().comments.empty());
  EXPECT_EQ(Call(master(), "SetSealComment", {Arg("none"), Arg(0), Arg(0), Arg("x")}).text(), "");
  EXPECT_EQ(Call(master(), "SetSealComment", {Arg(""), Arg(0), Arg(0), Arg("x")}).text(), "");
}

// A seal's name may be shared, but its element id may not: renaming always changes the name, and
// the id follows only when no other entry has it.
TEST_F(MembersTest, ReNameSealKeepsElementIdsUnique) {
  auto& m = master().impl();
  m.AddEntry({0, "a", "a", "", {}, false, 0, 0});
  m.AddEntry({0, "b", "b", "", {}, false, 0, 0});
  EXPECT_EQ(Call(master(), "ReNameSeal", {Arg("a"), Arg("b")}).number(), 0);
  EXPECT_EQ(m.seals[0].name, "b");
  EXPECT_EQ(m.seals[0].elementId, "a");  // "b" is the other seal's element id
  // Both entries are now called "b". Lookups take the first in list order, so the next rename
  // reaches seals[0] and leaves seals[1] alone.
  EXPECT_EQ(Call(master(), "FindSeal", {Arg("b"), Arg(2)}).text(), "b");
  EXPECT_EQ(Call(master(), "ReNameSeal", {Arg("b"), Arg("c")}).number(), 0);
  EXPECT_EQ(m.seals[0].name, "c");
  EXPECT_EQ(m.seals[0].elementId, "c");
  EXPECT_EQ(m.seals[1].name, "b");
  // An unknown name gives 0 as well, so the number doesn't tell whether a seal was renamed.
  EXPECT_EQ(Call(master(), "ReNameSeal", {Arg("zz"), Arg("y")}).number(), 0);
}

// Text records separate fields with ";" and mark them with keys such as "seal_id:". A value
// holding either would be read back as other fields, so it is refused when it is set. ReNameSeal
// answers -121; the members that return nothing answer S_FALSE.
TEST_F(MembersTest, SettersRefuseValuesATextRecordCannotCarry) {
  auto& m = master().impl();
  m.AddEntry({0, "a", "a", "", {}, false, 0, 0});
  EXPECT_EQ(Call(master(), "ReNameSeal", {Arg("a"), Arg("b;seal_name:x")}).number(), -121);
  EXPECT_EQ(Call(master(), "ReNameSeal", {Arg("a"), Arg("seal_id:x")}).number(), -121);
  EXPECT_EQ(m.seals[0].name, "a");
  EXPECT_EQ(Call(master(), "SetPosition", {Arg(1), Arg(2), Arg("x;y")}).hr, S_FALSE);
  EXPECT_FALSE(m.hasPendingPos);
  // A good name goes in first, so that the refused one can be seen to leave it in place.
  Call(master(), "SetCurrUser", {Arg("ok")});
  EXPECT_EQ(Call(master(), "SetCurrUser", {Arg("bad;user")}).hr, S_FALSE);
  EXPECT_EQ(m.currentUser, "ok");
}

// The holder's image is given a size of 100 by 50, on which the zoom figures below rest.
TEST_F(MembersTest, ShowSealZoomMenuAndGeometry) {
  control::WebObject& h = AddHolder("s");
  h.impl().imageWidth = 100;
  h.impl().imageHeight = 50;
  // Only the low byte of the flag is kept: 0x102 is stored as 2.
  EXPECT_EQ(Call(master(), "ShowSeal", {Arg("s"), Arg(0x102)}).number(), 1);
  EXPECT_EQ(h.impl().visible, 2);
  // An empty name addresses every seal and an unknown one none; both answer 0, so the holder's
  // field has to show which happened.
  EXPECT_EQ(Call(master(), "ShowSeal", {Arg(""), Arg(0)}).number(), 0);
  EXPECT_EQ(h.impl().visible, 0);
  EXPECT_EQ(Call(master(), "ShowSeal", {Arg("x"), Arg(1)}).number(), 0);
  EXPECT_EQ(h.impl().visible, 0);

  // Zoom runs from 10 to 800 percent, both limits included. 9 and 801 are refused and leave the
  // 100 that was there.
  EXPECT_EQ(Call(master(), "SetSealZoom", {Arg("s"), Arg(9)}).hr, S_FALSE);
  EXPECT_EQ(Call(master(), "SetSealZoom", {Arg("s"), Arg(801)}).hr, S_FALSE);
  EXPECT_EQ(Call(master(), "GetSealZoom", {Arg("s")}).number(), 100);
  EXPECT_EQ(Call(master(), "SetSealZoom", {Arg("s"), Arg(200)}).hr, S_OK);
  EXPECT_EQ(Call(master(), "GetSealZoom", {Arg("s")}).number(), 200);
  // 200 percent of 100 by 50 is 200 by 100, written into the style of the holder's element.
  EXPECT_EQ(h.impl().holderElement->StylePixel("width"), 200);
  EXPECT_EQ(h.impl().holderElement->StylePixel("height"), 100);
  EXPECT_EQ(Call(master(), "SetSealZoom", {Arg("s"), Arg(10)}).hr, S_OK);
  EXPECT_EQ(Call(master(), "SetSealZoom", {Arg("s"), Arg(800)}).hr, S_OK);
  // The width reported is that of the unzoomed image: still 100 although the zoom is now 800.
  EXPECT_EQ(Call(master(), "GetSealWidth", {Arg("s")}).number(), 100);
  EXPECT_EQ(Call(master(), "GetSealHeight", {Arg("nope")}).number(), 0);

  EXPECT_EQ(Call(master(), "SetMenuItem", {Arg("s"), Arg(5)}).number(), 0);
  EXPECT_EQ(h.impl().menuMask, 5u);
  // An empty name and an unknown one have different codes, and unlike ShowSeal an empty name does
  // not stand for all seals.
  EXPECT_EQ(Call(master(), "SetMenuItem", {Arg(""), Arg(5)}).number(), -121);
  EXPECT_EQ(Call(master(), "SetMenuItem", {Arg("x"), Arg(5)}).number(), -23);
  CallResult onHolder = Call(h, "SetMenuItem", {Arg("s"), Arg(5)});
  EXPECT_EQ(onHolder.hr, S_FALSE);
  EXPECT_EQ(onHolder.number(), -1);
}

// A shown seal moves at once; for a listed seal without a holder the move is noted in its entry.
TEST_F(MembersTest, MoveSealPosition) {
  control::WebObject& h = AddHolder("s");
  EXPECT_EQ(Call(master(), "MoveSealPosition", {Arg("s"), Arg(30), Arg(40), Arg("")}).number(), 0);
  EXPECT_EQ(Call(master(), "GetSealPosX", {Arg("s")}).number(), 30);
  EXPECT_EQ(h.impl().holderElement->StylePixel("top"), 40);
  // 65535 as a coordinate means "leave it". For a shown seal this cancels the whole move, so the
  // valid 9 is not used either, yet the answer is still 0.
  EXPECT_EQ(Call(master(), "MoveSealPosition", {Arg("s"), Arg(65535), Arg(9), Arg("")}).number(),
            0);
  EXPECT_EQ(Call(master(), "GetSealPosY", {Arg("s")}).number(), 40);  // not moved

  auto& m = master().impl();
  m.AddEntry({0, "later", "later", "", {}, false, 0, 0});
  Call(master(), "MoveSealPosition", {Arg("later"), Arg(65535), Arg(7), Arg("anchor")});
  // With 65535 the entry takes the other coordinate and the anchor, but the move is not marked as
  // pending. It needs two real coordinates, as in the second call.
  EXPECT_FALSE(m.seals.back().hasPendingPos);
  EXPECT_EQ(m.seals.back().pendingY, 7);
  EXPECT_EQ(m.seals.back().anchorId, "anchor");
  Call(master(), "MoveSealPosition", {Arg("later"), Arg(1), Arg(2), Arg("")});
  EXPECT_TRUE(m.seals.back().hasPendingPos);

  CallResult onHolder = Call(h, "MoveSealPosition", {Arg("s"), Arg(1), Arg(1), Arg("")});
  EXPECT_EQ(onHolder.hr, S_FALSE);
  EXPECT_EQ(onHolder.number(), -111);
}

// Kind 0 gives the sealing time, kind 1 the seal's id, and a kind without information an empty
// text.
TEST_F(MembersTest, SealInfoAndSignData) {
  control::WebObject& h = AddHolder("s");
  h.impl().record.sealId = "ID-7";
  // Built as local time and printed as local time, so the expected text holds in any time zone.
  h.impl().record.sealTime = *clock::MakeLocalTime(2024, 3, 5, 8, 7, 9);
  EXPECT_EQ(Call(master(), "GetSealInfo", {Arg("s"), Arg(0)}).text(), "2024年03月05日 08:07:09");
  EXPECT_EQ(Call(master(), "GetSealInfo", {Arg("s"), Arg(1)}).text(), "ID-7");
  EXPECT_EQ(Call(master(), "GetSealInfo", {Arg("s"), Arg(2)}).text(), "");
  EXPECT_EQ(Call(master(), "SetSealSignData", {Arg("s"), Arg("abc")}).number(), 0);
  // The characters are stored as they are, without decoding and without a terminating zero.
  EXPECT_EQ(h.impl().signData, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(Call(master(), "SetSealSignData", {Arg(""), Arg("abc")}).number(), -121);
  EXPECT_EQ(Call(master(), "SetSealSignData", {Arg("t"), Arg("abc")}).number(), -23);
  EXPECT_EQ(Call(master(), "SetWatermarkString", {Arg("s"), Arg("样张")}).number(), 0);
  // An empty name gives -1 here, while SetSealSignData gives -121 for the same mistake.
  EXPECT_EQ(Call(master(), "SetWatermarkString", {Arg(""), Arg("x")}).number(), -1);
  EXPECT_EQ(Call(master(), "SetDocAutoVerify", {Arg("s"), Arg(0)}).number(), 0);
  EXPECT_EQ(h.impl().autoVerify, 0);
  EXPECT_EQ(Call(master(), "SetDocAutoVerify", {Arg("t"), Arg(0)}).number(), -23);
}

// An empty name means every seal. With no seal in the list that finds nothing, and the answer is
// the same -23 as for an unknown name.
TEST_F(MembersTest, VerifyWalk) {
  EXPECT_EQ(Call(master(), "VerifyDoc", {Arg("")}).number(), -23);
  EXPECT_EQ(Call(master(), "VerifySeal", {Arg("")}).number(), -23);
  AddHolder("s");
  EXPECT_EQ(Call(master(), "VerifySeal", {Arg("x")}).number(), -23);
  EXPECT_EQ(Call(master(), "VerifySeal", {Arg("")}).number(), 0);  // an unsigned seal
}

// An empty name locks all holders, so both are checked; an unknown name reports -23.
TEST_F(MembersTest, LockSealPositionFiresForEachSeal) {
  AddHolder("a");
  AddHolder("b");
  EXPECT_EQ(Call(master(), "LockSealPosition", {Arg("")}).number(), 0);
  EXPECT_TRUE(objects[1]->impl().positionLocked);
  EXPECT_TRUE(objects[2]->impl().positionLocked);
  EXPECT_EQ(Call(master(), "LockSealPosition", {Arg("zz")}).number(), -23);
}

TEST_F(MembersTest, PredefRectPositionAndPopup) {
  // A negative size is refused with 0; an accepted one answers 1.
  EXPECT_EQ(Call(master(), "SetPredefHWRect", {Arg(-1), Arg(5)}).number(), 0);
  EXPECT_EQ(Call(master(), "SetPredefHWRect", {Arg(300), Arg(200)}).number(), 1);
  EXPECT_EQ(master().impl().predefWidth, 300);
  Call(master(), "SetPosition", {Arg(5), Arg(6), Arg("anchor")});
  EXPECT_TRUE(master().impl().hasPendingPos);
  EXPECT_EQ(master().impl().anchorId, "anchor");
  CallResult popup = Call(master(), "MovePopWnd", {Arg(1), Arg(2), Arg(3), Arg(4)});
  // The call returns nothing, so its effect is looked up in the process, where the fourth argument
  // has become the height.
  EXPECT_TRUE(popup.value.IsEmpty());
  EXPECT_EQ(process.popupRect.height, 4);
}

// 0x200 alone beside 0x10 blocks the user, and adding 0x100 lets it through again. The blocked
// case comes last, when certUser already holds "u", so it also shows that the call empties the
// field and doesn't merely skip it.
TEST_F(MembersTest, CertUserFollowsTheOptionBits) {
  struct {
    uint32_t options;
    const char* want;
  } cases[] = {{0x10, "u"}, {0x110, "u"}, {0x310, "u"}, {0x210, ""}};
  for (const auto& c : cases) {
    process.options() = c.options;
    Call(master(), "SetCurrCertUser", {Arg("u")});
    EXPECT_EQ(master().impl().certUser, c.want) << std::hex << c.options;
  }
}

// Queued answers are used up in order, one for each time the dialog asks. Kind 0 asks for user and
// password and joins them as "wang;PWD=pw"; kind 1 asks for a password only.
TEST_F(MembersTest, ShowDialogReturnsWhatTheUserTyped) {
  ui.QueueOk({{"user", ""}, {"password", "pw"}});  // an empty user keeps the dialog open
  ui.QueueOk({{"user", "wang"}, {"password", "pw"}});
  EXPECT_EQ(Call(master(), "ShowDialog", {Arg(0), Arg("登录")}).text(), "wang;PWD=pw");
  ASSERT_FALSE(ui.shown.empty());
  EXPECT_EQ(ui.shown.back().id, 219);
  EXPECT_EQ(process.ansi().ToUtf8(ui.shown.back().title), "登录");

  // A password is cut to 31 characters.
  ui.QueueOk({{"password", std::string(40, 'p')}});
  EXPECT_EQ(Call(master(), "ShowDialog", {Arg(1), Arg("请输入")}).text(), std::string(31, 'p'));
  EXPECT_EQ(ui.shown.back().id, 201);
  // A cancelled dialog gives an empty text, and so does a kind that has no dialog, which needs no
  // queued answer.
  ui.QueueCancel();
  EXPECT_EQ(Call(master(), "ShowDialog", {Arg(1), Arg("x")}).text(), "");
  EXPECT_EQ(Call(master(), "ShowDialog", {Arg(2), Arg("x")}).text(), "");
}

// Gives temporary files a directory of the test's own, so that a test can tell whether a call
// wrote one there.
class PfxTest : public MembersTest {
 protected:
  // The process id in the name keeps test runs that go on at the same time apart. The mode is
  // narrowed to the owner, as the XDG rules ask of a runtime directory.
  void SetUp() override {
    MembersTest::SetUp();
    runtime_ = std::filesystem::temp_directory_path() / ("velumar-pfx-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  // The variable is removed along with the directory, so that later tests in this process aren't
  // sent to a path that is gone.
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime_);
  }
  std::filesystem::path runtime_;
};

// A PFX is selected either as bytes in memory or as a path, and choosing one clears the other. The
// steps build on each other, so their order matters.
TEST_F(PfxTest, SetPfxDataKeepsTheBytesInMemoryAndReplacesTheOldOnes) {
  int drops = 0;
  process.dropSignerSelection = [&] { ++drops; };
  // Copies the span into a vector, which can be compared with ==.
  auto bytes = [&] {
    std::span<const uint8_t> b = process.pfx.data.bytes();
    return std::vector<uint8_t>(b.begin(), b.end());
  };
  EXPECT_EQ(
      Call(master(), "SetSealComment", {Arg("SET_PFX_DATA"), Arg(0), Arg(0), Arg("AAEC")}).text(),
      "1");
  EXPECT_EQ(bytes(), (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_TRUE(process.pfx.path.empty());
  EXPECT_TRUE(process.pfx.IsSet());
  // New data always brings back the built-in default password, whatever was set before.
  EXPECT_EQ(process.pfx.password.str(), settings::Builtin().defaultPfxPassword);
  EXPECT_NE(process.options() & option::kSignWithPfx, 0u);
  // Nothing is written where temporary files go.
  EXPECT_TRUE(std::filesystem::is_empty(runtime_));

  // The PIN set here is lost with the next data, as the check below shows. A page with its own PIN
  // has to set it after the data.
  Call(master(), "SetSealComment", {Arg("SET_PFX_PIN"), Arg(0), Arg(0), Arg("pin")});
  Call(master(), "SetSealComment", {Arg("SET_PFX_DATA"), Arg(0), Arg(0), Arg("AwQF")});
  EXPECT_EQ(bytes(), (std::vector<uint8_t>{3, 4, 5}));
  EXPECT_EQ(process.pfx.password.str(), settings::Builtin().defaultPfxPassword);
  // One drop for each of the three calls so far: data, PIN, data. A signer chosen with the old PFX
  // must not stay selected.
  EXPECT_EQ(drops, 3);

  // A path replaces the bytes; the page's own file is never deleted.
  std::filesystem::path own = runtime_ / "own.pfx";
  { std::ofstream(own) << "x"; }
  Call(master(), "SetSealComment", {Arg("SET_PFX_PATH"), Arg(0), Arg(0), Arg(own.string())});
  EXPECT_TRUE(process.pfx.data.empty());
  EXPECT_EQ(process.pfx.path, own.string());
  Call(master(), "SetSealComment", {Arg("SET_PFX_DATA"), Arg(0), Arg(0), Arg("AAEC")});
  EXPECT_TRUE(process.pfx.path.empty());
  // An empty path ends the selection: neither bytes nor path remain, and the option to sign with a
  // PFX is switched off again.
  Call(master(), "SetSealComment", {Arg("SET_PFX_PATH"), Arg(0), Arg(0), Arg("")});
  EXPECT_TRUE(std::filesystem::exists(own));
  EXPECT_FALSE(process.pfx.IsSet());
  EXPECT_EQ(process.options() & option::kSignWithPfx, 0u);

  // A PIN is accepted even while no PFX is selected.
  EXPECT_EQ(
      Call(master(), "SetSealComment", {Arg("SET_PFX_PIN"), Arg(0), Arg(0), Arg("pin")}).text(),
      "1");
  EXPECT_EQ(process.pfx.password.str(), "pin");
}

// An empty text is refused outright with S_FALSE and no message. Blanks are accepted as a call but
// hold no data, so that gives S_OK, an empty text and one warning.
TEST_F(PfxTest, BadPfxDataShowsAWarningAndKeepsTheSelection) {
  CallResult empty =
      Call(master(), "SetSealComment", {Arg("SET_PFX_DATA"), Arg(0), Arg(0), Arg("")});
  EXPECT_EQ(empty.hr, S_FALSE);
  EXPECT_TRUE(ui.shown.empty());
  CallResult blank =
      Call(master(), "SetSealComment", {Arg("SET_PFX_DATA"), Arg(0), Arg(0), Arg("   ")});
  EXPECT_EQ(blank.hr, S_OK);
  EXPECT_EQ(blank.text(), "");
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(process.ansi().ToUtf8(ui.shown[0].text), "无效的PFX数据!");
  EXPECT_EQ(process.ansi().ToUtf8(ui.shown[0].title), "警告");
  EXPECT_EQ(ui.shown[0].icon, ui::Icon::Error);
  EXPECT_FALSE(process.pfx.IsSet());
  // Bad data after good data keeps the good data.
  Call(master(), "SetSealComment", {Arg("SET_PFX_DATA"), Arg(0), Arg(0), Arg("AAEC")});
  Call(master(), "SetSealComment", {Arg("SET_PFX_DATA"), Arg(0), Arg(0), Arg("!!!!")});
  // The three bytes are those of the good data; the bad text was turned down before it could
  // replace them.
  EXPECT_EQ(process.pfx.data.size(), 3u);
}

// GetTempFileName creates the file and doesn't just invent a name, so there is something for
// DelLocalFile to delete.
TEST_F(PfxTest, TempFilesAndDeletion) {
  std::string path = Call(master(), "GetTempFileName").text();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::filesystem::exists(path));
  CallResult del = Call(master(), "DelLocalFile", {Arg(path)});
  EXPECT_TRUE(del.value.IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace velumar::testing
