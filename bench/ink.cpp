// Handwriting ink. PenMove on a full-HD canvas (widths 1, 5 and 28, moves of
// 20 pixels over fresh white) against a plain fill of exactly the pixels one
// such move changes and against one full-HD frame copy (memcpy of 1920 x 1080
// x 3 bytes); Serialize and Parse of 10,000 points in 100 strokes against a
// plain loop of the same little-endian writes and reads without checks; and
// RenderInk of that ink into 800 x 400.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/ratio_reporter.h"
#include "handwriting/ink.h"

namespace {

using namespace velumar;

// Times drawing, storing, reading and rendering pen strokes, with plain loops as the yardstick for
// the first three. Writer drives an InkStore over an Owner's canvas, for the timed moves and also
// for ChangedPixels, which finds the pixels the plain fill writes. The storage benchmarks share
// the ink of TenThousandPoints, which is the same in each call because its seed is fixed. PenMove
// changes rows with the timer paused.
constexpr int32_t kW = 1920, kH = 1080;
constexpr int32_t kStep = 20;

// Gives the ink a canvas, a fixed pen and a refresh that does nothing, so the timing holds no
// repaint work.
struct Owner : handwriting::InkOwner {
  explicit Owner(int32_t width) : surface(*gdi::Surface::Create(kW, kH)), width(width) {}
  gdi::Surface& InkSurface() override { return surface; }
  int32_t Sensitivity() const override { return 0; }
  int32_t PenWidth() const override { return width; }
  gdi::ColorRef PenColour() const override { return 0x0000FF; }
  void RefreshRect(int32_t, int32_t, int32_t, int32_t) override {}
  gdi::Surface surface;
  int32_t width;
};

// A stroke along one row, moved on by 20 pixels per call; a new row (and,
// after the last, a white canvas) starts with a fresh stroke whose smoothing
// window is filled before the move that is measured.
class Writer {
 public:
  explicit Writer(int32_t width) : owner_(width), ink_(&owner_) { StartRow(); }
  void Move() {
    x_ += kStep;
    ink_.PenMove(x_, y_, 0);
  }
  // After the warm-up moves x_ is 140, so a row allows 86 more moves and this turns true at x_ =
  // 1860.
  bool RowDone() const { return x_ + kStep >= kW - 40; }
  void NextRow() {
    ink_.PenUp();
    y_ += 70;
    // Rows lie at 40, 110 and so on to 1020, 15 in all; the next would be 1090, so the canvas is
    // cleared. The new store also drops the collected strokes, so they do not pile up over a long
    // run.
    if (y_ >= kH - 40) {
      y_ = 40;
      owner_.surface.Fill(gdi::kWhite);
      ink_ = handwriting::InkStore(&owner_);
    }
    StartRow();
  }
  gdi::Surface& surface() { return owner_.surface; }

