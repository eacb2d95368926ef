/*
 * Feeds small X3D and VRML texts to a TOstrelSceneCore and checks what the scene builds from them:
 * the shapes tree, the bindable stacks, lights, generated textures and camera settings. A test
 * turns text into a node graph with ClassicText or writes it to a temporary directory, gives it to
 * Load or SetURL, then reads the scene's lists back or sends events into its nodes. Much of the
 * checking is about order: what happens during a load, at the end of a change schedule, or when a
 * graph is replaced. Tests that share one fixture run with the engine modules started, while the
 * last test begins with them shut down. Where a graph is not owned by the scene, the test keeps
 * its owner and declares it before the scene, so the scene goes first.
 */
#include "scene/OstrelSceneCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../files/OstrelFilesTestSupport.h"
#include "../ui/OstrelUITestSupport.h"
#include "../x3d/X3DLoadTestSupport.h"
#include "OstrelSceneTestSupport.h"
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

// Builds a graph without touching the disk. The caller owns the result and has two ways to use it:
// release() together with Load(..., true) hands the graph to a scene, while get() with Load(...,
// false) lends it, and then the owner has to outlive the scene's use of it.
NodeOwner<TX3DRootNode> ClassicText(const std::string& text, const std::string& baseUrl = "file:///t/a.x3dv") {
  TMemoryStream stream;
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  // Writing leaves the position behind the last byte, so without this the reader would start at
  // the end of the text.
  stream.SetPosition(0);
  return LoadX3DClassic(stream, baseUrl);
}

// An empty box matches only another empty box, and its corners are not compared. For other boxes
// the tolerance grows with the size of the first one: with the default epsilon an average size of
// 50 allows 0.05 per coordinate, while sizes below 1 keep the plain 0.001.
bool BoxesNear(const TBox3D& a, const TBox3D& b, float epsilon = 1e-3f) {
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty();
  const float scale = std::max(1.0f, a.AverageSize());
  return TVector3::Equals(a.Data[0], b.Data[0], epsilon * scale) && TVector3::Equals(a.Data[1], b.Data[1], epsilon * scale);
}
std::string BoxText(const TBox3D& box) {
  return box.IsEmpty() ? "empty" : box.Data[0].ToRawString() + " - " + box.Data[1].ToRawString();
}

// Binary mode keeps the line ends as they are in the file. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadText(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// A scene notification that counts its calls into `counter`.
TSceneNotifyEvent CountingEvent(int& counter) {
  // The callback refers to the caller's counter and does not copy it, so it may fire only while
  // that variable exists. A counter declared inside a loop has to be detached before the pass
  // ends.
  return TSceneNotifyEvent::Make([&counter](TOstrelSceneCore*) { ++counter; });
}

// The classic reader needs such a first line: FailedLoadKeepsThePreviousGraph relies on a text
// without it being refused. This is a plain pointer, so at least one side of a + has to be a
// std::string.
const char* const Header = "#X3D V3.2 utf8\nPROFILE Interchange\n";

// GoogleTest makes a new fixture object for each TEST_F, so the modules start before the test body
// and finish after its local scenes are destroyed. A scene stored as a member would have to be
// declared below Modules to keep that order.
class SceneCoreTest : public ::testing::Test {
protected:
  // Started first, finished last: the scenes the tests make go before it.
  scene_tests::TSceneModules Modules;

  // A scene showing the classic text (owned).
  std::unique_ptr<TOstrelSceneCore> SceneOf(const std::string& body) {
    auto scene = std::make_unique<TOstrelSceneCore>(nullptr);
    // The owner lets go with release() and the scene takes over with true, so exactly one side
    // frees the graph. Passing get() with true would free it twice.
    scene->Load(ClassicText(Header + body).release(), true);
    return scene;
  }

  // Keeps the order and any repeated or empty names, so comparing the result checks the count and
  // the traversal order as well as the names.
  static std::vector<std::string> Names(const TX3DNodeList& list) {
    std::vector<std::string> result;
    for (TX3DNode* node : list) result.push_back(node->Name());
    return result;
  }
};

// ---------------------------------------------------------------------------------------------
// Loading and the shapes tree

TEST_F(SceneCoreTest, ClassicFileGivesTheExpectedShapesTree) {
  // A real file is used here because the test goes through the loading by URL, which also sets the
  // URL the scene reports.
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
  // The numbers before a line are child indexes on the way down from the root, so "0:    0:    1:"
  // is the Switch, second child of T. The Switch keeps a group for each choice, chosen or not, and
  // the LOD one for each level, even an empty one. That is why the tree need not be rebuilt from
  // nodes to change the active branch.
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
  // With false the count includes inactive branches: box, sphere, cone and cylinder make 4. The
  // active count leaves out the sphere, because whichChoice 1 selects the cone.
  EXPECT_EQ(scene.Shapes()->ShapesCount(false), 4);
  EXPECT_EQ(scene.ActiveShapeCount(), 3);  // the box, the cone (choice 1), the LOD's first level
  EXPECT_EQ(scene.LODItems().size(), 1u);
  EXPECT_EQ(scene.ProximitySensors().size(), 1u);
  // The box of the active shapes: the box and cone moved by 1 along x, the cylinder.
  const TBox3D box = scene.LocalBoundingBox();
  // The default box and cone reach 1 to each side of their centre, so under the translation they
  // span 0 to 2 along x. The cylinder stands at the origin with radius 1 and spans -1 to 1.
  // Together that gives -1 to 2.
  EXPECT_FLOAT_EQ(box.Data[0].X(), -1);
  EXPECT_FLOAT_EQ(box.Data[1].X(), 2);
}


// Being first in traversal order decides what is bound, however deep the node lies: NI1 and BG1
// sit inside a Transform and still win over NI2 and BG2. V3 is missing from the viewpoint list
// because its Switch has whichChoice -1, so nothing below it is active.
TEST_F(SceneCoreTest, ViewpointsAndFirstBindablesInTraversalOrder) {
  auto scene = SceneOf(R"(
    DEF V1 Viewpoint { }
    Transform { children [ DEF V2 Viewpoint { } DEF NI1 NavigationInfo { } DEF BG1 Background { } ] }
    DEF SW Switch { whichChoice -1 children DEF V3 Viewpoint { } }
    DEF V4 OrthoViewpoint { }
    DEF NI2 NavigationInfo { } DEF BG2 Background { } DEF F1 Fog { } DEF F2 Fog { }
  )");
  EXPECT_EQ(Names(scene->FoundViewpoints()), (std::vector<std::string>{"V1", "V2", "V4"}));
  EXPECT_EQ(scene->ViewpointStackTyped().Top()->Name(), "V1");
  EXPECT_EQ(scene->NavigationInfoStackTyped().Top()->Name(), "NI1");
  EXPECT_EQ(scene->BackgroundStackTyped().Top()->Name(), "BG1");
  EXPECT_EQ(scene->FogStackTyped().Top()->Name(), "F1");
  for (TX3DBindableStack* stack : std::initializer_list<TX3DBindableStack*>{
           &scene->ViewpointStackTyped(), &scene->NavigationInfoStackTyped(), &scene->BackgroundStackTyped(),
           &scene->FogStackTyped()}) {
    // A count of 1 shows that the later nodes of each kind were not pushed below the first one.
    // They enter a stack only when something binds them.
    EXPECT_EQ(stack->Count(), 1);
    EXPECT_TRUE(stack->Top()->IsBound());
  }
  EXPECT_FALSE(static_cast<TAbstractBindableNode*>(scene->RootNode()->TryFindNodeByName(
                   TAbstractBindableNode::StaticClass(), "NI2", false))
                   ->IsBound());
}

// Index and name have to be set before the load, because the first viewpoint is chosen while the
// new graph is built and the stack is still empty. A new scene for each case keeps an earlier
// binding from deciding the result.
TEST_F(SceneCoreTest, InitialViewpointIndexAndName) {
  struct TCase {
    uint32_t Index;
    std::string Name;
    std::string Bound;  // the description of the bound viewpoint
  };
  // The index starts at 0 and counts only viewpoints with the given name, or all of them when the
  // name is empty. The nodes called A have the descriptions 1, 3 and 5, so index 1 with "A" gives
  // "3" and index 2 gives "5", while index 2 without a name gives the third node overall, "3". An
  // index past the end or an unknown name binds nothing; there is no falling back to the first
  // viewpoint.
  const TCase cases[] = {
      {0, "", "1"}, {2, "", "3"}, {1, "A", "3"}, {2, "A", "5"}, {0, "B", "2"}, {5, "", ""}, {0, "none", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Index) + " " + c.Name);
    TOstrelSceneCore scene(nullptr);
    scene.SetInitialViewpointIndex(c.Index);
    scene.SetInitialViewpointName(c.Name);
    scene.Load(ClassicText(std::string(Header) +
                           "DEF A Viewpoint { description \"1\" } DEF B Viewpoint { description \"2\" } "
                           "DEF A Viewpoint { description \"3\" } DEF C Viewpoint { description \"4\" } "
                           "DEF A Viewpoint { description \"5\" }")
                   .release(),
               true);
    TAbstractViewpointNode* top = scene.ViewpointStackTyped().Top();
    // With nothing bound the top is null and is read as an empty text. This cannot be confused
    // with a bound node, as each of the five has a description.
    EXPECT_EQ(top ? top->FdDescription->Value() : "", c.Bound);
    EXPECT_EQ(scene.FoundViewpoints().Count(), 5);
  }
}

// The inlined file adds its shape to the tree but does not take part in binding. Without that rule
// INNER would come first in traversal order and win over OUTER. The inner file is named by a
// relative URL, so both files have to lie in the same directory.
TEST_F(SceneCoreTest, ViewpointInsideInlineIsNeitherBoundNorListed) {
  TTempDir dir;
  dir.File("inner.x3dv", std::string(Header) + "DEF INNER Viewpoint { } DEF INNERNAV NavigationInfo { } Shape { geometry Box { } }");
  const std::string outer =
      dir.File("outer.x3dv", std::string(Header) + "Inline { url \"inner.x3dv\" } DEF OUTER Viewpoint { }");
  TOstrelSceneCore scene(nullptr);
  scene.Load(FileNameToUrl(outer));
  EXPECT_EQ(Names(scene.FoundViewpoints()), std::vector<std::string>{"OUTER"});
  EXPECT_EQ(scene.ViewpointStackTyped().Top()->Name(), "OUTER");
  EXPECT_EQ(scene.NavigationInfoStackTyped().Count(), 0);
  EXPECT_EQ(scene.Shapes()->ShapesCount(true), 1);
}

