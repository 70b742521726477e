// The record one seal carries: identities, position, times, digests,
// signature, certificate, seal data, passwords, locks and flags. Holders own
// one each; the store-data readers and writers (text records, binary seal
// records) fill and read the same type.
//
// In a holder, the values the control object keeps as its own live state
// (position, zoom, user, locks, comments, protected fields, sign data,
// sequence number) live in the holder; the copies here are what a reader
// produced or what a writer is given, and the store code moves them between
// the two (control/store/holder_record.h).
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sources/sealdata/seal_data.h"

namespace velumar::control {

struct SealRecord {
  std::string sealId;       // at most 63 bytes: the id inside the seal data
  std::string keySerial;    // at most 127 bytes
  std::string keyDn;        // at most 511 bytes, from the certificate
  std::string ownerName;    // at most 127 bytes, from the certificate
  std::string currentUser;  // at most 63 bytes: the user who placed the seal
  int32_t posX = 0;
  int32_t posY = 0;
  bool moved = false;    // the position came from a move; binary records carry it then
  int32_t zoom = 100;    // percent, 10..800
  time_t sealTime = 0;   // when the seal was placed (UTC seconds)
  time_t placeTime = 0;  // a second time, carried unchanged
  std::array<uint8_t, 20> htmlDigest{};
  std::vector<uint8_t> signature;
  bool signatureIsPkcs7 = false;  // pkcs7Signed: a PKCS#7 message (else raw, certificate beside it)
  bool digestSigned = false;      // signedAtPlacement: the signature covers htmlDigest
  std::vector<uint8_t> certificate;
  std::vector<uint8_t> sealData;  // from the marker "LAES" on
  bool storeByReference = false;  // sealId stands for the data, fetched from the seal server
  bool isImageSeal = false;       // a picture (handwriting) rather than seal data
  bool isCanvasImage = false;     // with isImageSeal: a handwriting canvas
  bool reservedFlag = false;      // bit 0 of the binary flags, carried unchanged
  bool positionLocked = false;
  bool protectPwdSet = false;
  std::array<uint8_t, 20> protectPwdDigest{};  // SHA-1
  bool deletePwdSet = false;
  std::array<uint8_t, 16> deletePwdDigest{};  // MD5
  bool sealPwdSet = false;
  std::array<uint8_t, 16> sealPwdDigest{};  // MD5: the key cache of the seal data
  bool posLockPwdSet = false;
  std::array<uint8_t, 16> posLockPwdDigest{};  // MD5
  std::vector<std::string> comments;
  std::vector<std::string> fieldList;  // protected form fields, each at most 63 bytes
  std::vector<uint8_t> signData;       // extra signed data (not in store data)
  int32_t sequenceNo = 0;
  // A handwriting canvas: its size and the ink in its serialised form.
  uint16_t canvasWidth = 0;
  uint16_t canvasHeight = 0;
  std::vector<uint8_t> inkData;
  // A canvas data part too short to hold the size (under 4 bytes), kept so
  // that it is written back as it came.
  std::optional<std::vector<uint8_t>> shortCanvasPart;
  // The seal data was kept without being decoded (its picture would pass the
  // process's picture memory cap): written back as it is, with its id when
  // one could be read and without one otherwise, so the seal is never lost.
  bool keptUndecoded = false;

  // The picture decoded from the seal data when the seal is shown. Copies of
  // the record share it; it is freed (and leaves the picture budget) with the
  // last of them.
  std::shared_ptr<const sources::SealPicture> picture;
};

}  // namespace velumar::control
