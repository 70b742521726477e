// velumar-ink: the handwritten seals of store data as pictures and as JSON,
// and the tablet of this machine.
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "control/store/binary_page.h"
#include "control/store/binary_record.h"
#include "control/store/canvas_part.h"
#include "control/store/text_record.h"
#include "crypto/base64.h"
#include "handwriting/ink.h"
#include "handwriting/tablet_input.h"
#include "platform/builtin_settings.h"
#include "platform/tablet.h"
#include "platform/gdi/image_codec.h"
#include "platform/text/ansi.h"
#include "tools/common/input_file.h"
#include "tools/common/json.h"
#include "tools/common/output_file.h"

namespace {

using namespace velumar;
namespace store = velumar::control::store;

constexpr const char* kUsage =
    "usage: velumar-ink render FILE --out DIR [--zoom Z] [--offset X,Y] [--size W,H]\n"
    "       velumar-ink show FILE\n"
    "       velumar-ink tablet [--device PATH] [--watch]\n"

    "       velumar-ink --help\n"
    "\n"
    "FILE holds text store data (records \"VelumarDataBegin::\" ... as GetStoreData\n"
    "writes them), binary page store data (base64 text or its bytes), or one raw canvas\n"
    "data part (16-bit little-endian width and height, then the ink in InkData form).\n"
    "\n"
    "render  writes one PNG per handwritten (canvas) seal of FILE into the folder DIR,\n"
    "        drawn as the seal shows it: the ink on white at the canvas size, zoom 100,\n"
    "        offset 0. Files are named after the seals, every character other than\n"
    "        A-Z, a-z, 0-9, \"-\" and \"_\" becoming \"_\" (\"-2\", \"-3\" ... when a name is\n"
    "        taken); a raw data part gives \"ink.png\". Existing files are never\n"
    "        overwritten. --size W,H renders into a white buffer of that size instead,\n"
    "        --zoom Z (percent) and --offset X,Y give the zoom and offset of the render.\n"
    "show    prints the inks of FILE as JSON: per seal its name, canvas size, target\n"
    "        rectangle and strokes (colour, points as [x, y, width]).\n"
    "tablet  names the tablet library and device (path, name, axes, pressure range,\n"
    "        context name and the mapping mode it chooses on monitors 800, 1024 and\n"
    "        1920 pixels wide), or prints why there is none and exits with status 1.\n"
    "        --device reads that device instead of the first pen found; --watch then\n"
    "        prints every packet (buttons, x and y in 0..10240 x 0..7680 with y\n"
    "        upwards, raw and normalised pressure, time in ms) until interrupted.\n"
;

// One seal to draw or list. For a raw data part there is no name: Render() then uses "ink" and
// Show() leaves the name out.
struct InkSeal {
  std::string name;  // ANSI; empty for a raw data part
  control::SealRecord record;
};

// The canvas seals of a file; `raw` tells that the file was a bare data part.
std::vector<InkSeal> CanvasSeals(const std::vector<uint8_t>& bytes, bool& raw) {
  raw = false;
  std::vector<InkSeal> out;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The formats are tried from the most recognisable to the least. Once the file is known as text
  // data or as a page, this function returns even when no canvas seal was found, so such a file is
  // not misread as a raw data part.
  if (store::IsTextRecord(text)) {
    for (const store::TextRecordSlice& slice : store::SplitTextStoreData(text)) {
      control::SealRecord r = store::ParseTextRecord(slice.record, 0);
      if (r.isCanvasImage) out.push_back({slice.name.value_or(""), std::move(r)});
    }
    return out;
  }
  std::optional<store::BinaryPage> page;
  // Looking like base64 is only a hint. If the decoded bytes don't form a page, page stays empty
  // and the next line tries the bytes as they stand.
  if (!bytes.empty() && tools::LooksLikeBase64(bytes)) page = store::ReadBinaryPage(crypto::Base64Decode(text));
  if (!page) page = store::ReadBinaryPage(bytes);
  if (page) {
    for (const store::PageEntry& e : page->entries) {
      std::optional<control::SealRecord> r = store::ReadBinarySealRecord(e.record);
      if (r && r->isCanvasImage) out.push_back({e.name, std::move(*r)});
    }
    return out;
  }
  // Last resort, for bytes that are neither text data nor a page. Exactly one seal comes back,
  // with both flags set by hand because there is no record to take them from.
  raw = true;
  InkSeal seal;
  seal.record.isImageSeal = seal.record.isCanvasImage = true;
  store::TakeCanvasPart(bytes, seal.record);
  out.push_back(std::move(seal));
  return out;
}

// Works byte by byte on the ANSI name, so one two-byte character can become two characters of the
// file name. Path separators are replaced as well ("a/b" gives "a_b"), which keeps the file inside
// the output folder, and an empty name becomes "_".
std::string SafeFileName(std::string_view name) {
  std::string out;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    out += ok ? c : '_';
  }
  return out.empty() ? "_" : out;
}