// An event from inside an Inline's content that unloads that Inline: the content's sender
// is still sending when the content goes, so the content is freed when the time step ends.
TEST_F(SceneCoreTest, InlineContentUnloadingItsOwnInlineWhileSending) {
  TTempDir dir;
  dir.File("inner.x3dv", std::string(Header) + "DEF TS TimeSensor { loop TRUE } EXPORT TS");
  // The chain is one cascade: the looping sensor becomes active and sends TRUE to the filter,
  // whose inputNegate sends FALSE, and that FALSE reaches set_load of the Inline holding the
  // sensor. The IMPORT and EXPORT pair is what lets the outer file route from a node inside the
  // inner one.
  const std::string outer = dir.File(
      "outer.x3dv", std::string(Header) +
                        "DEF I Inline { url \"inner.x3dv\" } IMPORT I.TS AS T DEF F BooleanFilter { }\n"
                        "ROUTE T.isActive TO F.set_boolean ROUTE F.inputNegate TO I.set_load");
  TOstrelSceneCore scene(nullptr);
  scene.Load(FileNameToUrl(outer));
  scene.SetProcessEvents(true);
  // The first step makes the sensor active and sets off the unloading. The second step runs on the
  // scene after the content is gone, so a list still holding the freed sensor would show up here.
  scene.IncreaseTime(0.1);
  scene.IncreaseTime(0.1);
  auto* inlineNode = static_cast<TInlineNode*>(scene.RootNode()->TryFindNodeByName(TInlineNode::StaticClass(), "I", false));
  ASSERT_NE(inlineNode, nullptr);
  EXPECT_FALSE(inlineNode->FdLoad->Value());
  EXPECT_EQ(inlineNode->Inlined(), nullptr);
  EXPECT_EQ(scene.Shapes()->ShapesCount(true), 0);
}

// The scene borrows the graph here, so its destructor has to undo each link it made in the nodes.
// A leftover pointer would lead from a living node to a destroyed scene.
TEST_F(SceneCoreTest, NotOwnedGraphSurvivesTheSceneUnlinked) {
  NodeOwner<TX3DRootNode> root = ClassicText(std::string(Header) + "Transform { children Shape { geometry Box { } } }");
  {
    TOstrelSceneCore scene(nullptr);
    scene.Load(root.get(), false);
    int inScene = 0;
    root->EnumerateNodes([&](TX3DNode* node) { inScene += node->Scene() == &scene; }, false);
    // Root, Transform, Shape and Box make at least four nodes. Checking this first matters: if no
    // node had been linked to the scene, finding none linked afterwards would prove nothing.
    EXPECT_GT(inScene, 3);
  }
  int linked = 0, nodes = 0;
  root->EnumerateNodes(
      [&](TX3DNode* node) {
        ++nodes;
        // Both links are summed, the one to the scene and the one to the shapes, so a single
        // forgotten pointer of either kind makes the total differ from 0.
        linked += node->Scene() != nullptr;
        linked += node->SceneShapes() != nullptr;
      },
      false);
  EXPECT_GT(nodes, 3);
  EXPECT_EQ(linked, 0);
}

TEST_F(SceneCoreTest, OwnedRootIsFreedOnReplacementAndNotOwnedOneKept) {
  TOstrelSceneCore scene(nullptr);
  NodeOwner<TX3DRootNode> kept = ClassicText(std::string(Header) + "Shape { geometry Box { } }");
  bool freed = false;
  struct TWatch {
    bool* Freed;
    void Gone(TX3DNode*) { *Freed = true; }
  } watch{&freed};
  NodeOwner<TX3DRootNode> owned = ClassicText(std::string(Header) + "Shape { geometry Sphere { } }");
  // The watch has to be registered while the test still has the owner, since after release() the
  // graph belongs to the scene. It sets the flag when the root is destroyed, which is how the test
  // learns the moment without reading freed memory.
  owned->AddDestructionNotification(TNodeDestructionNotification::Make(&watch, &TWatch::Gone));
  scene.Load(owned.release(), true);
  EXPECT_FALSE(freed);
  // The owned graph is freed during this call and not put off until the scene ends. The new graph
  // comes with false, so the next replacement only lets it go.
  scene.Load(kept.get(), false);
  EXPECT_TRUE(freed);
  EXPECT_EQ(scene.Shapes()->ShapesCount(false), 1);
  scene.Load(nullptr, true);
  EXPECT_EQ(scene.Shapes()->ShapesCount(false), 0);
  // The scene has dropped the lent graph, yet it is whole: its Shape is still a child of the root.
  EXPECT_EQ(kept->FdChildren->Count(), 1);
}

// A Script stand-in: the scene's script rows count what they are asked.
struct TScriptCounts {
  // The table is given plain functions that carry no object, so the counts have to be static as
  // well.
  static inline int Initialized = 0, ShutDown = 0;
  static void Initialize(TOstrelSceneCore*, TX3DNode*) { ++Initialized; }
  static void Shutdown(TOstrelSceneCore*, TX3DNode*) { ++ShutDown; }
};

TEST_F(SceneCoreTest, LoadWithEventsOnRestartsScripts) {
  ScriptExtensions().Add(TScriptNode::StaticClass(), {&TScriptCounts::Initialize, &TScriptCounts::Shutdown});
  // Static counts live as long as the process, so they are zeroed before anything is measured.
  TScriptCounts::Initialized = TScriptCounts::ShutDown = 0;
  TOstrelSceneCore scene(nullptr);
  scene.Load(ClassicText(std::string(Header) + "Script { } Group { children Script { } }").release(), true);
  // Loading with events off starts no script. Switching events on then starts both, including the
  // one nested in the Group. Replacing the graph while events are on stops those 2 and starts the
  // single new one, which brings the starts to 3; switching events off stops it, which makes 3
  // stops.
  EXPECT_EQ(TScriptCounts::Initialized, 0);
  scene.SetProcessEvents(true);
  EXPECT_EQ(TScriptCounts::Initialized, 2);
  scene.Load(ClassicText(std::string(Header) + "Script { }").release(), true);
  EXPECT_EQ(TScriptCounts::ShutDown, 2);
  EXPECT_EQ(TScriptCounts::Initialized, 3);
  EXPECT_TRUE(scene.ProcessEvents());
  scene.SetProcessEvents(false);
  EXPECT_EQ(TScriptCounts::ShutDown, 3);
  // Each schedule opened on the way through the loads and switches has been closed again; one left
  // open would hold back later rebuilds.
  EXPECT_EQ(scene.ScheduleDepth(), 0u);
}

TEST_F(SceneCoreTest, StateHashWrapsToOneWithItsWarning) {
  TWarningCatcher warnings;
  TOstrelSceneCore scene(nullptr);
  scene.SetNameProperty("Wrapping");
  const uint64_t before = scene.StateHash();
  scene.AdvanceStateHash();
  EXPECT_EQ(scene.StateHash(), before + 1);
  // Adding 1 to the highest 64-bit value would give 0. The scene goes on at 1 instead, so 0 does
  // not come out of the wrap, and it reports the reset because hashes from before it may appear
  // again.
  scene.SetStateHashForTests(std::numeric_limits<uint64_t>::max());
  scene.AdvanceStateHash();
  EXPECT_EQ(scene.StateHash(), 1u);
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Message,
            "Scene Wrapping state hash reached the highest number of 64-bit value. Resetting");
}

TEST_F(SceneCoreTest, NodeOfAnotherSceneWarnsUnlessShared) {
  NodeOwner<TX3DRootNode> root = ClassicText(std::string(Header) + "DEF G Group { }");
  TOstrelSceneCore first(nullptr), second(nullptr);
  first.Load(root.get(), false);
  {
    TWarningCatcher warnings;
    second.Load(root.get(), false);
    // The graph is visited from the root down, so the first warning is for the root and the one at
    // index 1 is for the group.
    ASSERT_EQ(warnings.Warnings.size(), 2u);  // the root and the group
    EXPECT_EQ(warnings.Warnings[1].Message,
              "X3D node Group(G) is already part of another TOstrelScene instance. You cannot use the same X3D node "
              "in multiple instances of TOstrelScene. Instead you must copy the node, using \"Node.DeepCopy\". It "
              "is usually most comfortable to copy the entire scene, using \"TOstrelScene.Clone\".");
  }
  // The warning does not stop the second scene: it takes the nodes over, and their scene link now
  // leads to it and no longer to the first.
  EXPECT_EQ(root->Scene(), &second);
  TWarningCatcher warnings;
  // With sharing allowed, a rebuild of the first scene claims the same nodes back without a
  // warning. The link still holds a single scene, the one that went over the nodes last.
  first.SetSharedNodesAllowed(true);
  first.ChangedAll(false);
  EXPECT_TRUE(warnings.Warnings.empty());
  EXPECT_EQ(root->Scene(), &first);
  first.Load(nullptr, true);
  second.Load(nullptr, true);
}

// The new graph is read before the old one is given up. An exception from reading therefore leaves
// root, URL and shapes as they were, and the URL setter does not keep the address that failed.
TEST_F(SceneCoreTest, FailedLoadKeepsThePreviousGraph) {
  TTempDir dir;
  const std::string good = FileNameToUrl(dir.File("good.x3dv", std::string(Header) + "Shape { geometry Box { } }"));
  const std::string bad = FileNameToUrl(dir.File("bad.x3dv", "no header at all"));
  TOstrelSceneCore scene(nullptr);
  scene.SetURL(good);
  TX3DRootNode* root = scene.RootNode();
  ASSERT_NE(root, nullptr);
  EXPECT_ANY_THROW(scene.SetURL(bad));
  EXPECT_EQ(scene.RootNode(), root);
  EXPECT_EQ(scene.URL(), good);
  EXPECT_EQ(scene.Shapes()->ShapesCount(false), 1);
  // A file that does not exist behaves like one that cannot be parsed: the error comes out of Load
  // and the graph stays.
  EXPECT_ANY_THROW(scene.Load(FileNameToUrl(dir.Name + "missing.x3dv")));
  EXPECT_EQ(scene.RootNode(), root);

  // In the editor the failure is a warning and the scene empty.
  const TPairedScope<bool> design(EditorDesignMode);
  TWarningCatcher warnings;
  scene.SetURL(bad);
  // The editor rule is the reverse of the one above: no exception gets out, the old graph is gone
  // and the URL is the one that failed, so the property shows what was typed.
  EXPECT_EQ(scene.RootNode(), nullptr);
  EXPECT_EQ(scene.URL(), bad);
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Category, "TOstrelSceneCore");
  // Searching backwards from position 0 can only match at the start, so this is a test for a
  // prefix. The reader's own error text follows the colon and is left open.
  EXPECT_EQ(warnings.Warnings[0].Message.rfind("Failed to load scene \"" + UrlForDisplay(bad) + "\": ", 0), 0u);
}

