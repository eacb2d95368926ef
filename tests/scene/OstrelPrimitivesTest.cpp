/*
 * Sets properties on the primitive components and checks what arrives in their X3D nodes and
 * internal scenes, against fixed values or against a scene loaded from classic X3D text. The tests
 * on the first fixture build their objects in the test body and read nodes, boxes and triangle
 * counts back without rendering. The two world-root tests work through a viewport's Items(),
 * following the headlight and the navigation hook as the main scene changes. The last test draws
 * frames in the GL fixture and reads pixels, so it also covers what a missing texture does to the
 * picture.
 */
#include "scene/OstrelPrimitives.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "OstrelRenderTestSupport.h"
#include "OstrelSceneTestSupport.h"
#include "scene/OstrelViewport.h"
#include "ui/OstrelFonts.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

using testing_scene::ClassicX3D;

// The modules are a fixture member, so they exist before a test body starts and outlast every
// component the body declares on its stack.
class Primitives : public ::testing::Test {
protected:
  scene_tests::TSceneModules Modules;
};

::testing::AssertionResult SameBox(const TBox3D& a, const TBox3D& b) {
  // Goes through both corners axis by axis and stops at the first difference. The tolerance is
  // absolute: 2 against 2.000005 passes, 2 against 2.0001 fails.
  for (int corner = 0; corner < 2; ++corner)
    for (int i = 0; i < 3; ++i)
      if (std::abs(a.Data[corner].Data[i] - b.Data[corner].Data[i]) > 1e-5f)
        return ::testing::AssertionFailure() << "boxes differ at corner " << corner << " axis " << i << ": "
                                             << a.Data[corner].Data[i] << " vs " << b.Data[corner].Data[i];
  return ::testing::AssertionSuccess();
}

