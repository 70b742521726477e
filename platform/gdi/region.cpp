/*
 * Builds pixel sets from rectangles, rounded rectangles and polygons, combines them and answers
 * queries about them. The builders visit rows from top to bottom and hand raw spans to AddRow,
 * which normalises them and appends at the end, so ascending y is the builders' duty. Union and
 * Subtract keep that order, and the binary searches in RowAt and Contains depend on it. The curve
 * and polygon tests use doubled coordinates and exact integers, so no rounding decides an edge
 * pixel.
 */
#include "platform/gdi/region.h"

#include <algorithm>

namespace velumar::gdi {

namespace {

// RoundRect multiplies four doubled radii, each of which can approach 2^31, so the product nears
// 2^124 and needs more than 64 bits.
__extension__ typedef __int128 Wide;

// Sorts and joins spans that overlap or touch.
std::vector<Region::Span> Normalised(std::vector<Region::Span> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const Region::Span& a, const Region::Span& b) { return a.left < b.left; });
  std::vector<Region::Span> out;
  for (const Region::Span& s : spans) {
    if (s.right <= s.left) continue;
    // Sorting by left edge means only the last output span can meet this one. {0, 3} and {3, 5}
    // touch and become {0, 5}; the maximum below keeps a longer span that contains this one.
    if (!out.empty() && s.left <= out.back().right) {
      out.back().right = std::max(out.back().right, s.right);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// The part of `a` not covered by `b` (both normalised).
std::vector<Region::Span> Minus(const std::vector<Region::Span>& a,
                                const std::vector<Region::Span>& b) {
  std::vector<Region::Span> out;
  for (Region::Span s : a) {
    for (const Region::Span& cut : b) {
      if (cut.right <= s.left || cut.left >= s.right) continue;
      if (cut.left > s.left) out.push_back({s.left, cut.left});
      // The kept piece is already out, so the rest starts after the cut. {0, 10} minus {2, 4} and
      // {6, 8} yields {0, 2}, {4, 6} and finally {8, 10}; this relies on the cuts being sorted.
      s.left = std::max(s.left, cut.right);
      if (s.left >= s.right) break;
    }
    if (s.left < s.right) out.push_back(s);
  }
  return out;
}

// True when the point p (doubled coordinates) lies on the segment a-b.
bool OnSegment(int64_t px, int64_t py, int64_t ax, int64_t ay, int64_t bx, int64_t by) {
  // A zero cross product puts p on the line through a and b; the range test below then limits it
  // to the segment.
  Wide cross = Wide{bx - ax} * (py - ay) - Wide{by - ay} * (px - ax);
  if (cross != 0) return false;
  return px >= std::min(ax, bx) && px <= std::max(ax, bx) && py >= std::min(ay, by) &&
         py <= std::max(ay, by);
}

}  // namespace

void Region::AddRow(int32_t y, std::vector<Span> spans) {
  spans = Normalised(std::move(spans));
  // Rows without pixels are dropped, so Bounds can read the first and last span of a stored row
  // without checking.
  if (!spans.empty()) rows_.push_back(Row{y, std::move(spans)});
}

Region Region::FromRect(const Rect& r) {
  Region out;
  if (r.empty()) return out;
  for (int32_t y = r.top; y < r.bottom; ++y) out.AddRow(y, {{r.left, r.right}});
  return out;
}

Region Region::RoundRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t ellipseWidth,
                         int32_t ellipseHeight) {
  Region out;
  if (x2 <= x1 || y2 <= y1) return out;
  // Doubled coordinates keep the pixel centres whole: centre 2x + 1.
  const int64_t rx2 = std::max<int64_t>(ellipseWidth / 2, 0) * 2;
  const int64_t ry2 = std::max<int64_t>(ellipseHeight / 2, 0) * 2;
  if (rx2 == 0 || ry2 == 0) return FromRect(Rect{x1, y1, x2, y2});
  const int64_t left = 2 * int64_t{x1} + rx2, right = 2 * int64_t{x2} - rx2;
  const int64_t top = 2 * int64_t{y1} + ry2, bottom = 2 * int64_t{y2} - ry2;
  // The ellipse test dx^2 / rx^2 + dy^2 / ry^2 <= 1 is multiplied by both squared radii, which
  // avoids division.
  const Wide limit = Wide{rx2} * rx2 * ry2 * ry2;
  for (int32_t y = y1; y < y2; ++y) {
    const int64_t cy = 2 * int64_t{y} + 1;
    const int64_t dy = std::max<int64_t>({top - cy, 0, cy - bottom});
    const Wide dyTerm = Wide{dy} * dy * rx2 * rx2;
    if (dyTerm > limit) continue;
    // The row is symmetric: find the first pixel from the left that belongs.
    int32_t first = x2;
    for (int32_t x = x1; x < x2; ++x) {
      const int64_t cx = 2 * int64_t{x} + 1;
      const int64_t dx = std::max<int64_t>({left - cx, 0, cx - right});
      if (Wide{dx} * dx * ry2 * ry2 + dyTerm <= limit) {
        first = x;
        break;
      }
      if (dx == 0) break;
    }
    if (first >= x2) continue;
    // For a 32 x 32 square at the origin with 16 x 16 ellipses, row 0 has dy = 15 and first
    // accepts dx = 5 at x = 5, so the span is {5, 27}.
    const int32_t last = static_cast<int32_t>(int64_t{x1} + x2 - first);  // mirrored, exclusive
    out.AddRow(y, {{first, last}});
  }
  return out;
}

Region Region::Polygon(const std::vector<Point>& corners) {
  Region out;
  if (corners.size() < 3) return out;
  int32_t minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
  for (const Point& p : corners) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  const size_t n = corners.size();
  for (int32_t y = minY; y <= maxY; ++y) {
    const int64_t py = 2 * int64_t{y} + 1;
    std::vector<Span> spans;
    for (int32_t x = minX; x <= maxX; ++x) {
      const int64_t px = 2 * int64_t{x} + 1;
      bool inside = false, boundary = false;
      // j trails i by one and starts at the last corner, so the closing edge is tested too.
      for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const int64_t ax = 2 * int64_t{corners[i].x}, ay = 2 * int64_t{corners[i].y};
        const int64_t bx = 2 * int64_t{corners[j].x}, by = 2 * int64_t{corners[j].y};
        if (OnSegment(px, py, ax, ay, bx, by)) {
          boundary = true;
          break;
        }
        // Corners are even and centres odd in doubled coordinates, so a centre never lies level
        // with a corner, and horizontal edges are skipped.
        if ((ay > py) != (by > py)) {
          // x of the edge at py compared with px, without division.
          const Wide lhs = Wide{px - ax} * (by - ay);
          const Wide rhs = Wide{bx - ax} * (py - ay);
          // Both sides were multiplied by by - ay, so a negative value reverses the comparison.
          // Each edge crossing to the right of the centre toggles the even-odd state.
          if ((by > ay) ? lhs < rhs : lhs > rhs) inside = !inside;
        }
      }
      if (inside || boundary) {
        if (!spans.empty() && spans.back().right == x) {
          spans.back().right = x + 1;
        } else {
          spans.push_back({x, x + 1});
        }
      }
    }
    out.AddRow(y, std::move(spans));
  }
  return out;
}

