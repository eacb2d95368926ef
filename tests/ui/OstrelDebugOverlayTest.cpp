// The inspector overlay: its key, hierarchy, properties, log panel, modes, shared settings,
// the averaged frame-profiler times it samples, and the profiler graph on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "../glutils/OstrelGLTestContext.h"
#include "OstrelControlsTestFont.h"
#include "OstrelUITestSupport.h"
#include "base/OstrelLog.h"
#include "base/OstrelTimeUtils.h"
#include "files/OstrelConfig.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelInternalUIRendering.h"
#include "glutils/OstrelRenderContext.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelControls.h"
#include "ui/OstrelControlsScroll.h"
#include "ui/OstrelControlsSimple.h"
#include "ui/OstrelDebugOverlay.h"
#include "ui/OstrelProfilerGraph.h"
#include "ui/OstrelTheme.h"

namespace ostrel {
namespace {

using testing_ui::TLogCapture;
using testing_ui::TTestContainer;

// A component only the "Show Even Internal" listing shows.
class TTransientElement : public TOstrelUserInterface {
  OSTREL_CLASS(TTransientElement, TOstrelUserInterface)
public:
  explicit TTransientElement(TComponent* owner) : TOstrelUserInterface(owner) {
    // The transient style flag is what keeps the element out of the normal listing.
    FComponentStyle.Include(TComponentStyleFlag::csTransient);
  }
};

// A component whose one published string can stop being readable.
class TFlaky : public TOstrelComponent {
  OSTREL_CLASS(TFlaky, TOstrelComponent)
public:
  explicit TFlaky(TComponent* owner) : TOstrelComponent(owner) {}
  static inline bool Broken = false;
  std::string Mood() const {
    if (Broken) throw Exception("gone");
    return "calm";
  }
};

// Runs the inspector against an 800 x 600 container with application controls beside it. Add
// places a control, Open creates the inspector in front, Tick advances it by a tenth of a second,
// and Part, Rows and LogLineText read back what its panels show. The inspector and the top-level
// controls belong to the fixture, while the settings, the log, the frame profiler and the
// registered properties are shared by the whole process, so a test that changes them must put them
// back.
class DebugOverlayTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The log outlives a single test, so it is set up only if nothing has done so earlier; its
    // sink is static for the same reason.
    if (!LogInitialized()) InitializeLog(&LogSink);
    InitializeOstrelComponentSerialize();
    InitializeOstrelUIControls();
    InitializeOstrelControls();
    InitializeOstrelDebugOverlay();
    SetUIFont(&Font);
    // Property registration lasts for the process, so Mood is registered only by the first test
    // that gets here.
    static bool registered = false;
    if (!registered) {
      registered = true;
      RegisterProperty(TFlaky::StaticClass(), PublishedProperty("Mood", TPropertyKind::pkString, &TFlaky::Mood));
    }
    TFlaky::Broken = false;
  }
  // The inspector goes first, while the controls it watches and the font still exist; the font
  // reference is cleared before the member it points to is destroyed.
  void TearDown() override {
    Inspector.reset();
    Owned.clear();
    FinalizeOstrelDebugOverlay();
    SetUIFont(nullptr);
    FinalizeOstrelControls();  // the fallback font made for the rows goes too
  }
  TOstrelInspector* Open() {
    Inspector = std::make_unique<TOstrelInspector>(nullptr);
    // The container only refers to the inspector; the unique_ptr owns it, and resetting it closes
    // the overlay.
    Container.Controls().InsertFront(Inspector.get());
    return Inspector.get();
  }
  template <class T>
  T* Add(T* c, TOstrelUserInterface* parent = nullptr, const char* name = nullptr) {
    if (name) c->SetNameProperty(name);
    // A control given a parent is not put into Owned: its lifetime is left to the owner passed to
    // its constructor, and storing it here too would free it twice.
    if (parent) parent->InsertFront(c);
    else {
      Owned.emplace_back(c);
      Container.Controls().InsertFront(c);
    }
    return c;
  }
  template <class T>
  T* Part(const char* name) {
    // Names are looked up among the components of the inspector's design. A part of another type
    // gives null, so T must match the design.
    return dynamic_cast<T*>(FindRequiredComponent(Inspector->UIOwner(), name));
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (TOstrelUserInterface* row : *Part<TOstrelUserInterface>("HierarchyRowParent"))
      rows.push_back(static_cast<TOstrelButton*>(row)->Caption());
    return rows;
  }
  std::string LogLineText(int64_t index) {
    auto* label = static_cast<TOstrelLabel*>(Part<TOstrelVerticalGroup>("LogsVerticalGroup")->Controls(index));
    // Brackets mark a label that does not hold exactly one line, so it cannot be mistaken for the
    // expected text in a comparison.
    return label->Text().Count() == 1 ? label->Text()[0] : "<" + label->Text().Text() + ">";
  }
  void Tick() {
    bool handleInput = true;
    // The step of 0.1 s matters to the property tests, where five ticks make up the half-second
    // refresh interval.
    Inspector->Update(0.1f, handleInput);
  }

