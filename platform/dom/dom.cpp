// The document tree, its lookups and edits, inline style and serialisation.
// Walks are iterative so that a deeply nested page cannot exhaust the stack.
#include "platform/dom/dom.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velumar::dom {
namespace {

// Works on bytes without consulting the C locale, and bytes from 0x80 up pass through unchanged,
// so UTF-8 sequences survive folding.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// Returns a view into the same characters, so the result lives as long as the caller's text. Blank
// input gives an empty view.
std::string_view Trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The lead byte fixes the sequence length and the bytes after it must have the form 10xxxxxx.
// Leads C0, C1 and F5 upward, and stray continuation bytes, get length 0 and fail. Empty text
// passes.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80                   ? 1
                 : (b >= 0xC2 && b <= 0xDF) ? 2
                 : (b >= 0xE0 && b <= 0xEF) ? 3
                 : (b >= 0xF0 && b <= 0xF4) ? 4
                                            : 0;
    // Since i < s.size() here, the subtraction cannot wrap; it stops a sequence cut off at the end
    // from being read past the text.
    if (len == 0 || s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// Pre-order walk over the elements under `root` (root itself included when it is one).
template <typename F>
void ForEachElement(const Node& root, F&& visit) {
  // The stack holds bare pointers and a node's children are read after its visit, so a visitor may
  // change attributes but must not add, remove or free nodes. Callers that lead to edits collect
  // the elements first.
  std::vector<const Node*> stack{&root};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->type() == Node::Type::Element) {
      // A visitor returning false ends the entire walk, not just this branch. The const_cast lets
      // const lookups hand out elements that callers may change.
      if (!visit(const_cast<Element*>(static_cast<const Element*>(n)))) return;
    }
    const auto& kids = n->children();
    // Pushed last to first so that the first child is popped next, which gives document order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(it->get());
  }
}

// Expects a lower-case tag, as Element::tag() supplies. Serialisation writes no children or end
// tag for these, and the HTML insertion methods refuse to put content inside them.
bool IsVoidElement(std::string_view tag) {
  static constexpr std::array<std::string_view, 16> kVoid = {
      "area", "base", "basefont", "bgsound", "br",   "col",  "embed", "frame",
      "hr",   "img",  "input",    "keygen",  "link", "meta", "param", "source"};
  return std::find(kVoid.begin(), kVoid.end(), tag) != kVoid.end() || tag == "track" ||
         tag == "wbr";
}

// Text directly inside these is written unescaped, because a parser would not decode entities
// there: "a && b" in a script must not become "a &amp;&amp; b".
bool IsRawTextElement(std::string_view tag) {
  return tag == "script" || tag == "style" || tag == "xmp" || tag == "iframe" || tag == "noembed" ||
         tag == "noframes" || tag == "plaintext";
}

// Quotes matter only inside an attribute and angle brackets only in text, while the ampersand is
// escaped in both. For example a<"b" becomes a<&quot;b&quot; as an attribute and a&lt;"b" as text.
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        if (attribute)
          out += "&quot;";
        else
          out += c;
        break;
      case '<':
        if (!attribute)
          out += "&lt;";
        else
          out += c;
        break;
      case '>':
        if (!attribute)
          out += "&gt;";
        else
          out += c;
        break;
      default:
        out += c;
    }
  }
}

const std::string& WrittenName(const Element& e) {
  return e.foreignName.empty() ? e.tag() : e.foreignName;
}

void AppendStartTag(std::string& out, const Element& e) {
  out += '<';
  out += WrittenName(e);
  for (const auto& [name, value] : e.attributes()) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscaped(out, value, true);
    out += '"';
  }
  out += '>';
}

// Serialises `node` itself (outerHTML for an element) without recursion.
void SerializeInto(std::string& out, const Node& node) {
  // An element is handled twice: once to write its start tag and queue its children, and once with
  // closing set to write its end tag.
  struct Frame {
    const Node* node;
    bool closing;
  };
  std::vector<Frame> stack{{&node, false}};
  while (!stack.empty()) {
    // Copied before the pop, since the pushes below may reallocate the stack.
    Frame f = stack.back();
    stack.pop_back();
    const Node& n = *f.node;
    if (f.closing) {
      out += "</";
      out += WrittenName(static_cast<const Element&>(n));
      out += '>';
      continue;
    }
    switch (n.type()) {
      case Node::Type::Text: {
        const Node* parent = n.parent();
        const Element* element = parent != nullptr && parent->type() == Node::Type::Element
                                     ? static_cast<const Element*>(parent)
                                     : nullptr;
        // The parent decides, even when a text node is serialised by itself. Foreign elements are
        // excluded, so text in an SVG style element is escaped.
        bool raw = element != nullptr && !element->foreign && IsRawTextElement(element->tag());
        if (raw)
          out += n.text;
        else
          AppendEscaped(out, n.text, false);
        break;
      }
      case Node::Type::Comment:
        out += "<!--";
        out += n.text;
        out += "-->";
        break;
      case Node::Type::Document:
        for (auto it = n.children().rbegin(); it != n.children().rend(); ++it)
          stack.push_back({it->get(), false});
        break;
      case Node::Type::Element: {
        const auto& e = static_cast<const Element&>(n);
        AppendStartTag(out, e);
        if (IsVoidElement(e.tag())) break;
        // The closing frame goes beneath the children, so it surfaces after the whole subtree has
        // been written.
        stack.push_back({&n, true});
        for (auto it = n.children().rbegin(); it != n.children().rend(); ++it)
          stack.push_back({it->get(), false});
        break;
      }
    }
  }
}

