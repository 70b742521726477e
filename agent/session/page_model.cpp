/*
 * Keeps a tree of page elements in step with a mirror sent from outside and reports what was
 * changed in that tree since. DecodeMirror checks the JSON and Apply puts it into the document,
 * with byKey_ and keyOf_ linking keys and elements in both directions. Snapshot records attributes
 * and field values; Changes compares the tree with that record, gives keys to new elements and
 * takes a fresh snapshot. The order is therefore apply, snapshot, let the controls work, ask for
 * changes: attribute and value edits made before the snapshot become part of the baseline.
 */
#include "agent/session/page_model.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace velumar::agent::session {
namespace {

using nlohmann::json;

// Keys the shim can hold exactly as JavaScript numbers.
constexpr int64_t kMaxKey = (int64_t{1} << 53) - 1;
constexpr size_t kMaxTag = 64;

// Zero stands for the document, so it passes only where a parent is read. 1.0 is refused because
// it is not stored as an integer.
bool IsKey(const json& v, bool allowZero) {
  if (!v.is_number_integer()) return false;
  const int64_t k = v.get<int64_t>();
  return k >= -kMaxKey && k <= kMaxKey && (allowZero || k != 0);
}

bool Fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

// Apply compares tags exactly, so one spelling is enforced here: "h1" passes, while "H1", "o:p"
// and a tag of 65 characters do not.
bool LowerAsciiTag(const std::string& tag) {
  if (tag.empty() || tag.size() > kMaxTag) return false;
  for (char c : tag) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A malformed pair fails the whole list, even one whose name would not be kept. After false, `out`
// may hold the pairs read so far.
bool DecodeAttributes(const json& a, Attributes& out) {
  if (!a.is_array()) return false;
  out.clear();
  out.reserve(a.size());
  for (const json& pair : a) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return false;
    std::string name = pair[0].get<std::string>();
    if (!IsMirroredAttribute(name)) continue;  // the model keeps only what it reads
    out.emplace_back(std::move(name), pair[1].get<std::string>());
  }
  return true;
}

Attributes MirroredOf(const dom::Element& e) {
  Attributes out;
  for (const auto& [name, value] : e.attributes()) {
    if (IsMirroredAttribute(name)) out.emplace_back(name, value);
  }
  return out;
}

// No live value and an empty one read the same, so a step from one to the other is not a change.
std::string FieldValue(const dom::Element& e) {
  return e.liveValue ? *e.liveValue : std::string();
}

// Names are matched without regard to case, values exactly. Going from id=a, width=5 to id=b gives
// set [["id","b"]] and del ["width"]; equal lists give null, which Changes skips.
json AttributeChange(int64_t key, const Attributes& before, const Attributes& after) {
  json set = json::array();
  json del = json::array();
  for (const auto& attribute : after) {
    const std::string& name = attribute.first;
    auto old = std::find_if(before.begin(), before.end(),
                            [&](const auto& p) { return dom::SameNoCase(p.first, name); });
    if (old == before.end() || old->second != attribute.second) {
      set.push_back({name, attribute.second});
    }
  }
  for (const auto& attribute : before) {
    const std::string& name = attribute.first;
    auto now = std::find_if(after.begin(), after.end(),
                            [&](const auto& p) { return dom::SameNoCase(p.first, name); });
    if (now == after.end()) del.push_back(name);
  }
  if (set.empty() && del.empty()) return nullptr;
  json op = {{"op", "attr"}, {"k", key}};
  if (!set.empty()) op["set"] = std::move(set);
  if (!del.empty()) op["del"] = std::move(del);
  return op;
}

}  // namespace

bool IsMirroredAttribute(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "id", "name", "type", "classid", "style", "readonly", "disabled", "value", "width", "height"};
  for (std::string_view n : kNames) {
    if (dom::SameNoCase(n, name)) return true;
  }
  return false;
}