  static inline TStringStream LogSink{""};
  testing_ui::TFakeFont Font;
  TTestContainer Container{800, 600};
  std::vector<std::unique_ptr<TOstrelUserInterface>> Owned;
  std::unique_ptr<TOstrelInspector> Inspector;
};

TEST_F(DebugOverlayTest, InspectorKeyCreatesAndFreesIt) {
  auto* app = Add(new TOstrelButton(nullptr), nullptr, "App");
  const TInputPressRelease f12 = InputKey(TVector2(5, 5), TKey::keyF12, "");
  EXPECT_FALSE(Container.EventPress(f12));  // keyNone: the key is only a key
  Container.SetInspectorKey(TKey::keyF12);
  ASSERT_TRUE(Container.EventPress(f12));
  auto* inspector = dynamic_cast<TOstrelInspector*>(Container.Inspector());
  ASSERT_NE(inspector, nullptr);
  EXPECT_EQ(Container.Controls().Items(Container.Controls().Count() - 1), inspector);
  EXPECT_TRUE(inspector->FullSize());
  EXPECT_TRUE(inspector->KeepInFront());
  EXPECT_EQ(InspectorDesignText().substr(0, 1), "{");
  EXPECT_NE(InspectorDesignText().find("\r\n"), std::string_view::npos);
  // A control added later still goes behind it.
  Add(new TOstrelLabel(nullptr), nullptr, "Later");
  EXPECT_EQ(Container.Controls().Items(Container.Controls().Count() - 1), inspector);
  // The same key closes the inspector again and leaves only the two application controls, in their
  // old order.
  ASSERT_TRUE(Container.EventPress(f12));
  EXPECT_EQ(Container.Inspector(), nullptr);
  EXPECT_EQ(Container.Controls().IndexOf(app), 0);
  EXPECT_EQ(Container.Controls().Count(), 2);
}

TEST_F(DebugOverlayTest, HierarchyRowsAndInternalComponents) {
  Open();
  Tick();
  EXPECT_TRUE(Rows().empty());  // the inspector never lists itself

  auto* group = Add(new TOstrelUserInterface(nullptr), nullptr, "Group1");
  auto* panel = Add(new TOstrelUserInterface(group), group, "Panel1");
  Add(new TOstrelButton(group), panel, "Button1");
  auto* timer = new TOstrelComponent(group);
  timer->SetNameProperty("Timer1");
  // A component without a visual side is listed under a heading of its own, ahead of the child
  // controls.
  group->AddNonVisualComponent(timer);
  Add(new TTransientElement(group), group, "Hidden1");
  Tick();
  const std::vector<std::string> visible = {"Group1 (TOstrelUserInterface)", "- Non-Visual Components",
                                            "- - Timer1 (TOstrelComponent)", "- Panel1 (TOstrelUserInterface)",
                                            "- - Button1 (TOstrelButton)"};
  EXPECT_EQ(Rows(), visible);

  // Rows are reused from frame to frame.
  auto* rowParent = Part<TOstrelUserInterface>("HierarchyRowParent");
  TOstrelUserInterface* firstRow = rowParent->Controls(0);
  Tick();
  EXPECT_EQ(rowParent->Controls(0), firstRow);

  auto* internal = Part<TOstrelCheckbox>("CheckboxShowEvenInternal");
  internal->SetChecked(true);
  // Assigning Checked does not fire OnChange, so the handler is called by hand, as a click would
  // do.
  internal->OnChange(internal);
  std::vector<std::string> all = visible;
  all.push_back("- Hidden1 (TTransientElement)");
  EXPECT_EQ(Rows(), all);
  internal->SetChecked(false);
  internal->OnChange(internal);
  EXPECT_EQ(Rows(), visible);  // removed at once, not at the next frame

  // Clicking a row selects its component; a row whose component was freed selects nothing.
  static_cast<TOstrelButton*>(rowParent->Controls(4))->DoClick();
  ASSERT_NE(Inspector->Selected(), nullptr);
  EXPECT_EQ(Inspector->Selected()->Name(), "Button1");
  EXPECT_TRUE(static_cast<TOstrelButton*>(rowParent->Controls(4))->Pressed());
  EXPECT_FALSE(static_cast<TOstrelButton*>(rowParent->Controls(3))->Pressed());
  // No tick follows the deletion, so row 2 is still there for Timer1; clicking it must notice the
  // freed component and keep the old selection.
  delete timer;
  static_cast<TOstrelButton*>(rowParent->Controls(2))->DoClick();
  EXPECT_EQ(Inspector->Selected()->Name(), "Button1");
}

