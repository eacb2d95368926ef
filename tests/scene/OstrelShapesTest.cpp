/*
 * Checks shapes and the tree that holds them: boxes, triangle counts, proxies, normals,
 * shadow-volume data, octrees, node associations, and the tree's filters and sorting. A fixture
 * builds nodes, wraps a geometry in a Shape node and makes a shape from both, with a small fake
 * scene that records what the shapes report. Many tests fill a cache, change a node or the scene's
 * state counter, and then tell from pointers, counters or log lines what was kept and what was
 * made again. Ray answers are compared with a plain loop over the triangles.
 */
#include "scene/OstrelShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "../ui/OstrelUITestSupport.h"
#include "OstrelGeometryTestSupport.h"
#include "files/OstrelUriUtils.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

using testing_geometry::TSequence;
using testing_ui::TLogCapture;

// The scene as the shapes see it: a state counter and the notifications received.
class TTestScene : public TShapeTreeScene {
public:
  // Lists and counts cached in the tree hold for one value of this counter. A test that writes a
  // field directly must advance it, or it reads the old answers.
  uint64_t Counter = 1;
  // Kept in the order of arrival, since tests read the reasons by index.
  std::vector<TGeometryChangeReason> Reasons;
  int VisibleChanges = 0;
  int OctreeFreeings = 0;
  uint64_t ShapesStateCounter() const override { return Counter; }
  void AdvanceShapesStateCounter() override { ++Counter; }
  void ShapeGeometryChanged(TGeometryChangeReason Reason, TShape*) override { Reasons.push_back(Reason); }
  void ShapeVisibleChanged() override { ++VisibleChanges; }
  void ShapeOctreeFreeing(TShape*) override { ++OctreeFreeings; }
};

// A face set whose proxy is a TriangleSet of its first three points; the proxy depends on
// the over-triangulate flag or not, as set.
class TProxyingFaceSet : public TIndexedFaceSetNode {
  OSTREL_CLASS(TProxyingFaceSet, TIndexedFaceSetNode)
public:
  // Both statics outlive a test, so each test that relies on them sets them first, and the flag is
  // put back to true after it was changed.
  static inline int ProxiesMade = 0;
  static inline bool DependsOnFlag = true;
  // Ignores the over-triangulate argument and returns one triangle whatever the face set holds, so
  // a test can tell proxy triangles (1) from those of the cube itself (12). The counter shows
  // whether a shape reused a proxy or asked for a new one.
  NodeOwner<TAbstractGeometryNode> Proxy(TX3DGraphTraverseState& state, bool,
                                         std::unique_ptr<TX3DGraphTraverseState>& proxyState) override {
    ++ProxiesMade;
    NodeOwner<TTriangleSetNode> result = TX3DNode::Create<TTriangleSetNode>();
    NodeOwner<TCoordinateNode> coord = TX3DNode::Create<TCoordinateNode>();
    const TVector3List& points = static_cast<TCoordinateNode*>(FdCoord->Value())->FdPoint->Items();
    // Needs at least three points in the face set; the cube used with it has eight.
    for (int i = 0; i < 3; ++i) coord->FdPoint->Items().Add(points[i]);
    // The local owner lets go here, so the coordinate node is not freed at the end of the method
    // while the field refers to it.
    result->FdCoord->SetValue(coord.release());
    proxyState = TX3DGraphTraverseState::CreateCopy(state);
    return result;
  }
  // False tells the shape that one proxy serves both values of the flag.
  bool ProxyDependsOnOverTriangulate() const override { return DependsOnFlag; }
};

// Corners 0 to 3 go round the side at z = -1, and corners 4 to 7 lie above them at z = 1.
const std::vector<TVector3> CubePoints = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                          {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
// Six faces of four corners, each closed by -1, make 30 entries. Each face splits into two
// triangles, which gives the 12 used as the expected count throughout, and cutting the last five
// entries removes exactly one face.
const std::vector<int32_t> CubeIndex = {0, 3, 2, 1, -1, 4, 5, 6, 7, -1, 0, 1, 5, 4, -1,
                                        2, 3, 7, 6, -1, 1, 2, 6, 5, -1, 0, 4, 7, 3, -1};

class ShapesTest : public ::testing::Test {
protected:
  // The node classes are registered before the shapes module starts, and TearDown undoes the steps
  // in reverse. Ray tags restart at a fixed number, so a test does not depend on how many tags
  // earlier tests used.
  void SetUp() override {
    InitializeX3DNodes();
    InitializeX3DNodeClasses();
    InitializeShapes();
    SetNextRayTagForTests(1000);
  }
  void TearDown() override {
    // Shapes go before nodes, because a shape removes itself from its nodes' association slots
    // when it is destroyed. Both must be gone before the modules are finalized.
    Items.clear();
    Nodes.clear();
    FinalizeShapes();
    FinalizeX3DNodeClasses();
    FinalizeX3DNodes();
  }

  // The list keeps the node alive until TearDown, so the returned plain pointer can be used freely
  // within a test and must not be deleted.
  template <class T>
  T* Node(const std::string& name = "") {
    NodeOwner<T> node = TX3DNode::Create<T>(name);
    T* result = node.get();
    Nodes.push_back(NodeOwner<TX3DNode>(result));
    return result;
  }
  // A coordinate-based geometry of these points (and coordinate index, for indexed ones)
  // inside a Shape node.
  template <class T>
  T* Geometry(const std::vector<TVector3>& points, const std::vector<int32_t>& index = {},
              TShapeNode** shapeNode = nullptr) {
    T* geometry = Node<T>();
    auto* coordinate = Node<TCoordinateNode>();
    for (const TVector3& p : points) coordinate->FdPoint->Items().Add(p);
    geometry->FdCoord->SetValue(coordinate);
    // A geometry without an index list passes an empty index, and then CoordIndex() is not touched
    // at all.
    if (!index.empty()) geometry->CoordIndex()->Items().AddArray(std::span<const int32_t>(index));
    TShapeNode* shape = Node<TShapeNode>(shapeNode && *shapeNode ? "" : "");
    shape->FdGeometry->SetValue(geometry);
    // On return the caller's pointer names the new Shape node, which tests use to set a box, a
    // name or an appearance.
    if (shapeNode) *shapeNode = shape;
    // MakeShape puts this node in the state, so a geometry's shape should be made before the next
    // Geometry call. In MakeShape(Geometry(...)) the argument is evaluated first, which gives the
    // right order.
    LastShapeNode = shape;
    return geometry;
  }
  // A shape of the geometry under the last Shape node, translated by Move.
  TShape* MakeShape(TAbstractGeometryNode* geometry, const TVector3& move = TVector3(),
                    TShapeTreeScene* scene = nullptr) {
    auto state = std::make_unique<TX3DGraphTraverseState>();
    state->CurrentShape = LastShapeNode;
    // The matrix and its inverse are set as a pair. For a translation the inverse is the
    // translation by the opposite vector.
    state->ModelTransform.Transform = MakeTranslationMatrix(move);
    state->ModelTransform.InverseTransform = MakeTranslationMatrix(-move);
    Items.push_back(std::make_unique<TShape>(scene ? scene : &Scene, geometry, std::move(state)));
    // Items owns the shape. A test that gives the shape to a tree group must release the last
    // entry, or it would be deleted twice.
    return static_cast<TShape*>(Items.back().get());
  }
  TShape* CubeShape(TShapeTreeScene* scene = nullptr) {
    return MakeShape(Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex), TVector3(), scene);
  }

  // Collects positions in the shape's own space, leaving out its transformation. The callback
  // writes to the local vector by reference, which works because triangulation finishes before the
  // function returns.
  std::vector<TTriangle3> LocalTriangles(TShape& shape, bool overTriangulate = false) {
    std::vector<TTriangle3> result;
    shape.LocalTriangulate(overTriangulate, TShapeTriangleEvent::Make([&](TShapeGeometry*, const TTriangle3& p,
                                                                          const TTriangle3&, const TTriangle4&,
                                                                          const TFaceIndex&) { result.push_back(p); }));
    return result;
  }

  // Shapes keep a pointer to this scene, so it has to outlive everything in Items.
  TTestScene Scene;
  TShapeNode* LastShapeNode = nullptr;
  std::vector<NodeOwner<TX3DNode>> Nodes;
  std::vector<std::unique_ptr<TShapeTree>> Items;
};

