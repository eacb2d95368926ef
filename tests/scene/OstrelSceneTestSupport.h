// Helpers shared by the scene tests.
#pragma once

#include "scene/OstrelSceneCore.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel::scene_tests {

// The modules a scene needs, started for the scope's life (node classes, shapes, scene core)
// and finished in reverse.
class TSceneModules {
public:
  TSceneModules() {
    InitializeX3DNodes();
    InitializeX3DNodeClasses();
    InitializeShapes();
    InitializeSceneCore();
  }
  ~TSceneModules() {
    FinalizeSceneCore();
    FinalizeShapes();
    FinalizeX3DNodeClasses();
    FinalizeX3DNodes();
  }
  TSceneModules(const TSceneModules&) = delete;
  TSceneModules& operator=(const TSceneModules&) = delete;
};

}  // namespace ostrel::scene_tests
