// The container: the bridge between one drawing surface (a window) and a tree of
// user-interface elements. It dispatches input front to back (with preview passes, per-finger
// pointer capture and an optional force-capture element), keeps the elements under the
// pointer (focus) and the cursor, shows tooltips after a delay, polls joysticks once a frame,
// computes the UI scale, and renders the elements back to front. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelColors.h"
#include "base/OstrelRectangles.h"
#include "base/OstrelTimeUtils.h"
#include "base/OstrelVectors.h"
#include "glutils/OstrelRenderContext.h"
#include "images/OstrelImages.h"
#include "ui/OstrelUIControls.h"
#include "window/OstrelInternal3DMouse.h"
#include "window/OstrelKeysMouse.h"
#include "window/OstrelTouchList.h"

namespace ostrel {

class TOstrelAbstractFont;

enum class TUIScalingMode { usNone, usReferenceFitsInside, usReferenceCovers, usExplicit, usDpi };

class TOstrelContainer : public TComponent {
  OSTREL_CLASS(TOstrelContainer, TComponent)
public:
  using TContainerEvent = TMethod<void(TOstrelContainer* Container)>;
  using TContainerObjectEvent = TMethod<void(TOstrelContainer* Container)>;
  using TContainerPressReleaseEvent =
      TMethod<void(TOstrelContainer* Container, const TInputPressRelease& Event)>;
  using TContainerMotionEvent = TMethod<void(TOstrelContainer* Container, const TInputMotion& Event)>;
  // Seconds of a monotonic clock.
  using TClock = TMethod<double()>;

  explicit TOstrelContainer(TComponent* owner);
  // Detaches the top-level elements (they are not freed).
  ~TOstrelContainer() override;

  // --- Callbacks ---

  TContainerEvent OnOpen, OnClose;
  TContainerObjectEvent OnOpenObject, OnCloseObject;
  TContainerEvent OnBeforeRender, OnRender, OnResize;
  // Called when no element handled the event (the event then counts as handled).
  TContainerPressReleaseEvent OnPress, OnRelease;
  TContainerMotionEvent OnMotion;
  TContainerEvent OnUpdate;

  // --- Platform queries (a window container overrides them) ---

  // Shows the cursor shape; nothing here.
  virtual void SetInternalCursor(TMouseCursor value);
  // The pointer position; (Width / 2, Height / 2) here.
  virtual TVector2 MousePosition() const;
  virtual void SetMousePosition(const TVector2& value);
  // Pointer `index`; finger 0 at MousePosition here.
  virtual TTouch Touches(int64_t index) const;
  virtual bool SettingMousePositionCausesMotion() const;

  // --- Events (the window calls them) ---

  // After the surface's OpenGL context was created; `openWindowsCount` 1 means the first
  // context of the application (its context-open listeners run).
  virtual void EventOpen(int32_t openWindowsCount);
  // Before the context is destroyed; 1 means the last one.
  virtual void EventClose(int32_t openWindowsCount);
  // Returns whether someone handled the event.
  virtual bool EventPress(const TInputPressRelease& event);
  virtual bool EventRelease(const TInputPressRelease& event);
  // Once a frame: frame time, tooltip, focus, devices, then the elements' Update.
  virtual void EventUpdate();
  virtual void EventMotion(const TInputMotion& event);
  virtual void EventBeforeRender();
  virtual void EventRender();
  virtual void EventResize();
  virtual bool EventJoyAxisMove(uint8_t joyID, uint8_t axis);
  virtual bool EventJoyButtonPress(uint8_t joyID, uint8_t button);
  virtual bool Event3DRotation(double x, double y, double z, double angle, float secondsPassed);
  virtual bool Event3DTranslation(double x, double y, double z, double length, float secondsPassed);

  // Requests a redraw; nothing here.
  virtual void Invalidate();
  // The OpenGL context is ready; true here.
  virtual bool GLInitialized() const;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  // (0, 0, Width, Height) (negative sizes count as 0).
  virtual TRectangle Rect() const;
  virtual float Dpi() const;
  // The surface has the keyboard focus; true here.
  virtual bool Focused() const;
  virtual int32_t TouchesCount() const;
  // Renders a frame (EventBeforeRender, EventRender) and reads `saveRect` of the back buffer
  // into a new image owned by the caller. Needs the surface's context current.
  virtual std::unique_ptr<TRGBImage> SaveScreen(const TRectangle& saveRect);
  // SaveScreen of Rect.
  std::unique_ptr<TRGBImage> SaveScreen() { return SaveScreen(Rect()); }

