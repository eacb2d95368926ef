// Shared pieces of the transform tests: a log capture, fakes of the renderer's interfaces,
// and test leaves (a sphere that answers the local collision queries, a ground plane, a box
// that records what it is asked and how it is rendered).
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelTimeUtils.h"
#include "transform/OstrelCameras.h"
#include "transform/OstrelTransform.h"
#include "transform/OstrelTransformModules.h"
#include "ui/OstrelComponentSerialize.h"

namespace ostrel::testing_transform {

// Collects log lines and warnings while it lives (starting the log into memory when needed).
struct TLogCapture {
  std::vector<std::string> Lines;
  struct TWarning {
    std::string Category, Message;
  };
  std::vector<TWarning> Warnings;
  // The handlers are kept as fields because the destructor must pass to Remove the same values
  // that the constructor passed to Add.
  TLogEvent LogHandler;
  TWarningEvent WarningHandler;

  TLogCapture() {
    // Static, because the log holds a pointer to this stream and stays started after the capture
    // that created it is gone.
    static TStringStream sink;
    if (!LogInitialized()) InitializeLog(&sink);
    // Both handlers hold this object's address, so they must be unregistered before it goes away;
    // the destructor does that.
    LogHandler = TLogEvent::Make([this](const std::string& s) { Lines.push_back(s); });
    WarningHandler = TWarningEvent::Make(
        [this](const std::string& c, const std::string& m) { Warnings.push_back({c, m}); });
    ApplicationProperties()->OnLog.Add(LogHandler);
    ApplicationProperties()->OnWarning.Add(WarningHandler);
  }
  ~TLogCapture() {
    ApplicationProperties()->OnLog.Remove(LogHandler);
    ApplicationProperties()->OnWarning.Remove(WarningHandler);
  }
  // Matches text anywhere in a line, and a line that contains it twice still counts once.
  int CountLines(const std::string& text) const {
    int n = 0;
    for (const std::string& l : Lines)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
};

// Starts a new application frame (a world root updates once per frame).
inline void NextFrame() {
  // Static, so that successive calls advance one frame counter instead of starting a new one each
  // time.
  static TFramesPerSecond frames;
  frames.UpdateFrame();
}

// A new frame, then the root's update.
inline void UpdateWorld(TOstrelTransform& world, float seconds) {
  NextFrame();
  // The world's answer is dropped here; a test that needs the remove request has to call Update
  // itself.
  TRemoveRequest request = TRemoveRequest::rrNone;
  world.Update(seconds, request);
}

// Starts the transform module (and the design-file registry) for each test.
class TransformTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Finalizing first makes each test start from a fresh registry, even if something had already
    // initialized it.
    FinalizeOstrelComponentSerialize();
    InitializeOstrelComponentSerialize();
    InitializeModuleSteps(TransformModuleSteps());
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp. Owner is a member of the fixture, so the
    // components it owns are still alive at this point and are freed only afterwards.
    FinalizeModuleSteps(TransformModuleSteps());
    FinalizeOstrelComponentSerialize();
    // This flag is global, so a test that switches it on would otherwise change the tests that run
    // after it.
    EditorDesignMode = false;
  }
  // Owns everything a test creates; freed after the test's locals.
  TComponent Owner{nullptr};
};

// A world root with a main camera, for each test.
class WorldTest : public TransformTest {
protected:
  void SetUp() override {
    // The base step comes first so that the modules are started before the root and camera are
    // created.
    TransformTest::SetUp();
    World = new TOstrelAbstractRootTransform(&Owner);
    Camera = new TOstrelCamera(&Owner);
    World->SetMainCamera(Camera);
  }

public:
  TOstrelAbstractRootTransform* World = nullptr;
  TOstrelCamera* Camera = nullptr;
};

class TFakeRenderParams : public TRenderParams {
public:
  // Null here means no base lights, whichever transform is asked about.
  TLightInstancesList* BaseLights(TOstrelTransform*) override { return nullptr; }
};

