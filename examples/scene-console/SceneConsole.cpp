// scene-console: what a program of its own does with the engine, without a window.
//
//   scene-console [--seconds S] [--step D] [--save OUT] SCENE [TRANSFORM]
//
// Starts the engine and the log (on standard error), loads SCENE (a file name or URL of any
// model format the engine reads), puts it into a world with a camera at its bound viewpoint,
// sets the scene's time to 0 so that a run is repeatable, and plays it: every D seconds
// (default 0.25) up to S (default 2) it prints the time and the translation and rotation of
// the Transform named TRANSFORM (DEF name; default: the first Transform in the file). Then it
// asks the world where a ray from the camera towards that transform's origin first hits a
// shape, and with --save writes the scene to OUT in
// the other encoding (XML when SCENE is classic, classic otherwise), through the engine's
// safe save: a failed save leaves no half-written file. Exits 1 with the error on standard
// error when something fails, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "OstrelInitialization.h"
#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "files/OstrelSafeSave.h"
#include "files/OstrelUriUtils.h"
#include "scene/OstrelSceneCore.h"
#include "transform/OstrelCameras.h"
#include "x3d/load/X3DLoad.h"

namespace {

using namespace ostrel;

struct TOptions {
  double Seconds = 2;
  double Step = 0.25;
  std::string Save, Scene, Transform;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr, "Usage: scene-console [--seconds S] [--step D] [--save OUT] SCENE [TRANSFORM]\n");
  std::exit(2);
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
    const std::string name = argv[i];
    if (i + 1 >= argc) Usage();
    if (name == "--seconds") o.Seconds = StrToFloat(argv[i + 1]);
    else if (name == "--step") o.Step = StrToFloat(argv[i + 1]);
    else if (name == "--save") o.Save = argv[i + 1];
    else Usage();
  }
  if (i == argc || argc - i > 2 || !(o.Step > 0) || !(o.Seconds >= 0)) Usage();
  o.Scene = argv[i];
  if (i + 1 < argc) o.Transform = argv[i + 1];
  return o;
}

// Four decimals are plenty to read (and to compare in a test).
std::string Text(const TVector3& v) { return Format("%.4f %.4f %.4f", v.Data[0], v.Data[1], v.Data[2]); }
std::string Text(const TVector4& v) { return Format("%.4f %.4f %.4f %.4f", v.Data[0], v.Data[1], v.Data[2], v.Data[3]); }

// The Transform to follow: the one named, or the first of the graph.
TTransformNode* FindTransform(TX3DRootNode& root, const std::string& name) {
  TX3DNode* node = nullptr;
  if (!name.empty())
    node = root.TryFindNodeByName(TTransformNode::StaticClass(), name, false);
  else
    root.EnumerateNodes(TTransformNode::StaticClass(), [&](TX3DNode* n) { if (!node) node = n; }, false);
  if (!node) throw Exception(name.empty() ? "No Transform in the scene" : "No Transform named \"" + name + "\"");
  return static_cast<TTransformNode*>(node);
}

int Run(const TOptions& o) {
  TOstrelRootTransform world(nullptr);
  auto* camera = new TOstrelCamera(&world);
  world.SetMainCamera(camera);
  auto* scene = new TOstrelSceneCore(&world);
  scene->SetSpatial({TSceneSpatialStructure::ssRendering, TSceneSpatialStructure::ssDynamicCollisions});
  scene->Load(o.Scene);
  world.Add(scene);
  scene->UpdateCameraFromViewpoint(*camera, scene->BoundingBox(), false, false);
  scene->SetProcessEvents(true);
  scene->ResetTime(0);

  TTransformNode* transform = FindTransform(*scene->RootNode(), o.Transform);
  const std::string name = transform->Name().empty() ? "Transform" : transform->Name();
  const int steps = static_cast<int>(o.Seconds / o.Step + 1e-9);
  for (int i = 0; i <= steps; ++i) {
    if (i > 0) scene->IncreaseTime(o.Step);
    std::printf("%s %s translation %s rotation %s\n", Format("%g", scene->Time()).c_str(), name.c_str(),
                Text(transform->FdTranslation->Value()).c_str(), Text(transform->FdRotation->Value()).c_str());
  }

  // The ray question: from the camera towards the transform's origin, what is hit first?
  TVector3 position, direction, up;
  camera->GetView(position, direction, up);
  const TVector3 target = transform->FdTranslation->Value();
  if (!TVector3::PerfectlyEquals(target, position)) direction = target - position;
  std::unique_ptr<TRayCollision> hit = world.WorldRay(position, direction);
  if (hit && hit->Count() > 0)
    std::printf("ray from %s towards %s hits at %s\n", Text(position).c_str(), Text(target).c_str(),
                Text((*hit)[hit->Count() - 1].Point).c_str());
  else
    std::printf("ray from %s towards %s hits nothing\n", Text(position).c_str(), Text(target).c_str());

  if (!o.Save.empty()) {
    const std::string mime = UrlMimeType(o.Scene);
    const bool toXml = mime != "model/x3d+xml";
    SaveUrlSafely(
        o.Save, [&](TStream& stream) {
          SaveX3D(*scene->RootNode(), stream, toXml ? TX3DFileEncoding::feXml : TX3DFileEncoding::feClassic);
        },
        {&RaiseSaveErrorAs<Exception>, "Cannot save scene"});
    std::printf("saved %s (%s)\n", o.Save.c_str(), toXml ? "XML" : "classic");
  }
  world.Remove(scene);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  try {
    ostrel::TOstrelEngineScope engine;
    ostrel::InitializeLog(ostrel::StdErrStream());
    return Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scene-console: %s\n", e.what());
    return 1;
  }
}
