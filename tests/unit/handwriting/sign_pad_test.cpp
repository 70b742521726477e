// The handwriting windows driven by the scripted user: pen strokes, the
// toolbar's commands (zoom preview, undo, eraser, dialogs), acceptance and
// cancel, the pad's view keys and the palette's position.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "handwriting/pad_dialogs.h"
#include "handwriting/sign_pad.h"
#include "platform/clock/clock.h"
#include "platform/scripted/scripted_user.h"
#include "sources/settings.h"

namespace velumar::handwriting {
namespace {

using scripted::UserAnswer;

// The helpers from here to Escape build answers that a test queues with Push; each dialog or menu
// takes the next one in the queue.
UserAnswer Type(const std::string& text) {
  UserAnswer a;
  a.kind = UserAnswer::Kind::Text;
  a.text = text;
  return a;
}

UserAnswer Command(int id) {
  UserAnswer a;
  a.kind = UserAnswer::Kind::Command;
  a.command = id;
  return a;
}

// Picks a list row and leaves the button at its default, which the sensitivity dialog takes as
// accepting that row.
UserAnswer Row(int row) {
  UserAnswer a;
  a.kind = UserAnswer::Kind::Button;
  a.row = row;
  return a;
}

UserAnswer Escape() {
  UserAnswer a;
  a.kind = UserAnswer::Kind::Button;
  a.button = UserAnswer::Button::Cancel;
  return a;
}

class PadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_.SetScreenSize(1000, 800);
    // The process number keeps the folders of test processes running at the same time apart.
    folder_ = std::filesystem::temp_directory_path() /
              ("velumar-pad-test-" + std::to_string(::getpid()));
    store_ = settings::MakeFolderSettingsStore(folder_.string());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The pointers lead into the fixture, so a window must not outlive its test. The store stays
  // null unless asked for, and only the palette position test asks.
  PadServices Services(bool withStore = false) {
    PadServices s;
    s.ui = &user_;
    s.settings = &settings_;
    s.store = withStore ? store_.get() : nullptr;
    s.ansi = &ansi_;
    return s;
  }
  // Runs the window; `write` acts while it is open.
  template <typename Window>
  void Run(Window& window, const std::function<void()>& write) {
    // The actions are set before the call because they have to run while the window is open. If
    // they send no closing key, the window is closed by its frame afterwards, which accepts
    // nothing.
    user_.onHandwritingWindow = [&](const scripted::Shown&) { write(); };
    ASSERT_TRUE(user_.RunHandwritingWindow(window.Spec(), window));
  }
  // Presses at the first point, moves through the others with the button held, and releases at the
  // last one. The points are client coordinates of the target, and there must be at least one.
  void Stroke(ui::HandwritingTarget t, std::vector<gdi::Point> points) {
    ASSERT_TRUE(user_.HandwritingMouse(t, ui::MouseKind::LeftDown, points[0].x, points[0].y,
                                       ui::kMkLButton, 0));
    for (size_t i = 1; i < points.size(); ++i)
      ASSERT_TRUE(user_.HandwritingMouse(t, ui::MouseKind::Move, points[i].x, points[i].y,
                                         ui::kMkLButton, 0));
    ASSERT_TRUE(user_.HandwritingMouse(t, ui::MouseKind::LeftUp, points.back().x,
                                       points.back().y, 0, 0));
  }
  // A click on a toolbar button: the pad's palette or the popup's band.
  void Click(ui::HandwritingTarget t, int32_t id) {
    const gdi::Rect cell = CellOf(id);
    // The palette has its caption above the strip, while the popup's strip starts at the top of
    // the client area. The click lands 10 pixels inside the cell, so the popup's eraser is hit at
    // (236, 12).
    const int32_t top = t == ui::HandwritingTarget::Palette ? kPaletteCaptionHeight : 0;
    const int32_t x = cell.left + 10, y = top + cell.top + 10;
    ASSERT_TRUE(user_.HandwritingMouse(t, ui::MouseKind::LeftDown, x, y, ui::kMkLButton, 0));
    ASSERT_TRUE(user_.HandwritingMouse(t, ui::MouseKind::LeftUp, x, y, 0, 0));
  }
  void Key(int key) { ASSERT_TRUE(user_.HandwritingKey(key)); }
  // The pointers lead into the user's own list, so the tests gather them once the window has
  // closed and nothing more is added.
  std::vector<const scripted::Shown*> ShownOf(const std::string& kind) {
    std::vector<const scripted::Shown*> out;
    for (const scripted::Shown& s : user_.shown())
      if (s.kind == kind) out.push_back(&s);
    return out;
  }
  // The second rectangle limits where the pen writes. Here it is the whole screen, so no stroke of
  // the tests using this helper is cut.
  SignPad Pad(bool withStore = false) {
    return SignPad(Services(withStore), {0, 0, 1000, 800}, {0, 0, 1000, 800}, {1000, 800},
                   std::nullopt);
  }
  SignPadDialog Popup(int32_t w = 600, int32_t h = 400) {
    return SignPadDialog(Services(), w, h, user_.Screen(), {0, 0});
  }

