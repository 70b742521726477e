// HTML parsing, fragment insertion with the object hook, inline style and
// serialisation over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dom/dom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser's work grows faster than linearly with nesting; larger inputs
  // only slow the search down.
  if (size > 16384) return 0;
  std::string_view html(reinterpret_cast<const char*>(data), size);
  auto doc = velumar::dom::ParseDocument(html);
  size_t objects = 0;
  doc->onObjectInserted = [&](velumar::dom::Document&, velumar::dom::Element& e) {
    ++objects;
    e.SetStylePixel("left", e.StylePixel("width"));
  };
  doc->NotifyObjects(*doc);
  if (velumar::dom::Element* body = doc->body()) {
    doc->InsertAdjacentHtml(*body, "afterBegin", html);
    doc->SetInnerHtml(*body, html.substr(0, html.size() / 2));
  }
  for (velumar::dom::Element* e : doc->All()) {
    (void)e->Value();
    (void)e->StylePixel("top");
  }
  std::string once = doc->Serialize();
  (void)velumar::dom::ParseDocument(once);
  return 0;
}
