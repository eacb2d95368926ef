/*
 * Turns one light into GLSL defines, code and uniform values. Prepare has to run first: it picks
 * the defines from the light node, the material and the shape's bounds, and feeds them to the hash
 * and key. Code then puts those defines in front of the lighting template, and the uniform setters
 * fill in values under names carrying the light's number. The conditions that choose a define in
 * Prepare are repeated in SetUniforms, so the two have to change together.
 */
#include "scene/OstrelLightShaders.h"

#include <cmath>
#include <limits>

#include "scene/OstrelRenderer.h"
#include "scene/OstrelShaderPlugs.h"
#include "scene/OstrelShaderTemplates.h"
#include "transform/OstrelTransform.h"
#include "x3d/X3DNodesMaterialInfo.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

struct TLightDefineInfo {
  std::string_view Text;
  uint32_t Prime;
};

// Indexed by the numeric value of TLightDefine, so the rows must follow the enum's order:
// ldHasRadius is 5 and finds prime 127.
constexpr TLightDefineInfo LightDefines[LightDefineCount] = {
    {"LIGHT%d_TYPE_POSITIONAL", 107}, {"LIGHT%d_TYPE_SPOT", 109},         {"LIGHT%d_TYPE_ENVIRONMENT", 421},
    {"LIGHT%d_TYPE_PUNCTUAL", 443},   {"LIGHT%d_HAS_ATTENUATION", 113},   {"LIGHT%d_HAS_RADIUS", 127},
    {"LIGHT%d_HAS_AMBIENT", 131},     {"LIGHT%d_HAS_SPECULAR", 137},      {"LIGHT%d_HAS_BEAM_WIDTH", 139},
    {"LIGHT%d_HAS_SPOT_EXPONENT", 149},
};

// `format` with its "%d" replaced by `number`.
std::string WithNumber(std::string_view format, int32_t number) {
  // Only the first "%d" is replaced, so "LIGHT%d_TYPE_SPOT" with 2 gives "LIGHT2_TYPE_SPOT"; a
  // text without one comes back unchanged.
  std::string result(format);
  const size_t at = result.find("%d");
  if (at != std::string::npos) result.replace(at, 2, std::to_string(number));
  return result;
}

// The first three components of m x (v, w), without division.
TVector3 Transform4(const TMatrix4& m, const TVector3& v, float w) {
  TVector3 r;
  for (int row = 0; row < 3; ++row)
    r.Data[row] = m.Data[0][row] * v.Data[0] + m.Data[1][row] * v.Data[1] + m.Data[2][row] * v.Data[2] +
                  m.Data[3][row] * w;
  return r;
}

// Exactly equal in every component (a NaN never is).
bool Same(float a, float b) { return a == b; }
bool Same(const TVector3& a, const TVector3& b) {
  return a.Data[0] == b.Data[0] && a.Data[1] == b.Data[1] && a.Data[2] == b.Data[2];
}

template <class T>
void Send(TGLSLProgram& program, std::string_view format, int32_t number, T& cached, const T& value) {
  // The test comes before the name is built, so an unchanged value costs neither a string nor a
  // uniform lookup. A NaN in the cache never compares equal and so forces the send.
  if (Same(cached, value)) return;
  const std::string name = WithNumber(format, number);
  if constexpr (std::is_same_v<T, float>)
    program.FindUniform(name, TUniformMissing::umIgnore).SetValueFloat(value);
  else
    program.FindUniform(name, TUniformMissing::umIgnore).SetValueVec3(value);
  cached = value;
}

}  // namespace

std::string_view LightDefineText(TLightDefine define) { return LightDefines[static_cast<size_t>(define)].Text; }

uint32_t LightDefinePrime(TLightDefine define) { return LightDefines[static_cast<size_t>(define)].Prime; }

// The cast is unchecked, so Node must be a light node. A null Node stays null, which Code tests
// for, while Prepare and SetUniforms need a real one.
TAbstractLightNode* TLightShader::LightNode() const { return static_cast<TAbstractLightNode*>(Node); }

bool TLightShader::HasDefine(TLightDefine define) const {
  // Entries past DefinesCount are leftovers or the zero value, which reads as ldTypePositional, so
  // the search must stop at the count.
  for (size_t i = 0; i < DefinesCount; ++i)
    if (Defines[i] == define) return true;
  return false;
}