  // Declared before the user, which is built from it; members are initialised in the order of
  // their declaration.
  clock::ManualClock clock_;
  scripted::ScriptedUser user_{clock_};
  sources::HandwritingSettings settings_;
  text::AnsiCodec ansi_{936};
  std::filesystem::path folder_;
  std::unique_ptr<settings::SettingsStore> store_;
};

constexpr auto kPad = ui::HandwritingTarget::Pad;
constexpr auto kPalette = ui::HandwritingTarget::Palette;
constexpr auto kPopup = ui::HandwritingTarget::Popup;

TEST_F(PadTest, APreviewThenAcceptGivesTheZoomedSizeAnotherStrokeTheWrittenOne) {
  struct Case {
    // The ink spans x 100 to 299 and y 200 to 259. The rectangle starts 20 before the smallest
    // point and ends 21 after the largest, giving 240 by 100. The accepted preview halves that to
    // 120 by 50 from the same corner, so it ends at (200, 230).
    bool strokeAfterPreview;
    gdi::Rect expected;
  } cases[] = {{false, {80, 180, 200, 230}}, {true, {80, 180, 320, 280}}};
  // Set once, outside the loop, so the second pass starts with the 50 that the first one stored;
  // the menu checks at the end rely on it.
  settings_.pageMode = 100;
  for (const Case& c : cases) {
    SignPad pad = Pad();
    ASSERT_TRUE(pad.ready());
    // Queued before the run, because the menu takes its answer as soon as the zoom cell is
    // clicked.
    user_.Push(Command(command::kZoom25 + 1));  // 50%
    Run(pad, [&] {
      Stroke(kPad, {{100, 200}, {200, 230}, {299, 259}});
      Click(kPalette, command::kZoomMenu);
      EXPECT_TRUE(pad.canvas().preview);
      if (c.strokeAfterPreview) {
        // Lies inside the first stroke's bounds, so it ends the preview without changing the
        // written rectangle.
        Stroke(kPad, {{150, 210}, {160, 220}});
        EXPECT_FALSE(pad.canvas().preview);
      }
      Key(ui::kVkReturn);
    });
    // The chosen size stays in the settings even when a later stroke has ended the preview.
    EXPECT_EQ(settings_.pageMode, 50);
    std::optional<PadResult> result = pad.TakeResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rect, c.expected);
    // The ink keeps the written rectangle, normalised.
    EXPECT_EQ(result->ink->targetRect(), (InkRect{0, 0, 240, 100}));
  }
  // The zoom menu opened at the zoom cell's bottom-left, 2 higher, with the
  // current "PageMode" checked: 100 % the first time, 50 % the next.
  std::vector<const scripted::Shown*> menus = ShownOf("menu");
  ASSERT_EQ(menus.size(), 2u);
  const gdi::Rect palette = PlacePalette(std::nullopt, std::nullopt, {0, 0, 1000, 800});
  EXPECT_EQ(menus[0]->x, palette.left + CellOf(command::kZoomMenu).left);
  // The cell's top and size are added to the palette's own top and its caption, since the menu's
  // place is in screen coordinates.
  EXPECT_EQ(menus[0]->y, palette.top + kPaletteCaptionHeight + kCellTop + kCellSize - 2);
  EXPECT_EQ(menus[0]->items, (std::vector<std::string>{"25%", "50%", "75%", "100%"}));
  EXPECT_EQ(menus[0]->checked, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(menus[1]->checked, (std::vector<bool>{false, true, false, false}));
}

TEST_F(PadTest, EscapeAfterWritingGivesNothingOnBothWindows) {
  SignPad pad = Pad();
  Run(pad, [&] {
    Stroke(kPad, {{100, 200}, {300, 260}});
    Key(ui::kVkEscape);
  });
  EXPECT_FALSE(pad.TakeResult());
  SignPadDialog popup = Popup();
  Run(popup, [&] { Stroke(kPopup, {{100, 200}, {300, 260}}); });  // then closed by its frame
  EXPECT_FALSE(popup.TakeResult());
}

TEST_F(PadTest, TheFirstButtonUndoesOnThePadAndDiscardsOnThePopup) {
  SignPad pad = Pad();
  Run(pad, [&] {
    Stroke(kPad, {{100, 200}, {300, 260}});
    Stroke(kPad, {{500, 500}, {600, 600}});
    Click(kPalette, command::kUndo);
    Key(ui::kVkReturn);
  });
  std::optional<PadResult> r = pad.TakeResult();
  ASSERT_TRUE(r);
  // 300 + 21 and 260 + 21. Had the second stroke stayed, the rectangle would reach 621 on both
  // axes.
  EXPECT_EQ(r->rect, (gdi::Rect{80, 180, 321, 281}));  // only the first stroke is left

  SignPadDialog popup = Popup();
  Run(popup, [&] {
    Stroke(kPopup, {{100, 200}, {300, 260}});
    Stroke(kPopup, {{150, 250}, {200, 300}});
    // The same command drops all the ink here, not just the last stroke, so even the canvas's ink
    // pointer is null.
    Click(kPopup, command::kUndo);
    EXPECT_EQ(popup.canvas().ink(), nullptr);
    // Accepting without ink shows the message checked below and leaves the window open, so the
    // user can go on writing.
    Key(ui::kVkReturn);  // nothing left to accept
    EXPECT_FALSE(popup.closed());
    Stroke(kPopup, {{100, 100}, {120, 140}});
    Key(ui::kVkReturn);
  });
  std::vector<const scripted::Shown*> messages = ShownOf("message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->text, ansi_.FromUtf8("没有手写数据"));
  EXPECT_EQ(messages[0]->title, ansi_.FromUtf8("错误"));
  std::optional<PadResult> pr = popup.TakeResult();
  ASSERT_TRUE(pr);
  // Canvas coordinates: the client point moved up by the band.
  EXPECT_EQ(pr->rect, (gdi::Rect{80, 40, 141, 121}));
}

TEST_F(PadTest, ErasingOnThePopupHidesTheStrokeAndRedrawsTheRuledCanvas) {
  SignPadDialog popup = Popup();
  ASSERT_TRUE(popup.ready());
  // Client row 40 + 48 is a rule of the canvas.
  const int32_t ruleRow = kBandHeight + 48;
  Run(popup, [&] {
    Stroke(kPopup, {{100, ruleRow}, {300, ruleRow}});
    // The stroke runs along the rule, so the ink has to cover the rule's colour before erasing can
    // prove anything.
    EXPECT_NE(popup.picture().Pixel(200, ruleRow), 0xDCDCDCu);
    Click(kPopup, command::kEraser);
    EXPECT_TRUE(popup.canvas().eraser);
    // The pressed eraser cell is framed.
    const gdi::Rect cell = CellOf(command::kEraser);
    // A pixel on the left side of the frame, five rows below the cell's top.
    EXPECT_EQ(popup.picture().Pixel(cell.left, cell.top + 5), kPressedFrame);
    // Crosses the written stroke at x = 200, from 30 rows above the rule to 30 below, and so also
    // passes the rule at canvas row 24.
    Stroke(kPopup, {{200, ruleRow - 30}, {200, ruleRow + 30}});
    // The rule comes back where the ink was, the row below it is white again, and the rule that
    // only the eraser crossed is unharmed.
    EXPECT_EQ(popup.picture().Pixel(200, ruleRow), 0xDCDCDCu);
    EXPECT_EQ(popup.picture().Pixel(200, ruleRow + 1), gdi::kWhite);
    EXPECT_EQ(popup.picture().Pixel(200, kBandHeight + 24), 0xDCDCDCu);
    // Erased strokes are hidden and do not count as ink to accept, so this ends in the same
    // message as an empty canvas.
    Key(ui::kVkReturn);  // only hidden strokes: nothing to accept
    EXPECT_FALSE(popup.closed());
  });
  EXPECT_EQ(ShownOf("message").size(), 1u);
  EXPECT_FALSE(popup.TakeResult());
}

TEST_F(PadTest, ArrowKeysPanByTenAndARightClickResetsTheView) {
  SignPad pad = Pad();
  Run(pad, [&] {
    // Kept as the starting point, both for the distances moved and for the check that the reset
    // restores it.
    const gdi::Point centre = pad.view().canvasCentre;
    Key(ui::kVkRight);
    Key(ui::kVkRight);
    Key(ui::kVkUp);
    EXPECT_EQ(pad.view().canvasCentre, (gdi::Point{centre.x + 20, centre.y - 10}));
    // The canvas moved left by 20: the view's right edge shows what lies
    // beyond it, COLOR_APPWORKSPACE.
    EXPECT_EQ(pad.picture().Pixel(990, 700), kAppWorkspace);
    // With the canvas 20 to the left, 979 is its last visible column in a view of 1000, and 980
    // onwards lies beyond it.
    EXPECT_EQ(pad.picture().Pixel(979, 700), gdi::kWhite);
    // 120 is one notch of the wheel.
    ASSERT_TRUE(user_.HandwritingMouse(kPad, ui::MouseKind::Wheel, 300, 200, 0, 120));
    EXPECT_EQ(pad.view().zoom, 144);
    ASSERT_TRUE(user_.HandwritingMouse(kPad, ui::MouseKind::RightDown, 5, 5, 0, 0));
    ASSERT_TRUE(user_.HandwritingMouse(kPad, ui::MouseKind::RightUp, 5, 5, 0, 0));
    // The right click undoes both the keys' panning and the wheel's zoom, so the zoom and both
    // centres have to be back.
    EXPECT_EQ(pad.view().zoom, kZoomIdentity);
    EXPECT_EQ(pad.view().canvasCentre, centre);
    EXPECT_EQ(pad.view().viewCentre, centre);
    EXPECT_EQ(pad.picture().Pixel(990, 700), gdi::kWhite);
  });
}

TEST_F(PadTest, ThePenOnlyWritesInsideTheBrowserWindow) {
  SignPad pad(Services(), {0, 0, 1000, 800}, {40, 30, 740, 530}, {1000, 800}, std::nullopt);
  Run(pad, [&] {
    // A press outside the container starts no stroke, so no ink is created.
    Stroke(kPad, {{10, 10}, {20, 20}});  // outside the container: nothing
    EXPECT_EQ(pad.canvas().ink(), nullptr);
    // x = 800 lies beyond the container's right edge at 740 and is dropped. The rectangle
    // therefore ends at 200 + 21 = 221 and not at 821.
    Stroke(kPad, {{100, 100}, {200, 150}, {800, 150}});  // the last point is outside
    Key(ui::kVkReturn);
  });
  std::optional<PadResult> r = pad.TakeResult();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rect, (gdi::Rect{80, 80, 221, 171}));
}

TEST_F(PadTest, ThePaletteComesFromTheSettingsAndGoesBackAtClose) {
  // Stores the text with a terminating zero byte.
  auto write = [&](const char* key, const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    sources::WriteSetting(*store_, "TOOLBAR_POS", key, bytes);
  };
  write("xx", "abc");  // not a number: the default x (the pad's middle)
  write("yy", "3000");  // pulled inside the pad
  SignPad pad = Pad(/*withStore=*/true);
  // The palette is 344 by 74. Its x is half of 1000, and 3000 is pulled up to 800 - 74 = 726 so
  // that the bottom edge just fits.
  EXPECT_EQ(pad.PaletteRect(), (gdi::Rect{500, 726, 844, 800}));
  Run(pad, [&] {
    EXPECT_EQ(user_.shown().back().palette, (gdi::Rect{500, 726, 844, 800}));
    // Dragging the caption moves the palette.
    ASSERT_TRUE(user_.HandwritingMouse(kPalette, ui::MouseKind::LeftDown, 50, 10,
                                       ui::kMkLButton, 0));
    // Coordinates are relative to the palette, so the move is 300 left and 400 up, from (500, 726)
    // to (200, 326).
    ASSERT_TRUE(user_.HandwritingMouse(kPalette, ui::MouseKind::Move, 50 - 300, 10 - 400,
                                       ui::kMkLButton, 0));
    // The palette has followed the pointer by now, so the release is at the same place inside it
    // as the press.
    ASSERT_TRUE(user_.HandwritingMouse(kPalette, ui::MouseKind::LeftUp, 50, 10, 0, 0));
    EXPECT_EQ(pad.PaletteRect(), (gdi::Rect{200, 326, 544, 400}));
    // The palette is drawn in place: its caption and its strip's gradient.
    EXPECT_EQ(pad.picture().Pixel(201, 327), kCaptionColour);
    EXPECT_EQ(pad.picture().Pixel(201, 326 + 60), kAppWorkspace);
    Key(ui::kVkEscape);
  });
  // Escape gives up the ink, but the palette's position is written all the same.
  EXPECT_EQ(StoredPalettePosition(*store_, "xx"), 200);
  EXPECT_EQ(StoredPalettePosition(*store_, "yy"), 326);
}

TEST_F(PadTest, PenWidthDialogRefusesWidthsOutsideTwoToTwentyEight) {
  // 1 and 29 lie just outside the limits, and the last two are not numbers at all. Each gets its
  // own user, so the queue and the list of shown windows start empty.
  for (const char* refused : {"1", "29", "260", "", "abc"}) {
    scripted::ScriptedUser user(clock_);
    user.Push(Type(refused));
    user.Push(Type("9"));
    EXPECT_EQ(RunPenWidthDialog(user, ansi_, 7, 5), 9) << refused;
    // One dialog and one message: after a refusal the same dialog stays open and takes the next
    // answer, 9.
    ASSERT_EQ(user.shown().size(), 2u) << refused;
    EXPECT_EQ(user.shown()[0].kind, "dialog");
    EXPECT_EQ(user.shown()[0].id, kPenWidthDialogId);
    EXPECT_EQ(user.shown()[0].ownerWindow, 7);
    EXPECT_EQ(user.shown()[1].text, ansi_.FromUtf8("请设置笔宽在范围[2,28]之间"));
    EXPECT_EQ(user.shown()[1].title, ansi_.FromUtf8("错误"));
  }
  // What the dialog shows first: 4 below 2, 28 above it.
  struct Case {
    // 2 and 28 are the limits themselves and are shown unchanged; only values beyond them are
    // replaced.
    int32_t initial;
    const char* shown;
  } cases[] = {{0, "4"}, {1, "4"}, {2, "2"}, {28, "28"}, {30, "28"}};
  for (const Case& c : cases) {
    scripted::ScriptedUser user(clock_);
    // Cancelling returns no width, not even the corrected one that was shown.
    user.Push(Escape());
    EXPECT_EQ(RunPenWidthDialog(user, ansi_, 0, c.initial), std::nullopt);
    EXPECT_EQ(user.shown()[0].values.at("width"), c.shown);
  }
}

TEST_F(PadTest, TheDialogsChangeTheCanvasAndTheSettingsOnlyWhenAccepted) {
  settings_.penWidth = 5;
  // The sensitivity dialog has to open on this level, which is checked below as initial row 5.
  settings_.penWriteSet = 5;
  SignPadDialog popup = Popup();
  // The queue follows the order of the clicks below. The first pen width dialog uses two answers,
  // because 29 is refused and 9 is then accepted.
  user_.Push(Type("29"));
  user_.Push(Type("9"));   // pen width
  user_.Push(Row(0));      // sensitivity: level 0
  user_.Push(Escape());    // pen width again, cancelled
  UserAnswer colour;
  colour.kind = UserAnswer::Kind::Button;
  colour.colour = 0x00FF00;
  user_.Push(colour);
  Run(popup, [&] {
    Click(kPopup, command::kPenWidth);
    Click(kPopup, command::kSensitivity);
    Click(kPopup, command::kPenWidth);
    Click(kPopup, command::kColour);
  });
  EXPECT_EQ(popup.canvas().penWidth, 9);
  EXPECT_EQ(settings_.penWidth, 9);
  EXPECT_EQ(popup.canvas().level, 0);
  EXPECT_EQ(settings_.penWriteSet, 0);
  EXPECT_EQ(settings_.userColor, 0x00FF00u);
  std::vector<const scripted::Shown*> dialogs = ShownOf("dialog");
  // The refused width opens no further dialog, and the colour dialog is listed under its own kind.
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[1]->id, kSensitivityDialogId);
  EXPECT_EQ(dialogs[1]->initialRow, 5);
  // One row for each level, counted from 0, so row 11 is the twelfth.
  EXPECT_EQ(dialogs[1]->rows.size(), 12u);
  EXPECT_EQ(dialogs[1]->rows[11][0], ansi_.FromUtf8("灵敏度十二"));
  // Shows the width accepted by the first dialog; as this one is cancelled, 9 also remains in the
  // canvas and the settings.
  EXPECT_EQ(dialogs[2]->values.at("width"), "9");
  // The colour dialog opened with the canvas colour.
  EXPECT_EQ(ShownOf("colour").at(0)->colour, 255u);
}

