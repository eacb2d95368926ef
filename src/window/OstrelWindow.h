// The native window with its OpenGL context, its container of user-interface elements and
// optional menu bar, the window command-line options, and the application object that keeps
// the open windows and runs the message loop. The native side is GTK 3 with GLX on X11
// (BackendName "GTK"). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelRectangles.h"
#include "base/OstrelTimeUtils.h"
#include "base/OstrelVectors.h"
#include "ui/OstrelUIContainer.h"
#include "window/OstrelGLContext.h"
#include "window/OstrelKeysMouse.h"
#include "window/OstrelTouchList.h"
#include "window/OstrelWindowMenu.h"

namespace ostrel {

class TOstrelImage;
class TOstrelWindowBase;
class TOstrelApplication;
class TRGBImage;
struct TNativeWindow;

enum class TResizeAllowed { raNotAllowed, raOnlyAtOpen, raAllowed };
enum class TAntiAliasingLevel {
  aalNone, aal2Fast, aal2Nicest, aal4Fast, aal4Nicest, aal8Fast, aal8Nicest, aal16Fast, aal16Nicest
};
// The MultiSampling value of each level (1, 2, 2, 4, 4, 8, 8, 16, 16).
uint32_t AntiAliasingMultiSampling(TAntiAliasingLevel level);

enum class TCaptionPart { cpPublic, cpFps };

// Option groups of ParseParameters, in parsing order.
enum class TWindowParseOption { wpoGeometry, wpoScreenGeometry, wpoDisplay, wpoReserved, wpoNoLimitFPS };
using TWindowParseOptions = TEnumSet<TWindowParseOption>;
inline constexpr TWindowParseOptions AllWindowParseOptions{
    TWindowParseOption::wpoGeometry, TWindowParseOption::wpoScreenGeometry,
    TWindowParseOption::wpoDisplay, TWindowParseOption::wpoReserved,
    TWindowParseOption::wpoNoLimitFPS};

// A parsed "--geometry" argument: WIDTHxHEIGHT, optionally followed by (+|-)XOFF(+|-)YOFF,
// or the position alone. Raises EInvalidParams with the option's messages, or the integer
// conversion error for missing digits.
struct TWindowGeometry {
  bool HasSize = false;
  int32_t Width = 0, Height = 0;
  bool HasPosition = false;
  bool XFromRight = false, YFromBottom = false;
  int32_t XOffset = 0, YOffset = 0;
};
TWindowGeometry ParseWindowGeometry(const std::string& argument);

// The container of a window: its platform queries answer from the window.
class TWindowContainer : public TOstrelContainer {
  OSTREL_CLASS(TWindowContainer, TOstrelContainer)
public:
  explicit TWindowContainer(TOstrelWindowBase* parent);
  TOstrelWindowBase* Parent() const { return FParent; }

  void SetInternalCursor(TMouseCursor value) override;
  TVector2 MousePosition() const override;
  void SetMousePosition(const TVector2& value) override;
  TTouch Touches(int64_t index) const override;
  bool SettingMousePositionCausesMotion() const override { return true; }
  void Invalidate() override;
  bool GLInitialized() const override;
  int32_t Width() const override;
  int32_t Height() const override;
  TRectangle Rect() const override;
  float Dpi() const override;
  bool Focused() const override;
  int32_t TouchesCount() const override;

private:
  TOstrelWindowBase* FParent;
};

// An event of a window that is its container's event of the same name (OnOpen, OnPress …).
// It is used like any other event field: set with a method pointer, cleared with nullptr,
// tested, compared and called; the value lives in the container, so the window and code that
// holds the container see the same callback.
template <class E, E TOstrelContainer::*Field>
class TWindowContainerEvent {
public:
  explicit TWindowContainerEvent(TOstrelWindowBase* window) : FWindow(window) {}
  TWindowContainerEvent(const TWindowContainerEvent&) = delete;
  // Copies the other window's callback, not the link to its container.
  TWindowContainerEvent& operator=(const TWindowContainerEvent& other) {
    Value() = other.Value();
    return *this;
  }
  TWindowContainerEvent& operator=(const E& value) {
    Value() = value;
    return *this;
  }
  TWindowContainerEvent& operator=(std::nullptr_t) {
    Value() = nullptr;
    return *this;
  }
  operator const E&() const { return Value(); }
  explicit operator bool() const { return static_cast<bool>(Value()); }
  bool operator==(const E& other) const { return Value() == other; }
  bool operator==(std::nullptr_t) const { return !Value(); }
  template <class... A>
  void operator()(A&&... args) const {
    Value()(std::forward<A>(args)...);
  }

private:
  E& Value() const;
  TOstrelWindowBase* FWindow;
};

// A top-level native window with its own OpenGL context.
class TOstrelWindowBase : public TComponent {
  OSTREL_CLASS(TOstrelWindowBase, TComponent)
public:
  static constexpr int32_t WindowDefaultSize = -1000000;
  static constexpr int32_t WindowPositionCenter = -1000000;

