/*
 * Finds out how a page's bytes are encoded and turns them into UTF-8. DecodePage tries the
 * byte-order marks, then the name DeclaredCharset finds in a meta tag. If that conversion fails,
 * the bytes are handed on unchanged as utf-8, so the caller gets a page in every case.
 */
#include "control/page/page_charset.h"

#include <optional>

#include "platform/text/charset.h"

namespace velumar::control::page {
namespace {

// Browsers look for the declaration in the first 1024 bytes; IE-era pages put
// long comments and scripts before it, so pages are searched a little further.
constexpr size_t kPrescanBytes = 4096;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::string DeclaredCharset(std::string_view bytes) {
  std::string head;
  // The copy is in lower case, so tags match in any spelling and the returned name suits the
  // comparisons in DecodePage.
  for (char c : bytes.substr(0, kPrescanBytes)) head += Lower(c);
  for (size_t meta = head.find("<meta"); meta != std::string::npos;
       meta = head.find("<meta", meta + 5)) {
    size_t end = head.find('>', meta);
    // A tag still open at the end of the searched part is read up to there.
    if (end == std::string::npos) end = head.size();
    std::string_view tag(head.data() + meta, end - meta);
    size_t at = tag.find("charset");
    if (at == std::string_view::npos) continue;
    // Skips the 7 letters of charset. From content="text/html; charset=GB2312" the result is
    // gb2312, ended by the closing quote.
    size_t i = at + 7;
    while (i < tag.size() && IsSpace(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (IsSpace(tag[i]) || tag[i] == '"' || tag[i] == '\'')) ++i;
    size_t start = i;
    while (i < tag.size() && !IsSpace(tag[i]) && tag[i] != '"' && tag[i] != '\'' && tag[i] != ';' &&
           tag[i] != '/') {
      ++i;
    }
    // An empty value does not end the search; the next meta tag is tried.
    if (i > start) return std::string(tag.substr(start, i - start));
  }
  return {};
}

DecodedPage DecodePage(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return {std::string(bytes.substr(3)), "utf-8"};
  if (bytes.substr(0, 2) == "\xFF\xFE") {
    // If this conversion fails, the search goes on to the meta declaration.
    if (auto html = text::CharsetToUtf8(bytes.substr(2), "UTF-16LE")) return {*html, "utf-16"};
  }
  if (bytes.substr(0, 2) == "\xFE\xFF") {
    if (auto html = text::CharsetToUtf8(bytes.substr(2), "UTF-16BE")) return {*html, "utf-16"};
  }
  std::string declared = DeclaredCharset(bytes);
  if (declared.empty() || declared == "utf-8" || declared == "utf8") {
    return {std::string(bytes), "utf-8"};
  }
  if (std::optional<std::string> html = text::CharsetToUtf8(bytes, declared)) {
    return {std::move(*html), declared};
  }
  return {std::string(bytes), "utf-8"};
}

}  // namespace velumar::control::page
