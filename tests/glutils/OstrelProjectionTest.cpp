/*
 * Checks projection matrices against values worked out by hand, for orthographic, frustum and
 * perspective projections and for the TProjection record that chooses between them. ExpectOnly
 * covers a whole matrix from a short list of its nonzero elements, while At reads single ones. All
 * of it is plain arithmetic without an OpenGL context.
 */
#include "glutils/OstrelProjection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel {
namespace {

// Data is indexed by column first, so the arguments are swapped here to keep the usual row and
// column order: At(m, 0, 3) reads Data[3][0], the x translation.
float At(const TMatrix4& m, int row, int column) { return m.Data[column][row]; }

// Every element not listed is exactly 0.
void ExpectOnly(const TMatrix4& m, std::initializer_list<std::tuple<int, int, float>> expected) {
  // Marks the elements compared by value, so that the second pass can demand zero from the others.
  bool listed[4][4] = {};
  for (const auto& [r, c, v] : expected) {
    EXPECT_FLOAT_EQ(At(m, r, c), v) << "m" << r << c;
    listed[r][c] = true;
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!listed[r][c]) {
        EXPECT_EQ(At(m, r, c), 0.0f) << "m" << r << c;
      }
}

TEST(OstrelProjection, Orthographic) {
  ExpectOnly(OrthoProjection(FloatRectangle(0, 0, 800, 600), -1, 1),
             {{0, 0, 0.0025f}, {1, 1, 1.0f / 300}, {2, 2, -1}, {0, 3, -1}, {1, 3, -1}, {2, 3, 0}, {3, 3, 1}});
  // The rectangle is left, bottom, width and height, so x runs from -10 to 30 and y from 20 to 30.
  // The scales are 2 / 40 and 2 / 10, the translations -(30 - 10) / 40 = -0.5 and -(30 + 20) / 10
  // = -5, and the depth one is -(3 + 1) / (3 - 1) = -2.
  ExpectOnly(OrthoProjection(FloatRectangle(-10, 20, 40, 10), 1, 3),
             {{0, 0, 0.05f}, {1, 1, 0.2f}, {2, 2, -1}, {0, 3, -0.5f}, {1, 3, -5}, {2, 3, -2}, {3, 3, 1}});
}

TEST(OstrelProjection, FrustumAndPerspective) {
  ExpectOnly(FrustumProjection(FloatRectangle(-1, -2, 2, 4), 1, 3),
             {{0, 0, 1}, {0, 2, 0}, {1, 1, 0.5f}, {1, 2, 0}, {3, 2, -1}, {2, 2, -2}, {2, 3, -3}});
  // Far 0: the far plane is at infinity.
  ExpectOnly(FrustumProjection(FloatRectangle(0, 0, 2, 2), 0.5f, 0),
             {{0, 0, 0.5f}, {0, 2, 1}, {1, 1, 0.5f}, {1, 2, 1}, {3, 2, -1}, {2, 2, -1}, {2, 3, -1}});

  // The first angle is the vertical one, so the aspect 1.5 divides only the x scale. With far at
  // infinity the depth elements become -1 and -2 * 0.25 = -0.5.
  const TMatrix4 infinite = MakePerspectiveMatrix(1.0f, 1.5f, 0.25f, 0);
  EXPECT_EQ(At(infinite, 2, 2), -1.0f);
  EXPECT_EQ(At(infinite, 2, 3), -0.5f);
  EXPECT_EQ(At(infinite, 3, 2), -1.0f);
  EXPECT_FLOAT_EQ(At(infinite, 1, 1), static_cast<float>(1 / std::tan(0.5)));
  EXPECT_FLOAT_EQ(At(infinite, 0, 0), static_cast<float>(1 / std::tan(0.5) / 1.5));
  const TMatrix4 finite = MakePerspectiveMatrix(1.0f, 1.5f, 0.25f, 100);
  EXPECT_FLOAT_EQ(At(finite, 2, 2), -100.25f / 99.75f);
  EXPECT_FLOAT_EQ(At(finite, 2, 3), -0.5f * 100 / 99.75f);

  const TMatrix4 deg = MakePerspectiveMatrixDeg(90, 1, 1, 10);
  EXPECT_NEAR(At(deg, 0, 0), 1.0f, 1e-6f);
  EXPECT_NEAR(At(deg, 1, 1), 1.0f, 1e-6f);
  EXPECT_NEAR(OtherAxisAngle(static_cast<float>(M_PI / 2), 1), M_PI / 2, 1e-6);
  // The aspect scales the tangent of half the angle, not the angle itself.
  EXPECT_NEAR(OtherAxisAngle(1.0f, 2.0f), 2 * std::atan(std::tan(0.5) * 2), 1e-6);
}

TEST(OstrelProjection, ProjectionRecord) {
  TProjection p;
  p.ProjectionType = TProjectionType::ptOrthographic;
  p.Dimensions = FloatRectangle(0, 0, 800, 600);
  p.ProjectionNear = -1;
  p.ProjectionFar = 0;
  p.ProjectionFarFinite = 1;
  EXPECT_FLOAT_EQ(At(p.Matrix(2), 0, 0), 0.0025f);
  EXPECT_TRUE(p.NonEmpty());
  // With ProjectionFar at 0, ProjectionFarFinite decides here: 1 passes, 0 does not, although the
  // near plane is at -1.
  p.ProjectionFarFinite = 0;
  EXPECT_FALSE(p.NonEmpty());
  p.ProjectionFarFinite = 1;
  p.Dimensions.Height = 0;
  EXPECT_FALSE(p.NonEmpty());

  p.ProjectionType = TProjectionType::ptPerspective;
  p.PerspectiveAngles = Vector2(0.5f, 1.0f);
  p.ProjectionNear = 0.25f;
  // ProjectionFar is still 0 from above, so the far plane is at infinity and element (2, 3) is -2
  // * 0.25. The vertical angle is the second of PerspectiveAngles, 1.0.
  const TMatrix4 m = p.Matrix(1.5f);
  EXPECT_FLOAT_EQ(At(m, 1, 1), static_cast<float>(1 / std::tan(0.5)));
  EXPECT_EQ(At(m, 2, 3), -0.5f);
}

}  // namespace
}  // namespace ostrel
