// A module's start-up and shut-down steps, and the lists of them that each folder keeps.
#pragma once

#include <cstddef>
#include <span>

namespace ostrel {

// One module's start and end; either may be null.
struct TModuleSteps {
  void (*Initialize)();
  void (*Finalize)();
};

// Starts the modules of a list in order.
inline void InitializeModuleSteps(std::span<const TModuleSteps> modules) {
  for (const TModuleSteps& m : modules)
    if (m.Initialize) m.Initialize();
}

// Finalises the modules of a list in reverse order.
inline void FinalizeModuleSteps(std::span<const TModuleSteps> modules) {
  for (size_t i = modules.size(); i-- > 0;)
    if (modules[i].Finalize) modules[i].Finalize();
}

}  // namespace ostrel
