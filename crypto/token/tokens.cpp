/*
 * Finds a signing token through a table of known drivers and serves its certificates, keys, PIN
 * login and seal object. Detect walks the table in order, resolves names to modules through the
 * module map and a process-wide registry, and takes the first row whose probe finds a token. The
 * TokenSession made then is shared by the backend, its keys and the login code; keys hold it
 * weakly and stop signing once Forget releases it. Note marks the session as gone when a return
 * code says the token has left, after which Present drops it and Detect will not reuse it.
 */
#include "crypto/token/tokens.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "crypto/digest.h"
#include "crypto/hex.h"
#include "crypto/signing/signer.h"
#include "crypto/token/module_map.h"
#include "crypto/token/seal_chain.h"
#include "platform/builtin_settings.h"
#include "platform/option_bits.h"
#include "platform/return_codes.h"

namespace velumar::crypto::token {
namespace {

using p11::Ulong;

// ---- The detection table ----

std::vector<DriverRow> MakeTable() {
  const Family P = Family::kPkcs11;
  const Family N = Family::kProviderOnly;
  // Row order is priority: Detect returns at the first row with a token, so moving a row can
  // change which driver serves a token that two modules see. A row holds the key type, the family,
  // the exclusion mask, whether a probe finalizes the module, and the choices. PKCS#11 rows are
  // opened by file name, provider-only rows by provider name, which is why the latter carry
  // nullptr as the file.
  return {
      {119, Family::kConfigured, 0, true, {}},
      {6,
       P,
       0x20,
       true,
       {{"JSCACSP11.dll", "EnterSafe ePass3003 CSP For JSCA v1.0"},
        {"ShuttleCsp11_3003.dll", "EnterSafe ePass3003 CSP v1.0"}}},
      {4, Family::kHaiTai, 0x8, false, {}},
      {75, P, 0, false, {{"et199_CFCABasecsp11.dll", "CFCA ET199 Base CSP v1.0"}}},
      {73, P, 0, true, {{"hhpkcs1114.dll", "HHUK JDZY CSP V3.0"}}},
      {18,
       P,
       0x20000,
       true,
       {{"JITUSBKEY3K3p11v211.dll", "JIT USB Key3003 CSP v1.0"},
        {"JITP11V211.DLL", "JIT USB Key CSP for JIT USB Key V1.0"}}},
      {22, P, 0x80000, true, {{"Jit3kP11V211.dll", "FEITIAN ePassNG CSP For JIT3K V1.0"}}},
      {17, P, 0x10000, false, {{"NewKeyP11.dll", "NJA EKEY CSP V1.0"}}},
      {8, P, 0x80, true, {{"cypkcs11.dll", "CCIT Smartcard CSP V1.0"}}},
      {9, P, 0x100, false, {{"JIT2001p11v211.dll", "JIT USB Key CSP v1.0"}}},
      {10, P, 0x200, false, {{"ShuttleCsp11_2001.dll", "EnterSafe ePass2001 CSP v1.0"}}},
      {26,
       P,
       0x200000,
       true,
       {{"bjcacsp11_3k.dll", "EnterSafe CSP (ePass3000) v1.0 for BJCA"},
        {"csp11_3k.dll", "EnterSafe CSP (ePass3000) v1.0"}}},
      {27, P, 0x400000, true, {{"SZCAEkey3003CSP11.dll", "EnterSafe ePass3003 CSP For SZCA v1.0"}}},
      {7,
       P,
       0x40,
       false,
       {{"WatchData\\CFCA usbkey CSP v1.0\\wdpkcs.dll", "CFCA usbkey CSP v1.0"},
        {"WatchData\\Watchdata HBCA CSP v3.3\\wdpkcs.dll", "Watchdata HBCA CSP v3.3"},
        {"WatchData\\WatchData CNPC PCSC CSP v3.3\\wdpkcs.dll", "WatchData CNPC PCSC CSP v3.3"},
        {"WatchData\\Watchdata CSP v3.3\\wdpkcs.dll", "Watchdata CSP v3.3"}}},
      {3,
       P,
       0x4,
       false,
       {{"bjcacsp11_ft11.dll", "EnterSafe CSP (ePass2000-FT11) v1.0 for BJCA"},
        {"JSCAP11V211.dll", "EnterSafe ePass2000 CSP For JSCA  V1.0"},
        {"ngp11v211.dll", "FEITIAN ePassNG RSA Cryptographic Service Provider"}}},
      {13, P, 0x1000, false, {{"ESCPKCS11.dll", "eSafe Cryptographic Service Provider v1.0"}}},
      {1, Family::kMw, 0x1, false, {{nullptr, "M&W eKey XCSP"}}},
      {2,
       Family::kEpass,
       0x2,
       false,
       {{nullptr, "FTSafe ePass1000 RSA Cryptographic Service Provider"}}},
      {5,
       Family::kEsfe,
       0x10,
       false,
       {{"esfe_api.dll", "eSafe Cryptographic Service Provider v2.0"},
        {"JITK_EDI.dll", "JITKEY Cryptographic Service Provider v1.0"}}},
      {11, P, 0x400, false, {{"DMPKCS11.dll", "Koal Cryptographic Service Provider v1.0"}}},
      {14, P, 0x2000, true, {{"mwpkcs11_v3.dll", "M&W eKey XCSP V3"}}},
      {15, P, 0x4000, true, {{"hdpkcs11_jit.dll", "CIDC Cryptographic Service Provider v1.0.0"}}},
      {16, P, 0x8000, true, {{"gfacsp11.dll", "EnterSafe ePass3003 CSP For GFA v1.0"}}},
      {23, P, 0, true, {{"KOALCSP11.dll", "KOAL Key CSP For KOAL V1.0"}}},
      {34, P, 0x800000, true, {{"BHESP11V211.dll", "EnterSafe ePass 2000 Auto CSP for SFDA"}}},
      {31, P, 0, true, {{"e2acsp11.dll", "EnterSafe ePass2000Auto CSP v1.0"}}},
      {38, P, 0, true, {{"zhtp11v211.dll", "CopSec Cryptographic Service Provider"}}},
      {41, P, 0, true, {{"zfpkcs11.dll", "Zfsoft Csp V1.0"}}},
      {71, N, 0x1000000, false, {{nullptr, "CIDC Cryptographic Service Provider For JIT v1.0"}}},
      {19, N, 0x40000, false, {{nullptr, "GDCA USB Key RSA Full Cryptographic Provider v1.0"}}},
      {50,
       N,
       0,
       false,
       {{nullptr, "ZGHD Cryptographic Service Provider for SHECA v1.4"},
        {nullptr, "Minghua CSP for SHECA V1"},
        {nullptr, "ExcelSecu CSP for SHECA v1.0"},
        {nullptr, "UniTrust CSP for Ms"}}},
  };
}

constexpr const char kESafeProvider[] = "eSafe Cryptographic Service Provider v1.0";
constexpr size_t kMaxCertificates = 64;

// ---- Libraries of the OS process ----

std::string CheckHelperPath() {
  // A configured helper is returned as it stands. Otherwise the folder of the running program is
  // tried, then the build's own helper where that macro is defined. The last path is returned
  // untested, so a missing helper shows up when it is run.
  const std::string& configured = settings::Builtin().tokenCheckHelper;
  if (!configured.empty()) return configured;
  char exe[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<size_t>(n));
    // Keeps the final '/': "/opt/app/bin/tool" becomes "/opt/app/bin/". With no '/' at all, npos +
    // 1 wraps to 0 and the folder is empty.
    dir.resize(dir.find_last_of('/') + 1);
    if (access((dir + "velumar-p11-check").c_str(), X_OK) == 0) return dir + "velumar-p11-check";
  }
#ifdef VELUMAR_P11_CHECK_BUILD
  if (access(VELUMAR_P11_CHECK_BUILD, X_OK) == 0) return VELUMAR_P11_CHECK_BUILD;
#endif
  return "/usr/lib/velumar/velumar-p11-check";
}

// Holds either a usable module or the reason for its refusal. Refusals are stored too, so a bad
// library is not checked again in this process.
struct LoadedLibrary {
  std::optional<p11::Module> module;
  std::string why;  // why it was refused
};

// Modules are loaded once per OS process, checked in a child first.
class LibraryRegistry {
 public:
  static LibraryRegistry& Get() {
    static LibraryRegistry registry;
    return registry;
  }
  // Returns a reference into the std::map, which stays valid because inserting moves no entries
  // and nothing here erases them. firstTime lets the caller report a refusal once. A library
  // replaced on disk is not looked at again until the process restarts.
  const LoadedLibrary& Load(const std::string& path, bool& firstTime) {
    auto it = loaded_.find(path);
    firstTime = it == loaded_.end();
    if (!firstTime) return it->second;
    LoadedLibrary entry;
    std::string why;
    // Loading a shared library runs its start-up code in this process, so the load is tried only
    // after the child's check has passed.
    if (!p11::CheckModuleInChild(CheckHelperPath(), path, settings::Builtin().tokenCheckSeconds,
                                 why)) {
      entry.why = why;
    } else if (std::optional<p11::Module> m = p11::Module::Load(path, why)) {
      entry.module = std::move(m);
    } else {
      entry.why = why;
    }
    return loaded_.emplace(path, std::move(entry)).first->second;
  }
  // The helper is asked on the first call and its list is kept, so a module registered later is
  // not seen by this process. The first name that matches without case wins.
  std::optional<std::string> Registered(const std::string& name) {
    if (!registered_) {
      registered_ =
          p11::RegisteredModulesInChild(CheckHelperPath(), settings::Builtin().tokenCheckSeconds);
    }
    for (const p11::RegisteredModule& m : *registered_) {
      if (strcasecmp(m.name.c_str(), name.c_str()) == 0) return m.path;
    }
    return std::nullopt;
  }

