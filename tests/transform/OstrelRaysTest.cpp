/*
 * Checks how screen pixels become rays in space, for perspective, frustum and orthographic
 * projections. The rays come from the free PrimaryRay function, from a TRaysWindow made by its
 * factory, or from a camera's RayForPixel, which first takes off the viewport's offset. The
 * expected values follow from one rule: a pixel is cast through its centre, half a pixel from its
 * lower left corner, with row 0 at the bottom.
 */
#include "transform/OstrelRays.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "OstrelTransformTestSupport.h"
#include "transform/OstrelCameras.h"

namespace ostrel {
namespace {

using testing_transform::VectorNear;

constexpr float HalfPi = std::numbers::pi_v<float> / 2;

// The angles are the full openings in radians: the window at distance 1 reaches from -tan(angle /
// 2) to tan(angle / 2).
TProjection Perspective(float horizontal, float vertical) {
  TProjection p;
  p.ProjectionType = TProjectionType::ptPerspective;
  p.PerspectiveAngles = TVector2(horizontal, vertical);
  return p;
}

// The rectangle is left, bottom, width, height: {-2, -1, 4, 2} spans -2..2 by -1..1.
TProjection WithDimensions(TProjectionType type, const TFloatRectangle& dimensions) {
  TProjection p;
  p.ProjectionType = type;
  p.Dimensions = dimensions;
  return p;
}

// With an odd pixel count the middle pixel's centre is the middle of the window: (2 + 0.5) / 5 =
// 0.5 and (1 + 0.5) / 3 = 0.5. An even count has no such pixel.
TEST(Rays, TheCentrePixelOfAnOddScreenLooksAlongTheCamera) {
  struct TCase {
    TVector3 Direction, Up;
  };
  const TCase cases[] = {{{0, 0, -1}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, 1}}, {{0.6f, 0, -0.8f}, {0, 1, 0}}};
  for (const TCase& c : cases)
    for (const TProjection& projection :
         {Perspective(1.2f, 0.8f), WithDimensions(TProjectionType::ptFrustum, TFloatRectangle{-2, -1, 4, 2})}) {
      TVector3 origin, direction;
      PrimaryRay(2, 1, 5, 3, TVector3(1, 2, 3), c.Direction, c.Up, projection, origin, direction);
      EXPECT_TRUE(TVector3::PerfectlyEquals(origin, TVector3(1, 2, 3)));
      EXPECT_TRUE(VectorNear(direction, c.Direction, 1e-6f)) << direction.ToString();
    }
  // Exactly, for the axis-aligned camera.
  TVector3 origin, direction;
  PrimaryRay(320, 240, 641, 481, TVector3(0, 0, 0), TVector3(0, 0, -1), TVector3(0, 1, 0), Perspective(1, 1), origin,
             direction);
  EXPECT_EQ(direction.Data[0], 0);
  EXPECT_EQ(direction.Data[1], 0);
  EXPECT_EQ(direction.Data[2], -1);
}

TEST(Rays, PixelsAreCastThroughTheirCentres) {
  struct TCase {
    TProjection Projection;
    // Pixel coordinates may be fractional: X = 0.5 with Width 2 gives (0.5 + 0.5) / 2 = 0.5, the
    // middle of the window, hence the 0 in the third row.
    float X, Y;
    int32_t Width, Height;
    TVector3 Expected;
  };
  // Right angles: the window one unit in front spans -1 .. 1.
  const TCase cases[] = {
      {Perspective(HalfPi, HalfPi), 0, 0, 4, 4, TVector3(-0.75f, -0.75f, -1).Normalize()},
      {Perspective(HalfPi, HalfPi), 3, 3, 4, 4, TVector3(0.75f, 0.75f, -1).Normalize()},
      {Perspective(HalfPi, HalfPi), 0.5f, 0, 2, 4, TVector3(0, -0.75f, -1).Normalize()},
      {WithDimensions(TProjectionType::ptFrustum, TFloatRectangle{-2, -1, 4, 2}), 0, 0, 4, 2,
       TVector3(-1.5f, -0.5f, -1).Normalize()},
      {WithDimensions(TProjectionType::ptFrustum, TFloatRectangle{0, 0, 1, 1}), 0, 0, 1, 1,
       TVector3(0.5f, 0.5f, -1).Normalize()},
  };
  for (const TCase& c : cases) {
    TVector3 origin, direction;
    PrimaryRay(c.X, c.Y, c.Width, c.Height, TVector3(0, 0, 0), TVector3(0, 0, -1), TVector3(0, 1, 0), c.Projection,
               origin, direction);
    EXPECT_TRUE(VectorNear(direction, c.Expected, 1e-6f)) << c.X << " " << c.Y << " " << direction.ToString();
  }
}

TEST(Rays, OrthographicRaysAreParallelAndSpanTheRectangle) {
  const TProjection projection = WithDimensions(TProjectionType::ptOrthographic, TFloatRectangle{-4, -3, 8, 6});
  // Looking along +X with an up leaning towards it: the up becomes +Z, the side -Y, whatever
  // the lengths given.
  const auto window =
      TRaysWindow::CreateDescendant(TVector3(10, 0, 0), TVector3(3, 0, 0), TVector3(0.5f, 0, 2), projection);
  ASSERT_NE(dynamic_cast<TOrthographicRaysWindow*>(window.get()), nullptr);
  // The up loses its part along the direction, (0.5, 0, 2) to (0, 0, 2), and is normalized; the
  // side is direction x up, (1, 0, 0) x (0, 0, 1) = (0, -1, 0).
  EXPECT_TRUE(VectorNear(window->CamUp, TVector3(0, 0, 1))) << window->CamUp.ToString();
  EXPECT_TRUE(VectorNear(window->CamSide, TVector3(0, -1, 0))) << window->CamSide.ToString();
  TVector3 origin, direction;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      window->PrimaryRay(float(x), float(y), 8, 6, origin, direction);
      EXPECT_TRUE(TVector3::PerfectlyEquals(direction, TVector3(1, 0, 0)));
      EXPECT_NEAR(origin.Data[0], 10, 1e-6f);
    }
  // The corner pixels lie half a pixel inside the rectangle.
  const auto flat = TRaysWindow::CreateDescendant(TVector3(1, 1, 5), TVector3(0, 0, -1), TVector3(0, 1, 0), projection);
  // Pixels are 1 x 1 here, so the ray of pixel (0, 0) starts at -4 + 0.5 and -3 + 0.5 from the
  // camera.
  flat->PrimaryRay(0, 0, 8, 6, origin, direction);
  EXPECT_TRUE(VectorNear(origin, TVector3(1 - 3.5f, 1 - 2.5f, 5))) << origin.ToString();
  flat->PrimaryRay(7, 5, 8, 6, origin, direction);
  EXPECT_TRUE(VectorNear(origin, TVector3(1 + 3.5f, 1 + 2.5f, 5))) << origin.ToString();
}

