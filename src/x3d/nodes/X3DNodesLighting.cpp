// The Lighting component's behaviour: the scope of lights during traversal, the light
// instances with their world values, and the shadow-map camera of punctual lights; with the
// VRML 1.0 lights, which share these classes.
#include <algorithm>
#include <cmath>

#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

// The direction transformed by `transform`, normalised when not of length 0.
TVector3 WorldDirection(const TMatrix4& transform, const TVector3& direction) {
  // MultDirection leaves out the translation, which must not affect a direction. Scaling can
  // change the length, hence the normalisation.
  return transform.MultDirection(direction).Normalize();
}

// No tolerance: only a vector left at exactly zero counts as not given.
bool ExactlyZero(const TVector3& v) { return v.Data[0] == 0 && v.Data[1] == 0 && v.Data[2] == 0; }

// The scope of a VRML 1.0 light: the separator it stands in unless it is global.
TAbstractLightNode::TLightScope VRML1Scope(const TSFBool* global) {
  return global->Value() ? TAbstractLightNode::TLightScope::lsGlobal : TAbstractLightNode::TLightScope::lsLocalVRML1;
}

float CutOffDegrees(float cutOffAngle) {
  // Turns radians into degrees and caps the result: 0.5 gives about 28.6, while 2 would give 114.6
  // and becomes 90.
  return std::min(90.0f, static_cast<float>(cutOffAngle * 57.29577951308232));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TAbstractLightNode

TAbstractLightNode::TLightScope TAbstractLightNode::Scope() const {
  return FdGlobal->Value() ? TLightScope::lsGlobal : TLightScope::lsLocal;
}

// Captures the light together with the transformation of the place where it is met in the
// traversal, so a node used in several places yields a separate instance for each.
TLightInstance TAbstractLightNode::MakeLightInstance(const TX3DGraphTraverseState& state) const {
  TLightInstance instance;
  instance.Node = const_cast<TAbstractLightNode*>(this);
  instance.LightTransform = state.ModelTransform.Transform;
  instance.LightScale = state.ModelTransform.Scale;
  instance.InWorldSpace = false;
  // Has to come after the transformation and scale are set: the overrides of UpdateLightInstance
  // derive the world values from them.
  UpdateLightInstance(instance);
  return instance;
}

// The fourth component tells the two kinds apart: 1 for a position, 0 for a direction. A spot
// light is positional, so it is treated by its location although it has a direction as well.
TVector4 TAbstractLightNode::ShadowVolumesLightPosition(const TMatrix4& transform) const {
  if (const auto* positional = dynamic_cast<const TAbstractPositionalLightNode*>(this))
    return {transform.MultPoint(positional->FdLocation->Value()), 1};
  if (const auto* directional = dynamic_cast<const TAbstractDirectionalLightNode*>(this))
    return {WorldDirection(transform, directional->FdDirection->Value()), 0};
  throw Exception(Format("TOstrelSceneCore.MainLightForShadows: light node \"%s\" cannot be used to cast shadows, "
                         "it has no position and no direction",
                         X3DType()));
}

void TAbstractLightNode::BeforeTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::BeforeTraverse(stateStack);
  // Remembered for use outside the traversal, when the state stack is gone. A node used several
  // times keeps the transformation of its latest visit.
  FTransformation = stateStack->Top()->ModelTransform;
}

void TAbstractLightNode::MiddleTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::MiddleTraverse(stateStack);
  // A VRML 1.0 local light is added when the traversal reaches it, so it lights what follows it in
  // the same state and not what came before.
  if (Scope() == TLightScope::lsLocalVRML1) {
    TX3DGraphTraverseState* state = stateStack->Top();
    state->AddLight(MakeLightInstance(*state));
  }
}

// Called for the group that holds the light, before the group's children, so a local light reaches
// all its siblings, including those listed ahead of it. Global lights are added neither here nor
// in MiddleTraverse.
void TAbstractLightNode::GroupBeforeTraverse(TX3DGraphTraverseState* state, bool& wasPointingDeviceSensor) {
  TInherited::GroupBeforeTraverse(state, wasPointingDeviceSensor);
  if (Scope() == TLightScope::lsLocal) state->AddLight(MakeLightInstance(*state));
}

// ---------------------------------------------------------------------------------------------
// TAbstractPunctualLightNode

void TAbstractPunctualLightNode::BoxDistances(const TBox3D& box, float& minDistance, float& maxDistance) const {
  // An empty box has no extent to measure, so both distances become 0.
  if (box.IsEmpty()) {
    minDistance = 0;
    maxDistance = 0;
    return;
  }
  // Distances are measured along the light's direction from its projection location, both in world
  // space like the box.
  box.DistancesAlongDirection(ProjectionWorldLocation(), ProjectionWorldDirection(), minDistance, maxDistance);
}

