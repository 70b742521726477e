// The IWebObject dispatch table and the scripting boundary of the control:
// text arguments are converted to ANSI here, results back to UTF-16, and no
// C++ exception passes this point.
#include "control/web_object.h"

#include <cstdio>
#include <functional>
#include <new>
#include <optional>

#include "control/pageless_ink.h"
#include "control/web_object_impl.h"
#include "platform/return_codes.h"

namespace velumar::control {

using com::DISPID;
using com::MemberInfo;
using com::MemberKind;
using com::ParamType;
using com::ResultKind;
using com::Variant;

namespace {

// Short names for the table in Bindings: S and L are the text and 32-bit integer parameter types,
// while M, G and P mark a method, a property read and a property write.
constexpr ParamType S = ParamType::Bstr;
constexpr ParamType L = ParamType::I4;
constexpr MemberKind M = MemberKind::Method;
constexpr MemberKind G = MemberKind::PropGet;
constexpr MemberKind P = MemberKind::PropPut;

// The arguments of one call, already coerced, with ANSI conversion on demand.
class Args {
 public:
  // Keeps references to the caller's arguments and result, so it must not outlive the call. Invoke
  // creates it on the stack after checking the count and types, which is why the accessors below
  // test neither the index nor the type.
  Args(Process& process, std::span<const Variant> args, Variant& result)
      : process_(process), args_(args), result_(result) {}
  // Converts anew on each call and returns a separate string. Characters outside the process's
  // code page are subject to that conversion before a member sees them.
  std::string Str(size_t i) const { return process_.ansi().FromUtf16(args_[i].bstr()); }
  // An argument that may be a password, PIN or key, converted into storage
  // that is wiped when dropped.
  SecretString Secret(size_t i) const { return process_.ansi().FromUtf16Secret(args_[i].bstr()); }
  int32_t Int(size_t i) const { return args_[i].i4(); }
  // Replaces the caller's prepared result. Members hand over ANSI text, and this is where it turns
  // into UTF-16.
  void SetText(const std::string& ansi) { result_ = Variant::Bstr(process_.ansi().ToUtf16(ansi)); }
  void SetInt(int32_t v) { result_ = Variant::I4(v); }

