// The engine's start-up and shut-down: the start-up lists of every folder of the library, in
// the folders' dependency order. A module above all folders: a new folder adds its list here.
#pragma once

namespace ostrel {

// Starts every module of the engine, folder by folder, the foundation first. Calling it again
// while started does nothing. When a module's start raises, the modules already started are
// finalised in reverse and the exception goes on; the engine stays unstarted.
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
