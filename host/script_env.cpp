#include "host/script_env.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <tuple>

#include "host/js_support.h"
#include "platform/secure.h"
#include "platform/text/ansi.h"

namespace velumar::host {

using Env = PageHost::Env;

namespace {

constexpr duk_ret_t kThrow = std::numeric_limits<duk_ret_t>::min();

// Hidden keys (Duktape hidden symbols: never visible to page script).
constexpr const char* kEnvKey = "\xFF" "env";
constexpr const char* kNodeKey = "\xFF" "n";
constexpr const char* kCollectionKey = "\xFF" "c";
constexpr const char* kDispidKey = "\xFF" "d";
constexpr const char* kNameKey = "\xFF" "k";
constexpr const char* kWrappers = "\xFF" "w";
constexpr const char* kCollections = "\xFF" "cw";
constexpr const char* kFunctions = "\xFF" "f";
constexpr const char* kShown = "\xFF" "shown";
constexpr const char* kDocument = "\xFF" "doc";
constexpr const char* kElementHandler = "\xFF" "hE";
constexpr const char* kStyleHandler = "\xFF" "hS";
constexpr const char* kCollectionHandler = "\xFF" "hC";

enum ElementOp {
  kGetAttribute,
  kSetAttribute,
  kRemoveAttribute,
  kHasAttribute,
  kInsertAdjacentHtml,
  kAttachEvent,
  kDetachEvent,
  kElementTags,
  kNoOp,
};

enum DocumentOp { kGetElementById, kGetElementsByTagName, kGetElementsByName, kDocumentNoOp };

enum CollectionOp { kItem, kNamedItem, kTags };

enum GlobalOp {
  kSetTimeout,
  kSetInterval,
  kClearTimeout,
  kLog,
  kLogError,
  kAlert,
  kConfirm,
  kHostExit,
  kUserPush,
};

Env& EnvOf(duk_context* ctx) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kEnvKey);
  void* p = duk_get_pointer(ctx, -1);
  duk_pop_2(ctx);
  return *static_cast<Env*>(p);
}

template <duk_ret_t (Env::*M)(duk_context*)>
duk_ret_t RunNative(duk_context* ctx) noexcept {
  try {
    return (EnvOf(ctx).*M)(ctx);
  } catch (const std::exception& e) {
    duk_push_error_object(ctx, DUK_ERR_ERROR, "velumar-host: %s", e.what());
  } catch (...) {
    duk_push_error_object(ctx, DUK_ERR_ERROR, "velumar-host: internal error");
  }
  return kThrow;
}

// Every native goes through here: the C++ part has finished (its objects are
// destroyed) before an error is thrown into the script.
template <duk_ret_t (Env::*M)(duk_context*)>
duk_ret_t Native(duk_context* ctx) {
  duk_ret_t r = RunNative<M>(ctx);
  if (r == kThrow) return duk_throw(ctx);
  return r;
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<double> ParseNumber(std::string_view s) {
  s = TrimView(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return v;
}

int32_t ToInt32Clamped(double v) {
  if (!std::isfinite(v)) return 0;
  v = std::trunc(v);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

bool IsArrayIndex(std::string_view key, size_t& index) {
  if (key.empty() || key.size() > 9) return false;
  if (key.size() > 1 && key.front() == '0') return false;
  index = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  return true;
}

// "zIndex" -> "z-index"; "cssFloat"/"styleFloat" -> "float".
std::string CssName(std::string_view camel) {
  if (camel == "cssFloat" || camel == "styleFloat") return "float";
  std::string out;
  for (char c : camel) {
    if (c >= 'A' && c <= 'Z') {
      out += '-';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

bool IsJavaScript(const dom::Element& script) {
  std::string type = Lower(std::string(TrimView(script.AttributeOr("type"))));
  std::string language = Lower(std::string(TrimView(script.AttributeOr("language"))));
  static const char* const kTypes[] = {"", "text/javascript", "application/javascript", "text/jscript",
                                       "text/ecmascript", "application/ecmascript",
                                       "application/x-javascript"};
  bool typeOk = std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return type == t; });
  bool languageOk = language.empty() || language.rfind("javascript", 0) == 0 ||
                    language.rfind("jscript", 0) == 0 || language == "ecmascript";
  return typeOk && languageOk;
}

// "Name(a, b)" -> name and parameter names; false when malformed.
bool ParseEventSignature(std::string_view text, std::string& name, std::string& params) {
  text = TrimView(text);
  size_t open = text.find('(');
  name = std::string(TrimView(text.substr(0, open)));
  params.clear();
  if (name.empty()) return false;
  auto identifier = [](std::string_view s) {
    if (s.empty() || (s.front() >= '0' && s.front() <= '9')) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
             c == '$';
    });
  };
  if (!identifier(name)) return false;
  if (open == std::string_view::npos) return true;
  size_t close = text.find(')', open);
  if (close == std::string_view::npos || !TrimView(text.substr(close + 1)).empty()) return false;
  std::string_view inside = text.substr(open + 1, close - open - 1);
  while (!TrimView(inside).empty()) {
    size_t comma = inside.find(',');
    std::string_view p = TrimView(inside.substr(0, comma));
    if (!identifier(p)) return false;
    if (!params.empty()) params += ", ";
    params += p;
    if (comma == std::string_view::npos) break;
    inside = inside.substr(comma + 1);
  }
  return true;
}

const char* IconName(ui::Icon icon) {
  switch (icon) {
    case ui::Icon::Error: return "error";
    case ui::Icon::Warning: return "warning";
    case ui::Icon::Information: return "information";
    case ui::Icon::Question: return "question";
    case ui::Icon::Topmost: return "topmost";
    case ui::Icon::None: break;
  }
  return "none";
}

const char* ButtonsName(ui::Buttons b) {
  switch (b) {
    case ui::Buttons::OkCancel: return "okcancel";
    case ui::Buttons::YesNo: return "yesno";
    case ui::Buttons::YesNoCancel: return "yesnocancel";
    case ui::Buttons::Ok: break;
  }
  return "ok";
}

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// Protected: turns the answer object at -1 into a flat array
// [button, row, command, text, key1, value1, key2, value2, ...] of strings
// and numbers (undefined where absent).
duk_ret_t FlattenAnswer(duk_context* ctx, void*) {
  duk_idx_t obj = duk_normalize_index(ctx, -1);
  duk_push_array(ctx);
  duk_idx_t arr = duk_get_top_index(ctx);
  const char* const keys[] = {"button", "row", "command", "text"};
  duk_uarridx_t n = 0;
  for (const char* key : keys) {
    duk_get_prop_string(ctx, obj, key);
    if (duk_is_string(ctx, -1) || duk_is_undefined(ctx, -1) || duk_is_number(ctx, -1)) {
      duk_put_prop_index(ctx, arr, n++);
    } else {
      duk_to_string(ctx, -1);
      duk_put_prop_index(ctx, arr, n++);
    }
  }
  duk_get_prop_string(ctx, obj, "fields");
  if (duk_is_object(ctx, -1)) {
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx, -1, 1)) {
      duk_to_string(ctx, -2);
      duk_to_string(ctx, -1);
      duk_put_prop_index(ctx, arr, n + 1);
      duk_put_prop_index(ctx, arr, n);
      n += 2;
    }
    duk_pop(ctx);
  }
  duk_pop(ctx);
  duk_dup(ctx, arr);
  return 1;
}

}  // namespace

// ---- set-up ----

Env::Env(PageHost& host, std::filesystem::path baseDir) : host_(host), baseDir_(std::move(baseDir)) {
  ctx_ = duk_create_heap(nullptr, nullptr, nullptr, nullptr, [](void*, const char* msg) {
    std::fprintf(stderr, "velumar-host: script engine failure: %s\n", msg != nullptr ? msg : "");
    std::abort();
  });
  if (ctx_ == nullptr) throw std::bad_alloc();
  duk_push_global_stash(ctx_);
  duk_push_pointer(ctx_, this);
  duk_put_prop_string(ctx_, -2, kEnvKey);
  duk_push_object(ctx_);
  duk_put_prop_string(ctx_, -2, kWrappers);
  duk_push_object(ctx_);
  duk_put_prop_string(ctx_, -2, kCollections);
  duk_push_object(ctx_);
  duk_put_prop_string(ctx_, -2, kFunctions);
  duk_push_array(ctx_);
  duk_put_prop_string(ctx_, -2, kShown);
  duk_pop(ctx_);
  host_.user_.onShown = [this](const scripted::Shown& shown) { ShownToScript(shown); };
}

