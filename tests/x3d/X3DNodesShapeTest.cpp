// The Shape component: the shape's appearance access, active children and traversal, the
// Appearance's main texture, LineProperties, the material nodes and their information, the
// VRML 1.0 Material's information, the traverse state's material information, and the alpha
// channel of textures and shapes.
#include <gtest/gtest.h>

#include <climits>

#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"
#include "x3d/nodes/X3DNodesShape.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

class X3DShape : public xt::TNodeClassesTest {};

// Takes points as well as colours, such as the corners of a box. The comparison allows a few units
// in the last place, enough for products like 0.2 * 0.8.
void ExpectColor(const TVector3& expected, const TVector3& actual, const std::string& what = {}) {
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(expected[i], actual[i]) << what << " component " << i;
}

// `node` put into `field` (which then holds it); returns the node.
template <class T>
T* Put(TSFNode* field, const std::string& name = {}) {
  // The local owner lets go on return and the field keeps the node alive. The returned pointer is
  // therefore good as long as the field holds the node; setting another value may end its life.
  NodeOwner<T> node = TX3DNode::Create<T>(name);
  field->SetValue(node.get());
  return node.get();
}
template <class T>
T* Add(TMFNode* field, const std::string& name = {}) {
  // Owned by the list afterwards, as in Put. Order of calls is order in the list, which matters
  // where the first matching shader is expected to win.
  NodeOwner<T> node = TX3DNode::Create<T>(name);
  field->Add(node.get());
  return node.get();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shape and Appearance

TEST_F(X3DShape, ChangeKindsOfTheShapeAndMaterialFields) {
  auto shape = TX3DNode::Create<TShapeNode>();
  auto material = TX3DNode::Create<TMaterialNode>();
  auto physical = TX3DNode::Create<TPhysicalMaterialNode>();
  auto unlit = TX3DNode::Create<TUnlitMaterialNode>();
  auto twoSided = TX3DNode::Create<TTwoSidedMaterialNode>();
  auto material1 = TX3DNode::Create<TMaterialNode_1>();
  // Transparency has a change kind apart from the colours because it can move a shape between
  // opaque and blended drawing; a colour cannot.
  struct TCase {
    TX3DField* Field;
    TX3DChangeKind Change;
  } cases[] = {
      {shape->FdAppearance, TX3DChangeKind::chEverything},
      {shape->FdGeometry, TX3DChangeKind::chEverything},
      {shape->FdOctreeTriangles, TX3DChangeKind::chEverything},
      {shape->FdBboxCenter, TX3DChangeKind::chBBox},
      {shape->FdBboxSize, TX3DChangeKind::chBBox},
      {shape->FdShading, TX3DChangeKind::chVisibleNonGeometry},
      {material->FdTransparency, TX3DChangeKind::chBlending},
      {material->FdDiffuseColor, TX3DChangeKind::chVisibleNonGeometry},
      {physical->FdTransparency, TX3DChangeKind::chBlending},
      {unlit->FdTransparency, TX3DChangeKind::chBlending},
      {twoSided->FdTransparency, TX3DChangeKind::chBlending},
      {twoSided->FdBackTransparency, TX3DChangeKind::chBlending},
      {twoSided->FdBackDiffuseColor, TX3DChangeKind::chVisibleNonGeometry},
      {material1->FdTransparency, TX3DChangeKind::chBlending},
  };
  // The kinds are compared as int so that a failure prints numbers, and the field's node and name
  // say which row is wrong.
  for (const TCase& c : cases)
    EXPECT_EQ(static_cast<int>(c.Change), static_cast<int>(c.Field->Changes()))
        << c.Field->ParentNode()->X3DType() << "." << c.Field->Name();
}

TEST_F(X3DShape, BoxShadingAndAppearanceAccess) {
  auto shape = TX3DNode::Create<TShapeNode>();
  // With no size given there is no box at all, which differs from a box of size zero.
  EXPECT_TRUE(shape->GetBBox().IsEmpty());
  shape->FdBboxCenter->SetValue(TVector3(1, 2, 3));
  shape->FdBboxSize->SetValue(TVector3(2, 4, 6));
  // Centre (1, 2, 3) minus half of (2, 4, 6) is the origin, and plus half is (2, 4, 6).
  ExpectColor(TVector3(0, 0, 0), shape->GetBBox().Data[0]);
  ExpectColor(TVector3(2, 4, 6), shape->GetBBox().Data[1]);
  EXPECT_EQ(0, shape->GetShading());
  shape->FdShading->SetValue("WIREFRAME");
  EXPECT_EQ(3, shape->GetShading());

  // Without an appearance these accessors answer null, so callers may ask a bare shape directly.
  EXPECT_EQ(nullptr, shape->GetAppearanceMaterial());
  EXPECT_EQ(nullptr, shape->GetAppearanceTexture());
  EXPECT_EQ(nullptr, shape->TextureTransform());
  EXPECT_EQ(nullptr, shape->LineProperties());
  EXPECT_EQ(nullptr, shape->GetCommonSurfaceShader());
  auto* appearance = Put<TAppearanceNode>(shape->FdAppearance);
  auto* material = Put<TMaterialNode>(appearance->FdMaterial);
  auto* texture = Put<TImageTextureNode>(appearance->FdTexture);
  auto* transform = Put<TTextureTransformNode>(appearance->FdTextureTransform);
  auto* lines = Put<TLinePropertiesNode>(appearance->FdLineProperties);
  // Placed in front on purpose: the search for a CommonSurfaceShader has to step over other
  // shaders, and then stop at the first match, not at the second one added below.
  Add<TComposedShaderNode>(appearance->FdShaders);
  auto* css = Add<TCommonSurfaceShaderNode>(appearance->FdShaders);
  Add<TCommonSurfaceShaderNode>(appearance->FdShaders);
  EXPECT_EQ(material, shape->GetAppearanceMaterial());
  EXPECT_EQ(texture, shape->GetAppearanceTexture());
  EXPECT_EQ(transform, shape->TextureTransform());
  EXPECT_EQ(lines, shape->LineProperties());
  EXPECT_EQ(css, shape->GetCommonSurfaceShader());
}

TEST_F(X3DShape, SettingTheMaterialOrTextureOfAShape) {
  xt::TRecordingEventsEngine scene;
  // Without an appearance a null value makes none.
  auto shape = TX3DNode::Create<TShapeNode>("S", "file:///models/a.x3d");
  // Creating an appearance just to store null in it would change the scene for nothing.
  shape->SetAppearanceMaterial(nullptr);
  shape->SetAppearanceTexture(nullptr);
  EXPECT_EQ(nullptr, shape->FdAppearance->Value());

  // A material makes a new unnamed appearance with the shape's base URL and scene.
  shape->SetScene(&scene);
  NodeOwner<TMaterialNode> material = TX3DNode::Create<TMaterialNode>();
  // The scene was set first, because the appearance made inside this call copies scene and base
  // URL from the shape.
  shape->SetAppearanceMaterial(material.get());
  TAppearanceNode* appearance = shape->GetAppearance();
  ASSERT_NE(nullptr, appearance);
  EXPECT_EQ("", appearance->Name());
  EXPECT_EQ("file:///models/a.x3d", appearance->BaseUrl());
  EXPECT_EQ(&scene, appearance->Scene());
  EXPECT_EQ(material.get(), appearance->GetMaterial());
  // The scene moved the shape's associations to the new appearance and to its material.
  ASSERT_LE(2u, scene.ShapeTransfers.size());
  // Read from the end, as attaching the scene may have recorded transfers earlier. The order shows
  // the steps of the call: the new appearance goes into the shape first, then the material goes
  // into the appearance.
  const auto& toAppearance = scene.ShapeTransfers[scene.ShapeTransfers.size() - 2];
  const auto& toMaterial = scene.ShapeTransfers.back();
  // Null as the old node: the field was empty, so no associations had to be taken away from a
  // former value.
  EXPECT_EQ(nullptr, toAppearance.OldNode);
  EXPECT_EQ(appearance, toAppearance.NewNode);
  EXPECT_EQ(nullptr, toMaterial.OldNode);
  EXPECT_EQ(material.get(), toMaterial.NewNode);

  // With an appearance, the same appearance receives the value; null clears the material.
  NodeOwner<TImageTextureNode> texture = TX3DNode::Create<TImageTextureNode>();
  shape->SetAppearanceTexture(texture.get());
  EXPECT_EQ(appearance, shape->GetAppearance());
  EXPECT_EQ(texture.get(), appearance->GetTexture());
  shape->SetAppearanceMaterial(nullptr);
  EXPECT_EQ(appearance, shape->GetAppearance());
  EXPECT_EQ(nullptr, appearance->GetMaterial());
  shape->SetScene(nullptr);
  // The appearance received the scene as a pointer of its own, so it is detached separately and
  // not left to the shape.
  appearance->SetScene(nullptr);
}

TEST_F(X3DShape, ActiveChildrenOfShapeAndAppearance) {
  auto shape = TX3DNode::Create<TShapeNode>();
  auto* appearance = Put<TAppearanceNode>(shape->FdAppearance);
  // Without geometry nothing is active, so the appearance's textures are not found.
  auto* texture = Put<TImageTextureNode>(appearance->FdTexture);
  EXPECT_TRUE(xt::ActiveChildren(*shape).empty());
  // The second argument limits the search to active nodes. The texture is part of the graph, but
  // cannot be reached through active children while the geometry is missing.
  EXPECT_FALSE(shape->IsNodePresent(texture, true));
  EXPECT_TRUE(shape->IsNodePresent(texture, false));
  auto* geometry = Put<TTriangleSetNode>(shape->FdGeometry);
  EXPECT_EQ((std::vector<TX3DNode*>{appearance, geometry}), xt::ActiveChildren(*shape));
  EXPECT_TRUE(shape->IsNodePresent(texture, true));

  // The appearance: fill and line properties, material, shaders, texture, texture transform;
  // not the back material, normal map or blend mode.
  auto* transform = Put<TTextureTransformNode>(appearance->FdTextureTransform);
  // The numbers run against the order of adding: shader2 is first in the list and is expected
  // first, so the list's order is kept.
  auto* shader2 = Add<TComposedShaderNode>(appearance->FdShaders);
  auto* shader1 = Add<TComposedShaderNode>(appearance->FdShaders);
  auto* material = Put<TMaterialNode>(appearance->FdMaterial);
  auto* lines = Put<TLinePropertiesNode>(appearance->FdLineProperties);
  auto* fill = Put<TFillPropertiesNode>(appearance->FdFillProperties);
  // These three are set so that their absence from the expected list means something.
  Put<TMaterialNode>(appearance->FdBackMaterial);
  Put<TImageTextureNode>(appearance->FdNormalMap);
  Put<TBlendModeNode>(appearance->FdBlendMode);
  // The fields were filled in a different order, so the sequence expected here is fixed by the
  // appearance and not by the order of assignment.
  EXPECT_EQ((std::vector<TX3DNode*>{fill, lines, material, shader2, shader1, texture, transform}),
            xt::ActiveChildren(*appearance));
}

TEST_F(X3DShape, TraversalMakesTheShapeCurrent) {
  auto group = TX3DNode::Create<TGroupNode>();
  TShapeNode* shapes[2];
  TTriangleSetNode* geometries[2];
  // The group keeps the shapes once they are added. The raw pointers saved here stay good after
  // the local owner is gone, for as long as the group lives.
  for (int i = 0; i < 2; ++i) {
    NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>();
    geometries[i] = Put<TTriangleSetNode>(shape->FdGeometry);
    shapes[i] = shape.get();
    group->AddChildren(shape.get(), true);
  }
  // A node after the shapes, to show that the current shape is taken back when a shape has been
  // left.
  NodeOwner<TTransformNode> after = TX3DNode::Create<TTransformNode>();
  TTransformNode* afterNode = after.get();
  group->AddChildren(after.get(), true);

  std::vector<std::pair<TX3DNode*, TAbstractShapeNode*>> met;
  group->Traverse(TX3DNode::StaticClass(),
                  TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack, const TTraversingInfo*,
                                            bool&) -> void* {
                    // Must be read during the visit, since the top state changes as the walk
                    // enters and leaves nodes.
                    met.push_back({node, stack->Top()->CurrentShape});
                    // Null lets the walk go on. Six visits are expected, and the geometry sees the
                    // same current shape as the shape holding it.
                    return nullptr;
                  }));
  const std::vector<std::pair<TX3DNode*, TAbstractShapeNode*>> expected = {
      {group.get(), nullptr},         {shapes[0], shapes[0]}, {geometries[0], shapes[0]},
      {shapes[1], shapes[1]},         {geometries[1], shapes[1]},
      {afterNode, nullptr}};
  EXPECT_EQ(expected, met);
}

