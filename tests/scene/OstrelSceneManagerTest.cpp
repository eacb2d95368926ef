/*
 * Checks that a scene manager and its viewports stay linked from both sides, whichever side makes
 * or breaks the link, and that the shared world is what gets drawn. The first two tests compare
 * pointers, counts and list positions without the GL fixture. The last one renders through a
 * container into the test target and reads pixels back, using a different colour for each possible
 * source of a pixel.
 */
#include "scene/OstrelSceneManager.h"

#include <gtest/gtest.h>

#include <memory>

#include "OstrelRenderTestSupport.h"
#include "OstrelSceneTestSupport.h"
#include "scene/OstrelPrimitives.h"

namespace ostrel {
namespace {

class SceneManager : public ::testing::Test {
protected:
  // As a fixture member it is built before the test body and outlives the managers and viewports
  // local to it.
  scene_tests::TSceneModules Modules;
};

TEST_F(SceneManager, ViewportsShareTheManagersWorld) {
  TOstrelSceneManager manager(nullptr);
  EXPECT_TRUE(manager.FullSize());
  EXPECT_TRUE(manager.AutoCamera);
  ASSERT_EQ(manager.Viewports().Count(), 1);
  // The manager is itself a viewport and takes index 0, which is why the first one attached below
  // is expected at index 1.
  EXPECT_EQ(manager.Viewports().Items(0), &manager);
  manager.SetDefaultViewport(false);
  EXPECT_EQ(manager.Viewports().Count(), 0);
  manager.SetDefaultViewport(true);
  EXPECT_EQ(manager.Viewports().IndexOf(&manager), 0);

  TOstrelViewport viewport(nullptr);
  // Kept only to compare addresses after the detach; it is not dereferenced.
  TOstrelRootTransform* ownWorld = viewport.Items();
  viewport.SetSceneManager(&manager);
  EXPECT_EQ(viewport.SceneManager(), &manager);
  EXPECT_EQ(manager.Viewports().IndexOf(&viewport), 1);
  EXPECT_EQ(viewport.Items(), manager.Items());

  // Removed: a new empty world of its own.
  manager.Viewports().Remove(&viewport);
  EXPECT_EQ(viewport.SceneManager(), nullptr);
  TOstrelRootTransform* fresh = viewport.Items();
  EXPECT_NE(fresh, manager.Items());
  EXPECT_NE(fresh, ownWorld);
  EXPECT_EQ(fresh->Count(), 0);
  EXPECT_EQ(fresh->Owner(), &viewport);
  EXPECT_EQ(fresh->MainCamera(), viewport.Camera());

  // Adding through the list attaches it too.
  manager.Viewports().Add(&viewport);
  EXPECT_EQ(viewport.SceneManager(), &manager);
  EXPECT_EQ(viewport.Items(), manager.Items());
  EXPECT_THROW(viewport.SetItems(nullptr), EInternalError);
}

TEST_F(SceneManager, SetterMovesBetweenManagersAndFreeingDetaches) {
  // On the heap, so that it can be freed while `viewport` is still alive.
  auto first = std::make_unique<TOstrelSceneManager>(nullptr);
  TOstrelSceneManager second(nullptr);
  TOstrelViewport viewport(nullptr);
  viewport.SetSceneManager(first.get());
  // No explicit detach comes first: the setter itself has to take the viewport off the old
  // manager's list.
  viewport.SetSceneManager(&second);
  EXPECT_EQ(first->Viewports().IndexOf(&viewport), -1);
  EXPECT_EQ(second.Viewports().IndexOf(&viewport), 1);
  EXPECT_EQ(viewport.Items(), second.Items());

  // A viewport freed leaves the list; a manager freed detaches the rest.
  {
    TOstrelViewport shortLived(nullptr);
    shortLived.SetSceneManager(first.get());
    // Two entries: the manager's own default viewport and shortLived. The end of the scope must
    // bring this back to 1.
    EXPECT_EQ(first->Viewports().Count(), 2);
  }
  EXPECT_EQ(first->Viewports().Count(), 1);
  // Attached again so that `first` still has a foreign viewport in its list when it is freed.
  viewport.SetSceneManager(first.get());
  first.reset();
  EXPECT_EQ(viewport.SceneManager(), nullptr);
  EXPECT_NE(viewport.Items(), second.Items());
  EXPECT_EQ(viewport.Items()->Count(), 0);
  EXPECT_EQ(second.Viewports().Count(), 1);
}

// ---------------------------------------------------------------------------------------------
// Drawn

::testing::AssertionResult Near(const TVector4Byte& pixel, int r, int g, int b) {
  const int want[3] = {r, g, b};
  // Alpha is not compared. Each colour channel may be off by 3 to allow for rounding: a wanted 51
  // accepts 48 to 54.
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(pixel.Data[i]) - want[i]) > 3)
      return ::testing::AssertionFailure() << "pixel " << int(pixel.Data[0]) << " " << int(pixel.Data[1]) << " "
                                           << int(pixel.Data[2]);
  return ::testing::AssertionSuccess();
}

