// A page host whose <object classid="CLSID:FAKE"> elements host a small fake
// scriptable object, with console output and error reports captured.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/page_host.h"
#include "platform/com/dispatch.h"
#include "platform/com/events.h"

namespace velumar::host::testing {

// The ids are the case labels of FakeObject::Invoke, so a new member needs a row here and a case
// there. Count has two rows under id 3, one to read and one to write, and Invoke tells them apart
// by kind.
inline const com::DispatchTable& FakeTable() {
  using com::MemberKind;
  using com::ParamType;
  using com::ResultKind;
  static const com::DispatchTable table({
      {1, "Echo", MemberKind::Method, {ParamType::Bstr}, ResultKind::Bstr},
      {2, "Add", MemberKind::Method, {ParamType::I4, ParamType::I4}, ResultKind::I4},
      {3, "Count", MemberKind::PropGet, {}, ResultKind::I4},
      {3, "Count", MemberKind::PropPut, {ParamType::I4}, ResultKind::None},
      {4, "Fail", MemberKind::Method, {}, ResultKind::I4},
      {5, "Later", MemberKind::Method, {}, ResultKind::NotWritten},
      {6, "Fire", MemberKind::Method, {ParamType::Bstr}, ResultKind::None},
      {7, "Ask", MemberKind::Method, {}, ResultKind::Bstr},
      {8, "Insert", MemberKind::Method, {ParamType::Bstr}, ResultKind::I4},
      {9, "Boxes", MemberKind::Method, {}, ResultKind::None},
  });
  return table;
}

// FakeObject raises only id 1, from its Fire member. A test that wants id 2 has to raise it
// through the public events field.
inline const com::DispatchTable& FakeEvents() {
  static const com::DispatchTable table({
      {1, "NotifyDone", com::MemberKind::Method, {com::ParamType::Bstr}, com::ResultKind::None},
      {2, "NotifyOther", com::MemberKind::Method, {com::ParamType::Bstr}, com::ResultKind::None},
  });
  return table;
}

class FakeObject final : public com::Dispatchable {
 public:
  explicit FakeObject(PageHost& host) : host_(host) {}
  const com::DispatchTable& Table() const override { return FakeTable(); }
  // Reads args by position without checking how many came, so the caller must pass what the
  // member's row in FakeTable declares. Each call is logged before the switch, so one that fails
  // or has an unknown id is in calls too.
  com::HRESULT Invoke(com::DISPID id, com::MemberKind kind, std::span<const com::Variant> args,
                      com::Variant& result) override {
    calls.push_back({id, kind, std::vector<com::Variant>(args.begin(), args.end())});
    switch (id) {
      case 1:
        result = args[0];
        return com::S_OK;
      case 2:
        result = com::Variant::I4(args[0].i4() + args[1].i4());
        return com::S_OK;
      case 3:
        if (kind == com::MemberKind::PropPut)
          count = args[0].i4();
        else
          result = com::Variant::I4(count);
        return com::S_OK;
      case 4:
        return com::E_FAIL;
      case 5:
        // S_FALSE is a success code, so the caller sees a call that worked but left result
        // unwritten.
        return com::S_FALSE;
      case 6:
        events.Fire(1, args);
        return com::S_OK;
      case 7: {
        // A login dialog that stays open until the PIN is "1234".
        ui::DialogRequest request;
        request.id = 219;
        request.title = "Login";
        request.fields = {{"user", "User", "guest", false, 8}, {"pin", "PIN", "", true, 0}};
        ui::DialogResult r = host_.user().RunDialog(request, [](const ui::DialogResult& d) {
          auto pin = d.fields.find("pin");
          return pin != d.fields.end() && pin->second == "1234";
        });
        // Only the PIN has to be typed: user starts as "guest", so an answer that leaves that
        // field alone gives "guest" back.
        std::string answer =
            r.button == ui::DialogResult::Button::Cancel ? "cancel" : r.fields.at("user");
        result = com::Variant::Bstr(host_.process().ansi().ToUtf16(answer));
        return com::S_OK;
      }
      case 8: {
        // Inserts markup (a holder with a nested object) from inside a call.
        std::u16string html16 = args[0].bstr();
        // Each UTF-16 unit is narrowed to one char, so the markup has to be ASCII.
        std::string html(html16.begin(), html16.end());
        dom::Document* doc = host_.document();
        result =
            com::Variant::I4(doc->InsertAdjacentHtml(*doc->body(), "afterBegin", html) ? 1 : 0);
        return com::S_OK;
      }
      case 9: {
        // A list dialog with static texts whose OK shows a box it owns, then
        // a box of the control's window that is topmost and task-modal.
        ui::DialogRequest request;
        request.id = 208;
        request.title = "List";
        request.texts = {"prompt", "caption"};
        // The handler runs while the dialog is still open, which gives the owned box its owner;
        // returning true then lets the dialog close.
        host_.user().RunDialog(request, [this](const ui::DialogResult&) {
          host_.user().ShowMessage(
              {"owned", "t", ui::Icon::Information, ui::Buttons::Ok, ui::Owner::Dialog});
          return true;
        });
        host_.user().ShowMessage(
            {"control", "t", ui::Icon::Error, ui::Buttons::Ok, ui::Owner::Control, true, true});
        return com::S_OK;
      }
      default:
        return com::DISP_E_MEMBERNOTFOUND;
    }
  }

  struct Call {
    com::DISPID id;
    com::MemberKind kind;
    std::vector<com::Variant> args;
  };
  std::vector<Call> calls;
  int32_t count = 0;
  com::ConnectionPoint events;

 private:
  PageHost& host_;
};

class HostTest : public ::testing::Test {
 protected:
  // The factory declines elements with another class id by returning nullopt. For a match,
  // objects_ keeps a share of the object, so tests can read its calls afterwards and the pointer
  // to its events member stays valid.
  HostTest()
      : host_([this](PageHost& h, dom::Document&, dom::Element& e) -> std::optional<HostedObject> {
          if (e.AttributeOr("classid") != "CLSID:FAKE") return std::nullopt;
          auto object = std::make_shared<FakeObject>(h);
          e.object = object;
          objects_.push_back(object);
          return HostedObject{object, &object->events, &FakeEvents()};
        }) {
    host_.out = [this](const std::string& line) { out_.push_back(line); };
    host_.err = [this](const std::string& line) { err_.push_back(line); };
  }

  void Load(const std::string& html) {
    host_.LoadPage(html, VELUMAR_SOURCE_DIR "/tests/pages", "test.html");
  }
  // Loads a page whose body holds one fake object "o" and runs `script` in it.
  void RunWithObject(const std::string& script, const std::string& extraBody = {}) {
    // The object comes before the script, so the script can use o as it runs. The script text is
    // pasted in unescaped and must not contain a closing script tag.
    Load("<html><body><object id=o classid='CLSID:FAKE'></object>" + extraBody + "<script>" +
         script + "</script></body></html>");
    host_.RunTimers();
  }
  // Ends each line with a newline, so the lines a and b give "a\nb\n" and no output gives an empty
  // string.
  std::string Out() const {
    std::string all;
    for (const auto& l : out_) all += l + "\n";
    return all;
  }
  std::string Err() const {
    std::string all;
    for (const auto& l : err_) all += l + "\n";
    return all;
  }

  std::vector<std::shared_ptr<FakeObject>> objects_;
  std::vector<std::string> out_;
  std::vector<std::string> err_;
  // Declared last, so it is built after and destroyed before the vectors its callbacks write to.
  PageHost host_;
};

}  // namespace velumar::host::testing
