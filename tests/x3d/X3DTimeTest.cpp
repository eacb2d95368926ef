/*
 * Checks that time stamps compare by seconds first and by ticks when the seconds are equal, that
 * NaN seconds on either side make the comparison false, and that a list of times refuses
 * interpolation with an exception.
 */
#include "x3d/X3DTime.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ostrel;

TEST(X3DTime, Ordering) {
  const TX3DTime oldest = TX3DTime::Oldest();
  const double nan = std::nan("");
  struct TCase {
    TX3DTime A, B;
    bool Greater;
  };
  // Ticks compare as unsigned numbers: 4294967295 is greater than 0, not a -1 below it. Between
  // {4.0, 100} and {5.0, 0} the seconds decide, whatever the ticks.
  const TCase cases[] = {
      {{5.0, 2}, {5.0, 1}, true},
      {{5.0, 1}, {5.0, 1}, false},
      {{4.0, 100}, {5.0, 0}, false},
      {{5.0, 0}, oldest, true},
      {oldest, oldest, false},
      {{1.0, 4294967295u}, {1.0, 0}, true},
      {{1.0, 0}, {1.0, 4294967295u}, false},
      {{nan, 1}, {0.0, 0}, false},
      {{0.0, 1}, {nan, 0}, false},
      {{nan, 1}, {nan, 0}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.A.Seconds << "," << c.A.Ticks << " > " << c.B.Seconds << ","
                                    << c.B.Ticks);
    EXPECT_EQ(TX3DTime::GreaterThan(c.A, c.B), c.Greater);
  }
  EXPECT_EQ(oldest.Seconds, -1.7976931348623157e308);
  EXPECT_EQ(oldest.Ticks, 0u);
}

TEST(X3DTime, ListHasNoInterpolation) {
  TX3DTimeList list, other;
  list.Add(TX3DTime::Oldest());
  other.Add({1.0, 1});
  EXPECT_STREQ(list.ClassName(), "TX3DTimeList");
  try {
    list.AssignLerp(0.5f, list, other);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "AssignLerpRange not implemented for TX3DTimeList");
  }
}