  using TWindowEvent = TMethod<void(TOstrelContainer* Container)>;
  using TDropFilesEvent =
      TMethod<void(TOstrelContainer* Container, const std::vector<std::string>& FileNames)>;
  using TMenuClickEvent = TMethod<void(TOstrelContainer* Container, TMenuItem* Item)>;
  // The container's event types, for the events below that are the container's.
  using TContainerEvent = TOstrelContainer::TContainerEvent;
  using TContainerObjectEvent = TOstrelContainer::TContainerObjectEvent;
  using TContainerPressReleaseEvent = TOstrelContainer::TContainerPressReleaseEvent;
  using TContainerMotionEvent = TOstrelContainer::TContainerMotionEvent;
  // Called after a failed open: true lowers the request and tries again.
  using TOpenRetry = std::function<bool(TOstrelWindowBase* Window)>;

  explicit TOstrelWindowBase(TComponent* owner = nullptr);
  // Closes the window (quitting when it was the last one), frees an owned MainMenu.
  ~TOstrelWindowBase() override;

  // --- Size and position (stored; while open only a warning is logged) ---
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int32_t Left() const { return FLeft; }
  int32_t Top() const { return FTop; }
  void SetWidth(int32_t value);
  void SetHeight(int32_t value);
  void SetLeft(int32_t value);
  void SetTop(int32_t value);
  int32_t RealWidth() const { return FRealWidth; }
  int32_t RealHeight() const { return FRealHeight; }
  int32_t MinWidth = 100, MinHeight = 100, MaxWidth = 4000, MaxHeight = 4000;
  TResizeAllowed ResizeAllowed = TResizeAllowed::raAllowed;

  bool FullScreen() const { return FFullScreen; }
  // Changing it while open re-creates the native window (at the next update).
  void SetFullScreen(bool value);

  // --- Requested buffers (take effect at the next open) ---
  bool DoubleBuffer = true;
  uint32_t RedBits = 0, GreenBits = 0, BlueBits = 0, AlphaBits = 0;
  uint32_t DepthBits = 24, StencilBits = 0;
  uint32_t AccumBits[4] = {0, 0, 0, 0};
  uint32_t MultiSampling = 1;
  TAntiAliasingLevel AntiAliasing() const { return FAntiAliasing; }
  // Also sets MultiSampling.
  void SetAntiAliasing(TAntiAliasingLevel value);
  TGLBufferRequest BufferRequest() const;
  // The one-line description of the requested buffers.
  std::string RequestedBufferAttributes() const;
  // Raises EGLContextNotPossible when `provided` has less than requested.
  void CheckRequestedBufferAttributes(const std::string& providerName,
                                      const TGLProvidedBuffers& provided) const;

  // --- Look and behaviour ---
  const std::string& Caption() const { return FCaption[0]; }
  void SetCaption(const std::string& value) { SetCaption(TCaptionPart::cpPublic, value); }
  // Stores one part; the native title is the public part followed by the FPS part.
  void SetCaption(TCaptionPart part, const std::string& value);
  std::string WholeCaption() const { return FCaption[0] + FCaption[1]; }
  bool FpsShowOnCaption = false;
  float FpsCaptionUpdateDelay = 1.0f;
  TMouseCursor Cursor() const { return FCursor; }
  void SetCursor(TMouseCursor value) { SetInternalCursor(value); }
  // When false the native window is created but not shown.
  bool Visible = true;
  bool AutoRedisplay() const { return FAutoRedisplay; }
  void SetAutoRedisplay(bool value);
  // A key press whose key string equals it closes the window (empty: none).
  std::string CloseKeyString;
  // A press of this key toggles FullScreen (keyNone: none).
  TKey FullScreenKey = TKey::keyNone;
  bool Focused = true;
  TVector2 MousePosition() const { return FMousePosition; }
  // Moves the pointer (bottom-up window pixels); the motion event follows.
  void SetMousePosition(const TVector2& value);
  float Dpi = 96;
  // Whether Open draws the theme's loading picture as a frame of its own before the
  // application's initialisation and the window's open event. A program whose first
  // picture is ready when the window opens turns it off: its first frame then comes at once.
  bool ShowLoadingBackground = true;

