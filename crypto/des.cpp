// The cipher in its fast form. The published tables below define it bit by
// bit (see des.h for the bit conventions); at start-up they are folded into
// word tables:
// - the initial and final permutations become 16 tables of 16 words, one per
//   nibble of the block read as a little-endian 64-bit number (element k of
//   the bit array is bit k of that number);
// - expansion, S-boxes and P become eight 64-entry tables: each 6-bit group of
//   the expanded half, after the key is mixed in, gives the S-box's output
//   already passed through P;
// - the halves are kept rotated left by one bit, so that the eight 6-bit
//   groups of the expansion lie at bits 0, 8, 16, 24 of the half and of the
//   half rotated right by four.
// In triple mode the final permutation of one stage and the initial
// permutation of the next cancel, so a block is permuted only once each way.
#include "crypto/des.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/builtin_settings.h"
#include "platform/return_codes.h"
#include "platform/secure.h"

namespace velumar::crypto {
namespace {

// 1-based positions as published.
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// clang-format off
constexpr uint8_t kS[8][64] = {
    {
        14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
        0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
        4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
        15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13,
    },
    {
        15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
        3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
        0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
        13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9,
    },
    {
        10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
        13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
        13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
        1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12,
    },
    {
        7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
        13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
        10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
        3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14,
    },
    {
        2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
        14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
        4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
        11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3,
    },
    {
        12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
        10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
        9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
        4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13,
    },
    {
        4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
        13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
        1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
        6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12,
    },
    {
        13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
        1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
        7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
        2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11,
    },
};
// clang-format on

struct Tables {
  uint32_t sp[8][64];
  uint64_t ip[16][16];
  uint64_t fp[16][16];