Env::~Env() {
  host_.user_.onShown = nullptr;
  duk_destroy_heap(ctx_);
}

void Env::PushNative(duk_c_function f, int magic, duk_idx_t nargs, dom::Node* node) {
  duk_push_c_function(ctx_, f, nargs);
  duk_set_magic(ctx_, -1, magic);
  if (node != nullptr) {
    PushNode(node);  // registers the node
    duk_pop(ctx_);
    duk_push_uint(ctx_, nodeIndex_.at(node));
    duk_put_prop_string(ctx_, -2, kNodeKey);
  }
}

void Env::Start() {
  duk_context* ctx = ctx_;
  duk_push_global_stash(ctx);
  // Proxy handlers.
  duk_push_object(ctx);
  duk_push_c_function(ctx, Native<&Env::ElementGet>, 3);
  duk_put_prop_string(ctx, -2, "get");
  duk_push_c_function(ctx, Native<&Env::ElementSet>, 4);
  duk_put_prop_string(ctx, -2, "set");
  duk_put_prop_string(ctx, -2, kElementHandler);
  duk_push_object(ctx);
  duk_push_c_function(ctx, Native<&Env::StyleGet>, 3);
  duk_put_prop_string(ctx, -2, "get");
  duk_push_c_function(ctx, Native<&Env::StyleSet>, 4);
  duk_put_prop_string(ctx, -2, "set");
  duk_put_prop_string(ctx, -2, kStyleHandler);
  duk_push_object(ctx);
  duk_push_c_function(ctx, Native<&Env::CollectionGet>, 3);
  duk_put_prop_string(ctx, -2, "get");
  duk_push_c_function(ctx, Native<&Env::CollectionApply>, 3);
  duk_put_prop_string(ctx, -2, "apply");
  duk_put_prop_string(ctx, -2, kCollectionHandler);
  // The document.
  duk_push_object(ctx);
  duk_push_object(ctx);
  duk_push_c_function(ctx, Native<&Env::DocumentGet>, 3);
  duk_put_prop_string(ctx, -2, "get");
  duk_push_c_function(ctx, Native<&Env::DocumentSet>, 4);
  duk_put_prop_string(ctx, -2, "set");
  duk_push_proxy(ctx, 0);
  duk_put_prop_string(ctx, -2, kDocument);
  duk_pop(ctx);  // stash

  duk_push_global_object(ctx);
  duk_idx_t global = duk_get_top_index(ctx);
  for (const char* name : {"window", "self", "top", "parent"}) {
    duk_dup(ctx, global);
    duk_put_prop_string(ctx, global, name);
  }
  PushNode(host_.document_.get());
  duk_put_prop_string(ctx, global, "document");

  struct GlobalFn {
    const char* name;
    GlobalOp op;
  };
  for (GlobalFn f : {GlobalFn{"setTimeout", kSetTimeout}, GlobalFn{"setInterval", kSetInterval},
                     GlobalFn{"clearTimeout", kClearTimeout}, GlobalFn{"clearInterval", kClearTimeout},
                     GlobalFn{"alert", kAlert}, GlobalFn{"confirm", kConfirm}}) {
    PushNative(Native<&Env::GlobalFunction>, f.op, DUK_VARARGS, nullptr);
    duk_put_prop_string(ctx, global, f.name);
  }
  duk_push_object(ctx);
  for (GlobalFn f : {GlobalFn{"log", kLog}, GlobalFn{"info", kLog}, GlobalFn{"warn", kLogError},
                     GlobalFn{"error", kLogError}}) {
    PushNative(Native<&Env::GlobalFunction>, f.op, DUK_VARARGS, nullptr);
    duk_put_prop_string(ctx, -2, f.name);
  }
  duk_put_prop_string(ctx, global, "console");

  duk_push_object(ctx);
  duk_push_string(ctx, "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0; velumar-host)");
  duk_put_prop_string(ctx, -2, "userAgent");
  duk_push_string(ctx, "Microsoft Internet Explorer");
  duk_put_prop_string(ctx, -2, "appName");
  duk_put_prop_string(ctx, global, "navigator");

  // The host object of page tests.
  duk_push_object(ctx);
  duk_idx_t hostObj = duk_get_top_index(ctx);
  duk_push_string(ctx, "hresult");
  duk_push_c_function(ctx, Native<&Env::HostHresult>, 0);
  duk_def_prop(ctx, hostObj, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE);
  PushNative(Native<&Env::GlobalFunction>, kHostExit, DUK_VARARGS, nullptr);
  duk_put_prop_string(ctx, hostObj, "exit");
  duk_push_object(ctx);
  PushNative(Native<&Env::GlobalFunction>, kUserPush, DUK_VARARGS, nullptr);
  duk_put_prop_string(ctx, -2, "push");
  duk_put_prop_string(ctx, hostObj, "user");
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kShown);
  duk_remove(ctx, -2);
  duk_put_prop_string(ctx, hostObj, "shown");
  duk_put_prop_string(ctx, global, "host");
  duk_pop(ctx);  // global

  // <script for="ID" event="Name(args)"> handlers.
  for (dom::Element* script : host_.document_->ElementsByTagName("script")) {
    auto forId = script->Attribute("for");
    auto event = script->Attribute("event");
    if (!forId || !event || !IsJavaScript(*script)) continue;
    std::string name, params;
    if (!ParseEventSignature(*event, name, params)) {
      host_.ReportError("velumar-host: malformed event attribute \"" + *event + "\"");
      continue;
    }
    uint32_t line = script->children().empty() ? script->sourceLine : script->children().front()->sourceLine;
    std::string source(line > 1 ? line - 1 : 0, '\n');
    source += "function (" + params + ") {" + script->TextContent() + "\n}";
    std::string bytes = Utf16ToDukBytes(text::Utf8ToUtf16(source));
    duk_push_string(ctx, "handler");
    if (duk_pcompile_lstring_filename(ctx, DUK_COMPILE_FUNCTION, bytes.data(), bytes.size()) != 0) {
      ReportTop(*forId + "." + name);
      duk_pop(ctx);
      continue;
    }
    uint32_t key = KeepFunction(-1);
    duk_pop(ctx);
    handlers_.push_back({std::string(TrimView(*forId)), nullptr, name, key});
  }
  PublishNames();
}

// ---- running scripts ----

void Env::ReportTop(const std::string& what) {
  duk_context* ctx = ctx_;
  std::string message;
  if (duk_is_error(ctx, -1)) {
    duk_push_string(ctx, "stack");
    if (SafeGetProp(ctx, -2) && duk_is_string(ctx, -1)) message = GetUtf8(ctx, -1);
    duk_pop(ctx);
  }
  if (message.empty()) {
    duk_dup_top(ctx);
    message = duk_safe_to_string(ctx, -1);
    message = text::Utf16ToUtf8(DukBytesToUtf16(message));
    duk_pop(ctx);
  }
  host_.ReportError(what + ": " + message);
}

bool Env::CallProtected(duk_idx_t nargs, const std::string& what) {
  // Stack: function, this, args.
  if (duk_pcall_method(ctx_, nargs) != DUK_EXEC_SUCCESS) {
    if (!host_.exited()) ReportTop(what);
    duk_pop(ctx_);
    return false;
  }
  duk_pop(ctx_);
  return true;
}

void Env::RunScript(std::string_view source, const std::string& name, uint32_t firstLine) {
  if (host_.exited()) return;
  std::string text(firstLine > 1 ? firstLine - 1 : 0, '\n');
  text += source;
  std::string bytes = Utf16ToDukBytes(text::Utf8ToUtf16(text));
  PushUtf8(ctx_, name);
  if (duk_pcompile_lstring_filename(ctx_, 0, bytes.data(), bytes.size()) != 0) {
    ReportTop(name);
    duk_pop(ctx_);
    return;
  }
  duk_push_global_object(ctx_);
  CallProtected(0, name);
  PublishNames();
}