 private:
  Process& process_;
  std::span<const Variant> args_;
  Variant& result_;
};

using Call = std::function<com::HRESULT(WebObjectImpl&, Args&)>;

// Which instances a member serves. An instance it does not serve gets
// `refused` and does nothing; the result stays as the caller prepared it (0
// or "") unless the rule writes a code into the I4 result first.
struct Gate {
  // Tells which instances get through, apart from the extra rule for holders in codeForHolders.
  // Serves evaluates both.
  enum class Serves : uint8_t {
    Any,
    Master,
    MasterOrUnbound,  // the master, and an instance that has no master
  };
  Serves serves = Serves::Any;
  com::HRESULT refused = com::S_FALSE;
  // Without a value the caller's result is left alone. With one, Invoke still writes it only for
  // members whose result is an I4, so a text member's result is never replaced by a number.
  std::optional<int32_t> code;  // written for refused callers
  // Holders are refused (even one that took itself as master) and only they
  // get the code.
  bool codeForHolders = false;
};

// The presets used by the table. A row that names no gate gets kAnyInstance from Binding's
// default.
constexpr Gate kAnyInstance{};
constexpr Gate kMasterOnly{Gate::Serves::Master, com::S_FALSE, std::nullopt};
constexpr Gate kMasterOrUnbound{Gate::Serves::MasterOrUnbound, com::S_FALSE, std::nullopt};
// For members whose refusal must be told apart from a result of 0. SetMenuItem, for example,
// leaves kNotDone in the result on an instance that is not the master, together with S_FALSE.
constexpr Gate MasterOnlyWriting(int32_t code) {
  return {Gate::Serves::Master, com::S_FALSE, code};
}
// Drawing for a caller answers S_OK with a result of 0 on any other instance.
constexpr Gate kMasterOnlyQuiet{Gate::Serves::Master, com::S_OK, 0};
// Members that every instance but a seal holder serves; holders get `code`.
constexpr Gate RefusedOnHolders(std::optional<int32_t> code) {
  // Serves is Any here, so the master and instances without a master pass, and the last flag alone
  // turns holders away. GetSealData passes no code because its result is text.
  return {Gate::Serves::Any, com::S_FALSE, code, true};
}
// Store data handed to a holder is invalid data; other instances refuse silently.
constexpr Gate kMasterOnlyInvalidOnHolders{Gate::Serves::Master, com::S_FALSE, rc::kInvalidData,
                                           true};

// Decides whether a call goes through, before any argument is converted. The holder rule is tested
// first, since a holder that took itself as master would otherwise pass the Master case.
bool Serves(const Gate& gate, const WebObjectImpl& o) {
  if (gate.codeForHolders && o.isHolder()) return false;
  switch (gate.serves) {
    case Gate::Serves::Any:
      return true;
    case Gate::Serves::Master:
      return o.IsMaster();
    case Gate::Serves::MasterOrUnbound:
      // A master handle of 0 stands for an instance that has no master. An instance bound to
      // another one is refused.
      return o.IsMaster() || o.masterHandle() == 0;
  }
  // Reached only by a value outside the enum, which is refused.
  return false;
}

// The code a refused caller finds in its result, if any.
std::optional<int32_t> RefusalCode(const Gate& gate, const WebObjectImpl& o) {
  // With codeForHolders set, a refused caller that is no holder gets no code. Take SetStoreData: a
  // holder finds kInvalidData in its result, while another instance that is not the master gets
  // S_FALSE and its result unchanged.
  if (gate.codeForHolders && !o.isHolder()) return std::nullopt;
  return gate.code;
}

// One row of the table. The info is what the dispatch table publishes and what Invoke checks
// arguments against, and the call relies on exactly that. Changing a parameter list therefore
// means changing the indexes and accessors in the lambda as well.
struct Binding {
  MemberInfo info;
  Call call;
  Gate gate = kAnyInstance;
};

// Adapters from a member with an I4 or text result to a Call.
template <typename F>
Call IntResult(F f) {
  // The result is written whatever HRESULT the member returns, so a member that fails early still
  // yields 0 unless it set r. If the member throws, SetInt is not reached and the caller's
  // prepared result stays.
  return [f](WebObjectImpl& o, Args& a) {
    int32_t r = 0;
    com::HRESULT hr = f(o, a, r);
    a.SetInt(r);
    return hr;
  };
}
template <typename F>
Call TextResult(F f) {
  // Works as IntResult does, with an empty text as the starting value. The conversion to UTF-16
  // happens after the member has returned but still inside Invoke's try block, so a failure there
  // is caught as well.
  return [f](WebObjectImpl& o, Args& a) {
    std::string r;
    com::HRESULT hr = f(o, a, r);
    a.SetText(r);
    return hr;
  };
}

// Builds a row for one of the tip colours. The lambda captures the id and passes it on, so one
// pair of members serves all five properties, numbers 4 to 8. The rows name no gate, so reading
// and writing work on any instance.
Binding Tip(DISPID id, std::string_view name, MemberKind kind) {
  if (kind == P)
    return {{id, name, P, {L}, ResultKind::None},
            [id](WebObjectImpl& o, Args& a) { return o.PutTipColour(id, a.Int(0)); }};
  return {{id, name, G, {}, ResultKind::I4},
          IntResult([id](WebObjectImpl& o, Args&, int32_t& r) { return o.GetTipColour(id, r); })};
}

// Builds a row for one of the four geometry reads, numbers 34 to 37. They share GetSealGeometry,
// which receives the id to tell them apart and the argument text. Only the master serves them.
Binding Geometry(DISPID id, std::string_view name) {
  return {{id, name, M, {S}, ResultKind::I4},
          IntResult([id](WebObjectImpl& o, Args& a, int32_t& r) {
            return o.GetSealGeometry(id, a.Str(0), r);
          }),
          kMasterOnly};
}

// The single list of the control's members. WebObjectTable publishes its signatures and Invoke
// calls through it, so a member added here is both visible and callable.
const std::vector<Binding>& Bindings() {
  using O = WebObjectImpl;
  // A row holds the number, name, kind, parameters and result kind, then the call, then the gate.
  // The pair of number and kind must be unique, because FindBinding returns the first match: a
  // property's read and write share a number, as HttpAddress does with 2. The gates of such a pair
  // may differ. Writing HttpAddress or RemoteID works on any instance, but reading it is for the
  // master, and elsewhere the read answers S_FALSE and leaves the result as prepared. Rows with
  // NotWritten or None use bare lambdas, since there is no result for an adapter to fill.
  static const std::vector<Binding> bindings = {
      {{1, "WebSInfoOne", G, {}, ResultKind::I4},
       IntResult([](O& o, Args&, int32_t& r) { return o.WebSInfoOne(r); })},
      {{2, "HttpAddress", P, {S}, ResultKind::None},
       [](O& o, Args& a) { return o.PutHttpAddress(a.Str(0)); }},
      {{2, "HttpAddress", G, {}, ResultKind::Bstr},
       TextResult([](O& o, Args&, std::string& r) { return o.GetHttpAddress(r); }),
       kMasterOnly},
      {{3, "RemoteID", P, {S}, ResultKind::None},
       [](O& o, Args& a) { return o.PutRemoteID(a.Str(0)); }},
      {{3, "RemoteID", G, {}, ResultKind::Bstr},
       TextResult([](O& o, Args&, std::string& r) { return o.GetRemoteID(r); }),
       kMasterOnly},
      Tip(4, "TipBKLeftColor", P),
      Tip(4, "TipBKLeftColor", G),
      Tip(5, "TipBKRightColor", P),
      Tip(5, "TipBKRightColor", G),
      Tip(6, "TipLineColor", P),
      Tip(6, "TipLineColor", G),
      Tip(7, "TipTitleColor", P),
      Tip(7, "TipTitleColor", G),
      Tip(8, "TipTextColor", P),
      Tip(8, "TipTextColor", G),
      {{9, "AdditionalInfo", P, {S}, ResultKind::None},
       [](O& o, Args& a) { return o.PutAdditionalInfo(a.Str(0)); }},
      {{9, "AdditionalInfo", G, {}, ResultKind::Bstr},
       TextResult([](O& o, Args&, std::string& r) { return o.GetAdditionalInfo(r); })},
      {{10, "ShowWebSeals", M, {}, ResultKind::I4},
       IntResult([](O& o, Args&, int32_t& r) { return o.ShowWebSeals(r); }),
       kMasterOnly},
      {{11, "SetStoreData", M, {S}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) { return o.SetStoreData(a.Str(0), r); }),
       kMasterOnlyInvalidOnHolders},
      {{12, "GetStoreData", M, {}, ResultKind::Bstr},
       TextResult([](O& o, Args&, std::string& r) { return o.GetStoreData(r); }),
       kMasterOnly},
      {{13, "SetSignData", M, {S}, ResultKind::NotWritten},
       [](O& o, Args& a) { return o.SetSignData(a.Str(0)); },
       kMasterOnly},
      {{14, "GetLastLog", M, {}, ResultKind::Bstr},
       TextResult([](O& o, Args&, std::string& r) { return o.GetLastLog(r); }),
       kMasterOnly},
      {{15, "SetPosition", M, {L, L, S}, ResultKind::None},
       [](O& o, Args& a) { return o.SetPosition(a.Int(0), a.Int(1), a.Str(2)); },
       kMasterOnly},
      {{16, "AddSeal", M, {S, S}, ResultKind::Bstr},
       TextResult([](O& o, Args& a, std::string& r) { return o.AddSeal(a.Str(0), a.Str(1), r); }),
       kMasterOnly},
      {{17, "HandWrite", M, {L, L, S}, ResultKind::Bstr},
       TextResult([](O& o, Args& a, std::string& r) {
         return o.HandWrite(a.Int(0), a.Int(1), a.Str(2), r);
       }),
       kMasterOnly},
      {{18, "FindSeal", M, {S, L}, ResultKind::Bstr},
       TextResult([](O& o, Args& a, std::string& r) { return o.FindSeal(a.Str(0), a.Int(1), r); }),
       kMasterOnly},
      {{19, "DelSeal", M, {S}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) { return o.DelSeal(a.Str(0), r); }),
       kMasterOnly},
      {{20, "VerifyDoc", M, {S}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) { return o.VerifyDoc(a.Str(0), r); }),
       kMasterOnly},
      {{21, "VerifySeal", M, {S}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) { return o.VerifySeal(a.Str(0), r); }),
       kMasterOnly},
      {{22, "LockSeal", M, {S, L}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) { return o.LockSeal(a.Str(0), a.Int(1), r); }),
       kMasterOnly},
      {{23, "GetRetCodeStr", M, {L}, ResultKind::Bstr},
       TextResult([](O& o, Args& a, std::string& r) { return o.GetRetCodeStr(a.Int(0), r); }),
       kMasterOnly},
      {{24, "HandWritePop", M, {L, L, L, L, L, S}, ResultKind::Bstr},
       TextResult([](O& o, Args& a, std::string& r) {
         return o.HandWritePop(a.Int(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4), a.Str(5), r);
       }),
       kMasterOnly},
      {{25, "SetSealSignData", M, {S, S}, ResultKind::I4},
       IntResult(
           [](O& o, Args& a, int32_t& r) { return o.SetSealSignData(a.Str(0), a.Str(1), r); }),
       kMasterOnly},
      {{26, "LockSealPosition", M, {S}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) { return o.LockSealPosition(a.Str(0), r); }),
       kMasterOnly},
      {{27, "SetSealComment", M, {S, L, L, S}, ResultKind::Bstr},
       TextResult([](O& o, Args& a, std::string& r) {
         // The comment text is treated as a possible secret. The named local keeps the wiped
         // storage alive until SetSealComment has returned, and it is dropped when the lambda
         // ends, also when the member throws.
         const SecretString comment = a.Secret(3);
         return o.SetSealComment(a.Str(0), a.Int(1), a.Int(2), comment.str(), r);
       }),
       kMasterOrUnbound},
      {{28, "SetCurrUser", M, {S}, ResultKind::None},
       [](O& o, Args& a) { return o.SetCurrUser(a.Str(0)); },
       kMasterOnly},
      {{29, "SetCurrTime", M, {S}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) { return o.SetCurrTime(a.Str(0), r); }),
       kMasterOnly},
      {{30, "SetMenuItem", M, {S, L}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) { return o.SetMenuItem(a.Str(0), a.Int(1), r); }),
       MasterOnlyWriting(rc::kNotDone)},
      {{31, "GetSealBP", M, {S, S}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) { return o.GetSealBP(a.Str(0), a.Str(1), r); }),
       kMasterOnly},
      {{32, "DelLocalFile", M, {S}, ResultKind::NotWritten},
       [](O& o, Args& a) { return o.DelLocalFile(a.Str(0)); }},
      {{33, "GetTempFileName", M, {}, ResultKind::Bstr},
       TextResult([](O& o, Args&, std::string& r) { return o.GetTempFileName(r); })},
      Geometry(34, "GetSealPosX"),
      Geometry(35, "GetSealPosY"),
      Geometry(36, "GetSealWidth"),
      Geometry(37, "GetSealHeight"),
      {{38, "MoveSealPosition", M, {S, L, L, S}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) {
         // On an instance that is not the master this does not run, and the caller finds kAborted
         // in the result.
         return o.MoveSealPosition(a.Str(0), a.Int(1), a.Int(2), a.Str(3), r);
       }),
       MasterOnlyWriting(rc::kAborted)},
      {{39, "GetSealZoom", M, {S}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) { return o.GetSealZoom(a.Str(0), r); }),
       kMasterOnly},
      {{40, "SetSealZoom", M, {S, L}, ResultKind::None},
       [](O& o, Args& a) { return o.SetSealZoom(a.Str(0), a.Int(1)); },
       kMasterOnly},
      {{41, "GetSealInfo", M, {S, L}, ResultKind::Bstr},
       TextResult(
           [](O& o, Args& a, std::string& r) { return o.GetSealInfo(a.Str(0), a.Int(1), r); }),
       kMasterOnly},
      {{42, "DrawHDC", M, {S, L, L, L, L, L}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) {
         // Elsewhere than on the master the caller gets S_OK and 0, so a script or host that draws
         // through the wrong instance sees no failure code.
         return o.DrawHDC(a.Str(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4), a.Int(5), r);
       }),
       kMasterOnlyQuiet},
      {{43, "SetDocAutoVerify", M, {S, L}, ResultKind::I4},
       IntResult(
           [](O& o, Args& a, int32_t& r) { return o.SetDocAutoVerify(a.Str(0), a.Int(1), r); }),
       kMasterOnly},
      {{44, "Login", M, {}, ResultKind::NotWritten}, [](O& o, Args&) { return o.Login(); }},
      {{45, "GetStoreDataEx", M, {S}, ResultKind::Bstr},
       TextResult([](O& o, Args& a, std::string& r) { return o.GetStoreDataEx(a.Str(0), r); }),
       kMasterOnly},
      {{46, "ReNameSeal", M, {S, S}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) { return o.ReNameSeal(a.Str(0), a.Str(1), r); }),
       kMasterOnly},
      {{47, "SetCurrentForm", M, {S}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) { return o.SetCurrentForm(a.Str(0), r); }),
       kMasterOnly},
      {{48, "GetCurrentFormName", M, {}, ResultKind::Bstr},
       TextResult([](O& o, Args&, std::string& r) { return o.GetCurrentFormName(r); }),
       kMasterOnly},
      {{49, "SetWatermarkString", M, {S, S}, ResultKind::I4},
       IntResult(
           [](O& o, Args& a, int32_t& r) { return o.SetWatermarkString(a.Str(0), a.Str(1), r); }),
       kMasterOnly},
      {{50, "GetPosition", M, {S}, ResultKind::Bstr},
       TextResult([](O& o, Args& a, std::string& r) { return o.GetPosition(a.Str(0), r); }),
       kMasterOnly},
      {{51, "ShowSeal", M, {S, L}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) { return o.ShowSeal(a.Str(0), a.Int(1), r); }),
       kMasterOnly},
      {{52, "MovePopWnd", M, {L, L, L, L}, ResultKind::NotWritten},
       [](O& o, Args& a) { return o.MovePopWnd(a.Int(0), a.Int(1), a.Int(2), a.Int(3)); },
       kMasterOnly},
      {{53, "GetSealBmpString", M, {S, S}, ResultKind::Bstr},
       TextResult(
           [](O& o, Args& a, std::string& r) { return o.GetSealBmpString(a.Str(0), a.Str(1), r); }),
       kMasterOnly},
      {{54, "GetHashFromFile", M, {S, L}, ResultKind::Bstr},
       TextResult(
           [](O& o, Args& a, std::string& r) { return o.GetHashFromFile(a.Str(0), a.Int(1), r); })},
      {{55, "GetCertInfo", M, {L, L, S}, ResultKind::Bstr},
       TextResult([](O& o, Args& a, std::string& r) {
         // No gate is named, so holders and instances without a master serve this too. The same
         // goes for GetHashFromFile, AdjustFlag, SetDocID, CertSignData and ShowDialog.
         return o.GetCertInfo(a.Int(0), a.Int(1), a.Str(2), r);
       })},
      {{56, "GetSealBmpToFile", M, {S, S, S}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) {
         return o.GetSealBmpToFile(a.Str(0), a.Str(1), a.Str(2), r);
       }),
       kMasterOnly},
      {{57, "SetCurrCertUser", M, {S}, ResultKind::None},
       [](O& o, Args& a) { return o.SetCurrCertUser(a.Str(0)); },
       kMasterOnly},
      {{58, "AdjustFlag", M, {S, L, L}, ResultKind::I4}, IntResult([](O& o, Args& a, int32_t& r) {
         return o.AdjustFlag(a.Str(0), a.Int(1), a.Int(2), r);
       })},
      {{59, "SetDocID", M, {S, S, S, S, L}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) {
         return o.SetDocID(a.Str(0), a.Str(1), a.Str(2), a.Str(3), a.Int(4), r);
       })},
      {{60, "GetSealData", M, {S, L}, ResultKind::Bstr},
       TextResult(
           [](O& o, Args& a, std::string& r) { return o.GetSealData(a.Str(0), a.Int(1), r); }),
       RefusedOnHolders(std::nullopt)},
      {{61, "VerifySpecData", M, {S, S, S}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) {
         // Served by every instance except a holder, which gets kUnknownError in the result and
         // S_FALSE as the return value.
         return o.VerifySpecData(a.Str(0), a.Str(1), a.Str(2), r);
       }),
       RefusedOnHolders(rc::kUnknownError)},
      {{62, "CardLogin", M, {S}, ResultKind::I4},
       IntResult([](O& o, Args& a, int32_t& r) { return o.CardLogin(a.Secret(0).str(), r); }),
       RefusedOnHolders(rc::kUnknownError)},
      {{63, "CertSignData", M, {S, S, L}, ResultKind::Bstr},
       TextResult([](O& o, Args& a, std::string& r) {
         // Only the PIN takes the wiped path; the data in argument 0 is converted as ordinary
         // text. The local must stay in scope through the call, because the member is handed the
         // text that it owns.
         const SecretString pin = a.Secret(1);
         return o.CertSignData(a.Str(0), pin.str(), a.Int(2), r);
       })},
      {{64, "SetPredefHWRect", M, {L, L}, ResultKind::I4},
       IntResult(
           [](O& o, Args& a, int32_t& r) { return o.SetPredefHWRect(a.Int(0), a.Int(1), r); }),
       kMasterOnly},
      {{65, "ShowDialog", M, {L, S}, ResultKind::Bstr},
       TextResult(
           [](O& o, Args& a, std::string& r) { return o.ShowDialog(a.Int(0), a.Str(1), r); })},
      {{66, "GetCurrUser", M, {}, ResultKind::Bstr},
       TextResult([](O& o, Args&, std::string& r) { return o.GetCurrUser(r); })},
  };
  return bindings;
}

