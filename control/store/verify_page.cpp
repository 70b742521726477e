/*
 * Takes a saved page's bytes to a PageReport, with one SealReport for each seal entry it pairs
 * with its stored record. SavedPage does the work in a fixed order: Load builds the document,
 * FindStoreField takes out and empties the store field, SiteMaster attaches a master control, and
 * Run feeds that control the store data and has it show the seals. ReportSeal then reads each
 * holder that came up, or asks RefusalReason why none did, and turns the document, signature and
 * certificate checks into a verdict. The document, the process state, the controls and the cached
 * digest inputs are shared by those steps for one run, and the page's verdict is the worst one
 * among its seals.
 */
#include "control/store/verify_page.h"

#include <strings.h>

#include <map>
#include <memory>

#include "control/page/html_page.h"
#include "control/page/page_charset.h"
#include "control/process.h"
#include "control/signing.h"
#include "control/store/binary_page.h"
#include "control/store/binary_record.h"
#include "control/store/html_digest.h"
#include "control/store/text_record.h"
#include "control/web_object.h"
#include "control/web_object_impl.h"
#include "crypto/base64.h"
#include "crypto/certstore/cert_names.h"
#include "crypto/certstore/decode_certificate.h"
#include "crypto/digest.h"
#include "crypto/hex.h"
#include "platform/bytes.h"
#include "platform/clock/clock.h"
#include "platform/dom/dom.h"
#include "platform/return_codes.h"
#include "platform/text/ansi.h"

namespace velumar::control::store {

namespace {

// The length test comes first because a string_view need not end in a NUL, so strncasecmp must not
// be given more characters than the text has.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Run uses this to tell UTF-8 store text from text already in the control's code page. The lead
// byte gives the number of continuation bytes, and each of those must have the form 10xxxxxx.
// Empty text passes.
bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t tail = 0;
    // Leads 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They
    // fall through to the last branch, as do stray continuation bytes and leads above 0xF4.
    if (c >= 0xC2 && c <= 0xDF) {
      tail = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      tail = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      tail = 3;
    } else if (c >= 0x80) {
      return false;
    }
    // The sequence must end inside the text. With E4 BD as the last two bytes, tail is 2 and 2
    // bytes remain, so 2 >= 2 refuses it before s[i + 2] is read. Since i is below the size here,
    // the subtraction cannot wrap.
    if (tail >= s.size() - i) return false;
    for (size_t k = 1; k <= tail; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += tail + 1;
  }
  return true;
}

// Binary page data as the decoded bytes (SetStoreData takes it in base64).
bool IsDecodedPageData(std::string_view data) {
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  // The tests run in this order so that data shorter than a header, and text records, never reach
  // ReadBinaryPage.
  return data.size() >= kPageHeaderBytes && !IsTextRecord(data) && ReadBinaryPage(bytes);
}

// The value reads as store data: text records, or base64 of binary page data
// (its header: version 1 and a length within the data; the whole is checked
// when it is read).
bool ReadsAsStoreData(std::string_view value) {
  // Only the header is decoded here, because FindStoreField may try this on many hidden fields.
  // The header size is rounded up to whole base64 groups of 3 bytes to 4 characters: a header of
  // 40 bytes, for instance, would take 56 characters and decode to 42 bytes.
  if (IsTextRecord(value)) return true;
  constexpr size_t kHeaderBase64 = (kPageHeaderBytes + 2) / 3 * 4;
  if (value.size() < kHeaderBase64) return false;
  std::vector<uint8_t> header = crypto::Base64Decode(value.substr(0, kHeaderBase64));
  // Text that is long enough but is not base64 may decode to too little, and the fixed offsets
  // below need the full header.
  if (header.size() < kPageHeaderBytes) return false;
  std::span<const uint8_t> h(header);
  // Both numbers are little-endian: the length is in bytes 0 to 3, the version in bytes 20 and 21.
  // The length is compared with the text in base64 terms, rounded down, so a length of 100 asks
  // for 132 characters although its padded base64 has 136.
  uint32_t length = bytes::LoadLe32(h.first<4>());
  uint16_t version = bytes::LoadLe16(h.subspan<20, 2>());
  return version == 1 && length >= kPageHeaderBytes && length / 3 * 4 <= value.size();
}

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

const char* SourceText(DigestPart::Source source) {
  switch (source) {
    case DigestPart::Source::kSignData:
      return "sign data";
    case DigestPart::Source::kField:
      return "field";
    case DigestPart::Source::kPageField:
      return "page field";
    case DigestPart::Source::kPendingSignData:
      return "pending sign data";
    case DigestPart::Source::kConstant:
      return "constant";
  }
  return "constant";
}

// Ranks verdicts for Run, which keeps the highest. The rank is separate from the enum's own order:
// kChanged is declared before kByReference and kUnreadable but outranks both, so a proven change
// is not hidden by a seal that could not be checked. A value outside the enum ranks as the worst.
int Severity(Verdict v) {
  switch (v) {
    case Verdict::kValid:
      return 0;
    case Verdict::kIntactUntrusted:
      return 1;
    case Verdict::kByReference:
      return 2;
    case Verdict::kUnreadable:
      return 3;
    case Verdict::kChanged:
      return 4;
  }
  return 4;
}

// Why a record that the control would not show was refused, read again from
// its stored bytes.
std::string RefusalReason(std::span<const uint8_t> bytes, bool serverNamed, bool& byReference) {
  // Cleared first so that every return leaves it defined. ReportSeal picks kByReference or
  // kUnreadable from it.
  byReference = false;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::optional<SealRecord> r;
  if (IsTextRecord(text)) {
    r = ParseTextRecord(text, 0);
  } else {
    r = ReadBinarySealRecord(bytes);
    if (!r) return "the binary seal record does not read (length, version, digest or compression)";
  }
  // Tested before the empty seal data below, since a record kept by reference can lack its data
  // for that very reason and would otherwise be reported as unreadable.
  if (r->storeByReference && !r->isImageSeal) {
    byReference = true;
    return serverNamed ? "kept by reference, not checked: the seal server gave no seal data"
                       : "kept by reference, not checked: the seal data is on the seal server";
  }
  if (r->isCanvasImage) return "the handwriting canvas does not read";
  if (r->sealData.empty()) return "the record carries no seal data";
  return "the seal data does not decode";
}

// The page and the control's page model of one verification.
class SavedPage {
 public:
  // The options are kept by reference, so they must outlive this object. The code page is set
  // before any text is converted, because Utf8 and the FromUtf8 calls go through the process.
  SavedPage(const VerifyOptions& options) : options_(options), process_(user_, clock_) {
    process_.SetCodePage(options.codePage);
  }
  ~SavedPage() {
    // The callback captures this, and the document is held through a shared_ptr that others may
    // hold too, so it must not keep a callback into a destroyed object.
    if (doc_) doc_->onObjectInserted = nullptr;
  }
  SavedPage(const SavedPage&) = delete;
  SavedPage& operator=(const SavedPage&) = delete;

