/*
 * Runs the utility routines and the TStructList family against tables of inputs and expected
 * results, streaming the input into many of the checks so that a failing row can be identified.
 * Error paths mostly go through one helper that turns a raised exception into its text, so the
 * wording is compared as well as the type. There is no shared fixture, but some tests touch
 * process-wide state such as errno, the console flag and the message box hook; they set it just
 * before use, and the flag and the hook are put back at the end. The last two tests compare the
 * dot-only number routines with their general counterparts instead of with fixed texts.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "OstrelCommaLocaleTestSupport.h"
#include "base/OstrelUtils.h"

using namespace ostrel;

namespace {

using testing_locale::WithCommaLocale;

// The caller names E and the compiler deduces F. Only E and its descendants are caught, so an
// exception of another type leaves this function and fails the test. When body returns normally,
// the placeholder text makes a comparison with the expected message fail readably.
template <class E, class F>
std::string MessageOf(F body) {
  try {
    body();
  } catch (const E& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Platform and build

TEST(OstrelUtils, Platforms) {
  EXPECT_EQ(ThisPlatform(), TOstrelPlatform::opDesktop);
  EXPECT_EQ(PlatformName(TOstrelPlatform::opNintendoSwitch), "Nintendo Switch");
  // The lookup ignores letter case, so the all-lower-case text finds the platform whose name is
  // written "Nintendo Switch". An unknown name raises with the name quoted; there is no fallback
  // platform.
  EXPECT_EQ(PlatformFromName("nintendo switch"), TOstrelPlatform::opNintendoSwitch);
  EXPECT_EQ(PlatformFromName("desktop"), TOstrelPlatform::opDesktop);
  EXPECT_EQ(PlatformFromName("IOS"), TOstrelPlatform::opIOS);
  EXPECT_EQ(MessageOf<Exception>([] { PlatformFromName("Linux"); }),
            "Invalid platform name \"Linux\"");
#if defined(__x86_64__)
  EXPECT_EQ(PlatformDescription(),
            "Desktop, OS: Linux, CPU: x86_64 (this exe is using 64-bit architecture)");
#endif
  std::string compiler = CompilerDescription();
  EXPECT_TRUE(StartsStr("GCC ", compiler) || StartsStr("Clang ", compiler)) << compiler;
  EXPECT_NE(compiler.find('.'), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Exceptions

TEST(OstrelUtils, InternalErrorAndCheck) {
  const std::string prefix =
      "Internal error occured. Please submit a bugreport providing this information to the "
      "developers: ";
  // The constructor puts the prefix in front. CreateFmt must fill in the arguments first and then
  // add the prefix once, giving "count 7" after it.
  EXPECT_EQ(EInternalError("bad state").Message(), prefix + "bad state");
  EXPECT_EQ(EInternalError::CreateFmt("count %d", 7).Message(), prefix + "count 7");
  EXPECT_STREQ(EInternalError("x").ClassName(), "EInternalError");
  EXPECT_NO_THROW(Check(true, "never"));
  EXPECT_EQ(MessageOf<ECheckFailed>([] { Check(false, "size must be > 0"); }), "size must be > 0");
  ETransformedResultInvalid t("w = 0");
  // The pointer form of dynamic_cast gives null on a mismatch instead of throwing. A non-null
  // result shows that a handler for EVectorInvalidOp also receives ETransformedResultInvalid.
  EXPECT_NE(dynamic_cast<EVectorInvalidOp*>(&t), nullptr);
  EXPECT_STREQ(t.ClassName(), "ETransformedResultInvalid");
}

// The forms differ by exception type and by message. EShortErrorMessage gives its bare text, other
// exceptions get a header with the class name, a CR LF and then the message. An empty message
// leaves only the header, even for EShortErrorMessage, and a null pointer gives an empty text.
TEST(OstrelUtils, ExceptionMessageTextForms) {
  struct Case {
    // An exception_ptr lets one table hold unrelated types, including a thrown int, which has
    // neither a class name nor a message and so appears as "unknown". For EInOutError the code
    // adds its text in brackets: 100 gives "(End of File)", while 500 has no text and adds
    // nothing.
    std::exception_ptr E;
    std::string Expected;
  };
  const Case cases[] = {
      {std::make_exception_ptr(EShortErrorMessage("Invalid option --x")), "Invalid option --x"},
      {std::make_exception_ptr(Exception("Invalid option --x")),
       "Exception \"Exception\":\r\nInvalid option --x"},
      {std::make_exception_ptr(EShortErrorMessage("")), "Exception \"EShortErrorMessage\""},
      {std::make_exception_ptr(EReadError()), "Exception \"EReadError\":\r\nStream read error"},
      {std::make_exception_ptr(std::runtime_error("disk gone")),
       "Exception \"std::runtime_error\":\r\ndisk gone"},
      {std::make_exception_ptr(42), "Exception \"unknown\""},
      {std::make_exception_ptr(EInOutError("Cannot read", 100)),
       "Exception \"EInOutError\":\r\nCannot read (End of File)"},
      {std::make_exception_ptr(EInOutError("Cannot read", 500)),
       "Exception \"EInOutError\":\r\nCannot read"},
      {std::exception_ptr(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExceptionMessageText(c.E), c.Expected);
  // The same through the reference overload.
  EXPECT_EQ(ExceptionMessageText(EShortErrorMessage("alone")), "alone");
}

// A few codes have fixed texts and ENOENT takes the system's. That one is compared with
// SysErrorMessage so the test does not depend on the system's wording. Codes 0, 200 and -1 give an
// empty text.
TEST(OstrelUtils, InOutErrorCodeTexts) {
  const std::pair<int, std::string> cases[] = {
      {103, "File not open"}, {100, "End of File"},       {101, "Disk Full"},
      {107, "File already open"}, {106, "Error in formatted input"},
      {0, ""},   {200, ""}, {-1, ""}, {ENOENT, SysErrorMessage(ENOENT)},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(InOutErrorCodeText(code), text) << code;
}

TEST(OstrelUtils, CheckOSResult) {
  EXPECT_NO_THROW(CheckOSResult(true));
  EXPECT_NO_THROW(CheckOSResultAt(true, "unused"));
  // The failure text comes from errno, so it is set right before the call: a library call in
  // between may overwrite it. It is set again before the second check for the same reason.
  errno = ENOENT;
  std::string plain = MessageOf<EOSError>([] { CheckOSResult(false); });
  EXPECT_NE(plain.find(SysErrorMessage(ENOENT)), std::string::npos) << plain;
  errno = ENOENT;
  // The expected text is built from the plain message, which pins the form "context: plain
  // message" without fixing the system's wording.
  EXPECT_EQ(MessageOf<EOSError>([] { CheckOSResultAt(false, "Opening \"a.txt\""); }),
            "Opening \"a.txt\": " + plain);
}

// ---------------------------------------------------------------------------------------------
// Small routines

TEST(OstrelUtils, ArrayIndexAndIfThen) {
  const std::vector<std::string> arr = {"one", "Two", "two"};
  EXPECT_EQ(ArrayIndexOfStr("two", arr), 2);
  EXPECT_EQ(ArrayIndexOfStr("TWO", arr), -1);
  // Indexes start at 0 and the first match wins: ignoring case, "TWO" matches both "Two" at 1 and
  // "two" at 2, and 1 is returned. A text that is not found gives -1, as does an empty list.
  EXPECT_EQ(ArrayIndexOfStrCase("TWO", arr, true), 1);
  EXPECT_EQ(ArrayIndexOfStrCase("TWO", arr, false), -1);
  EXPECT_EQ(ArrayIndexOfStr("b", {"a", "b"}), 1);
  EXPECT_EQ(ArrayIndexOfStrCase("B", {"a", "b"}, true), 1);
  EXPECT_EQ(ArrayIndexOfStr("x", std::vector<std::string>{}), -1);
  EXPECT_EQ(IfThenStr(false, "a", "b"), "b");
  EXPECT_EQ(IfThenInt(true, 1, 2), 1);
  EXPECT_EQ(IfThenFloat(false, 1.5, 2.5), 2.5);
}

// ---------------------------------------------------------------------------------------------
// Numbers and text with '.'

TEST(OstrelUtils, WithDotIgnoresACommaLocale) {
  // The table has to be built inside this body, because the conversions run while its rows are
  // initialized. Built outside, they would run before the comma locale is set and prove nothing
  // about it.
  WithCommaLocale([] {
    struct Case {
      std::string Got, Expected;
    };
    // With "%n" there are two decimals by default and no thousands separators, so 1234567.891
    // gives "1234567.89". In "%12.1n" the nine characters of "1234567.9" are padded to twelve with
    // three spaces. "%1:s%0:n" picks the arguments by index, so the text comes before the number.
    const Case cases[] = {
        {FormatWithDot("%.2f", 1.5), "1.50"},
        {FormatWithDot("%f and %d", 2.25, 3), "2.25 and 3"},
        {FormatWithDot("%n", 1234567.891), "1234567.89"},
        {FormatWithDot("%12.1n|", 1234567.891), "   1234567.9|"},
        {FormatWithDot("100%% %1:s%0:n", 0.5, "x"), "100% x0.50"},
        {FloatToStrWithDot(0.1), "0.1"},
        {FloatToStrWithDot(-1234.5), "-1234.5"},
        {FloatToStrWithDot(1e-7), "1E-7"},
        {FloatToStrFWithDot(1234.5, TFloatFormat::ffNumber, 15, 1), "1234.5"},
        {FloatToStrFWithDot(1.25, TFloatFormat::ffFixed, 15, 3), "1.250"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Got, c.Expected);
    EXPECT_DOUBLE_EQ(StrToFloatWithDot("2.5"), 2.5);
    // A comma is refused even while the locale uses one, so the default -1 comes back.
    EXPECT_DOUBLE_EQ(StrToFloatDefWithDot("2,5", -1), -1);
    float f = 7;
    // The exponent is applied before the value is stored: -0.125 times 10 is -1.25, which a float
    // holds exactly, so the check below can use plain equality.
    EXPECT_TRUE(TryStrToFloatWithDot("-0.125e1", f));
    EXPECT_EQ(f, -1.25f);
  });
  // Back outside the body the separator is a dot again, so later tests do not inherit the comma.
  EXPECT_EQ(LocaleDecimalSeparator(), '.');
}

TEST(OstrelUtils, WithDotParsingErrors) {
  // The last text consists of 256 digits and is refused although each character is valid in a
  // number.
  for (const std::string& bad : std::vector<std::string>{"", "1,5", "1.5x", "abc", ".", "1e", std::string(256, '1')}) {
    float f = 7;
    EXPECT_FALSE(TryStrToFloatWithDot(bad, f)) << bad;
    // A default placed in the variable beforehand is lost when parsing fails. Callers that want a
    // fallback value need StrToFloatDefWithDot.
    EXPECT_EQ(f, 0.0f) << "value is written also on bad text";
    EXPECT_EQ(StrToFloatDefWithDot(bad, 3.5), 3.5);
  }
  EXPECT_EQ(MessageOf<EConvertError>([] { StrToFloatWithDot("1,5"); }),
            "\"1,5\" is an invalid float");
  EXPECT_EQ(MessageOf<EConvertError>([] { FormatWithDot("%n %", 1.0); }),
            "Format '%n %' invalid or incompatible with argument");
  EXPECT_THROW(FormatWithDot("%n", "text"), EConvertError);
}

// ---------------------------------------------------------------------------------------------
// Float -> integer

TEST(OstrelUtils, RoundingTiesToEven) {
  // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The value 0.49999999999999994 is
  // the largest double below 0.5; adding 0.5 and taking the floor would give 1, because the sum
  // itself rounds up to 1.0. The double 1e15 + 0.5 is exact, so it is a true tie and goes down to
  // the even 1e15.
  struct Case {
    double V;
    int64_t Round, Trunc, Floor, Ceil;
  };
  const Case cases[] = {
      {2.5, 2, 2, 2, 3},      {3.5, 4, 3, 3, 4},    {-2.5, -2, -2, -3, -2},
      {-0.5, 0, 0, -1, 0},    {0.49999999999999994, 0, 0, 0, 1},
      {-1.7, -2, -1, -2, -1}, {1e15 + 0.5, 1000000000000000, 1000000000000000, 1000000000000000,
                               1000000000000001},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Round(c.V), c.Round) << c.V;
    EXPECT_EQ(Trunc(c.V), c.Trunc) << c.V;
    EXPECT_EQ(Floor(c.V), c.Floor) << c.V;
    EXPECT_EQ(Ceil(c.V), c.Ceil) << c.V;
  }
  // The range is checked on the result, not on the input. -2147483648.4 lies below the smallest
  // int32 but rounds into range, and 2147483647.9 lies above the largest but truncates into range.
  EXPECT_EQ(RoundInt(-2147483648.4), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(TruncInt(2147483647.9), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(RoundClampByte(127.5), 128);
  EXPECT_EQ(RoundClampByte(128.5), 128);
  EXPECT_EQ(RoundClampByte(300), 255);
  EXPECT_EQ(RoundClampByte(-3), 0);
  // Infinity has a nearest bound, so the clamping version accepts it where Floor raises. NaN has
  // none and still raises, as the next test checks.
  EXPECT_EQ(RoundClampByte(-HUGE_VAL), 0);
  EXPECT_EQ(Clamped(5, 0, 3), 3);
  float v = -1;
  ClampVar(v, 0.0f, 1.0f);
  EXPECT_EQ(v, 0.0f);
}

TEST(OstrelUtils, FloatToIntegerRefusesNanAndInfinity) {
  const double nan = std::nan("");
  EXPECT_EQ(MessageOf<EConvertError>([&] { Round(nan); }), "Cannot convert Nan to an integer");
  EXPECT_EQ(MessageOf<EConvertError>([] { Trunc(HUGE_VAL); }), "Cannot convert +Inf to an integer");
  EXPECT_EQ(MessageOf<EConvertError>([] { Floor(-HUGE_VAL); }), "Cannot convert -Inf to an integer");
  // 3e9 is above the int32 limit of 2147483647, and 1e19 further down is above the int64 limit of
  // about 9.22e18. The message shows the value and the width of the target.
  EXPECT_EQ(MessageOf<EConvertError>([] { RoundInt(3e9); }),
            "Cannot convert 3000000000 to a 32-bit integer: out of range");
  EXPECT_EQ(MessageOf<EConvertError>([] { Ceil(1e19); }),
            "Cannot convert 1E19 to a 64-bit integer: out of range");
  EXPECT_THROW(RoundInt(2147483647.5), EConvertError);  // rounds to 2^31
  EXPECT_THROW(RoundClampByte(nan), EConvertError);
}

// ---------------------------------------------------------------------------------------------
// Integer and floating-point routines

TEST(OstrelUtils, IntegerRoutines) {
  // The result lies in 0..Max with both ends included, so the period is Max + 1. For 3 - 25 = -22
  // with Max 9, adding 30 gives 8. The sum and the period can both exceed 32 bits: 2147483647
  // twice is 4294967294, and less 2147483648 that is 2147483646.
  struct WrapCase {
    int32_t Value, Change, Max, Expected;
  };
  for (const auto& c : {WrapCase{0, -1, 9, 9}, WrapCase{9, 1, 9, 0}, WrapCase{3, -25, 9, 8},
                        WrapCase{5, 0, 0, 0}, WrapCase{2147483647, 2147483647, 2147483647, 2147483646},
                        WrapCase{0, -2147483647 - 1, 9, 2}})
    EXPECT_EQ(WrapAddInt(c.Value, c.Change, c.Max), c.Expected) << c.Value << " " << c.Change;
  EXPECT_THROW(WrapAddInt(1, 1, -1), EInvalidArgument);

  // Zero has no set bit, hence -1. For 1000 the highest bit is 9, because 512 <= 1000 < 1024.
  EXPECT_EQ(HighestBitIndex(0), -1);
  EXPECT_EQ(HighestBitIndex(1), 0);
  EXPECT_EQ(HighestBitIndex(0x80000000u), 31);
  EXPECT_EQ(HighestBitIndex(1000), 9);
  EXPECT_FALSE(IsPowerOf2(0));
  EXPECT_TRUE(IsPowerOf2(1));
  EXPECT_TRUE(IsPowerOf2(0x80000000u));
  EXPECT_FALSE(IsPowerOf2(6));

  EXPECT_EQ(RoundUpToMultiple(5, 4), 8);
  EXPECT_EQ(RoundUpToMultiple(8, 4), 8);
  EXPECT_EQ(RoundUpToMultiple(-5, 4), 0);
  // Dividing the smallest int32 by -1 overflows in C++, for the remainder operator too, so this
  // pair has to avoid that division. The value is already a multiple of -1 and comes back
  // unchanged.
  EXPECT_EQ(RoundUpToMultiple(-2147483647 - 1, -1), -2147483647 - 1);
  EXPECT_THROW(RoundUpToMultiple(5, 0), EInvalidArgument);
  EXPECT_EQ(DivRoundUp(10u, 4u), 3u);
  // Adding Divisor - 1 before dividing would wrap here: 0xFFFFFFFF + 1 is 0 in 32 bits, and the
  // result would be 0. The signed case below would overflow in the same way.
  EXPECT_EQ(DivRoundUp(0xFFFFFFFFu, 2u), 0x80000000u);
  EXPECT_EQ(DivRoundUp(2147483647, 2), 1073741824);
  EXPECT_THROW(DivRoundUp(1u, 0u), EInvalidArgument);

  EXPECT_EQ(IntPow(3, 4), 81);
  EXPECT_EQ(IntPow(-2, 3), -8);
  EXPECT_EQ(IntPow(7, 0), 1);
  // Overflow keeps the low 32 bits: 2^31 becomes the smallest int32 and 2^32 becomes 0. A negative
  // exponent raises.
  EXPECT_EQ(IntPow(2, 31), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(IntPow(2, 32), 0);
  EXPECT_THROW(IntPow(2, -1), EInvalidArgument);

  uint32_t m = 5;
  KeepMax(m, 3);
  KeepMax(m, 9);
  EXPECT_EQ(m, 9u);
  EXPECT_EQ(SwapEndian32(0x11223344u), 0x44332211u);
  EXPECT_EQ(LittleEndianToNativeSingle(1.5f), 1.5f);

  int f, s;
  // One routine gives the remaining axes in ascending order, the other gives those that follow the
  // axis and wrap around. They differ only for axis 1: (0, 2) against (2, 0).
  const int two[3][2] = {{1, 2}, {0, 2}, {0, 1}}, cyclic[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  for (int axis = 0; axis < 3; ++axis) {
    OtherTwoAxes(axis, f, s);
    EXPECT_EQ(f, two[axis][0]);
    EXPECT_EQ(s, two[axis][1]);
    OtherAxesCyclic(axis, f, s);
    EXPECT_EQ(f, cyclic[axis][0]);
    EXPECT_EQ(s, cyclic[axis][1]);
  }
  EXPECT_THROW(OtherTwoAxes(3, f, s), ERangeError);
}

// The quotient and remainder are 32-bit: quotients beyond 16 bits must not wrap.
TEST(OstrelUtils, FloorDivModHas32BitResults) {
  // The quotient is rounded down, not toward zero, which keeps the remainder in 0..Divisor-1. For
  // -7 / 3, C++ division gives -2 with remainder -1; here it is -3 with remainder 2. Zero and
  // negative divisors are refused.
  struct Case {
    int32_t Dividend, Divisor, Quotient, Remainder;
  };
  const Case cases[] = {
      {-7, 3, -3, 2},
      {7, 3, 2, 1},
      {-6, 3, -2, 0},
      {1000000, 3, 333333, 1},
      {-1000000, 7, -142858, 6},
      {2147483647, 2, 1073741823, 1},
      {-2147483647 - 1, 1, -2147483647 - 1, 0},
      {-2147483647 - 1, 65535, -32769, 32767},
      {-2147483647 - 1, 3, -715827883, 1},
  };
  for (const auto& c : cases) {
    int32_t q = 0, r = 0;
    FloorDivMod(c.Dividend, c.Divisor, q, r);
    EXPECT_EQ(q, c.Quotient) << c.Dividend << " / " << c.Divisor;
    EXPECT_EQ(r, c.Remainder) << c.Dividend << " / " << c.Divisor;
    // The product needs 64 bits: -32769 * 65535 is -2147516415, below the int32 range, and only
    // adding the remainder 32767 brings it back to the dividend.
    EXPECT_EQ(int64_t(q) * c.Divisor + r, c.Dividend);
  }
  int32_t q, r;
  EXPECT_THROW(FloorDivMod(5, 0, q, r), EInvalidArgument);
  EXPECT_THROW(FloorDivMod(5, -3, q, r), EInvalidArgument);
}

TEST(OstrelUtils, FloatRoutines) {
  const double twoPi = 6.283185307179586;
  EXPECT_NEAR(FloatModulo(-1, twoPi), twoPi - 1, 1e-6);
  EXPECT_NEAR(FloatModulo(7, twoPi), 7 - twoPi, 1e-12);
  EXPECT_NEAR(FloatModulo(-twoPi, twoPi), twoPi, 1e-6);
  EXPECT_EQ(FloatModulo(0, twoPi), 0);
  EXPECT_THROW(FloatModulo(1, 0), EConvertError);
  EXPECT_THROW(FloatModulo(std::nan(""), 1), EConvertError);

  int64_t q;
  double r;
  FloatDivMod(7.5, 2, q, r);
  EXPECT_EQ(q, 3);
  EXPECT_EQ(r, 1.5);
  // The quotient 10000000000 does not fit in 32 bits, which is why q is an int64_t.
  FloatDivMod(1e10, 1, q, r);
  EXPECT_EQ(q, 10000000000);

  // The interpolation takes the shorter way round the circle. From 0.1 to 2*pi - 0.1 that way
  // crosses 0, so the midpoint is angle 0 and not pi. Rounding may leave it just above 0 or just
  // below a full turn, so both are accepted.
  float a = AngleLerp(0.5f, 0.1f, float(twoPi - 0.1));
  EXPECT_TRUE(std::fabs(a) < 1e-5 || std::fabs(a - twoPi) < 1e-5) << a;
  EXPECT_NEAR(AngleLerp(0.25f, 0, 2), 0.5, 1e-6);
  EXPECT_NEAR(AngleLerp(0.25f, 2, 0), 1.5, 1e-6);

  // The target range may run downward, from 100 to 0. Input 15 is past the end 10 and gives the
  // end value 0, so the clamp cannot assume that the first target bound is the smaller one.
  EXPECT_EQ(MapRangeClamped(15, 0, 10, 100, 0), 0);
  EXPECT_EQ(MapRangeClamped(-5, 0, 10, 100, 0), 100);
  EXPECT_EQ(MapRangeClamped(5, 0, 10, 100, 0), 50);
  EXPECT_EQ(MapRangeClamped(20, 0, 10, 0, 100), 100);
  EXPECT_EQ(MapRange(5, 0, 10, 100, 200), 150);
  EXPECT_EQ(MapRange(int64_t(1) << 40, int64_t(0), int64_t(1) << 41, int64_t(0), int64_t(10)), 5);
  EXPECT_EQ(MapRange(2.5, 0.0, 10.0, 0.0, 1.0), 0.25);

  double mn, mx;
  MinMax3(2.0, -1.0, 5.0, mn, mx);
  EXPECT_EQ(mn, -1);
  EXPECT_EQ(mx, 5);
  float fmn, fmx;
  MinMax3(2.0f, 3.0f, 1.0f, fmn, fmx);
  EXPECT_EQ(fmn, 1);
  EXPECT_EQ(fmx, 3);

  EXPECT_EQ(Lerp(0.5f, 2.0f, 4.0f), 3.0f);
  EXPECT_NEAR(Cot(0.5), std::cos(0.5) / std::sin(0.5), 1e-15);
  EXPECT_NEAR(ArcCot(2), std::atan(0.5), 1e-15);

  int plus = 0, minus = 0;
  // The conditional yields one of the two counters itself, which is then incremented. With fair
  // signs each counter expects 200 with a standard deviation of 10, so the limit of 100 is ten
  // deviations away and chance failures are negligible.
  for (int i = 0; i < 400; ++i) (RandomSign() > 0 ? plus : minus)++;
  EXPECT_GT(plus, 100);
  EXPECT_GT(minus, 100);
}

// ---------------------------------------------------------------------------------------------
// File names and memory

TEST(OstrelUtils, FileNames) {
  // The extension starts at the last dot of the last path part, so the dot in "dir.d/file" does
  // not count. DoubleExt takes up to two extensions, ".tar.gz". A leading dot counts as the start
  // of an extension, which leaves ".hidden" with an empty bare name.
  struct Case {
    std::string Name, NoExt, DoubleExt, BareName;
  };
  const Case cases[] = {
      {"dir/a.tar.gz", "dir/a.tar", ".tar.gz", "a.tar"},
      {"a.gz", "a", ".gz", "a"},
      {"noext", "noext", "", "noext"},
      {"dir.d/file", "dir.d/file", "", "file"},
      {"/x/.hidden", "/x/", ".hidden", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemoveFileExtension(c.Name), c.NoExt) << c.Name;
    EXPECT_EQ(ExtractDoubleFileExt(c.Name), c.DoubleExt) << c.Name;
    EXPECT_EQ(FileNameWithoutDirAndExt(c.Name), c.BareName) << c.Name;
  }
  EXPECT_EQ(WithPathDelimiter("a/b"), "a/b/");
  EXPECT_EQ(WithPathDelimiter("a/b/"), "a/b/");
  // Positions start at 1, so 3 is the last character of "abc". Positions 0 and 4 are outside the
  // text and give false.
  EXPECT_TRUE(CharAtPosIs("abc", 3, 'c'));
  EXPECT_FALSE(CharAtPosIs("abc", 4, 'c'));
  EXPECT_FALSE(CharAtPosIs("abc", 0, 'a'));
  EXPECT_TRUE(CharAtPosInSet("a1", 2, TSetOfChars::Range('0', '9')));
  EXPECT_TRUE(HasDriveColon("c:\\x"));
  EXPECT_FALSE(HasDriveColon("c"));
  // Only the start of the text matters: a slash of either kind or a drive letter with a colon is
  // enough, so "d:file" counts too.
  for (std::string abs : {"/usr", "\\share", "d:file"}) EXPECT_TRUE(IsAbsolutePathStart(abs)) << abs;
  for (std::string rel : {"", "usr/", "a"}) EXPECT_FALSE(IsAbsolutePathStart(rel)) << rel;
  EXPECT_TRUE(IsSpecialDirName("."));
  EXPECT_TRUE(IsSpecialDirName(".."));
  EXPECT_FALSE(IsSpecialDirName("..."));

  std::string exe = ProgramExeName();
  EXPECT_TRUE(IsPathAbsolute(exe)) << exe;
  EXPECT_TRUE(FileExists(exe)) << exe;
  // This ties the test to the name of its executable: renaming the build target requires changing
  // the text here.
  EXPECT_EQ(ExtractFileName(exe), "test_base");
}

TEST(OstrelUtils, Memory) {
  // Every size from 0 to 9, with the odd byte at every position: covers the 4, 2 and 1 byte steps.
  for (size_t size = 0; size < 10; ++size) {
    std::vector<uint8_t> data(size, 0xAB);
    // Size 0 is part of the loop: an empty range counts as filled. The inner loop puts the byte
    // back after its check, so there is exactly one odd byte at a time.
    EXPECT_TRUE(IsMemFilledWith(data.data(), size, 0xAB)) << size;
    for (size_t i = 0; i < size; ++i) {
      data[i] = 0xAC;
      EXPECT_FALSE(IsMemFilledWith(data.data(), size, 0xAB)) << size << " " << i;
      data[i] = 0xAB;
    }
  }
  const uint32_t longs[3] = {7, 7, 8};
  // The length is counted in 32-bit items, not bytes: the first two match, and including the
  // third, an 8, makes the check fail.
  EXPECT_TRUE(IsMemLongFilledWith(longs, 2, 7));
  EXPECT_FALSE(IsMemLongFilledWith(longs, 3, 7));
  uint8_t a[16] = {1, 2, 3}, b[16] = {1, 2, 3};
  EXPECT_TRUE(Equal16Bytes(a, b));
  // Only the last byte differs, so a comparison that stopped early would still report equality.
  b[15] = 1;
  EXPECT_FALSE(Equal16Bytes(a, b));

  uint8_t* p = static_cast<uint8_t*>(GetClearMem(5, 0x5A));
  EXPECT_TRUE(IsMemFilledWith(p, 5, 0x5A));
  EXPECT_EQ(PointerDiff(PointerAdd(p, 3), p), 3);
  // The pointer is passed by reference and set to null after the block is freed. That is what
  // makes the second call below harmless.
  FreeMemNiling(p);
  EXPECT_EQ(p, nullptr);
  FreeMemNiling(p);
  EXPECT_EQ(GetClearMem(0, 1), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Messages for the user

TEST(OstrelUtils, MessagesGoToStreamsInAConsoleProgram) {
  // Where messages go depends on a process-wide flag, so this precondition is asserted first.
  // Errors and warnings go to standard error and information to standard output.
  ASSERT_TRUE(IsConsoleProgram());
  testing::internal::CaptureStderr();
  WriteErrorMessage("bad file");
  WriteWarningMessage("odd file");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad file\nodd file\n");
  testing::internal::CaptureStdout();
  WriteInfoMessage("all fine");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "all fine\n");
}

TEST(OstrelUtils, MessagesBecomeBoxesInAGuiProgram) {
  std::vector<std::string> shown;
  // The flag and the hook outlive this test, so both are put back at the end. The checks use
  // EXPECT because a failing ASSERT would return early and skip that. The hook also refers to the
  // local vector, so it must not stay installed after the function ends.
  SetIsConsoleProgram(false);
  TMessageBoxHook old = SetMessageBoxHook(
      [&](TMessageBoxKind kind, const std::string& text, const std::string& caption) {
        // The kind is recorded as its number, which pins the enum order as well: 0 for errors, 1
        // for warnings, 2 for information.
        shown.push_back(IntToStr(static_cast<int>(kind)) + " " + caption + ": " + text);
      });
  WriteErrorMessage("e");
  WriteWarningMessage("w");
  WriteInfoMessage("i");
  EXPECT_EQ(shown, (std::vector<std::string>{"0 Error: e", "1 Warning: w", "2 Information: i"}));
  // Without a hook the box text goes to standard error.
  SetMessageBoxHook(nullptr);
  testing::internal::CaptureStderr();
  WriteErrorMessage("no window yet");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: no window yet\n");
  SetMessageBoxHook(old);
  SetIsConsoleProgram(true);
}

// ---------------------------------------------------------------------------------------------
// TStructList

namespace {

// Three floats without padding, which makes the item size of 12 bytes checked below predictable.
struct TRec3 {
  float X, Y, Z;
};
// A record whose default constructor is not trivial: growth must still give zeros.
struct TRecWithDefaults {
  int32_t A = 5;
  int32_t B = 6;
};

}  // namespace

TEST(OstrelStructList, AddAndGrowthAreZeroFilled) {
  TStructList<TRec3> list;
  EXPECT_EQ(list.L(), nullptr);
  TRec3* p = list.Add();
  EXPECT_EQ(list.Count(), 1);
  EXPECT_TRUE(p->X == 0 && p->Y == 0 && p->Z == 0);
  p->X = 1;
  TRec3* q = list.Add();  // may move the storage
  // The first item is read through the list and not through p, because adding the second item may
  // have left p pointing at released storage.
  EXPECT_EQ(list.Ptr(0)->X, 1);
  EXPECT_EQ(q, list.Ptr(1));
  EXPECT_EQ(list.ItemSize(), 12);

  TLongIntList ints;
  ints.AddArray({7, 7, 7});
  // Shrinking can leave the old sevens in the storage. Growing again has to overwrite them with
  // zeros, or the list would read 7, 7, 7.
  ints.SetCount(1);
  ints.SetCount(3);
  EXPECT_TRUE(ints.PerfectlyEquals(TLongIntList{7, 0, 0}));

  TStructList<TRecWithDefaults> recs;
  recs.SetCount(2);
  EXPECT_EQ(recs[1].A, 0);
  EXPECT_EQ(recs.Add()->B, 0);

  // Append speed path and growth over many items keep order and contents.
  TStructList<int32_t> many;
  for (int32_t i = 0; i < 10000; ++i) many.Add(i);
  EXPECT_EQ(many.Count(), 10000);
  EXPECT_GE(many.Capacity(), 10000);
  EXPECT_EQ(*many.Ptr(9999), 9999);
}

// Growth for writing in place: the old items stay, the new ones are the caller's to write,
// reserved room is used without moving, and the zero-filling growths still zero-fill over
// storage the unwritten growth left behind.
TEST(OstrelStructList, GrowUninitializedAppendsInPlace) {
  TLongIntList ints{1, 2};
  // With room for 10, adding 3 to 2 items fits without reallocation. The pointer taken next can
  // therefore be compared after the growth.
  ints.SetCapacity(10);
  const int32_t* storage = ints.L();
  int32_t* p = ints.GrowUninitialized(3);
  EXPECT_EQ(p, ints.Ptr(2));
  EXPECT_EQ(ints.L(), storage);
  for (int32_t i = 0; i < 3; ++i) p[i] = 7;
  // Growing by 0 returns the position just past the last item and leaves the count at 5.
  EXPECT_EQ(ints.GrowUninitialized(0), ints.L() + 5);
  EXPECT_TRUE(ints.PerfectlyEquals(TLongIntList{1, 2, 7, 7, 7}));
  ints.SetCount(2);
  ints.SetCount(4);
  EXPECT_TRUE(ints.PerfectlyEquals(TLongIntList{1, 2, 0, 0}));
  ints.SetCount(2);
  EXPECT_EQ(*ints.Add(), 0);
  EXPECT_EQ(MessageOf<EListError>([&] { ints.GrowUninitialized(-1); }), "List index (-1) out of bounds");
  // Two items plus the one added give 3, so the refused call changed nothing.
  EXPECT_EQ(ints.Count(), 3);
  // Beyond the capacity the old items move with the storage.
  TStructList<TRec3> records;
  records.Add()->X = 5;
  TRec3* q = records.GrowUninitialized(1000);
  // The new items hold no promised value until they are written, so all 1000 are filled before any
  // is read. They start at index 1, so records[1000] is q[999].
  for (int32_t i = 0; i < 1000; ++i) q[i] = TRec3{static_cast<float>(i), 0, 0};
  EXPECT_EQ(records[0].X, 5);
  EXPECT_EQ(records[1000].X, 999);
}

TEST(OstrelStructList, IndexErrors) {
  TSingleList list{1, 2, 3};
  struct Case {
    // Bodies are stored as functions so that calls of different shapes share one table. The
    // message names the first index out of range: AddSubRange from 2 with count 2 covers 2 and 3,
    // and 3 is reported. An empty source already fails at 0.
    std::function<void()> Body;
    std::string Message;
  };
  const Case cases[] = {
      {[&] { (void)list[3]; }, "List index (3) out of bounds"},
      {[&] { (void)list[-1]; }, "List index (-1) out of bounds"},
      {[&] { list.SetCount(-1); }, "List index (-1) out of bounds"},
      {[&] { list.AddSubRange(list, 2, 2); }, "List index (3) out of bounds"},
      {[&] { list.AddSubRange(list, -1, 1); }, "List index (-1) out of bounds"},
      {[&] { list.AddSubRange(TSingleList(), 0, 1); }, "List index (0) out of bounds"},
      {[&] { list.AssignLerpRange(0.5f, list, TSingleList{1}, 0, 0, 2); },
       "List index (1) out of bounds"},
      {[&] { list.AssignLerpRange(0.5f, list, list, 0, 0, -1); }, "List index (-1) out of bounds"},
      {[&] { list.Delete(3); }, "List index (3) out of bounds"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf<EListError>(c.Body), c.Message);
  EXPECT_TRUE(list.PerfectlyEquals(TSingleList{1, 2, 3})) << "failed calls leave the list";
}

TEST(OstrelStructList, AssignAndRanges) {
  TLongIntList a{1, 2, 3, 4};
  TLongIntList b;
  b.Assign(a);
  EXPECT_TRUE(b.PerfectlyEquals(a));
  b.Assign(b);
  EXPECT_EQ(b.Count(), 4) << "assigning a list to itself keeps it";
  // The list is its own source here, and appending may move the storage it reads from. Index 1
  // with count 2 appends 2 and 3. In the AddList call below, the count has to be taken before
  // growing, so that 6 items become 12.
  b.AddSubRange(b, 1, 2);
  EXPECT_TRUE(b.PerfectlyEquals(TLongIntList{1, 2, 3, 4, 2, 3}));
  b.AddList(b);
  EXPECT_EQ(b.Count(), 12);
  b.AssignArray({9});
  EXPECT_TRUE(b.PerfectlyEquals(TLongIntList{9}));
  std::vector<int32_t> v = {5, 6};
  b.AddArray(v);
  EXPECT_TRUE(b.PerfectlyEquals(TLongIntList{9, 5, 6}));
  b.AddSubRange(a, 0, 0);
  EXPECT_EQ(b.Count(), 3);
  TSingleList s{1, 2, 3};
  s.AddListRange(TSingleList{4, 5, 6}, 1, 2);
  EXPECT_TRUE(s.PerfectlyEquals(TSingleList{1, 2, 3, 5, 6}));
}

TEST(OstrelStructList, Equality) {
  const float nan = std::nanf("");
  // PerfectlyEquals compares bit patterns: 0.0 and -0.0 differ, while a NaN equals its own copy.
  // Equals compares values with a tolerance, so both results reverse. The tolerance grows with the
  // values: a difference of 50 passes at 1e6, but 0.001 fails at 1.
  struct Case {
    TSingleList A, B;
    bool Perfectly, Tolerant;
  };
  Case cases[] = {
      {{}, {}, true, true},
      {{0.0f}, {-0.0f}, false, true},
      {{1.0f}, {1.00005f}, false, true},
      {{1.0f}, {1.001f}, false, false},
      {{1e6f}, {1e6f + 50}, false, true},
      {{nan}, {nan}, true, false},
      {{1, 2}, {1}, false, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.A.PerfectlyEquals(c.B), c.Perfectly);
    EXPECT_EQ(c.A.Equals(&c.B), c.Tolerant);
  }
  TSingleList s{1.5f};
  TDoubleList d{1.5};
  EXPECT_FALSE(s.Equals(&d)) << "other class";
  EXPECT_FALSE(s.Equals(nullptr));
  TDoubleList d2{1.5 + 1e-13};
  // Doubles get a much tighter tolerance than singles: 1e-13 passes here and 1e-9 does not, while
  // singles accept 0.00005.
  TDoubleList d3{1.5 + 1e-9};
  EXPECT_TRUE(d.Equals(&d2));
  EXPECT_FALSE(d.Equals(&d3));
  TFloatList fl{1.5};
  EXPECT_TRUE(d.Equals(&fl)) << "a descendant counts";

  TLongIntList i1{1, 2}, i2{1, 2};
  TLongWordList w{1, 2};
  EXPECT_TRUE(i1.Equals(&i2));
  // The numbers are the same but the classes differ, and neither list class descends from the
  // other, so they are not equal.
  EXPECT_FALSE(i1.Equals(&w));
  TBooleanList b1{true, false}, b2{true, false}, b3{true, true};
  EXPECT_TRUE(b1.Equals(&b2));
  EXPECT_FALSE(b1.Equals(&b3));
  TStructList<TRec3> r1, r2;
  EXPECT_TRUE(r1.Equals(&r1));
  EXPECT_FALSE(r1.Equals(&r2)) << "the generic list compares identity";
}

TEST(OstrelStructList, AssignLerp) {
  TSingleList v1{0, 10, -2}, v2{10, 20, 2}, r;
  const std::pair<float, std::vector<float>> cases[] = {
      {0.0f, {0, 10, -2}}, {1.0f, {10, 20, 2}}, {0.5f, {5, 15, 0}}};
  for (const auto& [fraction, expected] : cases) {
    r.AssignLerp(fraction, v1, v2);
    EXPECT_EQ(r.Vector(), expected) << fraction;
  }
  TDoubleList d1{0, 1}, d2{1, 3}, dr;
  dr.AssignLerp(0.25f, d1, d2);
  EXPECT_EQ(dr.Vector(), (std::vector<double>{0.25, 1.5}));
  // The arguments after the lists are a start index for each and a count. This mixes d1[1] = 1
  // with d2[0] = 1, giving the single item 1.0.
  dr.AssignLerpRange(0.5f, d1, d2, 1, 0, 1);
  EXPECT_EQ(dr.Vector(), (std::vector<double>{1.0}));

  // The target may be one of the sources.
  v1.AssignLerp(0.5f, v1, v2);
  EXPECT_EQ(v1.Vector(), (std::vector<float>{5, 15, 0}));
  TSingleList big{1, 2, 3, 4, 5};
  // The target is also the first source, read from index 2 while the results go to index 0. Items
  // 3, 4, 5 mixed halfway with 10, 20, 2 give 6.5, 12, 3.5, and the list shrinks from five items
  // to three.
  big.AssignLerpRange(0.5f, big, v2, 2, 0, 3);
  EXPECT_EQ(big.Vector(), (std::vector<float>{6.5f, 12, 3.5f}));

  TSingleList three{1, 2, 3}, four{1, 2, 3, 4};
  EXPECT_EQ(MessageOf<EListsDifferentCount>([&] { r.AssignLerp(0.5f, three, four); }),
            "Different lists length: 3 and 4, cannot do AssignLerp on the lists");
  TBooleanList b1{true}, b2{false}, br;
  EXPECT_EQ(MessageOf<Exception>([&] { br.AssignLerp(0.5f, b1, b2); }),
            "AssignLerpRange not implemented for TBooleanList");
  TStructList<TRec3> g1, g2, gr;
  EXPECT_EQ(MessageOf<Exception>([&] { gr.AssignLerp(0.5f, g1, g2); }),
            "AssignLerpRange not implemented for TStructList");
}

TEST(OstrelStructList, SortAndRemoveDuplicates) {
  const float nan = std::nanf("");
  struct Case {
    std::vector<float> In, Out;
  };
  const Case cases[] = {
      {{3, 1, 3, 2, 1}, {1, 2, 3}},
      {{}, {}},
      {{4}, {4}},
      {{2, 2, 2}, {2}},
      {{-0.0f, 0.0f, -1}, {-1, -0.0f}},
  };
  for (const auto& c : cases) {
    TSingleList l;
    l.Assign(std::span<const float>(c.In));
    l.SortAndRemoveDuplicates();
    // Vector equality uses ==, for which 0.0 and -0.0 are equal. The row with both zeros thus
    // checks that one of them remains, not which one.
    EXPECT_EQ(l.Vector(), c.Out);
  }
  // NaN is unequal to itself, so neither copy is dropped as a duplicate. It also breaks the
  // ordering that a sort with plain < relies on, so NaNs need a defined place.
  TSingleList withNan{nan, 1, nan, 1, 0};
  withNan.SortAndRemoveDuplicates();
  ASSERT_EQ(withNan.Count(), 4);
  EXPECT_EQ(withNan[0], 0);
  EXPECT_EQ(withNan[1], 1);
  EXPECT_TRUE(std::isnan(withNan[2]) && std::isnan(withNan[3])) << "NaNs last, all kept";
}

TEST(OstrelStructList, NumberListOperations) {
  // The maximum of an empty list is the lowest value of the item type: 0 for unsigned types and
  // -2147483648 for int32. An empty list therefore cannot be told from one holding only that
  // value.
  EXPECT_EQ(TLongWordList().Max(), 0u);
  EXPECT_EQ(TWordList().Max(), 0);
  EXPECT_EQ((TWordList{3, 65535, 2}).Max(), 65535);
  EXPECT_EQ(TLongIntList().Max(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ((TLongIntList{-5, -3}).Max(), -3);
  EXPECT_EQ(TLongIntList().Sum(), 0);
  // The sum stays in 32 bits and wraps: 2147483647 + 1 gives the smallest int32.
  EXPECT_EQ((TLongIntList{2147483647, 1}).Sum(), std::numeric_limits<int32_t>::min());

  TLongIntList signedItems{-1, 7};
  TLongWordList words;
  // Between 32-bit types the bits are kept, so -1 becomes 4294967295. Assigning to 16-bit items
  // checks the range instead and raises with the value and its index.
  words.Assign(signedItems);
  EXPECT_EQ(words.Vector(), (std::vector<uint32_t>{4294967295u, 7}));
  EXPECT_EQ(words.Max(), 4294967295u);
  TWordList shorts;
  shorts.Assign(TLongIntList{0, 65535});
  EXPECT_EQ(shorts.Vector(), (std::vector<uint16_t>{0, 65535}));
  EXPECT_EQ(MessageOf<ERangeError>([&] { shorts.Assign(signedItems); }),
            "Value -1 at index 0 does not fit in 0..65535");

  // A count reaching past the end is cut: index 3 with count 10 removes the last two of five
  // items. An index at or past the end removes nothing, but a negative index raises.
  struct DeleteCase {
    int64_t Index, Count;
    std::vector<int32_t> Out;
  };
  for (const auto& c : {DeleteCase{1, 2, {0, 3, 4}}, DeleteCase{3, 10, {0, 1, 2}},
                        DeleteCase{5, 1, {0, 1, 2, 3, 4}}, DeleteCase{9, 1, {0, 1, 2, 3, 4}},
                        DeleteCase{0, 0, {0, 1, 2, 3, 4}}, DeleteCase{0, 5, {}}}) {
    TLongIntList l{0, 1, 2, 3, 4};
    l.DeleteRange(c.Index, c.Count);
    EXPECT_EQ(l.Vector(), c.Out) << c.Index << " " << c.Count;
  }
  TLongIntList l{1};
  EXPECT_THROW(l.DeleteRange(-1, 1), EListError);
  l.AddDuplicate(7, 0);
  EXPECT_EQ(l.Count(), 1);
  l.AddDuplicate(7, 3);
  EXPECT_EQ(l.Vector(), (std::vector<int32_t>{1, 7, 7, 7}));

  TSingleList s{1.5f, 2.25f, 0.1f};
  // The conversion returns a new list that the caller owns. Widening keeps the float's exact
  // value, so the third item is double(0.1f) and not the double 0.1.
  std::unique_ptr<TDoubleList> d = s.ToDouble();
  EXPECT_EQ(d->Vector(), (std::vector<double>{1.5, 2.25, double(0.1f)}));
  TDoubleList precise{0.1, 1e300};
  std::unique_ptr<TSingleList> back = precise.ToSingle();
  // 1e300 is beyond the float range and becomes infinity without raising.
  EXPECT_EQ(back->Vector(), (std::vector<float>{0.1f, HUGE_VALF}));
  TSingleList fromDouble;
  fromDouble.Assign(precise);
  EXPECT_TRUE(fromDouble.PerfectlyEquals(*back));
  TDoubleList fromSingle;
  fromSingle.Assign(s);
  EXPECT_TRUE(fromSingle.PerfectlyEquals(*d));
  TFloatList floats{0.5};
  s.AppendFloats(floats);
  EXPECT_EQ(s.Count(), 4);
  EXPECT_EQ(s[3], 0.5f);
  floats.AppendFloats(TSingleList{0.25f});
  EXPECT_EQ(floats.Vector(), (std::vector<double>{0.5, 0.25}));

  TSingleList sum{0.5f, 0.25f, 1.0f};
  // All the values are sums of powers of two, so the float results are exact and can be compared
  // with plain equality.
  EXPECT_EQ(sum.Sum(), 1.75f);
  sum.MultiplyAll(2);
  EXPECT_EQ(sum.Vector(), (std::vector<float>{1, 0.5f, 2}));

  TBooleanList bools{true, false, true};
  EXPECT_EQ(bools.ItemSize(), 1);
  EXPECT_EQ(bools.ToLongInt()->Vector(), (std::vector<int32_t>{1, 0, 1}));
  EXPECT_TRUE(bools[0]);
  // Items take one byte each, so indexing gives a reference that can be assigned through. After
  // this write the first true is at index 2.
  bools[0] = false;
  EXPECT_EQ(bools.IndexOf(true), 2);

  EXPECT_STREQ(TSingleList().ClassName(), "TSingleList");
  EXPECT_TRUE(TFloatList().Is<TDoubleList>());
  EXPECT_TRUE(TSingleList().Is<TStructList<float>>());
  EXPECT_FALSE(TSingleList().Is<TStructList<double>>());
}

// FloatToStrWithDot takes a shortcut for the common fixed-point texts: it must agree with
// FloatToStr everywhere, around the switch to the exponent forms in particular.
TEST(OstrelUtils, FloatToStrWithDotAgreesWithFloatToStr) {
  // The fixed values sit on both sides of 0.0001 and 1e15. 999999999999999.4 and 999999999999999.6
  // lie on either side of the midpoint between 999999999999999 and 1e15, so they round to
  // different whole numbers.
  std::vector<double> values = {0.0, -0.0, 1e-5, 1.5e-5, 9.99999999999999e-5, 0.0001, -0.0001,
                                1e14, 999999999999999.0, 999999999999999.4, 999999999999999.6,
                                1e15, 123456789012345.67, 0.1, 1.0 / 3, -2.5, 1e300, 5e-324,
                                std::nan(""), HUGE_VAL, -HUGE_VAL};
  // A fixed seed gives the same values on each run, so a failure can be repeated. It must not be
  // 0, because the shift and xor steps would then yield 0 forever.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double bits;
    // Copying the raw bits reaches extreme exponents, denormals, infinities and NaNs, which
    // arithmetic on ordinary numbers would seldom produce.
    std::memcpy(&bits, &x, sizeof bits);
    values.push_back(bits);
    // Random bit patterns seldom have an ordinary size, so this adds values that do. The top 53
    // bits divided by 2^53 lie in [0, 1), and the power of ten runs from -8 to 17, across the
    // range where fixed-point text is used.
    values.push_back(static_cast<double>(x >> 11) / 9007199254740992.0 * std::pow(10.0, i % 26 - 8));
  }
  for (double v : values) ASSERT_EQ(FloatToStrWithDot(v), FloatToStr(v)) << v;
}

// The same for reading: TryStrToFloatWithDot reads plain numbers without copying them and
// must accept and refuse exactly what TryStrToFloat does, with the same bits.
TEST(OstrelUtils, TryStrToFloatWithDotAgreesWithTryStrToFloat) {
  std::vector<std::string> texts = {"+1",  "-.5",   ".5",     " 1",     "1 ",    "1e400",
                                    "-1e400", "1e-400", "-0",  "00012",  "1.",    "1.e5",
                                    "1e+5", "1E-5",  "inf",    "-Inf",   "nan",   "-nan(1)",
                                    "0x10", "1e",    "1e+",    "--1",    "1.5.5", "",
                                    "-",    "1,5",   "4.9e-324", "2.2250738585072011e-308"};
  // The exponents run from -350 to 349, which gives sizes from about 1e-81 to 1e80 with
  // alternating signs.
  for (int i = 0; i < 2000; ++i) texts.push_back(FloatToStr(std::pow(1.7, i % 700 - 350) * (i % 2 ? -1 : 1)));
  for (const std::string& t : texts) {
    double a = 0, b = 0;
    bool okA = TryStrToFloatWithDot(t, a), okB = TryStrToFloat(t, b);
    ASSERT_EQ(okA, okB) << t;
    // The result is compared only for accepted texts, and NaN is left out because its bits may
    // differ between two valid parses. memcmp is stricter than ==: it tells -0 from 0.
    if (okA && !std::isnan(a)) {
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << t;
    }
  }
}
