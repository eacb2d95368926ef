// The engine's extension nodes: TrevoInline's replacements, octree limits from
// TrevoOctreeProperties (and the caps past them), OrientationInterpolator2D, Toggler,
// Converter, Teapot, Logger (never a file unless the host opts in, and then only in the
// per-user directory), Effect in its group's state and the generated-texture handlers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <numbers>
#include <set>

#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "base/OstrelInternalOctree.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelUriUtils.h"
#include "x3d/nodes/X3DNodeClasses.h"
#include "x3d/nodes/X3DNodesMoreExtensionNodes.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesExtensionNodes = xt::TNodeClassesTest;

// The names of every node below `root` (VRML 1.0 children and node fields), with repeats.
std::multiset<std::string> NamesBelow(TX3DNode* root) {
  // A multiset, since the same name may stand on several nodes: the first case below has to find X
  // twice.
  std::multiset<std::string> names;
  root->EnumerateNodes(TX3DNode::StaticClass(), TX3DNodeProc::Make([&](TX3DNode* node) {
                         // Nodes without a name are left out, so the expected sets hold DEF names
                         // only and don't depend on unnamed nodes in the graph.
                         if (!node->Name().empty()) names.insert(node->Name());
                       }),
                       false);
  return names;
}

// The values sent on the events listened to, as "event=value".
class TSendLog {
public:
  // The callback keeps a pointer to the log, so the log has to live until the last event has been
  // sent.
  void Listen(TX3DEvent* event) {
    event->AddNotification(TX3DEventReceive::Make([this](TX3DEvent* e, const TX3DField& value, const TX3DTime&) {
      Sent.push_back(e->Name() + "=" + xt::ValueText(value));
    }));
  }
  std::vector<std::string> Sent;
};

using TTexts = std::vector<std::string>;

}  // namespace

// Loads a scene with an inline for each case and compares the names found in the inlined content,
// so a replaced node shows up as its new name.
TEST_F(X3DNodesExtensionNodes, TrevoInlineReplacesNamedNodes) {
  files_tests::TTempDir dir;
  dir.File("inner.x3dv", "#X3D V3.2 utf8\nDEF Top Group { children [ DEF A Shape { } DEF B Transform { children [ "
                         "DEF A Shape { } DEF C Shape { } ] } ] }\n");
  dir.File("root.x3dv", "#X3D V3.2 utf8\nDEF Whole Group { }\n");
  struct TCase {
    const char* Fields;
    std::multiset<std::string> Expected;
    int Warnings;
  };
  // In the second case only C is paired with a node: C becomes X and both A nodes stay, although A
  // is listed too. In the third the whole content gives way to X, so A, B and C are gone from the
  // set.
  const TCase cases[] = {
      // A and the empty name: every A becomes X, nothing is done for "".
      {"url \"inner.x3dv\" replaceNames [ \"A\" \"\" ] replaceNodes [ DEF X Group { } DEF Y Group { } ]",
       {"Top", "B", "X", "X", "C"}, 0},
      // Unequal counts: a warning, the first pair used.
      {"url \"inner.x3dv\" replaceNames [ \"C\" \"A\" ] replaceNodes [ DEF X Group { } ]", {"Top", "A", "B", "A", "X"}, 1},
      // The root itself named: replaced whole, nothing below looked at.
      {"url \"inner.x3dv\" replaceNames [ \"Top\" ] replaceNodes [ DEF X Group { } ]", {"X"}, 0},
  };
  // The catcher is made before the scene is loaded, because the warning counted below may come
  // while the inline is being read.
  for (const TCase& c : cases) {
    xt::TWarningCatcher catcher;
    // There is no main.x3dv in the directory; the name only gives the scene a base URL from which
    // the relative inner.x3dv is found.
    NodeOwner<TX3DRootNode> root =
        xt::LoadClassicText(std::string("#X3D V3.2 utf8\nDEF I TrevoInline { ") + c.Fields + " }\n",
                            FileNameToUrl(dir.Name + "main.x3dv"));
    auto* node = xt::FindNamed<TTrevoInlineNode>(root.get(), "I");
    // The inlined file stands as the single VRML 1.0 child of the inline node, which is where the
    // names are gathered from.
    ASSERT_TRUE(node && node->VRML1ChildrenCount() == 1) << c.Fields;
    std::multiset<std::string> names = NamesBelow(node->VRML1Children(0));
    EXPECT_EQ(names, c.Expected) << c.Fields;
    int warnings = 0;
    // Counts by the message text, so an unrelated warning would not upset the result.
    for (const auto& w : catcher.Warnings)
      if (w.Message == "replaceNames and replaceNodes for TrevoInline node should have the same number of items") ++warnings;
    EXPECT_EQ(warnings, c.Warnings) << c.Fields;
  }
}

