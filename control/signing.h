// The control's access to the process's signer: the session (created on first
// use), the checks other members need, and the PFX-command hook.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "control/process.h"
#include "control/seal_record.h"
#include "crypto/signing/signer.h"

namespace velumar::control {

// The process's signer session. Creating it also fills
// Process::dropSignerSelection, so the PFX commands drop the selection.
crypto::SignerSession& Signer(Process& process);
// Creates the session now (the Process constructor may call it).
void AttachSigner(Process& process);

// IsOwnCertificate: true when the DER certificate belongs to the user's key.
bool IsOwnCertificate(Process& process, std::span<const uint8_t> der);

// ForgetSigner: with `all`, also the PFX bytes, the PFX path and password and
// the preset names (the certificate fetch runs it before it installs a
// fetched PFX).
void ForgetSigner(Process& process, bool all);

// Makes PFX bytes (page script's or the seal server's) the signer source:
// they are copied into locked memory, which replaces and wipes earlier ones,
// the PFX path is cleared, the password becomes the default PFX password and
// signing with a PFX is switched on. The caller drops or forgets the earlier
// selection. False, with nothing changed, when no memory is left.
bool InstallPfxBytes(Process& process, std::span<const uint8_t> pfx);

// The certificate view dialog for a seal's certificate; its "验证" button runs `check`.
void ShowSealCertificate(Process& process, std::span<const uint8_t> certificate,
                         const std::function<int32_t()>& check);

// RemoveStoreCertificate for AdjustFlag type 3: rc::kOk or rc::kNoSigner.
int32_t RemoveStoreCertificate(Process& process, const std::string& serialText);

// The signature check of a seal record: 0 passed, else the failure code.
// `otherData` is the ink data, or the seal data followed by the seal time,
// for seals whose signature does not cover the page-data digest.
int32_t CheckRecordSignature(const SealRecord& record, std::span<const uint8_t> otherData);

// The signature of a seal record against what it signs, taken from the
// record alone: the stored page-data digest (a seal signed at placement), or
// the ink or seal data followed by the 4-byte seal time. 0 passed (also for a
// seal without signature), else the failure code. The document check of a
// seal signed at placement is the caller's.
int32_t CheckStoredSignature(const SealRecord& record);

}  // namespace velumar::control