// Compares minimum and maximum per axis with an absolute tolerance of 1e-6. Empty boxes are tested
// with IsEmpty instead.
bool BoxIs(const TBox3D& box, const TVector3& min, const TVector3& max) {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(box.Data[0].Data[i] - min.Data[i]) > 1e-6f || std::fabs(box.Data[1].Data[i] - max.Data[i]) > 1e-6f)
      return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Shapes

TEST_F(ShapesTest, BoxesAndCountsOfGeometries) {
  struct TCase {
    const char* Name;
    TShape* Shape;
    TVector3 Min, Max;
    int32_t Triangles;
  };
  // Six points without an index make two triangles. The box takes x = 2 and y = 3 from the first
  // and z = 4 from the second.
  TShape* triangleSet =
      MakeShape(Geometry<TTriangleSetNode>({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 4}}));
  TShape* moved = MakeShape(Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex), TVector3(10, 0, 0));
  TShapeNode* declared = nullptr;
  TIndexedFaceSetNode* declaredGeometry = Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex, &declared);
  // The declared box is larger than the cube and not symmetric, so an answer computed from the
  // points could not pass for it. The triangle count still comes from the faces.
  declared->SetBBox(TBox3D(TVector3(-5, -5, -5), TVector3(5, 6, 7)));
  TShape* declaredShape = MakeShape(declaredGeometry);
  TShape* empty = MakeShape(Geometry<TIndexedFaceSetNode>({}, {}));
  const TCase cases[] = {
      {"cube", CubeShape(), {-1, -1, -1}, {1, 1, 1}, 12},
      {"triangle set", triangleSet, {0, 0, 0}, {2, 3, 4}, 2},
      {"moved cube (local box)", moved, {-1, -1, -1}, {1, 1, 1}, 12},
      {"declared bboxSize wins", declaredShape, {-5, -5, -5}, {5, 6, 7}, 12},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(BoxIs(c.Shape->LocalBoundingBox(), c.Min, c.Max));
    EXPECT_EQ(c.Shape->TrianglesCount(false), c.Triangles);
    // Flat faces gain nothing from finer triangulation, so both flag values give the same count.
    EXPECT_EQ(c.Shape->TrianglesCount(true), c.Triangles);
  }
  EXPECT_TRUE(BoxIs(moved->BoundingBox(), {9, -1, -1}, {11, 1, 1}));
  // The cube's half size is 1 on each axis, so the squared radius is 1 + 1 + 1 = 3. A translation
  // changes the centre and leaves the radius as it is.
  EXPECT_FLOAT_EQ(moved->BoundingSphereRadiusSqr(), 3);
  EXPECT_FLOAT_EQ(moved->BoundingSphereCenter().Data[0], 10);
  // The sphere of the moved cube: centre (10, 0, 0), radius sqrt(3) ~ 1.73, in scene space.
  const auto boxFrustum = [](float minX, float maxX) {
    TFrustum f;
    // A plane (a, b, c, d) keeps the points with ax + by + cz + d >= 0. This one keeps x >= minX
    // and the next keeps x <= maxX, while y and z are limited to -5..5, so that only x decides.
    f.Planes[0] = TVector4(1, 0, 0, -minX);
    f.Planes[1] = TVector4(-1, 0, 0, maxX);
    f.Planes[2] = TVector4(0, 1, 0, 5);
    f.Planes[3] = TVector4(0, -1, 0, 5);
    f.Planes[4] = TVector4(0, 0, 1, 5);
    f.Planes[5] = TVector4(0, 0, -1, 5);
    return f;
  };
  EXPECT_TRUE(moved->FrustumBoundingSphereCollisionPossible(boxFrustum(0, 20)));
  EXPECT_TRUE(moved->FrustumBoundingSphereCollisionPossible(boxFrustum(11.5f, 20)));  // 1.5 from the centre: within the radius
  EXPECT_FALSE(moved->FrustumBoundingSphereCollisionPossible(boxFrustum(12, 20)));    // 2 from the centre: beyond it
  // The far side is at x = 8, again 2 away from the centre and beyond the radius of about 1.73.
  EXPECT_FALSE(moved->FrustumBoundingSphereCollisionPossible(boxFrustum(-20, 8)));
  EXPECT_TRUE(empty->LocalBoundingBox().IsEmpty());
  EXPECT_TRUE(empty->BoundingBox().IsEmpty());
  EXPECT_EQ(empty->TrianglesCount(false), 0);
  // An empty box has no half size to measure, and the radius is then a plain 0.
  EXPECT_EQ(empty->BoundingSphereRadius(), 0);
}

