/*
 * Makes names for new seals and element ids for their holders by trying a candidate and, while it
 * is taken, trying the base with another number. The seal name is settled first, because the
 * element id starts from it; both steps draw from the same number source.
 */
#include "control/store/seal_name.h"

#include <ctime>
#include <random>

#include "control/web_object_impl.h"

namespace velumar::control::store {

namespace {

// Leaves room for the number: 51 bytes plus at most 5 digits drawn, or 6 once counting starts at
// 131072, stay within 63.
constexpr size_t kBaseBytes = 51;
constexpr int kRandomRange = 32768;
// Past this many draws the numbers are counted instead (a list that holds
// every number for one base).
constexpr int kDrawsBeforeCounting = 4 * kRandomRange;

}  // namespace

NameRandom TimeSeededRandom() {
  // The generator is shared so that copies of the returned function, such as the one handed on to
  // UniqueElementId, continue one sequence instead of repeating it.
  auto generator = std::make_shared<std::minstd_rand>(static_cast<unsigned>(std::time(nullptr)));
  return [generator] { return static_cast<int>((*generator)() % kRandomRange); };
}

namespace {

// `base` followed by numbers until `taken` is false.
template <typename Taken>
std::string Numbered(const std::string& first, const std::string& base, NameRandom& random,
                     Taken taken) {
  std::string candidate = first;
  int draws = 0;
  while (taken(candidate)) {
    // Counting goes on from 131072, above the drawn range, so each further candidate is new and
    // the loop ends.
    int n = draws < kDrawsBeforeCounting ? random() : draws;
    ++draws;
    candidate = base + std::to_string(n);
  }
  return candidate;
}

bool ElementIdTaken(WebObjectImpl& master, const std::string& id) {
  if (master.entryIndex.IdTaken(master.seals, id)) return true;
  dom::Document* doc = master.document();
  return doc != nullptr && doc->ElementById(master.process().ansi().ToUtf8(id)) != nullptr;
}

}  // namespace

std::string UniqueElementId(WebObjectImpl& master, const std::string& name, NameRandom random) {
  if (!random) random = TimeSeededRandom();
  return Numbered(name, name, random,
                  [&](const std::string& id) { return ElementIdTaken(master, id); });
}

SealNames MakeSealName(WebObjectImpl& master, const std::string& requested, NameRandom random) {
  if (!random) random = TimeSeededRandom();
  std::string base = text::CutAnsi(requested, kBaseBytes, master.process().ansi().codePage());
  std::string first = base;
  // The base stays without a number, so a taken "Qelto17" is followed by "Qelto" and a new number,
  // not by more digits after 17.
  if (base.empty()) {
    base = "Qelto";
    first = base + std::to_string(random());
  }
  SealNames out;
  out.name = Numbered(first, base, random,
                      [&](const std::string& name) { return master.NameInUse(name); });
  out.elementId = UniqueElementId(master, out.name, random);
  return out;
}

}  // namespace velumar::control::store
