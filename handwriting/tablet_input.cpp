/*
 * Turns tablet packets into pen strokes on a handwriting window, or into mouse messages when the
 * pen is over another window of ours. A session reads the tablet's default context once to fix its
 * pressure axis and coordinate mapping, then opens a context and registers itself with the link.
 * Packets come in through Poll or HandOverPacket and end in OnPacket, which scales the pressure,
 * maps the position to the screen and asks the window what lies there. The last forwarded point
 * and pressure serve to drop jitter; the pressure also tells IgnoreMouse when the pad should
 * disregard the mouse.
 */
#include "handwriting/tablet_input.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace velumar::handwriting {

namespace {

constexpr int32_t kNarrowMonitor = 1024;
constexpr int32_t kWideMonitor = 1280;
constexpr int32_t kSystemExtentX = 14720;
constexpr int32_t kSystemExtentY = 9225;
constexpr int32_t kPressureScale = 1024;
constexpr int32_t kMoveSlack = 2;
constexpr int32_t kPressureSlack = 4;

bool Is(const std::string& name, std::string_view text) { return name == text; }

}  // namespace

// Rounds to nearest, halves away from zero: 5 * 1 / 2 gives 3, -5 * 1 / 2 gives -3. A zero divisor
// or a quotient outside 32 bits yields -1, which looks the same as a true -1.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t n = int64_t{a} * b;
  int64_t q = n / c;
  const int64_t r = n % c;
  if (2 * std::llabs(r) >= std::llabs(int64_t{c})) q += ((n < 0) != (c < 0)) ? -1 : 1;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int32_t>(q);
}

// Contexts recognised by name or extents keep their mode whatever the monitor's width; the width
// picks the mode only for the rest.
TabletMapping ChooseMapping(const tablet::DefaultContext& c, int32_t monitorWidth) {
  if ((c.name.empty() && c.extentX == kSystemExtentX && c.extentY == kSystemExtentY) ||
      Is(c.name, "HanWang Drawing Tablet") || Is(c.name, "Default System Context"))
    return {MappingMode::System, 0};
  if (Is(c.name, "TGE Tablet Context") || Is(c.name, "HanWang Tablet Context")) {
    // The margin centres a 1024-wide span on a narrower monitor: width 800 gives (1024 - 800) / 2
    // = 112, so ScreenPoint spreads the tablet from left - 112 to left + 912.
    return {MappingMode::Monitor,
            monitorWidth < kNarrowMonitor ? (kNarrowMonitor - monitorWidth) / 2 : 0};
  }
  if (Is(c.name, "WALTOP WINTAB TABLET CONTEXT") || monitorWidth >= kWideMonitor)
    return {MappingMode::WholeScreen, 0};
  return {MappingMode::Monitor, 0};
}

std::optional<PressureAxis> AxisOf(const tablet::DefaultContext& c) {
  // Both ends count, so 0..1023 has range 1024. Refusing an empty or inverted axis keeps
  // NormalisedPressure from dividing by zero.
  const int64_t range = int64_t{c.pressureMax} - c.pressureMin + 1;
  if (range <= 0 || range > UINT32_MAX / kPressureScale) return std::nullopt;
  return PressureAxis{c.pressureMin, static_cast<uint32_t>(range)};
}

// The result lies in 0..1024, rounded to nearest: on an axis of 0..4095, raw 1 gives (1024 + 2048)
// / 4096 = 0, raw 2 gives 1 and raw 4095 gives 1024.
int32_t NormalisedPressure(int32_t raw, const PressureAxis& axis) {
  // A value outside the axis would wrap into a huge pressure: clamp first.
  const int64_t top = int64_t{axis.minimum} + axis.range - 1;
  const int64_t v = std::clamp<int64_t>(raw, axis.minimum, top);
  // The rounding half-range added to the scaled value exceeds 32 bits on the
  // widest axes: the sum is taken in 64 bits.
  const uint64_t above = static_cast<uint64_t>(v - axis.minimum);
  return static_cast<int32_t>((above * uint64_t{kPressureScale} + axis.range / 2) / axis.range);
}

bool HandOverPacket(TabletLink& link, const tablet::Packet& packet) {
  if (link.tablet() == nullptr || link.openSession() == nullptr) return false;
  link.openSession()->OnPacket(packet);
  return true;
}

void InstallTabletHooks(sources::LibraryHooks& hooks, TabletLoader loader,
                        std::unique_ptr<TabletLink>& link) {
  // The hooks keep the address of the caller's pointer, so that pointer must outlive them.
  std::unique_ptr<TabletLink>* slot = &link;
  hooks.loadTablet = [slot, loader = std::move(loader)] {
    *slot = std::make_unique<TabletLink>(loader ? loader() : nullptr);
  };
  hooks.releaseTablet = [slot] { slot->reset(); };
}

TabletSession::TabletSession(TabletLink* link, TabletWindow& window)
    : link_(link), window_(window) {
  // Without a tablet or a usable pressure axis the session stays without a context, and Poll does
  // nothing.
  if (link_ == nullptr || link_->tablet() == nullptr) return;
  const tablet::DefaultContext def = link_->tablet()->Default();
  std::optional<PressureAxis> axis = AxisOf(def);
  if (!axis) return;
  axis_ = *axis;
  mapping_ = ChooseMapping(def, static_cast<int32_t>(window_.Monitor().width()));
  context_ = link_->tablet()->Open();
  if (context_) link_->open_ = this;
}