TEST_F(SceneCoreTest, UrlSetterLoadsOnlyChangesAndTimeFollowsTheFlag) {
  TTempDir dir;
  const std::string url = FileNameToUrl(dir.File("a.x3dv", std::string(Header) + "Shape { geometry Box { } }"));
  TOstrelSceneCore scene(nullptr);
  scene.SetURL(url);
  TX3DRootNode* root = scene.RootNode();
  // A load without flags sets the scene's time from the clock, which is far above this bound. That
  // makes it easy to tell from the 5 set next.
  EXPECT_GT(scene.Time(), 1e9);  // seconds since 1970
  scene.ResetTime(5);
  // The address is the one already loaded, so the setter does nothing and both the root and the
  // time 5 remain.
  scene.SetURL(url);
  EXPECT_EQ(scene.RootNode(), root);
  // Unlike the setter, Load reads the file again even for the same address. The flag keeps the
  // time at 5; without it the time would jump back to the clock.
  scene.Load(url, {TLoadSceneFlag::lsfKeepTime});
  EXPECT_NE(scene.RootNode(), root);
  EXPECT_EQ(scene.Time(), 5);
  // An empty address unloads: it is no attempt to read a file, so nothing is raised.
  scene.SetURL("");
  EXPECT_EQ(scene.RootNode(), nullptr);
  EXPECT_EQ(scene.Shapes()->ShapesCount(false), 0);
}

// A node whose traversal row raises: the rebuild still ends its schedules.
class TRaisingNode : public TWorldInfoNode {
  OSTREL_CLASS(TRaisingNode, TWorldInfoNode)
};
// Has the signature of a rebuild row and throws as soon as the traversal reaches the node, so the
// exception leaves from the middle of a rebuild with its schedules open.
bool RaisingRow(TChangedAllTraverser&, TX3DNode*, TX3DGraphTraverseStateStack*, const TTraversingInfo*, bool&) {
  throw EInternalError("traversal failed");
}

TEST_F(SceneCoreTest, TraversalExceptionStillEndsTheSchedules) {
  ChangedAllExtensions().Add(TRaisingNode::StaticClass(), &RaisingRow);
  // The order in the graph matters. NavigationInfo comes first and is pushed on its stack before
  // the raising node, added last, breaks off the traversal. So there is a real change of top
  // waiting to be reported when the exception passes.
  NodeOwner<TX3DRootNode> root = ClassicText(std::string(Header) + "NavigationInfo { } Shape { geometry Box { } }");
  root->FdChildren->Add(TX3DNode::Create<TRaisingNode>().release());
  TOstrelSceneCore scene(nullptr);
  int topChanges = 0;
  scene.NavigationInfoStackTyped().OnTopChanged = CountingEvent(topChanges);
  EXPECT_THROW(scene.Load(root.get(), false), EInternalError);
  // The depths have to be back at 0, because one schedule left open would hold back the scene's
  // rebuilds and the stacks' reports from then on. The single change of top shows that closing
  // also delivered what was waiting and did not just drop it.
  EXPECT_EQ(scene.BusyDepth(), 0u);
  EXPECT_EQ(scene.NavigationInfoStackTyped().TopChangedScheduleDepth(), 0u);
  EXPECT_EQ(scene.ViewpointStackTyped().TopChangedScheduleDepth(), 0u);
  EXPECT_EQ(topChanges, 1);
  scene.Load(nullptr, true);
}

// A table answers for a class by its own row or its nearest ancestor's, also after rows
// were added or removed since the last question.
TEST_F(SceneCoreTest, ExtensionTableFindsTheNearestRowAfterEveryChange) {
  TSceneExtensionTable<int> table;
  const TClassInfo& base = TWorldInfoNode::StaticClass();
  const TClassInfo& child = TRaisingNode::StaticClass();
  // Find gives null when neither the class nor an ancestor has a row. That is turned into 0, so
  // the rows used below have values from 1 up.
  auto found = [&table](const TClassInfo& nodeClass) {
    const int* row = table.Find(nodeClass);
    return row ? *row : 0;
  };
  // The steps share one table and build on each other, so their order cannot be changed. Adding a
  // row for a class that has one replaces it, as base going from 1 to 3 shows. The child answers 2
  // while it has its own row, then 3 from base once that is removed, and 4 from TX3DNode when base
  // loses its row too.
  struct TStep {
    std::function<void()> Change;
    int Base, Child, Node;
  } steps[] = {
      {[] {}, 0, 0, 0},
      {[&] { table.Add(base, 1); }, 1, 1, 0},
      {[&] { table.Add(child, 2); }, 1, 2, 0},
      {[&] { table.Add(base, 3); }, 3, 2, 0},
      {[&] { table.Remove(child); }, 3, 3, 0},
      {[&] { table.Add(TX3DNode::StaticClass(), 4); }, 3, 3, 4},
      {[&] { table.Remove(base); }, 4, 4, 4},
      {[&] { table.Clear(); }, 0, 0, 0},
  };
  int index = 0;
  for (const TStep& step : steps) {
    step.Change();
    EXPECT_EQ(found(base), step.Base) << index;
    EXPECT_EQ(found(child), step.Child) << index;
    EXPECT_EQ(found(TX3DNode::StaticClass()), step.Node) << index;
    // The child is asked a second time after the other classes: an answer may not depend on which
    // questions came before it.
    EXPECT_EQ(found(child), step.Child) << index;
    ++index;
  }
}

// The scene core's own rows, by the class they serve (and every class below it).
TEST_F(SceneCoreTest, DispatchRowsServeTheirClasses) {
  struct TCase {
    const TClassInfo* Class;
    bool ChangedAllRow, ChangedFieldRow;
  };
  // Find also looks at ancestors, so false means that neither the class nor anything above it has
  // a row. A row added to a common base class by mistake would turn several of these to true.
  const TCase cases[] = {
      {&TScreenEffectNode::StaticClass(), true, false},  {&THAnimJointNode::StaticClass(), false, true},
      {&THAnimHumanoidNode::StaticClass(), false, false}, {&THAnimSegmentNode::StaticClass(), false, false},
      {&TTransformNode::StaticClass(), false, false},     {&TCADPartNode::StaticClass(), false, false},
      {&TGeoViewpointNode::StaticClass(), false, false},  {&TWorldInfoNode::StaticClass(), false, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ChangedAllExtensions().Find(*c.Class) != nullptr, c.ChangedAllRow) << c.Class->Name;
    EXPECT_EQ(ChangedFieldExtensions().Find(*c.Class) != nullptr, c.ChangedFieldRow) << c.Class->Name;
  }

  // The HAnimJoint row: a walked transform change of a joint inside a humanoid makes that
  // humanoid's skin pending; other nodes, other changes and deferred changes do not.
  struct TChange {
    const char* Node;
    TX3DChangeKind Change;
    bool Deferred;
    const char* Pending;  // the humanoid then pending, or null
  };
  const TChange changes[] = {
      {"J", TX3DChangeKind::chTransform, false, "H"},
      {"K", TX3DChangeKind::chTransform, false, "H"},
      {"J", TX3DChangeKind::chTransform, true, nullptr},
      {"J", TX3DChangeKind::chVisibleNonGeometry, false, nullptr},
      {"Loose", TX3DChangeKind::chTransform, false, nullptr},
      {"T", TX3DChangeKind::chTransform, false, nullptr},
  };
  // Each case gets a new scene, because the list of pending skins is kept from one change to the
  // next and would carry a humanoid over. K lies inside J and not directly in the humanoid, which
  // shows that the surrounding humanoid is found at a deeper level too. Loose is a joint without a
  // humanoid, T a transform that is not a joint.
  for (const TChange& c : changes) {
    auto scene = SceneOf(
        "DEF H HAnimHumanoid { skeleton DEF J HAnimJoint { children [ DEF K HAnimJoint { "
        "skinCoordIndex 0 } ] } skinCoord Coordinate { point 1 0 0 } }\n"
        "DEF T Transform { children DEF Loose HAnimJoint { children Shape { geometry Box { } } } }\n");
    auto* node = scene->RootNode()->TryFindNodeByName(TX3DNode::StaticClass(), c.Node, false);
    ASSERT_NE(node, nullptr) << c.Node;
    // The flag is shared by the whole program, so it is on only around the one call and off again
    // before the checks, where a failed ASSERT would leave the test.
    TransformChangesDeferred = c.Deferred;
    // Joint and Transform both have a field of this name, so one lookup serves each case. The kind
    // of change is passed in and not taken from the field.
    scene->InternalChangedField(node->Fields(node->IndexOfField("rotation")), c.Change);
    TransformChangesDeferred = false;
    const TX3DNodeList& pending = scene->PendingHumanoidSkins();
    ASSERT_EQ(pending.Count(), c.Pending ? 1 : 0) << c.Node;
    if (c.Pending) EXPECT_EQ(pending[0]->Name(), c.Pending);
  }
}

TEST_F(SceneCoreTest, ChangeScheduleRunsOneRebuildAtTheOutermostEnd) {
  auto scene = SceneOf("DEF G Group { }");
  int rebuilds = 0;
  // Attached after the scene is loaded, so the rebuild that belongs to the load is not counted.
  scene->OnChangedAll = CountingEvent(rebuilds);
  auto* group = static_cast<TGroupNode*>(scene->RootNode()->TryFindNodeByName(TGroupNode::StaticClass(), "G", false));
  scene->OpenChangeSchedule();
  scene->OpenChangeSchedule();
  group->AddChildren({TX3DNode::Create<TShapeNode>().release()});
  // Two schedules are open, so this takes the depth from 2 to 1 and runs nothing. The request
  // stays pending and still counts as additions only, since a new child was the one change made.
  // The next close reaches 0 and runs it once.
  scene->CloseChangeSchedule();
  EXPECT_EQ(rebuilds, 0);
  EXPECT_TRUE(scene->ChangedAllPending());
  EXPECT_TRUE(scene->ChangedAllPendingOnlyAdditions());
  scene->CloseChangeSchedule();
  EXPECT_EQ(rebuilds, 1);
  EXPECT_FALSE(scene->ChangedAllPending());
  // Outside a schedule the request runs at once.
  scene->RequestChangedAll(true);
  EXPECT_EQ(rebuilds, 2);
}

// ---------------------------------------------------------------------------------------------
// Lights

