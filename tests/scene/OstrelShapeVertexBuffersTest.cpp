/*
 * Renders small scenes of flat-coloured shapes and checks how little the renderer sends to GL, by
 * counting its calls while a frame is drawn. The rendering tests load a scene, draw a first frame
 * that fills the buffers, and then read the shape's cache record or the number of records in the
 * context cache. A node change only marks buffers, so a call counter is opened around the
 * following frame, where the upload happens.
 */
#include <epoxy/gl.h>

#include "scene/OstrelShapeVertexBuffers.h"

#include <gtest/gtest.h>

#include <string>

#include "OstrelRenderTestSupport.h"
#include "scene/OstrelRendererContextCache.h"

namespace ostrel {
namespace {

using testing_scene::QuadGeometry;
using testing_scene::TGLCallCounter;
using testing_scene::TRenderTest;
using testing_scene::UnlitShape;

TEST(ShapeVertexBuffers, TextsOfRecords) {
  EXPECT_EQ(VboTypesToString(AllVboTypes), "[Coordinate,Attribute,Index]");
  EXPECT_EQ(VboTypesToString({TVboType::vtIndex}), "[Index]");
  EXPECT_EQ(VboTypesToString({}), "[]");
}

class VertexBuffers : public TRenderTest {
protected:
  TGLSceneShape* OnlyShape() {
    TShapeList& shapes = Scene->Shapes()->TraverseList(true, true);
    EXPECT_EQ(shapes.Count(), 1);
    return static_cast<TGLSceneShape*>(shapes[0]);
  }
};

TEST_F(VertexBuffers, SteadyFrameSendsNothingAndCoordinateChangeRewritesOneBuffer) {
  Load(UnlitShape("1 0 0", 0, "DEF G " + QuadGeometry(1, 0)));
  Frame();
  EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0));
  TGLSceneShape* shape = OnlyShape();
  ASSERT_NE(shape->Cache, nullptr);
  const TShapeCache& cache = *shape->Cache;
  EXPECT_EQ(cache.VboUsage, uint32_t(GL_STATIC_DRAW));
  // Entry 0 is the coordinate buffer, the first type in the printed set above. Its size is kept to
  // compare with the later rewrite.
  const int64_t coordinateBytes = cache.VboAllocatedSize[0];
  EXPECT_EQ(coordinateBytes, int64_t(cache.Arrays->CoordinateStride()) * cache.Arrays->Count());
  EXPECT_TRUE(cache.Arrays->DataReleased()) << "the CPU copy is freed after the upload";
  {
    // A frame like the last one: no upload, no uniform, the same buffers and program.
    TGLCallCounter calls;
    Frame();
    EXPECT_EQ(calls.Uploads(), 0u);
    EXPECT_EQ(calls.Uniforms(), 0u);
    EXPECT_EQ(calls.Draws(), 1u);
  }
  auto* coordinate = Node<TIndexedFaceSetNode>("G")->FdCoord;
  auto* points = static_cast<TCoordinateNode*>(coordinate->Value());
  TVector3List moved;
  moved.Assign(points->FdPoint->Items());
  // Scaling every point keeps the number of points, so the new data fits the buffer that is
  // already allocated.
  for (int64_t i = 0; i < moved.Count(); ++i) moved.L()[i] = moved.L()[i] * 0.5f;
  points->SetPoint(moved);
  // Setting the points uploads nothing yet: it marks one buffer, and the next frame clears the
  // mark.
  EXPECT_TRUE(shape->Cache->VboToReload == TVboTypes{TVboType::vtCoordinate});
  {
    TGLCallCounter calls;
    Frame();
    // The arrays are made again, and only the coordinate buffer is rewritten in place.
    ASSERT_EQ(calls.BufferSubData.Count(), 1u);
    EXPECT_EQ(std::get<0>(calls.BufferSubData.Calls()[0]), GLenum(GL_ARRAY_BUFFER));
    EXPECT_EQ(std::get<2>(calls.BufferSubData.Calls()[0]), coordinateBytes);
    EXPECT_EQ(calls.BufferData.Count(), 0u);
  }
  EXPECT_TRUE(shape->Cache->VboToReload.Empty());
  // The halved quad no longer reaches this pixel, so the background shows there while the centre
  // stays red.
  EXPECT_TRUE(Near(Pixel(20, Size / 2), 0, 0, 51)) << "the smaller quad";
  EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0));

  // A second change makes the geometry dynamic: the buffer is reloaded for streaming.
  points->SetPoint(points->FdPoint->Items());
  {
    TGLCallCounter calls;
    Frame();
    ASSERT_EQ(calls.BufferData.Count(), 1u);
    // A usage hint can only be given with glBufferData, so going from static to stream needs one
    // full allocation and not a sub-data call.
    EXPECT_EQ(std::get<3>(calls.BufferData.Calls()[0]), GLenum(GL_STREAM_DRAW));
  }
  EXPECT_EQ(shape->Cache->VboUsage, uint32_t(GL_STREAM_DRAW));
}

