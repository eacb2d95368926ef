// The arrays generators over small nodes made here: face triangulation, computed normals by
// crease angle, the triangle, fan, strip, quad, line and point sets, colours, texture units,
// attributes and the handling of bad content (indexes past the coordinates, short lists, NaN
// coordinates, self-intersecting faces). The shape is the surface over one node and state.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "base/OstrelApplicationProperties.h"
#include "files/OstrelUriUtils.h"
#include "scene/OstrelInternalArraysGenerator.h"
#include "scene/OstrelShapeGeometry.h"
#include "scene/OstrelShapeInternalShadowVolumes.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/nodes/X3DNodeClasses.h"
#include "../x3d/X3DLoadTestSupport.h"
#include "OstrelSceneTestSupport.h"

using namespace ostrel;

namespace {

using scene_tests::TWarnings;

// Fixture shared by the tests below. A test builds nodes with Node, Geometry or Faces, changes
// their fields, then calls Generate and reads the arrays. The fixture owns the nodes, the traverse
// state and the last shape, so the raw pointers it hands out stay usable until TearDown.
class ArraysGenerator : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeX3DNodes();
    InitializeX3DNodeClasses();
    // The state keeps a plain pointer to this shape node. FNodes holds the node for the whole
    // test, and a test can hang an appearance on it to give its geometry a material.
    FState.CurrentShape = Node<TShapeNode>();
  }
  void TearDown() override {
    // The shape goes first, as it was built over a geometry held in FNodes and over FState. The
    // nodes go next, before the node classes they belong to are finalized.
    FShape.reset();
    FNodes.clear();
    FinalizeX3DNodeClasses();
    FinalizeX3DNodes();
  }

  template <class T>
  T* Node() {
    NodeOwner<T> node = TX3DNode::Create<T>();
    T* result = node.get();
    // The second owner is made from the raw pointer while the first still holds the node, so the
    // node has an owner throughout. From here FNodes keeps it and callers use the bare pointer.
    FNodes.push_back(NodeOwner<TX3DNode>(result));
    return result;
  }
  // A geometry of class T with a Coordinate node of these points.
  template <class T>
  T* Geometry(const std::vector<TVector3>& points) {
    T* geometry = Node<T>();
    auto* coordinate = Node<TCoordinateNode>();
    for (const TVector3& p : points) coordinate->FdPoint->Items().Add(p);
    geometry->FdCoord->SetValue(coordinate);
    return geometry;
  }
  template <class T>
  T* Faces(const std::vector<TVector3>& points, const std::vector<int32_t>& index) {
    T* g = Geometry<T>(points);
    // CoordIndex gives the index field whatever its name in the class, such as FdCoordIndex of a
    // face set or FdIndex of an indexed triangle set. The list is stored as given, so the caller
    // writes the -1 separators where the node type takes them.
    TMFLong* field = g->CoordIndex();
    field->Items().AddArray(std::span<const int32_t>(index));
    return g;
  }
  // Runs the geometry's own generator directly, without looking for a proxy, so the geometry must
  // be of a class that has one. texCoords is the number of texture units to reserve, which may be
  // larger than the list in the node.
  std::unique_ptr<TGeometryArrays> Generate(TAbstractGeometryNode* geometry, uint32_t texCoords = 0,
                                            const std::function<void(TArraysGenerator&)>& setup = {}) {
    // The new shape replaces that of the previous call. It is a member so that a test can go on
    // asking FShape after Generate has returned.
    FShape = std::make_unique<TNodeShapeGeometry>(geometry, &FState);
    const TArraysGeneratorClass* c = GetArraysGenerator(geometry);
    EXPECT_NE(c, nullptr);
    std::unique_ptr<TArraysGenerator> generator = c->Create(FShape.get(), false);
    generator->TexCoordsNeeded = texCoords;
    // Asks for the Faces list, which ties the emitted corners back to the face's range in the
    // coordinate index.
    generator->FacesNeeded = true;
    // The callback comes after the defaults and before the generation, so it can override them or
    // switch on more, such as the tangents of bump mapping.
    if (setup) setup(*generator);
    return generator->GenerateArrays();
  }
  // The triangles of the arrays as vertex positions.
  std::vector<TTriangle3> Triangles(const TGeometryArrays& arrays) {
    std::vector<TTriangle3> result;
    // The walk gives positions, normals, texture coordinates and the face of a triangle; just the
    // positions are kept. No shape is passed, as the arrays alone are enough for the walk.
    ArraysTriangulate(arrays, nullptr,
                      TShapeTriangleEvent::Make([&](TShapeGeometry*, const TTriangle3& p, const TTriangle3&,
                                                    const TTriangle4&, const TFaceIndex&) { result.push_back(p); }));
    return result;
  }
  // Arrays without indexes give an empty list, so comparing the result with an expected list also
  // checks that the arrays are indexed.
  std::vector<uint32_t> Indexes(const TGeometryArrays& a) {
    return a.Indexes ? std::vector<uint32_t>(a.Indexes->L(), a.Indexes->L() + a.Indexes->Count())
                     : std::vector<uint32_t>();
  }

  TX3DGraphTraverseState FState;
  std::unique_ptr<TNodeShapeGeometry> FShape;
  // Owners of the nodes made by Node, in order of creation. Nodes that refer to one another can be
  // made in either order, since nothing here is released before TearDown.
  std::vector<NodeOwner<TX3DNode>> FNodes;
};

// Half the z of the triangle's cross product: positive when the corners run counter-clockwise seen
// from +z. The corners (0,0), (1,0), (1,1) give 0.5, and the reverse order gives -0.5.
float SignedAreaZ(const TTriangle3& t) {
  return 0.5f * TriangleDirection(t.Data[0], t.Data[1], t.Data[2]).Data[2];
}

// Compares by component with an absolute tolerance, meant for values around 1 such as unit
// normals. A NaN in either vector makes the comparisons false, so it does not count as near.
bool Near(const TVector3& a, const TVector3& b) {
  return std::fabs(a.Data[0] - b.Data[0]) < 1e-5f && std::fabs(a.Data[1] - b.Data[1]) < 1e-5f &&
         std::fabs(a.Data[2] - b.Data[2]) < 1e-5f;
}

// Counter-clockwise seen from +z, so its computed normal is +z and its fan triangles are 0 1 2 and
// 0 2 3. Many expected values below rest on this order.
const std::vector<TVector3> Square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// Two unit quads meeting at x = 1 with a 90 degree fold (the second rises along z).
const std::vector<TVector3> Fold = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}};
// The faces share the edge between coordinates 1 and 2 and run along it in opposite directions, so
// their orientation agrees. The first normal is +z, and the second is z cross y, which is -x.
const std::vector<int32_t> FoldIndex = {0, 1, 2, 3, -1, 1, 4, 5, 2, -1};

// A unit cube of six outward quads.
const std::vector<TVector3> CubePoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                          {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// Coordinates are shared by three faces, so normals that differ by face force the generator to
// expand the indexes. The six quads make 12 triangles, or 36 corners.
const std::vector<int32_t> CubeIndex = {0, 3, 2, 1, -1, 4, 5, 6, 7, -1, 0, 1, 5, 4, -1,
                                        2, 3, 7, 6, -1, 1, 2, 6, 5, -1, 0, 4, 7, 3, -1};

}  // namespace

TEST_F(ArraysGenerator, FacesTriangulated) {
  // Convex quad, kept indexed (smooth normals keep the coordinate order).
  auto* quad = Faces<TIndexedFaceSetNode>(Square, {0, 1, 2, 3, -1});
  // An angle above pi puts no edge over the limit, so a coordinate has one normal and the node's
  // indexing can be kept.
  quad->FdCreaseAngle->SetValue(4);
  auto arrays = Generate(quad);
  EXPECT_EQ(Indexes(*arrays), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_TRUE(arrays->KeepsCoordinateOrder);
  EXPECT_EQ(arrays->Count(), 4);
  ASSERT_TRUE(arrays->Faces);
  // Entry 5 is the last corner of the second triangle. Its range is that of the whole quad in
  // coordIndex, 0 up to but not including 4, where the -1 stands.
  EXPECT_EQ((*arrays->Faces)[5].IndexBegin, 0);
  EXPECT_EQ((*arrays->Faces)[5].IndexEnd, 4);

  // Concave pentagon (reflex corner at (1, 0.8)): 3 triangles covering its area exactly.
  const std::vector<TVector3> pentagon = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 0.8f, 0}, {0, 2, 0}};
  // The area is the 2 x 2 square less the notch, a triangle of base 2 and height 1.2: 4 - 1.2 =
  // 2.8.
  auto* concave = Faces<TIndexedFaceSetNode>(pentagon, {0, 1, 2, 3, 4, -1});
  concave->FdConvex->SetValue(false);
  auto tris = Triangles(*Generate(concave));
  ASSERT_EQ(tris.size(), 3u);
  float area = 0;
  for (const TTriangle3& t : tris) {
    // The sign matters as much as the sum. A plain fan from corner 0 gives areas 2, -0.2 and 1,
    // which also add up to 2.8, but its middle triangle is turned over and lies outside the face.
    EXPECT_GT(SignedAreaZ(t), 0);
    area += SignedAreaZ(t);
  }
  EXPECT_FLOAT_EQ(area, 2.8f);

  // Five collinear points: no triangle. Two equal consecutive vertices: Count - 3 triangles.
  auto* line = Faces<TIndexedFaceSetNode>({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, {0, 1, 2, 3, 4});
  line->FdConvex->SetValue(false);
  EXPECT_TRUE(Triangles(*Generate(line)).empty());
  // Six corners would give four triangles, but corners 1 and 2 coincide. The five distinct ones
  // give three, and none of them may be flipped or flat.
  auto* twice = Faces<TIndexedFaceSetNode>({{0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 3, 0}, {2, 1, 0}, {0, 3, 0}},
                                           {0, 1, 2, 3, 4, 5});
  twice->FdConvex->SetValue(false);
  tris = Triangles(*Generate(twice));
  EXPECT_EQ(tris.size(), 3u);
  for (const TTriangle3& t : tris) EXPECT_GT(SignedAreaZ(t), 0);
}

