// Regions: sets of pixels kept as sorted, disjoint horizontal spans per row.
// A pixel (x, y) is the unit square whose centre is (x + 0.5, y + 0.5).
// Regions are not limited to any surface; only drawing clips to the surface.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gdi/surface.h"

namespace velumar::gdi {

class Region {
 public:
  // [left, right) on one row.
  struct Span {
    int32_t left;
    int32_t right;
    bool operator==(const Span&) const = default;
  };
  struct Row {
    int32_t y;
    std::vector<Span> spans;  // sorted, disjoint, not touching
    bool operator==(const Row&) const = default;
  };

  Region() = default;

  // The pixels of [x1, x2) x [y1, y2) inside the rectangle with corners
  // rounded by ellipses of ellipseWidth x ellipseHeight: a pixel belongs when
  // its centre lies in the ellipse of the nearest corner, measured from the
  // corner's ellipse centre (x1 + ellipseWidth / 2 ...) and clamped to zero
  // between the corners. For 16 x 16: dx^2 + dy^2 <= 64 with
  // dx = max(x1 + 8 - cx, 0, cx - (x2 - 8)), dy likewise.
  static Region RoundRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t ellipseWidth,
                          int32_t ellipseHeight);
  // The pixels of [x1, x2) x [y1, y2).
  static Region FromRect(const Rect& r);
  // Even-odd polygon: the pixels whose centre lies inside or on the boundary.
  static Region Polygon(const std::vector<Point>& corners);

  bool empty() const { return rows_.empty(); }
  bool Contains(int32_t x, int32_t y) const;
  // The smallest rectangle holding every pixel (empty for an empty region).
  Rect Bounds() const;
  const std::vector<Row>& rows() const { return rows_; }
  // The spans of row y (empty when the row holds no pixel).
  const std::vector<Span>* RowAt(int32_t y) const;

  Region Union(const Region& other) const;
  Region Subtract(const Region& other) const;
  void Offset(int32_t dx, int32_t dy);

  bool operator==(const Region&) const = default;

 private:
  void AddRow(int32_t y, std::vector<Span> spans);
  std::vector<Row> rows_;  // sorted by y, only rows with pixels
};

}  // namespace velumar::gdi
