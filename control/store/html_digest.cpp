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
// (a holder's has no form selected: the whole document), joined without
// separators; fields not found add nothing.
std::string JoinedValues(WebObjectImpl& reader, const std::vector<FieldState>& fields) {
  page::HtmlPage page(reader);
  std::string joined;
  for (const FieldState& field : fields) {
    if (auto value = page.ReadField(field.name)) joined += *value;
  }
  return joined;
}

}  // namespace

std::string HtmlDigestData(WebObjectImpl& holder, bool& ok) {
  ok = holder.document() != nullptr;
  if (!ok) return {};
  std::string data;
  if (!holder.fieldList.empty()) {
    data = Bytes(holder.signData) + JoinedValues(holder, holder.fieldList);
  } else if (!holder.signData.empty()) {
    data = Bytes(holder.signData);
  } else if (!holder.IsMaster()) {
    if (auto master = holder.Master()) {
      WebObjectImpl& m = master->impl();
      data = !m.signData.empty() ? Bytes(m.signData) : JoinedValues(holder, m.fieldList);
    }
  }
  if (data.empty()) data = settings::Builtin().emptyPageDigestText;
  return data;
}

int32_t HtmlDigest(WebObjectImpl& holder, std::array<uint8_t, 20>& digest) {
  bool ok = false;
  std::string data = HtmlDigestData(holder, ok);
  if (!ok) return rc::kInvalidObject;
  crypto::Sha1Value sha = crypto::Sha1Digest(std::string_view(data));
  std::copy(sha.begin(), sha.end(), digest.begin());
  return 0;
}

}  // namespace velumar::control::store
