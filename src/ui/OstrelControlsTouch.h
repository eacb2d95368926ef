// On-screen joystick for touch devices: an outer ring with an inner lever dragged by one
// finger. It moves nothing itself; navigation reads the lever through the sensor queries.
#pragma once

#include "ui/OstrelUIControls.h"

namespace ostrel {

enum class TOstrelTouchCtlMode { ctcmWalking, ctcmWalkWithSideRot, ctcmHeadRotation, ctcmFlyUpdown, ctcmPanXY };
enum class TOstrelTouchPosition { tpManual, tpLeft, tpRight };

class TOstrelTouchControl : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelTouchControl, TOstrelUserInterface)
public:
  explicit TOstrelTouchControl(TComponent* owner);

  TOstrelTouchCtlMode TouchMode() const { return FTouchMode; }
  void SetTouchMode(TOstrelTouchCtlMode value);
  // Re-anchors: tpManual to the parent's left-bottom corner, tpLeft 24 units in from the
  // left-bottom, tpRight 24 units in from the right-bottom.
  TOstrelTouchPosition Position() const { return FPosition; }
  void SetPosition(TOstrelTouchPosition value);
  float Scale() const { return FScale; }
  void SetScale(float value);

  // Lever offset from the centre in final pixels, never clamped (the drawing clamps it).
  const TVector2& LeverOffset() const { return FLeverOffset; }
  // Finger dragging the lever, -1 when none.
  int32_t DragFinger() const { return FDragFinger; }

  // Maximum lever distance in final pixels: UI scale x Scale x half the difference between
  // the outer and inner ring widths; 0 without a theme.
  float MaxLeverDistance() const;
  // Rectangle of the inner image for the render rectangle `rect`: K x its pixel size,
  // centred and moved by the lever clamped to MaxLeverDistance (only vertically when flying).
  TFloatRectangle InnerRect(const TFloatRectangle& rect) const;

  // Rotation and translation read from the lever; outputs a mode does not use are left as
  // the caller set them. With no lever range (equal ring and lever images) nothing is set.
  void GetSensorRotation(double& x, double& y, double& z, double& angle) const;
  void GetSensorTranslation(double& x, double& y, double& z, double& length) const;

  void PreferredSize(float& preferredWidth, float& preferredHeight) override;
  bool Press(const TInputPressRelease& event) override;
  bool Release(const TInputPressRelease& event) override;
  bool Motion(const TInputMotion& event) override;
  void Render() override;

private:
  float K() const;
  TOstrelTouchCtlMode FTouchMode = TOstrelTouchCtlMode::ctcmWalking;
  TVector2 FLeverOffset{0, 0};
  int32_t FDragFinger = -1;
  TOstrelTouchPosition FPosition = TOstrelTouchPosition::tpManual;
  float FScale = 1;
};

// Publishes TouchMode, Position and Scale for design files and the inspector (once; later
// calls do nothing).
void RegisterControlsTouchProperties();

}  // namespace ostrel
