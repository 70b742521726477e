/*
 * Turns frames into bytes and back for a stream socket, which keeps no message borders of its own.
 * WriteFrame encodes a frame and sends it whole; the receiver passes bytes to Feed as they come
 * and calls Next until it gives nothing. A bad header stops the decoder for good, since nothing in
 * the stream marks where another frame begins.
 */
#include "agent/frame.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/bytes.h"

namespace velumar::agent {

namespace {

// A new FrameType must be listed here, or the decoder fails on it.
bool KnownType(uint32_t type) {
  switch (static_cast<FrameType>(type)) {
    case FrameType::Open:
    case FrameType::Call:
    case FrameType::Close:
    case FrameType::Answers:
    case FrameType::Shown:
    case FrameType::Reply:
    case FrameType::Event:
    case FrameType::Ended:
      return true;
  }
  return false;
}

void AppendWord(SecureBytes& out, uint32_t v) {
  // Lowest byte first: 20 becomes 14 00 00 00 in hex.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

SecureBytes EncodeFrame(const Frame& frame) {
  SecureBytes out;
  out.reserve(kFrameHeaderBytes + frame.body.size());
  AppendWord(out, static_cast<uint32_t>(frame.type));
  AppendWord(out, frame.session);
  AppendWord(out, frame.request);
  AppendWord(out, frame.status);
  AppendWord(out, static_cast<uint32_t>(frame.body.size()));
  out.insert(out.end(), frame.body.begin(), frame.body.end());
  return out;
}

void FrameDecoder::Feed(std::span<const uint8_t> bytes) {
  if (failed_) return;
  // Waiting until half is used keeps the move small: with 60 of 100 bytes consumed, 40 move.
  if (consumed_ > 0 && consumed_ * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Frame> FrameDecoder::Next() {
  if (failed_) return std::nullopt;
  bytes::Reader reader(std::span<const uint8_t>(buffer_).subspan(consumed_));
  uint32_t type = 0, length = 0;
  Frame frame;
  if (!reader.U32(type) || !reader.U32(frame.session) || !reader.U32(frame.request) ||
      !reader.U32(frame.status) || !reader.U32(length)) {
    return std::nullopt;
  }
  if (!KnownType(type) || length > kMaxFrameBody) {
    failed_ = true;
    buffer_.clear();
    consumed_ = 0;
    return std::nullopt;
  }
  // Nothing is consumed yet, so the next call reads this header again.
  if (reader.remaining() < length) return std::nullopt;
  frame.type = static_cast<FrameType>(type);
  const auto* body = buffer_.data() + consumed_ + kFrameHeaderBytes;
  frame.body.assign(reinterpret_cast<const char*>(body), length);
  consumed_ += kFrameHeaderBytes + length;
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  }
  return frame;
}

bool WriteFrame(int fd, const Frame& frame) {
  if (frame.body.size() > kMaxFrameBody) return false;
  SecureBytes bytes = EncodeFrame(frame);
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace velumar::agent