// Each primitive's box and triangles are those of a scene holding the same geometry node.
TEST_F(Primitives, BoxAndTrianglesMatchTheGeometryNode) {
  // Make returns a new object that the loop takes over in a unique_ptr. Geometry is only the
  // geometry node, which the loop wraps in a Shape.
  struct TCase {
    const char* Title;
    std::function<TOstrelAbstractPrimitive*()> Make;
    const char* Geometry;
  };
  // Rows that set no property compare the defaults of both sides, so a changed default in a
  // primitive fails here too.
  const TCase cases[] = {
      {"box", [] { return new TOstrelBox(nullptr); }, "Box { }"},
      {"sized box",
       [] {
         auto* b = new TOstrelBox(nullptr);
         b->SetSize(TVector3(1, 4, 6));
         return b;
       },
       "Box { size 1 4 6 }"},
      {"sphere", [] { return new TOstrelSphere(nullptr); }, "Sphere { }"},
      {"cone without bottom",
       [] {
         // Without its bottom the cone still spans -1.5 to 1.5 in y at height 3, because the side
         // alone reaches both ends. The triangle count is what tells the missing bottom.
         auto* c = new TOstrelCone(nullptr);
         c->SetBottom(false);
         c->SetHeight(3);
         return c;
       },
       "Cone { bottom FALSE height 3 }"},
      {"cylinder", [] { return new TOstrelCylinder(nullptr); }, "Cylinder { }"},
      {"cylinder without top",
       [] {
         auto* c = new TOstrelCylinder(nullptr);
         c->SetTop(false);
         c->SetRadius(0.5f);
         return c;
       },
       "Cylinder { top FALSE radius 0.5 }"},
      {"plane", [] { return new TOstrelPlane(nullptr); },
       "QuadSet { coord Coordinate { point [-2 0 -2, 2 0 -2, 2 0 2, -2 0 2] } }"},
      {"text",
       [] {
         // The newline in the caption has to become two strings in the node, and the justification
         // in the reference text spells out the component's default of left and bottom.
         auto* t = new TOstrelText(nullptr);
         t->SetCaption("Ab\ncd");
         return t;
       },
       "Text { string [\"Ab\" \"cd\"] fontStyle FontStyle { family \"SANS\" justify [\"BEGIN\" \"END\"] } }"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    std::unique_ptr<TOstrelAbstractPrimitive> primitive(c.Make());
    TOstrelScene reference(nullptr);
    // release() ends the temporary owner's hold, so the graph is not destroyed at the end of this
    // statement while the scene uses it.
    reference.Load(ClassicX3D(std::string("Shape { geometry ") + c.Geometry + " }").release(), true);
    const TBox3D box = primitive->LocalBoundingBox();
    // Two empty boxes could compare as equal, so a primitive that generated nothing has to be
    // stopped here. The check for more than 0 triangles below guards the count comparison in the
    // same way.
    ASSERT_FALSE(box.IsEmpty());
    EXPECT_TRUE(SameBox(box, reference.LocalBoundingBox()));
    EXPECT_GT(primitive->InternalScene()->TrianglesCount(), 0);
    EXPECT_EQ(primitive->InternalScene()->TrianglesCount(), reference.TrianglesCount());
  }
}

TEST_F(Primitives, PlaneSpansItsSizeAroundEachAxis) {
  TOstrelPlane plane(nullptr);
  EXPECT_TRUE(SameBox(plane.LocalBoundingBox(), TBox3D(TVector3(-2, 0, -2), TVector3(2, 0, 2))));
  // The corners go round counter-clockwise in the plane's two coordinates.
  const TVector3List& points = plane.CoordinateNode()->FdPoint->Items();
  // An ASSERT, since points 0 and 2 are indexed next. They are opposite corners, so together they
  // fix the extent in both directions.
  ASSERT_EQ(points.Count(), 4);
  EXPECT_TRUE(TVector3::PerfectlyEquals(points[0], TVector3(-2, 0, -2)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(points[2], TVector3(2, 0, 2)));
  struct TCase {
    int32_t Axis;
    TVector2 Size;
    TBox3D Box;
  };
  // Each size component reaches that far to both sides of the centre: 1 gives -1 to 1. The two
  // components go to the remaining axes in x, y, z order, so axis 0 puts 1 on y and 3 on z, and
  // the box is flat at 0 along the axis itself.
  const TCase cases[] = {
      {0, TVector2(1, 3), TBox3D(TVector3(0, -1, -3), TVector3(0, 1, 3))},
      {1, TVector2(1, 3), TBox3D(TVector3(-1, 0, -3), TVector3(1, 0, 3))},
      {2, TVector2(1, 3), TBox3D(TVector3(-1, -3, 0), TVector3(1, 3, 0))},
  };
  // One plane goes through all rows, so a row also shows that nothing of the previous axis is left
  // in the corners.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Axis);
    plane.SetAxis(c.Axis);
    plane.SetSize(c.Size);
    EXPECT_TRUE(SameBox(plane.LocalBoundingBox(), c.Box));
  }
}

TEST_F(Primitives, MaterialFollowsTypeColorAndTextures) {
  TOstrelBox box(nullptr);
  // Fetched once and used to the end of the test: changing the material type replaces the material
  // inside this appearance, not the appearance.
  TAppearanceNode* appearance = box.AppearanceNode();
  auto* physical = dynamic_cast<TPhysicalMaterialNode*>(appearance->GetMaterial());
  ASSERT_NE(physical, nullptr);
  EXPECT_TRUE(TVector3::PerfectlyEquals(physical->FdBaseColor->Value(), TVector3(1, 1, 1)));

  // The colour is split in two: red, green and blue go to the base colour, and alpha becomes
  // transparency as 1 - alpha, here 1 - 0.25 = 0.75.
  box.SetColor(TOstrelColor(1, 0.5f, 0, 0.25f));
  EXPECT_EQ(appearance->GetMaterial(), physical) << "the material of the right type is reused";
  EXPECT_TRUE(TVector3::PerfectlyEquals(physical->FdBaseColor->Value(), TVector3(1, 0.5f, 0)));
  EXPECT_FLOAT_EQ(physical->FdTransparency->Value(), 0.75f);

  box.SetTexture("file:///nowhere/a.png");
  auto* texture = dynamic_cast<TImageTextureNode*>(physical->FdBaseTexture->Value());
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(texture->FdUrl->Items().Count(), 1);
  EXPECT_EQ(texture->FdUrl->Items()[0], "file:///nowhere/a.png");
  // The same URL, and any other change of the material, keep the texture node.
  box.SetTexture("file:///nowhere/a.png");
  box.SetColor(TOstrelColor(0, 1, 0, 1));
  box.SetTextureNormalMap("file:///nowhere/n.png");
  EXPECT_EQ(physical->FdBaseTexture->Value(), texture);
  ASSERT_NE(dynamic_cast<TImageTextureNode*>(physical->FdNormalTexture->Value()), nullptr);
  // A different URL is written into the node already there, so the pointer stays the same while
  // its only URL goes from a.png to b.png.
  box.SetTexture("file:///nowhere/b.png");
  EXPECT_EQ(physical->FdBaseTexture->Value(), texture);
  EXPECT_EQ(texture->FdUrl->Items()[0], "file:///nowhere/b.png");

  // Each material class keeps colour and textures in fields of other names, so every row brings
  // its own check of the node.
  struct TCase {
    TPrimitiveMaterial Material;
    std::function<bool(TAbstractMaterialNode*)> Check;
  };
  // The box arrives here physical, opaque green, with b.png and n.png set. Each row switches to
  // another type than the one before, so colour and textures must be carried into the new
  // material. The physical row has to stay last, because the code after the loop expects that
  // type.
  const TCase cases[] = {
      {TPrimitiveMaterial::pmPhong,
       [](TAbstractMaterialNode* m) {
         auto* phong = dynamic_cast<TMaterialNode*>(m);
         return phong && TVector3::PerfectlyEquals(phong->FdDiffuseColor->Value(), TVector3(0, 1, 0)) &&
                phong->FdDiffuseTexture->Value() && phong->FdNormalTexture->Value();
       }},
      {TPrimitiveMaterial::pmUnlit,
       [](TAbstractMaterialNode* m) {
         auto* unlit = dynamic_cast<TUnlitMaterialNode*>(m);
         // The unlit material shows the colour as emissive. The alpha of 1 set earlier gives a
         // transparency of exactly 0.
         return unlit && TVector3::PerfectlyEquals(unlit->FdEmissiveColor->Value(), TVector3(0, 1, 0)) &&
                unlit->FdEmissiveTexture->Value() && unlit->FdTransparency->Value() == 0;
       }},
      {TPrimitiveMaterial::pmPhysical,
       [](TAbstractMaterialNode* m) {
         auto* p = dynamic_cast<TPhysicalMaterialNode*>(m);
         return p && p->FdBaseTexture->Value() && p->FdNormalTexture->Value();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Material));
    box.SetMaterial(c.Material);
    // The material is asked for again in each round, since the pointer taken at the start need not
    // be the current node after a type change.
    EXPECT_TRUE(c.Check(appearance->GetMaterial()));
  }
  // An empty URL empties the field.
  box.SetTexture("");
  auto* last = dynamic_cast<TPhysicalMaterialNode*>(appearance->GetMaterial());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->FdBaseTexture->Value(), nullptr);
}

