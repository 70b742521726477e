// The handwriting windows on a real X display, driven by real input:
// xdotool moves and presses the pointer and types keys (from a second
// thread, while the window's nested loop runs), the window manager's close
// request is sent as a window manager sends it. A small window of the
// control's side draws a stroke where the left button drags; the screen
// must show it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gtk_ui.h"
#include "platform/linux/x11_screen.h"
#include "unit/desktop/window_manager.h"

namespace velumar::desktop {
namespace {

struct MouseRecord {
  ui::HandwritingTarget target;
  ui::MouseKind kind;
  int32_t x, y;
  uint32_t buttons;
};

// The control's side: a white picture with a black 3 x 3 dot at every
// point the left button drags over; Return and Escape close it.
class StrokeWindow final : public ui::HandwritingWindow {
 public:
  StrokeWindow(int32_t width, int32_t height, std::optional<gdi::Rect> palette = std::nullopt)
      : picture_(*gdi::Surface::Create(width, height)), palette_(palette) {}

  void Attach(ui::HandwritingFrame* frame) override {
    attaches.push_back(frame != nullptr);
    attached = frame != nullptr;
    frame_ = frame;
    if (frame != nullptr && resizeOnAttach)
      frame->ResizeClient(resizeOnAttach->x, resizeOnAttach->y);
  }
  const gdi::Surface& Picture() override { return picture_; }
  std::optional<gdi::Rect> TakeDirty() override { return std::exchange(dirty_, std::nullopt); }
  std::optional<gdi::Rect> PaletteRect() const override { return palette_; }
  void Mouse(ui::HandwritingTarget target, ui::MouseKind kind, int32_t x, int32_t y,
             uint32_t buttons, int32_t) override {
    if (mice.empty()) clientAtFirstEvent = frame_->ClientRect();
    mice.push_back({target, kind, x, y, buttons});
    if (target != ui::HandwritingTarget::Palette && (buttons & ui::kMkLButton) != 0) Dot(x, y);
    if (kind == ui::MouseKind::LeftUp) ups++;
  }
  void Key(int key) override {
    keys.push_back(key);
    if (key == ui::kVkReturn || key == ui::kVkEscape) frame_->Close();
  }
  void Resized(int32_t width, int32_t height) override {
    resizes.push_back({width, height});
    lastWidth = width;
    lastHeight = height;
    picture_ = *gdi::Surface::Create(width, height);
    dirty_ = gdi::Rect{0, 0, width, height};
  }
  void Closed() override {
    closed = true;
    frame_->Close();
  }
  int TabletDescriptor() const override { return -1; }
  void TabletReady() override {}

  ui::HandwritingFrame* frame() const { return frame_; }

  std::vector<bool> attaches;
  std::vector<MouseRecord> mice;
  std::vector<int> keys;
  std::vector<gdi::Point> resizes;
  std::optional<gdi::Point> resizeOnAttach;
  gdi::Rect clientAtFirstEvent;
  std::atomic<int> ups{0};
  std::atomic<bool> attached{false};
  std::atomic<int> lastWidth{0}, lastHeight{0};
  bool closed = false;

 private:
  void Dot(int32_t x, int32_t y) {
    gdi::Rect r{x - 1, y - 1, x + 2, y + 2};
    for (int32_t py = r.top; py < r.bottom; ++py)
      for (int32_t px = r.left; px < r.right; ++px)
        if (px >= 0 && py >= 0 && px < picture_.width() && py < picture_.height())
          picture_.SetPixel(px, py, gdi::kBlack);
    if (dirty_)
      r = {std::min(r.left, dirty_->left), std::min(r.top, dirty_->top),
           std::max(r.right, dirty_->right), std::max(r.bottom, dirty_->bottom)};
    dirty_ = r;
  }

  gdi::Surface picture_;
  std::optional<gdi::Rect> palette_;
  std::optional<gdi::Rect> dirty_;
  ui::HandwritingFrame* frame_ = nullptr;
};

void Xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The id of the last shown window with this exact title.
std::string LastWindow(const std::string& utf8Title) {
  std::string ids = Output("xdotool search --onlyvisible --name '^" + utf8Title + "$'");
  while (!ids.empty() && ids.back() == '\n') ids.pop_back();
  const size_t line = ids.rfind('\n');
  return line == std::string::npos ? ids : ids.substr(line + 1);
}

// Waits until a window with this exact title is shown.
void AwaitWindow(const std::string& utf8Title) {
  Xdotool("search --sync --onlyvisible --name '^" + utf8Title + "$'");
}

class HandwritingWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_ = GtkUi::Open(codec_);
    ASSERT_NE(ui_, nullptr) << "no display: the test runs under with_display.sh";
    title_ = codec_.FromUtf8(kTitleUtf8);
  }
  void TearDown() override {
    if (input_.joinable()) input_.join();
  }

  // Real input from a second thread while the window runs.
  template <typename F>
  void Drive(F&& f) {
    input_ = std::thread(std::forward<F>(f));
  }

