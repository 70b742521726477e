/*
 * Runs short configuration texts through the reader and checks the Configuration that comes out,
 * then does the same for the enciphered form in which a configuration is stored. The table tests
 * go from text to ReadConfigurationText to FinishConfiguration, so their expected values include
 * what finishing adds. The ConfigStored tests start with EncipherConfiguration and go back through
 * DecipherConfiguration or ReadStoredConfiguration without the finishing step. That is why the
 * same <F>100</F> is expected as 0x110 in a table case and as 0x100 in a stored one.
 */
#include "sources/config/config_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/builtin_settings.h"
#include "sources/config/config_cipher.h"
#include "sources/config/config_source.h"
#include "support/builtin_scope.h"

namespace velumar::sources {
namespace {

// Wraps the elements in the least text that reads as valid: a BODY and an ID that is not zero.
// Cases about the ID or the BODY itself write out their whole text instead.
std::string Body(const std::string& elements) { return "<BODY><I>1</I>" + elements + "</BODY>"; }

// One text and what must come of it. The check runs for invalid texts too, because values read
// before a fault have to stay.
struct ReaderCase {
  const char* name;
  // A std::string and not a C string, so that a case can hold a NUL inside its text.
  std::string text;
  int codePage;
  bool valid;
  std::function<void(const Configuration&)> check;
};

class ReaderCases : public ::testing::TestWithParam<ReaderCase> {};

// Reading comes before finishing, and finishing is told whether the reading was valid. The null
// last argument leaves out the settings store, so no registry value can reach a case.
TEST_P(ReaderCases, ReadsAsTheFormatSays) {
  const ReaderCase& c = GetParam();
  Configuration config;
  std::string address;
  ConfigurationReport report = ReadConfigurationText(c.text, c.codePage, config);
  // Finishing also sets bit 0x10 of the options: <F>100</F> ends as 0x110, and a text whose
  // options were not read ends as 0x10.
  FinishConfiguration(config, report.valid, address, nullptr);
  EXPECT_EQ(report.valid, c.valid) << report.fault;
  // Valid and an empty fault text go together, so a new fault in the reader needs a text of its
  // own.
  EXPECT_EQ(report.valid, report.fault.empty());
  c.check(config);
}

// The two sides of the address limit: 259 bytes are kept, 260 are ignored. They stand at namespace
// scope so that the lambdas below can use them without a capture.
const std::string k260(260, 'a');
const std::string k259(259, 'a');

// Each name becomes part of a test name, so it must be unique and made of letters and digits.
// Hexadecimal example: 1a0 is read from its end, takes the 0 and stops at the lower-case a, which
// gives 0, then 0x10 after finishing. EndsAtNul passes its length of 22 (14 bytes, the NUL, 7
// bytes of </BODY>), since a plain literal would lose what follows the NUL.
INSTANTIATE_TEST_SUITE_P(
    Config, ReaderCases,
    ::testing::Values(
        // Hexadecimal values are read backwards and stop at the first non-digit.
        ReaderCase{"LowerCaseStopsHex", Body("<F>1a0</F>"), 936, true,
                   [](const Configuration& c) { EXPECT_EQ(c.options, 0x10u); }},
        ReaderCase{"BlanksAroundHex", Body("<F> 100 </F>"), 936, true,
                   [](const Configuration& c) { EXPECT_EQ(c.options, 0x110u); }},
        ReaderCase{"NineDigitsUseLastEight", Body("<MENU>123456789</MENU>"), 936, true,
                   [](const Configuration& c) { EXPECT_EQ(c.menuMask, 0x23456789u); }},
        ReaderCase{"NoMenuGivesFFFF", Body(""), 936, true,
                   [](const Configuration& c) { EXPECT_EQ(c.menuMask, 0xFFFFu); }},
        ReaderCase{"EmptyMenuGivesZero", Body("<MENU></MENU>"), 936, true,
                   [](const Configuration& c) { EXPECT_EQ(c.menuMask, 0u); }},
        ReaderCase{"CardRemovalHex", Body("<CARDRMV>\r\n 8F\t</CARDRMV>"), 936, true,
                   [](const Configuration& c) { EXPECT_EQ(c.cardRemovalFlags, 0x8Fu); }},
        // Texts are kept only within their limits.
        ReaderCase{"AddressOf260Ignored", Body("<A>" + k260 + "</A>"), 936, true,
                   [](const Configuration& c) { EXPECT_EQ(c.serverAddress, ""); }},
        ReaderCase{"AddressOf259Kept", Body("<A> " + k259 + " </A>"), 936, true,
                   [](const Configuration& c) { EXPECT_EQ(c.serverAddress, k259); }},
        ReaderCase{"PasswordLimits",
                   Body("<LCS> pw1 </LCS><CDP>" + std::string(32, 'x') + "</CDP><LPS></LPS>"), 936,
                   true,
                   [](const Configuration& c) {
                     // The blanks around the password are not part of it.
                     EXPECT_EQ(c.protectionPassword.str(), "pw1");
                     // A password of 32 bytes is dropped whole, not cut to fit.
                     EXPECT_TRUE(c.pfxPasswordAtStart.empty());
                     EXPECT_TRUE(c.positionLockPassword.empty());
                   }},
        ReaderCase{"PageSuffixMissing", Body(""), 936, true,
                   [](const Configuration& c) { EXPECT_EQ(c.pageSuffix, ".jsp"); }},
        ReaderCase{"PageSuffixTooLongIgnored", Body("<PE>" + std::string(16, 'x') + "</PE>"), 936,
                   true, [](const Configuration& c) { EXPECT_EQ(c.pageSuffix, ".jsp"); }},
        ReaderCase{"PageSuffixSet", Body("<PE>.asp</PE>"), 936, true,
                   [](const Configuration& c) { EXPECT_EQ(c.pageSuffix, ".asp"); }},
        ReaderCase{"TokenTexts", Body("<PK11>p11.so</PK11><CSP>My CSP</CSP><HKDRV>d.dll</HKDRV>"),
                   936, true,
                   [](const Configuration& c) {
                     // These three have no blanks around them and are short enough to be kept as
                     // written.
                     EXPECT_EQ(c.pkcs11Module, "p11.so");
                     EXPECT_EQ(c.providerName, "My CSP");
                     EXPECT_EQ(c.tokenDriverLibrary, "d.dll");
                     // Nothing in this text sets the provider name, so the default stays.
                     EXPECT_EQ(c.tokenProviderName, "HaiTai Cryptographic Service Provider 20045");
                   }},
        // Colours: both commas are needed; blue is masked to 8 bits.
        ReaderCase{"OneCommaColourSkipped", Body("<CTC13>1,2</CTC13>"), 936, true,
                   [](const Configuration& c) { EXPECT_EQ(c.colours[13], 0xF7F3F3u); }},
        ReaderCase{"ColourSet", Body("<CTC14> 1, 2,\t3 </CTC14><CTC2>0,0,511</CTC2>"), 936, true,
                   [](const Configuration& c) {
                     // The first number goes to the lowest byte: 1, 2, 3 gives 0x030201. Blanks
                     // and tabs around the numbers do not matter.
                     EXPECT_EQ(c.colours[14], 0x030201u);
                     // 511 is 0x1FF; the mask leaves 0xFF for the top byte.
                     EXPECT_EQ(c.colours[2], 0xFF0000u);
                     // A colour the text does not name keeps its default.
                     EXPECT_EQ(c.colours[1], 0xECE2E1u);
                   }},
        // Decimal values saturate.
        ReaderCase{"DecimalSaturates",
                   "<BODY><I>99999999999</I><PINTIME> 123456789012 </PINTIME></BODY>", 936, true,
                   [](const Configuration& c) {
                     // Eleven digits do not fit an int; the value stops at 2^31 - 1 and does not
                     // wrap, so the ID stays positive and the text valid.
                     EXPECT_EQ(c.configurationId, 2147483647);
                     EXPECT_EQ(c.pinTimeSeconds, 2147483647);
                   }},
        // The text section of the code page, else the general one.
        ReaderCase{"CodePageSectionPreferred",
                   Body("<P><ABT>general</ABT></P><P936><ABT>gbk</ABT><T> foot </T></P936>"), 936,
                   true,
                   [](const Configuration& c) {
                     // With code page 936 the P936 section is taken although P comes first in the
                     // text.
                     EXPECT_EQ(c.about.title, "gbk");
                     EXPECT_EQ(c.sealInfoFooter, "foot");
                   }},
        ReaderCase{"GeneralSectionOnOtherCodePage",
                   Body("<P936><ABT>gbk</ABT></P936><P><ABT>general</ABT></P>"), 1252, true,
                   [](const Configuration& c) { EXPECT_EQ(c.about.title, "general"); }},
        ReaderCase{"EarlierGeneralSectionNotReadForCodePage",
                   Body("<P><U1>general</U1></P><P936><ABT>gbk</ABT></P936>"), 936, true,
                   [](const Configuration& c) {
                     // Sections are not merged. U1 stands only in the general section, so the
                     // first line is empty here and not "general".
                     EXPECT_EQ(c.about.title, "gbk");
                     EXPECT_EQ(c.about.lines[0], "");
                   }},
        ReaderCase{"NoSectionEmptiesAboutTexts", Body(""), 936, true,
                   [](const Configuration& c) {
                     // A valid text without a section clears the about texts. Compare
                     // OptionNotClosedKeepsMenu, where the reading fails and the built-in title
                     // remains.
                     EXPECT_EQ(c.about.title, "");
                     EXPECT_EQ(c.sealInfoFooter, "");
                   }},
        ReaderCase{"SectionTextsCut",
                   Body("<P><ABT>" + std::string(70, 't') + "</ABT><U2>" + std::string(126, 'u') +
                        "\xB0\xE6</U2></P>"),
                   936, true,
                   [](const Configuration& c) {
                     // Section texts that are too long are cut, here from 70 bytes to 63, unlike
                     // addresses and passwords, which are dropped.
                     EXPECT_EQ(c.about.title, std::string(63, 't'));
                     // A double-byte character that does not fit whole is dropped.
                     EXPECT_EQ(c.about.lines[1], std::string(126, 'u'));
                   }},
        // Line breaks and tabs between elements read the same.
        ReaderCase{"LineBreaks",
                   "\r\n<BODY>\r\n\t<I>\r\n 5</I>\r\n<F>\r\n40\r\n</F>\r\n</BODY>\r\n", 936, true,
                   [](const Configuration& c) {
                     // Line breaks count as blanks inside a value too: the ID is 5, and 40 gives
                     // 0x40 plus the 0x10 of finishing.
                     EXPECT_EQ(c.configurationId, 5);
                     EXPECT_EQ(c.options, 0x50u);
                   }},
        // Faults that make the whole configuration invalid; earlier values stay.
        ReaderCase{"NoBody", "<I>1</I>", 936, false,
                   [](const Configuration& c) { EXPECT_EQ(c.configurationId, 0); }},
        ReaderCase{"NoBodyEnd", "<BODY><I>1</I>", 936, false, [](const Configuration&) {}},
        ReaderCase{"NoId", "<BODY><F>100</F></BODY>", 936, false,
                   [](const Configuration& c) { EXPECT_EQ(c.options, 0x10u); }},
        ReaderCase{"ZeroId", "<BODY><I> 0</I><F>100</F></BODY>", 936, false,
                   [](const Configuration& c) { EXPECT_EQ(c.options, 0x10u); }},
        ReaderCase{"IdNotClosed", "<BODY><I>1</BODY>", 936, false, [](const Configuration&) {}},
        ReaderCase{"OptionNotClosedKeepsMenu", Body("<MENU>12</MENU><F>100"), 936, false,
                   [](const Configuration& c) {
                     // The menu mask was read before the fault in <F> and is not taken back.
                     EXPECT_EQ(c.menuMask, 0x12u);
                     EXPECT_EQ(c.options, 0x10u);
                     // The built-in title shows that the fault did not lead to emptied about
                     // texts.
                     EXPECT_EQ(c.about.title, BuiltinAboutTexts().title);
                   }},
        ReaderCase{"SnNotClosed", Body("<SN>1<A>http://a/</A>"), 936, false,
                   [](const Configuration& c) { EXPECT_EQ(c.serverAddress, ""); }},
        ReaderCase{"SectionNotClosed", Body("<P936><ABT>x</ABT>"), 936, false,
                   [](const Configuration&) {}},
        ReaderCase{"SectionTextNotClosed", Body("<P><ABT>x</P>"), 936, false,
                   [](const Configuration&) {}},
        // Faults that only skip their element.
        ReaderCase{"SkippedElements",
                   Body("<TE>5<CARDRMV>1<HKDRV>x<HKCSP>y<CTC3>1,2,3<A>http://a/</A>"), 936, true,
                   [](const Configuration& c) {
                     // The unclosed elements leave their defaults: 0 here and for the card flags,
                     // then a library name and a colour.
                     EXPECT_EQ(c.unusedTe, 0);
                     EXPECT_EQ(c.cardRemovalFlags, 0u);
                     EXPECT_EQ(c.tokenDriverLibrary, "GEA20045.dll");
                     EXPECT_EQ(c.colours[3], 0xFFu);
                     // The address comes after all the unclosed elements, so reading it shows that
                     // they do not stop the reader.
                     EXPECT_EQ(c.serverAddress, "http://a/");
                   }},
        // The text ends at its first NUL.
        ReaderCase{"EndsAtNul", std::string("<BODY><I>1</I>\0</BODY>", 22), 936, false,
                   [](const Configuration&) {}}),
    [](const ::testing::TestParamInfo<ReaderCase>& p) { return std::string(p.param.name); });

// The text has 47 bytes, so the cipher must fill its last 8-byte block. Deciphering has to give
// back exactly the 47 bytes, without the filling.
TEST(ConfigStored, RoundTripsAndHoldsNoPlainText) {
  std::string plain = Body("<F>100</F><A>http://x/</A>");
  std::vector<uint8_t> stored = EncipherConfiguration(plain);
  ASSERT_EQ(stored.size() % 8, 0u);
  ASSERT_GE(stored.size(), plain.size());
  std::string asText(stored.begin(), stored.end());
  EXPECT_EQ(asText.find("BODY"), std::string::npos);
  EXPECT_EQ(asText.find("http"), std::string::npos);
  EXPECT_EQ(DecipherConfiguration(stored), plain);
  Configuration config;
  EXPECT_TRUE(ReadStoredConfiguration(stored, 936, config).valid);
  EXPECT_EQ(config.serverAddress, "http://x/");
}

// A stored configuration that is not whole blocks: the blocks are read back
// through the cipher, the last length mod 8 bytes as they stand.
TEST(ConfigStored, TrailingPartialBlockIsTakenAsStored) {
  // Covers each length a partial block can have. The unpadded text is 72 bytes, nine whole blocks,
  // so a tail of 3 takes three added blanks and makes 75.
  for (size_t tail = 1; tail < 8; ++tail) {
    std::string plain = Body("<F>100</F><A>http://127.0.0.1:9/</A><LCS>lock</LCS>");
    while (plain.size() % 8 != tail) plain.insert(plain.size() - 7, " ");
    // The tail is at most 7 bytes, the length of </BODY>, and the blanks go in before that tag.
    // The clear bytes are therefore part of the closing tag, and losing them would make the text
    // invalid.
    const size_t whole = plain.size() - tail;
    std::vector<uint8_t> stored = EncipherConfiguration(plain.substr(0, whole));
    // Whole blocks get no extra block of filling. If they did, the tail would be appended after it
    // and the text would not join up.
    ASSERT_EQ(stored.size(), whole);
    stored.insert(stored.end(), plain.end() - static_cast<std::ptrdiff_t>(tail), plain.end());
    EXPECT_EQ(ConfigurationClearTailBytes(stored), tail);
    EXPECT_EQ(DecipherConfiguration(stored), plain) << tail;
    Configuration config;
    ConfigurationReport report = ReadStoredConfiguration(stored, 936, config);
    EXPECT_TRUE(report.valid) << tail << ": " << report.fault;
    // Without 0x10, because FinishConfiguration is not called here.
    EXPECT_EQ(config.options, 0x100u);
    EXPECT_EQ(config.serverAddress, "http://127.0.0.1:9/");
    EXPECT_EQ(config.protectionPassword.str(), "lock");
  }
  // What this system writes is whole blocks: nothing stays in clear.
  EXPECT_EQ(ConfigurationClearTailBytes(EncipherConfiguration(Body("<F>1</F>"))), 0u);
}

// Cutting must not leave a shorter text that passes. At n = 24 three blocks decipher to the text
// up to </F>, with no </BODY>. At n = 31 the last 7 bytes are taken as they stand, still
// enciphered, and form no end tag.
TEST(ConfigStored, TruncatedAtAnyLengthIsNotValid) {
  std::vector<uint8_t> stored = EncipherConfiguration(Body("<F>100</F>"));
  for (size_t n = 0; n < stored.size(); ++n) {
    Configuration config;
    std::span<const uint8_t> part(stored.data(), n);
    EXPECT_FALSE(ReadStoredConfiguration(part, 936, config).valid) << n;
  }
}

// A wrong key gives no error of its own; it shows as a text in which the reader finds no valid
// configuration.
TEST(ConfigStored, OtherKeyIsNotValid) {
  std::vector<uint8_t> stored;
  {
    // The other key must be gone before the reading below, or both sides would use the same key
    // and the text would be valid.
    testing::BuiltinScope builtin;
    builtin->configurationKeyText = "Other#Key";
    stored = EncipherConfiguration(Body(""));
  }
  Configuration config;
  EXPECT_FALSE(ReadStoredConfiguration(stored, 936, config).valid);
  // A plain text is not a stored configuration either.
  std::string plain = Body("");
  // Filled from 21 to 24 bytes so that all of it passes through the cipher. Otherwise the last 5
  // bytes would be taken as they stand.
  plain.resize((plain.size() + 7) / 8 * 8, ' ');
  std::vector<uint8_t> bytes(plain.begin(), plain.end());
  EXPECT_FALSE(ReadStoredConfiguration(bytes, 936, config).valid);
}

// A missing deployment file falls back on this resource, so it has to be readable with the
// built-in key.
TEST(ConfigStored, BuiltinResourceIsValid) {
  Configuration config;
  ConfigurationReport report = ReadStoredConfiguration(BuiltinConfigurationResource(), 936, config);
  EXPECT_TRUE(report.valid) << report.fault;
  EXPECT_NE(config.configurationId, 0);
}

}  // namespace
}  // namespace velumar::sources
