/*
 * Checks how controls divide into a master and dependents, and how they find each other. Tests
 * load a page or create controls directly, then compare the role state in impl() with what script
 * sees through Call. A control names its master by a numeric handle that process.instances()
 * resolves, so handle lifetime and uniqueness are covered as well. Later tests add list entries
 * from event sinks and message boxes while a walk is running, and the last ones cover timer
 * cleanup and the event table.
 */
#include "control/page/holders.h"
#include "control_fixture.h"

namespace velumar::testing {
namespace {

using com::S_FALSE;
using com::S_OK;

class RolesTest : public ControlFixture {};

TEST_F(RolesTest, TheElementNamedDVelumarSealIsTheMaster) {
  LoadPage(ObjectHtml("DVelumarSeal") + ObjectHtml("second"));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_TRUE(objects[0]->impl().IsMaster());
  EXPECT_FALSE(objects[1]->impl().IsMaster());
  EXPECT_FALSE(objects[1]->impl().isHolder());

  // A control that is neither master nor holder answers S_FALSE with empty text, while the same
  // call on the master gives S_OK.
  CallResult own = Call(*objects[1], "GetStoreData");
  EXPECT_EQ(own.hr, S_FALSE);
  EXPECT_EQ(own.text(), "");
  EXPECT_EQ(Call(*objects[0], "GetStoreData").hr, S_OK);
}

TEST_F(RolesTest, ALoneControlWithAnotherIdIsItsOwnMaster) {
  LoadPage(ObjectHtml("seal1"));
  EXPECT_TRUE(master().impl().IsMaster());
  EXPECT_EQ(Call(master(), "GetRetCodeStr", {Arg(0)}).text(), "处理成功");
}

TEST_F(RolesTest, IdentitiesAreDistinctStableNonZeroAndNotAddresses) {
  LoadPage(ObjectHtml("DVelumarSeal") + ObjectHtml("second"));
  int32_t a = Call(*objects[0], "WebSInfoOne").number();
  int32_t b = Call(*objects[1], "WebSInfoOne").number();
  EXPECT_NE(a, 0);
  EXPECT_NE(b, 0);
  EXPECT_NE(a, b);
  // The name differs only in letter case, so this covers case-insensitive lookup as well as a
  // stable identity.
  EXPECT_EQ(a, Call(*objects[0], "webSinfoone").number());
  auto address = reinterpret_cast<uintptr_t>(objects[0].get());
  // Handles have 32 bits, so the address is cut to its low 32 bits before comparing.
  EXPECT_NE(static_cast<uint32_t>(a), static_cast<uint32_t>(address));
  EXPECT_EQ(process.instances().Resolve(static_cast<uint32_t>(a)), objects[0]);
}

TEST_F(RolesTest, HandlesAreNeverReusedAndDeadOnesResolveToNothing) {
  auto first = control::WebObject::Create(process);
  // Read the handle before the reset; the object is gone afterwards.
  uint32_t h = first->Handle();
  first.reset();
  EXPECT_EQ(process.instances().Resolve(h), nullptr);
  auto second = control::WebObject::Create(process);
  // The new object may land at the freed address, so a handle derived from the address could
  // repeat here.
  EXPECT_NE(second->Handle(), h);
  EXPECT_EQ(process.instances().Resolve(0), nullptr);
  EXPECT_EQ(process.instances().Resolve(h ^ 0x1234), nullptr);
}

TEST_F(RolesTest, AMasterIsFoundOnlyThroughTheRegistry) {
  // A handle that no live instance of this process state has resolves to nothing.
  LoadPage(ObjectHtml("DVelumarSeal"));
  auto other = control::WebObject::Create(process);
  other->impl().SetMaster(master().Handle() + 1000);
  EXPECT_EQ(other->impl().Master(), nullptr);
  EXPECT_FALSE(other->impl().IsMaster());
  // The earlier failed lookup must not stick: once a live handle is set, Master() finds the
  // object.
  other->impl().SetMaster(master().Handle());
  EXPECT_EQ(other->impl().Master(), objects[0]);
}

TEST_F(RolesTest, AHolderCreatedWhileInsertingTakesTheMaster) {
  LoadPage(ObjectHtml("DVelumarSeal"));
  control::WebObject& holder = AddHolder("seal1");
  EXPECT_TRUE(holder.impl().isHolder());
  EXPECT_EQ(holder.impl().Master(), objects[0]);
  EXPECT_FALSE(holder.impl().IsMaster());
  // The holder answers S_FALSE even for its own seal; the master's list is what finds "seal1".
  EXPECT_EQ(Call(holder, "FindSeal", {Arg(""), Arg(0)}).hr, S_FALSE);
  EXPECT_EQ(Call(master(), "FindSeal", {Arg(""), Arg(0)}).text(), "seal1");
}

TEST_F(RolesTest, TheMasterCollectsTheEditableFieldsOfThePage) {
  LoadPage(ObjectHtml("DVelumarSeal") +
           "<form><input name=a><input name=b readonly><input id=c type=text>"
           "<input name=d type=hidden><input name=e type=checkbox><textarea name=f></textarea>"
           "<textarea name=g disabled></textarea><select name=h></select>"
           "<select name=i disabled></select><input></form>");
  std::vector<std::string> names;
  for (const auto& f : master().impl().fieldList) names.push_back(f.name);
  // "c" has no name attribute and is listed by its id. The hidden "d" stays, while read-only,
  // disabled, checkbox and nameless fields drop out.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "d", "f", "h"}));
  EXPECT_TRUE(master().impl().hasLockableFields);
}

class EventRecorder : public com::EventSink {
 public:
  void OnEvent(com::DISPID id, std::span<const com::Variant> args) override {
    // An event without arguments is recorded with an empty string, so it still counts in
    // comparisons.
    events.push_back({id, args.empty() ? std::u16string() : args[0].bstr()});
  }
  std::vector<std::pair<com::DISPID, std::u16string>> events;
};

TEST_F(RolesTest, HolderEventsFireFromTheMastersConnectionPointToEverySink) {
  LoadPage(ObjectHtml("DVelumarSeal"));
  control::WebObject& holder = AddHolder("seal1");
  auto a = std::make_shared<EventRecorder>();
  auto b = std::make_shared<EventRecorder>();
  auto onHolder = std::make_shared<EventRecorder>();
  master().Events().Advise(a);
  master().Events().Advise(b);
  holder.Events().Advise(onHolder);
  holder.impl().Fire(control::Event::SealMoved, "seal1");
  const std::vector<std::pair<com::DISPID, std::u16string>> want = {{4, u"seal1"}};
  EXPECT_EQ(a->events, want);
  EXPECT_EQ(b->events, want);
  EXPECT_TRUE(onHolder->events.empty());
}

// A handler that grows the seal list while the list is being walked, as page
// script may do from an event.
class GrowingSink : public com::EventSink {
 public:
  // Keeps a plain reference, so the master must outlive the sink's last event.
  explicit GrowingSink(control::WebObjectImpl& master) : master_(master) {}
  void OnEvent(com::DISPID id, std::span<const com::Variant>) override {
    ids.push_back(id);
    // Adding 64 entries per event makes it likely that a contiguous list reallocates, which would
    // leave a reference or iterator held by the walk dangling.
    for (int i = 0; i < 64; ++i)
      master_.AddEntry({0, "x" + std::to_string(i), "x", "", {}, false, 0, 0});
  }
  std::vector<com::DISPID> ids;