// The fold is 90 degrees, about 1.571 radians. Limits 0 and 0.5 are below it and leave both faces
// flat; 1.6 is above it and averages the shared corners, yet expands the arrays; 3.2 is above pi
// and keeps the node's indexing.
TEST_F(ArraysGenerator, NormalsByCreaseAngle) {
  // half is the normalized sum of the two face normals, expected where both faces meet. Coordinate
  // 0 belongs to the first face alone, so it keeps up in the four cases.
  const TVector3 up(0, 0, 1), side(-1, 0, 0), half = TVector3(-1, 0, 1).Normalize();
  struct TCase {
    float Crease;
    TVector3 AtSharedCorner;  // normal at coordinate 1 in the first face
    TVector3 AtOwnCorner;     // normal at coordinate 0
    bool Indexed;
  } cases[] = {
      {0, up, up, false},
      {0.5f, up, up, false},
      {1.6f, half, up, false},
      {3.2f, half, up, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Crease);
    auto* fold = Faces<TIndexedFaceSetNode>(Fold, FoldIndex);
    fold->FdCreaseAngle->SetValue(c.Crease);
    auto arrays = Generate(fold);
    EXPECT_EQ(arrays->KeepsCoordinateOrder, c.Indexed);
    // First face's triangles come first: (0 1 2) (0 2 3).
    const int32_t at1 = c.Indexed ? 1 : 1, at0 = 0;
    // Position 1 holds coordinate 1 in both layouts: indexed arrays follow the coordinates, and
    // expanded ones begin with the corners 0 1 2.
    EXPECT_TRUE(Near(*arrays->Normal(at1), c.AtSharedCorner)) << arrays->Normal(at1)->ToString();
    EXPECT_TRUE(Near(*arrays->Normal(at0), c.AtOwnCorner));
  }
  // The second face of the per-face case faces -x.
  auto* flat = Faces<TIndexedFaceSetNode>(Fold, FoldIndex);
  auto arrays = Generate(flat);
  // The first face takes vertices 0 to 5, so vertex 7 is the second corner of the second face's
  // first triangle.
  EXPECT_TRUE(Near(*arrays->Normal(7), side));

  // A cube: crease 0.5 flat faces, 1.6 every corner the average of its three faces.
  for (float crease : {0.5f, 1.6f}) {
    auto* cube = Faces<TIndexedFaceSetNode>(CubePoints, CubeIndex);
    cube->FdCreaseAngle->SetValue(crease);
    auto a = Generate(cube);
    ASSERT_EQ(a->Count(), 36);
    for (int32_t i = 0; i < a->Count(); ++i) {
      const TVector3 n = *a->Normal(i);
      const TVector3 p = *a->Position(i);
      if (crease < 1) {
        EXPECT_NEAR(n.Length(), 1, 1e-5f);
        // With a length of 1, absolute components that add up to 1 mean a normal along one axis; a
        // slanted unit vector would add up to more.
        EXPECT_EQ(std::fabs(n.Data[0]) + std::fabs(n.Data[1]) + std::fabs(n.Data[2]), 1);
      } else {
        // The three outward face normals at a corner add up to (±1, ±1, ±1), the direction from
        // the cube's centre to that corner. This holds if a face counts once, even at corners
        // where two of its triangles meet.
        const TVector3 expected = (p - TVector3(0.5f, 0.5f, 0.5f)).Normalize();
        EXPECT_TRUE(Near(n, expected)) << i;
      }
    }
  }
}

TEST_F(ArraysGenerator, TriangleQuadFanStripSets) {
  std::vector<TVector3> seven;
  for (int i = 0; i < 7; ++i) seven.emplace_back(float(i % 3), float(i / 3), 0);
  auto* set = Geometry<TTriangleSetNode>(seven);
  auto arrays = Generate(set);
  EXPECT_EQ(arrays->Count(), 7);
  // Seven points make two triangles and leave one over. The points of each triangle lie on one row
  // of the 3-wide grid, so both have zero area, and the walk must still report them.
  EXPECT_EQ(Triangles(*arrays).size(), 2u);
  // The left-over point stays in the arrays although no triangle uses it.
  EXPECT_TRUE(Near(*arrays->Position(6), seven[6]));

  auto* quads = Geometry<TQuadSetNode>({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}});
  arrays = Generate(quads);
  // Quads stay quads in the arrays and are split when they are walked. The fifth point completes
  // no quad and adds no triangle.
  EXPECT_EQ(arrays->Primitive, pkQuads);
  EXPECT_EQ(Triangles(*arrays).size(), 2u);
  EXPECT_TRUE(Near(*arrays->Normal(2), TVector3(0, 0, 1)));

  TWarnings warnings;
  // The first fan has two corners and is dropped with a warning. The second, 0 1 2 3, remains as
  // the single range and gives two triangles.
  auto* fans = Faces<TIndexedTriangleFanSetNode>(Square, {0, 1, -1, 0, 1, 2, 3, -1});
  fans->FdNormalPerVertex->SetValue(false);
  arrays = Generate(fans);
  EXPECT_EQ(warnings.Containing("Triangle fan has less than 3 vertexes."), 1);
  ASSERT_TRUE(arrays->RangeCounts);
  EXPECT_EQ(arrays->RangeCounts->Count(), 1);
  EXPECT_EQ(Triangles(*arrays).size(), 2u);
  // Follows from normalPerVertex being false: one normal has to hold over a whole triangle.
  EXPECT_TRUE(arrays->FlatShading);

  // Fans and strips too short for a triangle: one warning each, the generator's, for all the
  // walks over the ranges (the counts, the vertices, the triangles).
  for (bool strip : {false, true}) {
    TWarnings shortOnes;
    TAbstractGeometryNode* geometry;
    const std::vector<TVector3> five = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}};
    if (strip) {
      auto* node = Geometry<TTriangleStripSetNode>(five);
      // The first range takes points 0 and 1 and is too short; the second takes points 2 to 4 and
      // makes one triangle. The skipped range must still use up its two points, or the second
      // would start at the wrong one.
      node->FdStripCount->Items().AddArray(std::span<const int32_t>(std::vector<int32_t>{2, 3}));
      geometry = node;
    } else {
      auto* node = Geometry<TTriangleFanSetNode>(five);
      node->FdFanCount->Items().AddArray(std::span<const int32_t>(std::vector<int32_t>{2, 3}));
      geometry = node;
    }
    arrays = Generate(geometry);
    EXPECT_EQ(Triangles(*arrays).size(), 1u);
    // The node counts its triangles apart from the arrays and has to agree with them, without
    // adding a second warning to the list compared below.
    EXPECT_EQ(geometry->TrianglesCount(FState, false, nullptr, nullptr), 1u);
    EXPECT_EQ(shortOnes.Messages, std::vector<std::string>{strip ? "Triangle strip has less than 3 vertexes."
                                                                 : "Triangle fan has less than 3 vertexes."});
  }

  auto* strips = Geometry<TTriangleStripSetNode>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  strips->FdStripCount->Items().Add(4);
  arrays = Generate(strips);
  auto tris = Triangles(*arrays);
  ASSERT_EQ(tris.size(), 2u);
  // The second triangle of a strip, 1 2 3, runs clockwise here. A positive area for both shows
  // that the walk swaps two corners of the odd triangles to keep one orientation.
  for (const TTriangle3& t : tris) EXPECT_GT(SignedAreaZ(t), 0);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Near(*arrays->Normal(i), TVector3(0, 0, 1)));

  auto* lines = Faces<TIndexedLineSetNode>(Square, {0, 1, 2, -1, 3, 0});
  arrays = Generate(lines);
  EXPECT_EQ(arrays->Primitive, pkLineStrip);
  EXPECT_EQ(arrays->RangeCounts->Count(), 2);
  // The -1 does not reach the index list; the range counts 3 and 2 say where one line ends and the
  // next begins. The last line needs no closing -1.
  EXPECT_EQ(Indexes(*arrays), (std::vector<uint32_t>{0, 1, 2, 3, 0}));
  EXPECT_TRUE(arrays->Unlit);
  EXPECT_TRUE(Triangles(*arrays).empty());

  auto* points = Geometry<TPointSetNode>(Square);
  auto* color = Node<TColorNode>();
  color->FdColor->Items().Add(TVector3(1, 0, 0));
  points->FdColor->SetValue(color);
  arrays = Generate(points);
  // One colour for four points makes the point set go without colours and keep its points. A short
  // list on a face set ends in an exception instead, as BadContent checks.
  EXPECT_EQ(warnings.Containing("Not enough colors specified for PointSet"), 1);
  EXPECT_EQ(arrays->ColorLayout, clNone);
  EXPECT_EQ(arrays->Count(), 4);
}

