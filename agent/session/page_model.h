// A page session's model of the browser's page: the elements the control can
// find or change (forms, fields with their values, objects, elements with an
// id or name) as a platform/dom Document, kept in step with the real page by
// the mirror each request carries, and the changes the control made to it
// since, as the operations the page shim applies.
//
// Every modelled element has a key: the shim numbers the elements it mirrors
// from 1, the model numbers the elements the control inserted from -1 down.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dom/dom.h"

namespace velumar::agent::session {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// True for the attributes the mirror carries and the changes report.
bool IsMirroredAttribute(std::string_view name);

struct MirrorNode {
  int64_t key = 0;
  int64_t parent = 0;                   // full mirror: 0 the document
  std::string tag;                      // full mirror: lower case
  std::optional<Attributes> attributes; // mirrored ones only
  std::optional<std::string> value;     // a field's live value
};

struct Mirror {
  bool full = false;
  std::vector<MirrorNode> nodes;
  std::optional<std::pair<int32_t, int32_t>> scroll;
};

// Reads a request's "page" member. False, with `error` set, when it is not a
// mirror (wrong types, keys out of range, a full mirror whose parents do not
// come before their children).
bool DecodeMirror(const nlohmann::json& page, Mirror& out, std::string* error);

class PageModel {
 public:
  PageModel();
  ~PageModel();
  PageModel(const PageModel&) = delete;
  PageModel& operator=(const PageModel&) = delete;

  dom::Document& document() { return *doc_; }

  // Brings the model to the page the mirror describes. A full mirror re-links
  // the model's elements by key (so the control's element pointers stay
  // valid) and takes out the elements it does not name; a delta changes the
  // named elements. False, with `error` set and the model as consistent as
  // before, for a mirror that names an unknown key in a delta, changes an
  // element's tag, or puts an element under itself. New objects get no
  // control here: the caller runs the document's object hook when it chose.
  bool Apply(const Mirror& mirror, std::string* error);

  // Remembers the state of every keyed element: what the page shows now.
  void Snapshot();
  // The changes since the last Snapshot, in document order, as reply
  // operations; gives keys to the elements the control inserted. Ends with a
  // new Snapshot. `changedElements` receives the keyed elements whose
  // attributes changed or that were inserted.
  nlohmann::json Changes(std::vector<dom::Element*>* changedElements = nullptr);

  dom::Element* ByKey(int64_t key) const;
  // 0 for an element without a key.
  int64_t KeyOf(const dom::Element* element) const;

  // Bytes the model holds, roughly: elements, attributes and values.
  size_t MemoryBytes() const;

 private:
  struct Remembered {
    Attributes attributes;  // mirrored ones, in order
    std::string value;
    bool inDocument = false;
  };
  int64_t Assign(dom::Element& element);
  void Forget(int64_t key);
  void SetMirrored(dom::Element& e, const Attributes& attributes);

  std::shared_ptr<dom::Document> doc_;
  std::unordered_map<int64_t, std::shared_ptr<dom::Element>> byKey_;
  std::unordered_map<const dom::Element*, int64_t> keyOf_;
  std::unordered_map<int64_t, Remembered> remembered_;
  int64_t nextOwnKey_ = -1;
};

}  // namespace velumar::agent::session
