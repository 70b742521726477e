// The page session's request decoder over hostile bytes: a JSON text read
// as a request's page mirror is refused or applied to a page model, twice
// (a full mirror re-links the model's elements by key), and the model's
// changes are then written back without fault. Whatever was applied, the
// model's keys stay a one-to-one map onto its elements.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/session/page_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64 << 10)) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return 0;
  velumar::agent::session::PageModel model;
  for (int round = 0; round < 2; ++round) {
    auto page = request.find("page");
    velumar::agent::session::Mirror mirror;
    if (!velumar::agent::session::DecodeMirror(page != request.end() ? *page : nlohmann::json(),
                                               mirror, nullptr))
      return 0;
    model.Apply(mirror, nullptr);
    model.Snapshot();
    // What the control might do: take the first body element out.
    if (velumar::dom::Element* body = model.document().body()) {
      if (!body->children().empty()) body->RemoveChild(body->children().front().get());
    }
    nlohmann::json ops = model.Changes();
    (void)ops.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (velumar::dom::Element* e : model.document().All()) {
      const int64_t key = model.KeyOf(e);
      if (key != 0 && model.ByKey(key) != e) __builtin_trap();
    }
  }
  return 0;
}
