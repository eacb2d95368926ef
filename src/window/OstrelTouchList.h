// The current position of every pointer (finger) a window has seen; the mouse is finger 0.
#pragma once

#include <cstdint>

#include "base/OstrelUtils.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// One pointer: its index and position (window pixels, origin bottom-left).
struct TTouch {
  uint32_t FingerIndex = 0;
  TVector2 Position;
};

// The touches in insertion order; at most one entry per finger as long as entries are added
// only through SetFingerIndexPosition.
class TTouchList : public TStructList<TTouch> {
  OSTREL_CLASS(TTouchList, TStructList<TTouch>)
public:
  // Index of the first entry of that finger, searching from 0; -1 when none.
  int64_t FindFingerIndex(uint32_t fingerIndex) const;
  // Overwrites the position of the finger's entry, or appends a new entry.
  void SetFingerIndexPosition(uint32_t fingerIndex, const TVector2& position);
  // Deletes the finger's entry (the later ones move down); nothing when there is none.
  void RemoveFingerIndex(uint32_t fingerIndex);
};

}  // namespace ostrel
