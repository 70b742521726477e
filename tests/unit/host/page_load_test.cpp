// What the host does around a real seal page: charset decoding, the load
// event, JScript "function ID::Event" handlers, VBScript left out, and the
// snapshot with seals as pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/base64.h"
#include "control/page/page_charset.h"
#include "host/page_host.h"
#include "host/page_load.h"
#include "host/page_snapshot.h"
#include "sources/sealdata/seal_writer.h"

namespace velumar::host {
namespace {
using control::page::DecodedPage;
using control::page::DecodePage;
using control::page::DeclaredCharset;

struct CharsetCase {
  std::string bytes;
  std::string html;
  std::string charset;
};

TEST(PageCharset, DecodesByBomThenDeclarationThenUtf8) {
  const std::string gbMeta =
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">";
  const CharsetCase cases[] = {
      {"\xEF\xBB\xBF<p>\xE4\xB8\xAD</p>", "<p>\xE4\xB8\xAD</p>", "utf-8"},
      {gbMeta + "<p>\xD6\xD0</p>", gbMeta + "<p>\xE4\xB8\xAD</p>", "gb2312"},
      {"<META CHARSET='GBK'><p>\xD6\xD0</p>", "<META CHARSET='GBK'><p>\xE4\xB8\xAD</p>", "gbk"},
      // A character outside GBK (U+1F600) in GB18030's four-byte form.
      {"<meta charset=gb18030>\x94\x39\xFC\x36", "<meta charset=gb18030>\xF0\x9F\x98\x80",
       "gb18030"},
      {"<p>\xE4\xB8\xAD</p>", "<p>\xE4\xB8\xAD</p>", "utf-8"},
      {"<meta charset=\"utf-8\"><p>x</p>", "<meta charset=\"utf-8\"><p>x</p>", "utf-8"},
      {"<meta charset=no-such-charset>\xD6", "<meta charset=no-such-charset>\xD6", "utf-8"},
      {std::string("\xFF\xFE<\0p\0>\0", 8), "<p>", "utf-16"},
      // A byte that is no character of the charset becomes U+FFFD.
      {"<meta charset=gbk>\xD6\xD0\xFF", "<meta charset=gbk>\xE4\xB8\xAD\xEF\xBF\xBD", "gbk"},
  };
  for (const CharsetCase& c : cases) {
    DecodedPage page = DecodePage(c.bytes);
    EXPECT_EQ(page.html, c.html) << c.bytes;
    EXPECT_EQ(page.charset, c.charset) << c.bytes;
  }
  // Only the first bytes are looked at.
  EXPECT_EQ(DeclaredCharset(std::string(5000, ' ') + "<meta charset=gbk>"), "");
}

TEST(PageLoad, JScriptEventFunctionsBecomeHandlers) {
  std::string src =
      "var a;\nfunction DVelumarSeal::NotifyDelSeal(name) {\n f(name);\n}\nfunction g() {}";
  std::string out = BindJScriptEvents(src);
  EXPECT_EQ(out.find("::"), std::string::npos);
  EXPECT_NE(out.find("function __DVelumarSeal__NotifyDelSeal(name)"), std::string::npos);
  EXPECT_NE(out.find("getElementById(\"DVelumarSeal\")"), std::string::npos);
  EXPECT_NE(out.find("attachEvent(\"NotifyDelSeal\",__DVelumarSeal__NotifyDelSeal)"),
            std::string::npos);
  // Lines keep their numbers: the bindings go after the last line.
  EXPECT_EQ(out.substr(0, out.rfind('\n')).find("attachEvent"), std::string::npos);
  for (std::string plain : {"x = a::b;", "myfunction A::B(", "function ::B(", "function A::(x)"}) {
    EXPECT_EQ(BindJScriptEvents(plain), plain);
  }
}

class RealPage : public ::testing::Test {
 protected:
  void Load(const std::string& html) {
    host_.out = [this](const std::string& line) { out_.push_back(line); };
    host_.err = [this](const std::string& line) { err_.push_back(line); };
    host_.LoadPage(html, VELUMAR_SOURCE_DIR "/tests/pages", "real.html");
    host_.RunTimers();
  }
  PageHost host_;
  std::vector<std::string> out_, err_;
};

constexpr const char* kControl =
    "<object classid='CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81' id=DVelumarSeal></object>";

TEST_F(RealPage, LoadEventsRunAfterThePageScriptsInOrder) {
  Load(std::string("<html><head><script>window.attachEvent('onload', function () {"
                   " console.log('attached ' + typeof DVelumarSeal.ShowWebSeals); });"
                   "window.onload = function () { console.log('window.onload'); };</script>"
                   "<script language='VBScript'>MsgBox 1</script></head>"
                   "<body onload=\"console.log('body ' + document.readyState)\">") +
       kControl + "<script>console.log('script');</script></body></html>");
  EXPECT_EQ(out_, (std::vector<std::string>{"script", "body complete", "attached function"}));
  ASSERT_EQ(err_.size(), 1u);
  EXPECT_NE(err_[0].find("VBScript"), std::string::npos);
  EXPECT_EQ(host_.exitStatus(), 0);
}

TEST_F(RealPage, WindowOnloadRunsWithoutABodyHandler) {
  Load(std::string("<html><body>") + kControl +
       "<script>window.onload = function () { console.log(DVelumarSeal.GetRetCodeStr(-291)); };"
       "function DVelumarSeal::NotifyDelSeal(n) { console.log('del ' + n); "
       "}</script></body></html>");
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_EQ(out_[0], "未发现有效印章");
}

// A stored seal shown and one removed: the snapshot shows the first as a
// PNG picture, leaves the removed one's <object> alone and drops scripts.
TEST_F(RealPage, SnapshotShowsSealsAsPictures) {
  sources::SealPicture picture;
  picture.width = 2;
  picture.height = 2;
  picture.stride = sources::SealRowBytes(2, 24);
  picture.bytes.assign(picture.stride * 2, 0x20);
  sources::SingleSealSpec spec;
  spec.displayWidth = 20;
  spec.displayHeight = 10;
  spec.texts[0] = "S";
  std::string data = crypto::Base64Encode(sources::WriteSingleSeal(picture, spec).value());
  auto record = [&](const std::string& name) {
    return "VelumarDataBegin::cert_id:1;seal_x:3;seal_y:4;user_id:u;oriData_sha1:"
           "AAAAAAAAAAAAAAAAAAAAAAAAAAA=;signRes:;seal_data:" +
           data + ";seal_name:" + name + ";seal_position:;::VelumarDataEnd;";
  };
  Load(std::string("<html><head><title>t</title></head><body onload='init()'>") + kControl +
       "<script>host.overlay(1); function init() { DVelumarSeal.SetStoreData('" + record("shown") +
       record("gone") +
       "'); console.log(DVelumarSeal.ShowWebSeals() + ' ' + DVelumarSeal.DelSeal('gone')); }"
       "</script></body></html>");
  ASSERT_EQ(out_, (std::vector<std::string>{"0 0"}));
  // The overlay-click timer clicked the scripted overlay once, and it closed.
  ASSERT_EQ(host_.user().windowMessages().size(), 2u);
  EXPECT_EQ(host_.user().windowMessages()[0].message, ui::kWmLButtonDown);
  EXPECT_EQ(host_.user().windowMessages()[1].message, ui::kWmLButtonUp);
  std::string html = SnapshotHtml(*host_.document());
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("onload"), std::string::npos);
  EXPECT_NE(html.find("<meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
                      "content=\"default-src 'none'; img-src data:; style-src 'unsafe-inline'\">"),
            std::string::npos);
  size_t shown = html.find("id=\"shown\"");
  size_t img = html.find("<img src=\"data:image/png;base64,");
  ASSERT_NE(shown, std::string::npos);
  ASSERT_NE(img, std::string::npos);
  EXPECT_LT(shown, img);
  EXPECT_EQ(html.find("id=\"Dshown\""), std::string::npos);
  EXPECT_NE(html.find("id=\"Dgone\""), std::string::npos);  // hidden with its <div>
  EXPECT_EQ(html.find("<img", img + 4), std::string::npos);
  // The live page is unchanged.
  EXPECT_NE(host_.document()->ElementById("Dshown"), nullptr);
}

// Markup the page parser keeps as text or attribute values must stay inert in
// the snapshot, also where a browser running scripts reads the file differently
// (<noscript> is raw text there; text of SVG and MathML elements is markup).
TEST(PageSnapshot, PageMarkupCannotComeAliveInTheSnapshot) {
  const char* const pages[] = {
      "<body><noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></p></noscript>",
      "<body><svg><style>&amp;lt;/style&amp;gt;&amp;lt;img src=x onerror=alert(1)&amp;gt;"
      "</style></svg>",
      "<body><math><mi><xmp>&amp;lt;/xmp&amp;gt;&amp;lt;img src=x onerror=alert(1)&amp;gt;"
      "</xmp></mi></math>",
      "<body><svg><noframes>&lt;/noframes&gt;&lt;img src=x onerror=alert(1)&gt;</noframes></svg>",
  };
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    std::shared_ptr<dom::Document> doc = dom::ParseDocument(page);
    std::string html = SnapshotHtml(*doc);
    EXPECT_EQ(html.find("<noscript"), std::string::npos);
    // What a browser reads is what was written: read again, it stays the same.
    std::shared_ptr<dom::Document> shown = dom::ParseDocument(html);
    EXPECT_EQ(shown->Serialize(), html);
    for (dom::Element* e : shown->All()) {
      EXPECT_FALSE(e->IsTag("script")) << html;
      EXPECT_FALSE(e->IsTag("img")) << html;
    }
  }
}

