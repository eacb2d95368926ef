/*
 * Finds files by wildcard in local directories and in the data directory's listing, and reports
 * matches through a callback. The public search functions pack their callback into a TReporter and
 * hand it to a TSearch, which picks the local or the listing route by the URL's protocol. A local
 * directory is first read completely, then the entries that matter are resolved with fstatat, in
 * large directories with the help of TStatPool, and only then are matches reported and
 * subdirectories entered. Callbacks therefore run on the searching thread, and their stop argument
 * ends the whole search through TSearch::Stop.
 */
#include "files/OstrelFindFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/OstrelLog.h"
#include "base/OstrelThreads.h"
#include "base/OstrelUtils.h"
#include "files/OstrelDataInformation.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

namespace {

// Bytes of the UTF-8 character starting with `lead` (1 for stray or invalid bytes).
inline size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  // Bytes from 0xF8 up arrive here as well and count as single bytes. For example 0xC3 gives 2,
  // 0xE2 gives 3 and the continuation byte 0x80 gives 1.
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Needs i < s.size(). A character cut off by the end of the string is shortened to the bytes left,
// so adding the result never passes the end.
inline size_t CharLength(std::string_view s, size_t i) {
  size_t n = Utf8Length(static_cast<unsigned char>(s[i]));
  return n <= s.size() - i ? n : s.size() - i;
}

// Folds only the ASCII letters; the bytes of other characters must be equal, so "É" and "é" differ
// even with `ignoreCase`.
inline bool SameChar(char a, char b, bool ignoreCase) {
  if (a == b) return true;
  if (!ignoreCase) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return lower(a) == lower(b);
}

// A few threads that share the stat calls of large directories with the searching thread.
// They only ever call the job's function, which does nothing but fstatat.
class TStatPool {
public:
  static TStatPool& Get() {
    // The threads start on the first call and are joined when the static object is destroyed at
    // program exit.
    static TStatPool pool;
    return pool;
  }

  // Calls job(i) for every i < count, on the workers and the calling thread; returns when
  // all calls are done. Small counts run on the calling thread alone.
  void Run(size_t count, const std::function<void(size_t)>& job) {
    if (count < MinParallel || FWorkers.empty()) {
      for (size_t i = 0; i < count; ++i) job(i);
      return;
    }
    // Held until the job is finished, so searches on several threads take turns. A job must not
    // call Run with a large count itself: it would wait for this mutex for ever.
    std::lock_guard<std::mutex> one(FRunMutex);  // one job at a time
    {
      std::lock_guard<std::mutex> lock(FMutex);
      // Only a pointer to the caller's function is kept. That is enough because Run does not
      // return while a worker can still use it.
      FJob = &job;
      FCount = count;
      // No worker can be drawing numbers now: the previous Run closed the job and waited until
      // FActive was 0.
      FNext.store(0);
      FOpen = true;
      // Lets a worker take a job once. Without the number, a worker that has finished would find
      // FOpen still set and enter the same job again.
      ++FGeneration;
    }
    FWake.notify_all();
    // The calling thread draws chunks too, so the job completes even if no worker wakes in time.
    Work(job, count);
    std::unique_lock<std::mutex> lock(FMutex);
    FOpen = false;  // workers waking up late stay out
    // Work returning means that all indices are handed out, not that they are done: a worker may
    // still be in its last chunk. The caller's data must stay alive until then.
    FDone.wait(lock, [&] { return FActive == 0; });
    FJob = nullptr;
  }

  ~TStatPool() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      // Set under the mutex, so a worker that has just tested its condition and is about to sleep
      // cannot miss the wake-up.
      FStop = true;
    }
    FWake.notify_all();
    for (std::thread& t : FWorkers) t.join();
  }

