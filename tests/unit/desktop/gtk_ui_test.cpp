// The desktop's windows under hostile requests, answered with real key
// events (xdotool, started from a timer while the window waits): a huge
// message, an empty title, texts the code page does not know, thousands of
// rows, a menu with no items; the window opens, fits a 1280 x 800 screen
// and answers. And the dialog contract: a refused answer keeps the dialog
// open with the typed text and the secret cleared; byte limits; the change
// handler's row.
#include "platform/linux/gtk_ui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace velumar::desktop {
namespace {

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

class GtkUiWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ansi_ = new text::AnsiCodec(936);
    ui_ = GtkUi::Open(*ansi_).release();
    ASSERT_NE(ui_, nullptr) << "no display: the test runs under with_display.sh";
  }
  static void TearDownTestSuite() {
    delete ui_;
    delete ansi_;
  }

  // Once the window titled `title` is there, records its size and sends the
  // keys to it, as a person would; the call under test waits meanwhile.
  void AnswerWith(const std::string& title, const std::string& keys, const std::string& type = "") {
    std::string command = "id=''; for i in $(seq 100); do id=$(xdotool search --onlyvisible --name '^" +
                          title + "$' | tail -1); [ -n \"$id\" ] && break; sleep 0.05; done; " +
                          "xdotool getwindowgeometry --shell $id > " + geometry_ + "; ";
    if (!type.empty()) command += "xdotool windowfocus --sync $id type --delay 10 '" + type + "'; ";
    command += "xdotool windowfocus --sync $id key --delay 30 " + keys;
    ui_->SetTimer(50, [command] { std::system(("(" + command + ") >/dev/null 2>&1 &").c_str()); });
  }

  // The answered window's size from its geometry.
  std::pair<int, int> Size() {
    std::string text = Output("cat " + geometry_);
    int w = 0, h = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("WIDTH=", 0) == 0) w = std::atoi(line.c_str() + 6);
      if (line.rfind("HEIGHT=", 0) == 0) h = std::atoi(line.c_str() + 7);
    }
    return {w, h};
  }

  std::string Gbk(const char* utf8) { return ansi_->FromUtf8(utf8); }

  static text::AnsiCodec* ansi_;
  static GtkUi* ui_;
  std::string geometry_ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                          "/velumar-geometry.txt";
};
text::AnsiCodec* GtkUiWindows::ansi_ = nullptr;
GtkUi* GtkUiWindows::ui_ = nullptr;

TEST_F(GtkUiWindows, HugeMessageFitsTheScreenAndAnswers) {
  std::string text;
  while (text.size() < 100 * 1024) text += Gbk("很长的消息 a long message line ");
  AnswerWith("Huge", "Escape");
  EXPECT_EQ(ui_->ShowMessage({text, "Huge", ui::Icon::Warning, ui::Buttons::OkCancel}),
            ui::Answer::Cancel);
  auto [w, h] = Size();
  EXPECT_GT(w, 0);
  EXPECT_LE(w, 1280);
  EXPECT_LE(h, 800);
}

TEST_F(GtkUiWindows, MessageKeysAnswerByTheButtonsOffered) {
  struct Case {
    ui::Buttons buttons;
    const char* key;
    ui::Answer expected;
  };
  const Case cases[] = {
      {ui::Buttons::YesNo, "Return", ui::Answer::Yes},
      {ui::Buttons::YesNo, "Escape", ui::Answer::No},
      {ui::Buttons::YesNoCancel, "Escape", ui::Answer::Cancel},
      {ui::Buttons::OkCancel, "Tab Tab Return", ui::Answer::Cancel},  // focus moved to 取消
      {ui::Buttons::Ok, "Escape", ui::Answer::Ok},
  };
  for (const Case& c : cases) {
    AnswerWith("Keys", c.key);
    EXPECT_EQ(ui_->ShowMessage({"?", "Keys", ui::Icon::Question, c.buttons}), c.expected) << c.key;
  }
}

TEST_F(GtkUiWindows, TextsTheCodePageDoesNotKnowStillShow) {
  // An empty title and bytes that are no GBK character (a lone lead byte, 0xFF).
  AnswerWith("", "Return");
  ui::DialogRequest request;
  request.texts = {"\x81", "ok \xFF\xFE"};
  request.fields = {{"user", "\xD3", "\xFF", false, 0}};
  request.buttons = {Gbk("确定"), Gbk("取消")};
  ui::DialogResult r = ui_->RunDialog(request, {});
  EXPECT_EQ(r.button, ui::DialogResult::Button::Ok);
}

