// The scripted pointer and keyboard of the host (host.mouse, host.key), the
// virtual screen (host.window, host.screen, host.screenPicture, host.pixel,
// host.cursor, host.now), the delivery of pointer messages to the controls
// and the DOM events they and the keys raise.
#include <array>
#include <cmath>
#include <map>

#include "control/web_object.h"
#include "host/hit_test.h"
#include "host/pointer_kinds.h"
#include "host/js_support.h"
#include "host/script_internal.h"
#include "platform/text/ansi.h"

namespace velumar::host {

using namespace script;

namespace {

// Messages a control forwards to its container window are delivered again;
// a chain deeper than this stops.
constexpr int kMaxForwarding = 16;

// The DOM event a pointer message raises, and the button it names (1 left, 2 right, 4 middle).
struct DomPointer {
  // Event name without the "on" prefix; FireDomEvent adds the prefix to find the property and the
  // attribute.
  const char* type;
  // A move carries 0 even while buttons are held; the held ones travel in the message's wParam.
  int button;
};
// A message without an entry gives nullopt: DeliverPointer has by then passed it to the control
// and raises no DOM event for it.
std::optional<DomPointer> DomOf(uint32_t message) {
  switch (message) {
    case ui::kWmMouseMove:
      return DomPointer{"mousemove", 0};
    case ui::kWmLButtonDown:
      return DomPointer{"mousedown", 1};
    case ui::kWmLButtonUp:
      return DomPointer{"mouseup", 1};
    case ui::kWmLButtonDblClk:
      return DomPointer{"dblclick", 1};
    case ui::kWmRButtonDown:
      return DomPointer{"mousedown", 2};
    case ui::kWmRButtonUp:
      return DomPointer{"mouseup", 2};
    case ui::kWmRButtonDblClk:
      return DomPointer{"dblclick", 2};
    case ui::kWmMButtonDown:
      return DomPointer{"mousedown", 4};
    case ui::kWmMButtonUp:
      return DomPointer{"mouseup", 4};
    case ui::kWmMButtonDblClk:
      return DomPointer{"dblclick", 4};
    default:
      return std::nullopt;
  }
}

// Virtual-key codes of the named keys.
const std::map<std::string, int>& KeyNames() {
  // Built on the first call and shared afterwards. The lookup is case-sensitive, so "Enter" is
  // found and "enter" is not.
  static const std::map<std::string, int> names = [] {
    std::map<std::string, int> m = {
        {"Backspace", 8}, {"Tab", 9},       {"Enter", 13}, {"Escape", 27}, {"Space", 32},
        {"PageUp", 33},   {"PageDown", 34}, {"End", 35},   {"Home", 36},   {"Left", 37},
        {"Up", 38},       {"Right", 39},    {"Down", 40},  {"Delete", 46}};
    // The function keys run without gaps: F1 is 111 + 1 = 112 and F12 is 123.
    for (int i = 1; i <= 12; ++i) m["F" + std::to_string(i)] = 111 + i;
    return m;
  }();
  return names;
}

// The character a key types (0 none): letters in lower case unless shifted.
int CharOf(int vk, bool shift) {
  // Virtual-key codes of letters are their upper-case ASCII codes: 65 gives 97 ("a") without shift
  // and stays 65 with it. Shift has no effect on the digits below.
  if (vk >= 'A' && vk <= 'Z') return shift ? vk : vk - 'A' + 'a';
  if (vk >= '0' && vk <= '9') return vk;
  // Backspace, Tab, Enter, Escape and Space have a character equal to their key code. Arrows,
  // Delete and the function keys end at 0, which keeps HostKey from raising keypress for them.
  if (vk == 8 || vk == 9 || vk == 13 || vk == 27 || vk == 32) return vk;
  return 0;
}

// Tells which pressed elements take the keyboard. A press on another element leaves the former
// focus as it was.
bool IsFormField(const dom::Element& e) {
  return e.IsTag("input") || e.IsTag("textarea") || e.IsTag("select") || e.IsTag("button");
}

// Script numbers only: a numeric text is refused, not converted. The range is checked before
// rounding down, so -0.5 becomes -1 while 32767.5 is refused. Ruling out NaN and the infinities
// first keeps the cast to int32_t defined.
std::optional<int32_t> Coordinate(duk_context* ctx, duk_idx_t idx) {
  if (!duk_is_number(ctx, idx)) return std::nullopt;
  double v = duk_get_number(ctx, idx);
  if (!std::isfinite(v) || v < -32768 || v > 32767) return std::nullopt;
  return static_cast<int32_t>(std::floor(v));
}

}  // namespace

// Null for no element, for an element without a hosted object and for an object of another class,
// so callers need a single test.
control::WebObject* Env::ControlOf(dom::Element* e) {
  if (e == nullptr || !e->object) return nullptr;
  return dynamic_cast<control::WebObject*>(e->object.get());
}

// With scrollTop 120, page y 500 is client y 380. OnPageWindowMessage does the reverse, and the
// two must stay in step.
gdi::Point Env::ClientOfPage(gdi::Point page) const {
  return {page.x - host_.document_->scrollLeft, page.y - host_.document_->scrollTop};
}

// Builds one event object, publishes it as window.event and walks from the target to the root. A
// node's own on... handler runs before its attachEvent handlers. The walk ends early when a
// handler sets cancelBubble or the host is exiting; window.event is restored in either case.
void Env::FireDomEvent(dom::Element* target, const DomEvent& ev) {
  if (target == nullptr || host_.exited()) return;
  duk_context* ctx = ctx_;
  // window.event for the handlers; a nested event restores the outer one.
  duk_push_global_object(ctx);
  duk_push_string(ctx, "event");
  if (!SafeGetProp(ctx, -2)) {
    duk_pop(ctx);
    duk_push_undefined(ctx);
  }
  // The function table holds plain values too. Parking the outer event there lets it outlast the
  // handlers, and it is put back and dropped at the end.
  uint32_t outer = KeepFunction(-1);
  duk_pop(ctx);
  duk_push_object(ctx);
  duk_idx_t obj = duk_get_top_index(ctx);
  duk_push_string(ctx, ev.type.c_str());
  DefineOwn(ctx, obj, "type");
  PushNode(target);
  DefineOwn(ctx, obj, "srcElement");
  const std::pair<const char*, int32_t> numbers[] = {
      {"clientX", ev.client.x}, {"clientY", ev.client.y}, {"screenX", ev.screen.x},
      {"screenY", ev.screen.y}, {"button", ev.button},    {"keyCode", ev.keyCode}};
  for (const auto& [key, value] : numbers) {
    duk_push_int(ctx, value);
    DefineOwn(ctx, obj, key);
  }
  duk_push_false(ctx);
  DefineOwn(ctx, obj, "cancelBubble");
  duk_push_undefined(ctx);
  DefineOwn(ctx, obj, "returnValue");
  // All handlers get this same object through its key, so a cancelBubble set by one of them is
  // visible when the flag is read after the node's handlers.
  uint32_t eventKey = KeepFunction(obj);
  duk_push_string(ctx, "event");
  duk_dup(ctx, obj);
  // The stack is global, event object, key, value, which puts the global at -4. A failed put
  // leaves one value to pop, so the depth is the same on both paths.
  if (!SafePutProp(ctx, -4)) duk_pop(ctx);
  duk_pop_2(ctx);  // event object, global

  const std::string on = "on" + ev.type;
  // Keep the chain alive: a handler may take elements out of the page.
  std::vector<std::shared_ptr<dom::Node>> chain;
  for (dom::Node* n = target; n != nullptr; n = n->parent()) chain.push_back(n->shared_from_this());
  // The route was fixed before the first handler ran: a handler that moves or removes nodes does
  // not change which ancestors get the event.
  for (const auto& node : chain) {
    if (host_.exited()) break;
    // The on... property script assigned, else the on... attribute.
    PushNode(node.get());
    duk_push_string(ctx, on.c_str());
    bool got = SafeGetProp(ctx, -2);
    if (got && duk_is_callable(ctx, -1)) {
      // Taking out the wrapper leaves the function on top; the node as "this" and the event then
      // follow in the order the call expects.
      duk_remove(ctx, -2);  // wrapper
      PushNode(node.get());
      PushFunction(eventKey);
      CallProtected(1, on);
    } else {
      duk_pop_2(ctx);
      dom::Element* e = node->AsElement();
      // Consulted only when the property held nothing callable, so an assigned function replaces
      // the attribute instead of running beside it. A node that is not an element has no attribute
      // to look up.
      std::optional<std::string> source = e ? e->Attribute(on) : std::nullopt;
      if (source) {
        // The attribute is a function body, so it is wrapped as a function expression with the
        // event as parameter. The line break before the closing brace matters: a body ending in a
        // // comment would otherwise swallow the brace.
        std::string text = "function (event) {" + *source + "\n}";
        std::string bytes = Utf16ToDukBytes(text::Utf8ToUtf16(text));
        duk_push_string(ctx, on.c_str());
        if (duk_pcompile_lstring_filename(ctx, DUK_COMPILE_FUNCTION, bytes.data(), bytes.size()) !=
            0) {
          // A body that does not compile is reported and its error popped; the node's attachEvent
          // handlers still get their turn.
          ReportTop(on);
          duk_pop(ctx);
        } else {
          PushNode(node.get());
          PushFunction(eventKey);
          CallProtected(1, on);
        }
      }
    }
    // Handlers bound with attachEvent.
    std::vector<uint32_t> functions;
    // Keys are gathered before the first call because a handler may attach or detach others, which
    // would upset a loop over handlers_. Names match with or without the prefix and in any case:
    // "onclick", "click" and "OnClick" all serve a click.
    for (const Handler& h : handlers_) {
      if (h.element == node.get() &&
          (dom::SameNoCase(h.event, on) || dom::SameNoCase(h.event, ev.type)))
        functions.push_back(h.function);
    }
    for (uint32_t f : functions) {
      if (host_.exited()) break;
      PushFunction(f);
      // A key may no longer yield a function when its turn comes; it is then skipped without
      // ending the loop.
      if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        continue;
      }
      PushNode(node.get());
      PushFunction(eventKey);
      CallProtected(1, on);
    }
    PushFunction(eventKey);
    duk_push_string(ctx, "cancelBubble");
    // Read after all of the node's handlers, so cancelBubble holds the event back from the
    // ancestors but not from other handlers on the same node.
    bool cancelled = SafeGetProp(ctx, -2) && duk_to_boolean(ctx, -1) != 0;
    duk_pop_2(ctx);
    if (cancelled) break;
  }
  duk_push_global_object(ctx);
  duk_push_string(ctx, "event");
  PushFunction(outer);
  if (!SafePutProp(ctx, -3)) duk_pop(ctx);
  duk_pop(ctx);
  DropFunction(outer);
  DropFunction(eventKey);
  // Handlers may have changed the page's elements, so the ids are brought up to date before more
  // script runs.
  PublishNames();
}

