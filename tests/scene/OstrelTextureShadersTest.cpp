/*
 * Checks the GLSL that texture units add to a shader by comparing source text and flags, without
 * compiling or drawing anything. An environment built from a mode string goes either straight to
 * TextureCombineStatement or, through EnableTexture, into a TShader whose AssembleSource returns
 * the units of each shader type to search. Settings and textures come after Initialize and before
 * AssembleSource. The multitexture warning is state shared between calls, so tests that count it
 * reset it before and after.
 */
#include "scene/OstrelTextureShaders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../glutils/OstrelGLTestContext.h"
#include "OstrelSceneTestSupport.h"
#include "scene/OstrelTextureEnv.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

using testing_gl::TLogCapture;

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TTextureEnv Env(const char* mode) {
  TTextureEnv env;
  env.Init(mode, "", "");
  return env;
}

TEST(TextureShaders, CombineStatements) {
  struct TCase {
    TTextureEnv Env;
    std::string Statement;
    // The one limitation warning expected (empty: none).
    std::string Warning;
  };
  TTextureEnv texAlpha = Env("blendtexturealpha");
  TTextureEnv currentAlpha = Env("blendcurrentalpha");
  // The third argument of Init appends a step to the combine that changes rgb and leaves alpha
  // alone: complement turns an rgb value of 0.2 into 0.8, alphareplicate copies alpha into all
  // three channels.
  TTextureEnv complement;
  complement.Init("modulate", "", "complement");
  TTextureEnv replicate;
  replicate.Init("replace", "", "alphareplicate");
  // The texture is the first argument and the current fragment the second, hence texture minus
  // fragment for subtract and an unchanged fragment for selectarg2. A mode with a limitation
  // either falls back, as modulate2x does to plain modulate, or writes no statement, as addsigned
  // does. In the mix cases an alpha of 0.25 takes a quarter of the texture and three quarters of
  // the fragment.
  const TCase cases[] = {
      {Env("modulate"), "fragment_color *= texture_color;", ""},
      {Env("replace"), "fragment_color = texture_color;", ""},
      {Env("selectarg2"), "fragment_color = fragment_color;", ""},
      {Env("add"), "fragment_color += texture_color;", ""},
      {Env("subtract"), "fragment_color = texture_color - fragment_color;", ""},
      {texAlpha, "fragment_color = mix(fragment_color, texture_color, texture_color.a);", ""},
      {currentAlpha, "fragment_color = mix(fragment_color, texture_color, fragment_color.a);", ""},
      {Env("modulate / replace"), "fragment_color.rgb *= texture_color.rgb;\nfragment_color.a = texture_color.a;", ""},
      {complement, "fragment_color *= texture_color;fragment_color.rgb = vec3(1.0) - fragment_color.rgb;", ""},
      {replicate, "fragment_color = texture_color;fragment_color.rgb = vec3(fragment_color.a);", ""},
      {Env("off"), "", ""},
      {Env("modulate2x"), "fragment_color *= texture_color;", "Not supported in GLSL pipeline: Scale RGB = 2.00"},
      {Env("blendfactoralpha"), "", "Not supported in GLSL pipeline: coBlend with BlendAlphaSource = 2"},
      {Env("addsigned"), "", "Not supported in GLSL pipeline: combine value 2"},
      // The alpha of a dot product keeps the current alpha.
      {Env("dotproduct3"), "\nfragment_color.a = fragment_color.a;", "Not supported in GLSL pipeline: combine value 7"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Statement + " / " + c.Warning);
    // The warning is given once until reset, so without this only the first limited case would log
    // one and the next would fail.
    ResetMultiTextureMixingWarning();
    TLogCapture log;
    EXPECT_EQ(TextureCombineStatement(c.Env), c.Statement);
    if (c.Warning.empty()) {
      EXPECT_TRUE(log.Warnings.empty());
    } else {
      ASSERT_EQ(log.Warnings.size(), 1u);
      EXPECT_EQ(log.Warnings[0], "MultiTexture mixing: " + c.Warning);
    }
  }
  ResetMultiTextureMixingWarning();
}

