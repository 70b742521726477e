// The cipher's fast form against its definition: a plain bit-array
// implementation written straight from the published tables. With the
// standard's bit conventions that definition must equal standard DES
// (OpenSSL), which checks the tables; with the system's conventions the
// library must equal it on random keys, lengths and data in both directions.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "crypto/des.h"
#include "platform/builtin_settings.h"
#include "platform/return_codes.h"

namespace velumar::crypto {
namespace {

// In this and the other permutation tables, entry i names the input bit, counted from 1, that
// lands in output place i. The first entry, 58, moves input bit 58 to the front.
constexpr int kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Undoes kIp: kIp puts bit 1 in place 40, and the first entry here, 40, brings it back to place 1.
constexpr int kIpInv[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                            38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                            36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                            34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Widens 32 bits to 48 in groups of six. Neighbouring groups share two bits: the first ends in 4,
// 5 and the second starts with 4, 5. The ends wrap round, which is why 32 comes first and 1 last.
constexpr int kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                        12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                        22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
// Reorders the 32 bits coming out of the S-boxes, so that the four bits of one box feed different
// boxes in the next round.
constexpr int kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Picks 56 of the 64 key bits and leaves out every eighth one (8, 16 up to 64), the parity bits.
// The first 28 entries form one half and the last 28 the other.
constexpr int kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Picks 48 of the 56 bits for a round key. The first 24 entries stay within 1 to 28 and the others
// within 29 to 56, so each half of the schedule supplies half of the key.
constexpr int kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Left rotations before each round key. They add up to 28, a full turn of a 28-bit half.
constexpr int kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// clang-format off
constexpr int kS[8][64] = {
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
// Bit conventions: the system's (all true) or the standard's (all false).
struct Conventions {
  // If true, the first bit of a byte is its 0x01 bit, otherwise its 0x80 bit. This holds for key,
  // input and output alike.
  bool lsbFirstBytes;
  // If true, the low bit of an S-box value comes out first.
  bool lsbFirstSboxOutput;
  // If true, the halves are not swapped after round 16, and deciphering has to run the rounds
  // backwards.
  bool noFinalExchange;
};
constexpr Conventions kSystem{true, true, true};
constexpr Conventions kStandard{false, false, false};

using Bits = std::vector<int>;

// Spreads bytes into one int per bit. The byte 0x01 sets index 0 with lsbFirst and index 7 without
// it.
Bits Unpack(const uint8_t* bytes, size_t count, bool lsbFirst) {
  Bits bits(count * 8);
  for (size_t k = 0; k < bits.size(); ++k) {
    const size_t shift = lsbFirst ? k % 8 : 7 - k % 8;
    bits[k] = (bytes[k / 8] >> shift) & 1;
  }
  return bits;
}

// The inverse of Unpack for the same lsbFirst. The number of bits must be a multiple of 8.
void Pack(const Bits& bits, uint8_t* bytes, bool lsbFirst) {
  // The loop below only sets bits, so old contents have to be cleared first.
  for (size_t i = 0; i < bits.size() / 8; ++i) bytes[i] = 0;
  for (size_t k = 0; k < bits.size(); ++k) {
    const size_t shift = lsbFirst ? k % 8 : 7 - k % 8;
    bytes[k / 8] = static_cast<uint8_t>(bytes[k / 8] | bits[k] << shift);
  }
}

// Applies a permutation table. The table's length sets the size of the result, so the same code
// permutes, widens (kE) and narrows (kPc1, kPc2). The subtraction turns the 1-based entries into
// indexes.
template <size_t N>
Bits Select(const Bits& in, const int (&table)[N]) {
  Bits out(N);
  for (size_t i = 0; i < N; ++i) out[i] = in[static_cast<size_t>(table[i] - 1)];
  return out;
}

// Returns sixteen round keys of 48 bits in enciphering order. Deciphering takes the same list from
// the end.
std::vector<Bits> RoundKeys(const uint8_t* key, const Conventions& c) {
  Bits cd = Select(Unpack(key, 8, c.lsbFirstBytes), kPc1);
  std::vector<Bits> keys;
  for (int shift : kShifts) {
    for (int s = 0; s < shift; ++s) {
      // The two halves of 28 bits rotate separately; a single rotation over all 56 would carry
      // bits from one into the other.
      std::rotate(cd.begin(), cd.begin() + 1, cd.begin() + 28);
      std::rotate(cd.begin() + 28, cd.begin() + 29, cd.end());
    }
    // The rotations accumulate, since cd is never reset: the third key is taken after 1 + 1 + 2 =
    // 4 places.
    keys.push_back(Select(cd, kPc2));
  }
  return keys;
}

// The round function: widen the half block to 48 bits, mix in the round key, replace each six bits
// by four through the S-boxes, then permute.
Bits F(const Bits& r, const Bits& k, const Conventions& c) {
  Bits x = Select(r, kE);
  for (size_t i = 0; i < 48; ++i) x[i] ^= k[i];
  Bits out(32);
  for (size_t i = 0; i < 8; ++i) {
    const int* b = &x[6 * i];
    // The outer two bits choose the row and the inner four the column. The bits 011011 give row 1
    // and column 13, and kS[0][29] is 5.
    const int row = 2 * b[0] + b[5];
    const int col = 8 * b[1] + 4 * b[2] + 2 * b[3] + b[4];
    const int v = kS[i][row * 16 + col];
    for (int q = 0; q < 4; ++q) {
      // The value 5 comes out as 1, 0, 1, 0 with the low bit first and as 0, 1, 0, 1 in the
      // standard order.
      out[4 * i + static_cast<size_t>(q)] =
          c.lsbFirstSboxOutput ? (v >> q) & 1 : (v >> (3 - q)) & 1;
    }
  }
  return Select(out, kP);
}

// Runs one block of 8 bytes through sixteen rounds. The input is unpacked into vectors before
// anything is written, so in and out may be the same buffer, as ReferenceRun has it.
void Block(const uint8_t* in, uint8_t* out, const std::vector<Bits>& keys, bool encipher,
           const Conventions& c) {
  Bits x = Select(Unpack(in, 8, c.lsbFirstBytes), kIp);
  Bits l(x.begin(), x.begin() + 32), r(x.begin() + 32, x.end());
  for (int i = 0; i < 16; ++i) {
    if (!c.noFinalExchange) {
      // Standard DES deciphers with the enciphering rounds and the keys reversed.
      const size_t k = static_cast<size_t>(encipher ? i : 15 - i);
      Bits f = F(r, keys[k], c);
      for (size_t j = 0; j < 32; ++j) f[j] ^= l[j];
      l = r;
      r = f;
    } else if (encipher) {
      // The rounds are those of the standard; with this convention only the swap after the last
      // one is left out.
      Bits f = F(r, keys[static_cast<size_t>(i)], c);
      for (size_t j = 0; j < 32; ++j) f[j] ^= l[j];
      l = r;
      r = f;
    } else {
      // Rounds 16 down to 1: (L, R) := (f(L) ^ R, L).
      Bits f = F(l, keys[static_cast<size_t>(15 - i)], c);
      // Enciphering turned (L, R) into (R, L ^ f(R)). The left half therefore still is the old R,
      // and f of it cancels out of the right half to give the old L.
      for (size_t j = 0; j < 32; ++j) f[j] ^= r[j];
      // Must come before l is overwritten, because the old left half becomes the right one.
      r = l;
      l = f;
    }
  }
  // The last round has exchanged the halves like the others; the standard puts them in the
  // opposite order before the final permutation.
  if (!c.noFinalExchange) std::swap(l, r);
  Bits pre = l;
  pre.insert(pre.end(), r.begin(), r.end());
  Pack(Select(pre, kIpInv), out, c.lsbFirstBytes);
}

// The definition of a whole run: whole blocks only, tail untouched.
bool ReferenceRun(std::vector<uint8_t>& data, const std::vector<uint8_t>& key, bool encipher,
                  const Conventions& c = kSystem) {
  // Less than one block or an empty key fails before any data is changed.
  if (data.size() < 8 || key.empty()) return false;
  // Sixteen zero bytes, so a shorter key is padded with zeros and anything after the sixteenth
  // byte is dropped.
  uint8_t buffer[16] = {};
  std::copy_n(key.begin(), std::min<size_t>(key.size(), 16), buffer);
  const auto k1 = RoundKeys(buffer, c);
  const auto k2 = RoundKeys(buffer + 8, c);
  // The real key length decides the mode, not the padded one. A key of 9 bytes is already triple,
  // its second half being one key byte and seven zeros.
  const bool triple = key.size() > 8;
  // A length of 23 gives blocks at 0 and 8 and leaves the last 7 bytes as they were.
  for (size_t off = 0; off + 8 <= data.size(); off += 8) {
    uint8_t* b = data.data() + off;
    Block(b, b, k1, encipher, c);
    if (triple) {
      // The middle pass runs the other way with the second key. If both halves are equal it
      // cancels the first pass, and single mode remains.
      Block(b, b, k2, !encipher, c);
      Block(b, b, k1, encipher, c);
    }
  }
  return true;
}

// Keeps the low byte of each draw. The tests seed the generator with fixed values, so a failing
// case comes back on the next run.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Lets unique_ptr release the OpenSSL object on every way out; CtxFree does the same for the
// context.
struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Standard two-key triple DES (ECB, no padding) from OpenSSL.
std::vector<uint8_t> OpenSslDesEde(const std::vector<uint8_t>& key16,
                                   const std::vector<uint8_t>& data) {
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "DES-EDE-ECB", nullptr));
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  EXPECT_TRUE(cipher && ctx);
  // ASSERT macros need a function returning void, so the failure is recorded by EXPECT and the
  // function leaves by hand with an empty result.
  if (!cipher || !ctx) return {};
  std::vector<uint8_t> out(data.size() + 16);
  int n = 0, m = 0;
  EXPECT_EQ(EVP_EncryptInit_ex2(ctx.get(), cipher.get(), key16.data(), nullptr, nullptr), 1);
  // With padding on, OpenSSL would append a block even to whole-block input, and the 32 bytes in
  // the test below would come back as 40.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  EXPECT_EQ(
      EVP_EncryptUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())), 1);
  // Without padding this adds no bytes to whole blocks and fails if a partial one is left.
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m), 1);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