// Looks a member up by number and kind together, since a number alone is ambiguous for properties.
// The pointer stays valid because the table is a constant static that never grows. Null means
// there is no such member, for instance a write to number 1, which has only a read.
const Binding* FindBinding(DISPID id, MemberKind kind) {
  for (const auto& b : Bindings()) {
    if (b.info.id == id && b.info.kind == kind) return &b;
  }
  return nullptr;
}

}  // namespace

// Derived from Bindings, in the same order, so the published signatures cannot drift from the ones
// Invoke checks. It is built once, on first use, and the language makes that initialisation safe
// across threads.
const com::DispatchTable& WebObjectTable() {
  static const com::DispatchTable table = [] {
    std::vector<MemberInfo> members;
    for (const auto& b : Bindings()) members.push_back(b.info);
    return com::DispatchTable(std::move(members));
  }();
  return table;
}

// The events the control fires to script. Their numbers are separate from those in Bindings: 1 is
// NotifyBeforeCreateSeal here and WebSInfoOne there. Each event carries one text argument and
// expects no result.
const com::DispatchTable& WebObjectEventsTable() {
  static const com::DispatchTable table({
      {1, "NotifyBeforeCreateSeal", M, {S}, ResultKind::None},
      {2, "NotifyAfterCreateSeal", M, {S}, ResultKind::None},
      {3, "NotifyDelSeal", M, {S}, ResultKind::None},
      {4, "NotifySealMoved", M, {S}, ResultKind::None},
      {5, "NotifySealMoveStart", M, {S}, ResultKind::None},
      {6, "NotifySealLockPostion", M, {S}, ResultKind::None},
      {7, "NotifySealUnLockPostion", M, {S}, ResultKind::None},
      {8, "NotifySaveHandWriteData", M, {S}, ResultKind::None},
      {9, "NotifyShowComplete", M, {S}, ResultKind::None},
      {10, "NotifyBeforeDelSeal", M, {S}, ResultKind::None},
  });
  return table;
}

