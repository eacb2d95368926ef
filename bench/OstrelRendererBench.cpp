// The renderer's main road under the context of the tests (llvmpipe here): a frame of 10,000
// small boxes (separate shapes of one appearance) through a viewport, against a bare OpenGL
// loop that draws the same buffers with the same program; the CPU time of one RenderShape with
// warm caches (drawing, and in the preparing mode that draws nothing); and the preparation of a
// mesh of a million triangles, against generating its arrays alone plus one raw upload of the
// same bytes.
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tests/glutils/OstrelGLTestContext.h"
#include "OstrelBenchReference.h"
#include "OstrelBenchSceneModules.h"
#include "OstrelGLBenchSupport.h"
#include "glutils/OstrelGLUtils.h"
#include "scene/OstrelInternalArraysGenerator.h"
#include "scene/OstrelRendererContextCache.h"
#include "scene/OstrelViewport.h"
#include "window/OstrelOffscreenContext.h"

using namespace ostrel;

namespace {

constexpr int BoxesPerSide = 100;
constexpr int Size = 256;

// The classic text of a cube of size `s` as an IndexedFaceSet of its own.
std::string BoxGeometry(float s) {
  const std::string a = std::to_string(-s), b = std::to_string(s);
  return "IndexedFaceSet { coord Coordinate { point [" + a + " " + a + " " + a + ", " + b + " " + a + " " + a + ", " +
         b + " " + b + " " + a + ", " + a + " " + b + " " + a + ", " + a + " " + a + " " + b + ", " + b + " " + a +
         " " + b + ", " + b + " " + b + " " + b + ", " + a + " " + b + " " + b +
         "] } coordIndex [0 3 2 1 -1, 4 5 6 7 -1, 0 1 5 4 -1, 2 3 7 6 -1, 1 2 6 5 -1, 0 4 7 3 -1] }";
}

// A world of BoxesPerSide x BoxesPerSide boxes in a grid facing the camera, one appearance.
std::string BoxesScene() {
  std::string text = "#X3D V3.2 utf8\nPROFILE Interchange\n";
  for (int y = 0; y < BoxesPerSide; ++y)
    for (int x = 0; x < BoxesPerSide; ++x) {
      text += "Transform { translation " + std::to_string(x - BoxesPerSide / 2) + " " +
              std::to_string(y - BoxesPerSide / 2) + " 0 children Shape { appearance ";
      text += x == 0 && y == 0 ? "DEF A Appearance { material UnlitMaterial { emissiveColor 1 0.5 0 } }" : "USE A";
      text += " geometry " + BoxGeometry(0.3f) + " } }\n";
    }
  return text;
}

// The engine's world in a headless container over the test context.
struct TWorld {
  explicit TWorld(testing_gl::TGLTestContext& context, const std::string& text)
      : Container(context.Offscreen()), Viewport(nullptr), Scene(nullptr) {
    Container.SetBackgroundEnable(false);
    Viewport.SetFullSize(true);
    Viewport.Camera()->SetView(TVector3(0, 0, 130), TVector3(0, 0, -1), TVector3(0, 1, 0));
    Container.InsertFront(&Viewport);
    Scene.Load(bench::LoadClassicText(text, "file:///bench/boxes.x3dv").release(), true);
    Viewport.Items()->Add(&Scene);
    Viewport.Items()->SetMainScene(&Scene);
  }
  ~TWorld() { Scene.GLContextClose(); }
  void Frame() {
    Container.RenderFrame();
    glFinish();
  }
  std::vector<TGLShape*> Shapes() {
    std::vector<TGLShape*> result;
    TShapeList& list = Scene.Shapes()->TraverseList(true, true);
    for (int64_t i = 0; i < list.Count(); ++i) result.push_back(static_cast<TGLShape*>(list[i]));
    return result;
  }
  TOstrelOffscreenContainer Container;
  TOstrelViewport Viewport;
  TOstrelScene Scene;
};

bool NeedShaders(testing_gl::TGLTestContext& context, benchmark::State& state) {
  if (!context.Valid()) {
    state.SkipWithError(("no OpenGL context: " + context.Failure()).c_str());
    return false;
  }
  if (GLFeatures->ShadersSupport != TGLSupport::gsStandard || GLFeatures->EnableFixedFunction) {
    state.SkipWithError("needs the shader pipeline");
    return false;
  }
  return true;
}

// The bare loop: the engine's buffers and program, set and drawn with plain OpenGL calls,
// per box its model-view matrix, its two buffers, the vertex pointer and one draw.
struct TBareBoxes {
  struct TBox {
    TMatrix4 ModelView;
    GLuint Coordinates, Indexes;
    GLenum Mode;
    bool Indexed;
    GLsizei Count;
    GLsizei Stride;
  };
  std::vector<TBox> Boxes;
  GLuint Program = 0;
  GLint ModelViewLocation = -1, VertexLocation = -1;
  TOstrelColor Background;

