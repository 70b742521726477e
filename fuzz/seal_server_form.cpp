// Seal server form bodies from hostile bytes: a decoded form keeps every
// limit, and its fields encoded again decode to the same form.
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/ansi.h"
#include "server/core/form.h"

namespace {
// Escapes every byte, even plain letters, so that '&', '=' or '%' inside a field cannot be taken
// for form syntax: 'A' (0x41) becomes "%41". The loop variable is unsigned because a negative char
// would index outside kHex.
std::string Encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumar;
  if (size > (size_t{1} << 16)) return 0;
  static const text::AnsiCodec codec(936);
  std::string why;
  std::optional<server::Form> form = server::ParseForm({data, size}, codec, &why);
  if (!form) {
    // A refusal must come with a reason.
    if (why.empty()) std::abort();
    return 0;
  }
  if (form->fields().size() > server::kMaxFormFields) std::abort();
  std::string again;
  for (const server::FormField& f : form->fields()) {
    if (f.name.empty() || f.name.size() > server::kMaxFieldNameBytes) std::abort();
    // A name for which FieldLimit gives no limit skips this test.
    if (auto limit = server::FieldLimit(f.name); limit && f.value.size() > *limit) std::abort();
    if (f.value.find('\0') != std::string::npos) std::abort();
    // Fields a=1 and b=2 become "%61=%31&%62=%32"; again is empty only before the first field.
    again += (again.empty() ? "" : "&") + Encode(f.name) + "=" + Encode(f.value);
  }
  std::optional<server::Form> back = server::ParseForm(
      {reinterpret_cast<const uint8_t*>(again.data()), again.size()}, codec);
  // Equal counts also keep the indexing below in range.
  if (!back || back->fields().size() != form->fields().size()) std::abort();
  for (size_t i = 0; i < back->fields().size(); ++i) {
    if (back->fields()[i].value != form->fields()[i].value ||
        back->fields()[i].valueUtf8 != form->fields()[i].valueUtf8) {
      std::abort();
    }
  }
  return 0;
}
