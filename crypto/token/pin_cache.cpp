/*
 * Keeps at most one PIN in locked memory, next to the token identity it belongs to and the time it
 * was stored. An empty record_ marks the cache as holding nothing, and the other methods test it
 * before they compare identities. Store wipes first, so a refused PIN also removes the earlier
 * one.
 */
#include "crypto/token/pin_cache.h"

#include <cstring>

namespace velumar::crypto::token {

bool PinCache::Store(const TokenIdentity& identity, const SecretString& ansiPin, int64_t nowMs) {
  Wipe();
  if (ansiPin.empty() || ansiPin.size() > kMaxPinBytes) return false;
  // The PIN is copied straight from its wiped storage into the locked pages.
  std::optional<LockedBytes> copy = LockedBytes::CopyOf(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(ansiPin.storage().data()), ansiPin.size()));
  if (!copy) return false;
  if (!copy->locked()) return false;  // the copy wipes itself when it goes
  record_ = std::move(*copy);
  identity_ = identity;
  storedAt_ = nowMs;
  return true;
}

std::optional<SecretString> PinCache::Load(const TokenIdentity& identity, int64_t nowMs,
                                           int64_t lifetimeMs) {
  if (record_.empty() || !(identity_ == identity)) return std::nullopt;
  // A clock behind the stored time counts as expired. Stored at 1000 with a lifetime of 5000, the
  // PIN is given at 6000 and wiped at 6001.
  if (nowMs < storedAt_ || nowMs - storedAt_ > lifetimeMs) {
    Wipe();
    return std::nullopt;
  }
  SecretString pin;
  pin.storage().assign(reinterpret_cast<const char*>(record_.bytes().data()), record_.size());
  return pin;
}

void PinCache::Renew(const TokenIdentity& identity, int64_t nowMs) {
  if (!record_.empty() && identity_ == identity) storedAt_ = nowMs;
}

bool PinCache::Holds(const TokenIdentity& identity) const {
  return !record_.empty() && identity_ == identity;
}

void PinCache::Wipe() {
  record_.Reset();
  identity_ = TokenIdentity{};
  storedAt_ = 0;
}

}  // namespace velumar::crypto::token
