// The Networking component's behaviour: Inline loads the file its url names, InlineLoadControl
// reports what it loaded, Anchor loads another world, binds a viewpoint or asks the host
// about a document.
#include "x3d/nodes/X3DNodesNetworking.h"

#include <gio/gio.h>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/X3DNodesNames.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

// Whether `url` may be inlined now: not being loaded already, and within the nesting depth.
bool InliningAllowed(const std::string& url) {
  const TStringList& loading = LoadingModelUrls();
  return loading.IndexOf(url) < 0 && loading.Count() < ContentLimits().InlineNestingDepth;
}

// The warning of the node limit, once per load.
void NodesLimitReached(TX3DInlineBudget& budget, const std::string& url) {
  if (!budget.NodesWarned())
    LogWarningFmt("X3D", "Inline \"%s\" not loaded: the files one model reads through Inline and EXTERNPROTO may "
                         "hold at most %d nodes, nothing more is inlined",
                  {UrlForDisplay(url), ContentLimits().InlineNodes});
}

// A copy of `read` (what `url` was read into) with the Scale the file gave it, when the budget
// has room for all of it, nested Inline contents included; null after the limit's warning.
NodeOwner<TX3DRootNode> CopyInlined(const TX3DInlineBudget::TReadContent& read, TX3DInlineBudget& budget,
                                    const std::string& url) {
  // Counted first: a content too large for the budget is never copied.
  const int64_t nodes = TX3DInlineBudget::CountNodes(read.Root, true, budget.RemainingNodes());
  if (!budget.TakeNodes(nodes)) {
    NodesLimitReached(budget, url);
    return nullptr;
  }
  NodeOwner<TX3DRootNode> copy(static_cast<TX3DRootNode*>(read.Root->DeepCopy().release()));
  copy->SetScale(read.Scale);
  return copy;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TInlineNode

void TInlineNode::AfterCreate() {
  TInherited::AfterCreate();
  SetVRML1ChildrenAllowed(true);
  SetVRML1ChildrenParsingAllowed(false);
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
  FdLoad->AddNotification(MakeMethod(this, &TInlineNode::LoadReceive));
  FdUrl->AddNotification(MakeMethod(this, &TInlineNode::UrlReceive));
}

TX3DRootNode* TInlineNode::Inlined() const {
  return VRML1ChildrenCount() > 0 ? dynamic_cast<TX3DRootNode*>(VRML1Children(0)) : nullptr;
}

void TInlineNode::LoadInlined(bool canReload, double lengthFactor, TX3DNodeNames* exportedNames) {
  if (exportedNames) exportedNames->Clear();
  if (FLoaded) {
    if (!canReload) return;
    UnloadInlined();
  }
  if (!FdLoad->Value() || FdUrl->Count() == 0) return;
  // Everything inlined below this node counts against the budget of the load it belongs to
  // (its own when none is open).
  const TX3DInlineBudget budgetScope;
  TX3DInlineBudget& budget = *TX3DInlineBudget::Current();
  NodeOwner<TX3DRootNode> loaded;
  for (int64_t i = 0; i < FdUrl->Count() && !loaded; ++i) {
    const std::string& item = FdUrl->Items()[i];
    if (item.empty()) continue;
    const std::string url = PathFromBaseUrl(item);
    if (!InliningAllowed(url)) {
      LogWarningFmt("X3D", "Inline recursion: %s", {UrlForDisplay(url)});
      break;
    }
    // A file this load has read already is copied, not read again.
    if (const TX3DInlineBudget::TReadContent* read = budget.ReadContent(url)) {
      loaded = CopyInlined(*read, budget, url);
      break;
    }
    if (!budget.NodesRemain()) {
      NodesLimitReached(budget, url);
      break;
    }
    if (!budget.TakeLoad()) {
      if (!budget.LoadsWarned())
        LogWarningFmt("X3D", "Inline \"%s\" not loaded: one model may read at most %d files through Inline and "
                             "EXTERNPROTO, no further one is read",
                      {UrlForDisplay(url), ContentLimits().InlineLoads});
      break;
    }
    try {
      const TLoadingModelUrl inlining(url);
      loaded = LoadModelFromUrl(url, false);
    } catch (const Exception& e) {
      LogWarningFmt("X3D", "Error %s when loading %s from URL \"%s\": %s",
                    {e.ClassName(), "inline file", UrlForDisplay(url), e.Message()});
      continue;
    }
    // The Inline contents below were counted by their own loads.
    budget.SpendNodes(TX3DInlineBudget::CountNodes(loaded.get(), false, INT64_MAX));
    budget.AddReadContent(url, loaded.get());
  }
  if (loaded) {
    if (exportedNames && loaded->ExportedNames()) {
      const TX3DNodeNames& exported = *loaded->ExportedNames();
      for (int64_t i = 0; i < exported.Count(); ++i)
        exportedNames->Bind(exported.Items(i).Node, exported.Items(i).Finished, exported.Items(i).Name);
    }
    loaded->SetSavedAsWholeFile(false);
    if (lengthFactor != 1) loaded->SetScale(static_cast<float>(loaded->Scale() / lengthFactor));
    VRML1ChildAdd(loaded.get());
    AfterLoadInlined();
  }
  FLoaded = true;
}

void TInlineNode::UnloadInlined() {
  VRML1ChildrenClear();
  FLoaded = false;
}

void TInlineNode::ParseAfter(TX3DReaderNames& reader) {
  TInherited::ParseAfter(reader);
  FLengthFactor = reader.LengthConversionFactor();
  std::unique_ptr<TX3DNodeNames> exported;
  if (!Name().empty()) exported = std::make_unique<TX3DNodeNames>(true);
  LoadInlined(false, FLengthFactor, exported.get());
  if (exported && exported->Count() > 0) reader.ImportableNames().Bind(Name(), std::move(exported));
}

TX3DNode* TInlineNode::DeepCopyCore(TX3DNodeDeepCopyState& copyState) {
  auto* copy = static_cast<TInlineNode*>(TInherited::DeepCopyCore(copyState));
  copy->FLoaded = FLoaded;
  copy->FLengthFactor = FLengthFactor;
  return copy;
}

void TInlineNode::BeforeTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::BeforeTraverse(stateStack);
  try {
    LoadInlined(false, FLengthFactor);
  } catch (...) {
    // AfterTraverse does not run for a node whose BeforeTraverse failed.
    TInherited::AfterTraverse(stateStack);
    throw;
  }
  ++stateStack->Top()->InlineDepth;
}

