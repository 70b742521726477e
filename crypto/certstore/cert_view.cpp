/*
 * Builds the rows that describe a certificate and shows them in a dialog that can also run a
 * signature check. CertificateViewRows parses the bytes and pairs a short list text with a longer
 * detail text for each field, using the formatters of cert_names. ShowCertificateView turns those
 * rows into a dialog request and handles its buttons through a callback. An empty row list is the
 * one sign that no certificate was found.
 */
#include "crypto/certstore/cert_view.h"

#include <optional>

#include "crypto/certstore/cert_names.h"
#include "crypto/hex.h"
#include "platform/crypto.h"

namespace velumar::crypto {
namespace {

std::optional<pki::Certificate> ViewedCertificate(std::span<const uint8_t> bytes) {
  if (auto c = pki::Certificate::FromDer(bytes)) return c;
  // Reached only when the bytes are not a plain certificate; the first one of a PKCS#7 bundle is
  // then shown.
  std::vector<pki::Certificate> bundle = pki::CertificatesOfPkcs7(bytes);
  if (bundle.empty()) return std::nullopt;
  return bundle.front();
}

std::string AlgorithmName(const std::string& oid) {
  if (oid == "1.2.840.113549.1.1.4") return "MD5RSA";
  if (oid == "1.2.840.113549.1.1.2") return "MD2RSA";
  if (oid == "1.2.840.113549.1.1.5") return "SHA1RSA";
  // Other algorithms show their dotted number.
  return oid;
}

// The value after "CN=" up to the line end, or "UnKnow".
std::string CommonName(const std::string& x500) {
  size_t at = x500.find("CN=");
  if (at == std::string::npos) return "UnKnow";
  // Skips the three characters of "CN=". An empty name stays empty here, as the placeholder stands
  // only for a missing key.
  at += 3;
  size_t end = x500.find("\r\n", at);
  return x500.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

std::vector<CertificateViewRow> CertificateViewRows(std::span<const uint8_t> bytes,
                                                    const text::AnsiCodec& ansi) {
  std::optional<pki::Certificate> c = ViewedCertificate(bytes);
  if (!c) return {};
  auto t = [&](const char* utf8) { return ansi.FromUtf8(utf8); };
  // The encoded version counts from 0, so a stored 2 is listed as "V3" while the detail text keeps
  // the 2.
  std::string version = "V" + std::to_string(c->Version() + 1);
  std::string serial = SerialText(*c);
  // Drops trailing spaces. When nothing but spaces is found, npos + 1 wraps to 0 and the whole
  // text is erased.
  serial.erase(serial.find_last_not_of(' ') + 1);
  std::string algorithm = AlgorithmName(c->SignatureAlgorithmOid());
  std::string issuer = FormatX500Name(c->Issuer(), ansi);
  std::string subject = FormatX500Name(c->Subject(), ansi);
  std::string keyOid = c->PublicKeyAlgorithmOid();
  // rfind with position 0 tests only for a prefix: 1.2.840.113549.1.1.1 gives "RSA", while
  // 1.2.840.10045.2.1 is shown as it is.
  std::string keyName = keyOid.rfind("1.2.840.113549", 0) == 0 ? "RSA" : keyOid;
  std::string notBefore = DateText(c->NotBefore(), ansi);
  std::string notAfter = DateText(c->NotAfter(), ansi);
  return {
      {t("版本"), version, std::to_string(c->Version())},
      {t("序列号"), serial, serial},
      {t("签名算法"), algorithm, algorithm},
      {t("颁发者"), CommonName(issuer), issuer.empty() ? "UnKnow" : issuer},
      {t("有效期开始时间"), notBefore, notBefore},
      {t("有效期结束时间"), notAfter, notAfter},
      {t("颁发给"), CommonName(subject), subject.empty() ? "UnKnown" : subject},
      {t("公钥"), keyName, HexGroups(c->PublicKeyBits(), HexOrder::kForward)},
  };
}

void ShowCertificateView(ui::UiServices& ui, const text::AnsiCodec& ansi,
                         std::span<const uint8_t> bytes,
                         const std::function<int32_t()>& checkSignature) {
  auto t = [&](const char* utf8) { return ansi.FromUtf8(utf8); };
  std::vector<CertificateViewRow> rows = CertificateViewRows(bytes, ansi);
  if (rows.empty()) {
    ui.ShowMessage({t("打开证书内容出错"), t("错误"), ui::Icon::Error, ui::Buttons::Ok});
    return;
  }
  ui::DialogRequest request;
  request.id = kCertificateViewDialogId;
  request.title = t("证书查看");
  request.columns = {{"", 5}, {t("域"), 100}, {t("值"), 400}};
  for (const CertificateViewRow& row : rows)
    request.rows.push_back({"", row.field, row.value, row.detail});
  request.buttons = {t("确  定"), t("验证")};
  // Keys match the buttons by position, so both lists must keep the same order; onAnswer compares
  // against "verify".
  request.buttonKeys = {"", "verify"};
  auto onAnswer = [&](const ui::DialogResult& answer) {
    auto button = answer.fields.find("button");
    if (button == answer.fields.end() || button->second != "verify") return true;
    // Calling an empty std::function would throw, so a missing check is tested first and counts as
    // not passed.
    bool passed = checkSignature && checkSignature() == 0;
    if (passed) {
      ui.ShowMessage({t("签名验证通过，确认本印章是该用户所签"), t("校验成功"),
                      ui::Icon::Information, ui::Buttons::Ok});
    } else {
      ui.ShowMessage({t("身份验证未通过!"), t("提示"), ui::Icon::Error, ui::Buttons::Ok});
    }
    return false;
  };
  ui.RunDialog(request, onAnswer);
}

}  // namespace velumar::crypto
