// AddSeal on a page: names, pending values, the page-data digest, signing
// (checked with openssl), failures that leave the list unchanged, and page
// script that places another seal while a placement waits for the user.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "control/page/html_page.h"
#include "control/placement.h"
#include "control/store/html_digest.h"
#include "crypto/base64.h"
#include "crypto/digest.h"
#include "platform/option_bits.h"
#include "sources/sealdata/seal_writer.h"
#include "unit/control/control_fixture.h"
#include "unit/crypto/signing_support.h"

namespace velumar {
namespace {

using testing::Arg;
using testing::CallResult;
using testing::ReadAll;
using testing::Sh;
using testing::WriteAll;

// Builds the bytes of a one-seal file whose id is recognisable later: texts[0] comes back as
// record.sealId after a placement. The picture is 24-bit and 0xFF throughout except each seventh
// byte, so it is not one flat colour. The default size, 30 by 20, is what the naming test expects
// as the pixel size of the holder element.
std::vector<uint8_t> SingleSeal(const std::string& id, uint16_t w = 30, uint16_t h = 20) {
  sources::SealPicture p;
  p.width = w;
  p.height = h;
  p.stride = sources::SealRowBytes(w, 24);
  p.bytes.assign(p.stride * h, 0xFF);
  for (size_t i = 0; i < p.bytes.size(); i += 7) p.bytes[i] = 0x20;
  sources::SingleSealSpec spec;
  spec.texts[0] = id;
  return sources::WriteSingleSeal(p, spec).value();
}

class Placement : public testing::ControlFixture {
 protected:
  // XDG_DATA_HOME points into the test's own folder, so the tests that put files under
  // data/velumar do not touch the user's data. The insert hook is set after LoadPage because it
  // belongs to the loaded document.
  void SetUp() override {
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    LoadPage(ObjectHtml("seal") + "<form><input name=f1 value=abc></form>");
    // Holders inserted into the page get their control, as the browser makes them.
    doc->onObjectInserted = [this](dom::Document& d, dom::Element& e) {
      // The new control is tied to its element and kept in objects before it is given its site.
      // Without this hook an inserted holder element would have no control for HolderOf to find.
      auto holder = control::WebObject::Create(process);
      e.object = holder;
      objects.push_back(holder);
      holder->SetClientSite(std::make_shared<testing::TestSite>(&d, &e));
    };
    seal_ = SingleSeal("SEAL-7");
    source_ = "STRDATA:" + crypto::Base64Encode(seal_);
    // By default a placement records the page digest but signs nothing, so most tests need no
    // certificate. Tests about signing replace these options before they call Add.
    process.options() = option::kNoSigningAtPlacement | option::kSignHtmlDigest;
  }
  // Gives the master a signer as base64 PFX data. Call it before Add in a test that signs; it also
  // fills signer_, whose certificate Verified needs.
  void UsePfx() {
    signer_ = testing::MakeSigner(dir_, "s", 2048, "/CN=Placer");
    std::string pfx = testing::MakePfx(dir_, signer_, "p", "TR7590-LowHat");
    auto r = Call(master(), "SetSealComment",
                  {Arg("SET_PFX_DATA"), Arg(0), Arg(0), Arg(crypto::Base64Encode(ReadAll(pfx)))});
    ASSERT_EQ(r.text(), "1");
  }
  // Goes through the script interface of the master, so a test sees what page script would: the
  // result code and the name finally given, or empty text when nothing was placed.
  CallResult Add(const std::string& source, const std::string& name) {
    return Call(master(), "AddSeal", {Arg(source), Arg(name)});
  }
  std::string Messages() const {
    std::string out;
    for (const auto& s : ui.shown) out += s.kind + ":" + s.title + ":" + s.text + "\n";
    return out;
  }
  // Entries hold their names in the ANSI code page, hence the conversion from UTF-8. The result
  // refers to the holder's own object, not to the entry in the seals list, so a test can keep it
  // while further placements make that list grow.
  control::WebObjectImpl& HolderNamed(const std::string& utf8Name) {
    control::SealEntry* e = master().impl().FindLiveEntry(process.ansi().FromUtf8(utf8Name));
    EXPECT_NE(e, nullptr) << utf8Name << "\n" << process.ansi().ToUtf8(Messages());
    return master().impl().HolderOf(*e)->impl();
  }
  // The content of a PKCS#7 message, verified against the test signer.
  std::vector<uint8_t> Verified(const std::vector<uint8_t>& message) {
    std::string msg = dir_ / "m.der", out = dir_ / "m.out";
    WriteAll(msg, message);
    // An output left by an earlier call in the same test must not be read as the content of this
    // message when openssl fails. The signer's own certificate serves as the trusted root, and the
    // content is taken from inside the message, since no detached content is passed.
    unlink(out.c_str());
    EXPECT_EQ(Sh("openssl cms -verify -inform DER -binary -noattr -in '" + msg + "' -CAfile '" +
                 signer_.cert + "' -out '" + out + "'"),
              0);
    return ReadAll(out);
  }
  static std::vector<uint8_t> Sha1(std::span<const uint8_t> bytes) {
    auto d = crypto::Sha1Digest(bytes);
    return {d.begin(), d.end()};
  }

