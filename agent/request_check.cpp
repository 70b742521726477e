/*
 * Sorts each HTTP request into a route or a refusal, without touching any session. CheckRequest
 * runs its tests in a fixed order and returns at the first that decides: Host, the script, Origin,
 * peer uid, then preflight and event stream, and only then the content type, custom header, method
 * and body size that the POST routes must pass. The session token comes from the query, a header
 * or the body; for the body, SessionMember runs SessionFinder over the JSON and stops at the first
 * match.
 */
#include "agent/request_check.h"

#include <nlohmann/json.hpp>

namespace velumar::agent {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "application/json", alone or with "charset=utf-8".
bool IsJsonType(std::string_view value) {
  // Lowered first, so "Application/JSON; Charset=UTF-8" passes. Everything after the first ';'
  // must be that one parameter: a second parameter, or a bare trailing ';', is refused.
  const std::string type = Lower(value);
  std::string_view rest = type;
  size_t semicolon = rest.find(';');
  if (Trim(rest.substr(0, semicolon)) != "application/json") return false;
  if (semicolon == std::string_view::npos) return true;
  std::string_view parameter = Trim(rest.substr(semicolon + 1));
  return parameter == "charset=utf-8" || parameter == "charset=\"utf-8\"";
}

// Every name of Access-Control-Request-Headers is one the agent takes.
bool AllowedRequestHeaders(std::string_view list) {
  const std::string names = Lower(list);
  std::string_view rest = names;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view name = Trim(rest.substr(0, comma));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    // Empty entries, as in "content-type,,x-velumar", are passed over, so an empty list is
    // allowed.
    if (name.empty()) continue;
    if (name != "content-type" && name != "x-velumar" && name != "x-velumar-session") return false;
  }
  return true;
}

// Reads only as far as the top-level "session" member.
class SessionFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Stays empty unless a string is found under the top-level key, which is how callers see that
  // there is none.
  std::string token;
  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t& value) override {
    // In {"a":{"session":"x"},"session":"T"} the first key is met at depth 2 and ignored; the
    // second is at depth 1, so T is taken. Text after T is not parsed, so a token does not show
    // that the whole body is valid JSON.
    if (depth_ == 1 && sessionKey_) {
      token = value;
      return false;  // found: stop reading
    }
    return Value();
  }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0 && started_) return false;
    started_ = true;
    ++depth_;
    sessionKey_ = false;
    return true;
  }
  bool key(string_t& name) override {
    sessionKey_ = depth_ == 1 && name == "session";
    return true;
  }
  bool end_object() override {
    --depth_;
    sessionKey_ = false;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // the request is an object
    ++depth_;
    sessionKey_ = false;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Takes any value that is not the token. At depth 0 it is a bare value instead of an object,
  // which stops the parse; otherwise it uses up the pending key.
  bool Value() {
    if (depth_ == 0) return false;
    sessionKey_ = false;
    return true;
  }
  // Open objects and arrays; 1 means directly inside the request's object.
  int depth_ = 0;
  bool started_ = false;
  // True only between a top-level "session" key and its value, so {"session":5} leaves no token
  // behind.
  bool sessionKey_ = false;
};

// Builds a new Decision, so a refusal carries no origin or token, even when CheckRequest had
// already filled them in.
Decision Refuse(std::string reason, int status = 403) {
  Decision d;
  d.route = Route::Refused;
  d.status = status;
  d.reason = std::move(reason);
  return d;
}

}  // namespace

std::string SessionMember(std::string_view json) {
  SessionFinder finder;
  try {
    nlohmann::json::sax_parse(json.begin(), json.end(), &finder);
  } catch (...) {
    return {};
  }
  return finder.token;
}

