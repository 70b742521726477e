// The screen services on a real X display (the test runs under its own
// Xvfb of 1280 x 800): windows are found where they were moved by xdotool,
// captures give the colours the windows show, the pointer goes where it was
// sent.
#include "platform/linux/x11_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace velumar::desktop {
namespace {

constexpr gdi::ColorRef kRose = gdi::Rgb(200, 30, 60);
constexpr gdi::ColorRef kSky = gdi::Rgb(20, 140, 220);

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Runs the main context until `done` holds; false after 5 seconds.
bool PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

class X11Screen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check()) << "no display: the test runs under with_display.sh";
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "#rose { background: rgb(200,30,60); }"
                                    "#sky { background: rgb(20,140,220); }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_USER);
    g_object_unref(css);
  }

  void TearDown() override {
    for (GtkWindow* w : windows_) gtk_window_destroy(w);
    PumpUntil([] { return !g_main_context_pending(nullptr); });
  }

  GdkDisplay* display() { return gdk_display_get_default(); }

  // A realized window titled `title` whose client is `width` x `height`:
  // one colour block, or two stacked halves (rose above sky).
  GtkWindow* NewWindow(const char* title, int width, int height, bool decorated, bool halves) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    windows_.push_back(window);
    gtk_window_set_title(window, title);
    gtk_window_set_decorated(window, decorated);
    // A header bar: GTK draws the title bar itself, inside the X window.
    if (decorated) gtk_window_set_titlebar(window, gtk_header_bar_new());
    gtk_window_set_resizable(window, FALSE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (int part = 0; part < (halves ? 2 : 1); ++part) {
      GtkWidget* block = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      gtk_widget_set_name(block, part == 0 ? "rose" : "sky");
      gtk_widget_set_size_request(block, width, halves ? height / 2 : height);
      gtk_box_append(GTK_BOX(box), block);
    }
    gtk_window_set_child(window, box);
    gtk_widget_realize(GTK_WIDGET(window));
    return window;
  }

  void Show(GtkWindow* window) {
    gtk_window_present(window);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  }

  // Captures `rect` until its pixel at `probe` shows `colour` (the window
  // was drawn), then returns that capture.
  std::optional<gdi::Surface> CaptureWhenDrawn(const gdi::Rect& rect, gdi::Point probe,
                                               gdi::ColorRef colour) {
    std::optional<gdi::Surface> shot;
    PumpUntil([&] {
      shot = x11::CaptureScreen(display(), rect);
      return shot && shot->Pixel(probe.x, probe.y) == colour;
    });
    return shot;
  }

  std::vector<GtkWindow*> windows_;
};

TEST_F(X11Screen, MovedWindowIsFoundThereByItsTitle) {
  GtkWindow* plain = NewWindow("velumar-moved-plain", 80, 60, false, false);
  ASSERT_TRUE(x11::MoveTo(plain, 100, 120));
  Show(plain);
  const std::string geometry =
      Output("xdotool search --name '^velumar-moved-plain$' getwindowgeometry 2>&1");
  EXPECT_NE(geometry.find("Position: 100,120"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Geometry: 80x60"), std::string::npos) << geometry;
  auto origin = x11::ClientOrigin(plain);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->x, 100);
  EXPECT_EQ(origin->y, 120);

  // With GTK's own title bar the client starts below it: the X window is
  // placed higher so that the client lands on the point.
  GtkWindow* titled = NewWindow("velumar-moved-titled", 80, 60, true, false);
  ASSERT_TRUE(x11::MoveTo(titled, 400, 300));
  Show(titled);
  origin = x11::ClientOrigin(titled);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->x, 400);
  EXPECT_EQ(origin->y, 300);
  int wx = 0, wy = 0;
  const std::string titledGeometry =
      Output("xdotool search --name '^velumar-moved-titled$' getwindowgeometry");
  ASSERT_EQ(std::sscanf(titledGeometry.c_str() + titledGeometry.find("Position:"),
                        "Position: %d,%d", &wx, &wy),
            2)
      << titledGeometry;
  EXPECT_LE(wx, 400);
  EXPECT_LT(wy, 300);
}

