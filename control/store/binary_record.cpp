/*
 * Turns a SealRecord into its compact binary form and back, in two layers. Writing lays out the
 * inner record, compresses it, enciphers it and puts an envelope in front; reading undoes those
 * steps in reverse order. Each layer carries its own length, version and MD5, which the reader
 * checks before it uses the contents. The inner writer and parser walk the same sequence of
 * optional parts, so a change to one needs the matching change in the other. A refusal gives an
 * empty result, and the writers also put a reason in `why`.
 */
#include "control/store/binary_record.h"

#include <algorithm>
#include <random>

#include "control/store/canvas_part.h"
#include "crypto/des.h"
#include "crypto/digest.h"
#include "crypto/gzip.h"
#include "platform/builtin_settings.h"
#include "platform/bytes.h"
#include "platform/secure.h"

namespace velumar::control::store {

namespace {

using bytes::Narrow;
using bytes::Reader;
using bytes::Writer;
namespace f = record_flags;

// Shared by the envelope and the inner record; the readers refuse any other value in either place.
constexpr uint16_t kVersion = 1;
constexpr size_t kSlotBytes = 64;
constexpr size_t kTextBytes = 63;
// The inner digest starts after the length (4 bytes) and the digest itself (16 bytes), since it
// cannot cover its own bytes.
constexpr size_t kInnerDigestFrom = 20;
constexpr int32_t kMinZoom = 10;
constexpr int32_t kMaxZoom = 800;

// The four-iterator std::equal also compares lengths, so a stored digest that is not 16 bytes long
// is a mismatch.
bool DigestMatches(std::span<const uint8_t> stored, std::span<const uint8_t> covered) {
  crypto::Md5Value md5 = crypto::Md5Digest(covered);
  return std::equal(md5.begin(), md5.end(), stored.begin(), stored.end());
}

// The same k must be used for writing and reading, which is why the envelope stores it. Both
// callers wipe the returned key after use.
std::vector<uint8_t> RecordKey(uint8_t k) {
  const auto& table = settings::Builtin().storeRecordKeyTable;
  return crypto::SaltedKey(table, k);
}

// The comment part: `count` texts, each NUL-terminated, filling exactly `bytes`.
bool SplitComments(std::span<const uint8_t> bytes, uint32_t count, std::vector<std::string>& out) {
  if (bytes.empty()) return count == 0;
  // With a NUL at the very end, the loop below leaves no unterminated text behind.
  if (bytes.back() != 0) return false;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != 0) continue;
    // Checked before appending, so `out` cannot grow past `count`. For example, the bytes "ab",
    // NUL, NUL with count 2 give "ab" and an empty text; with count 1 the second NUL is refused.
    if (out.size() == count) return false;
    out.emplace_back(reinterpret_cast<const char*>(bytes.data() + start), i - start);
    start = i + 1;
  }
  return out.size() == count;
}

bool Fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

bool FitsText(const std::string& s) { return bytes::Writer::FitsSlot(s, kSlotBytes); }

}  // namespace

