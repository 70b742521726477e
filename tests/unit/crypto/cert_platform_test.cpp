// The OpenSSL-backed public-key services against certificates, signatures,
// PFX files and PKCS#7 messages made by the openssl command.
#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "platform/return_codes.h"
#include "support/builtin_scope.h"
#include "unit/crypto/signing_support.h"

namespace velumar {
namespace {

using testing::MakePfx;
using testing::MakeSigner;
using testing::ReadAll;
using testing::Sh;
using testing::TempDir;
using testing::WriteAll;

// One directory and one 2048-bit signer serve the whole suite. Files that a test writes into the
// directory stay there for the tests that follow, so a test must write its own inputs before
// reading them and leave the signer's files unchanged.
class PkiTest : public ::testing::Test {
 protected:
  // Runs once before the first test. The directory comes first because MakeSigner writes into it.
  // Serial 0x80 has its high bit set, which forces a leading zero byte in DER.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    signer_ = new testing::TestSigner(MakeSigner(
        *dir_, "a", 2048, "/C=CN/ST=Beijing/O=Velumar Test/CN=Signer A", "-set_serial 0x80"));
  }
  // Runs once after the last test and releases the two objects in the reverse order of their
  // creation.
  static void TearDownTestSuite() {
    delete signer_;
    delete dir_;
  }
  // Parses the file anew on each call, so every caller has its own object. The result is
  // dereferenced unchecked, which relies on MakeSigner having written a readable certificate.
  static pki::Certificate Cert() { return *pki::Certificate::FromDer(ReadAll(signer_->certDer)); }
  // Static because GoogleTest builds a new fixture object for each test, while these must outlive
  // them all.
  static TempDir* dir_;
  static testing::TestSigner* signer_;
};
TempDir* PkiTest::dir_ = nullptr;
testing::TestSigner* PkiTest::signer_ = nullptr;

TEST_F(PkiTest, CertificateFieldsAsEncoded) {
  pki::Certificate c = Cert();
  EXPECT_EQ(c.Der(), ReadAll(signer_->certDer));
  auto subject = c.Subject();
  // The outer index picks the relative name in encoded order (C, ST, O, CN) and the inner one the
  // attribute within it.
  ASSERT_EQ(subject.size(), 4u);
  EXPECT_EQ(subject[0][0].oid, "2.5.4.6");
  EXPECT_EQ(subject[1][0].value, "Beijing");
  EXPECT_EQ(subject[3][0].oid, "2.5.4.3");
  EXPECT_EQ(subject[3][0].value, "Signer A");
  // Serial 0x80 keeps its DER sign byte.
  EXPECT_EQ(c.SerialBigEndian(), (std::vector<uint8_t>{0x00, 0x80}));
  // The same serial with its header: tag 02 for INTEGER, length 02, then 00 80.
  EXPECT_EQ(c.SerialIntegerDer(), (std::vector<uint8_t>{0x02, 0x02, 0x00, 0x80}));
  // X.509 numbers versions from zero, so 2 stands for v3.
  EXPECT_EQ(c.Version(), 2);
  // The OID of sha256WithRSAEncryption; the next one is rsaEncryption, the type of the key itself.
  EXPECT_EQ(c.SignatureAlgorithmOid(), "1.2.840.113549.1.1.11");
  EXPECT_EQ(c.PublicKeyAlgorithmOid(), "1.2.840.113549.1.1.1");
  // 2048 bits are 256 bytes.
  EXPECT_EQ(c.ModulusBytes(), 256u);
  EXPECT_GT(c.NotAfter(), c.NotBefore());
  // The validity is 30 days of 86400 seconds, 2592000 in all, with five seconds of tolerance.
  EXPECT_NEAR(static_cast<double>(c.NotAfter() - c.NotBefore()), 30.0 * 86400, 5);
  EXPECT_TRUE(c.SameIssuerAndSerial(c));
  EXPECT_TRUE(c.SamePublicKey(c));
}