TEST_F(X11Screen, CaptureGivesTheWindowsColoursTopDown) {
  GtkWindow* window = NewWindow("velumar-capture", 80, 80, false, true);
  ASSERT_TRUE(x11::MoveTo(window, 300, 200));
  Show(window);
  auto shot = CaptureWhenDrawn({300, 200, 380, 280}, {79, 79}, kSky);
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->width(), 80);
  ASSERT_EQ(shot->height(), 80);
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 80; ++x)
      ASSERT_EQ(shot->Pixel(x, y), y < 40 ? kRose : kSky) << x << "," << y;
}

TEST_F(X11Screen, CaptureIsWhiteOffTheScreen) {
  GtkWindow* window = NewWindow("velumar-corner", 80, 80, false, false);
  ASSERT_TRUE(x11::MoveTo(window, 1240, 760));
  Show(window);
  // 40 x 40 of the window lie on the 1280 x 800 screen, the rest off it.
  auto shot = CaptureWhenDrawn({1240, 760, 1320, 840}, {0, 0}, kRose);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->Pixel(39, 39), kRose);
  EXPECT_EQ(shot->Pixel(40, 10), gdi::kWhite);
  EXPECT_EQ(shot->Pixel(10, 40), gdi::kWhite);
  EXPECT_EQ(shot->Pixel(79, 79), gdi::kWhite);
  // Wholly off the screen: white, of the asked size.
  auto off = x11::CaptureScreen(display(), {-300, -200, -290, -190});
  ASSERT_TRUE(off);
  EXPECT_EQ(off->width(), 10);
  EXPECT_EQ(off->Pixel(5, 5), gdi::kWhite);
  EXPECT_FALSE(x11::CaptureScreen(display(), {10, 10, 10, 20}));
}

TEST_F(X11Screen, WarpedPointerIsWhereXdotoolFindsIt) {
  ASSERT_TRUE(x11::WarpPointer(display(), 321, 234));
  const std::string location = Output("xdotool getmouselocation");
  EXPECT_EQ(location.rfind("x:321 y:234 ", 0), 0u) << location;
  Output("xdotool mousemove 50 60");
  auto at = x11::PointerPosition(display());
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x, 50);
  EXPECT_EQ(at->y, 60);
}

TEST_F(X11Screen, MonitorsAreTheDisplaysScreen) {
  const std::vector<gdi::Rect> monitors = x11::Monitors(display());
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0], (gdi::Rect{0, 0, 1280, 800}));
}

TEST_F(X11Screen, ShapedWindowShowsOnlyTheMaskedPixels) {
  const gdi::Rect at{500, 300, 580, 380};
  auto before = x11::CaptureScreen(display(), at);
  ASSERT_TRUE(before);
  ASSERT_NE(before->Pixel(10, 40), kRose);
  GtkWindow* window = NewWindow("velumar-shaped", 80, 80, false, false);
  ASSERT_TRUE(x11::MoveTo(window, at.left, at.top));
  // The left half and the top row are cut away.
  auto mask = gdi::Surface::Create(80, 80, gdi::kWhite);
  ASSERT_TRUE(mask);
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 80; ++x)
      if (x < 40 || y == 0) mask->SetPixel(x, y, gdi::kBlack);
  ASSERT_TRUE(x11::SetShape(window, *mask));
  Show(window);
  auto shot = CaptureWhenDrawn(at, {60, 40}, kRose);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->Pixel(10, 40), before->Pixel(10, 40));
  EXPECT_EQ(shot->Pixel(39, 70), before->Pixel(39, 70));
  EXPECT_EQ(shot->Pixel(60, 0), before->Pixel(60, 0));
  EXPECT_EQ(shot->Pixel(40, 1), kRose);
  EXPECT_EQ(shot->Pixel(79, 79), kRose);
}

}  // namespace
}  // namespace velumar::desktop
