// Adapter list from getifaddrs: the AF_PACKET entries carry each interface's
// hardware address and index.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "platform/net.h"

namespace velumar::net {
namespace {

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfaddrsPtr = std::unique_ptr<ifaddrs, IfaddrsDeleter>;

class GetifaddrsSource final : public AdapterSource {
 public:
  std::optional<std::vector<Adapter>> List() const override {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return std::nullopt;
    IfaddrsPtr list(raw);
    std::vector<Adapter> adapters;
    for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
      // An interface appears once for each address it has, and ifa_addr may be null; keeping only
      // AF_PACKET entries drops the IPv4 and IPv6 ones, which hold no hardware address.
      if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
      sockaddr_ll link;
      std::memcpy(&link, it->ifa_addr, sizeof link);
      // sll_addr holds 8 bytes. A length of 6 is kept, while one of 20, as InfiniBand reports,
      // becomes 0 and leaves the address empty instead of reading past the array.
      const size_t length = link.sll_halen <= sizeof link.sll_addr ? link.sll_halen : 0;
      Adapter a;
      a.name = it->ifa_name != nullptr ? it->ifa_name : "";
      a.index = link.sll_ifindex > 0 ? static_cast<unsigned>(link.sll_ifindex) : 0;
      a.address.assign(link.sll_addr, link.sll_addr + length);
      a.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
      a.noArp = (it->ifa_flags & IFF_NOARP) != 0;
      adapters.push_back(std::move(a));
    }
    return adapters;
  }
};

}  // namespace

const AdapterSource& SystemAdapters() {
  // Built on the first call and kept until exit, so the returned reference stays usable.
  static const GetifaddrsSource source;
  return source;
}

}  // namespace velumar::net
