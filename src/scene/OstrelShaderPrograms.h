// What shape programs receive besides their standard uniforms: dynamic uniforms, which the
// shader generator sends before every draw (texture-generation planes, texture matrices, clip
// planes, fog values, the occlusion strength), and the uniforms of mirror texture coordinates.
#pragma once

#include <string>

#include "base/OstrelClasses.h"
#include "base/OstrelRectangles.h"
#include "base/OstrelVectors.h"
#include "glutils/OstrelGLShaders.h"

namespace ostrel {

// One uniform sent before every draw. `Declaration` is its GLSL declaration, or empty when the
// code that uses it declares it.
class TDynamicUniform : public TObject {
  OSTREL_CLASS(TDynamicUniform, TObject)
public:
  std::string Name;
  std::string Declaration;
  // Sends the value to `program` (current), a missing uniform treated as the program's
  // uniform-missing setting says.
  virtual void SetUniform(TGLSLProgram& program) = 0;
};

// A float uniform.
class TDynamicUniformSingle : public TDynamicUniform {
  OSTREL_CLASS(TDynamicUniformSingle, TDynamicUniform)
public:
  float Value = 0;
  void SetUniform(TGLSLProgram& program) override { program.SetUniformFloat(Name, Value); }
};

// A vec3 uniform.
class TDynamicUniformVec3 : public TDynamicUniform {
  OSTREL_CLASS(TDynamicUniformVec3, TDynamicUniform)
public:
  TVector3 Value;
  void SetUniform(TGLSLProgram& program) override { program.SetUniformVec3(Name, Value); }
};

// A vec4 uniform.
class TDynamicUniformVec4 : public TDynamicUniform {
  OSTREL_CLASS(TDynamicUniformVec4, TDynamicUniform)
public:
  TVector4 Value;
  void SetUniform(TGLSLProgram& program) override { program.SetUniformVec4(Name, Value); }
};

// A mat4 uniform.
class TDynamicUniformMat4 : public TDynamicUniform {
  OSTREL_CLASS(TDynamicUniformMat4, TDynamicUniform)
public:
  TMatrix4 Value;
  void SetUniform(TGLSLProgram& program) override { program.SetUniformMat4(Name, Value); }
};

// The uniforms of texture coordinates generated for a mirror plane, filled by the
// texture-coordinate renderer of mirror textures.
class TMirrorPlaneUniforms : public TObject {
  OSTREL_CLASS(TMirrorPlaneUniforms, TObject)
public:
  TVector4 NormalizedPlane;
  TVector3 CameraPositionOnPlane;
  TVector3 CameraSide;
  TVector3 CameraUp;
  // Left, bottom, width, height of the mirror's frustum on the plane.
  TFloatRectangle FrustumDimensions;
};

}  // namespace ostrel
