/*
 * Checks how web origins are brought to one spelling and matched against the deployment's list.
 * NormaliseOrigin turns a text into its canonical form, or returns an empty string and says why.
 * OriginList::Parse reads one origin per line and reports bad lines by number, and Allows then
 * compares a request's origin with the list exactly as it was sent.
 */
#include "agent/origins.h"

#include <gtest/gtest.h>

namespace velumar::agent {
namespace {

struct OriginCase {
  const char* text;
  const char* origin;  // "" when refused
};

TEST(OriginList, NormalisesOrRefusesEachForm) {
  // Case is folded and a scheme's default port dropped, so https with 443 loses its port while
  // 8443 stays. Even a lone trailing slash is refused, as are ports 0, 65536 and 080.
  const OriginCase cases[] = {
      {"https://forms.example.cn", "https://forms.example.cn"},
      {"HTTPS://Forms.Example.CN", "https://forms.example.cn"},
      {"https://a.example:443", "https://a.example"},
      {"http://a.example:80", "http://a.example"},
      {"https://a.example:8443", "https://a.example:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"https://a.example/", ""},
      {"https://a.example/path", ""},
      {"https://a.example:8443/", ""},
      {"https://*.example", ""},
      {"null", ""},
      {"*", ""},
      {"ftp://a.example", ""},
      {"a.example", ""},
      {"https://", ""},
      {"https://a.example:", ""},
      {"https://a.example:0", ""},
      {"https://a.example:65536", ""},
      {"https://a.example:080", ""},
      {"https://a_b.example", ""},
      {"https://.example", ""},
      {"https://[::1", ""},
      {"https://[::g]", ""},
      {"https://user@a.example", ""},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(NormaliseOrigin(c.text, &why), c.origin) << c.text;
    if (*c.origin == 0) {
      EXPECT_FALSE(why.empty()) << c.text;
    }
  }
}

TEST(OriginList, AllowsOnlyExactListedOrigins) {
  std::vector<std::string> problems;
  OriginList list = OriginList::Parse(
      "# deployment\n\n  https://a.example  \r\nhttp://127.0.0.1:9\n*\nhttps://b.example/x\n",
      &problems);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_TRUE(list.Allows("https://a.example"));
  EXPECT_TRUE(list.Allows("http://127.0.0.1:9"));
  // Allows does not normalise: the spelling with :443 is refused here though NormaliseOrigin would
  // accept it. Port 90 begins with the listed 9, which a prefix comparison would let through.
  for (const char* other : {"http://a.example", "https://a.example:443", "https://A.example",
                            "https://a.example/", "https://sub.a.example", "null", "",
                            "http://127.0.0.1:90", "https://b.example"}) {
    EXPECT_FALSE(list.Allows(other)) << other;
  }
  ASSERT_EQ(problems.size(), 2u);
  // rfind with position 0 matches only at the start of the text.
  EXPECT_EQ(problems[0].rfind("line 5: ", 0), 0u) << problems[0];
  EXPECT_EQ(problems[1].rfind("line 6: ", 0), 0u) << problems[1];
}

}  // namespace
}  // namespace velumar::agent
