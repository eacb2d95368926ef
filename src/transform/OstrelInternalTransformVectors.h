// Vector tests the transform folder's modules share.
#pragma once

#include <cmath>

#include "base/OstrelVectors.h"

namespace ostrel::internal_transform {

// No component is a NaN or an infinity.
inline bool VectorIsFinite(const TVector3& v) {
  return std::isfinite(v.Data[0]) && std::isfinite(v.Data[1]) && std::isfinite(v.Data[2]);
}

// Every component equal (-0 equals 0, a NaN equals nothing).
inline bool EqualComponents(const TVector3& a, const TVector3& b) {
  return a.Data[0] == b.Data[0] && a.Data[1] == b.Data[1] && a.Data[2] == b.Data[2];
}

}  // namespace ostrel::internal_transform
