// Page sessions: member calls answer what velumar-host answers for the same
// page (results, script errors, events in order, the holders inserted and
// their pictures), the mirror keeps the model in step with the page, and bad
// requests are refused without running anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/base64.h"
#include "host/page_host.h"
#include "host/page_snapshot.h"
#include "unit/session/session_fixture.h"
#include "unit/control/store_fixture.h"
#include "unit/crypto/signing_support.h"

namespace velumar::testing {
namespace {

std::string FormPage() {
  return std::string("<html><head><meta charset=utf-8></head><body>"
                     "<form name=form1 id=form1><input type=hidden name=SealData value=''>"
                     "<input type=text name=title value='合同' readonly>"
                     "<textarea name=memo>备注</textarea></form>"
                     "<div id=anchor1 style='position:absolute;left:200px;top:300px'></div>"
                     "<object classid='") +
         kClassId + "' id=DVelumarSeal></object></body></html>";
}

std::string StoredRecord(const std::string& name, int x, int y, const std::string& anchor = "") {
  TextRecordSpec spec;
  spec.name = name;
  spec.x = x;
  spec.y = y;
  spec.anchor = anchor;
  spec.sealData = crypto::Base64Encode(MakeSealData("seal-" + name));
  return TextRecord(spec);
}

// One step of the comparison: a member read, assigned or called.
struct Step {
  std::string kind;  // call, get, put
  std::string member;
  json args;
};

std::vector<Step> Steps() {
  const std::string data = StoredRecord("s1", 10, 20) + StoredRecord("s2", 5, 6, "anchor1");
  return {
      {"call", "GetRetCodeStr", {0}},
      {"call", "getretcodestr", {-5}},
      {"call", "GetRetCodeStr", json::array()},      // a missing argument throws
      {"call", "GetRetCodeStr", {"not a number"}},  // so does a type mismatch
      {"get", "HttpAddress", json::array()},
      {"put", "HTTPADDRESS", {"http://127.0.0.1:1/seal"}},
      {"get", "HttpAddress", json::array()},
      {"get", "NoSuchMember", json::array()},
      {"call", "SetStoreData", {data}},
      {"call", "ShowWebSeals", json::array()},
      {"call", "GetStoreData", json::array()},
      {"call", "GetSealPosX", {"s1"}},
      {"call", "SetCurrentForm", {"form1"}},
      {"call", "GetCurrentFormName", json::array()},
      {"call", "LockSeal", {"s1", 1}},
      {"call", "DelSeal", {"s2"}},
      {"call", "GetStoreData", json::array()},
  };
}

// What page script sees of one step: the result or the error, and the
// events handlers got during it.
json Outcome(const json& value, bool undefined, const json& error, const json& events) {
  json o = {{"events", events}};
  if (!error.is_null())
    o["error"] = error;
  else if (undefined)
    o["undefined"] = true;
  else
    o["result"] = value;
  return o;
}

// Runs the steps in velumar-host over the page; the outcomes as JSON, and
// the host's page afterwards through `after`.
json HostOutcomes(const std::vector<Step>& steps, std::string* holderHtml,
                  std::string* snapshot) {
  json calls = json::array();
  for (const Step& s : steps) calls.push_back({s.kind, s.member, s.args});
  std::string script = R"(
var o = document.getElementById('DVelumarSeal'), ev = [], log = [];
var names = ['NotifyBeforeCreateSeal', 'NotifyAfterCreateSeal', 'NotifyDelSeal',
  'NotifySealMoved', 'NotifySealMoveStart', 'NotifySealLockPostion', 'NotifySealUnLockPostion',
  'NotifySaveHandWriteData', 'NotifyShowComplete', 'NotifyBeforeDelSeal'];
for (var i = 0; i < names.length; i++)
  o.attachEvent(names[i], (function (n) { return function (a) { ev.push([n, a]); }; })(names[i]));
var calls = )" + calls.dump() + R"(;
var holder = '';
for (var i = 0; i < calls.length; i++) {
  var c = calls[i], r = {};
  ev = [];
  try {
    var v = undefined;
    if (c[0] == 'get') v = o[c[1]];
    else if (c[0] == 'put') o[c[1]] = c[2][0];
    else v = o[c[1]].apply(o, c[2]);
    if (v === undefined) r.undefined = true; else r.result = v;
  } catch (e) { r.error = {message: e.message, number: e.number}; }
  r.events = ev;
  log.push(r);
  if (c[1] == 'ShowWebSeals') holder = document.getElementById('s1').outerHTML;
}
console.log(JSON.stringify({log: log, holder: holder}));
)";
  std::string printed;
  host::PageHost host;
  host.out = [&](const std::string& line) { printed += line; };
  host.err = [](const std::string& line) { ADD_FAILURE() << line; };
  host.LoadPage(FormPage(), ".", "form.html");
  host.RunScript(script, "steps.js");
  json out = json::parse(printed, nullptr, false);
  EXPECT_FALSE(out.is_discarded()) << printed;
  *holderHtml = out["holder"];
  *snapshot = host::SnapshotHtml(*host.document());
  return out["log"];
}

class SessionTwin : public SessionFixture {};

TEST_F(SessionTwin, MembersAnswerAsTheHeadlessHostDoes) {
  const std::vector<Step> steps = Steps();
  std::string hostHolder, hostSnapshot;
  json expected = HostOutcomes(steps, &hostHolder, &hostSnapshot);
  ASSERT_EQ(expected.size(), steps.size());

  Open(FormPage());
  const int64_t master = KeyOfId(FormPage(), "DVelumarSeal");
  std::vector<json> replies;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    json reply = CallMember(master, s.member, s.args, s.kind.c_str());
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    json events = json::array();
    for (const json& e : reply["events"]) {
      EXPECT_EQ(e["k"], master);
      events.push_back({e["name"], e["args"][0]});
    }
    json got = Outcome(reply.contains("result") ? reply["result"] : json(),
                       !reply.contains("result") || reply.contains("unknown"),
                       reply.contains("error") ? reply["error"] : json(), events);
    EXPECT_EQ(got, expected[i]) << s.kind << " " << s.member;
    replies.push_back(reply);
  }
  // The steps did what they are for, so the comparison means something.
  EXPECT_TRUE(expected[2].contains("error"));
  EXPECT_NE(expected[10]["result"].get<std::string>().find("s2"), std::string::npos);
  EXPECT_EQ(expected[16]["result"].get<std::string>().find("s2"), std::string::npos);
  bool deleted = false;
  for (const json& e : expected[15]["events"]) deleted |= e[0] == "NotifyDelSeal" && e[1] == "s2";
  EXPECT_TRUE(deleted) << expected[15].dump();

