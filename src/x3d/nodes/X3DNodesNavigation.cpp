// The Navigation component's behaviour: viewpoints (the camera in world space, projections,
// view angles), NavigationInfo, ViewpointGroup, and the grouping nodes Billboard, Collision
// and LOD.
#include "x3d/nodes/X3DNodesNavigation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/OstrelLog.h"
#include "base/OstrelPairedScope.h"
#include "base/OstrelInternalOctree.h"

namespace ostrel {

namespace {

// Compares with 0 exactly, with no tolerance: -0 counts as zero, while a very short vector such as
// (0, 0, 1e-20) does not and is kept as a given direction.
bool ExactlyZero(const TVector3& v) { return v.Data[0] == 0 && v.Data[1] == 0 && v.Data[2] == 0; }

// The first item of `vectors`, or `defaultVector` rotated by `orientation` when there is
// none or the first is exactly zero (then with `zeroWarning`).
TVector3 ViewVector(const TMFVec3f* vectors, const TSFRotation* orientation, const TVector3& defaultVector,
                    const char* zeroWarning) {
  // Only item 0 matters; further items are ignored. A given vector is returned as it is, so
  // `orientation` has an effect only on the default.
  if (vectors->Items().Count() > 0) {
    const TVector3 first = vectors->Items()[0];
    if (!ExactlyZero(first)) return first;
    LogWarning("VRML/X3D", zeroWarning);
  }
  return orientation->RotatedPoint(defaultVector);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Viewpoints

void TAbstractViewpointNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_bind->AddNotification(MakeMethod(this, &TAbstractViewpointNode::SetBindReceive));
  // These four fields are the ones GetView builds its three vectors from, so they share one change
  // kind.
  FdOrientation->SetChangeKind(TX3DChangeKind::chViewpointVectors);
  FdDirection->SetChangeKind(TX3DChangeKind::chViewpointVectors);
  FdUp->SetChangeKind(TX3DChangeKind::chViewpointVectors);
  FdGravityUp->SetChangeKind(TX3DChangeKind::chViewpointVectors);
}

void TAbstractViewpointNode::SetBindReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  PassSetBind(&TX3DEventsEngine::ViewpointStack, value);
}

// The first text that is not empty, in the order description, node name, node type.
std::string TAbstractViewpointNode::DisplayDescription() const {
  if (!FdDescription->Value().empty()) return FdDescription->Value();
  if (!Name().empty()) return Name();
  return X3DType();
}

// A node without a position field counts as standing at the local origin. SetPosition is then
// silently without effect, so a value set need not be read back.
TVector3 TAbstractViewpointNode::GetPosition() const {
  const TSFVec3f* field = GetPositionField();
  return field ? field->Value() : TVector3(0, 0, 0);
}

void TAbstractViewpointNode::SetPosition(const TVector3& value) {
  if (TSFVec3f* field = GetPositionField()) field->Send(value);
}

// Works out the vectors in the node's own space first, then takes them to world space with
// Transform(). The zero checks come before the transformation because a zero vector has no
// direction to normalize. With empty lists and no rotation, the local view looks along (0, 0, -1)
// with up (0, 1, 0).
void TAbstractViewpointNode::GetView(TVector3& position, TVector3& direction, TVector3& up,
                                     TVector3& gravityUp) const {
  position = GetPosition();
  direction = ViewVector(FdDirection, FdOrientation, TVector3(0, 0, -1),
                         "Viewpoint \"direction\" must not be zero, assuming defaults");
  up = ViewVector(FdUp, FdOrientation, TVector3(0, 1, 0), "Viewpoint \"up\" must not be zero, assuming defaults");
  gravityUp = FdGravityUp->Value();
  // Unlike direction and up, a zero gravityUp is replaced without a warning, and `orientation`
  // never turns it.
  if (ExactlyZero(gravityUp)) gravityUp = {0, 1, 0};

  const TMatrix4& m = Transform();
  // The position is transformed as a point, so translation counts; the vectors are transformed as
  // directions, so it does not. They are normalized afterwards because a scale in the matrix
  // changes their length.
  position = m.MultPoint(position);
  direction = m.MultDirection(direction).Normalize();
  up = m.MultDirection(up).Normalize();
  // With gravityTransform off, gravityUp skips the matrix and is taken as already given in world
  // axes, so turning a parent of the viewpoint does not tilt gravity.
  gravityUp = FdGravityTransform->Value() ? m.MultDirection(gravityUp).Normalize() : gravityUp.Normalize();
}

TMatrix4 TAbstractViewpointNode::GetViewMatrix() const {
  TVector3 position, direction, up, gravityUp;
  GetView(position, direction, up, gravityUp);
  return MakeLookDirMatrix(position, direction, up);
}

// The view matrix stands on the right, so it is applied to a point first and the projection
// second.
TMatrix4 TAbstractViewpointNode::GetProjectionViewMatrix() const { return GetProjectionMatrix() * GetViewMatrix(); }

// The constants make the matrix independent of any viewport; the viewport's proportions come in
// through ViewAngles instead.
TMatrix4 TViewpointNode::GetProjectionMatrix() const {
  return MakePerspectiveMatrix(FdFieldOfView->Value(), 1, 1, 100);
}

// The field gives one angle; `axis` decides which side of the viewport it belongs to, and
// OtherAxisAngle derives the other from the side ratio. Both viewport sides must be above 0, since
// each divides the other. The result is (horizontal, vertical).
TVector2 TViewpointNode::ViewAngles(float fieldOfView, TFieldOfViewAxis axis, float viewportWidth,
                                    float viewportHeight) {
  const float widthToHeight = viewportWidth / viewportHeight;
  const float heightToWidth = viewportHeight / viewportWidth;
  float horizontal, vertical;
  switch (axis) {
    case TFieldOfViewAxis::faSmallest: {
      constexpr float Pi = 3.1415927f;
      // Only this case limits the given angle, keeping it above zero and short of pi. In a 400 x
      // 200 viewport an angle of 0.8 becomes the vertical one, and the horizontal is derived with
      // the ratio 2.
      const float angle = std::clamp(fieldOfView, 0.01f, 3.1315928f);
      if (viewportHeight <= viewportWidth) {
        vertical = angle;
        horizontal = OtherAxisAngle(vertical, widthToHeight);
        // When the derived angle exceeds pi it is capped, and the first angle is derived again
        // from the capped one so that the two still belong together. The smaller side may then
        // have another angle than the field gives.
        if (static_cast<double>(horizontal) > std::numbers::pi) {
          horizontal = Pi;
          vertical = OtherAxisAngle(horizontal, heightToWidth);
        }
      } else {
        horizontal = angle;
        vertical = OtherAxisAngle(horizontal, heightToWidth);
        if (static_cast<double>(vertical) > std::numbers::pi) {
          vertical = Pi;
          horizontal = OtherAxisAngle(vertical, widthToHeight);
        }
      }
      break;
    }
    case TFieldOfViewAxis::faLargest:
      // For a square viewport the ratio is 1, so it makes no difference that a tie takes the
      // vertical branch.
      if (viewportWidth > viewportHeight) {
        horizontal = fieldOfView;
        vertical = OtherAxisAngle(horizontal, heightToWidth);
      } else {
        vertical = fieldOfView;
        horizontal = OtherAxisAngle(vertical, widthToHeight);
      }
      break;
    case TFieldOfViewAxis::faHorizontal:
      horizontal = fieldOfView;
      vertical = OtherAxisAngle(horizontal, heightToWidth);
      break;
    case TFieldOfViewAxis::faVertical:
    // An axis value outside the enumeration is handled as vertical, so both angles are set on
    // every path.
    default:
      vertical = fieldOfView;
      horizontal = OtherAxisAngle(vertical, widthToHeight);
      break;
  }
  return {horizontal, vertical};
}

// The field lists minimum x, minimum y, maximum x, maximum y, while the rectangle stores sizes.
// The minimums must be read first, because the sizes are measured from them: -2, -1, 2, 1 gives
// Left -2, Bottom -1, Width 4, Height 2. A maximum below its minimum gives a negative size, which
// AdjustFieldOfView returns unchanged.
TFloatRectangle TOrthoViewpointNode::FieldOfViewRectangle() const {
  const TSingleList& items = FdFieldOfView->Items();
  TFloatRectangle result{-1, -1, 2, 2};
  if (items.Count() > 0) result.Left = items[0];
  if (items.Count() > 1) result.Bottom = items[1];
  if (items.Count() > 2) result.Width = items[2] - result.Left;
  if (items.Count() > 3) result.Height = items[3] - result.Bottom;
  return result;
}

TMatrix4 TOrthoViewpointNode::GetProjectionMatrix() const { return OrthoProjection(FieldOfViewRectangle(), 1, 100); }

namespace {

// [min, min + size] scaled by `scale` around its middle; unchanged, with the log line, when
// the size is negative.
void ScaleExtent(float& min, float& size, float scale) {
  if (size < 0) {
    LogLine("OrthoViewpoint", "OrthoViewpoint.fieldOfView max extent smaller than min extent");
    return;
  }
  // The middle has to be taken before `size` changes. With min -1, size 2 and scale 2, the middle
  // is 0, the size becomes 4 and min -2.
  const float middle = min + size / 2;
  size *= scale;
  min = middle - size / 2;
}

}  // namespace

// Fits the rectangle to the viewport's proportions by enlarging one side around its middle, never
// by shrinking the other, so the whole requested area stays in view. A 2 x 2 rectangle from -1 in
// a 200 x 100 viewport has aspect 1 against 2, so Width becomes 4 and Left -2.
TFloatRectangle TOrthoViewpointNode::AdjustFieldOfView(const TFloatRectangle& rectangle, float viewportWidth,
                                                       float viewportHeight) {
  TFloatRectangle result = rectangle;
  // Written as a negation so that NaN sizes are caught too, along with zero and negative ones; any
  // of them would spoil the division below.
  if (!(result.Width > 0 && result.Height > 0)) {
    LogLine("OrthoViewpoint", "OrthoViewpoint.fieldOfView extent (max-min) is zero");
    return result;
  }
  const float fieldAspect = result.Width / result.Height;
  const float viewportAspect = viewportWidth / viewportHeight;
  if (fieldAspect > viewportAspect)
    ScaleExtent(result.Bottom, result.Height, fieldAspect / viewportAspect);
  else if (fieldAspect < viewportAspect)
    ScaleExtent(result.Left, result.Width, viewportAspect / fieldAspect);
  return result;
}

// ---------------------------------------------------------------------------------------------
// NavigationInfo, ViewpointGroup

void TNavigationInfoNode::AfterCreate() {
  TInherited::AfterCreate();
  EventSet_bind->AddNotification(MakeMethod(this, &TNavigationInfoNode::SetBindReceive));
}

void TNavigationInfoNode::SetBindReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)time;
  PassSetBind(&TX3DEventsEngine::NavigationInfoStack, value);
}

