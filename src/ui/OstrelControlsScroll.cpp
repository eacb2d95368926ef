/*
 * Implements vertical scrolling for UI controls: a common base keeps the scroll offset, draws the
 * bar and turns keys, wheel, bar drags and content drags into SetScroll calls, while subclasses
 * supply the page and complete sizes. One subclass reacts to a new offset by re-anchoring an inner
 * area, the other by calling OnChange. Update computes the bar's rectangles and visibility, and
 * the input handlers and RenderOverChildren work from the values it stored last. Motion adds up
 * content drags between updates, and Update turns the sum into a speed that carries on as inertia
 * after release. The closing function registers the properties with their defaults.
 */
#include "ui/OstrelControlsScroll.h"

#include <algorithm>
#include <cmath>

#include "ui/OstrelTheme.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {

namespace {

const TOstrelUserInterfaceChanges RenderChange{TOstrelUserInterfaceChange::chRender};

// Falls back to the global theme when the control's theme is null or of another class, as
// dynamic_cast gives null for both. Callers still test the result for null.
TOstrelTheme* ThemeOf(const TOstrelUserInterface& c) {
  if (auto* t = dynamic_cast<TOstrelTheme*>(c.Theme())) return t;
  return ostrel::Theme();
}

}  // namespace

TOstrelScrollViewCustom::TOstrelScrollViewCustom(TComponent* owner) : TOstrelUserInterface(owner) {
  FTintPersistent = std::make_unique<TOstrelColorPersistent>();
  // Both handlers capture this and work directly on FTintScrollBarInactive, so the persistent
  // object holds no colour of its own. This object owns it through a unique_ptr.
  FTintPersistent->GetValueHandler = TMethod<TOstrelColor()>::Make([this] { return FTintScrollBarInactive; });
  FTintPersistent->SetValueHandler =
      TMethod<void(const TOstrelColor&)>::Make([this](const TOstrelColor& c) { FTintScrollBarInactive = c; });
  // Takes the field's initial colour as the default, so it has to run before anything changes the
  // tint.
  FTintPersistent->DefaultValue = FTintScrollBarInactive;
}

TOstrelScrollViewCustom::~TOstrelScrollViewCustom() = default;

// Never negative: content shorter than the page gives 0, which also keeps the range passed to
// std::clamp in SetScroll valid.
float TOstrelScrollViewCustom::ScrollMax() { return std::max(0.0f, CompleteSize() - PageSize()); }

// Every change of offset that should notify the subclass goes through here. NaN and both
// infinities become 0, so an infinite value goes to the start and not to the end. ScrollChanged
// runs only if the clamped value differs, so pushing further against either end causes no
// notification.
void TOstrelScrollViewCustom::SetScroll(float value) {
  if (!std::isfinite(value)) value = 0;
  value = std::clamp(value, 0.0f, ScrollMax());
  if (value != FScroll) {
    FScroll = value;
    ScrollChanged();
  }
}

void TOstrelScrollViewCustom::StopInertia() {
  FDragSpeed = 0;
  FTimeSinceDraggingStopped = 0;
}

// A width of 0 means "use the theme's". The result is unscaled; Update multiplies it by UIScale.
float TOstrelScrollViewCustom::EffectiveScrollBarWidth() const {
  if (FScrollBarWidth != 0) return FScrollBarWidth;
  const TOstrelTheme* theme = ThemeOf(*this);
  return theme ? theme->ScrollBarWidth : 20.0f;
}

