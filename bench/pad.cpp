// The full-screen handwriting pad (SignPad) on a 1920 x 1080 monitor. One
// tablet report through the pad: the packet handed to the pad's tablet
// session (mapping onto the screen, pressure, the ±2/±2/±4 filter), view ->
// canvas at the pad's zoom, PenMove on the full-HD canvas, and the refresh of
// the dirty rectangle into the pad's picture (a copy at zoom 128, a HALFTONE
// stretch at zoom 200). Against one full-HD frame copy (memcpy of 1920 x 1080
// x 3 bytes) in the same run; the goal is at most a tenth of it at both
// zooms. Also RedrawCanvas after an undo (the first toolbar button) of a
// 10,000-point ink: the screen picture copied into the canvas, the ink
// rendered, the view repainted; against the same frame copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "handwriting/sign_pad.h"
#include "handwriting/tablet_input.h"

namespace {

using namespace velumar;

constexpr int32_t kW = 1920, kH = 1080;

// A tablet whose one context hands out the packets queued for it.
class QueueTablet : public tablet::Tablet {
 public:
  tablet::DefaultContext Default() const override { return {"Bench Tablet", 10240, 7680, 0, 1023}; }
  std::unique_ptr<tablet::Context> Open() override { return std::make_unique<QueueContext>(); }
  std::string Describe() const override { return "bench tablet"; }

 private:
  class QueueContext : public tablet::Context {
   public:
    int descriptor() const override { return -1; }
    bool NextPacket(tablet::Packet&) override { return false; }
  };
};

// The frame of a pad shown alone on the screen.
class BenchFrame : public ui::HandwritingFrame {
 public:
  intptr_t handle() const override { return 7; }
  gdi::Rect ClientRect() const override { return {0, 0, kW, kH}; }
  void ResizeClient(int32_t, int32_t) override {}
  void Close() override {}
  Under WindowAt(gdi::Point screen) override {
    Under u;
    u.self = true;
    u.foreign = false;
    u.window = handle();
    u.client = screen;
    return u;
  }
};

// A pad over a full-HD screen picture, the whole screen its writing area.
class Bench {
 public:
  explicit Bench(int32_t zoom)
      : link_(std::make_unique<QueueTablet>()),
        services_{nullptr, &settings_, nullptr, &link_, &ansi_, handwriting::BandColours{}},
        pad_(services_, {0, 0, kW, kH}, {0, 0, kW, kH}, {kW, kH}, Screen()) {
    settings_.penWidth = 9;
    pad_.Attach(&frame_);
    if (zoom != handwriting::kZoomIdentity) {
      handwriting::ViewTransform v = handwriting::ViewTransform::Centred({kW, kH});
      v.zoom = zoom;
      pad_.SetView(v);
    }
  }
  ~Bench() { pad_.Attach(nullptr); }
  // False when the pad has no tablet session to take it.
  bool Packet(int32_t x, int32_t y, int32_t pressure) {
    tablet::Packet p;
    p.buttons = pressure > 0 ? tablet::kButtonTip : 0;
    p.x = x;
    p.y = y;
    p.pressure = pressure;
    return handwriting::HandOverPacket(link_, p);
  }
  // The points the ink holds.
  size_t Points() {
    size_t n = 0;
    if (const handwriting::InkStore* ink = pad_.canvas().ink())
      for (const auto& s : ink->strokes()) n += s.points.size();
    return n;
  }
  handwriting::SignPad& pad() { return pad_; }

