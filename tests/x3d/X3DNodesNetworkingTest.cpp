// The Networking component: Inline's load field and traversal, InlineLoadControl's children
// event, and Anchor's activation (viewpoints, other worlds, documents left to the host).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../base/OstrelFifoWatchdog.h"
#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "files/OstrelDownload.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/X3DNodesNames.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/nodes/X3DNodesNetworking.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

const char* const Lib = "#X3D V3.3 utf8\nPROFILE Interchange\nDEF LibShape Shape { geometry Box { } }\n";
const char* const Other =
    "#X3D V3.3 utf8\nPROFILE Interchange\nDEF Cam2 Viewpoint { }\nShape { geometry Sphere { } }\n";
const char* const Current = R"(#X3D V3.3 utf8
PROFILE Interchange
DEF Cam0 Viewpoint { }
Group { children DEF Cam1 Viewpoint { position 0 0 5 } }
)";

// A scene that also records the order of its structural calls.
class TOrderedEngine : public xt::TRecordingEventsEngine {
public:
  std::vector<std::string> Calls;
  void ChangedAll(bool onlyAdditions) override {
    xt::TRecordingEventsEngine::ChangedAll(onlyAdditions);
    Calls.push_back("ChangedAll");
  }
  void ReleaseNodeReferences(bool insideChangedAll) override {
    xt::TRecordingEventsEngine::ReleaseNodeReferences(insideChangedAll);
    Calls.push_back("ReleaseNodeReferences");
  }
};

// What an activation asked of the scene.
class TFakeAnchorScene : public TAnchorSceneRequests {
public:
  NodeOwner<TX3DRootNode> NewRoot;
  TAbstractViewpointNode* NewRootViewpoint = nullptr;
  std::vector<TAbstractViewpointNode*> Binds;
  int WorldChanges = 0;
  void RequestWorldChange(NodeOwner<TX3DRootNode> newRoot, TAbstractViewpointNode* viewpoint) override {
    ++WorldChanges;
    NewRoot = std::move(newRoot);
    NewRootViewpoint = viewpoint;
  }
  void RequestViewpointBind(TAbstractViewpointNode* viewpoint) override { Binds.push_back(viewpoint); }
};

// Records the URLs handed to the host, answering `Answer`.
struct TDocumentRecorder {
  std::vector<std::string> Urls;
  bool Answer = false;
  bool Handle(TAnchorNode* anchor, const std::string& url) {
    EXPECT_NE(anchor, nullptr);
    Urls.push_back(url);
    return Answer;
  }
};

// Puts the content limits back at the end of a test.
struct TLimitsReset {
  ~TLimitsReset() { ResetContentLimits(); }
};

