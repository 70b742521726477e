// velumar-tip: the markup tooltip's balloon as a picture, for previewing a
// configured text and colours exactly as the control shows them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/process.h"
#include "platform/gdi/image_codec.h"
#include "platform/text/ansi.h"
#include "tools/common/input_file.h"
#include "tooltip/balloon.h"

namespace {

using namespace velumar;

// Draws one tooltip balloon, or just its text block, and saves it as a PNG or BMP. Render settles
// the options and the output name first, then loads the markup, brings it to GBK, has the tooltip
// code draw it and hands the encoded bytes to WriteNew. The parsing helpers report bad input by an
// empty optional or false, and Render turns that into a message through Fail. Each failure ends in
// exit status 1.
constexpr const char* kUsage =
    "usage: velumar-tip render [--anchor X,Y] [--monitor L,T,R,B]... [--colours LEFT,RIGHT]\n"
    "                          [--block] [--gbk] MARKUP OUT.png|OUT.bmp\n"
    "       velumar-tip --help\n"
    "\n"
    "Draws the tooltip balloon for the markup text in the file MARKUP (UTF-8, converted\n"
    "to GBK; with --gbk its bytes are taken as GBK) and writes the window's picture,\n"
    "exactly as the control shows it, as a 24-bit PNG or BMP to OUT, which must not\n"
    "exist. Prints \"text W H window WW HH at X Y direction D\": the text block's size,\n"
    "the window's shown size and screen position, and the direction (0 up-left,\n"
    "1 up-right, 2 down-left, 3 down-right).\n"
    "\n"
    "  --anchor X,Y        the screen point the balloon points at (default 640,512)\n"
    "  --monitor L,T,R,B   a monitor's screen rectangle (default 0,0,1280,1024); with\n"
    "                      several, the one holding the anchor is used, else the nearest\n"
    "  --colours LEFT,RIGHT the gradient's COLORREF values 0x00BBGGRR (default the\n"
    "                      control's TipBKLeftColor and TipBKRightColor)\n"
    "  --block             write only the text block drawn on white, (W + 1) x (H + 1),\n"
    "                      as inside the window, and print \"text W H\"\n"
    "\n"
    "Numbers are decimal or 0x... hexadecimal.\n";

// Returns 1 so that a caller can print the message and leave with the exit status in one
// statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "velumar-tip: %s\n", message.c_str());
  return 1;
}

// A decimal or 0x number of 32 bits.
std::optional<int64_t> Number(std::string_view s) {
  // The sign is taken off before the prefix test, so "-0x10" is read as -16.
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  int base = 10;
  // More than two characters are required, so a bare "0x" stays decimal and fails at the "x".
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // At most ten digits keep the sum far inside int64_t, so the loop cannot overflow and the real
  // range check can wait until the end. Leading zeros count towards the ten.
  if (s.empty() || s.size() > 10) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9'                 ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
    if (d < 0) return std::nullopt;
    v = v * base + d;
  }
  v = negative ? -v : v;
  // The upper limit depends on the notation: 0xFFFFFFFF is accepted as a 32-bit pattern, which
  // Render's cast to int32_t turns into -1, while decimal 4294967295 is refused because decimal
  // ends at 2147483647.
  if (v < INT32_MIN || v > (base == 16 ? int64_t{UINT32_MAX} : int64_t{INT32_MAX}))
    return std::nullopt;
  return v;
}

