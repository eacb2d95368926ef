/*
 * Builds GLSL text for texture units and a hash that stands for the choices behind it. A unit's
 * Prepare first appends its coordinate code to the shared pieces, then the sampling line, and last
 * the statement that merges texture_color into fragment_color. Units append to the same strings,
 * so the order of the Prepare calls is the order in which textures combine. A shadow map whose
 * light has a shader leaves this path and plugs its code into that light. After linking,
 * SetInitialUniforms binds the sampler.
 */
#include "scene/OstrelTextureShaders.h"

#include "base/OstrelLog.h"
#include "base/OstrelSysUtils.h"
#include "scene/OstrelShaderTemplates.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

// One limitation message per run.
bool MixingWarned = false;

// The flag is shared by all limitations: once an unsupported combine has warned, a later scale
// warning is dropped too, until the flag is reset.
void WarnMixing(const std::string& message) {
  if (MixingWarned) return;
  MixingWarned = true;
  LogWarning("MultiTexture mixing", message);
}

// The statement of one combine mode for the channels `suffix` ("" for the whole colour).
std::string CombineModeStatement(const TTextureEnv& env, size_t channel, const std::string& suffix) {
  // Both names get the same suffix, so ".rgb" with coModulate gives "fragment_color.rgb *=
  // texture_color.rgb;".
  const std::string current = "fragment_color" + suffix, texture = "texture_color" + suffix;
  switch (env.Combine[channel]) {
    case TTextureEnv::coModulate:
      return current + " *= " + texture + ";";
    case TTextureEnv::coReplace:
      // The argument that a replace selects.
      return env.Argument1[channel] == TTextureEnv::taTexture ? current + " = " + texture + ";"
                                                               : current + " = " + current + ";";
    case TTextureEnv::coAdd:
      return current + " += " + texture + ";";
    // The earlier colour is taken from the texture, not the reverse: texture 0.7 and current 0.2
    // give 0.5.
    case TTextureEnv::coSubtract:
      return current + " = " + texture + " - " + current + ";";
    // The weight 0 keeps the current colour and 1 takes the texture.
    case TTextureEnv::coInterpolate:
      if (env.BlendAlphaSource == TTextureEnv::baTexture)
        return current + " = mix(" + current + ", " + texture + ", texture_color.a);";
      if (env.BlendAlphaSource == TTextureEnv::baPrevious)
        return current + " = mix(" + current + ", " + texture + ", fragment_color.a);";
      WarnMixing(Format("Not supported in GLSL pipeline: coBlend with BlendAlphaSource = %d",
                        static_cast<int32_t>(env.BlendAlphaSource)));
      // With no statement, fragment_color keeps what the previous units left in it.
      return {};
    default:
      WarnMixing(Format("Not supported in GLSL pipeline: combine value %d", static_cast<int32_t>(env.Combine[channel])));
      return {};
  }
}

}  // namespace

void ResetMultiTextureMixingWarning() { MixingWarned = false; }

std::string TextureCombineStatement(const TTextureEnv& env) {
  // A disabled unit is still sampled by Prepare, but its colour never reaches fragment_color.
  if (env.Disabled) return {};
  std::string result;
  // Equal settings for colour and alpha need just one statement on the whole vec4. Otherwise the
  // .rgb statement comes first, so a blend by fragment_color.a there still reads the alpha from
  // before this unit.
  if (env.Combine[0] == env.Combine[1] && env.Argument0[0] == env.Argument0[1] && env.Argument1[0] == env.Argument1[1])
    result = CombineModeStatement(env, 0, "");
  else
    result = CombineModeStatement(env, 0, ".rgb") + "\n" + CombineModeStatement(env, 1, ".a");
  // The texture function works on the combined result and leaves alpha alone: a red of 0.2 becomes
  // 0.8 with tfComplement. It is added even when the combine gave no statement.
  if (env.TextureFunction == TTextureEnv::tfComplement)
    result += "fragment_color.rgb = vec3(1.0) - fragment_color.rgb;";
  else if (env.TextureFunction == TTextureEnv::tfAlphaReplicate)
    result += "fragment_color.rgb = vec3(fragment_color.a);";
  if (env.Scale[0] != 1) WarnMixing(Format("Not supported in GLSL pipeline: Scale RGB = %f", env.Scale[0]));
  if (env.Scale[1] != 1) WarnMixing(Format("Not supported in GLSL pipeline: Scale Alpha = %f", env.Scale[1]));
  return result;
}

