// The seal's tooltip: one per holder, a balloon with the seal's information
// shown 900 ms after the pointer came over the seal, checked every 300 ms
// and hidden once the pointer has left it. Its window is a UI service; a
// holder whose window cannot be made has no tooltip.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/gdi/surface.h"
#include "tooltip/balloon.h"

namespace velumar::control {
class WebObjectImpl;
}

namespace velumar::control::interact {

class MarkupTip {
 public:
  // Timer ids of the tooltip: the show delay, the leave check and the one
  // that is only ever killed.
  static constexpr int kShowTimer = 10;
  static constexpr int kCheckTimer = 15;
  static constexpr int kUnusedTimer = 20;
  static constexpr uint32_t kShowDelayMs = 900;
  static constexpr uint32_t kCheckMs = 300;

  // Nothing when the window cannot be made.
  static std::unique_ptr<MarkupTip> Create(WebObjectImpl& owner);
  ~MarkupTip();
  MarkupTip(const MarkupTip&) = delete;
  MarkupTip& operator=(const MarkupTip&) = delete;

  // Arms the show timer with the text and the anchor (screen), unless armed
  // or shown already.
  void Arm(const std::string& text, gdi::Point anchor);
  void Hide();
  bool armed() const { return armed_; }
  bool shown() const { return shown_; }

  // The screen point lies on the holder, and the holder is visible and not removed.
  bool IsOverSeal(gdi::Point screen) const;

 private:
  MarkupTip(WebObjectImpl& owner) : owner_(owner) {}
  void KillTimers();
  void OnShowTimer();
  void OnCheckTimer();
  void OnPointer(uint32_t message, uintptr_t wParam, gdi::Point client);

  WebObjectImpl& owner_;
  intptr_t window_ = 0;
  std::string text_;
  gdi::Point anchor_;
  gdi::Point shownAt_;
  bool armed_ = false;
  bool shown_ = false;
  uint32_t showTimer_ = 0;    // timer 10
  uint32_t checkTimer_ = 0;   // timer 15
  uint32_t unusedTimer_ = 0;  // timer 20
};

// Gives a holder its tooltip unless the option word turns tooltips off.
void CreateTooltip(WebObjectImpl& holder);

}  // namespace velumar::control::interact
