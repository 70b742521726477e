// The seal server's protocol, apart from HTTP and storage: one request in
// (method, path, body, client address), one reply out (status, content type,
// bytes), with the request's name and code for the request log.
//
// Replies are texts in the code page (GBK by default). A success is
// "DataBegin::0::" + payload + "::DataEnd"; a refusal is the same envelope
// with its code and the code's text from the return-code table. Page seals
// answer the page's base64 bare; the PFX download answers the file or an HTML
// error page.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/secure.h"

#include "server/core/limits.h"
#include "server/core/store.h"

namespace velumar::text {
class AnsiCodec;
}

namespace velumar::server {

struct HandlerConfig {
  std::string base = "/";      // the server address is "http://HOST:PORT" + base
  std::string suffix = ".jsp";  // after every request name
  int codePage = 936;
  bool showWithoutKey = false;  // GetCurSeal with an empty KEY_SN gives any valid seal
  bool servePfx = false;
  int64_t pfxLoginMinutes = 10;  // 0: the PFX download needs no login
  double rate = 20;              // requests a second per address (0: no limit)
  double burst = 40;
};

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // the URL path, still percent-encoded, without query
  // Wiped when dropped: login and seal passwords arrive in request bodies.
  SecureBytes body;
  std::string client;  // the peer's address
  bool bodyTooLarge = false;  // the body passed the server's limit and was dropped
  // Header fields in the order received, names in lower case; the URL's
  // query arguments, percent-decoded.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> arguments;
  uint16_t clientPort = 0;
  std::string local;  // the address and port the connection reached
  uint16_t localPort = 0;
  // The peer's uid (-1: not found), when the server was asked to find it:
  // looked up on the first call for a connection and kept for its requests.
  std::function<int64_t()> peerUid;

  // How many header fields have the name (lower case); the first one's value.
  size_t HeaderCount(std::string_view name) const;
  const std::string* Header(std::string_view name) const;
  const std::string* Argument(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string contentType;
  std::vector<uint8_t> body;
  // A reply kept for many requests (a seal's GetCurSeal answer) is shared
  // instead of copied into `body`.
  std::shared_ptr<const std::vector<uint8_t>> sharedBody;
  const std::vector<uint8_t>& bytes() const { return sharedBody ? *sharedBody : body; }
  // More header fields of the reply.
  std::vector<std::pair<std::string, std::string>> headers;
  // A body written as it comes (an event stream) instead of `body`: called
  // on the connection's thread with room for `max` bytes, it waits for
  // something to send and answers the bytes written, or -1 at the end. Only
  // for a server with a thread per connection.
  std::function<std::ptrdiff_t(uint8_t* buffer, size_t max)> stream;
  // For the request log: the request's name and the code answered (0 for
  // success, also for page data and PFX files).
  std::string name;
  int32_t code = 0;
};

// The clocks the handler reads; tests set their own.
struct HandlerClock {
  std::function<int64_t()> wallSeconds;  // seconds since 1970
  std::function<int64_t()> monotonicMs;
  static HandlerClock System();
};

// GetCurSeal's successful answers by seal id. Seal data never changes once
// added (no command replaces it; a new seal takes a new id), so an answer
// stays valid; whether it may be given is checked on every request. Holds at
// most kMaxBytes; when full it starts over.
class SealReplyCache {
 public:
  static constexpr size_t kMaxBytes = size_t{64} << 20;
  std::shared_ptr<const std::vector<uint8_t>> Find(const std::string& id);
  void Put(const std::string& id, std::shared_ptr<const std::vector<uint8_t>> reply);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<uint8_t>>> replies_;
  size_t bytes_ = 0;
};

class RequestHandler {
 public:
  RequestHandler(HandlerConfig config, Store& store, HandlerClock clock = HandlerClock::System());
  ~RequestHandler();
  RequestHandler(const RequestHandler&) = delete;
  RequestHandler& operator=(const RequestHandler&) = delete;

  // Never throws; a fault inside becomes a 500 reply.
  Response Handle(const Request& request);
  // The envelope of a refusal with `code`, as every refusal is answered.
  Response Refusal(int status, int32_t code, std::string name) const;

  const HandlerConfig& config() const { return config_; }

 private:
  Response Dispatch(const Request& request);
  const text::AnsiCodec& Codec() const;

  HandlerConfig config_;
  Store& store_;
  HandlerClock clock_;
  RateLimiter rate_;
  LoginLockout lockout_;
  SealReplyCache seals_;
};

// "DataBegin::" + code + "::" + payload + "::DataEnd".
std::string Envelope(int32_t code, std::string_view payload);

}  // namespace velumar::server
