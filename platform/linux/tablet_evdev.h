// The Linux tablet over libevdev, loaded at run time: the library and its six
// entry points, looked up by name in order; a device with a pen and pressure.
#pragma once
#include <memory>
#include <string>

#include "platform/linux/evdev_packets.h"
#include "platform/tablet.h"

namespace velumar::tablet {

struct EvdevLibrary;

// The library `name` with every entry point the tablet needs; nothing, and
// `whyNot` says why, when it cannot be loaded or lacks one (it is closed
// again then).
std::shared_ptr<const EvdevLibrary> LoadEvdevLibrary(const std::string& name,
                                                     std::string* whyNot);

// The tablet on `device` (empty: the first /dev/input/event* in numeric order
// this user can open that has ABS_X, ABS_Y, ABS_PRESSURE and BTN_TOOL_PEN),
// read through `library`; devices are opened read-only and never grabbed.
std::unique_ptr<Tablet> OpenEvdevTablet(std::shared_ptr<const EvdevLibrary> library,
                                        const std::string& libraryName,
                                        const std::string& device, std::string* whyNot);

}  // namespace velumar::tablet
