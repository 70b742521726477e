/*
 * Reads a configuration from its stored or plain form into a Configuration and reports whether it
 * is valid. Stored bytes are deciphered first; the text then passes through Reader, which checks
 * the body and its id before the value elements, the colours and the text section. Settings are
 * written as they are read, so a configuration that fails halfway keeps the earlier ones.
 * FinishConfiguration takes the validity as an argument, supplies defaults and settles the server
 * address, with the registry as the last resort.
 */
#include "sources/config/config_reader.h"

#include <cstdio>
#include <limits>

#include "platform/text/ansi.h"
#include "sources/config/config_cipher.h"

namespace velumar::sources {
namespace {

constexpr size_t npos = std::string_view::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view SkipLeadingBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimBlanks(std::string_view s) {
  s = SkipLeadingBlanks(s);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Leading-digit conversion: an optional sign and the digits that follow,
// saturating at the limits of a 32-bit integer.
int32_t DecimalValue(std::string_view s) {
  s = SkipLeadingBlanks(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int64_t value = 0;
  // One more than the largest int32_t, so that -2147483648 can be reached; a positive value is
  // brought down to 2147483647 at the end. Capping after each digit keeps the 64-bit product from
  // overflowing, however many digits follow.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (char c : s) {
    // "12px" gives 12, and text without a leading number gives 0.
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value > kLimit - 1 ? kLimit - 1 : value);
}

// Backwards from the last non-blank character: at most 8 digits 0-9, A-F,
// least significant first; the first other character ends the number.
uint32_t HexValueBackwards(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  uint32_t value = 0;
  // "1F" puts F at shift 0 and 1 at shift 4, giving 31. "0x1F" gives the same because the x ends
  // the number, but "1f" gives 0, as lower-case digits are not accepted. Of nine digits the first
  // is ignored.
  for (int shift = 0; shift < 32 && !s.empty(); shift += 4) {
    char c = s.back();
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    value |= digit << shift;
    s.remove_suffix(1);
  }
  return value;
}

// One element of a searchable text: found or not, and its value when its
// closing tag follows.
struct Element {
  bool found = false;
  bool closed = false;
  std::string_view value;
};

// Finds the first opening tag and the first matching closing tag after it; nesting is not tracked
// and case matters. The brackets are part of the search, so "P" does not match "<PE>". The value
// is a view into the text and lasts only as long as that text does.
Element FindElement(std::string_view text, std::string_view name) {
  Element e;
  std::string open = "<" + std::string(name) + ">";
  std::string close = "</" + std::string(name) + ">";
  size_t at = text.find(open);
  if (at == npos) return e;
  e.found = true;
  size_t start = at + open.size();
  size_t end = text.find(close, start);
  if (end == npos) return e;
  e.closed = true;
  e.value = text.substr(start, end - start);
  return e;
}

// An empty or overlong value leaves the target as it was; nothing is cut to fit. The limit counts
// bytes after trimming.
void SetText(std::string& target, std::string_view value, size_t limit) {
  value = TrimBlanks(value);
  if (value.empty() || value.size() > limit) return;
  target.assign(value);
}

// Follows the same rules as SetText, for values held in a SecretString.
void SetSecret(SecretString& target, std::string_view value, size_t limit) {
  value = TrimBlanks(value);
  if (value.empty() || value.size() > limit) return;
  target.assign(value);
}

// One value element of the body and what its value sets.
struct ElementRule {
  const char* name;
  bool closingTagOptional;  // a missing closing tag only skips the element
  void (*apply)(Configuration& c, std::string_view value);
};

// The elements in the order they are read.
const ElementRule kElementRules[] = {
    {"MENU", false,
     [](Configuration& c, std::string_view v) { c.menuMask = HexValueBackwards(v); }},
    {"F", false, [](Configuration& c, std::string_view v) { c.options = HexValueBackwards(v); }},
    {"TE", true, [](Configuration& c, std::string_view v) { c.unusedTe = DecimalValue(v); }},
    {"PINTIME", false,
     [](Configuration& c, std::string_view v) { c.pinTimeSeconds = DecimalValue(v); }},
    {"SN", false, [](Configuration& c, std::string_view v) { c.unusedSn = DecimalValue(v); }},
    {"HN", false, [](Configuration& c, std::string_view v) { c.unusedHn = DecimalValue(v); }},
    {"CARDRMV", true,
     [](Configuration& c, std::string_view v) { c.cardRemovalFlags = HexValueBackwards(v); }},
    {"LCS", false,
     [](Configuration& c, std::string_view v) { SetSecret(c.protectionPassword, v, 31); }},
    {"CDP", false,
     [](Configuration& c, std::string_view v) { SetSecret(c.pfxPasswordAtStart, v, 31); }},
    {"LPS", false,
     [](Configuration& c, std::string_view v) { SetSecret(c.positionLockPassword, v, 31); }},
    {"A", false, [](Configuration& c, std::string_view v) { SetText(c.serverAddress, v, 259); }},
    {"PE", false, [](Configuration& c, std::string_view v) { SetText(c.pageSuffix, v, 15); }},
    {"PK11", false, [](Configuration& c, std::string_view v) { SetText(c.pkcs11Module, v, 259); }},
    {"CSP", false, [](Configuration& c, std::string_view v) { SetText(c.providerName, v, 255); }},
    {"HKDRV", true,
     [](Configuration& c, std::string_view v) { SetText(c.tokenDriverLibrary, v, 63); }},
    {"HKCSP", true,
     [](Configuration& c, std::string_view v) { SetText(c.tokenProviderName, v, 255); }},
};

// Holds the state of one reading: the configuration being filled and the report on it. The reading
// methods return false only after Fail has recorded the reason.
struct Reader {
  int codePage;
  Configuration& config;
  ConfigurationReport report;

  bool Fail(std::string fault) {
    report.valid = false;
    report.fault = std::move(fault);
    return false;
  }

  // "r,g,b": both commas before the closing tag, else the element is skipped.
  bool ReadColour(std::string_view value, uint32_t& slot) {
    // Both commas are located before the slot is touched, so a malformed colour keeps its former
    // value.
    size_t first = value.find(',');
    if (first == npos) return false;
    size_t second = value.find(',', first + 1);
    if (second == npos) return false;
    // The conversion stops at the first comma, so the whole value can be passed for red.
    auto red = static_cast<uint32_t>(DecimalValue(value));
    auto green = static_cast<uint32_t>(DecimalValue(value.substr(first + 1)));
    auto blue = static_cast<uint32_t>(DecimalValue(value.substr(second + 1)));
    // Red takes the lowest byte, then green, then blue: "1,2,3" gives 1 + 512 + 196608 = 197121.
    slot = red + green * 256U + (blue & 0xFFU) * 65536U;
    return true;
  }

  // The value elements and colours in their order; false when the configuration is not valid.
  bool ReadElements(std::string_view body) {
    // Elements are applied in table order, whatever their order in the text. An absent one leaves
    // its setting alone; an unclosed one either ends the reading or is noted as skipped, depending
    // on its rule.
    for (const ElementRule& rule : kElementRules) {
      Element e = FindElement(body, rule.name);
      if (!e.found) continue;
      if (!e.closed) {
        std::string what = std::string("<") + rule.name + "> without </" + rule.name + ">";
        if (!rule.closingTagOptional) return Fail(what);
        report.skipped.push_back(what);
        continue;
      }
      rule.apply(config, e.value);
    }
    // Colours are named CTC0, CTC1 and so on. A faulty one is only noted as skipped and does not
    // make the configuration invalid.
    for (size_t slot = 0; slot < kInterfaceColourCount; ++slot) {
      std::string name = "CTC" + std::to_string(slot);
      Element e = FindElement(body, name);
      if (!e.found) continue;
      if (!e.closed) {
        report.skipped.push_back("<" + name + "> without </" + name + ">");
        continue;
      }
      if (!ReadColour(e.value, config.colours[slot])) {
        report.skipped.push_back("<" + name + "> without two commas");
      }
    }
    return true;
  }

  // The text section of the code page, else the general one, and its texts.
  bool ReadTextSection(std::string_view body) {
    // For code page 1252 the section is "<P1252>".
    std::string specific = "P" + std::to_string(codePage);
    Element section = FindElement(body, specific);
    std::string used = specific;
    // The general section is tried only when the specific opening tag is absent. A specific
    // section without its closing tag is an error, not a reason to fall back.
    if (!section.found) {
      section = FindElement(body, "P");
      used = "P";
    }
    // Having no text section is valid and clears these texts.
    if (!section.found) {
      config.about = AboutTexts{};
      config.sealInfoFooter.clear();
      return true;
    }
    if (!section.closed) return Fail("<" + used + "> without </" + used + ">");
    struct TextRule {
      const char* name;
      std::string* target;
      size_t limit;
    };
    const TextRule rules[] = {
        {"ABT", &config.about.title, 63},    {"U1", &config.about.lines[0], 127},
        {"U2", &config.about.lines[1], 127}, {"U3", &config.about.lines[2], 127},
        {"U4", &config.about.lines[3], 127}, {"T", &config.sealInfoFooter, 127},
    };
    for (const TextRule& rule : rules) {
      Element e = FindElement(section.value, rule.name);
      // Unlike in ReadElements, an absent element clears its target, so no earlier text remains
      // next to those of this section.
      if (!e.found) {
        rule.target->clear();
        continue;
      }
      if (!e.closed) {
        return Fail(std::string("<") + rule.name + "> without </" + rule.name + "> in <" + used +
                    ">");
      }
      *rule.target = text::CutAnsi(TrimBlanks(e.value), rule.limit, codePage);
    }
    return true;
  }

  // The steps run from the checks that can refuse the text outright to the ones that fill in
  // settings. The report is marked valid only after the last step has succeeded.
  bool Read(std::string_view plain) {
    size_t bodyAt = plain.find("<BODY>");
    if (bodyAt == npos) return Fail("no <BODY>");
    // Skips the six characters of "<BODY>".
    size_t bodyStart = bodyAt + 6;
    size_t bodyEnd = plain.find("</BODY>", bodyStart);
    if (bodyEnd == npos) return Fail("no </BODY> after <BODY>");
    std::string_view body = plain.substr(bodyStart, bodyEnd - bodyStart);

    Element id = FindElement(body, "I");
    if (!id.found) return Fail("no <I>");
    if (!id.closed) return Fail("<I> without </I>");
    config.configurationId = DecimalValue(id.value);
    // An id without leading digits also converts to 0 and is refused here.
    if (config.configurationId == 0) return Fail("<I> is 0");

    if (!ReadElements(body)) return false;
    if (!ReadTextSection(body)) return false;
    report.valid = true;
    return true;
  }
};

}  // namespace

int32_t DecimalPrefixValue(std::string_view text) { return DecimalValue(text); }

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

ConfigurationReport ReadConfigurationText(std::string_view plain, int codePage,
                                          Configuration& config) {
  // The text ends at its first NUL, as the stored form's padding does.
  size_t nul = plain.find('\0');
  if (nul != npos) plain = plain.substr(0, nul);
  Reader reader{codePage, config, {}};
  // The returned flag is not needed, since the report carries the outcome.
  reader.Read(plain);
  return reader.report;
}

ConfigurationReport ReadStoredConfiguration(std::span<const uint8_t> stored, int codePage,
                                            Configuration& config) {
  auto plain = DecipherConfiguration(stored);
  if (!plain) {
    ConfigurationReport report;
    report.fault = stored.empty() ? "empty" : "shorter than one 8-byte block";
    return report;
  }
  ConfigurationReport report = ReadConfigurationText(*plain, codePage, config);
  // The deciphered text can contain passwords, so it is wiped once read. The text setters have
  // copied their values by then, and the report's messages hold tag names, not values.
  WipeString(*plain);
  return report;
}

// Gives the address stored for the current user, or an empty string when there is none or it does
// not start with http: or https:.
std::string RegistryServerAddress(settings::SettingsStore& registry) {
  auto stored = registry.ReadRegistryValue(settings::Hive::CurrentUser, kServerRegistryKey,
                                           kServerRegistryValue);
  // Accepts 2 to 259 bytes, so a value that is just a terminator counts as absent. The cut at the
  // first NUL drops a terminator stored with the text.
  if (!stored || stored->size() <= 1 || stored->size() >= 260) return {};
  std::string address = stored->substr(0, stored->find('\0'));
  if (!StartsWithNoCase(address, "http:") && !StartsWithNoCase(address, "https:")) return {};
  return address;
}

// Completes a configuration after reading, valid or not. It has to run after the reader, since it
// fills only what the text left empty and overrides what must not depend on it.
void FinishConfiguration(Configuration& config, bool valid, std::string& serverAddress,
                         settings::SettingsStore* registry) {
  config.valid = valid;
  if (!valid) {
    // A failed reading may already have changed these texts, so the built-in ones replace them.
    // Other settings read before the failure are kept.
    config.about = BuiltinAboutTexts();
    config.sealInfoFooter.clear();
  }
  if (config.pageSuffix.empty()) config.pageSuffix = ".jsp";
  // This option is turned on whatever the configuration's own flags say.
  config.options |= option::kSignHtmlDigest;
  // The configuration's address wins over the one the caller passed in. The registry is consulted
  // only when both are empty, server mode is set and a store was given.
  if (!config.serverAddress.empty()) serverAddress = config.serverAddress;
  if (serverAddress.empty() && (config.options & option::kServerMode) != 0 && registry != nullptr) {
    serverAddress = RegistryServerAddress(*registry);
  }
}

}  // namespace velumar::sources
