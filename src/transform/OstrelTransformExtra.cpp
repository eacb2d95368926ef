/*
 * Gives a transform a child read from another design file whenever its URL is set, and stops
 * designs that would load each other endlessly. Loading a design can set the URL of a transform
 * inside it, so calls of SetURL nest, and a static stack of absolute URLs grows by one with each
 * level. An observer clears the root pointer when the loaded root is freed elsewhere. The stack
 * has no lock, so loading has to stay on one thread.
 */
#include "transform/OstrelTransformExtra.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "files/OstrelUriUtils.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelControlsSimple.h"

namespace ostrel {

namespace {

// The absolute URLs of the transform designs being loaded, outermost first.
std::vector<std::string>& DesignsLoading() {
  static std::vector<std::string> loading;
  return loading;
}

// Takes a URL off the stack however loading ends.
struct TLoadingEntry {
  std::vector<std::string>& Stack;
  TLoadingEntry(std::vector<std::string>& stack, std::string url) : Stack(stack) { Stack.push_back(std::move(url)); }
  ~TLoadingEntry() { Stack.pop_back(); }
  TLoadingEntry(const TLoadingEntry&) = delete;
  TLoadingEntry& operator=(const TLoadingEntry&) = delete;
};

}  // namespace

TOstrelTransformDesign::TOstrelTransformDesign(TComponent* owner) : TOstrelTransform(owner) {
  RegisterOstrelTransformExtraProperties();
  FDesignObserver = new TFreeNotificationObserver(this);
  FDesignObserver->SetSubComponent(true);
  FDesignObserver->OnFreeNotification = MakeMethod(this, &TOstrelTransformDesign::DesignRootFreed);
}

TOstrelTransformDesign::~TOstrelTransformDesign() {
  // The owned root is freed after this destructor; it must not call back.
  FDesignObserver->OnFreeNotification = nullptr;
  FDesignObserver->SetObserved(nullptr);
}

void TOstrelTransformDesign::DesignRootFreed(TFreeNotificationObserver*) { FDesignRoot = nullptr; }

void TOstrelTransformDesign::SetURL(const std::string& value) {
  if (value == FURL) return;
  if (FDesignRoot) {
    TOstrelTransform* root = FDesignRoot;
    // The observer lets go first, so that the delete below does not come back through
    // DesignRootFreed.
    FDesignObserver->SetObserved(nullptr);
    FDesignRoot = nullptr;
    delete root;
  }
  FURL = value;
  if (FURL.empty()) return;

  std::vector<std::string>& loading = DesignsLoading();
  // Compared in absolute form, because different relative URLs can name the same file.
  const std::string absolute = AbsoluteUrl(FURL);
  // A design that holds itself would load forever.
  if (std::find(loading.begin(), loading.end(), absolute) != loading.end())
    throw EInvalidComponentFile("Design references itself: " + UrlForDisplay(FURL));
  // The stack holds the loads still in progress: with a limit of 3 and three of them open, the
  // next one raises.
  if (loading.size() >= static_cast<size_t>(MaxDesignReferenceNesting))
    throw EInvalidComponentFile(Format("Designs nested deeper than %d levels: %s", MaxDesignReferenceNesting,
                                       UrlForDisplay(FURL)));
  TOstrelTransform* root;
  {
    // The entry spans only the load and is popped on an exception too, so a failed design can be
    // tried again later.
    TLoadingEntry entry(loading, absolute);
    root = TransformLoad(FURL, this);
  }
  root->SetTransient();
  FDesignRoot = root;
  // Observed only after the load succeeded; if it raised, the root pointer stays null and nothing
  // is watched.
  FDesignObserver->SetObserved(root);
  Add(root);
}

TPropertySections TOstrelTransformDesign::PropertySections(const std::string& propertyName) const {
  if (propertyName == "URL") return {TPropertySection::psBasic};
  return TOstrelTransform::PropertySections(propertyName);
}

void RegisterOstrelTransformExtraProperties() {
  static std::once_flag once;
  std::call_once(once, [] {
    TPropertyInfo url = PublishedProperty("URL", TPropertyKind::pkString, &TOstrelTransformDesign::URL,
                                          &TOstrelTransformDesign::SetURL);
    url.HasDefault = true;
    url.Default = std::string();
    RegisterProperty(TOstrelTransformDesign::StaticClass(), std::move(url));
  });
}

void InitializeOstrelTransformExtra() {
  RegisterOstrelTransformExtraProperties();
  RegisterSerializableClass(TOstrelTransformDesign::StaticClass(),
                            "Transform Design (Reference Another ostrel-transform File)");
}

void FinalizeOstrelTransformExtra() {
  DesignsLoading().clear();
  UnregisterSerializableClass(TOstrelTransformDesign::StaticClass(),
                              "Transform Design (Reference Another ostrel-transform File)");
}

}  // namespace ostrel