void Env::DeliverPointer(uint32_t message, uintptr_t wParam, gdi::Point page, int depth) {
  if (host_.exited()) return;
  // HostMouse starts at depth 0 and OnPageWindowMessage passes forwarding_ + 1. Depth 16 is still
  // delivered, 17 is dropped, which ends two controls forwarding to one another.
  if (depth > kMaxForwarding) {
    host_.err("velumar-host: a pointer message was forwarded more than " +
              std::to_string(kMaxForwarding) + " times; it was dropped");
    return;
  }
  const gdi::Point client = ClientOfPage(page);
  const gdi::Point origin = host_.user_.ClientOrigin(0);
  const gdi::Point screen{client.x + origin.x, client.y + origin.y};
  host_.user_.SetCursorPosition(screen);
  dom::Element* target = host_.pointerCapture_;
  // A captured element that has left the page loses the capture, and the message goes on to the
  // hit test as if nothing had been captured.
  if (target != nullptr && !host_.document_->Contains(*target)) {
    host_.pointerCapture_ = nullptr;
    target = nullptr;
  }
  if (target == nullptr) target = HitTest(*host_.document_, page);
  if (target == nullptr) target = host_.document_->body();
  if (target == nullptr) return;
  // The control or a handler may take the target out of the page; this reference keeps it valid
  // through the mouseup and the click that may follow.
  auto keep = target->shared_from_this();
  if (message == ui::kWmLButtonDown || message == ui::kWmRButtonDown ||
      message == ui::kWmMButtonDown) {
    if (IsFormField(*target)) focus_ = target;
    if (message == ui::kWmLButtonDown) leftPressed_ = target;
  }
  if (control::WebObject* control = ControlOf(target)) {
    // The control may be released while it handles the message, so it is held until the call
    // returns. forwarding_ is raised around the call so that messages it sends to the container
    // meanwhile count as one level deeper.
    auto alive = control->shared_from_this();
    ++forwarding_;
    control->OnWindowMessage(message, wParam, ui::PointParam(client.x, client.y));
    --forwarding_;
    PublishNames();
  }
  std::optional<DomPointer> dom = DomOf(message);
  if (!dom) return;
  DomEvent ev;
  ev.type = dom->type;
  ev.client = client;
  ev.screen = screen;
  ev.button = dom->button;
  FireDomEvent(target, ev);
  // A click needs press and release on the same target: pressing on A and releasing on B raises
  // mouseup on B and no click. The remembered press is cleared before the click's handlers run, so
  // a pointer message they cause starts afresh.
  if (message == ui::kWmLButtonUp) {
    bool click = leftPressed_ == target;
    leftPressed_ = nullptr;
    if (click) {
      ev.type = "click";
      FireDomEvent(target, ev);
    }
  }
}

