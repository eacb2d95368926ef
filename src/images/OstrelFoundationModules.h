// The start-up order of the foundation and the image library: the part of the engine's
// module list that every program shares, console programs included.
#pragma once

#include <span>

namespace ostrel {

// One module's start and end; either may be null.
struct TModuleSteps {
  void (*Initialize)();
  void (*Finalize)();
};

// The foundation's and the image library's modules in dependency order: each starts after
// every module it uses, and they finalise in reverse.
std::span<const TModuleSteps> FoundationModuleSteps();

}  // namespace ostrel
