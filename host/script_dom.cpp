// Elements, inline style, collections and the document as page script sees them.
#include "host/script_env.h"

#include <algorithm>
#include <map>

#include "host/js_support.h"
#include "host/script_internal.h"

namespace velumar::host {

using namespace script;

namespace {

// Answers page script's reads and writes on elements, inline styles, collections and the document.
// The traps for the first three find their C++ object through a hidden number on the proxy's
// target; built-in names are tried before page properties. Reading a method name yields a native
// function whose magic number selects a case in ElementMethod, CollectionMethod or DocumentMethod.
// A trap that fails leaves the error on top of the stack and returns kThrow. Collections hold a
// description, not elements, and Items works them out from the tree again at each use.
bool IsArrayIndex(std::string_view key, size_t& index) {
  // Nine digits give at most 999,999,999, so the sum below cannot overflow even a 32-bit size_t.
  if (key.empty() || key.size() > 9) return false;
  // "0" is an index, but "07" is not: with a leading zero the key stays a name.
  if (key.size() > 1 && key.front() == '0') return false;
  // The result is built in place, so it means something only when true is returned: "12x" fails
  // but leaves 12 behind.
  index = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  return true;
}

// "pixelLeft"/"posLeft" -> "left" (and top, width, height); nothing for other names.
std::optional<std::string> PixelProperty(std::string_view key) {
  for (std::string_view prefix : {"pixel", "pos"}) {
    // substr cuts a short key instead of throwing, so a key such as "po" simply fails the
    // comparison.
    if (key.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = key.substr(prefix.size());
    for (const char* side : {"Left", "Top", "Width", "Height"}) {
      // The side must match exactly and with its capital: "posLeft" leaves "Left" and gives
      // "left", while "posleft" and "posLeftover" match nothing.
      if (rest == side) return Lower(std::string(rest));
    }
  }
  return std::nullopt;
}

// "zIndex" -> "z-index"; "cssFloat"/"styleFloat" -> "float".
std::string CssName(std::string_view camel) {
  // These two need their own case, because the rule below would turn "cssFloat" into "css-float".
  if (camel == "cssFloat" || camel == "styleFloat") return "float";
  std::string out;
  for (char c : camel) {
    // A leading capital also gets its hyphen, so "MozOpacity" becomes "-moz-opacity". A name
    // already in CSS form passes through unchanged.
    if (c >= 'A' && c <= 'Z') {
      out += '-';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// ---- elements ----

duk_ret_t Env::ElementGet(duk_context* ctx) {
  dom::Element* e = ElementAt(0);
  // Duktape counts symbols as strings, so they are tested for separately before the key is read as
  // text. Symbols and number keys go to the page's own properties on the target.
  if (e == nullptr || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) return Fallback(ctx);
  const std::string key = GetUtf8(ctx, 1);
  dom::Document& doc = *host_.document_;

  // Looked up before the hosted control and the page's own properties, so a control member called
  // "name" or "src" is not reached by this spelling.
  static const std::map<std::string_view, std::string_view> kReflected = {
      {"id", "id"},     {"name", "name"},     {"className", "class"}, {"title", "title"},
      {"src", "src"},   {"href", "href"},     {"classid", "classid"}, {"htmlFor", "for"},
      {"alt", "alt"},   {"action", "action"}, {"method", "method"},   {"target", "target"},
      {"lang", "lang"}, {"dir", "dir"},       {"event", "event"},     {"codeBase", "codebase"}};
  // The kNoOp entries let a page call focus() or submit() without effect; if the name were
  // missing, the call would end in a TypeError.
  static const std::map<std::string_view, ElementOp> kMethods = {
      {"getAttribute", kGetAttribute},
      {"setAttribute", kSetAttribute},
      {"removeAttribute", kRemoveAttribute},
      {"hasAttribute", kHasAttribute},
      {"insertAdjacentHTML", kInsertAdjacentHtml},
      {"attachEvent", kAttachEvent},
      {"detachEvent", kDetachEvent},
      {"getElementsByTagName", kElementTags},
      {"focus", kNoOp},
      {"blur", kNoOp},
      {"click", kNoOp},
      {"select", kNoOp},
      {"submit", kNoOp},
      {"reset", kNoOp},
      {"scrollIntoView", kNoOp}};
  bool field = e->IsTag("input") || e->IsTag("select") || e->IsTag("textarea") ||
               e->IsTag("option") || e->IsTag("button") || e->IsTag("param");

  if (auto r = kReflected.find(key); r != kReflected.end()) {
    PushUtf8(ctx, e->AttributeOr(r->second));
    return 1;
  }
  if (auto m = kMethods.find(key); m != kMethods.end()) {
    // The element travels with the function and not with "this", so a method taken off its element
    // still works on it. Each read makes a new function object.
    PushNative(Native<&Env::ElementMethod>, m->second, DUK_VARARGS, e);
    return 1;
  }
  if (key == "tagName" || key == "nodeName") {
    PushUtf8(ctx, Upper(e->tag()));
    return 1;
  }
  if (key == "nodeType") {
    duk_push_int(ctx, 1);
    return 1;
  }
  if (key == "value" && field) {
    PushUtf8(ctx, e->Value());
    return 1;
  }
  if (key == "type" && field) {
    // The type of a select is derived from its "multiple" attribute and that of a textarea is
    // fixed; a button without the attribute counts as "submit".
    std::string type = e->IsTag("input") ? e->InputType()
                       : e->IsTag("select")
                           ? (e->HasAttribute("multiple") ? "select-multiple" : "select-one")
                       : e->IsTag("textarea") ? "textarea"
                       : e->IsTag("button")   ? Lower(e->AttributeOr("type", "submit"))
                                              : e->AttributeOr("type");
    PushUtf8(ctx, type);
    return 1;
  }
  if (key == "innerHTML") {
    PushUtf8(ctx, dom::Document::InnerHtml(*e));
    return 1;
  }
  if (key == "outerHTML") {
    PushUtf8(ctx, dom::Document::SerializeNode(*e));
    return 1;
  }
  if (key == "innerText" || key == "textContent" ||
      (key == "text" && (e->IsTag("script") || e->IsTag("option")))) {
    PushUtf8(ctx, e->TextContent());
    return 1;
  }
  if (key == "style") {
    PushStyle(*e);
    return 1;
  }
  if (key == "parentNode" || key == "parentElement") {
    // For the root element the parent is the document: parentNode returns it, parentElement gives
    // null.
    dom::Node* parent = e->parent();
    if (key == "parentElement" && parent != nullptr && parent->type() != dom::Node::Type::Element)
      parent = nullptr;
    PushNode(parent);
    return 1;
  }
  if (key == "ownerDocument") {
    PushNode(&doc);
    return 1;
  }
  // Both names give the same collection, which has elements only: Items leaves out text and
  // comment children.
  if (key == "children" || key == "childNodes") {
    PushCollection({Collection::Kind::Children, e, {}});
    return 1;
  }
  if (key == "readOnly" || key == "disabled" || key == "checked" || key == "selected" ||
      key == "multiple") {
    // Presence decides, not the value, so disabled="false" still reads as true. Lower turns
    // "readOnly" into the attribute name "readonly".
    duk_push_boolean(ctx, e->HasAttribute(Lower(key)));
    return 1;
  }
  if (key == "form" && field) {
    // Climbs to the nearest enclosing form; without one, p ends as null and script gets null.
    dom::Node* p = e->parent();
    while (p != nullptr &&
           !(p->type() == dom::Node::Type::Element && static_cast<dom::Element*>(p)->IsTag("form")))
      p = p->parent();
    PushNode(p);
    return 1;
  }
  if (e->IsTag("form") && (key == "elements" || key == "length")) {
    if (key == "length") {
      duk_push_uint(ctx, static_cast<duk_uint_t>(dom::Document::FormElements(*e).size()));
    } else {
      PushCollection({Collection::Kind::FormElements, e, {}});
    }
    return 1;
  }
  if (e->IsTag("select") && (key == "options" || key == "length" || key == "selectedIndex")) {
    Collection options{Collection::Kind::Options, e, {}};
    if (key == "options") {
      PushCollection(std::move(options));
      return 1;
    }
    std::vector<dom::Element*> items = Items(options);
    if (key == "length") {
      duk_push_uint(ctx, static_cast<duk_uint_t>(items.size()));
      return 1;
    }
    // The first option marked selected wins. With three options of which the second and third are
    // marked the result is 1; with none marked it is 0, and an empty select gives -1.
    int selected = items.empty() ? -1 : 0;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i]->HasAttribute("selected")) {
        selected = static_cast<int>(i);
        break;
      }
    }
    duk_push_int(ctx, selected);
    return 1;
  }
  if (key == "readyState" && e->IsTag("object")) {
    // A hosted control is complete (4) once its element is in the page.
    duk_push_int(ctx, e->object ? 4 : 0);
    return 1;
  }
  if (key == "object" && e->IsTag("object")) {
    // Argument 2 is the receiver, normally the element's own proxy, so el.object.Member comes back
    // through this trap and reaches the control below.
    if (e->object)
      duk_dup(ctx, 2);
    else
      duk_push_null(ctx);
    return 1;
  }
  if ((key == "scrollLeft" || key == "scrollTop") && e == doc.body()) {
    duk_push_int(ctx, key == "scrollLeft" ? doc.scrollLeft : doc.scrollTop);
    return 1;
  }
  if (key == "offsetLeft" || key == "offsetTop" || key == "offsetWidth" || key == "offsetHeight") {
    // Dropping the six letters of "offset" turns "offsetLeft" into "left". The number comes from
    // the inline style, as no layout is consulted.
    duk_push_int(ctx, e->StylePixel(Lower(key.substr(6))));
    return 1;
  }
  // Control members come after the built-in names but before the page's own properties. Reading a
  // method calls nothing yet: the function carries its DISPID for ControlMethod. Reading a
  // property calls the control at once, with no arguments.
  if (e->object) {
    if (std::optional<com::DISPID> id = e->object->Table().IdOfName(key)) {
      if (e->object->Table().IsMethod(*id)) {
        PushNative(Native<&Env::ControlMethod>, 0, DUK_VARARGS, e);
        duk_push_int(ctx, *id);
        duk_put_prop_string(ctx, -2, kDispidKey);
        return 1;
      }
      return InvokeControl(*e, *id, com::MemberKind::PropGet, 0, 0);
    }
  }
  if (Fallback(ctx) == kThrow) return kThrow;
  // Fallback has left its result on the stack. Undefined means that neither the target nor its
  // prototypes had the key, so that value may be popped and replaced by a field or an attribute.
  if (duk_is_undefined(ctx, -1) && e->IsTag("form")) {
    // A form's fields are reachable as its properties, by name or id.
    std::vector<dom::Element*> fields = dom::Document::FormElements(*e);
    for (dom::Element* f : fields) {
      if (dom::SameNoCase(f->name(), key) || dom::SameNoCase(f->id(), key)) {
        duk_pop(ctx);
        // The loop only establishes that some field matches. PushNamed searches again to choose
        // between one element and a collection, whose root must be this form.
        PushNamed(fields, key, e);
        return 1;
      }
    }
  }
  if (duk_is_undefined(ctx, -1)) {
    // Attributes the page wrote into the tag read as properties, as in IE.
    if (auto attr = e->Attribute(key)) {
      duk_pop(ctx);
      PushUtf8(ctx, *attr);
    }
  }
  return 1;
}

duk_ret_t Env::ElementSet(duk_context* ctx) {
  // Arguments: target, key, value, receiver.
  dom::Element* e = ElementAt(0);
  // The put goes to the target at index 0 and not to the proxy, so it does not enter this trap
  // again.
  if (e == nullptr || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) {
    duk_dup(ctx, 1);
    duk_dup(ctx, 2);
    if (!SafePutProp(ctx, 0)) return kThrow;
    duk_push_true(ctx);
    return 1;
  }
  const std::string key = GetUtf8(ctx, 1);
  dom::Document& doc = *host_.document_;
  // Converts a copy and leaves argument 2 as it was for the branches further down. The conversion
  // can run the page's own toString; if that throws, the error stays on the stack for kThrow.
  auto text = [&](std::string& result) {
    duk_dup(ctx, 2);
    if (!SafeToString(ctx, -1)) return false;
    result = GetUtf8(ctx, -1);
    duk_pop(ctx);
    return true;
  };
  static const std::map<std::string_view, std::string_view> kReflected = {
      {"id", "id"},     {"name", "name"},    {"className", "class"}, {"title", "title"},
      {"src", "src"},   {"href", "href"},    {"htmlFor", "for"},     {"alt", "alt"},
      {"type", "type"}, {"action", "action"}};
  bool handled = true;
  std::string value;
  if (auto r = kReflected.find(key); r != kReflected.end()) {
    if (!text(value)) return kThrow;
    e->SetAttribute(r->second, value);
    // A new id or name can change what PublishNames has to publish, so the change is marked before
    // the call at the end.
    if (key == "id" || key == "name") MarkNamesChanged();
  } else if (key == "value" && (e->IsTag("input") || e->IsTag("select") || e->IsTag("textarea") ||
                                e->IsTag("option") || e->IsTag("button"))) {
    if (!text(value)) return kThrow;
    e->SetValue(value);
  } else if (key == "innerHTML") {
    if (!text(value)) return kThrow;
    doc.SetInnerHtml(*e, value);
    MarkNamesChanged();
  } else if (key == "innerText" || key == "textContent") {
    if (!text(value)) return kThrow;
    // The children have to be handed to KeepDetached first, because RemoveAllChildren empties the
    // list this loop walks.
    for (const auto& child : e->children()) doc.KeepDetached(child);
    e->RemoveAllChildren();
    // The value becomes one text node and is not parsed, so "<b>" shows up as those three
    // characters.
    auto node = std::make_shared<dom::Node>(dom::Node::Type::Text);
    node->text = value;
    e->AppendChild(node);
    MarkNamesChanged();
  } else if (key == "readOnly" || key == "disabled" || key == "checked" || key == "selected") {
    // Script truthiness applies, so the string "false" switches the attribute on.
    bool on = duk_to_boolean(ctx, 2) != 0;
    std::string attr = Lower(key);
    if (key == "readOnly")
      e->SetReadOnly(on);
    else if (key == "disabled")
      e->SetDisabled(on);
    else if (on)
      e->SetAttribute(attr, attr);
    else
      e->RemoveAttribute(attr);
  } else if (key == "style") {
    if (!text(value)) return kThrow;
    e->SetAttribute("style", value);
  } else if ((key == "scrollLeft" || key == "scrollTop") && e == doc.body()) {
    // A value that is not a number counts as 0, even numeric text such as "20".
    int32_t v = duk_is_number(ctx, 2) ? ToInt32Clamped(duk_get_number(ctx, 2)) : 0;
    (key == "scrollLeft" ? doc.scrollLeft : doc.scrollTop) = v;
  } else {
    handled = false;
  }
  if (!handled && e->object) {
    if (std::optional<com::DISPID> id = e->object->Table().IdOfName(key)) {
      // Passes argument 2 as the single value of a property put. A successful call leaves one
      // result on the stack, which is popped; a failing one becomes a script error, and nothing is
      // stored on the target.
      if (InvokeControl(*e, *id, com::MemberKind::PropPut, 2, 1) == kThrow) return kThrow;
      duk_pop(ctx);
      handled = true;
    }
  }
  if (!handled) {
    // What no branch claimed is stored on the target, where Fallback finds it on a later read.
    duk_dup(ctx, 1);
    duk_dup(ctx, 2);
    if (!SafePutProp(ctx, 0)) return kThrow;
  }
  PublishNames();
  // By the proxy rules a false result would make the assignment a TypeError in strict code.
  duk_push_true(ctx);
  return 1;
}

// Runs the method that ElementGet handed out. Returning 0 gives script undefined, 1 gives it the
// value on top of the stack.
duk_ret_t Env::ElementMethod(duk_context* ctx) {
  auto op = static_cast<ElementOp>(duk_get_current_magic(ctx));
  dom::Element* e = ElementOfFunction();
  if (e == nullptr) return 0;
  duk_idx_t argc = duk_get_top(ctx);
  // A missing argument becomes an empty string, whereas an undefined that was passed explicitly is
  // converted like other values.
  auto arg = [&](duk_idx_t i, std::string& result) {
    if (i >= argc) {
      result.clear();
      return true;
    }
    duk_dup(ctx, i);
    if (!SafeToString(ctx, -1)) return false;
    result = GetUtf8(ctx, -1);
    duk_pop(ctx);
    return true;
  };
  std::string a0, a1;
  switch (op) {
    case kGetAttribute:
      if (!arg(0, a0)) return kThrow;
      if (auto v = e->Attribute(a0))
        PushUtf8(ctx, *v);
      else
        duk_push_null(ctx);
      return 1;
    case kSetAttribute:
      if (!arg(0, a0) || !arg(1, a1)) return kThrow;
      if (a0.empty()) return 0;
      e->SetAttribute(a0, a1);
      if (dom::SameNoCase(a0, "id") || dom::SameNoCase(a0, "name")) MarkNamesChanged();
      PublishNames();
      return 0;
    case kRemoveAttribute:
      if (!arg(0, a0)) return kThrow;
      // Tested before the removal, so the result says whether the attribute was there.
      duk_push_boolean(ctx, e->HasAttribute(a0));
      e->RemoveAttribute(a0);
      MarkNamesChanged();
      PublishNames();
      return 1;
    case kHasAttribute:
      if (!arg(0, a0)) return kThrow;
      duk_push_boolean(ctx, e->HasAttribute(a0));
      return 1;
    case kInsertAdjacentHtml:
      if (!arg(0, a0) || !arg(1, a1)) return kThrow;
      if (!host_.document_->InsertAdjacentHtml(*e, a0, a1)) {
        duk_push_error_object(ctx, DUK_ERR_ERROR, "insertAdjacentHTML: invalid argument");
        return kThrow;
      }
      MarkNamesChanged();
      PublishNames();
      return 0;
    case kAttachEvent:
      if (!arg(0, a0)) return kThrow;
      if (argc < 2 || !duk_is_callable(ctx, 1)) {
        duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "attachEvent: not a function");
        return kThrow;
      }
      // The empty first field is the id used by script-for handlers, so this record matches by
      // element alone. Attaching the same function twice makes two records, and both run.
      handlers_.push_back({{}, e, a0, KeepFunction(1)});
      duk_push_true(ctx);
      return 1;
    case kDetachEvent: {
      if (!arg(0, a0)) return kThrow;
      for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        // The event name ignores case but must otherwise be the one attached: "onPen" is not
        // removed by "Pen", although FireEvent accepts both forms.
        if (it->element != e || !dom::SameNoCase(it->event, a0)) continue;
        PushFunction(it->function);
        bool same = argc >= 2 && duk_strict_equals(ctx, -1, 1);
        duk_pop(ctx);
        if (!same) continue;
        // The key is read from the record, so this precedes the erase. The erase invalidates the
        // iterator, so the loop must end here; a second record of the same function remains.
        DropFunction(it->function);
        handlers_.erase(it);
        break;
      }
      return 0;
    }
    case kElementTags:
      if (!arg(0, a0)) return kThrow;
      // Lower-cased because Items compares tag names exactly.
      PushCollection({Collection::Kind::Tag, e, Lower(a0)});
      return 1;
    case kNoOp:
      return 0;
  }
  return 0;
}

// ---- style ----

duk_ret_t Env::StyleGet(duk_context* ctx) {
  dom::Element* e = ElementAt(0);
  if (e == nullptr || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) return Fallback(ctx);
  const std::string key = GetUtf8(ctx, 1);
  // style.pixelLeft gives a number, while style.left gives the text of the property.
  if (std::optional<std::string> side = PixelProperty(key)) {
    duk_push_int(ctx, e->StylePixel(*side));
    return 1;
  }
  if (key == "cssText") {
    PushUtf8(ctx, e->AttributeOr("style"));
    return 1;
  }
  duk_dup(ctx, 1);
  // Without this test style.toString would be taken for a CSS property called "to-string" and read
  // as an empty string.
  if (duk_has_prop(ctx, 0)) return Fallback(ctx);  // Object.prototype members
  PushUtf8(ctx, e->StyleProperty(CssName(key)).value_or(""));
  return 1;
}

duk_ret_t Env::StyleSet(duk_context* ctx) {
  dom::Element* e = ElementAt(0);
  if (e == nullptr || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) {
    // Keys that are not text are dropped and still reported as stored.
    duk_push_true(ctx);
    return 1;
  }
  const std::string key = GetUtf8(ctx, 1);
  std::string value;
  if (duk_is_number(ctx, 2)) {
    value = std::to_string(ToInt32Clamped(duk_get_number(ctx, 2)));
  } else {
    duk_dup(ctx, 2);
    if (!SafeToString(ctx, -1)) return kThrow;
    value = GetUtf8(ctx, -1);
    duk_pop(ctx);
  }
  if (std::optional<std::string> side = PixelProperty(key)) {
    // Text is parsed for its number, and text without one counts as 0.
    double v = duk_is_number(ctx, 2) ? duk_get_number(ctx, 2) : ParseNumber(value).value_or(0);
    e->SetStylePixel(*side, ToInt32Clamped(v));
  } else if (key == "cssText") {
    e->SetAttribute("style", value);
  } else {
    // style.left = 10 stores "10px" and style.zIndex = 10 stores "10". The string "10" gets no
    // unit, because only numbers come this way.
    if (duk_is_number(ctx, 2) && key != "zIndex" && key != "opacity") value += "px";
    e->SetStyleProperty(CssName(key), value);
  }
  duk_push_true(ctx);
  return 1;
}

// ---- collections ----

duk_ret_t Env::CollectionGet(duk_context* ctx) {
  duk_get_prop_string(ctx, 0, kCollectionKey);
  auto index = static_cast<size_t>(duk_get_uint(ctx, -1));
  duk_pop(ctx);
  if (index < collections_.size() && duk_is_number(ctx, 1)) {
    // Proxies see integer keys as numbers.
    std::vector<dom::Element*> items = Items(collections_[index]);
    double d = duk_get_number(ctx, 1);
    // NaN, negative, fractional and too large keys all fail the test and read as undefined, as on
    // an array.
    if (d >= 0 && d < static_cast<double>(items.size()) && d == std::floor(d))
      PushNode(items[static_cast<size_t>(d)]);
    else
      duk_push_undefined(ctx);
    return 1;
  }
  if (index >= collections_.size() || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1))
    return Fallback(ctx);
  const std::string key = GetUtf8(ctx, 1);
  // A copy, because PushCollection can grow collections_ and move its elements while this entry is
  // still in use.
  const Collection c = collections_[index];
  size_t at = 0;
  if (key == "length") {
    // Counted anew at each read, so a loop that removes elements sees the length shrink.
    duk_push_uint(ctx, static_cast<duk_uint_t>(Items(c).size()));
    return 1;
  }
  if (IsArrayIndex(key, at)) {
    std::vector<dom::Element*> items = Items(c);
    if (at < items.size())
      PushNode(items[at]);
    else
      duk_push_undefined(ctx);
    return 1;
  }
  if (key == "item" || key == "namedItem" || (key == "tags" && c.kind == Collection::Kind::All)) {
    PushNative(Native<&Env::CollectionMethod>,
               key == "item"   ? kItem
               : key == "tags" ? kTags
                               : kNamedItem,
               DUK_VARARGS, nullptr);
    duk_push_uint(ctx, static_cast<duk_uint_t>(index));
    duk_put_prop_string(ctx, -2, kCollectionKey);
    return 1;
  }
  duk_dup(ctx, 1);
  // The target is a function, so all.call is the function's own member. An element with the id
  // "call" is still found by all("call").
  if (duk_has_prop(ctx, 0)) return Fallback(ctx);  // Function.prototype members
  PushNamed(Items(c), key, NamedRoot(c));
  return 1;
}

