/*
 * Checks that frames survive encoding and decoding however the stream is cut, and that a bad
 * header ends it. EncodeFrame gives the bytes, Feed hands them to a FrameDecoder in pieces, and
 * Next returns a whole frame or nothing. An empty result has two meanings, so the tests ask
 * failed() to tell a frame still incomplete from a broken stream.
 */
#include "agent/frame.h"

#include <gtest/gtest.h>

namespace velumar::agent {
namespace {

Frame Make(FrameType type, uint32_t session, uint32_t request, uint32_t status,
           std::string_view body) {
  Frame f;
  f.type = type;
  f.session = session;
  f.request = request;
  f.status = status;
  f.body.assign(body);
  return f;
}

TEST(Frame, RoundTripsWhateverTheBytesArriveIn) {
  std::vector<Frame> frames = {
      Make(FrameType::Open, 1, 2, 0, "{\"a\":1}"),
      Make(FrameType::Reply, 7, 9, 403, std::string_view("\0binary\xff", 8)),
      Make(FrameType::Event, 3, 0, 0, ""),
  };
  std::vector<uint8_t> stream;
  for (const Frame& f : frames) {
    SecureBytes bytes = EncodeFrame(f);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  // A chunk of 1 splits every field, while stream.size() delivers all three frames in one Feed.
  // That is why Next is called until it is empty after each piece.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{21}, stream.size()}) {
    FrameDecoder decoder;
    std::vector<Frame> got;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      // The last piece may be shorter than chunk, and subspan must not reach past the end.
      decoder.Feed(std::span<const uint8_t>(stream).subspan(at, std::min(chunk, stream.size() - at)));
      while (std::optional<Frame> f = decoder.Next()) got.push_back(std::move(*f));
    }
    ASSERT_EQ(got.size(), frames.size()) << chunk;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(got[i].type, frames[i].type);
      EXPECT_EQ(got[i].session, frames[i].session);
      EXPECT_EQ(got[i].request, frames[i].request);
      EXPECT_EQ(got[i].status, frames[i].status);
      EXPECT_EQ(got[i].body, frames[i].body);
    }
    EXPECT_FALSE(decoder.failed());
  }
}

TEST(Frame, AnUnknownTypeOrAnOverlongBodyFailsTheStream) {
  // The rows are two types that are refused, 99 and 0, and type 2 with a body one byte over the
  // limit.
  for (auto [type, length] : {std::pair<uint32_t, uint32_t>{99, 0}, {0, 0}, {2, kMaxFrameBody + 1}}) {
    std::vector<uint8_t> header(kFrameHeaderBytes, 0);
    header[0] = static_cast<uint8_t>(type);
    // The body length sits in bytes 16 to 19, lowest byte first: 0x12345 is stored as 45 23 01 00.
    for (size_t i = 0; i < 4; ++i) header[16 + i] = static_cast<uint8_t>(length >> (8 * i));
    FrameDecoder decoder;
    decoder.Feed(header);
    EXPECT_FALSE(decoder.Next());
    EXPECT_TRUE(decoder.failed()) << type;
    // Nothing after a failure is believed.
    decoder.Feed(EncodeFrame(Make(FrameType::Call, 1, 1, 0, "x")));
    // The frame fed last is well formed, so an empty result shows that the failure is permanent.
    EXPECT_FALSE(decoder.Next());
  }
}

TEST(Frame, AShortFrameWaitsForItsBody) {
  SecureBytes bytes = EncodeFrame(Make(FrameType::Call, 1, 1, 0, "hello"));
  FrameDecoder decoder;
  // Everything but the last body byte: the header is complete, yet no frame may come out.
  decoder.Feed(std::span<const uint8_t>(bytes).first(bytes.size() - 1));
  EXPECT_FALSE(decoder.Next());
  EXPECT_FALSE(decoder.failed());
  decoder.Feed(std::span<const uint8_t>(bytes).last(1));
  std::optional<Frame> f = decoder.Next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->body, "hello");
}

}  // namespace
}  // namespace velumar::agent