TEST_F(DebugOverlayTest, TransformsListedAndPickedThroughTheSceneHooks) {
  // Stand-ins for the scene side: one viewport element showing a root transform with a child
  // and a behaviour, and a pick that hits a transient transform below the child.
  static TComponent *viewport, *root, *child, *behavior, *hidden;
  TComponent holder(nullptr);
  auto* view = Add(new TOstrelUserInterface(nullptr), nullptr, "Viewport1");
  view->SetWidth(800);
  view->SetHeight(600);
  viewport = view;
  root = new TComponent(&holder);
  root->SetNameProperty("Items");
  child = new TComponent(&holder);
  child->SetNameProperty("Car");
  behavior = new TComponent(&holder);
  behavior->SetNameProperty("Steering");
  hidden = new TTransientElement(&holder);
  // The lambdas capture nothing and reach the test's objects through static pointers, which are
  // assigned before the hooks are installed.
  TInspectorTransformHooks& hooks = InspectorTransformHooks();
  hooks.ViewportItems = [](TOstrelUserInterface* e) -> TComponent* { return e == viewport ? root : nullptr; };
  hooks.TransformChildren = [](TComponent* t, std::vector<TComponent*>& list) {
    if (t == root) list.push_back(child);
  };
  hooks.TransformBehaviors = [](TComponent* t, std::vector<TComponent*>& list) {
    if (t == child) list.push_back(behavior);
  };
  hooks.TransformPathUnderMouse = [](TOstrelUserInterface*, const TVector2&, std::vector<TComponent*>& path) {
    // The path runs from the innermost transform outwards. The first entry is transient and has no
    // row, so picking has to move on to Car.
    path = {hidden, child, root};
  };
  Open();
  Tick();
  const std::vector<std::string> rows = {"Viewport1 (TOstrelUserInterface)", "- Items (TComponent)",
                                         "- - Car (TComponent)", "- - - Behaviors", "- - - - Steering (TComponent)"};
  EXPECT_EQ(Rows(), rows);

  Inspector->SetAutoSelect(TOstrelInspector::asTransform);
  Tick();
  EXPECT_EQ(Inspector->Selected(), child);  // the first shown transform on the path
  Inspector->SetAutoSelect(TOstrelInspector::asUserInterface);
  Tick();
  EXPECT_EQ(Inspector->Selected(), view);
}

TEST_F(DebugOverlayTest, ElementUnderTheMouse) {
  auto* back = Add(new TOstrelUserInterface(nullptr), nullptr, "Back");
  back->SetWidth(400);
  back->SetHeight(400);
  auto* button = Add(new TOstrelButton(back), back, "Front");
  button->SetAutoSize(false);
  button->SetLeft(100);
  button->SetBottom(100);
  button->SetWidth(50);
  button->SetHeight(50);
  Open();
  // (120, 120) is inside both controls, as the button covers 100 to 150 each way, and the inner
  // one has to win. (300, 300) is only in Back, and (700, 500) is in neither.
  Container.Mouse = TVector2(120, 120);
  Tick();
  EXPECT_EQ(Inspector->Selected(), nullptr);  // mode "Nothing"
  Inspector->SetAutoSelect(TOstrelInspector::asUserInterface);
  Tick();
  EXPECT_EQ(Inspector->Selected(), button);
  Container.Mouse = TVector2(300, 300);
  Tick();
  EXPECT_EQ(Inspector->Selected(), back);
  Container.Mouse = TVector2(700, 500);
  Tick();
  EXPECT_EQ(Inspector->Selected(), back);  // nothing found: the selection stays
  Inspector->SetAutoSelect(TOstrelInspector::asTransform);
  // Cleared first, because a search that finds nothing keeps the old selection and Back would
  // still be there.
  Inspector->Select(nullptr);
  Container.Mouse = TVector2(120, 120);
  Tick();
  EXPECT_EQ(Inspector->Selected(), nullptr);  // no scene side: no transform is ever found
}