TEST_F(SceneCoreTest, GlobalAndLocalLights) {
  // LOCAL is not global and lights only what shares its Group. POINT reaches 10 from the origin:
  // the near box is within it, while the far one spans 99 to 101 along x. GLOBALDIR has no range
  // and reaches both. So the near shape has three lights, its local one first, and the far shape
  // has one.
  auto scene = SceneOf(R"(
    Group { children [ DEF NEAR Shape { geometry Box { } } DEF LOCAL DirectionalLight { } ] }
    DEF FAR Transform { translation 100 0 0 children Shape { geometry Box { } } }
    DEF POINT PointLight { radius 10 }
    DEF GLOBALDIR DirectionalLight { global TRUE }
  )");
  std::map<std::string, std::vector<std::string>> lights;
  scene->Shapes()->Traverse(
      [&](TShape* shape) {
        // The near box hangs in a Group without a name, so its grandparent name is empty, while
        // the far one gets the name of its Transform. The name NEAR is given here for the map and
        // is not read from the graph.
        std::vector<std::string>& names = lights[shape->GeometryGrandParentNodeName().empty() ? "NEAR" : "FAR"];
        if (TLightInstancesList* list = shape->State(true)->ActiveLights())
          for (int64_t i = 0; i < list->Count(); ++i) names.push_back((*list)[i].Node->Name());
      },
      false);
  EXPECT_EQ(lights["NEAR"], (std::vector<std::string>{"LOCAL", "POINT", "GLOBALDIR"}));
  EXPECT_EQ(lights["FAR"], std::vector<std::string>{"GLOBALDIR"});
  EXPECT_EQ(scene->GlobalLights().Count(), 2);

  // Radius 10 under scale 2 reaches 20: the box at 15 is lit, the one at 25 is not.
  auto scaled = SceneOf(R"(
    Transform { scale 2 2 2 children PointLight { radius 10 } }
    DEF IN Transform { translation 15 0 0 children Shape { geometry Box { } } }
    DEF OUT Transform { translation 25 0 0 children Shape { geometry Box { } } }
  )");
  ASSERT_EQ(scaled->GlobalLights().Count(), 1);
  // The distance check has to use the scaled radius, 10 * 2 = 20. With the unscaled 10 the box at
  // 15, which begins at 14, would wrongly be dark.
  EXPECT_FLOAT_EQ(scaled->GlobalLights()[0].WorldRadius, 20);
  std::map<std::string, int64_t> lit;
  scaled->Shapes()->Traverse(
      [&](TShape* shape) {
        TLightInstancesList* list = shape->State(true)->ActiveLights();
        lit[shape->GeometryGrandParentNodeName()] = list ? list->Count() : 0;
        // The base state has to carry the same lights as the state asked for, because a proxy made
        // later starts from the base state.
        TLightInstancesList* base = shape->BaseState()->ActiveLights();
        EXPECT_EQ(base ? base->Count() : 0, lit[shape->GeometryGrandParentNodeName()]);
      },
      false);
  EXPECT_EQ(lit["IN"], 1);
  EXPECT_EQ(lit["OUT"], 0);
}

TEST_F(SceneCoreTest, RebuildWithoutShadowsMakesNoProxies) {
  // Global lights reach the proxies made afterwards through the base state; without shadow
  // maps nothing asks for the proxy geometry.
  auto scene = SceneOf(R"(
    DEF SUN DirectionalLight { global TRUE shadows FALSE }
    Shape { geometry Sphere { } } Transform { children Shape { geometry Box { } } }
  )");
  int32_t shapes = 0;
  scene->Shapes()->Traverse(
      [&](TShape* shape) {
        ++shapes;
        // This check has to come before Geometry(false), which makes the proxy when it is asked
        // for. The lines after it then show that a proxy made this late still has the light. The
        // ASSERTs below leave only the lambda, so the traversal goes on with the next shape.
        EXPECT_EQ(shape->ExistingGeometry(), nullptr) << shape->DescriptiveName();
        EXPECT_NE(shape->Geometry(false), shape->OriginalGeometry());
        TLightInstancesList* list = shape->State(false)->ActiveLights();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->Count(), 1);
        EXPECT_EQ((*list)[0].Node->Name(), "SUN");
      },
      false);
  EXPECT_EQ(shapes, 2);
}

// The shadow maps a rebuild gave the textures of the Shape named `name`, by name.
std::vector<std::string> GeneratedShadowMaps(TOstrelSceneCore& scene, const std::string& name) {
  // A shape that is not found, one without an appearance and one whose texture is not a
  // multi-texture give the same empty list as a shape without shadow maps. Tests that expect an
  // empty list therefore cannot tell these apart.
  auto* shape = static_cast<TShapeNode*>(scene.RootNode()->TryFindNodeByName(TShapeNode::StaticClass(), name, false));
  std::vector<std::string> result;
  if (!shape || !shape->GetAppearance()) return result;
  if (auto* textures = dynamic_cast<TMultiTextureNode*>(shape->GetAppearance()->FdTexture->Value()))
    for (TX3DNode* texture : textures->FdTexture->ItemsList())
      if (texture->Is<TGeneratedShadowMapNode>()) result.push_back(texture->Name());
  return result;
}

// ShadowsBody puts this in front itself, so its result goes straight to ClassicText. Passing it
// through SceneOf would put a second header before it.
const char* const ShadowsHeader = "#X3D V4.0 utf8\n";

// A textured triangle with texture coordinates, named S, after `lights`.
std::string ShadowsBody(const std::string& lights, const std::string& receivers = "") {
  return std::string(ShadowsHeader) + lights +
         "\nDEF S Shape { appearance Appearance { texture DEF Image ImageTexture { } " + receivers +
         " }\n"
         "  geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0 ] } coordIndex [ 0 1 2 ]\n"
         "    texCoord TextureCoordinate { point [ 0 0, 1 0, 1 1 ] } } }\n"
         "DEF P Shape { geometry Sphere { } }\n";
}

