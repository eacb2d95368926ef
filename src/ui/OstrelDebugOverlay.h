// The run-time inspector: an overlay a container shows over the running application when its
// inspector key is pressed. Five translucent panels (hierarchy of elements and components,
// the published properties of the selected one, the log, the frame-profiler graph and the
// options) come from a design embedded in the library; the code looks up named parts of it
// and fills them. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClasses.h"
#include "base/OstrelTimeUtils.h"
#include "ui/OstrelControls.h"
#include "ui/OstrelProfilerGraph.h"

namespace ostrel {

class TOstrelConfig;
class TOstrelRectangleControl;
class TOstrelScrollView;
class TOstrelVerticalGroup;
class TSerializedComponent;

// The design text the inspector loads (UTF-8 JSON of a design file, CR LF line breaks),
// embedded in the library when it is built.
std::string_view InspectorDesignText();

// What the inspector asks of the scene side (viewports and transforms), which installs these;
// each may be null. Without them no viewport contents are listed and selecting transforms
// under the mouse finds nothing.
struct TInspectorTransformHooks {
  // The root transform an element shows when it is a viewport; null otherwise.
  TComponent* (*ViewportItems)(TOstrelUserInterface* element) = nullptr;
  // The child transforms and the behaviours of a transform, in order.
  void (*TransformChildren)(TComponent* transform, std::vector<TComponent*>& children) = nullptr;
  void (*TransformBehaviors)(TComponent* transform, std::vector<TComponent*>& behaviors) = nullptr;
  // The path of the transform a ray from `position` through the viewport hits, from the hit
  // transform towards the root; empty when nothing is hit.
  void (*TransformPathUnderMouse)(TOstrelUserInterface* viewport, const TVector2& position,
                                  std::vector<TComponent*>& path) = nullptr;
  // True for navigation elements, which selection under the mouse passes over.
  bool (*IsNavigation)(TOstrelUserInterface* element) = nullptr;
};
TInspectorTransformHooks& InspectorTransformHooks();

// Settings shared by every inspector of the process: read by each constructor, written back
// by each destructor, and kept in the user configuration (path "inspector/...") by the
// configuration's load and save.
struct TInspectorSettings {
  float Opacity = 0.9f;
  bool PropertiesShown = true;
  bool LogShown = true;
  bool ProfilerShown = true;
  bool HierarchyShown = true;
};
TInspectorSettings& InspectorSettings();
// The configuration listeners: read the settings from / write them into `config` (values
// equal to the start-up defaults are left out of the file).
void InspectorSettingsLoad(TOstrelConfig* config);
void InspectorSettingsSave(TOstrelConfig* config);

class TOstrelInspector : public TOstrelUserInterfaceFont {
  OSTREL_CLASS(TOstrelInspector, TOstrelUserInterfaceFont)
public:
  // Selection under the mouse each frame.
  enum TAutoSelect : int32_t { asNothing = 0, asUserInterface = 1, asTransform = 2 };

  // The owner of one property row: the row's components belong to it, so freeing it frees
  // the row.
  class TPropertyOwner : public TComponent {
    OSTREL_CLASS(TPropertyOwner, TComponent)
  public:
    explicit TPropertyOwner(TComponent* owner) : TComponent(owner) {}
    ~TPropertyOwner() override;
    TOstrelUserInterface* Row = nullptr;
    TOstrelLabel* PropName = nullptr;
    TOstrelEdit* PropValue = nullptr;
    TObject* Instance = nullptr;
    const TPropertyInfo* Property = nullptr;
  };

  // Loads the embedded design, fills it from the shared settings and the log's recent lines,
  // joins the log listeners and takes over the frame profiler's summary handler. Raises
  // EComponentNotFound "Cannot find component named "NAME"" or EConvertError when the design
  // lacks a part or holds it with another class.
  explicit TOstrelInspector(TComponent* owner);
  // Leaves the log listeners, stores the settings, releases and disables the frame profiler.
  ~TOstrelInspector() override;

  // Makes `component` (may be null) the selected one: marks its hierarchy row, shows its
  // properties. The inspector forgets it when it is freed.
  void Select(TComponent* component);
  TComponent* Selected() const { return FSelected; }

  // F9 (when nothing inside handled the key) advances the selection mode 0 -> 1 -> 2 -> 0.
  bool Press(const TInputPressRelease& event) override;
  // Rebuilds the hierarchy, the headers and help, selects under the mouse by the mode and,
  // twice a second while the properties panel exists, refreshes the property values.
  void Update(float secondsPassed, bool& handleInput) override;
  void ContainerResize(int32_t containerWidth, int32_t containerHeight) override;

