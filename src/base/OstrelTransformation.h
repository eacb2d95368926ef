// The running transformation of a scene-graph traversal: the accumulated local-to-world
// matrix with its inverse kept alongside, one approximate uniform scale factor and whether
// every scaling so far was uniform. A child's transformation is multiplied on the right of
// Transform and on the left of InverseTransform.
#pragma once

#include "base/OstrelUtils.h"
#include "base/OstrelVectors.h"

namespace ostrel {

struct TTransformation {
  // Local-to-world matrix accumulated so far.
  TMatrix4 Transform;
  // Its inverse, maintained alongside (see MultiplyMatrix and Multiply for when it is not).
  TMatrix4 InverseTransform;
  // Product of the approximate uniform scale of every scaling applied.
  float Scale = 0;
  // True while every scaling applied had equal components.
  bool UniformScale = false;

  // Both matrices identity, Scale 1, UniformScale true.
  void Init() {
    Transform = TMatrix4::Identity();
    InverseTransform = TMatrix4::Identity();
    Scale = 1;
    UniformScale = true;
  }
  // Transform := Transform * Translation(V), InverseTransform := Translation(-V) *
  // InverseTransform, in place.
  void Translate(const TVector3& V) { MultMatricesTranslation(Transform, InverseTransform, V); }
  // Composes an X3D Transform: T * C * R * SR * S * SR^-1 * C^-1. Rotations are axis-angle
  // (radians in w); a zero angle, or a ScaleFactor of exactly (1, 1, 1), skips that part
  // (the scale orientation with it). A scale component passing the zero test leaves the
  // inverse of the scaling as the identity (the true inverse does not exist).
  void Multiply(const TVector3& Center, const TVector4& Rotation, const TVector3& ScaleFactor,
                const TVector4& ScaleOrientation, const TVector3& Translation);
  // Translation * Rotation * Scaling, as Multiply without center and scale orientation.
  void MultiplySimple(const TVector4& Rotation, const TVector3& ScaleFactor, const TVector3& Translation);
  // Transform := Transform * M and InverseTransform := M^-1 * InverseTransform (inverted with
  // the Double retry). When M cannot be inverted, logs "Cannot invert matrix:" with M in the
  // category "Matrix" and leaves InverseTransform. Scale is multiplied by the estimate from
  // M's diagonal; UniformScale becomes false.
  void MultiplyMatrix(const TMatrix4& M);
};

static_assert(sizeof(TTransformation) == 136);

// A list of TTransformation records (it does not interpolate).
class TTransformationList : public TStructList<TTransformation> {
  OSTREL_CLASS(TTransformationList, TStructList<TTransformation>)
public:
  using TStructList<TTransformation>::TStructList;
};

}  // namespace ostrel
