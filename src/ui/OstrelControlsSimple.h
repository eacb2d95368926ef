// Small stock controls: a coloured (or themed) rectangle, a filled or outlined rectangle or
// ellipse, a crosshair, a timer driven by the update loop, a design loaded from a URL as a
// child, and the packed groups that place their children in a row or a column. Main thread
// only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/OstrelColors.h"
#include "ui/OstrelTheme.h"
#include "ui/OstrelUIControls.h"

namespace ostrel {

// Fills its rectangle with Color, or draws the theme image ThemeImage tinted by Color when
// UseTheme. With InterceptInput it handles every press, release and motion on it.
class TOstrelRectangleControl : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelRectangleControl, TOstrelUserInterface)
public:
  explicit TOstrelRectangleControl(TComponent* owner);
  const TOstrelColor& Color() const { return FColor; }
  void SetColor(const TOstrelColor& value);
  TThemeImage ThemeImage = TThemeImage::tiWindow;
  bool UseTheme = false;
  bool InterceptInput = false;
  TOstrelColorPersistent& ColorPersistent() const { return *FColorPersistent; }
  TPropertySections PropertySections(const std::string& propertyName) const override;
  bool Press(const TInputPressRelease& event) override;
  bool Release(const TInputPressRelease& event) override;
  bool Motion(const TInputMotion& event) override;
  void Render() override;

private:
  TOstrelColor FColor{1, 1, 1, 1};
  std::unique_ptr<TOstrelColorPersistent> FColorPersistent;
};

enum class TShapeType { stRectangle, stCircle };

// A filled and/or outlined rectangle or ellipse (32 slices).
class TOstrelShape : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelShape, TOstrelUserInterface)
public:
  explicit TOstrelShape(TComponent* owner);
  bool Filled() const { return FFilled; }
  void SetFilled(bool value);
  bool Outline() const { return FOutline; }
  void SetOutline(bool value);
  // With Filled and Outline: the outline is drawn as a filled band around the shape.
  bool OutlineThick() const { return FOutlineThick; }
  void SetOutlineThick(bool value);
  const TOstrelColor& Color() const { return FColor; }
  void SetColor(const TOstrelColor& value);
  const TOstrelColor& OutlineColor() const { return FOutlineColor; }
  void SetOutlineColor(const TOstrelColor& value);
  float OutlineWidth() const { return FOutlineWidth; }
  void SetOutlineWidth(float value);
  TShapeType ShapeType() const { return FShapeType; }
  void SetShapeType(TShapeType value);
  TOstrelColorPersistent& ColorPersistent() const { return *FColorPersistent; }
  TOstrelColorPersistent& OutlineColorPersistent() const { return *FOutlineColorPersistent; }
  // For a thick outline of `width` final pixels: how far the band reaches outside (outer) and
  // where the fill starts (inner, <= 0).
  static void ThickOutlineOffsets(float width, float& inner, float& outer);
  TPropertySections PropertySections(const std::string& propertyName) const override;
  void Render() override;

private:
  bool FFilled = true, FOutline = false, FOutlineThick = false;
  TOstrelColor FColor{1, 1, 1, 1}, FOutlineColor{0, 0, 0, 1};
  float FOutlineWidth = 1;
  TShapeType FShapeType = TShapeType::stRectangle;
  std::unique_ptr<TOstrelColorPersistent> FColorPersistent, FOutlineColorPersistent;
};

enum class TOstrelCrosshairShape { csCross, csCrossRect };

// A theme crosshair centred in its parent.
class TOstrelCrosshair : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelCrosshair, TOstrelUserInterface)
public:
  explicit TOstrelCrosshair(TComponent* owner);
  TOstrelCrosshairShape Shape() const { return FShape; }
  void SetShape(TOstrelCrosshairShape value);
  void PreferredSize(float& preferredWidth, float& preferredHeight) override;
  void Render() override;

private:
  TThemeImage Image() const;
  TOstrelCrosshairShape FShape = TOstrelCrosshairShape::csCross;
};

// Calls OnTimer from the update loop every IntervalSeconds. An interval of 0 or less fires
// once per update. With CounteractDelays a long frame fires as many times as intervals passed.
class TOstrelTimer : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelTimer, TOstrelUserInterface)
public:
  explicit TOstrelTimer(TComponent* owner);
  // Calls OnTimer.
  virtual void DoTimer();
  TNotifyEvent OnTimer;
  bool CounteractDelays() const { return FCounteractDelays; }
  void SetCounteractDelays(bool value) { FCounteractDelays = value; }
  double IntervalSeconds() const { return FIntervalSeconds; }
  // A different value also restarts the countdown.
  void SetIntervalSeconds(double value);
  double TimeLeft() const { return FTimeLeft; }
  TPropertySections PropertySections(const std::string& propertyName) const override;
  void Update(float secondsPassed, bool& handleInput) override;

private:
  bool FCounteractDelays = false;
  double FIntervalSeconds = 0, FTimeLeft = 0;
};

