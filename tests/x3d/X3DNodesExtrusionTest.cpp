// The extrusion calculator: what Bind reads and warns about, the per-point scales and
// orientations, and the spine frames with their rules for coincident, collinear, closed and
// turning spines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"
#include "x3d/nodes/X3DNodesExtrusion.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesExtrusion = xt::TNodeClassesTest;

// The frame axes (Y, Z) of every spine point, and the matrices, in call order.
struct TFrames {
  std::vector<TVector3> Y, Z;
  std::vector<TMatrix4> Transforms;
};

TFrames FramesOf(const TVRMLExtrusion& extrusion) {
  TFrames frames;
  TVector3 lastY, lastZ;
  for (int32_t i = 0; i <= extrusion.LastSpineIndex(); ++i) {
    frames.Transforms.push_back(extrusion.SpinePointTransform(i, lastY, lastZ));
    frames.Y.push_back(lastY);
    frames.Z.push_back(lastZ);
  }
  return frames;
}

void ExpectVector(const TVector3& actual, const TVector3& expected, const char* what, size_t index) {
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(actual.Data[c], expected.Data[c], 1e-5) << what << " at spine point " << index << ", component " << c;
}

NodeOwner<TExtrusionNode> NewExtrusion(std::initializer_list<TVector3> spine) {
  NodeOwner<TExtrusionNode> node = TX3DNode::Create<TExtrusionNode>();
  node->FdSpine->Items().Assign(spine);
  return node;
}

}  // namespace

TEST_F(X3DNodesExtrusion, BindReadsTheListsAndWarnsAboutMissingOnes) {
  struct TCase {
    const char* Name;
    std::vector<TVector3> Spine;
    std::vector<TVector2> Scale;
    std::vector<TVector4> Orientation;
    int32_t LastSpineIndex;
    bool SpineClosed, EndsMatch;
    std::vector<std::string> Warnings;
  };
  const TVector4 noTurn(0, 0, 1, 0);
  const std::vector<TVector3> square = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 0}};
  const TCase cases[] = {
      {"default", {{0, 0, 0}, {0, 1, 0}}, {{1, 1}}, {noTurn}, 1, false, false, {}},
      {"empty spine", {}, {{1, 1}}, {noTurn}, -1, false, false, {}},
      {"empty scale", {{0, 0, 0}, {0, 1, 0}}, {}, {noTurn}, -1, false, false,
       {"Extrusion has no scale or orientation specified"}},
      {"empty orientation", {{0, 0, 0}, {0, 1, 0}}, {{1, 1}}, {}, -1, false, false,
       {"Extrusion has no scale or orientation specified"}},
      {"2 scales, 5 points", {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}}, {{2, 2}, {3, 3}}, {noTurn},
       4, false, false,
       {"Extrusion has more scales than 1, but not as much as spines. We'll use only the first scale."}},
      {"2 orientations, 3 points", {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, {{1, 1}}, {noTurn, {0, 1, 0, 1}}, 2, false,
       false,
       {"Extrusion has more orientations than 1, but not as much as spines. We'll use only the first orientation."}},
      {"closed, one scale", square, {{1, 1}}, {noTurn}, 3, true, true, {}},
      {"closed, other last scale", square, {{1, 1}, {1, 1}, {1, 1}, {2, 1}}, {noTurn}, 3, true, false, {}},
      {"closed, -0 angle at the end", square, {{1, 1}},
       {noTurn, noTurn, noTurn, {0, 0, 1, -0.0f}}, 3, true, true, {}},
      {"one point", {{1, 2, 3}}, {{1, 1}}, {noTurn}, 0, true, true, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    NodeOwner<TExtrusionNode> node = TX3DNode::Create<TExtrusionNode>();
    node->FdSpine->Items().Assign(std::span<const TVector3>(c.Spine));
    node->FdScale->Items().Assign(std::span<const TVector2>(c.Scale));
    node->FdOrientation->Items().Assign(std::span<const TVector4>(c.Orientation));
    xt::TWarningCatcher warnings;
    TVRMLExtrusion extrusion;
    extrusion.Bind(node.get());
    EXPECT_EQ(xt::MessagesOf(warnings), c.Warnings);
    EXPECT_EQ(extrusion.ExtrusionNode(), node.get());
    EXPECT_EQ(extrusion.LastSpineIndex(), c.LastSpineIndex);
    EXPECT_EQ(extrusion.SpineIsClosed(), c.SpineClosed);
    EXPECT_EQ(extrusion.EndsMatch(), c.EndsMatch);
    // The default cross-section is a closed square.
    EXPECT_TRUE(extrusion.CrossSectionIsClosed());
    EXPECT_EQ(extrusion.CrossSectionDuplicates(), 1);
  }
}

