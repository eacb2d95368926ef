/*
 * Drives a viewport inside a container, from projection numbers and navigation to clicks on X3D
 * sensors and finally pixels. Most tests need no OpenGL: they use a container stub whose size,
 * mouse position and dpi are plain fields, send input through its Event methods and read the
 * result from the viewport, its navigation or the recorded sensor events. The last group draws
 * real frames and reads pixels back. The viewports tested without OpenGL get their size from the
 * container they are inserted into, and the fixtures free them before that container.
 */
#include <epoxy/gl.h>

#include "scene/OstrelViewport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "OstrelRenderTestSupport.h"
#include "OstrelSceneTestSupport.h"
#include "files/OstrelUriUtils.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {
namespace {

using testing_scene::ClassicX3D;
using testing_scene::QuadGeometry;
using testing_scene::TRenderTest;
using testing_scene::UnlitShape;

// A container of a given size without OpenGL (GLInitialized as set), with a mouse position
// and a dpi that the test sets; PressAt, MoveTo and ReleaseAt send left-button events.
class TSizedContainer : public TOstrelContainer {
public:
  TSizedContainer(int32_t width, int32_t height) : TOstrelContainer(nullptr), W(width), H(height) {}
  int32_t W, H;
  // True although there is no context, so the checks for an initialized context pass; tests that
  // expect the matching exceptions set it to false.
  bool GL = true;
  TVector2 Mouse{0, 0};
  float DpiValue = 96;
  int32_t Width() const override { return W; }
  int32_t Height() const override { return H; }
  bool GLInitialized() const override { return GL; }
  TVector2 MousePosition() const override { return Mouse; }
  void SetMousePosition(const TVector2& value) override { Mouse = value; }
  float Dpi() const override { return DpiValue; }
  bool PressAt(float x, float y) {
    Mouse = TVector2(x, y);
    return EventPress(InputMouseButton(Mouse, TOstrelMouseButton::buttonLeft, 0));
  }
  // The old position has to be saved before it is overwritten, since a motion event carries both
  // ends. The left button is reported as held in any case, so call this between PressAt and
  // ReleaseAt.
  void MoveTo(float x, float y) {
    const TVector2 old = Mouse;
    Mouse = TVector2(x, y);
    EventMotion(InputMotion(old, Mouse, {TOstrelMouseButton::buttonLeft}, 0));
  }
  bool ReleaseAt(float x, float y) {
    Mouse = TVector2(x, y);
    return EventRelease(InputMouseButton(Mouse, TOstrelMouseButton::buttonLeft, 0));
  }
};

// The projection of a viewport filling a container of the given size, without OpenGL.
class ViewportProjection : public ::testing::Test {
protected:
  // Builds the pair for one size; a test calls it first because the projection depends on the
  // width and height. InsertFront gets a raw pointer, and the fixture keeps the ownership. Full
  // size makes the viewport as large as the container, so 200 x 100 gives the aspect of 2 that the
  // orthographic table below counts on.
  void Place(int32_t width, int32_t height) {
    Container = std::make_unique<TSizedContainer>(width, height);
    Viewport = std::make_unique<TOstrelViewport>(nullptr);
    Viewport->SetFullSize(true);
    Container->InsertFront(Viewport.get());
  }
  // The viewport goes first, while the container it was inserted into still exists.
  void TearDown() override {
    Viewport.reset();
    Container.reset();
  }
  scene_tests::TSceneModules Modules;
  std::unique_ptr<TSizedContainer> Container;
  std::unique_ptr<TOstrelViewport> Viewport;
};

TEST_F(ViewportProjection, NearAndFarFromTheWorldAndTheCamera) {
  Place(200, 100);
  struct TCase {
    const char* Title;
    TProjectionType Type;
    bool ShadowVolumes;
    // Zero in one of the perspective rows means not given. For the far distance a camera value
    // beats the visibility limit, which beats the distance taken from the world's size: 40 wins
    // over 7, and 7 over 20.
    float DefaultVisibilityLimit, CameraNear, CameraFar;
    float Near, Far, FarFinite;
  };
  // With shadow volumes a perspective projection is expected to have Far 0, while FarFinite still
  // holds a real distance; without them the two are equal.
  const TCase cases[] = {
      // An empty world counts as size 1: near 0.005 x 0.6, far 20.
      {"empty world", TProjectionType::ptPerspective, true, 0, 0, 0, 0.003f, 0, 20},
      {"no shadow volumes", TProjectionType::ptPerspective, false, 0, 0, 0, 0.003f, 20, 20},
      {"visibility limit", TProjectionType::ptPerspective, false, 7, 0, 0, 0.003f, 7, 7},
      {"camera planes", TProjectionType::ptPerspective, true, 7, 0.5f, 40, 0.5f, 0, 40},
      // An orthographic camera keeps its far plane and its own near value.
      {"orthographic", TProjectionType::ptOrthographic, true, 0, 0, 0, 0, 20, 20},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    Viewport->Camera()->SetProjectionType(c.Type);
    Viewport->ShadowVolumes = c.ShadowVolumes;
    Viewport->DefaultVisibilityLimit = c.DefaultVisibilityLimit;
    Viewport->Camera()->SetProjectionNear(c.CameraNear);
    Viewport->Camera()->SetProjectionFar(c.CameraFar);
    const TProjection p = Viewport->CalculateProjection();
    EXPECT_FLOAT_EQ(p.ProjectionNear, c.Near);
    EXPECT_FLOAT_EQ(p.ProjectionFar, c.Far);
    EXPECT_FLOAT_EQ(p.ProjectionFarFinite, c.FarFinite);
    EXPECT_FLOAT_EQ(Viewport->Camera()->EffectiveProjectionNear(), c.Near);
  }
}

TEST_F(ViewportProjection, OrthographicDimensions) {
  Place(200, 100);
  TOstrelOrthographic& ortho = *Viewport->Camera()->Orthographic();
  Viewport->Camera()->SetProjectionType(TProjectionType::ptOrthographic);
  struct TCase {
    // Zero width or height means derived: from the other one and the viewport's aspect, or from
    // the viewport's size when both are zero.
    float Width, Height, OriginX, OriginY, Scale;
    TFloatRectangle Dimensions;
  };
  // The aspect is 200 / 100 = 2, so height 10 gives width 20 and width 40 gives height 20. The
  // origin shifts the rectangle back by that fraction of its size: 0.5 of 20 x 10 puts the corner
  // at (-10, -5). Scale multiplies size and shift alike, so 2 turns this into (-20, -10) and 40 x
  // 20.
  const TCase cases[] = {
      {0, 0, 0, 0, 1, {0, 0, 200, 100}},
      {0, 10, 0, 0, 1, {0, 0, 20, 10}},
      {0, 10, 0.5f, 0.5f, 1, {-10, -5, 20, 10}},
      {40, 0, 1, 0, 1, {-40, 0, 40, 20}},
      {0, 10, 0.5f, 0.5f, 2, {-20, -10, 40, 20}},
      // Both given: widened to the viewport's aspect (unless stretched).
      {10, 10, 0, 0, 1, {0, 0, 20, 10}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height);
    ortho.SetWidth(c.Width);
    ortho.SetHeight(c.Height);
    ortho.SetOrigin(TVector2(c.OriginX, c.OriginY));
    ortho.SetScale(c.Scale);
    const TFloatRectangle d = Viewport->CalculateProjection().Dimensions;
    EXPECT_FLOAT_EQ(d.Left, c.Dimensions.Left);
    EXPECT_FLOAT_EQ(d.Bottom, c.Dimensions.Bottom);
    EXPECT_FLOAT_EQ(d.Width, c.Dimensions.Width);
    EXPECT_FLOAT_EQ(d.Height, c.Dimensions.Height);
    EXPECT_FLOAT_EQ(ortho.EffectiveWidth(), c.Dimensions.Width);
  }
  // The settings of the last row, 10 x 10, are still in place; stretching keeps that square where
  // the row itself was widened to 20 x 10.
  ortho.SetStretch(true);
  const TFloatRectangle stretched = Viewport->CalculateProjection().Dimensions;
  EXPECT_FLOAT_EQ(stretched.Width, 10);
  EXPECT_FLOAT_EQ(stretched.Height, 10);
}

TEST_F(ViewportProjection, NoSizeYetRaisesBeforeRendering) {
  Place(64, 64);
  Container->GL = false;
  try {
    Viewport->ApplyProjection();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "TOstrelViewport did not receive \"Resize\" event yet, cannnot apply projection. This usually means you "
              "try to call \"Render\" method with a container that does not yet have an open context.");
  }
  // A viewport outside any container has no size either.
  TOstrelViewport alone(nullptr);
  EXPECT_THROW(alone.ApplyProjection(), Exception);
}

