// The two ways a seal holder enters the page on arbitrary ids: its elements
// built directly where that applies, and its markup parsed. The first byte
// picks the container and the anchored form; the rest is the id. Any
// difference in the page, the source lines or the objects the hook saw is a
// crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "control/page/html_page.h"
#include "platform/dom/dom.h"

namespace {

namespace dom = velumar::dom;

constexpr const char* kContainers[] = {"body", "div",   "span",   "p",      "td",   "li",
                                       "form", "b",     "table",  "select", "head", "textarea",
                                       "svg",  "input", "object", "pre"};

std::string Page(const std::string& id, bool anchored, const char* container, bool markup) {
  auto doc = dom::ParseDocument("<html><body><p id=first>text</p></body></html>");
  dom::Element* target = doc->body();
  if (std::string(container) != "body") {
    auto e = std::make_shared<dom::Element>(container);
    e->foreign = std::string(container) == "svg";
    doc->body()->AppendChild(e);
    target = e.get();
  }
  std::string notified;
  doc->onObjectInserted = [&](dom::Document&, dom::Element& e) { notified += "[" + e.id() + "]"; };
  bool inserted = markup ? doc->InsertAdjacentHtml(*target, "AfterBegin",
                                                   velumar::control::page::HolderHtml(id, anchored))
                         : velumar::control::page::InsertHolderInto(*doc, *target, id, anchored);
  std::string out = (inserted ? "1" : "0") + doc->Serialize() + notified;
  for (dom::Element* e : doc->All()) out += "|" + std::to_string(e->sourceLine);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 512) return 0;
  const char* container = kContainers[(data[0] >> 1) % std::size(kContainers)];
  bool anchored = (data[0] & 1) != 0;
  std::string id(reinterpret_cast<const char*>(data + 1), size - 1);
  if (Page(id, anchored, container, false) != Page(id, anchored, container, true)) std::abort();
  return 0;
}