class SceneManagerRender : public testing_scene::TSceneGLTest {
protected:
  void SetUp() override {
    TSceneGLTest::SetUp();
    // A skip in the base SetUp only returns from that call; without this check the container would
    // be built over a context that may be unusable.
    if (IsSkipped()) return;
    Modules = std::make_unique<scene_tests::TSceneModules>();
    Container = std::make_unique<testing_scene::TTestContainer>(Context());
    // With no background from the container, pixels that no viewport draws keep the colour given
    // to ClearTarget.
    Container->SetBackgroundEnable(false);
  }
  void TearDown() override {
    // The container goes first, with its context current, since it refers to the context that the
    // base TearDown destroys. After a skip it is null and the context is left alone.
    if (Container) Context().MakeCurrent();
    Container.reset();
    Modules.reset();
    TSceneGLTest::TearDown();
  }
  std::unique_ptr<scene_tests::TSceneModules> Modules;
  std::unique_ptr<testing_scene::TTestContainer> Container;
};

TEST_F(SceneManagerRender, WithoutDefaultViewportOnlyTheOtherViewportsShowItsWorld) {
  auto manager = std::make_unique<TOstrelSceneManager>(nullptr);
  manager->BackgroundColor = TOstrelColor(0, 0, 1, 1);
  manager->Camera()->SetView(TVector3(0, 0, 5), TVector3(0, 0, -1), TVector3(0, 1, 0));
  auto* box = new TOstrelBox(manager->Items());
  // Unlit, so the box shows its plain red without any light in the scene.
  box->SetMaterial(TPrimitiveMaterial::pmUnlit);
  box->SetColor(TOstrelColor(1, 0, 0, 1));
  manager->Items()->Add(box);
  Container->InsertFront(manager.get());

  Container->RenderFrame();
  EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0));
  EXPECT_TRUE(Near(Pixel(1, 1), 0, 0, 255));

  manager->SetDefaultViewport(false);
  // Green is used by neither the box nor a background, so a green centre proves that nothing was
  // drawn there.
  ClearTarget(TVector4(0, 1, 0, 1));
  Container->RenderFrame();
  EXPECT_TRUE(Near(CenterPixel(), 0, 255, 0)) << "the manager drew";

  auto viewport = std::make_unique<TOstrelViewport>(nullptr);
  viewport->SetFullSize(true);
  // A grey unlike the manager's blue tells whose background is drawn: 0.2 * 255 = 51 is expected
  // in the corner, while the red centre comes from the manager's world.
  viewport->BackgroundColor = TOstrelColor(0.2f, 0.2f, 0.2f, 1);
  viewport->Camera()->SetView(TVector3(0, 0, 5), TVector3(0, 0, -1), TVector3(0, 1, 0));
  viewport->SetSceneManager(manager.get());
  Container->InsertFront(viewport.get());
  ClearTarget(TVector4(0, 1, 0, 1));
  Container->RenderFrame();
  EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0));
  EXPECT_TRUE(Near(Pixel(1, 1), 51, 51, 51));

  viewport.reset();
  manager.reset();
  // Checked after both are freed, so errors raised by their destruction count as well.
  EXPECT_TRUE(TakeErrors().empty());
}

}  // namespace
}  // namespace ostrel