// BaseLights picks one of two lists, and comparing addresses shows which one, whatever they
// contain. The main scene and a scene excluded from global lights get the headlight list; an
// ordinary scene gets the list with global lights. Once no main scene is set, the former main
// scene counts as an ordinary one.
TEST_F(ViewportProjection, BaseLightsOfMainAndOtherScenes) {
  TManagerRenderParams params;
  TOstrelScene mainScene(nullptr), other(nullptr), excluded(nullptr);
  excluded.SetExcludeFromGlobalLights(true);
  params.MainScene = &mainScene;
  EXPECT_EQ(params.BaseLights(&mainScene), &params.BaseLightsHeadlightOnly);
  EXPECT_EQ(params.BaseLights(&other), &params.BaseLightsWithGlobal);
  EXPECT_EQ(params.BaseLights(&excluded), &params.BaseLightsHeadlightOnly);
  params.MainScene = nullptr;
  EXPECT_EQ(params.BaseLights(&excluded), &params.BaseLightsHeadlightOnly);
  EXPECT_EQ(params.BaseLights(&mainScene), &params.BaseLightsWithGlobal);
}

// ---------------------------------------------------------------------------------------------
// Navigation, collisions and picking (no OpenGL)

// Counts the presses that reached nothing.
class TCountingViewport : public TOstrelViewport {
public:
  using TOstrelViewport::TOstrelViewport;
  int ActivateFailed = 0;
  void PointingDeviceActivateFailed() override {
    ++ActivateFailed;
    TOstrelViewport::PointingDeviceActivateFailed();
  }
};

