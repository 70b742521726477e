/*
 * Turns tooltip markup into text and lines on a device context. RenderMarkup scans the bytes once
 * per call, gathers plain text into a run, and hands runs, breaks and tags to a Layout that holds
 * the pen, font and colours. The measure pass must come first with the same text: it fills one
 * width and one height per line, and the draw pass looks them up by line index to align and place
 * what it draws. Percentage rules are settled when measuring finishes, because the widest line is
 * not known before then.
 */
#include "tooltip/markup.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/builtin_settings.h"

namespace velumar::tooltip {

namespace {

// Holds the full product of two 64-bit values, which MulDiv needs before it divides.
__extension__ typedef __int128 Wide;

constexpr std::string_view kSongGbk = "\xCB\xCE\xCC\xE5";  // 宋体

// The bytes of `gbk` up to `maxBytes`, never splitting a two-byte character.
std::string_view CutAtCharacter(std::string_view gbk, size_t maxBytes) {
  if (gbk.size() <= maxBytes) return gbk;
  // Walks from the start because a GBK trail byte can also lie in the lead range, so looking at
  // the bytes around the limit would not show where a character begins. Two two-byte characters
  // with a limit of 3 are cut to 2 bytes.
  size_t i = 0;
  while (i < gbk.size()) {
    const auto b = static_cast<uint8_t>(gbk[i]);
    const size_t len = (b >= 0x81 && b <= 0xFE && i + 1 < gbk.size()) ? 2 : 1;
    if (i + len > maxBytes) break;
    i += len;
  }
  return gbk.substr(0, i);
}

// strtol(text, base 0) for a 32-bit long: leading white space, a sign, "0x"
// hexadecimal, a leading "0" octal, else decimal; stops at the first byte
// that is not a digit and saturates at the long's range.
int32_t ToLong(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '0') {
    base = 8;
    // The prefix counts only when a hex digit follows; otherwise "0x" reads as octal 0 and stops
    // at the "x". "0x1F" gives 31, "010" gives 8.
    if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0) {
      base = 16;
      i += 2;
    }
  }
  int64_t value = 0;
  // One past INT32_MAX, so that a negative number can still reach INT32_MIN. Capping at every
  // digit also keeps the 64-bit product from overflowing on long input.
  constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    if (digit >= base) break;
    value = std::min(value * base + digit, kLimit);
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

// Folds just `name`, so `lower` must already be in lower case.
bool NameIs(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != lower[i]) return false;
  }
  return true;
}

// Rounds towards minus infinity, where "/" truncates towards zero: -10 by 24 gives -1. Tab relies
// on this when an aligned line starts left of the rectangle.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

int32_t ToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

enum class Align { Left, Centre, Right };

// The layout state of one pass: pen, line, font and colours.
class Layout {
 public:
  Layout(gdi::DeviceContext& dc, const gdi::Rect& rect, MarkupPass pass, MarkupLines& lines)
      : dc_(dc), rect_(rect), measure_(pass == MarkupPass::Measure), lines_(lines) {
    const settings::BuiltinSettings& s = settings::Builtin();
    infoText_ = s.tipInfoTextColour;
    infoBack_ = s.tipInfoBackColour;
    background_ = infoBack_;
    countMax_ = std::max(1, s.tipCountMax);
    pixelsMax_ = std::max(0, s.tipMaxPixels);
    base_ = BaseFont(dc.dpi());
    font_ = base_;
    // Without metrics both sizes stay 0, and Tab then leaves the pen where it is.
    if (auto m = gdi::MetricsOf(base_)) {
      h0_ = m->cellHeight;
      a0_ = m->averageWidth;
    }
    runHeight_ = h0_;
    x_ = rect.left;
    y_ = rect.top;
    // The draw pass must leave these alone, as they are its input.
    if (measure_) {
      lines_.widths.clear();
      lines_.heights.clear();
    }
    current_ = h0_;
  }

