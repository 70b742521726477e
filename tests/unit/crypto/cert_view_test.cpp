// The certificate view dialog: its rows, the verify button, undecodable bytes.
#include <gtest/gtest.h>

#include "crypto/certstore/cert_view.h"
#include "support/fake_ui.h"
#include "unit/crypto/signing_support.h"

namespace velumar::crypto {
namespace {

TEST(CertView, RowsOfACertificate) {
  testing::TempDir dir;
  // The options fix what the rows below expect: serial bytes 01 02 and a SHA-1 signature.
  auto s = testing::MakeSigner(dir, "v", 1024, "/O=Org/CN=Viewer", "-set_serial 0x0102 -sha1");
  text::AnsiCodec gbk(936);
  auto rows = CertificateViewRows(testing::ReadAll(s.certDer), gbk);
  ASSERT_EQ(rows.size(), 8u);
  std::vector<std::string> fields, values;
  for (const auto& r : rows) {
    fields.push_back(gbk.ToUtf8(r.field));
    values.push_back(gbk.ToUtf8(r.value));
  }
  EXPECT_EQ(fields,
            (std::vector<std::string>{"版本", "序列号", "签名算法", "颁发者", "有效期开始时间",
                                      "有效期结束时间", "颁发给", "公钥"}));
  EXPECT_EQ(values[0], "V3");
  // The value is the text for display, while the detail keeps the encoded number, which counts
  // from zero.
  EXPECT_EQ(rows[0].detail, "2");
  EXPECT_EQ(values[1], "0102");
  EXPECT_EQ(values[2], "SHA1RSA");
  EXPECT_EQ(values[3], "Viewer");
  // The value shows the short name and the detail the full name, one part per line.
  EXPECT_EQ(rows[3].detail, "O=Org\r\nCN=Viewer");
  EXPECT_EQ(values[7], "RSA");
  EXPECT_EQ(rows[7].detail.substr(0, 4), "3081");  // the key's SEQUENCE, in hex groups
  EXPECT_TRUE(CertificateViewRows(std::vector<uint8_t>{1, 2, 3}, gbk).empty());
}

TEST(CertView, VerifyButtonAndBadBytes) {
  testing::TempDir dir;
  auto s = testing::MakeSigner(dir, "w", 1024, "/CN=W");
  text::AnsiCodec gbk(936);
  testing::FakeUi ui;
  // The first two answers press verify and the last presses nothing, so three dialogs are shown
  // and the check runs twice.
  ui.QueueOk({{"button", "verify"}});
  ui.QueueOk({{"button", "verify"}});
  ui.QueueOk({});
  int checks = 0;
  // The callback returns 0 on its first call, reported as success, and -210 on the second,
  // reported as failed.
  ShowCertificateView(ui, gbk, testing::ReadAll(s.certDer),
                      [&] { return checks++ == 0 ? 0 : -210; });
  ASSERT_EQ(ui.shown.size(), 3u);
  EXPECT_EQ(ui.shown[0].id, kCertificateViewDialogId);
  EXPECT_EQ(gbk.ToUtf8(ui.shown[1].title), "校验成功");
  EXPECT_EQ(gbk.ToUtf8(ui.shown[2].text), "身份验证未通过!");
  EXPECT_EQ(checks, 2);

  ui.shown.clear();
  // Undecodable bytes lead to the error message alone, so the check is not needed and may be null.
  ShowCertificateView(ui, gbk, std::vector<uint8_t>{0x30, 0x01}, nullptr);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(gbk.ToUtf8(ui.shown[0].text), "打开证书内容出错");
}

}  // namespace
}  // namespace velumar::crypto
