#include "crypto/token/seal_chain.h"

#include <algorithm>
#include <cstring>

namespace velumar::crypto::token {
namespace {

bool LabelMatches(const std::vector<uint8_t>& label) {
  const size_t n = std::strlen(kSealLabel);
  return label.size() <= n && std::memcmp(label.data(), kSealLabel, label.size()) == 0;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadSealChain(DataObjectSource& source, size_t maxBytes) {
  std::string wanted = kSealApplication;
  std::vector<uint8_t> out;
  bool any = false;
  for (;;) {
    bool readFailed = false;
    std::optional<DataObject> object = source.Next(readFailed);
    if (readFailed || !object) break;
    if (!LabelMatches(object->label)) continue;
    if (object->application.size() != wanted.size() ||
        std::memcmp(object->application.data(), wanted.data(), wanted.size()) != 0) {
      continue;
    }
    any = true;
    const size_t room = maxBytes - out.size();
    out.insert(
        out.end(), object->value.begin(),
        object->value.begin() + static_cast<std::ptrdiff_t>(std::min(room, object->value.size())));
    if (object->value.size() != kSealLinkBytes || out.size() >= maxBytes) break;
    wanted += 'E';
  }
  if (!any) return std::nullopt;
  return out;
}

std::vector<DataObject> SealChainLinks(std::span<const uint8_t> seal) {
  std::vector<DataObject> links;
  std::string application = kSealApplication;
  size_t offset = 0;
  do {
    const size_t n = std::min(kSealLinkBytes, seal.size() - offset);
    DataObject link;
    link.label.assign(kSealLabel, kSealLabel + std::strlen(kSealLabel));
    link.application.assign(application.begin(), application.end());
    link.value.assign(seal.begin() + static_cast<std::ptrdiff_t>(offset),
                      seal.begin() + static_cast<std::ptrdiff_t>(offset + n));
    links.push_back(std::move(link));
    offset += n;
    application += 'E';
    // A last link of exactly 20000 bytes would read as "more follows": an
    // empty link closes such a chain.
    if (offset == seal.size() && n == kSealLinkBytes) {
      DataObject end;
      end.label.assign(kSealLabel, kSealLabel + std::strlen(kSealLabel));
      end.application.assign(application.begin(), application.end());
      links.push_back(std::move(end));
      break;
    }
  } while (offset < seal.size());
  return links;
}

}  // namespace velumar::crypto::token
