// Binary seal records from hostile bytes. The first byte chooses: even, the
// rest is a whole record (envelope and all); odd, the rest is an inner record
// whose length and MD5 are set here, so mutations reach every optional part
// instead of stopping at the digest. A record that reads is written again and
// must read back the same.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "control/store/binary_record.h"
#include "crypto/digest.h"

namespace {

using namespace velumar::control;

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (size_t i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

void CheckRoundTrip(const SealRecord& r) {
  std::optional<std::vector<uint8_t>> inner = store::WriteInnerRecord(r);
  if (!inner) return;
  std::optional<SealRecord> back = store::ParseInnerRecord(*inner);
  if (!back || back->signature != r.signature || back->sealData != r.sealData ||
      back->comments != r.comments || back->fieldList != r.fieldList || back->posX != r.posX ||
      back->zoom != r.zoom || back->sealId != r.sealId || back->inkData != r.inkData) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (size_t{1} << 20)) return 0;
  std::vector<uint8_t> rest(data + 1, data + size);
  std::optional<SealRecord> r;
  if ((data[0] & 1) == 0) {
    r = store::ReadBinarySealRecord(rest);
  } else {
    if (rest.size() < 20) return 0;
    Put32(rest, 0, static_cast<uint32_t>(rest.size()));
    velumar::crypto::Md5Value md5 =
        velumar::crypto::Md5Digest(std::span<const uint8_t>(rest).subspan(20));
    std::copy(md5.begin(), md5.end(), rest.begin() + 4);
    r = store::ParseInnerRecord(rest);
  }
  if (r) CheckRoundTrip(*r);
  return 0;
}