void Env::RunPageScripts(const std::string& pageName) {
  std::vector<dom::Element*> scripts = host_.document_->ElementsByTagName("script");
  std::vector<std::shared_ptr<dom::Node>> keep;
  for (dom::Element* s : scripts) keep.push_back(s->shared_from_this());
  for (dom::Element* script : scripts) {
    if (host_.exited()) return;
    if (script->HasAttribute("for") && script->HasAttribute("event")) continue;
    if (!IsJavaScript(*script)) continue;
    if (auto src = script->Attribute("src")) {
      std::filesystem::path path = baseDir_ / std::filesystem::u8path(std::string(TrimView(*src)));
      std::optional<std::string> source = ReadFile(path);
      if (!source) {
        host_.ReportError(pageName + ": cannot load script " + *src);
        continue;
      }
      RunScript(*source, std::string(TrimView(*src)), 1);
      continue;
    }
    uint32_t line = script->children().empty() ? script->sourceLine : script->children().front()->sourceLine;
    RunScript(script->TextContent(), pageName, line);
  }
}

// ---- wrappers ----

void Env::PushNode(dom::Node* node) {
  duk_context* ctx = ctx_;
  if (node == nullptr || node->type() == dom::Node::Type::Text || node->type() == dom::Node::Type::Comment) {
    duk_push_null(ctx);
    return;
  }
  if (node->type() == dom::Node::Type::Document) {
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kDocument);
    duk_remove(ctx, -2);
    return;
  }
  auto it = nodeIndex_.find(node);
  uint32_t index;
  if (it == nodeIndex_.end()) {
    index = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(node->shared_from_this());
    nodeIndex_.emplace(node, index);
  } else {
    index = it->second;
  }
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kWrappers);
  duk_remove(ctx, -2);
  if (duk_get_prop_index(ctx, -1, index)) {
    duk_remove(ctx, -2);
    return;
  }
  duk_pop(ctx);
  duk_push_object(ctx);  // target: holds the page's own properties
  duk_push_uint(ctx, index);
  duk_put_prop_string(ctx, -2, kNodeKey);
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kElementHandler);
  duk_remove(ctx, -2);
  duk_push_proxy(ctx, 0);
  duk_dup_top(ctx);
  duk_put_prop_index(ctx, -3, index);
  duk_remove(ctx, -2);
}

dom::Element* Env::ElementAt(duk_idx_t targetIdx) {
  if (!duk_is_object(ctx_, targetIdx)) return nullptr;
  duk_get_prop_string(ctx_, targetIdx, kNodeKey);
  bool has = duk_is_number(ctx_, -1);
  auto index = static_cast<size_t>(duk_get_uint(ctx_, -1));
  duk_pop(ctx_);
  if (!has || index >= nodes_.size()) return nullptr;
  return nodes_[index]->AsElement();
}

dom::Element* Env::ElementOfFunction() {
  duk_push_current_function(ctx_);
  dom::Element* e = ElementAt(-1);
  duk_pop(ctx_);
  return e;
}

void Env::PushStyle(dom::Element& e) {
  PushNode(&e);
  duk_pop(ctx_);
  duk_push_object(ctx_);
  duk_push_uint(ctx_, nodeIndex_.at(&e));
  duk_put_prop_string(ctx_, -2, kNodeKey);
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kStyleHandler);
  duk_remove(ctx_, -2);
  duk_push_proxy(ctx_, 0);
}

void Env::PushCollection(Collection c) {
  // One wrapper per distinct collection, so loops over document.all stay small.
  static_assert(sizeof(int) >= 4);
  uint32_t index = static_cast<uint32_t>(collections_.size());
  for (uint32_t i = 0; i < collections_.size(); ++i) {
    const Collection& o = collections_[i];
    if (o.kind == c.kind && o.root == c.root && o.arg == c.arg) {
      index = i;
      break;
    }
  }
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kCollections);
  duk_remove(ctx_, -2);
  if (index < collections_.size() && duk_get_prop_index(ctx_, -1, index)) {
    duk_remove(ctx_, -2);
    return;
  }
  if (index < collections_.size()) duk_pop(ctx_);
  if (index == collections_.size()) {
    if (c.root != nullptr && c.root->type() == dom::Node::Type::Element) {
      PushNode(c.root);  // keeps the root alive
      duk_pop(ctx_);
    }
    collections_.push_back(std::move(c));
  }
  // A callable target, so that document.all("id") works.
  duk_push_c_function(ctx_, Native<&Env::CollectionApply>, DUK_VARARGS);
  duk_push_uint(ctx_, index);
  duk_put_prop_string(ctx_, -2, kCollectionKey);
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kCollectionHandler);
  duk_remove(ctx_, -2);
  duk_push_proxy(ctx_, 0);
  duk_dup_top(ctx_);
  duk_put_prop_index(ctx_, -3, index);
  duk_remove(ctx_, -2);
}

std::vector<dom::Element*> Env::Items(const Collection& c) const {
  const dom::Document& doc = *host_.document_;
  std::vector<dom::Element*> found;
  switch (c.kind) {
    case Collection::Kind::All:
      return doc.All();
    case Collection::Kind::Forms:
      return doc.Forms();
    case Collection::Kind::Tag:
      if (c.root->type() == dom::Node::Type::Document) return doc.ElementsByTagName(c.arg);
      for (dom::Element* e : dom::Document::ElementsUnder(*c.root)) {
        if (e != c.root && (c.arg == "*" || e->tag() == c.arg)) found.push_back(e);
      }
      return found;
    case Collection::Kind::FormElements:
      return dom::Document::FormElements(static_cast<const dom::Element&>(*c.root));
    case Collection::Kind::Children:
      for (const auto& child : c.root->children()) {
        if (dom::Element* e = child->AsElement()) found.push_back(e);
      }
      return found;
    case Collection::Kind::Options:
      for (dom::Element* e : dom::Document::ElementsUnder(*c.root)) {
        if (e->IsTag("option")) found.push_back(e);
      }
      return found;
    case Collection::Kind::Named:
      for (dom::Element* e : doc.All()) {
        if (dom::SameNoCase(e->id(), c.arg) || dom::SameNoCase(e->name(), c.arg)) found.push_back(e);
      }
      return found;
  }
  return found;
}

duk_ret_t Env::Fallback(duk_context* ctx) {
  // Trap arguments: target, key, ...: the page's own properties live on the target.
  duk_dup(ctx, 1);
  if (!SafeGetProp(ctx, 0)) return kThrow;
  return 1;
}

// ---- function table ----

uint32_t Env::KeepFunction(duk_idx_t idx) {
  idx = duk_normalize_index(ctx_, idx);
  uint32_t key = nextFunction_++;
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kFunctions);
  duk_dup(ctx_, idx);
  duk_put_prop_index(ctx_, -2, key);
  duk_pop_2(ctx_);
  return key;
}

void Env::PushFunction(uint32_t key) {
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kFunctions);
  duk_get_prop_index(ctx_, -1, key);
  duk_remove(ctx_, -2);
  duk_remove(ctx_, -2);
}

void Env::DropFunction(uint32_t key) {
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kFunctions);
  duk_del_prop_index(ctx_, -1, key);
  duk_pop_2(ctx_);
}

// ---- values and the hosted object ----

std::string Env::ToAnsi(const std::u16string& s) const { return host_.process_.ansi().FromUtf16(s); }

void Env::PushAnsi(const std::string& ansi) { PushUtf16(ctx_, host_.process_.ansi().ToUtf16(ansi)); }

bool Env::ToVariant(duk_idx_t idx, com::Variant& value) {
  switch (duk_get_type(ctx_, idx)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED: value = com::Variant(); return true;
    case DUK_TYPE_NULL: value = com::Variant::MakeNull(); return true;
    case DUK_TYPE_BOOLEAN: value = com::Variant::Bool(duk_get_boolean(ctx_, idx) != 0); return true;
    case DUK_TYPE_NUMBER: value = com::Variant::R8(duk_get_number(ctx_, idx)); return true;
    case DUK_TYPE_STRING:
      if (!duk_is_symbol(ctx_, idx)) {
        value = com::Variant::Bstr(GetUtf16(ctx_, idx));
        return true;
      }
      break;
    default: break;
  }
  // Objects reach the member as their text, as a default-value conversion gives.
  duk_dup(ctx_, idx);
  if (!SafeToString(ctx_, -1)) return false;
  value = com::Variant::Bstr(GetUtf16(ctx_, -1));
  duk_pop(ctx_);
  return true;
}

