// The pointer on seal holders: the context menu's items for each mask and
// state, resizing at the corner, removal with its password, numbering and
// user checks, and the drag frame's pixels.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "control/interact/drag_frame.h"
#include "control/interact/interact.h"
#include "control/render/canvas.h"
#include "control_fixture.h"
#include "platform/digest.h"
#include "platform/option_bits.h"
#include "sources/config/about_box.h"

namespace velumar::testing {
namespace {

using control::WebObject;

// Records event ids in arrival order and then runs the test's hook while the event is still being
// fired. The hook may call back into the control, as a page's handler can. The id is stored before
// the hook runs, so events raised from inside it come later in the list.
class Events : public com::EventSink {
 public:
  void OnEvent(com::DISPID id, std::span<const com::Variant> args) override {
    ids.push_back(id);
    if (onEvent) onEvent(id);
    (void)args;
  }
  std::vector<com::DISPID> ids;
  std::function<void(com::DISPID)> onEvent;
};

constexpr com::DISPID kDelSeal = 3, kSealMoved = 4, kMoveStart = 5, kBeforeDel = 10;

// The sink is attached to the master alone, and events about its holders arrive there too. Holder
// references stay valid after a seal is removed, because the fixture's objects vector shares
// ownership of each control.
class InteractTest : public ControlFixture {
 protected:
  void SetUp() override {
    LoadPage(ObjectHtml("DVelumarSeal"));
    master().Events().Advise(events);
  }
  // A shown holder at (x, y) with a w x h picture.
  WebObject& Holder(const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h) {
    WebObject& holder = AddHolder(name);
    holder.impl().Move(x, y, w, h, 15, false);
    return holder;
  }
  // The point is in the container's coordinates, not relative to the control: a holder at (100,
  // 100) with side 100 is pressed near its far corner at (195, 195).
  static void Send(WebObject& h, uint32_t message, int32_t x, int32_t y) {
    h.OnWindowMessage(message, 0, ui::PointParam(x, y));
  }
  std::shared_ptr<Events> events = std::make_shared<Events>();
};

// One menu state and the exact command list it must give, order included. The document lock and
// masterFields are set on the master, the other states on the seal's own holder.
struct MenuCase {
  uint32_t mask;
  bool certificate, signature, sealFields, masterFields, documentLocked, areaLocked, positionLocked;
  std::vector<int> commands;
};

TEST_F(InteractTest, MenuItemsFollowTheMaskAndTheSealsState) {
  // With the full mask, state adds or swaps items. A certificate adds 32773 and a signature 32774,
  // and a position lock replaces 32779 with 32782. Fields of the seal bring 32780, or 32781 once
  // the area is locked; fields of the master bring 32777, or 32778 once the document is locked.
  // When both have fields, the seal's item wins and the master's is left out. A mask bit alone is
  // not enough: 0x20 gives 32774 only with a signature.
  const std::vector<MenuCase> cases = {
      {0xFFFF,
       false,
       false,
       false,
       false,
       false,
       false,
       false,
       {32769, 32772, 32775, 32779, 32776}},
      {0xFFFF,
       true,
       true,
       false,
       false,
       false,
       false,
       false,
       {32769, 32772, 32773, 32775, 32774, 32779, 32776}},
      {0xFFFF, false, false, false, false, false, false, true, {32769, 32772, 32775, 32782, 32776}},
      {0xFFFF,
       false,
       false,
       true,
       true,
       false,
       false,
       false,
       {32769, 32772, 32775, 32780, 32779, 32776}},
      {0xFFFF,
       false,
       false,
       true,
       false,
       false,
       true,
       false,
       {32769, 32772, 32775, 32781, 32779, 32776}},
      {0xFFFF,
       false,
       false,
       false,
       true,
       false,
       false,
       false,
       {32769, 32772, 32775, 32777, 32779, 32776}},
      {0xFFFF,
       false,
       false,
       false,
       true,
       true,
       false,
       false,
       {32769, 32772, 32775, 32778, 32779, 32776}},
      {0, true, true, true, true, false, false, false, {}},
      {0x20, false, false, false, false, false, false, false, {}},
      {0x20, false, true, false, false, false, false, false, {32774}},
      {0x8, false, false, false, false, false, false, false, {}},
      {0x80, false, false, true, true, false, false, false, {}},
      {0x40, false, false, false, true, false, false, false, {}},
      {0x8101, false, false, false, false, false, false, false, {32769, 32779, 32776}},
  };
  // All cases reuse this one holder, so the loop must assign every state field each time or a
  // value would leak into the next case.
  WebObject& holder = Holder("s", 0, 0, 50, 50);
  auto& h = holder.impl();
  auto& m = master().impl();
  for (const MenuCase& c : cases) {
    h.menuMask = c.mask;
    // One byte is enough here, since the menu only needs the vector to be non-empty; the bytes are
    // not parsed to build it.
    h.record.certificate = c.certificate ? std::vector<uint8_t>{0x30} : std::vector<uint8_t>{};
    h.record.signature = c.signature ? std::vector<uint8_t>{1} : std::vector<uint8_t>{};
    h.fieldList = c.sealFields ? std::vector<control::FieldState>{{"a", 1}}
                               : std::vector<control::FieldState>{};
    m.fieldList = c.masterFields ? std::vector<control::FieldState>{{"b", 1}}
                                 : std::vector<control::FieldState>{};
    m.locked = c.documentLocked;
    h.locked = c.areaLocked;
    h.positionLocked = c.positionLocked;
    std::vector<int> got;
    for (const ui::MenuItem& item : control::interact::SealMenuItems(h))
      got.push_back(item.command);
    EXPECT_EQ(got, c.commands) << "mask " << std::hex << c.mask;
  }
}

TEST_F(InteractTest, MenuShowsAtThePointerOnTheScreenAndRunsTheChosenCommand) {
  WebObject& holder = Holder("s", 10, 20, 50, 50);
  // The choice has to be queued first, because the menu opens, is answered and runs its command
  // inside the Send call.
  ui.menuAnswers.push_back(32775);
  Send(holder, ui::kWmRButtonUp, 15, 27);
  ASSERT_EQ(ui.menus.size(), 1u);
  EXPECT_EQ(ui.menus[0].x, 15);
  EXPECT_EQ(ui.menus[0].y, 27);
  EXPECT_EQ(ui.menus[0].items[0].text, process.ansi().FromUtf8("删除印章(&D)"));
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].title, process.ansi().FromUtf8("验证失败"));
}

