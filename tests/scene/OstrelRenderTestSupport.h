// The rendering tests' fixture: the scene modules, a test container over the GL test target,
// a full-size viewport in it looking down -Z from (0, 0, 5), and one scene made from classic
// X3D text, the viewport's main scene.
#pragma once

#include <memory>
#include <string>

#include "OstrelSceneGLFixture.h"
#include "OstrelSceneTestSupport.h"
#include "base/OstrelClasses.h"
#include "glutils/OstrelGLUtils.h"
#include "scene/OstrelScene.h"
#include "scene/OstrelViewport.h"
#include "x3d/X3DLoadInternalClassic.h"

namespace ostrel::testing_scene {

// The graph of classic X3D 3.2 text (the header added here).
inline NodeOwner<TX3DRootNode> ClassicX3D(const std::string& body) {
  const std::string text = "#X3D V3.2 utf8\nPROFILE Interchange\n" + body;
  TMemoryStream stream;
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  stream.SetPosition(0);
  return LoadX3DClassic(stream, "file:///t/render.x3dv");
}

// A unit quad (-s .. s in x and y) at depth z, facing +Z (two-sided unless `solid`: a
// two-sided face set is drawn with Phong shading, through the shader pipeline).
inline std::string QuadGeometry(float s, float z, bool solid = false) {
  const std::string a = std::to_string(-s), b = std::to_string(s), d = std::to_string(z);
  return std::string("IndexedFaceSet { solid ") + (solid ? "TRUE" : "FALSE") + " coordIndex [0 1 2 3 -1] coord Coordinate { point [" + a + " " + a + " " + d +
         ", " + b + " " + a + " " + d + ", " + b + " " + b + " " + d + ", " + a + " " + b + " " + d + "] } }";
}

// A Shape with an UnlitMaterial of that colour and transparency around `geometry`.
inline std::string UnlitShape(const std::string& color, float transparency, const std::string& geometry,
                              const std::string& def = "") {
  return (def.empty() ? "" : "DEF " + def + " ") + "Shape { appearance Appearance { material UnlitMaterial { " +
         "emissiveColor " + color + " transparency " + std::to_string(transparency) + " } } geometry " + geometry +
         " }\n";
}

class TRenderTest : public TSceneGLTest {
protected:
  void SetUp() override {
    TSceneGLTest::SetUp();
    if (IsSkipped()) return;
    Modules = std::make_unique<scene_tests::TSceneModules>();
    Container = std::make_unique<TTestContainer>(Context());
    Container->SetBackgroundEnable(false);
    Viewport = std::make_unique<TOstrelViewport>(nullptr);
    Viewport->SetFullSize(true);
    Viewport->BackgroundColor = TOstrelColor(0, 0, 0.2f, 1);
    Viewport->Camera()->SetView(TVector3(0, 0, 5), TVector3(0, 0, -1), TVector3(0, 1, 0));
    Container->InsertFront(Viewport.get());
  }
  void TearDown() override {
    if (Container) Context().MakeCurrent();
    Scene.reset();
    Viewport.reset();
    Container.reset();
    Modules.reset();
    TSceneGLTest::TearDown();
  }
  // Replaces the scene by one showing `body`.
  TOstrelScene& Load(const std::string& body) {
    Scene.reset();
    Scene = std::make_unique<TOstrelScene>(nullptr);
    Scene->Load(ClassicX3D(body).release(), true);
    Viewport->Items()->Add(Scene.get());
    Viewport->Items()->SetMainScene(Scene.get());
    return *Scene;
  }
  void Frame() { Container->RenderFrame(); }
  // The node of that name in the scene's graph.
  template <class T>
  T* Node(const std::string& name) {
    return static_cast<T*>(Scene->RootNode()->TryFindNodeByName(T::StaticClass(), name, false));
  }
  // The byte colour with a tolerance of 3 per channel.
  static ::testing::AssertionResult Near(const TVector4Byte& pixel, int r, int g, int b, int tolerance = 3) {
    const int want[3] = {r, g, b};
    for (int i = 0; i < 3; ++i)
      if (std::abs(int(pixel.Data[i]) - want[i]) > tolerance)
        return ::testing::AssertionFailure() << "pixel " << int(pixel.Data[0]) << " " << int(pixel.Data[1]) << " "
                                             << int(pixel.Data[2]) << ", expected " << r << " " << g << " " << b;
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<scene_tests::TSceneModules> Modules;
  std::unique_ptr<TTestContainer> Container;
  std::unique_ptr<TOstrelViewport> Viewport;
  std::unique_ptr<TOstrelScene> Scene;
};

// Runs `body` with GLFeatures' fixed-function flag set to each value, restoring it.
template <class F>
void WithEachPipeline(F&& body) {
  const bool saved = GLFeatures->EnableFixedFunction;
  for (const bool fixedFunction : {false, true}) {
    SCOPED_TRACE(fixedFunction ? "fixed-function pipeline" : "shader pipeline");
    GLFeatures->EnableFixedFunction = fixedFunction;
    body(fixedFunction);
  }
  GLFeatures->EnableFixedFunction = saved;
}

}  // namespace ostrel::testing_scene
