// consumer SCENE TRANSFORM: loads an animated scene, plays it for a second and prints the
// named Transform's translation every quarter of a second.
#include <cstdio>
#include <exception>

#include "OstrelInitialization.h"
#include "base/OstrelStringUtils.h"
#include "scene/OstrelSceneCore.h"

int main(int argc, char** argv) {
  using namespace ostrel;
  if (argc != 3) return 2;
  try {
    TOstrelEngineScope engine;
    TOstrelSceneCore scene(nullptr);
    scene.Load(argv[1]);
    scene.SetProcessEvents(true);
    scene.ResetTime(0);
    auto* transform = static_cast<TTransformNode*>(
        scene.RootNode()->TryFindNodeByName(TTransformNode::StaticClass(), argv[2], false));
    if (!transform) return 1;
    for (int i = 0; i <= 4; ++i) {
      if (i > 0) scene.IncreaseTime(0.25);
      const TVector3 t = transform->FdTranslation->Value();
      std::printf("%s\n", Format("%g %.4f %.4f %.4f", scene.Time(), t.Data[0], t.Data[1], t.Data[2]).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "consumer: %s\n", e.what());
    return 1;
  }
  return 0;
}