bool NavigationKindFromText(std::string_view text, TNavigationKind& kind) {
  if (text == "WALK") {
    kind = TNavigationKind::nkWalk;
  } else if (text == "FLY") {
    kind = TNavigationKind::nkFly;
  } else if (text == "NONE") {
    kind = TNavigationKind::nkNone;
  } else if (text == "EXAMINE") {
    kind = TNavigationKind::nkExamine;
  } else if (text == "LOOKAT") {
    LogWarning("X3D", "TODO: Navigation type \"LOOKAT\" is not yet supported, treating like \"EXAMINE\"");
    kind = TNavigationKind::nkExamine;
  } else if (text == "ARCHITECTURE" || text == "TURNTABLE") {
    kind = TNavigationKind::nkTurntable;
  } else {
    // "ANY" also returns false, which lets NavigationKindOfNavigationInfo go on to the next value
    // of the list.
    if (text != "ANY") LogWarning("X3D", Format("Unknown NavigationInfo.type \"%s\"", text));
    return false;
  }
  return true;
}

TNavigationKind NavigationKindOfNavigationInfo(const TNavigationInfoNode* navigationInfo) {
  // This start value survives when no text is recognised, because a failed NavigationKindFromText
  // leaves `kind` alone. "ANY", "FLY" gives nkFly, and "ANY" by itself gives nkExamine.
  TNavigationKind kind = TNavigationKind::nkExamine;
  if (navigationInfo) {
    const TOstrelStringList& types = navigationInfo->FdType->Items();
    for (int64_t i = 0; i < types.Count(); ++i)
      if (NavigationKindFromText(types[i], kind)) break;
  }
  return kind;
}