// A 200 x 100 viewport over scenes made from classic X3D text; scene 0 is the main scene.
// With Setup2D the container pixel (x, y) shows the world point (x, y).
class ViewportInput : public ::testing::Test {
protected:
  void SetUp() override {
    Container = std::make_unique<TSizedContainer>(200, 100);
    Viewport = std::make_unique<TCountingViewport>(nullptr);
    Viewport->SetFullSize(true);
    Container->InsertFront(Viewport.get());
  }
  // Scenes are freed while the world that refers to them still exists, then the viewport, then its
  // container. The sensor handlers write to this fixture's Events, so the scenes must not outlive
  // it.
  void TearDown() override {
    Scenes.clear();
    Viewport.reset();
    Container.reset();
  }
  // release() gives up the node tree, so the scene has to take it over. The collision structure
  // serves the ray, height and move queries, and event processing lets sensors and bindings work.
  // The world gets only a raw pointer while Scenes keeps the ownership, so removing an element
  // from Scenes frees the scene while the viewport is still using it; some tests do that on
  // purpose.
  TOstrelScene& AddScene(const std::string& body) {
    auto scene = std::make_unique<TOstrelScene>(nullptr);
    scene->Load(ClassicX3D(body).release(), true);
    scene->SetSpatial({TSceneSpatialStructure::ssDynamicCollisions});
    scene->SetProcessEvents(true);
    Viewport->Items()->Add(scene.get());
    if (Scenes.empty()) Viewport->Items()->SetMainScene(scene.get());
    Scenes.push_back(std::move(scene));
    return *Scenes.back();
  }
  template <class T>
  T* Node(const std::string& name, size_t scene = 0) {
    return static_cast<T*>(Scenes[scene]->RootNode()->TryFindNodeByName(T::StaticClass(), name, false));
  }
  // The touch sensor's events as "name=value" lines.
  std::vector<std::string>& Listen(TTouchSensorNode* sensor) {
    // Each event appends one line in the order of sending, which lets tests compare the whole
    // sequence. isActive is written with its value; touchTime goes without, because its value is a
    // time that the tests do not predict.
    for (TX3DEvent* event : {static_cast<TX3DEvent*>(sensor->EventIsActive), static_cast<TX3DEvent*>(sensor->EventTouchTime)})
      event->AddNotification(TX3DEventReceive::Make([this, sensor](TX3DEvent* e, const TX3DField& value, const TX3DTime&) {
        Events.push_back(sensor->Name() + "." + e->Name() + (e == sensor->EventIsActive
                                                                         ? std::string(static_cast<const TSFBool&>(value).Value() ? "=TRUE" : "=FALSE")
                                                                         : std::string())); }));
    return Events;
  }
  // Hands over the lines gathered so far and leaves the list empty, so the next check sees only
  // newer events.
  std::vector<std::string> TakeEvents() { return std::exchange(Events, {}); }

  scene_tests::TSceneModules Modules;
  std::unique_ptr<TSizedContainer> Container;
  std::unique_ptr<TCountingViewport> Viewport;
  std::vector<std::unique_ptr<TOstrelScene>> Scenes;
  std::vector<std::string> Events;
};

TEST_F(ViewportInput, ItemsNilRaises) {
  try {
    Viewport->SetItems(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const EInternalError& e) {
    EXPECT_NE(e.Message().find("Cannot set TOstrelSceneManager.Items to nil"), std::string::npos) << e.Message();
  }
  EXPECT_NE(Viewport->Items(), nullptr);
}

TEST_F(ViewportInput, AutoNavigationFollowsTheBoundNavigationInfo) {
  // Of several NavigationInfo nodes X3D binds the first one at load, so WALK starts as the bound
  // one and EXAMINE waits.
  AddScene("DEF W NavigationInfo { type \"WALK\" } DEF E NavigationInfo { type \"EXAMINE\" }\n"
           "Shape { geometry Box { size 4 4 4 } }");
  int changes = 0;
  Viewport->OnBoundNavigationInfoChanged = TNotifyEvent::Make([&](TObject*) { ++changes; });
  Viewport->AutoNavigation = true;
  Viewport->AssignDefaultNavigation();
  auto* walk = dynamic_cast<TOstrelWalkNavigation*>(Viewport->Navigation());
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk, Viewport->InternalWalkNavigation());
  EXPECT_EQ(Viewport->NavigationType(), TNavigationKind::nkWalk);
  EXPECT_TRUE(walk->Gravity());
  EXPECT_NE(Viewport->IndexOfControl(walk), -1);
  EXPECT_EQ(walk->Viewport(), Viewport.get());
  walk->SetMoveSpeed(3);
  walk->SetCrouchFraction(0.3f);

  changes = 0;
  // Sending TRUE to set_bind puts the node on top of the binding stack, which with AutoNavigation
  // on makes the viewport choose a new navigation. The speed and crouch values set above must
  // carry over to it.
  Node<TNavigationInfoNode>("E")->EventSet_bind->Send(true, Scenes[0]->NextEventTime());
  auto* examine = dynamic_cast<TOstrelExamineNavigation*>(Viewport->Navigation());
  ASSERT_NE(examine, nullptr) << "the examine navigation replaces the walk one";
  EXPECT_EQ(examine, Viewport->InternalExamineNavigation());
  EXPECT_FALSE(examine->Turntable());
  EXPECT_FLOAT_EQ(examine->MoveSpeed(), 3);
  EXPECT_FLOAT_EQ(examine->CrouchFraction(), 0.3f);
  EXPECT_EQ(examine->Input(), AllNavigationInputs);
  EXPECT_EQ(Viewport->IndexOfControl(walk), -1);
  EXPECT_NE(Viewport->IndexOfControl(examine), -1);
  // The internal walk navigation keeps its viewport; its world callbacks are gone.
  EXPECT_EQ(walk->Viewport(), Viewport.get());
  EXPECT_FALSE(walk->OnWorldMoveTest);
  EXPECT_TRUE(examine->OnWorldMoveTest);
  EXPECT_GE(changes, 1);

  // Without AutoNavigation a binding leaves the navigation alone.
  Viewport->AutoNavigation = false;
  // FALSE takes E off the stack and brings W back on top; with AutoNavigation on that would ask
  // for walking again.
  Node<TNavigationInfoNode>("E")->EventSet_bind->Send(false, Scenes[0]->NextEventTime());
  EXPECT_EQ(Viewport->Navigation(), examine);
}