// Compares without case, over the whole length of kClassId, so a value with extra blanks or a
// missing character does not match. The page verification uses it to pick the control's elements
// out of all objects.
bool IsControlClassId(std::string_view classid) {
  std::string_view want = kClassId;
  if (classid.size() != want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    // Folds only the ASCII letters, so the answer does not depend on the locale: 'd' is 100 and
    // becomes 68, which is 'D', while digits and punctuation stay as they are.
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (fold(classid[i]) != fold(want[i])) return false;
  }
  return true;
}

std::shared_ptr<WebObject> WebObject::Create(Process& process) {
  // The first construction of a control in the process reads the configuration.
  sources::LoadConfigurationOnce(process.configuration, process.serverAddress,
                                 process.ansi().codePage(), process.module);
  // The object is owned by a shared_ptr from the start. Registration needs one, and so does
  // shared_from_this in Invoke and OnWindowMessage.
  std::shared_ptr<WebObject> object(new WebObject(process));
  // The handle comes from the registry and is needed again by the destructor to unregister, so it
  // is set before the object is given to anyone else.
  object->impl_->SetHandle(process.instances().Register(object));
  // Taken after the configuration was loaded above; read earlier, it would miss what the loader
  // set.
  object->impl_->menuMask = process.configuration.menuMask;
  return object;
}

