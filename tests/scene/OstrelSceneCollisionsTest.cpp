// The scene's spatial structures and its collision queries: the box answers of a scene
// without structures, the octree answers, and what changes do to the structures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../files/OstrelFilesTestSupport.h"
#include "OstrelSceneTestSupport.h"
#include "base/OstrelProgress.h"
#include "scene/OstrelInternalShapeOctree.h"
#include "scene/OstrelInternalTriangleOctree.h"
#include "scene/OstrelShapeInternalShadowVolumes.h"
#include "scene/OstrelSceneCore.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

using files_tests::TWarningCatcher;
using S = TSceneSpatialStructure;

// Builds small scenes from X3D text, asks each for a chosen set of spatial structures and compares
// its collision answers with values that can be worked out by hand. Many probes lie inside a
// shape's bounding box but outside the shape itself, so a hit shows that the box answered and a
// miss shows that an octree did. Where both would hit, the returned triangle pointer is looked up
// in an octree's storage to see whose it is. The later tests move geometry, rebuild the scene or
// change the requested set, some of them in the middle of a query or a build, and then check what
// was dropped and what the next query sees.
const char* const Header = "#X3D V3.2 utf8\nPROFILE Interchange\n";
// A unit sphere: its box is [-1, 1]^3, and a ray down at (0.9, 0.9) meets the box only.
const char* const UnitSphere = "Shape { geometry Sphere { radius 1 } }";
// The corner is sqrt(0.81 + 0.81), about 1.27, from the Z axis, beyond the radius of 1, yet 0.9 is
// within the box. From z = 5 the box top at z = 1 is 4 away, the distance a box answer must
// report.
const TVector3 CornerOrigin(0.9f, 0.9f, 5), Down(0, 0, -1);

// Tells which octree a hit came from by checking that the pointer lies within that octree's own
// triangle array. The same surface held by another structure has a different address, so equal
// coordinates do not count. A null octree, a null triangle or an empty octree gives false.
bool HasTriangle(const TTriangleOctree* octree, const TTriangle* triangle) {
  if (!octree || !triangle) return false;
  const std::vector<TTriangle>& all = octree->Triangles();
  return !all.empty() && triangle >= all.data() && triangle < all.data() + all.size();
}

// The helpers are static and return scenes by unique_ptr, so a test can hold several scenes at
// once, each a local that ends with the test body.
class SceneCollisionsTest : public ::testing::Test {
protected:
  // Started first, finished last: the scenes the tests make go before it.
  scene_tests::TSceneModules Modules;

  // Parses Header plus body and loads the result into a new scene. The structures are requested
  // before the load, so the scene already knows them when its first shapes arrive; the default is
  // no structures, which leaves the bounding box to answer.
  static std::unique_ptr<TOstrelSceneCore> SceneOf(const std::string& body, TSceneSpatialStructures spatial = {}) {
    TMemoryStream stream;
    const std::string text = Header + body;
    stream.Write(text.data(), static_cast<int64_t>(text.size()));
    // Writing leaves the position at the end of the stream; the loader has to start at the header.
    stream.SetPosition(0);
    auto scene = std::make_unique<TOstrelSceneCore>(nullptr);
    scene->SetSpatial(spatial);
    // The graph's owner is released and the scene takes it over with the true argument, so the
    // node pointers that Node returns last no longer than the scene.
    scene->Load(LoadX3DClassic(stream, "file:///t/a.x3dv").release(), true);
    return scene;
  }
  template <class T>
  static T* Node(TOstrelSceneCore& scene, const std::string& name) {
    // The search is limited to T's class, which is what makes the downcast valid. The result is
    // not checked here, so the name must be one that the body defines.
    return static_cast<T*>(scene.RootNode()->TryFindNodeByName(T::StaticClass(), name, false));
  }
  static std::vector<TShape*> AllShapes(TOstrelSceneCore& scene) {
    std::vector<TShape*> result;
    // Collects in traversal order, so a scene with one shape has it at index 0. The pointers
    // belong to the scene.
    scene.Shapes()->Traverse([&](TShape* shape) { result.push_back(shape); }, false);
    return result;
  }
};