// A face set with colours expands its corners even when the normals are smooth, while an indexed
// triangle set with the same colours keeps its indexes.
TEST_F(ArraysGenerator, ColorsKeepOrExpandIndexing) {
  auto* faces = Faces<TIndexedFaceSetNode>(Square, {0, 1, 2, 3, -1});
  faces->FdCreaseAngle->SetValue(4);
  auto* color = Node<TColorNode>();
  // The red value is the colour's own number, so reading it back tells which list item a corner
  // received. Values above 1 must pass unclamped for this to work.
  for (int i = 0; i < 4; ++i) color->FdColor->Items().Add(TVector3(float(i), 0, 0));
  faces->FdColor->SetValue(color);
  auto arrays = Generate(faces);
  EXPECT_FALSE(arrays->KeepsCoordinateOrder);
  EXPECT_EQ(arrays->Indexes, nullptr);
  ASSERT_EQ(arrays->Count(), 6);
  const float expected[] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(arrays->Color(i)->Data[0], expected[i]);

  auto* triangles = Faces<TIndexedTriangleSetNode>(Square, {0, 1, 2, 0, 2, 3});
  triangles->FdColor->SetValue(color);
  arrays = Generate(triangles);
  EXPECT_TRUE(arrays->KeepsCoordinateOrder);
  EXPECT_EQ(Indexes(*arrays), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(arrays->Color(3)->Data[0], 3);
}

TEST_F(ArraysGenerator, TextureUnitsAndAttributes) {
  TWarnings warnings;
  auto* faces = Faces<TIndexedFaceSetNode>(Square, {0, 1, 2, 3, -1});
  auto* multi = Node<TMultiTextureCoordinateNode>();
  auto* coords = Node<TTextureCoordinateNode>();
  // s is doubled so that it cannot be mistaken for the position's x: coordinate 2 at (1, 1) must
  // give s = 2.
  for (const TVector3& p : Square) coords->FdPoint->Items().Add(TVector2(p.Data[0] * 2, p.Data[1]));
  // The list has one entry and three units are asked for, so the entry has to serve units 0, 1 and
  // 2.
  multi->FdTexCoord->Add(coords);
  faces->FdTexCoord->SetValue(multi);
  auto arrays = Generate(faces, 3);
  ASSERT_EQ(arrays->TexCoords.Count(), 3);
  for (int u = 0; u < 3; ++u) {
    ASSERT_NE(arrays->TexCoords[u], nullptr);
    EXPECT_EQ(arrays->TexCoords[u]->Generation, tcgStored);
    EXPECT_EQ(arrays->TexCoord2D(u, 2)->Data[0], 2);  // vertex 2 is coordinate 2 (1, 1)
  }

  auto* generated = Faces<TIndexedFaceSetNode>(Square, {0, 1, 2, 3, -1});
  auto* generator = Node<TTextureCoordinateGeneratorNode>();
  generator->FdMode->SetValue("SPHERE-LOCAL");
  generated->FdTexCoord->SetValue(generator);
  arrays = Generate(generated, 1);
  EXPECT_EQ(warnings.Containing("Unsupported TextureCoordinateGenerator.mode: \"SPHERE-LOCAL\", will use \"COORD\" "
                                "instead"),
            1);
  // The warning is followed by a real fallback: the unit is generated from the coordinates and not
  // left empty.
  EXPECT_EQ(arrays->TexCoords[0]->Generation, tcgCoord);

  // No texture coordinates: bounds planes over the box's two largest axes.
  auto* plain = Faces<TIndexedFaceSetNode>({{0, 0, 0}, {4, 0, 0}, {4, 2, 0}}, {0, 1, 2});
  arrays = Generate(plain, 1);
  const TGeometryTexCoord& unit = *arrays->TexCoords[0];
  EXPECT_EQ(unit.Generation, tcgBounds2D);
  // The box is 4 x 2 x 0, so s runs along x and t along y. Both are divided by the larger size, 1
  // / 4 = 0.25, which keeps the texture's proportions; t ends at 2 * 0.25 = 0.5.
  EXPECT_FLOAT_EQ(unit.Planes[0].Data[0], 0.25f);
  EXPECT_FLOAT_EQ(unit.Planes[1].Data[1], 0.25f);

  auto* attributes = Faces<TIndexedFaceSetNode>(Square, {0, 1, 2, 3, -1});
  auto* five = Node<TFloatVertexAttributeNode>();
  five->FdName->SetValue("five");
  // Five components fit no vector kind, so this attribute is reported and left out while the one
  // after it is still stored.
  five->FdNumComponents->SetValue(5);
  auto* two = Node<TFloatVertexAttributeNode>();
  two->FdName->SetValue("two");
  two->FdNumComponents->SetValue(2);
  // Eight floats at two a vertex cover the four coordinates: coordinate i holds 2i and 2i + 1.
  for (int i = 0; i < 8; ++i) two->FdValue->Items().Add(float(i));
  attributes->FdAttrib->Add(five);
  attributes->FdAttrib->Add(two);
  attributes->FdCreaseAngle->SetValue(4);
  arrays = Generate(attributes);
  EXPECT_EQ(warnings.Containing("Invalid FloatVertexAttribute.numComponents: 5 (should be between 1..4)"), 1);
  EXPECT_EQ(arrays->FindAttrib("five"), nullptr);
  TGeometryAttrib* a = arrays->FindAttrib("two");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Kind, akVec2);
  // The second argument is a byte offset, so vertex 3 lies three strides in. Smooth normals keep
  // the coordinate order, which makes it coordinate 3 with the values 6 and 7.
  EXPECT_EQ(static_cast<float*>(arrays->GLSLAttribute(*a, 3 * arrays->AttributeStride()))[1], 7);
}

namespace {

// The first shape of a loaded graph with the state it is traversed in; the traversal also
// stores where every light and viewpoint stands.
struct TFirstShape {
  // Points into the loaded graph, so the root must outlive this object. Null means that no shape
  // with a usable geometry was met.
  TAbstractGeometryNode* Geometry = nullptr;
  std::unique_ptr<TX3DGraphTraverseState> State;
  explicit TFirstShape(TX3DNode* root) {
    root->Traverse(TAbstractShapeNode::StaticClass(),
                   TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack,
                                             const TTraversingInfo*, bool&) -> void* {
                     // Later shapes are skipped once a geometry is found. A shape whose geometry
                     // is missing or of another kind leaves Geometry null, and the next shape is
                     // tried.
                     if (Geometry) return nullptr;
                     auto* shapeNode = static_cast<TAbstractShapeNode*>(node);
                     Geometry = dynamic_cast<TAbstractGeometryNode*>(shapeNode->FdGeometry->Value());
                     // The state on top of the stack belongs to the walk and changes as it goes
                     // on, so a copy is taken while the shape is being visited.
                     State = TX3DGraphTraverseState::CreateCopy(*stack->Top());
                     State->CurrentShape = shapeNode;
                     return nullptr;
                   }));
  }
  // Its arrays with this many texture units.
  std::unique_ptr<TGeometryArrays> Generate(uint32_t texCoords) const {
    // The shape lives for this call only, so the returned arrays must not be used to reach it. The
    // geometry and the state come from the object and last longer.
    TNodeShapeGeometry shape(Geometry, State.get());
    std::unique_ptr<TArraysGenerator> generator = GetArraysGenerator(Geometry)->Create(&shape, false);
    generator->TexCoordsNeeded = texCoords;
    return generator->GenerateArrays();
  }
};

// Compares the homogeneous result before the division by w. A matrix that differs by a scale
// factor would project to the same place and still fail here.
void ExpectClip(const TMatrix4& projector, const TVector3& world, const TVector4& expected) {
  const TVector4 clip = projector * TVector4(world, 1);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(clip.Data[k], expected.Data[k], 1e-5f) << "component " << k;
}

}  // namespace

