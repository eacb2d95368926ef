// The inspector overlay: the per-frame rebuild of the hierarchy over 2,000 components (rows
// reused), and log lines arriving in the log panel once it holds its 99 lines.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/OstrelLog.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelControls.h"
#include "ui/OstrelDebugOverlay.h"
#include "ui/OstrelUIContainer.h"

using namespace ostrel;

namespace {

class TBenchContainer : public TOstrelContainer {
public:
  TBenchContainer() : TOstrelContainer(nullptr) {}
  int32_t Width() const override { return 1600; }
  int32_t Height() const override { return 900; }
  TVector2 MousePosition() const override { return TVector2(800, 450); }
};

void StartModules() {
  static bool started = false;
  if (started) return;
  started = true;
  static TStringStream sink("");
  if (!LogInitialized()) InitializeLog(&sink);
  InitializeOstrelComponentSerialize();
  InitializeOstrelUIControls();
  InitializeOstrelControls();
  InitializeOstrelDebugOverlay();
}

struct TScene {
  TBenchContainer Container;
  TComponent Owner{nullptr};
  std::unique_ptr<TOstrelInspector> Inspector;
  // 100 groups of one element with 19 buttons: 2,000 components listed.
  TScene() {
    int n = 0;
    for (int g = 0; g < 100; ++g) {
      auto* group = new TOstrelUserInterface(&Owner);
      group->SetNameProperty("Group" + std::to_string(++n));
      for (int b = 0; b < 19; ++b) {
        auto* button = new TOstrelButton(&Owner);
        button->SetNameProperty("Button" + std::to_string(++n));
        group->InsertFront(button);
      }
      Container.Controls().InsertFront(group);
    }
    Inspector = std::make_unique<TOstrelInspector>(nullptr);
    Container.Controls().InsertFront(Inspector.get());
  }
  ~TScene() { Inspector.reset(); }
};

void BM_RebuildHierarchy2000(benchmark::State& state) {
  StartModules();
  TScene scene;
  scene.Inspector->RebuildHierarchy();  // the rows are made once
  for (auto _ : state) scene.Inspector->RebuildHierarchy();
  state.SetItemsProcessed(state.iterations() * 2000);
  state.counters["rows"] = static_cast<double>(
      dynamic_cast<TOstrelUserInterface*>(FindRequiredComponent(scene.Inspector->UIOwner(), "HierarchyRowParent"))
          ->ControlsCount());
}
BENCHMARK(BM_RebuildHierarchy2000)->Unit(benchmark::kMicrosecond);

// The whole per-frame update of the inspector over the same scene (hierarchy, headers, help).
void BM_InspectorUpdate2000(benchmark::State& state) {
  StartModules();
  TScene scene;
  bool handleInput = true;
  scene.Inspector->Update(0.016f, handleInput);
  for (auto _ : state) {
    handleInput = true;
    scene.Inspector->Update(0.016f, handleInput);
  }
}
BENCHMARK(BM_InspectorUpdate2000)->Unit(benchmark::kMicrosecond);

// One log line into a full log panel (the oldest line freed, a label made and added); at
// 10,000 lines a second a line must cost well below 100 microseconds.
void BM_LogLineIntoPanel(benchmark::State& state) {
  StartModules();
  TBenchContainer container;
  auto inspector = std::make_unique<TOstrelInspector>(nullptr);
  container.Controls().InsertFront(inspector.get());
  for (int i = 0; i < 100; ++i) LogLine("Bench", "warming up the panel");
  int64_t n = 0;
  for (auto _ : state) LogLine("Bench", "line number " + std::to_string(++n));
  state.SetItemsProcessed(state.iterations());
  state.counters["panel_children"] = static_cast<double>(
      dynamic_cast<TOstrelUserInterface*>(FindRequiredComponent(inspector->UIOwner(), "LogsVerticalGroup"))
          ->ControlsCount());
  state.counters["lines_counted"] = inspector->LogCount();
  inspector.reset();
}
BENCHMARK(BM_LogLineIntoPanel)->Unit(benchmark::kMicrosecond);

}  // namespace
