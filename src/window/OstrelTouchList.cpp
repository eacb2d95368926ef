/*
 * Keeps finger positions in an unsorted list: setting and removing both look the finger up by
 * linear search, so an unknown finger is appended by the one and ignored by the other.
 */
#include "window/OstrelTouchList.h"

namespace ostrel {

int64_t TTouchList::FindFingerIndex(uint32_t fingerIndex) const {
  const TTouch* items = L();
  for (int64_t i = 0; i < Count(); ++i)
    if (items[i].FingerIndex == fingerIndex) return i;
  return -1;
}

void TTouchList::SetFingerIndexPosition(uint32_t fingerIndex, const TVector2& position) {
  const int64_t i = FindFingerIndex(fingerIndex);
  if (i >= 0) {
    Ptr(i)->Position = position;
  } else {
    TTouch* t = Add();
    t->FingerIndex = fingerIndex;
    t->Position = position;
  }
}

void TTouchList::RemoveFingerIndex(uint32_t fingerIndex) {
  const int64_t i = FindFingerIndex(fingerIndex);
  if (i >= 0) Delete(i);
}

}  // namespace ostrel
