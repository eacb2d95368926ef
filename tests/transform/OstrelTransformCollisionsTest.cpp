// Collisions through the transform tree, with sphere leaves that answer the local queries.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "OstrelTransformTestSupport.h"

namespace ostrel {
namespace {

using namespace testing_transform;

constexpr float LargestSingle = 3.4028235e38f;
const TTriangleIgnoreFunc NoFilter;

// None of the three children counts as ground: empty has no geometry, away is not below the point,
// and notColliding is below it but has collisions off.
TEST_F(TransformTest, HeightWithoutGroundAnswersTheLargestSingle) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* empty = new TOstrelTransform(&Owner);
  auto* away = new TSphereLeaf(&Owner, 1);
  away->SetTranslation(TVector3(100, 0, 0));  // not below the point
  auto* notColliding = new TSphereLeaf(&Owner, 1);
  notColliding->SetCollides(false);
  world->Add(empty);
  world->Add(away);
  world->Add(notColliding);
  float height = 0;
  // A non-null value that is never dereferenced; it shows that a miss resets the pointer to null.
  TTriangle* ground = reinterpret_cast<TTriangle*>(1);
  EXPECT_FALSE(world->WorldHeight(TVector3(0, 5, 0), height, ground));
  EXPECT_EQ(height, LargestSingle);
  EXPECT_EQ(height, std::numeric_limits<float>::max());
  EXPECT_EQ(ground, nullptr);

  // The nearest ground below wins.
  auto* low = new TSphereLeaf(&Owner, 1);
  auto* high = new TSphereLeaf(&Owner, 1);
  low->SetTranslation(TVector3(0, -10, 0));
  high->SetTranslation(TVector3(0, 1, 0));
  world->Add(low);
  world->Add(high);
  EXPECT_TRUE(world->WorldHeight(TVector3(0, 5, 0), height, ground));
  // The top of high is at 1 + 1 = 2, so the height is 5 - 2 = 3; the top of low at -9 would give
  // 14. low was added first, so the order of the children does not decide.
  EXPECT_FLOAT_EQ(height, 3);
  EXPECT_EQ(ground, &high->Ground);
}

TEST_F(TransformTest, SlideQueriesAndMoveBounds) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  const TBox3D box = TBox3D::Empty();
  TVector3 newPos;
  // No children: the move is allowed unchanged.
  EXPECT_TRUE(world->MoveCollision(TVector3(0, 0, 0), TVector3(5, 0, 0), newPos, false, 0, box, box, NoFilter));
  EXPECT_TRUE(Same(newPos, TVector3(5, 0, 0)));
  EXPECT_TRUE(world->MoveCollision(TVector3(0, 0, 0), TVector3(5, 0, 0), false, 0, box, box, NoFilter));

  // A non-colliding subtree allows anything; a sphere refuses moves into it.
  auto* wall = new TSphereLeaf(&Owner, 1);
  wall->SetTranslation(TVector3(10, 0, 0));
  world->Add(wall);
  EXPECT_TRUE(world->WorldMoveAllowed(TVector3(0, 0, 0), TVector3(5, 0, 0), newPos, false, 0, box, box, false));
  // The wall's near surface is at x = 10 - 1 = 9, so 5 is free and 9.5 lies inside.
  EXPECT_FALSE(world->WorldMoveAllowed(TVector3(0, 0, 0), TVector3(9.5f, 0, 0), newPos, false, 0, box, box, false));
  // The flag before the radius decides whether the radius is used: with it, a sphere of radius 1
  // at 8.5 reaches 9.5 and is refused; without it the same move is tested as a point and passes.
  EXPECT_FALSE(world->WorldMoveAllowed(TVector3(0, 0, 0), TVector3(8.5f, 0, 0), true, 1, box, box, false));
  EXPECT_TRUE(world->WorldMoveAllowed(TVector3(0, 0, 0), TVector3(8.5f, 0, 0), false, 1, box, box, false));
  wall->SetCollides(false);
  EXPECT_TRUE(world->WorldMoveAllowed(TVector3(0, 0, 0), TVector3(10, 0, 0), newPos, false, 0, box, box, false));

