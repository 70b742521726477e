// Signing members: CertSignData, GetSealData, VerifySpecData, GetCertInfo,
// and the process's signer session behind them.
#include <strings.h>

#include <cstdio>

#include "control/signing.h"
#include "control/web_object_impl.h"
#include "crypto/base64.h"
#include "crypto/certstore/cert_view.h"
#include "crypto/digest.h"
#include "platform/builtin_settings.h"
#include "platform/clock/clock.h"
#include "platform/fs/files.h"
#include "platform/option_bits.h"
#include "platform/return_codes.h"
#include "sources/dialogs/password_dialog.h"
#include "sources/http_client.h"

namespace velumar::control {

using com::S_FALSE;
using com::S_OK;

namespace {

constexpr size_t kMaxCertificateBytes = 65535;
constexpr size_t kDigestLength = 20;

// Wires the signer session to the process without copying its state. The callbacks hold a
// reference to the process and the three pfx pointers aim at its own fields, so the process must
// outlive the session, and a PFX set later by InstallPfxBytes needs no new session.
crypto::SignerEnvironment EnvironmentOf(Process& p) {
  crypto::SignerEnvironment env;
  env.ui = &p.ui();
  env.ansi = [&p]() -> const text::AnsiCodec& { return p.ansi(); };
  env.options = [&p] { return p.options(); };
  // Adds bits only: through this callback the session can switch options on but not off.
  env.setOptions = [&p](uint32_t bits) { p.options() |= bits; };
  env.pfxPath = &p.pfx.path;
  env.pfxPassword = &p.pfx.password;
  env.pfxData = &p.pfx.data;
  env.files = &p.files;
  env.askPassword = [&p] {
    return sources::PasswordDialog(p.ui(), p.ansi(), sources::DefaultPasswordPrompt(p.ansi()));
  };
  // With no PFX path the user picks one in the open-file dialog; Cancel, or
  // a platform without the dialog, ends the operation.
  env.choosePfxFile = [&p]() -> std::optional<std::string> {
    ui::OpenFileRequest request;
    request.filters = {{"Pfx Files(*.pfx)", "*.pfx"}};
    return p.ui().OpenFile(request);
  };
  env.now = [] { return static_cast<int64_t>(clock::WallClockNow()); };
  env.openMyStore = [] { return crypto::MyStore::OpenDefault(); };
  env.monotonicMs = [&p] { return p.clock().NowMilliseconds(); };
  env.tokenSettings = [&p] {
    const sources::Configuration& c = p.configuration;
    return crypto::token::TokenSettings{c.pkcs11Module, c.providerName, c.cardRemovalFlags,
                                        c.pinTimeSeconds, c.tokenDriverLibrary, c.tokenProviderName};
  };
  env.askPin = [&p] {
    return sources::PasswordDialog(p.ui(), p.ansi(), p.ansi().FromUtf8("请输入UKey密码"));
  };
  env.report = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  return env;
}

void ShowMessage(Process& p, const char* utf8Text, const char* utf8Title, ui::Icon icon) {
  p.ui().ShowMessage(
      {p.ansi().FromUtf8(utf8Text), p.ansi().FromUtf8(utf8Title), icon, ui::Buttons::Ok});
}

}  // namespace

// Creates the session on first use and does nothing while one exists, so callers need not check.
// An unset process.allowSigning counts as permission and is looked up at each call, so it may be
// set after the session.
void AttachSigner(Process& process) {
  if (process.signer) return;
  process.signer = std::make_shared<crypto::SignerSession>(EnvironmentOf(process));
  process.signer->allowSigning = [&process] {
    return !process.allowSigning || process.allowSigning();
  };
  // A weak pointer, so the hook stored in the process does not keep the session alive; once the
  // session is gone the hook does nothing.
  std::weak_ptr<crypto::SignerSession> weak = process.signer;
  process.dropSignerSelection = [weak] {
    if (auto session = weak.lock()) session->DropSelection();
  };
}

crypto::SignerSession& Signer(Process& process) {
  AttachSigner(process);
  return *process.signer;
}

bool IsOwnCertificate(Process& process, std::span<const uint8_t> der) {
  return Signer(process).IsOwnCertificate(der) == 0;
}

void ForgetSigner(Process& process, bool all) { Signer(process).ForgetSigner(all); }

// The copy is made before anything else changes, so a failed one returns false with the earlier
// PFX, path and password intact. The path is emptied on success because the bytes no longer come
// from that file.
bool InstallPfxBytes(Process& process, std::span<const uint8_t> pfx) {
  std::optional<LockedBytes> copy = LockedBytes::CopyOf(pfx);
  if (!copy) return false;
  process.pfx.data = std::move(*copy);
  process.pfx.path.clear();
  process.pfx.password.assign(settings::Builtin().defaultPfxPassword);
  process.options() |= option::kSignWithPfx;
  return true;
}

void ShowSealCertificate(Process& process, std::span<const uint8_t> certificate,
                         const std::function<int32_t()>& check) {
  crypto::ShowCertificateView(process.ui(), process.ansi(), certificate, check);
}

int32_t RemoveStoreCertificate(Process& process, const std::string& serialText) {
  return Signer(process).RemoveStoreCertificate(serialText);
}

// otherData is what the signature covers when record.digestSigned is false; for a signed digest
// CheckStoredSignature passes it empty.
int32_t CheckRecordSignature(const SealRecord& record, std::span<const uint8_t> otherData) {
  return crypto::CheckSealSignature({record.signature, record.signatureIsPkcs7, record.digestSigned,
                                     record.htmlDigest, otherData, record.certificate});
}

// Rebuilds the bytes the seal was signed over and checks them against the stored signature. An
// unsigned seal gives 0, not an error, so a caller that needs a signed seal has to test
// record.signature itself.
int32_t CheckStoredSignature(const SealRecord& record) {
  if (record.signature.empty()) return 0;
  std::vector<uint8_t> signedData;
  if (!record.digestSigned) {
    if (record.isCanvasImage) {
      // The canvas keeps its ink in serialised form; without ink there is no canvas.
      if (record.inkData.empty()) return rc::kInvalidData;
      signedData = record.inkData;
    } else {
      signedData = record.sealData;
    }
    uint32_t time = static_cast<uint32_t>(record.sealTime);
    // The seal time follows the data as four bytes, lowest first: 0x01020304 is appended as 04 03
    // 02 01. The order is part of the signed content, so changing it would make existing
    // signatures fail.
    for (int i = 0; i < 4; ++i) signedData.push_back(static_cast<uint8_t>(time >> (8 * i)));
  }
  return CheckRecordSignature(record, signedData);
}

// ---- CertSignData ----

HRESULT WebObjectImpl::CertSignData(const std::string& data, std::string_view, int32_t,
                                    std::string& result) {
  if (data.empty()) return S_FALSE;
  static constexpr std::string_view kDigestPrefix = "SHADATA:";
  std::vector<uint8_t> digest;
  // A caller with a finished SHA-1 value passes it in base64 after the prefix, which is matched
  // with its case; otherwise the data itself is hashed. Data shorter than the prefix simply
  // compares unequal.
  if (data.compare(0, kDigestPrefix.size(), kDigestPrefix) == 0) {
    digest = crypto::Base64Decode(std::string_view(data).substr(kDigestPrefix.size()));
    if (digest.size() != kDigestLength) return S_FALSE;
  } else {
    crypto::Sha1Value sha = crypto::Sha1Digest(std::string_view(data));
    digest.assign(sha.begin(), sha.end());
  }
  crypto::SignerSession& signer = Signer(process_);
  crypto::PreparedSigner prepared;
  // Signing takes two steps: the preparation yields a length, with 0 for failure, and the encoding
  // needs that length and the same prepared object.
  size_t length = signer.PreparePkcs7Signer(prepared);
  if (length == 0) return S_FALSE;
  std::vector<uint8_t> message = signer.EncodePkcs7Signature(digest, length, prepared);
  if (message.empty()) return S_FALSE;
  result = crypto::Base64Encode(message);
  return S_OK;
}

// ---- GetSealData ----

HRESULT WebObjectImpl::GetSealData(const std::string& name, int32_t type, std::string& result) {
  if (type != 0) return S_FALSE;
  result.clear();
  // The list searched is the master's, also when a holder is asked. No master, no match and an
  // unsigned seal all give S_OK with an empty result.
  std::shared_ptr<WebObject> master = Master();
  if (!master) return S_OK;
  for (const SealEntry& entry : master->impl().seals) {
    if (!master->impl().IsLive(entry) || (!name.empty() && entry.name != name)) continue;
    std::shared_ptr<WebObject> holder = master->impl().HolderOf(entry);
    if (holder && !holder->impl().record.signature.empty()) {
      result = crypto::Base64Encode(holder->impl().record.signature);
    }
    // The search ends at the first live match, signed or not; with an empty name that is the first
    // live seal.
    break;
  }
  return S_OK;
}

// ---- VerifySpecData ----

HRESULT WebObjectImpl::VerifySpecData(const std::string& source, const std::string& sign,
                                      const std::string& certPath, int32_t& result) {
  // Set in advance, because the early returns below with S_OK leave this code as the sign of
  // failure.
  result = rc::kUnknownError;
  if (source.empty() || sign.empty() || certPath.empty()) return S_FALSE;
  std::vector<uint8_t> signature = crypto::Base64Decode(sign);
  if (signature.empty()) {
    ShowMessage(process_, "无效的签名结果数据!", "警告", ui::Icon::Error);
    return S_OK;
  }
  std::vector<uint8_t> certificate;
  // Four letters decide, in either case, so https addresses are fetched too.
  if (certPath.size() >= 4 && strncasecmp(certPath.c_str(), "http", 4) == 0) {
    sources::HttpReply reply;
    int32_t code = sources::HttpFetch(certPath, false, {}, reply);
    // A fetch that succeeds with an empty or oversized reply has no error code of its own, so it
    // takes kUnknownError to have a text to show. The limit itself is allowed: 65535 bytes pass,
    // 65536 do not. A cancelled fetch returns without a message.
    if (code != 0 || reply.empty() || reply.size() > kMaxCertificateBytes) {
      if (code == 0) code = rc::kUnknownError;
      if (code != rc::kCancelled) {
        process_.ui().ShowMessage({process_.ansi().FromUtf8(rc::ReturnCodeTextUtf8(code)),
                                   process_.ansi().FromUtf8("无法获取指定证书"), ui::Icon::None,
                                   ui::Buttons::Ok});
      }
      return S_OK;
    }
    certificate.assign(reply.bytes().begin(), reply.bytes().end());
  } else {
    // Page script names this file: only a regular file of certificate size
    // inside the folders it may read from; anything else is a missing file.
    std::optional<std::vector<uint8_t>> bytes = fs::ReadPageNamedFile(
        process_.files, process_.ansi().ToUtf8(certPath), kMaxCertificateBytes);
    if (!bytes) {
      ShowMessage(process_, "无效的印章文件!", "警告", ui::Icon::Error);
      return S_OK;
    }
    certificate = std::move(*bytes);
  }
  crypto::Sha1Value digest = crypto::Sha1Digest(std::string_view(source));
  result = crypto::VerifyPlainSignature(digest, signature, certificate);
  return S_OK;
}

// ---- GetCertInfo ----

HRESULT WebObjectImpl::GetCertInfo(int32_t certType, int32_t, const std::string&,
                                   std::string& result) {
  crypto::SignerSession& signer = Signer(process_);
  crypto::SignerCertificate certificate;
  // A certificate that cannot be read or decoded gives S_OK with result untouched, whereas an
  // unknown type clears it.
  if (signer.ReadSignerCertificate(certificate) != 0) return S_OK;
  switch (certType) {
    case 3:
      result = crypto::Base64Encode(certificate.der);
      return S_OK;
    case 0:
    case 1:
    case 2: {
      std::optional<pki::Certificate> decoded = pki::Certificate::FromDer(certificate.der);
      if (!decoded) return S_OK;
      crypto::CertificateTexts texts = crypto::DescribeCertificate(*decoded, process_.ansi());
      result = certType == 0   ? texts.subjectName
               : certType == 1 ? texts.serialText
                               : texts.subjectDn;
      return S_OK;
    }
    default:
      result.clear();
      return S_OK;
  }
}

}  // namespace velumar::control

namespace velumar::control {

// ---- CardLogin: logs in to the detected key in advance ----

HRESULT WebObjectImpl::CardLogin(std::string_view pin, int32_t& result) {
  // The PIN's ANSI copy lives in wiped storage only.
  const SecretString ansiPin(pin);
  // The outcome is in result alone; the method returns S_OK for a failed login as well.
  result = Signer(process_).CardLoginToken(ansiPin);
  return com::S_OK;
}

}  // namespace velumar::control
