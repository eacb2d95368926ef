#include "scene/OstrelTextureShaders.h"

#include "base/OstrelSysUtils.h"

namespace ostrel {

void TTextureCoordinateShader::PrepareHash(TShaderCodeHash& hash) const {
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
  pieces.FragmentVaryingsDeclare +=
      "#ifdef HAS_GEOMETRY_SHADER\n  #define " + c + " " + c + "_geoshader\n#endif\nvarying vec4 " + c + ";\n";
  if (HasMatrixTransform) pieces.TexCoordMatrix += c + " = ostrel_TextureMatrix" + unit + " * " + c + ";\n";
  pieces.GeometryDeclare += "in vec4 " + c + "[OSTREL_GEOMETRY_INPUT_SIZE];\nout vec4 " + c + "_geoshader;\n";
  pieces.GeometryVertexSet += c + "_geoshader  = " + c + "[index];\n";
  pieces.GeometryVertexZero += c + "_geoshader  = vec4(0.0);\n";
  pieces.GeometryVertexAdd += c + "_geoshader += " + c + "[index] * scale;\n";
}

}  // namespace ostrel