TEST_F(X3DNodesExtrusion, TooFewScalesOrOrientationsUseTheFirstForEveryPoint) {
  NodeOwner<TExtrusionNode> node = NewExtrusion({{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}});
  node->FdScale->Items().Assign({TVector2(2, 3), TVector2(4, 5)});
  node->FdOrientation->Items().Assign({TVector4(0, 1, 0, 1), TVector4(1, 0, 0, 2)});
  xt::TWarningCatcher warnings;
  TVRMLExtrusion extrusion;
  extrusion.Bind(node.get());
  EXPECT_EQ(warnings.Warnings.size(), 2u);
  for (int32_t i = 0; i <= 4; ++i) {
    EXPECT_TRUE(TVector2::PerfectlyEquals(extrusion.ScaleOf(i), TVector2(2, 3))) << i;
    EXPECT_TRUE(TVector4::PerfectlyEquals(extrusion.OrientationOf(i), TVector4(0, 1, 0, 1))) << i;
  }
  // As many as the spine: each point its own.
  node->FdScale->Items().Assign({TVector2(1, 1), TVector2(2, 2), TVector2(3, 3), TVector2(4, 4), TVector2(5, 5)});
  extrusion.Bind(node.get());
  EXPECT_TRUE(TVector2::PerfectlyEquals(extrusion.ScaleOf(3), TVector2(4, 4)));
}

TEST_F(X3DNodesExtrusion, SpineFrames) {
  const float s = static_cast<float>(std::sqrt(0.5));
  struct TCase {
    const char* Name;
    std::vector<TVector3> Spine;
    std::vector<TVector3> Y, Z;
  } cases[] = {
      // Collinear spines: Z is (0, 0, 1) turned like (0, 1, 0) is turned to the spine.
      {"vertical", {{0, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 0, 1}}},
      {"straight down", {{0, 0, 0}, {0, -2, 0}}, {{0, -1, 0}, {0, -1, 0}}, {{0, 0, 1}, {0, 0, 1}}},
      {"along +X", {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}},
       {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},
      {"along +Z", {{0, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 0, 1}}, {{0, -1, 0}, {0, -1, 0}}},
      {"diagonal in XY", {{0, 0, 0}, {1, 1, 0}}, {{s, s, 0}, {s, s, 0}}, {{0, 0, 1}, {0, 0, 1}}},
      // A first segment of zero length takes the first real one.
      {"coincident start", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}},
       {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},
      // Out and back: the spine is closed, and the inner point's Y (S2 - S0) is zero, so it
      // keeps the previous one.
      {"out and back", {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}},
       {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},
      // A zigzag in the XY plane: the turns alternate, and Z is negated where it would flip.
      {"zigzag", {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}}, {{s, s, 0}, {1, 0, 0}, {1, 0, 0}, {s, s, 0}},
       {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}}},
      {"single point", {{5, 5, 5}}, {{0, 1, 0}}, {{0, 0, 1}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    NodeOwner<TExtrusionNode> node = TX3DNode::Create<TExtrusionNode>();
    node->FdSpine->Items().Assign(std::span<const TVector3>(c.Spine));
    TVRMLExtrusion extrusion;
    extrusion.Bind(node.get());
    const TFrames frames = FramesOf(extrusion);
    ASSERT_EQ(frames.Y.size(), c.Y.size());
    for (size_t i = 0; i < c.Y.size(); ++i) {
      ExpectVector(frames.Y[i], c.Y[i], "Y", i);
      ExpectVector(frames.Z[i], c.Z[i], "Z", i);
      // The matrix has the columns X = Y x Z, Y, Z and the spine point as origin.
      const TMatrix4& m = frames.Transforms[i];
      ExpectVector(m.MultPoint(TVector3(0, 0, 0)), c.Spine[i], "origin", i);
      ExpectVector(m.MultPoint(TVector3(0, 0, 1)) - c.Spine[i], c.Z[i], "Z column", i);
      ExpectVector(m.MultPoint(TVector3(1, 0, 0)) - c.Spine[i], TVector3::CrossProduct(c.Y[i], c.Z[i]), "X column", i);
    }
  }
}

