// The page's document tree: built from the page by an HTML parser, changed by
// page script and by the control (inserting seal holders, locking fields).
// Texts in the tree are UTF-8; the control converts at this boundary.
#pragma once
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/com/dispatch.h"

namespace velumar::dom {

class Document;
class Element;

class Node;

// A node's children in order. Like a vector, with room kept before the first
// child once the list has grown at the front, so that putting nodes first one
// after another (inserting "afterBegin") does not move the others each time.
class NodeList {
 public:
  using value_type = std::shared_ptr<Node>;
  using const_iterator = const value_type*;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  size_t size() const { return slots_.size() - head_; }
  bool empty() const { return size() == 0; }
  const value_type& operator[](size_t i) const { return slots_[head_ + i]; }
  const value_type& at(size_t i) const;
  const value_type& front() const { return slots_[head_]; }
  const value_type& back() const { return slots_.back(); }
  const_iterator begin() const { return slots_.data() + head_; }
  const_iterator end() const { return slots_.data() + slots_.size(); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

 private:
  friend class Node;
  void Insert(size_t index, value_type node);  // index at most size()
  void Erase(size_t index);
  // Moves every child to the end of `out`, leaving the list empty.
  void MoveInto(std::vector<value_type>& out);

  std::vector<value_type> slots_;  // the first head_ are empty room
  size_t head_ = 0;
};

class Node : public std::enable_shared_from_this<Node> {
 public:
  enum class Type { Document, Element, Text, Comment };
  explicit Node(Type type) : type_(type) {}
  // Releases the subtree without recursion; children that someone else still
  // holds lose their parent.
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  Type type() const { return type_; }
  Node* parent() const { return parent_; }
  const NodeList& children() const { return children_; }
  Element* AsElement();

  void AppendChild(std::shared_ptr<Node> child);
  void InsertChild(size_t index, std::shared_ptr<Node> child);
  void RemoveChild(Node* child);
  void RemoveAllChildren();
  size_t IndexInParent() const;

  // Text nodes and comments.
  std::string text;
  // Line (from 1) where the node starts in the parsed text; 0 when unknown.
  uint32_t sourceLine = 0;

 private:
  friend class Element;
  // The document this node is part of, or null when it is not in one.
  Document* OwnerDocument();

  Type type_;
  Node* parent_ = nullptr;
  NodeList children_;
};

class Element : public Node {
 public:
  explicit Element(std::string tagName) : Node(Type::Element), tag_(std::move(tagName)) {}

  // Lower-case tag name ("div", "object", "input").
  const std::string& tag() const { return tag_; }
  bool IsTag(std::string_view lowerName) const { return tag_ == lowerName; }

  std::optional<std::string> Attribute(std::string_view name) const;  // name without case
  std::string AttributeOr(std::string_view name, std::string_view fallback = {}) const;
  bool HasAttribute(std::string_view name) const { return Attribute(name).has_value(); }
  // A new attribute of an HTML element is named in lower case; one of a
  // foreign element keeps the name as given.
  void SetAttribute(std::string_view name, std::string value);
  void RemoveAttribute(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& attributes() const { return attrs_; }

  std::string id() const { return AttributeOr("id"); }
  std::string name() const { return AttributeOr("name"); }

  // Form fields: the current value (input value, textarea text, selected option).
  std::string Value() const;
  void SetValue(std::string v);
  bool ReadOnly() const { return HasAttribute("readonly"); }
  void SetReadOnly(bool on);
  bool Disabled() const { return HasAttribute("disabled"); }
  void SetDisabled(bool on);
  // Lower-case input type ("text" when absent).
  std::string InputType() const;

  // Inline style: pixel geometry and visibility, kept in the style attribute.
  std::optional<std::string> StyleProperty(std::string_view name) const;
  void SetStyleProperty(std::string_view name, std::string value);
  int32_t StylePixel(std::string_view name) const;  // pixelLeft of "left" etc.; 0 when unset
  void SetStylePixel(std::string_view name, int32_t px);
  // StylePixel of each name into `out`, the style attribute read once.
  void StylePixels(std::span<const std::string_view> names, std::span<int32_t> out) const;
  // SetStylePixel of each name and value in order, the style attribute
  // rewritten once.
  void SetStylePixels(std::span<const std::pair<std::string_view, int32_t>> values);
  // The style attribute's declarations in order, names lower-case.
  std::vector<std::pair<std::string, std::string>> StyleDeclarations() const;

  // The text of every descendant text node, in document order.
  std::string TextContent() const;

  // An SVG or MathML element. Its text is markup to a parser (never raw text,
  // whatever the tag), so it is written escaped; its attribute names keep
  // their case ("viewBox", "xlink:href") because they differ by case there.
  bool foreign = false;
  // The name an SVG element is written with when it has capitals
  // ("foreignObject", "linearGradient"); empty when it is tag().
  std::string foreignName;

  // The scripting object of an <object> element that hosts a control.
  std::shared_ptr<com::Dispatchable> object;

  // Live value of a form field once script or the user changed it.
  std::optional<std::string> liveValue;

 private:
  // The attribute's value in place; null when there is none.
  const std::string* FindAttribute(std::string_view name) const;

  std::string tag_;
  std::vector<std::pair<std::string, std::string>> attrs_;
};

// Called for every <object> element that enters the document (parsed with the
// page or inserted later), synchronously and in document order, so the host
// can create and site the control it hosts.
using ObjectInsertedHook = std::function<void(Document&, Element&)>;

class Document : public Node {
 public:
  Document() : Node(Type::Document) {}

