// A SoftHSM2 token of a test's own: its configuration and token folder in a
// temporary folder (SOFTHSM2_CONF points there for the test process and the
// programs it starts), a user PIN, and an RSA key with its certificate
// written by pkcs11-tool under one CKA_ID.
#pragma once
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "unit/crypto/signing_support.h"

namespace velumar::testing {

inline constexpr const char kSoftHsmModule[] = "/usr/lib/softhsm/libsofthsm2.so";
inline constexpr const char kTokenUserPin[] = "123456";
inline constexpr const char kTokenSoPin[] = "87654321";

struct SoftHsmToken {
  std::string folder;
  std::string certPem;
  std::string certDer;
  std::string mapFile;  // a token module map naming the module "velumar-softhsm"
};

inline void WriteText(const std::string& path, const std::string& text) {
  WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::string Pkcs11Tool(const std::string& args) {
  return std::string("pkcs11-tool --module ") + kSoftHsmModule + " " + args;
}

// Makes the token in `dir` and points SOFTHSM2_CONF and VELUMAR_TOKEN_MODULES at it.
inline SoftHsmToken MakeSoftHsmToken(
    const TempDir& dir, const std::string& keyUsage = "digitalSignature,nonRepudiation") {
  SoftHsmToken t;
  t.folder = dir / "tokens";
  const std::string conf = dir / "softhsm2.conf";
  if (Sh("mkdir -p '" + t.folder + "'") != 0) throw std::runtime_error("token folder");
  WriteText(conf, "directories.tokendir = " + t.folder +
                      "\nobjectstore.backend = file\nlog.level = ERROR\n");
  setenv("SOFTHSM2_CONF", conf.c_str(), 1);
  if (Sh(std::string("softhsm2-util --init-token --free --label velumar --so-pin ") + kTokenSoPin +
         " --pin " + kTokenUserPin) != 0)
    throw std::runtime_error("softhsm2-util --init-token");
  const std::string key = dir / "token.key";
  t.certPem = dir / "token.pem";
  t.certDer = dir / "token.der";
  if (Sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + t.certPem +
         "' -subj '/O=Velumar Token Test/CN=Token Signer' -days 30 -addext keyUsage=" + keyUsage +
         "") != 0 ||
      Sh("openssl pkcs8 -topk8 -nocrypt -in '" + key + "' -outform DER -out '" + key + ".p8'") !=
          0 ||
      Sh("openssl x509 -in '" + t.certPem + "' -outform DER -out '" + t.certDer + "'") != 0)
    throw std::runtime_error("openssl key and certificate");
  if (Sh(Pkcs11Tool(std::string("--login --pin ") + kTokenUserPin + " --write-object '" + key +
                    ".p8' --type privkey --id 4B01 --label key")) != 0 ||
      Sh(Pkcs11Tool(std::string("--login --pin ") + kTokenUserPin + " --write-object '" +
                    t.certDer + "' --type cert --id 4B01 --label cert")) != 0)
    throw std::runtime_error("pkcs11-tool --write-object");
  t.mapFile = dir / "token-modules";
  WriteText(t.mapFile, std::string("library velumar-softhsm = ") + kSoftHsmModule + "\n");
  setenv("VELUMAR_TOKEN_MODULES", t.mapFile.c_str(), 1);
  return t;
}

}  // namespace velumar::testing