TEST_F(PkiTest, BadCertificateBytesGiveNothing) {
  std::vector<uint8_t> der = ReadAll(signer_->certDer);
  // These are empty input, a tag without a length, a length of 0xFFFF followed by one byte, the
  // first half of a real certificate, and a long run of sequence tags that also read as lengths of
  // 48.
  std::vector<std::vector<uint8_t>> cases = {
      {},
      {0x30},
      {0x30, 0x82, 0xFF, 0xFF, 0x01},
      std::vector<uint8_t>(der.begin(), der.begin() + static_cast<long>(der.size() / 2)),
      std::vector<uint8_t>(5000, 0x30),
  };
  for (const auto& bytes : cases) {
    EXPECT_FALSE(pki::Certificate::FromDer(bytes)) << bytes.size();
  }
}

TEST_F(PkiTest, SignatureVerifiesWithOpenssl) {
  // Rewrites the PEM key as unencrypted PKCS#8 in DER, the form that FromPkcs8Der reads.
  ASSERT_EQ(Sh("openssl pkcs8 -topk8 -nocrypt -in '" + signer_->key + "' -outform DER -out '" +
               (*dir_ / "a.p8") + "'"),
            0);
  auto key = pki::PrivateKey::FromPkcs8Der(ReadAll(*dir_ / "a.p8"));
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->Matches(Cert()));
  std::vector<uint8_t> data = {'a', 'b', 'c'};
  auto sig = key->SignSha1(data);
  ASSERT_TRUE(sig);
  // An RSA signature is as long as the modulus.
  ASSERT_EQ(sig->size(), 256u);
  WriteAll(*dir_ / "data", data);
  WriteAll(*dir_ / "sig", *sig);
  ASSERT_EQ(
      Sh("openssl pkey -in '" + signer_->key + "' -pubout -out '" + (*dir_ / "pub.pem") + "'"), 0);
  // openssl exits with 0 only if the signature verifies, so an independent implementation confirms
  // the output of SignSha1.
  EXPECT_EQ(Sh("openssl dgst -sha1 -verify '" + (*dir_ / "pub.pem") + "' -signature '" +
               (*dir_ / "sig") + "' '" + (*dir_ / "data") + "'"),
            0);
  // The star unwraps the verdict, so this tests the answer itself and not merely that there was
  // one.
  EXPECT_TRUE(*pki::VerifySha1(Cert(), data, *sig));
  // Flips one bit, turning 61 into 60; the old signature must no longer fit.
  data[0] ^= 1;
  EXPECT_FALSE(*pki::VerifySha1(Cert(), data, *sig));
  // Its own encoding round-trips.
  auto again = pki::PrivateKey::FromPkcs8Der(key->ToPkcs8Der());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Matches(Cert()));
}

TEST_F(PkiTest, OnlyRsaKeysSign) {
  // A PFX or store may hold an EC or Ed25519 key; what it would sign is no
  // RSA PKCS#1 signature, so it is refused rather than put into a message
  // labelled rsaEncryption.
  for (const char* algorithm : {"EC -pkeyopt ec_paramgen_curve:P-256", "ED25519"}) {
    // Both algorithms use the same two file names, so the second pass overwrites the files of the
    // first.
    std::string pem = *dir_ / "other.pem", p8 = *dir_ / "other.p8";
    ASSERT_EQ(
        Sh(std::string("openssl genpkey -algorithm ") + algorithm + " -out '" + pem +
           "' && openssl pkcs8 -topk8 -nocrypt -in '" + pem + "' -outform DER -out '" + p8 + "'"),
        0)
        << algorithm;
    auto key = pki::PrivateKey::FromPkcs8Der(ReadAll(p8));
    // The key is accepted on import; the refusal comes only when it is asked to sign.
    ASSERT_TRUE(key) << algorithm;
    auto sig = key->SignSha1(std::vector<uint8_t>{'a', 'b', 'c'});
    ASSERT_FALSE(sig) << algorithm;
    EXPECT_EQ(sig.failure().code, rc::kNoPrivateKey) << algorithm;
  }
}

struct PfxCase {
  const char* name;
  const char* password;
  bool legacy;
};

