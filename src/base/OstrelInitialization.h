// One explicit start-up and shut-down of the engine's modules, in dependency order.
#pragma once

namespace ostrel {

// Starts every module of the engine, the foundation first. Calling it again while started
// does nothing.
void InitializeOstrelEngine();
// Finalises the modules in reverse order of their start. Does nothing when not started.
void FinalizeOstrelEngine();
// True between InitializeOstrelEngine and FinalizeOstrelEngine.
bool OstrelEngineInitialized();

// Starts the engine for the lifetime of the object (a program's main holds one).
class TOstrelEngineScope {
public:
  TOstrelEngineScope() { InitializeOstrelEngine(); }
  ~TOstrelEngineScope() { FinalizeOstrelEngine(); }
  TOstrelEngineScope(const TOstrelEngineScope&) = delete;
  TOstrelEngineScope& operator=(const TOstrelEngineScope&) = delete;
};

}  // namespace ostrel