void Env::PushVariant(const com::Variant& v) {
  switch (v.type()) {
    case com::Variant::Type::Empty: duk_push_undefined(ctx_); break;
    case com::Variant::Type::Null: duk_push_null(ctx_); break;
    case com::Variant::Type::I4: duk_push_int(ctx_, v.i4()); break;
    case com::Variant::Type::R8: duk_push_number(ctx_, v.r8()); break;
    case com::Variant::Type::Bool: duk_push_boolean(ctx_, v.boolean()); break;
    case com::Variant::Type::Bstr: PushUtf16(ctx_, v.bstr()); break;
  }
}

duk_ret_t Env::InvokeControl(dom::Element& e, com::DISPID id, com::MemberKind kind, duk_idx_t firstArg,
                             duk_idx_t count) {
  std::shared_ptr<com::Dispatchable> object = e.object;  // alive for the whole call
  if (!object) {
    duk_push_error_object(ctx_, DUK_ERR_TYPE_ERROR, "the object's control is gone");
    return kThrow;
  }
  std::vector<com::Variant> args(static_cast<size_t>(count));
  for (duk_idx_t i = 0; i < count; ++i) {
    if (!ToVariant(firstArg + i, args[static_cast<size_t>(i)])) return kThrow;
  }
  com::Variant result;
  com::HRESULT hr = com::InvokeFromScript(*object, id, kind, args, result);
  lastHresult_ = hr;
  PublishNames();
  if (host_.exited()) {
    duk_push_error_object(ctx_, DUK_ERR_ERROR, "host.exit");
    return kThrow;
  }
  if (com::Failed(hr)) {
    const com::MemberInfo* info = object->Table().Find(id, kind);
    std::string name = info != nullptr ? std::string(info->name) : "member " + std::to_string(id);
    duk_push_error_object(ctx_, DUK_ERR_ERROR, "%s failed: HRESULT 0x%08X", name.c_str(),
                          static_cast<unsigned>(hr));
    duk_push_int(ctx_, hr);
    duk_put_prop_string(ctx_, -2, "number");
    return kThrow;
  }
  PushVariant(result);
  return 1;
}

duk_ret_t Env::ControlMethod(duk_context* ctx) {
  dom::Element* e = ElementOfFunction();
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kDispidKey);
  auto id = static_cast<com::DISPID>(duk_get_int(ctx, -1));
  duk_pop_2(ctx);
  if (e == nullptr) return 0;
  duk_idx_t count = duk_get_top(ctx);
  return InvokeControl(*e, id, com::MemberKind::Method, 0, count);
}

duk_ret_t Env::HostHresult(duk_context* ctx) {
  duk_push_int(ctx, lastHresult_);
  return 1;
}

// ---- elements ----

duk_ret_t Env::ElementGet(duk_context* ctx) {
  dom::Element* e = ElementAt(0);
  if (e == nullptr || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) return Fallback(ctx);
  const std::string key = GetUtf8(ctx, 1);
  dom::Document& doc = *host_.document_;

  static const std::map<std::string_view, std::string_view> kReflected = {
      {"id", "id"},         {"name", "name"},     {"className", "class"}, {"title", "title"},
      {"src", "src"},       {"href", "href"},     {"classid", "classid"}, {"htmlFor", "for"},
      {"alt", "alt"},       {"action", "action"}, {"method", "method"},   {"target", "target"},
      {"lang", "lang"},     {"dir", "dir"},       {"event", "event"},     {"codeBase", "codebase"}};
  static const std::map<std::string_view, ElementOp> kMethods = {
      {"getAttribute", kGetAttribute},
      {"setAttribute", kSetAttribute},
      {"removeAttribute", kRemoveAttribute},
      {"hasAttribute", kHasAttribute},
      {"insertAdjacentHTML", kInsertAdjacentHtml},
      {"attachEvent", kAttachEvent},
      {"detachEvent", kDetachEvent},
      {"getElementsByTagName", kElementTags},
      {"focus", kNoOp},
      {"blur", kNoOp},
      {"click", kNoOp},
      {"select", kNoOp},
      {"submit", kNoOp},
      {"reset", kNoOp},
      {"scrollIntoView", kNoOp}};
  bool field = e->IsTag("input") || e->IsTag("select") || e->IsTag("textarea") || e->IsTag("option") ||
               e->IsTag("button") || e->IsTag("param");

  if (auto r = kReflected.find(key); r != kReflected.end()) {
    PushUtf8(ctx, e->AttributeOr(r->second));
    return 1;
  }
  if (auto m = kMethods.find(key); m != kMethods.end()) {
    PushNative(Native<&Env::ElementMethod>, m->second, DUK_VARARGS, e);
    return 1;
  }
  if (key == "tagName" || key == "nodeName") {
    PushUtf8(ctx, Upper(e->tag()));
    return 1;
  }
  if (key == "nodeType") {
    duk_push_int(ctx, 1);
    return 1;
  }
  if (key == "value" && field) {
    PushUtf8(ctx, e->Value());
    return 1;
  }
  if (key == "type" && field) {
    std::string type = e->IsTag("input")      ? e->InputType()
                       : e->IsTag("select")   ? (e->HasAttribute("multiple") ? "select-multiple" : "select-one")
                       : e->IsTag("textarea") ? "textarea"
                       : e->IsTag("button")   ? Lower(e->AttributeOr("type", "submit"))
                                              : e->AttributeOr("type");
    PushUtf8(ctx, type);
    return 1;
  }
  if (key == "innerHTML") {
    PushUtf8(ctx, dom::Document::InnerHtml(*e));
    return 1;
  }
  if (key == "outerHTML") {
    PushUtf8(ctx, dom::Document::SerializeNode(*e));
    return 1;
  }
  if (key == "innerText" || key == "textContent" || (key == "text" && (e->IsTag("script") || e->IsTag("option")))) {
    PushUtf8(ctx, e->TextContent());
    return 1;
  }
  if (key == "style") {
    PushStyle(*e);
    return 1;
  }
  if (key == "parentNode" || key == "parentElement") {
    dom::Node* parent = e->parent();
    if (key == "parentElement" && parent != nullptr && parent->type() != dom::Node::Type::Element) parent = nullptr;
    PushNode(parent);
    return 1;
  }
  if (key == "ownerDocument") {
    PushNode(&doc);
    return 1;
  }
  if (key == "children" || key == "childNodes") {
    PushCollection({Collection::Kind::Children, e, {}});
    return 1;
  }
  if (key == "readOnly" || key == "disabled" || key == "checked" || key == "selected" || key == "multiple") {
    duk_push_boolean(ctx, e->HasAttribute(Lower(key)));
    return 1;
  }
  if (key == "form" && field) {
    dom::Node* p = e->parent();
    while (p != nullptr && !(p->type() == dom::Node::Type::Element && static_cast<dom::Element*>(p)->IsTag("form")))
      p = p->parent();
    PushNode(p);
    return 1;
  }
  if (e->IsTag("form") && (key == "elements" || key == "length")) {
    if (key == "length") {
      duk_push_uint(ctx, static_cast<duk_uint_t>(dom::Document::FormElements(*e).size()));
    } else {
      PushCollection({Collection::Kind::FormElements, e, {}});
    }
    return 1;
  }
  if (e->IsTag("select") && (key == "options" || key == "length" || key == "selectedIndex")) {
    Collection options{Collection::Kind::Options, e, {}};
    if (key == "options") {
      PushCollection(std::move(options));
      return 1;
    }
    std::vector<dom::Element*> items = Items(options);
    if (key == "length") {
      duk_push_uint(ctx, static_cast<duk_uint_t>(items.size()));
      return 1;
    }
    int selected = items.empty() ? -1 : 0;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i]->HasAttribute("selected")) {
        selected = static_cast<int>(i);
        break;
      }
    }
    duk_push_int(ctx, selected);
    return 1;
  }
  if (key == "object" && e->IsTag("object")) {
    if (e->object) duk_dup(ctx, 2);
    else duk_push_null(ctx);
    return 1;
  }
  if ((key == "scrollLeft" || key == "scrollTop") && e == doc.body()) {
    duk_push_int(ctx, key == "scrollLeft" ? doc.scrollLeft : doc.scrollTop);
    return 1;
  }
  if (key == "offsetLeft" || key == "offsetTop" || key == "offsetWidth" || key == "offsetHeight") {
    duk_push_int(ctx, e->StylePixel(Lower(key.substr(6))));
    return 1;
  }
  if (e->object) {
    if (std::optional<com::DISPID> id = e->object->Table().IdOfName(key)) {
      if (e->object->Table().IsMethod(*id)) {
        PushNative(Native<&Env::ControlMethod>, 0, DUK_VARARGS, e);
        duk_push_int(ctx, *id);
        duk_put_prop_string(ctx, -2, kDispidKey);
        return 1;
      }
      return InvokeControl(*e, *id, com::MemberKind::PropGet, 0, 0);
    }
  }
  if (Fallback(ctx) == kThrow) return kThrow;
  if (duk_is_undefined(ctx, -1) && e->IsTag("form")) {
    // A form's fields are reachable as its properties, by name or id.
    for (dom::Element* f : dom::Document::FormElements(*e)) {
      if (dom::SameNoCase(f->name(), key) || dom::SameNoCase(f->id(), key)) {
        duk_pop(ctx);
        PushNode(f);
        return 1;
      }
    }
  }
  if (duk_is_undefined(ctx, -1)) {
    // Attributes the page wrote into the tag read as properties, as in IE.
    if (auto attr = e->Attribute(key)) {
      duk_pop(ctx);
      PushUtf8(ctx, *attr);
    }
  }
  return 1;
}