// A corner drag on a square picture: its side in pixels, the sideways movement of the pointer, and
// the zoom in percent expected afterwards. An expected 100 means that the drag was refused or
// changed nothing.
struct ResizeCase {
  int32_t side;
  int32_t dx;
  int32_t zoom;  // after the release
};

TEST_F(InteractTest, CornerResizeAppliesOnlyZoomsWithinTheLimits) {
  process.options() |= option::kResizeByCorner;
  // The new width over the old gives the zoom. 100 + 50 = 150 pixels is 150 percent and 40 - 8 =
  // 32 is 80 percent, and both are applied. Widths of 250, 28 and 19 fall outside the limits and
  // leave the zoom at 100 instead of being clamped to the nearest limit.
  const ResizeCase cases[] = {
      {100, 150, 100}, {100, 50, 150}, {40, -12, 100}, {40, -8, 80}, {100, 0, 100}, {100, -81, 100},
  };
  int n = 0;
  for (const ResizeCase& c : cases) {
    // The name is also the element's id in the page, and earlier holders stay there, so each case
    // needs a new one.
    WebObject& holder = Holder("p" + std::to_string(n++), 100, 100, c.side, c.side);
    auto& h = holder.impl();
    h.record.isImageSeal = true;
    // Five pixels inside the bottom right corner, where a press starts a resize instead of a move:
    // 195 for side 100 and 135 for side 40.
    const int32_t cx = 100 + c.side - 5, cy = 100 + c.side - 5;
    Send(holder, ui::kWmLButtonDown, cx, cy);
    EXPECT_TRUE(h.drag.resizing);
    EXPECT_EQ(ui.cursor, ui::kSizeNwseCursor);
    Send(holder, ui::kWmLButtonUp, cx + c.dx, cy);
    EXPECT_EQ(h.zoom, c.zoom) << c.side << " by " << c.dx;
    EXPECT_FALSE(h.drag.dragging);
    // The screen context belongs to the master, not to the holder being dragged, so it has to be
    // looked for there.
    EXPECT_FALSE(master().impl().dragScreen) << "the screen context goes after a resize too";
    // Percent of the side, rounded to the nearest pixel: (40 * 80 + 50) / 100 = 32.
    const int32_t expectSide = (c.side * c.zoom + 50) / 100;
    EXPECT_EQ(h.holderElement->StylePixel("width"), expectSide);
  }
}