TabletSession::~TabletSession() {
  // A later session may have registered itself meanwhile; its entry must stay.
  if (link_ != nullptr && link_->open_ == this) link_->open_ = nullptr;
}

void TabletSession::Poll() {
  tablet::Packet packet;
  while (context_ && context_->NextPacket(packet)) OnPacket(packet);
}

gdi::Point TabletSession::ScreenPoint(const tablet::Packet& k) {
  const int32_t ex = tablet::kOutputExtentX, ey = tablet::kOutputExtentY;
  switch (mapping_.mode) {
    case MappingMode::System: {
      const gdi::Point size = window_.ClientSize();
      // Tablet y grows upwards, client y downwards: k.y = 0 lands on the bottom edge.
      gdi::Point client{MulDiv(k.x, size.x, ex), size.y - MulDiv(k.y, size.y, ey)};
      gdi::Point screen = window_.ClientToScreen(client);
      window_.MoveCursor(screen);
      return screen;
    }
    case MappingMode::WholeScreen: {
      const gdi::Point size = window_.VirtualScreenSize();
      return {MulDiv(k.x, size.x, ex), size.y - MulDiv(k.y, size.y, ey)};
    }
    case MappingMode::Monitor:
    default: {
      const gdi::Rect m = window_.Monitor();
      const int32_t x = mapping_.margin > 0
                            ? MulDiv(k.x, kNarrowMonitor, ex) + m.left - mapping_.margin
                            : MulDiv(k.x, static_cast<int32_t>(m.width()), ex) + m.left;
      const int32_t y = MulDiv(ey - k.y, static_cast<int32_t>(m.height()), ey) + m.top;
      return {x, y};
    }
  }
}

// Compares with the last forwarded packet, not the last received one, so slow drift still adds up
// to a move. After (100, 100) at 500, (102, 98) at 504 is dropped and (103, 100) passes.
bool TabletSession::Filtered(gdi::Point at, int32_t p) const {
  return std::abs(int64_t{at.x} - last_.x) <= kMoveSlack &&
         std::abs(int64_t{at.y} - last_.y) <= kMoveSlack &&
         std::abs(p - lastPressure_) <= kPressureSlack;
}

void TabletSession::OnPacket(const tablet::Packet& packet) {
  int32_t p = NormalisedPressure(packet.pressure, axis_);
  const bool dialog = window_.kind() == WindowKind::Dialog;
  // In the dialog a faint touch that rounds to 0 still counts as contact; on the pad it counts as
  // lifted.
  if (dialog && p == 0 && packet.pressure != 0) p = 1;
  const TabletWindow::Under under = window_.WindowAt(ScreenPoint(packet));

  if (under.is == TabletWindow::Under::Is::Self) {
    const gdi::Point at = under.client;
    const bool down = window_.penIsDown();
    if (!dialog) {
      if (p > 0) {
        active_ = true;
        if (!down) {
          window_.PenDown(at, p);
          Remember(at, p);
        } else if (!Filtered(at, p)) {
          window_.PenMove(at, p);
          Remember(at, p);
        }
      } else if (down) {
        window_.PenUp(at);
        lastPressure_ = 0;
        active_ = false;
      }
      return;
    }
    if (down && p == 0) {
      window_.PenUp(at);
      active_ = false;
      Remember({0, 0}, 0);
    } else if (!down && p > 0) {
      active_ = true;
      window_.PenDown(at, p);
      Remember(at, p);
    } else if (down && p > 0) {
      active_ = true;
      if (Filtered(at, p)) return;
      Remember(at, p);
      window_.PenMove(at, p);
    }
    return;
  }

  // Another window of ours (the palette, the band, a dialog over the pad)
  // gets the pen as a mouse; a foreign window gets nothing, since that would
  // put input into a page or program the user did not write in.
  if (under.is == TabletWindow::Under::Is::Ours && link_ != nullptr) {
    intptr_t& target = link_->lastTarget(window_.kind());
    // The first pressed packet on a window becomes ButtonDown, later ones Move, and the first
    // unpressed one ButtonUp; after that the pen only hovers.
    if (p > 0) {
      window_.SendMouse(under.window,
                        target == under.window ? MouseMessage::Move : MouseMessage::ButtonDown,
                        true, under.client);
      target = under.window;
    } else {
      window_.SendMouse(under.window,
                        target == under.window ? MouseMessage::ButtonUp : MouseMessage::Move,
                        false, under.client);
      target = 0;
    }
  }
  if (window_.penIsDown()) {
    // Leaving the canvas ends the stroke at the last forwarded point, so PenUp must run before
    // Remember clears it.
    window_.PenUp(last_);
    active_ = false;
    if (dialog) {
      Remember({0, 0}, 0);
    } else {
      lastPressure_ = 0;
    }
  }
}

// The dialog ignores every mouse message while the pen is active. The pad lets ButtonUp through
// and clears the pressure with it, so later messages pass until the pen presses again.
bool TabletSession::IgnoreMouse(MouseMessage message) {
  if (window_.kind() == WindowKind::Dialog) return active_;
  if (message == MouseMessage::ButtonUp) {
    lastPressure_ = 0;
    return false;
  }
  return lastPressure_ != 0;
}

}  // namespace velumar::handwriting