// Runs the same downward ray against different sets of structures. The corner ray separates the
// two kinds of answer: the box reports a hit at 4 without a triangle, while either collision
// octree reports a miss. Structures meant for rendering or visible triangles do not take part, so
// the last case falls back to the box.
TEST_F(SceneCollisionsTest, RayAnswersFromTheBoxWithoutStructuresAndFromTheOctreeWithThem) {
  struct TCase {
    TSceneSpatialStructures Spatial;
    TVector3 Origin;
    bool Hit;
    bool Triangle;
    float Distance;
  };
  const TCase cases[] = {
      {{}, CornerOrigin, true, false, 4},  // the box entry, no triangle
      {{}, TVector3(0, 0, 5), true, false, 4},
      {{}, TVector3(3, 0, 5), false, false, 0},
      {{S::ssDynamicCollisions}, CornerOrigin, false, false, 0},  // the sphere itself is missed
      {{S::ssDynamicCollisions}, TVector3(0, 0, 5), true, true, 4},
      {{S::ssStaticCollisions}, CornerOrigin, false, false, 0},
      {{S::ssStaticCollisions}, TVector3(0, 0, 5), true, true, 4},
      {{S::ssRendering, S::ssVisibleTriangles}, CornerOrigin, true, false, 4},  // no collision structure
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Origin.ToRawString() + " dynamic " +
                 std::to_string(c.Spatial.Contains(S::ssDynamicCollisions)) + " static " +
                 std::to_string(c.Spatial.Contains(S::ssStaticCollisions)));
    auto scene = SceneOf(UnitSphere, c.Spatial);
    std::unique_ptr<TRayCollision> hit = scene->LocalRayCollision(c.Origin, Down, nullptr);
    ASSERT_EQ(hit != nullptr, c.Hit);
    // The expected misses end here, since everything below reads the hit.
    if (!hit) continue;
    ASSERT_EQ(hit->Count(), 1);
    const TRayCollisionNode& node = hit->L()[0];
    EXPECT_EQ(node.Item, scene.get());
    EXPECT_EQ(node.Triangle != nullptr, c.Triangle);
    // The octree holds triangles that approximate the sphere, so its hit may differ slightly from
    // the exact 4; the tolerance allows for that.
    EXPECT_NEAR(hit->Distance, c.Distance, 0.02f);
    EXPECT_NEAR(node.Point.Data[2], 5 - c.Distance, 0.02f);
    EXPECT_TRUE(TVector3::Equals(node.RayOrigin, c.Origin));
  }
}

TEST_F(SceneCollisionsTest, BoxAnswersTheOtherQueriesAndAnEmptySceneNeverCollides) {
  auto scene = SceneOf(UnitSphere);
  float height;
  // A deliberately invalid non-null value that is never dereferenced. It proves that the query
  // writes null when the box answers, rather than leaving the argument as it was.
  TTriangle* ground = reinterpret_cast<TTriangle*>(1);
  EXPECT_TRUE(scene->LocalHeightCollision(TVector3(0.9f, 3, 0.9f), TVector3(0, 1, 0), nullptr, height, ground));
  // From y = 3 down to the box top at y = 1. The sphere has no surface below (0.9, 0.9), so an
  // exact test would find nothing there.
  EXPECT_NEAR(height, 2, 1e-4f);
  EXPECT_EQ(ground, nullptr);
  // The nearest box point is (1, 1, 0), sqrt(0.08) or about 0.28 away, which is within 0.3. In the
  // next line the distance is sqrt(0.5), about 0.71, and the sphere stays clear.
  EXPECT_TRUE(scene->LocalSphereCollision(TVector3(1.2f, 1.2f, 0), 0.3f, nullptr));
  EXPECT_FALSE(scene->LocalSphereCollision(TVector3(1.5f, 1.5f, 0), 0.3f, nullptr));
  EXPECT_TRUE(scene->LocalBoxCollision(TBox3D(TVector3(0.95f, 0.95f, 0.95f), TVector3(2, 2, 2)), nullptr));
  EXPECT_TRUE(scene->LocalPointCollision2D(TVector2(0.95f, -0.95f), nullptr));
  EXPECT_FALSE(scene->LocalPointCollision2D(TVector2(1.05f, 0), nullptr));
  TCollisionChain details;
  // An entry left over from earlier use. The count of 1 below shows that the query replaces the
  // chain's contents instead of appending to them.
  details.Add(nullptr);
  EXPECT_TRUE(scene->LocalSphereCollision2D(TVector2(1.1f, 0), 0.2f, nullptr, &details));
  ASSERT_EQ(details.Count(), 1);
  EXPECT_EQ(details[0], scene.get());
  EXPECT_TRUE(scene->LocalSegmentCollision(TVector3(-3, 0.9f, 0.9f), TVector3(3, 0.9f, 0.9f), nullptr, false));

  // A group without shapes gives an empty box. Every query must then report nothing, including a
  // sphere of radius 10 around the origin, and the height must be the largest float, which stands
  // for no ground below.
  auto empty = SceneOf("Group { }");
  EXPECT_EQ(empty->LocalRayCollision(TVector3(0, 0, 5), Down, nullptr), nullptr);
  EXPECT_FALSE(empty->LocalHeightCollision(TVector3(0, 3, 0), TVector3(0, 1, 0), nullptr, height, ground));
  EXPECT_EQ(height, std::numeric_limits<float>::max());
  EXPECT_FALSE(empty->LocalSphereCollision(TVector3(), 10, nullptr));
  EXPECT_FALSE(empty->LocalSegmentCollision(TVector3(-3, 0, 0), TVector3(3, 0, 0), nullptr, true));
  EXPECT_TRUE(empty->LocalMoveAllowed(TVector3(-3, 0, 0), TVector3(3, 0, 0), true, 1, TBox3D::Empty(),
                                      TBox3D::Empty(), nullptr));
}