void TOstrelScrollViewCustom::Update(float secondsPassed, bool& handleInput) {
  TOstrelUserInterface::Update(secondsPassed, handleInput);
  const float s = UIScale();
  TOstrelTheme* theme = ThemeOf(*this);
  const TFloatRectangle r = RenderRect();
  const float w = s * EffectiveScrollBarWidth();
  FScrollbarFrame = FScrollBarLeft ? r.LeftPart(w) : r.RightPart(w);
  FScrollbarSlider = FScrollbarFrame;
  const bool wasVisible = FScrollbarVisible;
  const float complete = CompleteSize();
  if (complete != 0) {
    // The slider takes the same share of the bar as the page takes of the content: page 100,
    // content 400 and a bar 200 high give 50. The minimum is applied before the upper limit, so in
    // a very low control the limit wins.
    float h = PageSize() * r.Height / complete;
    h = std::max(h, s * (theme ? theme->MinimalScrollBarSliderHeight : 20.0f));
    h = std::min(h, s * EffectiveHeightForChildren());
    FScrollbarSlider.Height = std::max(0.0f, h);
    // The small tolerance keeps rounding from showing a bar whose slider already fills the frame.
    FScrollbarVisible = FScrollbarSlider.Height + 0.0001f < FScrollbarFrame.Height;
  } else {
    FScrollbarVisible = false;
  }
  if (FScrollbarVisible) {
    const float max = ScrollMax();
    const float room = FScrollbarFrame.Height - FScrollbarSlider.Height;
    // Y grows upwards, so offset 0 puts the slider at the top. With a frame of 200, a slider of 50
    // and a maximum of 300, offset 0 raises it by 150, offset 100 by 100 and offset 300 by 0. The
    // clamp keeps it inside the frame even if FScroll is beyond the current maximum.
    FScrollbarSlider.Bottom += max > 0 ? room * (1 - std::clamp(FScroll / max, 0.0f, 1.0f)) : room;
  } else {
    // With nothing to scroll, the offset returns to the start, and a bar drag or inertia in
    // progress is dropped so that it can't resume when the bar reappears.
    FDraggingScrollbar = false;
    SetScroll(0);
    FScroll = 0;
    FHighlight = 0;
    StopInertia();
  }
  if (FScrollbarVisible && handleInput && Container()) {
    const TKeysPressed& keys = Container()->Pressed();
    if (keys.Keys(TKey::keyArrowUp) || keys.Keys(TKey::keyNumpadUp)) {
      // The speed is in units per second, so the distance doesn't depend on frame rate: 200 units
      // per second over 0.016 s moves 3.2 units.
      SetScroll(FScroll - FKeyScrollSpeed * secondsPassed);
      StopInertia();
    }
    if (keys.Keys(TKey::keyArrowDown) || keys.Keys(TKey::keyNumpadDown)) {
      SetScroll(FScroll + FKeyScrollSpeed * secondsPassed);
      StopInertia();
    }
    // Set even when no arrow key is down: an exclusive control with a visible bar claims input for
    // itself.
    handleInput = !ExclusiveEvents();
  }
  if (FScrollbarVisible) {
    if (Container() && Container()->MousePressed().Contains(TOstrelMouseButton::buttonLeft)) {
      // While the button is held, the speed is measured afresh on each update: 8 units in 0.016 s
      // give 500 units per second. Holding the pointer still before release gives 0, hence no
      // inertia.
      FDragSpeed = secondsPassed > 0 ? FDragSinceLastUpdate / secondsPassed : 0;
      FTimeSinceDraggingStopped = 0;
    } else {
      FTimeSinceDraggingStopped += secondsPassed;
      if (FDragSpeed != 0 && FTimeSinceDraggingStopped < 0.5) {
        // Speed falls linearly to zero over half a second: 500 units per second at release is 250
        // after 0.25 s. Reaching either end sets the timer to 0.5, which ends the movement early.
        const double v = FDragSpeed * (1 - FTimeSinceDraggingStopped / 0.5);
        SetScroll(static_cast<float>(FScroll + v * secondsPassed));
        if ((v > 0 && FScroll >= ScrollMax()) || (v <= 0 && FScroll <= 0)) FTimeSinceDraggingStopped = 0.5;
      }
    }
  }
  // Cleared after the speed has been computed, so each update measures just the motion since the
  // previous one.
  FDragSinceLastUpdate = 0;
  float target;
  // A nonzero stop timer selects the fading phase, and zero the rising one. For example, 0.1 s
  // after release the target is 0.8.
  if (FTimeSinceDraggingStopped != 0) {
    FTimeSinceDraggingStarted = 0;
    target = FTimeSinceDraggingStopped > 0.5 ? 0.0f : static_cast<float>(1 - FTimeSinceDraggingStopped / 0.5);
  } else {
    FTimeSinceDraggingStarted += secondsPassed;
    target = static_cast<float>(std::min(1.0, FTimeSinceDraggingStarted / 0.5));
  }
  // The highlight only shows on a visible bar: a hidden one asks for no redraw every frame.
  if (target != FHighlight) {
    FHighlight = target;
    if (FScrollbarVisible) VisibleChange(RenderChange);
  }
  if (wasVisible != FScrollbarVisible) VisibleChange(RenderChange);
}

