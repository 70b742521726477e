#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/base64.h"

namespace velumar::crypto {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct EncodeCase {
  std::string plain;
  std::string text;
};
class Base64EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Base64EncodeTable, EncodesAndDecodesBack) {
  const auto& c = GetParam();
  EXPECT_EQ(Base64EncodeText(c.plain), c.text);
  EXPECT_EQ(Base64Encode(Bytes(c.plain)), c.text);
  EXPECT_EQ(Base64EncodedSize(c.plain.size()), c.text.size());
  EXPECT_EQ(Base64Decode(c.text), Bytes(c.plain));
  EXPECT_EQ(Base64DecodedSize(c.text), c.plain.size());
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64EncodeTable,
    ::testing::Values(EncodeCase{"", ""}, EncodeCase{"a", "YQ=="}, EncodeCase{"ab", "YWI="},
                      EncodeCase{"abc", "YWJj"}, EncodeCase{"foobar", "Zm9vYmFy"},
                      EncodeCase{std::string("\xFF\xFE\x00\x01", 4), "//4AAQ=="}));

struct DecodeCase {
  std::string text;
  std::string plain;
};
class Base64DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTable, DecodesByTheSystemsRules) {
  const auto& c = GetParam();
  EXPECT_EQ(Base64Decode(c.text), Bytes(c.plain)) << c.text;
  EXPECT_EQ(Base64DecodedSize(c.text), c.plain.size()) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Base64DecodeTable,
    ::testing::Values(
        // Bytes 7-13 and 32 are skipped anywhere, also inside a group.
        DecodeCase{"YW\r\nJj", "abc"}, DecodeCase{" Y\tW\x07J\x0Bj\x0C\x08", "abc"},
        DecodeCase{"YWJj\r\nYWJj\r\n", "abcabc"},
        // An alphabet character or "=" with the high bit set counts as itself.
        DecodeCase{"\xD9WJj", "abc"}, DecodeCase{"YWI\xBD", "ab"},
        // The last group decides the count: third "=" gives 1, fourth "=" 2.
        DecodeCase{"YQ==", "a"}, DecodeCase{"YWI=", "ab"}, DecodeCase{"YQ=x", "a"},
        // A short last group: 3 characters give 2 bytes, 2 give 1, 1 none.
        DecodeCase{"YWJjYWI", "abcab"}, DecodeCase{"YWJjYQ", "abca"}, DecodeCase{"YWJjY", "abc"},
        DecodeCase{"YQ=", "a"}, DecodeCase{"Y", ""},
        // Only whitespace, or nothing.
        DecodeCase{" \r\n", ""}, DecodeCase{"", ""},
        // Characters outside the alphabet count as zero; "=" early is zero too.
        DecodeCase{"YQ==YWJj", std::string("a\0\0abc", 6)},
        DecodeCase{"!!!!", std::string(3, '\0')},
        // Byte 14 and byte 6 are not skipped.
        DecodeCase{"\x0EWJj", std::string("\x01\x62\x63", 3)}));

TEST(Base64, CStringFormIgnoresMissingText) {
  EXPECT_TRUE(Base64DecodeCString(nullptr).empty());
  EXPECT_EQ(Base64DecodeCString("YWJj"), Bytes("abc"));
}

TEST(Base64, AgreesWithOpenSslOnRandomData) {
  std::mt19937 rng(1);
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{57}, size_t{1000}, size_t{4099}}) {
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    std::string expected(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), data.data(),
                                    static_cast<int>(n));
    expected.resize(static_cast<size_t>(len));
    const std::string text = Base64Encode(data);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(Base64Decode(text), data);
    // Line breaks every 76 characters, as other encoders write them.
    std::string wrapped;
    for (size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
    EXPECT_EQ(Base64Decode(wrapped), data);
  }
}

TEST(Base64, DecodedSizeMatchesDecodeOnArbitraryText) {
  std::mt19937 rng(2);
  const std::string alphabet = "AZaz09+/= \r\n\x07\x0E\xC1\xBD!";
  for (int trial = 0; trial < 2000; ++trial) {
    std::string text(rng() % 20, ' ');
    for (auto& ch : text) ch = alphabet[rng() % alphabet.size()];
    EXPECT_EQ(Base64Decode(text).size(), Base64DecodedSize(text)) << text;
  }
}

}  // namespace
}  // namespace velumar::crypto
