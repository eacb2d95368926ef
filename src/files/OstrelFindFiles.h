// Searching directories named by URL for entries whose names match a wildcard mask
// ('*' any run of characters, '?' one character), optionally recursively, with a per-match
// callback that can stop the search; a case-insensitive lookup of one file name; a
// first-match query.
//
// Local directories ("file:" URLs and plain paths) are scanned on disk; "ostrel-data:" URLs
// are served from the data-directory listing when one is loaded (OstrelDataInformation.h),
// otherwise from the real data directory. Other protocols cannot be searched: a log line
// (category "FindFiles") and no matches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"

namespace ostrel {

// One found entry.
struct TFileInfo {
  std::string Name;          // the entry's name within its directory
  std::string AbsoluteName;  // the absolute file name; empty for entries of the listing
  std::string URL;
  bool Directory = false;
  int64_t Size = 0;          // bytes; 0 for directories
};

// Matches collected by a search.
class TFileInfoList : public TList<TFileInfo> {};

enum class TFindFilesOption { foRecursive, foDirectoriesFirst, foReadAllFirst };
using TFindFilesOptions = TEnumSet<TFindFilesOption>;

// Called per match; setting stopSearch ends the whole search.
using TFileFoundProc = void (*)(const TFileInfo& fileInfo, void* data, bool& stopSearch);
using TFileFoundMethod = TMethod<void(const TFileInfo& FileInfo, bool& StopSearch)>;

// Searches `path` (a directory URL or file name; empty: the current directory) for entries
// matching `mask` (names compare case-sensitively). Directories are reported only when
// `findDirectories`; "." and ".." never. With foRecursive the subdirectories are searched
// too (the directory's own entries first, or its subdirectories first with
// foDirectoriesFirst); a directory symlink leading back into a directory being searched is
// not followed again. With foReadAllFirst all matches are collected before the first call.
// `proc` may be null. Returns the number of matches of the search, the whole tree's in a
// recursive search (with foReadAllFirst all of them, however early the callback stopped); a
// missing directory gives 0. Entries of the data-directory listing get "ostrel-data:" URLs
// (names percent-encoded) and an empty AbsoluteName.
int64_t FindFiles(std::string_view path, std::string_view mask, bool findDirectories,
                  TFileFoundProc proc, void* data, TFindFilesOptions options);
// The same with `pathAndMask` split into the directory (up to and including the last '/')
// and the mask (the rest).
int64_t FindFilesPattern(std::string_view pathAndMask, bool findDirectories, TFileFoundProc proc,
                         void* data, TFindFilesOptions options);
// The same with a method (may be unassigned: nothing is called).
int64_t FindFilesMethod(std::string_view path, std::string_view mask, bool findDirectories,
                        const TFileFoundMethod& method, TFindFilesOptions options);
int64_t FindFilesPatternMethod(std::string_view pathAndMask, bool findDirectories,
                               const TFileFoundMethod& method, TFindFilesOptions options);

// The first match of the search (with foReadAllFirst the whole search runs first).
// `fileInfo` is reset, and left empty when nothing matched. Returns whether one matched.
bool FindFirstFile(std::string_view path, std::string_view mask, bool findDirectories,
                   TFindFilesOptions options, TFileInfo& fileInfo);

// Whether the file `fileName` exists in the directory `directoryUrl` (a URL or a directory
// name), and the name to use: when no entry is named exactly so, an entry whose name differs
// only in ASCII letter case is taken and `foundName` is its name as the directory holds it;
// otherwise `foundName` is `fileName`. For the protocols "ostrel-nx-contents" and
// "ostrel-nx-save" the answer is UrlFileExists(directory + name); for any other non-file
// protocol (http, ostrel-data ...) it is true at once.
bool SearchFileHard(std::string_view directoryUrl, std::string_view fileName,
                    std::string& foundName);

// Whether `name` matches `mask`: '*' any run of characters (also none), '?' exactly one
// UTF-8 character, every other character itself; `ignoreCase` ignores ASCII letter case.
bool MatchesMask(std::string_view name, std::string_view mask, bool ignoreCase = false);

}  // namespace ostrel
