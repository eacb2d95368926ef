// The engine's start-up and shut-down: the start-up lists of every folder of the library, in
// the folders' dependency order. A module above all folders: a new folder adds its list here.
#pragma once

namespace ostrel {

// How much of the engine a program starts.
enum class TOstrelEngineParts {
  // Every folder.
  epAll,
  // The folders up to the window: foundation, files, images, user interface, OpenGL
  // utilities and the window. For a program that shows images and controls in a window and
  // uses no sound, transform tree, X3D graph, scene or script: the modules above are neither
  // started nor touched (their code and registries take no memory).
  epWindow,
};

// Starts the modules of the engine's `parts`, folder by folder, the foundation first. Calling
// it again while started does nothing (whatever parts it names). When a module's start
// raises, the modules already started are finalised in reverse and the exception goes on;
// the engine stays unstarted.
void InitializeOstrelEngine(TOstrelEngineParts parts = TOstrelEngineParts::epAll);
// Finalises the started modules in reverse order of their start. Does nothing when not
// started.
void FinalizeOstrelEngine();
// True between InitializeOstrelEngine and FinalizeOstrelEngine.
bool OstrelEngineInitialized();

// Starts the engine for the lifetime of the object (a program's main holds one).
class TOstrelEngineScope {
public:
  explicit TOstrelEngineScope(TOstrelEngineParts parts = TOstrelEngineParts::epAll) {
    InitializeOstrelEngine(parts);
  }
  ~TOstrelEngineScope() { FinalizeOstrelEngine(); }
  TOstrelEngineScope(const TOstrelEngineScope&) = delete;
  TOstrelEngineScope& operator=(const TOstrelEngineScope&) = delete;
};

}  // namespace ostrel