 private:
  std::map<std::string, LoadedLibrary> loaded_;
  // No value means the helper has not been asked yet; an empty list is an answer and is kept.
  std::optional<std::vector<p11::RegisteredModule>> registered_;
};

// Vendor libraries, loaded once per OS process after the helper resolved
// their names in a child.
std::optional<vendor::Library> LoadVendorLibrary(const std::string& path,
                                                 const std::vector<const char*>& names,
                                                 std::string& why) {
  struct Entry {
    std::optional<vendor::Library> library;
    std::string why;
  };
  // By library and interface: one library may serve several interfaces.
  static std::map<std::pair<std::string, std::string>, Entry> loaded;
  // Only the first function name stands for the interface in the key. Two name lists for the same
  // path that begin alike would share one entry, so each interface needs a first name of its own.
  const auto key = std::make_pair(path, std::string(names.empty() ? "" : names[0]));
  auto it = loaded.find(key);
  if (it == loaded.end()) {
    Entry e;
    if (p11::CheckVendorLibraryInChild(CheckHelperPath(), path, names,
                                       settings::Builtin().tokenCheckSeconds, e.why)) {
      e.library = vendor::Library::Load(path, names, e.why);
    }
    it = loaded.emplace(key, std::move(e)).first;
  }
  // The reason is handed out on repeated calls as well, from the stored entry.
  why = it->second.why;
  return it->second.library;
}

// The result points to `map`, which the caller must keep alive while using it. The callback goes
// to the registry, so the helper process is not started while the map alone answers the lookup.
ResolveSources SourcesWith(const ModuleMap& map) {
  ResolveSources sources;
  sources.map = &map;
  sources.registered = [](const std::string& name) {
    return LibraryRegistry::Get().Registered(name);
  };
  sources.folders = DefaultSearchFolders();
  return sources;
}

// Odd lengths and characters that are not hex digits give nothing. Empty text gives an empty
// vector, which OpenContainer has to refuse itself.
std::optional<std::vector<uint8_t>> BytesOfHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "3F" gives 3 * 16 + 15 = 63.
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

// The DigestInfo of SHA-1 before the digest (for CKM_RSA_PKCS).
constexpr uint8_t kSha1DigestInfoPrefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                             0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

}  // namespace

const std::vector<DriverRow>& DriverTable() {
  static const std::vector<DriverRow> table = MakeTable();
  return table;
}

// ---- The detected token ----

class TokenSession {
 public:
  // Building the object talks to no token; Session opens the PKCS#11 session when work first needs
  // it.
  TokenSession(p11::Module module, p11::SlotId slot, p11::TokenInfo info, size_t maxAttribute)
      : module_(std::move(module)),
        slot_(slot),
        info_(std::move(info)),
        maxAttribute_(maxAttribute) {}
  // Closes the session but leaves the module initialized; Forget does the finalizing after it has
  // called Close.
  ~TokenSession() { Close(); }

  p11::Module& module() { return module_; }
  p11::SlotId slot() const { return slot_; }
  const p11::TokenInfo& info() const { return info_; }
  size_t maxAttribute() const { return maxAttribute_; }
  bool holdsSession() const { return session_.has_value(); }