TEST_F(Primitives, TextCaptionLinesAndStyle) {
  TOstrelText text(nullptr);
  // Text starts unlit and visible from both sides, which in X3D terms is solid FALSE.
  EXPECT_EQ(text.Material(), TPrimitiveMaterial::pmUnlit);
  EXPECT_NE(dynamic_cast<TUnlitMaterialNode*>(text.AppearanceNode()->GetMaterial()), nullptr);
  EXPECT_FALSE(text.TextNode()->FdSolid->Value());

  // The final newline ends the second line and does not open an empty third one, so the caption
  // reads back without it.
  text.SetCaption("first\nsecond\n");
  EXPECT_EQ(text.Text().Count(), 2);
  EXPECT_EQ(text.Caption(), "first\nsecond");
  ASSERT_EQ(text.TextNode()->FdString->Items().Count(), 2);
  EXPECT_EQ(text.TextNode()->FdString->Items()[1], "second");

  struct TCase {
    THorizontalPosition Alignment;
    TVerticalPosition Vertical;
    TX3DFontJustify Major, Minor;
  };
  // The minor justification runs down the block of lines, so it looks reversed: vpBottom is END,
  // which puts the block's lower edge at the origin and the text above it, and vpTop is BEGIN.
  const TCase cases[] = {
      {THorizontalPosition::hpLeft, TVerticalPosition::vpBottom, TX3DFontJustify::fjBegin, TX3DFontJustify::fjEnd},
      {THorizontalPosition::hpMiddle, TVerticalPosition::vpMiddle, TX3DFontJustify::fjMiddle,
       TX3DFontJustify::fjMiddle},
      {THorizontalPosition::hpRight, TVerticalPosition::vpTop, TX3DFontJustify::fjEnd, TX3DFontJustify::fjBegin},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Alignment));
    text.SetAlignment(c.Alignment);
    text.SetVerticalAlignment(c.Vertical);
    EXPECT_EQ(text.FontStyleNode()->Justify(), c.Major);
    EXPECT_EQ(text.FontStyleNode()->JustifyMinor(), c.Minor);
  }
  text.SetSize(3);
  text.SetSpacing(2);
  EXPECT_FLOAT_EQ(text.FontStyleNode()->FdSize->Value(), 3);
  EXPECT_FLOAT_EQ(text.FontStyleNode()->FdSpacing->Value(), 2);
  // Double-sided is the negation of the node's solid field, so false here must give TRUE there.
  text.SetDoubleSided(false);
  EXPECT_TRUE(text.TextNode()->FdSolid->Value());

  // The translation hook sees the caption and replaces it.
  std::string seen;
  // The handler gets the value by reference. It records the name and the old caption first, then
  // overwrites the value, which must end up as the new caption.
  text.TranslateProperties(TTranslatePropertyEvent::Make([&](TComponent*, const std::string& name, std::string& v) {
    seen = name + ":" + v;
    v = "erste\nzweite";
  }));
  EXPECT_EQ(seen, "Caption:first\nsecond");
  EXPECT_EQ(text.Caption(), "erste\nzweite");
  text.SetCaptionTranslate(false);
  // Still holds the text of the first call, so without this the check for no call would fail.
  seen.clear();
  text.TranslateProperties(TTranslatePropertyEvent::Make([&](TComponent*, const std::string&, std::string&) {
    seen = "called";
  }));
  EXPECT_TRUE(seen.empty());
}

