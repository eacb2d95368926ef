/*
 * Composes log lines, keeps the newest ten in a ring and, once the log has started, hands them to
 * the log listeners and the destination stream. The line, warning and block functions build their
 * text and end in WriteLogRaw, which stores it in the ring and writes it out only after the start.
 * InitializeLog picks the destination, writes the header straight to it, then replays the ring.
 * FinalizeOstrelLog puts the shared state back to its initial values, so that InitializeLog can
 * open a destination again.
 */
#include "base/OstrelLog.h"

#include <memory>
#include <mutex>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelTimeUtils.h"
#include "base/OstrelUtils.h"

namespace ostrel {

std::string LogFileName;

namespace {
TLogDefaultFileNameFunction DefaultFileNameFunction = nullptr;
}

void SetLogDefaultFileName(TLogDefaultFileNameFunction function) { DefaultFileNameFunction = function; }

bool LogEnableStandardOutput = true;
bool LogStackTraces = false;

namespace {

constexpr const char* LineEnd = "\r\n";
constexpr int RingSize = 10;

// OwnedStream is set only for a file the log created itself; Stream is the one written to, and for
// a custom or standard stream it is merely borrowed.
struct TLogState {
  bool Initialized = false;
  TStream* Stream = nullptr;
  std::unique_ptr<TStream> OwnedStream;
  std::string Output;
  TLogTimePrefix TimePrefix = ltNone;
  // The last lines: Ring[Newest] is the newest, older ones follow (wrapping), Count of them.
  std::string Ring[RingSize];
  int Newest = 0;
  int Count = 0;
};

// Never destroyed: code running at process exit may still log. The destination writes
// without buffering, so nothing is lost when an owned file is left to the system to close.
TLogState& State() {
  static TLogState* state = new TLogState();
  return *state;
}

// The write step: listeners, then the destination.
void WriteToDestination(const std::string& text) {
  TLogState& s = State();
  ApplicationProperties()->_Log(text);
  // A destination that refuses bytes must not break the caller: the log never fails.
  if (s.Stream && !text.empty()) s.Stream->Write(text.data(), static_cast<int64_t>(text.size()));
}

// Lines may come from a thread that loads an image ahead of the window: one writer at a
// time (recursive: a listener may log).
std::recursive_mutex& LogLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex();
  return *lock;
}

// Takes finished text, line breaks included. The ring is filled after the start as well, and a
// block passed in one call takes one slot however many lines it has.
void WriteLogRaw(std::string text) {
  const std::lock_guard<std::recursive_mutex> guard(LogLock());
  TLogState& s = State();
  if (LogStackTraces) text += StackTraceText(1) + LineEnd;
  // The write comes before the ring update because the text is moved into its slot afterwards.
  if (s.Initialized) WriteToDestination(text);
  // Newest steps backwards: starting at 0, three lines go to slots 9, 8 and 7, leaving Newest = 7
  // and Count = 3. Once ten are held, the next line overwrites the oldest.
  s.Newest = (s.Newest + RingSize - 1) % RingSize;
  s.Ring[s.Newest] = std::move(text);
  if (s.Count < RingSize) ++s.Count;
}

void WriteLogLine(std::string_view category, std::string_view message) {
  std::string text = LogTimePrefixStr();
  if (!category.empty()) {
    text += category;
    text += ": ";
  }
  text += message;
  text += LineEnd;
  WriteLogRaw(std::move(text));
}

// Creates (or truncates) the log file; false, with a warning, when that fails.
bool CreateLogFile(const std::string& fileName) {
  TLogState& s = State();
  try {
    // If the constructor raises, the assignment never happens, so Stream and Output keep the empty
    // values InitializeLog gave them. Exceptions other than EFCreateError go on to the caller.
    s.OwnedStream = std::make_unique<TFileStream>(fileName, fmCreate);
  } catch (const EFCreateError&) {
    LogWarning("Log", "Cannot create log file \"" + fileName + "\"");
    return false;
  }
  s.Stream = s.OwnedStream.get();
  s.Output = fileName;
  return true;
}

}  // namespace

bool LogInitialized() { return State().Initialized; }

// The reference is to the live state, so its text changes when the log starts or is finalised;
// copy it to keep a value.
const std::string& LogOutput() { return State().Output; }

// The prefix is computed when a line is composed, not when it is written, so a replayed line shows
// the time it was logged.
std::string LogTimePrefixStr() {
  switch (State().TimePrefix) {
    case ltTime: return FormatDateTime("hh:nn:ss", Now()) + "> ";
    case ltDateTime: return FormatDateTime("yyyy-mm-dd hh:nn:ss", Now()) + "> ";
    default: return {};
  }
}

