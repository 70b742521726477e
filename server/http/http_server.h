// The seal server's HTTP side: libmicrohttpd with a thread pool, optional
// TLS, connection and body limits. Every request goes whole to one handler;
// a logger sees each exchange once its reply is queued.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/secure.h"
#include "server/core/handler.h"

namespace velumar::server {

struct HttpServerOptions {
  std::string host = "127.0.0.1";  // an IPv4 or IPv6 address
  uint16_t port = 8080;            // 0: a free port
  unsigned threads = 4;
  size_t maxBody = size_t{8} << 20;
  unsigned maxConnections = 256;
  unsigned maxConnectionsPerIp = 32;
  unsigned timeoutSeconds = 30;
  size_t connectionMemory = size_t{128} << 10;  // per connection, for headers
  std::string certificatePem;  // both set: TLS
  SecretString keyPem;
  // One thread per connection instead of the pool (needed for streamed
  // replies, which wait on their connection's thread).
  bool threadPerConnection = false;
  // Finds the peer's uid (-1: unknown) for a request's Request::peerUid;
  // asked at most once per connection.
  std::function<int64_t(const Request&)> peerUid;
};

class HttpServer {
 public:
  using Handler = std::function<Response(const Request&)>;
  // Sees the request, the reply (its body already handed over) with the
  // number of bytes sent, and the time taken.
  using Logger =
      std::function<void(const Request&, const Response&, size_t bytes, double ms)>;

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Starts listening. False with the reason in `error`.
  bool Start(const HttpServerOptions& options, Handler handler, Logger logger, std::string& error);
  // The port listened on (the free one chosen for port 0).
  uint16_t port() const;
  // Stops accepting, lets requests already running finish (at most
  // `graceSeconds`), then closes every connection.
  void Stop(unsigned graceSeconds = 30);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace velumar::server