// A projected unit gives the renderer the projector's matrix, world space to the projector's
// clip space, with the projector's world transform; values by hand (perspective of 90
// degrees has focal length 1; near 1 and far 100 put depth z at (101 z + 200) / 99).
TEST_F(ArraysGenerator, ProjectedUnitsTakeTheProjectorsMatrix) {
  TWarnings warnings;
  NodeOwner<TX3DRootNode> root = x3d_tests::LoadClassicText(R"(#X3D V3.2 utf8
PROFILE Interchange
Transform { translation 0 0 5 children DEF Spot SpotLight { } }
Transform { translation 0 3 0 children DEF Sun DirectionalLight {
  direction 1 0 0 projectionRectangle -4 -2 4 2 projectionNear 10 projectionFar 20 } }
Transform { translation 1 0 0 children DEF View Viewpoint { fieldOfView 1.5707964 } }
Shape { geometry IndexedFaceSet {
  coord Coordinate { point [0 0 0, 1 0 0, 1 1 0, 0 1 0] } coordIndex [0 1 2 3 -1]
  texCoord MultiTextureCoordinate { texCoord [
    ProjectedTextureCoordinate { projector USE Spot }
    ProjectedTextureCoordinate { projector USE Sun }
    ProjectedTextureCoordinate { projector USE View }
    TextureCoordinateGenerator { mode "PROJECTION" projectedLight USE Spot }
  ] } } }
)");
  TFirstShape first(root.get());
  ASSERT_NE(first.Geometry, nullptr);
  std::unique_ptr<TGeometryArrays> arrays = first.Generate(5);
  // The streamed message is evaluated only when the check fails, so front is not called on an
  // empty list.
  EXPECT_TRUE(warnings.Messages.empty()) << warnings.Messages.front();
  ASSERT_EQ(arrays->TexCoords.Count(), 5);
  for (int u = 0; u < 5; ++u) {
    ASSERT_NE(arrays->TexCoords[u], nullptr);
    EXPECT_EQ(arrays->TexCoords[u]->Generation, tcgProjection);
    ASSERT_TRUE(arrays->TexCoords[u]->Projector) << "unit " << u;
  }
  auto* spot = dynamic_cast<TSpotLightNode*>(root->TryFindNodeByName(TX3DNode::StaticClass(), "Spot", false));
  ASSERT_NE(spot, nullptr);

  // Spot light at (0, 0, 5) looking down -z, cut-off pi/4: the view moves z by -5.
  ExpectClip(arrays->TexCoords[0]->Projector(), {1, 2, 0}, {1, 2, 305.0f / 99, 5});
  // This point is 100 in front of the light, on the far plane. Depth at distance d is (101 d -
  // 200) / 99, which gives 9900 / 99 = 100, equal to w. The point before it, at d = 5, gives 305 /
  // 99.
  ExpectClip(arrays->TexCoords[0]->Projector(), {0, 0, -95}, {0, 0, 100, 100});
  // Directional light at (0, 3, 0) looking along +x, side +z: view (z, y - 3, -x), then the
  // rectangle -4..4 x -2..2 and depth 10..20 to -1..1.
  ExpectClip(arrays->TexCoords[1]->Projector(), {15, 4, 2}, {0.5f, 0.5f, 0, 1});
  // The view coordinates are (-4, -2, -20): the left and lower limits of the rectangle and the far
  // limit of 20, hence -1, -1 and 1. The projection is parallel, so w stays 1.
  ExpectClip(arrays->TexCoords[1]->Projector(), {20, 1, -4}, {-1, -1, 1, 1});
  // Viewpoint at (0, 0, 10) under a translation by (1, 0, 0): the eye is at (1, 0, 10).
  ExpectClip(arrays->TexCoords[2]->Projector(), {2, 1, 5}, {1, 1, 305.0f / 99, 5});
  // The generator's projected light gives the light's own function, and the unit past the
  // list repeats it.
  const TAbstractPunctualLightNode* punctual = spot;
  // The comparison takes in the object as well as the function. The pointer is first converted to
  // the base class that declares the method, the same pairing as the generator is expected to
  // store.
  EXPECT_TRUE(arrays->TexCoords[3]->Projector == MakeMethod(punctual, &TAbstractPunctualLightNode::ProjectorMatrix));
  EXPECT_TRUE(arrays->TexCoords[4]->Projector == arrays->TexCoords[3]->Projector);
  // Both node kinds end in the same method of the same light, so a renderer need not know which of
  // them asked for the projection.
  EXPECT_TRUE(arrays->TexCoords[0]->Projector == arrays->TexCoords[3]->Projector);

  // The matrix is asked when drawing: it follows the light's fields.
  spot->FdLocation->SetValue({0, 0, 1});
  // The field moves to z = 1 under the translation by 5, so the light stands at z = 6: distance 6
  // gives (606 - 200) / 99 = 406 / 99. No new generation takes place between the two checks.
  ExpectClip(arrays->TexCoords[0]->Projector(), {1, 2, 0}, {1, 2, 406.0f / 99, 6});
}

// A projector that is missing or not a light or viewpoint warns, reserves the projected unit
// without a projector, and the geometry is generated as usual.
TEST_F(ArraysGenerator, UnusableProjectorsWarn) {
  TWarnings warnings;
  auto* faces = Faces<TIndexedFaceSetNode>(Square, {0, 1, 2, 3, -1});
  auto* multi = Node<TMultiTextureCoordinateNode>();
  auto* missing = Node<TProjectedTextureCoordinateNode>();
  auto* wrong = Node<TProjectedTextureCoordinateNode>();
  wrong->FdProjector->SetValue(Node<TTransformNode>());
  auto* noLight = Node<TTextureCoordinateGeneratorNode>();
  noLight->FdMode->SetValue("PROJECTION");
  auto* viewpointLight = Node<TTextureCoordinateGeneratorNode>();
  viewpointLight->FdMode->SetValue("PROJECTION");
  // A viewpoint will do as the projector of a ProjectedTextureCoordinate, but projectedLight needs
  // a light, so it counts as incorrect here.
  viewpointLight->FdProjectedLight->SetValue(Node<TViewpointNode>());
  // The element type is spelled out because the four pointers have two different types, from which
  // no common list type can be deduced.
  for (TX3DNode* item : std::initializer_list<TX3DNode*>{missing, wrong, noLight, viewpointLight})
    multi->FdTexCoord->Add(item);
  faces->FdTexCoord->SetValue(multi);
  auto arrays = Generate(faces, 4);
  EXPECT_EQ(warnings.Containing("ProjectedTextureCoordinate.projector is NULL or incorrect"), 2);
  EXPECT_EQ(warnings.Containing("Using TextureCoordinateGenerator.mode = \"PROJECTION\", but "
                                "TextureCoordinateGenerator.projectedLight is NULL or incorrect"),
            2);
  ASSERT_EQ(arrays->TexCoords.Count(), 4);
  for (int u = 0; u < 4; ++u) {
    ASSERT_NE(arrays->TexCoords[u], nullptr);
    // The unit keeps its projection kind and stays in its place, so the numbering of the units
    // after it does not shift. Code that draws it has to test the projector before calling it.
    EXPECT_EQ(arrays->TexCoords[u]->Generation, tcgProjection);
    EXPECT_FALSE(arrays->TexCoords[u]->Projector) << "unit " << u;
  }
  // Two triangles, expanded: the bad projectors cost the geometry nothing.
  EXPECT_EQ(arrays->Count(), 6);

  // A file naming a node the field does not take ends the same way.
  warnings.Messages.clear();
  NodeOwner<TX3DRootNode> root = x3d_tests::LoadClassicText(R"(#X3D V3.2 utf8
PROFILE Interchange
Shape { geometry IndexedFaceSet {
  coord Coordinate { point [0 0 0, 1 0 0, 1 1 0] } coordIndex [0 1 2 -1]
  texCoord ProjectedTextureCoordinate { projector Group { } } } }
)");
  TFirstShape first(root.get());
  ASSERT_NE(first.Geometry, nullptr);
  arrays = first.Generate(1);
  EXPECT_EQ(warnings.Containing("ProjectedTextureCoordinate.projector is NULL or incorrect"), 1);
  EXPECT_FALSE(arrays->TexCoords[0]->Projector);
  EXPECT_EQ(arrays->Count(), 3);
}

