// Certificate texts: X500 names, short names, serial text, and DecodeCertificate.
#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "crypto/certstore/cert_names.h"
#include "crypto/certstore/decode_certificate.h"
#include "unit/crypto/signing_support.h"

namespace velumar::crypto {
namespace {

using testing::MakeSigner;
using testing::ReadAll;
using testing::Sh;
using testing::TempDir;

pki::RelativeName Rdn(std::string oid, std::string value) {
  return {pki::NameAttribute{std::move(oid), std::move(value), true, {}}};
}

TEST(CertNames, X500FormIsInEncodedOrderWithShortKeysAndQuotes) {
  text::AnsiCodec gbk(936);
  std::vector<pki::RelativeName> name = {
      Rdn("2.5.4.6", "CN"),
      Rdn("2.5.4.8", "Beijing"),
      Rdn("2.5.4.10", "A, B \"C\""),
      Rdn("1.2.840.113549.1.9.1", "a@b.cn"),
      Rdn("2.5.4.3", " padded"),
      Rdn("1.2.3.4", "x"),
      Rdn("2.5.4.3", "\xE5\xBC\xA0\xE4\xB8\x89"),  // 张三
  };
  // Two attributes inside one relative name share a line, joined by " + ", while separate relative
  // names are parted by CR LF.
  name.push_back({pki::NameAttribute{"2.5.4.11", "U1", true, {}},
                  pki::NameAttribute{"2.5.4.11", "U2", true, {}}});
  // An attribute without text is printed as # and the hex of its encoded bytes, so 03 01 00 gives
  // #030100.
  name.push_back({pki::NameAttribute{"2.5.4.45", "", false, {0x03, 0x01, 0x00}}});
  // A comma, a quote or a leading space puts the value in quotes, and inner quotes are doubled.
  // Values go in as UTF-8 and come out in code page 936: E5 BC A0 E4 B8 89 becomes D5 C5 C8 FD.
  EXPECT_EQ(FormatX500Name(name, gbk),
            "C=CN\r\nS=Beijing\r\nO=\"A, B \"\"C\"\"\"\r\nE=a@b.cn\r\nCN=\" padded\"\r\n"
            "OID.1.2.3.4=x\r\nCN=\xD5\xC5\xC8\xFD\r\nOU=U1 + OU=U2\r\nOID.2.5.4.45=#030100");
}

TEST(CertNames, RealCertificateSubjectInGbk) {
  TempDir dir;
  auto s = MakeSigner(dir, "gbk", 1024, "/C=CN/ST=北京/O=公司\\, 有限/CN=张三/emailAddress=a@b.cn");
  auto cert = pki::Certificate::FromDer(ReadAll(s.certDer));
  ASSERT_TRUE(cert);
  text::AnsiCodec gbk(936);
  // The output is converted back to UTF-8 so that it can be compared with the literals of this
  // source file.
  EXPECT_EQ(gbk.ToUtf8(FormatX500Name(cert->Subject(), gbk)),
            "C=CN\r\nS=北京\r\nO=\"公司, 有限\"\r\nCN=张三\r\nE=a@b.cn");
  CertificateTexts t = DescribeCertificate(*cert, gbk);
  EXPECT_EQ(gbk.ToUtf8(t.subjectName), "张三");
  EXPECT_EQ(gbk.ToUtf8(t.subjectDn), "C=CN, S=北京, O=\"公司, 有限\", CN=张三, E=a@b.cn");
}

// The first CN wins; an absent or empty CN falls back to O, and a name with neither gives an empty
// string.
TEST(CertNames, ShortNameRules) {
  struct Case {
    const char* x500;
    const char* expected;
  } cases[] = {
      {"C=CN\r\nO=Org\r\nCN=Person", "Person"}, {"C=CN\r\nO=Org Only", "Org Only"},
      {"C=CN\r\nO=Org\r\nCN=", "Org"},          {"C=CN\r\nL=Town", ""},
      {"CN=First\r\nCN=Second", "First"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortName(c.x500, 936), c.expected) << c.x500;
  // 200 characters are cut to 127 bytes.
  EXPECT_EQ(ShortName("CN=" + std::string(200, 'x'), 936).size(), 127u);
  EXPECT_EQ(OneLineName("C=CN\r\nO=Org\r\nCN=P", 936), "C=CN, O=Org, CN=P");
  // Cut on a character boundary: 255 double-byte characters then one more.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xD5\xC5";
  // "CN=x" takes 4 bytes and 253 two-byte characters take 506, together 510; one more byte would
  // be the first half of the next character.
  EXPECT_EQ(OneLineName("CN=x" + wide, 936).size(), 510u);  // never half a character
}

// Serial bytes are shown in groups of two counted from the end, so three bytes give "03 0201".
// 0x80 has its high bit set and gains a leading zero byte in DER, hence "0080".
TEST(CertNames, SerialTextAndDates) {
  TempDir dir;
  struct Case {
    const char* serial;
    const char* expected;
  } cases[] = {
      {"0x80", "0080"},
      {"0x030201", "03 0201"},
      {"0x01020304", "0102 0304"},
      {"0x0A", "0A"},
  };
  text::AnsiCodec gbk(936);
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each signer its own name in the shared directory.
    auto s = MakeSigner(dir, "s" + std::to_string(n++), 1024, "/O=Org/CN=Serial",
                        std::string("-set_serial ") + c.serial);
    auto cert = pki::Certificate::FromDer(ReadAll(s.certDer));
    ASSERT_TRUE(cert);
    EXPECT_EQ(SerialText(*cert), c.expected) << c.serial;
    CertificateTexts t = DescribeCertificate(*cert, gbk);
    EXPECT_EQ(t.subjectName, "Serial");
    EXPECT_EQ(t.issuerName, "Serial");
    EXPECT_EQ(t.subjectDn, "O=Org, CN=Serial");
  }
  // 2024-03-05 07:08:09 UTC.
  EXPECT_EQ(gbk.ToUtf8(DateText(1709622489, gbk)), "2024年03月05日   07:08:09");
}

// Four encodings of one certificate must all decode to the same DER bytes.
TEST(DecodeCertificateTest, PemDerAndBundles) {
  TempDir dir;
  auto s = MakeSigner(dir, "p", 1024, "/CN=Pem");
  std::vector<uint8_t> der = ReadAll(s.certDer);
  std::vector<uint8_t> pemLf = ReadAll(s.cert);
  std::string crlf;
  for (uint8_t b : pemLf) {
    if (b == '\n') crlf += '\r';
    crlf += static_cast<char>(b);
  }
  std::vector<uint8_t> pemCrlf(crlf.begin(), crlf.end());
  std::string noEnd(pemLf.begin(), pemLf.end());
  // Keeps the header and the base64 body but drops the closing line, which DecodeCertificate must
  // refuse.
  noEnd = noEnd.substr(0, noEnd.find("-----END"));
  // With -nocrl this writes a PKCS#7 structure that only carries the certificate and has no
  // signer.
  ASSERT_EQ(Sh("openssl crl2pkcs7 -nocrl -certfile '" + s.cert + "' -outform DER -out '" +
               (dir / "b.p7b") + "'"),
            0);
  std::vector<uint8_t> bundle = ReadAll(dir / "b.p7b");

  for (const auto& input : {der, pemLf, pemCrlf, bundle}) {
    auto c = DecodeCertificate(input);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Der(), der);
  }
  // The outer length now promises ten bytes more than there are.
  std::vector<uint8_t> truncated(der.begin(), der.end() - 10);
  std::vector<std::vector<uint8_t>> bad = {
      {},
      std::vector<uint8_t>(noEnd.begin(), noEnd.end()),
      {'h', 'e', 'l', 'l', 'o'},
      truncated,
      {0x30, 0x80},
  };
  for (const auto& input : bad) EXPECT_FALSE(DecodeCertificate(input)) << input.size();
}

}  // namespace
}  // namespace velumar::crypto
