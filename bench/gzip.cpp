// GzipCompress / GzipDecompress of seal-like data (a 24-bit seal bitmap
// followed by record text) at 64 KiB and 16 MiB, against zlib's own gzip
// stream (window bits 31, which also computes the CRC-32). The reference
// decompressor is given the exact output size in advance; ours is not.
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "crypto/base64.h"
#include "crypto/gzip.h"

namespace {

constexpr int64_t kSmall = 64 << 10;
constexpr int64_t kSeal = 256 << 10;  // a large seal picture
constexpr int64_t kMedium = 1 << 20;
constexpr int64_t kLarge = 16 << 20;

// A red seal on white: ring, star and stroke-like blocks, anti-aliased edges
// with a little noise, bottom-up rows of blue-green-red padded to 4 bytes;
// then record text with base64 fields. About 85% bitmap, 15% text.
std::vector<uint8_t> OneSeal(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  const size_t bitmapBytes = size * 85 / 100;
  const auto side = static_cast<size_t>(std::sqrt(double(bitmapBytes) / 3.0));
  const size_t stride = (side * 3 + 3) / 4 * 4;
  std::vector<uint8_t> out;
  out.reserve(size);
  const double c = double(side) / 2.0;
  for (size_t y = 0; y < side && out.size() + stride <= bitmapBytes; ++y) {
    for (size_t x = 0; x < side; ++x) {
      const double dx = double(x) - c, dy = double(y) - c;
      const double r = std::sqrt(dx * dx + dy * dy) / c;
      bool ink = (r > 0.86 && r < 0.95);
      ink = ink || (r < 0.3 &&
                    std::fabs(std::fmod(std::atan2(dy, dx) * 5 / 3.14159 + 10, 2) - 1) < r * 2.5);
      ink = ink || (r > 0.4 && r < 0.75 && (x / (side / 24 + 1) + y / (side / 16 + 1)) % 5 == 0);
      uint8_t noise = static_cast<uint8_t>(rng() % 6);
      if (ink) {
        out.insert(out.end(), {static_cast<uint8_t>(20 + noise), static_cast<uint8_t>(16 + noise),
                               static_cast<uint8_t>(230 - noise)});
      } else {
        const uint8_t w = noise == 0 ? uint8_t{250} : uint8_t{255};
        out.insert(out.end(), {w, w, w});
      }
    }
    out.resize(out.size() + (stride - side * 3), 0);
  }
  std::vector<uint8_t> blob(96);
  std::string text;
  for (int record = 0; out.size() + text.size() < size; ++record) {
    for (auto& b : blob) b = static_cast<uint8_t>(rng());
    text += "VelumarDataBegin::SEAL_NAME=seal" + std::to_string(record) +
            ";USER=zhang.san;KEY_SN=4A30-21F7-9C55;TIME=2026-12-22 18:00:00;SIGN=" +
            velumar::crypto::Base64Encode(blob) + "::VelumarDataEnd;\r\n";
  }
  out.insert(out.end(), text.begin(), text.end());
  out.resize(size);
  return out;
}

// Larger inputs are many such seals (each with its own noise and record
// texts), so every size has the same content per byte.
std::vector<uint8_t> SealLikeData(size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  for (unsigned seed = 1; out.size() < size; ++seed) {
    const auto seal = OneSeal(std::min<size_t>(kSmall, size - out.size()), seed);
    out.insert(out.end(), seal.begin(), seal.end());
  }
  return out;
}

std::vector<uint8_t> ZlibGzip(const std::vector<uint8_t>& data) {
  z_stream s{};
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&s, static_cast<uLong>(data.size())) + 32);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::vector<uint8_t> ZlibGunzip(const std::vector<uint8_t>& member, size_t expected) {
  z_stream s{};
  inflateInit2(&s, 31);
  std::vector<uint8_t> out(expected);
  s.next_in = const_cast<Bytef*>(member.data());
  s.avail_in = static_cast<uInt>(member.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  inflate(&s, Z_FINISH);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

void Compress(benchmark::State& state) {
  const auto data = SealLikeData(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto member = velumar::crypto::GzipCompress(data);
    benchmark::DoNotOptimize(member.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["ratio"] =
      double(velumar::crypto::GzipCompress(data).size()) / double(data.size());
}

void ZlibCompress(benchmark::State& state) {
  const auto data = SealLikeData(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto member = ZlibGzip(data);
    benchmark::DoNotOptimize(member.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Decompress(benchmark::State& state) {
  const auto data = SealLikeData(static_cast<size_t>(state.range(0)));
  const auto member = velumar::crypto::GzipCompress(data);
  if (velumar::crypto::GzipDecompress(member) != data) state.SkipWithError("round trip failed");
  for (auto _ : state) {
    auto out = velumar::crypto::GzipDecompress(member);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void ZlibDecompress(benchmark::State& state) {
  const auto data = SealLikeData(static_cast<size_t>(state.range(0)));
  const auto member = ZlibGzip(data);
  for (auto _ : state) {
    auto out = ZlibGunzip(member, data.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Whole members as seal data and store records hold them, read into a buffer
// of the known size: ours (libdeflate, the trailer checked) against zlib's
// inflate of the same member in one call, as zlib reads a gzip member: header
// parsed, CRC-32 computed and checked against the trailer.
void DecompressInto(benchmark::State& state) {
  const auto data = SealLikeData(static_cast<size_t>(state.range(0)));
  const auto member = velumar::crypto::GzipCompress(data);
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    auto r = velumar::crypto::GzipDecompressInto(member, out);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != data) state.SkipWithError("round trip failed");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void ZlibInflateInto(benchmark::State& state) {
  const auto data = SealLikeData(static_cast<size_t>(state.range(0)));
  const auto member = velumar::crypto::GzipCompress(data);
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    z_stream s{};
    inflateInit2(&s, 15 + 16);
    s.next_in = const_cast<Bytef*>(member.data());
    s.avail_in = static_cast<uInt>(member.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    inflate(&s, Z_FINISH);
    inflateEnd(&s);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != data) state.SkipWithError("round trip failed");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(DecompressInto)->Arg(kSmall)->Arg(kSeal)->Arg(kMedium)->Unit(benchmark::kMicrosecond);
BENCHMARK(ZlibInflateInto)->Arg(kSmall)->Arg(kSeal)->Arg(kMedium)->Unit(benchmark::kMicrosecond);
BENCHMARK(Compress)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(ZlibCompress)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(Decompress)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(ZlibDecompress)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return velumar::bench::RunWithRatios(argc, argv,
                                       {{"Compress/65536", "ZlibCompress/65536"},
                                        {"Compress/16777216", "ZlibCompress/16777216"},
                                        {"Decompress/65536", "ZlibDecompress/65536"},
                                        {"Decompress/16777216", "ZlibDecompress/16777216"},
                                        {"DecompressInto/65536", "ZlibInflateInto/65536"},
                                        {"DecompressInto/262144", "ZlibInflateInto/262144"},
                                        {"DecompressInto/1048576", "ZlibInflateInto/1048576"}});
}
