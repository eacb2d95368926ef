/*
 * Tests the merging of shapes into shared draw calls, first as plain rules and then in rendered
 * frames. The rule tests load one scene of named shapes, ask which may be batched and which pairs
 * merge, and run whole passes: Collect() takes shapes in, PreFlush() builds the merged pool
 * shapes, Collected() is read, and FinishFlush() empties the batch for the next pass. The rendered
 * tests switch on the DynamicBatching flag, draw a first frame, and then check statistics and
 * pixels.
 */
#include <epoxy/gl.h>

#include "scene/OstrelBatchShapes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../transform/OstrelTransformTestSupport.h"
#include "OstrelRenderTestSupport.h"
#include "OstrelSceneTestSupport.h"
#include "scene/OstrelScene.h"

namespace ostrel {
namespace {

using testing_scene::ClassicX3D;
using testing_scene::TRenderTest;

// An IndexedFaceSet quad of 4 points; `extra` adds fields.
std::string Quad(const std::string& extra = "") {
  return "IndexedFaceSet { coordIndex [0 1 2 3 -1] coord Coordinate { point [0 0 0, 1 0 0, 1 1 0, 0 1 0] } " + extra +
         " }";
}

std::string NamedShape(const std::string& name, const std::string& appearance, const std::string& geometry) {
  return "DEF " + name + " Shape { appearance " + appearance + " geometry " + geometry + " }\n";
}

const char* const Red = "Appearance { material Material { diffuseColor 1 0 0 } }";

// Shapes named by their Shape node's DEF name.
class BatchRules : public ::testing::Test {
protected:
  void SetUp() override {
    // A has to come first, because it defines the appearance App that later shapes refer to with
    // USE. It is also the one shape under a transform, which shows whether merged points reach
    // world space.
    const std::string body =
        "Transform { translation 5 0 0 children " + NamedShape("A", "DEF App Appearance { material Material { diffuseColor 1 0 0 } }", Quad()) + "}\n" +
        NamedShape("B", "USE App", Quad()) + NamedShape("SameContent", Red, Quad()) +
        NamedShape("Green", "Appearance { material Material { diffuseColor 0 1 0 } }", Quad()) +
        NamedShape("Unlit", "Appearance { material UnlitMaterial { emissiveColor 1 0 0 } }", Quad()) +
        NamedShape("UnlitToo", "Appearance { material UnlitMaterial { emissiveColor 1 0 0 } }", Quad()) +
        NamedShape("TwoSided", "USE App", Quad("solid FALSE")) + NamedShape("Clockwise", "USE App", Quad("ccw FALSE")) +
        NamedShape("Textured", "USE App",
                   Quad("texCoord TextureCoordinate { point [0 0, 1 0, 1 1, 0 1] }")) +
        NamedShape("FewTexCoords", "USE App", Quad("texCoord TextureCoordinate { point [0 0, 1 0] }")) +
        NamedShape("ImageNoTexCoords", "Appearance { texture ImageTexture { } }", Quad()) +
        NamedShape("Colored", "USE App", Quad("color Color { color [1 0 0] } colorPerVertex FALSE")) +
        NamedShape("TexIndexed", "USE App",
                   Quad("texCoord TextureCoordinate { point [0 0, 1 0, 1 1, 0 1] } texCoordIndex [0 1 2 3 -1]")) +
        NamedShape("NotAFaceSet", "USE App", "Box { }") +
        "Group { children [ LocalFog { } " + NamedShape("Fog1", "USE App", Quad()) + NamedShape("Fog2", "USE App", Quad()) +
        "] }\n" + "Group { children [ ClipPlane { } " + NamedShape("Clip1", "USE App", Quad()) +
        NamedShape("Clip2", "USE App", Quad()) + "] }\n";
    Scene = std::make_unique<TOstrelScene>(nullptr);
    Scene->Load(ClassicX3D(body).release(), true);
    TShapeList& list = Scene->Shapes()->TraverseList(true, true);
    for (int64_t i = 0; i < list.Count(); ++i) Shapes[list[i]->Node()->Name()] = static_cast<TGLShape*>(list[i]);
  }
  // An unknown name fails the expectation but does not stop the test; operator[] then adds a null
  // entry, so the caller gets a null pointer.
  TGLShape* S(const std::string& name) {
    EXPECT_TRUE(Shapes.count(name)) << name;
    return Shapes[name];
  }
  int32_t PointsOf(TGLShape* pool) {
    auto* geometry = static_cast<TIndexedFaceSetNode*>(pool->OriginalGeometry());
    return static_cast<int32_t>(static_cast<TCoordinateNode*>(geometry->FdCoord->Value())->FdPoint->Items().Count());
  }

