// Handwriting on an instance without page document: such an instance (one
// that never became holder or master) with a container window writes with the
// mouse, at pressure 0, on its own handwriting surface, which follows the
// instance's rectangle. The pointer handling of the control calls PagelessPen
// for the left button's press, moves and release; the container's rectangle
// changes reach ResizePagelessSurface.
#pragma once
#include <cstdint>

namespace velumar::control {

class WebObjectImpl;

enum class PenEvent { Down, Move, Up };

// True for an instance that writes on its own surface: no page role, no
// page document, a container window.
bool WritesWithoutPage(const WebObjectImpl& instance);

// A pen event at a point in the instance's own coordinates. A press starts a
// stroke, a move extends the running one, a release ends it; nothing without
// a surface or for an instance that does not write without page.
void PagelessPen(WebObjectImpl& instance, PenEvent event, int32_t x, int32_t y);

// The instance's rectangle changed (IOleInPlaceObject::SetObjectRects): an
// instance that is neither a holder nor being created as one gets a white
// surface of the new size when width or height changed, with its ink drawn
// again (offset 0, zoom 100). A side that is not positive, or a surface past
// the caps, leaves it without surface (and without its ink).
void ResizePagelessSurface(WebObjectImpl& instance, int32_t width, int32_t height);

}  // namespace velumar::control
