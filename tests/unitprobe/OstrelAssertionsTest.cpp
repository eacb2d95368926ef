/*
 * Runs the assertion helpers on matching and differing values and compares the outcome as text.
 * ErrorOf turns a call into one string, either the class and message of the exception or "no
 * error", so passing and failing cases share one table. The built-in assertion has its own test,
 * because its message carries the source file and line.
 */
#include "OstrelAssertions.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ostrel;

namespace {

// Exceptions outside the Exception family are not caught here; they escape to the test framework,
// which fails the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

TEST(OstrelAssertions, PassesAndMessages) {
  // The expected value comes first, the actual one second. In the rectangle case with Grow, 2 and
  // 3 less 100 give the corner -98, -97, and 10 plus 100 on both sides gives the size 210.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] { AssertIntegersEqual(256, 256); }, "no error"},
      {[] { AssertIntegersEqual(256, 128); }, "Exception: Expected integer: 256, actual: 128"},
      {[] { AssertIntegersEqual(INT64_MIN, INT64_MAX); },
       "Exception: Expected integer: -9223372036854775808, actual: 9223372036854775807"},
      {[] { AssertVector3Equal(Vector3(1, 2, 3), Vector3(1, 2, 3.00009f)); }, "no error"},
      {[] { AssertVector3Equal(Vector3(1, 2, 3), Vector3(1, 2.5f, 3)); },
       "Exception: Vectors (TVector3) are not equal: expected: 1 2 3, actual: 1 2.5 3"},
      // A difference equal to the tolerance is not smaller than it.
      {[] { AssertVector3Equal(Vector3(0, 0, 0), Vector3(0, 0, 0.5f), 0.5f); },
       "Exception: Vectors (TVector3) are not equal: expected: 0 0 0, actual: 0 0 0.5"},
      {[] { AssertVector3Equal(Vector3(0, 0, 0), Vector3(0, 0, 0.25f), 0.5f); }, "no error"},
      // A tolerance of 0 asks for equal components.
      {[] { AssertVector3Equal(Vector3(0, 0, 0), Vector3(0, 0, 1e-30f), 0); },
       "Exception: Vectors (TVector3) are not equal: expected: 0 0 0, actual: 0 0 1.00000000317108E-30"},
      {[] { AssertFloatRectanglesEqual(FloatRectangle(-98, -97, 210, 210), FloatRectangle(2, 3, 10, 10).Grow(100, 100)); },
       "no error"},
      // Two empty rectangles are equal wherever they are; an empty one differs from a point.
      {[] { AssertFloatRectanglesEqual(FloatRectangle(1, 2, -1, 5), FloatRectangle(7, 8, 3, -2)); }, "no error"},
      {[] { AssertFloatRectanglesEqual(TFloatRectangle::Empty(), FloatRectangle(0, 0, 0, 0)); },
       "Exception: Expected rect (TFloatRectangle: Empty) does not equal actual (TFloatRectangle: 0.00x0.00 0.00x0.00)"},
      {[] { AssertFloatRectanglesEqual(FloatRectangle(1, 2, 3, 4), FloatRectangle(1, 2, 3, 4.5f)); },
       "Exception: Expected rect (TFloatRectangle: 1.00x2.00 3.00x4.00) does not equal actual (TFloatRectangle: "
       "1.00x2.00 3.00x4.50)"},
      {[] { RaiseAssertion("own text"); }, "Exception: own text"},
  };
  // The index tells which row failed, as the lambdas cannot be printed.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ErrorOf(cases[i].first), cases[i].second) << "case " << i;
}

TEST(OstrelAssertions, BuiltInAssertionNamesThePlace) {
  EXPECT_EQ(ErrorOf([] { OSTREL_ASSERT(1 + 1 == 2); }), "no error");
  // The assertion must stay on the line right after this one, since the expected number is this
  // line plus 1.
  const int line = __LINE__ + 1;
  EXPECT_EQ(ErrorOf([] { OSTREL_ASSERT(1 + 1 == 3); }),
            std::string("EAssertionFailed: Assertion failure (") + __FILE__ + ", line " + std::to_string(line) + ")");
}

}  // namespace
