/*
 * Compares expected values with actual ones and throws when they differ, so a caller that gets
 * control back knows the check held. The value checks build their message and raise it through
 * RaiseAssertion as a plain Exception. AssertCondition throws EAssertionFailed itself, so a
 * handler can tell the two kinds apart.
 */
#include "OstrelAssertions.h"

namespace ostrel {

namespace {

// The equality of two float rectangles: both empty, or neither with equal fields.
bool FloatRectanglesEqual(const TFloatRectangle& a, const TFloatRectangle& b) {
  // The fields of an empty rectangle are not compared: two empty ones are equal whatever they
  // hold, and an empty one differs from a non-empty one.
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  return FloatsEqual(a.Left, b.Left) && FloatsEqual(a.Bottom, b.Bottom) &&
         FloatsEqual(a.Width, b.Width) && FloatsEqual(a.Height, b.Height);
}

}  // namespace

void AssertCondition(bool condition, const char* file, int line) {
  if (!condition) throw EAssertionFailed(Format("Assertion failure (%s, line %d)", file, line));
}

void RaiseAssertion(const std::string& message) { throw Exception(message); }

void AssertIntegersEqual(int64_t expected, int64_t actual) {
  if (expected != actual) RaiseAssertion(Format("Expected integer: %d, actual: %d", expected, actual));
}

void AssertVector3Equal(const TVector3& expected, const TVector3& actual) {
  AssertVector3Equal(expected, actual, 0.0001f);
}

void AssertVector3Equal(const TVector3& expected, const TVector3& actual, float tolerance) {
  if (!TVector3::Equals(expected, actual, tolerance))
    RaiseAssertion(Format("Vectors (TVector3) are not equal: expected: %s, actual: %s",
                          expected.ToRawString(), actual.ToRawString()));
}

void AssertFloatRectanglesEqual(const TFloatRectangle& expected, const TFloatRectangle& actual) {
  if (!FloatRectanglesEqual(expected, actual))
    RaiseAssertion(Format("Expected rect (%s) does not equal actual (%s)", expected.ToString(),
                          actual.ToString()));
}

}  // namespace ostrel
