// The steps of reading a stored seal that belong to other parts of the
// system, each in one place: decoding the seal data (without dialogs or
// messages), the certificate names and the certificate inside a PKCS#7
// signature.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/process.h"
#include "control/seal_record.h"

namespace velumar::control::store {

enum class StoredDecode {
  kDecoded,
  kFailed,      // the data does not decode
  kOverBudget,  // the picture would pass the process's picture memory cap
};
// Decodes the record's seal data into its picture, the seal store first and
// single-seal data when that fails, counting the picture against the
// process's picture budget. Fills `sealId` from the data when it is empty;
// uses the seal password digest as key cache when set. A failed decode
// leaves the record unchanged; one over the cap only fills `sealId` (when the
// id can be read without making the picture) and marks the record kept
// undecoded. `width`, `height`: the display size at 100 %.
StoredDecode DecodeStoredSealData(Process& process, SealRecord& record, uint16_t& width,
                                  uint16_t& height);

// The decoded picture as a record's shared picture, holding its budget
// reservation until the last record copy drops it. Empties `decoded`.
std::shared_ptr<const sources::SealPicture> KeepPicture(sources::DecodedSeal& decoded);

struct CertificateNames {
  std::string ownerName;  // at most 127 bytes
  std::string keySerial;  // the serial text
  std::string keyDn;      // at most 511 bytes
};
// The names of a DER certificate; nothing when it does not parse.
std::optional<CertificateNames> ReadCertificateNames(Process& process,
                                                     std::span<const uint8_t> der);

// The signer's certificate inside a PKCS#7 signature; empty when none.
std::vector<uint8_t> SignatureCertificate(std::span<const uint8_t> signature);

}  // namespace velumar::control::store
