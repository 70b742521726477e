// Page sessions under test: a scripted user, a session opened from the
// mirror of a parsed page (elements chosen as the page shim chooses them),
// and requests made as JSON the way the shim makes them.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/session_host.h"
#include "platform/clock/clock.h"
#include "platform/dom/dom.h"
#include "platform/scripted/scripted_user.h"

namespace velumar::testing {

using nlohmann::json;

inline constexpr const char* kClassId = "CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81";

// True for the elements the shim mirrors.
inline bool Mirrored(const dom::Element& e) {
  for (const char* tag : {"html", "body", "form", "input", "select", "textarea", "button", "object"})
    if (e.IsTag(tag)) return true;
  return e.HasAttribute("id") || e.HasAttribute("name");
}

// The full mirror of a parsed page, keys 1, 2, ... in document order.
inline json FullMirror(const dom::Document& doc) {
  json nodes = json::array();
  std::unordered_map<const dom::Node*, int64_t> keys;
  int64_t next = 1;
  for (dom::Element* e : doc.All()) {
    if (!Mirrored(*e)) continue;
    int64_t parent = 0;
    for (dom::Node* p = e->parent(); p != nullptr; p = p->parent()) {
      if (auto it = keys.find(p); it != keys.end()) {
        parent = it->second;
        break;
      }
    }
    const int64_t key = next++;
    keys[e] = key;
    json node = {{"k", key}, {"p", parent}, {"t", e->tag()}};
    json attributes = json::array();
    for (const auto& [name, value] : e->attributes()) attributes.push_back({name, value});
    if (!attributes.empty()) node["a"] = attributes;
    if (e->IsTag("input") || e->IsTag("select") || e->IsTag("textarea")) node["v"] = e->Value();
    nodes.push_back(node);
  }
  return {{"full", true}, {"nodes", nodes}, {"scroll", {doc.scrollLeft, doc.scrollTop}}};
}

inline json OpenRequest(const std::string& html) {
  auto doc = dom::ParseDocument(html);
  return {{"op", "open"},
          {"v", 1},
          {"url", "https://forms.example.cn/form.html"},
          {"charset", "UTF-8"},
          {"window", {{"left", 100}, {"top", 50}}},
          {"page", FullMirror(*doc)}};
}

// The key the full mirror of `html` gives the element with `id`.
inline int64_t KeyOfId(const std::string& html, const std::string& id) {
  auto doc = dom::ParseDocument(html);
  int64_t next = 1;
  for (dom::Element* e : doc->All()) {
    if (!Mirrored(*e)) continue;
    if (dom::SameNoCase(e->id(), id)) return next;
    ++next;
  }
  return 0;
}

class SessionFixture : public ::testing::Test {
 protected:
  void Open(const std::string& html, size_t memoryCap = 256u << 20) {
    agent::PageSessionConfig config;
    config.origin = "https://forms.example.cn";
    config.tempDir = "/tmp";
    config.ui = &user;
    config.memoryCap = memoryCap;
    config.asyncEvent = [this](std::string text) { asyncEvents.push_back(json::parse(text)); };
    config.consentToSign = consent;
    std::string error;
    session = agent::OpenPageSession(std::move(config), OpenRequest(html).dump(), &error);
    ASSERT_NE(session, nullptr) << error;
  }

  json Request(const json& request) {
    std::string reply = session->Handle(request.dump());
    json parsed = json::parse(reply, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << reply;
    EXPECT_TRUE(parsed.is_object()) << reply;
    return parsed;
  }

  json CallMember(int64_t key, const std::string& member, json args = json::array(),
                  const char* op = "call") {
    return Request({{"op", op}, {"k", key}, {"member", member}, {"args", std::move(args)}});
  }

  clock::ManualClock clock;
  scripted::ScriptedUser user{clock};
  std::unique_ptr<agent::PageSession> session;
  std::vector<json> asyncEvents;
  std::function<bool()> consent;  // the session's question before signing
};

}  // namespace velumar::testing
