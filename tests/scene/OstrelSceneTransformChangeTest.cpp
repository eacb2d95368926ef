// The scene's transform-change walk over the kinds of nodes that depend on a transformation:
// the transforming groups of the extension and CAD components move their shapes in place, and
// a Fog or Background below a changed transformation changes what the world shows.
#include <gtest/gtest.h>

#include <string>

#include "scene/OstrelSceneCore.h"
#include "transform/OstrelTransform.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

// Load puts this before each body. The Full profile takes in the CAD and HAnim components used
// below.
const char* const Header = "#X3D V3.2 utf8\nPROFILE Full\n";

// Starts the node, shape and scene modules one by one and finishes them in reverse order. Each
// test loads its own scene, sends a value to a field of a named node, and looks at the scene's box
// or the world's change count.
class SceneTransformChangeTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeX3DNodes();
    InitializeX3DNodeClasses();
    InitializeShapes();
    InitializeSceneCore();
  }
  void TearDown() override {
    // The scene and its nodes have to go while the modules they come from are still running.
    Scene.reset();
    FinalizeSceneCore();
    FinalizeShapes();
    FinalizeX3DNodeClasses();
    FinalizeX3DNodes();
  }

  // Parses the text from memory and puts a new scene in place of the last one, so a test may call
  // this repeatedly. ChangedAllCount is not reset by it.
  void Load(const std::string& body) {
    const std::string text = Header + body;
    TMemoryStream stream;
    stream.Write(text.data(), static_cast<int64_t>(text.size()));
    // Writing leaves the position at the end of the stream; the reader has to start from the
    // beginning.
    stream.SetPosition(0);
    Scene = std::make_unique<TOstrelSceneCore>(nullptr);
    Scene->Load(LoadX3DClassic(stream, "file:///t/a.x3dv").release(), true);
    // Attached after the load, so that only full rebuilds caused by later changes are counted.
    Scene->OnChangedAll = TSceneNotifyEvent::Make([this](TOstrelSceneCore*) { ++ChangedAllCount; });
    Scene->SetProcessEvents(true);
  }
  template <class T>
  T* Node(const std::string& name) {
    // The type is checked here because the static_cast below checks nothing itself. The check does
    // not end the test.
    TX3DNode* node = Scene->RootNode()->TryFindNodeByName(TX3DNode::StaticClass(), name, false);
    EXPECT_TRUE(node && node->Is<T>()) << name;
    return static_cast<T*>(node);
  }
  // The smallest corner of the scene's box.
  TVector3 BoxMin() { return Scene->LocalBoundingBox().Data[0]; }

  std::unique_ptr<TOstrelSceneCore> Scene;
  int ChangedAllCount = 0;
};

TEST_F(SceneTransformChangeTest, MatrixTransformAndCADPartMoveTheirShapesInPlace) {
  Load("DEF M MatrixTransform { children Shape { geometry Box { } } }\n"
       "DEF C CADPart { translation 0 10 0 children Shape { geometry Box { } } }\n");
  EXPECT_EQ(Scene->Shapes()->DebugInfo(),
            "TShapeTreeGroup\r\n"
            "    0:TShapeTreeTransform (Group:TX3DRootNode)\r\n"
            "    0:    0:TShapeTreeTransform (MatrixTransform(M))\r\n"
            "    0:    0:    0:Box\r\n"
            "    0:    1:TShapeTreeTransform (CADPart(C))\r\n"
            "    0:    1:    0:Box\r\n");
  EXPECT_TRUE(TVector3::PerfectlyEquals(BoxMin(), TVector3(-1, -1, -1)));
  // The default Box spans -1 to 1 on each axis, so the part moved up by 10 has its top at 11.
  EXPECT_FLOAT_EQ(Scene->LocalBoundingBox().Data[1].Y(), 11);

  // This overload of Send is given a whole field, so the matrix is first wrapped in a temporary
  // one.
  std::unique_ptr<TSFMatrix4f> matrix = TX3DField::Create<TSFMatrix4f>(nullptr, false, "matrix");
  matrix->SetValue(MakeTranslationMatrix(TVector3(-5, 0, 0)));
  Node<TMatrixTransformNode>("M")->FdMatrix->Send(*matrix);
  // Only the box under M moves: its left side goes from -1 to -1 - 5 = -6, while the other one
  // keeps x at -1.
  EXPECT_TRUE(TVector3::PerfectlyEquals(BoxMin(), TVector3(-6, -1, -1)));
  Node<TCADPartNode>("C")->FdTranslation->Send(TVector3(0, 20, 0));
  EXPECT_FLOAT_EQ(Scene->LocalBoundingBox().Data[1].Y(), 21);
  // Moved in place: the shapes tree was not rebuilt.
  EXPECT_EQ(ChangedAllCount, 0);
}

TEST_F(SceneTransformChangeTest, JointRotationTurnsItsShapesInPlace) {
  Load("DEF H HAnimHumanoid { skeleton DEF J HAnimJoint { center 0 1 0 children Shape { geometry Box { } } } }\n");
  EXPECT_NEAR(BoxMin().X(), -1, 1e-5f);
  // A quarter turn about +Z around 0 1 0: x' = 1 - y, y' = x + 1.
  Node<THAnimJointNode>("J")->FdRotation->Send(TVector4(0, 0, 1, 1.5707963267948966f));
  // With x and y both running from -1 to 1, 1 - y and x + 1 both run from 0 to 2.
  EXPECT_NEAR(BoxMin().X(), 0, 1e-5f);
  EXPECT_NEAR(BoxMin().Y(), 0, 1e-5f);
  EXPECT_NEAR(Scene->LocalBoundingBox().Data[1].X(), 2, 1e-5f);
  EXPECT_EQ(ChangedAllCount, 0);
}

// WorldInfo is the counter-example: a moved transformation with nothing visible below it must
// leave the world's change count alone.
TEST_F(SceneTransformChangeTest, FogAndBackgroundBelowAChangedTransformChangeTheView) {
  struct TCase {
    const char* Node;
    bool Changes;
  } cases[] = {{"Fog { }", true}, {"Background { }", true}, {"WorldInfo { }", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Node);
    Load(std::string("DEF T Transform { children ") + c.Node + " }\n");
    TOstrelRootTransform world(nullptr);
    world.Add(Scene.get());
    // Read after Add, so that a change counted for adding the scene is not mistaken for one caused
    // by the translation.
    const uint64_t before = world.ChangeCount;
    Node<TTransformNode>("T")->FdTranslation->Send(TVector3(1, 2, 3));
    EXPECT_EQ(world.ChangeCount > before, c.Changes);
    // The fixture owns the scene, not the world, and the next Load replaces it; it leaves the
    // world before either is destroyed.
    world.Remove(Scene.get());
  }
}

}  // namespace
}  // namespace ostrel