  // A picture that the window shows with the windowing system's own drawing as soon as it
  // is on the screen, before its OpenGL driver and context start: the image unscaled with
  // its bottom-left corner at (Left, Bottom) (window pixels, Y upwards), the rest of the
  // window in Background. The first OpenGL frame then replaces it, so it must be the picture
  // that frame draws there. The image (8-bit RGB or grayscale, not owned) is only read
  // during the call that gives it.
  struct TFirstPicture {
    const TOstrelImage* Image = nullptr;
    int32_t Left = 0, Bottom = 0;
    TVector4 Background = Vector4(0, 0, 0, 1);
  };
  // Asked by Open, when set and the window is visible and not full screen: true (and
  // `picture` filled) to show that picture before the OpenGL set-up, false for none. First
  // before the native window is made, with the size it will ask for: after a yes the window
  // takes the screen's own visual when an OpenGL configuration of it fits the request (else
  // it gets a new drawing window once the configuration is known, and the picture goes with
  // the old one). Then once the window is on the screen, with the size it got: the answer
  // there is the picture drawn. The loading picture (ShowLoadingBackground) is not drawn
  // after one.
  std::function<bool(int32_t width, int32_t height, TFirstPicture& picture)> OnFirstPicture;
  // Whether the last Open showed a first picture.
  bool FirstPictureShown() const { return FFirstPictureShown; }
  // Draws the theme's loading picture as a frame of its own (what Open draws when
  // ShowLoadingBackground is set); the window's context must be current.
  void RenderLoadingBackground();

  // --- Menu ---
  TMenu* MainMenu() const { return FMainMenu; }
  // While open, raises EInternalError when changing between no menu and a menu.
  void SetMainMenu(TMenu* value);
  bool MainMenuVisible = true;
  bool OwnsMainMenu = true;

  // --- State ---
  bool Closed() const { return FClosed; }
  bool Invalidated() const { return FInvalidated; }
  // Made by CreateContainer on first use (so that a subclass's CreateContainer counts).
  TWindowContainer* Container() const;
  TChildrenControls& Controls() const { return Container()->Controls(); }
  TKeysPressed& Pressed() const { return Container()->Pressed(); }
  TFramesPerSecond& Fps() const { return Container()->Fps(); }
  TOstrelMouseButtons MousePressed() const { return Container()->MousePressed(); }
  int32_t TouchesCount() const { return static_cast<int32_t>(FTouches->Count()); }
  TTouch Touches(int32_t index) const;
  // Empty while closed, else (0, 0, Width, Height).
  TRectangle Rect() const;

  // --- Window events ---
  // With OnCloseQuery assigned, a close request only calls it (it decides whether to close).
  TWindowEvent OnCloseQuery, OnTimer;
  TDropFilesEvent OnDropFiles;
  // A menu item's click that its own DoClick left unhandled.
  TMenuClickEvent OnMenuClick;
  // The container's events of the same names.
  TWindowContainerEvent<TContainerEvent, &TOstrelContainer::OnOpen> OnOpen{this};
  TWindowContainerEvent<TContainerEvent, &TOstrelContainer::OnClose> OnClose{this};
  TWindowContainerEvent<TContainerObjectEvent, &TOstrelContainer::OnOpenObject> OnOpenObject{this};
  TWindowContainerEvent<TContainerObjectEvent, &TOstrelContainer::OnCloseObject> OnCloseObject{this};
  TWindowContainerEvent<TContainerEvent, &TOstrelContainer::OnBeforeRender> OnBeforeRender{this};
  TWindowContainerEvent<TContainerEvent, &TOstrelContainer::OnRender> OnRender{this};
  TWindowContainerEvent<TContainerEvent, &TOstrelContainer::OnResize> OnResize{this};
  TWindowContainerEvent<TContainerEvent, &TOstrelContainer::OnUpdate> OnUpdate{this};
  TWindowContainerEvent<TContainerPressReleaseEvent, &TOstrelContainer::OnPress> OnPress{this};
  TWindowContainerEvent<TContainerPressReleaseEvent, &TOstrelContainer::OnRelease> OnRelease{this};
  TWindowContainerEvent<TContainerMotionEvent, &TOstrelContainer::OnMotion> OnMotion{this};

