// The script context: set-up, running scripts, wrappers, calls into hosted objects and events.
#include "host/script_env.h"

#include <algorithm>

#include "host/js_support.h"
#include "host/page_load.h"
#include "host/read_file.h"
#include "host/script_internal.h"
#include "platform/text/ansi.h"

namespace velumar::host {

using namespace script;

namespace {

// Owns the script engine of a page: it sets up the globals, runs the page's scripts and carries
// values, calls and events between script and hosted controls. The constructor makes the heap and
// its hidden tables; Start must follow before scripts run, because it installs the proxy handlers
// and the document. Nodes, collections and kept functions are known to script by number, and the
// C++ lists and hidden tables share those numbers. RunScript and FireEvent both go through
// CallProtected, so an error in one script is reported and the next can still run.
bool IsJavaScript(const dom::Element& script) {
  std::string type = Lower(std::string(TrimView(script.AttributeOr("type"))));
  std::string language = Lower(std::string(TrimView(script.AttributeOr("language"))));
  static const char* const kTypes[] = {"",
                                       "text/javascript",
                                       "application/javascript",
                                       "text/jscript",
                                       "text/ecmascript",
                                       "application/ecmascript",
                                       "application/x-javascript"};
  bool typeOk =
      std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return type == t; });
  // A prefix test, so "JavaScript1.2" passes. Both attributes must be acceptable: a good language
  // does not rescue an unknown type.
  bool languageOk = language.empty() || language.rfind("javascript", 0) == 0 ||
                    language.rfind("jscript", 0) == 0 || language == "ecmascript";
  return typeOk && languageOk;
}

// "Name(a, b)" -> name and parameter names; false when malformed.
bool ParseEventSignature(std::string_view text, std::string& name, std::string& params) {
  text = TrimView(text);
  size_t open = text.find('(');
  // Without a parenthesis open is npos, and substr then takes the whole text as the name.
  name = std::string(TrimView(text.substr(0, open)));
  params.clear();
  if (name.empty()) return false;
  // The names are pasted into function source in Start, so nothing but letters, digits, "_" and
  // "$" may get through.
  auto identifier = [](std::string_view s) {
    if (s.empty() || (s.front() >= '0' && s.front() <= '9')) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '_' || c == '$';
    });
  };
  if (!identifier(name)) return false;
  if (open == std::string_view::npos) return true;
  size_t close = text.find(')', open);
  // Text after the closing parenthesis makes the signature malformed.
  if (close == std::string_view::npos || !TrimView(text.substr(close + 1)).empty()) return false;
  std::string_view inside = text.substr(open + 1, close - open - 1);
  // "Name( )" has no parameters. "a,,b" fails at the empty middle piece, but "a," passes, because
  // nothing is left after the comma and the loop ends.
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

}  // namespace

// ---- set-up ----

Env::Env(PageHost& host, std::filesystem::path baseDir)
    : host_(host), baseDir_(std::move(baseDir)) {
  // Duktape does not allow its fatal error handler to return, so the process is aborted after the
  // message.
  ctx_ = duk_create_heap(nullptr, nullptr, nullptr, nullptr, [](void*, const char* msg) {
    std::fprintf(stderr, "velumar-host: script engine failure: %s\n", msg != nullptr ? msg : "");
    std::abort();
  });
  // Thrown before the callbacks below are set, so none of them can point to a half-built Env.
  if (ctx_ == nullptr) throw std::bad_alloc();
  duk_push_global_stash(ctx_);
  // Script cannot reach the stash. The pointer lets code that has nothing but the context find
  // this Env.
  duk_push_pointer(ctx_, this);
  duk_put_prop_string(ctx_, -2, kEnvKey);
  // Tables without a prototype: what page script plants on Object.prototype
  // (index getters and setters) must not answer or intercept their lookups.
  duk_push_bare_object(ctx_);
  duk_put_prop_string(ctx_, -2, kWrappers);
  duk_push_bare_object(ctx_);
  duk_put_prop_string(ctx_, -2, kCollections);
  duk_push_bare_object(ctx_);
  duk_put_prop_string(ctx_, -2, kFunctions);
  // A real array, unlike the tables above, because page script itself receives it as host.shown.
  duk_push_array(ctx_);
  duk_put_prop_string(ctx_, -2, kShown);
  duk_pop(ctx_);
  // These callbacks capture this, so the Env must stay at its address until the destructor clears
  // them.
  host_.user_.onShown = [this](const scripted::Shown& shown) { ShownToScript(shown); };
  host_.user_.onHandwritingWindow = [this](const scripted::Shown&) { RunOnWindow(); };
  host_.user_.onPageWindowMessage = [this](intptr_t, uint32_t message, uintptr_t wParam,
                                           intptr_t lParam) {
    OnPageWindowMessage(message, wParam, lParam);
  };
  host_.user_.onComplaint = [this](const std::string& line) {
    if (host_.err) host_.err(line);
  };
  host_.user_.SetScreenSize(1280, 1024);
}