TEST_F(ArraysGenerator, BadContent) {
  TWarnings warnings;
  // An index equal to the coordinate count: empty arrays, at most 10 warnings for the field.
  auto* faces = Faces<TIndexedFaceSetNode>(Square, {0, 1, 4, -1});
  // The limit on warnings belongs to the field, so it lasts over separate generations with new
  // shapes. Runs 11 and 12 still give empty arrays but add no message.
  for (int run = 0; run < 12; ++run) {
    auto arrays = Generate(faces);
    EXPECT_EQ(arrays->Count(), 0);
  }
  EXPECT_EQ(warnings.Containing("Wrong vertex index in indexed node IndexedFaceSet"), 10);
  // An indexed triangle set has no separators, so -1 is a bad index here and not the end of a
  // face.
  auto* triangles = Faces<TIndexedTriangleSetNode>(Square, {0, 1, -1});
  EXPECT_EQ(Generate(triangles)->Count(), 0);

  // A short colour list ends the generation with the shape's name.
  auto* shortColors = Faces<TIndexedFaceSetNode>(Square, {0, 1, 2, 3, -1});
  // The name shows up in brackets in the message; the unnamed triangle set further down gives its
  // type alone.
  shortColors->SetName("Short");
  auto* color = Node<TColorNode>();
  color->FdColor->Items().Add(TVector3(1, 0, 0));
  shortColors->FdColor->SetValue(color);
  try {
    Generate(shortColors);
    // Without this line a generation that throws nothing would pass the test unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const EAssignInterleavedRangeError& e) {
    // The corners run 0, 1, 2, and index 1 is the first past the single colour, so it is the one
    // reported.
    EXPECT_EQ(e.Message(), "Invalid index: 1, but we have 1 items, in shape IndexedFaceSet(Short)");
  }
  auto* shortNormals = Geometry<TTriangleSetNode>(Square);
  auto* normal = Node<TNormalNode>();
  normal->FdVector->Items().Add(TVector3(0, 0, 1));
  shortNormals->FdNormal->SetValue(normal);
  try {
    Generate(shortNormals);
    ADD_FAILURE() << "no error";
  } catch (const EAssignInterleavedRangeError& e) {
    // Without an index the needed length is known beforehand, so the whole list is checked against
    // the four coordinates and no single index is named.
    EXPECT_EQ(e.Message(), "Not enough items: 1, but at least 4 required, in shape TriangleSet");
  }

  // NaN coordinates and a self-intersecting face (a bow tie): finite work, one warning.
  const float nan = std::nanf("");
  auto* nanFace = Faces<TIndexedFaceSetNode>({{0, 0, 0}, {nan, 0, 0}, {1, 1, 0}, {0, 1, nan}, {0.5f, 2, 0}},
                                             {0, 1, 2, 3, 4, -1, 4, 3, 2});
  nanFace->FdConvex->SetValue(false);
  nanFace->FdCreaseAngle->SetValue(0.5f);
  // Five corners give at most three triangles and three corners one, so four is the upper limit.
  // How many come out with NaN is left open; the walk has to end.
  EXPECT_LE(Triangles(*Generate(nanFace, 1)).size(), 4u);
  // The faces with NaN may have added the same warning, so the count is taken before the next case
  // and subtracted afterwards.
  const int before = warnings.Containing("Triangulation of concave polygon failed");
  // Both faces list the same six self-crossing corners, so the expected difference of 2 means one
  // warning for a face, however many steps of its triangulation fail.
  auto* eight = Faces<TIndexedFaceSetNode>({{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}, {-1, 1, 0}, {-1, 0.5f, 0}},
                                           {0, 1, 2, 3, 4, 5, -1, 0, 1, 2, 3, 4, 5});
  eight->FdConvex->SetValue(false);
  Generate(eight);
  EXPECT_EQ(warnings.Containing("Triangulation of concave polygon failed") - before, 2);
}

// NormalsComputed counts how often normals were really made, which tells a cached answer from a
// new one. The steps must stay in this order, since later counts build on earlier ones.
TEST_F(ArraysGenerator, ShapeSurfaceTriangulatesAndCachesNormals) {
  auto* cube = Faces<TIndexedFaceSetNode>(CubePoints, CubeIndex);
  cube->FdCreaseAngle->SetValue(0.5f);
  TNodeShapeGeometry shape(cube, &FState);
  EXPECT_EQ(shape.TrianglesCount(false), 12);
  TBox3D box = shape.LocalBoundingBox();
  EXPECT_EQ(box.Data[1].Data[2], 1);
  EXPECT_EQ(shape.DescriptiveName(), "IndexedFaceSet");
  // The crease-angle normals made for the triangles stay cached until another kind is asked.
  const int32_t made = shape.NormalsComputed();
  EXPECT_EQ(shape.TrianglesCount(false), 12);
  EXPECT_EQ(shape.NormalsComputed(), made);
  TVector3List* smooth = shape.NormalsSmooth(false, true);
  // The same list comes back, so the second call made nothing. The pointer is not used after the
  // flat normals are asked for below, since these take the cache's place.
  EXPECT_EQ(shape.NormalsSmooth(false, true), smooth);
  EXPECT_EQ(shape.NormalsComputed(), made + 1);
  shape.NormalsFlat(false, true);
  // Smooth normals were made before, but the flat ones have replaced them, so they are made again:
  // the cache holds one kind at a time.
  shape.NormalsSmooth(false, true);
  EXPECT_EQ(shape.NormalsSmooth(false, false)->Count(), 8);
  // The four are: smooth, flat, smooth again, and smooth with the other value of the second
  // argument, which counts as a kind of its own.
  EXPECT_EQ(shape.NormalsComputed(), made + 4);
  int faces = 0;
  shape.Triangulate(false, TShapeTriangleEvent::Make([&](TShapeGeometry* s, const TTriangle3&, const TTriangle3& n,
                                                         const TTriangle4&, const TFaceIndex& face) {
    EXPECT_EQ(s, &shape);
    EXPECT_NEAR(n.Data[0].Length(), 1, 1e-5f);
    // The range is that of the quad from which the triangle was cut, so it spans four corners for
    // both of its triangles.
    EXPECT_EQ(face.IndexEnd - face.IndexBegin, 4);
    ++faces;
  }));
  EXPECT_EQ(faces, 12);
}

TEST_F(ArraysGenerator, UnlitLinesTakeTheMaterialsEmissiveColour) {
  auto* appearance = Node<TAppearanceNode>();
  auto* material = Node<TMaterialNode>();
  material->FdEmissiveColor->SetValue(TVector3(0.5f, 0, 0));
  material->FdTransparency->SetValue(0.25f);
  appearance->FdMaterial->SetValue(material);
  // The generator reaches the material through the state's current shape, so the appearance goes
  // there and has to be set before Generate.
  FState.CurrentShape->FdAppearance->SetValue(appearance);
  auto arrays = Generate(Faces<TIndexedLineSetNode>(Square, {0, 1, 2}));
  EXPECT_TRUE(arrays->Unlit);
  // Alpha is 1 - 0.25 = 0.75. These fractions are exact in binary, so the colours can be compared
  // without a tolerance.
  EXPECT_TRUE(TVector4::PerfectlyEquals(arrays->UnlitColor, TVector4(0.5f, 0, 0, 0.75f)));
}

TEST_F(ArraysGenerator, SourcebookShapesGenerateFiniteArrays) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d/vrml2sourcebook";
  // The models come from a shared data directory. A machine without it skips the test and does not
  // fail it.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no shared test data";
  int generated = 0, faceSets = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.path().extension() != ".x3dv") continue;
    SCOPED_TRACE(entry.path().string());
    NodeOwner<TX3DRootNode> root = LoadModelFromUrl(FileNameToUrl(entry.path().string()));
    // The shapes are collected first and worked on after the walk, with a copied state for each.
    // The geometry pointers rely on root, which lives to the end of this pass.
    std::vector<std::pair<TAbstractGeometryNode*, std::unique_ptr<TX3DGraphTraverseState>>> shapes;
    root->Traverse(TAbstractShapeNode::StaticClass(),
                   TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack,
                                             const TTraversingInfo*, bool&) -> void* {
                     auto* shapeNode = static_cast<TAbstractShapeNode*>(node);
                     auto* geometry = dynamic_cast<TAbstractGeometryNode*>(shapeNode->FdGeometry->Value());
                     if (!geometry) return nullptr;
                     shapes.emplace_back(geometry, TX3DGraphTraverseState::CreateCopy(*stack->Top()));
                     shapes.back().second->CurrentShape = shapeNode;
                     return nullptr;
                   }));
    for (auto& [geometry, state] : shapes) {
      TNodeShapeGeometry shape(geometry, state.get());
      // The check is made on the geometry that would be drawn, a proxy included. What has no
      // generator even then is left out of the counts.
      if (!GetArraysGenerator(shape.Geometry(false))) continue;
      std::unique_ptr<TGeometryArrays> arrays = ShapeGeometryArrays(shape, false, 1, true);
      for (int32_t i = 0; i < arrays->Count(); ++i)
        for (int k = 0; k < 3; ++k) {
          // ASSERT leaves the test at the first bad number, so a broken model gives one report and
          // not thousands.
          ASSERT_TRUE(std::isfinite(arrays->Position(i)->Data[k])) << shape.DescriptiveName();
          ASSERT_TRUE(std::isfinite(arrays->Normal(i)->Data[k])) << shape.DescriptiveName();
        }
      // The arrays hold the triangles the node counts; a face set with a face of three
      // corners or more has some.
      const int32_t count = shape.TrianglesCount(false);
      // Two separate routes to the same number: the triangles in the generated arrays and the
      // count from the node.
      EXPECT_EQ(static_cast<int32_t>(Triangles(*arrays).size()), count) << shape.DescriptiveName();
      if (auto* faces = dynamic_cast<TIndexedFaceSetNode*>(geometry)) {
        int32_t run = 0, longest = 0;
        for (int64_t i = 0; i < faces->FdCoordIndex->Items().Count(); ++i) {
          // Measures the longest face. For "0 1 2 3 -1 4 5" the run goes 1 to 4, drops to 0 at the
          // -1 and ends at 2, so longest is 4.
          run = faces->FdCoordIndex->Items()[i] < 0 ? 0 : run + 1;
          longest = std::max(longest, run);
        }
        EXPECT_EQ(count > 0, longest >= 3) << shape.DescriptiveName();
        faceSets += longest >= 3;
      }
      ++generated;
    }
  }
  // Lower bounds that keep the test from passing when nearly every file or shape was skipped.
  EXPECT_GT(generated, 20);
  EXPECT_GT(faceSets, 10);
}

