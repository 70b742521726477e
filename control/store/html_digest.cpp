/*
 * Collects the page data a seal is bound to and hashes it with SHA-1. HtmlDigestParts chooses the
 * sources, HtmlDigestData joins their values and HtmlDigest hashes the result. Values are joined
 * without names or separators, so their order decides the digest.
 */
#include "control/store/html_digest.h"

#include "control/page/html_page.h"
#include "control/web_object_impl.h"
#include "crypto/digest.h"
#include "platform/builtin_settings.h"
#include "platform/return_codes.h"

namespace velumar::control::store {

namespace {

std::string Bytes(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

// The values of the named fields, read through the page object of `reader`
// (a holder's has no form selected: the whole document), in list order;
// fields not found add nothing.
void AddFieldValues(WebObjectImpl& reader, const std::vector<FieldState>& fields,
                    DigestPart::Source source, std::vector<DigestPart>& parts) {
  page::HtmlPage page(reader);
  for (const FieldState& field : fields) {
    std::optional<std::string> value = page.ReadField(field.name);
    // A missing field still gets a part, with an empty value and `found` false, so callers can
    // tell it from an empty field.
    parts.push_back({source, field.name, value.value_or(std::string()), value.has_value()});
  }
}

// Looks at values, not at the number of parts: fields that are all empty or missing count as
// nothing.
bool AddsNothing(const std::vector<DigestPart>& parts) {
  for (const DigestPart& part : parts) {
    if (!part.value.empty()) return false;
  }
  return true;
}

}  // namespace

std::vector<DigestPart> HtmlDigestParts(WebObjectImpl& holder, bool& ok) {
  using Source = DigestPart::Source;
  ok = holder.document() != nullptr;
  std::vector<DigestPart> parts;
  if (!ok) return parts;
  // The first source that applies wins. The master's data is consulted only when the seal has
  // neither fields nor sign data.
  if (!holder.fieldList.empty()) {
    if (!holder.signData.empty()) parts.push_back({Source::kSignData, {}, Bytes(holder.signData)});
    AddFieldValues(holder, holder.fieldList, Source::kField, parts);
  } else if (!holder.signData.empty()) {
    parts.push_back({Source::kSignData, {}, Bytes(holder.signData)});
  } else if (!holder.IsMaster()) {
    if (auto master = holder.Master()) {
      WebObjectImpl& m = master->impl();
      if (!m.signData.empty()) {
        parts.push_back({Source::kPendingSignData, {}, Bytes(m.signData)});
      } else {
        // The list is the master's, but the values are read through the holder's page object.
        AddFieldValues(holder, m.fieldList, Source::kPageField, parts);
      }
    }
  }
  if (AddsNothing(parts)) {
    parts.push_back({Source::kConstant, {}, settings::Builtin().emptyPageDigestText});
  }
  return parts;
}

std::string HtmlDigestData(WebObjectImpl& holder, bool& ok) {
  std::string data;
  for (const DigestPart& part : HtmlDigestParts(holder, ok)) data += part.value;
  return data;
}

int32_t HtmlDigest(WebObjectImpl& holder, std::array<uint8_t, 20>& digest) {
  bool ok = false;
  std::string data = HtmlDigestData(holder, ok);
  // Without a page, `digest` is left as it was.
  if (!ok) return rc::kInvalidObject;
  crypto::Sha1Value sha = crypto::Sha1Digest(std::string_view(data));
  std::copy(sha.begin(), sha.end(), digest.begin());
  return 0;
}

}  // namespace velumar::control::store