// The implementation receives a reference to this object while impl_ is still unset, so its
// constructor cannot reach itself through the wrapper.
WebObject::WebObject(Process& process) : impl_(std::make_unique<WebObjectImpl>(process, *this)) {}

// Unregisters while impl_ still exists, because both the registry and the handle are reached
// through it. The process must therefore outlive every control created in it.
WebObject::~WebObject() {
  if (impl_) impl_->process().instances().Unregister(impl_->handle());
}

// The entry point for script calls. It finds the row, checks the arguments, applies the gate, and
// only then runs the member. The first three failures return before the result is touched. Because
// arguments are checked before the gate, a wrong type is reported as such even on an instance that
// would have been refused.
com::HRESULT WebObject::Invoke(DISPID id, MemberKind kind, std::span<const Variant> args,
                               Variant& result) {
  const Binding* binding = FindBinding(id, kind);
  if (binding == nullptr) return com::DISP_E_MEMBERNOTFOUND;
  // Too few arguments are an error, while extra ones are let through and ignored, since the
  // lambdas use only the indexes their row declares.
  if (args.size() < binding->info.params.size()) return com::DISP_E_PARAMNOTOPTIONAL;
  for (size_t i = 0; i < binding->info.params.size(); ++i) {
    // No conversion is tried here. The caller must have coerced the values already, and a mismatch
    // is refused because the accessors in Args rely on the type.
    auto want = binding->info.params[i] == ParamType::I4 ? Variant::Type::I4 : Variant::Type::Bstr;
    if (args[i].type() != want) return com::DISP_E_TYPEMISMATCH;
  }
  const Gate& gate = binding->gate;
  if (!Serves(gate, *impl_)) {
    std::optional<int32_t> code = RefusalCode(gate, *impl_);
    // The code goes only into an I4 result. For a text member, or a row without a code, the result
    // stays as the caller prepared it, and the gate's HRESULT is the only sign of the refusal.
    if (code && binding->info.result == ResultKind::I4) result = Variant::I4(*code);
    return gate.refused;
  }
  // Keep the instance alive through the call, whatever script does meanwhile.
  auto keepAlive = shared_from_this();
  try {
    Args a(impl_->process(), args, result);
    // The member's own HRESULT is passed on unchanged, S_FALSE included.
    return binding->call(*impl_, a);
  } catch (const std::bad_alloc&) {
    // Kept ahead of the std::exception handler, which would also catch bad_alloc and report it as
    // E_FAIL. Nothing is printed in this case.
    return com::E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    // The name is printed by its length because a string_view need not end in a NUL. The log names
    // the member, which the returned E_FAIL does not.
    std::fprintf(stderr, "velumar: %.*s failed: %s\n", static_cast<int>(binding->info.name.size()),
                 binding->info.name.data(), e.what());
    return com::E_FAIL;
  } catch (...) {
    std::fprintf(stderr, "velumar: %.*s failed\n", static_cast<int>(binding->info.name.size()),
                 binding->info.name.data());
    return com::E_FAIL;
  }
}

