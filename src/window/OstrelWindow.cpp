/*
 * Runs a window's life on top of a platform back end, reached through OpenBackend, CloseBackend,
 * BackendMakeCurrent and BackendSwapBuffers. Opening goes from OpenWithRetry through OpenCore to
 * CreateNativeWindow, which sets up the GL context and then sends the open and resize events.
 * Input and frame events enter through the Do methods, which make this window's context current
 * and pass them to the container or to a window handler. Handlers may close the window, so the
 * opening and rendering code tests FClosed after an event before it goes on with GL.
 */
#include "window/OstrelWindow.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelMessaging.h"
#include "base/OstrelUtils.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelGLVersion.h"
#include "glutils/OstrelProjection.h"
#include "glutils/OstrelRenderContext.h"
#include "images/OstrelImages.h"
#include "ui/OstrelTheme.h"

namespace ostrel {

uint32_t AntiAliasingMultiSampling(TAntiAliasingLevel level) {
  // Indexed by the level's numeric value, which must stay within 0 to 8: value 3 gives 4 samples.
  static const uint32_t samples[] = {1, 2, 2, 4, 4, 8, 8, 16, 16};
  return samples[static_cast<int>(level)];
}

// --- TWindowContainer ---

TWindowContainer::TWindowContainer(TOstrelWindowBase* parent) : TOstrelContainer(parent), FParent(parent) {}
void TWindowContainer::SetInternalCursor(TMouseCursor value) { FParent->SetInternalCursor(value); }
TVector2 TWindowContainer::MousePosition() const { return FParent->MousePosition(); }
void TWindowContainer::SetMousePosition(const TVector2& value) { FParent->SetMousePosition(value); }
TTouch TWindowContainer::Touches(int64_t index) const { return FParent->Touches(static_cast<int32_t>(index)); }
void TWindowContainer::Invalidate() { FParent->Invalidate(); }
bool TWindowContainer::GLInitialized() const { return !FParent->Closed(); }
int32_t TWindowContainer::Width() const { return FParent->Width(); }
int32_t TWindowContainer::Height() const { return FParent->Height(); }
TRectangle TWindowContainer::Rect() const { return FParent->Rect(); }
float TWindowContainer::Dpi() const { return FParent->Dpi; }
bool TWindowContainer::Focused() const { return FParent->Focused; }
int32_t TWindowContainer::TouchesCount() const { return FParent->TouchesCount(); }

// --- TOstrelWindowBase ---

TOstrelWindowBase::TOstrelWindowBase(TComponent* owner) : TComponent(owner) {
  TOstrelApplicationProperties* props = ApplicationProperties();
  FCaption[0] = !props->Caption.empty() ? props->Caption : props->ApplicationName();
  FTouches = std::make_unique<TTouchList>();
  // Paired with the Remove in the destructor; a listener left behind would be called on a deleted
  // window.
  if (TMessaging* m = Messaging()) m->OnReceive.Add(MakeMethod(this, &TOstrelWindowBase::MessageReceived));
}

TOstrelWindowBase::~TOstrelWindowBase() {
  Close(true);
  if (FMainMenu) {
    if (OwnsMainMenu)
      delete FMainMenu;
    else
      FMainMenu->ParentWindow = nullptr;
    FMainMenu = nullptr;
  }
  if (TMessaging* m = Messaging()) m->OnReceive.Remove(MakeMethod(this, &TOstrelWindowBase::MessageReceived));
  delete FContainer;
  FContainer = nullptr;
}

TWindowContainer* TOstrelWindowBase::CreateContainer() { return new TWindowContainer(this); }

TWindowContainer* TOstrelWindowBase::Container() const {
  if (!FContainer) FContainer = const_cast<TOstrelWindowBase*>(this)->CreateContainer();
  return FContainer;
}

// The value is stored even while the window is open, but then only a warning follows and the
// native window is not touched. UpdateFullScreenBackend calls the setters between Close and Open,
// so it causes no warning.
void TOstrelWindowBase::SetSize(int32_t& field, int32_t value, const char* name) {
  if (field == value) return;
  field = value;
  if (!FClosed)
    LogWarning("Window", Format("Changing TOstrelWindowBase.%s when the window is open is not supported now", name));
}
void TOstrelWindowBase::SetWidth(int32_t v) { SetSize(FWidth, v, "Width"); }
void TOstrelWindowBase::SetHeight(int32_t v) { SetSize(FHeight, v, "Height"); }
void TOstrelWindowBase::SetLeft(int32_t v) { SetSize(FLeft, v, "Left"); }
void TOstrelWindowBase::SetTop(int32_t v) { SetSize(FTop, v, "Top"); }

void TOstrelWindowBase::SetAntiAliasing(TAntiAliasingLevel value) {
  FAntiAliasing = value;
  MultiSampling = AntiAliasingMultiSampling(value);
}

TGLBufferRequest TOstrelWindowBase::BufferRequest() const {
  TGLBufferRequest r;
  r.DoubleBuffer = DoubleBuffer;
  r.RedBits = RedBits; r.GreenBits = GreenBits; r.BlueBits = BlueBits; r.AlphaBits = AlphaBits;
  r.DepthBits = DepthBits; r.StencilBits = StencilBits;
  for (int i = 0; i < 4; ++i) r.AccumBits[i] = AccumBits[i];
  r.MultiSampling = MultiSampling;
  return r;
}

std::string TOstrelWindowBase::RequestedBufferAttributes() const {
  return ostrel::RequestedBufferAttributes(BufferRequest());
}

void TOstrelWindowBase::CheckRequestedBufferAttributes(const std::string& providerName,
                                                       const TGLProvidedBuffers& provided) const {
  ostrel::CheckRequestedBufferAttributes(BufferRequest(), providerName, provided);
}

void TOstrelWindowBase::SetAutoRedisplay(bool value) {
  FAutoRedisplay = value;
  // DoRender asks for the next frame only after drawing one, so turning the flag on has to start
  // the chain.
  if (value) Invalidate();
}

TTouch TOstrelWindowBase::Touches(int32_t index) const {
  if (index < 0 || index >= TouchesCount()) RaiseListIndexError(index);
  return FTouches->L()[index];
}

TRectangle TOstrelWindowBase::Rect() const {
  if (FClosed) return TRectangle{};
  // Negative sizes become 0 before the cast, as -1 would turn into 4294967295.
  return TRectangle{0, 0, static_cast<uint32_t>(std::max(FWidth, 0)), static_cast<uint32_t>(std::max(FHeight, 0))};
}

void TOstrelWindowBase::Invalidate() {
  if (!FClosed) FInvalidated = true;
}

void TOstrelWindowBase::MakeCurrent() {
  TOstrelApplication* app = Application();
  // CurrentWindow serves as a cache that saves a context switch on each event. Close clears it, so
  // a window opened again, with a new context, does not stop here.
  if (app && app->CurrentWindow == this) return;
  BackendMakeCurrent();
  RenderContext = &Container()->Context();
  if (app) app->CurrentWindow = this;
}

// --- Opening and closing ---

bool TOstrelWindowBase::DefaultOpenRetry(TOstrelWindowBase* w) {
  // Gives up one requirement per call and returns true if there was one left. With anti-aliasing
  // on, 8 stencil bits and 24 depth bits, the window is tried as asked, without anti-aliasing,
  // without stencil, then with 16-bit depth; after the fourth failure the result is false and the
  // exception leaves OpenWithRetry. The lowered values stay in the window's fields.
  if (w->AntiAliasing() != TAntiAliasingLevel::aalNone) {
    w->SetAntiAliasing(TAntiAliasingLevel::aalNone);
    LogLine("OpenGL context",
            "OpenGL context cannot be initialized. Multi-sampling (anti-aliasing) turned off, trying to initialize once again.");
    return true;
  }
  if (w->StencilBits > 0) {
    w->StencilBits = 0;
    LogLine("OpenGL context",
            "OpenGL context cannot be initialized. Stencil buffer (shadow volumes) turned off, trying to initialize once again.");
    return true;
  }
  if (w->DepthBits > 16) {
    w->DepthBits = 16;
    LogLine("OpenGL context",
            Format("OpenGL context cannot be initialized. Depth bits decreased to %d, trying to initialize once again.", 16));
    return true;
  }
  return false;
}

void TOstrelWindowBase::OpenWithRetry(const TOpenRetry& retry) {
  // A loop rather than recursion: the same chain, without growing the stack.
  for (;;) {
    // OpenCore closes a half-open window before it throws, so each try starts from a closed one.
    // Other exception types are not retried, and an empty retry function lets the first failure
    // through.
    try {
      OpenCore();
      return;
    } catch (EGLContextNotPossible&) {
      if (!retry || !retry(this)) throw;
    }
  }
}

void TOstrelWindowBase::OpenCore() {
  if (!FClosed) return;
  FInsideOpenEvents = true;
  try {
    CreateNativeWindow();
  } catch (...) {
    FInsideOpenEvents = false;
    // CloseBackend thus also runs after OpenBackend has failed part way, and has to cope with
    // that. EventClose is sent only if the opening had got as far as EventOpen.
    Close(false);
    throw;
  }
  FInsideOpenEvents = false;
}

void TOstrelWindowBase::CreateNativeWindow() {
  TOstrelApplication* app = Application();
  ApplicationProperties()->_FileAccessSafe = true;
  // A default size is four fifths of the screen: 1920 x 1080 gives 1536 x 864. The limits are
  // applied before centring, which needs the final size: here left becomes 192 and top 108. The
  // results replace the special values, so a later opening reuses them.
  if (FWidth == WindowDefaultSize) FWidth = app->ScreenWidth() * 4 / 5;
  if (FHeight == WindowDefaultSize) FHeight = app->ScreenHeight() * 4 / 5;
  FWidth = FWidth < MinWidth ? MinWidth : (FWidth > MaxWidth ? MaxWidth : FWidth);
  FHeight = FHeight < MinHeight ? MinHeight : (FHeight > MaxHeight ? MaxHeight : FHeight);
  if (FLeft == WindowPositionCenter) FLeft = (app->ScreenWidth() - FWidth) / 2;
  if (FTop == WindowPositionCenter) FTop = (app->ScreenHeight() - FHeight) / 2;

  FRealWidth = FWidth;
  FRealHeight = FHeight;
  Container()->Pressed().Clear();
  Container()->SetMousePressed({});
  FEventOpenCalled = false;
  // Set before OpenBackend, since Close returns at once for a closed window and would skip
  // CloseBackend if the opening failed.
  FClosed = false;
  FInvalidated = false;

  OpenBackend();
  MakeCurrent();
  GLInformationInitialize();

  // The window is closed and opened afresh by a nested OpenCore. StencilBits is 8 by then, so this
  // branch is not entered again, and the outer call just returns because the nested one has done
  // the rest of the opening.
  if (GLVersion && GLVersion->BuggyDepth32 && StencilBits == 0) {
    GLint depth = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    if (depth >= 32) {
      LogLine("Rendering Context Initialization",
              "Got >= 32-bit depth buffer, unfortunately it is known to be buggy on this OpenGL implementation. "
              "We will try to force 24-bit depth buffer by forcing stencil buffer.");
      Close(false);
      StencilBits = 8;
      OpenCore();
      return;
    }
  }

  RenderContext->SetViewport(Rect());
  if ((FAntiAliasing == TAntiAliasingLevel::aal2Nicest || FAntiAliasing == TAntiAliasingLevel::aal4Nicest) &&
      GLFeatures && GLFeatures->NV_multisample_filter_hint)
    glHint(GL_MULTISAMPLE_FILTER_HINT_NV, GL_NICEST);

  try {
    ApplicationProperties()->_GLContextEarlyOpen();
    if (ShowLoadingBackground && !FFirstPictureShown) RenderLoadingBackground();
    app->DoApplicationInitialize();
    if (FClosed) return;
    // Set before EventOpen, so that a Close from inside an open handler, or after one that threw,
    // still sends EventClose to release what was made.
    FEventOpenCalled = true;
    Container()->EventOpen(app->OpenWindowsCount());
    if (FClosed) return;
    // A resize reported before EventOpen only recorded the size, so the first resize event is sent
    // here.
    DoResize(FRealWidth, FRealHeight, true);
  } catch (...) {
    app->HandleException(this, std::current_exception());
  }
  if (!FClosed) {
    // The handlers may have made another window current, or called SetFullScreen, which takes
    // effect here.
    MakeCurrent();
    UpdateFullScreenBackend();
  }
}

void TOstrelWindowBase::RenderLoadingBackground() {
  // The first frame, before any element draws: the theme's loading picture.
  ostrel::RenderThemeLoadingBackground(Rect(), Dpi);
  if (DoubleBuffer)
    BackendSwapBuffers();
  else
    glFlush();
}

void TOstrelWindowBase::Close(bool quitWhenLastWindowClosed) {
  if (FClosed) return;
  TOstrelApplication* app = Application();
  // An exception from a close handler is kept until the end, so that the back end is still closed
  // and the application's window list updated.
  std::exception_ptr error;
  if (FEventOpenCalled) {
    try {
      MakeCurrent();
      Container()->EventClose(app ? app->OpenWindowsCount() : 1);
    } catch (...) {
      error = std::current_exception();
    }
  }
  CloseBackend();
  FClosed = true;
  FEventOpenCalled = false;
  if (app) {
    if (app->CurrentWindow == this) app->CurrentWindow = nullptr;
    app->OpenWindowsRemove(this, quitWhenLastWindowClosed);
  }
  if (error) std::rethrow_exception(error);
}

// Only records the wish: an open window changes mode in UpdateFullScreenBackend, at the end of
// opening or of DoUpdate, so a handler that calls this keeps its context. On a closed window both
// flags are set, and the next opening needs no second one to change mode.
void TOstrelWindowBase::SetFullScreen(bool value) {
  if (FFullScreen == value) return;
  FFullScreen = value;
  if (value && FInsideOpenEvents)
    LogWarning("Window",
               "TOstrelWindowBase.FullScreen is changed during the initial Application.OnInitialize / OnOpen / "
               "OnResize events. This works, but is unoptimal (the window will start non-fullscreen and will "
               "only change to fullscreen later). Usually you should rather initialize \"Window.FullScreen\" in "
               "the main unit \"initialization\" section.");
  if (FClosed) FFullScreenBackend = value;
}

void TOstrelWindowBase::UpdateFullScreenBackend() {
  if (FFullScreenBackend == FFullScreen) return;
  // Updated before Open, because CreateNativeWindow calls this method again; with the flags equal
  // that inner call returns.
  FFullScreenBackend = FFullScreen;
  if (FClosed) return;
  // False, as the window comes back at once and the application must not quit meanwhile. GL
  // resources are released and made again through the close and open events.
  Close(false);
  if (FFullScreen) {
    FSavedLeft = FLeft; FSavedTop = FTop; FSavedWidth = FWidth; FSavedHeight = FHeight;
    FSavedPositionValid = true;
  } else if (FSavedPositionValid) {
    SetLeft(FSavedLeft); SetTop(FSavedTop); SetWidth(FSavedWidth); SetHeight(FSavedHeight);
  } else {
    // The window was opened in full screen, so there is no windowed geometry to return to; these
    // special values make CreateNativeWindow compute one.
    SetLeft(WindowPositionCenter); SetTop(WindowPositionCenter);
    SetWidth(WindowDefaultSize); SetHeight(WindowDefaultSize);
  }
  Open();
}

std::unique_ptr<TRGBImage> TOstrelWindowBase::SaveScreen() {
  if (FClosed) throw Exception("Cannot save the screen when the TOstrelWindow is closed");
  MakeCurrent();
  // Draws a fresh frame and does not swap it, since the contents of the back buffer are undefined
  // after a swap.
  Container()->EventBeforeRender();
  Container()->EventRender();
  return CaptureScreenImage(Rect(), DoubleBuffer ? TScreenReadBuffer::srbBack : TScreenReadBuffer::srbFront);
}

// --- Events ---

void TOstrelWindowBase::DoResize(int32_t width, int32_t height, bool fromIndependentOpen) {
  // FRealWidth and FRealHeight keep the size as reported, while FWidth and FHeight obey the
  // limits: with MinWidth at 200, a report of 150 gives 150 and 200.
  FRealWidth = width;
  FRealHeight = height;
  if (ResizeAllowed == TResizeAllowed::raAllowed ||
      (ResizeAllowed == TResizeAllowed::raOnlyAtOpen && (fromIndependentOpen || !FEventOpenCalled))) {
    // std::clamp is undefined when the lower bound exceeds the upper one, so MinWidth wins over a
    // smaller MaxWidth.
    FWidth = std::clamp(width, MinWidth, std::max(MinWidth, MaxWidth));
    FHeight = std::clamp(height, MinHeight, std::max(MinHeight, MaxHeight));
  }
  // No resize event goes out before EventOpen. The last step of opening sends one whatever
  // ResizeAllowed says; later ones need raAllowed.
  if (FEventOpenCalled && (fromIndependentOpen || ResizeAllowed == TResizeAllowed::raAllowed)) {
    MakeCurrent();
    Container()->EventResize();
  }
}

void TOstrelWindowBase::DoCloseQuery() {
  MakeCurrent();
  if (OnCloseQuery)
    OnCloseQuery(Container());
  else
    Close(true);
}

void TOstrelWindowBase::DoRender() {
  FrameProfiler().Start(fmBeforeRender);
  // Cleared before the handlers run, so an Invalidate from one of them asks for another frame.
  FInvalidated = false;
  MakeCurrent();
  Container()->EventBeforeRender();
  FrameProfiler().Stop(fmBeforeRender);
  if (FClosed) return;

  FrameProfiler().Start(fmRender);
  Fps().NoteRenderBegin();
  // Ends the timings on each way out, including the return after a handler closed the window and
  // an exception from EventRender.
  struct TFinally {
    TOstrelWindowBase* W;
    ~TFinally() {
      W->Fps().NoteRenderEnd();
      FrameProfiler().Stop(fmRender);
    }
  } finallyPart{this};
  Container()->EventRender();
  if (FClosed) return;
  if (GLVersion && GLVersion->BuggySwapNonStandardViewport) RenderContext->SetViewport(Rect());
  FrameProfiler().Start(fmRenderSwapFlush);
  if (DoubleBuffer)
    BackendSwapBuffers();
  else
    glFlush();
  FrameProfiler().Stop(fmRenderSwapFlush);
  if (FAutoRedisplay) Invalidate();
}

void TOstrelWindowBase::MenuRebuild() {
  if (FMenuUpdateDepth > 0) {
    FMenuRebuildPending = FMenuBuilt;
    return;
  }
  MenuFinalize();
  MenuInitialize();
}

void TOstrelWindowBase::MenuUpdateEnd() {
  // Nested updates rebuild once: from depth 2 the first end only counts down to 1, the second
  // reaches 0. A surplus end is ignored.
  if (FMenuUpdateDepth > 0 && --FMenuUpdateDepth == 0 && FMenuRebuildPending) MenuRebuild();
}

void TOstrelWindowBase::DoUpdate() {
  FrameProfiler().BeginFrameMetrics();
  FrameProfiler().Start(fmUpdate);
  MakeCurrent();
  Container()->EventUpdate();
  if (FpsShowOnCaption && FLastFpsCaption.ElapsedTime() >= FpsCaptionUpdateDelay) {
    FLastFpsCaption = Timer();
    SetCaption(TCaptionPart::cpFps, " - FPS: " + Fps().ToString());
  }
  // Comes after the other work, since it may close the window and open it again with a new
  // context.
  UpdateFullScreenBackend();
  FrameProfiler().Stop(fmUpdate);
}

void TOstrelWindowBase::DoTimer() {
  MakeCurrent();
  if (OnTimer) OnTimer(Container());
}

namespace {

// Whether `item` and every menu that contains it are enabled: only then may it fire.
bool MenuItemEnabledInTree(const TMenuItem* item) {
  if (!item->Enabled()) return false;
  for (const TMenu* m = item->ParentMenu(); m; m = m->ParentMenu())
    if (!m->Enabled()) return false;
  return true;
}

}  // namespace

TMenuItem* TOstrelWindowBase::SeekMenuItem(TKey key, const std::string& keyString,
                                           TModifierKeys modifiers) const {
  // Disabled items and everything inside a disabled submenu are passed over.
  std::function<TMenuItem*(TMenu*)> seek = [&](TMenu* menu) -> TMenuItem* {
    if (!menu->Enabled()) return nullptr;
    // Depth first in menu order, so the first match wins when two items share a key.
    for (int32_t i = 0; i < menu->Count(); ++i) {
      TMenuEntry* e = menu->Entries(i);
      if (auto* sub = dynamic_cast<TMenu*>(e)) {
        if (TMenuItem* found = seek(sub)) return found;
      } else if (auto* item = dynamic_cast<TMenuItem*>(e)) {
        if (item->Enabled() && item->KeyMatches(key, keyString, modifiers)) return item;
      }
    }
    return nullptr;
  };
  return FMainMenu ? seek(FMainMenu) : nullptr;
}

void TOstrelWindowBase::DoKeyDown(TKey key, const std::string& keyString) {
  TKeysPressed& pressed = Pressed();
  TInputPressRelease event = InputKey(FMousePosition, key, keyString, pressed.Modifiers());
  // Worked out before KeyDown records the key, or a first press would count as a repeat. Whichever
  // of key and string is given must be down already: a held key that now yields "A" instead of "a"
  // is a new press unless "A" was down too.
  bool repeated = (key != TKey::keyNone || !keyString.empty()) && (key == TKey::keyNone || pressed.Keys(key)) &&
                  (keyString.empty() || pressed.KeyStringPressed(keyString));
  pressed.KeyDown(key, keyString);
  // Searched after KeyDown, with the modifiers as they are now. A matching shortcut keeps the
  // press from the container, yet the key stays recorded, so DoKeyUp can still send its release.
  TMenuItem* item = SeekMenuItem(key, keyString, pressed.Modifiers());
  if (item) {
    DoMenuClick(item);
    return;
  }
  MakeCurrent();
  event.KeyRepeated = repeated;
  Container()->EventPress(event);
  if (!CloseKeyString.empty() && event.KeyString == CloseKeyString)
    Close(true);
  else if (FullScreenKey != TKey::keyNone && event.Key == FullScreenKey)
    SetFullScreen(!FFullScreen);
}

void TOstrelWindowBase::DoKeyUp(TKey key) {
  TKeysPressed& pressed = Pressed();
  // A release with no recorded press is dropped, for example a native key-up that arrives after
  // ReleaseAllKeysAndMouse.
  if (!pressed.Keys(key)) return;
  std::string s = pressed.KeyUp(key);
  MakeCurrent();
  Container()->EventRelease(InputKey(FMousePosition, key, s, pressed.Modifiers()));
}

void TOstrelWindowBase::DoMotion(const TInputMotion& event) {
  MakeCurrent();
  Container()->EventMotion(event);
  // Stored after the event, so during a move from 10 to 15 FMousePosition still holds 10 while the
  // event carries 15.
  if (event.FingerIndex == 0) FMousePosition = event.Position;
  FTouches->SetFingerIndexPosition(event.FingerIndex, event.Position);
}

void TOstrelWindowBase::DoMouseDown(const TVector2& position, TOstrelMouseButton button, uint32_t finger) {
  // Finger 0 is the mouse, so only it changes the mouse position and buttons. These are updated
  // before the event, the touch list after it.
  if (finger == 0) {
    FMousePosition = position;
    TOstrelMouseButtons b = MousePressed();
    b.Include(button);
    Container()->SetMousePressed(b);
  }
  MakeCurrent();
  Container()->EventPress(InputMouseButton(position, button, finger, Pressed().Modifiers()));
  FTouches->SetFingerIndexPosition(finger, position);
}

void TOstrelWindowBase::DoMouseUp(const TVector2& position, TOstrelMouseButton button, uint32_t finger,
                                  bool trackReleased) {
  if (finger == 0) {
    FMousePosition = position;
    TOstrelMouseButtons b = MousePressed();
    b.Exclude(button);
    Container()->SetMousePressed(b);
  }
  MakeCurrent();
  Container()->EventRelease(InputMouseButton(position, button, finger, Pressed().Modifiers()));
  // A tracked pointer keeps its last position in the list; otherwise the entry goes, but only
  // after the release event, so listeners can still find it there.
  if (trackReleased)
    FTouches->SetFingerIndexPosition(finger, position);
  else
    FTouches->RemoveFingerIndex(finger);
}

void TOstrelWindowBase::DoMouseWheel(float scroll, bool vertical) {
  MakeCurrent();
  Container()->EventPress(InputMouseWheel(FMousePosition, scroll, vertical, Pressed().Modifiers()));
}

void TOstrelWindowBase::ReleaseAllKeysAndMouse() {
  // Goes through DoKeyUp and DoMouseUp instead of clearing the state, so the container gets a
  // release event for what was held.
  for (int k = 0; k < KeyCount; ++k)
    if (Pressed().Keys(static_cast<TKey>(k))) DoKeyUp(static_cast<TKey>(k));
  for (int b = 0; b < 5; ++b) {
    auto button = static_cast<TOstrelMouseButton>(b);
    if (MousePressed().Contains(button)) DoMouseUp(FMousePosition, button, 0, true);
  }
  Container()->MouseLookIgnoreNextMotionRequest();
}

void TOstrelWindowBase::DoMenuClick(TMenuItem* item) {
  if (FMainMenu && !FMainMenu->Enabled()) return;
  if (!MenuItemEnabledInTree(item)) return;
  MakeCurrent();
  // OnMenuClick is the fallback for an item whose DoClick returns false.
  if (!item->DoClick() && OnMenuClick) OnMenuClick(Container(), item);
}

void TOstrelWindowBase::DoDropFiles(const std::vector<std::string>& fileNames) {
  MakeCurrent();
  if (OnDropFiles) OnDropFiles(Container(), fileNames);
}

bool TOstrelWindowBase::MessageReceived(const std::vector<std::string>& received, TMemoryStream*) {
  // Takes exactly a name and one URL; the URL is passed on as if it were a dropped file.
  if (received.size() == 2 && received[0] == "open_associated_url") {
    DoDropFiles({received[1]});
    return true;
  }
  return false;
}

bool TOstrelWindowBase::AllowSuspendForInput() {
  // Each condition rules out work that is due without input: a pending frame, an update or timer
  // handler, or the FPS caption that DoUpdate refreshes.
  return Container()->AllowsSuspend() && !FInvalidated && !Container()->OnUpdate && !OnTimer && !FpsShowOnCaption;
}

void TOstrelWindowBase::SetMainMenu(TMenu* value) {
  if (value == FMainMenu) return;
  if (!FClosed && ((FMainMenu == nullptr) != (value == nullptr)))
    throw EInternalError("While TOstrelWindowBase is not Closed, you can't set MainMenu from nil to non-nil or from non-nil to nil");
  if (FMainMenu) {
    // Runs while FMainMenu is still the old menu, which is then detached but not deleted, even
    // with OwnsMainMenu.
    MenuFinalize();
    FMainMenu->ParentWindow = nullptr;
  }
  FMainMenu = value;
  if (FMainMenu) {
    FMainMenu->ParentWindow = this;
    MenuInitialize();
  }
}

// Maps one unit to one pixel with the origin at the bottom left: in an 800 x 600 container, x =
// 800 is the right edge and y = 600 the top. It writes to the global RenderContext, so the
// container's context must be the current one.
void Resize2D(TOstrelContainer* container) {
  TRectangle r = container->Rect();
  RenderContext->SetViewport(r);
  RenderContext->SetProjectionMatrix(
      OrthoProjection(TFloatRectangle{0, 0, static_cast<float>(r.Width), static_cast<float>(r.Height)}, -1, 1));
}

}  // namespace ostrel