duk_ret_t Env::CollectionMethod(duk_context* ctx) {
  auto op = static_cast<CollectionOp>(duk_get_current_magic(ctx));
  // The collection's number sits on the function itself, so the method does not depend on "this".
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kCollectionKey);
  auto index = static_cast<size_t>(duk_get_uint(ctx, -1));
  duk_pop_2(ctx);
  if (index >= collections_.size()) return 0;
  const Collection c = collections_[index];
  if (duk_get_top(ctx) < 1 || duk_is_undefined(ctx, 0)) {
    duk_push_null(ctx);
    return 1;
  }
  if (op != kTags && duk_is_number(ctx, 0)) {
    std::vector<dom::Element*> items = Items(c);
    double d = duk_get_number(ctx, 0);
    // The cast drops a fraction, so item(1.7) gives element 1, whereas [1.7] reads as undefined.
    // Out of range gives null here.
    if (d >= 0 && d < static_cast<double>(items.size()))
      PushNode(items[static_cast<size_t>(d)]);
    else
      duk_push_null(ctx);
    return 1;
  }
  duk_dup(ctx, 0);
  if (!SafeToString(ctx, -1)) return kThrow;
  std::string key = GetUtf8(ctx, -1);
  duk_pop(ctx);
  if (op == kTags) {
    PushCollection({Collection::Kind::Tag, host_.document_.get(), Lower(key)});
    return 1;
  }
  size_t at = 0;
  std::vector<dom::Element*> items = Items(c);
  // item("2") is the third element, but namedItem("2") looks for that name or id.
  if (op == kItem && IsArrayIndex(key, at)) {
    if (at < items.size())
      PushNode(items[at]);
    else
      duk_push_null(ctx);
    return 1;
  }
  if (op == kItem && duk_get_top(ctx) > 1 && duk_is_number(ctx, 1)) {
    // item(name, i): the i-th element of that name.
    double i = duk_get_number(ctx, 1);
    std::vector<dom::Element*> matches;
    for (dom::Element* e : items) {
      if (dom::SameNoCase(e->id(), key) || dom::SameNoCase(e->name(), key)) matches.push_back(e);
    }
    if (i >= 0 && i < static_cast<double>(matches.size()))
      PushNode(matches[static_cast<size_t>(i)]);
    else
      duk_push_null(ctx);
    return 1;
  }
  PushNamed(items, key, NamedRoot(c));
  if (duk_is_undefined(ctx, -1)) {
    duk_pop(ctx);
    duk_push_null(ctx);
  }
  return 1;
}