bool TransitionAnimates(const TNavigationInfoNode* navigationInfo) {
  if (!navigationInfo) return true;
  const TOstrelStringList& types = navigationInfo->FdTransitionType->Items();
  // The loop stops at the first deciding value, so unknown texts after it give no warning.
  for (int64_t i = 0; i < types.Count(); ++i) {
    const std::string& type = types[i];
    if (type == "TELEPORT") return false;
    if (type == "LINEAR" || type == "ANIMATE") return true;
    LogWarning("X3D", Format("Unrecognized transitionType \"%s\"", type));
  }
  return true;
}

void* TViewpointGroupNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  // A non-null result from `func` ends the enumeration and is passed up, so the children are
  // visited only when the inherited part found nothing.
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return FdChildren->Enumerate(func);
}

// ---------------------------------------------------------------------------------------------
// Billboard

void TBillboardNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TBillboardNodeTransformFunctionality>(this));
}

// Only stores the camera, in world space; the rotation is worked out from it when
// ApplyTransformation next runs.
void TBillboardNode::CameraChanged(const TVector3& position, const TVector3& direction, const TVector3& up) {
  FCameraPosition = position;
  FCameraDirection = direction;
  FCameraUp = up;
  FCameraKnown = true;
}

void* TBillboardNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  return FdChildren->Enumerate(func);
}

