// velumar-sealmaker: makes seal data (single seals and seal stores) from
// ordinary pictures, shows what a seal file holds and decodes it as the
// control does.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "platform/bytes.h"
#include "platform/secure.h"
#include "platform/text/ansi.h"
#include "sources/sealdata/seal_data.h"
#include "sources/sealdata/seal_writer.h"
#include "tools/sealmaker/cli_ui.h"
#include "tools/sealmaker/image_io.h"

namespace velumar::tools {
namespace {

using sources::SealPicture;

// Main prints this on stdout when asked for help or when no command is given, and on stderr after
// an unknown command. The command names here have to match the names in Main's table, since
// nothing ties the two together.
constexpr const char* kMainHelp =
    "usage: velumar-sealmaker COMMAND ...\n"
    "\n"
    "Commands:\n"
    "  single   make single-seal data from one picture\n"
    "  store    make a seal store holding one or more seals\n"
    "  inspect  print the header and records of seal data as JSON\n"
    "  decode   decode seal data to a picture as the control does\n"
    "\n"
    "Run 'velumar-sealmaker COMMAND --help' for the options of a command.\n";

constexpr const char* kSingleHelp =
    "usage: velumar-sealmaker single PICTURE OUT.sel [options]\n"
    "\n"
    "PICTURE is a PNG or BMP file; transparent pixels are put on white.\n"
    "  --version 4|5          format version (default 5)\n"
    "  --bpp 1|2|4|8|24       bits per pixel (default: the smallest that holds\n"
    "                         every colour exactly; 24 above 256 colours)\n"
    "  --password-file F      protect with the password in file F (first line)\n"
    "  --password TEXT        protect with TEXT (at most 31 bytes)\n"
    "  --selector 1-127       key selector (default: random)\n"
    "  --id TEXT              seal id (text 1, at most 255 bytes)\n"
    "  --text2/--text3/--text4 TEXT   further texts (at most 255 bytes each)\n"
    "  --display WxH          size at 100 % zoom (default: the picture's size)\n"
    "Texts are UTF-8 and written in GBK.\n";

constexpr const char* kStoreHelp =
    "usage: velumar-sealmaker store OUT.sel [options] --seal SPEC [--seal SPEC ...]\n"
    "\n"
    "  --password-file F | --password TEXT   protect the whole store\n"
    "  --selector 1-255       key selector (default: random)\n"
    "  --date YYYY-MM-DD      the store's date (default: today, UTC)\n"
    "  --cert NAME=C.der      a DER certificate that seals bind to by NAME\n"
    "  --store-record TYPE:HEX   a store-wide record of type 90-99 with body HEX\n"
    "  --seal SPEC            one seal; SPEC is comma-separated KEY=VALUE:\n"
    "      picture=P.png  id=ID  name=NAME  (required)\n"
    "      bpp=N  display=WxH  expires=YYYY-MM-DD  password=TEXT\n"
    "      bind=CERTNAME:RIGHTS  key-serial=SN:RIGHTS  user=NAME:RIGHTS  (repeatable)\n"
    "    RIGHTS is a number (0x2 allows affixing). A comma, colon or equals sign\n"
    "    inside a value is written with a backslash before it.\n"
    "Record ids are given automatically. Texts are UTF-8 and written in GBK.\n";

constexpr const char* kInspectHelp =
    "usage: velumar-sealmaker inspect FILE [--password TEXT | --password-file F]\n"
    "\n"
    "Prints the header fields and, for a seal store, every record with its id\n"
    "as JSON. A store protected by a password needs the password.\n";

constexpr const char* kDecodeHelp =
    "usage: velumar-sealmaker decode FILE OUT.png|OUT.bmp [options]\n"
    "\n"
    "Decodes like the control placing a seal: a seal store first, then\n"
    "single-seal data. The 24-bit picture is written as PNG (top line first) or\n"
    "BMP (bottom-up, rows in stored order).\n"
    "  --password TEXT | --password-file F   password of the store or seal data\n"
    "  --pick ID              the seal to take from a store of several seals\n"
    "  --seal-password TEXT   that seal's own password\n"
    "  --today YYYY-MM-DD     the date used for expiry (default: today, UTC)\n"
    "  --check                check expiry and the right to affix\n"
    "  --own-cert C.der       a certificate that counts as the user's (repeatable)\n"
    "  --export OUT.sel       write the seal data as the control keeps it\n";

// The codec for code page 936 is built on first use and then shared by every conversion in this
// tool, so texts written by the store and single commands and texts printed by inspect go through
// the same tables.
const text::AnsiCodec& Gbk() {
  static const text::AnsiCodec codec(936);
  return codec;
}

// A request that cannot be carried out as given. Main prints the message after the command's name
// and exits with 2, which lets scripts tell it apart from the exit code 1 of InputError and of
// failed reads, decodes and writes.
struct UsageError {
  std::string message;
};
// An input file that cannot be read (missing, too large, unreadable): exit 1.
struct InputError {
  std::string message;
};

// Arguments after the command: positionals and --options with one value.
struct Args {
  std::vector<std::string> positional;
  std::multimap<std::string, std::string> options;
  bool help = false;