  // --- Operations ---
  void Open() { OpenWithRetry(DefaultOpenRetry); }
  // Opens; after EGLContextNotPossible asks `retry` and tries again while it answers true.
  void OpenWithRetry(const TOpenRetry& retry);
  // Lowers one buffer request (multisampling, then stencil, then depth to 16) and logs it;
  // false when nothing is left to lower.
  static bool DefaultOpenRetry(TOstrelWindowBase* window);
  void Close(bool quitWhenLastWindowClosed = true);
  void MakeCurrent();
  void Invalidate();
  // The rendered window contents; raises when closed.
  std::unique_ptr<TRGBImage> SaveScreen();
  // Asks a yes/no question modally (true: yes) through the installed question hook (the
  // in-window dialog of the user-interface messages); without a hook a GTK message box asks.
  bool MessageYesNo(const std::string& text);
  // Applies the window options of the global Parameters (removing them from it).
  void ParseParameters(TWindowParseOptions allowedOptions = AllWindowParseOptions);
  void ParseParameters(TWindowParseOptions allowedOptions, TWindowParseOptions& specifiedOptions);
  static std::string ParseParametersHelp(TWindowParseOptions allowedOptions, bool addHeader);

  // --- Event entry points (the backend and the application call them) ---
  void DoResize(int32_t width, int32_t height, bool fromIndependentOpen);
  void DoCloseQuery();
  void DoRender();
  virtual void DoUpdate();
  void DoTimer();
  void DoKeyDown(TKey key, const std::string& keyString);
  void DoKeyUp(TKey key);
  void DoMotion(const TInputMotion& event);
  void DoMouseDown(const TVector2& position, TOstrelMouseButton button, uint32_t finger);
  void DoMouseUp(const TVector2& position, TOstrelMouseButton button, uint32_t finger, bool trackReleased);
  void DoMouseWheel(float scroll, bool vertical);
  // Nothing when the item, a menu containing it or MainMenu is disabled; else the item's
  // DoClick and, when that leaves it unhandled, OnMenuClick.
  void DoMenuClick(TMenuItem* item);
  void DoDropFiles(const std::vector<std::string>& fileNames);
  void ReleaseAllKeysAndMouse();
  virtual bool AllowSuspendForInput();
  // Messaging receiver: "open_associated_url" with one URL goes to DoDropFiles.
  bool MessageReceived(const std::vector<std::string>& received, TMemoryStream* stream);

  // --- Native menu (the menu classes call them) ---
  void MenuInitialize();
  void MenuFinalize();
  // Builds the native menu again from MainMenu; inside MenuUpdateBegin / MenuUpdateEnd only
  // once, at the outermost end.
  void MenuRebuild();
  // Brackets several changes of MainMenu (nested brackets count), so that the native menu is
  // rebuilt once for all of them.
  void MenuUpdateBegin() { ++FMenuUpdateDepth; }
  void MenuUpdateEnd();
  // The first item of MainMenu (depth first) whose shortcut matches, passing over disabled
  // items and whatever a disabled menu holds; null when none.
  TMenuItem* SeekMenuItem(TKey key, const std::string& keyString, TModifierKeys modifiers) const;

  // --- Native backend ---
  void SetInternalCursor(TMouseCursor value);
  void BackendMakeCurrent();
  void BackendSwapBuffers();
  // Whether the native menu bar is built (tests).
  bool NativeMenuBuilt() const { return FMenuBuilt; }
  // The native toplevel (a GtkWindow*) and drawing widget (GtkWidget*); null while closed.
  void* NativeWindow() const;
  void* NativeDrawingArea() const;
  // The X window id of the drawing surface; 0 while closed.
  unsigned long NativeXWindow() const;
  // The height in pixels that the native menu bar of MainMenu takes above the drawing area
  // (0 without a main menu or with MainMenuVisible false). Measured without opening the window.
  int32_t MainMenuBarHeight();

protected:
  virtual TWindowContainer* CreateContainer();
  // The configuration search of the next open; the default searches GLX configurations.
  virtual std::unique_ptr<TGLContextProvider> CreateGLContextProvider();

private:
  friend class TOstrelApplication;
  friend struct TNativeWindow;
  void OpenCore();
  void CreateNativeWindow();
  void UpdateFullScreenBackend();
  void OpenBackend();
  void CloseBackend();
  void SetSize(int32_t& field, int32_t value, const char* name);

