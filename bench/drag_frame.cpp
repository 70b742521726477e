// The drag frame's update while a seal is dragged: erasing the frame of a
// 600 x 600 seal and drawing it one step further on a 1920 x 1080 screen,
// against a plain loop that inverts the same pixels of the same pieces (the
// checkerboard's white squares) on the same surface.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "bench/ratio_reporter.h"
#include "control/interact/drag_frame.h"
#include "platform/gdi/device_context.h"

namespace {

using namespace velumar;

constexpr gdi::Rect kFrame{400, 200, 1000, 800};

gdi::Rect Step(const gdi::Rect& r, int32_t d) {
  return {r.left + d, r.top + d, r.right + d, r.bottom + d};
}

// The frame's pieces as (x, y, w, h), as the frame defines them.
std::array<gdi::Rect, 6> Pieces(const gdi::Rect& r) {
  const int32_t l = r.left, t = r.top, rt = r.right, b = r.bottom;
  const int32_t cx = (l + rt) / 2, cy = (t + b) / 2;
  auto piece = [](int32_t x, int32_t y, int32_t w, int32_t h) {
    return gdi::Rect{x, y, x + w, y + h};
  };
  return {piece(l, t, 3, b - t),      piece(l + 2, t, rt - l - 2, 3),
          piece(l, b, rt - l + 3, 3), piece(rt + 2, t, 3, b - t + 2),
          piece(cx - 10, cy, 20, 1),  piece(cx, cy - 10, 1, 20)};
}

void PlainInvert(gdi::Surface& s, const gdi::Rect& r) {
  for (const gdi::Rect& p : Pieces(r)) {
    for (int32_t y = p.top; y < p.bottom; ++y) {
      uint8_t* row = s.RowFromTop(y);
      for (int32_t x = p.left; x < p.right; ++x) {
        if (((x + y) & 1) != 0) continue;
        uint8_t* px = row + static_cast<size_t>(x) * 3;
        px[0] ^= 0xFF;
        px[1] ^= 0xFF;
        px[2] ^= 0xFF;
      }
    }
  }
}

void DragFrameUpdate(benchmark::State& state) {
  gdi::Surface screen = *gdi::Surface::Create(1920, 1080);
  gdi::DeviceContext dc(screen);
  gdi::Rect current = kFrame;
  control::interact::DrawDragFrame(dc, current);
  int32_t d = 1;
  for (auto _ : state) {
    control::interact::DrawDragFrame(dc, current);
    current = Step(current, d);
    d = -d;
    control::interact::DrawDragFrame(dc, current);
    benchmark::DoNotOptimize(screen.bits().data());
  }
}

void PlainXorUpdate(benchmark::State& state) {
  gdi::Surface screen = *gdi::Surface::Create(1920, 1080);
  gdi::Rect current = kFrame;
  PlainInvert(screen, current);
  int32_t d = 1;
  for (auto _ : state) {
    PlainInvert(screen, current);
    current = Step(current, d);
    d = -d;
    PlainInvert(screen, current);
    benchmark::DoNotOptimize(screen.bits().data());
  }
}

BENCHMARK(DragFrameUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainXorUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return velumar::bench::RunWithRatios(argc, argv, {{"DragFrameUpdate", "PlainXorUpdate", true}});
}
