/*
 * Shows a live view of the running UI: a component tree, the selected component's properties, the
 * log and a frame-time graph. The constructor loads the widgets from the embedded design, finds
 * them by name, turns two row templates into text and wires the handlers. Update walks the
 * container's controls again to relabel the rows, follows the mouse when auto-selection is on, and
 * rereads property values at intervals. Selection goes through SetSelected, which keeps the free
 * notification, row highlights and property rows in step. The module functions install the
 * inspector factory, the log history and the config handlers.
 */
#include "ui/OstrelDebugOverlay.h"

#include <algorithm>
#include <deque>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelEmbeddedFile.h"
#include "base/OstrelLog.h"
#include "files/OstrelConfig.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelControlsScroll.h"
#include "ui/OstrelControlsSimple.h"
#include "ui/OstrelInternalPropertyText.h"
#include "ui/OstrelUIContainer.h"

// The design file, placed in the read-only data by the assembler when the library is built
// (OSTREL_DEBUG_OVERLAY_DESIGN names it; see src/ui/Dependencies.cmake).
OSTREL_EMBED_FILE(ostrel_debug_overlay_design, OSTREL_EMBED_STRINGIFY(OSTREL_DEBUG_OVERLAY_DESIGN));

namespace ostrel {

namespace {

constexpr int32_t MaxLogChildren = 100;  // 99 lines and the hidden-lines label
// Seconds between two rereads of the selected component's values in Update.
constexpr double PropertyRefreshInterval = 0.5;

// Each hook is tested before it is called, so without ViewportItems no transform is listed or
// picked.
TInspectorTransformHooks TransformHooks;
// Carries panel state between inspectors: the constructor reads it, the destructor writes it back,
// and the config handlers load and save it.
TInspectorSettings Settings;

// The last log lines, for inspectors created later.
constexpr size_t LogHistorySize = 10;
// Filled by KeepLogLine even while no inspector exists, and replayed by the constructor.
std::deque<std::string> LogHistory;
TLogEvent LogHistoryHandler;
// The config that already has the load and save handlers, compared by address in
// InitializeOstrelDebugOverlay so that a repeated call does not add them twice.
TOstrelConfig* SettingsConfig = nullptr;

void KeepLogLine(const std::string& text) {
  LogHistory.push_back(text);
  if (LogHistory.size() > LogHistorySize) LogHistory.pop_front();
}

TOstrelUserInterface* CreateInspector(TOstrelContainer* owner) { return new TOstrelInspector(owner); }

// The text shown for a property: an edit with a password character shows its text masked,
// one password character for each UTF-8 character.
std::string DisplayValue(const TObject& instance, const TPropertyInfo& property, const std::string& value) {
  const auto* edit = dynamic_cast<const TOstrelEdit*>(&instance);
  if (!edit || edit->PasswordChar() == 0 || property.Name != "Text") return value;
  std::string masked;
  // UTF-8 continuation bytes have the form 10xxxxxx and add nothing, so a two-byte letter followed
  // by a digit, three bytes in all, gives two password characters.
  for (unsigned char ch : value)
    if ((ch & 0xC0) != 0x80) masked += edit->PasswordChar();
  return masked;
}

// PublishedPropertyToText, with a property that raises counting as one without a text form.
bool PropertyText(const TObject& instance, const TPropertyInfo& property, std::string& name, std::string& value) {
  // Ending the exception here means one failing getter costs a single row and not the whole
  // property list.
  try {
    if (!PublishedPropertyToText(instance, property, name, value)) return false;
  } catch (const Exception&) {
    return false;
  }
  // Masking here covers both callers, the first fill of a row and its later refreshes.
  value = DisplayValue(instance, property, value);
  return true;
}

// The lines of a log message: one trailing line break dropped, split at CR LF, LF or CR.
void MessageLines(std::string_view text, TStringList& lines) {
  if (text.ends_with("\r\n")) text.remove_suffix(2);
  else if (text.ends_with('\n') || text.ends_with('\r')) text.remove_suffix(1);
  size_t start = 0;
  // The loop runs one step past the last character to add the final line. For "a\r\nb\n" the
  // closing break is already gone, so "a" and "b" are added; an empty text still adds one empty
  // line.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n' && text[i] != '\r') continue;
    lines.Add(std::string(text.substr(start, i - start)));
    // Skips the LF of a CR LF pair, which would otherwise add an empty line between the two.
    if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
}

void SetPanelAlpha(TOstrelRectangleControl* panel, float alpha) {
  TOstrelColor c = panel->Color();
  c.Data[3] = alpha;
  panel->SetColor(c);
}

}  // namespace

std::string_view InspectorDesignText() {
  return OSTREL_EMBEDDED_TEXT(ostrel_debug_overlay_design);
}

TInspectorTransformHooks& InspectorTransformHooks() { return TransformHooks; }

TInspectorSettings& InspectorSettings() { return Settings; }

// The defaults come from a fresh TInspectorSettings and not from Settings, so values of an earlier
// load do not act as defaults. InspectorSettingsSave uses the same keys and defaults; keep the two
// in step.
void InspectorSettingsLoad(TOstrelConfig* config) {
  const TInspectorSettings defaults;
  Settings.Opacity = static_cast<float>(config->GetFloat("inspector/opacity", defaults.Opacity));
  Settings.PropertiesShown = config->GetValue("inspector/properties_shown", defaults.PropertiesShown);
  Settings.LogShown = config->GetValue("inspector/log_shown", defaults.LogShown);
  Settings.ProfilerShown = config->GetValue("inspector/profiler_shown", defaults.ProfilerShown);
  Settings.HierarchyShown = config->GetValue("inspector/hierarchy_shown", defaults.HierarchyShown);
}

void InspectorSettingsSave(TOstrelConfig* config) {
  const TInspectorSettings defaults;
  config->SetDeleteFloat("inspector/opacity", Settings.Opacity, defaults.Opacity);
  config->SetDeleteValue("inspector/properties_shown", Settings.PropertiesShown, defaults.PropertiesShown);
  config->SetDeleteValue("inspector/log_shown", Settings.LogShown, defaults.LogShown);
  config->SetDeleteValue("inspector/profiler_shown", Settings.ProfilerShown, defaults.ProfilerShown);
  config->SetDeleteValue("inspector/hierarchy_shown", Settings.HierarchyShown, defaults.HierarchyShown);
}

// ---------------------------------------------------------------------------------------------
// TOstrelInspector

TOstrelInspector::TPropertyOwner::~TPropertyOwner() = default;

template <class T>
T* TOstrelInspector::Part(const char* name) {
  // The names are those used in the design file, so renaming a part there means changing the
  // constructor too. A part of the wrong type raises here, before the handlers are wired.
  TComponent* c = FindRequiredComponent(*FUIOwner, name);
  T* result = dynamic_cast<T*>(c);
  if (!result)
    throw EConvertError(Format("Invalid type cast: the design part \"%s\" is a %s, not a %s",
                               name, c->ClassName(), T::StaticClass().Name));
  return result;
}

TOstrelInspector::TOstrelInspector(TComponent* owner) : TOstrelUserInterfaceFont(owner) {
  SetFullSize(true);
  SetKeepInFront(true);

  // A separate owner gives Part its own set of names to search, apart from the rows and log
  // labels, which the inspector owns directly.
  FUIOwner = new TComponent(this);
  TComponent* loaded = ComponentFromJsonString(InspectorDesignText(), FUIOwner);
  auto* root = dynamic_cast<TOstrelUserInterface*>(loaded);
  if (!root)
    throw EConvertError(Format("Invalid type cast: the inspector design holds a %s, not a TOstrelUserInterface",
                               loaded->ClassName()));
  InsertFront(root);

  CheckboxShowEvenInternal = Part<TOstrelCheckbox>("CheckboxShowEvenInternal");
  RectOptions = Part<TOstrelRectangleControl>("RectOptions");
  RectProperties = Part<TOstrelRectangleControl>("RectProperties");
  RectLog = Part<TOstrelRectangleControl>("RectLog");
  RectHierarchy = Part<TOstrelRectangleControl>("RectHierarchy");
  RectProfiler = Part<TOstrelRectangleControl>("RectProfiler");
  ButtonHierarchyShow = Part<TOstrelButton>("ButtonHierarchyShow");
  ButtonHierarchyHide = Part<TOstrelButton>("ButtonHierarchyHide");
  ButtonLogShow = Part<TOstrelButton>("ButtonLogShow");
  ButtonLogHide = Part<TOstrelButton>("ButtonLogHide");
  ButtonPropertiesShow = Part<TOstrelButton>("ButtonPropertiesShow");
  ButtonPropertiesHide = Part<TOstrelButton>("ButtonPropertiesHide");
  ButtonProfilerShow = Part<TOstrelButton>("ButtonProfilerShow");
  ButtonProfilerHide = Part<TOstrelButton>("ButtonProfilerHide");
  HorizontalGroupShow = Part<TOstrelUserInterface>("HorizontalGroupShow");
  HierarchyRowParent = Part<TOstrelUserInterface>("HierarchyRowParent");
  PropertyRowParent = Part<TOstrelUserInterface>("PropertyRowParent");
  ScrollLogs = Part<TOstrelScrollView>("ScrollLogs");
  LogsVerticalGroup = Part<TOstrelVerticalGroup>("LogsVerticalGroup");
  LabelEarlierLogsRemoved = Part<TOstrelLabel>("LabelEarlierLogsRemoved");
  LabelLogHeader = Part<TOstrelLabel>("LabelLogHeader");
  LabelPropertiesHeader = Part<TOstrelLabel>("LabelPropertiesHeader");
  LabelInspectorHelp = Part<TOstrelLabel>("LabelInspectorHelp");
  SliderOpacity = Part<TOstrelFloatSlider>("SliderOpacity");
  ButtonLogClear = Part<TOstrelButton>("ButtonLogClear");
  CheckboxLogAutoScroll = Part<TOstrelCheckbox>("CheckboxLogAutoScroll");
  LabelProfilerHeader = Part<TOstrelLabel>("LabelProfilerHeader");
  CheckboxProfilerDetailsInLog = Part<TOstrelCheckbox>("CheckboxProfilerDetailsInLog");
  ProfilerGraph = Part<TOstrelUserInterface>("ProfilerGraph");
  ButtonAutoSelectNothing = Part<TOstrelButton>("ButtonAutoSelectNothing");
  ButtonAutoSelectUi = Part<TOstrelButton>("ButtonAutoSelectUi");
  ButtonAutoSelectTransform = Part<TOstrelButton>("ButtonAutoSelectTransform");
  TOstrelButton* hierarchyRowTemplate = Part<TOstrelButton>("HierarchyRowTemplate");
  TOstrelUserInterface* propertyRowTemplate = Part<TOstrelUserInterface>("PropertyRowTemplate");

  // The row templates leave the visible tree; every row is a fresh instance of them. They
  // are written before the fallback theme and font are applied, which would otherwise be
  // written into them as copies (each row then making a theme of its own); every row gets
  // the fallback theme and font when it is made.
  FHierarchyRowTemplate = std::make_unique<TSerializedComponent>(ComponentToJsonString(*hierarchyRowTemplate));
  delete hierarchyRowTemplate;
  FPropertyRowTemplate = std::make_unique<TSerializedComponent>(ComponentToJsonString(*propertyRowTemplate));
  delete propertyRowTemplate;

  ApplyFallbackThemeAndFont(root);

  CheckboxShowEvenInternal->OnChange = TNotifyEvent::Make([this](TObject*) { RebuildHierarchy(); });
  ButtonHierarchyShow->OnClick = TNotifyEvent::Make([this](TObject*) { PanelToggle(RectHierarchy, true); });
  ButtonHierarchyHide->OnClick = TNotifyEvent::Make([this](TObject*) { PanelToggle(RectHierarchy, false); });
  ButtonLogShow->OnClick = TNotifyEvent::Make([this](TObject*) { PanelToggle(RectLog, true); });
  ButtonLogHide->OnClick = TNotifyEvent::Make([this](TObject*) { PanelToggle(RectLog, false); });
  ButtonPropertiesShow->OnClick = TNotifyEvent::Make([this](TObject*) {
    PanelToggle(RectProperties, true);
    // Update does not reread values while the panel is hidden, so they are brought up to date as
    // soon as it is shown.
    RefreshProperties();
  });
  ButtonPropertiesHide->OnClick = TNotifyEvent::Make([this](TObject*) { PanelToggle(RectProperties, false); });
  ButtonProfilerShow->OnClick = TNotifyEvent::Make([this](TObject*) { PanelToggle(RectProfiler, true); });
  ButtonProfilerHide->OnClick = TNotifyEvent::Make([this](TObject*) { PanelToggle(RectProfiler, false); });
  ButtonLogClear->OnClick = TNotifyEvent::Make([this](TObject*) { ClearLog(); });
  CheckboxProfilerDetailsInLog->OnChange = TNotifyEvent::Make(
      [this](TObject*) { FrameProfiler().LogSummary = CheckboxProfilerDetailsInLog->Checked(); });
  ProfilerGraph->OnRender = TUiNotifyEvent::Make(this, &TOstrelInspector::GraphRender);
  ButtonAutoSelectNothing->OnClick = TNotifyEvent::Make([this](TObject*) { SetAutoSelect(asNothing); });
  ButtonAutoSelectUi->OnClick = TNotifyEvent::Make([this](TObject*) { SetAutoSelect(asUserInterface); });
  ButtonAutoSelectTransform->OnClick = TNotifyEvent::Make([this](TObject*) { SetAutoSelect(asTransform); });

  RectProperties->SetExists(Settings.PropertiesShown);
  RectLog->SetExists(Settings.LogShown);
  RectHierarchy->SetExists(Settings.HierarchyShown);
  RectProfiler->SetExists(Settings.ProfilerShown);
  UpdateShowButtons();

  // SetOpacity ignores a value equal to FOpacity, so -1 makes the stored opacity count as a change
  // and reach the panels.
  FOpacity = -1;
  SetOpacity(Settings.Opacity);
  SliderOpacity->SetValue(FOpacity);
  // Attached after SetValue, so setting the start value does not come back through the handler.
  SliderOpacity->OnChange = TNotifyEvent::Make([this](TObject*) { SetOpacity(SliderOpacity->Value()); });

  FLogHandler = TLogEvent::Make(this, &TOstrelInspector::LogMessage);
  ApplicationProperties()->OnLog.Add(FLogHandler);
  FLogCount = 0;
  LabelLogHeader->SetCaption(Format("Log (%d)", 0));
  // Set before the replay below, as LogMessage scrolls only while this box is checked.
  CheckboxLogAutoScroll->SetChecked(true);

  // LogMessage needs the log parts, so the replay waits until they are found. Replayed messages
  // are counted as well: ten kept ones make the header read "Log (10)".
  for (const std::string& line : LogHistory) LogMessage(line);
  LogsVerticalGroup->VisibleChange(TOstrelUserInterfaceChanges{TOstrelUserInterfaceChange::chChildren});

  TOstrelFrameProfiler& profiler = FrameProfiler();
  profiler.SetEnabled(RectProfiler->Exists());
  profiler.OnSummaryAvailable = TOstrelFrameProfiler::TSummaryEvent::Make(this, &TOstrelInspector::SummaryAvailable);
  CheckboxProfilerDetailsInLog->SetChecked(profiler.LogSummary);

  FAutoSelect = asNothing;
  UpdateModeButtons();
}

TOstrelInspector::~TOstrelInspector() {
  // Detached first, so that nothing logged during the teardown reaches the widgets.
  ApplicationProperties()->OnLog.Remove(FLogHandler);
  // Ends the free notification on the selected component and drops its property rows while the
  // widgets still exist.
  Select(nullptr);
  Settings.Opacity = FOpacity;
  Settings.PropertiesShown = RectProperties->Exists();
  Settings.LogShown = RectLog->Exists();
  Settings.HierarchyShown = RectHierarchy->Exists();
  Settings.ProfilerShown = RectProfiler->Exists();
  TOstrelFrameProfiler& profiler = FrameProfiler();
  // Another inspector may have taken this single slot in the meantime; its handler then stays.
  if (profiler.OnSummaryAvailable ==
      TOstrelFrameProfiler::TSummaryEvent::Make(this, &TOstrelInspector::SummaryAvailable))
    profiler.OnSummaryAvailable = {};
  profiler.SetEnabled(false);
  FPropertyOwners.clear();
  FHierarchyRowTemplate.reset();
  FPropertyRowTemplate.reset();
}

void TOstrelInspector::PanelToggle(TOstrelUserInterface* panel, bool exists) {
  panel->SetExists(exists);
  UpdateShowButtons();
}

// A show button exists just while its panel is hidden, and the group around the buttons goes when
// all four panels are open. Call this after changing a panel's Exists.
void TOstrelInspector::UpdateShowButtons() {
  ButtonHierarchyShow->SetExists(!RectHierarchy->Exists());
  ButtonLogShow->SetExists(!RectLog->Exists());
  ButtonPropertiesShow->SetExists(!RectProperties->Exists());
  ButtonProfilerShow->SetExists(!RectProfiler->Exists());
  HorizontalGroupShow->SetExists(ButtonHierarchyShow->Exists() || ButtonLogShow->Exists() ||
                                 ButtonPropertiesShow->Exists() || ButtonProfilerShow->Exists());
}

void TOstrelInspector::UpdateModeButtons() {
  ButtonAutoSelectNothing->SetPressed(FAutoSelect == asNothing);
  ButtonAutoSelectUi->SetPressed(FAutoSelect == asUserInterface);
  ButtonAutoSelectTransform->SetPressed(FAutoSelect == asTransform);
}

void TOstrelInspector::SetAutoSelect(TAutoSelect value) {
  FAutoSelect = value;
  UpdateModeButtons();
}

void TOstrelInspector::SetOpacity(float value) {
  if (value == FOpacity) return;
  FOpacity = value;
  for (TOstrelRectangleControl* panel : {RectOptions, RectProperties, RectLog, RectProfiler, RectHierarchy})
    SetPanelAlpha(panel, value);
}

bool TOstrelInspector::Press(const TInputPressRelease& event) {
  if (TOstrelUserInterfaceFont::Press(event)) return true;
  if (event.IsKey(TKey::keyF9)) {
    // Steps to the next mode and wraps around: value 2 gives (2 + 1) % 3 = 0.
    SetAutoSelect(static_cast<TAutoSelect>((FAutoSelect + 1) % 3));
    return true;
  }
  return false;
}

void TOstrelInspector::ContainerResize(int32_t containerWidth, int32_t containerHeight) {
  TOstrelUserInterfaceFont::ContainerResize(containerWidth, containerHeight);
  if (CheckboxLogAutoScroll->Checked()) ScrollLogsToEnd();
  const float hierarchyWidth = RectHierarchy->EffectiveWidthForChildren();
  // Rows get an explicit width when they are made, so a resize has to set it again on those
  // already there.
  for (TOstrelUserInterface* row : *HierarchyRowParent) row->SetWidth(hierarchyWidth);
  const float propertiesWidth = RectProperties->EffectiveWidthForChildren();
  for (TOstrelUserInterface* row : *PropertyRowParent) row->SetWidth(propertiesWidth);
}

void TOstrelInspector::Notification(TComponent* c, TOperation operation) {
  TOstrelUserInterfaceFont::Notification(c, operation);
  // Passing true keeps SetSelected from calling into the component being freed. Clearing the
  // selection also drops the property rows that point to it.
  if (operation == TOperation::opRemove && c != nullptr && c == FSelected) SetSelected(nullptr, true);
}

// --- Hierarchy ---

bool TOstrelInspector::Shown(TComponent* c) const {
  // The null test lets callers pass a hook's result straight in. A component rejected here takes
  // its whole subtree out of the tree view, because the walks do not descend into it.
  if (c == nullptr || c == this) return false;
  return !c->ComponentStyle().Contains(TComponentStyleFlag::csTransient) || CheckboxShowEvenInternal->Checked();
}

// At depth 2, a TOstrelButton named Ok gives "- - Ok (TOstrelButton)".
std::string TOstrelInspector::RowCaption(TComponent* c, int depth) const {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "- ";
  s += c->Name();
  s += " (";
  s += c->ClassName();
  s += ')';
  return s;
}

// `add(depth, caption or empty for the component's own caption, component)` for every row.
template <class F>
void TOstrelInspector::WalkHierarchy(F& add) {
  // RebuildHierarchy makes rows and RowClick searches through this same walk, so both see
  // components by the same rules. The order of the calls to `add` is the order of the rows.
  // Without a container nothing is added.
  TOstrelContainer* container = Container();
  if (!container) return;
  TChildrenControls& controls = container->Controls();
  for (int64_t i = 0; i < controls.Count(); ++i) {
    TOstrelUserInterface* e = controls.Items(i);
    if (Shown(e)) WalkElement(e, 0, add);
  }
}

template <class F>
void TOstrelInspector::WalkNonVisual(TComponent* c, int depth, bool group, F& add) {
  auto* oc = dynamic_cast<TOstrelComponent*>(c);
  if (!oc || oc->NonVisualComponentsCount() == 0) return;
  // The heading is added with c itself, so clicking it selects the component that holds the list,
  // and the entries move one level deeper. Nested calls pass false and add no further heading.
  if (group) {
    std::string caption;
    for (int i = 0; i < depth; ++i) caption += "- ";
    add(caption + "Non-Visual Components", c);
    ++depth;
  }
  for (int64_t i = 0; i < oc->NonVisualComponentsCount(); ++i) {
    TComponent* nv = oc->NonVisualComponents(i);
    if (!Shown(nv)) continue;
    add(RowCaption(nv, depth), nv);
    WalkNonVisual(nv, depth + 1, false, add);
  }
}

template <class F>
void TOstrelInspector::WalkElement(TOstrelUserInterface* e, int depth, F& add) {
  add(RowCaption(e, depth), e);
  WalkNonVisual(e, depth + 1, true, add);
  for (int64_t i = 0; i < e->ControlsCount(); ++i) {
    TOstrelUserInterface* child = e->Controls(i);
    if (Shown(child)) WalkElement(child, depth + 1, add);
  }
  // Viewport items follow the child controls, at the same depth.
  if (TransformHooks.ViewportItems)
    if (TComponent* items = TransformHooks.ViewportItems(e); Shown(items)) WalkTransform(items, depth + 1, add);
}

template <class F>
void TOstrelInspector::WalkTransform(TComponent* t, int depth, F& add) {
  add(RowCaption(t, depth), t);
  WalkNonVisual(t, depth + 1, true, add);
  std::vector<TComponent*> list;
  if (TransformHooks.TransformBehaviors) TransformHooks.TransformBehaviors(t, list);
  // For a transform at depth 1 the heading is "- - Behaviors" and each entry starts with "- - - ".
  // The heading stands for the transform itself when clicked.
  if (!list.empty()) {
    std::string caption;
    for (int i = 0; i < depth + 1; ++i) caption += "- ";
    add(caption + "Behaviors", t);
    for (TComponent* b : list)
      if (Shown(b)) {
        add(RowCaption(b, depth + 2), b);
        WalkNonVisual(b, depth + 3, false, add);
      }
  }
  // The same list serves both hooks, so the behaviors have to go before the children are
  // collected.
  list.clear();
  if (TransformHooks.TransformChildren) TransformHooks.TransformChildren(t, list);
  for (TComponent* child : list)
    if (Shown(child)) WalkTransform(child, depth + 1, add);
}

// Rows are reused in place, with FRowsUsed as the index of the next one. If 40 rows exist and 37
// are needed now, 37 are updated and the last three deleted; working from the end leaves the
// earlier indexes alone.
void TOstrelInspector::RebuildHierarchy() {
  FRowsUsed = 0;
  auto add = [this](const std::string& caption, TComponent* c) { AddRow(caption, c); };
  WalkHierarchy(add);
  while (HierarchyRowParent->ControlsCount() > FRowsUsed)
    delete HierarchyRowParent->Controls(HierarchyRowParent->ControlsCount() - 1);
}

void TOstrelInspector::AddRow(const std::string& caption, TComponent* c) {
  TOstrelButton* row;
  if (FRowsUsed < HierarchyRowParent->ControlsCount()) {
    // The cast is unchecked: HierarchyRowParent must hold nothing but the rows made below.
    row = static_cast<TOstrelButton*>(HierarchyRowParent->Controls(FRowsUsed));
  } else {
    TComponent* made = FHierarchyRowTemplate->ComponentLoad(this);
    row = dynamic_cast<TOstrelButton*>(made);
    if (!row) {
      // The failed row already belongs to the inspector, so it is deleted here and not left until
      // the inspector goes.
      delete made;
      throw EConvertError("Invalid type cast: the hierarchy row is not a TOstrelButton");
    }
    ApplyFallbackThemeAndFont(row);
    row->OnClick = TNotifyEvent::Make(this, &TOstrelInspector::RowClick);
    row->SetCulling(true);
    row->SetWidth(RectHierarchy->EffectiveWidthForChildren());
    HierarchyRowParent->InsertFront(row);
  }
  // This runs for each row in every Update, so the caption is set only when it differs.
  if (row->Caption() != caption) row->SetCaption(caption);
  // The address is kept as a number to compare with and is not turned back into a pointer, since
  // the component may be gone by the time of a click.
  row->SetTag(reinterpret_cast<int64_t>(c));
  row->SetPressed(c != nullptr && c == FSelected);
  ++FRowsUsed;
}

void TOstrelInspector::RowClick(TObject* sender) {
  auto* row = dynamic_cast<TComponent*>(sender);
  if (!row) return;
  // The row's component may have been freed since the rows were made: select it only when
  // the hierarchy still lists it.
  const int64_t tag = row->Tag();
  TComponent* found = nullptr;
  auto check = [&](const std::string&, TComponent* c) {
    // Heading rows share the address of their component, so several matches still mean one
    // component.
    if (reinterpret_cast<int64_t>(c) == tag) found = c;
  };
  WalkHierarchy(check);
  if (found) Select(found);
}

// --- Selection and properties ---

void TOstrelInspector::Select(TComponent* component) { SetSelected(component, false); }

void TOstrelInspector::SetSelected(TComponent* component, bool oldBeingFreed) {
  // With auto-selection on, Update selects the component under the mouse again and again; this
  // return keeps the property rows from being rebuilt each time.
  if (component == FSelected) return;
  if (FSelected && !oldBeingFreed) FSelected->RemoveFreeNotification(this);
  FSelected = component;
  if (FSelected) FSelected->FreeNotification(this);
  for (TOstrelUserInterface* row : *HierarchyRowParent)
    if (auto* button = dynamic_cast<TOstrelButton*>(row))
      button->SetPressed(FSelected != nullptr && button->Tag() == reinterpret_cast<int64_t>(FSelected));
  LabelPropertiesHeader->SetCaption(FSelected ? "Properties - " + RowCaption(FSelected, 0) : "Properties");
  RebuildProperties();
}

void TOstrelInspector::RebuildProperties() {
  // Cleared even when nothing is selected now: each entry holds a raw pointer to the previous
  // selection, along with the row loaded for it.
  FPropertyOwners.clear();
  if (!FSelected) return;
  const float width = RectProperties->EffectiveWidthForChildren();
  for (const TPropertyInfo* property : AllPropertiesSorted(FSelected->ClassInfo())) {
    std::string name, value;
    if (!PropertyText(*FSelected, *property, name, value)) continue;
    // The null component owner leaves the unique_ptr in sole charge. The row is loaded into this
    // owner, so the lookups below search one row's parts and "PropName" can repeat from row to
    // row. If a check raises, the unfinished entry is released with the pointer.
    auto owner = std::make_unique<TPropertyOwner>(nullptr);
    owner->Instance = FSelected;
    owner->Property = property;
    TComponent* made = FPropertyRowTemplate->ComponentLoad(owner.get());
    owner->Row = dynamic_cast<TOstrelUserInterface*>(made);
    if (!owner->Row) throw EConvertError("Invalid type cast: the property row is not a TOstrelUserInterface");
    owner->Row->SetCulling(true);
    owner->Row->SetWidth(width);
    ApplyFallbackThemeAndFont(owner->Row);
    PropertyRowParent->InsertFront(owner->Row);
    owner->PropName = dynamic_cast<TOstrelLabel*>(FindRequiredComponent(*owner, "PropName"));
    owner->PropValue = dynamic_cast<TOstrelEdit*>(FindRequiredComponent(*owner, "PropValue"));
    if (!owner->PropName || !owner->PropValue)
      throw EConvertError("Invalid type cast: the property row parts are not a TOstrelLabel and a TOstrelEdit");
    owner->PropName->SetCaption(name);
    owner->PropValue->SetText(value);
    FPropertyOwners.push_back(std::move(owner));
  }
}

void TOstrelInspector::RefreshProperties() {
  for (const auto& owner : FPropertyOwners) {
    std::string name, value;
    // The set of rows is fixed when the selection changes. A property that can no longer be read
    // keeps its row and its last text.
    if (PropertyText(*owner->Instance, *owner->Property, name, value)) {
      if (owner->PropValue->Text() != value) owner->PropValue->SetText(value);
    } else {
      LogWarning(Format("Cannot read property %s/value, but it was possible to read it earlier",
                        owner->Property->Name));
    }
  }
}

// --- Update ---

void TOstrelInspector::Update(float secondsPassed, bool& handleInput) {
  TOstrelUserInterfaceFont::Update(secondsPassed, handleInput);
  // Walking the whole tree each time shows added, freed and renamed components without any
  // notification from them.
  RebuildHierarchy();
  TOstrelContainer* container = Container();
  if (container) LabelProfilerHeader->SetCaption("Profiler | Current FPS: " + container->Fps().ToString());
  const TKey key = container ? container->InspectorKey() : TKey::keyNone;
  LabelInspectorHelp->SetExists(key != TKey::keyNone);
  if (LabelInspectorHelp->Exists()) {
    const std::string help = "Press " + KeyToText(key) + " to hide inspector";
    if (LabelInspectorHelp->Caption() != help) LabelInspectorHelp->SetCaption(help);
  }
  TComponent* found = nullptr;
  if (FAutoSelect == asUserInterface) found = ElementUnderMouse();
  else if (FAutoSelect == asTransform) found = TransformUnderMouse();
  // Finding nothing keeps the old selection, so moving over an empty area does not clear it.
  if (found) Select(found);
  if (RectProperties->Exists()) {
    // Counts down only while the panel is shown. With updates 0.2 s apart, 0.5 falls to 0.3, 0.1
    // and -0.1, so every third one refreshes; the overshoot is not carried over.
    FPropertyRefreshCountdown -= secondsPassed;
    if (FPropertyRefreshCountdown < 0) {
      RefreshProperties();
      FPropertyRefreshCountdown = PropertyRefreshInterval;
    }
  }
}

TOstrelUserInterface* TOstrelInspector::SearchElement(TOstrelUserInterface* e, const TVector2& p, bool withBorder) {
  if (!e->Exists()) return nullptr;
  // Children are tried before e, from the last to the first, so a nested or later element wins.
  // This pass takes the children without their borders; the next one, with borders, runs only when
  // this finds nothing. As e's own rectangle is tested last, children lying outside it are still
  // found.
  for (int64_t i = e->ControlsCount() - 1; i >= 0; --i)
    if (TOstrelUserInterface* child = e->Controls(i); Shown(child))
      if (TOstrelUserInterface* r = SearchElement(child, p, false)) return r;
  for (int64_t i = e->ControlsCount() - 1; i >= 0; --i)
    if (TOstrelUserInterface* child = e->Controls(i); Shown(child))
      if (TOstrelUserInterface* r = SearchElement(child, p, true)) return r;
  const TFloatRectangle r = withBorder ? e->RenderRectWithBorder() : e->RenderRect();
  if (!r.Contains(p)) return nullptr;
  // Returning null lets the search go on to whatever lies around or behind a navigation element.
  // Its children were already tried above.
  if (TransformHooks.IsNavigation && TransformHooks.IsNavigation(e)) return nullptr;
  return e;
}

TOstrelUserInterface* TOstrelInspector::ElementUnderMouse() {
  TOstrelContainer* container = Container();
  if (!container) return nullptr;
  const TVector2 p = container->MousePosition();
  TChildrenControls& controls = container->Controls();
  for (int64_t i = controls.Count() - 1; i >= 0; --i) {
    TOstrelUserInterface* e = controls.Items(i);
    // The inspector is set to full size, so it would otherwise hide the controls it is meant to
    // examine.
    if (e == this) continue;
    if (TOstrelUserInterface* r = SearchElement(e, p, true)) return r;
  }
  return nullptr;
}

TComponent* TOstrelInspector::TransformUnderMouse() {
  if (!TransformHooks.ViewportItems || !TransformHooks.TransformPathUnderMouse) return nullptr;
  TOstrelUserInterface* e = ElementUnderMouse();
  // The element found must itself be a viewport: a button lying over one gives nothing.
  if (!e || !TransformHooks.ViewportItems(e)) return nullptr;
  std::vector<TComponent*> path;
  TransformHooks.TransformPathUnderMouse(e, Container()->MousePosition(), path);
  // Takes the first entry of the path that the tree would show, passing over transient ones unless
  // the checkbox lists them.
  for (TComponent* t : path)
    if (Shown(t)) return t;
  return nullptr;
}

// --- Log ---

void TOstrelInspector::ScrollLogsToEnd() { ScrollLogs->SetScroll(ScrollLogs->ScrollMax()); }

void TOstrelInspector::LogMessage(const std::string& text) {
  if (FInLogHandler) return;  // a line logged while adding one
  FInLogHandler = true;
  // A destructor resets the flag, so an exception while adding a message does not block the later
  // ones.
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{FInLogHandler};
  // Counts on LabelEarlierLogsRemoved holding index 0, which makes index 1 the oldest message.
  // From the 100th message on, each new one replaces an old one: after 150, 99 remain while the
  // header shows 150, because FLogCount counts the removed ones too.
  if (LogsVerticalGroup->ControlsCount() >= MaxLogChildren) {
    delete LogsVerticalGroup->Controls(1);
    LabelEarlierLogsRemoved->SetExists(true);
  }
  auto* label = new TOstrelLabel(this);
  ApplyFallbackThemeAndFont(label);
  label->SetColor(White);
  TStringList lines;
  MessageLines(text, lines);
  label->SetText(lines);
  label->SetCulling(true);
  LogsVerticalGroup->InsertFront(label);
  ++FLogCount;
  LabelLogHeader->SetCaption(Format("Log (%d)", FLogCount));
  if (CheckboxLogAutoScroll->Checked()) ScrollLogsToEnd();
}

void TOstrelInspector::ClearLog() {
  FLogCount = 0;
  LabelLogHeader->SetCaption(Format("Log (%d)", 0));
  // Goes backwards because each delete shifts the indexes after it. LabelEarlierLogsRemoved is
  // still needed by LogMessage, so it is hidden and not freed. LogHistory keeps its lines.
  for (int64_t i = LogsVerticalGroup->ControlsCount() - 1; i >= 0; --i) {
    TOstrelUserInterface* child = LogsVerticalGroup->Controls(i);
    if (child != LabelEarlierLogsRemoved) delete child;
  }
  LabelEarlierLogsRemoved->SetExists(false);
}

// --- Profiler ---

void TOstrelInspector::SummaryAvailable(TOstrelFrameProfiler* profiler) {
  TOstrelContainer* container = Container();
  // The timings come from the profiler but the FPS from the container, so without a container no
  // sample is added.
  if (!container || !profiler) return;
  FGraph.AddSample(TOstrelProfilerGraph::MakeSample(
      profiler->AverageFrameTime(), profiler->AverageMetricTime(fmRender),
      profiler->AverageMetricTime(fmRenderSwapFlush), profiler->AverageMetricTime(fmUpdate),
      profiler->AverageMetricTime(fmUpdatePhysics), container->Fps().RealFps()));
}

// Called when ProfilerGraph renders, to draw the samples gathered by SummaryAvailable.
void TOstrelInspector::GraphRender(TOstrelUserInterface* sender) { FGraph.Draw(sender->RenderRect()); }

// ---------------------------------------------------------------------------------------------
// Module state

void InitializeOstrelDebugOverlay() {
  Settings = TInspectorSettings{};
  SetInspectorFactory(CreateInspector);
  // A second call must not add a second handler, which would store each line twice.
  if (!LogHistoryHandler) {
    LogHistoryHandler = TLogEvent::Make(&KeepLogLine);
    ApplicationProperties()->OnLog.Add(LogHistoryHandler);
  }
  TOstrelConfig& config = UserConfig();
  if (SettingsConfig != &config) {
    SettingsConfig = &config;
    config.OnLoad.Add(TOstrelConfigEvent::Make(&InspectorSettingsLoad));
    config.OnSave.Add(TOstrelConfigEvent::Make(&InspectorSettingsSave));
  }
}

void FinalizeOstrelDebugOverlay() {
  SetInspectorFactory(nullptr);
  // Removed before the history is cleared, so no new line can enter it afterwards. The emptied
  // handler lets InitializeOstrelDebugOverlay register again.
  if (LogHistoryHandler) ApplicationProperties()->OnLog.Remove(LogHistoryHandler);
  LogHistoryHandler = {};
  LogHistory.clear();
  SettingsConfig = nullptr;
  TransformHooks = TInspectorTransformHooks{};
}

}  // namespace ostrel
