/*
 * Finds out which key signs for the user and hands out its certificate and identity. DetectToken
 * sets the provider: it probes the hardware tokens and, when the options ask for it, takes a
 * certificate from the My store or a PFX through OpenSignerStore and then SelectSignerCertificate.
 * Methods that need a key call HasProvider, which starts detection when no provider is set, and
 * then open containers through the provider table. They share providerName_ and keyType_;
 * ForgetProvider clears both, so that the next such call detects afresh.
 */
#include "crypto/signing/signer.h"

#include <array>
#include <cstdio>
#include <random>
#include <tuple>

#include "crypto/certstore/decode_certificate.h"
#include "platform/bytes.h"
#include "platform/fs/files.h"
#include "platform/option_bits.h"
#include "platform/return_codes.h"

namespace velumar::crypto {
namespace {

using rc::kNoPrivateKey;
using rc::kNoSigner;

// 1 MiB, the bound for a picked file and for one named by page script alike.
constexpr size_t kMaxPfxFile = 1u << 20;

// Gives an imported key a random name, so that keys of several PFX imports can be held side by
// side. The text has 38 characters, which with the NUL take 39 of the 40 bytes.
std::string NewContainerName() {
  std::random_device rd;
  uint8_t b[16];
  for (uint8_t& x : b) x = static_cast<uint8_t>(rd());
  char text[40];
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return text;
}

// Both ends of the period count as valid.
bool ValidAt(const pki::Certificate& c, int64_t now) {
  return c.NotBefore() <= now && now <= c.NotAfter();
}

bool SameProviderInfo(const KeyProviderInfo& info, const SignerEntry& entry) {
  return info.provider == entry.provider && info.container == entry.container;
}

}  // namespace

// The callbacks given to the software keys and the token drivers capture `this`, so the session
// must stay at one address while they exist. They look into env_ each time they run and supply a
// fallback where a hook is not set.
SignerSession::SignerSession(SignerEnvironment environment)
    : env_(std::move(environment)),
      software_([this]() -> std::optional<MyStore> {
        return env_.openMyStore ? env_.openMyStore() : MyStore::OpenDefault();
      }),
      providers_(software_) {
  token::TokenEnvironment tokenEnv;
  tokenEnv.ui = env_.ui;
  tokenEnv.ansi = env_.ansi;
  // now() counts seconds, hence the factor 1000 when no monotonic clock is supplied.
  tokenEnv.monotonicMs = [this] {
    return env_.monotonicMs ? env_.monotonicMs() : env_.now() * 1000;
  };
  tokenEnv.settings = [this] {
    return env_.tokenSettings ? env_.tokenSettings() : token::TokenSettings{};
  };
  tokenEnv.askPin = [this] { return env_.askPin ? env_.askPin() : std::optional<SecretString>(); };
  tokenEnv.report = env_.report;
  tokens_ = std::make_unique<token::TokenDrivers>(std::move(tokenEnv));
}

SignerSession::~SignerSession() = default;

void SignerSession::ShowError(const std::string& utf8Text) {
  if (env_.ui == nullptr) return;
  env_.ui->ShowMessage(
      {ansi().FromUtf8(utf8Text), ansi().FromUtf8("错误"), ui::Icon::Warning, ui::Buttons::Ok});
}

// ---- A. OpenSignerStore ----

int32_t SignerSession::OpenSignerStore() {
  // A store that is already open is reused. It stays until a selection fails or is cancelled, or
  // until ForgetSigner or DropSelection closes it.
  if (signerStore_) return 0;
  if ((env_.options() & option::kSignWithPfx) == 0) {
    std::optional<MyStore> store = env_.openMyStore ? env_.openMyStore() : MyStore::OpenDefault();
    if (!store) return rc::kNoSigner;
    signerStore_ = store->Certificates();
    return 0;
  }
  // Both are references to what the environment points at, so clearing them below changes the
  // owner's values too. The pointers must be set whenever kSignWithPfx is on.
  std::string& path = *env_.pfxPath;
  LockedBytes& data = *env_.pfxData;
  // PFX bytes handed over in memory are used as they are: no file is read.
  if (!data.empty()) {
    if (!pki::IsPkcs12(data.bytes())) {
      data.Reset();
      path.clear();
      return rc::kNoPfxStore;
    }
    return ImportPfx(data.bytes());
  }
  if (path.empty()) {
    std::optional<std::string> chosen = env_.choosePfxFile ? env_.choosePfxFile() : std::nullopt;
    if (!chosen || chosen->empty()) return rc::kCancelled;
    path = *chosen;
    // Remembering the pick is what lets the read below tell the user's own choice from a path set
    // by others. A container preset by an earlier selection does not belong to this file and is
    // dropped.
    pickedPfxPath_ = path;
    presetContainer_.clear();
  }
  // A file the user picked is read wherever it is. Page script names any
  // other: only a regular file of bounded size inside the folders it may read
  // from.
  const std::string utf8Path = ansi().ToUtf8(path);
  // Stays without a value when the path was not picked and no file rules are supplied; that ends
  // as kPfxUnreadable, the same as a failed read.
  std::optional<std::vector<uint8_t>> bytes;
  if (!pickedPfxPath_.empty() && path == pickedPfxPath_)
    bytes = fs::ReadRegularFile(utf8Path, kMaxPfxFile);
  else if (env_.files != nullptr)
    bytes = fs::ReadPageNamedFile(*env_.files, utf8Path, kMaxPfxFile);
  if (!bytes) {
    // With the path cleared, the next call asks the user for a file instead of trying this one
    // again.
    path.clear();
    return rc::kPfxUnreadable;
  }
  if (bytes->empty() || !pki::IsPkcs12(*bytes)) {
    WipeBytes(*bytes);
    path.clear();
    return rc::kNoPfxStore;
  }
  // The file's bytes are wiped whether or not the import succeeds. A failed import leaves the path
  // set, so the next call reads the same file again.
  int32_t rc = ImportPfx(*bytes);
  WipeBytes(*bytes);
  return rc;
}

// Tries the stored password, then no password, and only then asks the user, once. A password left
// over from another file therefore does not stop an unprotected one from opening. The store and
// the containers are built only after the contents could be read, so a failure leaves signerStore_
// as it was.
int32_t SignerSession::ImportPfx(std::span<const uint8_t> bytes) {
  SecretString& password = *env_.pfxPassword;
  // The password is kept in the ANSI code page while the import takes UTF-8, so it is converted
  // for each try. An empty one is passed as a null pointer, meaning no password.
  auto tryImport = [&](const SecretString& ansiPassword) {
    if (ansiPassword.empty()) return pki::ImportPkcs12(bytes, nullptr);
    const SecretString utf8 = ansi().ToUtf8Secret(ansiPassword.str());
    return pki::ImportPkcs12(bytes, &utf8);
  };
  pki::Result<pki::Pkcs12Contents> contents = tryImport(password);
  if (!contents && !password.empty()) contents = tryImport(SecretString());
  if (!contents) {
    std::optional<SecretString> typed = env_.askPassword ? env_.askPassword() : std::nullopt;
    if (!typed) {
      password.clear();
      return rc::kCancelled;
    }
    password = *typed;
    contents = tryImport(password);
    if (!contents) {
      // A wrong password typed by the user is not kept.
      password.clear();
      return rc::kWrongPassword;
    }
  }

  // Each key becomes an in-memory container; its certificate is the one with
  // the same local key id, else the one whose public key matches.
  CertificateStore store;
  // Marks certificates already given to a key, so that two keys cannot claim the same one; what
  // stays unmarked is added at the end.
  std::vector<bool> used(contents->certificates.size(), false);
  for (pki::Pkcs12Key& key : contents->keys) {
    std::optional<size_t> match;
    for (size_t i = 0; i < contents->certificates.size() && !match; ++i) {
      const auto& c = contents->certificates[i];
      // Without the test for an empty id, a key lacking one would match the first certificate that
      // lacks one too.
      if (!used[i] && !key.localKeyId.empty() && c.localKeyId == key.localKeyId) match = i;
    }
    for (size_t i = 0; i < contents->certificates.size() && !match; ++i) {
      if (!used[i] && key.key.Matches(contents->certificates[i].certificate)) match = i;
    }
    // A key without a matching certificate still becomes a container, but gets no store entry and
    // so cannot be offered for selection.
    KeyContainer container{NewContainerName(), kAtKeyExchange, key.key, std::nullopt};
    if (match) {
      used[*match] = true;
      container.certificate = contents->certificates[*match].certificate;
      // The container name and provider recorded here are the link from the certificate back to
      // its key; SelectSignerCertificate reads them to build its entries.
      store.push_back({*container.certificate, KeyProviderInfo{container.name, kEnhancedProvider,
                                                               kProvRsaFull, kAtKeyExchange}});
    }
    software_.AddImported(std::move(container));
  }
  for (size_t i = 0; i < contents->certificates.size(); ++i) {
    // Certificates without a key, such as those of issuers, stay in the store without provider
    // information, and the selection passes over them.
    if (!used[i]) store.push_back({contents->certificates[i].certificate, std::nullopt});
  }
  signerStore_ = std::move(store);
  return 0;
}

// ---- B. SelectSignerCertificate ----

int32_t SignerSession::SelectSignerCertificate(const SelectionOutputs& outputs) {
  // OpenSignerStore must have succeeded before. When a certificate is already chosen, the search
  // and the dialog are skipped and only the outputs are filled from it.
  if (!signerStore_) return rc::kNoPfxStore;
  if (!chosenCertificate_) {
    std::vector<SignerEntry> entries;
    int64_t now = env_.now();
    for (const StoreCertificate& c : *signerStore_) {
      if (!c.keyProvider) continue;
      const KeyProviderInfo& info = *c.keyProvider;
      if (info.providerType != kProvRsaFull ||
          (info.keySpec != kAtSignature && info.keySpec != kAtKeyExchange)) {
        continue;
      }
      bool listed = false;
      // One row per container: once a certificate of a container is listed, later ones naming the
      // same container are passed over.
      for (const SignerEntry& e : entries) listed = listed || e.container == info.container;
      if (listed || !ValidAt(c.certificate, now)) continue;
      CertificateTexts texts = DescribeCertificate(c.certificate, ansi());
      entries.push_back({texts.serialText, texts.subjectName, texts.issuerName, texts.subjectDn,
                         info.container, info.provider, info.providerType, texts.notAfter,
                         info.keySpec});
    }
    if (entries.empty()) {
      // Closing the store makes the next attempt open it again, so a certificate added in the
      // meantime can be found.
      signerStore_.reset();
      return rc::kNoSigner;
    }
    size_t choice = 0;
    // A single candidate is taken without asking; the dialog appears from two on.
    if (entries.size() > 1) {
      std::optional<size_t> picked = RunSelectionDialog(entries);
      if (!picked) {
        signerStore_.reset();
        return rc::kCancelled;
      }
      choice = *picked;
    }
    const SignerEntry& entry = entries[choice];
    for (const StoreCertificate& c : *signerStore_) {
      if (c.keyProvider && SameProviderInfo(*c.keyProvider, entry)) {
        chosenCertificate_ = c.certificate;
        chosenEntry_ = entry;
        // A preset container marks a signer that came from selection. ReadPolledSignerCertificate
        // then uses it instead of searching the provider's containers, and CardLoginToken needs no
        // PIN for it.
        presetContainer_ = entry.container;
        presetProvider_ = entry.provider;
        break;
      }
    }
  }
  if (presetContainer_.empty() || !chosenEntry_) return rc::kNoSigner;
  const int cp = ansi().codePage();
  if (outputs.subjectName) *outputs.subjectName = text::CutAnsi(chosenEntry_->subjectName, 127, cp);
  if (outputs.serialText) *outputs.serialText = text::CutAnsi(chosenEntry_->serialText, 127, cp);
  if (outputs.subjectDn) *outputs.subjectDn = text::CutAnsi(chosenEntry_->subjectDn, 511, cp);
  if (outputs.der && chosenCertificate_) *outputs.der = chosenCertificate_->Der();
  return 0;
}

// Returns an index into `entries`, or nothing when the user cancels or there is no user interface;
// the caller reports both as kCancelled.
std::optional<size_t> SignerSession::RunSelectionDialog(const std::vector<SignerEntry>& entries) {
  if (env_.ui == nullptr) return std::nullopt;
  const text::AnsiCodec& a = ansi();
  ui::DialogRequest request;
  request.id = 109;
  request.title = a.FromUtf8("选择证书");
  request.texts = {a.FromUtf8("选择要使用的证书")};
  request.columns = {{a.FromUtf8("颁发给"), 150},
                     {a.FromUtf8("颁发者"), 100},
                     {a.FromUtf8("截至日期"), 100},
                     {a.FromUtf8("好记的名字"), 50}};
  for (const SignerEntry& e : entries) {
    request.rows.push_back(
        {e.subjectName, e.issuerName, DateText(e.expiry, a), a.FromUtf8("<无>")});
  }
  request.buttons = {a.FromUtf8("确 定"), a.FromUtf8("取 消")};
  ui::UiServices& services = *env_.ui;
  // Confirming without a valid row shows a message and refuses the result.
  auto accept = [&](const ui::DialogResult& r) {
    if (r.row >= 0 && static_cast<size_t>(r.row) < entries.size()) return true;
    services.ShowMessage({a.FromUtf8("您必须选择一个有效的证书!"), a.FromUtf8("提示"),
                          ui::Icon::Information, ui::Buttons::Ok});
    return false;
  };
  // The row is checked once more after the dialog, because the caller uses it directly as an index
  // into its entries.
  ui::DialogResult result = services.RunDialog(request, accept);
  if (result.button == ui::DialogResult::Button::Cancel || result.row < 0 ||
      static_cast<size_t>(result.row) >= entries.size()) {
    return std::nullopt;
  }
  return static_cast<size_t>(result.row);
}

// ---- C. ForgetSigner ----

void SignerSession::ForgetSigner(bool all) {
  // With `all` false the chosen entry, the preset container, the imported keys and the PFX inputs
  // survive, so the same signer can still be reached by its container. With `all` true they go as
  // well.
  chosenCertificate_.reset();
  signerStore_.reset();
  selectionDone_ = false;
  if (!all) return;
  env_.pfxData->Reset();
  env_.pfxPath->clear();
  env_.pfxPassword->clear();
  DropSelection();
}

void SignerSession::DropSelection() {
  chosenCertificate_.reset();
  chosenEntry_.reset();
  signerStore_.reset();
  selectionDone_ = false;
  presetContainer_.clear();
  presetProvider_.clear();
  software_.DropImported();
  // Only a software provider is forgotten with the selection; a hardware token found earlier does
  // not depend on it and stays detected.
  if (providerName_ && ProviderTable::IsSoftwareProvider(*providerName_)) ForgetProvider();
  DropCache();
}

// Without a provider name the next HasProvider call runs a full detection, as the 15-second
// shortcut in DetectToken applies only while a name is set. The table also lets go of the token's
// backend.
void SignerSession::ForgetProvider() {
  providerName_.reset();
  keyType_ = 0;
  tokenDetected_ = false;
  providers_.SetToken({}, nullptr);
}

int64_t SignerSession::MonotonicSeconds() const {
  return env_.monotonicMs ? env_.monotonicMs() / 1000 : env_.now();
}

// A signer that is not on a token counts as present. For a removed token the provider and the
// cached certificate are dropped, so that neither is used for the next one.
bool SignerSession::TokenStillThere() {
  if (!OnToken()) return true;
  if (tokens_->Present()) return true;
  ForgetProvider();
  DropCache();
  return false;
}

int32_t SignerSession::TokenPin(const SecretString* scriptPin, bool useCache) {
  return tokens_->Login(scriptPin, useCache);
}

KeyBackend* SignerSession::DetectedBackend() {
  if (!providerName_) return nullptr;
  return providers_.Find(*providerName_);
}

// Not a plain query: with no provider set it runs DetectToken, which may ask for a file, a
// password or a certificate.
bool SignerSession::HasProvider() {
  if (!providerName_ && DetectToken() != 0) return false;
  return providerName_.has_value();
}

// ---- FindKeyContainer: signature keys first, then exchange keys ----

SignerSession::FoundContainer SignerSession::FindKeyContainer(KeyBackend& backend) {
  // The key type is the outer loop, so a signature key in any position goes before an exchange
  // key: with an exchange key in the first container and a signature key in the second, the second
  // is returned.
  FoundContainer found;
  std::optional<std::vector<std::string>> names = backend.EnumerateContainers();
  if (!names) {
    found.enumerationFailed = true;
    return found;
  }
  for (uint32_t spec : {kAtSignature, kAtKeyExchange}) {
    for (const std::string& name : *names) {
      std::optional<KeyContainer> c = backend.OpenContainer(name);
      // A container that cannot be opened ends the pass for this key type; the names after it are
      // not tried.
      if (!c) break;
      if (c->keySpec == spec) {
        found.container = std::move(c);
        return found;
      }
    }
  }
  return found;
}

// Each failure forgets the provider, so the next call detects again. A missing backend or a failed
// listing gives kNoSigner, a listing without a usable key kNoPrivateKey.
int32_t SignerSession::FindDetectedContainer(std::optional<KeyContainer>& container) {
  KeyBackend* backend = DetectedBackend();
  if (backend == nullptr) {
    ForgetProvider();
    return rc::kNoSigner;
  }
  FoundContainer found = FindKeyContainer(*backend);
  if (found.enumerationFailed || !found.container) {
    ForgetProvider();
    return found.enumerationFailed ? rc::kNoSigner : rc::kNoPrivateKey;
  }
  container = std::move(found.container);
  return 0;
}

// Serves tokens whose containers hold no certificate. `storeFailed` tells a store that could not
// be opened from one without a match, which both return nothing.
std::optional<pki::Certificate> SignerSession::CertificateFromMyStore(bool& storeFailed) {
  storeFailed = false;
  std::optional<MyStore> store = env_.openMyStore ? env_.openMyStore() : MyStore::OpenDefault();
  if (!store) {
    storeFailed = true;
    return std::nullopt;
  }
  CertificateStore certificates = store->Certificates();
  for (uint32_t spec : {kAtSignature, kAtKeyExchange}) {
    for (const StoreCertificate& c : certificates) {
      if (c.keyProvider && c.keyProvider->keySpec == spec && providerName_ &&
          c.keyProvider->provider == *providerName_) {
        return c.certificate;
      }
    }
  }
  return std::nullopt;
}

// ---- D. ReadSignerIdentity ----

int32_t SignerSession::ReadSignerIdentity(SignerIdentity& identity) {
  if (!HasProvider()) return rc::kNoSigner;
  // A selected signer is answered from the stored entry without opening a container. Only these
  // two fields are set; the issuer and subject DN keep what the caller had in them.
  if (!presetContainer_.empty() && chosenEntry_) {
    identity.subjectName = chosenEntry_->subjectName;
    identity.serialText = chosenEntry_->serialText;
    return 0;
  }
  std::optional<KeyContainer> container;
  if (int32_t rc = FindDetectedContainer(container); rc != 0) return rc;
  std::optional<pki::Certificate> certificate = container->certificate;
  if (!certificate) {
    bool storeFailed = false;
    certificate = CertificateFromMyStore(storeFailed);
    if (!certificate) return storeFailed ? rc::kNoSigner : rc::kNoPrivateKey;
  }
  CertificateTexts texts = DescribeCertificate(*certificate, ansi());
  identity.subjectName = texts.subjectName;
  identity.serialText = texts.serialText;
  identity.issuerName = texts.issuerName;
  identity.subjectDn = texts.subjectDn;
  return 0;
}

// ---- E. ReadSignerCertificate ----

int32_t SignerSession::ReadSignerCertificate(SignerCertificate& out) {
  // The presence check must come before the cache is consulted, or the certificate of a removed
  // token would still be returned. ReadPolledSignerCertificate does not make this check itself.
  if (!TokenStillThere()) DropCache();
  return ReadPolledSignerCertificate(out);
}

int32_t SignerSession::ReadPolledSignerCertificate(SignerCertificate& out) {
  if (cache_) {
    // The cached certificate belongs to one device. When the key type or any part of the device
    // identity differs, another token or signer is in use and the entry is discarded.
    if (cache_->keyType == keyType_ && cache_->deviceIdA == deviceIdA_ &&
        cache_->deviceIdB == deviceIdB_ && cache_->deviceIdText == deviceIdText_ && providerName_) {
      out = cache_->certificate;
      return 0;
    }
    DropCache();
  }
  if (!HasProvider()) return rc::kNoSigner;

  std::optional<KeyContainer> container;
  if (!presetContainer_.empty()) {
    uint32_t spec = chosenEntry_ ? chosenEntry_->keySpec : kAtKeyExchange;
    // The chosen certificate is at hand, so no container is opened and nothing is cached. The
    // branch below serves a signer whose certificate was forgotten while its container stayed
    // preset.
    if (chosenCertificate_) {
      out = {chosenCertificate_->Der(), spec, presetContainer_};
      return 0;
    }
    KeyBackend* backend = DetectedBackend();
    if (backend) container = backend->OpenContainer(presetContainer_);
    if (!container || container->keySpec != spec) {
      ForgetProvider();
      return rc::kNoSigner;
    }
  } else {
    if (int32_t rc = FindDetectedContainer(container); rc != 0) return rc;
    if (!container->certificate) {
      bool storeFailed = false;
      std::optional<pki::Certificate> fromStore = CertificateFromMyStore(storeFailed);
      if (!fromStore) return rc::kNoSigner;
      // A certificate from the My store is paired with the key type and name of the container
      // found on the provider. It is not cached, so the store is read again next time.
      out = {fromStore->Der(), container->keySpec, container->name};
      return 0;
    }
  }
  // A preset container without a certificate ends here with the same code as a certificate outside
  // its validity period.
  if (!container->certificate || !ValidAt(*container->certificate, env_.now())) {
    return rc::kCertificateExpired;
  }
  out = {container->certificate->Der(), container->keySpec, container->name};
  cache_ = CertificateCache{keyType_, deviceIdA_, deviceIdB_, deviceIdText_, out};
  return 0;
}

// ---- F. IsOwnCertificate ----

int32_t SignerSession::IsOwnCertificate(std::span<const uint8_t> der) {
  if (!HasProvider()) return rc::kNoSigner;
  // Issuer and serial alone could be copied into a self-made certificate;
  // the public key must be the same too.
  auto same = [](const pki::Certificate& a, const pki::Certificate& b) {
    return a.SameIssuerAndSerial(b) && a.SamePublicKey(b);
  };
  // A chosen certificate is the only one compared; the provider's containers are searched only
  // without one. In both cases kKeyError means the given bytes could not be decoded and
  // kUnknownError that they are a different certificate.
  if (chosenCertificate_) {
    std::optional<pki::Certificate> given = DecodeCertificate(der);
    if (!given) return rc::kKeyError;
    return same(*given, *chosenCertificate_) ? 0 : rc::kUnknownError;
  }
  KeyBackend* backend = DetectedBackend();
  std::optional<std::vector<std::string>> names =
      backend ? backend->EnumerateContainers() : std::nullopt;
  if (!names) {
    ForgetProvider();
    return rc::kNoSigner;
  }
  if (names->empty()) return rc::kNoPrivateKey;
  std::optional<pki::Certificate> given = DecodeCertificate(der);
  if (!given) return rc::kKeyError;
  for (const std::string& name : *names) {
    std::optional<KeyContainer> c = backend->OpenContainer(name);
    if (!c) break;
    if (c->certificate && same(*given, *c->certificate)) return 0;
  }
  return rc::kUnknownError;
}

// ---- H. RemoveStoreCertificate ----

int32_t SignerSession::RemoveStoreCertificate(const std::string& serialText) {
  std::optional<MyStore> store = env_.openMyStore ? env_.openMyStore() : MyStore::OpenDefault();
  if (!store) return rc::kNoSigner;
  // An empty serial names no certificate (it never means "the first one").
  if (!serialText.empty()) {
    // A certificate qualifies only if its provider is known and its container opens. The loop ends
    // at the first match, so one call removes at most one.
    for (const StoreCertificate& c : store->Certificates()) {
      if (!c.keyProvider || c.keyProvider->providerType != kProvRsaFull ||
          (c.keyProvider->keySpec != kAtKeyExchange && c.keyProvider->keySpec != kAtSignature)) {
        continue;
      }
      KeyBackend* backend = providers_.Find(c.keyProvider->provider, c.keyProvider->providerType);
      if (backend == nullptr || !backend->OpenContainer(c.keyProvider->container)) continue;
      if (SerialText(c.certificate) == serialText) {
        store->Remove(c.certificate);
        break;
      }
    }
  }
  // The signer is forgotten even when nothing matched. A result of 0 means that the store could be
  // opened, not that a certificate was removed.
  ForgetSigner(true);
  return 0;
}

// ---- DetectToken (software signer branch) ----

void DeviceIdentityOf(const std::string& idText, std::string& folded, uint32_t& a, uint32_t& b) {
  // Folds a text of any length into 16 byte sums, each modulo 256. With seventeen "1" characters
  // (0x31) the last one lands on slot 0 again, giving 0x62 there and 0x31 elsewhere. The four
  // words are then added in pairs; a text of up to 8 bytes leaves `a` at 0.
  std::array<uint8_t, 16> sum{};
  for (size_t i = 0; i < idText.size(); ++i) {
    sum[i % 16] = static_cast<uint8_t>(sum[i % 16] + static_cast<uint8_t>(idText[i]));
  }
  folded.assign(reinterpret_cast<const char*>(sum.data()), std::min<size_t>(idText.size(), 16));
  const bytes::View words(sum);
  b = words.u32(0) + words.u32(4);
  a = words.u32(8) + words.u32(12);
}

// The token drivers probe the detection table; the first token found gives
// the key type, the provider name (served by the token's backend) and the
// device identity.
void SignerSession::ProbeHardwareTokens() {
  std::optional<token::Detection> found = tokens_->Detect();
  if (!found) {
    // The cache is dropped only when a token was there before; a software signer's entry is left
    // alone.
    if (tokenDetected_) DropCache();
    tokenDetected_ = false;
    providers_.SetToken({}, nullptr);
    return;
  }
  keyType_ = found->keyType;
  providerName_ = found->provider;
  tokenDetected_ = true;
  if (found->setsOptions != 0 && env_.setOptions) env_.setOptions(found->setsOptions);
  providers_.SetToken(found->provider, tokens_->backend());
  DeviceIdentityOf(found->idText, deviceIdText_, deviceIdA_, deviceIdB_);
  // An interface that gives the numbers itself keeps its whole text.
  if (found->numbers) {
    std::tie(deviceIdA_, deviceIdB_) = *found->numbers;
    deviceIdText_ = found->idText;
  }
}

int32_t SignerSession::DetectToken() {
  int64_t now = MonotonicSeconds();
  if (providerName_) {
    // Each call renews the time, so only a gap of 15 seconds or more leads to a new probe. Calls
    // at 100, 110 and 120 return at once; one at 135 probes, since 135 is not below 120 + 15.
    int64_t previous = lastDetection_;
    lastDetection_ = now;
    if (now < previous + 15) return 0;
  }
  keyType_ = 0;
  providerName_.reset();
  ProbeHardwareTokens();
  if (providerName_) lastDetection_ = now;
  // Read after the probe, because a token just found may have changed the options through
  // setOptions.
  uint32_t options = env_.options();
  if ((options & (option::kSignWithPfx | option::kSignerFromMyStore)) != 0) {
    // A selection made earlier is taken up again, so a repeated probe does not ask the user a
    // second time.
    if (selectionDone_ && chosenEntry_) {
      providerName_ = chosenEntry_->provider;
    } else {
      std::string serial;
      int32_t r = OpenSignerStore();
      if (r == 0) r = SelectSignerCertificate({nullptr, &serial, nullptr, nullptr});
      if (r != 0) {
        // A failed or cancelled selection also discards a token that the probe has just found.
        ForgetProvider();
        return r;
      }
      selectionDone_ = true;
      // The entry is certain to exist here, as SelectSignerCertificate returns 0 only with one.
      providerName_ = chosenEntry_->provider;
      tokenDetected_ = tokenDetected_ && keyType_ != 0;
      // Without a token the certificate's serial text serves as the device identity, so the cache
      // can still tell one signer from another.
      if (keyType_ == 0) DeviceIdentityOf(serial, deviceIdText_, deviceIdA_, deviceIdB_);
    }
    lastDetection_ = now;
  }
  return keyType_ != 0 || selectionDone_ ? 0 : rc::kNoSigner;
}

}  // namespace velumar::crypto

