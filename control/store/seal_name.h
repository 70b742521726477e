// Names of new seals and the element ids of their holders.
#pragma once
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velumar::control {
class WebObjectImpl;
}

namespace velumar::control::store {

struct SealNames {
  std::string name;       // at most 63 bytes
  std::string elementId;  // unique among all entries and the page's element ids
};

// A number from 0 to 32767; unset: a generator seeded with the current time.
using NameRandom = std::function<int()>;

// A generator seeded with the current time. Callers that name many seals at
// once share one: generators seeded in the same second draw the same
// numbers, so each further name would first retry every number taken before.
NameRandom TimeSeededRandom();

// The element ids of a master's entries while entries are added in one go
// (reading store data), so that each new id is checked without walking the
// whole list. It answers as that walk would (dom::SameNoCase against every
// entry's id) as long as every entry added meanwhile has its id added too.
class EntryIds {
 public:
  explicit EntryIds(const WebObjectImpl& master);
  void Add(const std::string& id);
  bool Taken(const std::string& id) const;

 private:
  // Ids by their ASCII letters lowered: ids dom::SameNoCase calls the same
  // are equal in that form, and those sharing it are compared in full.
  std::unordered_map<std::string, std::vector<std::string>> byLowered_;
};

// MakeSealName: the requested name cut to 51 bytes ("Qelto" and a number
// when empty), a number appended until no live or unshown entry has the name;
// then the element id, the name with a number appended until no entry
// (removed ones included) and no element of the page has that id.
// `ids`, when given, stands in for the walk over the entries' ids.
SealNames MakeSealName(WebObjectImpl& master, const std::string& requested, NameRandom random = {},
                       const EntryIds* ids = nullptr);

// The element-id step alone, for a name that is kept as it is.
std::string UniqueElementId(WebObjectImpl& master, const std::string& name, NameRandom random = {},
                            const EntryIds* ids = nullptr);

}  // namespace velumar::control::store
