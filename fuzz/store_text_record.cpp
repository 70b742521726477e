// Text store data from hostile bytes: every record found is read field by
// field, written again, and the written record must read back the same.
#include <cstdlib>
#include <string_view>

#include "control/store/canvas_part.h"
#include "control/store/text_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumar::control;
  if (size > (size_t{1} << 20)) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const store::TextRecordSlice& slice : store::SplitTextStoreData(text)) {
    if (slice.name && slice.name->size() > store::kTextValueBytes) std::abort();
    SealRecord r = store::ParseTextRecord(slice.record, 1);
    std::string out;
    store::TextWrite w = store::WriteTextRecord(r, slice.name.value_or(""), slice.anchorId, out);
    if (w == store::TextWrite::kNoRecord) continue;
    auto again = store::SplitTextStoreData(out);
    if (again.size() != 1) std::abort();
    SealRecord back = store::ParseTextRecord(again[0].record, 1);
    if (back.posX != r.posX || back.posY != r.posY || back.signature != r.signature ||
        back.htmlDigest != r.htmlDigest || back.isCanvasImage != r.isCanvasImage ||
        (r.isCanvasImage && store::CanvasPart(back) != store::CanvasPart(r))) {
      std::abort();
    }
  }
  return 0;
}
