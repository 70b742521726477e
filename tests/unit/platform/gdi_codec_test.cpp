// Picture files and metafiles, opened by real readers: ImageMagick for BMP,
// JPEG, GIF and PNG, LibreOffice for the enhanced metafile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/gdi/emf.h"
#include "platform/gdi/image_codec.h"
#include "platform/gdi/surface.h"
#include "unit/platform/gdi_readers.h"

namespace velumar::gdi {
namespace {

using velumar::testing::Identify;
using velumar::testing::ImageMagick;
using velumar::testing::ReadRgb;
using velumar::testing::RunTool;
using velumar::testing::ScratchFolder;
using velumar::testing::WriteBytes;

// Assembles a little-endian value. Each byte is widened to uint32_t before its shift, because a
// byte promoted to int and shifted by 24 could reach the sign bit. There is no bounds check, so
// callers assert the buffer size or a record type first.
uint32_t U32(const std::vector<uint8_t>& b, size_t o) {
  return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 |
         uint32_t(b[o + 3]) << 24;
}
// Same bytes read as signed: 0xFFFFFFFF becomes -1, which the empty metafile's bounds rely on.
int32_t I32(const std::vector<uint8_t>& b, size_t o) { return static_cast<int32_t>(U32(b, o)); }
uint16_t U16(const std::vector<uint8_t>& b, size_t o) {
  return static_cast<uint16_t>(b[o] | b[o + 1] << 8);
}

// A seal-like picture: a red ring and a dark stroke on white, odd width so rows are padded.
Surface SealLike(int32_t w, int32_t h) {
  // The result is dereferenced unchecked, so w and h must be positive.
  auto s = Surface::Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Both radii scale with the width alone. At 37 x 23 the ring lies between 12.95 and 16.65
      // pixels from the centre while half the height is 11.5, so the top and bottom of the ring
      // are cut off.
      double dx = x - w / 2.0, dy = y - h / 2.0, r = std::sqrt(dx * dx + dy * dy);
      if (r > w * 0.35 && r < w * 0.45) s->SetPixel(x, y, 0x0000FF);
      // Drawn after the ring, so the stroke wins where the two cross; in a wide picture it ends at
      // the bottom edge.
      if (x == y) s->SetPixel(x, y, 0x202020);
    }
  return std::move(*s);
}

// Red, green, blue bytes of a surface, rows from the top (as ImageMagick writes rgb:-).
std::vector<uint8_t> RgbOf(const Surface& s) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < s.height(); ++y)
    for (int32_t x = 0; x < s.width(); ++x) {
      // ColorRef keeps red in its lowest byte, so the channels go through accessors and come out
      // in red, green, blue order with no row padding.
      ColorRef c = s.Pixel(x, y);
      out.push_back(RedOf(c));
      out.push_back(GreenOf(c));
      out.push_back(BlueOf(c));
    }
  return out;
}

class GdiCodec : public ::testing::Test {
 protected:
  // Runs before each test of this fixture. Tests that only inspect bytes in memory sit in other
  // suites, since gtest does not allow TEST and TEST_F to share a suite name.
  void SetUp() override { VELUMAR_REQUIRE_TOOL(ImageMagick("convert"), "ImageMagick"); }
  ScratchFolder folder;
};

TEST_F(GdiCodec, BmpIsReadBackExactlyWithItsResolution) {
  // A row of 37 pixels takes 111 bytes and is padded to 112, so the file must be 54 + 112 x 23 =
  // 2630 bytes long.
  Surface s = SealLike(37, 23);
  auto bmp = EncodeBmp(s.view(), 192, 48);
  ASSERT_TRUE(bmp);
  const auto& b = *bmp;
  // Has to be fatal: the header fields below are read by offset without a bounds check.
  ASSERT_GE(b.size(), 54u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(U32(b, 2), b.size());
  // The pixels start after the 14-byte file header and the 40-byte info header.
  EXPECT_EQ(U32(b, 10), 54u);
  EXPECT_EQ(U32(b, 14), 40u);
  EXPECT_EQ(I32(b, 18), 37);
  EXPECT_EQ(I32(b, 22), 23);  // bottom-up
  EXPECT_EQ(U16(b, 28), 24);
  EXPECT_EQ(I32(b, 38), 7559);  // round(192 x 10000 / 254)
  EXPECT_EQ(I32(b, 42), 1890);
  EXPECT_EQ(b.size(), 54 + DibStride(37) * 23);
  std::string file = folder.File("a.bmp");
  WriteBytes(file, b);
  auto id = Identify(file);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->width, 37);
  EXPECT_EQ(id->height, 23);
  // The file stores pixels per metre and ImageMagick reports per centimetre, so 7559 shows up as
  // 75.59.
  EXPECT_NEAR(id->xResolution, 75.59, 0.01);  // pixels per centimetre
  EXPECT_NEAR(id->yResolution, 18.90, 0.01);
  // Comparing every byte covers the row order, the padding and the blue-first channel order in one
  // go.
  EXPECT_EQ(ReadRgb(file), RgbOf(s));
}

