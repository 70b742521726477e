// Little-endian reading and writing for the binary store-data forms. The
// reader is a cursor over a span that refuses any read past its end; the
// writer appends and patches values whose size the caller has checked.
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

namespace velumar::control::store_internal {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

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
    v = static_cast<uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (remaining() < 4) return false;
    v = static_cast<uint32_t>(bytes_[pos_]) | (static_cast<uint32_t>(bytes_[pos_ + 1]) << 8) |
        (static_cast<uint32_t>(bytes_[pos_ + 2]) << 16) |
        (static_cast<uint32_t>(bytes_[pos_ + 3]) << 24);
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

class ByteWriter {
 public:
  std::vector<uint8_t>& bytes() { return out_; }
  size_t size() const { return out_.size(); }

  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  void Append(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void Append(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  // A NUL-padded slot; the caller has checked that the text leaves room for a NUL.
  void Slot(std::string_view s, size_t slot) {
    Append(s);
    Zeros(slot - s.size());
  }
  void PutU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }
  void PutU16(size_t at, uint16_t v) {
    out_[at] = static_cast<uint8_t>(v);
    out_[at + 1] = static_cast<uint8_t>(v >> 8);
  }

 private:
  std::vector<uint8_t> out_;
};

// The value as T when it fits, else nothing.
template <typename T, typename V>
std::optional<T> Narrow(V v) {
  if constexpr (std::is_signed_v<V>) {
    if (v < 0) return std::nullopt;
  }
  if (static_cast<unsigned long long>(v) > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(v);
}

}  // namespace velumar::control::store_internal