  // ShowWebSeals inserted both holders: the plain one first in the body, the
  // anchored one first in its anchor, as the host's page has them.
  const json& shown = replies[9];
  std::vector<json> inserts;
  for (const json& op : shown["page"])
    if (op["op"] == "insert") inserts.push_back(op);
  ASSERT_EQ(inserts.size(), 2u) << shown["page"].dump();
  const json* plain = nullptr;
  for (const json& op : inserts) {
    if (op["html"].get<std::string>().find("id=\"DD") == std::string::npos &&
        op["html"].get<std::string>().find("id=DD") == std::string::npos)
      plain = &op;
    else
      EXPECT_EQ(op["p"], KeyOfId(FormPage(), "anchor1")) << op.dump();
  }
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ((*plain)["p"], 2);  // the body: html 1, body 2
  EXPECT_EQ((*plain)["after"], 0);
  EXPECT_EQ((*plain)["html"], hostHolder);

  // Every shown holder's picture equals the host's (the snapshot's data URL).
  ASSERT_EQ(shown["pictures"].size(), 2u) << shown["pictures"].dump();
  for (const json& p : shown["pictures"]) {
    const std::string png = p["png"];
    ASSERT_FALSE(png.empty());
    EXPECT_NE(hostSnapshot.find("data:image/png;base64," + png), std::string::npos);
    EXPECT_EQ(p["w"], 40);
    EXPECT_EQ(p["h"], 30);
  }
  // DelSeal hid the anchored holder.
  bool hidden = false;
  for (const json& op : replies[15]["page"])
    if (op["op"] == "attr" && op.contains("set"))
      for (const json& a : op["set"])
        hidden |= a[0] == "style" && a[1].get<std::string>().find("visibility: hidden") !=
                                         std::string::npos;
  EXPECT_TRUE(hidden) << replies[15]["page"].dump();
}

class SessionPage : public SessionFixture {};

TEST_F(SessionPage, AMemberWithNothingChangedCarriesNoPageWork) {
  Open(FormPage());
  const int64_t master = KeyOfId(FormPage(), "DVelumarSeal");
  json reply = CallMember(master, "GetRetCodeStr", {0});
  EXPECT_TRUE(reply["page"].empty()) << reply.dump();
  EXPECT_TRUE(reply["pictures"].empty());
  EXPECT_TRUE(reply["events"].empty());
  EXPECT_EQ(reply["hr"], 0);
}

