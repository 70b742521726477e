// A pressure tablet: its library is loaded once per process; its default
// context names the device and gives its output extents and pressure axis;
// each handwriting window opens a context of its own, which hands out packets
// (buttons, x and y in the output space 0..10240 x 0..7680 with y upwards,
// the raw pressure, a time in milliseconds) and a descriptor the UI loop polls
// for them. A context closes when it is dropped.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace velumar::tablet {

// The output space every context reports in.
inline constexpr int32_t kOutputExtentX = 10240;
inline constexpr int32_t kOutputExtentY = 7680;

// Button bits of a packet: the tip touching, the two barrel buttons.
inline constexpr uint32_t kButtonTip = 0x1;
inline constexpr uint32_t kButtonBarrel = 0x2;
inline constexpr uint32_t kButtonBarrel2 = 0x4;

struct Packet {
  uint32_t buttons = 0;
  int32_t x = 0;  // 0..kOutputExtentX, left to right
  int32_t y = 0;  // 0..kOutputExtentY, bottom to top
  int32_t pressure = 0;  // raw, on the default context's axis
  uint32_t time = 0;     // milliseconds
  bool operator==(const Packet&) const = default;
};

// What the default context tells about the device.
struct DefaultContext {
  std::string name;
  int32_t extentX = 0;
  int32_t extentY = 0;
  int32_t pressureMin = 0;
  int32_t pressureMax = 0;
};

class Context {
 public:
  virtual ~Context() = default;
  // A descriptor that becomes readable when packets wait; -1 when the
  // context hands packets to its window itself.
  virtual int descriptor() const = 0;
  // The next waiting packet; false when none waits.
  virtual bool NextPacket(Packet& packet) = 0;
};

class Tablet {
 public:
  virtual ~Tablet() = default;
  virtual DefaultContext Default() const = 0;
  // A context for one window; null when none can be opened.
  virtual std::unique_ptr<Context> Open() = 0;
  // The library and device, in a line or a few, for administrators.
  virtual std::string Describe() const = 0;
};

// The tablet of this machine: its library loaded and its device opened.
// Nothing, and `whyNot` says why, when there is none (no library, an entry
// point missing, no device with a pen and pressure, an unusable axis).
std::unique_ptr<Tablet> LoadSystemTablet(std::string* whyNot = nullptr);

}  // namespace velumar::tablet