// Calls f(name, value) for each declaration of "name: value; name: value"
// in the order written, both trimmed; declarations without a name or colon
// are skipped.
template <typename F>
void ForEachDeclaration(std::string_view css, F f) {
  while (!css.empty()) {
    size_t semi = css.find(';');
    std::string_view decl = css.substr(0, semi);
    // The last declaration needs its own case: npos + 1 wraps to 0, which would hand back the same
    // text and loop forever.
    css = semi == std::string_view::npos ? std::string_view{} : css.substr(semi + 1);
    // The first colon separates name from value, so further colons stay in the value.
    size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = Trim(decl.substr(0, colon));
    if (name.empty()) continue;
    f(name, Trim(decl.substr(colon + 1)));
  }
}

// Style declarations (names lower-case, values trimmed).
std::vector<std::pair<std::string, std::string>> ParseStyle(std::string_view css) {
  std::vector<std::pair<std::string, std::string>> out;
  // A repeated name keeps its first position but takes the latest value: "left:1px; top:2px;
  // LEFT:3px" gives left 3px, then top 2px.
  ForEachDeclaration(css, [&](std::string_view name, std::string_view value) {
    std::string lname = LowerAscii(name);
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& d) { return d.first == lname; });
    if (it != out.end())
      it->second = std::string(value);  // the later declaration wins
    else
      out.emplace_back(std::move(lname), std::string(value));
  });
  return out;
}

// Calls found(i, value) for each declaration whose name is names[i] (lower
// case), in the order written, as ParseStyle reads them.
template <typename F>
void ForEachNamedDeclaration(std::string_view css, std::span<const std::string> names, F found) {
  // Compares in place rather than building a lower-case copy of every declaration's name. There is
  // no early exit on a match, so a repeated declaration is reported again and a caller that
  // overwrites ends up with the last one.
  ForEachDeclaration(css, [&](std::string_view name, std::string_view value) {
    for (size_t k = 0; k < names.size(); ++k) {
      const std::string& want = names[k];
      if (name.size() != want.size()) continue;
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i) same = LowerAscii(name[i]) == want[i];
      if (same) found(k, value);
    }
  });
}

// The value ParseStyle gives the declaration named `lowerName`: the last one written.
std::optional<std::string_view> StyleValue(std::string_view css, const std::string& lowerName) {
  // The view points into `css`, so it must be used before the style attribute changes.
  std::optional<std::string_view> value;
  ForEachNamedDeclaration(css, std::span(&lowerName, 1),
                          [&](size_t, std::string_view v) { value = v; });
  return value;
}

// The inverse of ParseStyle: two entries come out as "left: 3px; top: 2px;", and an empty list as
// an empty string.
std::string FormatStyle(const std::vector<std::pair<std::string, std::string>>& decls) {
  std::string out;
  for (const auto& [name, value] : decls) {
    if (!out.empty()) out += ' ';
    out += name;
    out += ": ";
    out += value;
    out += ';';
  }
  return out;
}

// "pixelLeft", "left", "LEFT" -> "left" (likewise top, width, height).
std::string StyleName(std::string_view name) {
  std::string n = LowerAscii(name);
  // Drops the five letters of "pixel", so that script's pixelLeft and the CSS left reach the same
  // declaration.
  if (n == "pixelleft" || n == "pixeltop" || n == "pixelwidth" || n == "pixelheight") n.erase(0, 5);
  return n;
}