// Both structures would report the same point for this ray, so the test goes by the address of the
// triangle to learn which one was used. The static octree takes precedence while it is requested.
TEST_F(SceneCollisionsTest, WithDynamicAndStaticCollisionsTheStaticOctreeAnswers) {
  auto scene = SceneOf(UnitSphere, {S::ssDynamicCollisions, S::ssStaticCollisions});
  EXPECT_EQ(scene->CollisionOctree(), scene->OctreeStaticCollisions());
  std::unique_ptr<TRayCollision> hit = scene->LocalRayCollision(TVector3(0, 0, 5), Down, nullptr);
  ASSERT_NE(hit, nullptr);
  EXPECT_TRUE(HasTriangle(scene->OctreeStaticCollisions(), hit->L()[0].Triangle));
  float height;
  TTriangle* ground;
  ASSERT_TRUE(scene->LocalHeightCollision(TVector3(0, 3, 0), TVector3(0, 1, 0), nullptr, height, ground));
  EXPECT_NEAR(height, 2, 0.02f);
  EXPECT_TRUE(HasTriangle(scene->OctreeStaticCollisions(), ground));

  // Without the static structure the shape octree answers, with the shape's own triangle.
  scene->SetSpatial({S::ssDynamicCollisions});
  EXPECT_EQ(scene->OctreeStaticCollisions(), nullptr);
  EXPECT_EQ(scene->CollisionOctree(), scene->OctreeDynamicCollisions());
  hit = scene->LocalRayCollision(TVector3(0, 0, 5), Down, nullptr);
  ASSERT_NE(hit, nullptr);
  // The dynamic structure has two levels: the scene's octree finds the shape, and the shape's own
  // octree finds the triangle. The hit therefore points into the shape's storage and not into the
  // scene's.
  EXPECT_TRUE(HasTriangle(AllShapes(*scene)[0]->OctreeTriangles(), hit->L()[0].Triangle));
}