// The width is set to zero between press and release, so the drag starts normally and only the
// release meets it. A percentage of a zero width has no value, so the zoom must stay as it was.
// With the original width of 100 the same movement of 50 pixels would give 150.
TEST_F(InteractTest, ResizeRefusesAPictureWithoutWidth) {
  process.options() |= option::kResizeByCorner;
  WebObject& holder = Holder("p", 0, 0, 100, 100);
  auto& h = holder.impl();
  h.record.isImageSeal = true;
  Send(holder, ui::kWmLButtonDown, 95, 95);
  h.imageWidth = 0;
  Send(holder, ui::kWmLButtonUp, 145, 95);
  EXPECT_EQ(h.zoom, 100);
}

// The option is read on each mouse move rather than once at creation, so the same pointer position
// gives a different cursor after the bit changes.
TEST_F(InteractTest, SizingCursorNeedsNoConfigurationBitAtStart) {
  WebObject& holder = Holder("p", 0, 0, 100, 100);
  holder.impl().record.isImageSeal = true;
  Send(holder, ui::kWmMouseMove, 95, 95);
  EXPECT_EQ(ui.cursor, ui::kSealCursor);
  // The bit set later (AdjustFlag) shows the sizing cursor at once.
  process.options() |= option::kResizeByCorner;
  Send(holder, ui::kWmMouseMove, 95, 95);
  EXPECT_EQ(ui.cursor, ui::kSizeNwseCursor);
}

// The handler deletes the seal while the button press is still being processed. The press must
// notice this after firing the event and give up both drag and capture; otherwise the release
// would move a removed seal and fire kSealMoved.
TEST_F(InteractTest, AHandlerThatRemovesTheSealEndsItsDrag) {
  WebObject& holder = Holder("s", 0, 0, 50, 50);
  events->onEvent = [&](com::DISPID id) {
    if (id == kMoveStart) Call(master(), "DelSeal", {Arg("s")});
  };
  Send(holder, ui::kWmLButtonDown, 10, 10);
  EXPECT_FALSE(holder.impl().drag.dragging);
  EXPECT_FALSE(holder.impl().drag.captured);
  Send(holder, ui::kWmLButtonUp, 30, 30);
  EXPECT_EQ(events->ids, (std::vector<com::DISPID>{kMoveStart, kDelSeal}));
  EXPECT_EQ(holder.impl().posX, 0);
}

// Neither a hidden holder nor the master starts a drag or opens a menu. No event may fire either,
// so kMoveStart is not sent before the check.
TEST_F(InteractTest, MasterAndHiddenHoldersIgnoreThePointer) {
  WebObject& holder = Holder("s", 0, 0, 50, 50);
  Call(master(), "ShowSeal", {Arg("s"), Arg(0)});
  Send(holder, ui::kWmLButtonDown, 10, 10);
  Send(master(), ui::kWmLButtonDown, 10, 10);
  Send(master(), ui::kWmRButtonUp, 10, 10);
  EXPECT_TRUE(events->ids.empty());
  EXPECT_TRUE(ui.menus.empty());
}

