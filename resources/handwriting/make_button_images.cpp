// Draws the handwriting toolbar's button images and turns the committed
// bitmap into the source file the build compiles.
//
//   velumar_button_images draw OUT.bmp
//     Nine 32 x 28 images side by side (288 x 28), each an icon over its
//     two-character caption in the Song face at 12 pixels, on the mask
//     colour 0xC0C0C0, written as a 16-colour BMP (file header, 40-byte
//     information header, the 16-entry palette, bottom-up rows of 4 bits a
//     pixel). The same fonts give the same bytes, so the committed bitmap can
//     be checked against a fresh drawing.
//   velumar_button_images embed IN.bmp OUT.cpp
//     Checks that IN.bmp is such a bitmap and writes its palette and pixels
//     as the arrays behind handwriting/button_images.h.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "handwriting/button_images.h"
#include "platform/bytes.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/text.h"
#include "platform/text/ansi.h"

namespace {

using velumar::gdi::ColorRef;
using velumar::gdi::DeviceContext;
using velumar::gdi::Point;
using velumar::gdi::Rect;
using velumar::gdi::Rgb;
using velumar::gdi::Surface;
namespace fmt = velumar::handwriting::button_format;

// The 16 colours: the classic VGA palette, light grey (the mask) at 7.
constexpr std::array<ColorRef, fmt::kColours> kPalette = {
    Rgb(0, 0, 0),       Rgb(128, 0, 0),   Rgb(0, 128, 0),   Rgb(128, 128, 0),
    Rgb(0, 0, 128),     Rgb(128, 0, 128), Rgb(0, 128, 128), Rgb(192, 192, 192),
    Rgb(128, 128, 128), Rgb(255, 0, 0),   Rgb(0, 255, 0),   Rgb(255, 255, 0),
    Rgb(0, 0, 255),     Rgb(255, 0, 255), Rgb(0, 255, 255), Rgb(255, 255, 255)};
static_assert(kPalette[7] == fmt::kMask);

constexpr ColorRef kBlack = kPalette[0];
constexpr ColorRef kDarkRed = kPalette[1];
constexpr ColorRef kDarkGreen = kPalette[2];
constexpr ColorRef kNavy = kPalette[4];
constexpr ColorRef kGrey = kPalette[8];
constexpr ColorRef kRed = kPalette[9];
constexpr ColorRef kLime = kPalette[10];
constexpr ColorRef kYellow = kPalette[11];
constexpr ColorRef kBlue = kPalette[12];
constexpr ColorRef kPink = kPalette[13];
constexpr ColorRef kWhite = kPalette[15];

// Captions in UTF-8, in image order.
constexpr std::array<std::string_view, fmt::kImages> kCaptions = {
    "撤消", "恢复", "颜色", "笔宽", "压感", "缩放", "擦除", "保存", "退出"};

constexpr int32_t kCaptionTop = 14;
constexpr int32_t kCaptionHeight = 12;

class Icon {
 public:
  Icon(DeviceContext& dc, int32_t index) : dc_(dc), x0_(index * fmt::kImageWidth) {}
  void Fill(int32_t l, int32_t t, int32_t r, int32_t b, ColorRef c) {
    dc_.FillRect(Rect{x0_ + l, t, x0_ + r, b}, c);
  }
  void Line(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t width, ColorRef c) {
    dc_.Line(Point{x0_ + ax, ay}, Point{x0_ + bx, by}, width, c);
  }
  void Plot(int32_t x, int32_t y, ColorRef c) { dc_.Plot(x0_ + x, y, c); }
  // A right-pointing (dir 1) or left-pointing (dir -1) filled arrowhead with
  // its tip at (x, y), `size` rows above and below.
  void ArrowHead(int32_t x, int32_t y, int32_t dir, int32_t size, ColorRef c) {
    for (int32_t i = 0; i <= size; ++i) {
      Fill(dir > 0 ? x - i : x, y - (size - i), dir > 0 ? x - i + 1 : x + i + 1,
           y + (size - i) + 1, c);
    }
  }
  // A circle outline of radius r about (cx, cy): pixels whose centre lies
  // between r - 0.75 and r + 0.75 of it.
  void Ring(int32_t cx, int32_t cy, int32_t r, ColorRef c) {
    for (int32_t y = cy - r - 1; y <= cy + r + 1; ++y) {
      for (int32_t x = cx - r - 1; x <= cx + r + 1; ++x) {
        int32_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        int32_t in = (4 * r - 3) * (4 * r - 3);
        int32_t out = (4 * r + 3) * (4 * r + 3);
        if (16 * d2 >= in && 16 * d2 <= out) Plot(x, y, c);
      }
    }
  }

