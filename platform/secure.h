// Wiping secrets (passwords, PINs, keys) when they are dropped.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace velumar {

// Overwrites memory so the compiler cannot drop the stores.
void SecureZero(void* data, size_t size);
// The whole storage is wiped, not only the current size, so text left behind
// by an earlier longer value or a shrinking resize goes too.
inline void WipeString(std::string& s) {
  SecureZero(s.data(), s.capacity());
  s.clear();
}
inline void WipeBytes(std::vector<unsigned char>& v) {
  SecureZero(v.data(), v.capacity());
  v.clear();
}

// A string that wipes itself when destroyed or replaced.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string v) : value_(std::move(v)) {}
  SecretString(const SecretString& o) : value_(o.value_) {}
  SecretString& operator=(const SecretString& o) {
    if (this != &o) {
      WipeString(value_);
      value_ = o.value_;
    }
    return *this;
  }
  ~SecretString() { WipeString(value_); }
  void assign(std::string v) {
    WipeString(value_);
    value_ = std::move(v);
  }
  void clear() { WipeString(value_); }
  const std::string& str() const { return value_; }
  bool empty() const { return value_.empty(); }

 private:
  std::string value_;
};

}  // namespace velumar
