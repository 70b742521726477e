// The request bodies of the seal server: application/x-www-form-urlencoded
// fields in the code page of the control (GBK by default), and the limits a
// request must keep before anything reads its fields.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/secure.h"

namespace velumar::text {
class AnsiCodec;
}

namespace velumar::server {

inline constexpr size_t kMaxFormFields = 64;
inline constexpr size_t kMaxFieldNameBytes = 32;

// One decoded field: its name and value as received (code-page bytes) and
// the value converted to UTF-8.
// Values are wiped when dropped (a login password is a field).
struct FormField {
  std::string name;
  SecureChars value;      // code-page bytes
  SecureChars valueUtf8;  // the same text in UTF-8

  FormField() = default;
  FormField(const FormField&) = default;
  FormField(FormField&&) = default;
  FormField& operator=(const FormField&) = default;
  FormField& operator=(FormField&&) = default;
  // The short-text buffers inside the object are not the allocator's.
  ~FormField() {
    WipeString(value);
    WipeString(valueUtf8);
  }
};

class Form {
 public:
  const std::vector<FormField>& fields() const { return fields_; }
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  const FormField* Find(std::string_view name) const;
  // The value in code-page bytes, "" when the field is missing.
  std::string_view Value(std::string_view name) const;
  std::string_view Utf8(std::string_view name) const;

 private:
  friend std::optional<Form> ParseForm(std::span<const uint8_t>, const text::AnsiCodec&,
                                       std::string*);
  std::vector<FormField> fields_;
};

// Decodes a form body. Nothing (with the reason in `why` when given) for more
// than 64 fields, a field without "=", an empty name or one over 32 bytes, a
// name given twice, a bad percent escape, a value or name whose bytes are no
// text of the code page (a NUL included), or a value over the length the
// control gives that field (KeyFieldLimit). An empty body is a form without
// fields.
std::optional<Form> ParseForm(std::span<const uint8_t> body, const text::AnsiCodec& codec,
                              std::string* why = nullptr);

// The most bytes the control sends in a field of this name; nothing for
// fields without a limit of their own.
std::optional<size_t> FieldLimit(std::string_view name);

// Percent-decodes a URL path segment ("+" stays "+"). Nothing for a bad
// escape or an encoded NUL.
std::optional<std::string> DecodePathSegment(std::string_view segment);

// True when `bytes` is text the codec's code page can carry exactly: the
// bytes come back unchanged through UTF-8, and hold no NUL.
bool IsCodePageText(std::string_view bytes, const text::AnsiCodec& codec);

// True when `s` is well-formed UTF-8.
bool IsUtf8(std::string_view s);

}  // namespace velumar::server
