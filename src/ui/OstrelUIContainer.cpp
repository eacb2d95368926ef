/*
 * Routes window events to a tree of user interface elements and keeps track of which of them are
 * under the pointer. Input walks go from front to back, that is from the last child to the first,
 * until a handler returns true; rendering goes the other way. An element set as forced capture is
 * asked before the tree, and an element that handled a mouse press receives that finger's motion
 * and release until its capture ends. Handlers may free or remove elements, so the walks hold
 * TUIElementRef and check it after each call that can run foreign code. Changes mark the focus
 * list invalid, and EventUpdate rebuilds it.
 */
#include "ui/OstrelUIContainer.h"

#include <algorithm>
#include <cmath>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "glutils/OstrelGLImages.h"
#include "window/OstrelJoysticks.h"

namespace ostrel {

namespace {

using Change = TOstrelUserInterfaceChange;

// Shared by the containers. While it is null, ToggleInspector does nothing and the inspector key
// travels on like other keys.
TInspectorFactory InspectorFactory = nullptr;

// Generations of focus lists, unique across containers.
uint64_t FocusGenerationCounter = 0;

// Whether a pointer without hover (touch screens) is in use.
bool PointerWithoutHover() { return ApplicationProperties(true)->PointerWithoutHover; }

bool IsDestroying(const TComponent* c) {
  return c->ComponentState().Contains(TComponentStateFlag::csDestroying);
}

// Seconds counted from a zero timer value. The absolute number has no use here; UpdateTooltip
// works with differences.
double SystemClockSeconds() { return TimerSeconds(Timer(), TTimerResult{}); }

}  // namespace

void SetInspectorFactory(TInspectorFactory factory) { InspectorFactory = factory; }

// ---------------------------------------------------------------------------------------------
// Construction

TOstrelContainer::TOstrelContainer(TComponent* owner) : TComponent(owner) {
  FControls = std::make_unique<TChildrenControls>(nullptr, this);
  try {
    // The device is optional: if its constructor throws, the error is logged, FMouse3D stays null
    // and PollMouse3D returns at once.
    FMouse3D = std::make_unique<T3DConnexionDevice>("Ostrel Control");
  } catch (const Exception& e) {
    LogLine("3D Mouse", Format("Exception %s when initializing T3DConnexionDevice: %s",
                               e.ClassName(), e.Message()));
  } catch (const std::exception& e) {
    LogLine("3D Mouse", Format("Exception %s when initializing T3DConnexionDevice: %s",
                               "std::exception", e.what()));
  }
}

TOstrelContainer::~TOstrelContainer() {
  // Announces the destruction before anything is taken apart. UpdateFocusAndMouseCursor asks
  // IsDestroying(this) and then collects no elements.
  Destroying();
  FContext.reset();  // clears RenderContext when it is this surface's
  // The children go before the capture and focus lists, so a ForgetElement call during their
  // removal still finds those lists in place.
  FControls.reset();
  FMouse3D.reset();
  FCaptureInput.clear();
  FFocus.clear();
  FNewFocus.clear();
  FForceCaptureInput.Reset();
  FTooltipParent.Reset();
}

// ---------------------------------------------------------------------------------------------
// Platform queries

void TOstrelContainer::SetInternalCursor(TMouseCursor) {}

// The platform queries here are defaults for a surface without a real window or pointer: the
// pointer rests in the middle, the resolution is 96 dpi and the surface counts as focused.
TVector2 TOstrelContainer::MousePosition() const {
  return Vector2(static_cast<float>(Width()) / 2, static_cast<float>(Height()) / 2);
}

void TOstrelContainer::SetMousePosition(const TVector2&) {}

TTouch TOstrelContainer::Touches(int64_t) const {
  TTouch t;
  t.FingerIndex = 0;
  t.Position = MousePosition();
  return t;
}

bool TOstrelContainer::SettingMousePositionCausesMotion() const { return true; }
void TOstrelContainer::Invalidate() {}
bool TOstrelContainer::GLInitialized() const { return true; }

std::unique_ptr<TRGBImage> TOstrelContainer::SaveScreen(const TRectangle& saveRect) {
  // Draws a complete frame first, then reads the back buffer, where that frame lies before it is
  // shown.
  EventBeforeRender();
  EventRender();
  return CaptureScreenImage(saveRect, TScreenReadBuffer::srbBack);
}

TRectangle TOstrelContainer::Rect() const {
  // Negative sizes are raised to 0 before the cast, since -1 would become 4294967295 as an
  // unsigned value.
  const int32_t w = Width(), h = Height();
  return Rectangle(0, 0, static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0)));
}

float TOstrelContainer::Dpi() const { return 96; }
bool TOstrelContainer::Focused() const { return true; }
int32_t TOstrelContainer::TouchesCount() const { return 1; }

// A clock set with SetClock replaces the system timer; setting an empty one brings the timer back.
double TOstrelContainer::Now() const { return FClock ? FClock() : SystemClockSeconds(); }

void TOstrelContainer::SetClock(TClock clock) { FClock = std::move(clock); }

// ---------------------------------------------------------------------------------------------
// Filter, capture, forgetting

bool TOstrelContainer::PassEvents(TOstrelUserInterface* element, const TVector2& position,
                                  bool checkPosition) {
  // An element in destruction is rejected before its overridable methods are asked. With
  // checkPosition false the walk also reaches elements away from the pointer, as updating and
  // preparing to render need.
  if (IsDestroying(element) || !element->GetExists()) return false;
  if (checkPosition && !element->HandlesEventsAt(position)) return false;
  return element->Visible();
}

