/*
 * Embeds the GLSL source files in the library and hands them out by lighting model, shading,
 * shadow sampling or bump mapping piece. Nearly all functions return a view straight into the
 * embedded data, so nothing is read from disk at run time and the caller has nothing to free. The
 * exception is the shadow-map code, which is put together in a new string. Nothing is substituted
 * here: markers and placeholders in the texts are left for the caller to replace in a copy of its
 * own. No state is kept, so the functions can be called in any order.
 */
#include "scene/OstrelShaderTemplates.h"

#include "base/OstrelEmbeddedFile.h"

// The texts, placed in the read-only data by the assembler when the library is built
// (OSTREL_SCENE_GLSL_DIR names their folder; see src/scene/Dependencies.cmake).
OSTREL_EMBED_FILE(ostrel_glsl_bump_basic_fragment, OSTREL_SCENE_GLSL_DIR "/bump-basic-fragment.glsl");
// The first argument is the symbol by which OSTREL_EMBEDDED_TEXT finds the text below, so a
// renamed symbol has to be changed in both places. The path is joined from adjacent string
// literals, which requires OSTREL_SCENE_GLSL_DIR to expand to a quoted string.
OSTREL_EMBED_FILE(ostrel_glsl_bump_basic_vertex, OSTREL_SCENE_GLSL_DIR "/bump-basic-vertex.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_bump_parallax_fragment, OSTREL_SCENE_GLSL_DIR "/bump-parallax-fragment.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_bump_parallax_vertex, OSTREL_SCENE_GLSL_DIR "/bump-parallax-vertex.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_bump_self_shadowing_fragment, OSTREL_SCENE_GLSL_DIR "/bump-self-shadowing-fragment.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_bump_self_shadowing_vertex, OSTREL_SCENE_GLSL_DIR "/bump-self-shadowing-vertex.glsl");
// Six texts, for three lighting models times two shadings, the model first in the name and the
// shading last. CalculateLightingCode chooses among them.
OSTREL_EMBED_FILE(ostrel_glsl_calculate_lighting_phong_gouraud, OSTREL_SCENE_GLSL_DIR "/calculate-lighting-phong-gouraud.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_calculate_lighting_phong_phong, OSTREL_SCENE_GLSL_DIR "/calculate-lighting-phong-phong.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_calculate_lighting_physical_gouraud, OSTREL_SCENE_GLSL_DIR "/calculate-lighting-physical-gouraud.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_calculate_lighting_physical_phong, OSTREL_SCENE_GLSL_DIR "/calculate-lighting-physical-phong.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_calculate_lighting_unlit_gouraud, OSTREL_SCENE_GLSL_DIR "/calculate-lighting-unlit-gouraud.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_calculate_lighting_unlit_phong, OSTREL_SCENE_GLSL_DIR "/calculate-lighting-unlit-phong.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_fallback_fragment, OSTREL_SCENE_GLSL_DIR "/fallback-fragment.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_fallback_vertex, OSTREL_SCENE_GLSL_DIR "/fallback-vertex.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_fragment_common, OSTREL_SCENE_GLSL_DIR "/fragment-common.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_fragment_gouraud, OSTREL_SCENE_GLSL_DIR "/fragment-gouraud.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_fragment_phong, OSTREL_SCENE_GLSL_DIR "/fragment-phong.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_geometry_default, OSTREL_SCENE_GLSL_DIR "/geometry-default.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_light_phong, OSTREL_SCENE_GLSL_DIR "/light-phong.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_light_physical, OSTREL_SCENE_GLSL_DIR "/light-physical.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_light_unlit, OSTREL_SCENE_GLSL_DIR "/light-unlit.glsl");
// Shared declarations exist for two models; unlit has no such file, and LightingModelSharedCode
// returns an empty view for it.
OSTREL_EMBED_FILE(ostrel_glsl_lighting_model_phong, OSTREL_SCENE_GLSL_DIR "/lighting-model-phong.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_lighting_model_physical, OSTREL_SCENE_GLSL_DIR "/lighting-model-physical.glsl");
// The declarations and the shadow-map texts each come as an ordinary and a variance file, and the
// two chosen for a program must be of the same kind.
OSTREL_EMBED_FILE(ostrel_glsl_shadow_declarations, OSTREL_SCENE_GLSL_DIR "/shadow-declarations.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_shadow_declarations_variance, OSTREL_SCENE_GLSL_DIR "/shadow-declarations-variance.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_shadow_map, OSTREL_SCENE_GLSL_DIR "/shadow-map.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_shadow_map_variance, OSTREL_SCENE_GLSL_DIR "/shadow-map-variance.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_simplest_vertex, OSTREL_SCENE_GLSL_DIR "/simplest-vertex.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_surface_texture_prelude, OSTREL_SCENE_GLSL_DIR "/surface-texture-prelude.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_tone_mapping, OSTREL_SCENE_GLSL_DIR "/tone-mapping.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_vertex_common, OSTREL_SCENE_GLSL_DIR "/vertex-common.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_vertex_gouraud, OSTREL_SCENE_GLSL_DIR "/vertex-gouraud.glsl");
OSTREL_EMBED_FILE(ostrel_glsl_vertex_phong, OSTREL_SCENE_GLSL_DIR "/vertex-phong.glsl");

namespace ostrel {

// The flag has to agree with the one given to FragmentShaderTemplate and CalculateLightingCode for
// the same program, since each shading has its own set of texts.
std::string_view VertexShaderTemplate(bool phongShading) {
  return phongShading ? OSTREL_EMBEDDED_TEXT(ostrel_glsl_vertex_phong) : OSTREL_EMBEDDED_TEXT(ostrel_glsl_vertex_gouraud);
}

std::string_view FragmentShaderTemplate(bool phongShading) {
  return phongShading ? OSTREL_EMBEDDED_TEXT(ostrel_glsl_fragment_phong)
                      : OSTREL_EMBEDDED_TEXT(ostrel_glsl_fragment_gouraud);
}

// Takes no shading flag: one text serves both shadings.
std::string_view GeometryShaderTemplate() { return OSTREL_EMBEDDED_TEXT(ostrel_glsl_geometry_default); }

std::string_view VertexCommonCode() { return OSTREL_EMBEDDED_TEXT(ostrel_glsl_vertex_common); }

std::string_view FragmentCommonCode() { return OSTREL_EMBEDDED_TEXT(ostrel_glsl_fragment_common); }

// Unlit breaks out to the empty view at the end, so a caller can insert the result without testing
// the model. The switch has no default, which lets compilers warn when a model is added to the
// enumeration but not here.
std::string_view LightingModelSharedCode(TLightingModel model) {
  switch (model) {
    case TLightingModel::lmPhong: return OSTREL_EMBEDDED_TEXT(ostrel_glsl_lighting_model_phong);
    case TLightingModel::lmPhysical: return OSTREL_EMBEDDED_TEXT(ostrel_glsl_lighting_model_physical);
    case TLightingModel::lmUnlit: break;
  }
  return {};
}

// Selects by model first, then by shading: lmPhong with false gives the phong_gouraud text. The
// return after the switch is reached only by a value that is none of the enumerators.
std::string_view CalculateLightingCode(TLightingModel model, bool phongShading) {
  switch (model) {
    case TLightingModel::lmPhong:
      return phongShading ? OSTREL_EMBEDDED_TEXT(ostrel_glsl_calculate_lighting_phong_phong)
                          : OSTREL_EMBEDDED_TEXT(ostrel_glsl_calculate_lighting_phong_gouraud);
    case TLightingModel::lmPhysical:
      return phongShading ? OSTREL_EMBEDDED_TEXT(ostrel_glsl_calculate_lighting_physical_phong)
                          : OSTREL_EMBEDDED_TEXT(ostrel_glsl_calculate_lighting_physical_gouraud);
    case TLightingModel::lmUnlit:
      return phongShading ? OSTREL_EMBEDDED_TEXT(ostrel_glsl_calculate_lighting_unlit_phong)
                          : OSTREL_EMBEDDED_TEXT(ostrel_glsl_calculate_lighting_unlit_gouraud);
  }
  return {};
}

// Unlike the shared code, unlit has a text of its own here, so the result for a model is not an
// empty view. Shading plays no part in the choice.
std::string_view LightCode(TLightingModel model) {
  switch (model) {
    case TLightingModel::lmPhong: return OSTREL_EMBEDDED_TEXT(ostrel_glsl_light_phong);
    case TLightingModel::lmPhysical: return OSTREL_EMBEDDED_TEXT(ostrel_glsl_light_physical);
    case TLightingModel::lmUnlit: return OSTREL_EMBEDDED_TEXT(ostrel_glsl_light_unlit);
  }
  return {};
}

// The type is a plain integer, so out-of-range values are expected: 4 or -1 gives an empty name,
// which the caller must check before writing a declaration with it.
std::string_view SamplerTypeName(int32_t textureType) {
  switch (textureType) {
    case 0: return "sampler2D";
    case 1: return "sampler2DShadow";
    case 2: return "samplerCube";
    case 3: return "sampler3D";
    default: return {};
  }
}

// The result is a new string because the filtering modes put a line in front of the embedded text.
// For ssPCF16 it is "#define PCF16", a line feed and then the common shadow-map text; for ssSimple
// the define stays empty and the text comes unchanged.
std::string ShadowMapFunctions(TShadowSampling sampling) {
  std::string_view define;
  switch (sampling) {
    case TShadowSampling::ssSimple: break;
    // The line feed ends the directive. Without it the first line of the shadow-map text would
    // become part of the macro's definition.
    case TShadowSampling::ssPCF4: define = "#define PCF4\n"; break;
    case TShadowSampling::ssPCF4Bilinear: define = "#define PCF4_BILINEAR\n"; break;
    case TShadowSampling::ssPCF16: define = "#define PCF16\n"; break;
    // Variance shadow maps are sampled by a different text, not by a variant of the common one, so
    // this case returns before any define is added.
    case TShadowSampling::ssVarianceShadowMaps:
      return std::string(OSTREL_EMBEDDED_TEXT(ostrel_glsl_shadow_map_variance));
  }
  // The define must come first, as the GLSL preprocessor only takes it into account for the lines
  // after it.
  std::string result(define);
  result += OSTREL_EMBEDDED_TEXT(ostrel_glsl_shadow_map);
  return result;
}

// Pass true exactly when the functions come from ssVarianceShadowMaps. The sampler type is part of
// a GLSL function's signature, so the wrong set would declare an overload that the
// ShadowMapFunctions text does not define.
std::string_view ShadowFunctionDeclarations(bool varianceShadowMaps) {
  return varianceShadowMaps ? OSTREL_EMBEDDED_TEXT(ostrel_glsl_shadow_declarations_variance)
                            : OSTREL_EMBEDDED_TEXT(ostrel_glsl_shadow_declarations);
}

std::string_view ToneMappingCode() { return OSTREL_EMBEDDED_TEXT(ostrel_glsl_tone_mapping); }

// Use the same `piece` here and in BumpMappingFragmentCode, as the vertex and fragment texts are
// made in pairs.
std::string_view BumpMappingVertexCode(TBumpMappingPiece piece) {
  switch (piece) {
    case TBumpMappingPiece::bpBasic: return OSTREL_EMBEDDED_TEXT(ostrel_glsl_bump_basic_vertex);
    case TBumpMappingPiece::bpParallax: return OSTREL_EMBEDDED_TEXT(ostrel_glsl_bump_parallax_vertex);
    // The files for this piece are the ones named self_shadowing, on the fragment side as well.
    case TBumpMappingPiece::bpSteepParallaxShadowing:
      return OSTREL_EMBEDDED_TEXT(ostrel_glsl_bump_self_shadowing_vertex);
  }
  return {};
}

std::string_view BumpMappingFragmentCode(TBumpMappingPiece piece) {
  switch (piece) {
    case TBumpMappingPiece::bpBasic: return OSTREL_EMBEDDED_TEXT(ostrel_glsl_bump_basic_fragment);
    case TBumpMappingPiece::bpParallax: return OSTREL_EMBEDDED_TEXT(ostrel_glsl_bump_parallax_fragment);
    case TBumpMappingPiece::bpSteepParallaxShadowing:
      return OSTREL_EMBEDDED_TEXT(ostrel_glsl_bump_self_shadowing_fragment);
  }
  return {};
}

// The placeholders are still in the returned view, so it has to be copied into a string and filled
// in for each texture before use.
std::string_view SurfaceTexturePrelude() { return OSTREL_EMBEDDED_TEXT(ostrel_glsl_surface_texture_prelude); }

// Forms one program together with FallbackFragmentShader.
std::string_view FallbackVertexShader() { return OSTREL_EMBEDDED_TEXT(ostrel_glsl_fallback_vertex); }

std::string_view FallbackFragmentShader() { return OSTREL_EMBEDDED_TEXT(ostrel_glsl_fallback_fragment); }

std::string_view SimplestVertexShader() { return OSTREL_EMBEDDED_TEXT(ostrel_glsl_simplest_vertex); }

}  // namespace ostrel