TEST_F(PadTest, TheDesktopsStylusWritesWithItsPressureAndClicksTheToolbar) {
  settings_.penWidth = 10;
  settings_.penWriteSet = 11;  // linear
  SignPadDialog popup = Popup();
  Run(popup, [&] {
    // The pen is sent straight to the window because the scripted mouse carries no pressure.
    popup.Pen(kPopup, ui::PenKind::Down, 100, 100, 512, true);
    popup.Pen(kPopup, ui::PenKind::Move, 150, 120, 1024, true);
    popup.Pen(kPopup, ui::PenKind::Move, 160, 130, 0, false);  // hovering: no point
    popup.Pen(kPopup, ui::PenKind::Up, 160, 130, 0, false);
    ASSERT_NE(popup.canvas().ink(), nullptr);
    const std::vector<InkPoint>& points = popup.canvas().ink()->strokes().at(0).points;
    // Only the press and the move in contact leave a point; hovering and lifting add none.
    ASSERT_EQ(points.size(), 2u);
    // The band's 40 rows come off y, so 120 becomes 80. The third value is the width computed from
    // the pressure, not the pressure itself.
    EXPECT_EQ(points[1], (InkPoint{150, 80, static_cast<uint16_t>(PressureToWidth(1024, 11, 10, false))}));
    // On the band the pen clicks like the left button.
    const gdi::Rect cell = CellOf(command::kEraser);
    // Row 10 lies on the band, so this press reaches a button and writes no point.
    popup.Pen(kPopup, ui::PenKind::Down, cell.left + 5, 10, 300, true);
    popup.Pen(kPopup, ui::PenKind::Up, cell.left + 5, 10, 0, false);
    EXPECT_TRUE(popup.canvas().eraser);
  });
}

