// Messages between the agent's front process and an origin's worker over a
// local stream socket. Each frame is a 20-byte header of five little-endian
// 32-bit words (type, session, request, status, body length) followed by the
// body. The front numbers sessions and requests; the worker answers a
// request with a Reply of the same number. Bodies may carry what a page
// types (a PIN handed to a member), so every copy of them is wiped when it
// goes.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/secure.h"

namespace velumar::agent {

enum class FrameType : uint32_t {
  // front -> worker
  Open = 1,     // body: the page's open request
  Call = 2,     // body: one request of the page
  Close = 3,    // the session ends (answered with a Reply)
  Answers = 4,  // body: a JSON array of scripted-user answers for the session
  Shown = 5,    // asks for the session's shown records
  // worker -> front
  Reply = 16,  // status: the HTTP status to answer; body: the reply
  Event = 17,  // body: an event raised outside any request
  Ended = 18,  // the worker ended the session (body: why)
};

struct Frame {
  FrameType type = FrameType::Reply;
  uint32_t session = 0;
  uint32_t request = 0;
  uint32_t status = 0;
  SecureChars body;
};

inline constexpr size_t kFrameHeaderBytes = 20;
// The longest body a frame may carry; a longer declared length ends the
// connection.
inline constexpr uint32_t kMaxFrameBody = uint32_t{1} << 30;

SecureBytes EncodeFrame(const Frame& frame);

// Takes bytes as they arrive and gives whole frames.
class FrameDecoder {
 public:
  void Feed(std::span<const uint8_t> bytes);
  // The next whole frame, if one has arrived.
  std::optional<Frame> Next();
  // A header named an unknown type or a length over kMaxFrameBody: the
  // stream cannot be trusted any more.
  bool failed() const { return failed_; }

 private:
  SecureBytes buffer_;
  size_t consumed_ = 0;
  bool failed_ = false;
};

// Writes a whole frame to a blocking socket; false when the peer is gone.
bool WriteFrame(int fd, const Frame& frame);

}  // namespace velumar::agent
