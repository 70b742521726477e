/*
 * Turns the raw bytes of a form body into a Form, refusing the whole body as soon as one field
 * breaks a rule. ParseForm cuts at "&" and "=", decodes each half, and then checks the name,
 * repetition, code page and length before a field is stored both as received and in UTF-8. Lookups
 * scan the stored fields and hand out views into the Form, so it must outlive them. The same
 * unescaping serves URL path segments. Nothing here keeps state between calls apart from constant
 * tables.
 */
#include "server/core/form.h"

#include <algorithm>
#include <array>

#include "platform/text/ansi.h"

namespace velumar::server {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decodes one name or value; `plusIsSpace` for form fields.
std::optional<std::string> Unescape(std::string_view in, bool plusIsSpace) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // A "%" needs two more characters: for "%4" at the end only 2 remain, so it is refused
      // before anything is read past the end.
      if (in.size() - i < 3) return std::nullopt;
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%B0" gives 11 * 16 + 0 = 176, the single byte 0xB0. Output is not decoded again, so
      // "%2541" becomes "%41".
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct Limit {
  std::string_view name;
  size_t bytes;
};
// The field lengths the control keeps: key serials 127 bytes, key names 511,
// ids and user names 63, the additional info 511, document texts 4096 and 256.
constexpr std::array<Limit, 11> kLimits{{
    {"KEY_SN", 127},
    {"KEY_DN", 511},
    {"USER_ID", 63},
    {"SEAL_ID", 63},
    {"S_ID", 63},
    {"DOC_ID", 63},
    {"SealID", 63},
    {"OBJ_ID", 63},
    {"ADDITTION_INFO", 511},
    {"DOC_CONTENT", 4096},
    {"DOC_TITLE", 256},
}};

// Callers that don't want the reason pass a null pointer.
void Say(std::string* why, const char* reason) {
  if (why) *why = reason;
}

}  // namespace

// Names match exactly, case included. ParseForm refuses repeated names, so the first match is the
// only one.
const FormField* Form::Find(std::string_view name) const {
  for (const FormField& field : fields_) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// A missing field and an empty one look the same here; use Has to tell them apart.
std::string_view Form::Value(std::string_view name) const {
  const FormField* field = Find(name);
  return field ? std::string_view(field->value) : std::string_view();
}

std::string_view Form::Utf8(std::string_view name) const {
  const FormField* field = Find(name);
  return field ? std::string_view(field->valueUtf8) : std::string_view();
}

std::optional<size_t> FieldLimit(std::string_view name) {
  for (const Limit& limit : kLimits) {
    if (limit.name == name) return limit.bytes;
  }
  return std::nullopt;
}

bool IsCodePageText(std::string_view bytes, const text::AnsiCodec& codec) {
  bool ascii = true;
  for (char c : bytes) {
    if (c == '\0') return false;
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  // Pure ASCII skips the conversion, which takes for granted that the code page agrees with ASCII
  // below 0x80.
  if (ascii) return true;
  // A sequence the code page can't carry doesn't survive the trip to UTF-8 and back unchanged, so
  // comparing the result finds it.
  return codec.FromUtf8(codec.ToUtf8(bytes)) == bytes;
}

bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t more = 0;
    if (c < 0x80) {
      more = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
    } else {
      return false;
    }
    // Counts the bytes after the lead byte: for E4 B8 at the end 1 remains but 2 are needed, so
    // the text is refused before the loop reads on.
    if (s.size() - i - 1 < more) return false;
    for (size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

std::optional<std::string> DecodePathSegment(std::string_view segment) {
  std::optional<std::string> out = Unescape(segment, false);
  // The NUL test has to follow decoding, since "%00" shows its NUL only then.
  if (!out || out->find('\0') != std::string::npos) return std::nullopt;
  return out;
}

std::optional<Form> ParseForm(std::span<const uint8_t> body, const text::AnsiCodec& codec,
                              std::string* why) {
  Form form;
  std::string_view rest(reinterpret_cast<const char*>(body.data()), body.size());
  // Without this return the loop would see one empty pair and refuse it for lacking "=".
  if (rest.empty()) return form;
  // Room for every field up front: a vector that grows would leave copies of
  // the values' short-text buffers behind in freed memory.
  form.fields_.reserve(std::min(kMaxFormFields,
                                static_cast<size_t>(std::count(rest.begin(), rest.end(), '&')) + 1));
  while (true) {
    size_t amp = rest.find('&');
    // When no "&" is left, amp is npos and the pair is all of the rest. A trailing "&" leaves an
    // empty last pair, which is refused.
    std::string_view pair = rest.substr(0, amp);
    // Tested before a field is added, so 64 pass and the 65th is refused; the reserved room is
    // thus never exceeded.
    if (form.fields_.size() == kMaxFormFields) {
      Say(why, "more than 64 fields");
      return std::nullopt;
    }
    // Splitting comes before decoding, so an escaped "%3D" or "%26" stays part of the data.
    // "a=b=c" gives name "a" and value "b=c".
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      Say(why, "a field without \"=\"");
      return std::nullopt;
    }
    std::optional<std::string> name = Unescape(pair.substr(0, eq), true);
    std::optional<std::string> value = Unescape(pair.substr(eq + 1), true);
    if (!name || !value) {
      Say(why, "a bad percent escape");
      return std::nullopt;
    }
    if (name->empty() || name->size() > kMaxFieldNameBytes) {
      Say(why, "a field name empty or over 32 bytes");
      return std::nullopt;
    }
    // Compares decoded names, so "A" and "%41" count as the same field.
    if (form.Has(*name)) {
      Say(why, "a field given twice");
      return std::nullopt;
    }
    if (!IsCodePageText(*name, codec) || !IsCodePageText(*value, codec)) {
      Say(why, "bytes that are no text of the code page");
      return std::nullopt;
    }
    std::optional<size_t> limit = FieldLimit(*name);
    // Measures the decoded code-page bytes, not the escaped or UTF-8 length: a USER_ID of 63 bytes
    // passes and one of 64 doesn't.
    if (limit && value->size() > *limit) {
      Say(why, "a value longer than the control sends");
      return std::nullopt;
    }
    FormField& field = form.fields_.emplace_back();
    bool ascii = true;
    for (char c : *value) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // ASCII bytes are already UTF-8, so they are copied directly and no temporary string with the
    // value needs wiping.
    if (ascii) {
      field.valueUtf8.assign(value->data(), value->size());
    } else {
      std::string utf8 = codec.ToUtf8(*value);
      field.valueUtf8.assign(utf8.data(), utf8.size());
      WipeString(utf8);
    }
    field.name = std::move(*name);
    field.value.assign(value->data(), value->size());
    // The value may be a password; the field now has its own copy, so this plain string is cleared
    // before it is freed.
    WipeString(*value);
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return form;
}

}  // namespace velumar::server
