#include "crypto/token/seal_chain.h"

#include <algorithm>
#include <cstring>

namespace velumar::crypto::token {
namespace {

bool LabelMatches(const std::vector<uint8_t>& label) {
  const size_t n = std::strlen(kSealLabel);
  // An empty vector may hold no buffer at all, so compare without memcmp.
  return label.size() <= n && std::equal(label.begin(), label.end(), kSealLabel);
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadSealChain(DataObjectSource& source, size_t maxBytes) {
  // Modules list objects in an order of their own (SoftHSM2 changes it from
  // one session to the next), so the links are gathered first and joined by
  // their application: the first object of each link number counts.
  const size_t prefix = std::strlen(kSealApplication);
  const size_t maxLinks = maxBytes / kSealLinkBytes + 2;
  std::vector<std::optional<std::vector<uint8_t>>> links;
  for (;;) {
    bool readFailed = false;
    std::optional<DataObject> object = source.Next(readFailed);
    if (readFailed || !object) break;
    if (!LabelMatches(object->label)) continue;
    const std::vector<uint8_t>& app = object->application;
    if (app.size() < prefix || app.size() - prefix >= maxLinks ||
        std::memcmp(app.data(), kSealApplication, prefix) != 0 ||
        !std::all_of(app.begin() + static_cast<std::ptrdiff_t>(prefix), app.end(),
                     [](uint8_t c) { return c == 'E'; })) {
      continue;
    }
    const size_t index = app.size() - prefix;
    if (links.size() <= index) links.resize(index + 1);
    if (!links[index]) links[index] = std::move(object->value);
  }
  if (links.empty() || !links[0]) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < links.size() && links[i]; ++i) {
    const std::vector<uint8_t>& value = *links[i];
    const size_t room = maxBytes - out.size();
    out.insert(out.end(), value.begin(),
               value.begin() + static_cast<std::ptrdiff_t>(std::min(room, value.size())));
    if (value.size() != kSealLinkBytes || out.size() >= maxBytes) break;
  }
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
