#include <epoxy/gl.h>

#include "scene/OstrelRenderer.h"

#include <gtest/gtest.h>

#include <string>

#include "OstrelRenderTestSupport.h"
#include "scene/OstrelRendererContextCache.h"

namespace ostrel {
namespace {

using testing_gl::TLogCapture;
using testing_scene::QuadGeometry;
using testing_scene::TGLCallCounter;
using testing_scene::TRenderTest;
using testing_scene::UnlitShape;

TEST(RendererFog, FogParametersFromTheNode) {
  scene_tests::TSceneModules modules;
  auto fog = TX3DNode::Create<TFogNode>();
  EXPECT_FALSE(ComputeFog(fog.get(), 0).Enabled) << "visibility range 0";
  fog->FdVisibilityRange->SetValue(30);
  fog->FdColor->SetValue(TVector3(0.5f, 0.5f, 1));
  TFogParameters linear = ComputeFog(fog.get(), 0);
  EXPECT_TRUE(linear.Enabled);
  EXPECT_EQ(linear.Type, TFogType::ftLinear);
  EXPECT_FLOAT_EQ(linear.LinearEnd, 30);
  EXPECT_TRUE(TVector3::PerfectlyEquals(linear.Color, TVector3(0.5f, 0.5f, 1)));
  EXPECT_FALSE(ComputeFog(fog.get(), 1).Enabled) << "only in full mode";
  EXPECT_FALSE(ComputeFog(nullptr, 0).Enabled);
  fog->FdFogType->SetValue("EXPONENTIAL");
  const TFogParameters exponential = ComputeFog(fog.get(), 0);
  EXPECT_EQ(exponential.Type, TFogType::ftExponential);
  EXPECT_FLOAT_EQ(exponential.ExpDensity, 0.1f);
  // Without an OpenGL context nothing reports fog coordinates: volumetric fog falls back.
  fog->FdVolumetric->SetValue(true);
  const TFogParameters volumetric = ComputeFog(fog.get(), 0);
  EXPECT_FALSE(volumetric.Volumetric);
  EXPECT_TRUE(volumetric.VolumetricUnsupported);
  auto local = TX3DNode::Create<TLocalFogNode>();
  local->FdVisibilityRange->SetValue(5);
  EXPECT_FLOAT_EQ(ComputeFog(local.get(), 0).LinearEnd, 5);
}

class RendererShapes : public TRenderTest {};

TEST_F(RendererShapes, BadShapesAreReportedOnceAndTheOthersDrawn) {
  // A geometry kind without arrays, and a face set with too few colours, before a good quad.
  Load("Shape { bboxSize 1 1 1 geometry GeoElevationGrid { } }\n"
       "DEF Short Shape { geometry IndexedFaceSet { coord Coordinate { point [-2 -2 0, 2 -2 0, 2 2 0] } "
       "coordIndex [0 1 2 -1] color Color { color [1 1 1] } colorPerVertex TRUE } }\n" +
       UnlitShape("0 1 0", 0, QuadGeometry(0.5f, 0.5f)));
  TLogCapture log;
  for (int frame = 0; frame < 3; ++frame) {
    Frame();
    EXPECT_TRUE(Near(CenterPixel(), 0, 255, 0));
  }
  EXPECT_EQ(log.WarningCount("VRML/X3D: Rendering of node kind \"GeoElevationGrid\" not implemented"), 1);
  EXPECT_EQ(log.WarningCount("VRML/X3D: Shape \"Short:IndexedFaceSet\" cannot be rendered: Invalid index: 1, but we "
                             "have 1 items, in shape Short:IndexedFaceSet"),
            1);
  EXPECT_EQ(log.Warnings.size(), 2u);
  // A change of the bad geometry tries again.
  auto* face = Node<TShapeNode>("Short")->GetGeometry();
  static_cast<TIndexedFaceSetNode*>(face)->FdColorPerVertex->Send(false);
  Frame();
  EXPECT_EQ(log.WarningCount("cannot be rendered"), 1) << "one colour per face fits";
}

TEST_F(RendererShapes, ProgramLinkFailureFallsBack) {
  ShaderPartContentsHook = [](TX3DNode* part) -> std::string {
    auto* p = dynamic_cast<TShaderPartNode*>(part);
    return p && p->FdUrl->Count() > 0 ? p->FdUrl->Items()[0] : "";
  };
  Load("Shape { appearance Appearance { material UnlitMaterial { emissiveColor 0 1 0 } shaders ComposedShader {\n"
       "  language \"GLSL\" parts [ ShaderPart { type \"FRAGMENT\" url \"void main(void) { not glsl }\" } ] } }\n"
       "  geometry " + QuadGeometry(0.5f, 0) + " }\n");
  TLogCapture log;
  testing_scene::WithEachPipeline([&](bool fixedFunction) {
    Scene->GLContextClose();
    Frame();
    // Without the fixed-function pipeline the fallback program draws the shape magenta; with
    // it the shape draws with the fixed-function pipeline in its material colour.
    EXPECT_TRUE(fixedFunction ? Near(CenterPixel(), 0, 255, 0) : Near(CenterPixel(), 255, 0, 255));
  });
  EXPECT_EQ(log.WarningCount("VRML/X3D: Cannot use GLSL shader for shape \"IndexedFaceSet\""), 2);
  ShaderPartContentsHook = nullptr;
}

TEST_F(RendererShapes, ShapesOfEqualFeaturesShareOneProgram) {
  std::string body;
  for (int i = 0; i < 4; ++i)
    body += "Transform { translation " + std::to_string(i - 1.5f) + " 0 0 children " +
            UnlitShape("1 0 0", 0, QuadGeometry(0.3f, 0)) + "}\n";
  body += UnlitShape("0 0 1", 0.5f, QuadGeometry(0.3f, 1));
  Load(body);
  Frame();
  // The opaque shapes have one program, the blended one shares it (the same code).
  EXPECT_EQ(GLContextCache->ProgramCachesCount(), 1);
  EXPECT_EQ(GLContextCache->ShapeCachesCount(0), 5);
  TGLCallCounter calls;
  Frame();
  EXPECT_EQ(calls.Programs.Count(), 4u) << "the program made current in each pass, none at its end";
  EXPECT_EQ(calls.Draws(), 5u);
  // What differs between consecutive shapes: the model-view matrix of each, the colour of
  // the blended one and of the first one after it. The projection, normal and texture
  // matrices stay.
  EXPECT_EQ(calls.UniformMatrix4fv.Count(), 5u);
  EXPECT_EQ(calls.Uniform4fv.Count(), 2u);
  EXPECT_EQ(calls.Uniforms(), 7u);
}

}  // namespace
}  // namespace ostrel