// Without structures a mover that is already inside the box must be able to get out, so the rule
// compares distances from the box's middle. From (2, 0, 0) the distance is 2: going to (2, 2, 0)
// raises it to about 2.83 and is allowed, going to (1, 0, 0) lowers it to 1 and is refused.
TEST_F(SceneCollisionsTest, InsideTheBoxASphereMayMoveAwayFromTheMiddleButNotTowardsIt) {
  // A box of 10 x 10 x 10 around the origin: its middle point is the origin.
  auto scene = SceneOf("Shape { geometry Box { size 10 10 10 } }");
  struct TCase {
    TVector3 From, To;
    bool Allowed;
  };
  // The radius is 0.5 and the box faces are at 5, so a centre at 5.2 already overlaps. In the
  // passing-through case both ends are outside, which is why testing only the end point would not
  // be enough.
  const TCase cases[] = {
      {TVector3(2, 0, 0), TVector3(3, 0, 0), true},     // inside, away from the middle
      {TVector3(2, 0, 0), TVector3(1, 0, 0), false},    // inside, towards it
      {TVector3(2, 0, 0), TVector3(2, 2, 0), true},     // inside, away sideways
      {TVector3(8, 0, 0), TVector3(5.2f, 0, 0), false}, // entering
      {TVector3(4.8f, 0, 0), TVector3(7, 0, 0), true},  // leaving
      {TVector3(-8, 0, 0), TVector3(8, 0, 0), false},   // passing through
      {TVector3(-8, 8, 0), TVector3(8, 8, 0), true},    // passing by
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.From.ToRawString() + " -> " + c.To.ToRawString());
    EXPECT_EQ(scene->LocalMoveAllowed(c.From, c.To, true, 0.5f, TBox3D::Empty(), TBox3D::Empty(), nullptr), c.Allowed);
    TVector3 newPos;
    EXPECT_EQ(scene->LocalMoveSlideCollision(c.From, c.To, newPos, true, 0.5f, TBox3D::Empty(), TBox3D::Empty(),
                                             nullptr),
              c.Allowed);
    // The box answer does not slide: the new position equals the proposed one, even when the move
    // is refused, so callers have to look at the result and not at the position alone.
    EXPECT_TRUE(TVector3::Equals(newPos, c.To));
  }
  // The same with boxes instead of the sphere.
  const TVector3 half(0.5f, 0.5f, 0.5f);
  // Gives the box of a mover centred at p. With the sphere flag false these boxes decide and the
  // radius of 0 plays no part; at x = 5.2 the box reaches 4.7, past the face at 5.
  auto around = [&](const TVector3& p) { return TBox3D(p - half, p + half); };
  EXPECT_FALSE(scene->LocalMoveAllowed(TVector3(8, 0, 0), TVector3(5.2f, 0, 0), false, 0, around(TVector3(8, 0, 0)),
                                       around(TVector3(5.2f, 0, 0)), nullptr));
  EXPECT_TRUE(scene->LocalMoveAllowed(TVector3(2, 0, 0), TVector3(3, 0, 0), false, 0, around(TVector3(2, 0, 0)),
                                      around(TVector3(3, 0, 0)), nullptr));
}

// A slide ends at a place other than the proposed one, so a child that allows the proposed move
// may still block the place reached. The test first finds where the wall sends the sphere, then
// puts a child exactly there.
TEST_F(SceneCollisionsTest, AfterTheOctreeSlidTheChildrenMustAllowThePlaceReached) {
  // A wall in the plane x = 0; the move into it slides along it.
  auto scene = SceneOf(
      "Shape { geometry IndexedFaceSet { solid FALSE coord Coordinate { point [ 0 -10 -10, 0 10 -10, 0 10 10, "
      "0 -10 10 ] } coordIndex [ 0 1 2 3 -1 ] } }",
      {S::ssDynamicCollisions});
  const TVector3 from(-1, 0, 0), proposed(0.5f, 0, 1);
  TVector3 slid;
  ASSERT_TRUE(scene->LocalMoveSlideCollision(from, proposed, slid, true, 0.5f, TBox3D::Empty(), TBox3D::Empty(),
                                             nullptr));
  // The sphere of radius 0.5 has to stop beside the wall at x = 0, so its centre stays near -0.5
  // instead of reaching the proposed 0.5.
  ASSERT_LT(slid.Data[0], -0.4f);
  // More than 1 apart, the child placed at the slid point cannot touch the sphere at the proposed
  // point: the child's corners reach about 0.35 from its middle and the sphere reaches 0.5,
  // together 0.85.
  ASSERT_GT(SqrDistanceBetweenPoints(slid, proposed), 1.0f);

  // A child scene whose box holds the place slid to, away from the proposed move.
  auto child = SceneOf("Shape { geometry Box { size 0.4 0.4 0.4 } }");
  child->SetTranslation(slid);
  // Shows that the child on its own allows the original move. The refusal below can then come only
  // from testing the slid place.
  ASSERT_TRUE(child->MoveCollision(from, proposed, true, 0.5f, TBox3D::Empty(), TBox3D::Empty(), nullptr));
  scene->Add(child.get());
  TVector3 newPos;
  EXPECT_FALSE(scene->LocalMoveSlideCollision(from, proposed, newPos, true, 0.5f, TBox3D::Empty(), TBox3D::Empty(),
                                              nullptr));
  // The local pointer still owns the child, so it is taken out of the scene while both are alive.
  scene->Remove(child.get());
}