TEST_F(X3DNodesExtensionNodes, OctreePropertiesOverrideLimitsWithinTheCaps) {
  struct TCase {
    int32_t MaxDepth, LeafCapacity;
    TOctreeLimits Expected;
    int Warnings;
  };
  // A -1 keeps the limit given and says nothing. Other negative numbers keep it too, with one
  // warning for each field, so -2 and -5 make two. A 0 is an ordinary value and is taken over.
  const TCase cases[] = {
      {-1, -1, {10, 20}, 0},  {-1, 16, {10, 16}, 0}, {3, -1, {3, 20}, 0},
      {-2, -5, {10, 20}, 2},  {0, 0, {0, 0}, 0},
  };
  // One node serves every case, so both fields are set in each pass and nothing is left from the
  // case before.
  NodeOwner<TTrevoOctreePropertiesNode> node = TX3DNode::Create<TTrevoOctreePropertiesNode>();
  for (const TCase& c : cases) {
    node->FdMaxDepth->SetValue(c.MaxDepth);
    node->FdLeafCapacity->SetValue(c.LeafCapacity);
    // The limits go in as the fallback and are changed in place, so a field that overrides nothing
    // leaves 10 or 20 behind.
    TOctreeLimits limits{10, 20};
    xt::TWarningCatcher catcher;
    node->OverrideLimits(limits);
    EXPECT_EQ(limits.MaxDepth, c.Expected.MaxDepth) << c.MaxDepth;
    EXPECT_EQ(limits.LeafCapacity, c.Expected.LeafCapacity) << c.LeafCapacity;
    EXPECT_EQ(static_cast<int>(catcher.Warnings.size()), c.Warnings) << c.MaxDepth << " " << c.LeafCapacity;
  }
  // From a file, above the cap: the builder's clamp keeps the depth within its limit.
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(
      "#X3D V3.2 utf8\nDEF N TrevoNavigationInfo { octreeRendering TrevoOctreeProperties { maxDepth 1000000 } "
      "octreeVisibleTriangles Group { } }\n");
  auto* navigation = xt::FindNamed<TTrevoNavigationInfoNode>(root.get(), "N");
  ASSERT_TRUE(navigation);
  EXPECT_FALSE(navigation->OctreeProperties(2)) << "a node of another class counts as none";
  // An index that stands for no octree gives null as well.
  EXPECT_FALSE(navigation->OctreeProperties(7));
  TOctreeLimits limits{10, 20};
  // The override passes 1000000 on as it is. Keeping the depth in bounds is left to the clamp, so
  // limits read from a file have to go through it before they are used.
  navigation->OctreeProperties(0)->OverrideLimits(limits);
  xt::TWarningCatcher catcher;
  // The catcher starts after the override, so the single warning counted next comes from the
  // clamp.
  EXPECT_EQ(ClampOctreeLimits(limits).MaxDepth, OctreeMaxDepthLimit);
  EXPECT_EQ(catcher.Warnings.size(), 1u);
}

