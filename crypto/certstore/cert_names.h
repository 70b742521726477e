// How certificates are described in text: names in the X500 string form of
// the platform's certificate tools (one component per line), the short names,
// the full subject name, the serial text and the dialog date text. All texts
// are ANSI.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/text/ansi.h"

namespace velumar::crypto {

// Components in encoded order, "KEY=value" each, lines joined by "\r\n";
// attributes of one multi-valued component joined by " + ". Known attribute
// types use their short keys (CN, O, OU, E, S, ...), others "OID.<dotted>".
// A value with leading or trailing white space or one of , + = " < > # ;
// CR LF is put in double quotes, a quote inside it doubled. Values that are
// not strings are written as "#" and the hexadecimal digits of their DER.
std::string FormatX500Name(const std::vector<pki::RelativeName>& name, const text::AnsiCodec& ansi);

// The value after the first "CN=" up to the line end; when there is none or it
// is empty, the value after the first "O="; at most 127 bytes; else empty.
std::string ShortName(const std::string& x500Text, int codePage);

// The X500 text on one line, "\r\n" replaced by ", ", at most 511 bytes.
std::string OneLineName(const std::string& x500Text, int codePage);

// The serial number (stored least significant byte first, as the platform's
// certificate blob holds it) printed most significant byte first in groups
// of two bytes counted from the end, at most 64 characters.
std::string SerialText(const pki::Certificate& certificate);

// The little-endian serial blob: the DER INTEGER content reversed (sign byte kept).
std::vector<uint8_t> SerialBlob(const pki::Certificate& certificate);

struct CertificateTexts {
  std::string serialText;   // at most 64 characters
  std::string subjectName;  // at most 127 bytes
  std::string issuerName;   // at most 127 bytes
  std::string subjectDn;    // at most 511 bytes
  int64_t notAfter = 0;     // UTC seconds
};

// FormatCertificateNames: every text of a certificate at once.
CertificateTexts DescribeCertificate(const pki::Certificate& certificate,
                                     const text::AnsiCodec& ansi);

// "%d年%02d月%02d日   %02d:%02d:%02d" of a UTC time (ANSI).
std::string DateText(int64_t utcSeconds, const text::AnsiCodec& ansi);

}  // namespace velumar::crypto
