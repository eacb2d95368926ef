// The application object and its message loop (platform independent part).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "ui/OstrelTheme.h"
#include "window/OstrelWindow.h"

namespace ostrel {

namespace {
// Set by the constructor and cleared by the destructor, so it stays valid while the destructor
// closes the windows.
TOstrelApplication* GApplication = nullptr;
bool GFinalizing = false;
// Goes through GApplication rather than Application(), so that asking for the main container never
// creates the application. Null without an application or a main window.
TOstrelContainer* MainContainerProvider() {
  TOstrelApplication* app = GApplication;
  return (app && app->MainWindow()) ? app->MainWindow()->Container() : nullptr;
}
}  // namespace

TOstrelApplication* Application() {
  if (!GApplication && !GFinalizing) GApplication = new TOstrelApplication();
  return GApplication;
}

void InitializeOstrelWindow() { GFinalizing = false; }

void FinalizeOstrelWindow() {
  // Blocks creation in Application() from here on: code that runs after the delete, such as the
  // menu finalization, gets null instead of a fresh object. The flag drops again at the end, so a
  // later call can start anew.
  GFinalizing = true;
  delete GApplication;
  GApplication = nullptr;
  FinalizeOstrelWindowMenu();
  GFinalizing = false;
}

TOstrelApplication::TOstrelApplication() : TComponent(nullptr) {
  // Registered before the rest of the construction, so Application() called from the steps below
  // finds this object instead of constructing another. A second instance leaves the first one
  // registered.
  if (!GApplication) GApplication = this;
  RegisterWindowClass();
  SetMainContainerProvider(&MainContainerProvider);
}

TOstrelApplication::~TOstrelApplication() {
  // The provider goes first, so nobody is handed a main container while Quit closes the windows.
  SetMainContainerProvider(nullptr);
  Quit();
  SetMainWindow(nullptr);
  VideoReset();
  UnregisterWindowClass();
  if (GApplication == this) GApplication = nullptr;
}

TOstrelWindowBase* TOstrelApplication::OpenWindows(int32_t index) const {
  if (index < 0 || index >= OpenWindowsCount()) RaiseListIndexError(index);
  return FOpenWindows[static_cast<size_t>(index)];
}

void TOstrelApplication::OpenWindowsAdd(TOstrelWindowBase* window) { FOpenWindows.push_back(window); }

// A window that is not in the list is ignored and cannot cause a Quit, so removing one twice does
// no harm.
void TOstrelApplication::OpenWindowsRemove(TOstrelWindowBase* window, bool quitWhenLastWindowClosed) {
  int32_t i = FindWindow(window);
  if (i < 0) return;
  FOpenWindows.erase(FOpenWindows.begin() + i);
  if (FOpenWindows.empty() && quitWhenLastWindowClosed) Quit();
}

int32_t TOstrelApplication::FindWindow(const TOstrelWindowBase* window) const {
  for (size_t i = 0; i < FOpenWindows.size(); ++i)
    if (FOpenWindows[i] == window) return static_cast<int32_t>(i);
  return -1;
}

void TOstrelApplication::SetMainWindow(TOstrelWindowBase* value) {
  if (FMainWindow == value) return;
  if (FMainWindow) FMainWindow->RemoveFreeNotification(this);
  FMainWindow = value;
  // The free notification leads to Notification, which clears FMainWindow when the window is freed
  // elsewhere; without it the pointer would dangle.
  if (FMainWindow) FMainWindow->FreeNotification(this);
}

void TOstrelApplication::Notification(TComponent* c, TOperation operation) {
  TComponent::Notification(c, operation);
  if (operation == TOperation::opRemove && c == FMainWindow) FMainWindow = nullptr;
}

// Takes index 0 each time because closing shortens the list; the loop depends on Close removing
// the window through OpenWindowsRemove. Passing false keeps the last removal from calling Quit
// again.
void TOstrelApplication::Quit() {
  while (!FOpenWindows.empty()) FOpenWindows[0]->Close(false);
  Terminate();
}

void TOstrelApplication::Run() {
  if (FOpenWindows.empty()) return;
  // Clears FTerminated, so Run works again after an earlier Quit.
  Initialize();
  while (!FTerminated) {
    // The try is inside the loop: an exception abandons one DoRun, and the loop goes on unless the
    // handler terminates it.
    try {
      DoRun();
    } catch (...) {
      HandleException(this, std::current_exception());
    }
  }
}

bool TOstrelApplication::ProcessMessage(bool waitForMessage, bool waitToLimitFPS) {
  bool was;
  return ProcessMessage(waitForMessage, waitToLimitFPS, was);
}

bool TOstrelApplication::ProcessMessage(bool waitForMessage, bool waitToLimitFPS, bool& wasAnyMessage) {
  wasAnyMessage = false;
  bool waited = false;
  bool queueEmpty = true;
  // A pending message takes the whole call: no update, rendering or frame-rate wait happens until
  // the queue is empty.
  if (NativeEventsPending()) {
    wasAnyMessage = true;
    queueEmpty = false;
    NativeIterate(false);
    RethrowNativeException();
  } else {
    bool wasAnyRendering = false;
    UpdateAndRenderEverything(wasAnyRendering);
    // The callbacks of the pass may have quit; blocking for a message now could hang a finished
    // program.
    if (FTerminated) return false;
    if (waitForMessage && AllowSuspendForInput() && !wasAnyRendering && !FTerminated) {
      // Tells the frame counters first, as the coming wait may last indefinitely.
      for (TOstrelWindowBase* w : FOpenWindows) w->Fps().NoteSleeping();
      waited = true;
      wasAnyMessage = true;
      NativeIterate(true);
      RethrowNativeException();
    }
  }
  if (FTerminated) return false;
  // After a blocking wait or a handled message the limit is skipped, so input is not delayed by a
  // sleep.
  if (queueEmpty && !waited && waitToLimitFPS) DoLimitFPS();
  return !FTerminated;
}

void TOstrelApplication::ProcessAllMessages() {
  bool was = false;
  // Never blocks, since waitForMessage is false. It ends with the first call that finds the queue
  // empty, and that call has done the update pass.
  while (ProcessMessage(false, false, was) && was) {
  }
}

void TOstrelApplication::UpdateAndRenderEverything(bool& wasAnyRendering) {
  wasAnyRendering = false;
  if (OnUpdate) OnUpdate();
  ApplicationProperties()->_Update();
  if (FTerminated) return;
  MaybeDoTimer();
  if (FTerminated) return;
  // An index, not an iterator, because callbacks may open or close windows. After a close the
  // index stays put: the next window has moved into that slot, and advancing would skip it.
  size_t i = 0;
  while (i < FOpenWindows.size()) {
    TOstrelWindowBase* w = FOpenWindows[i];
    w->DoUpdate();
    if (w->Closed()) continue;
    if (FTerminated) return;
    if (w->Invalidated()) {
      wasAnyRendering = true;
      w->DoRender();
      if (w->Closed()) continue;
      if (FTerminated) return;
    } else {
      w->Fps().NoteSleeping();
    }
    ++i;
  }
}

void TOstrelApplication::MaybeDoTimer() {
  TTimerResult now = Timer();
  if (TimerSeconds(now, LastTimerTime) >= TimerMilliseconds / 1000.0) {
    // Stored before the callbacks, so a nested ProcessMessage inside OnTimer does not fire the
    // timer again at once. Missed periods are not made up: with 1000 ms, a pass after 3.5 s gives
    // one tick.
    LastTimerTime = now;
    if (OnTimer) OnTimer();
    for (size_t i = 0; i < FOpenWindows.size(); ++i) FOpenWindows[i]->DoTimer();
  }
}

bool TOstrelApplication::AllowSuspendForInput() const {
  // Assigned update or timer callbacks need regular passes, which a blocking wait would stop. One
  // unwilling window is enough to keep the loop running.
  if (OnUpdate || OnTimer || ApplicationProperties()->OnUpdate.Count() > 0) return false;
  for (TOstrelWindowBase* w : FOpenWindows)
    if (!w->AllowSuspendForInput()) return false;
  return true;
}

void TOstrelApplication::DoLimitFPS() {
  float limit = ApplicationProperties()->LimitFPS;
  if (!(limit > 0)) return;
  TTimerResult now = Timer();
  // The rest of the frame's time. With a limit of 50 and 5 ms gone, 0.020 - 0.005 leaves 15 ms to
  // sleep; a rest of 1 ms or less is not slept.
  float s = 1.0f / limit - static_cast<float>(TimerSeconds(now, LastLimitFPSTime));
  if (s > 0.001f) {
    uint32_t ms = static_cast<uint32_t>(std::lround(1000.0f * s));
    if (SleepProc)
      SleepProc(ms);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // Read again after sleeping, so the next frame is measured from the actual wake-up.
    LastLimitFPSTime = Timer();
  } else {
    LastLimitFPSTime = now;
  }
}

void TOstrelApplication::DoApplicationInitialize() {
  if (!InitializedJavaActivity) {
    InitializedJavaActivity = true;
    ApplicationProperties()->_InitializeJavaActivity();
  }
  if (!Initialized) {
    // Set before the callbacks run, so neither re-entry nor an exception in them makes the
    // initialisation run twice.
    Initialized = true;
    if (OnInitialize || OnInitializeEvent) {
      auto all = Profiler().Start("TOstrelApplication Initialization");
      if (OnInitialize) {
        auto t = Profiler().Start("TOstrelApplication.OnInitialize");
        OnInitialize();
        Profiler().Stop(t);
      }
      if (OnInitializeEvent) {
        auto t = Profiler().Start("TOstrelApplication.OnInitializeEvent");
        OnInitializeEvent(this);
        Profiler().Stop(t);
      }
      Profiler().Stop(all);
    }
  }
}

void TOstrelApplication::HandleException(TObject* sender, const std::exception_ptr& e) {
  if (OnException)
    OnException(sender, e);
  else
    DefaultHandleException(sender, e);
  if (StopOnException) Terminate();
}

namespace {
// Must not return: DefaultHandleException uses its window pointer right after this check.
[[noreturn]] void StandardExceptionOutput(const std::exception_ptr& e) {
  std::fprintf(stderr, "An unhandled exception occurred:\n%s\n%s\n", ExceptionMessageText(e).c_str(),
               StackTraceText(0).c_str());
  std::exit(1);
}
}  // namespace

bool NativeMessageYesNo(TOstrelWindowBase* window, const std::string& text);

namespace {
TWindowMessageYesNoHook& MessageYesNoHook() {
  static TWindowMessageYesNoHook hook;
  return hook;
}
}  // namespace

TWindowMessageYesNoHook SetWindowMessageYesNoHook(TWindowMessageYesNoHook hook) {
  TWindowMessageYesNoHook previous = std::move(MessageYesNoHook());
  MessageYesNoHook() = std::move(hook);
  return previous;
}

bool TOstrelWindowBase::MessageYesNo(const std::string& text) {
  // A copy: the question may install another hook while it runs.
  const TWindowMessageYesNoHook hook = MessageYesNoHook();
  return hook ? hook(this, text) : NativeMessageYesNo(this, text);
}

void TOstrelApplication::DefaultHandleException(TObject*, const std::exception_ptr& e) {
  std::string text = ExceptionMessageText(e) + "\r\n\r\n" + ExceptionBackTraceText();
  LogLine("Exception", text);
  TOstrelWindowBase* window = FMainWindow;
  // Without a main window a sole open window serves; with several, none is picked and the report
  // goes to stderr.
  if (!window && FOpenWindows.size() == 1) window = FOpenWindows[0];
  // An opaque dialog background means a report is already being shown.
  if (!window || window->Closed() || Theme()->ForceOpaqueBackground) StandardExceptionOutput(e);
  // Also the re-entry mark: an exception escaping while the question is shown ends in
  // StandardExceptionOutput instead of a second dialog.
  Theme()->ForceOpaqueBackground = true;
  bool answer = false;
  try {
    answer = window->MessageYesNo("An error occurred. Try to continue the application?\r\n\r\nError details:\r\n" + text);
  } catch (const std::exception& inner) {
    LogWarning("Exception", std::string("Exception ") + (dynamic_cast<const Exception*>(&inner)
                                                             ? dynamic_cast<const Exception*>(&inner)->ClassName()
                                                             : "std::exception") +
                                " occurred in the error handler itself. This means we cannot report the exception "
                                "by a nice dialog box. The *original* exception report follows.");
    std::fprintf(stderr, "%s\n", ExceptionMessageText(e).c_str());
    LogWarning("Exception", "And below is a report about the exception within exception handler.");
    StandardExceptionOutput(std::current_exception());
  }
  Theme()->ForceOpaqueBackground = false;
  if (!answer) std::exit(1);
}

void TOstrelApplication::DoLog(const std::string& message) { LogLine("OstrelWindow", message); }

// --- Display mode ---

bool NativeTryVideoChange(TOstrelApplication* app);
void NativeVideoReset(TOstrelApplication* app);

void TOstrelApplication::VideoReset() {
  if (DisplaySettingsChanged) NativeVideoReset(this);
}

bool TOstrelApplication::TryVideoChange() {
  // Starts from the original mode, so successive changes do not build on each other. Requesting
  // nothing then counts as success.
  VideoReset();
  if (VideoColorBits == 0 && !VideoResize && VideoFrequency == 0) return true;
  if (!NativeTryVideoChange(this)) return false;
  DisplaySettingsChanged = true;
  return true;
}

std::string TOstrelApplication::VideoSettingsDescribe() const {
  std::string s;
  if (VideoResize) s += Format("  Screen size :  %dx%d", VideoResizeWidth, VideoResizeHeight) + "\r\n";
  if (VideoColorBits != 0) s += Format("  Color bits per pixel : %d", VideoColorBits) + "\r\n";
  if (VideoFrequency != 0) s += Format("  Display frequency : %d", VideoFrequency) + "\r\n";
  if (s.empty()) s = "  No display settings change\r\n";
  return s;
}

void TOstrelApplication::VideoChange(bool onErrorWarnUserAndContinue) {
  if (TryVideoChange()) return;
  std::string message = "Can't change display settings to : \r\n" + VideoSettingsDescribe();
  if (onErrorWarnUserAndContinue)
    WriteWarningMessage(message + ". Trying to continue anyway.");
  else
    throw Exception(message);
}

void TOstrelApplication::SetAppActive(bool value) {
  // Both tests need the old AppActive, so it is assigned after them; repeating the same value
  // leaves the display alone.
  if (value && !AppActive && DisplaySettingsChanged) VideoChange(true);
  if (!value && AppActive && DisplaySettingsChanged) NativeVideoReset(this);
  AppActive = value;
  if (FOpenWindows.size() == 1) {
    FOpenWindows[0]->Focused = value;
    FOpenWindows[0]->Container()->MouseLookIgnoreNextMotionRequest();
  }
}

}  // namespace ostrel