TEST_F(DebugOverlayTest, PropertiesSortedWithoutSetsAndEvents) {
  auto* button = Add(new TOstrelButton(nullptr), nullptr, "Button1");
  Open();
  Inspector->Select(button);
  EXPECT_EQ(Part<TOstrelLabel>("LabelPropertiesHeader")->Caption(), "Properties - Button1 (TOstrelButton)");
  std::vector<std::string> names, expected;
  for (const auto& owner : Inspector->PropertyOwners()) names.push_back(owner->PropName->Caption());
  for (const TPropertyInfo* p : AllPropertiesSorted(button->ClassInfo()))
    if (p->Kind != TPropertyKind::pkSet && p->Kind != TPropertyKind::pkMethod) expected.push_back(p->Name);
  ASSERT_FALSE(names.empty());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));  // std::string compares bytes
  EXPECT_EQ(std::find(names.begin(), names.end(), "OnClick"), names.end());
  EXPECT_EQ(names.size(), Inspector->PropertyOwners().size());
  // Rows share the fallback theme rather than carrying copies of it.
  for (const auto& owner : Inspector->PropertyOwners())
    for (int64_t i = 0; i < owner->ComponentCount(); ++i)
      EXPECT_FALSE(owner->Components(i)->InheritsFrom(TOstrelTheme::StaticClass()));
  EXPECT_EQ(Inspector->PropertyOwners().front()->PropValue->CustomTheme(), FallbackTheme());
  auto caption = std::find(names.begin(), names.end(), "Caption");
  ASSERT_NE(caption, names.end());
  // Values are refreshed twice a second, the first time at the first frame.
  button->SetCaption("Go");
  Tick();
  EXPECT_EQ(Inspector->PropertyOwners()[caption - names.begin()]->PropValue->Text(), "Go");
  button->SetCaption("Stop");
  // Only 0.1 s has passed since the refresh, so the row still shows the old text.
  Tick();
  EXPECT_EQ(Inspector->PropertyOwners()[caption - names.begin()]->PropValue->Text(), "Go");
  // Five more ticks bring the time since the refresh to 0.6 s, past the half second.
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(Inspector->PropertyOwners()[caption - names.begin()]->PropValue->Text(), "Stop");
}

TEST_F(DebugOverlayTest, PasswordIsShownMasked) {
  auto* edit = Add(new TOstrelEdit(nullptr), nullptr, "Secret1");
  edit->SetPasswordChar('*');
  edit->SetText("p\xC3\xA4ss");  // four characters, five bytes
  Open();
  Inspector->Select(edit);
  const auto text = [&] {
    for (const auto& owner : Inspector->PropertyOwners())
      if (owner->PropName->Caption() == "Text") return owner->PropValue->Text();
    return std::string("<none>");
  };
  // One mask character stands for one character of text, not for one byte.
  EXPECT_EQ(text(), "****");
  edit->SetText("new");
  Inspector->RefreshProperties();
  EXPECT_EQ(text(), "***");
  edit->SetPasswordChar(0);
  Inspector->RefreshProperties();
  EXPECT_EQ(text(), "new");
}

TEST_F(DebugOverlayTest, FreedSelectionAndUnreadableProperty) {
  auto* button = new TOstrelButton(nullptr);
  Add(button, nullptr, "Button1");
  Open();
  Inspector->Select(button);
  EXPECT_FALSE(Inspector->PropertyOwners().empty());
  Owned.clear();  // frees the button
  // The inspector learns of the destruction at once: no tick lies between freeing the button and
  // the empty selection, header and rows.
  EXPECT_EQ(Inspector->Selected(), nullptr);
  EXPECT_EQ(Part<TOstrelLabel>("LabelPropertiesHeader")->Caption(), "Properties");
  EXPECT_TRUE(Inspector->PropertyOwners().empty());
  EXPECT_EQ(Part<TOstrelUserInterface>("PropertyRowParent")->ControlsCount(), 0);

  TFlaky flaky(nullptr);
  flaky.SetNameProperty("Flaky1");
  Inspector->Select(&flaky);
  // The pointer refers to a row owned by the inspector and is good only while the same component
  // stays selected and its rows are kept.
  const auto* mood = [&]() -> const TOstrelInspector::TPropertyOwner* {
    for (const auto& owner : Inspector->PropertyOwners())
      if (owner->PropName->Caption() == "Mood") return owner.get();
    return nullptr;
  }();
  ASSERT_NE(mood, nullptr);
  EXPECT_EQ(mood->PropValue->Text(), "calm");
  TLogCapture log;
  // From here the getter throws. The refresh has to catch that, warn once and leave the last value
  // in place, so one unreadable property cannot stop the overlay.
  TFlaky::Broken = true;
  Inspector->RefreshProperties();
  EXPECT_EQ(log.Count("Cannot read property Mood/value, but it was possible to read it earlier"), 1);
  EXPECT_EQ(mood->PropValue->Text(), "calm");
  // The component is a local and dies before TearDown closes the inspector, so it is deselected
  // while it still exists.
  Inspector->Select(nullptr);
}

