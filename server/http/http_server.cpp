/*
 * Runs an embedded libmicrohttpd daemon and turns its callbacks into calls of one handler. Start
 * fills State and hands it to the daemon as closure; the daemon's threads then call Answer several
 * times per request, which gathers the body in an Exchange, builds a Request, runs the handler and
 * queues the Response. Completed frees the Exchange and lowers the running count that Stop waits
 * on. What is remembered across a connection's requests is created and deleted by
 * NotifyConnection. The callbacks are noexcept because a C++ exception must not unwind through the
 * C library that calls them.
 */
#include "server/http/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/return_codes.h"

namespace velumar::server {

struct HttpServer::State {
  MHD_Daemon* daemon = nullptr;
  Handler handler;
  Logger logger;
  std::function<int64_t(const Request&)> peerUid;
  size_t maxBody = 0;
  uint16_t port = 0;
  std::string certificatePem;
  SecretString keyPem;
  // Guards running. What else the callbacks read is written in Start before the daemon's threads
  // exist, so they read it without a lock.
  std::mutex mutex;
  std::condition_variable idle;
  size_t running = 0;  // requests whose reply is not queued yet
};

namespace {

// What is known of a connection across its requests.
struct ConnectionFacts {
  // Kept apart from uid because -1 is an answer too: an unknown peer is remembered and not looked
  // up again.
  bool uidKnown = false;
  int64_t uid = -1;
};

// One request's progress between the calls of Answer. The first call allocates it into *context,
// and Completed deletes it however the request ended.
struct Exchange {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  SecureBytes body;  // wiped when it grows or goes
  bool tooLarge = false;
  // Set once the handler has returned, so that later calls for the same request do not run it a
  // second time.
  bool answered = false;
};

// Gives the peer's numeric address without its port, or "-" when the library has no address or the
// family is neither IPv4 nor IPv6.
std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "-";
  char text[INET6_ADDRSTRLEN] = "-";
  const sockaddr* addr = info->client_addr;
  if (addr->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
  } else if (addr->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

// Asks the connection's socket for both of its ends. A lookup that fails leaves the matching
// fields of the request as they were.
void FillAddresses(MHD_Connection* connection, Request& request) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (!info) return;
  sockaddr_storage peer{}, local{};
  socklen_t peerLength = sizeof peer, localLength = sizeof local;
  // Ports are stored in network byte order; a family other than the two IP ones gives 0.
  auto portOf = [](const sockaddr_storage& a) -> uint16_t {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
    return 0;
  };
  if (getpeername(info->connect_fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
    request.clientPort = portOf(peer);
  }
  if (getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0) {
    char text[INET6_ADDRSTRLEN] = "-";
    if (local.ss_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr, text, sizeof text);
    } else if (local.ss_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&local)->sin6_addr, text,
                sizeof text);
    }
    request.local = text;
    request.localPort = portOf(local);
  }
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Called once per header or query argument. Names are lowered by ASCII rules, independent of the
// locale, so "Content-Type" is stored as "content-type"; argument names are lowered as well.
// Repeated names stay separate entries in their order of arrival.
MHD_Result CollectField(void* cls, MHD_ValueKind, const char* key, const char* value) noexcept {
  try {
    std::string name = key ? key : "";
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // An argument without "=" comes with a null value and is stored as an empty string.
    static_cast<Fields*>(cls)->emplace_back(std::move(name), value ? value : "");
    return MHD_YES;
  } catch (...) {
    return MHD_NO;
  }
}

// Adapts the reply's stream function to the library's reader. A negative count ends the reply
// normally, 0 means no data yet and leads to another call, and an exception aborts the connection,
// so the client can tell a broken reply from a complete one.
ssize_t ReadStream(void* cls, uint64_t, char* buffer, size_t max) noexcept {
  auto* stream = static_cast<std::function<std::ptrdiff_t(uint8_t*, size_t)>*>(cls);
  try {
    std::ptrdiff_t n = (*stream)(reinterpret_cast<uint8_t*>(buffer), max);
    if (n < 0) return MHD_CONTENT_READER_END_OF_STREAM;
    return static_cast<ssize_t>(n);
  } catch (...) {
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
}

void FreeStream(void* cls) noexcept {
  delete static_cast<std::function<std::ptrdiff_t(uint8_t*, size_t)>*>(cls);
}

using SharedBody = std::shared_ptr<const std::vector<uint8_t>>;
// The shared pointer lives on the heap so that one void pointer can carry a reference to the body;
// deleting it drops that reference.
void FreeBody(void* body) noexcept { delete static_cast<SharedBody*>(body); }

// The reply's bytes go to libmicrohttpd without a copy; it drops them once
// sent.
MHD_Result Queue(MHD_Connection* connection, Response& reply) {
  MHD_Response* response = nullptr;
  if (reply.stream) {
    // The function moves to the heap because the library reads from it after Queue has returned.
    // FreeStream deletes it together with the response.
    auto* stream = new std::function<std::ptrdiff_t(uint8_t*, size_t)>(std::move(reply.stream));
    response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &ReadStream, stream,
                                                 &FreeStream);
    if (!response) {
      // When creation fails, the free callback is not called, so the object still belongs to this
      // function.
      delete stream;
      return MHD_NO;
    }
  } else {
    // A shared body is sent from the memory its other owners use, while a plain one is moved into
    // a new shared vector. Either way the bytes stay put until FreeBody runs.
    auto* body = new SharedBody(reply.sharedBody ? std::move(reply.sharedBody)
                                                 : std::make_shared<const std::vector<uint8_t>>(
                                                       std::move(reply.body)));
    response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*body)->size(), const_cast<uint8_t*>((*body)->data()), &FreeBody, body);
    if (!response) {
      delete body;
      return MHD_NO;
    }
  }
  if (!reply.contentType.empty()) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
  }
  for (const auto& [name, value] : reply.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  // Queueing took a reference of its own, so this only gives up the local one; the free callback
  // runs when the last is gone.
  MHD_destroy_response(response);
  return result;
}