private:
  // Below 256 calls no worker is woken. A job of 300 is drawn as nine chunks of 32 and a last one
  // of 12.
  static constexpr size_t MinParallel = 256, Chunk = 32;

  TStatPool() {
    // One processor is left for the calling thread, which works as well: 4 usable processors give
    // 3 workers, 1 gives none, and 7 is the limit.
    const unsigned n = std::min(7u, UsableProcessorsCount() - 1);
    for (unsigned i = 0; i < n; ++i) {
      try {
        FWorkers.emplace_back([this] { Loop(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers, or none
      }
    }
  }

  void Work(const std::function<void(size_t)>& job, size_t count) {
    for (;;) {
      // The atomic addition gives a chunk to one thread only. FNext may run past `count`; such a
      // start just ends the loop.
      size_t begin = FNext.fetch_add(Chunk);
      if (begin >= count) return;
      size_t end = std::min(count, begin + Chunk);
      for (size_t i = begin; i < end; ++i) job(i);
    }
  }

  void Loop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
      FWake.wait(lock, [&] { return FStop || (FOpen && FGeneration != seen); });
      if (FStop) return;
      seen = FGeneration;
      // Copied while the lock is held, since Run changes both fields under it.
      const std::function<void(size_t)>* job = FJob;
      size_t count = FCount;
      // Counted under the same lock that saw FOpen set. Run clears FOpen under that lock, so it
      // either sees this worker in FActive or has kept it out.
      ++FActive;
      lock.unlock();
      Work(*job, count);
      lock.lock();
      if (--FActive == 0) FDone.notify_all();
    }
  }

  // Filled in the constructor's body, when the mutexes and conditions below already exist: a new
  // worker locks FMutex at once. Unchanged until destruction, so Run reads it without a lock.
  std::vector<std::thread> FWorkers;
  std::mutex FRunMutex, FMutex;
  std::condition_variable FWake, FDone;
  const std::function<void(size_t)>* FJob = nullptr;
  size_t FCount = 0;
  std::atomic<size_t> FNext{0};
  uint64_t FGeneration = 0;
  int FActive = 0;
  bool FOpen = false, FStop = false;
};

// The callback of a search: a procedure with its data, or a method.
struct TReporter {
  TFileFoundProc Proc = nullptr;
  void* Data = nullptr;
  // Borrowed; the method must outlive the search.
  const TFileFoundMethod* Method = nullptr;
  // Collects instead of calling (foReadAllFirst).
  TFileInfoList* Collect = nullptr;

  // Collect takes precedence and leaves `stop` alone, so a collecting search runs to its end.
  void Call(const TFileInfo& info, bool& stop) const {
    if (Collect) Collect->Add(info);
    else if (Proc) Proc(info, Data, stop);
    else if (Method && Method->Assigned()) (*Method)(info, stop);
  }
};

// Device and inode together identify a directory whatever path or link led to it.
struct TDirId {
  dev_t Dev;
  ino_t Ino;
  bool operator==(const TDirId&) const = default;
};

// The state of one search.
class TSearch {
public:
  TSearch(std::string_view mask, bool findDirectories, bool directoriesFirst,
          const TReporter& reporter)
      : FMask(mask), FFindDirectories(findDirectories), FDirectoriesFirst(directoriesFirst),
        FReporter(reporter) {}

  // Set through the reporter and never cleared, so one TSearch object serves one search. The loops
  // that report or descend test it before they go on.
  bool Stop = false;

  // The one-directory search (recursive: with the subdirectories).
  int64_t Search(const std::string& url, bool recursive) {
    std::string protocol = UrlProtocol(url);
    if (protocol.empty() || protocol == "file") {
      std::string dir;
      if (protocol.empty()) {
        dir = url;
      } else {
        dir = UrlToFileName(url);
        if (dir.empty()) return 0;  // not a local file URL (UrlToFileName has warned)
      }
      return SearchLocal(dir, recursive);
    }
    if (protocol == "ostrel-data") {
      if (TDirectoryInformation* listing = UsableListing()) {
        return SearchListing(*listing, url, recursive);
      }
      // Without a listing the search starts again with the resolved URL. This ends only if that
      // URL has another protocol, hence the rule for ApplicationDataOverride.
      return Search(ResolveOstrelDataURL(url), recursive);
    }
    LogLine("FindFiles",
            Format("Searching inside filesystem with protocol %s not possible, ignoring path \"%s\"",
                   protocol, UrlCaption(url)));
    if (recursive)
      LogLine("FindFiles", Format("Searching inside subdirectories with protocol %s not possible, "
                                  "ignoring path \"%s\"",
                                  protocol, UrlCaption(url)));
    return 0;
  }