bool TOstrelContainer::ForceCaptureInputActive() {
  // The reference yields null once the element is gone. An element moved to another container, or
  // one that does not exist at the moment, also loses its priority, but the setting stays and
  // works again when the conditions return.
  TOstrelUserInterface* e = FForceCaptureInput.Get();
  return e && e->Container() == this && e->GetExists();
}

void TOstrelContainer::SetForceCaptureInput(TOstrelUserInterface* value) {
  if (value == FForceCaptureInput.Get()) return;
  FForceCaptureInput = TUIElementRef(value);
}

TOstrelUserInterface* TOstrelContainer::CaptureInput(uint32_t fingerIndex) const {
  auto it = FCaptureInput.find(fingerIndex);
  return it == FCaptureInput.end() ? nullptr : it->second.Get();
}

// Goes through the whole map, because one element can hold the capture of several fingers.
void TOstrelContainer::ReleaseCapture(TOstrelUserInterface* element) {
  for (auto it = FCaptureInput.begin(); it != FCaptureInput.end();)
    it = it->second.Get() == element ? FCaptureInput.erase(it) : std::next(it);
}

void TOstrelContainer::Capture(TOstrelUserInterface* element, const TInputPressRelease& event) {
  // Keys and other press types do not capture. The container is compared because the handler that
  // accepted the press may have moved the element elsewhere. An earlier capture of the same finger
  // is replaced.
  if (event.EventType == TInputPressReleaseType::itMouseButton && element->Container() == this)
    FCaptureInput[event.FingerIndex] = TUIElementRef(element);
}

// Removes what the container remembers about an element: tooltip, focus and captures. The forced
// capture is not touched here.
void TOstrelContainer::ForgetElement(TOstrelUserInterface* element) {
  if (FTooltipParent.Get() == element) FTooltipParent.Reset();
  for (TUIElementRef& ref : FFocus) {
    if (ref.Get() != element) continue;
    // The entry and the mark are cleared before SetFocused runs, so its handler sees a container
    // that has already let go of the element.
    ref.Reset();
    element->FFocusMark = 0;
    // An element being destroyed hears nothing more.
    if (!IsDestroying(element)) element->SetFocused(false);
    else element->SetFocusedField(false);
  }
  for (TUIElementRef& ref : FNewFocus)
    if (ref.Get() == element) ref.Reset();
  // Dead captures are dropped on the way.
  for (auto it = FCaptureInput.begin(); it != FCaptureInput.end();) {
    TOstrelUserInterface* e = it->second.Get();
    it = !e || e == element ? FCaptureInput.erase(it) : std::next(it);
  }
  // UpdateFocusAndMouseCursor walks these lists by index while it calls handlers. Erasing entries
  // then would shift the rest and skip some, so they stay empty until it compacts the lists
  // itself.
  if (!FUpdatingFocus) CompactFocus();
}

// Keeps the order of the remaining entries, on which the cursor and tooltip searches depend.
void TOstrelContainer::CompactFocus() {
  auto dead = [](const TUIElementRef& r) { return !r.Alive(); };
  FFocus.erase(std::remove_if(FFocus.begin(), FFocus.end(), dead), FFocus.end());
  FNewFocus.erase(std::remove_if(FNewFocus.begin(), FNewFocus.end(), dead), FNewFocus.end());
}

TOstrelUserInterfaceList TOstrelContainer::Focus() const {
  TOstrelUserInterfaceList r;
  // Entries can be empty while the lists are being updated, so they are tested one by one.
  for (const TUIElementRef& ref : FFocus)
    if (TOstrelUserInterface* e = ref.Get()) r.Add(e);
  return r;
}

void TOstrelContainer::ControlsVisibleChange(TOstrelUserInterface*, TOstrelUserInterfaceChanges changes,
                                             bool changeInitiatedByChildren) {
  // Changes reported up from children are ignored altogether, so they cause neither a redraw nor a
  // focus rebuild here.
  if (changeInitiatedByChildren) return;
  Invalidate();
  // These changes can alter what lies under the pointer or which cursor it shows. The rebuild
  // waits for the next EventUpdate, so many changes in one frame cost a single rebuild.
  if (changes.Contains(Change::chRectangle) || changes.Contains(Change::chCursor) ||
      changes.Contains(Change::chExists) || changes.Contains(Change::chChildren))
    FFocusAndMouseCursorValid = false;
}

// ---------------------------------------------------------------------------------------------
// Press

bool TOstrelContainer::ToggleInspector() {
  if (!InspectorFactory) return false;
  if (TOstrelUserInterface* inspector = FInspector.Get()) {
    // The reference is cleared first, so nothing that runs during the deletion finds the inspector
    // through it.
    FInspector.Reset();
    delete inspector;
  } else {
    inspector = InspectorFactory(this);
    if (!inspector) return false;
    FInspector = TUIElementRef(inspector);
    InsertFront(inspector);
  }
  return true;
}