TEST_F(X3DShape, MainTextureOrderAndItsTextureCoordinates) {
  // A geometry whose texture coordinates are mapped "a" (index 0) and "b" (index 1).
  auto geometry = TX3DNode::Create<TTriangleSetNode>();
  // The position in this list is the index that the look-up by mapping returns: "a" is 0 and "b"
  // is 1.
  auto* multi = Put<TMultiTextureCoordinateNode>(geometry->FdTexCoord);
  Add<TTextureCoordinateNode>(multi->FdTexCoord)->FdMapping->SetValue("a");
  Add<TTextureCoordinateNode>(multi->FdTexCoord)->FdMapping->SetValue("b");

  enum TMaterialKind { mkNone, mkMaterial, mkPhysical, mkUnlit };
  struct TCase {
    const char* What;
    bool Shader, ShaderMulti, ShaderDiffuse;
    TMaterialKind Material;
    bool MaterialTexture;
    // Name the material gives for its texture's coordinates: "b" finds index 1, while "zz" is not
    // in the geometry and gives -1 without losing the texture.
    const char* Mapping;
    bool AppearanceTexture;
    // Which texture wins: 'm' the shader's multi-diffuse-alpha, 'd' the shader's diffuse,
    // 't' the material's, 'a' the appearance's, '-' none.
    char Expected;
    // -1 means that no coordinates were selected by name or number, as for the appearance's own
    // texture, which has no mapping here.
    int32_t TexCoordIndex;
  } cases[] = {
      {"shader: multi-diffuse-alpha first", true, true, true, mkMaterial, true, "", true, 'm', 3},
      {"shader: then diffuse", true, false, true, mkMaterial, true, "", true, 'd', 3},
      {"shader without textures: none, even with texture", true, false, false, mkMaterial, true, "", true, '-', -1},
      {"Material diffuseTexture", false, false, false, mkMaterial, true, "b", true, 't', 1},
      {"PhysicalMaterial baseTexture", false, false, false, mkPhysical, true, "a", true, 't', 0},
      {"UnlitMaterial emissiveTexture", false, false, false, mkUnlit, true, "b", true, 't', 1},
      {"a mapping not found still gives the texture", false, false, false, mkMaterial, true, "zz", true, 't', -1},
      {"a material without texture: the appearance's", false, false, false, mkMaterial, false, "", true, 'a', -1},
      {"no material: the appearance's", false, false, false, mkNone, false, "", true, 'a', -1},
      {"nothing", false, false, false, mkNone, false, "", false, '-', -1},
  };
  // A CommonSurfaceShader decides alone, even when it has no texture. Without one, the material's
  // main texture comes next and the appearance's texture last.
  for (const TCase& c : cases) {
    auto appearance = TX3DNode::Create<TAppearanceNode>();
    TX3DNode* multiTexture = nullptr;
    TX3DNode* diffuseTexture = nullptr;
    TX3DNode* materialTexture = nullptr;
    TX3DNode* appearanceTexture = nullptr;
    if (c.Shader) {
      auto* css = Add<TCommonSurfaceShaderNode>(appearance->FdShaders);
      // Returned as it stands: 3 is expected although the geometry has just two sets of
      // coordinates, so callers get no check against the geometry.
      css->FdDiffuseTextureCoordinatesId->SetValue(3);
      if (c.ShaderMulti) multiTexture = Put<TImageTextureNode>(css->FdMultiDiffuseAlphaTexture);
      if (c.ShaderDiffuse) diffuseTexture = Put<TImageTextureNode>(css->FdDiffuseTexture);
    }
    switch (c.Material) {
      case mkMaterial: {
        auto* m = Put<TMaterialNode>(appearance->FdMaterial);
        m->FdDiffuseTextureMapping->SetValue(c.Mapping);
        if (c.MaterialTexture) materialTexture = Put<TImageTextureNode>(m->FdDiffuseTexture);
        // Textures of other roles do not count.
        Put<TImageTextureNode>(m->FdSpecularTexture);
        break;
      }
      case mkPhysical: {
        auto* m = Put<TPhysicalMaterialNode>(appearance->FdMaterial);
        m->FdBaseTextureMapping->SetValue(c.Mapping);
        if (c.MaterialTexture) materialTexture = Put<TImageTextureNode>(m->FdBaseTexture);
        break;
      }
      case mkUnlit: {
        auto* m = Put<TUnlitMaterialNode>(appearance->FdMaterial);
        m->FdEmissiveTextureMapping->SetValue(c.Mapping);
        if (c.MaterialTexture) materialTexture = Put<TImageTextureNode>(m->FdEmissiveTexture);
        break;
      }
      case mkNone: break;
    }
    if (c.AppearanceTexture) appearanceTexture = Put<TImageTextureNode>(appearance->FdTexture);
    // A role that was not filled is still null here, so a wrong row in the table shows up as a
    // mismatch.
    TX3DNode* expected = c.Expected == 'm'   ? multiTexture
                         : c.Expected == 'd' ? diffuseTexture
                         : c.Expected == 't' ? materialTexture
                         : c.Expected == 'a' ? appearanceTexture
                                             : nullptr;
    EXPECT_EQ(expected, appearance->MainTexture()) << c.What;
    // 99 is not an expected index, so the call has to write the output in each case, also when
    // there is no texture.
    int32_t index = 99;
    EXPECT_EQ(expected, appearance->MainTexture(geometry.get(), index)) << c.What;
    EXPECT_EQ(c.TexCoordIndex, index) << c.What;

    // The traverse state answers the same for a shape with this appearance.
    auto shape = TX3DNode::Create<TShapeNode>();
    // The owner gives up its node and the field holds it from here on; `appearance` is empty and
    // must not be used below this line.
    shape->FdAppearance->SetValue(appearance.release());
    TX3DGraphTraverseState state;
    state.CurrentShape = shape.get();
    EXPECT_EQ(expected, state.MainTexture()) << c.What;
    // Set back to 99, otherwise the right answer left over from the call on the appearance would
    // hide one that is not written.
    index = 99;
    EXPECT_EQ(expected, state.MainTextureWithMapping(geometry.get(), index)) << c.What;
    EXPECT_EQ(c.TexCoordIndex, index) << c.What;
  }
}