Env::~Env() {
  // Cleared before the heap goes, since a later callback would use a destroyed context.
  host_.user_.onShown = nullptr;
  host_.user_.onHandwritingWindow = nullptr;
  host_.user_.onPageWindowMessage = nullptr;
  host_.user_.onComplaint = nullptr;
  duk_destroy_heap(ctx_);
}

// Leaves the new function on the stack. A node passed in must be an element: PushNode gives the
// document, text and comments no number, and at() would throw.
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
  // A fixed argument count makes Duktape pad or cut the arguments, so the traps can rely on their
  // indexes: 0 target, 1 key, 2 receiver here, and 2 value, 3 receiver for set.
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
  // Takes the target and the handler off the stack and leaves the proxy. There is one document
  // proxy, so properties a page puts on it last as long as the context.
  duk_push_proxy(ctx, 0);
  duk_put_prop_string(ctx, -2, kDocument);
  duk_pop(ctx);  // stash

  duk_push_global_object(ctx);
  duk_idx_t global = duk_get_top_index(ctx);
  for (const char* name : {"window", "self", "top", "parent"}) {
    // All four names are the global object itself, so a global variable x is also window.x, and a
    // page sees itself as the top frame.
    duk_dup(ctx, global);
    duk_put_prop_string(ctx, global, name);
  }
  // PushNode takes the document from the stash, so this works only after kDocument was stored
  // above.
  PushNode(host_.document_.get());
  duk_put_prop_string(ctx, global, "document");

  struct GlobalFn {
    const char* name;
    GlobalOp op;
  };
  for (GlobalFn f :
       {GlobalFn{"setTimeout", kSetTimeout}, GlobalFn{"setInterval", kSetInterval},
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
  duk_push_string(ctx,
                  "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0; velumar-host)");
  duk_put_prop_string(ctx, -2, "userAgent");
  duk_push_string(ctx, "Microsoft Internet Explorer");
  duk_put_prop_string(ctx, -2, "appName");
  duk_put_prop_string(ctx, global, "navigator");

  // The host object of page tests.
  duk_push_object(ctx);
  duk_idx_t hostObj = duk_get_top_index(ctx);
  duk_push_string(ctx, "hresult");
  duk_push_c_function(ctx, Native<&Env::HostHresult>, 0);
  // A getter without a setter: each read of host.hresult asks for the code of the latest control
  // call, and script cannot overwrite it.
  duk_def_prop(ctx, hostObj, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE);
  PushNative(Native<&Env::GlobalFunction>, kHostExit, DUK_VARARGS, nullptr);
  duk_put_prop_string(ctx, hostObj, "exit");
  PushNative(Native<&Env::GlobalFunction>, kHostReadLine, 0, nullptr);
  duk_put_prop_string(ctx, hostObj, "readLine");
  duk_push_object(ctx);
  PushNative(Native<&Env::GlobalFunction>, kUserPush, DUK_VARARGS, nullptr);
  duk_put_prop_string(ctx, -2, "push");
  duk_put_prop_string(ctx, hostObj, "user");
  PushNative(Native<&Env::GlobalFunction>, kHostSurface, DUK_VARARGS, nullptr);
  duk_put_prop_string(ctx, hostObj, "surface");
  PushNative(Native<&Env::GlobalFunction>, kHostSavePicture, DUK_VARARGS, nullptr);
  duk_put_prop_string(ctx, hostObj, "savePicture");
  PushNative(Native<&Env::GlobalFunction>, kHostSnapshot, DUK_VARARGS, nullptr);
  duk_put_prop_string(ctx, hostObj, "snapshot");
  PushNative(Native<&Env::GlobalFunction>, kHostOverlay, DUK_VARARGS, nullptr);
  duk_put_prop_string(ctx, hostObj, "overlay");
  for (auto [name, op] : {std::pair{"window", kScreenWindow}, {"screen", kScreenSize},
                          {"screenPicture", kScreenPicture}, {"pixel", kScreenPixel}}) {
    PushNative(Native<&Env::HostScreen>, op, DUK_VARARGS, nullptr);
    duk_put_prop_string(ctx, hostObj, name);
  }
  for (auto [name, op] : {std::pair{"cursor", kScreenCursor}, {"now", kScreenNow}}) {
    duk_push_string(ctx, name);
    PushNative(Native<&Env::HostScreen>, op, 0, nullptr);
    duk_def_prop(ctx, hostObj, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE);
  }
  PushNative(Native<&Env::HostMouse>, 0, 5, nullptr);
  duk_put_prop_string(ctx, hostObj, "mouse");
  PushNative(Native<&Env::HostKey>, 0, 3, nullptr);
  duk_put_prop_string(ctx, hostObj, "key");
  PushNative(Native<&Env::GlobalFunction>, kHostTablet, DUK_VARARGS, nullptr);
  duk_put_prop_string(ctx, hostObj, "tablet");
  PushNative(Native<&Env::GlobalFunction>, kHostPen, DUK_VARARGS, nullptr);
  duk_put_prop_string(ctx, hostObj, "pen");
  PushNative(Native<&Env::GlobalFunction>, kHostOnWindow, DUK_VARARGS, nullptr);
  duk_put_prop_string(ctx, hostObj, "onWindow");
  PushNative(Native<&Env::GlobalFunction>, kHostWindowPicture, 0, nullptr);
  duk_put_prop_string(ctx, hostObj, "windowPicture");
  duk_push_global_stash(ctx);
  // The array itself is handed out, not a copy, so entries added later are visible to the page.
  duk_get_prop_string(ctx, -1, kShown);
  duk_remove(ctx, -2);
  duk_put_prop_string(ctx, hostObj, "shown");
  duk_put_prop_string(ctx, global, "host");
  duk_pop(ctx);  // global

  // <script for="ID" event="Name(args)"> handlers.
  for (dom::Element* script : host_.document_->ElementsByTagName("script")) {
    auto forId = script->Attribute("for");
    auto event = script->Attribute("event");
    // Both attributes are needed to make a handler. RunPageScripts skips the same pair, so the
    // body does not also run as a page script.
    if (!forId || !event || !IsJavaScript(*script)) continue;
    std::string name, params;
    if (!ParseEventSignature(*event, name, params)) {
      host_.ReportError("velumar-host: malformed event attribute \"" + *event + "\"");
      continue;
    }
    uint32_t line =
        script->children().empty() ? script->sourceLine : script->children().front()->sourceLine;
    std::string source(line > 1 ? line - 1 : 0, '\n');
    // The line break before the closing brace keeps a final "//" comment in the body from
    // swallowing it.
    source += "function (" + params + ") {" + script->TextContent() + "\n}";
    std::string bytes = Utf16ToDukBytes(text::Utf8ToUtf16(source));
    duk_push_string(ctx, "handler");
    // Compiles a function expression without running it. A syntax error is reported and costs this
    // one handler; the loop goes on.
    if (duk_pcompile_lstring_filename(ctx, DUK_COMPILE_FUNCTION, bytes.data(), bytes.size()) != 0) {
      ReportTop(*forId + "." + name);
      duk_pop(ctx);
      continue;
    }
    uint32_t key = KeepFunction(-1);
    duk_pop(ctx);
    // The id is compared when an event fires, so no element with that id has to exist yet.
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
    // The page may have put a throwing getter on the error, so the read is protected. The thrown
    // value itself stays on the stack for the caller to pop.
    if (SafeGetProp(ctx, -2) && duk_is_string(ctx, -1)) message = GetUtf8(ctx, -1);
    duk_pop(ctx);
  }
  // Reached for values that are not errors, such as throw "x", and for errors without a usable
  // stack. A copy is converted, so the caller's value is unchanged.
  if (message.empty()) {
    duk_dup_top(ctx);
    message = duk_safe_to_string(ctx, -1);
    message = text::Utf16ToUtf8(DukBytesToUtf16(message));
    duk_pop(ctx);
  }
  host_.ReportError(what + ": " + message);
}

// Takes the function, "this" and the arguments off the stack whether the call succeeds or not, and
// drops the function's result.
bool Env::CallProtected(duk_idx_t nargs, const std::string& what) {
  // Stack: function, this, args.
  duk_int_t rc;
  {
    // The inner block ends this scope before the outcome is looked at, so reporting counts as host
    // work and not as running script.
    PageHost::ScriptScope inScript(host_);
    rc = duk_pcall_method(ctx_, nargs);
  }
  if (rc != DUK_EXEC_SUCCESS) {
    // Once the host has exited, the error is merely what unwound the script, as InvokeControl
    // raises one for host.exit, so it is not shown as a page error.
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
  // Page scripts run with the global object as "this".
  duk_push_global_object(ctx_);
  CallProtected(0, name);
  // Runs after a failed script too, because the statements before the error may already have
  // changed the page.
  PublishNames();
}

void Env::RunPageScripts(const std::string& pageName) {
  std::vector<dom::Element*> scripts = host_.document_->ElementsByTagName("script");
  // A script can remove later script elements from the page. These references keep the raw
  // pointers in the list valid, and such a removed script still runs.
  std::vector<std::shared_ptr<dom::Node>> keep;
  for (dom::Element* s : scripts) keep.push_back(s->shared_from_this());
  // The list was taken before the first script ran, so script elements written by a page script
  // are not run by this loop.
  for (dom::Element* script : scripts) {
    if (host_.exited()) return;
    // Start has already compiled these as event handlers.
    if (script->HasAttribute("for") && script->HasAttribute("event")) continue;
    if (IsVbScript(*script)) {
      if (host_.err) host_.err(pageName + ": VBScript skipped");
      continue;
    }
    if (!IsJavaScript(*script)) continue;
    // With a src attribute the inline text is ignored, and a file that cannot be read is reported
    // without stopping the scripts after it.
    if (auto src = script->Attribute("src")) {
      std::filesystem::path path = baseDir_ / std::filesystem::u8path(std::string(TrimView(*src)));
      std::optional<std::string> source = ReadRegularFile(path);
      if (!source) {
        host_.ReportError(pageName + ": cannot load script " + *src);
        continue;
      }
      writeAfter_ = script->shared_from_this();
      RunScript(*source, std::string(TrimView(*src)), 1);
      writeAfter_.reset();
      continue;
    }
    uint32_t line =
        script->children().empty() ? script->sourceLine : script->children().front()->sourceLine;
    // While this is set, document.write places its markup after the script. It is reset
    // afterwards, so writes from timers and events go to the end of the body.
    writeAfter_ = script->shared_from_this();
    RunScript(BindJScriptEvents(script->TextContent()), pageName, line);
    writeAfter_.reset();
  }
}

// ---- wrappers ----

void Env::PushNode(dom::Node* node) {
  // Pushes exactly one value, null for no node, text or a comment. An element gets the same proxy
  // each time, so === works on elements and properties a page adds are found again.
  duk_context* ctx = ctx_;
  if (node == nullptr || node->type() == dom::Node::Type::Text ||
      node->type() == dom::Node::Type::Comment) {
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
    // This reference keeps the node alive after it leaves the page. Its address therefore cannot
    // be reused by another node and match a stale entry in nodeIndex_.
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
  // The stack holds table, proxy, copy: the copy goes into the table at -3, then the table is
  // removed and the proxy remains.
  duk_put_prop_index(ctx, -3, index);
  duk_remove(ctx, -2);
}

dom::Element* Env::ElementAt(duk_idx_t targetIdx) {
  if (!duk_is_object(ctx_, targetIdx)) return nullptr;
  duk_get_prop_string(ctx_, targetIdx, kNodeKey);
  // duk_get_uint returns 0 for anything that is not a number, which would wrongly pick the first
  // node, so the type is checked first.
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
  // Pushed and popped just to give the element its number. The style proxy is not kept: each read
  // makes a new one, and its state lives in the element's style attribute.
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
  uint32_t index = static_cast<uint32_t>(collections_.size());
  // Same kind, root and argument mean the same collection. If none matches, index stays equal to
  // the size, which the steps below take as "new".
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
  // A failed lookup still pushes undefined, which has to go so that the table is on top again.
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

// Walks the tree afresh and returns raw pointers, so use the result before the document changes.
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
        // The root itself does not count as its own descendant, and "*" accepts any tag.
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
      // The elements of that name or id in the form (or page) the collection is over.
      for (dom::Element* e :
           c.root->type() == dom::Node::Type::Element
               ? dom::Document::FormElements(static_cast<const dom::Element&>(*c.root))
               : doc.All()) {
        if (dom::SameNoCase(e->id(), c.arg) || dom::SameNoCase(e->name(), c.arg))
          found.push_back(e);
      }
      return found;
  }
  return found;
}

// No match gives undefined, one gives the element itself, more give a collection. Two radio
// buttons named "size" make form.size a collection with form.size[0] the first. That collection
// searches root again later and does not keep these matches.
void Env::PushNamed(const std::vector<dom::Element*>& items, const std::string& key,
                    dom::Node* root) {
  std::vector<dom::Element*> matches;
  for (dom::Element* e : items) {
    if (dom::SameNoCase(e->id(), key) || dom::SameNoCase(e->name(), key)) matches.push_back(e);
  }
  if (matches.size() == 1) {
    PushNode(matches[0]);
  } else if (matches.empty()) {
    duk_push_undefined(ctx_);
  } else {
    // Repeated names give a collection, as in IE.
    PushCollection({Collection::Kind::Named, root, key});
  }
}

duk_ret_t Env::Fallback(duk_context* ctx) {
  // Trap arguments: target, key, ...: the page's own properties live on the target.
  duk_dup(ctx, 1);
  // Index 0 is the plain target, so the read does not enter the proxy's trap again. Page getters
  // may throw, and the error is then on top of the stack.
  if (!SafeGetProp(ctx, 0)) return kThrow;
  return 1;
}

// ---- function table ----

uint32_t Env::KeepFunction(duk_idx_t idx) {
  // The index may be relative to the top: -1 would point at the stash after the next push, so it
  // is fixed first.
  idx = duk_normalize_index(ctx_, idx);
  uint32_t key = nextFunction_++;
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kFunctions);
  duk_dup(ctx_, idx);
  // The table entry keeps the function from being garbage collected. DropFunction does not give
  // its key back for reuse, so an old key does not come to mean a newer function.
  duk_put_prop_index(ctx_, -2, key);
  duk_pop_2(ctx_);
  return key;
}

void Env::PushFunction(uint32_t key) {
  duk_push_global_stash(ctx_);
  duk_get_prop_string(ctx_, -1, kFunctions);
  // A dropped key pushes undefined instead of failing, which is why FireEvent tests for a callable
  // value.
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

std::string Env::ToAnsi(const std::u16string& s) const {
  return host_.process_.ansi().FromUtf16(s);
}

void Env::PushAnsi(const std::string& ansi) {
  PushUtf16(ctx_, host_.process_.ansi().ToUtf16(ansi));
}

// Returns false with the error on the stack when a conversion throws. A missing argument and
// undefined both become an empty variant.
bool Env::ToVariant(duk_idx_t idx, com::Variant& value) {
  switch (duk_get_type(ctx_, idx)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED:
      value = com::Variant();
      return true;
    case DUK_TYPE_NULL:
      value = com::Variant::MakeNull();
      return true;
    case DUK_TYPE_BOOLEAN:
      value = com::Variant::Bool(duk_get_boolean(ctx_, idx) != 0);
      return true;
    case DUK_TYPE_NUMBER:
      // Numbers go over as doubles, even whole ones such as 1.
      value = com::Variant::R8(duk_get_number(ctx_, idx));
      return true;
    case DUK_TYPE_STRING:
      if (!duk_is_symbol(ctx_, idx)) {
        value = com::Variant::Bstr(GetUtf16(ctx_, idx));
        return true;
      }
      break;
    default:
      break;
  }
  // Objects reach the member as their text, as a default-value conversion gives.
  duk_dup(ctx_, idx);
  // An array [1, 2] arrives as the text "1,2". This can run the page's toString, which may throw.
  if (!SafeToString(ctx_, -1)) return false;
  value = com::Variant::Bstr(GetUtf16(ctx_, -1));
  duk_pop(ctx_);
  return true;
}

void Env::PushVariant(const com::Variant& v) {
  switch (v.type()) {
    case com::Variant::Type::Empty:
      duk_push_undefined(ctx_);
      break;
    case com::Variant::Type::Null:
      duk_push_null(ctx_);
      break;
    case com::Variant::Type::I4:
      duk_push_int(ctx_, v.i4());
      break;
    case com::Variant::Type::R8:
      duk_push_number(ctx_, v.r8());
      break;
    case com::Variant::Type::Bool:
      duk_push_boolean(ctx_, v.boolean());
      break;
    case com::Variant::Type::Bstr:
      PushUtf16(ctx_, v.bstr());
      break;
  }
}

// The common way into a control for property reads, property writes and methods. Success pushes
// one value and returns 1; failure leaves an error on the stack and returns kThrow. firstArg must
// be counted from the bottom, as values are pushed meanwhile.
duk_ret_t Env::InvokeControl(dom::Element& e, com::DISPID id, com::MemberKind kind,
                             duk_idx_t firstArg, duk_idx_t count) {
  std::shared_ptr<com::Dispatchable> object = e.object;  // alive for the whole call
  if (!object) {
    duk_push_error_object(ctx_, DUK_ERR_TYPE_ERROR, "the object's control is gone");
    return kThrow;
  }
  // Script's text arguments may be a password, PIN or key: the copies made
  // here are wiped when the call is over, however it ends.
  struct WipedArgs {
    std::vector<com::Variant> values;
    ~WipedArgs() {
      for (com::Variant& v : values) v.WipeText();
    }
  } wiped{std::vector<com::Variant>(static_cast<size_t>(count))};
  std::vector<com::Variant>& args = wiped.values;
  for (duk_idx_t i = 0; i < count; ++i) {
    // Leaving here also runs the destructor above, so arguments already converted are wiped.
    if (!ToVariant(firstArg + i, args[static_cast<size_t>(i)])) return kThrow;
  }
  com::Variant result;
  com::HRESULT hr = com::InvokeFromScript(*object, id, kind, args, result);
  // Stored before the result is judged, so a page that catches the error can still read the code
  // from host.hresult. A failed argument conversion leaves the previous code.
  lastHresult_ = hr;
  PublishNames();
  // The host may have exited during the call. The error stops the calling script here, and
  // CallProtected does not report it.
  if (host_.exited()) {
    duk_push_error_object(ctx_, DUK_ERR_ERROR, "host.exit");
    return kThrow;
  }
  if (com::Failed(hr)) {
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    duk_push_error_object(ctx_, DUK_ERR_ERROR, "%s",
                          com::CallFailureText(object->Table(), id, kind, hr).c_str());
    // The code is signed for script: 0x80070057 reads as -2147024809.
    duk_push_int(ctx_, hr);
    DefineOwn(ctx_, -2, "number");
    return kThrow;
  }
  PushVariant(result);
  return 1;
}

duk_ret_t Env::ControlMethod(duk_context* ctx) {
  dom::Element* e = ElementOfFunction();
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kDispidKey);
  // The DISPID is a property of the function because Duktape's magic value has just 16 bits.
  auto id = static_cast<com::DISPID>(duk_get_int(ctx, -1));
  duk_pop_2(ctx);
  if (e == nullptr) return 0;
  // Counted after the two temporary values are popped, or they would be passed to the control as
  // arguments.
  duk_idx_t count = duk_get_top(ctx);
  return InvokeControl(*e, id, com::MemberKind::Method, 0, count);
}

duk_ret_t Env::HostHresult(duk_context* ctx) {
  duk_push_int(ctx, lastHresult_);
  return 1;
}

void Env::FireEvent(dom::Element& element, std::string_view name,
                    std::span<const com::Variant> args) {
  std::string on = "on" + std::string(name);
  // The keys are gathered before the first call, because a handler may attach or detach others and
  // so change handlers_ during the loop. One attached meanwhile waits for the next event.
  std::vector<uint32_t> functions;
  for (const Handler& h : handlers_) {
    // The id must not be empty, or handlers added by attachEvent, which carry none, would match an
    // element without an id.
    bool target =
        h.element == &element || (!h.forId.empty() && dom::SameNoCase(h.forId, element.id()));
    // An event "Pen" runs handlers registered as "Pen" or "onPen", in any case.
    if (target && (dom::SameNoCase(h.event, name) || dom::SameNoCase(h.event, on)))
      functions.push_back(h.function);
  }
  for (uint32_t f : functions) {
    if (host_.exited()) return;
    PushFunction(f);
    // A handler detached by an earlier one in this loop is undefined by now and is skipped.
    if (!duk_is_callable(ctx_, -1)) {
      duk_pop(ctx_);
      continue;
    }
    PushNode(&element);
    for (const com::Variant& v : args) PushVariant(v);
    // The element is "this". The outcome is ignored, so an error in one handler does not keep the
    // next from running; only an exit ends the loop.
    CallProtected(static_cast<duk_idx_t>(args.size()), std::string(name));
  }
}

}  // namespace velumar::host
