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
#include "x3d/X3DNodes.h"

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
// (so that shapes sharing the program send only what differs), and turns the user-declared
// fields of shader and effect nodes into uniforms that follow the fields' events.
class TX3DShaderProgram : public TGLSLProgram {
  OSTREL_CLASS(TX3DShaderProgram, TGLSLProgram)
public:
  TX3DShaderProgram();
  // Stops receiving every observed event, then frees the program.
  ~TX3DShaderProgram() override;

  // Indexed by light number; entries are appended as lights of higher numbers are sent.
  std::vector<std::unique_ptr<TLightUniforms>> LightUniformsList;
  // The events whose values this program receives (not owned; an event leaves the list when
  // its node is destroyed).
  std::vector<TX3DEvent*> EventsObserved;
  // The SFNode and MFNode fields among the user-declared ones: their textures are bound by
  // the renderer and passed as sampler uniforms.
  std::vector<TX3DField*> UniformsTextures;

  // The entry of light `number`, appended (with those before it) when missing.
  TLightUniforms& LightUniforms(int32_t number);

  // For each user-declared field or event of each node in order: node fields go to
  // UniformsTextures; a field of another type sets its uniform now (a failure is logged as a
  // "VRML/X3D" warning and the declaration is not observed); then the field's output event
  // (an inputOutput field) or the declared input event is observed, and every value it
  // carries sets the uniform again.
  void BindUniforms(const TX3DNodeList& nodes, bool enableDisable);
  // Sets the uniform `uniformName` from a field value: bool, int, float, vec2 .. vec4, mat3,
  // mat4 and arrays of them, double values as float, rotations as vec4. A missing uniform
  // raises EGLSLUniformNotFound; a field type without uniform logs "Setting uniform GLSL
  // variable from X3D field type "TYPE" not supported" and sets nothing. With
  // `enableDisable` the program is current for the call.
  void SetUniformFromField(const std::string& uniformName, const TX3DField& value, bool enableDisable);

private:
  void Observe(TX3DEvent* event);
  void StopObserving(TX3DEvent* event);
  void EventReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time);
  void NodeDestroyed(TX3DNode* node);
  TX3DEventReceive FReceiver;
  TNodeDestructionNotification FNodeDestroyed;
  std::vector<TX3DNode*> FNodesWatched;
};

}  // namespace ostrel