// Reads through one cursor, so the order of the calls is the format itself. Parts are told apart
// by flags and lengths alone, and a part read out of turn would shift all that follow.
std::optional<SealRecord> ParseInnerRecord(std::span<const uint8_t> inner) {
  Reader in(inner);
  uint32_t total = 0;
  std::span<const uint8_t> digest;
  uint16_t version = 0, flags = 0, sigLen = 0, certLen = 0, dataLow = 0, fieldCount = 0;
  uint32_t placeTime = 0, sealTime = 0;
  // The length must match the span exactly, unlike the envelope's. The minimum of 124 also keeps
  // the subspan at offset 20 within bounds.
  if (!in.U32(total) || total != inner.size() || total < kInnerFixedBytes) return std::nullopt;
  if (!in.Bytes(16, digest) || !DigestMatches(digest, inner.subspan(kInnerDigestFrom))) {
    return std::nullopt;
  }
  SealRecord r;
  if (!in.U16(version) || version != kVersion || !in.U16(flags) || !in.U16(sigLen) ||
      !in.U16(certLen) || !in.U16(dataLow) || !in.U16(fieldCount) || !in.U32(placeTime) ||
      !in.U32(sealTime) || !in.Array(r.htmlDigest) || !in.Slot(kSlotBytes, r.currentUser)) {
    return std::nullopt;
  }
  r.placeTime = static_cast<time_t>(placeTime);
  r.sealTime = static_cast<time_t>(sealTime);
  r.reservedFlag = (flags & f::kReserved) != 0;
  r.isImageSeal = (flags & f::kImage) != 0;
  // The canvas flag counts on image seals only; on other seals it is ignored and the data part is
  // read by the remaining rules.
  r.isCanvasImage = r.isImageSeal && (flags & f::kCanvas) != 0;
  r.moved = (flags & f::kMoved) != 0;
  r.positionLocked = (flags & f::kPositionLocked) != 0;
  r.digestSigned = (flags & f::kDigestSigned) != 0;
  r.storeByReference = (flags & f::kByReference) != 0;
  r.protectPwdSet = (flags & f::kProtectPwd) != 0;
  r.deletePwdSet = (flags & f::kDeletePwd) != 0;
  r.sealPwdSet = (flags & f::kSealPwd) != 0;
  r.posLockPwdSet = (flags & f::kPosLockPwd) != 0;

  // The optional parts come in a fixed order that is not the order of their flag bits: field names
  // (0x0020) follow the comments (0x0080).
  if (r.moved && (!in.I32(r.posX) || !in.I32(r.posY))) return std::nullopt;
  if (r.protectPwdSet && !in.Array(r.protectPwdDigest)) return std::nullopt;
  if (r.deletePwdSet && !in.Array(r.deletePwdDigest)) return std::nullopt;
  if (r.sealPwdSet && !in.Array(r.sealPwdDigest)) return std::nullopt;
  if (r.posLockPwdSet && !in.Array(r.posLockPwdDigest)) return std::nullopt;
  if ((flags & f::kComments) != 0) {
    uint32_t count = 0, bytes = 0;
    std::span<const uint8_t> texts;
    if (!in.U32(count) || !in.U32(bytes) || !in.Bytes(bytes, texts) ||
        !SplitComments(texts, count, r.comments)) {
      return std::nullopt;
    }
  }
  if ((flags & f::kFieldNames) != 0) {
    // Checked before the resize, so a large count in a short record allocates nothing: 65535 names
    // would need 4194240 bytes to be present.
    if (size_t{fieldCount} * kSlotBytes > in.remaining()) return std::nullopt;
    r.fieldList.resize(fieldCount);
    for (std::string& name : r.fieldList) {
      if (!in.Slot(kSlotBytes, name)) return std::nullopt;
    }
  }
  std::span<const uint8_t> signature, certificate, data;
  if (!in.Bytes(sigLen, signature) || !in.Bytes(certLen, certificate)) return std::nullopt;
  r.signature.assign(signature.begin(), signature.end());
  r.certificate.assign(certificate.begin(), certificate.end());

  // Zoom and sequence number stand behind the data part, so their size must be known before the
  // data length can be worked out.
  bool hasZoom = (flags & f::kZoom) != 0;
  bool hasSequence = (flags & f::kSequence) != 0;
  size_t trailer = (hasZoom ? 4u : 0u) + (hasSequence ? 4u : 0u);
  if (in.remaining() < trailer) return std::nullopt;
  size_t dataLength = in.remaining() - trailer;
  // The header holds just the low half of the length, as a cross-check. With 70008 bytes left and
  // both trailing values present, the data is 70000 bytes and the stored value must be 4464 (70000
  // - 65536).
  if ((dataLength & 0xFFFF) != dataLow || !in.Bytes(dataLength, data)) return std::nullopt;
  if (hasZoom) {
    int32_t zoom = 0;
    if (!in.I32(zoom)) return std::nullopt;
    // An out-of-range zoom does not reject the record; 801, for instance, is read as 100.
    r.zoom = (zoom < kMinZoom || zoom > kMaxZoom) ? 100 : zoom;
  }
  if (hasSequence && !in.I32(r.sequenceNo)) return std::nullopt;
  if (in.remaining() != 0) return std::nullopt;

  // The same three-way choice as in WriteInnerRecord. A by-reference flag on an image seal is kept
  // in the record, but its data is still taken as seal data.
  if (r.isCanvasImage) {
    TakeCanvasPart(data, r);
  } else if (r.storeByReference && !r.isImageSeal) {
    if (data.size() > kTextBytes) return std::nullopt;
    r.sealId.assign(reinterpret_cast<const char*>(data.data()), data.size());
  } else {
    r.sealData.assign(data.begin(), data.end());
  }
  return r;
}

