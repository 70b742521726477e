/*
 * Checks that the user owning the other end of a loopback TCP connection is found in the kernel's
 * connection table. FindPeerUid is given table text and a TcpEnds, so made-up tables can test the
 * matching and the parsing. LoopbackPeerUid is tried on a real connection that the test opens to
 * itself, and it answers -1 when it finds no owner.
 */
#include "agent/peer_uid.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velumar::agent {
namespace {

// Rows as the kernel writes them: a listener on 127.0.0.1:8080 (uid 0) and
// both ends of a connection from port 40000 (uid 1000) to it (uid 0).
constexpr const char* kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0 100 0 0 10 0\n"
    "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 3 1 0 20 4 30 10 -1\n";

// The addresses are in network byte order and the ports in host order, so callers pass plain
// numbers such as 40000.
TcpEnds Ends(uint16_t peerPort, uint16_t localPort) {
  TcpEnds ends;
  ends.peerAddress = htonl(INADDR_LOOPBACK);
  ends.localAddress = htonl(INADDR_LOOPBACK);
  ends.peerPort = peerPort;
  ends.localPort = localPort;
  return ends;
}

TEST(PeerUid, FindsThePeersRowNotOurs) {
  // The peer's row has the peer's port as its local one: 9C40 is 40000 and 1F90 is 8080, which
  // picks row 1 with uid 1000. Row 2 is the same connection seen from our side and would give 0.
  EXPECT_EQ(FindPeerUid(kTable, Ends(40000, 8080)), 1000u);
  // With the ends swapped row 2 matches. Row 0 also has local port 8080, but its remote end is all
  // zeros.
  EXPECT_EQ(FindPeerUid(kTable, Ends(8080, 40000)), 0u);
  EXPECT_FALSE(FindPeerUid(kTable, Ends(40001, 8080)));
  EXPECT_FALSE(FindPeerUid(kTable, Ends(40000, 8081)));
}

TEST(PeerUid, RefusesDamagedRows) {
  // After the two tables without rows come a missing uid, a negative one, one too large for 32
  // bits, an address of seven hex digits and a port with a letter after it.
  const char* tables[] = {
      "",
      "header only\n",
      "h\n   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000\n",
      "h\n   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 -5\n",
      "h\n   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 99999999999\n",
      "h\n   1: 100007F:9C40 0100007F:1F90 01 a b c 1000\n",
      "h\n   1: 0100007F:9C40Z 0100007F:1F90 01 a b c 1000\n",
      // The same ends in the title line are not a row.
      "   1: 0100007F:9C40 0100007F:1F90 01 a b c 1000\n",
  };
  for (const char* table : tables) EXPECT_FALSE(FindPeerUid(table, Ends(40000, 8080))) << table;
}

TEST(PeerUid, FindsOurOwnUidOnARealLoopbackConnection) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0, so the kernel picks a free port, and getsockname below fetches it for
  // connect.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes the connection into the listen queue, so connect returns before accept is
  // called and one thread is enough.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  sockaddr_in peer{}, local{};
  length = sizeof peer;
  ::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length);
  // getpeername wrote the size it used into length, so it is set again for the next call.
  length = sizeof local;
  ::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &length);
  // The ends are named from the accepted socket, as a server sees them: the peer is the client
  // socket. This process owns it, so getuid gives the expected uid.
  EXPECT_EQ(LoopbackPeerUid("127.0.0.1", ntohs(peer.sin_port), "127.0.0.1", ntohs(local.sin_port)),
            static_cast<int64_t>(::getuid()));
  // Flipping the lowest bit always gives a different port, for example 40001 for 40000, so no row
  // has these ends.
  EXPECT_EQ(LoopbackPeerUid("127.0.0.1", static_cast<uint16_t>(ntohs(peer.sin_port) ^ 1), "127.0.0.1",
                            ntohs(local.sin_port)),
            -1);
  EXPECT_EQ(LoopbackPeerUid("not an address", 1, "127.0.0.1", 2), -1);
  ::close(accepted);
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace velumar::agent