class TFakeShadowVolumeRenderer : public TBaseShadowVolumeRenderer {};

// Records every render and shadow-volume render it receives; has a fixed local box.
class TRecordingLeaf : public TOstrelTransform {
public:
  using TOstrelTransform::TOstrelTransform;
  // One LocalRender call, stored by value so that it stays readable after the params have changed
  // or gone. Frustum holds real data only when HasFrustum is true.
  struct TRender {
    TMatrix4 Transform, InverseTransform;
    bool TransformIdentity;
    bool HasFrustum;
    TFrustum Frustum;
  };
  std::vector<TRender> Renders;
  struct TShadow {
    bool ParentIsIdentity;
    TMatrix4 ParentTransform;
  };
  std::vector<TShadow> Shadows;
  TBox3D Box = TBox3D::Empty();
  int GLCloses = 0;
  // The -1 tells "never landed" apart from a landing with a fall of 0. Later landings overwrite
  // the height, while LandedCount keeps adding up.
  float LandedHeight = -1;
  int LandedCount = 0;

  void LocalRender(TRenderParams& params) override {
    if (!GetVisible()) return;
    // Transform and InverseTransform are dereferenced unchecked, so a test that builds its own
    // params must set both; only Frustum may be null.
    TRender r{*params.Transform, *params.InverseTransform, params.TransformIdentity, params.Frustum != nullptr, {}};
    if (params.Frustum) r.Frustum = *params.Frustum;
    Renders.push_back(r);
    TOstrelTransform::LocalRender(params);
  }
  void LocalRenderShadowVolume(TBaseShadowVolumeRenderer& renderer, bool identity, const TMatrix4& parent) override {
    // Recorded without a visibility check, unlike LocalRender, so a hidden leaf still shows up in
    // Shadows.
    Shadows.push_back({identity, parent});
    TOstrelTransform::LocalRenderShadowVolume(renderer, identity, parent);
  }
  TBox3D LocalBoundingBox() const override {
    if (!GetExists()) return TBox3D::Empty();
    TBox3D b = TOstrelTransform::LocalBoundingBox();
    b.Include(Box);
    return b;
  }
  void GLContextClose() override { ++GLCloses; }
  void Landed(float heightFallen) override {
    LandedHeight = heightFallen;
    ++LandedCount;
  }
};

// A sphere of Radius around its local origin, answering every local query itself (and
// through its children), and remembering the arguments of the last query in its own space.
class TSphereLeaf : public TOstrelTransform {
public:
  TSphereLeaf(TComponent* owner, float radius) : TOstrelTransform(owner), Radius(radius) {}
  float Radius;
  // Serves as an identity: tests can compare a returned triangle pointer with its address. The
  // pointer is valid only while the leaf lives.
  TTriangle Ground{};
  // Written by the move, 3D sphere and ray queries, before any collision or pickable check, so a
  // leaf that refuses to collide still records them. The 2D sphere query updates only LastRadius;
  // the height, segment, box and point queries update nothing.
  TVector3 LastPoint, LastDirection;
  float LastRadius = 0;

  // The surface counts as inside: with Radius 1 and extra 0.5, a point 1.5 from the origin is a
  // hit.
  bool Inside(const TVector3& p, float extra) const { return p.Length() <= Radius + extra; }