  void Run(std::string_view gbk) {
    if (gbk.empty()) return;
    AlignLineStart();
    const int64_t width = gdi::TextAdvance(gbk, font_);
    // Measuring raises the line's height to its tallest run; the final value is known at the
    // Break.
    if (measure_) {
      current_ = std::max<int64_t>(current_, runHeight_);
    } else {
      gdi::TextStyle style{colour_, gdi::TextAlign::LeftTop, opaque_, background_};
      // Shifts the run down by what the line has over the base height, so with a base of 16 and a
      // line of 20 the text's top is at y + 4.
      gdi::DrawText(dc_, ToInt32(x_), ToInt32(y_ + LineHeight() - h0_), gbk, font_, style);
    }
    x_ += width;
    lineStart_ = false;
  }

  void Break(int32_t n) {
    // Zero, negative or non-numeric counts still break one line, and the settings cap large ones.
    n = std::clamp(n, 1, countMax_);
    maxWidth_ = std::max(maxWidth_, x_ - rect_.left);
    if (measure_) {
      lines_.widths.push_back(x_ - rect_.left);
      lines_.heights.push_back(current_);
      percents_.push_back(percent_);
    }
    // Must run before line_ and current_ change, since LineHeight reads them. A break of 3 moves
    // down three heights but records one line, which keeps the index equal in both passes.
    y_ += LineHeight() * n;
    ++line_;
    x_ = rect_.left;
    lineStart_ = true;
    current_ = h0_;
    percent_ = 0;
  }

  void Tab(int32_t n) {
    n = std::clamp(n, 1, countMax_);
    const int64_t w = 4 * int64_t{a0_};
    if (w <= 0) return;
    const int64_t offset = x_ - rect_.left;
    // Between two stops, reaching the next one uses up one of the n. With w = 24, offset 30 and n
    // = 2 the pen goes to 48, then 72; from exactly 48 it goes to 96.
    if (offset % w != 0) {
      x_ = rect_.left + (FloorDiv(offset, w) + 1) * w;
      --n;
    }
    x_ += n * w;
  }

  // A rule of `value` pixels, or of `value` percent of the width.
  void Rule(int32_t value, bool percent) {
    int64_t length = 0;
    if (percent) {
      const int64_t p = std::max(value, 0);
      // The block width is still unknown here, so the percentage is summed for the line and Finish
      // converts it.
      if (measure_) {
        percent_ += p;
      } else {
        length = MulDiv(rect_.width(), p, 100);
      }
    } else {
      length = value;
    }
    length = std::clamp<int64_t>(length, 0, pixelsMax_);
    AlignLineStart();
    if (!measure_ && length > 0) {
      const int32_t ly = ToInt32(y_ + LineHeight() / 2);
      dc_.Line(gdi::Point{ToInt32(x_), ly}, gdi::Point{ToInt32(x_ + length), ly}, 1, colour_);
    }
    x_ += length;
    lineStart_ = false;
  }

  void Weight(bool bold) {
    // Set from the base weight, so styles do not nest: one "</b>" ends any number of "<b>". Bold
    // is 800 for a base of 400.
    SetFont(&gdi::Font::weight, bold ? std::min(base_.weight * 2, 900) : base_.weight);
  }
  void Italic(bool on) { SetFont(&gdi::Font::italic, on); }
  void Underline(bool on) { SetFont(&gdi::Font::underline, on); }
  void StrikeOut(bool on) { SetFont(&gdi::Font::strikeOut, on); }
  void TextColour(std::optional<int32_t> v) {
    colour_ = v ? static_cast<gdi::ColorRef>(*v) & 0xFFFFFF : infoText_;
  }
  void BackColour(std::optional<int32_t> v, bool on) {
    background_ = v ? static_cast<gdi::ColorRef>(*v) & 0xFFFFFF : infoBack_;
    // A "<cb>" without a value still paints opaquely, in the system background colour; closing
    // makes text transparent again.
    opaque_ = on;
  }
  void SetAlign(Align a) { align_ = a; }

