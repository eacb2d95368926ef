// A world for the rendering benchmarks: a headless container over the test context with a
// full-size viewport looking down -Z from (0, 0, 5), and one scene of classic-encoding text,
// the viewport's main scene. The scene gives back its GL resources at the end.
#pragma once

#include <string>

#include "../tests/glutils/OstrelGLTestContext.h"
#include "OstrelBenchSceneModules.h"
#include "scene/OstrelViewport.h"
#include "window/OstrelOffscreenContext.h"

namespace ostrel::bench {

struct TViewportWorld {
  TViewportWorld(testing_gl::TGLTestContext& context, const std::string& text, const std::string& url)
      : Container(context.Offscreen()), Viewport(nullptr), Scene(nullptr) {
    Container.SetBackgroundEnable(false);
    Viewport.SetFullSize(true);
    Viewport.Camera()->SetView(TVector3(0, 0, 5), TVector3(0, 0, -1), TVector3(0, 1, 0));
    Container.InsertFront(&Viewport);
    Scene.Load(LoadClassicText(text, url).release(), true);
    Viewport.Items()->Add(&Scene);
    Viewport.Items()->SetMainScene(&Scene);
  }
  ~TViewportWorld() { Scene.GLContextClose(); }
  TViewportWorld(const TViewportWorld&) = delete;
  TViewportWorld& operator=(const TViewportWorld&) = delete;

  TOstrelOffscreenContainer Container;
  TOstrelViewport Viewport;
  TOstrelScene Scene;
};

}  // namespace ostrel::bench
