/*
 * Checks how a TShader turns light nodes into shader code and uniforms. The plain tests enable
 * lights on a shader and inspect the defines, extra uniforms, generated code and keys, which
 * depend on the light node, the material and the shape's box. The OpenGL test goes on to link a
 * program, enable it and call SetDynamicUniforms repeatedly, counting GL calls to show that values
 * already held by the program are not sent again.
 */
#include <epoxy/gl.h>

#include "scene/OstrelLightShaders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "OstrelSceneGLFixture.h"
#include "OstrelSceneTestSupport.h"
#include "base/OstrelBoxes.h"
#include "scene/OstrelShaderPrograms.h"
#include "transform/OstrelTransform.h"
#include "x3d/X3DNodesMaterialInfo.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

// Lists the shader's defines in stored order, cut after the first underscore, so a text starting
// with LIGHT1_HAS_SPECULAR yields HAS_SPECULAR. A text without an underscore stays whole, because
// npos + 1 wraps to 0.
std::vector<std::string> DefinesOf(const TLightShader& shader) {
  std::vector<std::string> result;
  for (size_t i = 0; i < shader.DefinesCount; ++i) {
    std::string text(LightDefineText(shader.Defines[i]));
    result.push_back(text.substr(text.find('_') + 1));
  }
  return result;
}

