// USB keys and smart cards: the detection table, the drivers behind it, the
// detected token's key containers, its PIN login and its seal object.
//
// Each detection-table row names a family: a PKCS#11 module (one file or a
// group in which the first that loads wins), a provider known only by name
// (served by the module the module map or p11-kit gives that name), or one
// of the four vendor file interfaces. Libraries are found by
// crypto/token/module_map.h and enter the process only after the check
// helper loaded them in a child; loaded modules are shared by every state of
// the OS process, like a login.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/certstore/providers.h"
#include "crypto/token/pin_cache.h"
#include "crypto/token/vendor.h"
#include "platform/pkcs11.h"
#include "platform/secure.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"

namespace velumar::crypto::token {

enum class Family { kConfigured, kPkcs11, kProviderOnly, kEsfe, kHaiTai, kMw, kEpass };

struct DriverChoice {
  const char* file;      // library name (nullptr for provider-only rows)
  const char* provider;  // the provider name when this file (or name) served
};

struct DriverRow {
  int32_t keyType;
  Family family;
  uint32_t excludeMask;  // 0: never skipped
  bool finalizeAfterUse;
  std::vector<DriverChoice> choices;
};

// The rows in probing order.
const std::vector<DriverRow>& DriverTable();

// The configured values the drivers read on every detection.
struct TokenSettings {
  std::string pkcs11Module;  // "<PK11>" (ANSI)
  std::string providerName;  // "<CSP>" (ANSI)
  uint32_t excludeMask = 0;  // "<CARDRMV>"
  int32_t pinTimeSeconds = 0;
  std::string haiTaiDriver = "GEA20045.dll";                                   // "<HKDRV>"
  std::string haiTaiProvider = "HaiTai Cryptographic Service Provider 20045";  // "<HKCSP>"
};

struct TokenEnvironment {
  ui::UiServices* ui = nullptr;
  std::function<const text::AnsiCodec&()> ansi;
  // The process's monotonic clock (the host's virtual one), milliseconds.
  std::function<int64_t()> monotonicMs;
  std::function<TokenSettings()> settings;
  // The PIN dialog titled "请输入UKey密码": the typed ANSI PIN, nothing on Cancel.
  std::function<std::optional<SecretString>()> askPin;
  // Where lines about libraries that are missing or failed go (stderr).
  std::function<void(const std::string&)> report;
};

struct Detection {
  int32_t keyType = 0;
  std::string provider;  // ANSI
  std::string idText;    // the token's 16-byte identity text
  std::string library;
  // The identity numbers (A, B) when the interface gives them itself.
  std::optional<std::pair<uint32_t, uint32_t>> numbers;
  // Option bits the detection turns on in the process's option word.
  uint32_t setsOptions = 0;
};

// What velumar-token list shows of one library.
struct LibraryReport {
  std::string name;
  std::string path;   // empty when not found
  std::string check;  // "ok" or why it was refused
  std::string serial;
  std::string label;
  std::string pinState;
};

class TokenSession;

class TokenDrivers {
 public:
  explicit TokenDrivers(TokenEnvironment env);
  ~TokenDrivers();
  TokenDrivers(const TokenDrivers&) = delete;
  TokenDrivers& operator=(const TokenDrivers&) = delete;

  // Probes the rows in order (rows whose mask bit is excluded are skipped);
  // the first token found is the detected one.
  std::optional<Detection> Detect();
  // The detected token's identity for the PIN cache.
  const std::optional<TokenIdentity>& identity() const { return identity_; }
  // Hot-plug poll before a key operation: true while the detected token is
  // still in its slot with its serial. When it is gone everything about it
  // is forgotten (sessions closed, module finalized, PIN wiped).
  bool Present();
  // Forgets the detected token as if it had been pulled.
  void Forget();
  // The detected token's key containers; null when none is detected.
  KeyBackend* backend();

  // The PIN step before the token's key signs. `scriptPin` (ANSI) is a PIN
  // page script gave: it is checked even when the token is logged in.
  // `useCache`: the cached PIN may be sent and a good PIN is kept. rc::kOk,
  // or rc::kWrongPin after Cancel, a rejection or a locked PIN.
  int32_t Login(const SecretString* scriptPin, bool useCache);
  // The detected PKCS#11 token's seal object: rc::kOk, rc::kNoSigner (no
  // session), rc::kCspNotInstalled (no token) or rc::kKeyError (no seal
  // object, or the search failed).
  int32_t ReadSealObject(std::vector<uint8_t>& out);
  // A vendor key's seal object by key type (1 M&W, 4 HaiTai, 5 ESFE).
  int32_t ReadVendorSeal(int32_t keyType, std::vector<uint8_t>& out);
  // Writes a seal object as a chain of public data objects, replacing an
  // older chain (velumar-token put-seal); logs in first.
  int32_t WriteSealObject(std::span<const uint8_t> seal);

  // Every library the table and the configuration name, as found.
  std::vector<LibraryReport> ListLibraries();
  PinCache& pinCache() { return pinCache_; }

 private:
  struct Probe {
    std::optional<p11::Module> module;
    p11::SlotId slot = 0;
    p11::TokenInfo info;
  };
  std::optional<p11::Module> ModuleFor(const std::string& name, bool provider, bool configured);
  std::optional<Probe> ProbeModule(p11::Module module, bool finalizeAfterUse);
  void LoadVendorInterfaces(const TokenSettings& settings);
  // A vendor row's probe: the detection, or nothing.
  std::optional<Detection> ProbeVendor(const DriverRow& row, const TokenSettings& settings);
  void ArmExpiry();
  void KillExpiry();
  void ShowFinalTry();
  void ShowLocked();

  TokenEnvironment env_;
  // Shared with the keys handed out, which stop signing when it goes.
  std::shared_ptr<TokenSession> session_;
  std::unique_ptr<KeyBackend> backend_;
  VendorInterfaces vendor_;
  bool vendorDetected_ = false;
  std::optional<TokenIdentity> identity_;
  PinCache pinCache_;
  uint32_t expiryTimer_ = 0;
  bool finalizeAfterUse_ = false;
};

}  // namespace velumar::crypto::token