TEST_F(ShapesTest, TriangulateGivesNormalsTexCoordsAndSceneSpace) {
  // Counter-clockwise seen from +z, so the generated normals point to z = 1.
  TIndexedFaceSetNode* quad = Geometry<TIndexedFaceSetNode>({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {0, 1, 2, 3, -1});
  auto* texCoord = Node<TTextureCoordinateNode>();
  for (const TVector2& t : {TVector2(0, 0), TVector2(1, 0), TVector2(1, 1), TVector2(0, 1)})
    texCoord->FdPoint->Items().Add(t);
  quad->FdTexCoord->SetValue(texCoord);
  auto* appearance = Node<TAppearanceNode>();
  appearance->FdTexture->SetValue(Node<TImageTextureNode>());
  LastShapeNode->FdAppearance->SetValue(appearance);
  TShape* shape = MakeShape(quad, TVector3(0, 0, 5));
  struct TSeen {
    TTriangle3 Position, Normal;
    TTriangle4 TexCoord;
  };
  std::vector<TSeen> local, world;
  // The event refers to the vector it is given, so the vector has to live until the triangulation
  // is over.
  auto collect = [](std::vector<TSeen>& into) {
    return TShapeTriangleEvent::Make([&into](TShapeGeometry*, const TTriangle3& p, const TTriangle3& n,
                                             const TTriangle4& t, const TFaceIndex&) { into.push_back({p, n, t}); });
  };
  shape->LocalTriangulate(false, collect(local));
  shape->Triangulate(false, collect(world));
  ASSERT_EQ(local.size(), 2u);
  ASSERT_EQ(world.size(), 2u);
  for (size_t i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k) {
      // Expected values are derived from the corner's own position and not from a fixed corner
      // number, so the test holds whichever diagonal splits the quad.
      const TVector3& p = local[i].Position.Data[k];
      EXPECT_FLOAT_EQ(local[i].Normal.Data[k].Data[2], 1);
      // The texture coordinate follows the corner: (x / 2, y / 2).
      EXPECT_FLOAT_EQ(local[i].TexCoord.Data[k].Data[0], p.Data[0] / 2);
      EXPECT_FLOAT_EQ(local[i].TexCoord.Data[k].Data[1], p.Data[1] / 2);
      // Texture coordinates are homogeneous, with 1 in the last place for plain two-dimensional
      // ones.
      EXPECT_FLOAT_EQ(local[i].TexCoord.Data[k].Data[3], 1);
      // The shape is moved by 5 along z, so only the z of the scene-space triangle differs from
      // the local one.
      EXPECT_FLOAT_EQ(world[i].Position.Data[k].Data[2], p.Data[2] + 5);
      EXPECT_FLOAT_EQ(world[i].Position.Data[k].Data[0], p.Data[0]);
    }
}

TEST_F(ShapesTest, ProxySlotsSharedWhenTheNodeSaysSo) {
  for (bool depends : {true, false}) {
    SCOPED_TRACE(depends ? "proxy depends on the flag" : "one proxy for both flags");
    // Set before the shape is made, because the flag decides how many proxy slots get filled.
    TProxyingFaceSet::DependsOnFlag = depends;
    TProxyingFaceSet::ProxiesMade = 0;
    TShape* shape = MakeShape(Geometry<TProxyingFaceSet>(CubePoints, CubeIndex));
    TAbstractGeometryNode* plain = shape->Geometry(false);
    TAbstractGeometryNode* fine = shape->Geometry(true);
    EXPECT_NE(plain, shape->BaseGeometry());
    // Pointer equality shows the sharing: separate proxies for the two flags, or one node in both
    // slots. The states follow the same pattern, as each proxy comes with its own copy of the
    // state.
    EXPECT_EQ(plain == fine, !depends);
    EXPECT_EQ(shape->State(false) == shape->State(true), !depends);
    EXPECT_EQ(TProxyingFaceSet::ProxiesMade, depends ? 2 : 1);
    // The proxy is what is triangulated; the coordinate-based node answers its box and
    // count itself.
    EXPECT_EQ(LocalTriangles(*shape).size(), 1u);
    EXPECT_EQ(shape->TrianglesCount(false), 12);
    EXPECT_TRUE(BoxIs(shape->LocalBoundingBox(), {-1, -1, -1}, {1, 1, 1}));
    // The proxy and its coordinates are associated with the shape while it lives.
    EXPECT_EQ(TShapeTree::AssociatedShape(plain, 0), shape);
    // A geometry change drops the proxies, so plain and fine must not be used from here on. The
    // next two questions make them again, which takes the counter from 2 to 4, or from 1 to 2 when
    // shared.
    shape->Changed(true, TX3DChangeKinds{TX3DChangeKind::chGeometry});
    EXPECT_EQ(shape->Geometry(false) == shape->Geometry(true), !depends);
    EXPECT_EQ(TProxyingFaceSet::ProxiesMade, depends ? 4 : 2);
  }
  // Static, so it would otherwise stay false for the tests that follow.
  TProxyingFaceSet::DependsOnFlag = true;
}

TEST_F(ShapesTest, ChangedTable) {
  TLogCapture log;
  // Turns on a log line for each calculation of normals. Counting those lines shows whether an
  // answer came from the cache.
  LogShapeNormals = true;
  TProxyingFaceSet::DependsOnFlag = true;
  TProxyingFaceSet::ProxiesMade = 0;
  auto* geometry = Geometry<TProxyingFaceSet>(CubePoints, CubeIndex);
  TShape* shape = MakeShape(geometry);
  // The argument is a set of bits, one for each spatial structure. Without this bit the shape has
  // no octree of its own.
  shape->SetInternalSpatial(1u << uint32_t(TShapeSpatialStructure::ssTriangles));
  // Fills each cache that the steps below watch: local box, scene box, smooth normals and octree.
  // The proxies are made on the way.
  auto prime = [&] {
    shape->LocalBoundingBox();
    shape->BoundingBox();
    shape->NormalsSmooth(false, true);
    return shape->OctreeTriangles();
  };
  TTriangleOctree* octree = prime();
  ASSERT_NE(octree, nullptr);
  // Taken after priming, so later increases come from the changes alone.
  const int proxies = TProxyingFaceSet::ProxiesMade;
  const int normals = log.Count("Calculating shape smooth normals");
  EXPECT_EQ(normals, 1);
  shape->NormalsSmooth(false, true);
  EXPECT_EQ(log.Count("Calculating shape smooth normals"), 1);

  // "Transform": the scene-space box is forgotten; the local box, the proxies and the octree
  // stay.
  auto* coordinate = static_cast<TCoordinateNode*>(geometry->FdCoord->Value());
  // Written straight into the list, which tells the shape nothing. The old local box therefore
  // stays until a coordinate change is reported.
  coordinate->FdPoint->Items()[0] = TVector3(-3, -1, -1);
  TTransformation moved;
  moved.Init();
  moved.Transform = MakeTranslationMatrix(TVector3(0, 10, 0));
  moved.InverseTransform = MakeTranslationMatrix(TVector3(0, -10, 0));
  bool anything = false;
  // Hands the shape its new transformation and reports through the flag that something moved.
  // Changed still has to follow to drop what depends on it.
  shape->PropagateTransformationCore(anything, moved);
  EXPECT_TRUE(anything);
  shape->Changed(false, TX3DChangeKinds{TX3DChangeKind::chTransform});
  // Still the box from before the point was moved, since a transform change leaves the local cache
  // alone.
  EXPECT_TRUE(BoxIs(shape->LocalBoundingBox(), {-1, -1, -1}, {1, 1, 1}));
  // The scene-space box is computed from the points as they are now and not from the cached local
  // box: x reaches -3, and y runs from -1 + 10 = 9 to 1 + 10 = 11.
  EXPECT_TRUE(BoxIs(shape->BoundingBox(), {-3, 9, -1}, {1, 11, 1}));
  // The octree is stored in the shape's own space, so moving the shape leaves it valid and the
  // same object is returned.
  EXPECT_EQ(shape->OctreeTriangles(), octree);
  EXPECT_EQ(TProxyingFaceSet::ProxiesMade, proxies);
  EXPECT_TRUE(Scene.Reasons.empty());
  EXPECT_EQ(Scene.VisibleChanges, 1);
  // Movement is not a change of geometry and does not bring the shape nearer to being dynamic.
  EXPECT_EQ(shape->LocalGeometryChangedCount(), 0);

  // "Coordinate": proxies, boxes, counts, normals and the octree go; the scene hears
  // gcLocalGeometryChangedCoord; the first change is not dynamic.
  shape->Changed(false, TX3DChangeKinds{TX3DChangeKind::chCoordinate});
  ASSERT_EQ(Scene.Reasons.size(), 1u);
  EXPECT_EQ(Scene.Reasons[0], TGeometryChangeReason::gcLocalGeometryChangedCoord);
  // The scene is told once that the octree goes, so it can forget references into it.
  EXPECT_EQ(Scene.OctreeFreeings, 1);
  EXPECT_FALSE(shape->DynamicGeometry());
  EXPECT_EQ(shape->LocalGeometryChangedCount(), 1);
  // The point written earlier shows up now that the local box is computed afresh.
  EXPECT_TRUE(BoxIs(shape->LocalBoundingBox(), {-3, -1, -1}, {1, 1, 1}));
  // One proxy and not two: a slot is filled when it is asked for, even where the two flags need
  // separate proxies.
  EXPECT_EQ(TProxyingFaceSet::ProxiesMade, proxies + 1);
  // The new proxies keep the propagated transformation.
  EXPECT_TRUE(BoxIs(shape->BoundingBox(), {-3, 9, -1}, {1, 11, 1}));
  shape->NormalsSmooth(false, true);
  EXPECT_EQ(log.Count("Calculating shape smooth normals"), 2);
  ASSERT_NE(shape->OctreeTriangles(), nullptr);
  // The first triangle starts at point 0, so its x of -3 shows that the octree was built from the
  // new coordinates.
  EXPECT_EQ(shape->OctreeTriangles()->Triangles()[0].Local.Triangle.Data[0].Data[0], -3);

  // "Geometry": the second change marks the shape dynamic and reports the whole geometry.
  shape->Changed(true, TX3DChangeKinds{TX3DChangeKind::chGeometry});
  // The count of local changes has gone from 1 to 2, and the second one is what makes the shape
  // dynamic.
  EXPECT_TRUE(shape->DynamicGeometry());
  ASSERT_EQ(Scene.Reasons.size(), 2u);
  EXPECT_EQ(Scene.Reasons[1], TGeometryChangeReason::gcLocalGeometryChanged);
  EXPECT_EQ(Scene.VisibleChanges, 2);  // InactiveOnly tells the scene nothing
  // A global switch, turned off so that other tests do not log.
  LogShapeNormals = false;
}

// The shadow-volume data is made when first asked for: changes and freeing before that have
// nothing to drop, and afterwards a coordinate change renews the triangles and a geometry
// change the edges too.
TEST_F(ShapesTest, ShadowVolumeDataIsMadeOnFirstUseAndFollowsChanges) {
  TShape* shape = CubeShape();
  auto* geometry = static_cast<TIndexedFaceSetNode*>(shape->OriginalGeometry());
  // Neither change finds any shadow data to renew, and both must pass without making it.
  shape->Changed(false, TX3DChangeKinds{TX3DChangeKind::chCoordinate});
  shape->Changed(false, TX3DChangeKinds{TX3DChangeKind::chGeometry});
  shape->FreeShadowVolumes();
  // This reference is used to the end of the test. Changes and FreeShadowVolumes renew or drop the
  // contents, while the object itself stays in place.
  TShapeShadowVolumes& volumes = shape->ShadowVolumes();
  EXPECT_EQ(&shape->ShadowVolumes(), &volumes);
  EXPECT_EQ(volumes.CasterTriangles().Count(), 12);
  const int64_t manifold = volumes.ManifoldEdges().Count();
  EXPECT_GT(manifold, 0);
  // In a closed mesh every edge has a face on both sides, so none is a border.
  EXPECT_EQ(volumes.BorderEdges().Count(), 0);

  // The same data as a new shape of the changed geometry has.
  auto expectAsNew = [&](const std::vector<TVector3>& points, const std::vector<int32_t>& index) {
    TShape* fresh = MakeShape(Geometry<TIndexedFaceSetNode>(points, index));
    TShapeShadowVolumes& expected = fresh->ShadowVolumes();
    ASSERT_EQ(volumes.CasterTriangles().Count(), expected.CasterTriangles().Count());
    for (int64_t i = 0; i < expected.CasterTriangles().Count(); ++i)
      for (int corner = 0; corner < 3; ++corner)
        EXPECT_TRUE(TVector3::PerfectlyEquals(volumes.CasterTriangles()[i].Data[corner],
                                              expected.CasterTriangles()[i].Data[corner]))
            << i << " " << corner;
    EXPECT_EQ(volumes.ManifoldEdges().Count(), expected.ManifoldEdges().Count());
    EXPECT_EQ(volumes.BorderEdges().Count(), expected.BorderEdges().Count());
  };

  std::vector<TVector3> points = CubePoints;
  points[0] = TVector3(-3, -1, -1);
  // The list is edited in place, so Changed has to follow before the shadow data is read.
  static_cast<TCoordinateNode*>(geometry->FdCoord->Value())->FdPoint->Items()[0] = points[0];
  shape->Changed(false, TX3DChangeKinds{TX3DChangeKind::chCoordinate});
  expectAsNew(points, CubeIndex);

  // One face fewer: border edges appear.
  const std::vector<int32_t> open(CubeIndex.begin(), CubeIndex.end() - 5);
  // The same index list is emptied and refilled, so the geometry node and its coordinates stay. 25
  // entries are left, which is five faces.
  geometry->CoordIndex()->Items().Clear();
  geometry->CoordIndex()->Items().AddArray(std::span<const int32_t>(open));
  // Edges depend on which faces share corners, so a new index needs the geometry change. A
  // coordinate change renews only the triangles.
  shape->Changed(false, TX3DChangeKinds{TX3DChangeKind::chGeometry});
  expectAsNew(points, open);
  // The four edges round the missing face now have a face on one side only.
  EXPECT_GT(volumes.BorderEdges().Count(), 0);

  // Freed data is made again on the next question.
  shape->FreeShadowVolumes();
  expectAsNew(points, open);
}

TEST_F(ShapesTest, NormalsCacheByKindAndFlags) {
  TLogCapture log;
  LogShapeNormals = true;
  TShape* shape = CubeShape();
  // Belongs to the shape's cache and must not be used once another kind of normals has been asked
  // for.
  TVector3List* smooth = shape->NormalsSmooth(false, true);
  ASSERT_NE(smooth, nullptr);
  // The size of the list tells how it is indexed: smooth normals per point (8), flat ones per face
  // (6).
  EXPECT_EQ(smooth->Count(), 8);
  EXPECT_EQ(shape->NormalsSmooth(false, true), smooth);
  EXPECT_EQ(shape->NormalsFlat(false, true)->Count(), 6);
  // The flat normals took the single cache slot, so the smooth ones are calculated a second time
  // here.
  shape->NormalsSmooth(false, true);
  EXPECT_EQ(shape->NormalsCreaseAngle(false, true, 0.5f)->Count(), 30);  // one per index entry
  shape->NormalsCreaseAngle(false, true, 0.5f);
  // The angle is part of the cache key: the repeated 0.5 is answered from the cache, while 0.6 is
  // calculated again.
  shape->NormalsCreaseAngle(false, true, 0.6f);
  EXPECT_EQ(log.Count("Calculating shape smooth normals"), 2);
  EXPECT_EQ(log.Count("Calculating shape flat normals"), 1);
  EXPECT_EQ(log.Count("Calculating shape CreaseAngle normals"), 2);
  LogShapeNormals = false;
}

// Brute force over the shape's local triangles: the nearest ray parameter.
float BruteRay(const std::vector<TTriangle3>& triangles, const TVector3& origin, const TVector3& direction) {
  // Stays infinite when no triangle is hit, so callers test for a hit with isfinite.
  float best = std::numeric_limits<float>::infinity();
  for (const TTriangle3& t : triangles) {
    TTriangle record;
    // Only the positions matter for a ray test, so the shape, normals and texture coordinates are
    // left empty.
    record.Init(nullptr, t, TTriangle3(), TTriangle4(), TFaceIndex());
    TVector3 hit;
    float d;
    // The distance is read only after a hit, because the short-circuit skips the comparison
    // otherwise.
    if (record.TryRayCollision(hit, d, origin, direction, -2) && d < best) best = d;
  }
  return best;
}

TEST_F(ShapesTest, OctreeOfTheShapeAnswersAsBruteForce) {
  TShape* shape = MakeShape(Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex), TVector3(0, 0, 3));
  EXPECT_EQ(shape->OctreeTriangles(), nullptr);  // not asked for
  shape->SetInternalSpatial(1u << uint32_t(TShapeSpatialStructure::ssTriangles));
  TTriangleOctree* octree = shape->OctreeTriangles();
  ASSERT_NE(octree, nullptr);
  ASSERT_EQ(octree->TrianglesCount(), 12);
  // The storage is reserved for exactly the triangles that go in, with no spare room and no growth
  // on the way.
  EXPECT_EQ(octree->Triangles().capacity(), 12u);
  for (TTriangle& t : octree->Triangles()) {
    EXPECT_EQ(TriangleShape(t), shape);
    // Triangles for collisions come from the over-triangulated slot, so their state is the one for
    // true.
    EXPECT_EQ(TriangleState(t), shape->State(true));
  }
  TTriangle& first = octree->Triangles()[0];
  // Scene-space data is filled on demand. Reading World without this call would not give the moved
  // triangle.
  TriangleUpdateWorld(first);
  EXPECT_FLOAT_EQ(first.World.Triangle.Data[0].Data[2], first.Local.Triangle.Data[0].Data[2] + 3);

  // Triangles and rays are both in the shape's own space, so its translation by 3 plays no part in
  // the comparison.
  const std::vector<TTriangle3> triangles = LocalTriangles(*shape);
  // A fixed seed gives the same 200 rays in every run, so a failing index can be reproduced.
  TSequence random(41);
  for (int i = 0; i < 200; ++i) {
    const TVector3 origin(random.Next() * 6 - 3, random.Next() * 6 - 3, random.Next() * 6 - 3);
    // The direction is not normalized. Distances are multiples of its length in both methods, so
    // they compare directly.
    const TVector3 direction(random.Next() - 0.5f, random.Next() - 0.5f, random.Next() - 0.5f);
    TVector3 hit;
    float distance;
    // Each ray needs a tag of its own, because a repeated tag returns the remembered answer
    // without testing the ray.
    TTriangle* found = shape->RayCollision(NewRayTag(), hit, distance, origin, direction, true, nullptr, false, {});
    const float brute = BruteRay(triangles, origin, direction);
    SCOPED_TRACE(i);
    ASSERT_EQ(found != nullptr, std::isfinite(brute));
    if (found) {
      EXPECT_NEAR(distance, brute, 1e-4f);
    }
  }

  // The same tag answers from memory, whatever the ray.
  const int64_t tag = NewRayTag();
  TVector3 hit, again;
  float distance, distanceAgain;
  TTriangle* hitTriangle =
      shape->RayCollision(tag, hit, distance, TVector3(0, 0, 5), TVector3(0, 0, -1), true, nullptr, false, {});
  ASSERT_NE(hitTriangle, nullptr);
  // From z = 5 down to the cube's side at z = 1 is 4. In scene space that side would be at z = 4
  // and the distance 1, so the ray is taken in local space.
  EXPECT_FLOAT_EQ(distance, 4);
  // This segment is nowhere near the cube, yet the old tag brings back the earlier triangle and
  // its distance of 4.
  EXPECT_EQ(shape->SegmentCollision(tag, again, distanceAgain, TVector3(9, 9, 9), TVector3(9, 9, 8), true, nullptr,
                                    false, {}),
            hitTriangle);
  EXPECT_FLOAT_EQ(distanceAgain, 4);
  // With a new tag the same segment is really tested, and it misses.
  EXPECT_EQ(shape->SegmentCollision(NewRayTag(), again, distanceAgain, TVector3(9, 9, 9), TVector3(9, 9, 8), true,
                                    nullptr, false, {}),
            nullptr);

  // Clearing the bits drops the octree, and the shape goes back to answering with a null pointer.
  shape->SetInternalSpatial(0);
  EXPECT_EQ(shape->OctreeTriangles(), nullptr);
}

