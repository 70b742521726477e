#include "crypto/base64.h"

#include <array>
#include <cstring>

namespace velumar::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encoding: 12 bits of input -> two characters, as one 16-bit pair stored in
// memory order (first character at the lower address).
struct EncodeTable {
  std::array<std::array<char, 2>, 4096> pairs{};
  constexpr EncodeTable() {
    for (unsigned v = 0; v < 4096; ++v) {
      pairs[v][0] = kAlphabet[v >> 6];
      pairs[v][1] = kAlphabet[v & 63];
    }
  }
};
constexpr EncodeTable kEncode;

// Decoding, per input byte: its 6-bit value in bits 0-5 (0 for bytes outside
// the alphabet), kPad for "=" and kSkip for the bytes left out of the text.
constexpr uint8_t kPad = 0x40;
constexpr uint8_t kSkip = 0x80;

struct DecodeTable {
  std::array<uint8_t, 256> cls{};
  // The value of a character in each of the four places of a group, already
  // shifted to its place in the 24-bit group (big-endian: first byte highest).
  std::array<std::array<uint32_t, 256>, 4> placed{};
  constexpr DecodeTable() {
    for (unsigned i = 0; i < 64; ++i) {
      const auto c = static_cast<uint8_t>(kAlphabet[i]);
      cls[c] = static_cast<uint8_t>(i);
      cls[c | 0x80u] = static_cast<uint8_t>(i);
    }
    cls['='] = kPad;
    cls['=' | 0x80] = kPad;
    for (unsigned c = 7; c <= 13; ++c) cls[c] = kSkip;
    cls[' '] = kSkip;
    for (unsigned c = 0; c < 256; ++c) {
      const uint32_t v = cls[c] & 63u;
      placed[0][c] = v << 18;
      placed[1][c] = v << 12;
      placed[2][c] = v << 6;
      placed[3][c] = v;
      if (cls[c] & kSkip) {
        for (auto& t : placed) t[c] = 0x80000000u;
      }
    }
  }
};
constexpr DecodeTable kDecode;

inline void Put3(uint8_t* out, uint32_t group) {
  out[0] = static_cast<uint8_t>(group >> 16);
  out[1] = static_cast<uint8_t>(group >> 8);
  out[2] = static_cast<uint8_t>(group);
}

}  // namespace

size_t Base64EncodedSize(size_t byteCount) { return (byteCount + 2) / 3 * 4; }

std::string Base64Encode(std::span<const uint8_t> bytes) {
  std::string text(Base64EncodedSize(bytes.size()), '\0');
  const uint8_t* in = bytes.data();
  char* out = text.data();
  size_t n = bytes.size();
  for (; n >= 3; n -= 3, in += 3, out += 4) {
    const uint32_t v = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, kEncode.pairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kEncode.pairs[v & 0xFFF].data(), 2);
  }
  if (n == 1) {
    out[0] = kAlphabet[in[0] >> 2];
    out[1] = kAlphabet[(in[0] & 3) << 4];
    out[2] = '=';
    out[3] = '=';
  } else if (n == 2) {
    out[0] = kAlphabet[in[0] >> 2];
    out[1] = kAlphabet[(in[0] & 3) << 4 | in[1] >> 4];
    out[2] = kAlphabet[(in[1] & 15) << 2];
    out[3] = '=';
  }
  return text;
}

std::string Base64EncodeText(std::string_view text) {
  return Base64Encode({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

namespace {

// Decodes into `out` (room for Base64DecodedSize bytes plus one group) and
// returns the byte count. One pass: skipped bytes are dropped on the way, four
// characters at a time while none of them is skipped.
size_t DecodeInto(std::string_view text, uint8_t* out) {
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* const end = in + text.size();
  uint8_t* o = out;
  size_t groups = 0;
  // The characters of the group being collected, and the last complete group.
  uint8_t pending[4] = {0, 0, 0, 0};
  size_t pendingCount = 0;
  uint8_t last[4] = {0, 0, 0, 0};
  while (in < end) {
    if (pendingCount == 0) {
      while (end - in >= 4) {
        const uint32_t v = kDecode.placed[0][in[0]] | kDecode.placed[1][in[1]] |
                           kDecode.placed[2][in[2]] | kDecode.placed[3][in[3]];
        if (v & 0x80000000u) break;
        Put3(o, v);
        o += 3;
        ++groups;
        std::memcpy(last, in, 4);
        in += 4;
      }
      if (in == end) break;
    }
    const uint8_t c = *in++;
    if (kDecode.cls[c] & kSkip) continue;
    pending[pendingCount++] = c;
    if (pendingCount == 4) {
      const uint32_t v = kDecode.placed[0][pending[0]] | kDecode.placed[1][pending[1]] |
                         kDecode.placed[2][pending[2]] | kDecode.placed[3][pending[3]];
      Put3(o, v);
      o += 3;
      ++groups;
      std::memcpy(last, pending, 4);
      pendingCount = 0;
    }
  }
  const auto isPad = [](uint8_t c) { return (kDecode.cls[c] & kPad) != 0; };
  if (pendingCount == 0) {
    if (groups == 0) return 0;
    // The last whole group stands for 1, 2 or 3 bytes.
    const size_t keep = isPad(last[2]) ? 1 : isPad(last[3]) ? 2 : 3;
    return (groups - 1) * 3 + keep;
  }
  // A short last group: 3 characters give 2 bytes (1 when the third is
  // padding), 2 give 1 byte, 1 gives none. Missing characters count as 0.
  uint32_t v = 0;
  for (size_t i = 0; i < pendingCount; ++i) v |= kDecode.placed[i][pending[i]];
  Put3(o, v);
  size_t keep = pendingCount - 1;
  if (pendingCount == 3 && isPad(pending[2])) keep = 1;
  return groups * 3 + keep;
}

}  // namespace

size_t Base64DecodedSize(std::string_view text) {
  size_t n = 0;
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (kDecode.cls[c] & kSkip) continue;
    ++n;
  }
  if (n == 0) return 0;
  // The third and fourth character of the last group decide its size.
  const size_t lastSize = n % 4 == 0 ? 4 : n % 4;
  uint8_t tail[4] = {0, 0, 0, 0};
  size_t found = 0;
  for (size_t i = text.size(); i > 0 && found < lastSize; --i) {
    const auto c = static_cast<uint8_t>(text[i - 1]);
    if (kDecode.cls[c] & kSkip) continue;
    tail[lastSize - 1 - found] = c;
    ++found;
  }
  const auto isPad = [](uint8_t c) { return (kDecode.cls[c] & kPad) != 0; };
  const size_t whole = (n - lastSize) / 4 * 3;
  switch (lastSize) {
    case 4:
      return whole + (isPad(tail[2]) ? 1 : isPad(tail[3]) ? 2 : 3);
    case 3:
      return whole + (isPad(tail[2]) ? 1 : 2);
    case 2:
      return whole + 1;
    default:
      return whole;
  }
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
  // Room for every character to be part of a group, plus one group of slack
  // for the short last group.
  std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
  bytes.resize(DecodeInto(text, bytes.data()));
  return bytes;
}

std::vector<uint8_t> Base64DecodeCString(const char* text) {
  if (text == nullptr) return {};
  return Base64Decode(std::string_view(text));
}

}  // namespace velumar::crypto
