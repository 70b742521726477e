// The scriptable control class WebObject: one instance per <object> element of
// its class id. The page author's instance becomes the master control; the
// instances the master inserts for its seals are seal holders.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/dispatch.h"
#include "platform/com/events.h"
#include "platform/dom/dom.h"
#include "platform/gdi/surface.h"

namespace velumar::control {

class Process;
class WebObjectImpl;

inline constexpr const char* kClassId = "CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81";

// What the container gives a control it hosts.
class ClientSite {
 public:
  virtual ~ClientSite() = default;
  // The page's document; null when the container has none.
  virtual dom::Document* document() = 0;
  // The <object> element that hosts the control.
  virtual dom::Element* element() = 0;
  // The window that hosts the control (0 when there is none).
  virtual intptr_t containerWindow() = 0;
  // The control's rectangle in the container window's client coordinates.
  virtual gdi::Rect objectRect() { return {}; }
  // Takes (true) or releases (false) the pointer capture for the control;
  // true when the container did so.
  virtual bool SetCapture(bool capture) {
    (void)capture;
    return false;
  }
};

// The site of a control in a page model of its own (the verifier, tests,
// benchmarks): a document, the <object> element and a container window.
class DocumentSite : public ClientSite {
 public:
  DocumentSite(dom::Document* doc, dom::Element* element, intptr_t window = 0)
      : doc_(doc), element_(element), window_(window) {}
  dom::Document* document() override { return doc_; }
  dom::Element* element() override { return element_; }
  intptr_t containerWindow() override { return window_; }

 private:
  dom::Document* doc_;
  dom::Element* element_;
  intptr_t window_;
};

// True when an <object> element's classid names this control (without case).
bool IsControlClassId(std::string_view classid);

// The IWebObject members (DISPIDs 1-66) and the _IWebObjectEvents events (1-10).
const com::DispatchTable& WebObjectTable();
const com::DispatchTable& WebObjectEventsTable();

class WebObject final : public com::Dispatchable, public std::enable_shared_from_this<WebObject> {
 public:
  // A new instance registered with the process; it gets its role at SetClientSite.
  static std::shared_ptr<WebObject> Create(Process& process);
  ~WebObject() override;
  WebObject(const WebObject&) = delete;
  WebObject& operator=(const WebObject&) = delete;

  const com::DispatchTable& Table() const override { return WebObjectTable(); }
  com::HRESULT Invoke(com::DISPID id, com::MemberKind kind, std::span<const com::Variant> args,
                      com::Variant& result) override;

  // IOleObject::SetClientSite: a null site changes nothing.
  void SetClientSite(std::shared_ptr<ClientSite> site);
  // IOleInPlaceObject::SetObjectRects: the control's new rectangle in the
  // container. An instance without page role resizes its handwriting surface.
  void SetObjectRects(const gdi::Rect& rect);
  // IOleInPlaceObjectWindowless::OnWindowMessage: the pointer messages of a
  // windowless control, lParam in container client coordinates. Never
  // reports a message as consumed (S_FALSE).
  com::HRESULT OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // The connection point of _IWebObjectEvents.
  com::ConnectionPoint& Events();
  // The opaque identity that WebSInfoOne returns.
  uint32_t Handle() const;

  WebObjectImpl& impl() { return *impl_; }
  const WebObjectImpl& impl() const { return *impl_; }

 private:
  explicit WebObject(Process& process);
  std::unique_ptr<WebObjectImpl> impl_;
};

}  // namespace velumar::control
