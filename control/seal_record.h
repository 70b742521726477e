// The record one seal carries: identities, position, times, digests,
// signature, certificate, seal data, passwords, locks and flags. Holders own
// one each; the store-data readers and writers fill and read it.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace velumar::control {

struct SealRecord {
  std::string sealId;      // at most 63 bytes
  std::string keySerial;   // at most 127 bytes
  std::string keyDn;       // at most 511 bytes
  std::string ownerName;   // at most 63 bytes
  time_t sealTime = 0;     // when the seal was placed
  std::vector<uint8_t> sealData;
  std::vector<uint8_t> certificate;
  std::vector<uint8_t> signature;
  bool signatureIsPkcs7 = false;  // signature: a PKCS#7 message (else raw, certificate beside it)
  bool digestSigned = false;      // the signature covers htmlDigest
  std::array<uint8_t, 20> htmlDigest{};
  bool protectPwdSet = false;
  std::array<uint8_t, 20> protectPwdDigest{};
};

}  // namespace velumar::control