// The node stores angles only and sends full rotations about Z, so each result is compared as the
// axis 0 0 1 with an angle.
TEST_F(X3DNodesExtensionNodes, OrientationInterpolator2DTurnsTheShortWay) {
  NodeOwner<TOrientationInterpolator2DNode> node = TX3DNode::Create<TOrientationInterpolator2DNode>();
  std::vector<TVector4> sent;
  node->EventValue_changed->AddNotification(TX3DEventReceive::Make([&](TX3DEvent*, const TX3DField& v, const TX3DTime&) {
    sent.push_back(static_cast<const TSFRotation&>(v).Value());
  }));
  const float pi = std::numbers::pi_v<float>;
  struct TCase {
    std::vector<float> Key, KeyValue;
    float Fraction, Angle;
  };
  // From 0 to 3π/2 is more than half a turn, so the way goes backwards by π/2; half of that is
  // -π/4, given as 7π/4. The step to π/2 is short enough to go forward, to π/4. Fractions before
  // the first or after the last key give the end values, 1 and 2.
  const TCase cases[] = {
      {{0, 1}, {0, 3 * pi / 2}, 0.5f, 7 * pi / 4},
      {{0, 1}, {0, pi / 2}, 0.5f, pi / 4},
      {{0, 1}, {1, 2}, -1, 1},
      {{0, 1}, {1, 2}, 5, 2},
      // Three keys, one key value: the missing ones read as 0.
      {{0, 1, 2}, {0.5f}, 1.5f, 0},
  };
  for (const TCase& c : cases) {
    // Both lists are set in full before the fraction is sent, because the sending of the fraction
    // is what works out the value from them.
    node->FdKey->Items().AssignArray(c.Key);
    node->FdKeyValue->Items().AssignArray(c.KeyValue);
    sent.clear();
    node->EventSet_fraction->Send(c.Fraction, TX3DTime{1, 0});
    ASSERT_EQ(sent.size(), 1u) << c.Fraction;
    xt::ExpectVector(sent[0], TVector4(0, 0, 1, c.Angle), 1e-5f);
  }
}

// Follows one Toggler through four states, with the log cleared between steps, and then checks
// Converter on its own.
TEST_F(X3DNodesExtensionNodes, TogglerAndConverter) {
  NodeOwner<TTogglerNode> toggler = TX3DNode::Create<TTogglerNode>();
  // The value is left unset because toggle and reset take an event of any type and react to its
  // arrival, not to what it holds.
  std::unique_ptr<TSFBool> anyValue = TX3DField::Create<TSFBool>(nullptr, false, "v");
  TSendLog log;
  for (TX3DEvent* event : {toggler->EventChanged, toggler->EventOn, toggler->EventOff}) log.Listen(event);
  toggler->EventToggle->Send(*anyValue, TX3DTime{1, 0});
  toggler->EventToggle->Send(*anyValue, TX3DTime{2, 0});
  // Status starts as FALSE. The first toggle turns it on and the second off, and each one sends
  // changed before the event for its direction.
  EXPECT_EQ(log.Sent, (TTexts{"changed=TRUE", "on=TRUE", "changed=TRUE", "off=TRUE"}));
  EXPECT_FALSE(toggler->FdStatus->Value());
  EXPECT_TRUE(toggler->FdNotStatus->Value());

  log.Sent.clear();
  // The input of the negated field works backwards: FALSE makes status TRUE, with the same two
  // events as a toggle. EventIn is cast because a plain bool is sent here.
  static_cast<TSFBoolEvent*>(toggler->FdNotStatus->EventIn())->Send(false, TX3DTime{3, 0});
  EXPECT_TRUE(toggler->FdStatus->Value());
  EXPECT_EQ(log.Sent, (TTexts{"changed=TRUE", "on=TRUE"}));

  log.Sent.clear();
  toggler->FdEnabled->SetValue(false);
  // Status is TRUE at this point, so either of these two inputs would turn it off if the node were
  // enabled.
  toggler->EventReset->Send(*anyValue, TX3DTime{4, 0});
  static_cast<TSFBoolEvent*>(toggler->FdStatus->EventIn())->Send(false, TX3DTime{4, 0});
  EXPECT_TRUE(toggler->FdStatus->Value()) << "disabled: both inputs ignored";
  EXPECT_TRUE(log.Sent.empty());

  NodeOwner<TConverterNode> converter = TX3DNode::Create<TConverterNode>();
  TSendLog out;
  out.Listen(converter->EventOut);
  std::unique_ptr<TSFVec3f> value = TX3DField::Create<TSFVec3f>(nullptr, false, "v");
  value->SetValue({1, 2, 3});
  // The output takes the type of what came in, here three floats. The same value sent again after
  // disabling is dropped, so the log ends with one entry.
  converter->EventIn->Send(*value, TX3DTime{5, 0});
  converter->FdEnabled->SetValue(false);
  converter->EventIn->Send(*value, TX3DTime{6, 0});
  EXPECT_EQ(out.Sent, TTexts{"out=1 2 3"});
}

