#include <epoxy/gl.h>

#include "scene/OstrelLightsRenderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OstrelRenderTestSupport.h"
#include "scene/OstrelLightShaders.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

using testing_scene::TGLCallCounter;

// The slots of the fixed-function pipeline, programmed only when what they hold changes.
class LightsRendererGL : public testing_scene::TSceneGLTest {};

TEST_F(LightsRendererGL, SlotsAreProgrammedOnlyWhenTheirLightChanges) {
  scene_tests::TSceneModules modules;
  const bool savedFixedFunction = GLFeatures->EnableFixedFunction;
  GLFeatures->EnableFixedFunction = true;
  ASSERT_GE(GLFeatures->MaxLights, 8);
  std::vector<NodeOwner<TDirectionalLightNode>> nodes;
  for (int i = 0; i < 10; ++i) nodes.push_back(TX3DNode::Create<TDirectionalLightNode>());
  NodeOwner<TPointLightNode> point = TX3DNode::Create<TPointLightNode>();
  point->FdAttenuation->SetValue(TVector3(0, 0, 0));
  nodes[1]->FdOn->SetValue(false);
  // -1 stands for the point light.
  const auto fill = [&](TLightInstancesList& list, std::initializer_list<int> which) {
    for (int i : which) *list.Add() = i < 0 ? scene_tests::LightInstanceOf(point.get()) : scene_tests::LightInstanceOf(nodes[static_cast<size_t>(i)].get());
  };
  TLightInstancesList three, one, ten;
  fill(three, {-1, 1, 2, 3});
  fill(one, {-1});
  fill(ten, {0, 2, 3, 4, 5, 6, 7, 8, 9, -1});

  TVRMLGLLightsRenderer lights(TLightRenderEvent{}, 8);
  EXPECT_EQ(lights.MaxLightCount, 8);
  TShader shader;
  {
    // The first shape programs every slot; the light that is off takes no number.
    TGLCallCounter calls;
    shader.Clear();
    lights.Render(&three, nullptr, shader);
    EXPECT_GT(calls.LightCalls(), 0u);
    ASSERT_EQ(shader.LightShaders().size(), 3u);
    EXPECT_EQ(shader.LightShaders()[1]->Node, nodes[2].get());
    EXPECT_EQ(shader.LightShaders()[2]->Number, 2);
    for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(glIsEnabled(GL_LIGHT0 + slot), slot < 3) << slot;
    EXPECT_TRUE(lights.LightsKnown);
    // Attenuation (0, 0, 0) is sent as none.
    GLfloat constant = 0, linear = 1, quadratic = 1;
    glGetLightfv(GL_LIGHT0, GL_CONSTANT_ATTENUATION, &constant);
    glGetLightfv(GL_LIGHT0, GL_LINEAR_ATTENUATION, &linear);
    glGetLightfv(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, &quadratic);
    EXPECT_EQ(constant, 1);
    EXPECT_EQ(linear, 0);
    EXPECT_EQ(quadratic, 0);
    GLfloat position[4];
    glGetLightfv(GL_LIGHT1, GL_POSITION, position);
    EXPECT_EQ(position[2], 1) << "directional: the negated direction";
    EXPECT_EQ(position[3], 0);
  }
  {
    // The next shape with the same lights sends nothing, yet its shader gets every light.
    TGLCallCounter calls;
    shader.Clear();
    const int64_t unchanged = lights.Statistics.Unchanged;
    lights.Render(&three, nullptr, shader);
    EXPECT_EQ(calls.LightCalls(), 0u);
    EXPECT_EQ(calls.Enables.Count() + calls.Disables.Count(), 0u);
    EXPECT_EQ(shader.LightShaders().size(), 3u);
    EXPECT_EQ(lights.Statistics.Unchanged - unchanged, 8);
  }
  {
    // Fewer lights: the slots no longer needed are disabled.
    shader.Clear();
    lights.Render(&one, nullptr, shader);
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT2));
  }
  {
    // More lights than slots, over both lists: the first 8 are set up, no slot disabled.
    TGLCallCounter calls;
    shader.Clear();
    lights.Render(&one, &ten, shader);
    EXPECT_EQ(shader.LightShaders().size(), 8u);
    EXPECT_EQ(shader.LightShaders()[7]->Node, nodes[7].get());
    EXPECT_EQ(calls.Disables.Count(), 0u);
    for (int slot = 0; slot < 8; ++slot) EXPECT_TRUE(glIsEnabled(GL_LIGHT0 + slot)) << slot;
  }
  {
    // A fresh pass whose shapes fill every slot: the second shape sends nothing either.
    TVRMLGLLightsRenderer full(TLightRenderEvent{}, 8);
    shader.Clear();
    full.Render(&ten, nullptr, shader);
    TGLCallCounter calls;
    shader.Clear();
    full.Render(&ten, nullptr, shader);
    EXPECT_EQ(calls.LightCalls(), 0u);
    EXPECT_EQ(shader.LightShaders().size(), 8u);
  }
  {
    // A veto takes the light out like "on" FALSE.
    TVRMLGLLightsRenderer vetoing(
        TLightRenderEvent::Make([&](const TLightInstance& light, bool& on) { on = on && light.Node != nodes[2].get(); }), 8);
    shader.Clear();
    vetoing.Render(&three, nullptr, shader);
    ASSERT_EQ(shader.LightShaders().size(), 2u);
    EXPECT_EQ(shader.LightShaders()[1]->Node, nodes[3].get());
  }
  for (int slot = 0; slot < 8; ++slot) glDisable(GL_LIGHT0 + slot);
  GLFeatures->EnableFixedFunction = savedFixedFunction;
}