class X3DNetworking : public xt::TNodeClassesTest {
protected:
  void SetUp() override {
    xt::TNodeClassesTest::SetUp();
    // Nothing may reach the operating system's document handler.
    FPreviousLauncher = SetDocumentLauncher([this](const std::vector<std::string>& argv) {
      SystemLaunches.push_back(argv);
      return true;
    });
  }
  void TearDown() override {
    SetDocumentLauncher(std::move(FPreviousLauncher));
    SetAnchorBrowserLauncher(nullptr);
    AnchorDocumentHost().OnAnchorDocument = MakeMethod(&RefuseAnchorDocument);
    EXPECT_TRUE(SystemLaunches.empty());
    xt::TNodeClassesTest::TearDown();
  }
  int WarningsWith(std::string_view text) const {
    int n = 0;
    for (const xt::TWarning& w : Catcher.Warnings) n += w.Message.find(text) != std::string::npos;
    return n;
  }
  std::string AllWarnings() const {
    std::string all;
    for (const xt::TWarning& w : Catcher.Warnings) all += w.Category + ": " + w.Message + "\n";
    return all;
  }
  std::string Write(const std::string& name, const std::string& text) {
    Dir.File(name, text);
    return FileNameToUrl(Dir.Name + name);
  }
  NodeOwner<TX3DRootNode> Load(const std::string& name) { return LoadModelFromUrl(FileNameToUrl(Dir.Name + name)); }
  // Load, counting in `reads` the files read (the model's own included).
  NodeOwner<TX3DRootNode> LoadCountingReads(const std::string& name, int& reads) {
    const xt::TLogCatcher log;
    LogLoadingUrls = true;
    NodeOwner<TX3DRootNode> root = Load(name);
    LogLoadingUrls = false;
    reads = log.Count("Loading \"");
    return root;
  }
  // Files f0 .. f40, each with a Shape named S<i> and, but the last, two Inlines of the next
  // one: by its name, and by `secondPrefix` and its name. The nesting limit is made deep
  // enough for the whole chain: depth alone does not bound the fan-out.
  void WriteFanOut(const std::string& secondPrefix) {
    for (int i = 0; i <= 40; ++i) {
      std::string text = Format("#X3D V3.3 utf8\nPROFILE Interchange\nDEF S%d Shape { geometry Box { } }\n", i);
      if (i < 40)
        text += Format("Inline { url \"f%d.x3dv\" }\nInline { url \"%sf%d.x3dv\" }\n", i + 1, secondPrefix, i + 1);
      Write(Format("f%d.x3dv", i), text);
    }
    ContentLimits().InlineNestingDepth = 64;
  }
  template <class T>
  static T* Child(TX3DRootNode& root, int64_t index) {
    return dynamic_cast<T*>(root.FdChildren->Items(index));
  }
  // The InlineDepth each Shape is traversed with.
  static std::vector<uint32_t> ShapeInlineDepths(TX3DNode& root) {
    struct TCollect {
      std::vector<uint32_t> Depths;
      void* Visit(TX3DNode*, TX3DGraphTraverseStateStack* stack, const TTraversingInfo*, bool&) {
        Depths.push_back(stack->Top()->InlineDepth);
        return nullptr;
      }
    } collect;
    root.Traverse(TShapeNode::StaticClass(), MakeMethod(&collect, &TCollect::Visit));
    return collect.Depths;
  }
  xt::TTempDir Dir;
  xt::TWarningCatcher Catcher;
  std::vector<std::vector<std::string>> SystemLaunches;

private:
  TDocumentLauncher FPreviousLauncher;
};

// load FALSE: neither reading nor traversal loads; load TRUE sent in a scene loads (the scene
// releases its references first and rebuilds after), FALSE unloads, a new url reloads only
// while load is TRUE. A missing URL before a good one gives one warning.
TEST_F(X3DNetworking, InlineLoadField) {
  Write("lib.x3dv", Lib);
  Write("other.x3dv", Other);
  Write("main.x3dv", "#X3D V3.3 utf8\nPROFILE Interchange\nInline { load FALSE url [ \"missing.x3dv\" \"lib.x3dv\" ] }\n");
  NodeOwner<TX3DRootNode> root = Load("main.x3dv");
  auto* inlineNode = Child<TInlineNode>(*root, 0);
  ASSERT_NE(inlineNode, nullptr);
  EXPECT_TRUE(ShapeInlineDepths(*root).empty());
  EXPECT_FALSE(inlineNode->Loaded());
  EXPECT_EQ(inlineNode->Inlined(), nullptr);

  TOrderedEngine scene;
  inlineNode->SetScene(&scene);
  inlineNode->FdLoad->Send(true);
  ASSERT_NE(inlineNode->Inlined(), nullptr);
  EXPECT_TRUE(inlineNode->Loaded());
  EXPECT_EQ(scene.Calls, (std::vector<std::string>{"ReleaseNodeReferences", "ChangedAll"}));
  EXPECT_EQ(scene.ChangedAllCalls, std::vector<bool>{false});
  EXPECT_EQ(scene.ReleaseNodeReferencesCalls, std::vector<bool>{false});
  EXPECT_EQ(WarningsWith("Error EDownloadError when loading inline file from URL \""), 1) << AllWarnings();
  EXPECT_EQ(Catcher.Warnings.size(), 1u) << AllWarnings();
  // The content is traversed one Inline deep.
  EXPECT_EQ(ShapeInlineDepths(*root), std::vector<uint32_t>{1});

  inlineNode->FdLoad->Send(false);
  EXPECT_FALSE(inlineNode->Loaded());
  EXPECT_EQ(inlineNode->Inlined(), nullptr);
  EXPECT_EQ(scene.ChangedAllCalls.size(), 2u);
  EXPECT_TRUE(ShapeInlineDepths(*root).empty());

  // A new url while load is FALSE: nothing happens.
  inlineNode->FdUrl->Send({"other.x3dv"});
  EXPECT_EQ(inlineNode->Inlined(), nullptr);
  EXPECT_EQ(scene.ChangedAllCalls.size(), 2u);
  inlineNode->FdLoad->Send(true);
  ASSERT_NE(inlineNode->Inlined(), nullptr);
  EXPECT_NE(inlineNode->Inlined()->TryFindNodeByName(TViewpointNode::StaticClass(), "Cam2", true), nullptr);
  // A new url while load is TRUE: the content is replaced.
  inlineNode->FdUrl->Send({"lib.x3dv"});
  ASSERT_NE(inlineNode->Inlined(), nullptr);
  EXPECT_NE(inlineNode->Inlined()->TryFindNodeByName(TShapeNode::StaticClass(), "LibShape", true), nullptr);
  EXPECT_EQ(scene.ChangedAllCalls.size(), 4u);
  EXPECT_EQ(scene.ReleaseNodeReferencesCalls.size(), 4u);
  inlineNode->SetScene(nullptr);
}

