// The system's 64-bit block cipher. It is built from the tables of the Data
// Encryption Standard but numbers bits least significant first within each
// byte, unpacks S-box values least significant bit first and does not exchange
// the halves after the last round, so its output differs from standard DES.
// Every enciphered byte the system stores or exchanges goes through it.
//
// Keys: 1 to 8 bytes select single mode (zero-filled to 8 bytes); 9 or more
// select two-key triple mode with K1 = bytes 0-7 and K2 = bytes 8-15 (a
// shorter second half is zero-filled, bytes beyond the sixteenth are ignored).
// Data is processed as independent 8-byte blocks (no chaining, no padding);
// a tail shorter than 8 bytes is neither read nor written.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/return_codes.h"

namespace velumar::crypto {

enum class DesDirection { kEncipher, kDecipher };

// A key schedule that can be reused for many runs. The round keys are wiped
// when the object is destroyed or given a new key.
class DesCipher {
 public:
  DesCipher() = default;
  ~DesCipher();
  DesCipher(const DesCipher&) = delete;
  DesCipher& operator=(const DesCipher&) = delete;

  // False for an empty key (nothing is set).
  bool SetKey(std::span<const uint8_t> key);
  bool triple() const { return triple_; }
  // Processes the whole blocks of `input` into `output`, which may be the same
  // memory. False when no key is set, `input` is shorter than one block or
  // `output` cannot hold the whole blocks.
  bool Run(std::span<uint8_t> output, std::span<const uint8_t> input, DesDirection direction) const;

 private:
  // Per half: 16 rounds of two 32-bit words of 6-bit key groups.
  std::array<uint32_t, 32> k1_{};
  std::array<uint32_t, 32> k2_{};
  bool triple_ = false;
  bool keyed_ = false;
};

// One run with a fresh key schedule. False (nothing written) when the key is
// empty, `input` is shorter than 8 bytes or `output` is shorter than the whole
// blocks of `input`. `output` may be `input` itself.
bool DesRun(std::span<uint8_t> output, std::span<const uint8_t> input, std::span<const uint8_t> key,
            DesDirection direction);

// DesRun in place: 0, or rc::kAborted (the cipher refused its arguments) with the data unchanged.
int32_t DesEncipherInPlace(std::span<uint8_t> buffer, std::span<const uint8_t> key);
int32_t DesDecipherInPlace(std::span<uint8_t> buffer, std::span<const uint8_t> key);

// Enciphers the whole blocks of `input` into a new buffer of exactly
// input.size() bytes whose tail (size mod 8 bytes) is copied in clear.
// 0 with `output` filled, or rc::kAborted with `output` empty.
int32_t DesEncipherCopy(std::span<const uint8_t> input, std::span<const uint8_t> key,
                        std::vector<uint8_t>& output);
// The same with a schedule made before (rc::kAborted too when it has no key).
int32_t DesEncipherCopy(std::span<const uint8_t> input, const DesCipher& cipher,
                        std::vector<uint8_t>& output);

// The directions by role: every stored or exchanged byte string of the
// system is written with the deciphering direction and read with the
// enciphering one (seal data, seal stores, store records, the PIN cache and
// the configuration).
inline int32_t WriteStoredInPlace(std::span<uint8_t> buffer, std::span<const uint8_t> key) {
  return DesDecipherInPlace(buffer, key);
}
inline int32_t ReadStoredInPlace(std::span<uint8_t> buffer, std::span<const uint8_t> key) {
  return DesEncipherInPlace(buffer, key);
}
inline int32_t ReadStoredCopy(std::span<const uint8_t> input, std::span<const uint8_t> key,
                              std::vector<uint8_t>& output) {
  return DesEncipherCopy(input, key, output);
}
inline int32_t ReadStoredCopy(std::span<const uint8_t> input, const DesCipher& cipher,
                              std::vector<uint8_t>& output) {
  return DesEncipherCopy(input, cipher, output);
}

// Key byte i = (base byte i x salt) mod 256, for every byte of `base`.
std::vector<uint8_t> SaltedKey(std::span<const uint8_t> base, uint32_t salt);

// 20 bytes of configuration key material: the first 20 bytes of `material`
// when it has that many, else the built-in default material with its first
// material.size() bytes replaced. The cipher uses bytes 0-15 of it.
std::array<uint8_t, 20> ConfigKey(std::span<const uint8_t> material);

}  // namespace velumar::crypto