TEST_F(ShapesTest, CollisionBoxAnswersAgainstTheBoxAndKeepsItsOctree) {
  TShapeNode* node = nullptr;
  // A single triangle with a much larger declared box, so any answer of 12 triangles must come
  // from the box.
  auto* geometry = Geometry<TTriangleSetNode>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, &node);
  node->SetCollision(1);  // "BOX"
  node->SetBBox(TBox3D(TVector3(-1, -2, -3), TVector3(1, 2, 3)));
  TShape* shape = MakeShape(geometry);
  shape->SetInternalSpatial(1u << uint32_t(TShapeSpatialStructure::ssTriangles));
  TTriangleOctree* octree = shape->OctreeTriangles();
  ASSERT_EQ(octree->TrianglesCount(), 12);
  // The first face: the minimum of x, corners (ymin, zmin) (ymin, zmax) (ymax, zmax).
  const TTriangle3& face = octree->Triangles()[0].Local.Triangle;
  EXPECT_TRUE(TVector3::PerfectlyEquals(face.Data[0], TVector3(-1, -2, -3)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(face.Data[1], TVector3(-1, -2, 3)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(face.Data[2], TVector3(-1, 2, 3)));
  // The normal is stored apart from the corners and is the positive axis for this minimum side.
  EXPECT_TRUE(TVector3::PerfectlyEquals(octree->Triangles()[0].Normal.Data[0], TVector3(1, 0, 0)));
  TVector3 hit;
  float distance;
  ASSERT_NE(shape->RayCollision(NewRayTag(), hit, distance, TVector3(0, 0, 10), TVector3(0, 0, -1), true, nullptr,
                                false, {}),
            nullptr);
  // The ray stops at the top of the box at z = 3, long before the plane of the real triangle at z
  // = 0.
  EXPECT_FLOAT_EQ(hit.Data[2], 3);
  // The octree was built from the declared box and not from the points, so a coordinate change
  // leaves it in place.
  shape->Changed(true, TX3DChangeKinds{TX3DChangeKind::chCoordinate});
  EXPECT_EQ(shape->OctreeTriangles(), octree);
  EXPECT_TRUE(shape->Collidable());
  // No change is reported to the shape here: Collidable reads the node each time it is asked.
  node->SetCollision(2);  // "NONE"
  EXPECT_FALSE(shape->Collidable());
}

TEST_F(ShapesTest, DescriptiveNameAndFlags) {
  TShapeNode* node = nullptr;
  auto* geometry = Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex, &node);
  TShape* shape = MakeShape(geometry);
  // An unnamed Shape node adds nothing, not even the colon.
  EXPECT_EQ(shape->DescriptiveName(), geometry->NiceName());
  node->SetName("Hull");
  EXPECT_EQ(shape->DescriptiveName(), "Hull:" + geometry->NiceName());
  EXPECT_EQ(shape->DebugInfo("> "), "> Hull:" + geometry->NiceName() + "\r\n");
  EXPECT_TRUE(shape->Visible());
  EXPECT_TRUE(shape->ShadowCaster());
  auto* appearance = Node<TAppearanceNode>();
  appearance->FdShadowCaster->SetValue(false);
  // The appearance is attached after the shape was made, and the next question already follows it.
  node->FdAppearance->SetValue(appearance);
  EXPECT_FALSE(shape->ShadowCaster());
  // A depth above zero hides the shape, as if it stood inside a switched-off branch.
  shape->State(true)->InvisibleDepth = 1;
  EXPECT_FALSE(shape->Visible());
}

