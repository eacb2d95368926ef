// The comparison routines of the self-check program: each returns when the actual value
// matches the expected one and otherwise raises Exception with a message showing both
// (expected first, actual second). They never log, print or return a flag.
//
// Also the program's built-in assertion, OSTREL_ASSERT, which stays active in every build
// type (a release build must not skip a check).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/OstrelRectangles.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// A built-in assertion failed: "Assertion failure (FILE, line N)".
OSTREL_DECLARE_EXCEPTION(EAssertionFailed, Exception);

// Raises EAssertionFailed naming the source position when `condition` is false.
void AssertCondition(bool condition, const char* file, int line);
#define OSTREL_ASSERT(condition) ::ostrel::AssertCondition(static_cast<bool>(condition), __FILE__, __LINE__)

// Raises Exception with `message`; never returns.
[[noreturn]] void RaiseAssertion(const std::string& message);
// "Expected integer: %d, actual: %d".
void AssertIntegersEqual(int64_t expected, int64_t actual);
// Equal by TVector3::Equals with `tolerance` (every component differs by strictly less than
// it; a tolerance of exactly 0 asks for equal components); the two-vector form uses 0.0001. "Vectors (TVector3) are not equal: expected: %s, actual: %s"
// with the vectors in their raw form ("%g %g %g").
void AssertVector3Equal(const TVector3& expected, const TVector3& actual);
void AssertVector3Equal(const TVector3& expected, const TVector3& actual, float tolerance);
// Equal when both are empty, or both are not and left, bottom, width and height are pairwise
// equal within the engine's default float tolerance. "Expected rect (%s) does not equal actual
// (%s)" with the rectangles' ToString.
void AssertFloatRectanglesEqual(const TFloatRectangle& expected, const TFloatRectangle& actual);

}  // namespace ostrel
