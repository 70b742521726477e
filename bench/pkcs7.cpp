// PKCS#7 signing of a 20-byte digest with a 2048-bit key against OpenSSL's
// own RSA SHA-1 signature of the same digest in the same run; prints the ratio.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"

#include "crypto/signing/signer.h"
#include "platform/option_bits.h"

namespace {

using namespace velumar;

// One self-signed RSA-2048 certificate with its key, kept both as OpenSSL objects and as DER:
// PKCS#8, X.509 and PFX. All three benchmarks draw on it, so both sides of a ratio sign with the
// same key. The fixture owns key and cert; callers only borrow them.
struct Fixture {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::vector<uint8_t> keyDer, certDer, pfx;

  Fixture() {
    key = EVP_RSA_gen(2048);
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x1234);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Bench"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    // Signing comes last because the signature covers the fields set above; a field changed
    // afterwards would no longer match it.
    X509_sign(cert, key, EVP_sha256());
    certDer = Der(cert, i2d_X509);
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    keyDer = Der(p8, i2d_PKCS8_PRIV_KEY_INFO);
    PKCS8_PRIV_KEY_INFO_free(p8);
    // The password must equal the one PrepareAndEncodePfxSigner puts in its environment. The zeros
    // leave algorithms and iteration counts to OpenSSL's defaults.
    PKCS12* p12 = PKCS12_create("bench", "Bench", key, cert, nullptr, 0, 0, 0, 0, 0);
    pfx = Der(p12, i2d_PKCS12);
    PKCS12_free(p12);
  }
  ~Fixture() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  template <class T, class F>
  static std::vector<uint8_t> Der(T* object, F i2d) {
    // The first i2d call, with no buffer, only returns the length. The second writes and moves its
    // pointer past the end, so it gets the copy p.
    int n = i2d(object, nullptr);
    std::vector<uint8_t> out(static_cast<size_t>(n));
    unsigned char* p = out.data();
    i2d(object, &p);
    return out;
  }
};

// Built on the first call and then shared. Each benchmark calls it before its timed loop, which
// keeps key generation out of the times.
Fixture& F() {
  static Fixture fixture;
  return fixture;
}

const uint8_t kDigest[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

void OpensslRsaSign(benchmark::State& state) {
  EVP_PKEY* key = F().key;
  unsigned char sig[512];
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // EVP_DigestSign reads this as the buffer's capacity and overwrites it with the signature's
    // length (256 for this key), so it is set again each round.
    size_t length = sizeof sig;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key);
    EVP_DigestSign(ctx, sig, &length, kDigest, sizeof kDigest);
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(sig);
  }
}

// Key and certificate are parsed once, outside the loop. Each round builds the PreparedSigner by
// hand and encodes, without calling PreparePkcs7Signer.
void EncodePkcs7Signature(benchmark::State& state) {
  crypto::SignerSession session{crypto::SignerEnvironment{}};
  auto key = pki::PrivateKey::FromPkcs8Der(F().keyDer);
  auto cert = pki::Certificate::FromDer(F().certDer);
  for (auto _ : state) {
    crypto::PreparedSigner prepared{key, cert, crypto::kAtKeyExchange};
    std::vector<uint8_t> message = session.EncodePkcs7Signature(kDigest, 4096, prepared);
    benchmark::DoNotOptimize(message.data());
  }
}

// The whole CertSignData path of a PFX signer after its import: prepare, then encode.
void PrepareAndEncodePfxSigner(benchmark::State& state) {
  // The PFX bytes in memory, as SET_PFX_DATA leaves them.
  std::optional<LockedBytes> pfxData = LockedBytes::CopyOf(F().pfx);
  if (!pfxData) {
    state.SkipWithError("cannot map the PFX bytes");
    return;
  }
  text::AnsiCodec ansi(936);
  std::string pfxPath;
  SecretString password("bench");
  fs::FileContext files;
  // The environment holds pointers and references to the locals above, so they must outlive the
  // session; being declared earlier, they are destroyed after it.
  crypto::SignerEnvironment env;
  env.ansi = [&]() -> const text::AnsiCodec& { return ansi; };
  env.options = [] { return option::kSignWithPfx; };
  env.pfxPath = &pfxPath;
  env.pfxPassword = &password;
  env.pfxData = &*pfxData;
  env.files = &files;
  env.now = [] { return static_cast<int64_t>(time(nullptr)); };
  env.openMyStore = [] { return std::optional<crypto::MyStore>(); };
  crypto::SignerSession session(env);
  // A skipped run records no time, so its pair is then printed as missing.
  if (session.DetectToken() != 0) {
    state.SkipWithError("no PFX signer");
    return;
  }
  for (auto _ : state) {
    crypto::PreparedSigner prepared;
    size_t length = session.PreparePkcs7Signer(prepared);
    std::vector<uint8_t> message = session.EncodePkcs7Signature(kDigest, length, prepared);
    benchmark::DoNotOptimize(message.data());
  }
}

BENCHMARK(OpensslRsaSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(EncodePkcs7Signature)->Unit(benchmark::kMicrosecond);
BENCHMARK(PrepareAndEncodePfxSigner)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Neither pair is marked as overhead, so the figure is the reference's time over ours: 600 us
  // against our 800 us prints 0.750x.
  return velumar::bench::RunWithRatios(argc, argv,
                                       {{"EncodePkcs7Signature", "OpensslRsaSign"},
                                        {"PrepareAndEncodePfxSigner", "OpensslRsaSign"}});
}
