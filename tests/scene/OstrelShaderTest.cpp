/*
 * Tests TShader, which gathers the features of one shape and turns them into GLSL code, and
 * LinkShaderProgram, which makes a program of it. A shader is used in a fixed order: Clear when it
 * is reused, Initialize to load the templates, feature calls such as EnableFog, then
 * AssembleSource or a link. On the way it adds up a hash and a key by which programs can be
 * shared. The first tests compare templates, hashes and assembled text without OpenGL; those on
 * the ShaderGL fixture link programs, draw and read pixels. Several settings are globals, which
 * ResetShaderSettings puts back so that they do not leak into later tests.
 */
#include <epoxy/gl.h>

#include "scene/OstrelShader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../base/OstrelCommaLocaleTestSupport.h"
#include "../glutils/OstrelGLTestContext.h"
#include "OstrelSceneGLFixture.h"
#include "OstrelSceneTestSupport.h"
#include "glutils/OstrelGLUtils.h"
#include "scene/OstrelTextureShaders.h"
#include "scene/OstrelSceneCore.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

using testing_gl::TLogCapture;

// ---------------------------------------------------------------------------------------------
// Helpers

std::string ReadTemplateFile(const std::string& name) {
  // Opened in binary mode so that line endings are compared byte for byte. A file that cannot be
  // opened gives an empty string, which the callers' comparisons have to allow for.
  std::ifstream file(std::string(OSTREL_SCENE_GLSL_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

// Every code unit, each with its type, one after the other.
std::string AllCode(const TShaderSource& source) {
  std::string result;
  for (TShaderType type : ShaderTypes)
    for (const std::string& unit : source[type]) result += "==== " + ShaderTypeName(type) + "\n" + unit;
  return result;
}

// Assembles the shader as a side effect. The tests call it once for each Initialize, and read a
// shader that is already assembled through Source() and the overload above.
std::string AllCode(TShader& shader, const std::string& shapeName = "Shape") {
  return AllCode(shader.AssembleSource(shapeName));
}

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The first code unit of `list` that contains `what`, or "".
std::string UnitWith(const TOstrelStringList& list, const std::string& what) {
  for (const std::string& unit : list)
    if (Contains(unit, what)) return unit;
  return {};
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A light shader standing in for those of the lights: its code is the light template of the
// lighting model with its defines in front.
class TTestLightShader : public TAbstractLightShader {
  OSTREL_CLASS(TTestLightShader, TAbstractLightShader)
public:
  // Define suffixes, "TYPE_SPOT" for "LIGHT<n>_TYPE_SPOT".
  std::vector<std::string> Defines;

  // Built on the first call and kept, so Number, Shader, Defines and the lighting model must be
  // set before anyone asks for the code; later changes to them have no effect. The define
  // "TYPE_SPOT" of light 2 becomes "#define LIGHT2_TYPE_SPOT".
  TShaderSource& Code() override {
    if (!FCode) {
      FCode = std::make_unique<TShaderSource>();
      const std::string number = std::to_string(Number);
      std::string text;
      for (const std::string& d : Defines) text += "#define LIGHT" + number + "_" + d + "\n";
      std::string body(LightCode(LightingModel));
      // The template carries "<Light>" wherever the light's number belongs. Replacing it gives
      // each light its own uniform and define names, so several lights can live in one program.
      // The code then goes to the stage that calculates lighting: fragment with Phong shading,
      // vertex with Gouraud.
      ReplaceAll(body, "<Light>", number);
      (*FCode)[Shader->PhongShading() ? TShaderType::stFragment : TShaderType::stVertex].Add(text + body);
    }
    return *FCode;
  }
  // No uniform is set for these lights. The tests that use them look at the code or link it, and
  // draw nothing with it.
  void SetInitialUniforms(TGLSLProgram&) override {}
  void SetUniforms(TGLSLProgram&) override {}

private:
  std::unique_ptr<TShaderSource> FCode;
};

// The number is the count of lights already there, so lights are numbered 0, 1, 2 in the order
// they are added. The shader owns the light, which points back to it. Everything is filled in
// before the light is handed over, as its code is generated only once.
void AddTestLight(TShader& shader, std::vector<std::string> defines) {
  auto light = std::make_unique<TTestLightShader>();
  light->Number = static_cast<int32_t>(shader.LightShaders().size());
  light->Shader = &shader;
  light->Defines = std::move(defines);
  shader.LightShaders().push_back(std::move(light));
}

// The contents of shader and effect parts in these tests: the first item of their url.
std::string FirstUrl(TX3DNode* part) {
  // A part with an empty url, like a node of any other type, answers with an empty string.
  if (auto* p = dynamic_cast<TShaderPartNode*>(part)) return p->FdUrl->Count() > 0 ? p->FdUrl->Items()[0] : "";
  if (auto* p = dynamic_cast<TEffectPartNode*>(part)) return p->FdUrl->Count() > 0 ? p->FdUrl->Items()[0] : "";
  return "";
}

// Shader nodes, their parts answering through FirstUrl, for the test's life.
class TShaderNodes {
public:
  TShaderNodes() : Appearance(TX3DNode::Create<TAppearanceNode>()) { ShaderPartContentsHook = FirstUrl; }
  // The hook is one global for all instances, so the first instance to be destroyed switches it
  // off for the others too. Tests that need several instances keep them all alive to the end of
  // the test.
  ~TShaderNodes() { ShaderPartContentsHook = nullptr; }

  // Adds a node with the given language and one ShaderPart for each pair of type and code. The
  // returned pointer stays usable because the Appearance's field holds the node after the local
  // owner is gone.
  TComposedShaderNode* AddComposedShader(const std::string& language,
                                          const std::vector<std::pair<std::string, std::string>>& parts) {
    auto node = TX3DNode::Create<TComposedShaderNode>();
    node->FdLanguage->SetValue(language);
    for (const auto& [type, code] : parts) {
      auto part = TX3DNode::Create<TShaderPartNode>();
      part->FdType->SetValue(type);
      part->FdUrl->Items().Add(code);
      node->FdParts->Add(part.get());
    }
    Appearance->FdShaders->Add(node.get());
    return node.get();
  }
  // Works like AddComposedShader, but for Effect nodes, which go into the effects field and can be
  // added switched off.
  TEffectNode* AddEffect(const std::string& language, const std::vector<std::pair<std::string, std::string>>& parts,
                         bool enabled = true) {
    auto node = TX3DNode::Create<TEffectNode>();
    node->FdLanguage->SetValue(language);
    node->FdEnabled->SetValue(enabled);
    for (const auto& [type, code] : parts) {
      auto part = TX3DNode::Create<TEffectPartNode>();
      part->FdType->SetValue(type);
      part->FdUrl->Items().Add(code);
      node->FdParts->Add(part.get());
    }
    Appearance->FdEffects->Add(node.get());
    return node.get();
  }

  scene_tests::TSceneModules Modules;
  NodeOwner<TAppearanceNode> Appearance;
};

// A scene of one Appearance given in the classic encoding, its shader and effect parts
// answering through FirstUrl, for the test's life; records the isSelected and isValid events of
// its shader nodes as "NAME.isSelected=TRUE".
class TShaderScene {
public:
  explicit TShaderScene(const std::string& appearance) {
    ShaderPartContentsHook = FirstUrl;
    const std::string text = "#X3D V3.2 utf8\nPROFILE Interchange\nShape { appearance DEF A " + appearance + " }\n";
    TMemoryStream stream;
    stream.Write(text.data(), static_cast<int64_t>(text.size()));
    // Writing left the position at the end of the stream; the loader has to read from the start.
    stream.SetPosition(0);
    Scene = std::make_unique<TOstrelSceneCore>(nullptr);
    Scene->Load(LoadX3DClassic(stream, "file:///t/a.x3dv").release(), true);
    Scene->SetProcessEvents(true);
    Appearance = static_cast<TAppearanceNode*>(
        Scene->RootNode()->TryFindNodeByName(TAppearanceNode::StaticClass(), "A", false));
    // Only the shader nodes present at this moment are watched. The handler keeps a pointer to
    // this object, so the scene must not be moved or outlived by its events.
    for (TX3DNode* node : Appearance->FdShaders->ItemsList()) {
      auto* shader = static_cast<TAbstractShaderNode*>(node);
      for (TX3DEvent* e : {static_cast<TX3DEvent*>(shader->EventIsSelected), static_cast<TX3DEvent*>(shader->EventIsValid)})
        e->AddNotification(TX3DEventReceive::Make([this, shader](TX3DEvent* event, const TX3DField& value, const TX3DTime&) {
          Events.push_back(shader->Name() + "." + event->Name() + "=" +
                           (static_cast<const TSFBool&>(value).Value() ? "TRUE" : "FALSE"));
        }));
    }
  }
  ~TShaderScene() {
    // Members are destroyed in reverse order, which would take Events away while the scene still
    // exists. Resetting the scene first means that no handler can run into a destroyed list, and
    // that the hook outlives the nodes that answer through it.
    Scene.reset();
    ShaderPartContentsHook = nullptr;
  }

  scene_tests::TSceneModules Modules;
  std::unique_ptr<TOstrelSceneCore> Scene;
  TAppearanceNode* Appearance = nullptr;
  std::vector<std::string> Events;
};

// ---------------------------------------------------------------------------------------------
// Templates

TEST(ShaderTemplates, TextsAreTheFilesOfTheSources) {
  // The texts built into the program must equal the GLSL files byte for byte, so an edit to a file
  // that did not reach the built-in text shows up here.
  const std::pair<std::string_view, const char*> texts[] = {
      {VertexShaderTemplate(false), "vertex-gouraud.glsl"},
      {VertexShaderTemplate(true), "vertex-phong.glsl"},
      {FragmentShaderTemplate(false), "fragment-gouraud.glsl"},
      {FragmentShaderTemplate(true), "fragment-phong.glsl"},
      {GeometryShaderTemplate(), "geometry-default.glsl"},
      {CalculateLightingCode(TLightingModel::lmPhysical, false), "calculate-lighting-physical-gouraud.glsl"},
      {LightCode(TLightingModel::lmPhysical), "light-physical.glsl"},
      {ToneMappingCode(), "tone-mapping.glsl"},
      {FallbackFragmentShader(), "fallback-fragment.glsl"},
  };
  for (const auto& [text, file] : texts) {
    SCOPED_TRACE(file);
    const std::string expected = ReadTemplateFile(file);
    // Guards the comparison: with an unreadable file, an empty built-in text would count as equal.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(text, expected);
  }
  // The unlit model brings no shared code, and its light template has no plug function, so a light
  // adds nothing to an unlit shape.
  EXPECT_TRUE(LightingModelSharedCode(TLightingModel::lmUnlit).empty());
  EXPECT_FALSE(Contains(std::string(LightCode(TLightingModel::lmUnlit)), "PLUG_"));
  // Simple and bilinear sampling share one file, and a define in front of it picks the variant.
  // Variance shadow maps have a file of their own.
  EXPECT_EQ(ShadowMapFunctions(TShadowSampling::ssPCF4Bilinear), "#define PCF4_BILINEAR\n" + ReadTemplateFile("shadow-map.glsl"));
  EXPECT_EQ(ShadowMapFunctions(TShadowSampling::ssSimple), ReadTemplateFile("shadow-map.glsl"));
  EXPECT_EQ(ShadowMapFunctions(TShadowSampling::ssVarianceShadowMaps), ReadTemplateFile("shadow-map-variance.glsl"));
  EXPECT_EQ(SamplerTypeName(1), "sampler2DShadow");
  EXPECT_EQ(SamplerTypeName(4), "");
}

TEST(ShaderTemplates, InitializeStartsFromTheTemplates) {
  TShader shader;
  for (const bool phong : {false, true}) {
    SCOPED_TRACE(phong);
    // The same shader goes through both modes, so this also shows that Clear removes the texts of
    // the first round: without it the counts below would not be 1.
    shader.Clear();
    shader.Initialize(phong);
    TShaderSource& source = shader.Source();
    ASSERT_EQ(source[TShaderType::stVertex].Count(), 1);
    ASSERT_EQ(source[TShaderType::stGeometry].Count(), 1);
    ASSERT_EQ(source[TShaderType::stFragment].Count(), 1);
    EXPECT_EQ(source[TShaderType::stVertex][0], ReadTemplateFile(phong ? "vertex-phong.glsl" : "vertex-gouraud.glsl"));
    EXPECT_EQ(source[TShaderType::stFragment][0],
              ReadTemplateFile(phong ? "fragment-phong.glsl" : "fragment-gouraud.glsl"));
    EXPECT_EQ(source[TShaderType::stGeometry][0], ReadTemplateFile("geometry-default.glsl"));
  }
  shader.Clear();
  for (TShaderType type : ShaderTypes) EXPECT_EQ(shader.Source()[type].Count(), 0);
}

TEST(ShaderTemplates, MarkersOfTheMainTexts) {
  for (const bool phong : {false, true}) {
    SCOPED_TRACE(phong);
    for (const std::string_view text : {VertexShaderTemplate(phong), FragmentShaderTemplate(phong)}) {
      const std::string s(text);
      EXPECT_EQ(Count(s, "/* PLUG-DECLARATIONS */"), 1u);
      EXPECT_EQ(Count(s, "/* OSTREL-COMMON-CODE */"), 1u);
    }
    // Lighting is calculated per fragment with Phong shading and per vertex with Gouraud, so the
    // marker for the lighting model is looked for in a different template each time.
    const std::string lit(phong ? FragmentShaderTemplate(true) : VertexShaderTemplate(false));
    EXPECT_EQ(Count(lit, "/* OSTREL-LIGHTING-MODEL */"), 1u);
    const std::string vertex(VertexShaderTemplate(phong));
    for (const char* point : {"/* PLUG: vertex_object_space_change (vertex_object, normal_object) */",
                              "/* PLUG: vertex_object_space (vertex_object, normal_object) */",
                              "/* PLUG: vertex_eye_space (ostrel_vertex_eye, ostrel_normal_eye) */"})
      EXPECT_TRUE(Contains(vertex, point)) << point;
    const std::string fragment(FragmentShaderTemplate(phong));
    // The first two points are given only up to their first argument, so the test does not depend
    // on the rest of the argument list.
    for (const char* point : {"/* PLUG: main_texture_apply (fragment_color, ", "/* PLUG: texture_apply (fragment_color, ",
                              "/* PLUG: steep_parallax_shadow_apply (fragment_color) */",
                              "/* PLUG: fog_apply (fragment_color, normal_eye_fragment) */",
                              "/* PLUG: fragment_end (gl_FragColor) */"})
      EXPECT_TRUE(Contains(fragment, point)) << point;
  }
  EXPECT_EQ(std::string(GeometryShaderTemplate()).rfind("#version 150\n", 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// The hash and the program key

TEST(ShaderHash, RecordOperations) {
  TShaderCodeHash h;
  h.AddInteger(5);
  // The sum is an unsigned 32-bit number that wraps around: -1 is added as 4294967295, and 5
  // becomes 4.
  h.AddInteger(-1);
  EXPECT_EQ(h.Sum, 4u);
  h.AddFloat(0.5f, 3);  // 3 x (500 + 1)
  EXPECT_EQ(h.Sum, 4u + 1503u);
  // Pointers enter with their low 32 bits, both into the sum and into the exclusive or. Integers
  // touch only the sum, which is why the second number of ToString further down is still that of
  // the two addresses.
  int a = 0, b = 0;
  h = {};
  h.AddPointer(&a);
  h.AddPointer(&b);
  const auto la = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&a));
  const auto lb = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&b));
  EXPECT_EQ(h.Sum, la + lb);
  EXPECT_EQ(h.XorValue, la ^ lb);
  // The largest 32-bit value plus 2 wraps around to 1.
  h.Sum = 4294967295u;
  h.AddInteger(2);
  EXPECT_EQ(h.Sum, 1u);
  EXPECT_EQ(h.ToString(), "1/" + std::to_string(la ^ lb));
  // Values whose thousandfold is no 32-bit number do not raise.
  h.AddFloat(std::numeric_limits<float>::quiet_NaN(), 7);
  h.AddFloat(1e30f, 7);
}

TEST(ShaderHash, ContributionsOfTheFeatureCalls) {
  struct TCase {
    const char* Title;
    std::function<void(TShader&)> Call;
    // What the call adds to the sum left by Initialize. Unit numbers count from one here, so that
    // unit 0 also leaves a trace: a texture matrix on unit 3 adds 4 x 1973 = 7892, which makes
    // 8769 together with the 877 of Initialize(true).
    uint32_t Sum;
  };
  const TCase cases[] = {
      {"texture generation", [](TShader& s) { s.EnableTexGen(1, TTexGeneration::tgNormal); }, 2 * 1303 + 2 * 1307},
      {"in world space", [](TShader& s) { s.EnableTexGen(0, TTexGeneration::tgSphere, true); }, 1303 + 1307 + 263},
      {"generation planes", [](TShader& s) { s.EnableTexGenPlanes(2, TTexGenPlaneKind::tpObject, TTexComponent::tcR, {}); },
       3 * 1319 * 2 * 3},
      {"texture matrix", [](TShader& s) { s.EnableTextureTransform(3, TMatrix4::Identity()); }, 4 * 1973},
      {"clip plane", [](TShader& s) { s.EnableClipPlane(0, {0, 0, 1, 0}); }, 2003},
      {"alpha test", [](TShader& s) { s.EnableAlphaTest(0.5f); }, 2011 + 2017 * 501},
      {"bump mapping", [](TShader& s) { s.EnableBumpMapping(TBumpMapping::bmParallax, 1, 2, true, 0.05f); },
       2 * 47 + 373 + 2 * 379 + 383 + 2203 * 51},
      {"no bump mapping", [](TShader& s) { s.EnableBumpMapping(TBumpMapping::bmNone, 1, 2, true, 0.05f); }, 0},
      {"surface texture", [](TShader& s) { s.EnableSurfaceTexture(TSurfaceTexture::stSpecular, 3, 1, "u", "c"); },
       3 * 2063 * (2 * 2081 + 4 * 2069)},
      {"fog", [](TShader& s) { s.EnableFog(TFogType::ftExponential, TFogCoordinateSource::fcFogCoordinate, {}, 1, 1); },
       2 * 67 + 2 * 709},
      {"changed fog", [](TShader& s) { s.ModifyFog(TFogType::ftLinear, TFogCoordinateSource::fcDepth, 1, 0); }, 433 + 431},
      {"lighting", [](TShader& s) { s.EnableLighting(); }, 7},
      {"colour per vertex", [](TShader& s) { s.EnableColorPerVertex(TColorPerVertexMode::cmModulate, clRGBA); }, 2 * 29 + 3 * 601},
  };
  TShader shader;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    shader.Clear();
    shader.Initialize(true);
    EXPECT_EQ(shader.CodeHashValue().Sum, 877u);
    c.Call(shader);
    EXPECT_EQ(shader.CodeHashValue().Sum, 877u + c.Sum);
    // None of these calls adds a pointer, so the second half of the hash stays zero. The hash is
    // also still open: reading it through CodeHashValue does not finalise it, while CodeHash does.
    EXPECT_EQ(shader.CodeHashValue().XorValue, 0u);
    EXPECT_FALSE(shader.CodeHashFinalized());
  }
  // Finalisation adds the settings read at the end.
  shader.Clear();
  shader.Initialize(false);
  shader.ShadowSampling = TShadowSampling::ssPCF16;
  shader.LightingModel = TLightingModel::lmPhysical;
  shader.GammaCorrection = true;
  shader.MainTextureMapping = 2;
  ToneMapping = TToneMapping::tmACES;
  // Initialize(false) adds nothing of its own, so the sum is made up of the five settings alone:
  // 3027 + 503 + 347 + 993 + 1678 = 6548. They are plain variables that may change up to the end,
  // so they are counted only when the hash is finalised.
  EXPECT_EQ(shader.CodeHash().Sum, 3u * 1009 + 503 + 347 + 3 * 331 + 2 * 839);
  EXPECT_TRUE(shader.CodeHashFinalized());
  ResetShaderSettings();
  shader.Clear();
  // A cleared shader has MainTextureMapping -1, and times 839 that is the only contribution left.
  // As an unsigned number it is 4294966457.
  EXPECT_EQ(shader.CodeHash().Sum, static_cast<uint32_t>(-839));
}

TEST(ShaderHash, FogTypeAndShadowSampling) {
  TShader a, b;
  for (TShader* s : {&a, &b}) {
    s->Initialize(true);
    s->EnableLighting();
  }
  // The two shaders differ in nothing but the fog type, which has to be enough for different
  // hashes, as the two types need different code.
  a.EnableFog(TFogType::ftLinear, TFogCoordinateSource::fcDepth, {1, 1, 1}, 10, 0);
  b.EnableFog(TFogType::ftExponential, TFogCoordinateSource::fcDepth, {1, 1, 1}, 10, 0);
  EXPECT_FALSE(a.CodeHash() == b.CodeHash());

  // Only the finalised hash knows the shadow sampling.
  for (TShader* s : {&a, &b}) {
    s->Clear();
    s->Initialize(true);
    s->EnableAlphaTest(0.5f);
  }
  a.ShadowSampling = TShadowSampling::ssSimple;
  b.ShadowSampling = TShadowSampling::ssVarianceShadowMaps;
  // This comparison must come before the next one: CodeHash finalises the hash, which adds the
  // shadow sampling and makes the running values differ too.
  EXPECT_TRUE(a.CodeHashValue() == b.CodeHashValue());
  EXPECT_FALSE(a.CodeHash() == b.CodeHash());
  EXPECT_FALSE(a.ProgramKey() == b.ProgramKey());
}

TEST(ShaderHash, CollidingHashesHaveDistinctKeys) {
  // The same sum from different generations on two units: one program must not serve both.
  TShader a, b;
  for (TShader* s : {&a, &b}) s->Initialize(true);
  // The hash only adds up, so it cannot tell which generation belongs to which unit. Sphere on 0
  // with normal on 1 sums to the same as normal on 0 with sphere on 1, although the code differs.
  a.EnableTexGen(0, TTexGeneration::tgSphere);
  a.EnableTexGen(1, TTexGeneration::tgNormal);
  b.EnableTexGen(0, TTexGeneration::tgNormal);
  b.EnableTexGen(1, TTexGeneration::tgSphere);
  EXPECT_TRUE(a.CodeHash() == b.CodeHash());
  // The key has to keep apart what the sum mixes up. If programs were looked up by the hash alone,
  // one of these two shapes would be drawn with the other's texture coordinates.
  EXPECT_FALSE(a.ProgramKey() == b.ProgramKey());
  EXPECT_NE(AllCode(a), AllCode(b));

  // The same calls give equal keys, and the key follows the hash table's needs.
  TShader c;
  c.Initialize(true);
  c.EnableTexGen(0, TTexGeneration::tgSphere);
  c.EnableTexGen(1, TTexGeneration::tgNormal);
  EXPECT_TRUE(a.ProgramKey() == c.ProgramKey());
  // A hash table needs equal keys to have equal hash values, or a program already built would not
  // be found again.
  EXPECT_EQ(std::hash<TShaderProgramKey>()(a.ProgramKey()), std::hash<TShaderProgramKey>()(c.ProgramKey()));
  // So do the shader pipeline's own settings that change code without a call.
  ClipPlanesByDiscard = true;
  TShader d;
  d.Initialize(true);
  d.EnableTexGen(0, TTexGeneration::tgSphere);
  d.EnableTexGen(1, TTexGeneration::tgNormal);
  // Shader d made the same calls as a, but under the other clip plane setting. The key of a was
  // first taken while the setting was off, and asking for it again now does not make it equal.
  EXPECT_FALSE(a.ProgramKey() == d.ProgramKey());
  ResetShaderSettings();
}

TEST(ShaderHash, TheSameShapeUnderADecimalCommaLocale) {
  // Builds one shape from features with fractional values, once under the plain locale and once
  // under one that writes a comma for the decimal point. A number formatted through the locale
  // would give "0,2500", which is not one number in GLSL, and a key that differs from locale to
  // locale.
  const auto build = [](std::string& code, TShaderProgramKey& key) {
    TShader s;
    s.Initialize(true);
    s.EnableLighting();
    s.EnableAlphaTest(0.25f);
    s.EnableBumpMapping(TBumpMapping::bmSteepParallax, 1, 3, true, 0.125f);
    s.EnableClipPlane(0, {1, 0, 0, 0.5f});
    s.EnableFog(TFogType::ftLinear, TFogCoordinateSource::fcDepth, {0.5f, 0.5f, 0.5f}, 12.5f, 0);
    s.EnableTexGenPlanes(1, TTexGenPlaneKind::tpEye, TTexComponent::tcS, {0.5f, 0, 0, 0});
    key = s.ProgramKey();
    code = AllCode(s);
  };
  std::string plainCode, commaCode;
  TShaderProgramKey plainKey, commaKey;
  build(plainCode, plainKey);
  testing_locale::WithCommaLocale([&] { build(commaCode, commaKey); });
  EXPECT_TRUE(plainKey == commaKey);
  EXPECT_EQ(plainCode, commaCode);
  // Pins the format of the number as well: 0.25 is written with four decimals and a point.
  EXPECT_TRUE(Contains(plainCode, "if (gl_FragColor.a < 0.2500)\n  discard;\n"));
}

// ---------------------------------------------------------------------------------------------
// Feature calls and the build, headless

TEST(Shader, NeedsNormals) {
  TShader s;
  s.Initialize(true);
  s.LightingModel = TLightingModel::lmUnlit;
  EXPECT_FALSE(s.NeedsNormals());
  // The mirror plane works without the normal, so an unlit shape still needs none. The sphere
  // mapping set next on the same unit reads the eye-space normal and changes the answer.
  s.EnableTexGen(0, TTexGeneration::tgMirrorPlane);
  EXPECT_FALSE(s.NeedsNormals());
  s.EnableTexGen(0, TTexGeneration::tgSphere);
  EXPECT_TRUE(s.NeedsNormals());
  s.Clear();
  s.Initialize(false);
  EXPECT_TRUE(s.NeedsNormals());
}

TEST(Shader, LitWithoutLights) {
  for (const bool phong : {false, true}) {
    SCOPED_TRACE(phong);
    TShader s;
    s.Initialize(phong);
    s.EnableLighting();
    const TShaderSource& source = s.AssembleSource("Lit");
    // Unit 0 of the stage that calculates the lighting; the other stage is checked only for the
    // define, which both need at the very start, ahead of any test of it.
    const std::string& lit = source[phong ? TShaderType::stFragment : TShaderType::stVertex][0];
    const std::string& other = source[phong ? TShaderType::stVertex : TShaderType::stFragment][0];
    EXPECT_EQ(lit.rfind("#define LIT\n", 0), 0u);
    EXPECT_EQ(other.rfind("#define LIT\n", 0), 0u);
    EXPECT_TRUE(Contains(lit, "void calculate_lighting(out vec4 result"));
    EXPECT_TRUE(Contains(lit, "struct MaterialInfo"));
    // The ambient term is spelt differently from template to template, so either form will do.
    EXPECT_TRUE(Contains(lit, "ostrel_MaterialAmbient * ostrel_GlobalAmbient") ||
                Contains(lit, "ambient * ostrel_GlobalAmbient"));
    EXPECT_TRUE(Contains(lit, "ostrel_MaterialEmissive"));
    // Markers are replaced by the code they stand for, so none of these two may be left in the
    // assembled text.
    EXPECT_FALSE(Contains(lit, "/* OSTREL-LIGHTING-MODEL */"));
    EXPECT_FALSE(Contains(lit, "/* OSTREL-COMMON-CODE */"));
    // No geometry main: the geometry library is not compiled.
    EXPECT_EQ(source[TShaderType::stGeometry].Count(), 0);
    // Shadow-map functions and colour spaces: two more fragment units.
    EXPECT_EQ(source[TShaderType::stFragment].Count(), 3);
    EXPECT_TRUE(Contains(source[TShaderType::stFragment][2], "ostrel_linear_to_screen"));
  }
}

TEST(Shader, LightsArePluggedWithTheirLightingModel) {
  TShader s;
  s.Initialize(true);
  s.EnableLighting();
  // Set after the feature calls and still in time: the lighting model is passed on to the lights
  // during assembly, which the loop below checks.
  s.LightingModel = TLightingModel::lmPhysical;
  AddTestLight(s, {"TYPE_POSITIONAL", "TYPE_PUNCTUAL"});
  AddTestLight(s, {"TYPE_PUNCTUAL"});
  const TShaderSource& source = s.AssembleSource("Lights");
  for (const auto& light : s.LightShaders()) EXPECT_EQ(light->LightingModel, TLightingModel::lmPhysical);
  const TOstrelStringList& fragment = source[TShaderType::stFragment];
  // Main code, shadows, colour spaces, two lights (each after the shared code of the model).
  ASSERT_EQ(fragment.Count(), 5);
  const std::string light0 = UnitWith(fragment, "#define LIGHT0_TYPE_POSITIONAL");
  EXPECT_TRUE(Contains(light0, "struct AngularInfo"));
  EXPECT_TRUE(Contains(light0, "void plugged_0_add_light(inout vec4 color"));
  EXPECT_FALSE(UnitWith(fragment, "uniform vec3 ostrel_LightSource1Color;").empty());
  // Both calls go before the same plug comment in the order of the lights. The numbers come from
  // the common plug counter and match the light numbers here only because nothing else was plugged
  // before them.
  EXPECT_TRUE(Contains(fragment[0], "plugged_0_add_light(result, vertex_eye, normal_eye, material_info, view);\n"
                                    "plugged_1_add_light(result, vertex_eye, normal_eye, material_info, view);\n"));
  EXPECT_FALSE(Contains(AllCode(source), "<Light>"));
}

TEST(Shader, ClipPlanes) {
  // No context: the shader pipeline's code.
  TShader s;
  s.Initialize(false);
  // The plane is turned into eye space by EnableClipPlane itself, as its value is read below
  // before anything is assembled. The matrix therefore has to be set first.
  s.SceneModelView = MakeTranslationMatrix(TVector3(0, 0, -5));
  s.EnableClipPlane(0, {0, 0, 1, 0});
  s.EnableClipPlane(1, {1, 0, 0, 0});
  ASSERT_EQ(s.DynamicUniformsCount(), 2u);
  EXPECT_EQ(s.DynamicUniforms(0).Name, "ostrel_ClipPlane0");
  EXPECT_EQ(s.DynamicUniforms(1).Name, "ostrel_ClipPlane1");
  // The uniform carries no declaration of its own because the clip plane code in the second vertex
  // unit already declares it; a second one would be a duplicate.
  EXPECT_TRUE(s.DynamicUniforms(0).Declaration.empty());
  // z >= 0 in the shape's space is z >= -5 in eye space.
  const TVector4 eye = static_cast<TDynamicUniformVec4&>(s.DynamicUniforms(0)).Value;
  // Moved by -5 along z, a point z of the shape lies at z - 5 in eye space. The condition z >= 0
  // turns into z_eye + 5 >= 0, the plane (0, 0, 1, 5).
  EXPECT_FLOAT_EQ(eye.Data[2], 1);
  EXPECT_FLOAT_EQ(eye.Data[3], 5);
  // Adds a define, to see where it goes in a unit that begins with "#version": GLSL accepts only
  // comments and white space before that line, so the define has to follow it.
  s.EnableColorPerVertex(TColorPerVertexMode::cmReplace, clRGB);
  const TOstrelStringList& vertex = s.AssembleSource("Clipped")[TShaderType::stVertex];
  ASSERT_EQ(vertex.Count(), 2);
  // The defines of the vertex shader follow the version directive.
  EXPECT_EQ(vertex[1].rfind("#version 130\n#define COLOR_PER_VERTEX_RGB\n", 0), 0u);
  EXPECT_TRUE(Contains(vertex[1], "uniform vec4 ostrel_ClipPlane0;\nuniform vec4 ostrel_ClipPlane1;\n"));
  EXPECT_TRUE(Contains(vertex[1], "  gl_ClipDistance[1] = dot(ostrel_ClipPlane1, vertex_eye);\n"));

  // The other way of clipping: the vertex shader passes the distance on in a varying and the
  // fragment shader discards what is negative. It gets by without gl_ClipDistance, and so without
  // the GLSL 1.30 directive that comes with it.
  ClipPlanesByDiscard = true;
  s.Clear();
  s.Initialize(true);
  s.EnableClipPlane(0, {0, 0, 1, 0});
  const TShaderSource& source = s.AssembleSource("Discarded");
  const std::string code = AllCode(source);
  EXPECT_FALSE(Contains(code, "#version 130"));
  EXPECT_FALSE(Contains(code, "gl_ClipDistance"));
  // The array has as many elements as there are planes, and only one was enabled this time.
  EXPECT_TRUE(Contains(source[TShaderType::stVertex][1], "varying float ostrel_ClipDistance[1];\n"));
  EXPECT_TRUE(Contains(source[TShaderType::stFragment][1], "  if (ostrel_ClipDistance[0] < 0.0) discard;\n"));
  ResetShaderSettings();
}

TEST(Shader, FogPiecesAndUniforms) {
  struct TCase {
    // Each row names the fog type, the source of its coordinate and the three bits of code that
    // depend on them: the value uniform, the coordinate and the factor. At a coordinate of 5 with
    // a linear end of 10 the factor is 0.5; with a density of 0.5 and a coordinate of 2 the
    // exponential one is 1 - exp(-1), about 0.63.
    TFogType Type;
    TFogCoordinateSource Source;
    const char* Value;
    const char* Coordinate;
    const char* Factor;
  };
  const TCase cases[] = {
      {TFogType::ftLinear, TFogCoordinateSource::fcDepth, "ostrel_FogLinearEnd", "-vertex_eye.z",
       "ostrel_FogFragCoord / ostrel_FogLinearEnd"},
      {TFogType::ftExponential, TFogCoordinateSource::fcFogCoordinate, "ostrel_FogExpDensity", "ostrel_FogCoord",
       "1.0 - exp(-ostrel_FogExpDensity * ostrel_FogFragCoord)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    TShader s;
    s.Initialize(true);
    // Both the range and the density are passed every time; the fog type decides which one becomes
    // a uniform.
    s.EnableFog(c.Type, c.Source, {0.25f, 0.5f, 0.75f}, 10, 0.5f);
    ASSERT_EQ(s.DynamicUniformsCount(), 2u);
    EXPECT_EQ(s.DynamicUniforms(0).Name, c.Value);
    EXPECT_EQ(s.DynamicUniforms(1).Name, "ostrel_FogColor");
    const std::string code = AllCode(s);
    EXPECT_TRUE(Contains(code, std::string("  ostrel_FogFragCoord = ") + c.Coordinate + ";\n"));
    EXPECT_TRUE(Contains(code, std::string("    clamp(") + c.Factor + ", 0.0, 1.0));\n"));
    EXPECT_TRUE(Contains(code, std::string("uniform float ") + c.Value + ";\n"));
  }
  // A changed fog type renames its value uniform: the code of the new type gets a value.
  TShader s;
  s.Initialize(true);
  s.EnableFog(TFogType::ftExponential, TFogCoordinateSource::fcDepth, {}, 10, 0.5f);
  // The shape is switched from density 0.5 to a linear end of 1, and from depth to the fog
  // coordinate. The value uniform keeps its place at index 0 but changes name and value together;
  // with the old name the linear code would read a uniform that nobody sets.
  s.ModifyFog(TFogType::ftLinear, TFogCoordinateSource::fcFogCoordinate, 1, 0);
  ASSERT_EQ(s.DynamicUniformsCount(), 2u);
  EXPECT_EQ(s.DynamicUniforms(0).Name, "ostrel_FogLinearEnd");
  EXPECT_EQ(static_cast<TDynamicUniformSingle&>(s.DynamicUniforms(0)).Value, 1);
  EXPECT_TRUE(Contains(AllCode(s), "ostrel_FogFragCoord = ostrel_FogCoord;"));
}

TEST(Shader, TextureGenerationAndMatrices) {
  TShader s;
  s.Initialize(true);
  s.EnableTexGen(0, TTexGeneration::tgSphere);
  // The last argument asks for world space. The reflected vector is first calculated in eye space
  // and then multiplied by the inverse camera matrix, with w set to 0 so that it turns as a
  // direction and is not moved along with the camera. This is why the shader reports that it needs
  // that matrix.
  s.EnableTexGen(1, TTexGeneration::tgReflection, true);
  s.EnableTexGenPlanes(2, TTexGenPlaneKind::tpObject, TTexComponent::tcR, {1, 2, 3, 4});
  s.EnableTextureTransform(2, TMatrix4::Identity());
  s.MainTextureMapping = 2;
  EXPECT_EQ(s.TextureCoordGen(),
            "ostrel_TexCoord0.st = ostrel_generate_tex_coords_sphere(ostrel_vertex_eye, ostrel_normal_eye);"
            "ostrel_TexCoord1.xyz = -reflect(-vec3(ostrel_vertex_eye), ostrel_normal_eye);\n"
            "ostrel_TexCoord1.w = 0.0; ostrel_TexCoord1 = ostrel_CameraInverseMatrix * ostrel_TexCoord1;\n"
            "ostrel_TexCoord2.p = dot(vertex_object, ostrel_ObjectPlaneR2);\n");
  EXPECT_TRUE(s.NeedsCameraInverseMatrix());
  const TOstrelStringList& vertex = s.AssembleSource("Generated")[TShaderType::stVertex];
  // Taken from the source that the line above has just assembled; assembling a second time would
  // plug everything again.
  const TOstrelStringList& fragment = s.Source()[TShaderType::stFragment];
  // The main texture's coordinates: a coordinate shader for unit 2, with its matrix; the
  // generated units 0 and 1 declare theirs too.
  ASSERT_EQ(s.TextureShaders().size(), 3u);
  // Unit 2 comes first because it is the main texture's; the units that only have generated
  // coordinates follow. The declarations below appear in that same order.
  EXPECT_EQ(s.TextureShaders()[0]->TextureUnit, 2);
  EXPECT_TRUE(s.TextureShaders()[0]->HasMatrixTransform);
  EXPECT_EQ(s.TextureShaders()[1]->TextureUnit, 0);
  EXPECT_EQ(s.TextureShaders()[2]->TextureUnit, 1);
  EXPECT_FALSE(s.TextureShaders()[1]->HasMatrixTransform);
  EXPECT_TRUE(Contains(vertex[0], "uniform vec4 ostrel_ObjectPlaneR2;\nuniform mat4 ostrel_TextureMatrix2;\n"
                                  "uniform mat4 ostrel_CameraInverseMatrix;\nattribute vec4 ostrel_MultiTexCoord2;\n"
                                  "attribute vec4 ostrel_MultiTexCoord0;\nattribute vec4 ostrel_MultiTexCoord1;\n\n"
                                  "varying vec4 ostrel_TexCoord2;\nvarying vec4 ostrel_TexCoord0;\n"
                                  "varying vec4 ostrel_TexCoord1;\n\n/* PLUG-DECLARATIONS */"));
  // The order in the vertex code matters. Each coordinate is first copied from its attribute, then
  // overwritten where it is generated, and only then multiplied by its matrix, so that the matrix
  // applies to generated coordinates as well.
  EXPECT_TRUE(Contains(vertex[0], "ostrel_TexCoord2 = ostrel_MultiTexCoord2;\nostrel_TexCoord0 = ostrel_MultiTexCoord0;\n"
                                  "ostrel_TexCoord1 = ostrel_MultiTexCoord1;\nostrel_TexCoord0.st"));
  EXPECT_TRUE(Contains(vertex[0], "ostrel_TexCoord2 = ostrel_TextureMatrix2 * ostrel_TexCoord2;\n\n"
                                  "/* PLUG: vertex_eye_space"));
  // With a geometry shader in between, the fragment shader must read what that stage writes. The
  // define renames the varying just for that case, and has to stand before the declaration to
  // affect it.
  EXPECT_TRUE(Contains(fragment[0], "#ifdef HAS_GEOMETRY_SHADER\n  #define ostrel_TexCoord2 ostrel_TexCoord2_geoshader\n"
                                    "#endif\nvarying vec4 ostrel_TexCoord2;\n"));
}

TEST(Shader, BumpMappingLayers) {
  struct TCase {
    TBumpMapping Mode;
    // Whether the normal map carries heights. Parallax modes need them: without heights the row
    // for bmParallax must fall back to plain normal mapping, with no parallax scale in the code.
    bool HeightMap;
    // Whether the shape is lit by a light. Self-shadowing needs the direction to a light, so
    // without one the last row has to give the steep parallax code and no light direction.
    bool Light;
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
  };
  const TCase cases[] = {
      {TBumpMapping::bmBasic, true, true, {"ostrel_TexCoord3.st).rgb * 2.0", "_fragment_eye_space(ostrel_vertex_eye, normal_eye_fragment);"},
       {"_texture_coord_shift", "ostrel_parallax_bm_scale"}},
      {TBumpMapping::bmParallax, false, true, {"ostrel_tangent_to_eye_space"}, {"ostrel_parallax_bm_scale"}},
      {TBumpMapping::bmParallax, true, true, {"_bump_mapping_tangent_space_calculations(vertex_eye, ostrel_tangent_to_object_space);", "#define HAS_TEXTURE_COORD_SHIFT"},
       {"#define OSTREL_BUMP_MAPPING_PARALLAX_STEEP"}},
      {TBumpMapping::bmSteepParallax, true, true, {"#define OSTREL_BUMP_MAPPING_PARALLAX_STEEP"}, {"ostrel_light_direction_tangent_space"}},
      {TBumpMapping::bmSteepParallaxShadowing, true, true, {"ostrel_light_direction_tangent_space", "_steep_parallax_shadow_apply(fragment_color);",
        "_bump_mapping_parallax_tangent_space_calculations(vertex_eye, eye_to_tangent_space);"}, {}},
      {TBumpMapping::bmSteepParallaxShadowing, true, false, {"#define OSTREL_BUMP_MAPPING_PARALLAX_STEEP"}, {"ostrel_light_direction_tangent_space"}},
  };
  for (const TCase& c : cases) {
    // Mode and height map in one number, such as 21 for mode 2 with heights. The two rows for
    // self-shadowing differ only in the light and print the same number.
    SCOPED_TRACE(static_cast<int>(c.Mode) * 10 + c.HeightMap);
    TShader s;
    TLogCapture log;
    s.Initialize(true);
    // The 1 is the texture unit of the normal map and the 3 its texture coordinates, which is why
    // the code and the coordinate shader below speak of number 3.
    s.EnableBumpMapping(c.Mode, 1, 3, c.HeightMap, 0.1f);
    EXPECT_TRUE(s.NeedsShaderPipeline);
    if (c.Light) {
      s.EnableLighting();
      AddTestLight(s, {"TYPE_PUNCTUAL"});
    }
    const std::string code = AllCode(s);
    for (const std::string& p : c.Present) EXPECT_TRUE(Contains(code, p)) << p;
    for (const std::string& a : c.Absent) EXPECT_FALSE(Contains(code, a)) << a;
    EXPECT_FALSE(Contains(code, "<NormalMapTextureCoordinatesId>"));
    // The normal map's coordinates come from a coordinate shader of their own.
    ASSERT_EQ(s.TextureShaders().size(), 1u);
    EXPECT_EQ(s.TextureShaders()[0]->TextureUnit, 3);
    // The message is evaluated only when the check fails, so Warnings[0] is not touched while the
    // list is empty.
    EXPECT_TRUE(log.Warnings.empty()) << log.Warnings[0];
  }
}

TEST(Shader, SurfaceTextureWithThePrelude) {
  TShader s;
  s.Initialize(true);
  s.EnableLighting();
  // The piece comes with placeholders: {uniform_texture_name} is replaced by the name passed here
  // and {coord_name} by ostrel_TexCoord1, after the coordinate number 1. The declarations of both
  // are put in front of the piece, and its line endings stay as they are.
  s.EnableSurfaceTexture(TSurfaceTexture::stEmissive, 2, 1, "ostrel_SurfaceTexture_emissive",
                         "void PLUG_material_emissive(inout vec3 parameter)\r\n{\r\n"
                         "  parameter *= ostrel_texture_color_to_linear(texture2D({uniform_texture_name}, {coord_name}.st).rgb);\r\n}\r\n");
  EXPECT_TRUE(s.NeedsShaderPipeline);
  const TOstrelStringList& fragment = s.AssembleSource("Surface")[TShaderType::stFragment];
  const std::string piece = UnitWith(fragment, "material_emissive(inout vec3 parameter)\r\n{");
  EXPECT_EQ(piece.rfind("uniform sampler2D ostrel_SurfaceTexture_emissive;\nvarying vec4 ostrel_TexCoord1;\n", 0), 0u);
  EXPECT_TRUE(Contains(piece, "texture2D(ostrel_SurfaceTexture_emissive, ostrel_TexCoord1.st)"));
  // The call is plugged into the main fragment code, where the emissive colour is passed in and
  // can be changed by the texture.
  EXPECT_TRUE(Contains(fragment[0], "plugged_0_material_emissive(emissive);"));
}

TEST(Shader, CustomShaderCode) {
  TShaderNodes nodes;
  TLogCapture log;
  // The first node has a foreign language and is passed over, the second is chosen, and the third
  // is never reached although it would do as well.
  nodes.AddComposedShader("CG", {{"FRAGMENT", "void main() { }"}});
  TComposedShaderNode* glsl = nodes.AddComposedShader("GLSL", {{"FRAGMENT", "void main() { gl_FragColor = vec4(1.0); }"},
                                                               {"VERTEX", ""}});
  nodes.AddComposedShader("", {{"VERTEX", "void main() { }"}});
  TShader s;
  s.Initialize(true);
  TX3DNode* chosen = nullptr;
  ASSERT_TRUE(s.EnableCustomShaderCode(nodes.Appearance->FdShaders, chosen));
  EXPECT_EQ(chosen, glsl);
  EXPECT_EQ(s.SelectedShaderNode(), glsl);
  // Custom code need not have any plug points, so a piece that finds none must not cause a
  // warning.
  EXPECT_FALSE(s.ReportMissingPlugs());
  EXPECT_TRUE(s.NeedsShaderPipeline);
  // Only the chosen node is recorded as a source of uniform values.
  ASSERT_EQ(s.UniformsNodes().Count(), 1);
  EXPECT_EQ(s.UniformsNodes()[0], glsl);
  // Only a fragment part: no vertex code, the default geometry code dropped; still built.
  const TShaderSource& source = s.AssembleSource("Custom");
  EXPECT_EQ(source[TShaderType::stVertex].Count(), 0);
  EXPECT_EQ(source[TShaderType::stGeometry].Count(), 0);
  ASSERT_EQ(source[TShaderType::stFragment].Count(), 1);
  EXPECT_EQ(source[TShaderType::stFragment][0], "void main() { gl_FragColor = vec4(1.0); }");
  EXPECT_TRUE(log.Warnings.empty());

  // A shader with no code at all cannot become a program.
  TShaderNodes empty;
  // The part has a type but an empty text, so choosing the node succeeds and clears the templates,
  // and only the assembly finds that there is nothing to link.
  empty.AddComposedShader("GLSL", {{"GEOMETRY", ""}});
  s.Clear();
  s.Initialize(false);
  ASSERT_TRUE(s.EnableCustomShaderCode(empty.Appearance->FdShaders, chosen));
  try {
    s.AssembleSource("Nothing");
    FAIL() << "no exception";
  } catch (const EGLSLError& e) {
    EXPECT_EQ(e.Message(), "No vertex and no fragment shader for GLSL program");
  }

  // Only languages other than GLSL: none chosen.
  TShaderNodes other;
  other.AddComposedShader("HLSL", {{"FRAGMENT", "x"}});
  s.Clear();
  s.Initialize(true);
  // The old value of chosen must not survive a failed search: it is set to null, and the template
  // texts stay in place for the shape.
  EXPECT_FALSE(s.EnableCustomShaderCode(other.Appearance->FdShaders, chosen));
  EXPECT_EQ(chosen, nullptr);
  EXPECT_EQ(s.Source()[TShaderType::stVertex].Count(), 1);
}

TEST(Shader, Effects) {
  TShaderNodes nodes;
  TEffectNode* glsl = nodes.AddEffect("GLSL", {{"FRAGMENT", "void PLUG_fragment_end(inout vec4 c) { c.rgb *= 0.5; }"},
                                               {"FRAGMENT", ""}});
  // Switched off, this effect may leave no trace: neither in the hash, nor in the code, nor among
  // the nodes that supply uniforms.
  nodes.AddEffect("GLSL", {{"FRAGMENT", "void PLUG_fog_apply(inout vec4 c, const vec3 n) { }"}}, false);
  TEffectNode* hlsl = nodes.AddEffect("HLSL", {{"FRAGMENT", "void PLUG_fragment_end(inout vec4 c) { }"}});
  TShader s;
  TLogCapture log;
  s.Initialize(true);
  s.EnableAppearanceEffects(nodes.Appearance->FdEffects);
  EXPECT_TRUE(s.NeedsShaderPipeline);
  // The enabled ones count, whatever their language.
  TShaderCodeHash expected;
  expected.AddInteger(877);
  // Nodes enter the hash by their address, so shapes with different Effect nodes get different
  // programs even when the texts are alike. The HLSL node is counted too, although it contributes
  // no code.
  expected.AddPointer(glsl);
  expected.AddPointer(hlsl);
  EXPECT_TRUE(s.CodeHashValue() == expected);
  const TShaderSource& source = s.AssembleSource("Effects");
  EXPECT_EQ(log.WarningCount("VRML/X3D: Unknown shading language \"HLSL\" for Effect node"), 1);
  const TOstrelStringList& fragment = source[TShaderType::stFragment];
  EXPECT_TRUE(Contains(fragment[0], "plugged_0_fragment_end(gl_FragColor);"));
  // Searched without the "PLUG_" prefix, so the disabled function would be found both under its
  // own name and under a number.
  EXPECT_FALSE(Contains(AllCode(source), "fog_apply(inout vec4 c, const vec3 n) { }"));
  ASSERT_EQ(s.UniformsNodes().Count(), 1);
  EXPECT_EQ(s.UniformsNodes()[0], glsl);
}

TEST(Shader, GeometryShaderEffect) {
  TShaderNodes nodes;
  // This text has a main(), which makes the shape use a geometry shader. It is only assembled here
  // and not compiled; the OpenGL test further down uses a variant that is.
  nodes.AddEffect("GLSL", {{"GEOMETRY",
                            "#version 150\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
                            "void main()\n{\n  for (int i = 0; i < 3; i++) { geometryVertexSet(i); EmitVertex(); }\n"
                            "  EndPrimitive();\n}\n"}});
  TShader s;
  s.Initialize(false);
  // Brings the texture coordinates of unit 0 into the shader, so that the geometry library has
  // something to hand on: it copies ostrel_TexCoord0[index] to ostrel_TexCoord0_geoshader.
  s.MainTextureMapping = 0;
  s.EnableAppearanceEffects(nodes.Appearance->FdEffects);
  const TShaderSource& source = s.AssembleSource("Geometry");
  EXPECT_TRUE(s.GeometryMainPresent());
  // The library with its main marker text comes first and the effect's piece second. The size of
  // the library's input arrays is taken from the piece: layout(triangles) gives 3.
  ASSERT_EQ(source[TShaderType::stGeometry].Count(), 2);
  const std::string& geometry = source[TShaderType::stGeometry][0];
  EXPECT_FALSE(Contains(geometry, "OSTREL_GEOMETRY_INPUT_SIZE"));
  // The library's input arrays get the size of the declared primitive.
  EXPECT_TRUE(Contains(geometry, "in vec4 ostrel_vertex_eye[3];"));
  EXPECT_TRUE(Contains(geometry, "ostrel_TexCoord0_geoshader  = ostrel_TexCoord0[index];"));
  // The define comes before every test of it, the renamed texture coordinates among them.
  for (const std::string& unit : source[TShaderType::stFragment]) {
    EXPECT_EQ(unit.rfind("#define HAS_GEOMETRY_SHADER\n", 0), 0u);
  }
}

TEST(Shader, ScreenEffect) {
  TShader s;
  s.Initialize(false);
  // Passes the vertex code of the quad and a text for the fragment side. The vertex code becomes
  // unit 0 as it is, and the define leads the fragment unit. The result is read through Source(),
  // with no assembly.
  s.EnableScreenEffect("// quad\nvoid main() { }\n", "#define DEPTH\n");
  EXPECT_EQ(s.Source()[TShaderType::stVertex][0], "// quad\nvoid main() { }\n");
  EXPECT_EQ(s.Source()[TShaderType::stVertex].Count(), 2);
  EXPECT_EQ(s.Source()[TShaderType::stFragment][0].rfind("#define DEPTH\n", 0), 0u);
}

TEST(Shader, LoggedCode) {
  // Another of the global settings. It must be on before the code is assembled, as that is when
  // the text is logged.
  LogGeneratedShaders = true;
  TLogCapture log;
  TShader s;
  s.Initialize(true);
  s.EnableAlphaTest(0.5f);
  s.AssembleSource("Box \"one\"");
  ResetShaderSettings();
  std::string all;
  // The output may be spread over any number of log lines, so they are joined before searching.
  for (const std::string& l : log.Lines) all += l;
  EXPECT_TRUE(Contains(all, "Generated Shader begin"));
  EXPECT_TRUE(Contains(all, "# Generated shader code for shape Box \"one\" by "));
  EXPECT_TRUE(Contains(all, "# To try this out, paste this inside Appearance node in VRML/X3D classic encoding."));
  EXPECT_TRUE(Contains(all, "shaders ComposedShader {"));
  EXPECT_TRUE(Contains(all, "    ShaderPart { type \"VERTEX\" url \"data:text/plain,"));
  EXPECT_TRUE(Contains(all, "    ShaderPart { type \"FRAGMENT\" url \"data:text/plain,"));
  // In the logged text the markers are renamed, so that code pasted back into a scene is not taken
  // for code with plug points still to be filled. No marker in its original form may remain.
  EXPECT_TRUE(Contains(all, "/* ALREADY-PROCESSED-PLUG-DECLARATIONS */"));
  EXPECT_TRUE(Contains(all, "/* ALREADY-PROCESSED-PLUG: fog_apply"));
  EXPECT_FALSE(Contains(all, "/* PLUG"));
}

TEST(Shader, CustomShaderSelectionEvents) {
  // The third node names no language at all. It gets no event, neither TRUE nor FALSE, because the
  // search stops at the node it selects.
  TShaderScene scene(
      "Appearance { shaders [\n"
      "  DEF Cg ComposedShader { language \"CG\" parts ShaderPart { type \"FRAGMENT\" url \"x\" } }\n"
      "  DEF Glsl ComposedShader { language \"GLSL\" parts ShaderPart { type \"FRAGMENT\" url \"void main() { }\" } }\n"
      "  DEF Later ComposedShader { parts ShaderPart { type \"FRAGMENT\" url \"void main() { }\" } }\n"
      "] }");
  TShader s;
  s.Initialize(true);
  TX3DNode* chosen = nullptr;
  ASSERT_TRUE(s.EnableCustomShaderCode(scene.Appearance->FdShaders, chosen));
  EXPECT_EQ(chosen->Name(), "Glsl");
  EXPECT_EQ(scene.Events, (std::vector<std::string>{"Cg.isSelected=FALSE", "Glsl.isSelected=TRUE"}));
}

TEST(Shader, ClearForgetsEverything) {
  TShaderNodes nodes;
  nodes.AddComposedShader("GLSL", {{"FRAGMENT", "void main() { }"}});
  TShader s;
  s.Initialize(true);
  TX3DNode* chosen;
  // Together with the calls below this sets something in each area that is checked after Clear:
  // the chosen node, uniforms, plug numbers, the fragment code, texture coordinates and the
  // finalised hash.
  s.EnableCustomShaderCode(nodes.Appearance->FdShaders, chosen);
  s.EnableFog(TFogType::ftLinear, TFogCoordinateSource::fcDepth, {}, 1, 1);
  s.EnableAlphaTest(0.5f);
  s.EnableTexGen(0, TTexGeneration::tgMirrorPlane);
  s.MainTextureMapping = 4;
  s.CodeHash();
  s.AssembleSource("Once");
  s.Clear();
  EXPECT_EQ(s.SelectedShaderNode(), nullptr);
  EXPECT_TRUE(s.ReportMissingPlugs());
  EXPECT_EQ(s.DynamicUniformsCount(), 0u);
  EXPECT_EQ(s.UniformsNodes().Count(), 0);
  EXPECT_TRUE(s.TextureCoordGen().empty());
  EXPECT_TRUE(s.FragmentEnd().empty());
  EXPECT_EQ(s.MainTextureMapping, -1);
  EXPECT_FALSE(s.CodeHashFinalized());
  EXPECT_EQ(s.CodeHashValue().Sum, 0u);
  EXPECT_EQ(s.PlugCounter(), 0);
  EXPECT_FALSE(s.NeedsMirrorPlaneTexCoords());
  EXPECT_TRUE(s.FeatureKey().Text().empty());
  // The same shader builds the next shape from scratch.
  s.Initialize(false);
  s.EnableFog(TFogType::ftExponential, TFogCoordinateSource::fcDepth, {}, 1, 1);
  ASSERT_EQ(s.DynamicUniformsCount(), 2u);
  EXPECT_EQ(s.DynamicUniforms(0).Name, "ostrel_FogExpDensity");
  const std::string code = AllCode(s);
  // The numbers start again at 0 after Clear. Fog takes two of them, 0 and 1, so a "plugged_2_"
  // would be a leftover of the first shape.
  EXPECT_TRUE(Contains(code, "plugged_1_fog_apply"));
  EXPECT_FALSE(Contains(code, "plugged_2_"));
  // The only discard came from the alpha test of the first shape.
  EXPECT_FALSE(Contains(code, "discard"));
}

// ---------------------------------------------------------------------------------------------
// Under OpenGL

class ShaderGL : public testing_scene::TSceneGLTest {};

// One program linked for each case; every case but Physical with Gouraud shading links.
TEST_F(ShaderGL, TemplateCombinationsCompileAndLink) {
  struct TCase {
    const char* Title;
    std::function<void(TShader&)> Setup;
    // Whether the case is drawn with the fixed-function pipeline (its flag set on the context);
    // else without it.
    bool FixedFunction = false;
  };
  // Makes a setup function for one pair of shading and lighting model. The inner lambda copies
  // both values, since it runs long after this call has returned.
  const auto lit = [](bool phong, TLightingModel model) {
    return [=](TShader& s) {
      s.Initialize(phong);
      s.LightingModel = model;
      s.EnableLighting();
    };
  };
  const auto phong = [](TShader& s) {
    s.Initialize(true);
    s.EnableLighting();
  };
  const TCase cases[] = {
      {"Phong model, Gouraud shading", lit(false, TLightingModel::lmPhong)},
      {"Phong model, Phong shading", lit(true, TLightingModel::lmPhong)},
      {"Physical model, Phong shading", lit(true, TLightingModel::lmPhysical)},
      {"Unlit, Gouraud shading", lit(false, TLightingModel::lmUnlit)},
      {"Unlit, Phong shading", lit(true, TLightingModel::lmUnlit)},
      {"Phong model unlit, Phong shading", [](TShader& s) { s.Initialize(true); }},
      {"fog linear", [&](TShader& s) {
         phong(s);
         s.EnableFog(TFogType::ftLinear, TFogCoordinateSource::fcDepth, {0.5f, 0.5f, 0.5f}, 10, 0);
       }},
      {"fog exponential, Gouraud", [](TShader& s) {
         s.Initialize(false);
         s.EnableLighting();
         s.EnableFog(TFogType::ftExponential, TFogCoordinateSource::fcDepth, {0.5f, 0.5f, 0.5f}, 0, 0.1f);
       }},
      {"fog from a volumetric fog coordinate", [&](TShader& s) {
         phong(s);
         s.EnableFog(TFogType::ftLinear, TFogCoordinateSource::fcFogCoordinate, {1, 1, 1}, 1, 0);
       }},
      {"alpha test", [&](TShader& s) {
         phong(s);
         s.EnableAlphaTest(0.5f);
       }},
      {"tone mapping Uncharted", [&](TShader& s) {
         // A global rather than a member of the shader, so Clear does not undo it; the loop resets
         // the settings after each case.
         ToneMapping = TToneMapping::tmUncharted;
         phong(s);
       }},
      {"tone mapping Hejl-Richard", [&](TShader& s) {
         ToneMapping = TToneMapping::tmHejlRichard;
         phong(s);
       }},
      {"tone mapping ACES with gamma", [&](TShader& s) {
         ToneMapping = TToneMapping::tmACES;
         phong(s);
         s.GammaCorrection = true;
       }},
      {"gamma correction, Gouraud", [](TShader& s) {
         s.Initialize(false);
         s.GammaCorrection = true;
       }},
      {"clip planes through gl_ClipDistance", [&](TShader& s) {
         phong(s);
         s.EnableClipPlane(0, {0, 0, 1, 0});
         s.EnableClipPlane(1, {1, 0, 0, 1});
         s.EnableColorPerVertex(TColorPerVertexMode::cmModulate, clRGBA);
       }},
      {"clip planes by discard", [&](TShader& s) {
         ClipPlanesByDiscard = true;
         phong(s);
         s.EnableClipPlane(0, {0, 0, 1, 0});
       }},
      {"clip planes of the fixed-function pipeline",
       [](TShader& s) {
         s.Initialize(false);
         s.EnableClipPlane(0, {0, 0, 1, 0});
         s.EnableTexGen(0, TTexGeneration::tgSphere);
         s.TextureShaders().push_back(std::make_unique<TTextureCoordinateShader>());
       },
       true},
      {"bump mapping basic", [&](TShader& s) {
         phong(s);
         s.EnableBumpMapping(TBumpMapping::bmBasic, 1, 0, false, 0);
       }},
      {"bump mapping parallax", [&](TShader& s) {
         phong(s);
         s.EnableBumpMapping(TBumpMapping::bmParallax, 1, 1, true, 0.05f);
       }},
      {"bump mapping steep parallax", [&](TShader& s) {
         phong(s);
         s.EnableBumpMapping(TBumpMapping::bmSteepParallax, 1, 0, true, 0.05f);
       }},
      {"bump mapping steep parallax with self-shadowing", [&](TShader& s) {
         phong(s);
         // Self-shadowing needs a light. It is added before the bump mapping here and after it in
         // BumpMappingLayers; both orders work, as the code is put together at assembly.
         AddTestLight(s, {"TYPE_POSITIONAL", "TYPE_PUNCTUAL", "HAS_SPECULAR"});
         s.EnableBumpMapping(TBumpMapping::bmSteepParallaxShadowing, 2, 0, true, 0.05f);
       }},
      {"colour per vertex, Gouraud", [](TShader& s) {
         s.Initialize(false);
         s.EnableLighting();
         s.EnableColorPerVertex(TColorPerVertexMode::cmReplace, clRGB);
       }},
      {"texture generation and matrices", [&](TShader& s) {
         phong(s);
         // The coordinates of the textures on units 0 and 1.
         for (int32_t unit : {0, 1}) {
           s.TextureShaders().push_back(std::make_unique<TTextureCoordinateShader>());
           s.TextureShaders().back()->TextureUnit = unit;
         }
         s.EnableTexGen(0, TTexGeneration::tgSphere, true);
         s.EnableTexGen(1, TTexGeneration::tgMirrorPlane);
         s.EnableTexGenPlanes(2, TTexGenPlaneKind::tpObject, TTexComponent::tcS, {1, 0, 0, 0});
         s.EnableTextureTransform(2, TMatrix4::Identity());
         s.MainTextureMapping = 2;
       }},
      {"surface texture", [&](TShader& s) {
         phong(s);
         s.EnableSurfaceTexture(TSurfaceTexture::stOcclusion, 1, 0, "ostrel_SurfaceTexture_occlusion",
                                "uniform float ostrel_MaterialOcclusionStrength;\r\n"
                                "void PLUG_material_occlusion(inout vec4 color)\r\n{\r\n"
                                "  float occlusion = texture2D({uniform_texture_name}, {coord_name}.st).r;\r\n"
                                "  color.rgb = mix(color.rgb, color.rgb * occlusion, ostrel_MaterialOcclusionStrength);\r\n}\r\n");
       }},
      {"shadow sampling PCF4", [&](TShader& s) {
         phong(s);
         s.ShadowSampling = TShadowSampling::ssPCF4;
       }},
      {"shadow sampling PCF4 bilinear", [&](TShader& s) {
         phong(s);
         s.ShadowSampling = TShadowSampling::ssPCF4Bilinear;
       }},
      {"shadow sampling PCF16", [&](TShader& s) {
         phong(s);
         s.ShadowSampling = TShadowSampling::ssPCF16;
       }},
      {"variance shadow maps", [&](TShader& s) {
         phong(s);
         s.ShadowSampling = TShadowSampling::ssVarianceShadowMaps;
       }},
      {"Phong lights of every kind, Phong shading", [&](TShader& s) {
         phong(s);
         AddTestLight(s, {"TYPE_PUNCTUAL"});
         AddTestLight(s, {"TYPE_POSITIONAL", "TYPE_SPOT", "TYPE_PUNCTUAL", "HAS_ATTENUATION", "HAS_RADIUS",
                          "HAS_AMBIENT", "HAS_SPECULAR", "HAS_BEAM_WIDTH"});
         AddTestLight(s, {"TYPE_POSITIONAL", "TYPE_SPOT", "TYPE_PUNCTUAL", "HAS_SPOT_EXPONENT"});
         AddTestLight(s, {"TYPE_ENVIRONMENT", "HAS_SPECULAR"});
       }},
      {"Phong lights, Gouraud shading", [](TShader& s) {
         s.Initialize(false);
         s.EnableLighting();
         AddTestLight(s, {"TYPE_POSITIONAL", "TYPE_PUNCTUAL", "HAS_ATTENUATION", "HAS_AMBIENT", "HAS_SPECULAR"});
         AddTestLight(s, {"TYPE_PUNCTUAL"});
       }},
      {"physical lights", [](TShader& s) {
         s.Initialize(true);
         s.LightingModel = TLightingModel::lmPhysical;
         s.EnableLighting();
         AddTestLight(s, {"TYPE_POSITIONAL", "TYPE_SPOT", "TYPE_PUNCTUAL", "HAS_BEAM_WIDTH", "HAS_RADIUS", "HAS_ATTENUATION"});
         AddTestLight(s, {"TYPE_ENVIRONMENT"});
       }},
      {"unlit with lights", [](TShader& s) {
         s.Initialize(true);
         s.LightingModel = TLightingModel::lmUnlit;
         s.EnableLighting();
         AddTestLight(s, {"TYPE_PUNCTUAL"});
       }},
  };
  // Effects and a custom shader, their parts' texts as the nodes give them.
  TShaderNodes effects, geometryEffects, customShaders;
  effects.AddEffect("GLSL", {{"VERTEX", "void PLUG_vertex_object_space(inout vec4 v, inout vec3 n) { v.xyz *= 0.5; }"},
                             {"FRAGMENT", "void PLUG_fragment_end(inout vec4 color) { color.rgb *= 0.5; }"}});
  // This text is compiled, so unlike the one in GeometryShaderEffect it declares geometryVertexSet
  // before calling it and sets gl_Position. The function's body is supplied by the geometry
  // library's unit at link time.
  geometryEffects.AddEffect(
      "GLSL", {{"GEOMETRY",
                "#version 150\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
                "void geometryVertexSet(const int index);\n"
                "void main()\n{\n  for (int i = 0; i < 3; i++) { geometryVertexSet(i); gl_Position = gl_in[i].gl_Position;"
                " EmitVertex(); }\n  EndPrimitive();\n}\n"}});
  // Custom code without a single marker or plug comment, to show that it links as it stands.
  customShaders.AddComposedShader(
      "GLSL", {{"VERTEX", "uniform mat4 ostrel_ModelViewMatrix;\nuniform mat4 ostrel_ProjectionMatrix;\n"
                          "attribute vec4 ostrel_Vertex;\n"
                          "void main(void) { gl_Position = ostrel_ProjectionMatrix * ostrel_ModelViewMatrix * ostrel_Vertex; }\n"},
               {"FRAGMENT", "void main(void) { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n"}});
  const TCase nodeCases[] = {
      {"Effect nodes", [&](TShader& s) {
         phong(s);
         s.EnableAppearanceEffects(effects.Appearance->FdEffects);
       }},
      {"geometry shader of an Effect node", [&](TShader& s) {
         s.Initialize(false);
         s.MainTextureMapping = 0;
         s.EnableAppearanceEffects(geometryEffects.Appearance->FdEffects);
       }},
      {"ComposedShader", [&](TShader& s) {
         s.Initialize(true);
         TX3DNode* chosen;
         s.EnableCustomShaderCode(customShaders.Appearance->FdShaders, chosen);
       }},
  };
  // Texture units of every kind, and a stand-in shadow map under each sampling, scaling the
  // light it belongs to or, without that light, sampled as a texture.
  TTextureEnv modulate, add;
  modulate.Init(TTextureEnv::coModulate);
  add.Init(TTextureEnv::coAdd);
  // Ties a shadow map to its light. The same node is given to EnableTexture and set as the light
  // shader's Node; where both agree the shadow map scales that light.
  NodeOwner<TDirectionalLightNode> shadowLight = TX3DNode::Create<TDirectionalLightNode>();
  std::vector<TCase> textureCases = {
      {"textures of every kind", [&](TShader& s) {
         phong(s);
         s.EnableTexture(0, TTextureType::tt2D, nullptr, modulate);
         s.EnableTexture(1, TTextureType::tt2D, nullptr, add);
         s.EnableTexture(2, TTextureType::ttCubeMap, nullptr, modulate);
         s.EnableTexture(3, TTextureType::tt3D, nullptr, modulate);
         s.EnableTexture(4, TTextureType::ttShader, nullptr, modulate);
       }},
      {"textures, Gouraud shading", [&](TShader& s) {
         s.Initialize(false);
         s.EnableTexture(0, TTextureType::ttCubeMap, nullptr, modulate);
         s.EnableTexture(1, TTextureType::tt2D, nullptr, add);
       }},
  };
  const std::pair<const char*, TShadowSampling> samplings[] = {
      {"simple", TShadowSampling::ssSimple},         {"PCF4", TShadowSampling::ssPCF4},
      {"PCF4 bilinear", TShadowSampling::ssPCF4Bilinear}, {"PCF16", TShadowSampling::ssPCF16},
      {"variance", TShadowSampling::ssVarianceShadowMaps},
  };
  std::vector<std::string> shadowTitles;
  // The cases keep only a pointer to the characters of each title. Growing the vector would move
  // the strings and leave those pointers dangling, so room for all ten titles is reserved first.
  shadowTitles.reserve(std::size(samplings) * 2);
  for (const auto& [name, sampling] : samplings)
    for (const bool withLight : {true, false}) {
      shadowTitles.push_back(std::string("shadow map, ") + name + (withLight ? ", scaling its light" : ", alone"));
      // The setup runs only in the loop at the end, when the variables of these two loops are
      // gone, so sampling and withLight are copied. The copy of sampling is written out as an
      // initialiser because C++17 does not allow a structured binding to be captured by name.
      textureCases.push_back({shadowTitles.back().c_str(), [&, sampling = sampling, withLight](TShader& s) {
                                phong(s);
                                s.ShadowSampling = sampling;
                                if (withLight) {
                                  AddTestLight(s, {"TYPE_PUNCTUAL"});
                                  s.LightShaders().back()->Node = shadowLight.get();
                                }
                                s.EnableTexture(0, TTextureType::tt2DShadow, nullptr, modulate, 512,
                                                shadowLight.get());
                              }});
    }
  // Points into the three tables, so it may be filled only once textureCases has stopped growing.
  std::vector<const TCase*> all;
  for (const TCase& c : cases) all.push_back(&c);
  for (const TCase& c : nodeCases) all.push_back(&c);
  for (const TCase& c : textureCases) all.push_back(&c);
  TShader shader;
  const bool fixedFunction = GLFeatures->EnableFixedFunction;
  for (const TCase* each : all) {
    const TCase& c = *each;
    SCOPED_TRACE(c.Title);
    TLogCapture log;
    // Set before Setup, so that the feature calls and the link both see the same pipeline. The
    // value found at the start is put back after the loop.
    GLFeatures->EnableFixedFunction = c.FixedFunction;
    shader.Clear();
    c.Setup(shader);
    // Gives null instead of throwing when the code does not compile and there is no fallback, so a
    // failure shows up in the checks below together with its warning and the code.
    std::unique_ptr<TGLSLProgram> program =
        LinkShaderProgram(shader, c.Title, [] { return std::make_unique<TGLSLProgram>(); });
    EXPECT_NE(program, nullptr);
    EXPECT_TRUE(log.Warnings.empty()) << log.Warnings[0] << "\n" << AllCode(shader.Source());
    if (c.FixedFunction) {
      // The clip plane is OpenGL's own, and the vertex shader only hands it the position.
      EXPECT_TRUE(Contains(AllCode(shader.Source()), "gl_ClipVertex = vertex_eye;"));
      EXPECT_FALSE(Contains(AllCode(shader.Source()), "gl_ClipDistance"));
      EXPECT_TRUE(glIsEnabled(GL_CLIP_PLANE0));
      EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_S));
      // The clip plane and the texture generation are states of the context, not of the program.
      // Left on, they would affect the cases that follow.
      shader.DisableClipPlane(0);
      shader.DisableTexGen(0);
      EXPECT_FALSE(glIsEnabled(GL_CLIP_PLANE0));
      EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    }
    // Undoes the global settings a case may have made, such as tone mapping or clipping by
    // discard.
    ResetShaderSettings();
  }
  GLFeatures->EnableFixedFunction = fixedFunction;
}

TEST_F(ShaderGL, PhysicalGouraudFallsBack) {
  TShader shader;
  const bool contextFixedFunction = GLFeatures->EnableFixedFunction;
  for (const bool fixedFunction : {true, false}) {
    SCOPED_TRACE(fixedFunction);
    // Decides what happens after the failed compilation: with the fixed-function pipeline there is
    // simply no program, without it a fallback program has to take its place.
    GLFeatures->EnableFixedFunction = fixedFunction;
    TLogCapture log;
    shader.Clear();
    shader.Initialize(false);
    shader.LightingModel = TLightingModel::lmPhysical;
    shader.EnableLighting();
    std::unique_ptr<TGLSLProgram> program =
        LinkShaderProgram(shader, "Rough", [] { return std::make_unique<TGLSLProgram>(); });
    // One warning only, in both runs: it names the shape and the stage that failed, and using the
    // fallback adds none.
    ASSERT_EQ(log.Warnings.size(), 1u);
    EXPECT_EQ(log.Warnings[0].rfind("VRML/X3D: Cannot use GLSL shader for shape \"Rough\": Vertex shader not compiled:", 0), 0u)
        << log.Warnings[0];
    if (fixedFunction) {
      // The fixed-function pipeline draws the shape.
      EXPECT_EQ(program, nullptr);
      continue;
    }
    // Without it, the fallback program: the shape in magenta.
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(log.Count("Using Fallback GLSL shaders"), 0);
    // The fallback logs its line only while this setting is on. The program above was linked with
    // it off, so the count was 0; linking another one now brings it to 1.
    LogGeneratedShaders = true;
    // The temporary program lives until the end of this statement, which is long enough, as only
    // the log line is wanted.
    shader.LinkFallbackProgram(*std::make_unique<TGLSLProgram>());
    LogGeneratedShaders = false;
    EXPECT_EQ(log.Count("Using Fallback GLSL shaders"), 1);
    ClearTarget({0, 0, 0, 1});
    DrawFullScreenQuad(*program);
    const TVector4Byte p = CenterPixel();
    EXPECT_EQ(p.Data[0], 255);
    EXPECT_EQ(p.Data[1], 0);
    EXPECT_EQ(p.Data[2], 255);
  }
  GLFeatures->EnableFixedFunction = contextFixedFunction;
}

TEST_F(ShaderGL, UnlitQuadShowsItsEmissiveColour) {
  // Read back as bytes this is 51, 153 and 204. The check allows a difference of 2 for rounding in
  // the frame buffer.
  const TVector4 emissive(0.2f, 0.6f, 0.8f, 1);
  TShader shader;
  for (const bool phong : {false, true}) {
    SCOPED_TRACE(phong);
    shader.Clear();
    shader.Initialize(phong);
    shader.LightingModel = TLightingModel::lmUnlit;
    TGLSLProgram program;
    shader.BuildAndLinkProgram(program, "Quad");
    // Uniforms are set on the program in use, so it has to be enabled first.
    program.Enable();
    program.SetUniformVec4("ostrel_MaterialEmissiveAlpha", emissive);
    ClearTarget({0, 0, 0, 1});
    DrawFullScreenQuad(program);
    // The centre and two points close to opposite corners, to show that the quad covers the whole
    // target in one colour.
    for (const TVector4Byte p : {CenterPixel(), Pixel(1, 1), Pixel(Size - 2, Size - 2)})
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.Data[i], emissive.Data[i] * 255, 2) << i;
  }
}

