// Double-precision vector and matrix records (64-bit IEEE components). Include
// "base/OstrelVectors.h" rather than this header.
#pragma once

#include "base/OstrelVectorsInternalGeneric.h"

namespace ostrel {

using TVector2Double = TGenericVector2<double>;
using TVector3Double = TGenericVector3<double>;
using TVector4Double = TGenericVector4<double>;
using TMatrix3Double = TGenericMatrix3<double>;
using TMatrix4Double = TGenericMatrix4<double>;

using PVector2Double = TVector2Double*;
using PVector3Double = TVector3Double*;
using PVector4Double = TVector4Double*;
using PMatrix3Double = TMatrix3Double*;
using PMatrix4Double = TMatrix4Double*;

// The memcmp tests behind IsPerfectlyZero and the matrix PerfectlyEquals read sizeof bytes, so
// padding would let indeterminate bytes decide the result.
static_assert(sizeof(TVector2Double) == 2 * sizeof(double));
static_assert(sizeof(TVector3Double) == 3 * sizeof(double));
static_assert(sizeof(TVector4Double) == 4 * sizeof(double));
// Columns sit 3 * 8 = 24 bytes apart, 72 in total, with no fourth element padding each column.
static_assert(sizeof(TMatrix3Double) == 9 * sizeof(double));
static_assert(sizeof(TMatrix4Double) == 16 * sizeof(double));
// Trivially copyable permits memcpy of whole records; standard layout puts Data at offset 0, so a
// record's address is also that of its first component.
static_assert(std::is_trivially_copyable_v<TVector3Double> && std::is_standard_layout_v<TVector3Double>);
static_assert(std::is_trivially_copyable_v<TMatrix4Double> && std::is_standard_layout_v<TMatrix4Double>);

}  // namespace ostrel
