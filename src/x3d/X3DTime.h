// Event timestamps: the world time in seconds paired with a tick counter that orders the
// events of one time step, their ordering, and a list of them.
#pragma once

#include <cstdint>
#include <limits>

#include "base/OstrelStructList.h"

namespace ostrel {

// A timestamp. The events engine hands them out: setting the scene's time stores Seconds and
// resets Ticks to 0, and every request for the next event time increments Ticks first, so
// each request within one time step is strictly later than the one before.
struct TX3DTime {
  double Seconds = 0;
  uint32_t Ticks = 0;

  // The time before all others: the most negative finite double, tick 0.
  static constexpr TX3DTime Oldest() { return {std::numeric_limits<double>::lowest(), 0}; }
  // True when `a` is later than `b`: greater seconds, or equal seconds and greater ticks
  // (unsigned). Equal values are not later; a NaN on either side gives false.
  static constexpr bool GreaterThan(const TX3DTime& a, const TX3DTime& b) {
    return a.Seconds > b.Seconds || (a.Seconds == b.Seconds && a.Ticks > b.Ticks);
  }
};

// A list of timestamps. Interpolating it is not supported: AssignLerpRange raises
// "AssignLerpRange not implemented for TX3DTimeList".
class TX3DTimeList : public TStructList<TX3DTime> {
  OSTREL_CLASS(TX3DTimeList, TStructList<TX3DTime>)
public:
  using TStructList<TX3DTime>::TStructList;
};

}  // namespace ostrel
