// The per-seal password procedures for a control: those of
// sources/dialogs/seal_passwords.h bound to an instance's record and to the
// process's UI, code page, option word, configured passwords and signer.
#pragma once
#include "control/process.h"
#include "sources/dialogs/seal_passwords.h"

namespace velumar::control {

class WebObjectImpl;

// The services for the procedures on `seal`: the process's UI, code page,
// options and configured passwords, the seal's container window as the
// dialogs' owner, and the signer's IsOwnCertificate with its return code.
sources::PasswordServices PasswordServicesOf(WebObjectImpl& seal);
// The instance's record fields, its positionLocked and its certificate.
sources::SealPasswordFields PasswordFieldsOf(WebObjectImpl& seal);

bool CheckProtectPassword(WebObjectImpl& seal);
bool SetProtectPassword(WebObjectImpl& seal);
bool LockPositionWithPassword(WebObjectImpl& seal);
bool CheckPositionUnlock(WebObjectImpl& seal);
// Asks for the removal password and compares it with the record's digest
// (only for a seal whose record has one: deletePwdSet).
sources::RemovalPassword CheckRemovalPassword(WebObjectImpl& seal);

}  // namespace velumar::control
