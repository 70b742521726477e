/*
 * Asks for, checks, sets and removes the passwords that guard a seal. A procedure wraps its
 * services in a Procedures object, runs a dialog through it, digests the typed text and compares
 * that digest with the caller's record or writes it there. An optional without a value means a
 * cancelled dialog at every layer, while one holding an empty text means OK was pressed with
 * nothing typed. For the protection and position-lock passwords the set flag, not the digest's
 * content, tells whether a password exists, so flag and digest change together.
 */
#include "sources/dialogs/seal_passwords.h"

#include "crypto/digest.h"
#include "platform/option_bits.h"
#include "platform/return_codes.h"
#include "sources/dialogs/password_dialog.h"

namespace velumar::sources {
namespace {

// Limits the input fields of both dialogs built here and is applied again when their answers are
// read.
constexpr size_t kPasswordBytes = 31;

// The limit counts bytes in the dialog's code page, not characters. In GBK, 15 Chinese characters
// take 30 bytes and fit, while a 16th would need 32 and exceeds the 31. A field missing from the
// answer gives an empty text.
SecretString TypedField(const ui::DialogResult& r, const std::string& name, int codePage) {
  SecretString out;
  auto it = r.fields.find(name);
  if (it != r.fields.end()) out.assign(text::CutAnsi(it->second, kPasswordBytes, codePage));
  return out;
}

ui::DialogField SecretField(const char* name, std::string label) {
  return {name, std::move(label), "", true, kPasswordBytes};
}

void ShowWarning(ui::UiServices& ui, const text::AnsiCodec& ansi, const char* text) {
  ui::MessageBoxRequest box;
  box.text = ansi.FromUtf8(text);
  box.title = ansi.FromUtf8("警告");
  box.icon = ui::Icon::Warning;
  ui.ShowMessage(box);
}

// N is deduced from both arguments, so comparing a 20-byte SHA-1 digest with a 16-byte MD5 digest
// does not compile.
template <size_t N>
bool SameDigest(const std::array<uint8_t, N>& a, const std::array<uint8_t, N>& b) {
  return ConstantTimeEqual(a, b);
}

// What the procedures share: the services with a code page and the texts.
class Procedures {
 public:
  // Only references are kept, so the services and the codec they name must outlive this object.
  // The procedures below build it as a local for a single call.
  explicit Procedures(const PasswordServices& s)
      : services_(s), ansi_(s.ansi != nullptr ? *s.ansi : Gbk()) {}

  void Notice(const char* text, const char* title) const {
    if (services_.ui == nullptr) return;
    ui::MessageBoxRequest box;
    box.text = ansi_.FromUtf8(text);
    box.title = ansi_.FromUtf8(title);
    services_.ui->ShowMessage(box);
  }
  std::optional<SecretString> AskPassword(const char* prompt) const {
    if (services_.ui == nullptr) return std::nullopt;
    return PasswordDialog(*services_.ui, ansi_, ansi_.FromUtf8(prompt), services_.ownerWindow);
  }
  std::optional<PasswordChange> AskChange() const {
    if (services_.ui == nullptr) return std::nullopt;
    return ChangePasswordDialog(*services_.ui, ansi_, services_.ownerWindow);
  }
  std::optional<SecretString> AskNew(const char* prompt) const {
    if (services_.ui == nullptr) return std::nullopt;
    return SetPasswordDialog(*services_.ui, ansi_, ansi_.FromUtf8(prompt), services_.ownerWindow);
  }
  bool Option(uint32_t bit) const { return (services_.options & bit) != 0; }
  const PasswordServices& services() const { return services_; }

  // The identity check: a seal with a certificate passes when the
  // certificate is the user's; a failure shows why when `tell` is set.
  // nullopt: the seal has no certificate.
  std::optional<bool> IdentityCheck(std::span<const uint8_t> certificate, bool tell) const {
    if (certificate.empty()) return std::nullopt;
    // Without a test function the code is kNoSigner, so a seal that carries a certificate takes
    // the failure path instead of passing unchecked.
    int32_t code =
        services_.certificateTest ? services_.certificateTest(certificate) : rc::kNoSigner;
    if (code == rc::kOk) return true;
    if (tell && services_.ui != nullptr) {
      ShowWarning(*services_.ui, ansi_,
                  code == rc::kUnknownError ? "身份不匹配,请核实!" : "未发现有效证书,请核实!");
    }
    return false;
  }