  BlockSize Finish() {
    if (measure_) {
      for (size_t k = 0; k < percents_.size() && k < lines_.widths.size(); ++k) {
        // With a widest line of 200, a 50 percent rule adds 100 to its line's width. maxWidth_
        // itself excludes these rules, so they do not widen the returned block.
        if (percents_[k] != 0) lines_.widths[k] += MulDiv(percents_[k], maxWidth_, 100);
      }
    }
    return BlockSize{static_cast<int32_t>(std::clamp<int64_t>(maxWidth_, 0, pixelsMax_)),
                     static_cast<int32_t>(std::clamp<int64_t>(y_ - rect_.top, 0, pixelsMax_))};
  }

 private:
  template <typename T>
  void SetFont(T gdi::Font::*field, T value) {
    font_.*field = value;
    // On failure the previous run height stays in use.
    if (auto m = gdi::MetricsOf(font_)) runHeight_ = m->cellHeight;
  }

  int64_t LineHeight() const {
    if (measure_) return current_;
    // A line the measure pass did not record falls back to the base height.
    return line_ < lines_.heights.size() ? lines_.heights[line_] : h0_;
  }

  void AlignLineStart() {
    // Moves the pen for the first run or rule of a line, so an alignment tag met after that takes
    // effect from the next line.
    if (!lineStart_ || measure_) return;
    const int64_t lineWidth = line_ < lines_.widths.size() ? lines_.widths[line_] : 0;
    if (align_ == Align::Centre) {
      // A 60 wide line in a rectangle from 0 to 200 starts at 70, or at 140 when right-aligned.
      // One wider than the rectangle starts left of it.
      x_ = rect_.left + (rect_.right - lineWidth - rect_.left) / 2;
    } else if (align_ == Align::Right) {
      x_ = rect_.right - lineWidth;
    }
  }

  gdi::DeviceContext& dc_;
  gdi::Rect rect_;
  bool measure_;
  MarkupLines& lines_;
  gdi::Font base_, font_;
  int32_t h0_ = 0, a0_ = 0, runHeight_ = 0;
  int32_t countMax_ = 1, pixelsMax_ = 0;
  gdi::ColorRef infoText_ = 0, infoBack_ = 0;
  gdi::ColorRef colour_ = gdi::kBlack;  // the context's default, not the system colour
  gdi::ColorRef background_ = 0;
  bool opaque_ = false;
  Align align_ = Align::Left;
  // Kept in 64 bits so that long advances add up without wrapping; ToInt32 clamps them when
  // drawing.
  int64_t x_ = 0, y_ = 0, current_ = 0, maxWidth_ = 0, percent_ = 0;
  size_t line_ = 0;
  bool lineStart_ = true;
  std::vector<int64_t> percents_;
};

bool IsNameEnd(char c) { return c == ' ' || c == '=' || c == '>' || c == '/'; }

// Carries out the tag `name` (closing when `closing`) with its value text,
// if "=" followed the name; `percent` when the value ended at "%".
void Apply(Layout& layout, std::string_view name, bool closing,
           std::optional<std::string_view> valueText, bool percent) {
  std::optional<int32_t> value;
  // A closing tag carries no value, so "</br>" breaks one line and "</hr>" draws a full-width
  // rule, just like the plain forms.
  if (!closing && valueText && !valueText->empty()) value = ToLong(*valueText);
  if (NameIs(name, "b")) {
    layout.Weight(!closing);
  } else if (NameIs(name, "i")) {
    layout.Italic(!closing);
  } else if (NameIs(name, "u")) {
    layout.Underline(!closing);
  } else if (NameIs(name, "s")) {
    layout.StrikeOut(!closing);
  } else if (NameIs(name, "br")) {
    layout.Break(value.value_or(1));
  } else if (NameIs(name, "t")) {
    layout.Tab(value.value_or(1));
  } else if (NameIs(name, "ct")) {
    layout.TextColour(closing ? std::nullopt : value);
  } else if (NameIs(name, "cb")) {
    layout.BackColour(closing ? std::nullopt : value, !closing);
  } else if (NameIs(name, "al") || NameIs(name, "al_l")) {
    layout.SetAlign(Align::Left);
  } else if (NameIs(name, "al_c")) {
    layout.SetAlign(closing ? Align::Left : Align::Centre);
  } else if (NameIs(name, "al_r")) {
    layout.SetAlign(closing ? Align::Left : Align::Right);
  } else if (NameIs(name, "hr")) {
    if (value) {
      layout.Rule(*value, percent);
    } else {
      layout.Rule(100, true);
    }
  }
  // "img" and "ilst" are read and draw nothing; unknown names are skipped.
}