TEST_F(ShaderGL, ClipPlaneCutsTheQuad) {
  // The plane keeps x >= 0: with the shader pipeline through a uniform in eye space and
  // GL_CLIP_DISTANCE0, with the fixed-function one through glClipPlane and gl_ClipVertex.
  const bool contextFixedFunction = GLFeatures->EnableFixedFunction;
  for (const bool fixedFunction : {false, true}) {
    SCOPED_TRACE(fixedFunction);
    GLFeatures->EnableFixedFunction = fixedFunction;
    TShader shader;
    shader.Initialize(false);
    shader.LightingModel = TLightingModel::lmUnlit;
    shader.EnableClipPlane(0, {1, 0, 0, 0});
    TGLSLProgram program;
    shader.BuildAndLinkProgram(program, "Clipped");
    program.Enable();
    program.SetUniformVec4("ostrel_MaterialEmissiveAlpha", TVector4(1, 1, 1, 1));
    // Sends the plane in eye space to the vertex shader. Without this call the uniform would stay
    // zero, every distance would be 0 and nothing would be cut.
    shader.SetDynamicUniforms(program);
    ClearTarget({0, 0, 0, 1});
    DrawFullScreenQuad(program);
    shader.DisableClipPlane(0);
    // Eight pixels in from the left edge x is negative and the black background shows; eight
    // pixels in from the right edge the white quad is still there.
    EXPECT_EQ(Pixel(8, Size / 2).Data[0], 0);
    EXPECT_EQ(Pixel(Size - 8, Size / 2).Data[0], 255);
    EXPECT_FALSE(glIsEnabled(GL_CLIP_PLANE0));
  }
  GLFeatures->EnableFixedFunction = contextFixedFunction;
}

