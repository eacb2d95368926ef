#include "scene/OstrelInternalShadowMaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "scene/OstrelInternalArraysGenerator.h"
#include "scene/OstrelShapeGeometry.h"

#include "../ui/OstrelUITestSupport.h"
#include "../x3d/X3DLoadTestSupport.h"

namespace ostrel {
namespace {

using testing_ui::TLogCapture;
using x3d_tests::LoadClassicText;
using x3d_tests::SaveText;
using x3d_tests::TWarningCatcher;

// A scene shape over a Shape node: its geometry is drawn directly, its box is given.
class TStandInShape : public TShadowMapsShape {
public:
  // The node is not owned, and the box is independent of the geometry, so the tests can work out
  // the projections by hand.
  TStandInShape(TAbstractShapeNode* node, const TBox3D& box) : FNode(node), FBox(box) {}
  TAbstractShapeNode* Node() override { return FNode; }
  // The same node as OriginalGeometry(): such a shape has no proxy, and texture coordinates go
  // into the node of the graph itself.
  TAbstractGeometryNode* Geometry(bool) override { return FNode->GetGeometry(); }
  TAbstractGeometryNode* OriginalGeometry() override { return FNode->GetGeometry(); }
  TBox3D BoundingBox() override { return FBox; }
  // Counting only; a test compares both counts to see that each detached shape was attached again.
  void DetachNodes() override { ++Detached; }
  void AttachNodes() override { ++Attached; }
  int Detached = 0, Attached = 0;

private:
  TAbstractShapeNode* FNode;
  TBox3D FBox;
};

// Text whose font texture exists (the font machinery stands aside in these tests).
class TFontTextNode : public TTextNode {
  OSTREL_CLASS(TFontTextNode, TTextNode)
public:
  // A non-null font texture takes a texture unit of its own beside the appearance's textures,
  // which moves the shadow map up by one.
  TAbstractTextureNode* FontTexture() const override { return FFont.get(); }

protected:
  void AfterCreate() override {
    TTextNode::AfterCreate();
    FFont = TX3DNode::Create<TImageTextureNode>("Font");
  }

private:
  NodeOwner<TImageTextureNode> FFont;
};

// Side 2 around the origin; the expected locations, rectangles and distances of the projection
// test are worked out from these corners.
const TBox3D UnitBox(TVector3(-1, -1, -1), TVector3(1, 1, 1));

// The shapes of a graph, each with the unit box.
class TShapes {
public:
  // Collects the shapes once: a Shape added to the graph later needs a new TShapes.
  explicit TShapes(TX3DNode* root, const TBox3D& box = UnitBox) {
    root->EnumerateNodes(
        TShapeNode::StaticClass(),
        [&](TX3DNode* node) { Items.push_back(std::make_unique<TStandInShape>(static_cast<TShapeNode*>(node), box)); },
        false);
    for (const auto& item : Items) Pointers.push_back(item.get());
  }
  void Process(TX3DNode* root, bool enable, uint32_t size = 256) {
    ProcessShadowMapsReceivers(root, Pointers, enable, size);
  }
  std::vector<std::unique_ptr<TStandInShape>> Items;
  std::vector<TShadowMapsShape*> Pointers;
};

class ShadowMaps : public ::testing::Test {
protected:
  void SetUp() override { x3d_tests::EnsureNodeClasses(); }
};

TShapeNode* ShapeNamed(TX3DNode* root, const std::string& name) {
  // Null when no Shape has this name; callers dereference the result, so the name has to be in the
  // graph.
  return static_cast<TShapeNode*>(root->TryFindNodeByName(TShapeNode::StaticClass(), name, false));
}
TMultiTextureNode* MultiTextureOf(TShapeNode* shape) {
  // Null when the texture is empty or a single texture, which also serves to show that a shape was
  // left alone. The shape must have an Appearance.
  return dynamic_cast<TMultiTextureNode*>(shape->GetAppearance()->FdTexture->Value());
}
TMultiTextureCoordinateNode* MultiCoordOf(TShapeNode* shape) {
  // Reads the geometry in the graph, not a proxy. Finding the field by name serves any geometry
  // class that has texCoord, and the geometry given must have one.
  auto* geometry = dynamic_cast<TAbstractGeometryNode*>(shape->FdGeometry->Value());
  const int32_t index = geometry->IndexOfField("texCoord");
  return dynamic_cast<TMultiTextureCoordinateNode*>(static_cast<TSFNode*>(geometry->Fields(index))->Value());
}

// One light over one shape with a texture and coordinates on unit 0. The DEF names let the tests
// recognize the file's own nodes after they have moved into multi-texture nodes.
constexpr const char* ImageAndCoords =
    "#X3D V4.0 utf8\n"
    "DEF Sun DirectionalLight { direction 0 0 -1 shadows TRUE }\n"
    "DEF S Shape {\n"
    "  appearance Appearance { texture DEF Image ImageTexture { url \"a.png\" } }\n"
    "  geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0 ] } coordIndex [ 0 1 2 ]\n"
    "    texCoord DEF Coords TextureCoordinate { point [ 0 0, 1 0, 1 1 ] } }\n"
    "}\n";

TEST_F(ShadowMaps, ImageTextureAndCoordinatesGainTheShadowMapOnTheSameUnit) {
  NodeOwner<TX3DRootNode> root = LoadClassicText(ImageAndCoords);
  TShapes shapes(root.get());
  // 512 differs from the helper's 256, so the check of the map's size shows that the argument
  // arrives.
  shapes.Process(root.get(), true, 512);

  TShapeNode* shape = ShapeNamed(root.get(), "S");
  auto* light = static_cast<TDirectionalLightNode*>(root->TryFindNodeByName(TDirectionalLightNode::StaticClass(), "Sun", false));
  TMultiTextureNode* textures = MultiTextureOf(shape);
  ASSERT_NE(textures, nullptr);
  // The single texture is wrapped in a MultiTexture and stays on unit 0, so the map lands on unit
  // 1.
  ASSERT_EQ(textures->FdTexture->Count(), 2);
  EXPECT_EQ(textures->FdTexture->Items(0)->Name(), "Image");
  auto* map = dynamic_cast<TGeneratedShadowMapNode*>(textures->FdTexture->Items(1));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Name(), "Sun_ShadowMap_generated_by_ProcessShadowMapsReceivers");
  EXPECT_EQ(map->FdLight->Value(), light);
  EXPECT_EQ(map->FdUpdate->Value(), 2);  // ALWAYS
  EXPECT_EQ(map->FdSize->Value(), 512);
  // The light refers to the same map through its defaultShadowMap, which is why the map can
  // outlast its removal from the textures.
  EXPECT_EQ(light->FdDefaultShadowMap->Value(), map);

