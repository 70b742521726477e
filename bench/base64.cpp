// Base64 of 1 MiB against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock. Both
// sides return a new buffer of the result, as the system's callers receive
// one; the decode input has no whitespace (EVP_DecodeBlock accepts none inside).
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "crypto/base64.h"

namespace {

// Times the project's Base64 encoder and decoder, each beside OpenSSL's block function on the same
// input. The bytes come from a fixed seed and are prepared before the timing loop, while the
// result buffer is allocated inside it. Throughput counts the binary bytes in both directions, not
// the longer text, and main pairs the results by name.
constexpr size_t kSize = 1 << 20;

std::vector<uint8_t> Random(size_t n) {
  std::mt19937 rng(3);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void Encode(benchmark::State& state) {
  const auto data = Random(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string text = velumar::crypto::Base64Encode(data);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSslEncodeBlock(benchmark::State& state) {
  const auto data = Random(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Each started group of 3 bytes gives 4 characters, and EVP_EncodeBlock also writes a final
    // NUL: 1048576 bytes need 349526 * 4 + 1 = 1398105. The returned count leaves the NUL out, so
    // the resize drops it.
    std::string text((data.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                  static_cast<int>(data.size()));
    text.resize(static_cast<size_t>(n));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Decode(benchmark::State& state) {
  const std::string text =
      velumar::crypto::Base64Encode(Random(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    std::vector<uint8_t> bytes = velumar::crypto::Base64Decode(text);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSslDecodeBlock(benchmark::State& state) {
  const std::string text =
      velumar::crypto::Base64Encode(Random(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    std::vector<uint8_t> bytes(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // EVP_DecodeBlock counts padding as data; the real size drops it.
    size_t size = static_cast<size_t>(n);
    // 1 MiB leaves one byte over after groups of three, so the text ends in two '='. The 1398104
    // characters decode to 1048578 bytes, and the two tests bring that to 1048576.
    if (text.size() >= 2 && text[text.size() - 1] == '=') --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
    bytes.resize(size);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(Encode)->Arg(kSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslEncodeBlock)->Arg(kSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(Decode)->Arg(kSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslDecodeBlock)->Arg(kSize)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The suffix is the Arg value, so these names have to change with kSize.
  return velumar::bench::RunWithRatios(argc, argv,
                                       {{"Encode/1048576", "OpenSslEncodeBlock/1048576"},
                                        {"Decode/1048576", "OpenSslDecodeBlock/1048576"}});
}