  // MoveBounds refuses a move that ends outside, even when nothing was hit.
  world->MoveBounds = TBox3D(TVector3(-1, -1, -1), TVector3(6, 1, 1));
  struct TCase {
    TVector3 Target;
    bool Allowed;
  };
  // The wall no longer collides, so a refusal here comes from the bounds. Their faces belong to
  // the allowed space: the corner (6, 1, 1) passes, 6.01 does not.
  for (const TCase& c : {TCase{{5, 0, 0}, true}, TCase{{6, 1, 1}, true}, TCase{{6.01f, 0, 0}, false},
                         TCase{{0, -2, 0}, false}}) {
    EXPECT_EQ(world->WorldMoveAllowed(TVector3(0, 0, 0), c.Target, newPos, false, 0, box, box, false), c.Allowed)
        << c.Target.ToString();
    EXPECT_EQ(world->WorldMoveAllowed(TVector3(0, 0, 0), c.Target, false, 0, box, box, true), c.Allowed)
        << c.Target.ToString();
  }
}

// far is added first and twin last, so the result shows both rules: a nearer hit replaces an
// earlier one, and an equal distance does not.
TEST_F(TransformTest, EqualRayDistancesKeepTheFirstChild) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* far = new TSphereLeaf(&Owner, 1);
  auto* first = new TSphereLeaf(&Owner, 1);
  auto* twin = new TSphereLeaf(&Owner, 1);
  far->SetTranslation(TVector3(0, 0, -20));
  first->SetTranslation(TVector3(0, 0, -5));
  twin->SetTranslation(TVector3(0, 0, -5));
  world->Add(far);
  world->Add(first);
  world->Add(twin);
  std::unique_ptr<TRayCollision> hit = world->WorldRay(TVector3(0, 0, 0), TVector3(0, 0, -1));
  ASSERT_NE(hit, nullptr);
  ASSERT_EQ(hit->Count(), 2);
  // The hit is a chain from the struck leaf up to the world; the leaf's entry carries the triangle
  // and the world's has none.
  EXPECT_EQ((*hit)[0].Item, first);
  EXPECT_EQ((*hit)[1].Item, world);
  EXPECT_FLOAT_EQ(hit->Distance, 4);
  EXPECT_EQ((*hit)[0].Triangle, &first->Ground);
  EXPECT_EQ((*hit)[1].Triangle, nullptr);
  EXPECT_EQ(hit->IndexOfItem(world), 1);
  EXPECT_EQ(hit->IndexOfItem(twin), -1);
  EXPECT_EQ(world->WorldRay(TVector3(0, 0, 0), TVector3(0, 1, 0)), nullptr);
  first->SetPickable(false);
  twin->SetPickable(false);
  hit = world->WorldRay(TVector3(0, 0, 0), TVector3(0, 0, -1));
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ((*hit)[0].Item, far);
}

