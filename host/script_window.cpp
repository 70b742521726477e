// Window functions, timers, named access to elements and the host object of page tests.
#include "host/script_env.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "crypto/base64.h"
#include "host/js_support.h"
#include "host/script_internal.h"
#include "platform/secure.h"

namespace velumar::host {

using namespace script;
using scripted::ButtonsName;
using scripted::IconName;
using scripted::OwnerName;

namespace {

// Protected: turns the answer object at -1 into a flat array
// [button, row, command, text, wait, menu, open, file, colour, key1, value1, ...] of strings
// and numbers (undefined where absent).
duk_ret_t FlattenAnswer(duk_context* ctx, void*) {
  // Runs under duk_safe_call because property reads and string conversions can run page getters or
  // toString, which may throw. Such a throw skips C++ destructors, so this function holds only
  // plain values and leaves the std::string work to PushAnswer.
  duk_idx_t obj = duk_normalize_index(ctx, -1);
  duk_push_array(ctx);
  duk_idx_t arr = duk_get_top_index(ctx);
  // The order is a contract with PushAnswer, which reads the slots by number: button is 0, row 1,
  // up to colour at 8. A key added here shifts the start of the field pairs, now 9, and has to be
  // matched there.
  const char* const keys[] = {"button", "row",  "command", "text",  "wait",
                              "menu",   "open", "file",    "colour"};
  duk_uarridx_t n = 0;
  for (const char* key : keys) {
    duk_get_prop_string(ctx, obj, key);
    if (duk_is_string(ctx, -1) || duk_is_undefined(ctx, -1) || duk_is_number(ctx, -1)) {
      DefineOwnIndex(ctx, arr, n++);
    } else {
      // Other types are stored as their string form, so {text: null} arrives as the text "null"
      // and not as a missing key.
      duk_to_string(ctx, -1);
      DefineOwnIndex(ctx, arr, n++);
    }
  }
  duk_get_prop_string(ctx, obj, "fields");
  if (duk_is_object(ctx, -1)) {
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx, -1, 1)) {
      duk_to_string(ctx, -2);
      duk_to_string(ctx, -1);
      // The value is on top of the stack, so it is stored first, one slot ahead of its name. For
      // fields {user: "Ann"} with n at 9, slot 10 gets "Ann", then slot 9 gets "user", and n moves
      // on to 11.
      DefineOwnIndex(ctx, arr, n + 1);
      DefineOwnIndex(ctx, arr, n);
      n += 2;
    }
    duk_pop(ctx);
  }
  duk_pop(ctx);
  // A safe call hands back what is on top, so the array is duplicated there as the single result.
  duk_dup(ctx, arr);
  return 1;
}

// Protected: stack ... array record; appends the record to the array. (A
// safe call sees the caller's whole value stack: indices count from the top.)
duk_ret_t AppendRecord(duk_context* ctx, void*) {
  // The current length is the next free index: with three records present the new one becomes
  // element 3. DefineOwnIndex pops the record and throws when the array refuses the property; the
  // safe call in ShownToScript catches that.
  DefineOwnIndex(ctx, -2, static_cast<duk_uarridx_t>(duk_get_length(ctx, -2)));
  return 0;
}

// Protected: stack ... global key getter setter; defines the named global
// (which fails when page script made the window take no new properties).
duk_ret_t DefineNamedGlobal(duk_context* ctx, void*) {
  // With four values on the stack, -4 is the global object, followed by key, getter and setter.
  // The property is configurable so that NamedGlobalSet can later turn it into a plain variable.
  duk_def_prop(ctx, -4,
               DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE |
                   DUK_DEFPROP_CLEAR_ENUMERABLE);
  return 0;
}

}  // namespace

// ---- named access to elements as globals ----