// The last argument of the segment query asks for line of sight. It makes the query hit a scene
// that has collisions turned off, but not one that does not exist. Both the box and the octree
// path must follow this rule.
TEST_F(SceneCollisionsTest, LineOfSightTestsASceneThatDoesNotCollideWhileItExists) {
  for (const TSceneSpatialStructures spatial : {TSceneSpatialStructures{}, TSceneSpatialStructures{S::ssDynamicCollisions}}) {
    SCOPED_TRACE(spatial.Contains(S::ssDynamicCollisions) ? "octree" : "box");
    auto scene = SceneOf(UnitSphere, spatial);
    const TVector3 a(-3, 0, 0), b(3, 0, 0);
    scene->SetCollides(false);
    EXPECT_FALSE(scene->LocalSegmentCollision(a, b, nullptr, false));
    EXPECT_TRUE(scene->LocalSegmentCollision(a, b, nullptr, true));
    EXPECT_FALSE(scene->LocalSphereCollision(TVector3(), 2, nullptr));
    TVector3 newPos;
    // With collisions off even a move straight through the sphere is allowed, and it ends where it
    // was proposed.
    EXPECT_TRUE(scene->LocalMoveSlideCollision(a, b, newPos, true, 0.1f, TBox3D::Empty(), TBox3D::Empty(), nullptr));
    scene->SetExists(false);
    EXPECT_FALSE(scene->LocalSegmentCollision(a, b, nullptr, true));
  }
}

TEST_F(SceneCollisionsTest, DynamicCollisionsTurnTheShapesOwnOctreesOnAndOff) {
  auto scene = SceneOf("Shape { geometry Sphere { } } Transform { translation 5 0 0 children " +
                           std::string(UnitSphere) + " }",
                       {S::ssDynamicCollisions});
  ASSERT_NE(scene->OctreeDynamicCollisions(), nullptr);
  // The same shape pointers are used through both changes below: switching structures alters what
  // the shapes hold, not the shapes themselves.
  const std::vector<TShape*> shapes = AllShapes(*scene);
  ASSERT_EQ(shapes.size(), 2u);
  for (TShape* shape : shapes) EXPECT_NE(shape->OctreeTriangles(), nullptr);

  scene->SetSpatial({});
  EXPECT_EQ(scene->OctreeDynamicCollisions(), nullptr);
  for (TShape* shape : shapes) {
    EXPECT_EQ(shape->OctreeTriangles(), nullptr);
    // Besides losing the octree, the shape must forget that one was requested; otherwise it could
    // build one again on its own.
    EXPECT_EQ(shape->InternalSpatial(), 0u);
  }
  // Adding the structure back builds every collidable shape's octree at once.
  scene->TriangleOctreeProgressTitle = "Triangles";
  scene->SetSpatial({S::ssDynamicCollisions});
  for (TShape* shape : shapes) {
    EXPECT_NE(shape->OctreeTriangles(), nullptr);
    // The title was set on the scene before the structures were requested, and each shape must
    // have received it.
    EXPECT_EQ(shape->TriangleOctreeProgressTitle, "Triangles");
  }
}

TEST_F(SceneCollisionsTest, ANonUniformlyScaledShapeAnswersASphereThroughItsBox) {
  // The sphere (radius 0.5) is 0.6 from the shape's surface, but the box that bounds it in
  // the shape's squeezed local space reaches the surface.
  const TVector3 centre(1.6f / std::sqrt(2.0f), 1.6f / std::sqrt(2.0f), 0);
  struct TCase {
    const char* Scale;
    bool Collides;
  };
  // Uniform scale keeps a sphere a sphere, so the exact test applies. At scale 1 the sphere comes
  // no closer than 1.1 and misses. At scale 2 the surface is at 2, only 0.4 from the centre, and
  // it hits.
  for (const TCase c : {TCase{"1 1 4", true}, TCase{"1 1 1", false}, TCase{"2 2 2", true}}) {
    SCOPED_TRACE(c.Scale);
    auto scene = SceneOf(std::string("Transform { scale ") + c.Scale + " children " + UnitSphere + " }",
                         {S::ssDynamicCollisions});
    EXPECT_EQ(scene->LocalSphereCollision(centre, 0.5f, nullptr), c.Collides);
  }
}