  // Returns nothing when the option is absent and throws when it occurs more than once, so that
  // neither of two conflicting values is picked silently.
  std::optional<std::string> One(const std::string& name) const {
    auto range = options.equal_range(name);
    if (range.first == range.second) return std::nullopt;
    if (std::next(range.first) != range.second) throw UsageError{"--" + name + " given twice"};
    return range.first->second;
  }
  // Values given for the same name come back in command-line order, because a multimap keeps equal
  // keys in the order of insertion. Store relies on this when it hands out record ids.
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> out;
    auto range = options.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
  }
};

// Names in `known` take the next argument as their value, names in `flags` take none. Options and
// positionals may be mixed freely; whether the number of positionals is right is left to each
// command.
Args Parse(int argc, char** argv, int first, const std::vector<std::string>& known,
           const std::vector<std::string>& flags) {
  Args args;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      args.help = true;
      continue;
    }
    // Only a leading double dash marks an option, so an argument such as "-x" counts as a
    // positional. The exception is "-h", which was handled above.
    if (a.rfind("--", 0) != 0) {
      args.positional.push_back(a);
      continue;
    }
    std::string name = a.substr(2);
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      args.options.emplace(name, "");
      continue;
    }
    if (std::find(known.begin(), known.end(), name) == known.end())
      throw UsageError{"unknown option " + a};
    if (i + 1 >= argc) throw UsageError{a + " needs a value"};
    // The value is taken as it stands, even if it starts with dashes: in "--id --help" the seal id
    // becomes "--help" and no help is shown. The form --name=value is not split and ends as an
    // unknown option.
    args.options.emplace(name, argv[++i]);
  }
  return args;
}

// Parses the whole text as one number within low and high, both included, and throws a message
// naming `what` otherwise. Callers narrow the result to 8 or 16 bits, so `high` must not exceed
// what their type holds.
unsigned long Number(const std::string& text, unsigned long low, unsigned long high,
                     const std::string& what) {
  char* end = nullptr;
  errno = 0;
  // Base 0 lets strtoul take hexadecimal as well as decimal, which is how rights such as 0x2 are
  // read. It also means that a leading zero selects octal: "010" is 8.
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  // strtoul accepts a minus sign and wraps the value round instead of failing, hence the separate
  // test of the first character. The test of *end refuses trailing text such as "8x", and errno
  // catches values too large for unsigned long.
  if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high || text[0] == '-')
    throw UsageError{what + " must be a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'"};
  return v;
}

// UTF-8 to GBK; refused when a character has no GBK form or the result is too long.
std::string ToGbk(const std::string& utf8, size_t maxBytes, const std::string& what) {
  std::string gbk = Gbk().FromUtf8(utf8);
  // The text is converted back and compared, because a character that was replaced or dropped on
  // the way to GBK does not come back the same. The limit below is then checked on the GBK bytes,
  // not on the UTF-8 ones.
  if (Gbk().ToUtf8(gbk) != utf8) throw UsageError{what + " has characters GBK cannot hold"};
  if (gbk.size() > maxBytes)
    throw UsageError{what + " is " + std::to_string(gbk.size()) + " bytes in GBK; at most " +
                     std::to_string(maxBytes) + " fit"};
  return gbk;
}

// Gives the day stamp used for the store's date and for a seal's expiry. Years before 1900 are
// refused.
int32_t ParseDate(const std::string& text, const std::string& what) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // The extra %c must find nothing. For "2024-05-01" three fields are read; for "2024-05-011" the
  // day takes "01", the last "1" lands in `tail`, four fields are read and the text is refused.
  // Short forms such as "2024-5-1" pass.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || m < 1 || m > 12 ||
      d < 1 || d > 31 || y < 1900)
    throw UsageError{what + " must be YYYY-MM-DD, not '" + text + "'"};
  return sources::DayStamp(y, m, d);
}

// Uses the same pattern as ParseDate but yields a time_t, because the decoder's clock in
// SealServices returns a time and not a day stamp.
time_t DateTime(const std::string& text) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || m < 1 || m > 12 ||
      d < 1 || d > 31)
    throw UsageError{"--today must be YYYY-MM-DD, not '" + text + "'"};
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 2024-05-01 becomes 124, 4 and 1. The hour
  // is set to noon and timegm reads the fields as UTC, so the local time zone has no influence.
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = 12;
  return timegm(&t);
}

