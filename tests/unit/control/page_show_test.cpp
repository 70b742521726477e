// Stored seals brought onto the page: holder markup, ShowWebSeals with its
// positions, anchors, forms, failures and locks, MoveSealPosition, the
// zoom's resizing, the page-seals request and the two timers.
#include <gtest/gtest.h>

#include "control/page/holders.h"
#include "control/page/html_page.h"
#include "control/signing.h"
#include "control/store/binary_page.h"
#include "control/store/binary_record.h"
#include "crypto/digest.h"
#include "crypto/machine_identity.h"
#include "platform/builtin_settings.h"
#include "platform/scripted/scripted_user.h"
#include "sources/http_client.h"
#include "sources/server/requests.h"
#include "store_fixture.h"
#include "support/http_test_server.h"
#include "unit/crypto/signing_support.h"

namespace velumar::testing {
namespace {

namespace page = control::page;
namespace store = control::store;

// Markup of a holder without an anchor, with %s where the id goes. It is compared byte for byte,
// so each space counts. The object's id is the holder's with D in front.
constexpr const char* kPlain =
    "<div id=%s style='position:absolute;width:0px;height:0px;z-index:2000;left:0px;top:0px;'>"
    "<object classid='CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81' id=D%s style='position:absolute; "
    "width:100%; height:100%;left:0px;top:0px;'></object></div>";
// With an anchor, an outer div named DD plus the id wraps the holder. The outer one takes z-index
// 2000 and the holder inside it 1.
constexpr const char* kAnchored =
    "<div id=DD%s style='position:absolute;width:0px;height:0px;z-index:2000;'><div id=%s "
    "style='position:absolute;width:0px;height:0px;z-index:1;left:0px;top:0px;'><object "
    "classid='CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81' id=D%s style='position:absolute; "
    "width:100%; height:100%;left:0px;top:0px;'></object></div></div>";

// Puts the id in place of every %s. The search goes on behind the inserted text, so an id that
// itself contains %s is not expanded again and the loop ends.
std::string Fill(std::string pattern, const std::string& id) {
  for (size_t at = pattern.find("%s"); at != std::string::npos; at = pattern.find("%s", at)) {
    pattern.replace(at, 2, id);
    at += id.size();
  }
  return pattern;
}

// Plain ids go into the markup without quotes. Ids that could break out of an unquoted attribute
// are quoted and escaped, and parsing must give back the original id.
TEST(HolderMarkup, TemplatesByteForByteAndQuotedIds) {
  EXPECT_EQ(page::HolderHtml("Seal1", false), Fill(kPlain, "Seal1"));
  EXPECT_EQ(page::HolderHtml("Seal1", true), Fill(kAnchored, "Seal1"));
  EXPECT_EQ(page::HolderHtml("印章", false), Fill(kPlain, "印章"));
  // The second text is what has to follow "id=" in the holder's div, quotes included.
  struct Case {
    std::string id, quoted;
  } cases[] = {
      {"\"><b>", "\"&quot;&gt;&lt;b&gt;\""},
      {"a b", "\"a b\""},
      {"x=y&z", "\"x=y&amp;z\""},
      {"it's", "\"it's\""},
      {"t\tab", "\"t\tab\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    std::string html = page::HolderHtml(c.id, true);
    // Without its opening quote the text can follow a prefix: for the id a b, what is searched for
    // is id="DDa b" and id="Da b".
    std::string bare = c.quoted.substr(1);
    EXPECT_NE(html.find("<div id=" + c.quoted + " "), std::string::npos) << html;
    EXPECT_NE(html.find("id=\"DD" + bare), std::string::npos) << html;
    EXPECT_NE(html.find("id=\"D" + bare), std::string::npos) << html;
    // Reading the markup back shows what a browser would make of it: two divs, one object and no
    // element that came from the id.
    auto doc = dom::ParseDocument("<html><body></body></html>");
    ASSERT_TRUE(doc->InsertAdjacentHtml(*doc->body(), "afterBegin", html));
    EXPECT_TRUE(doc->ElementsByTagName("b").empty());
    // Asserted, as the next line reads the second div, the inner one.
    ASSERT_EQ(doc->ElementsByTagName("div").size(), 2u) << c.id;
    EXPECT_EQ(doc->ElementsByTagName("div")[1]->id(), c.id);
    EXPECT_EQ(doc->ElementsByTagName("object")[0]->id(), "D" + c.id);
  }
}

// The page after a holder went in: its markup, each element's tag and
// source line, the objects the hook saw and what the ids find.
struct HolderOutcome {
  bool inserted = false;
  // Everything observed is joined into one text, so a single comparison covers it and a failure
  // can print both sides.
  std::string shape;
  bool operator==(const HolderOutcome&) const = default;
};

// Puts one holder into a fresh document, either by parsing the markup or by calling
// InsertHolderInto, and describes the result. Both ways start from the same page, so a difference
// can only come from the insertion.
HolderOutcome InsertOneWay(const std::string& id, bool anchored, const std::string& context,
                           bool markup) {
  auto doc = dom::ParseDocument("<html><body><p id=first>text</p></body></html>");
  dom::Element* target = doc->body();
  // The container is created directly and not parsed, since an HTML parser would drop or move
  // elements such as td or frameset placed in a body.
  if (context != "body") {
    auto e = std::make_shared<dom::Element>(context);
    // The parser follows other rules inside SVG and MathML, so the element must carry the mark
    // that it belongs there.
    e->foreign = context == "svg" || context == "math";
    e->SetAttribute("id", "ctx");
    doc->body()->AppendChild(e);
    target = e.get();
  }
  std::string notified;
  // Collects the ids of inserted objects in the order the hook hears of them, so a missing or
  // doubled notice shows up too.
  doc->onObjectInserted = [&](dom::Document&, dom::Element& e) { notified += "[" + e.id() + "]"; };
  HolderOutcome out;
  out.inserted =
      markup ? doc->InsertAdjacentHtml(*target, "AfterBegin", page::HolderHtml(id, anchored))
             : page::InsertHolderInto(*doc, *target, id, anchored);
  out.shape = doc->Serialize() + notified;
  // Source lines and the foreign mark don't appear in serialised markup, so they are added for
  // each element.
  for (dom::Element* e : doc->All()) {
    out.shape += "|" + e->tag() + ":" + std::to_string(e->sourceLine) + (e->foreign ? "f" : "");
  }
  // Looks up the three ids a holder may use. The style text tells which element was found where
  // several share an id, and "-" stands for none.
  for (const std::string& want : {id, "D" + id, "DD" + id}) {
    dom::Element* found = doc->ElementById(want);
    out.shape += "#" + (found != nullptr ? found->tag() + found->AttributeOr("style") : "-");
  }
  return out;
}

// Built holders and parsed holder markup give the same page, in the body, in
// every container, for every id: the ids that need escaping in markup are
// built directly, those whose text the parser rewrites take the markup.
TEST(HolderElements, BuildTheSameTreeAsTheParsedMarkup) {
  // Where built is false, HolderElements gives null and the insertion falls back on markup, so the
  // outcome must still match. Among these are control characters, code points that are not
  // characters, and byte sequences that are not valid UTF-8. The id with a zero byte is given its
  // length, as the literal would otherwise end there.
  struct Case {
    std::string id;
    bool built;
  } cases[] = {
      {"Seal1", true},
      {"印章", true},
      {"\xF0\x9F\x98\x80", true},
      {"\"><b>x</b>", true},
      {"a b", true},
      {"x=y&z", true},
      {"&amp;&#0;", true},
      {"it's `q`", true},
      {"<script>alert(1)</script>", true},
      {"a/b--!>", true},
      {"", true},
      {"t\tab", false},
      {"a\nb", false},
      {"a\rb", false},
      {"a\r\nb", false},
      {std::string("a\0b", 3), false},
      {"\x7F", false},
      {"\xC2\x80", false},          // a C1 control
      {"\xEF\xB7\x90", false},      // U+FDD0
      {"\xEF\xBF\xBE", false},      // U+FFFE
      {"\xF4\x8F\xBF\xBF", false},  // U+10FFFF
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xD5\xC5", false},          // GBK bytes
      {"\xE4\xB8", false},          // cut short
  };
  // Chosen for the parser's special cases: tables, select, elements that hold only text such as
  // script and title, elements that hold nothing such as input, templates and foreign content.
  const char* contexts[] = {"body",     "div",      "span",     "p",       "td",       "th",
                            "li",       "form",     "center",   "font",    "b",        "i",
                            "u",        "em",       "strong",   "label",   "table",    "tr",
                            "select",   "textarea", "title",    "script",  "head",     "html",
                            "frameset", "template", "svg",      "input",   "pre",      "object",
                            "button",   "a",        "colgroup", "caption", "plaintext"};
  for (const Case& c : cases) {
    // Whether the tree can be built depends on the id alone, so both layouts must agree.
    EXPECT_EQ(page::HolderElements(c.id, false) != nullptr, c.built) << c.id;
    EXPECT_EQ(page::HolderElements(c.id, true) != nullptr, c.built) << c.id;
    for (const char* context : contexts) {
      for (bool anchored : {false, true}) {
        HolderOutcome parsed = InsertOneWay(c.id, anchored, context, true);
        HolderOutcome built = InsertOneWay(c.id, anchored, context, false);
        EXPECT_EQ(built, parsed) << "id " << c.id << " in " << context << " anchored " << anchored
                                 << "\n built " << built.shape << "\nparsed " << parsed.shape;
      }
    }
  }
}

// The byte sits between two letters, so blanks and quotes fall inside the id and not at its edge.
// From 0x80 up a single byte is not valid UTF-8, which takes the test through broken text as well.
TEST(HolderElements, EveryByteInAnIdGivesTheParsedTree) {
  for (int b = 0; b < 256; ++b) {
    std::string id = std::string("x") + static_cast<char>(b) + "y";
    for (bool anchored : {false, true}) {
      EXPECT_EQ(InsertOneWay(id, anchored, "body", false), InsertOneWay(id, anchored, "body", true))
          << "byte " << b;
    }
  }
}

// A seal picture whose display size is w x h.
std::vector<uint8_t> SealOfSize(uint16_t w, uint16_t h) {
  // The picture itself has only 4 by 3 pixels. The size a test asks for goes into the
  // specification's display size, so large seals cost nothing.
  sources::SealPicture picture;
  picture.width = 4;
  picture.height = 3;
  // Taken from the function for the format, so that the byte count agrees with how the rows are
  // laid out.
  picture.stride = sources::SealRowBytes(4, 24);
  picture.bytes.assign(picture.stride * picture.height, 0x40);
  sources::SingleSealSpec spec;
  spec.displayWidth = w;
  spec.displayHeight = h;
  spec.texts[0] = "ID";
  return sources::WriteSingleSeal(picture, spec).value();
}

// Adds what a browser does to the store fixture: when an object element of this control enters the
// page, an instance is created for it. Without that, ShowWebSeals would insert markup with no
// control behind it.
class PageShow : public StoreFixture {
 protected:
  void SetUp() override {
    // Set before the base class, so the options are in force during its set-up.
    process.options() = option::kSignHtmlDigest;
    StoreFixture::SetUp();
    Hook();
  }
  // Replaces the page with the control plus the given fields. The old instances go first, and the
  // hook is set again because it belongs to the document.
  void Load(const std::string& fields) {
    objects.clear();
    LoadPage(ObjectHtml("DVelumarSeal") + fields);
    Hook();
  }
  // The element and the list hold the new instance before SetClientSite is called, so whatever
  // runs in that call can find it. The site gets plain pointers to document and element and is not
  // to be used after they are gone.
  void Hook() {
    doc->onObjectInserted = [this](dom::Document& d, dom::Element& e) {
      // Objects of other classes are left as plain elements.
      if (!control::IsControlClassId(e.AttributeOr("classid"))) return;
      auto o = control::WebObject::Create(process);
      e.object = o;
      objects.push_back(o);
      o->SetClientSite(std::make_shared<TestSite>(&d, &e));
    };
  }
  // Makes one text record; several are joined by simple concatenation. The default seal data give
  // the size of 40 by 30 that the tests expect.
  static std::string Seal(const std::string& name, int x, int y, const std::string& anchor = "",
                          std::vector<uint8_t> data = MakeSealData("S")) {
    TextRecordSpec s;
    s.name = name;
    s.x = x;
    s.y = y;
    s.anchor = anchor;
    s.sealData = crypto::Base64Encode(data);
    return TextRecord(s);
  }
  // Binary page data: one moved seal per entry at (x, y) protecting `fields`.
  struct Stored {
    std::string name;
    int x = 0, y = 0;
    std::vector<std::string> fields;
    // Marks the seal as having a protection password, which makes ShowWebSeals lock its fields.
    bool protect = false;
  };
  // Packs the seals into one binary page and encodes it as Base64, the form in which store data
  // arrive. The flags apply to the page as a whole, such as kPageProtectedFlag.
  static std::string Page(const std::vector<Stored>& seals, uint8_t flags = 0) {
    store::BinaryPage p;
    p.flags = flags;
    for (const Stored& s : seals) {
      control::SealRecord r;
      r.sealData = MakeSealData("B");
      r.moved = true;
      r.posX = s.x;
      r.posY = s.y;
      r.fieldList = s.fields;
      r.protectPwdSet = s.protect;
      p.entries.push_back({"", s.name, store::WriteBinarySealRecord(r, 21).value()});
    }
    return crypto::Base64Encode(store::WriteBinaryPage(p).value());
  }
  int Show() { return Call(master(), "ShowWebSeals").number(); }
  // Finds a seal's holder through the master's list. Seals that were removed or failed to load are
  // found too, as they keep their entry and holder.
  control::WebObjectImpl& Holder(const std::string& name) {
    for (auto& e : m().seals) {
      if (e.name == name && m().HolderOf(e)) return m().HolderOf(e)->impl();
    }
    // Records a failure and goes on. The master is returned only because a reference has to refer
    // to something.
    ADD_FAILURE() << name;
    return m();
  }
  // Position and size of a div as x, y, width, height, or an empty list when there is none. If
  // several divs share the id, the last in the document counts.
  std::vector<int32_t> Box(const std::string& id) {
    dom::Element* div = nullptr;
    for (dom::Element* e : doc->ElementsByTagName("div")) {
      if (e->id() == id) div = e;
    }
    if (div == nullptr) return {};
    page::Geometry g = page::HtmlPage::GetGeometry(*div);
    return {g.x, g.y, g.width, g.height};
  }
  // Delays in milliseconds of the timers now waiting, in the order the user interface keeps them.
  std::vector<uint32_t> TimerDelays() {
    std::vector<uint32_t> out;
    for (auto& [id, t] : ui.timers) out.push_back(t.ms);
    return out;
  }
};

// Two seals without an anchor and one with, whose positions and places in the tree are both
// checked.
TEST_F(PageShow, StoredSealsTakeTheirPositionsAnchorsAndOrder) {
  Load("<p>text</p><div id=anchor1 style='position:absolute;left:100px;top:50px'></div>");
  SetStore(Seal("A", 10, 20) + Seal("B", 30, 40, "anchor1") + Seal("C", 200, 60));
  ASSERT_EQ(Show(), 0);
  EXPECT_EQ(Box("A"), (std::vector<int32_t>{10, 20, 40, 30}));
  // The anchor lies at 100, 50, but B has its stored 30, 40: the position counts from the anchor,
  // and the anchor's offset is not added in.
  EXPECT_EQ(Box("B"), (std::vector<int32_t>{30, 40, 40, 30}));
  EXPECT_EQ(Box("C"), (std::vector<int32_t>{200, 60, 40, 30}));
  // B sits in its anchor inside the outer DD div; A and C at the start of
  // the body, the later one first.
  dom::Element* b = Holder("B").holderElement;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(static_cast<dom::Element*>(b->parent())->id(), "DDB");
  EXPECT_EQ(static_cast<dom::Element*>(b->parent()->parent())->id(), "anchor1");
  const auto& body = doc->body()->children();
  EXPECT_EQ(body[0]->AsElement()->id(), "C");
  EXPECT_EQ(body[1]->AsElement()->id(), "A");
  // Once a seal is shown, the holder carries its data, and the entry's record is emptied. Code
  // that still reads the record of a shown seal finds nothing.
  for (auto& e : m().seals) {
    EXPECT_TRUE(e.record.empty()) << e.name;
    EXPECT_TRUE(m().IsLive(e));
    EXPECT_EQ(m().HolderOf(e)->impl().masterHandle(), m().handle());
  }
  // The 200 ms timer is the one that clicks overlays away; the 600 ms one checks the document
  // again.
  EXPECT_EQ(TimerDelays(), (std::vector<uint32_t>{200, 600}));
  // A second call inserts nothing more and arms nothing while the timers pend.
  size_t divs = doc->ElementsByTagName("div").size();
  EXPECT_EQ(Show(), 0);
  EXPECT_EQ(doc->ElementsByTagName("div").size(), divs);
  EXPECT_EQ(ui.timers.size(), 2u);
}

// Nothing to show is reported as -291 and must not leave timers behind. The second half asks a
// holder, the instance the hook added last.
TEST_F(PageShow, EmptyListGivesNoSealsAndArmsNothing) {
  EXPECT_EQ(Show(), -291);
  EXPECT_TRUE(ui.timers.empty());
  // A holder is not the master.
  SetStore(Seal("A", 1, 2));
  ASSERT_EQ(Show(), 0);
  EXPECT_EQ(Call(*objects.back(), "ShowWebSeals").hr, com::S_FALSE);
}

// One seal that can't be loaded must neither stop the others nor vanish from what is saved.
TEST_F(PageShow, ARecordThatFailsRemovesItsHolderAndIsKeptForTheNextSave) {
  // Half of valid seal data: the record around it can still be read, but the seal in it can't be
  // loaded.
  std::vector<uint8_t> broken = MakeSealData("X");
  broken.resize(broken.size() / 2);
  SetStore(Seal("good", 5, 5) + Seal("bad", 6, 6, "", broken));
  ASSERT_EQ(Show(), 0);
  control::WebObjectImpl& bad = Holder("bad");
  // The holder stays in the page, marked as deleted and hidden, so its entry still has something
  // to refer to.
  EXPECT_TRUE(bad.deleted);
  EXPECT_EQ(bad.holderElement->StyleProperty("visibility"), "hidden");
  EXPECT_FALSE(Holder("good").deleted);
  // Nobody removed the seal: the next save gives its record back unchanged,
  // and showing again does not insert a second holder for it.
  const std::string saved = Call(master(), "GetStoreData").text();
  EXPECT_NE(saved.find("seal_name:bad"), std::string::npos);
  // Counted before the second call. A repeated attempt for the failed seal would add another
  // object.
  size_t holders = doc->ElementsByTagName("object").size();
  ASSERT_EQ(Show(), 0);
  EXPECT_EQ(doc->ElementsByTagName("object").size(), holders);
  EXPECT_EQ(Call(master(), "GetStoreData").text(), saved);
}

// The name comes from stored data and ends up in an id, so it must arrive there as text. Looking
// up the holder and its box by the same odd name shows that nothing was altered on the way.
TEST_F(PageShow, NameWithMarkupAddsNoElement) {
  SetStore(Seal("\"><b>", 3, 4));
  ASSERT_EQ(Show(), 0);
  EXPECT_TRUE(doc->ElementsByTagName("b").empty());
  control::WebObjectImpl& h = Holder("\"><b>");
  ASSERT_NE(h.holderElement, nullptr);
  EXPECT_EQ(h.holderElement->id(), "\"><b>");
  EXPECT_EQ(Box("\"><b>"), (std::vector<int32_t>{3, 4, 40, 30}));
}

// A seal whose anchor lies in another form than the selected one is placed as if it had no anchor.
TEST_F(PageShow, AnchorOutsideTheCurrentFormGoesToTheBodyAndIsKept) {
  Load("<form name=f1><input name=x></form><form name=f2><div id=anc></div></form>");
  EXPECT_EQ(Call(master(), "SetCurrentForm", {Arg("F1")}).number(), 0);
  // Form names are matched without regard to case, and the name reported is the caller's spelling,
  // not that of the page.
  EXPECT_EQ(Call(master(), "GetCurrentFormName").text(), "F1");
  // An unknown form is refused and f1 stays selected, which is what puts the anchor in f2 out of
  // reach.
  EXPECT_EQ(Call(master(), "SetCurrentForm", {Arg("nope")}).number(), -142);
  SetStore(Seal("A", 1, 1, "anc"));
  ASSERT_EQ(Show(), 0);
  EXPECT_EQ(doc->body()->children()[0]->AsElement()->id(), "A");
  // The anchor's id is kept in the entry and in the holder although it wasn't used, so the seal
  // still names it later.
  EXPECT_EQ(m().seals[0].anchorId, "anc");
  EXPECT_EQ(Holder("A").anchorId, "anc");
  EXPECT_EQ(Call(master(), "GetPosition", {Arg("A")}).text(), "anc");
}

// The page already has a div A and an object DA. The control has to work with the div it inserted,
// so x is 1, the stored value, and not the 77 of the page's div.
TEST_F(PageShow, APageElementWithTheHoldersIdIsNotTaken) {
  Load("<div id=A style='left:77px'></div><object id=DA></object>");
  SetStore(Seal("A", 1, 2));
  ASSERT_EQ(Show(), 0);
  control::WebObjectImpl& h = Holder("A");
  EXPECT_NE(h.holderElement, doc->ElementById("A"));  // the page's own div comes later
  EXPECT_EQ(h.posX, 1);
}

// Before a seal is shown, a move is kept in its entry and applied on showing; afterwards it acts
// on the holder directly.
TEST_F(PageShow, MoveSealPositionOnShownAndUnshownSeals) {
  SetStore(Seal("A", 10, 10) + Seal("B", 20, 20) + Seal("C", 30, 30));
  // Not yet shown: 65535 keeps a coordinate and leaves the move not pending.
  EXPECT_EQ(
      Call(master(), "MoveSealPosition", {Arg("B"), Arg(65535), Arg(77), Arg("tag")}).number(), 0);
  EXPECT_EQ(m().seals[1].pendingY, 77);
  EXPECT_FALSE(m().seals[1].hasPendingPos);
  EXPECT_EQ(m().seals[1].anchorId, "tag");
  EXPECT_EQ(Call(master(), "MoveSealPosition", {Arg("C"), Arg(5), Arg(6), Arg("")}).number(), 0);
  EXPECT_TRUE(m().seals[2].hasPendingPos);
  // Before showing, the anchor argument replaces the stored one, and an empty text removes it.
  EXPECT_EQ(m().seals[2].anchorId, "");
  ASSERT_EQ(Show(), 0);
  // B's entry holds 77, but without the pending mark it is ignored, and the seal appears at its
  // stored 20, 20. C was marked and goes to 5, 6.
  EXPECT_EQ(Box("B"), (std::vector<int32_t>{20, 20, 40, 30}));  // not applied
  EXPECT_EQ(Box("C"), (std::vector<int32_t>{5, 6, 40, 30}));
  // Shown: 65535 does not move it; a move keeps the anchor.
  Call(master(), "MoveSealPosition", {Arg("A"), Arg(65535), Arg(1), Arg("x")});
  EXPECT_EQ(Box("A"), (std::vector<int32_t>{10, 10, 40, 30}));
  // For a shown seal the anchor argument has no effect, as the check of anchorId below confirms.
  Call(master(), "MoveSealPosition", {Arg("A"), Arg(1), Arg(2), Arg("x")});
  EXPECT_EQ(Box("A"), (std::vector<int32_t>{1, 2, 40, 30}));
  EXPECT_EQ(m().seals[0].anchorId, "");
  // A removed seal moves too; an unknown name still gives 0.
  EXPECT_EQ(Call(master(), "DelSeal", {Arg("A")}).number(), 0);
  Call(master(), "MoveSealPosition", {Arg("A"), Arg(8), Arg(9), Arg("")});
  // DelSeal leaves the holder in place, so the move still reaches it.
  EXPECT_EQ(Holder("A").posX, 8);
  EXPECT_EQ(Call(master(), "MoveSealPosition", {Arg("zz"), Arg(1), Arg(1), Arg("")}).number(), 0);
  CallResult onHolder =
      Call(*objects.back(), "MoveSealPosition", {Arg("A"), Arg(1), Arg(1), Arg("")});
  EXPECT_EQ(onHolder.hr, com::S_FALSE);
  EXPECT_EQ(onHolder.number(), -111);
}

// With this option a holder is wider than its image, and whether the extra room is counted depends
// on which call sized it.
TEST_F(PageShow, ZoomResizesWithoutExtraRoomAndAMoveAddsItAgain) {
  process.options() |= option::kCaptionRoomBeside;
  SetStore(Seal("Z", 0, 0, "", SealOfSize(100, 50)));
  ASSERT_EQ(Show(), 0);
  // The image is 100 wide and the room beside it 80, which makes 180.
  EXPECT_EQ(Box("Z"), (std::vector<int32_t>{0, 0, 180, 50}));
  Call(master(), "SetSealZoom", {Arg("Z"), Arg(200)});
  // The zoom sets the bare image size, 200 by 100, and the extra room is gone.
  EXPECT_EQ(Box("Z"), (std::vector<int32_t>{0, 0, 200, 100}));
  control::WebObjectImpl& h = Holder("Z");
  // Move is given the unzoomed 100 by 50. It applies the zoom of 200 and adds the 80 again, which
  // gives 280 by 100.
  h.Move(h.posX, h.posY, h.imageWidth, h.imageHeight, 15);
  EXPECT_EQ(Box("Z"), (std::vector<int32_t>{0, 0, 280, 100}));
  // Rounding of the zoomed size, and window-relative positions.
  Call(master(), "SetSealZoom", {Arg("Z"), Arg(33)});
  EXPECT_EQ(Box("Z"), (std::vector<int32_t>{0, 0, 33, 17}));  // 50 * 33 = 1650 -> 17
  doc->scrollLeft = 5;
  doc->scrollTop = 7;
  // The position is taken as relative to the window, so the scroll offsets are added: 1 + 5 = 6
  // and 2 + 7 = 9.
  h.Move(1, 2, 0, 0, 0x13);
  EXPECT_EQ(h.posX, 6);
  EXPECT_EQ(h.posY, 9);
}

// A page without editable fields gives the master an empty list. Locking then succeeds in both
// directions but has nothing to act on.
TEST_F(PageShow, AllReadOnlyPageGivesAnEmptyFieldListAndLockSealChangesNothing) {
  Load(
      "<input name=a readonly value=1><textarea name=b readonly></textarea>"
      "<select name=c disabled><option>x</select><input type=checkbox name=d>");
  EXPECT_TRUE(m().fieldList.empty());
  // The whole page is compared as text, so any attribute that locking set or removed would show.
  std::string before = dom::Document::SerializeNode(*doc);
  EXPECT_EQ(Call(master(), "LockSeal", {Arg(""), Arg(1)}).number(), 0);
  EXPECT_EQ(Call(master(), "LockSeal", {Arg(""), Arg(0)}).number(), 0);
  EXPECT_EQ(dom::Document::SerializeNode(*doc), before);
  EXPECT_EQ(Call(master(), "LockSeal", {Arg("none"), Arg(1)}).number(), -23);
}

// A lock can cover the fields that one seal lists or all that the master lists. The steps lock and
// unlock both kinds in turn.
TEST_F(PageShow, AreaAndDocumentLocks) {
  Load(
      "<input name=f1><input name=f2 readonly><input type=hidden name=h1 value=v>"
      "<select name=s1><option>1</select><input id=byid><input name=other><input>");
  // The master lists every editable field: f1, h1, s1, byid, other.
  EXPECT_EQ(m().fieldList.size(), 5u);
  // The seal's own list names f2 as well, although the master doesn't, to show what unlocking does
  // to a field the page itself had locked.
  SetStore(Page({{"P", 1, 1, {"f1", "f2", "h1", "s1", "byid"}, false}}));
  ASSERT_EQ(Show(), 0);
  control::WebObjectImpl& h = Holder("P");
  EXPECT_TRUE(page::CanLock(h));
  dom::Element* f1 = doc->ElementsByName("f1")[0];
  dom::Element* f2 = doc->ElementsByName("f2")[0];
  dom::Element* h1 = doc->ElementsByName("h1")[0];
  dom::Element* s1 = doc->ElementsByName("s1")[0];
  dom::Element* byid = doc->ElementById("byid");
  dom::Element* other = doc->ElementsByName("other")[0];
  EXPECT_FALSE(f1->ReadOnly());  // not protected: nothing locked on showing
  EXPECT_EQ(Call(master(), "LockSeal", {Arg("P"), Arg(1)}).number(), 0);
  EXPECT_TRUE(f1->ReadOnly());
  // HTML has no read-only state for a select, so it is disabled instead.
  EXPECT_TRUE(s1->Disabled());
  EXPECT_TRUE(byid->ReadOnly());
  // A hidden field may be listed, but the user can't edit it, so it is left alone.
  EXPECT_FALSE(h1->ReadOnly());
  EXPECT_FALSE(other->ReadOnly());
  EXPECT_TRUE(h.locked);
  EXPECT_EQ(Call(master(), "LockSeal", {Arg("P"), Arg(0)}).number(), 0);
  EXPECT_FALSE(f1->ReadOnly());
  EXPECT_FALSE(s1->Disabled());
  EXPECT_TRUE(f2->ReadOnly());  // the page's own lock stays
  // Locking one seal's area doesn't change the state of the document.
  EXPECT_FALSE(m().locked);
  // The document lock: every field the master listed, whatever form is
  // selected; holders that can lock take the master's state.
  EXPECT_EQ(Call(master(), "LockSeal", {Arg(""), Arg(1)}).number(), 0);
  // This field is in no seal's list, so only the document lock can have reached it.
  EXPECT_TRUE(other->ReadOnly());
  EXPECT_TRUE(f1->ReadOnly());
  EXPECT_TRUE(h.locked);
  EXPECT_EQ(Call(master(), "LockSeal", {Arg(""), Arg(0)}).number(), 0);
  EXPECT_FALSE(other->ReadOnly());
  EXPECT_TRUE(f2->ReadOnly());
}

// A protected seal locks its own fields when it is shown, and a protected page locks all that the
// master lists.
TEST_F(PageShow, ProtectedSealsAndProtectedPagesAreLockedWhenShown) {
  Load("<input name=f1><input name=f2><input name=doc>");
  SetStore(Page({{"P", 1, 1, {"f1"}, true}, {"Q", 2, 2, {"f2"}, false}}));
  ASSERT_EQ(Show(), 0);
  EXPECT_TRUE(doc->ElementsByName("f1")[0]->ReadOnly());
  EXPECT_FALSE(doc->ElementsByName("f2")[0]->ReadOnly());
  EXPECT_FALSE(doc->ElementsByName("doc")[0]->ReadOnly());
  // Later calls lock them again, removed seals and those of earlier calls included.
  EXPECT_EQ(Call(master(), "DelSeal", {Arg("P")}).number(), 0);
  // The fields are unlocked by hand, as otherwise the lock from the first call would still be
  // there and the second would prove nothing.
  ASSERT_TRUE(page::LockFields(Holder("P"), false));
  EXPECT_FALSE(doc->ElementsByName("f1")[0]->ReadOnly());
  ASSERT_EQ(Show(), 0);
  EXPECT_TRUE(doc->ElementsByName("f1")[0]->ReadOnly());

  Load("<input name=f1><input name=doc>");
  // The seal itself has no protection here, so the lock on the field "doc" comes from the page's
  // flag.
  SetStore(Page({{"R", 1, 1, {"f1"}, false}}, store::kPageProtectedFlag));
  ASSERT_EQ(Show(), 0);
  EXPECT_TRUE(doc->ElementsByName("doc")[0]->ReadOnly());
  EXPECT_TRUE(m().locked);
}

// A text seal without passwords takes both from the configuration when it is shown.
TEST_F(PageShow, ConfiguredPasswordsApplyToSealsThatHaveNone) {
  process.options() |= option::kConfiguredProtection | option::kConfiguredPositionLock;
  process.configuration.protectionPassword.assign("prot");
  process.configuration.positionLockPassword.assign("pos");
  SetStore(Seal("A", 1, 1));
  ASSERT_EQ(Show(), 0);
  control::WebObjectImpl& h = Holder("A");
  EXPECT_TRUE(h.record.protectPwdSet);
  // The protection password is kept as a SHA-1 digest and the position lock's as MD5, so the two
  // can't be compared with each other.
  EXPECT_EQ(h.record.protectPwdDigest, crypto::Sha1Digest(std::string_view("prot")));
  EXPECT_TRUE(h.record.posLockPwdSet);
  EXPECT_EQ(h.record.posLockPwdDigest, crypto::Md5Digest(std::string_view("pos")));
  EXPECT_TRUE(h.positionLocked);
}

// The configured position lock takes a seal only when its certificate, if
// any, is the user's: the real signer decides (the user's PFX, or none).
TEST_F(PageShow, ConfiguredPositionLockChecksEachSealsCertificate) {
  TempDir dir;
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);  // an empty store of the user
  // Two unrelated identities: the first is later loaded as the user's PFX, the second only appears
  // inside a seal.
  TestSigner user = MakeSigner(dir, "user", 2048, "/O=Velumar/CN=user");
  TestSigner other = MakeSigner(dir, "other", 2048, "/O=Velumar/CN=other");
  process.options() |= option::kConfiguredPositionLock;
  process.configuration.positionLockPassword.assign("pos");
  store::BinaryPage page;
  // Seal name and certificate file. An empty path gives a seal without a certificate, which needs
  // no match.
  const std::pair<const char*, std::string> seals[] = {
      {"OWN", user.certDer}, {"OTHER", other.certDer}, {"NONE", ""}};
  for (const auto& [name, der] : seals) {
    control::SealRecord r;
    r.sealData = MakeSealData("B");
    if (!der.empty()) r.certificate = ReadAll(der);
    page.entries.push_back({"", name, store::WriteBinarySealRecord(r, 21).value()});
  }
  const std::string data = crypto::Base64Encode(store::WriteBinaryPage(page).value());
  const std::string otherIdentity = process.ansi().FromUtf8("身份不匹配,请核实!");
  const std::string noCertificate = process.ansi().FromUtf8("未发现有效证书,请核实!");
  // Without a PFX, both seals that have a certificate are left unlocked with a warning each. With
  // it, OWN matches and is locked, and OTHER alone is warned about. The seal without a certificate
  // is locked silently both times.
  struct Case {
    bool pfx;
    std::vector<std::string> messages;
    std::vector<bool> locked;  // OWN, OTHER, NONE
  } cases[] = {
      {false, {noCertificate, noCertificate}, {false, false, true}},
      {true, {otherIdentity}, {true, false, true}},
  };
  // The PFX is kept in the process and outlasts a page, so the case without one has to come first.
  for (const Case& c : cases) {
    Load("");
    ui.shown.clear();
    if (c.pfx) {
      // Made with the default password, because that is what SET_PFX_DATA puts in place.
      std::string pfx = MakePfx(dir, user, "user", settings::Builtin().defaultPfxPassword);
      ASSERT_EQ(Call(master(), "SetSealComment",
                     {Arg("SET_PFX_DATA"), Arg(0), Arg(0), Arg(crypto::Base64Encode(ReadAll(pfx)))})
                    .text(),
                "1");
    }
    ASSERT_EQ(SetStore(data), "");
    ASSERT_EQ(Show(), 0);
    std::vector<std::string> messages;
    for (const FakeUi::Shown& s : ui.shown) {
      EXPECT_EQ(s.kind, "message");  // no dialog opens
      messages.push_back(s.text);
      EXPECT_EQ(s.title, process.ansi().FromUtf8("警告"));
      EXPECT_EQ(s.icon, ui::Icon::Warning);
    }
    EXPECT_EQ(messages, c.messages) << c.pfx;
    // Lock state, password mark and digest have to agree. For a seal that was refused, the record
    // must look as if no password had been offered.
    for (size_t i = 0; i < 3; ++i) {
      control::WebObjectImpl& h = Holder(seals[i].first);
      EXPECT_EQ(h.positionLocked, c.locked[i]) << seals[i].first << " " << c.pfx;
      EXPECT_EQ(h.record.posLockPwdSet, c.locked[i]) << seals[i].first;
      std::array<uint8_t, 16> digest{};
      if (c.locked[i]) digest = crypto::Md5Digest(std::string_view("pos"));
      EXPECT_EQ(h.record.posLockPwdDigest, digest) << seals[i].first;
    }
  }
}

// Fields are looked up by name and, when that is empty, by id, without regard to case. An input of
// unknown type is read like a text field, as HTML prescribes.
TEST_F(PageShow, FieldsAreFoundByIdWhenTheirNameIsEmpty) {
  Load(
      "<form id=f><input id=onlyid value=v1></form><input value=nameless>"
      "<textarea name=t>a\nb</textarea><input type=unknown name=u value=w>");
  page::HtmlPage p(m());
  EXPECT_EQ(p.ReadField("ONLYID"), "v1");
  EXPECT_EQ(p.ReadField("u"), "w");
  // An empty name must not match the input that has neither name nor id.
  EXPECT_FALSE(p.ReadField("").has_value());
  EXPECT_FALSE(p.ReadField("missing").has_value());
  // The last successful read gave "w"; a failed one clears it, so no stale value is taken for the
  // missing field's.
  EXPECT_EQ(p.lastValue(), "");
  ASSERT_TRUE(p.SelectForm("f"));
  EXPECT_EQ(p.ReadField("onlyid"), "v1");
  EXPECT_FALSE(p.ReadField("t").has_value());  // outside the selected form
}

// Showing a seal takes its document check as passed for now; the 600 ms timer does the real
// comparison, and the test fires it by hand.
TEST_F(PageShow, DocumentRecheckRepaintsSealsWhoseResultChanged) {
  SetStore(Seal("A", 1, 1));
  ASSERT_EQ(Show(), 0);
  control::WebObjectImpl& h = Holder("A");
  ASSERT_TRUE(h.docVerified);
  for (auto& [id, t] : ui.timers) {
    if (t.ms == 600) {
      // The callback is copied because running it may remove the timer it belongs to. For the same
      // reason the loop is left straight afterwards.
      auto callback = t.callback;
      callback();
      break;
    }
  }
  EXPECT_FALSE(h.docVerified);  // the stored digest is not that of the page
  // An id of 0 means that no recheck is waiting, so a later call can arm it again.
  EXPECT_EQ(process.recheckTimer.id, 0u);
}

// Pages and store data that don't fit: nothing crashes and no other seal is lost.
TEST_F(PageShow, OddPagesAndAnchorsLoseNoSeal) {
  // Two forms share a name and the first one is taken. The input with the id "field" serves below
  // as an anchor that can't hold anything.
  Load(
      "<form name=dup><input name=a></form><form name=dup><input></form>"
      "<input id=field><select></select>");
  EXPECT_EQ(Call(master(), "SetCurrentForm", {Arg("dup")}).number(), 0);
  EXPECT_EQ(m().currentForm, doc->Forms()[0]);
  EXPECT_EQ(Call(master(), "SetCurrentForm", {Arg("")}).number(), 0);
  // An empty name undoes the selection, so that fields and anchors are searched in the whole page
  // again.
  EXPECT_EQ(m().currentForm, nullptr);
  SetStore(Seal("A", 1, 1, "nowhere") + Seal("B", 2, 2, "field") + Seal("C", 3, 3));
  ASSERT_EQ(Show(), 0);
  // A missing anchor puts the seal at the start of the body; an anchor that
  // can't hold content (an <input>) can't take the holder, so the entry
  // keeps its record for a later call; the others are shown.
  EXPECT_EQ(Box("A"), (std::vector<int32_t>{1, 1, 40, 30}));
  EXPECT_EQ(m().seals[1].holder, 0u);
  EXPECT_FALSE(m().seals[1].record.empty());
  EXPECT_EQ(Box("C"), (std::vector<int32_t>{3, 3, 40, 30}));
  // B is still unshown, so this is kept in its entry, and the empty anchor replaces the one that
  // didn't work. The next call can then place B in the body at 9, 9.
  EXPECT_EQ(Call(master(), "MoveSealPosition", {Arg("B"), Arg(9), Arg(9), Arg("")}).number(), 0);
  ASSERT_EQ(Show(), 0);
  EXPECT_EQ(Box("B"), (std::vector<int32_t>{9, 9, 40, 30}));

  // A frameset page has no ordinary body to put a holder in. The call still ends with 0 and the
  // entry stays in the list.
  Load("<frameset cols='50%,50%'><frame src=a.html><frame src=b.html></frameset>");
  SetStore(Seal("F", 1, 1));
  EXPECT_EQ(Show(), 0);
  EXPECT_EQ(m().seals.size(), 1u);
}

// The page-seals request to a real server on the loopback.
TEST_F(PageShow, PageSealsComeFromTheServer) {
  // Declared before the server, whose handler refers to it, so that it is destroyed after the
  // server.
  std::string reply = Page({{"far", 4, 5, {}, false}});
  LoopbackHttpServer server([&](const RecordedRequest&) { return HttpAnswer(200, reply); });
  ASSERT_TRUE(server.ok());
  std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/srv";
  process.serverAddress = address;
  // The blank here and the "&" in the serial number both need escaping in a form body.
  Put(master(), "RemoteID", Arg("R 1"));
  m().record.keySerial = "K&1";
  ASSERT_EQ(Show(), 0);
  EXPECT_EQ(Box("far"), (std::vector<int32_t>{4, 5, 40, 30}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].target, "/srv");
  // Differs from machine to machine, so it is worked out at run time.
  std::string computer = crypto::MachineIdentity().Text();
  // The expected body is built with the same FormBody, so this checks which fields are sent and in
  // which order, not how they are encoded.
  EXPECT_EQ(
      server.requests()[0].body,
      sources::server::FormBody(
          {{"CertSerial", "K&1"}, {"Operation", "0"}, {"SealID", "R 1"}, {"Computer", computer}}));
}

// Two kinds of failure: an answer that isn't page data counts as no answer, while a failed
// connection is reported with its own code.
TEST_F(PageShow, PageSealsRequestFailures) {
  LoopbackHttpServer server(
      [&](const RecordedRequest&) { return HttpAnswer(200, "not page data"); });
  ASSERT_TRUE(server.ok());
  process.serverAddress = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  Put(master(), "RemoteID", Arg("R"));
  EXPECT_EQ(Show(), -291);  // a rejected reply goes on to "no seals"

  uint16_t port = 0;
  // Binding a port and closing it again gives a number on which nothing listens, so the connection
  // fails at once.
  int fd = ListenOnLoopback(port);
  ASSERT_GE(fd, 0);
  ::close(fd);
  process.serverAddress = "http://127.0.0.1:" + std::to_string(port) + "/";
  sources::HttpReply unused;
  // The transport is asked directly for its error code, which spares the test from writing down a
  // number of its own. ShowWebSeals must pass on exactly that and not fall back to -291.
  int32_t expected = sources::HttpFetch(process.serverAddress, true, {}, unused);
  ASSERT_NE(expected, 0);
  EXPECT_EQ(Show(), expected);
  EXPECT_TRUE(ui.timers.empty());
}

// The overlay-click timer against the scripted user's overlays.
struct OverlayCase {
  // Clicks after which the scripted overlay closes; -1 makes one that never does.
  int clicksToClose;
  // How many times the button is expected to go down and up again.
  size_t pairs;
};
class OverlayClick : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(OverlayClick, ClicksUntilClosedOrTheLoopBound) {
  // Builds its own process on the scripted user and a manual clock instead of using the fixture.
  // Each of the three objects refers to those before it, so the order of declaration matters.
  clock::ManualClock clk;
  scripted::ScriptedUser user(clk);
  control::Process proc(user, clk);
  auto doc = dom::ParseDocument("<html><body><object id=DVelumarSeal></object></body></html>");
  dom::Element* element = doc->ElementById("DVelumarSeal");
  // The instance is attached by hand in the order the hook in PageShow uses: first to the element,
  // then to its site.
  auto master = control::WebObject::Create(proc);
  element->object = master;
  master->SetClientSite(std::make_shared<TestSite>(doc.get(), element));
  ASSERT_TRUE(master->impl().IsMaster());
  user.AddOverlay(GetParam().clicksToClose);
  page::ArmOverlayClick(master->impl());
  page::ArmOverlayClick(master->impl());  // one at a time
  EXPECT_EQ(user.timers().size(), 1u);
  // Runs whatever is due and moves the clock along. It stops at 200 ms, so the timer fired once
  // and armed nothing after it.
  user.timers().RunUntilIdle(10);
  EXPECT_EQ(clk.NowMilliseconds(), 200);
  const auto& sent = user.windowMessages();
  // Each click is two messages, down and up. Asserted, because the loop reads them in pairs.
  ASSERT_EQ(sent.size(), 2 * GetParam().pairs);
  for (size_t i = 0; i < sent.size(); i += 2) {
    EXPECT_EQ(sent[i].message, ui::kWmLButtonDown);
    EXPECT_EQ(sent[i].wParam, ui::kMkLButton);
    EXPECT_EQ(sent[i].lParam, 0);
    EXPECT_EQ(sent[i + 1].message, ui::kWmLButtonUp);
    EXPECT_EQ(sent[i + 1].wParam, 0u);
  }
  // Fired: the slot is free again.
  page::ArmOverlayClick(master->impl());
  // The timer that fired has left the list, so one entry means that the new one was accepted.
  EXPECT_EQ(user.timers().size(), 1u);
}

// Overlays that close after two clicks and after one, and one that never closes, for which only
// the bound kMaxOverlayClicks ends the clicking.
INSTANTIATE_TEST_SUITE_P(Overlays, OverlayClick,
                         ::testing::Values(OverlayCase{2, 2}, OverlayCase{1, 1},
                                           OverlayCase{-1, page::kMaxOverlayClicks}));

}  // namespace
}  // namespace velumar::testing
