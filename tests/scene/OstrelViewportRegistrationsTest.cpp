/*
 * Checks that start-up fills the component, shortcut and warm-up registries, that finalization
 * takes entries out again, and that a viewport design survives saving and loading. The first tests
 * work on registries that the fixture's module object has set up. The round trip turns components
 * into JSON text and back, then compares properties and the X3D nodes built from them. The last
 * test feeds hand-written JSON to the same loader and draws one frame with a real context.
 */
#include "scene/OstrelViewportRegistrations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OstrelRenderTestSupport.h"
#include "OstrelSceneTestSupport.h"
#include "files/OstrelProjectSettings.h"
#include "scene/OstrelPrimitives.h"
#include "scene/OstrelSceneManager.h"
#include "scene/OstrelTouchNavigation.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelInputs.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

// GoogleTest builds a new fixture for each test, so Modules is constructed before the body and
// destroyed after it. The bodies read the registries without filling them first and depend on that
// order.
class ViewportRegistrations : public ::testing::Test {
protected:
  scene_tests::TSceneModules Modules;
};

TEST_F(ViewportRegistrations, ClassesShortcutAndWarmupKindInOrder) {
  // Acts as a filter only: the order of the rows comes from the registry walk below, and a class
  // left out here would not be noticed.
  const TClassInfo* const ours[] = {
      &TOstrelSceneManager::StaticClass(), &TOstrelTouchNavigation::StaticClass(),
      &TOstrelViewport::StaticClass(),     &TOstrelScene::StaticClass(),
      &TOstrelBox::StaticClass(),          &TOstrelSphere::StaticClass(),   &TOstrelPlane::StaticClass(),
      &TOstrelCone::StaticClass(),         &TOstrelCylinder::StaticClass(), &TOstrelText::StaticClass()};
  std::vector<std::string> rows;
  TRegisteredComponent* twoD = nullptr;
  for (TRegisteredComponent* entry : SerializableClassRegistry())
    for (const TClassInfo* c : ours)
      if (entry->ComponentClass == c) {
        rows.push_back(std::string(c->Name) + " " + entry->Caption + (entry->IsDeprecated ? " (deprecated)" : ""));
        if (entry->OnCreate) twoD = entry;
      }
  // One class can own several entries: the ten classes give eleven rows because TOstrelViewport is
  // listed twice with different captions. Comparing the whole vector also catches a missing,
  // repeated or reordered entry.
  const std::vector<std::string> expected = {
      "TOstrelSceneManager Scene Manager (deprecated)",
      "TOstrelTouchNavigation Touch Navigation",
      "TOstrelViewport Viewport",
      "TOstrelViewport Viewport (Configured For 2D)",
      "TOstrelScene Scene",
      "TOstrelBox Box",
      "TOstrelSphere Sphere",
      "TOstrelPlane Plane",
      "TOstrelCone Cone",
      "TOstrelCylinder Cylinder",
      "TOstrelText Text",
  };
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(FindSerializableClass("TOstrelBox"), &TOstrelBox::StaticClass());
  // The 2D entry's hook configures the viewport for 2D.
  ASSERT_NE(twoD, nullptr);
  EXPECT_EQ(twoD->Caption, "Viewport (Configured For 2D)");
  TOstrelViewport viewport(nullptr);
  // Set to true first, so that the false expected afterwards can only come from the hook.
  viewport.AutoCamera = true;
  twoD->OnCreate(&viewport);
  EXPECT_FALSE(viewport.AutoCamera);
  EXPECT_EQ(viewport.Camera()->ProjectionType(), TProjectionType::ptOrthographic);

  // The interact shortcut of the rendering module's start-up.

  TInputShortcut* interact = InputInteract();
  ASSERT_NE(interact, nullptr);
  EXPECT_EQ(interact->Caption(), "Interact (press, open door)");
  EXPECT_EQ(interact->Name(), "interact");
  EXPECT_EQ(interact->Group(), TInputShortcutGroup::sgGroup3);
  EXPECT_TRUE(interact->MouseButtonUse());
  EXPECT_EQ(interact->MouseButton(), TOstrelMouseButton::buttonLeft);
  EXPECT_EQ(interact->Key1(), TKey::keyNone);
  EXPECT_TRUE(interact->KeyString().empty());
  EXPECT_EQ(GlobalInputShortcuts()->FindName("interact"), interact);

  EXPECT_NE(WarmupCacheFormats().FindFormat("scene"), nullptr);
  EXPECT_NE(WarmupCacheFormats().FindFormat("image_ui"), nullptr);
}

