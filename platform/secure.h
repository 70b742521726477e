// Secrets (passwords, PINs, keys): storage that is wiped when it is dropped,
// and memory of its own pages for keys that must stay out of swap and dumps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velumar {

// Overwrites memory so the compiler cannot drop the stores.
void SecureZero(void* data, size_t size);
// Whether two byte strings are equal, in a time that depends only on their
// lengths (digests of typed passwords are compared this way).
bool ConstantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b);
// The whole storage is wiped, not only the current size, so text left behind
// by an earlier longer value or a shrinking resize goes too.
template <typename Str>
void WipeString(Str& s) {
  SecureZero(s.data(), s.capacity() * sizeof(typename Str::value_type));
  s.clear();
}
template <typename Vec>
void WipeBytes(Vec& v) {
  SecureZero(v.data(), v.capacity() * sizeof(typename Vec::value_type));
  v.clear();
}

// An allocator that zeroes every block before it goes back to the heap, so a
// container of secrets leaves nothing behind when it grows, shrinks or dies.
template <typename T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <typename U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    SecureZero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
};
template <typename T, typename U>
bool operator==(const ZeroingAllocator<T>&, const ZeroingAllocator<U>&) noexcept {
  return true;
}

using SecureBytes = std::vector<uint8_t, ZeroingAllocator<uint8_t>>;
using SecureChars = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;
using SecureU16Chars =
    std::basic_string<char16_t, std::char_traits<char16_t>, ZeroingAllocator<char16_t>>;

// A text that wipes itself when destroyed, replaced or moved from. Its heap
// storage is zeroed by the allocator; the short-text buffer inside the object
// is wiped here, since no allocator sees it.
template <typename Chars>
class BasicSecretText {
 public:
  using View = std::basic_string_view<typename Chars::value_type>;

  BasicSecretText() = default;
  explicit BasicSecretText(View v) : value_(v.data(), v.size()) {}
  explicit BasicSecretText(const typename Chars::value_type* v) : BasicSecretText(View(v)) {}
  // Takes over a plain string's text and wipes the plain string.
  explicit BasicSecretText(std::basic_string<typename Chars::value_type>&& v)
      : value_(v.data(), v.size()) {
    WipeString(v);
  }
  explicit BasicSecretText(Chars&& v) : value_(std::move(v)) { WipeString(v); }
  BasicSecretText(const BasicSecretText& o) : value_(o.value_) {}
  BasicSecretText(BasicSecretText&& o) noexcept : value_(std::move(o.value_)) {
    WipeString(o.value_);
  }
  BasicSecretText& operator=(const BasicSecretText& o) {
    if (this != &o) {
      WipeString(value_);
      value_ = o.value_;
    }
    return *this;
  }
  BasicSecretText& operator=(BasicSecretText&& o) noexcept {
    if (this != &o) {
      WipeString(value_);
      value_.swap(o.value_);
      WipeString(o.value_);
    }
    return *this;
  }
  ~BasicSecretText() { WipeString(value_); }

  void assign(View v) {
    WipeString(value_);
    value_.assign(v.data(), v.size());
  }
  void assign(const typename Chars::value_type* v) { assign(View(v)); }
  void assign(std::basic_string<typename Chars::value_type>&& v) {
    assign(View(v));
    WipeString(v);
  }
  void clear() { WipeString(value_); }
  View str() const { return value_; }
  const typename Chars::value_type* c_str() const { return value_.c_str(); }
  size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }
  // The storage, for code that builds the secret in place.
  Chars& storage() { return value_; }
  const Chars& storage() const { return value_; }
  bool operator==(View v) const { return str() == v; }

 private:
  Chars value_;
};

// ANSI or UTF-8 secrets.
using SecretString = BasicSecretText<SecureChars>;
// UTF-16 secrets, as a password crosses the scripting boundary.
using SecretU16String = BasicSecretText<SecureU16Chars>;

// Bytes in mappings of their own: locked into memory where the limit on
// locked memory allows (so never written to swap), left out of core dumps,
// zeroed in a child made by fork, and wiped before the pages are returned.
// For private keys and PIN caches.
class LockedBytes {
 public:
  LockedBytes() = default;
  // A copy of `bytes`; nothing when the memory cannot be mapped.
  static std::optional<LockedBytes> CopyOf(std::span<const uint8_t> bytes);
  LockedBytes(LockedBytes&& o) noexcept { swap(o); }
  LockedBytes& operator=(LockedBytes&& o) noexcept {
    if (this != &o) {
      Reset();
      swap(o);
    }
    return *this;
  }
  LockedBytes(const LockedBytes&) = delete;
  LockedBytes& operator=(const LockedBytes&) = delete;
  ~LockedBytes() { Reset(); }

  // Wipes and unmaps the bytes; the owner is empty afterwards.
  void Reset() noexcept;
  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(base_), size_}; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // True when the pages are locked into memory.
  bool locked() const { return locked_; }

 private:
  void swap(LockedBytes& o) noexcept {
    std::swap(base_, o.base_);
    std::swap(mapped_, o.mapped_);
    std::swap(size_, o.size_);
    std::swap(locked_, o.locked_);
  }
  void* base_ = nullptr;
  size_t mapped_ = 0;
  size_t size_ = 0;
  bool locked_ = false;
};

}  // namespace velumar
