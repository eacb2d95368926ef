#include "scene/OstrelBackground.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>

#include "OstrelRenderTestSupport.h"
#include "OstrelSceneTestSupport.h"
#include "scene/OstrelScene.h"

namespace ostrel {
namespace {

using testing_gl::TLogCapture;
using testing_scene::ClassicX3D;
using testing_scene::TRenderTest;

constexpr float Pi = std::numbers::pi_v<float>;

// ---------------------------------------------------------------------------------------------
// The sky-sphere radius

TEST(BackgroundSkySphereRadius, KeepsThePreferredRadiusInsideTheRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Lower and upper bound of Near 1, Far 10 (10% and 90% from Near x sqrt(3) to Far).
  const float min1 = static_cast<float>(2.0f * 0.8660254037844386);
  const float lower = min1 + (10 - min1) * 0.1f, upper = min1 + (10 - min1) * 0.9f;
  struct TCase {
    float Near, Far, Preferred, Expected, Tolerance;
  } cases[] = {
      {0.1f, 100, 1, 50.0866f, 1e-3f},         // below Lower (about 10.1559): the middle
      {0.1f, 100, 50.0866f, 50.0866f, 0},      // and that result is kept on the next frame
      {0.1f, 100, 95, 50.0866f, 1e-3f},        // above Upper (about 90.0173)
      {1, 10, 5, 5, 0},                        // inside
      {1, 10, lower, lower, 0},                // the bounds themselves are kept
      {1, 10, upper, upper, 0},                //
      {1, 10, nan, (min1 + 10) / 2, 0},        // NaN: the middle
      {10, 5, 10, 11.1603f, 1e-3f},            // Far below the smallest radius: Lower > Upper
      {10, 5, 11.1603f, 11.1603f, 1e-3f},      //
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Near << " " << c.Far << " " << c.Preferred);
    const float result = TBackground::ChooseSkySphereRadius(c.Near, c.Far, c.Preferred);
    if (c.Tolerance == 0) EXPECT_EQ(result, c.Expected);
    else EXPECT_NEAR(result, c.Expected, c.Tolerance);
  }
  EXPECT_NEAR(lower, 2.5588f, 1e-4f);
  EXPECT_NEAR(upper, 9.1732f, 1e-4f);
}

// ---------------------------------------------------------------------------------------------
// The generated graph

class BackgroundBuilding : public ::testing::Test {
protected:
  // The first node of the graph made from `body` (the graph is kept by the fixture).
  template <class T>
  T* Parse(const std::string& body) {
    FRoot = ClassicX3D(body);
    return dynamic_cast<T*>(FRoot->FdChildren->Items(0));
  }
  // The only IndexedFaceSet of the sky and ground (null when there is no shape).
  static TIndexedFaceSetNode* SphereGeometry(TBackground3D& background) {
    TMFNode& children = *background.Transform()->FdChildren;
    if (children.Count() == 0) return nullptr;
    EXPECT_EQ(children.Count(), 1);
    return dynamic_cast<TIndexedFaceSetNode*>(static_cast<TShapeNode*>(children.Items(0))->GetGeometry());
  }
  static TVector3List& Points(TIndexedFaceSetNode* geometry) {
    return static_cast<TCoordinateNode*>(geometry->FdCoord->Value())->FdPoint->Items();
  }
  static TVector3List& Colors(TIndexedFaceSetNode* geometry) {
    return static_cast<TColorNode*>(geometry->FdColor->Value())->FdColor->Items();
  }
  // The number of faces and of their corners.
  static void CountFaces(TIndexedFaceSetNode* geometry, int& triangles, int& quads) {
    triangles = quads = 0;
    int corners = 0;
    for (const int32_t index : geometry->FdCoordIndex->Items()) {
      if (index >= 0) {
        ++corners;
        continue;
      }
      if (corners == 3) ++triangles;
      if (corners == 4) ++quads;
      corners = 0;
    }
  }