TEST(Rays, TheFactoryFollowsTheProjectionAndRefusesEmptyScreens) {
  const TVector3 p(0, 0, 0), d(0, 0, -1), u(0, 1, 0);
  EXPECT_NE(dynamic_cast<TPerspectiveRaysWindow*>(TRaysWindow::CreateDescendant(p, d, u, Perspective(1, 1)).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<TFrustumRaysWindow*>(
                TRaysWindow::CreateDescendant(p, d, u, WithDimensions(TProjectionType::ptFrustum, {})).get()),
            nullptr);
  const auto perspective = TRaysWindow::CreateDescendant(p, d, u, Perspective(HalfPi, HalfPi / 2));
  // 2 * tan(45 degrees) = 2; the vertical angle is half as large, which gives about 0.83, not 1.
  EXPECT_FLOAT_EQ(static_cast<TPerspectiveRaysWindow&>(*perspective).WindowWidth, 2);
  EXPECT_FLOAT_EQ(static_cast<TPerspectiveRaysWindow&>(*perspective).WindowHeight, 2 * std::tan(HalfPi / 4));
  TVector3 origin, direction;
  for (const auto [w, h] : {std::pair{0, 10}, {10, 0}, {-1, 5}}) {
    try {
      perspective->PrimaryRay(0, 0, w, h, origin, direction);
      ADD_FAILURE() << w << " x " << h;
    } catch (const EInvalidArgument& e) {
      EXPECT_EQ(e.Message(), Format("Screen size must be positive to cast a primary ray, but is %d x %d", w, h));
    }
  }
}

TEST(Rays, TheCameraCastsThroughTheViewportPixelUnderThePointer) {
  TOstrelCamera camera(nullptr);
  camera.SetView(TVector3(1, 2, 3), TVector3(0, 0, -1), TVector3(0, 1, 0));
  const TFloatRectangle viewport{100, 50, 5, 3};
  TVector3 origin, direction;
  // The viewport's corner is subtracted first: (102, 51) - (100, 50) is pixel (2, 1), the middle
  // of 5 x 3.
  camera.RayForPixel(viewport, TVector2(102, 51), Perspective(1, 1), origin, direction);
  EXPECT_TRUE(TVector3::PerfectlyEquals(origin, TVector3(1, 2, 3)));
  EXPECT_TRUE(VectorNear(direction, TVector3(0, 0, -1), 1e-7f)) << direction.ToString();
  camera.RayForPixel(viewport, TVector2(100, 50), Perspective(HalfPi, HalfPi), origin, direction);
  // This is pixel (0, 0): half a pixel inside the window is -1 + 1/5 = -0.8 across and -1 + 1/3 =
  // -2/3 up.
  EXPECT_TRUE(VectorNear(direction, TVector3(-0.8f, -2.0f / 3, -1).Normalize(), 1e-6f)) << direction.ToString();
  EXPECT_THROW(camera.RayForPixel(TFloatRectangle{0, 0, 0, 10}, TVector2(0, 0), Perspective(1, 1), origin, direction),
               EInvalidArgument);
  // NaN compares false with everything, so a plain test for width <= 0 would let it through; it
  // must raise like the zero width above.
  EXPECT_THROW(camera.RayForPixel(TFloatRectangle{0, 0, NAN, 10}, TVector2(0, 0), Perspective(1, 1), origin, direction),
               EInvalidArgument);
}

}  // namespace
}  // namespace ostrel
