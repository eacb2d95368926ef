// What shape programs receive besides their standard uniforms: dynamic uniforms, which the
// shader generator sends before every draw (texture-generation planes, texture matrices, clip
// planes, fog values, the occlusion strength), the uniforms of mirror texture coordinates, and
// the program class that keeps the last values sent for each light.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// The values last sent to one program for the light of number Number. All start at zero, the
// initial value of a GLSL uniform.
class TLightUniforms : public TObject {
  OSTREL_CLASS(TLightUniforms, TObject)
public:
  int32_t Number = 0;
  TGLSLProgram* Program = nullptr;
  TVector3 Position;
  float SpotCosCutoff = 0;
  TVector3 SpotDirection;
  float SpotExponent = 0;
  float SpotCutoff = 0;
  TVector3 Attenuation;
  TVector3 AmbientColor;
  TVector3 Color;
};

// A shape program: a GLSL program that also keeps, per light number, the values last sent
// (so that shapes sharing the program send only what differs).
class TX3DShaderProgram : public TGLSLProgram {
  OSTREL_CLASS(TX3DShaderProgram, TGLSLProgram)
public:
  // Indexed by light number; entries are appended as lights of higher numbers are sent.
  std::vector<std::unique_ptr<TLightUniforms>> LightUniformsList;

  // The entry of light `number`, appended (with those before it) when missing.
  TLightUniforms& LightUniforms(int32_t number);
};

}  // namespace ostrel
