// Little-endian fields of seal data, read and written with bounds checks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velumar::sources::sealdata_internal {

// A read-only view that never reads past its bytes: callers test has() first;
// a read outside the view yields 0.
class LeView {
 public:
  explicit LeView(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t size() const { return bytes_.size(); }
  bool has(size_t offset, size_t count) const {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  uint8_t u8(size_t offset) const { return has(offset, 1) ? bytes_[offset] : 0; }
  uint16_t u16(size_t offset) const {
    if (!has(offset, 2)) return 0;
    return static_cast<uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  uint32_t u32(size_t offset) const {
    if (!has(offset, 4)) return 0;
    return static_cast<uint32_t>(bytes_[offset]) |
           (static_cast<uint32_t>(bytes_[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes_[offset + 2]) << 16) |
           (static_cast<uint32_t>(bytes_[offset + 3]) << 24);
  }
  std::span<const uint8_t> sub(size_t offset, size_t count) const {
    if (!has(offset, count)) return {};
    return bytes_.subspan(offset, count);
  }
  // A NUL-terminated text inside a field of `count` bytes; without a
  // terminator the text ends with the field.
  std::string text(size_t offset, size_t count) const {
    std::span<const uint8_t> field = sub(offset, count);
    std::string out;
    for (uint8_t b : field) {
      if (b == 0) break;
      out.push_back(static_cast<char>(b));
    }
    return out;
  }

 private:
  std::span<const uint8_t> bytes_;
};

inline void PutLe16(std::vector<uint8_t>& out, size_t offset, uint16_t v) {
  if (offset + 2 > out.size()) out.resize(offset + 2);
  out[offset] = static_cast<uint8_t>(v);
  out[offset + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(std::vector<uint8_t>& out, size_t offset, uint32_t v) {
  if (offset + 4 > out.size()) out.resize(offset + 4);
  for (size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void AppendLe16(std::vector<uint8_t>& out, uint16_t v) { PutLe16(out, out.size(), v); }
inline void AppendLe32(std::vector<uint8_t>& out, uint32_t v) { PutLe32(out, out.size(), v); }

}  // namespace velumar::sources::sealdata_internal
