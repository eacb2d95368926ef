// The CubicBezierInterpolation component's behaviour: timing curves sampled per key segment,
// the eased fraction, and the orientation and position interpolators that use it (the list
// interpolator's receiver is in its class body).
#include "base/OstrelLog.h"
#include "x3d/OstrelCurves.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

using TCalculatedCurve2D = TAbstractCubicBezierInterpolatorNode::TCalculatedCurve2D;

void CalculateCurve(const TVector4& controlPoint, TCalculatedCurve2D& curve) {
  const TCubicBezier2DPoints points = {TVector2(0, 0), TVector2(controlPoint.Data[0], controlPoint.Data[1]),
                                       TVector2(controlPoint.Data[2], controlPoint.Data[3]), TVector2(1, 1)};
  for (size_t i = 0; i < curve.size(); ++i) curve[i] = CubicBezier2DPoint(static_cast<float>(i) / 10, points);
}

// `t` looked up among the X of the samples as a key among keys; the Y blended between the
// two samples around it (0 when their X do not ascend).
float CurveY(const TCalculatedCurve2D& curve, float t) {
  constexpr size_t last = std::tuple_size_v<TCalculatedCurve2D> - 1;
  if (!(t > curve[0].Data[0])) return curve[0].Data[1];
  if (t >= curve[last].Data[0]) return curve[last].Data[1];
  size_t lo = 0, hi = last;
  while (hi - lo > 1) {
    const size_t middle = (lo + hi) / 2;
    if (curve[middle].Data[0] > t) hi = middle;
    else lo = middle;
  }
  const float width = curve[hi].Data[0] - curve[lo].Data[0];
  const float blend = width > 0 ? (t - curve[lo].Data[0]) / width : 0;
  return curve[lo].Data[1] + (curve[hi].Data[1] - curve[lo].Data[1]) * blend;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TAbstractCubicBezierInterpolatorNode

void TAbstractCubicBezierInterpolatorNode::OptimizeControlPoints() {
  const TVector4List& controlPoints = FdControlPoints->Items();
  FCurves.resize(static_cast<size_t>(controlPoints.Count()));
  for (int64_t i = 0; i < controlPoints.Count(); ++i) CalculateCurve(controlPoints.L()[i], FCurves[i]);
  FCurvesPrepared = true;
}

float TAbstractCubicBezierInterpolatorNode::EasedFraction(int64_t segment, float t) {
  const TVector4List& controlPoints = FdControlPoints->Items();
  if (FCurvesPrepared && static_cast<int64_t>(FCurves.size()) == controlPoints.Count())
    return CurveY(FCurves[static_cast<size_t>(segment)], t);
  if (!FSlowPathWarned) {
    FSlowPathWarned = true;
    LogWarning("VRML/X3D", "Using CubicBezierXxxInterpolator without calling OptimizeControlPoints beforehand, this "
                           "is slow. Better call OptimizeControlPoints once the FdControlPoints is settled.");
  }
  TCalculatedCurve2D curve;
  CalculateCurve(controlPoints.L()[segment], curve);
  return CurveY(curve, t);
}

int32_t TAbstractCubicBezierInterpolatorNode::EasedKeyRange(float fraction, float& t) {
  const int32_t range = KeyRange(fraction, t);
  if (range > 0 && range < FdKey->Count() && range - 1 < FdControlPoints->Count()) t = EasedFraction(range - 1, t);
  return range;
}

bool TAbstractCubicBezierInterpolatorNode::EasedFractionRange(const TX3DEvent& valueChanged, const TX3DField& fraction,
                                                              int32_t& range, float& t) {
  if (!valueChanged.SendNeeded() || FdKey->Count() == 0) return false;
  t = 0;
  range = EasedKeyRange(static_cast<const TSFFloat&>(fraction).Value(), t);
  return true;
}

TX3DNode* TAbstractCubicBezierInterpolatorNode::DeepCopyCore(TX3DNodeDeepCopyState& copyState) {
  TX3DNode* result = TInherited::DeepCopyCore(copyState);
  static_cast<TAbstractCubicBezierInterpolatorNode*>(result)->OptimizeControlPoints();
  return result;
}

// ---------------------------------------------------------------------------------------------
// The orientation and position interpolators

namespace {

// Item `index` of `items`, or the zero value past its end.
template <class TList>
auto ItemOrZero(const TList& items, int64_t index) {
  using TItem = std::remove_cvref_t<decltype(items.L()[0])>;
  return index < items.Count() ? items.L()[index] : TItem{};
}

// The value of an eased key range over `items`: the first or last key value at the ends, else
// `blend` of the two key values around the segment at `t`.
template <class TList, class TBlend>
auto EasedKeyValue(const TList& items, int32_t range, int64_t keyCount, float t, TBlend blend) {
  if (range == 0) return ItemOrZero(items, 0);
  if (range == keyCount) return ItemOrZero(items, keyCount - 1);
  return blend(t, ItemOrZero(items, range - 1), ItemOrZero(items, range));
}

}  // namespace

void TCubicBezier2DOrientationInterpolatorNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_fraction->AddNotification(MakeMethod(this, &TCubicBezier2DOrientationInterpolatorNode::SetFractionReceive));
}

void TCubicBezier2DOrientationInterpolatorNode::SetFractionReceive(TX3DEvent* event, const TX3DField& value,
                                                                   const TX3DTime& time) {
  (void)event;
  int32_t range;
  float t;
  if (!EasedFractionRange(*EventValue_changed, value, range, t)) return;
  const float angle = EasedKeyValue(FdKeyValue->Items(), range, FdKey->Count(), t,
                                    [](float a, float angle1, float angle2) { return AngleLerp(a, angle1, angle2); });
  EventValue_changed->Send(TVector4(FdAxis->Value(), angle), time, value.PartialSendInfo());
}

void TCubicBezierPositionInterpolatorNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_fraction->AddNotification(MakeMethod(this, &TCubicBezierPositionInterpolatorNode::SetFractionReceive));
}

void TCubicBezierPositionInterpolatorNode::SetFractionReceive(TX3DEvent* event, const TX3DField& value,
                                                              const TX3DTime& time) {
  (void)event;
  int32_t range;
  float t;
  if (!EasedFractionRange(*EventValue_changed, value, range, t)) return;
  const TVector3 position = EasedKeyValue(FdKeyValue->Items(), range, FdKey->Count(), t, &TVector3::Lerp);
  EventValue_changed->Send(position, time, value.PartialSendInfo());
}

}  // namespace ostrel