TEST_F(PadTest, ThePopupSitsOnTheRightMonitorAndShrinksToIt) {
  user_.SetScreenSize(2944, 1080);
  // The two monitors stand side by side, 1024 and 1920 wide, which together make the 2944 of the
  // screen.
  user_.SetMonitors({{0, 0, 1024, 768}, {1024, 0, 2944, 1080}});
  SignPadDialog popup = Popup(0, 0);
  ui::HandwritingWindowSpec spec = popup.Spec();
  // A requested size of 0 by 0 becomes 800 by 640, centred on the right monitor: (1920 - 800) / 2
  // = 560 and (1080 - 640) / 2 = 220.
  EXPECT_EQ(spec.client, (gdi::Rect{1024 + 560, 220, 1024 + 1360, 860}));
  EXPECT_TRUE(spec.resizable);
  EXPECT_EQ(spec.icon, 202);
  EXPECT_EQ(spec.title, ansi_.FromUtf8("手写签批窗口"));
  EXPECT_EQ(spec.canvasWidth, 1920);
  // The monitor's height less the band: 1080 - 40. The canvas is as large as the monitor allows,
  // whatever the window's first size.
  EXPECT_EQ(spec.canvasHeight, 1040);
  Run(popup, [&] {
    popup.Resized(700, 500);
    EXPECT_EQ(popup.picture().width(), 700);
    // Larger than its monitor: the window shrinks to it.
    popup.Resized(3000, 500);
    Key(ui::kVkLeft);
    EXPECT_EQ(popup.picture().width(), 1920);
    EXPECT_EQ(popup.picture().height(), 500);
  });
}

}  // namespace
}  // namespace velumar::handwriting
