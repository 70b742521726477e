#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dom/dom.h"

namespace velumar::dom {
namespace {

std::vector<std::string> Ids(const std::vector<Element*>& elements) {
  std::vector<std::string> out;
  for (Element* e : elements) out.push_back(e->id());
  return out;
}

TEST(DomParse, BuildsTheTreeWithImpliedElementsAndLowerCaseNames) {
  auto doc = ParseDocument(
      "<TITLE>Page 页</TITLE><DIV ID=Outer CLASS=a><P id=p1>one<p id=p2>two</DIV><!--note-->");
  ASSERT_NE(doc->documentElement(), nullptr);
  EXPECT_EQ(doc->documentElement()->tag(), "html");
  ASSERT_NE(doc->head(), nullptr);
  ASSERT_NE(doc->body(), nullptr);
  EXPECT_EQ(doc->title, "Page 页");
  Element* outer = doc->ElementById("Outer");
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->tag(), "div");
  EXPECT_EQ(outer->AttributeOr("class"), "a");
  // The second <p> closes the first.
  EXPECT_EQ(Ids(doc->ElementsByTagName("p")), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(doc->ElementById("p2")->parent(), outer);
  EXPECT_EQ(doc->ElementById("p1")->TextContent(), "one");
  EXPECT_GT(doc->ElementById("p2")->sourceLine, 0u);
}

TEST(DomParse, HostileInputStaysBounded) {
  // Deep nesting, stray bytes and an embedded NUL must neither crash nor hang.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  deep += std::string("\xFF\xFE<b>\0x</b>", 11);
  auto doc = ParseDocument(deep);
  EXPECT_GE(doc->All().size(), 5000u);
  EXPECT_FALSE(Document::SerializeNode(*doc).empty());
  auto doc2 = ParseDocument("");
  EXPECT_NE(doc2->body(), nullptr);
}

TEST(DomTree, ADeepTreeIsFreedWithoutExhaustingTheStack) {
  // Far deeper than the stack allows for a recursive release; built from the
  // leaf up so that each insertion is cheap.
  constexpr int kDepth = 300000;
  auto doc = std::make_shared<Document>();
  std::shared_ptr<Node> chain = std::make_shared<Element>("div");
  for (int i = 1; i < kDepth; ++i) {
    auto parent = std::make_shared<Element>(i % 2 ? "div" : "span");
    parent->AppendChild(chain);
    chain = parent;
  }
  // A node that script still holds outlives the tree and no longer has a parent.
  std::shared_ptr<Node> kept = chain->children().front()->children().front();
  doc->AppendChild(chain);
  chain.reset();
  doc.reset();
  EXPECT_EQ(kept->parent(), nullptr);
  EXPECT_EQ(kept->children().size(), 1u);
  // The subtree it holds is freed with it, parsed pages alike.
  kept.reset();
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<div>";
  EXPECT_GE(ParseDocument(deep)->All().size(), 20000u);
}

TEST(DomLookup, IdsAndNamesCompareWithoutCase) {
  auto doc = ParseDocument(
      "<form name=F1 id=form1><input name=User id=u><select name=s><option>x</select>"
      "<textarea name=t>hi</textarea><input type=image name=img><button name=b></button>"
      "<object id=obj></object></form><form id=f2></form><div id=DVelumarSeal></div>");
  EXPECT_EQ(doc->ElementById("dvelumarseal"), doc->ElementById("DVelumarSeal"));
  EXPECT_EQ(doc->ElementById("U")->name(), "User");
  EXPECT_EQ(doc->ElementById(""), nullptr);
  EXPECT_EQ(doc->ElementById("nothing"), nullptr);
  EXPECT_EQ(Ids(doc->Forms()), (std::vector<std::string>{"form1", "f2"}));
  std::vector<std::string> names;
  for (Element* e : Document::FormElements(*doc->Forms().front())) names.push_back(e->tag());
  // Image inputs are not among a form's elements.
  EXPECT_EQ(names, (std::vector<std::string>{"input", "select", "textarea", "button", "object"}));
  EXPECT_EQ(doc->ElementsByName("user").size(), 1u);
  // document.all is every element in document order, html first.
  std::vector<Element*> all = doc->All();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front()->tag(), "html");
}

TEST(DomLookup, SameNoCaseFoldsAsciiOnlyAndKeepsDoubleByteCharactersWhole) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"DVelumarSeal", "dvelumarseal", true},
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"张三A", "张三a", true},         // UTF-8: no ASCII byte inside a character
      {"\xB0\x41", "\xB0\x61", false},  // GBK: trail bytes 'A' and 'a' are different characters
      {"\xB0\x41x", "\xB0\x41X", true},
      {"\xC3\x80", "\xC3\xA0", false},  // no folding outside ASCII
      {"ab", "a\xC2", false},
      {"A\xB0", "a\xB0", true},
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(SameNoCase(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(DomFields, ValuesReadOnlyDisabledAndTypes) {
  auto doc = ParseDocument(
      "<input id=a value=x><input id=b type=HIDDEN><textarea id=t>line</textarea>"
      "<select id=s><option value=1>one<option selected>two</select><select id=e></select>"
      "<input id=r readonly disabled>");
  Element* a = doc->ElementById("a");
  EXPECT_EQ(a->Value(), "x");
  EXPECT_EQ(a->InputType(), "text");
  a->SetValue("typed");
  EXPECT_EQ(a->Value(), "typed");
  EXPECT_EQ(a->AttributeOr("value"), "x");  // the default value stays
  EXPECT_EQ(doc->ElementById("b")->InputType(), "hidden");
  EXPECT_EQ(doc->ElementById("t")->Value(), "line");
  Element* s = doc->ElementById("s");
  EXPECT_EQ(s->Value(), "two");  // an option without value gives its text
  s->SetValue("1");
  EXPECT_EQ(s->Value(), "1");
  s->SetValue("none");
  EXPECT_EQ(s->Value(), "");
  EXPECT_EQ(doc->ElementById("e")->Value(), "");
  Element* r = doc->ElementById("r");
  EXPECT_TRUE(r->ReadOnly());
  EXPECT_TRUE(r->Disabled());
  r->SetReadOnly(false);
  r->SetDisabled(false);
  EXPECT_FALSE(r->ReadOnly());
  EXPECT_FALSE(r->Disabled());
  r->SetReadOnly(true);
  EXPECT_TRUE(r->ReadOnly());
}

struct PixelCase {
  const char* style;
  const char* property;
  int32_t pixels;
};

class DomStylePixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(DomStylePixels, ReadsPixelGeometryFromTheStyleAttribute) {
  Element e("div");
  e.SetAttribute("style", GetParam().style);
  EXPECT_EQ(e.StylePixel(GetParam().property), GetParam().pixels) << GetParam().style;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DomStylePixels,
    ::testing::Values(PixelCase{"left:10px", "left", 10},
                      PixelCase{"LEFT: 10PX ;top:5px", "pixelTop", 5},
                      PixelCase{"left:-7px", "left", -7}, PixelCase{"width:12.9px", "width", 12},
                      PixelCase{"height:30pt", "height", 40}, PixelCase{"width:1in", "width", 96},
                      PixelCase{"width:100%", "width", 0}, PixelCase{"left:auto", "left", 0},
                      PixelCase{"left:", "left", 0}, PixelCase{"", "left", 0},
                      PixelCase{"left:1px;left:2px", "left", 2},
                      PixelCase{"left:99999999999px", "left", 2147483647},
                      PixelCase{"left:1234567890px", "left", 1234567890},
                      PixelCase{"left:999999999px", "left", 999999999},
                      PixelCase{"left:4294967296px", "left", 2147483647},
                      PixelCase{"left:007px", "left", 7}, PixelCase{"left:5 px", "left", 5},
                      PixelCase{"left:px", "left", 0}, PixelCase{"left:5pxx", "left", 0},
                      PixelCase{": 9px; left:3px", "left", 3}, PixelCase{": 9px", "", 0},
                      PixelCase{"top:1px", "left", 0}));

// Reading and writing several properties at once gives what the one-at-a-time
// forms give, on the same style texts.
TEST(DomStyle, PropertiesTogetherAsOneAtATime) {
  const char* styles[] = {"",
                          "left:10px",
                          "LEFT: 10PX ;top:5px",
                          "position:absolute; left:1px;left:2px; width:12.9px",
                          "z-index:2000;height:30pt;top:auto",
                          ";;:x; left : 4px ; ",
                          "position:absolute;width:0px;height:0px;z-index:2000;left:0px;top:0px;"};
  const std::string_view names[] = {"left", "pixelTop", "WIDTH", "height",      "",        "top",
                                    "LEFT", "z-index",  "width", "pixelheight", "position"};
  for (const char* style : styles) {
    Element one("div");
    if (*style != '\0') one.SetAttribute("style", style);
    int32_t together[std::size(names)];
    std::fill(std::begin(together), std::end(together), -1);
    one.StylePixels(names, together);
    for (size_t i = 0; i < std::size(names); ++i) {
      EXPECT_EQ(together[i], one.StylePixel(names[i])) << style << " " << names[i];
    }

    Element batch("div");
    if (*style != '\0') batch.SetAttribute("style", style);
    const std::pair<std::string_view, int32_t> values[] = {
        {"top", -3}, {"pixelLeft", 7}, {"", 1}, {"width", 40}, {"left", 8}};
    for (const auto& [name, px] : values) one.SetStylePixel(name, px);
    batch.SetStylePixels(values);
    EXPECT_EQ(batch.attributes(), one.attributes()) << style;
    // Only names that are no property leave the style as it was written.
    Element untouched("div");
    if (*style != '\0') untouched.SetAttribute("style", style);
    const std::pair<std::string_view, int32_t> none[] = {{"", 1}};
    untouched.SetStylePixels(none);
    EXPECT_EQ(untouched.AttributeOr("style"), style);
  }
}

TEST(DomStyle, WritesPropertiesBackIntoTheAttribute) {
  Element e("div");
  e.SetAttribute("style", "position:absolute; LEFT:0px; z-index:2000");
  e.SetStylePixel("left", 15);
  e.SetStylePixel("pixelWidth", 40);
  e.SetStyleProperty("visibility", "hidden");
  EXPECT_EQ(e.StylePixel("left"), 15);
  EXPECT_EQ(e.StylePixel("width"), 40);
  EXPECT_EQ(e.StyleProperty("visibility").value_or(""), "hidden");
  EXPECT_EQ(e.StyleProperty("position").value_or(""), "absolute");
  EXPECT_EQ(e.AttributeOr("style"),
            "position: absolute; left: 15px; z-index: 2000; width: 40px; visibility: hidden;");
  // A value cannot smuggle another declaration in.
  e.SetStyleProperty("visibility", "visible; left: 999px");
  EXPECT_EQ(e.StylePixel("left"), 15);
  e.SetStyleProperty("visibility", "");
  EXPECT_FALSE(e.StyleProperty("visibility").has_value());
}

TEST(DomEdit, InsertAdjacentHtmlPlacesTheFragmentAndRunsTheObjectHookInOrder) {
  auto doc = ParseDocument("<div id=outer><span id=target>t</span></div>");
  std::vector<std::string> hooked;
  doc->onObjectInserted = [&](Document& d, Element& e) {
    EXPECT_EQ(&d, doc.get());
    EXPECT_TRUE(d.Contains(e));  // already in the tree when the hook runs
    hooked.push_back(e.id());
  };
  Element* target = doc->ElementById("target");
  struct Case {
    const char* where;
    const char* id;
  } cases[] = {
      {"beforeBegin", "bb"}, {"AFTERBEGIN", "ab"}, {"beforeEnd", "be"}, {"afterend", "ae"}};
  for (const Case& c : cases) {
    std::string html = std::string("<i id=") + c.id + "></i>";
    ASSERT_TRUE(doc->InsertAdjacentHtml(*target, c.where, html)) << c.where;
  }
  EXPECT_EQ(Ids(Document::ElementsUnder(*doc->ElementById("outer"))),
            (std::vector<std::string>{"outer", "bb", "target", "ab", "be", "ae"}));
  EXPECT_FALSE(doc->InsertAdjacentHtml(*target, "middle", "<i></i>"));
  EXPECT_TRUE(hooked.empty());

  ASSERT_TRUE(doc->InsertAdjacentHtml(
      *doc->body(), "afterBegin",
      "<div id=h1><object id=Dh1 classid='CLSID:X'></object></div><object id=second></object>"));
  EXPECT_EQ(hooked, (std::vector<std::string>{"Dh1", "second"}));
  EXPECT_EQ(doc->body()->children().front()->AsElement()->id(), "h1");
}

TEST(DomEdit, ObjectHookMayEditTheTreeWhileItRuns) {
  auto doc = ParseDocument("<body><object id=a></object><object id=b></object></body>");
  std::vector<std::string> hooked;
  doc->onObjectInserted = [&](Document& d, Element& e) {
    hooked.push_back(e.id());
    // The first object inserts a holder with a nested object and removes b.
    if (e.id() == "a") {
      d.InsertAdjacentHtml(*d.body(), "afterBegin", "<div><object id=Dnested></object></div>");
      Element* b = d.ElementById("b");
      d.KeepDetached(b->shared_from_this());
      b->parent()->RemoveChild(b);
    }
  };
  doc->NotifyObjects(*doc);
  EXPECT_EQ(hooked, (std::vector<std::string>{"a", "Dnested"}));
}

TEST(DomEdit, SetInnerHtmlReplacesChildrenAndKeepsOldNodesAlive) {
  auto doc = ParseDocument("<div id=d><span id=old>x</span></div><br id=br>");
  Element* d = doc->ElementById("d");
  Element* old = doc->ElementById("old");
  ASSERT_TRUE(doc->SetInnerHtml(*d, "<b id=n>new</b> text"));
  EXPECT_EQ(doc->ElementById("old"), nullptr);
  EXPECT_EQ(old->id(), "old");  // still a live object held by the document
  EXPECT_EQ(Document::InnerHtml(*d), "<b id=\"n\">new</b> text");
  EXPECT_FALSE(
      doc->SetInnerHtml(*doc->ElementById("br"), "<i></i>"));  // a void element has no content
}

TEST(DomSerialize, EscapesTextAndAttributesAndKeepsRawText) {
  auto doc = ParseDocument(
      "<div id=d title='a\"b&amp;c'>x &lt; y &amp; z<br><script>if (a < b && c) {}</script></div>");
  EXPECT_EQ(Document::SerializeNode(*doc->ElementById("d")),
            "<div id=\"d\" title=\"a&quot;b&amp;c\">x &lt; y &amp; z<br><script>if (a < b && c) "
            "{}</script></div>");
  // Serialised HTML parses back to the same tree.
  std::string once = doc->Serialize();
  auto again = ParseDocument(once);
  EXPECT_EQ(again->Serialize(), once);
}

// Children stay in order, found by id and by position, through a long run of
// insertions and removals at the front, the end and in between (the front is
// where seal holders go, many in a row).
TEST(DomTree, ChildrenKeepTheirOrderThroughEveryEdit) {
  auto doc = ParseDocument("<html><body></body></html>");
  Element& body = *doc->body();
  std::vector<std::shared_ptr<Node>> model;
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  for (int step = 0; step < 3000; ++step) {
    uint32_t op = next(10);
    if (op < 6 || model.empty()) {
      auto e = std::make_shared<Element>("div");
      e->SetAttribute("id", "n" + std::to_string(step));
      // Mostly first, as holders go; else anywhere up to the end.
      size_t at = op < 4 ? 0 : next(static_cast<uint32_t>(model.size()) + 1);
      body.InsertChild(at, e);
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), e);
    } else if (op < 8) {
      size_t at = op == 6 ? 0 : next(static_cast<uint32_t>(model.size()));
      body.RemoveChild(model[at].get());
      EXPECT_EQ(model[at]->parent(), nullptr);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      // Moving a child within its parent.
      size_t from = next(static_cast<uint32_t>(model.size()));
      size_t to = next(static_cast<uint32_t>(model.size()) + 1);
      std::shared_ptr<Node> moved = model[from];
      body.InsertChild(to, moved);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(from));
      if (from < to) --to;
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(std::min(to, model.size())), moved);
    }
    ASSERT_EQ(body.children().size(), model.size()) << step;
    if (step % 97 == 0 || step > 2990) {
      ASSERT_TRUE(std::equal(model.begin(), model.end(), body.children().begin())) << step;
      ASSERT_TRUE(std::equal(model.rbegin(), model.rend(), body.children().rbegin())) << step;
      for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(model[i]->IndexInParent(), i);
        ASSERT_EQ(doc->ElementById(model[i]->AsElement()->id()), model[i].get());
      }
    }
  }
  ASSERT_FALSE(model.empty());
  EXPECT_EQ(body.children().front(), model.front());
  EXPECT_EQ(body.children().back(), model.back());
  EXPECT_THROW((void)body.children().at(model.size()), std::out_of_range);
  // A child taken out, first or in between, is no longer held by the list.
  for (size_t at : {size_t{0}, model.size() / 2}) {
    std::weak_ptr<Node> gone = model[at];
    body.RemoveChild(model[at].get());
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    EXPECT_TRUE(gone.expired()) << at;
  }
  body.RemoveAllChildren();
  EXPECT_TRUE(body.children().empty());
  for (const auto& n : model) EXPECT_EQ(n->parent(), nullptr);
  EXPECT_EQ(doc->ElementById(model.front()->AsElement()->id()), nullptr);
}

