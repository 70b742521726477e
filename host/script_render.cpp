// Drawing surfaces for page tests: host.surface(width, height, dpi) hands out
// a white surface as a device-context handle that page script passes to
// DrawHDC; host.savePicture(handle, path) writes it as a PNG file inside the
// folders the control may write to.
#include "host/js_support.h"
#include "host/script_internal.h"
#include "platform/fs/files.h"

namespace velumar::host::script {

namespace {

// An integer argument, or `fallback` when it is missing or not a whole number in range.
int32_t IntArg(duk_context* ctx, duk_idx_t idx, int32_t fallback) {
  if (duk_get_top(ctx) <= idx || !duk_is_number(ctx, idx)) return fallback;
  double v = duk_get_number(ctx, idx);
  if (!std::isfinite(v) || v != std::floor(v) || v < INT32_MIN || v > INT32_MAX) return fallback;
  return static_cast<int32_t>(v);
}

}  // namespace

duk_ret_t HostSurface(duk_context* ctx, control::Process& process) {
  int32_t width = IntArg(ctx, 0, 0);
  int32_t height = IntArg(ctx, 1, 0);
  int32_t dpi = IntArg(ctx, 2, duk_get_top(ctx) > 2 ? 0 : 96);
  duk_push_int(ctx, process.surfaces.Create(width, height, dpi));
  return 1;
}

int32_t SurfaceCopy(control::Process& process, const gdi::Surface& picture) {
  const int32_t handle = process.surfaces.Create(picture.width(), picture.height(), 96);
  gdi::DeviceContext* dc = process.surfaces.Find(handle);
  if (dc == nullptr) return 0;
  dc->BitBlt({0, 0, picture.width(), picture.height()}, picture.view(), 0, 0, gdi::Rop::SrcCopy);
  return handle;
}

duk_ret_t HostSavePicture(duk_context* ctx, control::Process& process) {
  int32_t handle = IntArg(ctx, 0, 0);
  bool saved = false;
  if (duk_get_top(ctx) > 1 && duk_is_string(ctx, 1)) {
    auto png = process.surfaces.Png(handle);
    saved = png && fs::ReplaceFileInAllowedFolder(process.files, GetUtf8(ctx, 1), *png);
  }
  duk_push_boolean(ctx, saved);
  return 1;
}

}  // namespace velumar::host::script
