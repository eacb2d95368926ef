// Vector and matrix record templates shared by the single- and double-precision instances
// (OstrelVectorsInternalSingle.h, OstrelVectorsInternalDouble.h). Include "base/OstrelVectors.h"
// rather than this header.
//
// Layout: the only field is `Data`, the components stored contiguously without padding.
// Matrices are column-major: `Data[c][r]` is the element in row r and column c (flat index
// c * N + r); the translation of a 4x4 matrix is the last column, its bottom row is the
// flat indexes 3, 7, 11, 15. Vectors are column vectors: M1 * M2 applied to a vector applies
// M2 first.
//
// Tolerances: a Single is zero when |x| <= 1E-4, a Double when |x| <= 1E-12; two values are
// equal when |a - b| <= max(min(|a|, |b|) * R, R), R = 1E-4 (Single) or 1E-12 (Double).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/OstrelSysUtils.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Tolerances of the two precisions

template <class T>
struct TScalarTolerance;
template <>
struct TScalarTolerance<float> {
  // Zero test bound: |x| <= Epsilon.
  static constexpr float Epsilon = 1e-4f;
  // Relative equality resolution.
  static constexpr double Resolution = 1e-4;
};
template <>
struct TScalarTolerance<double> {
  static constexpr double Epsilon = 1e-12;
  static constexpr double Resolution = 1e-12;
};

namespace detail {
template <class T>
constexpr T AbsValue(T x) { return x < 0 ? -x : x; }
}  // namespace detail

// True when |x| <= 1E-4 (Single) or 1E-12 (Double); false for NaN.
constexpr bool FloatIsZero(float x) {
  return x <= TScalarTolerance<float>::Epsilon && x >= -TScalarTolerance<float>::Epsilon;
}
constexpr bool FloatIsZero(double x) {
  return x <= TScalarTolerance<double>::Epsilon && x >= -TScalarTolerance<double>::Epsilon;
}

// The engine's tolerant equality: |a - b| <= max(min(|a|, |b|) * R, R); the tolerance of a
// Single pair is formed in double precision and stored as a Single. False when either is NaN.
constexpr bool FloatsEqual(float a, float b) {
  const float aa = detail::AbsValue(a), ab = detail::AbsValue(b);
  const double product = static_cast<double>(aa < ab ? aa : ab) * TScalarTolerance<float>::Resolution;
  const float eps = static_cast<float>(product > TScalarTolerance<float>::Resolution
                                           ? product : TScalarTolerance<float>::Resolution);
  return detail::AbsValue(a - b) <= eps;
}
constexpr bool FloatsEqual(double a, double b) {
  const double aa = detail::AbsValue(a), ab = detail::AbsValue(b);
  const double product = (aa < ab ? aa : ab) * TScalarTolerance<double>::Resolution;
  const double eps = product > TScalarTolerance<double>::Resolution
                         ? product : TScalarTolerance<double>::Resolution;
  return detail::AbsValue(a - b) <= eps;
}

template <class T> struct TGenericVector2;
template <class T> struct TGenericVector3;
template <class T> struct TGenericVector4;
template <class T> struct TGenericMatrix3;
template <class T> struct TGenericMatrix4;

