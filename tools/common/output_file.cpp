/*
 * Writes tool results to newly created files and judges input by its characters alone. An existing
 * path makes the open fail, so no earlier file is overwritten.
 */
#include "tools/common/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velumar::tools {

bool WriteNewFile(const char* program, const std::string& path, std::span<const uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", program, path.c_str(), std::strerror(errno));
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, since done would not advance and the loop could spin.
    // Short writes are normal and go round again for the rest.
    if (n <= 0) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", program, path.c_str(), std::strerror(errno));
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // close can still report a failed write, so success is declared only after it.
  if (::close(fd) != 0) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", program, path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool LooksLikeBase64(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) {
    // The last range covers tab to carriage return. Length and padding are not checked, so "A=B"
    // passes.
    bool ok = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
              b == '+' || b == '/' || b == '=' || b == ' ' || (b >= '\t' && b <= '\r');
    if (!ok) return false;
  }
  return true;
}

}  // namespace velumar::tools