// An Inline made by program code loads on its first traversal, once; nested Inlines count
// their depth.
TEST_F(X3DNetworking, InlineLoadsOnFirstTraversal) {
  Write("lib.x3dv", Lib);
  Write("outer.x3dv", "#X3D V3.3 utf8\nPROFILE Interchange\nShape { geometry Box { } }\nInline { url \"lib.x3dv\" }\n");
  NodeOwner<TX3DRootNode> root = NodeOwner<TX3DRootNode>(TX3DNode::Create<TX3DRootNode>("", FileNameToUrl(Dir.Name)).release());
  NodeOwner<TInlineNode> inlineNode = TX3DNode::Create<TInlineNode>("", FileNameToUrl(Dir.Name + "main.x3dv"));
  inlineNode->FdUrl->Send({"outer.x3dv"});
  TInlineNode* node = inlineNode.get();
  root->FdChildren->Add(inlineNode.release());
  EXPECT_FALSE(node->Loaded());
  EXPECT_EQ(ShapeInlineDepths(*root), (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(node->Loaded());
  TX3DRootNode* content = node->Inlined();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(ShapeInlineDepths(*root), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(node->Inlined(), content);  // not loaded again
  EXPECT_TRUE(Catcher.Warnings.empty()) << AllWarnings();
}

// The unit conversion of the file an Inline was read from survives a reload through load.
TEST_F(X3DNetworking, InlineReloadKeepsLengthFactor) {
  Write("lib.x3dv", Lib);
  Write("units.x3dv", "#X3D V3.3 utf8\nPROFILE Interchange\nUNIT length centimeter 0.01\nInline { url \"lib.x3dv\" }\n");
  NodeOwner<TX3DRootNode> root = Load("units.x3dv");
  auto* inlineNode = Child<TInlineNode>(*root, 0);
  ASSERT_NE(inlineNode->Inlined(), nullptr);
  EXPECT_FLOAT_EQ(inlineNode->Inlined()->Scale(), 100);
  xt::TRecordingEventsEngine scene;
  inlineNode->SetScene(&scene);
  inlineNode->FdLoad->Send(false);
  inlineNode->FdLoad->Send(true);
  ASSERT_NE(inlineNode->Inlined(), nullptr);
  EXPECT_FLOAT_EQ(inlineNode->Inlined()->Scale(), 100);
  NodeOwner<TX3DNode> copy = inlineNode->DeepCopy();
  auto* copied = static_cast<TInlineNode*>(copy.get());
  copied->SetScene(&scene);
  copied->FdUrl->Send({"lib.x3dv"});
  ASSERT_NE(copied->Inlined(), nullptr);
  EXPECT_FLOAT_EQ(copied->Inlined()->Scale(), 100);
  copied->SetScene(nullptr);
  inlineNode->SetScene(nullptr);
}

// Files f0 .. f40 where each inlines the next twice: 2^40 loads were the whole inlined tree
// loaded file by file. Within one model load each file is read once and its second Inline
// gets a copy, and the copies stop at the limit of nodes, with its one warning.
TEST_F(X3DNetworking, InlineFanOutReadsEachFileOnceWithinTheNodeLimit) {
  const TLimitsReset reset;
  WriteFanOut("");
  ContentLimits().InlineNodes = 2000;
  int reads = 0;
  NodeOwner<TX3DRootNode> root = LoadCountingReads("f0.x3dv", reads);
  EXPECT_EQ(reads, 41);
  EXPECT_EQ(WarningsWith("Inline \""), 1) << AllWarnings();
  EXPECT_EQ(WarningsWith("not loaded: the files one model reads through Inline and EXTERNPROTO may hold at most 2000 "
                         "nodes, nothing more is inlined"),
            1)
      << AllWarnings();
  EXPECT_LE(TX3DInlineBudget::CountNodes(root.get(), true, INT64_MAX), 2000 + 5);

  // Down the first Inlines to f39: its two Inlines hold equal, separate contents.
  TX3DRootNode* file = root.get();
  for (int i = 0; i < 39; ++i) {
    file = Child<TInlineNode>(*file, 1)->Inlined();
    ASSERT_NE(file, nullptr) << i;
  }
  TX3DRootNode* first = Child<TInlineNode>(*file, 1)->Inlined();
  TX3DRootNode* second = Child<TInlineNode>(*file, 2)->Inlined();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  ASSERT_NE(Child<TShapeNode>(*second, 0), nullptr);
  EXPECT_NE(Child<TShapeNode>(*first, 0), Child<TShapeNode>(*second, 0));
  EXPECT_EQ(Child<TShapeNode>(*second, 0)->Name(), "S40");
}

// The same tree with its second Inlines spelled differently ("x/" through a link to the
// folder itself), so that hardly any file is copied: the files read stop at their limit.
TEST_F(X3DNetworking, InlineLoadsStopAtTheLimitOfFiles) {
  const TLimitsReset reset;
  WriteFanOut("x/");
  std::filesystem::create_directory_symlink(".", Dir.Name + "x");
  ContentLimits().InlineLoads = 50;
  ContentLimits().InlineNodes = 5000;
  int reads = 0;
  NodeOwner<TX3DRootNode> root = LoadCountingReads("f0.x3dv", reads);
  EXPECT_EQ(reads, 1 + 50);
  EXPECT_EQ(WarningsWith("not loaded: one model may read at most 50 files through Inline and EXTERNPROTO, no further "
                         "one is read"),
            1)
      << AllWarnings();
  EXPECT_LE(TX3DInlineBudget::CountNodes(root.get(), true, INT64_MAX), 5000 + 5);

  // A second load has a budget of its own.
  Catcher.Warnings.clear();
  NodeOwner<TX3DRootNode> again = Load("f0.x3dv");
  EXPECT_EQ(WarningsWith("no further one is read"), 1) << AllWarnings();
}

// A copy of a file read earlier in the load is a content of its own (IMPORTs from two Inlines
// of one file give two nodes) with the unit of the file that inlines it, whatever the unit
// of the Inline that read the file first.
TEST_F(X3DNetworking, InlineCopiesAreSeparateAndTakeTheirOwnUnit) {
  Write("lib.x3dv", "#X3D V3.3 utf8\nPROFILE Interchange\nDEF S Shape { geometry Box { } }\nEXPORT S\n");
  Write("cm.x3dv", "#X3D V3.3 utf8\nPROFILE Interchange\nUNIT length centimeter 0.01\nInline { url \"lib.x3dv\" }\n");
  Write("main.x3dv",
        "#X3D V3.3 utf8\nPROFILE Immersive\nInline { url \"cm.x3dv\" }\nDEF A Inline { url \"lib.x3dv\" }\n"
        "DEF B Inline { url \"lib.x3dv\" }\nIMPORT A.S AS SA\nIMPORT B.S AS SB\n");
  int reads = 0;
  NodeOwner<TX3DRootNode> root = LoadCountingReads("main.x3dv", reads);
  EXPECT_EQ(reads, 3);  // main, cm and lib, once
  EXPECT_TRUE(Catcher.Warnings.empty()) << AllWarnings();
  TX3DRootNode* inCentimeters = Child<TInlineNode>(*Child<TInlineNode>(*root, 0)->Inlined(), 0)->Inlined();
  ASSERT_NE(inCentimeters, nullptr);
  EXPECT_FLOAT_EQ(inCentimeters->Scale(), 100);
  TX3DRootNode* a = Child<TInlineNode>(*root, 1)->Inlined();
  TX3DRootNode* b = Child<TInlineNode>(*root, 2)->Inlined();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FLOAT_EQ(a->Scale(), 1);
  EXPECT_FLOAT_EQ(b->Scale(), 1);
  EXPECT_FALSE(a->SavedAsWholeFile());
  EXPECT_FALSE(b->SavedAsWholeFile());
  ASSERT_NE(root->ImportedNames(), nullptr);
  bool finished;
  TX3DNode* sa = root->ImportedNames()->Bound("SA", finished);
  TX3DNode* sb = root->ImportedNames()->Bound("SB", finished);
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  EXPECT_NE(sa, sb);
  EXPECT_EQ(sa, Child<TShapeNode>(*a, 0));
  EXPECT_EQ(sb, Child<TShapeNode>(*b, 0));
}

// An Inline naming a FIFO is refused at once (reading it would wait for a writer for good).
TEST_F(X3DNetworking, InlineOfAFifoIsRefusedAtOnce) {
  const test_support::TFifoWatchdog fifo(Dir.Name + "pipe.x3dv");
  Write("main.x3dv", "#X3D V3.3 utf8\nPROFILE Interchange\nInline { url [ \"pipe.x3dv\" \"lib.x3dv\" ] }\n");
  Write("lib.x3dv", Lib);
  NodeOwner<TX3DRootNode> root = Load("main.x3dv");
  EXPECT_EQ(WarningsWith("Cannot open file \"" + fifo.Name + "\". Not a regular file: it is a FIFO (named pipe)"), 1)
      << AllWarnings();
  ASSERT_NE(Child<TInlineNode>(*root, 0)->Inlined(), nullptr);
}

// InlineLoadControl sends what it loaded on `children`, only in a scene and only to receivers.
TEST_F(X3DNetworking, InlineLoadControlSendsChildren) {
  Write("lib.x3dv", Lib);
  Write("main.x3dv", "#X3D V3.3 utf8\nPROFILE Immersive\nInlineLoadControl { load FALSE url \"lib.x3dv\" }\n");
  NodeOwner<TX3DRootNode> root = Load("main.x3dv");
  auto* control = Child<TInlineLoadControlNode>(*root, 0);
  ASSERT_NE(control, nullptr);
  std::vector<std::vector<TX3DNode*>> received;
  std::vector<TX3DTime> times;
  control->EventChildren->AddNotification(
      TX3DEventReceive::Make([&](TX3DEvent*, const TX3DField& value, const TX3DTime& time) {
        const auto& items = static_cast<const TMFNode&>(value).ItemsList().Vector();
        received.emplace_back(items.begin(), items.end());
        times.push_back(time);
      }));
  // Out of a scene (load assigned, then a traversal loads it): nothing is sent.
  control->FdLoad->Send(true);
  EXPECT_EQ(control->Inlined(), nullptr);
  ShapeInlineDepths(*root);
  ASSERT_NE(control->Inlined(), nullptr);
  EXPECT_TRUE(received.empty());
  control->FdLoad->Send(false);
  control->UnloadInlined();

  xt::TRecordingEventsEngine scene;
  scene.SetTime(3);
  control->SetScene(&scene);
  control->FdLoad->Send(true);
  ASSERT_NE(control->Inlined(), nullptr);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], std::vector<TX3DNode*>{control->Inlined()});
  EXPECT_EQ(times[0].Seconds, 3);
  // The sent list let go of the content: it is still the Inline's only child.
  EXPECT_EQ(control->Inlined()->VRML1ParentsCount(), 1);
  control->SetScene(nullptr);
}

// "#Cam1" binds Cam1 of the current world (found below a group); an empty item does nothing;
// a name that is not there gives one warning and the next item is tried.
TEST_F(X3DNetworking, AnchorViewpointInCurrentWorld) {
  NodeOwner<TX3DRootNode> current = xt::LoadClassicText(Current, FileNameToUrl(Dir.Name + "current.x3dv"));
  auto* cam1 = static_cast<TAbstractViewpointNode*>(
      current->TryFindNodeByName(TAbstractViewpointNode::StaticClass(), "Cam1", true));
  ASSERT_NE(cam1, nullptr);
  NodeOwner<TAnchorNode> anchor = TX3DNode::Create<TAnchorNode>("", FileNameToUrl(Dir.Name + "current.x3dv"));

  anchor->FdUrl->Send({"#Missing", "#Cam1"});
  TFakeAnchorScene scene;
  EXPECT_TRUE(anchor->ActivateAnchor(current.get(), scene));
  EXPECT_EQ(scene.Binds, std::vector<TAbstractViewpointNode*>{cam1});
  EXPECT_EQ(scene.WorldChanges, 0);
  EXPECT_EQ(WarningsWith("Viewpoint \"Missing\" specified by Anchor not found"), 1) << AllWarnings();
  EXPECT_EQ(Catcher.Warnings.size(), 1u) << AllWarnings();

  NodeOwner<TX3DRootNode> newRoot;
  TAbstractViewpointNode* viewpoint = nullptr;
  anchor->FdUrl->Send({"#Cam1"});
  EXPECT_TRUE(anchor->LoadAnchor(newRoot, viewpoint, current.get()));
  EXPECT_FALSE(newRoot);
  EXPECT_EQ(viewpoint, cam1);
  // Without a current world the name is not found.
  EXPECT_FALSE(anchor->LoadAnchor(newRoot, viewpoint, nullptr));
  EXPECT_EQ(viewpoint, nullptr);
  // An empty item: done, nothing to load or bind.
  anchor->FdUrl->Send({""});
  TFakeAnchorScene idle;
  EXPECT_TRUE(anchor->ActivateAnchor(current.get(), idle));
  EXPECT_TRUE(idle.Binds.empty());
  EXPECT_EQ(idle.WorldChanges, 0);
  anchor->FdUrl->Send({});
  EXPECT_FALSE(anchor->ActivateAnchor(current.get(), idle));
}

// Another file: loaded as the new world, with its viewpoint when it has the name (one warning
// when not); a missing file before it gives one warning.
TEST_F(X3DNetworking, AnchorLoadsAnotherWorld) {
  Write("other.x3dv", Other);
  NodeOwner<TX3DRootNode> current = xt::LoadClassicText(Current, FileNameToUrl(Dir.Name + "current.x3dv"));
  NodeOwner<TAnchorNode> anchor = TX3DNode::Create<TAnchorNode>("", FileNameToUrl(Dir.Name + "current.x3dv"));
  struct TCase {
    std::vector<std::string> Url;
    const char* Viewpoint;  // expected in the new world, or null
    const char* Warning;    // the one expected warning, or null
  } cases[] = {
      {{"other.x3dv"}, nullptr, nullptr},
      {{"other.x3dv#Cam2"}, "Cam2", nullptr},
      {{"other.x3dv#Cam1"}, nullptr, "Viewpoint \"Cam1\" specified by Anchor not found"},
      {{"missing.x3dv", "other.x3dv"}, nullptr, "Loading world from Anchor URL \""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Url.back());
    Catcher.Warnings.clear();
    anchor->FdUrl->Send(c.Url);
    TFakeAnchorScene scene;
    EXPECT_TRUE(anchor->ActivateAnchor(current.get(), scene));
    EXPECT_EQ(scene.WorldChanges, 1);
    ASSERT_TRUE(scene.NewRoot);
    EXPECT_EQ(scene.NewRoot->BaseUrl(), FileNameToUrl(Dir.Name + "other.x3dv"));
    EXPECT_TRUE(scene.Binds.empty());
    if (c.Viewpoint) {
      ASSERT_NE(scene.NewRootViewpoint, nullptr);
      EXPECT_EQ(scene.NewRootViewpoint->Name(), c.Viewpoint);
      EXPECT_TRUE(scene.NewRoot->IsNodePresent(scene.NewRootViewpoint, true));
    } else {
      EXPECT_EQ(scene.NewRootViewpoint, nullptr);
    }
    EXPECT_EQ(Catcher.Warnings.size(), c.Warning ? 1u : 0u) << AllWarnings();
    if (c.Warning) {
      EXPECT_EQ(WarningsWith(c.Warning), 1) << AllWarnings();
    }
  }
  // Every item failing: false, a warning each, nothing asked of the scene.
  Catcher.Warnings.clear();
  anchor->FdUrl->Send({"missing.x3dv", "missing.wrl"});
  TFakeAnchorScene scene;
  EXPECT_FALSE(anchor->ActivateAnchor(current.get(), scene));
  EXPECT_EQ(scene.WorldChanges, 0);
  EXPECT_EQ(WarningsWith("Loading world from Anchor URL \""), 2) << AllWarnings();
}

// A URL that names no model goes to the host's callback alone, resolved and with its anchor;
// nothing is read and nothing reaches the operating system. Refused by default, with one
// warning naming the URL; a host that accepts it ends the activation.
TEST_F(X3DNetworking, AnchorDocumentsGoToTheHost) {
  const std::string base = FileNameToUrl(Dir.Name + "current.x3dv");
  NodeOwner<TAnchorNode> anchor = TX3DNode::Create<TAnchorNode>("", base);
  const struct {
    const char* Url;
    std::string Resolved;
  } cases[] = {
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"page.html#part", FileNameToUrl(Dir.Name + "page.html") + "#part"},
      {"https://example.com/page.html#top", "https://example.com/page.html#top"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Url);
    anchor->FdUrl->Send({c.Url});
    // By default: refused, one warning naming the URL.
    Catcher.Warnings.clear();
    TFakeAnchorScene scene;
    EXPECT_FALSE(anchor->ActivateAnchor(nullptr, scene));
    ASSERT_EQ(Catcher.Warnings.size(), 1u) << AllWarnings();
    EXPECT_EQ(Catcher.Warnings[0].Category, "X3D");
    EXPECT_EQ(Catcher.Warnings[0].Message, "Cannot open browser to handle document on this URL: " + c.Resolved);
    // A host's callback gets the URL; accepting ends the activation with nothing to do.
    TDocumentRecorder host;
    host.Answer = true;
    AnchorDocumentHost().OnAnchorDocument = MakeMethod(&host, &TDocumentRecorder::Handle);
    Catcher.Warnings.clear();
    EXPECT_TRUE(anchor->ActivateAnchor(nullptr, scene));
    EXPECT_EQ(host.Urls, std::vector<std::string>{c.Resolved});
    EXPECT_EQ(scene.WorldChanges, 0);
    EXPECT_TRUE(scene.Binds.empty());
    EXPECT_TRUE(Catcher.Warnings.empty()) << AllWarnings();
    AnchorDocumentHost().OnAnchorDocument = nullptr;  // null refuses as the default does
    EXPECT_FALSE(anchor->ActivateAnchor(nullptr, scene));
    EXPECT_EQ(Catcher.Warnings.size(), 1u) << AllWarnings();
    AnchorDocumentHost().OnAnchorDocument = MakeMethod(&RefuseAnchorDocument);
  }
  // A refused document, then a world: the world is loaded.
  Write("other.x3dv", Other);
  anchor->FdUrl->Send({"mailto:someone@example.com", "other.x3dv"});
  TFakeAnchorScene scene;
  EXPECT_TRUE(anchor->ActivateAnchor(nullptr, scene));
  EXPECT_EQ(scene.WorldChanges, 1);
}