// Parses "X,Y" with the same bounds for both numbers and sets a and b only on success. strtoll
// skips leading blanks, so "10, 5" is accepted, but "10 ,5" is not, because the comma must follow
// the first number directly.
bool ParsePair(const char* text, long long lo, long long hi, int32_t& a, int32_t& b) {
  char* end = nullptr;
  errno = 0;
  long long x = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != ',') return false;
  const char* second = end + 1;
  long long y = std::strtoll(second, &end, 10);
  if (errno != 0 || end == second || *end != '\0') return false;
  if (x < lo || x > hi || y < lo || y > hi) return false;
  a = static_cast<int32_t>(x);
  b = static_cast<int32_t>(y);
  return true;
}

// The bounds must lie within int32_t, since the value is narrowed after the range test. errno is
// cleared first because strtoll sets it on overflow but doesn't reset it on success.
bool ParseNumber(const char* text, long long lo, long long hi, int32_t& out) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int32_t>(v);
  return true;
}

int Render(int argc, char** argv) {
  std::string file, outDir;
  int32_t zoom = 100, ox = 0, oy = 0, width = 0, height = 0;
  bool sized = false;
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    // An option given as the last argument has no value, so it matches none of the option branches
    // and ends in the "unexpected argument" branch instead of reading past argv.
    bool more = i + 1 < argc;
    if (a == "--out" && more) {
      outDir = argv[++i];
    } else if (a == "--zoom" && more) {
      if (!ParseNumber(argv[++i], 1, 100000, zoom)) {
        std::fprintf(stderr, "velumar-ink: --zoom needs a percentage from 1 to 100000\n");
        return 2;
      }
    } else if (a == "--offset" && more) {
      if (!ParsePair(argv[++i], -1000000, 1000000, ox, oy)) {
        std::fprintf(stderr, "velumar-ink: --offset needs X,Y (integers)\n");
        return 2;
      }
    } else if (a == "--size" && more) {
      if (!ParsePair(argv[++i], 1, 65535, width, height)) {
        std::fprintf(stderr, "velumar-ink: --size needs W,H from 1 to 65535\n");
        return 2;
      }
      // Records that a size was given, so that every seal is drawn at that size instead of at its
      // own canvas size.
      sized = true;
    } else if (a.substr(0, 2) == "--" || !file.empty()) {
      std::fprintf(stderr, "velumar-ink: unexpected argument %s\n%s", argv[i], kUsage);
      return 2;
    } else {
      file = argv[i];
    }
  }
  if (file.empty() || outDir.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::vector<uint8_t> bytes;
  if (!tools::ReadToolInput("velumar-ink", file, bytes)) return 1;
  bool raw = false;
  std::vector<InkSeal> seals = CanvasSeals(bytes, raw);
  if (seals.empty()) {
    std::fprintf(stderr, "velumar-ink: %s: no handwritten seal found\n", file.c_str());
    return 1;
  }
  std::set<std::string> taken;
  int failures = 0;
  for (const InkSeal& seal : seals) {
    const int32_t w = sized ? width : seal.record.canvasWidth;
    const int32_t h = sized ? height : seal.record.canvasHeight;
    std::string base = raw ? "ink" : SafeFileName(seal.name);
    std::string name = base;
    // insert() reports false for a name already used, and the suffix grows until one is free:
    // seals "a b", "a_b" and "a_b" give a_b, a_b-2 and a_b-3. Names must be distinct because
    // existing files are not overwritten, so a clash would lose the later picture.
    for (int n = 2; !taken.insert(name).second; ++n) name = base + "-" + std::to_string(n);
    std::optional<gdi::Surface> surface = gdi::Surface::Create(w, h, gdi::kWhite);
    // A seal that can't be drawn is counted and skipped so that the others are still written; its
    // name stays taken.
    if (!surface) {
      std::fprintf(stderr, "velumar-ink: %s: seal \"%s\": no picture (canvas %d x %d)\n",
                   file.c_str(), name.c_str(), w, h);
      ++failures;
      continue;
    }
    handwriting::InkStore ink;
    ink.Parse(seal.record.inkData);
    // The ink is drawn through this buffer into the pixels of the surface, which is what EncodePng
    // reads below, so the surface has to outlive the buffer.
    handwriting::PixelBuffer buffer = handwriting::PixelBuffer::Of(*surface);
    ink.RenderInk(buffer, ox, oy, zoom);
    std::optional<std::vector<uint8_t>> png = gdi::EncodePng(surface->view());
    // The test of png comes first because the call dereferences it. One failure makes the exit
    // status 1, but pictures already written stay.
    if (!png || !tools::WriteNewFile("velumar-ink", outDir + "/" + name + ".png", *png)) {
      ++failures;
      continue;
    }
  }
  return failures == 0 ? 0 : 1;
}

