#include "platform/linux/evdev_packets.h"

#include <linux/input-event-codes.h>

#include <algorithm>

namespace velumar::tablet {

namespace {

// A value of the axis onto 0..extent, clamped.
int32_t Scale(int32_t v, const EvdevAxis& a, int32_t extent) {
  const int64_t span = int64_t{a.maximum} - a.minimum;
  if (span <= 0) return 0;
  const int64_t at = std::clamp<int64_t>(int64_t{v} - a.minimum, 0, span);
  return static_cast<int32_t>(at * extent / span);
}

uint32_t ButtonOf(uint16_t code) {
  switch (code) {
    case BTN_TOUCH:
      return kButtonTip;
    case BTN_STYLUS:
      return kButtonBarrel;
    case BTN_STYLUS2:
      return kButtonBarrel2;
    default:
      return 0;
  }
}

}  // namespace

std::optional<Packet> EvdevPackets::Feed(const EvdevEvent& e) {
  if (e.type == EV_SYN) {
    // After SYN_DROPPED the reader hands over the device's state read again
    // (libevdev's sync events, ending with a report): it applies like any
    // other change, so the next report carries the state as it is now.
    if (e.code != SYN_REPORT) return std::nullopt;
    Packet p;
    p.buttons = buttons_;
    p.x = Scale(x_, axes_.x, kOutputExtentX);
    p.y = kOutputExtentY - Scale(y_, axes_.y, kOutputExtentY);
    p.pressure = toolIn_ ? pressure_ : 0;
    p.time = e.timeMs;
    return p;
  }
  if (e.type == EV_ABS) {
    if (e.code == ABS_X) x_ = e.value;
    if (e.code == ABS_Y) y_ = e.value;
    if (e.code == ABS_PRESSURE) pressure_ = e.value;
  } else if (e.type == EV_KEY) {
    if (e.code == BTN_TOOL_PEN) {
      toolIn_ = e.value != 0;
      if (!toolIn_) buttons_ &= ~kButtonTip;
    } else if (uint32_t b = ButtonOf(e.code)) {
      buttons_ = e.value != 0 ? (buttons_ | b) : (buttons_ & ~b);
    }
  }
  return std::nullopt;
}

}  // namespace velumar::tablet
