// The seal list of a seal server: its parsing and cuts, the whole-character
// name search, and the remote seal list dialog (208) answered by the
// scripted user.
#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/scripted/scripted_user.h"
#include "sealdata_fixtures.h"
#include "sources/dialogs/seal_info_dialog.h"
#include "sources/dialogs/seal_list.h"

namespace velumar::sources {
namespace {

using sealtest::Gbk;
using Entries = std::vector<std::pair<std::string, std::string>>;

Entries Parse(std::string_view list, int codePage = 936) {
  Entries out;
  for (SealListEntry& e : ParseSealList(list, codePage)) out.emplace_back(e.id, e.name);
  return out;
}

TEST(SealList, CutsEntriesAtTheSeparator) {
  const std::string zhang = Gbk("张");  // two bytes
  struct Case {
    std::string list;
    Entries expected;
  } cases[] = {
      {"A\r\nalphaV*+B\r\nbetaV*+", {{"A", "alpha"}, {"B", "beta"}}},
      // An entry that ends right after its line end has an empty name.
      {"A\r\nV*+B\r\nbV*+", {{"A", ""}, {"B", "b"}}},
      // The text after the last separator is not an entry.
      {"A\r\naV*+B\r\nb", {{"A", "a"}}},
      {"A\r\na", {}},
      // An entry without a line end ends the list.
      {"A\r\naV*+junkV*+C\r\ncV*+", {{"A", "a"}}},
      {"V*+A\r\naV*+", {}},
      {"", {}},
      // Only the first line end splits; the name keeps later ones.
      {"A\r\nb\r\ncV*+", {{"A", "b\r\nc"}}},
      // A NUL ends the text.
      {std::string("A\r\naV*+B\0\r\nbV*+", 15), {{"A", "a"}}},
      // ID and name are cut to 63 bytes at a whole character.
      {std::string(70, 'i') + "\r\n" + "n" + std::string(31, 'x') + zhang + zhang + "V*+",
       {{std::string(63, 'i'), "n" + std::string(31, 'x') + zhang + zhang}}},
      {"I\r\n" + std::string(62, 'n') + zhang + "V*+", {{"I", std::string(62, 'n')}}},
      // The entry is cut to 127 bytes first: a line end beyond it is lost.
      {std::string(126, 'i') + "\r\nnameV*+B\r\nbV*+", {}},
      {std::string(100, 'i') + "\r\n" + std::string(40, 'n') + "V*+",
       {{std::string(63, 'i'), std::string(25, 'n')}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.list), c.expected) << c.list;
  // Without double-byte characters the cut is a byte cut.
  EXPECT_EQ(Parse("I\r\n" + std::string(62, 'n') + zhang + "V*+", 1252),
            (Entries{{"I", std::string(62, 'n') + zhang.substr(0, 1)}}));
}

TEST(SealList, HostileListsParseWhatTheyHold) {
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "S" + std::to_string(i) + "\r\nname" + "V*+";
  std::vector<SealListEntry> entries = ParseSealList(many);
  ASSERT_EQ(entries.size(), 100000u);
  EXPECT_EQ(entries[99999].id, "S99999");

  std::string huge = "BIG\r\n" + std::string(1 << 20, '\xB0') + "V*+S\r\nsmallV*+";
  entries = ParseSealList(huge);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, std::string(62, '\xB0'));  // 31 whole characters
  EXPECT_EQ(entries[1].name, "small");

  EXPECT_TRUE(ParseSealList(std::string(1 << 20, 'x')).empty());
  // Invalid GBK (a lone lead byte before the line end) stays bytes.
  entries = ParseSealList("\xFF\r\n\x81V*+");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, "\xFF");
  EXPECT_EQ(entries[0].name, "\x81");
}

TEST(SealList, SearchMatchesWholeCharacters) {
  struct Case {
    std::string name;
    std::string search;
    bool found;
  } cases[] = {
      // "练习、印章" holds the bytes of "啊" across "习" and "、".
      {Gbk("练习、印章"), Gbk("啊"), false},
      {Gbk("啊章"), Gbk("啊"), true},
      {Gbk("练习、啊"), Gbk("啊"), true},  // a later whole match after a straddling one
      {Gbk("合同专用章"), Gbk("专用"), true},
      {Gbk("合同专用章"), Gbk("同专"), true},
      {"Contract", "contract", false},  // exact in case
      {Gbk("ＡＢ"), "AB", false},       // and in width
      {"abc", "", true},
      {"ab", "abc", false},
      // A lone lead byte never matches the first half of a character.
      {Gbk("啊"), "\xB0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContainsWholeCharacters(c.name, c.search), c.found) << c.name << " / " << c.search;
  }
  // In a single-byte code page every byte is a character.
  EXPECT_TRUE(ContainsWholeCharacters(Gbk("练习、印章"), Gbk("啊"), 1252));

  std::vector<SealListEntry> rows = {
      {"S1", Gbk("练习、印章")}, {"S2", Gbk("合同专用章")}, {"S3", Gbk("啊章")}};
  EXPECT_EQ(FindSealListRow(rows, Gbk("啊")), 2u);
  EXPECT_EQ(FindSealListRow(rows, Gbk("章")), 0u);
  EXPECT_EQ(FindSealListRow(rows, ""), 0u);
  EXPECT_EQ(FindSealListRow(rows, "none"), std::nullopt);
  EXPECT_EQ(FindSealListRow({}, ""), std::nullopt);
}

class RemoteList : public ::testing::Test {
 protected:
  using B = scripted::UserAnswer::Button;
  void Answer(B button, std::map<std::string, std::string> fields = {}, int row = -1) {
    scripted::UserAnswer a;
    a.button = button;
    a.fields = std::move(fields);
    a.row = row;
    user_.Push(std::move(a));
  }
  std::optional<std::string> Run(std::string_view list = {}) {
    return RemoteSealListDialog(user_, ansi_, list.empty() ? std::string_view(list_) : list, 0x77);
  }
  std::vector<const scripted::Shown*> Messages() const {
    std::vector<const scripted::Shown*> out;
    for (const scripted::Shown& s : user_.shown())
      if (s.kind == "message") out.push_back(&s);
    return out;
  }

  std::string list_ = Gbk("S1\r\n练习、印章V*+S2\r\n合同专用章V*+S3\r\n啊章V*+");
  clock::ManualClock clock_;
  scripted::ScriptedUser user_{clock_};
  text::AnsiCodec ansi_{936};
};

TEST_F(RemoteList, ShowsTheListAsTheServerSentIt) {
  Answer(B::Cancel);
  EXPECT_EQ(Run(), std::nullopt);
  ASSERT_EQ(user_.shown().size(), 1u);
  const scripted::Shown& d = user_.shown()[0];
  EXPECT_EQ(d.id, 208);
  EXPECT_EQ(d.ownerWindow, 0x77);
  EXPECT_EQ(d.title, Gbk("选择印章"));
  EXPECT_EQ(d.columns, (std::vector<std::string>{Gbk("印章ID"), Gbk("印章名称")}));
  EXPECT_EQ(d.rows,
            (std::vector<std::vector<std::string>>{
                {"S1", Gbk("练习、印章")}, {"S2", Gbk("合同专用章")}, {"S3", Gbk("啊章")}}));
  EXPECT_EQ(d.fields, (std::vector<std::string>{"search"}));
  EXPECT_EQ(d.labels, (std::vector<std::string>{Gbk("搜索:")}));
  EXPECT_EQ(d.captions, (std::vector<std::string>{Gbk("确 定"), Gbk("取 消")}));
}

TEST_F(RemoteList, SearchSelectsTheFirstMatchingRow) {
  struct Case {
    std::vector<std::string> typed;  // one answer per text, OK after the last
    std::optional<std::string> chosen;
  } cases[] = {
      {{Gbk("合同")}, "S2"},
      {{Gbk("啊")}, "S3"},             // not the straddling bytes of row 1
      {{Gbk("啊"), "missing"}, "S3"},  // no match keeps the selection
      {{Gbk("啊"), ""}, "S1"},         // an empty search selects the first row
  };
  for (const Case& c : cases) {
    scripted::ScriptedUser user(clock_);
    for (size_t i = 0; i < c.typed.size(); ++i) {
      scripted::UserAnswer a;
      a.fields = {{"search", c.typed[i]}};
      a.button = B::Ok;
      // Earlier answers press OK on a row that does not exist, which keeps
      // the dialog open with its search text and selection.
      if (i + 1 < c.typed.size()) a.row = 99;
      user.Push(std::move(a));
    }
    EXPECT_EQ(RemoteSealListDialog(user, ansi_, list_), c.chosen) << c.typed.back();
  }
}

TEST_F(RemoteList, OkWithoutARowTellsSoAndStays) {
  Answer(B::Ok);                   // nothing selected
  Answer(B::Ok, {}, 7);            // a row that does not exist
  Answer(B::DoubleClick, {}, -5);  // a double-click on no row
  Answer(B::DoubleClick, {}, 1);   // a double-click picks its row
  EXPECT_EQ(Run(), "S2");
  std::vector<const scripted::Shown*> boxes = Messages();
  ASSERT_EQ(boxes.size(), 3u);
  for (const scripted::Shown* box : boxes) {
    EXPECT_EQ(box->text, Gbk("您必须选择一个有效的印章!"));
    EXPECT_EQ(box->title, Gbk("提示"));
    EXPECT_EQ(box->icon, ui::Icon::Information);
    EXPECT_EQ(box->owner, ui::Owner::Dialog);
  }
}

TEST_F(RemoteList, AnEmptyListOffersNoSeal) {
  Answer(B::Ok, {{"search", ""}});
  Answer(B::Cancel);
  EXPECT_EQ(Run("no entries"), std::nullopt);
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(user_.shown()[0].rows.empty());
}

// The seal information dialog (206) shares the list dialogs' scripted user.
TEST_F(RemoteList, SealInformationDialog) {
  SealInfoDialog(user_, ansi_, Gbk("张三"), 86400, false, 0x42);
  ASSERT_EQ(user_.shown().size(), 1u);
  const scripted::Shown& d = user_.shown()[0];
  EXPECT_EQ(d.id, 206);
  EXPECT_EQ(d.title, Gbk("签章信息"));
  EXPECT_EQ(d.ownerWindow, 0x42);
  EXPECT_EQ(d.texts, (std::vector<std::string>{Gbk("签章用户:张三\r\n签章时间:") +
                                                   LocalSealTimeText(ansi_, 86400) +
                                                   Gbk("\r\n文档验证:未通过"),
                                               Gbk("文档验证未通过")}));
  EXPECT_EQ(d.captions, (std::vector<std::string>{Gbk("确定")}));  // no certificate button
  EXPECT_TRUE(d.fields.empty());
}

}  // namespace
}  // namespace velumar::sources