void Env::PublishNames() {
  // The flag makes repeated calls cheap: RunTimerFunction calls this after every callback, and the
  // walk over all elements runs only when names have changed since the last one.
  if (!namesChanged_) return;
  namesChanged_ = false;
  duk_context* ctx = ctx_;
  duk_push_global_object(ctx);
  duk_idx_t global = duk_get_top_index(ctx);
  for (dom::Element* e : host_.document_->All()) {
    // Each element can publish two names: its id, and for four tags also its name attribute. When
    // both are the same, the second pass finds the global already there and skips it.
    std::string names[2] = {e->id(), {}};
    if (e->IsTag("form") || e->IsTag("object") || e->IsTag("img") || e->IsTag("embed"))
      names[1] = e->name();
    for (const std::string& name : names) {
      if (name.empty()) continue;
      PushUtf8(ctx, name);
      // The check also sees inherited properties, so an id such as "toString" never hides a
      // built-in. Variables of the page and names published earlier are left alone as well, which
      // makes it harmless to run this again.
      if (duk_has_prop(ctx, global)) continue;  // popped the key
      PushUtf8(ctx, name);
      // The accessors carry only the name, not the element. The lookup happens on each read, so a
      // published global follows later changes of the document without being defined again.
      duk_push_c_function(ctx, Native<&Env::NamedGlobalGet>, 0);
      PushUtf8(ctx, name);
      duk_put_prop_string(ctx, -2, kNameKey);
      duk_push_c_function(ctx, Native<&Env::NamedGlobalSet>, 1);
      PushUtf8(ctx, name);
      duk_put_prop_string(ctx, -2, kNameKey);
      // A copy of the global object goes below key, getter and setter, giving the four arguments
      // of DefineNamedGlobal. The safe call replaces them by one value, a result or an error,
      // which is popped: a refused name is skipped and the loop goes on.
      duk_dup(ctx, global);
      duk_insert(ctx, -4);
      duk_safe_call(ctx, DefineNamedGlobal, nullptr, 4, 1);
      duk_pop(ctx);
    }
  }
  duk_pop(ctx);
}

// Looks the name up anew on every read. An id match wins over a name match, and names count only
// for the four tags that PublishNames accepts. Once no element matches, the global reads as
// undefined, though the property itself remains.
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
  if (e == nullptr)
    duk_push_undefined(ctx);
  else
    PushNode(e);
  return 1;
}

duk_ret_t Env::NamedGlobalSet(duk_context* ctx) {
  // An assignment replaces the named element by a plain variable.
  duk_push_current_function(ctx);
  // The key sits on the setter function itself, put there by PublishNames, so one native serves
  // every published name.
  duk_get_prop_string(ctx, -1, kNameKey);
  duk_remove(ctx, -2);
  duk_push_global_object(ctx);
  duk_swap_top(ctx, -2);  // global key
  duk_dup(ctx, 0);
  // Defining replaces the accessor by a data property. An ordinary put would find the accessor and
  // call this setter again without end. Afterwards PublishNames sees the name as taken and leaves
  // the script's value in place.
  duk_def_prop(ctx, -3,
               DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                   DUK_DEFPROP_SET_ENUMERABLE);
  duk_pop(ctx);
  return 0;
}

// ---- window functions and the host object ----