namespace {

// A geometry drawn through a proxy: an IndexedTriangleSet of one triangle, made once for both
// over-triangulate flags.
class TProxiedTestNode : public TAbstractGeometryNode {
  OSTREL_CLASS(TProxiedTestNode, TAbstractGeometryNode)
public:
  // Tells the test how often Proxy ran, and so whether the shape keeps the result.
  int ProxiesMade = 0;
  // States that the flag makes no difference, so a shape may use one proxy for both values. Proxy
  // has to ignore the flag for this to hold.
  bool ProxyDependsOnOverTriangulate() const override { return false; }
  NodeOwner<TAbstractGeometryNode> Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                         std::unique_ptr<TX3DGraphTraverseState>& proxyState) override {
    (void)state;
    (void)overTriangulate;
    (void)proxyState;
    ++ProxiesMade;
    NodeOwner<TIndexedTriangleSetNode> triangles = TX3DNode::Create<TIndexedTriangleSetNode>();
    NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>();
    coordinate->FdPoint->Items().AddArray(std::span<const TVector3>(Square));
    // The local owner of the coordinate ends with this function, so from then on the node lives
    // through the field that refers to it.
    triangles->FdCoord->SetValue(coordinate.get());
    triangles->FdIndex->Items().AddArray(std::span<const int32_t>(std::vector<int32_t>{0, 1, 2}));
    // The returned owner is made while the local one still holds the node, so the node survives
    // the return. proxyState is left unset, which means the proxy is drawn with the original
    // state.
    return NodeOwner<TAbstractGeometryNode>(triangles.get());
  }
};

}  // namespace

TEST_F(ArraysGenerator, ProxyGeometryIsGeneratedAndShared) {
  // Held here and not in FNodes. It is declared before the shape, so it is destroyed after it.
  NodeOwner<TProxiedTestNode> node = TX3DNode::Create<TProxiedTestNode>();
  TNodeShapeGeometry shape(node.get(), &FState);
  TAbstractGeometryNode* proxy = shape.Geometry(false);
  ASSERT_NE(proxy, node.get());
  EXPECT_EQ(shape.Geometry(true), proxy);
  EXPECT_EQ(shape.Geometry(true), proxy);
  EXPECT_EQ(shape.State(true), &FState);
  EXPECT_EQ(shape.OriginalGeometry(), node.get());
  // Three calls with both flag values share a single proxy.
  EXPECT_EQ(node->ProxiesMade, 1);
  EXPECT_EQ(shape.TrianglesCount(true), 1);
  EXPECT_EQ(shape.LocalBoundingBox().Data[1].Data[1], 1);
  // The class has no generator of its own, so arrays for it have to be made from what
  // shape.Geometry returns.
  EXPECT_EQ(GetArraysGenerator(node.get()), nullptr);
}

TEST_F(ArraysGenerator, IndexingFogAndTangents) {
  // Explicit texture coordinates through their own index expand the arrays; without an own
  // index they follow the coordinates and the indexing stays.
  for (bool ownIndex : {false, true}) {
    auto* faces = Faces<TIndexedFaceSetNode>(Square, {0, 1, 2, 3, -1});
    faces->FdCreaseAngle->SetValue(4);
    auto* coords = Node<TTextureCoordinateNode>();
    for (const TVector3& p : Square) coords->FdPoint->Items().Add(TVector2(p.Data[0], p.Data[1]));
    faces->FdTexCoord->SetValue(coords);
    // Swaps the texture coordinates in pairs: corners 0, 1, 2, 3 take items 1, 0, 3, 2. This
    // mirrors s and leaves t alone, so corner 1 at x = 1 gets item 0 with s = 0.
    if (ownIndex) faces->FdTexCoordIndex->Items().AddArray(std::span<const int32_t>(std::vector<int32_t>{1, 0, 3, 2, -1}));
    // Tangents are made on request; this flag is what turns them on.
    auto arrays = Generate(faces, 1, [](TArraysGenerator& g) { g.BumpMappingUsed = true; });
    EXPECT_EQ(arrays->KeepsCoordinateOrder, !ownIndex);
    // Vertex 1 is corner 1, coordinate 1 (1, 0), in both layouts: s = x, or s = 1 - x.
    const TVector2 st = *arrays->TexCoord2D(0, 1);
    EXPECT_EQ(st.Data[0], ownIndex ? 0 : 1);
    EXPECT_EQ(st.Data[1], 0);
    // Tangents follow the s direction: +x, or -x when s runs the other way.
    ASSERT_TRUE(arrays->HasTangents);
    EXPECT_TRUE(Near(*arrays->Tangent(1), TVector3(ownIndex ? -1.0f : 1.0f, 0, 0))) << arrays->Tangent(1)->ToString();
  }

  // Colours per face through the colour index.
  auto* faces = Faces<TIndexedFaceSetNode>(Fold, FoldIndex);
  auto* color = Node<TColorNode>();
  color->FdColor->Items().Add(TVector3(1, 0, 0));
  color->FdColor->Items().Add(TVector3(0, 1, 0));
  faces->FdColor->SetValue(color);
  faces->FdColorPerVertex->SetValue(false);
  // One entry for a face: face 0 takes colour 1, green, and face 1 colour 0, red. Vertex 0 is
  // therefore green and vertex 11, the last of the second face, red.
  faces->FdColorIndex->Items().AddArray(std::span<const int32_t>(std::vector<int32_t>{1, 0}));
  auto arrays = Generate(faces);
  ASSERT_EQ(arrays->Count(), 12);
  EXPECT_EQ(arrays->Color(0)->Data[1], 1);
  EXPECT_EQ(arrays->Color(11)->Data[0], 1);

  // Fog depths by coordinate, the last one beyond the list; NaN and negative store 0.
  auto* fogged = Geometry<TTriangleSetNode>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}});
  auto* fog = Node<TFogCoordinateNode>();
  for (float depth : {2.0f, std::nanf(""), -1.0f, 4.0f}) fog->FdDepth->Items().Add(depth);
  fogged->FdFogCoord->SetValue(fog);
  arrays = Generate(fogged);
  ASSERT_TRUE(arrays->HasFogCoordinate);
  EXPECT_TRUE(arrays->FogValuesDirect);
  // Depths 2 and 4 pass unchanged, NaN and -1 become 0, and vertices 4 and 5, past the end of the
  // list, repeat the last depth.
  const float expected[] = {2, 0, 0, 4, 4, 4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(*arrays->FogCoord(i), expected[i]) << i;
}

// The shadow-volume edges over generated arrays: a closed cube has 18 manifold edges and no
// border, a lone quad 1 and 4 (its diagonal and its sides).
TEST_F(ArraysGenerator, ShadowVolumeEdgesOfGeneratedArrays) {
  struct TCase {
    std::vector<TVector3> Points;
    std::vector<int32_t> Index;
    // The cube's 12 triangles have 36 sides, paired into 18 edges: 12 of the cube and 6 diagonals.
    // The quad's two triangles have 6 sides, the diagonal used twice and 4 left as border.
    int64_t Manifold, Border;
  } cases[] = {{CubePoints, CubeIndex, 18, 0}, {Square, {0, 1, 2, 3, -1}, 1, 4}};
  for (const TCase& c : cases) {
    auto* faces = Faces<TIndexedFaceSetNode>(c.Points, c.Index);
    faces->FdCreaseAngle->SetValue(0.5f);
    TNodeShapeGeometry shape(faces, &FState);
    TShapeShadowVolumes volumes(&shape);
    EXPECT_EQ(volumes.ManifoldEdges().Count(), c.Manifold);
    EXPECT_EQ(volumes.BorderEdges().Count(), c.Border);
  }
}

namespace {

// The value of a MaterialBinding or NormalBinding name.
int32_t BindingValue(const std::string& name) {
  // The position in this list is the number stored in the binding field, so the order must not
  // change. A name outside the list gives -1.
  const char* names[] = {"DEFAULT",  "OVERALL",          "PER_PART",   "PER_PART_INDEXED",
                         "PER_FACE", "PER_FACE_INDEXED", "PER_VERTEX", "PER_VERTEX_INDEXED"};
  for (int32_t i = 0; i < 8; ++i)
    if (name == names[i]) return i;
  return -1;
}

// Counts through the same walk as Triangles but stores nothing, and it needs no fixture.
int32_t TrianglesOf(const TGeometryArrays& arrays) {
  int32_t n = 0;
  ArraysTriangulate(arrays, nullptr,
                    TShapeTriangleEvent::Make([&](TShapeGeometry*, const TTriangle3&, const TTriangle3&,
                                                  const TTriangle4&, const TFaceIndex&) { ++n; }));
  return n;
}

}  // namespace

