// Text through FreeType, faces found through fontconfig by family name and
// kept open for the life of the process.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gdi/text.h"
#include "platform/text/ansi.h"

namespace velumar::gdi {

namespace {

// Measures and paints GBK text as one-bit FreeType glyphs. A measuring or drawing call locks the
// one process-wide cache, maps the face name to a family, finds or loads its face and sets size
// and slant on it; then it scales the face's measures, or turns the bytes into code points and
// adds up or plots cached glyphs. Size and slant are state of the shared face, so the lock must
// cover everything from Prepare to the last glyph used. A family that cannot be loaded or a height
// out of range gives no metrics, a zero advance or no drawing.
constexpr const char* kSongFamily = "AR PL UMing CN";
// Kept as GBK bytes because FamilyOf compares it with the caller's face name before any
// conversion.
constexpr std::string_view kSongGbk = "\xCB\xCE\xCC\xE5";  // 宋体
// The slant of oblique text: x += 0.2126 y, in 16.16 fixed point.
constexpr FT_Fixed kItalicShear = 0x0366A;

// An open face with its measures in font units, which RoundedScale turns into pixels. A null face
// marks a family that failed to load.
struct LoadedFace {
  FT_Face face = nullptr;
  std::string file;
  int winAscent = 0;
  int winDescent = 0;
  int unitsPerEm = 0;
  int avgCharWidth = 0;
  int underlinePosition = 0;
  int underlineThickness = 0;
  int strikeoutPosition = 0;
  int strikeoutSize = 0;
  int id = 0;  // distinguishes faces in the glyph cache
};

// One rendered glyph: its monochrome bitmap and placement, and its advance.
struct CachedGlyph {
  bool loaded = false;
  // Whole pixels, rounded per glyph, so a text's width is a sum of rounded advances.
  int32_t advance = 0;
  int32_t left = 0;  // bitmap_left
  int32_t top = 0;   // bitmap_top
  uint32_t width = 0;
  uint32_t rows = 0;
  uint32_t pitch = 0;  // bytes per bitmap row
  // Holds rows x pitch bytes, top row first, the leftmost pixel in the highest bit; empty for a
  // glyph without ink.
  std::vector<uint8_t> bits;
};

// Owns the FreeType library, the fontconfig configuration and one entry per family asked for. It
// does not lock by itself: callers hold the mutex while they use it or anything it returned.
class FaceCache {
 public:
  // Faces must go before the library, because FT_Done_FreeType also frees the faces still open and
  // a later FT_Done_Face would touch freed memory.
  ~FaceCache() {
    for (auto& [name, f] : faces_) {
      if (f.face != nullptr) FT_Done_Face(f.face);
    }
    if (library_ != nullptr) FT_Done_FreeType(library_);
    if (config_ != nullptr) FcConfigDestroy(config_);
  }

  // The face of a family, or null when it is not installed under that name.
  const LoadedFace* Get(const std::string& utf8Family) {
    auto it = faces_.find(utf8Family);
    if (it != faces_.end()) return it->second.face != nullptr ? &it->second : nullptr;
    // The entry is made before loading and stays when loading fails, so a missing family is
    // searched once and then answers null. std::map does not move its elements, so pointers handed
    // out survive later insertions.
    LoadedFace& f = faces_[utf8Family];
    Load(utf8Family, f);
    return f.face != nullptr ? &f : nullptr;
  }

  std::mutex mutex;