  bool LocalHeightCollision(const TVector3& position, const TVector3& gravityUp, const TTriangleIgnoreFunc& f,
                            float& aboveHeight, TTriangle*& aboveGround) override {
    // The base call must run first, because it fills aboveHeight, which the sphere's own distance
    // is then compared with. The sphere wins only when strictly nearer; otherwise the base result
    // stands.
    const bool children = TOstrelTransform::LocalHeightCollision(position, gravityUp, f, aboveHeight, aboveGround);
    if (!GetCollides()) return children;
    float t;
    if (RayHit(position, -gravityUp, t) && t < aboveHeight) {
      aboveHeight = t;
      aboveGround = &Ground;
      return true;
    }
    return children;
  }
  bool LocalMoveSlideCollision(const TVector3& oldPos, const TVector3& proposedNewPos, TVector3& newPos,
                               bool isRadius, float radius, const TBox3D&, const TBox3D&,
                               const TTriangleIgnoreFunc&) override {
    LastPoint = proposedNewPos;
    LastRadius = radius;
    // There is no sliding: the proposed position is returned unchanged even when the move is
    // refused, so callers must look at the result.
    newPos = proposedNewPos;
    (void)oldPos;
    return !GetCollides() || !Inside(proposedNewPos, isRadius ? radius : 0);
  }
  bool LocalMoveAllowed(const TVector3&, const TVector3& newPos, bool isRadius, float radius, const TBox3D&,
                        const TBox3D&, const TTriangleIgnoreFunc&) override {
    LastPoint = newPos;
    LastRadius = radius;
    return !GetCollides() || !Inside(newPos, isRadius ? radius : 0);
  }
  bool LocalSegmentCollision(const TVector3& pos1, const TVector3& pos2, const TTriangleIgnoreFunc& f,
                             bool lineOfSight) override {
    // A line-of-sight query needs the leaf only to exist, while an ordinary one needs it to
    // collide.
    if (!(lineOfSight ? GetExists() : GetCollides())) return false;
    float t;
    // RayHit normalises the direction, so t is a distance and must be checked against the
    // segment's length. With Radius 1, going from (0,3,0) to (0,1.5,0) gives t = 2 but a length of
    // 1.5, so the sphere is not hit.
    if (RayHit(pos1, pos2 - pos1, t) && t <= (pos2 - pos1).Length()) return true;
    return TOstrelTransform::LocalSegmentCollision(pos1, pos2, f, lineOfSight);
  }
  bool LocalSphereCollision(const TVector3& pos, float radius, const TTriangleIgnoreFunc& f) override {
    LastPoint = pos;
    LastRadius = radius;
    if (!GetCollides()) return false;
    return Inside(pos, radius) || TOstrelTransform::LocalSphereCollision(pos, radius, f);
  }
  bool LocalSphereCollision2D(const TVector2& pos, float radius, const TTriangleIgnoreFunc& f,
                              TCollisionChain* details) override {
    LastRadius = radius;
    if (!GetCollides()) return false;
    if (pos.Length() <= Radius + radius) {
      // The chain is optional, and this leaf adds itself only for its own hit, not for one found
      // by the base call.
      if (details) details->Add(this);
      return true;
    }
    return TOstrelTransform::LocalSphereCollision2D(pos, radius, f, details);
  }
  bool LocalPointCollision2D(const TVector2& point, const TTriangleIgnoreFunc& f) override {
    if (!GetCollides()) return false;
    return point.Length() <= Radius || TOstrelTransform::LocalPointCollision2D(point, f);
  }
  bool LocalBoxCollision(const TBox3D& box, const TTriangleIgnoreFunc& f) override {
    if (!GetCollides()) return false;
    return box.SphereCollision(TVector3(0, 0, 0), Radius) || TOstrelTransform::LocalBoxCollision(box, f);
  }
  std::unique_ptr<TRayCollision> LocalRayCollision(const TVector3& origin, const TVector3& direction,
                                                   const TTriangleIgnoreFunc& f) override {
    LastPoint = origin;
    LastDirection = direction;
    // Rays depend on being pickable, not on colliding as the other queries do.
    if (!GetPickable()) return nullptr;
    float t;
    // The base is asked only when the ray misses this sphere, so a sphere hit is returned even if
    // something nearer lies among the children.
    if (!RayHit(origin, direction, t)) return TOstrelTransform::LocalRayCollision(origin, direction, f);
    auto result = std::make_unique<TRayCollision>();
    result->Distance = t;
    TRayCollisionNode node;
    node.Item = this;
    // Distance t is measured along the unit direction, so the direction is normalised here too,
    // while RayDirection below keeps the vector as passed in.
    node.Point = origin + direction.Normalize() * t;
    node.Triangle = &Ground;
    node.RayOrigin = origin;
    node.RayDirection = direction;
    result->Add(node);
    return result;
  }
  TBox3D LocalBoundingBox() const override {
    if (!GetExists()) return TBox3D::Empty();
    TBox3D b = TOstrelTransform::LocalBoundingBox();
    b.Include(TBox3D(TVector3(-Radius, -Radius, -Radius), TVector3(Radius, Radius, Radius)));
    return b;
  }

