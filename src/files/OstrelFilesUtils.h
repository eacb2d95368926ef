// Where the program lives on disk and the small file services several modules share: the
// executable's file name, the per-user configuration directory, the read-only data directory
// ("ostrel-data:" URLs), temporary files, a search of PATH for executables, deleting a file
// with a warning or an exception, reading a whole URL into a string, handing a document or a
// web address to the desktop.
//
// Both directories are handed out as "file:" URLs. The configuration directory is
// $XDG_CONFIG_HOME/<application name>/ (default ~/.config/<application name>/); the data
// directory is the "data" directory beside the executable, or the executable's directory
// when there is none.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelSysUtils.h"

namespace ostrel {

// The executable's file name is unknown.
OSTREL_DECLARE_EXCEPTION(EExeNameNotAvailable, Exception);
// A file could not be deleted.
OSTREL_DECLARE_EXCEPTION(ERemoveFailed, Exception);

// URL prefix used instead of the configuration directory; default "".
extern std::string ApplicationConfigOverride;
// URL prefix used instead of the detected data directory; default "". Must not itself be an
// "ostrel-data:" URL.
extern std::string ApplicationDataOverride;

// Reads the executable's name (from /proc/self/exe) and forgets any detected data directory.
// Also done on first use, so calling it is optional.
void InitializeOstrelFilesUtils();
// Releases the module's state.
void FinalizeOstrelFilesUtils();
// For tests: takes `exeName` as the executable's file name and forgets the detected data
// directory, so the next ApplicationData detects again.
void ResetOstrelFilesUtils(const std::string& exeName);

// The executable's full file name. Raises EExeNameNotAvailable
// "ExeName: Cannot obtain FileName of executable of this program" when it is unknown.
std::string ExeName();

// The "file:" URL of `path` (components separated by '/') in the configuration directory,
// or ApplicationConfigOverride + path when the override is set. Creates the configuration
// directory and the directory part of `path` when missing; raises Exception
// "Cannot create directory for config file: "DIR"" when that fails.
std::string ApplicationConfig(std::string_view path);
// The URL of `path` (components separated by '/', appended as it is) in the data directory,
// or ApplicationDataOverride + path when the override is set. The directory is detected on
// the first call (logged once, category "Path"); a path holding '\' logs a warning each call.
// Raises EExeNameNotAvailable when detection needs the executable's name and it is unknown.
std::string ApplicationData(std::string_view path);

// True when `fileName` names a regular file (links followed).
bool RegularFileExists(std::string_view fileName);
// Deletes the file. On failure: with `warnOnly` logs the warning "Cannot delete file "NAME""
// (category "File"), else raises ERemoveFailed with that text.
void DeleteFileChecked(std::string_view fileName, bool warnOnly);
// The first of prefix + Format(pattern, N) for N = 0, 1, 2 ... whose UrlExistence is
// ueMissing or ueUnknown. Raises Exception when `pattern` holds no integer placeholder and the
// first candidate exists, and EConvertError for a pattern Format refuses.
std::string NextFreeFileName(std::string_view prefix, std::string_view pattern);
std::string NextFreeFileName(std::string_view pattern);

// Searches `fileName` in the directories of $PATH (split at ':'; empty entries skipped; an
// entry in double quotes loses them): the first directory + '/' + name that is a regular file.
// With `includeCurrentDirectory`, a name that is a regular file as given wins first and is
// returned as given. "" when not found.
std::string PathFileSearch(std::string_view fileName, bool includeCurrentDirectory);
// The absolute file name of the executable `name`: a name holding '/' is taken as a path;
// otherwise the first regular file with an execute bit found along $PATH (no extensions are
// added, the current directory is not searched). "" when not found.
std::string FindExe(std::string_view name);

// Creates a new empty temporary file (exclusively, mode 0600) in the temporary directory
// ($TMPDIR, else /tmp), its name starting with the application name, and returns its name.
// The caller deletes it. Raises Exception "Cannot create temporary file "TEMPLATE": REASON".
std::string TempFileName();
// Creates a new private temporary directory (exclusively, mode 0700) and returns a prefix
// inside it (the directory followed by '/'), to which callers append their own file names.
// The caller deletes the files and the directory. Raises Exception
// "Cannot create temporary directory "TEMPLATE": REASON".
std::string TempFilePrefix();

// The bytes of the resource behind the URL. `mimeType` receives its MIME type. Exceptions
// of the reader pass through.
std::string UrlContentsToString(std::string_view url, std::string& mimeType);
std::string UrlContentsToString(std::string_view url);

// Hands a web address or a document to the desktop ("xdg-open", started without a shell).
// Only http, https and mailto URLs and existing regular local files without any execute bit
// (file names, "file:" or "ostrel-data:" URLs; not ".desktop" files) are opened; anything
// else is refused with a warning (category "OpenDocument"). `name` is UTF-8. Returns whether
// the launcher was started; false at once for "".
bool OpenDocument(std::string_view name);

// --- Services installed by later modules, and test hooks -----------------------------------

// Reads a URL into a new stream (owned by the caller) and its MIME type: the protocol
// registry's Download. Until one is installed, local files ("file:", "ostrel-data:" and plain
// file names) are read directly, and other protocols raise Exception
// "Downloading from protocol "PROTOCOL" is not supported".
using TUrlReader = std::function<std::unique_ptr<TStream>(std::string_view url, std::string& mimeType)>;
// Installs the reader (empty restores the built-in one); returns the previous one.
TUrlReader SetUrlReader(TUrlReader reader);

// Starts a program with an argument vector (entry 0 the program, searched on PATH) without a
// shell and without waiting for it; returns whether it was started.
using TDocumentLauncher = std::function<bool(const std::vector<std::string>& argv)>;
// Installs the launcher OpenDocument uses (empty restores the built-in posix_spawnp one);
// returns the previous one.
TDocumentLauncher SetDocumentLauncher(TDocumentLauncher launcher);

}  // namespace ostrel