// The chain of transforms puts the ball's centre at world (10, 0, -6) with radius 2: its offset
// (1, 0, 0) is doubled and turned by 90 degrees about Y to (0, 0, -2), then moved by (0, 0, -4)
// and (10, 0, 0). The ray from z = 20 therefore strikes at z = -4. The checks below rest on these
// numbers.
TEST_F(TransformTest, PointsAndRaysAreConvertedAtEachLevel) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* arm = new TOstrelTransform(&Owner);
  auto* hand = new TOstrelTransform(&Owner);
  auto* ball = new TSphereLeaf(&Owner, 1);
  arm->SetTranslation(TVector3(10, 0, 0));
  hand->SetRotation(TVector4(0, 1, 0, 1.5707963f));
  hand->SetScale(TVector3(2, 2, 2));
  hand->SetTranslation(TVector3(0, 0, -4));
  ball->SetTranslation(TVector3(1, 0, 0));
  world->Add(arm);
  arm->Add(hand);
  hand->Add(ball);

  const TVector3 origin(10, 0, 20), direction(0, 0, -1);
  std::unique_ptr<TRayCollision> hit = world->WorldRay(origin, direction);
  ASSERT_NE(hit, nullptr);
  ASSERT_EQ(hit->Count(), 4);
  EXPECT_EQ((*hit)[0].Item, ball);
  EXPECT_EQ((*hit)[1].Item, hand);
  EXPECT_EQ((*hit)[2].Item, arm);
  EXPECT_EQ((*hit)[3].Item, world);
  // The leaf saw the ray in its own space.
  const TMatrix4 toBall = ball->WorldInverseTransform();
  EXPECT_TRUE(VectorNear(ball->LastPoint, toBall.MultPoint(origin)));
  EXPECT_TRUE(VectorNear(ball->LastDirection.Normalize(), toBall.MultDirection(direction).Normalize()));
  // Each node holds the point and the ray in its item's parent space.
  const TVector3 worldPoint = ball->LocalToWorld(ball->LastPoint + ball->LastDirection.Normalize() * hit->Distance);
  EXPECT_TRUE(VectorNear(worldPoint, TVector3(10, 0, -4), 1e-3f)) << worldPoint.ToString();
  for (int64_t i = 0; i < hit->Count(); ++i) {
    const TRayCollisionNode& node = (*hit)[i];
    const TOstrelTransform* item = node.Item;
    const TMatrix4 parentToWorld = item == world ? TMatrix4::Identity() : item->Parent()->WorldTransform();
    EXPECT_TRUE(VectorNear(parentToWorld.MultPoint(node.Point), worldPoint, 1e-3f)) << i;
    EXPECT_TRUE(VectorNear(parentToWorld.MultPoint(node.RayOrigin), origin, 1e-3f)) << i;
    EXPECT_TRUE(VectorNear(parentToWorld.MultDirection(node.RayDirection).Normalize(), direction)) << i;
  }

  // The other queries reach the leaf in its space too; radii shrink by the scale.
  EXPECT_TRUE(world->SphereCollision(TVector3(10, 0, -6), 0.5f, NoFilter));  // the ball's centre
  EXPECT_TRUE(VectorNear(ball->LastPoint, TVector3(0, 0, 0)));
  EXPECT_FLOAT_EQ(ball->LastRadius, 0.25f);
  EXPECT_FALSE(world->SphereCollision(TVector3(10, 0, 5), 0.5f, NoFilter));
  EXPECT_TRUE(world->BoxCollision(TBox3D(TVector3(9, -1, -7), TVector3(11, 1, -5)), NoFilter));
  EXPECT_FALSE(world->BoxCollision(TBox3D(TVector3(20, 20, 20), TVector3(21, 21, 21)), NoFilter));
  // The ball covers z from -8 to -4, so a segment that ends at -10 passes through it and one that
  // stops at 1 falls short.
  EXPECT_TRUE(world->SegmentCollision(TVector3(10, 0, 5), TVector3(10, 0, -10), NoFilter, false));
  EXPECT_FALSE(world->SegmentCollision(TVector3(10, 0, 5), TVector3(10, 0, 1), NoFilter, false));
  TVector3 newPos;
  const TBox3D none = TBox3D::Empty();
  EXPECT_FALSE(world->WorldMoveAllowed(TVector3(10, 0, 5), TVector3(10, 0, -5), newPos, true, 1, none, none, false));
  EXPECT_FLOAT_EQ(ball->LastRadius, 0.5f);
}