void TTextureCoordinateShader::PrepareHash(TShaderCodeHash& hash) const {
  // The added ones keep either factor from being zero: unit 0 without a matrix adds 1 * 1 * 977 =
  // 977, unit 1 with a matrix 972 * 2 * 977 = 1899288.
  hash.AddInteger((static_cast<uint32_t>(HasMatrixTransform) * 971 + 1) * static_cast<uint32_t>(TextureUnit + 1) * 977);
}

std::string TTextureCoordinateShader::CoordinateName() const { return "ostrel_TexCoord" + IntToStr(TextureUnit); }

void TTextureCoordinateShader::Prepare(int32_t mainTextureMapping, TTextureShaderPieces& pieces) {
  (void)mainTextureMapping;
  const std::string c = CoordinateName();
  const std::string unit = IntToStr(TextureUnit);
  pieces.TexCoordInitialize += c + " = ostrel_MultiTexCoord" + unit + ";\n";
  pieces.AttributesDeclare += "attribute vec4 ostrel_MultiTexCoord" + unit + ";\n";
  pieces.VertexVaryingsDeclare += "varying vec4 " + c + ";\n";
  // The #define must precede the varying, so that the declaration and later uses in the fragment
  // shader both turn into the "_geoshader" name that the geometry stage writes.
  pieces.FragmentVaryingsDeclare +=
      "#ifdef HAS_GEOMETRY_SHADER\n  #define " + c + " " + c + "_geoshader\n#endif\nvarying vec4 " + c + ";\n";
  if (HasMatrixTransform) pieces.TexCoordMatrix += c + " = ostrel_TextureMatrix" + unit + " * " + c + ";\n";
  pieces.GeometryDeclare += "in vec4 " + c + "[OSTREL_GEOMETRY_INPUT_SIZE];\nout vec4 " + c + "_geoshader;\n";
  // Set copies one input vertex. Zero followed by several Adds builds a weighted sum instead, such
  // as a midpoint from two vertices with scale 0.5.
  pieces.GeometryVertexSet += c + "_geoshader  = " + c + "[index];\n";
  pieces.GeometryVertexZero += c + "_geoshader  = vec4(0.0);\n";
  pieces.GeometryVertexAdd += c + "_geoshader += " + c + "[index] * scale;\n";
}

// ---------------------------------------------------------------------------------------------
// Sampling texture units

namespace {

// The enabled Effect nodes of a texture node's effects field.
template <class F>
void ForEachEnabledEffect(TX3DNode* node, F&& f) {
  // The cast gives null for a null node as well as for other node types, so neither has effects
  // here.
  auto* single = dynamic_cast<TAbstractSingleTextureNode*>(node);
  if (!single) return;
  for (TX3DNode* item : single->FdEffects->ItemsList())
    if (auto* effect = dynamic_cast<TEffectNode*>(item); effect && effect->FdEnabled->Value()) f(effect);
}

}  // namespace

bool TTextureShader::HasEffects() const {
  bool result = false;
  ForEachEnabledEffect(Node, [&](TEffectNode*) { result = true; });
  return result;
}

void TTextureShader::PrepareHash(TShaderCodeHash& hash) const {
  TTextureCoordinateShader::PrepareHash(hash);
  int64_t value = Env.Hash() + static_cast<int64_t>(TextureType) * 181 + static_cast<int64_t>(ShadowMapSize) * 191 + 1;
  // The light enters by the low 32 bits of its address, so the hash has meaning only within the
  // running process.
  if (ShadowLight) value += static_cast<int64_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ShadowLight)));
  hash.AddInteger(value * (TextureUnit + 1) * 179);
  // Effects count by identity: two units with equal but separate Effect nodes hash differently.
  ForEachEnabledEffect(Node, [&](TEffectNode* effect) { hash.AddPointer(effect); });
}

