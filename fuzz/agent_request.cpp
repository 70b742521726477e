// The agent's request decoder from hostile bytes. The input is a request as
// text: the first line "METHOD PATH[?name=value&...]", then header lines
// "name: value" up to an empty line, then the body. The decision must be a
// refusal with a reason or a route, and every routed request other than the
// script must carry a listed origin.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/request_check.h"

namespace {

using namespace velumar;
using namespace velumar::agent;

std::string_view NextLine(std::string_view& text) {
  size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  static const OriginList origins =
      OriginList::Parse("https://a.example\nhttp://127.0.0.1:8080\n", nullptr);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  server::Request request;
  std::string_view first = NextLine(text);
  size_t space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  std::string_view target = space == std::string_view::npos ? "" : first.substr(space + 1);
  size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) {
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
      size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
      size_t eq = pair.find('=');
      request.arguments.emplace_back(std::string(pair.substr(0, eq)),
                                     eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1)));
    }
  }
  while (!text.empty()) {
    std::string_view line = NextLine(text);
    if (line.empty()) break;
    size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::move(name), std::string(value));
  }
  request.body.assign(text.begin(), text.end());
  request.peerUid = [] { return int64_t{1000}; };
  CheckPolicy policy;
  policy.port = 27581;
  policy.origins = &origins;
  policy.uid = 1000;
  policy.testEndpoints = (size & 1) != 0;
  Decision d = CheckRequest(request, policy);
  if (d.route == Route::Refused && d.reason.empty()) std::abort();
  if (d.route != Route::Refused && d.route != Route::Shim && !origins.Allows(d.origin)) std::abort();
  if ((d.route == Route::Call || d.route == Route::Close || d.route == Route::Beacon ||
       d.route == Route::Events) &&
      d.token.empty()) {
    std::abort();
  }
  return 0;
}