TEST_F(X3DShape, MaterialPropertyOfTheMainTexturesFileName) {
  // A local that the hook hands out by pointer, so it must outlive the look-ups. Comparing
  // addresses later shows that this very entry was returned.
  TMaterialProperty wall;
  wall.TextureBaseName = "wall";
  wall.NormalMap = "wall_normal.png";
  wall.AlphaChannel = "BLENDING";
  std::vector<std::string> asked;
  MaterialPropertyLookupHook = TMaterialPropertyLookup::Make([&](const std::string& name) -> TMaterialProperty* {
    // Records misses as well as hits, so a look-up for "brick" can be told from no look-up at all.
    asked.push_back(name);
    return name == "wall" ? &wall : nullptr;
  });
  const struct {
    std::string Appearance;
    // The name is the url's last part without folder, extension and fragment: dir/wall.png and
    // clips/wall.mpg#t both give "wall". An empty first url gives no name, even with a good one
    // behind it.
    std::string Asked;  // the name looked up; empty for none
  } cases[] = {
      {"texture ImageTexture { url [ \"dir/wall.png\" \"x.png\" ] }", "wall"},
      {"texture MovieTexture { url \"http://example.org/clips/wall.mpg#t\" }", "wall"},
      {"texture ImageTexture { url [ \"\" \"wall.png\" ] }", ""},  // the first item decides
      {"texture ImageTexture { }", ""},
      {"texture PixelTexture { }", ""},
      {"material Material { diffuseTexture ImageTexture { url \"brick.jpg\" } } texture ImageTexture { url "
       "\"wall.png\" }",
       "brick"},
      {"shaders CommonSurfaceShader { } texture ImageTexture { url \"wall.png\" }", ""},
  };
  for (const auto& c : cases) {
    // Must come before the loading, which does a look-up of its own that is counted below.
    asked.clear();
    NodeOwner<TX3DRootNode> root = xt::LoadClassicText("#X3D V4.0 utf8\nShape { appearance DEF A Appearance { " +
                                                       c.Appearance + " } }\n");
    auto* appearance = xt::FindNamed<TAppearanceNode>(root.get(), "A");
    ASSERT_NE(appearance, nullptr) << c.Appearance;
    // Once when read (ParseAfter), once asked here.
    const TMaterialProperty* property = appearance->MaterialProperty();
    EXPECT_EQ(property, c.Asked == "wall" ? &wall : nullptr) << c.Appearance;
    // The same name twice, from reading and from asking: the answer is looked up anew and not
    // remembered by the appearance.
    const std::vector<std::string> expected =
        c.Asked.empty() ? std::vector<std::string>() : std::vector<std::string>{c.Asked, c.Asked};
    EXPECT_EQ(asked, expected) << c.Appearance;
    // What was read took the entry's normal map and alpha channel.
    auto* normalMap = dynamic_cast<TImageTextureNode*>(appearance->FdNormalMap->Value());
    EXPECT_EQ(normalMap != nullptr, property != nullptr) << c.Appearance;
    if (normalMap) {
      // The entry's file name is relative, so the new texture needs the base URL of the appearance
      // to be found.
      EXPECT_EQ(normalMap->BaseUrl(), appearance->BaseUrl());
      EXPECT_EQ(normalMap->FdUrl->Items()[0], "wall_normal.png");
    }
    // The entry follows the main texture, not this field: in the brick and CommonSurfaceShader
    // cases wall.png stands here, and the alpha channel still remains AUTO.
    if (auto* texture = dynamic_cast<TAbstractSingleTextureNode*>(appearance->FdTexture->Value())) {
      EXPECT_EQ(texture->FdAlphaChannel->Value(), property ? "BLENDING" : "AUTO") << c.Appearance;
    }
  }

  // A normal map given in the file stays.
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(
      "#X3D V4.0 utf8\nShape { appearance DEF A Appearance { texture ImageTexture { url \"wall.png\" } "
      "normalMap DEF Mine ImageTexture { url \"mine.png\" } } }\n");
  // The texture matches the "wall" entry in this scene as well, but the entry only fills a
  // normalMap that is empty.
  EXPECT_EQ(xt::FindNamed<TAppearanceNode>(root.get(), "A")->FdNormalMap->Value(),
            xt::FindNamed<TImageTextureNode>(root.get(), "Mine"));
  // The hook is global and its function refers to locals of this test, so it must not stay set
  // after the test ends.
  MaterialPropertyLookupHook = nullptr;
  // Without the registry's look-up no texture has an entry.
  EXPECT_EQ(xt::FindNamed<TAppearanceNode>(root.get(), "A")->MaterialProperty(), nullptr);
}

TEST_F(X3DShape, LineTypeMapping) {
  struct TCase {
    // The field counts from 1 and the result from 0: 1 gives 0 and 5 gives 4. Values outside 1 to
    // 5 fall back to 0. INT32_MIN is here because subtracting 1 before the range check would
    // overflow.
    int32_t LineTypeField, LineType;
  } cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {0, 0}, {6, 0}, {-1, 0}, {INT32_MAX, 0}, {INT32_MIN, 0}};
  auto lines = TX3DNode::Create<TLinePropertiesNode>();
  EXPECT_EQ(0, lines->LineType());
  for (const TCase& c : cases) {
    lines->FdLinetype->SetValue(c.LineTypeField);
    EXPECT_EQ(c.LineType, lines->LineType()) << "linetype " << c.LineTypeField;
  }
}

// ---------------------------------------------------------------------------------------------
// Materials

