// The deployment's allow-list of page origins: a text file with one exact
// origin a line ("https://forms.example.cn", "http://127.0.0.1:8080"). Blank
// lines and lines starting with '#' are skipped. An origin is a scheme
// (https, or http when listed so), "://", a host name or address and an
// optional port; no path, no wildcard, no "null". Host names are kept in
// lower case and a default port (443, 80) is dropped, as browsers write the
// Origin header.
#pragma once
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velumar::agent {

class OriginList {
 public:
  // Reads the list from text; every line that is not an origin gives one
  // entry in `problems` ("line N: reason") and is left out.
  static OriginList Parse(std::string_view text, std::vector<std::string>* problems);

  // True only for an origin written exactly as one of the list's.
  bool Allows(std::string_view origin) const { return origins_.contains(std::string(origin)); }
  size_t size() const { return origins_.size(); }

 private:
  std::unordered_set<std::string> origins_;
};

// The origin in its serialised form, or "" with the reason in `why` when the
// text is no origin a list may name.
std::string NormaliseOrigin(std::string_view text, std::string* why);

}  // namespace velumar::agent