TEST(DesDefinition, StandardConventionsEqualStandardDes) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    const auto k1 = RandomBytes(rng, 8), k2 = RandomBytes(rng, 8);
    const auto data = RandomBytes(rng, 32);
    std::vector<uint8_t> key = k1;
    key.insert(key.end(), k2.begin(), k2.end());
    std::vector<uint8_t> ours = data;
    ASSERT_TRUE(ReferenceRun(ours, key, true, kStandard));
    EXPECT_EQ(ours, OpenSslDesEde(key, data));
  }
  // The classic single-DES vector (key 133457799BBCDFF1).
  std::vector<uint8_t> key = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  std::vector<uint8_t> block = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  ASSERT_TRUE(ReferenceRun(block, key, true, kStandard));
  EXPECT_EQ(block, (std::vector<uint8_t>{0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05}));
}

TEST(DesCipher, EqualsDefinitionOnRandomKeysLengthsAndData) {
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 300; ++trial) {
    // Lengths from 1 to 20 reach padded single keys, padded and full triple keys, and keys with
    // surplus bytes.
    const size_t keyLength = 1 + rng() % 20;
    // From 8 to 67 bytes, so at least one block and often a partial one at the end.
    const size_t length = 8 + rng() % 60;
    const auto key = RandomBytes(rng, keyLength);
    const auto data = RandomBytes(rng, length);
    for (auto direction : {DesDirection::kEncipher, DesDirection::kDecipher}) {
      std::vector<uint8_t> expected = data;
      ASSERT_TRUE(ReferenceRun(expected, key, direction == DesDirection::kEncipher));
      // The filler 0xEE makes any write beyond the whole blocks visible.
      std::vector<uint8_t> copy(length, 0xEE);
      ASSERT_TRUE(DesRun(copy, data, key, direction));
      // Only whole blocks are written; the tail of the output is untouched.
      const size_t whole = length / 8 * 8;
      EXPECT_TRUE(
          std::equal(copy.begin(), copy.begin() + static_cast<long>(whole), expected.begin()))
          << "key length " << keyLength << " data length " << length;
      EXPECT_TRUE(std::all_of(copy.begin() + static_cast<long>(whole), copy.end(),
                              [](uint8_t b) { return b == 0xEE; }));
      std::vector<uint8_t> inPlace = data;
      ASSERT_TRUE(DesRun(inPlace, inPlace, key, direction));
      // In place, the tail still holds the input bytes, so here the whole buffer can be compared.
      EXPECT_EQ(inPlace, expected);
    }
  }
}

