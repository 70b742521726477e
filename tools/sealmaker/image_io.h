// Pictures for the seal-making tool: PNG and uncompressed BMP in,
// PNG and 24-bit BMP out. Pictures are held bottom-up as seal data keeps them.
#pragma once
#include <optional>
#include <string>

#include "sources/sealdata/seal_data.h"

namespace velumar::tools {

// Reads a PNG or BMP file (chosen by its first bytes); transparent pixels
// are composited on white. Nothing, with `error` set, when it cannot be read.
std::optional<sources::SealPicture> ReadPicture(const std::string& path, std::string& error);

// PNG: the picture's top line (stored row H-1) is the file's first row.
bool WritePng(const std::string& path, const sources::SealPicture& picture, std::string& error);
// BMP: 24 bits, bottom-up, rows in stored order.
bool WriteBmp(const std::string& path, const sources::SealPicture& picture, std::string& error);

// Writes bytes through a new temporary file (O_EXCL, 0600) renamed over `path`.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string& error);
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path, std::string& error);

}  // namespace velumar::tools