// The same fixture set up for VRML 1.0, where coordinates, materials, bindings and hints are not
// fields of the geometry but the last such nodes in the state. A test puts them there before it
// generates.
class ArraysGenerator1 : public ArraysGenerator {
protected:
  void SetUp() override {
    // The base set-up must run first, since it initializes the node classes that the nodes below
    // need.
    ArraysGenerator::SetUp();
    FState.CurrentShape = nullptr;
    auto* coordinate = Node<TCoordinate3Node_1>();
    // VRML 1.0 gives this field a default point, 0 0 0. Left in place, it would shift the square's
    // corners by one.
    coordinate->FdPoint->Items().Clear();
    for (const TVector3& p : Square) coordinate->FdPoint->Items().Add(p);
    Put(TVRML1StateNode::vsCoordinate3, coordinate);
  }
  // The state has one place for a kind, so a second node of the same kind takes over from the
  // first. The tests use this to change one setting from case to case.
  void Put(TVRML1StateNode kind, TX3DNode* node) { FState.VRML1Nodes().PutNode(kind, node); }
  template <class T>
  T* Indexed(const std::vector<int32_t>& index) {
    T* node = Node<T>();
    // The index has a default item as well, which must go so that the given list stands alone.
    node->FdCoordIndex->Items().Clear();
    node->FdCoordIndex->Items().AddArray(std::span<const int32_t>(index));
    return node;
  }
  void Hints(int32_t ordering, int32_t shapeType, float crease) {
    auto* hints = Node<TShapeHintsNode_1>();
    hints->FdVertexOrdering->SetValue(ordering);
    hints->FdShapeType->SetValue(shapeType);
    hints->FdCreaseAngle->SetValue(crease);
    Put(TVRML1StateNode::vsShapeHints, hints);
  }
};

TEST_F(ArraysGenerator1, GeneratorsOfTheVrml1Nodes) {
  // Every VRML 1.0 coordinate-based node gets its generator, primitive and strips, and its
  // arrays give as many triangles as the node counts.
  struct TCase {
    TAbstractGeometryNode* Node;
    const char* Generator;
    TGeometryPrimitiveKind Primitive;
    std::vector<uint32_t> RangeCounts;
    int32_t Triangles;
  };
  // The mesh's runs of four and three corners give 2 + 1 = 3 triangles. Lines and points are
  // expected to count none.
  const std::vector<TCase> cases = {
      {Indexed<TIndexedFaceSetNode_1>({0, 1, 2, 3, -1}), "TIndexedFaceSet_1Generator", pkTriangles, {}, 2},
      {Indexed<TIndexedTriangleMeshNode_1>({0, 1, 3, 2, -1, 0, 1, 2, -1}), "TTriangleStripSetGenerator",
       pkTriangleStrip, {4, 3}, 3},
      {Indexed<TIndexedLineSetNode_1>({0, 1, 2, -1, 2, 3, -1}), "TIndexedLineSet_1Generator", pkLineStrip, {3, 2}, 0},
      {Node<TPointSetNode_1>(), "TPointSet_1Generator", pkPoints, {}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Generator);
    ASSERT_NE(GetArraysGenerator(c.Node), nullptr);
    EXPECT_STREQ(GetArraysGenerator(c.Node)->Name, c.Generator);
    std::unique_ptr<TGeometryArrays> arrays = Generate(c.Node);
    EXPECT_EQ(arrays->Primitive, c.Primitive);
    std::vector<uint32_t> ranges;
    // Arrays without range counts leave the list empty, which is what the face set and point set
    // cases expect.
    if (arrays->RangeCounts) ranges.assign(arrays->RangeCounts->L(), arrays->RangeCounts->L() + arrays->RangeCounts->Count());
    EXPECT_EQ(ranges, c.RangeCounts);
    EXPECT_EQ(TrianglesOf(*arrays), c.Triangles);
    // FShape is the shape that Generate made for this very node, so the node's count is compared
    // with its own arrays.
    EXPECT_EQ(FShape->TrianglesCount(false), c.Triangles);
  }
  // Points are unlit in material 0's diffuse colour; VRML 1.0 lines stay lit.
  auto* material = Node<TMaterialNode_1>();
  material->FdDiffuseColor->Items().Clear();
  material->FdDiffuseColor->Items().Add(TVector3(0, 0.5f, 1));
  material->FdTransparency->Items().Clear();
  material->FdTransparency->Items().Add(0.25f);
  Put(TVRML1StateNode::vsMaterial, material);
  // The node from the first loop is generated again. Nothing in it has changed, so the new colour
  // can come from the state alone.
  std::unique_ptr<TGeometryArrays> points = Generate(cases[3].Node);
  EXPECT_EQ(points->Count(), 4);
  EXPECT_TRUE(points->Unlit);
  EXPECT_TRUE(Near(TVector3(points->UnlitColor.Data[0], points->UnlitColor.Data[1], points->UnlitColor.Data[2]),
                   TVector3(0, 0.5f, 1)));
  EXPECT_FLOAT_EQ(points->UnlitColor.Data[3], 0.75f);
  EXPECT_FALSE(Generate(cases[2].Node)->Unlit);
}

TEST_F(ArraysGenerator1, PointSetSelectsItsPoints) {
  auto* coordinate = Node<TCoordinate3Node_1>();
  coordinate->FdPoint->Items().Clear();
  for (int i = 0; i < 5; ++i) coordinate->FdPoint->Items().Add(TVector3(float(i), 0, 0));
  Put(TVRML1StateNode::vsCoordinate3, coordinate);
  struct TCase {
    int32_t Start, Count;
    std::vector<float> Xs;
  };
  // A count of -1 takes the points up to the end. Otherwise the range is clipped, not moved: start
  // -1 with count 3 means -1, 0, 1 and leaves points 0 and 1; start 3 with count 9 leaves 3 and 4;
  // start 7 leaves none.
  const TCase cases[] = {{0, -1, {0, 1, 2, 3, 4}}, {2, -1, {2, 3, 4}}, {-1, 3, {0, 1}}, {7, 2, {}}, {3, 9, {3, 4}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Start << " " << c.Count);
    auto* points = Node<TPointSetNode_1>();
    points->FdStartIndex->SetValue(c.Start);
    points->FdNumPoints->SetValue(c.Count);
    std::unique_ptr<TGeometryArrays> arrays = Generate(points);
    std::vector<float> xs;
    for (int32_t i = 0; i < arrays->Count(); ++i) xs.push_back(arrays->Position(i)->Data[0]);
    EXPECT_EQ(xs, c.Xs);
  }
}

TEST_F(ArraysGenerator1, ShapeHintsGiveOrderCullingAndNormals) {
  // vertexOrdering, shapeType and creaseAngle of the state's ShapeHints: the face order, back
  // face culling, and computed normals (flat at 0, against the order when CLOCKWISE).
  struct TCase {
    int32_t Ordering, ShapeType;
    float Crease;
    bool Ccw, Cull;
    float NormalZ;
  };
  // Culling needs both a known order and a solid shape: the first case lacks the order, the last
  // the solid. An unknown order counts as counter-clockwise. The points stay the same, so
  // CLOCKWISE turns the computed normal to -z.
  const TCase cases[] = {
      {0, 1, 0, true, false, 1},   // UNKNOWN_ORDERING, SOLID: no culling
      {1, 1, 0, false, true, -1},  // CLOCKWISE, SOLID
      {2, 1, 0.5f, true, true, 1}, // COUNTERCLOCKWISE, SOLID, crease normals
      {2, 0, 4, true, false, 1},   // UNKNOWN_SHAPE_TYPE, smooth normals
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Ordering << " " << c.ShapeType << " " << c.Crease);
    Hints(c.Ordering, c.ShapeType, c.Crease);
    std::unique_ptr<TGeometryArrays> arrays = Generate(Indexed<TIndexedFaceSetNode_1>({0, 1, 2, 3, -1}));
    EXPECT_EQ(arrays->FrontFaceCounterClockwise, c.Ccw);
    EXPECT_EQ(arrays->CullBackFaces, c.Cull);
    ASSERT_GT(arrays->Count(), 0);
    for (int32_t i = 0; i < arrays->Count(); ++i) EXPECT_TRUE(Near(*arrays->Normal(i), TVector3(0, 0, c.NormalZ)));
    // Only smooth normals keep the node's indexing.
    EXPECT_EQ(arrays->Indexes != nullptr, c.Crease > 3.15f);
  }
}

