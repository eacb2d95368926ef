// The engine's log: lines with an optional category, written to one destination chosen
// when the log starts, and to the log listeners of the application properties; warnings
// also reach the warning listeners. Lines logged before the log starts are held (the last
// ten) and written after its header. No lock: main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelClasses.h"

namespace ostrel {

// Text put before every line composed by LogLine and LogWarning.
enum TLogTimePrefix { ltNone, ltTime, ltDateTime };

// Settings read by InitializeLog: a log file to use instead of the default one (empty:
// none), and whether standard output may be used at all.
extern std::string LogFileName;
extern bool LogEnableStandardOutput;
// Read by every line: append the current call stack to each line.
extern bool LogStackTraces;

// The per-user log file's name, "<application name>.log" in the configuration directory.
// The files folder's start-up installs it (the base folder knows no directories); until then,
// and after its finalisation, the log that would go there goes to standard error. The function
// may raise when the directory cannot be created.
using TLogDefaultFileNameFunction = std::string (*)();
void SetLogDefaultFileName(TLogDefaultFileNameFunction function);

// True once InitializeLog has chosen a destination and written the header.
bool LogInitialized();
// "<custom-stream>", "<stdout>", "<stderr>" or the log file's name; empty before the log starts.
const std::string& LogOutput();

// Opens the log once. Destination, first match: `stream` (not owned; must outlive the log);
// standard output when OSTREL_LOG is exactly "stdout" in a console program; the file
// LogFileName; standard output in a console program; the file "<application name>.log" in
// the per-user configuration directory (when that directory cannot be created, a warning
// is logged and the log goes to standard error; so it does when no file name function is
// installed). Then writes the header and the held
// lines. A file that cannot be created leaves the log unstarted, with a warning. A second
// call only changes the time prefix.
void InitializeLog(TStream* stream = nullptr, TLogTimePrefix timePrefix = ltNone);

// One line: time prefix, "category: " when the category is not empty, the message, CR LF.
void LogLine(std::string_view category, std::string_view message);
void LogLine(std::string_view message);
// The same with the message formatted by Format; raises EConvertError on a bad format.
void LogLineFmt(std::string_view category, std::string_view format,
                const std::vector<TFormatArg>& args);
void LogLineFmt(std::string_view format, const std::vector<TFormatArg>& args);

// A warning: a line in category "Warning: " + category (or "Warning" when empty); then the
// warning listeners receive the category as given and the message.
void LogWarning(std::string_view category, std::string_view message);
void LogWarning(std::string_view message);
void LogWarningFmt(std::string_view category, std::string_view format,
                   const std::vector<TFormatArg>& args);
void LogWarningFmt(std::string_view format, const std::vector<TFormatArg>& args);

// A block of several lines between "-------------------- category begin" and
// "-------------------- category end" markers (one trailing line break of `text` removed);
// with a time prefix mode, a line holding only the prefix comes first.
void LogMultiline(std::string_view category, std::string_view text);

// The time prefix of the current mode: "" or the time (or date and time) followed by "> ".
std::string LogTimePrefixStr();

// Module state. Finalization closes an owned log file and forgets the destination, the held
// lines and the time prefix; tests use it to start over (InitializeLog may then run again).
void InitializeOstrelLog();
void FinalizeOstrelLog();

}  // namespace ostrel
