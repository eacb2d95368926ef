// The GLSL that one texture unit contributes to a shape's program. The coordinate part
// (attribute, varyings, the optional texture matrix, the geometry-shader pass-through) comes
// from TTextureCoordinateShader; texture shaders that also sample and combine derive from it.
// The shader generator (scene/OstrelShader.h) owns them and asks each for its pieces while it
// builds the program.
#pragma once

#include <cstdint>
#include <string>

#include "base/OstrelClasses.h"
#include "scene/OstrelShader.h"
#include "scene/OstrelTextureEnv.h"

namespace ostrel {

// The code pieces that the texture units of a program contribute, each a GLSL text gathered
// unit after unit in the shader generator's build.
struct TTextureShaderPieces {
  // Fragment: sampling and combining, inserted at the main_texture_apply plug point.
  std::string TextureApply;
  // Fragment: the declaration of texture_color, in front of TextureApply.
  std::string TextureColorDeclare;
  // Vertex, before the vertex_eye_space plug point: coordinates from the attributes ...
  std::string TexCoordInitialize;
  // ... then through the texture matrices.
  std::string TexCoordMatrix;
  // Vertex declarations: attributes, varyings.
  std::string AttributesDeclare;
  std::string VertexVaryingsDeclare;
  // Fragment declarations: varyings, sampler uniforms.
  std::string FragmentVaryingsDeclare;
  std::string UniformsDeclare;
  // Geometry: declarations and the pass-through of geometryVertexSet, geometryVertexZero and
  // geometryVertexAdd.
  std::string GeometryDeclare;
  std::string GeometryVertexSet;
  std::string GeometryVertexZero;
  std::string GeometryVertexAdd;
};

// The texture coordinates of one unit: attribute "ostrel_MultiTexCoordN", varying
// "ostrel_TexCoordN", matrix "ostrel_TextureMatrixN" (N the unit).
class TTextureCoordinateShader : public TObject {
  OSTREL_CLASS(TTextureCoordinateShader, TObject)
public:
  int32_t TextureUnit = 0;
  // The unit has a texture matrix.
  bool HasMatrixTransform = false;

  // Adds (HasMatrixTransform x 971 + 1) x (TextureUnit + 1) x 977.
  virtual void PrepareHash(TShaderCodeHash& hash) const;
  // Appends the unit's pieces: its coordinate initialisation, attribute, vertex and fragment
  // varyings (the fragment ones renamed with "_geoshader" when a geometry shader is present),
  // the matrix multiplication when HasMatrixTransform, and the geometry pass-through.
  // `mainTextureMapping` is the coordinate index the main texture uses (-1 none).
  virtual void Prepare(int32_t mainTextureMapping, TTextureShaderPieces& pieces);
  // Once after linking: the unit's sampler uniform (nothing for coordinates alone).
  virtual void SetInitialUniforms(TGLSLProgram& program) { (void)program; }

  // "ostrel_TexCoordN" of the unit.
  std::string CoordinateName() const;
};

// One texture unit that samples and combines: the coordinates of TTextureCoordinateShader, then
// the sampling expression, the texture node's effects at the texture_color plug point, the
// combine statement of the unit's environment and the sampler uniform "ostrel_texture_N". A
// shadow map whose light has a light shader in the program instead scales that light.
class TTextureShader : public TTextureCoordinateShader {
  OSTREL_CLASS(TTextureShader, TTextureCoordinateShader)
public:
  TTextureType TextureType = TTextureType::tt2D;
  // The texture node (its effects are used), not owned; may be null.
  TX3DNode* Node = nullptr;
  TTextureEnv Env;
  int32_t ShadowMapSize = 0;
  // The light whose shadow map this is, or null.
  TX3DNode* ShadowLight = nullptr;
  // The owning generator.
  TShader* Shader = nullptr;
  // "ostrel_texture_N" with the unit; empty for shader textures.
  std::string UniformName;
  int32_t UniformValue = 0;

  void PrepareHash(TShaderCodeHash& hash) const override;
  void Prepare(int32_t mainTextureMapping, TTextureShaderPieces& pieces) override;
  void SetInitialUniforms(TGLSLProgram& program) override;
  // Node is a single texture with an enabled Effect node.
  bool HasEffects() const;
};

// The GLSL statement that combines "texture_color" into "fragment_color" for `env` (empty when
// the environment is disabled), followed by the texture function's statement. What GLSL cannot
// do (add-signed, dot products, interpolation by other alphas, scales other than 1) leaves the
// statement out or the scale ignored, with one warning of category "MultiTexture mixing" per
// run.
std::string TextureCombineStatement(const TTextureEnv& env);
// Allows the next limitation of the combine to warn again (for tests).
void ResetMultiTextureMixingWarning();

}  // namespace ostrel