  // The session the token's work runs in, opened (and the module
  // initialized) when needed.
  Ulong Session(p11::SessionHandle& out) {
    if (session_) {
      out = *session_;
      return p11::kOk;
    }
    // Needed before every open, because a probe may have finalized the module while no session was
    // held.
    Ulong rv = module_.Initialize();
    if (rv != p11::kOk) return rv;
    p11::SessionHandle h = 0;
    rv = module_.OpenSession(slot_, true, h);
    if (rv != p11::kOk) return rv;
    // Set only after a successful open, so a failed call is tried afresh the next time.
    session_ = h;
    out = h;
    return p11::kOk;
  }
  // Logs out when this process logged in, closes the session.
  void Close() {
    if (!session_) return;
    // loggedIn_ is true only for a login made through this object, so a login made elsewhere in
    // the process is not ended here.
    if (loggedIn_) (void)module_.Logout(*session_);
    (void)module_.CloseSession(*session_);
    // An empty session_ makes a second Close return at once and the next Session call open a new
    // one. The key handles go too, since they were found through the closed session.
    session_.reset();
    keyHandles_.clear();
    loggedIn_ = false;
  }
  void Logout() {
    if (session_ && loggedIn_) (void)module_.Logout(*session_);
    loggedIn_ = false;
    keyHandles_.clear();  // private objects are the login's
  }
  // Asks the token instead of trusting loggedIn_. In PKCS#11 all sessions of an application share
  // one login state per token, so other code in the process may have logged in or out.
  bool LoggedIn() {
    if (!session_) return false;
    p11::SessionInfo info;
    if (module_.GetSessionInfo(*session_, info) != p11::kOk) return false;
    return info.state == p11::kStateRoUser || info.state == p11::kStateRwUser;
  }
  void MarkLoggedIn() {
    loggedIn_ = true;
    // What a search finds can change with the login, so keys are looked up again after it.
    keyHandles_.clear();
  }
  // The private key with `id`, looked up once per session (objects a login
  // shows are not listed before it, so a miss is not kept).
  Ulong PrivateKey(p11::SessionHandle s, const std::vector<uint8_t>& id, p11::ObjectHandle& key) {
    for (const auto& [keyId, handle] : keyHandles_) {
      if (keyId == id) {
        key = handle;
        return p11::kOk;
      }
    }
    std::vector<p11::ObjectHandle> keys;
    Ulong rv =
        Note(module_.FindObjects(s,
                                 {p11::UlongAttribute(p11::kAttrClass, p11::kClassPrivateKey),
                                  p11::BytesAttribute(p11::kAttrId, id)},
                                 1, keys));
    if (rv != p11::kOk) return rv;
    // A token shows private keys only after login, so an empty search is reported as a missing
    // login rather than as a missing key.
    if (keys.empty()) return p11::kUserNotLoggedIn;
    keyHandles_.emplace_back(id, keys[0]);
    key = keys[0];
    return p11::kOk;
  }
  // The flags the hot-plug poll just read, once; saves asking again within
  // the same key operation.
  void SetFreshFlags(Ulong flags) { freshFlags_ = flags; }
  // The reading is handed out once. A PIN attempt can change the flags, so a second use could act
  // on an old state.
  bool TakeFreshFlags(Ulong& flags) {
    if (!freshFlags_) return false;
    flags = *freshFlags_;
    freshFlags_.reset();
    return true;
  }
  // The signing mechanism: CKM_SHA1_RSA_PKCS where the slot lists it, else
  // CKM_RSA_PKCS over a DigestInfo; asked once per session.
  Ulong SignMechanism(Ulong& mechanism) {
    // A failed query leaves mechanism_ empty, and the next signature asks again.
    if (!mechanism_) {
      std::vector<Ulong> mechanisms;
      Ulong rv = Note(module_.MechanismList(slot_, mechanisms));
      if (rv != p11::kOk) return rv;
      mechanism_ =
          std::find(mechanisms.begin(), mechanisms.end(), p11::kMechSha1RsaPkcs) != mechanisms.end()
              ? p11::kMechSha1RsaPkcs
              : p11::kMechRsaPkcs;
    }
    mechanism = *mechanism_;
    return p11::kOk;
  }
  // Fresh token flags; false when the token does not answer.
  bool Flags(Ulong& flags) {
    // `flags` is written on success only; callers must not use it after false.
    p11::TokenInfo info;
    if (module_.GetTokenInfo(slot_, info) != p11::kOk) return false;
    flags = info.flags;
    return true;
  }
  // Remembers a fault that means the token went away.
  Ulong Note(Ulong rv) {
    // Once set, gone_ stays set for the life of this object, so a token put back needs a new
    // TokenSession. The code is returned unchanged, which lets Note wrap a call in place.
    if (p11::FaultOf(rv) == p11::Fault::kGone) gone_ = true;
    return rv;
  }
  bool gone() const { return gone_; }

 private:
  p11::Module module_;
  p11::SlotId slot_;
  p11::TokenInfo info_;
  size_t maxAttribute_;
  std::optional<p11::SessionHandle> session_;
  std::optional<Ulong> freshFlags_;
  std::vector<std::pair<std::vector<uint8_t>, p11::ObjectHandle>> keyHandles_;
  std::optional<Ulong> mechanism_;
  bool loggedIn_ = false;
  bool gone_ = false;
};

namespace {

// A key on the token; it signs only while its token session lives.
class Pkcs11Key final : public TokenKey {
 public:
  // Holding the session weakly lets a key outlive the token: after Forget it fails to sign but
  // does not keep the module in use. The modulus size is passed to the signing call, as an RSA
  // signature is as long as its modulus (256 bytes for 2048 bits).
  Pkcs11Key(std::weak_ptr<TokenSession> token, std::vector<uint8_t> id, size_t modulus)
      : weak_(std::move(token)), id_(std::move(id)), modulus_(modulus) {}
  size_t ModulusBytes() const override { return modulus_; }
  pki::Result<std::vector<uint8_t>> SignSha1(std::span<const uint8_t> data) const override {
    auto fail = [](Ulong rv) {
      return pki::Failure{rc::kNoPrivateKey, "token signature: " + p11::ReturnValueName(rv)};
    };
    // The local shared_ptr keeps the session alive until this call returns. A released session and
    // one marked as gone give the same answer, token not present.
    std::shared_ptr<TokenSession> token = weak_.lock();
    if (!token || token->gone()) return fail(p11::kTokenNotPresent);
    TokenSession& token_ = *token;
    p11::SessionHandle s = 0;
    Ulong rv = token_.Note(token_.Session(s));
    if (rv != p11::kOk) return fail(rv);
    p11::ObjectHandle key = 0;
    // PrivateKey and SignMechanism pass their codes through Note themselves; the signing result is
    // noted at the end.
    rv = token_.PrivateKey(s, id_, key);
    if (rv != p11::kOk) return fail(rv);
    Ulong mechanism = 0;
    rv = token_.SignMechanism(mechanism);
    if (rv != p11::kOk) return fail(rv);
    std::vector<uint8_t> signature;
    // With this mechanism the token hashes the data itself. CKM_RSA_PKCS pads but does not hash,
    // so the other branch sends a block of 15 prefix bytes and the 20-byte SHA-1 digest, 35 bytes
    // in all. Both make the same kind of signature.
    if (mechanism == p11::kMechSha1RsaPkcs) {
      rv = token_.module().Sign(s, p11::kMechSha1RsaPkcs, key, data, modulus_, signature);
    } else {
      Sha1Value digest = Sha1Digest(data);
      std::vector<uint8_t> info(std::begin(kSha1DigestInfoPrefix), std::end(kSha1DigestInfoPrefix));
      info.insert(info.end(), digest.begin(), digest.end());
      rv = token_.module().Sign(s, p11::kMechRsaPkcs, key, info, modulus_, signature);
    }
    if (token_.Note(rv) != p11::kOk) return fail(rv);
    return signature;
  }