 private:
  static gdi::Surface Screen() {
    gdi::Surface s = *gdi::Surface::Create(kW, kH);
    for (int32_t y = 0; y < kH; y += 7) {
      for (int32_t x = 0; x < kW; ++x)
        s.SetPixel(x, y, gdi::Rgb(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0x80));
    }
    return s;
  }
  sources::HandwritingSettings settings_;
  text::AnsiCodec ansi_{936};
  handwriting::TabletLink link_;
  handwriting::PadServices services_;
  BenchFrame frame_;
  handwriting::SignPad pad_;
};

// Reports along rows of the middle third of the screen (seen at both
// zooms), 2.5 screen pixels apart with a varying pressure, a new stroke per
// row; after the last row the ink is cleared.
class Pen {
 public:
  explicit Pen(int32_t zoom) : bench_(zoom) { Start(); }
  void Next() {
    x_ += 13;
    p_ = 300 + (p_ + 37) % 600;
    taken_ = bench_.Packet(x_, y_, p_) && taken_;
  }
  bool taken() const { return taken_; }
  size_t points() { return bench_.Points(); }
  bool RowDone() const { return x_ + 13 >= 6800; }
  void NextRow() {
    bench_.Packet(x_, y_, 0);
    y_ -= 160;
    if (y_ < 2700) {
      y_ = 5000;
      bench_.pad().OnToolbarCommand(handwriting::command::kUndo);
    }
    Start();
  }
  const gdi::Surface& picture() { return bench_.pad().picture(); }

 private:
  void Start() {
    x_ = 3500;
    bench_.Packet(x_, y_, 400);
    for (int i = 0; i < 6; ++i) Next();
  }
  Bench bench_;
  int32_t x_ = 3500, y_ = 5000, p_ = 400;
  bool taken_ = true;
};

void TabletReport(benchmark::State& state) {
  Pen pen(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    pen.Next();
    if (pen.RowDone()) {
      state.PauseTiming();
      pen.NextRow();
      state.ResumeTiming();
    }
  }
  if (!pen.taken() || pen.points() == 0) state.SkipWithError("the pad took no packets");
  state.counters["inkPoints"] = static_cast<double>(pen.points());
  benchmark::DoNotOptimize(pen.picture().bits().data());
}

void FrameCopy(benchmark::State& state) {
  std::vector<uint8_t> from(size_t{kW} * kH * 3, 0x7F), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
}

// 100 strokes of 100 reports each, written with the pen at zoom 128: zigzags
// 7.5 pixels a step to the right, past the ±2 pixel filter every time.
void WriteTenThousandPoints(Bench& bench) {
  std::mt19937 rng(5);
  for (int s = 0; s < 100; ++s) {
    int32_t x = 500 + static_cast<int32_t>(rng() % 5000);
    int32_t y = 1000 + static_cast<int32_t>(rng() % 4000);  // below the palette
    for (int p = 0; p < 100; ++p) {
      x += 40;
      y += (p % 2 ? 1 : -1) * static_cast<int32_t>(rng() % 60);
      bench.Packet(x, y, 200 + static_cast<int32_t>(rng() % 800));
    }
    bench.Packet(x, y, 0);
  }
}

// The first button (undo of the last stroke): RedrawCanvas and the full
// repaint; the redo that brings the stroke back for the next round is not
// timed.
void UndoRedraw(benchmark::State& state) {
  Bench bench(handwriting::kZoomIdentity);
  WriteTenThousandPoints(bench);
  const size_t points = bench.Points();
  if (points < 10000) state.SkipWithError(("the ink has " + std::to_string(points) + " points, not 10,000").c_str());
  for (auto _ : state) {
    bench.pad().OnToolbarCommand(handwriting::command::kUndo);
    state.PauseTiming();
    bench.pad().OnToolbarCommand(handwriting::command::kRedo);
    state.ResumeTiming();
  }
  state.counters["points"] = static_cast<double>(points);
  benchmark::DoNotOptimize(bench.pad().picture().bits().data());
}

BENCHMARK(TabletReport)->Arg(128)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(UndoRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return velumar::bench::RunWithRatios(argc, argv,
                                       {{"TabletReport/128", "FrameCopy"},
                                        {"TabletReport/200", "FrameCopy"},
                                        {"UndoRedraw", "FrameCopy", true}});
}
