/*
 * Adapts the GTK user interface to the page host's Desktop interface. Calls from the host go
 * straight to GtkUi, and pointer events come back through onPagePointer. The one state kept here
 * is whether the page window was closed, which Gone reports to the host's loop.
 */
#include "host/desktop_run.h"

#include "platform/linux/gtk_ui.h"

namespace velumar::host {
namespace {

class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(std::unique_ptr<desktop::GtkUi> ui) : ui_(std::move(ui)) {
    // The handler is looked up at each event because the host sets it only later, in UseDesktop.
    ui_->onPagePointer = [this](uint32_t message, uintptr_t wParam, gdi::Point client) {
      if (onPagePointer) onPagePointer(message, wParam, client);
    };
    ui_->onPageClosed = [this] { pageClosed_ = true; };
  }
  ui::UiServices& ui() override { return *ui_; }
  void OpenPage(const std::string& title) override {
    ui_->OpenPageWindow(title, 1024, 768);
  }
  void ShowPage(const gdi::Surface& picture) override { ui_->SetPagePicture(picture); }
  void Wait(int milliseconds) override { ui_->Iterate(milliseconds); }
  bool Busy() override { return ui_->pendingTimers() > 0; }
  std::optional<std::string> Gone() override {
    // A lost display is the reason given even when the window was closed too.
    if (ui_->displayLost()) return "the display went away; the page was stopped";
    if (pageClosed_) return "the page window was closed; the page was stopped";
    return std::nullopt;
  }

 private:
  std::unique_ptr<desktop::GtkUi> ui_;
  bool pageClosed_ = false;
};

}  // namespace

std::unique_ptr<Desktop> OpenDesktop(const text::AnsiCodec& ansi) {
  std::unique_ptr<desktop::GtkUi> ui = desktop::GtkUi::Open(ansi);
  if (!ui) return nullptr;
  return std::make_unique<GtkDesktop>(std::move(ui));
}

}  // namespace velumar::host