TEST_F(SceneCollisionsTest, ClosestHitAcrossShapesOfDifferentScaleIsTheNearestInSceneSpace) {
  struct TCase {
    const char* Body;
    float Z;  // the nearest surface along the ray
  };
  // In the first case the large surface is at -5 and the small one at -2.5. Measured in each
  // shape's own space these are 5 / 5 = 1 and 2.5 / 0.5 = 5, so comparing unconverted local
  // distances would pick the wrong shape. The second case, with surfaces at -1 and -2.5, reverses
  // the order of the shapes in the scene.
  const TCase cases[] = {
      // The large far sphere comes first in the scene; the small near one is hit.
      {"Transform { translation 0 0 -10 scale 5 5 5 children [ Shape { geometry Sphere { } } ] }"
       "Transform { translation 0 0 -3 scale 0.5 0.5 0.5 children [ Shape { geometry Sphere { } } ] }",
       -2.5f},
      // The large sphere's surface is the nearer one.
      {"Transform { translation 0 0 -3 scale 0.5 0.5 0.5 children [ Shape { geometry Sphere { } } ] }"
       "Transform { translation 0 0 -6 scale 5 5 5 children [ Shape { geometry Sphere { } } ] }",
       -1},
  };
  for (const TCase& c : cases) {
    for (const TSceneSpatialStructures spatial :
         {TSceneSpatialStructures{S::ssDynamicCollisions}, TSceneSpatialStructures{S::ssStaticCollisions}}) {
      SCOPED_TRACE(std::string(c.Body) + (spatial.Contains(S::ssStaticCollisions) ? " static" : " dynamic"));
      auto scene = SceneOf(c.Body, spatial);
      std::unique_ptr<TRayCollision> hit = scene->LocalRayCollision(TVector3(0, 0, 0), Down, nullptr);
      ASSERT_NE(hit, nullptr);
      EXPECT_NEAR(hit->L()[0].Point.Data[2], c.Z, 0.05f);
      EXPECT_NEAR(hit->Distance, -c.Z, 0.05f);
      ASSERT_NE(hit->L()[0].Triangle, nullptr);
    }
  }
}

// Requests all four structures and moves the shape. Each of them must be rebuilt at the new place,
// but only the static collision structure warns, because it is meant for geometry that stays put.
TEST_F(SceneCollisionsTest, AGeometryChangeDropsTheStaleStructuresAndTheStaticOneWithItsWarning) {
  auto scene = SceneOf("DEF T Transform { children " + std::string(UnitSphere) + " }",
                       {S::ssDynamicCollisions, S::ssStaticCollisions, S::ssVisibleTriangles, S::ssRendering});
  // The structures have to exist before the move, otherwise there would be nothing stale to drop
  // and nothing to warn about.
  ASSERT_NE(scene->LocalRayCollision(TVector3(0, 0, 5), Down, nullptr), nullptr);
  ASSERT_NE(scene->OctreeStaticCollisions(), nullptr);
  ASSERT_NE(scene->OctreeVisibleTriangles(), nullptr);
  ASSERT_NE(scene->OctreeDynamicCollisions(), nullptr);
  ASSERT_NE(scene->OctreeRendering(), nullptr);
  EXPECT_NEAR(scene->OctreeVisibleTriangles()->TrianglesBox().Data[0].Data[0], -1, 0.01f);
  // The warning quotes this name.
  scene->SetNameProperty("Level");

  TWarningCatcher warnings;
  Node<TTransformNode>(*scene, "T")->FdTranslation->Send(TVector3(10, 0, 0));
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Message,
            "ssStaticCollisions used on scene \"Level\" but the geometry changed. Freeing the spatial structure. You "
            "should use ssDynamicCollisions for this scene");

  // Rebuilt on the next use, where the shape is now (the visible triangles too, in silence).
  EXPECT_EQ(scene->LocalRayCollision(TVector3(0, 0, 5), Down, nullptr), nullptr);
  std::unique_ptr<TRayCollision> hit = scene->LocalRayCollision(TVector3(10, 0, 5), Down, nullptr);
  ASSERT_NE(hit, nullptr);
  EXPECT_TRUE(HasTriangle(scene->OctreeStaticCollisions(), hit->L()[0].Triangle));
  // The sphere is now centred at x = 10 with radius 1, so the smallest x is 9; a stale octree
  // would still say -1.
  EXPECT_NEAR(scene->OctreeVisibleTriangles()->TrianglesBox().Data[0].Data[0], 9, 0.01f);
  scene->SetSpatial({S::ssDynamicCollisions, S::ssRendering});
  EXPECT_NE(scene->LocalRayCollision(TVector3(10, 0, 5), Down, nullptr), nullptr);
  // Giving up the static structure by request is not a geometry change, so the count stays at the
  // one warning from the move.
  EXPECT_EQ(warnings.Warnings.size(), 1u);
}