  TBareBoxes(TWorld& world) {
    Background = world.Viewport.BackgroundColor;
    const TMatrix4 camera = world.Viewport.Camera()->Matrix();
    for (TGLShape* shape : world.Shapes()) {
      const TShapeCache& cache = *shape->Cache;
      const TGeometryArrays& arrays = *cache.Arrays;
      if (arrays.Primitive != pkTriangles && arrays.Primitive != pkQuads) std::abort();
      Boxes.push_back({camera * shape->State(false)->ModelTransform.Transform, cache.Vbo[0], cache.Vbo[2],
                       static_cast<GLenum>(arrays.Primitive == pkTriangles ? GL_TRIANGLES : GL_QUADS),
                       arrays.UsesIndexes,
                       static_cast<GLsizei>(arrays.UsesIndexes ? arrays.IndexCount : uint32_t(arrays.Count())),
                       static_cast<GLsizei>(arrays.CoordinateStride())});
      Program = shape->ProgramCache[0]->ShaderProgram->ProgramId();
    }
    ModelViewLocation = glGetUniformLocation(Program, "ostrel_ModelViewMatrix");
    VertexLocation = glGetAttribLocation(Program, "ostrel_Vertex");
  }
  void Frame() const {
    glClearColor(Background.Data[0], Background.Data[1], Background.Data[2], Background.Data[3]);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glUseProgram(Program);
    glEnableVertexAttribArray(static_cast<GLuint>(VertexLocation));
    for (const TBox& box : Boxes) {
      glUniformMatrix4fv(ModelViewLocation, 1, GL_FALSE, &box.ModelView.Data[0][0]);
      glBindBuffer(GL_ARRAY_BUFFER, box.Coordinates);
      glVertexAttribPointer(static_cast<GLuint>(VertexLocation), 3, GL_FLOAT, GL_FALSE, box.Stride, nullptr);
      if (box.Indexed) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, box.Indexes);
        glDrawElements(box.Mode, box.Count, GL_UNSIGNED_INT, nullptr);
      } else {
        glDrawArrays(box.Mode, 0, box.Count);
      }
    }
    glDisableVertexAttribArray(static_cast<GLuint>(VertexLocation));
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDisable(GL_DEPTH_TEST);
    glFinish();
  }
};