TEST_F(Primitives, CustomFontIsForgottenWhenFreed) {
  TOstrelText text(nullptr);
  text.SetCaption("x");
  auto font = std::make_unique<TOstrelFont>(nullptr);
  text.SetCustomFont(font.get());
  EXPECT_EQ(text.FontStyleNode()->CustomFont(), font.get());
  font->FontSizeChanged();  // rebuilds the text without a fault
  // The text holds a font it does not own and outlives it here. Both the component and its font
  // style node must drop the pointer, or the next rebuild would read a destroyed font.
  font.reset();
  EXPECT_EQ(text.CustomFont(), nullptr);
  EXPECT_EQ(text.FontStyleNode()->CustomFont(), nullptr);
}

TEST_F(Primitives, GeometryFieldsFollowTheProperties) {
  TOstrelSphere sphere(nullptr);
  EXPECT_FLOAT_EQ(sphere.CollisionSphereRadius(), 1);
  sphere.SetRadius(2.5f);
  EXPECT_FLOAT_EQ(sphere.SphereNode()->FdRadius->Value(), 2.5f);
  EXPECT_FLOAT_EQ(sphere.CollisionSphereRadius(), 2.5f);
  sphere.SetDoubleSided(true);
  EXPECT_FALSE(sphere.SphereNode()->FdSolid->Value());

  TOstrelCylinder cylinder(nullptr);
  cylinder.SetHeight(5);
  cylinder.SetSide(false);
  EXPECT_FLOAT_EQ(cylinder.CylinderNode()->FdHeight->Value(), 5);
  EXPECT_FALSE(cylinder.CylinderNode()->FdSide->Value());

  TOstrelBox box(nullptr);
  EXPECT_TRUE(box.BoxNode()->FdSolid->Value());
  // Setting one component through the persistent view has to write the whole vector to the node:
  // the default 2 2 2 becomes 2 7 2.
  box.SizePersistent()->SetY(7);
  EXPECT_TRUE(TVector3::PerfectlyEquals(box.BoxNode()->FdSize->Value(), TVector3(2, 7, 2)));

  EXPECT_TRUE(box.InternalScene()->Spatial().Empty());
  // Precise collisions are what fills the internal scene's spatial structures. The default is an
  // empty set, and switching off has to return to it.
  box.SetPreciseCollisions(true);
  EXPECT_TRUE(box.InternalScene()->Spatial().Contains(TSceneSpatialStructure::ssDynamicCollisions));
  box.SetPreciseCollisions(false);
  EXPECT_TRUE(box.InternalScene()->Spatial().Empty());
  // The internal scene is a transient child, so design files do not hold it.
  EXPECT_TRUE(box.InternalScene()->ComponentStyle().Contains(TComponentStyleFlag::csTransient));
  EXPECT_EQ(box.InternalScene()->Parent(), &box);
  EXPECT_EQ(box.RenderOptions(), box.InternalScene()->RenderOptions());
}