// Builds the digest for deletePwdDigest, since the seal's record holds the removal password in
// that form and not as text.
std::array<uint8_t, 16> Md5(const std::string& text) {
  std::array<uint8_t, 16> out{};
  digest::Compute(digest::Algorithm::kMd5,
                  {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, out);
  return out;
}

// Script removal takes a different route from the user's: it shows no password dialog and fires
// kDelSeal without kBeforeDel before it.
TEST_F(InteractTest, DelSealOnAPasswordProtectedSealAsksNothing) {
  WebObject& holder = Holder("s", 0, 0, 50, 50);
  holder.impl().record.deletePwdSet = true;
  holder.impl().record.deletePwdDigest = Md5("pw");
  EXPECT_EQ(Call(master(), "DelSeal", {Arg("s")}).number(), 0);
  EXPECT_TRUE(ui.shown.empty());
  EXPECT_EQ(events->ids, (std::vector<com::DISPID>{kDelSeal}));
  EXPECT_TRUE(holder.impl().deleted);
}

// One way of answering the password dialog. The answer function queues the reply on the fake
// interface before the removal starts, and messages lists the boxes that may follow the dialog.
struct RemovalCase {
  const char* name;
  std::function<void(FakeUi&)> answer;
  bool removed;
  std::vector<std::string> messages;  // UTF-8 texts
};

// The password comes before any event. Cancelling ends the removal silently and a wrong password
// ends it with a message, and in both cases the page hears nothing. Only the right one leads to
// kBeforeDel and then kDelSeal.
TEST_F(InteractTest, UserRemovalAsksForTheRemovalPassword) {
  const RemovalCase cases[] = {
      {"cancel", [](FakeUi& u) { u.QueueCancel(); }, false, {}},
      {"wrong",
       [](FakeUi& u) {
         u.QueueOk({{"password", "no"}});
       },
       false,
       {"密码错误，不能删除印章！"}},
      {"right",
       [](FakeUi& u) {
         u.QueueOk({{"password", "pw"}});
       },
       true,
       {}},
  };
  int n = 0;
  for (const RemovalCase& c : cases) {
    WebObject& holder = Holder("r" + std::to_string(n++), 0, 0, 50, 50);
    holder.impl().record.deletePwdSet = true;
    holder.impl().record.deletePwdDigest = Md5("pw");
    // The interface and the sink live as long as the whole test, so what the previous case left
    // must go before this one is checked.
    ui.shown.clear();
    events->ids.clear();
    c.answer(ui);
    holder.impl().Remove(false, true);
    EXPECT_EQ(holder.impl().deleted, c.removed) << c.name;
    ASSERT_FALSE(ui.shown.empty()) << c.name;
    EXPECT_EQ(ui.shown[0].id, 201) << c.name;
    std::vector<std::string> messages;
    // The password dialog is recorded in the same list, so only entries of kind "message" are
    // compared.
    for (const auto& s : ui.shown)
      if (s.kind == "message") messages.push_back(process.ansi().ToUtf8(s.text));
    EXPECT_EQ(messages, c.messages) << c.name;
    const std::vector<com::DISPID> want =
        c.removed ? std::vector<com::DISPID>{kBeforeDel, kDelSeal} : std::vector<com::DISPID>{};
    EXPECT_EQ(events->ids, want) << c.name;
  }
}

// Numbered seals must go in reverse order. Number 1 is refused while number 2 is still on the
// page, and the user gets a warning instead of a password dialog.
TEST_F(InteractTest, OnlyTheLastNumberedSealCanBeRemovedByTheUser) {
  WebObject& first = Holder("one", 0, 0, 50, 50);
  WebObject& second = Holder("two", 60, 0, 50, 50);
  first.impl().sequenceNo = 1;
  second.impl().sequenceNo = 2;
  first.impl().Remove(false, true);
  EXPECT_FALSE(first.impl().deleted);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].text, process.ansi().FromUtf8("页面内存在其他后续印章,无法完成删除!"));
  EXPECT_EQ(ui.shown[0].icon, ui::Icon::Warning);
}

// The holder's currentUser is compared with the master's certUser. "a" against "b" is refused with
// a message.
TEST_F(InteractTest, TheCertificateUserMustHavePlacedTheSeal) {
  WebObject& holder = Holder("s", 0, 0, 50, 50);
  holder.impl().currentUser = "a";
  master().impl().certUser = "b";
  holder.impl().Remove(false, true);
  EXPECT_FALSE(holder.impl().deleted);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].text, process.ansi().FromUtf8("不是指定用户，不能删除印章！"));
  EXPECT_EQ(ui.shown[0].title, process.ansi().FromUtf8("错误提示"));
  // The same holder is tried again, which also shows that a refusal leaves the seal in a state
  // from which it can still be removed.
  master().impl().certUser = "a";
  holder.impl().Remove(false, true);
  EXPECT_TRUE(holder.impl().deleted);
}