void TLightShader::AddDefine(TLightDefine define, TShaderCodeHash& hash, int32_t lightNumber) {
  // There is no bounds test: the array has room because Prepare resets the count and adds a define
  // at most once per run. For light 2, ldTypeSpot adds (2 + 1) * 109 = 327 to the hash, so the
  // same define on another light contributes a different amount.
  Defines[DefinesCount++] = define;
  hash.AddInteger(static_cast<int64_t>(lightNumber + 1) * LightDefinePrime(define));
}

void TLightShader::Prepare(TShaderCodeHash& hash, TShaderFeatureKey& key, int32_t lightNumber) {
  DefinesCount = 0;
  // Clears names left by an earlier run, since SetInitialUniforms sends every entry whose name is
  // not empty.
  ExtraUniforms = {};
  hash.AddInteger(101);
  TAbstractLightNode* node = LightNode();
  if (auto* positional = ObjectAs<TAbstractPositionalLightNode>(node)) {
    AddDefine(TLightDefine::ldTypePositional, hash, lightNumber);
    if (auto* spot1 = ObjectAs<TSpotLightNode_1>(node)) {
      AddDefine(TLightDefine::ldTypeSpot, hash, lightNumber);
      if (spot1->SpotExponent() != 0) AddDefine(TLightDefine::ldHasSpotExponent, hash, lightNumber);
    } else if (auto* spot = ObjectAs<TSpotLightNode>(node)) {
      AddDefine(TLightDefine::ldTypeSpot, hash, lightNumber);
      const float beamWidth = spot->FdBeamWidth->Value();
      // A beam as wide as the cone or wider needs no falloff term: 0.5 against a cutoff of 0.8
      // adds the define, 0.8 against 0.8 does not.
      if (beamWidth < spot->FdCutOffAngle->Value()) {
        AddDefine(TLightDefine::ldHasBeamWidth, hash, lightNumber);
        ExtraUniforms[0] = {"ostrel_LightSource%dBeamWidth", beamWidth};
        // The beam width is sent only by SetInitialUniforms, so its value goes into hash and key
        // to keep lights with different widths from sharing a program.
        hash.AddFloat(beamWidth, 2179);
        key.AddFloat(beamWidth);
      }
    }
    if (positional->HasAttenuation()) AddDefine(TLightDefine::ldHasAttenuation, hash, lightNumber);
    if (positional->HasRadius()) {
      // Without a bounding box callback the distance stays -1, which exceeds no radius of zero or
      // more, so the radius term is left out.
      float distance = -1;
      if (Shader && Shader->ShapeBoundingBoxCallback)
        distance = Shader->ShapeBoundingBoxCallback().PointMaxDistance(Light.WorldLocation, -1);
      // The radius matters only if part of the shape lies beyond it: with radius 10, a farthest
      // point at 8 needs no test, one at 12 does.
      if (distance > Light.WorldRadius) {
        AddDefine(TLightDefine::ldHasRadius, hash, lightNumber);
        ExtraUniforms[1] = {"ostrel_LightSource%dRadius", Light.WorldRadius};
        // The node's identity ties the program to this light, as its radius is also sent only as
        // an initial uniform.
        hash.AddPointer(node);
        key.AddPointer(node);
      }
    }
  }
  if (node->FdAmbientIntensity->Value() != 0) AddDefine(TLightDefine::ldHasAmbient, hash, lightNumber);
  if (Shader)
    if (auto* phong = ObjectAs<TPhongMaterialInfo>(Shader->Material);
        phong && !Same(phong->SpecularColor(), TVector3(0, 0, 0)))
      AddDefine(TLightDefine::ldHasSpecular, hash, lightNumber);
  if (node->Is<TAbstractPunctualLightNode>()) AddDefine(TLightDefine::ldTypePunctual, hash, lightNumber);
  if (node->Is<TEnvironmentLightNode>()) AddDefine(TLightDefine::ldTypeEnvironment, hash, lightNumber);
  key.AddInteger(lightNumber);
  // The count marks where this light's defines end in the key.
  key.AddInteger(static_cast<int64_t>(DefinesCount));
  for (size_t i = 0; i < DefinesCount; ++i) key.AddInteger(static_cast<int64_t>(Defines[i]));
}

