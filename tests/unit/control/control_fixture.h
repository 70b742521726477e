// A page with controls for unit tests: a document, a Process with a fake user
// interface and a manual clock, and helpers that call members by name as
// page script does.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/page/html_page.h"
#include "control/process.h"
#include "control/web_object.h"
#include "control/web_object_impl.h"
#include "platform/clock/clock.h"
#include "platform/dom/dom.h"
#include "platform/text/ansi.h"
#include "support/fake_ui.h"

namespace velumar::testing {

// A control's site in the test page, with a container window.
class TestSite : public control::DocumentSite {
 public:
  TestSite(dom::Document* doc, dom::Element* element) : DocumentSite(doc, element, 0x1000) {}
  // A holder's <object> fills its <div>: the div's style box.
  gdi::Rect objectRect() override {
    dom::Node* parent = element() != nullptr ? element()->parent() : nullptr;
    dom::Element* div = parent != nullptr ? parent->AsElement() : nullptr;
    if (div == nullptr) return {};
    int32_t l = div->StylePixel("left"), t = div->StylePixel("top");
    return {l, t, l + div->StylePixel("width"), t + div->StylePixel("height")};
  }
  bool SetCapture(bool capture) override {
    captured = capture;
    return true;
  }
  bool captured = false;
};

struct CallResult {
  com::HRESULT hr;
  com::Variant value;
  std::string text() const {
    return value.type() == com::Variant::Type::Bstr ? text::Utf16ToUtf8(value.bstr()) : "";
  }
  int32_t number() const { return value.type() == com::Variant::Type::I4 ? value.i4() : -99999; }
};

inline com::Variant Arg(const char* utf8) { return com::Variant::Bstr(text::Utf8ToUtf16(utf8)); }
inline com::Variant Arg(const std::string& utf8) { return Arg(utf8.c_str()); }
inline com::Variant Arg(int v) { return com::Variant::I4(v); }

class ControlFixture : public ::testing::Test {
 protected:
  static constexpr const char* kObject =
      "<object classid='CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81' id=%s></object>";

  // Loads a page and creates and sites a control for every <object> of the class.
  void LoadPage(const std::string& bodyHtml) {
    doc = dom::ParseDocument("<html><body>" + bodyHtml + "</body></html>");
    size_t first = objects.size();
    for (dom::Element* e : doc->All()) {
      if (e->IsTag("object") && control::IsControlClassId(e->AttributeOr("classid"))) {
        auto object = control::WebObject::Create(process);
        e->object = object;
        objects.push_back(object);
      }
    }
    size_t i = first;
    for (dom::Element* e : doc->All()) {
      if (e->object) objects[i++]->SetClientSite(std::make_shared<TestSite>(doc.get(), e));
    }
  }

  static std::string ObjectHtml(const std::string& id) {
    return "<object classid='CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81' id=" + id + "></object>";
  }

  control::WebObject& master() { return *objects.at(0); }

  // Inserts the holder markup of seal element `id` (UTF-8) at the start of
  // the body, as showing a seal does, and creates and sites its control.
  std::shared_ptr<control::WebObject> InsertHolder(const std::string& id) {
    std::shared_ptr<control::WebObject> holder;
    doc->onObjectInserted = [&](dom::Document& d, dom::Element& e) {
      holder = control::WebObject::Create(process);
      e.object = holder;
      holder->SetClientSite(std::make_shared<TestSite>(&d, &e));
    };
    process.creatingHolder = true;
    doc->InsertAdjacentHtml(*doc->body(), "afterBegin", control::page::HolderHtml(id, false));
    process.creatingHolder = false;
    doc->onObjectInserted = nullptr;
    EXPECT_TRUE(holder) << id;
    if (holder) objects.push_back(holder);
    return holder;
  }

  // Inserts a holder for a new seal named `name` the way showing a seal does.
  control::WebObject& AddHolder(const std::string& name) {
    std::shared_ptr<control::WebObject> holder = InsertHolder(name);
    control::SealEntry entry;
    entry.name = process.ansi().FromUtf8(name);
    entry.elementId = entry.name;
    auto& m = master().impl();
    control::SealEntry& added = m.AddEntry(entry);
    m.AdoptHolder(added, *holder, doc->ElementById(name));
    return *holder;
  }

  CallResult Call(control::WebObject& target, const std::string& name,
                  std::vector<com::Variant> args = {},
                  com::MemberKind kind = com::MemberKind::Method) {
    auto id = target.Table().IdOfName(name);
    EXPECT_TRUE(id.has_value()) << name;
    CallResult r{com::E_FAIL, {}};
    if (!id) return r;
    if (kind == com::MemberKind::Method && !target.Table().IsMethod(*id))
      kind = com::MemberKind::PropGet;
    r.hr = com::InvokeFromScript(target, *id, kind, args, r.value);
    return r;
  }
  CallResult Put(control::WebObject& target, const std::string& name, com::Variant v) {
    return Call(target, name, {std::move(v)}, com::MemberKind::PropPut);
  }

  FakeUi ui;
  clock::ManualClock clock;
  control::Process process{ui, clock};
  std::shared_ptr<dom::Document> doc;
  std::vector<std::shared_ptr<control::WebObject>> objects;
};

}  // namespace velumar::testing
