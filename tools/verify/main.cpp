// velumar-verify: checks the seals and signatures of a saved page without a
// browser and without a user, and says what holds and what does not.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "control/store/verify_page.h"
#include "platform/crypto.h"
#include "tools/common/input_file.h"

namespace {

using namespace velumar;
namespace store = velumar::control::store;

// A script can rely on these three: 1 means a report was delivered whose verdict is not kValid,
// and 2 means no usable verdict, which also covers a report that could not be written. kUsage
// states the same codes, so a change here has to be made there too.
constexpr int kExitValid = 0;
constexpr int kExitNotValid = 1;
constexpr int kExitUsage = 2;

// Goes to stdout for --help and to stderr through Usage, so asking for help leaves stderr empty.
constexpr const char* kUsage =
    "usage: velumar-verify PAGE.html [--store-field NAME] [--store FILE] [--form NAME]\n"
    "                      [--ca FILE|DIR] [--crl FILE] [--at TIME] [--json] [--explain]\n"
    "                      [--server URL] [--code-page N]\n"
    "       velumar-verify --help\n"
    "\n"
    "Checks every seal of a saved page: the document check (the digest of the data the\n"
    "seal protects against the one stored with it), the seal check (its signature), and\n"
    "its signer's certificate (validity at the seal's time, key usage, and with --ca the\n"
    "chain to the given trust anchors). Nothing is drawn, no dialog is shown and nothing\n"
    "is fetched: seals kept by reference on a seal server are reported as not checked\n"
    "unless --server names that server.\n"
    "\n"
    "  --store-field NAME  the hidden field holding the store data (default: the first\n"
    "                      hidden field whose value reads as store data)\n"
    "  --store FILE        the store data from FILE (text, or binary page data in\n"
    "                      base64 or decoded) instead of the page; the page's store\n"
    "                      field (named by --store-field, or found as above) still\n"
    "                      counts as empty\n"
    "  --form NAME         look for the store field in this form only\n"
    "  --ca FILE|DIR       trust anchors: PEM or DER certificates in FILE, or in every\n"
    "                      file of DIR (files holding no certificate are skipped)\n"
    "  --crl FILE          revocation lists (PEM or DER); the signer's certificate must\n"
    "                      be covered by a list of its issuer and not be in it (the\n"
    "                      lists' dates are not checked)\n"
    "  --at TIME           check certificates at TIME (seconds since 1970, or UTC\n"
    "                      YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS) instead of the seal time\n"
    "  --json              one JSON object instead of text\n"
    "  --explain           show the values that went into each document digest\n"
    "  --server URL        the seal server that keeps the data of seals kept by\n"
    "                      reference (the address pages give the control); only their\n"
    "                      seal data is asked for\n"
    "  --code-page N       the control's ANSI code page (default 936)\n"
    "\n"
    "Verdicts: valid; intact, signer not trusted; changed; kept by reference, not\n"
    "checked; unreadable. Exit status: 0 when every seal is valid, 1 otherwise, 2 for\n"
    "bad usage or a page whose store data cannot be found or read.\n";

// Returns the exit status instead of exiting, so that main can report and leave in one statement,
// as in return Usage("no page given").
int Usage(const std::string& message) {
  std::fprintf(stderr, "velumar-verify: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

// Seconds since 1970, or a UTC date with an optional time.
std::optional<int64_t> ParseTime(const std::string& text) {
  // strtoll converts nothing from an empty text, yet leaves end at the terminator and errno at 0.
  // Without this test the empty text would be taken as second 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would make a
  // good number look bad.
  errno = 0;
  long long seconds = std::strtoll(text.c_str(), &end, 10);
  // A count must use up the whole text and fit. "86400" is returned as is. "2024-05-01" stops at
  // the first dash and goes on to the date parser. The search for '-' also keeps negative counts
  // out: "-5" is passed on as a date and fails there.
  if (errno == 0 && *end == '\0' && text.find('-') == std::string::npos) return seconds;
  std::tm tm{};
  const char* rest = strptime(text.c_str(), "%Y-%m-%d", &tm);
  if (rest == nullptr) return std::nullopt;
  // The time is read into the same tm as the date. Without a time the zeroed hour, minute and
  // second stay, so "1970-01-02" means midnight and gives 86400.
  if (*rest == 'T' || *rest == ' ') {
    rest = strptime(rest + 1, "%H:%M:%S", &tm);
    if (rest == nullptr) return std::nullopt;
  }
  // The Z is optional and changes nothing, since timegm below reads the fields as UTC in either
  // case and ignores the local time zone. Whatever follows it makes the text invalid.
  if (*rest == 'Z') ++rest;
  if (*rest != '\0') return std::nullopt;
  return static_cast<int64_t>(timegm(&tm));
}

// Trust anchors from a file or from every regular file of a folder.
bool LoadAnchors(const std::string& path, store::TrustSettings& trust) {
  std::error_code ec;
  std::vector<std::string> files;
  // With an error code this returns false instead of throwing when the path cannot be examined.
  // Such a path then counts as a single file, and the read further down decides about it.
  if (std::filesystem::is_directory(path, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
      // A separate error code keeps a failed look at one entry from touching ec, which is tested
      // after the loop. An entry whose type cannot be found out is left out.
      std::error_code fileError;
      if (entry.is_regular_file(fileError)) files.push_back(entry.path().string());
    }
    // A folder that cannot be opened gives an iterator already at its end, so the loop body does
    // not run and the failure first shows here.
    if (ec) {
      std::fprintf(stderr, "velumar-verify: %s: cannot be listed (%s)\n", path.c_str(),
                   ec.message().c_str());
      return false;
    }
    // Folder order is unspecified. Sorting gives the anchors and the messages the same order on
    // each run over the same files.
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  for (const std::string& file : files) {
    std::vector<uint8_t> bytes;
    if (!tools::ReadToolInput("velumar-verify", file, bytes)) {
      // One unreadable file among several is passed over, but when it is the only candidate the
      // load fails at once. A folder with a single regular file is treated like a file named
      // directly.
      if (files.size() == 1) return false;
      continue;
    }
    // Counts the certificate blocks that do not read. They cost only themselves: the certificates
    // found in the same file are still added below.
    size_t skipped = 0;
    std::vector<pki::Certificate> found = pki::CertificatesOfPemOrDer(bytes, &skipped);
    if (found.empty()) {
      std::fprintf(stderr, "velumar-verify: %s: holds no certificate, skipped\n", file.c_str());
    } else if (skipped != 0) {
      std::fprintf(stderr, "velumar-verify: %s: %zu certificate blocks do not read, skipped\n",
                   file.c_str(), skipped);
    }
    for (pki::Certificate& c : found) trust.anchors.push_back(std::move(c));
  }
  // Reached with an empty list when a folder has no files or none of them gave a certificate.
  // Failing here keeps a run with --ca from going on as if the option had not been given.
  if (trust.anchors.empty()) {
    std::fprintf(stderr, "velumar-verify: %s: no trust anchor found\n", path.c_str());
    return false;
  }
  return true;
}

// The result has a form that ParseTime accepts, so a time copied from a report can be given to
// --at. Second 0 gives 1970-01-01T00:00:00Z.
std::string TimeText(int64_t seconds) {
  auto t = static_cast<time_t>(seconds);
  std::tm tm{};
  // gmtime_r fails when the year does not fit an int. The plain number is shown then, so the value
  // is not lost.
  if (gmtime_r(&t, &tm) == nullptr) return std::to_string(seconds);
  // The usual form takes 20 characters and the terminator. The rest leaves room for years of more
  // than four digits, up to the 11 characters of the longest int.
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// ---- JSON ----

std::string Json(std::string_view s) {
  // Bytes from 0x80 up are copied unchanged, so the output is valid JSON only if the text is
  // UTF-8. Control characters are all escaped, which also keeps a report on one line.
  std::string out = "\"";
  for (char ch : s) {
    // Where char is signed, the bytes of a UTF-8 sequence are negative. Compared without this cast
    // they would pass the test for c < 0x20 and be written as control escapes.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          // Holds a backslash, the letter u, four hex digits and the terminator: seven of the
          // eight bytes.
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          out += u;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}
// Needed for literals. A pointer converts to bool by a built-in conversion, which overload
// resolution prefers to building a string_view, so without this overload Json("unreadable") would
// yield true.
std::string Json(const char* s) { return Json(std::string_view(s)); }
std::string Json(bool b) { return b ? "true" : "false"; }
// Gives a bare number of seconds, or null for a time that is not recorded, so that a reader can
// tell it from second 0.
std::string JsonTime(const std::optional<int64_t>& t) {
  return t ? std::to_string(*t) : std::string("null");
}

// Builds the text of one JSON object, with members in the order of the Add calls. Only the key is
// quoted: a value must already be JSON text, from Json, std::to_string or another object's Close.
// Repeated keys are not detected.
class Object {
 public:
  Object& Add(std::string_view key, const std::string& jsonValue) {
    // An empty text_ means no member has been added yet, so the first call writes the opening
    // brace and later ones a comma. Adding x as 1 and y as 2, then closing, gives {"x":1,"y":2}.
    text_ += (text_.empty() ? "{" : ",") + Json(key) + ":" + jsonValue;
    return *this;
  }
  // The closing brace goes only into the returned copy, so text_ stays open and Add could still
  // follow.
  std::string Close() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

// Items are joined as they stand and must be JSON already; plain texts go through JsonStrings. No
// items give [].
std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

std::string JsonStrings(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const std::string& s : items) quoted.push_back(Json(s));
  return JsonList(quoted);
}

// A missing certificate is null, not an object of empty members. Times stay in seconds here, while
// SealText turns them into dates. Read chainTrusted together with chainChecked, because false
// alone does not tell a failed chain from one that was not checked.
std::string CertificateJson(const store::CertificateReport& c) {
  if (!c.present) return "null";
  Object o;
  o.Add("subject", Json(c.subject))
      .Add("issuer", Json(c.issuer))
      .Add("serial", Json(c.serial))
      .Add("subjectDn", Json(c.subjectDn))
      .Add("notBefore", std::to_string(c.notBefore))
      .Add("notAfter", std::to_string(c.notAfter))
      .Add("checkedAt", std::to_string(c.checkedAt))
      .Add("checkedAtSource", Json(c.checkedAtSource))
      .Add("validAtTime", Json(c.validAtTime))
      .Add("keyUsageAllowsSigning", Json(c.keyUsageAllowsSigning))
      .Add("chainChecked", Json(c.chainChecked))
      .Add("chainTrusted", Json(c.chainTrusted))
      .Add("chainError", Json(c.chainError))
      .Add("chainLength", std::to_string(c.chainLength));
  return o.Close();
}

// The members are the same for each seal, whether its checks ran or not; the "checked" flags tell
// which results count. The nested objects are finished first because Add takes completed text.
std::string SealJson(const store::SealReport& s, bool explain) {
  Object document;
  document.Add("checked", Json(s.documentChecked))
      .Add("ok", Json(s.documentOk))
      .Add("storedDigest", Json(s.storedDigest))
      .Add("computedDigest", Json(s.computedDigest))
      .Add("protectedFields", JsonStrings(s.protectedFields))
      .Add("missingFields", JsonStrings(s.missingFields));
  // With explain the list is written even when empty, so the presence of "inputs" depends on the
  // option and not on the seal.
  if (explain) {
    std::vector<std::string> inputs;
    for (const store::DigestInput& in : s.digestInputs) {
      Object i;
      i.Add("source", Json(in.source)).Add("name", Json(in.name)).Add("value", Json(in.value));
      i.Add("found", Json(in.found));
      inputs.push_back(i.Close());
    }
    document.Add("inputs", JsonList(inputs));
  }
  Object seal;
  seal.Add("checked", Json(s.sealChecked))
      .Add("ok", Json(s.sealOk))
      .Add("code", std::to_string(s.sealCode))
      .Add("signatureKind", Json(s.signatureKind))
      .Add("signedContent", Json(s.signedContent));
  Object o;
  o.Add("name", Json(s.name))
      .Add("anchor", Json(s.anchor))
      .Add("record", Json(s.recordKind))
      .Add("x", std::to_string(s.x))
      .Add("y", std::to_string(s.y))
      .Add("sealId", Json(s.sealId))
      .Add("user", Json(s.user))
      .Add("sealTime", JsonTime(s.sealTime))
      .Add("placeTime", JsonTime(s.placeTime))
      .Add("signedAtPlacement", Json(s.signedAtPlacement))
      .Add("signer", CertificateJson(s.certificate))
      .Add("documentCheck", document.Close())
      .Add("sealCheck", seal.Close())
      .Add("verdict", Json(store::VerdictText(s.verdict)))
      .Add("reason", Json(s.reason));
  return o.Close();
}

// An unreadable page still gives a complete object with the same members, so a reader needs no
// second format. Its verdict is then the fixed word, and report.verdict is not consulted.
std::string PageJson(const std::string& path, const store::PageReport& report, bool explain) {
  std::vector<std::string> seals;
  for (const store::SealReport& s : report.seals) seals.push_back(SealJson(s, explain));
  Object o;
  o.Add("page", Json(path))
      .Add("verdict",
           Json(report.pageUnreadable ? "unreadable" : store::VerdictText(report.verdict)))
      .Add("error", Json(report.error))
      .Add("storeSource", Json(report.storeSource))
      .Add("charset", Json(report.charset))
      .Add("seals", JsonList(seals));
  return o.Close() + "\n";
}

// ---- text ----

// Columns a UTF-8 text takes on a terminal: wide (CJK) characters count two.
size_t Columns(std::string_view s) {
  // Walks from lead byte to lead byte, so the text must be well-formed UTF-8. The fixed labels of
  // this tool are what Block passes in.
  size_t columns = 0;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence, and sequences of three or four bytes count
    // as wide. "印章 seal" is 11 bytes but takes 2 + 2 + 1 + 4 = 9 columns.
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    columns += n >= 3 ? 2 : 1;
    i += n;
  }
  return columns;
}

// Collects label and value pairs and lays them out only in Text, because the width of the label
// column is known once the last label is in.
class Block {
 public:
  void Line(std::string_view chinese, std::string_view english, const std::string& value) {
    std::string label = std::string(chinese) + " " + std::string(english);
    lines_.push_back({label, value});
  }
  std::string Text() const {
    size_t width = 0;
    for (const auto& [label, value] : lines_) width = std::max(width, Columns(label));
    std::string out;
    for (const auto& [label, value] : lines_) {
      // Padding is counted in columns, not bytes, or labels with more Chinese characters would
      // shift their values. The subtraction cannot wrap, since width is the largest of the same
      // counts.
      out += "  " + label + std::string(width - Columns(label), ' ') + "  " + value + "\n";
    }
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

std::string YesNo(bool b, const char* yes, const char* no) { return b ? yes : no; }

std::string SealText(const store::SealReport& s, bool explain) {
  Block b;
  b.Line("印章", "seal", s.name);
  b.Line(
      "结论", "verdict",
      std::string(store::VerdictText(s.verdict)) + (s.reason.empty() ? "" : " (" + s.reason + ")"));
  b.Line("位置", "anchor", s.anchor.empty() ? "(body)" : s.anchor);
  b.Line("坐标", "position", std::to_string(s.x) + ", " + std::to_string(s.y));
  b.Line("记录", "record", s.recordKind);
  // A seal for which nothing was checked and no certificate is present ends after the record line.
  // The lines below would otherwise show default values as if they were results.
  if (s.documentChecked || s.sealChecked || s.certificate.present) {
    const store::CertificateReport& c = s.certificate;
    b.Line("签名者", "signer", c.present ? c.subject : "(none)");
    if (c.present) {
      b.Line("颁发者", "issuer", c.issuer);
      b.Line("序列号", "serial", c.serial);
      b.Line("主题", "subject DN", c.subjectDn);
    }
    b.Line("盖章时间", "seal time", s.sealTime ? TimeText(*s.sealTime) : "(not recorded)");
    b.Line("放置时间", "place time", s.placeTime ? TimeText(*s.placeTime) : "(not recorded)");
    b.Line("盖章时签名", "signed at placement", YesNo(s.signedAtPlacement, "yes", "no"));
    std::string fields;
    for (const std::string& f : s.protectedFields) fields += (fields.empty() ? "" : ", ") + f;
    // An empty list is spelled out, since a blank value would read as if nothing were protected.
    b.Line("保护字段", "protected fields",
           fields.empty() ? "(the page's editable fields)" : fields);
    std::string missing;
    for (const std::string& f : s.missingFields) missing += (missing.empty() ? "" : ", ") + f;
    if (!missing.empty()) b.Line("缺少字段", "missing fields", missing);
    b.Line("文档验证", "document check", YesNo(s.documentOk, "passed", "FAILED"));
    // Without a checked signature the line reads "passed (not signed)", and sealOk and sealCode
    // are not consulted. The code number appears only for a signature that was checked and failed.
    b.Line("印章验证", "seal check",
           !s.sealChecked ? std::string("passed (not signed)")
           : s.sealOk     ? "passed (" + s.signatureKind + ", " + s.signedContent + ")"
                          : "FAILED (" + std::to_string(s.sealCode) + ")");
    if (c.present) {
      b.Line("有效期", "validity", TimeText(c.notBefore) + " .. " + TimeText(c.notAfter));
      // The source stands next to the time because --at can replace the seal time, and the verdict
      // on validity holds for that instant only.
      b.Line("检查时间", "checked at",
             TimeText(c.checkedAt) + " (" + c.checkedAtSource +
                 "): " + YesNo(c.validAtTime, "within validity", "OUTSIDE validity"));
      b.Line("密钥用途", "key usage",
             YesNo(c.keyUsageAllowsSigning, "allows signatures", "DOES NOT allow signatures"));
      b.Line("证书链", "chain",
             !c.chainChecked  ? std::string("not checked (no --ca)")
             : c.chainTrusted ? "trusted (" + std::to_string(c.chainLength) + " certificates)"
                              : "NOT trusted: " + c.chainError);
    }
  }
  std::string out = b.Text();
  // The inputs keep their order because a digest depends on the order of its data. One that was
  // not found is listed too, marked as adding nothing, which helps to explain a digest that
  // differs.
  if (explain && !s.digestInputs.empty()) {
    out += "  摘要数据 digest inputs, in order:\n";
    for (const store::DigestInput& in : s.digestInputs) {
      out += "    " + in.source + (in.name.empty() ? "" : " " + in.name) +
             (in.found ? " = \"" + in.value + "\"" : " (not on the page, adds nothing)") + "\n";
    }
  }
  return out;
}

std::string PageText(const std::string& path, const store::PageReport& report, bool explain) {
  std::string out;
  // Only the error is known here, so the summary with its seal count and store source is left out.
  if (report.pageUnreadable) return path + ": unreadable: " + report.error + "\n";
  out += path + ": " + store::VerdictText(report.verdict) + " (" +
         std::to_string(report.seals.size()) + " seals, store data from " + report.storeSource +
         ")\n";
  for (const store::SealReport& s : report.seals) out += "\n" + SealText(s, explain);
  return out;
}

// The report in one write where the output allows it, so that runs in
// parallel on one output file (xargs -P) do not interleave their reports.
bool WriteWhole(std::string_view text) {
  // write may take only part of the text, for example into a pipe. The loop drops what was taken
  // and offers the rest. An empty text succeeds without a call.
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    // A signal arrived before anything was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, or the loop could spin without progress. On an error
    // errno is left as write set it, for the message in main.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// All arguments are parsed before a file is opened, so bad usage is reported without reading
// input. Then come the trust settings, the page and the optional store data, and last the check.
// Of a repeated option the last value counts, but a second page is an error.
int main(int argc, char** argv) {
  std::string pagePath, storePath, caPath, crlPath;
  store::VerifyOptions options;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not see it again. It is taken
    // even if it looks like an option: "--store --json" names a file called --json.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return kExitValid;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--explain") {
      options.explain = true;
    } else if (a == "--store-field") {
      if (!value(options.storeField) || options.storeField.empty()) {
        return Usage("--store-field needs a name");
      }
    } else if (a == "--store") {
      if (!value(storePath)) return Usage("--store needs a file");
    } else if (a == "--form") {
      if (!value(options.form) || options.form.empty()) return Usage("--form needs a name");
    } else if (a == "--server") {
      if (!value(options.server) || options.server.empty())
        return Usage("--server needs an address");
    } else if (a == "--ca") {
      if (!value(caPath)) return Usage("--ca needs a file or folder");
    } else if (a == "--crl") {
      if (!value(crlPath)) return Usage("--crl needs a file");
    } else if (a == "--at") {
      if (!value(v)) return Usage("--at needs a time");
      // ParseTime has no value for a text it cannot read, and that is turned into a usage error
      // before options.at is used for a check.
      options.at = ParseTime(v);
      if (!options.at) return Usage("--at: \"" + v + "\" is not a time");
    } else if (a == "--code-page") {
      if (!value(v)) return Usage("--code-page needs a number");
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      // The range test also covers what strtol does not flag through end: an empty text gives 0,
      // and an overflowing number is clamped to the limit of long. Whether the code page exists is
      // not tested here.
      if (*end != '\0' || n <= 0 || n > 65535)
        return Usage("--code-page: \"" + v + "\" is not a code page");
      options.codePage = static_cast<int>(n);
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short for this branch and is taken as the page path. There is no "--"
      // separator, so a page whose name starts with a dash needs a path such as ./-page.html.
      return Usage("unknown option " + a);
    } else if (pagePath.empty()) {
      pagePath = a;
    } else {
      return Usage("only one page is verified per run");
    }
  }
  if (pagePath.empty()) return Usage("no page given");

  store::TrustSettings trust;
  if (!caPath.empty() && !LoadAnchors(caPath, trust)) return kExitUsage;
  if (!crlPath.empty()) {
    std::vector<uint8_t> bytes;
    if (!tools::ReadToolInput("velumar-verify", crlPath, bytes)) return kExitUsage;
    trust.crls = pki::RevocationList::FromPemOrDer(bytes);
    if (trust.crls.empty()) {
      std::fprintf(stderr, "velumar-verify: %s: holds no revocation list\n", crlPath.c_str());
      return kExitUsage;
    }
    // LoadAnchors succeeds only with at least one anchor, so an empty list here means --ca was not
    // given. The list file is read first, so a bad file is reported before this.
    if (trust.anchors.empty()) return Usage("--crl needs --ca");
  }
  // Only the address is handed over, so trust must outlive the verification. It is set without
  // --ca too, and then points to settings with no anchors.
  options.trust = &trust;

  std::vector<uint8_t> page;
  if (!tools::ReadToolInput("velumar-verify", pagePath, page)) return kExitUsage;
  std::vector<uint8_t> storeBytes;
  // No value leaves the store data to be taken from the page.
  std::optional<std::string_view> storeData;
  if (!storePath.empty()) {
    if (!tools::ReadToolInput("velumar-verify", storePath, storeBytes)) return kExitUsage;
    // The view borrows the bytes of storeBytes, which must not change or go away before
    // VerifySavedPage returns.
    storeData =
        std::string_view(reinterpret_cast<const char*>(storeBytes.data()), storeBytes.size());
  }
  store::PageReport report = store::VerifySavedPage(page, storeData, options);
  std::string out = json ? PageJson(pagePath, report, options.explain)
                         : PageText(pagePath, report, options.explain);
  // A lost or cut-off report gives status 2 even if each seal was valid, so a script does not
  // accept a result it never received in full.
  if (!WriteWhole(out)) {
    std::fprintf(stderr, "velumar-verify: cannot write the report: %s\n", std::strerror(errno));
    return kExitUsage;
  }
  // Tested after the report is written, so a reader of stdout gets the JSON object or the text
  // line for an unreadable page as well as the message on stderr.
  if (report.pageUnreadable) {
    std::fprintf(stderr, "velumar-verify: %s: %s\n", pagePath.c_str(), report.error.c_str());
    return kExitUsage;
  }
  return report.verdict == store::Verdict::kValid ? kExitValid : kExitNotValid;
}