// In the plane the ball has its centre at (5, 6), from 5 + 2 * 0 and 2 * 3, and radius 2. The
// layer scales Z by 1, so the query's radius must be divided by the X and Y scale: 1 / 2 = 0.5.
TEST_F(TransformTest, TwoDimensionalQueriesAndTheirChain) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* layer = new TOstrelTransform(&Owner);
  auto* ball = new TSphereLeaf(&Owner, 1);
  layer->SetTranslation(TVector3(5, 0, 0));
  layer->SetScale(TVector3(2, 2, 1));
  ball->SetTranslation(TVector3(0, 3, 0));
  world->Add(layer);
  layer->Add(ball);
  TCollisionChain chain;
  EXPECT_TRUE(world->SphereCollision2D(TVector2(5, 6), 1, NoFilter, &chain));
  EXPECT_FLOAT_EQ(ball->LastRadius, 0.5f);
  ASSERT_EQ(chain.Count(), 3);
  EXPECT_EQ(chain[0], ball);
  EXPECT_EQ(chain[1], layer);
  EXPECT_EQ(chain[2], world);
  EXPECT_TRUE(world->SphereCollision2D(TVector2(5, 6), 1, NoFilter, nullptr));
  EXPECT_FALSE(world->SphereCollision2D(TVector2(0, 0), 1, NoFilter, nullptr));
  // (6, 7) is about 1.41 from the centre, inside radius 2; (9, 7) is about 4.12 away.
  EXPECT_TRUE(world->PointCollision2D(TVector2(6, 7), NoFilter));
  EXPECT_FALSE(world->PointCollision2D(TVector2(9, 7), NoFilter));
}

TEST_F(TransformTest, LineOfSightPassesThroughNonCollidingTransformsThatExist) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* ghost = new TOstrelTransform(&Owner);
  auto* ball = new TSphereLeaf(&Owner, 1);
  world->Add(ghost);
  ghost->Add(ball);
  ghost->SetCollides(false);
  const TVector3 a(0, 0, 5), b(0, 0, -5);
  EXPECT_FALSE(world->SegmentCollision(a, b, NoFilter, false));
  // The last argument asks for line of sight. It disregards Collides being off, here on the ball's
  // parent, but still skips a subtree that does not exist.
  EXPECT_TRUE(world->SegmentCollision(a, b, NoFilter, true));
  ghost->SetExists(false);
  EXPECT_FALSE(world->SegmentCollision(a, b, NoFilter, true));
}

