// An instance's access to the page: forms, elements, form fields, the seal
// holders it inserts, inline geometry and the scroll offset. Texts crossing
// this boundary are ANSI; the document holds UTF-8.
//
// A form field is a text area, a text input (type text, password, missing or
// one the page host does not know), a select or a hidden input. Its field
// name is its name, or its id when the name is empty; fields with neither
// are ignored. Names and ids compare without case, by character.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dom/dom.h"

namespace velumar::control {
class WebObjectImpl;
}

namespace velumar::control::page {

// The holder markup for `elementId` (UTF-8): the plain template, inserted at
// the start of the body, or the anchored one with its outer "DD" div. An id
// that holds whitespace, a control character or one of " ' < > = ` & is
// written double-quoted with & " < > as character references, so the
// attribute equals the id and no stored text can add markup.
std::string HolderHtml(const std::string& elementIdUtf8, bool anchored);
// The same holder built as elements, without markup: the elements,
// attributes in order, values and source lines that parsing HolderHtml in
// the body gives. Null when the id holds text the parser would rewrite (a
// control character, a noncharacter, bytes that are not UTF-8).
std::shared_ptr<dom::Element> HolderElements(const std::string& elementIdUtf8, bool anchored);
// Puts the holder first in `target` and runs the object hook over it, as
// inserting HolderHtml "AfterBegin" does: built elements where the markup
// would parse as written (the body and plain flow containers), else the
// markup itself. False when the target takes no content.
bool InsertHolderInto(dom::Document& doc, dom::Element& target, const std::string& elementIdUtf8,
                      bool anchored);

enum class FieldKind { None, TextArea, TextInput, Select, Hidden };
FieldKind KindOf(const dom::Element& e);
// The field name (UTF-8) of a form field; empty for other elements.
std::string FieldNameOf(const dom::Element& e);

struct Geometry {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

struct InsertedHolder {
  dom::Element* div = nullptr;     // the holder <div>, id elementId
  dom::Element* object = nullptr;  // its <object>, id "D" + elementId
};

// The view of one instance (its document, its selected form and its field
// list). Every operation fails or finds nothing without a document.
class HtmlPage {
 public:
  explicit HtmlPage(WebObjectImpl& owner);

  dom::Document* document() const { return doc_; }

  // Empty name: no form selected. Else the first form whose name (or id when
  // it has no name) matches becomes the selected form; false when none does.
  bool SelectForm(const std::string& ansiName);
  // The selected form's elements, or every element of the document.
  std::vector<dom::Element*> Elements() const;
  // What of Elements() can be a field: the selected form's elements, or the
  // document's inputs, selects and text areas (the same fields in the same
  // order, without walking every element of the page).
  std::vector<dom::Element*> FieldElements() const;
  dom::Element* FindElement(const std::string& ansiId) const;
  dom::Element* FindHolderDiv(const std::string& ansiId) const;

  // Inserts the holder markup into the anchor (when it is among Elements())
  // or at the start of the body. The <div> and <object> are looked for among
  // the nodes this insertion created, never elsewhere in the page.
  std::optional<InsertedHolder> InsertHolder(const std::string& ansiElementId,
                                             const std::string& ansiAnchorId);

  // The value (ANSI) of the first form field named `name`; nothing when
  // there is none. `lastValue()` keeps the text of the last read.
  std::optional<std::string> ReadField(const std::string& ansiName);
  const std::string& lastValue() const { return lastValue_; }

  // Appends every editable field (text not read-only nor disabled, select not
  // disabled, every hidden input) to the owner's field list with state 1.
  void CollectEditableFields();
  // States of the owner's listed fields: 2 when the page keeps the field
  // locked (read-only text, disabled select), else 1. Hidden inputs are
  // left as they are listed.
  // Returns true when at least one listed field is lockable.
  bool ReadFieldStates();
  // Locks or unlocks the owner's fields in state 1 over the whole document;
  // hidden inputs and fields in state 2 are never touched.
  bool SetFieldsLocked(bool lock);

  static void SetVisibility(dom::Element& e, bool show);
  static void SetGeometry(dom::Element& e, int32_t x, int32_t y, int32_t w, int32_t h,
                          uint32_t mask);
  static Geometry GetGeometry(const dom::Element& e);
  // The body's scroll offset; 0, 0 without a document.
  std::pair<int32_t, int32_t> ScrollOffset() const;
  // The identity (WebSInfoOne) of the control in <object id="D" + name>; 0 when none.
  uint32_t FindControl(const std::string& ansiName) const;

 private:
  std::string Utf8(const std::string& ansi) const;
  bool Listed(const dom::Element& e, int wantState) const;

  WebObjectImpl& owner_;
  dom::Document* doc_;
  std::string lastValue_;
};

// The identity a control's <object> element answers for DISPID 1; 0 when none.
uint32_t ControlIdentity(const dom::Element* object);

}  // namespace velumar::control::page