// A CSS length as whole pixels (truncated toward zero as the browser's pixel
// properties are); 0 for anything that is not an absolute length.
int32_t PixelsOf(std::string_view value) {
  value = Trim(value);
  // The usual "120px" or "120": whole pixels without the general reading.
  std::string_view digits = value;
  // The size check keeps a bare "px" from being reduced to nothing. Other spellings such as
  // "120PX" fall through to the general reading.
  if (digits.size() > 2 && (digits.substr(digits.size() - 2) == "px")) digits.remove_suffix(2);
  // Nine digits reach at most 999999999, which fits int32_t, so the sum below cannot overflow.
  // Longer numbers go the general way and are clamped.
  if (!digits.empty() && digits.size() <= 9 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int32_t px = 0;
    for (char c : digits) px = px * 10 + (c - '0');
    return px;
  }
  double number = 0;
  const char* begin = value.data();
  const char* end = value.data() + value.size();
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over here.
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, number);
  // Catches text that does not start with a number, such as "auto", and also "inf" and "nan",
  // which from_chars can read.
  if (ec != std::errc() || !std::isfinite(number)) return 0;
  std::string unit = LowerAscii(Trim(std::string_view(ptr, static_cast<size_t>(end - ptr))));
  // Stays 0 for relative or unknown units, so "50%" and "2em" both come out as 0. "1.5in" becomes
  // 1.5 * 96 = 144, and "-12.7px" is cut to -12.
  double scale = 0;
  if (unit.empty() || unit == "px")
    scale = 1;
  else if (unit == "pt")
    scale = 96.0 / 72.0;
  else if (unit == "pc")
    scale = 16;
  else if (unit == "in")
    scale = 96;
  else if (unit == "cm")
    scale = 96 / 2.54;
  else if (unit == "mm")
    scale = 96 / 25.4;
  double px = std::trunc(number * scale);
  // Clamped before the cast, because converting a double outside the int32_t range is undefined
  // behaviour.
  if (px > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (px < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(px);
}

bool IsFormElementTag(std::string_view tag) {
  return tag == "input" || tag == "select" || tag == "textarea" || tag == "button" ||
         tag == "object" || tag == "fieldset";
}

}  // namespace

bool SameNoCase(std::string_view a, std::string_view b) {
  // ASCII folding does not change lengths, so texts of different length cannot be equal.
  if (a.size() != b.size()) return false;
  // ASCII on the left folds byte by byte under either reading below.
  bool ascii = true;
  for (char c : a) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Testing `a` alone is enough: a byte from 0x80 up in `b` is left as is by LowerAscii and so
  // cannot match an ASCII byte of `a`.
  if (ascii) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
  }
  // UTF-8 multi-byte sequences never contain ASCII bytes, so folding ASCII
  // byte by byte is exact there. Other text is taken as GBK, where the second
  // byte of a double-byte character may be an ASCII letter and is compared as is.
  bool utf8 = ValidUtf8(a) && ValidUtf8(b);
  for (size_t i = 0; i < a.size(); ++i) {
    auto ca = static_cast<unsigned char>(a[i]);
    // Bytes 81 to FE lead a two-byte character. Bytes 81 41 and 81 61 therefore differ, although
    // 41 and 61 are "A" and "a". A lead byte at the very end has no partner and is compared singly
    // below.
    if (!utf8 && ca >= 0x81 && ca <= 0xFE && i + 1 < a.size()) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      // Together with the loop's own step this moves past both bytes, so the second is not taken
      // for a letter or a new lead byte.
      ++i;
      continue;
    }
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// ---- NodeList ----

const NodeList::value_type& NodeList::at(size_t i) const {
  // The checked counterpart of operator[], which indexes the slots directly and relies on the
  // caller for the range.
  if (i >= size()) throw std::out_of_range("child index");
  return (*this)[i];
}

void NodeList::Insert(size_t index, value_type node) {
  // Lists this short are cheap to shift; longer ones make room before the
  // first child, as much as they hold, when a node goes first.
  constexpr size_t kFrontRoomFrom = 8;
  // With 8 children and no room in front, the list becomes 16 slots with the children in 8 to 15
  // and head_ at 8. The new node then takes slot 7, and seven more front insertions need no
  // shifting.
  if (index == 0 && head_ == 0 && size() >= kFrontRoomFrom) {
    std::vector<value_type> grown(size() * 2);
    std::move(slots_.begin(), slots_.end(), grown.begin() + static_cast<std::ptrdiff_t>(size()));
    head_ = size();
    slots_ = std::move(grown);
  }
  if (index == 0 && head_ > 0) {
    slots_[--head_] = std::move(node);
    return;
  }
  // Indexes count children, while slots_ also holds the empty front room, hence the added head_.
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(head_ + index), std::move(node));
}

void NodeList::Erase(size_t index) {
  if (index == 0) {
    // Removing the first child just empties its slot and adds it to the front room, which a later
    // insertion at 0 can reuse.
    slots_[head_++].reset();
  } else {
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(head_ + index));
  }
  if (empty()) {
    // Once the last child is gone, the leftover room is dropped too, so an empty list starts again
    // with head_ at 0.
    slots_.clear();
    head_ = 0;
  }
}

void NodeList::MoveInto(std::vector<value_type>& out) {
  // Starts at head_ so that the empty slots are not handed over as null children.
  for (size_t i = head_; i < slots_.size(); ++i) out.push_back(std::move(slots_[i]));
  slots_.clear();
  head_ = 0;
}