// SVG tells names apart by case and namespace; written back they must read
// the same, in any HTML parser.
TEST(DomSerialize, SvgNamesKeepTheirCaseAndNamespace) {
  auto doc = ParseDocument(
      "<div id=d><svg viewbox='0 0 8 8' xmlns:xlink='http://www.w3.org/1999/xlink'>"
      "<lineargradient id=g></lineargradient><use xlink:href='#g' XML:LANG='en'/>"
      "<animate attributename=x></animate><foreignobject><p CLASS=c>t</p></foreignobject>"
      "</svg></div>");
  EXPECT_EQ(
      Document::SerializeNode(*doc->ElementById("d")),
      "<div id=\"d\"><svg viewBox=\"0 0 8 8\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
      "<linearGradient id=\"g\"></linearGradient><use xlink:href=\"#g\" xml:lang=\"en\"></use>"
      "<animate attributeName=\"x\"></animate><foreignObject><p class=\"c\">t</p>"
      "</foreignObject></svg></div>");
  // Tag names still compare in lower case; attributes still without case.
  Element* use = doc->ElementsByTagName("use").at(0);
  EXPECT_EQ(use->AttributeOr("XLINK:HREF"), "#g");
  EXPECT_EQ(doc->ElementsByTagName("lineargradient").size(), 1u);
  std::string once = doc->Serialize();
  EXPECT_EQ(ParseDocument(once)->Serialize(), once);
}

