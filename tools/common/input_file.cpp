/*
 * Loads whole files into memory under a byte cap. ReadInputFile opens the path, rejects folders
 * and regular files whose size already exceeds the cap, then reads in chunks and checks the
 * running total, which is what bounds pipes and devices. Failures come back as text in the
 * caller's error string, and ReadToolInput puts that text on stderr behind the tool's name.
 */
#include "tools/common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/builtin_settings.h"
#include "platform/linux/unique_fd.h"

namespace velumar::tools {
namespace {

std::string TooLarge(const std::string& path, size_t maxBytes) {
  return path + ": larger than " + std::to_string(maxBytes) + " bytes, not read";
}

std::string Failed(const std::string& path, const char* what, int err) {
  return path + ": " + what + " (" + std::strerror(err) + ")";
}

}  // namespace

size_t InputFileMaxBytes() { return settings::Builtin().toolInputMaxBytes; }

std::optional<std::vector<uint8_t>> ReadInputFile(const std::string& path, size_t maxBytes,
                                                  std::string& error) {
  error.clear();
  // O_NOCTTY keeps a terminal device given as the path from becoming the process's controlling
  // terminal.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    error = Failed(path, "cannot be opened", errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = Failed(path, "cannot be read", errno);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    error = path + ": is a folder, not a file";
    return std::nullopt;
  }
  if (S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > maxBytes) {
    error = TooLarge(path, maxBytes);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  try {
    constexpr size_t kChunk = size_t{64} << 10;
    while (true) {
      // Room for one byte past the cap shows a file that is too large.
      const size_t room = std::min(kChunk, maxBytes - std::min(maxBytes, bytes.size()) + 1);
      // With a cap of 4096, the first pass asks for 4097 bytes. Once 4096 have arrived, room is 1:
      // a further byte proves the file too large, while a read of 0 means it fits exactly.
      const size_t used = bytes.size();
      bytes.resize(used + room);
      ssize_t n = ::read(fd.get(), bytes.data() + used, room);
      if (n < 0 && errno == EINTR) {
        // Takes back the room just added, so the retry starts at the same offset and no filler
        // zeros stay in the data.
        bytes.resize(used);
        continue;
      }
      if (n < 0) {
        error = Failed(path, "cannot be read", errno);
        return std::nullopt;
      }
      bytes.resize(used + static_cast<size_t>(n));
      if (n == 0) break;
      if (bytes.size() > maxBytes) {
        error = TooLarge(path, maxBytes);
        return std::nullopt;
      }
    }
  } catch (const std::bad_alloc&) {
    error = path + ": not enough memory to read it";
    return std::nullopt;
  }
  return bytes;
}

bool ReadToolInput(const char* tool, const std::string& path, std::vector<uint8_t>& out) {
  std::string error;
  std::optional<std::vector<uint8_t>> bytes = ReadInputFile(path, InputFileMaxBytes(), error);
  if (!bytes) {
    std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
    return false;
  }
  out = std::move(*bytes);
  return true;
}

}  // namespace velumar::tools
