// SetStoreData, GetStoreData, GetStoreDataEx and SetSignData as page script
// calls them, and the page-data digest behind the document check.
#include <gtest/gtest.h>

#include <set>

#include "control/store/binary_page.h"
#include "control/store/binary_record.h"
#include "control/store/html_digest.h"
#include "control/store/seal_name.h"
#include "control/store/text_record.h"
#include "crypto/digest.h"
#include "platform/builtin_settings.h"
#include "store_fixture.h"
#include "support/http_test_server.h"

namespace velumar::testing {
namespace {

using com::S_FALSE;
using com::S_OK;
namespace store = control::store;

// The seal data is LAES and the name, enough for the list functions but no real seal, so tests
// using it do not read the entries into holders. Equal arguments give equal text, which lets a
// test build its expected output by calling this again.
std::string Record(const std::string& name, const std::string& anchor = "") {
  TextRecordSpec s;
  s.name = name;
  s.anchor = anchor;
  s.sealId = "ID-" + name;
  s.sealData = crypto::Base64Encode(Bytes("LAES" + name));
  return TextRecord(s);
}

// `flags` and `digest` go into the page data as given. Tests pass 0x10 with a digest to offer the
// master a page password; the defaults offer none.
std::string PageBase64(const std::vector<std::string>& names, uint8_t flags = 0,
                       std::array<uint8_t, 20> digest = {}) {
  store::BinaryPage page;
  page.flags = flags;
  page.protectPwdDigest = digest;
  for (const std::string& n : names) {
    control::SealRecord r;
    r.sealData = Bytes("LAES" + n);
    page.entries.push_back({"", n, store::WriteBinarySealRecord(r, 11).value()});
  }
  return crypto::Base64Encode(store::WriteBinaryPage(page).value());
}

class StoreMembers : public StoreFixture {
 protected:
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& e : m().seals) out.push_back(e.name);
    return out;
  }
};