TEST(LightShaders, DefinesExtraUniformsAndHash) {
  // Being declared first, this is destroyed last, after the nodes made below.
  scene_tests::TSceneModules modules;
  NodeOwner<TMaterialNode> shiny = TX3DNode::Create<TMaterialNode>();
  shiny->FdSpecularColor->SetValue(TVector3(1, 1, 1));
  NodeOwner<TMaterialNode> matte = TX3DNode::Create<TMaterialNode>();

  struct TCase {
    const char* Title;
    std::function<NodeOwner<TAbstractLightNode>()> Make;
    // Not owned: it points at shiny or matte, which outlive the table.
    TMaterialNode* Material;
    // The shape's box: from the origin to this corner.
    float BoxCorner;
    // Compared as a whole vector, so the order of the defines matters as well as their presence.
    std::vector<std::string> Defines;
    // Expected names keep the %d placeholder unexpanded. Each uniform has a fixed slot in
    // ExtraUniforms, beam width 0 and radius 1, even when the other is not used.
    std::string BeamWidthUniform, RadiusUniform;
  };
  const TCase cases[] = {
      {"directional", [] { return NodeOwner<TAbstractLightNode>(TX3DNode::Create<TDirectionalLightNode>()); },
       matte.get(), 1, {"TYPE_PUNCTUAL"}, "", ""},
      {"directional on a specular material",
       [] { return NodeOwner<TAbstractLightNode>(TX3DNode::Create<TDirectionalLightNode>()); }, shiny.get(),
       1, {"HAS_SPECULAR", "TYPE_PUNCTUAL"}, "", ""},
      {"negative ambientIntensity",
       [] {
         auto l = TX3DNode::Create<TDirectionalLightNode>();
         // A negative intensity still counts as ambient light; the OpenGL test below shows it
         // making the ambient colour equal to the light's colour.
         l->FdAmbientIntensity->SetValue(-1);
         return NodeOwner<TAbstractLightNode>(std::move(l));
       },
       matte.get(), 1, {"HAS_AMBIENT", "TYPE_PUNCTUAL"}, "", ""},
      {"spot with a beam narrower than the cut-off",
       [] {
         auto l = TX3DNode::Create<TSpotLightNode>();
         l->FdBeamWidth->SetValue(0.3f);
         l->FdCutOffAngle->SetValue(0.7f);
         return NodeOwner<TAbstractLightNode>(std::move(l));
       },
       matte.get(), 1, {"TYPE_POSITIONAL", "TYPE_SPOT", "HAS_BEAM_WIDTH", "TYPE_PUNCTUAL"},
       "ostrel_LightSource%dBeamWidth", ""},
      {"spot with a beam as wide as the cut-off",
       [] {
         auto l = TX3DNode::Create<TSpotLightNode>();
         // The boundary case: at 0.7 against 0.7 the beam no longer narrows the cone, so neither
         // the define nor its uniform appears.
         l->FdBeamWidth->SetValue(0.7f);
         l->FdCutOffAngle->SetValue(0.7f);
         return NodeOwner<TAbstractLightNode>(std::move(l));
       },
       matte.get(), 1, {"TYPE_POSITIONAL", "TYPE_SPOT", "TYPE_PUNCTUAL"}, "", ""},
      {"VRML 1.0 spot with a drop-off rate",
       [] {
         auto l = TX3DNode::Create<TSpotLightNode_1>();
         l->FdDropOffRate->SetValue(0.5f);
         return NodeOwner<TAbstractLightNode>(std::move(l));
       },
       matte.get(), 100, {"TYPE_POSITIONAL", "TYPE_SPOT", "HAS_SPOT_EXPONENT", "HAS_AMBIENT", "TYPE_PUNCTUAL"}, "",
       ""},
      {"point light, radius 10, farthest corner 5 away",
       [] {
         auto l = TX3DNode::Create<TPointLightNode>();
         // The corner is 5 / sqrt(3) on each axis, which puts it sqrt(3 * 25 / 3) = 5 from the
         // origin. That is within 10, so the shader needs no radius test.
         l->FdRadius->SetValue(10);
         return NodeOwner<TAbstractLightNode>(std::move(l));
       },
       matte.get(), 5 / std::sqrt(3.0f), {"TYPE_POSITIONAL", "TYPE_PUNCTUAL"}, "", ""},
      {"point light, radius 10, farthest corner 20 away",
       [] {
         auto l = TX3DNode::Create<TPointLightNode>();
         // Here the same sum gives 20, beyond the radius of 10, so part of the shape may be unlit
         // and the test is compiled in.
         l->FdRadius->SetValue(10);
         return NodeOwner<TAbstractLightNode>(std::move(l));
       },
       matte.get(), 20 / std::sqrt(3.0f), {"TYPE_POSITIONAL", "HAS_RADIUS", "TYPE_PUNCTUAL"}, "",
       "ostrel_LightSource%dRadius"},
      {"point light with attenuation and a negative radius",
       [] {
         auto l = TX3DNode::Create<TPointLightNode>();
         // A negative radius adds no HAS_RADIUS, although the box reaches about 173 from the
         // origin.
         l->FdRadius->SetValue(-1);
         l->FdAttenuation->SetValue(TVector3(1, 0.5f, 0));
         return NodeOwner<TAbstractLightNode>(std::move(l));
       },
       matte.get(), 100, {"TYPE_POSITIONAL", "HAS_ATTENUATION", "TYPE_PUNCTUAL"}, "", ""},
      {"environment light",
       [] { return NodeOwner<TAbstractLightNode>(TX3DNode::Create<TEnvironmentLightNode>()); }, matte.get(),
       1, {"TYPE_ENVIRONMENT"}, "", ""},
  };
  // One key per case, kept past the life of its shader for the pairwise comparison at the end.
  std::vector<TShaderProgramKey> keys;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    NodeOwner<TAbstractLightNode> node = c.Make();
    TShader shader;
    shader.Initialize(true);
    shader.Material = c.Material->MaterialInfo();
    // A local copy lets the callback capture the number by value instead of referring to the case.
    const float corner = c.BoxCorner;
    shader.ShapeBoundingBoxCallback =
        TShapeBoundingBoxFunction::Make([corner] { return TBox3D(TVector3(0, 0, 0), TVector3(corner, corner, corner)); });
    // The same node is enabled twice, so that the checks on the second light see number 1 rather
    // than 0, and the lookup by node meets a duplicate.
    shader.EnableLight(0, scene_tests::LightInstanceOf(node.get()));
    shader.EnableLight(1, scene_tests::LightInstanceOf(node.get()));
    // Fatal on failure, because the next line indexes the second entry.
    ASSERT_EQ(shader.LightShaders().size(), 2u);
    auto& light = static_cast<TLightShader&>(*shader.LightShaders()[1]);
    EXPECT_EQ(light.Number, 1);
    EXPECT_EQ(DefinesOf(light), c.Defines);
    EXPECT_EQ(light.ExtraUniforms[0].Name, c.BeamWidthUniform);
    EXPECT_EQ(light.ExtraUniforms[1].Name, c.RadiusUniform);
    if (!c.BeamWidthUniform.empty()) {
      EXPECT_FLOAT_EQ(light.ExtraUniforms[0].Value, 0.3f);
    }
    if (!c.RadiusUniform.empty()) {
      EXPECT_FLOAT_EQ(light.ExtraUniforms[1].Value, 10);
    }
    TAbstractLightShader* found = nullptr;
    // With two entries for one node, Find must return the earlier one.
    EXPECT_TRUE(shader.LightShaders().Find(node.get(), found));
    EXPECT_EQ(found, shader.LightShaders()[0].get());
    // The code: the defines of light 1 in front of the template, "<Light>" replaced.
    const std::string code = light.Code()[TShaderType::stFragment][0];
    for (const std::string& d : c.Defines) EXPECT_NE(code.find("#define LIGHT1_" + d + "\n"), std::string::npos) << d;
    EXPECT_EQ(code.find("<Light>"), std::string::npos);
    EXPECT_NE(code.find("ostrel_LightSource1Color"), std::string::npos);
    // Repeated calls must return the same object, not a fresh one each time.
    EXPECT_EQ(&light.Code(), &light.Code());
    keys.push_back(shader.ProgramKey());
  }
  // Every case is a program of its own.
  for (size_t i = 0; i < keys.size(); ++i)
    for (size_t j = i + 1; j < keys.size(); ++j) EXPECT_FALSE(keys[i] == keys[j]) << cases[i].Title << " / " << cases[j].Title;
}

