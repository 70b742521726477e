#include "platform/secure.h"

#include <cstring>

namespace velumar {

void SecureZero(void* data, size_t size) {
  if (data == nullptr || size == 0) return;
  std::memset(data, 0, size);
  // The stores are observable to the compiler through this barrier, so they
  // stay even when the memory is freed right after.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

bool ConstantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  uint8_t difference = 0;
  for (size_t i = 0; i < a.size(); ++i)
    difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
  // The barrier keeps the compiler from ending the loop at the first difference.
  __asm__ __volatile__("" : "+r"(difference));
  return difference == 0;
}

}  // namespace velumar
