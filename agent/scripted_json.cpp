/*
 * Turns a JSON array of scripted user answers into UserAnswer values, and turns the records of
 * what was shown back into a JSON array. ParseAnswers parses the text, lets ParseAnswer choose the
 * kind of each element, and appends the results to the caller's list once the last element has
 * passed. ShownJson goes the other way, and there the kind of a record decides which members are
 * written. Both directions convert texts through one shared codec.
 */
#include "agent/scripted_json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/secure.h"
#include "platform/text/ansi.h"

namespace velumar::agent {

namespace {

using Json = nlohmann::json;

const text::AnsiCodec& Codec() {
  static const text::AnsiCodec codec(936);
  return codec;
}

// The value must already be known to be a string: get_ref throws for another type, so the callers
// test is_string first.
std::string Ansi(const Json& value) { return Codec().FromUtf8(value.get_ref<const std::string&>()); }

// Converting a double outside int's range is undefined in C++, so the value is clamped before the
// cast: 3e9 gives 2147483647 and 2.7 gives 2. NaN would pass through the clamp and is turned into
// 0 first.
int ClampedInt(const Json& value) {
  double v = value.get<double>();
  if (std::isnan(v)) return 0;
  v = std::clamp(v, static_cast<double>(std::numeric_limits<int>::min()),
                 static_cast<double>(std::numeric_limits<int>::max()));
  return static_cast<int>(v);
}

// Members are read first and the kind is chosen afterwards, in the order menu or open, file,
// button index, no button, named button. On false the answer may be half filled; ParseAnswers
// drops it.
bool ParseAnswer(const Json& item, scripted::UserAnswer& answer, std::string& error) {
  using Kind = scripted::UserAnswer::Kind;
  using B = scripted::UserAnswer::Button;
  if (item.is_string()) {
    answer.kind = Kind::Text;
    answer.text = Ansi(item);
    return true;
  }
  if (item.is_number()) {
    answer.kind = Kind::Command;
    answer.command = ClampedInt(item);
    return true;
  }
  if (!item.is_object()) {
    error = "an answer is a text, a number or an object";
    return false;
  }
  // A missing member and one of the wrong type count the same: false, with `out` left at its
  // default.
  auto text = [&](const char* key, std::string& out) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return false;
    out = Ansi(*it);
    return true;
  };
  auto number = [&](const char* key, int& out) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_number()) return false;
    out = ClampedInt(*it);
    return true;
  };
  std::string button;
  text("button", button);
  // {"button": N}: presses the dialog's button at index N.
  const bool buttonByIndex = number("button", answer.buttonIndex);
  if (auto colour = item.find("colour"); colour != item.end()) {
    // A colour that is not a number becomes -1 and fails the range test below; 255.5 fails the
    // floor test.
    const double value = colour->is_number() ? colour->get<double>() : -1;
    if (!(value >= 0 && value <= 0xFFFFFF && value == std::floor(value))) {
      error = "colour is a COLORREF 0..0xFFFFFF";
      return false;
    }
    answer.colour = static_cast<uint32_t>(value);
  }
  number("row", answer.row);
  const bool hasCommand = number("command", answer.command);
  const bool hasText = text("text", answer.text);
  if (auto wait = item.find("wait"); wait != item.end() && wait->is_number()) {
    const double seconds = wait->get<double>();
    // The cap of an hour keeps the product within int: 0.5 gives 500 and 1e12 gives 3600000. Zero
    // or less leaves the default.
    if (seconds > 0) answer.waitMilliseconds = static_cast<int>(std::min(seconds, 3600.0) * 1000);
  }
  std::string menu, file;
  const bool hasMenu = text("menu", menu);
  const bool hasFile = text("file", file);
  auto open = item.find("open");
  if (auto fields = item.find("fields"); fields != item.end() && fields->is_object()) {
    for (const auto& [name, value] : fields->items()) {
      if (!value.is_string()) {
        error = "a field's text is a string";
        return false;
      }
      answer.fields[Codec().FromUtf8(name)] = Ansi(value);
    }
  }
  if (hasMenu || open != item.end()) {
    // Only the literal false is accepted, and a menu answer with any other "open" is refused too.
    if (open != item.end() && !(open->is_boolean() && !open->get<bool>())) {
      error = "an open answer is {open: false}";
      return false;
    }
    answer.kind = hasMenu ? Kind::Menu : Kind::Open;
    answer.text = menu;
    return true;
  }
  // A named button wins over a file: with "cancel" and a file the answer is the button.
  if (button.empty() && hasFile) {
    answer.kind = Kind::File;
    answer.text = std::move(file);
    return true;
  }
  if (buttonByIndex) {
    answer.kind = Kind::Button;
    answer.button = B::Ok;
    return true;
  }
  // Without a button the other members decide: {"command": 5} is a command and {"text": "a"} a
  // text, while a text with fields, or a row alone, becomes a press of OK.
  if (button.empty()) {
    answer.kind = hasCommand ? Kind::Command
                  : hasText && answer.fields.empty() ? Kind::Text
                                                     : Kind::Button;
    answer.button = B::Ok;
    return true;
  }
  answer.kind = Kind::Button;
  // The lower-case copy serves the comparisons; a caption below keeps its own letters.
  std::string lower = button;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (lower == "ok") {
    answer.button = B::Ok;
  } else if (lower == "cancel") {
    answer.button = B::Cancel;
  } else if (lower == "dblclick" || lower == "doubleclick") {
    answer.button = B::DoubleClick;
  } else if (lower == "yes") {
    answer.button = B::Yes;
  } else if (lower == "no") {
    answer.button = B::No;
  } else {
    answer.caption = button;  // a dialog button named by its caption
  }
  return true;
}