const std::vector<Region::Span>* Region::RowAt(int32_t y) const {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), y,
                             [](const Row& r, int32_t v) { return r.y < v; });
  if (it == rows_.end() || it->y != y) return nullptr;
  return &it->spans;
}

bool Region::Contains(int32_t x, int32_t y) const {
  const std::vector<Span>* spans = RowAt(y);
  if (spans == nullptr) return false;
  // Finds the first span starting beyond x; the one before it is the only span that can hold x.
  // With {2, 4} and {6, 8}, x = 5 steps back to {2, 4} and fails.
  auto it = std::upper_bound(spans->begin(), spans->end(), x,
                             [](int32_t v, const Span& s) { return v < s.left; });
  if (it == spans->begin()) return false;
  --it;
  return x < it->right;
}

Rect Region::Bounds() const {
  if (rows_.empty()) return Rect{};
  Rect r{INT32_MAX, rows_.front().y, INT32_MIN, rows_.back().y + 1};
  for (const Row& row : rows_) {
    r.left = std::min(r.left, row.spans.front().left);
    r.right = std::max(r.right, row.spans.back().right);
  }
  return r;
}

Region Region::Union(const Region& other) const {
  Region out;
  size_t i = 0, j = 0;
  while (i < rows_.size() || j < other.rows_.size()) {
    // Merges two sorted row lists: the smaller y is copied as it stands, and rows with equal y are
    // joined through AddRow.
    if (j == other.rows_.size() || (i < rows_.size() && rows_[i].y < other.rows_[j].y)) {
      out.rows_.push_back(rows_[i++]);
    } else if (i == rows_.size() || other.rows_[j].y < rows_[i].y) {
      out.rows_.push_back(other.rows_[j++]);
    } else {
      std::vector<Span> both = rows_[i].spans;
      both.insert(both.end(), other.rows_[j].spans.begin(), other.rows_[j].spans.end());
      out.AddRow(rows_[i].y, std::move(both));
      ++i;
      ++j;
    }
  }
  return out;
}

Region Region::Subtract(const Region& other) const {
  Region out;
  for (const Row& row : rows_) {
    const std::vector<Span>* cut = other.RowAt(row.y);
    if (cut == nullptr) {
      out.rows_.push_back(row);
    } else {
      out.AddRow(row.y, Minus(row.spans, *cut));
    }
  }
  return out;
}

void Region::Offset(int32_t dx, int32_t dy) {
  // Every row and span moves by the same amount, so order and gaps survive and nothing needs
  // normalising again.
  for (Row& row : rows_) {
    row.y += dy;
    for (Span& s : row.spans) {
      s.left += dx;
      s.right += dx;
    }
  }
}

}  // namespace velumar::gdi