 private:
  DeviceContext& dc_;
  int32_t x0_;
};

// A curved arrow: the upper arc of a ring with an arrowhead at one end.
void CurvedArrow(Icon& icon, bool toLeft) {
  constexpr int32_t cx = 16, cy = 11, r = 6;
  for (int32_t y = cy - r - 1; y <= cy; ++y) {
    for (int32_t x = cx - r - 1; x <= cx + r + 1; ++x) {
      int32_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d2 >= (r - 1) * (r - 1) && d2 <= (r + 1) * (r + 1)) {
        bool start = toLeft ? x < cx : x > cx;
        if (!(start && y > cy - 3)) icon.Plot(x, y, kNavy);
      }
    }
  }
  if (toLeft) {
    icon.ArrowHead(cx - r, cy - 2, 1, 3, kNavy);
    icon.Line(cx + r, cy - 2, cx + r, cy + 2, 2, kNavy);
  } else {
    icon.ArrowHead(cx + r, cy - 2, -1, 3, kNavy);
    icon.Line(cx - r, cy - 2, cx - r, cy + 2, 2, kNavy);
  }
}

void DrawIcon(Icon& icon, int32_t index) {
  switch (index) {
    case 0:  // undo: an arrow bending back to the left
      CurvedArrow(icon, true);
      break;
    case 1:  // redo: the same arrow bending to the right
      CurvedArrow(icon, false);
      break;
    case 2:  // colour: four paint squares in a frame
      icon.Fill(8, 2, 24, 14, kBlack);
      icon.Fill(9, 3, 16, 8, kRed);
      icon.Fill(16, 3, 23, 8, kLime);
      icon.Fill(9, 8, 16, 13, kBlue);
      icon.Fill(16, 8, 23, 13, kYellow);
      break;
    case 3:  // pen width: strokes of growing width
      icon.Fill(8, 3, 24, 4, kBlack);
      icon.Fill(8, 6, 24, 8, kBlack);
      icon.Fill(8, 10, 24, 13, kBlack);
      break;
    case 4:  // pressure: a pen nib over a rising wedge
      icon.Line(21, 2, 13, 10, 3, kDarkGreen);
      icon.Fill(11, 10, 14, 12, kBlack);
      for (int32_t x = 0; x < 16; ++x) icon.Fill(8 + x, 14 - x / 4, 9 + x, 14, kGrey);
      break;
    case 5:  // zoom: a magnifier with a small drop-down arrow
      icon.Ring(12, 7, 4, kBlack);
      icon.Fill(10, 6, 15, 9, kWhite);
      icon.Line(15, 10, 19, 14, 2, kDarkRed);
      icon.Fill(23, 9, 28, 10, kBlack);
      icon.Fill(24, 10, 27, 11, kBlack);
      icon.Fill(25, 11, 26, 12, kBlack);
      break;
    case 6:  // eraser: a tilted block, half pink
      for (int32_t i = 0; i < 7; ++i) {
        icon.Fill(9 + i, 9 - i, 15 + i, 10 - i, kPink);
        icon.Fill(15 + i, 9 - i, 21 + i, 10 - i, kWhite);
      }
      icon.Line(8, 10, 24, 10, 1, kBlack);
      icon.Line(9, 13, 24, 13, 1, kGrey);
      break;
    case 7:  // save: a green tick
      icon.Line(9, 8, 13, 12, 3, kDarkGreen);
      icon.Line(13, 12, 23, 2, 3, kDarkGreen);
      break;
    case 8:  // exit: a red cross
      icon.Line(10, 2, 22, 14, 3, kRed);
      icon.Line(22, 2, 10, 14, 3, kRed);
      break;
    default:
      break;
  }
}

