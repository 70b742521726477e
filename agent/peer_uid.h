// The uid owning the other end of a loopback TCP connection. TCP has no
// peer credentials, so the kernel's socket table (/proc/net/tcp) is read:
// the peer's socket is the row whose local end is the connection's peer
// address and whose remote end is the address the connection reached.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velumar::agent {

struct TcpEnds {
  uint32_t peerAddress = 0;  // IPv4, in network byte order
  uint16_t peerPort = 0;
  uint32_t localAddress = 0;
  uint16_t localPort = 0;
};

// From the text of /proc/net/tcp: the uid of the row whose local address is
// the peer's and whose remote address is ours. Nothing when no row matches
// or the table cannot be read.
std::optional<uint32_t> FindPeerUid(std::string_view table, const TcpEnds& ends);

// The same from the running kernel's table, for dotted IPv4 addresses; -1
// when the peer cannot be found.
int64_t LoopbackPeerUid(const std::string& peer, uint16_t peerPort, const std::string& local,
                        uint16_t localPort);

}  // namespace velumar::agent
