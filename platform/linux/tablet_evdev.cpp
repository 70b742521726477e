/*
 * Reads a pen tablet from the kernel's event devices through libevdev, which is opened with dlopen
 * instead of being linked. Loading fills a table of function pointers held by shared_ptr, so the
 * library stays mapped while a tablet or an open device still refers to it. Probing keeps only the
 * path, name and axis ranges of the first suitable device and closes it again. A later Open on the
 * tablet opens that path afresh, and its events run through EvdevPackets until they add up to a
 * packet.
 */
#include "platform/linux/tablet_evdev.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/builtin_settings.h"
#include "platform/linux/unique_fd.h"

// Declared at global scope and left incomplete: only pointers to it are used, so libevdev's own
// header is not needed.
struct libevdev;

namespace velumar::tablet {

namespace {
constexpr unsigned kReadNormal = 2;  // LIBEVDEV_READ_FLAG_NORMAL
constexpr unsigned kReadSync = 1;    // LIBEVDEV_READ_FLAG_SYNC
constexpr int kStatusSync = 1;       // LIBEVDEV_READ_STATUS_SYNC
}  // namespace

// Not copyable, because the destructor closes the handle and a second copy would close it again.
struct EvdevLibrary {
  using NewFromFd = int (*)(int, libevdev**);
  using Free = void (*)(libevdev*);
  using GetName = const char* (*)(const libevdev*);
  using HasEventCode = int (*)(const libevdev*, unsigned, unsigned);
  using GetAbsInfo = const input_absinfo* (*)(const libevdev*, unsigned);
  using NextEvent = int (*)(libevdev*, unsigned, input_event*);

  void* handle = nullptr;
  NewFromFd newFromFd = nullptr;
  Free free = nullptr;
  GetName getName = nullptr;
  HasEventCode hasEventCode = nullptr;
  GetAbsInfo getAbsInfo = nullptr;
  NextEvent nextEvent = nullptr;

  EvdevLibrary() = default;
  EvdevLibrary(const EvdevLibrary&) = delete;
  EvdevLibrary& operator=(const EvdevLibrary&) = delete;
  // The handle is null when dlopen failed. Closing it invalidates the function pointers, so
  // whoever calls through them must hold a reference to this table.
  ~EvdevLibrary() {
    if (handle != nullptr) dlclose(handle);
  }
};

namespace {

void Why(std::string* whyNot, std::string text) {
  if (whyNot != nullptr) *whyNot = std::move(text);
}

// F is deduced from the field being filled, so the cast gives exactly that field's type. A null
// symbol counts as missing.
template <typename F>
bool Resolve(void* handle, const char* name, F& out, std::string* whyNot,
             const std::string& library) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  if (out == nullptr) Why(whyNot, library + " has no " + name);
  return out != nullptr;
}

// One libevdev device over its own descriptor.
class Device {
 public:
  // The device on `path`; null, with the reason in `why`, when it cannot be
  // opened or is no input device.
  static std::unique_ptr<Device> Open(std::shared_ptr<const EvdevLibrary> lib,
                                      const std::string& path, std::string* why = nullptr) {
    // O_NONBLOCK makes an empty queue answer -EAGAIN instead of blocking the caller, which Next
    // relies on. O_CLOEXEC keeps the descriptor out of programs this process starts.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
      if (why != nullptr) *why = path + ": cannot be opened (" + std::strerror(errno) + ")";
      return nullptr;
    }
    libevdev* dev = nullptr;
    // On either failure fd goes out of scope here and closes the descriptor.
    if (lib->newFromFd(fd.get(), &dev) != 0 || dev == nullptr) {
      if (why != nullptr) *why = path + ": not an input device";
      return nullptr;
    }
    return std::unique_ptr<Device>(new Device(std::move(lib), std::move(fd), dev));
  }
  // libevdev_free does not close the descriptor. This body runs before the members go, so the
  // device is freed while its descriptor is open and the library is loaded.
  ~Device() { lib_->free(dev_); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Position and pressure alone would also match many touchpads; BTN_TOOL_PEN is what tells a pen
  // device apart.
  bool IsPen() const {
    return lib_->hasEventCode(dev_, EV_ABS, ABS_X) && lib_->hasEventCode(dev_, EV_ABS, ABS_Y) &&
           lib_->hasEventCode(dev_, EV_ABS, ABS_PRESSURE) &&
           lib_->hasEventCode(dev_, EV_KEY, BTN_TOOL_PEN);
  }
  std::string Name() const {
    const char* n = lib_->getName(dev_);
    return n != nullptr ? n : "";
  }
  // An axis the device lacks has no info and yields a default EvdevAxis.
  EvdevAxis Axis(unsigned code) const {
    const input_absinfo* info = lib_->getAbsInfo(dev_, code);
    return info != nullptr ? EvdevAxis{info->minimum, info->maximum} : EvdevAxis{};
  }
  int fd() const { return fd_.get(); }
  // The next event: 1 read, 0 none waiting, -1 the device failed.
  int Next(EvdevEvent& e) {
    input_event ev{};
    // After the kernel drops events, libevdev must be read with the sync flag, which replays the
    // differences between its last known state and the real one.
    int rc = lib_->nextEvent(dev_, syncing_ ? kReadSync : kReadNormal, &ev);
    if (rc == -EAGAIN) {
      // In sync mode -EAGAIN means the replay is finished, not that the queue is empty, so a
      // normal read follows. The call recurses once at most, as syncing_ is now false.
      if (syncing_) {
        syncing_ = false;
        return Next(e);
      }
      return 0;
    }
    if (rc < 0) return -1;
    // The event that comes with this status is still handed on, and the next call reads in sync
    // mode.
    if (rc == kStatusSync) syncing_ = true;
    // Time in milliseconds, cut to 32 bits: 12 s and 345678 us give 12000 + 345 = 12345. It wraps
    // after about 49.7 days, so compare times by unsigned difference.
    e = EvdevEvent{ev.type, ev.code, ev.value,
                   static_cast<uint32_t>(static_cast<uint64_t>(ev.input_event_sec) * 1000 +
                                         static_cast<uint64_t>(ev.input_event_usec) / 1000)};
    return 1;
  }

 private:
  Device(std::shared_ptr<const EvdevLibrary> lib, UniqueFd fd, libevdev* dev)
      : lib_(std::move(lib)), fd_(std::move(fd)), dev_(dev) {}
  // Declared first so that it is destroyed last, after the descriptor is closed.
  std::shared_ptr<const EvdevLibrary> lib_;
  UniqueFd fd_;
  libevdev* dev_;
  bool syncing_ = false;
};

class EvdevContext final : public Context {
 public:
  EvdevContext(std::unique_ptr<Device> device, const EvdevAxes& axes)
      : device_(std::move(device)), packets_(axes) {}
  int descriptor() const override { return device_->fd(); }
  bool NextPacket(Packet& packet) override {
    EvdevEvent e;
    // One call may consume many events before Feed yields a packet. The loop ends both when
    // nothing is waiting and when the device failed, and false stands for either.
    while (device_->Next(e) == 1) {
      if (std::optional<Packet> p = packets_.Feed(e)) {
        packet = *p;
        return true;
      }
    }
    return false;
  }