std::optional<SealRecord> ReadBinarySealRecord(std::span<const uint8_t> bytes) {
  Reader in(bytes);
  uint32_t total = 0;
  std::span<const uint8_t> digest;
  uint16_t version = 0;
  uint8_t k = 0;
  // At least 46 bytes means the subtraction of the 28-byte header below cannot wrap around. A
  // total smaller than the input is accepted.
  if (!in.U32(total) || total < kEnvelopeMinBytes || total > bytes.size()) return std::nullopt;
  if (!in.Bytes(16, digest) || !in.U16(version) || version != kVersion || !in.U8(k)) {
    return std::nullopt;
  }
  std::span<const uint8_t> stored =
      bytes.subspan(kEnvelopeHeaderBytes, total - kEnvelopeHeaderBytes);
  // The digest covers the enciphered bytes, so damage is found before any key is derived.
  if (!DigestMatches(digest, stored)) return std::nullopt;
  std::vector<uint8_t> body(stored.begin(), stored.end());
  std::vector<uint8_t> key = RecordKey(k);
  int32_t rc = crypto::ReadStoredInPlace(body, key);
  // Wiped before the result is looked at, so the failure path leaves no key behind either.
  SecureZero(key.data(), key.size());
  if (rc != 0) return std::nullopt;

  // Learn S from the first bytes, then inflate no further than S (and the cap).
  std::vector<uint8_t> head = crypto::GzipDecompress(body, crypto::GzipInput::kPlain, 4);
  if (head.size() < 4) return std::nullopt;
  uint32_t innerLength = 0;
  Reader(head).U32(innerLength);
  size_t cap = settings::Builtin().gzipMaxOutputBytes;
  // The stated length is bounded here because it becomes the output limit of the second
  // decompression.
  if (innerLength < kInnerFixedBytes || innerLength > cap) return std::nullopt;
  // The one extra byte of room keeps a stream longer than it states from being cut to exactly
  // innerLength and passing the check below.
  std::vector<uint8_t> inner =
      crypto::GzipDecompress(body, crypto::GzipInput::kPlain, size_t{innerLength} + 1);
  if (inner.size() != innerLength) return std::nullopt;
  return ParseInnerRecord(inner);
}

std::optional<std::vector<uint8_t>> WriteInnerRecord(const SealRecord& r, std::string* why) {
  auto fail = [why](const char* reason) {
    Fail(why, reason);
    return std::nullopt;
  };
  bool canvas = r.isImageSeal && r.isCanvasImage;
  bool byReference = r.storeByReference && !r.isImageSeal;
  // A PKCS#7 signature goes out with a certificate length of 0; ReadRecordIntoHolder then takes
  // the certificate from the signature.
  std::vector<uint8_t> certificate = r.signatureIsPkcs7 ? std::vector<uint8_t>{} : r.certificate;
  auto sigLen = Narrow<uint16_t>(r.signature.size());
  auto certLen = Narrow<uint16_t>(certificate.size());
  auto fieldCount = Narrow<uint16_t>(r.fieldList.size());
  auto placeTime = Narrow<uint32_t>(static_cast<int64_t>(r.placeTime));
  auto sealTime = Narrow<uint32_t>(static_cast<int64_t>(r.sealTime));
  if (!sigLen) return fail("signature longer than 65535 bytes");
  if (!certLen) return fail("certificate longer than 65535 bytes");
  if (!fieldCount) return fail("more than 65535 protected fields");
  if (!placeTime || !sealTime) return fail("time outside 32 bits");
  if (!FitsText(r.currentUser)) return fail("user longer than 63 bytes or holding a NUL");
  for (const std::string& name : r.fieldList) {
    if (!FitsText(name)) return fail("protected field name longer than 63 bytes or holding a NUL");
  }
  for (const std::string& c : r.comments) {
    if (c.find('\0') != std::string::npos) return fail("comment holding a NUL");
  }
  // Refused here because the parser would silently read such a zoom as 100.
  if (r.zoom < kMinZoom || r.zoom > kMaxZoom) return fail("zoom outside 10..800");

  Writer data;
  if (canvas) {
    data.Append(CanvasPart(r));
  } else if (byReference) {
    if (!FitsText(r.sealId) || r.sealId.empty())
      return fail("seal id empty, longer than 63 bytes or holding a NUL");
    data.Append(r.sealId);
  } else {
    data.Append(r.sealData);
  }

  // These conditions must stay in step with those that write the parts below; a flag without its
  // part, or the reverse, makes the record unreadable.
  uint16_t flags = 0;
  if (r.reservedFlag) flags |= f::kReserved;
  if (r.isImageSeal) flags |= f::kImage;
  if (r.moved) flags |= f::kMoved;
  if (r.positionLocked) flags |= f::kPositionLocked;
  if (r.protectPwdSet) flags |= f::kProtectPwd;
  if (!r.fieldList.empty()) flags |= f::kFieldNames;
  if (r.deletePwdSet) flags |= f::kDeletePwd;
  if (!r.comments.empty()) flags |= f::kComments;
  if (r.sealPwdSet) flags |= f::kSealPwd;
  if (r.posLockPwdSet) flags |= f::kPosLockPwd;
  if (r.zoom != 100) flags |= f::kZoom;
  if (r.digestSigned) flags |= f::kDigestSigned;
  if (r.storeByReference) flags |= f::kByReference;
  if (canvas) flags |= f::kCanvas;
  if (r.sequenceNo != 0) flags |= f::kSequence;

  Writer out;
  // Length and digest are placeholders until the whole record is laid out, and are filled in at
  // the end.
  out.U32(0);
  out.Zeros(16);
  out.U16(kVersion);
  out.U16(flags);
  out.U16(*sigLen);
  out.U16(*certLen);
  // Data longer than 65535 bytes is allowed, because the reader derives the full length from the
  // record total.
  out.U16(static_cast<uint16_t>(data.size() & 0xFFFF));
  out.U16((flags & f::kFieldNames) != 0 ? *fieldCount : uint16_t{0});
  out.U32(*placeTime);
  out.U32(*sealTime);
  out.Append(r.htmlDigest);
  out.Slot(r.currentUser, kSlotBytes);
  if (r.moved) {
    out.I32(r.posX);
    out.I32(r.posY);
  }
  if (r.protectPwdSet) out.Append(r.protectPwdDigest);
  if (r.deletePwdSet) out.Append(r.deletePwdDigest);
  if (r.sealPwdSet) out.Append(r.sealPwdDigest);
  if (r.posLockPwdSet) out.Append(r.posLockPwdDigest);
  if (!r.comments.empty()) {
    size_t bytes = 0;
    // One more byte per text for its NUL, to match what the loop below writes.
    for (const std::string& c : r.comments) bytes += c.size() + 1;
    auto count32 = Narrow<uint32_t>(r.comments.size());
    auto bytes32 = Narrow<uint32_t>(bytes);
    if (!count32 || !bytes32) return fail("comments too long");
    out.U32(*count32);
    out.U32(*bytes32);
    for (const std::string& c : r.comments) {
      out.Append(c);
      out.U8(0);
    }
  }
  for (const std::string& name : r.fieldList) out.Slot(name, kSlotBytes);
  out.Append(r.signature);
  out.Append(certificate);
  out.Append(data.bytes());
  if (r.zoom != 100) out.I32(r.zoom);
  if (r.sequenceNo != 0) out.I32(r.sequenceNo);

  auto total = Narrow<uint32_t>(out.size());
  // The same cap that ReadBinarySealRecord puts on the inner length, so a record over it would not
  // read back.
  if (!total || *total > settings::Builtin().gzipMaxOutputBytes) return fail("record too long");
  out.PatchU32(0, *total);
  crypto::Md5Value md5 =
      crypto::Md5Digest(std::span<const uint8_t>(out.bytes()).subspan(kInnerDigestFrom));
  std::copy(md5.begin(), md5.end(), out.bytes().begin() + 4);
  return std::move(out.bytes());
}

