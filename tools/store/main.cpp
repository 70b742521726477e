// velumar-store: turns text store data into the binary page store data that
// seal servers keep, and prints binary page store data as JSON.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "control/store/binary_page.h"
#include "control/store/binary_record.h"
#include "control/store/pack.h"
#include "crypto/base64.h"
#include "handwriting/ink.h"
#include "platform/digest.h"
#include "platform/secure.h"
#include "platform/text/ansi.h"
#include "tools/common/input_file.h"
#include "tools/common/json.h"
#include "tools/common/output_file.h"

namespace {

using namespace velumar;
namespace store = velumar::control::store;
using tools::Json;

// Converts between text store data and binary page store data in both directions. Pack first
// collects the options into one store::PackOptions, with per-seal entries keyed by the seal's GBK
// name, and only then reads TEXT, packs it and writes base64. Unpack decodes base64 where needed,
// reads the page, then reads each entry's seal record separately, so one rejected record does not
// hide the others. Names and texts are GBK inside, UTF-8 on the command line and in the output.
// Status 2 means the command line was not accepted, 1 that the data or files failed.
constexpr const char* kUsage =
    "usage: velumar-store pack TEXT OUT [--time SECONDS] [--place-time SECONDS] [--fields LIST]\n"
    "                                    [per-seal options]\n"
    "       velumar-store unpack FILE\n"
    "       velumar-store --help\n"
    "\n"
    "pack    reads text store data (records \"VelumarDataBegin::\" ... \"::VelumarDataEnd;\",\n"
    "        as GetStoreData writes them) from TEXT and writes binary page store data in\n"
    "        base64 to the new file OUT (it must not exist yet). Each record becomes one\n"
    "        binary seal record with a random key multiplier. Flags are set for the parts\n"
    "        a record carries: x and y, the signature (signed at placement), the\n"
    "        certificate beside a raw signature, the seal data or, for a seal kept by\n"
    "        reference, its seal id. Text records carry no times: --time gives the seal\n"
    "        time and --place-time the second time (seconds since 1970, UTC; default 0,\n"
    "        the place time defaults to the seal time). Text records carry no protected\n"
    "        fields either: --fields gives every record the field names of LIST, joined\n"
    "        by \";\" (each 1 to 63 bytes in the GBK code page).\n"
    "        Refused, with a message naming the record: a record without seal_name, a name\n"
    "        used twice, a seal_name, seal_position, user_id or seal_id longer than 63\n"
    "        bytes, a raw signature without cert_content, cert_content beside a PKCS#7\n"
    "        signature, a record without seal data or seal id (a handwritten seal, whose\n"
    "        record carries \"seal_ink:\", needs neither: it is written as a canvas record,\n"
    "        flags 0x0002 | 0x2000, with its canvas size and ink as the data part).\n"
    "        Not carried by the binary form: cert_id (keySerial; a reader takes it from\n"
    "        the certificate), the seal's keyDn and owner name (also from the certificate),\n"
    "        and seal_id when the record also has seal_data (a reader takes the id from\n"
    "        the seal data).\n"
    "\n"
    "unpack  reads binary page store data (base64 text, or the decoded bytes) from FILE\n"
    "        and prints it as JSON: the page flags and protection digest, then one object\n"
    "        per seal with its name, anchor id and every field of its binary seal record;\n"
    "        a canvas seal shows its canvas size, its ink and each stroke's colour and\n"
    "        point count.\n"
    "        Texts are printed in UTF-8 (converted from the GBK code page); binary values\n"
    "        in base64, password digests in hexadecimal.\n";

// Takes a whole decimal number from 0 to 4294967295 and leaves out untouched on failure. The end
// == text test catches an empty argument, the *end test a tail as in "12s". errno is cleared first
// because strtoll sets it on overflow but does not reset it on success.
bool ParseSeconds(const char* text, time_t& out) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 0xFFFFFFFFll) return false;
  out = static_cast<time_t>(v);
  return true;
}

// Field names joined by ";", each 1 to 63 bytes in GBK; false names the bad one.
bool ParseFieldList(const std::string& utf8, std::vector<std::string>& out, std::string& bad) {
  // Converting before splitting makes the 63-byte limit count GBK bytes, where a Chinese character
  // takes 2 and not 3 as in UTF-8. Cutting GBK text at ";" cannot split a character: the second
  // byte of a pair is 0x40 or higher and ";" is 0x3B.
  text::AnsiCodec gbk(936);
  std::string list = gbk.FromUtf8(utf8);
  // The test is <= so that an empty last name is still seen. For "a;b" start goes 0, 2, 4 and the
  // loop ends; for "a;" it goes 0, 2, and the empty name at 2 is refused. An empty list is refused
  // the same way.
  for (size_t start = 0; start <= list.size();) {
    size_t semi = std::min(list.find(';', start), list.size());
    std::string name = list.substr(start, semi - start);
    if (name.empty() || name.size() > 63 || name.find('\0') != std::string::npos) {
      // Names accepted before the bad one stay in out, so a caller must not use the list after
      // false.
      bad = gbk.ToUtf8(name);
      return false;
    }
    out.push_back(std::move(name));
    start = semi + 1;
  }
  return true;
}