// Here the handler of kBeforeDel removes the seal itself. The outer removal must stop when the
// event returns, or it would go on to its user checks and fire kDelSeal a second time.
TEST_F(InteractTest, AHandlerThatRemovesTheSealEndsTheUserRemoval) {
  WebObject& holder = Holder("s", 0, 0, 50, 50);
  events->onEvent = [&](com::DISPID id) {
    if (id == kBeforeDel) Call(master(), "DelSeal", {Arg("s")});
  };
  holder.impl().Remove(false, true);
  EXPECT_EQ(events->ids, (std::vector<com::DISPID>{kBeforeDel, kDelSeal}));
  EXPECT_TRUE(ui.shown.empty()) << "no user check after the seal went";
}

// The new position is the old one plus release minus press: x = 10 + (40 - 15) = 35 and y = 20 +
// (5 - 25) = 0. The mouse move in between fires no event; kSealMoved comes once, with the release.
TEST_F(InteractTest, DraggingMovesTheHolderByThePointersOffset) {
  WebObject& holder = Holder("s", 10, 20, 50, 50);
  Send(holder, ui::kWmLButtonDown, 15, 25);
  EXPECT_TRUE(holder.impl().drag.dragging);
  EXPECT_EQ(ui.cursor, ui::kSealCursor);
  Send(holder, ui::kWmMouseMove, 40, 5);
  Send(holder, ui::kWmLButtonUp, 40, 5);
  EXPECT_EQ(holder.impl().posX, 35);
  EXPECT_EQ(holder.impl().posY, 0);
  EXPECT_EQ(events->ids, (std::vector<com::DISPID>{kMoveStart, kSealMoved}));
}

TEST_F(InteractTest, IdentityGoesToTheDesktopViewerThroughATemporaryFile) {
  WebObject& holder = Holder("s", 0, 0, 50, 50);
  holder.impl().record.certificate = {0x30, 0x03, 0x02, 0x01, 0x07};  // no certificate
  // Kept for comparison, because the viewer must receive the stored bytes unchanged, even though
  // they form no certificate.
  const std::string bytes(holder.impl().record.certificate.begin(),
                          holder.impl().record.certificate.end());
  // Without the option bit: the certificate view, which cannot read these bytes.
  control::interact::RunSealCommand(holder.impl(), 32773);
  EXPECT_TRUE(ui.viewed.empty());
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].text, process.ansi().FromUtf8("打开证书内容出错"));
  // With it: a new .cer file for the viewer, deleted after it closed.
  process.options() |= option::kSystemCertificateViewer;
  ui.shown.clear();
  control::interact::RunSealCommand(holder.impl(), 32773);
  ASSERT_EQ(ui.viewed.size(), 1u);
  // The fake interface keeps the file's content along with its path, so the content can still be
  // compared after the file has been deleted.
  EXPECT_EQ(ui.viewed[0].second, bytes);
  EXPECT_EQ(ui.viewed[0].first.substr(ui.viewed[0].first.size() - 4), ".cer");
  // Opening the path must fail, which shows that the temporary file did not outlive the viewer.
  EXPECT_EQ(std::fopen(ui.viewed[0].first.c_str(), "rb"), nullptr);
  EXPECT_TRUE(ui.shown.empty());
  // A viewer that fails: the file goes too and the certificate view follows.
  ui.viewerOpens = false;
  control::interact::RunSealCommand(holder.impl(), 32773);
  ASSERT_EQ(ui.viewed.size(), 2u);
  EXPECT_EQ(std::fopen(ui.viewed[1].first.c_str(), "rb"), nullptr);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].text, process.ansi().FromUtf8("打开证书内容出错"));
}

TEST_F(InteractTest, ChecksFromTheMenuShowTheirMessages) {
  WebObject& holder = Holder("s", 0, 0, 50, 50);
  // With these bytes as signature and no certificate in the record, the check has to end in the
  // failure message.
  holder.impl().record.signature = {1, 2, 3};
  control::interact::RunSealCommand(holder.impl(), 32774);
  ASSERT_FALSE(ui.shown.empty());
  // Only the last box is compared, so the test does not depend on what is shown before the
  // verdict.
  EXPECT_EQ(ui.shown.back().text, process.ansi().FromUtf8("签名验证失败，本印章非该用户所签"));
  EXPECT_EQ(ui.shown.back().title, process.ansi().FromUtf8("校验失败"));
  EXPECT_EQ(ui.shown.back().icon, ui::Icon::Information);
  ui.shown.clear();
  control::interact::RunSealCommand(holder.impl(), 32776);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].title, sources::AboutBoxRequest(process.configuration).title);
}