// Checks both tables for size, index range and closed edges, then checks how the node turns the
// plain table into a face set.
TEST_F(X3DNodesExtensionNodes, TeapotMeshes) {
  for (const bool manifold : {false, true}) {
    const TTeapotMesh& mesh = TeapotMesh(manifold);
    // Extents of the table.
    TVector3 low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f);
    // The points lie in one flat array, three floats each, so coordinate a of point i is at 3 * i
    // + a.
    for (int32_t i = 0; i < mesh.PointCount; ++i)
      for (int a = 0; a < 3; ++a) {
        low.Data[a] = std::min(low.Data[a], mesh.Points[3 * i + a]);
        high.Data[a] = std::max(high.Data[a], mesh.Points[3 * i + a]);
      }
    xt::ExpectVector(low, {-1.5f, -0.7357173f, -0.9342149f});
    xt::ExpectVector(high, {1.5f, 0.7357173f, 0.9342149f});
    // Faces ended by -1, indexes within the points; edges counted per undirected pair.
    std::map<std::pair<int32_t, int32_t>, int> edges;
    ASSERT_GT(mesh.CoordIndexCount, 0);
    // The loop below closes a face when it meets -1, so a table without a final -1 would lose its
    // last face unnoticed.
    EXPECT_EQ(mesh.CoordIndex[mesh.CoordIndexCount - 1], -1);
    std::vector<int32_t> face;
    int32_t faces = 0;
    for (int32_t i = 0; i < mesh.CoordIndexCount; ++i) {
      const int32_t index = mesh.CoordIndex[i];
      if (index >= 0) {
        ASSERT_LT(index, mesh.PointCount);
        face.push_back(index);
        continue;
      }
      // Fewer than three corners make no polygon. Two -1 in a row would also fail here, as an
      // empty face.
      ASSERT_GE(face.size(), 3u);
      ++faces;
      for (size_t k = 0; k < face.size(); ++k) {
        // The remainder joins the last corner to the first, which closes the outline. A face 4 7 9
        // gives the edges 4-7, 7-9 and 9-4.
        const int32_t a = face[k], b = face[(k + 1) % face.size()];
        // The smaller index goes first, so 9-4 and 4-9 count as the same edge even though
        // neighbouring faces walk it in opposite directions.
        ++edges[{std::min(a, b), std::max(a, b)}];
      }
      face.clear();
    }
    EXPECT_GT(faces, 1500);
    int open = 0;
    // In a closed surface each edge belongs to exactly two faces. A count of 1 is a border, and 3
    // or more means that several sheets meet there; both count as open here.
    for (const auto& [edge, count] : edges)
      if (count != 2) ++open;
    if (manifold) {
      EXPECT_EQ(open, 0) << "every edge of the manifold teapot is shared by two faces";
    } else {
      EXPECT_GT(open, 0) << "the plain teapot has open edges";
    }
  }
  // The two tables must differ in their points as well, with more of them in the closed one.
  EXPECT_GT(TeapotMesh(true).PointCount, TeapotMesh(false).PointCount);

  // The proxy: the table unchanged at the default size, x doubled at 6 3 3.
  for (const TVector3 size : {TVector3(3, 3, 3), TVector3(6, 3, 3)}) {
    NodeOwner<TTeapotNode> teapot = TX3DNode::Create<TTeapotNode>("Pot");
    teapot->FdSize->SetValue(size);
    TX3DGraphTraverseState state;
    std::unique_ptr<TX3DGraphTraverseState> proxyState;
    // The proxy is a new node that the caller owns; it takes over the teapot's name.
    NodeOwner<TAbstractGeometryNode> proxy = teapot->Proxy(state, false, proxyState);
    auto* faces = dynamic_cast<TIndexedFaceSetNode*>(proxy.get());
    ASSERT_TRUE(faces);
    EXPECT_EQ(faces->Name(), "Pot");
    // The angle is in radians, and 4 is more than π, so no edge between two faces is sharp enough
    // to count as a crease.
    EXPECT_FLOAT_EQ(faces->FdCreaseAngle->Value(), 4);
    const TVector3List& points = static_cast<TCoordinateNode*>(faces->FdCoord->Value())->FdPoint->Items();
    const TTeapotMesh& mesh = TeapotMesh(false);
    ASSERT_EQ(points.Count(), mesh.PointCount);
    EXPECT_EQ(faces->FdCoordIndex->Count(), mesh.CoordIndexCount);
    // Comparing each 97th point is enough to notice a wrong scale or a shifted table.
    for (int32_t i = 0; i < mesh.PointCount; i += 97) {
      // A size of 3 leaves the table as it is, so 6 doubles x while y, with its size still 3, has
      // to stay equal.
      EXPECT_EQ(points[i].Data[0], mesh.Points[3 * i] * (size.Data[0] == 6 ? 2 : 1)) << i;
      EXPECT_FLOAT_EQ(points[i].Data[1], mesh.Points[3 * i + 1]) << i;
    }
    EXPECT_TRUE(teapot->AutoGeneratesTexCoords());
  }
}