duk_ret_t Env::GlobalFunction(duk_context* ctx) {
  // One native body stands behind all these functions; the magic number stored on each function
  // object selects the operation.
  switch (static_cast<GlobalOp>(duk_get_current_magic(ctx))) {
    case kSetTimeout:
      return Timer(ctx, false);
    case kSetInterval:
      return Timer(ctx, true);
    case kClearTimeout: {
      if (!duk_is_number(ctx, 0)) return 0;
      auto id = static_cast<uint32_t>(duk_get_uint(ctx, 0));
      // Clears both kinds of timer. A script's interval id is not the id of the timer behind it,
      // so the armed timer is taken from the entry, while a timeout's id is the timer id itself.
      // An unknown id does nothing.
      if (auto it = intervals_.find(id); it != intervals_.end()) {
        host_.user_.KillTimer(it->second.timer);
        DropFunction(it->second.function);
        intervals_.erase(it);
      } else if (auto t = timeouts_.find(id); t != timeouts_.end()) {
        host_.user_.KillTimer(id);
        DropFunction(t->second);
        timeouts_.erase(t);
      }
      return 0;
    }
    case kLog:
      return Log(ctx, false);
    case kLogError:
      return Log(ctx, true);
    case kAlert:
      return Alert(ctx, false);
    case kConfirm:
      return Alert(ctx, true);
    case kHostExit:
      return Exit(ctx);
    case kHostReadLine: {
      // host.readLine(): a line of standard input without its end, null at
      // the end. The virtual clock stands still and the wait is the user's,
      // not the page's running time.
      std::fflush(stdout);
      if (host_.user().onWaiting) host_.user().onWaiting(true);
      std::string line;
      int c;
      bool any = false;
      while ((c = std::getchar()) != EOF) {
        any = true;
        if (c == '\n') break;
        line += static_cast<char>(c);
      }
      if (host_.user().onWaiting) host_.user().onWaiting(false);
      // Input with CR LF ends loses the CR too, so "abc\r\n" gives "abc".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // An empty line and the end of input both leave `line` empty; `any` tells them apart. "\n"
      // gives an empty string, end of input at once gives null, and a last line without a line end
      // is still returned.
      if (!any) {
        duk_push_null(ctx);
      } else {
        duk_push_lstring(ctx, line.data(), line.size());
      }
      return 1;
    }
    case kUserPush:
      return PushAnswer(ctx);
    case kHostSurface:
      return HostSurface(ctx, host_.process());
    case kHostSavePicture:
      return HostSavePicture(ctx, host_.process());
    case kHostSnapshot:
      return HostSnapshot(ctx, host_);
    case kHostTablet:
      return HostTablet(ctx, host_.process());
    case kHostPen:
      return HostPen(ctx, host_.process());
    case kHostOnWindow:
      // host.onWindow(fn): fn runs with the record of each handwriting window
      // that opens; null removes it.
      if (duk_is_null_or_undefined(ctx, 0)) {
        if (onWindow_ != 0) DropFunction(onWindow_);
        onWindow_ = 0;
        return 0;
      }
      if (!duk_is_callable(ctx, 0)) {
        duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "host.onWindow: a function or null");
        return kThrow;
      }
      // The earlier function is released before its key is overwritten, as nothing else here would
      // remember that key. Zero in onWindow_ means that no function is set.
      if (onWindow_ != 0) DropFunction(onWindow_);
      onWindow_ = KeepFunction(0);
      return 0;
    case kHostWindowPicture: {
      std::optional<gdi::Surface> picture = host_.user().HandwritingPicture();
      if (!picture) {
        duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR,
                              "host.windowPicture: no handwriting window is open");
        return kThrow;
      }
      // The script gets a handle to a copy, so the surface stays as it was at this moment and does
      // not depend on `picture`, which ends with this block.
      duk_push_int(ctx, SurfaceCopy(host_.process(), *picture));
      return 1;
    }
    case kHostOverlay:
      // host.overlay(clicks): an activation overlay that closes after that
      // many clicks; without a count (or below 1) it never closes.
      host_.user().AddOverlay(duk_is_number(ctx, 0) ? duk_get_int(ctx, 0) : -1);
      return 0;
  }
  return 0;
}

// Joins the arguments with single spaces, so log("a", 1) gives the line "a 1". Conversion can run
// page code; when it fails, no line is written and the error goes to the script. Without a
// receiver for the chosen stream the line is dropped.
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

// Shows the request through the scripted user and waits for its answer. A call without arguments
// shows an empty text. Only confirm returns a value: true for Ok, false for any other answer.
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

// Ends the script by throwing. A script can catch that error, so the exit is also recorded in the
// host, and the timer and window callbacks test it before they run. The first code stays:
// host.exit(2) followed by host.exit(5) leaves 2.
duk_ret_t Env::Exit(duk_context* ctx) {
  int code = 0;
  if (duk_is_number(ctx, 0)) code = ToInt32Clamped(duk_get_number(ctx, 0));
  if (!host_.exited()) host_.exitCode_ = code;
  duk_push_error_object(ctx, DUK_ERR_ERROR, "host.exit(%d)", code);
  return kThrow;
}

