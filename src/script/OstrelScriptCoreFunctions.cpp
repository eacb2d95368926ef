/*
 * Implements the operators, mathematical functions, comparisons and conversions of the script's
 * integers, floats, booleans and strings, along with a few string functions such as logging and
 * shortcut lookup. Small pure functions do the arithmetic, and handler templates wrap them: a
 * handler unpacks the arguments, applies the function and stores the outcome through EnsureResult.
 * RegisterCoreFunctionHandlers then binds each handler to a function class and a list of argument
 * classes, so one operator such as + has a separate handler for each value class. Integers wrap on
 * overflow, while floats follow the usual floating-point rules and yield infinity or NaN instead
 * of an error. Failures surface as exceptions, mostly EQivScriptError, with EDivByZero and
 * EInvalidOp for arithmetic.
 */
#include "script/OstrelScriptCoreFunctions.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "script/OstrelScriptInternal.h"
#include "ui/OstrelInputs.h"

namespace ostrel {

namespace {

using namespace script_internal;
using F = TQivScriptFunction;

// The value is a plain parameter, so it is fully computed before EnsureResult runs. A handler that
// throws while computing it therefore leaves `r` and `owned` as they were.
void SetInteger(TQivScriptValue*& r, bool& owned, int64_t v) { F::EnsureResult<TQivScriptInteger>(r, owned)->SetValue(v); }
void SetFloat(TQivScriptValue*& r, bool& owned, double v) { F::EnsureResult<TQivScriptFloat>(r, owned)->SetValue(v); }
void SetBoolean(TQivScriptValue*& r, bool& owned, bool v) { F::EnsureResult<TQivScriptBoolean>(r, owned)->SetValue(v); }

// The first argument itself as the result (the conversions of a value to its own class).
void HandlePassThrough(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  // The old result must go before `r` is overwritten, or the pointer to it would be lost.
  // Afterwards `r` refers to a value that belongs to the argument, and `owned` keeps what
  // ReleaseResult left in it.
  F::ReleaseResult(r, owned);
  r = a[0];
}

// ---------------------------------------------------------------------------------------------
// Integers: 64-bit, wrapping through unsigned arithmetic

int64_t WrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
// Signed overflow is undefined in C++, unsigned is not: INT64_MIN - 1 comes out as INT64_MAX.
int64_t WrapSubtract(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
// The low 64 bits of a product are the same for signed and unsigned operands, so negative factors
// come out right: -3 times 4 is -12.
int64_t WrapMultiply(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// INT64_MIN has no positive counterpart and negates to itself.
int64_t WrapNegate(int64_t a) { return static_cast<int64_t>(uint64_t(0) - static_cast<uint64_t>(a)); }

[[noreturn]] void RaiseDivByZero() { throw EDivByZero("Division by zero"); }

// Truncating division; the one quotient that does not fit (INT64_MIN / -1) wraps.
int64_t IntDivide(int64_t a, int64_t b) {
  if (b == 0) RaiseDivByZero();
  // Must come before the division: INT64_MIN / -1 is undefined in C++ and stops the program on
  // some processors. Other quotients are cut toward zero, so -7 / 2 is -3.
  if (b == -1) return WrapNegate(a);
  return a / b;
}
int64_t IntModulo(int64_t a, int64_t b) {
  if (b == 0) RaiseDivByZero();
  // The remainder by -1 is 0 for every `a`, and INT64_MIN % -1 is as undefined as the division.
  if (b == -1) return 0;
  // The remainder takes the sign of `a`: -7 modulo 3 is -1, whereas the float version gives 2.
  return a % b;
}

// Applies Op from left to right, so 10 - 3 - 2 is (10 - 3) - 2 = 5. A single argument comes back
// unchanged, and at least one is required because a[0] is read unconditionally. With IntDivide, a
// zero among the later arguments throws before the result is written.
template <int64_t (*Op)(int64_t, int64_t)>
void HandleIntegerFold(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  int64_t v = IntOf(a[0]);
  for (size_t i = 1; i < a.size(); ++i) v = Op(v, IntOf(a[i]));
  SetInteger(r, owned, v);
}

void HandleIntegerNegate(F&, TArgs a, TQivScriptValue*& r, bool& owned) { SetInteger(r, owned, WrapNegate(IntOf(a[0]))); }

void HandleIntegerModulo(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetInteger(r, owned, IntModulo(IntOf(a[0]), IntOf(a[1])));
}

// By repeated squaring in unsigned 64-bit arithmetic, wrapping like the other operations; a
// negative base wraps the same way, so (-2) ^ 3 is -8. Only a negative exponent (a fraction)
// is refused.
void HandleIntegerPower(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const int64_t base = IntOf(a[0]), exponent = IntOf(a[1]);
  if (exponent < 0)
    throw EQivScriptError("Power function on integer operands expects both arguments to be >= 0");
  uint64_t b = static_cast<uint64_t>(base), e = static_cast<uint64_t>(exponent), result = 1;
  // Throughout the loop, result * b^e equals the wanted power modulo 2^64. For 3 ^ 5: result 3 and
  // e 4, then b 9 and e 2, then b 81 and e 1, then result 243 and e 0. An exponent of 0 skips the
  // loop and gives 1, even for base 0. The step count grows with the bits of the exponent, not its
  // value, so huge exponents finish quickly.
  while (e != 0) {
    if (e % 2 == 0) {
      b *= b;
      e /= 2;
    } else {
      result *= b;
      --e;
    }
  }
  SetInteger(r, owned, static_cast<int64_t>(result));
}

int64_t IntMax(int64_t a, int64_t b) { return b > a ? b : a; }
int64_t IntMin(int64_t a, int64_t b) { return b < a ? b : a; }

void HandleIntegerSqr(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const int64_t v = IntOf(a[0]);
  SetInteger(r, owned, WrapMultiply(v, v));
}
void HandleIntegerSgn(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const int64_t v = IntOf(a[0]);
  SetInteger(r, owned, v > 0 ? 1 : (v < 0 ? -1 : 0));
}
// The absolute value of INT64_MIN does not fit and stays INT64_MIN; the plain -v would be
// undefined there.
void HandleIntegerAbs(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const int64_t v = IntOf(a[0]);
  SetInteger(r, owned, v < 0 ? WrapNegate(v) : v);
}
void HandleIntegerRandom(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const int64_t v = IntOf(a[0]);
  // |INT64_MIN| does not fit: the largest range there is.
  const int64_t range = v == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : (v < 0 ? -v : v);
  // Only the magnitude of the argument counts: -10 and 10 ask for the same range.
  SetInteger(r, owned, Random(range));
}

// The casts are unchecked and rely on AddComparisons registering V for both arguments. Floats
// compare by the usual rules, so NaN equals nothing, itself included, and <> is true for it.
// Strings compare character by character, so "10" is less than "9".
template <class V, class Op>
void HandleCompare(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetBoolean(r, owned, Op{}(static_cast<const V*>(a[0])->Value(), static_cast<const V*>(a[1])->Value()));
}

// A float to an integer through `convert` (a checked conversion of the foundation), its
// refusal of NaN, infinities and values out of range raised as EInvalidOp.
template <int64_t (*Convert)(double)>
void HandleFloatToInteger(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  int64_t v;
  try {
    // Only EConvertError is translated; any other exception passes through unchanged.
    v = Convert(FloatOf(a[0]));
  } catch (const EConvertError& e) {
    throw EInvalidOp(e.Message());
  }
  SetInteger(r, owned, v);
}

void HandleBooleanToInteger(F&, TArgs a, TQivScriptValue*& r, bool& owned) { SetInteger(r, owned, BoolOf(a[0]) ? 1 : 0); }

// Optionally signed decimal digits, nothing else, within the 64-bit range.
bool DecimalToInt64(std::string_view s, int64_t& value) {
  const char* first = s.data();
  const char* last = s.data() + s.size();
  // std::from_chars accepts a leading minus but no plus, so the plus is skipped by hand.
  if (first != last && *first == '+') {
    ++first;
    // Without this test "+-5" would be read as -5 once the plus is skipped.
    if (first != last && *first == '-') return false;
  }
  if (first == last) return false;
  auto [end, error] = std::from_chars(first, last, value, 10);
  // The `end == last` part refuses trailing text such as "12abc" or "12 ", which from_chars would
  // accept up to the first non-digit. A number beyond 64 bits sets `error`.
  return error == std::errc() && end == last;
}

void HandleStringToInteger(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const std::string& s = StringOf(a[0]);
  int64_t v;
  // Malformed text and a number out of range both give the same "is an invalid integer" message.
  // `v` has no value until the parse succeeds, so it is read only after this test.
  if (!DecimalToInt64(s, v))
    throw EQivScriptError(
        Format("Error when converting string \"%s\" to integer: %s", s, Format("\"%s\" is an invalid integer", s)));
  SetInteger(r, owned, v);
}

// ---------------------------------------------------------------------------------------------
// Floats

double FloatAdd(double a, double b) { return a + b; }
double FloatSubtract(double a, double b) { return a - b; }
double FloatMultiply(double a, double b) { return a * b; }
// No zero check as for integers: 1.0 / 0.0 gives infinity and 0.0 / 0.0 gives NaN.
double FloatDivide(double a, double b) { return a / b; }
// A comparison with NaN is false, so `a` is kept. In a fold, a NaN in first place therefore stays
// to the end, while a later one is ignored: the maximum of 1 and NaN is 1.
double FloatMax(double a, double b) { return b > a ? b : a; }
double FloatMin(double a, double b) { return b < a ? b : a; }

// Same scheme as HandleIntegerFold. The order affects rounding: 1e16 + 1 + 1 stays 1e16, because
// each 1 is lost separately.
template <double (*Op)(double, double)>
void HandleFloatFold(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  double v = FloatOf(a[0]);
  for (size_t i = 1; i < a.size(); ++i) v = Op(v, FloatOf(a[i]));
  SetFloat(r, owned, v);
}

template <double (*Op)(double)>
void HandleFloatUnary(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetFloat(r, owned, Op(FloatOf(a[0])));
}

template <double (*Op)(double, double)>
void HandleFloatBinary(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetFloat(r, owned, Op(FloatOf(a[0]), FloatOf(a[1])));
}

// The weight comes first: t = 0.25 between 10 and 20 gives 10 + 0.25 * 10 = 12.5. `t` is not
// clamped, so values outside 0 to 1 extrapolate.
void HandleFloatLerp(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const double t = FloatOf(a[0]), x = FloatOf(a[1]), y = FloatOf(a[2]);
  SetFloat(r, owned, x + t * (y - x));
}

double FloatNegate(double x) { return -x; }
// The floor in double, so that large quotients stay right; the result has the sign of b.
double FloatFloorModulo(double a, double b) { return a - std::floor(a / b) * b; }
// Angles are in radians, as in the standard library functions called here.
double FloatSin(double x) { return std::sin(x); }
double FloatCos(double x) { return std::cos(x); }
double FloatTan(double x) { return std::tan(x); }
double FloatCotan(double x) { return Cot(x); }
double FloatArcSin(double x) { return std::asin(x); }
double FloatArcCos(double x) { return std::acos(x); }
double FloatArcTan(double x) { return std::atan(x); }
double FloatArcCotan(double x) { return ArcCot(x); }
double FloatSinh(double x) { return std::sinh(x); }
double FloatCosh(double x) { return std::cosh(x); }
double FloatTanh(double x) { return std::tanh(x); }
double FloatCotanh(double x) { return 1.0 / std::tanh(x); }
// The logarithms do not throw: 0 gives minus infinity and a negative argument gives NaN.
double FloatLog2(double x) { return std::log2(x); }
double FloatLn(double x) { return std::log(x); }
// The logarithm of x to the base b.
double FloatLog(double b, double x) { return std::log(x) / std::log(b); }
double FloatPower2(double x) { return std::exp2(x); }
double FloatExp(double x) { return std::exp(x); }
// Unlike the integer power, a negative exponent is fine here: 2.0 to the -1.0 is 0.5. A negative
// base with a fractional exponent gives NaN.
double FloatPower(double a, double b) { return std::pow(a, b); }
double FloatSqr(double x) { return x * x; }
double FloatSqrt(double x) { return std::sqrt(x); }
double FloatAbs(double x) { return std::fabs(x); }

// The result is an integer although the argument is a float. NaN fails both comparisons and yields
// 0.
void HandleFloatSgn(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const double v = FloatOf(a[0]);
  SetInteger(r, owned, v > 0 ? 1 : (v < 0 ? -1 : 0));
}

// Draws from a range of 2^32 and divides by the same number, 4294967296. Doubles hold both
// exactly, so the division loses nothing: a draw of 2147483648 gives 0.5.
void HandleFloatRandom(F&, TArgs, TQivScriptValue*& r, bool& owned) {
  SetFloat(r, owned, static_cast<double>(Random(int64_t(1) << 32)) / 4294967296.0);
}

// Doubles hold integers exactly only up to 2^53 in magnitude; 9007199254740993 becomes
// 9007199254740992.
void HandleIntegerToFloat(F&, TArgs a, TQivScriptValue*& r, bool& owned) { SetFloat(r, owned, static_cast<double>(IntOf(a[0]))); }
void HandleBooleanToFloat(F&, TArgs a, TQivScriptValue*& r, bool& owned) { SetFloat(r, owned, BoolOf(a[0]) ? 1.0 : 0.0); }

void HandleStringToFloat(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const std::string& s = StringOf(a[0]);
  double v;
  try {
    v = StrToFloatWithDot(s);
  } catch (const EConvertError& e) {
    // Keeps the parser's message as the tail of the script error, so the reason for the refusal is
    // not lost.
    throw EQivScriptError(Format("Error when converting string \"%s\" to float: %s", s, e.Message()));
  }
  SetFloat(r, owned, v);
}

// ---------------------------------------------------------------------------------------------
// Booleans

void HandleOr(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  // Starts from false, the neutral value of "or"; HandleAnd starts from true for the same reason.
  // The short circuit only skips reading further values, since the handler receives them already
  // computed.
  bool v = false;
  for (TQivScriptValue* x : a) v = v || BoolOf(x);
  SetBoolean(r, owned, v);
}
void HandleAnd(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  bool v = true;
  for (TQivScriptValue* x : a) v = v && BoolOf(x);
  SetBoolean(r, owned, v);
}
void HandleNot(F&, TArgs a, TQivScriptValue*& r, bool& owned) { SetBoolean(r, owned, !BoolOf(a[0])); }
void HandleIntegerToBoolean(F&, TArgs a, TQivScriptValue*& r, bool& owned) { SetBoolean(r, owned, IntOf(a[0]) != 0); }
// NaN differs from 0.0 and so converts to true; negative zero equals it and converts to false.
void HandleFloatToBoolean(F&, TArgs a, TQivScriptValue*& r, bool& owned) { SetBoolean(r, owned, FloatOf(a[0]) != 0.0); }

// Only the two words are accepted. Text such as "1" is refused, although the integer 1 converts to
// true.
void HandleStringToBoolean(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const std::string& s = StringOf(a[0]);
  if (SameText(s, "false"))
    SetBoolean(r, owned, false);
  else if (SameText(s, "true"))
    SetBoolean(r, owned, true);
  else
    throw EQivScriptError(Format(
        "Error when converting string \"%s\" to boolean: invalid value, must be \"false\" or \"true\"", s));
}

// ---------------------------------------------------------------------------------------------
// Strings

void HandleStringAdd(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  // The length is added up in bytes and checked before anything is joined, so an oversized string
  // is never built. A length equal to the limit passes.
  const int64_t length = static_cast<int64_t>(StringOf(a[0]).size() + StringOf(a[1]).size());
  if (length > ContentLimits().ScriptStringLength)
    throw EQivScriptError(Format("OstrelScript string too long: %d bytes, the limit is %d", length,
                                 ContentLimits().ScriptStringLength));
  F::EnsureResult<TQivScriptString>(r, owned)->SetValueConcatenated(StringOf(a[0]), StringOf(a[1]));
}

void HandleIntegerToString(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  // The longest case, -9223372036854775808, takes 20 characters, so 24 always suffice and the
  // error code can be ignored. std::to_chars writes no terminating zero, which is why the length
  // is taken from `end`.
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), IntOf(a[0]));
  (void)error;
  F::EnsureResult<TQivScriptString>(r, owned)->SetValue(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}
void HandleFloatToString(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  F::EnsureResult<TQivScriptString>(r, owned)->SetValue(FloatToStrWithDot(FloatOf(a[0])));
}
void HandleBooleanToString(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  F::EnsureResult<TQivScriptString>(r, owned)->SetValue(BoolOf(a[0]) ? "true" : "false");
}

// Besides logging, it gives its argument back as the result, so the call can stand inside a larger
// expression.
void HandleWriteln(F& f, TArgs a, TQivScriptValue*& r, bool& owned) {
  LogLine("OstrelScript", "Writeln: " + StringOf(a[0]));
  HandlePassThrough(f, a, r, owned);
}

void HandleCharacterFromCode(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const int64_t code = IntOf(a[0]);
  const char c = static_cast<char>(static_cast<unsigned char>(code));
  // Codes outside 0 to 255 give an empty string instead of an error. Code 65 gives "A", and code 0
  // a one-character string holding a zero byte, because the length is passed explicitly.
  F::EnsureResult<TQivScriptString>(r, owned)->SetValue(code >= 0 && code <= 255 ? std::string_view(&c, 1) : std::string_view());
}

void HandleShortcut(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const std::string& name = StringOf(a[0]);
  std::string text;
  // An unknown name and a missing shortcut list both produce an explanatory text as the result, so
  // this handler raises no script error for either.
  if (const TInputShortcutList* all = InputShortcutsAll()) {
    if (const TInputShortcut* shortcut = all->FindName(name))
      text = shortcut->Description();
    else
      text = Format("(shortcut name \"%s\" undefined)", name);
  } else {
    text = "input names not available (finalization of OstrelInputs unit is already done)";
  }
  F::EnsureResult<TQivScriptString>(r, owned)->SetValue(text);
}

// ---------------------------------------------------------------------------------------------
// Registration

// The six comparisons of one value class, in the order >, <, >=, <=, =, <>.
template <class V>
void AddComparisons() {
  // Both operands share the class V, so these registrations compare like with like only.
  const TClassInfo* c = &V::StaticClass();
  AddHandler(&HandleCompare<V, std::greater<>>, Fn<TQivScriptGreater>(), {c, c});
  AddHandler(&HandleCompare<V, std::less<>>, Fn<TQivScriptLesser>(), {c, c});
  AddHandler(&HandleCompare<V, std::greater_equal<>>, Fn<TQivScriptGreaterEq>(), {c, c});
  AddHandler(&HandleCompare<V, std::less_equal<>>, Fn<TQivScriptLesserEq>(), {c, c});
  AddHandler(&HandleCompare<V, std::equal_to<>>, Fn<TQivScriptEqual>(), {c, c});
  AddHandler(&HandleCompare<V, std::not_equal_to<>>, Fn<TQivScriptNotEqual>(), {c, c});
}

}  // namespace

// Every class list below repeats a single class, so no handler registered here takes integers and
// floats together. Handlers added with a final `true` loop over all their arguments; the others
// read fixed positions and need exactly the classes listed.
void RegisterCoreFunctionHandlers() {
  const TClassInfo* I = &TQivScriptInteger::StaticClass();
  const TClassInfo* D = &TQivScriptFloat::StaticClass();
  const TClassInfo* B = &TQivScriptBoolean::StaticClass();
  const TClassInfo* S = &TQivScriptString::StaticClass();

  // Integers.
  AddHandler(&HandleIntegerFold<WrapAdd>, Fn<TQivScriptAdd>(), {I}, true);
  AddHandler(&HandleIntegerFold<WrapSubtract>, Fn<TQivScriptSubtract>(), {I}, true);
  AddHandler(&HandleIntegerNegate, Fn<TQivScriptNegate>(), {I});
  AddHandler(&HandleIntegerFold<WrapMultiply>, Fn<TQivScriptMultiply>(), {I}, true);
  AddHandler(&HandleIntegerFold<IntDivide>, Fn<TQivScriptDivide>(), {I}, true);
  AddHandler(&HandleIntegerModulo, Fn<TQivScriptModulo>(), {I, I});
  AddHandler(&HandleIntegerPower, Fn<TQivScriptPower>(), {I, I});
  AddHandler(&HandleIntegerFold<IntMax>, Fn<TQivScriptMax>(), {I}, true);
  AddHandler(&HandleIntegerFold<IntMin>, Fn<TQivScriptMin>(), {I}, true);
  AddHandler(&HandleIntegerSqr, Fn<TQivScriptSqr>(), {I});
  AddHandler(&HandleIntegerSgn, Fn<TQivScriptSgn>(), {I});
  AddHandler(&HandleIntegerAbs, Fn<TQivScriptAbs>(), {I});
  AddHandler(&HandleIntegerRandom, Fn<TQivScriptRandom>(), {I});
  AddComparisons<TQivScriptInteger>();
  // A value already of the target class is handed through as it is, with no new value made; the
  // float, boolean and string conversions do the same.
  AddHandler(&HandlePassThrough, Fn<TQivScriptInt>(), {I});
  AddHandler(&HandleFloatToInteger<Trunc>, Fn<TQivScriptInt>(), {D});
  AddHandler(&HandleBooleanToInteger, Fn<TQivScriptInt>(), {B});
  AddHandler(&HandleStringToInteger, Fn<TQivScriptInt>(), {S});

  // Floats.
  AddHandler(&HandleFloatFold<FloatAdd>, Fn<TQivScriptAdd>(), {D}, true);
  AddHandler(&HandleFloatFold<FloatSubtract>, Fn<TQivScriptSubtract>(), {D}, true);
  AddHandler(&HandleFloatFold<FloatMultiply>, Fn<TQivScriptMultiply>(), {D}, true);
  AddHandler(&HandleFloatFold<FloatDivide>, Fn<TQivScriptDivide>(), {D}, true);
  AddHandler(&HandleFloatLerp, Fn<TQivScriptLerp>(), {D, D, D});
  AddHandler(&HandleFloatUnary<FloatNegate>, Fn<TQivScriptNegate>(), {D});
  // The result follows the divisor's sign: for -7.0 and 3.0 the floor of -2.33 is -3, and -7 + 9 =
  // 2. Scripts that switch between integers and floats get different results for negative
  // operands.
  AddHandler(&HandleFloatBinary<FloatFloorModulo>, Fn<TQivScriptModulo>(), {D, D});
  AddHandler(&HandleFloatUnary<FloatSin>, Fn<TQivScriptSin>(), {D});
  AddHandler(&HandleFloatUnary<FloatCos>, Fn<TQivScriptCos>(), {D});
  AddHandler(&HandleFloatUnary<FloatTan>, Fn<TQivScriptTan>(), {D});
  AddHandler(&HandleFloatUnary<FloatCotan>, Fn<TQivScriptCotan>(), {D});
  AddHandler(&HandleFloatUnary<FloatArcSin>, Fn<TQivScriptArcSin>(), {D});
  AddHandler(&HandleFloatUnary<FloatArcCos>, Fn<TQivScriptArcCos>(), {D});
  AddHandler(&HandleFloatUnary<FloatArcTan>, Fn<TQivScriptArcTan>(), {D});
  AddHandler(&HandleFloatUnary<FloatArcCotan>, Fn<TQivScriptArcCotan>(), {D});
  AddHandler(&HandleFloatUnary<FloatSinh>, Fn<TQivScriptSinh>(), {D});
  AddHandler(&HandleFloatUnary<FloatCosh>, Fn<TQivScriptCosh>(), {D});
  AddHandler(&HandleFloatUnary<FloatTanh>, Fn<TQivScriptTanh>(), {D});
  AddHandler(&HandleFloatUnary<FloatCotanh>, Fn<TQivScriptCotanh>(), {D});
  AddHandler(&HandleFloatUnary<FloatLog2>, Fn<TQivScriptLog2>(), {D});
  AddHandler(&HandleFloatUnary<FloatLn>, Fn<TQivScriptLn>(), {D});
  // The base is the first argument: base 2 and value 8 give ln 8 / ln 2 = 3, up to rounding.
  AddHandler(&HandleFloatBinary<FloatLog>, Fn<TQivScriptLog>(), {D, D});
  AddHandler(&HandleFloatUnary<FloatPower2>, Fn<TQivScriptPower2>(), {D});
  AddHandler(&HandleFloatUnary<FloatExp>, Fn<TQivScriptExp>(), {D});
  AddHandler(&HandleFloatBinary<FloatPower>, Fn<TQivScriptPower>(), {D, D});
  AddHandler(&HandleFloatUnary<FloatSqr>, Fn<TQivScriptSqr>(), {D});
  AddHandler(&HandleFloatUnary<FloatSqrt>, Fn<TQivScriptSqrt>(), {D});
  AddHandler(&HandleFloatFold<FloatMax>, Fn<TQivScriptMax>(), {D}, true);
  AddHandler(&HandleFloatFold<FloatMin>, Fn<TQivScriptMin>(), {D}, true);
  AddHandler(&HandleFloatSgn, Fn<TQivScriptSgn>(), {D});
  AddHandler(&HandleFloatUnary<FloatAbs>, Fn<TQivScriptAbs>(), {D});
  // The empty class list is the form without arguments, which tells it apart from the integer
  // random above.
  AddHandler(&HandleFloatRandom, Fn<TQivScriptRandom>(), {});
  // The three roundings and the float case of TQivScriptInt share one template and differ only in
  // the conversion passed to it, so all four raise EInvalidOp for values that do not fit.
  AddHandler(&HandleFloatToInteger<Ceil>, Fn<TQivScriptCeil>(), {D});
  AddHandler(&HandleFloatToInteger<Floor>, Fn<TQivScriptFloor>(), {D});
  AddHandler(&HandleFloatToInteger<Round>, Fn<TQivScriptRound>(), {D});
  AddComparisons<TQivScriptFloat>();
  AddHandler(&HandleIntegerToFloat, Fn<TQivScriptFloatFun>(), {I});
  AddHandler(&HandlePassThrough, Fn<TQivScriptFloatFun>(), {D});
  AddHandler(&HandleBooleanToFloat, Fn<TQivScriptFloatFun>(), {B});
  AddHandler(&HandleStringToFloat, Fn<TQivScriptFloatFun>(), {S});

  // Booleans.
  AddHandler(&HandleOr, Fn<TQivScriptOr>(), {B}, true);
  AddHandler(&HandleAnd, Fn<TQivScriptAnd>(), {B}, true);
  AddHandler(&HandleNot, Fn<TQivScriptNot>(), {B});
  AddComparisons<TQivScriptBoolean>();
  AddHandler(&HandleIntegerToBoolean, Fn<TQivScriptBool>(), {I});
  AddHandler(&HandleFloatToBoolean, Fn<TQivScriptBool>(), {D});
  AddHandler(&HandlePassThrough, Fn<TQivScriptBool>(), {B});
  AddHandler(&HandleStringToBoolean, Fn<TQivScriptBool>(), {S});

  // Strings.
  AddHandler(&HandleStringAdd, Fn<TQivScriptAdd>(), {S, S});
  // Registered for exactly two strings, addition joins a longer chain pair by pair, and the length
  // limit is tested at each step.
  AddComparisons<TQivScriptString>();
  AddHandler(&HandleIntegerToString, Fn<TQivScriptStringFun>(), {I});
  AddHandler(&HandleFloatToString, Fn<TQivScriptStringFun>(), {D});
  AddHandler(&HandleBooleanToString, Fn<TQivScriptStringFun>(), {B});
  AddHandler(&HandlePassThrough, Fn<TQivScriptStringFun>(), {S});
  AddHandler(&HandleWriteln, Fn<TQivScriptWriteln>(), {S});
  AddHandler(&HandleCharacterFromCode, Fn<TQivScriptCharacterFromCode>(), {I});
  AddHandler(&HandleShortcut, Fn<TQivScriptShortcut>(), {S});
}

}  // namespace ostrel
