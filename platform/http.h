// One HTTP exchange: a request goes out, the whole reply comes back in memory.
// The caller chooses method, URL, extra headers, body, time limits, the reply
// cap and the trusted CA file; redirects, proxies from the environment and TLS
// verification are handled below this interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/return_codes.h"

namespace velumar::http {

enum class Method { kGet, kPost };

struct Request {
  Method method = Method::kGet;
  std::string url;
  // Extra header lines ("Name: value"); "Name:" alone suppresses a header the
  // transport would otherwise send.
  std::vector<std::string> headers;
  // Body of a POST (sent with its exact length, also when empty).
  std::span<const uint8_t> body;
  std::string userAgent;
  // Time allowed to establish the connection (TCP and TLS), in seconds.
  long connectTimeoutSeconds = 30;
  // The exchange fails when no byte arrives for this many seconds.
  long receiveTimeoutSeconds = 30;
  // The whole exchange (connection, request, redirects and reply) fails when
  // it takes longer than this many seconds, however slowly bytes still come.
  long totalTimeoutSeconds = 120;
  // Replies larger than this fail as a whole.
  size_t maxReplyBytes = 64u << 20;
  // Trusted CA certificates (PEM file); empty means the system's store.
  std::string caFile;
  // Redirects followed, http and https only; once on https, https only.
  long maxRedirects = 10;
};

struct Reply {
  // rc::kOk, or rc::kServerUnreachable when no complete reply came:
  // connection, TLS, protocol or time-out failure, a reply larger than the
  // cap, or an error in the middle of the body.
  int32_t code = rc::kServerUnreachable;
  // The final HTTP status (0 when none arrived).
  long status = 0;
  std::vector<uint8_t> body;
  // What went wrong, readable (empty on success).
  std::string error;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual Reply Perform(const Request& request) = 0;
};

// The system's transport (libcurl).
Transport& SystemTransport();

}  // namespace velumar::http