TEST_F(ViewportInput, NavigationTypes) {
  struct TCase {
    TNavigationKind Kind;
    bool Walk, Gravity, AlongGravity, Turntable, Inputs;
  };
  // nkNone still gives a navigation object, not null: a walk navigation with its inputs switched
  // off. AlongGravity is not compared in that row.
  const TCase cases[] = {
      {TNavigationKind::nkExamine, false, false, false, false, true},
      {TNavigationKind::nkTurntable, false, false, false, true, true},
      {TNavigationKind::nkWalk, true, true, true, false, true},
      {TNavigationKind::nkFly, true, false, false, false, true},
      {TNavigationKind::nkNone, true, false, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    Viewport->SetNavigationType(c.Kind);
    TOstrelNavigation* navigation = Viewport->Navigation();
    ASSERT_NE(navigation, nullptr);
    EXPECT_EQ(navigation->Input() == AllNavigationInputs, c.Inputs);
    if (c.Walk) {
      auto* walk = dynamic_cast<TOstrelWalkNavigation*>(navigation);
      ASSERT_NE(walk, nullptr);
      EXPECT_EQ(walk->Gravity(), c.Gravity);
      if (c.Inputs) {
        EXPECT_EQ(walk->MoveAlongGravityUp(), c.AlongGravity);
      }
    } else {
      auto* examine = dynamic_cast<TOstrelExamineNavigation*>(navigation);
      ASSERT_NE(examine, nullptr);
      EXPECT_EQ(examine->Turntable(), c.Turntable);
    }
  }
  // A navigation of the application replaces the internal one and leaves with its viewport
  // reference cleared; freeing it clears Navigation.
  auto own = std::make_unique<TOstrelExamineNavigation>(nullptr);
  Viewport->SetNavigation(own.get());
  EXPECT_EQ(own->Viewport(), Viewport.get());
  // The argument false asks for a navigation of that kind without creating one, so the examine
  // navigation in use is returned and the request for a walk one gives null.
  EXPECT_EQ(Viewport->ExamineNavigation(false), own.get());
  EXPECT_EQ(Viewport->WalkNavigation(false), nullptr);
  own.reset();
  EXPECT_EQ(Viewport->Navigation(), nullptr);
}

TEST_F(ViewportInput, PreventInfiniteFallingDownStopsAtTheEdge) {
  // A floor 2 x 2 whose top is y = 0.
  AddScene("Transform { translation 0 -0.1 0 children Shape { geometry Box { size 2 0.2 2 } } }");
  Viewport->SetNavigationType(TNavigationKind::nkWalk);
  TOstrelNavigation& walk = *Viewport->Navigation();
  struct TCase {
    const char* Title;
    bool Prevent, Gravity;
    TVector3 From, To;
    bool Allowed;
  };
  // The floor covers x from -1 to 1, so x = 1.5 has nothing below it. A step down with gravity is
  // refused there, while a sideways step or a fall with the option off goes through. The last row
  // starts at y = -0.25, under the floor's lower face at -0.2, where the floor above does not
  // count as ground.
  const TCase cases[] = {
      {"falling above the floor", true, true, {0.5f, 1, 0}, {0.5f, 0.9f, 0}, true},
      {"falling beside the world", true, true, {1.5f, 1, 0}, {1.5f, 0.9f, 0}, false},
      {"falling beside the world, allowed", false, true, {1.5f, 1, 0}, {1.5f, 0.9f, 0}, true},
      {"walking beside the world", true, false, {1.5f, 1, 0}, {1.6f, 1, 0}, true},
      {"falling below the world", true, true, {1.5f, -0.2f, 0.5f}, {1.5f, -0.3f, 0.5f}, false},
      {"falling under the floor", true, true, {0.5f, -0.25f, 0.5f}, {0.5f, -0.35f, 0.5f}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    Viewport->PreventInfiniteFallingDown = c.Prevent;
    // CheckMove tests the way from the camera's position to the given point, so the start is set
    // here.
    Viewport->Camera()->SetPosition(c.From);
    TVector3 newPos;
    EXPECT_EQ(walk.CheckMove(c.To, newPos, 0.05f, c.Gravity), c.Allowed);
  }
}

TEST_F(ViewportInput, NavigationCollisionsItemAlone) {
  // Scene 0: the floor y = 0 and a wall at x = 2; scene 1: the floor y = -5 and a wall at x = -2.
  AddScene("Transform { translation 0 -0.1 0 children Shape { geometry Box { size 10 0.2 10 } } }\n"
           "Transform { translation 2 0 0 children Shape { geometry Box { size 0.2 4 4 } } }");
  TOstrelScene& other =
      AddScene("Transform { translation 0 -5.1 0 children Shape { geometry Box { size 10 0.2 10 } } }\n"
               "Transform { translation -2 0 0 children Shape { geometry Box { size 0.2 4 4 } } }");
  Viewport->SetNavigationType(TNavigationKind::nkFly);
  TOstrelNavigation& navigation = *Viewport->Navigation();
  Viewport->Camera()->SetPosition(TVector3(0, 1, 0));
  struct TCase {
    bool Item;
    float Height;
    bool RightAllowed, LeftAllowed;
  };
  // From (0, 1, 0) the world's nearest ground is y = 0, height 1, and the walls at x = 2 and x =
  // -2 stop both moves. Restricted to scene 1 the ground is y = -5, height 1 + 5 = 6, and only the
  // left wall remains, so the move to x = 3 passes.
  for (const TCase& c : {TCase{false, 1, false, false}, TCase{true, 6, true, false}}) {
    SCOPED_TRACE(c.Item ? "the item alone" : "the world");
    Viewport->SetNavigationCollisionsItem(c.Item ? &other : nullptr);
    bool isAbove = false;
    float height = 0;
    TTriangle* ground = nullptr;
    EXPECT_TRUE(navigation.CheckHeight(TVector3(0, 1, 0), isAbove, height, ground));
    EXPECT_NEAR(height, c.Height, 1e-3f);
    TVector3 newPos;
    EXPECT_EQ(navigation.CheckMove(TVector3(3, 1, 0), newPos, 0.1f, false), c.RightAllowed);
    EXPECT_EQ(navigation.CheckMove(TVector3(-3, 1, 0), newPos, 0.1f, false), c.LeftAllowed);
  }
  // Freeing the item clears it.
  Scenes.pop_back();
  // The last round left the item set to this scene, so the null can only come from freeing it.
  EXPECT_EQ(Viewport->NavigationCollisionsItem(), nullptr);
}

TEST_F(ViewportInput, WorldPoint2DWithCenteredOrigin) {
  TOstrelCamera& camera = *Viewport->Camera();
  camera.SetProjectionType(TProjectionType::ptOrthographic);
  camera.Orthographic()->SetHeight(10);
  camera.Orthographic()->SetOrigin(TVector2(0.5f, 0.5f));
  camera.SetView(TVector3(3, 4, 10), TVector3(0, 0, -1), TVector3(0, 1, 0));
  struct TCase {
    TVector2 Position;
    TVector2 World;
  };
  // 10 units over 100 pixels: 0.1 per pixel.
  const TCase cases[] = {{{100, 50}, {3, 4}}, {{0, 0}, {-7, -1}}, {{200, 100}, {13, 9}}, {{150, 50}, {8, 4}}};
  // The origin of 0.5 puts the camera's position in the middle of the viewport. Pixel (0, 0) is
  // then 3 + (0 - 100) x 0.1 = -7 and 4 + (0 - 50) x 0.1 = -1.
  for (const TCase& c : cases) {
    const TVector2 world = Viewport->WorldPoint2DAtPosition(c.Position, true);
    EXPECT_NEAR(world.Data[0], c.World.Data[0], 1e-4f) << c.Position.Data[0];
    EXPECT_NEAR(world.Data[1], c.World.Data[1], 1e-4f) << c.Position.Data[1];
  }
  TVector3 origin, direction;
  Viewport->RayThroughPosition(TVector2(100, 50), true, origin, direction);
  EXPECT_NEAR(origin.Data[0], 3, 0.06f);
  EXPECT_NEAR(origin.Data[1], 4, 0.06f);
  EXPECT_NEAR(direction.Normalize().Data[2], -1, 1e-5f);
}

TEST_F(ViewportInput, EmptyViewportAndNoContextRaise) {
  // Not inserted into a container and without a size of its own, so its effective size is empty;
  // both ways of turning a position into world space must refuse with the same text.
  TOstrelViewport alone(nullptr);
  const std::string empty =
      "Cannot use TOstrelViewport.PositionToXxx when viewport has effectively empty size. The typical solution is "
      "to add TOstrelViewport to some UI hierarchy, like \"Window.Container.InsertFront(MyViewport)\", although "
      "you could also set TOstrelViewport.Width/Height explicitly.";
  TVector3 origin, direction;
  try {
    alone.RayThroughPosition(TVector2(1, 1), true, origin, direction);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), empty);
  }
  try {
    alone.WorldPoint2DAtPosition(TVector2(1, 1), false);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), empty);
  }
  // This viewport does have a size, so the exception comes from the context that is reported as
  // not ready.
  Container->GL = false;
  try {
    Viewport->PrepareResources();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("PrepareResources can only be called when rendering context is initialized.", 0), 0u)
        << e.Message();
  }
}