// The library calls this first with the headers alone, then for each piece of the body, and last
// with *uploadSize at 0. MHD_YES without a queued reply means "go on"; MHD_NO closes the
// connection.
MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char* uploadData, size_t* uploadSize, void** context) noexcept {
  auto* state = static_cast<HttpServer::State*>(cls);
  try {
    auto* exchange = static_cast<Exchange*>(*context);
    if (!exchange) {
      exchange = new Exchange;
      *context = exchange;
      {
        std::lock_guard lock(state->mutex);
        // Counted from the first call until Completed, so Stop also waits for replies still being
        // sent.
        ++state->running;
      }
      const char* length =
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
      if (length) {
        char* end = nullptr;
        unsigned long long declared = std::strtoull(length, &end, 10);
        // The declared length lets a large body be turned down before it is read. With the default
        // limit of 8388608 bytes, 8388608 passes and 8388609 does not; a number too big for the
        // type becomes its maximum and is too large as well.
        if (declared > state->maxBody) {
          exchange->tooLarge = true;
        } else {
          exchange->body.reserve(static_cast<size_t>(declared));
        }
      }
      // A request already known to be too large goes on to the handler at once, with bodyTooLarge
      // set and an empty body.
      if (!exchange->tooLarge) return MHD_YES;
    }
    if (*uploadSize > 0 && !exchange->tooLarge) {
      // A chunked upload declares no length, so the bytes that really arrive are counted too. With
      // a limit of 100, 60 + 40 still fits and 60 + 41 does not.
      if (exchange->body.size() + *uploadSize > state->maxBody) {
        exchange->tooLarge = true;
        exchange->body.clear();
        exchange->body.shrink_to_fit();
      } else {
        exchange->body.insert(exchange->body.end(), uploadData, uploadData + *uploadSize);
      }
      *uploadSize = 0;
      // The zero in *uploadSize reports the piece as consumed; bytes left over would be offered
      // again.
      return MHD_YES;
    }
    // Body data that arrives after the reply is taken and dropped.
    if (*uploadSize > 0 && exchange->answered) {
      *uploadSize = 0;
      return MHD_YES;
    }
    if (exchange->answered) return MHD_YES;
    Request request;
    request.method = method;
    request.path = url;
    request.client = ClientAddress(connection);
    request.bodyTooLarge = exchange->tooLarge;
    request.body = std::move(exchange->body);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectField, &request.headers);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &CollectField,
                              &request.arguments);
    FillAddresses(connection, request);
    if (state->peerUid) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
      auto* facts = info ? static_cast<ConnectionFacts*>(info->socket_context) : nullptr;
      // Only the addresses are copied for the lookup, so the closure holds neither the body nor a
      // reference to this request.
      Request ends;
      ends.client = request.client;
      ends.clientPort = request.clientPort;
      ends.local = request.local;
      ends.localPort = request.localPort;
      // The connection outlives its requests, so its facts may be kept here.
      request.peerUid = [facts, state, ends = std::move(ends)]() -> int64_t {
        // Without facts, because their allocation failed, each call asks anew instead of caching.
        if (!facts) return state->peerUid(ends);
        if (!facts->uidKnown) {
          facts->uid = state->peerUid(ends);
          facts->uidKnown = true;
        }
        return facts->uid;
      };
    }
    Response reply = state->handler(request);
    exchange->answered = true;
    // Taken before Queue, which moves the body out of the reply.
    const size_t replyBytes = reply.bytes().size();
    MHD_Result result = Queue(connection, reply);
    if (state->logger) {
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                            exchange->start)
                      .count();
      state->logger(request, reply, replyBytes, ms);
    }
    *uploadSize = 0;
    return result;
  } catch (...) {
    return MHD_NO;
  }
}