 private:
  std::unique_ptr<Device> device_;
  EvdevPackets packets_;
};

class EvdevTablet final : public Tablet {
 public:
  EvdevTablet(std::shared_ptr<const EvdevLibrary> lib, std::string libraryName, std::string path,
              std::string name, EvdevAxes axes)
      : lib_(std::move(lib)),
        libraryName_(std::move(libraryName)),
        path_(std::move(path)),
        name_(std::move(name)),
        axes_(axes) {}

  DefaultContext Default() const override {
    DefaultContext c;
    c.name = name_;
    // The device's own name stands unless the settings map it to another. The loop does not stop
    // at a match, so the last matching entry wins.
    for (const auto& [device, context] : settings::Builtin().tabletContextNames) {
      if (device == name_) c.name = context;
    }
    c.extentX = kOutputExtentX;
    c.extentY = kOutputExtentY;
    c.pressureMin = axes_.pressure.minimum;
    c.pressureMax = axes_.pressure.maximum;
    return c;
  }
  // Each call opens its own descriptor and libevdev device, so contexts do not share a read
  // position. The axis ranges are those found when probing, not read again.
  std::unique_ptr<Context> Open() override {
    std::unique_ptr<Device> d = Device::Open(lib_, path_);
    if (!d) return nullptr;
    return std::make_unique<EvdevContext>(std::move(d), axes_);
  }
  std::string Describe() const override {
    auto range = [](const EvdevAxis& a) {
      return std::to_string(a.minimum) + ".." + std::to_string(a.maximum);
    };
    return "library " + libraryName_ + "\ndevice " + path_ + " \"" + name_ + "\"\naxes x " +
           range(axes_.x) + ", y " + range(axes_.y) + "\npressure " + range(axes_.pressure) +
           "\ncontext \"" + Default().name + "\"";
  }