namespace detail {
// Raise ETransformedResultInvalid (kept out of line, the hot paths only test and branch).
[[noreturn]] void RaiseTransformedResultInvalid(const std::string& message);
[[noreturn]] void RaisePointTransformedToDirection();

// 2x2 determinant a*d - b*c.
template <class T>
constexpr T Det2(T a, T b, T c, T d) { return a * d - b * c; }

// Four Singles for the hot 4x4 paths (the compiler's vector extension, 16 bytes); lane-wise
// arithmetic gives the same results as the scalar expressions written in the same order.
template <class T>
struct TSimd4Of {
  static_assert(sizeof(T) == 4);
  typedef T Type __attribute__((vector_size(16)));
};
template <class T>
using TSimd4 = typename TSimd4Of<T>::Type;
template <class T>
inline TSimd4<T> LoadSimd4(const T (&a)[4]) {
  TSimd4<T> v;
  std::memcpy(&v, a, sizeof v);
  return v;
}

template <class T>
bool BytesEqual(const T& a, const T& b) {
  return &a == &b || std::memcmp(&a, &b, sizeof(T)) == 0;
}
template <class T>
bool BytesZero(const T& a) {
  static constexpr T zero{};
  return std::memcmp(&a, &zero, sizeof(T)) == 0;
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// 2 components

template <class T>
struct TGenericVector2 {
  using TScalar = T;
  static constexpr int Count = 2;
  T Data[2];

  constexpr TGenericVector2() : Data{0, 0} {}
  constexpr TGenericVector2(T x, T y) : Data{x, y} {}

  constexpr T& X() { return Data[0]; }
  constexpr T& Y() { return Data[1]; }
  constexpr T X() const { return Data[0]; }
  constexpr T Y() const { return Data[1]; }
  // Element i (0..1); unchecked.
  constexpr T& operator[](int i) { return Data[i]; }
  constexpr T operator[](int i) const { return Data[i]; }
  constexpr void Init(T x, T y) { Data[0] = x; Data[1] = y; }

  static constexpr TGenericVector2 Zero() { return {}; }

  constexpr TGenericVector2 operator+(const TGenericVector2& b) const { return {Data[0] + b.Data[0], Data[1] + b.Data[1]}; }
  constexpr TGenericVector2 operator-(const TGenericVector2& b) const { return {Data[0] - b.Data[0], Data[1] - b.Data[1]}; }
  constexpr TGenericVector2 operator-() const { return {-Data[0], -Data[1]}; }
  constexpr TGenericVector2 operator*(T s) const { return {Data[0] * s, Data[1] * s}; }
  friend constexpr TGenericVector2 operator*(T s, const TGenericVector2& v) { return v * s; }
  // Component-wise product.
  constexpr TGenericVector2 operator*(const TGenericVector2& b) const { return {Data[0] * b.Data[0], Data[1] * b.Data[1]}; }
  // Every component times 1 / s.
  constexpr TGenericVector2 operator/(T s) const { const T inv = T(1) / s; return *this * inv; }
  constexpr TGenericVector2& operator+=(const TGenericVector2& b) { return *this = *this + b; }
  constexpr TGenericVector2& operator-=(const TGenericVector2& b) { return *this = *this - b; }
  constexpr TGenericVector2& operator*=(T s) { return *this = *this * s; }
  constexpr TGenericVector2& operator/=(T s) { return *this = *this / s; }

  constexpr T LengthSqr() const { return Data[0] * Data[0] + Data[1] * Data[1]; }
  T Length() const { return std::sqrt(LengthSqr()); }
  // Copy divided by Length; a vector of length exactly 0 is returned unchanged.
  TGenericVector2 Normalize() const {
    const T l = Length();
    return l == 0 ? *this : *this / l;
  }
  void NormalizeMe() { *this = Normalize(); }
  // V * (NewLength / Length); no test for zero length.
  TGenericVector2 AdjustToLength(T NewLength) const { return *this * (NewLength / Length()); }
  TGenericVector2 Abs() const { return {std::fabs(Data[0]), std::fabs(Data[1])}; }

  static constexpr T DotProduct(const TGenericVector2& V1, const TGenericVector2& V2) {
    return V1.Data[0] * V2.Data[0] + V1.Data[1] * V2.Data[1];
  }
  static constexpr TGenericVector2 Lerp(T A, const TGenericVector2& V1, const TGenericVector2& V2) {
    return {V1.Data[0] + (V2.Data[0] - V1.Data[0]) * A, V1.Data[1] + (V2.Data[1] - V1.Data[1]) * A};
  }

  // Every component passes the zero test of the precision.
  constexpr bool IsZero() const { return FloatIsZero(Data[0]) && FloatIsZero(Data[1]); }
  // Every component has |c| < Epsilon (strict).
  constexpr bool IsZero(T Epsilon) const {
    return detail::AbsValue(Data[0]) < Epsilon && detail::AbsValue(Data[1]) < Epsilon;
  }
  // Every byte is 0 (so -0 is not perfectly zero).
  bool IsPerfectlyZero() const { return detail::BytesZero(*this); }
  static constexpr bool Equals(const TGenericVector2& V1, const TGenericVector2& V2) {
    return FloatsEqual(V1.Data[0], V2.Data[0]) && FloatsEqual(V1.Data[1], V2.Data[1]);
  }
  // Epsilon 0: PerfectlyEquals; otherwise every |a - b| < Epsilon (strict).
  static constexpr bool Equals(const TGenericVector2& V1, const TGenericVector2& V2, T Epsilon) {
    if (Epsilon == 0) return PerfectlyEquals(V1, V2);
    return detail::AbsValue(V1.Data[0] - V2.Data[0]) < Epsilon &&
           detail::AbsValue(V1.Data[1] - V2.Data[1]) < Epsilon;
  }
  // Floating-point equality per component (0 equals -0, NaN equals nothing).
  static constexpr bool PerfectlyEquals(const TGenericVector2& V1, const TGenericVector2& V2) {
    return V1.Data[0] == V2.Data[0] && V1.Data[1] == V2.Data[1];
  }

  // "%f %f" (two decimals, '.').
  std::string ToString() const { return Format("%f %f", Data[0], Data[1]); }
  // "%g %g" (up to 15 significant digits).
  std::string ToRawString() const { return Format("%g %g", Data[0], Data[1]); }
};

// ---------------------------------------------------------------------------------------------
// 3 components

template <class T>
struct TGenericVector3 {
  using TScalar = T;
  static constexpr int Count = 3;
  T Data[3];

  constexpr TGenericVector3() : Data{0, 0, 0} {}
  constexpr TGenericVector3(T x, T y, T z) : Data{x, y, z} {}

  constexpr T& X() { return Data[0]; }
  constexpr T& Y() { return Data[1]; }
  constexpr T& Z() { return Data[2]; }
  constexpr T X() const { return Data[0]; }
  constexpr T Y() const { return Data[1]; }
  constexpr T Z() const { return Data[2]; }
  // Element i (0..2); unchecked.
  constexpr T& operator[](int i) { return Data[i]; }
  constexpr T operator[](int i) const { return Data[i]; }
  constexpr void Init(T x, T y, T z) { Data[0] = x; Data[1] = y; Data[2] = z; }

  static constexpr TGenericVector3 Zero() { return {}; }

  constexpr TGenericVector3 operator+(const TGenericVector3& b) const {
    return {Data[0] + b.Data[0], Data[1] + b.Data[1], Data[2] + b.Data[2]};
  }
  constexpr TGenericVector3 operator-(const TGenericVector3& b) const {
    return {Data[0] - b.Data[0], Data[1] - b.Data[1], Data[2] - b.Data[2]};
  }
  constexpr TGenericVector3 operator-() const { return {-Data[0], -Data[1], -Data[2]}; }
  constexpr TGenericVector3 operator*(T s) const { return {Data[0] * s, Data[1] * s, Data[2] * s}; }
  friend constexpr TGenericVector3 operator*(T s, const TGenericVector3& v) { return v * s; }
  // Component-wise product.
  constexpr TGenericVector3 operator*(const TGenericVector3& b) const {
    return {Data[0] * b.Data[0], Data[1] * b.Data[1], Data[2] * b.Data[2]};
  }
  // Every component times 1 / s.
  constexpr TGenericVector3 operator/(T s) const { const T inv = T(1) / s; return *this * inv; }
  constexpr TGenericVector3& operator+=(const TGenericVector3& b) { return *this = *this + b; }
  constexpr TGenericVector3& operator-=(const TGenericVector3& b) { return *this = *this - b; }
  constexpr TGenericVector3& operator*=(T s) { return *this = *this * s; }
  constexpr TGenericVector3& operator/=(T s) { return *this = *this / s; }

  constexpr T LengthSqr() const { return Data[0] * Data[0] + Data[1] * Data[1] + Data[2] * Data[2]; }
  T Length() const { return std::sqrt(LengthSqr()); }
  // Copy divided by Length; a vector of length exactly 0 is returned unchanged.
  TGenericVector3 Normalize() const {
    const T l = Length();
    return l == 0 ? *this : *this / l;
  }
  void NormalizeMe() { *this = Normalize(); }
  // V * (NewLength / Length); no test for zero length.
  TGenericVector3 AdjustToLength(T NewLength) const { return *this * (NewLength / Length()); }
  TGenericVector3 Abs() const { return {std::fabs(Data[0]), std::fabs(Data[1]), std::fabs(Data[2])}; }
  // Smallest, largest component; the mean of the three.
  constexpr T Min() const {
    T r = Data[0];
    if (Data[1] < r) r = Data[1];
    if (Data[2] < r) r = Data[2];
    return r;
  }
  constexpr T Max() const {
    T r = Data[0];
    if (Data[1] > r) r = Data[1];
    if (Data[2] > r) r = Data[2];
    return r;
  }
  constexpr T Average() const { return (Data[0] + Data[1] + Data[2]) / 3; }
  // The first two components.
  constexpr TGenericVector2<T> XY() const { return {Data[0], Data[1]}; }

  static constexpr T DotProduct(const TGenericVector3& V1, const TGenericVector3& V2) {
    return V1.Data[0] * V2.Data[0] + V1.Data[1] * V2.Data[1] + V1.Data[2] * V2.Data[2];
  }
  static constexpr TGenericVector3 CrossProduct(const TGenericVector3& V1, const TGenericVector3& V2) {
    return {V1.Data[1] * V2.Data[2] - V1.Data[2] * V2.Data[1],
            V1.Data[2] * V2.Data[0] - V1.Data[0] * V2.Data[2],
            V1.Data[0] * V2.Data[1] - V1.Data[1] * V2.Data[0]};
  }
  static constexpr TGenericVector3 Lerp(T A, const TGenericVector3& V1, const TGenericVector3& V2) {
    return {V1.Data[0] + (V2.Data[0] - V1.Data[0]) * A, V1.Data[1] + (V2.Data[1] - V1.Data[1]) * A,
            V1.Data[2] + (V2.Data[2] - V1.Data[2]) * A};
  }

  constexpr bool IsZero() const {
    return FloatIsZero(Data[0]) && FloatIsZero(Data[1]) && FloatIsZero(Data[2]);
  }
  constexpr bool IsZero(T Epsilon) const {
    return detail::AbsValue(Data[0]) < Epsilon && detail::AbsValue(Data[1]) < Epsilon &&
           detail::AbsValue(Data[2]) < Epsilon;
  }
  bool IsPerfectlyZero() const { return detail::BytesZero(*this); }
  static constexpr bool Equals(const TGenericVector3& V1, const TGenericVector3& V2) {
    return FloatsEqual(V1.Data[0], V2.Data[0]) && FloatsEqual(V1.Data[1], V2.Data[1]) &&
           FloatsEqual(V1.Data[2], V2.Data[2]);
  }
  static constexpr bool Equals(const TGenericVector3& V1, const TGenericVector3& V2, T Epsilon) {
    if (Epsilon == 0) return PerfectlyEquals(V1, V2);
    return detail::AbsValue(V1.Data[0] - V2.Data[0]) < Epsilon &&
           detail::AbsValue(V1.Data[1] - V2.Data[1]) < Epsilon &&
           detail::AbsValue(V1.Data[2] - V2.Data[2]) < Epsilon;
  }
  static constexpr bool PerfectlyEquals(const TGenericVector3& V1, const TGenericVector3& V2) {
    return V1.Data[0] == V2.Data[0] && V1.Data[1] == V2.Data[1] && V1.Data[2] == V2.Data[2];
  }

  // "%f %f %f" (two decimals, '.').
  std::string ToString() const { return Format("%f %f %f", Data[0], Data[1], Data[2]); }
  // "%g %g %g" (up to 15 significant digits).
  std::string ToRawString() const { return Format("%g %g %g", Data[0], Data[1], Data[2]); }
};

// ---------------------------------------------------------------------------------------------
// 4 components

template <class T>
struct TGenericVector4 {
  using TScalar = T;
  static constexpr int Count = 4;
  T Data[4];

  constexpr TGenericVector4() : Data{0, 0, 0, 0} {}
  constexpr TGenericVector4(T x, T y, T z, T w) : Data{x, y, z, w} {}
  constexpr TGenericVector4(const TGenericVector3<T>& v, T w) : Data{v.Data[0], v.Data[1], v.Data[2], w} {}

  constexpr T& X() { return Data[0]; }
  constexpr T& Y() { return Data[1]; }
  constexpr T& Z() { return Data[2]; }
  constexpr T& W() { return Data[3]; }
  constexpr T X() const { return Data[0]; }
  constexpr T Y() const { return Data[1]; }
  constexpr T Z() const { return Data[2]; }
  constexpr T W() const { return Data[3]; }
  // Element i (0..3); unchecked.
  constexpr T& operator[](int i) { return Data[i]; }
  constexpr T operator[](int i) const { return Data[i]; }
  constexpr void Init(T x, T y, T z, T w) { Data[0] = x; Data[1] = y; Data[2] = z; Data[3] = w; }

  static constexpr TGenericVector4 Zero() { return {}; }

  constexpr TGenericVector4 operator+(const TGenericVector4& b) const {
    return {Data[0] + b.Data[0], Data[1] + b.Data[1], Data[2] + b.Data[2], Data[3] + b.Data[3]};
  }
  constexpr TGenericVector4 operator-(const TGenericVector4& b) const {
    return {Data[0] - b.Data[0], Data[1] - b.Data[1], Data[2] - b.Data[2], Data[3] - b.Data[3]};
  }
  constexpr TGenericVector4 operator-() const { return {-Data[0], -Data[1], -Data[2], -Data[3]}; }
  constexpr TGenericVector4 operator*(T s) const {
    return {Data[0] * s, Data[1] * s, Data[2] * s, Data[3] * s};
  }
  friend constexpr TGenericVector4 operator*(T s, const TGenericVector4& v) { return v * s; }
  // Component-wise product.
  constexpr TGenericVector4 operator*(const TGenericVector4& b) const {
    return {Data[0] * b.Data[0], Data[1] * b.Data[1], Data[2] * b.Data[2], Data[3] * b.Data[3]};
  }
  // Every component times 1 / s.
  constexpr TGenericVector4 operator/(T s) const { const T inv = T(1) / s; return *this * inv; }
  constexpr TGenericVector4& operator+=(const TGenericVector4& b) { return *this = *this + b; }
  constexpr TGenericVector4& operator-=(const TGenericVector4& b) { return *this = *this - b; }
  constexpr TGenericVector4& operator*=(T s) { return *this = *this * s; }
  constexpr TGenericVector4& operator/=(T s) { return *this = *this / s; }

  constexpr T LengthSqr() const {
    return Data[0] * Data[0] + Data[1] * Data[1] + Data[2] * Data[2] + Data[3] * Data[3];
  }
  T Length() const { return std::sqrt(LengthSqr()); }
  // V * (NewLength / Length); no test for zero length.
  TGenericVector4 AdjustToLength(T NewLength) const { return *this * (NewLength / Length()); }
  TGenericVector4 Abs() const {
    return {std::fabs(Data[0]), std::fabs(Data[1]), std::fabs(Data[2]), std::fabs(Data[3])};
  }
  // The first three components.
  constexpr TGenericVector3<T> XYZ() const { return {Data[0], Data[1], Data[2]}; }
  // (x, y, z) * (1 / w); no test for w = 0.
  constexpr TGenericVector3<T> ToPosition() const { return XYZ() / Data[3]; }

  static constexpr T DotProduct(const TGenericVector4& V1, const TGenericVector4& V2) {
    return V1.Data[0] * V2.Data[0] + V1.Data[1] * V2.Data[1] + V1.Data[2] * V2.Data[2] +
           V1.Data[3] * V2.Data[3];
  }
  static constexpr TGenericVector4 Lerp(T A, const TGenericVector4& V1, const TGenericVector4& V2) {
    return {V1.Data[0] + (V2.Data[0] - V1.Data[0]) * A, V1.Data[1] + (V2.Data[1] - V1.Data[1]) * A,
            V1.Data[2] + (V2.Data[2] - V1.Data[2]) * A, V1.Data[3] + (V2.Data[3] - V1.Data[3]) * A};
  }

  constexpr bool IsZero() const {
    return FloatIsZero(Data[0]) && FloatIsZero(Data[1]) && FloatIsZero(Data[2]) && FloatIsZero(Data[3]);
  }
  constexpr bool IsZero(T Epsilon) const {
    return detail::AbsValue(Data[0]) < Epsilon && detail::AbsValue(Data[1]) < Epsilon &&
           detail::AbsValue(Data[2]) < Epsilon && detail::AbsValue(Data[3]) < Epsilon;
  }
  bool IsPerfectlyZero() const { return detail::BytesZero(*this); }
  static constexpr bool Equals(const TGenericVector4& V1, const TGenericVector4& V2) {
    return FloatsEqual(V1.Data[0], V2.Data[0]) && FloatsEqual(V1.Data[1], V2.Data[1]) &&
           FloatsEqual(V1.Data[2], V2.Data[2]) && FloatsEqual(V1.Data[3], V2.Data[3]);
  }
  static constexpr bool Equals(const TGenericVector4& V1, const TGenericVector4& V2, T Epsilon) {
    if (Epsilon == 0) return PerfectlyEquals(V1, V2);
    return detail::AbsValue(V1.Data[0] - V2.Data[0]) < Epsilon &&
           detail::AbsValue(V1.Data[1] - V2.Data[1]) < Epsilon &&
           detail::AbsValue(V1.Data[2] - V2.Data[2]) < Epsilon &&
           detail::AbsValue(V1.Data[3] - V2.Data[3]) < Epsilon;
  }
  static constexpr bool PerfectlyEquals(const TGenericVector4& V1, const TGenericVector4& V2) {
    return V1.Data[0] == V2.Data[0] && V1.Data[1] == V2.Data[1] && V1.Data[2] == V2.Data[2] &&
           V1.Data[3] == V2.Data[3];
  }

  // "%f %f %f %f" (two decimals, '.').
  std::string ToString() const { return Format("%f %f %f %f", Data[0], Data[1], Data[2], Data[3]); }
  // "%g %g %g %g" (up to 15 significant digits).
  std::string ToRawString() const { return Format("%g %g %g %g", Data[0], Data[1], Data[2], Data[3]); }
};

// ---------------------------------------------------------------------------------------------
// 3x3 matrix

template <class T>
struct TGenericMatrix3 {
  using TScalar = T;
  using TVector = TGenericVector3<T>;
  // Data[column][row].
  T Data[3][3];

  // The zero matrix.
  constexpr TGenericMatrix3() : Data{} {}

  static constexpr TGenericMatrix3 Zero() { return {}; }
  static constexpr TGenericMatrix3 Identity() {
    TGenericMatrix3 m;
    m.Data[0][0] = m.Data[1][1] = m.Data[2][2] = 1;
    return m;
  }
  // The matrix with the given columns / rows.
  static constexpr TGenericMatrix3 FromColumns(const TVector& c0, const TVector& c1, const TVector& c2) {
    TGenericMatrix3 m;
    m.SetColumn(0, c0); m.SetColumn(1, c1); m.SetColumn(2, c2);
    return m;
  }
  static constexpr TGenericMatrix3 FromRows(const TVector& r0, const TVector& r1, const TVector& r2) {
    TGenericMatrix3 m;
    m.SetRow(0, r0); m.SetRow(1, r1); m.SetRow(2, r2);
    return m;
  }

  constexpr TVector Column(int c) const { return {Data[c][0], Data[c][1], Data[c][2]}; }
  constexpr TVector Row(int r) const { return {Data[0][r], Data[1][r], Data[2][r]}; }
  constexpr void SetColumn(int c, const TVector& v) { Data[c][0] = v.Data[0]; Data[c][1] = v.Data[1]; Data[c][2] = v.Data[2]; }
  constexpr void SetRow(int r, const TVector& v) { Data[0][r] = v.Data[0]; Data[1][r] = v.Data[1]; Data[2][r] = v.Data[2]; }
  // Element at the flat (column-major) index i, 0..8; unchecked.
  constexpr T& Flat(int i) { return Data[i / 3][i % 3]; }
  constexpr T Flat(int i) const { return Data[i / 3][i % 3]; }

  constexpr TGenericMatrix3 operator+(const TGenericMatrix3& b) const {
    TGenericMatrix3 r;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) r.Data[c][k] = Data[c][k] + b.Data[c][k];
    return r;
  }
  constexpr TGenericMatrix3 operator-(const TGenericMatrix3& b) const {
    TGenericMatrix3 r;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) r.Data[c][k] = Data[c][k] - b.Data[c][k];
    return r;
  }
  constexpr TGenericMatrix3 operator-() const {
    TGenericMatrix3 r;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) r.Data[c][k] = -Data[c][k];
    return r;
  }
  constexpr TGenericMatrix3 operator*(T s) const {
    TGenericMatrix3 r;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) r.Data[c][k] = Data[c][k] * s;
    return r;
  }
  friend constexpr TGenericMatrix3 operator*(T s, const TGenericMatrix3& m) { return m * s; }
  // Matrix times column vector.
  constexpr TVector operator*(const TVector& v) const {
    return {Data[0][0] * v.Data[0] + Data[1][0] * v.Data[1] + Data[2][0] * v.Data[2],
            Data[0][1] * v.Data[0] + Data[1][1] * v.Data[1] + Data[2][1] * v.Data[2],
            Data[0][2] * v.Data[0] + Data[1][2] * v.Data[1] + Data[2][2] * v.Data[2]};
  }
  // Standard product; applied to a vector it applies b first.
  constexpr TGenericMatrix3 operator*(const TGenericMatrix3& b) const {
    TGenericMatrix3 r;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k)
        r.Data[c][k] = Data[0][k] * b.Data[c][0] + Data[1][k] * b.Data[c][1] + Data[2][k] * b.Data[c][2];
    return r;
  }

  constexpr TGenericMatrix3 Transpose() const {
    TGenericMatrix3 r;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) r.Data[c][k] = Data[k][c];
    return r;
  }
  // Expansion along the first column.
  constexpr T Determinant() const {
    const T m00 = Data[0][0], m01 = Data[1][0], m02 = Data[2][0];
    const T m10 = Data[0][1], m11 = Data[1][1], m12 = Data[2][1];
    const T m20 = Data[0][2], m21 = Data[1][2], m22 = Data[2][2];
    return m00 * detail::Det2(m11, m12, m21, m22) - m10 * detail::Det2(m01, m02, m21, m22) +
           m20 * detail::Det2(m01, m02, m11, m12);
  }
  // Adjugate * (1 / ADeterminant); the caller supplies a determinant it has checked.
  constexpr TGenericMatrix3 Inverse(T ADeterminant) const {
    const T m00 = Data[0][0], m01 = Data[1][0], m02 = Data[2][0];
    const T m10 = Data[0][1], m11 = Data[1][1], m12 = Data[2][1];
    const T m20 = Data[0][2], m21 = Data[1][2], m22 = Data[2][2];
    const T inv = T(1) / ADeterminant;
    TGenericMatrix3 r;
    // r(row, col) = cofactor(col, row) * inv; stored as r.Data[col][row].
    r.Data[0][0] = detail::Det2(m11, m12, m21, m22) * inv;
    r.Data[0][1] = -detail::Det2(m10, m12, m20, m22) * inv;
    r.Data[0][2] = detail::Det2(m10, m11, m20, m21) * inv;
    r.Data[1][0] = -detail::Det2(m01, m02, m21, m22) * inv;
    r.Data[1][1] = detail::Det2(m00, m02, m20, m22) * inv;
    r.Data[1][2] = -detail::Det2(m00, m01, m20, m21) * inv;
    r.Data[2][0] = detail::Det2(m01, m02, m11, m12) * inv;
    r.Data[2][1] = -detail::Det2(m00, m02, m10, m12) * inv;
    r.Data[2][2] = detail::Det2(m00, m01, m10, m11) * inv;
    return r;
  }
  // False (MInverse untouched) when the determinant passes the zero test of the precision;
  // otherwise writes the inverse.
  constexpr bool TryInverse(TGenericMatrix3& MInverse) const {
    const T det = Determinant();
    if (FloatIsZero(det)) return false;
    MInverse = Inverse(det);
    return true;
  }

  static constexpr TGenericMatrix3 Lerp(T A, const TGenericMatrix3& M1, const TGenericMatrix3& M2) {
    TGenericMatrix3 r;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) r.Data[c][k] = M1.Data[c][k] + (M2.Data[c][k] - M1.Data[c][k]) * A;
    return r;
  }
  // Tolerance test on all 9 elements in index order.
  static constexpr bool Equals(const TGenericMatrix3& M1, const TGenericMatrix3& M2) {
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k)
        if (!FloatsEqual(M1.Data[c][k], M2.Data[c][k])) return false;
    return true;
  }
  // Epsilon 0: PerfectlyEquals; otherwise every |a - b| < Epsilon (strict).
  static bool Equals(const TGenericMatrix3& M1, const TGenericMatrix3& M2, T Epsilon) {
    if (Epsilon == 0) return PerfectlyEquals(M1, M2);
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k)
        if (!(detail::AbsValue(M1.Data[c][k] - M2.Data[c][k]) < Epsilon)) return false;
    return true;
  }
  // The same object or identical bytes (so 0 and -0 differ).
  static bool PerfectlyEquals(const TGenericMatrix3& M1, const TGenericMatrix3& M2) {
    return detail::BytesEqual(M1, M2);
  }

  // Three lines, one per row, each LineIndent + "%f %f %f", joined by CR LF.
  std::string ToString(std::string_view LineIndent = "") const {
    return Format("%s%f %f %f\r\n%s%f %f %f\r\n%s%f %f %f",
                  LineIndent, Data[0][0], Data[1][0], Data[2][0],
                  LineIndent, Data[0][1], Data[1][1], Data[2][1],
                  LineIndent, Data[0][2], Data[1][2], Data[2][2]);
  }
  // The same with "%g".
  std::string ToRawString(std::string_view LineIndent = "") const {
    return Format("%s%g %g %g\r\n%s%g %g %g\r\n%s%g %g %g",
                  LineIndent, Data[0][0], Data[1][0], Data[2][0],
                  LineIndent, Data[0][1], Data[1][1], Data[2][1],
                  LineIndent, Data[0][2], Data[1][2], Data[2][2]);
  }
};

