/*
 * Sends one GET or POST through a transport and hands the reply over as a block of bytes. Get and
 * Post both go through Send, which discards the previous reply, checks and encodes the URL and
 * stores the new one; ReadAll then moves it out once. The HttpFetch functions wrap this sequence
 * in a single call and turn failures into return codes.
 */
#include "sources/http_client.h"

#include <cstring>
#include <utility>

#include "platform/builtin_settings.h"
#include "platform/return_codes.h"
#include "platform/secure.h"

namespace velumar::sources {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the URL names a host: "scheme://" followed by at least one
// character of authority before any path, query or fragment (after dropping
// user information and port).
bool HasHost(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') return authority.size() > 2;
  authority = authority.substr(0, authority.find(':'));
  return !authority.empty();
}

// Spaces, control characters and bytes outside ASCII (GBK text in a page
// URL) are percent-encoded before the URL goes out, as browsers do; every
// other byte is sent as given.
std::string WireUrl(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (char ch : url) {
    // The unsigned value is needed for the range test and the table index, as char may be signed.
    // Byte 0xD6 becomes "%D6". A "%" passes unchanged, so sequences that are already encoded are
    // not encoded twice.
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b >= 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

// The NUL is added even to an empty vector, so that block holds one byte while size() is still 0.
HttpReply::HttpReply(std::vector<uint8_t> bytes) : block_(std::move(bytes)) { block_.push_back(0); }

void HttpReply::Wipe() { WipeBytes(block_); }

HttpOptions HttpOptions::FromSettings() {
  const settings::BuiltinSettings& s = settings::Builtin();
  HttpOptions o;
  o.connectTimeoutSeconds = s.httpConnectTimeoutSeconds;
  o.receiveTimeoutSeconds = s.httpReceiveTimeoutSeconds;
  o.totalTimeoutSeconds = s.httpTotalTimeoutSeconds;
  o.maxReplyBytes = s.httpMaxReplyBytes;
  o.caFile = s.httpCaFile;
  return o;
}

HttpClient::HttpClient(HttpOptions options)
    : HttpClient(std::move(options), http::SystemTransport()) {}

// The transport is held by reference and must outlive the client.
HttpClient::HttpClient(HttpOptions options, http::Transport& transport)
    : options_(std::move(options)), transport_(transport) {}

bool HttpClient::Get(std::string_view url) { return Send(http::Method::kGet, url, {}); }

bool HttpClient::Post(std::string_view url, std::span<const uint8_t> body) {
  return Send(http::Method::kPost, url, body);
}

bool HttpClient::Send(http::Method method, std::string_view url, std::span<const uint8_t> body) {
  // Dropping the old reply first keeps ReadAll from returning it after this request has failed.
  Close();
  if (!HasHost(url)) {
    lastErrorCode_ = -1;
    lastError_ = "URL without host";
    return false;
  }
  http::Request request;
  request.method = method;
  request.url = WireUrl(url);
  request.userAgent = kHttpUserAgent;
  request.headers = {"Accept: */*", "Expect:"};
  if (method == http::Method::kPost) {
    request.headers.emplace_back(kFormContentType);
    request.body = body;
  }
  request.connectTimeoutSeconds = options_.connectTimeoutSeconds;
  request.receiveTimeoutSeconds = options_.receiveTimeoutSeconds;
  request.totalTimeoutSeconds = options_.totalTimeoutSeconds;
  request.maxReplyBytes = options_.maxReplyBytes;
  request.caFile = options_.caFile;

  http::Reply reply = transport_.Perform(request);
  // The status is stored before the code is tested, so it can be read after a failed exchange too.
  // An HTTP error status is not a failure here; callers that care must look at status().
  status_ = reply.status;
  if (reply.code != rc::kOk) {
    lastErrorCode_ = reply.code;
    lastError_ = std::move(reply.error);
    return false;
  }
  received_ = std::move(reply.body);
  haveReply_ = true;
  return true;
}

std::optional<HttpReply> HttpClient::ReadAll() {
  if (!haveReply_ || received_.empty()) return std::nullopt;
  // The bytes are moved out, so a second call gives nothing until another request succeeds.
  haveReply_ = false;
  return HttpReply(std::move(received_));
}

// The last error survives, which keeps it readable after the next request begins.
void HttpClient::Close() {
  received_.clear();
  received_.shrink_to_fit();
  haveReply_ = false;
  status_ = 0;
}

bool BeginsWithHttp(std::string_view url) {
  static constexpr std::string_view kHttp = "http";
  if (url.size() < kHttp.size()) return false;
  for (size_t i = 0; i < kHttp.size(); ++i) {
    if (Lower(url[i]) != kHttp[i]) return false;
  }
  return true;
}

int32_t HttpFetch(std::string_view url, bool post, std::span<const uint8_t> body,
                  HttpReply& reply) {
  // Cleared first so that no failure leaves old bytes behind. Neither url nor body may therefore
  // point into reply.
  reply = HttpReply();
  if (url.empty()) return rc::kBadServerAddress;
  // Only four letters are tested, so "http:abc" gets past this line; Send then refuses it for lack
  // of a host, with the same return code.
  if (!BeginsWithHttp(url)) return rc::kServerUnreachable;
  HttpClient client;
  const bool sent = post ? client.Post(url, body) : client.Get(url);
  if (!sent) return rc::kServerUnreachable;
  std::optional<HttpReply> got = client.ReadAll();
  if (!got) return rc::kServerUnreachable;
  reply = std::move(*got);
  return 0;
}

int32_t HttpFetch(const char* url, bool post, const char* body, int64_t bodyLength,
                  HttpReply& reply) {
  reply = HttpReply();
  // The null test has to come before a string_view is made from the pointer.
  if (url == nullptr || url[0] == '\0') return rc::kBadServerAddress;
  std::span<const uint8_t> bytes;
  // A POST with a null body sends an empty one, and a GET ignores the length altogether. For the
  // body "a=1", length -1 gives 3 bytes; any lower length is refused before anything is sent.
  if (post && body != nullptr) {
    if (bodyLength == -1) {
      bytes = {reinterpret_cast<const uint8_t*>(body), std::strlen(body)};
    } else if (bodyLength >= 0) {
      bytes = {reinterpret_cast<const uint8_t*>(body), static_cast<size_t>(bodyLength)};
    } else {
      return rc::kServerUnreachable;
    }
  }
  return HttpFetch(std::string_view(url), post, bytes, reply);
}

}  // namespace velumar::sources