duk_ret_t Env::ElementSet(duk_context* ctx) {
  // Arguments: target, key, value, receiver.
  dom::Element* e = ElementAt(0);
  if (e == nullptr || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) {
    duk_dup(ctx, 1);
    duk_dup(ctx, 2);
    if (!SafePutProp(ctx, 0)) return kThrow;
    duk_push_true(ctx);
    return 1;
  }
  const std::string key = GetUtf8(ctx, 1);
  dom::Document& doc = *host_.document_;
  auto text = [&](std::string& result) {
    duk_dup(ctx, 2);
    if (!SafeToString(ctx, -1)) return false;
    result = GetUtf8(ctx, -1);
    duk_pop(ctx);
    return true;
  };
  static const std::map<std::string_view, std::string_view> kReflected = {
      {"id", "id"},   {"name", "name"}, {"className", "class"}, {"title", "title"}, {"src", "src"},
      {"href", "href"}, {"htmlFor", "for"}, {"alt", "alt"},    {"type", "type"},   {"action", "action"}};
  bool handled = true;
  std::string value;
  if (auto r = kReflected.find(key); r != kReflected.end()) {
    if (!text(value)) return kThrow;
    e->SetAttribute(r->second, value);
    if (key == "id" || key == "name") MarkNamesChanged();
  } else if (key == "value" && (e->IsTag("input") || e->IsTag("select") || e->IsTag("textarea") ||
                                e->IsTag("option") || e->IsTag("button"))) {
    if (!text(value)) return kThrow;
    e->SetValue(value);
  } else if (key == "innerHTML") {
    if (!text(value)) return kThrow;
    doc.SetInnerHtml(*e, value);
    MarkNamesChanged();
  } else if (key == "innerText" || key == "textContent") {
    if (!text(value)) return kThrow;
    for (const auto& child : e->children()) doc.KeepDetached(child);
    e->RemoveAllChildren();
    auto node = std::make_shared<dom::Node>(dom::Node::Type::Text);
    node->text = value;
    e->AppendChild(node);
    MarkNamesChanged();
  } else if (key == "readOnly" || key == "disabled" || key == "checked" || key == "selected") {
    bool on = duk_to_boolean(ctx, 2) != 0;
    std::string attr = Lower(key);
    if (key == "readOnly") e->SetReadOnly(on);
    else if (key == "disabled") e->SetDisabled(on);
    else if (on) e->SetAttribute(attr, attr);
    else e->RemoveAttribute(attr);
  } else if (key == "style") {
    if (!text(value)) return kThrow;
    e->SetAttribute("style", value);
  } else if ((key == "scrollLeft" || key == "scrollTop") && e == doc.body()) {
    int32_t v = duk_is_number(ctx, 2) ? ToInt32Clamped(duk_get_number(ctx, 2)) : 0;
    (key == "scrollLeft" ? doc.scrollLeft : doc.scrollTop) = v;
  } else {
    handled = false;
  }
  if (!handled && e->object) {
    if (std::optional<com::DISPID> id = e->object->Table().IdOfName(key)) {
      if (InvokeControl(*e, *id, com::MemberKind::PropPut, 2, 1) == kThrow) return kThrow;
      duk_pop(ctx);
      handled = true;
    }
  }
  if (!handled) {
    duk_dup(ctx, 1);
    duk_dup(ctx, 2);
    if (!SafePutProp(ctx, 0)) return kThrow;
  }
  PublishNames();
  duk_push_true(ctx);
  return 1;
}

duk_ret_t Env::ElementMethod(duk_context* ctx) {
  auto op = static_cast<ElementOp>(duk_get_current_magic(ctx));
  dom::Element* e = ElementOfFunction();
  if (e == nullptr) return 0;
  duk_idx_t argc = duk_get_top(ctx);
  auto arg = [&](duk_idx_t i, std::string& result) {
    if (i >= argc) {
      result.clear();
      return true;
    }
    duk_dup(ctx, i);
    if (!SafeToString(ctx, -1)) return false;
    result = GetUtf8(ctx, -1);
    duk_pop(ctx);
    return true;
  };
  std::string a0, a1;
  switch (op) {
    case kGetAttribute:
      if (!arg(0, a0)) return kThrow;
      if (auto v = e->Attribute(a0)) PushUtf8(ctx, *v);
      else duk_push_null(ctx);
      return 1;
    case kSetAttribute:
      if (!arg(0, a0) || !arg(1, a1)) return kThrow;
      if (a0.empty()) return 0;
      e->SetAttribute(a0, a1);
      if (dom::SameNoCase(a0, "id") || dom::SameNoCase(a0, "name")) MarkNamesChanged();
      PublishNames();
      return 0;
    case kRemoveAttribute:
      if (!arg(0, a0)) return kThrow;
      duk_push_boolean(ctx, e->HasAttribute(a0));
      e->RemoveAttribute(a0);
      MarkNamesChanged();
      PublishNames();
      return 1;
    case kHasAttribute:
      if (!arg(0, a0)) return kThrow;
      duk_push_boolean(ctx, e->HasAttribute(a0));
      return 1;
    case kInsertAdjacentHtml:
      if (!arg(0, a0) || !arg(1, a1)) return kThrow;
      if (!host_.document_->InsertAdjacentHtml(*e, a0, a1)) {
        duk_push_error_object(ctx, DUK_ERR_ERROR, "insertAdjacentHTML: invalid argument");
        return kThrow;
      }
      MarkNamesChanged();
      PublishNames();
      return 0;
    case kAttachEvent:
      if (!arg(0, a0)) return kThrow;
      if (argc < 2 || !duk_is_callable(ctx, 1)) {
        duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "attachEvent: not a function");
        return kThrow;
      }
      handlers_.push_back({{}, e, a0, KeepFunction(1)});
      duk_push_true(ctx);
      return 1;
    case kDetachEvent: {
      if (!arg(0, a0)) return kThrow;
      for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        if (it->element != e || !dom::SameNoCase(it->event, a0)) continue;
        PushFunction(it->function);
        bool same = argc >= 2 && duk_strict_equals(ctx, -1, 1);
        duk_pop(ctx);
        if (!same) continue;
        DropFunction(it->function);
        handlers_.erase(it);
        break;
      }
      return 0;
    }
    case kElementTags:
      if (!arg(0, a0)) return kThrow;
      PushCollection({Collection::Kind::Tag, e, Lower(a0)});
      return 1;
    case kNoOp:
      return 0;
  }
  return 0;
}

void Env::FireEvent(dom::Element& element, std::string_view name, std::span<const com::Variant> args) {
  std::string on = "on" + std::string(name);
  std::vector<uint32_t> functions;
  for (const Handler& h : handlers_) {
    bool target = h.element == &element || (!h.forId.empty() && dom::SameNoCase(h.forId, element.id()));
    if (target && (dom::SameNoCase(h.event, name) || dom::SameNoCase(h.event, on))) functions.push_back(h.function);
  }
  for (uint32_t f : functions) {
    if (host_.exited()) return;
    PushFunction(f);
    if (!duk_is_callable(ctx_, -1)) {
      duk_pop(ctx_);
      continue;
    }
    PushNode(&element);
    for (const com::Variant& v : args) PushVariant(v);
    CallProtected(static_cast<duk_idx_t>(args.size()), std::string(name));
  }
}