// Sends one value to a Logger for each case and looks in three places for the result: the log, the
// current directory and the configuration directory.
TEST_F(X3DNodesExtensionNodes, LoggerWritesToTheLogAndNeverWhereSceneContentSays) {
  files_tests::TTempDir work, config;
  const std::filesystem::path previous = std::filesystem::current_path();
  // Made the current directory, so a logFile taken as a relative path would leave a trace in a
  // directory known to be empty.
  std::filesystem::current_path(work.Name);
  // The override, the opt-in and the current directory belong to the whole process, so they are
  // put back at the end for the tests that follow.
  const std::string previousOverride = ApplicationConfigOverride;
  ApplicationConfigOverride = FileNameToUrl(config.Name);
  struct TCase {
    const char* LogFile;
    int32_t Level;
    bool OptIn;
    const char* FileInConfig;  // the one file expected in the configuration directory, or ""
    int LogLines;
  };
  // Without the opt-in logFile has no effect: the line goes to the log at levels 2 and 3, and
  // level 1 writes nothing. With it the line goes to a file instead, and only the bare name
  // survives from logFile: "../x.txt" becomes x in _logger_x_0.log. The row with the opt-in has to
  // come last for the check after the loop.
  const TCase cases[] = {
      {"", 3, false, "", 1},
      {"", 1, false, "", 0},
      {"/etc/passwd", 3, false, "", 1},
      {"../x", 2, false, "", 1},
      {"/etc/passwd", 3, true, "_logger_passwd_0.log", 0},
      {"../x.txt", 2, true, "_logger_x_0.log", 0},
  };
  for (const TCase& c : cases) {
    // Set before the scene is loaded, so the logger meets the right setting from its start.
    LoggerFileOutput = c.OptIn;
    NodeOwner<TX3DRootNode> root = xt::LoadClassicText(
        std::string("#X3D V3.2 utf8\nDEF Sender TimeSensor { }\nDEF L Logger { level ") + std::to_string(c.Level) +
        " logFile \"" + c.LogFile + "\" }\n");
    auto* logger = xt::FindNamed<TLoggerNode>(root.get(), "L");
    auto* sender = xt::FindNamed<TTimeSensorNode>(root.get(), "Sender");
    ASSERT_TRUE(logger && sender);
    std::vector<std::string> lines;
    {
      xt::TLogCatcher log;
      // The field is given the sensor as its parent and an event's name, because the logged line
      // takes the sending node and the field name from there.
      std::unique_ptr<TSFFloat> value = TX3DField::Create<TSFFloat>(sender, false, "fraction_changed");
      value->SetValue(0.25f);
      logger->EventWrite->Send(*value, TX3DTime{2, 0});
      // Other parts of the program may log as well, so only the lines that name this logger are
      // kept.
      for (const std::string& line : log.Lines)
        if (line.find("Logger \"L\"") != std::string::npos) lines.push_back(line);
    }
    EXPECT_EQ(static_cast<int>(lines.size()), c.LogLines) << c.LogFile << " " << c.Level;
    // Level 2 also writes a line, but only level 3 is held to the full text with the sender and
    // the value.
    if (c.LogLines && c.Level >= 3) {
      EXPECT_NE(lines[0].find("Logger \"L\": received field \"fraction_changed\" (SFFloat). Time: 2.00. Sending node: "
                              "\"Sender\" (TimeSensor). Value: 0.25"),
                std::string::npos)
          << lines[0];
    }
    EXPECT_TRUE(std::filesystem::is_empty(work.Name)) << "nothing in the current directory: " << c.LogFile;
    // The directory name ends in a slash, so the first parent_path only drops the slash and the
    // second goes up. That is where "../x" would lead from the current directory.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(work.Name).parent_path().parent_path() / "x"));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(config.Name)) files.push_back(entry.path().filename());
    if (*c.FileInConfig) {
      ASSERT_EQ(files.size(), 1u) << c.LogFile;
      // Only the end of the name is compared; what stands before it is left open.
      EXPECT_TRUE(files[0].ends_with(c.FileInConfig)) << files[0];
      EXPECT_EQ(logger->LogFileUrl(), FileNameToUrl(config.Name + files[0]));
      // Destroys the scene and the logger with it, so that its file is complete before it is read.
      // The logger pointer must not be used after this, which is why the URL is checked first.
      root.reset();
      std::ifstream in(config.Name + files[0]);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_NE(text.find("received field \"fraction_changed\""), std::string::npos) << text;
      EXPECT_TRUE(text.ends_with("\r\n"));
      // The next case expects to find at most its own file, so this one has to go.
      std::filesystem::remove(config.Name + files[0]);
    } else {
      EXPECT_TRUE(files.empty()) << c.LogFile;
    }
  }
  // A file that cannot be created: one warning, and the lines go to the log.
  ApplicationConfigOverride = FileNameToUrl(config.Name + "missing/");
  {
    NodeOwner<TX3DRootNode> root =
        xt::LoadClassicText("#X3D V3.2 utf8\nDEF L Logger { level 2 logFile \"out\" }\n");
    auto* logger = xt::FindNamed<TLoggerNode>(root.get(), "L");
    xt::TWarningCatcher warnings;
    xt::TLogCatcher log;
    std::unique_ptr<TSFInt32> value = TX3DField::Create<TSFInt32>(nullptr, false, "count");
    // The opt-in is still on from the last case, so the logger tries to make its file in a
    // directory that does not exist. It does so once: two writes give one warning, and both lines
    // still reach the log.
    for (int i = 0; i < 2; ++i) EXPECT_NO_THROW(logger->EventWrite->Send(*value, TX3DTime{1, 0}));
    EXPECT_EQ(warnings.Warnings.size(), 1u);
    EXPECT_EQ(log.Count("Logger \"L\": received field \"count\" (SFInt32)"), 2);
    // The URL stays empty when no file was made, so it can be used to tell whether there is one.
    EXPECT_EQ(logger->LogFileUrl(), "");
  }
  // Puts the process-wide settings back in the state the other tests expect.
  LoggerFileOutput = false;
  ApplicationConfigOverride = previousOverride;
  std::filesystem::current_path(previous);
}