TEST_F(ViewportInput, ApproximateActivationFindsTheSensorInTheSecondRound) {
  Viewport->Setup2D();
  // The mouse at (100, 50). Box TS1 covers x 48..72 at y 50: reached by (-50, 0), not by any
  // offset of 25. TS2 at (100, 150) would be reached by (0, +100) only.
  AddScene("Transform { translation 60 50 0 children [ DEF TS1 TouchSensor { } Shape { geometry Box { size 24 24 24 } } ] }\n"
           "Transform { translation 100 150 0 children [ DEF TS2 TouchSensor { } Shape { geometry Box { size 24 24 24 } } ] }");
  Listen(Node<TTouchSensorNode>("TS1"));
  Listen(Node<TTouchSensorNode>("TS2"));
  // The exact position hits nothing: the box of TS1 ends at x = 72 and the press is at 100. Such a
  // press is counted as failed.
  Container->PressAt(100, 50);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{});
  EXPECT_EQ(Viewport->ActivateFailed, 1);
  Container->ReleaseAt(100, 50);
  TakeEvents();

  Viewport->ApproximateActivation = true;
  Container->PressAt(100, 50);
  // The same press now reaches TS1 from x = 100 - 50 = 50, inside 48..72, and the count of failed
  // presses stays at 1.
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"TS1.isActive=TRUE"});
  EXPECT_EQ(Viewport->ActivateFailed, 1);
  EXPECT_EQ(Viewport->CapturePointingDevice(), Scenes[0].get());
  EXPECT_TRUE(Viewport->PointingDevicePressed());
  Container->ReleaseAt(100, 50);
  EXPECT_FALSE(Viewport->PointingDevicePressed());
  EXPECT_EQ(Viewport->CapturePointingDevice(), nullptr);
  const std::vector<std::string> released = TakeEvents();
  ASSERT_FALSE(released.empty());
  EXPECT_EQ(released[0], "TS1.isActive=FALSE");
}