  testing::TempDir dir_;
  // Empty until a test makes a signer, through UsePfx or directly.
  testing::TestSigner signer_;
  // The raw seal bytes, kept beside their STRDATA form in source_ so that tests can compare them
  // with the stored seal data and rebuild the signed content.
  std::vector<uint8_t> seal_;
  std::string source_;
};

// Covers the three ways a requested name changes: a name already taken gets digits appended, 60
// characters are cut to 51, and an empty name becomes Qelto with one to five digits.
TEST_F(Placement, NamesAreUniqueCutAndMadeUpWhenEmpty) {
  auto first = Add(source_, "合同专用章");
  auto second = Add(source_, "合同专用章");
  EXPECT_EQ(first.hr, com::S_OK);
  EXPECT_EQ(first.text(), "合同专用章");
  EXPECT_TRUE(std::regex_match(second.text(), std::regex("合同专用章[0-9]+"))) << second.text();
  EXPECT_EQ(Add(source_, std::string(60, 'n')).text(), std::string(51, 'n'));
  std::string made = Add(source_, "").text();
  EXPECT_TRUE(std::regex_match(made, std::regex("Qelto[0-9]{1,5}"))) << made;
  ASSERT_EQ(master().impl().seals.size(), 4u);
  auto& h = HolderNamed("合同专用章");
  EXPECT_EQ(h.record.sealId, "SEAL-7");
  EXPECT_EQ(h.visible, 1);
  EXPECT_EQ(h.holderElement->StylePixel("width"), 30);
  EXPECT_EQ(h.holderElement->StylePixel("height"), 20);
  EXPECT_TRUE(h.record.signature.empty());  // 0x8: nothing signed
  EXPECT_EQ(h.record.sealData, seal_);
}

// The position must be used up by a successful placement only: the failed call leaves it set, seal
// a takes 100 and 200, and seal b is placed as if no position had been given.
TEST_F(Placement, PendingPositionMovesOnlyTheNextSeal) {
  ASSERT_EQ(Call(master(), "SetPosition", {Arg(100), Arg(200), Arg("")}).hr, com::S_OK);
  // A load that fails keeps the pending position for the next call.
  auto failed = Add("STRDATA:" + crypto::Base64EncodeText("nothing"), "x");
  EXPECT_EQ(failed.hr, com::S_FALSE);
  EXPECT_EQ(failed.text(), "");
  EXPECT_TRUE(master().impl().hasPendingPos);
  EXPECT_TRUE(master().impl().seals.empty());
  std::string a = Add(source_, "a").text();
  std::string b = Add(source_, "b").text();
  auto& ha = HolderNamed(a);
  auto& hb = HolderNamed(b);
  EXPECT_EQ(ha.holderElement->StylePixel("left"), 100);
  EXPECT_EQ(ha.holderElement->StylePixel("top"), 200);
  EXPECT_NE(hb.holderElement->StylePixel("left"), 100);
  EXPECT_FALSE(master().impl().hasPendingPos);
}

// The +DATA: prefix is not part of what is hashed: the first digest is the SHA-1 of contract-42
// alone. Once used, the sign data is cleared, so the second seal falls back to the data of the
// page fields. Both digests are recorded although the options from SetUp suppress signing.
TEST_F(Placement, SignDataGoesToTheFirstSealOnly) {
  ASSERT_EQ(Call(master(), "SetSignData", {Arg("+DATA:contract-42")}).hr, com::S_OK);
  auto& first = HolderNamed(Add(source_, "one").text());
  auto& second = HolderNamed(Add(source_, "two").text());
  std::string data = "contract-42";
  EXPECT_EQ(std::vector<uint8_t>(first.record.htmlDigest.begin(), first.record.htmlDigest.end()),
            Sha1(std::vector<uint8_t>(data.begin(), data.end())));
  EXPECT_TRUE(master().impl().signData.empty());
  bool ok = false;
  std::string page = control::store::HtmlDigestData(second, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(page.find("contract-42"), std::string::npos);
  EXPECT_EQ(std::vector<uint8_t>(second.record.htmlDigest.begin(), second.record.htmlDigest.end()),
            Sha1(std::vector<uint8_t>(page.begin(), page.end())));
}

// Replacing the options drops kNoSigningAtPlacement, and no PFX is given, so the placement has to
// sign and cannot. It must then return no name and leave no entry behind.
TEST_F(Placement, DigestSigningWithoutCertificateLeavesTheListUnchanged) {
  process.options() = option::kSignHtmlDigest;
  auto r = Add(source_, "x");
  EXPECT_EQ(r.text(), "");
  EXPECT_TRUE(master().impl().seals.empty());
  // Shown texts are in the ANSI code page, so the expected ones are converted. The whole record is
  // searched because the box need not be the last thing shown.
  bool noSigner = false;
  for (const auto& s : ui.shown) {
    if (s.kind == "message" && s.text == process.ansi().FromUtf8("没有插入智能卡") &&
        s.title == process.ansi().FromUtf8("获取证书过程错误")) {
      noSigner = true;
    }
  }
  EXPECT_TRUE(noSigner);
}

TEST_F(Placement, DigestSignedAtPlacementVerifiesWithOpenssl) {
  process.options() = option::kSignHtmlDigest;
  UsePfx();
  auto& h = HolderNamed(Add(source_, "signed").text());
  ASSERT_FALSE(h.record.signature.empty());
  EXPECT_TRUE(h.record.signatureIsPkcs7);
  EXPECT_TRUE(h.record.digestSigned);
  // The signed content is the recorded digest itself, not the page data it was made from.
  EXPECT_EQ(Verified(h.record.signature),
            std::vector<uint8_t>(h.record.htmlDigest.begin(), h.record.htmlDigest.end()));
  EXPECT_EQ(h.record.certificate, ReadAll(signer_.certDer));
  EXPECT_EQ(h.CheckDocument(), 0);
  EXPECT_EQ(h.CheckSeal(), 0);
}

// With no option set, the seal data is signed instead of the page digest, which is why
// digestSigned stays false.
TEST_F(Placement, SealDataSignedWithTheSealTime) {
  process.options() = 0;
  UsePfx();
  int32_t set = 0;
  ASSERT_EQ(master().impl().SetCurrTime("2025-06-01 08:30:00", set), com::S_OK);
  ASSERT_EQ(set, 0);
  auto& h = HolderNamed(Add(source_, "data").text());
  ASSERT_FALSE(h.record.signature.empty());
  EXPECT_FALSE(h.record.digestSigned);
  std::vector<uint8_t> content = seal_;
  uint32_t t = static_cast<uint32_t>(h.record.sealTime);
  // 1748766600 is 2025-06-01 08:30:00 in UTC. The five seconds leave room for time passing between
  // SetCurrTime and the placement.
  EXPECT_NEAR(static_cast<double>(t), 1748766600.0, 5.0);
  // The seal time follows the seal bytes as four bytes, lowest first: 1748766600 is 0x683C0F88 and
  // is appended as 88 0F 3C 68. The message carries the SHA-1 of the two together, so changing
  // either the seal or its time breaks the match.
  for (int i = 0; i < 4; ++i) content.push_back(static_cast<uint8_t>(t >> (8 * i)));
  EXPECT_EQ(Verified(h.record.signature), Sha1(content));
  EXPECT_EQ(h.CheckSeal(), 0);
}

// The empty source matters here: on the master it would open the pick dialog, so an unchanged
// count of shown items proves that the holder refuses before asking the user anything.
TEST_F(Placement, HolderPlacesNothingAndShowsNothing) {
  auto& h = HolderNamed(Add(source_, "first").text());
  size_t shownBefore = ui.shown.size();
  auto r = Call(h.self(), "AddSeal", {Arg(""), Arg("s")});
  EXPECT_EQ(r.text(), "");
  EXPECT_EQ(ui.shown.size(), shownBefore);  // not even the pick dialog
  EXPECT_EQ(master().impl().seals.size(), 1u);
}

// The outer call has an empty source and waits in the file dialog; from inside that dialog a
// second AddSeal runs to its end. When the outer call goes on, the list already has a new entry,
// and it must still place its own seal under its own name, with an element id that differs from
// the inner one.
TEST_F(Placement, ScriptPlacingASealDuringThePickDialog) {
  std::string picked = dir_ / "picked.sel";
  WriteAll(picked, SingleSeal("PICKED"));
  ui.files.push_back(picked);
  std::string inner;
  ui.whileFileDialog = [&] {
    ui.whileFileDialog = nullptr;
    inner = Add(source_, "inner").text();
  };
  std::string outer = Add("", "outer").text();
  EXPECT_EQ(inner, "inner");
  EXPECT_EQ(outer, "outer");
  ASSERT_EQ(master().impl().seals.size(), 2u);
  EXPECT_EQ(HolderNamed("outer").record.sealId, "PICKED");
  EXPECT_EQ(HolderNamed("inner").record.sealId, "SEAL-7");
  EXPECT_NE(HolderNamed("outer").elementId, HolderNamed("inner").elementId);
}

// Naming and the page-data digest use indexes (the master's entries by name
// and id, the document's fields); on a page with many seals, fields added
// and removed between placements, removed and renamed seals, they answer as
// walks over every entry and every element do.
TEST_F(Placement, IndexedNamesAndDigestAnswerAsTheWalks) {
  control::WebObjectImpl& m = master().impl();
  // The reference answer for the page data: for each listed field, in list order, the value of the
  // first element whose name matches without regard to case. A field with no element, such as
  // none, adds nothing.
  auto walkDigestData = [&] {
    std::string data;
    for (const control::FieldState& f : m.fieldList) {
      for (dom::Element* e : doc->All()) {
        std::string name = control::page::FieldNameOf(*e);
        if (name.empty() || !dom::SameNoCase(name, process.ansi().ToUtf8(f.name))) continue;
        data += process.ansi().FromUtf8(e->Value());
        break;
      }
    }
    return data;
  };
  // An entry whose holder is still 0 counts as using its name, while a removed one does not.
  auto nameInUseByWalk = [&](const std::string& name) {
    for (const control::SealEntry& e : m.seals) {
      if (e.name == name && (e.holder == 0 || m.IsLive(e))) return true;
    }
    return false;
  };
  // late and LATE match the same element, so its value must appear twice. Several of these fields
  // do not exist yet; they come and go during the loop, which an index built once would miss.
  m.fieldList = {{"f1", 1}, {"late", 1}, {"LATE", 1}, {"area", 1}, {"gone", 1}, {"none", 1}};
  std::vector<std::string> placed;
  for (int i = 0; i < 60; ++i) {
    if (i == 10) {
      doc->InsertAdjacentHtml(*doc->body(), "beforeEnd",
                              "<form><textarea name=area>long text</textarea>"
                              "<input name=gone value=soon></form><input id=late value=x>");
    }
    // One field disappears, and another named Late is inserted at the start of the body, ahead of
    // the earlier late. From here both late and LATE must answer first, so an index that keeps the
    // element found before would give the wrong value.
    if (i == 30) {
      dom::Element* gone = doc->ElementsByName("gone").at(0);
      gone->parent()->RemoveChild(gone);
      doc->InsertAdjacentHtml(*doc->body(), "afterBegin", "<input name=Late value=first>");
    }
    if (i == 40) {
      ASSERT_EQ(Call(master(), "DelSeal", {Arg(placed[3])}).hr, com::S_OK);
    }
    if (i == 45) {
      ASSERT_EQ(Call(master(), "ReNameSeal", {Arg(placed[5]), Arg("renamed")}).number(), 0);
    }
    // Requests cycle through seal, Seal and an empty name, so clashes, names differing only in
    // case and made-up names all occur. Number 46 asks for the name given by the rename at 45 and
    // must therefore get another one.
    std::string requested = i == 46 ? "renamed" : i % 3 == 0 ? "seal" : i % 3 == 1 ? "Seal" : "";
    std::string name = Add(source_, requested).text();
    ASSERT_FALSE(name.empty()) << i;
    placed.push_back(name);
    control::WebObjectImpl& h = HolderNamed(name);
    bool ok = false;
    EXPECT_EQ(control::store::HtmlDigestData(h, ok), walkDigestData()) << i;
  }
  // Live names are unique, element ids unique without case, and the index
  // answers every name as the walk does.
  std::set<std::string> live, ids;
  // Names are compared exactly and only among live entries, so seal and Seal can stand side by
  // side. Element ids are lowered first and checked for removed entries too.
  for (const control::SealEntry& e : m.seals) {
    if (m.IsLive(e)) {
      EXPECT_TRUE(live.insert(e.name).second) << e.name;
    }
    std::string lowered = e.elementId;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(ids.insert(lowered).second) << e.elementId;
  }
  // The probes include the name of the removed seal and the former name of the renamed one, the
  // two cases where a stale index would differ from the walk.
  std::vector<std::string> probes = placed;
  probes.insert(probes.end(), {"seal", "Seal", "SEAL", "renamed", "nothing", ""});
  for (const std::string& probe : probes) {
    EXPECT_EQ(m.NameInUse(process.ansi().FromUtf8(probe)),
              nameInUseByWalk(process.ansi().FromUtf8(probe)))
        << probe;
  }
  // Deleting leaves the entry in the list, so position 3 still belongs to the fourth placement.
  EXPECT_FALSE(m.IsLive(m.seals.at(3)));  // removed; its name may be given again
  EXPECT_TRUE(m.NameInUse("seal"));
  EXPECT_TRUE(m.NameInUse("renamed"));
  EXPECT_NE(placed[46], "renamed");
}

// Two seals, ST-0 and ST-1, go into a store protected by a password. Opening it takes two dialogs,
// first the password and then the list, and the answers are queued in that order. Row numbers
// start at 0, so row 1 picks ST-1.
TEST_F(Placement, StoreDialogsAreModalForTheControlWindow) {
  sources::StoreListBuilder list;
  for (uint32_t i = 0; i < 2; ++i) {
    sources::SealPicture p;
    p.width = p.height = 16;
    p.stride = sources::SealRowBytes(16, 24);
    p.bytes.assign(p.stride * 16, static_cast<uint8_t>(0x40 * i));
    ASSERT_TRUE(list.AddSeal(i + 1, 0, "ST-" + std::to_string(i), "seal", 16, 16, p, 8));
  }
  sources::StoreKey key;
  key.password = SecretString("store-pw-3");
  std::string store = "STRDATA:" + crypto::Base64Encode(sources::WriteSealStore(list.Finish(), key, 9000));
  ui.QueueOk({{"password", "store-pw-3"}});
  ui::DialogResult pick;
  pick.button = ui::DialogResult::Button::Ok;
  pick.row = 1;
  ui.answers.push_back(pick);
  EXPECT_EQ(HolderNamed(Add(store, "st").text()).record.sealId, "ST-1");
  // Cancelling the store password shows nothing more and places nothing.
  ui.QueueCancel();
  EXPECT_EQ(Add(store, "none").text(), "");
  std::vector<int> ids;
  for (const auto& shown : ui.shown) {
    if (shown.kind != "dialog") continue;
    ids.push_back(shown.id);
    EXPECT_EQ(shown.ownerWindow, master().impl().containerWindow) << shown.id;
  }
  // Without this, the owner checks above would also pass if both windows were 0. In the ids, 201
  // is the password dialog and 935 the list; the last 201 is the cancelled attempt, which never
  // reaches the list.
  EXPECT_NE(master().impl().containerWindow, 0);
  EXPECT_EQ(ids, (std::vector<int>{201, 935, 201}));
  // A failure box keeps no owner.
  EXPECT_EQ(Add("STRDATA:" + crypto::Base64EncodeText("nothing"), "bad").text(), "");
  ASSERT_EQ(ui.shown.back().kind, "message");
  EXPECT_EQ(ui.shown.back().owner, ui::Owner::None);
  EXPECT_EQ(ui.shown.back().ownerWindow, 0);
}

// The folder lies under data/velumar and has the .sel ending, so it is its not being a regular
// file that gets it refused. The two routes report different texts, first for the named path and
// then for the picked one.
TEST_F(Placement, SealFilesMustBeRegularFiles) {
  // A folder named as a seal file, and one picked, is refused without reading.
  std::string folder = dir_ / "data/velumar/folder.sel";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(Add(folder, "f").text(), "");
  ui.files.push_back(folder);
  EXPECT_EQ(Add("", "g").text(), "");
  std::vector<std::string> texts;
  for (const auto& s : ui.shown)
    if (s.kind == "message") texts.push_back(process.ansi().ToUtf8(s.text));
  EXPECT_EQ(texts, (std::vector<std::string>{"无效的印章文件!", "打开文件错误"}));
  EXPECT_TRUE(master().impl().seals.empty());
}

// Signs twice from PFX files with different passwords, once through a path and PIN set by script
// and once through the user's choice. It makes signer_ directly because UsePfx would also hand
// over PFX data.
TEST_F(Placement, SignersByPathWithPinAndPickedWithTypedPassword) {
  process.options() = option::kSignHtmlDigest;
  signer_ = testing::MakeSigner(dir_, "s", 2048, "/CN=Placer");
  // SET_PFX_PATH to a file page script may read, its password by SET_PFX_PIN.
  std::filesystem::create_directories(dir_ / "data/velumar");
  std::string own = dir_ / "data/velumar/own.pfx";
  WriteAll(own, ReadAll(testing::MakePfx(dir_, signer_, "own", "own-pw-1")));
  ASSERT_EQ(Call(master(), "SetSealComment", {Arg("SET_PFX_PATH"), Arg(0), Arg(0), Arg(own)}).text(),
            "1");
  ASSERT_EQ(Call(master(), "SetSealComment", {Arg("SET_PFX_PIN"), Arg(0), Arg(0), Arg("own-pw-1")})
                .text(),
            "1");
  auto& byPath = HolderNamed(Add(source_, "path").text());
  EXPECT_EQ(Verified(byPath.record.signature),
            std::vector<uint8_t>(byPath.record.htmlDigest.begin(), byPath.record.htmlDigest.end()));
  // No PFX path: the user picks the file anywhere and types its password.
  ASSERT_EQ(Call(master(), "SetSealComment", {Arg("SET_PFX_PATH"), Arg(0), Arg(0), Arg("")}).text(),
            "1");
  process.options() |= option::kSignWithPfx;
  ui.files.push_back(testing::MakePfx(dir_, signer_, "picked", "typed-pw-2"));
  ui.QueueOk({{"password", "typed-pw-2"}});
  auto& picked = HolderNamed(Add(source_, "picked").text());
  EXPECT_EQ(Verified(picked.record.signature),
            std::vector<uint8_t>(picked.record.htmlDigest.begin(), picked.record.htmlDigest.end()));
  // The seal itself comes from STRDATA and needs no file dialog, so the first request recorded is
  // the one for the PFX file.
  ASSERT_FALSE(ui.fileRequests.empty());
  EXPECT_EQ(ui.fileRequests[0].filters,
            (std::vector<std::pair<std::string, std::string>>{{"Pfx Files(*.pfx)", "*.pfx"}}));
}

}  // namespace
}  // namespace velumar
