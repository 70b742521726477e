// Binary page store data: the seal records of a whole page, as seal servers
// send it (in base64).
//
//   0  4  total length L (not beyond the bytes given)
//   4 16  MD5 of bytes 20 .. L-1
//  20  2  version 1
//  22  2  number of entries N
//  24  1  page flags (0x10: the page has a protection password)
//  25  7  unused
//  32 20  the page's protection digest, XOR-ed with the scramble table
//  52     N entries: length E (counting its 4 bytes), anchor id (64 bytes,
//         NUL-padded), name (64 bytes, NUL-padded), binary seal record
//         (E - 132 bytes)
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velumar::control::store {

inline constexpr size_t kPageHeaderBytes = 52;
inline constexpr size_t kPageEntryHeaderBytes = 132;
inline constexpr uint8_t kPageProtectedFlag = 0x10;

struct PageEntry {
  std::string anchorId;         // at most 63 bytes
  std::string name;             // at most 63 bytes
  std::vector<uint8_t> record;  // a binary seal record; may be empty
};

struct BinaryPage {
  uint8_t flags = 0;
  std::array<uint8_t, 20> protectPwdDigest{};  // unscrambled
  std::vector<PageEntry> entries;
  bool protectPwdSet() const { return (flags & kPageProtectedFlag) != 0; }
};

// Reads decoded page data. Nothing when L, the digest, the version or any
// entry does not fit: the page is rejected as a whole.
std::optional<BinaryPage> ReadBinaryPage(std::span<const uint8_t> bytes);

// Writes page data; nothing (with the reason) when a name or anchor id is
// longer than 63 bytes or holds a NUL, two entries share a name, or a count
// or length does not fit its field.
std::optional<std::vector<uint8_t>> WriteBinaryPage(const BinaryPage& page,
                                                    std::string* why = nullptr);

}  // namespace velumar::control::store
