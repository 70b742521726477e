// Binary page store data from hostile bytes. The first byte chooses: even,
// the rest is page data as received; odd, its length and MD5 are set here so
// mutations reach the entries. Every entry's record is then read as a seal
// record.
#include <algorithm>
#include <vector>

#include "control/store/binary_page.h"
#include "control/store/binary_record.h"
#include "crypto/digest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumar::control;
  if (size < 1 || size > (size_t{1} << 20)) return 0;
  std::vector<uint8_t> rest(data + 1, data + size);
  if ((data[0] & 1) != 0 && rest.size() >= 20) {
    uint32_t n = static_cast<uint32_t>(rest.size());
    for (size_t i = 0; i < 4; ++i) rest[i] = static_cast<uint8_t>(n >> (8 * i));
    velumar::crypto::Md5Value md5 =
        velumar::crypto::Md5Digest(std::span<const uint8_t>(rest).subspan(20));
    std::copy(md5.begin(), md5.end(), rest.begin() + 4);
  }
  std::optional<store::BinaryPage> page = store::ReadBinaryPage(rest);
  if (!page) return 0;
  for (const store::PageEntry& e : page->entries) {
    if (e.name.size() > 63 || e.anchorId.size() > 63) __builtin_trap();
    store::ReadBinarySealRecord(e.record);
  }
  return 0;
}