void InitializeLog(TStream* stream, TLogTimePrefix timePrefix) {
  TLogState& s = State();
  // Set before the early return, so that a repeated call can still change the prefix, and before
  // any warning below, so that those lines carry it.
  s.TimePrefix = timePrefix;
  if (s.Initialized) return;

  s.OwnedStream.reset();
  s.Stream = nullptr;
  s.Output.clear();

  const bool stdOutAsked = GetEnvironmentVariable("OSTREL_LOG") == "stdout";
  const bool stdOutAllowed = LogEnableStandardOutput;
  const bool hasConsole = IsConsoleProgram() && StdOutStream() != nullptr;

  // The order of the branches is the priority: a stream from the caller beats the environment
  // variable, which beats LogFileName, which beats the console.
  if (stream) {
    s.Stream = stream;
    s.Output = "<custom-stream>";
  } else if (stdOutAsked && stdOutAllowed && hasConsole) {
    s.Stream = StdOutStream();
    s.Output = "<stdout>";
  } else if (!LogFileName.empty()) {
    // Returning here leaves Initialized false. The warning waits in the ring, and a later call can
    // try again and write it after the header.
    if (!CreateLogFile(LogFileName)) return;
  } else if (stdOutAllowed && hasConsole) {
    s.Stream = StdOutStream();
    s.Output = "<stdout>";
  } else {
    std::string fileName;
    bool configDirectoryFailed = false;
    try {
      // With no function installed the log goes to standard error without a warning; only a
      // function that raises logs one.
      if (DefaultFileNameFunction)
        fileName = DefaultFileNameFunction();
      else
        configDirectoryFailed = true;
    } catch (const Exception& e) {
      // A configuration directory that cannot be created must not stop the program.
      LogWarning("Log", e.Message() + ". Logging to the standard error output instead.");
      configDirectoryFailed = true;
    }
    if (!configDirectoryFailed) {
      if (!CreateLogFile(fileName)) return;
    } else {
      s.Stream = StdErrStream();
      if (!s.Stream) return;
      s.Output = "<stderr>";
    }
  }

  TOstrelApplicationProperties* properties = ApplicationProperties();
  // The header bypasses WriteLogRaw: Initialized is still false, so that path would only store the
  // text, and header lines would push held lines out of the ring.
  WriteToDestination("Log for \"" + ApplicationName() + "\"." + LineEnd);
  if (!properties->Version.empty())
    WriteToDestination("  Version: " + properties->Version + "." + LineEnd);
  WriteToDestination("  Started on " + DateTimeToAtStr(CurrentDateTime()) + "." + LineEnd);
  WriteToDestination(std::string("  Ostrel Game Engine version: ") + OstrelEngineVersion + "." + LineEnd);
  WriteToDestination("  Compiled with " + CompilerDescription() + "." + LineEnd);
  WriteToDestination("  Platform: " + PlatformDescription() + "." + LineEnd);

  // Counting down from Count - 1 gives the oldest line first: with Newest = 7 and Count = 3 the
  // slots are read as 9, 8, 7.
  for (int i = s.Count - 1; i >= 0; --i) WriteToDestination(s.Ring[(s.Newest + i) % RingSize]);

  // Set only after the replay. A warning logged while choosing the destination was therefore just
  // held, and appears once, below the header.
  s.Initialized = true;

  if (stdOutAsked && stdOutAllowed && !hasConsole)
    LogWarning(
        "Cannot send logs through pipes. OSTREL_LOG=stdout defined but run as a GUI application. "
        "OSTREL_LOG=stdout should only be used internally, when running from the QRE editor or "
        "QRE build tool.");
}

void LogLine(std::string_view category, std::string_view message) { WriteLogLine(category, message); }

void LogLine(std::string_view message) { WriteLogLine({}, message); }

void LogLineFmt(std::string_view category, std::string_view format,
                const std::vector<TFormatArg>& args) {
  WriteLogLine(category, FormatArgs(format, args));
}

void LogLineFmt(std::string_view format, const std::vector<TFormatArg>& args) {
  WriteLogLine({}, FormatArgs(format, args));
}

// The line is logged first, then the listeners are told, and they are told even when the log has
// not started. For category "Log" the line reads "Warning: Log: " and the message.
void LogWarning(std::string_view category, std::string_view message) {
  std::string lineCategory = category.empty() ? std::string("Warning") : "Warning: " + std::string(category);
  WriteLogLine(lineCategory, message);
  ApplicationProperties()->_Warning(std::string(category), std::string(message));
}

void LogWarning(std::string_view message) { LogWarning({}, message); }

void LogWarningFmt(std::string_view category, std::string_view format,
                   const std::vector<TFormatArg>& args) {
  LogWarning(category, FormatArgs(format, args));
}

void LogWarningFmt(std::string_view format, const std::vector<TFormatArg>& args) {
  LogWarning({}, FormatArgs(format, args));
}

void LogMultiline(std::string_view category, std::string_view text) {
  // The prefix goes on a line of its own so that the block's markers stay at the start of their
  // lines. It takes a ring slot of its own.
  if (State().TimePrefix != ltNone) WriteLogRaw(LogTimePrefixStr() + LineEnd);
  if (text.ends_with("\r\n"))
    text.remove_suffix(2);
  else if (text.ends_with('\n'))
    text.remove_suffix(1);
  std::string block = "-------------------- " + std::string(category) + " begin" + LineEnd;
  block += text;
  block += LineEnd;
  block += "-------------------- " + std::string(category) + " end" + LineEnd;
  WriteLogRaw(std::move(block));
}

void InitializeOstrelLog() {}

void FinalizeOstrelLog() {
  TLogState& s = State();
  s.Initialized = false;
  // The pointer is cleared before the owned stream is freed, so it never refers to a destroyed
  // file. LogFileName, the other settings and the default name function are left as they are.
  s.Stream = nullptr;
  s.OwnedStream.reset();
  s.Output.clear();
  s.TimePrefix = ltNone;
  for (std::string& line : s.Ring) line.clear();
  s.Newest = 0;
  s.Count = 0;
}

}  // namespace ostrel