  // Members are destroyed in reverse order: the map of borrowed pointers goes first, then the
  // scene behind them, and the modules last, so they outlive the scene.
  scene_tests::TSceneModules Modules;
  std::unique_ptr<TOstrelScene> Scene;
  std::map<std::string, TGLShape*> Shapes;
};

TEST_F(BatchRules, WhichShapesCanBeBatchedAndOfWhichKind) {
  // Kind 0 is a face set without texture coordinates, kind 1 has a coordinate for each point, and
  // -1 cannot be batched. Textured has 4 coordinates for 4 points, FewTexCoords just 2. Fog and
  // clip planes matter only when two shapes are compared.
  const std::pair<const char*, int> cases[] = {
      {"A", 0}, {"Textured", 1}, {"FewTexCoords", -1}, {"ImageNoTexCoords", -1}, {"Colored", -1},
      {"TexIndexed", -1}, {"NotAFaceSet", -1}, {"Fog1", 0}, {"Clip1", 0},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(TBatchShapes::BatchableKind(S(name)), kind) << name;
}

TEST_F(BatchRules, WhichShapesMerge) {
  struct TCase {
    const char *A, *B;
    bool Merge;
  };
  const TCase cases[] = {
      {"A", "B", true},            // the same appearance node
      {"A", "SameContent", true},  // equal materials
      {"A", "Green", false},
      {"Unlit", "UnlitToo", true},
      {"A", "Unlit", false},
      {"A", "TwoSided", false},
      {"A", "Clockwise", false},
      {"Fog1", "Fog2", true},      // the same local fog
      {"A", "Fog1", false},
      {"Clip1", "Clip2", false},   // each state owns its clip planes
      {"A", "Clip1", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TBatchShapes::Mergeable(S(c.A), S(c.B)), c.Merge) << c.A << " + " << c.B;
    EXPECT_EQ(TBatchShapes::Mergeable(S(c.B), S(c.A)), c.Merge) << c.B << " + " << c.A;
  }
}

TEST_F(BatchRules, CollectFillsSlotsAndFlushes) {
  TBatchShapes batch(Scene.get());
  // The pool is laid out by kind: shapes of kind 0 come first and those of kind 1 start at index
  // MergeSlots, where textured0 is taken from.
  ASSERT_EQ(batch.PoolShapesCount(), 16);
  for (int32_t i = 0; i < batch.PoolShapesCount(); ++i) EXPECT_EQ(batch.PoolShapes(i)->CacheList(), 1);
  TGLShape* pool0 = batch.PoolShapes(0);
  TGLShape* textured0 = batch.PoolShapes(TBatchShapes::MergeSlots);

  EXPECT_TRUE(batch.Collect(S("A")));      // kind 0, slot 0 opened
  EXPECT_TRUE(batch.Collect(S("Green")));  // slot 1 opened
  EXPECT_TRUE(batch.Collect(S("B")));      // merges into slot 0
  EXPECT_TRUE(batch.Collect(S("SameContent")));
  EXPECT_TRUE(batch.Collect(S("Textured")));  // kind 1, slot 0
  EXPECT_TRUE(batch.Collect(S("Textured")));
  // A refused shape does not enter the batch, so the caller has to draw it by itself; the count of
  // 3 below leaves both out.
  EXPECT_FALSE(batch.Collect(S("FewTexCoords")));
  EXPECT_FALSE(batch.Collect(S("NotAFaceSet")));
  batch.PreFlush();
  TShapeList& collected = batch.Collected();
  ASSERT_EQ(collected.Count(), 3);
  // The merged pool shapes in the order they were made, then the shapes left alone.
  EXPECT_EQ(collected[0], pool0);
  EXPECT_EQ(collected[1], textured0);
  // Green was the only shape in its slot, so it comes back as itself and no pool shape is spent on
  // it.
  EXPECT_EQ(collected[2], S("Green"));
  // Three shapes of 4 points share this pool shape: A, B and SameContent. Their index lists have 5
  // entries each with the closing -1, hence 15.
  EXPECT_EQ(PointsOf(pool0), 12);
  auto* geometry = static_cast<TIndexedFaceSetNode*>(pool0->OriginalGeometry());
  const auto& indexes = geometry->FdCoordIndex->Items();
  ASSERT_EQ(indexes.Count(), 15);
  // Entry 5 is the first index of the second shape: its 0 is shifted by the 4 points before it.
  // The -1 end marks are not shifted.
  EXPECT_EQ(indexes[5], 4);
  EXPECT_EQ(indexes[14], -1);
  // A's points moved by its transform into world space.
  auto* coord = static_cast<TCoordinateNode*>(geometry->FdCoord->Value());
  // Point 1 of A is 1 + 5 = 6 along x. Point 5 is point 1 of B, which has no transform and stays
  // at 1.
  EXPECT_EQ(coord->FdPoint->Items()[1].Data[0], 6);
  EXPECT_EQ(coord->FdPoint->Items()[5].Data[0], 1);
  auto* texCoord = static_cast<TTextureCoordinateNode*>(
      static_cast<TIndexedFaceSetNode*>(textured0->OriginalGeometry())->FdTexCoord->Value());
  EXPECT_EQ(texCoord->FdPoint->Items().Count(), 8);
  // The pool shape carries an appearance between PreFlush() and FinishFlush(); afterwards the
  // field is null again, so the pool does not hold on to an appearance of the scene.
  EXPECT_NE(static_cast<TShapeNode*>(pool0->Node())->FdAppearance->Value(), nullptr);
  batch.FinishFlush();
  EXPECT_EQ(batch.Collected().Count(), 0);
  EXPECT_EQ(static_cast<TShapeNode*>(pool0->Node())->FdAppearance->Value(), nullptr);

  // The next pass starts with free slots.
  EXPECT_TRUE(batch.Collect(S("Green")));
  EXPECT_TRUE(batch.Collect(S("Green")));
  batch.PreFlush();
  ASSERT_EQ(batch.Collected().Count(), 1);
  EXPECT_EQ(batch.Collected()[0], pool0);
  // Two quads give 8 points: the merge replaced the 12 points of the pass before and did not
  // append to them.
  EXPECT_EQ(PointsOf(pool0), 8);
  batch.FinishFlush();
}

TEST_F(BatchRules, OrderedModeMergesOnlyNeighbours) {
  TBatchShapes batch(Scene.get());
  // In this mode a shape may join just the run directly before it, so the drawing order is kept.
  batch.PreserveOrder = true;
  for (const char* name : {"A", "B", "Green", "SameContent", "Unlit", "UnlitToo"})
    EXPECT_TRUE(batch.Collect(S(name))) << name;
  batch.PreFlush();
  TShapeList& collected = batch.Collected();
  ASSERT_EQ(collected.Count(), 4);
  EXPECT_EQ(collected[0], batch.PoolShapes(0));  // A + B
  EXPECT_EQ(collected[1], S("Green"));
  EXPECT_EQ(collected[2], S("SameContent"));     // mergeable with A, but not its neighbour
  EXPECT_EQ(collected[3], batch.PoolShapes(1));  // Unlit + UnlitToo
  batch.FinishFlush();
  // FinishFlush() also resets the flag, so a caller that needs the order has to set it again for
  // the next pass.
  EXPECT_FALSE(batch.PreserveOrder);
}

// ---------------------------------------------------------------------------------------------
// Rendered

// A cube (IndexedFaceSet of 8 points) at (x, y, 0), of the appearance given.
std::string Cube(float x, float y, const std::string& appearance) {
  return "Transform { translation " + std::to_string(x) + " " + std::to_string(y) +
         " 0 children Shape { appearance " + appearance +
         " geometry IndexedFaceSet { coord Coordinate { point [-0.2 -0.2 -0.2, 0.2 -0.2 -0.2, 0.2 0.2 -0.2, "
         "-0.2 0.2 -0.2, -0.2 -0.2 0.2, 0.2 -0.2 0.2, 0.2 0.2 0.2, -0.2 0.2 0.2] } "
         "coordIndex [0 3 2 1 -1, 4 5 6 7 -1, 0 1 5 4 -1, 2 3 7 6 -1, 1 2 6 5 -1, 0 4 7 3 -1] } } }\n";
}

class BatchRender : public TRenderTest {
protected:
  void TearDown() override {
    // The flag is global and outlives the test, so without this line later tests would draw
    // batched.
    DynamicBatching = false;
    TRenderTest::TearDown();
  }
  std::vector<TVector4Byte> Picture() {
    std::vector<TVector4Byte> result;
    for (int y = 0; y < Size; ++y)
      for (int x = 0; x < Size; ++x) result.push_back(Pixel(x, y));
    return result;
  }
};

TEST_F(BatchRender, EqualBoxesDrawInOneCall) {
  std::string body;
  // The x values run from -1.8 to 1.8 in steps of 0.4, the width of a box, and y alternates, so
  // the boxes stay apart. The name First is used to move a box later.
  for (int i = 0; i < 10; ++i)
    body += (i == 0 ? "DEF First " : "") +
            Cube(-1.8f + 0.4f * float(i), (i % 2) ? 0.5f : -0.5f,
                 i == 0 ? "DEF App Appearance { material Material { diffuseColor 1 0.5 0 } }" : "USE App");
  Load(body);
  Frame();
  const std::vector<TVector4Byte> unbatched = Picture();
  size_t unbatchedDraws;
  {
    testing_scene::TGLCallCounter calls;
    Frame();
    unbatchedDraws = calls.Draws();
  }
  EXPECT_EQ(unbatchedDraws, 10u);

  DynamicBatching = true;
  // The first batched frame builds and uploads the merged shape, so the calls are counted in the
  // second.
  Frame();
  {
    testing_scene::TGLCallCounter calls;
    Frame();
    EXPECT_EQ(calls.Draws(), 1u) << "one merged shape";
  }
  EXPECT_EQ(Viewport->RenderParams().Statistics.ShapesRendered, 1u);
  const std::vector<TVector4Byte> batched = Picture();
  int worst = 0, covered = 0;
  for (size_t i = 0; i < batched.size(); ++i) {
    // The merged points are moved into world space before drawing, so rounding may differ a
    // little: up to 3 levels in a channel are allowed.
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(batched[i].Data[c]) - int(unbatched[i].Data[c])));
    // Counts the pixels with clearly visible red, since two empty pictures would also be equal.
    covered += unbatched[i].Data[0] > 100;
  }
  EXPECT_LE(worst, 3);
  EXPECT_GT(covered, 100) << "the boxes are on the screen";