// Appends a rotation that turns the children to the camera. With an axis they turn about it
// towards the camera's position; with a zero axis they align to the camera's direction and up.
// Every early return comes before `transformation` is touched, leaving the children unrotated but
// the matrix pair consistent.
void TBillboardNode::TBillboardNodeTransformFunctionality::ApplyTransformation(TTransformation& transformation) {
  const TBillboardNode* node = Parent();
  if (!node->FCameraKnown) return;
  TMatrix4 rotation, inverseRotation;
  const TVector3 axis = node->FdAxisOfRotation->Value();
  if (!axis.IsPerfectlyZero()) {
    // The axis is in local coordinates, so the camera is brought there before the two are
    // combined.
    const TVector3 camera = transformation.InverseTransform.MultPoint(node->FCameraPosition);
    // The plane passes through the local origin at right angles to the axis. Projecting local Z
    // and the camera onto it leaves just the turn about the axis: for axis (0, 1, 0) and camera
    // (5, 3, 0) they become (0, 0, 1) and (5, 0, 0), a quarter turn.
    const TVector4 plane(axis, 0);
    const TVector3 front = PointOnPlaneClosestToPoint(plane, TVector3(0, 0, 1));
    const TVector3 towardsCamera = PointOnPlaneClosestToPoint(plane, camera);
    // No angle is defined when the axis runs along local Z or the camera lies on the axis, as a
    // projection then shrinks to zero.
    if (front.IsZero() || towardsCamera.IsZero()) return;
    float angle;
    try {
      angle = SignedAngleBetweenVectors(front, towardsCamera, axis);
    } catch (const EVectorInvalidOp&) {
      return;
    }
    // An axis of length 0 that is not bytewise zero (-0 components) projects onto no plane.
    if (!std::isfinite(angle)) return;
    MakeRotationMatrixPair(angle, axis, rotation, inverseRotation);
  } else {
    TVector3 direction = transformation.InverseTransform.MultDirection(node->FCameraDirection).Normalize();
    const TVector3 up = transformation.InverseTransform.MultDirection(node->FCameraUp).Normalize();
    MakeVectorOrthogonalInPlane(direction, up);
    // Unit length also when the camera looked along its up (the fallback vector is not).
    direction = direction.Normalize();
    const TVector3 side = TVector3::CrossProduct(direction, up);
    // Local Z is pointed against the viewing direction, so the children's front faces the viewer.
    // For direction (0, 0, -1) and up (0, 1, 0), the side is (1, 0, 0) and the rotation is the
    // identity.
    rotation = ToCoordinateSystemMatrix(side, up, -direction);
    if (!TryMatrixInverseViaDouble(rotation, inverseRotation)) return;
  }
  // The rotation goes on the right of Transform, so it acts on the children first; its inverse
  // must therefore go on the left of InverseTransform. Changing one without the other breaks the
  // pair.
  transformation.Transform = transformation.Transform * rotation;
  transformation.InverseTransform = inverseRotation * transformation.InverseTransform;
}