TEST_F(StoreMembers, TextRecordsComeBackUnchangedBeforeTheyAreShown) {
  std::string text = Record("a", "box") + Record("b") + Record("c");
  int result = -1;
  SetStore(text, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(m().seals[0].anchorId, "box");
  EXPECT_EQ(GetStore(), text);
  EXPECT_EQ(Call(master(), "GetStoreDataEx", {Arg("a;c")}).text(),
            Record("a", "box") + Record("c"));
  // An empty name list asks for the whole store.
  EXPECT_EQ(Call(master(), "GetStoreDataEx", {Arg("")}).text(), text);
}

TEST_F(StoreMembers, TheTextPrefixIsReadInAnyCase) {
  std::string text = Record("a");
  // Swaps the 18 characters of the opening marker for the same text in lower case and leaves the
  // rest of the record alone.
  text.replace(0, 18, "velumardatabegin::");
  int result = -1;
  SetStore(text, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a"}));
}

TEST_F(StoreMembers, GetStoreDataExNameLists) {
  SetStore(Record("A") + Record("B") + Record("AB"));
  // Names are compared whole: neither "A;B" nor "B" brings in the record "AB".
  EXPECT_EQ(Call(master(), "GetStoreDataEx", {Arg("A;B")}).text(), Record("A") + Record("B"));
  EXPECT_EQ(Call(master(), "GetStoreDataEx", {Arg("B")}).text(), Record("B"));
  EXPECT_EQ(Call(master(), "GetStoreDataEx", {Arg("X")}).text(), "");
}

TEST_F(StoreMembers, ARecordWithoutNameDoesNotTakeTheNextOne) {
  TextRecordSpec unnamed;
  unnamed.withName = false;
  // The unnamed record comes first because a search for seal_name or seal_position that ran past
  // its end would pick up "later" or "anchor" from the next record.
  SetStore(TextRecord(unnamed) + Record("later", "anchor"));
  ASSERT_EQ(m().seals.size(), 2u);
  // An entry without a name is given one that starts with "Qelto", and its element id is the same.
  EXPECT_EQ(m().seals[0].name.rfind("Qelto", 0), 0u);
  EXPECT_EQ(m().seals[0].elementId, m().seals[0].name);
  EXPECT_EQ(m().seals[0].anchorId, "");
  EXPECT_EQ(m().seals[1].name, "later");
  EXPECT_EQ(m().seals[1].anchorId, "anchor");
}

class StoreMembersWithFields : public StoreMembers {
 protected:
  // The four field values read in page order make "1helloxyz", the text the digest tests start
  // from; the hidden field counts as well. The id "Taken" is there to collide with a seal named
  // "taken".
  StoreMembersWithFields() {
    pageFields =
        "<input id=Taken name=t value=1><textarea name=note>hello</textarea>"
        "<input name=a2 value=xy><input type=hidden name=h value=z>";
  }
};

TEST_F(StoreMembersWithFields, ElementIdsStayUnique) {
  // Two text records may share a name, and both are kept under it. Just the element ids have to
  // differ, so the second "dup" gets an id that begins with "dup" and goes on.
  SetStore(Record("dup") + Record("dup") + Record("taken"));
  ASSERT_EQ(m().seals.size(), 3u);
  EXPECT_EQ(m().seals[0].name, "dup");
  EXPECT_EQ(m().seals[1].name, "dup");
  EXPECT_EQ(m().seals[0].elementId, "dup");
  EXPECT_NE(m().seals[1].elementId, "dup");
  EXPECT_EQ(m().seals[1].elementId.rfind("dup", 0), 0u);
  EXPECT_EQ(m().seals[2].name, "taken");
  EXPECT_NE(m().seals[2].elementId, "taken");  // the page has an element "Taken"
}

// Store data that repeats one name (or gives none) thousands of times: every
// entry gets its own element id, drawn once each from one generator for the
// whole read, rather than by retrying every id taken before (which kept the
// page waiting for minutes on a few hundred kilobytes).
TEST_F(StoreMembers, ManyRecordsOfOneNameOrNoneGetDistinctIds) {
  constexpr size_t kCount = 3000;
  for (const std::string& record :
       {Record("same"), std::string("VelumarDataBegin::seal_data:QQ==;::VelumarDataEnd;")}) {
    // Emptied by hand so that the second kind of record starts from an empty list and the counts
    // hold for both.
    m().seals.clear();
    std::string text;
    for (size_t i = 0; i < kCount; ++i) text += record;
    int result = -1;
    SetStore(text, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(m().seals.size(), kCount);
    std::set<std::string> ids;
    for (const auto& e : m().seals) ids.insert(e.elementId);
    EXPECT_EQ(ids.size(), kCount);
    // Ids and names made up while reading do not leak out: records that have not been shown are
    // given back as they came.
    EXPECT_EQ(GetStore(), text);
  }
}

TEST_F(StoreMembers, OnAHolderSetStoreDataFails) {
  control::WebObject& holder = AddHolder("h1");
  // The store belongs to the master. A record the master would accept gets S_FALSE and -121 on a
  // holder, and the other three members refuse there too.
  CallResult r = Call(holder, "SetStoreData", {Arg(Record("x"))});
  EXPECT_EQ(r.hr, S_FALSE);
  EXPECT_EQ(r.number(), -121);
  EXPECT_EQ(Call(holder, "GetStoreData").hr, S_FALSE);
  EXPECT_EQ(Call(holder, "GetStoreDataEx", {Arg("")}).hr, S_FALSE);
  EXPECT_EQ(Call(holder, "SetSignData", {Arg("+DATA:x")}).hr, S_FALSE);
}

TEST_F(StoreMembers, BinaryPageDataSkipsNamesAlreadyInTheList) {
  SetStore(Record("one"));
  int result = -1;
  // Text records may repeat a name, but a page entry whose name is already listed is dropped. That
  // is no error, so the result stays 0.
  SetStore(PageBase64({"one", "two", "three"}), &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(store::IsTextRecord(Text(m().seals[0].record)));  // the first "one" is kept
  EXPECT_FALSE(store::IsTextRecord(Text(m().seals[1].record)));
}

TEST_F(StoreMembers, ANameRepeatedInsideThePageIsSkipped) {
  std::vector<uint8_t> page = crypto::Base64Decode(PageBase64({"p", "q"}));
  // Rename the second entry to the first one's name and seal the page again.
  size_t second = 52 + size_t{page[52]} + (size_t{page[53]} << 8) + (size_t{page[54]} << 16);
  // The first entry starts at byte 52 and its first three bytes, lowest first, give its length, so
  // adding that length leads to the second entry. Its name lies 68 bytes in. Both names have one
  // letter, so a single byte turns "q" into "p".
  page[second + 4 + 64] = 'p';
  // The MD5 value at bytes 4 to 19 covers everything from byte 20 on. Without renewing it the
  // whole page would be refused with 135 and the repeated name would not be reached.
  crypto::Md5Value md5 = crypto::Md5Digest(std::span<const uint8_t>(page).subspan(20));
  std::copy(md5.begin(), md5.end(), page.begin() + 4);
  int result = -1;
  SetStore(crypto::Base64Encode(page), &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"p"}));
}

TEST_F(StoreMembers, RejectedPageDataLeavesTheListUnchanged) {
  SetStore(Record("kept"));
  // The page offers a password digest, so the test can also show that a refused page leaves no
  // protection behind on the master.
  std::vector<uint8_t> page = crypto::Base64Decode(PageBase64({"x"}, 0x10, {1, 2, 3}));
  struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
  } cases[] = {
      {"length", [](std::vector<uint8_t>& v) { v[0] = static_cast<uint8_t>(v[0] + 1); }},
      {"version", [](std::vector<uint8_t>& v) { v[20] = 9; }},
      {"digest", [](std::vector<uint8_t>& v) { v[4] ^= 1; }},
      {"cut", [](std::vector<uint8_t>& v) { v.resize(40); }},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = page;
    c.change(bad);
    int result = -1;
    CallResult r = Call(master(), "SetStoreData", {Arg(crypto::Base64Encode(bad))});
    result = r.number();
    // Refused data is no failed call: the script gets S_OK and has to look at the result, 135.
    EXPECT_EQ(r.hr, S_OK) << c.what;
    EXPECT_EQ(result, 135) << c.what;
    EXPECT_EQ(Names(), (std::vector<std::string>{"kept"})) << c.what;
    EXPECT_FALSE(m().record.protectPwdSet) << c.what;
  }
  int result = -1;
  SetStore("not store data at all", &result);
  EXPECT_EQ(result, 135);
}

TEST_F(StoreMembers, PageProtectionGoesToAMasterThatHasNone) {
  SetStore(PageBase64({"a"}, 0x10, {7, 7, 7}));
  EXPECT_TRUE(m().record.protectPwdSet);
  EXPECT_EQ(m().record.protectPwdDigest, (std::array<uint8_t, 20>{7, 7, 7}));
  // The second page brings another digest, which is ignored: once the master has a page password,
  // later pages do not replace it.
  SetStore(PageBase64({"b"}, 0x10, {9}));
  EXPECT_EQ(m().record.protectPwdDigest, (std::array<uint8_t, 20>{7, 7, 7}));
}

TEST_F(StoreMembers, PageDataFromAUrl) {
  std::string body = PageBase64({"far"});
  LoopbackHttpServer server([&](const RecordedRequest&) { return HttpAnswer(200, body); });
  ASSERT_TRUE(server.ok());
  int result = -1;
  // The scheme is recognised in upper case too. The data is then fetched by a POST with an empty
  // body, as the recorded request shows.
  SetStore("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/page", &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"far"}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].body, "");

  uint16_t port = 0;
  // Opening a listener and closing it again yields a port number where a connection is refused. A
  // failed fetch gives S_FALSE and -121, unlike fetched or passed data that cannot be read.
  int fd = ListenOnLoopback(port);
  ASSERT_GE(fd, 0);
  ::close(fd);  // nothing listens there any more
  CallResult r =
      Call(master(), "SetStoreData", {Arg("http://127.0.0.1:" + std::to_string(port) + "/none")});
  EXPECT_EQ(r.hr, S_FALSE);
  EXPECT_EQ(r.number(), -121);
}