// Splits at the first "x", so "120x80" gives 120 and 80. Both sides must be 1 to 65535 to fit the
// 16-bit header fields; an empty side, as in "120x", is refused by Number. When the option is
// absent the callers skip this and leave their sizes unchanged.
void ParseSize(const std::string& text, uint16_t& w, uint16_t& h) {
  size_t x = text.find('x');
  if (x == std::string::npos) throw UsageError{"a display size is WxH, not '" + text + "'"};
  w = static_cast<uint16_t>(Number(text.substr(0, x), 1, 0xFFFF, "display width"));
  h = static_cast<uint16_t>(Number(text.substr(x + 1), 1, 0xFFFF, "display height"));
}

// Shared by all commands that accept a password. Nothing is returned only when neither option was
// given; an empty password is an error, so callers can take a returned value as a real password.
std::optional<SecretString> Password(const Args& args) {
  std::optional<std::string> file = args.One("password-file");
  std::optional<std::string> text = args.One("password");
  if (file && text) throw UsageError{"give --password or --password-file, not both"};
  std::string value;
  if (file) {
    std::string error;
    std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(*file, error);
    if (!bytes) throw InputError{error};
    value.assign(bytes->begin(), bytes->end());
    WipeBytes(*bytes);
    // The password ends at the first CR or LF, so a file holding "abc" and a line break, in Unix
    // or Windows style, gives "abc". A file whose first line is blank ends in the empty-password
    // error below.
    size_t eol = value.find_first_of("\r\n");
    if (eol != std::string::npos) value.resize(eol);
  } else if (text) {
    value = *text;
  } else {
    return std::nullopt;
  }
  SecretString gbk = Gbk().FromUtf8Secret(value);
  WipeString(value);
  // The length is measured after conversion, since one UTF-8 character may take a different number
  // of bytes in GBK.
  if (gbk.str().size() > sources::kPasswordBytes)
    throw UsageError{"a password holds at most 31 bytes (GBK)"};
  if (gbk.empty()) throw UsageError{"the password is empty"};
  return gbk;
}

// Gives 1 to high, never 0, because 0 is what Single and Store set when a password is used
// instead. With high 127 a random value of 253 leaves 126 and gives 127, while 254 leaves 0 and
// gives 1.
uint8_t RandomSelector(unsigned high) {
  sources::SealServices services;
  return static_cast<uint8_t>(1 + services.Random() % high);
}

// Turns the error string of ReadPicture into an InputError, so callers can use the result without
// a check and Main exits with 1.
SealPicture LoadPicture(const std::string& path) {
  std::string error;
  std::optional<SealPicture> p = ReadPicture(path, error);
  if (!p) throw InputError{error};
  return std::move(*p);
}

// Without --bpp the smallest fitting depth is used. A requested depth may be larger than that but
// not smaller, so colours are not lost: if the picture needs 4 bits, 2 is refused and 8 is kept.
// `what` names the picture in the message.
unsigned ChooseDepth(const SealPicture& p, const std::optional<std::string>& bpp,
                     const std::string& what) {
  unsigned smallest = sources::SmallestSealDepth(p);
  if (!bpp) return smallest;
  unsigned depth = static_cast<unsigned>(Number(*bpp, 1, 24, "bpp"));
  // The range check above lets values such as 5 or 16 through, so the depth is also tested against
  // the set the format knows.
  if (!sources::IsSealDepth(depth)) throw UsageError{"bpp must be 1, 2, 4, 8 or 24"};
  if (depth < smallest)
    throw UsageError{what + " has more colours than " + std::to_string(depth) +
                     " bits per pixel hold; use at least " + std::to_string(smallest)};
  return depth;
}

// Reports a failed write itself and returns false instead of throwing; callers turn that into exit
// code 1.
bool Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string error;
  if (!WriteFileAtomically(path, bytes, error)) {
    std::cerr << "velumar-sealmaker: " << error << "\n";
    return false;
  }
  return true;
}