TEST_F(ShapesTest, NodesAreAssociatedForTheShapesLife) {
  TShapeNode* node = nullptr;
  auto* geometry = Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex, &node);
  auto* appearance = Node<TAppearanceNode>();
  auto* material = Node<TMaterialNode>();
  appearance->FdMaterial->SetValue(material);
  node->FdAppearance->SetValue(appearance);
  TX3DNode* coordinate = geometry->FdCoord->Value();
  TShape* a = MakeShape(geometry);
  // Covers the geometry, its coordinates and the nodes reached through the Shape node, since a
  // change to any of them has to find its way to the shape.
  for (TX3DNode* n : std::initializer_list<TX3DNode*>{geometry, coordinate, node, appearance, material}) {
    EXPECT_EQ(TShapeTree::AssociatedShapesCount(n), 1);
    EXPECT_EQ(TShapeTree::AssociatedShape(n, 0), a);
  }
  // A second shape of the same nodes turns the slot into a list, in order.
  TShape* b = MakeShape(geometry);
  EXPECT_EQ(TShapeTree::AssociatedShapesCount(geometry), 2);
  EXPECT_EQ(TShapeTree::AssociatedShape(geometry, 0), a);
  EXPECT_EQ(TShapeTree::AssociatedShape(geometry, 1), b);
  // Destroys the second shape, which takes itself out of the list and leaves the first one at
  // index 0.
  Items.pop_back();
  EXPECT_EQ(TShapeTree::AssociatedShapesCount(geometry), 1);
  EXPECT_EQ(TShapeTree::AssociatedShape(geometry, 0), a);
  Items.pop_back();
  EXPECT_EQ(TShapeTree::AssociatedShapesCount(geometry), 0);
  // With the last shape gone the slot is null again and keeps no empty list behind.
  EXPECT_EQ(geometry->SceneShapes(), nullptr);
  EXPECT_EQ(material->SceneShapes(), nullptr);
}