TEST(TextureShaders, LimitationsWarnOncePerRun) {
  ResetMultiTextureMixingWarning();
  TLogCapture log;
  TShader s;
  s.Initialize(true);
  s.EnableTexture(0, TTextureType::tt2D, nullptr, Env("modulate2x"));
  s.EnableTexture(1, TTextureType::tt2D, nullptr, Env("addsigned"));
  const std::string& fragment = s.AssembleSource("Mixed")[TShaderType::stFragment][0];
  // One match comes from unit 0, where modulate2x is written as modulate; addsigned in unit 1
  // contributes no such line.
  EXPECT_EQ(Count(fragment, "fragment_color *= texture_color;"), 1u);
  // Each environment would warn if used alone, but the second stays silent after the first.
  EXPECT_EQ(log.WarningCount("MultiTexture mixing"), 1);
  ResetMultiTextureMixingWarning();
}

// The code of the texture units of one shader, fed by `setUp`.
struct TUnitsCase {
  // Also steers the checks: a name containing "shadow" expects the shader pipeline, and the exact
  // name "shadow map without its light" selects its own branch, so renaming a case can change what
  // is tested.
  std::string Name;
  void (*SetUp)(TShader& s);
  // Searched for in the fragment code followed by the vertex code, so a match in either will do.
  std::vector<std::string> Present;
  std::vector<std::string> Absent;
  bool NeedsShaderPipeline;
};

TEST(TextureShaders, CodeOfTheUnits) {
  const TUnitsCase cases[] = {
      {"two units, in unit order",
       [](TShader& s) {
         // Unit 0 gets two ways of sampling, chosen by HAS_TEXTURE_COORD_SHIFT when the GLSL is
         // compiled; unit 1 just uses texture2DProj.
         s.EnableTexture(0, TTextureType::tt2D, nullptr, Env("modulate"));
         // Its statements follow the combine of unit 0, so add works on the already modulated
         // colour.
         s.EnableTexture(1, TTextureType::tt2D, nullptr, Env("add"));
       },
       {"uniform sampler2D ostrel_texture_0;\nuniform sampler2D ostrel_texture_1;\n",
        "texture2D(ostrel_texture_0, texture_coord_shifted(ostrel_TexCoord0.st))",
        "texture_color = texture2DProj(ostrel_texture_1, ostrel_TexCoord1);\n"
        "/* PLUG: texture_color (texture_color, ostrel_texture_1, ostrel_TexCoord1) */\n"
        "fragment_color += texture_color;",
        "vec4 texture_color;\ntexture_color = \n#ifdef HAS_TEXTURE_COORD_SHIFT",
        "#endif\n;\n/* PLUG: texture_color (texture_color, ostrel_texture_0, ostrel_TexCoord0) */\n"
        "fragment_color *= texture_color;\ntexture_color = texture2DProj(ostrel_texture_1",
        "attribute vec4 ostrel_MultiTexCoord1;"},
       {},
       false},
      {"main texture mapping 2",
       [](TShader& s) {
         s.MainTextureMapping = 2;
         s.EnableTexture(0, TTextureType::tt2D, nullptr, Env("modulate"));
       },
       {"texture2DProj(ostrel_texture_0, ostrel_TexCoord2)", "varying vec4 ostrel_TexCoord2;"},
       {"texture2DProj(ostrel_texture_0, ostrel_TexCoord0)"},
       false},
      {"cube map, 3D and shader texture",
       [](TShader& s) {
         s.EnableTexture(0, TTextureType::ttCubeMap, nullptr, Env("modulate"));
         s.EnableTexture(1, TTextureType::tt3D, nullptr, Env("modulate"));
         // Has no sampler uniform: the colour starts as opaque magenta and the plug receives just
         // that colour and the coordinates.
         s.EnableTexture(2, TTextureType::ttShader, nullptr, Env("modulate"));
       },
       {"uniform samplerCube ostrel_texture_0;", "textureCube(ostrel_texture_0, ostrel_TexCoord0.xyz)",
        "uniform sampler3D ostrel_texture_1;", "texture3DProj(ostrel_texture_1, ostrel_TexCoord1)",
        "texture_color = vec4(1.0, 0.0, 1.0, 1.0);\n/* PLUG: texture_color (texture_color, ostrel_TexCoord2) */"},
       {"ostrel_texture_2"},
       true},
      {"shadow map without its light",
       [](TShader& s) { s.EnableTexture(0, TTextureType::tt2DShadow, nullptr, Env("modulate"), 256); }},
      {"variance shadow map",
       [](TShader& s) {
         s.ShadowSampling = TShadowSampling::ssVarianceShadowMaps;
         s.EnableTexture(0, TTextureType::tt2DShadow, nullptr, Env("modulate"), 256);
       },
       {"uniform sampler2D ostrel_texture_0;"},
       {"sampler2DShadow ostrel_texture_0"},
       true},
      {"gamma correction",
       [](TShader& s) {
         s.GammaCorrection = true;
         s.EnableTexture(1, TTextureType::tt2D, nullptr, Env("modulate"));
       },
       {"texture_color = ostrel_texture_color_to_linear(texture2DProj(ostrel_texture_1, ostrel_TexCoord1));"},
       {},
       false},
  };
  for (const TUnitsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TShader s;
    s.Initialize(true);
    c.SetUp(s);
    // Read before AssembleSource: enabling the textures must already have set the flag.
    EXPECT_EQ(s.NeedsShaderPipeline, c.NeedsShaderPipeline || c.Name.find("shadow") != std::string::npos);
    const std::string& fragment = s.AssembleSource(c.Name)[TShaderType::stFragment][0];
    std::string vertex = s.Source()[TShaderType::stVertex][0];
    const std::string code = fragment + vertex;
    if (c.Name == "shadow map without its light") {
      EXPECT_TRUE(Contains(fragment, "uniform sampler2DShadow ostrel_texture_0;"));
      // The 256 given to EnableTexture becomes the literal 256.0, and the shadow factor fills rgb,
      // so a factor of 0.5 halves the fragment's rgb in the modulate below.
      EXPECT_TRUE(Contains(fragment, "texture_color = vec4(vec3(shadow(ostrel_texture_0, ostrel_TexCoord0, 256.0)), "
                                     "fragment_color.a);"));
      EXPECT_TRUE(Contains(fragment, "fragment_color *= texture_color;"));
      continue;
    }
    for (const std::string& p : c.Present) EXPECT_TRUE(Contains(code, p)) << p;
    for (const std::string& a : c.Absent) EXPECT_FALSE(Contains(code, a)) << a;
  }
}