// Updates must go on while a scroll key or the left button is held, since Update itself applies
// key scrolling and measures drag speed. A hidden bar has nothing to animate, so it doesn't block
// suspension.
bool TOstrelScrollViewCustom::AllowsSuspend() {
  if (!TOstrelUserInterface::AllowsSuspend()) return false;
  if (!FScrollbarVisible) return true;
  if (TOstrelContainer* c = Container()) {
    const TKeysPressed& keys = c->Pressed();
    if (keys.Keys(TKey::keyArrowUp) || keys.Keys(TKey::keyNumpadUp) || keys.Keys(TKey::keyArrowDown) ||
        keys.Keys(TKey::keyNumpadDown) || c->MousePressed().Contains(TOstrelMouseButton::buttonLeft))
      return false;
  }
  // The highlight rises for half a second from the start of a drag (and from the first
  // update) and falls for half a second after it; the inertia moves within the latter.
  if (FTimeSinceDraggingStopped != 0) return FTimeSinceDraggingStopped > 0.5;
  return FTimeSinceDraggingStarted >= 0.5;
}

void TOstrelScrollViewCustom::RenderOverChildren() {
  if (FScrollbarVisible)
    if (TOstrelTheme* t = ThemeOf(*this)) {
      TOstrelColor c;
      // Moves all four components from the inactive tint towards 1 by the highlight: 0.6 at
      // highlight 0.5 becomes 0.8.
      for (int i = 0; i < 4; ++i)
        c.Data[i] = FTintScrollBarInactive.Data[i] + FHighlight * (1 - FTintScrollBarInactive.Data[i]);
      t->DrawColored(FScrollbarFrame, TThemeImage::tiScrollbarFrame, UIScale(), c);
      t->DrawColored(FScrollbarSlider, TThemeImage::tiScrollbarSlider, UIScale(), c);
    }
  TOstrelUserInterface::RenderOverChildren();
}

bool TOstrelScrollViewCustom::PreviewPress(const TInputPressRelease& event) {
  if (TOstrelUserInterface::PreviewPress(event)) return true;
  if (!FScrollbarVisible || !event.IsMouseButton(TOstrelMouseButton::buttonLeft) ||
      !FScrollbarFrame.Contains(event.Position))
    return false;
  // A press above the slider goes back one page and one below it goes forward a page; a press on
  // the slider itself starts a drag that Motion continues and Release ends.
  if (event.Position.Y() > FScrollbarSlider.Top()) {
    SetScroll(FScroll - PageSize());
    StopInertia();
  } else if (event.Position.Y() < FScrollbarSlider.Bottom) {
    SetScroll(FScroll + PageSize());
    StopInertia();
  } else {
    FDraggingScrollbar = true;
  }
  return ExclusiveEvents();
}

