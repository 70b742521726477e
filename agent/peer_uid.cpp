/*
 * Finds which user owns the far end of a loopback connection by searching the kernel's TCP table.
 * LoopbackPeerUid converts both addresses to network byte order, reads the whole table into memory
 * and passes it to FindPeerUid, which walks the rows and takes the uid from the first one whose
 * ends match. Failures on the way end as -1, which no uid can equal because the result is 64 bits
 * wide.
 */
#include "agent/peer_uid.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "platform/linux/unique_fd.h"

namespace velumar::agent {

namespace {

// The next blank-separated field of a line.
std::string_view NextField(std::string_view& line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  size_t end = line.find(' ');
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

template <typename T>
bool ParseHex(std::string_view text, T& value) {
  // Two digits a byte is the limit, 8 for an address and 4 for a port, so a value that passes
  // cannot overflow T.
  if (text.empty() || text.size() > sizeof(T) * 2) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90": the address as the kernel keeps it (network byte order
// printed as a host-order word) and the port in host order.
bool ParseEnd(std::string_view text, uint32_t& address, uint16_t& port) {
  size_t colon = text.find(':');
  // An IPv4 address is 8 digits, so the colon's place is fixed; this also makes substr(9) below
  // valid even when no port follows.
  if (colon != 8) return false;
  uint32_t raw = 0;
  if (!ParseHex(text.substr(0, 8), raw) || !ParseHex(text.substr(9), port)) return false;
  std::memcpy(&address, &raw, sizeof address);
  return true;
}

}  // namespace

std::optional<uint32_t> FindPeerUid(std::string_view table, const TcpEnds& ends) {
  bool header = true;
  while (!table.empty()) {
    size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    if (header) {  // the column titles
      header = false;
      continue;
    }
    NextField(line);  // "sl"
    uint32_t localAddress = 0, remoteAddress = 0;
    uint16_t localPort = 0, remotePort = 0;
    if (!ParseEnd(NextField(line), localAddress, localPort)) continue;
    if (!ParseEnd(NextField(line), remoteAddress, remotePort)) continue;
    // The ends are compared crosswise, as the row is written from the peer's side. When both
    // sockets are on this machine, our own has a row too, with the ends the other way round, and
    // it must not match.
    if (localAddress != ends.peerAddress || localPort != ends.peerPort ||
        remoteAddress != ends.localAddress || remotePort != ends.localPort) {
      continue;
    }
    for (int skip = 0; skip < 4; ++skip) NextField(line);  // st, queues, timer, retransmits
    std::string_view uidText = NextField(line);
    uint32_t uid = 0;
    auto [last, ec] = std::from_chars(uidText.data(), uidText.data() + uidText.size(), uid);
    // A matching row with an unreadable uid ends the search with no answer, rather than with the 0
    // that `uid` starts from, which would mean root.
    if (uidText.empty() || ec != std::errc() || last != uidText.data() + uidText.size()) {
      return std::nullopt;
    }
    return uid;
  }
  return std::nullopt;
}

int64_t LoopbackPeerUid(const std::string& peer, uint16_t peerPort, const std::string& local,
                        uint16_t localPort) {
  TcpEnds ends;
  in_addr address{};
  if (inet_pton(AF_INET, peer.c_str(), &address) != 1) return -1;
  ends.peerAddress = address.s_addr;
  if (inet_pton(AF_INET, local.c_str(), &address) != 1) return -1;
  ends.localAddress = address.s_addr;
  ends.peerPort = peerPort;
  ends.localPort = localPort;
  UniqueFd fd(::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return -1;
  // The table of a busy machine runs to megabytes; 64 MiB is far beyond any.
  std::string table;
  char buffer[65536];
  // A row can be split between two reads, so the pieces are joined before any parsing. An
  // interrupted read is retried; the end of the file or another error ends the loop, and what was
  // read is searched.
  while (table.size() < (size_t{64} << 20)) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    table.append(buffer, static_cast<size_t>(n));
  }
  std::optional<uint32_t> uid = FindPeerUid(table, ends);
  return uid ? static_cast<int64_t>(*uid) : -1;
}

}  // namespace velumar::agent
