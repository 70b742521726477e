// Frames between the agent's processes, and the kernel's socket table, from
// hostile bytes: the frame decoder fed in pieces must give back exactly the
// frames re-encoded, and the socket table reader must not run past its text.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "agent/frame.h"
#include "agent/peer_uid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  std::span<const uint8_t> input(data, size);
  velumar::agent::FrameDecoder decoder;
  size_t at = 0, fed = 0;
  velumar::SecureBytes reencoded;
  while (at < size) {
    size_t piece = std::min<size_t>(size - at, 1 + data[at] % 64);
    decoder.Feed(input.subspan(at, piece));
    at += piece;
    fed = at;
    while (std::optional<velumar::agent::Frame> frame = decoder.Next()) {
      velumar::SecureBytes bytes = velumar::agent::EncodeFrame(*frame);
      reencoded.insert(reencoded.end(), bytes.begin(), bytes.end());
    }
  }
  if (reencoded.size() > fed) std::abort();
  if (!std::equal(reencoded.begin(), reencoded.end(), data)) std::abort();
  velumar::agent::TcpEnds ends;
  ends.peerAddress = 0x0100007f;
  ends.localAddress = 0x0100007f;
  ends.peerPort = 40000;
  ends.localPort = 8080;
  (void)velumar::agent::FindPeerUid(std::string_view(reinterpret_cast<const char*>(data), size), ends);
  return 0;
}
