// The whole verification of a saved page from hostile bytes: page charset,
// HTML, the store field, store data of either form, every seal record, seal
// data, signatures and certificates. The first byte chooses: bit 0 set, the
// next two bytes (little-endian) give the length of the page and the bytes
// after it are the store data given to the call; clear, the rest is the page
// and the store data is found in it. Bit 1 asks for the digest inputs. A
// verdict that contradicts the checks behind it crashes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "control/store/verify_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumar::control::store;
  // Each input is verified within a bounded time: pages and store data past
  // a quarter of a megabyte are not tried.
  if (size < 1 || size > (size_t{1} << 18)) return 0;
  uint8_t flags = data[0];
  std::span<const uint8_t> rest(data + 1, size - 1);
  std::optional<std::string_view> store;
  std::span<const uint8_t> page = rest;
  if ((flags & 1) != 0) {
    if (rest.size() < 2) return 0;
    size_t length = rest[0] | (size_t{rest[1]} << 8);
    rest = rest.subspan(2);
    if (length > rest.size()) length = rest.size();
    page = rest.first(length);
    std::span<const uint8_t> given = rest.subspan(length);
    store = std::string_view(reinterpret_cast<const char*>(given.data()), given.size());
  }
  VerifyOptions options;
  options.explain = (flags & 2) != 0;
  PageReport report = VerifySavedPage(page, store, options);
  if (report.pageUnreadable != report.seals.empty()) __builtin_trap();
  for (const SealReport& seal : report.seals) {
    bool checked = seal.verdict == Verdict::kValid || seal.verdict == Verdict::kIntactUntrusted;
    if (checked && (!seal.documentOk || !seal.sealOk)) __builtin_trap();
    if (seal.verdict == Verdict::kChanged && seal.documentOk && seal.sealOk) __builtin_trap();
    // No trust anchors were given: nothing is valid.
    if (seal.verdict == Verdict::kValid) __builtin_trap();
  }
  return 0;
}