int Show(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::vector<uint8_t> bytes;
  if (!tools::ReadToolInput("velumar-ink", argv[2], bytes)) return 1;
  bool raw = false;
  std::vector<InkSeal> seals = CanvasSeals(bytes, raw);
  // Seal names are kept as ANSI bytes, so the JSON writer is given the GBK codec along with them.
  text::AnsiCodec ansi(936);
  tools::Json j(ansi);
  j.Open('[');
  // Unlike Render(), a file without canvas seals is no error here: the loop doesn't run and an
  // empty array is printed with status 0.
  for (const InkSeal& seal : seals) {
    handwriting::InkStore ink;
    // The outcome is printed as "parsed" instead of ending the command, so one unreadable ink
    // doesn't hide the other seals of the file.
    const bool parsed = ink.Parse(seal.record.inkData);
    // Open and Close calls have to pair up with the same kind of bracket, innermost first; Key
    // names the value or bracket that follows it.
    j.Open('{');
    if (!raw) j.Key("name").Text(seal.name);
    j.Key("canvasWidth").Number(seal.record.canvasWidth);
    j.Key("canvasHeight").Number(seal.record.canvasHeight);
    j.Key("inkBytes").Number(static_cast<long long>(seal.record.inkData.size()));
    j.Key("parsed").Bool(parsed);
    const handwriting::InkRect& t = ink.targetRect();
    j.Key("targetRect");
    j.Open('[');
    for (int32_t v : {t.left, t.top, t.right, t.bottom}) j.Number(v);
    j.Close(']');
    j.Key("strokes");
    j.Open('[');
    for (const handwriting::InkStroke& s : ink.strokes()) {
      j.Open('{');
      j.Key("colour").Number(s.colour);
      j.Key("points");
      j.Open('[');
      for (const handwriting::InkPoint& p : s.points) {
        j.Open('[');
        j.Number(p.x);
        j.Number(p.y);
        j.Number(p.width);
        j.Close(']');
      }
      j.Close(']');
      j.Close('}');
    }
    j.Close(']');
    j.Close('}');
  }
  j.Close(']');
  std::printf("%s\n", j.out().c_str());
  return 0;
}

