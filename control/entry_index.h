// The positions of a master's seal entries by name and by element id, so that
// naming a new seal does not compare it with every entry of a long list.
//
// The index follows the list when it is asked: entries appended since are
// indexed, entries dropped from the end forgotten, and a list whose last
// indexed entry is not the one indexed there any more (each entry carries the
// serial AddEntry gave it) is indexed again from the start. An entry whose
// name or element id changes in place is announced with Reset().
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace velumar::control {

struct SealEntry;

class EntryIndex {
 public:
  // Positions of the entries named exactly `name`, in list order.
  std::vector<size_t> Named(const std::vector<SealEntry>& seals, const std::string& name);
  // True when an entry's element id equals `id` without case (dom::SameNoCase).
  bool IdTaken(const std::vector<SealEntry>& seals, const std::string& id);
  // Forgets everything; the next question indexes the whole list.
  void Reset();

 private:
  void Follow(const std::vector<SealEntry>& seals);
  void Drop(size_t position);

  struct Keys {
    uint64_t serial = 0;
    std::string name;
    std::string loweredId;
  };
  std::vector<Keys> keys_;  // by position
  std::unordered_map<std::string, std::vector<size_t>> byName_;
  std::unordered_map<std::string, std::vector<size_t>> byLoweredId_;
};

}  // namespace velumar::control
