// The machine identity sent to the seal server as "MAC_ADD": the hardware
// address of a network adapter as "%02X%02X-%02X%02X-%02X%02X".
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/net.h"

namespace velumar::crypto {

// "00E0-4C12-3456" for the address 00 E0 4C 12 34 56.
std::string FormatMachineIdentity(std::span<const uint8_t, 6> address);

// The identity of the first suitable adapter in interface-index order: a
// 6-byte address that is not all zero, neither loopback nor NOARP. With an
// interface name only that interface is considered. Empty when none suits.
std::string IdentityFromAdapters(const std::vector<net::Adapter>& adapters,
                                 const std::string& interfaceName);

// The process's identity: looked up on first use and then kept for the life
// of the object; an empty result (or an unreadable adapter list) is not kept,
// so the next call looks again.
class MachineIdentity {
 public:
  // The machine's adapters and the interface-name setting.
  MachineIdentity();
  // A given adapter list and interface name (nothing: the setting).
  explicit MachineIdentity(const net::AdapterSource& source,
                           std::optional<std::string> interfaceName = std::nullopt);

  // The identity text, possibly empty.
  const std::string& Text();

 private:
  const net::AdapterSource& source_;
  std::optional<std::string> interfaceName_;
  std::string text_;
};

}  // namespace velumar::crypto
