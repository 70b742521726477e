#include "host/page_snapshot.h"

#include <array>
#include <map>
#include <memory>
#include <string_view>

#include "control/render/see_through.h"
#include "control/web_object.h"
#include "control/web_object_impl.h"
#include "crypto/base64.h"

namespace velumar::host {
namespace {

// Fetches nothing, runs nothing: pictures only from data URLs, inline styles.
constexpr const char* kPolicy = "default-src 'none'; img-src data:; style-src 'unsafe-inline'";

struct Picture {
  std::string holderDivId;
  std::string dataUrl;
};

// The PNG of a live holder at its <div>'s size; empty when it has none.
std::string PictureOf(control::WebObject& holder) {
  const control::WebObjectImpl& h = holder.impl();
  if (h.holderElement == nullptr) return {};
  int32_t width = h.holderElement->StylePixel("width");
  int32_t height = h.holderElement->StylePixel("height");
  std::optional<gdi::Bytes> png = control::render::SeeThroughPng(holder, width, height);
  if (!png) return {};
  return "data:image/png;base64," + crypto::Base64Encode(*png);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view Trimmed(std::string_view v) {
  while (!v.empty() && IsSpace(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsSpace(v.back())) v.remove_suffix(1);
  return v;
}

// An address that reaches nothing outside the file: a data: URL or a
// reference to a fragment of the page itself.
bool StaysInside(std::string_view url) {
  url = Trimmed(url);
  return StartsNoCase(url, "data:") || (!url.empty() && url.front() == '#');
}

// Attributes whose value a browser fetches (or follows) as an address.
bool IsAddressAttribute(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kNames = {
      "src",    "href",       "xlink:href", "poster",  "background", "data",
      "action", "formaction", "codebase",   "archive", "longdesc",   "lowsrc",
      "dynsrc", "manifest",   "ping",       "cite"};
  for (std::string_view n : kNames) {
    if (dom::SameNoCase(name, n)) return true;
  }
  return false;
}

// Attributes that are dropped whatever their value: candidate lists of
// addresses, and documents of their own.
bool IsDroppedAttribute(std::string_view name) {
  if (name.size() > 2 && Lower(name[0]) == 'o' && Lower(name[1]) == 'n') return true;
  for (std::string_view n :
       {std::string_view("srcset"), std::string_view("imagesrcset"), std::string_view("srcdoc")}) {
    if (dom::SameNoCase(name, n)) return true;
  }
  return false;
}

// The position after the ";" that ends the at-rule at `i` (or the end),
// skipping quoted text.
size_t EndOfRule(std::string_view css, size_t i) {
  char quote = 0;
  for (; i < css.size(); ++i) {
    char c = css[i];
    if (quote != 0) {
      if (c == '\\' && i + 1 < css.size())
        ++i;
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      return i + 1;
    }
  }
  return i;
}

// Style text with every url(...) that leaves the file replaced by "none"
// and every @import rule left out, so no style fetches anything.
std::string InertCss(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  size_t i = 0;
  while (i < css.size()) {
    if (StartsNoCase(css.substr(i), "@import")) {
      i = EndOfRule(css, i);
      continue;
    }
    if (!StartsNoCase(css.substr(i), "url(")) {
      out += css[i++];
      continue;
    }
    // The argument runs to the closing parenthesis outside quotes.
    size_t j = i + 4;
    char quote = 0;
    while (j < css.size()) {
      char c = css[j];
      if (quote != 0) {
        if (c == '\\' && j + 1 < css.size())
          ++j;
        else if (c == quote)
          quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ')') {
        break;
      }
      ++j;
    }
    std::string_view arg = Trimmed(css.substr(i + 4, j - (i + 4)));
    if (!arg.empty() && (arg.front() == '"' || arg.front() == '\'')) arg.remove_prefix(1);
    if (j >= css.size() || !StaysInside(arg)) {
      out += "none";
    } else {
      out.append(css.substr(i, j + 1 - i));
    }
    i = j + 1;
  }
  return out;
}

bool HasToken(std::string_view list, std::string_view token) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsSpace(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && !IsSpace(list[i])) ++i;
    std::string_view word = list.substr(start, i - start);
    if (dom::SameNoCase(word, token)) return true;
  }
  return false;
}

// Elements left out whole: what runs, what redirects or reloads the page,
// what changes where addresses lead, what fetches ahead of use, and the
// page's own charset declarations.
bool IsLeftOut(const dom::Element& e) {
  if (e.IsTag("script") || e.IsTag("noscript") || e.IsTag("base")) return true;
  if (e.IsTag("meta")) {
    // The snapshot is UTF-8 whatever the page declared.
    if (e.HasAttribute("charset")) return true;
    std::string equiv(Trimmed(e.AttributeOr("http-equiv")));
    return dom::SameNoCase(equiv, "refresh") || dom::SameNoCase(equiv, "content-type");
  }
  if (e.IsTag("link")) {
    std::string rel = e.AttributeOr("rel");
    for (std::string_view fetching : {"preload", "prefetch", "import", "modulepreload",
                                      "dns-prefetch", "preconnect", "prerender"}) {
      if (HasToken(rel, fetching)) return true;
    }
  }
  return false;
}

void MakeInert(dom::Element& e) {
  for (const auto& [name, value] : std::vector(e.attributes())) {
    if (IsDroppedAttribute(name) || (IsAddressAttribute(name) && !StaysInside(value))) {
      e.RemoveAttribute(name);
    } else if (dom::SameNoCase(name, "style")) {
      e.SetAttribute(name, InertCss(value));
    } else if (e.foreign && value.find('(') != std::string::npos) {
      // SVG paint and filter attributes take url(...) references.
      e.SetAttribute(name, InertCss(value));
    }
  }
  if (e.IsTag("style")) {
    for (const auto& child : e.children()) {
      if (child->type() == dom::Node::Type::Text) child->text = InertCss(child->text);
    }
  }
}

}  // namespace

std::string SnapshotHtml(const dom::Document& document) {
  // Pictures by the id of their <object>.
  std::map<std::string, Picture> pictures;
  for (dom::Element* e : document.All()) {
    auto holder = std::dynamic_pointer_cast<control::WebObject>(e->object);
    if (!holder || !holder->impl().isHolder() || holder->impl().deleted) continue;
    dom::Node* parent = e->parent();
    if (parent == nullptr || parent->AsElement() == nullptr) continue;
    pictures.emplace(e->id(), Picture{parent->AsElement()->id(), PictureOf(*holder)});
  }

  // A copy of the page, changed without touching the live one.
  std::shared_ptr<dom::Document> copy = dom::ParseDocument(document.Serialize());
  for (dom::Element* e : copy->All()) {
    // <noscript> too: a browser running scripts reads its content as raw
    // text, so markup the parser kept inside attributes there would come alive.
    if (IsLeftOut(*e)) {
      copy->KeepDetached(e->shared_from_this());
      if (e->parent() != nullptr) e->parent()->RemoveChild(e);
      continue;
    }
    MakeInert(*e);
    if (!e->IsTag("object")) continue;
    auto it = pictures.find(e->id());
    dom::Node* parent = e->parent();
    if (it == pictures.end() || parent == nullptr || parent->AsElement() == nullptr ||
        parent->AsElement()->id() != it->second.holderDivId) {
      continue;
    }
    auto img = std::make_shared<dom::Element>("img");
    img->SetAttribute("src", it->second.dataUrl);
    img->SetAttribute("alt", "");
    img->SetAttribute("style",
                      "position:absolute;left:0px;top:0px;width:100%;height:100%;border:0;");
    size_t index = e->IndexInParent();
    copy->KeepDetached(e->shared_from_this());
    parent->RemoveChild(e);
    parent->InsertChild(index, img);
  }
  if (dom::Element* head = copy->head()) {
    auto meta = std::make_shared<dom::Element>("meta");
    meta->SetAttribute("charset", "utf-8");
    head->InsertChild(0, meta);
    // What the tree cannot show as script or address may still run or fetch
    // in a browser (a javascript: address, a plug-in, an escaped url() in a
    // style); the policy forbids all of it while data: pictures and inline
    // styles still show.
    auto policy = std::make_shared<dom::Element>("meta");
    policy->SetAttribute("http-equiv", "Content-Security-Policy");
    policy->SetAttribute("content", kPolicy);
    head->InsertChild(1, policy);
  }
  return copy->Serialize();
}

}  // namespace velumar::host