TEST_F(SceneCoreTest, RebuildProcessesShadowMapReceivers) {
  const std::string suffix = "_generated_by_ProcessShadowMapsReceivers";
  // OnS and OnP are the maps expected on the two shapes. A light that casts gives its map to both.
  // A light named in receiveShadows gives one only to S, even if the light itself does not cast.
  // When both apply, S has the named receiver's map first and then the cast one, while P has just
  // the cast one.
  struct TCase {
    const char* Name;
    std::string Text;
    bool ShadowMaps;
    std::vector<std::string> OnS, OnP;
  } cases[] = {
      {"casting light", ShadowsBody("DEF Sun DirectionalLight { direction 0 0 -1 shadows TRUE }"), true,
       {"Sun_ShadowMap" + suffix}, {"Sun_ShadowMap" + suffix}},
      {"receiver of a light that does not cast",
       ShadowsBody("DEF Lamp SpotLight { location 0 0 5 direction 0 0 -1 shadows FALSE }", "receiveShadows USE Lamp"),
       true, {"Lamp_ShadowMap" + suffix}, {}},
      {"casting and receiving",
       ShadowsBody("DEF Sun DirectionalLight { shadows TRUE } DEF Lamp SpotLight { shadows FALSE }",
                   "receiveShadows USE Lamp"),
       true, {"Lamp_ShadowMap" + suffix, "Sun_ShadowMap" + suffix}, {"Sun_ShadowMap" + suffix}},
      {"lights without shadows",
       ShadowsBody("DirectionalLight { } DirectionalLight { shadows FALSE } SpotLight { global FALSE }"), true, {}, {}},
      {"no lights", ShadowsBody(""), true, {}, {}},
      {"shadow maps off", ShadowsBody("DEF Sun DirectionalLight { shadows TRUE }"), false, {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    NodeOwner<TX3DRootNode> root = ClassicText(c.Text);
    // The text is saved before a scene has touched the graph, because the rebuild adds its nodes
    // to the graph itself and not to a copy.
    const std::string before = x3d_tests::SaveText(*root, TX3DFileEncoding::feClassic);
    TOstrelSceneCore scene(nullptr);
    // Has to be set before the load, whose rebuild already does the shadow map processing.
    scene.SetShadowMaps(c.ShadowMaps);
    scene.Load(root.get(), false);
    EXPECT_EQ(GeneratedShadowMaps(scene, "S"), c.OnS);
    EXPECT_EQ(GeneratedShadowMaps(scene, "P"), c.OnP);
    const std::string after = x3d_tests::SaveText(*root, TX3DFileEncoding::feClassic);
    if (c.OnS.empty() && c.OnP.empty()) {
      // Nothing added: the graph is as read, and no shape made its proxy for the processing.
      EXPECT_EQ(after, before);
      scene.Shapes()->Traverse(
          [](TShape* shape) { EXPECT_EQ(shape->ExistingGeometry(), nullptr) << shape->DescriptiveName(); }, false);
    } else {
      // A second rebuild first takes away what the first added: the same graph again.
      scene.SetShadowMapsDefaultSize(512);
      EXPECT_EQ(x3d_tests::SaveText(*root, TX3DFileEncoding::feClassic), after);
      // A rebuild that did not clean up first would list each map twice here.
      EXPECT_EQ(GeneratedShadowMaps(scene, "S"), c.OnS);
    }
    scene.Load(nullptr, true);
  }
}

TEST_F(SceneCoreTest, RebuildRemovesShadowMapsNoLongerCast) {
  NodeOwner<TX3DRootNode> root = ClassicText(ShadowsBody("DEF Sun DirectionalLight { shadows TRUE }"));
  auto* sun = static_cast<TDirectionalLightNode*>(root->TryFindNodeByName(TDirectionalLightNode::StaticClass(), "Sun", false));
  TOstrelSceneCore scene(nullptr);
  scene.Load(root.get(), false);
  ASSERT_EQ(GeneratedShadowMaps(scene, "S").size(), 1u);
  const std::string processed = x3d_tests::SaveText(*root, TX3DFileEncoding::feClassic);
  // Proves that the generated coordinate node is there to begin with; otherwise not finding it
  // later would mean nothing.
  ASSERT_NE(processed.find("Sun_TexGen_generated_by_ProcessShadowMapsReceivers"), std::string::npos);

  // The light stops casting: the next rebuild leaves the image and the coordinates alone in
  // their multi-nodes.
  sun->FdShadows->SetValue(false);
  // The new size is what sets off the rebuild here. The light's field was changed with SetValue,
  // and the graph is looked at only after this call.
  scene.SetShadowMapsDefaultSize(512);
  auto* shape = static_cast<TShapeNode*>(root->TryFindNodeByName(TShapeNode::StaticClass(), "S", false));
  auto* textures = dynamic_cast<TMultiTextureNode*>(shape->GetAppearance()->FdTexture->Value());
  ASSERT_NE(textures, nullptr);
  // The multi-texture made for the shadow maps is kept with the image as its single entry; the
  // image is not moved back to be the appearance's direct texture. The pointer taken here is used
  // again further down, after two more rebuilds.
  ASSERT_EQ(textures->FdTexture->Count(), 1);
  EXPECT_EQ(textures->FdTexture->Items(0)->Name(), "Image");
  const std::string removed = x3d_tests::SaveText(*root, TX3DFileEncoding::feClassic);
  EXPECT_EQ(removed.find("_TexGen"), std::string::npos);
  EXPECT_EQ(removed.find("ProjectedTextureCoordinate"), std::string::npos);

  // Casting again, then shadow maps turned off: the rebuild removes them as well.
  sun->FdShadows->SetValue(true);
  scene.SetShadowMapsDefaultSize(256);
  // The text compared with was saved at the default size, and now the size is 256. They have to be
  // equal, so the saved graph does not depend on the size, and taking the maps away and adding
  // them again leaves no trace.
  EXPECT_EQ(x3d_tests::SaveText(*root, TX3DFileEncoding::feClassic), processed);
  scene.SetShadowMaps(false);
  EXPECT_EQ(GeneratedShadowMaps(scene, "S"), std::vector<std::string>{});
  EXPECT_EQ(textures->FdTexture->Count(), 1);
  const std::string off = x3d_tests::SaveText(*root, TX3DFileEncoding::feClassic);
  EXPECT_EQ(off.find("ProjectedTextureCoordinate"), std::string::npos);
  // Turning the scene's shadow maps off removes what was generated but does not change the light,
  // which still asks for shadows and would cast again if they were turned on.
  EXPECT_NE(off.find("shadows TRUE"), std::string::npos);
  scene.Load(nullptr, true);
}

// ---------------------------------------------------------------------------------------------
// Bindable stacks

// Records isBound and bindTime events of the nodes, in order.
struct TBindLog {
  std::vector<std::string> Lines;
  std::map<TX3DEvent*, std::string> Names;
  // The receiver is told which event fired but not which node it belongs to, so the events are
  // keyed by address to a readable name when the watch begins. One handler then serves both events
  // of each node.
  void Watch(TAbstractBindableNode* node) {
    Names[node->EventIsBound] = node->Name() + ".isBound";
    Names[node->EventBindTime] = node->Name() + ".bindTime";
    node->EventIsBound->AddNotification(MakeMethod(this, &TBindLog::Received));
    node->EventBindTime->AddNotification(MakeMethod(this, &TBindLog::Received));
  }
  void Received(TX3DEvent* event, const TX3DField& value, const TX3DTime&) {
    std::string line = Names[event];
    // Only a boolean value is written out. The bindTime value is a time that differs from run to
    // run, so its line has the name alone and can be compared exactly.
    if (value.Is<TSFBool>()) line += static_cast<const TSFBool&>(value).Value() ? "=T" : "=F";
    Lines.push_back(line);
  }
};

TEST_F(SceneCoreTest, SetBindRulesOnAStackOfThree) {
  auto scene = SceneOf("DEF A Viewpoint { } DEF B Viewpoint { } DEF C Viewpoint { }");
  TX3DNode* root = scene->RootNode();
  auto node = [&](const char* name) {
    return static_cast<TAbstractViewpointNode*>(root->TryFindNodeByName(TAbstractViewpointNode::StaticClass(), name, false));
  };
  TViewpointStack& stack = scene->ViewpointStackTyped();
  TBindLog log;
  for (const char* name : {"A", "B", "C"}) log.Watch(node(name));
  // Read from bottom to top, so the last letter is the bound node.
  auto order = [&] {
    std::string text;
    for (TX3DNode* n : stack) text += n->Name();
    return text;
  };
  int topChanges = 0;
  stack.OnTopChanged = CountingEvent(topChanges);

  struct TStep {
    const char* Node;
    bool Value;
    std::string Order;
    std::vector<std::string> Events;
    int TopChanges;
  };
  // The steps share one stack, starting from "A". Binding a node that lies below exchanges it with
  // the top: A in ABC changes places with C and gives CBA, where moving A up alone would give BCA.
  // The old top is always told before the new one, so two nodes are not bound at once. A node that
  // leaves from the middle sends nothing, since the top is the same as before.
  const TStep steps[] = {
      {"B", true, "AB", {"A.isBound=F", "A.bindTime", "B.isBound=T", "B.bindTime"}, 1},
      {"C", true, "ABC", {"B.isBound=F", "B.bindTime", "C.isBound=T", "C.bindTime"}, 1},
      {"C", true, "ABC", {}, 0},                                                              // on top already
      {"A", true, "CBA", {"C.isBound=F", "C.bindTime", "A.isBound=T", "A.bindTime"}, 1},   // bottom to top
      {"B", false, "CA", {}, 0},                                                             // middle leaves
      {"B", false, "CA", {}, 0},                                                             // not in the stack
      {"A", false, "C", {"A.isBound=F", "A.bindTime", "C.isBound=T", "C.bindTime"}, 1},    // top unbinds
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(std::string(step.Node) + (step.Value ? " TRUE" : " FALSE"));
    // The log and the count are per step, while the stack keeps its contents.
    log.Lines.clear();
    topChanges = 0;
    node(step.Node)->EventSet_bind->Send(step.Value, scene->NextEventTime());
    EXPECT_EQ(order(), step.Order);
    EXPECT_EQ(log.Lines, step.Events);
    EXPECT_EQ(topChanges, step.TopChanges);
  }
  EXPECT_TRUE(node("C")->IsBound());
  EXPECT_FALSE(node("A")->IsBound());
}

// Backgrounds and fogs bind as viewpoints do: a second one, bound by SetBound or by a route,
// goes on top of its stack, and unbinding it gives the top back.
TEST_F(SceneCoreTest, BackgroundsAndFogsBindThroughTheirStacks) {
  auto scene = SceneOf(R"(
    DEF B1 Background { } DEF B2 TextureBackground { }
    DEF F1 Fog { } DEF F2 Fog { }
    DEF Toggle BooleanToggle { }
    ROUTE Toggle.toggle_changed TO B2.set_bind
    ROUTE Toggle.toggle_changed TO F2.set_bind
  )");
  scene->SetProcessEvents(true);
  TX3DNode* root = scene->RootNode();
  auto node = [&](const char* name) {
    return static_cast<TAbstractBindableNode*>(root->TryFindNodeByName(TAbstractBindableNode::StaticClass(), name, false));
  };
  auto* toggle = static_cast<TBooleanToggleNode*>(root->TryFindNodeByName(TBooleanToggleNode::StaticClass(), "Toggle", false));
  ASSERT_NE(toggle, nullptr);
  struct TStack {
    const char* Kind;
    TX3DBindableStack* Stack;
    const char* First;
    const char* Second;
  };
  // B2 is a TextureBackground and B1 a Background: different classes that share one stack.
  const TStack stacks[] = {{"background", &scene->BackgroundStackTyped(), "B1", "B2"},
                           {"fog", &scene->FogStackTyped(), "F1", "F2"}};
  for (const TStack& s : stacks) {
    SCOPED_TRACE(s.Kind);
    TAbstractBindableNode* first = node(s.First);
    TAbstractBindableNode* second = node(s.Second);
    ASSERT_TRUE(first && second);
    int topChanges = 0;
    s.Stack->OnTopChanged = CountingEvent(topChanges);
    // Beyond the stack itself this checks that the nodes agree with it: of the two, the one on top
    // says it is bound and the other says it is not.
    auto expectTop = [&](TAbstractBindableNode* top, int64_t count) {
      EXPECT_EQ(s.Stack->Top(), top);
      EXPECT_EQ(s.Stack->Count(), count);
      EXPECT_EQ(first->IsBound(), top == first);
      EXPECT_EQ(second->IsBound(), top == second);
    };
    expectTop(first, 1);
    second->SetBound(true);
    expectTop(second, 2);
    EXPECT_EQ(topChanges, 1);
    second->SetBound(true);  // on top already: the stack sends nothing
    EXPECT_EQ(topChanges, 1);
    second->SetBound(false);
    expectTop(first, 1);
    EXPECT_EQ(topChanges, 2);
    // The counter ends with this pass of the loop, but the stack lives on and changes its top
    // again below, so the callback has to be taken off here.
    s.Stack->OnTopChanged = nullptr;
  }
  // One route binds both second nodes, the next unbinds them.
  toggle->EventSet_boolean->Send(true, scene->NextEventTime());
  EXPECT_EQ(scene->BackgroundStackTyped().Top(), node("B2"));
  EXPECT_EQ(scene->FogStackTyped().Top(), node("F2"));
  // TRUE is sent again, not FALSE. BooleanToggle ignores FALSE and flips its value at each TRUE,
  // so the first one gave TRUE and bound B2 and F2, and this one gives FALSE and unbinds them.
  toggle->EventSet_boolean->Send(true, scene->NextEventTime());
  EXPECT_EQ(scene->BackgroundStackTyped().Top(), node("B1"));
  EXPECT_EQ(scene->FogStackTyped().Top(), node("F1"));
  EXPECT_TRUE(node("B1")->IsBound());
  EXPECT_FALSE(node("F2")->IsBound());
}

TEST_F(SceneCoreTest, RebuildDropsRemovedNodesAndBindsTheNewTop) {
  auto scene = SceneOf("DEF A Viewpoint { } DEF G Group { children DEF B Viewpoint { } }");
  TX3DNode* root = scene->RootNode();
  auto* b = static_cast<TAbstractViewpointNode*>(root->TryFindNodeByName(TViewpointNode::StaticClass(), "B", false));
  b->SetBound(true);
  EXPECT_EQ(scene->ViewpointStackTyped().Top(), b);
  auto* group = static_cast<TGroupNode*>(root->TryFindNodeByName(TGroupNode::StaticClass(), "G", false));
  // Removing the node from its only parent would free it, and b would then point to nothing.
  // Holding it also makes the test stricter: the stack has to drop a node that still exists
  // because it is no longer in the graph.
  const KeepExisting keep(b);
  group->RemoveChildren({b});
  // The rebuild after the removal takes B off the stack of A and B. A was below it and not bound,
  // so it also has to be told that it is bound now.
  EXPECT_EQ(scene->ViewpointStackTyped().Count(), 1);
  EXPECT_EQ(scene->ViewpointStackTyped().Top()->Name(), "A");
  EXPECT_TRUE(scene->ViewpointStackTyped().Top()->IsBound());
}

// Replacing an owned graph: its bound nodes leave the stacks before it is freed, and each
// stack reports its new top once.
TEST_F(SceneCoreTest, ReplacedGraphLeavesTheStacksBeforeItIsFreed) {
  TOstrelSceneCore scene(nullptr);
  int topChanges = 0;
  scene.ViewpointStackTyped().OnTopChanged = CountingEvent(topChanges);
  for (const char* name : {"FIRST", "SECOND", "THIRD"}) {
    SCOPED_TRACE(name);
    topChanges = 0;
    scene.Load(ClassicText(std::string(Header) + "DEF " + name + " Viewpoint { } NavigationInfo { }").release(), true);
    ASSERT_EQ(scene.ViewpointStackTyped().Count(), 1);
    EXPECT_EQ(scene.ViewpointStackTyped().Top()->Name(), name);
    EXPECT_EQ(scene.NavigationInfoStackTyped().Count(), 1);
    // The old top leaves and a new one arrives within one load, which is two changes inside the
    // stack but one report. The first round has nothing to remove and also reports once.
    EXPECT_EQ(topChanges, 1);
  }
  topChanges = 0;
  scene.Load(nullptr, true);
  EXPECT_EQ(scene.ViewpointStackTyped().Count(), 0);
  // Going from a bound viewpoint to an empty stack counts as a change of top too.
  EXPECT_EQ(topChanges, 1);
}

TEST_F(SceneCoreTest, NavigationKindOfScene) {
  struct TCase {
    std::string Types;
    TNavigationKind Kind;
    int Warnings;
  };
  // The types are tried in order and the first one that is understood decides. ANY is passed over
  // without a warning, so [ANY, WALK] gives walk. FOO is passed over with one, so FLY is used. A
  // list that names no usable kind, an empty one included, ends at examine, which is also the
  // answer for a scene without any NavigationInfo.
  const TCase cases[] = {
      {"[\"ANY\", \"WALK\"]", TNavigationKind::nkWalk, 0},   {"\"ANY\"", TNavigationKind::nkExamine, 0},
      {"[\"FOO\", \"FLY\"]", TNavigationKind::nkFly, 1},     {"\"TURNTABLE\"", TNavigationKind::nkTurntable, 0},
      {"\"NONE\"", TNavigationKind::nkNone, 0},              {"\"LOOKAT\"", TNavigationKind::nkExamine, 1},
      {"[]", TNavigationKind::nkExamine, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Types);
    auto scene = SceneOf("NavigationInfo { type " + c.Types + " }");
    // Begins after the scene is loaded, so it counts the warnings of the question and not those of
    // the load.
    TWarningCatcher warnings;
    EXPECT_EQ(scene->NavigationKindOfScene(), c.Kind);
    EXPECT_EQ(int(warnings.Warnings.size()), c.Warnings);
  }
  TOstrelSceneCore empty(nullptr);
  EXPECT_EQ(empty.NavigationKindOfScene(), TNavigationKind::nkExamine);
}

// ---------------------------------------------------------------------------------------------
// Camera, navigation, headlight

TEST_F(SceneCoreTest, CameraFromOrthoViewpoint) {
  // The four numbers are the left, bottom, right and top edges. The width is right minus left, 1 -
  // (-1) = 2. The origin is the share of the width to the left of the viewpoint, 1 / 2 = 0.5, and
  // the same from the bottom for the height.
  auto scene = SceneOf("OrthoViewpoint { fieldOfView [-1, -1, 1, 1] position 0 0 5 }");
  TOstrelCamera camera(nullptr);
  scene->UpdateCameraFromViewpoint(camera, TBox3D::Empty(), false, false);
  EXPECT_EQ(camera.ProjectionType(), TProjectionType::ptOrthographic);
  EXPECT_FLOAT_EQ(camera.Orthographic()->Width(), 2);
  EXPECT_FLOAT_EQ(camera.Orthographic()->Height(), 2);
  EXPECT_FLOAT_EQ(camera.Orthographic()->Origin().X(), 0.5f);
  EXPECT_FLOAT_EQ(camera.Orthographic()->Origin().Y(), 0.5f);
  EXPECT_FLOAT_EQ(camera.Position().Z(), 5);

  // Uneven edges show that left and right are not mixed up: the width is 4 - (-2) = 6 and the
  // height 2 - (-1) = 3, with 2 of the 6 to the left and 1 of the 3 below.
  auto asymmetric = SceneOf("OrthoViewpoint { fieldOfView [-2, -1, 4, 2] }");
  asymmetric->UpdateCameraFromViewpoint(camera, TBox3D::Empty(), false, false);
  EXPECT_FLOAT_EQ(camera.Orthographic()->Width(), 6);
  EXPECT_FLOAT_EQ(camera.Orthographic()->Height(), 3);
  EXPECT_FLOAT_EQ(camera.Orthographic()->Origin().X(), 2.0f / 6);
  EXPECT_FLOAT_EQ(camera.Orthographic()->Origin().Y(), 1.0f / 3);
}

TEST_F(SceneCoreTest, CameraFromGeoViewpoint) {
  // Bound first, it places the camera at (0, 0, 100000) of its local space, whatever its
  // geographic position, with the orientation of a viewpoint.
  auto scene = SceneOf("Transform { translation 1 2 3 children GeoViewpoint { position 4 5 6 "
                       "orientation 0 1 0 1.5707963 } }");
  ASSERT_NE(scene->ViewpointStackTyped().Top(), nullptr);
  TOstrelCamera camera(nullptr);
  scene->UpdateCameraFromViewpoint(camera, TBox3D::Empty(), false, false);
  EXPECT_FLOAT_EQ(camera.Position().X(), 1);
  EXPECT_FLOAT_EQ(camera.Position().Y(), 2);
  // The parent's translation is applied on top of the local place, so z is 100000 + 3. The quarter
  // turn around y takes the default view along -z to -x.
  EXPECT_FLOAT_EQ(camera.Position().Z(), 100003);
  EXPECT_NEAR(camera.Direction().X(), -1, 1e-5f);
  EXPECT_NEAR(camera.Direction().Z(), 0, 1e-5f);
}

TEST_F(SceneCoreTest, CameraWithoutViewpointOrNavigationInfo) {
  TOstrelSceneCore scene(nullptr);
  TOstrelCamera camera(nullptr);
  const TBox3D box(TVector3(0, 0, 0), TVector3(2, 4, 6));
  bool isDefault = false;
  // The radius comes from the box when no NavigationInfo gives one, and the flag tells the caller
  // that it is such a default. A cube of side 10 would give 0.05.
  EXPECT_FLOAT_EQ(scene.AvatarRadius(box, isDefault), 0.005f * box.AverageSize());
  EXPECT_TRUE(isDefault);
  // Set to something else on purpose, so the 0 below shows that the update writes the value and
  // does not merely leave it alone.
  camera.SetProjectionNear(3);
  scene.UpdateCameraFromViewpoint(camera, box, false, false);
  EXPECT_EQ(camera.ProjectionNear(), 0);
  EXPECT_EQ(camera.ProjectionType(), TProjectionType::ptPerspective);
  EXPECT_FLOAT_EQ(camera.Perspective()->FieldOfView(), 0.7853982f);
  TVector3 position, direction, up, gravityUp;
  // The expected place is worked out by the same helper for the same box, looking along z in the
  // negative direction with y up. So this checks which view the scene asks for, not the helper's
  // arithmetic.
  ViewpointForBox(box, 2, 1, false, true, position, direction, up, gravityUp);
  EXPECT_TRUE(TVector3::Equals(camera.Position(), position));
  EXPECT_TRUE(TVector3::Equals(camera.Direction(), TVector3(0, 0, -1)));

  auto withInfo = SceneOf("NavigationInfo { avatarSize [0.5, 2] visibilityLimit 50 } Viewpoint { fieldOfView 1 }");
  withInfo->UpdateCameraFromViewpoint(camera, box, false, false);
  // The near plane is taken from the avatar's radius and comes to 0.6 of it here: 0.5 gives 0.3.
  // The far plane is visibilityLimit as it stands.
  EXPECT_FLOAT_EQ(camera.ProjectionNear(), 0.3f);
  EXPECT_FLOAT_EQ(camera.ProjectionFar(), 50);
  EXPECT_FLOAT_EQ(camera.Perspective()->FieldOfView(), 1);
}

TEST_F(SceneCoreTest, CameraTransitions) {
  struct TCase {
    std::string NavigationInfo;
    bool Animates;
    int Warnings;
  };
  // The first transition type that is known decides, and an unknown one before it costs a warning.
  // TELEPORT and a transition time of 0 both jump; a scene without a NavigationInfo animates.
  const TCase cases[] = {
      {"NavigationInfo { transitionType \"TELEPORT\" }", false, 0},
      {"NavigationInfo { transitionType [\"BOGUS\", \"TELEPORT\"] }", false, 1},
      {"NavigationInfo { transitionType \"LINEAR\" }", true, 0},
      {"NavigationInfo { transitionTime 0 }", false, 0},
      {"", true, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.NavigationInfo);
    auto scene = SceneOf(c.NavigationInfo + " Viewpoint { position 0 0 7 }");
    std::vector<bool> completes;
    // The last case has no NavigationInfo, so its stack has no top and there is nobody to report a
    // transition.
    if (TNavigationInfoNode* n = scene->NavigationInfoStackTyped().Top())
      n->EventTransitionComplete->AddNotification(TX3DEventReceive::Make([&](TX3DEvent*, const TX3DField& value, const TX3DTime&) {
        completes.push_back(static_cast<const TSFBool&>(value).Value());
      }));
    TOstrelCamera camera(nullptr);
    TWarningCatcher warnings;
    // The final argument allows a transition. Tests that pass false get the new position at once,
    // whatever the NavigationInfo says.
    scene->UpdateCameraFromViewpoint(camera, TBox3D::Empty(), false, true);
    EXPECT_EQ(camera.Animation(), c.Animates);
    EXPECT_EQ(int(warnings.Warnings.size()), c.Warnings);
    // Only a jump has arrived by now, so only then can the position be compared. Such a jump still
    // reports its transition as complete, once and with TRUE.
    if (!c.Animates) {
      EXPECT_FLOAT_EQ(camera.Position().Z(), 7);
      if (!c.NavigationInfo.empty()) EXPECT_EQ(completes, std::vector<bool>{true});
    }
  }
}

TEST_F(SceneCoreTest, RelativeCameraTransformMovesTheCameraWithTheInitialView) {
  auto scene = SceneOf("DEF V Viewpoint { position 0 0 10 }");
  TOstrelCamera camera(nullptr);
  scene->UpdateCameraFromViewpoint(camera, TBox3D::Empty(), false, false);
  // The user has moved 1 along x from the viewpoint's place. With the relative flag that offset is
  // kept: the viewpoint goes from z 10 to z 20, so the camera goes from (1, 0, 10) to (1, 0, 20).
  // An absolute update would put it at x 0.
  camera.SetPosition(TVector3(1, 0, 10));
  auto* v = static_cast<TViewpointNode*>(scene->ViewpointStackTyped().Top());
  v->FdPosition->Send(TVector3(0, 0, 20));
  scene->UpdateCameraFromViewpoint(camera, TBox3D::Empty(), true, true);
  EXPECT_TRUE(TVector3::Equals(camera.Position(), TVector3(1, 0, 20)));
  // A transition was allowed, but a relative update follows the viewpoint at once, so the camera
  // keeps pace with a moving one.
  EXPECT_FALSE(camera.Animation());
}

TEST_F(SceneCoreTest, ConfigureWalkNavigation) {
  TOstrelWalkNavigation navigation(nullptr);
  const TBox3D box(TVector3(0, 0, 0), TVector3(10, 10, 10));
  TOstrelSceneCore empty(nullptr);
  empty.ConfigureWalkNavigation(navigation, box);
  // The box has side 10, and 0.005 * 10 gives the radius. The other values are fixed defaults that
  // do not depend on the box.
  EXPECT_FLOAT_EQ(navigation.Radius(), 0.05f);
  EXPECT_FLOAT_EQ(navigation.PreferredHeight(), 1.6f);
  EXPECT_FLOAT_EQ(navigation.MoveSpeed(), 1.0f);
  EXPECT_EQ(navigation.StepHeight(), 0);
  EXPECT_FLOAT_EQ(navigation.BobbingAmplitude(), 0.02f);

  auto scene = SceneOf("TrevoNavigationInfo { avatarSize [0.5, 3, -1] speed 4 headBobbing 0.1 headBobbingTime 2 }");
  // The same navigation object is set up again, so each value has to be overwritten and none may
  // remain from the empty scene.
  scene->ConfigureWalkNavigation(navigation, box);
  EXPECT_FLOAT_EQ(navigation.Radius(), 0.5f);
  EXPECT_FLOAT_EQ(navigation.PreferredHeight(), 3);
  // The third avatar size is -1, and a negative step height is taken as 0.
  EXPECT_EQ(navigation.StepHeight(), 0);
  EXPECT_FLOAT_EQ(navigation.MoveSpeed(), 4);
  EXPECT_FLOAT_EQ(navigation.BobbingAmplitude(), 0.1f);
  EXPECT_FLOAT_EQ(navigation.BobbingPeriod(), 2);
  EXPECT_TRUE(BoxesNear(navigation.ModelBox(), box));
}

TEST_F(SceneCoreTest, HeadlightFollowsTheBoundNavigationInfo) {
  auto scene = SceneOf("DEF N NavigationInfo { headlight FALSE } DEF M NavigationInfo { }");
  EXPECT_FALSE(scene->HeadlightActive());
  int changes = 0;
  scene->OnHeadlightActiveChanged = CountingEvent(changes);
  auto* n = scene->NavigationInfoStackTyped().Top();
  // The setter writes through to the bound node, so scene and graph agree and the value stays with
  // that NavigationInfo. Setting the same value again reports nothing.
  scene->SetHeadlightActive(true);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(n->FdHeadlight->Value());
  scene->SetHeadlightActive(true);
  EXPECT_EQ(changes, 1);
  // Binding the other one takes its headlight.
  n->FdHeadlight->Send(false);
  // Reads the bound node's field again and drops what was set on the scene before.
  scene->HeadlightFromNavigationInfo();
  EXPECT_FALSE(scene->HeadlightActive());
  static_cast<TNavigationInfoNode*>(scene->RootNode()->TryFindNodeByName(TNavigationInfoNode::StaticClass(), "M", false))
      ->SetBound(true);
  // M does not mention a headlight, and the field's default is TRUE, so binding it switches the
  // light on without a further call.
  EXPECT_TRUE(scene->HeadlightActive());
  EXPECT_EQ(scene->HeadlightLightNode(), nullptr);
  auto trevo = SceneOf("TrevoNavigationInfo { headlightNode DEF H SpotLight { } }");
  ASSERT_NE(trevo->HeadlightLightNode(), nullptr);
  EXPECT_EQ(trevo->HeadlightLightNode()->Name(), "H");
}

// A punctual light with neither a position nor a direction.
class TOddLightNode : public TAbstractPunctualLightNode {
  OSTREL_CLASS(TOddLightNode, TAbstractPunctualLightNode)
public:
  // The error message in MainLightForShadows names the node by this type, so the text checked
  // there depends on it.
  std::string X3DType() const override { return "OddLight"; }
};

TEST_F(SceneCoreTest, MainLightForShadows) {
  auto scene = SceneOf(R"(
    PointLight { shadowVolumes TRUE location 1 2 3 }
    Transform { translation 10 0 0 children PointLight { shadowVolumes TRUE shadowVolumesMain TRUE location 1 2 3 } }
    DirectionalLight { shadowVolumes TRUE shadowVolumesMain TRUE }
  )");
  TVector4 light;
  ASSERT_TRUE(scene->MainLightForShadows(light));
  // The first light casts shadow volumes but is not marked as the main one, so it is passed over,
  // and the second wins over the third by coming first. Its x is 10 + 1 = 11 with the parent's
  // translation. The last component is 1 for a light with a position and 0 for one with only a
  // direction.
  EXPECT_TRUE(TVector4::Equals(light, TVector4(11, 2, 3, 1)));

  auto directional = SceneOf(
      "Transform { rotation 0 1 0 1.5707964 children DirectionalLight { shadowVolumes TRUE shadowVolumesMain TRUE direction 0 0 -2 } }");
  ASSERT_TRUE(directional->MainLightForShadows(light));
  // The quarter turn around y takes (0, 0, -2) to (-2, 0, 0), and the result has length 1, so it
  // is -1.
  EXPECT_TRUE(TVector4::Equals(light, TVector4(-1, 0, 0, 0), 1e-5f));

  auto none = SceneOf("PointLight { shadowVolumesMain TRUE }");
  // Filled with a value no light here would give, to show that a failed search leaves the argument
  // as it was. This light is marked as main but does not cast shadow volumes, and both are needed.
  light = TVector4(7, 7, 7, 7);
  EXPECT_FALSE(none->MainLightForShadows(light));
  EXPECT_EQ(light.X(), 7);

  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
  NodeOwner<TOddLightNode> odd = TX3DNode::Create<TOddLightNode>();
  odd->FdShadowVolumes->SetValue(true);
  odd->FdShadowVolumesMain->SetValue(true);
  root->FdChildren->Add(odd.get());
  TOstrelSceneCore scene2(nullptr);
  scene2.Load(root.release(), true);
  // Caught by hand because the exact text is checked, not just the type. Coming through without an
  // exception has to be recorded as a failure, otherwise the test would pass without checking
  // anything.
  try {
    scene2.MainLightForShadows(light);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TOstrelSceneCore.MainLightForShadows: light node \"OddLight\" cannot be used to cast "
                           "shadows, it has no position and no direction");
  }
}

// ---------------------------------------------------------------------------------------------
// Odds and ends

TEST_F(SceneCoreTest, PrimitiveGeometry) {
  TOstrelSceneCore scene(nullptr);
  const std::pair<TPrimitiveGeometry, std::string> cases[] = {
      {TPrimitiveGeometry::pgBox, "Box"}, {TPrimitiveGeometry::pgSphere, "Sphere"},
      {TPrimitiveGeometry::pgRectangle2D, "Rectangle2D"}};
  for (const auto& [kind, type] : cases) {
    scene.SetPrimitiveGeometry(kind);
    EXPECT_EQ(scene.PrimitiveGeometry(), kind);
    // Each kind replaces the shape of the one before, so the count stays at 1 and does not grow
    // with the loop.
    ASSERT_EQ(scene.Shapes()->ShapesCount(false), 1);
    TShape* shape = scene.Shapes()->TraverseList(false)[0];
    EXPECT_EQ(shape->OriginalGeometry()->X3DType(), type);
    EXPECT_NE(shape->Node()->GetAppearanceMaterial(), nullptr);
  }
  // Going back to none does not clear the scene: the shape made last stays.
  scene.SetPrimitiveGeometry(TPrimitiveGeometry::pgNone);
  EXPECT_EQ(scene.Shapes()->ShapesCount(false), 1);
}

TEST_F(SceneCoreTest, SharedGeneratedCubeMapWarnsOnce) {
  // Has to exist before the scene, since the warning is given while the graph is loaded.
  TWarningCatcher warnings;
  auto scene = SceneOf(R"(
    Shape { appearance Appearance { texture DEF CUBE GeneratedCubeMapTexture { } } geometry Box { } }
    Shape { appearance Appearance { texture USE CUBE } geometry Sphere { } }
    Shape { appearance Appearance { texture RenderedTexture { } } geometry Sphere { } }
    Shape { appearance Appearance { texture ImageTexture { } } geometry Sphere { } }
  )");
  // The list counts textures, not their uses: CUBE is entered once for its two shapes, and
  // RenderedTexture is the second. An ImageTexture is not generated and does not count.
  EXPECT_EQ(scene->GeneratedTextures().Count(), 2);
  int shared = 0;
  // Counts by message text, so an unrelated warning of the load does not upset the result.
  for (const auto& w : warnings.Warnings) shared += w.Message.find("GeneratedCubeMapTexture node is used") != std::string::npos;
  EXPECT_EQ(shared, 1);
}

TEST_F(SceneCoreTest, KeySensorsAndTimeDependentNodesAreListed) {
  auto scene = SceneOf(R"(
    KeySensor { } StringSensor { } DEF T TimeSensor { } Switch { children TimeSensor { detectAffectedFields FALSE } }
    DEF BB Billboard { }
  )");
  EXPECT_EQ(scene->KeySensorNodes().Count(), 2);
  // The second sensor lies in a Switch with no choice made and is listed all the same, as time
  // goes on for it whether or not it is shown.
  EXPECT_EQ(scene->TimeDependentList().Count(), 2);
  // One of the two sensors says FALSE, which is not enough to turn the detection off for the
  // scene.
  EXPECT_TRUE(scene->DetectAffectedFields());
  EXPECT_EQ(Names(scene->BillboardNodes()), std::vector<std::string>{"BB"});
}

// Every scene of the sourcebook in its three encodings: each loads into a scene and builds its
// shapes tree, with the same shape counts and boxes in every encoding.
TEST_F(SceneCoreTest, SourcebookScenesAgreeAcrossEncodings) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d/vrml2sourcebook";
  // The scenes come from a shared data directory. Without it the test is skipped and does not
  // fail.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no shared test data";
  TLogCapture log;  // the files' own warnings (missing textures, sounds) stay in the log
  int scenes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.path().extension() != ".x3dv") continue;
    const std::string classic = ReadText(entry.path());
    // Script nodes do not take their interface declarations yet: the classic reader stops at
    // the first one.
    if (classic.find("Script {") != std::string::npos) continue;
    // The classic files' external prototypes (from the VRML 97 library files) do not load
    // yet; the XML ones do.
    if (classic.find("EXTERNPROTO") != std::string::npos) continue;
    // Some classic translations comment out the font style that the XML file has.
    const bool sameSources = classic.find("### style=") == std::string::npos;
    std::filesystem::path base = entry.path();
    // Takes the extension off, so that each of the three can be appended below with a plain +=,
    // which adds no separator.
    base.replace_extension();
    struct TResult {
      // No real count is negative, so an unfilled result cannot pass for a scene without shapes.
      int32_t All = -1, Active = -1;
      TBox3D Box;
      int64_t Viewpoints = 0;
      std::string Bound;
    };
    std::vector<TResult> results;
    for (const char* extension : {".x3dv", ".x3d", ".wrl"}) {
      std::filesystem::path file = base;
      file += extension;
      if (!std::filesystem::exists(file)) continue;
      SCOPED_TRACE(file.string());
      TOstrelSceneCore scene(nullptr);
      ASSERT_NO_THROW(scene.Load(FileNameToUrl(file.string())));
      TResult r;
      r.All = scene.Shapes()->ShapesCount(false);
      r.Active = scene.ActiveShapeCount();
      r.Box = scene.LocalBoundingBox();
      r.Viewpoints = scene.FoundViewpoints().Count();
      if (TAbstractViewpointNode* v = scene.ViewpointStackTyped().Top()) r.Bound = v->DisplayDescription();
      results.push_back(r);
    }
    // The classic file is there, since the walk found it, so at least one other encoding has to
    // exist or nothing would be compared.
    ASSERT_GE(results.size(), 2u) << base;
    // The classic encoding is loaded first and is the measure for the others.
    for (const TResult& r : results) {
      SCOPED_TRACE(base.string());
      EXPECT_EQ(r.All, results[0].All);
      EXPECT_EQ(r.Active, results[0].Active);
      EXPECT_EQ(r.Viewpoints, results[0].Viewpoints);
      EXPECT_EQ(r.Bound, results[0].Bound);
      if (sameSources) EXPECT_TRUE(BoxesNear(r.Box, results[0].Box)) << BoxText(r.Box) << " vs " << BoxText(results[0].Box);
    }
    ++scenes;
  }
  // Guards the filters above: if they skipped nearly everything, the comparisons would pass while
  // testing nothing.
  EXPECT_GT(scenes, 100);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The viewpoint, LOD and Collision chapters of the sourcebook bind and filter as their files