bool DrawImages(Surface& s) {
  DeviceContext dc(s);
  dc.FillRect(Rect{0, 0, fmt::kWidth, fmt::kHeight}, fmt::kMask);
  velumar::text::AnsiCodec gbk(936);
  velumar::gdi::Font font;
  font.height = -kCaptionHeight;
  font.face = gbk.FromUtf8("宋体");
  velumar::gdi::TextStyle style;
  style.colour = kBlack;
  style.align = velumar::gdi::TextAlign::CenterTop;
  for (int32_t i = 0; i < fmt::kImages; ++i) {
    Icon icon(dc, i);
    DrawIcon(icon, i);
    int32_t centre = i * fmt::kImageWidth + fmt::kImageWidth / 2;
    if (!velumar::gdi::DrawText(dc, centre, kCaptionTop, gbk.FromUtf8(kCaptions[static_cast<size_t>(i)]), font,
                                style)) {
      std::fprintf(stderr, "velumar_button_images: the Song face (AR PL UMing CN) is not "
                           "installed (fonts-arphic-uming)\n");
      return false;
    }
  }
  return true;
}

void PutLe16(std::vector<uint8_t>& out, uint16_t v) { velumar::bytes::AppendLe16(out, v); }
void PutLe32(std::vector<uint8_t>& out, uint32_t v) { velumar::bytes::AppendLe32(out, v); }