 private:
  control::WebObjectImpl& master_;
};

TEST_F(RolesTest, EventHandlersMayGrowTheListDuringAWalk) {
  LoadPage(ObjectHtml("DVelumarSeal"));
  AddHolder("a");
  AddHolder("b");
  auto sink = std::make_shared<GrowingSink>(master().impl());
  master().Events().Advise(sink);
  EXPECT_EQ(Call(master(), "LockSealPosition", {Arg("")}).number(), 0);
  EXPECT_EQ(Call(master(), "DelSeal", {Arg("")}).number(), 0);
  EXPECT_TRUE(objects[1]->impl().deleted);
  EXPECT_TRUE(objects[2]->impl().deleted);
  // Locking fires 6 for "a" and "b", then deleting fires 3 for both. The 128 entries added during
  // the lock walk fire nothing.
  EXPECT_EQ(sink->ids, (std::vector<com::DISPID>{6, 6, 3, 3}));
}

// A message box runs a modal loop in which page script may grow the list;
// VerifySeal shows one for each seal whose protected fields changed.
TEST_F(RolesTest, MessageBoxesDuringAWalkMayGrowTheList) {
  LoadPage(ObjectHtml("DVelumarSeal"));
  for (const char* name : {"a", "b", "c"}) {
    control::WebObjectImpl& h = AddHolder(name).impl();
    h.record.signature = {1, 2, 3};
    h.record.digestSigned = true;  // the zero digest never matches the page
  }
  control::WebObjectImpl& m = master().impl();
  ui.whileMessageShown = [&m] {
    for (int i = 0; i < 64; ++i)
      m.AddEntry({0, "x" + std::to_string(i), "x", "", {}, false, 0, 0});
  };
  EXPECT_EQ(Call(master(), "VerifySeal", {Arg("")}).number(), -293);
  // One box each for "a", "b" and "c", none for added entries. Count before VerifyDoc, which may
  // show more.
  EXPECT_EQ(ui.shown.size(), 3u);
  EXPECT_EQ(Call(master(), "VerifyDoc", {Arg("")}).number(), -293);
}

TEST_F(RolesTest, PendingPageTimersGoWithTheProcessState) {
  // Declared outside the block so that its timers can still be inspected after the process state
  // is destroyed.
  FakeUi otherUi;
  {
    control::Process other(otherUi, clock);
    auto master = control::WebObject::Create(other);
    master->impl().SetMaster(master->Handle());
    master->impl().containerWindow = 0x1000;
    control::page::ArmDocumentRecheck(master->impl());
    control::page::ArmOverlayClick(master->impl());
    // Proves both timers were pending; otherwise the final empty check could pass without anything
    // having been armed.
    EXPECT_EQ(otherUi.timers.size(), 2u);
  }
  EXPECT_TRUE(otherUi.timers.empty());
}

TEST_F(RolesTest, EventTableHasTheTenEvents) {
  const auto& events = control::WebObjectEventsTable().members();
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(events[5].name, "NotifySealLockPostion");
  // Indexes start at zero, so the tenth entry carries id 10.
  EXPECT_EQ(events[9].id, 10);
}

}  // namespace
}  // namespace velumar::testing
