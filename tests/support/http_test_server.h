// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread, one connection
// at a time, every request recorded exactly as it arrived. The test supplies
// the raw bytes of each answer; an answer of nothing keeps the connection open
// without a byte until the server stops (a server that never answers). A
// server made with a drip interval sends each answer one byte per interval.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velumar::testing {

struct RecordedRequest {
  std::string raw;  // request line and headers up to and including the empty line
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;

  // The value of the first header with this name (case-insensitive).
  std::optional<std::string> Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < key.size() && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(key[i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return value;
    }
    return std::nullopt;
  }
};

// The fields of an application/x-www-form-urlencoded body, decoded ("+" a
// space, "%XX" a byte), in the order they were sent.
inline std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& body) {
  auto decode = [](const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> fields;
  if (body.empty()) return fields;
  size_t start = 0;
  while (true) {
    size_t end = body.find('&', start);
    std::string part = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t eq = part.find('=');
    fields.emplace_back(decode(part.substr(0, eq)),
                        eq == std::string::npos ? std::string() : decode(part.substr(eq + 1)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

// A complete answer with a Content-Length and "Connection: close".
inline std::string HttpAnswer(int status, const std::string& body,
                              const std::string& extraHeaders = {}) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extraHeaders + "\r\n" + body;
}

// A listening socket on 127.0.0.1 with an ephemeral port.
inline int ListenOnLoopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// A socket that listens and never accepts: connections complete in the
// kernel's backlog, so HasPendingConnection shows whether anyone connected.
class SilentListener {
 public:
  SilentListener() : fd_(ListenOnLoopback(port_)) {}
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  bool HasPendingConnection() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

 private:
  uint16_t port_ = 0;
  int fd_;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<std::optional<std::string>(const RecordedRequest&)>;

  explicit LoopbackHttpServer(Handler handler,
                              std::chrono::milliseconds dripInterval = std::chrono::milliseconds(0))
      : handler_(std::move(handler)), drip_(dripInterval) {
    listen_ = ListenOnLoopback(port_);
    if (listen_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackHttpServer() {
    if (thread_.joinable()) {
      const char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(stop_[1], &byte, 1);
      thread_.join();
    }
    for (int fd : {listen_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  bool ok() const { return thread_.joinable(); }
  uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // Waits until `fd` is readable or the server is told to stop.
  bool WaitReadable(int fd) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (true) {
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || (p[1].revents & POLLIN) != 0) return false;
      return true;
    }
  }

  void Serve() {
    while (WaitReadable(listen_)) {
      int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      bool keepServing = HandleConnection(conn);
      ::close(conn);
      if (!keepServing) return;
    }
  }

  // Reads one request, records it and answers; false when told to stop.
  bool HandleConnection(int conn) {
    std::string data;
    size_t headerEnd = std::string::npos;
    size_t bodyLength = 0;
    char buf[4096];
    while (true) {
      if (headerEnd != std::string::npos && data.size() >= headerEnd + bodyLength) break;
      if (!WaitReadable(conn)) return false;
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return true;
      data.append(buf, static_cast<size_t>(n));
      if (headerEnd == std::string::npos) {
        size_t end = data.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        headerEnd = end + 4;
        RecordedRequest probe = Parse(data.substr(0, headerEnd));
        if (auto length = probe.Header("Content-Length")) {
          bodyLength = static_cast<size_t>(std::strtoul(length->c_str(), nullptr, 10));
        }
      }
    }
    RecordedRequest request = Parse(data.substr(0, headerEnd));
    request.body = data.substr(headerEnd, bodyLength);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    std::optional<std::string> answer = handler_(request);
    if (!answer) {
      // Never answer: hold the connection until the server stops.
      WaitReadable(stop_[0]);
      return false;
    }
    if (drip_.count() > 0) return Drip(conn, *answer);
    size_t sent = 0;
    while (sent < answer->size()) {
      ssize_t n = ::send(conn, answer->data() + sent, answer->size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Sends one byte per drip interval until the answer is out, the client
  // goes away or the server is told to stop (then false).
  bool Drip(int conn, const std::string& answer) const {
    for (char byte : answer) {
      if (::send(conn, &byte, 1, MSG_NOSIGNAL) != 1) return true;
      pollfd p[2] = {{conn, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      int r = ::poll(p, 2, static_cast<int>(drip_.count()));
      if (r < 0 && errno != EINTR) return true;
      if ((p[1].revents & POLLIN) != 0) return false;
      if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return true;  // client closed
    }
    return true;
  }

  static RecordedRequest Parse(const std::string& head) {
    RecordedRequest r;
    r.raw = head;
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.find(' ', sp1 + 1);
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string::npos || end == pos) break;
      std::string h = head.substr(pos, end - pos);
      size_t colon = h.find(':');
      std::string value = colon == std::string::npos ? "" : h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(h.substr(0, colon), value);
      pos = end + 2;
    }
    return r;
  }

  Handler handler_;
  std::chrono::milliseconds drip_;
  uint16_t port_ = 0;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace velumar::testing
