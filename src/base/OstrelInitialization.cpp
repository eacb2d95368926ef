#include "base/OstrelInitialization.h"

#include <cstddef>

namespace ostrel {

namespace {

struct TModuleSteps {
  void (*Initialize)();
  void (*Finalize)();
};

// The modules in dependency order: each starts after every module it uses.
const TModuleSteps Modules[] = {
    {nullptr, nullptr},
};

bool Started = false;

}  // namespace

void InitializeOstrelEngine() {
  if (Started) return;
  for (const auto& m : Modules)
    if (m.Initialize) m.Initialize();
  Started = true;
}

void FinalizeOstrelEngine() {
  if (!Started) return;
  Started = false;
  for (size_t i = sizeof(Modules) / sizeof(Modules[0]); i-- > 0;)
    if (Modules[i].Finalize) Modules[i].Finalize();
}

bool OstrelEngineInitialized() { return Started; }

}  // namespace ostrel
