// The HTTP transport over libcurl's easy interface: one handle per exchange,
// the reply collected in memory up to the cap.
#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/http.h"
#include "platform/return_codes.h"

namespace velumar::http {
namespace {

// Cleans up the handle on every way out of Perform, early returns included.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// What WriteBody needs, and why it stopped: libcurl reports both refusals as the same write error,
// so the flags let MapCurlCode tell them apart.
struct Sink {
  std::vector<uint8_t>* body;
  size_t cap;
  bool overflowed = false;
  bool outOfMemory = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // The body starts empty and never grows past the cap, so the subtraction cannot wrap. With a cap
  // of 100 and 90 bytes held, a chunk of 10 fits and one of 11 is refused whole.
  if (n > sink->cap - sink->body->size()) {
    sink->overflowed = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  // libcurl is C: nothing may be thrown through it. A reply that cannot be
  // held ends the exchange as no reply.
  try {
    sink->body->insert(sink->body->end(), data, data + n);
  } catch (...) {
    sink->outOfMemory = true;
    return 0;
  }
  return n;
}

// The one place where libcurl's codes become the system's: anything but a
// complete exchange is "no reply", with libcurl's own text as the message.
int32_t MapCurlCode(CURLcode rc, const char* detail, const Sink& sink, std::string& message) {
  if (rc == CURLE_OK) {
    message.clear();
    return rc::kOk;
  }
  // The sink's flags are tested before the general text, which would speak only of a failed write.
  // CURLE_FILESIZE_EXCEEDED covers a reply whose announced length is already over the limit,
  // before WriteBody sees any of it.
  if (sink.overflowed || rc == CURLE_FILESIZE_EXCEEDED) {
    message = "reply larger than the allowed size";
    return rc::kServerUnreachable;
  }
  if (sink.outOfMemory) {
    message = "out of memory for the reply";
    return rc::kServerUnreachable;
  }
  message = curl_easy_strerror(rc);
  // The buffer starts zeroed, so an empty one means libcurl had nothing to add.
  if (detail != nullptr && detail[0] != '\0') {
    message += ": ";
    message += detail;
  }
  return rc::kServerUnreachable;
}

bool IsHttpsUrl(const std::string& url) {
  static constexpr char kHttps[] = "https:";
  if (url.size() < sizeof kHttps - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kHttps; ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kHttps[i]) return false;
  }
  return true;
}

// Pairs libcurl's global setup with its cleanup, which runs only if the setup succeeded.
class CurlTransport final : public Transport {
 public:
  CurlTransport() : initialised_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
  ~CurlTransport() override {
    if (initialised_) curl_global_cleanup();
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // Uses a fresh handle each time, so no option or connection carries over from an earlier
  // exchange. An HTTP error status such as 404 is still a complete exchange: the code is kOk and
  // the status tells the rest.
  Reply Perform(const Request& request) override {
    Reply reply;
    if (!initialised_) {
      reply.error = "libcurl could not be initialised";
      return reply;
    }
    EasyPtr easy(curl_easy_init());
    if (!easy) {
      reply.error = "no libcurl handle";
      return reply;
    }
    CURL* h = easy.get();
    char detail[CURL_ERROR_SIZE] = {};
    Sink sink{&reply.body, request.maxReplyBytes};

    SlistPtr headers;
    for (const std::string& line : request.headers) {
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      // On failure the old list is untouched and still owned by `headers`, which frees it.
      if (grown == nullptr) {
        reply.error = "out of memory for headers";
        return reply;
      }
      // After the first line, append returns the same head it was given, so ownership is released
      // first; reset alone would free the list just extended.
      headers.release();
      headers.reset(grown);
    }

    // An option that cannot be set makes the exchange fail as a whole.
    CURLcode rc = CURLE_OK;
    // Keeps the first error; later successes do not overwrite it.
    auto set = [&rc](CURLcode r) {
      if (rc == CURLE_OK) rc = r;
    };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    // A secure exchange never continues in the clear.
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                         IsHttpsUrl(request.url) ? "https" : "http,https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.maxRedirects));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str()));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.receiveTimeoutSeconds));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT, request.totalTimeoutSeconds));
    set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.maxReplyBytes)));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink));
    if (!request.caFile.empty()) set(curl_easy_setopt(h, CURLOPT_CAINFO, request.caFile.c_str()));
    if (request.method == Method::kPost) {
      // With a null data pointer libcurl would ask a read callback for the body, so an empty body
      // still passes a valid pointer. libcurl does not copy the data, so request.body must stay
      // unchanged until the transfer ends.
      static const char kEmpty[] = "";
      const char* data =
          request.body.empty() ? kEmpty : reinterpret_cast<const char*>(request.body.data());
      set(curl_easy_setopt(h, CURLOPT_POST, 1L));
      set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body.size())));
      set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, data));
    }
    if (rc == CURLE_OK) rc = curl_easy_perform(h);

    long status = 0;
    // Read even after a failure, so a reply cut off at the cap can still carry its status.
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) reply.status = status;
    reply.code = MapCurlCode(rc, detail, sink, reply.error);
    // A partial body is never handed out as if it were the reply.
    if (reply.code != rc::kOk) reply.body.clear();
    return reply;
  }

 private:
  bool initialised_;
};

}  // namespace

// Created on the first call, which is also when libcurl is initialised, and shared by all callers
// until the program exits.
Transport& SystemTransport() {
  static CurlTransport transport;
  return transport;
}

}  // namespace velumar::http
