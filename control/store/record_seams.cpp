#include "control/store/record_seams.h"

#include "crypto/certstore/cert_names.h"
#include "crypto/signing/signer.h"
#include "platform/clock/clock.h"
#include "platform/crypto.h"

namespace velumar::control::store {

bool DecodeStoredSealData(SealRecord& record, uint16_t& width, uint16_t& height) {
  sources::SealServices services;  // no user interface: nothing is asked or shown
  services.now = [] { return clock::WallClockNow(); };
  sources::SealKeyCache cache;
  if (record.sealPwdSet) {
    cache.valid = true;
    cache.key = record.sealPwdDigest;
  }
  sources::DecodedSeal decoded;
  std::string foundId;
  std::string* idOut = record.sealId.empty() ? &foundId : nullptr;
  bool ok = sources::DecodeSealStore(record.sealData, decoded, idOut, sources::SealStoreOptions{},
                                     &cache, services);
  if (!ok) {
    if (record.sealPwdSet) cache.valid = true;
    ok = sources::DecodeSingleSeal(record.sealData, decoded, idOut, &cache, false, services);
  }
  if (!ok) return false;
  if (idOut != nullptr) record.sealId = foundId;
  width = decoded.displayWidth != 0 ? decoded.displayWidth : decoded.picture.width;
  height = decoded.displayHeight != 0 ? decoded.displayHeight : decoded.picture.height;
  record.picture = std::move(decoded.picture);
  return true;
}

std::optional<CertificateNames> ReadCertificateNames(Process& process,
                                                     std::span<const uint8_t> der) {
  std::optional<pki::Certificate> certificate = pki::Certificate::FromDer(der);
  if (!certificate) return std::nullopt;
  crypto::CertificateTexts texts = crypto::DescribeCertificate(*certificate, process.ansi());
  return CertificateNames{texts.subjectName, texts.serialText, texts.subjectDn};
}

std::vector<uint8_t> SignatureCertificate(std::span<const uint8_t> signature) {
  crypto::Pkcs7Reading reading;
  if (!crypto::ReadPkcs7Signature(signature, reading)) return {};
  return reading.signerCertificate;
}

std::optional<std::vector<uint8_t>> FetchReferencedSealData(Process&, const SealRecord&) {
  return std::nullopt;
}

}  // namespace velumar::control::store
