// What the scene benchmarks share: the node and scene modules started for one benchmark,
// and a graph read from classic-encoding text.
#pragma once

#include <string>

#include "scene/OstrelSceneCore.h"
#include "x3d/X3DLoadInternalClassic.h"

namespace ostrel::bench {

// The node classes, the shapes and the scene core, started for the guard's lifetime.
struct TSceneModules {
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
