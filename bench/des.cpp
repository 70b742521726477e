// The cipher's two-key triple mode over 1 MiB against OpenSSL's des-ede-ecb
// (no padding): the same amount of work with the standard bit conventions.
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "bench/ratio_reporter.h"
#include "crypto/des.h"

namespace {

// Times enciphering a 1 MiB buffer in place, once with DesRun and once with OpenSSL. Both start
// from the same seeded key and data, and each round enciphers the output of the round before. The
// names in main carry the value of kSize, so the two have to change together.
constexpr size_t kSize = 1 << 20;

std::vector<uint8_t> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void DesRunTriple(benchmark::State& state) {
  // Two 8-byte DES keys; seed 1 here and seed 2 for the data keep key and text different.
  const auto key = Random(16, 1);
  auto data = Random(static_cast<size_t>(state.range(0)), 2);
  for (auto _ : state) {
    bool ok = velumar::crypto::DesRun(data, data, key, velumar::crypto::DesDirection::kEncipher);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSslDesEde(benchmark::State& state) {
  const auto key = Random(16, 1);
  auto data = Random(static_cast<size_t>(state.range(0)), 2);
  // Fetched before the loop, so the lookup is not timed; the result is null when no loaded
  // provider offers the cipher.
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
      EVP_CIPHER_fetch(nullptr, "DES-EDE-ECB", nullptr), EVP_CIPHER_free);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!cipher || !ctx) {
    state.SkipWithError("des-ede-ecb unavailable");
    return;
  }
  for (auto _ : state) {
    // A fresh key schedule per run, as DesRun sets its key each time.
    int n = 0;
    EVP_EncryptInit_ex2(ctx.get(), cipher.get(), key.data(), nullptr, nullptr);
    // Set after the init, which prepares the context it applies to. 1 MiB is a whole number of
    // 8-byte blocks, so the update writes it all and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_EncryptUpdate(ctx.get(), data.data(), &n, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(DesRunTriple)->Arg(kSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslDesEde)->Arg(kSize)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return velumar::bench::RunWithRatios(argc, argv,
                                       {{"DesRunTriple/1048576", "OpenSslDesEde/1048576"}});
}
