/*
 * Converts configuration text to its stored bytes and back. Both directions work on a copy of the
 * input, derive the key for that one call and wipe it before looking at the cipher's result, so a
 * failure leaves no key behind.
 */
#include "sources/config/config_cipher.h"

#include "crypto/des.h"
#include "platform/builtin_settings.h"
#include "platform/secure.h"

namespace velumar::sources {

std::array<uint8_t, 20> ConfigurationKey() {
  const std::string& text = settings::Builtin().configurationKeyText;
  return crypto::ConfigKey(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::vector<uint8_t> EncipherConfiguration(std::string_view plain) {
  if (plain.empty()) return {};
  std::vector<uint8_t> stored(plain.begin(), plain.end());
  // Rounds up to whole blocks: 13 bytes become (13 + 7) / 8 * 8 = 16, while 16 stay 16.
  stored.resize((stored.size() + 7) / 8 * 8, 0);
  auto key = ConfigurationKey();
  int32_t rc = crypto::WriteStoredInPlace(stored, key);
  SecureZero(key.data(), key.size());
  if (rc != 0) {
    WipeBytes(stored);
    return {};
  }
  return stored;
}

std::optional<std::string> DecipherConfiguration(std::span<const uint8_t> stored) {
  // The tail of a partial block is taken as stored.
  std::vector<uint8_t> buffer(stored.begin(), stored.end());
  auto key = ConfigurationKey();
  int32_t rc = crypto::ReadStoredInPlace(buffer, key);
  SecureZero(key.data(), key.size());
  if (rc != 0) {
    WipeBytes(buffer);
    return std::nullopt;
  }
  // Stops at the first NUL, or takes the whole buffer when there is none.
  size_t end = 0;
  while (end < buffer.size() && buffer[end] != 0) ++end;
  std::string plain(reinterpret_cast<const char*>(buffer.data()), end);
  // Only the working buffer is wiped; the returned text is the caller's to wipe.
  WipeBytes(buffer);
  return plain;
}

}  // namespace velumar::sources
