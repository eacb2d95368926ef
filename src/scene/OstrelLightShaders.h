// The shader of one light of a shape: TShader::EnableLight makes one per light that lights the
// shape. It decides which per-light defines the light code needs (so the GLSL compiles only the
// terms the light uses), adds them to the program hash, builds the light's code from the light
// template of the lighting model, and sends the light's uniforms, each only when its value
// differs from the last one sent to that program (TX3DShaderProgram::LightUniformsList).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "scene/OstrelShader.h"
#include "x3d/X3DNodes.h"

namespace ostrel {

// The per-light defines, in the order Prepare adds them.
enum class TLightDefine {
  ldTypePositional,
  ldTypeSpot,
  ldTypeEnvironment,
  ldTypePunctual,
  ldHasAttenuation,
  ldHasRadius,
  ldHasAmbient,
  ldHasSpecular,
  ldHasBeamWidth,
  ldHasSpotExponent,
};
inline constexpr size_t LightDefineCount = 10;

// The define's text with "%d" for the light number ("LIGHT%d_TYPE_SPOT") and the prime that it
// adds to the hash, (light number + 1) times.
std::string_view LightDefineText(TLightDefine define);
uint32_t LightDefinePrime(TLightDefine define);

class TLightShader : public TAbstractLightShader {
  OSTREL_CLASS(TLightShader, TAbstractLightShader)
public:
  // The light instance (a copy: position, direction, radius, world-coordinates flag).
  TLightInstance Light;

  // An optional float uniform sent once after linking: its name with "%d" for the number
  // (empty: none) and its value.
  struct TExtraUniform {
    std::string Name;
    float Value = 0;
  };
  // The beam width (index 0) and the radius (index 1).
  std::array<TExtraUniform, 2> ExtraUniforms;

  // The defines chosen by Prepare.
  std::array<TLightDefine, LightDefineCount> Defines{};
  size_t DefinesCount = 0;
  bool HasDefine(TLightDefine define) const;

  // Node as the light node it is.
  TAbstractLightNode* LightNode() const;

  // Chooses the defines and extra uniforms and adds them to `hash` (and to `key`, which tells
  // programs apart where the hash may collide).
  void Prepare(TShaderCodeHash& hash, TShaderFeatureKey& key, int32_t lightNumber);
  TShaderSource& Code() override;
  // The extra uniforms (missing ones ignored); an EnvironmentLight's textures are for the
  // program's texture binding, which takes them from the light node.
  void SetInitialUniforms(TGLSLProgram& program) override;
  // The light's uniforms that differ from those last sent to `program` (all of them when the
  // program keeps no light values).
  void SetUniforms(TGLSLProgram& program) override;

private:
  void AddDefine(TLightDefine define, TShaderCodeHash& hash, int32_t lightNumber);
  std::unique_ptr<TShaderSource> FCode;
};

}  // namespace ostrel