  // A local directory by file name ("" = the current directory).
  int64_t SearchLocal(const std::string& dirName, bool recursive) {
    // Made absolute here, because ScanLocal builds the reported names and the paths of
    // subdirectories by appending to it.
    std::string dir = dirName.empty() ? GetCurrentDir() : ExpandFileName(dirName);
    dir = IncludeTrailingPathDelimiter(dir);
    return ScanLocal(dir, recursive);
  }

private:
  struct TEntry {
    std::string Name;
    unsigned char Type;   // from the directory scan (DT_...)
    bool Wanted = false;  // the name matches the mask
    bool IsDir = false;
    // Stays 0 for directories and when fstatat fails.
    int64_t Size = 0;
  };

  static TDirectoryInformation* UsableListing() {
    // Tested first, so that a search made while the listing is being located does not ask for it
    // again but goes to the resolved URL.
    if (DataDirectoryInformationLocating()) return nullptr;
    return DataDirectoryInformation();
  }

  // Fills IsDir and Size (links followed) of one entry.
  static void Resolve(int fd, TEntry& e) {
    e.IsDir = e.Type == DT_DIR;
    if (e.IsDir) return;
    struct stat st;
    if (fstatat(fd, e.Name.c_str(), &st, 0) == 0) {
      e.IsDir = S_ISDIR(st.st_mode);
      if (!e.IsDir) e.Size = st.st_size;
    }
    // A dangling link stays a file of size 0.
  }

  // Resolves the entries that will be looked at: the matches, and (recursing) those that
  // may be directories. The sizes need one stat per file; a large directory shares that
  // work among a few threads, which only call fstatat.
  static void ResolveEntries(int fd, std::vector<TEntry>& entries, bool recursive) {
    std::vector<TEntry*> todo;
    for (TEntry& e : entries) {
      // With mask "*.png" and recursion, a regular "notes.txt" is skipped, but a link "more" is
      // resolved because it may lead to a directory. DT_UNKNOWN comes from file systems that do
      // not report types.
      bool needed = e.Wanted || (recursive && (e.Type == DT_DIR || e.Type == DT_LNK ||
                                               e.Type == DT_UNKNOWN));
      if (!needed) continue;
      if (e.Type == DT_DIR) {
        e.IsDir = true;
        continue;
      }
      // The pointers hold because `entries` does not grow before Run has returned.
      todo.push_back(&e);
    }
    TStatPool::Get().Run(todo.size(), [&](size_t i) { Resolve(fd, *todo[i]); });
  }