// ---- Node ----

Node::~Node() {
  // A child whose last owner is this node would free its own children in its
  // destructor, and so on down: as deep as the page nests. Instead the
  // grandchildren are taken over here before each child goes.
  std::vector<std::shared_ptr<Node>> pending;
  children_.MoveInto(pending);
  while (!pending.empty()) {
    std::shared_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    // A child that someone else still holds outlives this node and would otherwise keep a pointer
    // to a destroyed parent.
    node->parent_ = nullptr;
    // A count of 1 means this local pointer is the last owner and the node dies at the end of this
    // pass, so its children are queued first. A node with another owner keeps its subtree intact.
    if (node.use_count() == 1) node->children_.MoveInto(pending);
  }
}

// The type given at construction settles the cast, so no dynamic_cast is needed; other node types
// give null.
Element* Node::AsElement() {
  return type_ == Type::Element ? static_cast<Element*>(this) : nullptr;
}

void Node::AppendChild(std::shared_ptr<Node> child) {
  // A child already in this list is moved to the end, because InsertChild corrects the index for
  // its removal.
  InsertChild(children_.size(), std::move(child));
}

// Climbs to the root on each call, at a cost of the node's depth. A detached subtree gives null,
// and its changes then leave the document's indexes alone.
Document* Node::OwnerDocument() {
  Node* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  return root->type_ == Type::Document ? static_cast<Document*>(root) : nullptr;
}

void Node::InsertChild(size_t index, std::shared_ptr<Node> child) {
  // Null, the node itself and an ancestor of it are ignored without an error, leaving the tree
  // unchanged.
  if (!child || child.get() == this) return;
  // A node cannot become its own descendant.
  for (const Node* p = this; p != nullptr; p = p->parent_) {
    if (p == child.get()) return;
  }
  if (child->parent_ != nullptr) {
    Node* oldParent = child->parent_;
    // Taking the child out shifts later siblings down by one. Moving the first of three to index 3
    // becomes index 2, the end of the remaining two. This has to be worked out before the removal,
    // while the child still has its old position.
    if (oldParent == this && child->IndexInParent() < index) --index;
    // The `child` parameter holds a reference, so the node survives even if the old parent's list
    // was its last other owner.
    oldParent->RemoveChild(child.get());
  }
  // An index past the end appends, which also keeps to NodeList::Insert's limit of size().
  index = std::min(index, children_.size());
  child->parent_ = this;
  // Taken before the move, which leaves `child` empty; the heap object itself stays where it is.
  Node& added = *child;
  children_.Insert(index, std::move(child));
  // Registers the whole subtree, since ids and fields deep inside it become reachable along with
  // its top node.
  if (Document* doc = OwnerDocument()) doc->IndexSubtree(added, true);
}

void Node::RemoveChild(Node* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [child](const auto& c) { return c.get() == child; });
  // A pointer that is not a direct child is ignored.
  if (it == children_.end()) return;
  // Must come before Erase, which may drop the last reference: the index stores bare pointers, and
  // the ids to remove are read from the elements themselves.
  if (Document* doc = OwnerDocument()) doc->IndexSubtree(**it, false);
  (*it)->parent_ = nullptr;
  children_.Erase(static_cast<size_t>(it - children_.begin()));
}

void Node::RemoveAllChildren() {
  Document* doc = OwnerDocument();
  // Keeps the children alive while their ids are taken out of the index. Those without another
  // owner are freed when this vector goes out of scope.
  std::vector<std::shared_ptr<Node>> taken;
  children_.MoveInto(taken);
  for (auto& c : taken) {
    if (doc != nullptr) doc->IndexSubtree(*c, false);
    c->parent_ = nullptr;
  }
}

// A linear search through the siblings. A node without a parent also gives 0, so callers for whom
// that differs from being first must check parent().
size_t Node::IndexInParent() const {
  if (parent_ == nullptr) return 0;
  const auto& siblings = parent_->children_;
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i].get() == this) return i;
  }
  return 0;
}

// ---- Element ----

const std::string* Element::FindAttribute(std::string_view name) const {
  // The pointer returned refers into attrs_ and holds until the attributes are next changed.
  for (const auto& [n, v] : attrs_) {
    if (SameNoCase(n, name)) return &v;
  }
  return nullptr;
}

std::optional<std::string> Element::Attribute(std::string_view name) const {
  // Returns a copy, and keeps a missing attribute (nullopt) apart from one that is present but
  // empty.
  const std::string* v = FindAttribute(name);
  return v != nullptr ? std::optional<std::string>(*v) : std::nullopt;
}

std::string Element::AttributeOr(std::string_view name, std::string_view fallback) const {
  auto v = Attribute(name);
  return v ? *v : std::string(fallback);
}