// Unknown tag names are named as the tokenizer reads them, so a page written
// back reads as the same tree (a NUL in a name is U+FFFD, as the parser has
// it; a name that would not read as a tag is "unknown").
TEST(DomSerialize, UnknownTagNamesReadBackTheSame) {
  using namespace std::string_literals;
  const std::string pages[] = {
      "<body><x\0y>t</x\0y>"s,
      // The parser's own text for this element begins with the stray "</>".
      "</><l ont>",
  };
  for (const std::string& page : pages) {
    std::string once = ParseDocument(page)->Serialize();
    EXPECT_EQ(once.find('\0'), std::string::npos);
    EXPECT_EQ(ParseDocument(once)->Serialize(), once) << once;
  }
  EXPECT_NE(ParseDocument(pages[0])->Serialize().find("<x\xEF\xBF\xBDy>"), std::string::npos);
}

TEST(DomTree, NodesCannotBecomeTheirOwnAncestors) {
  auto doc = ParseDocument("<div id=a><div id=b></div></div>");
  Element* a = doc->ElementById("a");
  Element* b = doc->ElementById("b");
  b->AppendChild(a->shared_from_this());
  EXPECT_EQ(b->parent(), a);
  EXPECT_EQ(a->children().size(), 1u);
  // Moving a child to a new parent takes it out of the old one.
  doc->body()->AppendChild(b->shared_from_this());
  EXPECT_TRUE(a->children().empty());
  EXPECT_EQ(b->parent(), doc->body());
}