bool DecodeMirror(const json& page, Mirror& out, std::string* error) {
  // A null page leaves this empty delta, which Apply accepts without changing anything. After a
  // failure `out` can be partly filled.
  out = Mirror{};
  if (page.is_null()) return true;
  if (!page.is_object()) return Fail(error, "page is not an object");
  if (auto f = page.find("full"); f != page.end()) {
    if (!f->is_boolean()) return Fail(error, "page.full is not a boolean");
    out.full = f->get<bool>();
  }
  if (auto s = page.find("scroll"); s != page.end()) {
    if (!s->is_array() || s->size() != 2 || !(*s)[0].is_number_integer() ||
        !(*s)[1].is_number_integer())
      return Fail(error, "page.scroll is not two integers");
    // Checked as 64-bit numbers because a narrowing cast would quietly turn 4294967296 into 0.
    const int64_t x = (*s)[0].get<int64_t>(), y = (*s)[1].get<int64_t>();
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
      return Fail(error, "page.scroll is out of range");
    out.scroll = std::pair<int32_t, int32_t>(static_cast<int32_t>(x), static_cast<int32_t>(y));
  }
  auto nodes = page.find("nodes");
  if (nodes == page.end()) return true;
  if (!nodes->is_array()) return Fail(error, "page.nodes is not an array");
  std::unordered_set<int64_t> seen;
  out.nodes.reserve(nodes->size());
  for (const json& n : *nodes) {
    if (!n.is_object()) return Fail(error, "a page node is not an object");
    MirrorNode node;
    auto k = n.find("k");
    if (k == n.end() || !IsKey(*k, false)) return Fail(error, "a page node has no valid key");
    node.key = k->get<int64_t>();
    if (!seen.insert(node.key).second) return Fail(error, "a page node key is repeated");
    if (out.full) {
      auto p = n.find("p");
      auto t = n.find("t");
      if (p == n.end() || !IsKey(*p, true)) return Fail(error, "a page node has no valid parent");
      node.parent = p->get<int64_t>();
      // Parents come first, so Apply can link in one pass and no cycle can form: 1 under 0 and
      // then 2 under 1 passes, but 2 under 3 before 3 does not. The node's own key is already in
      // `seen`, hence the separate test below.
      if (node.parent != 0 && !seen.contains(node.parent))
        return Fail(error, "a page node comes before its parent");
      if (node.parent == node.key) return Fail(error, "a page node is its own parent");
      if (t == n.end() || !t->is_string() || !LowerAsciiTag(t->get<std::string>()))
        return Fail(error, "a page node has no valid tag");
      node.tag = t->get<std::string>();
    }
    // An absent list leaves the element's attributes alone; an empty one removes the mirrored
    // ones.
    if (auto a = n.find("a"); a != n.end()) {
      Attributes attributes;
      if (!DecodeAttributes(*a, attributes)) return Fail(error, "a page node's attributes are not pairs of texts");
      node.attributes = std::move(attributes);
    }
    if (auto v = n.find("v"); v != n.end()) {
      if (!v->is_string()) return Fail(error, "a page node's value is not a text");
      node.value = v->get<std::string>();
    }
    out.nodes.push_back(std::move(node));
  }
  return true;
}

PageModel::PageModel() : doc_(std::make_shared<dom::Document>()) {}

PageModel::~PageModel() {
  // The controls' objects go before the elements that hold them.
  for (auto& [key, e] : byKey_) e->object.reset();
  // Elements inserted since the last Changes have no key yet, so the document is walked as well.
  for (dom::Element* e : doc_->All()) e->object.reset();
}

dom::Element* PageModel::ByKey(int64_t key) const {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : it->second.get();
}

int64_t PageModel::KeyOf(const dom::Element* element) const {
  auto it = keyOf_.find(element);
  return it == keyOf_.end() ? 0 : it->second;
}