// The password of a password file: its first line without the line end, in
// GBK, at most 31 bytes. The file's bytes and the text are wiped after use.
bool ReadPasswordFile(const std::string& path, SecretString& out, std::string& error) {
  std::optional<std::vector<uint8_t>> bytes = tools::ReadInputFile(path, 4096, error);
  if (!bytes) return false;
  std::string line(bytes->begin(), bytes->end());
  SecureZero(bytes->data(), bytes->size());
  size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  // The carriage return is looked for after the cut at the newline, so a first line ending in
  // "\r\n" and one ending in "\n" give the same password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  text::AnsiCodec gbk(936);
  out = gbk.FromUtf8Secret(line);
  WipeString(line);
  // The length is checked after the conversion because the limit counts GBK bytes, not the UTF-8
  // bytes of the file. An empty password passes; one that is too long is cleared before returning,
  // so the caller never holds it.
  if (out.size() > 31) {
    error = path + ": the password is longer than 31 bytes in the GBK code page";
    out.clear();
    return false;
  }
  return true;
}

// N has to be the digest length of the algorithm: SealOption pairs 20 with SHA-1 and 16 with MD5.
// The caller spells it out because the size of the returned array is fixed at compile time.
template <size_t N>
std::array<uint8_t, N> DigestOf(digest::Algorithm algorithm, const SecretString& password) {
  std::array<uint8_t, N> out{};
  digest::Compute(algorithm, {reinterpret_cast<const uint8_t*>(password.c_str()), password.size()},
                  out);
  return out;
}

// One per-seal option: "--picture NAME" and the like, or "--x NAME=VALUE".
// Returns false after a message.
bool SealOption(std::string_view option, const std::string& argument, store::PackOptions& options) {
  text::AnsiCodec gbk(936);
  // These two options take a bare seal name, so their whole argument is the name, even with "=" in
  // it. The others are split into name and value.
  const bool flag = option == "--picture" || option == "--position-locked";
  std::string name = argument, value;
  if (!flag) {
    // The split is at the first "=": "s1=a=b" gives the name "s1" and the value "a=b". A value
    // such as a file path may therefore contain "=", while the name before it cannot.
    size_t eq = argument.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "velumar-store: %.*s needs NAME=VALUE, not \"%s\"\n",
                   static_cast<int>(option.size()), option.data(), argument.c_str());
      return false;
    }
    name = argument.substr(0, eq);
    value = argument.substr(eq + 1);
  }
  if (name.empty()) {
    std::fprintf(stderr, "velumar-store: %.*s needs a seal name\n", static_cast<int>(option.size()),
                 option.data());
    return false;
  }
  // The subscript creates the seal's entry on first use and finds it again later, so several
  // options for one seal add up in the same entry. The key is converted to GBK because the names
  // in the text records are GBK.
  store::SealPackOptions& seal = options.seals[gbk.FromUtf8(name)];
  if (option == "--picture") {
    seal.picture = true;
  } else if (option == "--position-locked") {
    seal.positionLocked = true;
  } else if (option == "--sequence") {
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(value.c_str(), &end, 10);
    // The upper bound is the largest int32_t, so the cast below loses nothing. Zero is refused
    // like a negative number.
    if (errno != 0 || end == value.c_str() || *end != '\0' || n < 1 || n > 2147483647) {
      std::fprintf(stderr, "velumar-store: --sequence %s: not a number from 1 to 2147483647\n",
                   argument.c_str());
      return false;
    }
    seal.sequenceNo = static_cast<int32_t>(n);
  } else if (option == "--fields") {
    // Parsed into a local list and moved over only when every name is good. A second --fields for
    // the same seal therefore replaces the first list instead of extending it.
    std::vector<std::string> fields;
    std::string bad;
    if (!ParseFieldList(value, fields, bad)) {
      std::fprintf(stderr,
                   "velumar-store: --fields %s: \"%s\" is not a field name of 1 to 63 bytes\n",
                   argument.c_str(), bad.c_str());
      return false;
    }
    seal.fieldList = std::move(fields);
  } else {
    // Whatever is not handled above lands here as a password option whose value is a file path.
    // The last else below stands for --lock-password, so an option added to IsSealOption needs its
    // own branch before this one.
    SecretString password;
    std::string error;
    if (!ReadPasswordFile(value, password, error)) {
      std::fprintf(stderr, "velumar-store: %.*s %s: %s\n", static_cast<int>(option.size()),
                   option.data(), name.c_str(), error.c_str());
      return false;
    }
    if (option == "--protect-password")
      seal.protectPwdDigest = DigestOf<20>(digest::Algorithm::kSha1, password);
    else if (option == "--delete-password")
      seal.deletePwdDigest = DigestOf<16>(digest::Algorithm::kMd5, password);
    else
      seal.posLockPwdDigest = DigestOf<16>(digest::Algorithm::kMd5, password);
  }
  return true;
}