TEST(DesCipher, DiffersFromStandardDes) {
  std::mt19937 rng(99);
  const auto half = RandomBytes(rng, 8);
  const auto data = RandomBytes(rng, 16);
  std::vector<uint8_t> key = half;
  key.insert(key.end(), half.begin(), half.end());  // equal halves: standard single DES
  std::vector<uint8_t> ours(16);
  ASSERT_TRUE(DesRun(ours, data, half, DesDirection::kEncipher));
  const auto standard = OpenSslDesEde(key, data);
  ASSERT_EQ(standard.size(), 16u);
  EXPECT_NE(ours, standard);
  // The first block is compared by itself, which shows that the difference lies in the cipher and
  // not just in how later blocks are treated.
  EXPECT_NE(std::vector<uint8_t>(ours.begin(), ours.begin() + 8),
            std::vector<uint8_t>(standard.begin(), standard.begin() + 8));
}

TEST(DesCipher, RoundTripRestoresDataInBothModes) {
  std::mt19937 rng(5);
  for (size_t keyLength : {size_t{8}, size_t{16}}) {
    const auto key = RandomBytes(rng, keyLength);
    // 1003 bytes are 125 blocks and a tail of 3, which neither direction changes.
    const auto data = RandomBytes(rng, 1003);
    std::vector<uint8_t> buffer = data;
    // Deciphers first and enciphers afterwards, so the two must be inverse in this order too.
    ASSERT_EQ(DesDecipherInPlace(buffer, key), 0);
    EXPECT_NE(buffer, data);
    ASSERT_EQ(DesEncipherInPlace(buffer, key), 0);
    EXPECT_EQ(buffer, data);
  }
}