bool TakesValue(std::string_view name) {
  return NameIs(name, "br") || NameIs(name, "t") || NameIs(name, "ct") || NameIs(name, "cb") ||
         NameIs(name, "hr") || NameIs(name, "ilst") || NameIs(name, "img");
}

}  // namespace

gdi::Font BaseFont(int32_t dpi) {
  gdi::Font f;
  // At 96 dpi this is -12. In GDI a negative height asks for character height rather than cell
  // height.
  f.height = static_cast<int32_t>(-MulDiv(9, dpi, 72));
  f.weight = 400;
  f.face = std::string(kSongGbk);
  return f;
}

int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return 0;
  Wide num = Wide{a} * b;
  const bool negative = (num < 0) != (c < 0);
  Wide n = num < 0 ? -num : num, d = c < 0 ? -Wide{c} : Wide{c};
  // Adds half the divisor to the magnitude before dividing: 9 x 100 / 72 = 12.5 becomes (1800 +
  // 72) / 144 = 13. The sign is put back afterwards, so -12.5 gives -13.
  Wide q = (2 * n + d) / (2 * d);
  Wide r = negative ? -q : q;
  if (r > INT64_MAX) return INT64_MAX;
  if (r < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(r);
}

BlockSize RenderMarkup(gdi::DeviceContext& dc, const gdi::Rect& rect, std::string_view gbk,
                       MarkupPass pass, MarkupLines& lines) {
  const std::string_view text = CutAtCharacter(gbk, settings::Builtin().tipMarkupMaxBytes);
  Layout layout(dc, rect, pass, lines);
  // Returns before the closing Break, so empty text has size 0 x 0 and no lines, not one blank
  // line.
  if (text.empty()) return layout.Finish();
  std::string run;
  auto flush = [&] {
    layout.Run(run);
    run.clear();
  };
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    // Scanning by bytes works because GBK trail bytes start at 0x40, above each delimiter tested
    // here, so half a character is not taken for markup.
    const char c = text[i];
    if (c == '\r') {
      ++i;
    } else if (c == '\n') {
      flush();
      layout.Break(1);
      ++i;
    } else if (c == '\t') {
      flush();
      layout.Tab(1);
      ++i;
    } else if (c != '<') {
      run += c;
      ++i;
    } else {
      size_t j = i + 1;
      if (j < n && text[j] == '<') {  // "<<" writes "<"
        run += '<';
        i = j + 1;
        continue;
      }
      const bool closing = j < n && text[j] == '/';
      if (closing) ++j;
      const size_t nameStart = j;
      while (j < n && !IsNameEnd(text[j])) ++j;
      const std::string_view name = text.substr(nameStart, j - nameStart);
      const size_t end = text.find('>', j);
      // The rest of the text goes with it, while the run gathered so far is still output below.
      if (end == std::string_view::npos) break;  // an unterminated tag is dropped
      std::optional<std::string_view> valueText;
      bool percent = false;
      // j is in range because a ">" was found at or after it. For "<hr=50%>" the value is "50" and
      // percent is set.
      if (text[j] == '=' && TakesValue(name)) {
        size_t v = j + 1;
        while (v < end && text[v] != ' ' && text[v] != '%') ++v;
        valueText = text.substr(j + 1, v - (j + 1));
        percent = v < end && text[v] == '%';
      }
      // The pending run must go out before the tag changes the font, colour or pen.
      flush();
      Apply(layout, name, closing, valueText, percent);
      i = end + 1;
    }
  }
  flush();
  // Records the last line, so text ending in "\n" gets an extra blank line at the bottom.
  layout.Break(1);
  return layout.Finish();
}

}  // namespace velumar::tooltip