  PageReport Run(std::span<const uint8_t> html, std::optional<std::string_view> storeData);

 private:
  bool Load(std::span<const uint8_t> html, PageReport& report);
  bool FindStoreField(PageReport& report, std::string& storeText);
  void SiteMaster();
  SealReport ReportSeal(size_t index, std::span<const uint8_t> storedRecord);
  void CheckDocument(WebObjectImpl& holder, SealReport& seal);
  void CheckCertificate(const SealRecord& record, SealReport& seal);
  std::string Utf8(const std::string& ansi) { return process_.ansi().ToUtf8(ansi); }

  const VerifyOptions& options_;
  ui::AbsentUser user_;
  clock::ManualClock clock_;
  // The member order matters. The process is built from user_ and clock_, so they come before it.
  // The document and the controls come after it and are therefore destroyed first, while the
  // process that ~WebObject unregisters from still exists.
  Process process_;
  std::shared_ptr<dom::Document> doc_;
  // Owns the controls of this run, which keeps the raw pointer master_ valid.
  std::vector<std::shared_ptr<WebObject>> controls_;
  WebObjectImpl* master_ = nullptr;
  // Digest inputs by what selects them (field list, sign data, fallback):
  // the page does not change while its seals are checked, so seals that
  // protect the same data share one reading of it.
  std::map<std::string, std::vector<DigestPart>> digestParts_;
};

bool SavedPage::Load(std::span<const uint8_t> html, PageReport& report) {
  page::DecodedPage decoded =
      page::DecodePage(std::string_view(reinterpret_cast<const char*>(html.data()), html.size()));
  // Recorded before parsing, so a page that fails to parse still reports its charset.
  report.charset = decoded.charset;
  doc_ = dom::ParseDocument(decoded.html);
  if (!doc_ || doc_->body() == nullptr) {
    report.error = "the page does not parse as HTML";
    return false;
  }
  // Holders the control inserts get their controls as the browser gives them.
  doc_->onObjectInserted = [this](dom::Document& d, dom::Element& e) {
    // Other objects get no control. The callback is installed after parsing, so it serves elements
    // inserted later; the page's own control element is handled by SiteMaster.
    if (!e.IsTag("object") || !IsControlClassId(e.AttributeOr("classid"))) return;
    auto object = WebObject::Create(process_);
    e.object = object;
    controls_.push_back(object);
    object->SetClientSite(std::make_shared<DocumentSite>(&d, &e));
  };
  return true;
}

// Finds the store field, hands its text over in the control's code page, and empties the field. On
// failure it sets report.error and returns false. Run also calls it only for the emptying, when
// the store data was given by the caller.
bool SavedPage::FindStoreField(PageReport& report, std::string& storeText) {
  std::vector<dom::Element*> elements;
  if (!options_.form.empty()) {
    dom::Element* form = nullptr;
    for (dom::Element* f : doc_->Forms()) {
      // A form's id counts only when it has no name. A form named "a" with id "b" is found as "a"
      // and not as "b".
      std::string name = f->name().empty() ? f->id() : f->name();
      if (dom::SameNoCase(name, options_.form)) {
        form = f;
        break;
      }
    }
    if (form == nullptr) {
      report.error = "the page has no form named \"" + options_.form + "\"";
      return false;
    }
    elements = dom::Document::FormElements(*form);
  } else {
    elements = doc_->All();
  }
  for (dom::Element* e : elements) {
    if (page::KindOf(*e) != page::FieldKind::Hidden) continue;
    std::string name = page::FieldNameOf(*e);
    // Without a configured name the value decides, so the first hidden field that reads as store
    // data wins. With a name the value is not looked at, and a field that holds no store data is
    // still taken.
    if (options_.storeField.empty() ? !ReadsAsStoreData(e->Value())
                                    : !dom::SameNoCase(name, options_.storeField)) {
      continue;
    }
    std::string value = e->Value();
    // Base64 is the same in every code page; only text records need converting.
    storeText = IsAscii(value) ? std::move(value) : process_.ansi().FromUtf8(value);
    report.storeSource = "field " + name;
    // The page emptied this field before its seals were shown and placed.
    e->SetValue(std::string());
    return true;
  }
  report.error = options_.storeField.empty()
                     ? "no hidden field of the page holds store data"
                     : "the page has no hidden field named \"" + options_.storeField + "\"";
  return false;
}

// Picks the page's control element, creates the master for it, and limits what the process may
// fetch. It runs after the store field was emptied and before any store data is set.
void SavedPage::SiteMaster() {
  dom::Element* element = nullptr;
  for (dom::Element* e : doc_->ElementsByTagName("object")) {
    if (!IsControlClassId(e->AttributeOr("classid"))) continue;
    // The first control found is only a candidate, and a later one with this id replaces it. With
    // ids "x", "DVelumarSeal" and "y", the loop ends on the second; with only "x" and "y", it
    // keeps "x".
    if (element == nullptr || dom::SameNoCase(e->id(), "DVelumarSeal")) element = e;
    if (dom::SameNoCase(e->id(), "DVelumarSeal")) break;
  }
  auto master = WebObject::Create(process_);
  if (element != nullptr) {
    element->object = master;
    controls_.push_back(master);
    master->SetClientSite(std::make_shared<DocumentSite>(doc_.get(), element));
  } else {
    // A page saved without its control: one stands in, outside the page's
    // forms, so the page's fields are the same.
    controls_.push_back(master);
    auto standIn = std::make_shared<dom::Element>("object");
    standIn->SetAttribute("id", "DVelumarSeal");
    doc_->KeepDetached(standIn);
    master->SetClientSite(std::make_shared<DocumentSite>(doc_.get(), standIn.get()));
  }
  // In both branches controls_ already holds a shared_ptr to the master, so this pointer stays
  // valid until the SavedPage is destroyed.
  master_ = &master->impl();
  // Nothing is fetched unless a seal server is named: neither the configured
  // address nor the user's registry is asked.
  process_.serverAddress = process_.ansi().FromUtf8(options_.server);
  // Both settings are assigned after WebObject::Create, which passes serverAddress to the
  // configuration loader, and before ShowWebSeals, which Run calls later.
  process_.fetchServerSeals = !options_.server.empty();
}

// Every early return leaves pageUnreadable set. It is cleared only once the seals have been shown,
// and a report without it has at least been through the loading steps.
PageReport SavedPage::Run(std::span<const uint8_t> html,
                          std::optional<std::string_view> storeData) {
  PageReport report;
  report.pageUnreadable = true;
  if (!Load(html, report)) return report;
  std::string storeText;
  if (storeData) {
    std::string_view given = *storeData;
    // Decoded binary page data goes in as base64; text in UTF-8 is converted
    // to the code page.
    if (IsDecodedPageData(given)) {
      storeText = crypto::Base64Encode(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(given.data()), given.size()));
    } else {
      // Bytes that fail the UTF-8 check are taken to be in the control's code page already and are
      // passed on unchanged.
      storeText = IsValidUtf8(given) ? process_.ansi().FromUtf8(given) : std::string(given);
    }
    // The page's own store field, when it still holds data, counts as empty
    // all the same.
    std::string ignored;
    PageReport scratch;
    // Called for its side effect on the page. Its result and its report are dropped, so a page
    // without a store field is no error when the data was given.
    FindStoreField(scratch, ignored);
    report.storeSource = "given";
  } else if (!FindStoreField(report, storeText)) {
    return report;
  }
  // Refused here, before SetStoreData sees the text. This holds for given data and for a field's
  // value alike.
  if (StartsWithNoCase(storeText, "http://") || StartsWithNoCase(storeText, "https://")) {
    report.error = "the store data is an address; nothing is fetched";
    return report;
  }
  SiteMaster();
  int32_t result = 0;
  master_->SetStoreData(storeText, result);
  if (result != rc::kOk) {
    report.error = "the binary page store data is rejected (length, version or digest)";
    return report;
  }
  if (master_->seals.empty()) {
    report.error = "the store data holds no seal record";
    return report;
  }
  // Each entry's stored bytes, to tell why a record the control refused was refused.
  std::vector<std::vector<uint8_t>> stored;
  // The copies are made before ShowWebSeals works on the entries, so RefusalReason reads the bytes
  // as they were stored.
  stored.reserve(master_->seals.size());
  for (const SealEntry& entry : master_->seals) stored.push_back(entry.record);
  master_->ShowWebSeals(result);

