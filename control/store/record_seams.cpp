#include "control/store/record_seams.h"

#include "crypto/certstore/cert_names.h"
#include "crypto/signing/signer.h"
#include "platform/clock/clock.h"
#include "platform/crypto.h"

namespace velumar::control::store {

namespace {

// A shown picture and the budget's hold on its bytes, released with it.
struct CountedPicture : sources::SealPicture {
  CountedPicture(sources::SealPicture picture, memory::Reservation held)
      : sources::SealPicture(std::move(picture)), reservation(std::move(held)) {}
  memory::Reservation reservation;
};

}  // namespace

std::shared_ptr<const sources::SealPicture> KeepPicture(sources::DecodedSeal& decoded) {
  return std::make_shared<CountedPicture>(std::move(decoded.picture),
                                          std::move(decoded.reservation));
}

StoredDecode DecodeStoredSealData(Process& process, SealRecord& record, uint16_t& width,
                                  uint16_t& height) {
  sources::SealServices services;  // no user interface: nothing is asked or shown
  services.now = [] { return clock::WallClockNow(); };
  services.pictureBudget = &process.pictureBudget();
  sources::SealKeyCache cache;
  if (record.sealPwdSet) {
    cache.valid = true;
    cache.key = record.sealPwdDigest;
  }
  sources::DecodedSeal decoded;
  std::string foundId;
  std::string* idOut = record.sealId.empty() ? &foundId : nullptr;
  // The store decoder may replace the data by an exported single seal: work on
  // a copy, so that a seal that is not decoded keeps its record unchanged.
  std::vector<uint8_t> data = record.sealData;
  bool ok =
      sources::DecodeSealStore(data, decoded, idOut, sources::SealStoreOptions{}, &cache, services);
  if (!ok && !decoded.overBudget) {
    if (record.sealPwdSet) cache.valid = true;
    ok = sources::DecodeSingleSeal(data, decoded, idOut, &cache, false, services);
  }
  if (!ok && decoded.overBudget) {
    // Known but not drawn: the record keeps its data and learns its id.
    if (idOut != nullptr) record.sealId = foundId;
    record.keptUndecoded = true;
    return StoredDecode::kOverBudget;
  }
  if (!ok) return StoredDecode::kFailed;
  if (idOut != nullptr) record.sealId = foundId;
  record.sealData = std::move(data);
  width = decoded.displayWidth != 0 ? decoded.displayWidth : decoded.picture.width;
  height = decoded.displayHeight != 0 ? decoded.displayHeight : decoded.picture.height;
  record.picture = KeepPicture(decoded);
  return StoredDecode::kDecoded;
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
  if (!crypto::ReadPkcs7Signature(signature, reading, /*checkSignature=*/false)) return {};
  return reading.signerCertificate;
}

}  // namespace velumar::control::store
