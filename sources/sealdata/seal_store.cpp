/*
 * Reads, checks and writes seal stores: a fixed header followed by a compressed and enciphered
 * list of records. OpenSealStore verifies the header and digest, gets a key from the selector or a
 * password, inflates the list and indexes its records; the lookups and the expiry, rights and
 * password checks then work on that index. Going the other way, ExportSingleSeal gathers one seal
 * with the records it depends on, and WriteSealStore packs them into a new store. Records are
 * identified by their offset in the inflated list, so a StoreRecord only makes sense with the
 * store it came from.
 */
#include <algorithm>
#include <unordered_set>

#include "crypto/des.h"
#include "crypto/digest.h"
#include "crypto/gzip.h"
#include "platform/builtin_settings.h"
#include "platform/bytes.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"
#include "sources/dialogs/password_dialog.h"
#include "sources/sealdata/internal/store_io.h"
#include "sources/sealdata/internal/texts.h"
#include "sources/sealdata/seal_data.h"

namespace velumar::sources {

using bytes::PutLe16;
using bytes::PutLe32;
using bytes::Reader;
using sealdata_internal::Texts;

namespace sealdata_internal {

// The digest at bytes 8 to 23 covers byte 24 up to totalLength, so data after the stated length
// plays no part. The lower bound keeps the subtraction from wrapping.
bool DigestMatches(std::span<const uint8_t> data, size_t totalLength) {
  if (totalLength < 24 || totalLength > data.size()) return false;
  crypto::Md5Value digest = crypto::Md5Digest(data.subspan(24, totalLength - 24));
  return std::equal(digest.begin(), digest.end(), data.begin() + 8);
}

size_t DeflateBound(size_t compressed) {
  // Deflate expands at most about 1032 to 1; anything beyond cannot be real.
  return compressed * 1032 + 1024;
}

std::optional<std::vector<uint8_t>> DecipherAndInflate(std::span<const uint8_t> payload,
                                                       std::span<const uint8_t> key,
                                                       size_t expected, bool exact) {
  crypto::DesCipher cipher;
  cipher.SetKey(key);  // an empty key leaves it unkeyed, which deciphering refuses
  return DecipherAndInflate(payload, cipher, expected, exact);
}

// Taking a ready cipher lets a caller reuse one key schedule for many payloads; the overload above
// builds one for a single use.
std::optional<std::vector<uint8_t>> DecipherAndInflate(std::span<const uint8_t> payload,
                                                       const crypto::DesCipher& cipher,
                                                       size_t expected, bool exact) {
  // The expected size is read from the data's own header, so it is bounded before a buffer of that
  // size is made: a 100-byte payload may claim at most 100 * 1032 + 1024 = 104224 bytes, or less
  // if the built-in limit is lower.
  if (expected > DeflateBound(payload.size()) || expected > settings::Builtin().gzipMaxOutputBytes)
    return std::nullopt;
  std::vector<uint8_t> clear;
  if (payload.size() >= 8) {
    if (crypto::ReadStoredCopy(payload, cipher, clear) != 0) return std::nullopt;
  } else {
    clear.assign(payload.begin(), payload.end());  // no whole block: nothing to decipher
  }
  std::vector<uint8_t> out(expected);
  crypto::GzipReadResult r = crypto::GzipDecompressInto(clear, out);
  // Wiped before the result is judged, so that a failed inflate clears the deciphered bytes too.
  SecureZero(clear.data(), clear.size());
  // Too little output fails in both modes. An overflow fails only with exact set, as OpenSealStore
  // asks; the single-seal decoder accepts it.
  if (r.produced != expected || (exact && r.overflow)) return std::nullopt;
  return out;
}

void ShowSealMessage(const SealServices& services, const std::string& text,
                     const std::string& title, ui::Icon icon) {
  if (services.ui == nullptr) return;
  ui::MessageBoxRequest request;
  request.text = text;
  request.title = title;
  request.icon = icon;
  request.topmost = true;
  request.taskModal = true;
  services.ui->ShowMessage(request);
}

// Nothing means no password: either there is no UI to ask with or the dialog gave none, and
// callers stop in both cases. The text is cut to kPasswordBytes before anyone takes its digest.
std::optional<SecretString> AskPassword(const SealServices& services, const std::string& prompt) {
  if (services.ui == nullptr) return std::nullopt;
  std::optional<SecretString> typed = PasswordDialog(*services.ui, SealAnsi(), prompt, services.ownerWindow);
  if (!typed) return std::nullopt;
  return SecretString(text::CutAnsi(typed->str(), kPasswordBytes, SealAnsi().codePage()));
}

}  // namespace sealdata_internal

namespace {

using sealdata_internal::DecipherAndInflate;

// True when a record (header included) is long enough for what its type
// carries; a shorter record rejects the store.
bool RecordLongEnough(std::span<const uint8_t> record, uint16_t type, uint32_t parent) {
  size_t minimum = kRecordHeaderBytes;
  switch (type) {
    case kRecordSeal: {
      Reader r(record);
      uint8_t bpp = 0;
      uint16_t width = 0, height = 0;
      if (!r.Skip(27) || !r.U8(bpp) || !r.Skip(292 - 28) || !r.U16(width) || !r.U16(height))
        return false;
      minimum = kSealRecordPixelsOffset;
      // The pixels must hold the palette and every row the record's own width and height call for.
      // An unknown depth adds nothing here and is left for SealImageToRgb to refuse.
      if (IsSealDepth(bpp)) minimum += SealPaletteBytes(bpp) + SealRowBytes(width, bpp) * height;
      break;
    }
    case kRecordCertificate:
      minimum = 16;
      break;
    case kRecordKeySerial:
      minimum = 25;
      break;
    case kRecordUserList:
      minimum = 20;
      break;
    case kRecordPassword:
      // The digest that CheckSealPassword reads takes bytes 16 to 31. It looks records up by a
      // seal's nonzero id as parent, so only those with a parent need the full length.
      if (parent != 0) minimum = 32;
      break;
    default:
      if (type >= kRecordBindingFirst && type <= kRecordBindingLast) minimum = 22;
      break;
  }
  return record.size() >= minimum;
}

// Walks the record list; nothing when a record is malformed or the end
// record is missing.
std::optional<std::vector<StoreRecord>> WalkRecords(std::span<const uint8_t> bytes) {
  Reader list(bytes);
  uint32_t total = 0;
  uint16_t count = 0;
  if (!list.U32(total) || !list.U16(count) || !list.Skip(2)) return std::nullopt;
  // The stated total includes this 8-byte header and must match the inflated size exactly. The
  // count is only required to be above 1; the walk itself stops at the end record, not after that
  // many records.
  if (total != bytes.size() || count <= 1) return std::nullopt;
  std::vector<StoreRecord> records;
  while (list.remaining() >= kRecordHeaderBytes) {
    StoreRecord r;
    r.offset = list.offset();
    // The length is read from a copy, so the list still stands at the record's start and Bytes
    // takes the whole record, header included. The minimum length makes each turn move forward.
    Reader peek = list;
    std::span<const uint8_t> record;
    if (!peek.U32(r.length) || r.length < kRecordHeaderBytes || !list.Bytes(r.length, record))
      return std::nullopt;
    Reader head(record);
    if (!head.Skip(4) || !head.U32(r.id) || !head.U32(r.parent) || !head.U16(r.type))
      return std::nullopt;
    if (!RecordLongEnough(record, r.type, r.parent)) return std::nullopt;
    records.push_back(r);
    // The end record is kept in the result, which is why searches have to stop at it. Bytes behind
    // it are ignored.
    if (r.type == kRecordEnd) return records;
  }
  return std::nullopt;
}

}  // namespace

int32_t SealStore::writtenDay() const {
  return static_cast<int32_t>(bytes::LoadLe32(std::span(header_).subspan<32, 4>()));
}

// The offset is tested first so that the subtraction cannot wrap. The span points into records_
// and is valid only until the store goes away or is opened again with other data; a record that
// does not fit gives an empty span.
std::span<const uint8_t> SealStore::Bytes(const StoreRecord& record) const {
  if (record.offset > records_.size() || record.length > records_.size() - record.offset) return {};
  return std::span<const uint8_t>(records_).subspan(record.offset, record.length);
}

// Expiry is at byte 20, depth at 27, the id at 28, the name at 92 and the four sizes from 288.
// Everything from 296 on is pixels, with the palette first, as SealImageToRgb expects.
std::optional<SealRecordFields> SealStore::SealFields(const StoreRecord& record) const {
  Reader r(Bytes(record));
  SealRecordFields f;
  if (!r.Skip(20) || !r.U32(f.expiry) || !r.Skip(3) || !r.U8(f.bitsPerPixel) ||
      !r.Text(64, f.sealId) || !r.Text(196, f.name) || !r.U16(f.displayWidth) ||
      !r.U16(f.displayHeight) || !r.U16(f.width) || !r.U16(f.height) ||
      !r.Bytes(r.remaining(), f.pixels)) {
    return std::nullopt;
  }
  return f;
}

std::span<const uint8_t> SealStore::CertificateDer(const StoreRecord& record) const {
  Reader r(Bytes(record));
  std::span<const uint8_t> der;
  if (!r.Skip(16) || !r.Bytes(r.remaining(), der)) return {};
  return der;
}

std::optional<StoreBinding> SealStore::Binding(const StoreRecord& record) const {
  Reader r(Bytes(record));
  StoreBinding b;
  if (!r.Skip(16) || !r.U32(b.boundId) || !r.U16(b.rights)) return std::nullopt;
  return b;
}

// The parameter is this method's own copy, so it can be wiped once the cut text is stored.
// OpenSealStore then uses the password without asking.
void SealStore::SetPassword(std::string password) {
  password_.assign(text::CutAnsi(password, kPasswordBytes));
  WipeString(password);
  hasPassword_ = true;
}

bool OpenSealStore(SealStore& store, std::span<const uint8_t> data, const SealServices& services) {
  if (data.size() < kSealStoreMinBytes) return false;
  // marker, L, digest, version, reserved, selector, reserved, day, reserved, R
  Reader header(data);
  uint32_t marker = 0, total = 0, listLength = 0;
  uint16_t version = 0;
  uint8_t selector = 0;
  if (!header.U32(marker) || !header.U32(total) || !header.Skip(16) || !header.U16(version) ||
      !header.Skip(2) || !header.U8(selector) || !header.Skip(3 + 4 + 4) ||
      !header.U32(listLength)) {
    return false;
  }
  if (total < kSealStoreMinBytes || total > data.size()) return false;
  if (marker != kSealMarker || version != kSealStoreVersion) return false;
  // Checked before any key is made, so damaged data is turned down without asking the user for a
  // password.
  if (!sealdata_internal::DigestMatches(data, total)) return false;

  bool typedNow = false;
  std::vector<uint8_t> key;
  // Selector 0 means the key is the digest of a password; other values pick a key derived from the
  // built-in table.
  if (selector == 0) {
    if (!store.hasPassword_) {
      std::optional<SecretString> typed = sealdata_internal::AskPassword(
          services, DefaultPasswordPrompt(sealdata_internal::SealAnsi()));
      if (!typed) return false;
      store.password_ = *typed;
      store.hasPassword_ = true;
      typedNow = true;
    }
    crypto::Md5Value digest = crypto::Md5Digest(store.password_.str());
    key.assign(digest.begin(), digest.end());
    SecureZero(digest.data(), digest.size());
  } else {
    key = crypto::SaltedKey(settings::Builtin().sealStoreKeyTable, selector);
  }

  // The payload ends at the stated total, not at the end of data, and must inflate to exactly the
  // length in the header.
  std::optional<std::vector<uint8_t>> list = DecipherAndInflate(
      data.subspan(kSealStoreHeaderBytes, total - kSealStoreHeaderBytes), key, listLength, true);
  WipeBytes(key);
  std::optional<std::vector<StoreRecord>> records;
  if (list) records = WalkRecords(*list);
  // A wrong password shows up here, as a list that does not inflate or walk. The password is
  // forgotten so that the next attempt asks again, and the message appears only if the user typed
  // it during this call.
  if (!records) {
    store.password_.clear();
    store.hasPassword_ = false;
    if (typedNow)
      sealdata_internal::ShowSealMessage(services, Texts().storeRejected, Texts().titleError,
                                         ui::Icon::Error);
    return false;
  }
  // The store takes its new header, records and index only after every check has passed, so the
  // three stay in step.
  std::copy_n(data.begin(), kSealStoreHeaderBytes, store.header_.begin());
  store.records_ = std::move(*list);
  store.list_ = std::move(*records);
  return true;
}

// Zero matches anything for lowType, id and parent, so parent 0 does not mean records without a
// parent. With after, the search resumes behind that record; DecodeSealStore uses this to see
// whether a second seal exists. An after that is not in the list finds nothing.
std::optional<StoreRecord> FindStoreRecord(const SealStore& store, uint16_t lowType,
                                           uint16_t highType, uint32_t id, uint32_t parent,
                                           const StoreRecord* after) {
  const std::vector<StoreRecord>& list = store.list();
  size_t i = 0;
  if (after != nullptr) {
    while (i < list.size() && list[i].offset != after->offset) ++i;
    ++i;
  }
  for (; i < list.size() && list[i].type != kRecordEnd; ++i) {
    const StoreRecord& r = list[i];
    if (lowType != 0 && (r.type < lowType || r.type > highType)) continue;
    if (id != 0 && r.id != id) continue;
    if (parent != 0 && r.parent != parent) continue;
    return r;
  }
  return std::nullopt;
}

bool CheckSealExpiry(uint32_t expiry, int32_t today) {
  // Zero stands for no expiry, and the expiry day itself is still good: a stamp of 9004 expires
  // when today is 9005. Widening to 64 bits keeps the comparison signed, so a large expiry does
  // not turn negative.
  return expiry != 0 && static_cast<int64_t>(expiry) < today;
}

bool CheckSealRights(const SealStore& store, uint16_t rights, const StoreRecord& seal,
                     const SealServices& services) {
  // Bindings name their seal by id, so a seal with id 0 cannot have any and is unrestricted.
  if (seal.id == 0) return true;
  bool granted = false;
  uint16_t grantedMask = 0;
  uint16_t refusedMask = 0;
  for (const StoreRecord& r : store.list()) {
    if (r.type != kRecordCertificateBinding || r.parent != seal.id) continue;
    std::optional<StoreBinding> binding = store.Binding(r);
    if (!binding || binding->boundId == 0) continue;
    std::optional<StoreRecord> cert =
        FindStoreRecord(store, kRecordCertificate, kRecordCertificate, binding->boundId, 0);
    if (!cert) continue;
    uint16_t mask = binding->rights;
    if (!granted && services.IsOwnCertificate(store.CertificateDer(*cert))) {
      granted = true;
      grantedMask = mask;
    } else {
      refusedMask = static_cast<uint16_t>(refusedMask | mask);
    }
  }
  // A right is refused if a binding counted in refusedMask carries it and the user's own
  // certificate does not. With an own mask of 1 and another of 3, asking for 2 leaves 2 & 3 & ~1 =
  // 2 and fails, while asking for 1 passes. A right that no binding mentions is free to all.
  return (rights & refusedMask & ~grantedMask) == 0;
}

bool CheckSealPassword(const SealStore& store, const StoreRecord& seal, std::string_view typed) {
  if (seal.id == 0) return true;
  std::optional<StoreRecord> record =
      FindStoreRecord(store, kRecordPassword, kRecordPassword, 0, seal.id);
  if (!record) return true;
  // flag byte at 14, the password's digest at 16; a record too short for
  // them protects the seal with nothing that could be typed.
  Reader r(store.Bytes(*record));
  uint8_t flag = 0;
  std::span<const uint8_t> stored;
  if (!r.Skip(14) || !r.U8(flag)) return false;
  // Without this flag value the record does not protect the seal, so any input passes, even an
  // empty one.
  if (flag != kPasswordProtectedFlag) return true;
  if (!r.Skip(1) || !r.Bytes(16, stored)) return false;
  if (typed.empty()) return false;
  // Cut to the same length as a password from AskPassword, so that a long input gives the digest
  // of its leading part.
  const SecretString cut(text::CutAnsi(typed, kPasswordBytes));
  crypto::Md5Value digest = crypto::Md5Digest(cut.str());
  return std::equal(digest.begin(), digest.end(), stored.begin());
}

// Copies the seal, the store-wide records without a parent, and what hangs on the seal, in that
// order, then closes the list with a fresh end record. Any record that cannot be added makes the
// whole export fail, so no partial list is returned.
std::optional<std::vector<uint8_t>> ExportRecordList(const SealStore& store,
                                                     const StoreRecord& seal) {
  const std::vector<StoreRecord>& list = store.list();
  // The export is a selection from the source list, so it may not grow larger than that list.
  const size_t room = store.records().size();
  std::vector<uint8_t> out(8, 0);
  std::vector<bool> taken(list.size(), false);
  std::unordered_set<uint32_t> ids;
  uint16_t count = 0;
  auto indexOf = [&](const StoreRecord& r) {
    size_t i = 0;
    while (i < list.size() && list[i].offset != r.offset) ++i;
    return i;
  };
  // Appends record i once, keeping room for the end record.
  auto append = [&](size_t i) {
    if (taken[i]) return true;
    std::span<const uint8_t> bytes = store.Bytes(list[i]);
    // Stopping at 0xFFFE leaves one count for the end record, so the 16-bit total tops out at
    // 0xFFFF.
    if (out.size() + bytes.size() + kRecordHeaderBytes > room || count >= 0xFFFE) return false;
    out.insert(out.end(), bytes.begin(), bytes.end());
    taken[i] = true;
    if (list[i].id != 0) ids.insert(list[i].id);
    ++count;
    return true;
  };

  size_t sealIndex = indexOf(seal);
  if (sealIndex >= list.size() || list[sealIndex].type != kRecordSeal) return std::nullopt;
  if (!append(sealIndex)) return std::nullopt;
  for (size_t i = 0; i < list.size(); ++i) {
    const StoreRecord& r = list[i];
    if (r.type >= kRecordStoreWideFirst && r.type <= kRecordStoreWideLast && r.parent == 0 &&
        !append(i))
      return std::nullopt;
  }
  if (seal.id != 0) {
    for (size_t i = 0; i < list.size(); ++i) {
      // Records already copied are skipped, since an earlier chain may have taken them.
      if (list[i].parent != seal.id || taken[i]) continue;
      // Follow the chain: the record, the record it binds, then the first
      // later record that belongs to the last one appended.
      size_t cur = i;
      // For example, a binding under the seal that binds certificate 7 brings in the binding, then
      // record 7, then the first record after it whose parent is 7, and goes on from there. Each
      // turn takes a record not yet taken, so the loop ends even if records refer to each other in
      // a circle.
      while (!taken[cur]) {
        if (!append(cur)) return std::nullopt;
        size_t last = cur;
        const StoreRecord& r = list[cur];
        if (r.type >= kRecordBindingFirst && r.type <= kRecordBindingLast) {
          std::optional<StoreBinding> binding = store.Binding(r);
          if (!binding || binding->boundId == 0) break;
          uint32_t bound = binding->boundId;
          // A bound record that is already in the export is not searched for again; the chain then
          // continues from the binding itself.
          if (!ids.contains(bound)) {
            size_t j = 0;
            while (j < list.size() && (list[j].id != bound || list[j].type == kRecordEnd)) ++j;
            // A binding to an id the store does not have ends this chain but not the export.
            if (j == list.size()) break;
            if (!append(j)) return std::nullopt;
            last = j;
          }
        }
        uint32_t owner = list[last].id;
        if (owner == 0) break;
        size_t k = last + 1;
        while (k < list.size() && list[k].parent != owner) ++k;
        if (k == list.size() || list[k].type == kRecordEnd) break;
        cur = k;
      }
    }
  }
  std::vector<uint8_t> end(kRecordHeaderBytes, 0);
  PutLe32(end, 0, static_cast<uint32_t>(kRecordHeaderBytes));
  PutLe16(end, 12, kRecordEnd);
  out.insert(out.end(), end.begin(), end.end());
  ++count;
  // Filled in last, when the size and count are known. Both include the end record, so even a lone
  // seal gives a count of 2, which WalkRecords needs.
  PutLe32(out, 0, static_cast<uint32_t>(out.size()));
  PutLe16(out, 4, count);
  return out;
}

// Returns an empty vector on any failure. The list is compressed first and enciphered afterwards,
// the reverse of what DecipherAndInflate does.
std::vector<uint8_t> WriteSealStore(std::span<const uint8_t> recordList, const StoreKey& key,
                                    int32_t day) {
  std::vector<uint8_t> payload = crypto::GzipCompress(recordList);
  if (payload.empty() || recordList.size() > 0xFFFFFFFFu) return {};
  std::vector<uint8_t> keyBytes;
  if (key.selector == 0) {
    crypto::Md5Value digest = crypto::Md5Digest(key.password ? key.password->str() : std::string());
    keyBytes.assign(digest.begin(), digest.end());
    SecureZero(digest.data(), digest.size());
  } else {
    keyBytes = crypto::SaltedKey(settings::Builtin().sealStoreKeyTable, key.selector);
  }
  int32_t rc = crypto::WriteStoredInPlace(payload, keyBytes);
  WipeBytes(keyBytes);
  if (rc != 0) return {};
  std::vector<uint8_t> out(kSealStoreHeaderBytes, 0);
  PutLe32(out, 0, kSealMarker);
  PutLe16(out, 24, kSealStoreVersion);
  out[28] = key.selector;
  PutLe32(out, 32, static_cast<uint32_t>(day));
  // The uncompressed size, which OpenSealStore uses as the exact length to inflate to.
  PutLe32(out, 40, static_cast<uint32_t>(recordList.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  PutLe32(out, 4, static_cast<uint32_t>(out.size()));
  // The digest covers everything from byte 24, so it has to come after the version, selector, day,
  // list size and payload are in place.
  crypto::Md5Value digest = crypto::Md5Digest(std::span<const uint8_t>(out).subspan(24));
  std::copy(digest.begin(), digest.end(), out.begin() + 8);
  return out;
}

std::optional<std::vector<uint8_t>> ExportSingleSeal(const SealStore& store,
                                                     const StoreRecord& seal,
                                                     const SealServices& services) {
  std::optional<std::vector<uint8_t>> list = ExportRecordList(store, seal);
  if (!list) return std::nullopt;
  StoreKey key;
  // Gives 1 to 127: a random 254 becomes 1 and 126 becomes 127. Selector 0 is left out because it
  // would make the exported store ask for a password.
  key.selector = static_cast<uint8_t>(1 + services.Random() % 127);
  // The new store carries today's stamp, not the day the source store was written.
  std::vector<uint8_t> data = WriteSealStore(*list, key, DayStampOf(services.Now()));
  if (data.empty()) return std::nullopt;
  return data;
}

}  // namespace velumar::sources