// ---------------------------------------------------------------------------------------------
// 4x4 matrix

template <class T>
struct TGenericMatrix4 {
  using TScalar = T;
  using TVector = TGenericVector4<T>;
  // Data[column][row]; the translation is Data[3][0..2].
  T Data[4][4];

  // The zero matrix.
  constexpr TGenericMatrix4() : Data{} {}

private:
  // Uninitialised storage for results that are written completely.
  enum TNoInit { NoInit };
  constexpr explicit TGenericMatrix4(TNoInit) {}
  // result = this matrix's columns combined with the weights w (matrix times column w).
  constexpr void CombineColumns(const T (&w)[4], T (&result)[4]) const {
    const T w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
    for (int k = 0; k < 4; ++k)
      result[k] = Data[0][k] * w0 + Data[1][k] * w1 + Data[2][k] * w2 + Data[3][k] * w3;
  }

public:
  static constexpr TGenericMatrix4 Zero() { return {}; }
  static constexpr TGenericMatrix4 Identity() {
    TGenericMatrix4 m;
    m.Data[0][0] = m.Data[1][1] = m.Data[2][2] = m.Data[3][3] = 1;
    return m;
  }
  static constexpr TGenericMatrix4 FromColumns(const TVector& c0, const TVector& c1, const TVector& c2,
                                               const TVector& c3) {
    TGenericMatrix4 m;
    m.SetColumn(0, c0); m.SetColumn(1, c1); m.SetColumn(2, c2); m.SetColumn(3, c3);
    return m;
  }
  static constexpr TGenericMatrix4 FromRows(const TVector& r0, const TVector& r1, const TVector& r2,
                                            const TVector& r3) {
    TGenericMatrix4 m;
    m.SetRow(0, r0); m.SetRow(1, r1); m.SetRow(2, r2); m.SetRow(3, r3);
    return m;
  }