// Everything is checked and the seal is built in memory before the output file is touched, so a
// bad option leaves an existing OUT.sel as it was.
int Single(const Args& args) {
  if (args.positional.size() != 2) throw UsageError{"single needs PICTURE and OUT.sel"};
  SealPicture picture = LoadPicture(args.positional[0]);
  sources::SingleSealSpec spec;
  if (auto v = args.One("version"))
    spec.version = static_cast<uint16_t>(Number(*v, 4, 5, "version"));
  spec.bitsPerPixel = ChooseDepth(picture, args.One("bpp"), "the picture");
  spec.password = Password(args);
  std::optional<std::string> selector = args.One("selector");
  if (spec.password && selector) throw UsageError{"a password and a selector exclude each other"};
  // A password and a selector are alternatives. With a password the selector is 0; otherwise it is
  // the given number or a random one from 1 to 127. Store follows the same scheme but allows up to
  // 255.
  spec.selector = spec.password ? 0
                  : selector    ? static_cast<uint8_t>(Number(*selector, 1, 127, "selector"))
                                : RandomSelector(127);
  // The order matters: names[i] fills spec.texts[i], so the seal id is the first text. The limit
  // of 255 matches the one-byte text lengths that Inspect reads back from the header.
  const char* names[] = {"id", "text2", "text3", "text4"};
  for (size_t i = 0; i < 4; ++i)
    if (auto v = args.One(names[i])) spec.texts[i] = ToGbk(*v, 255, std::string("--") + names[i]);
  if (auto v = args.One("display")) ParseSize(*v, spec.displayWidth, spec.displayHeight);
  sources::SealWriteError error = sources::SealWriteError::kNone;
  std::optional<std::vector<uint8_t>> data = sources::WriteSingleSeal(picture, spec, &error);
  if (!data)
    throw UsageError{"the seal cannot be written (error " +
                     std::to_string(static_cast<int>(error)) + ")"};
  return Save(args.positional[1], *data) ? 0 : 1;
}

// ---- store --------------------------------------------------------------

// Splits at unescaped `sep`; backslashes stay for the next level.
std::vector<std::string> SplitEscaped(const std::string& s, char sep, size_t maxParts = 0) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      parts.back() += s.substr(i, 2);
      // A backslash and the character after it are copied as a pair, so that character is not
      // tested as a separator. A lone backslash at the end is copied like any other character.
      ++i;
    } else if (s[i] == sep && (maxParts == 0 || parts.size() < maxParts)) {
      parts.emplace_back();
    } else {
      parts.back() += s[i];
    }
  }
  return parts;
}

// Must run once and after the last split, since it drops the backslashes that protect separators.
// A doubled backslash becomes one, and a single one at the end of the text stays.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

// "VALUE:RIGHTS" with the value unescaped.
std::pair<std::string, uint16_t> ValueAndRights(const std::string& raw, const std::string& what) {
  // The split comes before unescaping so that a name may contain a colon: "A\:B:2" gives the name
  // "A:B" and the rights 2. No part limit is set, so an unescaped extra colon is refused instead
  // of ending up in the rights.
  std::vector<std::string> parts = SplitEscaped(raw, ':');
  if (parts.size() != 2) throw UsageError{what + " is NAME:RIGHTS, not '" + raw + "'"};
  return {Unescape(parts[0]), static_cast<uint16_t>(Number(parts[1], 0, 0xFFFF, what + " rights"))};
}

std::vector<uint8_t> Hex(const std::string& text) {
  if (text.size() % 2 != 0) throw UsageError{"hex bytes come in pairs: '" + text + "'"};
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    std::string pair = text.substr(i, 2);
    // The digits are tested first because std::stoul also accepts signs, blanks and a 0x prefix; a
    // pair such as "+1" would otherwise pass as a byte. "4a0f" gives the two bytes 4a and 0f.
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      throw UsageError{"not hex: '" + text + "'"};
    out.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return out;
}