TEST(TextureShaders, ShadowMapScalesItsLight) {
  NodeOwner<TDirectionalLightNode> light = TX3DNode::Create<TDirectionalLightNode>();
  TShader s;
  s.Initialize(true);
  s.EnableLighting();
  s.EnableLight(0, scene_tests::LightInstanceOf(light.get()));
  // The same node as in EnableLight, which ties the map to that light; without a light the unit
  // would combine the shadow itself, as in the test above.
  s.EnableTexture(0, TTextureType::tt2DShadow, nullptr, Env("modulate"), 512, light.get());
  const TShaderSource& source = s.AssembleSource("Shadowed");
  std::string all;
  for (const std::string& unit : source[TShaderType::stFragment]) all += unit;
  // The light's code samples the map; the texture step neither samples nor combines it.
  EXPECT_TRUE(Contains(all, "scale *= shadow(ostrel_texture_0, ostrel_TexCoord0, 512.0);"));
  EXPECT_FALSE(Contains(all, "texture_color = vec4(vec3(shadow("));
  EXPECT_TRUE(s.NeedsShaderPipeline);
}

TEST(TextureShaders, HashAndMatrix) {
  // The texture matrix of the unit is used; the hash tells the kinds and environments apart.
  TShader a, b, c;
  for (TShader* s : {&a, &b, &c}) s->Initialize(true);
  // All three get the same transform, so a and b differ only in texture kind, a and c only in
  // mode.
  a.EnableTextureTransform(0, TMatrix4::Identity());
  a.EnableTexture(0, TTextureType::tt2D, nullptr, Env("modulate"));
  b.EnableTextureTransform(0, TMatrix4::Identity());
  b.EnableTexture(0, TTextureType::ttCubeMap, nullptr, Env("modulate"));
  c.EnableTextureTransform(0, TMatrix4::Identity());
  c.EnableTexture(0, TTextureType::tt2D, nullptr, Env("add"));
  ASSERT_EQ(a.TextureShaders().size(), 1u);
  EXPECT_TRUE(a.TextureShaders()[0]->HasMatrixTransform);
  EXPECT_FALSE(a.CodeHash() == b.CodeHash());
  EXPECT_FALSE(a.CodeHash() == c.CodeHash());
  EXPECT_FALSE(a.ProgramKey() == c.ProgramKey());
  const std::string& vertex = a.AssembleSource("Matrix")[TShaderType::stVertex][0];
  // The matrix is applied in the vertex shader, where the coordinate is overwritten by its
  // transformed value.
  EXPECT_TRUE(Contains(vertex, "ostrel_TexCoord0 = ostrel_TextureMatrix0 * ostrel_TexCoord0;"));
}

}  // namespace
}  // namespace ostrel
