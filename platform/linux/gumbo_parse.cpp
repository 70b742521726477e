// HTML parsing over Gumbo: whole pages and fragments become dom nodes.
#include <gumbo.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dom/dom.h"

namespace velumar::dom {
namespace {

// Gumbo records every parse error unless told otherwise; hostile pages would
// only fill memory with them.
constexpr int kMaxRecordedErrors = 16;

struct OutputDeleter {
  GumboOptions options;
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&options, output); }
};
using OutputPtr = std::unique_ptr<GumboOutput, OutputDeleter>;

OutputPtr Parse(std::string_view html, GumboTag context) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = kMaxRecordedErrors;
  options.fragment_context = context;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  return OutputPtr(out, OutputDeleter{options});
}

std::string TagName(const GumboElement& element) {
  std::string name;
  if (element.tag != GUMBO_TAG_UNKNOWN) {
    name = gumbo_normalized_tagname(element.tag);
  } else {
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    if (piece.data != nullptr) name.assign(piece.data, piece.length);
  }
  // As the tokenizer reads a tag name: from an ASCII letter up to a blank,
  // "/" or ">", ASCII in lower case, a NUL as U+FFFD. The original text of an
  // element the parser made itself need not be its start tag, and a name
  // written back must read as the same name.
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.empty() || !isLetter(name[0])) return "unknown";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>') break;
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

// An attribute's name as markup writes it: the parser gives foreign
// attributes their adjusted local name ("attributeName", "href") and a
// namespace for the xlink:, xml: and xmlns: ones.
std::string QualifiedName(const GumboAttribute& a) {
  switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return std::string("xlink:") + a.name;
    case GUMBO_ATTR_NAMESPACE_XML:
      return std::string("xml:") + a.name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return std::string_view(a.name) == "xmlns" ? std::string("xmlns")
                                                 : std::string("xmlns:") + a.name;
    default:
      return a.name;
  }
}

// The case-adjusted name of an SVG element ("clipPath"); empty when the
// lower-case tag is already right.
std::string SvgName(const GumboElement& element) {
  if (element.tag_namespace != GUMBO_NAMESPACE_SVG) return {};
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  if (piece.data == nullptr || piece.length == 0) return {};
  const char* adjusted = gumbo_normalize_svg_tagname(&piece);
  return adjusted != nullptr ? std::string(adjusted) : std::string();
}

std::shared_ptr<Node> MakeNode(const GumboNode& g) {
  switch (g.type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      auto e = std::make_shared<Element>(TagName(g.v.element));
      e->foreign = g.v.element.tag_namespace != GUMBO_NAMESPACE_HTML;
      e->foreignName = SvgName(g.v.element);
      const GumboVector& attrs = g.v.element.attributes;
      for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        if (a->name == nullptr || a->name[0] == '\0') continue;
        std::string name = QualifiedName(*a);
        // The first of duplicate attributes counts, as the parser keeps it.
        if (!e->HasAttribute(name)) e->SetAttribute(name, a->value != nullptr ? a->value : "");
      }
      return e;
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE: {
      auto t = std::make_shared<Node>(Node::Type::Text);
      if (g.v.text.text != nullptr) t->text = g.v.text.text;
      return t;
    }
    case GUMBO_NODE_COMMENT: {
      auto c = std::make_shared<Node>(Node::Type::Comment);
      if (g.v.text.text != nullptr) c->text = g.v.text.text;
      return c;
    }
    default:
      return nullptr;
  }
}

uint32_t SourceLine(const GumboNode& g) {
  if (g.type == GUMBO_NODE_ELEMENT || g.type == GUMBO_NODE_TEMPLATE)
    return g.v.element.start_pos.line;
  if (g.type == GUMBO_NODE_DOCUMENT) return 0;
  return g.v.text.start_pos.line;
}

const GumboVector* ChildrenOf(const GumboNode& g) {
  if (g.type == GUMBO_NODE_ELEMENT || g.type == GUMBO_NODE_TEMPLATE) return &g.v.element.children;
  if (g.type == GUMBO_NODE_DOCUMENT) return &g.v.document.children;
  return nullptr;
}

// Copies the children of `from` under `to`, without recursion.
void CopyChildren(const GumboNode& from, Node& to) {
  std::vector<std::pair<const GumboNode*, Node*>> work{{&from, &to}};
  while (!work.empty()) {
    auto [g, parent] = work.back();
    work.pop_back();
    const GumboVector* kids = ChildrenOf(*g);
    if (kids == nullptr) continue;
    for (unsigned i = 0; i < kids->length; ++i) {
      const auto* child = static_cast<const GumboNode*>(kids->data[i]);
      std::shared_ptr<Node> node = MakeNode(*child);
      if (!node) continue;
      node->sourceLine = SourceLine(*child);
      parent->AppendChild(node);
      if (ChildrenOf(*child) != nullptr) work.emplace_back(child, node.get());
    }
  }
}

}  // namespace

std::shared_ptr<Document> ParseDocument(std::string_view html) {
  auto doc = std::make_shared<Document>();
  OutputPtr out = Parse(html, GUMBO_TAG_LAST);
  if (out && out->document != nullptr) CopyChildren(*out->document, *doc);
  auto titles = doc->ElementsByTagName("title");
  if (!titles.empty()) doc->title = titles.front()->TextContent();
  return doc;
}

std::vector<std::shared_ptr<Node>> ParseFragment(std::string_view html,
                                                 std::string_view contextTag) {
  std::string tag(contextTag);
  GumboTag context = gumbo_tagn_enum(tag.data(), static_cast<unsigned>(tag.size()));
  // A fragment is never parsed as a whole page; an unknown context is a <div>.
  if (context == GUMBO_TAG_UNKNOWN || context == GUMBO_TAG_LAST) context = GUMBO_TAG_DIV;
  OutputPtr out = Parse(html, context);
  std::vector<std::shared_ptr<Node>> nodes;
  if (!out || out->root == nullptr) return nodes;
  Element holder("div");
  CopyChildren(*out->root, holder);
  nodes.assign(holder.children().begin(), holder.children().end());
  holder.RemoveAllChildren();
  return nodes;
}

}  // namespace velumar::dom
