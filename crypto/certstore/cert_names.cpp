/*
 * Turns a certificate's names, serial number and dates into ANSI text. FormatX500Name builds one
 * "KEY=value" line per name component, and that text is the input of ShortName, which picks one
 * value out of it, and of OneLineName, which joins the lines. DescribeCertificate therefore
 * formats subject and issuer once each and derives the shorter forms from those results. No state
 * is kept between calls.
 */
#include "crypto/certstore/cert_names.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "crypto/hex.h"

namespace velumar::crypto {
namespace {

struct KeyOfOid {
  std::string_view oid;
  std::string_view key;
};

// The X500 keys of the platform's name formatting.
constexpr KeyOfOid kX500Keys[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.4", "SN"},
    {"2.5.4.5", "SERIALNUMBER"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "S"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "T"},
    {"2.5.4.13", "Description"},
    {"2.5.4.17", "PostalCode"},
    {"2.5.4.18", "POBox"},
    {"2.5.4.20", "Phone"},
    {"2.5.4.24", "X21Address"},
    {"2.5.4.42", "G"},
    {"2.5.4.43", "I"},
    {"2.5.4.46", "dnQualifier"},
    {"1.2.840.113549.1.9.1", "E"},
    {"1.2.840.113549.1.9.2", "UnstructuredName"},
    {"1.2.840.113549.1.9.8", "UnstructuredAddress"},
    {"0.9.2342.19200300.100.1.1", "UID"},
    {"0.9.2342.19200300.100.1.25", "DC"},
};

std::string KeyOf(const std::string& oid) {
  for (const auto& k : kX500Keys) {
    if (k.oid == oid) return std::string(k.key);
  }
  return "OID." + oid;
}

bool NeedsQuotes(std::string_view v) {
  // Must come first, since front() and back() are undefined on an empty value. An empty value is
  // written bare, as in "CN=".
  if (v.empty()) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  if (blank(v.front()) || blank(v.back())) return true;
  return v.find_first_of(",+=\"\r\n<>#;") != std::string_view::npos;
}

std::string Quoted(const std::string& v) {
  if (!NeedsQuotes(v)) return v;
  std::string out = "\"";
  for (char c : v) {
    // Doubling tells an inner quote from the closing one: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The value after the first `key` up to the next "\r\n".
std::string ValueAfter(const std::string& text, std::string_view key) {
  size_t at = text.find(key);
  // An absent key and an empty value both give an empty string, so ShortName needs only one test
  // for its fallback to "O=".
  if (at == std::string::npos) return {};
  at += key.size();
  size_t end = text.find("\r\n", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

std::string FormatX500Name(const std::vector<pki::RelativeName>& name,
                           const text::AnsiCodec& ansi) {
  std::string out;
  for (size_t r = 0; r < name.size(); ++r) {
    if (r > 0) out += "\r\n";
    for (size_t a = 0; a < name[r].size(); ++a) {
      const pki::NameAttribute& attr = name[r][a];
      if (a > 0) out += " + ";
      out += KeyOf(attr.oid);
      out += '=';
      if (attr.isString) {
        out += Quoted(ansi.FromUtf8(attr.value));
      } else {
        out += '#';
        out += HexUpper(attr.encodedValue);
      }
    }
  }
  return out;
}

std::string ShortName(const std::string& x500Text, int codePage) {
  std::string value = ValueAfter(x500Text, "CN=");
  if (value.empty()) value = ValueAfter(x500Text, "O=");
  return text::CutAnsi(value, 127, codePage);
}

std::string OneLineName(const std::string& x500Text, int codePage) {
  std::string out;
  for (size_t i = 0; i < x500Text.size(); ++i) {
    // The bound is checked before the next byte is read, and a CR without LF is copied unchanged.
    // "C=US\r\nO=Acme" becomes "C=US, O=Acme".
    if (x500Text[i] == '\r' && i + 1 < x500Text.size() && x500Text[i + 1] == '\n') {
      out += ", ";
      ++i;
    } else {
      out += x500Text[i];
    }
  }
  return text::CutAnsi(out, 511, codePage);
}

std::vector<uint8_t> SerialBlob(const pki::Certificate& certificate) {
  std::vector<uint8_t> blob = certificate.SerialBigEndian();
  // 00 C3 5A becomes 5A C3 00, so a leading sign byte ends up last.
  return std::vector<uint8_t>(blob.rbegin(), blob.rend());
}

std::string SerialText(const pki::Certificate& certificate) {
  std::vector<uint8_t> blob = SerialBlob(certificate);
  std::string text = HexGroups(blob, HexOrder::kReversed);
  if (text.size() > 64) text.resize(64);
  return text;
}

CertificateTexts DescribeCertificate(const pki::Certificate& certificate,
                                     const text::AnsiCodec& ansi) {
  CertificateTexts t;
  std::string subject = FormatX500Name(certificate.Subject(), ansi);
  std::string issuer = FormatX500Name(certificate.Issuer(), ansi);
  t.serialText = SerialText(certificate);
  t.subjectName = ShortName(subject, ansi.codePage());
  t.issuerName = ShortName(issuer, ansi.codePage());
  t.subjectDn = OneLineName(subject, ansi.codePage());
  t.notAfter = certificate.NotAfter();
  return t;
}

std::string DateText(int64_t utcSeconds, const text::AnsiCodec& ansi) {
  std::tm tm{};
  time_t t = static_cast<time_t>(utcSeconds);
  // Broken down as UTC, so the text does not depend on the machine's time zone.
  gmtime_r(&t, &tm);
  char buf[96];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions: second 0 gives year 1970,
  // month 01, day 01. The escapes are UTF-8 bytes, so the buffer has to pass through FromUtf8
  // before it is ANSI like the other texts.
  std::snprintf(buf, sizeof buf, "%d\xE5\xB9\xB4%02d\xE6\x9C\x88%02d\xE6\x97\xA5   %02d:%02d:%02d",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return ansi.FromUtf8(buf);
}

}  // namespace velumar::crypto
