/*
 * Recognizes PKCS#12 files and unpacks their private keys and certificates through OpenSSL.
 * IsPkcs12 and ImportPkcs12 both start in ParsePfx, which decodes the file and refuses excessive
 * key-derivation counts before a password is tried. ImportPkcs12 then uses the MAC, if there is
 * one, to settle the password, opens the authenticated safes and hands their bags to one
 * BagWalker, which gathers the result across safes. A shrouded key carries a count of its own,
 * possibly inside an encrypted safe, so that one is checked during the walk, just before
 * decryption.
 */
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <climits>
#include <optional>

#include "platform/builtin_settings.h"
#include "platform/linux/openssl_common.h"
#include "platform/return_codes.h"

namespace velumar::pki {
namespace {

using Pbe2ParamPtr = std::unique_ptr<PBE2PARAM, Deleter<PBE2PARAM_free>>;
using Pbkdf2ParamPtr = std::unique_ptr<PBKDF2PARAM, Deleter<PBKDF2PARAM_free>>;
using PbeParamPtr = std::unique_ptr<PBEPARAM, Deleter<PBEPARAM_free>>;

// The iteration count of a password-based algorithm: PKCS#12 PBE and PBES2
// with PBKDF2. Nothing for other algorithms (their cost is not a count).
std::optional<long> PbeIterations(const X509_ALGOR* algorithm) {
  if (algorithm == nullptr || algorithm->parameter == nullptr) return std::nullopt;
  if (OBJ_obj2nid(algorithm->algorithm) == NID_pbes2) {
    // PBES2 nests a second algorithm, keyfunc, whose own parameter holds the count, hence two
    // unpacks. Each gives a newly allocated structure that is owned here, or null when the
    // parameter is not a SEQUENCE of the expected shape.
    Pbe2ParamPtr pbe2(static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
    if (!pbe2 || pbe2->keyfunc == nullptr ||
        OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2) {
      ClearOpenSslErrors();
      return std::nullopt;
    }
    Pbkdf2ParamPtr kdf(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
    if (!kdf) {
      ClearOpenSslErrors();
      return std::nullopt;
    }
    return ASN1_INTEGER_get(kdf->iter);
  }
  PbeParamPtr pbe(static_cast<PBEPARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
  if (!pbe) {
    ClearOpenSslErrors();
    return std::nullopt;
  }
  return ASN1_INTEGER_get(pbe->iter);
}

// A hostile file could ask for billions of key-derivation rounds and hold the
// page for minutes: counts over the limit (and unreadable ones, which
// ASN1_INTEGER_get gives as -1 or 0 on overflow) are refused.
bool IterationsAllowed(std::optional<long> iterations) {
  if (!iterations) return true;
  // Zero would pass the upper limit, so the lower bound is needed as well. With a limit of 1000,
  // the counts 1 and 1000 pass, while 0, -1 and 1001 are refused.
  return *iterations >= 1 &&
         static_cast<unsigned long>(*iterations) <= settings::Builtin().pkcs12MaxIterations;
}

// The MAC key is derived with a count separate from those of the encrypted contents, so it has to
// be checked before PKCS12_verify_mac does that work.
bool MacIterationsAllowed(const PKCS12* p12) {
  if (!PKCS12_mac_present(p12)) return true;
  const ASN1_INTEGER* iterations = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12);
  // An absent count means one round.
  return iterations == nullptr || IterationsAllowed(ASN1_INTEGER_get(iterations));
}

// The encryption of an encrypted content of the file (no password needed to read it).
const X509_ALGOR* EncryptedDataAlgorithm(const PKCS7* p7) {
  // The type is tested first because d is a union: d.encrypted has a meaning for this type alone.
  // The pointer returned still belongs to p7.
  if (OBJ_obj2nid(p7->type) != NID_pkcs7_encrypted || p7->d.encrypted == nullptr ||
      p7->d.encrypted->enc_data == nullptr) {
    return nullptr;
  }
  return p7->d.encrypted->enc_data->algorithm;
}

// The PFX structure when the bytes hold one whose integrity check and
// encrypted contents ask for no more key-derivation rounds than allowed.
Pkcs12Ptr ParsePfx(std::span<const uint8_t> der) {
  // d2i_PKCS12 takes the length as a long, so a larger size must be refused before the cast.
  if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = der.data();
  Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
  if (!p12) {
    ClearOpenSslErrors();
    return nullptr;
  }
  if (!MacIterationsAllowed(p12.get())) return nullptr;
  AuthSafesPtr safes(PKCS12_unpack_authsafes(p12.get()));
  ClearOpenSslErrors();
  // A failed unpack skips the loop and p12 is still returned; ImportPkcs12 unpacks again and
  // reports that failure as kKeyError. Unencrypted contents give a null algorithm here, and Walk
  // checks the shrouded keys in them.
  for (int i = 0; safes && i < sk_PKCS7_num(safes.get()); ++i) {
    const X509_ALGOR* algorithm = EncryptedDataAlgorithm(sk_PKCS7_value(safes.get(), i));
    if (algorithm != nullptr && !IterationsAllowed(PbeIterations(algorithm))) return nullptr;
  }
  return p12;
}

// The identifier that ties a key to its certificate, copied so that it outlives the bag. Empty
// when the attribute is missing or is not an OCTET STRING.
std::vector<uint8_t> LocalKeyId(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* attr = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (attr == nullptr || attr->type != V_ASN1_OCTET_STRING || attr->value.octet_string == nullptr) {
    return {};
  }
  const ASN1_OCTET_STRING* id = attr->value.octet_string;
  const unsigned char* data = ASN1_STRING_get0_data(id);
  return std::vector<uint8_t>(data, data + ASN1_STRING_length(id));
}

std::string FriendlyName(const PKCS12_SAFEBAG* bag) {
  // OpenSSL converts the name into a buffer it allocates, which must go back through OPENSSL_free
  // once copied.
  char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag));
  if (name == nullptr) return {};
  std::string out(name);
  OPENSSL_free(name);
  return out;
}

// One walker serves all safes of a file, so contents accumulates over several Walk calls. The
// password is borrowed and must outlive the walker.
struct BagWalker {
  const char* pass;
  int passLength;
  Pkcs12Contents contents;