// The lookup of every id the page may hold, walked the plain way: the first
// element of document order whose id matches without case.
Element* FirstByWalk(const Document& doc, std::string_view id) {
  if (id.empty()) return nullptr;
  for (Element* e : doc.All()) {
    if (auto v = e->Attribute("id"); v && SameNoCase(*v, id)) return e;
  }
  return nullptr;
}

TEST(DomIdIndex, FollowsEveryEditAndPicksTheFirstInDocumentOrder) {
  auto doc = ParseDocument(
      "<div id=Dup><span id=dup></span></div><p id=DUP></p><p id=other></p>"
      "<form name=f><input id=dup></form>");
  Element& body = *doc->body();
  auto span = [&] { return doc->ElementsByTagName("span").at(0); };
  struct Edit {
    const char* what;
    std::function<void()> apply;
  };
  std::shared_ptr<Node> takenOut;
  const std::vector<Edit> edits = {
      {"parsed", [] {}},
      {"first duplicate removed",
       [&] {
         takenOut = body.children().at(0);
         body.RemoveChild(takenOut.get());
       }},
      {"removed subtree put back at the end", [&] { body.AppendChild(takenOut); }},
      {"moved to the front", [&] { body.InsertChild(0, takenOut); }},
      {"descendant gets another id", [&] { span()->SetAttribute("ID", "Other"); }},
      {"outer id removed", [&] { takenOut->AsElement()->RemoveAttribute("id"); }},
      {"inserted markup in front",
       [&] { doc->InsertAdjacentHtml(body, "afterBegin", "<b id=other></b><i id=dUp></i>"); }},
      {"children replaced", [&] { doc->SetInnerHtml(*doc->ElementsByTagName("form").at(0), ""); }},
      {"id set on a detached element, then attached",
       [&] {
         auto e = std::make_shared<Element>("em");
         e->SetAttribute("id", "late");
         body.AppendChild(e);
       }},
      {"all children removed", [&] { body.RemoveAllChildren(); }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    edit.apply();
    for (const char* id : {"dup", "DUP", "other", "late", "nothing", ""}) {
      SCOPED_TRACE(id);
      EXPECT_EQ(doc->ElementById(id), FirstByWalk(*doc, id));
    }
  }
  // The table really moved the answers around.
  EXPECT_EQ(doc->ElementById("dup"), nullptr);
}

// The kept field list is what a walk over every element finds, after each
// kind of edit, including edits that bring no field (which keep the list).
TEST(DomFieldList, FollowsEveryEditAsTheWalk) {
  auto doc = ParseDocument(
      "<form name=f><input name=a><select name=s><option>1</select></form>"
      "<div><textarea name=t></textarea><p>text</p></div><input type=hidden name=h>");
  Element& body = *doc->body();
  auto walk = [&] {
    std::vector<Element*> out;
    for (Element* e : doc->All()) {
      if (e->IsTag("input") || e->IsTag("select") || e->IsTag("textarea")) out.push_back(e);
    }
    return out;
  };
  std::shared_ptr<Node> takenOut;
  struct Edit {
    const char* what;
    std::function<void()> apply;
  };
  const std::vector<Edit> edits = {
      {"parsed", [] {}},
      {"markup without fields", [&] { doc->InsertAdjacentHtml(body, "afterBegin", "<div><b></b></div>"); }},
      {"a field inserted in front",
       [&] { doc->InsertAdjacentHtml(body, "afterBegin", "<input name=first>"); }},
      {"the form taken out",
       [&] {
         takenOut = doc->Forms().at(0)->shared_from_this();
         takenOut->parent()->RemoveChild(takenOut.get());
       }},
      {"the form put back at the end", [&] { body.AppendChild(takenOut); }},
      {"the form moved to the front", [&] { body.InsertChild(0, takenOut); }},
      {"a field appended to a detached element, then attached",
       [&] {
         auto e = std::make_shared<Element>("span");
         e->AppendChild(std::make_shared<Element>("textarea"));
         body.AppendChild(e);
       }},
      {"children replaced", [&] { doc->SetInnerHtml(*doc->ElementsByTagName("div").at(1), "<select></select>"); }},
      {"all children removed", [&] { body.RemoveAllChildren(); }},
      {"fields again", [&] { doc->InsertAdjacentHtml(body, "beforeEnd", "<input><textarea></textarea>"); }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    edit.apply();
    EXPECT_EQ(doc->FieldElements(), walk());
  }
  EXPECT_EQ(doc->FieldElements().size(), 2u);
}

TEST(DomIdIndex, DetachedTreesAndTextEncodingsKeepTheirOwnMatches) {
  auto doc = ParseDocument("<p id=keep></p>");
  // A subtree outside the document is never found through it.
  auto loose = std::make_shared<Element>("div");
  loose->SetAttribute("id", "keep");
  EXPECT_EQ(doc->ElementById("keep"), FirstByWalk(*doc, "keep"));
  EXPECT_NE(doc->ElementById("keep"), loose.get());
  // Non-ASCII ids: UTF-8 folds ASCII only; in GBK the second byte of a
  // double-byte character is compared as it is.
  Element& body = *doc->body();
  const std::string gbkUpper = "\xB0\x41x";  // second byte 'A'
  const std::string gbkLower = "\xB0\x61x";  // second byte 'a'
  for (const std::string& id : {std::string("\xE9\xA1\xB5"
                                            "A"),
                                gbkUpper}) {
    auto e = std::make_shared<Element>("span");
    e->SetAttribute("id", id);
    body.AppendChild(e);
  }
  for (const std::string& id : {std::string("\xE9\xA1\xB5"
                                            "a"),
                                gbkUpper, gbkLower}) {
    EXPECT_EQ(doc->ElementById(id), FirstByWalk(*doc, id));
  }
  EXPECT_EQ(doc->ElementById(gbkLower), nullptr);
  EXPECT_NE(doc->ElementById("\xE9\xA1\xB5"
                             "a"),
            nullptr);
}

}  // namespace
}  // namespace velumar::dom