// ---------------------------------------------------------------------------------------------
// The world root

TEST_F(Primitives, RootHeadlightFollowsTheCameraAndTheMainScene) {
  TOstrelViewport viewport(nullptr);
  TOstrelRootTransform& root = *viewport.Items();
  auto* box = new TOstrelBox(&root);
  root.Add(box);
  root.UseHeadlight = TUseHeadlight::hlOn;
  // The second position shows that the light follows a camera that has moved, and is not fixed at
  // its first place.
  for (const TVector3& position : {TVector3(0, 0, 5), TVector3(3, 1, -2)}) {
    viewport.Camera()->SetView(position, TVector3(0, 0, -1), TVector3(0, 1, 0));
    // A fresh list in each round, so that the count of 1 is not added to the previous one.
    TLightInstancesList lights;
    viewport.InitializeLights(lights);
    ASSERT_EQ(lights.Count(), 1);
    EXPECT_TRUE(TVector3::PerfectlyEquals(lights.Items(0).WorldLocation, position));
  }

  struct TCase {
    const char* Body;
    bool Headlight;
  };
  // A scene without NavigationInfo counts as having its headlight on, the default of that node.
  const TCase cases[] = {
      {"", true},
      {"NavigationInfo { headlight FALSE }", false},
      {"NavigationInfo { headlight TRUE }", true},
  };
  root.UseHeadlight = TUseHeadlight::hlMainScene;
  EXPECT_EQ(root.HeadlightNode(), nullptr) << "no main scene";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Body);
    TOstrelScene scene(nullptr);
    scene.Load(ClassicX3D(c.Body).release(), true);
    root.Add(&scene);
    root.SetMainScene(&scene);
    EXPECT_EQ(root.HeadlightNode() != nullptr, c.Headlight);
    // Only the child link is undone here. The scene is still the main one when it is destroyed at
    // the end of the round, which is what the check after the loop depends on.
    root.Remove(&scene);
  }
  EXPECT_EQ(root.MainScene(), nullptr) << "a freed main scene is forgotten";
}

