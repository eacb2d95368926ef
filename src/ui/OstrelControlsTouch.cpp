/*
 * Turns the drag of one finger into a lever offset, draws it, and converts it to navigation values
 * when asked. Press zeroes FLeverOffset and records the finger, Motion adds up that finger's
 * moves, and Release zeroes the offset again. The stored offset is unclamped: InnerRect shortens a
 * copy for drawing, while the two sensor queries divide by MaxLeverDistance and can exceed their
 * full-range values. Scale and theme image sizes reach both sides through K and MaxLeverDistance.
 */
#include "ui/OstrelControlsTouch.h"

#include <cmath>
#include <mutex>
#include <numbers>

#include "glutils/OstrelGLImages.h"
#include "ui/OstrelTheme.h"

namespace ostrel {

namespace {

using Ch = TOstrelUserInterfaceChange;
const TOstrelUserInterfaceChanges RenderChange{Ch::chRender};
// PreferredSize depends on FScale but not on the lever, so a drag sends RenderChange and a new
// scale sends this.
const TOstrelUserInterfaceChanges RectangleChange{Ch::chRectangle};

// Falls back to ostrel::Theme() when the control's own theme is null or of another type. Callers
// treat the result as possibly null.
TOstrelTheme* ThemeOf(const TOstrelUserInterface& c) {
  if (auto* t = dynamic_cast<TOstrelTheme*>(c.Theme())) return t;
  return ostrel::Theme();
}

float ImageWidth(const TOstrelTheme* t, TThemeImage image) {
  return t ? static_cast<float>(t->ImagePersistent(image).Width()) : 0.0f;
}

}  // namespace

TOstrelTouchControl::TOstrelTouchControl(TComponent* owner) : TOstrelUserInterface(owner) {}

void TOstrelTouchControl::SetTouchMode(TOstrelTouchCtlMode value) {
  if (FTouchMode != value) {
    FTouchMode = value;
    VisibleChange(RectangleChange);
  }
}

void TOstrelTouchControl::SetScale(float value) {
  if (FScale != value) {
    FScale = value;
    VisibleChange(RectangleChange);
  }
}

// Assigning the value already held does nothing, so anchors set by hand survive it; a new control
// already holds tpManual.
void TOstrelTouchControl::SetPosition(TOstrelTouchPosition value) {
  if (FPosition == value) return;
  FPosition = value;
  switch (value) {
    case TOstrelTouchPosition::tpManual:
      Anchor(THorizontalPosition::hpLeft, 0);
      AnchorVertical(TVerticalPosition::vpBottom, 0);
      break;
    case TOstrelTouchPosition::tpLeft:
      Anchor(THorizontalPosition::hpLeft, 24);
      AnchorVertical(TVerticalPosition::vpBottom, 24);
      break;
    case TOstrelTouchPosition::tpRight:
      Anchor(THorizontalPosition::hpRight, -24);
      AnchorVertical(TVerticalPosition::vpBottom, 24);
      break;
  }
}

float TOstrelTouchControl::K() const { return UIScale() * FScale; }

// With K() at 2 and ring and lever images 100 and 40 wide, this gives 2 x (100 - 40) / 2 = 60.
// Flying mode uses the same range, though it draws other images.
float TOstrelTouchControl::MaxLeverDistance() const {
  const TOstrelTheme* t = ThemeOf(*this);
  return K() * (ImageWidth(t, TThemeImage::tiTouchCtlOuter) - ImageWidth(t, TThemeImage::tiTouchCtlInner)) / 2;
}

TFloatRectangle TOstrelTouchControl::InnerRect(const TFloatRectangle& rect) const {
  const bool fly = FTouchMode == TOstrelTouchCtlMode::ctcmFlyUpdown;
  const TOstrelTheme* t = ThemeOf(*this);
  const TThemeImage inner = fly ? TThemeImage::tiTouchCtlFlyInner : TThemeImage::tiTouchCtlInner;
  float w = 0, h = 0;
  if (t) {
    w = K() * static_cast<float>(t->ImagePersistent(inner).Width());
    h = K() * static_cast<float>(t->ImagePersistent(inner).Height());
  }
  TVector2 lever = FLeverOffset;
  // A lever image wider than the ring would give a negative range, which counts as zero here.
  const float m = std::max(0.0f, MaxLeverDistance());
  const float len = lever.Length();
  // Longer than the range: shortened along its direction (a zero range keeps it centred).
  if (len > m) lever = len > 0 ? lever * (m / len) : TVector2{0, 0};
  // The sideways part is dropped after the shortening: with a range of 60, a drag of (60, 80) has
  // length 100, becomes (36, 48) and is drawn at (0, 48).
  if (fly) lever.Data[0] = 0;
  const TVector2 c = rect.Center();
  return TFloatRectangle{c.Data[0] - w / 2 + lever.Data[0], c.Data[1] - h / 2 + lever.Data[1], w, h};
}

void TOstrelTouchControl::GetSensorRotation(double& x, double& y, double& /*z*/, double& angle) const {
  const double m = MaxLeverDistance();
  if (!(m > 0)) return;
  // Full range gives 10: with m = 60, an offset of 30 gives 5 and one of 90 gives 15.
  const double f = 10.0 / m;
  const double lx = FLeverOffset.Data[0], ly = FLeverOffset.Data[1];
  switch (FTouchMode) {
    case TOstrelTouchCtlMode::ctcmHeadRotation:
      x = ly * f;
      y = -lx * f;
      angle = std::numbers::pi / 180;
      break;
    case TOstrelTouchCtlMode::ctcmWalkWithSideRot:
      y = -lx * f;
      angle = std::numbers::pi / 180;
      break;
    default:
      break;
  }
}

void TOstrelTouchControl::GetSensorTranslation(double& x, double& y, double& z, double& length) const {
  const double m = MaxLeverDistance();
  if (!(m > 0)) return;
  const double g = 200.0 / m;
  const double lx = FLeverOffset.Data[0], ly = FLeverOffset.Data[1];
  switch (FTouchMode) {
    case TOstrelTouchCtlMode::ctcmWalking:
      // Full range sideways gives 200 / 1.5, about 133, against 200 forwards.
      x = lx * g / 1.5;
      z = -ly * g;
      length = 20;
      break;
    case TOstrelTouchCtlMode::ctcmWalkWithSideRot:
      z = -ly * g;
      length = 20;
      break;
    case TOstrelTouchCtlMode::ctcmFlyUpdown:
      y = ly * g;
      length = 20;
      break;
    case TOstrelTouchCtlMode::ctcmPanXY:
      x = -lx * g;
      y = -ly * g;
      length = 5;
      break;
    case TOstrelTouchCtlMode::ctcmHeadRotation:
      break;
  }
}

void TOstrelTouchControl::PreferredSize(float& preferredWidth, float& preferredHeight) {
  TOstrelUserInterface::PreferredSize(preferredWidth, preferredHeight);
  if (TOstrelTheme* t = ThemeOf(*this)) {
    const TOstrelImagePersistent& outer = t->ImagePersistent(TThemeImage::tiTouchCtlOuter);
    preferredWidth = K() * static_cast<float>(outer.Width());
    preferredHeight = K() * static_cast<float>(outer.Height());
  }
}

bool TOstrelTouchControl::Press(const TInputPressRelease& event) {
  if (TOstrelUserInterface::Press(event)) return true;
  if (event.EventType != TInputPressReleaseType::itMouseButton) return false;
  FDragFinger = static_cast<int32_t>(event.FingerIndex);
  // Starting at zero wherever the finger lands keeps the lever from jumping to it.
  FLeverOffset = TVector2{0, 0};
  return ExclusiveEvents();
}

bool TOstrelTouchControl::Motion(const TInputMotion& event) {
  if (TOstrelUserInterface::Motion(event)) return true;
  // The sign is tested first: -1 cast to uint32_t is 4294967295, which would then be compared as
  // if it were a finger index.
  if (FDragFinger < 0 || static_cast<uint32_t>(FDragFinger) != event.FingerIndex) return false;
  // An offset past the range has to be dragged back before the lever leaves the edge: at 140 with
  // a range of 60, the first 80 pixels back show no movement.
  FLeverOffset = FLeverOffset + (event.Position - event.OldPosition);
  VisibleChange(RenderChange);
  return ExclusiveEvents();
}

bool TOstrelTouchControl::Release(const TInputPressRelease& event) {
  if (TOstrelUserInterface::Release(event)) return true;
  if (event.EventType != TInputPressReleaseType::itMouseButton || FDragFinger < 0 ||
      static_cast<uint32_t>(FDragFinger) != event.FingerIndex)
    return false;
  FDragFinger = -1;
  FLeverOffset = TVector2{0, 0};
  VisibleChange(RenderChange);
  return ExclusiveEvents();
}

void TOstrelTouchControl::Render() {
  TOstrelUserInterface::Render();
  TOstrelTheme* t = ThemeOf(*this);
  if (!t) return;
  const bool fly = FTouchMode == TOstrelTouchCtlMode::ctcmFlyUpdown;
  const TFloatRectangle r = RenderRect();
  t->Draw(r, fly ? TThemeImage::tiTouchCtlFlyOuter : TThemeImage::tiTouchCtlOuter, UIScale());
  // Drawn second, so the lever lies over the ring.
  t->Draw(InnerRect(r), fly ? TThemeImage::tiTouchCtlFlyInner : TThemeImage::tiTouchCtlInner, UIScale());
}

void RegisterControlsTouchProperties() {
  static std::once_flag once;
  std::call_once(once, [] {
    using C = TOstrelTouchControl;
    using K = TPropertyKind;
    const TClassInfo& c = C::StaticClass();
    const auto publish = [&](TPropertyInfo p, TPropertyValue def, std::vector<std::string> names) {
      p.HasDefault = true;
      p.Default = def;
      p.EnumNames = std::move(names);
      RegisterProperty(c, std::move(p));
    };
    // The names follow the declaration order of TOstrelTouchCtlMode, and the default 0 is
    // ctcmWalking, the field's initial value. Change the enum, the names and the default together;
    // the same holds for Position below.
    publish(PublishedProperty("TouchMode", K::pkEnumeration, &C::TouchMode, &C::SetTouchMode), int64_t(0),
            {"ctcmWalking", "ctcmWalkWithSideRot", "ctcmHeadRotation", "ctcmFlyUpdown", "ctcmPanXY"});
    publish(PublishedProperty("Position", K::pkEnumeration, &C::Position, &C::SetPosition), int64_t(0),
            {"tpManual", "tpLeft", "tpRight"});
    publish(PublishedProperty("Scale", K::pkFloat, &C::Scale, &C::SetScale), 1.0, {});
  });
}

}  // namespace ostrel
