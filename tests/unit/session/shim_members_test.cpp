// The page shim's table of members is the control's: every member name with
// whether script calls it or reads it, the result it prepares, and whether
// it can be assigned. A member added to the control and not to the shim (or
// the other way round) fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "control/web_object.h"

namespace velumar::testing {
namespace {

std::map<std::string, std::string> ShimMembers() {
  std::ifstream in(std::string(VELUMAR_SOURCE_DIR) + "/agent/shim/velumar.js");
  std::stringstream text;
  text << in.rdbuf();
  const std::string js = text.str();
  const size_t begin = js.find("/*members*/");
  const size_t end = js.find("/*end*/");
  EXPECT_NE(begin, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  if (begin == std::string::npos || end == std::string::npos) return {};
  const size_t from = begin + std::string("/*members*/").size();
  return nlohmann::json::parse(js.substr(from, end - from)).get<std::map<std::string, std::string>>();
}

char ResultLetter(com::ResultKind r) {
  switch (r) {
    case com::ResultKind::I4:
      return 'i';
    case com::ResultKind::Bstr:
      return 's';
    default:
      return 'u';
  }
}

TEST(ShimMembers, AreTheControlsMembers) {
  std::map<std::string, std::string> expected;
  for (const com::MemberInfo& m : control::WebObjectTable().members()) {
    std::string& code = expected[std::string(m.name)];
    if (m.kind == com::MemberKind::Method) code = std::string("m") + ResultLetter(m.result) + code;
    if (m.kind == com::MemberKind::PropGet) code = std::string("g") + ResultLetter(m.result) + code;
    if (m.kind == com::MemberKind::PropPut) code += "p";
  }
  EXPECT_EQ(ShimMembers(), expected);
}

}  // namespace
}  // namespace velumar::testing
