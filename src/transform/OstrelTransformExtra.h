// Transforms for designs: TOstrelTransformDesign, a transform whose single child is the root
// of another transform design file. Main thread only.
#pragma once

#include <string>

#include "base/OstrelClassUtils.h"
#include "transform/OstrelTransform.h"

namespace ostrel {

// A transform whose child is loaded from another design file (not saved with this design).
class TOstrelTransformDesign : public TOstrelTransform {
  OSTREL_CLASS(TOstrelTransformDesign, TOstrelTransform)
public:
  explicit TOstrelTransformDesign(TComponent* owner);
  ~TOstrelTransformDesign() override;

  // The design file; empty: none. Setting another value frees the loaded child, then loads
  // the new design (owned by this transform, marked transient) and adds its root as a child.
  // Raises what the design loader raises (DesignRoot is null then and URL holds the new
  // value); EInvalidComponentFile "Design references itself: URL" for a design that holds
  // itself, directly or through other designs, and for designs nested deeper than
  // MaxDesignReferenceNesting.
  const std::string& URL() const { return FURL; }
  void SetURL(const std::string& value);
  // The loaded root, or null (also after it was freed elsewhere).
  TOstrelTransform* DesignRoot() const { return FDesignRoot; }

  // "URL" basic.
  TPropertySections PropertySections(const std::string& propertyName) const override;

private:
  void DesignRootFreed(TFreeNotificationObserver* sender);
  std::string FURL;
  TOstrelTransform* FDesignRoot = nullptr;
  TFreeNotificationObserver* FDesignObserver;
};

// Registers the published properties of this module's classes. Safe to call again.
void RegisterOstrelTransformExtraProperties();
// Registers the properties and TOstrelTransformDesign for design files ("Transform Design
// (Reference Another ostrel-transform File)").
void InitializeOstrelTransformExtra();
// Forgets the designs being loaded and removes the design-file entry again.
void FinalizeOstrelTransformExtra();

}  // namespace ostrel
