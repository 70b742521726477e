/*
 * Builds the two settings dialogs as plain requests, lets the UI service run them, and turns the
 * outcome into an optional number. Every caption goes through the ANSI codec first. The width
 * dialog checks typed text in a callback while it is still open; the sensitivity dialog has no
 * callback and checks the selected row afterwards.
 */
#include "handwriting/pad_dialogs.h"

#include <string>

#include "handwriting/pad_geometry.h"

namespace velumar::handwriting {

namespace {
constexpr size_t kWidthFieldBytes = 31;
}  // namespace

std::optional<int32_t> RunPenWidthDialog(ui::UiServices& ui, const text::AnsiCodec& ansi,
                                         intptr_t owner, int32_t initial) {
  ui::DialogRequest request;
  request.id = kPenWidthDialogId;
  request.title = ansi.FromUtf8("笔宽设置");
  request.ownerWindow = owner;
  const std::string label = ansi.FromUtf8("笔宽(2-28):");
  request.texts = {label};
  ui::DialogField field;
  field.name = "width";
  field.label = label;
  // The shown value is always one the dialog would accept: 1 opens as 4, 40 as 28.
  field.value = std::to_string(PenWidthShown(initial));
  field.maxBytes = kWidthFieldBytes;
  field.digitsOnly = true;
  request.fields = {field};
  request.buttons = {ansi.FromUtf8("确定"), ansi.FromUtf8("取消")};
  std::optional<int32_t> accepted;
  // The callback's result decides whether the dialog may close, and it leaves the parsed width in
  // accepted for the return below.
  ui::DialogResult result = ui.RunDialog(request, [&](const ui::DialogResult& r) {
    auto typed = r.fields.find("width");
    accepted = AcceptedPenWidth(typed == r.fields.end() ? std::string() : typed->second);
    if (accepted) return true;
    ui::MessageBoxRequest box;
    box.text = ansi.FromUtf8("请设置笔宽在范围[2,28]之间");
    box.title = ansi.FromUtf8("错误");
    box.owner = ui::Owner::Dialog;
    ui.ShowMessage(box);
    return false;
  });
  if (result.button == ui::DialogResult::Button::Cancel) return std::nullopt;
  return accepted;
}

std::optional<int32_t> RunSensitivityDialog(ui::UiServices& ui, const text::AnsiCodec& ansi,
                                            intptr_t owner, int32_t level) {
  static const char* const kLevels[kSensitivityLevels] = {
      "灵敏度一", "灵敏度二", "灵敏度三", "灵敏度四", "灵敏度五", "灵敏度六",
      "灵敏度七", "灵敏度八", "灵敏度九", "灵敏度十", "灵敏度十一", "灵敏度十二"};
  ui::DialogRequest request;
  request.id = kSensitivityDialogId;
  request.title = ansi.FromUtf8("手写压感灵敏度设置");
  request.ownerWindow = owner;
  request.texts = {ansi.FromUtf8("灵敏度:")};
  for (const char* text : kLevels) request.rows.push_back({ansi.FromUtf8(text)});
  // -1 stands for no preselected row when the level lies outside 0..11.
  request.initialRow = level >= 0 && level < kSensitivityLevels ? level : -1;
  request.buttons = {ansi.FromUtf8("关闭")};
  ui::DialogResult result = ui.RunDialog(request, {});
  if (result.button == ui::DialogResult::Button::Cancel) return std::nullopt;
  // Also covers closing with no row selected, so the caller only gets levels 0..11.
  if (result.row < 0 || result.row >= kSensitivityLevels) return std::nullopt;
  return result.row;
}

}  // namespace velumar::handwriting
