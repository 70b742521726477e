/*
 * Converts configuration text between UTF-8 and its stored form, where tagged sections use code
 * pages of their own. Convert walks the input once, alternating plain pieces in the default code
 * page with the contents of tagged sections, and appends each result to one output string. The
 * first piece that cannot be converted stops the walk, and its message is returned in place of
 * text.
 */
#include "tools/config/config_text.h"

#include <map>
#include <memory>

#include "platform/text/ansi.h"

namespace velumar::tools {
namespace {

constexpr int kDefaultCodePage = 936;

// The next "<P%d>" tag at or after `from`: its position, length and code page.
struct SectionTag {
  size_t at = std::string_view::npos;
  size_t length = 0;
  int codePage = 0;
};

// One to six digits must stand between "<P" and ">", a limit that also keeps value within int.
// "<P949>" at position 0 gives length 6 and code page 949; other text starting with "<P" is passed
// over.
SectionTag FindSectionTag(std::string_view text, size_t from) {
  for (size_t at = text.find("<P", from); at != std::string_view::npos;
       at = text.find("<P", at + 1)) {
    size_t i = at + 2;
    int value = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6) {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits > 0 && i < text.size() && text[i] == '>') return {at, i + 1 - at, value};
  }
  return {};
}

class Codecs {
 public:
  // Unavailable codecs are kept as well, so each code page is set up once per conversion. The
  // pointer is valid as long as this object lives.
  const text::AnsiCodec* Get(int codePage) {
    auto it = codecs_.find(codePage);
    if (it == codecs_.end()) {
      it = codecs_.emplace(codePage, std::make_unique<text::AnsiCodec>(codePage)).first;
    }
    return it->second->available() ? it->second.get() : nullptr;
  }

 private:
  std::map<int, std::unique_ptr<text::AnsiCodec>> codecs_;
};

// Converts the text piece by piece: each section with its code page, the rest
// with the default one. `toStored` chooses the direction.
Converted Convert(std::string_view input, bool toStored) {
  Codecs codecs;
  std::string out;
  size_t pos = 0;
  auto piece = [&](std::string_view part, int codePage) -> std::string {
    const text::AnsiCodec* codec = codecs.Get(codePage);
    if (codec == nullptr) return "no converter for code page " + std::to_string(codePage);
    if (toStored) {
      std::string ansi = codec->FromUtf8(part);
      // Converting back and comparing reveals characters the code page lacks, so the conversion
      // fails rather than returning altered text.
      if (codec->ToUtf8(ansi) != part) {
        return "text that code page " + std::to_string(codePage) + " cannot hold";
      }
      out += ansi;
    } else {
      out += codec->ToUtf8(part);
    }
    return {};
  };
  while (pos < input.size()) {
    SectionTag tag = FindSectionTag(input, pos);
    // The opening tag belongs to the plain piece before it. "a<P949>b</P949>c" splits into
    // "a<P949>", "b" and "</P949>c", with only the middle one in 949.
    size_t plainEnd = tag.at == std::string_view::npos ? input.size() : tag.at + tag.length;
    if (auto err = piece(input.substr(pos, plainEnd - pos), kDefaultCodePage); !err.empty()) {
      return {std::nullopt, err};
    }
    pos = plainEnd;
    if (tag.at == std::string_view::npos) break;
    std::string close = "</P" + std::to_string(tag.codePage) + ">";
    size_t end = input.find(close, pos);
    // An unclosed section runs to the end of the input.
    if (end == std::string_view::npos) end = input.size();
    if (auto err = piece(input.substr(pos, end - pos), tag.codePage); !err.empty()) {
      return {std::nullopt, err + " (in <P" + std::to_string(tag.codePage) + ">)"};
    }
    pos = end;
  }
  return {out, {}};
}

}  // namespace

Converted Utf8ToStored(std::string_view utf8) { return Convert(utf8, true); }
Converted StoredToUtf8(std::string_view ansi) { return Convert(ansi, false); }

}  // namespace velumar::tools
