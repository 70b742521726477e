// The wire format: form bodies as the control encodes them, decoded field by
// field, and the reply envelope.
#include <gtest/gtest.h>

#include "server/core/form.h"
#include "server/core/handler.h"
#include "tests/unit/server/server_fixture.h"

namespace velumar::server {
namespace {

using namespace testing;

// One accepted body and the fields it must give, in order. An empty list means that the body
// parses to a form without fields, not that it is refused.
struct FormCase {
  const char* label;
  std::string body;
  std::vector<std::pair<std::string, std::string>> fields;  // UTF-8
};

TEST(FormTest, DecodesFieldsInOrder) {
  const std::vector<FormCase> cases = {
      {"empty body", "", {}},
      {"plain", "KEY_SN=alice&CLIENT_SYSTEM=5", {{"KEY_SN", "alice"}, {"CLIENT_SYSTEM", "5"}}},
      {"empty values", "A=&B=", {{"A", ""}, {"B", ""}}},
      {"plus is a space", "A=a+b", {{"A", "a b"}}},
      {"an encoded plus", "A=a%2Bb", {{"A", "a+b"}}},
      {"\"=\" and \",\" and Chinese arrive unchanged", FormOf({{"KEY_DN", "CN=张三, O=甲=乙"}}),
       {{"KEY_DN", "CN=张三, O=甲=乙"}}},
      {"lower-case hex", "A=%d5%c5", {{"A", "张"}}},
      {"a value holding =", "A=x=y", {{"A", "x=y"}}},
      {"64 fields", [] {
         // Builds f0=&f1= and so on up to f63=, the largest count accepted; the refusal test below
         // goes one field further.
         std::string s;
         for (int i = 0; i < 64; ++i) s += (i ? "&f" : "f") + std::to_string(i) + "=";
         return s;
       }(),
       [] {
         std::vector<std::pair<std::string, std::string>> f;
         for (int i = 0; i < 64; ++i) f.emplace_back("f" + std::to_string(i), "");
         return f;
       }()},
      {"KEY_SN of 127 bytes", "KEY_SN=" + std::string(127, 'k'), {{"KEY_SN", std::string(127, 'k')}}},
  };
  for (const FormCase& c : cases) {
    std::string why;
    std::optional<Form> form = ParseForm(Bytes(c.body), Gbk(), &why);
    // An ASSERT, because form is dereferenced below; on failure it prints the parser's reason.
    ASSERT_TRUE(form) << c.label << ": " << why;
    std::vector<std::pair<std::string, std::string>> got;
    for (const FormField& f : form->fields()) got.emplace_back(f.name, f.valueUtf8);
    EXPECT_EQ(got, c.fields) << c.label;
  }
  std::optional<Form> gbk = ParseForm(Bytes("A=%D5%C5"), Gbk());
  ASSERT_TRUE(gbk);
  // Value gives the GBK bytes D5 C5 as they were sent, while valueUtf8, compared above, holds the
  // same text in UTF-8.
  EXPECT_EQ(gbk->Value("A"), "\xD5\xC5") << "the value keeps its code-page bytes";
}

TEST(FormTest, RefusesMalformedBodies) {
  struct Bad {
    const char* label;
    std::string body;
  };
  std::string many;
  // i runs from 0 to 64, which makes 65 fields, one over the limit.
  for (int i = 0; i < 65; ++i) many += (i ? "&f" : "f") + std::to_string(i) + "=";
  // In the rows on lead bytes, %81%20 pairs a GBK lead byte with a space, which cannot be its
  // second byte, and %D5 ends the value before a second byte comes.
  const std::vector<Bad> cases = {
      {"65 fields", many},
      {"no =", "A"},
      {"an empty pair", "A=1&&B=2"},
      {"a trailing &", "A=1&"},
      {"an empty name", "=1"},
      {"a 33-byte name", std::string(33, 'n') + "=1"},
      {"twice", "A=1&A=2"},
      {"bad hex", "A=%ZZ"},
      {"a cut escape", "A=%4"},
      {"a lone lead byte", "A=%D5"},
      {"a lead byte before ASCII", "A=%81%20"},
      {"NUL", "A=%00"},
      {"ADDITTION_INFO of 512 bytes", "ADDITTION_INFO=" + std::string(512, 'p')},
      {"S_ID of 64 bytes", "S_ID=" + std::string(64, 's')},
      {"USER_ID of 64 bytes", "USER_ID=" + std::string(64, 'u')},
      {"DOC_TITLE of 257 bytes", "DOC_TITLE=" + std::string(257, 't')},
  };
  for (const Bad& c : cases) {
    std::string why;
    EXPECT_FALSE(ParseForm(Bytes(c.body), Gbk(), &why)) << c.label;
    EXPECT_FALSE(why.empty()) << c.label;
  }
}

// Path segments follow other rules than form fields: a plus stays a plus, where the form turns it
// into a space. A cut escape or an encoded NUL gives no value.
TEST(FormTest, PathSegments) {
  EXPECT_EQ(DecodePathSegment("%E5%8D%B0"), "印");
  EXPECT_EQ(DecodePathSegment("a+b"), "a+b");
  EXPECT_EQ(DecodePathSegment("%2"), std::nullopt);
  EXPECT_EQ(DecodePathSegment("a%00"), std::nullopt);
}

TEST(EnvelopeTest, Format) {
  // Double colons stand on both sides of the code and of the payload, so an empty payload leaves
  // four colons in a row.
  EXPECT_EQ(Envelope(0, ""), "DataBegin::0::::DataEnd");
  EXPECT_EQ(Envelope(-53, "x"), "DataBegin::-53::x::DataEnd");
  EXPECT_EQ(RefusalText(-53), "DataBegin::-53::" + G("指定用户不存在") + "::DataEnd");
}

}  // namespace
}  // namespace velumar::server
