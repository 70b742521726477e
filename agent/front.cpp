/*
 * Answers pages' HTTP requests by passing them to worker processes, one current worker per origin,
 * and keeps the table of sessions between the two. A checked request finds its session by token;
 * Ask sends a numbered frame and sleeps until the worker's reader thread files the Reply with that
 * number. Events arrive through the same reader and queue on the session until the page's stream
 * takes them. The front's mutex guards the tables and counts and must not be held during Ask,
 * because the reader needs it as well. A sweeper thread closes idle sessions, and Shutdown waits
 * for it and the readers.
 */
#include "agent/front.h"

#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <thread>
#include <unordered_map>

#include "agent/frame.h"
#include "agent/request_check.h"
#include "platform/linux/unique_fd.h"

// Passed to posix_spawn so that workers get the same environment, the display variables included.
extern char** environ;

namespace velumar::agent {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Bytes of events a session keeps for its stream before the oldest go.
constexpr size_t kMaxQueuedEventBytes = size_t{8} << 20;
// How long an event stream waits before a keep-alive comment.
constexpr auto kStreamKeepAlive = std::chrono::seconds(15);

// Copies into the string type of frame bodies, which is wiped when it goes, as a request may carry
// a PIN.
SecureChars Body(std::span<const uint8_t> body) {
  return SecureChars(reinterpret_cast<const char*>(body.data()), body.size());
}

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Gives 64 hex digits from 32 random bytes, or an empty string when the system gives none; Open
// then refuses to make a session.
std::string NewToken() {
  uint8_t random[32];
  size_t got = 0;
  while (got < sizeof random) {
    ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (uint8_t b : random) {
    // High half first: the byte 0xA7 becomes "a7".
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Shared by the worker table, its sessions and its reader thread, so the socket stays open until
// the last of them lets go, even after the table has dropped the worker.
struct Worker {
  std::string origin;
  pid_t pid = -1;
  UniqueFd fd;
  // One frame may take several sends, so a writer keeps this until its frame is out; otherwise two
  // frames could mix in the stream.
  std::mutex writeMutex;
  std::mutex mutex;  // guards replies, dead
  std::condition_variable replied;
  std::map<uint32_t, Frame> replies;
  bool dead = false;
  // Counting sessions that are still opening keeps the worker from being ended when the origin's
  // other sessions close meanwhile.
  size_t sessions = 0;  // open or opening, guarded by the front's mutex
};

// Requests and streams hold a session by shared pointer, so it can outlive its place in the table;
// `closed` is how they learn that it has left.
struct Session {
  std::string token;
  std::string origin;
  // The number put into frames; the token is what the page sends and what the front looks up.
  uint32_t id = 0;
  std::shared_ptr<Worker> worker;
  Clock::time_point lastUsed = Clock::now();
  // While this is above zero the sweeper leaves the session alone, however long the call takes.
  int busy = 0;  // requests in the worker now
  // The event stream (guarded by the front's mutex).
  std::deque<std::string> events;
  size_t eventBytes = 0;
  uint64_t stream = 0;  // the generation of the stream that reads events
  bool closed = false;
};

}  // namespace

struct Front::State {
  FrontOptions options;
  CheckPolicy policy;
  // Atomic because SetPort may run while handlers read it without the mutex.
  std::atomic<uint16_t> port{0};
  std::mutex mutex;
  std::condition_variable changed;  // events queued, sessions closed, shutdown
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions;  // by token
  std::map<std::string, std::shared_ptr<Worker>> workers;              // by origin
  // The readers are detached and use this State, so this count is what Shutdown waits on in place
  // of a join.
  size_t runningReaders = 0;  // worker readers not finished yet
  uint32_t nextSession = 1;
  std::atomic<uint32_t> nextRequest{1};
  bool stopping = false;
  std::thread sweeper;

  void Log(const std::string& line) {
    std::fprintf(stderr, "velumar-agent: %s\n", line.c_str());
  }

  // ---- workers ----

  std::shared_ptr<Worker> StartWorker(const std::string& origin, std::string& error) {
    int pair[2];
    // Close-on-exec keeps both ends out of other workers; a stray copy there would hold the
    // connection open and hide its end.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      error = std::string("socketpair: ") + std::strerror(errno);
      return nullptr;
    }
    // Both ends close on an early return. On success `theirs` closes as the function ends, which
    // the reader relies on: recv reports the end only once no process holds that side.
    UniqueFd mine(pair[0]), theirs(pair[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate at descriptor 3 does not carry close-on-exec, so it survives into the worker,
    // where "--worker-fd 3" names it.
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
    const AgentSettings& s = options.settings;
    // Memory goes back to the option's unit: 268435456 >> 20 is 256. The floor of 1 keeps a value
    // below 1 MiB from becoming 0, which the worker's parser would refuse.
    std::vector<std::string> args = {
        "velumar-agent",
        "--worker-fd",
        "3",
        "--worker-origin",
        origin,
        "--session-memory-mb",
        std::to_string(std::max<size_t>(1, s.sessionMemory >> 20)),
    };
    if (s.scriptedUser) args.push_back("--scripted-user");
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, so that vector must be complete before this
    // and stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, options.workerProgram.c_str(), &actions, nullptr, argv.data(),
                         environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) {
      error = "cannot start a worker (" + options.workerProgram + "): " + std::strerror(rc);
      return nullptr;
    }
    auto worker = std::make_shared<Worker>();
    worker->origin = origin;
    worker->pid = pid;
    worker->fd = std::move(mine);
    ++runningReaders;  // the front's mutex is held
    // The lambda's own shared pointer keeps the Worker alive for the whole of ReadWorker, which
    // gets only a reference.
    std::thread([this, worker] { ReadWorker(*worker); }).detach();
    Log("worker " + std::to_string(pid) + " started for " + origin);
    return worker;
  }

  // Runs on the worker's own thread until the connection ends, then cleans up in a fixed order:
  // reap the process, wake the requests that wait, drop the sessions, and count itself out.
  void ReadWorker(Worker& worker) {
    FrameDecoder decoder;
    uint8_t buffer[65536];
    while (true) {
      ssize_t n = ::recv(worker.fd.get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      decoder.Feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
      // The decoder has its own copy, so the plain buffer is wiped before the next read.
      SecureZero(buffer, static_cast<size_t>(n));
      while (std::optional<Frame> frame = decoder.Next()) Received(worker, std::move(*frame));
      if (decoder.failed()) break;
    }
    int status = 0;
    ::waitpid(worker.pid, &status, 0);
    {
      // Set under the lock that Ask waits with, so an Ask about to sleep cannot miss the change.
      std::lock_guard lock(worker.mutex);
      worker.dead = true;
    }
    worker.replied.notify_all();
    size_t ended = 0;
    {
      std::lock_guard lock(mutex);
      // Sessions closed in the normal way have already left the table, so those found here lost
      // their worker while open. Setting `closed` ends their event streams.
      for (auto it = sessions.begin(); it != sessions.end();) {
        if (it->second->worker.get() == &worker) {
          it->second->closed = true;
          it = sessions.erase(it);
          ++ended;
        } else {
          ++it;
        }
      }
      auto current = workers.find(worker.origin);
      // The pointers are compared because a newer worker may already hold the origin's place.
      if (current != workers.end() && current->second.get() == &worker) workers.erase(current);
    }
    const bool crashed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                          : "exited with status " + std::to_string(WEXITSTATUS(status));
    Log("worker " + std::to_string(worker.pid) + " for " + worker.origin + " " + how +
        (crashed || ended ? "; " + std::to_string(ended) + " session(s) of that origin ended" : ""));
    // Last: Shutdown may let the front go as soon as this is counted.
    std::lock_guard lock(mutex);
    --runningReaders;
    changed.notify_all();
  }

  void Received(Worker& worker, Frame frame) {
    if (frame.type == FrameType::Reply) {
      {
        std::lock_guard lock(worker.mutex);
        worker.replies[frame.request] = std::move(frame);
      }
      // Many requests can wait on one worker, each for its own number, so all are woken and the
      // others sleep again.
      worker.replied.notify_all();
      return;
    }
    std::lock_guard lock(mutex);
    std::shared_ptr<Session> session;
    // The table is keyed by token but frames carry the number, hence the search; the worker is
    // compared too, so one worker cannot reach another's session.
    for (auto& [token, s] : sessions) {
      if (s->worker.get() == &worker && s->id == frame.session) session = s;
    }
    // A session closed while the frame was on its way has no entry, and the frame is dropped.
    if (!session) return;
    if (frame.type == FrameType::Event) {
      session->eventBytes += frame.body.size();
      session->events.emplace_back(frame.body.begin(), frame.body.end());
      // With 7 MiB queued and 2 MiB arriving, the oldest events go until 8 MiB or less remain. A
      // single event above 8 MiB empties the queue, itself included.
      while (session->eventBytes > kMaxQueuedEventBytes && !session->events.empty()) {
        session->eventBytes -= session->events.front().size();
        session->events.pop_front();
      }
      changed.notify_all();
    } else if (frame.type == FrameType::Ended) {
      Log("session of " + session->origin + " ended by its worker: " + std::string(frame.body.begin(), frame.body.end()));
      ForgetLocked(session);
    }
  }

  // Sends a request and waits for its reply; nothing when the worker died.
  std::optional<Frame> Ask(Worker& worker, Frame frame) {
    // Sets the number itself, so callers leave the field alone.
    frame.request = nextRequest.fetch_add(1);
    const uint32_t id = frame.request;
    {
      // The write lock is released before the wait, so other requests can be sent to the same
      // worker meanwhile and replies may come back in another order.
      std::lock_guard lock(worker.writeMutex);
      if (!WriteFrame(worker.fd.get(), frame)) return std::nullopt;
    }
    std::unique_lock lock(worker.mutex);
    worker.replied.wait(lock, [&] { return worker.dead || worker.replies.contains(id); });
    auto it = worker.replies.find(id);
    // The map is searched even when the worker is dead, so a reply that arrived before its end is
    // still delivered.
    if (it == worker.replies.end()) return std::nullopt;
    Frame reply = std::move(it->second);
    worker.replies.erase(it);
    return reply;
  }

  // Drops a session from the table (mutex held); the worker ends with its
  // origin's last session.
  void ForgetLocked(const std::shared_ptr<Session>& session) {
    // The caller must hold a shared pointer of its own, since the erase drops the table's.
    session->closed = true;
    sessions.erase(session->token);
    ReleaseWorkerLocked(session->worker);
    changed.notify_all();
  }

  void ReleaseWorkerLocked(const std::shared_ptr<Worker>& worker) {
    // The test keeps the unsigned count from wrapping below zero.
    if (worker->sessions > 0) --worker->sessions;
    if (worker->sessions > 0) return;
    auto current = workers.find(worker->origin);
    // The worker leaves the table before its input is shut, so the origin's next Open starts a new
    // one instead of writing to this one.
    if (current != workers.end() && current->second == worker) workers.erase(current);
    // The worker sees the end of its input and exits; its reader reaps it.
    ::shutdown(worker->fd.get(), SHUT_WR);
  }

  // ---- replies ----

  server::Response JsonReply(int status, const nlohmann::json& body, const std::string& origin) {
    server::Response r;
    r.status = status;
    r.contentType = "application/json";
    // The replace handler puts a substitute character in place of invalid UTF-8, where the default
    // would throw.
    r.body = Bytes(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    Cors(r, origin);
    return r;
  }

  // For bodies the worker has already written as JSON; they go out without being parsed again.
  server::Response Raw(int status, std::string_view body, const std::string& origin) {
    server::Response r;
    r.status = status;
    r.contentType = "application/json";
    r.body = Bytes(body);
    Cors(r, origin);
    return r;
  }

  static void Cors(server::Response& r, const std::string& origin) {
    // Names the exact origin because browsers reject "*" on requests with credentials; Vary keeps
    // a cache from giving one origin's reply to another.
    r.headers.emplace_back("Access-Control-Allow-Origin", origin);
    r.headers.emplace_back("Access-Control-Allow-Credentials", "true");
    r.headers.emplace_back("Vary", "Origin");
    r.headers.emplace_back("Cache-Control", "no-store");
  }

  // The reason goes to the log and the page gets a fixed text. Without the cross-origin headers a
  // page's script cannot read even that. Handle and Open call this with the mutex held, so it must
  // not lock it.
  server::Response Refusal(const server::Request& request, int status, const std::string& why) {
    const std::string* origin = request.Header("origin");
    Log("refused " + std::to_string(status) + " " + request.method + " " + request.path +
        " from " + request.client + ":" + std::to_string(request.clientPort) +
        (origin ? " Origin \"" + *origin + "\"" : " without Origin") + ": " + why);
    server::Response r;
    r.status = status;
    r.contentType = "application/json";
    r.body = Bytes("{\"error\":\"refused\"}");
    r.headers.emplace_back("Vary", "Origin");
    return r;
  }

  // The session a request names, checked against the request's origin.
  std::shared_ptr<Session> Find(const Decision& d, std::string& why) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(d.token);
    if (it == sessions.end()) {
      why = "no such session (closed, ended or never opened)";
      return nullptr;
    }
    if (it->second->origin != d.origin) {
      why = "the session belongs to another origin";
      return nullptr;
    }
    // Opening an event stream counts as use too, but an open stream does not raise `busy`, so it
    // alone does not hold off the idle limit.
    it->second->lastUsed = Clock::now();
    return it->second;
  }

  server::Response Handle(const server::Request& request) {
    // Works on a copy, so each request gets the current port without writing to the shared policy.
    CheckPolicy checks = policy;
    checks.port = port.load();
    Decision d = CheckRequest(request, checks);
    if (d.route == Route::Refused) return Refusal(request, d.status, d.reason);
    {
      std::lock_guard lock(mutex);
      if (stopping) return Refusal(request, 503, "the agent is stopping");
    }
    // These routes need no session from here: Open makes one, and Events looks its own up. What
    // falls through names an existing session.
    switch (d.route) {
      case Route::Shim:
        return Shim(request);
      case Route::Preflight:
        return Preflight(request, d);
      case Route::NotFound:
        return JsonReply(404, {{"error", "no such request"}}, d.origin);
      case Route::Open:
        return Open(request, d);
      case Route::Events:
        return Events(request, d);
      default:
        break;
    }
    std::string why;
    std::shared_ptr<Session> session = Find(d, why);
    if (!session) return Refusal(request, 403, why);
    if (d.route == Route::Close || d.route == Route::Beacon) return Close(session, d);
    if (d.route == Route::TestWorker) {
      return JsonReply(200, {{"pid", session->worker->pid}}, d.origin);
    }
    Frame frame;
    frame.session = session->id;
    frame.type = d.route == Route::Call       ? FrameType::Call
                 : d.route == Route::TestUser ? FrameType::Answers
                                              : FrameType::Shown;
    if (d.route == Route::TestUser) {
      // The `false` turns off exceptions; bad JSON gives a discarded value, which is tested below.
      Json parsed = Json::parse(Body(request.body), nullptr, false);
      auto answers = parsed.is_object() ? parsed.find("answers") : parsed.end();
      if (parsed.is_discarded() || !parsed.is_object() || answers == parsed.end()) {
        return JsonReply(400, {{"error", "give {\"session\": ..., \"answers\": [...]}"}}, d.origin);
      }
      frame.body.assign(answers->dump());
    } else if (d.route == Route::Call) {
      frame.body = Body(request.body);
    }
    {
      std::lock_guard lock(mutex);
      // Find has just renewed lastUsed, which covers the short gap before this.
      ++session->busy;
    }
    std::optional<Frame> reply = Ask(*session->worker, std::move(frame));
    {
      std::lock_guard lock(mutex);
      --session->busy;
      // Renewed after the reply, so the idle time runs from the end of a long call and not from
      // its start.
      session->lastUsed = Clock::now();
    }
    if (!reply) return JsonReply(502, {{"error", "the origin's worker ended"}}, d.origin);
    return Raw(static_cast<int>(reply->status), reply->body, d.origin);
  }

  server::Response Shim(const server::Request& request) {
    if (options.shim.empty()) {
      Log("GET /velumar.js: the page shim is not built into this agent");
      server::Response r;
      r.status = 404;
      r.contentType = "text/plain";
      r.body = Bytes("velumar.js is not built into this agent\n");
      return r;
    }
    (void)request;
    server::Response r;
    r.contentType = "text/javascript; charset=utf-8";
    r.body = Bytes(options.shim);
    // "no-cache" lets the browser keep the script but makes it ask again before each use.
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
  }

  server::Response Preflight(const server::Request& request, const Decision& d) {
    server::Response r;
    r.status = 204;
    r.headers.emplace_back("Access-Control-Allow-Origin", d.origin);
    r.headers.emplace_back("Access-Control-Allow-Credentials", "true");
    r.headers.emplace_back("Access-Control-Allow-Methods", "POST, GET");
    r.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, X-Velumar, X-Velumar-Session");
    // The browser may reuse this answer for 7200 seconds, which is two hours, before it asks
    // again.
    r.headers.emplace_back("Access-Control-Max-Age", "7200");
    r.headers.emplace_back("Vary", "Origin");
    const std::string* privateNetwork = request.Header("access-control-request-private-network");
    if (privateNetwork && *privateNetwork == "true") {
      r.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
    }
    return r;
  }

  // Works in three steps: reserve a place under the mutex, ask the worker without it, then enter
  // the session under it again. Each failure after the reservation must give the place back
  // through ReleaseWorkerLocked.
  server::Response Open(const server::Request& request, const Decision& d) {
    std::shared_ptr<Worker> worker;
    uint32_t id = 0;
    {
      std::lock_guard lock(mutex);
      if (sessions.size() >= options.settings.maxSessions) {
        return Refusal(request, 503, "the agent holds its most sessions");
      }
      auto it = workers.find(d.origin);
      // One origin's pages cannot take every session from the others.
      if (it != workers.end() && it->second->sessions >= options.settings.maxOriginSessions) {
        return Refusal(request, 503, "the origin holds its most sessions");
      }
      if (it == workers.end()) {
        std::string error;
        // Started with the mutex held, so two pages of one origin opening together share a worker
        // instead of starting two.
        worker = StartWorker(d.origin, error);
        if (!worker) {
          Log(error);
          return JsonReply(500, {{"error", "no worker"}}, d.origin);
        }
        workers[d.origin] = worker;
      } else {
        worker = it->second;
      }
      ++worker->sessions;
      id = nextSession++;
      // After the counter wraps, 0 is skipped; it is the value of a frame that names no session.
      if (nextSession == 0) nextSession = 1;
    }
    Frame frame;
    frame.type = FrameType::Open;
    frame.session = id;
    frame.body = Body(request.body);
    std::optional<Frame> reply = Ask(*worker, std::move(frame));
    std::lock_guard lock(mutex);
    if (!reply || reply->status != 200) {
      ReleaseWorkerLocked(worker);
      if (!reply) return JsonReply(502, {{"error", "the origin's worker ended"}}, d.origin);
      return Raw(static_cast<int>(reply->status), reply->body, d.origin);
    }
    auto session = std::make_shared<Session>();
    session->token = NewToken();
    session->origin = d.origin;
    session->id = id;
    session->worker = worker;
    if (session->token.empty() || worker->dead) {
      ReleaseWorkerLocked(worker);
      return JsonReply(500, {{"error", "no session"}}, d.origin);
    }
    sessions[session->token] = session;
    Log("session " + std::to_string(id) + " opened for " + d.origin + " in worker " +
        std::to_string(worker->pid));
    // The session's open reply with the token added.
    nlohmann::json opened = nlohmann::json::parse(std::string_view(reply->body), nullptr, false);
    // A reply that is no JSON object is replaced by an empty one, so the page still gets its
    // token.
    if (opened.is_discarded() || !opened.is_object()) opened = nlohmann::json::object();
    opened["token"] = session->token;
    return JsonReply(200, opened, d.origin);
  }

  server::Response Close(const std::shared_ptr<Session>& session, const Decision& d) {
    {
      std::lock_guard lock(mutex);
      // The first of two closers, such as a close call and the page-hide beacon, does the work;
      // the second gets the same answer.
      if (session->closed) return JsonReply(200, {{"closed", true}}, d.origin);
      session->closed = true;
      // Leaves the table before the worker is told, so no new request can find a session that is
      // ending.
      sessions.erase(session->token);
      changed.notify_all();
    }
    Frame frame;
    frame.type = FrameType::Close;
    frame.session = session->id;
    // The result is not used: a dead worker has ended the session as well. The wait matters,
    // because the release below may shut the worker's input.
    Ask(*session->worker, std::move(frame));
    {
      std::lock_guard lock(mutex);
      ReleaseWorkerLocked(session->worker);
    }
    Log("session " + std::to_string(session->id) + " of " + session->origin + " closed" +
        (d.route == Route::Beacon ? " by its page-hide beacon" : ""));
    return JsonReply(200, {{"closed", true}}, d.origin);
  }

  server::Response Events(const server::Request& request, const Decision& d) {
    std::string why;
    std::shared_ptr<Session> session = Find(d, why);
    if (!session) return Refusal(request, 403, why);
    uint64_t generation = 0;
    {
      std::lock_guard lock(mutex);
      generation = ++session->stream;  // an older stream of the session ends
      changed.notify_all();
    }
    server::Response r;
    r.contentType = "text/event-stream";
    Cors(r, d.origin);
    struct Pending {
      std::string bytes;
      size_t sent = 0;
    };
    // Shared because the stream function may be copied, and what one call could not send must be
    // there for the next.
    auto pending = std::make_shared<Pending>();
    // Sent at once, without waiting for an event. Lines that start with a colon are comments in an
    // event stream, which the page's reader skips.
    pending->bytes = ": velumar\n\n";
    // Called again and again for more bytes; -1 ends the stream. The captured pointer keeps the
    // session alive after it has left the table.
    r.stream = [this, session, generation, pending](uint8_t* buffer, size_t max) -> std::ptrdiff_t {
      if (pending->sent == pending->bytes.size()) {
        pending->bytes.clear();
        pending->sent = 0;
        std::unique_lock lock(mutex);
        auto over = [&] { return stopping || session->closed || session->stream != generation; };
        changed.wait_for(lock, kStreamKeepAlive, [&] { return over() || !session->events.empty(); });
        // Tested before the queue, so events still waiting on a closed session are not sent, and
        // an older stream takes none from its successor.
        if (over()) return -1;
        if (session->events.empty()) {
          pending->bytes = ":\n\n";  // keep-alive; a gone page is noticed here
        }
        while (!session->events.empty()) {
          std::string event = std::move(session->events.front());
          session->events.pop_front();
          session->eventBytes -= std::min(session->eventBytes, event.size());
          // One "data:" line per line of the event.
          size_t start = 0;
          // "a\nb" gives "data: a" and "data: b". The `<=` lets an empty event still give one
          // empty data line.
          while (start <= event.size()) {
            size_t end = event.find('\n', start);
            if (end == std::string::npos) end = event.size();
            pending->bytes += "data: " + event.substr(start, end - start) + "\n";
            start = end + 1;
          }
          pending->bytes += "\n";
        }
      }
      // Sends what fits; the rest goes out in later calls before the queue is looked at again.
      size_t n = std::min(max, pending->bytes.size() - pending->sent);
      std::memcpy(buffer, pending->bytes.data() + pending->sent, n);
      pending->sent += n;
      return static_cast<std::ptrdiff_t>(n);
    };
    return r;
  }

  // ---- the idle limit ----

  void Sweep() {
    std::unique_lock lock(mutex);
    const auto idle = std::chrono::seconds(options.settings.idleSeconds);
    const auto tick = std::min<Clock::duration>(std::chrono::seconds(1), idle / 4);
    while (!stopping) {
      changed.wait_for(lock, tick);
      if (stopping) break;
      const auto now = Clock::now();
      std::vector<std::shared_ptr<Session>> expired;
      for (auto& [token, session] : sessions) {
        // Collected first and erased afterwards, because erasing inside this loop would invalidate
        // its iterator.
        if (session->busy == 0 && now - session->lastUsed >= idle) expired.push_back(session);
      }
      for (auto& session : expired) {
        session->closed = true;
        sessions.erase(session->token);
      }
      changed.notify_all();
      // Ask needs the reader thread, and the reader needs this mutex for events, so holding it
      // here could block both.
      lock.unlock();
      for (auto& session : expired) {
        Frame frame;
        frame.type = FrameType::Close;
        frame.session = session->id;
        Ask(*session->worker, std::move(frame));
        Log("session " + std::to_string(session->id) + " of " + session->origin +
            " closed: idle for " + std::to_string(options.settings.idleSeconds) + " s");
      }
      lock.lock();
      // As in Close, the worker is released only after it has answered, so its input is still open
      // for the Close frame.
      for (auto& session : expired) ReleaseWorkerLocked(session->worker);
    }
  }

  void Shutdown() {
    {
      std::lock_guard lock(mutex);
      // Makes the destructor's call do nothing when Shutdown has already run.
      if (stopping) return;
      stopping = true;
      // Each worker sees the end of its input, and its exit in turn ends its reader.
      for (auto& [origin, worker] : workers) ::shutdown(worker->fd.get(), SHUT_WR);
    }
    changed.notify_all();
    // Joined without the mutex, which the sweeper must take to notice `stopping`.
    if (sweeper.joinable()) sweeper.join();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return runningReaders == 0; });
  }
};

Front::Front(FrontOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  // Points into the State's own options, so those must be moved in first; the State stays at one
  // heap address for the life of the Front.
  state_->policy.origins = &state_->options.origins;
  state_->policy.uid = state_->options.uid;
  state_->policy.checkPeerUid = state_->options.settings.checkPeerUid;
  state_->policy.testEndpoints = state_->options.settings.scriptedUser;
  state_->port = state_->options.port;
  // Started last, since the sweeper reads the options at once.
  state_->sweeper = std::thread([s = state_.get()] { s->Sweep(); });
}

Front::~Front() { Shutdown(); }

void Front::SetPort(uint16_t port) { state_->port = port; }

server::Response Front::Handle(const server::Request& request) {
  // Anything thrown below, such as a failed allocation, becomes a 500 here instead of reaching the
  // server's thread.
  try {
    return state_->Handle(request);
  } catch (...) {
    server::Response r;
    r.status = 500;
    r.contentType = "application/json";
    r.body = Bytes("{\"error\":\"internal\"}");
    return r;
  }
}

void Front::Shutdown() { state_->Shutdown(); }

}  // namespace velumar::agent
