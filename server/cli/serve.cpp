// `serve`: the HTTP server over the database, with its request log.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <mutex>

#include "server/cli/cli.h"
#include "server/core/handler.h"
#include "server/http/http_server.h"
#include "server/storage/open_store.h"

namespace velumar::server::cli {
namespace {

// One line per request: UTC time, client, request, code, reply bytes, time
// taken. Field values never appear, so no password, additional info, PFX or
// signed data reaches the log.
class RequestLog {
 public:
  // Keeps the path so that a later Reopen() returns to the same name. The private Reopen(error)
  // expects mutex_ to be held already; calling the public one from here would lock it twice.
  bool Open(const std::optional<std::string>& path, std::string& error) {
    std::lock_guard lock(mutex_);
    path_ = path;
    return Reopen(error);
  }
  // Lets the log move to a new file after the old one was renamed. On failure the message goes to
  // stderr and lines continue to the descriptor held before.
  bool Reopen() {
    std::lock_guard lock(mutex_);
    std::string error;
    if (Reopen(error)) return true;
    std::cerr << "velumar-seal-server: " << error << "\n";
    return false;
  }
  void Write(const Request& request, const Response& reply, size_t bytes, double ms) {
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.3f", ms);
    // The whole line is built before the lock is taken and handed to a single write, so lines from
    // several threads don't mix. A request without a name shows as "-".
    std::string line = UtcTime(std::time(nullptr)) + " " + request.client + " " +
                       (reply.name.empty() ? "-" : reply.name) + " " + std::to_string(reply.code) +
                       " " + std::to_string(bytes) + " " + elapsed + "ms\n";
    std::lock_guard lock(mutex_);
    (void)!::write(fd_, line.data(), line.size());
  }
  ~RequestLog() {
    // Descriptor 2 is stderr, which the log borrows and must not close; anything higher was opened
    // by Reopen.
    if (fd_ > 2) ::close(fd_);
  }

 private:
  bool Reopen(std::string& error) {
    // Without a path the log goes to stderr, and reopening changes nothing.
    if (!path_) {
      fd_ = 2;
      return true;
    }
    // The new file is opened before the old one is closed, so a failure leaves fd_ usable.
    // O_APPEND keeps earlier lines, O_NOFOLLOW refuses a symbolic link as the last path component,
    // and mode 0600 applies only when the file is created.
    int fd = ::open(path_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      error = *path_ + ": cannot be opened for the log (" + std::strerror(errno) + ")";
      return false;
    }
    if (fd_ > 2) ::close(fd_);
    fd_ = fd;
    return true;
  }
  std::mutex mutex_;
  std::optional<std::string> path_;
  int fd_ = 2;
};

// Reads a numeric option into `value`. A missing option returns true and leaves the default alone;
// a bad one sets `status` and returns false.
template <class T>
bool Number(const Args& args, const std::string& name, T& value, int& status) {
  auto text = args.Get(name);
  if (!text) return true;
  T parsed{};
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), parsed);
  // The entire text must be consumed, so "12x" is refused, as are an empty text, a number too
  // large for T and a negative one.
  if (ec != std::errc() || end != text->data() + text->size() || parsed < T{}) {
    status = Fail(name + " \"" + *text + "\" is not a number");
    return false;
  }
  value = parsed;
  return true;
}

bool IsLoopback(const std::string& host) {
  return host.starts_with("127.") || host == "::1" || host == "localhost";
}

// A PEM file; the key must not be readable by anyone but its owner.
bool ReadPem(const std::string& path, bool secret, std::string& out, int& status) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    status = Fail(path + ": cannot be read (" + std::strerror(errno) + ")");
    return false;
  }
  // 077 covers the group and other bits: mode 0640 leaves 040 and is refused, 0600 leaves 0 and
  // passes.
  if (secret && (st.st_mode & 077) != 0) {
    status = Fail(path + ": the TLS key is readable by others (chmod 600 it)");
    return false;
  }
  std::string error;
  std::optional<std::vector<uint8_t>> bytes = ReadFile(path, error);
  if (!bytes) {
    status = Fail(error);
    return false;
  }
  out.assign(bytes->begin(), bytes->end());
  // The buffer may hold the private key, so it is wiped once copied. From here `out` is the copy
  // that callers must wipe.
  WipeBytes(*bytes);
  if (out.find("-----BEGIN ") == std::string::npos) {
    if (secret) WipeString(out);
    status = Fail(path + ": not a PEM file");
    return false;
  }
  return true;
}

