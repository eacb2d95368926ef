#include "scene/OstrelSceneCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../files/OstrelFilesTestSupport.h"
#include "../ui/OstrelUITestSupport.h"
#include "files/OstrelUriUtils.h"
#include "transform/OstrelWalkNavigation.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

using files_tests::TTempDir;
using files_tests::TWarningCatcher;
using testing_ui::TLogCapture;

NodeOwner<TX3DRootNode> ClassicText(const std::string& text, const std::string& baseUrl = "file:///t/a.x3dv") {
  TMemoryStream stream;
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  stream.SetPosition(0);
  return LoadX3DClassic(stream, baseUrl);
}

const char* const Header = "#X3D V3.2 utf8\nPROFILE Interchange\n";

class SceneCoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeX3DNodes();
    InitializeX3DNodeClasses();
    InitializeShapes();
    InitializeSceneCore();
  }
  void TearDown() override {
    FinalizeSceneCore();
    FinalizeShapes();
    FinalizeX3DNodeClasses();
    FinalizeX3DNodes();
  }

  // A scene showing the classic text (owned).
  std::unique_ptr<TOstrelSceneCore> SceneOf(const std::string& body) {
    auto scene = std::make_unique<TOstrelSceneCore>(nullptr);
    scene->Load(ClassicText(Header + body).release(), true);
    return scene;
  }

  static std::vector<std::string> Names(const TX3DNodeList& list) {
    std::vector<std::string> result;
    for (TX3DNode* node : list) result.push_back(node->Name());
    return result;
  }
};

// ---------------------------------------------------------------------------------------------
// Loading and the shapes tree

TEST_F(SceneCoreTest, ClassicFileGivesTheExpectedShapesTree) {
  TTempDir dir;
  const std::string file = dir.File("scene.x3dv", std::string(Header) + R"(
    DEF T Transform { translation 1 0 0 children [
      Shape { geometry DEF B Box { } }
      DEF S Switch { whichChoice 1 children [ Shape { geometry Sphere { } } Shape { geometry Cone { } } ] }
    ] }
    DEF L LOD { level [ Shape { geometry Cylinder { } } Group { } ] }
    ProximitySensor { }
  )");
  TOstrelSceneCore scene(nullptr);
  scene.Load(FileNameToUrl(file));
  EXPECT_EQ(scene.URL(), FileNameToUrl(file));
  EXPECT_EQ(scene.Shapes()->DebugInfo(),
            "TShapeTreeGroup\r\n"
            "    0:TShapeTreeTransform (Group:TX3DRootNode)\r\n"
            "    0:    0:TShapeTreeTransform (Transform(T))\r\n"
            "    0:    0:    0:Box(B)\r\n"
            "    0:    0:    1:TShapeTreeSwitch\r\n"
            "    0:    0:    1:    0:TShapeTreeGroup\r\n"
            "    0:    0:    1:    0:    0:Sphere\r\n"
            "    0:    0:    1:    1:TShapeTreeGroup\r\n"
            "    0:    0:    1:    1:    0:Cone\r\n"
            "    0:    1:TShapeTreeLOD\r\n"
            "    0:    1:    0:TShapeTreeGroup\r\n"
            "    0:    1:    0:    0:Cylinder\r\n"
            "    0:    1:    1:TShapeTreeGroup\r\n"
            "    0:    2:ProximitySensor ()\r\n");
  EXPECT_EQ(scene.Shapes()->ShapesCount(false), 4);
  EXPECT_EQ(scene.ActiveShapeCount(), 3);  // the box, the cone (choice 1), the LOD's first level
  EXPECT_EQ(scene.LODItems().size(), 1u);
  EXPECT_EQ(scene.ProximitySensors().size(), 1u);
  // The box of the active shapes: the box and cone moved by 1 along x, the cylinder.
  const TBox3D box = scene.LocalBoundingBox();
  EXPECT_FLOAT_EQ(box.Data[0].X(), -1);
  EXPECT_FLOAT_EQ(box.Data[1].X(), 2);
}

}  // namespace
}  // namespace ostrel