namespace velumar::crypto {

// ---- ReadTokenSealObject: by key type ----

int32_t SignerSession::ReadTokenSealObject(std::vector<uint8_t>& seal) {
  seal.clear();
  // Has to precede the switch, since for a removed token it resets keyType_. The output is cleared
  // even before that, so this failure leaves it empty.
  if (!TokenStillThere()) return rc::kNoSigner;
  switch (keyType_) {
    case 2:
    case 12:
      return rc::kNotSupported;
    case 1:
    case 4:
    case 5:
      return tokens_->ReadVendorSeal(keyType_, seal);
    case 19:
    case 50:
    case 71:
    case 0:
      return rc::kCspNotInstalled;
    default:
      break;
  }
  if (!OnToken()) return rc::kCspNotInstalled;
  return tokens_->ReadSealObject(seal);
}

// ---- CardLoginToken ----

int32_t SignerSession::CardLoginToken(const SecretString& ansiPin) {
  if (!TokenStillThere() || !HasProvider()) return rc::kNoSigner;
  if (!presetContainer_.empty()) return 0;
  KeyBackend* backend = DetectedBackend();
  std::optional<std::vector<std::string>> names =
      backend ? backend->EnumerateContainers() : std::nullopt;
  if (!names) return rc::kWrongPin;
  std::optional<KeyContainer> found;
  for (uint32_t spec : {kAtSignature, kAtKeyExchange}) {
    for (const std::string& name : *names) {
      std::optional<KeyContainer> c = backend->OpenContainer(name);
      // Stricter than FindKeyContainer: a container that does not open fails the login at once
      // instead of ending the pass.
      if (!c) return rc::kWrongPin;
      if (c->keySpec == spec) {
        found = std::move(c);
        break;
      }
    }
    if (found) break;
  }
  if (!found) {
    ForgetProvider();
    return rc::kNoPrivateKey;
  }
  if (!OnToken()) return 0;  // software keys have no PIN
  const int32_t pinTime = env_.tokenSettings ? env_.tokenSettings().pinTimeSeconds : 0;
  const bool cacheOn = pinTime > 0;
  // An empty PIN is passed as null, which tells the drivers that the caller supplied none. The PIN
  // may be cached only when the settings give a positive time.
  int32_t r = TokenPin(ansiPin.empty() ? nullptr : &ansiPin, cacheOn);
  if (r != 0) return r == rc::kNoSigner ? rc::kNoSigner : rc::kWrongPin;
  // Reached without a PIN from the caller and with caching off; in the other cases the result of
  // the login is enough.
  if (!cacheOn && ansiPin.empty()) {
    // Without a PIN the key proves itself by signing the probe text (its
    // terminating NUL included).
    static constexpr char kProbe[] = "Pennoth-QZ.R.";
    pki::Result<std::vector<uint8_t>> probe = found->key.SignSha1(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kProbe), sizeof kProbe));
    if (!probe) return rc::kNoPrivateKey;
  }
  return 0;
}

}  // namespace velumar::crypto