  report.pageUnreadable = false;
  // Starts at the mildest verdict, and the loop only ever makes it worse. Seals rated
  // kIntactUntrusted, kChanged and kByReference have severities 1, 4 and 2, so the page ends as
  // kChanged.
  report.verdict = Verdict::kValid;
  // Entry i is paired with copy i. The second bound keeps the index inside stored, should the list
  // be longer after the seals were shown.
  for (size_t i = 0; i < master_->seals.size() && i < stored.size(); ++i) {
    SealReport seal = ReportSeal(i, stored[i]);
    if (Severity(seal.verdict) > Severity(report.verdict)) report.verdict = seal.verdict;
    report.seals.push_back(std::move(seal));
  }
  return report;
}

// Builds the report of one seal. Without a live holder only the stored bytes are left to explain
// the refusal. With one, the checks fill in their parts of the report first, and the verdict is
// then chosen from them.
SealReport SavedPage::ReportSeal(size_t index, std::span<const uint8_t> storedRecord) {
  SealEntry& entry = master_->seals[index];
  SealReport seal;
  seal.name = Utf8(entry.name);
  seal.anchor = Utf8(entry.anchorId);
  std::string_view text(reinterpret_cast<const char*>(storedRecord.data()), storedRecord.size());
  bool isText = IsTextRecord(text);
  seal.recordKind = isText ? "text" : "binary";
  std::shared_ptr<WebObject> holderObject = master_->HolderOf(entry);
  if (!holderObject || holderObject->impl().deleted) {
    bool byReference = false;
    seal.reason = RefusalReason(storedRecord, !options_.server.empty(), byReference);
    seal.verdict = byReference ? Verdict::kByReference : Verdict::kUnreadable;
    return seal;
  }
  WebObjectImpl& holder = holderObject->impl();
  const SealRecord& r = holder.record;
  seal.x = holder.posX;
  seal.y = holder.posY;
  // Set before CheckCertificate runs, which uses sealTime when the caller gave no time. For a text
  // record it stays empty, so that check falls back to the current time.
  if (!isText) {
    seal.sealTime = static_cast<int64_t>(r.sealTime);
    seal.placeTime = static_cast<int64_t>(r.placeTime);
  }
  seal.signedAtPlacement = r.digestSigned;
  seal.signatureKind = r.signature.empty() ? "none" : r.signatureIsPkcs7 ? "pkcs7" : "raw";
  seal.sealId = Utf8(r.sealId);
  seal.user = Utf8(holder.currentUser);

  CheckDocument(holder, seal);
  seal.sealChecked = !r.signature.empty();
  // The check runs for unsigned records too. Only a kOk code lets such a record get as far as the
  // "not signed" verdict below; any other code makes it kChanged.
  seal.sealCode = CheckStoredSignature(r);
  seal.sealOk = seal.sealCode == rc::kOk;
  // A record signed over the page digest is reported as such even when it is a canvas image,
  // because that flag is tested first.
  seal.signedContent = r.digestSigned    ? "page digest"
                       : r.isCanvasImage ? "ink and seal time"
                                         : "seal data and seal time";
  CheckCertificate(r, seal);

  const CertificateReport& c = seal.certificate;
  // The first failing test gives the verdict and the reason. Failed document or seal checks come
  // before anything about the signer, and the document's failure is named when both fail. kValid
  // is reached only when no test before it applies.
  if (!seal.documentOk || !seal.sealOk) {
    seal.verdict = Verdict::kChanged;
    seal.reason = !seal.documentOk ? "the document check fails: protected page data changed"
                                   : "the seal check fails: the signature does not verify (" +
                                         std::to_string(seal.sealCode) + ")";
  } else if (r.signature.empty()) {
    seal.verdict = Verdict::kIntactUntrusted;
    seal.reason = "the seal is not signed";
  } else if (!c.present) {
    seal.verdict = Verdict::kIntactUntrusted;
    seal.reason = "the signer's certificate does not read";
  } else if (!c.validAtTime) {
    seal.verdict = Verdict::kIntactUntrusted;
    seal.reason = "the certificate was not valid at " + c.checkedAtSource;
  } else if (!c.keyUsageAllowsSigning) {
    seal.verdict = Verdict::kIntactUntrusted;
    seal.reason = "the certificate's key usage does not allow signatures";
  } else if (!c.chainChecked) {
    seal.verdict = Verdict::kIntactUntrusted;
    seal.reason = "no trust anchors given";
  } else if (!c.chainTrusted) {
    seal.verdict = Verdict::kIntactUntrusted;
    seal.reason = "no trusted chain: " + c.chainError;
  } else {
    seal.verdict = Verdict::kValid;
  }
  return seal;
}

