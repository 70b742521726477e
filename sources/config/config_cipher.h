// The stored form of a configuration text: the text run through the cipher in
// its writing direction with the configuration key. The cipher works on whole
// 8-byte blocks and leaves a shorter tail as it is, so a stored configuration
// whose length is not a multiple of 8 ends in that many bytes of plain text.
// Readers take the whole blocks back through the reading direction, the tail
// as stored, and the text up to the first NUL. This system pads what it
// writes with NUL bytes to whole blocks, so it leaves nothing in clear.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velumar::sources {

// ConfigKey over the built-in 9-byte configuration key text.
std::array<uint8_t, 20> ConfigurationKey();

// The stored bytes of a plain configuration text, padded to whole blocks;
// empty for an empty text.
std::vector<uint8_t> EncipherConfiguration(std::string_view plain);

// The plain text of stored bytes (up to the first NUL): the whole blocks
// deciphered, a trailing partial block taken as stored. Nothing when the
// stored bytes are shorter than one block.
std::optional<std::string> DecipherConfiguration(std::span<const uint8_t> stored);

// How many bytes at the end of a stored configuration are not enciphered
// (its length mod 8).
inline size_t ConfigurationClearTailBytes(std::span<const uint8_t> stored) {
  return stored.size() % 8;
}

}  // namespace velumar::sources
