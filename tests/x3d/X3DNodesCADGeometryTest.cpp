// The CADGeometry nodes: CADPart transforms like a Transform, the groups and CADFace hold their
// children, and IndexedQuadSet's `index` is its coordinate index.
#include <gtest/gtest.h>

#include <vector>

#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesCADGeometry = xt::TGeometryNodeTest;

// The transformation of each geometry met by a traversal of `root`, in order.
std::vector<TMatrix4> GeometryTransforms(TX3DNode& root) {
  std::vector<TMatrix4> result;
  // The filter class makes the callback run for geometry nodes, and the matrix is copied out of
  // the top of the stack because that state belongs to the traversal. Returning nullptr lets the
  // walk go on to the next geometry.
  root.Traverse(TAbstractGeometryNode::StaticClass(),
                TTraversingFunc::Make([&](TX3DNode*, TX3DGraphTraverseStateStack* stack, const TTraversingInfo*,
                                          bool&) -> void* {
                  result.push_back(stack->Top()->ModelTransform.Transform);
                  return nullptr;
                }));
  return result;
}

}  // namespace

TEST_F(X3DNodesCADGeometry, PartMovesLikeATransform) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
PROFILE Full
CADAssembly { children [
  CADPart { translation 1 0 0 rotation 0 0 1 1.5707963 center 0 1 0 scale 2 2 2 children [
    CADFace { shape Shape { geometry Box { } } } ] }
  Transform { translation 1 0 0 rotation 0 0 1 1.5707963 center 0 1 0 scale 2 2 2 children [
    Shape { geometry Box { } } ] }
  CADLayer { children [ CADPart { translation 0 0 5 children Shape { geometry Sphere { } } } ] }
] }
)");
  const std::vector<TMatrix4> transforms = GeometryTransforms(*root);
  ASSERT_EQ(transforms.size(), 3u);
  // Both boxes sit under the same field values, so the matrices must match exactly, without a
  // tolerance.
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(transforms[0], transforms[1]));
  // By hand, (1,1,0) less the center is (1,0,0), scaled (2,0,0), turned a quarter about Z (0,2,0),
  // with the center back (0,3,0), and translated (1,3,0). The tolerance covers the rounded angle.
  xt::ExpectVector(transforms[0].MultPoint(TVector3(1, 1, 0)), TVector3(1, 3, 0), 1e-5f);
  xt::ExpectVector(transforms[2].MultPoint(TVector3(0, 0, 0)), TVector3(0, 0, 5));
}

TEST_F(X3DNodesCADGeometry, IndexedQuadSetIndexIsItsCoordIndex) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
PROFILE Full
Shape { geometry DEF Q IndexedQuadSet { index [ 3 2 1 0 ] coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] } } }
)");
  auto* quads = xt::FindNamed<TIndexedQuadSetNode>(root.get(), "Q");
  ASSERT_NE(quads, nullptr);
  // This compares field pointers, so the two must be one field and not two with equal contents.
  EXPECT_EQ(quads->CoordIndex(), quads->FdIndex);
  // Four indices make one quad, which splits into two triangles.
  EXPECT_EQ(quads->TrianglesCount(State(), false, nullptr, nullptr), 2u);
  // set_index sends through `index`.
  quads->EventSet_index->Send(*quads->FdIndex, TX3DTime{1, 0});
  EXPECT_EQ(quads->FieldByEventIn(quads->EventSet_index), quads->FdIndex);
}
