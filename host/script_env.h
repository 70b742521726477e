// The page's script context: window, document, elements, collections and the
// host object of page tests, bound to the DOM and to the hosted objects.
#pragma once
#include <duktape.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/page_host.h"
#include "platform/gdi/surface.h"

namespace velumar::control {
class WebObject;
}

namespace velumar::host {

class PageHost::Env {
 public:
  Env(PageHost& host, std::filesystem::path baseDir);
  ~Env();
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // Builds the globals and binds <script for> handlers.
  void Start();
  // Runs the page's <script> elements in document order.
  void RunPageScripts(const std::string& pageName);
  void RunScript(std::string_view source, const std::string& name, uint32_t firstLine);
  // Calls the handlers bound to `element` for event `name`.
  void FireEvent(dom::Element& element, std::string_view name, std::span<const com::Variant> args);
  // The page gained or lost elements: element ids are published again.
  void MarkNamesChanged() { namesChanged_ = true; }
  PageHost& host() { return host_; }

  // Natives (each runs with the arguments on the value stack; returns the
  // number of results or kThrow with the error on top of the stack).
  duk_ret_t ElementGet(duk_context* ctx);
  duk_ret_t ElementSet(duk_context* ctx);
  duk_ret_t ElementMethod(duk_context* ctx);
  duk_ret_t ControlMethod(duk_context* ctx);
  duk_ret_t StyleGet(duk_context* ctx);
  duk_ret_t StyleSet(duk_context* ctx);
  duk_ret_t CollectionGet(duk_context* ctx);
  duk_ret_t CollectionApply(duk_context* ctx);
  duk_ret_t CollectionMethod(duk_context* ctx);
  duk_ret_t DocumentGet(duk_context* ctx);
  duk_ret_t DocumentSet(duk_context* ctx);
  duk_ret_t DocumentMethod(duk_context* ctx);
  duk_ret_t GlobalFunction(duk_context* ctx);
  duk_ret_t NamedGlobalGet(duk_context* ctx);
  duk_ret_t NamedGlobalSet(duk_context* ctx);
  duk_ret_t HostHresult(duk_context* ctx);
  duk_ret_t HostMouse(duk_context* ctx);
  duk_ret_t HostKey(duk_context* ctx);
  duk_ret_t HostScreen(duk_context* ctx);

  // A pointer message at a page point: to the control holding the capture,
  // else to the element the hit test finds (its control first, then the DOM
  // event). `depth` counts forwarding by controls.
  void DeliverPointer(uint32_t message, uintptr_t wParam, gdi::Point page, int depth);
  // A message a control sent to its container window.
  void OnPageWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

 private:
  struct Collection {
    enum class Kind { All, Forms, Tag, FormElements, Children, Options, Named } kind;
    dom::Node* root;  // document or element the collection is over
    std::string arg;  // tag or name
  };
  struct Handler {
    std::string forId;         // <script for="ID">: bound by element id
    const dom::Node* element;  // attachEvent: bound to this element
    std::string event;         // event name as given
    uint32_t function;         // key in the function table
  };
  struct Interval {
    uint32_t function;
    uint32_t milliseconds;
    uint32_t timer;
  };

  // A DOM event: window.event's fields.
  struct DomEvent {
    std::string type;
    gdi::Point client;
    gdi::Point screen;
    int button = 0;
    int keyCode = 0;
  };
  // Runs the event's handlers on the target and up to the document.
  void FireDomEvent(dom::Element* target, const DomEvent& ev);
  static control::WebObject* ControlOf(dom::Element* e);
  gdi::Point ClientOfPage(gdi::Point page) const;

  // Wrappers.
  void PushNode(dom::Node* node);
  dom::Element* ElementAt(duk_idx_t targetIdx);
  dom::Element* ElementOfFunction();
  void PushCollection(Collection c);
  std::vector<dom::Element*> Items(const Collection& c) const;
  void PushStyle(dom::Element& e);
  void PushNative(duk_c_function f, int magic, duk_idx_t nargs, dom::Node* node);
  duk_ret_t Fallback(duk_context* ctx);
  // The element of that name or id among `items`; several: a collection of
  // them within `root` (the document or a form); none: undefined.
  void PushNamed(const std::vector<dom::Element*>& items, const std::string& key, dom::Node* root);
  // Where a collection's repeated names look: its form, else the whole page.
  dom::Node* NamedRoot(const Collection& c) const {
    bool inForm = c.kind == Collection::Kind::FormElements || c.kind == Collection::Kind::Named;
    return inForm ? c.root : host_.document_.get();
  }

  // Function table (page functions that C++ keeps: handlers, timers).
  uint32_t KeepFunction(duk_idx_t idx);
  // host.onWindow's function with the record of the handwriting window that
  // just opened.
  void RunOnWindow();
  duk_ret_t HandwritingMouse(duk_context* ctx, const std::string& target);
  void PushFunction(uint32_t key);
  void DropFunction(uint32_t key);

  // Calls into the hosted object.
  duk_ret_t InvokeControl(dom::Element& e, com::DISPID id, com::MemberKind kind, duk_idx_t firstArg,
                          duk_idx_t count);
  bool ToVariant(duk_idx_t idx, com::Variant& out);
  void PushVariant(const com::Variant& v);

  // Top-level runs and errors.
  bool CallProtected(duk_idx_t nargs, const std::string& what);
  void ReportTop(const std::string& what);
  void PublishNames();
  void ShownToScript(const scripted::Shown& shown);
  duk_ret_t PushAnswer(duk_context* ctx);
  duk_ret_t Exit(duk_context* ctx);
  duk_ret_t Timer(duk_context* ctx, bool repeat);
  void RunTimerFunction(uint32_t key, bool keep);
  void ArmInterval(uint32_t intervalId);
  duk_ret_t Log(duk_context* ctx, bool toErr);
  duk_ret_t Alert(duk_context* ctx, bool confirm);

  std::string ToAnsi(const std::u16string& s) const;
  void PushAnsi(const std::string& ansi);

  PageHost& host_;
  std::filesystem::path baseDir_;
  duk_context* ctx_ = nullptr;
  std::vector<std::shared_ptr<dom::Node>> nodes_;
  std::unordered_map<const dom::Node*, uint32_t> nodeIndex_;
  std::vector<Collection> collections_;
  std::vector<Handler> handlers_;
  std::unordered_map<uint32_t, Interval> intervals_;
  std::unordered_map<uint32_t, uint32_t> timeouts_;  // timer id -> function key
  com::HRESULT lastHresult_ = com::S_OK;
  uint32_t nextFunction_ = 1;
  uint32_t nextInterval_ = 1;
  bool namesChanged_ = true;
  // The scripted pointer and keyboard: the focused form field, the element
  // that got the left press, the buttons held and the forwarding depth.
  dom::Element* focus_ = nullptr;
  dom::Element* leftPressed_ = nullptr;
  uintptr_t held_ = 0;
  int forwarding_ = 0;
  // host.onWindow's function (a kept function's key, 0 none) and the buttons
  // held over the open handwriting window.
  uint32_t onWindow_ = 0;
  uint32_t windowHeld_ = 0;
  // Where document.write puts markup: after the running page script, then
  // after what was last written. Null outside page scripts.
  std::shared_ptr<dom::Node> writeAfter_;
};

}  // namespace velumar::host
