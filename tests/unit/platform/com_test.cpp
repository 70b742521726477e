/*
 * Checks the layer between page script and native objects: converting script values to declared
 * parameter types, calling a member by id, and sending events to listeners. InvokeFromScript
 * checks the request against the object's DispatchTable and converts the arguments before the
 * object's own Invoke runs, so a refused call never reaches the object. Events go the other way,
 * from a ConnectionPoint to the sinks registered with it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/com/dispatch.h"
#include "platform/com/events.h"

namespace velumar::com {
namespace {

// The out field is compared only when hr is S_OK; failing rows carry an empty Variant as filler.
struct CoerceCase {
  const char* label;
  Variant in;
  ParamType type;
  HRESULT hr;
  Variant out;
};

TEST(CoerceArgument, ConvertsAsTheBrowserDoes) {
  // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and the text "1.5" gives 2. Values
  // outside the int32 range are a type mismatch, not wrapped. Empty text fails, while undefined
  // and null count as 0. True becomes -1 because a VARIANT boolean stores true with all bits set.
  const CoerceCase cases[] = {
      {"integral number", Variant::R8(42), ParamType::I4, S_OK, Variant::I4(42)},
      {"2.5 rounds to even", Variant::R8(2.5), ParamType::I4, S_OK, Variant::I4(2)},
      {"3.5 rounds to even", Variant::R8(3.5), ParamType::I4, S_OK, Variant::I4(4)},
      {"negative rounds", Variant::R8(-1.6), ParamType::I4, S_OK, Variant::I4(-2)},
      {"too large", Variant::R8(2147483648.0), ParamType::I4, DISP_E_TYPEMISMATCH, Variant()},
      {"largest", Variant::R8(2147483647.0), ParamType::I4, S_OK, Variant::I4(2147483647)},
      {"too small", Variant::R8(-2147483649.0), ParamType::I4, DISP_E_TYPEMISMATCH, Variant()},
      {"NaN", Variant::R8(std::nan("")), ParamType::I4, DISP_E_TYPEMISMATCH, Variant()},
      {"numeric text", Variant::Bstr(u" 123 "), ParamType::I4, S_OK, Variant::I4(123)},
      {"negative text", Variant::Bstr(u"-7"), ParamType::I4, S_OK, Variant::I4(-7)},
      {"text with fraction", Variant::Bstr(u"1.5"), ParamType::I4, S_OK, Variant::I4(2)},
      {"non-numeric text", Variant::Bstr(u"12a"), ParamType::I4, DISP_E_TYPEMISMATCH, Variant()},
      {"empty text", Variant::Bstr(u""), ParamType::I4, DISP_E_TYPEMISMATCH, Variant()},
      {"undefined as number", Variant(), ParamType::I4, S_OK, Variant::I4(0)},
      {"null as number", Variant::MakeNull(), ParamType::I4, S_OK, Variant::I4(0)},
      {"true as number", Variant::Bool(true), ParamType::I4, S_OK, Variant::I4(-1)},
      {"undefined as text", Variant(), ParamType::Bstr, S_OK, Variant::Bstr(u"")},
      {"null as text", Variant::MakeNull(), ParamType::Bstr, S_OK, Variant::Bstr(u"")},
      {"number as text", Variant::R8(15), ParamType::Bstr, S_OK, Variant::Bstr(u"15")},
      {"fraction as text", Variant::R8(1.25), ParamType::Bstr, S_OK, Variant::Bstr(u"1.25")},
      {"text stays", Variant::Bstr(u"张三"), ParamType::Bstr, S_OK, Variant::Bstr(u"张三")},
  };
  for (const auto& c : cases) {
    Variant out;
    EXPECT_EQ(CoerceArgument(c.in, c.type, out), c.hr) << c.label;
    if (c.hr == S_OK) {
      EXPECT_EQ(out, c.out) << c.label;
    }
  }
}

// Test object that counts the calls reaching it and keeps their arguments, so a test can see both
// whether a call got through and in what form.
class Recorder : public Dispatchable {
 public:
  Recorder()
      : table_({{1, "Value", MemberKind::PropGet, {}, ResultKind::I4},
                {2, "Add", MemberKind::Method, {ParamType::I4, ParamType::Bstr}, ResultKind::Bstr},
                {3, "Quiet", MemberKind::Method, {}, ResultKind::NotWritten}}) {}
  const DispatchTable& Table() const override { return table_; }
  HRESULT Invoke(DISPID id, MemberKind, std::span<const Variant> args, Variant& result) override {
    calls++;
    // Copied because the span only views the caller's values, while the tests look at them after
    // the call.
    lastArgs.assign(args.begin(), args.end());
    // Id 1 leaves its result unwritten on purpose, so the value prepared by InvokeFromScript
    // becomes visible.
    if (id == 2) result = Variant::Bstr(u"done");
    // S_FALSE is a success code other than S_OK, which shows that the object's own code is handed
    // back unchanged.
    return id == 3 ? S_FALSE : S_OK;
  }
  int calls = 0;
  std::vector<Variant> lastArgs;

 private:
  DispatchTable table_;
};

TEST(InvokeFromScript, FindsMembersWithoutCaseAndCoercesArguments) {
  Recorder r;
  ASSERT_EQ(r.Table().IdOfName("aDD"), 2);
  EXPECT_FALSE(r.Table().IdOfName("missing").has_value());
  EXPECT_TRUE(r.Table().IsMethod(2));
  EXPECT_FALSE(r.Table().IsMethod(1));

  Variant result;
  // The types are swapped against the declared I4 and Bstr, so both values must be converted: the
  // text "5" to 5 and the number 7 to "7".
  const Variant args[] = {Variant::Bstr(u"5"), Variant::R8(7), Variant::Bstr(u"extra")};
  EXPECT_EQ(InvokeFromScript(r, 2, MemberKind::Method, args, result), S_OK);
  ASSERT_EQ(r.lastArgs.size(), 2u);  // the extra argument is dropped
  EXPECT_EQ(r.lastArgs[0], Variant::I4(5));
  EXPECT_EQ(r.lastArgs[1], Variant::Bstr(u"7"));
  EXPECT_EQ(result, Variant::Bstr(u"done"));
}

TEST(InvokeFromScript, RefusesMissingArgumentsAndBadTypesBeforeTheCall) {
  Recorder r;
  Variant result;
  const Variant one[] = {Variant::R8(1)};
  EXPECT_EQ(InvokeFromScript(r, 2, MemberKind::Method, one, result), DISP_E_PARAMNOTOPTIONAL);
  const Variant bad[] = {Variant::Bstr(u"x"), Variant::Bstr(u"y")};
  EXPECT_EQ(InvokeFromScript(r, 2, MemberKind::Method, bad, result), DISP_E_TYPEMISMATCH);
  // Id 1 exists but only as PropGet, so the kind takes part in the lookup as well as the id.
  EXPECT_EQ(InvokeFromScript(r, 1, MemberKind::PropPut, {}, result), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(r.calls, 0);
}

TEST(InvokeFromScript, PreparesResultsByKind) {
  Recorder r;
  // Starting from an old value shows that the result is reset before the call, even if the object
  // writes nothing.
  Variant result = Variant::Bstr(u"stale");
  EXPECT_EQ(InvokeFromScript(r, 1, MemberKind::PropGet, {}, result), S_OK);
  EXPECT_EQ(result, Variant::I4(0));  // unwritten I4 reads 0
  result = Variant::Bstr(u"stale");
  EXPECT_EQ(InvokeFromScript(r, 3, MemberKind::Method, {}, result), S_FALSE);
  EXPECT_TRUE(result.IsEmpty());  // a result never written reads as undefined
}

class CountingSink : public EventSink {
 public:
  void OnEvent(DISPID id, std::span<const Variant> args) override {
    ids.push_back(id);
    // The first argument is read as text, so events fired at this sink must carry a Bstr first or
    // no arguments.
    if (!args.empty()) names.push_back(args[0].bstr());
  }
  std::vector<DISPID> ids;
  std::vector<std::u16string> names;
};

TEST(ConnectionPoint, FiresToEverySinkUntilUnadvised) {
  ConnectionPoint point;
  auto a = std::make_shared<CountingSink>();
  auto b = std::make_shared<CountingSink>();
  uint32_t ca = point.Advise(a);
  uint32_t cb = point.Advise(b);
  EXPECT_NE(ca, 0u);
  EXPECT_NE(ca, cb);
  Variant arg = Variant::Bstr(u"seal");
  point.Fire(3, std::span<const Variant>(&arg, 1));
  EXPECT_TRUE(point.Unadvise(ca));
  // A cookie works once; the second attempt reports that nothing was removed.
  EXPECT_FALSE(point.Unadvise(ca));
  // Only b is still registered here, so a has seen event 3 alone and b has seen 3 and 4.
  point.Fire(4, std::span<const Variant>(&arg, 1));
  EXPECT_EQ(a->ids, (std::vector<DISPID>{3}));
  EXPECT_EQ(b->ids, (std::vector<DISPID>{3, 4}));
  EXPECT_EQ(b->names.back(), u"seal");
}

}  // namespace
}  // namespace velumar::com