 private:
  std::weak_ptr<TokenSession> weak_;
  std::vector<uint8_t> id_;
  size_t modulus_;
};

uint32_t KeySpecOf(const pki::Certificate& certificate) {
  constexpr uint32_t kKeyEncipherment = 0x20, kDataEncipherment = 0x10, kKeyAgreement = 0x08;
  std::optional<uint32_t> usage = certificate.KeyUsage();
  // The three bits together are 0x38. Usage 0x80 has none of them and gives a signature key; 0xA0
  // contains 0x20 and gives an exchange key. A certificate without the extension counts as an
  // exchange key.
  if (usage && (*usage & (kKeyEncipherment | kDataEncipherment | kKeyAgreement)) == 0)
    return kAtSignature;
  return kAtKeyExchange;
}

// Containers are the token's X.509 certificates that have a CKA_ID, named
// by that id in hex.
class TokenBackend final : public KeyBackend {
 public:
  // Keeps a weak pointer to hand to the keys and a plain reference for its own calls. The session
  // must therefore outlive the backend, an order Forget keeps.
  explicit TokenBackend(std::shared_ptr<TokenSession> token) : shared_(token), token_(*token) {}

  std::optional<std::vector<std::string>> EnumerateContainers() override {
    std::vector<std::string> names;
    for (const TokenCertificate& c : Certificates()) {
      std::string name = HexUpper(c.id);
      // Certificates that share an id make one container.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    // No value means the token could not be read; an empty list means it was read and has no
    // certificate with an id. The flag is tested after the loop because a failed read hands the
    // loop an empty list.
    if (failed_) return std::nullopt;
    return names;
  }

  // Compares ids as bytes, so the hex name may be in either case. The first RSA certificate with
  // the id is used; ids without one are listed by EnumerateContainers but do not open. The private
  // key itself is not looked up until SignSha1.
  std::optional<KeyContainer> OpenContainer(const std::string& name) override {
    std::optional<std::vector<uint8_t>> id = BytesOfHex(name);
    if (!id || id->empty()) return std::nullopt;
    for (const TokenCertificate& c : Certificates()) {
      if (c.id != *id || !c.certificate) continue;
      const pki::Certificate& certificate = *c.certificate;
      auto key = std::make_shared<Pkcs11Key>(shared_, *id, certificate.ModulusBytes());
      return KeyContainer{name, KeySpecOf(certificate), ContainerKey(std::move(key)), certificate};
    }
    return std::nullopt;
  }

  bool UsesPin() const override { return true; }

 private:
  struct TokenCertificate {
    std::vector<uint8_t> id;
    std::optional<pki::Certificate> certificate;  // nothing: no RSA certificate
  };
  using CertificateList = std::vector<TokenCertificate>;
  // The token's certificates with their ids, read and decoded once per token session.
  const CertificateList& Certificates() {
    failed_ = false;
    // Only a complete read is kept. After a failure certificates_ stays empty, so the next call
    // asks the token again.
    if (!certificates_) {
      CertificateList list = ReadCertificates();
      if (failed_) {
        // The function returns a reference, so the empty answer needs an object that outlives the
        // call.
        static const CertificateList kNone;
        return kNone;
      }
      certificates_ = std::move(list);
    }
    return *certificates_;
  }
  CertificateList ReadCertificates() {
    CertificateList out;
    p11::SessionHandle s = 0;
    if (token_.Note(token_.Session(s)) != p11::kOk) {
      failed_ = true;
      return out;
    }
    std::vector<p11::ObjectHandle> objects;
    Ulong rv = token_.Note(token_.module().FindObjects(
        s,
        {p11::UlongAttribute(p11::kAttrClass, p11::kClassCertificate),
         p11::UlongAttribute(p11::kAttrCertificateType, p11::kCertificateX509)},
        kMaxCertificates, objects));
    if (rv != p11::kOk) {
      failed_ = true;
      return out;
    }
    for (p11::ObjectHandle o : objects) {
      std::vector<p11::Attribute> values = {{p11::kAttrId, {}}, {p11::kAttrValue, {}}};
      // One unreadable certificate is skipped, while a failed search above fails the whole list.
      if (token_.Note(token_.module().GetAttributes(s, o, values, token_.maxAttribute())) !=
          p11::kOk) {
        continue;
      }
      // The id is what ties a certificate to its private key, so without one no container could be
      // signed with.
      if (values[0].value.empty()) continue;
      std::optional<pki::Certificate> certificate = pki::Certificate::FromDer(values[1].value);
      // A modulus of 0 bytes marks a certificate without an RSA key. Its id is kept and the
      // certificate dropped, which OpenContainer checks for.
      if (certificate && certificate->ModulusBytes() == 0) certificate.reset();
      out.push_back({std::move(values[0].value), std::move(certificate)});
    }
    return out;
  }

  std::weak_ptr<TokenSession> shared_;
  TokenSession& token_;  // lives as long as the backend (the drivers own both)
  std::optional<CertificateList> certificates_;
  bool failed_ = false;
};

// The token's public data objects, read one by one.
class TokenDataObjects final : public DataObjectSource {
 public:
  TokenDataObjects(TokenSession& token, p11::SessionHandle session,
                   std::vector<p11::ObjectHandle> objects)
      : token_(token), session_(session), objects_(std::move(objects)) {}
  std::optional<DataObject> Next(bool& readFailed) override {
    while (next_ < objects_.size()) {
      p11::ObjectHandle o = objects_[next_++];
      std::vector<p11::Attribute> values = {
          {p11::kAttrLabel, {}}, {p11::kAttrApplication, {}}, {p11::kAttrValue, {}}};
      Ulong rv =
          token_.Note(token_.module().GetAttributes(session_, o, values, token_.maxAttribute()));
      // An object with this answer is passed over and the search goes on. Any other failure ends
      // it, and ReadSealChain joins the links gathered so far.
      if (rv == p11::kAnswerOutOfBounds) continue;
      if (rv != p11::kOk) {
        readFailed = true;
        return std::nullopt;
      }
      return DataObject{std::move(values[0].value), std::move(values[1].value),
                        std::move(values[2].value)};
    }
    return std::nullopt;
  }

