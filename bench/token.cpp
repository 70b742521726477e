// Signing on a USB key: a SoftHSM2 token made in a temporary folder, a
// 2048-bit key logged in. EncodePkcs7Signature of a 20-byte digest against
// C_SignInit + C_Sign (CKM_SHA1_RSA_PKCS) of the same bytes on a session of
// the same module in the same run, and the whole PreparePkcs7Signer +
// EncodePkcs7Signature path with the PIN cached and detection throttled.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "crypto/signing/signer.h"
#include "platform/option_bits.h"
#include "platform/pkcs11.h"

namespace {

using namespace velumar;

constexpr char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";
// The token is initialised with this PIN, and both pkcs11-tool and the `askPin` callback give it
// back.
constexpr char kPin[] = "123456";
// Twenty bytes, the length of a SHA-1 digest. All three benchmarks sign this same input.
const uint8_t kDigest[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

bool Sh(const std::string& command) {
  // The parentheses make the redirection cover the whole command list; without them `a && b` would
  // silence only `b`. Only exit status 0 counts as success.
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// The session holds pointers to the PFX members and callbacks that capture `this`, so a Token must
// stay at one address and outlive its session. T() ensures this by keeping it in a static.
struct Token {
  std::string dir;
  bool ok = false;
  text::AnsiCodec ansi{936};
  std::string pfxPath;
  SecretString pfxPassword;
  LockedBytes pfxData;
  // Nothing advances this clock, so for the session no time passes between iterations.
  int64_t clockMs = 1000000;
  std::unique_ptr<crypto::SignerSession> session;
  crypto::PreparedSigner prepared;
  size_t length = 0;

  // Each failing step returns early with `ok` still false, and the benchmarks then skip instead of
  // failing.
  Token() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char templ[] = "/tmp/velumar-bench-token-XXXXXX";
    if (mkdtemp(templ) == nullptr) return;
    dir = templ;
    FILE* conf = std::fopen((dir + "/softhsm2.conf").c_str(), "w");
    if (conf == nullptr) return;
    std::fprintf(conf, "directories.tokendir = %s\nobjectstore.backend = file\n", dir.c_str());
    std::fclose(conf);
    // Set before any tool runs or the module is loaded: child processes inherit it, and SoftHSM2
    // finds its token folder through it.
    setenv("SOFTHSM2_CONF", (dir + "/softhsm2.conf").c_str(), 1);
    setenv("VELUMAR_TOKEN_MODULES", (dir + "/none").c_str(), 1);
    const std::string tool =
        std::string("pkcs11-tool --module ") + kModule + " --login --pin " + kPin;
    // The order matters: the token must exist before objects are written to it, and openssl must
    // produce the DER files before they are imported. Key and certificate share id 01, which marks
    // them as a pair.
    if (!Sh("softhsm2-util --init-token --free --label bench --so-pin 87654321 --pin " +
            std::string(kPin)) ||
        !Sh("cd '" + dir +
            "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem" +
            " -subj /CN=Bench -days 2 && openssl pkcs8 -topk8 -nocrypt -in k.pem -outform DER" +
            " -out k.der && openssl x509 -in c.pem -outform DER -out c.der") ||
        !Sh(tool + " --write-object '" + dir + "/k.der' --type privkey --id 01") ||
        !Sh(tool + " --write-object '" + dir + "/c.der' --type cert --id 01"))
      return;
    // The PFX members stay empty and `openMyStore` returns nothing, so the token is the only key
    // source supplied.
    crypto::SignerEnvironment env;
    env.ansi = [this]() -> const text::AnsiCodec& { return ansi; };
    env.options = [] { return uint32_t{0}; };
    env.pfxPath = &pfxPath;
    env.pfxPassword = &pfxPassword;
    env.pfxData = &pfxData;
    env.now = [] { return static_cast<int64_t>(time(nullptr)); };
    env.monotonicMs = [this] { return clockMs; };
    env.tokenSettings = [] { return crypto::token::TokenSettings{kModule, "", 0, 300}; };
    env.askPin = [] { return std::optional<SecretString>(SecretString(kPin)); };
    env.openMyStore = [] { return std::optional<crypto::MyStore>(); };
    session = std::make_unique<crypto::SignerSession>(std::move(env));
    // A length of 0 means that no signer could be prepared. Otherwise the length and `prepared`
    // are kept for EncodePkcs7SignatureOnToken.
    length = session->PreparePkcs7Signer(prepared);
    ok = length > 0;
  }
  ~Token() {
    // The session goes first, while the token files it uses still exist. `dir` is empty if mkdtemp
    // failed, and then there is nothing to remove.
    session.reset();
    if (!dir.empty()) Sh("rm -rf '" + dir + "'");
  }
};

// Created on first use, so the slow token set-up happens ahead of a timed loop and only if a token
// benchmark runs.
Token& T() {
  static Token token;
  return token;
}

// The reference: the module's own signature on a session of its own (the
// login is the application's, so it is logged in too).
void TokenCSign(benchmark::State& state) {
  // This check also builds the token, which sets SOFTHSM2_CONF and logs in; both must happen
  // before the module is used below.
  if (!T().ok) {
    state.SkipWithError("no SoftHSM2 token");
    return;
  }
  std::string why;
  std::optional<p11::Module> module = p11::Module::Load(kModule, why);
  std::vector<p11::SlotId> slots;
  p11::SessionHandle s = 0;
  std::vector<p11::ObjectHandle> keys;
  p11::TokenInfo info;
  if (!module || module->Initialize() != p11::kOk || module->SlotsWithToken(slots) != p11::kOk ||
      slots.empty()) {
    state.SkipWithError("no slot");
    return;
  }
  // The initialized token's slot (SoftHSM2 lists a free one too).
  p11::SlotId slot = slots[0];
  // If no slot reports an initialised token, the first slot stays selected.
  for (p11::SlotId candidate : slots) {
    if (module->GetTokenInfo(candidate, info) == p11::kOk &&
        (info.flags & p11::kTokenInitialized) != 0) {
      slot = candidate;
      break;
    }
  }
  p11::Ulong rv = module->OpenSession(slot, false, s);
  if (rv == p11::kOk)
    rv = module->FindObjects(s, {p11::UlongAttribute(p11::kAttrClass, p11::kClassPrivateKey)}, 1,
                             keys);
  // A PKCS#11 search without a login succeeds but leaves private keys out, so an empty result is
  // checked as well as the return value.
  if (rv != p11::kOk || keys.empty()) {
    state.SkipWithError(("no key on the token's session: " + p11::ReturnValueName(rv)).c_str());
    return;
  }
  std::vector<uint8_t> signature;
  for (auto _ : state) {
    // 256 is the signature length in bytes for a 2048-bit key.
    module->Sign(s, p11::kMechSha1RsaPkcs, keys[0], kDigest, 256, signature);
    benchmark::DoNotOptimize(signature.data());
  }
  module->CloseSession(s);
}

void EncodePkcs7SignatureOnToken(benchmark::State& state) {
  if (!T().ok) {
    state.SkipWithError("no SoftHSM2 token");
    return;
  }
  {
    crypto::PreparedSigner prepared = T().prepared;
    // One untimed signature first, so a token that cannot sign is reported as an error and not
    // measured.
    if (T().session->EncodePkcs7Signature(kDigest, T().length, prepared).empty()) {
      state.SkipWithError("the token does not sign");
      return;
    }
  }
  for (auto _ : state) {
    // Each call gets its own copy, which leaves the stored signer as the constructor made it; the
    // copy is timed too.
    crypto::PreparedSigner prepared = T().prepared;
    std::vector<uint8_t> message = T().session->EncodePkcs7Signature(kDigest, T().length, prepared);
    benchmark::DoNotOptimize(message.data());
  }
}

void PrepareAndEncodeOnToken(benchmark::State& state) {
  if (!T().ok) {
    state.SkipWithError("no SoftHSM2 token");
    return;
  }
  for (auto _ : state) {
    // Starts from an empty signer each time, so the cost of finding and preparing the key is
    // included, unlike in the benchmark above.
    crypto::PreparedSigner prepared;
    size_t length = T().session->PreparePkcs7Signer(prepared);
    std::vector<uint8_t> message = T().session->EncodePkcs7Signature(kDigest, length, prepared);
    benchmark::DoNotOptimize(message.data());
  }
}

BENCHMARK(TokenCSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(EncodePkcs7SignatureOnToken)->Unit(benchmark::kMicrosecond);
BENCHMARK(PrepareAndEncodeOnToken)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // TokenCSign is the reference of both pairs, and `true` is the overhead flag.
  return velumar::bench::RunWithRatios(argc, argv,
                                       {{"EncodePkcs7SignatureOnToken", "TokenCSign", true},
                                        {"PrepareAndEncodeOnToken", "TokenCSign", true}});
}