// ---- style ----

duk_ret_t Env::StyleGet(duk_context* ctx) {
  dom::Element* e = ElementAt(0);
  if (e == nullptr || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) return Fallback(ctx);
  const std::string key = GetUtf8(ctx, 1);
  if (key == "pixelLeft" || key == "pixelTop" || key == "pixelWidth" || key == "pixelHeight" ||
      key == "posLeft" || key == "posTop" || key == "posWidth" || key == "posHeight") {
    duk_push_int(ctx, e->StylePixel(Lower(key.substr(key[0] == 'p' && key[1] == 'i' ? 5 : 3))));
    return 1;
  }
  if (key == "cssText") {
    PushUtf8(ctx, e->AttributeOr("style"));
    return 1;
  }
  duk_dup(ctx, 1);
  if (duk_has_prop(ctx, 0)) return Fallback(ctx);  // Object.prototype members
  PushUtf8(ctx, e->StyleProperty(CssName(key)).value_or(""));
  return 1;
}

duk_ret_t Env::StyleSet(duk_context* ctx) {
  dom::Element* e = ElementAt(0);
  if (e == nullptr || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) {
    duk_push_true(ctx);
    return 1;
  }
  const std::string key = GetUtf8(ctx, 1);
  std::string value;
  if (duk_is_number(ctx, 2)) {
    value = std::to_string(ToInt32Clamped(duk_get_number(ctx, 2)));
  } else {
    duk_dup(ctx, 2);
    if (!SafeToString(ctx, -1)) return kThrow;
    value = GetUtf8(ctx, -1);
    duk_pop(ctx);
  }
  if (key.rfind("pixel", 0) == 0 || key.rfind("pos", 0) == 0) {
    double v = duk_is_number(ctx, 2) ? duk_get_number(ctx, 2) : ParseNumber(value).value_or(0);
    e->SetStylePixel(Lower(key.substr(key[1] == 'i' ? 5 : 3)), ToInt32Clamped(v));
  } else if (key == "cssText") {
    e->SetAttribute("style", value);
  } else {
    if (duk_is_number(ctx, 2) && key != "zIndex" && key != "opacity") value += "px";
    e->SetStyleProperty(CssName(key), value);
  }
  duk_push_true(ctx);
  return 1;
}

// ---- collections ----

duk_ret_t Env::CollectionGet(duk_context* ctx) {
  duk_get_prop_string(ctx, 0, kCollectionKey);
  auto index = static_cast<size_t>(duk_get_uint(ctx, -1));
  duk_pop(ctx);
  if (index < collections_.size() && duk_is_number(ctx, 1)) {
    // Proxies see integer keys as numbers.
    std::vector<dom::Element*> items = Items(collections_[index]);
    double d = duk_get_number(ctx, 1);
    if (d >= 0 && d < static_cast<double>(items.size()) && d == std::floor(d)) PushNode(items[static_cast<size_t>(d)]);
    else duk_push_undefined(ctx);
    return 1;
  }
  if (index >= collections_.size() || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) return Fallback(ctx);
  const std::string key = GetUtf8(ctx, 1);
  const Collection c = collections_[index];
  size_t at = 0;
  if (key == "length") {
    duk_push_uint(ctx, static_cast<duk_uint_t>(Items(c).size()));
    return 1;
  }
  if (IsArrayIndex(key, at)) {
    std::vector<dom::Element*> items = Items(c);
    if (at < items.size()) PushNode(items[at]);
    else duk_push_undefined(ctx);
    return 1;
  }
  if (key == "item" || key == "namedItem" || (key == "tags" && c.kind == Collection::Kind::All)) {
    PushNative(Native<&Env::CollectionMethod>, key == "item" ? kItem : key == "tags" ? kTags : kNamedItem,
               DUK_VARARGS, nullptr);
    duk_push_uint(ctx, static_cast<duk_uint_t>(index));
    duk_put_prop_string(ctx, -2, kCollectionKey);
    return 1;
  }
  duk_dup(ctx, 1);
  if (duk_has_prop(ctx, 0)) return Fallback(ctx);  // Function.prototype members
  for (dom::Element* e : Items(c)) {
    if (dom::SameNoCase(e->id(), key) || dom::SameNoCase(e->name(), key)) {
      PushNode(e);
      return 1;
    }
  }
  duk_push_undefined(ctx);
  return 1;
}

duk_ret_t Env::CollectionMethod(duk_context* ctx) {
  auto op = static_cast<CollectionOp>(duk_get_current_magic(ctx));
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kCollectionKey);
  auto index = static_cast<size_t>(duk_get_uint(ctx, -1));
  duk_pop_2(ctx);
  if (index >= collections_.size()) return 0;
  const Collection c = collections_[index];
  if (duk_get_top(ctx) < 1 || duk_is_undefined(ctx, 0)) {
    duk_push_null(ctx);
    return 1;
  }
  if (op != kTags && duk_is_number(ctx, 0)) {
    std::vector<dom::Element*> items = Items(c);
    double d = duk_get_number(ctx, 0);
    if (d >= 0 && d < static_cast<double>(items.size())) PushNode(items[static_cast<size_t>(d)]);
    else duk_push_null(ctx);
    return 1;
  }
  duk_dup(ctx, 0);
  if (!SafeToString(ctx, -1)) return kThrow;
  std::string key = GetUtf8(ctx, -1);
  duk_pop(ctx);
  if (op == kTags) {
    PushCollection({Collection::Kind::Tag, host_.document_.get(), Lower(key)});
    return 1;
  }
  size_t at = 0;
  std::vector<dom::Element*> items = Items(c);
  if (op == kItem && IsArrayIndex(key, at)) {
    if (at < items.size()) PushNode(items[at]);
    else duk_push_null(ctx);
    return 1;
  }
  for (dom::Element* e : items) {
    if (dom::SameNoCase(e->id(), key) || dom::SameNoCase(e->name(), key)) {
      PushNode(e);
      return 1;
    }
  }
  duk_push_null(ctx);
  return 1;
}

duk_ret_t Env::CollectionApply(duk_context* ctx) {
  // apply trap: target, this, arguments array. Calls item(first argument).
  duk_get_prop_string(ctx, 0, kCollectionKey);
  auto index = static_cast<duk_uint_t>(duk_get_uint(ctx, -1));
  duk_pop(ctx);
  PushNative(Native<&Env::CollectionMethod>, kItem, DUK_VARARGS, nullptr);
  duk_push_uint(ctx, index);
  duk_put_prop_string(ctx, -2, kCollectionKey);
  duk_push_undefined(ctx);
  if (duk_is_array(ctx, 2)) duk_get_prop_index(ctx, 2, 0);
  else duk_push_undefined(ctx);
  if (duk_pcall_method(ctx, 1) != DUK_EXEC_SUCCESS) return kThrow;
  return 1;
}

// ---- document ----

duk_ret_t Env::DocumentGet(duk_context* ctx) {
  if (!duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) return Fallback(ctx);
  dom::Document& doc = *host_.document_;
  const std::string key = GetUtf8(ctx, 1);
  static const std::map<std::string_view, DocumentOp> kMethods = {
      {"getElementById", kGetElementById},
      {"getElementsByTagName", kGetElementsByTagName},
      {"getElementsByName", kGetElementsByName},
      {"attachEvent", kDocumentNoOp},
      {"detachEvent", kDocumentNoOp}};
  if (auto m = kMethods.find(key); m != kMethods.end()) {
    PushNative(Native<&Env::DocumentMethod>, m->second, DUK_VARARGS, nullptr);
    return 1;
  }
  if (key == "all") PushCollection({Collection::Kind::All, &doc, {}});
  else if (key == "forms") PushCollection({Collection::Kind::Forms, &doc, {}});
  else if (key == "scripts") PushCollection({Collection::Kind::Tag, &doc, "script"});
  else if (key == "images") PushCollection({Collection::Kind::Tag, &doc, "img"});
  else if (key == "body") PushNode(doc.body());
  else if (key == "documentElement") PushNode(doc.documentElement());
  else if (key == "head") PushNode(doc.head());
  else if (key == "title") PushUtf8(ctx, doc.title);
  else if (key == "charset" || key == "characterSet") PushUtf8(ctx, doc.charset);
  else if (key == "readyState") duk_push_string(ctx, "complete");
  else if (key == "parentWindow" || key == "defaultView") duk_push_global_object(ctx);
  else if (key == "nodeType") duk_push_int(ctx, 9);
  else {
    duk_dup(ctx, 1);
    if (duk_has_prop(ctx, 0)) return Fallback(ctx);
    // Named access: forms, objects and images by name, then by id.
    for (dom::Element* e : doc.All()) {
      bool named = e->IsTag("form") || e->IsTag("object") || e->IsTag("img") || e->IsTag("embed");
      if (named && (dom::SameNoCase(e->name(), key) || dom::SameNoCase(e->id(), key))) {
        PushNode(e);
        return 1;
      }
    }
    duk_push_undefined(ctx);
  }
  return 1;
}