duk_ret_t Env::CollectionApply(duk_context* ctx) {
  // apply trap: target, this, arguments array. Calls item(first argument).
  duk_get_prop_string(ctx, 0, kCollectionKey);
  auto index = static_cast<duk_uint_t>(duk_get_uint(ctx, -1));
  duk_pop(ctx);
  PushNative(Native<&Env::CollectionMethod>, kItem, DUK_VARARGS, nullptr);
  duk_push_uint(ctx, index);
  duk_put_prop_string(ctx, -2, kCollectionKey);
  // The item function finds its collection by number, so "this" can be undefined.
  duk_push_undefined(ctx);
  if (duk_is_array(ctx, 2))
    duk_get_prop_index(ctx, 2, 0);
  else
    duk_push_undefined(ctx);
  // A protected call leaves the error on top of the stack, just where kThrow needs it.
  if (duk_pcall_method(ctx, 1) != DUK_EXEC_SUCCESS) return kThrow;
  return 1;
}

// ---- document ----

duk_ret_t Env::DocumentGet(duk_context* ctx) {
  if (!duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) return Fallback(ctx);
  dom::Document& doc = *host_.document_;
  const std::string key = GetUtf8(ctx, 1);
  static const std::map<std::string_view, DocumentOp> kMethods = {
      {"getElementById", kGetElementById},
      {"getElementsByTagName", kGetElementsByTagName},
      {"getElementsByName", kGetElementsByName},
      {"write", kWrite},
      {"writeln", kWriteln},
      {"attachEvent", kDocumentNoOp},
      {"detachEvent", kDocumentNoOp}};
  if (auto m = kMethods.find(key); m != kMethods.end()) {
    PushNative(Native<&Env::DocumentMethod>, m->second, DUK_VARARGS, nullptr);
    return 1;
  }
  // These fixed names win over elements of the same name. activeElement falls back to the body
  // once the focused element has left the document, and readyState reads "complete" even while the
  // page's scripts run.
  if (key == "all")
    PushCollection({Collection::Kind::All, &doc, {}});
  else if (key == "forms")
    PushCollection({Collection::Kind::Forms, &doc, {}});
  else if (key == "scripts")
    PushCollection({Collection::Kind::Tag, &doc, "script"});
  else if (key == "images")
    PushCollection({Collection::Kind::Tag, &doc, "img"});
  else if (key == "body")
    PushNode(doc.body());
  else if (key == "activeElement")
    PushNode(focus_ != nullptr && doc.Contains(*focus_) ? focus_ : doc.body());
  else if (key == "documentElement")
    PushNode(doc.documentElement());
  else if (key == "head")
    PushNode(doc.head());
  else if (key == "title")
    PushUtf8(ctx, doc.title);
  else if (key == "charset" || key == "characterSet")
    PushUtf8(ctx, doc.charset);
  else if (key == "readyState")
    duk_push_string(ctx, "complete");
  else if (key == "parentWindow" || key == "defaultView")
    duk_push_global_object(ctx);
  else if (key == "nodeType")
    duk_push_int(ctx, 9);
  else {
    duk_dup(ctx, 1);
    if (duk_has_prop(ctx, 0)) return Fallback(ctx);
    // Named access: forms, objects and images by name, then by id.
    for (dom::Element* e : doc.All()) {
      // Name and id are tested together for each element, so an earlier match by id beats a later
      // one by name. Elements with other tags are not reachable this way.
      bool named = e->IsTag("form") || e->IsTag("object") || e->IsTag("img") || e->IsTag("embed");
      if (named && (dom::SameNoCase(e->name(), key) || dom::SameNoCase(e->id(), key))) {
        PushNode(e);
        return 1;
      }
    }
    duk_push_undefined(ctx);
  }
  return 1;
}

