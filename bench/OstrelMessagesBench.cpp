// The processor time an idle modal message box takes: a message (nothing to redraw) and a
// text question (its caret redraws every frame) each run for two seconds of wall time while
// nobody answers. The counters give processor seconds per wall second ("cpu_share", 1 = one
// core of the whole process busy, the OpenGL driver's threads included; the benchmark's own
// CPU column is the main thread's), loop passes per second ("passes_per_s", held near the
// frame-rate limit) and frames drawn per second ("renders_per_s").
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <functional>

#include "base/OstrelApplicationProperties.h"
#include "ui/OstrelMessages.h"
#include "ui/OstrelUIControls.h"
#include "window/OstrelWindow.h"

using namespace ostrel;

namespace {

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Counts the frames drawn while it is in the window.
class TRenderCounter : public TOstrelUserInterface {
public:
  TRenderCounter() : TOstrelUserInterface(nullptr) { SetCapturesEvents(false); }
  long Renders = 0;
  void Render() override { ++Renders; }
};

// Runs `ask` with the window; the loop's own update hook counts passes and answers (Enter)
// once `seconds` of wall time have gone by.
void MeasureIdleDialog(benchmark::State& state, const std::function<void(TOstrelWindowBase*)>& ask) {
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) {
    state.SkipWithError("DISPLAY is not set: the message benchmarks need an X server");
    return;
  }
  constexpr double seconds = 2.0;
  {
    TOstrelWindowBase window;
    window.SetWidth(640);
    window.SetHeight(480);
    window.Open();
    Application()->Initialize();
    for (int i = 0; i < 20; ++i) Application()->ProcessMessage(false, true);
    for (auto _ : state) {
      long passes = 0;
      TRenderCounter counter;
      double wallStart = 0, cpuStart = 0;
      bool answered = false;
      Application()->OnUpdate = TProcedureEvent::Make([&] {
        if (passes++ == 0) {
          window.Controls().InsertFront(&counter);
          wallStart = Seconds(CLOCK_MONOTONIC);
          cpuStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        } else if (!answered && Seconds(CLOCK_MONOTONIC) - wallStart >= seconds) {
          answered = true;
          const double wall = Seconds(CLOCK_MONOTONIC) - wallStart;
          state.counters["cpu_share"] = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart) / wall;
          state.counters["passes_per_s"] = static_cast<double>(passes - 1) / wall;
          state.counters["renders_per_s"] = static_cast<double>(counter.Renders) / wall;
          window.DoKeyDown(TKey::keyEnter, "\r");
        }
      });
      ask(&window);
      Application()->OnUpdate = nullptr;
    }
    state.counters["limit_fps"] = ApplicationProperties()->LimitFPS;
  }
  FinalizeOstrelWindow();
}

void BM_IdleMessageDialog(benchmark::State& state) {
  MeasureIdleDialog(state, [](TOstrelWindowBase* w) { ShowMessageDialog(w, "Nobody answers this for a while."); });
}
BENCHMARK(BM_IdleMessageDialog)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleTextDialog(benchmark::State& state) {
  MeasureIdleDialog(state, [](TOstrelWindowBase* w) {
    std::string answer = "typed";
    AskTextDialog(w, "A caret blinks here:", answer);
  });
}
BENCHMARK(BM_IdleTextDialog)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