TEST_F(PkiTest, Pkcs12ImportWithAndWithoutPassword) {
  const PfxCase cases[] = {
      {"pw", "s3cret", false},
      {"empty", "", false},
      {"legacy", "old", true},
      {"gbk", "\xE5\xAF\x86\xE7\xA0\x81", false},  // a password of Chinese characters (UTF-8)
  };
  for (const PfxCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = MakePfx(*dir_, *signer_, c.name, c.password, c.legacy);
    std::vector<uint8_t> bytes = ReadAll(path);
    EXPECT_TRUE(pki::IsPkcs12(bytes));
    const SecretString password(c.password);
    // The case with an empty password passes a null pointer, so the import is also tested with no
    // password given.
    auto contents = pki::ImportPkcs12(bytes, password.empty() ? nullptr : &password);
    ASSERT_TRUE(contents) << contents.failure().message;
    ASSERT_EQ(contents->keys.size(), 1u);
    ASSERT_EQ(contents->certificates.size(), 1u);
    EXPECT_TRUE(contents->keys[0].key.Matches(contents->certificates[0].certificate));
    EXPECT_FALSE(contents->keys[0].localKeyId.empty());
    // The local key id is what ties a key to its certificate inside a PFX, so the import has to
    // return the same value on both sides.
    EXPECT_EQ(contents->keys[0].localKeyId, contents->certificates[0].localKeyId);
    const SecretString wrong("wrong");
    // This also runs for the file made with an empty password: a password that was not set is
    // refused like a wrong one.
    auto refused = pki::ImportPkcs12(bytes, &wrong);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().code, rc::kWrongPassword);
  }
  // A bare certificate is well-formed DER but no PFX. The import reports that with its own code,
  // not as a wrong password.
  EXPECT_FALSE(pki::IsPkcs12(ReadAll(signer_->certDer)));
  auto notPfx = pki::ImportPkcs12(ReadAll(signer_->certDer), nullptr);
  ASSERT_FALSE(notPfx);
  EXPECT_EQ(notPfx.failure().code, rc::kNoPfxStore);
}

