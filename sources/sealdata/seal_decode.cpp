#include <algorithm>
#include <optional>

#include "crypto/des.h"
#include "crypto/digest.h"
#include "platform/builtin_settings.h"
#include "platform/bytes.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"
#include "sources/dialogs/seal_pick_dialog.h"
#include "sources/sealdata/internal/store_io.h"
#include "sources/sealdata/internal/texts.h"
#include "sources/sealdata/seal_data.h"

namespace velumar::sources {

using bytes::View;
using sealdata_internal::ShowSealMessage;
using sealdata_internal::Texts;

namespace {

void FormatError(const SealServices& services, bool messages) {
  if (messages) ShowSealMessage(services, Texts().formatError, Texts().titleError, ui::Icon::Error);
}

// Reserves `bytes` of the picture budget (nothing to do without one). False
// when the cap would be passed; `out` then says so.
bool ReservePicture(const SealServices& services, size_t bytes, DecodedSeal& out) {
  if (services.pictureBudget == nullptr) return true;
  std::optional<memory::Reservation> reserved =
      services.pictureBudget->Reserve(bytes, settings::Builtin().pictureMemoryMaxBytes);
  if (!reserved) {
    out.overBudget = true;
    return false;
  }
  out.reservation = std::move(*reserved);
  return true;
}

}  // namespace

bool DecodeSealStore(std::vector<uint8_t>& data, DecodedSeal& out, std::string* sealId,
                     const SealStoreOptions& options, SealKeyCache* keyCache,
                     const SealServices& services) {
  if (data.empty()) return false;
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

  SealRecordFields fields = store.SealFields(chosen);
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
  out.overBudget = false;
  if (!ReservePicture(services, SealRowBytes(fields.width, 24) * fields.height, out)) {
    giveId();  // the seal is known, only its picture is not made
    return false;
  }
  std::optional<SealPicture> picture =
      SealImageToRgb(fields.width, fields.height, fields.bitsPerPixel, fields.pixels);
  if (!picture) {
    out.reservation.Release();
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
  out.displayWidth = fields.displayWidth;
  out.displayHeight = fields.displayHeight;
  giveId();
  if (keyCache != nullptr) keyCache->valid = false;
  return true;
}

bool DecodeSingleSeal(std::span<const uint8_t> data, DecodedSeal& out, std::string* sealId,
                      SealKeyCache* keyCache, bool messages, const SealServices& services) {
  View view(data);
  if (data.size() <= kSingleSealHeaderBytes) return false;
  uint32_t total = view.u32(4);
  if (total > data.size() || view.u32(0) != kSealMarker) return false;
  uint32_t expected = view.u32(36);
  if (expected <= 16) {
    FormatError(services, messages);
    return false;
  }
  uint16_t version = view.u16(24);
  if (version != kSingleSealVersion4 && version != kSingleSealVersion5) return false;

  size_t textBytes = size_t{view.u8(49)} + view.u8(50) + view.u8(51) + view.u8(52);
  size_t payloadStart = kSingleSealHeaderBytes + textBytes;
  if (payloadStart >= total || !sealdata_internal::DigestMatches(data, total)) {
    FormatError(services, messages);
    return false;
  }
  uint8_t selector = view.u8(28);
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
    size_t idLength = view.u8(49);
    *sealId = idLength == 0
                  ? std::string("0000-0000")
                  : text::CutAnsi(view.text(kSingleSealHeaderBytes, idLength), kSealIdBytes);
  };
  // The picture's shape is checked before anything is allocated for it.
  unsigned width = view.u16(44), height = view.u16(46), depth = view.u8(48);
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
  if (!ReservePicture(
          services,
          depth == 24 ? std::max<size_t>(expected, pictureBytes) : size_t{expected} + pictureBytes,
          out)) {
    WipeBytes(key);
    giveId();  // the seal is known, only its picture is not made
    return false;
  }
  std::optional<std::vector<uint8_t>> payload = sealdata_internal::DecipherAndInflate(
      data.subspan(payloadStart, total - payloadStart), key, expected, false);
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
    out.reservation.Release();
    WipeBytes(key);
    FormatError(services, messages);
    return false;
  }
  out.reservation.ShrinkTo(pictureBytes);
  if (asked && keyCache != nullptr) {
    std::copy(key.begin(), key.end(), keyCache->key.begin());
    keyCache->valid = true;
    keyCache->asked = true;
  }
  WipeBytes(key);
  out.picture = std::move(*picture);
  out.displayWidth = view.u16(40);
  out.displayHeight = view.u16(42);
  giveId();
  return true;
}

}  // namespace velumar::sources