  scene_tests::TSceneModules Modules;
  NodeOwner<TX3DRootNode> FRoot;
};

TEST_F(BackgroundBuilding, OneSkyColourBuildsNothingAndClearsWithIt) {
  TLogCapture log;
  auto* node = Parse<TBackgroundNode>("Background { skyColor 1 0.5 0 }");
  TBackground3D background(node, 10);
  EXPECT_EQ(background.Transform()->FdChildren->Count(), 0);
  EXPECT_TRUE(background.ClearWithColor);
  EXPECT_TRUE(TVector4::PerfectlyEquals(background.Color, TVector4(1, 0.5f, 0, 1)));
  EXPECT_TRUE(log.Warnings.empty());
  // The private scene draws without depth test and takes the nodes of the main graph.
  EXPECT_FALSE(background.Scene()->RenderOptions()->DepthTest);
  EXPECT_TRUE(background.Scene()->AllowNodesOfOtherScenes());
}

TEST_F(BackgroundBuilding, SkyCapToTheHorizonClosedAtTheBottom) {
  auto* node = Parse<TBackgroundNode>("Background { skyColor [0 0 1, 1 1 1] skyAngle 1.5707963 }");
  TBackground3D background(node, 10);
  EXPECT_FALSE(background.ClearWithColor);
  TIndexedFaceSetNode* geometry = SphereGeometry(background);
  ASSERT_NE(geometry, nullptr);
  EXPECT_FALSE(geometry->FdSolid->Value());
  const TVector3List& points = Points(geometry);
  const TVector3List& colors = Colors(geometry);
  // Top pole, one ring of 24 on the horizon, bottom pole.
  ASSERT_EQ(points.Count(), 26);
  ASSERT_EQ(colors.Count(), 26);
  EXPECT_TRUE(TVector3::Equals(points[0], TVector3(0, 10, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(colors[0], TVector3(0, 0, 1)));
  for (int i = 1; i <= 24; ++i) {
    EXPECT_NEAR(points[i].Data[1], 0, 1e-5f);
    EXPECT_NEAR(points[i].Length(), 10, 1e-4f);
    EXPECT_TRUE(TVector3::PerfectlyEquals(colors[i], TVector3(1, 1, 1)));
  }
  // The first ring vertex lies at theta 0 (+Z), the seventh at theta pi/2 (+X).
  EXPECT_TRUE(TVector3::Equals(points[1], TVector3(0, 0, 10), 1e-4f));
  EXPECT_TRUE(TVector3::Equals(points[7], TVector3(10, 0, 0), 1e-4f));
  EXPECT_TRUE(TVector3::Equals(points[25], TVector3(0, -10, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(colors[25], TVector3(1, 1, 1)));
  int triangles, quads;
  CountFaces(geometry, triangles, quads);
  EXPECT_EQ(triangles, 48);
  EXPECT_EQ(quads, 0);
  // The cap's first triangle and the closing pole's first one.
  const auto& index = geometry->FdCoordIndex->Items();
  EXPECT_EQ((std::vector<int32_t>{index[0], index[1], index[2], index[3]}), (std::vector<int32_t>{0, 1, 2, -1}));
  EXPECT_EQ((std::vector<int32_t>{index[96], index[97], index[98], index[99]}),
            (std::vector<int32_t>{25, 2, 1, -1}));
}

TEST_F(BackgroundBuilding, GroundStopsTheSkyAtTheFirstRingPastItsStart) {
  // The ground starts at pi - pi/4 from the top; the sky's rings at pi/2, 2.5 (past it) and
  // 2.9 (not reached), and no closing pole.
  auto* node = Parse<TBackgroundNode>(
      "Background { skyColor [0 0 1, 0 0 0.8, 0 0 0.6, 0 0 0.4] skyAngle [1.5707963, 2.5, 2.9]\n"
      "  groundColor [0 1 0, 0 0.5 0] groundAngle 0.7853982 }");
  TBackground3D background(node, 10);
  TIndexedFaceSetNode* geometry = SphereGeometry(background);
  ASSERT_NE(geometry, nullptr);
  const TVector3List& points = Points(geometry);
  const TVector3List& colors = Colors(geometry);
  // Sky: pole and two rings; ground: its pole and one ring.
  ASSERT_EQ(points.Count(), 1 + 24 + 24 + 1 + 24);
  EXPECT_TRUE(TVector3::PerfectlyEquals(colors[25], TVector3(0, 0, 0.6f)));
  EXPECT_NEAR(points[25].Data[1], 10 * std::cos(2.5f), 1e-4f);
  EXPECT_TRUE(TVector3::Equals(points[49], TVector3(0, -10, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(colors[49], TVector3(0, 1, 0)));
  EXPECT_NEAR(points[50].Data[1], 10 * std::cos(Pi - 0.7853982f), 1e-4f);
  EXPECT_TRUE(TVector3::PerfectlyEquals(colors[50], TVector3(0, 0.5f, 0)));
  int triangles, quads;
  CountFaces(geometry, triangles, quads);
  EXPECT_EQ(triangles, 48);
  EXPECT_EQ(quads, 24);
}

TEST_F(BackgroundBuilding, InconsistentListsWarnAndAreTrimmed) {
  struct TCase {
    const char* Body;
    const char* Warning;
    int Points;  // of the sphere, 0 without a shape
  } cases[] = {
      // Fewer than two ground colours: no angle is left, no ground.
      {"Background { skyColor 0 0 1 groundColor 0 1 0 groundAngle 0.5 }", "Ground must have exactly one more", 0},
      {"Background { skyColor 0 0 1 groundAngle [0.5, 1] }", "Ground must have exactly one more", 0},
      // Too many ground colours: every angle is used.
      {"Background { skyColor 0 0 1 groundColor [0 1 0, 0 1 0, 0 1 0] groundAngle 0.5 }",
       "Ground must have exactly one more", 25},
      // Sky angles cut to the colours, or colours to the angles.
      {"Background { skyColor [0 0 1, 1 1 1] skyAngle [0.5, 1, 1.5] }", "Sky must have exactly one more", 26},
      {"Background { skyColor [0 0 1, 1 1 1, 1 0 0] skyAngle 1.5 }", "Sky must have exactly one more", 26},
      {"Background { skyColor [] }", "Sky must have at least one color", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Body);
    TLogCapture log;
    TBackground3D background(Parse<TBackgroundNode>(c.Body), 10);
    EXPECT_EQ(log.WarningCount(std::string("VRML/X3D: Background node incorrect: ") + c.Warning), 1);
    EXPECT_EQ(log.Warnings.size(), 1u);
    TIndexedFaceSetNode* geometry = SphereGeometry(background);
    EXPECT_EQ(geometry ? Points(geometry).Count() : 0, c.Points);
  }
}

TEST_F(BackgroundBuilding, TextureBackgroundWithATopTextureGivesOneQuad) {
  auto* node = Parse<TTextureBackgroundNode>(
      "TextureBackground { skyColor 0 0 1 topTexture DEF Top ImageTexture { url \"top.png\" } }");
  TBackground3D background(node, 10);
  TMFNode& children = *background.Transform()->FdChildren;
  ASSERT_EQ(children.Count(), 1);
  auto* shape = static_cast<TShapeNode*>(children.Items(0));
  auto* quads = dynamic_cast<TQuadSetNode*>(shape->GetGeometry());
  ASSERT_NE(quads, nullptr);
  const TVector3List& points = static_cast<TCoordinateNode*>(quads->FdCoord->Value())->FdPoint->Items();
  ASSERT_EQ(points.Count(), 4);
  const float h = static_cast<float>(10 * 1.1547005383792517 / 2);
  EXPECT_TRUE(TVector3::Equals(points[0], TVector3(-h, h, -h)));
  EXPECT_TRUE(TVector3::Equals(points[2], TVector3(h, h, h)));
  EXPECT_NEAR(points[2].Length(), 10, 1e-4f) << "the corners lie on the sky sphere";
  EXPECT_EQ(static_cast<TCoordinateNode*>(quads->FdCoord->Value())->FdPoint->Count(), 4);
  // The node's own texture, not repeating.
  auto* top = static_cast<TImageTextureNode*>(node->FdTopTexture->Value());
  EXPECT_EQ(shape->GetAppearance()->GetTexture(), top);
  EXPECT_FALSE(top->FdRepeatS->Value());
  EXPECT_FALSE(top->FdRepeatT->Value());
}

TEST_F(BackgroundBuilding, RenderersByNodeKind) {
  FRoot = ClassicX3D("Background { } TextureBackground { } ImageBackground { } Fog { }");
  auto items = [&](int i) { return FRoot->FdChildren->Items(i); };
  EXPECT_NE(dynamic_cast<TBackground3D*>(CreateBackgroundRenderer(static_cast<TBackgroundNode*>(items(0)), 1).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<TBackground3D*>(
                CreateBackgroundRenderer(static_cast<TTextureBackgroundNode*>(items(1)), 1).get()),
            nullptr);
  // An ImageBackground without a texture builds and draws nothing.
  std::unique_ptr<TBackground> image = CreateBackgroundRenderer(static_cast<TImageBackgroundNode*>(items(2)), 1);
  auto* image2D = dynamic_cast<TBackground2D*>(image.get());
  ASSERT_NE(image2D, nullptr);
  EXPECT_EQ(image2D->Texture(), nullptr);
  EXPECT_EQ(image2D->Shape(), nullptr);
  EXPECT_EQ(image2D->Scene()->RootNode(), nullptr);
  TRenderingCamera camera;
  image2D->Render(camera, false, TFloatRectangle{0, 0, 64, 64}, TProjection());
  EXPECT_EQ(CreateBackgroundRenderer(nullptr, 1), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Scene and viewport

TEST_F(BackgroundBuilding, SceneKeepsItsRendererUntilTheRadiusOrTheNodeChanges) {
  TOstrelScene scene(nullptr);
  scene.Load(ClassicX3D("DEF A Background { skyColor 0 0 1 } DEF B Background { skyColor 1 0 0 }").release(), true);
  TBackground* first = scene.Background();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(scene.Background(), first);
  scene.SetBackgroundSkySphereRadius(1);
  EXPECT_EQ(scene.Background(), first) << "the same radius";
  scene.SetBackgroundSkySphereRadius(50);
  TBackground* second = scene.Background();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(TVector4::PerfectlyEquals(static_cast<TBackground3D*>(second)->Color, TVector4(0, 0, 1, 1)));
  // Binding another node makes a renderer for it.
  static_cast<TBackgroundNode*>(scene.RootNode()->TryFindNodeByName(TBackgroundNode::StaticClass(), "B", false))
      ->EventSet_bind->Send(true, scene.NextEventTime());
  auto* third = dynamic_cast<TBackground3D*>(scene.Background());
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(TVector4::PerfectlyEquals(third->Color, TVector4(1, 0, 0, 1)));
}

// ---------------------------------------------------------------------------------------------
// Pixels

class BackgroundRender : public TRenderTest {};

TEST_F(BackgroundRender, SkyAboveGroundBelowAndOneColourClears) {
  testing_scene::WithEachPipeline([&](bool) {
    Load("Background { skyColor [0 0 1, 0 0 1] skyAngle 1.5707963\n"
         "  groundColor [0 1 0, 0 1 0] groundAngle 1.5707963 }");
    Frame();
    EXPECT_TRUE(Near(Pixel(Size / 2, Size - 1), 0, 0, 255));
    EXPECT_TRUE(Near(Pixel(0, Size - 1), 0, 0, 255));
    EXPECT_TRUE(Near(Pixel(Size / 2, 0), 0, 255, 0));
    EXPECT_TRUE(Near(Pixel(Size - 1, 0), 0, 255, 0));
    // The viewport chose the sky-sphere radius for its projection.
    EXPECT_EQ(Scene->BackgroundSkySphereRadius(),
              TBackground::ChooseSkySphereRadius(Viewport->Projection().ProjectionNear,
                                                 Viewport->Projection().ProjectionFarFinite, 1));
    // Turning the camera up shows the sky's top.
    Viewport->Camera()->SetView(TVector3(0, 0, 5), TVector3(0, 1, 0), TVector3(0, 0, 1));
    Frame();
    EXPECT_TRUE(Near(Pixel(Size / 2, 0), 0, 0, 255));
    Viewport->Camera()->SetView(TVector3(0, 0, 5), TVector3(0, 0, -1), TVector3(0, 1, 0));
    // The background turns with the transformation it stands under (upside down here).
    Load("Transform { rotation 1 0 0 3.14159265 children Background { skyColor [0 0 1, 0 0 1] skyAngle 1.5707963\n"
         "  groundColor [0 1 0, 0 1 0] groundAngle 1.5707963 } }");
    Frame();
    EXPECT_TRUE(Near(Pixel(Size / 2, Size - 1), 0, 255, 0));
    EXPECT_TRUE(Near(Pixel(Size / 2, 0), 0, 0, 255));

    Load("Background { skyColor 1 0 0 }");
    Frame();
    for (const auto& [x, y] : {std::pair{0, 0}, {Size / 2, Size / 2}, {Size - 1, Size - 1}})
      EXPECT_TRUE(Near(Pixel(x, y), 255, 0, 0));
    // A transparent viewport draws no background.
    ClearTarget(TVector4(0, 1, 0, 1));
    Viewport->Transparent = true;
    Frame();
    EXPECT_TRUE(Near(CenterPixel(), 0, 255, 0));
    Viewport->Transparent = false;
  });
}

TEST_F(BackgroundRender, ImageBackgroundFillsTheView) {
  Load("ImageBackground { color 0 1 0 1 texture PixelTexture { image 1 1 3 0xFFFFFF } }\n" +
       testing_scene::UnlitShape("1 0 0", 0, testing_scene::QuadGeometry(0.5f, 0)));
  Frame();
  for (const auto& [x, y] : {std::pair{0, 0}, {Size - 1, 0}, {0, Size - 1}, {Size - 1, Size - 1}})
    EXPECT_TRUE(Near(Pixel(x, y), 0, 255, 0));
  EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0)) << "the world draws over it";
}

TEST_F(BackgroundRender, MissingSideTextureWarnsAndTheOtherSidesDraw) {
  TLogCapture log;
  Load("TextureBackground { skyColor 0 0 1 frontTexture ImageTexture { url \"missing-side.png\" }\n"
       "  leftTexture PixelTexture { image 1 1 3 0xFF0000 } rightTexture PixelTexture { image 1 1 3 0x00FF00 } }");
  Frame();
  EXPECT_GE(log.WarningCount("missing-side.png"), 1);
  // Looking at the left side (-X) and at the right one.
  Viewport->Camera()->SetView(TVector3(0, 0, 5), TVector3(-1, 0, 0), TVector3(0, 1, 0));
  Frame();
  EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0));
  Viewport->Camera()->SetView(TVector3(0, 0, 5), TVector3(1, 0, 0), TVector3(0, 1, 0));
  Frame();
  EXPECT_TRUE(Near(CenterPixel(), 0, 255, 0));
}

// The book's background and fog scenes without side textures: the sky's colours at the top of
// the view, the ground's (or, without a ground, the sky's) at the bottom.
TEST_F(BackgroundRender, BookScenesShowSkyAboveAndGroundBelow) {
  const std::filesystem::path root = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d/vrml2sourcebook";
  if (!std::filesystem::exists(root)) GTEST_SKIP() << "no " << root;
  int scenes = 0;
  for (const char* folder : {"Chapter22Background", "Chapter23Fog"})
    for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
      if (entry.path().extension() != ".x3dv") continue;
      SCOPED_TRACE(entry.path().string());
      Scene.reset();
      Scene = std::make_unique<TOstrelScene>(nullptr);
      TLogCapture log;
      Scene->Load(entry.path().string());
      auto* background = dynamic_cast<TAbstract3DBackgroundNode*>(Scene->BackgroundStackTyped().Top());
      // Side textures (the mountains) cover the horizon.
      bool sides = false;
      for (int32_t side = 0; background && side < 6; ++side) sides = sides || background->SideTexture(side);
      if (!background || sides) continue;
      Viewport->Items()->Add(Scene.get());
      Viewport->Items()->SetMainScene(Scene.get());
      // Only the background: the camera looks along the horizon.
      Scene->SetVisible(false);
      Frame();
      auto within = [](const TVector4Byte& pixel, const TVector3List& colors) {
        for (int i = 0; i < 3; ++i) {
          float low = 1, high = 0;
          for (const TVector3& c : colors) {
            low = std::min(low, c.Data[i]);
            high = std::max(high, c.Data[i]);
          }
          if (pixel.Data[i] < low * 255 - 3 || pixel.Data[i] > high * 255 + 3) return false;
        }
        return true;
      };
      const TVector4Byte top = Pixel(Size / 2, Size - 1), bottom = Pixel(Size / 2, 0);
      EXPECT_TRUE(within(top, background->FdSkyColor->Items())) << int(top.Data[0]) << " " << int(top.Data[1]) << " "
                                                                << int(top.Data[2]);
      const bool ground = background->FdGroundAngle->Count() > 0;
      EXPECT_TRUE(within(bottom, ground ? background->FdGroundColor->Items() : background->FdSkyColor->Items()))
          << int(bottom.Data[0]) << " " << int(bottom.Data[1]) << " " << int(bottom.Data[2]);
      ++scenes;
      Viewport->Items()->Remove(Scene.get());
    }
  EXPECT_GE(scenes, 10);
}

}  // namespace
}  // namespace ostrel