TEST_F(PkiTest, Pkcs12AskingForTooManyKeyDerivationRoundsIsRefused) {
  testing::BuiltinScope settings;
  settings->pkcs12MaxIterations = 5000;
  // -iter sets the rounds of the integrity check and of the encryptions;
  // -nomaciter gives the integrity check one round.
  struct Case {
    const char* name;
    const char* options;
    // Becomes pkcs12MaxIterations for this case. The second case passes no options and relies on
    // openssl's default of 2048 rounds being over its limit of 2000.
    unsigned long limit;
    // False when the integrity check or the encrypted certificates need too many rounds. If only
    // the key does, the file still counts as PKCS#12 and the import fails later with kKeyError.
    bool isPkcs12;
    int32_t importCode;  // 0: imports
  } cases[] = {
      {"within the limit", "-iter 4096", 5000, true, 0},
      {"integrity check over the limit", "", 2000, false, rc::kNoPfxStore},
      {"integrity check and encryptions over the limit", "-iter 6000", 5000, false,
       rc::kNoPfxStore},
      {"encrypted certificates over the limit", "-iter 6000 -nomaciter", 5000, false,
       rc::kNoPfxStore},
      {"key over the limit, certificates plain", "-iter 6000 -nomaciter -certpbe NONE", 5000, true,
       rc::kKeyError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit has to be in place before IsPkcs12 and ImportPkcs12 run, since both answers depend
    // on it.
    settings->pkcs12MaxIterations = c.limit;
    // The pointer difference is the index of the case, giving the names iter0 to iter4.
    std::string path =
        MakePfx(*dir_, *signer_, "iter" + std::to_string(&c - cases), "pw", false, c.options);
    std::vector<uint8_t> bytes = ReadAll(path);
    EXPECT_EQ(pki::IsPkcs12(bytes), c.isPkcs12);
    const SecretString password("pw");
    auto contents = pki::ImportPkcs12(bytes, &password);
    // Success is mapped to 0 so that one comparison covers cases that import and cases that fail.
    EXPECT_EQ(contents ? 0 : contents.failure().code, c.importCode);
  }
}

TEST_F(PkiTest, SignedMessageFromOpenssl) {
  std::vector<uint8_t> content(20);
  // Gives the bytes 0, 7, 14 up to 133, all different, so the search further down finds the
  // content and not some chance match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  WriteAll(*dir_ / "content", content);
  // With -noattr the signature covers the content directly. Without it, it covers the signed
  // attributes, which hold a digest of the content, so the verification has two different paths to
  // take.
  for (const char* attrs : {"-noattr", ""}) {
    SCOPED_TRACE(attrs);
    // -nodetach puts the content inside the message, and -binary keeps openssl from translating
    // line ends in it.
    ASSERT_EQ(Sh("openssl cms -sign -binary -nodetach -md sha1 " + std::string(attrs) +
                 " -signer '" + signer_->cert + "' -inkey '" + signer_->key + "' -in '" +
                 (*dir_ / "content") + "' -outform DER -out '" + (*dir_ / "msg") + "'"),
              0);
    std::vector<uint8_t> der = ReadAll(*dir_ / "msg");
    auto message = pki::SignedMessage::Parse(der);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->Content(), content);
    ASSERT_EQ(message->SignerCount(), 1u);
    pki::SignerInfo info = message->Signer(0);
    // The OID of SHA-1.
    EXPECT_EQ(info.digestOid, "1.3.14.3.2.26");
    // An empty option string leaves openssl's default, which is to add signed attributes.
    EXPECT_EQ(info.hasSignedAttributes, std::string(attrs).empty());
    EXPECT_EQ(info.encryptedDigest.size(), 256u);
    auto cert = message->SignerCertificate(0);
    ASSERT_TRUE(cert);
    EXPECT_EQ(cert->Der(), Cert().Der());
    EXPECT_TRUE(message->VerifySigner(0, *cert));
    // A changed content byte breaks the signature.
    auto at = std::search(der.begin(), der.end(), content.begin(), content.end());
    ASSERT_NE(at, der.end());
    *at ^= 0x01;
    auto changed = pki::SignedMessage::Parse(der);
    // One flipped content bit leaves all tags and lengths intact, so the message still parses and
    // only the verification can notice it.
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->VerifySigner(0, *cert));
  }
  EXPECT_FALSE(pki::SignedMessage::Parse(ReadAll(signer_->certDer)));
  // A sequence holding nothing but a one-byte object identifier, without the content a signed
  // message needs.
  EXPECT_FALSE(pki::SignedMessage::Parse(std::vector<uint8_t>{0x30, 0x03, 0x06, 0x01, 0x00}));
}