// ---------------------------------------------------------------------------------------------
// Collision

void TCollisionNode::AfterCreate() {
  TInherited::AfterCreate();
  // "collide" is the VRML 97 name of this field.
  FdEnabled->AddAlternativeName("collide", 2);
}

// Visits proxy and children whatever `enabled` says; DirectEnumerateActiveForTraverse is the one
// that tells the cases apart.
void* TCollisionNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = FdProxy->Enumerate(func)) return result;
  return FdChildren->Enumerate(func);
}

// Enabled with a proxy, the proxy is visited as invisible and the children as not colliding, so
// one replaces the other for collisions. Enabled without a proxy, the children are visited with
// the state unchanged. Disabled, the proxy is skipped and the children do not collide.
void* TCollisionNode::DirectEnumerateActiveForTraverse(const TEnumerateChildrenFunction& func,
                                                       TX3DGraphTraverseStateStack* stateStack) {
  TX3DGraphTraverseState* state = stateStack->Top();
  if (FdEnabled->Value()) {
    if (FdProxy->Value()) {
      {
        // The inner block ends this scope before the children are visited; otherwise they would be
        // marked invisible as well.
        const TPairedScope<uint32_t> invisible(state->InvisibleDepth);
        if (void* result = FdProxy->Enumerate(func)) return result;
      }
      const TPairedScope<uint32_t> noCollision(state->NoCollisionDepth);
      return FdChildren->Enumerate(func);
    }
    return FdChildren->Enumerate(func);
  }
  const TPairedScope<uint32_t> noCollision(state->NoCollisionDepth);
  return FdChildren->Enumerate(func);
}

// A Box is centred on its origin, so a Transform moves it into place: a box from (0, 0, 0) to (2,
// 4, 6) gets size (2, 4, 6) and translation (1, 2, 3). An empty box still gives a proxy, a
// Transform without children, so with `enabled` on nothing collides, neither proxy nor children.
void TCollisionNode::SetBoxProxy(const TBox3D& box) {
  NodeOwner<TTransformNode> transform = TX3DNode::Create<TTransformNode>({}, BaseUrl());
  if (!box.IsEmpty()) {
    transform->FdTranslation->SetValue(box.Center());
    NodeOwner<TBoxNode> boxGeometry = TX3DNode::Create<TBoxNode>({}, BaseUrl());
    boxGeometry->FdSize->SetValue(box.Size());
    NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>({}, BaseUrl());
    shape->FdGeometry->SetValue(boxGeometry.get());
    transform->FdChildren->Add(shape.get());
  }
  FdProxy->Send(transform.get());
}