// The order is fixed: compress, encipher, then take length and digest of the result, since the
// reader checks the digest before deciphering.
std::optional<std::vector<uint8_t>> WriteBinarySealRecord(const SealRecord& record, uint8_t k,
                                                          std::string* why) {
  if (k < 1 || k > kMaxKeyMultiplier) {
    Fail(why, "key multiplier outside 1..67");
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> inner = WriteInnerRecord(record, why);
  if (!inner) return std::nullopt;
  std::vector<uint8_t> body = crypto::GzipCompress(*inner);
  if (body.empty()) {
    Fail(why, "compression failed");
    return std::nullopt;
  }
  std::vector<uint8_t> key = RecordKey(k);
  int32_t rc = crypto::WriteStoredInPlace(body, key);
  SecureZero(key.data(), key.size());
  if (rc != 0) {
    Fail(why, "encipherment failed");
    return std::nullopt;
  }
  auto total = Narrow<uint32_t>(kEnvelopeHeaderBytes + body.size());
  if (!total) {
    Fail(why, "record too long");
    return std::nullopt;
  }
  Writer out;
  out.U32(*total);
  crypto::Md5Value md5 = crypto::Md5Digest(body);
  out.Append(md5);
  out.U16(kVersion);
  out.U8(k);
  // Fills the header up to 28 bytes (4 + 16 + 2 + 1 + 5), where the reader expects the body.
  out.Zeros(5);
  out.Append(body);
  return std::move(out.bytes());
}

uint8_t RandomKeyMultiplier() {
  std::random_device device;
  // The remainder is 0..66, so adding 1 gives 1..67, the range WriteBinarySealRecord accepts.
  return static_cast<uint8_t>(1 + device() % kMaxKeyMultiplier);
}

}  // namespace velumar::control::store
