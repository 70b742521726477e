// scrypt through OpenSSL's EVP_PBE_scrypt; salt from RAND_bytes.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/password_hash.h"
#include "platform/secure.h"

namespace velumar::password {
namespace {

// The costs for new hashes, about 128 * N * r = 16 MiB of memory each. They are written into the
// stored string, so changing them leaves older hashes verifiable. The hash length is not, and
// Verify insists on kHashBytes.
constexpr uint64_t kCostN = 16384;
constexpr uint64_t kBlockR = 8;
constexpr uint64_t kParallelP = 1;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr uint64_t kMaxCostN = uint64_t{1} << 20;
// Bounds N and r together: 2^20 with r = 32 passes the range checks in Verify but needs about 4
// GiB, so EVP_PBE_scrypt refuses it.
constexpr uint64_t kMaxMemory = uint64_t{1} << 30;

bool Derive(std::string_view password, std::span<const uint8_t> salt, uint64_t n, uint64_t r,
            uint64_t p, std::span<uint8_t> out) {
  return EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), n, r, p,
                        kMaxMemory, out.data(), out.size()) == 1;
}

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Reverses Hex and, like it, knows lowercase digits only: "3f" gives 3 * 16 + 15 = 63. An odd
// length or a foreign character gives an empty result, which Verify rejects.
std::vector<uint8_t> Unhex(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  if (text.size() % 2 != 0) return out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = value(text[i]);
    int lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

bool ParseNumber(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "8x" stops early and fails, as do signs, spaces and values over
  // 64 bits.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Produces scrypt$16384$8$1$ followed by 32 hex digits of salt, $ and 64 of hash. An empty string
// means failure and must not be stored as a hash.
std::string Hash(std::string_view password) {
  std::array<uint8_t, kSaltBytes> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
  std::array<uint8_t, kHashBytes> hash{};
  if (!Derive(password, salt, kCostN, kBlockR, kParallelP, hash)) return {};
  std::string out = "scrypt$" + std::to_string(kCostN) + "$" + std::to_string(kBlockR) + "$" +
                    std::to_string(kParallelP) + "$" + Hex(salt) + "$" +
                    Hex(hash);
  SecureZero(hash.data(), hash.size());
  return out;
}

bool Verify(std::string_view password, std::string_view stored) {
  std::vector<std::string_view> parts;
  // Stopping at seven parts bounds the work on long input and still tells too many fields from the
  // six required.
  while (parts.size() < 7) {
    size_t dollar = stored.find('$');
    parts.push_back(stored.substr(0, dollar));
    if (dollar == std::string_view::npos) break;
    stored.remove_prefix(dollar + 1);
  }
  if (parts.size() != 6 || parts[0] != "scrypt") return false;
  uint64_t n = 0, r = 0, p = 0;
  if (!ParseNumber(parts[1], n) || !ParseNumber(parts[2], r) || !ParseNumber(parts[3], p)) {
    return false;
  }
  // scrypt needs N to be a power of two: 16384 & 16383 is 0, but 12 & 11 is 8. The bit test alone
  // would let 0 and 1 through.
  if (n < 2 || n > kMaxCostN || (n & (n - 1)) != 0 || r == 0 || r > 32 || p == 0 || p > 16) {
    return false;
  }
  std::vector<uint8_t> salt = Unhex(parts[4]);
  std::vector<uint8_t> expected = Unhex(parts[5]);
  // The comparison below reads kHashBytes from expected, so its length must be settled first.
  if (salt.empty() || expected.size() != kHashBytes) return false;
  std::array<uint8_t, kHashBytes> hash{};
  bool ok = Derive(password, salt, n, r, p, hash) &&
            CRYPTO_memcmp(hash.data(), expected.data(), kHashBytes) == 0;
  SecureZero(hash.data(), hash.size());
  return ok;
}

}  // namespace velumar::password