  int32_t FWidth = WindowDefaultSize, FHeight = WindowDefaultSize;
  int32_t FLeft = WindowPositionCenter, FTop = WindowPositionCenter;
  int32_t FRealWidth = 0, FRealHeight = 0;
  bool FFullScreen = false, FFullScreenBackend = false;
  TAntiAliasingLevel FAntiAliasing = TAntiAliasingLevel::aalNone;
  std::string FCaption[2];
  TMouseCursor FCursor = TMouseCursor::mcDefault;
  bool FAutoRedisplay = true;
  TVector2 FMousePosition{-1, -1};
  TMenu* FMainMenu = nullptr;
  bool FMenuBuilt = false;
  // MenuUpdateBegin depth, and a rebuild asked inside it.
  int32_t FMenuUpdateDepth = 0;
  bool FMenuRebuildPending = false;
  bool FClosed = true, FInvalidated = false;
  bool FFirstPictureShown = false;
  bool FEventOpenCalled = false, FInsideOpenEvents = false;
  bool FSavedPositionValid = false;
  int32_t FSavedLeft = 0, FSavedTop = 0, FSavedWidth = 0, FSavedHeight = 0;
  TTimerResult FLastFpsCaption;
  mutable TWindowContainer* FContainer = nullptr;
  std::unique_ptr<TTouchList> FTouches;
  struct TNativeDeleter {
    void operator()(TNativeWindow* n) const;
  };
  std::unique_ptr<TNativeWindow, TNativeDeleter> FNative;
  std::unique_ptr<TGLContextProvider> FProvider;
};
using TOstrelWindow = TOstrelWindowBase;

template <class E, E TOstrelContainer::*Field>
E& TWindowContainerEvent<E, Field>::Value() const {
  return FWindow->Container()->*Field;
}

// A program callback: viewport = the container's rectangle and an orthographic projection
// of it (near -1, far 1).
void Resize2D(TOstrelContainer* container);

// The application: open windows, the message loop, update and timer callbacks, the
// frame-rate limit, the display mode and the handling of escaped exceptions.
class TOstrelApplication : public TComponent {
  OSTREL_CLASS(TOstrelApplication, TComponent)
public:
  using TExceptionEvent = TMethod<void(TObject* Sender, const std::exception_ptr& E)>;

  TOstrelApplication();
  // Quits (closing the windows), restores the display mode.
  ~TOstrelApplication() override;

  // --- Windows ---
  int32_t OpenWindowsCount() const { return static_cast<int32_t>(FOpenWindows.size()); }
  TOstrelWindowBase* OpenWindows(int32_t index) const;
  void OpenWindowsAdd(TOstrelWindowBase* window);
  // Removing the last window with quitWhenLastWindowClosed calls Quit.
  void OpenWindowsRemove(TOstrelWindowBase* window, bool quitWhenLastWindowClosed);
  int32_t FindWindow(const TOstrelWindowBase* window) const;
  // Provides the main container (GetMainContainer); forgotten when freed.
  TOstrelWindowBase* MainWindow() const { return FMainWindow; }
  void SetMainWindow(TOstrelWindowBase* value);
  TOstrelWindowBase* CurrentWindow = nullptr;

  // --- Callbacks ---
  // The one-time initialisation when the first window opens: OnInitialize, then
  // OnInitializeEvent with the application as the sender.
  TProcedureEvent OnInitialize;
  TNotifyEvent OnInitializeEvent;
  bool Initialized = false, InitializedJavaActivity = false;
  // Once per loop pass, and every TimerMilliseconds.
  TProcedureEvent OnUpdate, OnTimer;
  uint32_t TimerMilliseconds = 1000;
  TTimerResult LastTimerTime, LastLimitFPSTime;
  TExceptionEvent OnException;
  bool StopOnException = false;

