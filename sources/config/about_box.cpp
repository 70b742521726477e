/*
 * Builds the about message from the configuration's texts, with built-in ones filling the gaps,
 * and shows it through the UI service.
 */
#include "sources/config/about_box.h"

namespace velumar::sources {

ui::MessageBoxRequest AboutBoxRequest(const Configuration& config) {
  const AboutTexts& own = BuiltinAboutTexts();
  ui::MessageBoxRequest request;
  request.title = config.about.title.empty() ? own.title : config.about.title;
  for (size_t i = 0; i < own.lines.size(); ++i) {
    // Each line falls back on its own; one that is empty in both places is left out without a
    // blank row.
    const std::string& line = config.about.lines[i].empty() ? own.lines[i] : config.about.lines[i];
    if (line.empty()) continue;
    if (!request.text.empty()) request.text += "\r\n";
    request.text += line;
  }
  request.icon = ui::Icon::None;
  request.buttons = ui::Buttons::Ok;
  return request;
}

void ShowAboutBox(ui::UiServices& ui, const Configuration& config) {
  ui.ShowMessage(AboutBoxRequest(config));
}

}  // namespace velumar::sources
