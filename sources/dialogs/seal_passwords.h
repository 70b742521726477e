// The change and set password dialogs (107, 108) and the per-seal password
// rules: the protection password (SHA-1) that guards a seal's protected
// fields, the position-lock password (MD5) and the identity check before a
// position is locked or unlocked, and the removal password (MD5).
//
// The procedures work on the fields they name and on their services, so the
// control, the seal menu and tests call them alike. Typed passwords are
// wiped once their digest is taken; digests are compared in constant time.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/secure.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"

namespace velumar::sources {

inline constexpr int kChangePasswordDialogId = 107;
inline constexpr int kSetPasswordDialogId = 108;

struct PasswordChange {
  SecretString oldPassword;
  SecretString newPassword;  // empty: remove the password
};

// Dialog 107 "更改密码" (fields "old", "new", "repeat", each secret and at
// most 31 bytes). OK with a repetition that differs from the new password
// shows "两次输入密码不匹配" and keeps the dialog open. Cancel gives nothing.
std::optional<PasswordChange> ChangePasswordDialog(ui::UiServices& ui, const text::AnsiCodec& ansi,
                                                   intptr_t ownerWindow = 0);

// Dialog 108 "密码设置" with `prompt` (ANSI) as its prompt line (fields
// "password", "repeat"). A differing repetition shows "两次密码不匹配" and
// keeps the dialog open. OK gives the password (possibly empty); Cancel nothing.
std::optional<SecretString> SetPasswordDialog(ui::UiServices& ui, const text::AnsiCodec& ansi,
                                              const std::string& prompt, intptr_t ownerWindow = 0);

// The seal's fields the procedures read and change; the caller binds them to
// its own seal record.
struct SealPasswordFields {
  bool& protectPwdSet;
  std::array<uint8_t, 20>& protectPwdDigest;  // SHA-1
  bool& posLockPwdSet;
  std::array<uint8_t, 16>& posLockPwdDigest;  // MD5
  bool& positionLocked;
  std::span<const uint8_t> certificate;  // DER; empty: the seal has none
};

struct PasswordServices {
  // Dialogs and messages; without one nothing is shown and every dialog
  // counts as cancelled.
  ui::UiServices* ui = nullptr;
  // The code page of the texts shown; unset: GBK.
  const text::AnsiCodec* ansi = nullptr;
  intptr_t ownerWindow = 0;                 // the window the dialogs are modal for; 0: none
  uint32_t options = 0;                     // the option word
  std::string_view configuredProtection;    // "<LCS>", empty: none configured
  std::string_view configuredPositionLock;  // "<LPS>", empty: none configured
  // Whether a DER certificate is the user's own: rc::kOk when it is,
  // rc::kUnknownError when the user's keys were found but none has this
  // certificate, any other code when no usable key or certificate was found.
  // Unset: no signer (rc::kNoSigner).
  std::function<int32_t(std::span<const uint8_t>)> certificateTest;
};

// Protection password: a seal without one is allowed; otherwise the password
// dialog "请输入保护密码" must give it ("密码错误" otherwise; Cancel refuses
// silently).
bool CheckProtectPassword(SealPasswordFields seal, const PasswordServices& services);
// Changes (107), sets from the configured password (option bit
// option::kConfiguredProtection) or sets (108) the protection password.
bool SetProtectPassword(SealPasswordFields seal, const PasswordServices& services);

// Locks the seal's position: without a position-lock password, after the
// identity check, with the configured password (option bit
// option::kConfiguredPositionLock) or one set in 108; with one, when the
// configured password matches or after a change in 107.
bool LockPositionWithPassword(SealPasswordFields seal, const PasswordServices& services);
// Whether the seal's position may be unlocked: the user's own certificate, no
// certificate and no password, or the position-lock password typed.
bool CheckPositionUnlock(SealPasswordFields seal, const PasswordServices& services);

enum class RemovalPassword { Allowed, Cancelled, Wrong };
// Asks "删除印章需要输入密码" and compares the typed text's MD5 with the seal's
// removal digest. Shows nothing itself (the removal tells a wrong password).
RemovalPassword CheckRemovalPassword(const std::array<uint8_t, 16>& deletePwdDigest,
                                     const PasswordServices& services);

}  // namespace velumar::sources
