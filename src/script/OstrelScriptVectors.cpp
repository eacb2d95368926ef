/*
 * Implements the script functions on vectors of two to four components and on matrices of three or
 * four columns. RegisterVectorHandlers binds each handler to a function class and a list of
 * argument classes, partly through the InstallHandlers templates. A call then reaches a handler
 * with the argument values in a and a result slot r, whose flag owned travels with it. Handlers
 * cast arguments by the class they expect, so a registered class list has to match what its
 * handler reads. The two set functions change their first argument and return it; the others store
 * a computed value with SetResult.
 */
#include "script/OstrelScriptVectors.h"

#include <cmath>
#include <functional>

#include "base/OstrelLog.h"
#include "base/OstrelQuaternions.h"
#include "script/OstrelScriptCoreFunctions.h"
#include "script/OstrelScriptInternal.h"
#include "transform/OstrelCameras.h"

namespace ostrel {

namespace {

using namespace script_internal;
using F = TQivScriptFunction;
// The record (a vector or a matrix) of a value of the named class T.
template <class T>
const auto& RecordOf(const TQivScriptValue* v) {
  // An unchecked cast: the argument class given at registration is what guarantees T.
  return static_cast<const T*>(v)->Value();
}
template <class T>
const auto& VecOf(const TQivScriptValue* v) {
  return RecordOf<T>(v);
}
template <class T>
const auto& MatOf(const TQivScriptValue* v) {
  return RecordOf<T>(v);
}

// A float argument in the precision of the type.
template <class T>
typename T::TScalar ScalarOf(const TQivScriptValue* v) {
  return static_cast<typename T::TScalar>(FloatOf(v));
}

template <class T>
void SetResult(TQivScriptValue*& r, bool& owned, const auto& value) {
  F::EnsureResult<T>(r, owned)->SetValue(value);
}

// ---------------------------------------------------------------------------------------------
// Handlers of vectors and matrices alike, for the named class T

// r := argument 0, then r := Op(r, argument i) for each next argument (component by
// component, element by element).
template <class T, class Op>
void HandleFold(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  // A copy, so the fold leaves argument 0 unchanged. Subtracting (1, 2) and (1, 1) from (5, 5)
  // gives (4, 3), then (3, 2); a single argument comes back as it is.
  auto v = RecordOf<T>(a[0]);
  for (size_t i = 1; i < a.size(); ++i) v = Op{}(v, RecordOf<T>(a[i]));
  SetResult<T>(r, owned, v);
}

// Every component negated (its sign flipped, so 0 becomes -0).
template <class T>
void HandleNegate(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetResult<T>(r, owned, -RecordOf<T>(a[0]));
}

// ---------------------------------------------------------------------------------------------
// Vector handlers, for the named vector class T

// Component values compared as numbers: NaN equals nothing, 0 equals -0.
template <class T>
bool VectorsEqual(const TQivScriptValue* a, const TQivScriptValue* b) {
  const auto& x = VecOf<T>(a);
  const auto& y = VecOf<T>(b);
  for (int i = 0; i < T::ComponentCount; ++i)
    if (!(x.Data[i] == y.Data[i])) return false;
  return true;
}

template <class T>
void HandleVectorEqual(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetResult<TQivScriptBoolean>(r, owned, VectorsEqual<T>(a[0], a[1]));
}

template <class T>
void HandleVectorNotEqual(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetResult<TQivScriptBoolean>(r, owned, !VectorsEqual<T>(a[0], a[1]));
}

// Vector times float, either way round.
template <class T>
void HandleVectorScale(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  // Registered for both orders, so the class of argument 0 decides: for 2 * (1, 3) it is the
  // float, s is 2 and the result (2, 6).
  const bool scalarFirst = a[0]->Is<TQivScriptFloat>();
  const auto s = ScalarOf<T>(a[scalarFirst ? 0 : 1]);
  SetResult<T>(r, owned, VecOf<T>(a[scalarFirst ? 1 : 0]) * s);
}

// Multiplied by the reciprocal, computed once in the precision of the type.
template <class T>
void HandleVectorDivide(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  using S = typename T::TScalar;
  // A zero divisor raises no error: with IEEE arithmetic the reciprocal is infinite, and (1, 0) /
  // 0 gives infinity and NaN. Rounding the reciprocal can also change the last bit compared with a
  // direct division.
  const S reciprocal = S(1) / ScalarOf<T>(a[1]);
  SetResult<T>(r, owned, VecOf<T>(a[0]) * reciprocal);
}

template <class T>
void HandleVectorLerp(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  // The factor is the first argument and is not clamped: from 2 to 6, t = 0.25 gives (6 - 2) *
  // 0.25 + 2 = 3 and t = 2 gives 10. With t = 1 rounding can miss y slightly.
  const auto t = ScalarOf<T>(a[0]);
  const auto& x = VecOf<T>(a[1]);
  const auto& y = VecOf<T>(a[2]);
  typename T::TVectorType v;
  for (int i = 0; i < T::ComponentCount; ++i) v.Data[i] = (y.Data[i] - x.Data[i]) * t + x.Data[i];
  SetResult<T>(r, owned, v);
}

// Per component: the first when it is greater (Max) or less (Min), else the second (so
// equal components and NaN give the second).
template <class T, bool Max>
void HandleVectorMaxMin(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const auto& x = VecOf<T>(a[0]);
  const auto& y = VecOf<T>(a[1]);
  typename T::TVectorType v;
  // Swapping the arguments matters with NaN: the maximum of NaN and 3 is 3, that of 3 and NaN is
  // NaN.
  for (int i = 0; i < T::ComponentCount; ++i)
    v.Data[i] = (Max ? x.Data[i] > y.Data[i] : x.Data[i] < y.Data[i]) ? x.Data[i] : y.Data[i];
  SetResult<T>(r, owned, v);
}

template <class T>
void HandleVectorConstruct(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  typename T::TVectorType v;
  // Reads ComponentCount arguments; InstallHandlers registers a list of just that length.
  for (int i = 0; i < T::ComponentCount; ++i) v.Data[i] = ScalarOf<T>(a[static_cast<size_t>(i)]);
  SetResult<T>(r, owned, v);
}

// The index argument, checked against the component count.
template <class T>
int32_t VectorIndex(const TQivScriptValue* index, std::string_view function) {
  // Indices start at 0, so 2 is the last one for three components. The function name serves only
  // the message.
  const int32_t i = Int32Of(index);
  if (i < 0 || i >= T::ComponentCount)
    throw EQivScriptError(Format("Invalid index %d for %s on %d-element vector", i, function, T::ComponentCount));
  return i;
}

template <class T>
void HandleVectorGet(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const int32_t i = VectorIndex<T>(a[1], "vector_get");
  SetResult<TQivScriptFloat>(r, owned, static_cast<double>(VecOf<T>(a[0]).Data[i]));
}

template <class T>
void HandleVectorSet(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  // The slot is emptied first, because the result will be the target itself and no value of its
  // own. This has also happened when the index check below throws.
  F::ReleaseResult(r, owned);
  const int32_t i = VectorIndex<T>(a[1], "vector_set");
  auto* target = static_cast<T*>(a[0]);
  // Works on a copy and stores the whole vector back through SetValue. A bad index has thrown by
  // now, so it leaves the target unchanged.
  typename T::TVectorType v = target->Value();
  v.Data[i] = ScalarOf<T>(a[2]);
  target->SetValue(v);
  ResultIsArgument(target, r, owned);
}

template <class T>
void HandleVectorGetCount(F&, TArgs, TQivScriptValue*& r, bool& owned) {
  SetResult<TQivScriptInteger>(r, owned, int64_t{T::ComponentCount});
}

// The sum of a[i] * b[i] in component order, in the precision of the type.
template <class T>
typename T::TScalar VectorDot(const TQivScriptValue* a, const TQivScriptValue* b) {
  const auto& x = VecOf<T>(a);
  const auto& y = VecOf<T>(b);
  // Starts from the first product: (1, 2, 3) and (4, 5, 6) give 4, 14, 32. Another order of
  // additions could round differently.
  typename T::TScalar sum = x.Data[0] * y.Data[0];
  for (int i = 1; i < T::ComponentCount; ++i) sum = sum + x.Data[i] * y.Data[i];
  return sum;
}

template <class T>
void HandleVectorLength(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  // The root is taken in the type's precision and then widened. Squares can overflow before the
  // root: in single precision a component of 1e20 gives an infinite length.
  SetResult<TQivScriptFloat>(r, owned, static_cast<double>(std::sqrt(VectorDot<T>(a[0], a[0]))));
}

template <class T>
void HandleVectorSqrLength(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetResult<TQivScriptFloat>(r, owned, static_cast<double>(VectorDot<T>(a[0], a[0])));
}

template <class T>
void HandleVectorDot(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetResult<TQivScriptFloat>(r, owned, static_cast<double>(VectorDot<T>(a[0], a[1])));
}

// ---------------------------------------------------------------------------------------------
// Matrix handlers, for the named matrix class T

// Matrix times float (either way), matrix times column vector, or the product of all
// arguments from the left, decided by what was given.
template <class T>
void HandleMatrixMultiply(F& f, TArgs a, TQivScriptValue*& r, bool& owned) {
  // One handler serves four registrations, so the classes are tested here. Only pairs can mix
  // classes; two matrices fail all three tests and go on to the fold.
  if (a.size() == 2) {
    if (a[0]->Is<TQivScriptFloat>() && a[1]->Is<T>()) {
      SetResult<T>(r, owned, MatOf<T>(a[1]) * ScalarOf<T>(a[0]));
      return;
    }
    if (a[1]->Is<TQivScriptFloat>() && a[0]->Is<T>()) {
      SetResult<T>(r, owned, MatOf<T>(a[0]) * ScalarOf<T>(a[1]));
      return;
    }
    using C = typename T::TColumnValue;
    if (a[0]->Is<T>() && a[1]->Is<C>()) {
      SetResult<C>(r, owned, MatOf<T>(a[0]) * VecOf<C>(a[1]));
      return;
    }
  }
  // Groups from the left, (A * B) * C, and keeps the order of the arguments, as matrix products do
  // not commute.
  HandleFold<T, std::multiplies<>>(f, a, r, owned);
}

// Multiplied by the reciprocal, computed in double precision (then rounded to the type's).
template <class T>
void HandleMatrixDivide(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  using S = typename T::TScalar;
  // HandleVectorDivide rounds the divisor before it divides, so the two can differ in the last bit
  // for the same numbers.
  const S reciprocal = static_cast<S>(1.0 / FloatOf(a[1]));
  SetResult<T>(r, owned, MatOf<T>(a[0]) * reciprocal);
}

template <class T>
void HandleMatrixLerp(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetResult<T>(r, owned, T::TMatrixType::Lerp(ScalarOf<T>(a[0]), MatOf<T>(a[1]), MatOf<T>(a[2])));
}

// Byte for byte: a NaN equals itself, -0 differs from 0.
template <class T>
void HandleMatrixEqual(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetResult<TQivScriptBoolean>(r, owned, T::TMatrixType::PerfectlyEquals(MatOf<T>(a[0]), MatOf<T>(a[1])));
}

// Since bytes are compared, two matrices that differ only in 0 against -0 are unequal, while
// HandleVectorEqual calls such vectors equal.
template <class T>
void HandleMatrixNotEqual(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetResult<TQivScriptBoolean>(r, owned, !T::TMatrixType::PerfectlyEquals(MatOf<T>(a[0]), MatOf<T>(a[1])));
}

template <class T>
void HandleMatrixConstruct(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  using C = typename T::TColumnValue;
  typename T::TMatrixType m;
  // Arguments are columns, not rows: the second component of argument 1 lands on the diagonal. The
  // loop sets every column, so m needs no starting value.
  for (int c = 0; c < T::ColumnCount; ++c) m.SetColumn(c, VecOf<C>(a[static_cast<size_t>(c)]));
  SetResult<T>(r, owned, m);
}

template <class T>
int32_t MatrixIndex(const TQivScriptValue* index, std::string_view function) {
  // Counts columns: for a matrix of three, 0 to 2 pass and 3 or -1 throws.
  const int32_t i = Int32Of(index);
  if (i < 0 || i >= T::ColumnCount)
    throw EQivScriptError(Format("Invalid index %d for %s on %d-column matrix", i, function, T::ColumnCount));
  return i;
}

template <class T>
void HandleMatrixGet(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const int32_t i = MatrixIndex<T>(a[1], "matrix_get");
  SetResult<typename T::TColumnValue>(r, owned, MatOf<T>(a[0]).Column(i));
}

template <class T>
void HandleMatrixSet(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  // Same order as in HandleVectorSet: empty the slot, check the index, change a copy, store it,
  // then return the target.
  F::ReleaseResult(r, owned);
  const int32_t i = MatrixIndex<T>(a[1], "matrix_set");
  auto* target = static_cast<T*>(a[0]);
  typename T::TMatrixType m = target->Value();
  m.SetColumn(i, VecOf<typename T::TColumnValue>(a[2]));
  target->SetValue(m);
  ResultIsArgument(target, r, owned);
}

template <class T>
void HandleMatrixGetCount(F&, TArgs, TQivScriptValue*& r, bool& owned) {
  SetResult<TQivScriptInteger>(r, owned, int64_t{T::ColumnCount});
}

// ---------------------------------------------------------------------------------------------
// Three-dimensional functions

template <class T>
void HandleCross(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetResult<T>(r, owned, T::TVectorType::CrossProduct(VecOf<T>(a[0]), VecOf<T>(a[1])));
}

void HandleGrayscale(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const TVector3& v = VecOf<TQivScriptVec3f>(a[0]);
  // The literals make the sum run in double precision; the cast then rounds it to float. The
  // weights add up to 1, so equal components give their own value, up to rounding: (1, 1, 1) gives
  // 1. Nothing is clamped.
  const float level = static_cast<float>(0.212671 * v.Data[0] + 0.71516 * v.Data[1] + 0.072169 * v.Data[2]);
  SetResult<TQivScriptFloat>(r, owned, static_cast<double>(level));
}

void HandleOrientationFromDirectionUp(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const TVector3& direction = VecOf<TQivScriptVec3f>(a[0]);
  // A copy, since MakeVectorOrthogonalInPlane adjusts it and the script's argument must not
  // change.
  TVector3 up = VecOf<TQivScriptVec3f>(a[1]);
  MakeVectorOrthogonalInPlane(up, direction);
  SetResult<TQivScriptVec4f>(r, owned, OrientationFromDirectionUp(direction, up));
}

// The point rotated; around a zero axis the point itself, with a warning.
TVector3 RotatedPoint(const TVector4& rotation, const TVector3& point) {
  // The first three components are the axis; a zero one has no direction to turn around. The
  // script goes on after the warning.
  if (rotation.XYZ().IsZero()) {
    LogWarning("OstrelScript", "Rotation around zero vector");
    return point;
  }
  return RotatePointAroundAxis(rotation, point);
}

void HandleRotate(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetResult<TQivScriptVec3f>(r, owned, RotatedPoint(VecOf<TQivScriptVec4f>(a[0]), VecOf<TQivScriptVec3f>(a[1])));
}

void HandleOrientationToDirection(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  // Turns the direction that an unrotated X3D viewpoint looks along; a zero axis gives (0, 0, -1)
  // itself.
  SetResult<TQivScriptVec3f>(r, owned, RotatedPoint(VecOf<TQivScriptVec4f>(a[0]), TVector3(0, 0, -1)));
}

void HandleOrientationToUp(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetResult<TQivScriptVec3f>(r, owned, RotatedPoint(VecOf<TQivScriptVec4f>(a[0]), TVector3(0, 1, 0)));
}

void HandleSlerp(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetResult<TQivScriptVec4f>(r, owned,
                             SLerpAxisAngle(static_cast<float>(FloatOf(a[0])), VecOf<TQivScriptVec4f>(a[1]),
                                            VecOf<TQivScriptVec4f>(a[2])));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registration

template <class V, class FunctionClass>
template <class T>
void TQivScriptVec<V, FunctionClass>::InstallHandlers() {
  const TClassInfo* t = &T::StaticClass();
  const TClassInfo* d = &TQivScriptFloat::StaticClass();
  const TClassInfo* i = &TQivScriptInteger::StaticClass();
  // The last argument, true, lets the single listed class stand for a series of arguments, which
  // HandleFold walks through.
  AddHandler(&HandleFold<T, std::plus<>>, Fn<TQivScriptAdd>(), {t}, true);
  AddHandler(&HandleFold<T, std::minus<>>, Fn<TQivScriptSubtract>(), {t}, true);
  AddHandler(&HandleNegate<T>, Fn<TQivScriptNegate>(), {t});
  AddHandler(&HandleVectorEqual<T>, Fn<TQivScriptEqual>(), {t, t});
  AddHandler(&HandleVectorNotEqual<T>, Fn<TQivScriptNotEqual>(), {t, t});
  AddHandler(&HandleVectorScale<T>, Fn<TQivScriptMultiply>(), {t, d});
  AddHandler(&HandleVectorScale<T>, Fn<TQivScriptMultiply>(), {d, t});
  AddHandler(&HandleVectorDivide<T>, Fn<TQivScriptDivide>(), {t, d});
  AddHandler(&HandleVectorLerp<T>, Fn<TQivScriptLerp>(), {d, t, t});
  AddHandler(&HandleVectorMaxMin<T, true>, Fn<TQivScriptMax>(), {t, t});
  AddHandler(&HandleVectorMaxMin<T, false>, Fn<TQivScriptMin>(), {t, t});
  // The list length has to equal ComponentCount, because HandleVectorConstruct reads that many
  // arguments. FunctionClass is the script function that builds this vector class.
  if constexpr (T::ComponentCount == 2)
    AddHandler(&HandleVectorConstruct<T>, Fn<FunctionClass>(), {d, d});
  else if constexpr (T::ComponentCount == 3)
    AddHandler(&HandleVectorConstruct<T>, Fn<FunctionClass>(), {d, d, d});
  else
    AddHandler(&HandleVectorConstruct<T>, Fn<FunctionClass>(), {d, d, d, d});
  AddHandler(&HandleVectorGet<T>, Fn<TQivScriptVectorGet>(), {t, i});
  AddHandler(&HandleVectorSet<T>, Fn<TQivScriptVectorSet>(), {t, i, d});
  AddHandler(&HandleVectorGetCount<T>, Fn<TQivScriptVectorGetCount>(), {t});
  AddHandler(&HandleVectorLength<T>, Fn<TQivScriptVectorLength>(), {t});
  AddHandler(&HandleVectorSqrLength<T>, Fn<TQivScriptVectorSqrLength>(), {t});
  AddHandler(&HandleVectorDot<T>, Fn<TQivScriptVectorDot>(), {t, t});
}

template <class C, class M, class V>
template <class T>
void TQivScriptMatrix<C, M, V>::InstallHandlers() {
  const TClassInfo* t = &T::StaticClass();
  const TClassInfo* c = &C::StaticClass();
  const TClassInfo* d = &TQivScriptFloat::StaticClass();
  const TClassInfo* i = &TQivScriptInteger::StaticClass();
  AddHandler(&HandleFold<T, std::plus<>>, Fn<TQivScriptAdd>(), {t}, true);
  AddHandler(&HandleFold<T, std::minus<>>, Fn<TQivScriptSubtract>(), {t}, true);
  AddHandler(&HandleNegate<T>, Fn<TQivScriptNegate>(), {t});
  AddHandler(&HandleMatrixMultiply<T>, Fn<TQivScriptMultiply>(), {t, d});
  AddHandler(&HandleMatrixMultiply<T>, Fn<TQivScriptMultiply>(), {d, t});
  AddHandler(&HandleMatrixMultiply<T>, Fn<TQivScriptMultiply>(), {t, c});
  // Covers products of matrices alone; the three mixed pairs above need lists of their own.
  AddHandler(&HandleMatrixMultiply<T>, Fn<TQivScriptMultiply>(), {t}, true);
  AddHandler(&HandleMatrixDivide<T>, Fn<TQivScriptDivide>(), {t, d});
  AddHandler(&HandleMatrixLerp<T>, Fn<TQivScriptLerp>(), {d, t, t});
  AddHandler(&HandleMatrixEqual<T>, Fn<TQivScriptEqual>(), {t, t});
  AddHandler(&HandleMatrixNotEqual<T>, Fn<TQivScriptNotEqual>(), {t, t});
  // As with vectors, the length must match the ColumnCount arguments that HandleMatrixConstruct
  // reads. The matrix classes share TQivScriptMatrixFun, so the class and number of the columns
  // pick the handler.
  if constexpr (T::ColumnCount == 3)
    AddHandler(&HandleMatrixConstruct<T>, Fn<TQivScriptMatrixFun>(), {c, c, c});
  else
    AddHandler(&HandleMatrixConstruct<T>, Fn<TQivScriptMatrixFun>(), {c, c, c, c});
  AddHandler(&HandleMatrixGet<T>, Fn<TQivScriptMatrixGet>(), {t, i});
  AddHandler(&HandleMatrixSet<T>, Fn<TQivScriptMatrixSet>(), {t, i, c});
  AddHandler(&HandleMatrixGetCount<T>, Fn<TQivScriptMatrixGetCount>(), {t});
}

// The classes ending in f are registered before those ending in d, so their handlers come first
// wherever both could match a call.
void RegisterVectorHandlers() {
  const TClassInfo* d = &TQivScriptFloat::StaticClass();
  const TClassInfo* v3 = &TQivScriptVec3f::StaticClass();
  const TClassInfo* v4 = &TQivScriptVec4f::StaticClass();
  const TClassInfo* v3d = &TQivScriptVec3d::StaticClass();

  TQivScriptVec2f::InstallHandlers<TQivScriptVec2f>();
  TQivScriptVec3f::InstallHandlers<TQivScriptVec3f>();
  TQivScriptVec4f::InstallHandlers<TQivScriptVec4f>();
  AddHandler(&HandleCross<TQivScriptVec3f>, Fn<TQivScriptVectorCross>(), {v3, v3});
  AddHandler(&HandleGrayscale, Fn<TQivScriptGrayscale>(), {v3});
  AddHandler(&HandleOrientationFromDirectionUp, Fn<TQivScriptOrientationFromDirectionUp>(), {v3, v3});
  AddHandler(&HandleRotate, Fn<TQivScriptRotate>(), {v4, v3});
  AddHandler(&HandleOrientationToDirection, Fn<TQivScriptOrientationToDirection>(), {v4});
  AddHandler(&HandleOrientationToUp, Fn<TQivScriptOrientationToUp>(), {v4});
  AddHandler(&HandleSlerp, Fn<TQivScriptSlerp>(), {d, v4, v4});
  TQivScriptMatrix3f::InstallHandlers<TQivScriptMatrix3f>();
  TQivScriptMatrix4f::InstallHandlers<TQivScriptMatrix4f>();

  TQivScriptVec2d::InstallHandlers<TQivScriptVec2d>();
  TQivScriptVec3d::InstallHandlers<TQivScriptVec3d>();
  TQivScriptVec4d::InstallHandlers<TQivScriptVec4d>();
  // Of the functions registered outside InstallHandlers, the cross product alone also has a
  // handler for this vector class.
  AddHandler(&HandleCross<TQivScriptVec3d>, Fn<TQivScriptVectorCross>(), {v3d, v3d});
  TQivScriptMatrix3d::InstallHandlers<TQivScriptMatrix3d>();
  TQivScriptMatrix4d::InstallHandlers<TQivScriptMatrix4d>();
}

}  // namespace ostrel
