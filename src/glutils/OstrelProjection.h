// Projection matrices in the OpenGL convention (right-handed eye space looking down -Z,
// clip space -1 .. 1): orthographic, frustum and perspective builders, and the projection
// description a viewport computes for its camera.
#pragma once

#include "base/OstrelRectangles.h"
#include "base/OstrelVectors.h"

namespace ostrel {

enum class TProjectionType { ptOrthographic, ptPerspective, ptFrustum };
// The name other modules use for the same enumeration.
using TProjectionTypeCore = TProjectionType;

// What a viewport computes for its camera.
struct TProjection {
  TProjectionType ProjectionType = TProjectionType::ptPerspective;
  // Horizontal and vertical field of view, radians (perspective).
  TVector2 PerspectiveAngles;
  // The view rectangle in eye space (orthographic and frustum).
  TFloatRectangle Dimensions;
  float ProjectionNear = 0;
  // 0 means infinitely far.
  float ProjectionFar = 0;
  // A finite far distance for the kinds that cannot use an infinite one.
  float ProjectionFarFinite = 0;

  // The matrix of this projection: orthographic (Dimensions, near, ProjectionFarFinite), perspective
  // (vertical angle, aspect, near, far) or frustum (Dimensions, near, far).
  TMatrix4 Matrix(float aspectRatio) const;
  // False when ProjectionFarFinite is 0 or Dimensions has width or height 0.
  bool NonEmpty() const;
};

// Orthographic projection of `dimensions` between the two depths. A zero width, height or
// depth range gives infinite or NaN elements, as the division does.
TMatrix4 OrthoProjection(const TFloatRectangle& dimensions, float zNear, float zFar);
// Frustum whose near plane shows `dimensions`; zFar 0 puts the far plane at infinity.
TMatrix4 FrustumProjection(const TFloatRectangle& dimensions, float zNear, float zFar);
// Symmetric perspective with the vertical field of view in radians; zFar 0 is infinite.
TMatrix4 MakePerspectiveMatrix(float fovyRadians, float aspect, float zNear, float zFar);
// The same with the angle in degrees.
TMatrix4 MakePerspectiveMatrixDeg(float fovyDegrees, float aspect, float zNear, float zFar);
// The field of view along the other axis: 2 * arctan(tan(angle / 2) * aspect), computed in
// double precision.
float OtherAxisAngle(float angle, float aspect);

}  // namespace ostrel
