// The certificate view dialog (207 "证书查看"): a list of eight fields of a
// certificate with a read-only text of the selected field, and a button that
// runs the seal's signature check.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/text/ansi.h"
#include "platform/ui/ui.h"

namespace velumar::crypto {

inline constexpr int kCertificateViewDialogId = 207;

struct CertificateViewRow {
  std::string field;   // "版本", "序列号", ... (ANSI)
  std::string value;   // the list's text
  std::string detail;  // the edit box's text when the row is selected
};

// The eight rows of a certificate given as DER (or a PKCS#7 message holding
// it); empty when the bytes hold no certificate.
std::vector<CertificateViewRow> CertificateViewRows(std::span<const uint8_t> bytes,
                                                    const text::AnsiCodec& ansi);

// Shows the dialog. Each list row has the three visible columns ("", "域",
// "值") and, as a fourth cell, the text the edit box shows for it. An answer
// whose field "button" is "verify" is the "验证" button: `checkSignature`
// runs (0 passed) and its message is shown while the dialog stays open.
// Bytes without a certificate show "打开证书内容出错" and no dialog.
void ShowCertificateView(ui::UiServices& ui, const text::AnsiCodec& ansi,
                         std::span<const uint8_t> bytes,
                         const std::function<int32_t()>& checkSignature);

}  // namespace velumar::crypto