void TInlineNode::AfterTraverse(TX3DGraphTraverseStateStack* stateStack) {
  --stateStack->Top()->InlineDepth;
  TInherited::AfterTraverse(stateStack);
}

void TInlineNode::ChangeContent(bool unload, bool load) {
  TX3DEventsEngine* scene = Scene();
  if (scene) scene->ReleaseNodeReferences(false);
  if (unload) UnloadInlined();
  if (load) LoadInlined(false, FLengthFactor);
  if (scene) scene->ChangedAll(false);
}

void TInlineNode::LoadReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)value;
  (void)time;
  ChangeContent(!FdLoad->Value(), FdLoad->Value());
}

void TInlineNode::UrlReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)value;
  (void)time;
  if (FdLoad->Value()) ChangeContent(true, true);
}

// ---------------------------------------------------------------------------------------------
// TInlineLoadControlNode

void TInlineLoadControlNode::AfterLoadInlined() {
  TX3DEventsEngine* scene = Scene();
  if (!scene || !EventChildren->SendNeeded()) return;
  std::unique_ptr<TMFNode> children = TMFNode::Create(this, false, EventChildren->Name(), {&TX3DNode::StaticClass()});
  children->Add(Inlined());
  EventChildren->Send(*children, scene->NextEventTime());
}

// ---------------------------------------------------------------------------------------------
// Anchor documents

namespace {

TAnchorBrowserLauncher& BrowserLauncher() {
  static TAnchorBrowserLauncher launcher;
  return launcher;
}

// The desktop's default handler for the URL's scheme, started by GIO (no shell).
bool LaunchInBrowser(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return true;
  const std::string reason = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  LogWarningFmt("X3D", "Cannot open \"%s\" in the web browser: %s", {UrlForDisplay(url), reason});
  return false;
}

}  // namespace