void SavedPage::CheckDocument(WebObjectImpl& holder, SealReport& seal) {
  for (const FieldState& f : holder.fieldList) seal.protectedFields.push_back(Utf8(f.name));
  // What selects the digest's inputs: the seal's own field list and sign
  // data, else the master's fallbacks (the same for every such seal).
  std::string key;
  // The two prefixes keep a fallback key apart from a key made of a seal's own data. A NUL goes in
  // front of each field name, so fields "a", "bc" and fields "ab", "c" get different keys.
  if (holder.fieldList.empty() && holder.signData.empty()) {
    key = "\x01";
  } else {
    key = "\x02" + std::string(holder.signData.begin(), holder.signData.end());
    for (const FieldState& f : holder.fieldList) key += '\0' + f.name;
  }
  auto found = digestParts_.find(key);
  if (found == digestParts_.end()) {
    bool ok = false;
    std::vector<DigestPart> parts = HtmlDigestParts(holder, ok);
    // documentChecked stays false here, which tells this case from a digest that was computed and
    // differs. ReportSeal gives kChanged for both. Nothing is cached, so the next seal with the
    // same key tries again.
    if (!ok) return;
    found = digestParts_.emplace(std::move(key), std::move(parts)).first;
  }
  std::string data;
  for (const DigestPart& part : found->second) {
    // The digest covers the values joined in order, in code page bytes and without separators.
    // Utf8 is applied only to the copies that go into the report.
    data += part.value;
    if (!part.found && part.source == DigestPart::Source::kField) {
      seal.missingFields.push_back(Utf8(part.name));
    }
    if (options_.explain) {
      seal.digestInputs.push_back(
          {SourceText(part.source), Utf8(part.name), Utf8(part.value), part.found});
    }
  }
  crypto::Sha1Value digest = crypto::Sha1Digest(std::string_view(data));
  seal.documentChecked = true;
  seal.documentOk = std::equal(digest.begin(), digest.end(), holder.record.htmlDigest.begin());
  seal.storedDigest = crypto::HexLower(holder.record.htmlDigest);
  seal.computedDigest = crypto::HexLower(digest);
}

