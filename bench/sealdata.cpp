// Seal data decoding against the work the format itself demands: the MD5 of
// the data, the cipher over the payload and inflating it (and for a store
// decode, the export's deflate, cipher and MD5 too). The ratio to that floor
// is printed at the end.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bench/ratio_reporter.h"
#include "crypto/des.h"
#include "crypto/digest.h"
#include "crypto/gzip.h"
#include "platform/builtin_settings.h"
#include "sources/sealdata/seal_data.h"
#include "sources/sealdata/seal_writer.h"

namespace {

using namespace velumar;
using sources::SealPicture;

// A red round stamp: ring, a five-pointed star and dashes for the text,
// anti-aliased, on white. `levels` > 0 quantises the coverage to that many shades.
SealPicture Stamp(unsigned size, int levels, double phase) {
  SealPicture p;
  // Both uses of the stamp keep the side far below 65535, the most a `uint16_t` can hold.
  p.width = p.height = static_cast<uint16_t>(size);
  p.stride = sources::SealRowBytes(size, 24);
  p.bytes.assign(p.stride * size, 0);
  // The radii below are written for a stamp 160 units wide and `scale` is pixels per unit: size
  // 200 gives 1.25 and size 1024 gives 6.4.
  const double c = size / 2.0, scale = size / 160.0;
  for (unsigned y = 0; y < size; ++y)
    for (unsigned x = 0; x < size; ++x) {
      // Sampling at pixel centres keeps the shape symmetric about `c`; `d` is then in design
      // units, not pixels.
      double px = x + 0.5 - c, py = y + 0.5 - c;
      double d = std::hypot(px, py) / scale;
      // Each shape is a signed depth, positive inside and negative outside. The ring spans radii
      // 72 to 78, so d = 75 gives 3 and d = 80 gives -2.
      double ring = std::min(d - (80 - 8), (80 - 2) - d);
      double a = std::atan2(py, px) + phase;
      // Adding 10π, five whole turns, keeps the operand of `fmod` positive, because `atan2` can
      // return down to -π. `sector` is the position, 0 to 1, within one fifth of a turn.
      double sector = std::fmod(a + 10 * M_PI, 2 * M_PI / 5) / (2 * M_PI / 5);
      // The star's edge lies at radius 30 where `sector` is 0 or 1 and falls to 12 halfway
      // between, which makes the five points.
      double star = (12 + 18 * std::fabs(1 - 2 * sector)) - d;
      double deg = std::fmod(a * 180 / M_PI + 720, 360);
      // Dashes fill radii 50 to 66 over a 140 degree arc, 9 degrees drawn out of every 14.
      // Elsewhere -1 counts as outside.
      double dash =
          (deg > 200 && deg < 340 && std::fmod(deg, 14) < 9) ? std::min(d - 50, 66 - d) : -1;
      // The largest depth wins, which gives the union of the three shapes; multiplying by `scale`
      // turns it back into pixels.
      double inside = std::max({ring, star, dash}) * scale;
      // An edge running through the pixel centre has depth 0 and so gets half coverage; half a
      // pixel further in is full and half a pixel out is none.
      double cover = std::clamp(inside + 0.5, 0.0, 1.0);
      // With 16 levels there are 15 steps, so a coverage of 0.5 becomes round(7.5) / 15 = 8/15.
      if (levels > 0) cover = std::round(cover * (levels - 1)) / (levels - 1);
      uint8_t* out = p.bytes.data() + y * p.stride + x * 3;
      // Bytes are stored blue, green, red. No coverage leaves 255 in all three, and full coverage
      // gives 32, 24, 214.
      out[0] = static_cast<uint8_t>(255 - cover * (255 - 32));
      out[1] = static_cast<uint8_t>(255 - cover * (255 - 24));
      out[2] = static_cast<uint8_t>(255 - cover * (255 - 214));
    }
  return p;
}

// Raw inflate of a gzip member with our fixed 10-byte header into `out`,
// with the fastest inflate at hand (libdeflate) and no CRC-32.
void InflateInto(std::span<const uint8_t> member, std::vector<uint8_t>& out) {
  // Allocated on the first call and kept for the life of the process, so later iterations don't
  // pay for it.
  static libdeflate_decompressor* const decompressor = libdeflate_alloc_decompressor();
  // The null last argument tells libdeflate that the output must fill `out` exactly, so callers
  // size the vector to the inflated length beforehand.
  libdeflate_deflate_decompress(decompressor, member.data() + 10, member.size() - 10, out.data(),
                                out.size(), nullptr);
}

// A constant clock and a constant random number give each decode the same inputs, so runs stay
// comparable.
sources::SealServices Quiet() {
  sources::SealServices s;
  s.now = [] { return time_t{1710504000}; };
  s.random = [] { return 5u; };
  return s;
}

// Built once, on first use and before the timed loop, so the floor and the decoder work on
// identical bytes.
const std::vector<uint8_t>& SingleSeal() {
  static const std::vector<uint8_t> data = [] {
    sources::SingleSealSpec spec;
    // BM_SingleSealFloor derives its key from the same 17; change both together.
    spec.selector = 17;
    spec.texts[0] = "BENCH-1024";
    return *sources::WriteSingleSeal(Stamp(1024, 0, 0), spec);
  }();
  return data;
}

void BM_SingleSealFloor(benchmark::State& state) {
  const std::vector<uint8_t>& data = SingleSeal();
  std::vector<uint8_t> key = crypto::SaltedKey(settings::Builtin().singleSealKeyTable, 17);
  // The cipher covers everything from byte 63 to the end. The gzip header is inside that range,
  // and InflateInto skips it after decryption.
  size_t start = 53 + 10;
  // The inflated size, stored little-endian: bytes 00 00 30 00 read as 3145728. It sizes `pixels`
  // below.
  uint32_t r = static_cast<uint32_t>(data[36] | data[37] << 8 | data[38] << 16 | data[39] << 24);
  for (auto _ : state) {
    crypto::Md5Value d = crypto::Md5Digest(std::span<const uint8_t>(data).subspan(24));
    benchmark::DoNotOptimize(d);
    // DesRun works in place here, so each iteration needs its own copy or the shared seal would be
    // overwritten.
    std::vector<uint8_t> clear(data.begin() + static_cast<std::ptrdiff_t>(start), data.end());
    // The format swaps the DES directions: reading a payload enciphers it, while packing one, as
    // the export step in BM_StoreFloor does, deciphers.
    crypto::DesRun(clear, clear, key, crypto::DesDirection::kEncipher);
    std::vector<uint8_t> pixels(r);
    InflateInto(clear, pixels);
    benchmark::DoNotOptimize(pixels.data());
  }
}

void BM_DecodeSingleSeal(benchmark::State& state) {
  const std::vector<uint8_t>& data = SingleSeal();
  sources::SealServices services = Quiet();
  for (auto _ : state) {
    sources::DecodedSeal out;
    if (!sources::DecodeSingleSeal(data, out, nullptr, nullptr, false, services))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.picture.bytes.data());
  }
}

