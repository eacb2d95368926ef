// The modules a scene needs in a benchmark (the x3d and scene folders' start-up lists),
// started for the scope's life and finished in reverse; a graph read from classic-encoding text.
#pragma once

#include <vector>

#include <string>

#include "scene/OstrelSceneCore.h"
#include "scene/OstrelSceneModules.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/OstrelX3DModules.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel::bench {

class TSceneModules {
public:
  TSceneModules() : Steps(JoinModuleSteps({X3DModuleSteps(), SceneModuleSteps()})) { InitializeModuleSteps(Steps); }
  ~TSceneModules() { FinalizeModuleSteps(Steps); }
  TSceneModules(const TSceneModules&) = delete;
  TSceneModules& operator=(const TSceneModules&) = delete;

private:
  std::vector<TModuleSteps> Steps;
};

// The graph of classic-encoding `text`, read as the file at `url`.
inline NodeOwner<TX3DRootNode> LoadClassicText(const std::string& text, const std::string& url) {
  TMemoryStream stream;
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  stream.SetPosition(0);
  return LoadX3DClassic(stream, url);
}

}  // namespace ostrel::bench
