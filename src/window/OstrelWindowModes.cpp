/*
 * Takes over a window for a modal operation and gives it back afterwards. TGLMode copies the
 * window's handlers, controls and settings into a TWindowState, then sends releases for whatever
 * is held while the application's own handlers are still installed. SetStandardState next installs
 * the mode's handlers and empties the control list; Restore destroys the saved state, which writes
 * everything back. TGLModeFrozenScreen adds a cover: a themed rectangle, with a screenshot behind
 * it when the rectangle is translucent.
 */
#include "window/OstrelWindowModes.h"

#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "glutils/OstrelGLImages.h"
#include "images/OstrelImages.h"
#include "ui/OstrelControls.h"
#include "ui/OstrelControlsSimple.h"
#include "ui/OstrelTheme.h"
#include "ui/OstrelUIControls.h"

namespace ostrel {

void NoClose(TOstrelContainer*) {}

TGLMode::TWindowState::TWindowState(TOstrelWindowBase* window)
    : FWindow(window),
      FOpenObject(window->OnOpenObject),
      FCloseObject(window->OnCloseObject),
      FMotion(window->OnMotion),
      FPress(window->OnPress),
      FRelease(window->OnRelease),
      FBeforeRender(window->OnBeforeRender),
      FRender(window->OnRender),
      FResize(window->OnResize),
      FUpdate(window->OnUpdate),
      FCloseQuery(window->OnCloseQuery),
      FTimer(window->OnTimer),
      FMenuClick(window->OnMenuClick),
      FCaption(window->Caption()),
      FAutoRedisplay(window->AutoRedisplay()),
      FMainMenu(window->MainMenu()),
      FCursor(window->Cursor()),
      FFullScreenKey(window->FullScreenKey),
      FCloseKeyString(window->CloseKeyString),
      FControls(nullptr, nullptr) {
  // Saved apart from the pointer because SetStandardState disables this same menu object.
  if (FMainMenu) FMainMenuEnabled = FMainMenu->Enabled();
  FControls.Assign(window->Controls());
  // Stays in force until the destructor has handed the controls back; meanwhile ContextOpen and
  // ContextClose pass context events to them by hand.
  FControls.BeginDisableContextOpenClose();
}

TGLMode::TWindowState::~TWindowState() {
  TOstrelWindowBase* w = FWindow;
  w->OnOpenObject = FOpenObject;
  w->OnCloseObject = FCloseObject;
  w->OnMotion = FMotion;
  w->OnPress = FPress;
  w->OnRelease = FRelease;
  w->OnBeforeRender = FBeforeRender;
  w->OnRender = FRender;
  w->OnCloseQuery = FCloseQuery;
  w->OnResize = FResize;
  w->OnUpdate = FUpdate;
  w->OnTimer = FTimer;
  w->OnMenuClick = FMenuClick;
  w->SetCaption(FCaption);
  w->SetAutoRedisplay(FAutoRedisplay);
  // An exception leaving a destructor would end the program, so a failed menu is logged and the
  // remaining settings are still restored.
  try {
    w->SetMainMenu(FMainMenu);
  } catch (const Exception& e) {
    LogWarning("Window", "Cannot restore the main menu after a modal operation: " + e.Message());
  }
  // Comes after SetMainMenu, so that the menu has its window again and a changed flag rebuilds the
  // native menu.
  if (FMainMenu) FMainMenu->SetEnabled(FMainMenuEnabled);
  w->SetCursor(FCursor);
  w->FullScreenKey = FFullScreenKey;
  w->CloseKeyString = FCloseKeyString;
  w->Controls().Assign(FControls);
  FControls.EndDisableContextOpenClose();
  FControls.Clear();
}

void TGLMode::TWindowState::ContextOpen(TOstrelContainer* container) {
  if (FOpenObject) FOpenObject(container);
  for (TOstrelUserInterface* c : FControls) c->GLContextOpen();
}

void TGLMode::TWindowState::ContextClose(TOstrelContainer* container) {
  if (FCloseObject) FCloseObject(container);
  for (TOstrelUserInterface* c : FControls) c->GLContextClose();
}

void TGLMode::TWindowState::SetStandardState(const TOstrelContainer::TContainerEvent& render,
                                             const TOstrelContainer::TContainerEvent& resize,
                                             const TOstrelWindowBase::TWindowEvent& closeQuery) {
  TOstrelWindowBase* w = FWindow;
  // These handlers are bound to `this`, so the saved state has to live until its destructor has
  // replaced them.
  w->OnOpenObject = MakeMethod(this, &TWindowState::ContextOpen);
  w->OnCloseObject = MakeMethod(this, &TWindowState::ContextClose);
  w->OnMotion = nullptr;
  w->OnPress = nullptr;
  w->OnRelease = nullptr;
  w->OnBeforeRender = nullptr;
  w->OnUpdate = nullptr;
  w->OnTimer = nullptr;
  w->OnMenuClick = nullptr;
  w->OnRender = render;
  w->OnResize = resize;
  w->OnCloseQuery = closeQuery;
  w->SetAutoRedisplay(false);
  if (w->MainMenu()) w->MainMenu()->SetEnabled(false);
  w->SetCursor(TMouseCursor::mcDefault);
  w->FullScreenKey = TKey::keyNone;
  w->CloseKeyString.clear();
  w->Controls().Clear();
}

TGLMode::TGLMode(TOstrelWindowBase* window) : FWindow(window) {
  Check(!window->Closed(), "TGLMode.Create cannot be called on a closed OstrelWindow.");
  FOldWindowState = std::make_unique<TWindowState>(window);
  FOldWidth = window->Width();
  FOldHeight = window->Height();
  window->MakeCurrent();

  // Release everything held, then forget it, so that nothing stays pressed after the mode.
  TWindowContainer* container = window->Container();
  const TVector2 position = window->MousePosition();
  TKeysPressed& pressed = window->Pressed();
  const TModifierKeys modifiers = pressed.Modifiers();
  for (int b = 0; b < 5; ++b) {
    auto button = static_cast<TOstrelMouseButton>(b);
    if (window->MousePressed().Contains(button)) container->EventRelease(InputMouseButton(position, button, 0));
  }
  for (int k = 0; k < KeyCount; ++k)
    if (pressed.Keys(static_cast<TKey>(k)))
      container->EventRelease(InputKey(position, static_cast<TKey>(k), "", modifiers));
  // Keys and characters are tracked apart, so holding a letter key can send two releases: one with
  // the key and no string, one with keyNone and the character.
  for (int c = 0; c < 256; ++c)
    if (pressed.Characters(static_cast<unsigned char>(c)))
      container->EventRelease(
          InputKey(position, TKey::keyNone, std::string(1, static_cast<char>(c)), modifiers));
  container->SetMousePressed({});
  pressed.Clear();
  window->Invalidate();
}

TGLMode::TGLMode(TOstrelWindowBase* window, const TOstrelContainer::TContainerEvent& render,
                 const TOstrelContainer::TContainerEvent& resize, const TOstrelWindowBase::TWindowEvent& closeQuery)
    : TGLMode(window) {
  // The delegated constructor has finished by now, so if this throws, ~TGLMode still runs and
  // restores the window.
  FOldWindowState->SetStandardState(render, resize, closeQuery);
}

TGLMode::~TGLMode() { Restore(); }

void TGLMode::Restore() {
  // A null state means already restored, so the call from ~TGLMode after an earlier Restore does
  // nothing.
  if (!FOldWindowState) return;
  FOldWindowState.reset();
  if (FWindow->Closed()) return;
  FWindow->MakeCurrent();
  // The application's resize handler is back by now; if the window went from 800x600 to 1024x768
  // during the mode, it learns of it here.
  if (FWindow->Width() != FOldWidth || FWindow->Height() != FOldHeight) FWindow->Container()->EventResize();
  // The constructor sent releases for the held buttons, so this sends the application a press for
  // each one held now, to pair with its later release.
  if (FakeMouseDown)
    for (int b = 0; b < 5; ++b) {
      auto button = static_cast<TOstrelMouseButton>(b);
      if (FWindow->MousePressed().Contains(button))
        FWindow->Container()->EventPress(InputMouseButton(FWindow->MousePosition(), button, 0));
    }
  FWindow->Invalidate();
  FWindow->Fps().SkipNextFrameTime();
}

TGLModeFrozenScreen::TGLModeFrozenScreen(TOstrelWindowBase* window) : TGLMode(window) {
  FFrozenControl = std::make_unique<TOstrelUserInterface>(nullptr);
  FFrozenControl->SetFullSize(true);
  const TOstrelTheme* theme = Theme();
  TOstrelColor background = theme->ForceOpaqueBackground
                                ? Vector4(theme->DialogBackgroundOpaqueColor, 1.0f)
                                : theme->DialogBackgroundColor;
  // With alpha 1 nothing behind would show, so no screenshot is taken. Otherwise it has to be
  // taken here, while the window still has the application's controls and render handler.
  if (background[3] != 1.0f) {
    auto* image = new TOstrelImageControl(FFrozenControl.get());
    image->SetStretch(true);
    image->SetFullSize(true);
    std::unique_ptr<TRGBImage> screen = window->SaveScreen();
    image->Content().SetImage(screen.release());
    image->Content().SetOwnsImage(true);
    FFrozenControl->InsertFront(image);
  }
  auto* rect = new TOstrelRectangleControl(FFrozenControl.get());
  rect->SetColor(background);
  rect->SetFullSize(true);
  rect->InterceptInput = true;
  FFrozenControl->InsertFront(rect);
  OldWindowState().SetStandardState(nullptr, nullptr, MakeMethod(&NoClose));
  // Has to follow SetStandardState, which empties the window's control list and would drop the
  // cover.
  window->Controls().InsertFront(FFrozenControl.get());
}

// Members are destroyed before the base destructor runs, so leaving Restore to ~TGLMode would free
// the cover while the window still lists it.
TGLModeFrozenScreen::~TGLModeFrozenScreen() {
  Restore();  // the window gets its controls back (dropping the cover) before the cover goes
  FFrozenControl.reset();
}

}  // namespace ostrel