TVector3 TAbstractPunctualLightNode::ProjectionWorldLocation() const {
  return Transform().MultPoint(ProjectionLocationLocal());
}

TVector3 TAbstractPunctualLightNode::ProjectionWorldDirection() const {
  // The length is not normalised here; GetProjectionVectors does that for its own result.
  return Transform().MultDirection(ProjectionDirectionLocal());
}

// Builds the axes of the light's camera in world space: direction, side and up come out as unit
// vectors at right angles, whatever the up field holds.
void TAbstractPunctualLightNode::GetProjectionVectors(TVector3& position, TVector3& direction, TVector3& side,
                                                      TVector3& up) const {
  position = ProjectionWorldLocation();
  direction = ProjectionWorldDirection();
  up = FdUp->Value();
  // An up vector left at zero means Y up. It is replaced before the transformation, so the default
  // turns with the light.
  if (ExactlyZero(up)) up = {0, 1, 0};
  up = Transform().MultDirection(up);
  // A parallel up would make the cross product below zero and leave no side vector.
  if (VectorsParallel(up, direction)) up = SomeOrthogonalVector(direction);
  side = TVector3::CrossProduct(direction, up).Normalize();
  direction = direction.Normalize();
  // Computed again from the two unit vectors, which straightens a slanted up: direction (0, 0, -1)
  // with up (0, 1, -1) gives side (1, 0, 0) and up (0, 1, 0).
  up = TVector3::CrossProduct(side, direction);
}

TMatrix4 TAbstractPunctualLightNode::ProjectorMatrix() const {
  // The order matters: a point is first taken into the light's view, then projected.
  return ProjectionMatrix() * ProjectionModelviewMatrix();
}

TMatrix4 TAbstractPunctualLightNode::ProjectionViewMatrixFromVectors() const {
  TVector3 position, direction, side, up;
  GetProjectionVectors(position, direction, side, up);
  return ViewMatrixFromAxes(position, direction, side, up);
}

TMatrix4 TAbstractPunctualLightNode::ProjectionViewRotationMatrixFromVectors() const {
  TVector3 position, direction, side, up;
  GetProjectionVectors(position, direction, side, up);
  // Only the orientation is used; the position is fetched because GetProjectionVectors returns all
  // four, and is then dropped.
  return MakeLookDirMatrixFast(direction, up);
}

// Zero stands for a distance that was not given and is replaced by 1 for near and 100 for far. Any
// other value passes unchanged, with no check that near lies before far.
void TAbstractPunctualLightNode::ProjectionNearFar(float& zNear, float& zFar) const {
  zNear = FdProjectionNear->Value();
  if (zNear == 0) zNear = 1;
  zFar = FdProjectionFar->Value();
  if (zFar == 0) zFar = 100;
}

TMatrix4 TAbstractPunctualLightNode::PerspectiveProjection(float fieldOfView) const {
  float zNear, zFar;
  ProjectionNearFar(zNear, zFar);
  // The aspect ratio 1 makes the shadow map's view square.
  return MakePerspectiveMatrix(fieldOfView, 1, zNear, zFar);
}

// ---------------------------------------------------------------------------------------------
// TAbstractDirectionalLightNode

void TAbstractDirectionalLightNode::UpdateLightInstance(TLightInstance& instance) const {
  // A directional light has no location or radius, so the direction is its one world value.
  instance.WorldDirection = WorldDirection(instance.LightTransform, FdDirection->Value());
}

TMatrix4 TAbstractDirectionalLightNode::ProjectionMatrix() const {
  float zNear, zFar;
  ProjectionNearFar(zNear, zFar);
  // The rectangle holds left, bottom, right, top. All zeros means not given and is replaced by a
  // 20 by 20 square around the axis.
  TVector4 rectangle = FdProjectionRectangle->Value();
  if (rectangle.Data[0] == 0 && rectangle.Data[1] == 0 && rectangle.Data[2] == 0 && rectangle.Data[3] == 0)
    rectangle = {-10, -10, 10, 10};
  // TFloatRectangle takes a corner and a size, so the far corner is turned into width and height:
  // -10 and 10 give 20.
  const TFloatRectangle dimensions{rectangle.Data[0], rectangle.Data[1], rectangle.Data[2] - rectangle.Data[0],
                                   rectangle.Data[3] - rectangle.Data[1]};
  return OrthoProjection(dimensions, zNear, zFar);
}

// Negated because, with w = 0, the vector points towards the light, while the field tells where
// the light shines.
TVector4 TAbstractDirectionalLightNode::HomogeneousPosition() const { return {-FdDirection->Value(), 0}; }

// ---------------------------------------------------------------------------------------------
// TAbstractPositionalLightNode, TAbstractPointLightNode