Json Utf8(const std::string& ansi) { return Codec().ToUtf8(ansi); }

Json Utf8List(const std::vector<std::string>& list) {
  // Starts as an array so that an empty list is written as [] and not as null.
  Json out = Json::array();
  for (const auto& item : list) out.push_back(Utf8(item));
  return out;
}

}  // namespace

bool ParseAnswers(std::string_view json, std::vector<scripted::UserAnswer>& answers,
                  std::string& error) {
  Json parsed = Json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) {
    error = "the answers are a JSON array";
    return false;
  }
  // Collected apart from `answers`, so a bad element leaves the caller's list as it was.
  std::vector<scripted::UserAnswer> read;
  for (size_t i = 0; i < parsed.size(); ++i) {
    scripted::UserAnswer answer;
    if (!ParseAnswer(parsed[i], answer, error)) {
      error = "answer " + std::to_string(i) + ": " + error;
      return false;
    }
    read.push_back(std::move(answer));
  }
  // Typed texts of the parsed document are wiped before it goes.
  for (auto& item : parsed) {
    // Typed text can sit at three depths: the element itself, its members, and the texts inside a
    // member such as "fields".
    if (item.is_string()) WipeString(item.get_ref<std::string&>());
    if (item.is_object()) {
      for (auto& [key, value] : item.items()) {
        if (value.is_string()) WipeString(value.get_ref<std::string&>());
        if (value.is_object()) {
          for (auto& [name, typed] : value.items()) {
            if (typed.is_string()) WipeString(typed.get_ref<std::string&>());
          }
        }
      }
    }
  }
  for (auto& answer : read) answers.push_back(std::move(answer));
  return true;
}

std::string ShownJson(const std::vector<scripted::Shown>& shown) {
  Json out = Json::array();
  for (const scripted::Shown& s : shown) {
    Json r;
    r["kind"] = s.kind;
    r["at"] = s.at;
    if (s.kind == "message") {
      r["title"] = Utf8(s.title);
      r["text"] = Utf8(s.text);
      r["icon"] = scripted::IconName(s.icon);
      r["buttons"] = scripted::ButtonsName(s.buttons);
      r["owner"] = scripted::OwnerName(s.owner);
      r["topmost"] = s.topmost;
      r["taskModal"] = s.taskModal;
    } else if (s.kind == "dialog") {
      r["id"] = s.id;
      r["title"] = Utf8(s.title);
      r["texts"] = Utf8List(s.texts);
      r["fields"] = Utf8List(s.fields);
      r["labels"] = Utf8List(s.labels);
      Json values = Json::object();
      for (const auto& [name, value] : s.values) values[Codec().ToUtf8(name)] = Utf8(value);
      r["values"] = std::move(values);
      r["columns"] = Utf8List(s.columns);
      Json rows = Json::array();
      for (const auto& row : s.rows) rows.push_back(Utf8List(row));
      r["rows"] = std::move(rows);
      r["buttons"] = Utf8List(s.captions);
      if (s.initialRow >= 0) r["row"] = s.initialRow;
    } else if (s.kind == "file") {
      r["title"] = Utf8(s.title);
      r["filters"] = Utf8List(s.filters);
    } else if (s.kind == "menu") {
      r["items"] = Utf8List(s.items);
      r["commands"] = s.commands;
      r["checked"] = s.checked;
      r["x"] = s.x;
      r["y"] = s.y;
    } else if (s.kind == "colour") {
      r["colour"] = s.colour;
    } else if (s.kind == "open") {
      r["file"] = s.file;
    } else if (s.kind == "tip") {
      r["x"] = s.x;
      r["y"] = s.y;
      r["width"] = s.width;
      r["height"] = s.height;
      r["direction"] = s.direction;
      r["text"] = Utf8(s.text);
    }
    out.push_back(std::move(r));
  }
  // A text that is not valid UTF-8 gets replacement characters; the default handler would throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velumar::agent