TEST_F(InteractTest, AnInstanceWithoutPageWritesWithTheLeftButton) {
  // A site that offers a window and a rectangle but neither document nor element, so the control
  // cannot act as a master or holder and takes handwriting instead.
  struct NoPage : control::ClientSite {
    dom::Document* document() override { return nullptr; }
    dom::Element* element() override { return nullptr; }
    intptr_t containerWindow() override { return 0x2000; }
    gdi::Rect objectRect() override { return {100, 50, 180, 110}; }
    bool SetCapture(bool on) override {
      captured = on;
      return true;
    }
    bool captured = false;
  };
  // The test keeps its own reference to the site so that it can read captured while the control
  // uses it.
  auto site = std::make_shared<NoPage>();
  auto loose = WebObject::Create(process);
  loose->SetClientSite(site);
  loose->SetObjectRects({100, 50, 180, 110});
  // The canvas must exist once the site and rectangles are set, since the strokes are read from it
  // below.
  ASSERT_NE(loose->impl().canvas, nullptr);
  Send(*loose, ui::kWmLButtonDown, 110, 60);
  EXPECT_TRUE(site->captured);
  Send(*loose, ui::kWmMouseMove, 130, 70);
  Send(*loose, ui::kWmLButtonUp, 130, 70);
  EXPECT_FALSE(site->captured);
  const auto& strokes = loose->impl().canvas->ink.strokes();
  ASSERT_EQ(strokes.size(), 1u);
  ASSERT_GE(strokes[0].points.size(), 2u);
  // Ink is stored relative to the control's own corner: 110 - 100 = 10 and 60 - 50 = 10.
  EXPECT_EQ(strokes[0].points[0].x, 10);
  EXPECT_EQ(strokes[0].points[0].y, 10);
  EXPECT_TRUE(events->ids.empty());
}

// The frame is four bars three pixels thick plus a cross at the centre, and each piece inverts
// every second pixel. Where two pieces overlap, the inversions cancel. Pixel (10, 12) lies in the
// left bar only and its sum 22 is even, so it turns black. Pixel (12, 12) also has an even sum but
// lies in both the left and top bars, so it stays white.
TEST(DragFrame, InvertsPixelsInAnOddNumberOfPiecesWhereXPlusYIsEven) {
  auto screen = gdi::Surface::Create(80, 80);
  ASSERT_TRUE(screen);
  gdi::DeviceContext dc(*screen);
  const gdi::Rect r{10, 12, 50, 40};
  control::interact::DrawDragFrame(dc, r);
  // Centre of the rectangle: (10 + 50) / 2 and (12 + 40) / 2. The arms cross there, so the centre
  // pixel is covered twice and stays white.
  const int32_t cx = 30, cy = 26;
  const std::array<gdi::Rect, 6> pieces = {{{10, 12, 13, 40},
                                            {12, 12, 50, 15},
                                            {10, 40, 53, 43},
                                            {52, 12, 55, 42},
                                            {cx - 10, cy, cx + 10, cy + 1},
                                            {cx, cy - 10, cx + 1, cy + 10}}};
  for (int32_t y = 0; y < 80; ++y) {
    for (int32_t x = 0; x < 80; ++x) {
      int n = 0;
      for (const gdi::Rect& p : pieces)
        n += x >= p.left && x < p.right && y >= p.top && y < p.bottom;
      gdi::ColorRef want = (n % 2 == 1 && (x + y) % 2 == 0) ? gdi::kBlack : gdi::kWhite;
      ASSERT_EQ(screen->Pixel(x, y), want) << x << "," << y;
    }
  }
  // Drawing the same frame again undoes it exactly, so a drag can erase its frame without saving
  // the pixels beneath.
  control::interact::DrawDragFrame(dc, r);
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 80; ++x) ASSERT_EQ(screen->Pixel(x, y), gdi::kWhite) << x << "," << y;
}

}  // namespace
}  // namespace velumar::testing
