// The scripted tablet: host.tablet({name, extent: [x, y], pressure: [min,
// max]}) attaches one (defaults "", 10240 x 7680, 0..1023), host.tablet(null)
// removes it; host.pen(x, y, pressure [, t]) hands one packet at once to the
// open handwriting window (x 0..10240, y 0..7680 upwards, a raw pressure, an
// optional time in ms carried as it is: the virtual clock does not move).
#include <cmath>

#include "handwriting/tablet_input.h"
#include "host/js_support.h"
#include "host/script_internal.h"
#include "platform/scripted/scripted_tablet.h"

namespace velumar::host::script {

namespace {

duk_ret_t TypeError(duk_context* ctx, const char* text) {
  duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "%s", text);
  return kThrow;
}

// A whole number within [lo, hi] at the stack index.
bool WholeAt(duk_context* ctx, duk_idx_t idx, double lo, double hi, double& out) {
  if (!duk_is_number(ctx, idx)) return false;
  const double v = duk_get_number(ctx, idx);
  if (!std::isfinite(v) || v != std::floor(v) || v < lo || v > hi) return false;
  out = v;
  return true;
}

// The two whole numbers of an array property of the object at `obj`; false
// when the property is there but is not such an array.
bool PairProperty(duk_context* ctx, duk_idx_t obj, const char* key, double lo, double hi,
                  double& a, double& b) {
  duk_get_prop_string(ctx, obj, key);
  bool ok = true;
  if (!duk_is_undefined(ctx, -1)) {
    ok = duk_is_array(ctx, -1) && duk_get_length(ctx, -1) == 2;
    if (ok) {
      duk_get_prop_index(ctx, -1, 0);
      ok = WholeAt(ctx, -1, lo, hi, a);
      duk_pop(ctx);
      duk_get_prop_index(ctx, -1, 1);
      ok = ok && WholeAt(ctx, -1, lo, hi, b);
      duk_pop(ctx);
    }
  }
  duk_pop(ctx);
  return ok;
}

}  // namespace

duk_ret_t HostTablet(duk_context* ctx, control::Process& process) {
  if (!process.tablet) return TypeError(ctx, "host.tablet: the module has no tablet link");
  if (duk_get_top(ctx) < 1 || duk_is_null(ctx, 0)) {
    process.tablet->Attach(nullptr);
    return 0;
  }
  if (!duk_is_object(ctx, 0) || duk_is_array(ctx, 0) || duk_is_function(ctx, 0))
    return TypeError(ctx, "host.tablet: an object or null");
  tablet::DefaultContext c{"", tablet::kOutputExtentX, tablet::kOutputExtentY, 0, 1023};
  duk_get_prop_string(ctx, 0, "name");
  if (!duk_is_undefined(ctx, -1)) {
    if (!duk_is_string(ctx, -1)) return TypeError(ctx, "host.tablet: name is not a text");
    c.name = GetUtf8(ctx, -1);
  }
  duk_pop(ctx);
  double ex = c.extentX, ey = c.extentY, pmin = c.pressureMin, pmax = c.pressureMax;
  if (!PairProperty(ctx, 0, "extent", 1, INT32_MAX, ex, ey))
    return TypeError(ctx, "host.tablet: extent is not [x, y] of positive integers");
  if (!PairProperty(ctx, 0, "pressure", INT32_MIN, INT32_MAX, pmin, pmax))
    return TypeError(ctx, "host.tablet: pressure is not [min, max] of integers");
  c.extentX = static_cast<int32_t>(ex);
  c.extentY = static_cast<int32_t>(ey);
  c.pressureMin = static_cast<int32_t>(pmin);
  c.pressureMax = static_cast<int32_t>(pmax);
  process.tablet->Attach(std::make_unique<scripted::ScriptedTablet>(std::move(c)));
  return 0;
}

duk_ret_t HostPen(duk_context* ctx, control::Process& process) {
  double x = 0, y = 0, pressure = 0, t = 0;
  const duk_idx_t n = duk_get_top(ctx);
  if (n < 3 || !WholeAt(ctx, 0, 0, tablet::kOutputExtentX, x) ||
      !WholeAt(ctx, 1, 0, tablet::kOutputExtentY, y) || !WholeAt(ctx, 2, 0, INT32_MAX, pressure) ||
      (n > 3 && !duk_is_undefined(ctx, 3) && !WholeAt(ctx, 3, 0, UINT32_MAX, t)))
    return TypeError(ctx,
                     "host.pen: x 0..10240, y 0..7680, a pressure (integer >= 0) and an optional "
                     "time in ms");
  if (!process.tablet || process.tablet->tablet() == nullptr)
    return TypeError(ctx, "host.pen: no tablet is attached (host.tablet)");
  tablet::Packet packet{pressure > 0 ? tablet::kButtonTip : 0u, static_cast<int32_t>(x),
                        static_cast<int32_t>(y), static_cast<int32_t>(pressure),
                        static_cast<uint32_t>(t)};
  if (!handwriting::HandOverPacket(*process.tablet, packet))
    return TypeError(ctx, "host.pen: no handwriting window is open");
  return 0;
}

}  // namespace velumar::host::script