// Finds the signer's certificate and fills in its report. Without one, present stays false and
// ReportSeal stops there. The chain is looked at last, and only if there are anchors to check it
// against.
void SavedPage::CheckCertificate(const SealRecord& record, SealReport& seal) {
  CertificateReport& c = seal.certificate;
  std::optional<pki::Certificate> leaf;
  std::vector<pki::Certificate> others;
  if (record.signatureIsPkcs7) {
    if (auto message = pki::SignedMessage::Parse(record.signature)) {
      // The first signer's certificate is taken as the seal's. The message's certificates are
      // passed on as possible links between it and an anchor.
      if (message->SignerCount() > 0) leaf = message->SignerCertificate(0);
      others = message->Certificates();
    }
  }
  // Used for raw signatures, and also when the PKCS #7 message does not parse or yields no signer
  // certificate.
  if (!leaf && !record.certificate.empty()) leaf = crypto::DecodeCertificate(record.certificate);
  if (!leaf) return;
  c.present = true;
  crypto::CertificateTexts texts = crypto::DescribeCertificate(*leaf, process_.ansi());
  c.subject = Utf8(texts.subjectName);
  c.issuer = Utf8(texts.issuerName);
  c.serial = Utf8(texts.serialText);
  c.subjectDn = Utf8(texts.subjectDn);
  c.notBefore = leaf->NotBefore();
  c.notAfter = leaf->NotAfter();
  // The caller's time wins over the seal's, and the seal's over the present. The chain is verified
  // at the same moment as the validity period, so both answers in the report refer to one time.
  if (options_.at) {
    c.checkedAt = *options_.at;
    c.checkedAtSource = "--at";
  } else if (seal.sealTime) {
    c.checkedAt = *seal.sealTime;
    c.checkedAtSource = "seal time";
  } else {
    // Reads the real time, not clock_, which is the manual clock given to the process.
    c.checkedAt = clock::WallClockNow();
    c.checkedAtSource = "now";
  }
  // Both ends are included: with notAfter at 1000, a check at 1000 passes and one at 1001 does
  // not.
  c.validAtTime = c.notBefore <= c.checkedAt && c.checkedAt <= c.notAfter;
  c.keyUsageAllowsSigning = pki::KeyUsageAllowsSigning(*leaf);
  // chainChecked stays false, which ReportSeal words as "no trust anchors given", so without
  // anchors a seal cannot become kValid.
  if (options_.trust == nullptr || options_.trust->anchors.empty()) return;
  c.chainChecked = true;
  pki::ChainCheck chain = pki::VerifyCertificateChain(*leaf, others, options_.trust->anchors,
                                                      options_.trust->crls, c.checkedAt);
  c.chainTrusted = chain.trusted;
  c.chainError = chain.reason;
  c.chainLength = chain.length;
}

}  // namespace

const char* VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::kValid:
      return "valid";
    case Verdict::kIntactUntrusted:
      return "intact, signer not trusted";
    case Verdict::kChanged:
      return "changed";
    case Verdict::kByReference:
      return "kept by reference, not checked";
    case Verdict::kUnreadable:
      return "unreadable";
  }
  return "unreadable";
}

PageReport VerifySavedPage(std::span<const uint8_t> html, std::optional<std::string_view> storeData,
                           const VerifyOptions& options) {
  // The page lives only for this call, so holding the options by reference is enough, and the
  // returned report is independent of the page model.
  SavedPage page(options);
  return page.Run(html, storeData);
}

}  // namespace velumar::control::store