  constexpr TVector Column(int c) const { return {Data[c][0], Data[c][1], Data[c][2], Data[c][3]}; }
  constexpr TVector Row(int r) const { return {Data[0][r], Data[1][r], Data[2][r], Data[3][r]}; }
  constexpr void SetColumn(int c, const TVector& v) {
    Data[c][0] = v.Data[0]; Data[c][1] = v.Data[1]; Data[c][2] = v.Data[2]; Data[c][3] = v.Data[3];
  }
  constexpr void SetRow(int r, const TVector& v) {
    Data[0][r] = v.Data[0]; Data[1][r] = v.Data[1]; Data[2][r] = v.Data[2]; Data[3][r] = v.Data[3];
  }
  // Element at the flat (column-major) index i, 0..15; unchecked.
  constexpr T& Flat(int i) { return Data[i / 4][i % 4]; }
  constexpr T Flat(int i) const { return Data[i / 4][i % 4]; }

  constexpr TGenericMatrix4 operator+(const TGenericMatrix4& b) const {
    TGenericMatrix4 r;
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) r.Data[c][k] = Data[c][k] + b.Data[c][k];
    return r;
  }
  constexpr TGenericMatrix4 operator-(const TGenericMatrix4& b) const {
    TGenericMatrix4 r;
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) r.Data[c][k] = Data[c][k] - b.Data[c][k];
    return r;
  }
  constexpr TGenericMatrix4 operator-() const {
    TGenericMatrix4 r;
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) r.Data[c][k] = -Data[c][k];
    return r;
  }
  constexpr TGenericMatrix4 operator*(T s) const {
    TGenericMatrix4 r(NoInit);
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) r.Data[c][k] = Data[c][k] * s;
    return r;
  }
  friend constexpr TGenericMatrix4 operator*(T s, const TGenericMatrix4& m) { return m * s; }
  // Matrix times column vector.
  constexpr TVector operator*(const TVector& v) const {
    TVector r;
    for (int k = 0; k < 4; ++k)
      r.Data[k] = Data[0][k] * v.Data[0] + Data[1][k] * v.Data[1] + Data[2][k] * v.Data[2] +
                  Data[3][k] * v.Data[3];
    return r;
  }
  // Standard product; applied to a vector it applies b first. Each result column is a
  // combination of this matrix's columns (written so that it vectorises per column).
  constexpr TGenericMatrix4 operator*(const TGenericMatrix4& b) const {
    TGenericMatrix4 r(NoInit);
    CombineColumns(b.Data[0], r.Data[0]);
    CombineColumns(b.Data[1], r.Data[1]);
    CombineColumns(b.Data[2], r.Data[2]);
    CombineColumns(b.Data[3], r.Data[3]);
    return r;
  }

  constexpr TGenericMatrix4 Transpose() const {
    TGenericMatrix4 r;
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) r.Data[c][k] = Data[k][c];
    return r;
  }

  // Expansion along the first column, 3x3 minors expanded along their first column.
  constexpr T Determinant() const {
    // a(row, col)
    auto a = [this](int r, int c) { return Data[c][r]; };
    // 2x2 determinants of columns 2, 3 for the row pairs.
    const T d23_01 = detail::Det2(a(0, 2), a(0, 3), a(1, 2), a(1, 3));
    const T d23_02 = detail::Det2(a(0, 2), a(0, 3), a(2, 2), a(2, 3));
    const T d23_03 = detail::Det2(a(0, 2), a(0, 3), a(3, 2), a(3, 3));
    const T d23_12 = detail::Det2(a(1, 2), a(1, 3), a(2, 2), a(2, 3));
    const T d23_13 = detail::Det2(a(1, 2), a(1, 3), a(3, 2), a(3, 3));
    const T d23_23 = detail::Det2(a(2, 2), a(2, 3), a(3, 2), a(3, 3));
    // Minors of the first-column elements (rows removed: 0, 1, 2, 3).
    const T minor0 = a(1, 1) * d23_23 - a(2, 1) * d23_13 + a(3, 1) * d23_12;
    const T minor1 = a(0, 1) * d23_23 - a(2, 1) * d23_03 + a(3, 1) * d23_02;
    const T minor2 = a(0, 1) * d23_13 - a(1, 1) * d23_03 + a(3, 1) * d23_01;
    const T minor3 = a(0, 1) * d23_12 - a(1, 1) * d23_02 + a(2, 1) * d23_01;
    return a(0, 0) * minor0 - a(1, 0) * minor1 + a(2, 0) * minor2 - a(3, 0) * minor3;
  }

