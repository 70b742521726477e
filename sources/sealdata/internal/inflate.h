// Bounded reading of the gzip member inside seal data, straight into the
// buffer that keeps the result (a seal picture's rows or a record list).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace velumar::sources::sealdata_internal {

struct InflateResult {
  size_t produced = 0;    // bytes written to the output
  bool overflow = false;  // the member holds more than the output could take
};

// Reads one gzip member as the in-memory gzip reader does (input that does
// not begin with 1F 8B is stored data, taken unchanged; a bad method, flag
// bits 0xE0 or a cut header give nothing; decoding stops at the end of the
// member, the end of the input or the first inflate error) but writes at most
// out.size() bytes into `out`.
InflateResult InflateMemberInto(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace velumar::sources::sealdata_internal