TEST_F(DebugOverlayTest, LogPanelKeepsTheNewestLines) {
  for (int i = 1; i <= 12; ++i) LogLine(Format("early %d", i));
  Open();
  auto* group = Part<TOstrelVerticalGroup>("LogsVerticalGroup");
  auto* hidden = Part<TOstrelLabel>("LabelEarlierLogsRemoved");
  auto* header = Part<TOstrelLabel>("LabelLogHeader");
  // The last ten lines logged before it opened are replayed, oldest first.
  EXPECT_EQ(header->Caption(), "Log (10)");
  // Ten replayed lines plus the label about removed lines, which keeps index 0 even while hidden;
  // log lines therefore start at index 1.
  EXPECT_EQ(group->ControlsCount(), 11);
  EXPECT_EQ(LogLineText(1), "early 3");

  Inspector->ClearLog();
  EXPECT_EQ(header->Caption(), "Log (0)");
  EXPECT_EQ(group->ControlsCount(), 1);
  for (int i = 1; i <= 150; ++i) LogLine(Format("line %d", i));
  EXPECT_EQ(header->Caption(), "Log (150)");
  // The group is capped at 100 children including that label, so 99 lines remain: 150 - 99 + 1 =
  // 52 is the oldest. The header goes on counting every line logged since the last clear.
  EXPECT_EQ(group->ControlsCount(), 100);
  EXPECT_EQ(group->Controls(0), hidden);
  EXPECT_TRUE(hidden->Exists());
  EXPECT_EQ(LogLineText(1), "line 52");
  EXPECT_EQ(LogLineText(99), "line 150");

  Inspector->ClearLog();
  EXPECT_FALSE(hidden->Exists());
  // One hundred lines are already one too many, since the label takes a place: "again 1" is
  // dropped and the label appears.
  for (int i = 1; i <= 100; ++i) LogLine(Format("again %d", i));
  EXPECT_EQ(group->Controls(0), hidden);
  EXPECT_TRUE(hidden->Exists());
  EXPECT_EQ(LogLineText(1), "again 2");
  EXPECT_EQ(Inspector->LogCount(), 100);

  // Line breaks split a message; an empty message is one empty line.
  Inspector->ClearLog();
  LogLine("one\ntwo");
  LogLine("");
  EXPECT_EQ(static_cast<TOstrelLabel*>(group->Controls(1))->Text().Count(), 2);
  EXPECT_EQ(static_cast<TOstrelLabel*>(group->Controls(2))->Text().Count(), 1);
}

TEST_F(DebugOverlayTest, LogLineWrittenWhileAddingOneIsDropped) {
  Open();
  Inspector->ClearLog();
  auto* group = Part<TOstrelVerticalGroup>("LogsVerticalGroup");
  int nested = 0;
  // Adding a line changes the group, and this handler answers by logging again. Without a guard
  // each of these lines would add another and recurse without end, so a line logged during an
  // addition is dropped from the panel.
  group->OnVisibleChange = TOstrelUserInterfaceChangeEvent::Make(
      [&](TOstrelUserInterface*, TOstrelUserInterfaceChanges, bool) {
        ++nested;
        LogWarning("written while a line is added");
      });
  LogLine("outer");
  // The handler holds a reference to the local counter and must be gone before that leaves scope.
  group->OnVisibleChange = {};
  EXPECT_GT(nested, 0);
  EXPECT_EQ(Inspector->LogCount(), 1);
  EXPECT_EQ(LogLineText(1), "outer");
}

TEST_F(DebugOverlayTest, F9CyclesTheSelectionModes) {
  Open();
  auto* nothing = Part<TOstrelButton>("ButtonAutoSelectNothing");
  auto* ui = Part<TOstrelButton>("ButtonAutoSelectUi");
  auto* transform = Part<TOstrelButton>("ButtonAutoSelectTransform");
  const struct {
    TOstrelInspector::TAutoSelect Mode;
    bool Nothing, Ui, Transform;
  } steps[] = {{TOstrelInspector::asUserInterface, false, true, false},
               {TOstrelInspector::asTransform, false, false, true},
               {TOstrelInspector::asNothing, true, false, false}};
  EXPECT_TRUE(nothing->Pressed());
  for (const auto& s : steps) {
    EXPECT_TRUE(Container.EventPress(InputKey(TVector2(400, 300), TKey::keyF9, "")));
    EXPECT_EQ(Inspector->AutoSelect(), s.Mode);
    EXPECT_EQ(nothing->Pressed(), s.Nothing);
    EXPECT_EQ(ui->Pressed(), s.Ui);
    EXPECT_EQ(transform->Pressed(), s.Transform);
  }
  EXPECT_FALSE(Container.EventPress(InputKey(TVector2(400, 300), TKey::keyF8, "")));
}

TEST_F(DebugOverlayTest, ShowButtonsAndHelp) {
  Open();
  // The three arrays run in parallel: index i names a panel, the button that hides it and the one
  // that brings it back.
  const char* panels[] = {"RectHierarchy", "RectLog", "RectProperties", "RectProfiler"};
  const char* hide[] = {"ButtonHierarchyHide", "ButtonLogHide", "ButtonPropertiesHide", "ButtonProfilerHide"};
  const char* show[] = {"ButtonHierarchyShow", "ButtonLogShow", "ButtonPropertiesShow", "ButtonProfilerShow"};
  auto* group = Part<TOstrelUserInterface>("HorizontalGroupShow");
  // The group of show buttons exists only while at least one panel is hidden.
  EXPECT_FALSE(group->Exists());
  for (const char* name : hide) Part<TOstrelButton>(name)->DoClick();
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(Part<TOstrelUserInterface>(panels[i])->Exists()) << panels[i];
    EXPECT_TRUE(Part<TOstrelButton>(show[i])->Exists()) << show[i];
  }
  EXPECT_TRUE(group->Exists());
  Part<TOstrelButton>("ButtonLogShow")->DoClick();
  EXPECT_TRUE(Part<TOstrelUserInterface>("RectLog")->Exists());
  EXPECT_FALSE(Part<TOstrelButton>("ButtonLogShow")->Exists());
  for (const char* name : show) Part<TOstrelButton>(name)->DoClick();
  EXPECT_FALSE(group->Exists());

  auto* help = Part<TOstrelLabel>("LabelInspectorHelp");
  Tick();
  EXPECT_FALSE(help->Exists());  // keyNone
  Container.SetInspectorKey(TKey::keyF12);
  Tick();
  EXPECT_TRUE(help->Exists());
  EXPECT_EQ(help->Caption(), "Press F12 to hide inspector");
  EXPECT_EQ(Part<TOstrelLabel>("LabelProfilerHeader")->Caption().rfind("Profiler | Current FPS: ", 0), 0u);
}