TEST_F(X3DShape, MaterialInformationOfAMaterialNode) {
  auto material = TX3DNode::Create<TMaterialNode>();
  auto* info = dynamic_cast<TPhongMaterialInfo*>(material->MaterialInfo());
  ASSERT_NE(nullptr, info);
  // The information object is made once and kept, so callers may hold the pointer and compare it.
  EXPECT_EQ(info, material->MaterialInfo());
  EXPECT_EQ(material.get(), info->Node());
  // Defaults.
  ExpectColor(TVector3(0.8f, 0.8f, 0.8f), info->DiffuseColor(), "diffuse");
  // Ambient is a product: the default intensity 0.2 times diffuse 0.8 is 0.16.
  ExpectColor(TVector3(0.16f, 0.16f, 0.16f), info->AmbientColor(), "ambient");
  ExpectColor(TVector3(0, 0, 0), info->EmissiveColor(), "emissive");
  ExpectColor(TVector3(0, 0, 0), info->ReflSpecular(), "reflSpecular");
  // With an empty reflDiffuse list the diffuse colour answers, and with an empty reflSpecular list
  // the mirror colour.
  ExpectColor(TVector3(0.8f, 0.8f, 0.8f), info->ReflDiffuse(), "reflDiffuse");
  ExpectColor(TVector3(0, 0, 0), info->TransSpecular(), "transSpecular");
  ExpectColor(TVector3(0, 0, 0), info->TransDiffuse(), "transDiffuse");
  // The exponent is shininess times 128: 0.2 * 128 = 25.6.
  EXPECT_FLOAT_EQ(25.6f, info->ShininessExp());
  EXPECT_EQ(1000000.0f, info->ReflSpecularExp());
  EXPECT_FALSE(info->PureEmissive());

  // Each answer is read from the fields at the time of the call.
  material->FdDiffuseColor->SetValue(TVector3(0.5f, 1, 0));
  material->FdAmbientIntensity->SetValue(0.5f);
  material->FdMirror->SetValue(0.25f);
  material->FdTransparency->SetValue(0.5f);
  material->FdShininess->SetValue(1.5f);
  material->FdReflSpecularExp->SetValue(7);
  material->FdTransSpecularExp->SetValue(9);
  // Intensity 0.5 times the new diffuse (0.5, 1, 0).
  ExpectColor(TVector3(0.25f, 0.5f, 0), info->AmbientColor(), "ambient");
  ExpectColor(TVector3(0.25f, 0.25f, 0.25f), info->MirrorColor(), "mirror");
  ExpectColor(TVector3(0.25f, 0.25f, 0.25f), info->ReflSpecular(), "reflSpecular default");
  // Transparency 0.5 times diffuse (0.5, 1, 0); with the default transparency of 0 the same rule
  // gave black above.
  ExpectColor(TVector3(0.25f, 0.5f, 0), info->TransDiffuse(), "transDiffuse default");
  EXPECT_FLOAT_EQ(0.5f, info->Opacity());
  // Shininess was set to 1.5 and is clamped to 1 before the multiplication; unclamped the result
  // would be 192.
  EXPECT_FLOAT_EQ(128, info->ShininessExp());
  EXPECT_EQ(7.0f, info->ReflSpecularExp());
  EXPECT_EQ(9.0f, info->TransSpecularExp());
  // A non-empty list gives its first item.
  material->FdReflSpecular->Items().Add(TVector3(1, 0, 0));
  // A second item, there to show that it is ignored.
  material->FdReflSpecular->Items().Add(TVector3(0, 1, 0));
  material->FdReflDiffuse->Items().Add(TVector3(0, 0, 1));
  material->FdTransSpecular->Items().Add(TVector3(0.1f, 0.1f, 0.1f));
  material->FdTransDiffuse->Items().Add(TVector3(0.2f, 0.2f, 0.2f));
  ExpectColor(TVector3(1, 0, 0), info->ReflSpecular(), "reflSpecular");
  ExpectColor(TVector3(0, 0, 1), info->ReflDiffuse(), "reflDiffuse");
  ExpectColor(TVector3(0.1f, 0.1f, 0.1f), info->TransSpecular(), "transSpecular");
  ExpectColor(TVector3(0.2f, 0.2f, 0.2f), info->TransDiffuse(), "transDiffuse");

  // The setters send through the fields: in a scene, the change is reported.
  xt::TRecordingEventsEngine scene;
  material->SetScene(&scene);
  // Called through the information object, but it must go through the node's field, or the scene
  // would not hear of the change.
  info->SetDiffuseColor(TVector3(0, 0, 1));
  info->SetSpecularColor(TVector3(1, 1, 0));
  // The recording scene is declared after the material and destroyed before it, so the link is cut
  // here.
  material->SetScene(nullptr);
  ExpectColor(TVector3(0, 0, 1), material->FdDiffuseColor->Value());
  ExpectColor(TVector3(1, 1, 0), material->FdSpecularColor->Value());
  EXPECT_EQ(1, scene.ChangesOf(material->FdDiffuseColor));
  EXPECT_EQ(1, scene.ChangesOf(material->FdSpecularColor));

  // Black ambient, diffuse and specular: the material only emits.
  material->FdDiffuseColor->SetValue(TVector3(0, 0, 0));
  // Ambient needs no step of its own: it is intensity times diffuse, 0.5 * 0 = 0, so two black
  // fields are enough.
  material->FdSpecularColor->SetValue(TVector3(0, 0, 0));
  EXPECT_TRUE(info->PureEmissive());
}

TEST_F(X3DShape, PhysicalAndUnlitMaterialInformation) {
  auto physical = TX3DNode::Create<TPhysicalMaterialNode>();
  auto* p = dynamic_cast<TPhysicalMaterialInfo*>(physical->MaterialInfo());
  ASSERT_NE(nullptr, p);
  ExpectColor(TVector3(1, 1, 1), p->BaseColor(), "base");
  // The main colour of a physical material is its base colour; for the unlit one below it is the
  // emissive colour. Code that asks for MainColor need not know the kind of material.
  ExpectColor(TVector3(1, 1, 1), p->MainColor(), "main");
  EXPECT_EQ(1.0f, p->Metallic());
  EXPECT_EQ(1.0f, p->Roughness());
  physical->FdBaseColor->SetValue(TVector3(0.5f, 0.25f, 0));
  physical->FdMetallic->SetValue(0.125f);
  physical->FdRoughness->SetValue(0.75f);
  physical->FdEmissiveColor->SetValue(TVector3(0, 1, 0));
  physical->FdTransparency->SetValue(0.25f);
  ExpectColor(TVector3(0.5f, 0.25f, 0), p->MainColor(), "main");
  ExpectColor(TVector3(0, 1, 0), p->EmissiveColor(), "emissive");
  EXPECT_EQ(0.125f, p->Metallic());
  EXPECT_EQ(0.75f, p->Roughness());
  // Opacity is 1 minus transparency: 1 - 0.25.
  EXPECT_FLOAT_EQ(0.75f, p->Opacity());

  auto unlit = TX3DNode::Create<TUnlitMaterialNode>();
  auto* u = dynamic_cast<TUnlitMaterialInfo*>(unlit->MaterialInfo());
  ASSERT_NE(nullptr, u);
  EXPECT_EQ(u, unlit->MaterialInfo());
  unlit->FdEmissiveColor->SetValue(TVector3(0.5f, 0, 0));
  // The far end of the range: full transparency gives an opacity of exactly 0.
  unlit->FdTransparency->SetValue(1);
  ExpectColor(TVector3(0.5f, 0, 0), u->MainColor(), "unlit main");
  EXPECT_EQ(0.0f, u->Opacity());
}

TEST_F(X3DShape, UnlitMaterialIsWhiteUnlessToldOtherwise) {
  struct TCase {
    const char* What;
    // A plain function pointer, which works because the lambdas in the table capture nothing. The
    // scene is thus loaded inside the loop, one case at a time.
    NodeOwner<TX3DRootNode> (*Load)();
    TVector3 Emissive;
  } cases[] = {
      {"classic, no emissiveColor",
       [] { return xt::LoadClassicText("#X3D V4.0 utf8\nShape { appearance Appearance { material UnlitMaterial { } } }"); },
       {1, 1, 1}},
      {"XML, no emissiveColor",
       [] {
         return xt::LoadXmlText(
             "<X3D version='4.0'><Scene><Shape><Appearance><UnlitMaterial/></Appearance></Shape></Scene></X3D>");
       },
       {1, 1, 1}},
      {"classic, emissiveColor given",
       [] {
         return xt::LoadClassicText(
             "#X3D V4.0 utf8\nShape { appearance Appearance { material UnlitMaterial { emissiveColor 0 0.5 0 } } }");
       },
       {0, 0.5f, 0}},
  };
  for (const TCase& c : cases) {
    NodeOwner<TX3DRootNode> root = c.Load();
    // The Shape is the first child of the root in the three texts; the cast gives null if
    // something else was read there.
    auto* shape = dynamic_cast<TShapeNode*>(root->FdChildren->Items(0));
    ASSERT_NE(nullptr, shape) << c.What;
    auto* unlit = dynamic_cast<TUnlitMaterialNode*>(shape->GetAppearanceMaterial());
    ASSERT_NE(nullptr, unlit) << c.What;
    ExpectColor(c.Emissive, unlit->MaterialInfo()->EmissiveColor(), c.What);
    // For an unlit material the emissive colour is also the main one, so a black default would
    // make such shapes black unless the file gave a colour.
    ExpectColor(c.Emissive, unlit->MaterialInfo()->MainColor(), c.What);
  }
  // White is the default too: a new node is written without emissiveColor.
  auto unlit = TX3DNode::Create<TUnlitMaterialNode>();
  // The writer leaves out fields equal to their default. Default and initial value must both be
  // white: if they differed, a plain new node would be written with an emissiveColor.
  EXPECT_TRUE(unlit->FdEmissiveColor->EqualsDefaultValue());
  EXPECT_EQ(std::string::npos, xt::NodeText(*unlit, TX3DFileEncoding::feClassic).find("emissiveColor"));
  // Other one-sided materials stay black.
  ExpectColor(TVector3(0, 0, 0), TX3DNode::Create<TMaterialNode>()->MaterialInfo()->EmissiveColor(), "Material");
}