private:
  // The adjugate (transposed cofactors) into `r` and the determinant, from shared 2x2
  // determinants of the column pairs (0, 1) and (2, 3).
  constexpr T Adjugate(TGenericMatrix4& r) const {
    auto a = [this](int row, int col) { return Data[col][row]; };
    const T s0 = detail::Det2(a(0, 0), a(0, 1), a(1, 0), a(1, 1));
    const T s1 = detail::Det2(a(0, 0), a(0, 1), a(2, 0), a(2, 1));
    const T s2 = detail::Det2(a(0, 0), a(0, 1), a(3, 0), a(3, 1));
    const T s3 = detail::Det2(a(1, 0), a(1, 1), a(2, 0), a(2, 1));
    const T s4 = detail::Det2(a(1, 0), a(1, 1), a(3, 0), a(3, 1));
    const T s5 = detail::Det2(a(2, 0), a(2, 1), a(3, 0), a(3, 1));
    const T c0 = detail::Det2(a(0, 2), a(0, 3), a(1, 2), a(1, 3));
    const T c1 = detail::Det2(a(0, 2), a(0, 3), a(2, 2), a(2, 3));
    const T c2 = detail::Det2(a(0, 2), a(0, 3), a(3, 2), a(3, 3));
    const T c3 = detail::Det2(a(1, 2), a(1, 3), a(2, 2), a(2, 3));
    const T c4 = detail::Det2(a(1, 2), a(1, 3), a(3, 2), a(3, 3));
    const T c5 = detail::Det2(a(2, 2), a(2, 3), a(3, 2), a(3, 3));
    // Cofactors of the first column (minors of a(r, 0) with signs + - + -).
    const T k00 = a(1, 1) * c5 - a(2, 1) * c4 + a(3, 1) * c3;
    const T k10 = -(a(0, 1) * c5 - a(2, 1) * c2 + a(3, 1) * c1);
    const T k20 = a(0, 1) * c4 - a(1, 1) * c2 + a(3, 1) * c0;
    const T k30 = -(a(0, 1) * c3 - a(1, 1) * c1 + a(2, 1) * c0);
    // Inverse row 0 = cofactors of column 0: stored in r.Data[col][0].
    r.Data[0][0] = k00;
    r.Data[1][0] = k10;
    r.Data[2][0] = k20;
    r.Data[3][0] = k30;
    // Inverse row 1 = cofactors of column 1.
    r.Data[0][1] = -(a(1, 0) * c5 - a(2, 0) * c4 + a(3, 0) * c3);
    r.Data[1][1] = a(0, 0) * c5 - a(2, 0) * c2 + a(3, 0) * c1;
    r.Data[2][1] = -(a(0, 0) * c4 - a(1, 0) * c2 + a(3, 0) * c0);
    r.Data[3][1] = a(0, 0) * c3 - a(1, 0) * c1 + a(2, 0) * c0;
    // Inverse row 2 = cofactors of column 2.
    r.Data[0][2] = a(1, 3) * s5 - a(2, 3) * s4 + a(3, 3) * s3;
    r.Data[1][2] = -(a(0, 3) * s5 - a(2, 3) * s2 + a(3, 3) * s1);
    r.Data[2][2] = a(0, 3) * s4 - a(1, 3) * s2 + a(3, 3) * s0;
    r.Data[3][2] = -(a(0, 3) * s3 - a(1, 3) * s1 + a(2, 3) * s0);
    // Inverse row 3 = cofactors of column 3.
    r.Data[0][3] = -(a(1, 2) * s5 - a(2, 2) * s4 + a(3, 2) * s3);
    r.Data[1][3] = a(0, 2) * s5 - a(2, 2) * s2 + a(3, 2) * s1;
    r.Data[2][3] = -(a(0, 2) * s4 - a(1, 2) * s2 + a(3, 2) * s0);
    r.Data[3][3] = a(0, 2) * s3 - a(1, 2) * s1 + a(2, 2) * s0;
    // Expansion along the first column.
    return a(0, 0) * k00 + a(1, 0) * k10 + a(2, 0) * k20 + a(3, 0) * k30;
  }

