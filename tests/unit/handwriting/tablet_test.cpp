// Tablet input over a test window: the mapping each default context asks for,
// pressure on the axis, the filter of small changes, packets over other
// windows of ours and over foreign ones, and the mouse kept out of tablet
// strokes.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "handwriting/tablet_input.h"

namespace velumar::handwriting {
namespace {

// The queue belongs to the FakeTablet that opened the context, so packets a test adds after the
// session opens are still seen by the next Poll. The context holds a bare pointer, so that tablet
// has to outlive it.
struct FakeContext : tablet::Context {
  explicit FakeContext(std::deque<tablet::Packet>* q) : queue(q) {}
  int descriptor() const override { return -1; }
  bool NextPacket(tablet::Packet& p) override {
    if (queue->empty()) return false;
    p = queue->front();
    queue->pop_front();
    return true;
  }
  std::deque<tablet::Packet>* queue;
};

struct FakeTablet : tablet::Tablet {
  tablet::DefaultContext def{"", tablet::kOutputExtentX, tablet::kOutputExtentY, 0, 1023};
  std::deque<tablet::Packet> queue;
  // Counts calls of Open, so a test can tell that a tablet was turned down before a context was
  // asked for.
  int opened = 0;
  tablet::DefaultContext Default() const override { return def; }
  std::unique_ptr<tablet::Context> Open() override {
    ++opened;
    return std::make_unique<FakeContext>(&queue);
  }
  std::string Describe() const override { return "test tablet"; }
};

// A window filling a monitor at (left, 0) of the given size; a palette of
// ours at (0..100, 0..50) of the screen, a foreign window below y 20 of the
// monitor's right half.
struct Window : TabletWindow {
  WindowKind k = WindowKind::Pad;
  gdi::Rect monitor{0, 0, 1920, 1080};
  std::vector<std::string> log;
  bool down = false;
  gdi::Point cursor{-1, -1};