TEST_F(ArraysGenerator1, MaterialBindingColours) {
  // Two triangles "0 1 2 -1 0 2 3 -1" over materials red, green, blue, white.
  auto* material = Node<TMaterialNode_1>();
  material->FdDiffuseColor->Items().Clear();
  for (const TVector3& c : {TVector3(1, 0, 0), TVector3(0, 1, 0), TVector3(0, 0, 1), TVector3(1, 1, 1)})
    material->FdDiffuseColor->Items().Add(c);
  Put(TVRML1StateNode::vsMaterial, material);
  const TVector3 r(1, 0, 0), g(0, 1, 0), b(0, 0, 1), w(1, 1, 1);
  struct TCase {
    const char* Binding;
    std::vector<int32_t> MaterialIndex;
    // The colour of each triangle corner, in emission order; empty: no colours.
    std::vector<TVector3> Colors;
  };
  // The corners come out as coordinates 0 1 2 0 2 3. PER_VERTEX uses these numbers as material
  // numbers: r g b, r b w. The indexed form reads its own list, with -1 at the same places as in
  // coordIndex. A lone -1 names no material, so no colours are made.
  const std::vector<TCase> cases = {
      {"OVERALL", {}, {}},
      {"PER_FACE", {}, {r, r, r, g, g, g}},
      {"PER_PART", {}, {r, r, r, g, g, g}},
      {"PER_FACE_INDEXED", {2, 3}, {b, b, b, w, w, w}},
      {"PER_FACE_INDEXED", {-1}, {}},
      {"PER_VERTEX", {}, {r, g, b, r, b, w}},
      {"PER_VERTEX_INDEXED", {3, 2, 1, -1, 0, 0, 0, -1}, {w, b, g, r, r, r}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Binding);
    auto* binding = Node<TMaterialBindingNode_1>();
    binding->FdValue->SetValue(BindingValue(c.Binding));
    Put(TVRML1StateNode::vsMaterialBinding, binding);
    auto* faces = Indexed<TIndexedFaceSetNode_1>({0, 1, 2, -1, 0, 2, 3, -1});
    // An empty list leaves the node's default index in place, for bindings that do not read it.
    if (!c.MaterialIndex.empty()) {
      faces->FdMaterialIndex->Items().Clear();
      faces->FdMaterialIndex->Items().AddArray(std::span<const int32_t>(c.MaterialIndex));
    }
    std::unique_ptr<TGeometryArrays> arrays = Generate(faces);
    ASSERT_EQ(arrays->ColorLayout, c.Colors.empty() ? clNone : clRGBA);
    if (c.Colors.empty()) continue;
    ASSERT_EQ(arrays->Count(), 6);
    for (int32_t i = 0; i < 6; ++i) {
      const TVector4 color = *arrays->ColorRGBA(i);
      EXPECT_TRUE(Near(TVector3(color.Data[0], color.Data[1], color.Data[2]), c.Colors[i])) << i;
      // The materials give no transparency of their own, so the colours must come out opaque.
      EXPECT_EQ(color.Data[3], 1);
    }
  }
}

TEST_F(ArraysGenerator1, NormalBindingNormals) {
  // The state's Normal vectors by NormalBinding over the square "0 1 2 3 -1" (two triangles,
  // six corners); a binding that cannot use them falls back to computed normals (+z).
  auto* normal = Node<TNormalNode>();
  const TVector3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1), nx(-1, 0, 0);
  // The four vectors differ, so a corner's normal tells which item it was given: 0 is x, 1 is y, 2
  // is -x and 3 is z.
  for (const TVector3& v : {x, y, nx, z}) normal->FdVector->Items().Add(v);
  Put(TVRML1StateNode::vsNormal, normal);
  struct TCase {
    const char* Binding;
    std::vector<int32_t> NormalIndex;
    std::vector<TVector3> Normals;
  };
  // DEFAULT with a usable index works like PER_VERTEX_INDEXED: corners 0 1 2 0 2 3 read items 3 2
  // 1 3 1 0. Without an index, or with one that holds just -1, the normals are computed. The
  // single face takes item 0 under PER_FACE.
  const std::vector<TCase> cases = {
      {"DEFAULT", {}, {z, z, z, z, z, z}},
      {"DEFAULT", {3, 2, 1, 0, -1}, {z, nx, y, z, y, x}},
      {"OVERALL", {}, {x, x, x, x, x, x}},
      {"PER_FACE", {}, {x, x, x, x, x, x}},
      {"PER_FACE_INDEXED", {2}, {nx, nx, nx, nx, nx, nx}},
      {"PER_VERTEX", {}, {x, y, nx, x, nx, z}},
      {"PER_VERTEX_INDEXED", {-1}, {z, z, z, z, z, z}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Binding);
    auto* binding = Node<TNormalBindingNode_1>();
    binding->FdValue->SetValue(BindingValue(c.Binding));
    Put(TVRML1StateNode::vsNormalBinding, binding);
    auto* faces = Indexed<TIndexedFaceSetNode_1>({0, 1, 2, 3, -1});
    // Cleared even when the case has no index, so that a default item cannot pass for a given one.
    faces->FdNormalIndex->Items().Clear();
    faces->FdNormalIndex->Items().AddArray(std::span<const int32_t>(c.NormalIndex));
    std::unique_ptr<TGeometryArrays> arrays = Generate(faces);
    std::vector<TVector3> got;
    const std::vector<uint32_t> indexes = Indexes(*arrays);
    // Some bindings keep the arrays indexed and others expand them. Going through the index where
    // there is one gives the normal of the same six corners in both layouts.
    for (int32_t i = 0; i < 6; ++i) got.push_back(*arrays->Normal(indexes.empty() ? i : int32_t(indexes[i])));
    for (int32_t i = 0; i < 6; ++i) EXPECT_TRUE(Near(got[i], c.Normals[i])) << i;
  }
}

TEST_F(ArraysGenerator, PrimitiveProxiesThroughTheGenerators) {
  // Box, Cone, Cylinder, Sphere, ElevationGrid and Extrusion, and the VRML 1.0 Cube, Cone,
  // Cylinder and Sphere, drawn through their proxies: finite positions inside the node's box,
  // unit normals, and as many triangles as the node counts.
  auto* grid = Node<TElevationGridNode>();
  grid->FdXDimension->SetValue(3);
  grid->FdZDimension->SetValue(2);
  // Six heights for the 3 x 2 grid, uneven so that the surface is not flat.
  for (float h : {0.f, 1.f, 0.f, 2.f, 0.f, 1.f}) grid->FdHeight->Items().Add(h);
  // The VRML 1.0 nodes get a fresh state without a current shape, so the appearance and shape of
  // the fixture's state play no part.
  TX3DGraphTraverseState vrml1;
  struct TCase {
    TAbstractGeometryNode* Node;
    TX3DGraphTraverseState* State;
  };
  const std::vector<TCase> cases = {
      {Node<TBoxNode>(), &FState},           {Node<TConeNode>(), &FState},          {Node<TCylinderNode>(), &FState},
      {Node<TSphereNode>(), &FState},        {grid, &FState},                       {Node<TExtrusionNode>(), &FState},
      {Node<TCubeNode_1>(), &vrml1},         {Node<TConeNode_1>(), &vrml1},         {Node<TCylinderNode_1>(), &vrml1},
      {Node<TSphereNode_1>(), &vrml1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Node->X3DType());
    for (bool over : {false, true}) {
      TNodeShapeGeometry shape(c.Node, c.State);
      ASSERT_NE(shape.Geometry(over), c.Node);
      ASSERT_NE(GetArraysGenerator(shape.Geometry(over)), nullptr);
      std::unique_ptr<TGeometryArrays> arrays = ShapeGeometryArrays(shape, over, 1, true);
      ASSERT_GT(arrays->Count(), 0);
      TBox3D box = shape.LocalBoundingBox();
      ASSERT_FALSE(box.IsEmpty());
      // A little room for rounding: points computed on a curved surface may fall just outside the
      // exact box. Emptiness is tested before, on the box as it was given.
      box = box.Grow(1e-4f);
      for (int32_t i = 0; i < arrays->Count(); ++i) {
        EXPECT_TRUE(box.Contains(*arrays->Position(i))) << i;
        EXPECT_NEAR(arrays->Normal(i)->Length(), 1, 1e-3f) << i;
      }
      const int32_t triangles = TrianglesOf(*arrays);
      EXPECT_GT(triangles, 0);
      // Arrays and count are taken with the same flag, since a finer division may change the
      // number of triangles.
      EXPECT_EQ(shape.TrianglesCount(over), triangles) << over;
    }
  }
}

TEST_F(ArraysGenerator, ShapeBoxCoversEveryCoordinate) {
  // The shape's box is the node's: every coordinate point counts, indexed or not.
  auto* faces = Faces<TIndexedFaceSetNode>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {0, 1, 2, -1});
  TNodeShapeGeometry shape(faces, &FState);
  const TBox3D box = shape.LocalBoundingBox();
  EXPECT_TRUE(Near(box.Data[0], TVector3(0, 0, 0)));
  EXPECT_TRUE(Near(box.Data[1], TVector3(5, 5, 5)));
  // The point at (5, 5, 5) enlarges the box but belongs to no face, so the count stays at one.
  // Code that needs a tight box around the drawn surface cannot rely on this one.
  EXPECT_EQ(shape.TrianglesCount(false), 1);
}