TEST_F(X3DShape, TwoSidedMaterialUsesTheFrontValuesAndWarnsOnce) {
  // The name is needed later, as it appears in the warning as TwoSidedMaterial(TS).
  auto material = TX3DNode::Create<TTwoSidedMaterialNode>("TS");
  auto* info = dynamic_cast<TPhongMaterialInfo*>(material->MaterialInfo());
  ASSERT_NE(nullptr, info);
  material->FdDiffuseColor->SetValue(TVector3(1, 0, 0));
  // The back colour and back transparency differ from the front ones, so an answer taken from the
  // wrong side would be seen.
  material->FdBackDiffuseColor->SetValue(TVector3(0, 0, 1));
  material->FdAmbientIntensity->SetValue(0.5f);
  material->FdSpecularColor->SetValue(TVector3(0, 1, 0));
  material->FdEmissiveColor->SetValue(TVector3(0, 0, 0.5f));
  material->FdShininess->SetValue(0.5f);
  material->FdTransparency->SetValue(0.25f);
  material->FdBackTransparency->SetValue(0.75f);
  {
    xt::TWarningCatcher warnings;
    ExpectColor(TVector3(1, 0, 0), info->DiffuseColor(), "diffuse");
    EXPECT_TRUE(warnings.Warnings.empty());  // separateBackColor FALSE
  }
  // Computed from the front values like a one-sided material: 0.5 * (1, 0, 0).
  ExpectColor(TVector3(0.5f, 0, 0), info->AmbientColor(), "ambient");
  ExpectColor(TVector3(0, 1, 0), info->SpecularColor(), "specular");
  ExpectColor(TVector3(0, 0, 0.5f), info->EmissiveColor(), "emissive");
  ExpectColor(TVector3(0, 0, 0), info->MirrorColor(), "mirror");
  ExpectColor(TVector3(0, 0, 0), info->ReflSpecular(), "reflSpecular");
  // The front transparency of 0.25 in the three components.
  ExpectColor(TVector3(0.25f, 0.25f, 0.25f), info->TransSpecular(), "transSpecular");
  EXPECT_FLOAT_EQ(64, info->ShininessExp());
  // 1 - 0.25 from the front; the back transparency of 0.75 would have given 0.25.
  EXPECT_FLOAT_EQ(0.75f, info->Opacity());
  EXPECT_EQ(1000000.0f, info->TransSpecularExp());

  material->FdSeparateBackColor->SetValue(true);
  xt::TWarningCatcher warnings;
  // Ten reads in all, as drawing would repeat them frame after frame, and one warning in total.
  // DiffuseColor and MainColor therefore share the same "already warned" state.
  for (int frame = 0; frame < 5; ++frame) {
    ExpectColor(TVector3(1, 0, 0), info->DiffuseColor(), "diffuse");
    ExpectColor(TVector3(1, 0, 0), info->MainColor(), "main");
  }
  ASSERT_EQ(1u, warnings.Warnings.size());
  EXPECT_EQ("", warnings.Warnings[0].Category);
  EXPECT_EQ("TwoSidedMaterial X3D node (TwoSidedMaterial(TS)) with SeparateBackColor = true is not supported yet",
            warnings.Warnings[0].Message);
  info->SetDiffuseColor(TVector3(0, 1, 1));
  ExpectColor(TVector3(0, 1, 1), material->FdDiffuseColor->Value());
  // The setter writes the front colour and leaves the back one as it was.
  ExpectColor(TVector3(0, 0, 1), material->FdBackDiffuseColor->Value());

  // Each material warns for itself.
  auto other = TX3DNode::Create<TTwoSidedMaterialNode>();
  other->FdSeparateBackColor->SetValue(true);
  // The results are not used; the calls are made for the warning. The total of 2 is one from the
  // first material and one from this one.
  other->MaterialInfo()->MainColor();
  other->MaterialInfo()->MainColor();
  EXPECT_EQ(2u, warnings.Warnings.size());
}

TEST_F(X3DShape, VRML1MaterialInformationPerIndex) {
  auto material = TX3DNode::Create<TMaterialNode_1>();
  // The list is emptied first, since it starts with a default item that would otherwise sit at
  // index 0.
  material->FdDiffuseColor->Items().Clear();
  material->FdDiffuseColor->Items().Add(TVector3(1, 0, 0));
  material->FdDiffuseColor->Items().Add(TVector3(0, 1, 0));
  material->FdTransparency->Items().Clear();  // empty: the default 0
  material->FdMirror->Items().Clear();
  material->FdMirror->Items().Add(0.5f);
  material->FdReflDiffuse->Items().Add(TVector3(0, 0, 1));
  struct TCase {
    // An index outside the list is brought to its nearest end: 2 and INT32_MAX read the last item,
    // green, and -5 reads the first, red. Files may have fewer materials than the indexes ask for.
    int32_t Index;
    TVector3 Diffuse;
  } cases[] = {{0, {1, 0, 0}}, {1, {0, 1, 0}}, {2, {0, 1, 0}}, {INT32_MAX, {0, 1, 0}}, {-5, {1, 0, 0}}};
  for (const TCase& c : cases) {
    TPhongMaterialInfo* info = material->GetMaterialInfo(c.Index);
    const std::string what = "index " + std::to_string(c.Index);
    // Asking twice with one index gives the same object, so the pointer may be kept.
    EXPECT_EQ(info, material->GetMaterialInfo(c.Index)) << what;
    EXPECT_EQ(material.get(), info->Node()) << what;
    ExpectColor(c.Diffuse, info->DiffuseColor(), what + " diffuse");
    // VRML 1.0 has an ambient colour of its own here: 0.2 is read directly and is not multiplied
    // by the red or green diffuse.
    ExpectColor(TVector3(0.2f, 0.2f, 0.2f), info->AmbientColor(), what + " ambient");
    EXPECT_EQ(0.0f, info->Transparency()) << what;
    // The mirror list has one item, so it answers for the other indexes too, by the same rule as
    // the diffuse list.
    ExpectColor(TVector3(0.5f, 0.5f, 0.5f), info->MirrorColor(), what + " mirror");
    ExpectColor(TVector3(0.5f, 0.5f, 0.5f), info->ReflSpecular(), what + " reflSpecular default");
    ExpectColor(TVector3(0, 0, 1), info->ReflDiffuse(), what + " reflDiffuse");
    ExpectColor(TVector3(0, 0, 0), info->TransDiffuse(), what + " transDiffuse default");
    EXPECT_FLOAT_EQ(25.6f, info->ShininessExp()) << what;
    EXPECT_EQ(1000000.0f, info->ReflSpecularExp()) << what;
  }
  // Negative indexes share the object of index 0 and get none of their own.
  EXPECT_EQ(material->GetMaterialInfo(0), material->GetMaterialInfo(-5));
  // Setting a colour leaves the one-item list.
  material->GetMaterialInfo(1)->SetDiffuseColor(TVector3(0.5f, 0.5f, 0));
  // The setter was called for index 1 but replaces the whole list of two by a single colour, so
  // index 0 reads the new colour as well. Per-index colours do not survive it.
  ASSERT_EQ(1, material->FdDiffuseColor->Items().Count());
  ExpectColor(TVector3(0.5f, 0.5f, 0), material->GetMaterialInfo(0)->DiffuseColor(), "after set");
  material->GetMaterialInfo(0)->SetSpecularColor(TVector3(1, 1, 1));
  ASSERT_EQ(1, material->FdSpecularColor->Items().Count());
  // Index 3 lies past the single item left by the setter and reads that item.
  ExpectColor(TVector3(1, 1, 1), material->GetMaterialInfo(3)->SpecularColor(), "specular");
}