TShaderSource& TLightShader::Code() {
  // The text is built from the defines present at the first call and then kept, so a later Prepare
  // does not change it. Prepare's lightNumber must equal Number, which names everything here.
  if (FCode) return *FCode;
  FCode = std::make_unique<TShaderSource>();
  std::string text;
  for (size_t i = 0; i < DefinesCount; ++i) text += "#define " + WithNumber(LightDefineText(Defines[i]), Number) + "\n";
  std::string body(LightCode(LightingModel));
  ReplaceAll(body, "<Light>", std::to_string(Number));
  // Phong shading lights each fragment, otherwise the code goes to the vertex stage; with no
  // Shader the fragment stage is taken.
  const bool phong = Shader ? Shader->PhongShading() : true;
  (*FCode)[phong ? TShaderType::stFragment : TShaderType::stVertex].Add(text + body);
  // Effects are plugged in after the light code is added, because they are applied to that source.
  if (Shader && Node && LightNode()->FdEffects->Count() > 0)
    Shader->PlugEffects(LightNode()->FdEffects->ItemsList(), FCode.get(), false);
  return *FCode;
}

void TLightShader::SetInitialUniforms(TGLSLProgram& program) {
  for (const TExtraUniform& extra : ExtraUniforms)
    if (!extra.Name.empty())
      program.FindUniform(WithNumber(extra.Name, Number), TUniformMissing::umIgnore).SetValueFloat(extra.Value);
}

void TLightShader::SetUniforms(TGLSLProgram& program) {
  TLightUniforms uncached;
  TLightUniforms* cache = &uncached;
  if (auto* shapeProgram = ObjectAs<TX3DShaderProgram>(&program)) {
    // These values belong to the program, so they carry over between the shapes and calls that use
    // it.
    cache = &shapeProgram->LightUniforms(Number);
  } else {
    // Other programs start from NaN in every field, which makes each Send below go through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    uncached.Position = uncached.SpotDirection = uncached.Attenuation = uncached.AmbientColor = uncached.Color =
        TVector3(nan, nan, nan);
    uncached.SpotCosCutoff = uncached.SpotExponent = uncached.SpotCutoff = nan;
  }
  TLightUniforms& u = *cache;
  TAbstractLightNode* node = LightNode();
  const TVector3 color = node->FdColor->Value() * node->FdIntensity->Value();
  const float ambientIntensity = node->FdAmbientIntensity->Value();
  // A negative ambient intensity means the full light colour. With colour 1 and intensity 0.5, an
  // ambient intensity of 0.2 gives 0.2, while -1 gives 0.5.
  const TVector3 ambient = ambientIntensity < 0 ? color : node->FdColor->Value() * ambientIntensity;
  if (node->Is<TAbstractPunctualLightNode>()) {
    // A world-space light goes through the camera matrix; others, or any light when no camera is
    // set, go through the scene's model-view matrix, or the identity without a Shader.
    const TMatrix4& m = Light.InWorldSpace && RenderingCamera ? RenderingCamera->Matrix
                        : Shader                              ? Shader->SceneModelView
                                                              : TMatrix4::Identity();
    const TVector4 position = Light.HomogeneousPosition();
    Send(program, "ostrel_LightSource%dPosition", Number, u.Position, Transform4(m, position.XYZ(), position.Data[3]));
    if (auto* spot1 = ObjectAs<TSpotLightNode_1>(node)) {
      Send(program, "ostrel_LightSource%dSpotCosCutoff", Number, u.SpotCosCutoff, spot1->CutOffAngleCos());
      Send(program, "ostrel_LightSource%dSpotDirection", Number, u.SpotDirection,
           Transform4(m, Light.WorldDirection, 0));
      if (spot1->SpotExponent() != 0)
        Send(program, "ostrel_LightSource%dSpotExponent", Number, u.SpotExponent, spot1->SpotExponent());
    } else if (auto* spot = ObjectAs<TSpotLightNode>(node)) {
      Send(program, "ostrel_LightSource%dSpotCosCutoff", Number, u.SpotCosCutoff, spot->CutOffAngleCos());
      Send(program, "ostrel_LightSource%dSpotDirection", Number, u.SpotDirection,
           Transform4(m, Light.WorldDirection, 0));
      // Same condition as ldHasBeamWidth in Prepare.
      if (spot->FdBeamWidth->Value() < spot->FdCutOffAngle->Value())
        Send(program, "ostrel_LightSource%dSpotCutoff", Number, u.SpotCutoff, spot->FdCutOffAngle->Value());
    }
    if (auto* positional = ObjectAs<TAbstractPositionalLightNode>(node); positional && positional->HasAttenuation())
      Send(program, "ostrel_LightSource%dAttenuation", Number, u.Attenuation, positional->FdAttenuation->Value());
  }
  if (ambientIntensity != 0) Send(program, "ostrel_LightSource%dAmbientColor", Number, u.AmbientColor, ambient);
  Send(program, "ostrel_LightSource%dColor", Number, u.Color, color);
}

}  // namespace ostrel