TEST_F(ViewportRegistrations, FinalizationUndoesTheRegistrations) {
  FinalizeViewportRegistrations();
  EXPECT_EQ(WarmupCacheFormats().FindFormat("scene"), nullptr);
  for (TRegisteredComponent* entry : SerializableClassRegistry())
    EXPECT_NE(entry->ComponentClass, &TOstrelBox::StaticClass());
  // Registered again before the body ends, so the registries are left as the fixture set them up.
  InitializeViewportRegistrations();
  EXPECT_NE(WarmupCacheFormats().FindFormat("scene"), nullptr);
}

// A viewport with a box, a sphere and a text saved and loaded back publishes the same values,
// and the loaded primitives show them.
TEST_F(ViewportRegistrations, DesignRoundTrip) {
  // The walk navigation's design-file entry belongs to the transform folder's start-up.
  struct TWalkEntry {
    // Tied to a scope object because a failing ASSERT returns from the test early, and the
    // destructor still runs then. It is declared before both owners and so destroyed after them,
    // which keeps the entry registered as long as the components live.
    TWalkEntry() { InitializeOstrelWalkNavigation(); }
    ~TWalkEntry() { FinalizeOstrelWalkNavigation(); }
  } walkEntry;
  TComponent owner(nullptr);
  auto* viewport = new TOstrelViewport(&owner);
  viewport->SetNameProperty("MyViewport");
  viewport->Transparent = true;
  viewport->DefaultVisibilityLimit = 50;
  viewport->Items()->UseHeadlight = TUseHeadlight::hlOn;
  viewport->ApproximateActivation = true;
  // An internal navigation is not stored; one of the design is, by name.
  viewport->WalkNavigation();
  EXPECT_EQ(ComponentToJsonString(*viewport).find("\"Navigation\""), std::string::npos);
  auto* walk = new TOstrelWalkNavigation(&owner);
  walk->SetNameProperty("MyWalk");
  walk->SetGravity(false);
  viewport->SetNavigation(walk);
  auto* box = new TOstrelBox(&owner);
  box->SetNameProperty("MyBox");
  box->SetSize(TVector3(1, 2, 3));
  box->SetMaterial(TPrimitiveMaterial::pmPhong);
  box->SetColor(TOstrelColor(1, 0, 0, 0.5f));
  box->SetTexture("castle-data:/wall.png");
  box->SetTranslation(TVector3(4, 0, 0));
  auto* sphere = new TOstrelSphere(&owner);
  sphere->SetNameProperty("MySphere");
  sphere->SetRadius(0.5f);
  sphere->SetDoubleSided(true);
  auto* text = new TOstrelText(&owner);
  text->SetNameProperty("MyText");
  text->SetCaption("one\ntwo");
  text->SetAlignment(THorizontalPosition::hpRight);
  // The order of adding gives the indexes used after loading: 0 is the box, 1 the sphere, 2 the
  // text.
  viewport->Items()->Add(box);
  viewport->Items()->Add(sphere);
  viewport->Items()->Add(text);

  const std::string json = ComponentToJsonString(*viewport);
  EXPECT_EQ(json.find("InternalScene"), std::string::npos);
  EXPECT_EQ(json.find("\"Caption\""), std::string::npos) << "the caption is stored as Text";

  TComponent loadedOwner(nullptr);
  auto* loaded = dynamic_cast<TOstrelViewport*>(ComponentFromJsonString(json, &loadedOwner));
  ASSERT_NE(loaded, nullptr);
  // Saving the loaded copy must give the same text, so a property that is dropped, added or
  // written differently on the second pass fails here even if no check below names it.
  EXPECT_EQ(ComponentToJsonString(*loaded), json);
  EXPECT_TRUE(loaded->Transparent);
  EXPECT_FLOAT_EQ(loaded->DefaultVisibilityLimit, 50);
  EXPECT_EQ(loaded->Items()->UseHeadlight, TUseHeadlight::hlOn);
  EXPECT_TRUE(loaded->ApproximateActivation);
  auto* loadedWalk = dynamic_cast<TOstrelWalkNavigation*>(loaded->Navigation());
  ASSERT_NE(loadedWalk, nullptr);
  EXPECT_EQ(loadedWalk->Name(), "MyWalk");
  EXPECT_FALSE(loadedWalk->Gravity());
  ASSERT_EQ(loaded->Items()->Count(), 3);

  // Every published value of each child, compared through the property table.
  for (int64_t i = 0; i < 3; ++i) {
    TOstrelTransform* before = viewport->Items()->Items(i);
    TOstrelTransform* after = loaded->Items()->Items(i);
    SCOPED_TRACE(before->Name());
    ASSERT_EQ(&after->ClassInfo(), &before->ClassInfo());
    for (const TPropertyInfo* p : AllProperties(before->ClassInfo())) {
      // References to objects and methods are skipped: the two trees hold separate objects, so
      // equal designs need not give equal references.
      if (p->Kind == TPropertyKind::pkObject || p->Kind == TPropertyKind::pkMethod) continue;
      EXPECT_TRUE(p->Get(*before) == p->Get(*after)) << p->Name;
    }
  }
  // Equal properties do not prove that the geometry follows them, so the X3D nodes are read too.
  // Alpha 0.5 turns into transparency 1 - 0.5 = 0.5, double-sided into solid FALSE, the line break
  // into two strings and right alignment into the END justification.
  auto* loadedBox = dynamic_cast<TOstrelBox*>(loaded->Items()->Items(0));
  ASSERT_NE(loadedBox, nullptr);
  EXPECT_TRUE(TVector3::PerfectlyEquals(loadedBox->BoxNode()->FdSize->Value(), TVector3(1, 2, 3)));
  auto* phong = dynamic_cast<TMaterialNode*>(loadedBox->AppearanceNode()->GetMaterial());
  ASSERT_NE(phong, nullptr);
  EXPECT_FLOAT_EQ(phong->FdTransparency->Value(), 0.5f);
  EXPECT_NE(phong->FdDiffuseTexture->Value(), nullptr);
  auto* loadedSphere = dynamic_cast<TOstrelSphere*>(loaded->Items()->Items(1));
  ASSERT_NE(loadedSphere, nullptr);
  EXPECT_FLOAT_EQ(loadedSphere->SphereNode()->FdRadius->Value(), 0.5f);
  EXPECT_FALSE(loadedSphere->SphereNode()->FdSolid->Value());
  auto* loadedText = dynamic_cast<TOstrelText*>(loaded->Items()->Items(2));
  ASSERT_NE(loadedText, nullptr);
  EXPECT_EQ(loadedText->Caption(), "one\ntwo");
  EXPECT_EQ(loadedText->TextNode()->FdString->Items().Count(), 2);
  EXPECT_EQ(loadedText->FontStyleNode()->Justify(), TX3DFontJustify::fjEnd);
}

