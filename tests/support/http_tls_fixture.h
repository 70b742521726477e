// HTTPS on loopback for tests: a throw-away CA and server certificate made
// with the openssl command, and the Python HTTPS server of
// tests/support/http_tls_server.py started as a child process.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace velumar::testing {

// A CA (ca.pem) and a server certificate for 127.0.0.1 and localhost signed
// by it (server.pem, server.key), in a fresh temporary folder.
class TestPki {
 public:
  // The steps run one after another. dir_ is set before the first, so when one fails the
  // constructor returns with ok() false and the destructor still removes what was made. If mkdtemp
  // fails, dir_ stays empty and no command runs.
  TestPki() {
    char pattern[] = "/tmp/velumar-pki-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const std::string d = dir_ + "/";
    // -nodes leaves the private keys unencrypted, so openssl does not stop to ask for a
    // passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string quiet = " >/dev/null 2>&1";
    const std::string steps[] = {
        "openssl req -x509" + ec + " -keyout " + d + "ca.key -out " + d +
            "ca.pem -days 2 -subj /CN=Loopback-Test-CA"
            " -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign" +
            quiet,
        "openssl req" + ec + " -keyout " + d + "server.key -out " + d +
            "server.csr -subj /CN=127.0.0.1" + quiet,
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > " + d + "ext.cnf",
        "openssl x509 -req -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d +
            "ca.key -CAcreateserial -days 2 -extfile " + d + "ext.cnf -out " + d + "server.pem" +
            quiet,
    };
    // The order matters: the last step reads ca.pem, ca.key, server.csr and ext.cnf, which the
    // three steps before it write.
    for (const std::string& step : steps) {
      if (std::system(step.c_str()) != 0) return;
    }
    ok_ = true;
  }
  ~TestPki() {
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  // A copy's destructor would remove the folder while the other object still names files in it.
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  bool ok() const { return ok_; }
  std::string caFile() const { return dir_ + "/ca.pem"; }
  std::string certFile() const { return dir_ + "/server.pem"; }
  std::string keyFile() const { return dir_ + "/server.key"; }

 private:
  std::string dir_;
  bool ok_ = false;
};

// The Python HTTPS server, stopped (SIGTERM to its own pid) when destroyed.
class PythonTlsServer {
 public:
  PythonTlsServer(const std::string& script, const std::string& cert, const std::string& key) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("python3", "python3", script.c_str(), cert.c_str(), key.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    if (pid_ < 0) {
      ::close(out[0]);
      return;
    }
    // The stream owns out[0] from here on, so the fclose below closes the descriptor too.
    FILE* f = ::fdopen(out[0], "r");
    if (f == nullptr) {
      ::close(out[0]);
      return;
    }
    unsigned value = 0;
    // Waits until the child prints its port or the pipe ends. The parent has closed its own write
    // end, so a child that exits without printing gives end of file and port_ stays 0. The range
    // is checked before the cast, which would turn 70000 into 4464.
    if (std::fscanf(f, "%u", &value) == 1 && value > 0 && value < 65536) {
      port_ = static_cast<uint16_t>(value);
    }
    std::fclose(f);
  }
  ~PythonTlsServer() {
    // pid_ is -1 when no child was started, and kill with -1 would signal every process the user
    // may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Waiting collects the child, so no zombie stays behind.
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  PythonTlsServer(const PythonTlsServer&) = delete;
  PythonTlsServer& operator=(const PythonTlsServer&) = delete;

  bool ok() const { return port_ != 0; }
  std::string Url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace velumar::testing
