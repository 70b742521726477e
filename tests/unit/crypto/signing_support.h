// Test certificates, keys and PFX files made by the openssl command in a
// temporary folder, and small file helpers.
#pragma once
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace velumar::testing {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/velumar-signing-XXXXXX";
    char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp");
    path_ = made;
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command with its output discarded; the exit status.
inline int Sh(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Runs a shell command and returns its standard output.
inline std::string ShOut(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

struct TestSigner {
  std::string key;      // PEM private key
  std::string cert;     // PEM certificate
  std::string certDer;  // DER certificate
};

// An RSA key and a self-signed certificate. `subject` in openssl's
// "/CN=.../O=..." form (UTF-8); `extra` is appended to the req command line.
inline TestSigner MakeSigner(const TempDir& dir, const std::string& name, int bits,
                             const std::string& subject, const std::string& extra = "") {
  TestSigner s{dir / (name + ".key"), dir / (name + ".pem"), dir / (name + ".der")};
  std::string cmd = "openssl req -x509 -newkey rsa:" + std::to_string(bits) +
                    " -nodes -utf8 -sha256 -days 30 -keyout '" + s.key + "' -out '" + s.cert +
                    "' -subj '" + subject + "' " + extra;
  if (Sh(cmd) != 0) throw std::runtime_error("openssl req failed: " + cmd);
  if (Sh("openssl x509 -in '" + s.cert + "' -outform DER -out '" + s.certDer + "'") != 0) {
    throw std::runtime_error("openssl x509 failed");
  }
  return s;
}

// A self-signed certificate valid from `start` to `end` (openssl's
// YYYYMMDDHHMMSSZ form), so expired and not yet valid certificates are real.
inline TestSigner MakeSignerValidBetween(const TempDir& dir, const std::string& name,
                                         const std::string& subject, const std::string& start,
                                         const std::string& end) {
  std::string ca = dir / (name + ".ca");
  TestSigner s{dir / (name + ".key"), dir / (name + ".pem"), dir / (name + ".der")};
  std::string cnf = ca + "/ca.cnf";
  std::string cmd =
      "mkdir -p '" + ca + "' && touch '" + ca + "/index.txt' && echo 01 > '" + ca + "/serial' && " +
      "printf '[ca]\ndefault_ca = d\n[d]\ndatabase = " + ca + "/index.txt\nserial = " + ca +
      "/serial\nnew_certs_dir = " + ca + "\ndefault_md = sha256\npolicy = p\n" +
      "unique_subject = no\n[p]\ncommonName = supplied\n' > '" + cnf + "' && " +
      "openssl req -new -newkey rsa:1024 -nodes -keyout '" + s.key + "' -out '" + ca +
      "/r.csr' -subj '" + subject + "' && openssl ca -batch -config '" + cnf +
      "' -selfsign -keyfile '" + s.key + "' -in '" + ca + "/r.csr' -out '" + s.cert +
      "' -startdate " + start + " -enddate " + end + " -notext && openssl x509 -in '" + s.cert +
      "' -outform DER -out '" + s.certDer + "'";
  if (Sh(cmd) != 0) throw std::runtime_error("openssl ca failed: " + cmd);
  return s;
}

// A PFX of the signer. `password` may be empty; `legacy` uses RC2-40 for the
// certificates and 3DES for the key, as older platform tools write them.
inline std::string MakePfx(const TempDir& dir, const TestSigner& s, const std::string& name,
                           const std::string& password, bool legacy = false,
                           const std::string& extra = "") {
  std::string path = dir / (name + ".pfx");
  std::string cmd = "openssl pkcs12 -export -inkey '" + s.key + "' -in '" + s.cert + "' -out '" +
                    path + "' -passout 'pass:" + password + "' " + extra;
  if (legacy) cmd += " -legacy -certpbe PBE-SHA1-RC2-40 -keypbe PBE-SHA1-3DES";
  if (Sh(cmd) != 0) throw std::runtime_error("openssl pkcs12 failed: " + cmd);
  return path;
}

}  // namespace velumar::testing