// A control speaks in client coordinates, while DeliverPointer wants page ones, so the scroll
// offset is added back.
void Env::OnPageWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  gdi::Point client = ui::PointOfParam(lParam);
  gdi::Point page{client.x + host_.document_->scrollLeft, client.y + host_.document_->scrollTop};
  DeliverPointer(message, wParam, page, forwarding_ + 1);
}

// Arguments are target, kind, x, y and optional buttons. All are checked before the first message
// goes out, so a refused call leaves held_ and the page untouched.
duk_ret_t Env::HostMouse(duk_context* ctx) {
  if (!duk_is_string(ctx, 0)) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "host.mouse: target is not a text");
    return kThrow;
  }
  std::string target = GetUtf8(ctx, 0);
  // These three names come before element ids, so an element with the id "pad" cannot be a target
  // here.
  if (target == "pad" || target == "palette" || target == "popup")
    return HandwritingMouse(ctx, target);
  gdi::Point base;
  if (target != "page") {
    dom::Element* e = host_.document_->ElementById(target);
    std::optional<gdi::Rect> box = e ? ElementBox(*e) : std::nullopt;
    if (!box) {
      duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "host.mouse: unknown target \"%s\"",
                            target.c_str());
      return kThrow;
    }
    // Coordinates count from the element's top-left corner: with its box at left 40, x = 5 is page
    // x 45. They may also point outside the box.
    base = {box->left, box->top};
  }
  std::string kindName = duk_is_string(ctx, 1) ? GetUtf8(ctx, 1) : std::string();
  const PointerKind* kind = FindPointerKind(kindName);
  if (kind == nullptr) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "host.mouse: unknown kind \"%s\"",
                          kindName.c_str());
    return kThrow;
  }
  std::optional<int32_t> x = Coordinate(ctx, 2), y = Coordinate(ctx, 3);
  if (!x || !y) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR,
                          "host.mouse: %s is not a number in -32768..32767", x ? "y" : "x");
    return kThrow;
  }
  // Left out, the messages carry the tracked buttons. When given, the value goes unchanged with
  // each message of the kind, though held_ is still kept up to date.
  std::optional<uintptr_t> buttons;
  if (!duk_is_undefined(ctx, 4)) {
    if (!duk_is_number(ctx, 4) || duk_get_number(ctx, 4) < 0 || duk_get_number(ctx, 4) > 0xFFFF) {
      duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR,
                            "host.mouse: buttons is not a number of MK_ flags");
      return kThrow;
    }
    buttons = static_cast<uintptr_t>(duk_get_number(ctx, 4));
  }
  const gdi::Point page{base.x + *x, base.y + *y};
  const bool overTips = target == "page";
  // The state changes before sending, so a press message includes its own button and a release
  // message no longer does: held_ 1 with press 2 is sent as 3.
  auto send = [&](uint32_t message, uintptr_t press, uintptr_t release) {
    held_ = (held_ | press) & ~release;
    if (overTips) {
      // A shown tooltip window above the page takes the pointer first.
      const gdi::Point client = ClientOfPage(page);
      const gdi::Point origin = host_.user_.ClientOrigin(0);
      const gdi::Point screen{client.x + origin.x, client.y + origin.y};
      host_.user_.SetCursorPosition(screen);
      if (host_.user_.RouteToTip(message, buttons.value_or(held_), screen)) return;
    }
    DeliverPointer(message, buttons.value_or(held_), page, 0);
  };
  SendPointerKind(*kind, send);
  // A handler may have asked for the exit. Throwing here unwinds the calling script instead of
  // letting it run on.
  if (host_.exited()) {
    duk_push_error_object(ctx, DUK_ERR_ERROR, "host.exit");
    return kThrow;
  }
  return 0;
}

