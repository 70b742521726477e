// Little-endian fields of binary formats, read and written with bounds
// checks, and the one checked narrowing of sizes into fixed-width fields.
//   Reader: a cursor over a span; a read past the end fails and moves nothing.
//           Parsers of outside bytes read through it, so short input is a
//           rejection.
//   View:   random access over a span; callers test has() first, a read
//           outside the view yields 0 (or an empty span or text).
//   Writer: appends to a buffer and patches fields written earlier.
//   PutLe16/PutLe32, AppendLe16/AppendLe32: the same on a plain vector.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velumar::bytes {

inline uint16_t LoadLe16(std::span<const uint8_t, 2> b) {
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadLe32(std::span<const uint8_t, 4> b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Writes the value at `offset`, growing the buffer when the field reaches
// past its end.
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

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t offset() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }

  bool Skip(size_t n) {
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }
  bool U8(uint8_t& v) {
    if (remaining() < 1) return false;
    v = bytes_[pos_++];
    return true;
  }
  bool U16(uint16_t& v) {
    if (remaining() < 2) return false;
    v = LoadLe16(bytes_.subspan(pos_).first<2>());
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (remaining() < 4) return false;
    v = LoadLe32(bytes_.subspan(pos_).first<4>());
    pos_ += 4;
    return true;
  }
  bool I32(int32_t& v) {
    uint32_t u = 0;
    if (!U32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }
  // The next n bytes as a span into the input.
  bool Bytes(size_t n, std::span<const uint8_t>& out) {
    if (n > remaining()) return false;
    out = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  template <size_t N>
  bool Array(std::array<uint8_t, N>& out) {
    if (N > remaining()) return false;
    std::memcpy(out.data(), bytes_.data() + pos_, N);
    pos_ += N;
    return true;
  }
  // A text field of `field` bytes: the text up to its first NUL, or the whole
  // field when it holds none.
  bool Text(size_t field, std::string& out) {
    std::span<const uint8_t> raw;
    if (!Bytes(field, raw)) return false;
    size_t n = 0;
    while (n < field && raw[n] != 0) ++n;
    out.assign(reinterpret_cast<const char*>(raw.data()), n);
    return true;
  }
  // A NUL-padded text slot of `slot` bytes: the text up to the first NUL, at
  // most slot - 1 bytes even when the slot holds no NUL.
  bool Slot(size_t slot, std::string& out) {
    std::span<const uint8_t> raw;
    if (slot == 0 || !Bytes(slot, raw)) return false;
    size_t n = 0;
    while (n + 1 < slot && raw[n] != 0) ++n;
    out.assign(reinterpret_cast<const char*>(raw.data()), n);
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

class View {
 public:
  explicit View(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t size() const { return bytes_.size(); }
  bool has(size_t offset, size_t count) const {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  uint8_t u8(size_t offset) const { return has(offset, 1) ? bytes_[offset] : 0; }
  uint16_t u16(size_t offset) const {
    return has(offset, 2) ? LoadLe16(bytes_.subspan(offset).first<2>()) : 0;
  }
  uint32_t u32(size_t offset) const {
    return has(offset, 4) ? LoadLe32(bytes_.subspan(offset).first<4>()) : 0;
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

class Writer {
 public:
  std::vector<uint8_t>& bytes() { return out_; }
  size_t size() const { return out_.size(); }

  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { AppendLe16(out_, v); }
  void U32(uint32_t v) { AppendLe32(out_, v); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  void Append(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void Append(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  // True when `s` can be written into a NUL-padded slot of `slot` bytes and
  // read back the same: it leaves room for the NUL and holds none itself.
  static bool FitsSlot(std::string_view s, size_t slot) {
    return s.size() < slot && s.find('\0') == std::string_view::npos;
  }
  // A NUL-padded slot; the caller has checked FitsSlot.
  void Slot(std::string_view s, size_t slot) {
    Append(s);
    Zeros(slot - s.size());
  }
  // Overwrites a field written earlier (a length or count known only later).
  void PatchU16(size_t at, uint16_t v) { PutLe16(out_, at, v); }
  void PatchU32(size_t at, uint32_t v) { PutLe32(out_, at, v); }

 private:
  std::vector<uint8_t> out_;
};

// The value as T when it fits, else nothing.
template <typename T, typename V>
std::optional<T> Narrow(V v) {
  static_assert(std::is_integral_v<T> && std::is_unsigned_v<T>, "Narrow fills unsigned fields");
  if constexpr (std::is_signed_v<V>) {
    if (v < 0) return std::nullopt;
  }
  if (static_cast<unsigned long long>(v) > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(v);
}

}  // namespace velumar::bytes
