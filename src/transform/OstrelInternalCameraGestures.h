// Two-finger touch gestures for the navigations: a pinch (the fingers move apart or together)
// and a pan (both fingers move the same way). The recogniser follows the presses, releases and
// motions of fingers 0 and 1 and calls OnGesture at every recognised step. Main thread only.
#pragma once

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"
#include "window/OstrelKeysMouse.h"

namespace ostrel {

class TOstrelPinchPanGestureRecognizer;

enum class TOstrelGestureKind { gkNone, gkPinch, gkPan };
enum class TOstrelGestureRecognizerState { rsPossible, rsBegan, rsChanged, rsEnded };

using TOstrelGestureEvent = TMethod<void(TOstrelPinchPanGestureRecognizer* Sender)>;

class TOstrelPinchPanGestureRecognizer {
public:
  // Thresholds at 96 dots per inch (scaled by dpi / 96): a pinch starts when the distance
  // between the fingers changed by more than PinchThreshold pixels, a pan when the farther
  // moving finger went more than PanThreshold pixels.
  static constexpr float PinchThreshold = 20;
  static constexpr float PanThreshold = 10;

  TOstrelGestureKind GestureKind = TOstrelGestureKind::gkNone;
  TOstrelGestureRecognizerState RecognizerState = TOstrelGestureRecognizerState::rsPossible;
  // Pan positions (of finger 0) before and after the last step.
  TVector2 PanOldOffset, PanOffset;
  // Distance ratio of the last pinch step (1 at the end of a pinch).
  float PinchScaleFactor = 1;
  // Midpoint of the two fingers when the pinch began.
  TVector2 PinchCenter;
  // Called at every recognised step (began, changed, ended).
  TOstrelGestureEvent OnGesture;
  // Fingers 0 and 1: down, current position, position where they went down.
  bool FingerDown[2] = {false, false};
  TVector2 FingerPosition[2];
  TVector2 FingerStart[2];

  // A mouse-button press of finger 0 or 1 puts that finger down at the event's position.
  // True when both fingers are down.
  bool Press(const TInputPressRelease& event);
  // A mouse-button release of finger 0 or 1 lifts it. A gesture in progress ends (OnGesture
  // with the state rsEnded, a pinch with PinchScaleFactor 1 and a pan with no offset), the
  // recogniser returns to no gesture, and the result is true; false without a gesture.
  bool Release(const TInputPressRelease& event);
  // A motion of finger 0 or 1 moves it; while both are down it recognises a pinch or a pan
  // (thresholds scaled by dpi / 96) and then follows it. A pinch step whose distance before
  // the step is below 1 pixel (both fingers at one point) is skipped, so the scale factor is
  // always finite. True whenever both fingers are down (for other fingers: whether a gesture
  // is in progress).
  bool Motion(const TInputMotion& event, float dpi);

private:
  void Notify();
  void RecognizeFromPossible(float k);
  void FollowChanged(const TInputMotion& event);
};

}  // namespace ostrel