TEST_F(X3DNodesExtensionNodes, EffectJoinsItsGroupsStateAndScreenEffectEnumeratesShaders) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.2 utf8
Group { children [
  DEF Before Shape { }
  DEF E Effect { language "GLSL" }
] }
DEF Outside Shape { }
DEF S ScreenEffect { shaders DEF P ComposedShader { } }
DEF M GeneratedShadowMap { compareMode "NONE" }
)");
  // Filled during the traversal, since the active effects are part of the state and belong to the
  // shape being visited.
  std::map<std::string, int64_t> effects;
  root->Traverse(TShapeNode::StaticClass(), TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack,
                                                                       const TTraversingInfo*, bool&) -> void* {
                   const TX3DNodeList* list = stack->Top()->ActiveEffects();
                   // A shape with no effects may have no list at all, so null counts as 0.
                   effects[node->Name()] = list ? list->Count() : 0;
                   return nullptr;
                 }));
  EXPECT_EQ(effects["Before"], 1) << "an Effect after the shape among the children still applies";
  EXPECT_EQ(effects["Outside"], 0);
  // The language is given out as a number, and "GLSL" reads as 2.
  EXPECT_EQ(xt::FindNamed<TEffectNode>(root.get(), "E")->Language(), 2);
  auto* screen = xt::FindNamed<TScreenEffectNode>(root.get(), "S");
  std::vector<std::string> active;
  // The shaders of a screen effect have to turn up among its active children, in the way a
  // background's do.
  screen->DirectEnumerateActive(TEnumerateChildrenFunction::Make([&](TX3DNode*, TX3DNode* child) -> void* {
    active.push_back(child->Name());
    return nullptr;
  }));
  EXPECT_EQ(active, TTexts{"P"});
  auto* map = xt::FindNamed<TGeneratedShadowMapNode>(root.get(), "M");
  // The text "NONE" is read as the number 2.
  EXPECT_EQ(map->CompareMode(), 2);
  ASSERT_TRUE(map->GeneratedTextureHandler());
  // A new handler asks for an update from the start, so the texture is made once before anything
  // has changed.
  EXPECT_TRUE(map->GeneratedTextureHandler()->UpdateNeeded);
}