// PreviewPress runs on the way down, parent before child, and Press on the way back up, child
// before parent. A parent can thus take an event away from its children, or get what they left.
bool TOstrelContainer::PressSubtree(TOstrelUserInterface* c, const TInputPressRelease& event) {
  if (!PassEvents(c, event.Position, true)) return false;
  const TUIElementRef self(c);
  // EventPress has already offered the event to the forced element, so its own handlers are
  // skipped here while its children are still visited.
  const bool forced = c == FForceCaptureInput.Get();
  if (!forced) {
    if (c->PreviewPress(event)) {
      // The handler may have freed the element. The press still counts as handled, but there is
      // nothing left to capture.
      if (self.Alive()) Capture(c, event);
      return true;
    }
    if (!self.Alive()) return false;
  }
  for (int64_t i = c->ControlsCount() - 1; i >= 0; --i) {
    // A handler may have removed children, so the index can lie past the end. Counting on
    // downwards brings it back into range: with i = 4 and 2 children left, the walk goes on at 1.
    if (i >= c->ControlsCount()) continue;
    if (PressSubtree(c->Controls(i), event)) return true;
    if (!self.Alive()) return false;
  }
  if (!forced && c->Press(event)) {
    if (self.Alive()) Capture(c, event);
    return true;
  }
  return false;
}