// One inch is 0.0254 m, so the value is dpi x 10000 / 254 rounded to nearest: 96 gives 3779.53 and
// becomes 3780, while 1 gives 39.37 and becomes 39. Zero stays zero.
TEST(GdiCodecMath, PixelsPerMetreRounds) {
  struct Row {
    int32_t dpi, ppm;
  } rows[] = {{96, 3780}, {72, 2835}, {1, 39}, {300, 11811}, {0, 0}};
  for (const Row& r : rows) EXPECT_EQ(PixelsPerMetre(r.dpi), r.ppm) << r.dpi;
}

TEST_F(GdiCodec, JpegCarriesItsDensityAndStaysCloseToThePixels) {
  Surface s = SealLike(64, 48);
  auto jpg = EncodeJpeg(s.view(), 150, 300);
  ASSERT_TRUE(jpg);
  std::string file = folder.File("a.jpg");
  WriteBytes(file, *jpg);
  auto id = Identify(file);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->width, 64);
  EXPECT_EQ(id->height, 48);
  EXPECT_EQ(id->units, "PixelsPerInch");
  EXPECT_DOUBLE_EQ(id->xResolution, 150);
  EXPECT_DOUBLE_EQ(id->yResolution, 300);
  std::vector<uint8_t> got = ReadRgb(file), want = RgbOf(s);
  // Fatal because the loop below indexes both vectors by the size of the first.
  ASSERT_EQ(got.size(), want.size());
  double error = 0;
  // The bytes are converted to int before subtracting so that the difference can be negative. JPEG
  // is lossy, hence a mean over all channels instead of equality.
  for (size_t i = 0; i < got.size(); ++i) error += std::abs(int(got[i]) - int(want[i]));
  // Sharp one-pixel edges in red on white are the hardest case for the
  // default quality and its chroma subsampling.
  EXPECT_LT(error / double(got.size()), 12.0) << "mean absolute channel error";
  // Densities beyond 16 bits are clamped (JFIF: units at byte 13, then X and Y big-endian).
  auto big = EncodeJpeg(s.view(), 70000, 0);
  // Out-of-range densities still encode: 70000 comes down to 65535 and 0 is raised to 1, as the
  // two big-endian fields below show.
  ASSERT_TRUE(big);
  ASSERT_GT(big->size(), 18u);
  EXPECT_EQ(std::string(big->begin() + 6, big->begin() + 10), "JFIF");
  // Unit 1 means dots per inch; 0 would make the two densities a mere aspect ratio.
  EXPECT_EQ((*big)[13], 1);
  EXPECT_EQ((*big)[14] << 8 | (*big)[15], 65535);
  EXPECT_EQ((*big)[16] << 8 | (*big)[17], 1);
}

TEST_F(GdiCodec, GifOfARedAndWhiteSealIsExact) {
  Surface s = SealLike(41, 41);
  // Repaints the 0x202020 stroke red, which leaves two colours that the 8-bit palette holds
  // exactly. With the grey stroke left in, the picture would be dithered and could not be compared
  // byte for byte.
  for (int32_t y = 0; y < 41; ++y)
    for (int32_t x = 0; x < 41; ++x)
      if (s.Pixel(x, y) != kWhite) s.SetPixel(x, y, 0x0000FF);
  auto gif = EncodeGif(s.view());
  ASSERT_TRUE(gif);
  std::string file = folder.File("a.gif");
  WriteBytes(file, *gif);
  auto id = Identify(file);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->width, 41);
  EXPECT_EQ(id->height, 41);
  EXPECT_EQ(ReadRgb(file), RgbOf(s));
}

