// Seal loading for placement from hostile bytes. The first byte picks option
// bits and which sources answer; the text up to the first NUL is the seal
// source text; the rest is what every source answers: the file, the HTTP
// reply, the server's list and seal, the token's seal object and the picked
// file. A load that succeeds holds seal data from "LAES" on and a picture.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/builtin_settings.h"
#include "platform/option_bits.h"
#include "platform/return_codes.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"
#include "sources/placement/placement_load.h"

namespace {

using namespace velumar;

// Stands in for the user: each call returns at once, so a load runs to its end unattended. The
// name from OpenFile is arbitrary, because the readPickedFile callback below ignores its argument
// and hands out the input's bytes.
class FuzzUi final : public ui::UiServices {
 public:
  ui::Answer ShowMessage(const ui::MessageBoxRequest&) override { return ui::Answer::Ok; }
  // The accept handler sees the filled-in result first and can refuse it; the caller then gets a
  // default-constructed result in place of the Ok one. Row 0 is chosen without looking at the
  // request, so it may name a row that does not exist.
  ui::DialogResult RunDialog(const ui::DialogRequest&, const ui::DialogHandler& onAccept) override {
    ui::DialogResult r;
    r.button = ui::DialogResult::Button::Ok;
    r.row = 0;
    r.fields["password"] = "fuzz";
    if (onAccept && !onAccept(r)) return ui::DialogResult{};
    return r;
  }
  int TrackPopupMenu(const std::vector<ui::MenuItem>&, int, int) override { return 0; }
  void SetCursor(int) override {}
  uint32_t SetTimer(uint32_t, ui::TimerCallback) override { return 0; }
  void KillTimer(uint32_t) override {}
  std::optional<std::string> OpenFile(const ui::OpenFileRequest&) override { return "/picked"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // Caps a picture at 1048576 pixels, for example 1024 by 1024, so that a few hostile header bytes
  // cannot ask for a huge one.
  settings::Builtin().sealMaxPixels = 1u << 20;
  const uint8_t flags = data[0];
  const uint8_t* rest = data + 1;
  size_t restSize = size - 1;
  // After the flag byte, the bytes 'a' 'b' 0 'L' 'A' give the source "ab" and the answer "LA".
  // Without a NUL the whole rest is source text and the answer stays empty.
  const void* nul = std::memchr(rest, 0, restSize);
  size_t sourceSize = nul ? static_cast<const uint8_t*>(nul) - rest : restSize;
  std::string source(reinterpret_cast<const char*>(rest), sourceSize);
  std::vector<uint8_t> answer;
  if (nul) answer.assign(rest + sourceSize + 1, rest + restSize);

  FuzzUi ui;
  text::AnsiCodec ansi(936);
  sources::SealServices services;
  services.ui = &ui;
  // A fixed clock, the same as env.now below, keeps a run repeatable for the same input.
  services.now = [] { return time_t{1700000000}; };
  sources::placement::PlacementEnvironment env;
  env.ui = &ui;
  env.ansi = &ansi;
  env.decodeServices = &services;
  env.now = [] { return time_t{1700000000}; };
  // Flags 0x25, for instance, is 1 + 4 + 32: kSignHtmlDigest, kServerMode and, below, a server
  // address.
  env.options = ((flags & 1) ? option::kSignHtmlDigest : 0u) |
                ((flags & 2) ? option::kNoSigningAtPlacement : 0u) |
                ((flags & 4) ? option::kServerMode : 0u) | ((flags & 8) ? option::kNoFallBack : 0u) |
                ((flags & 16) ? option::kNoTokenSeal : 0u);
  if (flags & 32) env.serverAddress = "http://server/";
  env.signer.detectToken = [] { return 0; };
  env.signer.readIdentity = [](crypto::SignerIdentity& id) {
    id.serialText = "01";
    id.subjectName = "fuzz";
    return 0;
  };
  env.signer.readCertificate = [](crypto::SignerCertificate& c) {
    c.der = {0x30, 0x00};
    return 0;
  };
  env.signer.readTokenSeal = [&](std::vector<uint8_t>& seal) {
    if ((flags & 64) == 0) return rc::kCspNotInstalled;
    seal = answer;
    return 0;
  };
  // The digest itself serves as the signature, so no key is needed.
  env.signer.signDigest = [](std::span<const uint8_t> digest) {
    return std::vector<uint8_t>(digest.begin(), digest.end());
  };
  // The callbacks below hold answer and this view of it by reference, so neither may change or go
  // away before AcquirePlacementSeal returns.
  std::span<const uint8_t> bytes(answer);
  env.checkKey = [&](const std::string&, const std::string&) {
    return sources::server::ReadServerReply(bytes);
  };
  env.sealList = env.checkKey;
  env.curSeal = [&](const sources::server::CurSealRequest&) {
    return std::optional<std::vector<uint8_t>>(answer);
  };
  env.httpGet = [&](const std::string&, sources::HttpReply& reply) {
    reply = sources::HttpReply(answer);
    return 0;
  };
  env.readNamedFile = [&](const std::string&) {
    return std::optional<std::vector<uint8_t>>(answer);
  };
  env.readPickedFile = env.readNamedFile;

  sources::placement::SealLoadContext context = sources::placement::SealLoadContext::ForUser("u");
  if (sources::placement::AcquirePlacementSeal(context, source, env)) {
    // The size test has to come first, as memcmp reads four bytes.
    if (context.sealData.size() < 4 || std::memcmp(context.sealData.data(), "LAES", 4) != 0 ||
        context.decoded.picture.bytes.empty() || context.sealId.size() > 63) {
      std::abort();
    }
  } else if (context.signatureSigned) {
    // A failed load must not leave the context marked as signed.
    std::abort();
  }
  return 0;
}