// host.mouse on the open handwriting window: "pad" (pad client
// coordinates), "palette" (palette-local) or "popup" (client, band
// included); the kinds of the page plus "wheel", whose fifth argument is the
// delta (120 a notch away from the user).
duk_ret_t Env::HandwritingMouse(duk_context* ctx, const std::string& target) {
  using K = ui::MouseKind;
  struct WindowKind {
    const char* name;
    K first;
    std::optional<K> second;  // a click's release
  };
  static const WindowKind kinds[] = {
      {"move", K::Move, {}},          {"ldown", K::LeftDown, {}},
      {"lup", K::LeftUp, {}},         {"rdown", K::RightDown, {}},
      {"rup", K::RightUp, {}},        {"click", K::LeftDown, K::LeftUp},
      {"rclick", K::RightDown, K::RightUp}, {"wheel", K::Wheel, {}},
  };
  std::string kindName = duk_is_string(ctx, 1) ? GetUtf8(ctx, 1) : std::string();
  const WindowKind* kind = nullptr;
  for (const WindowKind& k : kinds)
    if (kindName == k.name) kind = &k;
  if (kind == nullptr) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR,
                          "host.mouse: unknown kind \"%s\" for a handwriting window",
                          kindName.c_str());
    return kThrow;
  }
  std::optional<int32_t> x = Coordinate(ctx, 2), y = Coordinate(ctx, 3);
  if (!x || !y) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR,
                          "host.mouse: %s is not a number in -32768..32767", x ? "y" : "x");
    return kThrow;
  }
  std::optional<int32_t> fifth;
  // The meaning depends on the kind: a signed delta for the wheel, button flags for the others,
  // which therefore refuse negative values.
  if (!duk_is_undefined(ctx, 4)) {
    fifth = Coordinate(ctx, 4);
    if (!fifth || (kind->first != K::Wheel && *fifth < 0)) {
      duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR,
                            "host.mouse: the fifth argument is not a number (a wheel delta or "
                            "MK_ flags)");
      return kThrow;
    }
  }
  const ui::HandwritingTarget to = target == "pad"       ? ui::HandwritingTarget::Pad
                                   : target == "palette" ? ui::HandwritingTarget::Palette
                                                         : ui::HandwritingTarget::Popup;
  // Buttons over this window are tracked apart from held_, again updated before the message goes.
  // A wheel message reports the tracked buttons, since its fifth argument is the delta.
  auto send = [&](K k) {
    if (k == K::LeftDown) windowHeld_ |= ui::kMkLButton;
    if (k == K::LeftUp) windowHeld_ &= ~static_cast<uint32_t>(ui::kMkLButton);
    if (k == K::RightDown) windowHeld_ |= ui::kMkRButton;
    if (k == K::RightUp) windowHeld_ &= ~static_cast<uint32_t>(ui::kMkRButton);
    const int32_t wheel = k == K::Wheel ? fifth.value_or(120) : 0;
    const uint32_t buttons =
        k != K::Wheel && fifth ? static_cast<uint32_t>(*fifth) : windowHeld_;
    return host_.user_.HandwritingMouse(to, k, *x, *y, buttons, wheel);
  };
  // If the first message finds no such window, the release of a click is not sent and the script
  // gets the error.
  if (!send(kind->first) || (kind->second && !send(*kind->second))) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR,
                          "host.mouse: no handwriting window with a \"%s\" is open (host.onWindow)",
                          target.c_str());
    return kThrow;
  }
  if (host_.exited()) {
    duk_push_error_object(ctx, DUK_ERR_ERROR, "host.exit");
    return kThrow;
  }
  return 0;
}

