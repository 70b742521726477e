/*
 * Looks up form fields in the page's document, either to fetch one value or to note which
 * protected fields the page already locks. Names are held in ANSI and the page is compared in
 * UTF-8, so they are converted before each comparison and a fetched value is converted back.
 */
#include "control/store/page_fields.h"

#include "control/web_object_impl.h"

namespace velumar::control::store {

namespace {

bool IsTextInput(const dom::Element& e) {
  if (!e.IsTag("input")) return false;
  std::string type = e.InputType();
  return type == "text" || type == "password";
}

bool IsFormField(const dom::Element& e) {
  return e.IsTag("textarea") || e.IsTag("select") || IsTextInput(e) ||
         (e.IsTag("input") && e.InputType() == "hidden");
}

std::string FieldNameOf(const dom::Element& e) {
  std::string name = e.name();
  return name.empty() ? e.id() : name;
}

}  // namespace

std::optional<std::string> ReadPageField(WebObjectImpl& instance, const std::string& name) {
  dom::Document* doc = instance.document();
  if (doc == nullptr || name.empty()) return std::nullopt;
  std::string want = instance.process().ansi().ToUtf8(name);
  for (dom::Element* e : doc->All()) {
    if (!IsFormField(*e)) continue;
    // Elements with neither name nor id are passed over; the first match in document order ends
    // the search.
    std::string fieldName = FieldNameOf(*e);
    if (!fieldName.empty() && dom::SameNoCase(fieldName, want)) {
      return instance.process().ansi().FromUtf8(e->Value());
    }
  }
  return std::nullopt;
}

void ReadFieldStates(WebObjectImpl& holder) {
  dom::Document* doc = holder.document();
  if (doc == nullptr) return;
  for (dom::Element* e : doc->All()) {
    bool text = e->IsTag("textarea") || IsTextInput(*e);
    if (!text && !e->IsTag("select")) continue;
    // Only the name counts here, without the fall back to the id that FieldNameOf makes.
    std::string name = e->name();
    if (name.empty()) continue;
    for (FieldState& field : holder.fieldList) {
      if (!dom::SameNoCase(holder.process().ansi().ToUtf8(field.name), name)) continue;
      // Text fields are judged by read-only and selects by disabled. A field that matches no
      // element keeps its earlier state, and the holder's flag is only ever raised here, not
      // reset.
      bool lockedByPage = text ? e->ReadOnly() : e->Disabled();
      field.state = lockedByPage ? 2 : 1;
      if (!lockedByPage) holder.hasLockableFields = true;
    }
  }
}

}  // namespace velumar::control::store
