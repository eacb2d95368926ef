// The message loop's cost per pass with one open idle window (no events, nothing to
// render), and rebuilding the native menu bar of a 200-item menu attached to an open window.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "window/OstrelWindow.h"

using namespace ostrel;

namespace {

bool HaveDisplay(benchmark::State& state) {
  const char* d = std::getenv("DISPLAY");
  if (d && *d) return true;
  state.SkipWithError("DISPLAY is not set: the window benchmarks need an X server");
  return false;
}

void BM_WindowLoopPassIdle(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  {
    TOstrelWindowBase window;
    window.SetWidth(320);
    window.SetHeight(240);
    window.SetAutoRedisplay(false);
    window.Open();
    for (int i = 0; i < 100; ++i) Application()->ProcessMessage(false, false);
    for (auto _ : state) Application()->ProcessMessage(false, false);
  }
  FinalizeOstrelWindow();
}
BENCHMARK(BM_WindowLoopPassIdle);

void BM_WindowMenuRebuild200(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  {
    TOstrelWindowBase window;
    auto* menu = new TMenu("Main");
    for (int m = 0; m < 10; ++m) {
      auto* sub = new TMenu("_Menu " + std::to_string(m));
      for (int i = 0; i < 20; ++i) {
        auto* item = new TMenuItem("_Item " + std::to_string(i), m * 20 + i, TKey::keyA);
        item->Modifiers = {TModifierKey::mkCtrl};
        sub->Append(item);
      }
      menu->Append(sub);
    }
    window.SetMainMenu(menu);
    window.SetWidth(320);
    window.SetHeight(240);
    window.Open();
    for (auto _ : state) window.MenuRebuild();
    state.SetItemsProcessed(state.iterations() * 200);
  }
  FinalizeOstrelWindow();
}
BENCHMARK(BM_WindowMenuRebuild200)->Unit(benchmark::kMicrosecond);

}  // namespace