// Comma-separated numbers, exactly `count` of them.
std::optional<std::vector<int64_t>> Numbers(std::string_view s, size_t count) {
  std::vector<int64_t> out;
  while (true) {
    size_t comma = s.find(',');
    // For the last number comma is npos, and substr then takes the whole rest.
    auto n = Number(s.substr(0, comma));
    if (!n) return std::nullopt;
    out.push_back(*n);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  // Too few or too many numbers fail here. A trailing comma as in "1,2," fails earlier, because
  // the empty rest is no number.
  if (out.size() != count) return std::nullopt;
  return out;
}

// Walks the bytes one character at a time and accepts only well-formed UTF-8, so text in another
// encoding is refused instead of being converted into wrong characters. An empty file is valid.
bool ValidUtf8(const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < b.size();) {
    const uint8_t c = b[i];
    size_t len = c < 0x80             ? 1
                 : (c & 0xE0) == 0xC0 ? 2
                 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 ? 4
                                      : 0;
    // Length 0 marks a byte that cannot begin a character, such as a stray 0x80 to 0xBF. The
    // second test keeps a character cut off at the end of the file from being read past the
    // buffer.
    if (len == 0 || i + len > b.size()) return false;
    // The shift leaves just the value bits of the first byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. For E4 BD A0 the value goes 0x4, 0x13D, 0x4F60.
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b[i + k] & 0x3F);
    }
    // The smallest value that needs each length, indexed by length. C0 80 decodes to 0, below
    // 0x80, and is refused as an overlong form; the next line also refuses surrogates and values
    // above 0x10FFFF.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    i += len;
  }
  return true;
}

// Compares without regard to ASCII case by lowering s only, so tail must be given in lower case:
// "A.PNG" matches ".png".
bool EndsWith(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = s[s.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

int WriteNew(const std::string& path, const std::vector<uint8_t>& bytes) {
  // O_EXCL makes the creation itself fail when the name exists, which also covers a file that
  // appeared after Render's earlier check.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(path + ": cannot be created (" + std::strerror(errno) + ")");
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reason is saved before close and unlink, which may change errno. The partly written
      // file is then removed.
      std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(path.c_str());
      return Fail(path + ": cannot be written (" + why + ")");
    }
    done += static_cast<size_t>(n);
  }
  // A write error may show up only on close, so its result decides whether the file counts as
  // written.
  if (::close(fd) != 0) {
    ::unlink(path.c_str());
    return Fail(path + ": cannot be written (" + std::strerror(errno) + ")");
  }
  return 0;
}

