/*
 * Trims ANSI text to a byte limit on character boundaries.
 */
#include "platform/text/ansi.h"

namespace velumar::text {

bool IsDoubleByteCodePage(int codePage) {
  return codePage == 936 || codePage == 950 || codePage == 949 || codePage == 932;
}

std::string CutAnsi(std::string_view ansi, size_t maxBytes, int codePage) {
  if (ansi.size() <= maxBytes) return std::string(ansi);
  if (!IsDoubleByteCodePage(codePage)) return std::string(ansi.substr(0, maxBytes));
  size_t i = 0;
  // Scans from the start because a trail byte can look like a lead byte; with maxBytes 3, two
  // double-byte characters stop at i = 2.
  while (i < ansi.size()) {
    auto b = static_cast<unsigned char>(ansi[i]);
    size_t len = (b >= 0x81 && b <= 0xFE && i + 1 < ansi.size()) ? 2 : 1;
    if (i + len > maxBytes) break;
    i += len;
  }
  return std::string(ansi.substr(0, i));
}

}  // namespace velumar::text