// Keys run -1, -2 and so on. The element must be owned by a shared_ptr, because byKey_ takes a
// share through shared_from_this.
int64_t PageModel::Assign(dom::Element& element) {
  const int64_t key = nextOwnKey_--;
  byKey_[key] = std::static_pointer_cast<dom::Element>(element.shared_from_this());
  keyOf_[&element] = key;
  return key;
}

void PageModel::Forget(int64_t key) {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return;
  doc_->KeepDetached(it->second);  // the control may still hold the element
  // byKey_ is erased last because `it` supplies the element for the steps before.
  keyOf_.erase(it->second.get());
  remembered_.erase(key);
  byKey_.erase(it);
}

void PageModel::SetMirrored(dom::Element& e, const Attributes& attributes) {
  // Names are gathered first because removing an attribute inside the loop would change the list
  // being walked. Attributes outside the mirrored set are left alone.
  std::vector<std::string> drop;
  for (const auto& attribute : e.attributes()) {
    const std::string& name = attribute.first;
    if (!IsMirroredAttribute(name)) continue;
    bool kept = std::any_of(attributes.begin(), attributes.end(),
                            [&](const auto& p) { return dom::SameNoCase(p.first, name); });
    if (!kept) drop.push_back(name);
  }
  for (const std::string& name : drop) e.RemoveAttribute(name);
  for (const auto& [name, value] : attributes) {
    if (e.Attribute(name) != value) e.SetAttribute(name, value);
  }
}

// Every check comes before the first change, so a refused mirror leaves the tree untouched.
bool PageModel::Apply(const Mirror& mirror, std::string* error) {
  if (!mirror.full) {
    for (const MirrorNode& n : mirror.nodes) {
      if (ByKey(n.key) == nullptr) return Fail(error, "a page node names an unknown key");
    }
  } else {
    for (const MirrorNode& n : mirror.nodes) {
      dom::Element* known = ByKey(n.key);
      if (known != nullptr && known->tag() != n.tag)
        return Fail(error, "a page node changes an element's tag");
    }
  }
  if (mirror.full) {
    // Take every keyed element out, then put them back in the mirror's order.
    std::unordered_set<int64_t> named;
    for (const MirrorNode& n : mirror.nodes) named.insert(n.key);
    // Forget erases from byKey_, which the loop below is walking, so the keys are put aside first.
    std::vector<int64_t> gone;
    for (auto& [key, e] : byKey_) {
      if (dom::Node* parent = e->parent()) parent->RemoveChild(e.get());
      if (!named.contains(key)) gone.push_back(key);
    }
    for (int64_t key : gone) Forget(key);
    for (const MirrorNode& n : mirror.nodes) {
      std::shared_ptr<dom::Element> e;
      if (auto it = byKey_.find(n.key); it != byKey_.end()) {
        e = it->second;
      } else {
        e = std::make_shared<dom::Element>(n.tag);
        byKey_[n.key] = e;
        keyOf_[e.get()] = n.key;
        // Keeps Assign clear of negative keys the mirror brings in: a mirrored -5 while the next
        // own key is -1 moves that to -6.
        if (n.key <= nextOwnKey_) nextOwnKey_ = n.key - 1;
      }
      // DecodeMirror makes sure each parent precedes its children, so the lookup finds it; a
      // mirror built another way must keep that order.
      dom::Node* parent = n.parent == 0 ? static_cast<dom::Node*>(doc_.get()) : ByKey(n.parent);
      parent->AppendChild(e);
    }
  }
  for (const MirrorNode& n : mirror.nodes) {
    // Found for each node: a delta's keys were checked above and a full mirror's were just linked.
    dom::Element& e = *ByKey(n.key);
    if (n.attributes) SetMirrored(e, *n.attributes);
    if (n.value) e.liveValue = *n.value;
  }
  if (mirror.scroll) {
    doc_->scrollLeft = mirror.scroll->first;
    doc_->scrollTop = mirror.scroll->second;
  }
  return true;
}