  // The distance along the normalised direction to the sphere's surface (from outside).
  bool RayHit(const TVector3& origin, const TVector3& direction, float& t) const {
    const TVector3 d = direction.Normalize();
    // Solves t*t + 2*b*t + c = 0 for the points at Radius from the origin. From (0,3,0) looking
    // down at Radius 1: b = -3, c = 8, disc = 1, so t = 3 - 1 = 2.
    const float b = TVector3::DotProduct(origin, d);
    const float c = origin.LengthSqr() - Radius * Radius;
    const float disc = b * b - c;
    if (disc < 0) return false;
    t = -b - std::sqrt(disc);
    // A negative near root means the origin is inside or past the sphere, so the far root is
    // tried. From the centre with Radius 1, t goes from -1 to 1. If that is negative too, the
    // sphere lies behind and the result is false; t is meaningful only on true.
    if (t < 0) t = -b + std::sqrt(disc);
    return t >= 0;
  }
};

// The ground: height above the plane y = Level for points above it.
class TGroundPlane : public TOstrelTransform {
public:
  using TOstrelTransform::TOstrelTransform;
  float Level = 0;
  TTriangle Triangle{};
  bool LocalHeightCollision(const TVector3& position, const TVector3&, const TTriangleIgnoreFunc&,
                            float& aboveHeight, TTriangle*& aboveGround) override {
    // The outputs are reset before any test, so a miss leaves the largest float and a null
    // triangle. With Level 1, a point at y = 3.5 gets height 2.5, and one exactly on the plane
    // gets 0. The up vector is ignored and children are not asked.
    aboveHeight = std::numeric_limits<float>::max();
    aboveGround = nullptr;
    if (!GetCollides() || position.Data[1] < Level) return false;
    aboveHeight = position.Data[1] - Level;
    aboveGround = &Triangle;
    return true;
  }
};

// Writes what it was told into shared counters.
class TCountingBehavior : public TOstrelBehavior {
  OSTREL_CLASS(TCountingBehavior, TOstrelBehavior)
public:
  explicit TCountingBehavior(TComponent* owner) : TOstrelBehavior(owner) {}
  ~TCountingBehavior() override {
    // Freed is optional; when set, the bool it points to must outlive this behavior.
    if (Freed) *Freed = true;
  }
  int Updates = 0, ParentChanges = 0;
  TRemoveRequest Answer = TRemoveRequest::rrNone;
  bool* Freed = nullptr;
  void Update(float, TRemoveRequest& removeMe) override {
    ++Updates;
    // Answer is handed back on each update, so a test can set it beforehand to have the behavior
    // ask for removal.
    removeMe = Answer;
  }
  void ParentChanged() override { ++ParentChanges; }
};

// Exact equality of vectors (byte for byte, so -0 differs from 0).
inline bool Same(const TVector3& a, const TVector3& b) { return TVector3::PerfectlyEquals(a, b); }
inline bool Same(const TVector4& a, const TVector4& b) { return TVector4::PerfectlyEquals(a, b); }

// Suits results of float arithmetic, where rounding can defeat an exact comparison such as Same.
inline bool MatrixNear(const TMatrix4& a, const TMatrix4& b, float epsilon = 1e-4f) {
  return TMatrix4::Equals(a, b, epsilon);
}

inline bool VectorNear(const TVector3& a, const TVector3& b, float epsilon = 1e-4f) {
  return TVector3::Equals(a, b, epsilon);
}

}  // namespace ostrel::testing_transform