public:
  // Adjugate * (1 / ADeterminant); the caller supplies a determinant it has checked.
  constexpr TGenericMatrix4 Inverse(T ADeterminant) const {
    TGenericMatrix4 r(NoInit);
    Adjugate(r);
    return r * (T(1) / ADeterminant);
  }
  // False (MInverse untouched) when the determinant passes the zero test of the precision
  // (1E-4 for Single, 1E-12 for Double); otherwise writes the inverse.
  constexpr bool TryInverse(TGenericMatrix4& MInverse) const {
    TGenericMatrix4 adj(NoInit);
    const T det = Adjugate(adj);
    if (FloatIsZero(det)) return false;
    MInverse = adj * (T(1) / det);
    return true;
  }

  // The point transformed, divided by its w when the matrix is projective (bottom row not
  // exactly 0 0 0 1). Raises ETransformedResultInvalid "3D point transformed by 4x4 matrix
  // to a direction" when |w| passes the zero test.
  constexpr TGenericVector3<T> MultPoint(const TGenericVector3<T>& P) const {
    // The affine test is on the matrix alone, so loops over points with one matrix run the
    // plain product; each row is m[0]x + m[1]y + m[2]z + m[3]. The quick test compares bit
    // patterns (+0 0 0 1); other bottom rows, -0 among them, are judged in ProjectPoint.
    if (BottomRowBitsAffine()) [[likely]] {
      const T x = P.Data[0], y = P.Data[1], z = P.Data[2];
      if constexpr (std::is_same_v<T, float>) {
        // Single: the four rows as one 4-lane expression.
        if (!std::is_constant_evaluated()) {
          const detail::TSimd4<T> h = detail::LoadSimd4(Data[0]) * x + detail::LoadSimd4(Data[1]) * y +
                                      detail::LoadSimd4(Data[2]) * z + detail::LoadSimd4(Data[3]);
          TGenericVector3<T> r;
          std::memcpy(r.Data, &h, sizeof r.Data);
          return r;
        }
      }
      return {Data[0][0] * x + Data[1][0] * y + Data[2][0] * z + Data[3][0],
              Data[0][1] * x + Data[1][1] * y + Data[2][1] * z + Data[3][1],
              Data[0][2] * x + Data[1][2] * y + Data[2][2] * z + Data[3][2]};
    }
    return ProjectPoint(*this, P);
  }
  // The bottom row is exactly 0 0 0 1 (floating-point comparison: -0 counts as 0).
  constexpr bool IsAffine() const {
    return Data[0][3] == 0 && Data[1][3] == 0 && Data[2][3] == 0 && Data[3][3] == 1;
  }
  // MultPoint of (P.x, P.y, 0), its x and y.
  constexpr TGenericVector2<T> MultPoint(const TGenericVector2<T>& P) const {
    return MultPoint(TGenericVector3<T>(P.Data[0], P.Data[1], 0)).XY();
  }
  // The upper-left 3x3 times D. When the bottom row's first three elements are not all 0,
  // divisor = their product with D: a divisor passing the zero test is accepted (the plain
  // product is returned), any other raises ETransformedResultInvalid naming the divisor and
  // printing the matrix.
  constexpr TGenericVector3<T> MultDirection(const TGenericVector3<T>& D) const {
    const T x = D.Data[0], y = D.Data[1], z = D.Data[2];
    TGenericVector3<T> r(Data[0][0] * x + Data[1][0] * y + Data[2][0] * z,
                         Data[0][1] * x + Data[1][1] * y + Data[2][1] * z,
                         Data[0][2] * x + Data[1][2] * y + Data[2][2] * z);
    if (Data[0][3] == 0 && Data[1][3] == 0 && Data[2][3] == 0) [[likely]]
      return r;
    const T divisor = Data[0][3] * x + Data[1][3] * y + Data[2][3] * z;
    if (!FloatIsZero(divisor)) [[unlikely]]
      RaiseDirectionToPoint(divisor);
    return r;
  }

  static constexpr TGenericMatrix4 Lerp(T A, const TGenericMatrix4& M1, const TGenericMatrix4& M2) {
    TGenericMatrix4 r;
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) r.Data[c][k] = M1.Data[c][k] + (M2.Data[c][k] - M1.Data[c][k]) * A;
    return r;
  }
  // Tolerance test on all 16 elements in index order.
  static constexpr bool Equals(const TGenericMatrix4& M1, const TGenericMatrix4& M2) {
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k)
        if (!FloatsEqual(M1.Data[c][k], M2.Data[c][k])) return false;
    return true;
  }
  // Epsilon 0: PerfectlyEquals; otherwise every |a - b| < Epsilon (strict).
  static bool Equals(const TGenericMatrix4& M1, const TGenericMatrix4& M2, T Epsilon) {
    if (Epsilon == 0) return PerfectlyEquals(M1, M2);
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k)
        if (!(detail::AbsValue(M1.Data[c][k] - M2.Data[c][k]) < Epsilon)) return false;
    return true;
  }
  // The same object or identical bytes (so 0 and -0 differ).
  static bool PerfectlyEquals(const TGenericMatrix4& M1, const TGenericMatrix4& M2) {
    return detail::BytesEqual(M1, M2);
  }

  // Four lines, one per row (the first row is flat 0, 4, 8, 12), each LineIndent +
  // "%f %f %f %f", joined by CR LF with none after the last.
  std::string ToString(std::string_view LineIndent = "") const { return Text(LineIndent, "%f"); }
  // The same with "%g".
  std::string ToRawString(std::string_view LineIndent = "") const { return Text(LineIndent, "%g"); }

