/*
 * Finds a member by DISPID and kind, converts script arguments to its declared types and runs the
 * call. InvokeFromScript drives the path: table lookup, count check, CoerceArgument per parameter,
 * a prepared result, then the target's Invoke. Text and doubles bound for I4 both end in
 * RoundToI4, so they share one rounding and range rule. Nothing reaches the target unless every
 * step before it succeeded.
 */
#include "platform/com/dispatch.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace velumar::com {
namespace {

char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The unsigned char cast keeps bytes above 0x7F from being sign-extended when widened to
    // char16_t.
    if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::u16string AsciiToU16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

std::u16string NumberText(double v) {
  if (std::isnan(v)) return u"NaN";
  if (std::isinf(v)) return v > 0 ? u"Infinity" : u"-Infinity";
  char buf[40];
  // Whole values below 1e15 print without an exponent, so 1200000 gives "1200000"; the rest get up
  // to 15 significant digits, so 0.1 gives "0.1" and 1e15 gives "1e+15".
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.15g", v);
  }
  return AsciiToU16(buf);
}

HRESULT RoundToI4(double v, Variant& out) {
  if (std::isnan(v)) return DISP_E_TYPEMISMATCH;
  double r = std::nearbyint(v);  // the default rounding mode rounds half to even
  // The range is tested after rounding and before the cast, which would be undefined out of range:
  // 2147483647.4 is accepted, while 2147483647.5 rounds to 2147483648 and is refused.
  if (r < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      r > static_cast<double>(std::numeric_limits<int32_t>::max()))
    return DISP_E_TYPEMISMATCH;
  out = Variant::I4(static_cast<int32_t>(r));
  return S_OK;
}

// A numeric text as VariantChangeType reads it for VT_I4: blanks around an
// optional sign and decimal digits, an optional fraction, rounded.
HRESULT TextToI4(const std::u16string& s, Variant& out) {
  size_t i = 0, n = s.size();
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (i < n && blank(s[i])) ++i;
  bool negative = false;
  if (i < n && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  // Accumulating in a double lets an overlong digit string grow past the int32 range without
  // integer overflow; RoundToI4 then refuses it.
  double value = 0;
  size_t digits = 0;
  while (i < n && s[i] >= u'0' && s[i] <= u'9') {
    value = value * 10 + (s[i++] - u'0');
    ++digits;
  }
  if (i < n && s[i] == u'.') {
    ++i;
    double scale = 0.1;
    while (i < n && s[i] >= u'0' && s[i] <= u'9') {
      value += (s[i++] - u'0') * scale;
      scale /= 10;
      ++digits;
    }
  }
  while (i < n && blank(s[i])) ++i;
  // Digits on either side of the point count, so "5." and ".5" pass while "." and blank text fail.
  // Leftover characters fail too, as in "1e3". " -12.5 " becomes -12.5 and rounds to -12.
  if (digits == 0 || i != n) return DISP_E_TYPEMISMATCH;
  return RoundToI4(negative ? -value : value, out);
}

}  // namespace

DispatchTable::DispatchTable(std::vector<MemberInfo> members) : members_(std::move(members)) {}

// Both id and kind must match, so a property's get and put can share one DISPID. The pointer
// refers into members_ and is valid only as long as the table.
const MemberInfo* DispatchTable::Find(DISPID id, MemberKind kind) const {
  for (const auto& m : members_) {
    if (m.id == id && m.kind == kind) return &m;
  }
  return nullptr;
}

std::optional<DISPID> DispatchTable::IdOfName(std::string_view name) const {
  for (const auto& m : members_) {
    if (SameNameNoCase(m.name, name)) return m.id;
  }
  return std::nullopt;
}

bool DispatchTable::IsMethod(DISPID id) const { return Find(id, MemberKind::Method) != nullptr; }

// On failure `out` keeps its previous value.
HRESULT CoerceArgument(const Variant& in, ParamType type, Variant& out) {
  using T = Variant::Type;
  if (type == ParamType::I4) {
    switch (in.type()) {
      case T::Empty:
      case T::Null:
        out = Variant::I4(0);
        return S_OK;
      case T::I4:
        out = in;
        return S_OK;
      case T::R8:
        return RoundToI4(in.r8(), out);
      case T::Bool:
        // Automation's VARIANT_TRUE is -1, not 1.
        out = Variant::I4(in.boolean() ? -1 : 0);
        return S_OK;
      case T::Bstr:
        return TextToI4(in.bstr(), out);
    }
  } else {
    switch (in.type()) {
      case T::Empty:
      case T::Null:
        out = Variant::Bstr(u"");
        return S_OK;
      case T::I4:
        out = Variant::Bstr(NumberText(in.i4()));
        return S_OK;
      case T::R8:
        out = Variant::Bstr(NumberText(in.r8()));
        return S_OK;
      case T::Bool:
        out = Variant::Bstr(in.boolean() ? u"True" : u"False");
        return S_OK;
      case T::Bstr:
        out = in;
        return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT InvokeFromScript(Dispatchable& target, DISPID id, MemberKind kind,
                         std::span<const Variant> scriptArgs, Variant& result) {
  const MemberInfo* member = target.Table().Find(id, kind);
  if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (scriptArgs.size() < member->params.size()) return DISP_E_PARAMNOTOPTIONAL;
  // The coerced copies may hold a password, PIN or key: every one is wiped
  // when the call is over, however it ends.
  struct WipedArgs {
    // Sized once before any text is stored, so the vector never grows and moves strings out of
    // storage that would then escape the wipe.
    std::vector<Variant> values;
    ~WipedArgs() {
      for (Variant& v : values) v.WipeText();
    }
  } wiped{std::vector<Variant>(member->params.size())};
  std::vector<Variant>& args = wiped.values;
  for (size_t i = 0; i < member->params.size(); ++i) {
    HRESULT hr = CoerceArgument(scriptArgs[i], member->params[i], args[i]);
    if (Failed(hr)) return hr;
  }
  // The result is touched only after every argument has been coerced; an earlier failure leaves
  // the caller's value as it was.
  switch (member->result) {
    case ResultKind::I4:
      result = Variant::I4(0);
      break;
    case ResultKind::Bstr:
      result = Variant::Bstr(u"");
      break;
    case ResultKind::None:
    case ResultKind::NotWritten:
      result = Variant();
      break;
  }
  return target.Invoke(id, kind, args, result);
}

std::string CallFailureText(const DispatchTable& table, DISPID id, MemberKind kind, HRESULT hr) {
  const MemberInfo* info = table.Find(id, kind);
  std::string name = info != nullptr ? std::string(info->name) : "member " + std::to_string(id);
  char code[16];
  // The unsigned cast prints a negative HRESULT as its eight hex digits, so E_FAIL reads
  // 0x80004005; ten characters and the terminator fit the buffer.
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return name + " failed: HRESULT " + code;
}

}  // namespace velumar::com