// Monitor shares the default branch, so a mode without a case of its own is also shown as
// "monitor".
const char* ModeName(const handwriting::TabletMapping& m) {
  switch (m.mode) {
    case handwriting::MappingMode::System:
      return "system";
    case handwriting::MappingMode::WholeScreen:
      return "whole screen";
    case handwriting::MappingMode::Monitor:
    default:
      return "monitor";
  }
}

int Tablet(int argc, char** argv) {
  bool watch = false;
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--watch") {
      watch = true;
    } else if (a == "--device" && i + 1 < argc) {
      // Changes the setting shared by the whole process, because LoadSystemTablet() takes no
      // device argument. It therefore has to happen before that call, which is why all arguments
      // are read first.
      settings::Builtin().tabletDevice = argv[++i];
    } else {
      std::fprintf(stderr, "velumar-ink: unexpected argument %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  std::string why;
  std::unique_ptr<tablet::Tablet> t = tablet::LoadSystemTablet(&why);
  if (!t) {
    std::fprintf(stderr, "velumar-ink: no tablet: %s\n", why.c_str());
    return 1;
  }
  const tablet::DefaultContext def = t->Default();
  std::printf("%s\n", t->Describe().c_str());
  // The mapping is worked out for three sample widths, not for the monitors that are attached.
  for (int32_t width : {800, 1024, 1920}) {
    handwriting::TabletMapping m = handwriting::ChooseMapping(def, width);
    std::printf("mode on a %d-pixel monitor: %s, margin %d\n", width, ModeName(m), m.margin);
  }
  // Tested before the --watch exit, so a device without a usable pressure range gives status 1
  // even when it is only being described. The watch loop relies on it when it dereferences axis.
  std::optional<handwriting::PressureAxis> axis = handwriting::AxisOf(def);
  if (!axis) {
    std::fprintf(stderr, "velumar-ink: the pressure axis has no positive range\n");
    return 1;
  }
  if (!watch) return 0;
  std::unique_ptr<tablet::Context> context = t->Open();
  if (!context) {
    std::fprintf(stderr, "velumar-ink: cannot open a context on the device\n");
    return 1;
  }
  // Into a pipe or file, stdout is buffered; without this flush the description would stay unseen
  // while poll() waits for the first packet.
  std::fflush(stdout);
  for (;;) {
    pollfd pfd{context->descriptor(), POLLIN, 0};
    // Waits without a time limit. An interrupted wait is not an error: revents is still 0 from the
    // initialiser, so the round goes on and the loop polls again.
    if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return 1;
    if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      std::fprintf(stderr, "velumar-ink: the device went away\n");
      return 1;
    }
    tablet::Packet p;
    // One wake-up can stand for several packets, so they are read until none is left and the
    // output is flushed once per batch.
    while (context->NextPacket(p)) {
      std::printf("packet buttons %u x %d y %d pressure %d p %d time %u\n", p.buttons, p.x, p.y,
                  p.pressure, handwriting::NormalisedPressure(p.pressure, *axis), p.time);
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::string_view command = argv[1];
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // --help and -h count anywhere and win even over an unknown command. The bare word "help"
    // counts only in first place, so "show help" still reads a file of that name.
    if (a == "--help" || a == "-h" || (i == 1 && a == "help")) {
      std::printf("%s", kUsage);
      return 0;
    }
  }
  if (command == "render") return Render(argc, argv);
  if (command == "show") return Show(argc, argv);
  if (command == "tablet") return Tablet(argc, argv);
  std::fprintf(stderr, "velumar-ink: unknown command %s\n%s", argv[1], kUsage);
  return 2;
}
