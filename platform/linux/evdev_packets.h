// Input events of a pen device turned into tablet packets. One pure state
// machine: absolute axes and keys update the pen's state, SYN_REPORT ends a
// packet, the tip and the two barrel buttons are the packet's buttons, the
// tool leaving gives pressure 0, and after SYN_DROPPED the device's state read
// again (libevdev's sync events) brings the next packet up to date.
#pragma once
#include <cstdint>
#include <optional>

#include "platform/tablet.h"

namespace velumar::tablet {

struct EvdevAxis {
  int32_t minimum = 0;
  int32_t maximum = 0;
};

struct EvdevAxes {
  EvdevAxis x, y, pressure;
};

struct EvdevEvent {
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
  uint32_t timeMs = 0;
};

class EvdevPackets {
 public:
  explicit EvdevPackets(const EvdevAxes& axes) : axes_(axes) {}
  // The packet a SYN_REPORT completes; nothing for every other event.
  std::optional<Packet> Feed(const EvdevEvent& event);

 private:
  EvdevAxes axes_;
  int32_t x_ = 0, y_ = 0, pressure_ = 0;
  uint32_t buttons_ = 0;
  bool toolIn_ = false;
};

}  // namespace velumar::tablet
