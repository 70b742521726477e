/*
 * Checks MD5 and SHA-1 against known digests, through the one-shot functions and through streams
 * fed in pieces. Results are compared as uppercase hex text without spaces, so new table rows must
 * be written that way. The parameterized test runs once per message, and a separate test hashes
 * one long message in a single call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/digest.h"
#include "crypto/hex.h"

namespace velumar::crypto {
namespace {

std::string Hex(std::span<const uint8_t> bytes) {
  std::string s = HexGroups(bytes, HexOrder::kForward);
  std::erase(s, ' ');
  return s;
}

struct DigestCase {
  std::string input;
  std::string md5;
  std::string sha1;
};
class DigestVectors : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestVectors, OneShotAndIncrementalGiveTheStandardValues) {
  const auto& c = GetParam();
  EXPECT_EQ(Hex(Md5Digest(c.input)), c.md5);
  EXPECT_EQ(Hex(Sha1Digest(c.input)), c.sha1);
  // Fed in uneven pieces, also across the 64-byte block boundary.
  Md5Stream md5;
  Sha1Stream sha1;
  // Pieces of 1, 4, 13, 40 and 121 bytes start at 0, 1, 5, 18 and 58. In the 80-byte message the
  // last piece is clamped by substr to 22 bytes and crosses byte 64. The empty message skips the
  // loop, so Finish runs without an Update.
  for (size_t pos = 0, piece = 1; pos < c.input.size(); pos += piece, piece = piece * 3 + 1) {
    const std::string_view part = std::string_view(c.input).substr(pos, piece);
    md5.Update(part);
    sha1.Update(part);
  }
  EXPECT_EQ(Hex(md5.Finish()), c.md5);
  EXPECT_EQ(Hex(sha1.Finish()), c.sha1);
  // Finish starts the stream over.
  md5.Update(c.input);
  EXPECT_EQ(Hex(md5.Finish()), c.md5);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc1321AndFips180, DigestVectors,
    ::testing::Values(
        DigestCase{"", "D41D8CD98F00B204E9800998ECF8427E",
                   "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        DigestCase{"abc", "900150983CD24FB0D6963F7D28E17F72",
                   "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        DigestCase{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "8215EF0796A20BCAAAE116D3876C664A", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        DigestCase{
            "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "57EDF4A22BE3C955AC49DA2E2107B67A", "50ABF5706A150990A08B2C5EA40FA0E585554732"}));

TEST(Digest, MillionA) {
  // A million bytes is exactly 15625 blocks of 64, so the padding needs a block of its own.
  const std::string input(1000000, 'a');
  EXPECT_EQ(Hex(Sha1Digest(input)), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
  EXPECT_EQ(Hex(Md5Digest(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(input.data()),
                                                   input.size()))),
            "7707D6AE4E027C70EEA2A935C2296F21");
}

}  // namespace
}  // namespace velumar::crypto