duk_ret_t Env::DocumentSet(duk_context* ctx) {
  if (duk_is_string(ctx, 1) && !duk_is_symbol(ctx, 1) && GetUtf8(ctx, 1) == "title") {
    duk_dup(ctx, 2);
    if (!SafeToString(ctx, -1)) return kThrow;
    host_.document_->title = GetUtf8(ctx, -1);
    duk_pop(ctx);
  } else {
    duk_dup(ctx, 1);
    duk_dup(ctx, 2);
    // Only title changes the document. A value stored under a fixed name such as "forms" stays
    // hidden, since DocumentGet answers that name first.
    if (!SafePutProp(ctx, 0)) return kThrow;
  }
  duk_push_true(ctx);
  return 1;
}

duk_ret_t Env::DocumentMethod(duk_context* ctx) {
  auto op = static_cast<DocumentOp>(duk_get_current_magic(ctx));
  if (op == kDocumentNoOp) return 0;
  dom::Document& doc = *host_.document_;
  if (op == kWrite || op == kWriteln) {
    // Markup written while a page script runs goes right after that script,
    // where the parser would have read it; later it is appended to the body.
    std::string html;
    for (duk_idx_t i = 0; i < duk_get_top(ctx); ++i) {
      if (!SafeToString(ctx, i)) return kThrow;
      // Arguments are joined without a separator: write("a", 1) inserts "a1".
      html += GetUtf8(ctx, i);
    }
    if (op == kWriteln) html += '\n';
    dom::Node* after = writeAfter_.get();
    // The script may have removed its own element, and then the markup goes to the end of the
    // body.
    if (after != nullptr && after->parent() != nullptr && doc.Contains(*after)) {
      // Successive writes keep their order: each goes after the previous one.
      auto nodes = doc.InsertHtml(*after->parent(), after->IndexInParent() + 1, html);
      // If the script is child 3 and writes two elements, they become children 4 and 5. The second
      // is remembered, so the next write starts at 6. An empty write leaves the position alone.
      if (!nodes.empty()) writeAfter_ = nodes.back();
    } else if (doc.body() != nullptr) {
      doc.InsertAdjacentHtml(*doc.body(), "beforeEnd", html);
    }
    MarkNamesChanged();
    PublishNames();
    return 0;
  }
  std::string a0;
  if (duk_get_top(ctx) >= 1) {
    duk_dup(ctx, 0);
    if (!SafeToString(ctx, -1)) return kThrow;
    a0 = GetUtf8(ctx, -1);
    duk_pop(ctx);
  }
  switch (op) {
    case kGetElementById: {
      // IE also finds an element whose name is the id when no id matches.
      dom::Element* e = doc.ElementById(a0);
      if (e == nullptr) {
        auto byName = doc.ElementsByName(a0);
        if (!byName.empty()) e = byName.front();
      }
      PushNode(e);
      return 1;
    }
    case kGetElementsByTagName:
      PushCollection({Collection::Kind::Tag, &doc, Lower(a0)});
      return 1;
    case kGetElementsByName:
      // Items also accepts a matching id here and ignores case, so the result can hold elements
      // without that name.
      PushCollection({Collection::Kind::Named, &doc, a0});
      return 1;
    case kWrite:
    case kWriteln:
    case kDocumentNoOp:
      break;
  }
  return 0;
}

}  // namespace velumar::host