TEST_F(ViewportInput, CapturedPressFollowsTheItem) {
  Viewport->Setup2D();
  AddScene("Transform { translation 100 50 0 children [ DEF TS TouchSensor { } Shape { geometry Box { size 40 40 40 } } ] }");
  Listen(Node<TTouchSensorNode>("TS"));
  Viewport->SetNavigationType(TNavigationKind::nkExamine);
  TOstrelNavigation& navigation = *Viewport->Navigation();

  // A press and a short move (under 480 / dpi = 5 pixels): the sensor stays active; the
  // release there touches.
  Container->PressAt(100, 50);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"TS.isActive=TRUE"});
  EXPECT_EQ(Viewport->CapturePointingDevice(), Scenes[0].get());
  // The box spans x from 80 to 120, so 103 and the later 110 both lie on it. What tells the two
  // moves apart is the distance, 3 pixels against 10 with the limit at 5, and not leaving the
  // shape.
  Container->MoveTo(103, 50);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{});
  EXPECT_TRUE(Viewport->PointingDevicePressed());
  Container->ReleaseAt(103, 50);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"TS.isActive=FALSE", "TS.touchTime"}));
  EXPECT_EQ(Viewport->CapturePointingDevice(), nullptr);

  // A move beyond the threshold cancels the touch (no touchTime) and starts dragging.
  Container->PressAt(100, 50);
  TakeEvents();
  Container->MoveTo(110, 50);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"TS.isActive=FALSE"});
  EXPECT_FALSE(Viewport->PointingDevicePressed());
  EXPECT_EQ(navigation.DragFinger(), 0);
  EXPECT_TRUE(navigation.MouseDraggingActive());
  Container->ReleaseAt(110, 50);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{});

  // Freeing the captured item clears the capture and the mouse hit.
  Container->PressAt(100, 50);
  ASSERT_EQ(Viewport->CapturePointingDevice(), Scenes[0].get());
  // Frees the scene while its sensor is pressed. The viewport must drop its references before the
  // release below, which would otherwise go to a destroyed object.
  Scenes.clear();
  EXPECT_EQ(Viewport->CapturePointingDevice(), nullptr);
  EXPECT_EQ(Viewport->MouseRayHit(), nullptr);
  Container->ReleaseAt(100, 50);
  EXPECT_EQ(Viewport->ActivateFailed, 0);
}

TEST_F(ViewportInput, CameraChangesReachTheWorldAndTheListeners) {
  AddScene("Shape { geometry Box { } }");
  int changed = 0;
  Viewport->OnCameraChanged = TNotifyEvent::Make([&](TObject*) { ++changed; });
  TOstrelRootTransform& world = *Viewport->Items();
  // Read beforehand because only the differences matter: one camera change raises
  // CameraChangeCount by exactly one and ChangeCount by at least one.
  const uint64_t cameraChanges = world.CameraChangeCount, visible = world.ChangeCount;
  Viewport->Camera()->SetPosition(TVector3(1, 2, 3));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(world.CameraChangeCount, cameraChanges + 1);
  EXPECT_GT(world.ChangeCount, visible);
  // A camera that is not the world's main camera does not count.
  world.SetMainCamera(nullptr);
  Viewport->Camera()->SetPosition(TVector3(1, 2, 4));
  // The viewport keeps its camera and still tells its own listener, but the world no longer counts
  // the move.
  EXPECT_EQ(world.CameraChangeCount, cameraChanges + 1);
  EXPECT_EQ(changed, 2);
}

// ---------------------------------------------------------------------------------------------
// Book scenes, clicked at a shape's projected centre

class ViewportBookScenes : public ViewportInput {
protected:
  // Loads the book scene `name` (below the book's folder) as the main scene; false when the
  // data is not there.
  bool LoadBook(const std::string& name) {
    const std::string path = std::string(OSTREL_SHARED_TESTDATA) + "/x3d/vrml2sourcebook/" + name;
    if (!std::filesystem::exists(path)) return false;
    auto scene = std::make_unique<TOstrelScene>(nullptr);
    scene->Load(FileNameToUrl(path));
    scene->SetSpatial({TSceneSpatialStructure::ssDynamicCollisions});
    scene->SetProcessEvents(true);
    Viewport->Items()->Add(scene.get());
    Viewport->Items()->SetMainScene(scene.get());
    Scenes.push_back(std::move(scene));
    // Done after the scene has become the main one, whose viewpoint supplies the camera. Without
    // shadow volumes the far plane of a perspective projection is finite, as the projection test
    // shows.
    Viewport->AutoCamera = true;
    Viewport->ShadowVolumes = false;
    Viewport->AssignDefaultCamera();
    return true;
  }
  // The container pixel of a world point.
  TVector2 Project(const TVector3& point) {
    // The steps go from world to camera to normalized coordinates in -1..1, then to pixels: 0
    // becomes (0 + 1) x 100 = 100 and (0 + 1) x 50 = 50, the middle of 200 x 100. The aspect of 2
    // and both factors hold for that size alone.
    const TProjection projection = Viewport->CalculateProjection();
    const TMatrix4 matrix = projection.Matrix(2.0f) * Viewport->Camera()->Matrix();
    const TVector3 ndc = matrix.MultPoint(point);
    return TVector2((ndc.Data[0] + 1) * 100, (ndc.Data[1] + 1) * 50);
  }
  // Clicks the centre of the first shape whose box centre passes `choose`.
  template <class F>
  void ClickShape(F&& choose) {
    // Box centres are used as world points, which holds as long as the scene itself is not moved.
    // Press and release fall on one pixel, so they count as a click and not as a drag. The first
    // match ends the search.
    for (TShape* shape : Scenes[0]->Shapes()->TraverseList(true, true)) {
      const TVector3 centre = shape->BoundingBox().Center();
      if (!choose(centre)) continue;
      const TVector2 pixel = Project(centre);
      Container->PressAt(pixel.Data[0], pixel.Data[1]);
      Container->ReleaseAt(pixel.Data[0], pixel.Data[1]);
      return;
    }
    ADD_FAILURE() << "no such shape";
  }
};

