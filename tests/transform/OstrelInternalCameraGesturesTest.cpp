#include "transform/OstrelInternalCameraGestures.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/OstrelSysUtils.h"

namespace ostrel {
namespace {

// Records every step as "kind state value".
class GesturesTest : public ::testing::Test {
protected:
  void SetUp() override {
    Recognizer.OnGesture = TOstrelGestureEvent::Make([this](TOstrelPinchPanGestureRecognizer* r) {
      static const char* const kinds[] = {"none", "pinch", "pan"};
      static const char* const states[] = {"possible", "began", "changed", "ended"};
      const std::string value = r->GestureKind == TOstrelGestureKind::gkPinch
                                    ? Format("%.4g", r->PinchScaleFactor)
                                    : Format("%.4g", r->PanOffset.Data[0] - r->PanOldOffset.Data[0]);
      Steps.push_back(std::string(kinds[int(r->GestureKind)]) + " " + states[int(r->RecognizerState)] + " " + value);
    });
  }
  bool Down(uint32_t finger, float x, float y) {
    return Recognizer.Press(InputMouseButton(TVector2(x, y), TOstrelMouseButton::buttonLeft, finger));
  }
  bool Up(uint32_t finger) {
    return Recognizer.Release(InputMouseButton(TVector2(0, 0), TOstrelMouseButton::buttonLeft, finger));
  }
  bool Move(uint32_t finger, float fromX, float toX, float dpi = 96) {
    return Recognizer.Motion(InputMotion(TVector2(fromX, 0), TVector2(toX, 0), {}, finger), dpi);
  }

  TOstrelPinchPanGestureRecognizer Recognizer;
  std::vector<std::string> Steps;
};

TEST_F(GesturesTest, APinchBeginsChangesAndEnds) {
  EXPECT_FALSE(Down(0, 0, 0));
  EXPECT_TRUE(Down(1, 100, 0));
  EXPECT_TRUE(Move(1, 100, 125));
  EXPECT_TRUE(Move(1, 125, 150));
  EXPECT_TRUE(Up(1));
  EXPECT_FALSE(Up(0));
  EXPECT_EQ(Steps, (std::vector<std::string>{"pinch began 1.25", "pinch changed 1.2", "pinch ended 1"}));
  EXPECT_EQ(Recognizer.GestureKind, TOstrelGestureKind::gkNone);
  EXPECT_EQ(Recognizer.RecognizerState, TOstrelGestureRecognizerState::rsPossible);
}

TEST_F(GesturesTest, APanFollowsTheFirstFinger) {
  Down(0, 0, 0);
  Down(1, 100, 0);
  Move(0, 0, 12);
  Move(1, 100, 112);
  Move(1, 112, 130);  // the second finger does not move a pan
  Move(0, 12, 20);
  Up(0);
  EXPECT_EQ(Steps, (std::vector<std::string>{"pan began 12", "pan changed 8", "pan ended 0"}));
}

TEST_F(GesturesTest, OnlyButtonEventsOfTwoFingersCount) {
  // A key is no finger, a third finger is ignored.
  EXPECT_FALSE(Recognizer.Press(InputKey(TVector2(0, 0), TKey::keyA, "a")));
  EXPECT_FALSE(Down(2, 5, 5));
  EXPECT_FALSE(Down(0, 0, 0));
  EXPECT_FALSE(Move(2, 0, 500));
  EXPECT_TRUE(Down(1, 100, 0));
  Recognizer.Release(InputKey(TVector2(0, 0), TKey::keyA, "a"));
  EXPECT_TRUE(Recognizer.FingerDown[0] && Recognizer.FingerDown[1]);
  // The thresholds grow with the dots per inch.
  EXPECT_TRUE(Move(1, 100, 130, 192));
  EXPECT_TRUE(Steps.empty());
  EXPECT_TRUE(Move(1, 130, 150, 192));
  EXPECT_EQ(Steps.size(), 1u);
}

}  // namespace
}  // namespace ostrel
