// Shared body of the X3D reader targets: any input either loads or raises an exception of the
// library (std::exception), with no crash, hang or sanitizer finding. A loaded graph is written
// in both encodings, goes into a scene with events on (shapes tree, bindable stacks, sensors),
// lives through a few time steps and plays its named animations; the written classic text is
// read again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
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

// Events may raise the library's exceptions out of a time step (a receiver's exception passes
// out of the route): each step is tried alone, so that the scene lives on after one, as it
// does in a program that catches them.
template <class TStep>
void Attempt(TStep&& step) {
  try {
    step();
  } catch (const std::exception&) {
  }
}

// The name of the named animation at Index (or of the last one), empty when there is none;
// asked again before each use, since a time step may rebuild the list.
inline std::string AnimationName(TOstrelSceneCore& scene, int64_t index) {
  const int64_t count = scene.NamedAnimations().Count();
  return count == 0 ? std::string() : scene.NamedAnimations()[std::min(index, count - 1)];
}

// A loaded scene with events on: time steps, the first two named animations, the collision
// structures and a few queries.
inline void ExerciseScene(TOstrelSceneCore& scene) {
  for (int i = 0; i < 4; ++i) Attempt([&] { scene.IncreaseTime(0.25); });
  // One animation looping, then the other backwards with a cross-fade from the first, through
  // the transition and past it.
  if (!AnimationName(scene, 0).empty()) {
    Attempt([&] { (void)scene.PlayAnimation(AnimationName(scene, 0), true); });
    for (int i = 0; i < 2; ++i) Attempt([&] { scene.IncreaseTime(0.25); });
    Attempt([&] {
      TPlayAnimationParameters next;
      next.Name = AnimationName(scene, 1);
      next.Forward = false;
      next.TransitionDuration = 0.5;
      next.InitialTime = 0.1;
      (void)scene.PlayAnimation(next);
    });
    for (int i = 0; i < 4; ++i) Attempt([&] { scene.IncreaseTime(0.25); });
    Attempt([&] { scene.StopAnimation(); });
    Attempt([&] { scene.IncreaseTime(0.25); });
  }
  Attempt([&] {
    (void)scene.ActiveShapeCount();
    (void)scene.LocalBoundingBox();
  });
  // The collision structures over whatever geometry the file gave, and a few queries.
  Attempt([&] {
    using S = TSceneSpatialStructure;
    scene.SetSpatial({S::ssRendering, S::ssDynamicCollisions, S::ssVisibleTriangles, S::ssStaticCollisions});
    (void)scene.LocalRayCollision(TVector3(0, 0, 10), TVector3(0, 0, -1), nullptr);
    scene.SetSpatial({S::ssDynamicCollisions});
    TVector3 newPos;
    (void)scene.LocalMoveSlideCollision(TVector3(0, 0, 10), TVector3(0, 0, -10), newPos, true, 0.5f,
                                        TBox3D::Empty(), TBox3D::Empty(), nullptr);
    (void)scene.LocalRayCollision(TVector3(0, 0, 10), TVector3(0, 0, -1), nullptr);
  });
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
  {
    TOstrelSceneCore scene(nullptr);
    bool loaded = false;
    try {
      scene.Load(root.release(), true);
      scene.SetProcessEvents(true);
      loaded = true;
    } catch (const std::exception&) {
    }
    if (loaded) ExerciseScene(scene);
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