TEST_F(ViewportBookScenes, TouchSensorSendsTouchTime) {
  if (!LoadBook("Chapter09SensingViewer/Figure09_2SpinningCubeTouchSensorClicked.x3dv")) GTEST_SKIP() << "no book data";
  Listen(Node<TTouchSensorNode>("MyTouchSensor"));
  ClickShape([](const TVector3&) { return true; });
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"MyTouchSensor.isActive=TRUE", "MyTouchSensor.isActive=FALSE",
                                                     "MyTouchSensor.touchTime"}));
  EXPECT_EQ(Viewport->ActivateFailed, 0);
  // Beside the cube nothing is touched.
  Container->PressAt(2, 2);
  Container->ReleaseAt(2, 2);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{});
  EXPECT_EQ(Viewport->ActivateFailed, 1);
}

TEST_F(ViewportBookScenes, ViewpointsBindAndMoveTheCamera) {
  if (!LoadBook("Chapter28Anchor/Figure28_1AnchorViewpointsDungeon.x3dv")) GTEST_SKIP() << "no book data";
  // AutoCamera: the first viewpoint's view.
  EXPECT_TRUE(TVector3::Equals(Viewport->Camera()->Position(), TVector3(0, 1.6f, 5), 1e-4f));
  auto* right = Node<TViewpointNode>("RIGHT_CORNER_DEF_NAME");
  auto* left = Node<TViewpointNode>("LEFT_CORNER_DEF_NAME");
  ASSERT_NE(right, nullptr);
  ASSERT_NE(left, nullptr);
  int bound = 0;
  Viewport->OnBoundViewpointChanged = TNotifyEvent::Make([&](TObject*) { ++bound; });
  struct TCase {
    TViewpointNode* Node;
    TVector3 Position;
  };
  for (const TCase& c : {TCase{right, {3.5f, 1.6f, 3.5f}}, TCase{left, {-3.5f, 1.6f, 3.5f}}}) {
    SCOPED_TRACE(c.Node->Name());
    c.Node->EventSet_bind->Send(true, Scenes[0]->NextEventTime());
    EXPECT_EQ(Scenes[0]->ViewpointStackTyped().Top(), c.Node);
    bool handleInput = true;
    // The large time step gives a gradual move to the viewpoint time to end, so the position can
    // be compared right away.
    Viewport->Update(10, handleInput);
    EXPECT_TRUE(TVector3::Equals(Viewport->Camera()->Position(), c.Position, 1e-3f))
        << Viewport->Camera()->Position().ToString();
  }
  EXPECT_EQ(bound, 2);
  // Without AutoCamera a binding leaves the camera.
  Viewport->AutoCamera = false;
  right->EventSet_bind->Send(true, Scenes[0]->NextEventTime());
  bool handleInput = true;
  Viewport->Update(10, handleInput);
  // The camera stays at the left corner from the loop's last round, although the binding itself is
  // still reported, which makes the third call.
  EXPECT_TRUE(TVector3::Equals(Viewport->Camera()->Position(), TVector3(-3.5f, 1.6f, 3.5f), 1e-3f));
  EXPECT_EQ(bound, 3);
}

// ---------------------------------------------------------------------------------------------
// Pixels

// A red unlit cube of size 2 (as an IndexedFaceSet) at the origin.
const char* const RedBox =
    "Shape { appearance Appearance { material UnlitMaterial { emissiveColor 1 0 0 } }\n"
    "  geometry IndexedFaceSet { coord Coordinate { point [-1 -1 -1, 1 -1 -1, 1 1 -1, -1 1 -1,\n"
    "    -1 -1 1, 1 -1 1, 1 1 1, -1 1 1] }\n"
    "    coordIndex [0 3 2 1 -1, 4 5 6 7 -1, 0 1 5 4 -1, 2 3 7 6 -1, 1 2 6 5 -1, 0 4 7 3 -1] } }\n";

class ViewportRender : public TRenderTest {};

