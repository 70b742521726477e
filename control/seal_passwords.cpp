/*
 * Each procedure gathers two bundles from the holder, the password fields and the process's
 * services, and hands them to its namesake in sources. The bundles are built anew for every call,
 * so a changed option or configured password takes effect at the next one.
 */
#include "control/seal_passwords.h"

#include "control/signing.h"
#include "control/web_object_impl.h"

namespace velumar::control {

sources::PasswordServices PasswordServicesOf(WebObjectImpl& seal) {
  Process& process = seal.process();
  sources::PasswordServices s;
  s.ownerWindow = seal.containerWindow;
  s.ui = &process.ui();
  s.ansi = &process.ansi();
  s.options = process.options();
  s.configuredProtection = process.configuration.protectionPassword.str();
  s.configuredPositionLock = process.configuration.positionLockPassword.str();
  // The lambda holds the process by reference, as the pointers above do, so the bundle must not
  // outlive the process.
  s.certificateTest = [&process](std::span<const uint8_t> der) {
    return Signer(process).IsOwnCertificate(der);
  };
  return s;
}

sources::SealPasswordFields PasswordFieldsOf(WebObjectImpl& seal) {
  SealRecord& r = seal.record;
  // The values are matched by position and must follow the field order of SealPasswordFields. The
  // lock state comes from the holder's live value, not from the record's copy.
  return {r.protectPwdSet,    r.protectPwdDigest,  r.posLockPwdSet,
          r.posLockPwdDigest, seal.positionLocked, r.certificate};
}

bool CheckProtectPassword(WebObjectImpl& seal) {
  return sources::CheckProtectPassword(PasswordFieldsOf(seal), PasswordServicesOf(seal));
}

bool SetProtectPassword(WebObjectImpl& seal) {
  return sources::SetProtectPassword(PasswordFieldsOf(seal), PasswordServicesOf(seal));
}

bool LockPositionWithPassword(WebObjectImpl& seal) {
  return sources::LockPositionWithPassword(PasswordFieldsOf(seal), PasswordServicesOf(seal));
}

bool CheckPositionUnlock(WebObjectImpl& seal) {
  return sources::CheckPositionUnlock(PasswordFieldsOf(seal), PasswordServicesOf(seal));
}

// Does not look at deletePwdSet itself, so the caller has to test that flag first.
sources::RemovalPassword CheckRemovalPassword(WebObjectImpl& seal) {
  return sources::CheckRemovalPassword(seal.record.deletePwdDigest, PasswordServicesOf(seal));
}

}  // namespace velumar::control
