// The machine's network adapters as the link layer sees them: one entry per
// interface that has a hardware address.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velumar::net {

struct Adapter {
  std::string name;              // interface name ("eth0")
  unsigned index = 0;            // interface index
  std::vector<uint8_t> address;  // hardware address (6 bytes for Ethernet)
  bool loopback = false;
  bool noArp = false;  // the interface does not resolve addresses (tunnels, point-to-point)
};

class AdapterSource {
 public:
  virtual ~AdapterSource() = default;
  // Every adapter with a hardware address, in no particular order; nothing
  // when the list cannot be read.
  virtual std::optional<std::vector<Adapter>> List() const = 0;
};

// The adapters of this machine (getifaddrs).
const AdapterSource& SystemAdapters();

}  // namespace velumar::net