// A field change of the main scene's bound NavigationInfo reaches the viewport through the
// world's main camera; a scene no longer main keeps no hook of the world.
TEST_F(Primitives, RootRelaysNavigationInfoFieldChanges) {
  TOstrelViewport viewport(nullptr);
  viewport.AutoNavigation = true;
  TOstrelScene scene(nullptr), other(nullptr);
  scene.Load(ClassicX3D("DEF Nav NavigationInfo { type \"EXAMINE\" }").release(), true);
  viewport.Items()->Add(&scene);
  viewport.Items()->SetMainScene(&scene);
  EXPECT_TRUE(static_cast<bool>(scene.OnNavigationInfoFieldChanged));
  // Takes the navigation type from the bound node first, so the later change to WALK is seen
  // against a known EXAMINE.
  viewport.AssignDefaultNavigation();
  EXPECT_EQ(viewport.NavigationType(), TNavigationKind::nkExamine);
  auto* nav = static_cast<TNavigationInfoNode*>(scene.RootNode()->TryFindNodeByName(TNavigationInfoNode::StaticClass(), "Nav", false));
  ASSERT_NE(nav, nullptr);
  nav->FdType->Send({std::string_view("WALK")});
  EXPECT_EQ(viewport.NavigationType(), TNavigationKind::nkWalk);

  viewport.Items()->SetMainScene(&other);
  EXPECT_FALSE(static_cast<bool>(scene.OnNavigationInfoFieldChanged));
  // The value differs from the viewport's current WALK, so a hook left on the old scene would show
  // as a change.
  nav->FdType->Send({std::string_view("EXAMINE")});
  EXPECT_EQ(viewport.NavigationType(), TNavigationKind::nkWalk) << "no longer the main scene";
  viewport.Items()->SetMainScene(nullptr);
  EXPECT_FALSE(static_cast<bool>(other.OnNavigationInfoFieldChanged));
  viewport.Items()->Remove(&scene);
}

// ---------------------------------------------------------------------------------------------
// Drawn

class PrimitivesRender : public testing_scene::TRenderTest {};

TEST_F(PrimitivesRender, UnloadableTextureWarnsAndDrawsUntextured) {
  scene_tests::TWarnings warnings;
  TOstrelBox box(nullptr);
  // An unlit material needs no light, so the centre pixel can be compared with the plain colour.
  box.SetMaterial(TPrimitiveMaterial::pmUnlit);
  box.SetColor(TOstrelColor(0, 1, 0, 1));
  box.SetTexture("file:///nonexistent-dir/missing-texture.png");
  Viewport->Items()->Add(&box);
  Frame();
  EXPECT_TRUE(Near(CenterPixel(), 0, 255, 0));
  // The box does not reach this corner, so the background shows: blue 0.2 * 255 = 51.
  EXPECT_TRUE(Near(Pixel(1, 1), 0, 0, 51));
  EXPECT_EQ(warnings.Containing("missing-texture.png"), 1) << testing::PrintToString(warnings.Messages);
  // The frame tried the texture once: its image stays missing, with no second warning.
  auto* unlit = dynamic_cast<TUnlitMaterialNode*>(box.AppearanceNode()->GetMaterial());
  ASSERT_NE(unlit, nullptr);
  auto* texture = dynamic_cast<TImageTextureNode*>(unlit->FdEmissiveTexture->Value());
  ASSERT_NE(texture, nullptr);
  // Asking for the image directly could start another load. The count after it must still be 1.
  EXPECT_EQ(texture->GetTextureImage(), nullptr);
  EXPECT_EQ(warnings.Containing("missing-texture.png"), 1) << testing::PrintToString(warnings.Messages);
  Frame();
  EXPECT_TRUE(Near(CenterPixel(), 0, 255, 0));
  // The viewport belongs to the fixture and outlives this local box, so the box has to leave the
  // world before the body ends.
  Viewport->Items()->Remove(&box);
  EXPECT_TRUE(TakeErrors().empty());
}

}  // namespace
}  // namespace ostrel