TEST_F(DebugOverlayTest, OpacityAndPanelsPersist) {
  const std::string url = (std::filesystem::temp_directory_path() /
                           ("ostrel-debug-overlay-" + std::to_string(::getpid()) + ".conf")).string();
  // The configuration starts empty but tied to this file, so Save later writes there and not to
  // the user's own settings.
  UserConfig().LoadEmpty(url);
  Open();
  const char* panels[] = {"RectOptions", "RectProperties", "RectLog", "RectProfiler", "RectHierarchy"};
  EXPECT_FLOAT_EQ(Inspector->Opacity(), 0.9f);
  auto* slider = Part<TOstrelFloatSlider>("SliderOpacity");
  EXPECT_FLOAT_EQ(slider->Value(), 0.9f);
  slider->SetValue(0.5f);
  // DoChange raises the event through which the slider's value reaches the panels, as the alpha of
  // their colour.
  slider->DoChange();
  for (const char* name : panels) EXPECT_FLOAT_EQ(Part<TOstrelRectangleControl>(name)->Color().Data[3], 0.5f) << name;
  Part<TOstrelButton>("ButtonLogHide")->DoClick();
  Part<TOstrelButton>("ButtonProfilerHide")->DoClick();
  Inspector.reset();

  // Closing and reopening keeps them.
  Open();
  EXPECT_FLOAT_EQ(Inspector->Opacity(), 0.5f);
  EXPECT_FLOAT_EQ(Part<TOstrelFloatSlider>("SliderOpacity")->Value(), 0.5f);
  EXPECT_FALSE(Part<TOstrelUserInterface>("RectLog")->Exists());
  EXPECT_FALSE(Part<TOstrelUserInterface>("RectProfiler")->Exists());
  EXPECT_TRUE(Part<TOstrelUserInterface>("RectHierarchy")->Exists());
  EXPECT_FALSE(FrameProfiler().Enabled());  // the profiler panel was hidden at construction
  Inspector.reset();

  // And the user configuration keeps them across runs.
  UserConfig().Save();
  // Memory is reset to the defaults between Save and Load, so what is read afterwards can only
  // come from the file.
  InspectorSettings() = TInspectorSettings{};
  UserConfig().Load(url);
  EXPECT_FLOAT_EQ(InspectorSettings().Opacity, 0.5f);
  EXPECT_FALSE(InspectorSettings().LogShown);
  EXPECT_FALSE(InspectorSettings().ProfilerShown);
  EXPECT_TRUE(InspectorSettings().PropertiesShown);
  EXPECT_TRUE(InspectorSettings().HierarchyShown);
  // Settings and configuration are shared by the process, so the defaults are put back for the
  // tests that follow.
  InspectorSettings() = TInspectorSettings{};
  UserConfig().LoadEmpty(url);
  std::filesystem::remove(url);
}

TEST_F(DebugOverlayTest, ProfilerSummariesBecomeGraphSamples) {
  TOstrelFrameProfiler& profiler = FrameProfiler();
  profiler.SummaryInterval = 3;
  Open();
  EXPECT_TRUE(profiler.Enabled());
  // The first FinishFrame ends frame 0, which makes no summary; the ten calls end frames 0 to 9,
  // and one sample arrives at each of 3, 6 and 9.
  for (int i = 0; i < 10; ++i) profiler.FinishFrame();  // summaries at frames 3, 6 and 9
  EXPECT_EQ(Inspector->Graph().Count(), 3);
  Inspector.reset();
  // Closing the inspector switches the profiler off and detaches the event; a handler left behind
  // would point into freed memory.
  EXPECT_FALSE(profiler.Enabled());
  EXPECT_FALSE(profiler.OnSummaryAvailable);
  profiler.SummaryInterval = 60;
}

// Busy-waits so that each frame lasts a different, measurable time.
void Spin(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
  }
}