bool TOstrelContainer::EventPress(const TInputPressRelease& event) {
  const internal_ui::TLayoutPass pass;
  if (event.IsKey(FInspectorKey) && ToggleInspector()) return true;

  if (ForceCaptureInputActive()) {
    // A local copy, because a handler may set another forced element between the two calls.
    const TUIElementRef forced = FForceCaptureInput;
    TOstrelUserInterface* f = forced.Get();
    // Presses taken here set no capture, as the forced element is asked first for motion and
    // release anyway.
    if (f->PreviewPress(event)) return true;
    if (forced.Alive() && f->Press(event)) return true;
  }
  for (int64_t i = FControls->Count() - 1; i >= 0; --i) {
    if (i >= FControls->Count()) continue;
    if (PressSubtree(FControls->Items(i), event)) return true;
  }
  // An assigned OnPress counts as handling the event, whatever it does with it.
  if (OnPress) {
    OnPress(this, event);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Release

bool TOstrelContainer::ReleaseSubtree(TOstrelUserInterface* c, const TInputPressRelease& event) {
  if (!PassEvents(c, event.Position, true)) return false;
  const TUIElementRef self(c);
  const bool forced = c == FForceCaptureInput.Get();
  if (!forced) {
    // Follows the same order as PressSubtree but leaves the captures alone; EventRelease manages
    // those.
    if (c->PreviewRelease(event)) return true;
    if (!self.Alive()) return false;
  }
  for (int64_t i = c->ControlsCount() - 1; i >= 0; --i) {
    if (i >= c->ControlsCount()) continue;
    if (ReleaseSubtree(c->Controls(i), event)) return true;
    if (!self.Alive()) return false;
  }
  return !forced && c->Release(event);
}

// Relies on FMousePressed already being without the released button when this is called.
bool TOstrelContainer::EventRelease(const TInputPressRelease& event) {
  const internal_ui::TLayoutPass pass;
  if (ForceCaptureInputActive()) {
    const TUIElementRef forced = FForceCaptureInput;
    TOstrelUserInterface* f = forced.Get();
    if (f->PreviewRelease(event)) return true;
    if (forced.Alive() && f->Release(event)) return true;
  }

  TUIElementRef captured;
  auto it = FCaptureInput.find(event.FingerIndex);
  if (it != FCaptureInput.end()) {
    captured = it->second;
    TOstrelUserInterface* c = captured.Get();
    // A captured element that is gone or no longer exists gives up the capture, and the release
    // goes through the tree as if there had been none.
    if (!c || !c->GetExists()) {
      FCaptureInput.erase(it);
      // With two buttons held, releasing the first leaves the capture in place, and the element
      // keeps getting motion until the second goes up.
      captured.Reset();
    } else if (FMousePressed.Empty()) {
      // The last button went up: the capture ends, the element still gets this release.
      FCaptureInput.erase(it);
    }
  }
  TOstrelUserInterface* c = captured.Get();
  // The captured element gets the release wherever the pointer is, and neither the tree nor
  // OnRelease hears of it. A captured element that is also the forced one was asked above, so the
  // tree is walked instead.
  if (c && c != FForceCaptureInput.Get()) {
    c->PreviewRelease(event);
    return captured.Alive() && c->Release(event);
  }

  for (int64_t i = FControls->Count() - 1; i >= 0; --i) {
    if (i >= FControls->Count()) continue;
    if (ReleaseSubtree(FControls->Items(i), event)) return true;
  }
  if (OnRelease) {
    OnRelease(this, event);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Motion

bool TOstrelContainer::MotionSubtree(TOstrelUserInterface* c, const TInputMotion& event) {
  // Motion has no preview step: children are asked first, then the element itself.
  if (!PassEvents(c, event.Position, true)) return false;
  const TUIElementRef self(c);
  for (int64_t i = c->ControlsCount() - 1; i >= 0; --i) {
    if (i >= c->ControlsCount()) continue;
    if (MotionSubtree(c->Controls(i), event)) return true;
    if (!self.Alive()) return false;
  }
  return c != FForceCaptureInput.Get() && c->Motion(event);
}

void TOstrelContainer::EventMotion(const TInputMotion& event) {
  const internal_ui::TLayoutPass pass;
  // The list is rebuilt on each motion, even when it is marked valid, because the pointer has
  // moved. Elements therefore learn of gained or lost focus before they get the motion.
  UpdateFocusAndMouseCursor();
  if (ForceCaptureInputActive() && FForceCaptureInput.Get()->Motion(event)) return;

  auto it = FCaptureInput.find(event.FingerIndex);
  if (it != FCaptureInput.end()) {
    const TUIElementRef captured = it->second;
    TOstrelUserInterface* c = captured.Get();
    if (!c || !c->GetExists()) {
      FCaptureInput.erase(it);
    } else if (c != FForceCaptureInput.Get()) {
      // The result is ignored: during a capture nobody else sees the motion, so a drag can leave
      // the element without disturbing its neighbours.
      c->Motion(event);
      return;
    }
  }
  for (int64_t i = FControls->Count() - 1; i >= 0; --i) {
    if (i >= FControls->Count()) continue;
    if (MotionSubtree(FControls->Items(i), event)) return;
  }
  if (OnMotion) OnMotion(this, event);
}

// ---------------------------------------------------------------------------------------------
// Focus and cursor

void TOstrelContainer::AddToNewFocus(TOstrelUserInterface* element, bool& anythingForcesNoneCursor) {
  // The flag is collected during the walk, so one element with mcForceNone hides the cursor even
  // if others lie in front of it.
  if (element->Cursor() == TMouseCursor::mcForceNone) anythingForcesNoneCursor = true;
  // The mark tells in constant time whether an element is in the new list, with no search through
  // FNewFocus.
  element->FNewFocusMark = FFocusGeneration;
  FNewFocus.emplace_back(element);
}

void TOstrelContainer::AddFocusSubtree(TOstrelUserInterface* element, const TVector2& mousePosition,
                                       bool& anythingForcesNoneCursor) {
  // A rejected element cuts off its whole subtree. Accepted ones are listed parent before child
  // and back to front, so the last entry is the frontmost one.
  if (!PassEvents(element, mousePosition, true)) return;
  AddToNewFocus(element, anythingForcesNoneCursor);
  for (int64_t i = 0; i < element->ControlsCount(); ++i)
    AddFocusSubtree(element->Controls(i), mousePosition, anythingForcesNoneCursor);
}

// Builds the new list, reports the differences from the old one, makes the new list current and
// then picks the cursor from it. Gains are reported before losses.
void TOstrelContainer::UpdateFocusAndMouseCursor() {
  const internal_ui::TLayoutPass pass;
  FNewFocus.clear();
  bool anythingForcesNoneCursor = false;
  const uint64_t oldGeneration = FFocusGeneration;
  // Numbers from the common counter keep marks left by another container from matching this one.
  // The counter is raised before use, so 0 stays free to mean that an element is in no list.
  FFocusGeneration = ++FocusGenerationCounter;

  if (!IsDestroying(this)) {
    const TVector2 mousePosition = MousePosition();
    for (int64_t i = 0; i < FControls->Count(); ++i)
      AddFocusSubtree(FControls->Items(i), mousePosition, anythingForcesNoneCursor);

    // An element holding the input counts as focused even when the pointer is outside it. The mark
    // test keeps it from being listed twice, and its place at the end gives its cursor precedence.
    TOstrelUserInterface* extra = nullptr;
    if (ForceCaptureInputActive()) extra = FForceCaptureInput.Get();
    else extra = CaptureInput(0);
    if (extra && !IsDestroying(extra) && extra->FNewFocusMark != FFocusGeneration)
      AddToNewFocus(extra, anythingForcesNoneCursor);

    // Without hover the list is still built, but elements are told of neither gain nor loss.
    if (!PointerWithoutHover()) {
      // Handlers may free or detach elements: such entries become empty and are skipped.
      FUpdatingFocus = true;
      // The loops use indices and fetch the element anew at each step, since the handler called
      // for one entry can empty another.
      for (size_t i = 0; i < FNewFocus.size(); ++i) {
        TOstrelUserInterface* e = FNewFocus[i].Get();
        const bool wasFocused = oldGeneration != 0 && e && e->FFocusMark == oldGeneration;
        if (e && !wasFocused) e->SetFocused(true);
      }
      for (size_t i = 0; i < FFocus.size(); ++i) {
        TOstrelUserInterface* e = FFocus[i].Get();
        if (e && e->FNewFocusMark != FFocusGeneration) e->SetFocused(false);
      }
      FUpdatingFocus = false;
    }
  }
  // Old marks are wiped before the new ones are set, so an element that dropped out of the list is
  // left with 0.
  for (TUIElementRef& ref : FFocus)
    if (TOstrelUserInterface* e = ref.Get()) e->FFocusMark = 0;
  std::swap(FFocus, FNewFocus);
  FNewFocus.clear();
  CompactFocus();
  // The compaction just above removed the empty entries, so Get can be used without a test here
  // and in the cursor search.
  for (TUIElementRef& ref : FFocus) ref.Get()->FFocusMark = FFocusGeneration;

  TMouseCursor cursor = TMouseCursor::mcDefault;
  // Searching from the end finds the frontmost element with a cursor of its own; those with
  // mcDefault let the ones behind them decide.
  for (auto it = FFocus.rbegin(); it != FFocus.rend(); ++it) {
    const TMouseCursor c = it->Get()->Cursor();
    if (c != TMouseCursor::mcDefault) {
      cursor = c;
      break;
    }
  }
  // The later steps win: mcForceNone beats the elements' cursors, and the override beats both.
  if (anythingForcesNoneCursor) cursor = TMouseCursor::mcForceNone;
  if (FOverrideCursor != TMouseCursor::mcDefault) cursor = FOverrideCursor;
  // Runs last so that even an override cannot hide the cursor while the window lacks the focus.
  if (!Focused() && (cursor == TMouseCursor::mcNone || cursor == TMouseCursor::mcForceNone))
    cursor = TMouseCursor::mcDefault;
  SetInternalCursor(cursor);
  FFocusAndMouseCursorValid = true;
}

void TOstrelContainer::SetOverrideCursor(TMouseCursor value) {
  // The value mcDefault means no override. A new value reaches the screen with the next focus
  // rebuild, not at once.
  if (value == FOverrideCursor) return;
  FOverrideCursor = value;
  FFocusAndMouseCursorValid = false;
}

// ---------------------------------------------------------------------------------------------
// Update

void TOstrelContainer::UpdateTooltip(double now) {
  const TVector2 mousePosition = MousePosition();
  const float distance = static_cast<float>(FTooltipDistance);
  // The pointer may drift within FTooltipDistance of the stored point and still count as resting.
  // Squares are compared, which saves a square root. Without hover a press must also be held, as
  // there is no pointer position otherwise.
  const bool resting =
      FHasLastPositionForTooltip &&
      SqrDistanceBetweenPoints(FLastPositionForTooltip, mousePosition) <= distance * distance &&
      (!PointerWithoutHover() || !FMousePressed.Empty());

  TOstrelUserInterface* candidate = nullptr;
  if (resting) {
    if (now - FLastPositionForTooltipTime > FTooltipDelay) {
      // The frontmost focused element that has a tooltip wins, which need not be the frontmost
      // element.
      for (auto it = FFocus.rbegin(); it != FFocus.rend(); ++it) {
        TOstrelUserInterface* e = it->Get();
        if (e && e->HasTooltip()) {
          candidate = e;
          break;
        }
      }
    }
  } else {
    // Moving too far restarts the wait from here. The candidate stays null, so a visible tooltip
    // disappears below.
    FHasLastPositionForTooltip = true;
    FLastPositionForTooltip = mousePosition;
    FLastPositionForTooltipTime = now;
  }
  if (candidate != FTooltipParent.Get()) {
    FTooltipParent = TUIElementRef(candidate);
    if (candidate) {
      // The distance is now measured from where the tooltip appeared, so drift during the wait
      // does not use up the allowance.
      FLastPositionForTooltip = mousePosition;
      FTooltipPosition = mousePosition;
    }
    Invalidate();
  }
}

void TOstrelContainer::PollMouse3D(float secondsPassed) {
  if (!FMouse3D || !FMouse3D->Loaded()) return;
  // The timer counts down and the device is read when it drops below 0, so roughly every 0.05
  // seconds and at most once per call.
  FMouse3dPollTimer -= secondsPassed;
  if (FMouse3dPollTimer < 0) {
    // With 0.02 left and a frame of 0.1 seconds the timer falls to -0.08, so elapsed is 0.13.
    // Adding 0.05 twice then brings it to 0.02, and one reading covers a slow frame.
    const float elapsed = -FMouse3dPollTimer + 0.05f;
    double x, y, z, amount;
    FMouse3D->GetSensorTranslation(x, y, z, amount);
    Event3DTranslation(x, y, z, amount, elapsed);
    FMouse3D->GetSensorRotation(x, y, z, amount);
    Event3DRotation(x, y, z, amount, elapsed);
    // A NaN timer would never climb above 0.
    if (std::isnan(FMouse3dPollTimer)) FMouse3dPollTimer = 0;
    while (!(FMouse3dPollTimer > 0)) FMouse3dPollTimer += 0.05f;
  }
}

void TOstrelContainer::PollJoysticks() {
  // Leaves at once unless the joysticks were initialized elsewhere; nothing here starts them.
  if (!JoysticksInitialized()) return;
  TJoysticks& joysticks = Joysticks();
  joysticks.Poll();
  for (int64_t j = 0; j < joysticks.Count(); ++j) {
    const TJoystick* joystick = joysticks.Items(j);
    // The device may report more buttons than JoystickMaxButtons, so the number is capped before
    // it is used as an index; axes are treated alike.
    const int buttons = std::min(joystick->ButtonsCount, JoystickMaxButtons);
    for (int b = 0; b < buttons; ++b)
      if (joysticks.Down(j, static_cast<uint8_t>(b)))
        EventJoyButtonPress(static_cast<uint8_t>(j), static_cast<uint8_t>(b));
    // A handler may have changed the devices.
    if (j >= joysticks.Count()) break;
    // Fetched again, because a button handler may have replaced the device behind the old pointer.
    joystick = joysticks.Items(j);
    const int axes = std::min(joystick->AxesCount, JoystickMaxAxes);
    for (int a = 0; a < axes; ++a)
      if (joysticks.AxisPos(j, static_cast<uint8_t>(a)) != 0)
        EventJoyAxisMove(static_cast<uint8_t>(j), static_cast<uint8_t>(a));
  }
}

// Children are updated before their parent. Elements away from the pointer are updated too, since
// animation must not stop when the pointer leaves.
void TOstrelContainer::UpdateSubtree(TOstrelUserInterface* c, const TVector2& mousePosition,
                                     float secondsPassed, bool& handleInput) {
  if (!PassEvents(c, mousePosition, false)) return;
  const TUIElementRef self(c);
  for (int64_t i = c->ControlsCount() - 1; i >= 0; --i) {
    if (i >= c->ControlsCount()) continue;
    UpdateSubtree(c->Controls(i), mousePosition, secondsPassed, handleInput);
    if (!self.Alive()) return;
  }
  // EventUpdate has already updated the forced element, and a second call would count the elapsed
  // time twice.
  if (c == FForceCaptureInput.Get()) return;
  if (c->HandlesEventsAt(mousePosition)) {
    // The flag is shared by the elements under the pointer, so one that clears it keeps those
    // behind it from handling input.
    c->Update(secondsPassed, handleInput);
  } else {
    // Elsewhere a local false is passed: the element may not handle input, and what it writes
    // there does not reach the others.
    bool notUnderPointer = false;
    c->Update(secondsPassed, notUnderPointer);
  }
}

void TOstrelContainer::EventUpdate() {
  const internal_ui::TLayoutPass pass;
  const double now = Now();
  // The frame is measured before the elapsed time is read, so secondsPassed belongs to this
  // update.
  FFps.UpdateFrame();
  const float secondsPassed = static_cast<float>(FFps.SecondsPassed());
  UpdateTooltip(now);
  if (!FFocusAndMouseCursorValid) UpdateFocusAndMouseCursor();
  PollMouse3D(secondsPassed);
  PollJoysticks();

  bool handleInput = true;
  // The forced element comes first and can claim the input for itself by clearing handleInput.
  if (ForceCaptureInputActive()) FForceCaptureInput.Get()->Update(secondsPassed, handleInput);
  const TVector2 mousePosition = MousePosition();
  for (int64_t i = FControls->Count() - 1; i >= 0; --i) {
    if (i >= FControls->Count()) continue;
    UpdateSubtree(FControls->Items(i), mousePosition, secondsPassed, handleInput);
  }
  if (OnUpdate) OnUpdate(this);
}

// ---------------------------------------------------------------------------------------------
// Joystick and 3D-mouse events

template <class F>
bool TOstrelContainer::DeviceEventWalk(TOstrelUserInterface* c, const TVector2& mousePosition, F& call) {
  // Here the position is checked, so device events go to the elements under the pointer. Neither
  // forced nor captured input plays a part in this walk.
  if (!PassEvents(c, mousePosition, true)) return false;
  const TUIElementRef self(c);
  for (int64_t i = c->ControlsCount() - 1; i >= 0; --i) {
    if (i >= c->ControlsCount()) continue;
    if (DeviceEventWalk(c->Controls(i), mousePosition, call)) return true;
    if (!self.Alive()) return false;
  }
  return call(c);
}

bool TOstrelContainer::EventJoyAxisMove(uint8_t joyID, uint8_t axis) {
  const internal_ui::TLayoutPass pass;
  auto call = [&](TOstrelUserInterface* c) { return c->JoyAxisMove(joyID, axis); };
  // The position is read once per event, so the whole walk is judged against the same point even
  // if a handler moves the pointer.
  const TVector2 mousePosition = MousePosition();
  for (int64_t i = FControls->Count() - 1; i >= 0; --i)
    if (i < FControls->Count() && DeviceEventWalk(FControls->Items(i), mousePosition, call)) return true;
  return false;
}

bool TOstrelContainer::EventJoyButtonPress(uint8_t joyID, uint8_t button) {
  const internal_ui::TLayoutPass pass;
  auto call = [&](TOstrelUserInterface* c) { return c->JoyButtonPress(joyID, button); };
  const TVector2 mousePosition = MousePosition();
  for (int64_t i = FControls->Count() - 1; i >= 0; --i)
    if (i < FControls->Count() && DeviceEventWalk(FControls->Items(i), mousePosition, call)) return true;
  return false;
}

bool TOstrelContainer::Event3DRotation(double x, double y, double z, double angle, float secondsPassed) {
  const internal_ui::TLayoutPass pass;
  auto call = [&](TOstrelUserInterface* c) { return c->Mouse3DRotation(x, y, z, angle, secondsPassed); };
  const TVector2 mousePosition = MousePosition();
  for (int64_t i = FControls->Count() - 1; i >= 0; --i)
    if (i < FControls->Count() && DeviceEventWalk(FControls->Items(i), mousePosition, call)) return true;
  return false;
}

bool TOstrelContainer::Event3DTranslation(double x, double y, double z, double length, float secondsPassed) {
  const internal_ui::TLayoutPass pass;
  auto call = [&](TOstrelUserInterface* c) {
    return c->Mouse3DTranslation(x, y, z, length, secondsPassed);
  };
  const TVector2 mousePosition = MousePosition();
  for (int64_t i = FControls->Count() - 1; i >= 0; --i)
    if (i < FControls->Count() && DeviceEventWalk(FControls->Items(i), mousePosition, call)) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Suspend, render, open, close, resize

bool TOstrelContainer::AllowsSuspendSubtree(TOstrelUserInterface* c, const TVector2& mousePosition) {
  // Hidden or nonexistent elements raise no objection, and neither do their children.
  if (!PassEvents(c, mousePosition, false)) return true;
  if (!c->AllowsSuspend()) return false;
  for (int64_t i = 0; i < c->ControlsCount(); ++i)
    if (!AllowsSuspendSubtree(c->Controls(i), mousePosition)) return false;
  return true;
}

bool TOstrelContainer::AllowsSuspend() {
  const internal_ui::TLayoutPass pass;
  // A visible tooltip needs further updates to notice when it should go away, so it keeps the
  // application awake.
  if (FTooltipParent.Alive()) return false;
  const TVector2 mousePosition = MousePosition();
  for (int64_t i = 0; i < FControls->Count(); ++i)
    if (!AllowsSuspendSubtree(FControls->Items(i), mousePosition)) return false;
  return true;
}

void TOstrelContainer::BeforeRenderSubtree(TOstrelUserInterface* c, const TVector2& mousePosition) {
  if (!PassEvents(c, mousePosition, false)) return;
  const TUIElementRef self(c);
  for (int64_t i = c->ControlsCount() - 1; i >= 0; --i) {
    if (i >= c->ControlsCount()) continue;
    BeforeRenderSubtree(c->Controls(i), mousePosition);
    if (!self.Alive()) return;
  }
  // Elements whose GL resources are not open yet are left out, while their children have been
  // visited on their own account.
  if (c->GLInitialized()) {
    c->CheckUIScaleChanged();
    c->CheckResize();
    // The scale and size checks can run foreign code, so the element is tested again. They come
    // first so that BeforeRender sees changes already reported.
    if (self.Alive()) c->BeforeRender();
  }
}

void TOstrelContainer::EventBeforeRender() {
  const internal_ui::TLayoutPass pass;
  const TVector2 mousePosition = MousePosition();
  for (int64_t i = FControls->Count() - 1; i >= 0; --i) {
    if (i >= FControls->Count()) continue;
    BeforeRenderSubtree(FControls->Items(i), mousePosition);
  }
  if (OnBeforeRender) OnBeforeRender(this);
}

void TOstrelContainer::EventRender() {
  // Clearing needs both the setting and an installed hook; without either, the old contents stay
  // under the controls.
  if (FBackgroundEnable)
    if (auto clear = UIRenderHooks().ClearBackground) clear(*this, FBackgroundColor);
  const TRectangle rect = Rect();
  // Counts upwards so that later controls paint over earlier ones, the reverse of the order in
  // which input is offered.
  for (int64_t i = 0; i < FControls->Count(); ++i) RenderControl(*FControls->Items(i), rect);
  if (TOstrelUserInterface* tooltip = FTooltipParent.Get()) {
    // The tooltip comes after the controls to lie on top of them, and OnRender draws last, over
    // the tooltip.
    RenderControlPrepare(rect);
    tooltip->TooltipRender(FTooltipPosition);
  }
  RenderControlPrepare(rect);
  if (OnRender) OnRender(this);
}

// There is no PassEvents test, so hidden elements are opened too and can be shown later without a
// further step.
void TOstrelContainer::OpenSubtree(TOstrelUserInterface* c) {
  const TUIElementRef self(c);
  for (int64_t i = c->ControlsCount() - 1; i >= 0; --i) {
    if (i >= c->ControlsCount()) continue;
    OpenSubtree(c->Controls(i));
    if (!self.Alive()) return;
  }
  // The test makes a repeated call harmless for elements that are already open, such as ones
  // opened when they were added.
  if (!c->GLInitialized()) c->GLContextOpen();
}

void TOstrelContainer::CloseSubtree(TOstrelUserInterface* c) {
  const TUIElementRef self(c);
  for (int64_t i = c->ControlsCount() - 1; i >= 0; --i) {
    if (i >= c->ControlsCount()) continue;
    CloseSubtree(c->Controls(i));
    if (!self.Alive()) return;
  }
  if (c->GLInitialized()) c->GLContextClose();
}

void TOstrelContainer::EventOpen(int32_t openWindowsCount) {
  // The application-wide part runs just for the first window, and before the elements, which may
  // build on it.
  if (openWindowsCount == 1) ApplicationProperties()->_GLContextOpen();
  for (int64_t i = FControls->Count() - 1; i >= 0; --i)
    if (i < FControls->Count()) OpenSubtree(FControls->Items(i));
  if (OnOpen) OnOpen(this);
  if (OnOpenObject) OnOpenObject(this);
}

void TOstrelContainer::EventClose(int32_t openWindowsCount) {
  // The list stays: the elements are simply told they lost the pointer.
  for (size_t i = 0; i < FFocus.size(); ++i) {
    TOstrelUserInterface* e = FFocus[i].Get();
    if (!e) continue;
    e->SetFocused(false);
    // Still listed, but no longer counted as focused: the next rebuild reports the gain again.
    e->FFocusMark = 0;
  }
  // The reverse of opening: the object callback precedes OnClose, and both run while the elements'
  // GL resources are still there.
  if (OnCloseObject) OnCloseObject(this);
  if (OnClose) OnClose(this);
  for (int64_t i = FControls->Count() - 1; i >= 0; --i)
    if (i < FControls->Count()) CloseSubtree(FControls->Items(i));
  // A count of 1 means that this is the last open window, so the shared resources go after those
  // of the elements.
  if (openWindowsCount == 1) {
    ApplicationProperties()->_GLContextClose();
    // Replacing the context clears RenderContext when it was the old one.
    FContext = std::make_unique<TRenderContext>();
  }
}

void TOstrelContainer::EventResize() {
  // The other modes do not depend on the window size, so their scale stays as it is.
  if (FUIScaling == TUIScalingMode::usReferenceFitsInside ||
      FUIScaling == TUIScalingMode::usReferenceCovers)
    UpdateUIScale();
  if (OnResize) OnResize(this);
}

// ---------------------------------------------------------------------------------------------
// UI scale

float TOstrelContainer::CalculateUIScale(TUIScalingMode mode, float refWidth, float refHeight,
                                         float explicitScale, float dpi, int32_t width, int32_t height) {
  switch (mode) {
    case TUIScalingMode::usNone:
      return 1.0f;
    case TUIScalingMode::usExplicit:
      return explicitScale;
    case TUIScalingMode::usDpi:
      // 96 dpi is the unit, so a 144 dpi screen gives 1.5.
      return dpi / 96.0f;
    case TUIScalingMode::usReferenceFitsInside:
    case TUIScalingMode::usReferenceCovers: {
      const bool fits = mode == TUIScalingMode::usReferenceFitsInside;
      float r = 1.0f;
      // A reference of 0 means that it is not set. With one reference that axis decides alone;
      // with none, or a window without size, the scale is 1.
      if (refWidth != 0 && width > 0) {
        r = static_cast<float>(width) / refWidth;
        if (refHeight != 0 && height > 0) {
          const float rh = static_cast<float>(height) / refHeight;
          // For a 1600 x 900 window and an 800 x 600 reference the ratios are 2 and 1.5. Fitting
          // takes 1.5, so the reference area stays inside the window; covering takes 2, so it
          // fills the window and overlaps in height.
          r = fits ? std::min(r, rh) : std::max(r, rh);
        }
      } else if (refHeight != 0 && height > 0) {
        r = static_cast<float>(height) / refHeight;
      }
      return r;
    }
  }
  return 1.0f;
}

void TOstrelContainer::UpdateUIScale() {
  const bool reference = FUIScaling == TUIScalingMode::usReferenceFitsInside ||
                         FUIScaling == TUIScalingMode::usReferenceCovers;
  // The reference modes need the real window size, so they use 1 until GL is open; EventResize
  // calculates them again.
  if (!GLInitialized() && reference) FUIScale = 1.0f;
  else
    FUIScale = CalculateUIScale(FUIScaling, FUIReferenceWidth, FUIReferenceHeight,
                                FUIExplicitScale, Dpi(), Width(), Height());
}

void TOstrelContainer::SetUIScaling(TUIScalingMode value) {
  // The setters may be called in either order, as each recalculates from the stored fields. A
  // value that the current mode does not use leaves the scale unchanged.
  if (value == FUIScaling) return;
  FUIScaling = value;
  UpdateUIScale();
}

void TOstrelContainer::SetUIReferenceWidth(float value) {
  if (value == FUIReferenceWidth) return;
  FUIReferenceWidth = value;
  UpdateUIScale();
}

void TOstrelContainer::SetUIReferenceHeight(float value) {
  if (value == FUIReferenceHeight) return;
  FUIReferenceHeight = value;
  UpdateUIScale();
}

void TOstrelContainer::SetUIExplicitScale(float value) {
  if (value == FUIExplicitScale) return;
  FUIExplicitScale = value;
  UpdateUIScale();
}

// ---------------------------------------------------------------------------------------------
// Mouse look

TVector2 TOstrelContainer::MouseLookDelta(const TInputMotion& event) {
  const float w = static_cast<float>(Width()), h = static_cast<float>(Height());
  const TVector2 middle(static_cast<float>(Width() / 2), static_cast<float>(Height() / 2));
  auto near = [&](float fraction) {
    return std::fabs(event.Position.Data[0] - middle.Data[0]) < fraction * w &&
           std::fabs(event.Position.Data[1] - middle.Data[1]) < fraction * h;
  };

  // Swallows one motion and starts afresh, so a jump from before mouse look does not turn the
  // view.
  if (FMouseLookIgnoreNextMotion) {
    FMouseLookIgnoreNextMotion = false;
    FMouseLookWaitingForMiddle = false;
    FMouseLookMotionToSubtract = TVector2();
    return TVector2();
  }
  TVector2 delta = event.Position - event.OldPosition;
  // The first motion close to the middle shows that the recentring has arrived. Motions queued
  // before it still lie far out and leave the wait in place.
  if (FMouseLookWaitingForMiddle && near(1.0f / 8)) FMouseLookWaitingForMiddle = false;
  if (!FMouseLookWaitingForMiddle && SettingMousePositionCausesMotion()) {
    // In an 800 x 600 window, leaving at (610, 300) stores 400 - 610 = -210. If the next motion
    // goes from 610 to 405, its raw -205 becomes -205 + 210 = 5, the user's own movement.
    delta = delta - FMouseLookMotionToSubtract;
    FMouseLookMotionToSubtract = TVector2();
  }
  if (!near(1.0f / 4)) {
    // Recentring starts a quarter of the size away from the middle, so not each motion moves the
    // pointer. While one jump is pending it is not added again, or it would be subtracted twice.
    if (!FMouseLookWaitingForMiddle) FMouseLookMotionToSubtract += middle - event.Position;
    SetMousePosition(middle);
    FMouseLookWaitingForMiddle = true;
  }
  return delta;
}

// Forgets a pending jump, which would otherwise be subtracted from the first motion of the next
// mouse look.
void TOstrelContainer::MouseLookReset() {
  FMouseLookIgnoreNextMotion = false;
  FMouseLookWaitingForMiddle = false;
  FMouseLookMotionToSubtract = TVector2();
}

}  // namespace ostrel
