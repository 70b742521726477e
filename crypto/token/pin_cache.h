// The PIN cache: one record, kept only in memory of its own pages (locked,
// left out of core dumps, wiped in a forked child) and wiped when it is
// replaced, expires or is dropped. A record is bound to the whole identity
// of the token it was typed for (key type, both identity numbers and the
// 16-byte identity text) and to its library, so a PIN never reaches another
// key. Times are the process's monotonic milliseconds.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/secure.h"

namespace velumar::crypto::token {

struct TokenIdentity {
  int32_t keyType = 0;
  uint32_t idA = 0;
  uint32_t idB = 0;
  std::string idText;   // the whole identity text (16 bytes for tokens)
  std::string library;  // the module's path

  bool operator==(const TokenIdentity&) const = default;
};

class PinCache {
 public:
  // The longest PIN kept, in bytes of the ANSI code page.
  static constexpr size_t kMaxPinBytes = 47;

  // Keeps `pin` for `identity`, replacing any record; false (and nothing
  // kept) when the PIN is empty or too long, or memory of its own cannot
  // be locked (the cache is off then).
  bool Store(const TokenIdentity& identity, const SecretString& ansiPin, int64_t nowMs);
  // The PIN when the record is for `identity` and not older than
  // `lifetimeMs`; an expired record is wiped.
  std::optional<SecretString> Load(const TokenIdentity& identity, int64_t nowMs,
                                   int64_t lifetimeMs);
  // Renews the record's time when it is for `identity`.
  void Renew(const TokenIdentity& identity, int64_t nowMs);
  // True when a record for `identity` is kept.
  bool Holds(const TokenIdentity& identity) const;
  bool empty() const { return record_.empty(); }
  // Milliseconds at which the record was made or last renewed.
  int64_t storedAt() const { return storedAt_; }
  void Wipe();

 private:
  // The record: identity fields, then the PIN; parsed only from our own bytes.
  LockedBytes record_;
  TokenIdentity identity_;
  int64_t storedAt_ = 0;
};

}  // namespace velumar::crypto::token