TEST(FrameProfilerAverage, MeanOfTheLastIntervalOfFrames) {
  TOstrelFrameProfiler profiler;
  profiler.SetEnabled(true);
  std::vector<double> frames, renders;
  std::vector<std::pair<double, double>> averages;  // (frame, render) over the last 3
  profiler.SummaryInterval = 1;
  profiler.OnSummaryAvailable = TOstrelFrameProfiler::TSummaryEvent::Make([&](TOstrelFrameProfiler* p) {
    frames.push_back(p->FrameTime());
    renders.push_back(p->MetricTime(fmRender));
    // Averages cover the last SummaryInterval frames, so the interval is raised to 3 for the two
    // calls and put back to 1 to keep a summary coming for each frame.
    p->SummaryInterval = 3;
    averages.emplace_back(p->AverageFrameTime(), p->AverageMetricTime(fmRender));
    p->SummaryInterval = 1;
  });
  profiler.FinishFrame();  // starts frame 1 (frame 0 never makes a summary)
  for (int i = 1; i <= 5; ++i) {
    profiler.Start(fmRender);
    // Growing render times, 0.5 ms to 2.5 ms, make the frames differ, so an average over the wrong
    // three frames would show.
    Spin(0.0005 * i);
    profiler.Stop(fmRender);
    Spin(0.0005);
    profiler.FinishFrame();
  }
  ASSERT_EQ(frames.size(), 5u);
  // The first summaries average over the frames held so far (frame 0 counts, with 0 seconds).
  EXPECT_DOUBLE_EQ(averages[0].first, (0 + frames[0]) / 2);
  for (size_t k = 2; k < 5; ++k) {
    EXPECT_DOUBLE_EQ(averages[k].first, (frames[k - 2] + frames[k - 1] + frames[k]) / 3) << k;
    EXPECT_DOUBLE_EQ(averages[k].second, (renders[k - 2] + renders[k - 1] + renders[k]) / 3) << k;
  }
  // Each frame lasts at least its spins, within the clocks' resolution (a loaded machine can
  // only make it longer).
  for (size_t k = 0; k < 5; ++k) {
    // Entry k belongs to i = k + 1, which spins for 0.0005 x (k + 1) inside the render metric and
    // 0.0005 outside it: at least 1 ms of frame for k = 0, with 10% allowed.
    EXPECT_GE(frames[k], 0.9 * 0.0005 * (k + 2)) << k;
    EXPECT_GE(renders[k], 0.9 * 0.0005 * (k + 1)) << k;
  }
  // An index one past the last metric gives 0 instead of reading outside the table.
  EXPECT_EQ(profiler.AverageMetricTime(static_cast<TFrameMetric>(FrameMetricCount)), 0);
}

// The profiler graph on screen: four stacked bands and the green frames-per-second line.
TEST(ProfilerGraphScreen, BandsAndFpsLine) {
  testing_gl::TGLTestContext context(200, 100);
  OSTREL_REQUIRE_GL(context);
  TRenderContext render;
  // Drawing goes through the global RenderContext, which points to a local here and is therefore
  // cleared after the last draw.
  RenderContext = &render;
  render.SetViewport(Rectangle(0, 0, 200, 100));
  SetOrthoProjection(FloatRectangle(0, 0, 200, 100));
  render.Clear({TClearBuffer::cbColor}, Vector4(0, 0, 0, 1));
  TOstrelProfilerGraph graph;
  // Frames of 10 ms: update 2 ms of which physics 1 ms, render 4 ms of which swap 2 ms;
  // cumulative heights 0.2 (swap), 0.4 (render), 0.5 (physics), 0.6 (update); 60 FPS at 0.5,
  // then 30 FPS (0.25) for the second half.
  for (int i = 0; i < 100; ++i)
    graph.AddSample(TOstrelProfilerGraph::MakeSample(0.010, 0.004, 0.002, 0.002, 0.001, i < 50 ? 60 : 30));
  // One hundred samples fill the graph from edge to edge, so x = 40 lies among the 60 FPS samples
  // and x = 160 among the 30 FPS ones.
  graph.Draw(FloatRectangle(0, 0, 200, 100));
  RenderContext = nullptr;
  // Over 100 rows the bands end at 20, 40, 50 and 60, and the sampled rows are kept off the edges
  // and off the FPS line, which runs at 50 on the left and 25 on the right.
  const struct {
    int X, Y;
    int R, G, B;
  } expected[] = {
      {40, 10, 176, 176, 255},  // swap
      {40, 30, 102, 102, 255},  // render
      {40, 45, 122, 122, 0},    // physics
      {40, 55, 255, 255, 0},    // update
      {40, 80, 0, 0, 0},        // above the bands
      {160, 10, 176, 176, 255},
      {160, 58, 255, 255, 0},
  };
  for (const auto& e : expected) {
    const TVector4Byte p = context.Pixel(e.X, e.Y);
    EXPECT_NEAR(p.Data[0], e.R, 2) << e.X << "," << e.Y;
    EXPECT_NEAR(p.Data[1], e.G, 2) << e.X << "," << e.Y;
    EXPECT_NEAR(p.Data[2], e.B, 2) << e.X << "," << e.Y;
  }
  // The line: green near mid-height on the left, near a quarter of the height on the right.
  const auto greenRowNear = [&](int x, int y) {
    // The line is thin and may land a row or two off, so five rows are searched; strong green with
    // little red and blue sets it apart from the yellow and blue bands.
    for (int dy = -2; dy <= 2; ++dy) {
      const TVector4Byte p = context.Pixel(x, y + dy);
      if (p.Data[1] > 150 && p.Data[0] < 40 && p.Data[2] < 40) return true;
    }
    return false;
  };
  EXPECT_TRUE(greenRowNear(40, 50));
  EXPECT_TRUE(greenRowNear(160, 25));
  EXPECT_FALSE(greenRowNear(40, 25));
  EXPECT_FALSE(greenRowNear(160, 50));
}