 private:
  std::shared_ptr<const EvdevLibrary> lib_;
  std::string libraryName_, path_, name_;
  EvdevAxes axes_;
};

// /dev/input/event* in numeric order.
std::vector<std::string> EventDevices() {
  // Pairs sort by number first, so event2 comes before event10; sorting the paths as text would
  // reverse them.
  std::vector<std::pair<long, std::string>> found;
  if (DIR* dir = ::opendir("/dev/input")) {
    while (dirent* d = ::readdir(dir)) {
      std::string n = d->d_name;
      // A bare "event" has no number to parse, and strtol would take it as 0.
      if (n.rfind("event", 0) != 0 || n.size() == 5) continue;
      char* end = nullptr;
      long number = std::strtol(n.c_str() + 5, &end, 10);
      // Something follows the digits, as in "event3x", so the name is skipped.
      if (*end != '\0') continue;
      found.emplace_back(number, "/dev/input/" + n);
    }
    ::closedir(dir);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

}  // namespace

std::shared_ptr<const EvdevLibrary> LoadEvdevLibrary(const std::string& name,
                                                     std::string* whyNot) {
  auto lib = std::make_shared<EvdevLibrary>();
  // RTLD_NOW makes unresolved dependencies fail here rather than at a later call; RTLD_LOCAL keeps
  // the library's symbols from satisfying lookups by others.
  lib->handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib->handle == nullptr) {
    const char* e = dlerror();
    Why(whyNot, "cannot load " + name + (e != nullptr ? std::string(": ") + e : std::string()));
    return nullptr;
  }
  // A missing entry point closes the library again (its destructor).
  if (!Resolve(lib->handle, "libevdev_new_from_fd", lib->newFromFd, whyNot, name) ||
      !Resolve(lib->handle, "libevdev_free", lib->free, whyNot, name) ||
      !Resolve(lib->handle, "libevdev_get_name", lib->getName, whyNot, name) ||
      !Resolve(lib->handle, "libevdev_has_event_code", lib->hasEventCode, whyNot, name) ||
      !Resolve(lib->handle, "libevdev_get_abs_info", lib->getAbsInfo, whyNot, name) ||
      !Resolve(lib->handle, "libevdev_next_event", lib->nextEvent, whyNot, name))
    return nullptr;
  return lib;
}

std::unique_ptr<Tablet> OpenEvdevTablet(std::shared_ptr<const EvdevLibrary> lib,
                                        const std::string& libraryName, const std::string& device,
                                        std::string* whyNot) {
  // A named device is the sole candidate, with no fallback to a search.
  std::vector<std::string> candidates =
      device.empty() ? EventDevices() : std::vector<std::string>{device};
  int unreadable = 0;
  std::string lastWhy;
  for (const std::string& path : candidates) {
    // The device is open only for this probe: d closes it when the iteration ends, also when a
    // tablet is returned.
    std::unique_ptr<Device> d = Device::Open(lib, path, &lastWhy);
    if (!d) {
      ++unreadable;
      continue;
    }
    if (!d->IsPen()) {
      lastWhy = path + ": no pen with pressure (ABS_X, ABS_Y, ABS_PRESSURE and BTN_TOOL_PEN)";
      continue;
    }
    EvdevAxes axes{d->Axis(ABS_X), d->Axis(ABS_Y), d->Axis(ABS_PRESSURE)};
    // Counts the pressure levels in 64 bits, since the difference may not fit in 32. A range
    // 0..8191 gives 8192 and passes; 10..5 gives -4 and the device is passed over.
    if (int64_t{axes.pressure.maximum} - axes.pressure.minimum + 1 <= 0) {
      Why(whyNot, path + ": its pressure axis has no positive range");
      continue;
    }
    return std::make_unique<EvdevTablet>(lib, libraryName, path, d->Name(), axes);
  }
  if (candidates.empty()) {
    Why(whyNot, "no input devices in /dev/input");
  } else if (!device.empty()) {
    Why(whyNot, lastWhy);
  } else {
    // A search reports totals instead of one device's reason, because the last failure says little
    // about the others.
    std::string text = "no pen with pressure among " + std::to_string(candidates.size()) +
                       " input devices";
    if (unreadable != 0) {
      text += " (" + std::to_string(unreadable) +
              " could not be opened: the user needs read access, see docs/handwriting.md)";
    }
    Why(whyNot, text);
  }
  return nullptr;
}

// whyNot is filled by whichever step fails, loading the library or finding a device.
std::unique_ptr<Tablet> LoadSystemTablet(std::string* whyNot) {
  const settings::BuiltinSettings& s = settings::Builtin();
  std::shared_ptr<const EvdevLibrary> lib = LoadEvdevLibrary(s.tabletLibrary, whyNot);
  if (!lib) return nullptr;
  return OpenEvdevTablet(std::move(lib), s.tabletLibrary, s.tabletDevice, whyNot);
}

}  // namespace velumar::tablet