void TTextureShader::Prepare(int32_t mainTextureMapping, TTextureShaderPieces& pieces) {
  TTextureCoordinateShader::Prepare(mainTextureMapping, pieces);
  const bool variance = Shader->ShadowSampling == TShadowSampling::ssVarianceShadowMaps;
  std::string sampler(SamplerTypeName(static_cast<int32_t>(TextureType)));
  // Variance shadow maps hold depth moments in an ordinary texture, so they need a sampler without
  // depth comparison.
  if (TextureType == TTextureType::tt2DShadow && variance) sampler = "sampler2D";
  std::string c = CoordinateName();
  const std::string size = IntToStr(ShadowMapSize);

  if (TextureType == TTextureType::tt2DShadow && ShadowLight) {
    // Here the map dims just its own light. The code carries its own sampler and varying
    // declarations because the return below skips the shared uniform and sampling pieces. If the
    // light has no shader, the map is sampled as a colour further down.
    if (TAbstractLightShader* light = nullptr; Shader->LightShaders().Find(ShadowLight, light)) {
      std::string code = "uniform " + sampler + " " + UniformName + ";\nvarying vec4 " + c + ";\n" +
                         std::string(ShadowFunctionDeclarations(variance)) +
                         "\nvoid PLUG_light_scale(inout float scale, const in vec3 normal_eye, const in vec3 "
                         "light_dir)\n{\n  scale *= shadow(" +
                         UniformName + ", " + c + ", " + size + ".0);\n}\n";
      Shader->Plug(TShaderType::stFragment, std::move(code), &light->Code());
      return;
    }
  }

  // Sampling moves to the main texture's coordinates: with mapping 0, unit 3 reads
  // ostrel_TexCoord0. The shadow code above keeps the unit's own.
  if (mainTextureMapping != -1) c = "ostrel_TexCoord" + IntToStr(mainTextureMapping);
  // The first unit to get here declares the variable; a second declaration would not compile.
  if (pieces.TextureColorDeclare.empty()) pieces.TextureColorDeclare = "vec4 texture_color;\n";
  std::string expression;
  switch (TextureType) {
    case TTextureType::tt2D:
      // The directives need lines of their own, hence the line breaks inside the expression.
      if (TextureUnit == 0)
        expression = "\n#ifdef HAS_TEXTURE_COORD_SHIFT\n  texture2D(" + UniformName + ", texture_coord_shifted(" + c +
                     ".st))\n#else\n  texture2DProj(" + UniformName + ", " + c + ")\n#endif\n";
      else
        expression = "texture2DProj(" + UniformName + ", " + c + ")";
      break;
    case TTextureType::tt2DShadow:
      expression = "vec4(vec3(shadow(" + UniformName + ", " + c + ", " + size + ".0)), fragment_color.a)";
      break;
    case TTextureType::ttCubeMap:
      expression = "textureCube(" + UniformName + ", " + c + ".xyz)";
      break;
    case TTextureType::tt3D:
      expression = "texture3DProj(" + UniformName + ", " + c + ")";
      break;
    case TTextureType::ttShader:
      // Opaque magenta shows unless an effect at the plug point replaces it.
      expression = "vec4(1.0, 0.0, 1.0, 1.0)";
      break;
  }
  // Shadow factors and the constant magenta are not stored colours, so they are not converted. The
  // conversion precedes effects and combining, which thus see linear values.
  if (Shader->GammaCorrection && TextureType != TTextureType::tt2DShadow && TextureType != TTextureType::ttShader)
    expression = "ostrel_texture_color_to_linear(" + expression + ")";

  // A source local to this unit keeps its texture_color plug point apart from those of other
  // units.
  TShaderSource source;
  const std::string plugPoint = TextureType == TTextureType::ttShader
                                    ? "/* PLUG: texture_color (texture_color, " + c + ") */\n"
                                    : "/* PLUG: texture_color (texture_color, " + UniformName + ", " + c + ") */\n";
  source[TShaderType::stFragment].Add("texture_color = " + expression + ";\n" + plugPoint);
  ForEachEnabledEffect(Node, [&](TEffectNode* effect) { Shader->AddEffectNode(effect, &source, true); });
  // Read only after the effects were added, as they may have changed this text. The combine
  // statement follows, so it uses their result.
  pieces.TextureApply += source[TShaderType::stFragment][0];
  Shader->Source().Append(source, TShaderType::stFragment);
  pieces.TextureApply += TextureCombineStatement(Env) + "\n";
  if (TextureType != TTextureType::ttShader) pieces.UniformsDeclare += "uniform " + sampler + " " + UniformName + ";\n";
}

void TTextureShader::SetInitialUniforms(TGLSLProgram& program) {
  // Shader textures have no sampler. For the others a missing uniform is ignored, since a GLSL
  // linker may drop one that the code does not use.
  if (UniformName.empty()) return;
  program.FindUniform(UniformName, TUniformMissing::umIgnore).SetValueInt(UniformValue);
}

}  // namespace ostrel