duk_ret_t Env::Timer(duk_context* ctx, bool repeat) {
  if (duk_get_top(ctx) < 1 || !(duk_is_callable(ctx, 0) || duk_is_string(ctx, 0))) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "%s: not a function",
                          repeat ? "setInterval" : "setTimeout");
    return kThrow;
  }
  double delay = 0;
  if (duk_is_number(ctx, 1))
    delay = duk_get_number(ctx, 1);
  else if (duk_is_string(ctx, 1) && !duk_is_symbol(ctx, 1))
    delay = ParseNumber(GetUtf8(ctx, 1)).value_or(0);
  // Written as a negation so that NaN, which fails every comparison, becomes 0 together with the
  // negative delays.
  if (!(delay >= 0)) delay = 0;
  // The upper limit is the largest signed 32-bit number and fractions are cut off: 12.9 gives 12
  // ms, 1e12 gives 2147483647. A text delay is read by its leading number, so "10ms" gives 10.
  auto ms = static_cast<uint32_t>(std::min(delay, 2147483647.0));
  uint32_t function = KeepFunction(0);
  if (!repeat) {
    // The callback forgets its own entry; the slot learns the id once armed.
    auto slot = std::make_shared<uint32_t>(0);
    // The callback needs the timer's id, which exists only after SetTimer returns, hence the
    // shared slot. The entry is erased before the function runs, so a clearTimeout of its own id
    // from inside finds nothing and cannot release the function a second time.
    uint32_t id = host_.user_.SetTimer(ms, [this, function, slot] {
      timeouts_.erase(*slot);
      RunTimerFunction(function, false);
    });
    *slot = id;
    timeouts_[id] = function;
    duk_push_uint(ctx, id);
    return 1;
  }
  // Every tick arms a new one-shot timer with its own id, so the script gets a separate, lasting
  // id. The high base keeps these ids apart from timer ids below it, since clearing looks in both
  // tables with the same number.
  uint32_t intervalId = 0x40000000u + nextInterval_++;
  // At least 1 ms, so that each tick is due later than the one before, even for a delay of 0.
  intervals_[intervalId] = Interval{function, std::max<uint32_t>(ms, 1), 0};
  ArmInterval(intervalId);
  duk_push_uint(ctx, intervalId);
  return 1;
}

// Arms one tick; the next is armed only after the callback has returned, so ticks of one interval
// do not pile up. Nothing is armed once the interval is cleared or the host has exited.
void Env::ArmInterval(uint32_t intervalId) {
  auto it = intervals_.find(intervalId);
  if (it == intervals_.end() || host_.exited()) return;
  it->second.timer = host_.user_.SetTimer(it->second.milliseconds, [this, intervalId] {
    // The entry is looked up again by id, because page script may have cleared it or added others
    // since arming. If the callback clears its own interval, the ArmInterval call after it finds
    // no entry and the chain ends.
    auto again = intervals_.find(intervalId);
    if (again == intervals_.end()) return;
    RunTimerFunction(again->second.function, true);
    ArmInterval(intervalId);
  });
}

// Runs a kept function or source text. `keep` is true for intervals, which need the function
// again, and false for timeouts, whose function is released here.
void Env::RunTimerFunction(uint32_t key, bool keep) {
  if (host_.exited()) return;
  PushFunction(key);
  // The function is already on the value stack, which keeps it alive for the call below after its
  // stored reference is gone.
  if (!keep) DropFunction(key);
  if (duk_is_callable(ctx_, -1)) {
    // The global object is the `this` value of the callback, as page script expects from a window
    // timer.
    duk_push_global_object(ctx_);
    CallProtected(0, "timer");
  } else if (duk_is_string(ctx_, -1)) {
    std::string source = GetUtf8(ctx_, -1);
    duk_pop(ctx_);
    RunScript(source, "timer", 1);
  } else {
    duk_pop(ctx_);
  }
  // The callback may have added or renamed elements; their globals are published before other
  // timer code can ask for them.
  PublishNames();
}

// Calls the function set by host.onWindow with the newest element of host.shown. ShownToScript
// must therefore have added the record first.
void Env::RunOnWindow() {
  if (onWindow_ == 0 || host_.exited()) return;
  duk_context* ctx = ctx_;
  PushFunction(onWindow_);
  duk_push_global_object(ctx);
  // The record just added to host.shown.
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kShown);
  duk_remove(ctx, -2);
  // Page script can reach this list and may have emptied it; the function then receives null.
  const auto n = static_cast<duk_uarridx_t>(duk_get_length(ctx, -1));
  if (n > 0)
    duk_get_prop_index(ctx, -1, n - 1);
  else
    duk_push_null(ctx);
  duk_remove(ctx, -2);
  CallProtected(1, "host.onWindow");
  windowHeld_ = 0;
}