  std::optional<Failure> Walk(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
    // The caller starts at 0, so bags nested three levels down (depth 3) are still read and a
    // fourth level fails. This bounds the recursion on files that nest bags in bags.
    if (depth > 3) return Failure{rc::kKeyError, "PKCS#12 bags nested too deeply"};
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
      switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag: {
          EvpPkeyPtr key(EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag)));
          if (!key) return TakeOpenSslFailure(rc::kKeyError, "PKCS#12 key bag");
          contents.keys.push_back(
              {PrivateKeyAccess::Make(std::move(key)), LocalKeyId(bag), FriendlyName(bag)});
          break;
        }
        case NID_pkcs8ShroudedKeyBag: {
          const X509_ALGOR* algorithm = nullptr;
          if (const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag)) {
            X509_SIG_get0(shrouded, &algorithm, nullptr);
          }
          // This must come before PKCS12_decrypt_skey, which runs the key derivation with the
          // count the bag names.
          if (!IterationsAllowed(PbeIterations(algorithm))) {
            return Failure{rc::kKeyError,
                           "PKCS#12 key bag asks for too many key-derivation rounds"};
          }
          P8InfoPtr info(PKCS12_decrypt_skey(bag, pass, passLength));
          if (!info) return TakeOpenSslFailure(rc::kWrongPassword, "PKCS#12 shrouded key bag");
          EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
          if (!key) return TakeOpenSslFailure(rc::kKeyError, "PKCS#12 private key");
          contents.keys.push_back(
              {PrivateKeyAccess::Make(std::move(key)), LocalKeyId(bag), FriendlyName(bag)});
          break;
        }
        case NID_certBag: {
          // A certificate bag may hold another kind of certificate; it is passed over and does not
          // fail the import.
          if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
          X509Ptr x509(PKCS12_SAFEBAG_get1_cert(bag));
          if (!x509) return TakeOpenSslFailure(rc::kKeyError, "PKCS#12 certificate bag");
          contents.certificates.push_back(
              {CertificateAccess::Make(std::move(x509)), LocalKeyId(bag)});
          break;
        }
        case NID_safeContentsBag: {
          if (auto f = Walk(PKCS12_SAFEBAG_get0_safes(bag), depth + 1)) return f;
          break;
        }
        default:
          break;  // CRL and secret bags carry nothing the system uses
      }
    }
    return std::nullopt;
  }
};

}  // namespace