 private:
  void StartRow() {
    x_ = 40;
    ink_.PenDown(x_, y_, 0);
    for (int i = 0; i < 5; ++i) Move();
  }
  // Declared before ink_, which is given its address; for the same reason a Writer must not be
  // copied or moved.
  Owner owner_;
  handwriting::InkStore ink_;
  int32_t x_ = 40, y_ = 40;
};

void PenMove(benchmark::State& state) {
  Writer writer(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    writer.Move();
    if (writer.RowDone()) {
      state.PauseTiming();
      writer.NextRow();
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(writer.surface().bits().data());
}

// The byte offsets of the pixels one steady move of that width changes.
std::vector<size_t> ChangedPixels(int32_t width) {
  Writer writer(width);
  // With the five warm-up moves this brings x_ to 340, so the compared move goes from 340 to 360,
  // in the middle of a stroke.
  for (int i = 0; i < 10; ++i) writer.Move();
  std::vector<uint8_t> before(writer.surface().bits().begin(), writer.surface().bits().end());
  writer.Move();
  std::vector<size_t> changed;
  auto bits = writer.surface().bits();
  // Stepping by 3 stays on pixel starts because a row of 1920 * 3 = 5760 bytes is a multiple of 4
  // and needs no padding.
  for (size_t i = 0; i + 2 < bits.size(); i += 3) {
    if (bits[i] != before[i] || bits[i + 1] != before[i + 1] || bits[i + 2] != before[i + 2])
      changed.push_back(i);
  }
  return changed;
}

void PlainFillOfChangedPixels(benchmark::State& state) {
  const std::vector<size_t> changed = ChangedPixels(static_cast<int32_t>(state.range(0)));
  gdi::Surface surface = *gdi::Surface::Create(kW, kH);
  uint8_t* bits = surface.bits().data();
  uint8_t shade = 0;
  for (auto _ : state) {
    // A new value each round keeps the writes from being repeats; wrapping after 255 does no harm.
    ++shade;
    for (size_t at : changed) {
      bits[at] = shade;
      bits[at + 1] = 0;
      bits[at + 2] = 0xFF;
    }
    benchmark::ClobberMemory();
  }
  state.counters["pixels"] = static_cast<double>(changed.size());
}

void FrameCopy(benchmark::State& state) {
  std::vector<uint8_t> from(size_t{kW} * kH * 3, 0x7F), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
}

// 100 strokes of 100 points, target rect 800 x 400.
handwriting::InkStore TenThousandPoints() {
  std::mt19937 rng(11);
  std::vector<uint8_t> data;
  auto le16 = [&](uint16_t v) {
    data.push_back(static_cast<uint8_t>(v));
    data.push_back(static_cast<uint8_t>(v >> 8));
  };
  // The 12-byte header: the stroke count of 100 is the fifth value, at byte 8, where PlainReads
  // looks for it.
  for (uint16_t v : {0, 0, 800, 400, 100, 0}) le16(v);
  for (int s = 0; s < 100; ++s) {
    for (int b = 0; b < 4; ++b) data.push_back(static_cast<uint8_t>(rng()));
    le16(100);
    // The record's length in bytes, its own 8-byte head included: 8 + 100 points * 6 = 608.
    le16(8 + 600);
    int32_t x = static_cast<int32_t>(rng() % 800), y = static_cast<int32_t>(rng() % 400);
    for (int p = 0; p < 100; ++p) {
      x = std::clamp<int32_t>(x + static_cast<int32_t>(rng() % 11) - 5, 0, 799);
      y = std::clamp<int32_t>(y + static_cast<int32_t>(rng() % 11) - 5, 0, 399);
      le16(static_cast<uint16_t>(1 + rng() % 12));
      le16(static_cast<uint16_t>(x));
      le16(static_cast<uint16_t>(y));
    }
  }
  handwriting::InkStore ink;
  ink.Parse(data);
  return ink;
}

void Serialize(benchmark::State& state) {
  const handwriting::InkStore ink = TenThousandPoints();
  for (auto _ : state) {
    std::vector<uint8_t> out = ink.Serialize(false);
    benchmark::DoNotOptimize(out.data());
  }
}

// The same bytes written by a loop that checks nothing.
void PlainWrites(benchmark::State& state) {
  const handwriting::InkStore ink = TenThousandPoints();
  for (auto _ : state) {
    size_t total = 12;
    for (const auto& s : ink.strokes()) total += 8 + 6 * s.points.size();
    // The header stays zero, as only its size matters here. The total is 12 + 100 * 608 = 60812
    // bytes, reserved at once so that the pushes do not reallocate.
    std::vector<uint8_t> out(12);
    out.reserve(total);
    auto le16 = [&](uint16_t v) {
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    };
    for (const auto& s : ink.strokes()) {
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(s.colour >> (8 * b)));
      le16(static_cast<uint16_t>(s.points.size()));
      le16(static_cast<uint16_t>(8 + 6 * s.points.size()));
      for (const auto& p : s.points) {
        le16(p.width);
        le16(p.x);
        le16(p.y);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void Parse(benchmark::State& state) {
  const std::vector<uint8_t> data = TenThousandPoints().Serialize(false);
  for (auto _ : state) {
    handwriting::InkStore ink;
    ink.Parse(data);
    benchmark::DoNotOptimize(ink.strokes().data());
  }
}

// The same reads into the same strokes, trusting every count and length.
void PlainReads(benchmark::State& state) {
  const std::vector<uint8_t> data = TenThousandPoints().Serialize(false);
  for (auto _ : state) {
    const uint8_t* p = data.data();
    auto le16 = [&](size_t at) { return static_cast<uint16_t>(p[at] | (p[at + 1] << 8)); };
    std::vector<handwriting::InkStroke> strokes;
    const int count = le16(8);
    size_t at = 12;
    for (int s = 0; s < count; ++s) {
      handwriting::InkStroke stroke;
      // The top byte is cast before its shift, since shifting it as an int could reach the sign
      // bit.
      stroke.colour = static_cast<uint32_t>(p[at] | (p[at + 1] << 8) | (p[at + 2] << 16)) |
                      (static_cast<uint32_t>(p[at + 3]) << 24);
      const size_t n = le16(at + 4), length = le16(at + 6);
      stroke.points.resize(n);
      for (size_t k = 0; k < n; ++k) {
        const size_t q = at + 8 + 6 * k;
        // In the data the width comes before x and y; in the point it comes last.
        stroke.points[k] = {le16(q + 2), le16(q + 4), le16(q)};
      }
      strokes.push_back(std::move(stroke));
      // Moves on by the stored length, 608 here, and not by the point count.
      at += length;
    }
    benchmark::DoNotOptimize(strokes.data());
  }
}

void RenderInk(benchmark::State& state) {
  handwriting::InkStore ink = TenThousandPoints();
  gdi::Surface surface = *gdi::Surface::Create(800, 400);
  for (auto _ : state) {
    // Clears the last round's ink, so each round draws on white; the fill is part of the measured
    // time.
    surface.Fill(gdi::kWhite);
    handwriting::PixelBuffer buffer = handwriting::PixelBuffer::Of(surface);
    ink.RenderInk(buffer, 0, 0, 100);
    benchmark::DoNotOptimize(surface.bits().data());
  }
}

BENCHMARK(PenMove)->Arg(1)->Arg(5)->Arg(28)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainFillOfChangedPixels)->Arg(1)->Arg(5)->Arg(28)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(Serialize)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainWrites)->Unit(benchmark::kMicrosecond);
BENCHMARK(Parse)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainReads)->Unit(benchmark::kMicrosecond);
BENCHMARK(RenderInk)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // PenMove/28 is in two pairs, against the plain fill and against the frame copy. RenderInk has
  // no counterpart and is in none.
  return velumar::bench::RunWithRatios(
      argc, argv,
      {{"PenMove/1", "PlainFillOfChangedPixels/1"},
       {"PenMove/5", "PlainFillOfChangedPixels/5"},
       {"PenMove/28", "PlainFillOfChangedPixels/28"},
       {"PenMove/28", "FrameCopy"},
       {"Serialize", "PlainWrites", true},
       {"Parse", "PlainReads", true}});
}