// ---------------------------------------------------------------------------------------------
// Real data: a design whose viewport shows a book scene beside two primitives.

class ViewportDesignRender : public testing_scene::TSceneGLTest {};

TEST_F(ViewportDesignRender, BookSceneBesideTwoPrimitives) {
  const std::filesystem::path model = std::filesystem::path(OSTREL_SHARED_TESTDATA) /
                                      "x3d/vrml2sourcebook/Chapter03Shapes/Figure03_01DefaultBox.x3dv";
  if (!std::filesystem::exists(model)) GTEST_SKIP() << "no " << model;
  scene_tests::TSceneModules modules;
  // The raw string is cut in two to splice the model path into the URL value. MainScene names a
  // child that comes later in the text, so the name can be resolved only once that child has been
  // read.
  const std::string design = R"({
  "$$ClassName" : "TOstrelViewport",
  "Name" : "Viewport",
  "FullSize" : true,
  "Camera" : { "$$ClassName" : "TOstrelCamera" },
  "Items" : {
    "$$ClassName" : "TOstrelRootTransform",
    "MainScene" : "Book",
    "$Children" : [
      { "$$ClassName" : "TOstrelScene", "Name" : "Book", "URL" : ")" +
                             model.string() + R"(" },
      { "$$ClassName" : "TOstrelBox", "Name" : "Left", "TranslationPersistent" : { "X" : -3.0 } },
      { "$$ClassName" : "TOstrelSphere", "Name" : "Right", "TranslationPersistent" : { "X" : 3.0 } }
    ]
  }
})";
  // Lives outside the inner block, so it also collects warnings raised while the container and the
  // viewport are destroyed.
  scene_tests::TWarnings warnings;
  {
    testing_scene::TTestContainer container(Context());
    TComponent owner(nullptr);
    auto* viewport = dynamic_cast<TOstrelViewport*>(ComponentFromJsonString(design, &owner));
    ASSERT_NE(viewport, nullptr);
    ASSERT_EQ(viewport->Items()->Count(), 3);
    ASSERT_NE(viewport->Items()->MainScene(), nullptr);
    EXPECT_GT(viewport->Items()->MainScene()->TrianglesCount(), 0);
    viewport->Camera()->SetView(TVector3(0, 0, 12), TVector3(0, 0, -1), TVector3(0, 1, 0));
    container.InsertFront(viewport);
    container.RenderFrame();
    // One shape for each child. The camera stands at z = 12 looking along -Z, which keeps x = -3,
    // 0 and 3 in view; a culled shape would lower the count.
    EXPECT_EQ(viewport->RenderParams().Statistics.ShapesRendered, 3u);
    // The destructors at the closing brace release what was used for rendering, so the context is
    // made current before they run.
    Context().MakeCurrent();
  }
  EXPECT_TRUE(warnings.Messages.empty()) << testing::PrintToString(warnings.Messages);
  EXPECT_TRUE(TakeErrors().empty());
}

}  // namespace
}  // namespace ostrel
