/*
 * Encodes a picture as palette and rows, and wraps the result either as stand-alone seal data or
 * as a record in a store list. For stand-alone data the storage is compressed, passed through a
 * keyed in-place step and placed after a fixed header and four texts; the length and digest go in
 * last because they depend on the rest. StoreListBuilder grows one buffer: each adder builds a
 * local body and hands it to AddRecord, which checks the limits, so a refusal leaves the list as
 * it was. Finish closes the list and moves the buffer out, so it comes last and is called once.
 */
#include "sources/sealdata/seal_writer.h"

#include <algorithm>
#include <map>

#include "crypto/des.h"
#include "crypto/digest.h"
#include "crypto/gzip.h"
#include "platform/builtin_settings.h"
#include "platform/bytes.h"

namespace velumar::sources {

using bytes::AppendLe16;
using bytes::AppendLe32;
using bytes::PutLe16;
using bytes::PutLe32;

namespace {

constexpr size_t kMinPayloadBytes = 17;  // the reader wants more than 16 bytes

// Packs three bytes stored blue, green, red into 0xRRGGBB: bytes 01 02 03 give 0x030201.
uint32_t Colour(const uint8_t* bgr) {
  return static_cast<uint32_t>(bgr[2]) << 16 | static_cast<uint32_t>(bgr[1]) << 8 | bgr[0];
}

// Colours in order of first appearance, stopping once there are more than `limit`.
std::vector<uint32_t> Colours(const SealPicture& picture, size_t limit) {
  std::vector<uint32_t> colours;
  std::map<uint32_t, bool> seen;
  for (size_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = picture.bytes.data() + y * picture.stride;
    for (size_t x = 0; x < picture.width; ++x) {
      uint32_t c = Colour(row + x * 3);
      // The map serves as a set; `second` is true only when the colour was not there yet.
      if (seen.emplace(c, true).second) {
        colours.push_back(c);
        // Returns `limit` + 1 colours, which is how callers recognise that there are too many.
        if (colours.size() > limit) return colours;
      }
    }
  }
  return colours;
}

// The pixel loops index without bounds checks and rely on this test. The stride is checked before
// it is used as divisor, and dividing the size avoids a stride times height product that could
// wrap around.
bool PictureValid(const SealPicture& picture) {
  return picture.width > 0 && picture.height > 0 &&
         picture.stride >= SealRowBytes(picture.width, 24) &&
         picture.bytes.size() / picture.stride >= picture.height;
}

// Writes exactly `field` bytes: the text, cut if it is longer, then zeros.
void AppendText(std::vector<uint8_t>& out, const std::string& text, size_t field) {
  size_t n = std::min(text.size(), field);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  out.insert(out.end(), field - n, 0);
}

}  // namespace

unsigned SmallestSealDepth(const SealPicture& picture) {
  // With a limit of 256 the count stops at 257, which passes every test below and ends at 24. The
  // picture is not validated here, so its rows must lie within its bytes.
  size_t n = Colours(picture, 256).size();
  if (n <= 2) return 1;
  if (n <= 4) return 2;
  if (n <= 16) return 4;
  if (n <= 256) return 8;
  return 24;
}

std::optional<std::vector<uint8_t>> EncodePixelStorage(const SealPicture& picture,
                                                       unsigned bitsPerPixel) {
  if (!IsSealDepth(bitsPerPixel) || !PictureValid(picture)) return std::nullopt;
  size_t rowBytes = SealRowBytes(picture.width, bitsPerPixel);
  std::vector<uint8_t> out;
  if (bitsPerPixel == 24) {
    // There is no palette at this depth. The zero fill supplies the padding after the pixels: a
    // row 5 pixels wide copies 15 bytes and leaves the rest of `rowBytes` zero.
    out.assign(rowBytes * picture.height, 0);
    for (size_t y = 0; y < picture.height; ++y)
      std::copy_n(picture.bytes.data() + y * picture.stride, size_t{picture.width} * 3,
                  out.data() + y * rowBytes);
    return out;
  }
  size_t entries = size_t{1} << bitsPerPixel;
  // At depth 4 there are 16 entries, so a result of 17 colours means the picture does not fit.
  std::vector<uint32_t> colours = Colours(picture, entries);
  if (colours.size() > entries) return std::nullopt;
  std::map<uint32_t, unsigned> index;
  // The zero fill does two jobs: unused palette entries come out black, and the pixel loop can OR
  // its bits into clear bytes.
  out.assign(SealPaletteBytes(bitsPerPixel) + rowBytes * picture.height, 0);
  for (size_t i = 0; i < colours.size(); ++i) {
    // An entry's position is the order in which its colour first appears, so the top left pixel of
    // the first row has index 0.
    index[colours[i]] = static_cast<unsigned>(i);
    out[i * 3] = static_cast<uint8_t>(colours[i] >> 16);
    out[i * 3 + 1] = static_cast<uint8_t>(colours[i] >> 8);
    out[i * 3 + 2] = static_cast<uint8_t>(colours[i]);
  }
  uint8_t* rows = out.data() + SealPaletteBytes(bitsPerPixel);
  unsigned perByte = 8 / bitsPerPixel;
  for (size_t y = 0; y < picture.height; ++y) {
    const uint8_t* in = picture.bytes.data() + y * picture.stride;
    uint8_t* row = rows + y * rowBytes;
    for (size_t x = 0; x < picture.width; ++x) {
      // Pixels fill a byte from its high bits down. At depth 4, x = 0 shifts by 4 and x = 1 by 0;
      // at depth 1, x = 10 lands in byte 1 with shift 8 - 3 = 5.
      unsigned shift = 8 - bitsPerPixel * (1 + static_cast<unsigned>(x % perByte));
      row[x / perByte] =
          static_cast<uint8_t>(row[x / perByte] | (index[Colour(in + x * 3)] << shift));
    }
  }
  return out;
}

std::optional<std::vector<uint8_t>> WriteSingleSeal(const SealPicture& picture,
                                                    const SingleSealSpec& spec,
                                                    SealWriteError* error) {
  auto fail = [error](SealWriteError e) -> std::optional<std::vector<uint8_t>> {
    if (error != nullptr) *error = e;
    return std::nullopt;
  };
  // Cleared first, so that success does not leave the reason of an earlier call behind.
  if (error != nullptr) *error = SealWriteError::kNone;
  if (!IsSealDepth(spec.bitsPerPixel) ||
      (spec.version != kSingleSealVersion4 && spec.version != kSingleSealVersion5))
    return fail(SealWriteError::kDepth);
  // Selector 0 and a password go together: 0 without a password is refused, and so is 1-127 with
  // one.
  if (spec.selector >= 128 || (spec.selector == 0) != spec.password.has_value())
    return fail(SealWriteError::kSelector);
  // Each text length is stored in a single header byte.
  for (const std::string& t : spec.texts)
    if (t.size() > 255) return fail(SealWriteError::kText);
  if (!PictureValid(picture)) return fail(SealWriteError::kSize);
  // Depth and picture have passed their checks by now, so an empty result can only mean too many
  // colours.
  std::optional<std::vector<uint8_t>> storage = EncodePixelStorage(picture, spec.bitsPerPixel);
  if (!storage) return fail(SealWriteError::kColours);
  // The size written at offset 36 is taken after this, so it counts the padding.
  if (storage->size() < kMinPayloadBytes) storage->resize(kMinPayloadBytes, 0);
  if (storage->size() > 0xFFFFFFFFu) return fail(SealWriteError::kSize);

  std::vector<uint8_t> payload = crypto::GzipCompress(*storage);
  std::vector<uint8_t> key;
  if (spec.selector == 0) {
    crypto::Md5Value digest = crypto::Md5Digest(spec.password->str());
    // The key is the 16-byte digest of the password; the local digest is wiped once copied.
    key.assign(digest.begin(), digest.end());
    SecureZero(digest.data(), digest.size());
  } else {
    key = crypto::SaltedKey(settings::Builtin().singleSealKeyTable, spec.selector);
  }
  int32_t rc = crypto::WriteStoredInPlace(payload, key);
  // Wiped before the result is looked at, so the failure path does not skip it.
  WipeBytes(key);
  if (payload.empty() || rc != 0) return fail(SealWriteError::kSize);

  // Header bytes that are not set below stay zero.
  std::vector<uint8_t> out(kSingleSealHeaderBytes, 0);
  PutLe32(out, 0, kSealMarker);
  PutLe16(out, 24, spec.version);
  out[28] = spec.selector;
  PutLe32(out, 36, static_cast<uint32_t>(storage->size()));
  PutLe16(out, 40, spec.displayWidth != 0 ? spec.displayWidth : picture.width);
  PutLe16(out, 42, spec.displayHeight != 0 ? spec.displayHeight : picture.height);
  PutLe16(out, 44, picture.width);
  PutLe16(out, 46, picture.height);
  out[48] = static_cast<uint8_t>(spec.bitsPerPixel);
  for (size_t i = 0; i < 4; ++i) {
    out[49 + i] = static_cast<uint8_t>(spec.texts[i].size());
  }
  // The texts follow the header without terminators; only the lengths at offsets 49-52 tell where
  // each one ends.
  for (const std::string& t : spec.texts) out.insert(out.end(), t.begin(), t.end());
  out.insert(out.end(), payload.begin(), payload.end());
  if (out.size() > 0xFFFFFFFFu) return fail(SealWriteError::kSize);
  PutLe32(out, 4, static_cast<uint32_t>(out.size()));
  // The digest covers everything from offset 24 on and fills offsets 8-23, so it leaves out the
  // marker, the length and itself. Any change to later bytes has to happen before this line.
  crypto::Md5Value digest = crypto::Md5Digest(std::span<const uint8_t>(out).subspan(24));
  std::copy(digest.begin(), digest.end(), out.begin() + 8);
  return out;
}

// The first 8 bytes are held for the total length (offset 0) and the record count (offset 4),
// which Finish fills in.
StoreListBuilder::StoreListBuilder() : list_(8, 0) {}

bool StoreListBuilder::AddRecord(uint16_t type, uint32_t id, uint32_t parent,
                                 std::span<const uint8_t> body) {
  // The list keeps its record count in 16 bits and its length in 32, and the
  // end record still has to fit.
  const uint64_t length = uint64_t{kRecordHeaderBytes} + body.size();
  // The 2 stands for this record and the end record: at a count of 65533 the list can still close
  // at 65535, at 65534 the record is refused. `length` is 64-bit, so the sum does not wrap.
  if (count_ + 2 > 0xFFFF || list_.size() + length + kRecordHeaderBytes > 0xFFFFFFFFu) return false;
  Append(type, id, parent, body);
  return true;
}

// Checks nothing: AddRecord tests the limits first, and Finish uses the room AddRecord kept free.
// The stored length includes the header.
void StoreListBuilder::Append(uint16_t type, uint32_t id, uint32_t parent,
                              std::span<const uint8_t> body) {
  AppendLe32(list_, static_cast<uint32_t>(kRecordHeaderBytes + body.size()));
  AppendLe32(list_, id);
  AppendLe32(list_, parent);
  AppendLe16(list_, type);
  list_.insert(list_.end(), body.begin(), body.end());
  ++count_;
}

bool StoreListBuilder::AddSeal(uint32_t id, uint32_t expiry, const std::string& sealId,
                               const std::string& name, uint16_t displayWidth,
                               uint16_t displayHeight, const SealPicture& picture,
                               unsigned bitsPerPixel) {
  // One byte below the field sizes of 64 and 196, so each text is followed by at least one zero.
  if (sealId.size() > 63 || name.size() > 195) return false;
  std::optional<std::vector<uint8_t>> storage = EncodePixelStorage(picture, bitsPerPixel);
  if (!storage) return false;
  std::vector<uint8_t> body(6, 0);  // offsets 14-19 reserved
  AppendLe32(body, expiry);
  // Counted from the start of the record, the expiry is at 20, the depth at 27, the seal id at 28,
  // the name at 92, the four sizes at 288 and the pixel storage at 296.
  body.insert(body.end(), 3, 0);
  body.push_back(static_cast<uint8_t>(bitsPerPixel));
  AppendText(body, sealId, 64);
  AppendText(body, name, 196);
  AppendLe16(body, displayWidth != 0 ? displayWidth : picture.width);
  AppendLe16(body, displayHeight != 0 ? displayHeight : picture.height);
  AppendLe16(body, picture.width);
  AppendLe16(body, picture.height);
  body.insert(body.end(), storage->begin(), storage->end());
  return AddRecord(kRecordSeal, id, 0, body);
}

bool StoreListBuilder::AddCertificate(uint32_t id, uint32_t parent, std::span<const uint8_t> der) {
  if (der.empty()) return false;
  std::vector<uint8_t> body(2, 0);
  body.insert(body.end(), der.begin(), der.end());
  return AddRecord(kRecordCertificate, id, parent, body);
}

bool StoreListBuilder::AddKeySerial(uint32_t id, uint32_t parent, const std::string& serial) {
  // The serial is stored zero-terminated, so a zero inside would cut it short.
  if (serial.find('\0') != std::string::npos) return false;
  std::vector<uint8_t> body(10, 0);
  body.insert(body.end(), serial.begin(), serial.end());
  body.push_back(0);
  return AddRecord(kRecordKeySerial, id, parent, body);
}

bool StoreListBuilder::AddUserList(uint32_t id, uint32_t parent,
                                   const std::vector<UserEntry>& users) {
  if (users.size() > 0xFFFF) return false;
  std::vector<uint8_t> body;
  AppendLe16(body, static_cast<uint16_t>(users.size()));
  AppendLe32(body, 0);
  for (const UserEntry& u : users) {
    // The length byte counts the terminator, so 254 characters give 255, the most it holds.
    // Leaving in mid-loop drops only the local body.
    if (u.name.size() > 254 || u.name.find('\0') != std::string::npos) return false;
    AppendLe16(body, 0);
    AppendLe16(body, u.rights);
    body.push_back(0);
    body.push_back(static_cast<uint8_t>(u.name.size() + 1));
    body.insert(body.end(), u.name.begin(), u.name.end());
    body.push_back(0);
  }
  return AddRecord(kRecordUserList, id, parent, body);
}

bool StoreListBuilder::AddPassword(uint32_t id, uint32_t parent, std::string_view password) {
  if (password.size() > kPasswordBytes) return false;
  std::vector<uint8_t> body{kPasswordProtectedFlag, 0};
  // The record holds the password's digest, not its text.
  crypto::Md5Value digest = crypto::Md5Digest(password);
  body.insert(body.end(), digest.begin(), digest.end());
  return AddRecord(kRecordPassword, id, parent, body);
}

bool StoreListBuilder::AddBinding(uint16_t type, uint32_t id, uint32_t parent, uint32_t boundId,
                                  uint16_t rights) {
  if (type < kRecordBindingFirst || type > kRecordBindingLast) return false;
  std::vector<uint8_t> body(2, 0);
  AppendLe32(body, boundId);
  AppendLe16(body, rights);
  return AddRecord(type, id, parent, body);
}

std::vector<uint8_t> StoreListBuilder::Finish() {
  // Added before the length and count are written, because both include it: a list without other
  // records ends up as 8 + 14 = 22 bytes with a count of 1.
  Append(kRecordEnd, 0, 0, {});
  PutLe32(list_, 0, static_cast<uint32_t>(list_.size()));
  PutLe16(list_, 4, static_cast<uint16_t>(count_));
  return std::move(list_);
}

}  // namespace velumar::sources