TEST_F(GdiCodec, GifOfOtherColoursIsOurReducedImage) {
  Surface s = SealLike(30, 20);
  // Adds colours between the palette levels on row 5. The largest red value is 29 x 8 = 232, so
  // the cast to a byte loses nothing.
  for (int32_t x = 0; x < 30; ++x) s.SetPixel(x, 5, Rgb(static_cast<uint8_t>(x * 8), 128, 77));
  auto reduced = ReduceTo8Bits(s.view());
  ASSERT_TRUE(reduced);
  std::vector<uint8_t> want;
  // Expands the indexes through the palette into the expected RGB bytes. The comparison holds only
  // if EncodeGif makes the same reduction as ReduceTo8Bits and the indexes run from the top row
  // without padding.
  for (uint8_t index : reduced->indexes)
    for (int c = 0; c < 3; ++c)
      want.push_back(reduced->palette[size_t{index} * 3 + static_cast<size_t>(c)]);
  auto gif = EncodeGif(s.view());
  ASSERT_TRUE(gif);
  std::string file = folder.File("b.gif");
  WriteBytes(file, *gif);
  EXPECT_EQ(ReadRgb(file), want);
}

TEST(GdiReduce, CubeColoursStayAndErrorDiffusionKeepsTheMean) {
  auto s = Surface::Create(40, 40, Rgb(128, 128, 128));
  s->SetPixel(0, 0, 0x0000FF);
  auto reduced = ReduceTo8Bits(s->view());
  ASSERT_TRUE(reduced);
  // Red at its top step, 5, is weighted by 36 and green and blue add nothing, so the index is 180.
  EXPECT_EQ(reduced->indexes[0], 36 * 5);  // pure red
  double sum = 0;
  std::set<uint8_t> used;
  // Starts at 1 to leave the red pixel out of the mean. The other 1599 pixels are grey, so summing
  // the red byte of each palette entry is enough.
  for (size_t i = 1; i < reduced->indexes.size(); ++i) {
    sum += reduced->palette[size_t{reduced->indexes[i]} * 3];
    used.insert(reduced->indexes[i]);
  }
  EXPECT_GE(used.size(), 2u) << "grey 128 lies between two levels and is dithered";
  EXPECT_NEAR(sum / double(reduced->indexes.size() - 1), 128.0, 2.0);
}

TEST_F(GdiCodec, PngIsExact) {
  Surface s = SealLike(33, 17);
  auto png = EncodePng(s.view());
  ASSERT_TRUE(png);
  std::string file = folder.File("a.png");
  WriteBytes(file, *png);
  EXPECT_EQ(ReadRgb(file), RgbOf(s));
}