void BM_Renderer_TenThousandBoxesVersusBareGL(benchmark::State& state) {
  bench::TSceneModules modules;
  testing_gl::TGLTestContext context(Size, Size);
  if (!NeedShaders(context, state)) return;
  {
    TWorld world(context, BoxesScene());
    world.Frame();
    const TBareBoxes bare(world);
    // Both draw the same pixels.
    world.Frame();
    const uint64_t engineSum = bench_gl::FrameChecksum(context);
    bare.Frame();
    world.Container.Context().ResetDrawState();
    if (bench_gl::FrameChecksum(context) != engineSum) {
      state.SkipWithError("the engine and bare OpenGL frames differ");
      return;
    }
    // Alternately, iteration by iteration; the medians and their ratio.
    bench::CompareWithReference(
        state, [&] { world.Frame(); }, [] {},
        [&] {
          bare.Frame();
          world.Container.Context().ResetDrawState();
        });
    state.SetItemsProcessed(state.iterations() * BoxesPerSide * BoxesPerSide);
  }
}
BENCHMARK(BM_Renderer_TenThousandBoxesVersusBareGL)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// One RenderShape of a warm shape (its program and buffers made), per shape of the boxes'
// world: drawn (argument 0), and in the preparing mode, which runs every step but the draw
// (argument 1).
void BM_Renderer_RenderShapeWarm(benchmark::State& state) {
  bench::TSceneModules modules;
  testing_gl::TGLTestContext context(Size, Size);
  if (!NeedShaders(context, state)) return;
  {
    TWorld world(context, BoxesScene());
    world.Frame();
    const std::vector<TGLShape*> shapes = world.Shapes();
    TGLRenderer& renderer = *world.Scene.Renderer();
    const TMatrix4 camera = world.Viewport.Camera()->Matrix();
    TLightInstancesList lights;
    renderer.PrepareMode = state.range(0) == 0 ? 0 : 1;
    for (auto _ : state) {
      renderer.RenderBegin(&lights, RenderingCamera, nullptr, 0, 0, 0);
      for (TGLShape* shape : shapes) {
        shape->ModelView = camera;
        renderer.RenderShape(shape);
      }
      renderer.RenderEnd();
    }
    glFinish();
    renderer.PrepareMode = 0;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(shapes.size()));
    state.counters["us_per_shape"] = benchmark::Counter(
        static_cast<double>(state.iterations() * shapes.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  }
}
BENCHMARK(BM_Renderer_RenderShapeWarm)->Arg(0)->Arg(1)->ArgName("prepare_only")->Unit(benchmark::kMillisecond);

// A mesh of `side` x `side` quads as 2 x side^2 triangles of one IndexedFaceSet.
std::string MeshScene(int side) {
  std::string points, index;
  points.reserve(size_t(side + 1) * (side + 1) * 16);
  index.reserve(size_t(side) * side * 40);
  for (int y = 0; y <= side; ++y)
    for (int x = 0; x <= side; ++x) points += std::to_string(x) + " " + std::to_string(y) + " 0,";
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const int a = y * (side + 1) + x, b = a + 1, c = a + side + 2, d = a + side + 1;
      index += std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " -1 " + std::to_string(a) +
               " " + std::to_string(c) + " " + std::to_string(d) + " -1 ";
    }
  return "#X3D V3.2 utf8\nPROFILE Interchange\nShape { appearance Appearance { material UnlitMaterial { } } "
         "geometry IndexedFaceSet { coord Coordinate { point [" +
         points + "] } coordIndex [" + index + "] } }\n";
}

void BM_Renderer_PrepareMillionTrianglesVersusGenerateAndUpload(benchmark::State& state) {
  bench::TSceneModules modules;
  testing_gl::TGLTestContext context(Size, Size);
  if (!NeedShaders(context, state)) return;
  {
    // 708 x 708 quads: 1,002,528 triangles.
    const std::string text = MeshScene(708);
    TWorld world(context, text);
    // A second scene of the same features keeps the program in the context cache, so that
    // each preparation measures the arrays and their buffers, not the shader compiler.
    TWorld keeper(context, MeshScene(1));
    keeper.Frame();
    TPrepareParams params;
    TLightInstancesList lights;
    params.BaseLights = &lights;
    TGLShape* shape = world.Shapes().front();
    uint32_t buffer = 0;
    std::vector<double> own, ref;
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
      const double ours = bench::SecondsOf([&] {
        world.Scene.PrepareResources({TPrepareResourcesOption::prRenderSelf}, false, &params);
        glFinish();
      });
      world.Scene.GLContextClose();
      // The reference: the arrays generated alone, then their bytes (put together untimed)
      // uploaded by one glBufferData.
      std::unique_ptr<TGeometryArrays> arrays;
      const double generate = bench::SecondsOf([&] {
        std::unique_ptr<TArraysGenerator> generator = GetArraysGenerator(shape->Geometry(false))->Create(shape, false);
        arrays = generator->GenerateArrays();
      });
      const size_t coordinates = size_t(arrays->CoordinateStride()) * arrays->Count();
      const size_t attributes = size_t(arrays->AttributeStride()) * arrays->Count();
      const size_t indexes = size_t(arrays->IndexCount) * 4;
      bytes.resize(coordinates + attributes + indexes);
      std::memcpy(bytes.data(), arrays->CoordinateBlock(), coordinates);
      if (attributes) std::memcpy(bytes.data() + coordinates, arrays->AttributeBlock(), attributes);
      if (indexes) std::memcpy(bytes.data() + coordinates + attributes, arrays->Indexes->L(), indexes);
      // Into a new buffer, as a first preparation makes new buffers.
      const double upload = bench::SecondsOf([&] {
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes.size()), bytes.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glFinish();
      });
      glDeleteBuffers(1, &buffer);
      own.push_back(ours);
      ref.push_back(generate + upload);
      state.SetIterationTime(ours);
      state.counters["bytes"] = static_cast<double>(bytes.size());
    }
    bench::ReportMedians(state, own, ref);
    world.Container.Context().ResetDrawState();
  }
}
BENCHMARK(BM_Renderer_PrepareMillionTrianglesVersusGenerateAndUpload)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
