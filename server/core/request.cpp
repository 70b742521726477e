/*
 * Looks up a request's header fields and query arguments by exact name, so header names must be
 * given in lower case.
 */
#include "server/core/handler.h"

namespace velumar::server {

namespace {

const std::string* Find(const std::vector<std::pair<std::string, std::string>>& list,
                        std::string_view name) {
  for (const auto& [key, value] : list) {
    // The pointer leads into the request's own list and lasts only as long as that list is
    // unchanged.
    if (key == name) return &value;
  }
  return nullptr;
}

}  // namespace

size_t Request::HeaderCount(std::string_view name) const {
  size_t n = 0;
  for (const auto& field : headers) {
    if (field.first == name) ++n;
  }
  return n;
}

const std::string* Request::Header(std::string_view name) const { return Find(headers, name); }

const std::string* Request::Argument(std::string_view name) const {
  return Find(arguments, name);
}

}  // namespace velumar::server
