// Verifying a saved page with 20 PKCS#7 seals (2048-bit key) against its
// floor in the same run: reading the same store data (base64, page data,
// every seal record) and verifying the 20 signatures with OpenSSL directly.
// Prints the ratio. With --write-page DIR it writes that page and its CA
// certificate instead (scripts/verify_folder.sh times a folder of them).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "control/store/binary_page.h"
#include "control/store/binary_record.h"
#include "control/store/verify_page.h"
#include "crypto/base64.h"
#include "crypto/digest.h"
#include "crypto/signing/signer.h"
#include "sources/sealdata/seal_writer.h"

namespace {

using namespace velumar;
namespace store = velumar::control::store;

constexpr int kSeals = 20;
// Pages verified in turn, each with signatures of its own: more signatures
// than a thread keeps parsed, so no page is helped by the one before.
constexpr int kPages = 4;

// The value of field i: an amount per line of the contract.
std::string FieldValue(int i) { return std::to_string(1000 * (i + 1)) + ".00"; }

template <class T, class F>
std::vector<uint8_t> Der(T* object, F i2d) {
  int n = i2d(object, nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  i2d(object, &p);
  return out;
}

struct Fixture {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::vector<uint8_t> certDer;
  std::vector<std::string> storeTexts;  // base64 binary page data, per page
  std::vector<std::string> htmls;
  store::TrustSettings trust;

  Fixture() {
    key = EVP_RSA_gen(2048);
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x2024);
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 3650);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Bench Signer"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    certDer = Der(cert, i2d_X509);
    trust.anchors.push_back(*pki::Certificate::FromDer(certDer));

    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    std::vector<uint8_t> keyDer = Der(p8, i2d_PKCS8_PRIV_KEY_INFO);
    PKCS8_PRIV_KEY_INFO_free(p8);

    sources::SealPicture picture;
    picture.width = 120;
    picture.height = 120;
    picture.stride = sources::SealRowBytes(120, 24);
    picture.bytes.assign(picture.stride * picture.height, 0xFF);
    for (size_t i = 0; i < picture.bytes.size(); i += 7) picture.bytes[i] = 0;
    for (int n = 0; n < kPages; ++n) AddPage("HT-2024-" + std::to_string(315 + n), keyDer, picture);
  }

  void AddPage(const std::string& contract, const std::vector<uint8_t>& keyDer,
               const sources::SealPicture& picture) {
    crypto::SignerSession session{crypto::SignerEnvironment{}};
    store::BinaryPage page;
    for (int i = 0; i < kSeals; ++i) {
      sources::SingleSealSpec spec;
      spec.texts[0] = "SEAL-" + std::to_string(i);
      control::SealRecord r;
      r.sealData = *sources::WriteSingleSeal(picture, spec);
      r.sealTime = r.placeTime = time(nullptr);
      // Each seal protects the contract number and a field of its own, so
      // every seal has its own digest and signature.
      std::string data = contract + FieldValue(i);
      crypto::Sha1Value digest = crypto::Sha1Digest(std::string_view(data));
      r.htmlDigest = digest;
      r.digestSigned = true;
      r.signatureIsPkcs7 = true;
      r.fieldList = {"contractNo", "f" + std::to_string(i)};
      r.posX = 100 + i;
      r.posY = 200;
      r.moved = true;
      crypto::PreparedSigner prepared{pki::PrivateKey::FromPkcs8Der(keyDer),
                                      pki::Certificate::FromDer(certDer), crypto::kAtKeyExchange};
      r.signature = session.EncodePkcs7Signature(digest, 4096, prepared);
      page.entries.push_back({"", "seal" + std::to_string(i), *store::WriteBinarySealRecord(r, 7)});
    }
    std::string storeText = crypto::Base64Encode(*store::WriteBinaryPage(page));
    std::string html =
        std::string("<html><head><meta charset=utf-8></head><body>") +
        "<object id=DVelumarSeal classid='CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81'></object>"
        "<form name=contract><input name=contractNo value='" +
        contract + "'>";
    for (int i = 0; i < kSeals; ++i) {
      html += "<input name=f" + std::to_string(i) + " value='" + FieldValue(i) + "'>";
    }
    html += "<input type=hidden name=sealStore value='" + storeText + "'></form></body></html>\n";
    storeTexts.push_back(std::move(storeText));
    htmls.push_back(std::move(html));
  }
  ~Fixture() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

Fixture& F() {
  static Fixture fixture;
  return fixture;
}

void VerifySavedPage(benchmark::State& state) {
  const Fixture& f = F();
  store::VerifyOptions options;
  options.trust = &f.trust;
  size_t turn = 0;
  for (auto _ : state) {
    const std::string& page = f.htmls[turn++ % kPages];
    std::span<const uint8_t> html(reinterpret_cast<const uint8_t*>(page.data()), page.size());
    store::PageReport report = store::VerifySavedPage(html, std::nullopt, options);
    if (report.verdict != store::Verdict::kValid || report.seals.size() != kSeals) {
      state.SkipWithError("the page does not verify");
      return;
    }
    benchmark::DoNotOptimize(report.seals.data());
  }
}

// The floor: the store data read (base64, page data, every seal record) and
// each PKCS#7 signature verified by OpenSSL against the signer's certificate.
void ReadStoreAndVerifyWithOpenssl(benchmark::State& state) {
  const Fixture& f = F();
  X509_STORE* anchors = X509_STORE_new();
  size_t turn = 0;
  for (auto _ : state) {
    std::vector<uint8_t> bytes = crypto::Base64Decode(f.storeTexts[turn++ % kPages]);
    std::optional<store::BinaryPage> page = store::ReadBinaryPage(bytes);
    int verified = 0;
    for (const store::PageEntry& e : page->entries) {
      std::optional<control::SealRecord> r = store::ReadBinarySealRecord(e.record);
      const unsigned char* p = r->signature.data();
      PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(r->signature.size()));
      BIO* out = BIO_new(BIO_s_mem());
      if (PKCS7_verify(p7, nullptr, anchors, nullptr, out, PKCS7_NOVERIFY | PKCS7_BINARY) == 1) {
        ++verified;
      }
      BIO_free(out);
      PKCS7_free(p7);
    }
    if (verified != kSeals) {
      state.SkipWithError("the signatures do not verify");
      break;
    }
    benchmark::DoNotOptimize(verified);
  }
  X509_STORE_free(anchors);
}

BENCHMARK(VerifySavedPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadStoreAndVerifyWithOpenssl)->Unit(benchmark::kMicrosecond);

bool WritePage(const std::string& dir) {
  const Fixture& f = F();
  std::string pagePath = dir + "/page.html";
  std::string caPath = dir + "/ca.pem";
  FILE* page = std::fopen(pagePath.c_str(), "wx");
  FILE* ca = std::fopen(caPath.c_str(), "wx");
  bool ok = page != nullptr && ca != nullptr &&
            std::fwrite(f.htmls[0].data(), 1, f.htmls[0].size(), page) == f.htmls[0].size() &&
            PEM_write_X509(ca, f.cert) == 1;
  if (page != nullptr) ok = std::fclose(page) == 0 && ok;
  if (ca != nullptr) ok = std::fclose(ca) == 0 && ok;
  if (!ok)
    std::fprintf(stderr, "bench_verify_page: cannot write %s and %s\n", pagePath.c_str(),
                 caPath.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-page") == 0) return WritePage(argv[2]) ? 0 : 1;
  return velumar::bench::RunWithRatios(
      argc, argv, {{"VerifySavedPage", "ReadStoreAndVerifyWithOpenssl", /*overhead=*/true}});
}