// The whole overlay drawn over an application: translucent panels, and the profiler panel's
// graph hooked to its element.
TEST(DebugOverlayScreen, DrawsPanelsAndGraph) {
  // Held by pointer so that the context can be destroyed at a chosen point of the teardown, not at
  // the end of the test.
  auto context = std::make_unique<testing_gl::TGLTestContext>(800, 600);
  if (!context->Valid()) GTEST_SKIP() << "No OpenGL context: " << context->Failure();
  ApplicationProperties()->_GLContextOpen();
  InitializeOstrelGLImages();
  InstallUIRenderHooks();
  InitializeOstrelComponentSerialize();
  InitializeOstrelUIControls();
  InitializeOstrelControls();
  InitializeOstrelDebugOverlay();
  testing_ui::TFakeFont font;
  SetUIFont(&font);
  {
    // The container takes its size from these overrides, which match the 800 x 600 context, so
    // container coordinates are also pixels.
    class TSurface : public TOstrelContainer {
    public:
      TSurface() : TOstrelContainer(nullptr) {}
      int32_t Width() const override { return 800; }
      int32_t Height() const override { return 600; }
    } surface;
    surface.SetBackgroundColor(Vector4(0, 0, 0, 1));
    surface.SetInspectorKey(TKey::keyF12);
    ASSERT_TRUE(surface.EventPress(InputKey(TVector2(5, 5), TKey::keyF12, "")));
    auto* inspector = dynamic_cast<TOstrelInspector*>(surface.Inspector());
    ASSERT_NE(inspector, nullptr);
    TOstrelFrameProfiler& profiler = FrameProfiler();
    profiler.SummaryInterval = 1;
    for (int i = 0; i < 11; ++i) profiler.FinishFrame();  // ten samples at the default 60 FPS
    profiler.SummaryInterval = 60;
    ASSERT_EQ(inspector->Graph().Count(), 10);
    surface.EventRender();
    surface.EventRender();
    // The options panel at the bottom left: grey 0.267 at alpha 0.9 over black.
    const TVector4Byte options = context->Pixel(100, 20);
    // 0.267 x 0.9 x 255 is about 61.
    EXPECT_NEAR(options.Data[0], 61, 3);
    EXPECT_NEAR(options.Data[2], 61, 3);
    // The FPS line runs at mid-height of the graph over its left part only.
    auto* graph = dynamic_cast<TOstrelUserInterface*>(FindRequiredComponent(inspector->UIOwner(), "ProfilerGraph"));
    const TFloatRectangle r = graph->RenderRect();
    ASSERT_GT(r.Width, 100);
    const auto green = [&](float x) {
      for (int dy = -2; dy <= 2; ++dy) {
        const TVector4Byte p = context->Pixel(static_cast<int>(x), static_cast<int>(r.Bottom + r.Height / 2) + dy);
        if (p.Data[1] > 150 && p.Data[0] < 60 && p.Data[2] < 60) return true;
      }
      return false;
    };
    // Ten samples span 9 of the 99 steps across the graph, so half of that, about 4.5% of the
    // width, is in the middle of the line; at 80% nothing has been drawn.
    EXPECT_TRUE(green(r.Left + 0.5f * r.Width * 9 / 99));
    EXPECT_FALSE(green(r.Left + 0.8f * r.Width));
    // Closing by the key frees the inspector while the surface, the font and the context are
    // alive.
    ASSERT_TRUE(surface.EventPress(InputKey(TVector2(5, 5), TKey::keyF12, "")));
  }
  // The overlay goes before the font and the controls it uses, the themes before the context is
  // destroyed, and the shared GL images last.
  FinalizeOstrelDebugOverlay();
  SetUIFont(nullptr);
  FinalizeOstrelControls();
  FinalizeOstrelComponentSerialize();
  FreeThemes();
  context.reset();
  FinalizeOstrelGLImages();
}

}  // namespace
}  // namespace ostrel