  // `dir` is absolute with a trailing '/'.
  int64_t ScanLocal(const std::string& dir, bool recursive) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that is missing or may not be read counts as empty, so one such subdirectory
    // does not end a recursive search.
    if (fd < 0) return 0;
    if (recursive) {
      struct stat self;
      if (fstat(fd, &self) != 0) {
        close(fd);
        return 0;
      }
      TDirId id{self.st_dev, self.st_ino};
      // Only the directories on the way down to this one are compared. With "/a/b/up" linking to
      // "/a" the descent ends at "up", while a directory linked from two separate branches is
      // searched in both.
      for (const TDirId& a : FAncestors)
        if (a == id) {  // reached again through a symlink: a loop
          close(fd);
          return 0;
        }
      FAncestors.push_back(id);
    }
    // closedir closes the descriptor it was given, but `fd` is still needed for the fstatat calls,
    // so the scan gets a duplicate.
    int dupFd = dup(fd);
    DIR* d = dupFd >= 0 ? fdopendir(dupFd) : nullptr;
    std::vector<TEntry> entries;
    if (d) {
      while (dirent* e = readdir(d)) {
        const char* n = e->d_name;
        // Drops "." and ".." only; other names that start with a dot are kept.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        TEntry& entry = entries.emplace_back();
        // Copied because the next readdir may overwrite the dirent.
        entry.Name = n;
        entry.Type = e->d_type;
        entry.Wanted = MatchesMask(entry.Name, FMask);
      }
      closedir(d);
    } else if (dupFd >= 0) {
      close(dupFd);
    }
    ResolveEntries(fd, entries, recursive);
    // Closed before any descent, so the number of open descriptors does not grow with the depth of
    // the tree.
    close(fd);

    int64_t count = 0;
    if (FDirectoriesFirst && recursive) {
      count += Subdirectories(dir, entries);
      if (!Stop) count += OwnMatches(dir, entries);
    } else {
      count += OwnMatches(dir, entries);
      if (recursive && !Stop) count += Subdirectories(dir, entries);
    }
    // Matches the push above. A return added between the two would have to pop as well, or a later
    // visit would be taken for a loop.
    if (recursive) FAncestors.pop_back();
    return count;
  }

  int64_t OwnMatches(const std::string& dir, const std::vector<TEntry>& entries) {
    int64_t count = 0;
    const std::string dirUrl = FileNameToUrl(dir);
    // One object is refilled for all matches, so a callback that keeps the information must copy
    // it.
    TFileInfo info;
    for (const TEntry& e : entries) {
      if (Stop) break;
      if (!e.Wanted || (e.IsDir && !FFindDirectories)) continue;
      // Counted before the call, so the match on which the callback stops is included.
      ++count;
      info.Name = e.Name;
      info.AbsoluteName.assign(dir).append(e.Name);
      info.URL.assign(dirUrl);
      AppendEncoded(info.URL, e.Name);
      info.Directory = e.IsDir;
      info.Size = e.Size;
      FReporter.Call(info, Stop);
    }
    return count;
  }

  int64_t Subdirectories(const std::string& dir, const std::vector<TEntry>& entries) {
    int64_t count = 0;
    for (const TEntry& e : entries) {
      if (Stop) break;
      // The mask plays no part here: "*.png" still descends into "sub". The added '/' is what
      // ScanLocal requires.
      if (e.IsDir) count += ScanLocal(dir + e.Name + "/", true);
    }
    return count;
  }

  // Appends `name` percent-encoded as FileNameToUrl encodes file names.
  static void AppendEncoded(std::string& url, const std::string& name) {
    static const char Hex[] = "0123456789ABCDEF";
    for (char c : name) {
      if (FileUrlAllowedChars.Contains(c)) {
        url += c;
      } else {
        // Without the cast, bytes above 0x7F could be negative and index outside Hex. For 0xC3 the
        // two digits are C and 3.
        unsigned char b = static_cast<unsigned char>(c);
        url += '%';
        url += Hex[b >> 4];
        url += Hex[b & 15];
      }
    }
  }

  static std::string DataPath(const std::string& url) {
    std::string rest = UrlDeleteProtocol(UrlWithoutAnchor(url));
    // Cut before decoding, so an encoded "%3F" in a name stays part of the name and is not taken
    // for the start of a query.
    size_t query = rest.find('?');
    if (query != std::string::npos) rest.resize(query);
    rest = PercentDecode(rest);
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    return rest;
  }

  int64_t SearchListing(TDirectoryInformation& listing, const std::string& url, bool recursive) {
    // The cast gives null both for an unknown path and for a path that names a file; either way
    // nothing is found.
    auto* dir = dynamic_cast<TDirectoryInformation::TDirectory*>(listing.FindEntry(DataPath(url)));
    if (!dir) return 0;
    const std::string base = UrlWithTrailingSlash(url);
    int64_t count = 0;
    auto own = [&] {
      TFileInfo info;
      if (FFindDirectories)
        for (TDirectoryInformation::TDirectory* sub : dir->Directories) {
          if (Stop) return;
          if (!MatchesMask(sub->Name, FMask)) continue;
          ++count;
          // AbsoluteName is not filled on this route, so callbacks have to use URL for entries of
          // the listing.
          info.Name = sub->Name;
          info.URL = base + PercentEncode(sub->Name, FileUrlAllowedChars);
          info.Directory = true;
          info.Size = 0;
          FReporter.Call(info, Stop);
        }
      for (TDirectoryInformation::TFile* file : dir->Files) {
        if (Stop) return;
        if (!MatchesMask(file->Name, FMask)) continue;
        ++count;
        info.Name = file->Name;
        info.URL = base + PercentEncode(file->Name, FileUrlAllowedChars);
        info.Directory = false;
        info.Size = static_cast<int64_t>(file->Size);
        FReporter.Call(info, Stop);
      }
    };
    auto subdirs = [&] {
      for (TDirectoryInformation::TDirectory* sub : dir->Directories) {
        if (Stop) return;
        // The name is encoded because the nested call decodes the URL again in DataPath; a raw '?'
        // or '%' in a name would lead to another entry.
        count += SearchListing(listing, base + PercentEncode(sub->Name, FileUrlAllowedChars) + "/",
                               true);
      }
    };
    if (FDirectoriesFirst && recursive) {
      subdirs();
      if (!Stop) own();
    } else {
      own();
      if (recursive && !Stop) subdirs();
    }
    return count;
  }

  std::string FMask;
  bool FFindDirectories, FDirectoriesFirst;
  TReporter FReporter;
  std::vector<TDirId> FAncestors;
};