// Returns nothing, so a failure shows only on stderr and the caller cannot tell that the site was
// not fully set.
void WebObject::SetClientSite(std::shared_ptr<ClientSite> site) {
  try {
    impl_->SetClientSite(std::move(site));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velumar: SetClientSite failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "velumar: SetClientSite failed\n");
  }
}

// Passes the new size on to the pageless surface; the rectangle's position is not used.
void WebObject::SetObjectRects(const gdi::Rect& rect) {
  try {
    // Held in 64 bits so that an oversized extent can be seen before narrowing. An extent of
    // 4000000000 exceeds INT32_MAX, 2147483647, and goes on as 0 instead of wrapping to a negative
    // number. The two sides are treated separately.
    const int64_t w = rect.width(), h = rect.height();
    ResizePagelessSurface(*impl_, w > INT32_MAX ? 0 : static_cast<int32_t>(w),
                          h > INT32_MAX ? 0 : static_cast<int32_t>(h));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velumar: SetObjectRects failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "velumar: SetObjectRects failed\n");
  }
}

// Returns S_FALSE in every case, also after an exception, so the host cannot learn from the value
// whether the message had any effect.
com::HRESULT WebObject::OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Page script runs in the events the pointer fires; keep the instance alive.
  auto keepAlive = shared_from_this();
  try {
    impl_->OnWindowMessage(message, wParam, lParam);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velumar: OnWindowMessage failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "velumar: OnWindowMessage failed\n");
  }
  return com::S_FALSE;
}

// The reference belongs to the implementation and is valid only as long as this object lives.
com::ConnectionPoint& WebObject::Events() { return impl_->events(); }

// The number the registry gave in Create.
uint32_t WebObject::Handle() const { return impl_->handle(); }

}  // namespace velumar::control
