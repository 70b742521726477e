/*
 * Keeps pen strokes taken from live input or from InkData bytes, and turns them back into pixels
 * or bytes. Live input runs PenDown, PenMove, PenUp; moves store the raw points and also draw a
 * smoothed line on the owner's surface. Undo, Redo and EraseAlong change only a stroke's hidden
 * flag and note its index in history_ or redo_, so those indexes hold only while strokes_ keeps
 * its order. Bounds, rendering and Serialize pass over hidden strokes. Points are stored in whole
 * pixels, while drawing works in sixteenths of a pixel.
 */
#include "handwriting/ink.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/builtin_settings.h"
#include "platform/bytes.h"

namespace velumar::handwriting {

namespace {

// Differences of 32-bit coordinates need 33 bits and their products up to 66, more than int64_t
// holds.
__extension__ typedef __int128 Wide;

// Mapped positions and radii stay within +-2^28 (1/16 pixel): far beyond any
// surface, and small enough that squared distances fit 64 bits.
constexpr double kMappedLimit = static_cast<double>(int64_t{1} << 28);

// NaN gives 0, and the clamp comes before the cast because casting a double out of int64_t's range
// is undefined.
int64_t Trunc(double v) {
  if (!(v == v)) return 0;
  return static_cast<int64_t>(std::trunc(std::clamp(v, -kMappedLimit, kMappedLimit)));
}

// Half the drawn width in sixteenths of a pixel: a drawn width of 3 gives 24, which is 1.5 pixels.
int64_t Radius(uint16_t width) { return int64_t{DrawnWidth(width)} * 8; }

bool FitsInt16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

// Cross product of p - o and q - o: zero when the three points lie on one line, otherwise its sign
// tells on which side q lies. With o at (0, 0), p (1, 0) and q (0, 1) give 1.
Wide Cross(gdi::Point p, gdi::Point q, gdi::Point o) {
  return Wide{int64_t{q.y} - o.y} * (int64_t{p.x} - o.x) -
         Wide{int64_t{p.y} - o.y} * (int64_t{q.x} - o.x);
}
int Sign(Wide v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Segments a-b and c-d touch (end points and collinear overlap count).
bool Intersects(gdi::Point a, gdi::Point b, gdi::Point c, gdi::Point d) {
  // The bounding boxes must meet first. For two separate segments on one line every cross product
  // below is 0, and they would otherwise count as touching.
  if (std::max(a.x, b.x) < std::min(c.x, d.x) || std::max(c.x, d.x) < std::min(a.x, b.x) ||
      std::max(a.y, b.y) < std::min(c.y, d.y) || std::max(c.y, d.y) < std::min(a.y, b.y))
    return false;
  // The second factor has its arguments in the other order, so opposite sides give equal signs.
  // For a (0, 0), b (4, 0), c (2, -1), d (2, 1) both products are 4, and c and d lie across a-b.
  return Sign(Cross(c, b, a)) * Sign(Cross(b, d, a)) >= 0 &&
         Sign(Cross(d, b, c)) * Sign(Cross(a, d, c)) >= 0;
}

gdi::Point PointOf(const InkPoint& p) { return {p.x, p.y}; }

// How a render maps canvas points into the buffer.
struct Mapping {
  // A canvas point has (gx, gy) taken off, is scaled by s, and then moved by (ox, oy) in buffer
  // pixels. With s 0.5, gx 10 and ox 4, x 30 maps to (20 * 0.5 + 4) * 16 = 224, pixel 14.
  double s = 1.0;
  int64_t gx = 0, gy = 0;
  double ox = 0, oy = 0;
  int64_t X(int64_t x) const { return Trunc((static_cast<double>(x - gx) * s + ox) * 16.0); }
  int64_t Y(int64_t y) const { return Trunc((static_cast<double>(y - gy) * s + oy) * 16.0); }
  int64_t R(uint16_t w) const {
    return Trunc(static_cast<double>(DrawnWidth(w)) * s * 8.0);
  }
};

// One stroke re-rendered: false when the work budget ran out.
bool RenderStroke(PixelBuffer& buffer, const InkStroke& stroke, const Mapping& m) {
  // The stroke must have at least one point; RenderInk skips empty ones.
  const auto& pts = stroke.points;
  const gdi::ColorRef c = stroke.colour;
  const InkPoint& first = pts.front();
  const InkPoint& last = pts.back();
  const int64_t fx = m.X(first.x), fy = m.Y(first.y), fr = m.R(first.width);
  const int64_t lx = m.X(last.x), ly = m.Y(last.y), lr = m.R(last.width);
  if (pts.size() == 1) return StampDisc(buffer, fx, fy, fr, c);
  // Too few points for a mean of five: one straight line from first to last, with the points
  // between left out.
  if (pts.size() < 5) {
    if (fx == lx && fy == ly) return StampDisc(buffer, lx, ly, std::max(fr, lr), c);
    return DrawSegment(buffer, c, fx, fy, fr, lx, ly, lr) && StampDisc(buffer, lx, ly, lr, c);
  }
  int64_t px = fx, py = fy, pr = fr;
  for (size_t k = 4; k < pts.size(); ++k) {
    int64_t sx = 0, sy = 0, sw = 0;
    for (size_t i = k - 4; i <= k; ++i) {
      sx += pts[i].x;
      sy += pts[i].y;
      sw += int64_t{DrawnWidth(pts[i].width)} * 8;
    }
    // Adding 2 rounds the mean to the nearest whole: a sum of 12 gives 2, a sum of 13 gives 3.
    const int64_t x = m.X((sx + 2) / 5), y = m.Y((sy + 2) / 5);
    const int64_t r = Trunc(static_cast<double>((sw + 2) / 5) * m.s);
    // A step of at most one sixteenth on both axes is not drawn and px, py stay put, so slow
    // movement adds up until it is worth a segment.
    if (std::abs(x - px) > 1 || std::abs(y - py) > 1) {
      if (!DrawSegment(buffer, c, px, py, pr, x, y, r)) return false;
      px = x;
      py = y;
      pr = r;
    } else if (r != pr) {
      if (!StampDisc(buffer, x, y, r, c)) return false;
      pr = r;
    }
  }
  // The mean trails behind the pen, so the line is finished at the last real point. If it is
  // already there, one disc of the larger radius closes it.
  if (lx == px && ly == py) return StampDisc(buffer, px, py, std::max(pr, lr), c);
  return DrawSegment(buffer, c, px, py, pr, lx, ly, lr) && StampDisc(buffer, lx, ly, lr, c);
}

}  // namespace

size_t InkStore::VisibleStrokes() const {
  return static_cast<size_t>(
      std::count_if(strokes_.begin(), strokes_.end(), [](const InkStroke& s) { return !s.hidden; }));
}

std::optional<gdi::ColorRef> InkStore::LastVisibleColour() const {
  for (auto it = strokes_.rbegin(); it != strokes_.rend(); ++it) {
    if (!it->hidden && !it->points.empty()) return it->colour;
  }
  return std::nullopt;
}

void InkStore::StartStroke(gdi::ColorRef colour, const InkPoint& first) {
  InkStroke stroke;
  stroke.colour = colour;
  stroke.points.push_back(first);
  strokes_.push_back(std::move(stroke));
  // An index, not a pointer, because adding to strokes_ may move its elements.
  current_ = strokes_.size() - 1;
  currentPushed_ = false;
}

void InkStore::PenDown(int32_t x, int32_t y, int32_t pressure) {
  if (owner_ == nullptr) return;
  // A new pen stroke ends the chance to redo what was undone before it.
  redo_.clear();
  // With no current stroke, PenMove and PenUp do nothing, which is what happens when the limit
  // below is reached.
  current_.reset();
  // The stroke count of InkData is 16 bits: no stroke past it is started.
  if (VisibleStrokes() >= kMaxStrokes) return;
  const int32_t penWidth = DrawnWidth(owner_->PenWidth());
  const int32_t w = PressureToWidth(pressure, owner_->Sensitivity(), penWidth, /*penDown=*/true);
  InkPoint p{static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(w)};
  StartStroke(owner_->PenColour(), p);
  window_[0] = p;
  windowCount_ = 1;
  // head_ is the point the live line has reached, in sixteenths of a pixel.
  head_ = Head{int64_t{p.x} * 16, int64_t{p.y} * 16, Radius(p.width)};
}

// Needs a current stroke and an owner, which PenMove and PenUp check before they call.
void InkStore::DrawLive(const Head& from, const Head& to) {
  gdi::Surface& surface = owner_->InkSurface();
  PixelBuffer buffer = PixelBuffer::Of(surface);
  DrawSegment(buffer, strokes_[*current_].colour, from.x, from.y, from.r, to.x, to.y, to.r);
  // The changed rectangle covers both end discs with room for their rings.
  const int64_t left = std::min(from.x - 2 * from.r, to.x - 2 * to.r);
  const int64_t right = std::max(from.x + 2 * from.r, to.x + 2 * to.r);
  const int64_t top = std::min(from.y - 2 * from.r, to.y - 2 * to.r);
  const int64_t bottom = std::max(from.y + 2 * from.r, to.y + 2 * to.r);
  auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  // Left and top round down and right and bottom round up, so part pixels are covered: 33
  // sixteenths becomes 2 on the left and 3 on the right.
  owner_->RefreshRect(clamp32(left >> 4), clamp32(top >> 4), clamp32((right + 15) >> 4),
                      clamp32((bottom + 15) >> 4));
}

void InkStore::CloseFullStroke(const InkPoint& last) {
  // A record holds at most kMaxStrokePoints points: the stroke ends here and
  // the pen goes on in a new one of the same colour from this point.
  history_.push_back(*current_);
  // Stays set if no further stroke may start: PenMove then stores no more points but goes on
  // drawing, and PenUp does not enter the stroke a second time. StartStroke clears it. Each piece
  // has its own history entry, so one undo takes back one piece.
  currentPushed_ = true;
  if (VisibleStrokes() < kMaxStrokes) StartStroke(strokes_[*current_].colour, last);
}

void InkStore::PenMove(int32_t x, int32_t y, int32_t pressure) {
  if (!current_ || owner_ == nullptr) return;
  const int32_t penWidth = DrawnWidth(owner_->PenWidth());
  const int32_t w = PressureToWidth(pressure, owner_->Sensitivity(), penWidth, /*penDown=*/false);
  InkPoint p{static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(w)};
  // This reference must not be used after CloseFullStroke, which may add to strokes_ and move its
  // elements.
  InkStroke& stroke = strokes_[*current_];
  if (!currentPushed_) {
    stroke.points.push_back(p);
    if (stroke.points.size() >= kMaxStrokePoints) CloseFullStroke(p);
  }

  // The first moves only fill the window and draw nothing; PenUp draws the line if the pen lifts
  // before it is full.
  if (windowCount_ < window_.size()) {
    window_[windowCount_++] = p;
    return;
  }
  int64_t sx = int64_t{p.x} * 16, sy = int64_t{p.y} * 16, sr = Radius(p.width);
  for (const InkPoint& q : window_) {
    sx += int64_t{q.x} * 16;
    sy += int64_t{q.y} * 16;
    sr += Radius(q.width);
  }
  // Mean of the window's points and the new one, rounded to nearest: a sum of 100 gives 103 / 6 =
  // 17.
  Head next{(sx + 3) / 6, (sy + 3) / 6, (sr + 3) / 6};
  DrawLive(head_, next);
  // The oldest point drops out only after the mean has used it, and the new one takes the last
  // place.
  std::move(window_.begin() + 1, window_.end(), window_.begin());
  window_.back() = p;
  head_ = next;
}

void InkStore::PenUp() {
  if (!current_ || owner_ == nullptr) return;
  Head end;
  // With a full window the averaged head trails the pen, so a last line runs from it to the final
  // point. Otherwise the line runs straight from the first point to the last.
  if (windowCount_ == window_.size()) {
    const InkPoint& q = window_.back();
    end = Head{int64_t{q.x} * 16, int64_t{q.y} * 16, Radius(q.width)};
  } else {
    const InkPoint& f = window_[0];
    head_ = Head{int64_t{f.x} * 16, int64_t{f.y} * 16, Radius(f.width)};
    const InkPoint& q = window_[windowCount_ - 1];
    end = Head{int64_t{q.x} * 16, int64_t{q.y} * 16, Radius(q.width)};
  }
  if (end.x != head_.x || end.y != head_.y) DrawLive(head_, end);
  // A stroke closed at its point limit is in history_ already. Entered twice, a second undo would
  // show it again.
  if (!currentPushed_) history_.push_back(*current_);
  current_.reset();
  windowCount_ = 0;
}

bool InkStore::Undo() {
  if (history_.empty()) return false;
  size_t s = history_.back();
  history_.pop_back();
  // Flipping the flag serves both kinds of entry: undoing a drawn stroke hides it, undoing an
  // erased one shows it again. Redo flips it back the same way.
  strokes_[s].hidden ^= 1;
  redo_.push_back(s);
  return true;
}

bool InkStore::Redo() {
  if (redo_.empty()) return false;
  size_t s = redo_.back();
  redo_.pop_back();
  strokes_[s].hidden ^= 1;
  history_.push_back(s);
  return true;
}

bool InkStore::EraseAlong(gdi::Point a, gdi::Point b) {
  bool any = false;
  for (size_t s = 0; s < strokes_.size(); ++s) {
    InkStroke& stroke = strokes_[s];
    if (stroke.hidden || stroke.points.empty()) continue;
    bool hit = stroke.points.size() == 1;
    for (size_t i = 1; !hit && i < stroke.points.size(); ++i) {
      hit = Intersects(a, b, PointOf(stroke.points[i - 1]), PointOf(stroke.points[i]));
    }
    if (!hit) continue;
    stroke.hidden = 1;
    // Each stroke hit gets its own entry, so one undo brings back one stroke, the last one hit
    // first.
    history_.push_back(s);
    any = true;
  }
  return any;
}

// Right and bottom are exclusive: a single point at (5, 7) gives 5, 7, 6, 8. Pen widths are not
// counted, and with nothing visible the bounds become empty.
bool InkStore::ComputeBounds() {
  bool any = false;
  InkRect b;
  for (const InkStroke& stroke : strokes_) {
    if (stroke.hidden) continue;
    for (const InkPoint& p : stroke.points) {
      if (!any) {
        b = InkRect{p.x, p.y, p.x + 1, p.y + 1};
        any = true;
        continue;
      }
      b.left = std::min<int32_t>(b.left, p.x);
      b.top = std::min<int32_t>(b.top, p.y);
      b.right = std::max<int32_t>(b.right, p.x + 1);
      b.bottom = std::max<int32_t>(b.bottom, p.y + 1);
    }
  }
  bounds_ = any ? b : InkRect{};
  return any;
}

bool InkStore::Normalize() {
  if (target_.empty() || strokes_.empty()) return false;
  for (InkStroke& stroke : strokes_) {
    if (stroke.hidden) continue;
    for (InkPoint& p : stroke.points) {
      // The subtraction works modulo 65536 and also serves a negative origin: x 5 with left -3
      // becomes 8.
      p.x = static_cast<uint16_t>(p.x - target_.left);
      p.y = static_cast<uint16_t>(p.y - target_.top);
    }
  }
  // Must follow the loop, which still needs the old left and top.
  target_ = InkRect{0, 0, static_cast<int32_t>(target_.width()),
                    static_cast<int32_t>(target_.height())};
  return true;
}

void InkStore::RenderInk(PixelBuffer& buffer, int32_t offsetX, int32_t offsetY, int32_t zoom) {
  if (!buffer.valid()) return;
  WorkBudget own(settings::Builtin().inkRenderWorkMax);
  // The budget is attached to a copy, so the caller's buffer never keeps a pointer to this local.
  // A budget the caller supplied is used instead.
  PixelBuffer target = buffer;
  if (target.budget == nullptr) target.budget = &own;

  Mapping m;
  m.ox = offsetX;
  m.oy = offsetY;
  if (!target_.empty()) {
    // The smaller ratio fits the whole target and keeps its proportions: a 100 x 100 target in a
    // 200 x 100 buffer at zoom 50 gives min(2, 1) * 0.5 = 0.5.
    m.s = std::min(static_cast<double>(buffer.width) / static_cast<double>(target_.width()),
                   static_cast<double>(buffer.height) / static_cast<double>(target_.height())) *
          static_cast<double>(zoom) / 100.0;
    m.gx = target_.left;
    m.gy = target_.top;
  } else if (zoom == 100) {
    m.s = 1.0;
    m.gx = target_.left;
    m.gy = target_.top;
  } else if (offsetX != 0 || offsetY != 0) {
    // With the offset as both origin and shift, that point stays fixed while the rest scales
    // around it: offset 10 at zoom 200 leaves x 10 in place and takes x 15 to 20.
    m.s = static_cast<double>(zoom) / 100.0;
    m.gx = offsetX;
    m.gy = offsetY;
  } else {
    // The bounds may be out of date after drawing or undo. The ink is then scaled around its own
    // top-left corner.
    ComputeBounds();
    m.s = static_cast<double>(zoom) / 100.0;
    m.gx = bounds_.left;
    m.gy = bounds_.top;
    m.ox = bounds_.left;
    m.oy = bounds_.top;
  }
  for (const InkStroke& stroke : strokes_) {
    if (stroke.hidden || stroke.points.empty()) continue;
    // The work budget is spent: what is drawn so far stays, and later strokes are left out.
    if (!RenderStroke(target, stroke, m)) return;
  }
}

std::vector<uint8_t> InkStore::Serialize(bool normalised) const {
  std::vector<uint8_t> out;
  if (strokes_.empty() || target_.empty()) return out;
  const InkRect header = normalised ? InkRect{0, 0, static_cast<int32_t>(target_.width()),
                                              static_cast<int32_t>(target_.height())}
                                    : target_;
  // No field may wrap: a rectangle past 16 bits has no InkData form.
  if (!FitsInt16(header.left) || !FitsInt16(header.top) || !FitsInt16(header.right) ||
      !FitsInt16(header.bottom))
    return out;
  const uint16_t dx = normalised ? static_cast<uint16_t>(target_.left) : 0;
  const uint16_t dy = normalised ? static_cast<uint16_t>(target_.top) : 0;

  // Sized once, then filled: the strokes written and their bytes.
  size_t count = 0, total = kInkHeaderBytes;
  for (const InkStroke& stroke : strokes_) {
    if (stroke.hidden || stroke.points.empty()) continue;
    if (count == kMaxStrokes) break;
    // Skips and caps here must match the writing loop below, because put16 does not check the end
    // of the buffer.
    total += kStrokeHeaderBytes + 6 * std::min(stroke.points.size(), kMaxStrokePoints);
    ++count;
  }
  if (count == 0) return out;
  out.resize(total);
  uint8_t* at = out.data() + kInkHeaderBytes;
  auto put16 = [&at](uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at += 2;
  };
  size_t written = 0;
  for (const InkStroke& stroke : strokes_) {
    if (stroke.hidden || stroke.points.empty()) continue;
    if (written == count) break;
    const size_t n = std::min(stroke.points.size(), kMaxStrokePoints);
    put16(static_cast<uint16_t>(stroke.colour));
    put16(static_cast<uint16_t>(stroke.colour >> 16));
    put16(static_cast<uint16_t>(n));
    // The length includes the record's own header: 3 points give 8 + 6 * 3 = 26 bytes.
    put16(static_cast<uint16_t>(kStrokeHeaderBytes + 6 * n));
    for (size_t i = 0; i < n; ++i) {
      const InkPoint& p = stroke.points[i];
      put16(p.width);
      put16(static_cast<uint16_t>(p.x - dx));
      put16(static_cast<uint16_t>(p.y - dy));
    }
    ++written;
  }
  bytes::PutLe16(out, 0, static_cast<uint16_t>(header.left));
  bytes::PutLe16(out, 2, static_cast<uint16_t>(header.top));
  bytes::PutLe16(out, 4, static_cast<uint16_t>(header.right));
  bytes::PutLe16(out, 6, static_cast<uint16_t>(header.bottom));
  bytes::PutLe16(out, 8, static_cast<uint16_t>(count));
  bytes::PutLe16(out, 10, 0);
  return out;
}

// Strokes are added after those already held and are not entered in history_, so Undo does not
// take back a load. On false, strokes_ and target_ are unchanged.
bool InkStore::Parse(std::span<const uint8_t> data) {
  bytes::Reader header(data);
  uint16_t l = 0, t = 0, r = 0, b = 0, count = 0, reserved = 0;
  if (!header.U16(l) || !header.U16(t) || !header.U16(r) || !header.U16(b) ||
      !header.U16(count) || !header.U16(reserved))
    return false;
  // The count is read as signed, so 0x8000 and above are negative and refused.
  const int32_t strokes = static_cast<int16_t>(count);
  if (strokes <= 0) return false;

  size_t offset = kInkHeaderBytes;
  size_t parsed = 0;
  for (int32_t k = 0; k < strokes; ++k) {
    // A record counts when its header is there, its count is not negative,
    // its length holds its points and it lies within the data.
    bytes::Reader record(data.subspan(offset));
    uint32_t colour = 0;
    uint16_t n16 = 0, len16 = 0;
    // A bad record ends the loop but does not undo the good ones before it; one good record is
    // enough to succeed.
    if (!record.U32(colour) || !record.U16(n16) || !record.U16(len16)) break;
    const int32_t n = static_cast<int16_t>(n16);
    const int32_t length = static_cast<int16_t>(len16);
    // The lower bound is tested first, which proves length positive before the cast to size_t. A
    // length above what the points need is allowed, and the extra bytes are skipped when offset
    // moves on.
    if (n < 0 || length < static_cast<int32_t>(kStrokeHeaderBytes) + 6 * n ||
        static_cast<size_t>(length) > data.size() - offset)
      break;
    InkStroke stroke;
    stroke.colour = colour;
    // The record's length was checked to hold its n points.
    stroke.points.resize(static_cast<size_t>(n));
    const uint8_t* at = data.data() + offset + kStrokeHeaderBytes;
    auto get16 = [&at] {
      const uint16_t v = static_cast<uint16_t>(at[0] | (at[1] << 8));
      at += 2;
      return v;
    };
    for (InkPoint& p : stroke.points) {
      p.width = get16();
      p.x = get16();
      p.y = get16();
    }
    strokes_.push_back(std::move(stroke));
    ++parsed;
    offset += static_cast<size_t>(length);
  }
  if (parsed == 0) return false;
  // The sides are sign-extended, so 0xFFFF as left means -1.
  target_ = InkRect{static_cast<int16_t>(l), static_cast<int16_t>(t), static_cast<int16_t>(r),
                    static_cast<int16_t>(b)};
  ComputeBounds();
  return true;
}

}  // namespace velumar::handwriting
