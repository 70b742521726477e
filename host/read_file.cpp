/*
 * Reads a whole file in binary mode, so line ends arrive unchanged.
 */
#include "host/read_file.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace velumar::host {

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload reports failure without throwing, and directories are refused before a
  // stream is opened.
  if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace velumar::host
