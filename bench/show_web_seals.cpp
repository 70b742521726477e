// ShowWebSeals of a page with 1, 100 and 1000 stored seals (small pictures,
// text records), against the floor of reading the same records into holders
// that are already in the page. Time per seal should stay flat.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "control/page/html_page.h"
#include "control/process.h"
#include "control/store/holder_record.h"
#include "control/web_object.h"
#include "control/web_object_impl.h"
#include "crypto/base64.h"
#include "platform/clock/clock.h"
#include "platform/dom/dom.h"
#include "platform/scripted/scripted_user.h"
#include "sources/sealdata/seal_writer.h"

namespace {

using namespace velumar;

std::string StoreData(int seals) {
  sources::SealPicture picture;
  picture.width = 8;
  picture.height = 8;
  picture.stride = sources::SealRowBytes(8, 24);
  picture.bytes.assign(picture.stride * picture.height, 0x30);
  sources::SingleSealSpec spec;
  spec.displayWidth = 40;
  spec.displayHeight = 30;
  spec.texts[0] = "B";
  std::string data = crypto::Base64Encode(sources::WriteSingleSeal(picture, spec).value());
  std::string out;
  for (int i = 0; i < seals; ++i) {
    out += "VelumarDataBegin::cert_id:1;seal_x:" + std::to_string(i % 600) +
           ";seal_y:" + std::to_string(i / 600) +
           ";user_id:u;oriData_sha1:AAAAAAAAAAAAAAAAAAAAAAAAAAA=;signRes:;seal_data:" + data +
           ";seal_name:s" + std::to_string(i) + ";seal_position:;::VelumarDataEnd;";
  }
  return out;
}

// A page with a master control and a few fields, store data set.
struct Page {
  clock::ManualClock clock;
  scripted::ScriptedUser user{clock};
  control::Process process{user, clock};
  std::shared_ptr<dom::Document> doc;
  std::vector<std::shared_ptr<control::WebObject>> objects;

  explicit Page(const std::string& store) {
    doc = dom::ParseDocument(
        "<html><body><form name=f><input name=a><textarea name=b></textarea></form>"
        "<object classid='CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81' id=DVelumarSeal>"
        "</object></body></html>");
    doc->onObjectInserted = [this](dom::Document& d, dom::Element& e) {
      if (!control::IsControlClassId(e.AttributeOr("classid"))) return;
      auto o = control::WebObject::Create(process);
      e.object = o;
      objects.push_back(o);
      o->SetClientSite(std::make_shared<control::DocumentSite>(&d, &e, 0x1000));
    };
    doc->NotifyObjects(*doc);
    int32_t rc = 0;
    master().SetStoreData(store, rc);
  }
  ~Page() {
    for (dom::Element* e : doc->All()) e->object.reset();
  }
  control::WebObjectImpl& master() { return objects.at(0)->impl(); }
};

void BM_ShowWebSeals(benchmark::State& state) {
  std::string store = StoreData(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto page = std::make_unique<Page>(store);
    state.ResumeTiming();
    int32_t result = 0;
    page->master().ShowWebSeals(result);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    if (result != 0) state.SkipWithError("ShowWebSeals failed");
    page.reset();
    state.ResumeTiming();
  }
  state.counters["per_seal"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor: each record read into a holder that is already in the page.
void BM_ReadRecordsOnly(benchmark::State& state) {
  std::string store = StoreData(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto page = std::make_unique<Page>(store);
    control::WebObjectImpl& m = page->master();
    // The holders as showing makes them (the same markup, so the same style
    // for the sizing to rewrite).
    std::string html;
    for (const control::SealEntry& e : m.seals)
      html += control::page::HolderHtml(e.elementId, false);
    page->process.creatingHolder = true;
    page->doc->InsertAdjacentHtml(*page->doc->body(), "beforeEnd", html);
    page->process.creatingHolder = false;
    for (size_t i = 0; i < m.seals.size(); ++i) {
      auto& holder = page->objects.at(i + 1);
      m.AdoptHolder(m.seals[i], *holder, page->doc->ElementById(m.seals[i].elementId));
    }
    state.ResumeTiming();
    for (auto& e : m.seals) benchmark::DoNotOptimize(control::store::LoadEntryRecord(m, e));
    state.PauseTiming();
    page.reset();
    state.ResumeTiming();
  }
  state.counters["per_seal"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ShowWebSeals)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecordsOnly)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

// The floor is the reference, so the ratio is the share of the time that
// reading the records takes; per-seal times are in the per_seal counters.
int main(int argc, char** argv) {
  return velumar::bench::RunWithRatios(argc, argv,
                                       {{"BM_ShowWebSeals/1", "BM_ReadRecordsOnly/1"},
                                        {"BM_ShowWebSeals/100", "BM_ReadRecordsOnly/100"},
                                        {"BM_ShowWebSeals/1000", "BM_ReadRecordsOnly/1000"}});
}
