#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/ansi.h"
#include "platform/text/charset.h"

namespace velumar::text {
namespace {

TEST(AnsiCodec, ConvertsGbkBothWays) {
  AnsiCodec gbk(936);
  ASSERT_TRUE(gbk.available());
  // "张三" is D5 C5 C8 FD in GBK.
  EXPECT_EQ(gbk.FromUtf16(u"张三"), "\xD5\xC5\xC8\xFD");
  EXPECT_EQ(gbk.ToUtf16("\xD5\xC5\xC8\xFD"), u"张三");
  EXPECT_EQ(gbk.ToUtf8(gbk.FromUtf8("印章 seal")), "印章 seal");
}

TEST(AnsiCodec, ToUtf8StopsAtNulWhetherAsciiOrNot) {
  AnsiCodec gbk(936);
  struct Case {
    std::string in, out;
  } cases[] = {
      {"DVelumarSeal", "DVelumarSeal"},
      {"", ""},
      {std::string("ab\0cd", 5), "ab"},
      {std::string("ab\0\xD5\xC5", 5), "ab"},
      {"a\xD5\xC5", "a张"},
      {std::string("\xD5\xC5\0x", 4), "张"},
      {"\x7F~", "\x7F~"},
  };
  for (const Case& c : cases) EXPECT_EQ(gbk.ToUtf8(c.in), c.out) << c.in;
}

// Threads sharing one codec (the agent's and the server's threads do) get the
// same text as one thread alone: the converters keep state between calls.
TEST(AnsiCodec, OneCodecSharedByThreads) {
  const AnsiCodec codec(936);
  const std::string utf8 = "\xE5\x90\x88\xE5\x90\x8C\xE4\xB8\x93\xE7\x94\xA8\xE7\xAB\xA0 seal \xE5\x8D\xB0";
  const std::string ansi = codec.FromUtf8(utf8);
  const std::u16string wide = codec.ToUtf16(ansi);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        if (codec.FromUtf8(utf8) != ansi || codec.ToUtf16(ansi) != wide ||
            codec.ToUtf8Secret(ansi).str() != utf8) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(codec.ToUtf8(ansi), utf8);
}

TEST(AnsiCodec, FromUtf16EdgeCases) {
  AnsiCodec gbk(936);
  struct Case {
    const char* label;
    std::u16string in;
    size_t limit;
    std::string out;
  } cases[] = {
      {"stops at NUL", std::u16string(u"ab\0cd", 5), kNoLimit, "ab"},
      {"unmappable becomes ?", u"a\U0001F600b", kNoLimit, "a?b"},
      {"unpaired surrogate becomes ?", std::u16string{u'a', char16_t(0xD800), u'b'}, kNoLimit,
       "a?b"},
      {"cut before a half character", u"a张三", 4, "a\xD5\xC5"},
      {"cut at a whole character", u"a张三", 5, "a\xD5\xC5\xC8\xFD"},
      {"cut ASCII", u"abcdef", 3, "abc"},
      {"limit zero", u"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gbk.FromUtf16(c.in, c.limit), c.out) << c.label;
}

TEST(AnsiCodec, ToUtf16EdgeCases) {
  AnsiCodec gbk(936);
  EXPECT_EQ(gbk.ToUtf16(std::string("ab\0cd", 5)), u"ab");
  EXPECT_EQ(gbk.ToUtf16("a\xD5"), u"a?");  // a lead byte without its trail byte
  EXPECT_EQ(gbk.ToUtf16("\xFF"
                        "a"),
            u"?a");  // not a character of the code page
}

TEST(CutAnsi, NeverSplitsADoubleByteCharacter) {
  const std::string s = "ab\xD5\xC5\xC8\xFD";
  EXPECT_EQ(CutAnsi(s, 3), "ab");
  EXPECT_EQ(CutAnsi(s, 4), "ab\xD5\xC5");
  EXPECT_EQ(CutAnsi(s, 100), s);
  EXPECT_EQ(CutAnsi(s, 3, 1252), "ab\xD5");  // single-byte code pages cut anywhere
}

TEST(Utf8, RoundTripsAndReplacesInvalidInput) {
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("é中\U0001F600")), "é中\U0001F600");
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xE0\x80\x80z"), u"\uFFFDz");  // an overlong form is one bad character
}

}  // namespace
}  // namespace velumar::text

// Page text in a declared charset comes out as valid UTF-8: every byte that
// does not begin a valid sequence becomes U+FFFD, also the old five-byte
// forms that the system's UTF-8 reader would pass through.
TEST(CharsetToUtf8, InvalidInputBecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* charset;
    std::string in;
    std::string out;
  } cases[] = {
      {"gb2312", "\xD6\xD0", "\xE4\xB8\xAD"},
      {"utf-16le", std::string("A\0", 2), "A"},
      {"utf-8", "n\xF8\x93\x93\x93\x93", "n" + r + r + r + r + r},
      {"utf-8", "\xED\xA0\x80", r + r + r},
      {"utf-8", "\xE4\xB8", r + r},
      {"utf-8", "a\xC0\xAF", "a" + r + r},
      {"gbk", "\xD6", r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velumar::text::CharsetToUtf8(c.in, c.charset), c.out) << c.charset << " " << c.in;
  }
  EXPECT_FALSE(velumar::text::CharsetToUtf8("x", "no-such-charset"));
}