// Builds the record list in a fixed order, store-wide records first and then each seal followed by
// the records that belong to it. Any error throws before Save is reached, so no partly built store
// is written.
int Store(const Args& args) {
  if (args.positional.size() != 1) throw UsageError{"store needs OUT.sel"};
  std::vector<std::string> seals = args.All("seal");
  if (seals.empty()) throw UsageError{"a store needs at least one --seal"};
  sources::StoreKey key;
  key.password = Password(args);
  std::optional<std::string> selector = args.One("selector");
  if (key.password && selector) throw UsageError{"a password and a selector exclude each other"};
  key.selector = key.password ? 0
                 : selector   ? static_cast<uint8_t>(Number(*selector, 1, 255, "selector"))
                              : RandomSelector(255);
  int32_t day = sources::DayStampOf(std::time(nullptr));
  if (auto d = args.One("date")) day = ParseDate(*d, "--date");

  // Every record takes the next number, and other records refer to it by that number. With one
  // certificate, one store record and one seal with a password and two bindings, the ids are 1, 2,
  // 3, 4 and then 5 and 6.
  uint32_t nextId = 1;
  const char* kStoreFull = "the store cannot hold more records";
  sources::StoreListBuilder list;
  // Maps the NAME of each --cert option to its record id. The certificates are added before the
  // seals so that a bind= item can look up an id that already exists; the names serve only this
  // run's lookups.
  std::map<std::string, uint32_t> certs;
  for (const std::string& c : args.All("cert")) {
    // The limit of 2 lets the file name contain equals signs without escaping.
    std::vector<std::string> parts = SplitEscaped(c, '=', 2);
    if (parts.size() != 2) throw UsageError{"--cert is NAME=FILE.der, not '" + c + "'"};
    std::string name = Unescape(parts[0]);
    if (certs.count(name)) throw UsageError{"certificate " + name + " given twice"};
    std::string error;
    std::optional<std::vector<uint8_t>> der = ReadFileBytes(Unescape(parts[1]), error);
    if (!der) throw InputError{error};
    certs[name] = nextId;
    if (!list.AddCertificate(nextId++, 0, *der))
      throw UsageError{"certificate " + name + ": the file is empty or too large"};
  }
  for (const std::string& r : args.All("store-record")) {
    std::vector<std::string> parts = SplitEscaped(r, ':');
    if (parts.size() != 2) throw UsageError{"--store-record is TYPE:HEX, not '" + r + "'"};
    uint16_t type = static_cast<uint16_t>(Number(parts[0], 90, 99, "a store-wide record type"));
    if (!list.AddRecord(type, nextId++, 0, Hex(parts[1])))
      throw UsageError{"--store-record '" + r + "' does not fit the store"};
  }
  for (const std::string& spec : seals) {
    // Values are kept still escaped and in lists, because bind, key-serial and user may be
    // repeated and need one more split at the colon before they are unescaped.
    std::map<std::string, std::vector<std::string>> fields;
    for (const std::string& item : SplitEscaped(spec, ',')) {
      std::vector<std::string> kv = SplitEscaped(item, '=', 2);
      // This also refuses an empty item, such as the one left by a trailing comma in the spec.
      if (kv.size() != 2) throw UsageError{"--seal item '" + item + "' is not KEY=VALUE"};
      fields[kv[0]].push_back(kv[1]);
    }
    // Reads a key that may occur at most once and unescapes its value. With `required` set it
    // throws when the key is missing, which is why those callers dereference the result directly.
    auto single = [&](const char* name, bool required) -> std::optional<std::string> {
      auto it = fields.find(name);
      if (it == fields.end()) {
        if (required) throw UsageError{std::string("--seal needs ") + name + "="};
        return std::nullopt;
      }
      if (it->second.size() != 1) throw UsageError{std::string("--seal has ") + name + "= twice"};
      return Unescape(it->second[0]);
    };
    // Unknown keys are refused before anything else is read from the spec, so a misspelt key stops
    // the command and is not silently ignored.
    for (const auto& [k, v] : fields) {
      static const char* allowed[] = {"picture", "id",       "name", "bpp",        "display",
                                      "expires", "password", "bind", "key-serial", "user"};
      if (std::find(std::begin(allowed), std::end(allowed), k) == std::end(allowed))
        throw UsageError{"--seal has an unknown key '" + k + "'"};
    }
    std::string picturePath = *single("picture", true);
    SealPicture picture = LoadPicture(picturePath);
    std::string sealId = ToGbk(*single("id", true), 63, "a seal id");
    std::string name = ToGbk(*single("name", true), 195, "a seal name");
    unsigned depth = ChooseDepth(picture, single("bpp", false), picturePath);
    // Both sizes stay 0 when display= is absent, and likewise the expiry stays 0 when expires= is
    // absent; AddSeal receives these zeros.
    uint16_t dw = 0, dh = 0;
    if (auto d = single("display", false)) ParseSize(*d, dw, dh);
    uint32_t expiry = 0;
    if (auto e = single("expires", false)) expiry = static_cast<uint32_t>(ParseDate(*e, "expires"));
    // The id is kept because the password, binding and user records added below name it as the
    // seal they belong to.
    uint32_t sealRecordId = nextId++;
    if (!list.AddSeal(sealRecordId, expiry, sealId, name, dw, dh, picture, depth))
      throw UsageError{"the seal " + picturePath + " cannot be written"};
    if (auto pw = single("password", false)) {
      SecretString gbk(ToGbk(*pw, sources::kPasswordBytes, "a seal password"));
      if (gbk.empty()) throw UsageError{"a seal password is empty"};
      if (!list.AddPassword(nextId++, sealRecordId, gbk.str())) throw UsageError{kStoreFull};
    }
    for (const std::string& raw : fields["bind"]) {
      auto [cert, rights] = ValueAndRights(raw, "bind");
      // Names are compared after unescaping on both sides, so a certificate name containing a
      // colon or an equals sign matches however it had to be escaped in each option.
      auto it = certs.find(cert);
      if (it == certs.end()) throw UsageError{"bind names an unknown certificate '" + cert + "'"};
      if (!list.AddBinding(sources::kRecordCertificateBinding, nextId++, sealRecordId, it->second,
                           rights))
        throw UsageError{kStoreFull};
    }
    for (const std::string& raw : fields["key-serial"]) {
      auto [serial, rights] = ValueAndRights(raw, "key-serial");
      // Each key-serial= item makes two records: the serial itself, with parent 0, and a binding
      // under the seal that points to it through serialId. The same serial given for two seals is
      // therefore stored twice.
      uint32_t serialId = nextId++;
      if (!list.AddKeySerial(serialId, 0, ToGbk(serial, 127, "a key serial")) ||
          !list.AddBinding(sources::kRecordKeySerialBinding, nextId++, sealRecordId, serialId,
                           rights))
        throw UsageError{kStoreFull};
    }
    // All users of a seal go into one list record, unlike bindings, which take a record each. A
    // seal without user= items gets no list record.
    std::vector<sources::UserEntry> users;
    for (const std::string& raw : fields["user"]) {
      auto [user, rights] = ValueAndRights(raw, "user");
      users.push_back({ToGbk(user, 63, "a user name"), rights});
    }
    if (!users.empty() && !list.AddUserList(nextId++, sealRecordId, users))
      throw UsageError{kStoreFull};
  }
  // The list is closed only after the last seal. WriteSealStore then wraps the finished records
  // with the key and the day, and an empty result signals failure.
  std::vector<uint8_t> records = list.Finish();
  std::vector<uint8_t> data = sources::WriteSealStore(records, key, day);
  if (data.empty()) throw UsageError{"the store cannot be written"};
  return Save(args.positional[0], data) ? 0 : 1;
}