int Render(int argc, char** argv) {
  gdi::Point anchor{640, 512};
  std::vector<gdi::Rect> monitors;
  // The starting colours come from the control's own defaults, so a preview without --colours
  // follows them when they change.
  const control::TipColours defaults;
  tooltip::BalloonColours colours{static_cast<gdi::ColorRef>(defaults.leftBackground),
                                  static_cast<gdi::ColorRef>(defaults.rightBackground)};
  bool block = false, gbkInput = false;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](size_t count) -> std::optional<std::vector<int64_t>> {
      if (i + 1 >= argc) return std::nullopt;
      // Moves i on to the value, so a value beginning with a minus sign, as in "--anchor -5,10",
      // is never taken for an option. A missing value and a malformed one both give an empty
      // result and the same message.
      return Numbers(argv[++i], count);
    };
    if (a == "--anchor") {
      auto v = value(2);
      if (!v) return Fail("--anchor takes X,Y");
      anchor = {static_cast<int32_t>((*v)[0]), static_cast<int32_t>((*v)[1])};
    } else if (a == "--monitor") {
      auto v = value(4);
      if (!v || (*v)[2] <= (*v)[0] || (*v)[3] <= (*v)[1])
        return Fail("--monitor takes L,T,R,B with L < R and T < B");
      // Each --monitor adds a rectangle, whereas a repeated --anchor or --colours replaces the
      // earlier one.
      monitors.push_back({static_cast<int32_t>((*v)[0]), static_cast<int32_t>((*v)[1]),
                          static_cast<int32_t>((*v)[2]), static_cast<int32_t>((*v)[3])});
    } else if (a == "--colours") {
      auto v = value(2);
      if (!v || (*v)[0] < 0 || (*v)[0] > 0xFFFFFF || (*v)[1] < 0 || (*v)[1] > 0xFFFFFF)
        return Fail("--colours takes LEFT,RIGHT, each 0 to 0xFFFFFF");
      colours = {static_cast<gdi::ColorRef>((*v)[0]), static_cast<gdi::ColorRef>((*v)[1])};
    } else if (a == "--block") {
      block = true;
    } else if (a == "--gbk") {
      gbkInput = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Fail("unknown option " + a + "\n" + kUsage);
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return Fail(std::string("render takes MARKUP and OUT\n") + kUsage);
  const std::string& out = files[1];
  const bool png = EndsWith(out, ".png");
  if (!png && !EndsWith(out, ".bmp")) return Fail(out + ": not a .png or .bmp name");
  // Checked before any drawing so that an existing OUT is reported early; WriteNew still makes the
  // binding check.
  if (::access(out.c_str(), F_OK) == 0) return Fail(out + ": exists, not overwritten");
  // The default is added only when no monitor was given. Put in at the start, it would compete
  // with the user's monitors in MonitorFor.
  if (monitors.empty()) monitors.push_back({0, 0, 1280, 1024});

  std::string error;
  auto bytes = tools::ReadInputFile(files[0], tools::InputFileMaxBytes(), error);
  if (!bytes) return Fail(error);
  std::string markup;
  if (gbkInput) {
    markup.assign(bytes->begin(), bytes->end());
  } else {
    if (!ValidUtf8(*bytes)) return Fail(files[0] + ": not UTF-8 text (use --gbk for GBK bytes)");
    const text::AnsiCodec gbk(936);
    markup =
        gbk.FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }

  std::optional<gdi::Surface> picture;
  if (block) {
    tooltip::MarkupLines lines;
    // Measuring needs a device context and that needs a surface, but the picture's size is known
    // only after measuring. A 1 by 1 surface serves for the first pass.
    auto scratch = gdi::Surface::Create(1, 1);
    if (!scratch) return Fail("cannot make a drawing surface");
    gdi::DeviceContext measure(*scratch);
    tooltip::BlockSize size =
        tooltip::RenderMarkup(measure, gdi::Rect{}, markup, tooltip::MarkupPass::Measure, lines);
    // The picture is one pixel larger each way than the measured block, and the drawing rectangle
    // below matches it: a block of 100 by 20 gives 101 by 21, while the printed line still says
    // 100 20.
    picture = gdi::Surface::Create(size.width + 1, size.height + 1, gdi::kWhite);
    if (!picture) return Fail("cannot make a drawing surface");
    gdi::DeviceContext dc(*picture);
    tooltip::RenderMarkup(dc, gdi::Rect{0, 0, size.width + 1, size.height + 1}, markup,
                          tooltip::MarkupPass::Draw, lines);
    std::printf("text %d %d\n", size.width, size.height);
  } else {
    auto balloon =
        tooltip::MakeBalloon(markup, anchor, tooltip::MonitorFor(anchor, monitors), colours);
    if (!balloon) return Fail("cannot make a drawing surface");
    // Only the picture is moved out; the sizes and placement printed next are still read from
    // balloon.
    picture = std::move(balloon->picture);
    std::printf("text %d %d window %d %d at %d %d direction %d\n", balloon->block.width,
                balloon->block.height, balloon->windowWidth, balloon->windowHeight,
                balloon->placement.rect.left, balloon->placement.rect.top,
                balloon->placement.direction);
  }
  auto encoded = png ? gdi::EncodePng(picture->view()) : gdi::EncodeBmp(picture->view(), 96, 96);
  if (!encoded) return Fail(out + ": the picture cannot be encoded");
  // The measurements are already printed by now, so the text line can appear on stdout although
  // the exit status is 1.
  return WriteNew(out, *encoded);
}

}  // namespace

// Help is recognised only as the first argument. After "render" it reaches Render as an unknown
// option, whose message includes the usage text.
int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2 || std::strcmp(argv[1], "render") != 0) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  return Render(argc, argv);
}
