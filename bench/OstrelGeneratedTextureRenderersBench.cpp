// Generated textures under the context of the tests (llvmpipe here): one update of a 128-pixel
// GeneratedCubeMapTexture (its six faces rendered into the cube map, each a full render of the
// world through the viewport, then its mipmaps when its filter needs them) in a world of 400
// boxes, against six plain renders of the same world from the same point with the same
// cameras into the view.
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <numbers>
#include <string>

#include "../tests/glutils/OstrelGLTestContext.h"
#include "OstrelBenchReference.h"
#include "OstrelBenchSceneModules.h"
#include "OstrelBenchViewportWorld.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"
#include "scene/OstrelCubeMapCapture.h"
#include "scene/OstrelGeneratedTextureRenderers.h"
#include "scene/OstrelRenderer.h"
#include "scene/OstrelViewport.h"

using namespace ostrel;

namespace {

constexpr int Size = 128;

// Boxes on a 20 x 20 grid behind a sphere that shows the cube map at the origin; its
// mipmaps made after each update (the default filter) or not (`mipmaps` false).
std::string World(bool mipmaps) {
  std::string text = "#X3D V3.2 utf8\nPROFILE Interchange\n";
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      text += "Transform { translation " + std::to_string(x - 10) + " " + std::to_string(y - 10) +
              " -8 children Shape { appearance " +
              (x == 0 && y == 0 ? std::string("DEF A Appearance { material Material { diffuseColor 1 0.5 0 } }")
                                : std::string("USE A")) +
              " geometry Box { size 0.5 0.5 0.5 } } }\n";
  text += std::string("Shape { appearance Appearance { texture DEF Cube GeneratedCubeMapTexture { size 128 update "
                      "\"ALWAYS\"") +
          (mipmaps ? "" : " textureProperties TextureProperties { minificationFilter \"AVG_PIXEL\" }") +
          " } } geometry Sphere { } }\n";
  return text;
}

void BM_GeneratedCubeMap_UpdateVersusSixRenders(benchmark::State& state) {
  bench::TSceneModules modules;
  testing_gl::TGLTestContext context(Size, Size);
  if (!context.Valid()) {
    state.SkipWithError(("no OpenGL context: " + context.Failure()).c_str());
    return;
  }
  {
    bench::TViewportWorld world(context, World(state.range(0) != 0), "file:///bench/cubemap.x3dv");
    TOstrelViewport& viewport = world.Viewport;
    TOstrelScene& scene = world.Scene;
    world.Container.RenderFrame();
    auto* cube = dynamic_cast<TGLGeneratedCubeMapTextureNode*>(scene.Renderer()->TextureNodes->FindTexture(
        scene.RootNode()->TryFindNodeByName(TX3DNode::StaticClass(), "Cube", false)));
    if (!cube || cube->GLName == 0) {
      state.SkipWithError("no generated cube map");
      return;
    }
    const TRenderEverythingEvent render = MakeMethod(&viewport, &TOstrelViewport::RenderFromView);
    const float near = viewport.Projection().ProjectionNear, far = viewport.Projection().ProjectionFarFinite;
    const TVector3 point(0, 0, 0);
    const TMatrix4 projection = MakePerspectiveMatrix(std::numbers::pi_v<float> / 2, 1, near, far);
    bench::CompareWithReference(
        state,
        [&] {
          cube->Update(render, near, far, point);
          glFinish();
        },
        [&] {
          const TRectangle savedViewport = RenderContext->Viewport();
          const TMatrix4 savedProjection = RenderContext->ProjectionMatrix();
          RenderContext->SetViewport(Rectangle(0, 0, Size, Size));
          RenderContext->SetProjectionMatrix(projection);
          for (const TCubeMapFace& face : CubeMapFaces) {
            TRenderingCamera camera;
            camera.Target = TRenderTarget::rtCubeMapEnvironment;
            camera.FromMatrix(point, MakeLookDirMatrix(point, face.Direction, face.Up),
                              MakeLookDirMatrix(TVector3(0, 0, 0), face.Direction, face.Up), projection);
            viewport.RenderFromView(camera);
          }
          RenderContext->SetProjectionMatrix(savedProjection);
          RenderContext->SetViewport(savedViewport);
          glFinish();
        });
  }
}
// Argument: without (0) or with (1) the mipmaps.
BENCHMARK(BM_GeneratedCubeMap_UpdateVersusSixRenders)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