// Messages carrying several certificates, in DER and in BER with indefinite
// lengths (read whole by OpenSSL), give the same answers; a broken
// certificate inside the message still refuses it.
TEST_F(PkiTest, SignedMessageCertificatesInDerAndBer) {
  // This holder signs nothing; its certificate only travels along in the message.
  testing::TestSigner other =
      MakeSigner(*dir_, "other", 1024, "/O=Velumar Test/CN=Other Holder", "-set_serial 0x81");
  std::vector<uint8_t> content(20, 0x5A);
  WriteAll(*dir_ / "content2", content);
  // Signs the same content with the same key each time, varying only the options and the output
  // file. -noattr leaves out the signing time, and RSA PKCS#1 signatures are deterministic, so the
  // two messages can be compared byte for byte.
  auto sign = [&](const std::string& options, const std::string& out) {
    return Sh("openssl cms -sign -binary -nodetach -noattr -md sha1 -certfile '" + other.cert +
              "' -signer '" + signer_->cert + "' -inkey '" + signer_->key + "' -in '" +
              (*dir_ / "content2") + "' -outform DER " + options + " -out '" + (*dir_ / out) +
              "'");
  };
  ASSERT_EQ(sign("", "der.p7"), 0);
  // -stream makes openssl write indefinite lengths, which BER allows and DER does not.
  ASSERT_EQ(sign("-stream", "ber.p7"), 0);
  std::vector<uint8_t> der = ReadAll(*dir_ / "der.p7");
  std::vector<uint8_t> ber = ReadAll(*dir_ / "ber.p7");
  // Makes sure that the two files really differ in encoding; otherwise the comparison below would
  // prove nothing.
  ASSERT_NE(der, ber);
  ASSERT_EQ(ber[1], 0x80);  // indefinite length

  std::vector<uint8_t> signerDer = ReadAll(signer_->certDer);
  std::vector<uint8_t> otherDer = ReadAll(other.certDer);
  // Each message appends four answers and then its two certificates, so entries 0 to 5 come from
  // the DER form and 6 to 11 from the BER form.
  std::vector<std::vector<uint8_t>> answers;
  for (const std::vector<uint8_t>* bytes : {&der, &ber}) {
    auto message = pki::SignedMessage::Parse(*bytes);
    ASSERT_TRUE(message);
    std::vector<std::vector<uint8_t>> certs;
    for (const pki::Certificate& c : message->Certificates()) certs.push_back(c.Der());
    ASSERT_EQ(certs.size(), 2u);
    // Either order is accepted, because certificates form a set and need not be stored signer
    // first.
    EXPECT_TRUE((certs[0] == signerDer && certs[1] == otherDer) ||
                (certs[0] == otherDer && certs[1] == signerDer));
    auto cert = message->SignerCertificate(0);
    ASSERT_TRUE(cert);
    EXPECT_EQ(cert->Der(), signerDer);
    EXPECT_TRUE(message->VerifySigner(0, *cert));
    // The signature is good but the certificate belongs to the other holder, so the verification
    // must fail.
    EXPECT_FALSE(message->VerifySigner(0, *pki::Certificate::FromDer(otherDer)));
    EXPECT_EQ(message->Content(), content);
    pki::SignerInfo info = message->Signer(0);
    answers.push_back(info.encryptedDigest);
    answers.push_back(info.issuerNameDer);
    answers.push_back(info.serialIntegerDer);
    answers.push_back(*message->ComputedHash(0));
    for (auto& c : certs) answers.push_back(c);
  }
  ASSERT_EQ(answers.size() % 2, 0u);
  size_t half = answers.size() / 2;
  // Compares entry i of the first message with entry i of the second. This also requires both to
  // list their certificates in the same order.
  for (size_t i = 0; i < half; ++i) EXPECT_EQ(answers[i], answers[half + i]) << i;

  // The other certificate's own header broken (sequence tag changed) or its
  // length cut: the message does not parse, whichever way it is read.
  for (int change : {0, 1}) {
    std::vector<uint8_t> broken = der;
    auto at = std::search(broken.begin(), broken.end(), otherDer.begin(), otherDer.end());
    ASSERT_NE(at, broken.end());
    if (change == 0) {
      *at = 0x31;
    } else {
      // The certificate starts 30 82 hi lo, so index 3 is the low length byte. One less leaves the
      // last byte of the certificate outside its own sequence.
      at[3] = static_cast<uint8_t>(at[3] - 1);  // a two-byte length: its low byte
    }
    EXPECT_FALSE(pki::SignedMessage::Parse(broken)) << change;
  }
}

TEST_F(PkiTest, CertificateBundle) {
  ASSERT_EQ(Sh("openssl crl2pkcs7 -nocrl -certfile '" + signer_->cert + "' -outform DER -out '" +
               (*dir_ / "bundle.p7b") + "'"),
            0);
  auto certs = pki::CertificatesOfPkcs7(ReadAll(*dir_ / "bundle.p7b"));
  ASSERT_EQ(certs.size(), 1u);
  EXPECT_EQ(certs[0].Der(), Cert().Der());
  // Input that is not PKCS#7 gives an empty list here, not a failure value.
  EXPECT_TRUE(pki::CertificatesOfPkcs7(ReadAll(signer_->certDer)).empty());
}

}  // namespace
}  // namespace velumar