// say, in every encoding.
TEST_F(SceneCoreTest, SourcebookViewpointLodAndCollisionChapters) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d/vrml2sourcebook";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no shared test data";
  TLogCapture log;
  for (const char* extension : {".x3dv", ".x3d", ".wrl"}) {
    SCOPED_TRACE(extension);
    auto load = [&](TOstrelSceneCore& scene, const std::string& name) {
      scene.Load(FileNameToUrl((dir / (name + extension)).string()));
    };
    {
      TOstrelSceneCore scene(nullptr);
      load(scene, "Chapter26Viewpoint/Figure26_7DungeonViewpointsAndFieldsOfView");
      ASSERT_GT(scene.FoundViewpoints().Count(), 4);
      // No initial viewpoint is set yet, so the first one found is bound.
      EXPECT_EQ(scene.ViewpointStackTyped().Top(), scene.FoundViewpoints()[0]);
      EXPECT_EQ(scene.ViewpointStackTyped().Top()->DisplayDescription(), "Forward view");
      scene.SetInitialViewpointIndex(2);
      scene.ChangedAll(false);  // the bound one stays bound: a rebuild binds only an empty stack
      EXPECT_EQ(scene.ViewpointStackTyped().Top()->DisplayDescription(), "Forward view");
      // Loading replaces the graph and empties the stack, so now the index 2 set above is used and
      // the third viewpoint is bound.
      load(scene, "Chapter26Viewpoint/Figure26_7DungeonViewpointsAndFieldsOfView");
      EXPECT_EQ(scene.ViewpointStackTyped().Top()->DisplayDescription(), "20 degree FOV corner view");
      TOstrelCamera camera(nullptr);
      scene.UpdateCameraFromViewpoint(camera, scene.LocalBoundingBox(), false, false);
      // The file's field of view is 20 degrees, about 0.349 in radians. The camera takes it from
      // the viewpoint bound by the index.
      EXPECT_NEAR(camera.Perspective()->FieldOfView(), 20 * 3.14159265 / 180, 1e-3);
    }
    {
      TOstrelSceneCore scene(nullptr);
      load(scene, "Chapter25LevelOfDetail/Figure25_05ThreeTorchesSingleLOD");
      ASSERT_EQ(scene.LODItems().size(), 1u);
      TShapeTreeLOD* lod = scene.LODItems()[0];
      EXPECT_EQ(lod->Children().Count(), 4);  // three torches and an empty level
      // Until the level is chosen by distance the first one is active, so the active shapes are
      // those of the first torch and fewer than the whole tree has.
      EXPECT_EQ(scene.ActiveShapeCount(), lod->Children()[0]->ShapesCount(false));
      EXPECT_LT(scene.ActiveShapeCount(), scene.Shapes()->ShapesCount(false));
    }
    {
      TOstrelSceneCore scene(nullptr);
      load(scene, "Chapter27SensingVisibilityProximityCollision/Figure27_3CollisionDetectionSpinningOrb");
      int invisibleCollidable = 0, visibleNotCollidable = 0;
      scene.Shapes()->Traverse(
          [&](TShape* shape) {
            // A Collision node tests its proxy in place of its children. The proxy is therefore
            // hit but not drawn, and the children are drawn but not hit. Each condition adds 1 for
            // a shape that meets it.
            invisibleCollidable += !shape->Visible() && shape->Collidable();
            visibleNotCollidable += shape->Visible() && !shape->Collidable();
          },
          true);
      EXPECT_GE(invisibleCollidable, 1);   // the box proxy
      EXPECT_GE(visibleNotCollidable, 1);  // the orb
    }
  }
}

}  // namespace
TEST_F(SceneCoreTest, RowsOfTheExtensionAndVRML1Nodes) {
  // Each row: a scene and what the rebuild and the change processing must have done with it.
  struct TRow {
    const char* Name;
    std::string File;
    // Gets both the scene and its root, because some rows look up nodes by name while others only
    // read the scene's lists. An ASSERT inside a check leaves that check alone, and the loop goes
    // on with the next row.
    std::function<void(TOstrelSceneCore&, TX3DRootNode&)> Check;
  };
  const TRow rows[] = {
      {"ScreenEffect: listed, with the state at its place",
       std::string(Header) + "Transform { translation 1 0 0 children DEF S ScreenEffect { } }\n",
       [](TOstrelSceneCore& scene, TX3DRootNode& root) {
         auto* effect = static_cast<TScreenEffectNode*>(root.TryFindNodeByName(TScreenEffectNode::StaticClass(), "S", false));
         ASSERT_TRUE(effect);
         EXPECT_EQ(Names(scene.ScreenEffectNodes()), std::vector<std::string>{"S"});
         // The effect has no shape of its own, so the state is the sole record of where it stood.
         // Its origin lands at x 1, which shows the parent's translation was in the state when it
         // was stored.
         EXPECT_FLOAT_EQ(effect->StateForShaderPrepare().ModelTransform.Transform.MultPoint({0, 0, 0}).X(), 1);
       }},
      {"GeneratedShadowMap and RenderedTexture: their own handlers, marked by their update changes",
       std::string(Header) +
           "Shape { appearance Appearance { texture DEF M GeneratedShadowMap { } } geometry Box { } }\n"
           "Shape { appearance Appearance { texture DEF R RenderedTexture { } } geometry Box { } }\n"
           "Shape { appearance Appearance { texture DEF I ImageTexture { } } geometry Box { } }\n",
       [](TOstrelSceneCore& scene, TX3DRootNode& root) {
         auto* map = static_cast<TGeneratedShadowMapNode*>(root.TryFindNodeByName(TGeneratedShadowMapNode::StaticClass(), "M", false));
         auto* rendered = static_cast<TRenderedTextureNode*>(root.TryFindNodeByName(TRenderedTextureNode::StaticClass(), "R", false));
         TX3DNode* image = root.TryFindNodeByName(TImageTextureNode::StaticClass(), "I", false);
         ASSERT_TRUE(map && rendered && image);
         // The free function has to find the handler the node itself has, so a flag set through
         // one is seen through the other. For a texture that is not generated it gives null.
         EXPECT_EQ(GeneratedTextureHandlerOf(map), map->GeneratedTextureHandler());
         EXPECT_EQ(GeneratedTextureHandlerOf(rendered), rendered->GeneratedTextureHandler());
         EXPECT_EQ(GeneratedTextureHandlerOf(image), nullptr);
         EXPECT_EQ(scene.GeneratedTextures().Count(), 2);
         for (TX3DNode* node : {static_cast<TX3DNode*>(map), static_cast<TX3DNode*>(rendered)}) {
           const int64_t index = scene.GeneratedTextures().IndexOfTextureNode(node);
           ASSERT_GE(index, 0) << node->Name();
           EXPECT_EQ(scene.GeneratedTextures()[index].Handler, GeneratedTextureHandlerOf(node));
         }
         // Cleared first, because the flag may still be set from the load. Only then does finding
         // it set again show that the change of scale did it.
         map->GeneratedTextureHandler()->UpdateNeeded = false;
         map->FdScale->Send(8.0f);
         EXPECT_TRUE(map->GeneratedTextureHandler()->UpdateNeeded) << "scale reports a generated texture update";
       }},
      {"VRML 1.0 state: a Separator's Material stays inside it in the shapes",
       "#VRML V1.0 ascii\nSeparator { DEF Red Material { diffuseColor 1 0 0 } DEF A Cube { } } DEF B Cube { }\n",
       [](TOstrelSceneCore& scene, TX3DRootNode&) {
         std::map<std::string, std::string> materials;
         scene.Shapes()->Traverse(
             [&](TShape* shape) {
               // A Separator puts the state back when it ends, so the red material reaches A and
               // not B. B is left with the default material, which has no name and gives an empty
               // text.
               materials[shape->OriginalGeometry()->Name()] =
                   shape->BaseState()->VRML1Nodes().Node(TVRML1StateNode::vsMaterial)->Name();
             },
             false);
         EXPECT_EQ(materials, (std::map<std::string, std::string>{{"A", "Red"}, {"B", ""}}));
       }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    auto scene = std::make_unique<TOstrelSceneCore>(nullptr);
    NodeOwner<TX3DRootNode> root = ClassicText(row.File);
    // The plain pointer is taken before release(), since the owner gives it up there. It stays
    // valid as long as the scene, which now owns the graph, and the check runs within that time.
    TX3DRootNode* graph = root.get();
    scene->Load(root.release(), true);
    row.Check(*scene, *graph);
  }
}

}  // namespace ostrel

namespace ostrel {

// A scene made before the engine started would only ever show an empty world: refused.
TEST(SceneCoreNotStarted, MakingASceneRaises) {
  // The tests before this one may have started the engine, so it is shut down explicitly. For the
  // same reason the test does not use the fixture, which would start the modules again.
  FinalizeNodesManager();
  try {
    TOstrelSceneCore scene(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const EX3DNotStarted& e) {
    EXPECT_NE(std::string(e.what()).find("the engine is not started (create a TOstrelEngineScope first"),
              std::string::npos)
        << e.what();
  }
  // With the modules started the same construction works, so the refusal depends on the engine's
  // state and does not last. They are kept in a local and finish with the test, after the
  // temporary scene below is gone.
  scene_tests::TSceneModules modules;
  EXPECT_NO_THROW(TOstrelSceneCore(nullptr));
}

}  // namespace ostrel