TEST_F(StoreMembers, SetSignData) {
  auto sign = [&](const std::string& s) { return Call(master(), "SetSignData", {Arg(s)}).hr; };
  // A name counts once a ";" follows it, with blanks and tabs around it dropped. So f1 and f2 are
  // taken, while f3 has no ";" behind it and is left out.
  EXPECT_EQ(sign("+LIST: f1 ;\tf2;f3"), S_OK);
  EXPECT_EQ(m().pendingFieldList, (std::vector<std::string>{"f1", "f2"}));
  EXPECT_TRUE(m().hasFieldList);
  // Of these three names one is added to the two already there: 59 characters fit, 60 do not, and
  // a blank name is dropped. The call returns S_OK all the same.
  EXPECT_EQ(sign("+LIST:" + std::string(59, 'a') + ";" + std::string(60, 'b') + "; ;"), S_OK);
  EXPECT_EQ(m().pendingFieldList.size(), 3u);
  EXPECT_EQ(sign("+DATA:abc"), S_OK);
  EXPECT_EQ(sign("+DATA:de"), S_OK);
  EXPECT_EQ(Text(m().signData), "abcde");

  EXPECT_EQ(sign("xDATA:zz"), S_FALSE);  // neither "-" nor "+": nothing changes
  EXPECT_EQ(Text(m().signData), "abcde");
  EXPECT_EQ(sign("+MORE:zz"), S_FALSE);
  EXPECT_EQ(Text(m().signData), "abcde");

  // The clearing happens before the section name is looked at, so it stands even though the call
  // fails.
  EXPECT_EQ(sign("-"), S_FALSE);  // clears, then names no section
  EXPECT_TRUE(m().signData.empty());
  EXPECT_TRUE(m().pendingFieldList.empty());
  EXPECT_FALSE(m().hasFieldList);

  EXPECT_EQ(sign("+LIST:only"), S_OK);  // text after the last ";" is ignored
  EXPECT_FALSE(m().hasFieldList);
  // "-" replaces what was collected, where "+" appends to it.
  EXPECT_EQ(sign("-DATA:new"), S_OK);
  EXPECT_EQ(Text(m().signData), "new");
}

