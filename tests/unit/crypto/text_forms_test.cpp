// Hexadecimal groups and the settings file's nibble text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hex.h"
#include "crypto/nibble.h"

namespace velumar::crypto {
namespace {

// Table rows and single tests fix the exact text of two byte encodings, hexadecimal in two-byte
// groups and nibble text. Each hex row is encoded in both orders. Each nibble row goes through
// NibbleEncode and then back through NibbleDecode, so both directions must agree on one string.
// The single tests cover the limits: the terminator, over-long input, odd tails and characters
// outside the encoder's range.
struct HexCase {
  std::vector<uint8_t> bytes;
  std::string forward;
  std::string reversed;
};
class HexTable : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexTable, BothOrders) {
  const auto& c = GetParam();
  EXPECT_EQ(HexGroups(c.bytes, HexOrder::kForward), c.forward);
  // Pairs are formed from the first byte before reversing, so an odd last byte comes out first and
  // alone: 01 02 03 gives "03 0201", not "0302 01".
  EXPECT_EQ(HexGroups(c.bytes, HexOrder::kReversed), c.reversed);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, HexTable,
    ::testing::Values(
        HexCase{{}, "", ""}, HexCase{{0x0A}, "0A", "0A"}, HexCase{{0x01, 0x02}, "0102", "0201"},
        HexCase{{0x01, 0x02, 0x03}, "0102 03", "03 0201"},
        HexCase{{0x01, 0x02, 0x03, 0x04}, "0102 0304", "0403 0201"},
        HexCase{{0x01, 0x02, 0x03, 0x04, 0x05}, "0102 0304 05", "05 0403 0201"},
        HexCase{{0xAB, 0xCD, 0xEF, 0x00, 0xFF, 0x9C}, "ABCD EF00 FF9C", "9CFF 00EF CDAB"}));

struct NibbleCase {
  std::vector<uint8_t> bytes;
  std::string text;
};
class NibbleTable : public ::testing::TestWithParam<NibbleCase> {};

TEST_P(NibbleTable, EncodesAndDecodes) {
  const auto& c = GetParam();
  // A nibble becomes 0x30 plus its value, so 10 to 15 run on past '9' as ':' to '?' instead of
  // turning into letters: 0xAB is ":;".
  EXPECT_EQ(NibbleEncode(c.bytes), c.text);
  EXPECT_EQ(NibbleDecode(c.text, 1000), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Digits, NibbleTable,
                         ::testing::Values(NibbleCase{{}, ""}, NibbleCase{{0x00}, "00"},
                                           NibbleCase{{0x31, 0x30, 0x30, 0x00}, "31303000"},
                                           NibbleCase{{0xAB, 0xCD, 0xEF, 0x9F}, ":;<=>?9?"},
                                           NibbleCase{{0xFF, 0x10, 0x0A}, "??100:"}));

TEST(Nibble, TextWithTerminatorAsTheSettingsFileStoresIt) {
  EXPECT_EQ(NibbleEncodeText("100"), "31303000");
  EXPECT_EQ(NibbleEncodeText("100", false), "313030");
  // The trailing 00 pair ends the text and is dropped. Text without one is taken whole, as the
  // next line shows.
  EXPECT_EQ(NibbleDecodeText("31303000", 64), "100");
  EXPECT_EQ(NibbleDecodeText("3130", 64), "10");
}

TEST(Nibble, EncodingStopsAt260Bytes) {
  std::vector<uint8_t> bytes(300, 0x41);
  const std::string text = NibbleEncode(bytes);
  // Longer input is cut, not refused: 300 bytes go in and two characters per kept byte come out.
  EXPECT_EQ(text.size(), 2 * kNibbleMaxBytes);
  EXPECT_EQ(NibbleDecode(text, 1000), std::vector<uint8_t>(kNibbleMaxBytes, 0x41));
}

TEST(Nibble, DecodingTakesWholePairsUpToTheWantedCount) {
  EXPECT_EQ(NibbleDecode("414243", 2), (std::vector<uint8_t>{0x41, 0x42}));
  EXPECT_EQ(NibbleDecode("41424", 10), (std::vector<uint8_t>{0x41, 0x42}));  // odd tail dropped
  EXPECT_TRUE(NibbleDecode("4142", 0).empty());
  // Any characters: (first x 16 + second - 0x30) mod 256.
  EXPECT_EQ(NibbleDecode("zA", 1),
            (std::vector<uint8_t>{static_cast<uint8_t>(0x7A * 16 + 0x41 - 0x30)}));
  // 16 + 2 - 48 is -30, which wraps to 0xE2.
  EXPECT_EQ(NibbleDecode("\x01\x02", 1),
            (std::vector<uint8_t>{static_cast<uint8_t>(16 + 2 - 0x30)}));
}

}  // namespace
}  // namespace velumar::crypto