TEST(DesCipher, KeyLengthRules) {
  std::mt19937 rng(11);
  const auto data = RandomBytes(rng, 40);
  const auto key20 = RandomBytes(rng, 20);
  // Two keys count as equivalent if they encipher the same 40 bytes to the same result.
  auto run = [&](std::vector<uint8_t> key) {
    std::vector<uint8_t> out(data.size());
    EXPECT_TRUE(DesRun(out, data, key, DesDirection::kEncipher));
    return out;
  };
  // Bytes beyond the sixteenth are ignored.
  EXPECT_EQ(run(key20), run({key20.begin(), key20.begin() + 16}));
  // 12 bytes: K2 is bytes 8-11 followed by four zero bytes.
  std::vector<uint8_t> key12(key20.begin(), key20.begin() + 12);
  std::vector<uint8_t> padded = key12;
  padded.resize(16, 0);
  EXPECT_EQ(run(key12), run(padded));
  // Twelve bytes select triple mode, so bytes 8 to 11 must affect the result.
  EXPECT_NE(run(key12), run({key20.begin(), key20.begin() + 8}));
  // Equal halves in triple mode give single mode.
  std::vector<uint8_t> half(key20.begin(), key20.begin() + 8);
  std::vector<uint8_t> doubled = half;
  doubled.insert(doubled.end(), half.begin(), half.end());
  EXPECT_EQ(run(doubled), run(half));
  // 1 to 8 bytes: single mode with a zero-filled key.
  std::vector<uint8_t> key3 = {1, 2, 3};
  EXPECT_EQ(run(key3), run({1, 2, 3, 0, 0, 0, 0, 0}));
}

struct LengthCase {
  size_t length;
  bool succeeds;
};
// Runs the test below once for each length listed in the instantiation.
class DesLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(DesLength, WholeBlocksOnlyAndFailures) {
  const LengthCase c = GetParam();
  std::mt19937 rng(static_cast<unsigned>(c.length));
  const auto key = RandomBytes(rng, 16);
  const auto data = RandomBytes(rng, c.length);
  const size_t whole = c.length / 8 * 8;

  std::vector<uint8_t> buffer = data;
  EXPECT_EQ(DesEncipherInPlace(buffer, key), c.succeeds ? 0 : rc::kAborted);
  std::vector<uint8_t> expected = data;
  // For a failing length, expected remains a plain copy of the input.
  if (c.succeeds) ReferenceRun(expected, key, true);
  EXPECT_EQ(buffer, expected);  // failure leaves the data unchanged
  if (c.succeeds) {
    EXPECT_NE(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 8),
              std::vector<uint8_t>(data.begin(), data.begin() + 8));
  }
  // The bytes after the last whole block stay in clear.
  EXPECT_TRUE(std::equal(buffer.begin() + static_cast<long>(whole), buffer.end(),
                         data.begin() + static_cast<long>(whole)));

  buffer = data;
  EXPECT_EQ(DesDecipherInPlace(buffer, key), c.succeeds ? 0 : rc::kAborted);
  if (!c.succeeds) {
    EXPECT_EQ(buffer, data);
  }

  // Filled beforehand, so that both replacement on success and clearing on failure can be seen.
  std::vector<uint8_t> copy = {1, 2, 3};
  const int32_t rc = DesEncipherCopy(data, key, copy);
  EXPECT_EQ(rc, c.succeeds ? 0 : rc::kAborted);
  if (c.succeeds) {
    EXPECT_EQ(copy, expected);  // whole blocks enciphered, tail copied in clear
  } else {
    EXPECT_TRUE(copy.empty());  // no buffer on failure
  }
}