void PageModel::Snapshot() {
  // Flags are cleared first, so an element that has left keeps its record with inDocument false,
  // and Changes does not report its removal a second time.
  for (auto& [key, r] : remembered_) r.inDocument = false;
  for (dom::Element* e : doc_->All()) {
    const int64_t key = KeyOf(e);
    if (key == 0) continue;
    Remembered& r = remembered_[key];
    r.attributes = MirroredOf(*e);
    r.value = FieldValue(*e);
    r.inDocument = true;
  }
}

json PageModel::Changes(std::vector<dom::Element*>* changedElements) {
  json ops = json::array();
  std::unordered_set<const dom::Element*> inserted;
  for (dom::Element* e : doc_->All()) {
    if (inserted.contains(e)) continue;
    const int64_t key = KeyOf(e);
    if (key == 0) {
      // The first element of a subtree the control inserted: its markup,
      // placed after the nearest keyed element before it among its siblings.
      dom::Node* parent = e->parent();
      int64_t parentKey = parent != nullptr && parent->type() == dom::Node::Type::Element
                              ? KeyOf(static_cast<dom::Element*>(parent))
                              : 0;
      int64_t after = 0;
      if (parent != nullptr) {
        // Walks back from the sibling just before: at index 3 it looks at 2, 1 and 0. If none has
        // a key, `after` stays 0.
        for (size_t i = e->IndexInParent(); i-- > 0;) {
          dom::Element* sibling = parent->children()[i]->AsElement();
          if (sibling != nullptr && KeyOf(sibling) != 0) {
            after = KeyOf(sibling);
            break;
          }
        }
      }
      json keys = json::array();
      for (dom::Element* d : dom::Document::ElementsUnder(*e)) {
        // Assign records the key at once, so the search for `after` can land on an element keyed
        // here.
        keys.push_back(Assign(*d));
        inserted.insert(d);
        if (changedElements != nullptr) changedElements->push_back(d);
      }
      ops.push_back({{"op", "insert"},
                     {"p", parentKey},
                     {"after", after},
                     {"html", dom::Document::SerializeNode(*e)},
                     {"keys", std::move(keys)}});
      continue;
    }
    auto r = remembered_.find(key);
    // Without a remembered state there is nothing to compare with; the Snapshot at the end gives
    // it one.
    if (r == remembered_.end()) continue;
    Attributes now = MirroredOf(*e);
    json change = AttributeChange(key, r->second.attributes, now);
    if (!change.is_null()) {
      ops.push_back(std::move(change));
      if (changedElements != nullptr) changedElements->push_back(e);
    }
    std::string value = FieldValue(*e);
    if (value != r->second.value) ops.push_back({{"op", "value"}, {"k", key}, {"v", value}});
  }
  // Elements that left the page, in key order so the reply is stable.
  std::vector<int64_t> removed;
  for (auto& [key, r] : remembered_) {
    if (!r.inDocument) continue;
    dom::Element* e = ByKey(key);
    if (e == nullptr || !doc_->Contains(*e)) removed.push_back(key);
  }
  std::sort(removed.begin(), removed.end(), [](int64_t a, int64_t b) { return a > b; });
  for (int64_t key : removed) ops.push_back({{"op", "remove"}, {"k", key}});
  Snapshot();
  return ops;
}

// Keyed elements count even while outside the document, and remembered texts are added because
// they are second copies.
size_t PageModel::MemoryBytes() const {
  size_t bytes = sizeof(*this);
  for (const auto& [key, e] : byKey_) {
    bytes += sizeof(dom::Element) + e->tag().size() + 64;
    for (const auto& [name, value] : e->attributes()) bytes += name.size() + value.size() + 64;
    if (e->liveValue) bytes += e->liveValue->size();
  }
  for (const auto& [key, r] : remembered_) {
    bytes += sizeof(r) + r.value.size();
    for (const auto& [name, value] : r.attributes) bytes += name.size() + value.size() + 64;
  }
  return bytes;
}

}  // namespace velumar::agent::session