// Which mirrored attributes a reply sets and removes on the element `key`.
std::pair<std::vector<std::string>, std::vector<std::string>> AttrChanges(const json& reply,
                                                                          int64_t key) {
  std::vector<std::string> set, del;
  for (const json& op : reply["page"]) {
    if (op["op"] != "attr" || op["k"] != key) continue;
    if (op.contains("set"))
      for (const json& a : op["set"]) set.push_back(a[0]);
    if (op.contains("del"))
      for (const json& d : op["del"]) del.push_back(d);
  }
  return {set, del};
}

TEST_F(SessionPage, FieldLocksReachThePageAndThePageReachesTheModel) {
  Open(FormPage());
  const int64_t master = KeyOfId(FormPage(), "DVelumarSeal");
  const int64_t hidden = 4, title = 5, memo = 6;  // html 1, body 2, form 3
  using Names = std::vector<std::string>;
  // The master's editable fields were taken when it was sited: the text
  // area, not the read-only title, and never the hidden input.
  json reply = CallMember(master, "LockSeal", {"", 1});
  ASSERT_EQ(reply["result"], 0) << reply.dump();
  EXPECT_EQ(AttrChanges(reply, memo), std::make_pair(Names{"readonly"}, Names{}));
  EXPECT_EQ(AttrChanges(reply, title), std::make_pair(Names{}, Names{}));
  EXPECT_EQ(AttrChanges(reply, hidden), std::make_pair(Names{}, Names{}));
  // Locking again changes nothing the page has to apply.
  reply = CallMember(master, "LockSeal", {"", 1});
  EXPECT_EQ(AttrChanges(reply, memo), std::make_pair(Names{}, Names{}));
  // The page's script unlocked the text area itself; the next lock sees that.
  json delta = {{"nodes", {{{"k", memo}, {"a", json::array({json::array({"name", "memo"})})},
                            {"v", "新的备注"}}}}};
  reply = Request({{"op", "call"}, {"k", master}, {"member", "LockSeal"}, {"args", {"", 1}},
                   {"page", delta}});
  EXPECT_EQ(AttrChanges(reply, memo), std::make_pair(Names{"readonly"}, Names{})) << reply.dump();
  reply = CallMember(master, "LockSeal", {"", 0});
  EXPECT_EQ(AttrChanges(reply, memo), std::make_pair(Names{}, Names{"readonly"})) << reply.dump();
}

