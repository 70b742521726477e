/*
 * Checks the gate that every HTTP request to the agent passes before it is acted on. Make and
 * Proper build a request that would be accepted, and the tables vary it and compare the Decision
 * that CheckRequest returns under the policy held by Fixture. A Decision carries a route, a
 * status, the session token, the origin and, for a refusal, a reason. SessionMember, which reads
 * the token out of a JSON body, is tested by itself at the end.
 */
#include "agent/request_check.h"

#include <gtest/gtest.h>

namespace velumar::agent {
namespace {

constexpr uint16_t kPort = 27581;
// The port in this text must equal kPort, since the Host header is checked against the policy's
// port.
const char kHost[] = "127.0.0.1:27581";
const char kOrigin[] = "https://a.example";
// The default body. Its session value is the token "tok" that the passing rows expect.
const char kCall[] = R"({"session":"tok","member":"GetRetCodeStr"})";

// policy.origins points at the member beside it, so a copied Fixture would still refer to the
// first object's list. The tests create it in place.
struct Fixture {
  OriginList origins = OriginList::Parse("https://a.example\nhttp://127.0.0.1:8080\n", nullptr);
  CheckPolicy policy;
  Fixture() {
    policy.port = kPort;
    policy.origins = &origins;
    // The same uid as the default in Make, so a request passes the owner check unless a row gives
    // another.
    policy.uid = 1000;
    policy.testEndpoints = true;
  }
};

server::Request Make(std::string method, std::string path,
                     std::vector<std::pair<std::string, std::string>> headers,
                     std::string body = kCall, int64_t uid = 1000) {
  server::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.headers = std::move(headers);
  r.body.assign(body.begin(), body.end());
  // The uid is supplied through a function, which captures its value by copy and so stays valid
  // after Make returns. -1 stands for an owner that could not be found.
  r.peerUid = [uid] { return uid; };
  return r;
}

// The names are in lower case, and origin must stay second: the routing test reads it back as
// headers[1].
std::vector<std::pair<std::string, std::string>> Proper(const char* origin = kOrigin) {
  return {{"host", kHost},
          {"origin", origin},
          {"content-type", "application/json"},
          {"x-velumar", "1"}};
}

// Most rows take an acceptable request and spoil one thing, so a failing row's name points at the
// check that let it through.
TEST(RequestCheck, RefusesEveryRequestThatFailsACheck) {
  Fixture f;
  using H = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    server::Request request;
  };
  // Repeated Host, Origin, custom or session headers are refused even when the copies agree.
  // Origins must match the list letter for letter, so :443 and an upper-case host fail. A POST
  // without x-velumar can pass only as a beacon, which needs the path /v1/close, a JSON content
  // type and a session in the body. A preflight is refused for another method or for a header
  // outside the accepted set.
  const Case cases[] = {
      {"no Host", Make("POST", "/v1/call", {{"origin", kOrigin}, {"content-type", "application/json"}, {"x-velumar", "1"}})},
      {"two Hosts", Make("POST", "/v1/call", [] { H h = Proper(); h.push_back({"host", kHost}); return h; }())},
      {"another port", Make("POST", "/v1/call", {{"host", "127.0.0.1:27582"}, {"origin", kOrigin}, {"content-type", "application/json"}, {"x-velumar", "1"}})},
      {"a rebinding name", Make("POST", "/v1/call", {{"host", "evil.example:27581"}, {"origin", kOrigin}, {"content-type", "application/json"}, {"x-velumar", "1"}})},
      {"Host without port", Make("POST", "/v1/call", {{"host", "localhost"}, {"origin", kOrigin}, {"content-type", "application/json"}, {"x-velumar", "1"}})},
      {"shim on a wrong Host", Make("GET", "/velumar.js", {{"host", "0.0.0.0:27581"}})},
      {"no Origin", Make("POST", "/v1/call", {{"host", kHost}, {"content-type", "application/json"}, {"x-velumar", "1"}})},
      {"two Origins", Make("POST", "/v1/call", [] { H h = Proper(); h.push_back({"origin", kOrigin}); return h; }())},
      {"unlisted", Make("POST", "/v1/call", Proper("https://b.example"))},
      {"null", Make("POST", "/v1/call", Proper("null"))},
      {"http of a listed https", Make("POST", "/v1/call", Proper("http://a.example"))},
      {"default port spelled out", Make("POST", "/v1/call", Proper("https://a.example:443"))},
      {"upper case", Make("POST", "/v1/call", Proper("https://A.example"))},
      {"text/plain", Make("POST", "/v1/call", {{"host", kHost}, {"origin", kOrigin}, {"content-type", "text/plain"}, {"x-velumar", "1"}})},
      {"form", Make("POST", "/v1/call", {{"host", kHost}, {"origin", kOrigin}, {"content-type", "application/x-www-form-urlencoded"}, {"x-velumar", "1"}})},
      {"json with another parameter", Make("POST", "/v1/call", {{"host", kHost}, {"origin", kOrigin}, {"content-type", "application/json; charset=latin1"}, {"x-velumar", "1"}})},
      {"json-ish", Make("POST", "/v1/call", {{"host", kHost}, {"origin", kOrigin}, {"content-type", "application/jsonx"}, {"x-velumar", "1"}})},
      {"no content type", Make("POST", "/v1/call", {{"host", kHost}, {"origin", kOrigin}, {"x-velumar", "1"}})},
      {"no custom header", Make("POST", "/v1/call", {{"host", kHost}, {"origin", kOrigin}, {"content-type", "application/json"}})},
      {"custom header 0", Make("POST", "/v1/call", {{"host", kHost}, {"origin", kOrigin}, {"content-type", "application/json"}, {"x-velumar", "0"}})},
      {"two custom headers", Make("POST", "/v1/call", [] { H h = Proper(); h.push_back({"x-velumar", "1"}); return h; }())},
      {"another uid", Make("POST", "/v1/call", Proper(), kCall, 1001)},
      {"unknown uid", Make("POST", "/v1/call", Proper(), kCall, -1)},
      {"no session member", Make("POST", "/v1/call", Proper(), R"({"member":"x"})")},
      {"two session headers", Make("POST", "/v1/call", [] { H h = Proper(); h.push_back({"x-velumar-session", "a"}); h.push_back({"x-velumar-session", "b"}); return h; }())},
      {"an empty session header", Make("POST", "/v1/call", [] { H h = Proper(); h.push_back({"x-velumar-session", ""}); return h; }())},
      {"session not a string", Make("POST", "/v1/call", Proper(), R"({"session":5})")},
      {"nested session", Make("POST", "/v1/call", Proper(), R"({"a":{"session":"tok"}})")},
      {"not JSON", Make("POST", "/v1/call", Proper(), "session=tok")},
      {"beacon to another path", Make("POST", "/v1/session", {{"host", kHost}, {"origin", kOrigin}, {"content-type", "application/json"}})},
      {"beacon without session", Make("POST", "/v1/close", {{"host", kHost}, {"origin", kOrigin}, {"content-type", "application/json"}}, "{}")},
      {"beacon as text", Make("POST", "/v1/close", {{"host", kHost}, {"origin", kOrigin}, {"content-type", "text/plain"}}, R"({"session":"tok"})")},
      {"events without Origin", Make("GET", "/v1/events", {{"host", kHost}})},
      {"events without session", Make("GET", "/v1/events", {{"host", kHost}, {"origin", kOrigin}})},
      {"GET of a call", Make("GET", "/v1/call", {{"host", kHost}, {"origin", kOrigin}})},
      {"preflight of another origin", Make("OPTIONS", "/v1/call", {{"host", kHost}, {"origin", "https://b.example"}, {"access-control-request-method", "POST"}})},
      {"preflight for PUT", Make("OPTIONS", "/v1/call", {{"host", kHost}, {"origin", kOrigin}, {"access-control-request-method", "PUT"}})},
      {"preflight for another header", Make("OPTIONS", "/v1/call", {{"host", kHost}, {"origin", kOrigin}, {"access-control-request-method", "POST"}, {"access-control-request-headers", "content-type, x-other"}})},
  };
  for (const Case& c : cases) {
    Decision d = CheckRequest(c.request, f.policy);
    EXPECT_EQ(d.route, Route::Refused) << c.what;
    // One status for all these rows. The cases answered with 404, 405 or 413 are in the next test.
    EXPECT_EQ(d.status, 403) << c.what;
    EXPECT_FALSE(d.reason.empty()) << c.what;
  }
}

// The passing counterpart of the table above, which also fixes what the Decision carries for the
// handler: the token and the origin.
TEST(RequestCheck, RoutesRequestsThatPass) {
  Fixture f;
  struct Case {
    const char* what;
    server::Request request;
    Route route;
    int status;
    const char* token;
  };
  // An events request is a GET with an empty body, so its token comes from the query arguments.
  // localhost is accepted as a Host name beside 127.0.0.1.
  server::Request events = Make("GET", "/v1/events", {{"host", "localhost:27581"}, {"origin", kOrigin}}, "");
  events.arguments = {{"session", "tok"}};
  // Copied after the session argument was added, so the extra argument is the only difference from
  // the request that passes.
  server::Request twoArguments = events;
  twoArguments.arguments.push_back({"x", "1"});
  // The shim needs neither an Origin nor the right uid. A token in the x-velumar-session header
  // wins over the body: "head" is returned although the default body says "tok". Media type and
  // preflight header names match in any case. An unknown path gives 404 with no token even though
  // its body has one, and PUT is refused with 405 in spite of proper headers.
  const Case cases[] = {
      {"shim", Make("GET", "/velumar.js", {{"host", "localhost:27581"}}), Route::Shim, 200, ""},
      {"shim with another uid", Make("GET", "/velumar.js", {{"host", kHost}}, "", 1001), Route::Shim, 200, ""},
      {"open", Make("POST", "/v1/session", Proper(), "{}"), Route::Open, 200, ""},
      {"call", Make("POST", "/v1/call", Proper()), Route::Call, 200, "tok"},
      {"call over http origin", Make("POST", "/v1/call", Proper("http://127.0.0.1:8080")), Route::Call, 200, "tok"},
      {"json with charset", Make("POST", "/v1/call", {{"host", kHost}, {"origin", kOrigin}, {"content-type", "Application/JSON;charset=UTF-8"}, {"x-velumar", "1"}}), Route::Call, 200, "tok"},
      {"close", Make("POST", "/v1/close", Proper()), Route::Close, 200, "tok"},
      {"token in the header", Make("POST", "/v1/call", [] { auto h = Proper(); h.push_back({"x-velumar-session", "head"}); return h; }(), R"({"op":"call"})"), Route::Call, 200, "head"},
      {"the header before the body", Make("POST", "/v1/call", [] { auto h = Proper(); h.push_back({"x-velumar-session", "head"}); return h; }()), Route::Call, 200, "head"},
      {"beacon", Make("POST", "/v1/close", {{"host", kHost}, {"origin", kOrigin}, {"content-type", "application/json"}}), Route::Beacon, 200, "tok"},
      {"events", events, Route::Events, 200, "tok"},
      {"test user", Make("POST", "/v1/test/user", Proper()), Route::TestUser, 200, "tok"},
      {"test shown", Make("POST", "/v1/test/shown", Proper()), Route::TestShown, 200, "tok"},
      {"test worker", Make("POST", "/v1/test/worker", Proper()), Route::TestWorker, 200, "tok"},
      {"unknown path", Make("POST", "/v1/other", Proper()), Route::NotFound, 404, ""},
      {"preflight", Make("OPTIONS", "/v1/call", {{"host", kHost}, {"origin", kOrigin}, {"access-control-request-method", "POST"}, {"access-control-request-headers", "Content-Type,X-Velumar,X-Velumar-Session"}}), Route::Preflight, 204, ""},
      {"PUT with the header", Make("PUT", "/v1/call", Proper()), Route::Refused, 405, ""},
  };
  for (const Case& c : cases) {
    Decision d = CheckRequest(c.request, f.policy);
    EXPECT_EQ(d.route, c.route) << c.what << ": " << d.reason;
    EXPECT_EQ(d.status, c.status) << c.what;
    EXPECT_EQ(d.token, c.token) << c.what;
    // The shim rows have a Host header only, so headers[1] would be out of range for them. A
    // refused request is not asked for its origin.
    if (c.route != Route::Shim && c.route != Route::Refused) {
      EXPECT_EQ(d.origin, c.request.headers[1].second) << c.what;
    }
  }
  // Checked apart from the table because it must be refused: the session argument has to stand
  // alone.
  EXPECT_EQ(CheckRequest(twoArguments, f.policy).route, Route::Refused);
  // Without the scripted user the test endpoints do not exist.
  f.policy.testEndpoints = false;
  // The same request was routed to TestUser above. With the switch off it is answered like any
  // unknown path, as NotFound and not Refused.
  EXPECT_EQ(CheckRequest(Make("POST", "/v1/test/user", Proper()), f.policy).route, Route::NotFound);
  // A body over the limit is refused before anything reads it.
  server::Request large = Make("POST", "/v1/call", Proper(), "");
  // The flag alone marks the request as too large. The body here is empty, so the 413 cannot come
  // from its size or content.
  large.bodyTooLarge = true;
  EXPECT_EQ(CheckRequest(large, f.policy).status, 413);
}

// An empty result covers every way of having no token: no object, no such member at the top level,
// or a value that is not a string.
TEST(RequestCheck, SessionMemberReadsOnlyTheTopLevelString) {
  // Reading stops at the first top-level session string. So "first" wins over "second", and t3 is
  // returned although the text after it is not JSON. In the t2 row the session inside the array is
  // passed over, and a second object after a closed one is not searched.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"session":"t1"})", "t1"},
      {R"({"a":[1,{"session":"x"}],"session":"t2","b":2})", "t2"},
      {R"({"session":"t3","rest": not json)", "t3"},
      {R"({"session":"first","session":"second"})", "first"},
      {R"({"a":{"session":"x"}})", ""},
      {R"(["session","x"])", ""},
      {R"("session")", ""},
      {R"({"session":null})", ""},
      {R"({"session":["t"]})", ""},
      {"", ""},
      {"{", ""},
      {R"({} {"session":"t"})", ""},
  };
  for (auto [json, token] : cases) EXPECT_EQ(SessionMember(json), token) << json;
}

}  // namespace
}  // namespace velumar::agent