// Applies the same count limits as the import, so a well-formed file that asks for too many rounds
// gives false as well.
bool IsPkcs12(std::span<const uint8_t> der) { return ParsePfx(der) != nullptr; }

Result<Pkcs12Contents> ImportPkcs12(std::span<const uint8_t> der,
                                    const SecretString* utf8Password) {
  EnsureProviders();
  Pkcs12Ptr p12 = ParsePfx(der);
  if (!p12) return Failure{rc::kNoPfxStore, "not a PKCS#12 file"};

  const char* pass = nullptr;
  int passLength = 0;
  if (utf8Password != nullptr) {
    // OpenSSL takes the password length as an int.
    if (utf8Password->size() > INT_MAX) return Failure{rc::kWrongPassword, "password too long"};
    pass = utf8Password->c_str();
    passLength = static_cast<int>(utf8Password->size());
    if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), pass, passLength) != 1) {
      return TakeOpenSslFailure(rc::kWrongPassword, "PKCS#12 integrity check");
    }
  } else if (PKCS12_mac_present(p12.get())) {
    // "No password" is the absent password; files made with an empty one are accepted too.
    if (PKCS12_verify_mac(p12.get(), nullptr, 0) != 1) {
      // Both attempts have length 0 yet derive different MAC keys: a null password contributes no
      // bytes, an empty one its two-byte terminator.
      ClearOpenSslErrors();
      if (PKCS12_verify_mac(p12.get(), "", 0) != 1) {
        return TakeOpenSslFailure(rc::kWrongPassword, "PKCS#12 integrity check");
      }
      // Keeps the variant that matched, because the decryptions below must derive their keys from
      // the same one.
      pass = "";
    }
  }

  AuthSafesPtr safes(PKCS12_unpack_authsafes(p12.get()));
  if (!safes) return TakeOpenSslFailure(rc::kKeyError, "PKCS#12 contents");
  BagWalker walker{pass, passLength, {}};
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
    SafeBagsPtr bags;
    int nid = OBJ_obj2nid(p7->type);
    if (nid == NID_pkcs7_data) {
      bags.reset(PKCS12_unpack_p7data(p7));
      if (!bags) return TakeOpenSslFailure(rc::kKeyError, "PKCS#12 data");
    } else if (nid == NID_pkcs7_encrypted) {
      // In a file without a MAC, this or a shrouded key is the first place where a wrong password
      // shows, hence the code.
      bags.reset(PKCS12_unpack_p7encdata(p7, pass, passLength));
      if (!bags) return TakeOpenSslFailure(rc::kWrongPassword, "PKCS#12 encrypted data");
    } else {
      // Other types, such as contents enveloped for a public key, cannot be opened with a password
      // and are skipped.
      continue;
    }
    // One bad bag fails the whole import; keys and certificates gathered so far are dropped with
    // the walker.
    if (auto f = walker.Walk(bags.get(), 0)) return *f;
  }
  return std::move(walker.contents);
}

}  // namespace velumar::pki
