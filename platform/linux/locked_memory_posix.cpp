// LockedBytes over anonymous private mappings.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "platform/secure.h"

namespace velumar {

std::optional<LockedBytes> LockedBytes::CopyOf(std::span<const uint8_t> bytes) {
  LockedBytes out;
  if (bytes.empty()) return out;
  const long page = sysconf(_SC_PAGESIZE);
  const size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
  if (bytes.size() > SIZE_MAX - pageSize) return std::nullopt;
  const size_t mapped = (bytes.size() + pageSize - 1) / pageSize * pageSize;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return std::nullopt;
  out.base_ = base;
  out.mapped_ = mapped;
  // Advice the kernel does not know (an old kernel) is not a reason to fail:
  // the bytes are still wiped when dropped.
  (void)madvise(base, mapped, MADV_DONTDUMP);
#ifdef MADV_WIPEONFORK
  (void)madvise(base, mapped, MADV_WIPEONFORK);
#endif
  // Over RLIMIT_MEMLOCK the pages stay unlocked.
  out.locked_ = mlock(base, mapped) == 0;
  std::memcpy(base, bytes.data(), bytes.size());
  out.size_ = bytes.size();
  return out;
}

void LockedBytes::Reset() noexcept {
  if (base_ != nullptr) {
    SecureZero(base_, mapped_);
    if (locked_) munlock(base_, mapped_);
    munmap(base_, mapped_);
  }
  base_ = nullptr;
  mapped_ = 0;
  size_ = 0;
  locked_ = false;
}

}  // namespace velumar
