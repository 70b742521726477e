// The stored form of a configuration text: the text, padded with NUL bytes to
// whole 8-byte blocks (so no byte stays in clear), run through the cipher in
// its deciphering direction with the configuration key. Readers run the
// enciphering direction and take the text up to the first NUL.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velumar::sources {

// ConfigKey over the built-in 9-byte configuration key text.
std::array<uint8_t, 20> ConfigurationKey();

// The stored bytes of a plain configuration text; empty for an empty text.
std::vector<uint8_t> EncipherConfiguration(std::string_view plain);

// The plain text of stored bytes (up to the first NUL); nothing when the
// stored bytes are not whole blocks.
std::optional<std::string> DecipherConfiguration(std::span<const uint8_t> stored);

}  // namespace velumar::sources
