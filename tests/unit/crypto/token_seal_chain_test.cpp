// The seal object chain: which data objects match and how links join.
#include <gtest/gtest.h>

#include "crypto/token/seal_chain.h"

namespace velumar::crypto::token {
namespace {

// An in-memory list of data objects stands in for the token, so the joining of seal links can be
// tested without one. ReadSealChain pulls objects through Next until it returns nothing, then
// gives back the joined bytes or no seal. The list is walked once and never rewound, so each read
// needs a new Objects. The second test feeds the output of SealChainLinks back in, tying the
// writer to the reader.
class Objects final : public DataObjectSource {
 public:
  explicit Objects(std::vector<DataObject> objects) : objects_(std::move(objects)) {}
  std::optional<DataObject> Next(bool&) override {
    if (next_ == objects_.size()) return std::nullopt;
    return objects_[next_++];
  }

 private:
  std::vector<DataObject> objects_;
  size_t next_ = 0;
};

std::vector<uint8_t> B(const std::string& s) { return {s.begin(), s.end()}; }
DataObject Obj(const std::string& label, const std::string& app, size_t n, uint8_t fill) {
  return {B(label), B(app), std::vector<uint8_t>(n, fill)};
}

TEST(SealChainTest, MatchesLabelPrefixesAndFollowsLinks) {
  struct Case {
    const char* what;
    std::vector<DataObject> objects;
    std::optional<size_t> length;  // nothing: no seal
  };
  // An object's label matches when it is a prefix of "TALVIN", which is why "TAL" and the empty
  // label pass and "TALVINX" doesn't. The application name sets the place in the chain, with one
  // more E for each further link.
  const Case cases[] = {
      {"two links", {Obj("TALVIN", "SEAL1", 20000, 1), Obj("TALVIN", "SEAL1E", 500, 2)}, 20500},
      {"second link missing", {Obj("TALVIN", "SEAL1", 20000, 1)}, 20000},
      {"label one letter longer", {Obj("TALVINX", "SEAL1", 10, 1)}, std::nullopt},
      {"label of three letters", {Obj("TAL", "SEAL1", 10, 1)}, 10},
      {"empty label", {Obj("", "SEAL1", 10, 1)}, 10},
      {"other application", {Obj("TALVIN", "SEAL1E", 10, 1)}, std::nullopt},
      {"links in any order, the first of each counts",
       {Obj("TALVIN", "SEAL1EE", 5, 4), Obj("TALVIN", "SEAL1E", 20000, 2),
        Obj("TALVIN", "SEAL1", 20000, 1), Obj("TALVIN", "SEAL1E", 9, 3)},
       40005},
      {"a missing middle link ends the chain",
       {Obj("TALVIN", "SEAL1", 20000, 1), Obj("TALVIN", "SEAL1EE", 5, 4)},
       20000},
      {"no first link", {Obj("TALVIN", "SEAL1E", 20000, 1)}, std::nullopt},
  };
  for (const Case& c : cases) {
    Objects source(c.objects);
    // The longest row joins 20000 + 20000 + 5 = 40005 bytes, below the 59000 passed here.
    std::optional<std::vector<uint8_t>> seal = ReadSealChain(source, 59000);
    ASSERT_EQ(seal.has_value(), c.length.has_value()) << c.what;
    if (seal) {
      EXPECT_EQ(seal->size(), *c.length) << c.what;
    }
  }
}

TEST(SealChainTest, WrittenLinksReadBackIncludingAnExactMultiple) {
  // One byte makes one link, 45000 bytes make three with 5000 in the last, and 40000 make two full
  // links and the empty one.
  for (size_t n : {size_t{1}, size_t{45000}, size_t{40000}}) {
    std::vector<uint8_t> seal(n);
    // 251 doesn't divide 20000, so the second link starts at value 171, not 0, and swapped or
    // repeated links would show.
    for (size_t i = 0; i < n; ++i) seal[i] = static_cast<uint8_t>(i % 251);
    std::vector<DataObject> links = SealChainLinks(seal);
    // A last link of exactly 20000 bytes is followed by an empty one.
    EXPECT_EQ(links.size(), n / kSealLinkBytes + 1) << n;
    Objects source(links);
    EXPECT_EQ(ReadSealChain(source, 59000), seal) << n;
  }
}

}  // namespace
}  // namespace velumar::crypto::token