// The 16-colour BMP of the surface; false when a pixel is no palette colour.
bool EncodeBmp(const Surface& s, std::vector<uint8_t>& out) {
  PutLe16(out, 0x4D42);  // "BM"
  PutLe32(out, static_cast<uint32_t>(fmt::kFileSize));
  PutLe32(out, 0);
  PutLe32(out, static_cast<uint32_t>(fmt::kPixelOffset));
  PutLe32(out, 40);
  PutLe32(out, static_cast<uint32_t>(fmt::kWidth));
  PutLe32(out, static_cast<uint32_t>(fmt::kHeight));
  PutLe16(out, 1);
  PutLe16(out, 4);
  PutLe32(out, 0);  // BI_RGB
  PutLe32(out, static_cast<uint32_t>(fmt::kStride * fmt::kHeight));
  PutLe32(out, 2835);  // 72 dpi
  PutLe32(out, 2835);
  PutLe32(out, fmt::kColours);
  PutLe32(out, fmt::kColours);
  for (ColorRef c : kPalette) {
    out.push_back(velumar::gdi::BlueOf(c));
    out.push_back(velumar::gdi::GreenOf(c));
    out.push_back(velumar::gdi::RedOf(c));
    out.push_back(0);
  }
  for (int32_t y = fmt::kHeight - 1; y >= 0; --y) {
    std::vector<uint8_t> row(fmt::kStride, 0);
    for (int32_t x = 0; x < fmt::kWidth; ++x) {
      ColorRef c = s.Pixel(x, y);
      size_t index = 0;
      while (index < kPalette.size() && kPalette[index] != c) ++index;
      if (index == kPalette.size()) {
        std::fprintf(stderr, "velumar_button_images: pixel (%d, %d) is 0x%06X, no palette colour\n",
                     x, y, c);
        return false;
      }
      row[static_cast<size_t>(x / 2)] |=
          static_cast<uint8_t>(x % 2 == 0 ? index << 4 : index);
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out.size() == fmt::kFileSize;
}

bool ReadFile(const char* path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteFile(const char* path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int Draw(const char* outPath) {
  auto surface = Surface::Create(fmt::kWidth, fmt::kHeight, fmt::kMask);
  std::vector<uint8_t> bmp;
  if (!surface || !DrawImages(*surface) || !EncodeBmp(*surface, bmp)) return 1;
  if (!WriteFile(outPath, bmp)) {
    std::fprintf(stderr, "velumar_button_images: %s: cannot write the bitmap\n", outPath);
    return 1;
  }
  return 0;
}

// Checks the committed bitmap's headers against the format the toolbar
// expects and writes the palette and the pixel indexes (rows from the top).
int Embed(const char* inPath, const char* outPath) {
  std::vector<uint8_t> bmp;
  if (!ReadFile(inPath, bmp)) {
    std::fprintf(stderr, "velumar_button_images: %s: cannot read the bitmap\n", inPath);
    return 1;
  }
  velumar::bytes::Reader r(bmp);
  uint16_t magic = 0, planes = 0, bits = 0;
  uint32_t fileSize = 0, reserved = 0, offset = 0, headerSize = 0, width = 0, height = 0,
           compression = 0;
  bool ok = r.U16(magic) && r.U32(fileSize) && r.U32(reserved) &&
            r.U32(offset) && r.U32(headerSize) && r.U32(width) &&
            r.U32(height) && r.U16(planes) && r.U16(bits) &&
            r.U32(compression);
  ok = ok && magic == 0x4D42 && fileSize == bmp.size() && bmp.size() == fmt::kFileSize &&
       offset == fmt::kPixelOffset && headerSize == 40 && width == fmt::kWidth &&
       height == fmt::kHeight && planes == 1 && bits == 4 && compression == 0;
  if (!ok) {
    std::fprintf(stderr,
                 "velumar_button_images: %s: not a %d x %d bitmap of 16 colours (%zu bytes)\n",
                 inPath, fmt::kWidth, fmt::kHeight, fmt::kFileSize);
    return 1;
  }
  std::string src =
      "// Made by velumar_button_images from resources/handwriting/buttons.bmp.\n"
      "#include \"handwriting/button_images.h\"\n\n"
      "namespace velumar::handwriting::button_format {\n\n"
      "const std::array<gdi::ColorRef, kColours> kPaletteColours = {";
  char buf[16];
  for (int32_t i = 0; i < fmt::kColours; ++i) {
    const uint8_t* q = bmp.data() + 54 + 4 * i;
    std::snprintf(buf, sizeof buf, "0x%06Xu,", q[2] | (q[1] << 8) | (q[0] << 16));
    src += buf;
  }
  src += "};\n\nconst std::array<uint8_t, kWidth * kHeight> kPixelIndexes = {\n";
  for (int32_t y = 0; y < fmt::kHeight; ++y) {
    const uint8_t* row = bmp.data() + fmt::kPixelOffset +
                         static_cast<size_t>(fmt::kHeight - 1 - y) * fmt::kStride;
    for (int32_t x = 0; x < fmt::kWidth; ++x) {
      uint8_t b = row[x / 2];
      std::snprintf(buf, sizeof buf, "%d,", x % 2 == 0 ? b >> 4 : b & 0xF);
      src += buf;
    }
    src += "\n";
  }
  src += "};\n\n}  // namespace velumar::handwriting::button_format\n";
  if (!WriteFile(outPath, std::span(reinterpret_cast<const uint8_t*>(src.data()), src.size()))) {
    std::fprintf(stderr, "velumar_button_images: %s: cannot write the source\n", outPath);
    return 1;
  }
  return 0;
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: velumar_button_images draw OUT.bmp\n"
               "       velumar_button_images embed IN.bmp OUT.cpp\n"
               "Draws the handwriting toolbar's nine 32 x 28 button images (288 x 28,\n"
               "16 colours, mask 0xC0C0C0) with the UMing font, or turns such a bitmap\n"
               "into the source file the build compiles.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--help" || mode == "-h") {
    Usage(stdout);
    return 0;
  }
  if (mode == "draw" && argc == 3) return Draw(argv[2]);
  if (mode == "embed" && argc == 4) return Embed(argv[2], argv[3]);
  Usage(stderr);
  return 2;
}