TEST_F(X3DShape, TraverseStateMaterialInformation) {
  TX3DGraphTraverseState state;
  // Without a shape: index 0 of the VRML 1.0 Material in effect (the default one first).
  auto* defaultMaterial = dynamic_cast<TMaterialNode_1*>(state.VRML1Nodes().Node(TVRML1StateNode::vsMaterial));
  ASSERT_NE(nullptr, defaultMaterial);
  // Comparing pointers is enough, because a node returns the same information object for the same
  // index.
  EXPECT_EQ(defaultMaterial->GetMaterialInfo(0), state.MaterialInfo());
  auto material1 = TX3DNode::Create<TMaterialNode_1>();
  state.VRML1Nodes().PutNode(TVRML1StateNode::vsMaterial, material1.get());
  EXPECT_EQ(material1->GetMaterialInfo(0), state.MaterialInfo());

  // With a shape: its appearance's material; none without appearance or material.
  auto shape = TX3DNode::Create<TShapeNode>();
  state.CurrentShape = shape.get();
  // material1 is still in the VRML 1.0 state, yet the answer is null: once there is a current
  // shape, the old state is not a fallback.
  EXPECT_EQ(nullptr, state.MaterialInfo());
  auto* appearance = Put<TAppearanceNode>(shape->FdAppearance);
  EXPECT_EQ(nullptr, state.MaterialInfo());
  auto* material = Put<TPhysicalMaterialNode>(appearance->FdMaterial);
  EXPECT_EQ(material->MaterialInfo(), state.MaterialInfo());
  // A CommonSurfaceShader among the shaders wins over the material (the first one of them).
  Add<TComposedShaderNode>(appearance->FdShaders);
  auto* shader = Add<TCommonSurfaceShaderNode>(appearance->FdShaders);
  Add<TCommonSurfaceShaderNode>(appearance->FdShaders);
  EXPECT_EQ(shader->MaterialInfo(), state.MaterialInfo());
  // The slot was given a node that this test owns, so it is emptied before that node goes away;
  // `state` is declared first and lives longer.
  state.VRML1Nodes().PutNode(TVRML1StateNode::vsMaterial, nullptr);
}

TEST_F(X3DShape, CommonSurfaceShaderMaterialInformation) {
  auto shader = TX3DNode::Create<TCommonSurfaceShaderNode>();
  TCommonSurfaceShaderNode::TCommonSurfaceShaderInfo* info = shader->MaterialInfo();
  ASSERT_NE(nullptr, info);
  // The node counts as a Phong material, so code written for Phong information can use it without
  // knowing the shader.
  EXPECT_TRUE(info->Is<TPhongMaterialInfo>());
  EXPECT_EQ(info, shader->MaterialInfo());
  EXPECT_EQ(shader.get(), info->Node());
  // A fresh node.
  EXPECT_FLOAT_EQ(0, info->Transparency());
  ExpectColor(TVector3(0.8f, 0.8f, 0.8f), info->DiffuseColor(), "diffuse");
  ExpectColor(TVector3(0.8f, 0.8f, 0.8f), info->MainColor(), "main");
  EXPECT_FLOAT_EQ(0.2f, info->Shininess());
  ExpectColor(TVector3(0.2f, 0.2f, 0.2f), info->AmbientColor(), "ambient");

  // Every answer is read from its factor at the time of the call.
  shader->FdAlphaFactor->SetValue(0.25f);
  shader->FdEmissiveFactor->SetValue(TVector3(0.1f, 0.2f, 0.3f));
  shader->FdAmbientFactor->SetValue(TVector3(0.5f, 0, 0));
  shader->FdShininessFactor->SetValue(0.75f);
  shader->FdReflectionFactor->SetValue(TVector3(0, 0.5f, 0));
  shader->FdTransmissionFactor->SetValue(TVector3(0, 0, 0.5f));
  shader->FdDiffuseFactor->SetValue(TVector3(1, 0.5f, 0.5f));
  EXPECT_FLOAT_EQ(0.75f, info->Transparency());
  EXPECT_FLOAT_EQ(0.25f, info->Opacity());
  ExpectColor(TVector3(0.1f, 0.2f, 0.3f), info->EmissiveColor(), "emissive");
  // Ambient is a factor of its own here and is not derived from the diffuse colour, unlike in
  // Material.
  ExpectColor(TVector3(0.5f, 0, 0), info->AmbientColor(), "ambient");
  EXPECT_FLOAT_EQ(0.75f, info->Shininess());
  // The same scale as for Material: 0.75 * 128 = 96.
  EXPECT_FLOAT_EQ(96, info->ShininessExp());
  ExpectColor(TVector3(0, 0.5f, 0), info->MirrorColor(), "mirror");
  ExpectColor(TVector3(0, 0.5f, 0), info->ReflSpecular(), "reflSpecular from the mirror colour");
  ExpectColor(TVector3(1, 0.5f, 0.5f), info->ReflDiffuse(), "reflDiffuse from the diffuse colour");
  ExpectColor(TVector3(0, 0, 0.5f), info->TransparencyColor(), "transmission");
  ExpectColor(TVector3(0, 0, 0.5f), info->TransSpecular(), "transSpecular from the transmission");
  // A product by component: transmission (0, 0, 0.5) times diffuse (1, 0.5, 0.5) is (0, 0, 0.25).
  ExpectColor(TVector3(0, 0, 0.25f), info->TransDiffuse(), "transDiffuse");
  EXPECT_EQ(TPhongMaterialInfo::DefaultSpecularExp, info->TransSpecularExp());

  // The setters send through diffuseFactor and specularFactor: the scene hears of them.
  xt::TRecordingEventsEngine scene;
  shader->SetScene(&scene);
  info->SetDiffuseColor(TVector3(0, 0, 1));
  info->SetSpecularColor(TVector3(1, 1, 0));
  // Cut before the checks, as the scene is destroyed ahead of the shader; the recorded changes
  // remain readable.
  shader->SetScene(nullptr);
  ExpectColor(TVector3(0, 0, 1), shader->FdDiffuseFactor->Value(), "diffuseFactor");
  ExpectColor(TVector3(1, 1, 0), shader->FdSpecularFactor->Value(), "specularFactor");
  ExpectColor(TVector3(1, 1, 0), info->SpecularColor(), "specular");
  EXPECT_EQ(1, scene.ChangesOf(shader->FdDiffuseFactor));
  EXPECT_EQ(1, scene.ChangesOf(shader->FdSpecularFactor));
}

