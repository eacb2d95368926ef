// The script folder's start-up list in a benchmark: run once for the whole program (every
// script benchmark shares the one handler registry).
#pragma once

#include "base/OstrelModuleSteps.h"
#include "script/OstrelScriptModules.h"

namespace ostrel::bench {

inline void EnsureScriptModules() {
  static const bool started = [] {
    InitializeModuleSteps(ScriptModuleSteps());
    return true;
  }();
  (void)started;
}

}  // namespace ostrel::bench
