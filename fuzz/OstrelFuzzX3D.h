// Shared body of the X3D reader targets: any input either loads or raises an exception of the
// library (std::exception), with no crash, hang or sanitizer finding. A loaded graph is written
// in both encodings, goes into a scene with events on (shapes tree, bindable stacks, sensors),
// lives through a few time steps and plays its named animations; the written classic text is
// read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "OstrelInitialization.h"
#include "base/OstrelClassUtils.h"
#include "scene/OstrelSceneCore.h"
#include "x3d/load/X3DLoad.h"

namespace ostrel::fuzz {

inline void InitializeEngineOnce() {
  static TOstrelEngineScope* engine = new TOstrelEngineScope();  // lives until exit
  (void)engine;
}

inline int LoadX3DInput(const uint8_t* data, size_t size, std::string_view mimeType) {
  InitializeEngineOnce();
  // A base URL under a directory that does not exist: relative Inline and texture URLs
  // resolve to nothing that can be read.
  const std::string baseUrl = "file:///nonexistent-ostrel-fuzz/scene";
  NodeOwner<TX3DRootNode> root;
  try {
    std::unique_ptr<TMemoryStream> stream =
        MemoryStreamFromString(std::string_view(reinterpret_cast<const char*>(data), size));
    root = LoadModelFromStream(*stream, baseUrl, mimeType);
  } catch (const std::exception&) {
    return 0;
  }
  if (!root) return 0;
  std::string classic;
  try {
    TMemoryStream out;
    SaveX3D(*root, out, TX3DFileEncoding::feClassic);
    classic.assign(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
    TMemoryStream xml;
    SaveX3D(*root, xml, TX3DFileEncoding::feXml);
  } catch (const std::exception&) {
    // A graph the reader took may hold what an encoding cannot write.
  }
  try {
    TOstrelSceneCore scene(nullptr);
    scene.Load(root.release(), true);
    scene.SetProcessEvents(true);
    for (int i = 0; i < 4; ++i) scene.IncreaseTime(0.25);
    // The first two named animations: one looping, then the other backwards with a cross-fade
    // from the first, through the transition and past it.
    const int64_t animations = scene.NamedAnimations().Count();
    if (animations > 0) {
      (void)scene.PlayAnimation(scene.NamedAnimations()[0], true);
      for (int i = 0; i < 2; ++i) scene.IncreaseTime(0.25);
      TPlayAnimationParameters next;
      next.Name = scene.NamedAnimations()[animations > 1 ? 1 : 0];
      next.Forward = false;
      next.TransitionDuration = 0.5;
      next.InitialTime = 0.1;
      (void)scene.PlayAnimation(next);
      for (int i = 0; i < 4; ++i) scene.IncreaseTime(0.25);
      scene.StopAnimation();
      scene.IncreaseTime(0.25);
    }
    (void)scene.ActiveShapeCount();
    (void)scene.LocalBoundingBox();
    // The collision structures over whatever geometry the file gave, and a few queries.
    using S = TSceneSpatialStructure;
    scene.SetSpatial({S::ssRendering, S::ssDynamicCollisions, S::ssVisibleTriangles, S::ssStaticCollisions});
    (void)scene.LocalRayCollision(TVector3(0, 0, 10), TVector3(0, 0, -1), nullptr);
    scene.SetSpatial({S::ssDynamicCollisions});
    TVector3 newPos;
    (void)scene.LocalMoveSlideCollision(TVector3(0, 0, 10), TVector3(0, 0, -10), newPos, true, 0.5f,
                                        TBox3D::Empty(), TBox3D::Empty(), nullptr);
    (void)scene.LocalRayCollision(TVector3(0, 0, 10), TVector3(0, 0, -1), nullptr);
  } catch (const std::exception&) {
  }
  if (!classic.empty()) {
    try {
      std::unique_ptr<TMemoryStream> again = MemoryStreamFromString(classic);
      (void)LoadModelFromStream(*again, baseUrl, "model/x3d+vrml");
    } catch (const std::exception&) {
    }
  }
  return 0;
}

}  // namespace ostrel::fuzz