TEST_F(ShapesTest, UnAssociateTwiceWarnsOnce) {
  TLogCapture log;
  // Stands alone on the stack, since associating a node needs no surrounding tree.
  TShapeTreeGroup group(&Scene);
  auto* node = Node<TGroupNode>("G");
  group.AssociateNode(node);
  group.UnAssociateNode(node);
  EXPECT_EQ(log.Count("already not associated"), 0);
  // The second removal finds nothing to take away. It is reported in the log and does no other
  // harm to the test.
  group.UnAssociateNode(node);
  EXPECT_EQ(log.Count("Calling TShapeTreeGroup.UnAssociateNode on X3D node that is already not associated with "
                      "anything: " +
                      node->NiceName() + ". This can happen when you manually change nodes."),
            1);
}

// ---------------------------------------------------------------------------------------------
// Shapes tree

TEST_F(ShapesTest, TraverseListIsCachedUntilTheStateMoves) {
  auto root = std::make_unique<TShapeTreeGroup>(&Scene);
  // Made with plain new because the parent's Children list takes ownership.
  auto* sub = new TShapeTreeGroup(&Scene);
  root->Children().Add(sub);
  for (int i = 0; i < 3; ++i) {
    TShape* shape = MakeShape(Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex));
    // The group added to next becomes the owner, so the fixture has to let go of the shape without
    // deleting it.
    Items.back().release();
    sub->Children().Add(shape);
  }
  EXPECT_EQ(sub->ParentGroup(), root.get());
  TShapeList& first = root->TraverseList(true);
  EXPECT_EQ(first.Count(), 3);
  // The same address means that the same list was returned and nothing was walked again.
  EXPECT_EQ(&root->TraverseList(true), &first);
  EXPECT_EQ(&root->TraverseList(true), &first);
  // Lists are cached separately for each filter, so asking for all shapes does not overwrite the
  // list of active ones.
  EXPECT_NE(&root->TraverseList(false), &first);
  EXPECT_EQ(root->ShapesCount(), 3);
  TShape* added = MakeShape(Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex));
  Items.back().release();
  // Read after the shape is made, so the difference below belongs to the Add call alone.
  const uint64_t before = Scene.Counter;
  sub->Children().Add(added);
  EXPECT_EQ(Scene.Counter, before + 1);
  EXPECT_EQ(root->ShapesCount(), 4);  // the counts up to the root were forgotten
  // Asked for again because the counter has moved. The earlier reference is not to be relied on
  // after an addition.
  TShapeList& second = root->TraverseList(true);
  EXPECT_EQ(second.Count(), 4);
  EXPECT_EQ(second[3], added);
  EXPECT_EQ(added->ParentGroup(), sub);
  // Extract detaches the shape without destroying it, which is why it is deleted by hand at the
  // end.
  sub->Children().Extract(added);
  EXPECT_EQ(added->ParentGroup(), nullptr);
  EXPECT_EQ(root->ShapesCount(true), 3);
  delete added;
}

TEST_F(ShapesTest, SwitchAndLODFilters) {
  auto* switchNode = Node<TSwitchNode>();
  auto sw = std::make_unique<TShapeTreeSwitch>(&Scene);
  sw->SwitchNode = switchNode;
  std::vector<TShape*> shapes;
  for (int i = 0; i < 3; ++i) {
    shapes.push_back(MakeShape(Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex)));
    Items.back().release();
    sw->Children().Add(shapes.back());
  }
  // Shape 2 is hidden and shape 1 does not collide, so each of the two filters drops a different
  // shape and leaves 2 of 3.
  shapes[2]->State(true)->InvisibleDepth = 1;
  shapes[1]->State(true)->NoCollisionDepth = 1;
  struct TCase {
    int32_t Choice;
    int32_t Active, All, Visible, Collidable;
  };
  // Choices -1 and 3 lie outside the three children and activate none. The other columns are
  // counted without the active filter, so they stay the same for every choice.
  const TCase cases[] = {{-1, 0, 3, 2, 2}, {0, 1, 3, 2, 2}, {1, 1, 3, 2, 2}, {2, 1, 3, 2, 2}, {3, 0, 3, 2, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Choice);
    switchNode->FdWhichChoice->SetValue(c.Choice);
    // Writing the field does not reach the tree, so the counter is moved by hand. Otherwise the
    // counts of the previous case would be returned.
    Scene.AdvanceShapesStateCounter();
    EXPECT_EQ(sw->ShapesCount(true), c.Active);
    EXPECT_EQ(sw->ShapesCount(false), c.All);
    EXPECT_EQ(sw->ShapesCount(false, true), c.Visible);
    EXPECT_EQ(sw->ShapesCount(false, false, true), c.Collidable);
    if (c.Active) {
      EXPECT_EQ(sw->TraverseList(true)[0], shapes[c.Choice]);
    }
  }
  EXPECT_EQ(sw->ShapesCount(true, true), 0);  // choice 3: nothing

  auto* lodNode = Node<TLODNode>();
  // Three ranges divide the distance into four levels, 0 to 3, but only three children are added
  // below. The result must therefore be held at 2.
  for (float r : {10.0f, 20.0f, 30.0f}) lodNode->FdRange->Items().Add(r);
  lodNode->FdCenter->SetValue(TVector3(0, 0, 0));
  TShapeTreeLOD lod(&Scene);
  lod.LODNode = lodNode;
  // Without children there is nothing to choose from, and the level is 0 at whatever distance.
  EXPECT_EQ(lod.CalculateLevel(TVector3(0, 0, 50)), 0);  // no children
  for (int i = 0; i < 3; ++i) {
    TShape* shape = MakeShape(Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex));
    Items.back().release();
    lod.Children().Add(shape);
  }
  struct TLevelCase {
    float Distance;
    int32_t Level;
  };
  // The borders are part of the expectation: exactly 10 is still level 0, while exactly 20 is
  // already level 2. At 30 and 1000 the last child, 2, is used.
  const TLevelCase levels[] = {{0, 0}, {10, 0}, {15, 1}, {20, 2}, {25, 2}, {30, 2}, {1000, 2}};
  for (const TLevelCase& c : levels) {
    SCOPED_TRACE(c.Distance);
    EXPECT_EQ(lod.CalculateLevel(TVector3(0, c.Distance, 0)), c.Level);
  }
  // The camera is brought into the node's space first: y = 115 becomes 15, which lies between 10
  // and 20 and gives level 1.
  lod.LODInverseTransform = MakeTranslationMatrix(TVector3(0, -100, 0));
  EXPECT_EQ(lod.CalculateLevel(TVector3(0, 115, 0)), 1);
  // The active child follows this stored level, so it is set by hand and the counter is advanced
  // to drop cached counts.
  lod.Level = 1;
  Scene.AdvanceShapesStateCounter();
  ASSERT_EQ(lod.ShapesCount(true), 1);
  EXPECT_EQ(lod.TraverseList(true)[0], lod.Children()[1]);
  EXPECT_EQ(lod.ShapesCount(false), 3);
}

TEST_F(ShapesTest, SortBackToFrontPutsEmptyBoxesLast) {
  TShape* near = MakeShape(Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex), TVector3(0, 0, 1));
  TShape* empty = MakeShape(Geometry<TIndexedFaceSetNode>({}, {}));
  TShape* far = MakeShape(Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex), TVector3(0, 0, -20));
  TShape* middle = MakeShape(Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex), TVector3(0, 0, -5));
  TShapeList list;
  // Added out of order, with the empty shape in the middle, so that an unsorted list cannot pass.
  for (TShape* s : {near, empty, far, middle}) list.Add(s);
  // Seen from z = 10 the centres are 9, 30 and 15 away for near, far and middle. They lie on one
  // line, so both values of the flag give the same order.
  list.SortBackToFront(TVector3(0, 0, 10), true);
  EXPECT_EQ(std::vector<TShape*>(list.begin(), list.end()), (std::vector<TShape*>{far, middle, near, empty}));
  list.SortBackToFront(TVector3(0, 0, 10), false);
  EXPECT_EQ(std::vector<TShape*>(list.begin(), list.end()), (std::vector<TShape*>{far, middle, near, empty}));
  list.SortFrontToBack(TVector3(0, 0, 10));
  // The exact reverse, so the shape without a box comes first here.
  EXPECT_EQ(std::vector<TShape*>(list.begin(), list.end()), (std::vector<TShape*>{empty, near, middle, far}));
}

