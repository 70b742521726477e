/*
 * Computes element boxes from inline style lengths alone and finds the element under a point. Both
 * entry points build boxes with Child, which places an element relative to its parent's box:
 * ElementBox goes down the chain of ancestors, HitTest walks the whole tree. Sums are kept in 64
 * bits, and only the finished rectangle is narrowed to 32.
 */
#include "host/hit_test.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace velumar::host {

namespace {

// A style length: pixels ("12px", "12") or a percentage of `whole`.
std::optional<int64_t> Length(const dom::Element& e, std::string_view name, int64_t whole) {
  // Fractions are cut toward zero: "12.9px" gives 12, and "50%" of a whole of 300 gives 150.
  // Another unit, such as "2em", or a word such as "auto" gives nothing, so the caller can tell it
  // from a real 0.
  std::optional<std::string> v = e.StyleProperty(name);
  if (!v) return std::nullopt;
  std::string_view s = *v;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  double number = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
  if (ec != std::errc()) return std::nullopt;
  std::string_view unit(end, static_cast<size_t>(s.data() + s.size() - end));
  if (unit == "%") return static_cast<int64_t>(number * static_cast<double>(whole) / 100.0);
  if (unit.empty() || unit == "px") return static_cast<int64_t>(number);
  return std::nullopt;
}

int32_t Clamp(int64_t v) {
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

struct Layout {
  int64_t left = 0, top = 0, width = 0, height = 0;
  bool sized = false;
};

// A missing left or top counts as 0. A parent without a width passes on 0, so a child's "50%" of
// it is 0 as well.
Layout Child(const dom::Element& e, const Layout& parent) {
  Layout box;
  box.left = parent.left + Length(e, "left", parent.width).value_or(0);
  box.top = parent.top + Length(e, "top", parent.height).value_or(0);
  std::optional<int64_t> w = Length(e, "width", parent.width);
  std::optional<int64_t> h = Length(e, "height", parent.height);
  box.width = w.value_or(0);
  box.height = h.value_or(0);
  // Both lengths must be given for the element to be a target; its children are placed from its
  // corner either way.
  box.sized = w && h;
  return box;
}

gdi::Rect RectOf(const Layout& l) {
  return {Clamp(l.left), Clamp(l.top), Clamp(l.left + l.width), Clamp(l.top + l.height)};
}

std::optional<int64_t> ZIndex(const dom::Element& e) {
  std::optional<std::string> v = e.StyleProperty("z-index");
  if (!v) return std::nullopt;
  int64_t z = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), z);
  // A word such as "auto" fails here, and Walk then uses the inherited value.
  if (ec != std::errc()) return std::nullopt;
  return z;
}

struct Hit {
  dom::Element* element = nullptr;
  int64_t z = 0;
};

void Walk(const dom::Node& node, const Layout& parent, bool hidden, int64_t z, gdi::Point at,
          Hit& best) {
  for (const auto& child : node.children()) {
    dom::Element* e = const_cast<dom::Node&>(*child).AsElement();
    if (e == nullptr) continue;
    // Skips the whole subtree, unlike visibility below, where a descendant can turn itself visible
    // again.
    if (e->StyleProperty("display").value_or("") == "none") continue;
    bool hiddenHere = hidden;
    if (std::optional<std::string> v = e->StyleProperty("visibility"))
      hiddenHere = *v == "hidden" || *v == "collapse" ? true : *v == "visible" ? false : hidden;
    int64_t zHere = ZIndex(*e).value_or(z);
    Layout box = Child(*e, parent);
    // Right and bottom edges are outside the box: left 10 and width 20 take x from 10 to 29. With
    // equal z the later element replaces the earlier one, so a child wins over its parent.
    if (!hiddenHere && box.sized && box.width > 0 && box.height > 0 && at.x >= box.left &&
        at.y >= box.top && at.x < box.left + box.width && at.y < box.top + box.height &&
        (best.element == nullptr || zHere >= best.z)) {
      best = {e, zHere};
    }
    // Children are walked even when this box misses the point, since they may lie outside it.
    Walk(*e, box, hiddenHere, zHere, at, best);
  }
}

}  // namespace

std::optional<gdi::Rect> ElementBox(const dom::Element& element) {
  std::vector<const dom::Element*> chain;
  const dom::Node* n = &element;
  for (; n != nullptr && n->type() == dom::Node::Type::Element; n = n->parent())
    chain.push_back(static_cast<const dom::Element*>(n));
  // The loop stops at the first node that is not an element; running out of parents means the
  // topmost element has no document above it.
  if (n == nullptr) return std::nullopt;  // not in a document
  Layout box;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) box = Child(**it, box);
  return RectOf(box);
}

dom::Element* HitTest(const dom::Document& document, gdi::Point at) {
  Hit best;
  Walk(document, Layout{}, false, 0, at, best);
  return best.element;
}

}  // namespace velumar::host