  WindowKind kind() const override { return k; }
  void PenDown(gdi::Point c, int32_t p) override {
    down = true;
    log.push_back("down " + Text(c) + " " + std::to_string(p));
  }
  void PenMove(gdi::Point c, int32_t p) override {
    log.push_back("move " + Text(c) + " " + std::to_string(p));
  }
  void PenUp(gdi::Point c) override {
    down = false;
    log.push_back("up " + Text(c));
  }
  bool penIsDown() const override { return down; }
  gdi::Point ClientToScreen(gdi::Point c) override { return {c.x + monitor.left, c.y + monitor.top}; }
  gdi::Rect Monitor() override { return monitor; }
  gdi::Point VirtualScreenSize() override { return {3840, 1080}; }
  gdi::Point ClientSize() override {
    return {static_cast<int32_t>(monitor.width()), static_cast<int32_t>(monitor.height())};
  }
  // The palette is checked first and starts at the screen origin, so its client point equals the
  // screen point. On the default monitor the foreign strip starts at x 960: (1500, 10) is foreign,
  // while (1500, 300) is this window, with the monitor's corner subtracted.
  Under WindowAt(gdi::Point s) override {
    if (s.x < 100 && s.y < 50) return {Under::Is::Ours, 77, {s.x, s.y}};
    if (s.x >= monitor.left + monitor.width() / 2 && s.y < 20) return {Under::Is::Foreign, 99, s};
    return {Under::Is::Self, 0, {s.x - monitor.left, s.y - monitor.top}};
  }
  void SendMouse(intptr_t w, MouseMessage m, bool held, gdi::Point c) override {
    const char* name = m == MouseMessage::Move ? "mousemove" : m == MouseMessage::ButtonDown ? "buttondown" : "buttonup";
    log.push_back(std::string(name) + " " + std::to_string(w) + " " + Text(c) + (held ? " held" : ""));
  }
  void MoveCursor(gdi::Point s) override { cursor = s; }
  static std::string Text(gdi::Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
};

// The packet at the screen point (sx, sy) of a whole-screen mapping of
// 3840 x 1080 with a raw pressure.
tablet::Packet At(int32_t sx, int32_t sy, int32_t pressure) {
  // Packets count y upwards from the bottom, hence 1080 - sy. Integer division drops fractions:
  // (50, 30) becomes x 133, y 7466, which maps back to about 49.9, 30.1. Tests that use At
  // therefore compare prefixes or a position already logged, not exact pixels.
  return {0, sx * 10240 / 3840, (1080 - sy) * 7680 / 1080, pressure, 0};
}

TEST(TabletMapping, ModeTable) {
  struct Row {
    std::string name;
    int32_t extentX, extentY, monitorWidth;
    TabletMapping want;
  };
  // The last two rows keep the name and show the switch from WholeScreen at width 1280 to Monitor
  // at 1279. Earlier rows show names that settle the mode against that limit: one stays on Monitor
  // at 1600, another on WholeScreen at 800.
  const std::vector<Row> rows = {
      {"", 14720, 9225, 1920, {MappingMode::System, 0}},
      {"", 14720, 9224, 1024, {MappingMode::Monitor, 0}},
      {"HanWang Drawing Tablet", 10240, 7680, 800, {MappingMode::System, 0}},
      {"Default System Context", 10240, 7680, 1920, {MappingMode::System, 0}},
      {"TGE Tablet Context", 10240, 7680, 800, {MappingMode::Monitor, 112}},
      {"HanWang Tablet Context", 10240, 7680, 1600, {MappingMode::Monitor, 0}},
      {"WALTOP WINTAB TABLET CONTEXT", 10240, 7680, 800, {MappingMode::WholeScreen, 0}},
      {"Some Pen", 10240, 7680, 1280, {MappingMode::WholeScreen, 0}},
      {"Some Pen", 10240, 7680, 1279, {MappingMode::Monitor, 0}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ChooseMapping({r.name, r.extentX, r.extentY, 0, 1023}, r.monitorWidth), r.want)
        << r.name << " " << r.monitorWidth;
  }
}

TEST(TabletMapping, MulDivRoundsHalvesAwayFromZero) {
  EXPECT_EQ(MulDiv(5, 3, 2), 8);    // 7.5
  EXPECT_EQ(MulDiv(-5, 3, 2), -8);  // -7.5
  EXPECT_EQ(MulDiv(7, 1, 3), 2);
  EXPECT_EQ(MulDiv(8, 1, 3), 3);
  // The result is -1 both for a zero divisor and for a quotient that does not fit 32 bits, so a
  // caller cannot tell either from a true -1.
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
  EXPECT_EQ(MulDiv(INT32_MAX, 4, 1), -1);
}

TEST(TabletMapping, SystemModeMovesThePointerAndTgeCentresOnANarrowMonitor) {
  FakeTablet t;
  // These extents pick System mode but do not scale the packets, which run over 10240 x 7680: half
  // of that, 5120 and 3840, gives 640,360 on the 1280 x 720 monitor.
  t.def = {"", 14720, 9225, 0, 1023};
  TabletLink link(nullptr);
  Window w;
  w.monitor = {100, 0, 1380, 720};
  link.Attach(std::make_unique<FakeTablet>(t));
  {
    // The scope closes this session before another tablet is attached, because its context points
    // into the first tablet's queue.
    TabletSession s(&link, w);
    ASSERT_TRUE(s.hasContext());
    EXPECT_EQ(s.mapping().mode, MappingMode::System);
    s.OnPacket({0, 5120, 3840, 500, 0});  // the middle of the client area
    // The pointer moves in screen coordinates, so the monitor's left edge of 100 is added; the pen
    // gets client coordinates.
    EXPECT_EQ(w.cursor.x, 100 + 640);
    EXPECT_EQ(w.cursor.y, 360);
    ASSERT_EQ(w.log.size(), 1u);
    EXPECT_EQ(w.log[0], "down 640,360 500");
  }
  auto tge = std::make_unique<FakeTablet>();
  tge->def = {"TGE Tablet Context", 10240, 7680, 0, 1023};
  link.Attach(std::move(tge));
  Window narrow;
  narrow.monitor = {1000, 0, 1800, 600};
  TabletSession s(&link, narrow);
  EXPECT_EQ(s.mapping(), (TabletMapping{MappingMode::Monitor, 112}));
  // Even with the offset of 112, the middle packet lands in the middle of the 800 x 600 client
  // area.
  s.OnPacket({0, 5120, 3840, 300, 0});
  ASSERT_EQ(narrow.log.size(), 1u);
  EXPECT_EQ(narrow.log[0], "down 400,300 300");  // the monitor's middle
  EXPECT_EQ(narrow.cursor.x, -1);               // only system mode moves the pointer
}

TEST(TabletPressure, ClampedIntoTheAxis) {
  const PressureAxis axis = *AxisOf({"", 0, 0, 0, 1023});
  EXPECT_EQ(NormalisedPressure(0, axis), 0);
  EXPECT_EQ(NormalisedPressure(1023, axis), 1023);  // (1023 x 1024 + 512) / 1024
  EXPECT_EQ(NormalisedPressure(512, axis), 512);
  EXPECT_EQ(NormalisedPressure(-40, axis), 0);     // below the axis: no wrap to a huge value
  EXPECT_EQ(NormalisedPressure(90000, axis), 1023);
  // This axis has 256 steps: (255 x 1024 + 128) / 256 is 1020.5, cut to 1020, so the top of a
  // coarse axis stays below 1023.
  const PressureAxis shifted = *AxisOf({"", 0, 0, 100, 355});
  EXPECT_EQ(NormalisedPressure(355, shifted), 1020);
  EXPECT_EQ(NormalisedPressure(99, shifted), 0);
  // The widest axis taken: its top is full pressure, not a wrapped-around 0.
  const PressureAxis widest = *AxisOf({"", 0, 0, 0, 4194302});
  // The sum is 4194302 x 1024 + 2097151 = 4297062399, just past 2^32. Kept in 32 bits it would
  // wrap to 2095103, and dividing by 4194303 would give 0.
  EXPECT_EQ(NormalisedPressure(4194302, widest), 1024);
  EXPECT_EQ(NormalisedPressure(4194302 - 2048, widest), 1023);
  EXPECT_EQ(NormalisedPressure(2097151, widest), 512);
  // One value more makes 4194304 steps, and 4194304 x 1024 is exactly 2^32, so the axis is
  // refused. The next two have a maximum below the minimum and a span too wide for int32_t.
  EXPECT_FALSE(AxisOf({"", 0, 0, 0, 4194303}));
  EXPECT_FALSE(AxisOf({"", 0, 0, 10, 8}));
  EXPECT_FALSE(AxisOf({"", 0, 0, INT32_MIN, INT32_MAX}));
}

struct Session : ::testing::Test {
  Session() {
    auto t = std::make_unique<FakeTablet>();
    // This name selects WholeScreen, the mapping At computes its packets for.
    t->def = {"WALTOP WINTAB TABLET CONTEXT", 10240, 7680, 0, 1023};
    // Taken before the move; it stays usable as long as link keeps the tablet.
    tab = t.get();
    link.Attach(std::move(t));
  }
  TabletLink link{nullptr};
  FakeTablet* tab = nullptr;
  Window w;
};

TEST_F(Session, SmallChangesAreFilteredAgainstTheLastAcceptedSample) {
  TabletSession s(&link, w);
  ASSERT_TRUE(s.hasContext());
  // Samples are measured against the last accepted one: 405 is 5 away from 400, though only 2 from
  // the dropped 403, so a slow drift still gets through. 409 is then 4 away from 405 and is
  // dropped.
  tab->queue = {At(960, 540, 400), At(961, 540, 403), At(961, 541, 405), At(962, 541, 409)};
  s.Poll();
  ASSERT_EQ(w.log.size(), 2u);
  EXPECT_EQ(w.log[0].substr(0, 5), "down ");
  // 403 is within 4 of 400 one pixel away: no point; 405 differs by 5: a move.
  EXPECT_EQ(w.log[1].substr(0, 5), "move ");
  EXPECT_NE(w.log[1].find(" 405"), std::string::npos) << w.log[1];
  EXPECT_TRUE(tab->queue.empty());
  s.OnPacket(At(962, 541, 0));
  EXPECT_EQ(w.log.back().substr(0, 3), "up ");
  EXPECT_FALSE(s.tabletActive());
}

TEST_F(Session, LiftingOverThePaletteEndsTheStrokeAndClicksIt) {
  TabletSession s(&link, w);
  s.OnPacket(At(500, 500, 600));
  s.OnPacket(At(540, 520, 600));
  const std::string lastWritten = w.log.back();
  s.OnPacket(At(50, 30, 600));  // onto the palette, pressed
  ASSERT_EQ(w.log.size(), 4u);
  EXPECT_EQ(w.log[2].substr(0, 15), "buttondown 77 5");
  // The palette gets its button press before the pen-up is logged, and the stroke ends at the last
  // written point, not over the palette. The substr cuts "move " and the pressure off, leaving
  // "x,y".
  EXPECT_EQ(w.log[3], "up " + lastWritten.substr(5, lastWritten.rfind(' ') - 5));
  s.OnPacket(At(52, 30, 600));
  EXPECT_EQ(w.log[4].substr(0, 12), "mousemove 77");
  s.OnPacket(At(52, 30, 0));  // lifted over the palette
  EXPECT_EQ(w.log[5].substr(0, 11), "buttonup 77");
  EXPECT_EQ(link.lastTarget(WindowKind::Pad), 0);
  EXPECT_EQ(w.log.size(), 6u);
}

TEST_F(Session, ForeignWindowsGetNoInputOnlyThePenUp) {
  TabletSession s(&link, w);
  s.OnPacket(At(1500, 300, 600));
  s.OnPacket(At(1500, 10, 600));  // over a foreign window
  ASSERT_EQ(w.log.size(), 2u);
  EXPECT_EQ(w.log[1].substr(0, 3), "up ");
  // The stroke already ended on crossing the border, so lifting here logs neither a second up nor
  // a mouse message for window 99.
  s.OnPacket(At(1500, 10, 0));
  EXPECT_EQ(w.log.size(), 2u);
  EXPECT_EQ(link.lastTarget(WindowKind::Pad), 0);
}

TEST_F(Session, DialogTurnsALightTouchIntoPressureOneAndResetsItsSample) {
  w.k = WindowKind::Dialog;
  // (1 x 1024 + 50000) / 100001 is 0, the same as a lifted pen; a dialog raises such a touch to 1.
  // The axis has to be changed before the session is built.
  tab->def.pressureMax = 100000;  // raw 1 normalises to 0
  TabletSession s(&link, w);
  s.OnPacket(At(300, 300, 1));
  ASSERT_EQ(w.log.size(), 1u);
  EXPECT_EQ(w.log[0].substr(w.log[0].rfind(' ')), " 1");
  EXPECT_TRUE(s.IgnoreMouse(MouseMessage::ButtonDown));
  // A dialog ignores the button release too and listens to the mouse again once the pen lifts.
  EXPECT_TRUE(s.IgnoreMouse(MouseMessage::ButtonUp));
  s.OnPacket(At(300, 300, 0));
  EXPECT_EQ(w.log.back().substr(0, 3), "up ");
  EXPECT_FALSE(s.IgnoreMouse(MouseMessage::Move));
}

TEST_F(Session, PadIgnoresTheMouseWhileThePenPressesUntilAButtonRelease) {
  TabletSession s(&link, w);
  EXPECT_FALSE(s.IgnoreMouse(MouseMessage::ButtonDown));
  s.OnPacket(At(400, 400, 300));
  EXPECT_TRUE(s.IgnoreMouse(MouseMessage::ButtonDown));
  EXPECT_TRUE(s.IgnoreMouse(MouseMessage::Move));
  // IgnoreMouse changes state, so the order of these checks matters. The release passes and ends
  // the ignoring although no lifting packet came, and the same Move that was ignored a line
  // earlier now passes.
  EXPECT_FALSE(s.IgnoreMouse(MouseMessage::ButtonUp));
  EXPECT_FALSE(s.IgnoreMouse(MouseMessage::Move));
}

TEST(TabletLinkHooks, ModuleHooksMakeAndDropTheLink) {
  sources::LibraryHooks hooks;
  std::unique_ptr<TabletLink> link;
  // Installing makes no link yet. The hooks later fill and reset this very variable, so it has to
  // outlive their use.
  InstallTabletHooks(hooks, [] { return std::make_unique<FakeTablet>(); }, link);
  EXPECT_EQ(link, nullptr);
  hooks.loadTablet();
  ASSERT_NE(link, nullptr);
  EXPECT_NE(link->tablet(), nullptr);
  hooks.releaseTablet();
  EXPECT_EQ(link, nullptr);

  // A factory that returns no tablet still yields a link, on which sessions open without a context
  // and Poll does nothing harmful.
  InstallTabletHooks(hooks, [] { return std::unique_ptr<tablet::Tablet>(); }, link);
  hooks.loadTablet();
  ASSERT_NE(link, nullptr);
  Window w;
  TabletSession s(link.get(), w);
  EXPECT_FALSE(s.hasContext());  // no tablet: the mouse only
  s.Poll();

  auto flat = std::make_unique<FakeTablet>();
  flat->def.pressureMax = -1;  // no positive range: no support
  // Kept because flat is moved away; the link owns the tablet, so its count can still be read
  // below.
  FakeTablet* f = flat.get();
  link->Attach(std::move(flat));
  TabletSession none(link.get(), w);
  EXPECT_FALSE(none.hasContext());
  EXPECT_EQ(f->opened, 0);
}

}  // namespace
}  // namespace velumar::handwriting

namespace velumar::handwriting {
namespace {

TEST(TabletLinkHooks, PacketsHandedOverReachTheOpenWindow) {
  TabletLink link(nullptr);
  EXPECT_FALSE(HandOverPacket(link, {0, 100, 100, 5, 0}));  // no tablet
  link.Attach(std::make_unique<FakeTablet>());
  EXPECT_FALSE(HandOverPacket(link, {0, 100, 100, 5, 0}));  // no window
  Window w;
  w.monitor = {0, 0, 1024, 768};
  {
    // The session registers itself with the link while it lives; leaving the scope takes it out
    // again before the last checks.
    TabletSession s(&link, w);
    EXPECT_EQ(link.openSession(), &s);
    EXPECT_TRUE(HandOverPacket(link, {tablet::kButtonTip, 5120, 3840, 512, 40}));
    ASSERT_EQ(w.log.size(), 1u);
    EXPECT_EQ(w.log[0], "down 512,384 512");
  }
  EXPECT_EQ(link.openSession(), nullptr);
  // With the session gone the packet is refused, and the window, though still alive, logs nothing
  // more.
  EXPECT_FALSE(HandOverPacket(link, {0, 100, 100, 0, 0}));
  EXPECT_EQ(w.log.size(), 1u);
}

}  // namespace
}  // namespace velumar::handwriting