TEST_F(VertexBuffers, FastCoordinateUpdateWithExplicitNormals) {
  // Triangles keep the coordinate order; with explicit normals the positions are written into
  // the buffer without generating the arrays.
  Load(UnlitShape("1 0 0", 0,
                  "TriangleSet { solid FALSE coord DEF C Coordinate { point [-1 -1 0, 1 -1 0, 0 1 0] } "
                  "normal Normal { vector [0 0 1, 0 0 1, 0 0 1] } }"));
  Frame();
  TGLSceneShape* shape = OnlyShape();
  auto* coord = Node<TCoordinateNode>("C");
  // Setting the same points still counts as a change. Two changes before one frame are enough to
  // make the geometry dynamic, so the frame below already allocates for streaming.
  coord->SetPoint(coord->FdPoint->Items());
  coord->SetPoint(coord->FdPoint->Items());
  Frame();
  ASSERT_EQ(shape->Cache->VboUsage, uint32_t(GL_STREAM_DRAW));
  // Positions can be written directly only while vertex i of the buffer is point i of the node.
  ASSERT_TRUE(shape->Cache->VboCoordinatesKeepOrder);
  TGeometryArrays* arrays = shape->Cache->Arrays.get();
  TVector3List points;
  points.Assign(coord->FdPoint->Items());
  // The tip drops from y = 1 to y = -0.5, which leaves the triangle below the centre and uncovers
  // the pixel tested at the end.
  points.L()[2] = TVector3(0, -0.5f, 0);
  coord->SetPoint(points);
  {
    TGLCallCounter calls;
    Frame();
    ASSERT_EQ(calls.BufferSubData.Count(), 1u);
    EXPECT_EQ(std::get<2>(calls.BufferSubData.Calls()[0]), 3 * 24);
  }
  EXPECT_EQ(shape->Cache->Arrays.get(), arrays) << "the arrays were not made again";
  EXPECT_TRUE(Near(Pixel(Size / 2, Size / 2 + 10), 0, 0, 51));
}

TEST_F(VertexBuffers, SharedGeometryOfEqualStates) {
  struct TCase {
    const char* Title;
    std::string Appearance;
    std::string Extra;
    // Expected number of cache records for two instances of one shape: 1 when they share, 2 when
    // their states must be kept apart.
    int64_t Records;
  };
  const std::string plain = "Appearance { material UnlitMaterial { emissiveColor 1 0 0 } }";
  const std::string shader =
      "Appearance { material UnlitMaterial { } shaders ComposedShader { language \"GLSL\" parts [] } }";
  const TCase cases[] = {
      {"transformation only", plain, "", 1},
      {"shaders", shader, "", 2},
      {"volumetric fog", plain, "Fog { visibilityRange 100 volumetric TRUE }", 2},
      {"plain fog", plain, "Fog { visibilityRange 100 }", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    // USE repeats the same Shape node, so the two instances differ in their translation and in
    // nothing else.
    Load(c.Extra + "Transform { translation -1 0 0 children DEF S Shape { appearance " + c.Appearance +
         " geometry " + QuadGeometry(0.5f, 0) + " } }\n" + "Transform { translation 1 0 0 children USE S }");
    Frame();
    EXPECT_EQ(GLContextCache->ShapeCachesCount(0), c.Records);
  }
  // Two Shape nodes with one geometry node have different states.
  Load(UnlitShape("1 0 0", 0, "DEF G " + QuadGeometry(0.5f, 0)) + "Shape { geometry USE G }");
  Frame();
  EXPECT_EQ(GLContextCache->ShapeCachesCount(0), 2);
  // The scene goes while the context cache still exists, because its shapes hand their records
  // back to that cache.
  Scene.reset();
  EXPECT_EQ(GLContextCache->ShapeCachesCount(0), 0) << "the scene gave its records back";
}

}  // namespace
}  // namespace ostrel