  // --- Loop ---
  bool Terminated() const { return FTerminated; }
  virtual void Terminate() { FTerminated = true; }
  virtual void Initialize() { FTerminated = false; }
  // With at least one open window: Initialize, then DoRun until Terminated (exceptions go
  // to HandleException). Returns at once without open windows.
  void Run();
  virtual void DoRun() { ProcessMessage(true, true); }
  // One native message when there is one; otherwise one update-and-render pass, then either
  // waiting for a message (nothing needs updates) or the frame-rate limit. Exceptions raised
  // inside native callbacks are re-thrown here. Returns not Terminated.
  bool ProcessMessage(bool waitForMessage, bool waitToLimitFPS, bool& wasAnyMessage);
  bool ProcessMessage(bool waitForMessage, bool waitToLimitFPS);
  // Every pending message, then one pass with the queue empty.
  void ProcessAllMessages();
  void Quit();
  void UpdateAndRenderEverything(bool& wasAnyRendering);
  bool AllowSuspendForInput() const;
  void DoLimitFPS();
  void MaybeDoTimer();
  void DoApplicationInitialize();
  // The escaped exception `e` (from Sender): OnException when assigned, else the default
  // report (log, then a yes/no question in the main window, or stderr and exit code 1).
  virtual void HandleException(TObject* sender, const std::exception_ptr& e);
  // A line of the application's own log (category "OstrelWindow").
  virtual void DoLog(const std::string& message);
  // Sleeps `ms` milliseconds (tests replace it).
  std::function<void(uint32_t ms)> SleepProc;

  // --- Display ---
  int32_t VideoColorBits = 0, VideoFrequency = 0;
  bool VideoResize = false;
  int32_t VideoResizeWidth = 0, VideoResizeHeight = 0;
  bool DisplaySettingsChanged = false;
  bool AppActive = true;
  // Raises (or, with onErrorWarnUserAndContinue, warns) when the change fails.
  void VideoChange(bool onErrorWarnUserAndContinue);
  bool TryVideoChange();
  void VideoReset();
  std::string VideoSettingsDescribe() const;
  void SetAppActive(bool value);
  // The X display to use ("" = $DISPLAY); must be set before the first window opens, or
  // it opens that display as the default one.
  void SetDisplayName(const std::string& name);

  // --- Native side ---
  int32_t ScreenWidth();
  int32_t ScreenHeight();
  // The part of the primary monitor that windows may take (without panels and docks), in
  // screen pixels from the top-left corner; the whole monitor when the desktop names none.
  void ScreenWorkArea(int32_t& left, int32_t& top, int32_t& width, int32_t& height);
  // What the window manager adds around a window's client area (title bar, borders), in
  // pixels on each side, asked of it once (with a short wait for its answer) and kept; all 0
  // without a window manager, or one that does not tell them before a window is shown.
  void WindowFrameExtents(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom);
  static std::string BackendName() { return "GTK"; }
  // Initialises GTK on the chosen display; raises ECheckFailed naming the display when it
  // cannot be opened.
  void EnsureNativeStarted();
  // Starts GTK, then loads the OpenGL driver on a thread of its own, so that it loads while
  // the program prepares its first window (theme, fonts, menus); the first window's context
  // waits for it. The font configuration loads on another thread beside it.
  // Call before anything else talks to the X server and before the program starts threads
  // of its own (nothing once GTK has started). Raises as EnsureNativeStarted.
  void PreloadOpenGLDriver();

protected:
  void Notification(TComponent* c, TOperation operation) override;

private:
  void RegisterWindowClass();
  void UnregisterWindowClass();
  void DefaultHandleException(TObject* sender, const std::exception_ptr& e);
  bool NativeEventsPending();
  void NativeIterate(bool block);
  void RethrowNativeException();
  // GTK settings of the toolkit's own (once, after GTK started).
  void ApplyNativeSettings();

  std::vector<TOstrelWindowBase*> FOpenWindows;
  TOstrelWindowBase* FMainWindow = nullptr;
  bool FTerminated = false;
  std::string FDisplayName;
  // GTK starts without GDK's OpenGL probe (set by PreloadOpenGLDriver around its start).
  bool FStartWithoutGdkGL = false;
};

// The question behind TOstrelWindowBase::MessageYesNo (true: yes).
using TWindowMessageYesNoHook = std::function<bool(TOstrelWindowBase* window, const std::string& text)>;
// Installs the question hook and returns the previous one; an empty hook means the GTK
// message box.
TWindowMessageYesNoHook SetWindowMessageYesNoHook(TWindowMessageYesNoHook hook);

// The single application object, created on first use; null once finalization began.
TOstrelApplication* Application();

// Keeps an exception thrown inside a native callback until ProcessMessage re-throws it
// (the first one wins); never lets it unwind through the native toolkit.
void KeepNativeException(std::exception_ptr e);

// Module state: finalization frees the application (closing its windows and restoring the
// display mode) and the menu registry; a later Application() call creates a new one.
void InitializeOstrelWindow();
void FinalizeOstrelWindow();

}  // namespace ostrel