bool RefuseAnchorDocument(TAnchorNode* anchor, const std::string& url) {
  (void)anchor;
  (void)url;
  return false;
}

bool OpenAnchorDocumentInBrowser(TAnchorNode* anchor, const std::string& url) {
  (void)anchor;
  const std::string protocol = UrlProtocol(url);
  if (protocol != "http" && protocol != "https") return false;
  // A URI has no blanks or control characters; GLib takes the rest apart as written, and
  // only one with a host reaches the launcher.
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return false;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* host = g_uri_get_host(uri);
  const bool hasHost = host && *host;
  g_uri_unref(uri);
  if (!hasHost) return false;
  const TAnchorBrowserLauncher& launcher = BrowserLauncher();
  return launcher ? launcher(url) : LaunchInBrowser(url);
}

TAnchorDocumentHost& AnchorDocumentHost() {
  static TAnchorDocumentHost host;
  return host;
}

TAnchorBrowserLauncher SetAnchorBrowserLauncher(TAnchorBrowserLauncher launcher) {
  TAnchorBrowserLauncher previous = std::move(BrowserLauncher());
  BrowserLauncher() = std::move(launcher);
  return previous;
}

// ---------------------------------------------------------------------------------------------
// TAnchorNode

namespace {

// The first viewpoint named `name` among the active nodes of `root`; null when none.
TAbstractViewpointNode* AnchorViewpoint(TX3DRootNode& root, const std::string& name) {
  return static_cast<TAbstractViewpointNode*>(root.TryFindNodeByName(TAbstractViewpointNode::StaticClass(), name, true));
}

void ViewpointNotFound(const std::string& name) {
  LogWarningFmt("X3D", "Viewpoint \"%s\" specified by Anchor not found", {name});
}

}  // namespace

bool TAnchorNode::LoadAnchor(NodeOwner<TX3DRootNode>& newRootNode, TAbstractViewpointNode*& newViewpoint,
                             TX3DRootNode* currentRootNode) {
  newRootNode = nullptr;
  newViewpoint = nullptr;
  for (int64_t i = 0; i < FdUrl->Count(); ++i) {
    const std::string& item = FdUrl->Items()[i];
    std::string url = item;
    std::string viewpointName;
    SplitUrlAnchor(url, viewpointName, false);
    if (url.empty()) {
      if (viewpointName.empty()) return true;
      if (currentRootNode) {
        newViewpoint = AnchorViewpoint(*currentRootNode, viewpointName);
        if (newViewpoint) return true;
      }
      ViewpointNotFound(viewpointName);
      continue;
    }
    const std::string resolved = PathFromBaseUrl(url);
    NodeOwner<TX3DRootNode> loaded;
    try {
      loaded = LoadModelFromUrl(resolved, true);
    } catch (const Exception& e) {
      LogWarningFmt("X3D", "Loading world from Anchor URL \"%s\" failed: %s", {UrlForDisplay(resolved), e.Message()});
      continue;
    }
    if (!loaded) {
      const std::string document = PathFromBaseUrl(item);
      const TAnchorDocumentEvent& handler = AnchorDocumentHost().OnAnchorDocument;
      if (handler && handler(this, document)) return true;
      LogWarningFmt("X3D", "Cannot open browser to handle document on this URL: %s", {UrlForDisplay(document)});
      continue;
    }
    if (!viewpointName.empty()) {
      newViewpoint = AnchorViewpoint(*loaded, viewpointName);
      if (!newViewpoint) ViewpointNotFound(viewpointName);
    }
    newRootNode = std::move(loaded);
    return true;
  }
  return false;
}

bool TAnchorNode::ActivateAnchor(TX3DRootNode* currentRootNode, TAnchorSceneRequests& scene) {
  NodeOwner<TX3DRootNode> newRoot;
  TAbstractViewpointNode* viewpoint = nullptr;
  if (!LoadAnchor(newRoot, viewpoint, currentRootNode)) return false;
  if (newRoot) scene.RequestWorldChange(std::move(newRoot), viewpoint);
  else if (viewpoint) scene.RequestViewpointBind(viewpoint);
  return true;
}

}  // namespace ostrel