// ---- the page-data digest ----

std::array<uint8_t, 20> Sha1(const std::string& s) {
  crypto::Sha1Value v = crypto::Sha1Digest(std::string_view(s));
  std::array<uint8_t, 20> out{};
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

TEST_F(StoreMembers, SealsThatProtectNothingDigestTheFixedText) {
  ASSERT_EQ(settings::Builtin().emptyPageDigestText.size(), 18u);
  std::array<uint8_t, 20> a{}, b{};
  // This page has no input fields and the holders have no sign data, so there is nothing to digest
  // but the fixed text. That x and y agree shows the seal's name is not part of it.
  ASSERT_EQ(store::HtmlDigest(AddHolder("x").impl(), a), 0);
  ASSERT_EQ(store::HtmlDigest(AddHolder("y").impl(), b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, Sha1(settings::Builtin().emptyPageDigestText));
}

TEST_F(StoreMembersWithFields, DigestSourcesInOrder) {
  control::WebObjectImpl& h = AddHolder("s").impl();
  std::array<uint8_t, 20> d{};
  // The page's editable fields, read in the master's list order.
  ASSERT_EQ(store::HtmlDigest(h, d), 0);
  EXPECT_EQ(d, Sha1("1helloxyz"));
  // The master's pending sign data wins over the page's fields.
  m().signData = Bytes("pending");
  ASSERT_EQ(store::HtmlDigest(h, d), 0);
  EXPECT_EQ(d, Sha1("pending"));
  // The holder's own sign data wins over the master's.
  h.signData = Bytes("own");
  ASSERT_EQ(store::HtmlDigest(h, d), 0);
  EXPECT_EQ(d, Sha1("own"));
  // Its own fields: the sign data, then the values; unknown fields add nothing.
  h.fieldList = {{"NOTE", 0}, {"missing", 0}, {"T", 0}};
  ASSERT_EQ(store::HtmlDigest(h, d), 0);
  // The values follow the order of fieldList and not that of the page, so "hello" comes before
  // "1". The master's pending data plays no part here.
  EXPECT_EQ(d, Sha1("ownhello1"));
}

TEST_F(StoreMembersWithFields, DocumentCheckFollowsTheFields) {
  control::WebObjectImpl& h = AddHolder("s").impl();
  // Writes the current digest into the record, which gives VerifyDoc a value to compare the page
  // with later.
  ASSERT_EQ(store::HtmlDigest(h, h.record.htmlDigest), 0);
  EXPECT_EQ(Call(master(), "VerifyDoc", {Arg("s")}).number(), 0);
  EXPECT_TRUE(h.docVerified);
  // Characters moved between neighbouring fields keep the joined value.
  doc->ElementsByName("note")[0]->liveValue = "hell";
  // The values are joined without a separator: "1", "hell", "oxy" and "z" again make "1helloxyz",
  // so the digest is the same as before.
  doc->ElementsByName("a2")[0]->liveValue = "oxy";
  EXPECT_EQ(Call(master(), "VerifyDoc", {Arg("s")}).number(), 0);
  doc->ElementsByName("a2")[0]->liveValue = "changed";
  EXPECT_EQ(Call(master(), "VerifyDoc", {Arg("s")}).number(), -293);
  EXPECT_FALSE(h.docVerified);
  // With an empty name one failing seal fails the whole check. Once the value is put back the
  // check passes again, and docVerified follows the latest result.
  EXPECT_EQ(Call(master(), "VerifyDoc", {Arg("")}).number(), -293);
  doc->ElementsByName("a2")[0]->liveValue = "oxy";
  EXPECT_EQ(Call(master(), "VerifyDoc", {Arg("")}).number(), 0);
  EXPECT_TRUE(h.docVerified);
  EXPECT_EQ(Call(master(), "VerifyDoc", {Arg("nope")}).number(), -23);
}

TEST_F(StoreMembers, ChecksWithoutSeals) {
  // An empty name on a page without seals is answered like an unknown name, with -23 and not with
  // success.
  EXPECT_EQ(Call(master(), "VerifyDoc", {Arg("")}).number(), -23);
  EXPECT_EQ(Call(master(), "VerifySeal", {Arg("")}).number(), -23);
}

}  // namespace
}  // namespace velumar::testing