TEST_F(ShaderGL, ComposedShaderReportsValidity) {
  // The second node has a syntax error in its only part. While the first one stands before it this
  // does no harm: the second is neither compiled nor sent any event.
  TShaderScene scene(
      "Appearance { shaders [\n"
      "  DEF Good ComposedShader { parts ShaderPart { type \"FRAGMENT\" url \"void main() { gl_FragColor = vec4(1.0); }\" } }\n"
      "  DEF Bad ComposedShader { parts ShaderPart { type \"FRAGMENT\" url \"void main() { gl_FragColor = ; }\" } }\n"
      "] }");
  TShader shader;
  TX3DNode* chosen = nullptr;
  shader.Initialize(true);
  ASSERT_TRUE(shader.EnableCustomShaderCode(scene.Appearance->FdShaders, chosen));
  EXPECT_NE(LinkShaderProgram(shader, "Good", [] { return std::make_unique<TGLSLProgram>(); }), nullptr);
  EXPECT_EQ(scene.Events, (std::vector<std::string>{"Good.isSelected=TRUE", "Good.isValid=TRUE"}));

  // Only the broken one left: it is chosen, fails, says so, and the shape goes without (the
  // fixed-function pipeline draws it).
  const bool fixedFunction = GLFeatures->EnableFixedFunction;
  // With the fixed-function pipeline allowed, a failed link returns null. Otherwise the fallback
  // program would come back and the check for null could not hold.
  GLFeatures->EnableFixedFunction = true;
  scene.Appearance->FdShaders->Delete(0);
  scene.Events.clear();
  TLogCapture log;
  shader.Clear();
  shader.Initialize(true);
  ASSERT_TRUE(shader.EnableCustomShaderCode(scene.Appearance->FdShaders, chosen));
  EXPECT_EQ(LinkShaderProgram(shader, "Bad", [] { return std::make_unique<TGLSLProgram>(); }), nullptr);
  // Being chosen and being valid are separate steps: isSelected is sent before the code is
  // compiled, and isValid follows with the result of the link.
  EXPECT_EQ(scene.Events, (std::vector<std::string>{"Bad.isSelected=TRUE", "Bad.isValid=FALSE"}));
  EXPECT_EQ(log.WarningCount("Cannot use GLSL shader for shape \"Bad\": Fragment shader not compiled:"), 1);
  GLFeatures->EnableFixedFunction = fixedFunction;
}

TEST_F(ShaderGL, FixtureReportsOpenGLErrors) {
  // Not a capability that OpenGL knows, so the call raises an error and changes no state.
  glEnable(0x1234);
  const std::vector<std::string> errors = TakeErrors();
  ASSERT_FALSE(errors.empty());
  // Reported through KHR_debug where the context has it (Mesa has), else by glGetError.
  EXPECT_TRUE(Contains(errors[0], epoxy_has_gl_extension("GL_KHR_debug") ? "KHR_debug" : "glGetError")) << errors[0];
  // Taking the errors also clears them, so the deliberate one is reported once and does not turn
  // up again.
  EXPECT_TRUE(TakeErrors().empty());
}

}  // namespace
}  // namespace ostrel
