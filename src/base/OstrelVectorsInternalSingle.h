// Single-precision vector and matrix records (32-bit IEEE components). Include
// "base/OstrelVectors.h" rather than this header.
#pragma once

#include "base/OstrelVectorsInternalGeneric.h"

namespace ostrel {

using TVector2 = TGenericVector2<float>;
using TVector3 = TGenericVector3<float>;
using TVector4 = TGenericVector4<float>;
using TMatrix3 = TGenericMatrix3<float>;
using TMatrix4 = TGenericMatrix4<float>;

using PVector2 = TVector2*;
using PVector3 = TVector3*;
using PVector4 = TVector4*;
using PMatrix3 = TMatrix3*;
using PMatrix4 = TMatrix4*;

// Each size check proves the record is packed floats with no padding or extra member: TVector3
// must be 12 bytes, so alignment that rounds it to 16 stops the build.
static_assert(sizeof(TVector2) == 2 * sizeof(float));
static_assert(sizeof(TVector3) == 3 * sizeof(float));
static_assert(sizeof(TVector4) == 4 * sizeof(float));
static_assert(sizeof(TMatrix3) == 9 * sizeof(float));
static_assert(sizeof(TMatrix4) == 16 * sizeof(float));
// Trivial copying permits memcpy; adding a virtual method or a user-written copy constructor would
// break this check.
static_assert(std::is_trivially_copyable_v<TVector3> && std::is_standard_layout_v<TVector3>);
static_assert(std::is_trivially_copyable_v<TMatrix4> && std::is_standard_layout_v<TMatrix4>);

}  // namespace ostrel
