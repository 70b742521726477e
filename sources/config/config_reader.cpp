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
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (char c : s) {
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

enum class Kind { Hex, Decimal, Text, Colour };

struct ElementRule {
  const char* name;
  Kind kind;
  bool closingTagOptional;  // a missing closing tag only skips the element
  size_t limit;             // texts: the longest value kept
};

struct Reader {
  int codePage;
  Configuration& config;
  ConfigurationReport report;

  bool Fail(std::string fault) {
    report.valid = false;
    report.fault = std::move(fault);
    return false;
  }

  static void SetText(std::string& target, std::string_view value, size_t limit) {
    value = TrimBlanks(value);
    if (value.empty() || value.size() > limit) return;
    target.assign(value);
  }
  static void SetSecret(SecretString& target, std::string_view value, size_t limit) {
    value = TrimBlanks(value);
    if (value.empty() || value.size() > limit) return;
    target.assign(std::string(value));
  }

  // "r,g,b": both commas before the closing tag, else the element is skipped.
  bool ReadColour(std::string_view value, uint32_t& slot) {
    size_t first = value.find(',');
    if (first == npos) return false;
    size_t second = value.find(',', first + 1);
    if (second == npos) return false;
    auto red = static_cast<uint32_t>(DecimalValue(value));
    auto green = static_cast<uint32_t>(DecimalValue(value.substr(first + 1)));
    auto blue = static_cast<uint32_t>(DecimalValue(value.substr(second + 1)));
    slot = red + green * 256U + (blue & 0xFFU) * 65536U;
    return true;
  }

  void Apply(const ElementRule& rule, std::string_view value) {
    std::string_view name = rule.name;
    if (name == "MENU")
      config.menuMask = HexValueBackwards(value);
    else if (name == "F")
      config.options = HexValueBackwards(value);
    else if (name == "CARDRMV")
      config.cardRemovalFlags = HexValueBackwards(value);
    else if (name == "TE")
      config.unusedTe = DecimalValue(value);
    else if (name == "PINTIME")
      config.pinTimeSeconds = DecimalValue(value);
    else if (name == "SN")
      config.unusedSn = DecimalValue(value);
    else if (name == "HN")
      config.unusedHn = DecimalValue(value);
    else if (name == "LCS")
      SetSecret(config.protectionPassword, value, rule.limit);
    else if (name == "CDP")
      SetSecret(config.pfxPasswordAtStart, value, rule.limit);
    else if (name == "LPS")
      SetSecret(config.positionLockPassword, value, rule.limit);
    else if (name == "A")
      SetText(config.serverAddress, value, rule.limit);
    else if (name == "PE")
      SetText(config.pageSuffix, value, rule.limit);
    else if (name == "PK11")
      SetText(config.pkcs11Module, value, rule.limit);
    else if (name == "CSP")
      SetText(config.providerName, value, rule.limit);
    else if (name == "HKDRV")
      SetText(config.tokenDriverLibrary, value, rule.limit);
    else if (name == "HKCSP")
      SetText(config.tokenProviderName, value, rule.limit);
  }

  // Steps 5: the elements in their order; false when the configuration is not valid.
  bool ReadElements(std::string_view body) {
    static const ElementRule kRules[] = {
        {"MENU", Kind::Hex, false, 0},    {"F", Kind::Hex, false, 0},
        {"TE", Kind::Decimal, true, 0},   {"PINTIME", Kind::Decimal, false, 0},
        {"SN", Kind::Decimal, false, 0},  {"HN", Kind::Decimal, false, 0},
        {"CARDRMV", Kind::Hex, true, 0},  {"LCS", Kind::Text, false, 31},
        {"CDP", Kind::Text, false, 31},   {"LPS", Kind::Text, false, 31},
        {"A", Kind::Text, false, 259},    {"PE", Kind::Text, false, 15},
        {"PK11", Kind::Text, false, 259}, {"CSP", Kind::Text, false, 255},
        {"HKDRV", Kind::Text, true, 63},  {"HKCSP", Kind::Text, true, 255},
    };
    for (const ElementRule& rule : kRules) {
      Element e = FindElement(body, rule.name);
      if (!e.found) continue;
      if (!e.closed) {
        std::string what = std::string("<") + rule.name + "> without </" + rule.name + ">";
        if (!rule.closingTagOptional) return Fail(what);
        report.skipped.push_back(what);
        continue;
      }
      Apply(rule, e.value);
    }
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

  // Steps 6 and 7: the text section of the code page, else the general one.
  bool ReadTextSection(std::string_view body) {
    std::string specific = "P" + std::to_string(codePage);
    Element section = FindElement(body, specific);
    std::string used = specific;
    if (!section.found) {
      section = FindElement(body, "P");
      used = "P";
    }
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

  bool Read(std::string_view plain) {
    size_t bodyAt = plain.find("<BODY>");
    if (bodyAt == npos) return Fail("no <BODY>");
    size_t bodyStart = bodyAt + 6;
    size_t bodyEnd = plain.find("</BODY>", bodyStart);
    if (bodyEnd == npos) return Fail("no </BODY> after <BODY>");
    std::string_view body = plain.substr(bodyStart, bodyEnd - bodyStart);

    Element id = FindElement(body, "I");
    if (!id.found) return Fail("no <I>");
    if (!id.closed) return Fail("<I> without </I>");
    config.configurationId = DecimalValue(id.value);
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
  reader.Read(plain);
  return reader.report;
}

ConfigurationReport ReadStoredConfiguration(std::span<const uint8_t> stored, int codePage,
                                            Configuration& config) {
  auto plain = DecipherConfiguration(stored);
  if (!plain) {
    ConfigurationReport report;
    report.fault = stored.empty() ? "empty" : "not whole 8-byte blocks";
    return report;
  }
  ConfigurationReport report = ReadConfigurationText(*plain, codePage, config);
  WipeString(*plain);
  return report;
}

std::string RegistryServerAddress(settings::SettingsStore& registry) {
  auto stored = registry.ReadRegistryValue(settings::Hive::CurrentUser, kServerRegistryKey,
                                           kServerRegistryValue);
  if (!stored || stored->size() <= 1 || stored->size() >= 260) return {};
  std::string address = stored->substr(0, stored->find('\0'));
  if (!StartsWithNoCase(address, "http:") && !StartsWithNoCase(address, "https:")) return {};
  return address;
}

void FinishConfiguration(Configuration& config, bool valid, std::string& serverAddress,
                         settings::SettingsStore* registry) {
  config.valid = valid;
  if (!valid) {
    config.about = BuiltinAboutTexts();
    config.sealInfoFooter.clear();
  }
  if (config.pageSuffix.empty()) config.pageSuffix = ".jsp";
  config.options |= option::kSignHtmlDigest;
  if (!config.serverAddress.empty()) serverAddress = config.serverAddress;
  if (serverAddress.empty() && (config.options & option::kServerMode) != 0 && registry != nullptr) {
    serverAddress = RegistryServerAddress(*registry);
  }
}

}  // namespace velumar::sources