  // Closes the window once `ready` holds and the screen shows black at
  // every `points` (client coordinates); the capture of the client is kept.
  void CloseWhenShown(StrokeWindow& window, std::function<bool()> ready,
                      std::vector<gdi::Point> points) {
    watch_ = {&window, std::move(ready), std::move(points), this};
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto* watch = static_cast<Watch*>(data);
          if (watch->window->frame() == nullptr || !watch->ready()) return G_SOURCE_CONTINUE;
          auto shot = watch->test->ui_->CaptureScreen(watch->window->frame()->ClientRect());
          bool shown = shot.has_value();
          for (gdi::Point p : watch->points) shown = shown && shot->Pixel(p.x, p.y) == gdi::kBlack;
          if (!shown && ++watch->tries < 250) return G_SOURCE_CONTINUE;
          watch->test->shot_ = std::move(shot);
          watch->window->frame()->Close();
          return G_SOURCE_REMOVE;
        },
        &watch_);
  }

  static constexpr const char* kTitleUtf8 = "手写签批窗口";
  text::AnsiCodec codec_;
  std::unique_ptr<GtkUi> ui_;
  std::string title_;
  std::thread input_;
  std::optional<gdi::Surface> shot_;
  struct Watch {
    StrokeWindow* window = nullptr;
    std::function<bool()> ready;
    std::vector<gdi::Point> points;
    HandwritingWindows* test = nullptr;
    int tries = 0;
  } watch_;
};

TEST_F(HandwritingWindows, StrokeDraggedInThePopupIsOnTheScreen) {
  ui::HandwritingWindowSpec spec;
  spec.kind = ui::HandwritingKind::Popup;
  spec.client = {200, 150, 520, 390};
  spec.title = title_;
  StrokeWindow window(320, 240);
  Drive([] {
    AwaitWindow(kTitleUtf8);
    Xdotool("mousemove --sync 220 180 mousedown 1");
    for (int x = 230; x <= 320; x += 10) Xdotool("mousemove --sync " + std::to_string(x) + " 180");
    Xdotool("mouseup 1");
  });
  CloseWhenShown(window, [&] { return window.ups.load() > 0; }, {{20, 30}, {70, 30}, {120, 30}});
  ASSERT_TRUE(ui_->RunHandwritingWindow(spec, window));

  EXPECT_EQ(window.attaches, (std::vector<bool>{true, false}));
  EXPECT_EQ(window.clientAtFirstEvent, spec.client);
  // Moves with no button held until the press, then the drag.
  size_t press = 0;
  while (press < window.mice.size() && window.mice[press].kind == ui::MouseKind::Move) {
    EXPECT_EQ(window.mice[press].buttons, 0u);
    ++press;
  }
  ASSERT_GE(window.mice.size(), press + 3);
  const MouseRecord& down = window.mice[press];
  EXPECT_EQ(down.target, ui::HandwritingTarget::Popup);
  EXPECT_EQ(down.kind, ui::MouseKind::LeftDown);
  EXPECT_EQ(down.x, 20);
  EXPECT_EQ(down.y, 30);
  EXPECT_EQ(down.buttons, ui::kMkLButton);
  const MouseRecord& up = window.mice.back();
  EXPECT_EQ(up.kind, ui::MouseKind::LeftUp);
  EXPECT_EQ(up.x, 120);
  EXPECT_EQ(up.buttons, 0u);
  for (size_t i = press + 1; i + 1 < window.mice.size(); ++i) {
    EXPECT_EQ(window.mice[i].kind, ui::MouseKind::Move);
    EXPECT_EQ(window.mice[i].buttons, ui::kMkLButton);
  }
  // What the person sees is the stroke the window drew, and white beside it.
  ASSERT_TRUE(shot_);
  for (int32_t x = 20; x <= 120; x += 10) EXPECT_EQ(shot_->Pixel(x, 30), gdi::kBlack) << x;
  EXPECT_EQ(shot_->Pixel(70, 60), gdi::kWhite);
  EXPECT_EQ(shot_->Pixel(5, 5), gdi::kWhite);
}