// ---- Lit shapes on both pipelines

class LightsRendering : public testing_scene::TRenderTest {};

TEST_F(LightsRendering, DirectionalLightGivesNDotLTimesColour) {
  // N.L = cos 60 degrees = 0.5, a white diffuse material without ambient: 0.5 x the light's
  // colour (1, 0.6, 0.2).
  const auto body = [](bool solid) {
    return "NavigationInfo { headlight FALSE }\n"
           "DirectionalLight { direction 0 -0.8660254 -0.5 color 1 0.6 0.2 }\n"
           "Shape { appearance Appearance { material Material { diffuseColor 1 1 1 ambientIntensity 0 } }\n"
           "  geometry " + testing_scene::QuadGeometry(3, 0, solid) + " }\n";
  };
  for (const bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid (Gouraud)" : "two-sided (Phong)");
    Load(body(solid));
    testing_scene::WithEachPipeline([&](bool fixedFunction) {
      Scene->GLContextClose();
      Frame();
      // Fixed-function lighting differs a little in its rounding.
      EXPECT_TRUE(Near(CenterPixel(), 128, 77, 26, fixedFunction ? 4 : 2));
      EXPECT_TRUE(Near(Pixel(3, 60), 128, 77, 26, fixedFunction ? 4 : 2)) << "uniform over the quad";
    });
  }
}

TEST_F(LightsRendering, PhongMaterialUnderTheHeadlightIsBrighterAtTheCentre) {
  Load("NavigationInfo { headlight TRUE }\n"
       "Shape { appearance Appearance { material Material { diffuseColor 0.8 0.8 0.8 } } geometry Sphere { radius 1.5 } }\n");
  testing_scene::WithEachPipeline([&](bool) {
    Scene->GLContextClose();
    Frame();
    const TVector4Byte centre = CenterPixel(), rim = Pixel(Size / 2 + 20, Size / 2);
    EXPECT_GT(int(centre.Data[0]), int(rim.Data[0]) + 40);
    EXPECT_GT(int(rim.Data[0]), 0) << "the rim is lit too";
  });
}

}  // namespace
}  // namespace ostrel