// Shows the design at URL as its child. A design that cannot be loaded (or that includes
// itself, directly or not, too deeply) logs the warning "Failed to load design ..." and leaves
// the control empty.
class TOstrelDesign : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelDesign, TOstrelUserInterface)
public:
  explicit TOstrelDesign(TComponent* owner);
  ~TOstrelDesign() override;
  const std::string& URL() const { return FURL; }
  void SetURL(const std::string& value);
  // The loaded root's FullSize, or the value remembered for the next load.
  bool Stretch() const;
  void SetStretch(bool value);
  // The loaded root (transient, owned by this control); null when none.
  TOstrelUserInterface* DesignRoot() const { return FDesignRoot; }
  TPropertySections PropertySections(const std::string& propertyName) const override;

private:
  void RootFreed(TFreeNotificationObserver* sender);
  TOstrelUserInterface* FDesignRoot = nullptr;
  TFreeNotificationObserver* FDesignObserver = nullptr;
  std::string FURL;
  bool FStretch = true;
};

// The deepest nesting of designs inside designs that TOstrelDesign loads.
inline constexpr int MaxDesignReferenceNesting = 16;

// Places its existing children one after another through their anchors and auto-sizes to
// the packed size (unscaled), optionally with a theme frame.
class TOstrelPackedGroup : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelPackedGroup, TOstrelUserInterface)
public:
  explicit TOstrelPackedGroup(TComponent* owner);
  ~TOstrelPackedGroup() override;
  // Anchors the children and returns the packed size (unscaled).
  virtual void DoPack(float& packedWidth, float& packedHeight) = 0;
  bool Frame() const { return FFrame; }
  void SetFrame(bool value);
  const TOstrelColor& FrameColor() const { return FFrameColor; }
  void SetFrameColor(const TOstrelColor& value);
  float Padding() const { return FPadding; }
  void SetPadding(float value);
  float Spacing() const { return FSpacing; }
  void SetSpacing(float value);
  bool AutoSizeWidth() const { return FAutoSizeWidth; }
  void SetAutoSizeWidth(bool value);
  bool AutoSizeHeight() const { return FAutoSizeHeight; }
  void SetAutoSizeHeight(bool value);
  TOstrelColorPersistent& FrameColorPersistent() const { return *FFrameColorPersistent; }
  // Packs when the children or settings changed since the last packing.
  void PackIfNeeded();
  bool Packed() const { return FPacked; }
  float PackedWidth() const { return FPackedWidth; }
  float PackedHeight() const { return FPackedHeight; }
  TPropertySections PropertySections(const std::string& propertyName) const override;
  void PreferredSize(float& preferredWidth, float& preferredHeight) override;
  void VisibleChange(TOstrelUserInterfaceChanges changes, bool changeInitiatedByChildren = false) override;
  void BeforeRender() override;
  void Render() override;
  void EditorAllowResize(bool& resizeWidth, bool& resizeHeight, std::string& reason) override;

protected:
  void Unpack() { FPacked = false; }

private:
  bool FFrame = false;
  TOstrelColor FFrameColor{1, 1, 1, 1};
  float FPadding = 0, FSpacing = 0;
  float FPackedWidth = 0, FPackedHeight = 0;
  bool FAutoSizeWidth = true, FAutoSizeHeight = true;
  bool FPacked = false;
  std::unique_ptr<TOstrelColorPersistent> FFrameColorPersistent;
};

class TOstrelHorizontalGroup : public TOstrelPackedGroup {
  OSTREL_CLASS(TOstrelHorizontalGroup, TOstrelPackedGroup)
public:
  explicit TOstrelHorizontalGroup(TComponent* owner);
  TVerticalPosition Alignment() const { return FAlignment; }
  void SetAlignment(TVerticalPosition value);
  bool LeftToRight() const { return FLeftToRight; }
  void SetLeftToRight(bool value);
  TPropertySections PropertySections(const std::string& propertyName) const override;
  void DoPack(float& packedWidth, float& packedHeight) override;

private:
  TVerticalPosition FAlignment = TVerticalPosition::vpMiddle;
  bool FLeftToRight = true;
};

class TOstrelVerticalGroup : public TOstrelPackedGroup {
  OSTREL_CLASS(TOstrelVerticalGroup, TOstrelPackedGroup)
public:
  explicit TOstrelVerticalGroup(TComponent* owner);
  THorizontalPosition Alignment() const { return FAlignment; }
  void SetAlignment(THorizontalPosition value);
  bool TopToBottom() const { return FTopToBottom; }
  void SetTopToBottom(bool value);
  TPropertySections PropertySections(const std::string& propertyName) const override;
  void DoPack(float& packedWidth, float& packedHeight) override;

private:
  THorizontalPosition FAlignment = THorizontalPosition::hpLeft;
  bool FTopToBottom = true;
};

// Fills the published-property tables of this module's classes (InitializeOstrelControls
// calls it).
void RegisterControlsSimpleProperties();

}  // namespace ostrel