TEST_F(HandwritingWindows, PadCoversItsMonitorAndRoutesThePalette) {
  ui::HandwritingWindowSpec spec;
  spec.kind = ui::HandwritingKind::Pad;
  spec.client = {0, 0, 1280, 800};
  const gdi::Rect palette{1000, 20, 1200, 120};
  StrokeWindow window(1280, 800, palette);
  std::string focused;
  Drive([&] {
    // The focused window is the pad, over the whole monitor.
    while (!window.attached) g_usleep(10 * 1000);
    for (int i = 0; i < 250; ++i) {
      focused = Output("xdotool getwindowfocus getwindowgeometry");
      if (focused.find("Geometry: 1280x800") != std::string::npos) break;
      g_usleep(20 * 1000);
    }
    // A drag that starts on the palette stays the palette's; then a stroke
    // on the pad; then the keys.
    Xdotool("mousemove --sync 1010 30 mousedown 1 mousemove --sync 900 300 mouseup 1");
    Xdotool("mousemove --sync 500 400 mousedown 1 mousemove --sync 520 400 mouseup 1");
    Xdotool("key Down Return");
  });
  ASSERT_TRUE(ui_->RunHandwritingWindow(spec, window));

  EXPECT_EQ(window.clientAtFirstEvent, spec.client);
  input_.join();
  EXPECT_NE(focused.find("Position: 0,0"), std::string::npos) << focused;
  EXPECT_NE(focused.find("Geometry: 1280x800"), std::string::npos) << focused;
  std::vector<MouseRecord> presses;
  for (const MouseRecord& m : window.mice)
    if (m.kind != ui::MouseKind::Move) presses.push_back(m);
  ASSERT_EQ(presses.size(), 4u);
  EXPECT_EQ(presses[0].target, ui::HandwritingTarget::Palette);
  EXPECT_EQ(presses[0].x, 10);
  EXPECT_EQ(presses[0].y, 10);
  EXPECT_EQ(presses[1].target, ui::HandwritingTarget::Palette);  // released off the palette
  EXPECT_EQ(presses[1].x, -100);
  EXPECT_EQ(presses[1].y, 280);
  EXPECT_EQ(presses[2].target, ui::HandwritingTarget::Pad);
  EXPECT_EQ(presses[2].x, 500);
  EXPECT_EQ(presses[2].y, 400);
  EXPECT_EQ(presses[3].target, ui::HandwritingTarget::Pad);
  EXPECT_EQ(window.keys, (std::vector<int>{ui::kVkDown, ui::kVkReturn}));
  EXPECT_FALSE(window.closed);
}

TEST_F(HandwritingWindows, CloseBoxAndResizeReachTheWindow) {
  ui::HandwritingWindowSpec spec;
  spec.kind = ui::HandwritingKind::Popup;
  spec.client = {100, 100, 420, 340};
  spec.title = title_;
  spec.resizable = true;
  StrokeWindow window(320, 240);
  window.resizeOnAttach = gdi::Point{300, 200};
  std::string geometry;
  Drive([&] {
    // The window asked for 300 x 200 as it opened; then the person makes it
    // 360 x 280 and closes it from its frame.
    AwaitWindow(kTitleUtf8);
    for (int i = 0; i < 250 && geometry.find("Geometry: 300x200") == std::string::npos; ++i) {
      g_usleep(20 * 1000);
      geometry = Output("xdotool search --onlyvisible --name '^手写签批窗口$' getwindowgeometry");
    }
    Xdotool("search --onlyvisible --name '^手写签批窗口$' windowsize 360 280");
    for (int i = 0; i < 250 && window.lastWidth != 360; ++i) g_usleep(20 * 1000);
    EXPECT_TRUE(RequestClose(kTitleUtf8));
  });
  ASSERT_TRUE(ui_->RunHandwritingWindow(spec, window));
  EXPECT_TRUE(window.closed);
  ASSERT_FALSE(window.resizes.empty());
  EXPECT_EQ(window.resizes.front().x, 300);
  EXPECT_EQ(window.resizes.front().y, 200);
  EXPECT_EQ(window.resizes.back().x, 360);
  EXPECT_EQ(window.resizes.back().y, 280);
  input_.join();
  EXPECT_NE(geometry.find("Geometry: 300x200"), std::string::npos) << geometry;
}

}  // namespace
}  // namespace velumar::desktop

namespace velumar::desktop {
namespace {

// The colour dialog: its Select button (bottom right) takes the colour it
// opened with, Escape and the close box give none.
TEST_F(HandwritingWindows, ColourDialogAnswers) {
  const gdi::ColorRef initial = gdi::Rgb(200, 30, 60);
  struct Case {
    const char* input;
    std::optional<gdi::ColorRef> expected;
  };
  for (const Case& c :
       {Case{"select", initial}, Case{"key Escape", std::nullopt}, Case{"", std::nullopt}}) {
    const std::string input = c.input;
    Drive([input] {
      AwaitWindow("颜色");
      if (input.empty()) {
        EXPECT_TRUE(RequestClose("颜色"));
      } else if (input == "select") {
        int x = 0, y = 0, w = 0, h = 0;
        const std::string g = Output("xdotool getwindowgeometry " + LastWindow("颜色"));
        const size_t at = g.find("Position:"), size = g.find("Geometry:");
        ASSERT_TRUE(at != std::string::npos && size != std::string::npos) << g;
        ASSERT_EQ(std::sscanf(g.c_str() + at, "Position: %d,%d", &x, &y), 2);
        ASSERT_EQ(std::sscanf(g.c_str() + size, "Geometry: %dx%d", &w, &h), 2);
        Xdotool("mousemove --sync " + std::to_string(x + w - 30) + " " +
                std::to_string(y + h - 15) + " click 1");
      } else
        Xdotool("windowfocus --sync " + LastWindow("颜色") + " " + input);
    });
    const std::optional<gdi::ColorRef> chosen = ui_->ChooseColour(initial, 0);
    input_.join();
    EXPECT_EQ(chosen, c.expected) << input;
  }
}

}  // namespace
}  // namespace velumar::desktop