 private:
  void Load(const std::string& family, LoadedFace& f) {
    // Library and configuration are set up on first need; one that failed is null again, so the
    // next new family tries anew.
    if (library_ == nullptr && FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      return;
    }
    if (config_ == nullptr) config_ = FcInitLoadConfigAndFonts();
    if (config_ == nullptr) return;
    std::string file;
    int index = 0;
    if (!Find(config_, family, file, index)) return;
    FT_Face face = nullptr;
    if (FT_New_Face(library_, file.c_str(), index, &face) != 0) return;
    // RoundedScale divides by units_per_EM and Prepare asks for any pixel size, so a bitmap-only
    // face or a zero em is refused.
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
      FT_Done_Face(face);
      return;
    }
    f.face = face;
    f.file = file;
    // The new entry is already counted here, so ids start at 1, and since entries are not removed
    // no two faces share one.
    f.id = static_cast<int>(faces_.size());
    f.unitsPerEm = face->units_per_EM;
    // The post table's own values: FreeType's underline_position is moved by
    // half the thickness.
    auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
    if (post != nullptr) {
      f.underlinePosition = post->underlinePosition;
      f.underlineThickness = post->underlineThickness;
    } else {
      f.underlinePosition = face->underline_position;
      f.underlineThickness = face->underline_thickness;
    }
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 != nullptr && os2->version != 0xFFFF) {
      f.winAscent = os2->usWinAscent;
      f.winDescent = os2->usWinDescent;
      f.avgCharWidth = os2->xAvgCharWidth;
      f.strikeoutPosition = os2->yStrikeoutPosition;
      f.strikeoutSize = os2->yStrikeoutSize;
    } else {
      f.winAscent = face->ascender;
      // FreeType's descender is negative below the baseline while usWinDescent counts downwards as
      // positive, hence the sign.
      f.winDescent = -face->descender;
      f.avgCharWidth = face->units_per_EM / 2;
      f.strikeoutPosition = face->ascender / 3;
      f.strikeoutSize = face->underline_thickness;
    }
  }

  // Fontconfig answers with its nearest font even when the family is missing, so the match counts
  // only if one of its family names equals the request exactly. A font may carry several names,
  // for instance one per language, so the loop compares them all.
  static bool Find(FcConfig* config, const std::string& family, std::string& file, int& index) {
    using PatternPtr = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;
    PatternPtr pattern(FcPatternCreate(), &FcPatternDestroy);
    if (!pattern) return false;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddBool(pattern.get(), FC_OUTLINE, FcTrue);
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(config, pattern.get(), &result), &FcPatternDestroy);
    if (!match || result != FcResultMatch) return false;
    bool named = false;
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &value) == FcResultMatch; ++i) {
      if (family == reinterpret_cast<const char*>(value)) named = true;
    }
    if (!named) return false;  // a substitute would change the metrics
    if (FcPatternGetString(match.get(), FC_FILE, 0, &value) != FcResultMatch) return false;
    // The string belongs to the match pattern and dies with it, so it is copied.
    file = reinterpret_cast<const char*>(value);
    if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    return true;
  }

  FT_Library library_ = nullptr;
  FcConfig* config_ = nullptr;
  std::map<std::string, LoadedFace> faces_;

 public:
  // Glyphs rendered at (face, pixel size, slant); cleared when it grows past
  // a bound, so hostile text cannot fill memory with sizes and characters.
  std::unordered_map<uint64_t, CachedGlyph> glyphs;
};

// GlyphOf empties the whole cache when it holds this many glyphs, then adds the new one.
constexpr size_t kGlyphCacheLimit = 8192;

FaceCache& Cache() {
  static FaceCache cache;
  return cache;
}

// Two names lead to the fixed family above; any other is converted to UTF-8 and must be installed
// under just that name.
std::string FamilyOf(std::string_view gbkFace) {
  if (gbkFace == kSongGbk || gbkFace == "SimSun") return kSongFamily;
  static const text::AnsiCodec gbk(936);
  return gbk.ToUtf8(gbkFace);
}