// ---- inspect ------------------------------------------------------------

std::string Json(const std::string& gbk) {
  std::string utf8 = Gbk().ToUtf8(gbk);
  std::string out = "\"";
  for (char ch : utf8) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would count
    // as control characters in the test below; the cast prevents that.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string HexText(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The JSON is collected in a string stream and printed only once it is complete, so an error
// leaves stdout empty and a script does not receive half an object. A password is asked for only
// in the store branch, as the single-seal header is printed without one.
int Inspect(const Args& args) {
  if (args.positional.size() != 1) throw UsageError{"inspect needs FILE"};
  std::string error;
  std::optional<std::vector<uint8_t>> data = ReadFileBytes(args.positional[0], error);
  if (!data) throw InputError{error};
  bytes::View v(*data);
  if (v.size() < 28 || v.u32(0) != sources::kSealMarker) {
    std::cerr << "velumar-sealmaker: not seal data (no LAES marker)\n";
    return 1;
  }
  std::ostringstream out;
  uint16_t version = v.u16(24);
  // The unsigned{} around 8-bit fields makes the stream print a number; a uint8_t would otherwise
  // come out as a character.
  out << "{\n  \"marker\": \"LAES\",\n  \"length\": " << v.u32(4) << ",\n  \"version\": " << version
      << ",\n  \"selector\": " << unsigned{v.u8(28)};
  if (version == sources::kSingleSealVersion4 || version == sources::kSingleSealVersion5) {
    if (!v.has(0, sources::kSingleSealHeaderBytes)) {
      std::cerr << "velumar-sealmaker: single-seal header cut short\n";
      return 1;
    }
    out << ",\n  \"form\": \"single\",\n  \"payloadLength\": " << v.u32(36)
        << ",\n  \"displayWidth\": " << v.u16(40) << ",\n  \"displayHeight\": " << v.u16(42)
        << ",\n  \"width\": " << v.u16(44) << ",\n  \"height\": " << v.u16(46)
        << ",\n  \"bitsPerPixel\": " << unsigned{v.u8(48)} << ",\n  \"texts\": [";
    // The four text lengths are single bytes at offsets 49 to 52, and the texts follow the header
    // back to back. With lengths 3, 0, 2 and 0 they start 0, 3, 3 and 5 bytes after the header, so
    // an empty text still takes its place in the array.
    size_t pos = sources::kSingleSealHeaderBytes;
    for (size_t i = 0; i < 4; ++i) {
      size_t n = v.u8(49 + i);
      out << (i ? ", " : "") << Json(v.text(pos, n));
      pos += n;
    }
    out << "]\n}\n";
    std::cout << out.str();
    return 0;
  }
  if (version != sources::kSealStoreVersion) {
    std::cerr << "velumar-sealmaker: unknown version " << version << "\n";
    return 1;
  }
  CliUi ui;
  ui.password = Password(args);
  sources::SealServices services;
  services.ui = &ui;
  sources::SealStore store;
  if (!sources::OpenSealStore(store, *data, services)) {
    std::cerr << "velumar-sealmaker: the store cannot be opened (wrong password or damaged data)\n";
    return 1;
  }
  out << ",\n  \"form\": \"store\",\n  \"day\": " << store.writtenDay()
      << ",\n  \"recordListLength\": " << store.records().size() << ",\n  \"records\": [";
  bool first = true;
  for (const sources::StoreRecord& r : store.list()) {
    bytes::View rec(store.Bytes(r));
    out << (first ? "\n" : ",\n") << "    {\"type\": " << r.type << ", \"id\": " << r.id
        << ", \"parent\": " << r.parent << ", \"length\": " << r.length;
    first = false;
    if (r.type == sources::kRecordSeal) {
      // If the fields of a seal record cannot be read, default values are printed and the listing
      // goes on with the next record.
      sources::SealRecordFields f = store.SealFields(r).value_or(sources::SealRecordFields{});
      out << ", \"sealId\": " << Json(f.sealId) << ", \"name\": " << Json(f.name)
          << ", \"expires\": " << f.expiry << ", \"bitsPerPixel\": " << unsigned{f.bitsPerPixel}
          << ", \"displayWidth\": " << f.displayWidth << ", \"displayHeight\": " << f.displayHeight
          << ", \"width\": " << f.width << ", \"height\": " << f.height;
    } else if (r.type == sources::kRecordCertificate) {
      std::span<const uint8_t> der = store.CertificateDer(r);
      crypto::Sha1Value sha = crypto::Sha1Digest(der);
      out << ", \"certificateBytes\": " << der.size() << ", \"sha1\": \"" << HexText(sha) << "\"";
    } else if (r.type == sources::kRecordKeySerial) {
      out << ", \"keySerial\": " << Json(rec.text(24, rec.size() - 24));
    } else if (r.type == sources::kRecordUserList) {
      out << ", \"users\": [";
      // The count stands at offset 14 and the entries begin at 20. Each has 6 fixed bytes, with
      // the rights at 2 and the name length at 5, followed by the name: a name of 4 bytes moves
      // pos from 20 to 30. The loop also stops when the record ends before the stated count is
      // reached.
      size_t n = rec.u16(14), pos = 20;
      for (size_t i = 0; i < n && rec.has(pos, 6); ++i) {
        size_t len = rec.u8(pos + 5);
        out << (i ? ", " : "") << "{\"name\": " << Json(rec.text(pos + 6, len))
            << ", \"rights\": " << rec.u16(pos + 2) << "}";
        pos += 6 + len;
      }
      out << "]";
    } else if (r.type == sources::kRecordPassword && r.parent != 0) {
      out << ", \"protected\": "
          << (rec.u8(14) == sources::kPasswordProtectedFlag ? "true" : "false");
    } else if (r.type >= sources::kRecordBindingFirst && r.type <= sources::kRecordBindingLast) {
      sources::StoreBinding b = store.Binding(r).value_or(sources::StoreBinding{});
      out << ", \"boundId\": " << b.boundId << ", \"rights\": " << b.rights;
    } else if (r.type != sources::kRecordEnd) {
      out << ", \"body\": \"" << HexText(rec.sub(14, rec.size() - 14)) << "\"";
    }
    out << "}";
  }
  out << "\n  ]\n}\n";
  std::cout << out.str();
  return 0;
}

// ---- decode -------------------------------------------------------------

int Decode(const Args& args) {
  if (args.positional.size() != 2) throw UsageError{"decode needs FILE and OUT.png or OUT.bmp"};
  const std::string& outPath = args.positional[1];
  // The ending alone selects the output format and is checked before the input is read. Only
  // all-lower and all-upper case are accepted, so "a.Bmp" is refused.
  bool bmp = outPath.size() >= 4 && (outPath.compare(outPath.size() - 4, 4, ".bmp") == 0 ||
                                     outPath.compare(outPath.size() - 4, 4, ".BMP") == 0);
  bool png = outPath.size() >= 4 && (outPath.compare(outPath.size() - 4, 4, ".png") == 0 ||
                                     outPath.compare(outPath.size() - 4, 4, ".PNG") == 0);
  if (!bmp && !png) throw UsageError{"the output is a .png or .bmp file"};
  std::string error;
  std::optional<std::vector<uint8_t>> data = ReadFileBytes(args.positional[0], error);
  if (!data) throw InputError{error};

  CliUi ui;
  ui.password = Password(args);
  if (auto pick = args.One("pick")) ui.pick = Gbk().FromUtf8(*pick);
  if (auto sp = args.One("seal-password")) ui.sealPassword = Gbk().FromUtf8Secret(*sp);
  sources::SealServices services;
  services.ui = &ui;
  time_t today = std::time(nullptr);
  if (auto t = args.One("today")) today = DateTime(*t);
  // The clock returns one fixed time, so each expiry test in this run sees the same moment,
  // whether it came from --today or from the system.
  services.now = [today] { return today; };
  std::vector<std::vector<uint8_t>> own;
  for (const std::string& path : args.All("own-cert")) {
    std::optional<std::vector<uint8_t>> der = ReadFileBytes(path, error);
    if (!der) throw InputError{error};
    own.push_back(*der);
  }
  // The function refers to `own` instead of copying it, so the list must outlive every use of
  // `services`. A certificate counts as the user's when its bytes are identical to one of the
  // files.
  services.isOwnCertificate = [&own](std::span<const uint8_t> der) {
    for (const auto& o : own)
      if (o.size() == der.size() && std::equal(o.begin(), o.end(), der.begin())) return true;
    return false;
  };
  sources::SealStoreOptions options;
  options.pick = true;
  options.check = args.options.count("check") > 0;
  options.messages = true;

  sources::DecodedSeal seal;
  std::string sealId;
  bool ok = sources::DecodeSealStore(*data, seal, &sealId, options, nullptr, services);
  // The single-seal form is tried whenever the store form does not succeed, whatever the reason,
  // so the final message cannot say which of the two was meant.
  if (!ok) ok = sources::DecodeSingleSeal(*data, seal, &sealId, nullptr, true, services);
  if (!ok) {
    std::cerr << "velumar-sealmaker: the seal data cannot be decoded\n";
    return 1;
  }
  bool written =
      bmp ? WriteBmp(outPath, seal.picture, error) : WritePng(outPath, seal.picture, error);
  if (!written) {
    std::cerr << "velumar-sealmaker: " << error << "\n";
    return 1;
  }
  // The export comes from the buffer that was given to the decoders, not from a second read of the
  // input file. It is written after the picture, so if it fails the picture is already on disk and
  // the exit code is 1.
  if (auto e = args.One("export"))
    if (!Save(*e, *data)) return 1;
  std::cout << "{\"sealId\": " << Json(sealId) << ", \"width\": " << seal.picture.width
            << ", \"height\": " << seal.picture.height
            << ", \"displayWidth\": " << seal.displayWidth
            << ", \"displayHeight\": " << seal.displayHeight << "}\n";
  return 0;
}

// One row of Main's table. `options` lists the names that take a value and `flags` those that do
// not; Parse refuses all others, so an option read by a command must also be listed here.
struct Command {
  const char* name;
  const char* help;
  int (*run)(const Args&);
  std::vector<std::string> options;
  std::vector<std::string> flags;
};

int Main(int argc, char** argv) {
  const Command commands[] = {
      {"single",
       kSingleHelp,
       Single,
       {"version", "bpp", "password-file", "password", "selector", "id", "text2", "text3", "text4",
        "display"},
       {}},
      {"store",
       kStoreHelp,
       Store,
       {"password-file", "password", "selector", "date", "cert", "store-record", "seal"},
       {}},
      {"inspect", kInspectHelp, Inspect, {"password", "password-file"}, {}},
      {"decode",
       kDecodeHelp,
       Decode,
       {"password", "password-file", "pick", "seal-password", "today", "own-cert", "export"},
       {"check"}},
  };
  // The count is tested first, since argv[1] may only be read when an argument is there. A call
  // without arguments prints the same help but exits with 2, as a usage error, while asking for
  // help exits with 0.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::cout << kMainHelp;
    return argc < 2 ? 2 : 0;
  }
  for (const Command& c : commands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    try {
      Args args = Parse(argc, argv, 2, c.options, c.flags);
      // Help is handled after parsing but before the command runs, so "single --help" works
      // without the positionals. An unknown option on the same line still ends in an error,
      // because Parse throws first.
      if (args.help) {
        std::cout << c.help;
        return 0;
      }
      return c.run(args);
    } catch (const UsageError& e) {
      std::cerr << "velumar-sealmaker " << c.name << ": " << e.message << "\n";
      return 2;
    } catch (const InputError& e) {
      std::cerr << "velumar-sealmaker " << c.name << ": " << e.message << "\n";
      return 1;
    }
  }
  std::cerr << "velumar-sealmaker: unknown command '" << argv[1] << "'\n" << kMainHelp;
  return 2;
}

}  // namespace
}  // namespace velumar::tools

int main(int argc, char** argv) { return velumar::tools::Main(argc, argv); }
