/*
 * Keeps two hash maps from a key to list positions, one by exact name and one by lowered element
 * id, so a lookup reads one bucket instead of the whole list. Both lookups first call Follow,
 * which brings the maps in step with the list, and then test the candidates against the entries
 * themselves. keys_ holds, by position, the keys each entry was filed under, so Drop can find its
 * buckets after the entry has left the list.
 */
#include "control/entry_index.h"

#include "control/web_object_impl.h"
#include "platform/dom/dom.h"

namespace velumar::control {

namespace {

std::string LoweredAscii(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Removes `position`, the largest one its key holds (positions are added in
// increasing order and dropped from the end).
void Unlist(std::unordered_map<std::string, std::vector<size_t>>& map, const std::string& key,
            size_t position) {
  auto it = map.find(key);
  if (it == map.end()) return;
  std::erase(it->second, position);
  if (it->second.empty()) map.erase(it);
}

}  // namespace

void EntryIndex::Reset() {
  keys_.clear();
  byName_.clear();
  byLoweredId_.clear();
}

void EntryIndex::Drop(size_t position) {
  Unlist(byName_, keys_[position].name, position);
  Unlist(byLoweredId_, keys_[position].loweredId, position);
}

void EntryIndex::Follow(const std::vector<SealEntry>& seals) {
  size_t kept = std::min(keys_.size(), seals.size());
  // Compares only the last position both sides share: with 5 keys and 3 seals that is position 2,
  // and if its serial matches, positions 4 and 3 are dropped.
  if (kept > 0 && keys_[kept - 1].serial != seals[kept - 1].serial) {
    Reset();
    kept = 0;
  }
  while (keys_.size() > kept) {
    Drop(keys_.size() - 1);
    keys_.pop_back();
  }
  for (size_t i = keys_.size(); i < seals.size(); ++i) {
    Keys k{seals[i].serial, seals[i].name, LoweredAscii(seals[i].elementId)};
    // Filed before the move below, which takes the strings out of k.
    byName_[k.name].push_back(i);
    byLoweredId_[k.loweredId].push_back(i);
    keys_.push_back(std::move(k));
  }
}

std::vector<size_t> EntryIndex::Named(const std::vector<SealEntry>& seals,
                                      const std::string& name) {
  Follow(seals);
  std::vector<size_t> out;
  auto it = byName_.find(name);
  if (it == byName_.end()) return out;
  for (size_t position : it->second) {
    if (seals[position].name == name) out.push_back(position);
  }
  return out;
}

bool EntryIndex::IdTaken(const std::vector<SealEntry>& seals, const std::string& id) {
  Follow(seals);
  auto it = byLoweredId_.find(LoweredAscii(id));
  if (it == byLoweredId_.end()) return false;
  for (size_t position : it->second) {
    if (dom::SameNoCase(seals[position].elementId, id)) return true;
  }
  return false;
}

}  // namespace velumar::control