 private:
  // The local static is built at the first call and lives until the program ends, which lets ansi_
  // refer to it.
  static const text::AnsiCodec& Gbk() {
    static const text::AnsiCodec codec(936);
    return codec;
  }
  const PasswordServices& services_;
  const text::AnsiCodec& ansi_;
};

// Dialog 107 applied to one password: the old one must match `digest`; a new
// one replaces it, an empty one removes it (zeros, flag cleared).
template <size_t N, typename Digest>
bool ChangeWith107(const Procedures& p, bool& set, std::array<uint8_t, N>& digest,
                   Digest digestOf) {
  std::optional<PasswordChange> change = p.AskChange();
  if (!change) return false;
  // An empty old password is refused before a digest is taken, so the digest of an empty text
  // never counts as a match.
  if (change->oldPassword.empty() || !SameDigest(digestOf(change->oldPassword.str()), digest)) {
    change.reset();  // the typed texts are wiped before anything else is shown
    p.Notice("原密码错误", "提示");
    return false;
  }
  if (change->newPassword.empty()) {
    // The zeros are not a digest to compare with: once the flag is off, the check procedures no
    // longer read this array.
    digest.fill(0);
    set = false;
  } else {
    digest = digestOf(change->newPassword.str());
    set = true;
  }
  return true;
}

auto Sha1Of = [](std::string_view text) { return crypto::Sha1Digest(text); };
auto Md5Of = [](std::string_view text) { return crypto::Md5Digest(text); };

// Dialogs 107 and 108: a new password typed twice, "确 定" and "取 消".
ui::DialogRequest RepeatedPasswordRequest(int id, intptr_t ownerWindow,
                                          const text::AnsiCodec& ansi) {
  ui::DialogRequest request;
  request.id = id;
  request.ownerWindow = ownerWindow;
  request.buttons = {ansi.FromUtf8("确 定"), ansi.FromUtf8("取 消")};
  return request;
}

// Runs a dialog whose field `typed` and "repeat" must hold the same text: a
// difference shows `mismatch` and keeps it open; otherwise `accept` takes the
// answer and the typed text. False when the dialog was cancelled.
template <typename Accept>
bool RunRepeated(ui::UiServices& ui, const text::AnsiCodec& ansi, const ui::DialogRequest& request,
                 const char* typed, const char* mismatch, Accept accept) {
  int cp = ansi.codePage();
  ui::DialogResult result = ui.RunDialog(request, [&](const ui::DialogResult& r) {
    // Both texts are read afresh on each try and cut to the same byte limit before they are
    // compared. Only the first one leaves the callback, moved into accept.
    SecretString first = TypedField(r, typed, cp);
    SecretString repeat = TypedField(r, "repeat", cp);
    if (first.str() != repeat.str()) {
      ShowWarning(ui, ansi, mismatch);
      return false;
    }
    accept(r, std::move(first));
    return true;
  });
  return result.button != ui::DialogResult::Button::Cancel;
}

}  // namespace

std::optional<PasswordChange> ChangePasswordDialog(ui::UiServices& ui, const text::AnsiCodec& ansi,
                                                   intptr_t ownerWindow) {
  ui::DialogRequest request = RepeatedPasswordRequest(kChangePasswordDialogId, ownerWindow, ansi);
  request.title = ansi.FromUtf8("更改密码");
  request.fields = {SecretField("old", ansi.FromUtf8("原密码")),
                    SecretField("new", ansi.FromUtf8("新密码")),
                    SecretField("repeat", ansi.FromUtf8("重复输入"))};
  std::optional<PasswordChange> change;
  bool ok = RunRepeated(ui, ansi, request, "new", "两次输入密码不匹配",
                        [&](const ui::DialogResult& r, SecretString fresh) {
                          // Filled only once the repetition matches. The old password is handed on
                          // unverified, because this dialog knows no digest; ChangeWith107 does
                          // the comparison.
                          change.emplace();
                          change->oldPassword = TypedField(r, "old", ansi.codePage());
                          change->newPassword = std::move(fresh);
                        });
  if (!ok) return std::nullopt;
  return change;
}

std::optional<SecretString> SetPasswordDialog(ui::UiServices& ui, const text::AnsiCodec& ansi,
                                              const std::string& prompt, intptr_t ownerWindow) {
  ui::DialogRequest request = RepeatedPasswordRequest(kSetPasswordDialogId, ownerWindow, ansi);
  request.title = ansi.FromUtf8("密码设置");
  request.texts = {prompt};
  request.fields = {SecretField("password", ansi.FromUtf8("密码输入")),
                    SecretField("repeat", ansi.FromUtf8("重复输入"))};
  std::optional<SecretString> password;
  bool ok = RunRepeated(
      ui, ansi, request, "password", "两次密码不匹配",
      [&](const ui::DialogResult&, SecretString typed) { password = std::move(typed); });
  // Cancel has to stay distinct from OK with both fields empty. The latter returns an optional
  // that holds an empty text, which the callers take as the wish to have no password.
  if (!ok) return std::nullopt;
  return password;
}

bool CheckProtectPassword(SealPasswordFields seal, const PasswordServices& services) {
  if (!seal.protectPwdSet) return true;
  Procedures p(services);
  std::optional<SecretString> typed = p.AskPassword("请输入保护密码");
  if (!typed) return false;
  // The outcome is kept in a bool so that the typed text can be dropped before the error message
  // opens, which may stay on the screen for a long time.
  bool right =
      !typed->empty() && SameDigest(crypto::Sha1Digest(typed->str()), seal.protectPwdDigest);
  typed.reset();
  if (right) return true;
  p.Notice("密码错误", "错误");
  return false;
}

// The fields arrive by value, but the members written here are references, so the assignments
// change the caller's record. True means the procedure was completed, not that a password now
// exists: an empty text in dialog 108 or an empty new password in 107 also gives true and leaves
// the flag off. Cancel or a wrong old password gives false and changes nothing.
bool SetProtectPassword(SealPasswordFields seal, const PasswordServices& services) {
  Procedures p(services);
  if (seal.protectPwdSet)
    return ChangeWith107(p, seal.protectPwdSet, seal.protectPwdDigest, Sha1Of);
  // The option bit alone is not enough: with an empty configured text the user is asked in dialog
  // 108 instead.
  if (p.Option(option::kConfiguredProtection) && !services.configuredProtection.empty()) {
    seal.protectPwdSet = true;
    seal.protectPwdDigest = crypto::Sha1Digest(services.configuredProtection);
    return true;
  }
  std::optional<SecretString> typed = p.AskNew("为保证印章或签名的安全,请输入保护密码。");
  if (!typed) return false;
  if (!typed->empty()) {
    seal.protectPwdSet = true;
    seal.protectPwdDigest = crypto::Sha1Digest(typed->str());
  }
  return true;
}

// Each successful path sets positionLocked as its last step, so a cancelled dialog, a wrong old
// password or a failed identity check leaves the lock state as it was. The identity check runs
// only for a seal that has no position-lock password yet.
bool LockPositionWithPassword(SealPasswordFields seal, const PasswordServices& services) {
  Procedures p(services);
  if (seal.posLockPwdSet) {
    // A configured password that matches the stored digest locks without a dialog. One that
    // differs is no error; the user then goes through dialog 107, and the position is locked even
    // if the password is removed there.
    if (p.Option(option::kConfiguredPositionLock) && !services.configuredPositionLock.empty() &&
        SameDigest(crypto::Md5Digest(services.configuredPositionLock), seal.posLockPwdDigest)) {
      seal.positionLocked = true;
      return true;
    }
    if (!ChangeWith107(p, seal.posLockPwdSet, seal.posLockPwdDigest, Md5Of)) return false;
    seal.positionLocked = true;
    return true;
  }
  // The explicit comparison matters: nullopt == false is false, so a seal without a certificate
  // goes on and only a failed check stops here. Writing !IdentityCheck(...) would do the reverse,
  // stopping the seal without a certificate and letting the failed one through.
  if (p.IdentityCheck(seal.certificate, /*tell=*/true) == false) return false;
  if (p.Option(option::kConfiguredPositionLock) && !services.configuredPositionLock.empty()) {
    seal.posLockPwdSet = true;
    seal.posLockPwdDigest = crypto::Md5Digest(services.configuredPositionLock);
  } else {
    std::optional<SecretString> typed =
        p.AskNew("请设置密码保护锁定，如果未设置则位置锁定不可被其他人解除");
    if (!typed) return false;
    if (!typed->empty()) {
      seal.posLockPwdSet = true;
      seal.posLockPwdDigest = crypto::Md5Digest(typed->str());
    }
  }
  seal.positionLocked = true;
  return true;
}

bool CheckPositionUnlock(SealPasswordFields seal, const PasswordServices& services) {
  Procedures p(services);
  // A failed check is told only when no password is set. Otherwise the password dialog follows as
  // a second way to unlock, and a warning before it would look like a refusal.
  std::optional<bool> own = p.IdentityCheck(seal.certificate, /*tell=*/!seal.posLockPwdSet);
  if (own == true) return true;
  // At this point own is either nullopt or false. Without a password, nullopt (no certificate)
  // allows the unlocking and a failed check refuses it.
  if (!seal.posLockPwdSet) return !own.has_value();
  std::optional<SecretString> typed = p.AskPassword("请输入位置锁定密码");
  if (!typed) return false;
  bool right =
      !typed->empty() && SameDigest(crypto::Md5Digest(typed->str()), seal.posLockPwdDigest);
  typed.reset();
  if (right) return true;
  p.Notice("密码错误", "错误");
  return false;
}

RemovalPassword CheckRemovalPassword(const std::array<uint8_t, 16>& deletePwdDigest,
                                     const PasswordServices& services) {
  Procedures p(services);
  std::optional<SecretString> typed = p.AskPassword("删除印章需要输入密码");
  if (!typed) return RemovalPassword::Cancelled;
  // OK with an empty text counts as Wrong, not as Cancelled, so the caller can tell the two apart.
  if (!typed->empty() && SameDigest(crypto::Md5Digest(typed->str()), deletePwdDigest)) {
    return RemovalPassword::Allowed;
  }
  return RemovalPassword::Wrong;
}

}  // namespace velumar::sources
