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

}  // namespace velumar