  // --- Elements ---

  TChildrenControls& Controls() const { return *FControls; }
  void InsertFront(TOstrelUserInterface* element) { FControls->InsertFront(element); }
  void InsertBack(TOstrelUserInterface* element) { FControls->InsertBack(element); }

  // False while a tooltip is shown; else whether every element that takes events, with all
  // its descendants, allows suspending.
  bool AllowsSuspend();

  // The element that sees every event first (null: none). Forgotten when freed.
  TOstrelUserInterface* ForceCaptureInput() const { return FForceCaptureInput.Get(); }
  void SetForceCaptureInput(TOstrelUserInterface* value);
  // The element that captured pointer `fingerIndex` (null: none).
  TOstrelUserInterface* CaptureInput(uint32_t fingerIndex) const;
  // Removes every capture held by `element`.
  void ReleaseCapture(TOstrelUserInterface* element);

  // The elements under the pointer, parents before children, back before front.
  TOstrelUserInterfaceList Focus() const;
  bool FocusAndMouseCursorValid() const { return FFocusAndMouseCursorValid; }
  // Rebuilds the focus (FocusGained before FocusLost) and the cursor.
  void UpdateFocusAndMouseCursor();

  // An element changed (see TOstrelUserInterface::VisibleChange): unless initiated by
  // children, redraw, and recompute focus and cursor for rectangle, cursor, exists and
  // children changes.
  void ControlsVisibleChange(TOstrelUserInterface* sender, TOstrelUserInterfaceChanges changes,
                             bool changeInitiatedByChildren);

  // --- UI scale ---

  // 1 (usNone), explicitScale, dpi / 96, or the ratio of the size to the reference size
  // (the smaller for usReferenceFitsInside, the larger for usReferenceCovers; a zero
  // reference side or a non-positive size side is left out; 1 when both are).
  static float CalculateUIScale(TUIScalingMode mode, float refWidth, float refHeight,
                                float explicitScale, float dpi, int32_t width, int32_t height);
  // UIScale from the current settings (1 in the reference modes while GLInitialized is false).
  void UpdateUIScale();
  TUIScalingMode UIScaling() const { return FUIScaling; }
  void SetUIScaling(TUIScalingMode value);
  float UIReferenceWidth() const { return FUIReferenceWidth; }
  void SetUIReferenceWidth(float value);
  float UIReferenceHeight() const { return FUIReferenceHeight; }
  void SetUIReferenceHeight(float value);
  float UIExplicitScale() const { return FUIExplicitScale; }
  void SetUIExplicitScale(float value);
  float UIScale() const { return FUIScale; }

  // --- Mouse look ---

  // How far the pointer moved for mouse-look navigation while it is kept near the centre.
  TVector2 MouseLookDelta(const TInputMotion& event);
  void MouseLookReset();
  void MouseLookIgnoreNextMotionRequest() { FMouseLookIgnoreNextMotion = true; }
  void PrepareMouseLook() {}

  // --- Tooltips ---

  float TooltipDelay() const { return FTooltipDelay; }
  void SetTooltipDelay(float value) { FTooltipDelay = value; }
  uint32_t TooltipDistance() const { return FTooltipDistance; }
  void SetTooltipDistance(uint32_t value) { FTooltipDistance = value; }
  TVector2 TooltipPosition() const { return FTooltipPosition; }
  TOstrelUserInterface* TooltipParent() const { return FTooltipParent.Get(); }

  // The clock of tooltip timing (seconds); an empty clock restores the system timer.
  void SetClock(TClock clock);

  // --- Other state ---

  TFramesPerSecond& Fps() { return FFps; }
  TKeysPressed& Pressed() { return FPressed; }
  TOstrelMouseButtons MousePressed() const { return FMousePressed; }
  void SetMousePressed(TOstrelMouseButtons value) { FMousePressed = value; }
  // When not mcDefault, wins over every element's cursor.
  TMouseCursor OverrideCursor() const { return FOverrideCursor; }
  void SetOverrideCursor(TMouseCursor value);
  // Default font of the font controls in this container (not owned).
  TOstrelAbstractFont* DefaultFont() const { return FDefaultFont; }
  void SetDefaultFont(TOstrelAbstractFont* value) { FDefaultFont = value; }
  bool BackgroundEnable() const { return FBackgroundEnable; }
  void SetBackgroundEnable(bool value) { FBackgroundEnable = value; }
  TOstrelColor BackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(const TOstrelColor& value) { FBackgroundColor = value; }
  // The key that toggles the inspector; keyNone disables it.
  TKey InspectorKey() const { return FInspectorKey; }
  void SetInspectorKey(TKey value) { FInspectorKey = value; }
  // The inspector, while shown (owned by this container).
  TOstrelUserInterface* Inspector() const { return FInspector.Get(); }
  // The 3D mouse; null when it could not be made.
  T3DConnexionDevice* Mouse3D() const { return FMouse3D.get(); }
  // The cached OpenGL state of this surface (owned). When the application's last context
  // closes it is replaced by a fresh one, so the next context starts from defaults.
  TRenderContext& Context() const { return *FContext; }

private:
  friend class TChildrenControls;
  friend class TOstrelUserInterface;