  // Alpha of the five panels (their header strips keep theirs).
  float Opacity() const { return FOpacity; }
  void SetOpacity(float value);
  TAutoSelect AutoSelect() const { return FAutoSelect; }
  void SetAutoSelect(TAutoSelect value);
  // Log lines received since creation or the last clear.
  int32_t LogCount() const { return FLogCount; }
  void ClearLog();
  // Lists the container's elements again (rows reused, surplus rows freed).
  void RebuildHierarchy();
  // Reads every shown property value again; a property that can no longer be read logs a
  // warning and keeps its old text.
  void RefreshProperties();
  // The owner of the loaded design's components (look parts up with FindRequiredComponent).
  TComponent& UIOwner() const { return *FUIOwner; }
  const std::vector<std::unique_ptr<TPropertyOwner>>& PropertyOwners() const { return FPropertyOwners; }
  const TOstrelProfilerGraph& Graph() const { return FGraph; }
  // The frame profiler's summary handler: adds a sample of the averaged times.
  void SummaryAvailable(TOstrelFrameProfiler* profiler);

protected:
  void Notification(TComponent* c, TOperation operation) override;

private:
  template <class T> T* Part(const char* name);
  bool Shown(TComponent* c) const;
  std::string RowCaption(TComponent* c, int depth) const;
  template <class F> void WalkHierarchy(F& add);
  template <class F> void WalkElement(TOstrelUserInterface* e, int depth, F& add);
  template <class F> void WalkTransform(TComponent* t, int depth, F& add);
  template <class F> void WalkNonVisual(TComponent* c, int depth, bool group, F& add);
  void AddRow(const std::string& caption, TComponent* c);
  void RowClick(TObject* sender);
  void SetSelected(TComponent* component, bool oldBeingFreed);
  void RebuildProperties();
  void UpdateShowButtons();
  void UpdateModeButtons();
  void LogMessage(const std::string& text);
  void ScrollLogsToEnd();
  TOstrelUserInterface* ElementUnderMouse();
  TOstrelUserInterface* SearchElement(TOstrelUserInterface* e, const TVector2& p, bool withBorder);
  TComponent* TransformUnderMouse();
  void PanelToggle(TOstrelUserInterface* panel, bool exists);
  void GraphRender(TOstrelUserInterface* sender);

  TOstrelCheckbox *CheckboxShowEvenInternal = nullptr;
  TOstrelRectangleControl *RectOptions = nullptr, *RectProperties = nullptr, *RectLog = nullptr,
                          *RectHierarchy = nullptr, *RectProfiler = nullptr;
  TOstrelButton *ButtonHierarchyShow = nullptr, *ButtonHierarchyHide = nullptr,
                *ButtonLogShow = nullptr, *ButtonLogHide = nullptr, *ButtonPropertiesShow = nullptr,
                *ButtonPropertiesHide = nullptr, *ButtonProfilerShow = nullptr,
                *ButtonProfilerHide = nullptr;
  TOstrelUserInterface *HorizontalGroupShow = nullptr, *HierarchyRowParent = nullptr,
                       *PropertyRowParent = nullptr;
  TOstrelScrollView* ScrollLogs = nullptr;
  TOstrelVerticalGroup* LogsVerticalGroup = nullptr;
  TOstrelLabel *LabelEarlierLogsRemoved = nullptr, *LabelLogHeader = nullptr,
               *LabelPropertiesHeader = nullptr, *LabelInspectorHelp = nullptr,
               *LabelProfilerHeader = nullptr;
  TOstrelFloatSlider* SliderOpacity = nullptr;
  TOstrelButton* ButtonLogClear = nullptr;
  TOstrelCheckbox *CheckboxLogAutoScroll = nullptr, *CheckboxProfilerDetailsInLog = nullptr;
  TOstrelUserInterface* ProfilerGraph = nullptr;
  TOstrelButton *ButtonAutoSelectNothing = nullptr, *ButtonAutoSelectUi = nullptr,
                *ButtonAutoSelectTransform = nullptr;

  TComponent* FUIOwner = nullptr;
  float FOpacity = -1;
  TComponent* FSelected = nullptr;
  bool FInLogHandler = false;
  std::unique_ptr<TSerializedComponent> FHierarchyRowTemplate, FPropertyRowTemplate;
  TOstrelProfilerGraph FGraph;
  int32_t FLogCount = 0;
  TAutoSelect FAutoSelect = asNothing;
  std::vector<std::unique_ptr<TPropertyOwner>> FPropertyOwners;
  double FPropertyRefreshCountdown = 0;
  TLogEvent FLogHandler;
  int64_t FRowsUsed = 0;
};

// Module state: initialisation installs the inspector factory of the containers, resets the
// shared settings to their start-up values, joins the user configuration's load and save and
// starts keeping the last 10 log lines for new inspectors; finalisation undoes it.
void InitializeOstrelDebugOverlay();
void FinalizeOstrelDebugOverlay();

}  // namespace ostrel
