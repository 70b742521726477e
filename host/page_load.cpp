/*
 * Gets a page's scripts ready to run and fires the load event after them. The prelude keeps load
 * handlers in an array on the global object and the load script reads that same array, so both
 * must run in one script context, prelude first. The JScript rewrite works on plain text: the
 * bindings it appends look each element up when the script runs, not during the rewrite.
 */
#include "host/page_load.h"

#include <cctype>
#include <vector>

namespace velumar::host {

// defineProperty leaves these names non-enumerable, so a page looping over window's properties
// does not meet them. Event names other than onload are accepted but not kept.
const char kLoadPrelude[] = R"JS((function (g) {
  var load = [];
  function hide(name, value) {
    Object.defineProperty(g, name, {value: value, writable: true, configurable: true});
  }
  hide("\u00ffloadHandlers", load);
  hide("attachEvent", function (name, fn) {
    if (typeof fn !== "function") throw new TypeError("attachEvent: not a function");
    if (String(name).toLowerCase() === "onload") load.push(fn);
    return true;
  });
  hide("detachEvent", function (name, fn) {
    for (var i = 0; i < load.length; i++) {
      if (load[i] === fn) { load.splice(i, 1); return; }
    }
  });
})(this);
)JS";

// The body attribute wins over window.onload. Attached handlers run from a copy, so one that
// detaches itself does not make the loop skip the next.
const char kFireLoad[] = R"JS((function (g) {
  var body = document.body;
  var code = body ? body.getAttribute("onload") : null;
  if (code) {
    new Function("event", code).call(g, undefined);
  } else if (typeof g.onload === "function") {
    g.onload();
  }
  var load = g["\u00ffloadHandlers"].slice();
  for (var i = 0; i < load.length; i++) load[i].call(g);
})(this);
)JS";

namespace {

bool IsIdentStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}
bool IsIdent(char c) { return IsIdentStart(c) || std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string Lower(std::string_view s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// "function Seal::Click(n)" becomes "function __Seal__Click(n)", and a line after the source
// attaches __Seal__Click to Seal.
std::string BindJScriptEvents(std::string_view source) {
  std::string out;
  std::string bindings;
  size_t i = 0;
  while (i < source.size()) {
    size_t at = source.find("function", i);
    if (at == std::string_view::npos) break;
    size_t p = at + 8;
    bool wordStart = at == 0 || !IsIdent(source[at - 1]);
    size_t q = p;
    while (q < source.size() && (source[q] == ' ' || source[q] == '\t')) ++q;
    size_t idStart = q;
    while (q < source.size() && IsIdent(source[q])) ++q;
    std::string_view id = source.substr(idStart, q - idStart);
    bool match =
        wordStart && q > p && !id.empty() && IsIdentStart(id[0]) && source.substr(q, 2) == "::";
    size_t evStart = q + 2, e = evStart;
    while (match && e < source.size() && IsIdent(source[e])) ++e;
    std::string_view event = match ? source.substr(evStart, e - evStart) : std::string_view{};
    if (!match || event.empty()) {
      out.append(source.substr(i, p - i));
      i = p;
      continue;
    }
    std::string fn = "__" + std::string(id) + "__" + std::string(event);
    out.append(source.substr(i, idStart - i));
    out += fn;
    i = e;
    // The leading semicolon ends a last statement left open, which would otherwise take the
    // parenthesis as a call.
    bindings += ";(function(){var e=document.getElementById(\"" + std::string(id) +
                "\");if(e)e.attachEvent(\"" + std::string(event) + "\"," + fn + ");})();";
  }
  out.append(source.substr(i));
  // A new line keeps a closing // comment from swallowing the bindings.
  if (!bindings.empty()) out += "\n" + bindings;
  return out;
}

bool IsVbScript(const dom::Element& script) {
  std::string language = Lower(script.AttributeOr("language"));
  std::string type = Lower(script.AttributeOr("type"));
  return language.rfind("vbs", 0) == 0 || type == "text/vbscript" || type == "text/vbs";
}

}  // namespace velumar::host
