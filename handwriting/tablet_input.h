// Tablet input of the handwriting windows: how the default context chooses a
// mapping of packets onto the screen, the 0..1024 pressure, what a packet does
// in the window under the pen (pen events in the handwriting window, a mouse
// message to another window of ours, nothing to a foreign one), and how the
// windows keep the mouse from fighting the tablet over a stroke.
//
// The process-wide state (the tablet, the window each window kind last
// forwarded a press to) is one TabletLink, made and dropped by the module's
// tablet hooks; every window holds a TabletSession with its own context.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/gdi/surface.h"
#include "platform/tablet.h"
#include "sources/module.h"

namespace velumar::handwriting {

enum class WindowKind { Pad, Dialog };
enum class MappingMode { System, WholeScreen, Monitor };

// The mouse messages a packet becomes in another window of ours, and the
// ones the windows filter while the tablet writes.
enum class MouseMessage { Move, ButtonDown, ButtonUp };

struct TabletMapping {
  MappingMode mode = MappingMode::Monitor;
  int32_t margin = 0;  // monitor mode on a monitor narrower than 1024 pixels
  bool operator==(const TabletMapping&) const = default;
};

// a x b / c rounded to nearest, halves away from zero; -1 when c is 0 or the
// result does not fit 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// The mapping the default context asks for on a monitor of that width.
TabletMapping ChooseMapping(const tablet::DefaultContext& context, int32_t monitorWidth);

// The pressure axis of the default context: minimum and range (max - min +
// 1); nothing when the range is not positive (such a device has no support).
struct PressureAxis {
  int32_t minimum = 0;
  uint32_t range = 1;
};
std::optional<PressureAxis> AxisOf(const tablet::DefaultContext& context);
// 0..1024: the raw value clamped into the axis, then ((raw - min) x 1024 +
// range / 2) / range.
int32_t NormalisedPressure(int32_t raw, const PressureAxis& axis);

// What a handwriting window offers its tablet session.
class TabletWindow {
 public:
  virtual ~TabletWindow() = default;
  virtual WindowKind kind() const = 0;
  // Pen events at client points with a pressure 0..1024.
  virtual void PenDown(gdi::Point client, int32_t pressure) = 0;
  virtual void PenMove(gdi::Point client, int32_t pressure) = 0;
  virtual void PenUp(gdi::Point client) = 0;
  virtual bool penIsDown() const = 0;

  virtual gdi::Point ClientToScreen(gdi::Point client) = 0;
  virtual gdi::Rect Monitor() = 0;             // the window's monitor, in screen pixels
  virtual gdi::Point VirtualScreenSize() = 0;  // width, height
  virtual gdi::Point ClientSize() = 0;         // width, height

  // The window under a screen point and the point in its client coordinates.
  struct Under {
    enum class Is { Self, Ours, Foreign } is = Is::Foreign;
    intptr_t window = 0;
    gdi::Point client;
  };
  virtual Under WindowAt(gdi::Point screen) = 0;
  // A mouse message to another window of ours (left button held for a press
  // and the moves while it is held).
  virtual void SendMouse(intptr_t window, MouseMessage message, bool buttonHeld,
                         gdi::Point client) = 0;
  virtual void MoveCursor(gdi::Point screen) = 0;
};

// The tablet of the process and the window each window kind last forwarded
// a press to.
class TabletSession;

class TabletLink {
 public:
  explicit TabletLink(std::unique_ptr<tablet::Tablet> tablet) : tablet_(std::move(tablet)) {}
  // The tablet, or null without support.
  tablet::Tablet* tablet() const { return tablet_.get(); }
  // Replaces the tablet (a scripted tablet attached or removed).
  void Attach(std::unique_ptr<tablet::Tablet> tablet) { tablet_ = std::move(tablet); }
  intptr_t& lastTarget(WindowKind kind) { return targets_[kind == WindowKind::Pad ? 0 : 1]; }
  // The session of the open handwriting window (the last one opened that has
  // a context), where packets handed over directly go; null when none.
  TabletSession* openSession() const { return open_; }

 private:
  friend class TabletSession;
  std::unique_ptr<tablet::Tablet> tablet_;
  intptr_t targets_[2] = {0, 0};
  TabletSession* open_ = nullptr;
};

// Hands one packet to the open handwriting window's session at once (a
// scripted tablet's pen); false when there is no tablet or no such window.
bool HandOverPacket(TabletLink& link, const tablet::Packet& packet);

using TabletLoader = std::function<std::unique_ptr<tablet::Tablet>()>;
// Sets the module's tablet hooks: start-up makes `link` with what `loader`
// gives (nothing: a link without tablet), shut-down drops it.
void InstallTabletHooks(sources::LibraryHooks& hooks, TabletLoader loader,
                        std::unique_ptr<TabletLink>& link);

// One window's tablet input.
class TabletSession {
 public:
  // Opens the window's context when the link has a tablet with a usable
  // pressure axis; without one the window works with the mouse.
  TabletSession(TabletLink* link, TabletWindow& window);
  ~TabletSession();
  TabletSession(const TabletSession&) = delete;
  TabletSession& operator=(const TabletSession&) = delete;
  bool hasContext() const { return context_ != nullptr; }
  const TabletMapping& mapping() const { return mapping_; }
  // The context's descriptor for the UI loop (-1 without context).
  int descriptor() const { return context_ ? context_->descriptor() : -1; }
  // Handles every packet the context holds.
  void Poll();
  // One packet.
  void OnPacket(const tablet::Packet& packet);
  // True when a mouse message must be ignored because the tablet writes; the
  // pad's button release ends a tablet stroke's pressure.
  bool IgnoreMouse(MouseMessage message);
  bool tabletActive() const { return active_; }

 private:
  gdi::Point ScreenPoint(const tablet::Packet& packet);
  bool Filtered(gdi::Point at, int32_t p) const;
  void Remember(gdi::Point at, int32_t p) {
    last_ = at;
    lastPressure_ = p;
  }

  TabletLink* link_;
  TabletWindow& window_;
  std::unique_ptr<tablet::Context> context_;
  PressureAxis axis_;
  TabletMapping mapping_;
  gdi::Point last_;
  int32_t lastPressure_ = 0;
  bool active_ = false;
};

}  // namespace velumar::handwriting
