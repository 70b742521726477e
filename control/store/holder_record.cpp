#include "control/store/holder_record.h"

#include <string_view>

#include "control/page/html_page.h"
#include "control/render/canvas.h"
#include "control/server_link.h"
#include "control/store/binary_record.h"
#include "control/store/canvas_part.h"
#include "control/store/record_seams.h"
#include "control/store/text_record.h"
#include "control/web_object_impl.h"
#include "platform/clock/clock.h"

namespace velumar::control::store {

namespace {

bool Reject(WebObjectImpl& holder) {
  holder.ForcedRemoval();
  return false;
}

void TakeNames(WebObjectImpl& holder, SealRecord& r, bool withSerial) {
  std::optional<CertificateNames> names = ReadCertificateNames(holder.process(), r.certificate);
  if (!names) return;
  r.ownerName = names->ownerName;
  r.keyDn = names->keyDn;
  if (!withSerial) return;
  r.keySerial = names->keySerial;
  if (auto master = holder.Master(); master && !master->impl().certUser.empty()) {
    r.keySerial = master->impl().certUser;
  }
}

// What a shown holder keeps beside its record and may change: taken from the
// record when it is loaded, written back into the snapshot that is stored.
template <typename From, typename To>
void CopyShownState(const From& from, To& to) {
  to.zoom = from.zoom;
  to.positionLocked = from.positionLocked;
  to.currentUser = from.currentUser;
  to.comments = from.comments;
  to.sequenceNo = from.sequenceNo;
  to.signData = from.signData;
}

}  // namespace

bool ReadRecordIntoHolder(WebObjectImpl& holder, std::span<const uint8_t> bytes, bool* shown) {
  if (shown != nullptr) *shown = true;
  if (holder.document() == nullptr || holder.holderElement == nullptr) return false;
  holder.pageRole = true;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  bool isText = IsTextRecord(text);
  std::optional<SealRecord> parsed =
      isText ? std::optional<SealRecord>(ParseTextRecord(text, clock::WallClockNow()))
             : ReadBinarySealRecord(bytes);
  if (!parsed) return Reject(holder);
  SealRecord r = std::move(*parsed);

  if (isText) {
    if (!r.certificate.empty()) TakeNames(holder, r, /*withSerial=*/false);
  } else {
    if (!r.moved) {
      r.posX = holder.holderElement->StylePixel("left");
      r.posY = holder.holderElement->StylePixel("top");
    }
    if (r.certificate.empty() && !r.signature.empty()) {
      r.certificate = SignatureCertificate(r.signature);
      r.signatureIsPkcs7 = true;
    }
    if (!r.certificate.empty()) TakeNames(holder, r, /*withSerial=*/true);
  }

  if (r.storeByReference && !r.isImageSeal) {
    std::optional<std::vector<uint8_t>> data =
        FetchServerSeal(holder.process(), {r.sealId, r.keySerial, r.keyDn});
    if (!data || data->empty()) return Reject(holder);
    r.sealData = std::move(*data);
  }

  uint16_t width = 0, height = 0;
  bool overBudget = false;
  holder.canvas.reset();
  holder.captionColour = -1;
  if (r.isCanvasImage) {
    if (!r.shortCanvasPart && r.inkData.size() + kCanvasSizeBytes >= kCanvasMinBytes) {
      width = r.canvasWidth;
      height = r.canvasHeight;
      // The ink is drawn once here; a bad or oversized ink gives no picture
      // and its bytes stay in the record as they came.
      holder.canvas = render::CanvasOfRecord(holder.process(), r);
    }
  } else {
    StoredDecode decoded = DecodeStoredSealData(holder.process(), r, width, height);
    if (decoded == StoredDecode::kFailed) return Reject(holder);
    // A picture that would pass the process's picture memory cap is not
    // shown: the holder keeps the record, without picture and hidden, so the
    // page's next save writes the seal back unchanged.
    overBudget = decoded == StoredDecode::kOverBudget;
  }

  CopyShownState(r, holder);
  holder.fieldList.clear();
  for (const std::string& name : r.fieldList) holder.fieldList.push_back({name, 0});
  int32_t x = r.posX, y = r.posY;
  bool moved = r.moved;
  holder.record = std::move(r);
  holder.Move(x, y, width, height, 15);
  holder.moved = moved;
  if (overBudget) {
    holder.visible = 0;
    page::HtmlPage::SetVisibility(*holder.holderElement, false);
    if (shown != nullptr) *shown = false;
  }
  if (!holder.fieldList.empty()) page::HtmlPage(holder).ReadFieldStates();
  return true;
}

bool LoadEntryRecord(WebObjectImpl& master, SealEntry& entry) {
  std::shared_ptr<WebObject> holder = master.HolderOf(entry);
  if (!holder || entry.record.empty()) return false;
  // A rejection fires NotifyDelSeal, whose handler may grow the list: read a
  // copy, and touch the entry only when no event was fired.
  std::vector<uint8_t> record = entry.record;
  bool shown = true;
  if (!ReadRecordIntoHolder(holder->impl(), record, &shown)) return false;
  if (shown) std::vector<uint8_t>().swap(entry.record);
  return true;
}

SealRecord SnapshotRecord(const WebObjectImpl& holder) {
  SealRecord r = holder.record;
  r.picture.reset();
  r.posX = holder.posX;
  r.posY = holder.posY;
  r.moved = holder.moved;
  CopyShownState(holder, r);
  r.fieldList.clear();
  for (const FieldState& f : holder.fieldList) r.fieldList.push_back(f.name);
  return r;
}

}  // namespace velumar::control::store
