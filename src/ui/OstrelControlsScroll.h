// Vertical scroll views: the scroll position, a themed scrollbar drawn over the children,
// keyboard, wheel, scrollbar and content dragging with inertia, and a fading scrollbar
// highlight. TOstrelScrollView moves its ScrollArea child; TOstrelScrollViewManual only
// reports the position. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "base/OstrelColors.h"
#include "ui/OstrelUIControls.h"

namespace ostrel {

class TOstrelScrollViewCustom : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelScrollViewCustom, TOstrelUserInterface)
public:
  explicit TOstrelScrollViewCustom(TComponent* owner);
  ~TOstrelScrollViewCustom() override;

  // The position changed; nothing here.
  virtual void ScrollChanged() {}
  // Visible and complete lengths (unscaled).
  virtual float PageSize() = 0;
  virtual float CompleteSize() = 0;

  // Distance scrolled from the top (unscaled), kept in [0, ScrollMax].
  float Scroll() const { return FScroll; }
  void SetScroll(float value);
  float ScrollMax();
  float KeyScrollSpeed() const { return FKeyScrollSpeed; }
  void SetKeyScrollSpeed(float value) { FKeyScrollSpeed = value; }
  float WheelScrollSpeed() const { return FWheelScrollSpeed; }
  void SetWheelScrollSpeed(float value) { FWheelScrollSpeed = value; }
  // 0: the theme's width.
  float ScrollBarWidth() const { return FScrollBarWidth; }
  void SetScrollBarWidth(float value) { FScrollBarWidth = value; }
  // The width the scrollbar takes (unscaled): ScrollBarWidth, or the theme's when that is 0.
  float EffectiveScrollBarWidth() const;
  bool ScrollBarLeft() const { return FScrollBarLeft; }
  void SetScrollBarLeft(bool value) { FScrollBarLeft = value; }
  bool EnableDragging() const { return FEnableDragging; }
  void SetEnableDragging(bool value) { FEnableDragging = value; }
  const TOstrelColor& TintScrollBarInactive() const { return FTintScrollBarInactive; }
  void SetTintScrollBarInactive(const TOstrelColor& value) { FTintScrollBarInactive = value; }
  TOstrelColorPersistent& TintScrollBarInactivePersistent() const { return *FTintPersistent; }

  // The scrollbar as the last Update computed it (final pixels).
  bool ScrollBarVisible() const { return FScrollbarVisible; }
  const TFloatRectangle& ScrollbarFrame() const { return FScrollbarFrame; }
  const TFloatRectangle& ScrollbarSlider() const { return FScrollbarSlider; }
  float ScrollbarHighlight() const { return FHighlight; }
  double DragSpeed() const { return FDragSpeed; }

  bool Press(const TInputPressRelease& event) override;
  bool Release(const TInputPressRelease& event) override;
  bool PreviewPress(const TInputPressRelease& event) override;
  bool Motion(const TInputMotion& event) override;
  void Update(float secondsPassed, bool& handleInput) override;
  // False while the view changes with time alone: a scrolling key or the left button held,
  // the inertia after a drag, the scrollbar's highlight fading in or out.
  bool AllowsSuspend() override;
  void RenderOverChildren() override;

private:
  void StopInertia();
  float FScroll = 0;
  bool FScrollbarVisible = false;
  TFloatRectangle FScrollbarFrame, FScrollbarSlider;
  bool FDraggingScrollbar = false;
  float FKeyScrollSpeed = 200, FWheelScrollSpeed = 20, FScrollBarWidth = 0;
  bool FEnableDragging = false;
  float FDragSinceLastUpdate = 0;
  double FDragSpeed = 0, FTimeSinceDraggingStopped = 0, FTimeSinceDraggingStarted = 0;
  float FHighlight = 0;
  TOstrelColor FTintScrollBarInactive{1, 1, 1, 1};
  bool FScrollBarLeft = false;
  std::unique_ptr<TOstrelColorPersistent> FTintPersistent;
};

// The scrolled content of a TOstrelScrollView.
class TInternalOstrelScrollArea : public TOstrelUserInterface {
  OSTREL_CLASS(TInternalOstrelScrollArea, TOstrelUserInterface)
public:
  explicit TInternalOstrelScrollArea(TComponent* owner) : TOstrelUserInterface(owner) {}
};

// Scrolls its ScrollArea child (anchored to its top); clips its children.
class TOstrelScrollView : public TOstrelScrollViewCustom {
  OSTREL_CLASS(TOstrelScrollView, TOstrelScrollViewCustom)
public:
  explicit TOstrelScrollView(TComponent* owner);
  TInternalOstrelScrollArea* ScrollArea() const { return FScrollArea; }
  float PageSize() override;
  float CompleteSize() override;
  void ScrollChanged() override;

private:
  TInternalOstrelScrollArea* FScrollArea;
};

// A scroll view whose sizes are properties; OnChange reports each new position.
class TOstrelScrollViewManual : public TOstrelScrollViewCustom {
  OSTREL_CLASS(TOstrelScrollViewManual, TOstrelScrollViewCustom)
public:
  explicit TOstrelScrollViewManual(TComponent* owner);
  TNotifyEvent OnChange;
  float PageSize() override { return FPageSize; }
  float CompleteSize() override { return FCompleteSize; }
  float GetPageSize() const { return FPageSize; }
  float GetCompleteSize() const { return FCompleteSize; }
  // A different value re-clamps Scroll.
  void SetPageSize(float value);
  void SetCompleteSize(float value);
  void ScrollChanged() override;

private:
  float FPageSize = 1, FCompleteSize = 10;
};

// Fills the published-property tables of this module's classes (InitializeOstrelControls
// calls it).
void RegisterControlsScrollProperties();

}  // namespace ostrel