  TMultiTextureCoordinateNode* coords = MultiCoordOf(shape);
  ASSERT_NE(coords, nullptr);
  ASSERT_EQ(coords->FdTexCoord->Count(), 2);
  EXPECT_EQ(coords->FdTexCoord->Items(0)->Name(), "Coords");
  auto* projector = dynamic_cast<TProjectedTextureCoordinateNode*>(coords->FdTexCoord->Items(1));
  ASSERT_NE(projector, nullptr);
  EXPECT_EQ(projector->Name(), "Sun_TexGen_generated_by_ProcessShadowMapsReceivers");
  EXPECT_EQ(projector->FdProjector->Value(), light);
  // One pair of calls covers both changes, to the textures and to the coordinates.
  EXPECT_EQ(shapes.Items[0]->Detached, 1);
  EXPECT_EQ(shapes.Items[0]->Attached, 1);

  // The arrays of the receiver project the shadow map's unit through the light.
  TX3DGraphTraverseState state;
  state.CurrentShape = shape;
  TNodeShapeGeometry geometry(shape->GetGeometry(), &state);
  std::unique_ptr<TArraysGenerator> generator = GetArraysGenerator(shape->GetGeometry())->Create(&geometry, false);
  // Has to be set before GenerateArrays(), which is expected to deliver both units.
  generator->TexCoordsNeeded = 2;
  std::unique_ptr<TGeometryArrays> arrays = generator->GenerateArrays();
  ASSERT_EQ(arrays->TexCoords.Count(), 2);
  EXPECT_EQ(arrays->TexCoords[0]->Generation, tcgStored);
  EXPECT_EQ(arrays->TexCoords[1]->Generation, tcgProjection);
  // Converted to the base class first, so that MakeMethod gives the type of the stored Projector
  // and the two can be compared.
  const TAbstractPunctualLightNode* punctual = light;
  EXPECT_TRUE(arrays->TexCoords[1]->Projector == MakeMethod(punctual, &TAbstractPunctualLightNode::ProjectorMatrix));
}

TEST_F(ShadowMaps, RunningAgainGivesTheSameGraphAndDisablingRemovesWhatWasAdded) {
  NodeOwner<TX3DRootNode> root = LoadClassicText(ImageAndCoords);
  TShapes shapes(root.get());
  shapes.Process(root.get(), true);
  // The saved text after the first run is the reference: nodes are already wrapped by then, so a
  // second run that wrapped or added again would show up as a difference.
  const std::string first = SaveText(*root, TX3DFileEncoding::feClassic);
  shapes.Process(root.get(), true);
  EXPECT_EQ(SaveText(*root, TX3DFileEncoding::feClassic), first);
  shapes.Process(root.get(), true);
  EXPECT_EQ(SaveText(*root, TX3DFileEncoding::feClassic), first);

  shapes.Process(root.get(), false);
  TShapeNode* shape = ShapeNamed(root.get(), "S");
  // Only the generated nodes go; the MultiTexture made around the image stays with its one item.
  ASSERT_EQ(MultiTextureOf(shape)->FdTexture->Count(), 1);
  EXPECT_EQ(MultiTextureOf(shape)->FdTexture->Items(0)->Name(), "Image");
  ASSERT_EQ(MultiCoordOf(shape)->FdTexCoord->Count(), 1);
  EXPECT_EQ(MultiCoordOf(shape)->FdTexCoord->Items(0)->Name(), "Coords");
  const std::string disabled = SaveText(*root, TX3DFileEncoding::feClassic);
  EXPECT_EQ(disabled.find("_TexGen"), std::string::npos);
  EXPECT_EQ(disabled.find("ProjectedTextureCoordinate"), std::string::npos);
  // The light keeps its default shadow map (it is the light's own now), outside the textures.
  EXPECT_NE(disabled.find("defaultShadowMap"), std::string::npos);

  // Null model: nothing.
  ProcessShadowMapsReceivers(nullptr, shapes.Pointers, true, 256);
}

TEST_F(ShadowMaps, WithoutShadowsOnlyShapesHoldingGeneratedNodesAreDetached) {
  // No light casts shadows and no appearance receives them: nothing is added and no shape
  // is detached, enabled or not.
  NodeOwner<TX3DRootNode> plain = LoadClassicText(
      "#X3D V4.0 utf8\nDirectionalLight { } PointLight { shadows FALSE }\n"
      "DEF S Shape { appearance Appearance { texture ImageTexture { } } geometry IndexedFaceSet { coordIndex [ 0 1 2 ] "
      "texCoord TextureCoordinate { } } }\nShape { geometry IndexedFaceSet { coordIndex [ 0 1 2 ] } }\n");
  const std::string before = SaveText(*plain, TX3DFileEncoding::feClassic);
  TShapes plainShapes(plain.get());
  for (bool enable : {true, false}) {
    plainShapes.Process(plain.get(), enable);
    EXPECT_EQ(SaveText(*plain, TX3DFileEncoding::feClassic), before);
    // The counts are not reset between the passes, so 0 in the second pass speaks for both.
    for (const auto& item : plainShapes.Items) EXPECT_EQ(item->Detached, 0) << enable;
  }

  // A processed graph whose light stops casting: the shape holding generated nodes is
  // detached around their removal; a shape without them is left alone.
  NodeOwner<TX3DRootNode> root = LoadClassicText(ImageAndCoords);
  // A temporary list makes the first run, so its detach counts vanish and the counts below belong
  // to the second run.
  TShapes(root.get()).Process(root.get(), true);
  ASSERT_EQ(MultiTextureOf(ShapeNamed(root.get(), "S"))->FdTexture->Count(), 2);
  static_cast<TDirectionalLightNode*>(root->TryFindNodeByName(TDirectionalLightNode::StaticClass(), "Sun", false))
      ->FdShadows->SetValue(false);
  // Has neither Appearance nor texture coordinates, hence nothing generated to remove.
  NodeOwner<TShapeNode> added = TX3DNode::Create<TShapeNode>("Added");
  added->FdGeometry->SetValue(TX3DNode::Create<TIndexedFaceSetNode>().get());
  root->FdChildren->Add(added.get());
  TShapes shapes(root.get());
  // The enable argument is still true: what brings about the removal is that no light casts any
  // more.
  shapes.Process(root.get(), true);
  TShapeNode* shape = ShapeNamed(root.get(), "S");
  ASSERT_EQ(MultiTextureOf(shape)->FdTexture->Count(), 1);
  ASSERT_EQ(MultiCoordOf(shape)->FdTexCoord->Count(), 1);
  ASSERT_EQ(shapes.Items.size(), 2u);
  for (const auto& item : shapes.Items) {
    EXPECT_EQ(item->Detached, item->Node() == shape ? 1 : 0) << item->Node()->Name();
    EXPECT_EQ(item->Attached, item->Detached);
  }
}

// A shape drawn through a geometry node of its own (as a Text is drawn through its quads),
// made when first asked for.
class TProxiedStandInShape : public TStandInShape {
public:
  using TStandInShape::TStandInShape;
  TAbstractGeometryNode* Geometry(bool) override {
    if (!Proxy) Proxy = TX3DNode::Create<TIndexedFaceSetNode>("Proxy");
    return Proxy.get();
  }
  // Null until Geometry() has been called, which lets a caller look for a proxy without making
  // one.
  TAbstractGeometryNode* ExistingGeometry() override { return Proxy.get(); }
  NodeOwner<TIndexedFaceSetNode> Proxy;
};

TEST_F(ShadowMaps, RemovalCleansTheProxyGeometryOfAShapeDrawnThroughOne) {
  NodeOwner<TX3DRootNode> root = LoadClassicText("#X3D V4.0 utf8\nDEF Sun DirectionalLight { shadows TRUE }\n");
  NodeOwner<TShapeNode> text = TX3DNode::Create<TShapeNode>("T");
  text->FdAppearance->SetValue(TX3DNode::Create<TAppearanceNode>().get());
  text->FdGeometry->SetValue(TX3DNode::Create<TFontTextNode>().get());
  root->FdChildren->Add(text.get());
  auto* sun = static_cast<TDirectionalLightNode*>(root->TryFindNodeByName(TDirectionalLightNode::StaticClass(), "Sun", false));

  TProxiedStandInShape shape(text.get(), UnitBox);
  std::vector<TShadowMapsShape*> shapes{&shape};
  ProcessShadowMapsReceivers(root.get(), shapes, true, 256);
  // The proxy takes the coordinates (the font's unit, then the projector); the Text keeps none.
  ASSERT_NE(shape.Proxy.get(), nullptr);
  // This pointer is used again after the second run, so the removal has to edit this same
  // MultiTextureCoordinate rather than put a new one in its place.
  auto* coords = dynamic_cast<TMultiTextureCoordinateNode*>(shape.Proxy->FdTexCoord->Value());
  ASSERT_NE(coords, nullptr);
  ASSERT_EQ(coords->FdTexCoord->Count(), 2);
  EXPECT_TRUE(dynamic_cast<TProjectedTextureCoordinateNode*>(coords->FdTexCoord->Items(1)));
  EXPECT_EQ(static_cast<TTextNode*>(text->FdGeometry->Value())->FdTexCoord->Value(), nullptr);

  // The light stops casting: only the removal runs, and it reaches the proxy's coordinates.
  sun->FdShadows->SetValue(false);
  // Cleared so that the counts below show the removal alone.
  shape.Detached = shape.Attached = 0;
  ProcessShadowMapsReceivers(root.get(), shapes, true, 256);
  EXPECT_EQ(shape.Detached, 1);
  EXPECT_EQ(shape.Attached, 1);
  ASSERT_EQ(coords->FdTexCoord->Count(), 1);
  // The generated coordinates of the font's unit are not tied to a light and stay; only the
  // projector on unit 1 goes.
  EXPECT_TRUE(dynamic_cast<TTextureCoordinateGeneratorNode*>(coords->FdTexCoord->Items(0)));
  // The wrapper remains although it is empty, since the map was its single item.
  EXPECT_EQ(MultiTextureOf(text.get())->FdTexture->Count(), 0);
}

TEST_F(ShadowMaps, TextureUnitsFollowTheShapesTexturesAndFontTexture) {
  // A shape without texture and texture coordinates: the map on unit 0, the projector first.
  NodeOwner<TX3DRootNode> bare = LoadClassicText(
      "#X3D V4.0 utf8\nDEF L SpotLight { shadows TRUE location 0 0 10 }\n"
      "DEF S Shape { appearance Appearance { } geometry IndexedFaceSet { coordIndex [ 0 1 2 ] } }\n");
  TShapes bareShapes(bare.get());
  bareShapes.Process(bare.get(), true);
  TShapeNode* shape = ShapeNamed(bare.get(), "S");
  ASSERT_EQ(MultiTextureOf(shape)->FdTexture->Count(), 1);
  EXPECT_TRUE(dynamic_cast<TGeneratedShadowMapNode*>(MultiTextureOf(shape)->FdTexture->Items(0)));
  ASSERT_EQ(MultiCoordOf(shape)->FdTexCoord->Count(), 1);
  EXPECT_TRUE(dynamic_cast<TProjectedTextureCoordinateNode*>(MultiCoordOf(shape)->FdTexCoord->Items(0)));

  // Text with its font texture: the map's unit is one above the item count, the unit before
  // it takes coordinates generated from the bounds.
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
  NodeOwner<TPointLightNode> light = TX3DNode::Create<TPointLightNode>("P");
  light->FdShadows->SetValue(true);
  root->FdChildren->Add(light.get());
  NodeOwner<TShapeNode> text = TX3DNode::Create<TShapeNode>("T");
  text->FdGeometry->SetValue(TX3DNode::Create<TFontTextNode>().get());
  root->FdChildren->Add(text.get());
  TShapes textShapes(root.get());
  textShapes.Process(root.get(), true);
  // One texture item but two coordinate items: the font holds unit 0 outside the MultiTexture, so
  // the map, its item 0, belongs to unit 1.
  ASSERT_EQ(MultiTextureOf(text.get())->FdTexture->Count(), 1);
  TMultiTextureCoordinateNode* coords = MultiCoordOf(text.get());
  ASSERT_EQ(coords->FdTexCoord->Count(), 2);
  auto* generator = dynamic_cast<TTextureCoordinateGeneratorNode*>(coords->FdTexCoord->Items(0));
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(generator->FdMode->Value(), "BOUNDS");
  EXPECT_TRUE(dynamic_cast<TProjectedTextureCoordinateNode*>(coords->FdTexCoord->Items(1)));
  // An Appearance was made for it, with the Shape's base URL.
  EXPECT_NE(text->GetAppearance(), nullptr);

  // Again: no more generators, no second projector.
  textShapes.Process(root.get(), true);
  EXPECT_EQ(MultiCoordOf(text.get())->FdTexCoord->Count(), 2);
  EXPECT_EQ(MultiTextureOf(text.get())->FdTexture->Count(), 1);
}

TEST_F(ShadowMaps, TwoLightsGiveTwoPairsOnMatchingUnits) {
  // Neither light sets shadows, so a shape receives them only through receiveShadows, which S has
  // and Other does not.
  NodeOwner<TX3DRootNode> root = LoadClassicText(
      "#X3D V4.0 utf8\n"
      "DEF A DirectionalLight { } DEF B SpotLight { location 0 0 5 }\n"
      "DEF S Shape { appearance Appearance { receiveShadows [ USE A, USE B ]\n"
      "    texture ImageTexture { } textureTransform DEF TT TextureTransform { } }\n"
      "  geometry IndexedFaceSet { coordIndex [ 0 1 2 ] texCoord TextureCoordinate { } } }\n"
      "DEF Other Shape { appearance Appearance { texture ImageTexture { } }\n"
      "  geometry IndexedFaceSet { coordIndex [ 0 1 2 ] } }\n");
  TShapes shapes(root.get());
  shapes.Process(root.get(), true);
  TShapeNode* shape = ShapeNamed(root.get(), "S");
  TMultiTextureNode* textures = MultiTextureOf(shape);
  TMultiTextureCoordinateNode* coords = MultiCoordOf(shape);
  ASSERT_EQ(textures->FdTexture->Count(), 3);
  ASSERT_EQ(coords->FdTexCoord->Count(), 3);
  // Unit 0 is the image's; on units 1 and 2 the map and the projector have to name the same light,
  // or a map would be looked up with the other light's projection.
  for (int unit = 1; unit <= 2; ++unit) {
    auto* map = static_cast<TGeneratedShadowMapNode*>(textures->FdTexture->Items(unit));
    auto* projector = static_cast<TProjectedTextureCoordinateNode*>(coords->FdTexCoord->Items(unit));
    EXPECT_EQ(map->FdLight->Value(), projector->FdProjector->Value());
    EXPECT_EQ(map->Name(), map->FdLight->Value()->Name() + "_ShadowMap_generated_by_ProcessShadowMapsReceivers");
  }
  // A comes before B both in the scene and in receiveShadows.
  EXPECT_EQ(textures->FdTexture->Items(1)->Name().substr(0, 2), "A_");
  EXPECT_EQ(textures->FdTexture->Items(2)->Name().substr(0, 2), "B_");
  // The single texture transform went into a MultiTextureTransform.
  auto* transforms = dynamic_cast<TMultiTextureTransformNode*>(shape->GetAppearance()->FdTextureTransform->Value());
  ASSERT_NE(transforms, nullptr);
  // Only the file's transform is inside: none is added for the units of the maps.
  ASSERT_EQ(transforms->FdTextureTransform->Count(), 1);
  EXPECT_EQ(transforms->FdTextureTransform->Items(0)->Name(), "TT");
  // A shape receiving nothing, with no light casting on everything, is untouched.
  EXPECT_EQ(MultiTextureOf(ShapeNamed(root.get(), "Other")), nullptr);
}

TEST_F(ShadowMaps, MaterialTextureIsTheMainTextureAndItsMappingIsChecked) {
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = LoadClassicText(
      "#X3D V4.0 utf8\nDEF L DirectionalLight { shadows TRUE }\n"
      "DEF S Shape { appearance Appearance { material DEF M Material {\n"
      "    diffuseTexture DEF D ImageTexture { } diffuseTextureMapping \"second\" } }\n"
      "  geometry IndexedFaceSet { coordIndex [ 0 1 2 ] texCoord MultiTextureCoordinate { texCoord [\n"
      "    TextureCoordinate { mapping \"first\" } TextureCoordinate { mapping \"second\" } ] } } }\n"
      "DEF P Shape { appearance Appearance { material PhysicalMaterial { baseTexture DEF B ImageTexture { } } }\n"
      "  geometry IndexedFaceSet { coordIndex [ 0 1 2 ] } }\n"
      "DEF N Shape { geometry PointSet { } }\n");
  TShapes shapes(root.get());
  shapes.Process(root.get(), true);

  TShapeNode* shape = ShapeNamed(root.get(), "S");
  auto* material = static_cast<TMaterialNode*>(shape->GetAppearance()->FdMaterial->Value());
  // The texture moves out of the material into the MultiTexture, where it takes unit 0.
  EXPECT_EQ(material->FdDiffuseTexture->Value(), nullptr);
  ASSERT_EQ(MultiTextureOf(shape)->FdTexture->Count(), 2);
  EXPECT_EQ(MultiTextureOf(shape)->FdTexture->Items(0)->Name(), "D");
  // The existing MultiTextureCoordinate is kept: its two items, then the projector.
  EXPECT_EQ(MultiCoordOf(shape)->FdTexCoord->Count(), 3);
  // Counted rather than merely found, so a repeated warning would fail. S gives the mapping
  // warning, because its texture names "second" while the first item is "first"; N gives the
  // other, because a PointSet has no texCoord.
  int mappingWarnings = 0, texCoordWarnings = 0;
  for (const auto& w : warnings.Warnings) {
    mappingWarnings += w.Message ==
                       "Mapping for the main texture \"second\" must correspond to the first texCoord item, in order "
                       "for shadow maps to work";
    texCoordWarnings += w.Category == "X3D" &&
                        w.Message == "Geometry node PointSet does not have a texCoord, cannot be shadow maps receiver.";
  }
  EXPECT_EQ(mappingWarnings, 1);
  EXPECT_EQ(texCoordWarnings, 1);

  TShapeNode* physical = ShapeNamed(root.get(), "P");
  ASSERT_EQ(MultiTextureOf(physical)->FdTexture->Count(), 2);
  EXPECT_EQ(MultiTextureOf(physical)->FdTexture->Items(0)->Name(), "B");
}

TEST_F(ShadowMaps, AutomaticProjectionFillsOnlyWhatTheFileLeavesAtZero) {
  TLogCapture log;
  NodeOwner<TX3DRootNode> root = LoadClassicText(
      "#X3D V4.0 utf8\n"
      "DEF Sun DirectionalLight { direction 0 0 -1 shadows TRUE }\n"
      "DEF Set DirectionalLight { direction 0 0 -1 shadows TRUE projectionRectangle 1 2 3 4\n"
      "  projectionLocation 5 6 7 }\n"
      "Transform { translation 0 0 10 children DEF Lamp PointLight { shadows TRUE projectionNear 0.5 } }\n"
      "DEF S Shape { appearance Appearance { } geometry IndexedFaceSet { coordIndex [ 0 1 2 ] } }\n");
  TShapes shapes(root.get());
  shapes.Process(root.get(), true);

  auto* sun = static_cast<TDirectionalLightNode*>(root->TryFindNodeByName(TDirectionalLightNode::StaticClass(), "Sun", false));
  auto* set = static_cast<TDirectionalLightNode*>(root->TryFindNodeByName(TDirectionalLightNode::StaticClass(), "Set", false));
  auto* lamp = static_cast<TPointLightNode*>(root->TryFindNodeByName(TPointLightNode::StaticClass(), "Lamp", false));

  // Looking down -Z at the box [-1, 1]^3: the location 2 * first corner - last corner, the
  // rectangle the box's corners in the light's view from there (up is the orthogonal
  // (0, -1, 0), side -X).
  const TVector3 location = sun->FdProjectionLocation->Value();
  // The first corner along the light is (-1, -1, 1) and the last (1, 1, -1): x is 2 * -1 - 1 = -3,
  // z is 2 * 1 + 1 = 3.
  EXPECT_FLOAT_EQ(location.Data[0], -3);
  EXPECT_FLOAT_EQ(location.Data[1], -3);
  EXPECT_FLOAT_EQ(location.Data[2], 3);
  const TVector4 rectangle = sun->FdProjectionRectangle->Value();
  // Seen from (-3, -3, 3) the box spans 2 .. 4 in x and y; with side -X and up -Y this becomes -4
  // .. -2 on both axes.
  const float expected[4] = {-4, -4, -2, -2};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(rectangle.Data[i], expected[i], 1e-5) << i;
  // The box lies 2 .. 4 along the direction: near 2 / 2, far 4 * 2.
  EXPECT_FLOAT_EQ(sun->FdProjectionNear->Value(), 1);
  // The front and back of the box, at z = 1 and z = -1, are 3 - 1 = 2 and 3 + 1 = 4 away from the
  // location.
  EXPECT_FLOAT_EQ(sun->FdProjectionFar->Value(), 8);
  EXPECT_EQ(log.Count("Auto-calculated directional light source \"DirectionalLight(Sun)\" projectionLocation as"), 1)
      << log.Lines.size();

  // Set in the file: kept.
  EXPECT_EQ(set->FdProjectionRectangle->Value().Data[3], 4);
  // A location given in the file wins over the calculated one, whose x would have been -3 as for
  // Sun.
  EXPECT_EQ(set->FdProjectionLocation->Value().Data[0], 5);

  // The point light 10 above the box (through its Transform): near as given, far twice the
  // farthest corner's distance.
  EXPECT_FLOAT_EQ(lamp->FdProjectionNear->Value(), 0.5f);
  // From (0, 0, 10) the farthest corners are at z = -1: offsets 1, 1, 11 give sqrt(123), about
  // 11.09, so far is about 22.18.
  EXPECT_NEAR(lamp->FdProjectionFar->Value(), 2 * std::sqrt(1.0f + 1 + 121), 1e-4);
  EXPECT_EQ(log.Count("Auto-calculated light source \"PointLight(Lamp)\" projectionNear is"), 1);
}

TEST_F(ShadowMaps, UnnamedLightsGetUniqueNamesAndShapesWithoutNodesOnlyCast) {
  NodeOwner<TX3DRootNode> root = LoadClassicText(
      "#X3D V4.0 utf8\nDirectionalLight { shadows TRUE } DirectionalLight { shadows TRUE }\n"
      "DEF S Shape { appearance Appearance { shadowCaster FALSE } geometry IndexedFaceSet { coordIndex [ 0 1 2 ] } }\n");
  TShapes shapes(root.get());
  // A VRML 1.0-like shape without a Shape node: its box alone makes the casters' box.
  class TNoNodeShape : public TStandInShape {
  public:
    // The box lies off centre and is smaller than the unit box, so the resulting location tells
    // which shapes were counted as casters.
    TNoNodeShape() : TStandInShape(nullptr, TBox3D(TVector3(0, 0, -1), TVector3(1, 1, 0))) {}
    TAbstractShapeNode* Node() override { return nullptr; }
    TAbstractGeometryNode* Geometry(bool) override { return nullptr; }
    TAbstractGeometryNode* OriginalGeometry() override { return nullptr; }
  } noNode;
  shapes.Pointers.push_back(&noNode);
  shapes.Process(root.get(), true);

  TMultiTextureNode* textures = MultiTextureOf(ShapeNamed(root.get(), "S"));
  // shadowCaster FALSE stops S from casting, not from receiving: it still gets a map from each
  // light.
  ASSERT_EQ(textures->FdTexture->Count(), 2);
  // The number is left open, as only its form and the difference between the two names matter.
  const std::regex pattern("Light[0-9]{1,6}_ShadowMap_generated_by_ProcessShadowMapsReceivers");
  EXPECT_TRUE(std::regex_match(textures->FdTexture->Items(0)->Name(), pattern)) << textures->FdTexture->Items(0)->Name();
  EXPECT_NE(textures->FdTexture->Items(0)->Name(), textures->FdTexture->Items(1)->Name());
  // Without a Shape node there is nothing to hold a map or a projector, so the shape is not
  // detached.
  EXPECT_EQ(noNode.Detached, 0);
  // The casters' box is the VRML 1.0 shape's alone (the Shape does not cast): 0 .. 1 along
  // -Z from the location 1 ahead of it.
  auto* light = static_cast<TGeneratedShadowMapNode*>(textures->FdTexture->Items(0))->GetLight();
  // The light has no DEF name, so it is reached through its map. With the box from z = 0 to -1 the
  // location is 2 * 0 + 1 = 1; had S cast too, the box from z = 1 to -1 would have given 2 * 1 + 1
  // = 3.
  auto* directional = static_cast<TDirectionalLightNode*>(light);
  EXPECT_FLOAT_EQ(directional->FdProjectionLocation->Value().Data[2], 1);
}

TEST_F(ShadowMaps, BadBoxesLeaveFiniteProjections) {
  NodeOwner<TX3DRootNode> root = LoadClassicText(
      "#X3D V4.0 utf8\nDEF Sun DirectionalLight { shadows TRUE }\n"
      "DEF Lamp SpotLight { shadows TRUE }\n"
      "DEF S Shape { appearance Appearance { } geometry IndexedFaceSet { coordIndex [ 0 1 2 ] } }\n");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Arithmetic carries the NaN of this one corner into each sum and product it enters, and none of
  // the light fields checked below may end up holding it.
  TShapes shapes(root.get(), TBox3D(TVector3(0, 0, 0), TVector3(nan, 1, 1)));
  shapes.Process(root.get(), true);
  auto* sun = static_cast<TDirectionalLightNode*>(root->TryFindNodeByName(TDirectionalLightNode::StaticClass(), "Sun", false));
  for (float f : sun->FdProjectionRectangle->Value().Data) EXPECT_TRUE(std::isfinite(f));
  for (float f : sun->FdProjectionLocation->Value().Data) EXPECT_TRUE(std::isfinite(f));
  EXPECT_TRUE(std::isfinite(sun->FdProjectionNear->Value()));
  EXPECT_TRUE(std::isfinite(sun->FdProjectionFar->Value()));
  auto* lamp = static_cast<TSpotLightNode*>(root->TryFindNodeByName(TSpotLightNode::StaticClass(), "Lamp", false));
  EXPECT_TRUE(std::isfinite(lamp->FdProjectionNear->Value()));
  EXPECT_TRUE(std::isfinite(lamp->FdProjectionFar->Value()));
  // Strictly less, as a projection needs some depth between its near and far planes.
  EXPECT_LT(lamp->FdProjectionNear->Value(), lamp->FdProjectionFar->Value());
  // Both lights still cast on the shape.
  EXPECT_EQ(MultiTextureOf(ShapeNamed(root.get(), "S"))->FdTexture->Count(), 2);
}

}  // namespace
}  // namespace ostrel