TEST_F(ShapesTest, TransformPropagationAndDebugInfo) {
  auto* transformNode = Node<TTransformNode>("Mover");
  transformNode->FdTranslation->SetValue(TVector3(0, 5, 0));
  auto root = std::make_unique<TShapeTreeGroup>(&Scene);
  auto* transform = new TShapeTreeTransform(&Scene);
  root->Children().Add(transform);
  // Also associates the tree node with the Transform node, so a change of the translation can be
  // traced to this part of the tree.
  transform->SetTransformFunctionality(transformNode->TransformFunctionality());
  EXPECT_EQ(TShapeTree::AssociatedShape(transformNode, 0), transform);
  TShapeNode* node = nullptr;
  TShape* shape = MakeShape(Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex, &node));
  node->SetName("S");
  Items.back().release();
  transform->Children().Add(shape);
  // A leaf that is not a shape, added to see that propagation and the printed tree deal with it
  // too.
  auto* sensor = new TProximitySensorInstance(&Scene);
  sensor->Node = Node<TProximitySensorNode>("Near");
  root->Children().Add(sensor);
  bool changed = false;
  // The shape was made without a translation. The walk passes the transform's y = 5 down to it,
  // which turns a box of -1..1 into 4..6.
  root->PropagateTransformation(changed);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(BoxIs(shape->BoundingBox(), {-1, 4, -1}, {1, 6, 1}));
  // Each level of the tree adds one indented child index to the front of the line, and lines end
  // in carriage return and line feed.
  EXPECT_EQ(root->DebugInfo(),
            "TShapeTreeGroup\r\n"
            "    0:TShapeTreeTransform (" + transformNode->NiceName() + ")\r\n"
            "    0:    0:S:" + shape->BaseGeometry()->NiceName() + "\r\n"
            "    1:ProximitySensor (Near)\r\n");
  // Destroying the root destroys its children, and the transform withdraws from its node, which
  // the fixture still holds.
  root.reset();
  EXPECT_EQ(transformNode->SceneShapes(), nullptr);
}

TEST_F(ShapesTest, Placeholders) {
  ASSERT_EQ(PlaceholderNames().count("x3dshape"), 1u);
  ASSERT_EQ(PlaceholderNames().count("blender"), 1u);
  TShapeNode* node = nullptr;
  auto* geometry = Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex, &node);
  node->SetName("ShapeName");
  // A template that is copied for each case, because a shape takes ownership of the state it is
  // given.
  auto state = std::make_unique<TX3DGraphTraverseState>();
  state->CurrentShape = node;
  struct TCase {
    const char* GrandGrandParent;
    const char* Blender;
  };
  // The prefix and the suffix are removed independently of each other. A name made of the suffix
  // alone gives an empty result, as does an empty name.
  const TCase cases[] = {{"OB_Cube_ifs_TRANSFORM", "Cube"}, {"OB_Cube", "Cube"}, {"Plain", "Plain"},
                         {"_ifs_TRANSFORM", ""}, {"", ""}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.GrandGrandParent);
    TShapeParentInfo info;
    info.Parent = node;
    info.GrandParent = Node<TGroupNode>("GP");
    // The second placeholder takes its text from this node, three levels up, while the first uses
    // the Shape node's own name.
    info.GrandGrandParent = Node<TTransformNode>(c.GrandGrandParent);
    // Lives on the stack for one case, so its associations are gone before the next shape of the
    // same nodes is made.
    TShape shape(&Scene, geometry, TX3DGraphTraverseState::CreateCopy(*state), info);
    EXPECT_EQ(shape.GeometryParentNodeName(), "ShapeName");
    EXPECT_EQ(shape.GeometryGrandParentNodeName(), "GP");
    EXPECT_EQ(PlaceholderNames()["x3dshape"](&shape), "ShapeName");
    EXPECT_EQ(PlaceholderNames()["blender"](&shape), c.Blender);
  }
}

TEST_F(ShapesTest, TexturesAndAlphaChannel) {
  TShapeNode* node = nullptr;
  auto* geometry = Geometry<TIndexedFaceSetNode>(CubePoints, CubeIndex, &node);
  auto* appearance = Node<TAppearanceNode>();
  auto* multi = Node<TMultiTextureNode>();
  auto* first = Node<TImageTextureNode>("First");
  auto* second = Node<TImageTextureNode>("Second");
  multi->FdTexture->Add(first);
  multi->FdTexture->Add(second);
  auto* normalMap = Node<TImageTextureNode>("Normals");
  appearance->FdTexture->SetValue(multi);
  appearance->FdNormalMap->SetValue(normalMap);
  node->FdAppearance->SetValue(appearance);
  TShape* shape = MakeShape(geometry);
  std::vector<TAbstractTextureNode*> seen;
  // A callback that returns null lets the walk go on, so this one sees every texture and the whole
  // call returns null.
  EXPECT_EQ(shape->EnumerateTextures([&](TShape* s, TAbstractTextureNode* t) -> void* {
              EXPECT_EQ(s, shape);
              seen.push_back(t);
              return nullptr;
            }),
            nullptr);
  // The multi-texture is reported before its parts, the parts come in their order, and the normal
  // map is last.
  EXPECT_EQ(seen, (std::vector<TAbstractTextureNode*>{multi, first, second, normalMap}));
  // A value other than null becomes the result of the whole call, which lets the walk serve as a
  // search.
  EXPECT_EQ(shape->EnumerateTextures([&](TShape*, TAbstractTextureNode* t) -> void* {
              return t == first ? t : nullptr;
            }),
            first);
  // A texture inside a multi-texture counts as used.
  EXPECT_TRUE(shape->UsesTexture(second));
  EXPECT_FALSE(shape->UsesTexture(Node<TImageTextureNode>()));

  struct TCase {
    const char* AlphaMode;
    const char* AlphaChannel;
    TAlphaChannel Expected;
  };
  // An explicit alpha mode wins: BLEND with TEST gives blending, and OPAQUE with BLENDING gives
  // none. Only with AUTO does the channel field decide, and AUTO for both gives none here.
  const TCase cases[] = {{"AUTO", "AUTO", TAlphaChannel::acNone},       {"AUTO", "TEST", TAlphaChannel::acTest},
                         {"BLEND", "TEST", TAlphaChannel::acBlending}, {"OPAQUE", "BLENDING", TAlphaChannel::acNone},
                         {"MASK", "AUTO", TAlphaChannel::acTest}};
  // Removed so that no colour texture takes part when AUTO is resolved.
  appearance->FdTexture->SetValue(nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.AlphaMode) + " " + c.AlphaChannel);
    appearance->FdAlphaMode->SetValue(c.AlphaMode);
    appearance->FdAlphaChannel->SetValue(c.AlphaChannel);
    EXPECT_EQ(shape->AlphaChannel(), c.Expected);
  }
}

