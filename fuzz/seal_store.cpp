// Seal store data from hostile bytes. The first byte chooses the form of the
// rest: even, the rest is store data as found in a file; odd, the rest is a
// clear record list that is written as a store first (so mutations reach the
// record walker instead of dying at the digest), with its own length field
// set to its size when bit 1 is set. Every dialog is answered; every export
// of an opened store must open again.
#include <cstdlib>

#include "fuzz/picture_budget.h"
#include "platform/builtin_settings.h"
#include "platform/ui/ui.h"
#include "sources/sealdata/seal_data.h"

namespace {

using namespace velumar;

class FuzzUi final : public ui::UiServices {
 public:
  int row = 0;
  ui::Answer ShowMessage(const ui::MessageBoxRequest&) override { return ui::Answer::Ok; }
  ui::DialogResult RunDialog(const ui::DialogRequest& request,
                             const ui::DialogHandler& onAccept) override {
    ui::DialogResult r;
    r.button = ui::DialogResult::Button::Ok;
    r.fields["password"] = "fuzz";
    r.row = request.rows.empty() ? -1 : row % static_cast<int>(request.rows.size());
    if (onAccept && !onAccept(r)) return ui::DialogResult{};
    return r;
  }
  int TrackPopupMenu(const std::vector<ui::MenuItem>&, int, int) override { return 0; }
  void SetCursor(int) override {}
  uint32_t SetTimer(uint32_t, ui::TimerCallback) override { return 0; }
  void KillTimer(uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  settings::Builtin().sealMaxPixels = 1u << 20;
  uint8_t mode = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (mode & 1) {
    if ((mode & 2) && bytes.size() >= 4) {
      uint32_t n = static_cast<uint32_t>(bytes.size());
      for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    }
    sources::StoreKey key;
    key.selector = static_cast<uint8_t>(mode | 1);
    bytes = sources::WriteSealStore(bytes, key, 9004);
  }
  FuzzUi ui;
  ui.row = mode >> 4;
  sources::SealServices services;
  services.ui = &ui;
  services.now = [] { return time_t{1710504000}; };
  services.isOwnCertificate = [](std::span<const uint8_t> der) {
    return !der.empty() && der[0] & 1;
  };
  services.random = [] { return 7u; };

  sources::SealStore store;
  if (sources::OpenSealStore(store, bytes, services)) {
    for (const sources::StoreRecord& r : store.list()) {
      if (r.type != sources::kRecordSeal) continue;
      sources::CheckSealRights(store, sources::kRightAffix, r, services);
      std::optional<std::vector<uint8_t>> exported = sources::ExportSingleSeal(store, r, services);
      if (!exported) std::abort();  // an export of a valid store always fits
      sources::SealStore again;
      if (!sources::OpenSealStore(again, *exported, services)) std::abort();
    }
  }
  fuzzing::DecodeWithinPictureBudget(
      size, services,
      [&](sources::DecodedSeal& out, std::string& id, sources::SealKeyCache& cache) {
        return sources::DecodeSealStore(bytes, out, &id, {true, true, true}, &cache, services);
      });
  return 0;
}