duk_ret_t Env::HostKey(duk_context* ctx) {
  int vk = 0;
  if (duk_is_number(ctx, 0)) {
    double v = duk_get_number(ctx, 0);
    // Fractions and values outside 1..254 leave vk at 0, which the check below turns into an
    // error.
    if (v >= 1 && v <= 254 && v == std::floor(v)) vk = static_cast<int>(v);
  } else if (duk_is_string(ctx, 0)) {
    std::string name = GetUtf8(ctx, 0);
    if (auto it = KeyNames().find(name); it != KeyNames().end()) {
      vk = it->second;
    } else if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
      // Letters and digits have their upper-case ASCII code as virtual key: "a" gives 65 and the
      // text "5" gives 53, whereas the number 5 is taken as key code 5.
      vk = std::toupper(static_cast<unsigned char>(name[0]));
    }
  }
  if (vk == 0) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "host.key: unknown key");
    return kThrow;
  }
  // An argument that is neither left out nor a text becomes an empty kind and fails the next
  // check.
  std::string kind = duk_is_undefined(ctx, 1) ? "press"
                     : duk_is_string(ctx, 1)  ? GetUtf8(ctx, 1)
                                              : "";
  if (kind != "down" && kind != "up" && kind != "press") {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "host.key: unknown kind \"%s\"", kind.c_str());
    return kThrow;
  }
  bool shift = false, ctrl = false, alt = false;
  if (duk_is_object(ctx, 2)) {
    for (auto [key, flag] : {std::pair{"shift", &shift}, {"ctrl", &ctrl}, {"alt", &alt}}) {
      duk_push_string(ctx, key);
      // A getter may throw; its error is then on top of the stack, as kThrow requires. A missing
      // property reads as undefined and counts as false.
      if (!SafeGetProp(ctx, 2)) return kThrow;
      *flag = duk_to_boolean(ctx, -1) != 0;
      duk_pop(ctx);
    }
  } else if (!duk_is_undefined(ctx, 2)) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "host.key: modifiers is not an object");
    return kThrow;
  }
  (void)ctrl;
  // An open handwriting window is the topmost window: it takes the key.
  if (host_.user_.handwritingKind()) {
    // A press or a down hands over one key; an up is accepted without effect. The page gets no key
    // events in this branch.
    if (kind != "up") host_.user_.HandwritingKey(vk);
    if (host_.exited()) {
      duk_push_error_object(ctx, DUK_ERR_ERROR, "host.exit");
      return kThrow;
    }
    return 0;
  }
  // The focused field may have been removed since it was pressed; keys then go to the body, and
  // without a body nothing happens.
  dom::Element* target =
      focus_ != nullptr && host_.document_->Contains(*focus_) ? focus_ : host_.document_->body();
  if (target == nullptr) return 0;
  auto keep = target->shared_from_this();
  DomEvent ev;
  ev.keyCode = vk;
  // keydown and keyup carry the virtual key, keypress the character: pressing "a" gives 65, 97,
  // 65. A "down" or "up" alone raises no keypress.
  auto fire = [&](uint32_t message, const char* type, int code) {
    (void)message;
    ev.type = type;
    ev.keyCode = code;
    FireDomEvent(target, ev);
  };
  if (kind != "up") fire(alt ? ui::kWmSysKeyDown : ui::kWmKeyDown, "keydown", vk);
  if (kind == "press") {
    if (int ch = CharOf(vk, shift); ch != 0)
      fire(alt ? ui::kWmSysChar : ui::kWmChar, "keypress", ch);
  }
  if (kind != "down") fire(alt ? ui::kWmSysKeyUp : ui::kWmKeyUp, "keyup", vk);
  if (host_.exited()) {
    duk_push_error_object(ctx, DUK_ERR_ERROR, "host.exit");
    return kThrow;
  }
  return 0;
}

