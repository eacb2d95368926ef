// Helpers shared by the scene tests.
#pragma once

#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"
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

// Collects the warnings logged while it lives.
struct TWarnings {
  std::vector<std::string> Messages;
  TWarningEvent Event;
  TWarnings() {
    Event = TWarningEvent::Make([this](const std::string&, const std::string& m) { Messages.push_back(m); });
    ApplicationProperties()->OnWarning.Add(Event);
  }
  ~TWarnings() { ApplicationProperties()->OnWarning.Remove(Event); }
  TWarnings(const TWarnings&) = delete;
  TWarnings& operator=(const TWarnings&) = delete;
  // How many messages contain `text`.
  int Containing(const std::string& text) const {
    int n = 0;
    for (const std::string& m : Messages) n += m.find(text) != std::string::npos;
    return n;
  }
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