  // The same shapes in the next frame: the merged geometry and its buffers are kept.
  {
    testing_scene::TGLCallCounter steady;
    Frame();
    EXPECT_EQ(steady.Uploads(), 0u);
  }
  // A box moved: the merged shape follows.
  const TVector4Byte before = Pixel(32 - 29, 32 - 8);
  // One unit is about 16 pixels around the centre (32, 32), so the box at (-1.8, -0.5) lies near
  // pixel (3, 24).
  ASSERT_GT(int(before.Data[0]), 100) << "the first box";
  Node<TTransformNode>("First")->FdTranslation->Send(TVector3(-1.8f, 1.5f, 0));
  Frame();
  EXPECT_FALSE(Near(Pixel(32 - 29, 32 - 8), before.Data[0], before.Data[1], before.Data[2]));
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(BatchRender, UnmergeableShapesAreDrawnOnTheirOwn) {
  // Nine colours of one kind: eight slots, the ninth drawn at once after the warning; and
  // shapes that cannot be batched at all.
  std::string body;
  // The red level tells the cubes apart: the ninth has 0.1 * 9 = 0.9, which is about 230 of 255 on
  // the screen.
  for (int i = 0; i < 9; ++i)
    body += Cube(-1.8f + 0.45f * float(i), 0,
                 "Appearance { material UnlitMaterial { emissiveColor " + std::to_string(0.1f * float(i + 1)) + " 1 0 } }");
  body += "Transform { translation 0 1 0 children Shape { appearance Appearance { material UnlitMaterial { "
          "emissiveColor 0 0 1 } } geometry Box { size 0.4 0.4 0.4 } } }\n";
  body += "Transform { translation 0 -1 0 children Shape { appearance Appearance { material UnlitMaterial { "
          "emissiveColor 1 0 1 } } geometry " +
          Quad("solid FALSE texCoord TextureCoordinate { point [0 0] }") + " } }\n";
  Load(body);
  DynamicBatching = true;
  testing_transform::TLogCapture log;
  Frame();
  Frame();
  int warnings = 0;
  for (const auto& w : log.Warnings) warnings += w.Message == "Consider increasing MergeSlots, to allow more batching";
  EXPECT_EQ(warnings, 1) << "once per batcher";
  // Nine cubes of different colours and two shapes that cannot be batched: nothing merges, so 9 +
  // 2 = 11 are drawn.
  EXPECT_EQ(Viewport->RenderParams().Statistics.ShapesRendered, 11u);
  // The ninth cube (x = 1.8), the box above and the quad below are on the screen.
  EXPECT_TRUE(Near(Pixel(32 + 28, 32), 230, 255, 0, 3));
  EXPECT_TRUE(Near(Pixel(32, 32 + 15), 0, 0, 255));
  EXPECT_TRUE(Near(Pixel(32 + 4, 32 - 12), 255, 0, 255));
  EXPECT_TRUE(TakeErrors().empty());
}

}  // namespace
}  // namespace ostrel
