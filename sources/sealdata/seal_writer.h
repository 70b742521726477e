// Writing seal data: the pixel storage of a picture, single-seal data and the
// record list of a seal store. The seal-making tool writes through these, so
// what it makes is what the decoders read.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/secure.h"
#include "sources/sealdata/seal_data.h"

namespace velumar::sources {

// The smallest depth (1, 2, 4, 8) whose palette holds every colour of the
// picture, 24 when it has more than 256.
unsigned SmallestSealDepth(const SealPicture& picture);

// Palette (red, green, blue per entry, unused entries black) and rows at
// `bitsPerPixel`, rows in the picture's order. Nothing for an unknown depth
// or a picture with more colours than the depth holds.
std::optional<std::vector<uint8_t>> EncodePixelStorage(const SealPicture& picture,
                                                       unsigned bitsPerPixel);

struct SingleSealSpec {
  uint16_t version = kSingleSealVersion5;  // 4 or 5
  uint8_t selector = 1;                    // 1-127; 0 with a password
  std::optional<SecretString> password;
  uint16_t displayWidth = 0;  // 0: the picture's width
  uint16_t displayHeight = 0;
  unsigned bitsPerPixel = 24;
  std::array<std::string, 4> texts;  // ANSI; text 1 is the seal id; at most 255 bytes each
};

// Why a write was refused.
enum class SealWriteError { kNone, kDepth, kColours, kText, kSelector, kSize };

// Single-seal data for `picture`; nothing (with the reason) when `spec`
// cannot be written.
std::optional<std::vector<uint8_t>> WriteSingleSeal(const SealPicture& picture,
                                                    const SingleSealSpec& spec,
                                                    SealWriteError* error = nullptr);

struct UserEntry {
  std::string name;  // ANSI, at most 254 bytes
  uint16_t rights = 0;
};

// Builds a record list record by record; Finish() closes it with the end record.
class StoreListBuilder {
 public:
  StoreListBuilder();
  // A record of any type with its body (the bytes after the 14-byte header);
  // false (nothing added) when the list cannot hold another record.
  bool AddRecord(uint16_t type, uint32_t id, uint32_t parent, std::span<const uint8_t> body);
  // Each returns false (nothing added) when a value does not fit its field, a
  // certificate is empty or the list is full.
  bool AddSeal(uint32_t id, uint32_t expiry, const std::string& sealId, const std::string& name,
               uint16_t displayWidth, uint16_t displayHeight, const SealPicture& picture,
               unsigned bitsPerPixel);
  bool AddCertificate(uint32_t id, uint32_t parent, std::span<const uint8_t> der);
  bool AddKeySerial(uint32_t id, uint32_t parent, const std::string& serial);
  bool AddUserList(uint32_t id, uint32_t parent, const std::vector<UserEntry>& users);
  bool AddPassword(uint32_t id, uint32_t parent, std::string_view password);
  bool AddBinding(uint16_t type, uint32_t id, uint32_t parent, uint32_t boundId, uint16_t rights);
  std::vector<uint8_t> Finish();

 private:
  void Append(uint16_t type, uint32_t id, uint32_t parent, std::span<const uint8_t> body);

  std::vector<uint8_t> list_;
  uint32_t count_ = 0;
};

}  // namespace velumar::sources
