// Binary seal records: the compact form seal servers and other producers
// send. An outer envelope holds the inner record compressed (one gzip member)
// and enciphered with the key SaltedKey(store-record base table, k).
//
// Envelope (little-endian):
//   0  4  total length T (at least 46: a gzip member is at least 18 bytes)
//   4 16  MD5 of bytes 28 .. T-1
//  20  2  version 1
//  22  1  key multiplier k (1..67)
//  23  5  zero
//  28     the compressed record, written in the cipher's deciphering direction
//
// Inner record:
//   0  4  total length S            4 16  MD5 of bytes 20 .. S-1
//  20  2  version 1                22  2  flags
//  24  2  signature length         26  2  certificate length
//  28  2  data length, low 16 bits 30  2  number of protected field names
//  32  4  placeTime                36  4  sealTime
//  40 20  htmlDigest               60 64  currentUser, NUL-padded
// then, in this order: x and y (0x0004), protection digest (0x0010), removal
// digest (0x0040), seal password digest (0x0100), position-lock digest
// (0x0200), comments (0x0080: count, total bytes, NUL-terminated texts),
// field names (0x0020: 64-byte slots), signature, certificate, the data part
// (canvas: width, height, ink; by reference: the seal id; else the seal
// data), zoom (0x0400), sequence number (0x4000).
//
// The data length is recovered as S minus every other part and must agree
// with the stored low 16 bits.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/seal_record.h"

namespace velumar::control::store {

inline constexpr size_t kEnvelopeHeaderBytes = 28;
inline constexpr size_t kEnvelopeMinBytes = 46;
inline constexpr size_t kInnerFixedBytes = 124;
inline constexpr uint8_t kMaxKeyMultiplier = 67;

namespace record_flags {
inline constexpr uint16_t kReserved = 0x0001;
inline constexpr uint16_t kImage = 0x0002;
inline constexpr uint16_t kMoved = 0x0004;
inline constexpr uint16_t kPositionLocked = 0x0008;
inline constexpr uint16_t kProtectPwd = 0x0010;
inline constexpr uint16_t kFieldNames = 0x0020;
inline constexpr uint16_t kDeletePwd = 0x0040;
inline constexpr uint16_t kComments = 0x0080;
inline constexpr uint16_t kSealPwd = 0x0100;
inline constexpr uint16_t kPosLockPwd = 0x0200;
inline constexpr uint16_t kZoom = 0x0400;
inline constexpr uint16_t kDigestSigned = 0x0800;
inline constexpr uint16_t kByReference = 0x1000;
inline constexpr uint16_t kCanvas = 0x2000;
inline constexpr uint16_t kSequence = 0x4000;
}  // namespace record_flags

// Reads an inner record (already deciphered and decompressed). Nothing when
// the length, digest, version or any part does not fit the bytes.
std::optional<SealRecord> ParseInnerRecord(std::span<const uint8_t> inner);

// Reads a whole binary seal record (envelope and inner record). Bytes after
// the envelope's length are ignored.
std::optional<SealRecord> ReadBinarySealRecord(std::span<const uint8_t> bytes);

// The inner record of `record`, or nothing with the reason in `why` when a
// value cannot be written so that it reads back exactly (a length or count
// over 65535, a text over 63 bytes or holding a NUL, a zoom outside 10..800,
// a time outside 32 bits).
std::optional<std::vector<uint8_t>> WriteInnerRecord(const SealRecord& record,
                                                     std::string* why = nullptr);

// The whole binary seal record with key multiplier `k` (1..67).
std::optional<std::vector<uint8_t>> WriteBinarySealRecord(const SealRecord& record, uint8_t k,
                                                          std::string* why = nullptr);

// A key multiplier from 1 to 67 for a new record.
uint8_t RandomKeyMultiplier();

}  // namespace velumar::control::store
