// AddSeal of one seal picked from a three-seal store (200 x 200, 8 bits)
// with a 2048-bit PFX signer already chosen, against the same work done
// directly: decoding the store with its export, the page-data digest and the
// PKCS#7 signature. And AddSeal on pages already holding 1, 100 and 1000
// seals: the time per placement should not grow with the page.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "control/process.h"
#include "control/signing.h"
#include "control/store/html_digest.h"
#include "control/web_object.h"
#include "control/web_object_impl.h"
#include "crypto/base64.h"
#include "crypto/signing/signer.h"
#include "platform/clock/clock.h"
#include "platform/dom/dom.h"
#include "platform/option_bits.h"
#include "platform/scripted/scripted_user.h"
#include "sources/sealdata/seal_writer.h"

namespace {

using namespace velumar;

// Builds seal stores and a throwaway PFX signer, loads them into a scripted page, and times
// placing seals there. Each benchmark makes its own Page, whose first control is the master that
// takes the AddSeal calls, while the PFX text is made once and shared. Choosing from a store takes
// a scripted answer, so one is queued before each such call. After a timed placement the seal is
// removed with the timer paused, which keeps the page at its starting count.
sources::SealPicture Picture(unsigned side, uint8_t shade) {
  sources::SealPicture p;
  p.width = p.height = static_cast<uint16_t>(side);
  p.stride = sources::SealRowBytes(side, 24);
  p.bytes.assign(p.stride * side, 0xFF);
  // The fill above leaves white, and about four pixels in eleven get a new third byte. At y = 0, x
  // = 0 gives 0 and becomes shade, x = 1 gives 7 and stays white, and x = 2 gives 14 % 11 = 3 and
  // becomes shade + 2.
  for (unsigned y = 0; y < side; ++y)
    for (unsigned x = 0; x < side; ++x)
      if ((x * 7 + y * 3) % 11 < 4) p.bytes[y * p.stride + x * 3 + 2] = static_cast<uint8_t>(shade + x % 5);
  return p;
}

std::vector<uint8_t> ThreeSealStore() {
  sources::StoreListBuilder list;
  for (uint32_t i = 0; i < 3; ++i) {
    list.AddSeal(i + 1, 0, "B-" + std::to_string(i), "seal" + std::to_string(i), 80, 80,
                 Picture(200, static_cast<uint8_t>(0x80 + 0x20 * i)), 8);
  }
  sources::StoreKey key;
  key.selector = 5;
  return sources::WriteSealStore(list.Finish(), key, 9000);
}

std::string PfxBase64() {
  // The static runs the key generation once per process, on the first call, which UsePfx makes
  // before a timing loop starts. A failure is kept as well: the command is not tried again.
  static std::string pfx = [] {
    std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string base = dir + "/velumar-bench-add-seal";
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=Bench -days 2 -keyout " +
                      base + ".key -out " + base + ".pem >/dev/null 2>&1 && openssl pkcs12 -export "
                      "-inkey " + base + ".key -in " + base + ".pem -out " + base +
                      ".pfx -passout pass:TR7590-LowHat";
    if (std::system(cmd.c_str()) != 0) return std::string();
    FILE* f = std::fopen((base + ".pfx").c_str(), "rb");
    std::vector<uint8_t> bytes;
    for (int c; f && (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    if (f) std::fclose(f);
    std::remove((base + ".key").c_str());
    std::remove((base + ".pem").c_str());
    std::remove((base + ".pfx").c_str());
    return crypto::Base64Encode(bytes);
  }();
  return pfx;
}

// Member order matters: user is built from clock, and process from both, so they must come first
// and are destroyed last.
struct Page {
  clock::ManualClock clock;
  scripted::ScriptedUser user{clock};
  control::Process process{user, clock};
  std::shared_ptr<dom::Document> doc;
  std::vector<std::shared_ptr<control::WebObject>> objects;

  Page() {
    doc = dom::ParseDocument(
        "<html><body><form name=f><input name=a value=x><textarea name=b>y</textarea></form>"
        "<object classid='CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81' id=DVelumarSeal>"
        "</object></body></html>");
    // The handler has to be in place before NotifyObjects below, which reports the object tag
    // already parsed. It captures this, so a Page must stay where it was built.
    doc->onObjectInserted = [this](dom::Document& d, dom::Element& e) {
      if (!control::IsControlClassId(e.AttributeOr("classid"))) return;
      auto o = control::WebObject::Create(process);
      e.object = o;
      objects.push_back(o);
      o->SetClientSite(std::make_shared<control::DocumentSite>(&d, &e, 0x1000));
    };
    doc->NotifyObjects(*doc);
  }
  // Runs before the members go, so the elements let go of their controls while the document and
  // process still exist.
  ~Page() {
    for (dom::Element* e : doc->All()) e->object.reset();
  }
  // Index 0 is the control of the object tag in the markup, made during construction; controls
  // inserted later are appended behind it. Throws if none was made.
  control::WebObjectImpl& master() { return objects.at(0)->impl(); }
  bool UsePfx() {
    std::string r;
    return master().PfxCommand("SET_PFX_DATA", PfxBase64(), r).has_value() && r == "1";
  }
};

// Skips the benchmark with a reason that also reaches standard error (the
// ratio reporter shows only finished runs).
void Skip(benchmark::State& state, const char* why) {
  std::fprintf(stderr, "%s\n", why);
  state.SkipWithError(why);
}

// Takes the last placed seal off the page and out of the list.
void RemoveLastSeal(control::WebObjectImpl& master) {
  // The list must not be empty, as back() requires. The element pointer is copied before the
  // holder's own is cleared, so the holder does not keep pointing at a removed element.
  if (auto h = master.HolderOf(master.seals.back())) {
    dom::Element* div = h->impl().holderElement;
    h->impl().holderElement = nullptr;
    div->parent()->RemoveChild(div);
  }
  master.seals.pop_back();
}

void PickAnswer(scripted::ScriptedUser& user) {
  scripted::UserAnswer a;
  a.kind = scripted::UserAnswer::Kind::Button;
  a.row = 1;
  user.Push(std::move(a));
}

void BM_AddSealFromStore(benchmark::State& state) {
  std::string source = "STRDATA:" + crypto::Base64Encode(ThreeSealStore());
  Page page;
  if (!page.UsePfx()) return Skip(state, "no PFX");
  for (auto _ : state) {
    PickAnswer(page.user);
    // Fresh in each round, so a name from the previous placement cannot hide a failed one.
    std::string name;
    page.master().AddSeal(source, "", name);
    if (name.empty()) return Skip(state, "AddSeal placed nothing");
    state.PauseTiming();
    // Each placement starts from a page without seals.
    RemoveLastSeal(page.master());
    state.ResumeTiming();
  }
}

// The same work without AddSeal: decode the store with its export, digest
// the page's fields and sign the digest.
void BM_DecodeDigestSign(benchmark::State& state) {
  std::vector<uint8_t> store = ThreeSealStore();
  Page page;
  if (!page.UsePfx()) return Skip(state, "no PFX");
  std::string name;
  // The placement below only supplies the holder that HtmlDigest needs, so it is made unsigned and
  // before the timing.
  page.master().process().options() |= option::kNoSigningAtPlacement;
  PickAnswer(page.user);
  page.master().AddSeal("STRDATA:" + crypto::Base64Encode(store), "", name);
  control::WebObjectImpl& holder = page.master().HolderOf(page.master().seals.at(0))->impl();
  sources::SealServices services;
  services.ui = &page.user;
  crypto::SignerSession& signer = control::Signer(page.process);
  if (signer.DetectToken() != 0) return Skip(state, "no signer");
  for (auto _ : state) {
    PickAnswer(page.user);
    std::vector<uint8_t> data = store;
    sources::DecodedSeal decoded;
    std::string id;
    sources::SealStoreOptions options{.pick = true, .check = true, .messages = true};
    if (!sources::DecodeSealStore(data, decoded, &id, options, nullptr, services))
      return Skip(state, "decode failed");
    std::array<uint8_t, 20> digest{};
    control::store::HtmlDigest(holder, digest);
    crypto::PreparedSigner prepared;
    // Preparing comes first: it fills prepared and gives the length that the encoding call takes.
    // Both are timed, while DetectToken ran once before the loop.
    size_t length = signer.PreparePkcs7Signer(prepared);
    std::vector<uint8_t> signature = signer.EncodePkcs7Signature(digest, length, prepared);
    if (signature.empty()) return Skip(state, "signing failed");
    benchmark::DoNotOptimize(signature.data());
  }
}

// One placement (single seal, nothing signed) on a page that already holds
// `range(0)` placed seals.
void BM_AddSealOnPage(benchmark::State& state) {
  sources::SingleSealSpec spec;
  spec.texts[0] = "P";
  std::string source =
      "STRDATA:" + crypto::Base64Encode(sources::WriteSingleSeal(Picture(16, 0x80), spec).value());
  auto page = std::make_unique<Page>();
  page->process.options() = option::kNoSigningAtPlacement;
  std::string name;
  // Untimed filling: with an argument of 1000, each timed placement below is the 1001st seal on
  // the page.
  for (int64_t i = 0; i < state.range(0); ++i) page->master().AddSeal(source, "s", name);
  for (auto _ : state) {
    page->master().AddSeal(source, "n", name);
    if (name.empty()) return Skip(state, "AddSeal placed nothing");
    state.PauseTiming();
    // Back to range(0) seals.
    RemoveLastSeal(page->master());
    state.ResumeTiming();
  }
}

BENCHMARK(BM_AddSealFromStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDigestSign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddSealOnPage)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The names must match the registered ones, where Arg(1000) adds /1000. The second pair sets one
  // function against itself at two page sizes.
  return velumar::bench::RunWithRatios(
      argc, argv,
      {{"BM_AddSealFromStore", "BM_DecodeDigestSign", true},
       {"BM_AddSealOnPage/1000", "BM_AddSealOnPage/1", true}});
}
