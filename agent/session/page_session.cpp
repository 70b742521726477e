// A page session: the controls of one browser page, their process state and
// the model of the page they read and change. Each request brings the model
// up to the page's mirror, runs the member or pointer input through the same
// dispatch and control code as velumar-host, and answers the model's changes,
// the pictures of the holders that changed and the events raised, in order.
#include <chrono>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/session/page_model.h"
#include "agent/session/session_ui.h"
#include "agent/session_host.h"
#include "control/process.h"
#include "control/render/see_through.h"
#include "control/web_object.h"
#include "control/web_object_impl.h"
#include "crypto/base64.h"
#include "handwriting/tablet_input.h"
#include "host/hit_test.h"
#include "host/pointer_kinds.h"
#include "platform/com/dispatch.h"
#include "platform/com/events.h"
#include "platform/secure.h"
#include "platform/text/ansi.h"
#include "sources/module.h"

namespace velumar::agent {
namespace {

using nlohmann::json;
using session::PageModel;
using session::SessionUi;

// The one window of the page: every control of the session is sited in it.
constexpr intptr_t kPageWindow = 0x10010;
// Messages a control forwards to the page window are delivered again; a
// chain deeper than this stops.
constexpr int kMaxForwarding = 16;
// The protocol version the shim speaks.
constexpr int kVersion = 1;

class SteadyClock final : public clock::MonotonicClock {
 public:
  int64_t NowMilliseconds() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

std::string Dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A member's text, or "" when it is missing or not a text.
std::string TextOf(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A member, or null json when it is missing.
json MemberOf(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() ? *it : json();
}

json Refusal(std::string_view error, std::string_view detail) {
  return {{"ok", false}, {"error", error}, {"detail", detail}};
}

// A script value of the request: null, a number, a boolean, a text, or
// {"undefined": true}.
bool ToVariant(const json& v, com::Variant& out) {
  switch (v.type()) {
    case json::value_t::null:
      out = com::Variant::MakeNull();
      return true;
    case json::value_t::boolean:
      out = com::Variant::Bool(v.get<bool>());
      return true;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      // Integers are widened too, since script has a single number type: 5 arrives as 5.0.
      out = com::Variant::R8(v.get<double>());
      return true;
    case json::value_t::string:
      out = com::Variant::Bstr(text::Utf8ToUtf16(v.get_ref<const std::string&>()));
      return true;
    case json::value_t::object:
      // The object must have this one member and nothing else, so {"undefined": true, "x": 1} and
      // {"undefined": false} are both refused. contains has to come before [], which needs the key
      // to exist on a const value.
      if (v.size() == 1 && v.contains("undefined") && v["undefined"] == true) {
        out = com::Variant();
        return true;
      }
      return false;
    default:
      return false;
  }
}

// The script value of a result or event argument; null json for undefined.
json FromVariant(const com::Variant& v, bool* undefined) {
  *undefined = false;
  switch (v.type()) {
    case com::Variant::Type::Empty:
      *undefined = true;
      return nullptr;
    case com::Variant::Type::Null:
      return nullptr;
    case com::Variant::Type::I4:
      return v.i4();
    case com::Variant::Type::R8:
      return v.r8();
    case com::Variant::Type::Bool:
      return v.boolean();
    case com::Variant::Type::Bstr:
      return text::Utf16ToUtf8(v.bstr());
  }
  return nullptr;
}

// Arguments are matched by position, so undefined must keep its place and is written in the form
// ToVariant reads. A call's result can simply be left out instead.
json ArgumentOf(const com::Variant& v) {
  bool undefined = false;
  json j = FromVariant(v, &undefined);
  if (undefined) return json{{"undefined", true}};
  return j;
}

// Texts of the request's arguments may be passwords or PINs: wiped in the
// parsed request once they were copied into the call's arguments.
void WipeArgumentTexts(json& args) {
  // One level is enough, because ToVariant accepts no text inside an array or object.
  if (!args.is_array()) return;
  for (json& a : args) {
    if (a.is_string()) WipeString(a.get_ref<std::string&>());
  }
}

class Session;

// What a control sees as its container: the document, its own element and the page window. The
// session and both pointers are borrowed and must outlive the site.
class SessionSite final : public control::ClientSite {
 public:
  SessionSite(Session& session, dom::Document* doc, dom::Element* element)
      : session_(session), doc_(doc), element_(element) {}
  dom::Document* document() override { return doc_; }
  dom::Element* element() override { return element_; }
  intptr_t containerWindow() override { return kPageWindow; }
  gdi::Rect objectRect() override {
    std::optional<gdi::Rect> box = host::ElementBox(*element_);
    // The box is in page coordinates, while the site reports a rectangle relative to the visible
    // area: top 500 with a vertical scroll of 450 becomes 50. No box gives an empty rectangle.
    if (!box) return {};
    const int32_t dx = doc_->scrollLeft, dy = doc_->scrollTop;
    return {box->left - dx, box->top - dy, box->right - dx, box->bottom - dy};
  }
  bool SetCapture(bool capture) override;

 private:
  Session& session_;
  dom::Document* doc_;
  dom::Element* element_;
};

// A request passes through Handle, HandleJson and Run, which applies the mirror, performs the call
// or pointer input and lets Finish collect the results. Repaints and events are only queued while
// inRequest_ is set; outside a request they go to FlushAsync, which sends them as a message of
// their own. There is no lock here, so requests, timers and callbacks must not run at the same
// time.
class Session final : public PageSession {
 public:
  explicit Session(PageSessionConfig config)
      : config_(std::move(config)), ui_(*config_.ui), process_(ui_, clock_) {
    ui_.SetPageWindow(kPageWindow);
    // A forwarded message carries client coordinates, while Deliver takes a page point, so the
    // scroll is added back. Passing forwarding_ + 1 lets a chain of forwards reach its limit.
    ui_.onPageWindowMessage = [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
      gdi::Point client = ui::PointOfParam(lParam);
      dom::Document& doc = model_.document();
      Deliver(message, wParam, {client.x + doc.scrollLeft, client.y + doc.scrollTop},
              forwarding_ + 1);
    };
    ui_.afterTimer = [this] { FlushAsync(); };
    process_.repaint = [this](uint32_t handle) {
      repainted_.insert(handle);
      if (!inRequest_) FlushAsync();
    };
    // The first signature of the session asks whether the origin may sign;
    // once allowed, the session signs without asking again.
    process_.allowSigning = [this] {
      // Only a yes is remembered: after a refusal the next signature asks again. Without a
      // consentToSign callback, signing counts as allowed.
      if (consented_) return true;
      consented_ = !config_.consentToSign || config_.consentToSign();
      return consented_;
    };
    handwriting::InstallTabletHooks(process_.module.libraries, {}, process_.tablet);
    // A constructor cannot return the outcome, so it is kept for OpenPageSession to test before
    // Open.
    started_ = sources::StartModule(process_.module);
    // Apply creates elements without controls; this hook, run through NotifyObjects, is what gives
    // them one.
    model_.document().onObjectInserted = [this](dom::Document& doc, dom::Element& e) {
      OnObjectInserted(doc, e);
    };
  }

  ~Session() override {
    *alive_ = false;
    // What the controls do while they go reaches no page any more.
    process_.repaint = nullptr;
    ui_.afterTimer = nullptr;
    ui_.onPageWindowMessage = nullptr;
    // Events are cut off before the objects go. A cookie of 0 marks an object with no sink
    // attached.
    for (Hosted& h : hosted_) {
      if (h.cookie != 0) h.object->Events().Unadvise(h.cookie);
    }
    model_.document().onObjectInserted = nullptr;
    // The element and hosted_ each own the control, so both shares are dropped here while process_
    // and ui_ still exist.
    for (Hosted& h : hosted_) h.element->object.reset();
    hosted_.clear();
  }

  bool started() const { return started_; }

  // Builds the model from the open request's full mirror and sites the
  // controls of its objects in document order. What they change or raise
  // while sited comes with the reply to the first request.
  bool Open(const json& request, std::string* error) {
    if (!request.is_object() || TextOf(request, "op") != "open") {
      *error = "not an open request";
      return false;
    }
    if (!request.contains("v") || request["v"] != kVersion) {
      *error = "protocol version is not 1";
      return false;
    }
    if (auto c = request.find("charset"); c != request.end()) {
      if (!c->is_string() || c->get_ref<const std::string&>().size() > 64) {
        *error = "charset is not a short text";
        return false;
      }
      model_.document().charset = c->get<std::string>();
    }
    if (!ReadWindow(request, error)) return false;
    session::Mirror mirror;
    if (!session::DecodeMirror(MemberOf(request, "page"), mirror, error)) return false;
    // The model has no keys yet, so a delta would have nothing to name.
    if (!mirror.full) {
      *error = "the open request's page is not a full mirror";
      return false;
    }
    if (!model_.Apply(mirror, error)) return false;
    // Taken before the controls are sited, so whatever siting changes in the page shows up as a
    // difference later.
    model_.Snapshot();
    // Siting may raise events or repaints; with the flag set they wait in their queues.
    inRequest_ = true;
    model_.document().NotifyObjects(model_.document());
    inRequest_ = false;
    openPending_ = true;
    return true;
  }

  std::string Handle(std::string_view requestJson) override {
    // An exception may leave inRequest_ set, and FlushAsync does nothing while it is set, so the
    // handler has to clear it.
    try {
      return HandleJson(requestJson);
    } catch (...) {
      // Nothing the control or the decoder throws reaches the worker.
      inRequest_ = false;
      return Dump(Refusal("bad-request", "the request could not be handled"));
    }
  }

  std::string HandleJson(std::string_view requestJson) {
    json request = json::parse(requestJson, nullptr, false);
    json reply;
    if (request.is_discarded() || !request.is_object()) {
      reply = Refusal("bad-request", "the request is not a JSON object");
    } else if (MemoryBytes() > config_.memoryCap) {
      // Tested before Run, so a session above its cap refuses the request without touching the
      // model.
      reply = Refusal("memory-cap", "the session holds more than its memory cap");
    } else {
      reply = Run(request);
    }
    // Comes after Run has copied the texts, and also when the memory cap or Run has refused the
    // request, since its arguments are just as sensitive then.
    if (request.is_object() && request.contains("args")) WipeArgumentTexts(request["args"]);
    return Dump(reply);
  }

  size_t MemoryBytes() const override {
    size_t bytes = sizeof(*this) + model_.MemoryBytes();
    for (const auto& [handle, png] : pictures_) bytes += png.size() + 64;
    for (const Raised& r : events_) bytes += r.name.size() + 64 * (r.args.size() + 1);
    bytes += const_cast<control::Process&>(process_).pictureBudget().used();
    return bytes;
  }

  void SetCapture(dom::Element* element, bool capture) {
    // Releasing counts only from the present holder, so a late release cannot take the capture
    // from an element that has claimed it since.
    if (capture)
      capture_ = element;
    else if (capture_ == element)
      capture_ = nullptr;
  }

 private:
  // Keeps the element and its control until the session ends, even when the element has left the
  // page.
  struct Hosted {
    std::shared_ptr<dom::Element> element;
    std::shared_ptr<control::WebObject> object;
    uint32_t cookie = 0;
  };
  struct Raised {
    std::shared_ptr<dom::Element> element;
    std::string name;
    std::vector<com::Variant> args;
  };

  class Sink final : public com::EventSink {
   public:
    Sink(Session& session, std::weak_ptr<bool> alive, dom::Element& element)
        : session_(session), alive_(std::move(alive)), element_(&element) {}
    void OnEvent(com::DISPID id, std::span<const com::Variant> args) override {
      // Checked before session_ is used, because a control may outlive the session that advised
      // this sink.
      auto live = alive_.lock();
      if (!live || !*live) return;
      const com::MemberInfo* info =
          control::WebObjectEventsTable().Find(id, com::MemberKind::Method);
      if (info == nullptr) return;
      session_.Raise(*element_, info->name, args);
    }

   private:
    Session& session_;
    std::weak_ptr<bool> alive_;
    dom::Element* element_;
  };

  void Raise(dom::Element& element, std::string_view name, std::span<const com::Variant> args) {
    // The span belongs to the caller and the event may wait until Finish, so name and arguments
    // are copied.
    events_.push_back({std::static_pointer_cast<dom::Element>(element.shared_from_this()),
                       std::string(name), std::vector<com::Variant>(args.begin(), args.end())});
    if (!inRequest_) FlushAsync();
  }

  void OnObjectInserted(dom::Document& doc, dom::Element& element) {
    // NotifyObjects runs again after each full mirror; an element that has its control is passed
    // over, so it keeps its state and is not sited twice.
    if (element.object || !control::IsControlClassId(element.AttributeOr("classid"))) return;
    std::shared_ptr<control::WebObject> object = control::WebObject::Create(process_);
    if (!object) return;
    element.object = object;
    Hosted h{std::static_pointer_cast<dom::Element>(element.shared_from_this()), object, 0};
    h.cookie = object->Events().Advise(std::make_shared<Sink>(*this, alive_, element));
    hosted_.push_back(h);
    // Siting comes last: the sink is attached and hosted_ has the entry, so events raised during
    // it are queued and the control is already listed for pictures.
    object->SetClientSite(std::make_shared<SessionSite>(*this, &doc, &element));
  }

  bool ReadWindow(const json& request, std::string* error) {
    auto w = request.find("window");
    if (w == request.end()) return true;
    if (!w->is_object() || !w->contains("left") || !w->contains("top") ||
        !(*w)["left"].is_number_integer() || !(*w)["top"].is_number_integer()) {
      *error = "window is not {left, top} integers";
      return false;
    }
    ui_.SetClientOrigin({static_cast<int32_t>((*w)["left"].get<int64_t>()),
                         static_cast<int32_t>((*w)["top"].get<int64_t>())});
    return true;
  }

  json Run(const json& request) {
    const json* op = request.contains("op") ? &request["op"] : nullptr;
    if (op == nullptr || !op->is_string()) return Refusal("bad-request", "no op");
    const std::string& name = op->get_ref<const std::string&>();
    // Refused before the mirror is applied, so an unknown op does not alter the model.
    if (name != "call" && name != "get" && name != "put" && name != "mouse")
      return Refusal("bad-request", "unknown op");
    session::Mirror mirror;
    std::string why;
    if (!session::DecodeMirror(MemberOf(request, "page"), mirror, &why))
      return Refusal("bad-request", why);
    if (!model_.Apply(mirror, &why)) return Refusal("bad-request", why);
    // After open, the page is compared with what it was before the controls
    // were sited, so what they did then comes with this reply.
    if (!openPending_) model_.Snapshot();
    openPending_ = false;
    inRequest_ = true;
    // A delta adds no elements, so only a full mirror can bring objects that still need a control.
    if (mirror.full) model_.document().NotifyObjects(model_.document());
    json reply;
    if (name == "mouse")
      reply = Mouse(request);
    else
      reply = Call(request, name == "call" ? com::MemberKind::Method
                            : name == "get" ? com::MemberKind::PropGet
                                            : com::MemberKind::PropPut);
    // A control call that fails with an HRESULT still has "ok": true and passes through Finish,
    // because it may have changed the page first. After a refusal, queued events stay for the next
    // Finish.
    if (reply.value("ok", false)) {
      Finish(reply);
    } else {
      inRequest_ = false;
    }
    return reply;
  }

  json Call(const json& request, com::MemberKind kind) {
    auto k = request.find("k");
    auto m = request.find("member");
    if (k == request.end() || !k->is_number_integer() || m == request.end() || !m->is_string())
      return Refusal("bad-request", "a call needs k and member");
    dom::Element* e = model_.ByKey(k->get<int64_t>());
    if (e == nullptr || !e->object) return Refusal("no-object", "no control at that key");
    // The destructor runs on every way out, including the return for a bad third argument, so the
    // texts converted by then are wiped as well.
    struct WipedArgs {
      std::vector<com::Variant> values;
      ~WipedArgs() {
        for (com::Variant& v : values) v.WipeText();
      }
    } wiped;
    if (auto a = request.find("args"); a != request.end()) {
      if (!a->is_array()) return Refusal("bad-request", "args is not an array");
      for (const json& v : *a) {
        com::Variant value;
        if (!ToVariant(v, value)) return Refusal("bad-request", "an argument is not a script value");
        wiped.values.push_back(std::move(value));
      }
    }
    std::shared_ptr<com::Dispatchable> object = e->object;  // alive for the whole call
    json reply = {{"ok", true}};
    std::optional<com::DISPID> id = object->Table().IdOfName(m->get_ref<const std::string&>());
    if (!id) {
      // An unknown name is an answer, not a refusal: "ok" stays true and there is no "hr".
      reply["unknown"] = true;
      return reply;
    }
    // A method name read as a property gives a function in script, never a call.
    com::Variant result;
    com::HRESULT hr = com::InvokeFromScript(*object, *id, kind, wiped.values, result);
    // Written as a signed 32-bit number: 0x80004005 becomes -2147467259.
    reply["hr"] = static_cast<int32_t>(hr);
    if (com::Failed(hr)) {
      reply["error"] = {{"message", com::CallFailureText(object->Table(), *id, kind, hr)},
                        {"number", static_cast<int32_t>(hr)}};
    } else {
      bool undefined = false;
      json value = FromVariant(result, &undefined);
      if (!undefined) reply["result"] = std::move(value);
    }
    result.WipeText();
    return reply;
  }

  json Mouse(const json& request) {
    auto k = request.find("k");
    if (k == request.end() || !k->is_number_integer()) return Refusal("bad-request", "mouse needs k");
    dom::Element* e = model_.ByKey(k->get<int64_t>());
    std::optional<gdi::Rect> box = e != nullptr ? host::ElementBox(*e) : std::nullopt;
    if (!box) return Refusal("no-object", "no element at that key");
    const host::PointerKind* kind = host::FindPointerKind(TextOf(request, "kind"));
    if (kind == nullptr) return Refusal("bad-request", "unknown pointer kind");
    auto coordinate = [&](const char* name, int32_t& out) {
      auto v = request.find(name);
      if (v == request.end() || !v->is_number_integer()) return false;
      int64_t n = v->get<int64_t>();
      // Window messages pack both coordinates into lParam as signed 16-bit halves, which sets
      // these limits.
      if (n < -32768 || n > 32767) return false;
      out = static_cast<int32_t>(n);
      return true;
    };
    int32_t x = 0, y = 0, screenX = 0, screenY = 0;
    if (!coordinate("x", x) || !coordinate("y", y))
      return Refusal("bad-request", "x and y are not numbers in -32768..32767");
    std::optional<uintptr_t> buttons;
    if (auto b = request.find("buttons"); b != request.end()) {
      if (!b->is_number_unsigned() || b->get<uint64_t>() > 0xFFFF)
        return Refusal("bad-request", "buttons is not a number of MK_ flags");
      buttons = static_cast<uintptr_t>(b->get<uint64_t>());
    }
    // With left 200, x 15 and a horizontal scroll of 50, the page point is at 215 and the client
    // point at 165. A screenX of 965 then puts the client origin at 800.
    const gdi::Point page{box->left + x, box->top + y};
    dom::Document& doc = model_.document();
    const gdi::Point client{page.x - doc.scrollLeft, page.y - doc.scrollTop};
    if (coordinate("screenX", screenX) && coordinate("screenY", screenY)) {
      ui_.SetClientOrigin({screenX - client.x, screenY - client.y});
    }
    auto send = [&](uint32_t message, uintptr_t press, uintptr_t release) {
      // held_ follows the buttons from message to message: a press of 1 turns 0 into 1, its
      // release gives 0 again, and the release message already goes out without the bit. Flags in
      // the request replace held_ in the message, but held_ is still updated.
      held_ = (held_ | press) & ~release;
      Deliver(message, buttons.value_or(held_), page, 0);
    };
    host::SendPointerKind(*kind, send);
    return {{"ok", true}};
  }

  // A pointer message at a page point: to the control holding the capture,
  // else to the control the hit test finds, as velumar-host delivers it.
  void Deliver(uint32_t message, uintptr_t wParam, gdi::Point page, int depth) {
    // Depth 16 is still delivered and 17 is dropped, which ends a chain in which controls keep
    // forwarding to the page window.
    if (depth > kMaxForwarding) return;
    dom::Document& doc = model_.document();
    const gdi::Point client{page.x - doc.scrollLeft, page.y - doc.scrollTop};
    const gdi::Point origin = ui_.ClientOrigin(kPageWindow);
    // Set before the control runs, so a cursor position it asks for agrees with the message:
    // client point plus window origin.
    ui_.SetCursorPosition({client.x + origin.x, client.y + origin.y});
    dom::Element* target = capture_;
    // An element that has left the page cannot keep the capture; the hit test takes over.
    if (target != nullptr && !doc.Contains(*target)) {
      capture_ = nullptr;
      target = nullptr;
    }
    if (target == nullptr) target = host::HitTest(doc, page);
    if (target == nullptr || !target->object) return;
    auto control = std::dynamic_pointer_cast<control::WebObject>(target->object);
    if (!control) return;
    // The handler may remove its own element from the page; this share keeps it alive until the
    // call returns.
    auto keep = target->shared_from_this();
    // The page window callback reads forwarding_ while the handler runs. Restoring the old value
    // lets an outer delivery go on with its own depth.
    const int saved = forwarding_;
    forwarding_ = depth;
    control->OnWindowMessage(message, wParam, ui::PointParam(client.x, client.y));
    forwarding_ = saved;
  }

  // The holders whose picture changed: PNGs of their <div>'s size.
  json Pictures(const std::vector<dom::Element*>& changed) {
    std::unordered_set<const dom::Element*> changedSet(changed.begin(), changed.end());
    json out = json::array();
    dom::Document& doc = model_.document();
    for (Hosted& h : hosted_) {
      control::WebObjectImpl& impl = h.object->impl();
      dom::Element* div = impl.holderElement;
      if (div == nullptr || !doc.Contains(*div)) continue;
      // Drawn again when a repaint was asked for, when the holder or its object element changed,
      // or when no picture has been sent yet.
      const bool dirty = repainted_.contains(impl.handle()) || changedSet.contains(div) ||
                         changedSet.contains(h.element.get()) || !pictures_.contains(impl.handle());
      if (!dirty) continue;
      const int64_t key = model_.KeyOf(div);
      if (key == 0) continue;
      const int32_t width = div->StylePixel("width"), height = div->StylePixel("height");
      std::optional<gdi::Bytes> png = control::render::SeeThroughPng(*h.object, width, height);
      // A picture that cannot be made is kept as an empty text, so it is sent once as an empty
      // "png" and not repeated.
      std::string bytes = png ? std::string(png->begin(), png->end()) : std::string();
      auto last = pictures_.find(impl.handle());
      if (last != pictures_.end() && last->second == bytes) continue;
      out.push_back({{"k", key},
                     {"w", width},
                     {"h", height},
                     {"png", png ? crypto::Base64Encode(*png) : std::string()}});
      pictures_[impl.handle()] = std::move(bytes);
    }
    repainted_.clear();
    return out;
  }

  // Adds the page changes, pictures, events and cursor of the request to its
  // reply; the request is over.
  void Finish(json& reply) {
    std::vector<dom::Element*> changed;
    // Must run first: it gives inserted elements the keys that Pictures and the events look up,
    // and it fills `changed`.
    reply["page"] = model_.Changes(&changed);
    reply["pictures"] = Pictures(changed);
    json events = json::array();
    for (const Raised& r : events_) {
      json args = json::array();
      for (const com::Variant& v : r.args) args.push_back(ArgumentOf(v));
      events.push_back({{"k", model_.KeyOf(r.element.get())}, {"name", r.name}, {"args", args}});
    }
    events_.clear();
    reply["events"] = std::move(events);
    if (std::optional<int> cursor = ui_.TakeCursor()) reply["cursor"] = *cursor;
    // Cleared at the end, so repaints caused by drawing the pictures do not start a message of
    // their own.
    inRequest_ = false;
  }

  // What a timer or a repaint outside any request raised: one message on the
  // session's event stream.
  void FlushAsync() {
    if (inRequest_ || flushing_) return;
    flushing_ = true;
    json message = {{"ok", true}};
    // Finish is written to run inside a request; with the flag set, whatever it triggers is queued
    // instead of coming back here.
    inRequest_ = true;
    Finish(message);
    flushing_ = false;
    const bool empty = message["page"].empty() && message["pictures"].empty() &&
                       message["events"].empty() && !message.contains("cursor");
    if (!empty && config_.asyncEvent) config_.asyncEvent(Dump(message));
  }

  // The order matters: ui_ is built from config_, and process_ takes ui_ and clock_, so they are
  // declared before it and destroyed after it.
  PageSessionConfig config_;
  SteadyClock clock_;
  SessionUi ui_;
  control::Process process_;
  PageModel model_;
  bool started_ = false;
  std::vector<Hosted> hosted_;
  std::vector<Raised> events_;
  std::unordered_set<uint32_t> repainted_;
  std::unordered_map<uint32_t, std::string> pictures_;  // the last PNG sent per holder
  bool inRequest_ = false;
  bool openPending_ = false;
  bool consented_ = false;
  bool flushing_ = false;
  // Not an owner; Deliver checks that the element is still in the document before using it.
  dom::Element* capture_ = nullptr;
  uintptr_t held_ = 0;
  int forwarding_ = 0;
  // Sinks hold this weakly; the destructor sets it to false before it lets the controls go.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

bool SessionSite::SetCapture(bool capture) {
  session_.SetCapture(element_, capture);
  return true;
}

}  // namespace

std::unique_ptr<PageSession> OpenPageSession(PageSessionConfig config,
                                             std::string_view openRequestJson,
                                             std::string* error) {
  // Open writes its reason through the pointer it is given, while the caller's `error` may be
  // null, so it gets a local text.
  std::string why;
  // The constructor dereferences config.ui, so a null one has to be caught here.
  if (config.ui == nullptr) {
    if (error != nullptr) *error = "no UI for the session";
    return nullptr;
  }
  json request = json::parse(openRequestJson, nullptr, false);
  if (request.is_discarded()) {
    if (error != nullptr) *error = "the open request is not JSON";
    return nullptr;
  }
  auto session = std::make_unique<Session>(std::move(config));
  // A session that fails here or in Open is destroyed on return, so the caller gets either an
  // opened session or null.
  if (!session->started()) {
    if (error != nullptr) *error = sources::kStartRefusedMessage;
    return nullptr;
  }
  if (!session->Open(request, &why)) {
    if (error != nullptr) *error = why;
    return nullptr;
  }
  return session;
}

}  // namespace velumar::agent
