// Names of new seals and the element ids of their holders.
#pragma once
#include <functional>
#include <string>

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

// MakeSealName: the requested name cut to 51 bytes ("Qelto" and a number
// when empty), a number appended until no live or unshown entry has the name;
// then the element id, the name with a number appended until no entry
// (removed ones included) and no element of the page has that id. The
// master's entry index answers for the entries, so a long list is not walked.
SealNames MakeSealName(WebObjectImpl& master, const std::string& requested, NameRandom random = {});

// The element-id step alone, for a name that is kept as it is.
std::string UniqueElementId(WebObjectImpl& master, const std::string& name, NameRandom random = {});

}  // namespace velumar::control::store
