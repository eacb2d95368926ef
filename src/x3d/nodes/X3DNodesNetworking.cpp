// The Networking component's behaviour: Inline loads the file its url names.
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

}  // namespace

// ---------------------------------------------------------------------------------------------
// TInlineNode

void TInlineNode::AfterCreate() {
  TInherited::AfterCreate();
  SetVRML1ChildrenAllowed(true);
  SetVRML1ChildrenParsingAllowed(false);
}

void TInlineNode::BeforeTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::BeforeTraverse(stateStack);
  ++stateStack->Top()->InlineDepth;
}

void TInlineNode::AfterTraverse(TX3DGraphTraverseStateStack* stateStack) {
  --stateStack->Top()->InlineDepth;
  TInherited::AfterTraverse(stateStack);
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
  NodeOwner<TX3DRootNode> loaded;
  for (int64_t i = 0; i < FdUrl->Count() && !loaded; ++i) {
    const std::string& item = FdUrl->Items()[i];
    if (item.empty()) continue;
    const std::string url = PathFromBaseUrl(item);
    if (!InliningAllowed(url)) {
      LogWarningFmt("X3D", "Inline recursion: %s", {UrlForDisplay(url)});
      break;
    }
    try {
      const TLoadingModelUrl inlining(url);
      loaded = LoadModelFromUrl(url, false);
    } catch (const Exception& e) {
      LogWarningFmt("X3D", "Error %s when loading %s from URL \"%s\": %s",
                    {e.ClassName(), "inline file", UrlForDisplay(url), e.Message()});
    }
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
  std::unique_ptr<TX3DNodeNames> exported;
  if (!Name().empty()) exported = std::make_unique<TX3DNodeNames>(true);
  LoadInlined(false, reader.LengthConversionFactor(), exported.get());
  if (exported && exported->Count() > 0) reader.ImportableNames().Bind(Name(), std::move(exported));
}

TX3DNode* TInlineNode::DeepCopyCore(TX3DNodeDeepCopyState& copyState) {
  auto* copy = static_cast<TInlineNode*>(TInherited::DeepCopyCore(copyState));
  copy->FLoaded = FLoaded;
  return copy;
}

}  // namespace ostrel