// The lengths lie on either side of the limits at 8 and 16, plus the empty buffer.
INSTANTIATE_TEST_SUITE_P(Lengths, DesLength,
                         ::testing::Values(LengthCase{0, false}, LengthCase{7, false},
                                           LengthCase{8, true}, LengthCase{15, true},
                                           LengthCase{16, true}, LengthCase{23, true}));

TEST(DesCipher, RefusesMissingKeyAndShortOutput) {
  std::vector<uint8_t> data(16, 0x5A), out(8);
  const std::vector<uint8_t> key(16, 1);
  EXPECT_FALSE(DesRun(data, data, {}, DesDirection::kEncipher));
  EXPECT_EQ(data, std::vector<uint8_t>(16, 0x5A));
  // The output has room for one of the two blocks, yet the run is refused as a whole and writes
  // nothing.
  EXPECT_FALSE(DesRun(out, data, key, DesDirection::kEncipher));
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0));
  // No SetKey has been called, so Run has no schedule and must fail.
  DesCipher unkeyed;
  EXPECT_FALSE(unkeyed.Run(data, data, DesDirection::kEncipher));
}

TEST(DesCipher, ReusableScheduleMatchesOneShotRuns) {
  std::mt19937 rng(3);
  const auto key = RandomBytes(rng, 16);
  const auto data = RandomBytes(rng, 64);
  DesCipher cipher;
  ASSERT_TRUE(cipher.SetKey(key));
  EXPECT_TRUE(cipher.triple());
  // One SetKey serves both directions; the cipher needs no new key between them.
  for (auto direction : {DesDirection::kEncipher, DesDirection::kDecipher}) {
    std::vector<uint8_t> a(64), b(64);
    ASSERT_TRUE(cipher.Run(a, data, direction));
    ASSERT_TRUE(DesRun(b, data, key, direction));
    EXPECT_EQ(a, b);
  }
  // A new key of 8 bytes must also take the object out of triple mode.
  ASSERT_TRUE(cipher.SetKey(std::vector<uint8_t>(8, 4)));
  EXPECT_FALSE(cipher.triple());
}

TEST(KeyDerivation, SaltedKeyMultipliesModulo256) {
  const std::vector<uint8_t> base = {0x01, 0x80, 0xFF, 0x10, 0x00};
  // Each byte is multiplied by the salt and keeps its low 8 bits: 0xFF * 3 = 0x2FD gives FD, and
  // 0x80 * 3 = 0x180 gives 80.
  EXPECT_EQ(SaltedKey(base, 3), (std::vector<uint8_t>{0x03, 0x80, 0xFD, 0x30, 0x00}));
  EXPECT_EQ(SaltedKey(base, 127), (std::vector<uint8_t>{0x7F, 0x80, 0x81, 0xF0, 0x00}));
  const auto& table = settings::Builtin().storeRecordKeyTable;
  const auto key = SaltedKey(table, 67);
  ASSERT_EQ(key.size(), 16u);
  // The product is computed as int, so the cast does the reduction modulo 256.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(key[i], static_cast<uint8_t>(table[i] * 67));
}

TEST(KeyDerivation, ConfigKeyTakesTwentyBytesOrFillsFromDefault) {
  const auto& fallback = settings::Builtin().configKeyMaterial;
  // Five bytes more than the key takes; only the leading ones may show up in it.
  std::vector<uint8_t> longMaterial(25);
  for (size_t i = 0; i < longMaterial.size(); ++i) longMaterial[i] = static_cast<uint8_t>(i + 1);
  const auto fromLong = ConfigKey(longMaterial);
  EXPECT_TRUE(std::equal(fromLong.begin(), fromLong.end(), longMaterial.begin()));

  const std::vector<uint8_t> shortMaterial = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  const auto fromShort = ConfigKey(shortMaterial);
  EXPECT_TRUE(std::equal(shortMaterial.begin(), shortMaterial.end(), fromShort.begin()));
  // The gap is filled from the same positions of the default, so byte 9 of the key is byte 9 of
  // the default and not its first.
  EXPECT_TRUE(std::equal(fromShort.begin() + 9, fromShort.end(), fallback.begin() + 9));

  // With no material at all, the key is the start of the default.
  const auto fromNothing = ConfigKey({});
  EXPECT_TRUE(std::equal(fromNothing.begin(), fromNothing.end(), fallback.begin()));
}

}  // namespace
}  // namespace velumar::crypto
