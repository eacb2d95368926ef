// The modules a scene needs in a benchmark, started for the scope's life (node classes,
// shapes, scene core) and finished in reverse; a graph read from classic-encoding text.
#pragma once

#include <string>

#include "scene/OstrelSceneCore.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel::bench {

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

// The graph of classic-encoding `text`, read as the file at `url`.
inline NodeOwner<TX3DRootNode> LoadClassicText(const std::string& text, const std::string& url) {
  TMemoryStream stream;
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  stream.SetPosition(0);
  return LoadX3DClassic(stream, url);
}

}  // namespace ostrel::bench