void TCollisionNode::SetChildrenWithBoxProxy(TX3DNode* child, const TBox3D& box) {
  // Holds on to `child` while the list is cleared, as the list may be what keeps it alive when it
  // is already a child of this node.
  const KeepExisting keepChild(child);
  SetBoxProxy(box);
  FdChildren->Clear();
  if (child) FdChildren->Add(child);
}

// ---------------------------------------------------------------------------------------------
// LOD

void TLODNode::AfterCreate() {
  TInherited::AfterCreate();
  // "level" is the VRML 97 name of this field.
  FdChildren->AddAlternativeName("level", 2);
}

// Only the first level counts as active here, independent of the camera; LevelForCamera makes the
// choice by distance. The first item may be null, and then nothing is visited.
void* TLODNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (FdChildren->Count() == 0) return nullptr;
  TX3DNode* first = FdChildren->Items(0);
  return first ? func(this, first) : nullptr;
}

// The distance is measured in the node's local space, so a scale above the node also changes where
// levels switch. Without children or ranges the level is 0, which for an empty node is not a valid
// child index.
int32_t TLODNode::LevelForCamera(const TMatrix4& inverseTransform, const TVector3& cameraPosition) const {
  const TSingleList& ranges = FdRange->Items();
  if (FdChildren->Count() == 0 || ranges.Count() == 0) return 0;
  TVector3 camera;
  try {
    camera = inverseTransform.MultPoint(cameraPosition);
  } catch (const ETransformedResultInvalid& e) {
    LogWarning("VRML/X3D", Format("Cannot transform camera position %s to LOD node local coordinate space, "
                                  "transformation results in direction (not point): %s",
                                  cameraPosition.ToString(), e.Message()));
    return 0;
  }
  float t;
  const int32_t level = KeyRange(ranges, DistanceBetweenPoints(camera, FdCenter->Value()), t);
  // There may be more ranges than children, so a level past the end falls back to the last child:
  // with two children, level 2 becomes 1. The early return for no children keeps the upper bound
  // from being -1.
  return static_cast<int32_t>(std::min<int64_t>(level, FdChildren->Count() - 1));
}

// ---------------------------------------------------------------------------------------------
// TrevoNavigationInfo and TrevoOctreeProperties: the octree limits a world asks for

TTrevoOctreePropertiesNode* TTrevoNavigationInfoNode::OctreeProperties(int32_t Kind) const {
  TSFNode* field = nullptr;
  switch (Kind) {
    case 0: field = FdOctreeRendering; break;
    case 1: field = FdOctreeDynamicCollisions; break;
    case 2: field = FdOctreeVisibleTriangles; break;
    case 3: field = FdOctreeStaticCollisions; break;
    default: return nullptr;
  }
  TX3DNode* node = field->Value();
  return node && node->Is<TTrevoOctreePropertiesNode>() ? static_cast<TTrevoOctreePropertiesNode*>(node) : nullptr;
}

// -1 leaves the caller's limit as it is, silently; a lower value does too, but with a warning.
// Zero is taken as a real limit. The two fields are independent: maxDepth 5 with leafCapacity -1
// replaces only MaxDepth.
void TTrevoOctreePropertiesNode::OverrideLimits(TOctreeLimits& Limits) const {
  auto take = [](int32_t value, int32_t& target, const char* warning) {
    if (value >= 0)
      target = value;
    else if (value < -1)
      LogWarning("VRML/X3D", warning);
  };
  take(FdMaxDepth->Value(), Limits.MaxDepth, "TrevoOctreeProperties.maxDepth must be >= -1");
  take(FdLeafCapacity->Value(), Limits.LeafCapacity, "TrevoOctreeProperties.leafCapacity must be >= -1");
}

}  // namespace ostrel
