// A module's start-up and shut-down steps, and the lists of them that each folder keeps.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <vector>

namespace ostrel {

// One module's start and end; either may be null.
struct TModuleSteps {
  void (*Initialize)();
  void (*Finalize)();
};

// Finalises the modules of a list in reverse order.
inline void FinalizeModuleSteps(std::span<const TModuleSteps> modules) {
  for (size_t i = modules.size(); i-- > 0;)
    if (modules[i].Finalize) modules[i].Finalize();
}

// Starts the modules of a list in order. When a step raises, the modules started before it are
// finalised in reverse and the exception goes on: a list starts whole or not at all.
inline void InitializeModuleSteps(std::span<const TModuleSteps> modules) {
  size_t started = 0;
  try {
    for (; started < modules.size(); ++started)
      if (modules[started].Initialize) modules[started].Initialize();
  } catch (...) {
    FinalizeModuleSteps(modules.first(started));
    throw;
  }
}

// The lists one after the other, as one list (the folders' lists in their dependency order).
inline std::vector<TModuleSteps> JoinModuleSteps(
    std::initializer_list<std::span<const TModuleSteps>> lists) {
  std::vector<TModuleSteps> result;
  for (std::span<const TModuleSteps> list : lists)
    result.insert(result.end(), list.begin(), list.end());
  return result;
}

}  // namespace ostrel
