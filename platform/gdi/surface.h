// The drawing layer: 24-bit bottom-up device-independent bitmaps (DIBs) and a
// device context over them. Colours are COLORREF values 0x00BBGGRR; pixels
// are stored blue, green, red; stored row 0 is the bottom line of the
// picture. Every coordinate a caller passes counts rows from the top, as a
// device context does. All operations are exact integer arithmetic so that
// tests compare pixels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velumar::gdi {

using ColorRef = uint32_t;  // 0x00BBGGRR

inline constexpr ColorRef kWhite = 0xFFFFFF;
inline constexpr ColorRef kBlack = 0x000000;

constexpr ColorRef Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return ColorRef{r} | (ColorRef{g} << 8) | (ColorRef{b} << 16);
}
constexpr uint8_t RedOf(ColorRef c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t GreenOf(ColorRef c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
constexpr uint8_t BlueOf(ColorRef c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// Right and bottom are exclusive.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int64_t width() const { return int64_t{right} - left; }
  int64_t height() const { return int64_t{bottom} - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const Rect&) const = default;
};

// Bytes of one stored row of a 24-bit DIB: padded to a multiple of 4.
constexpr size_t DibStride(int64_t width) {
  return width <= 0 ? 0 : static_cast<size_t>(((width * 24 + 31) / 32) * 4);
}

// A read-only view of 24-bit bottom-up rows.
struct DibView {
  int32_t width = 0;
  int32_t height = 0;
  size_t stride = 0;
  std::span<const uint8_t> bits;

  // True when the sizes are positive, the stride holds a row and the bytes
  // hold stride x height: only a valid view is ever read.
  bool valid() const;
  // Stored bytes of the row `y` counted from the top (valid views only).
  const uint8_t* RowFromTop(int32_t y) const {
    return bits.data() + static_cast<size_t>(height - 1 - y) * stride;
  }
  ColorRef Pixel(int32_t x, int32_t yFromTop) const;
};

// A DIB that owns its rows.
class Surface {
 public:
  Surface() = default;
  // A surface filled with `fill`; nothing when a side is not positive or the
  // pixel count exceeds the drawing-surface cap of the built-in settings.
  static std::optional<Surface> Create(int32_t width, int32_t height, ColorRef fill = kWhite);
  // A copy of a valid view's rows (nothing for an invalid view).
  static std::optional<Surface> CopyOf(const DibView& view);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  size_t stride() const { return stride_; }
  std::span<uint8_t> bits() { return bits_; }
  std::span<const uint8_t> bits() const { return bits_; }
  DibView view() const { return DibView{width_, height_, stride_, bits_}; }

  uint8_t* RowFromTop(int32_t y) {
    return bits_.data() + static_cast<size_t>(height_ - 1 - y) * stride_;
  }
  ColorRef Pixel(int32_t x, int32_t yFromTop) const { return view().Pixel(x, yFromTop); }
  void SetPixel(int32_t x, int32_t yFromTop, ColorRef c);
  void Fill(ColorRef c);

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  size_t stride_ = 0;
  std::vector<uint8_t> bits_;
};

}  // namespace velumar::gdi