duk_ret_t Env::DocumentSet(duk_context* ctx) {
  if (duk_is_string(ctx, 1) && !duk_is_symbol(ctx, 1) && GetUtf8(ctx, 1) == "title") {
    duk_dup(ctx, 2);
    if (!SafeToString(ctx, -1)) return kThrow;
    host_.document_->title = GetUtf8(ctx, -1);
    duk_pop(ctx);
  } else {
    duk_dup(ctx, 1);
    duk_dup(ctx, 2);
    if (!SafePutProp(ctx, 0)) return kThrow;
  }
  duk_push_true(ctx);
  return 1;
}

duk_ret_t Env::DocumentMethod(duk_context* ctx) {
  auto op = static_cast<DocumentOp>(duk_get_current_magic(ctx));
  if (op == kDocumentNoOp) return 0;
  std::string a0;
  if (duk_get_top(ctx) >= 1) {
    duk_dup(ctx, 0);
    if (!SafeToString(ctx, -1)) return kThrow;
    a0 = GetUtf8(ctx, -1);
    duk_pop(ctx);
  }
  dom::Document& doc = *host_.document_;
  switch (op) {
    case kGetElementById: {
      // IE also finds an element whose name is the id when no id matches.
      dom::Element* e = doc.ElementById(a0);
      if (e == nullptr) {
        auto byName = doc.ElementsByName(a0);
        if (!byName.empty()) e = byName.front();
      }
      PushNode(e);
      return 1;
    }
    case kGetElementsByTagName:
      PushCollection({Collection::Kind::Tag, &doc, Lower(a0)});
      return 1;
    case kGetElementsByName:
      PushCollection({Collection::Kind::Named, &doc, a0});
      return 1;
    case kDocumentNoOp:
      break;
  }
  return 0;
}

// ---- named access to elements as globals ----

void Env::PublishNames() {
  if (!namesChanged_) return;
  namesChanged_ = false;
  duk_context* ctx = ctx_;
  duk_push_global_object(ctx);
  duk_idx_t global = duk_get_top_index(ctx);
  for (dom::Element* e : host_.document_->All()) {
    std::string names[2] = {e->id(), {}};
    if (e->IsTag("form") || e->IsTag("object") || e->IsTag("img") || e->IsTag("embed")) names[1] = e->name();
    for (const std::string& name : names) {
      if (name.empty()) continue;
      PushUtf8(ctx, name);
      if (duk_has_prop(ctx, global)) continue;  // popped the key
      PushUtf8(ctx, name);
      duk_push_c_function(ctx, Native<&Env::NamedGlobalGet>, 0);
      PushUtf8(ctx, name);
      duk_put_prop_string(ctx, -2, kNameKey);
      duk_push_c_function(ctx, Native<&Env::NamedGlobalSet>, 1);
      PushUtf8(ctx, name);
      duk_put_prop_string(ctx, -2, kNameKey);
      duk_def_prop(ctx, global,
                   DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE |
                       DUK_DEFPROP_CLEAR_ENUMERABLE);
    }
  }
  duk_pop(ctx);
}

duk_ret_t Env::NamedGlobalGet(duk_context* ctx) {
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kNameKey);
  std::string name = GetUtf8(ctx, -1);
  duk_pop_2(ctx);
  dom::Document& doc = *host_.document_;
  dom::Element* e = doc.ElementById(name);
  if (e == nullptr) {
    for (dom::Element* n : doc.ElementsByName(name)) {
      if (n->IsTag("form") || n->IsTag("object") || n->IsTag("img") || n->IsTag("embed")) {
        e = n;
        break;
      }
    }
  }
  if (e == nullptr) duk_push_undefined(ctx);
  else PushNode(e);
  return 1;
}

duk_ret_t Env::NamedGlobalSet(duk_context* ctx) {
  // An assignment replaces the named element by a plain variable.
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kNameKey);
  duk_remove(ctx, -2);
  duk_push_global_object(ctx);
  duk_swap_top(ctx, -2);  // global key
  duk_dup(ctx, 0);
  duk_def_prop(ctx, -3,
               DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                   DUK_DEFPROP_SET_ENUMERABLE);
  duk_pop(ctx);
  return 0;
}

// ---- window functions and the host object ----

duk_ret_t Env::GlobalFunction(duk_context* ctx) {
  switch (static_cast<GlobalOp>(duk_get_current_magic(ctx))) {
    case kSetTimeout: return Timer(ctx, false);
    case kSetInterval: return Timer(ctx, true);
    case kClearTimeout: {
      if (!duk_is_number(ctx, 0)) return 0;
      auto id = static_cast<uint32_t>(duk_get_uint(ctx, 0));
      if (auto it = intervals_.find(id); it != intervals_.end()) {
        host_.user_.timers().Kill(it->second.timer);
        DropFunction(it->second.function);
        intervals_.erase(it);
      } else if (auto t = timeouts_.find(id); t != timeouts_.end()) {
        host_.user_.timers().Kill(id);
        DropFunction(t->second);
        timeouts_.erase(t);
      }
      return 0;
    }
    case kLog: return Log(ctx, false);
    case kLogError: return Log(ctx, true);
    case kAlert: return Alert(ctx, false);
    case kConfirm: return Alert(ctx, true);
    case kHostExit: return Exit(ctx);
    case kUserPush: return PushAnswer(ctx);
  }
  return 0;
}

duk_ret_t Env::Log(duk_context* ctx, bool toErr) {
  duk_idx_t n = duk_get_top(ctx);
  std::string line;
  for (duk_idx_t i = 0; i < n; ++i) {
    if (!SafeToString(ctx, i)) return kThrow;
    if (i > 0) line += ' ';
    line += GetUtf8(ctx, i);
  }
  if (toErr) {
    if (host_.err) host_.err(line);
  } else if (host_.out) {
    host_.out(line);
  }
  return 0;
}

duk_ret_t Env::Alert(duk_context* ctx, bool confirm) {
  std::u16string text;
  if (duk_get_top(ctx) >= 1) {
    if (!SafeToString(ctx, 0)) return kThrow;
    text = GetUtf16(ctx, 0);
  }
  ui::MessageBoxRequest request;
  request.text = ToAnsi(text);
  request.title = ToAnsi(u"Windows Internet Explorer");
  request.icon = confirm ? ui::Icon::Question : ui::Icon::Warning;
  request.buttons = confirm ? ui::Buttons::OkCancel : ui::Buttons::Ok;
  ui::Answer a = host_.user_.ShowMessage(request);
  if (!confirm) return 0;
  duk_push_boolean(ctx, a == ui::Answer::Ok);
  return 1;
}

duk_ret_t Env::Exit(duk_context* ctx) {
  int code = 0;
  if (duk_is_number(ctx, 0)) code = ToInt32Clamped(duk_get_number(ctx, 0));
  if (!host_.exitCode_) host_.exitCode_ = code;
  duk_push_error_object(ctx, DUK_ERR_ERROR, "host.exit(%d)", code);
  return kThrow;
}

