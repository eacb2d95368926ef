// The application-wide events (OpenGL context open and close, update, initialisation,
// warnings, log lines) that independent parts of the engine listen to, and the
// application's name, version and a few application-wide settings. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "base/OstrelClassUtils.h"
#include "base/OstrelClasses.h"

namespace ostrel {

// The engine's version, as the log header and the description show it.
inline constexpr const char* OstrelEngineVersion = "7.0-alpha.snapshot (unstable)";
// The engine's home page address (a setting of the build).
#ifdef OSTREL_ENGINE_HOME_PAGE
inline constexpr const char* OstrelEngineHomePage = OSTREL_ENGINE_HOME_PAGE;
#else
inline constexpr const char* OstrelEngineHomePage = "https://ostrel-engine.org/";
#endif

// A callback without arguments (OpenGL context opened or about to close); a free function
// goes in as MakeMethod(&Function).
using TGLContextEvent = TProcedureEvent;
// A warning: the category as the caller gave it, and the message.
using TWarningEvent = TMethod<void(const std::string& Category, const std::string& Message)>;
// A finished log text (with its time prefix and line break).
using TLogEvent = TMethod<void(const std::string& Text)>;

// An ordered list of callbacks, added and removed by value (Remove deletes the first equal
// entry). Callbacks may change the list while it runs: entries added meanwhile are not
// called in that run, and an entry is skipped once its index is no longer below Count.
template <class E>
class TCallbackList : public TList<E> {
protected:
  template <class... A>
  void CallForward(A&&... args) {
    int64_t n = this->Count();
    for (int64_t i = 0; i < n; ++i)
      if (i < this->Count() && this->FItems[static_cast<size_t>(i)]) {
        E e = this->FItems[static_cast<size_t>(i)];
        e(args...);
      }
  }
  template <class... A>
  void CallBackward(A&&... args) {
    for (int64_t i = this->Count() - 1; i >= 0; --i)
      if (i < this->Count() && this->FItems[static_cast<size_t>(i)]) {
        E e = this->FItems[static_cast<size_t>(i)];
        e(args...);
      }
  }
};

class TGLContextEventList : public TCallbackList<TGLContextEvent> {
public:
  // From the first entry to the last.
  void ExecuteForward() { CallForward(); }
  // From the last entry to the first.
  void ExecuteBackward() { CallBackward(); }
};

class TWarningEventList : public TCallbackList<TWarningEvent> {
public:
  // From the first entry to the last.
  void ExecuteAll(const std::string& category, const std::string& message) {
    CallForward(category, message);
  }
};

class TLogEventList : public TCallbackList<TLogEvent> {
public:
  // From the first entry to the last.
  void ExecuteAll(const std::string& text) { CallForward(text); }
};

// The one application-wide object (reach it through ApplicationProperties()).
class TOstrelApplicationProperties : public TObject {
  OSTREL_CLASS(TOstrelApplicationProperties, TObject)
public:
  TOstrelApplicationProperties() = default;

  // Whether the OpenGL context is open (follows the open and close calls).
  bool IsGLContextOpen() const { return FIsGLContextOpen; }
  // Whether files may be accessed already (always true on this platform).
  bool _FileAccessSafe = true;

  // Callbacks without arguments run when the context opens (first to last) and closes (last to first).
  TGLContextEventList OnGLContextOpen, OnGLContextClose;
  // Callbacks receiving this object as the sender.
  TNotifyEventList OnUpdate, OnInitializeJavaActivity, OnGLContextOpenObject,
      OnGLContextCloseObject, OnPause, OnResume;
  TWarningEventList OnWarning;
  TLogEventList OnLog;

  // The application's version (empty: none); the log header and Description show it.
  std::string Version;
  bool TouchDevice = false;
  float LimitFPS = 100.0f;
  bool ShowUserInterfaceToQuit = true;
  // The pointer cannot hover (touch screens): focus and tooltips then follow presses only.
  // Nothing sets it on the desktop.
  bool PointerWithoutHover = false;
  std::string Caption;

  // The application's name: the name last assigned, or the executable's file name without
  // directory and extension. The configuration directory and the log file follow it.
  std::string ApplicationName() const;
  void SetApplicationName(const std::string& value);

  // Marks the context open without calling anyone.
  void _GLContextEarlyOpen() { FIsGLContextOpen = true; }
  // Marks it open, runs OnGLContextOpen forward, then OnGLContextOpenObject first to last.
  void _GLContextOpen();
  // Runs OnGLContextCloseObject last to first, OnGLContextClose backward, then marks it closed.
  void _GLContextClose();
  // Runs OnUpdate, first to last.
  void _Update();
  // Runs OnInitializeJavaActivity, first to last.
  void _InitializeJavaActivity();
  // Runs the warning listeners.
  void _Warning(const std::string& category, const std::string& message);
  // Runs the log listeners (only when there are any).
  void _Log(const std::string& text);

  // "NAME version V.", the engine line, "Compiled with C." and "Platform: P.", joined by CR LF.
  std::string Description() const;

private:
  bool FIsGLContextOpen = false;
};

// The single instance: created on the first call that allows it; null before that when
// `createIfMissing` is false. Freed by FinalizeOstrelApplicationProperties.
TOstrelApplicationProperties* ApplicationProperties(bool createIfMissing = true);

// The platform's application name: the name last assigned through
// TOstrelApplicationProperties::SetApplicationName, else the executable's file name without
// directory and extension (empty when the system does not report the executable).
std::string ApplicationName();

// Module state. Finalization frees the instance and forgets the assigned name; a later call of
// ApplicationProperties() creates a fresh one (tests use this to start clean).
void InitializeOstrelApplicationProperties();
void FinalizeOstrelApplicationProperties();

}  // namespace ostrel
