// The Linux tablet: libevdev is found with every entry point, a library
// lacking one (or none at all) gives no support, devices without a pen are
// refused with a reason, and input events become packets as the table says.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <optional>
#include <vector>

#include "platform/linux/evdev_packets.h"
#include "platform/linux/tablet_evdev.h"
#include "support/builtin_scope.h"

namespace velumar::tablet {
namespace {

TEST(EvdevLibrary, RealLibevdevHasEveryEntryPoint) {
  std::string why;
  EXPECT_NE(LoadEvdevLibrary("libevdev.so.2", &why), nullptr) << why;
}

TEST(EvdevLibrary, AMissingEntryPointOrLibraryGivesNoSupport) {
  std::string why;
  EXPECT_EQ(LoadEvdevLibrary(VELUMAR_TEST_EVDEV_PARTIAL, &why), nullptr);
  EXPECT_NE(why.find("has no libevdev_next_event"), std::string::npos) << why;
  EXPECT_EQ(LoadEvdevLibrary("libvelumar-no-such-input.so.9", &why), nullptr);
  EXPECT_NE(why.find("cannot load libvelumar-no-such-input.so.9"), std::string::npos) << why;

  testing::BuiltinScope builtin;
  builtin->tabletLibrary = VELUMAR_TEST_EVDEV_PARTIAL;
  EXPECT_EQ(LoadSystemTablet(&why), nullptr);
  EXPECT_NE(why.find("libevdev_next_event"), std::string::npos) << why;
}

TEST(EvdevTablet, DevicesThatAreNoPenAreRefusedWithAReason) {
  std::string why;
  auto lib = LoadEvdevLibrary("libevdev.so.2", &why);
  ASSERT_NE(lib, nullptr) << why;
  EXPECT_EQ(OpenEvdevTablet(lib, "libevdev.so.2", "/dev/null", &why), nullptr);
  EXPECT_NE(why.find("/dev/null: not an input device"), std::string::npos) << why;
  EXPECT_EQ(OpenEvdevTablet(lib, "libevdev.so.2", "/nonexistent/event0", &why), nullptr);
  EXPECT_NE(why.find("/nonexistent/event0: cannot be opened"), std::string::npos) << why;
}

TEST(EvdevPackets, EventsToPackets) {
  const EvdevAxes axes{{0, 20000}, {0, 15000}, {0, 2047}};
  struct Step {
    EvdevEvent event;
    std::optional<Packet> packet;
  };
  auto abs = [](uint16_t code, int32_t v) { return EvdevEvent{EV_ABS, code, v, 0}; };
  auto key = [](uint16_t code, int32_t v) { return EvdevEvent{EV_KEY, code, v, 0}; };
  auto report = [](uint32_t ms) { return EvdevEvent{EV_SYN, SYN_REPORT, 0, ms}; };
  const std::vector<Step> steps = {
      {key(BTN_TOOL_PEN, 1), {}},
      {abs(ABS_X, 10000), {}},
      {abs(ABS_Y, 0), {}},
      {report(5), Packet{0, 5120, 7680, 0, 5}},  // y flipped: the top edge is 7680
      {key(BTN_TOUCH, 1), {}},
      {abs(ABS_PRESSURE, 900), {}},
      {abs(ABS_Y, 15000), {}},
      {report(6), Packet{kButtonTip, 5120, 0, 900, 6}},
      {key(BTN_STYLUS, 1), {}},
      {key(BTN_STYLUS2, 1), {}},
      {abs(ABS_X, 30000), {}},  // past the axis: clamped
      {report(7), Packet{kButtonTip | kButtonBarrel | kButtonBarrel2, 10240, 0, 900, 7}},
      {key(BTN_STYLUS, 0), {}},
      {EvdevEvent{EV_SYN, SYN_DROPPED, 0, 8}, {}},
      {abs(ABS_X, 5000), {}},  // the state read again after the drop
      {report(9), Packet{kButtonTip | kButtonBarrel2, 2560, 0, 900, 9}},
      {key(BTN_TOOL_PEN, 0), {}},  // the tool leaves: pressure 0, tip up
      {report(10), Packet{kButtonBarrel2, 2560, 0, 0, 10}},
      {EvdevEvent{EV_MSC, MSC_SERIAL, 7, 11}, {}},
      {EvdevEvent{EV_SYN, SYN_CONFIG, 0, 11}, {}},
  };
  EvdevPackets packets(axes);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(packets.Feed(steps[i].event), steps[i].packet) << "step " << i;
  }
}

}  // namespace
}  // namespace velumar::tablet
