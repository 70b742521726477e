// The page as its desktop window shows it: a white page with every seal
// holder's picture over it at its place, as a browser would draw them.
#include <algorithm>

#include "control/render/see_through.h"
#include "control/web_object.h"
#include "control/web_object_impl.h"
#include "host/hit_test.h"
#include "host/page_host.h"

namespace velumar::host {

namespace {

// The page's size: what its positioned elements reach, at least 640 x 480.
gdi::Point PageSize(const dom::Document& document) {
  // An element reaching x 900 and y 300 gives a page of 900 x 480.
  gdi::Point size{640, 480};
  for (dom::Element* e : document.All()) {
    std::optional<gdi::Rect> box = ElementBox(*e);
    if (!box) continue;
    size.x = std::max(size.x, box->right);
    size.y = std::max(size.y, box->bottom);
  }
  // Bounds the allocation: at three bytes a pixel, 8192 x 8192 already takes about 201 MB. What
  // lies beyond is cut off by the range checks in PagePicture.
  constexpr int32_t kMaxSide = 8192;
  return {std::min(size.x, kMaxSide), std::min(size.y, kMaxSide)};
}

}  // namespace

// Gives nothing when no page is loaded or the surface cannot be created. A hosted object without a
// holder element, box or picture is passed over and the rest are still drawn.
std::optional<gdi::Surface> PageHost::PagePicture() {
  if (!document_) return std::nullopt;
  const gdi::Point size = PageSize(*document_);
  std::optional<gdi::Surface> page = gdi::Surface::Create(size.x, size.y, gdi::kWhite);
  if (!page) return std::nullopt;
  for (const Hosted& hosted : hosted_) {
    // A custom factory may host other kinds of object; the cast gives null for those.
    auto* control = dynamic_cast<control::WebObject*>(hosted.object.object.get());
    if (control == nullptr || control->impl().holderElement == nullptr) continue;
    dom::Element& holder = *control->impl().holderElement;
    std::optional<gdi::Rect> box = ElementBox(holder);
    if (!box) continue;
    const int32_t width = box->right - box->left, height = box->bottom - box->top;
    std::optional<control::render::SeeThroughPicture> seal =
        control::render::SeeThrough(*control, width, height);
    if (!seal) continue;
    // Scrolling shifts the picture: a box at 100 with scrollLeft 130 starts at -30, so its first
    // 30 columns are skipped below.
    const int32_t left = box->left - document_->scrollLeft, top = box->top - document_->scrollTop;
    for (int32_t y = 0; y < seal->colour.height(); ++y) {
      const int32_t py = top + y;
      if (py < 0 || py >= page->height()) continue;
      const uint8_t* from = seal->colour.view().RowFromTop(y);
      uint8_t* to = page->RowFromTop(py);
      for (int32_t x = 0; x < seal->colour.width(); ++x) {
        const int32_t px = left + x;
        if (px < 0 || px >= page->width()) continue;
        // One alpha per pixel, row by row from the top: in a picture 50 wide, x 3 of row 2 is
        // entry 103.
        const unsigned a =
            seal->alpha[static_cast<size_t>(y) * static_cast<size_t>(seal->colour.width()) +
                        static_cast<size_t>(x)];
        for (int c = 0; c < 3; ++c) {
          const size_t i = static_cast<size_t>(px) * 3 + static_cast<size_t>(c);
          const unsigned over = from[static_cast<size_t>(x) * 3 + static_cast<size_t>(c)];
          to[i] = static_cast<uint8_t>((over * a + 255u * (255u - a) + 127u) / 255u);
        }
      }
    }
  }
  return page;
}

}  // namespace velumar::host