 private:
  TokenSession& token_;
  p11::SessionHandle session_;
  std::vector<p11::ObjectHandle> objects_;
  size_t next_ = 0;
};

constexpr size_t kMaxDataObjects = 256;
// The seal is cut at this size: links of 20000, 20000 and 20000 bytes give 20000 + 20000 + 19000.
constexpr size_t kMaxSealBytes = 59000;

}  // namespace

// ---- TokenDrivers ----

TokenDrivers::TokenDrivers(TokenEnvironment env) : env_(std::move(env)) {}

// The expiry timer's callback captures `this`, so the timer must be killed before the object goes.
// That needs env_.ui to be still alive here.
TokenDrivers::~TokenDrivers() { Forget(); }

std::optional<p11::Module> TokenDrivers::ModuleFor(const std::string& name, bool provider,
                                                   bool configured) {
  // Read again for each lookup, so an edited map takes effect without a restart, although a path
  // already in the registry keeps its first result.
  ModuleMap map = LoadModuleMap();
  ResolveSources sources = SourcesWith(map);
  std::optional<std::string> path =
      provider ? ResolveProvider(name, sources) : ResolveLibrary(name, sources);
  if (!path) {
    // Only a module named in the settings is reported as missing; a table driver that is not
    // installed is an ordinary miss.
    if (configured && env_.report) env_.report("velumar: token library " + name + ": not found");
    return std::nullopt;
  }
  bool firstTime = false;
  const LoadedLibrary& loaded = LibraryRegistry::Get().Load(*path, firstTime);
  if (!loaded.module && firstTime && env_.report)
    env_.report("velumar: token library " + name + " (" + *path + "): " + loaded.why);
  return loaded.module;
}

// Returns the first slot, in the module's order, that holds an initialized token. No value covers
// a module that does not start as well as one without a token. The module in the result may
// already be finalized, so its user must initialize it again.
std::optional<TokenDrivers::Probe> TokenDrivers::ProbeModule(p11::Module module,
                                                             bool finalizeAfterUse) {
  // Finalizing ends a PKCS#11 library for the whole process, so a probe through another Module
  // object with the same path would end our session too. That is why paths are compared.
  const bool ours = session_ && session_->module().path() == module.path();
  if (module.Initialize() != p11::kOk) return std::nullopt;
  std::optional<Probe> found;
  std::vector<p11::SlotId> slots;
  if (module.SlotsWithToken(slots) == p11::kOk) {
    // An uninitialized token (a blank card, a free slot) is no token.
    for (p11::SlotId slot : slots) {
      p11::TokenInfo info;
      if (module.GetTokenInfo(slot, info) != p11::kOk) continue;
      if ((info.flags & p11::kTokenInitialized) == 0) continue;
      found = Probe{module, slot, info};
      break;
    }
  }
  // A module holding our session (and login) is never finalized by a probe;
  // the token's work initializes it again when it needs it.
  if (finalizeAfterUse && !(ours && session_->holdsSession())) module.Finalize();
  return found;
}

void TokenDrivers::LoadVendorInterfaces(const TokenSettings& settings) {
  // Once the interfaces are loaded, driver settings from later calls have no effect here.
  if (vendor_.loaded()) return;
  ModuleMap map = LoadModuleMap();
  ResolveSources sources = SourcesWith(map);
  // The callbacks capture `sources` and `map` by reference and are valid during this call only.
  auto resolve = [&](const std::string& name) { return ResolveLibrary(name, sources); };
  vendor_.Load(
      [&](const std::string& name,
          const std::vector<const char*>& names) -> std::optional<vendor::Library> {
        std::optional<std::string> path = resolve(name);
        if (!path) return std::nullopt;
        std::string why;
        std::optional<vendor::Library> library = LoadVendorLibrary(*path, names, why);
        if (!library && env_.report && !why.empty())
          env_.report("velumar: token library " + name + " (" + *path + "): " + why);
        return library;
      },
      settings.haiTaiDriver, settings.haiTaiProvider, map, resolve);
}

std::optional<Detection> TokenDrivers::ProbeVendor(const DriverRow& row,
                                                   const TokenSettings& settings) {
  LoadVendorInterfaces(settings);
  VendorIdentity id;
  Detection d;
  d.keyType = row.keyType;
  // Starting from a failure code makes a family without a case below end as not found.
  int32_t r = rc::kCspNotInstalled;
  switch (row.family) {
    case Family::kEsfe:
      r = vendor_.ProbeEsfe(id);
      // The provider follows the library in use, so the order of this row's two choices in the
      // table matters.
      d.provider = vendor_.esfeIsFirst() ? row.choices[0].provider : row.choices[1].provider;
      break;
    case Family::kHaiTai:
      r = vendor_.ProbeHaiTai(id);
      // The table row for this family has no choices, so the provider name has to come from the
      // variant.
      d.provider = vendor_.haiTaiVariant() == 2   ? vendor_.haiTaiProvider()
                   : vendor_.haiTaiVariant() == 1 ? "General Cryptographic Service Provider"
                                                  : "HaiTai Cryptographic Service Provider";
      break;
    case Family::kMw:
      r = vendor_.ProbeMw(id);
      d.provider = row.choices[0].provider;
      break;
    case Family::kEpass:
      r = vendor_.ProbeEpass(id);
      d.provider = row.choices[0].provider;
      break;
    default:
      break;
  }
  if (r != rc::kOk) return std::nullopt;
  d.idText = id.idText;
  d.numbers = id.numbers;
  return d;
}

int32_t TokenDrivers::ReadVendorSeal(int32_t keyType, std::vector<uint8_t>& out) {
  TokenSettings settings = env_.settings ? env_.settings() : TokenSettings{};
  LoadVendorInterfaces(settings);
  // The numbers are the key types of the table rows for kMw (1), kHaiTai (4) and kEsfe (5). Type
  // 2, the kEpass row, has no seal reader and falls to the default.
  switch (keyType) {
    case 1:
      return vendor_.ReadMwSeal(out);
    case 4:
      return vendor_.ReadHaiTaiSeal(out);
    case 5:
      return vendor_.ReadEsfeSeal(out);
    default:
      return rc::kCspNotInstalled;
  }
}

// Returns the first token found in table order. Finding nothing leaves an existing session as it
// is; Present is the method that drops it.
std::optional<Detection> TokenDrivers::Detect() {
  TokenSettings settings = env_.settings ? env_.settings() : TokenSettings{};
  for (const DriverRow& row : DriverTable()) {
    // A settings mask of 0x6 skips the rows with 0x4 and 0x2, key types 3 and 2. Rows with mask 0
    // cannot be excluded.
    if (row.excludeMask != 0 && (settings.excludeMask & row.excludeMask) != 0) continue;
    std::optional<Probe> probe;
    std::string provider;
    uint32_t setsOptions = 0;
    switch (row.family) {
      case Family::kConfigured:
        // A configured module takes precedence: if it fails to load or has no token, the provider
        // name is not tried as a second way in.
        if (!settings.pkcs11Module.empty()) {
          if (auto m = ModuleFor(settings.pkcs11Module, false, true))
            probe = ProbeModule(*m, row.finalizeAfterUse);
        } else if (!settings.providerName.empty()) {
          if (auto m = ModuleFor(settings.providerName, true, false))
            probe = ProbeModule(*m, false);
        }
        provider = settings.providerName;
        break;
      case Family::kPkcs11:
        for (const DriverChoice& choice : row.choices) {
          std::optional<p11::Module> m = ModuleFor(choice.file, false, false);
          if (!m) continue;
          // The first file of a group that loads serves the row.
          probe = ProbeModule(*m, row.finalizeAfterUse);
          provider = choice.provider;
          // Key type 11 answers as the eSafe provider when that one can be
          // opened, and then takes its signer from the "MY" store.
          if (row.keyType == 11) {
            ModuleMap map = LoadModuleMap();
            // A resolved path is enough here; the provider's module is neither loaded nor probed.
            if (ResolveProvider(kESafeProvider, SourcesWith(map))) {
              provider = kESafeProvider;
              setsOptions = option::kSignerFromMyStore;
            }
          }
          // Leaves the loop even when the probe found no token. Later files of the group are tried
          // only if the earlier ones could not be loaded.
          break;
        }
        break;
      case Family::kProviderOnly:
        for (const DriverChoice& choice : row.choices) {
          std::optional<p11::Module> m = ModuleFor(choice.provider, true, false);
          if (!m) continue;
          probe = ProbeModule(*m, false);
          provider = choice.provider;
          // Unlike the PKCS#11 rows, a provider that loads without a token lets the next one be
          // tried.
          if (probe) break;
        }
        break;
      case Family::kEsfe:
      case Family::kHaiTai:
      case Family::kMw:
      case Family::kEpass:
        if (std::optional<Detection> d = ProbeVendor(row, settings)) {
          // Must come before the two assignments below, because Forget clears both vendorDetected_
          // and identity_. It also closes a PKCS#11 session left from an earlier detection.
          Forget();
          vendorDetected_ = true;
          TokenIdentity id;
          id.keyType = d->keyType;
          DeviceIdentityOf(d->idText, id.idText, id.idA, id.idB);
          // Numbers given by the interface itself replace those derived from the text.
          if (d->numbers) std::tie(id.idA, id.idB) = *d->numbers;
          // DeviceIdentityOf was given id.idText to fill; the whole text is put back so that
          // identities compare on all of it.
          id.idText = d->idText;
          id.library = d->library;
          identity_ = id;
          return d;
        }
        break;
    }
    if (!probe) continue;
    // A token found again in the same slot with the same serial keeps its
    // session (and our login); any other replaces it.
    const bool same = session_ && session_->module().path() == probe->module->path() &&
                      session_->slot() == probe->slot &&
                      session_->info().serial == probe->info.serial && !session_->gone();
    if (!same) {
      // The old session is closed and its module finalized before the new one is built. If both
      // use the same library, Session initializes it again on first use.
      Forget();
      session_ = std::make_shared<TokenSession>(*probe->module, probe->slot, probe->info,
                                                settings::Builtin().tokenMaxAttributeBytes);
      backend_ = std::make_unique<TokenBackend>(session_);
    }
    finalizeAfterUse_ = row.finalizeAfterUse;
    Detection d;
    d.keyType = row.keyType;
    d.provider = provider;
    d.setsOptions = setsOptions;
    // The serial is taken at its full width, padding included, whereas ListLibraries trims it for
    // display.
    d.idText.assign(reinterpret_cast<const char*>(probe->info.serial.data()),
                    probe->info.serial.size());
    d.library = probe->module->path();
    TokenIdentity id;
    id.keyType = d.keyType;
    DeviceIdentityOf(d.idText, id.idText, id.idA, id.idB);
    id.idText = d.idText;
    id.library = d.library;
    // identity_ is still set here only if the session was kept, since Forget clears it. The same
    // token served by another table row gets another key type, and the PIN kept for the old
    // identity is dropped.
    if (identity_ && !(*identity_ == id)) pinCache_.Wipe();
    identity_ = id;
    return d;
  }
  return std::nullopt;
}

bool TokenDrivers::Present() {
  // A vendor file interface has no slot to ask; its key is probed again at
  // the next detection.
  if (vendorDetected_) return true;
  if (!session_) return false;
  p11::TokenInfo info;
  // The probe may have finalized the module, so it is initialized before the slot is asked.
  Ulong rv = session_->module().Initialize();
  if (rv == p11::kOk) rv = session_->module().GetTokenInfo(session_->slot(), info);
  // Any failure counts as absence, and so does another serial in the same slot, which means the
  // token was swapped.
  if (session_->gone() || rv != p11::kOk || info.serial != session_->info().serial) {
    Forget();
    return false;
  }
  // Login takes these flags instead of asking the token a second time.
  session_->SetFreshFlags(info.flags);
  return true;
}

void TokenDrivers::Forget() {
  vendorDetected_ = false;
  // The order matters. The timer goes first, as its callback uses the cache and the session; the
  // backend goes before the session it refers to; and logging out and closing come before
  // Finalize, after which the library accepts no such calls.
  KillExpiry();
  pinCache_.Wipe();
  backend_.reset();
  if (session_) {
    session_->Close();
    // The next detection initializes the module again and finds a key put back.
    session_->module().Finalize();
  }
  session_.reset();
  identity_.reset();
}

// Null while no PKCS#11 token is in use, which includes a detected vendor key. The pointer is
// valid until the next Forget.
KeyBackend* TokenDrivers::backend() { return backend_.get(); }

void TokenDrivers::ShowFinalTry() {
  // Without a user interface the warning is left out and Login goes on as usual.
  if (env_.ui == nullptr) return;
  const text::AnsiCodec& a = env_.ansi();
  env_.ui->ShowMessage({a.FromUtf8("PIN码错误，再输错一次智能卡将被锁定!"), a.FromUtf8("警告"),
                        ui::Icon::Warning, ui::Buttons::Ok});
}

void TokenDrivers::ShowLocked() {
  if (env_.ui == nullptr) return;
  const text::AnsiCodec& a = env_.ansi();
  env_.ui->ShowMessage({a.FromUtf8("智能卡PIN码已被锁定，请联系管理员解锁!"), a.FromUtf8("错误"),
                        ui::Icon::Error, ui::Buttons::Ok});
}

void TokenDrivers::KillExpiry() {
  if (expiryTimer_ != 0 && env_.ui != nullptr) env_.ui->KillTimer(expiryTimer_);
  // 0 stands for no timer, so repeated calls do nothing more.
  expiryTimer_ = 0;
}

// Replaces any running timer with one that matches the cache's current time, so it must be called
// after Store or Renew.
void TokenDrivers::ArmExpiry() {
  KillExpiry();
  TokenSettings settings = env_.settings ? env_.settings() : TokenSettings{};
  // Nothing is armed for an empty cache, as when Store could not lock its memory, or for a time of
  // 0 or less.
  if (env_.ui == nullptr || pinCache_.empty() || settings.pinTimeSeconds <= 0) return;
  const int64_t due = pinCache_.storedAt() + int64_t{settings.pinTimeSeconds} * 1000;
  const int64_t now = env_.monotonicMs();
  // Load still accepts a PIN whose age equals the lifetime, so the timer waits 1 ms longer. Stored
  // at 10000 with 600 seconds, it is due at 610000; armed at 10000 it waits 600001 ms. A due time
  // already past gives 1 ms.
  const int64_t wait = std::max<int64_t>(1, due - now + 1);
  expiryTimer_ =
      env_.ui->SetTimer(static_cast<uint32_t>(std::min<int64_t>(wait, UINT32_MAX)), [this] {
        // Cleared first, so that a later KillExpiry does not act on the id of a timer that has
        // already fired.
        expiryTimer_ = 0;
        // The cached PIN and the login it made end together.
        pinCache_.Wipe();
        if (session_) session_->Logout();
      });
}

// A non-empty script PIN comes first, then the cached PIN, then the prompt; a token with its own
// PIN entry gets no PIN from here unless the script gave one. kNoSigner means the token could not
// be reached. kWrongPin covers a rejected PIN, a cancelled prompt and a locked token.
int32_t TokenDrivers::Login(const SecretString* scriptPin, bool useCache) {
  if (!session_ || !identity_) return rc::kNoSigner;
  TokenSession& token = *session_;
  p11::SessionHandle s = 0;
  if (token.Note(token.Session(s)) != p11::kOk) return rc::kNoSigner;
  Ulong flags = 0;
  // The flags read by Present are used up first; the token is asked only if there are none.
  if (!token.TakeFreshFlags(flags) && !token.Flags(flags)) {
    token.Note(p11::kTokenNotPresent);
    return rc::kNoSigner;
  }
  // Checked before any PIN is asked for, since a locked token would refuse it anyway.
  if ((flags & p11::kTokenUserPinLocked) != 0) {
    ShowLocked();
    return rc::kWrongPin;
  }
  if ((flags & p11::kTokenLoginRequired) == 0) return rc::kOk;
  TokenSettings settings = env_.settings ? env_.settings() : TokenSettings{};
  const bool cacheOn = useCache && settings.pinTimeSeconds > 0;
  // An empty script PIN counts as none given.
  const bool given = scriptPin != nullptr && !scriptPin->empty();
  const int64_t now = env_.monotonicMs();
  if (token.LoggedIn()) {
    if (!given) {
      // Logged in already: no PIN is asked or sent; the cached one stays fresh.
      if (cacheOn) {
        pinCache_.Renew(*identity_, now);
        ArmExpiry();
      }
      return rc::kOk;
    }
    // A PIN from script is still checked.
    (void)token.module().Logout(s);
    // The module logout above works whoever made the login; this call clears our own flag and the
    // key handles found under that login.
    token.Logout();
  }
  const bool protectedPath = (flags & p11::kTokenProtectedAuthenticationPath) != 0;
  // Either flag means a wrong PIN was entered before. The cached PIN is then left unused, so that
  // a PIN which may be outdated does not cost one of the remaining tries.
  const bool triesFailed = (flags & (p11::kTokenUserPinCountLow | p11::kTokenUserPinFinalTry)) != 0;
  std::optional<SecretString> pin;
  bool fromCache = false;
  if (given) {
    pin = *scriptPin;
  } else if (!protectedPath) {
    if (cacheOn && !triesFailed) {
      pin = pinCache_.Load(*identity_, now, int64_t{settings.pinTimeSeconds} * 1000);
      fromCache = pin.has_value();
    }
    if (!pin) {
      if ((flags & p11::kTokenUserPinFinalTry) != 0) ShowFinalTry();
      // Cancelling the prompt, or having none, ends here without sending anything, so no try is
      // used.
      pin = env_.askPin ? env_.askPin() : std::nullopt;
      if (!pin) return rc::kWrongPin;
    }
  }
  Ulong rv;
  if (protectedPath && !given) {
    // A null PIN tells a PKCS#11 module to collect the PIN through the token's own entry device.
    rv = token.module().Login(s, nullptr);
  } else {
    // PINs are held in the ANSI code page, while PKCS#11 expects UTF-8. The converted copy is a
    // SecretString as well and ends with this block.
    SecretString utf8 = env_.ansi().ToUtf8Secret(pin->str());
    rv = token.module().Login(s, &utf8);
  }
  if (rv == p11::kUserAlreadyLoggedIn) {
    // The token did not check this PIN: check it now before keeping it.
    (void)token.module().Logout(s);
    if (protectedPath && !given) {
      rv = token.module().Login(s, nullptr);
    } else {
      SecretString utf8 = env_.ansi().ToUtf8Secret(pin->str());
      rv = token.module().Login(s, &utf8);
    }
  }
  token.Note(rv);
  if (rv == p11::kOk) {
    token.MarkLoggedIn();
    // A PIN entered on the token's own device is unknown here, so there is nothing to cache.
    if (cacheOn && pin && !pin->empty()) {
      // A PIN that came from the cache is already there, so only its time is renewed.
      if (fromCache) {
        pinCache_.Renew(*identity_, now);
      } else {
        pinCache_.Store(*identity_, *pin, now);
      }
      ArmExpiry();
    }
    return rc::kOk;
  }
  // A rejected PIN never stays cached.
  pinCache_.Wipe();
  KillExpiry();
  // Read again, because the failed try may have changed the lock and final-try flags. The flags
  // catch the case where the return code alone does not say that this try locked the PIN.
  Ulong after = 0;
  const bool answered = token.Flags(after);
  if (p11::FaultOf(rv) == p11::Fault::kLockedPin ||
      (answered && (after & p11::kTokenUserPinLocked) != 0)) {
    ShowLocked();
  } else if (answered && (after & p11::kTokenUserPinFinalTry) != 0) {
    ShowFinalTry();
  }
  // Note has already recorded whether the token left during the attempt; that must not be reported
  // as a wrong PIN.
  return token.gone() ? rc::kNoSigner : rc::kWrongPin;
}

int32_t TokenDrivers::ReadSealObject(std::vector<uint8_t>& out) {
  // Emptied first, so every failure leaves `out` without old bytes.
  out.clear();
  if (!session_) return rc::kCspNotInstalled;
  TokenSession& token = *session_;
  p11::SessionHandle s = 0;
  if (token.Note(token.Session(s)) != p11::kOk) return rc::kNoSigner;
  std::vector<p11::ObjectHandle> objects;
  // The search has no label condition, because ReadSealChain also accepts labels that are a
  // shorter prefix of kSealLabel, which an exact match would miss. No login is made for it.
  Ulong rv =
      token.Note(token.module().FindObjects(s,
                                            {p11::UlongAttribute(p11::kAttrClass, p11::kClassData),
                                             p11::BoolAttribute(p11::kAttrToken, true)},
                                            kMaxDataObjects, objects));
  if (rv != p11::kOk) return rc::kKeyError;
  TokenDataObjects source(token, s, std::move(objects));
  std::optional<std::vector<uint8_t>> seal = ReadSealChain(source, kMaxSealBytes);
  if (!seal) return rc::kKeyError;
  out = std::move(*seal);
  return rc::kOk;
}

int32_t TokenDrivers::WriteSealObject(std::span<const uint8_t> seal) {
  if (!session_) return rc::kNoSigner;
  // With the cache off, the user is asked for the PIN unless the token is already logged in or
  // needs no login.
  if (int32_t r = Login(nullptr, false); r != rc::kOk) return r;
  TokenSession& token = *session_;
  p11::SessionHandle s = 0;
  if (token.Note(token.Session(s)) != p11::kOk) return rc::kNoSigner;
  std::vector<p11::ObjectHandle> objects;
  if (token.Note(token.module().FindObjects(
          s,
          {p11::UlongAttribute(p11::kAttrClass, p11::kClassData),
           p11::BytesAttribute(p11::kAttrLabel, std::span<const uint8_t>(
                                                    reinterpret_cast<const uint8_t*>(kSealLabel),
                                                    std::strlen(kSealLabel)))},
          kMaxDataObjects, objects)) != p11::kOk) {
    return rc::kKeyError;
  }
  // Old links go before new ones are written: ReadSealChain takes the first object of each link
  // number, so a leftover could win over its replacement.
  for (p11::ObjectHandle o : objects) {
    if (token.module().DestroyObject(s, o) != p11::kOk) return rc::kKeyError;
  }
  // A seal of 45000 bytes is written as 20000, 20000 and 5000 bytes under "SEAL1", "SEAL1E" and
  // "SEAL1EE".
  for (const DataObject& link : SealChainLinks(seal)) {
    p11::ObjectHandle created = 0;
    // The links are stored as token objects so that they outlast the session, and as non-private
    // ones so that ReadSealObject finds them without a login.
    std::vector<p11::Attribute> attributes = {
        p11::UlongAttribute(p11::kAttrClass, p11::kClassData),
        p11::BoolAttribute(p11::kAttrToken, true),
        p11::BoolAttribute(p11::kAttrPrivate, false),
        p11::BytesAttribute(p11::kAttrLabel, link.label),
        p11::BytesAttribute(p11::kAttrApplication, link.application),
        p11::BytesAttribute(p11::kAttrValue, link.value)};
    if (token.Note(token.module().CreateObject(s, attributes, created)) != p11::kOk)
      return rc::kKeyError;
  }
  return rc::kOk;
}

std::vector<LibraryReport> TokenDrivers::ListLibraries() {
  std::vector<LibraryReport> out;
  TokenSettings settings = env_.settings ? env_.settings() : TokenSettings{};
  ModuleMap map = LoadModuleMap();
  ResolveSources sources = SourcesWith(map);
  // Names that resolve to no path are left out of the report. The order of the calls below decides
  // which name a shared library is listed under.
  auto add = [&](const std::string& name, bool provider) {
    LibraryReport report;
    report.name = name;
    std::optional<std::string> path =
        provider ? ResolveProvider(name, sources) : ResolveLibrary(name, sources);
    if (!path) return;
    // One entry per path: several names may lead to the same file, and the first one is kept.
    for (const LibraryReport& r : out) {
      if (r.path == *path) return;
    }
    report.path = *path;
    bool firstTime = false;
    const LoadedLibrary& loaded = LibraryRegistry::Get().Load(*path, firstTime);
    if (!loaded.module) {
      // The registry hands back the stored reason even if the library was refused long before this
      // call.
      report.check = loaded.why;
      out.push_back(report);
      return;
    }
    // "ok" tells that the library loaded; a module without an initialized token keeps the token
    // fields unset.
    report.check = "ok";
    p11::Module m = *loaded.module;
    if (m.Initialize() == p11::kOk) {
      std::vector<p11::SlotId> slots;
      if (m.SlotsWithToken(slots) == p11::kOk) {
        for (p11::SlotId slot : slots) {
          p11::TokenInfo info;
          if (m.GetTokenInfo(slot, info) != p11::kOk || (info.flags & p11::kTokenInitialized) == 0)
            continue;
          std::string serial(reinterpret_cast<const char*>(info.serial.data()), info.serial.size());
          // Serials have a fixed width, so padding of spaces or zero bytes is cut for display.
          while (!serial.empty() && (serial.back() == ' ' || serial.back() == '\0'))
            serial.pop_back();
          report.serial = serial;
          report.label = info.label;
          // Several of these flags can be set together, so the most serious is tested first.
          report.pinState = (info.flags & p11::kTokenUserPinLocked) != 0     ? "locked"
                            : (info.flags & p11::kTokenUserPinFinalTry) != 0 ? "final-try"
                            : (info.flags & p11::kTokenUserPinCountLow) != 0 ? "count-low"
                                                                             : "ok";
          break;
        }
      }
    }
    out.push_back(report);
  };
  if (!settings.pkcs11Module.empty()) add(settings.pkcs11Module, false);
  if (!settings.providerName.empty()) add(settings.providerName, true);
  // The files of the vendor families are not opened as PKCS#11 modules here; they are added from
  // vendor_ further down.
  for (const DriverRow& row : DriverTable()) {
    for (const DriverChoice& choice : row.choices) {
      if (row.family == Family::kPkcs11 && choice.file) add(choice.file, false);
      if (row.family == Family::kProviderOnly) add(choice.provider, true);
    }
  }
  for (const MapEntry& e : map.libraries) add(e.name, false);
  for (const MapEntry& e : map.providers) add(e.name, true);
  // The vendor file interfaces that loaded (those refused were reported).
  LoadVendorInterfaces(settings);
  for (const auto& [name, path] : vendor_.Libraries()) {
    bool listed = false;
    // A vendor file may already be listed with a failed PKCS#11 check. As it did load as a vendor
    // interface, its entry takes the vendor name and "ok".
    for (LibraryReport& r : out) {
      if (r.path == path) {
        r.name = name;
        r.check = "ok";
        listed = true;
      }
    }
    // No token is asked through these interfaces here, so the remaining fields stay empty.
    if (!listed) out.push_back({name, path, "ok", "", "", ""});
  }
  return out;
}

}  // namespace velumar::crypto::token