// Primitives through their proxies: boxes and counts from the nodes, triangles from the
// proxies.
TEST_F(ShapesTest, PrimitivesThroughTheirProxies) {
  struct TCase {
    const char* Name;
    TAbstractGeometryNode* Geometry;
    TVector3 Min, Max;
  };
  // Does for ready-made primitives what Geometry does for coordinate-based ones: sets the Shape
  // node that MakeShape reads, so it must run for each geometry just before its shape is made.
  auto inShape = [&](TAbstractGeometryNode* geometry) {
    LastShapeNode = Node<TShapeNode>();
    LastShapeNode->FdGeometry->SetValue(geometry);
    return geometry;
  };
  auto* box = Node<TBoxNode>();
  // The box is centred on the origin, so a size of 2, 4, 6 reaches 1, 2 and 3 to each side.
  box->FdSize->SetValue(TVector3(2, 4, 6));
  auto* sphere = Node<TSphereNode>();
  sphere->FdRadius->SetValue(3);
  const TCase cases[] = {{"Box", box, {-1, -2, -3}, {1, 2, 3}}, {"Sphere", sphere, {-3, -3, -3}, {3, 3, 3}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TShape* shape = MakeShape(inShape(c.Geometry));
    EXPECT_TRUE(BoxIs(shape->LocalBoundingBox(), c.Min, c.Max));
    EXPECT_NE(shape->Geometry(false), shape->BaseGeometry());
    const int32_t count = shape->TrianglesCount(false);
    EXPECT_GT(count, 0);
    // The count is worked out by the node, the list comes from the proxy, and the two must agree.
    EXPECT_EQ(static_cast<int32_t>(LocalTriangles(*shape).size()), count);
    // The margin of 1e-4 allows for rounding in the computed corners.
    for (const TTriangle3& t : LocalTriangles(*shape))
      for (const TVector3& p : t.Data) EXPECT_TRUE(shape->LocalBoundingBox().Grow(1e-4f).Contains(p));
  }
}

// A ray through the centre of a sphere enters the leaf holding its nearest triangle exactly
// across an edge of the leaf's box: the walk must still visit that leaf.
TEST_F(ShapesTest, RayEnteringALeafAcrossAnEdgeFindsTheNearestHit) {
  auto* sphere = Node<TSphereNode>();
  sphere->FdRadius->SetValue(0.2f);
  LastShapeNode = Node<TShapeNode>();
  LastShapeNode->FdGeometry->SetValue(sphere);
  TShape* shape = MakeShape(sphere);
  shape->SetInternalSpatial(1u << uint32_t(TShapeSpatialStructure::ssTriangles));
  std::vector<TTriangle3> triangles;
  // Taken from the octree itself, so both methods search the same triangles.
  for (const TTriangle& t : shape->OctreeTriangles()->Triangles()) triangles.push_back(t.Local.Triangle);
  for (const TVector3& direction : {TVector3(0.3f, -1, 0.2f), TVector3(-1, 0.1f, 0.4f), TVector3(0.2f, 0.5f, -1)}) {
    // The origin lies two direction lengths before the centre, so each ray passes the centre at
    // parameter 2 and meets the surface a little earlier.
    const TVector3 origin = shape->LocalBoundingBox().Center() - direction * 2;
    TVector3 hit;
    float distance;
    // Asks the octree directly, so neither a tag nor a remembered answer is involved.
    ASSERT_NE(shape->OctreeTriangles()->RayCollision(hit, distance, origin, direction, true, nullptr, false, {}),
              nullptr);
    EXPECT_FLOAT_EQ(distance, BruteRay(triangles, origin, direction));
  }
}

// Every shape of the sourcebook scenes: a finite box that holds its triangles, and rays through
// the box centre from several sides that the shape's octree answers as brute force does.
TEST_F(ShapesTest, SourcebookShapesTriangulateAndAnswerRays) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d/vrml2sourcebook";
  // The scenes are shared data that need not be present, and the test is then skipped and not
  // failed.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no shared test data";
  int shapesChecked = 0, hits = 0;
  const TVector3 directions[] = {{0.3f, -1, 0.2f}, {-1, 0.1f, 0.4f}, {0.2f, 0.5f, -1}};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.path().extension() != ".x3dv") continue;
    SCOPED_TRACE(entry.path().string());
    // Declared before the shapes, so it is destroyed after them, and the nodes outlive the shapes
    // that refer to them.
    NodeOwner<TX3DRootNode> root = LoadModelFromUrl(FileNameToUrl(entry.path().string()));
    std::vector<std::unique_ptr<TShape>> shapes;
    root->Traverse(TAbstractShapeNode::StaticClass(),
                   TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack,
                                             const TTraversingInfo* parentInfo, bool&) -> void* {
                     auto* shapeNode = static_cast<TAbstractShapeNode*>(node);
                     auto* geometry = dynamic_cast<TAbstractGeometryNode*>(shapeNode->FdGeometry->Value());
                     // A Shape node may have no geometry and then makes no shape. Returning null
                     // keeps the traversal going.
                     if (!geometry) return nullptr;
                     // The traversal reuses its stack, so the shape needs its own copy of the top
                     // state as it is at this node.
                     auto state = TX3DGraphTraverseState::CreateCopy(*stack->Top());
                     state->CurrentShape = shapeNode;
                     TShapeParentInfo info;
                     info.Parent = shapeNode;
                     // The chain of parents ends at the root, so each step up is checked before
                     // its node is read.
                     if (parentInfo) {
                       info.GrandParent = parentInfo->Node;
                       if (parentInfo->ParentInfo) info.GrandGrandParent = parentInfo->ParentInfo->Node;
                     }
                     shapes.push_back(std::make_unique<TShape>(&Scene, geometry, std::move(state), info));
                     return nullptr;
                   }));
    for (std::unique_ptr<TShape>& shape : shapes) {
      SCOPED_TRACE(shape->DescriptiveName());
      const TBox3D box = shape->LocalBoundingBox();
      const int32_t count = shape->TrianglesCount(false);
      // Empty in the shape's space must mean empty in the scene too. Such a shape has no rays to
      // test and is not counted as checked.
      if (box.IsEmpty()) {
        EXPECT_TRUE(shape->BoundingBox().IsEmpty());
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(std::isfinite(box.Data[0].Data[k]) && std::isfinite(box.Data[1].Data[k]));
        ASSERT_TRUE(std::isfinite(shape->BoundingBox().Data[0].Data[k]));
      }
      // Shapes that have a box but no triangles end here, before an octree is asked for.
      if (count == 0) continue;
      shape->SetInternalSpatial(1u << uint32_t(TShapeSpatialStructure::ssTriangles));
      TTriangleOctree* octree = shape->OctreeTriangles();
      ASSERT_NE(octree, nullptr);
      // The octree may hold fewer triangles than the count promises, but not more.
      ASSERT_LE(octree->TrianglesCount(), count);
      std::vector<TTriangle3> triangles;
      for (const TTriangle& t : octree->Triangles()) {
        // Every triangle lies in the box (when the file does not declare a smaller one).
        if (shape->Node() && shape->Node()->GetBBox().IsEmpty())
          for (const TVector3& p : t.Local.Triangle.Data) ASSERT_TRUE(box.Grow(1e-3f).Contains(p));
        triangles.push_back(t.Local.Triangle);
      }
      const TVector3 centre = box.Center();
      // The length of the box diagonal, with a lower limit of 1 so that tiny boxes still get a
      // clear distance between origin and shape.
      const float size = std::max(std::sqrt(SqrDistanceBetweenPoints(box.Data[0], box.Data[1])), 1.0f);
      for (const TVector3& direction : directions) {
        // Each direction is slightly longer than 1, so the origin lies more than two diagonals
        // from the centre and thus outside the box.
        const TVector3 origin = centre - direction * (2 * size);
        TVector3 hit;
        float distance;
        TTriangle* found =
            shape->RayCollision(NewRayTag(), hit, distance, origin, direction, true, nullptr, false, {});
        const float brute = BruteRay(triangles, origin, direction);
        ASSERT_EQ(found != nullptr, std::isfinite(brute));
        if (found) {
          // The tolerance grows with the distance: 1e-4 up to a distance of 1, and 0.005 at a
          // distance of 50.
          EXPECT_NEAR(distance, brute, 1e-4f * std::max(1.0f, brute));
          ++hits;
        }
      }
      ++shapesChecked;
    }
  }
  // Guards against a run that passes because almost nothing was loaded or every shape was skipped.
  EXPECT_GT(shapesChecked, 150);
  // Rays that miss in both methods agree as well, so enough real hits are required for the
  // comparison to mean something.
  EXPECT_GT(hits, 100) << shapesChecked;
}

}  // namespace
}  // namespace ostrel