// Writes a temporary file beside the target and renames it, so a reader polling for the path never
// sees a half-written port. The process id in the name keeps servers running at the same time
// apart, and O_EXCL refuses a leftover file of that name.
bool WritePortFile(const std::string& path, uint16_t port, int& status) {
  std::string temporary = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::string text = std::to_string(port) + "\n";
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // The message is built before the unlink, which could change errno.
    status = Fail(path + ": the port could not be written (" + std::strerror(errno) + ")");
    if (fd >= 0) ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Checks the options first, then opens the database and the log, and only then starts listening,
// so a bad setup is reported before any client connects. Returns 0 after SIGTERM or SIGINT.
int RunServe(const Args& args) {
  int status = 0;
  HttpServerOptions http;
  HandlerConfig config;
  std::string listen = args.Get("--listen").value_or("127.0.0.1:8080");
  // The last colon parts host and port, so "[::1]:8080" gives "[::1]" and "8080"; the brackets are
  // then removed.
  size_t colon = listen.rfind(':');
  if (colon == std::string::npos) return Fail("--listen \"" + listen + "\" is not HOST:PORT");
  http.host = listen.substr(0, colon);
  if (http.host.size() >= 2 && http.host.front() == '[' && http.host.back() == ']') {
    http.host = http.host.substr(1, http.host.size() - 2);
  }
  if (http.host == "localhost") http.host = "127.0.0.1";
  // Wrapping the port in a small Args lets Number check it like any other option. "HOST:" leaves
  // an empty text, which Number refuses.
  Args portArgs;
  portArgs.values["--port"] = listen.substr(colon + 1);
  if (!Number(portArgs, "--port", http.port, status)) return status;
  config.base = args.Get("--base").value_or("/");
  if (!config.base.starts_with('/')) return Fail("--base must begin with \"/\"");
  config.suffix = args.Get("--suffix").value_or(".jsp");
  // The chain stops at the first bad option, whose status is returned. Options not given keep the
  // defaults of the two structs.
  if (!Number(args, "--max-body", http.maxBody, status) ||
      !Number(args, "--rate", config.rate, status) ||
      !Number(args, "--burst", config.burst, status) ||
      !Number(args, "--max-connections", http.maxConnections, status) ||
      !Number(args, "--max-connections-per-ip", http.maxConnectionsPerIp, status) ||
      !Number(args, "--timeout", http.timeoutSeconds, status) ||
      !Number(args, "--code-page", config.codePage, status) ||
      !Number(args, "--pfx-login-minutes", config.pfxLoginMinutes, status) ||
      !Number(args, "--threads", http.threads, status)) {
    return status;
  }
  config.showWithoutKey = args.Has("--show-without-key");
  config.servePfx = args.Has("--serve-pfx");
  auto cert = args.Get("--tls-cert");
  auto key = args.Get("--tls-key");
  // True when exactly one of the two was given.
  if (cert.has_value() != key.has_value()) return Fail("--tls-cert and --tls-key go together");
  if (cert) {
    std::string keyPem;
    if (!ReadPem(*cert, false, http.certificatePem, status) || !ReadPem(*key, true, keyPem, status)) {
      // The key may already have been read when a later check fails, so it is wiped on this path
      // too.
      WipeString(keyPem);
      return status;
    }
    http.keyPem.assign(std::move(keyPem));
  } else if (!IsLoopback(http.host) && !args.Has("--allow-plain-http")) {
    return Fail("listening on " + http.host +
                " without TLS sends passwords in the clear: give --tls-cert and --tls-key, "
                "or --allow-plain-http");
  }

  std::string error;
  // With --threads 0 the store is still asked for 1.
  std::unique_ptr<Store> store = OpenDatabase(args, std::max(1u, http.threads), error);
  if (!store) return Fail(error);
  RequestLog log;
  if (!log.Open(args.Get("--log"), error)) return Fail(error);

  // The signals are taken by this thread alone; the server's threads
  // inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  // Must come before server.Start, since threads take their mask from the thread that creates
  // them. A signal arriving during startup stays pending until sigwait below collects it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  RequestHandler handler(config, *store);
  // Declared after store, log and handler because its callbacks use them by reference; locals are
  // destroyed in reverse order, so the server goes first.
  HttpServer server;
  if (!server.Start(
          http, [&](const Request& r) { return handler.Handle(r); },
          [&](const Request& r, const Response& reply, size_t bytes, double ms) {
            log.Write(r, reply, bytes, ms);
          },
          error)) {
    return Fail(error);
  }
  // Written only after Start succeeded, so a new port file means the server is listening.
  if (auto portFile = args.Get("--port-file")) {
    if (!WritePortFile(*portFile, server.port(), status)) return status;
  }
  std::cerr << "velumar-seal-server: listening on " << (cert ? "https://" : "http://")
            << (http.host.find(':') != std::string::npos ? "[" + http.host + "]" : http.host)
            << ":" << server.port() << config.base << "\n";
  while (true) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    if (signal == SIGHUP) {
      // The result can be ignored: Reopen reports a failure itself and logging goes on as before.
      log.Reopen();
      continue;
    }
    break;
  }
  server.Stop(30);
  return 0;
}

}  // namespace velumar::server::cli
