// Helpers shared by the scene tests.
#pragma once

#include <vector>

#include "scene/OstrelSceneCore.h"
#include "scene/OstrelSceneModules.h"
#include "x3d/OstrelX3DModules.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel::scene_tests {

// The modules a scene needs (the x3d and scene folders' start-up lists), started for the
// scope's life and finished in reverse.
class TSceneModules {
public:
  TSceneModules() : Steps(JoinModuleSteps({X3DModuleSteps(), SceneModuleSteps()})) { InitializeModuleSteps(Steps); }
  ~TSceneModules() { FinalizeModuleSteps(Steps); }
  TSceneModules(const TSceneModules&) = delete;
  TSceneModules& operator=(const TSceneModules&) = delete;

private:
  std::vector<TModuleSteps> Steps;
};

// The light instance of `node` placed by the identity transformation.
inline TLightInstance LightInstanceOf(TAbstractLightNode* node) {
  TLightInstance light;
  light.Node = node;
  light.LightTransform = TMatrix4::Identity();
  node->UpdateLightInstance(light);
  return light;
}

}  // namespace ostrel::scene_tests