namespace velumar::testing {
namespace {

class SealNames : public StoreFixture {
 protected:
  // Draws 101, 102, 103, ...
  control::store::NameRandom Counting() {
    // The count is kept inside the returned function, so each call of Counting() starts over and
    // its first draw is 101. The expected names below rely on that.
    return [n = 100]() mutable { return ++n; };
  }
};

TEST_F(SealNames, NewNamesAndElementIds) {
  auto names = control::store::MakeSealName(m(), "", Counting());
  EXPECT_EQ(names.name, "Qelto101");
  EXPECT_EQ(names.elementId, "Qelto101");

  // A wished name is cut to 51 characters. It is free here, so no number is appended.
  names = control::store::MakeSealName(m(), std::string(60, 'n'), Counting());
  EXPECT_EQ(names.name, std::string(51, 'n'));

  AddHolder("live");
  // A live seal holds both its name and its element id, so both get the drawn number.
  names = control::store::MakeSealName(m(), "live", Counting());
  EXPECT_EQ(names.name, "live101");
  EXPECT_EQ(names.elementId, "live101");

  // A removed seal frees its name but keeps its element id.
  AddHolder("gone");
  Call(master(), "DelSeal", {Arg("gone")});
  names = control::store::MakeSealName(m(), "gone", Counting());
  EXPECT_EQ(names.name, "gone");
  EXPECT_EQ(names.elementId, "gone101");

  // An entry not shown yet holds its name.
  SetStore(Record("waiting"));
  names = control::store::MakeSealName(m(), "waiting", Counting());
  EXPECT_EQ(names.name, "waiting101");
  // An element of the page holds its id (ids compare without case).
  names = control::store::MakeSealName(m(), "dvelumarseal", Counting());
  EXPECT_EQ(names.name, "dvelumarseal");
  EXPECT_EQ(names.elementId, "dvelumarseal101");
}

// The master's entry index answers as the walk over the entries does: ASCII letters without case, UTF-8 text with its other bytes
// as they are, and GBK text whose double-byte characters compare exactly
// (their second byte may be an ASCII letter).
TEST_F(SealNames, EntryIdIndexAnswersAsTheWalk) {
  // In the last two ids the bytes 0x41 and 0x61, the codes of "A" and "a", are the second half of
  // a double-byte character. Folding case byte by byte would take them for letters.
  const std::vector<std::string> stored = {"Seal",
                                           "\xC3\x89"
                                           "crit",
                                           "\xB0\x41x", "\x81\x61"};
  for (const std::string& id : stored) {
    control::SealEntry entry;
    entry.name = "n" + id;
    entry.elementId = id;
    m().AddEntry(std::move(entry));
  }
  // By the rule above "SEAL" matches a stored id, while 81 41 does not match 81 61. "Seal1" and
  // "sea" would expose an index that compares just the beginning of an id.
  const std::string probes[] = {"seal",
                                "SEAL",
                                "Seal1",
                                "\xC3\x89"
                                "CRIT",
                                "\xC3\xA9"
                                "crit",
                                "\xB0\x41X",
                                "\xB0\x61x",
                                "\x81\x41",
                                "\x81\x61",
                                "",
                                "sea"};
  for (const std::string& probe : probes) {
    SCOPED_TRACE(probe);
    // The walk compares the probe with each entry in turn and serves as the reference: the index
    // must give the same answer, whatever that is.
    bool walk = false;
    for (const control::SealEntry& e : m().seals)
      walk = walk || dom::SameNoCase(e.elementId, probe);
    EXPECT_EQ(m().entryIndex.IdTaken(m().seals, probe), walk);
  }
  // Loading named records skips every id already held, with or without case.
  SetStore(Record("SEAL") + Record("seal") + Record("other"));
  // insert reports false for a value already present, so ids that differ in case alone fail here.
  // "SEAL" and "seal" collide with each other and with the stored "Seal".
  std::set<std::string> lowered;
  for (const control::SealEntry& e : m().seals) {
    std::string id = e.elementId;
    // The cast to unsigned char is needed because std::tolower is undefined for the negative
    // values that bytes above 0x7F can have as plain char.
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(lowered.insert(id).second) << e.elementId;
  }
  EXPECT_EQ(m().seals.size(), stored.size() + 3);
}

}  // namespace
}  // namespace velumar::testing
