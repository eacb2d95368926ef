// The navigation tests' stand-ins for the window and the viewport: a container with settable
// size, dots per inch, pointer, pressed keys and buttons, and a viewport that owns a camera and
// a world, answers the move and height tests from the world, holds the pointing-device press
// flag and maps container pixels to 2D world points for an orthographic camera.
#pragma once

#include <cmath>
#include <numbers>

#include "OstrelTransformTestSupport.h"
#include "glutils/OstrelProjection.h"
#include "transform/OstrelNavigation.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel::testing_transform {

class TFakeContainer : public TOstrelContainer {
public:
  TFakeContainer() : TOstrelContainer(nullptr) {}
  int32_t W = 800, H = 600;
  float DotsPerInch = 96;
  TVector2 Mouse{400, 300};
  bool GL = true, HasFocus = true;

  int32_t Width() const override { return W; }
  int32_t Height() const override { return H; }
  float Dpi() const override { return DotsPerInch; }
  TVector2 MousePosition() const override { return Mouse; }
  void SetMousePosition(const TVector2& value) override { Mouse = value; }
  bool GLInitialized() const override { return GL; }
  bool Focused() const override { return HasFocus; }

  void Hold(TKey key) { Pressed().KeyDown(key, ""); }
  void Let(TKey key) { Pressed().KeyUp(key); }
  void Hold(TOstrelMouseButton button) {
    TOstrelMouseButtons b = MousePressed();
    b.Include(button);
    SetMousePressed(b);
  }
  void Let(TOstrelMouseButton button) {
    TOstrelMouseButtons b = MousePressed();
    b.Exclude(button);
    SetMousePressed(b);
  }
};

// The ground a walking camera stands on: the plane y = 0, and y = StepLevel where x >= StepX
// (in its own space). The height is measured as the scene's triangles measure it: along the
// gravity up given, in units of that vector's length, so that under a scaled transform it
// comes out in the parent's units (the level is the one at the point: for a vertical up).
class TSteppedGround : public TOstrelTransform {
public:
  using TOstrelTransform::TOstrelTransform;
  float StepX = 1e9f, StepLevel = 0;
  TTriangle Triangle{};
  bool LocalHeightCollision(const TVector3& position, const TVector3& gravityUp, const TTriangleIgnoreFunc&,
                            float& aboveHeight, TTriangle*& aboveGround) override {
    aboveHeight = std::numeric_limits<float>::max();
    aboveGround = nullptr;
    const float level = position.Data[0] >= StepX ? StepLevel : 0;
    if (!GetCollides() || !(gravityUp.Data[1] > 0) || position.Data[1] < level) return false;
    aboveHeight = (position.Data[1] - level) / gravityUp.Data[1];
    aboveGround = &Triangle;
    return true;
  }
};

class TFakeViewport : public TNavigationViewport {
public:
  TFakeViewport() {
    Camera = new TOstrelCamera(&Owner);
    World = new TOstrelAbstractRootTransform(&Owner);
    World->SetMainCamera(Camera);
    UsePerspective();
  }

  TComponent Owner{nullptr};
  TOstrelCamera* Camera;
  TOstrelAbstractRootTransform* World;
  bool Pressing = false;
  // World units per container pixel of PositionTo2DWorld (times Orthographic.Scale), around
  // ScreenCenter.
  float UnitsPerPixel = 0.01f;
  TVector2 ScreenCenter{400, 300};
  int MoveTests = 0, HeightTests = 0;

  // Places `navigation` in this viewport, with the world's move and height tests.
  void Attach(TOstrelNavigation* navigation) {
    navigation->SetViewport(this);
    navigation->OnWorldMoveTest = MakeMethod(this, &TFakeViewport::MoveTest);
    navigation->OnWorldHeight = MakeMethod(this, &TFakeViewport::HeightTest);
  }
  void UsePerspective() {
    Camera->SetProjectionType(TProjectionType::ptPerspective);
    Camera->SetProjectionMatrix(MakePerspectiveMatrix(std::numbers::pi_v<float> / 4, 4.0f / 3, 0.1f, 100));
  }
  void UseOrthographic() {
    Camera->SetProjectionType(TProjectionType::ptOrthographic);
    Camera->SetProjectionMatrix(OrthoProjection(TFloatRectangle{-4, -3, 8, 6}, -100, 100));
  }

  TOstrelCamera& NavigationCamera() override { return *Camera; }
  TOstrelAbstractRootTransform* NavigationItems() override { return World; }
  bool PointingDevicePressed() override { return Pressing; }
  TVector2 PositionTo2DWorld(const TVector2& position) override {
    const float scale = UnitsPerPixel * Camera->Orthographic()->Scale();
    return TVector2(Camera->Position().Data[0], Camera->Position().Data[1]) + (position - ScreenCenter) * scale;
  }

  bool MoveTest(TOstrelNavigation*, const TVector3& oldPos, const TVector3& proposedNewPos, TVector3& newPos,
                float radius, bool becauseOfGravity) {
    ++MoveTests;
    return World->WorldMoveAllowed(oldPos, proposedNewPos, newPos, true, radius, TBox3D::Empty(), TBox3D::Empty(),
                                   becauseOfGravity);
  }
  bool HeightTest(TOstrelNavigation*, const TVector3& position, bool& isAbove, float& aboveHeight,
                  TTriangle*& aboveGround) {
    ++HeightTests;
    isAbove = World->WorldHeight(position, aboveHeight, aboveGround);
    return isAbove;
  }
};

// Starts the modules, and gives each test a container and a viewport.
class NavigationTest : public TransformTest {
protected:
  // Puts `navigation` into the container and the viewport.
  template <class T>
  T* Place(T* navigation) {
    Container.InsertFront(navigation);
    Viewport.Attach(navigation);
    return navigation;
  }
  // `seconds` of updates in steps of `step` (handling input).
  void Run(TOstrelNavigation& navigation, float seconds, float step = 0.01f) {
    for (float t = 0; t < seconds - step / 2; t += step) {
      bool handleInput = true;
      navigation.Update(step, handleInput);
    }
  }

  TFakeViewport Viewport;
  TFakeContainer Container;
};

constexpr float Pi = std::numbers::pi_v<float>;

inline bool IsFinite(const TVector3& v) {
  return std::isfinite(v.Data[0]) && std::isfinite(v.Data[1]) && std::isfinite(v.Data[2]);
}

// Every component equal (-0 equals 0).
inline bool EqualComponents(const TVector3& a, const TVector3& b) {
  return a.Data[0] == b.Data[0] && a.Data[1] == b.Data[1] && a.Data[2] == b.Data[2];
}

// The camera holds only finite vectors.
inline bool CameraFinite(const TOstrelCamera& camera) {
  return IsFinite(camera.Position()) && IsFinite(camera.Direction()) && IsFinite(camera.Up());
}

}  // namespace ostrel::testing_transform
