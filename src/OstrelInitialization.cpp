#include "OstrelInitialization.h"

#include <vector>

#include "audio/OstrelAudioModules.h"
#include "base/OstrelBaseModules.h"
#include "base/OstrelModuleSteps.h"
#include "files/OstrelFilesModules.h"
#include "glutils/OstrelGLUtilsModules.h"
#include "images/OstrelImagesModules.h"
#include "scene/OstrelSceneModules.h"
#include "script/OstrelScriptModules.h"
#include "transform/OstrelTransformModules.h"
#include "ui/OstrelUIModules.h"
#include "window/OstrelWindowModules.h"
#include "x3d/OstrelX3DModules.h"

namespace ostrel {

namespace {

// The folders' lists, each after every folder whose modules it uses when it starts or ends.
// The user-interface modules go before OpenGL and the window: the drawing utilities install
// their hooks into the controls, and the application object's windows, holding controls and
// OpenGL contexts, go first when the engine finalises. Sound and the transform tree register
// their classes ("Sound", "Transform" ...) in the user interface's design-file registry; the
// transform tree's behaviors play through the sound engine; the X3D graph's events engine is a
// transform; the scene builds its shapes on the X3D graph; the scripts' handlers come last.
// The window part is the head of the whole list.
std::vector<TModuleSteps> EngineModules(TOstrelEngineParts parts) {
  if (parts == TOstrelEngineParts::epWindow)
    return JoinModuleSteps({BaseModuleSteps(), FilesModuleSteps(), ImagesModuleSteps(),
                            UIModuleSteps(), GLUtilsModuleSteps(), WindowModuleSteps()});
  return JoinModuleSteps({BaseModuleSteps(), FilesModuleSteps(), ImagesModuleSteps(),
                          UIModuleSteps(), GLUtilsModuleSteps(), WindowModuleSteps(),
                          AudioModuleSteps(), TransformModuleSteps(), X3DModuleSteps(),
                          SceneModuleSteps(), ScriptModuleSteps()});
}

bool Started = false;
TOstrelEngineParts StartedParts = TOstrelEngineParts::epAll;

}  // namespace

void InitializeOstrelEngine(TOstrelEngineParts parts) {
  if (Started) return;
  InitializeModuleSteps(EngineModules(parts));
  Started = true;
  StartedParts = parts;
}

void FinalizeOstrelEngine() {
  if (!Started) return;
  Started = false;
  FinalizeModuleSteps(EngineModules(StartedParts));
}

bool OstrelEngineInitialized() { return Started; }

}  // namespace ostrel