duk_ret_t Env::Timer(duk_context* ctx, bool repeat) {
  if (duk_get_top(ctx) < 1 || !(duk_is_callable(ctx, 0) || duk_is_string(ctx, 0))) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "%s: not a function", repeat ? "setInterval" : "setTimeout");
    return kThrow;
  }
  double delay = duk_is_number(ctx, 1) ? duk_get_number(ctx, 1) : 0;
  if (!(delay >= 0)) delay = 0;
  auto ms = static_cast<uint32_t>(std::min(delay, 2147483647.0));
  uint32_t function = KeepFunction(0);
  if (!repeat) {
    // The callback forgets its own entry; the slot learns the id once armed.
    auto slot = std::make_shared<uint32_t>(0);
    uint32_t id = host_.user_.SetTimer(ms, [this, function, slot] {
      timeouts_.erase(*slot);
      RunTimerFunction(function, false);
    });
    *slot = id;
    timeouts_[id] = function;
    duk_push_uint(ctx, id);
    return 1;
  }
  uint32_t intervalId = 0x40000000u + nextInterval_++;
  intervals_[intervalId] = Interval{function, std::max<uint32_t>(ms, 1), 0};
  ArmInterval(intervalId);
  duk_push_uint(ctx, intervalId);
  return 1;
}

void Env::ArmInterval(uint32_t intervalId) {
  auto it = intervals_.find(intervalId);
  if (it == intervals_.end() || host_.exited()) return;
  it->second.timer = host_.user_.SetTimer(it->second.milliseconds, [this, intervalId] {
    auto again = intervals_.find(intervalId);
    if (again == intervals_.end()) return;
    RunTimerFunction(again->second.function, true);
    ArmInterval(intervalId);
  });
}

void Env::RunTimerFunction(uint32_t key, bool keep) {
  if (host_.exited()) return;
  PushFunction(key);
  if (!keep) DropFunction(key);
  if (duk_is_callable(ctx_, -1)) {
    duk_push_global_object(ctx_);
    CallProtected(0, "timer");
  } else if (duk_is_string(ctx_, -1)) {
    std::string source = GetUtf8(ctx_, -1);
    duk_pop(ctx_);
    RunScript(source, "timer", 1);
  } else {
    duk_pop(ctx_);
  }
  PublishNames();
}

void Env::ShownToScript(const scripted::Shown& shown) {
  duk_context* ctx = ctx_;
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kShown);
  duk_remove(ctx, -2);
  duk_idx_t arr = duk_get_top_index(ctx);
  duk_push_object(ctx);
  duk_idx_t obj = duk_get_top_index(ctx);
  auto putText = [&](const char* key, const std::string& ansi) {
    PushAnsi(ansi);
    duk_put_prop_string(ctx, obj, key);
  };
  auto putList = [&](const char* key, const std::vector<std::string>& list) {
    duk_push_array(ctx);
    for (size_t i = 0; i < list.size(); ++i) {
      PushAnsi(list[i]);
      duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    duk_put_prop_string(ctx, obj, key);
  };
  duk_push_string(ctx, shown.kind.c_str());
  duk_put_prop_string(ctx, obj, "kind");
  if (shown.kind == "message") {
    putText("title", shown.title);
    putText("text", shown.text);
    duk_push_string(ctx, IconName(shown.icon));
    duk_put_prop_string(ctx, obj, "icon");
    duk_push_string(ctx, ButtonsName(shown.buttons));
    duk_put_prop_string(ctx, obj, "buttons");
  } else if (shown.kind == "dialog") {
    duk_push_int(ctx, shown.id);
    duk_put_prop_string(ctx, obj, "id");
    putText("title", shown.title);
    putList("fields", shown.fields);
    putList("labels", shown.labels);
    duk_push_object(ctx);
    for (const auto& [name, value] : shown.values) {
      PushAnsi(value);
      PushAnsi(name);
      duk_swap_top(ctx, -2);
      duk_put_prop(ctx, -3);
    }
    duk_put_prop_string(ctx, obj, "values");
    putList("columns", shown.columns);
    duk_push_array(ctx);
    for (size_t r = 0; r < shown.rows.size(); ++r) {
      duk_push_array(ctx);
      for (size_t c = 0; c < shown.rows[r].size(); ++c) {
        PushAnsi(shown.rows[r][c]);
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(c));
      }
      duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(r));
    }
    duk_put_prop_string(ctx, obj, "rows");
  } else if (shown.kind == "menu") {
    putList("items", shown.items);
    duk_push_int(ctx, shown.x);
    duk_put_prop_string(ctx, obj, "x");
    duk_push_int(ctx, shown.y);
    duk_put_prop_string(ctx, obj, "y");
  }
  duk_put_prop_index(ctx, arr, static_cast<duk_uarridx_t>(duk_get_length(ctx, arr)));
  duk_pop(ctx);
}

duk_ret_t Env::PushAnswer(duk_context* ctx) {
  scripted::UserAnswer answer;
  if (duk_get_top(ctx) < 1 || duk_is_undefined(ctx, 0) || duk_is_null(ctx, 0)) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "host.user.push: no answer");
    return kThrow;
  }
  if (duk_is_string(ctx, 0) && !duk_is_symbol(ctx, 0)) {
    answer.kind = scripted::UserAnswer::Kind::Text;
    std::u16string typed = GetUtf16(ctx, 0);
    answer.text = ToAnsi(typed);
    SecureZero(typed.data(), typed.size() * sizeof(char16_t));
    host_.user_.Push(std::move(answer));
    return 0;
  }
  if (duk_is_number(ctx, 0)) {
    answer.kind = scripted::UserAnswer::Kind::Command;
    answer.command = ToInt32Clamped(duk_get_number(ctx, 0));
    host_.user_.Push(std::move(answer));
    return 0;
  }
  if (!duk_is_object(ctx, 0)) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "host.user.push: an answer is a text, a number or an object");
    return kThrow;
  }
  duk_dup(ctx, 0);
  if (duk_safe_call(ctx, FlattenAnswer, nullptr, 1, 1) != DUK_EXEC_SUCCESS) return kThrow;
  duk_idx_t flat = duk_get_top_index(ctx);
  duk_get_prop_index(ctx, flat, 0);
  std::string button = duk_is_string(ctx, -1) ? Lower(GetUtf8(ctx, -1)) : std::string();
  duk_pop(ctx);
  duk_get_prop_index(ctx, flat, 1);
  if (duk_is_number(ctx, -1)) answer.row = ToInt32Clamped(duk_get_number(ctx, -1));
  duk_pop(ctx);
  duk_get_prop_index(ctx, flat, 2);
  bool hasCommand = duk_is_number(ctx, -1);
  if (hasCommand) answer.command = ToInt32Clamped(duk_get_number(ctx, -1));
  duk_pop(ctx);
  duk_get_prop_index(ctx, flat, 3);
  bool hasText = duk_is_string(ctx, -1);
  if (hasText) {
    std::u16string typed = GetUtf16(ctx, -1);
    answer.text = ToAnsi(typed);
    SecureZero(typed.data(), typed.size() * sizeof(char16_t));
  }
  duk_pop(ctx);
  auto length = static_cast<duk_uarridx_t>(duk_get_length(ctx, flat));
  for (duk_uarridx_t i = 4; i + 1 < length; i += 2) {
    duk_get_prop_index(ctx, flat, i);
    std::string name = ToAnsi(GetUtf16(ctx, -1));
    duk_pop(ctx);
    duk_get_prop_index(ctx, flat, i + 1);
    std::u16string typed = GetUtf16(ctx, -1);
    answer.fields[name] = ToAnsi(typed);
    SecureZero(typed.data(), typed.size() * sizeof(char16_t));
    duk_pop(ctx);
  }
  duk_pop(ctx);
  using B = scripted::UserAnswer::Button;
  if (button.empty()) {
    answer.kind = hasCommand ? scripted::UserAnswer::Kind::Command
                  : hasText && answer.fields.empty() ? scripted::UserAnswer::Kind::Text
                                                     : scripted::UserAnswer::Kind::Button;
    answer.button = B::Ok;
  } else {
    answer.kind = scripted::UserAnswer::Kind::Button;
    if (button == "ok") answer.button = B::Ok;
    else if (button == "cancel") answer.button = B::Cancel;
    else if (button == "dblclick" || button == "doubleclick") answer.button = B::DoubleClick;
    else if (button == "yes") answer.button = B::Yes;
    else if (button == "no") answer.button = B::No;
    else {
      duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "host.user.push: unknown button \"%s\"", button.c_str());
      return kThrow;
    }
  }
  host_.user_.Push(std::move(answer));
  return 0;
}

}  // namespace velumar::host