// The standard CRC-32 of PNG chunks, for fixtures that change a chunk.
uint32_t Crc32(const uint8_t* data, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= data[i];
    // The term 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// A PNG with a see-through band: the seal-like picture, alpha falling off
// to the right.
std::vector<uint8_t> PngWithAlpha(const Surface& s) {
  // One alpha byte per pixel, rows from the top. At width 33 the columns 0 to 15 are opaque and
  // columns 16 to 32 run from 112 to 224; the product stays within a byte up to column 36.
  std::vector<uint8_t> alpha;
  for (int32_t y = 0; y < s.height(); ++y)
    for (int32_t x = 0; x < s.width(); ++x)
      alpha.push_back(x < s.width() / 2 ? 255 : static_cast<uint8_t>(x * 7));
  // A failed encode becomes an empty vector, which the callers notice as a file that is too short
  // or that convert cannot read.
  return EncodePngWithAlpha(s.view(), alpha).value_or(Bytes{});
}

// A file that cannot be opened yields an empty vector, and DecodePng refuses that with an error
// text.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Every colour type, depth and interlacing that ImageMagick writes reads as
// ImageMagick itself reads it (16-bit channels may differ by one in rounding).
TEST_F(GdiCodec, PngReaderReadsWhatImageMagickReads) {
  Surface s = SealLike(33, 17);
  std::string source = folder.File("source.png");
  WriteBytes(source, PngWithAlpha(s));
  // Each row holds a label for failure messages and the ImageMagick options. The last word of the
  // options is the format prefix that is glued to the output path.
  const char* forms[][2] = {
      {"rgb", "PNG24:"},
      {"rgba", "PNG32:"},
      {"palette with transparency", "PNG8:"},
      {"grey", "-type Grayscale PNG:"},
      {"grey with alpha", "-type GrayscaleAlpha PNG:"},
      {"16-bit", "-depth 16 PNG48:"},
      {"16-bit with alpha", "-depth 16 PNG64:"},
      {"interlaced", "-interlace PNG PNG32:"},
      {"1-bit", "-background white -flatten -monochrome PNG:"},
  };
  for (auto& form : forms) {
    std::string file = folder.File("variant.png");
    std::string options = form[1];
    // Holds the position of the last space. "-depth 16 PNG48:" splits into the flags "-depth 16"
    // and the prefix "PNG48:", while "PNG24:" has no space and is all prefix.
    size_t colon = options.rfind(' ');
    std::string prefix = colon == std::string::npos ? options : options.substr(colon + 1);
    std::string flags = colon == std::string::npos ? "" : options.substr(0, colon);
    ASSERT_EQ(
        RunTool(ImageMagick("convert") + " '" + source + "' " + flags + " '" + prefix + file + "'")
            .status,
        0)
        << form[0];
    // ImageMagick decodes its own file to 8-bit RGBA, 33 x 17 x 4 = 2244 bytes, which serves as
    // the reference for DecodePng.
    auto expected = RunTool(ImageMagick("convert") + " '" + file + "' -depth 8 rgba:-");
    ASSERT_EQ(expected.status, 0) << form[0];
    std::string error;
    std::optional<RgbaImage> image = DecodePng(ReadFile(file), PictureLimits{}, &error);
    ASSERT_TRUE(image) << form[0] << ": " << error;
    EXPECT_EQ(image->width, 33) << form[0];
    EXPECT_EQ(image->height, 17) << form[0];
    ASSERT_EQ(image->rgba.size(), expected.out.size()) << form[0];
    int worst = 0;
    // The tool output is made of char, which may be signed, so it goes through uint8_t first;
    // otherwise 0xFF would count as -1.
    for (size_t i = 0; i < image->rgba.size(); ++i)
      worst = std::max(worst, std::abs(int{image->rgba[i]} - int{uint8_t(expected.out[i])}));
    EXPECT_LE(worst, 1) << form[0];
  }
}

// Damaged, cut and oversized files are refused before any pixel memory is
// taken, and nothing is printed or thrown.
TEST(GdiPngReader, RefusesDamagedCutAndOversizedFiles) {
  Surface s = SealLike(33, 17);
  const std::vector<uint8_t> good = PngWithAlpha(s);
  ASSERT_GT(good.size(), 60u);
  // The unaltered file must decode, so that each refusal below comes from the one thing that was
  // changed.
  ASSERT_TRUE(DecodePng(good, PictureLimits{}));
  // Patches the size fields and then repairs the checksum. With a stale CRC the decoder could
  // refuse the file for that reason and the size limits would go untested.
  auto withIhdr = [&](uint32_t width, uint32_t height) {
    std::vector<uint8_t> f = good;  // IHDR data at 16, its CRC at 29
    for (size_t i = 0; i < 4; ++i) {
      f[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
      f[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    // A chunk's CRC covers its 4-byte type, here at offset 12, and its 13 data bytes, but not the
    // length field in front.
    uint32_t crc = Crc32(f.data() + 12, 17);
    for (size_t i = 0; i < 4; ++i) f[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return f;
  };
  // Each limit is one short of what the good file needs: 560 of its 561 pixels, and a side of 32
  // against its width of 33.
  PictureLimits small;
  small.maxPixels = 33 * 17 - 1;
  PictureLimits narrow;
  narrow.maxSide = 32;
  // The cuts follow the PNG layout: 8 bytes are the signature alone, 20 end inside the IHDR data
  // and 33 end right after its CRC. The height 0x7FFFFFFF is 2^31 - 1, the largest the format
  // permits.
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    PictureLimits limits;
  } cases[] = {
      {"empty", {}, {}},
      {"not a PNG", std::vector<uint8_t>(good.size(), 'x'), {}},
      {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8), {}},
      {"cut in IHDR", std::vector<uint8_t>(good.begin(), good.begin() + 20), {}},
      {"cut after IHDR", std::vector<uint8_t>(good.begin(), good.begin() + 33), {}},
      {"cut in the pixels", std::vector<uint8_t>(good.begin(), good.end() - 20), {}},
      {"damaged pixels",
       [&] {
         auto f = good;
         // The last 12 bytes are the IEND chunk and the 4 before them a CRC, so this flips bits in
         // chunk data and the stored checksum no longer matches.
         f[f.size() - 20] ^= 0x55;
         return f;
       }(),
       {}},
      {"70000 pixels wide", withIhdr(70000, 17), {}},
      {"2^31 pixels high", withIhdr(33, 0x7FFFFFFF), {}},
      {"more pixels than allowed", good, small},
      {"wider than allowed", good, narrow},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(DecodePng(c.file, c.limits, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(GdiCodecInput, InvalidViewsEncodeNothing) {
  // A 3 x 2 view with a stride of 12 needs 24 bytes. With only 10, an encoder that trusted the
  // stated size would read past the end.
  std::vector<uint8_t> shortBytes(10);
  DibView bad{3, 2, 12, shortBytes};
  EXPECT_FALSE(EncodeBmp(bad, 96, 96));
  EXPECT_FALSE(EncodeJpeg(bad, 96, 96));
  EXPECT_FALSE(EncodeGif(bad));
  EXPECT_FALSE(EncodePng(bad));
  EXPECT_FALSE(BuildEmf(EmfPicture{3, 2, bad}));
}

// ---- enhanced metafiles ----------------------------------------------

TEST(GdiEmf, HeaderRecordsAndReferenceScreen) {
  Surface s = SealLike(10, 6);
  // The 10 x 6 source is placed at 150 x 90, so source and target sizes cannot be confused in the
  // record fields.
  auto emf = BuildEmf(EmfPicture{150, 90, s.view()});
  ASSERT_TRUE(emf);
  const auto& b = *emf;
  ASSERT_EQ(U32(b, 0), 1u);  // EMR_HEADER
  const uint32_t headerSize = U32(b, 4);
  EXPECT_EQ(headerSize, 120u);  // 108 + "Web\0\0" padded to 12
  EXPECT_EQ(I32(b, 8), 0);      // bounds
  // Bounds are inclusive, so a width of 150 ends at 149.
  EXPECT_EQ(I32(b, 16), 149);
  EXPECT_EQ(I32(b, 20), 89);
  // Adding half the divisor rounds to nearest: 508 x 150 x 100 / 1920 is 3968.75 and becomes 3969.
  // The height gives 2381.25 and becomes 2381.
  EXPECT_EQ(I32(b, 32), (508 * 150 * 100 + 960) / 1920);  // frame in 0.01 mm
  EXPECT_EQ(I32(b, 36), (381 * 90 * 100 + 720) / 1440);
  EXPECT_EQ(U32(b, 40), 0x464D4520u);  // " EMF"
  EXPECT_EQ(U32(b, 44), 0x10000u);
  EXPECT_EQ(U32(b, 48), b.size());
  // The header, one StretchDIBits record and the end record.
  EXPECT_EQ(U32(b, 52), 3u);  // records
  EXPECT_EQ(U16(b, 56), 1u);  // handles
  // Counts UTF-16 units including both terminators, which makes the 10 bytes compared below.
  EXPECT_EQ(U32(b, 60), 5u);  // description characters
  EXPECT_EQ(U32(b, 64), 108u);
  EXPECT_EQ(I32(b, 72), 1920);
  EXPECT_EQ(I32(b, 76), 1440);
  EXPECT_EQ(I32(b, 80), 508);
  EXPECT_EQ(I32(b, 84), 381);
  // The screen size once more, this time in micrometres.
  EXPECT_EQ(I32(b, 100), 508000);
  EXPECT_EQ(I32(b, 104), 381000);
  EXPECT_EQ(0, std::memcmp(b.data() + 108, u"Web\0\0", 10));
  // The StretchDIBits record.
  size_t r = headerSize;
  // Offsets inside a record count from its own start. The fixed part takes 80 bytes and the bitmap
  // header 40, which puts the rows at 120.
  ASSERT_EQ(U32(b, r), 81u);
  EXPECT_EQ(I32(b, r + 40), 10);    // source width
  EXPECT_EQ(I32(b, r + 44), 6);     // source height
  EXPECT_EQ(U32(b, r + 48), 80u);   // BITMAPINFOHEADER offset
  EXPECT_EQ(U32(b, r + 56), 120u);  // rows offset
  EXPECT_EQ(U32(b, r + 60), DibStride(10) * 6);
  // With SRCAND white leaves the paper as it is, so the seal can lie over text.
  EXPECT_EQ(U32(b, r + 68), 0x008800C6u);  // SRCAND
  EXPECT_EQ(I32(b, r + 72), 150);
  EXPECT_EQ(I32(b, r + 76), 90);
  EXPECT_EQ(U32(b, r + 80), 40u);
  // The rows are stored exactly as the surface keeps them, bottom row first and padded to 32
  // bytes.
  EXPECT_EQ(0, std::memcmp(b.data() + r + 120, s.bits().data(), DibStride(10) * 6));
  // A record's size at offset 4 leads to the next one: 120 + 312 = 432. The 20-byte end record
  // then has to finish the file at 452.
  size_t eof = r + U32(b, r + 4);
  EXPECT_EQ(U32(b, eof), 14u);
  EXPECT_EQ(eof + 20, b.size());
}

TEST(GdiEmf, WithoutPictureTheMetafileIsEmpty) {
  auto emf = BuildEmf(EmfPicture{100, 50, std::nullopt});
  ASSERT_TRUE(emf);
  EXPECT_EQ(U32(*emf, 52), 2u);
  // A 120-byte header followed directly by the 20-byte end record.
  EXPECT_EQ(emf->size(), 140u);
  EXPECT_EQ(U32(*emf, 120), 14u);
  // Inclusive bounds from 0 to -1 describe an empty area; 0 to 0 would be one pixel.
  EXPECT_EQ(I32(*emf, 16), -1);  // nothing drawn
}

TEST(GdiEmf, LibreOfficeConvertsItToAPictureOfTheSealsSize) {
  // A missing LibreOffice skips the test on a developer's machine but fails it in CI, where a skip
  // could pass unnoticed.
  if (::access("/usr/bin/soffice", X_OK) != 0) {
    if (velumar::testing::InCi()) FAIL() << "LibreOffice is not installed";
    GTEST_SKIP() << "LibreOffice is not installed";
  }
  VELUMAR_REQUIRE_TOOL(ImageMagick("convert"), "ImageMagick");
  // A seal with a dark frame, so that the picture stands out of the page
  // LibreOffice places it on.
  Surface s = SealLike(120, 80);
  for (int32_t x = 0; x < 120; ++x) s.SetPixel(x, 0, 0x101010), s.SetPixel(x, 79, 0x101010);
  for (int32_t y = 0; y < 80; ++y) s.SetPixel(0, y, 0x101010), s.SetPixel(119, y, 0x101010);
  auto emf = BuildEmf(EmfPicture{120, 80, s.view()});
  ASSERT_TRUE(emf);
  ScratchFolder folder;
  WriteBytes(folder.File("seal.emf"), *emf);
  // HOME and the user profile point into the scratch folder, so the run neither needs nor changes
  // a real profile. The timeout turns a hanging soffice into a non-zero status.
  auto run = RunTool(
      "cd '" + folder.path() + "' && HOME='" + folder.path() +
      "' timeout 120 /usr/bin/soffice --headless --norestore -env:UserInstallation=file://" +
      folder.path() + "/profile --convert-to png --outdir '" + folder.path() + "' seal.emf");
  ASSERT_EQ(run.status, 0) << run.out;
  // Checked apart from the exit status, so that a run which ends normally without writing a
  // picture is reported here.
  ASSERT_TRUE(std::filesystem::exists(folder.File("seal.png")));
  std::string png = folder.File("trimmed.png");
  // Trimming removes the plain page around the picture up to the dark frame, and +repage drops the
  // old canvas offset.
  ASSERT_EQ(RunTool(ImageMagick("convert") + " '" + folder.File("seal.png") + "' -trim +repage '" +
                    png + "'")
                .status,
            0);
  auto id = Identify(png);
  ASSERT_TRUE(id);
  EXPECT_NEAR(id->width, 120, 3);
  EXPECT_NEAR(id->height, 80, 3);
  std::vector<uint8_t> rgb = ReadRgb(png);
  size_t red = 0, white = 0;
  // The thresholds leave room for resampling. At 120 x 80 the ring's radii are 42 to 54 and half
  // the height is 40, so only its left and right arcs are there to be counted.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    if (rgb[i] > 200 && rgb[i + 1] < 60 && rgb[i + 2] < 60) ++red;
    if (rgb[i] > 240 && rgb[i + 1] > 240 && rgb[i + 2] > 240) ++white;
  }
  EXPECT_GT(red, 500u) << "the red ring";
  EXPECT_GT(white, 2000u) << "the white ground";
}

}  // namespace
}  // namespace velumar::gdi
