// Where page elements lie without a flow layout, and which one the pointer
// is over. An element's box starts at the sum of the style left and top of
// it and its ancestors and has its style width and height; percentages are of
// the parent's box (so a holder's <object> fills its <div>).
#pragma once
#include <optional>

#include "platform/dom/dom.h"
#include "platform/gdi/surface.h"

namespace velumar::host {

// The element's box in page coordinates; nothing for an element outside the document.
std::optional<gdi::Rect> ElementBox(const dom::Element& element);

// The element the point (page coordinates) falls on: among the elements with
// a size whose box holds it, skipping hidden ones (visibility is inherited)
// and those under display:none, the highest own or inherited z-index wins,
// then the later in document order. Null when none.
dom::Element* HitTest(const dom::Document& document, gdi::Point at);

}  // namespace velumar::host
