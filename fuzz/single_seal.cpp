// Single-seal data from hostile bytes. The first byte chooses the form of the
// rest: even, the rest is seal data as found in a file; odd, the rest is a
// header (53 bytes and its texts, lengths and digest set here) followed by
// a clear payload, enciphered here so that mutations reach the decompressor
// and the pixel conversion instead of dying at the digest.
#include <algorithm>

#include <cstdint>
#include <optional>

#include "crypto/des.h"
#include "crypto/digest.h"
#include "crypto/gzip.h"
#include "fuzz/picture_budget.h"
#include "platform/builtin_settings.h"
#include "platform/ui/ui.h"
#include "sources/sealdata/seal_data.h"

namespace {

using namespace velumar;

class FuzzUi final : public ui::UiServices {
 public:
  ui::Answer ShowMessage(const ui::MessageBoxRequest&) override { return ui::Answer::Ok; }
  ui::DialogResult RunDialog(const ui::DialogRequest&, const ui::DialogHandler& onAccept) override {
    ui::DialogResult r;
    r.button = ui::DialogResult::Button::Ok;
    r.fields["password"] = "fuzz";
    if (onAccept && !onAccept(r)) return ui::DialogResult{};
    return r;
  }
  int TrackPopupMenu(const std::vector<ui::MenuItem>&, int, int) override { return 0; }
  void SetCursor(int) override {}
  uint32_t SetTimer(uint32_t, ui::TimerCallback) override { return 0; }
  void KillTimer(uint32_t) override {}
};

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (size_t i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Header bytes (texts included) then the clear payload -> enciphered seal data.
std::vector<uint8_t> Wrap(std::vector<uint8_t> in) {
  if (in.size() < 53) return in;
  size_t texts = size_t{in[49]} + in[50] + in[51] + in[52];
  size_t start = std::min(in.size(), 53 + texts);
  std::vector<uint8_t> out(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(start));
  std::span<const uint8_t> clear(in.data() + start, in.size() - start);
  std::vector<uint8_t> payload = crypto::GzipCompress(clear);
  uint8_t selector = static_cast<uint8_t>(1 + out[28] % 127);
  out[0] = 'L', out[1] = 'A', out[2] = 'E', out[3] = 'S';
  out[28] = selector;
  Put32(out, 36, static_cast<uint32_t>(clear.size()));
  crypto::DesDecipherInPlace(payload,
                             crypto::SaltedKey(settings::Builtin().singleSealKeyTable, selector));
  out.insert(out.end(), payload.begin(), payload.end());
  Put32(out, 4, static_cast<uint32_t>(out.size()));
  crypto::Md5Value d = crypto::Md5Digest(std::span<const uint8_t>(out).subspan(24));
  std::copy(d.begin(), d.end(), out.begin() + 8);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  settings::Builtin().sealMaxPixels = 1u << 20;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (data[0] & 1) bytes = Wrap(std::move(bytes));
  FuzzUi ui;
  sources::SealServices services;
  services.ui = &ui;
  fuzzing::DecodeWithinPictureBudget(
      size, services,
      [&](sources::DecodedSeal& out, std::string& id, sources::SealKeyCache& cache) {
        cache.valid = (data[0] & 2) != 0;
        return sources::DecodeSingleSeal(bytes, out, &id, &cache, true, services);
      });
  return 0;
}