  bool PassEvents(TOstrelUserInterface* element, const TVector2& position, bool checkPosition);
  bool ForceCaptureInputActive();
  // Forgets an element that leaves this container: tooltip, focus and captures.
  void ForgetElement(TOstrelUserInterface* element);
  void CompactFocus();
  void Capture(TOstrelUserInterface* element, const TInputPressRelease& event);
  bool PressSubtree(TOstrelUserInterface* element, const TInputPressRelease& event);
  bool ReleaseSubtree(TOstrelUserInterface* element, const TInputPressRelease& event);
  bool MotionSubtree(TOstrelUserInterface* element, const TInputMotion& event);
  void UpdateSubtree(TOstrelUserInterface* element, const TVector2& mousePosition,
                     float secondsPassed, bool& handleInput);
  void AddFocusSubtree(TOstrelUserInterface* element, const TVector2& mousePosition,
                       bool& anythingForcesNoneCursor);
  void AddToNewFocus(TOstrelUserInterface* element, bool& anythingForcesNoneCursor);
  void UpdateTooltip(double now);
  void PollMouse3D(float secondsPassed);
  void PollJoysticks();
  template <class F>
  bool DeviceEventWalk(TOstrelUserInterface* element, const TVector2& mousePosition, F& call);
  bool AllowsSuspendSubtree(TOstrelUserInterface* element, const TVector2& mousePosition);
  void BeforeRenderSubtree(TOstrelUserInterface* element, const TVector2& mousePosition);
  void OpenSubtree(TOstrelUserInterface* element);
  void CloseSubtree(TOstrelUserInterface* element);
  bool ToggleInspector();
  double Now() const;

  std::unique_ptr<TChildrenControls> FControls;
  std::vector<TUIElementRef> FFocus, FNewFocus;
  uint64_t FFocusGeneration = 0;
  bool FUpdatingFocus = false;
  std::map<uint32_t, TUIElementRef> FCaptureInput;
  TUIElementRef FForceCaptureInput;
  float FTooltipDelay = 1.0f;
  uint32_t FTooltipDistance = 10;
  TVector2 FTooltipPosition;
  TUIElementRef FTooltipParent;
  bool FHasLastPositionForTooltip = false;
  TVector2 FLastPositionForTooltip;
  double FLastPositionForTooltipTime = 0;
  std::unique_ptr<T3DConnexionDevice> FMouse3D;
  float FMouse3dPollTimer = 0;
  TUIScalingMode FUIScaling = TUIScalingMode::usNone;
  float FUIReferenceWidth = 0, FUIReferenceHeight = 0;
  float FUIExplicitScale = 1.0f;
  float FUIScale = 1.0f;
  TFramesPerSecond FFps;
  TKeysPressed FPressed;
  TOstrelMouseButtons FMousePressed;
  bool FMouseLookIgnoreNextMotion = false, FMouseLookWaitingForMiddle = false;
  TVector2 FMouseLookMotionToSubtract;
  bool FFocusAndMouseCursorValid = false;
  TMouseCursor FOverrideCursor = TMouseCursor::mcDefault;
  TOstrelAbstractFont* FDefaultFont = nullptr;
  bool FBackgroundEnable = true;
  TOstrelColor FBackgroundColor{0.1f, 0.1f, 0.1f, 1.0f};
  TKey FInspectorKey = TKey::keyNone;
  TUIElementRef FInspector;
  TClock FClock;
  std::unique_ptr<TRenderContext> FContext = std::make_unique<TRenderContext>();
};

// Creates the inspector for the container's inspector key (the inspector module installs
// it); owned by `owner`. Without a factory the inspector key does nothing.
using TInspectorFactory = TOstrelUserInterface* (*)(TOstrelContainer* owner);
void SetInspectorFactory(TInspectorFactory factory);

}  // namespace ostrel
