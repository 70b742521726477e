// A small JSON writer for the tools' output: objects, arrays, texts (ANSI
// converted to UTF-8), numbers, booleans and binary values in base64 or hex.
#pragma once
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "crypto/base64.h"
#include "platform/text/ansi.h"

namespace velumar::tools {

// Appends JSON to one string, with first_ deciding whether the next item needs a comma. Open('{'),
// Key("a"), Number(1), Key("b"), Bool(true), Close('}') gives {"a":1,"b":true}. Nesting is not
// checked: the caller must pair Open with Close and give each key one value.
class Json {
 public:
  explicit Json(const text::AnsiCodec& ansi) : ansi_(ansi) {}
  std::string& out() { return out_; }

  void Open(char c) {
    Comma();
    out_ += c;
    first_ = true;
  }
  // The closed object or array is itself an item, so a sibling after it takes a comma.
  void Close(char c) {
    out_ += c;
    first_ = false;
  }
  Json& Key(std::string_view k) {
    Comma();
    String(k);
    out_ += ':';
    first_ = true;  // the value follows without a comma
    return *this;
  }
  void Text(std::string_view ansi) {
    Comma();
    String(ansi_.ToUtf8(ansi));
  }
  // The value goes out unquoted and unescaped, so it must already be valid JSON.
  void Raw(const std::string& v) {
    Comma();
    out_ += v;
  }
  void Bool(bool v) { Raw(v ? "true" : "false"); }
  void Number(long long v) { Raw(std::to_string(v)); }
  void Base64(std::span<const uint8_t> v) {
    Comma();
    String(crypto::Base64Encode(v));
  }
  void Hex(std::span<const uint8_t> v) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) {
      s += digits[b >> 4];
      s += digits[b & 15];
    }
    Comma();
    String(s);
  }

 private:
  void Comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void String(std::string_view utf8) {
    out_ += '"';
    for (char c : utf8) {
      unsigned char u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (u < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", u);
        out_ += buf;
      } else {
        out_ += c;
      }
    }
    out_ += '"';
  }

  // Held by reference, so the codec must outlive the writer.
  const text::AnsiCodec& ansi_;
  std::string out_;
  bool first_ = true;
};

}  // namespace velumar::tools