struct StoreFixture {
  std::vector<uint8_t> data;
  std::vector<uint8_t> exportList;  // the list the decode exports
};

// The stamps have 16 shades and each is turned 0.01 radian further than the one before, so the 300
// pictures differ.
const StoreFixture& Store() {
  static const StoreFixture fixture = [] {
    sources::StoreListBuilder b;
    for (uint32_t i = 0; i < 300; ++i) {
      std::string id = "SEAL-" + std::to_string(i);
      b.AddSeal(i + 1, 0, id, id, 0, 0, Stamp(200, 16, i * 0.01), 8);
    }
    StoreFixture f;
    sources::StoreKey key;
    // Must equal the selector BM_StoreFloor passes to SaltedKey.
    key.selector = 99;
    f.data = sources::WriteSealStore(b.Finish(), key, 9004);
    sources::SealServices services = Quiet();
    sources::SealStore store;
    sources::OpenSealStore(store, f.data, services);
    // Exported once here so that the floor can compress, encipher and hash these bytes without
    // timing the export code itself.
    f.exportList = *sources::ExportRecordList(store, store.list()[0]);
    return f;
  }();
  return fixture;
}

void BM_StoreFloor(benchmark::State& state) {
  const StoreFixture& f = Store();
  std::vector<uint8_t> key = crypto::SaltedKey(settings::Builtin().sealStoreKeyTable, 99);
  uint32_t r =
      static_cast<uint32_t>(f.data[40] | f.data[41] << 8 | f.data[42] << 16 | f.data[43] << 24);
  // The export is packed under a key of its own, from the same table as the store key but with
  // another selector.
  std::vector<uint8_t> exportKey = crypto::SaltedKey(settings::Builtin().sealStoreKeyTable, 6);
  for (auto _ : state) {
    crypto::Md5Value d = crypto::Md5Digest(std::span<const uint8_t>(f.data).subspan(24));
    benchmark::DoNotOptimize(d);
    // The payload begins right after the four size bytes at offsets 40 to 43.
    std::vector<uint8_t> clear(f.data.begin() + 44, f.data.end());
    crypto::DesRun(clear, clear, key, crypto::DesDirection::kEncipher);
    std::vector<uint8_t> list(r);
    InflateInto(clear, list);
    benchmark::DoNotOptimize(list.data());
    // The export half runs in writing order: deflate, then cipher, then a digest over the ciphered
    // bytes.
    std::vector<uint8_t> packed = crypto::GzipCompress(f.exportList);
    crypto::DesRun(packed, packed, exportKey, crypto::DesDirection::kDecipher);
    crypto::Md5Value e = crypto::Md5Digest(packed);
    benchmark::DoNotOptimize(e);
  }
}

void BM_DecodeSealStore(benchmark::State& state) {
  const StoreFixture& f = Store();
  sources::SealServices services = Quiet();
  for (auto _ : state) {
    // The fixture is shared and const, so each iteration decodes a copy; making that copy is part
    // of the measured time.
    std::vector<uint8_t> data = f.data;
    sources::DecodedSeal out;
    if (!sources::DecodeSealStore(data, out, nullptr, {}, nullptr, services))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.picture.bytes.data());
  }
}

// The registered function names are the strings main pairs up, so renaming one means changing both
// places.
BENCHMARK(BM_SingleSealFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSingleSeal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSealStore)->Unit(benchmark::kMillisecond);

}  // namespace

// The floor is the reference: a ratio of 0.9 means decoding takes 1/0.9 of
// the floor's time.
int main(int argc, char** argv) {
  return velumar::bench::RunWithRatios(
      argc, argv,
      {{"BM_DecodeSingleSeal", "BM_SingleSealFloor"}, {"BM_DecodeSealStore", "BM_StoreFloor"}});
}