// Builds the script's record of something shown to the user and appends it to host.shown. `kind`
// selects which further properties exist, and `at` is set for every kind. Each value is defined as
// an own property, so setters planted on a prototype do not run.
void Env::ShownToScript(const scripted::Shown& shown) {
  duk_context* ctx = ctx_;
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kShown);
  duk_remove(ctx, -2);
  duk_push_object(ctx);
  duk_idx_t obj = duk_get_top_index(ctx);
  auto putInt = [&](const char* key, int32_t v) {
    duk_push_int(ctx, v);
    DefineOwn(ctx, obj, key);
  };
  auto putText = [&](const char* key, const std::string& ansi) {
    PushAnsi(ansi);
    DefineOwn(ctx, obj, key);
  };
  auto putList = [&](const char* key, const std::vector<std::string>& list) {
    duk_push_array(ctx);
    for (size_t i = 0; i < list.size(); ++i) {
      PushAnsi(list[i]);
      DefineOwnIndex(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    DefineOwn(ctx, obj, key);
  };
  duk_push_string(ctx, shown.kind.c_str());
  DefineOwn(ctx, obj, "kind");
  if (shown.kind == "tip") {
    // Pictures become host surfaces, for host.pixel and host.savePicture.
    auto putSurface = [&](const char* key, const std::optional<gdi::Surface>& s) {
      // Each picture present is copied to a new host surface, and 0 stands for none, so a script
      // can test the handle directly.
      putInt(key, s ? SurfaceCopy(host_.process(), *s) : 0);
    };
    putInt("x", shown.x);
    putInt("y", shown.y);
    putInt("width", shown.width);
    putInt("height", shown.height);
    putInt("direction", shown.direction);
    putText("text", shown.text);
    putSurface("picture", shown.picture);
    putSurface("shape", shown.shape);
  } else if (shown.kind == "message") {
    putText("title", shown.title);
    putText("text", shown.text);
    duk_push_string(ctx, IconName(shown.icon));
    DefineOwn(ctx, obj, "icon");
    duk_push_string(ctx, ButtonsName(shown.buttons));
    DefineOwn(ctx, obj, "buttons");
    duk_push_string(ctx, OwnerName(shown.owner));
    DefineOwn(ctx, obj, "owner");
    duk_push_boolean(ctx, shown.topmost);
    DefineOwn(ctx, obj, "topmost");
    duk_push_boolean(ctx, shown.taskModal);
    DefineOwn(ctx, obj, "taskModal");
  } else if (shown.kind == "dialog") {
    duk_push_int(ctx, shown.id);
    DefineOwn(ctx, obj, "id");
    putText("title", shown.title);
    putList("texts", shown.texts);
    putList("fields", shown.fields);
    putList("labels", shown.labels);
    duk_push_object(ctx);
    for (const auto& [name, value] : shown.values) {
      PushAnsi(name);
      PushAnsi(value);
      // The key is converted text and not a C string constant, so the property is defined
      // directly: object at -3, name at -2, value on top.
      duk_def_prop(ctx, -3, kOwnValue);
    }
    DefineOwn(ctx, obj, "values");
    putList("columns", shown.columns);
    duk_push_array(ctx);
    for (size_t r = 0; r < shown.rows.size(); ++r) {
      duk_push_array(ctx);
      for (size_t c = 0; c < shown.rows[r].size(); ++c) {
        PushAnsi(shown.rows[r][c]);
        DefineOwnIndex(ctx, -2, static_cast<duk_uarridx_t>(c));
      }
      DefineOwnIndex(ctx, -2, static_cast<duk_uarridx_t>(r));
    }
    DefineOwn(ctx, obj, "rows");
    putList("buttons", shown.captions);
    // The row selected at open, only for a dialog that selects one.
    if (shown.initialRow >= 0) {
      // Left out when nothing is selected, so that row 0 and no selection stay distinct for the
      // script.
      duk_push_int(ctx, shown.initialRow);
      DefineOwn(ctx, obj, "row");
    }
  } else if (shown.kind == "file") {
    putText("title", shown.title);
    putList("filters", shown.filters);
  } else if (shown.kind == "menu") {
    putList("items", shown.items);
    duk_push_array(ctx);
    for (size_t i = 0; i < shown.commands.size(); ++i) {
      duk_push_int(ctx, shown.commands[i]);
      DefineOwnIndex(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    DefineOwn(ctx, obj, "commands");
    duk_push_array(ctx);
    for (size_t i = 0; i < shown.checked.size(); ++i) {
      duk_push_boolean(ctx, shown.checked[i]);
      DefineOwnIndex(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    DefineOwn(ctx, obj, "checked");
    duk_push_int(ctx, shown.x);
    DefineOwn(ctx, obj, "x");
    duk_push_int(ctx, shown.y);
    DefineOwn(ctx, obj, "y");
  } else if (shown.kind == "handwriting") {
    putText("window", shown.window);
    putText("title", shown.title);
    putInt("x", shown.x);
    putInt("y", shown.y);
    putInt("width", shown.width);
    putInt("height", shown.height);
    putInt("canvasWidth", shown.canvasWidth);
    putInt("canvasHeight", shown.canvasHeight);
    if (shown.palette) {
      const gdi::Rect& p = *shown.palette;
      duk_push_array(ctx);
      // The array is left, top, width, height, not the right and bottom edges; null stands for no
      // palette.
      const int32_t values[] = {p.left, p.top, static_cast<int32_t>(p.width()),
                                static_cast<int32_t>(p.height())};
      for (duk_uarridx_t i = 0; i < 4; ++i) {
        duk_push_int(ctx, values[i]);
        DefineOwnIndex(ctx, -2, i);
      }
    } else {
      duk_push_null(ctx);
    }
    DefineOwn(ctx, obj, "palette");
  } else if (shown.kind == "colour") {
    duk_push_uint(ctx, shown.colour);
    DefineOwn(ctx, obj, "colour");
  } else if (shown.kind == "open") {
    PushUtf8(ctx, shown.file);
    DefineOwn(ctx, obj, "file");
    duk_push_string(ctx, crypto::Base64Encode(shown.bytes).c_str());
    DefineOwn(ctx, obj, "bytes");
  }
  // Passed as a double, which holds whole numbers exactly up to 2^53, well past the 32-bit range
  // of duk_push_int.
  duk_push_number(ctx, static_cast<double>(shown.at));
  DefineOwn(ctx, obj, "at");
  // host.shown belongs to page script, which may have frozen it: the record
  // is then only kept here, and nothing is thrown through the caller.
  duk_safe_call(ctx, AppendRecord, nullptr, 2, 1);
  // The safe call has replaced array and record by one value, undefined or the error, and this pop
  // leaves the stack as it was on entry.
  duk_pop(ctx);
}

// Turns one script value into a queued answer: a string is typed text, a number a command, an
// object is read key by key. Errors are returned as kThrow and not thrown here, so the strings in
// this function are destroyed first. A rejected answer is never queued.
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
    // Wipes the UTF-16 copy before its memory is released, as typed text can be a password. The
    // converted text lives on in the answer.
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
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR,
                          "host.user.push: an answer is a text, a number or an object");
    return kThrow;
  }
  duk_dup(ctx, 0);
  // The safe call consumes the duplicate and leaves either the flat array or the error in its
  // place. On failure that error is on top, just where Native expects the value to throw.
  if (duk_safe_call(ctx, FlattenAnswer, nullptr, 1, 1) != DUK_EXEC_SUCCESS) return kThrow;
  duk_idx_t flat = duk_get_top_index(ctx);
  duk_get_prop_index(ctx, flat, 0);
  // Lower case makes "OK" and "ok" the same. A numeric button leaves this string empty, which the
  // choice of kind below relies on.
  std::string button = duk_is_string(ctx, -1) ? Lower(GetUtf8(ctx, -1)) : std::string();
  // {button: N}: presses the dialog's button at index N.
  const bool buttonByIndex = duk_is_number(ctx, -1);
  if (buttonByIndex) answer.buttonIndex = ToInt32Clamped(duk_get_number(ctx, -1));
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
  duk_get_prop_index(ctx, flat, 4);
  if (duk_is_number(ctx, -1)) {
    // Seconds the user takes before answering, up to an hour.
    const double seconds = duk_get_number(ctx, -1);
    // NaN and negative values fail the test and leave the default wait. 2.5 gives 2500 ms, and
    // 7200 is cut to 3600, giving 3600000 ms.
    if (seconds > 0) answer.waitMilliseconds = ToInt32Clamped(std::min(seconds, 3600.0) * 1000);
  }
  duk_pop(ctx);
  duk_get_prop_index(ctx, flat, 5);
  bool hasMenu = duk_is_string(ctx, -1);
  std::string menuText = hasMenu ? ToAnsi(GetUtf16(ctx, -1)) : std::string();
  duk_pop(ctx);
  duk_get_prop_index(ctx, flat, 6);
  bool failsToOpen = duk_is_boolean(ctx, -1) && !duk_get_boolean(ctx, -1);
  bool hasOpen = !duk_is_undefined(ctx, -1);
  duk_pop(ctx);
  auto length = static_cast<duk_uarridx_t>(duk_get_length(ctx, flat));
  duk_get_prop_index(ctx, flat, 7);
  bool hasFile = duk_is_string(ctx, -1);
  std::string file = hasFile ? ToAnsi(GetUtf16(ctx, -1)) : std::string();
  duk_pop(ctx);
  duk_get_prop_index(ctx, flat, 8);
  if (duk_is_number(ctx, -1)) {
    const double colour = duk_get_number(ctx, -1);
    // The negated test also rejects NaN. Fractions and values above white raise an error instead
    // of being rounded, so a mistyped colour is noticed in the test.
    if (!(colour >= 0 && colour <= gdi::kWhite && colour == std::floor(colour))) {
      duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR,
                            "host.user.push: colour is a COLORREF 0..0xFFFFFF");
      return kThrow;
    }
    answer.colour = static_cast<uint32_t>(colour);
  }
  duk_pop(ctx);
  // Pairs follow the nine fixed slots: two fields give a length of 13 and the loop reads 9 with
  // 10, then 11 with 12. Names that become equal in ANSI share one entry, and the last value
  // stays.
  for (duk_uarridx_t i = 9; i + 1 < length; i += 2) {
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
  if (hasMenu || hasOpen) {
    if (hasOpen && !failsToOpen) {
      duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "host.user.push: an open answer is {open: false}");
      return kThrow;
    }
    answer.kind = hasMenu ? scripted::UserAnswer::Kind::Menu : scripted::UserAnswer::Kind::Open;
    // The menu text replaces anything read from `text`, and this branch comes before the button
    // keys: {menu: "Copy", button: "ok"} is queued as a menu answer.
    answer.text = menuText;
    host_.user_.Push(std::move(answer));
    return 0;
  }
  // A file goes before a numeric button, because that leaves `button` empty, but a named button
  // wins: {file: "a.txt", button: "cancel"} presses Cancel.
  if (button.empty() && hasFile) {
    answer.kind = scripted::UserAnswer::Kind::File;
    answer.text = std::move(file);
  } else if (buttonByIndex) {
    answer.kind = scripted::UserAnswer::Kind::Button;
    // The choice itself is in buttonIndex, set above; Ok only fills the named button.
    answer.button = B::Ok;
  } else if (button.empty()) {
    // With no button named, {command: 5} is a command and {text: "a"} is typed text. Everything
    // else presses Ok: {text: "a", fields: {n: "1"}}, {row: 2} and even {}.
    answer.kind = hasCommand                         ? scripted::UserAnswer::Kind::Command
                  : hasText && answer.fields.empty() ? scripted::UserAnswer::Kind::Text
                                                     : scripted::UserAnswer::Kind::Button;
    answer.button = B::Ok;
  } else {
    answer.kind = scripted::UserAnswer::Kind::Button;
    if (button == "ok")
      answer.button = B::Ok;
    else if (button == "cancel")
      answer.button = B::Cancel;
    else if (button == "dblclick" || button == "doubleclick")
      answer.button = B::DoubleClick;
    else if (button == "yes")
      answer.button = B::Yes;
    else if (button == "no")
      answer.button = B::No;
    else {
      // {button: null} ends here too, since FlattenAnswer has made it the text "null".
      duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "host.user.push: unknown button \"%s\"",
                            button.c_str());
      return kThrow;
    }
  }
  host_.user_.Push(std::move(answer));
  return 0;
}

}  // namespace velumar::host