  Element* documentElement() const;
  Element* body() const;
  Element* head() const;

  // Every element in document order (IE's document.all).
  std::vector<Element*> All() const;
  // The input, select and textarea elements in document order: what All()
  // holds of those tags. Kept between calls until an insertion or removal
  // brings or takes away one of them, so pages that gain other elements (a
  // seal's holder) do not walk the whole document again.
  std::vector<Element*> FieldElements() const;
  std::vector<Element*> Forms() const;
  // The form's elements (input, select, textarea, button, object, fieldset) in document order.
  static std::vector<Element*> FormElements(const Element& form);
  // First element in document order whose id equals `id` without case (ASCII
  // and by character). An index kept by every insertion, removal and id
  // change finds it without walking the page.
  Element* ElementById(std::string_view id) const;

  // Parses an HTML fragment in the context of `target` and inserts it at
  // "beforeBegin", "afterBegin", "beforeEnd" or "afterEnd" (any case). The
  // object hook runs for each inserted <object> before this returns.
  bool InsertAdjacentHtml(Element& target, std::string_view where, std::string_view html);
  // Parses a fragment in the context of `parent` and inserts it before the
  // child at `index` (at the end when past it); the object hook runs as for
  // InsertAdjacentHtml. Returns the inserted nodes.
  std::vector<std::shared_ptr<Node>> InsertHtml(Node& parent, size_t index, std::string_view html);
  // Replaces the element's children by a parsed fragment.
  bool SetInnerHtml(Element& target, std::string_view html);

  std::string Serialize() const;
  static std::string SerializeNode(const Node& node);
  static std::string InnerHtml(const Element& element);

  ObjectInsertedHook onObjectInserted;
  std::string title;
  std::string charset = "UTF-8";
  int32_t scrollLeft = 0;
  int32_t scrollTop = 0;

  // Runs the object hook over every <object> under `root` in document order.
  void NotifyObjects(Node& root);

  // Elements in document order whose tag is `lowerTag` ("*": every element).
  std::vector<Element*> ElementsByTagName(std::string_view lowerTag) const;
  // Every element under `root` in document order, root included when it is one.
  static std::vector<Element*> ElementsUnder(const Node& root);
  // Elements whose name attribute equals `name` without case.
  std::vector<Element*> ElementsByName(std::string_view name) const;
  // True when `node` is this document or one of its descendants.
  bool Contains(const Node& node) const;

  // Nodes taken out of the tree by an edit stay alive with the document, so an
  // element pointer that script or a control still holds never dangles.
  void KeepDetached(std::shared_ptr<Node> node);
  const std::vector<std::shared_ptr<Node>>& detached() const { return detached_; }

 private:
  friend class Node;
  friend class Element;
  // Elements by their id folded to ASCII lower case; ids that compare equal
  // without case always share a key.
  void IndexSubtree(const Node& root, bool add);
  void IndexId(Element& element, const std::optional<std::string>& id, bool add);

  std::vector<std::shared_ptr<Node>> detached_;
  std::unordered_map<std::string, std::vector<Element*>> idIndex_;
  mutable std::vector<Element*> fields_;
  mutable bool fieldsKnown_ = false;
};

// Compares ids, names and tag names as the browser does: without case.
bool SameNoCase(std::string_view a, std::string_view b);

// Parses a whole page into a new document (the object hook is not run; call
// NotifyObjects on the document once the hook is set).
std::shared_ptr<Document> ParseDocument(std::string_view html);
// Parses a fragment in the context of an element with tag `contextTag` (an
// unknown context parses as inside a <div>).
std::vector<std::shared_ptr<Node>> ParseFragment(std::string_view html,
                                                 std::string_view contextTag);

}  // namespace velumar::dom
