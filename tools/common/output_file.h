// Files the command-line tools write, and how they tell base64 text from
// bytes in their input.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velumar::tools {

// Creates `path` (it must not exist yet; mode 0600) and writes `bytes`. On
// failure the message on stderr starts with `program` and names the file and
// the reason, and a partly written file is removed.
bool WriteNewFile(const char* program, const std::string& path, std::span<const uint8_t> bytes);

// True when every byte is a base64 letter, "=" or a blank (empty: true).
bool LooksLikeBase64(const std::vector<uint8_t>& bytes);

}  // namespace velumar::tools