// The opener a host may enable: http and https URLs with a host reach the browser launch,
// nothing else does.
TEST_F(X3DNetworking, BrowserOpenerTakesOnlyWebUrls) {
  std::vector<std::string> launched;
  SetAnchorBrowserLauncher([&](const std::string& url) {
    launched.push_back(url);
    return true;
  });
  const struct {
    const char* Url;
    bool Opened;
  } cases[] = {
      {"https://example.com/page.html#top", true},
      {"http://example.com", true},
      {"HTTP://example.com/a?b=c", true},
      {"file:///etc/passwd", false},
      {"mailto:someone@example.com", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/a", false},
      {"https:///no-host", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--flag", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Url);
    launched.clear();
    EXPECT_EQ(OpenAnchorDocumentInBrowser(nullptr, c.Url), c.Opened);
    EXPECT_EQ(launched, c.Opened ? std::vector<std::string>{c.Url} : std::vector<std::string>{});
  }
  // Installed as the host's decision.
  AnchorDocumentHost().OnAnchorDocument = MakeMethod(&OpenAnchorDocumentInBrowser);
  NodeOwner<TAnchorNode> anchor = TX3DNode::Create<TAnchorNode>("", FileNameToUrl(Dir.Name + "a.x3dv"));
  TFakeAnchorScene scene;
  anchor->FdUrl->Send({"file:///etc/passwd", "https://example.com/"});
  launched.clear();
  EXPECT_TRUE(anchor->ActivateAnchor(nullptr, scene));
  EXPECT_EQ(launched, std::vector<std::string>{"https://example.com/"});
  EXPECT_EQ(WarningsWith("Cannot open browser to handle document on this URL: file:///etc/passwd"), 1) << AllWarnings();
}

// The book's Inline scenes load every inlined file (nested ones too); its Anchor scenes bind
// their viewpoints or, with the target world present, request it.
TEST_F(X3DNetworking, SourcebookInlineAndAnchorScenes) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d/vrml2sourcebook";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no shared test data";
  int inlines = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "Chapter12Inline")) {
    SCOPED_TRACE(entry.path().string());
    Catcher.Warnings.clear();
    NodeOwner<TX3DRootNode> root = LoadModelFromUrl(FileNameToUrl(entry.path().string()));
    root->EnumerateNodes(
        TInlineNode::StaticClass(),
        [&](TX3DNode* node) {
          auto* inlineNode = static_cast<TInlineNode*>(node);
          EXPECT_TRUE(inlineNode->Loaded());
          EXPECT_NE(inlineNode->Inlined(), nullptr) << inlineNode->FdUrl->Items()[0];
          ++inlines;
        },
        true);
    EXPECT_EQ(WarningsWith("when loading inline file"), 0) << AllWarnings();
  }
  EXPECT_GT(inlines, 9);

  for (const char* extension : {".x3d", ".x3dv", ".wrl"}) {
    SCOPED_TRACE(extension);
    // Viewpoints of the current world.
    NodeOwner<TX3DRootNode> dungeon =
        LoadModelFromUrl(FileNameToUrl((dir / "Chapter28Anchor" / (std::string("Figure28_1AnchorViewpointsDungeon") + extension)).string()));
    std::vector<TAnchorNode*> anchors;
    dungeon->EnumerateNodes(TAnchorNode::StaticClass(), [&](TX3DNode* n) { anchors.push_back(static_cast<TAnchorNode*>(n)); }, true);
    ASSERT_EQ(anchors.size(), 2u);
    for (TAnchorNode* anchor : anchors) {
      TFakeAnchorScene scene;
      EXPECT_TRUE(anchor->ActivateAnchor(dungeon.get(), scene));
      ASSERT_EQ(scene.Binds.size(), 1u);
      EXPECT_EQ("#" + scene.Binds[0]->Name(), anchor->FdUrl->Items()[0]);
    }
    // Another world: its files are not in the data set; the network is not used.
    const std::string fileName = std::string("Figure28_2AnchorLoadAnotherWorld") + extension;
    NodeOwner<TX3DRootNode> world = LoadModelFromUrl(FileNameToUrl((dir / "Chapter28Anchor" / fileName).string()));
    anchors.clear();
    world->EnumerateNodes(TAnchorNode::StaticClass(), [&](TX3DNode* n) { anchors.push_back(static_cast<TAnchorNode*>(n)); }, true);
    ASSERT_EQ(anchors.size(), 2u);
    ASSERT_EQ(anchors[1]->FdParameter->Count(), 1);
    EXPECT_EQ(anchors[1]->FdParameter->Items()[0], "target=_blank");
    for (TAnchorNode* anchor : anchors) {
      TFakeAnchorScene scene;
      Catcher.Warnings.clear();
      EXPECT_FALSE(anchor->ActivateAnchor(world.get(), scene));
      EXPECT_EQ(WarningsWith("Loading world from Anchor URL \""), anchor->FdUrl->Count()) << AllWarnings();
      // With the relative target written beside a copy of the scene's place, it is loaded.
      anchor->SetBaseUrl(FileNameToUrl(Dir.Name + "Examples/Chapter28Anchor/" + fileName));
      Write("Basic/course/HelloX3dAuthors.x3d",
            "<X3D profile='Immersive' version='3.3'><Scene><Viewpoint DEF='V'/></Scene></X3D>");
      EXPECT_TRUE(anchor->ActivateAnchor(world.get(), scene));
      EXPECT_EQ(scene.WorldChanges, 1);
      ASSERT_TRUE(scene.NewRoot);
      EXPECT_EQ(scene.NewRoot->BaseUrl(), FileNameToUrl(Dir.Name + "Basic/course/HelloX3dAuthors.x3d"));
    }
  }
}

}  // namespace