// The snapshot fetches nothing and goes nowhere by itself: what reloads,
// redirects, re-bases or fetches ahead is left out, and every address that
// leaves the file is dropped, while data: pictures and in-page references stay.
TEST(PageSnapshot, NothingInTheSnapshotReachesOutside) {
  struct Case {
    std::string page;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"<head><meta http-equiv=' Refresh ' content='0;url=http://x.test/'>"
       "<meta http-equiv=content-type content='text/html'><base href='http://x.test/'></head>",
       {"Refresh", "<base", "x.test", "content-type"},
       {}},
      {"<link rel=preload href=a.js><link rel='dns-prefetch' href='//x.test'>"
       "<link rel=IMPORT href=i.html><link rel=stylesheet href='http://x.test/s.css'>",
       {"preload", "dns-prefetch", "IMPORT", "x.test", "a.js"},
       {"rel=\"stylesheet\""}},
      {"<body background='http://x.test/b.png'><img id=i src='http://x.test/p.png' "
       "srcset='http://x.test/p2.png 2x'><video poster=v.png><source src=v.mp4></video>"
       "<iframe srcdoc='<img src=http://x.test/>'></iframe><form action='http://x.test/'>",
       {"x.test", "v.png", "v.mp4", "srcdoc", "srcset"},
       {"<img id=\"i\">"}},
      {"<img src=' data:image/png;base64,AAAA'><a href='#top'>t</a><a href='http://x.test/'>u</a>",
       {"x.test"},
       {"src=\" data:image/png;base64,AAAA\"", "href=\"#top\""}},
      {"<p style='background:url(\"http://x.test/a.png\") red; color: blue'>p</p>"
       "<style>@import 'http://x.test/s.css'; b { background: URL( data:image/png;base64,AA ) }"
       " i { background: url(i.png) }</style>",
       {"x.test", "i.png", "@import"},
       {"background:none red; color: blue", "URL( data:image/png;base64,AA )"}},
      {"<svg><image xlink:href='http://x.test/a.png'/><use href='#g'/>"
       "<rect fill='url(http://x.test/#p)' stroke='url(#g)'/></svg>",
       {"x.test"},
       {"href=\"#g\"", "stroke=\"url(#g)\"", "fill=\"none\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::string html = SnapshotHtml(*dom::ParseDocument(c.page));
    for (const std::string& g : c.gone)
      EXPECT_EQ(html.find(g), std::string::npos) << g << "\n" << html;
    for (const std::string& k : c.kept)
      EXPECT_NE(html.find(k), std::string::npos) << k << "\n" << html;
  }
}

}  // namespace
}  // namespace velumar::host