int64_t RunSearch(std::string_view path, std::string_view mask, bool findDirectories,
                  TReporter reporter, TFindFilesOptions options) {
  const bool recursive = options.Contains(TFindFilesOption::foRecursive);
  const bool dirsFirst = options.Contains(TFindFilesOption::foDirectoriesFirst);
  if (!options.Contains(TFindFilesOption::foReadAllFirst)) {
    TSearch search(mask, findDirectories, dirsFirst, reporter);
    return search.Search(std::string(path), recursive);
  }
  // The callback runs after the scan has ended, so it may create or delete files without
  // disturbing it. The count covers all that was found: with 5 matches and a stop at the second,
  // this returns 5, the direct search 2.
  TFileInfoList list;
  TReporter collect;
  collect.Collect = &list;
  TSearch search(mask, findDirectories, dirsFirst, collect);
  int64_t count = search.Search(std::string(path), recursive);
  bool stop = false;
  for (const TFileInfo& info : list) {
    reporter.Call(info, stop);
    if (stop) break;
  }
  return count;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask, bool ignoreCase) {
  size_t n = 0, m = 0;
  // Remembers only the latest '*': what stands before it has matched, and a later '*' can take up
  // whatever an earlier one might have. For "a.b.png" and "*.png" the star first takes "a", fails
  // at 'b' against 'p', then grows to "a.b", after which ".png" matches.
  size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      while (m < mask.size() && mask[m] == '*') ++m;  // "**" is "*"
      if (m == mask.size()) return true;
      starMask = m;
      starName = n;
    } else if (m < mask.size() && mask[m] == '?') {
      // Takes a whole UTF-8 character, so one '?' matches "é" although it has two bytes.
      n += CharLength(name, n);
      ++m;
    } else if (m < mask.size() && SameChar(mask[m], name[n], ignoreCase)) {
      ++n;
      ++m;
    } else if (starMask != std::string_view::npos) {
      // Let the last '*' take one more character and try again after it.
      starName += CharLength(name, starName);
      // Goes back to just after the '*', discarding the partial match made since.
      n = starName;
      m = starMask;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  // Once the name is used up only stars may be left: "a" matches "a*" but not "a?", and an empty
  // name matches an empty mask.
  return m == mask.size();
}