duk_ret_t Env::HostScreen(duk_context* ctx) {
  // One native serves several script functions; the magic number set on the function tells which
  // was called.
  auto op = duk_get_current_magic(ctx);
  scripted::ScriptedUser& user = host_.user_;
  switch (op) {
    case kScreenWindow:
    case kScreenSize: {
      std::optional<int32_t> a = Coordinate(ctx, 0), b = Coordinate(ctx, 1);
      if (!a || !b) {
        duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "%s: %s is not a number in -32768..32767",
                              op == kScreenWindow ? "host.window" : "host.screen",
                              a ? "the second argument" : "the first argument");
        return kThrow;
      }
      if (op == kScreenWindow) {
        // The container's client size; without it, to the screen's bottom-right.
        std::optional<gdi::Point> size;
        // Width and height come as a pair: a width without a height fails the check below.
        if (duk_get_top(ctx) > 2 && !duk_is_undefined(ctx, 2)) {
          std::optional<int32_t> w = Coordinate(ctx, 2), h = Coordinate(ctx, 3);
          if (!w || !h || *w < 1 || *h < 1) {
            duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR,
                                  "host.window: width and height are numbers in 1..32767");
            return kThrow;
          }
          size = gdi::Point{*w, *h};
        }
        user.SetWindowOrigin({*a, *b});
        // Also called with an empty size, so a call without width and height gives up a size set
        // earlier.
        user.SetContainerSize(size);
        return 0;
      }
      // The monitors, [[x, y, w, h], ...]; without them one covers the screen.
      std::vector<gdi::Rect> monitors;
      if (duk_get_top(ctx) > 2 && !duk_is_undefined(ctx, 2)) {
        constexpr duk_size_t kMostMonitors = 16;
        // Anything but an array counts as length 0 and gets the same error as an empty list.
        duk_size_t count = duk_is_array(ctx, 2) ? duk_get_length(ctx, 2) : 0;
        if (count == 0 || count > kMostMonitors) {
          duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR,
                                "host.screen: monitors is not a list of 1 to 16 [x, y, w, h]");
          return kThrow;
        }
        for (duk_size_t i = 0; i < count; ++i) {
          duk_get_prop_index(ctx, 2, static_cast<duk_uarridx_t>(i));
          std::optional<int32_t> m[4];
          bool shaped = duk_is_array(ctx, -1) && duk_get_length(ctx, -1) == 4;
          for (duk_uarridx_t k = 0; shaped && k < 4; ++k) {
            duk_get_prop_index(ctx, -1, k);
            m[k] = Coordinate(ctx, -1);
            duk_pop(ctx);
          }
          duk_pop(ctx);
          if (!shaped || !m[0] || !m[1] || !m[2] || !m[3] || *m[2] < 1 || *m[3] < 1) {
            duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR,
                                  "host.screen: monitor %d is not [x, y, w, h] with w, h > 0",
                                  static_cast<int>(i));
            return kThrow;
          }
          // Stored as edges, not sizes: [1024, 0, 800, 600] becomes left 1024, top 0, right 1824,
          // bottom 600.
          monitors.push_back({*m[0], *m[1], *m[0] + *m[2], *m[1] + *m[3]});
        }
      }
      // Applied after the whole monitor list has passed, so a bad entry changes nothing; a refused
      // size likewise leaves the monitors as they were.
      if (*a < 1 || *b < 1 || !user.SetScreenSize(*a, *b)) {
        duk_push_error_object(ctx, DUK_ERR_RANGE_ERROR, "host.screen: no screen of %d x %d", *a,
                              *b);
        return kThrow;
      }
      user.SetMonitors(std::move(monitors));
      return 0;
    }
    case kScreenPicture: {
      duk_push_int(ctx, SurfaceCopy(host_.process(), user.screen()));
      return 1;
    }
    // An unknown surface or a point outside it answers -1 instead of throwing. With a width of
    // 100, x = 99 is the last column and 100 gives -1.
    case kScreenPixel: {
      gdi::DeviceContext* dc =
          duk_is_number(ctx, 0)
              ? host_.process().surfaces.Find(ToInt32Clamped(duk_get_number(ctx, 0)))
              : nullptr;
      std::optional<int32_t> x = Coordinate(ctx, 1), y = Coordinate(ctx, 2);
      if (dc == nullptr || !x || !y || *x < 0 || *y < 0 || *x >= dc->surface().width() ||
          *y >= dc->surface().height()) {
        duk_push_int(ctx, -1);
      } else {
        duk_push_int(ctx, static_cast<int32_t>(dc->surface().Pixel(*x, *y)));
      }
      return 1;
    }
    case kScreenCursor:
      duk_push_int(ctx, user.cursor());
      return 1;
    case kScreenNow:
      // Pushed as a double because a millisecond count can outgrow a 32-bit integer.
      duk_push_number(ctx, static_cast<double>(host_.clock().NowMilliseconds()));
      return 1;
    default:
      return 0;
  }
}

}  // namespace velumar::host
