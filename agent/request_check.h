// The agent's first look at every HTTP request: the checks that decide,
// before anything runs, whether a request may reach a session at all, and
// which of the agent's requests it is.
//
// Every request but GET /velumar.js must come to Host 127.0.0.1:PORT or
// localhost:PORT (that one too), from an Origin on the allow-list (exactly;
// a missing or repeated Origin is refused), from a peer of the agent's own
// uid, and as application/json with "X-Velumar: 1". Two requests cannot
// carry the custom header and are taken without it, for their one purpose:
// the event stream (GET /v1/events?session=TOKEN) and the page-hide beacon
// (POST /v1/close, application/json). Preflights of a listed origin are
// answered with that origin; no other request is answered with CORS headers.
//
// A request names its session by the header X-Velumar-Session, or else by
// the top-level "session" member of its JSON body (the beacon's only way).
#pragma once
#include <cstdint>
#include <string>

#include "agent/origins.h"
#include "server/core/handler.h"

namespace velumar::agent {

enum class Route {
  Refused,
  Shim,        // GET /velumar.js
  Preflight,   // OPTIONS of a listed origin
  Open,        // POST /v1/session
  Call,        // POST /v1/call
  Close,       // POST /v1/close with the custom header
  Beacon,      // POST /v1/close without it: closes that session, nothing else
  Events,      // GET /v1/events?session=TOKEN
  TestUser,    // POST /v1/test/user (scripted user only): answers for a session
  TestShown,   // POST /v1/test/shown: what a session's user was shown
  TestWorker,  // POST /v1/test/worker: the process id of a session's worker
  NotFound,    // passed the checks, names nothing
};

struct CheckPolicy {
  uint16_t port = 0;
  const OriginList* origins = nullptr;
  // The peer must be this uid (when checkPeerUid); Request::peerUid finds it.
  uint32_t uid = 0;
  bool checkPeerUid = true;
  bool testEndpoints = false;  // the scripted user's endpoints exist
};

struct Decision {
  Route route = Route::Refused;
  int status = 403;    // the status of a refusal (403; 404 and 405 after the checks)
  std::string reason;  // why a request was refused, for the log
  std::string origin;  // the checked origin
  std::string token;   // the session token the request carries ("" when none)
};

Decision CheckRequest(const server::Request& request, const CheckPolicy& policy);

// The top-level "session" member of a JSON object, read without keeping the
// rest; "" when the text is no JSON object or the member is not a string.
std::string SessionMember(std::string_view json);

}  // namespace velumar::agent
