// Message digests of the platform's crypto library (MD5 and SHA-1).
// The algorithms are always available; a failure of the library itself is a
// broken environment and ends the process with a message rather than
// returning a wrong digest.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace velumar::digest {

enum class Algorithm { kMd5, kSha1 };

// Output size in bytes: 16 for MD5, 20 for SHA-1.
size_t OutputSize(Algorithm algorithm);

// One-shot digest; `out` must hold OutputSize(algorithm) bytes.
void Compute(Algorithm algorithm, std::span<const uint8_t> data, std::span<uint8_t> out);

// Incremental digest. After Final the context starts over.
class Context {
 public:
  explicit Context(Algorithm algorithm);
  ~Context();
  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void Update(std::span<const uint8_t> data);
  // `out` must hold OutputSize bytes.
  void Final(std::span<uint8_t> out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Algorithm algorithm_;
};

}  // namespace velumar::digest