TEST_F(SessionPage, BadRequestsAreRefusedAndTheSessionGoesOn) {
  Open(FormPage());
  const int64_t master = KeyOfId(FormPage(), "DVelumarSeal");
  const std::vector<std::string> bad = {
      "",
      "not json",
      "[1,2]",
      R"({"op": 5})",
      R"({"op": "launch"})",
      R"({"op": "call", "member": "GetRetCodeStr"})",
      R"({"op": "call", "k": 999, "member": "GetRetCodeStr", "args": [0]})",
      R"({"op": "call", "k": 1, "member": "GetRetCodeStr", "args": [0]})",
      R"({"op": "call", "k": )" + std::to_string(master) +
          R"(, "member": "GetRetCodeStr", "args": [[1]]})",
      R"({"op": "call", "k": )" + std::to_string(master) +
          R"(, "member": "GetRetCodeStr", "args": {"a": 1}})",
      R"({"op": "get", "k": )" + std::to_string(master) +
          R"(, "member": "HttpAddress", "page": {"nodes": [{"k": 77, "v": "x"}]}})",
      R"({"op": "get", "k": )" + std::to_string(master) +
          R"(, "member": "HttpAddress", "page": {"full": true, "nodes": [{"k": 2, "p": 9, "t": "body"}]}})",
      R"({"op": "get", "k": )" + std::to_string(master) +
          R"(, "member": "HttpAddress", "page": {"full": true, "nodes": [{"k": 1, "p": 0, "t": "div"}]}})",
      R"({"op": "get", "k": )" + std::to_string(master) +
          R"(, "member": "HttpAddress", "page": {"nodes": [{"k": 1.5}]}})",
      R"({"op": "mouse", "k": )" + std::to_string(master) + R"(, "kind": "wheel", "x": 1, "y": 1})",
      R"({"op": "mouse", "k": )" + std::to_string(master) +
          R"(, "kind": "click", "x": 99999, "y": 1})",
  };
  for (const std::string& text : bad) {
    std::string raw = session->Handle(text);
    json reply = json::parse(raw, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << raw;
    EXPECT_FALSE(reply["ok"].get<bool>()) << text;
    EXPECT_TRUE(reply["error"].is_string()) << text;
  }
  json good = CallMember(master, "GetRetCodeStr", {0});
  EXPECT_TRUE(good["ok"].get<bool>()) << good.dump();
  EXPECT_TRUE(good["result"].is_string());
}

TEST_F(SessionPage, OpenRefusesWhatIsNoOpenRequest) {
  const std::vector<json> bad = {
      json::array(),
      {{"op", "call"}, {"v", 1}},
      {{"op", "open"}, {"v", 2}, {"page", FullMirror(*dom::ParseDocument(FormPage()))}},
      {{"op", "open"}, {"v", 1}, {"page", {{"nodes", json::array()}}}},
      {{"op", "open"}, {"v", 1}, {"window", "top"}, {"page", FullMirror(*dom::ParseDocument(FormPage()))}},
  };
  for (const json& request : bad) {
    agent::PageSessionConfig config;
    config.ui = &user;
    std::string error;
    EXPECT_EQ(agent::OpenPageSession(config, request.dump(), &error), nullptr) << request.dump();
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(SessionPage, ASessionOverItsMemoryCapIsRefused) {
  Open(FormPage(), 1024);
  json reply = CallMember(KeyOfId(FormPage(), "DVelumarSeal"), "GetRetCodeStr", {0});
  EXPECT_FALSE(reply["ok"].get<bool>());
  EXPECT_EQ(reply["error"], "memory-cap");
}

TEST_F(SessionPage, ARightClickOnAHolderOpensTheMenuAtTheScreenPoint) {
  Open(FormPage());
  const int64_t master = KeyOfId(FormPage(), "DVelumarSeal");
  ASSERT_TRUE(CallMember(master, "SetStoreData", {StoredRecord("s1", 10, 20)})["ok"].get<bool>());
  json shown = CallMember(master, "ShowWebSeals");
  int64_t div = 0;
  for (const json& op : shown["page"])
    if (op["op"] == "insert") div = op["keys"][0];
  ASSERT_NE(div, 0) << shown.dump();
  scripted::UserAnswer dismiss;
  dismiss.kind = scripted::UserAnswer::Kind::Menu;
  user.Push(dismiss);
  json reply = Request({{"op", "mouse"},
                        {"k", div},
                        {"kind", "rclick"},
                        {"x", 5},
                        {"y", 6},
                        {"screenX", 415},
                        {"screenY", 376}});
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  bool menu = false;
  for (const scripted::Shown& s : user.shown()) {
    if (s.kind != "menu") continue;
    menu = true;
    EXPECT_EQ(s.x, 415);
    EXPECT_EQ(s.y, 376);
  }
  EXPECT_TRUE(menu);
}

TEST_F(SessionPage, TheFirstSignatureAsksForConsentUntilItIsGiven) {
  TempDir dir;
  // The PFX is imported into the user's store: one in the test's folder.
  const std::string oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  TestSigner signer = MakeSigner(dir, "s", 2048, "/O=Velumar/CN=origin-test");
  std::string pfx = MakePfx(dir, signer, "p", "TR7590-LowHat");
  std::vector<bool> answers = {false, true};
  size_t asked = 0;
  consent = [&] { return asked < answers.size() ? answers[asked++] : (++asked, false); };
  Open(FormPage());
  const int64_t master = KeyOfId(FormPage(), "DVelumarSeal");
  json set = CallMember(master, "SetSealComment",
                        {"SET_PFX_DATA", 0, 0, crypto::Base64Encode(ReadAll(pfx))});
  ASSERT_EQ(set["result"], "1") << set.dump();
  EXPECT_EQ(asked, 0u);  // choosing a signer signs nothing
  json refused = CallMember(master, "CertSignData", {"abc", "", 0});
  EXPECT_EQ(refused["hr"], 1) << refused.dump();  // S_FALSE: nothing signed
  EXPECT_EQ(asked, 1u);
  json allowed = CallMember(master, "CertSignData", {"abc", "", 0});
  EXPECT_EQ(allowed["hr"], 0) << allowed.dump();
  EXPECT_FALSE(allowed["result"].get<std::string>().empty());
  json again = CallMember(master, "CertSignData", {"abc", "", 0});
  EXPECT_EQ(again["hr"], 0);
  EXPECT_EQ(asked, 2u);  // once allowed, the session does not ask again
  session.reset();
  setenv("XDG_DATA_HOME", oldData.c_str(), 1);
}

}  // namespace
}  // namespace velumar::testing