std::vector<char32_t> CodePoints(std::string_view gbk) {
  static const text::AnsiCodec codec(936);
  std::u16string u16 = codec.ToUtf16(gbk);
  std::vector<char32_t> out;
  for (size_t i = 0; i < u16.size(); ++i) {
    char32_t c = u16[i];
    // Joins a surrogate pair: D840 DC00 gives 0x10000 + (0x40 << 10) + 0 = 0x20000. A lone
    // surrogate is passed on unchanged.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < u16.size() && u16[i + 1] >= 0xDC00 &&
        u16[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u16[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO;

// Sets the size and slant; false when the font cannot be used at that size.
bool Prepare(const LoadedFace& f, const Font& font, int32_t& pixels) {
  // Widened before negation because -INT32_MIN does not fit 32 bits. Heights 16 and -16 both mean
  // 16 pixels, and the 4096 limit fits the 13 bits the glyph key has for the size.
  int64_t h = font.height < 0 ? -int64_t{font.height} : font.height;
  if (h < 1 || h > 4096) return false;
  pixels = static_cast<int32_t>(h);
  if (FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(h)) != 0) return false;
  FT_Matrix shear{0x10000, kItalicShear, 0, 0x10000};
  // The transform stays on the face between calls, so upright text must clear it with null.
  FT_Set_Transform(f.face, font.italic ? &shear : nullptr, nullptr);
  return true;
}

// The glyph of c at the size and slant Prepare set (requires the cache lock).
const CachedGlyph& GlyphOf(const LoadedFace& f, int32_t pixels, bool italic, char32_t c) {
  // Face id in bits 52 to 63, pixels in 39 to 51, slant in 38, code point in 0 to 29. Weight is
  // absent because DrawText makes bold from the same bitmap.
  const uint64_t key = uint64_t(uint32_t(f.id) & 0xFFF) << 52 |
                       uint64_t(uint32_t(pixels) & 0x1FFF) << 39 | uint64_t{italic} << 38 |
                       uint64_t{c & 0x3FFFFFFFu};
  auto& glyphs = Cache().glyphs;
  auto it = glyphs.find(key);
  if (it != glyphs.end()) return it->second;
  if (glyphs.size() >= kGlyphCacheLimit) glyphs.clear();
  // A glyph that fails to load stays cached with no advance and no bits. The reference dies when
  // the cache is cleared, so a caller must finish with it before the next GlyphOf call.
  CachedGlyph& g = glyphs[key];
  if (FT_Load_Char(f.face, c, kLoadFlags | FT_LOAD_RENDER) != 0) return g;
  FT_GlyphSlot slot = f.face->glyph;
  g.loaded = true;
  // Rounds 26.6 fixed point to whole pixels: 544 (8.5) gives (544 + 32) >> 6 = 9.
  g.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
  const FT_Bitmap& bm = slot->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_MONO || bm.buffer == nullptr) return g;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = bm.width;
  g.rows = bm.rows;
  // Rows are repacked without FreeType's padding: 9 pixels take 2 bytes.
  g.pitch = (bm.width + 7) / 8;
  g.bits.resize(size_t{g.pitch} * g.rows);
  for (unsigned row = 0; row < bm.rows; ++row) {
    // With a negative pitch the buffer begins with the bottom row, so rows are fetched from its
    // end.
    const unsigned char* src =
        bm.pitch >= 0 ? bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch
                      : bm.buffer + static_cast<std::ptrdiff_t>(bm.rows - 1 - row) * -bm.pitch;
    std::copy(src, src + g.pitch, g.bits.begin() + static_cast<std::ptrdiff_t>(row * g.pitch));
  }
  return g;
}

// Prepare must have set this same size and slant: glyphs are rendered with what the face holds but
// cached under these arguments.
int32_t Advance(const LoadedFace& f, int32_t pixels, bool italic,
                const std::vector<char32_t>& text) {
  int64_t total = 0;
  for (char32_t c : text) total += GlyphOf(f, pixels, italic, c).advance;
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

// round(value x pixels / unitsPerEm), halves away from zero.
int32_t RoundedScale(int value, int32_t pixels, int unitsPerEm) {
  // Both sides are doubled so that adding unitsPerEm adds one half: 96 x 16 / 1024 = 1.5 becomes
  // (3072 + 1024) / 2048 = 2, and -96 gives -2.
  const int64_t num = int64_t{value} * pixels * 2, den = 2 * int64_t{unitsPerEm};
  return static_cast<int32_t>(num >= 0 ? (num + unitsPerEm) / den : -((-num + unitsPerEm) / den));
}

}  // namespace

std::string FontFileOf(std::string_view gbkFace) {
  std::lock_guard lock(Cache().mutex);
  const LoadedFace* f = Cache().Get(FamilyOf(gbkFace));
  return f != nullptr ? f->file : std::string();
}

std::optional<TextMetrics> MetricsOf(const Font& font) {
  std::lock_guard lock(Cache().mutex);
  const LoadedFace* f = Cache().Get(FamilyOf(font.face));
  int32_t pixels = 0;
  if (f == nullptr || !Prepare(*f, font, pixels)) return std::nullopt;
  // The height rounds the sum, not its parts: 850 and 150 units of 1000 at 10 pixels give 10, not
  // 9 + 2.
  return TextMetrics{RoundedScale(f->winAscent, pixels, f->unitsPerEm),
                     RoundedScale(f->winAscent + f->winDescent, pixels, f->unitsPerEm),
                     RoundedScale(f->avgCharWidth, pixels, f->unitsPerEm)};
}

int32_t TextAdvance(std::string_view gbk, const Font& font) {
  std::lock_guard lock(Cache().mutex);
  const LoadedFace* f = Cache().Get(FamilyOf(font.face));
  int32_t pixels = 0;
  if (f == nullptr || !Prepare(*f, font, pixels)) return 0;
  return Advance(*f, pixels, font.italic, CodePoints(gbk));
}

bool DrawText(DeviceContext& dc, int32_t x, int32_t y, std::string_view gbk, const Font& font,
              const TextStyle& style) {
  if (gbk.empty()) return false;
  std::lock_guard lock(Cache().mutex);
  const LoadedFace* f = Cache().Get(FamilyOf(font.face));
  int32_t pixels = 0;
  if (f == nullptr || !Prepare(*f, font, pixels)) return false;
  std::vector<char32_t> text = CodePoints(gbk);
  const int32_t advance = Advance(*f, pixels, font.italic, text);
  // Positions are 64-bit from here on, so a long text near the end of the int32 range cannot
  // overflow; fill clamps them back.
  const int64_t startX = style.align == TextAlign::CenterTop ? int64_t{x} - advance / 2 : x;
  const int64_t baseline = int64_t{y} + RoundedScale(f->winAscent, pixels, f->unitsPerEm);
  auto fill = [&dc](int64_t left, int64_t top, int64_t right, int64_t bottom, ColorRef c) {
    auto at = [](int64_t v) {
      return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    dc.FillRect(Rect{at(left), at(top), at(right), at(bottom)}, c);
  };
  // The background goes first, over the same cell height MetricsOf reports, or it would cover the
  // glyphs.
  if (style.opaque) {
    int32_t cell = RoundedScale(f->winAscent + f->winDescent, pixels, f->unitsPerEm);
    fill(startX, y, startX + advance, int64_t{y} + cell, style.background);
  }
  const bool bold = font.weight >= 600;
  const int32_t surfaceWidth = dc.surface().width(), surfaceHeight = dc.surface().height();
  int64_t penX = startX;
  for (char32_t c : text) {
    const CachedGlyph& g = GlyphOf(*f, pixels, font.italic, c);
    const int64_t left = penX + g.left;
    const int64_t top = baseline - g.top;
    for (uint32_t row = 0; row < g.rows; ++row) {
      const int64_t py = top + row;
      if (py < 0 || py >= surfaceHeight) continue;
      const uint8_t* bits = g.bits.data() + size_t{row} * g.pitch;
      for (uint32_t col = 0; col < g.width; ++col) {
        // Column 10 is byte 1, mask 0x20.
        if ((bits[col >> 3] & (0x80 >> (col & 7))) == 0) continue;
        const int64_t px = left + col;
        // Column -1 is let through because its bold copy lands in column 0.
        if (px < -1 || px >= surfaceWidth) continue;
        dc.Plot(static_cast<int32_t>(px), static_cast<int32_t>(py), style.colour);
        if (bold) dc.Plot(static_cast<int32_t>(px + 1), static_cast<int32_t>(py), style.colour);
      }
    }
    penX += g.advance;
  }
  if (font.underline) {
    const int64_t rows = std::max(1, RoundedScale(f->underlineThickness, pixels, f->unitsPerEm));
    const int64_t from = baseline + RoundedScale(-f->underlinePosition, pixels, f->unitsPerEm);
    fill(startX, from, startX + advance, from + rows, style.colour);
  }
  if (font.strikeOut) {
    const int64_t rows = std::max(1, RoundedScale(f->strikeoutSize, pixels, f->unitsPerEm));
    const int64_t from = baseline - RoundedScale(f->strikeoutPosition, pixels, f->unitsPerEm);
    fill(startX, from, startX + advance, from + rows, style.colour);
  }
  return true;
}

}  // namespace velumar::gdi