// A transform's own queries run through its world but must not hit the transform itself, although
// it stands in the way of its own move.
TEST_F(TransformTest, QueriesOfATransformAboutItsSurroundingsLeaveItOut) {
  auto* world = new TOstrelAbstractRootTransform(&Owner);
  auto* mover = new TSphereLeaf(&Owner, 1);
  auto* wall = new TSphereLeaf(&Owner, 1);
  wall->SetTranslation(TVector3(10, 0, 0));
  world->Add(mover);
  world->Add(wall);
  TVector3 newPos;
  // Inside its own sphere, but the mover does not collide with itself.
  EXPECT_TRUE(mover->MoveAllowed(TVector3(0, 0, 0), TVector3(0.5f, 0, 0), newPos, false));
  EXPECT_TRUE(Same(newPos, TVector3(0.5f, 0, 0)));
  EXPECT_FALSE(mover->MoveAllowed(TVector3(0, 0, 0), TVector3(9.5f, 0, 0), false));
  // The count is back at 0, so nothing that a query did to leave the mover out stays in force
  // afterwards.
  EXPECT_EQ(mover->DisableCount(), 0);
  // The mover's collision sphere counts, in world units.
  mover->SetCollisionSphereRadius(1);
  EXPECT_FALSE(mover->MoveAllowed(TVector3(0, 0, 0), TVector3(8.5f, 0, 0), false));
  // MoveOrSlide takes an offset, not a target, and a refused move leaves the Translation as it
  // was. The second call aims at 2 + 6 = 8, where the sphere of radius 1 just touches the wall's
  // surface at 9; that counts as a collision.
  EXPECT_TRUE(mover->MoveOrSlide(TVector3(2, 0, 0), false));
  EXPECT_TRUE(Same(mover->Translation(), TVector3(2, 0, 0)));
  EXPECT_FALSE(mover->MoveOrSlide(TVector3(6, 0, 0), false, false));
  EXPECT_TRUE(Same(mover->Translation(), TVector3(2, 0, 0)));

  std::unique_ptr<TRayCollision> hit = mover->Ray(TVector3(2, 0, 0), TVector3(1, 0, 0));
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ((*hit)[0].Item, wall);

  float height;
  auto* floor = new TGroundPlane(&Owner);
  floor->Level = -3;
  world->Add(floor);
  EXPECT_TRUE(mover->Height(TVector3(2, 0, 0), height));
  EXPECT_FLOAT_EQ(height, 3);

  // A transform that is not in a world cannot ask.
  TOstrelTransform alone(nullptr);
  const char* const notAdded =
      "Parent (and WorldTransform) not available: This instance is not yet added to Viewport.Items";
  try {
    alone.Height(TVector3(0, 0, 0), height);
    ADD_FAILURE();
  } catch (const ENotAddedToWorld& e) {
    EXPECT_STREQ(e.what(), notAdded);
  }
  EXPECT_THROW(alone.MoveAllowed(TVector3(0, 0, 0), TVector3(1, 0, 0), false), ENotAddedToWorld);
  EXPECT_THROW(alone.Ray(TVector3(0, 0, 0), TVector3(1, 0, 0)), ENotAddedToWorld);
  // The exceptions must not leave the transform disabled either.
  EXPECT_EQ(alone.DisableCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Simple gravity

class GravityTest : public WorldTest {
protected:
  void SetUp() override {
    WorldTest::SetUp();
    Ground = new TGroundPlane(&Owner);
    World->Add(Ground);
    // A body 2 high: PreferredHeight 1, MiddlePoint 1 above its Translation.
    Body = new TRecordingLeaf(&Owner);
    Body->Box = TBox3D(TVector3(0, 0, 0), TVector3(1, 2, 1));
    Body->SetGravity(true);
    Body->SetFallRate(1);
    World->Add(Body);
  }
  void Step(float seconds) {
    UpdateWorld(*World, seconds);
  }

public:
  // Public because the case functions further down reach Body through a GravityTest&: a test class
  // derived from the fixture has no protected access through a reference to its base.
  TGroundPlane* Ground = nullptr;
  TRecordingLeaf* Body = nullptr;
};

TEST_F(GravityTest, StandingAtTheEdgeOfThePreferredHeightNeitherFallsNorRises) {
  struct TCase {
    float MiddleAboveGround;
    float ExpectedY;  // of Translation after one step of 0.5 s
    bool Falling;
  };
  const float edge = 1.01f;  // PreferredHeight * 1.01, exactly as the step computes it
  const TCase cases[] = {
      {edge, edge - 1, false},
      // Just above: falls, but only down to PreferredHeight + 0.01 above the ground.
      {std::nextafter(edge, 2.0f), 0.01f, true},
      {1.0f, 0.0f, false},
      // Below the preferred height by more than the margin: rises by min(h - a, RiseRate dt).
      {0.9f, 0.0f, false},
      {0.2f, -0.8f + 0.5f, false},
  };
  World->Remove(Body);
  // The middle stands 1 above Translation, so ExpectedY is the expected middle minus 1. In the
  // last row the body lacks 0.8 but can rise just 1 * 0.5 = 0.5 in the step, from -0.8 to -0.3;
  // with 0.9 it lacks 0.1 and gets there.
  for (const TCase& c : cases) {
    auto* body = new TRecordingLeaf(&Owner);
    body->Box = Body->Box;
    body->SetGravity(true);
    body->SetFallRate(1);
    body->SetRiseRate(1);
    body->SetTranslation(TVector3(0, c.MiddleAboveGround - 1, 0));
    World->Add(body);
    UpdateWorld(*World, 0.5f);
    EXPECT_NEAR(body->Translation().Data[1], c.ExpectedY, 1e-6f) << c.MiddleAboveGround;
    EXPECT_EQ(body->Falling(), c.Falling) << c.MiddleAboveGround;
    EXPECT_EQ(body->LandedCount, 0);
    World->Remove(body);
  }
}

TEST_F(GravityTest, FallsWithFallRateAndLandsWithTheHeightFallen) {
  Body->SetTranslation(TVector3(0, 2, 0));  // middle 3 above the ground
  Step(1);
  EXPECT_TRUE(Body->Falling());
  EXPECT_FLOAT_EQ(Body->Translation().Data[1], 1);
  EXPECT_TRUE(Same(Body->FallStartPoint(), TVector3(0, 3, 0)));
  Step(1);  // limited to above-height - PreferredHeight - 0.01
  EXPECT_NEAR(Body->Translation().Data[1], 0.01f, 1e-6f);
  EXPECT_EQ(Body->LandedCount, 0);
  Step(1);
  EXPECT_FALSE(Body->Falling());
  EXPECT_EQ(Body->LandedCount, 1);
  EXPECT_NEAR(Body->LandedHeight, 1.99f, 1e-5f);
  Step(1);
  EXPECT_EQ(Body->LandedCount, 1);

  // Without ground it keeps falling by FallRate.
  World->Remove(Ground);
  Step(0.25f);
  EXPECT_NEAR(Body->Translation().Data[1], 0.01f - 0.25f, 1e-6f);
  EXPECT_TRUE(Body->Falling());
}

TEST_F(GravityTest, NothingMovesWithoutGravityACameraOrInDesignMode) {
  Body->SetTranslation(TVector3(0, 5, 0));
  struct TCase {
    const char* Name;
    void (*Prepare)(GravityTest&);
  };
  const TCase cases[] = {
      {"gravity off", [](GravityTest& t) { t.Body->SetGravity(false); }},
      {"no main camera", [](GravityTest& t) { t.World->SetMainCamera(nullptr); }},
      {"camera freed", [](GravityTest& t) { delete t.Camera; }},
      {"design mode", [](GravityTest&) { EditorDesignMode = true; }},
      {"no rates", [](GravityTest& t) { t.Body->SetFallRate(0); }},
      {"does not exist", [](GravityTest& t) { t.Body->SetExists(false); }},
  };
  // Every pass builds a new camera, as one row deletes it, and sets back what a previous row
  // changed. The Translation needs no reset: a row that moved the body would already have failed
  // the check for 5.
  for (const TCase& c : cases) {
    Camera = new TOstrelCamera(&Owner);
    World->SetMainCamera(Camera);
    Body->SetGravity(true);
    Body->SetFallRate(1);
    Body->SetExists(true);
    // Design mode is a global variable and is switched off here, not after the loop, so its row
    // must not be the last one.
    EditorDesignMode = false;
    c.Prepare(*this);
    Step(1);
    EXPECT_FLOAT_EQ(Body->Translation().Data[1], 5) << c.Name;
    // The world must have noticed the deletion and dropped its pointer to the freed camera. The
    // check is tied to the row's name, so renaming the row would switch it off.
    if (std::string(c.Name) == "camera freed") {
      EXPECT_EQ(World->MainCamera(), nullptr);
    }
  }
}

// The camera's up vector is normalized, and the axis it points along, 2 for Z, becomes the one
// that the preferred height and the fall use.
TEST_F(GravityTest, GravityFollowsTheCamerasGravityUp) {
  World->Remove(Ground);
  Camera->SetGravityUp(TVector3(0, 0, 2));
  EXPECT_TRUE(Same(World->GravityUp(), TVector3(0, 0, 1)));
  EXPECT_EQ(World->GravityCoordinate(), 2);
  // Along Z the body is 1 thick: PreferredHeight 0.5.
  EXPECT_FLOAT_EQ(Body->PreferredHeight(), 0.5f);
  Body->SetTranslation(TVector3(0, 0, 10));
  Step(1);
  EXPECT_FLOAT_EQ(Body->Translation().Data[2], 9);  // no ground along Z: falls by FallRate
  EXPECT_FLOAT_EQ(Body->Translation().Data[1], 0);
}

}  // namespace
}  // namespace ostrel