  Tables() : sp{}, ip{}, fp{} {
    // S-box i on group bits b1..b6 (bit 0 = b1): row 2*b1+b6, column b2..b5;
    // its value's bit q is output element 4i+q (0-based); P then takes its
    // element j from element P[j]; the half is kept rotated left by one.
    for (unsigned i = 0; i < 8; ++i) {
      for (unsigned x = 0; x < 64; ++x) {
        const unsigned b1 = x & 1, b2 = (x >> 1) & 1, b3 = (x >> 2) & 1, b4 = (x >> 3) & 1,
                       b5 = (x >> 4) & 1, b6 = (x >> 5) & 1;
        const unsigned row = 2 * b1 + b6;
        const unsigned col = 8 * b2 + 4 * b3 + 2 * b4 + b5;
        const unsigned s = kS[i][row * 16 + col];
        uint32_t sOut = 0;
        for (unsigned q = 0; q < 4; ++q) sOut |= ((s >> q) & 1u) << (4 * i + q);
        uint32_t w = 0;
        for (unsigned j = 0; j < 32; ++j) w |= ((sOut >> (kP[j] - 1)) & 1u) << j;
        sp[i][x] = std::rotl(w, 1);
      }
    }
    // Initial permutation: input bit kIp[j]-1 becomes element j of L (j < 32)
    // or R; each half rotated left by one.
    uint64_t ipBit[64] = {};
    for (unsigned j = 0; j < 64; ++j) {
      const unsigned half = j / 32, pos = (j % 32 + 1) % 32;
      ipBit[kIp[j] - 1u] = uint64_t{1} << (half * 32 + pos);
    }
    // Final permutation, the inverse of the initial one: element j of L||R,
    // held at its rotated place in the state, goes back to bit kIp[j] - 1.
    uint64_t fpBit[64] = {};
    for (unsigned j = 0; j < 64; ++j) {
      const unsigned half = j / 32, pos = (j % 32 + 1) % 32;
      fpBit[half * 32 + pos] = uint64_t{1} << (kIp[j] - 1u);
    }
    for (unsigned n = 0; n < 16; ++n) {
      for (unsigned v = 0; v < 16; ++v) {
        for (unsigned q = 0; q < 4; ++q) {
          if ((v >> q) & 1u) {
            ip[n][v] |= ipBit[4 * n + q];
            fp[n][v] |= fpBit[4 * n + q];
          }
        }
      }
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

inline uint64_t Permute(const uint64_t (&table)[16][16], uint64_t x) {
  uint64_t y = 0;
  for (unsigned n = 0; n < 16; ++n) y |= table[n][(x >> (4 * n)) & 15u];
  return y;
}

inline uint32_t F(const Tables& t, uint32_t u, uint32_t ka, uint32_t kb) {
  const uint32_t a = u ^ ka;
  const uint32_t b = std::rotr(u, 4) ^ kb;
  return t.sp[0][a & 63] | t.sp[2][(a >> 8) & 63] | t.sp[4][(a >> 16) & 63] |
         t.sp[6][(a >> 24) & 63] | t.sp[1][b & 63] | t.sp[3][(b >> 8) & 63] |
         t.sp[5][(b >> 16) & 63] | t.sp[7][(b >> 24) & 63];
}

// 16 rounds on the rotated halves (l, r) of N blocks at once (independent
// chains keep the processor's units busy); no exchange at the end.
template <size_t N>
inline void Encipher(const Tables& t, const uint32_t* k, uint32_t (&l)[N], uint32_t (&r)[N]) {
  for (unsigned round = 0; round < 16; round += 2) {
    for (size_t b = 0; b < N; ++b) l[b] ^= F(t, r[b], k[2 * round], k[2 * round + 1]);
    for (size_t b = 0; b < N; ++b) r[b] ^= F(t, l[b], k[2 * round + 2], k[2 * round + 3]);
  }
}
template <size_t N>
inline void Decipher(const Tables& t, const uint32_t* k, uint32_t (&l)[N], uint32_t (&r)[N]) {
  for (unsigned round = 16; round > 0; round -= 2) {
    const unsigned i = round - 1;
    for (size_t b = 0; b < N; ++b) r[b] ^= F(t, l[b], k[2 * i], k[2 * i + 1]);
    for (size_t b = 0; b < N; ++b) l[b] ^= F(t, r[b], k[2 * i - 2], k[2 * i - 1]);
  }
}

// N consecutive blocks from `in` to `out` (which may be the same memory).
template <size_t N>
inline void Blocks(const Tables& t, const uint32_t* k1, const uint32_t* k2, bool triple,
                   DesDirection direction, const uint8_t* in, uint8_t* out) {
  uint32_t l[N], r[N];
  for (size_t b = 0; b < N; ++b) {
    uint64_t x;
    std::memcpy(&x, in + 8 * b, 8);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    x = Permute(t.ip, x);
    l[b] = static_cast<uint32_t>(x);
    r[b] = static_cast<uint32_t>(x >> 32);
  }
  if (direction == DesDirection::kEncipher) {
    Encipher(t, k1, l, r);
    if (triple) {
      Decipher(t, k2, l, r);
      Encipher(t, k1, l, r);
    }
  } else {
    Decipher(t, k1, l, r);
    if (triple) {
      Encipher(t, k2, l, r);
      Decipher(t, k1, l, r);
    }
  }
  for (size_t b = 0; b < N; ++b) {
    uint64_t x = Permute(t.fp, uint64_t{l[b]} | uint64_t{r[b]} << 32);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    std::memcpy(out + 8 * b, &x, 8);
  }
}

// Round keys of one 8-byte half as two words per round: the 6-bit groups
// 1, 3, 5, 7 at bits 0, 8, 16, 24 of the first and 2, 4, 6, 8 of the second.
void Schedule(const uint8_t* key, std::array<uint32_t, 32>& out) {
  uint8_t bits[64];
  for (unsigned k = 0; k < 64; ++k)
    bits[k] = static_cast<uint8_t>((unsigned{key[k / 8]} >> (k % 8)) & 1u);
  uint8_t cd[56];
  for (unsigned i = 0; i < 56; ++i) cd[i] = bits[kPc1[i] - 1u];
  for (unsigned round = 0; round < 16; ++round) {
    for (unsigned s = 0; s < kShifts[round]; ++s) {
      std::rotate(cd, cd + 1, cd + 28);
      std::rotate(cd + 28, cd + 29, cd + 56);
    }
    uint32_t words[2] = {0, 0};
    for (unsigned e = 0; e < 48; ++e) {
      const unsigned group = e / 6, bit = e % 6;
      words[group % 2] |= uint32_t{cd[kPc2[e] - 1u]} << ((group / 2) * 8 + bit);
    }
    out[2 * round] = words[0];
    out[2 * round + 1] = words[1];
  }
  SecureZero(bits, sizeof bits);
  SecureZero(cd, sizeof cd);
}

}  // namespace

DesCipher::~DesCipher() {
  SecureZero(k1_.data(), sizeof k1_);
  SecureZero(k2_.data(), sizeof k2_);
}

bool DesCipher::SetKey(std::span<const uint8_t> key) {
  if (key.empty()) return false;
  uint8_t buffer[16] = {};
  std::memcpy(buffer, key.data(), std::min<size_t>(key.size(), 16));
  Schedule(buffer, k1_);
  triple_ = key.size() > 8;
  if (triple_) {
    Schedule(buffer + 8, k2_);
  } else {
    SecureZero(k2_.data(), sizeof k2_);
  }
  SecureZero(buffer, sizeof buffer);
  keyed_ = true;
  return true;
}

bool DesCipher::Run(std::span<uint8_t> output, std::span<const uint8_t> input,
                    DesDirection direction) const {
  if (!keyed_ || input.size() < 8 || input.data() == nullptr) return false;
  const size_t blocks = input.size() / 8;
  if (output.data() == nullptr || output.size() < blocks * 8) return false;
  const Tables& t = T();
  const uint32_t* k1 = k1_.data();
  const uint32_t* k2 = k2_.data();
  const uint8_t* in = input.data();
  uint8_t* out = output.data();
  size_t i = 0;
  for (; i + 4 <= blocks; i += 4, in += 32, out += 32)
    Blocks<4>(t, k1, k2, triple_, direction, in, out);
  for (; i < blocks; ++i, in += 8, out += 8) Blocks<1>(t, k1, k2, triple_, direction, in, out);
  return true;
}

bool DesRun(std::span<uint8_t> output, std::span<const uint8_t> input, std::span<const uint8_t> key,
            DesDirection direction) {
  DesCipher cipher;
  if (!cipher.SetKey(key)) return false;
  return cipher.Run(output, input, direction);
}

int32_t DesEncipherInPlace(std::span<uint8_t> buffer, std::span<const uint8_t> key) {
  return DesRun(buffer, buffer, key, DesDirection::kEncipher) ? 0 : rc::kAborted;
}

int32_t DesDecipherInPlace(std::span<uint8_t> buffer, std::span<const uint8_t> key) {
  return DesRun(buffer, buffer, key, DesDirection::kDecipher) ? 0 : rc::kAborted;
}

int32_t DesEncipherCopy(std::span<const uint8_t> input, std::span<const uint8_t> key,
                        std::vector<uint8_t>& output) {
  DesCipher cipher;
  cipher.SetKey(key);  // an empty key leaves it unkeyed, which the run refuses
  return DesEncipherCopy(input, cipher, output);
}

int32_t DesEncipherCopy(std::span<const uint8_t> input, const DesCipher& cipher,
                        std::vector<uint8_t>& output) {
  output.clear();
  std::vector<uint8_t> buffer(input.size());
  if (!cipher.Run(buffer, input, DesDirection::kEncipher)) return rc::kAborted;
  const size_t whole = input.size() / 8 * 8;
  std::copy(input.begin() + static_cast<std::ptrdiff_t>(whole), input.end(),
            buffer.begin() + static_cast<std::ptrdiff_t>(whole));
  output = std::move(buffer);
  return 0;
}

std::vector<uint8_t> SaltedKey(std::span<const uint8_t> base, uint32_t salt) {
  std::vector<uint8_t> key(base.size());
  for (size_t i = 0; i < base.size(); ++i) key[i] = static_cast<uint8_t>((base[i] * salt) & 0xFFu);
  return key;
}

std::array<uint8_t, 20> ConfigKey(std::span<const uint8_t> material) {
  std::array<uint8_t, 20> key = settings::Builtin().configKeyMaterial;
  std::copy_n(material.begin(), std::min<size_t>(material.size(), key.size()), key.begin());
  return key;
}

}  // namespace velumar::crypto
