/*
 * Multiplies child transformations onto a TTransformation, keeping the matrix and its inverse in
 * step. Rotations and scalings go through ApplyPair as a matrix with a ready-made inverse, so only
 * MultiplyMatrix has to invert one. Scale and UniformScale are updated after the matrices.
 */
#include "base/OstrelTransformation.h"

#include "base/OstrelLog.h"

namespace ostrel {

namespace {

// Transform := Transform * A, InverseTransform := AInverse * InverseTransform.
void ApplyPair(TTransformation& t, const TMatrix4& a, const TMatrix4& aInverse) {
  t.Transform = t.Transform * a;
  t.InverseTransform = aInverse * t.InverseTransform;
}

bool IsOne(const TVector3& v) { return v.Data[0] == 1 && v.Data[1] == 1 && v.Data[2] == 1; }

void ApplyScaling(TTransformation& t, const TVector3& scaleFactor) {
  TMatrix4 s, sInverse;
  MakeScalingMatrixPair(scaleFactor, true, s, sInverse);
  ApplyPair(t, s, sInverse);
}

void UpdateScale(TTransformation& t, const TVector3& scaleFactor) {
  t.Scale *= Approximate3DScale(scaleFactor);
  // Compared exactly, and once false it stays false until Init: factors (2, 2, 2) keep the flag,
  // (2, 2, 2.5) clear it.
  t.UniformScale = t.UniformScale && scaleFactor.Data[1] == scaleFactor.Data[0] &&
                   scaleFactor.Data[1] == scaleFactor.Data[2];
}

}  // namespace

void TTransformation::Multiply(const TVector3& Center, const TVector4& Rotation, const TVector3& ScaleFactor,
                               const TVector4& ScaleOrientation, const TVector3& Translation) {
  Translate(Translation + Center);
  if (Rotation.Data[3] != 0) {
    TMatrix4 r, rInverse;
    MakeRotationMatrixPair(Rotation, r, rInverse);
    ApplyPair(*this, r, rInverse);
  }
  if (!IsOne(ScaleFactor)) {
    const bool oriented = ScaleOrientation.Data[3] != 0;
    TMatrix4 sr, srInverse;
    if (oriented) {
      MakeRotationMatrixPair(ScaleOrientation, sr, srInverse);
      ApplyPair(*this, sr, srInverse);
    }
    ApplyScaling(*this, ScaleFactor);
    // The arguments are swapped to undo the orientation: SR^-1 goes to Transform, and its inverse
    // is SR itself.
    if (oriented) ApplyPair(*this, srInverse, sr);
    UpdateScale(*this, ScaleFactor);
  }
  Translate(-Center);
}

void TTransformation::MultiplySimple(const TVector4& Rotation, const TVector3& ScaleFactor,
                                     const TVector3& Translation) {
  Translate(Translation);
  if (Rotation.Data[3] != 0) {
    TMatrix4 r, rInverse;
    MakeRotationMatrixPair(Rotation, r, rInverse);
    ApplyPair(*this, r, rInverse);
  }
  if (!IsOne(ScaleFactor)) {
    ApplyScaling(*this, ScaleFactor);
    UpdateScale(*this, ScaleFactor);
  }
}

void TTransformation::MultiplyMatrix(const TMatrix4& M) {
  // Changed before the inversion is tried, so after a failure the two matrices no longer match.
  Transform = Transform * M;
  TMatrix4 mInverse;
  if (TryMatrixInverseViaDouble(M, mInverse))
    InverseTransform = mInverse * InverseTransform;
  else
    LogMultiline("Matrix", "Cannot invert matrix:\r\n" + M.ToRawString("  "));
  Scale *= Approximate3DScale(M);
  // M may hold shear or unequal scaling and is not examined, so even a plain rotation clears the
  // flag.
  UniformScale = false;
}

}  // namespace ostrel
