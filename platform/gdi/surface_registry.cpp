/*
 * Create files a surface with its device context under a new number; Find and Png look it up. A
 * pointer from Find is good only until Release destroys the entry.
 */
#include "platform/gdi/surface_registry.h"

#include "platform/gdi/image_codec.h"

namespace velumar::gdi {

namespace {
// Issued handles start here so that small numbers a script makes up find nothing.
constexpr int32_t kFirstHandle = 0x00D10000;
}  // namespace

int32_t SurfaceRegistry::Create(int32_t width, int32_t height, int32_t dpi) {
  if (width < 1 || height < 1 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) return 0;
  if (dpi < kMinSurfaceDpi || dpi > kMaxSurfaceDpi) return 0;
  // The count only grows, so a released handle is not issued again, and stopping here keeps the
  // sum below within int32_t.
  if (issued_ == INT32_MAX - kFirstHandle) return 0;
  auto surface = Surface::Create(width, height, kWhite);
  if (!surface) return 0;
  auto entry = std::make_unique<Entry>();
  entry->surface = std::move(*surface);
  // The context is built over the surface in its final place, inside the heap entry.
  entry->dc = std::make_unique<DeviceContext>(entry->surface, dpi);
  int32_t handle = kFirstHandle + ++issued_;
  entries_.emplace(handle, std::move(entry));
  return handle;
}

DeviceContext* SurfaceRegistry::Find(int32_t handle) {
  auto it = entries_.find(handle);
  return it == entries_.end() ? nullptr : it->second->dc.get();
}

bool SurfaceRegistry::Release(int32_t handle) { return entries_.erase(handle) != 0; }

std::optional<std::vector<uint8_t>> SurfaceRegistry::Png(int32_t handle) {
  DeviceContext* dc = Find(handle);
  if (dc == nullptr) return std::nullopt;
  return EncodePng(dc->surface().view());
}

}  // namespace velumar::gdi