TEST_F(X3DNodesExtrusion, ClosedCircleHasMatchingEnds) {
  // A circle in the XZ plane, its first point repeated last.
  NodeOwner<TExtrusionNode> node = TX3DNode::Create<TExtrusionNode>();
  node->FdSpine->Items().Clear();
  for (int k = 0; k <= 8; ++k) {
    const double a = 2 * std::numbers::pi * (k % 8) / 8;
    node->FdSpine->Items().Add(TVector3(static_cast<float>(std::cos(a)), 0, static_cast<float>(std::sin(a))));
  }
  TVRMLExtrusion extrusion;
  extrusion.Bind(node.get());
  EXPECT_TRUE(extrusion.SpineIsClosed());
  EXPECT_TRUE(extrusion.EndsMatch());
  const TFrames frames = FramesOf(extrusion);
  // Both ends use the closed-spine rule: one frame, tangent to the circle at (1, 0, 0).
  ExpectVector(frames.Y.front(), TVector3(0, 0, 1), "Y", 0);
  ExpectVector(frames.Y.back(), frames.Y.front(), "Y", 8);
  ExpectVector(frames.Z.back(), frames.Z.front(), "Z", 8);
  // (S1 - S0) x (S7 - S0) points down for a circle running from +X towards +Z.
  ExpectVector(frames.Z.front(), TVector3(0, -1, 0), "Z", 0);
  // Every frame is orthonormal and turns the same way.
  for (size_t i = 0; i < frames.Z.size(); ++i) {
    EXPECT_NEAR(TVector3::DotProduct(frames.Y[i], frames.Z[i]), 0, 1e-5) << i;
    EXPECT_GT(TVector3::DotProduct(frames.Z[i], frames.Z.front()), 0.99f) << i;
  }
}

TEST_F(X3DNodesExtrusion, ScaleAndOrientationApplyInTheSpineFrame) {
  NodeOwner<TExtrusionNode> node = NewExtrusion({{0, 0, 0}, {0, 1, 0}});
  node->FdScale->Items().Assign({TVector2(2, 3)});
  node->FdOrientation->Items().Assign({TVector4(0, 1, 0, static_cast<float>(std::numbers::pi / 2))});
  TVRMLExtrusion extrusion;
  extrusion.Bind(node.get());
  const TFrames frames = FramesOf(extrusion);
  // (1, 0, 0) scaled to (2, 0, 0), turned a quarter around Y to (0, 0, -2), at the spine point.
  ExpectVector(frames.Transforms[1].MultPoint(TVector3(1, 0, 0)), TVector3(0, 1, -2), "x point", 1);
  // (0, 0, 1) scaled to (0, 0, 3), turned to (3, 0, 0).
  ExpectVector(frames.Transforms[0].MultPoint(TVector3(0, 0, 1)), TVector3(3, 0, 0), "z point", 0);
}

TEST_F(X3DNodesExtrusion, NotANumberGivesNoCrash) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<TVector3> spines[] = {{{nan, 0, 0}, {0, 1, 0}, {0, 2, nan}}, {{nan, nan, nan}, {nan, nan, nan}}};
  for (const std::vector<TVector3>& spine : spines) {
    NodeOwner<TExtrusionNode> node = TX3DNode::Create<TExtrusionNode>();
    node->FdSpine->Items().Assign(std::span<const TVector3>(spine));
    node->FdOrientation->Items().Assign({TVector4(nan, 0, 1, nan)});
    TVRMLExtrusion extrusion;
    extrusion.Bind(node.get());
    EXPECT_FALSE(extrusion.SpineIsClosed());
    EXPECT_EQ(FramesOf(extrusion).Transforms.size(), spine.size());
  }
}
