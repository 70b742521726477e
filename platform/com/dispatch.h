// Dispatch tables: the members of a scriptable class with their DISPIDs, names,
// kinds and parameter types, and the coercion of script values to those types
// as Internet Explorer performs it before a call reaches the control.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/variant.h"

namespace velumar::com {

enum class MemberKind { Method, PropGet, PropPut };
enum class ParamType { I4, Bstr };

// How a member's [out, retval] result reaches script.
enum class ResultKind {
  None,        // no result (property put, void method): script reads undefined
  I4,          // initialised to 0 before the call
  Bstr,        // initialised to "" before the call
  NotWritten,  // declared but never written: script reads undefined
};

struct MemberInfo {
  DISPID id;
  std::string_view name;
  MemberKind kind;
  std::vector<ParamType> params;
  ResultKind result;
};

class DispatchTable {
 public:
  explicit DispatchTable(std::vector<MemberInfo> members);

  // The member with this DISPID and kind, or null.
  const MemberInfo* Find(DISPID id, MemberKind kind) const;
  // The DISPID of a member name compared without case (as IE's GetIDsOfNames).
  std::optional<DISPID> IdOfName(std::string_view name) const;
  // True when the name's members include a method (script calls it) rather than
  // only properties (script reads and assigns it).
  bool IsMethod(DISPID id) const;
  const std::vector<MemberInfo>& members() const { return members_; }

 private:
  std::vector<MemberInfo> members_;
};

// Anything page script can call through IDispatch.
class Dispatchable {
 public:
  virtual ~Dispatchable() = default;
  virtual const DispatchTable& Table() const = 0;
  // Arguments are already coerced to the member's parameter types; `result`
  // is prepared according to the member's ResultKind.
  virtual HRESULT Invoke(DISPID id, MemberKind kind, std::span<const Variant> args,
                         Variant& result) = 0;
};

// Coerces one script value to a parameter type as IE's VariantChangeType does:
// a number to I4 by rounding half to even (out of range: DISP_E_TYPEMISMATCH), a
// decimal numeric string to I4, undefined and null to 0 or "", booleans to -1/0
// or "True"/"False", numbers to their shortest decimal text.
HRESULT CoerceArgument(const Variant& in, ParamType type, Variant& out);

// The whole call as script makes it: finds the member, checks the argument
// count (a missing argument is DISP_E_PARAMNOTOPTIONAL, extra ones are
// ignored), coerces the arguments, prepares the result and invokes.
HRESULT InvokeFromScript(Dispatchable& target, DISPID id, MemberKind kind,
                         std::span<const Variant> scriptArgs, Variant& result);

// What script reports for a failing call: "GetRetCodeStr failed: HRESULT
// 0x8002000F" (the member's name, or "member N" for an unknown DISPID).
std::string CallFailureText(const DispatchTable& table, DISPID id, MemberKind kind, HRESULT hr);

}  // namespace velumar::com
