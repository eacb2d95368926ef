// The GLSL texts from which the shader generator (scene/OstrelShader.h) starts every program:
// the main vertex, fragment and geometry templates, the common code, the lighting models, the
// light code, shadow-map sampling, colour spaces and tone mapping, bump mapping, the
// surface-texture prelude and the fallback shaders. The texts are the files of
// src/scene/glsl/, placed into the library when it is built.
//
// The texts are GLSL 1.10 (the default geometry code 1.50). Every identifier they define or
// expect begins with "ostrel_" (but for the names the plug mechanism and the light code share:
// calculate_lighting, main_texture_apply, texture_coord_shifted, MaterialInfo, AngularInfo,
// shadow, shadow_depth and the geometry helpers), every define of the engine with "OSTREL_".
// They mark call points with "/* PLUG: name (arguments) */" comments, and one
// "/* PLUG-DECLARATIONS */" marker each; the main templates also hold
// "/* OSTREL-COMMON-CODE */" and (where the lighting runs) "/* OSTREL-LIGHTING-MODEL */".
#pragma once

#include <string>
#include <string_view>

#include "glutils/OstrelRenderOptions.h"

namespace ostrel {

// The lighting models of the shader generator (ordinals 0..2).
enum class TLightingModel { lmPhong, lmPhysical, lmUnlit };

// The main vertex and fragment templates of Gouraud (false) or Phong (true) shading.
std::string_view VertexShaderTemplate(bool phongShading);
std::string_view FragmentShaderTemplate(bool phongShading);
// The geometry shader library (no main of its own).
std::string_view GeometryShaderTemplate();

// What replaces "/* OSTREL-COMMON-CODE */" in the main vertex and fragment templates.
std::string_view VertexCommonCode();
std::string_view FragmentCommonCode();

// The declarations every code of a lighting model shares (MaterialInfo ...); empty for unlit.
std::string_view LightingModelSharedCode(TLightingModel model);
// The function calculate_lighting of a model and shading. Physical with Gouraud shading is a
// text that does not compile: the physical model is drawn with Phong shading only.
std::string_view CalculateLightingCode(TLightingModel model, bool phongShading);
// The code of one light, with "<Light>" in place of its number; for unlit a text that adds
// nothing.
std::string_view LightCode(TLightingModel model);

// "sampler2D", "sampler2DShadow", "samplerCube", "sampler3D" for the texture types 0..3;
// empty for any other.
std::string_view SamplerTypeName(int32_t textureType);

// The function shadow (and shadow_depth) for a sampling mode: the filtering modes are one
// text with "#define PCF4", "#define PCF4_BILINEAR" or "#define PCF16" in front.
std::string ShadowMapFunctions(TShadowSampling sampling);
// The forward declarations of shadow (over sampler2DShadow, or over sampler2D for variance
// shadow maps) and shadow_depth, each line ended by a line feed.
std::string_view ShadowFunctionDeclarations(bool varianceShadowMaps);

// The colour-space code unit: ostrel_texture_color_to_linear, ostrel_linear_to_screen and the
// tone-mapping operators.
std::string_view ToneMappingCode();

// The pieces of bump mapping, each a vertex and a fragment piece.
enum class TBumpMappingPiece { bpBasic, bpParallax, bpSteepParallaxShadowing };
std::string_view BumpMappingVertexCode(TBumpMappingPiece piece);
std::string_view BumpMappingFragmentCode(TBumpMappingPiece piece);

// What comes in front of a surface texture's plug code, with "{uniform_texture_name}" and
// "{coord_name}" to replace.
std::string_view SurfaceTexturePrelude();

// The program of a shape whose own program cannot be used.
std::string_view FallbackVertexShader();
std::string_view FallbackFragmentShader();
// The vertex shader of the occlusion-query boxes (ostrel_ModelViewProjectionMatrix).
std::string_view SimplestVertexShader();

}  // namespace ostrel