// Called at the end of a request, whether it was answered, timed out or was cut off. The context
// is null when Answer never stored an Exchange.
void Completed(void* cls, MHD_Connection*, void** context, MHD_RequestTerminationCode) noexcept {
  auto* state = static_cast<HttpServer::State*>(cls);
  auto* exchange = static_cast<Exchange*>(*context);
  if (!exchange) return;
  delete exchange;
  *context = nullptr;
  {
    // The count changes under the mutex so that Stop cannot miss the wake-up between testing it
    // and going to sleep.
    std::lock_guard lock(state->mutex);
    --state->running;
  }
  state->idle.notify_all();
}

// Ties a ConnectionFacts to the socket's lifetime. A failed allocation stores null, which the
// peerUid closure in Answer allows for.
void NotifyConnection(void*, MHD_Connection*, void** socketContext,
                      MHD_ConnectionNotificationCode code) noexcept {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    *socketContext = new (std::nothrow) ConnectionFacts;
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    delete static_cast<ConnectionFacts*>(*socketContext);
    *socketContext = nullptr;
  }
}

}  // namespace

HttpServer::HttpServer() : state_(std::make_unique<State>()) {}

// Waits for no grace period, but MHD_stop_daemon still joins the daemon's threads before State is
// destroyed.
HttpServer::~HttpServer() { Stop(0); }

bool HttpServer::Start(const HttpServerOptions& options, Handler handler, Logger logger,
                       std::string& error) {
  state_->handler = std::move(handler);
  state_->logger = std::move(logger);
  state_->maxBody = options.maxBody;
  state_->peerUid = options.peerUid;
  sockaddr_storage address{};
  socklen_t addressLength = 0;
  // The ITC flag gives the polling threads a wake-up channel, which MHD_quiesce_daemon in Stop
  // needs with internal threads. Epoll and one thread per connection exclude each other.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC |
                   (options.threadPerConnection ? MHD_USE_THREAD_PER_CONNECTION : MHD_USE_EPOLL);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  // Only numeric addresses are taken, with IPv4 tried first; a host name such as "localhost" ends
  // in the error below.
  if (inet_pton(AF_INET, options.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(options.port);
    addressLength = sizeof *v4;
  } else if (inet_pton(AF_INET6, options.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(options.port);
    addressLength = sizeof *v6;
    flags |= MHD_USE_IPv6;
  } else {
    error = "not an IP address: " + options.host;
    return false;
  }
  (void)addressLength;
  const bool tls = !options.certificatePem.empty();
  if (tls) {
    flags |= MHD_USE_TLS;
    // The daemon gets pointers into these strings, so they are copied into State, which outlives
    // it.
    state_->certificatePem = options.certificatePem;
    state_->keyPem = options.keyPem;
  }
  // In each entry the number holds the value or the callback, and the pointer holds the address or
  // the callback's closure. The socket address given here takes precedence over the port argument
  // of MHD_start_daemon.
  std::vector<MHD_OptionItem> items = {
      {MHD_OPTION_SOCK_ADDR, 0, &address},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&NotifyConnection), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(options.maxConnections), nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(options.maxConnectionsPerIp),
       nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(options.timeoutSeconds), nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(options.connectionMemory),
       nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Completed), state_.get()},
  };
  // A pool size cannot be combined with one thread per connection; 0 threads is raised to 1.
  if (!options.threadPerConnection) {
    items.push_back({MHD_OPTION_THREAD_POOL_SIZE,
                     static_cast<intptr_t>(std::max(1u, options.threads)), nullptr});
  }
  if (tls) {
    items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(state_->certificatePem.c_str())});
    items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(state_->keyPem.c_str())});
  }
  items.push_back({MHD_OPTION_END, 0, nullptr});
  state_->daemon = MHD_start_daemon(flags, options.port, nullptr, nullptr, &Answer, state_.get(),
                                    MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END);
  if (!state_->daemon) {
    error = "cannot listen on " + options.host + ":" + std::to_string(options.port) +
            (tls ? " with TLS (is the certificate and key PEM?)" : "") + ": " +
            std::strerror(errno);
    return false;
  }
  // For port 0 the system picks the port while binding, so the real number is known only now.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  state_->port = info ? info->port : options.port;
  return true;
}

uint16_t HttpServer::port() const { return state_->port; }

void HttpServer::Stop(unsigned graceSeconds) {
  if (!state_->daemon) return;
  // The daemon stops accepting but keeps serving, and hands the listening socket over. It is
  // closed only after MHD_stop_daemon, when no daemon thread can still be using it.
  MHD_socket listener = MHD_quiesce_daemon(state_->daemon);
  {
    std::unique_lock lock(state_->mutex);
    // Returns as soon as nothing runs; with 0 seconds it merely tests the count once.
    state_->idle.wait_for(lock, std::chrono::seconds(graceSeconds),
                          [&] { return state_->running == 0; });
  }
  MHD_stop_daemon(state_->daemon);
  if (listener != MHD_INVALID_SOCKET) ::close(listener);
  state_->daemon = nullptr;
}

}  // namespace velumar::server