// A progress display that asks the scene a question while an octree is being built.
class TQueryingProgress : public TProgressUserInterface {
public:
  // Not owned; it must be set before the display is installed, because Init uses it without a
  // check.
  TOstrelSceneCore* Scene = nullptr;
  int Queries = 0;
  // Starts as true so that the test also fails if Init is never called.
  bool NestedHitHadTriangle = true;
  void Init(TProgress*) override {
    ++Queries;
    std::unique_ptr<TRayCollision> hit = Scene->LocalRayCollision(CornerOrigin, Down, nullptr);
    // Only a box answer, a hit without a triangle, makes this false. At the corner an octree would
    // give no hit at all, and that counts as a failure here just like a hit with a triangle.
    NestedHitHadTriangle = !hit || hit->L()[0].Triangle;
  }
  void Update(TProgress*) override {}
  void Fini(TProgress*) override {}
};

// Covers two moments when the structures cannot be used: the scene's own rebuild, seen from
// OnChangedAll, and the building of an octree, seen from the progress display. Once each is over,
// the octree must answer again.
TEST_F(SceneCollisionsTest, QueriesWhileTheSceneIsBusyAnswerFromTheBox) {
  auto scene = SceneOf(UnitSphere, {S::ssDynamicCollisions});

  // During a rebuild no structure is built: the box answers.
  int calls = 0;
  scene->OnChangedAll = TSceneNotifyEvent::Make([&](TOstrelSceneCore* s) {
    ++calls;
    EXPECT_GT(s->BusyDepth(), 0u);
    std::unique_ptr<TRayCollision> hit = s->LocalRayCollision(CornerOrigin, Down, nullptr);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->L()[0].Triangle, nullptr);
    EXPECT_EQ(s->OctreeDynamicCollisions(), nullptr);
  });
  scene->ChangedAll(false);
  EXPECT_EQ(calls, 1);
  // Removed so that the second rebuild below does not run these checks and raise the count again.
  scene->OnChangedAll = nullptr;
  // The same ray that hit the box during the rebuild now misses, which shows that the octree is
  // back in use.
  EXPECT_EQ(scene->LocalRayCollision(CornerOrigin, Down, nullptr), nullptr);

  // A query from the progress display of the build neither recurses nor sees the octree
  // under construction.
  scene->ChangedAll(false);
  TQueryingProgress display;
  display.Scene = scene.get();
  TProgressUserInterface* old = Progress().UserInterface();
  Progress().SetUserInterface(&display);
  scene->ShapeOctreeProgressTitle = "Shapes";
  std::unique_ptr<TRayCollision> hit = scene->LocalRayCollision(TVector3(0, 0, 5), Down, nullptr);
  // Restored before the first assertion, since a failing ASSERT returns from the test and would
  // leave the global progress pointing at a destroyed local.
  Progress().SetUserInterface(old);
  EXPECT_EQ(display.Queries, 1);
  EXPECT_FALSE(display.NestedHitHadTriangle);
  ASSERT_NE(hit, nullptr);
  EXPECT_NE(hit->L()[0].Triangle, nullptr);
  EXPECT_FALSE(Progress().Active());
  EXPECT_EQ(scene->BusyDepth(), 0u);
}

// The callback changes the scene while the octrees are being walked. The query must finish on the
// structures it started with, and the changes to them take effect once it has returned.
TEST_F(SceneCollisionsTest, ChangesFromAQueryCallbackWaitForTheQueryToEnd) {
  auto scene = SceneOf("DEF T Transform { children " + std::string(UnitSphere) + " }", {S::ssDynamicCollisions});
  TTransformNode* transform = Node<TTransformNode>(*scene, "T");
  int asked = 0;
  const TTriangleIgnoreFunc moving = TTriangleIgnoreFunc::Make([&](const TObject*, const TTriangle*) {
    // Moves the shape (the shape octree goes stale) and drops the shapes' own octrees.
    transform->FdTranslation->Send(TVector3(0, float(++asked), 0));
    scene->SetSpatial({});
    return false;
  });
  std::unique_ptr<TRayCollision> hit = scene->LocalRayCollision(TVector3(0, 0, 5), Down, moving);
  ASSERT_NE(hit, nullptr);
  EXPECT_GT(asked, 0);
  EXPECT_TRUE(scene->Spatial().Empty());
  // Without structures the shape must have lost its octree by now; had the postponed removal been
  // forgotten, it would still be here.
  EXPECT_EQ(AllShapes(*scene)[0]->OctreeTriangles(), nullptr);
  EXPECT_EQ(scene->OctreeDynamicCollisions(), nullptr);
}