void TAbstractPositionalLightNode::AfterCreate() {
  TInherited::AfterCreate();
  // Positional lights start out global; a value read for the node later still replaces this one.
  FdGlobal->SetValue(true);
}

void TAbstractPositionalLightNode::UpdateLightInstance(TLightInstance& instance) const {
  instance.WorldLocation = instance.LightTransform.MultPoint(FdLocation->Value());
  // The radius grows with the scale of the transformation: 100 under a scale of 2 reaches 200 in
  // world units.
  instance.WorldRadius = FdRadius->Value() * instance.LightScale;
}

TVector4 TAbstractPositionalLightNode::HomogeneousPosition() const { return {FdLocation->Value(), 1}; }

// False when the factors leave the intensity constant: (1, 0, 0), and also (0, 0, 0). Any linear
// or quadratic part makes it true, as does a constant other than 0 or 1.
bool TAbstractPositionalLightNode::HasAttenuation() const {
  const TVector3 a = FdAttenuation->Value();
  return !((a.Data[0] == 1 || a.Data[0] == 0) && a.Data[1] == 0 && a.Data[2] == 0);
}

void TAbstractPointLightNode::BoxDistances(const TBox3D& box, float& minDistance, float& maxDistance) const {
  if (box.IsEmpty()) {
    minDistance = 0;
    maxDistance = 0;
    return;
  }
  box.PointCornerDistancesSqr(ProjectionWorldLocation(), minDistance, maxDistance);
}

// ---------------------------------------------------------------------------------------------
// TSpotLightNode

void TSpotLightNode::UpdateLightInstance(TLightInstance& instance) const {
  // The inherited call fills in the world location and radius; a spot light adds its direction.
  TInherited::UpdateLightInstance(instance);
  instance.WorldDirection = WorldDirection(instance.LightTransform, FdDirection->Value());
}

TMatrix4 TSpotLightNode::ProjectionMatrix() const {
  const float angle = FdProjectionAngle->Value();
  // The cut-off angle is measured from the axis to the edge of the cone, so the full field of view
  // is twice that: 0.6 gives 1.2. An explicit positive projection angle wins.
  return PerspectiveProjection(angle <= 0 ? 2 * FdCutOffAngle->Value() : angle);
}

float TSpotLightNode::CutOffAngleDegrees() const { return CutOffDegrees(FdCutOffAngle->Value()); }

float TSpotLightNode::CutOffAngleCos() const { return std::cos(FdCutOffAngle->Value()); }

// Approximates the beam width by an exponent. A beam as wide as the cone has no falloff, hence 0.
// Otherwise a narrower beam gives a larger exponent: 0.25 gives 2, and 0.001 would give 500 but is
// limited to 128. The lower bound on the width avoids dividing by zero.
float TSpotLightNode::SpotExponent() const {
  const float beamWidth = FdBeamWidth->Value();
  if (beamWidth >= FdCutOffAngle->Value()) return 0;
  return std::clamp(0.5f / std::max(beamWidth, 0.0001f), 0.0f, 128.0f);
}

// ---------------------------------------------------------------------------------------------
// VRML 1.0 lights

TAbstractLightNode::TLightScope TDirectionalLightNode_1::Scope() const { return VRML1Scope(FdGlobal); }

// Overridden because a VRML 1.0 light that is not global is scoped by its separator, not by its
// parent group; this picks MiddleTraverse over GroupBeforeTraverse as the place where it is added.
TAbstractLightNode::TLightScope TPointLightNode_1::Scope() const { return VRML1Scope(FdGlobal); }

TAbstractLightNode::TLightScope TSpotLightNode_1::Scope() const { return VRML1Scope(FdGlobal); }

void TSpotLightNode_1::UpdateLightInstance(TLightInstance& instance) const {
  TInherited::UpdateLightInstance(instance);
  // As with the newer spot light, the direction is added to the inherited location and radius.
  instance.WorldDirection = WorldDirection(instance.LightTransform, FdDirection->Value());
}

// No projection angle is consulted here, so the view always spans the full cone.
TMatrix4 TSpotLightNode_1::ProjectionMatrix() const { return PerspectiveProjection(2 * FdCutOffAngle->Value()); }

// The drop-off rate from 0 to 1 is stretched over the exponent's range of 0 to 128, so 0.25 gives
// 32; rates outside are clamped.
float TSpotLightNode_1::SpotExponent() const { return std::clamp(FdDropOffRate->Value() * 128, 0.0f, 128.0f); }

float TSpotLightNode_1::CutOffAngleDegrees() const { return CutOffDegrees(FdCutOffAngle->Value()); }

// Takes the angle as stored, in radians and without the 90 degree cap that CutOffAngleDegrees
// applies.
float TSpotLightNode_1::CutOffAngleCos() const { return std::cos(FdCutOffAngle->Value()); }

}  // namespace ostrel
