// Drawing surfaces that a host hands to page script as device-context
// handles. A handle is an opaque positive 32-bit number the registry issued;
// any other number finds nothing, so a script cannot make the control draw
// into memory of its own choosing.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gdi/device_context.h"
#include "platform/gdi/surface.h"

namespace velumar::gdi {

inline constexpr int32_t kMaxSurfaceSide = 16384;
inline constexpr int32_t kMinSurfaceDpi = 1;
inline constexpr int32_t kMaxSurfaceDpi = 2400;

class SurfaceRegistry {
 public:
  SurfaceRegistry() = default;
  SurfaceRegistry(const SurfaceRegistry&) = delete;
  SurfaceRegistry& operator=(const SurfaceRegistry&) = delete;

  // A new white surface with its device context; 0 when a side is outside
  // 1..16384, the dpi outside 1..2400 or the surface cannot be made.
  int32_t Create(int32_t width, int32_t height, int32_t dpi);
  // The device context of an issued, unreleased handle; null otherwise.
  DeviceContext* Find(int32_t handle);
  bool Release(int32_t handle);
  // The surface as a PNG file's bytes; nothing for an unknown handle.
  std::optional<std::vector<uint8_t>> Png(int32_t handle);

 private:
  struct Entry {
    Surface surface;
    std::unique_ptr<DeviceContext> dc;
  };
  std::map<int32_t, std::unique_ptr<Entry>> entries_;
  int32_t issued_ = 0;
};

}  // namespace velumar::gdi
