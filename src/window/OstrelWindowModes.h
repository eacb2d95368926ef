// Window modes: a modal operation (a message box, a native dialog, a progress display) takes
// an open window over and gives it back exactly as it was: its callbacks, caption, automatic
// redisplay, main menu and its Enabled flag, cursor, full-screen and close keys, and its
// top-level controls (the same objects in the same order, never told that the OpenGL context
// closed). Held keys and mouse buttons are released towards the controls when a mode starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/OstrelClasses.h"
#include "window/OstrelWindow.h"

namespace ostrel {

class TGLMode : public TObject {
  OSTREL_CLASS(TGLMode, TObject)
public:
  // The recorded state of a window (see the module comment); restores it when freed.
  class TWindowState {
  public:
    // Records the state; raises the copied controls' DisableContextOpenClose counts.
    explicit TWindowState(TOstrelWindowBase* window);
    // Writes everything back, gives the window its recorded controls, lowers the counts.
    ~TWindowState();
    TWindowState(const TWindowState&) = delete;
    TWindowState& operator=(const TWindowState&) = delete;
    // Bare state: only `render`, `resize` and `closeQuery` as callbacks (null: none), no
    // automatic redisplay, main menu disabled, default cursor, no full-screen or close key,
    // no controls. The set-aside controls still follow context opens and closes.
    void SetStandardState(const TOstrelContainer::TContainerEvent& render,
                          const TOstrelContainer::TContainerEvent& resize,
                          const TOstrelWindowBase::TWindowEvent& closeQuery);

  private:
    void ContextOpen(TOstrelContainer* container);
    void ContextClose(TOstrelContainer* container);
    TOstrelWindowBase* FWindow;
    TOstrelContainer::TContainerObjectEvent FOpenObject, FCloseObject;
    TOstrelContainer::TContainerMotionEvent FMotion;
    TOstrelContainer::TContainerPressReleaseEvent FPress, FRelease;
    TOstrelContainer::TContainerEvent FBeforeRender, FRender, FResize, FUpdate;
    TOstrelWindowBase::TWindowEvent FCloseQuery, FTimer;
    TOstrelWindowBase::TMenuClickEvent FMenuClick;
    std::string FCaption;
    bool FAutoRedisplay;
    TMenu* FMainMenu;
    bool FMainMenuEnabled = false;
    TMouseCursor FCursor;
    TKey FFullScreenKey;
    std::string FCloseKeyString;
    TChildrenControls FControls;
  };

  // Takes the window over without changing its callbacks. Raises ECheckFailed
  // "TGLMode.Create cannot be called on a closed OstrelWindow." for a closed window. Every
  // held mouse button, key and character is sent to the container as a release and then
  // cleared; the window is invalidated.
  explicit TGLMode(TOstrelWindowBase* window);
  // TGLMode(window), then the bare state of TWindowState::SetStandardState.
  TGLMode(TOstrelWindowBase* window, const TOstrelContainer::TContainerEvent& render,
          const TOstrelContainer::TContainerEvent& resize, const TOstrelWindowBase::TWindowEvent& closeQuery);
  static std::unique_ptr<TGLMode> CreateReset(TOstrelWindowBase* window,
                                              const TOstrelContainer::TContainerEvent& render,
                                              const TOstrelContainer::TContainerEvent& resize,
                                              const TOstrelWindowBase::TWindowEvent& closeQuery) {
    return std::make_unique<TGLMode>(window, render, resize, closeQuery);
  }
  // Restores the window. While it is still open: one EventResize when its size changed
  // during the mode, presses for still-held buttons when FakeMouseDown, an invalidate, and
  // the next frame time is reported as zero.
  ~TGLMode() override;

  TOstrelWindowBase* Window() const { return FWindow; }
  bool FakeMouseDown = false;

protected:
  TWindowState& OldWindowState() { return *FOldWindowState; }
  // The restoring part of the destructor (once); derived destructors call it first.
  void Restore();

private:
  TOstrelWindowBase* FWindow;
  std::unique_ptr<TWindowState> FOldWindowState;
  int32_t FOldWidth = 0, FOldHeight = 0;
};

// A mode that covers the window with what it showed (its saved screen) under a rectangle of
// the theme's dialog background colour that takes every input; the window cannot be closed
// by the user meanwhile. With a fully opaque colour no screenshot is taken.
class TGLModeFrozenScreen : public TGLMode {
  OSTREL_CLASS(TGLModeFrozenScreen, TGLMode)
public:
  // Raises like TGLMode for a closed window.
  explicit TGLModeFrozenScreen(TOstrelWindowBase* window);
  // Restores the window, then frees the cover.
  ~TGLModeFrozenScreen() override;
  TOstrelUserInterface* FrozenControl() const { return FFrozenControl.get(); }

private:
  std::unique_ptr<TOstrelUserInterface> FFrozenControl;
};

// A close-query callback that does nothing: the window stays open.
void NoClose(TOstrelContainer* container);

}  // namespace ostrel
