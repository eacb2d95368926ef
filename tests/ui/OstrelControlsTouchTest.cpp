/*
 * Feeds press, motion and release events to touch controls and checks the drawn lever, the sensor
 * values derived from its offset, and the anchoring inside a container. A control is tied to the
 * finger that pressed it until that finger is released. The offset is kept unclamped, and only the
 * drawing limits it to the lever's range. In the sensor tests the outputs start at 7, so a 7 left
 * over shows a value the control did not write.
 */
#include "ui/OstrelControlsTouch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "glutils/OstrelGLImages.h"
#include "ui/OstrelTheme.h"
#include "ui/OstrelThemeImages.h"

#include "OstrelUITestSupport.h"

namespace ostrel {
namespace {

using testing_ui::TTestContainer;

TInputPressRelease Button(uint32_t finger, TVector2 at = {0, 0}) {
  return InputMouseButton(at, TOstrelMouseButton::buttonLeft, finger);
}

TInputMotion Move(TVector2 from, TVector2 to, uint32_t finger) {
  return InputMotion(from, to, {}, finger);
}

// Outer ring 150 wide, lever 50: the range is 50 pixels at scale 1.
TEST(TouchControlTest, DragClampsDrawingButNotSensors) {
  TOstrelTouchControl c(nullptr);
  EXPECT_FLOAT_EQ(c.MaxLeverDistance(), 50);
  float w = 0, h = 0;
  c.PreferredSize(w, h);
  EXPECT_FLOAT_EQ(w, 150);
  EXPECT_FLOAT_EQ(h, 150);

  EXPECT_TRUE(c.Press(Button(2)));
  EXPECT_EQ(c.DragFinger(), 2);
  EXPECT_TRUE(c.Motion(Move({0, 0}, {60, 80}, 2)));  // length 100, twice the range
  // A second finger moving over the control leaves the lever alone.
  EXPECT_FALSE(c.Motion(Move({0, 0}, {500, 500}, 1)));
  EXPECT_FLOAT_EQ(c.LeverOffset().Data[0], 60);
  EXPECT_FLOAT_EQ(c.LeverOffset().Data[1], 80);

  const TFloatRectangle inner = c.InnerRect(TFloatRectangle{0, 0, 150, 150});
  EXPECT_FLOAT_EQ(inner.Width, 50);
  EXPECT_FLOAT_EQ(inner.Left, 50 + 30);    // on the ring's edge: (30, 40) of length 50
  EXPECT_FLOAT_EQ(inner.Bottom, 50 + 40);

  double x = 7, y = 7, z = 7, len = 7;
  c.GetSensorTranslation(x, y, z, len);  // walking: g = 200 / 50
  // The factor 200 / 50 = 4 applies to the raw offset, so sideways gives 60 x 4 / 1.5 = 160 and
  // forward gives -320, both beyond what the drawn lever suggests.
  EXPECT_DOUBLE_EQ(x, 60 * 4 / 1.5);
  EXPECT_DOUBLE_EQ(y, 7);
  EXPECT_DOUBLE_EQ(z, -80 * 4);
  EXPECT_DOUBLE_EQ(len, 20);

  // Releasing another finger does nothing; the dragging one snaps the lever back.
  EXPECT_FALSE(c.Release(Button(0)));
  EXPECT_TRUE(c.Release(Button(2)));
  EXPECT_EQ(c.DragFinger(), -1);
  EXPECT_FLOAT_EQ(c.LeverOffset().Length(), 0);
}

TEST(TouchControlTest, SensorModes) {
  struct {
    TOstrelTouchCtlMode Mode;
    double R[4], T[4];  // expected x, y, z, angle / length; 7 = untouched
  } cases[] = {
      {TOstrelTouchCtlMode::ctcmWalking, {7, 7, 7, 7}, {2.5 * 4 / 1.5, 7, -5 * 4, 20}},
      {TOstrelTouchCtlMode::ctcmWalkWithSideRot, {7, -2.5 * 0.2, 7, std::numbers::pi / 180}, {7, 7, -5 * 4, 20}},
      {TOstrelTouchCtlMode::ctcmHeadRotation, {5 * 0.2, -2.5 * 0.2, 7, std::numbers::pi / 180}, {7, 7, 7, 7}},
      {TOstrelTouchCtlMode::ctcmFlyUpdown, {7, 7, 7, 7}, {7, 5 * 4, 7, 20}},
      {TOstrelTouchCtlMode::ctcmPanXY, {7, 7, 7, 7}, {-2.5 * 4, -5 * 4, 7, 5}},
  };
  for (const auto& k : cases) {
    TOstrelTouchControl c(nullptr);
    c.SetTouchMode(k.Mode);
    c.Press(Button(0));
    // The offset comes from the motion's own start and end, (2.5, 5), not from where the press
    // was, (0, 0).
    c.Motion(Move({10, 10}, {12.5f, 15}, 0));
    double r[4] = {7, 7, 7, 7}, t[4] = {7, 7, 7, 7};
    c.GetSensorRotation(r[0], r[1], r[2], r[3]);
    c.GetSensorTranslation(t[0], t[1], t[2], t[3]);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(r[i], k.R[i], 1e-9) << int(k.Mode) << " rotation " << i;
      EXPECT_NEAR(t[i], k.T[i], 1e-9) << int(k.Mode) << " translation " << i;
    }
  }
}

TEST(TouchControlTest, FlyingMovesLeverOnlyVertically) {
  TOstrelTouchControl c(nullptr);
  c.SetTouchMode(TOstrelTouchCtlMode::ctcmFlyUpdown);
  c.Press(Button(0));
  c.Motion(Move({0, 0}, {30, 10}, 0));
  const TFloatRectangle inner = c.InnerRect(TFloatRectangle{0, 0, 150, 150});
  // The lever rests at (150 - 50) / 2 = 50; the sideways 30 is ignored and the upward 10 is kept.
  EXPECT_FLOAT_EQ(inner.Left, 50);
  EXPECT_FLOAT_EQ(inner.Bottom, 60);
}

TEST(TouchControlTest, EqualImagesGiveNoRangeAndNoDivisionByZero) {
  TOstrelTheme theme(nullptr);
  // The outer image used as the inner one makes the lever as wide as the ring, so the range is 0,
  // and scaling by 200 / range would divide by zero. The sensors therefore write nothing.
  theme.ImagePersistent(TThemeImage::tiTouchCtlInner).SetImage(TouchCtlOuter());
  TOstrelTouchControl c(nullptr);
  c.SetCustomTheme(&theme);
  EXPECT_FLOAT_EQ(c.MaxLeverDistance(), 0);
  c.Press(Button(0));
  c.Motion(Move({0, 0}, {30, 40}, 0));
  double x = 7, y = 7, z = 7, a = 7;
  c.GetSensorRotation(x, y, z, a);
  c.GetSensorTranslation(x, y, z, a);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(z, 7);
  EXPECT_EQ(a, 7);
  const TFloatRectangle inner = c.InnerRect(TFloatRectangle{0, 0, 150, 150});
  EXPECT_FLOAT_EQ(inner.Left, 0);  // centred, not moved
  EXPECT_FALSE(std::isnan(inner.Bottom));
  c.SetCustomTheme(nullptr);
}

TEST(TouchControlTest, PositionAnchors) {
  TTestContainer container(800, 600);
  TOstrelTouchControl c(nullptr);
  container.Controls().InsertFront(&c);
  c.SetPosition(TOstrelTouchPosition::tpRight);
  TFloatRectangle r = c.RenderRect();
  EXPECT_FLOAT_EQ(r.Right(), 800 - 24);
  EXPECT_FLOAT_EQ(r.Bottom, 24);
  c.SetPosition(TOstrelTouchPosition::tpLeft);
  r = c.RenderRect();
  EXPECT_FLOAT_EQ(r.Left, 24);
  // Manual positioning drops the anchors, which brings the control back to its own left of 0.
  c.SetPosition(TOstrelTouchPosition::tpManual);
  EXPECT_FLOAT_EQ(c.RenderRect().Left, 0);
  // The control lives on the stack and is not the container's to free, so it is taken out before
  // both go out of scope.
  container.Controls().Remove(&c);
}

TEST(TouchControlTest, PublishedProperties) {
  RegisterControlsTouchProperties();
  // A second registration must not disturb the first.
  RegisterControlsTouchProperties();
  for (const char* name : {"TouchMode", "Position", "Scale"}) {
    const TPropertyInfo* p = FindProperty(TOstrelTouchControl::StaticClass(), name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_TRUE(p->HasDefault) << name;
  }
}

}  // namespace
}  // namespace ostrel