int64_t FindFiles(std::string_view path, std::string_view mask, bool findDirectories,
                  TFileFoundProc proc, void* data, TFindFilesOptions options) {
  TReporter r;
  r.Proc = proc;
  r.Data = data;
  return RunSearch(path, mask, findDirectories, r, options);
}

int64_t FindFilesPattern(std::string_view pathAndMask, bool findDirectories, TFileFoundProc proc,
                         void* data, TFindFilesOptions options) {
  // Only the name part acts as a mask; wildcards in the directory part are not expanded.
  return FindFiles(ExtractUrlPath(pathAndMask), ExtractUrlName(pathAndMask), findDirectories,
                   proc, data, options);
}

int64_t FindFilesMethod(std::string_view path, std::string_view mask, bool findDirectories,
                        const TFileFoundMethod& method, TFindFilesOptions options) {
  TReporter r;
  r.Method = &method;
  return RunSearch(path, mask, findDirectories, r, options);
}

int64_t FindFilesPatternMethod(std::string_view pathAndMask, bool findDirectories,
                               const TFileFoundMethod& method, TFindFilesOptions options) {
  return FindFilesMethod(ExtractUrlPath(pathAndMask), ExtractUrlName(pathAndMask),
                         findDirectories, method, options);
}

bool FindFirstFile(std::string_view path, std::string_view mask, bool findDirectories,
                   TFindFilesOptions options, TFileInfo& fileInfo) {
  // Cleared first, so an old result does not survive a search that finds nothing.
  fileInfo = TFileInfo();
  bool found = false;
  auto take = TFileFoundMethod::Make([&](const TFileInfo& info, bool& stop) {
    fileInfo = info;
    found = true;
    // The first match in search order wins; for local directories that is the order readdir gives,
    // which is not sorted.
    stop = true;
  });
  FindFilesMethod(path, mask, findDirectories, take, options);
  return found;
}

bool SearchFileHard(std::string_view directoryUrl, std::string_view fileName,
                    std::string& foundName) {
  foundName = std::string(fileName);
  std::string protocol = UrlProtocol(directoryUrl);
  // The two parts are joined as they are, so `directoryUrl` must end with '/' here.
  if (protocol == "ostrel-nx-contents" || protocol == "ostrel-nx-save")
    return UrlFileExists(std::string(directoryUrl) + std::string(fileName));
  // For other protocols, "ostrel-data" among them, true means "not checked", not that the file
  // exists.
  if (!protocol.empty() && protocol != "file") return true;

  std::string dir = protocol.empty() ? std::string(directoryUrl) : UrlToFileName(directoryUrl);
  if (!protocol.empty() && dir.empty()) return false;
  std::string prefix = dir.empty() ? std::string() : IncludeTrailingPathDelimiter(dir);
  // The exact spelling wins and spares the scan of the directory.
  if (RegularFileExists(prefix + std::string(fileName))) return true;

  bool found = false;
  TReporter r;
  auto compare = TFileFoundMethod::Make([&](const TFileInfo& info, bool& stop) {
    // Asked for "Tex.PNG", a file "tex.png" is accepted and its real name returned. Of several
    // spellings the first one scanned is taken.
    if (SameText(info.Name, fileName)) {
      foundName = info.Name;
      found = true;
      stop = true;
    }
  });
  r.Method = &compare;
  // Scans with "*" and compares above, because a '*' or '?' in `fileName` would act as a wildcard
  // if it were the mask.
  TSearch search("*", false, false, r);
  search.SearchLocal(dir, false);
  return found;
}

}  // namespace ostrel
