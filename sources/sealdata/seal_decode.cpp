#include <algorithm>
#include <array>
#include <optional>

#include "crypto/des.h"
#include "crypto/digest.h"
#include "crypto/gzip.h"
#include "platform/builtin_settings.h"
#include "platform/bytes.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"
#include "sources/dialogs/seal_pick_dialog.h"
#include "sources/sealdata/internal/store_io.h"
#include "sources/sealdata/internal/texts.h"
#include "sources/sealdata/seal_data.h"

namespace velumar::sources {

using bytes::Reader;
using bytes::View;
using sealdata_internal::ShowSealMessage;
using sealdata_internal::Texts;

namespace {

void FormatError(const SealServices& services, bool messages) {
  if (messages) ShowSealMessage(services, Texts().formatError, Texts().titleError, ui::Icon::Error);
}

// Reserves `bytes` of the picture budget into `held` (nothing to do without
// a budget). False when the cap would be passed; `out` then says so. The
// reservation goes to `out` only with a decoded picture.
bool ReservePicture(const SealServices& services, size_t bytes, DecodedSeal& out,
                    memory::Reservation& held) {
  if (services.pictureBudget == nullptr) return true;
  std::optional<memory::Reservation> reserved =
      services.pictureBudget->Reserve(bytes, settings::Builtin().pictureMemoryMaxBytes);
  if (!reserved) {
    out.overBudget = true;
    return false;
  }
  held = std::move(*reserved);
  return true;
}

// The id of the first seal of a store whose record list is not inflated
// whole (it would pass the picture budget), as the decoder would give it: the
// list is inflated only as far as that seal's id, into a prefix that doubles
// (as far as the budget allows) until it gets there and counts against the
// budget while it is read, so a
// seal that is not shown can still be written back with its id. Nothing when
// the store does not open this way: a store under a typed password, a list
// that is malformed before the seal, no seal, or a prefix over the budget too.
std::optional<std::string> FirstSealIdOfStore(std::span<const uint8_t> data,
                                              const SealServices& services) {
  Reader header(data);
  uint32_t marker = 0, total = 0, listLength = 0;
  uint16_t version = 0;
  uint8_t selector = 0;
  if (data.size() < kSealStoreMinBytes || !header.U32(marker) || !header.U32(total) ||
      !header.Skip(16) || !header.U16(version) || !header.Skip(2) || !header.U8(selector) ||
      !header.Skip(3 + 4 + 4) || !header.U32(listLength)) {
    return std::nullopt;
  }
  if (total < kSealStoreMinBytes || total > data.size() || marker != kSealMarker ||
      version != kSealStoreVersion || selector == 0 ||
      !sealdata_internal::DigestMatches(data, total)) {
    return std::nullopt;
  }
  std::span<const uint8_t> payload =
      data.subspan(kSealStoreHeaderBytes, total - kSealStoreHeaderBytes);
  if (listLength > sealdata_internal::DeflateBound(payload.size()) ||
      listLength > settings::Builtin().gzipMaxOutputBytes) {
    return std::nullopt;
  }
  std::vector<uint8_t> clear;
  if (payload.size() >= 8) {
    std::vector<uint8_t> key = crypto::SaltedKey(settings::Builtin().sealStoreKeyTable, selector);
    int32_t rc = crypto::ReadStoredCopy(payload, key, clear);
    WipeBytes(key);
    if (rc != 0) return std::nullopt;
  } else {
    clear.assign(payload.begin(), payload.end());  // no whole block: nothing to decipher
  }

  memory::Reservation held;
  std::vector<uint8_t> list;
  // Makes the first `need` bytes of the list readable.
  auto reach = [&](size_t need) {
    if (need <= list.size()) return true;
    if (need > listLength) return false;
    // Twice as much as before, or just what is needed when that does not fit.
    size_t prefix = std::min<size_t>(listLength, std::max(need, list.size() * 2));
    std::vector<uint8_t>().swap(list);
    held.Release();
    DecodedSeal unused;
    if (!ReservePicture(services, prefix, unused, held)) {
      prefix = need;
      if (!ReservePicture(services, prefix, unused, held)) return false;
    }
    list = crypto::GzipDecompress(clear, crypto::GzipInput::kPlain, prefix);
    if (list.size() > prefix) list.resize(prefix);  // stored (not gzip) data comes back whole
    return list.size() >= need;
  };
  auto walk = [&]() -> std::optional<std::string> {
    constexpr size_t kListHeaderBytes = 8;
    constexpr size_t kIdOffset = 28;
    constexpr size_t kIdField = 64;
    if (!reach(kListHeaderBytes)) return std::nullopt;
    Reader head(list);
    uint32_t listTotal = 0;
    uint16_t count = 0;
    if (!head.U32(listTotal) || !head.U16(count) || listTotal != listLength || count <= 1)
      return std::nullopt;
    // `at` grows by at least a record header each turn, so the walk ends.
    for (size_t at = kListHeaderBytes; reach(at + kRecordHeaderBytes);) {
      Reader record(std::span<const uint8_t>(list).subspan(at));
      uint32_t length = 0, id = 0, parent = 0;
      uint16_t type = 0;
      if (!record.U32(length) || !record.U32(id) || !record.U32(parent) || !record.U16(type) ||
          length < kRecordHeaderBytes || length > listLength - at || type == kRecordEnd) {
        return std::nullopt;
      }
      if (type == kRecordSeal) {
        std::string sealId;
        if (length < kSealRecordPixelsOffset || !reach(at + kIdOffset + kIdField) ||
            !Reader(std::span<const uint8_t>(list).subspan(at + kIdOffset))
                 .Text(kIdField, sealId)) {
          return std::nullopt;
        }
        return sealId.empty() ? std::string("SealID") : text::CutAnsi(sealId, kSealIdBytes);
      }
      at += length;
    }
    return std::nullopt;
  };
  std::optional<std::string> found = walk();
  SecureZero(clear.data(), clear.size());
  return found;
}

// The fixed 53 bytes of single-seal data.
struct SingleSealHeader {
  uint32_t marker = 0;
  uint32_t total = 0;  // L
  uint16_t version = 0;
  uint8_t selector = 0;
  uint32_t expected = 0;  // R
  uint16_t displayWidth = 0;
  uint16_t displayHeight = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t depth = 0;
  std::array<uint8_t, 4> textLengths{};
};

std::optional<SingleSealHeader> ReadSingleSealHeader(std::span<const uint8_t> data) {
  Reader r(data);
  SingleSealHeader h;
  if (!r.U32(h.marker) || !r.U32(h.total) || !r.Skip(16) || !r.U16(h.version) || !r.Skip(2) ||
      !r.U8(h.selector) || !r.Skip(7) || !r.U32(h.expected) || !r.U16(h.displayWidth) ||
      !r.U16(h.displayHeight) || !r.U16(h.width) || !r.U16(h.height) || !r.U8(h.depth) ||
      !r.Array(h.textLengths)) {
    return std::nullopt;
  }
  return h;
}

// The schedule of a key made from the built-in key table, kept per thread for
// the next seal with the same key, as the stored seals of a page mostly share
// one. No secret is kept: the table is the same in every installation (a
// password's key is never cached).
const crypto::DesCipher& BuiltinKeyCipher(std::span<const uint8_t> key) {
  struct Cached {
    std::vector<uint8_t> key;
    crypto::DesCipher cipher;
  };
  thread_local Cached cached;
  if (!std::equal(key.begin(), key.end(), cached.key.begin(), cached.key.end())) {
    cached.key.assign(key.begin(), key.end());
    cached.cipher.SetKey(key);
  }
  return cached.cipher;
}

}  // namespace

bool DecodeSealStore(std::vector<uint8_t>& data, DecodedSeal& out, std::string* sealId,
                     const SealStoreOptions& options, SealKeyCache* keyCache,
                     const SealServices& services) {
  if (data.empty()) return false;
  out.overBudget = false;
  // The store's record list is inflated whole and lives while the store is
  // open: it counts against the budget too.
  memory::Reservation listHeld;
  // marker at 0, version at 24, R at 40
  Reader head(data);
  uint32_t marker = 0, listLength = 0;
  uint16_t version = 0;
  if (data.size() >= kSealStoreMinBytes && head.U32(marker) && head.Skip(20) && head.U16(version) &&
      head.Skip(14) && head.U32(listLength) && marker == kSealMarker &&
      version == kSealStoreVersion && listLength <= settings::Builtin().gzipMaxOutputBytes) {
    if (!ReservePicture(services, listLength, out, listHeld)) {
      // The seal is not made, but its id is read from the start of the list.
      if (sealId != nullptr) {
        if (std::optional<std::string> id = FirstSealIdOfStore(data, services)) *sealId = *id;
      }
      return false;
    }
  }
  SealStore store;
  if (!OpenSealStore(store, data, services)) return false;

  std::optional<StoreRecord> first = FindStoreRecord(store, kRecordSeal, kRecordSeal, 0, 0);
  if (!first) {
    FormatError(services, options.messages);
    return false;
  }
  bool several = FindStoreRecord(store, kRecordSeal, kRecordSeal, 0, 0, &*first).has_value();
  StoreRecord chosen = *first;
  if (several && options.pick) {
    std::optional<StoreRecord> picked = SealPickDialog(store, services);
    if (!picked) return false;
    chosen = *picked;
  }

  std::optional<SealRecordFields> read = store.SealFields(chosen);
  if (!read) {
    FormatError(services, options.messages);
    return false;
  }
  const SealRecordFields& fields = *read;
  if (options.check) {
    if (CheckSealExpiry(fields.expiry, DayStampOf(services.Now()))) {
      if (options.messages)
        ShowSealMessage(services, Texts().expired, Texts().titleExpired, ui::Icon::Error);
      return false;
    }
    if (!CheckSealRights(store, kRightAffix, chosen, services)) {
      if (options.messages)
        ShowSealMessage(services, Texts().noRight, Texts().titleRights, ui::Icon::Error);
      return false;
    }
  }

  auto giveId = [&] {
    if (sealId != nullptr) {
      *sealId = fields.sealId.empty() ? std::string("SealID")
                                      : text::CutAnsi(fields.sealId, kSealIdBytes);
    }
  };
  memory::Reservation pictureHeld;
  if (!ReservePicture(services, SealRowBytes(fields.width, 24) * fields.height, out, pictureHeld)) {
    giveId();  // the seal is known, only its picture is not made
    return false;
  }
  std::optional<SealPicture> picture =
      SealImageToRgb(fields.width, fields.height, fields.bitsPerPixel, fields.pixels);
  if (!picture) {
    FormatError(services, options.messages);
    return false;
  }
  if (several || store.selector() == 0) {
    std::optional<std::vector<uint8_t>> exported = ExportSingleSeal(store, chosen, services);
    if (!exported) return false;
    data = std::move(*exported);
  }
  CleanSealBackground(*picture);
  out.picture = std::move(*picture);
  out.reservation = std::move(pictureHeld);
  out.displayWidth = fields.displayWidth;
  out.displayHeight = fields.displayHeight;
  giveId();
  if (keyCache != nullptr) keyCache->valid = false;
  return true;
}

bool DecodeSingleSeal(std::span<const uint8_t> data, DecodedSeal& out, std::string* sealId,
                      SealKeyCache* keyCache, bool messages, const SealServices& services) {
  if (data.size() <= kSingleSealHeaderBytes) return false;
  std::optional<SingleSealHeader> header = ReadSingleSealHeader(data);
  if (!header || header->total > data.size() || header->marker != kSealMarker) return false;
  const uint32_t expected = header->expected;
  if (expected <= 16) {
    FormatError(services, messages);
    return false;
  }
  if (header->version != kSingleSealVersion4 && header->version != kSingleSealVersion5)
    return false;

  // The four texts, then the payload, within the L bytes.
  Reader body(data.first(header->total));
  std::span<const uint8_t> idText, payloadBytes;
  const auto& n = header->textLengths;
  if (!body.Skip(kSingleSealHeaderBytes) || !body.Bytes(n[0], idText) ||
      !body.Skip(size_t{n[1]} + n[2] + n[3]) || body.remaining() == 0 ||
      !body.Bytes(body.remaining(), payloadBytes) ||
      !sealdata_internal::DigestMatches(data, header->total)) {
    FormatError(services, messages);
    return false;
  }
  const uint8_t selector = header->selector;
  if (selector >= 128) {
    FormatError(services, messages);
    return false;
  }
  std::vector<uint8_t> key;
  bool asked = false;
  if (selector == 0) {
    if (keyCache != nullptr && keyCache->valid) {
      key.assign(keyCache->key.begin(), keyCache->key.end());
    } else {
      std::optional<SecretString> typed =
          sealdata_internal::AskPassword(services, Texts().sealPasswordPrompt);
      if (!typed) return false;
      crypto::Md5Value digest = crypto::Md5Digest(typed->str());
      key.assign(digest.begin(), digest.end());
      SecureZero(digest.data(), digest.size());
      asked = true;
    }
  } else {
    key = crypto::SaltedKey(settings::Builtin().singleSealKeyTable, selector);
  }

  auto giveId = [&] {
    if (sealId == nullptr) return;
    std::string id;
    Reader(idText).Text(idText.size(), id);
    *sealId = idText.empty() ? std::string("0000-0000") : text::CutAnsi(id, kSealIdBytes);
  };
  // The picture's shape is checked before anything is allocated for it.
  unsigned width = header->width, height = header->height, depth = header->depth;
  if (!IsSealDepth(depth) || width == 0 || height == 0 ||
      size_t{width} * height > settings::Builtin().sealMaxPixels) {
    WipeBytes(key);
    FormatError(services, messages);
    return false;
  }
  // The inflated rows and, below 24 bits, the picture made from them; 24-bit
  // rows become the picture itself.
  const size_t pictureBytes = SealRowBytes(width, 24) * height;
  out.overBudget = false;
  memory::Reservation held;
  if (!ReservePicture(
          services,
          depth == 24 ? std::max<size_t>(expected, pictureBytes) : size_t{expected} + pictureBytes,
          out, held)) {
    WipeBytes(key);
    giveId();  // the seal is known, only its picture is not made
    return false;
  }
  std::optional<std::vector<uint8_t>> payload =
      selector != 0 && !key.empty()
          ? sealdata_internal::DecipherAndInflate(payloadBytes, BuiltinKeyCipher(key), expected,
                                                  false)
          : sealdata_internal::DecipherAndInflate(payloadBytes, key, expected, false);
  std::optional<SealPicture> picture;
  if (payload) {
    size_t rowBytes = SealRowBytes(width, 24);
    if (depth == 24 && payload->size() / rowBytes >= height) {
      // 24-bit rows are already the picture's rows: keep the buffer.
      payload->resize(rowBytes * height);
      picture.emplace();
      picture->width = static_cast<uint16_t>(width);
      picture->height = static_cast<uint16_t>(height);
      picture->stride = rowBytes;
      picture->bytes = std::move(*payload);
    } else {
      picture = SealImageToRgb(width, height, depth, *payload);
    }
  }
  payload.reset();
  if (!picture) {
    WipeBytes(key);
    FormatError(services, messages);
    return false;
  }
  held.ShrinkTo(pictureBytes);
  if (asked && keyCache != nullptr) {
    std::copy(key.begin(), key.end(), keyCache->key.begin());
    keyCache->valid = true;
    keyCache->asked = true;
  }
  WipeBytes(key);
  out.picture = std::move(*picture);
  out.reservation = std::move(held);
  out.displayWidth = header->displayWidth;
  out.displayHeight = header->displayHeight;
  giveId();
  return true;
}

}  // namespace velumar::sources
