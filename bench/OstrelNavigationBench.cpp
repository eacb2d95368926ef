// Examine navigation around the world's bounding box (no ModelBox set): one frame of a
// spinning model over a world of 10,000 boxes in 100 groups (the frame counted, the update,
// and the motion events of a mouse drag, 4 per frame), against the same with the same box
// set as ModelBox, in the same run.
// - The update of an examine navigation that has no viewport (it raises EViewportNotAssigned
//   at its first camera access), against raising and catching the same exception alone.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/OstrelTimeUtils.h"
#include "transform/OstrelExamineNavigation.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {
namespace {

// A unit box around the local origin.
class TBenchBox : public TOstrelTransform {
public:
  using TOstrelTransform::TOstrelTransform;
  TBox3D LocalBoundingBox() const override {
    return GetExists() ? TBox3D(TVector3(-0.5f, -0.5f, -0.5f), TVector3(0.5f, 0.5f, 0.5f)) : TBox3D::Empty();
  }
};

class TBenchViewport : public TNavigationViewport {
public:
  TBenchViewport() {
    Camera = new TOstrelCamera(&Owner);
    World = new TOstrelAbstractRootTransform(&Owner);
    World->SetMainCamera(Camera);
    for (int g = 0; g < 100; ++g) {
      auto* group = new TOstrelTransform(&Owner);
      group->SetTranslation(TVector3(0, float(g), 0));
      World->Add(group);
      for (int i = 0; i < 100; ++i) {
        auto* box = new TBenchBox(&Owner);
        box->SetTranslation(TVector3(float(i), 0, float(i % 7)));
        group->Add(box);
      }
    }
    Camera->SetView(TVector3(50, 50, 200), TVector3(0, 0, -1), TVector3(0, 1, 0), true);
  }
  TComponent Owner{nullptr};
  TOstrelCamera* Camera;
  TOstrelAbstractRootTransform* World;

  TOstrelCamera& NavigationCamera() override { return *Camera; }
  TOstrelAbstractRootTransform* NavigationItems() override { return World; }
  bool PointingDevicePressed() override { return false; }
  TVector2 PositionTo2DWorld(const TVector2& position) override { return position; }
};

// A window of 800 x 600 pixels at 96 dpi with the left button held.
class TBenchContainer : public TOstrelContainer {
public:
  TBenchContainer() : TOstrelContainer(nullptr) { SetMousePressed(TOstrelMouseButtons{TOstrelMouseButton::buttonLeft}); }
  int32_t Width() const override { return 800; }
  int32_t Height() const override { return 600; }
  float Dpi() const override { return 96; }
  TVector2 MousePosition() const override { return Mouse; }
  void SetMousePosition(const TVector2& value) override { Mouse = value; }
  bool GLInitialized() const override { return true; }
  bool Focused() const override { return true; }
  TVector2 Mouse{400, 300};
};

void RunFrames(benchmark::State& state, bool boxSet) {
  TBenchViewport viewport;
  TBenchContainer container;
  TComponent owner(nullptr);
  auto* examine = new TOstrelExamineNavigation(&owner);
  container.InsertFront(examine);
  examine->SetViewport(&viewport);
  if (boxSet) examine->SetModelBox(viewport.World->BoundingBox());
  examine->SetSpinSpeeds(TVector3(0, 0.5f, 0));
  examine->Press(InputMouseButton(container.Mouse, TOstrelMouseButton::buttonLeft, 0));
  TFramesPerSecond fps;
  float x = 400;
  for (auto _ : state) {
    fps.UpdateFrame();
    bool handleInput = true;
    examine->Update(1.0f / 60, handleInput);
    for (int i = 0; i < 4; ++i) {
      const TVector2 old = container.Mouse;
      x = x < 700 ? x + 1 : 100;
      container.Mouse = TVector2(x, 300);
      examine->Motion(InputMotion(old, container.Mouse, container.MousePressed(), 0));
    }
    benchmark::DoNotOptimize(viewport.Camera->Position());
  }
  examine->SetViewport(nullptr);
}

void BM_ExamineFrameBoxFromWorld10k(benchmark::State& state) { RunFrames(state, false); }
BENCHMARK(BM_ExamineFrameBoxFromWorld10k)->Unit(benchmark::kMicrosecond);

void BM_ExamineFrameBoxSet10k(benchmark::State& state) { RunFrames(state, true); }
BENCHMARK(BM_ExamineFrameBoxSet10k)->Unit(benchmark::kMicrosecond);

void BM_ExamineUpdateWithoutViewport(benchmark::State& state) {
  TComponent owner(nullptr);
  auto* examine = new TOstrelExamineNavigation(&owner);
  for (auto _ : state) {
    bool handleInput = true;
    try {
      examine->Update(1.0f / 60, handleInput);
    } catch (const EViewportNotAssigned& e) {
      benchmark::DoNotOptimize(&e);
    }
  }
}
BENCHMARK(BM_ExamineUpdateWithoutViewport);

void BM_RaiseViewportNotAssignedAlone(benchmark::State& state) {
  for (auto _ : state) {
    try {
      throw EViewportNotAssigned("Viewport not assigned, cannot get Camera properties");
    } catch (const EViewportNotAssigned& e) {
      benchmark::DoNotOptimize(&e);
    }
  }
}
BENCHMARK(BM_RaiseViewportNotAssignedAlone);

}  // namespace
}  // namespace ostrel
