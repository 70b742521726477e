// The system's HTTP client: one GET or form POST per client, the whole reply
// read into memory. Every seal, store, certificate and server request fetched
// by URL goes through HttpFetch or, for a POST whose status matters, through
// an HttpClient directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/return_codes.h"

namespace velumar::sources {

inline constexpr char kHttpUserAgent[] = "YAZ Software HTTP 1.0";
inline constexpr char kFormContentType[] = "Content-Type: application/x-www-form-urlencoded";

// A reply held as one block: the reply bytes followed by a single NUL that is
// not counted in size(), so text replies can be read as C strings.
class HttpReply {
 public:
  HttpReply() = default;
  explicit HttpReply(std::vector<uint8_t> bytes);

  size_t size() const { return block_.empty() ? 0 : block_.size() - 1; }
  bool empty() const { return size() == 0; }
  std::span<const uint8_t> bytes() const { return {block_.data(), size()}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(block_.data()), size()}; }
  // The reply followed by its NUL ("" for an empty reply).
  const char* c_str() const {
    return block_.empty() ? "" : reinterpret_cast<const char*>(block_.data());
  }
  // The whole block, reply and NUL (size() + 1 bytes; empty for no reply).
  const std::vector<uint8_t>& block() const { return block_; }
  // Zeroes the bytes and drops them (a reply that carried a PFX or a key).
  void Wipe();

 private:
  std::vector<uint8_t> block_;
};

// Limits and trust of a client; FromSettings() reads the built-in settings.
struct HttpOptions {
  long connectTimeoutSeconds = 30;
  long receiveTimeoutSeconds = 30;
  long totalTimeoutSeconds = 120;
  size_t maxReplyBytes = size_t{64} << 20;
  std::string caFile;
  static HttpOptions FromSettings();
};

// One request and its reply. Get or Post sends the request; ReadAll hands the
// reply over. A client that failed keeps its last error for diagnostics only.
class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = HttpOptions::FromSettings());
  HttpClient(HttpOptions options, http::Transport& transport);

  // GET of the URL as given. False when no complete reply arrived.
  bool Get(std::string_view url);
  // Form POST of `body` (sent with its exact length, also when empty).
  bool Post(std::string_view url, std::span<const uint8_t> body);

  // The reply of the last request; nothing when it failed or was empty.
  std::optional<HttpReply> ReadAll();
  // HTTP status of the last request's final reply (0 when none arrived).
  long status() const { return status_; }
  // -1 for a URL without host; else the transport's code of the last failure.
  int32_t lastErrorCode() const { return lastErrorCode_; }
  const std::string& lastError() const { return lastError_; }
  // Drops the request and its reply.
  void Close();

 private:
  bool Send(http::Method method, std::string_view url, std::span<const uint8_t> body);

  HttpOptions options_;
  http::Transport& transport_;
  std::vector<uint8_t> received_;
  bool haveReply_ = false;
  long status_ = 0;
  int32_t lastErrorCode_ = 0;
  std::string lastError_;
};

// One GET (post false, body unused) or form POST of `url`. 0 with the reply
// when one arrived; rc::kBadServerAddress for an empty URL;
// rc::kServerUnreachable when the URL does not begin with "http" (any case;
// nothing is sent then) or when no reply or an empty one arrived.
int32_t HttpFetch(std::string_view url, bool post, std::span<const uint8_t> body, HttpReply& reply);
// The same with a C body: `bodyLength` -1 means up to the body's NUL, any
// other length sends exactly that many bytes. A missing URL is rc::kBadServerAddress.
int32_t HttpFetch(const char* url, bool post, const char* body, int64_t bodyLength,
                  HttpReply& reply);

// True when `url` begins with "http" in any case (the test HttpFetch applies).
bool BeginsWithHttp(std::string_view url);

}  // namespace velumar::sources