TEST_F(X3DShape, CommonSurfaceShaderTransparencyMakesTheShapeBlend) {
  auto shape = TX3DNode::Create<TShapeNode>();
  auto* appearance = Put<TAppearanceNode>(shape->FdAppearance);
  // An opaque material beside the shader: if the material were asked, the shape would stay
  // unblended after the change below.
  Put<TMaterialNode>(appearance->FdMaterial);
  auto* shader = Add<TCommonSurfaceShaderNode>(appearance->FdShaders);
  TX3DGraphTraverseState state;
  state.CurrentShape = shape.get();
  EXPECT_EQ(TAlphaChannel::acNone, ShapeAlphaChannel(state, nullptr));
  // The traverse state is the same as before, so the alpha channel is worked out from the fields
  // at the time of the call.
  shader->FdAlphaFactor->SetValue(0.5f);
  EXPECT_EQ(TAlphaChannel::acBlending, ShapeAlphaChannel(state, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Alpha channels

TEST_F(X3DShape, TextureAlphaChannels) {
  auto image = TX3DNode::Create<TImageTextureNode>();
  // No image has been loaded, so the data has no alpha of its own to report; this is what AUTO
  // falls back to in the table below.
  EXPECT_EQ(TAlphaChannel::acNone, image->AlphaChannelData());
  struct TCase {
    const char* Field;
    TAlphaChannel Final;
  } cases[] = {{"AUTO", TAlphaChannel::acNone},
               {"NONE", TAlphaChannel::acNone},
               {"TEST", TAlphaChannel::acTest},
               {"BLENDING", TAlphaChannel::acBlending}};
  for (const TCase& c : cases) {
    // Named values override what the data says. AUTO is the one that leaves the decision to the
    // data, which is none here.
    image->FdAlphaChannel->SetValue(c.Field);
    EXPECT_EQ(c.Final, image->AlphaChannelFinal()) << c.Field;
  }
  // MultiTexture: the highest of its single textures.
  auto multi = TX3DNode::Create<TMultiTextureNode>();
  EXPECT_EQ(TAlphaChannel::acNone, multi->AlphaChannelFinal());
  Add<TImageTextureNode>(multi->FdTexture);
  Add<TPixelTextureNode>(multi->FdTexture)->FdAlphaChannel->SetValue("TEST");
  // TEST was set by a field on one of the inner textures, so the multi-texture collects their
  // final answers, not just what their images contain.
  EXPECT_EQ(TAlphaChannel::acTest, multi->AlphaChannelData());
  EXPECT_EQ(TAlphaChannel::acTest, multi->AlphaChannelFinal());
  // Blending outranks testing, which outranks none: one blending texture is enough to change the
  // whole.
  Add<TImageTextureNode>(multi->FdTexture)->FdAlphaChannel->SetValue("BLENDING");
  EXPECT_EQ(TAlphaChannel::acBlending, multi->AlphaChannelFinal());
}

TEST_F(X3DShape, ShapeAlphaChannelPrecedence) {
  using enum TAlphaChannel;
  struct TCase {
    const char* What;
    const char* AlphaMode;
    const char* AlphaChannel;
    // Compared with a small threshold and not with 0: 0.0001 still counts as opaque, so rounding
    // does not push a shape into blending.
    float Transparency;
    bool RGBAColors;
    // Kept apart from "NONE": null leaves the texture field empty, while "NONE" puts in a texture
    // without alpha.
    const char* TextureAlpha;  // null: no texture
    TAlphaChannel Expected;
  } cases[] = {
      {"alphaMode OPAQUE over everything", "OPAQUE", "BLENDING", 0.5f, true, "BLENDING", acNone},
      {"alphaMode MASK", "MASK", "NONE", 0.5f, false, nullptr, acTest},
      {"alphaMode BLEND", "BLEND", "NONE", 0, false, nullptr, acBlending},
      {"alphaChannel NONE over transparency", "AUTO", "NONE", 0.5f, true, "BLENDING", acNone},
      {"alphaChannel TEST", "AUTO", "TEST", 0.5f, false, nullptr, acTest},
      {"alphaChannel BLENDING", "AUTO", "BLENDING", 0, false, nullptr, acBlending},
      {"a transparent material", "AUTO", "AUTO", 0.5f, false, "TEST", acBlending},
      {"transparency at the threshold", "AUTO", "AUTO", 0.0001f, false, nullptr, acNone},
      {"RGBA colours", "AUTO", "AUTO", 0, true, "TEST", acBlending},
      {"a blending texture", "AUTO", "AUTO", 0, false, "BLENDING", acBlending},
      {"an alpha-tested texture", "AUTO", "AUTO", 0, false, "TEST", acTest},
      {"an opaque texture", "AUTO", "AUTO", 0, false, "NONE", acNone},
      {"nothing", "AUTO", "AUTO", 0, false, nullptr, acNone},
  };
  // The rows follow the order of decision: alphaMode, then alphaChannel, then the material's
  // transparency, then RGBA colours, then the main texture. Rows for an early step also set later
  // ones, such as a BLENDING texture under OPAQUE, to show that those are not reached.
  for (const TCase& c : cases) {
    auto shape = TX3DNode::Create<TShapeNode>();
    auto* appearance = Put<TAppearanceNode>(shape->FdAppearance);
    appearance->FdAlphaMode->SetValue(c.AlphaMode);
    appearance->FdAlphaChannel->SetValue(c.AlphaChannel);
    Put<TMaterialNode>(appearance->FdMaterial)->FdTransparency->SetValue(c.Transparency);
    if (c.TextureAlpha) Put<TImageTextureNode>(appearance->FdTexture)->FdAlphaChannel->SetValue(c.TextureAlpha);
    auto* geometry = Put<TTriangleSetNode>(shape->FdGeometry);
    // The colour node stays empty in both branches, so its class alone decides, not the alpha
    // values in it.
    if (c.RGBAColors) Put<TColorRGBANode>(geometry->FdColor);
    else Put<TColorNode>(geometry->FdColor);
    TX3DGraphTraverseState state;
    state.CurrentShape = shape.get();
    EXPECT_EQ(c.Expected, ShapeAlphaChannel(state, geometry)) << c.What;
  }

  // A shape without appearance, and without geometry.
  auto bare = TX3DNode::Create<TShapeNode>();
  TX3DGraphTraverseState state;
  state.CurrentShape = bare.get();
  // With nothing to ask, neither appearance nor geometry, the answer is none and not an error.
  EXPECT_EQ(acNone, ShapeAlphaChannel(state, nullptr));

  // VRML 1.0 (no shape node): blending only when every transparency is above the threshold;
  // the Texture2 in effect counts as the main texture.
  struct TVRML1Case {
    // All values must be above the threshold: {0.5, 0.7} blends, {0.5, 0} does not. An empty list
    // does not blend either, although "every item" would be true of it.
    std::vector<float> Transparency;
    TAlphaChannel Expected;
  } vrml1Cases[] = {{{0.5f, 0.7f}, acBlending}, {{0.5f, 0}, acNone}, {{}, acNone}, {{0}, acNone}};
  for (const TVRML1Case& c : vrml1Cases) {
    TX3DGraphTraverseState vrml1;
    auto material = TX3DNode::Create<TMaterialNode_1>();
    // Removes the default item, otherwise the empty case would not be empty.
    material->FdTransparency->Items().Clear();
    for (float t : c.Transparency) material->FdTransparency->Items().Add(t);
    vrml1.VRML1Nodes().PutNode(TVRML1StateNode::vsMaterial, material.get());
    EXPECT_EQ(c.Expected, ShapeAlphaChannel(vrml1, nullptr)) << c.Transparency.size() << " values";
    // `material` ends with this round of the loop, so the state lets go of it first.
    vrml1.VRML1Nodes().PutNode(TVRML1StateNode::vsMaterial, nullptr);
  }
  TX3DGraphTraverseState vrml1;
  auto texture2 = TX3DNode::Create<TTexture2Node_1>();
  texture2->FdAlphaChannel->SetValue("TEST");
  // Without a shape node there is no appearance to ask, so the texture in effect comes from this
  // slot of the state.
  vrml1.VRML1Nodes().PutNode(TVRML1StateNode::vsTexture2, texture2.get());
  EXPECT_EQ(acTest, ShapeAlphaChannel(vrml1, nullptr));
  vrml1.VRML1Nodes().PutNode(TVRML1StateNode::vsTexture2, nullptr);
}

TEST_F(X3DShape, MaterialClassByFileVersion) {
  struct TCase {
    TX3DVersion Version;
    bool X3DMaterial, VRML1Material;
  } cases[] = {{{1, 0}, false, true}, {{2, 0}, true, false}, {{3, 3}, true, false}, {{4, 0}, true, false}};
  for (const TCase& c : cases) {
    // Two classes answer to the node name Material, and exactly one must accept a given version:
    // major 1 takes the list-based class, 2 and later the other.
    EXPECT_EQ(c.X3DMaterial, TMaterialNode::ForVersion(c.Version)) << c.Version.Major;
    EXPECT_EQ(c.VRML1Material, TMaterialNode_1::ForVersion(c.Version)) << c.Version.Major;
  }
  NodeOwner<TX3DRootNode> vrml1 = xt::LoadClassicText("#VRML V1.0 ascii\nSeparator { Material { diffuseColor [1 0 0, 0 1 0] } }");
  std::vector<TX3DNode*> materials;
  vrml1->EnumerateNodes(TX3DNode::StaticClass(), [&](TX3DNode* node) {
    // The type name is the same for both classes, so it finds the node but does not tell which
    // class was made; the cast below does.
    if (node->X3DType() == "Material") materials.push_back(node);
  }, false);
  ASSERT_EQ(1u, materials.size());
  auto* material1 = dynamic_cast<TMaterialNode_1*>(materials[0]);
  ASSERT_NE(nullptr, material1);
  // Index 1 reaches the second colour in the text, which a single-valued Material could not have
  // kept.
  ExpectColor(TVector3(0, 1, 0), material1->GetMaterialInfo(1)->DiffuseColor());
}

// ---------------------------------------------------------------------------------------------
// Tangents

namespace {

// A shape holding a normal-mapped IndexedTriangleSet: the unit square in the XY plane (points
// 0 1 2 3 counter-clockwise from the origin), normals +Z, texture coordinates = (x, y).
struct TTangentFixture {
  // The one owner in the fixture; the raw pointers below refer to nodes held by the fields under
  // this shape. The initializer runs before the constructor's body, which needs the shape.
  NodeOwner<TShapeNode> Shape = TX3DNode::Create<TShapeNode>();
  TIndexedTriangleSetNode* Geometry;
  TMaterialNode* Material;
  TCoordinateNode* Coordinate;
  TNormalNode* Normal;
  TTextureCoordinateNode* TexCoord;

  TTangentFixture() {
    auto* appearance = Put<TAppearanceNode>(Shape->FdAppearance);
    Material = Put<TMaterialNode>(appearance->FdMaterial);
    // This texture is what makes the shape normal-mapped; without it no tangents are generated, as
    // one of the cases shows.
    Put<TImageTextureNode>(Material->FdNormalTexture);
    Geometry = Put<TIndexedTriangleSetNode>(Shape->FdGeometry);
    // Two triangles, 0 1 2 and 0 2 3, sharing the diagonal. Vertices 0 and 2 collect from both,
    // vertex 1 from the first and vertex 3 from the second.
    Geometry->FdIndex->Items().AddArray({0, 1, 2, 0, 2, 3});
    Coordinate = Put<TCoordinateNode>(Geometry->FdCoord);
    Normal = Put<TNormalNode>(Geometry->FdNormal);
    TexCoord = Put<TTextureCoordinateNode>(Geometry->FdTexCoord);
    const TVector3 corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const TVector3& c : corners) {
      Coordinate->FdPoint->Items().Add(c);
      Normal->FdVector->Items().Add(TVector3(0, 0, 1));
      // The first texture coordinate equals x, so it grows along +X, and that direction is the
      // tangent expected by default.
      TexCoord->FdPoint->Items().Add(TVector2(c.Data[0], c.Data[1]));
    }
  }
  // The generated tangents; empty when none were made.
  std::vector<TVector3> Tangents() {
    // Generation reads the nodes at this moment, so a case must make its changes before calling
    // Tangents.
    Shape->GenerateTangents();
    auto* tangent = dynamic_cast<TTangentNode*>(Geometry->FdTangent->Value());
    std::vector<TVector3> result;
    if (tangent)
      for (int64_t i = 0; i < tangent->FdVector->Items().Count(); ++i) result.push_back(tangent->FdVector->Items()[i]);
    return result;
  }
};

void ExpectTangents(const std::vector<TVector3>& expected, const std::vector<TVector3>& actual, const char* what) {
  // Protects the indexing below. It leaves just this helper, so the test goes on with the next
  // case.
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(expected[i][k], actual[i][k], 1e-5f) << what << " vertex " << i;
}

}  // namespace

TEST_F(X3DShape, GenerateTangentsOfANormalMappedTriangleSet) {
  const TVector3 x(1, 0, 0), y(0, 1, 0);
  struct TCase {
    const char* What;
    // Alters a finished fixture. Again a plain function pointer, so these lambdas may not capture
    // anything.
    void (*Change)(TTangentFixture&);
    // One tangent per vertex. For the tilted normal n = (1, 0, 1) / sqrt(2) at vertex 2, X minus
    // its part along n is (1, 0, 0) - (0.5, 0, 0.5) = (0.5, 0, -0.5), which normalized is (1, 0,
    // -1) / sqrt(2). An empty list means that no Tangent node was made.
    std::vector<TVector3> Expected;
  } cases[] = {
      {"texture coordinates along X", [](TTangentFixture&) {}, {x, x, x, x}},
      {"texture coordinates along Y",
       [](TTangentFixture& f) {
         // Swapping the two coordinates makes the first one grow along Y, and the tangents turn to
         // +Y.
         for (int64_t i = 0; i < 4; ++i) {
           TVector2& p = f.TexCoord->FdPoint->Items()[i];
           p = TVector2(p.Data[1], p.Data[0]);
         }
       },
       {y, y, y, y}},
      {"made orthogonal to each normal",
       [](TTangentFixture& f) { f.Normal->FdVector->Items()[2] = TVector3(1, 0, 1).Normalize(); },
       {x, x, TVector3(1, 0, -1).Normalize(), x}},
      {"degenerate texture coordinates give (1, 0, 0)",
       [](TTangentFixture& f) {
         // With one texture coordinate for the whole square there is no direction in which it
         // grows, and solving for one would divide by zero.
         for (int64_t i = 0; i < 4; ++i) f.TexCoord->FdPoint->Items()[i] = TVector2(0.5f, 0.5f);
       },
       {x, x, x, x}},
      {"coincident positions give no direction: (1, 0, 0) orthogonal to the normal",
       [](TTangentFixture& f) {
         for (int64_t i = 0; i < 4; ++i) f.Coordinate->FdPoint->Items()[i] = TVector3(0, 0, 0);
       },
       {x, x, x, x}},
      {"an index out of range skips its triangle",
       [](TTangentFixture& f) {
         // Spoils the second triangle, now 0 7 3, so vertex 3 gets no contribution and falls back
         // to (1, 0, 0), while the first triangle still serves vertices 0, 1 and 2.
         f.Geometry->FdIndex->Items()[4] = 7;
         for (int64_t i = 0; i < 4; ++i) {
           TVector2& p = f.TexCoord->FdPoint->Items()[i];
           // The swap gives the good vertices +Y. Without it their result would equal the fallback
           // along X, and the skipped triangle could not be seen.
           p = TVector2(p.Data[1], p.Data[0]);
         }
       },
       {y, y, y, x}},
      {"a trailing incomplete triple is ignored",
       [](TTangentFixture& f) { f.Geometry->FdIndex->Items().AddArray({3, -1}); },
       {x, x, x, x}},
      {"no normalTexture", [](TTangentFixture& f) { f.Material->FdNormalTexture->SetValue(nullptr); }, {}},
      {"normalPerVertex FALSE", [](TTangentFixture& f) { f.Geometry->FdNormalPerVertex->SetValue(false); }, {}},
      {"counts differ", [](TTangentFixture& f) { f.Normal->FdVector->Items().Add(TVector3(0, 0, 1)); }, {}},
      {"mapping not found",
       [](TTangentFixture& f) {
         // The coordinates are called "a" and the normal texture asks for "b", so there is nothing
         // to compute tangents from.
         f.TexCoord->FdMapping->SetValue("a");
         f.Material->FdNormalTextureMapping->SetValue("b");
       },
       {}},
      {"a material that is not one-sided",
       [](TTangentFixture& f) {
         // release hands the new node over to the field, which drops the former material; the
         // fixture's Material pointer is not used after this.
         f.Shape->GetAppearance()->FdMaterial->SetValue(TX3DNode::Create<TTwoSidedMaterialNode>().release());
       },
       {}},
  };
  for (const TCase& c : cases) {
    // A new fixture each time, because an existing tangent would be kept and the changes of one
    // case would spoil the next.
    TTangentFixture fixture;
    c.Change(fixture);
    ExpectTangents(c.Expected, fixture.Tangents(), c.What);
  }

  // An existing tangent is kept.
  TTangentFixture fixture;
  // Left empty, and so not matching the four vertices, yet it is neither replaced nor judged:
  // whatever is in the field wins.
  auto* existing = Put<TTangentNode>(fixture.Geometry->FdTangent);
  fixture.Shape->GenerateTangents();
  EXPECT_EQ(existing, fixture.Geometry->FdTangent->Value());
  // Another geometry class gets nothing.
  auto shape = TX3DNode::Create<TShapeNode>();
  Put<TTriangleSetNode>(shape->FdGeometry);
  // There is no expectation after this call: it passes by returning normally for a shape that has
  // a different geometry class and no appearance.
  shape->GenerateTangents();
}