TEST_F(GtkUiWindows, ThousandsOfRowsScrollAndAnswer) {
  ui::DialogRequest request;
  request.title = "Rows";
  request.columns = {{Gbk("印章ID"), 100}, {Gbk("印章名称"), 200}};
  for (int i = 0; i < 3000; ++i)
    request.rows.push_back({std::to_string(i), Gbk("印章") + std::to_string(i)});
  request.buttons = {Gbk("确 定"), Gbk("取 消")};
  // Focus starts on the first row: Down twice, then Enter answers with it.
  AnswerWith("Rows", "Down Down Return");
  ui::DialogResult r = ui_->RunDialog(request, {});
  EXPECT_EQ(r.button, ui::DialogResult::Button::DoubleClick);
  EXPECT_EQ(r.row, 2);
  auto [w, h] = Size();
  EXPECT_LE(w, 1280);
  EXPECT_LE(h, 800);
}

TEST_F(GtkUiWindows, MenuWithoutItemsIsDismissed) {
  AnswerWith("菜单", "Escape");
  EXPECT_EQ(ui_->TrackPopupMenu({}, 10, 10), 0);
}

TEST_F(GtkUiWindows, MenuByKeyboardSkipsSeparatorsAndDisabledItems) {
  const std::vector<ui::MenuItem> items = {{101, Gbk("删除印章(&D)")},
                                           {102, Gbk("签章信息(&S)"), true},
                                           {0, ""},
                                           {103, Gbk("不可用"), false, true},
                                           {104, Gbk("文档验证(&V)")}};
  struct Case {
    const char* keys;
    int expected;
  };
  const Case cases[] = {{"Down Down Return", 104}, {"Return", 101}, {"Escape", 0}};
  for (const Case& c : cases) {
    AnswerWith("菜单", c.keys);
    EXPECT_EQ(ui_->TrackPopupMenu(items, 200, 150), c.expected) << c.keys;
  }
}

TEST_F(GtkUiWindows, RefusedAnswerKeepsTheTextAndClearsTheSecret) {
  ui::DialogRequest request;
  request.title = "Login";
  request.fields = {{"user", Gbk("用户:"), "", false, 0}, {"password", Gbk("密码:"), "", true, 0}};
  request.buttons = {Gbk("确定"), Gbk("取消")};
  // The user name, Tab, the password, Enter; refused (the focus is back on
  // the cleared password); the password again, Enter.
  AnswerWith("Login", "Tab s 3 c r e t Return s 3 c r e t 2 Return", "zhang");
  std::vector<std::pair<std::string, std::string>> seen;
  ui::DialogResult r = ui_->RunDialog(request, [&](const ui::DialogResult& answer) {
    seen.emplace_back(answer.fields.at("user"), answer.fields.at("password"));
    return seen.size() == 2;
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("zhang"), std::string("s3cret")));
  // Kept: the user name; cleared: the password, typed afresh.
  EXPECT_EQ(seen[1], std::make_pair(std::string("zhang"), std::string("s3cret2")));
  EXPECT_EQ(r.button, ui::DialogResult::Button::Ok);
  EXPECT_EQ(r.buttonIndex, 0);
}

TEST_F(GtkUiWindows, LimitsDigitsAndTheChangeHandlersRow) {
  ui::DialogRequest request;
  request.title = "Fields";
  request.fields = {{"name", Gbk("名称:"), "", false, 4}, {"count", Gbk("数量:"), "", false, 0, true}};
  request.columns = {{"id", 50}};
  request.rows = {{"a"}, {"b"}, {"c"}};
  request.buttons = {Gbk("确定"), Gbk("取消")};
  request.onFieldChange = [](const std::string& field, const std::string& text)
      -> std::optional<int> {
    if (field == "name" && text == "abc") return 2;
    return std::nullopt;
  };
  AnswerWith("Fields", "Tab 1 x 2 Return", "abcdefg");
  ui::DialogResult r = ui_->RunDialog(request, {});
  EXPECT_EQ(r.fields["name"], "abcd");
  EXPECT_EQ(r.fields["count"], "12");
  EXPECT_EQ(r.row, 2);
}

}  // namespace
}  // namespace velumar::desktop