void Element::SetAttribute(std::string_view name, std::string value) {
  if (name.empty()) return;
  // The id index follows a change of the id.
  Document* doc = SameNoCase(name, "id") ? OwnerDocument() : nullptr;
  // The old id must leave the index before the value changes, because IndexId finds the entry by
  // the id text. The matching call at the end enters the new one.
  if (doc != nullptr) doc->IndexId(*this, Attribute("id"), false);
  auto same = std::find_if(attrs_.begin(), attrs_.end(),
                           [&](const auto& a) { return SameNoCase(a.first, name); });
  // An existing attribute keeps its name as first written and its position; just the value is
  // replaced.
  if (same != attrs_.end()) {
    same->second = std::move(value);
  } else {
    attrs_.emplace_back(foreign ? std::string(name) : LowerAscii(name), std::move(value));
  }
  if (doc != nullptr) doc->IndexId(*this, Attribute("id"), true);
}

void Element::RemoveAttribute(std::string_view name) {
  Document* doc = SameNoCase(name, "id") ? OwnerDocument() : nullptr;
  // Done while the old id can still be read; afterwards the key for its index entry would be lost.
  if (doc != nullptr) doc->IndexId(*this, Attribute("id"), false);
  std::erase_if(attrs_, [&](const auto& a) { return SameNoCase(a.first, name); });
}

std::string Element::TextContent() const {
  std::string out;
  std::vector<const Node*> stack;
  // Starts from the children and pushes in reverse, so text comes out in document order. Comments
  // contribute nothing.
  for (auto it = children().rbegin(); it != children().rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->type() == Type::Text) out += n->text;
    for (auto it = n->children().rbegin(); it != n->children().rend(); ++it)
      stack.push_back(it->get());
  }
  return out;
}

std::string Element::Value() const {
  if (IsTag("textarea")) {
    // A text area's value has Windows line breaks, whatever the page holds.
    std::string raw = liveValue ? *liveValue : TextContent();
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
      // Adds the carriage return just where it is missing: "a\nb\r\nc" becomes "a\r\nb\r\nc", with
      // no doubled one in the second break.
      if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) out += '\r';
      out += raw[i];
    }
    return out;
  }
  // A live value wins over the attribute and the selected option even when it is empty, so a
  // cleared field reads as empty.
  if (liveValue) return *liveValue;
  if (IsTag("option"))
    return HasAttribute("value") ? AttributeOr("value") : std::string(Trim(TextContent()));
  if (IsTag("select")) {
    Element* first = nullptr;
    Element* selected = nullptr;
    // Walks the whole subtree, so options nested in groups are found. The first one marked
    // selected wins, and without a mark the first option counts.
    ForEachElement(*this, [&](Element* e) {
      if (!e->IsTag("option")) return true;
      if (first == nullptr) first = e;
      if (e->HasAttribute("selected")) {
        selected = e;
        return false;
      }
      return true;
    });
    Element* chosen = selected != nullptr ? selected : first;
    // Goes one level down at most, since the chosen element is an option.
    return chosen != nullptr ? chosen->Value() : std::string();
  }
  return AttributeOr("value");
}

void Element::SetValue(std::string v) {
  if (IsTag("select")) {
    // Selects the first option with that value; no match selects nothing.
    bool found = false;
    // Every option is visited even after a match, so that old selected marks are cleared. The walk
    // stays valid because just attributes change.
    ForEachElement(*this, [&](Element* e) {
      if (!e->IsTag("option")) return true;
      if (!found && e->Value() == v) {
        e->SetAttribute("selected", "selected");
        found = true;
      } else {
        e->RemoveAttribute("selected");
      }
      return true;
    });
    // Cleared so that Value() reads the marked option again. On no match an empty live value is
    // stored instead, as Value() would otherwise fall back to the first option.
    liveValue.reset();
    if (!found) liveValue = std::string();
    return;
  }
  // The value attribute is left untouched, so serialisation still writes the page's original
  // value.
  liveValue = std::move(v);
}

// ReadOnly() looks at whether the attribute exists and not at its text, so switching off has to
// remove it; a value of "false" would still read as on. Disabled works the same way.
void Element::SetReadOnly(bool on) {
  if (on)
    SetAttribute("readonly", "readonly");
  else
    RemoveAttribute("readonly");
}

void Element::SetDisabled(bool on) {
  if (on)
    SetAttribute("disabled", "disabled");
  else
    RemoveAttribute("disabled");
}

std::string Element::InputType() const {
  // " IMAGE " gives "image", and a missing or blank type gives "text". Unknown types are returned
  // as they stand.
  std::string t = LowerAscii(Trim(AttributeOr("type")));
  return t.empty() ? "text" : t;
}

std::vector<std::pair<std::string, std::string>> Element::StyleDeclarations() const {
  return ParseStyle(AttributeOr("style"));
}