TEST_F(ViewportRender, UnlitBoxOverTheBackground) {
  Load(RedBox);
  // The body may run more than once on the same viewport, so it sets Transparent at its start and
  // puts ClearDepth back at its end.
  testing_scene::WithEachPipeline([&](bool) {
    Viewport->Transparent = false;
    Frame();
    EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0));
    // The background's blue of 51 is 0.2 x 255.
    EXPECT_TRUE(Near(Pixel(1, 1), 0, 0, 51));
    EXPECT_TRUE(Near(Pixel(Size - 2, Size - 2), 0, 0, 51));

    // Transparent: the colour in the target stays; depth is still cleared (the box draws
    // over a target whose depth was 0).
    ClearTarget(TVector4(0, 1, 0, 1), 0);
    Viewport->Transparent = true;
    Frame();
    EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0));
    EXPECT_TRUE(Near(Pixel(1, 1), 0, 255, 0));
    // Without depth clearing the box stays behind the old depth.
    ClearTarget(TVector4(0, 1, 0, 1), 0);
    // Nothing is nearer than a depth of 0, so the box fails the depth test and the green of the
    // target stays.
    Viewport->ClearDepth = false;
    Frame();
    EXPECT_TRUE(Near(CenterPixel(), 0, 255, 0));
    Viewport->ClearDepth = true;
  });
}

TEST_F(ViewportRender, Render3DOncePerPass) {
  Load(RedBox);
  std::vector<bool> passes;
  Viewport->OnRender3D = TRender3DEvent::Make([&](TOstrelViewport* viewport, TRenderParams& params) {
    EXPECT_EQ(viewport, Viewport.get());
    EXPECT_NE(params.Frustum, nullptr);
    passes.push_back(params.Transparent);
  });
  Frame();
  // The callback runs once for the opaque and then once for the transparent pass, even though the
  // scene has nothing transparent.
  EXPECT_EQ(passes, (std::vector<bool>{false, true}));
  Frame();
  EXPECT_EQ(passes.size(), 4u);
  // The statistics count the opaque pass.
  EXPECT_EQ(Viewport->RenderParams().Statistics.ShapesRendered, 1u);
  // Still 1 after two frames, so the numbers start anew with each frame.
  EXPECT_EQ(Viewport->RenderParams().Statistics.ScenesRendered, 1u);
}

TEST_F(ViewportRender, ShadowMapRendersDrawDepthOnly) {
  TOstrelScene& scene = Load(RedBox);
  // Near 1 and far 9: the box's front face (4 away) at depth 0.84375.
  Viewport->ShadowVolumes = false;
  // A perspective depth is far x (d - near) / (d x (far - near)): 9 x (4 - 1) / (4 x 8) = 27 / 32
  // = 0.84375. Shadow volumes are off so that the far plane stays at 9.
  Viewport->Camera()->SetProjectionNear(1);
  Viewport->Camera()->SetProjectionFar(9);
  Frame();
  for (const TRenderTarget target : {TRenderTarget::rtShadowMap, TRenderTarget::rtVarianceShadowMap}) {
    SCOPED_TRACE(static_cast<int>(target));
    TRenderingCamera camera;
    // Works on a copy of the shared RenderingCamera, so changing the target does not touch the
    // original.
    camera.Assign(*RenderingCamera);
    camera.Target = target;
    // As a generated texture renders: its projection first, then the world from its camera.
    Viewport->ApplyProjection();
    Viewport->RenderFromView(camera);
    const TVector4Byte centre = CenterPixel(), corner = Pixel(1, 1);
    if (target == TRenderTarget::rtShadowMap) {
      EXPECT_TRUE(Near(centre, 255, 255, 255));
      EXPECT_TRUE(Near(corner, 0, 0, 51));
    } else {
      // (depth, depth squared, 0) over the variance clear colour (1, 1, 0).
      EXPECT_NEAR(centre.Data[0], 0.84375 * 255, 2);
      EXPECT_NEAR(centre.Data[1], 0.84375 * 0.84375 * 255, 2);
      EXPECT_EQ(centre.Data[2], 0);
      EXPECT_TRUE(Near(corner, 255, 255, 0));
    }
    // The scene's own settings are back.
    EXPECT_EQ(scene.RenderOptions()->Mode, 0);
    EXPECT_EQ(scene.RenderOptions()->CustomShader, nullptr);
  }
  // An ordinary frame draws red again, so no depth-only setting has stuck to the viewport or the
  // scene.
  Frame();
  EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0));
}

TEST_F(ViewportRender, HeadlightFromTheWorld) {
  Load(RedBox);
  TLightInstancesList lights;
  Viewport->InitializeLights(lights);
  ASSERT_EQ(lights.Count(), 1) << "the main scene's headlight is on without a NavigationInfo";
  const TLightInstance& light = lights.Items(0);
  EXPECT_TRUE(light.InWorldSpace);
  // Location and direction are those of the camera, which stands at z = 5 and looks along -Z.
  EXPECT_TRUE(TVector3::PerfectlyEquals(light.WorldLocation, TVector3(0, 0, 5)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(light.WorldDirection, TVector3(0, 0, -1)));
  auto* directional = dynamic_cast<TDirectionalLightNode*>(light.Node);
  ASSERT_NE(directional, nullptr);
  EXPECT_TRUE(TVector3::PerfectlyEquals(directional->FdDirection->Value(), TVector3(0, 0, -1)));

  Viewport->Items()->UseHeadlight = TUseHeadlight::hlOff;
  lights.Clear();
  Viewport->InitializeLights(lights);
  EXPECT_EQ(lights.Count(), 0);
  Viewport->Items()->UseHeadlight = TUseHeadlight::hlOn;
  // With hlOn the headlight must not depend on a main scene, so one light is expected even after
  // that scene is taken away.
  Viewport->Items()->SetMainScene(nullptr);
  Viewport->InitializeLights(lights);
  EXPECT_EQ(lights.Count(), 1);
}

}  // namespace
}  // namespace ostrel
