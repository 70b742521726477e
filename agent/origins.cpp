/*
 * Turns an allow-list's text into the set of origins that Allows compares against, character for
 * character. Parse cuts the text into trimmed lines and passes each entry to NormaliseOrigin,
 * which lowers it, takes scheme, host and port off the front in turn and rebuilds them in one
 * spelling. An empty result stands for a refusal, so a bad line becomes a problem entry and the
 * lines after it are still read.
 */
#include "agent/origins.h"

#include <charconv>

namespace velumar::agent {

namespace {

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Only A to Z change, whatever the locale; a non-ASCII byte in a host name stays as it is and
// IsHostChar refuses it.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string NormaliseOrigin(std::string_view text, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return std::string();
  };
  // The views `rest`, `host` and `port` point into this string, so it must stay alive and
  // unchanged until `out` is built.
  std::string origin = Lower(text);
  std::string_view rest = origin;
  std::string scheme;
  if (rest.starts_with("https://")) {
    scheme = "https";
  } else if (rest.starts_with("http://")) {
    scheme = "http";
  } else if (rest == "null" || rest == "*") {
    return fail("\"null\" and \"*\" are not origins");
  } else {
    return fail("an origin starts with https:// or http://");
  }
  rest.remove_prefix(scheme.size() + 3);
  std::string_view host = rest, port;
  if (rest.starts_with('[')) {
    // The address has colons of its own, so the port is looked for only after the ']'.
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return fail("an IPv6 address without its ']'");
    host = rest.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2)) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) {
        return fail("not an IPv6 address");
      }
    }
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest[0] != ':') return fail("only a port may follow the host");
    if (!rest.empty()) port = rest.substr(1);
  } else {
    size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string_view::npos) port = rest.substr(colon + 1);
    if (colon != std::string_view::npos && port.empty()) return fail("an empty port");
    for (char c : host) {
      if (c == '*') return fail("wildcards are not allowed");
      if (c == '/') return fail("an origin has no path");
      if (!IsHostChar(c)) return fail("a host name has letters, digits, '-' and '.' only");
    }
  }
  if (host.empty() || host == "[]") return fail("no host");
  if (host.front() == '.' || host.back() == '.') return fail("a host name neither starts nor ends with '.'");
  std::string out = scheme + "://" + std::string(host);
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The number must use up the whole text: "8080/app" stops at the '/' and gets the path reason,
    // while "99999999999" overflows and counts as not a number.
    if (ec != std::errc() || end != port.data() + port.size()) {
      return fail(port.find('/') != std::string_view::npos ? "an origin has no path"
                                                           : "the port is not a number");
    }
    // "0443" is refused for its leading zero rather than read as 443.
    if (value == 0 || value > 65535 || port[0] == '0') return fail("the port is out of range");
    const bool isDefault = (scheme == "https" && value == 443) || (scheme == "http" && value == 80);
    if (!isDefault) out += ":" + std::to_string(value);
  }
  return out;
}

OriginList OriginList::Parse(std::string_view text, std::vector<std::string>* problems) {
  OriginList list;
  size_t lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before blank and '#' lines are skipped, so a problem names the line's real place in
    // the text.
    ++lineNumber;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string why;
    std::string origin = NormaliseOrigin(line, &why);
    if (origin.empty()) {
      if (problems) problems->push_back("line " + std::to_string(lineNumber) + ": " + why);
      continue;
    }
    list.origins_.insert(std::move(origin));
  }
  return list;
}

}  // namespace velumar::agent