TEST(LightShaders, RadiusDefineFollowsTheShapeDistance) {
  scene_tests::TSceneModules modules;
  NodeOwner<TPointLightNode> point = TX3DNode::Create<TPointLightNode>();
  point->FdRadius->SetValue(10);
  // Hashes a new shader for each distance, so nothing carries over between calls. The box is a
  // single point on the x axis, which makes its nearest and farthest distances equal.
  const auto hashAt = [&](float distance) {
    TShader shader;
    shader.Initialize(true);
    shader.ShapeBoundingBoxCallback = TShapeBoundingBoxFunction::Make(
        [distance] { return TBox3D(TVector3(distance, 0, 0), TVector3(distance, 0, 0)); });
    shader.EnableLight(0, scene_tests::LightInstanceOf(point.get()));
    return shader.CodeHashValue();
  };
  EXPECT_TRUE(hashAt(5) == hashAt(9)) << "inside the radius no radius test is needed";
  // Between 5 and 20 the shape crosses the radius of 10, so the code differs and so must the hash.
  EXPECT_FALSE(hashAt(5) == hashAt(20));
}

// ---- Under OpenGL: the uniforms a light sends, only when they change.

class LightShadersGL : public testing_scene::TSceneGLTest {};

TEST_F(LightShadersGL, UniformsAreSentOnlyWhenChanged) {
  scene_tests::TSceneModules modules;
  NodeOwner<TDirectionalLightNode> sun = TX3DNode::Create<TDirectionalLightNode>();
  sun->FdDirection->SetValue(TVector3(0, 0, -1));
  // GL sets uniforms to zero when a program is linked, so black is already in place and needs no
  // call even the first time.
  sun->FdColor->SetValue(TVector3(0, 0, 0));
  NodeOwner<TSpotLightNode> spot = TX3DNode::Create<TSpotLightNode>();
  spot->FdLocation->SetValue(TVector3(0, 0, 3));
  spot->FdBeamWidth->SetValue(0.2f);
  spot->FdAttenuation->SetValue(TVector3(1, 0.1f, 0));
  spot->FdAmbientIntensity->SetValue(-1);
  // Scales the light's colour: white times 0.5 gives the (0.5, 0.5, 0.5) expected below.
  spot->FdIntensity->SetValue(0.5f);
  TShader shader;
  shader.Initialize(true);
  shader.EnableLighting();
  // A translation moves the spot light's position, never the directional light's.
  shader.SceneModelView = TMatrix4::Identity();
  // Element [3][0] is the x translation, so the spot at (0, 0, 3) ends up at (7, 0, 3).
  shader.SceneModelView.Data[3][0] = 7;
  shader.EnableLight(0, scene_tests::LightInstanceOf(sun.get()));
  shader.EnableLight(1, scene_tests::LightInstanceOf(spot.get()));
  TX3DShaderProgram program;
  shader.BuildAndLinkProgram(program, "Lights");
  // glUniform calls act on the current program, so it must be enabled before any uniforms are set.
  program.Enable();
  {
    testing_scene::TGLCallCounter calls;
    shader.SetDynamicUniforms(program);
    // Light 0: black, no ambient: only its position (0, 0, 1). Light 1: position, cosine,
    // direction, cut-off, attenuation, ambient and colour.
    EXPECT_EQ(calls.Uniform3fv.Count(), 1u + 5u);
    // The two floats are the spot's cut-off angle and its cosine; the other values go out as
    // vectors.
    EXPECT_EQ(calls.Uniform1f.Count(), 2u);
  }
  ASSERT_EQ(program.LightUniformsList.size(), 2u);
  const TLightUniforms& u0 = *program.LightUniformsList[0];
  const TLightUniforms& u1 = *program.LightUniformsList[1];
  EXPECT_TRUE(TVector3::PerfectlyEquals(u0.Position, TVector3(0, 0, 1)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(u0.Color, TVector3(0, 0, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(u1.Position, TVector3(7, 0, 3)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(u1.Color, TVector3(0.5f, 0.5f, 0.5f)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(u1.AmbientColor, u1.Color)) << "negative ambientIntensity";
  EXPECT_FLOAT_EQ(u1.SpotCutoff, spot->FdCutOffAngle->Value());
  EXPECT_FLOAT_EQ(u1.SpotCosCutoff, std::cos(spot->FdCutOffAngle->Value()));
  {
    // This counter spans both calls below. The first adds nothing, so the final 2 belongs to the
    // intensity change alone.
    testing_scene::TGLCallCounter calls;
    shader.SetDynamicUniforms(program);
    EXPECT_EQ(calls.Uniforms(), 0u) << "nothing changed";
    // Doubles the colour, and the ambient colour follows it because ambientIntensity is negative.
    // Position, direction, attenuation and cut-off keep their values and are not resent.
    spot->FdIntensity->SetValue(1);
    shader.SetDynamicUniforms(program);
    EXPECT_EQ(calls.Uniforms(), 2u) << "the colour and the ambient colour";
  }
  GLint location = glGetUniformLocation(program.ProgramId(), "ostrel_LightSource1BeamWidth");
  // The location is -1 when the linked program has no active uniform of that name, so this also
  // shows that %d became 1 and that the shader uses the beam width.
  ASSERT_GE(location, 0);
  GLfloat beamWidth = 0;
  // Reads the value back from GL itself, not from a copy kept on the CPU side.
  glGetUniformfv(program.ProgramId(), location, &beamWidth);
  EXPECT_FLOAT_EQ(beamWidth, 0.2f) << "the extra uniform, sent after linking";
  program.Disable();
}

}  // namespace
}  // namespace ostrel
