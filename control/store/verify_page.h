// Checking a saved page's seals without a browser and without a user: the
// page is read into a page model with the control's own page code, its store
// data is shown into seal holders the way ShowWebSeals shows it (nothing is
// drawn, no dialog appears, nothing is fetched but the data of seals kept by
// reference from a seal server the caller names), and every seal gets its
// document check, its seal check and a look at its certificate. Each call
// builds its own process state, so any number of pages may be verified at
// once on different threads.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"

namespace velumar::control::store {

// Trust anchors and revocation lists, read once and shared read-only by any
// number of verifications.
struct TrustSettings {
  std::vector<pki::Certificate> anchors;  // empty: no chain is checked
  std::vector<pki::RevocationList> crls;  // empty: revocation is not checked
};

struct VerifyOptions {
  // The hidden field that holds the store data (UTF-8 name or id, compared
  // without case); empty: the first hidden field whose value reads as store
  // data. Ignored when store data is given to the call.
  std::string storeField;
  // The form the store field is looked for in (name or id); empty: the page.
  std::string form;
  // The seal server that keeps the data of seals stored by reference (its
  // address as pages give it, UTF-8); empty: such seals are not fetched and
  // nothing else is asked either.
  std::string server;
  const TrustSettings* trust = nullptr;
  // The time certificates are checked at instead of each seal's time.
  std::optional<int64_t> at;
  // The ANSI code page of the control's texts.
  int codePage = 936;
  // Keep the values that went into each document digest.
  bool explain = false;
};

enum class Verdict {
  kValid,            // every check holds and the signer's chain is trusted
  kIntactUntrusted,  // the checks hold; no trust anchors or no trusted chain
  kChanged,          // a document or seal check fails
  kByReference,      // the seal data is on the seal server: not checked
  kUnreadable,       // the record could not be read
};
// "valid", "intact, signer not trusted", "changed", "kept by reference, not
// checked", "unreadable".
const char* VerdictText(Verdict verdict);

// One value that went into a document digest (texts UTF-8).
struct DigestInput {
  std::string source;  // "sign data", "field", "page field", "pending sign data", "constant"
  std::string name;    // the field's name; empty for the other sources
  std::string value;
  bool found = true;  // false: the page has no such field
};

struct CertificateReport {
  bool present = false;
  std::string subject;  // short names and serial text as the control formats them (UTF-8)
  std::string issuer;
  std::string serial;
  std::string subjectDn;
  int64_t notBefore = 0;
  int64_t notAfter = 0;
  int64_t checkedAt = 0;        // the time validity and chain were checked at
  std::string checkedAtSource;  // "seal time", "--at" or "now" (no seal time recorded)
  bool validAtTime = false;
  bool keyUsageAllowsSigning = false;
  bool chainChecked = false;  // trust anchors were given
  bool chainTrusted = false;
  std::string chainError;
  size_t chainLength = 0;
};

struct SealReport {
  std::string name;  // UTF-8
  std::string anchor;
  std::string recordKind;  // "text" or "binary"
  int32_t x = 0, y = 0;
  std::optional<int64_t> sealTime;  // absent for text records, which carry no times
  std::optional<int64_t> placeTime;
  bool signedAtPlacement = false;
  std::string signatureKind;  // "pkcs7", "raw" or "none"
  std::string sealId;
  std::string user;

  bool documentChecked = false;
  bool documentOk = false;
  std::string storedDigest;                  // hexadecimal
  std::string computedDigest;                // hexadecimal
  std::vector<std::string> protectedFields;  // the seal's own field list, in order
  std::vector<std::string> missingFields;    // listed fields the page does not have
  std::vector<DigestInput> digestInputs;     // with VerifyOptions::explain

  bool sealChecked = false;
  bool sealOk = false;
  std::string signedContent;  // "page digest", "seal data and seal time", "ink and seal time"
  int32_t sealCode = 0;       // the seal check's return code

  CertificateReport certificate;
  Verdict verdict = Verdict::kUnreadable;
  std::string reason;  // why the verdict is not "valid"
};

struct PageReport {
  Verdict verdict = Verdict::kUnreadable;
  bool pageUnreadable = false;  // no store data could be found or read
  std::string error;            // why, when pageUnreadable
  std::string storeSource;      // "field NAME", "given"
  std::string charset;
  std::vector<SealReport> seals;
};

// Verifies the seals of a saved page (its bytes as saved). `storeData`, when
// given, is the store data (text, or binary page data in base64 or decoded);
// otherwise it is taken from the page's hidden field. The field holding the
// store data counts as empty in every digest: pages empty it before their
// seals are shown and placed.
PageReport VerifySavedPage(std::span<const uint8_t> html, std::optional<std::string_view> storeData,
                           const VerifyOptions& options);

}  // namespace velumar::control::store
