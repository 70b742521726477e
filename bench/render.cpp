// Drawing a 600 x 600 seal with white transparency through the draw handler
// against the same transparent stretch written as a plain per-pixel loop, and
// the JPEG export (resampling included) as overhead over libjpeg-turbo
// encoding the same pixels directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/ratio_reporter.h"
#include "control/process.h"
#include "control/render/draw.h"
#include "control/render/export.h"
#include "control/web_object.h"
#include "control/web_object_impl.h"

namespace {

using namespace velumar;

constexpr int kSide = 600;

// A seal-like picture: a red ring, a star of strokes, white elsewhere.
sources::SealPicture SealPixels() {
  sources::SealPicture p;
  p.width = p.height = kSide;
  p.stride = gdi::DibStride(kSide);
  p.bytes.assign(p.stride * kSide, 0xFF);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      double dx = x - kSide / 2.0, dy = y - kSide / 2.0, r = std::sqrt(dx * dx + dy * dy);
      bool ink =
          (r > 250 && r < 280) || (std::abs(dx) < 6 && r < 200) || (std::abs(dy) < 6 && r < 200);
      if (!ink) continue;
      uint8_t* px = p.bytes.data() + static_cast<size_t>(y) * p.stride + static_cast<size_t>(x) * 3;
      px[0] = 0x10;
      px[1] = 0x10;
      px[2] = 0xE0;
    }
  return p;
}

struct Fixture {
  ui::AbsentUser ui;
  clock::ManualClock clock;
  control::Process process{ui, clock};
  std::shared_ptr<control::WebObject> master = control::WebObject::Create(process);
  std::shared_ptr<control::WebObject> holder = control::WebObject::Create(process);
  gdi::Surface target = *gdi::Surface::Create(kSide, kSide);

  Fixture() {
    master->impl().SetMaster(master->Handle());
    auto& h = holder->impl();
    h.SetMaster(master->Handle());
    h.MarkHolder();
    h.pageRole = true;
    h.record.picture = std::make_shared<const sources::SealPicture>(SealPixels());
    h.imageWidth = h.imageHeight = kSide;
  }
  gdi::DibView picture() const {
    const auto& p = *holder->impl().record.picture;
    return gdi::DibView{p.width, p.height, p.stride, p.bytes};
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void DrawSeal(benchmark::State& state) {
  auto& f = F();
  gdi::DeviceContext dc(f.target);
  for (auto _ : state) {
    control::render::DrawInstance(f.holder->impl(), dc, gdi::Rect{0, 0, kSide, kSide});
    benchmark::DoNotOptimize(f.target.bits().data());
  }
}
BENCHMARK(DrawSeal);

// The reference: the same transparent stretch in the plainest correct form.
// Each target pixel takes its nearest source pixel through a column table made
// once, and is left alone where that pixel is white.
void PlainTransparentStretch(const gdi::DibView& src, gdi::Surface& target) {
  std::vector<int> cols(kSide);
  for (int x = 0; x < kSide; ++x) cols[static_cast<size_t>(x)] = x * src.width / kSide;
  for (int y = 0; y < kSide; ++y) {
    const uint8_t* s = src.RowFromTop(y * src.height / kSide);
    uint8_t* d = target.RowFromTop(y);
    for (int x = 0; x < kSide; ++x) {
      const uint8_t* p = s + cols[static_cast<size_t>(x)] * 3;
      if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF) continue;
      d[x * 3] = p[0];
      d[x * 3 + 1] = p[1];
      d[x * 3 + 2] = p[2];
    }
  }
}

void PlainTransparentBlit(benchmark::State& state) {
  auto& f = F();
  gdi::DibView src = f.picture();
  // Both draw the same pixels onto the same ground.
  gdi::Surface ours = *gdi::Surface::Create(kSide, kSide);
  gdi::Surface plain = *gdi::Surface::Create(kSide, kSide);
  gdi::DeviceContext dc(ours);
  control::render::DrawInstance(f.holder->impl(), dc, gdi::Rect{0, 0, kSide, kSide});
  PlainTransparentStretch(src, plain);
  if (!std::equal(ours.bits().begin(), ours.bits().end(), plain.bits().begin())) {
    state.SkipWithError("the reference draws other pixels");
  }
  for (auto _ : state) {
    PlainTransparentStretch(src, f.target);
    benchmark::DoNotOptimize(f.target.bits().data());
  }
}
BENCHMARK(PlainTransparentBlit);

void ExportJpeg(benchmark::State& state) {
  auto& f = F();
  for (auto _ : state) {
    auto bytes =
        control::render::ExportPicture(f.holder->impl(), control::render::PictureType::Jpeg);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(ExportJpeg);

// The reference: libjpeg-turbo with its defaults over the same rows.
void RawJpegEncode(benchmark::State& state) {
  auto& f = F();
  gdi::DibView src = f.picture();
  std::vector<JSAMPROW> rows(kSide);
  for (int y = 0; y < kSide; ++y)
    rows[static_cast<size_t>(y)] = const_cast<JSAMPROW>(src.RowFromTop(y));
  for (auto _ : state) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    jpeg_write_scanlines(&cinfo, rows.data(), kSide);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    benchmark::DoNotOptimize(size);
    std::free(buffer);
  }
}
BENCHMARK(RawJpegEncode);

}  // namespace

int main(int argc, char** argv) {
  // The export makes the reference's libjpeg calls, so it is reported as the
  // overhead over them.
  return velumar::bench::RunWithRatios(
      argc, argv,
      {{"DrawSeal", "PlainTransparentBlit"}, {"ExportJpeg", "RawJpegEncode", /*overhead=*/true}});
}
