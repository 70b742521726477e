// Shared by the parts of the script context: hidden keys, native-function
// trampolines and small conversions.
#pragma once
#include <duktape.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "host/script_env.h"

namespace velumar::host::script {

using Env = PageHost::Env;

inline constexpr duk_ret_t kThrow = std::numeric_limits<duk_ret_t>::min();

// Hidden keys (Duktape hidden symbols: never visible to page script).
inline constexpr const char* kEnvKey =
    "\xFF"
    "env";
inline constexpr const char* kNodeKey =
    "\xFF"
    "n";
inline constexpr const char* kCollectionKey =
    "\xFF"
    "c";
inline constexpr const char* kDispidKey =
    "\xFF"
    "d";
inline constexpr const char* kNameKey =
    "\xFF"
    "k";
inline constexpr const char* kWrappers =
    "\xFF"
    "w";
inline constexpr const char* kCollections =
    "\xFF"
    "cw";
inline constexpr const char* kFunctions =
    "\xFF"
    "f";
inline constexpr const char* kShown =
    "\xFF"
    "shown";
inline constexpr const char* kDocument =
    "\xFF"
    "doc";
inline constexpr const char* kElementHandler =
    "\xFF"
    "hE";
inline constexpr const char* kStyleHandler =
    "\xFF"
    "hS";
inline constexpr const char* kCollectionHandler =
    "\xFF"
    "hC";

enum ElementOp {
  kGetAttribute,
  kSetAttribute,
  kRemoveAttribute,
  kHasAttribute,
  kInsertAdjacentHtml,
  kAttachEvent,
  kDetachEvent,
  kElementTags,
  kNoOp,
};

enum DocumentOp {
  kGetElementById,
  kGetElementsByTagName,
  kGetElementsByName,
  kWrite,
  kWriteln,
  kDocumentNoOp
};

enum CollectionOp { kItem, kNamedItem, kTags };

// host.window, host.screen, host.screenPicture, host.pixel and the getters
// host.cursor and host.now (host/script_input.cpp).
enum ScreenOp { kScreenWindow, kScreenSize, kScreenPicture, kScreenPixel, kScreenCursor, kScreenNow };

enum GlobalOp {
  kSetTimeout,
  kSetInterval,
  kClearTimeout,
  kLog,
  kLogError,
  kAlert,
  kConfirm,
  kHostExit,
  kHostReadLine,
  kUserPush,
  kHostSurface,
  kHostSavePicture,
  kHostSnapshot,
  kHostOverlay,
  kHostTablet,
  kHostPen,
  kHostOnWindow,
  kHostWindowPicture,
};

// host.surface(width, height, dpi) and host.savePicture(handle, path)
// (host/script_render.cpp).
duk_ret_t HostSurface(duk_context* ctx, control::Process& process);
duk_ret_t HostSavePicture(duk_context* ctx, control::Process& process);
// host.tablet(description or null) and host.pen(x, y, pressure [, t])
// (host/script_tablet.cpp).
duk_ret_t HostTablet(duk_context* ctx, control::Process& process);
duk_ret_t HostPen(duk_context* ctx, control::Process& process);
// A host surface holding a copy of `picture`: its handle, 0 when none could
// be made (host/script_render.cpp).
int32_t SurfaceCopy(control::Process& process, const gdi::Surface& picture);
// host.snapshot(path) (host/script_snapshot.cpp).
duk_ret_t HostSnapshot(duk_context* ctx, PageHost& host);

inline Env& EnvOf(duk_context* ctx) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kEnvKey);
  void* p = duk_get_pointer(ctx, -1);
  duk_pop_2(ctx);
  return *static_cast<Env*>(p);
}

template <duk_ret_t (Env::*M)(duk_context*)>
inline duk_ret_t RunNative(duk_context* ctx) noexcept {
  try {
    Env& env = EnvOf(ctx);
    PageHost::HostScope inHost(env.host());
    // A check point of the time limit: once reached, every call into the
    // host throws, so a script that catches the error still cannot go on.
    if (env.host().timedOut()) {
      duk_push_error_object(ctx, DUK_ERR_RANGE_ERROR, "velumar-host: script time limit reached");
      return kThrow;
    }
    return (env.*M)(ctx);
  } catch (const std::exception& e) {
    duk_push_error_object(ctx, DUK_ERR_ERROR, "velumar-host: %s", e.what());
  } catch (...) {
    duk_push_error_object(ctx, DUK_ERR_ERROR, "velumar-host: internal error");
  }
  return kThrow;
}

// Every native goes through here: the C++ part has finished (its objects are
// destroyed) before an error is thrown into the script.
template <duk_ret_t (Env::*M)(duk_context*)>
inline duk_ret_t Native(duk_context* ctx) {
  duk_ret_t r = RunNative<M>(ctx);
  if (r == kThrow) return duk_throw(ctx);
  return r;
}

// Own data properties for the objects the host builds for script: unlike a
// put, defining runs no setter that page script planted on a prototype.
inline constexpr duk_uint_t kOwnValue = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE |
                                        DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE;
// Stack: ... value -> ... (the value becomes property `key` of the object at objIdx).
inline void DefineOwn(duk_context* ctx, duk_idx_t objIdx, const char* key) {
  objIdx = duk_normalize_index(ctx, objIdx);
  duk_push_string(ctx, key);
  duk_swap_top(ctx, -2);
  duk_def_prop(ctx, objIdx, kOwnValue);
}
inline void DefineOwnIndex(duk_context* ctx, duk_idx_t objIdx, duk_uarridx_t index) {
  objIdx = duk_normalize_index(ctx, objIdx);
  duk_push_uint(ctx, index);
  duk_swap_top(ctx, -2);
  duk_def_prop(ctx, objIdx, kOwnValue);
}

inline std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

inline std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

inline std::string_view TrimView(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

inline std::optional<double> ParseNumber(std::string_view s) {
  s = TrimView(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return v;
}

inline int32_t ToInt32Clamped(double v) {
  if (!std::isfinite(v)) return 0;
  v = std::trunc(v);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace velumar::host::script