bool TOstrelScrollViewCustom::Press(const TInputPressRelease& event) {
  if (TOstrelUserInterface::Press(event)) return true;
  if (!FScrollbarVisible) return false;
  // Jumps cancel inertia, which would otherwise carry the view away from the new position. Targets
  // needn't be in range, as SetScroll clamps them.
  auto scrollTo = [this](float value) {
    SetScroll(value);
    StopInertia();
    return ExclusiveEvents();
  };
  if (event.IsKey(TKey::keyPageUp) || event.IsKey(TKey::keyNumpadPageUp)) return scrollTo(FScroll - PageSize());
  if (event.IsKey(TKey::keyPageDown) || event.IsKey(TKey::keyNumpadPageDown)) return scrollTo(FScroll + PageSize());
  if (event.IsKey(TKey::keyEnd) || event.IsKey(TKey::keyNumpadEnd)) return scrollTo(ScrollMax());
  if (event.IsKey(TKey::keyHome) || event.IsKey(TKey::keyNumpadHome)) return scrollTo(0);
  // A positive wheel value moves towards the start: 1 step at a wheel speed of 20 lowers the
  // offset by 20.
  if (event.EventType == TInputPressReleaseType::itMouseWheel && event.MouseWheelVertical)
    return scrollTo(FScroll - event.MouseWheelScroll * FWheelScrollSpeed);
  if (FEnableDragging && event.IsMouseButton(TOstrelMouseButton::buttonLeft)) return ExclusiveEvents();
  return false;
}

bool TOstrelScrollViewCustom::Release(const TInputPressRelease& event) {
  if (TOstrelUserInterface::Release(event)) return true;
  if (event.IsMouseButton(TOstrelMouseButton::buttonLeft) && FDraggingScrollbar) {
    FDraggingScrollbar = false;
    return ExclusiveEvents();
  }
  return false;
}

bool TOstrelScrollViewCustom::Motion(const TInputMotion& event) {
  if (TOstrelUserInterface::Motion(event)) return true;
  // Tested before content dragging, so one motion can't scroll in both ways, which have opposite
  // signs.
  if (FDraggingScrollbar) {
    if (FScrollbarFrame.Height > 0)
      SetScroll(FScroll + (event.OldPosition.Y() - event.Position.Y()) * CompleteSize() / FScrollbarFrame.Height);
    StopInertia();
    return ExclusiveEvents();
  }
  if (FEnableDragging && event.Pressed.Contains(TOstrelMouseButton::buttonLeft)) {
    // Pointer positions are scaled and offsets are not, so the distance is divided by the UI
    // scale: 30 up at scale 2 adds 15. The content thus follows the pointer.
    const float s = UIScale() > 0 ? UIScale() : 1;
    const float d = (event.Position.Y() - event.OldPosition.Y()) / s;
    SetScroll(FScroll + d);
    FDragSinceLastUpdate += d;
    return ExclusiveEvents();
  }
  return false;
}

// ---------------------------------------------------------------------------------------------

TOstrelScrollView::TOstrelScrollView(TComponent* owner) : TOstrelScrollViewCustom(owner) {
  FScrollArea = new TInternalOstrelScrollArea(this);
  FScrollArea->SetSubComponent(true);
  FScrollArea->SetNameProperty("ScrollArea");
  FScrollArea->AnchorVertical(TVerticalPosition::vpTop);
  InsertFront(FScrollArea);
  SetClipChildren(true);
}

float TOstrelScrollView::PageSize() { return EffectiveHeightForChildren(); }
float TOstrelScrollView::CompleteSize() { return FScrollArea->EffectiveHeight(); }
// Uses the offset as the distance from the top anchor, so the area moves up as the offset grows.
void TOstrelScrollView::ScrollChanged() { FScrollArea->AnchorVertical(TVerticalPosition::vpTop, Scroll()); }

TOstrelScrollViewManual::TOstrelScrollViewManual(TComponent* owner) : TOstrelScrollViewCustom(owner) {}

void TOstrelScrollViewManual::SetPageSize(float value) {
  if (FPageSize != value) {
    FPageSize = value;
    VisibleChange(RenderChange);
    // Clamps the current offset again, after the new size is stored because ScrollMax reads it.
    // SetCompleteSize does the same: with page 100 and offset 500, shrinking the content from 1000
    // to 300 brings the offset to 200 and calls OnChange.
    SetScroll(Scroll());
  }
}