// No style attribute and no such declaration both give nullopt, while a declaration with nothing
// after its colon gives an empty string.
std::optional<std::string> Element::StyleProperty(std::string_view name) const {
  const std::string* style = FindAttribute("style");
  if (style == nullptr) return std::nullopt;
  std::optional<std::string_view> v = StyleValue(*style, StyleName(name));
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

void Element::SetStyleProperty(std::string_view name, std::string value) {
  std::string key = StyleName(name);
  if (key.empty()) return;
  // A value cannot carry a declaration of its own into the attribute.
  std::erase_if(value, [](char c) { return c == ';' || c == '\n' || c == '\r'; });
  // The whole attribute is parsed, edited and rewritten, so a change to one property also tidies
  // the rest: names become lower case, repeats are merged and parts without a colon disappear.
  auto decls = StyleDeclarations();
  auto it = std::find_if(decls.begin(), decls.end(), [&](const auto& d) { return d.first == key; });
  std::string v(Trim(value));
  // A value that is empty after trimming removes the declaration.
  if (v.empty()) {
    if (it != decls.end()) decls.erase(it);
  } else if (it != decls.end()) {
    it->second = std::move(v);
  } else {
    decls.emplace_back(std::move(key), std::move(v));
  }
  if (decls.empty())
    RemoveAttribute("style");
  else
    SetAttribute("style", FormatStyle(decls));
}

// Unset properties and values that are not absolute lengths both read as 0; StyleProperty tells
// them apart.
int32_t Element::StylePixel(std::string_view name) const {
  const std::string* style = FindAttribute("style");
  if (style == nullptr) return 0;
  std::optional<std::string_view> v = StyleValue(*style, StyleName(name));
  return v ? PixelsOf(*v) : 0;
}

void Element::SetStylePixel(std::string_view name, int32_t px) {
  SetStyleProperty(name, std::to_string(px) + "px");
}

void Element::StylePixels(std::span<const std::string_view> names, std::span<int32_t> out) const {
  // The shorter span sets the limit. Entries of `out` beyond it are not written, and those within
  // it are zeroed first so that the early return leaves them defined.
  size_t n = std::min(names.size(), out.size());
  std::fill_n(out.begin(), n, 0);
  const std::string* style = FindAttribute("style");
  if (style == nullptr) return;
  // A few names at a time, each group in one pass over the declarations.
  constexpr size_t kGroup = 8;
  // Ten names take two passes over the attribute, one for eight and one for two. The fixed-size
  // arrays avoid a heap-allocated list per call.
  for (size_t base = 0; base < n; base += kGroup) {
    size_t count = std::min(kGroup, n - base);
    std::array<std::string, kGroup> keys;
    std::array<std::optional<std::string_view>, kGroup> values;
    for (size_t i = 0; i < count; ++i) keys[i] = StyleName(names[base + i]);
    // Later declarations overwrite earlier ones in `values`, which gives the same answer as
    // StylePixel.
    ForEachNamedDeclaration(*style, std::span(keys.data(), count),
                            [&](size_t i, std::string_view v) { values[i] = v; });
    for (size_t i = 0; i < count; ++i) out[base + i] = values[i] ? PixelsOf(*values[i]) : 0;
  }
}

void Element::SetStylePixels(std::span<const std::pair<std::string_view, int32_t>> values) {
  std::vector<std::pair<std::string, std::string>> decls;
  bool changed = false;
  for (const auto& [name, px] : values) {
    std::string key = StyleName(name);
    if (key.empty()) continue;
    // Parsed when the first usable name turns up. If there is none, the attribute is neither read
    // nor rewritten.
    if (!changed) decls = StyleDeclarations();
    changed = true;
    std::string v = std::to_string(px) + "px";
    auto it =
        std::find_if(decls.begin(), decls.end(), [&](const auto& d) { return d.first == key; });
    if (it != decls.end()) {
      it->second = std::move(v);
    } else {
      decls.emplace_back(std::move(key), std::move(v));
    }
  }
  if (changed) SetAttribute("style", FormatStyle(decls));
}

// ---- Document ----

Element* Document::documentElement() const {
  // Skips text and comments that sit beside the root element.
  for (const auto& c : children()) {
    if (c->type() == Type::Element) return static_cast<Element*>(c.get());
  }
  return nullptr;
}

Element* Document::body() const {
  Element* html = documentElement();
  if (html == nullptr) return nullptr;
  for (const auto& c : html->children()) {
    Element* e = c->AsElement();
    // A frameset stands in for the body on frame pages. Just the root element's direct children
    // are searched.
    if (e != nullptr && (e->IsTag("body") || e->IsTag("frameset"))) return e;
  }
  return nullptr;
}

Element* Document::head() const {
  Element* html = documentElement();
  if (html == nullptr) return nullptr;
  for (const auto& c : html->children()) {
    Element* e = c->AsElement();
    if (e != nullptr && e->IsTag("head")) return e;
  }
  return nullptr;
}

std::vector<Element*> Document::All() const {
  std::vector<Element*> out;
  ForEachElement(*this, [&](Element* e) {
    out.push_back(e);
    return true;
  });
  return out;
}

std::vector<Element*> Document::Forms() const { return ElementsByTagName("form"); }

std::vector<Element*> Document::FormElements(const Element& form) {
  std::vector<Element*> out;
  // Starting at the children keeps the form itself out of the walk. Membership goes by nesting
  // alone, and image inputs are left out.
  for (const auto& c : form.children()) {
    ForEachElement(*c, [&](Element* e) {
      if (IsFormElementTag(e->tag()) && !(e->IsTag("input") && e->InputType() == "image"))
        out.push_back(e);
      return true;
    });
  }
  return out;
}

namespace {

// True when `a` comes before `b` in document order (both in one tree).
bool Precedes(const Node& a, const Node& b) {
  std::vector<const Node*> pathA, pathB;  // root first
  // Both paths run from the root down, so the first place they differ lies just below the deepest
  // common ancestor.
  for (const Node* n = &a; n != nullptr; n = n->parent()) pathA.insert(pathA.begin(), n);
  for (const Node* n = &b; n != nullptr; n = n->parent()) pathB.insert(pathB.begin(), n);
  size_t i = 0;
  while (i < pathA.size() && i < pathB.size() && pathA[i] == pathB[i]) ++i;
  if (i == pathA.size()) return i != pathB.size();  // an ancestor comes first
  // Here `b` is an ancestor of `a`. The same node passed twice has already returned false above.
  if (i == pathB.size()) return false;
  // The differing nodes are siblings, so their positions decide: under one parent, anything in
  // child 2 precedes anything in child 5.
  return pathA[i]->IndexInParent() < pathB[i]->IndexInParent();
}

}  // namespace

void Document::IndexId(Element& element, const std::optional<std::string>& id, bool add) {
  // Empty ids are not indexed, in step with ElementById, which finds nothing for an empty id.
  if (!id || id->empty()) return;
  const std::string key = LowerAscii(*id);
  if (add) {
    // Elements sharing an id are listed in order of registration, not document order; ElementById
    // sorts that out when asked.
    idIndex_[key].push_back(&element);
    return;
  }
  auto it = idIndex_.find(key);
  if (it == idIndex_.end()) return;
  std::erase(it->second, &element);
  // Dropping empty entries keeps the map from growing as scripts change ids.
  if (it->second.empty()) idIndex_.erase(it);
}

namespace {

bool IsFieldTag(const Element& e) {
  return e.IsTag("input") || e.IsTag("select") || e.IsTag("textarea");
}

}  // namespace

void Document::IndexSubtree(const Node& root, bool add) {
  ForEachElement(root, [&](Element* e) {
    IndexId(*e, e->Attribute("id"), add);
    // Only a subtree that contains a field discards the cached list. Tags are fixed at
    // construction, so attribute changes cannot affect it.
    if (IsFieldTag(*e)) fieldsKnown_ = false;
    return true;
  });
}

std::vector<Element*> Document::FieldElements() const {
  // The list is rebuilt on the first call after a change, not during the edit, so many insertions
  // in a row cost one walk. Callers get a copy, which later edits do not alter.
  if (!fieldsKnown_) {
    fields_.clear();
    ForEachElement(*this, [&](Element* e) {
      if (IsFieldTag(*e)) fields_.push_back(e);
      return true;
    });
    fieldsKnown_ = true;
  }
  return fields_;
}

Element* Document::ElementById(std::string_view id) const {
  if (id.empty()) return nullptr;
  auto it = idIndex_.find(LowerAscii(id));
  if (it == idIndex_.end()) return nullptr;
  Element* first = nullptr;
  for (Element* e : it->second) {
    auto v = e->Attribute("id");
    // The key folds every byte, including the second byte of a GBK character, so ids that differ
    // under SameNoCase can share an entry: 81 41 and 81 61 do. This check sorts them apart.
    if (!v || !SameNoCase(*v, id)) continue;
    // Keeps the earliest element seen so far. Tree positions are compared just when several
    // elements share the id.
    if (first == nullptr || Precedes(*e, *first)) first = e;
  }
  return first;
}

std::vector<Element*> Document::ElementsByTagName(std::string_view lowerTag) const {
  // Folded here because tag() is compared exactly, so callers may pass any case.
  std::string want = LowerAscii(lowerTag);
  std::vector<Element*> out;
  ForEachElement(*this, [&](Element* e) {
    if (want == "*" || e->tag() == want) out.push_back(e);
    return true;
  });
  return out;
}

std::vector<Element*> Document::ElementsUnder(const Node& root) {
  std::vector<Element*> out;
  ForEachElement(root, [&](Element* e) {
    out.push_back(e);
    return true;
  });
  return out;
}

std::vector<Element*> Document::ElementsByName(std::string_view name) const {
  std::vector<Element*> out;
  if (name.empty()) return out;
  ForEachElement(*this, [&](Element* e) {
    auto v = e->Attribute("name");
    if (v && SameNoCase(*v, name)) out.push_back(e);
    return true;
  });
  return out;
}

bool Document::Contains(const Node& node) const {
  // Climbs from the node instead of searching the tree, so the cost is its depth and not the size
  // of the page.
  for (const Node* p = &node; p != nullptr; p = p->parent()) {
    if (p == this) return true;
  }
  return false;
}

void Document::KeepDetached(std::shared_ptr<Node> node) {
  if (node) detached_.push_back(std::move(node));
}

bool Document::InsertAdjacentHtml(Element& target, std::string_view where, std::string_view html) {
  Node* parent = nullptr;
  size_t index = 0;
  if (SameNoCase(where, "beforeBegin") || SameNoCase(where, "afterEnd")) {
    parent = target.parent();
    // Putting siblings beside the target needs an element as parent. This refuses a detached
    // target and also the root element, whose parent is the document.
    if (parent == nullptr || parent->type() != Type::Element) return false;
    index = target.IndexInParent() + (SameNoCase(where, "afterEnd") ? 1 : 0);
  } else if (SameNoCase(where, "afterBegin") || SameNoCase(where, "beforeEnd")) {
    // IE refuses to put content inside an element that has none (<input>, <br>...).
    if (IsVoidElement(target.tag())) return false;
    parent = &target;
    index = SameNoCase(where, "afterBegin") ? 0 : target.children().size();
  } else {
    return false;
  }
  InsertHtml(*parent, index, html);
  return true;
}

std::vector<std::shared_ptr<Node>> Document::InsertHtml(Node& parent, size_t index,
                                                        std::string_view html) {
  // The parent's tag tells the parser which content is allowed there. A parent that is not an
  // element is parsed as if it were the body.
  std::string context =
      parent.type() == Type::Element ? static_cast<Element&>(parent).tag() : "body";
  std::vector<std::shared_ptr<Node>> nodes = ParseFragment(html, context);
  index = std::min(index, parent.children().size());
  // Adding i keeps the fragment's order: with index 2, three nodes land at 2, 3 and 4. `nodes`
  // keeps its own references for the hook and the return value.
  for (size_t i = 0; i < nodes.size(); ++i) parent.InsertChild(index + i, nodes[i]);
  for (auto& n : nodes) {
    // The hook runs after all nodes are in place. Membership is checked for each in turn, since an
    // earlier hook call may have removed a later node, and a detached parent triggers no hook.
    if (Contains(*n)) NotifyObjects(*n);
  }
  return nodes;
}

bool Document::SetInnerHtml(Element& target, std::string_view html) {
  if (IsVoidElement(target.tag())) return false;
  std::vector<std::shared_ptr<Node>> nodes = ParseFragment(html, target.tag());
  // Must precede RemoveAllChildren, which would otherwise free old children that nobody else owns.
  for (const auto& old : target.children()) KeepDetached(old);
  target.RemoveAllChildren();
  for (auto& n : nodes) target.AppendChild(n);
  for (auto& n : nodes) {
    if (Contains(*n)) NotifyObjects(*n);
  }
  return true;
}

void Document::NotifyObjects(Node& root) {
  if (!onObjectInserted) return;
  // Collected first: the hook may edit the tree (a control inserting its own
  // holders); an object that left the document meanwhile is not notified.
  std::vector<std::shared_ptr<Node>> objects;
  // shared_from_this needs elements owned by a shared_ptr. The references collected keep each
  // object alive even if the hook removes it.
  ForEachElement(root, [&](Element* e) {
    if (e->IsTag("object")) objects.push_back(e->shared_from_this());
    return true;
  });
  for (auto& node : objects) {
    if (!Contains(*node)) continue;
    // Running a copy keeps the function being executed alive when the hook assigns a new one; the
    // next object then gets the replacement.
    ObjectInsertedHook hook = onObjectInserted;  // the hook may replace itself
    hook(*this, static_cast<Element&>(*node));
  }
}

std::string Document::Serialize() const {
  // The document node writes no markup of its own, so the doctype is put in front here, whatever
  // the page began with.
  std::string out = "<!DOCTYPE html>";
  SerializeInto(out, *this);
  return out;
}

std::string Document::SerializeNode(const Node& node) {
  std::string out;
  SerializeInto(out, node);
  return out;
}

std::string Document::InnerHtml(const Element& element) {
  std::string out;
  // Serialising child by child leaves out the element's own tags. The children still see it as
  // their parent, so script text stays unescaped.
  for (const auto& c : element.children()) SerializeInto(out, *c);
  return out;
}

}  // namespace velumar::dom