// Each structure takes its limits from its own properties node, and each value is judged
// separately. The static depth of -5 is rejected and stays at the default 10, while the capacity
// of 7 next to it is accepted. The rendering depth of 1000 is cut to the limit, and the visible
// triangles, with no node of their own, keep 10 and 20.
TEST_F(SceneCollisionsTest, TheBoundNavigationInfoChangesTheOctreeLimits) {
  TWarningCatcher warnings;
  auto scene = SceneOf(
      "TrevoNavigationInfo { octreeDynamicCollisions TrevoOctreeProperties { maxDepth 2 leafCapacity 3 } "
      "octreeStaticCollisions TrevoOctreeProperties { maxDepth -5 leafCapacity 7 } "
      "octreeRendering TrevoOctreeProperties { maxDepth 1000 } }" +
          std::string(UnitSphere),
      {S::ssDynamicCollisions, S::ssStaticCollisions, S::ssRendering, S::ssVisibleTriangles});
  ASSERT_NE(scene->OctreeDynamicCollisions(), nullptr);
  EXPECT_EQ(scene->OctreeDynamicCollisions()->MaxDepth(), 2);
  EXPECT_EQ(scene->OctreeDynamicCollisions()->LeafCapacity(), 3);
  EXPECT_EQ(scene->OctreeStaticCollisions()->MaxDepth(), 10);
  EXPECT_EQ(scene->OctreeStaticCollisions()->LeafCapacity(), 7);
  EXPECT_EQ(scene->OctreeRendering()->MaxDepth(), OctreeMaxDepthLimit);
  EXPECT_EQ(scene->OctreeVisibleTriangles()->MaxDepth(), 10);
  EXPECT_EQ(scene->OctreeVisibleTriangles()->LeafCapacity(), 20);
  std::vector<std::string> messages;
  for (const auto& w : warnings.Warnings) messages.push_back(w.Message);
  // Looked up anywhere in the list, so the test depends neither on the order of the warnings nor
  // on their number.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "TrevoOctreeProperties.maxDepth must be >= -1"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Octree maximum depth 1000 is too large, using 32"),
            messages.end());
}

TEST_F(SceneCollisionsTest, PreparingSpatialResourcesBuildsWhatSpatialAsksFor) {
  auto scene = SceneOf(UnitSphere, {S::ssRendering, S::ssDynamicCollisions});
  scene->PrepareResources({TPrepareResourcesOption::prSpatial, TPrepareResourcesOption::prBoundingBox}, false,
                          nullptr);
  EXPECT_NE(scene->OctreeRendering(), nullptr);
  EXPECT_EQ(scene->OctreeRendering()->ItemsCount(), 1);
  // Preparing does not add structures that were not requested.
  EXPECT_EQ(scene->OctreeVisibleTriangles(), nullptr);
  EXPECT_NE(AllShapes(*scene)[0]->OctreeTriangles(), nullptr);
}

// A strip of n coordinates claims n - 2 triangles, so 3 and 2147483647 give 1 + 2147483645 =
// 2147483646, one below the largest 32-bit value. Two such shapes exceed it, and the scene's total
// must stop at the maximum instead of wrapping to a negative number.
TEST_F(SceneCollisionsTest, StripCountsClaimingBillionsOfTrianglesSaturateTheCountAndBuildWhatTheCoordinatesGive) {
  // Each shape claims 1 + 2147483645 triangles; its three coordinates make one.
  const std::string strip =
      "Shape { geometry TriangleStripSet { stripCount [3 2147483647] "
      "coord Coordinate { point [0 0 0, 1 0 0, 0 1 0] } } }\n";
  TWarningCatcher warnings;
  auto scene = SceneOf(strip + strip, {S::ssVisibleTriangles, S::ssStaticCollisions});
  EXPECT_EQ(scene->TrianglesCount(false), INT32_MAX);
  ASSERT_NE(scene->OctreeVisibleTriangles(), nullptr);
  // One real triangle from each shape. The octrees and the shadow casters below are filled from
  // the coordinates that exist, not from the claimed count.
  EXPECT_EQ(scene->OctreeVisibleTriangles()->TrianglesCount(), 2);
  ASSERT_NE(scene->OctreeStaticCollisions(), nullptr);
  EXPECT_EQ(scene->OctreeStaticCollisions()->TrianglesCount(), 2);
  TShape* shape = AllShapes(*scene)[0];
  EXPECT_EQ(shape->TrianglesCount(false), INT32_MAX - 1);
  EXPECT_EQ(shape->ShadowVolumes().CasterTriangles().Count(), 1);
  ASSERT_FALSE(warnings.Warnings.empty());
  EXPECT_EQ(warnings.Warnings[0].Message, "Too much strips (not enough coordinates) in TriangleStripSet");
}

}  // namespace
}  // namespace ostrel