void TOstrelScrollViewManual::SetCompleteSize(float value) {
  if (FCompleteSize != value) {
    FCompleteSize = value;
    VisibleChange(RenderChange);
    SetScroll(Scroll());
  }
}

void TOstrelScrollViewManual::ScrollChanged() {
  if (OnChange) OnChange(this);
}

void RegisterControlsScrollProperties() {
  using K = TPropertyKind;
  auto add = [](const TClassInfo& c, TPropertyInfo p, TPropertyValue def) {
    p.HasDefault = true;
    p.Default = std::move(def);
    RegisterProperty(c, std::move(p));
  };
  {
    using C = TOstrelScrollViewCustom;
    const TClassInfo& c = C::StaticClass();
    add(c, PublishedProperty("KeyScrollSpeed", K::pkFloat, &C::KeyScrollSpeed, &C::SetKeyScrollSpeed), 200.0);
    add(c, PublishedProperty("WheelScrollSpeed", K::pkFloat, &C::WheelScrollSpeed, &C::SetWheelScrollSpeed), 20.0);
    add(c, PublishedProperty("ScrollBarWidth", K::pkFloat, &C::ScrollBarWidth, &C::SetScrollBarWidth), 0.0);
    add(c, PublishedProperty("ScrollBarLeft", K::pkBoolean, &C::ScrollBarLeft, &C::SetScrollBarLeft), false);
    add(c, PublishedProperty("EnableDragging", K::pkBoolean, &C::EnableDragging, &C::SetEnableDragging), false);
    add(c, PublishedProperty("Scroll", K::pkFloat, &C::Scroll, &C::SetScroll), 0.0);
    TPropertyInfo tint = PublishedProperty("TintScrollBarInactivePersistent", K::pkObject,
                                           &C::TintScrollBarInactivePersistent);
    tint.ObjectClass = &TOstrelColorPersistent::StaticClass();
    RegisterProperty(c, std::move(tint));
  }
  {
    // The position scrolling gives the area is not saved.
    const TClassInfo& area = TInternalOstrelScrollArea::StaticClass();
    for (const char* name : {"VerticalAnchorSelf", "VerticalAnchorParent", "VerticalAnchorDelta"}) {
      // Copies the inherited description and overrides just its Stored rule for the area class.
      // The lookup result is dereferenced directly, so the base control's properties must be
      // registered before this runs.
      TPropertyInfo p = *FindProperty(TOstrelUserInterface::StaticClass(), name);
      p.Stored = [](const TObject&) { return false; };
      RegisterProperty(area, std::move(p));
    }
  }
  {
    using C = TOstrelScrollView;
    TPropertyInfo area = PublishedProperty("ScrollArea", K::pkObject, &C::ScrollArea);
    area.ObjectClass = &TInternalOstrelScrollArea::StaticClass();
    RegisterProperty(C::StaticClass(), std::move(area));
    // Matches the SetClipChildren(true) in the constructor; the two have to be changed together.
    RedeclarePropertyDefault(C::StaticClass(), "ClipChildren", true);
  }
  {
    using C = TOstrelScrollViewManual;
    const TClassInfo& c = C::StaticClass();
    add(c, PublishedProperty("PageSize", K::pkFloat, &C::GetPageSize, &C::SetPageSize), 1.0);
    add(c, PublishedProperty("CompleteSize", K::pkFloat, &C::GetCompleteSize, &C::SetCompleteSize), 10.0);
    TPropertyInfo onChange;
    onChange.Name = "OnChange";
    onChange.Kind = K::pkMethod;
    // Reports whether a handler is assigned, not the handler itself.
    onChange.Get = [](const TObject& o) -> TPropertyValue { return static_cast<const C&>(o).OnChange.Assigned(); };
    RegisterProperty(c, std::move(onChange));
  }
}

}  // namespace ostrel