// The order matters: each step relies on those above it, and a count of one is checked before a
// header that must be there is dereferenced.
Decision CheckRequest(const server::Request& request, const CheckPolicy& policy) {
  const std::string port = std::to_string(policy.port);
  if (request.HeaderCount("host") != 1) return Refuse("no single Host");
  const std::string& host = *request.Header("host");
  // The port is required and the match is exact: with port 8123, "localhost:8123" passes, while
  // "localhost" and "LOCALHOST:8123" do not.
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
    return Refuse("Host \"" + host + "\" is not this agent");
  }
  // Comes before the Origin check because a browser loading a plain script tag sends no Origin.
  if (request.method == "GET" && request.path == "/velumar.js") {
    Decision d;
    d.route = Route::Shim;
    d.status = 200;
    return d;
  }
  const size_t origins = request.HeaderCount("origin");
  if (origins == 0) return Refuse("no Origin");
  if (origins > 1) return Refuse("more than one Origin");
  const std::string& origin = *request.Header("origin");
  if (!policy.origins || !policy.origins->Allows(origin)) {
    return Refuse("Origin \"" + origin + "\" is not on the allow-list");
  }
  if (policy.checkPeerUid) {
    const int64_t uid = request.peerUid ? request.peerUid() : -1;
    // Compared as 64-bit values: narrowed to 32 bits, the -1 for an unknown peer would equal uid
    // 4294967295.
    if (uid != static_cast<int64_t>(policy.uid)) {
      return Refuse(uid < 0 ? "the peer's uid cannot be found"
                            : "the peer is uid " + std::to_string(uid));
    }
  }
  Decision d;
  d.origin = origin;
  d.status = 200;
  // Preflights and event streams are settled before the content type and X-Velumar checks, since
  // browsers send neither header with them.
  if (request.method == "OPTIONS") {
    const std::string* method = request.Header("access-control-request-method");
    if (!method || (*method != "POST" && *method != "GET")) {
      return Refuse("a preflight for no allowed method");
    }
    const std::string* headers = request.Header("access-control-request-headers");
    if (headers && !AllowedRequestHeaders(*headers)) {
      return Refuse("a preflight for headers the agent does not take");
    }
    d.route = Route::Preflight;
    d.status = 204;
    return d;
  }
  if (request.method == "GET" && request.path == "/v1/events") {
    if (request.arguments.size() != 1 || request.arguments[0].first != "session") {
      return Refuse("an event stream names exactly its session");
    }
    d.route = Route::Events;
    d.token = request.arguments[0].second;
    if (d.token.empty()) return Refuse("an event stream without its session");
    return d;
  }
  if (request.HeaderCount("content-type") != 1 || !IsJsonType(*request.Header("content-type"))) {
    return Refuse("not application/json");
  }
  const size_t custom = request.HeaderCount("x-velumar");
  const bool customHeader = custom == 1 && *request.Header("x-velumar") == "1";
  // A wrong or repeated X-Velumar is refused here, so below this line its absence is the only
  // other case, and that is left to the beacon.
  if (custom > 0 && !customHeader) return Refuse("X-Velumar is not 1");
  if (request.method != "POST") {
    return customHeader ? Refuse("method " + request.method + " not allowed", 405)
                        : Refuse("no X-Velumar header");
  }
  // Tested before the body is read for a token.
  if (request.bodyTooLarge) return Refuse("the body is over the agent's limit", 413);
  const std::string_view body(reinterpret_cast<const char*>(request.body.data()),
                              request.body.size());
  if (!customHeader) {
    if (request.path != "/v1/close") return Refuse("no X-Velumar header");
    d.route = Route::Beacon;
    // The beacon's token is taken from the body alone; an X-Velumar-Session header is not looked
    // at.
    d.token = SessionMember(body);
    if (d.token.empty()) return Refuse("a close beacon without its session");
    return d;
  }
  const std::string& path = request.path;
  // Opening a session returns before the token lookup, as there is no token to name yet.
  if (path == "/v1/session") {
    d.route = Route::Open;
    return d;
  }
  if (path == "/v1/call") {
    d.route = Route::Call;
  } else if (path == "/v1/close") {
    d.route = Route::Close;
  } else if (policy.testEndpoints && path == "/v1/test/user") {
    d.route = Route::TestUser;
  } else if (policy.testEndpoints && path == "/v1/test/shown") {
    d.route = Route::TestShown;
  } else if (policy.testEndpoints && path == "/v1/test/worker") {
    d.route = Route::TestWorker;
  } else {
    // With testEndpoints off, the test paths also end here and get the same 404 as an unknown
    // path.
    d.route = Route::NotFound;
    d.status = 404;
    return d;
  }
  const size_t tokens = request.HeaderCount("x-velumar-session");
  if (tokens > 1) return Refuse("more than one X-Velumar-Session");
  // The body is read only when the header is absent; a header that is present but empty is refused
  // below, even if the body names a session.
  d.token = tokens == 1 ? *request.Header("x-velumar-session") : SessionMember(body);
  if (d.token.empty()) return Refuse("a request without its session");
  return d;
}

}  // namespace velumar::agent
