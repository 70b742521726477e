// Store data members: SetStoreData, GetStoreData, GetStoreDataEx and
// SetSignData, and the two checks of a holder (document and seal).
#include <strings.h>

#include "control/signing.h"
#include "control/store/binary_page.h"
#include "control/store/holder_record.h"
#include "control/store/html_digest.h"
#include "control/store/seal_name.h"
#include "control/store/text_record.h"
#include "control/web_object_impl.h"
#include "crypto/base64.h"
#include "platform/return_codes.h"
#include "sources/http_client.h"

namespace velumar::control {

using com::S_FALSE;
using com::S_OK;

namespace {

// SetSignData drops longer names without an error: 59 bytes stay, 60 do not.
constexpr size_t kFieldNameMaxBytes = 59;

// The length test must come first: a view need not end in a zero that would stop strncasecmp.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view Trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

bool HasEntryNamed(const WebObjectImpl& master, const std::string& name) {
  for (const SealEntry& e : master.seals) {
    if (e.name == name) return true;
  }
  return false;
}

// Each entry goes to the master before the next slice is named, so new names and element ids are
// made with the earlier ones in place. The record is kept as raw bytes, which WriteStoreData can
// give back unchanged.
void ReadTextStoreData(WebObjectImpl& master, std::string_view text) {
  store::NameRandom random = store::TimeSeededRandom();
  for (const store::TextRecordSlice& slice : store::SplitTextStoreData(text)) {
    SealEntry entry;
    if (slice.name && !slice.name->empty()) {
      entry.name = *slice.name;
      entry.elementId = store::UniqueElementId(master, entry.name, random);
    } else {
      store::SealNames names = store::MakeSealName(master, "", random);
      entry.name = std::move(names.name);
      entry.elementId = std::move(names.elementId);
    }
    entry.anchorId = slice.anchorId;
    entry.record.assign(slice.record.begin(), slice.record.end());
    master.AddEntry(std::move(entry));
  }
}

// rc::kOk, or rc::kBinaryStoreRejected when the page data is rejected (the
// list is then unchanged).
int32_t ReadBinaryStoreData(WebObjectImpl& master, std::string_view base64) {
  std::vector<uint8_t> decoded = crypto::Base64Decode(base64);
  std::optional<store::BinaryPage> page = store::ReadBinaryPage(decoded);
  if (!page) return rc::kBinaryStoreRejected;
  // A protection password already set on the master stays; otherwise the page's digest is taken
  // over together with its flag.
  if (!master.record.protectPwdSet) {
    master.record.protectPwdSet = page->protectPwdSet();
    if (master.record.protectPwdSet) master.record.protectPwdDigest = page->protectPwdDigest;
  }
  store::NameRandom random = store::TimeSeededRandom();
  for (store::PageEntry& e : page->entries) {
    if (e.record.empty()) continue;
    SealEntry entry;
    if (e.name.empty()) {
      store::SealNames names = store::MakeSealName(master, "", random);
      entry.name = std::move(names.name);
      entry.elementId = std::move(names.elementId);
    } else {
      // A name already in the list is skipped, so loading the same page twice does not double its
      // named seals.
      if (HasEntryNamed(master, e.name)) continue;
      entry.name = e.name;
      entry.elementId = store::UniqueElementId(master, entry.name, random);
    }
    entry.anchorId = e.anchorId;
    entry.record = std::move(e.record);
    master.AddEntry(std::move(entry));
  }
  return 0;
}

// The store data of the entries `selected` accepts, in list order: a fresh
// record for each live seal, and the original text record of each entry
// whose record no holder has taken yet (not shown, or failed to load).
template <typename Selected>
std::string WriteStoreData(WebObjectImpl& master, Selected selected) {
  std::string out;
  for (SealEntry& entry : master.seals) {
    if (!selected(entry)) continue;
    std::string_view pending(reinterpret_cast<const char*>(entry.record.data()),
                             entry.record.size());
    // The stored slice ends before its closing mark, so the mark is put back. A pending record
    // from binary page data is not text and falls through to the live check.
    if (!pending.empty() && store::IsTextRecord(pending)) {
      out += pending;
      out += store::kTextRecordClose;
      continue;
    }
    if (!master.IsLive(entry)) continue;
    std::string record;
    SealRecord snapshot = store::SnapshotRecord(master.HolderOf(entry)->impl());
    if (store::WriteTextRecord(snapshot, entry.name, entry.anchorId, record) !=
        store::TextWrite::kNoRecord) {
      out += record;
    }
  }
  return out;
}

}  // namespace

// Takes three forms, tried in this order: an http address to fetch, a text record, base64 page
// data. A fetched reply is read as page data only, so it cannot lead on to another address. A
// failed fetch gives S_FALSE, while rejected page data gives S_OK with the reason in result.
HRESULT WebObjectImpl::SetStoreData(const std::string& data, int32_t& result) {
  if (StartsWithNoCase(data, "http://")) {
    sources::HttpReply reply;
    if (sources::HttpFetch(data, /*post=*/true, {}, reply) != 0) {
      result = rc::kInvalidData;
      return S_FALSE;
    }
    result = ReadBinaryStoreData(*this, reply.text());
    return S_OK;
  }
  if (store::IsTextRecord(data)) {
    ReadTextStoreData(*this, data);
    result = rc::kOk;
    return S_OK;
  }
  result = ReadBinaryStoreData(*this, data);
  return S_OK;
}

HRESULT WebObjectImpl::GetStoreData(std::string& result) {
  result = WriteStoreData(*this, [](const SealEntry&) { return true; });
  return S_OK;
}

HRESULT WebObjectImpl::GetStoreDataEx(const std::string& names, std::string& result) {
  if (names.empty()) return GetStoreData(result);
  result = WriteStoreData(
      *this, [&names](const SealEntry& e) { return store::NameInList(names, e.name); });
  return S_OK;
}

HRESULT WebObjectImpl::SetSignData(const std::string& data) {
  if (data.empty()) return S_FALSE;
  // A '-' empties the earlier data and list before the rest is read, then adds like '+'. When
  // neither keyword follows, the clearing has still taken place although S_FALSE comes back.
  if (data[0] == '-') {
    signData.clear();
    pendingFieldList.clear();
    hasFieldList = false;
  } else if (data[0] != '+') {
    return S_FALSE;
  }
  std::string_view rest = std::string_view(data).substr(1);
  if (rest.substr(0, 5) == "DATA:") {
    std::string_view bytes = rest.substr(5);
    signData.insert(signData.end(), bytes.begin(), bytes.end());
    return S_OK;
  }
  if (rest.substr(0, 5) == "LIST:") {
    std::string_view list = rest.substr(5);
    size_t start = 0;
    // Only items closed by a semicolon count: "+LIST:a; b;c" adds a and b and leaves c out.
    for (size_t semi = list.find(';'); semi != std::string_view::npos;
         start = semi + 1, semi = list.find(';', start)) {
      std::string_view item = Trimmed(list.substr(start, semi - start));
      if (!item.empty() && item.size() <= kFieldNameMaxBytes) pendingFieldList.emplace_back(item);
    }
    hasFieldList = !pendingFieldList.empty();
    return S_OK;
  }
  return S_FALSE;
}

// Compares a fresh digest of the page with the one in the record and keeps the answer in
// docVerified. The repaint comes only on a change, so repeated checks do not redraw; when the
// digest cannot be made, docVerified stays as it was.
int32_t WebObjectImpl::CheckDocument() {
  std::array<uint8_t, 20> digest{};
  int32_t rc = store::HtmlDigest(*this, digest);
  if (rc != 0) return rc;
  bool matches = digest == record.htmlDigest;
  if (matches != docVerified) {
    docVerified = matches;
    Invalidate();
  }
  return matches ? rc::kOk : rc::kDocumentCheckFailed;
}

// For a signed digest the page is checked first, because the signature vouches for the stored
// digest and not for the page as it is now. An unsigned seal gives 0. The message is shown here
// and not in CheckDocument, so the timed re-check in holders.cpp stays silent.
int32_t WebObjectImpl::CheckSeal() {
  if (record.signature.empty()) return 0;
  if (record.digestSigned) {
    int32_t rc = CheckDocument();
    if (rc != 0) {
      process_.ui().ShowMessage(
          {process_.ansi().FromUtf8("页面数据验证未通过，指定域数据可能被修改"),
           process_.ansi().FromUtf8("验证失败"), ui::Icon::Warning, ui::Buttons::Ok});
      return rc;
    }
  }
  return CheckStoredSignature(record);
}

}  // namespace velumar::control