// --fields is left out on purpose of this list: it has a general and a per-seal form, and Pack
// tells them apart before it asks here.
bool IsSealOption(std::string_view a) {
  return a == "--picture" || a == "--position-locked" || a == "--sequence" ||
         a == "--delete-password" || a == "--protect-password" || a == "--lock-password";
}

int Pack(int argc, char** argv) {
  std::vector<std::string> files;
  store::PackOptions options;
  bool placeGiven = false;
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    // Each option that takes a value also requires a following argument. One in last place matches
    // none of these branches and is reported by the "--" branch below.
    if ((a == "--time" || a == "--place-time") && i + 1 < argc) {
      time_t& slot = a == "--time" ? options.sealTime : options.placeTime;
      if (!ParseSeconds(argv[++i], slot)) {
        // The index already stands on the value, so the option's own name is one step back.
        std::fprintf(stderr, "velumar-store: %s needs seconds from 0 to 4294967295\n", argv[i - 1]);
        return 2;
      }
      if (a == "--place-time") placeGiven = true;
    } else if (a == "--fields" && i + 1 < argc && std::strchr(argv[i + 1], '=') != nullptr) {
      if (!SealOption(a, argv[++i], options)) return 2;
    } else if (a == "--fields" && i + 1 < argc) {
      std::string bad;
      // The names are appended to the general list, so repeating this form extends it, unlike the
      // per-seal form.
      if (!ParseFieldList(argv[++i], options.fieldList, bad)) {
        std::fprintf(stderr,
                     "velumar-store: --fields: \"%s\" is not a field name of 1 to 63 bytes\n",
                     argv[i]);
        return 2;
      }
    } else if (IsSealOption(a) && i + 1 < argc) {
      if (!SealOption(a, argv[++i], options)) return 2;
    } else if (a.substr(0, 2) == "--") {
      std::fprintf(stderr, "velumar-store: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    } else {
      // Anything not starting with "--" counts as a file name; the first is TEXT and the second
      // OUT, wherever they stand among the options.
      files.emplace_back(a);
    }
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  // Done after the loop because --time may follow --place-time. "--time 100" alone gives 100 for
  // both; "--place-time 50 --time 100" keeps 50. A flag is needed since 0 is also a valid place
  // time.
  if (!placeGiven) options.placeTime = options.sealTime;
  std::vector<uint8_t> text;
  if (!tools::ReadToolInput("velumar-store", files[0], text)) return 1;
  std::vector<uint8_t> page;
  std::string error;
  std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
  // Packing comes before any output is opened, so a refused record leaves no OUT file behind.
  if (!store::PackTextStoreData(view, options, page, error)) {
    // The message quotes names from the records, in GBK.
    std::fprintf(stderr, "velumar-store: %s: %s\n", files[0].c_str(),
                 text::AnsiCodec(936).ToUtf8(error).c_str());
    return 1;
  }
  const std::string encoded = crypto::Base64Encode(page);
  return tools::WriteNewFile("velumar-store", files[1],
                             {reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size()})
             ? 0
             : 1;
}

// Writes the record's keys into the JSON object that Unpack has already opened and will close, so
// it must be called between those two steps. Keys that depend on a flag are left out when the flag
// is off, which lets a reader tell "not set" from a value of zero.
void RecordJson(Json& j, const control::SealRecord& r) {
  j.Key("reservedFlag").Bool(r.reservedFlag);
  j.Key("isImageSeal").Bool(r.isImageSeal);
  j.Key("isCanvasImage").Bool(r.isCanvasImage);
  j.Key("moved").Bool(r.moved);
  if (r.moved) {
    j.Key("posX").Number(r.posX);
    j.Key("posY").Number(r.posY);
  }
  j.Key("positionLocked").Bool(r.positionLocked);
  j.Key("signedAtPlacement").Bool(r.digestSigned);
  j.Key("storeByReference").Bool(r.storeByReference);
  j.Key("zoom").Number(r.zoom);
  j.Key("sequenceNo").Number(r.sequenceNo);
  j.Key("placeTime").Number(static_cast<long long>(r.placeTime));
  j.Key("sealTime").Number(static_cast<long long>(r.sealTime));
  j.Key("htmlDigest").Base64(r.htmlDigest);
  j.Key("currentUser").Text(r.currentUser);
  // Each password digest is printed only when its set flag is on; a missing key means there is no
  // such password, not an all-zero digest.
  if (r.protectPwdSet) j.Key("protectPwdDigest").Hex(r.protectPwdDigest);
  if (r.deletePwdSet) j.Key("deletePwdDigest").Hex(r.deletePwdDigest);
  if (r.sealPwdSet) j.Key("sealPwdDigest").Hex(r.sealPwdDigest);
  if (r.posLockPwdSet) j.Key("posLockPwdDigest").Hex(r.posLockPwdDigest);
  j.Key("comments");
  j.Open('[');
  for (const std::string& c : r.comments) j.Text(c);
  j.Close(']');
  j.Key("fieldList");
  j.Open('[');
  for (const std::string& f : r.fieldList) j.Text(f);
  j.Close(']');
  j.Key("signature").Base64(r.signature);
  j.Key("certificate").Base64(r.certificate);
  // The data part takes one of three forms: canvas size and ink, a seal id, or the seal data
  // itself. The canvas test comes first and so wins over the other flags.
  if (r.isCanvasImage) {
    j.Key("canvasWidth").Number(r.canvasWidth);
    j.Key("canvasHeight").Number(r.canvasHeight);
    j.Key("inkData").Base64(r.inkData);
    if (r.shortCanvasPart) j.Key("shortCanvasPart").Base64(*r.shortCanvasPart);
    // The stroke list is worked out from the same ink bytes that were just printed as base64; it
    // sums up each stroke by colour and number of points and leaves out the points themselves.
    handwriting::InkStore ink;
    ink.Parse(r.inkData);
    j.Key("strokes");
    j.Open('[');
    for (const handwriting::InkStroke& s : ink.strokes()) {
      j.Open('{');
      j.Key("colour").Number(s.colour);
      j.Key("points").Number(static_cast<long long>(s.points.size()));
      j.Close('}');
    }
    j.Close(']');
  } else if (r.storeByReference && !r.isImageSeal) {
    // Reached only by a seal kept by reference that is not an image seal; an image seal prints its
    // data even when storeByReference is set.
    j.Key("sealId").Text(r.sealId);
  } else {
    j.Key("sealData").Base64(r.sealData);
  }
}

int Unpack(int argc, char** argv) {
  // Three arguments are the program, "unpack" and FILE, so this command accepts no options.
  if (argc != 3) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::vector<uint8_t> bytes;
  if (!tools::ReadToolInput("velumar-store", argv[2], bytes)) return 1;
  // FILE may hold either form. The view passed to the decoder points into bytes, which works
  // because the decoded result is complete before the assignment replaces the old content.
  if (tools::LooksLikeBase64(bytes)) {
    bytes = crypto::Base64Decode(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // Without a valid page nothing is printed on stdout; a failure inside a single record is handled
  // further down instead.
  std::optional<store::BinaryPage> page = store::ReadBinaryPage(bytes);
  if (!page) {
    std::fprintf(stderr,
                 "velumar-store: %s: not binary page store data (bad length, version or MD5)\n",
                 argv[2]);
    return 1;
  }
  text::AnsiCodec ansi(936);
  Json j(ansi);
  j.Open('{');
  j.Key("pageFlags").Number(page->flags);
  j.Key("protectPwdSet").Bool(page->protectPwdSet());
  if (page->protectPwdSet()) j.Key("protectPwdDigest").Hex(page->protectPwdDigest);
  j.Key("seals");
  j.Open('[');
  int bad = 0;
  for (const store::PageEntry& e : page->entries) {
    j.Open('{');
    j.Key("name").Text(e.name);
    j.Key("anchorId").Text(e.anchorId);
    j.Key("recordBytes").Number(static_cast<long long>(e.record.size()));
    // An entry with an empty record shows recordBytes 0 and no record fields, and is not counted
    // as bad.
    if (!e.record.empty()) {
      std::optional<control::SealRecord> r = store::ReadBinarySealRecord(e.record);
      if (r) {
        RecordJson(j, *r);
      } else {
        // The error key takes the place of the record's fields, so the object stays valid JSON and
        // the loop goes on with the next seal.
        j.Key("error").Text("seal record rejected (bad length, version, MD5 or layout)");
        ++bad;
      }
    }
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
  std::printf("%s\n", j.out().c_str());
  // The JSON is printed in full even when records were rejected; a script has to look at the exit
  // status or the error keys to notice them.
  return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::printf("%s", kUsage);
    return 0;
  }
  // --help in any later place wins over running the command, and is looked for before the command
  // word is checked, so nothing is read or written in that case.
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::printf("%s", kUsage);
      return 0;
    }
  }
  if (command == "pack") return Pack(argc, argv);
  if (command == "unpack") return Unpack(argc, argv);
  std::fprintf(stderr, "velumar-store: unknown command %s\n%s", argv[1], kUsage);
  return 2;
}
