/*
 * Turns the presses, motions and releases of two fingers into pinch and pan steps for one handler.
 * Press records where a finger went down, and Motion compares those points with the current
 * positions until a threshold is passed. After that, steps are measured from the position just
 * before the motion, not from the start. Release sends a neutral closing step and goes back to
 * waiting. The handler reads the public fields during the call, so they are filled before Notify.
 */
#include "transform/OstrelInternalCameraGestures.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Distances between the fingers below this give no scale factor.
constexpr float MinPinchDistance = 1;

bool IsFinger(uint32_t fingerIndex) { return fingerIndex <= 1; }

}  // namespace

void TOstrelPinchPanGestureRecognizer::Notify() {
  if (OnGesture) OnGesture(this);
}

bool TOstrelPinchPanGestureRecognizer::Press(const TInputPressRelease& event) {
  if (event.EventType == TInputPressReleaseType::itMouseButton && IsFinger(event.FingerIndex)) {
    const uint32_t f = event.FingerIndex;
    FingerStart[f] = event.Position;
    FingerPosition[f] = event.Position;
    FingerDown[f] = true;
  }
  return FingerDown[0] && FingerDown[1];
}

bool TOstrelPinchPanGestureRecognizer::Release(const TInputPressRelease& event) {
  if (event.EventType == TInputPressReleaseType::itMouseButton && IsFinger(event.FingerIndex))
    FingerDown[event.FingerIndex] = false;
  if (GestureKind == TOstrelGestureKind::gkNone) return false;
  if (OnGesture) {
    // A factor of 1, or equal pan offsets, keeps a handler that applies every step from repeating
    // the last one.
    if (GestureKind == TOstrelGestureKind::gkPinch) PinchScaleFactor = 1;
    else PanOldOffset = PanOffset;
    RecognizerState = TOstrelGestureRecognizerState::rsEnded;
    Notify();
  }
  // Reset only after the notification, as the handler still needs the kind of the gesture that
  // ended.
  GestureKind = TOstrelGestureKind::gkNone;
  RecognizerState = TOstrelGestureRecognizerState::rsPossible;
  return true;
}

void TOstrelPinchPanGestureRecognizer::RecognizeFromPossible(float k) {
  const float startDistance = DistanceBetweenPoints(FingerStart[0], FingerStart[1]);
  const float distance = DistanceBetweenPoints(FingerPosition[0], FingerPosition[1]);
  if (startDistance >= MinPinchDistance && std::fabs(startDistance - distance) > PinchThreshold * k) {
    GestureKind = TOstrelGestureKind::gkPinch;
    RecognizerState = TOstrelGestureRecognizerState::rsBegan;
    PinchCenter = (FingerPosition[0] + FingerPosition[1]) * 0.5f;
    // The first step covers the whole change since the fingers went down: 100 pixels apart at
    // first and 125 now exceeds the threshold of 20 at 96 dpi and gives 1.25.
    PinchScaleFactor = distance / startDistance;
    Notify();
    RecognizerState = TOstrelGestureRecognizerState::rsChanged;
  }

  const TVector2 move0 = FingerPosition[0] - FingerStart[0];
  const TVector2 move1 = FingerPosition[1] - FingerStart[1];
  const float d0 = move0.Length(), d1 = move1.Length();
  const float longer = std::max(d0, d1), shorter = std::min(d0, d1);
  float cosine = 1;
  if (d0 > 0 && d1 > 0) cosine = std::clamp(TVector2::DotProduct(move0, move1) / (d0 * d1), -1.0f, 1.0f);
  // The moves must be alike in length and less than 1 radian apart in direction. Lengths of 12 and
  // 9 pixels pass, since 12 < 13.5; a resting finger makes the right side 0, so the test fails.
  if (longer > PanThreshold * k && longer < 1.5f * shorter && std::acos(cosine) < 1) {
    GestureKind = TOstrelGestureKind::gkPan;
    RecognizerState = TOstrelGestureRecognizerState::rsBegan;
    PanOldOffset = FingerStart[0];
    PanOffset = FingerPosition[0];
    Notify();
    RecognizerState = TOstrelGestureRecognizerState::rsChanged;
  }
}

void TOstrelPinchPanGestureRecognizer::FollowChanged(const TInputMotion& event) {
  if (GestureKind == TOstrelGestureKind::gkPinch) {
    const TVector2& other = FingerPosition[1 - event.FingerIndex];
    // Motion has already stored the new position, so the old distance needs the event's
    // OldPosition. Going from 100 to 110 pixels apart gives a factor of 1.1.
    const float before = DistanceBetweenPoints(event.OldPosition, other);
    if (before < MinPinchDistance) return;
    PinchScaleFactor = DistanceBetweenPoints(FingerPosition[0], FingerPosition[1]) / before;
    Notify();
  } else if (GestureKind == TOstrelGestureKind::gkPan && event.FingerIndex == 0) {
    PanOldOffset = event.OldPosition;
    PanOffset = event.Position;
    Notify();
  }
}

bool TOstrelPinchPanGestureRecognizer::Motion(const TInputMotion& event, float dpi) {
  if (!IsFinger(event.FingerIndex)) return GestureKind != TOstrelGestureKind::gkNone;
  FingerPosition[event.FingerIndex] = event.Position;
  if (!(FingerDown[0] && FingerDown[1])) return false;
  const float k = dpi / 96;
  if (RecognizerState == TOstrelGestureRecognizerState::rsPossible) RecognizeFromPossible(k);
  else if (RecognizerState == TOstrelGestureRecognizerState::rsChanged) FollowChanged(event);
  return true;
}

}  // namespace ostrel
