// Reading the page and script files the host is given.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace velumar::host {

// The bytes of a regular file; nothing when it is missing, not a regular file
// or cannot be read.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path);

}  // namespace velumar::host
