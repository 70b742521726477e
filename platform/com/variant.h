// The values that cross the scripting boundary: empty, null, 32-bit integer,
// double, boolean and BSTR (UTF-16 text). Members receive only I4 and BSTR;
// the other kinds exist for what page script passes before coercion.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "platform/secure.h"

namespace velumar::com {

struct Null {
  bool operator==(const Null&) const = default;
};

class Variant {
 public:
  enum class Type { Empty, Null, I4, R8, Bool, Bstr };

  Variant() = default;
  static Variant MakeNull() { return Variant(Null{}); }
  static Variant I4(int32_t v) { return Variant(v); }
  static Variant R8(double v) { return Variant(v); }
  static Variant Bool(bool v) { return Variant(v); }
  static Variant Bstr(std::u16string v) { return Variant(std::move(v)); }

  Type type() const { return static_cast<Type>(value_.index()); }
  bool IsEmpty() const { return type() == Type::Empty; }
  int32_t i4() const { return std::get<int32_t>(value_); }
  double r8() const { return std::get<double>(value_); }
  bool boolean() const { return std::get<bool>(value_); }
  const std::u16string& bstr() const { return std::get<std::u16string>(value_); }

  bool operator==(const Variant&) const = default;

  // Wipes a BSTR's storage (which may hold a password, PIN or key) and
  // leaves it empty; other kinds are left alone.
  void WipeText() {
    if (auto* text = std::get_if<std::u16string>(&value_)) WipeString(*text);
  }

 private:
  template <typename T>
  explicit Variant(T v) : value_(std::move(v)) {}
  std::variant<std::monostate, Null, int32_t, double, bool, std::u16string> value_;
};

}  // namespace velumar::com
