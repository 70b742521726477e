// Small builders for seal data tests: pictures, services with a fixed clock
// and a recording UI, and texts spelled in UTF-8.
#pragma once
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "crypto/des.h"
#include "crypto/gzip.h"
#include "platform/builtin_settings.h"
#include "platform/text/ansi.h"
#include "sources/sealdata/seal_data.h"
#include "sources/sealdata/seal_writer.h"
#include "support/fake_ui.h"

namespace velumar::sealtest {

using sources::SealPicture;

inline std::string Gbk(const char* utf8) {
  // The codec is built on the first call and shared by later ones. Code page 936 is GBK, so a text
  // typed here in UTF-8 can be compared byte for byte with one the code under test shows.
  static const text::AnsiCodec codec(936);
  return codec.FromUtf8(utf8);
}

// A FakeUi that also keeps every dialog request.
class RecordingUi : public testing::FakeUi {
 public:
  std::vector<ui::DialogRequest> requests;
  ui::DialogResult RunDialog(const ui::DialogRequest& request,
                             const ui::DialogHandler& onAccept) override {
    // The request is copied before the base class picks its answer, so a dialog is counted even
    // when the queued answer is a cancel.
    requests.push_back(request);
    return FakeUi::RunDialog(request, onAccept);
  }
  void QueuePassword(const std::string& password) { QueueOk({{"password", password}}); }
  // Answers a dialog that offers rows. It fills the result by hand because both the row and the
  // password travel in one answer.
  void QueueRow(int row, const std::string& password = "",
                ui::DialogResult::Button button = ui::DialogResult::Button::Ok) {
    ui::DialogResult r;
    r.button = button;
    r.row = row;
    r.fields["password"] = password;
    answers.push_back(std::move(r));
  }
  // Keeps the order of showing and drops entries of other kinds, so a test that wants no output at
  // all checks shown itself.
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> out;
    for (const Shown& s : shown)
      if (s.kind == "message") out.push_back(s.text);
    return out;
  }
  size_t DialogCount() const { return requests.size(); }
};

// The calendar month is 1-based while tm counts from January as 0 and years from 1900: 2024-03-15
// becomes 124, 2, 15. timegm reads the fields as UTC, so the host's time zone has no effect.
inline time_t UtcTime(int year, int month, int day, int hour = 12) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  return timegm(&t);
}

// One test's world. The services point at ui and their lambdas capture this, so a test may change
// now, own or nextRandom after construction and the next call sees it. A copy would still refer to
// the first object, hence the deleted copy operations.
struct Env {
  RecordingUi ui;
  time_t now = UtcTime(2024, 3, 15);
  std::function<bool(std::span<const uint8_t>)> own;
  uint32_t nextRandom = 41;
  sources::SealServices services;

  Env() {
    services.ui = &ui;
    services.now = [this] { return now; };
    // An unset own means no certificate belongs to the user. The test before the call matters,
    // since calling an empty std::function throws.
    services.isOwnCertificate = [this](std::span<const uint8_t> der) { return own && own(der); };
    services.random = [this] { return nextRandom++; };
  }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
};

// A picture whose pixel (x, y) is colour(x, y) as 0xRRGGBB; y = 0 is the bottom line.
inline SealPicture MakePicture(unsigned w, unsigned h,
                               const std::function<uint32_t(unsigned, unsigned)>& colour) {
  SealPicture p;
  p.width = static_cast<uint16_t>(w);
  p.height = static_cast<uint16_t>(h);
  p.stride = sources::SealRowBytes(w, 24);
  // Zeroing the whole buffer gives the row padding a fixed value, which lets tests compare bytes
  // of two pictures directly.
  p.bytes.assign(p.stride * h, 0);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      uint32_t c = colour(x, y);
      uint8_t* px = p.bytes.data() + y * p.stride + x * 3;
      // Pixels are stored blue, green, red, so the low byte of 0xRRGGBB goes first.
      px[0] = static_cast<uint8_t>(c);
      px[1] = static_cast<uint8_t>(c >> 8);
      px[2] = static_cast<uint8_t>(c >> 16);
    }
  return p;
}

inline uint32_t PixelAt(const SealPicture& p, unsigned x, unsigned y) {
  const uint8_t* px = p.bytes.data() + y * p.stride + x * 3;
  return static_cast<uint32_t>(px[2]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[0];
}

// A red ring on white with a few shades: 5 colours.
inline SealPicture StampPicture(unsigned w = 24, unsigned h = 20) {
  // The tests run in order and the first hit wins: (0, 0) is 0xE00000 although x == y also holds.
  // Five colours are one too many for 2 bits per pixel, so 4 is the smallest depth that holds this
  // picture.
  return MakePicture(w, h, [](unsigned x, unsigned y) -> uint32_t {
    if ((x + y) % 7 == 0) return 0xE00000;
    if ((x * y) % 11 == 1) return 0xC01010;
    if (x == y) return 0x800000;
    if (x + 1 == y) return 0x400000;
    return 0xFFFFFF;
  });
}

inline std::vector<uint8_t> StoreData(std::vector<uint8_t> list, uint8_t selector,
                                      const char* password = nullptr, int32_t day = 9000) {
  sources::StoreKey key;
  key.selector = selector;
  // Without a password the key holds just the selector; an empty string would still set one.
  if (password != nullptr) key.password = SecretString(password);
  return sources::WriteSealStore(list, key, day);
}

// The deciphered, decompressed payload of single-seal or store data.
inline std::vector<uint8_t> ClearPayload(const std::vector<uint8_t>& data, size_t payloadStart,
                                         std::span<const uint8_t> key) {
  std::vector<uint8_t> clear;
  // Everything from payloadStart to the end is deciphered first and then decompressed, the reverse
  // of how it was written.
  crypto::DesEncipherCopy(std::span<const uint8_t>(data).subspan(payloadStart), key, clear);
  return crypto::GzipDecompress(clear);
}

}  // namespace velumar::sealtest