// Follows the cached source through a first read, a change in place and a change by event.
TEST_F(X3DNodesExtensionNodes, EffectPartLoadsItsSourceOnceUntilItsUrlChanges) {
  NodeOwner<TEffectPartNode> part = TX3DNode::Create<TEffectPartNode>();
  part->FdType->SetValue(std::string("FRAGMENT"));
  EXPECT_EQ(part->ShaderType(), 2);
  // The url item holds the shader text itself rather than a file name, so the test needs no file.
  part->FdUrl->Items().Add("void main()\n{ }");
  // Setting the url reads nothing yet; the call of Contents does the loading and turns the flag
  // on.
  EXPECT_FALSE(part->ContentsLoaded());
  EXPECT_EQ(part->Contents(), "void main()\n{ }");
  EXPECT_TRUE(part->ContentsLoaded());
  // Changing the list directly tells the node nothing, so the text loaded before stays valid for
  // it. Code that edits the url this way goes on getting the old source.
  part->FdUrl->Items().Clear();
  EXPECT_EQ(part->Contents(), "void main()\n{ }") << "kept while url changes only in place";
  std::unique_ptr<TMFString> url = TX3DField::Create<TMFString>(nullptr, false, "url");
  url->Items().Add("uniform float a;\nvoid main() { }");
  // A value that arrives through the field's input event does drop the loaded text. The flag goes
  // back to false, and the next call of Contents reads the new url.
  part->FdUrl->EventIn()->Send(*url, TX3DTime{1, 0});
  EXPECT_FALSE(part->ContentsLoaded());
  EXPECT_EQ(part->Contents(), "uniform float a;\nvoid main() { }");
}

// The plane is drawn through a proxy of one quad that takes over the node's name and its solid
// flag.
TEST_F(X3DNodesExtensionNodes, PlaneIsARectangleOfItsSize) {
  NodeOwner<TPlaneNode> plane = TX3DNode::Create<TPlaneNode>("P");
  plane->FdSize->SetValue(TVector2(4, 2));
  // Set to false and looked for again on the proxy, which must carry the flag on.
  plane->FdSolid->SetValue(false);
  TX3DGraphTraverseState state;
  std::unique_ptr<TX3DGraphTraverseState> proxyState;
  NodeOwner<TAbstractGeometryNode> proxy = plane->Proxy(state, false, proxyState);
  auto* quads = dynamic_cast<TQuadSetNode*>(proxy.get());
  ASSERT_TRUE(quads);
  EXPECT_EQ(quads->Name(), "P");
  EXPECT_FALSE(quads->FdSolid->Value());
  const TVector3List& points = static_cast<TCoordinateNode*>(quads->FdCoord->Value())->FdPoint->Items();
  ASSERT_EQ(points.Count(), 4);
  // The size 4 by 2 is centred on the origin in the plane z = 0, so x runs from -2 to 2 and y from
  // -1 to 1. Points 0 and 2 are opposite corners, which is enough to fix the rectangle.
  xt::ExpectVector(points[0], {-2, -1, 0});
  xt::ExpectVector(points[2], {2, 1, 0});
  // A single quad has no finer version, so the same proxy can serve whether or not
  // over-triangulation is asked for.
  EXPECT_FALSE(plane->ProxyDependsOnOverTriangulate());
}