private:
  // One row per line: LineIndent, then the four elements in the format `number`.
  std::string Text(std::string_view LineIndent, std::string_view number) const {
    const std::string n(number);
    const std::string line = "%s" + n + " " + n + " " + n + " " + n;
    return Format(line, LineIndent, Data[0][0], Data[1][0], Data[2][0], Data[3][0]) + "\r\n" +
           Format(line, LineIndent, Data[0][1], Data[1][1], Data[2][1], Data[3][1]) + "\r\n" +
           Format(line, LineIndent, Data[0][2], Data[1][2], Data[2][2], Data[3][2]) + "\r\n" +
           Format(line, LineIndent, Data[0][3], Data[1][3], Data[2][3], Data[3][3]);
  }
  // The bottom row's bits are those of +0 +0 +0 1.
  constexpr bool BottomRowBitsAffine() const {
    using TBits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    return (std::bit_cast<TBits>(Data[0][3]) | std::bit_cast<TBits>(Data[1][3]) |
            std::bit_cast<TBits>(Data[2][3]) | (std::bit_cast<TBits>(Data[3][3]) ^ std::bit_cast<TBits>(T(1)))) == 0;
  }
  // MultPoint unless the bottom row's bits are +0 +0 +0 1: the plain product for other
  // affine bottom rows, else the division by w after the zero test. Both arguments are taken
  // by value, so that callers' matrices do not escape (their loops keep them in registers).
  [[gnu::noinline, gnu::cold]] static constexpr TGenericVector3<T> ProjectPoint(
      const TGenericMatrix4 M, const TGenericVector3<T> P) {
    T h[4];
    const T x = P.Data[0], y = P.Data[1], z = P.Data[2];
    for (int k = 0; k < 4; ++k) h[k] = M.Data[0][k] * x + M.Data[1][k] * y + M.Data[2][k] * z + M.Data[3][k];
    const TGenericVector3<T> r(h[0], h[1], h[2]);
    if (M.IsAffine()) return r;
    if (FloatIsZero(h[3])) detail::RaisePointTransformedToDirection();
    return r * (T(1) / h[3]);
  }
  [[noreturn, gnu::cold, gnu::noinline]] void RaiseDirectionToPoint(T divisor) const {
    detail::RaiseTransformedResultInvalid(
        Format("3D direction transformed by 4x4 matrix to a point, with divisor = %f (%g), with matrix:",
               divisor, divisor) + "\r\n" + ToString(""));
  }
};

}  // namespace ostrel
