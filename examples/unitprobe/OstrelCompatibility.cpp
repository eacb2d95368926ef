/*
 * Finds configuration folders from the environment and supplies small matching, conversion and
 * memory helpers. GetAppConfigDirectory builds on GetSpecialFolder, then appends the vendor name
 * from the installed callback and the application name.
 */
#include "OstrelCompatibility.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelSysUtils.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelFindFiles.h"

namespace ostrel {

TGetVendorNameEvent OnGetVendorName;

std::string VendorName() { return OnGetVendorName ? OnGetVendorName() : std::string(); }

std::string GetSpecialFolder(TSpecialFolder folder, bool create) {
  std::string dir;
  if (folder == TSpecialFolder::sfLocalAppData) {
    dir = GetEnvironmentVariable("XDG_CONFIG_HOME");
    if (dir.empty() || !IsPathAbsolute(dir)) {
      std::string home = GetEnvironmentVariable("HOME");
      if (home.empty() || !IsPathAbsolute(home)) return std::string();
      dir = IncludeTrailingPathDelimiter(home) + ".config";
    }
  } else {
    // The first absolute entry of the list, as the XDG rules read it.
    std::string dirs = GetEnvironmentVariable("XDG_CONFIG_DIRS");
    // With "rel:/a:/b" the first pass skips "rel" and moves start to 4, the second takes "/a" and
    // ends the loop. After the last entry start is one past the length, which also ends it.
    size_t start = 0;
    while (start <= dirs.size() && dir.empty()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string entry = dirs.substr(start, end - start);
      if (IsPathAbsolute(entry)) dir = entry;
      start = end + 1;
    }
    if (dir.empty()) dir = "/etc/xdg";
  }
  // The variables only name a folder, so it is looked up here, and made only when `create` is set.
  if (!DirectoryExists(dir) && (!create || !ForceDirectories(dir))) return std::string();
  return IncludeTrailingPathDelimiter(dir);
}

std::string GetAppConfigDirectory(bool allUsers) {
  std::string dir = GetSpecialFolder(allUsers ? TSpecialFolder::sfCommonAppData : TSpecialFolder::sfLocalAppData, true);
  // Without a folder the executable's directory stands in, and if that is unknown too the result
  // is "".
  if (dir.empty()) {
    try {
      return ExtractFilePath(ExeName());
    } catch (const EExeNameNotAvailable&) {
      return std::string();
    }
  }
  std::string vendor = VendorName();
  if (!vendor.empty()) dir += vendor + PathDelim;
  return dir + ApplicationName() + PathDelim;
}

bool IsWildMatch(std::string_view text, std::string_view pattern, bool ignoreCase) {
  return MatchesMask(text, pattern, ignoreCase);
}

uint64_t StrToQWord(std::string_view text) {
  // Left unset because it is read only after the parse has succeeded.
  uint64_t value;
  if (!TryStrToUInt64(text, value))
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

void FillDWord(void* memory, size_t count, uint32_t value) {
  auto* p = static_cast<unsigned char*>(memory);
  // Copying bytes instead of storing through a uint32_t pointer is what permits an unaligned
  // start.
  for (size_t i = 0; i < count; ++i) std::memcpy(p + i * sizeof(value), &value, sizeof(value));
}

void* GetMem(size_t size) {
  if (size == 0) return nullptr;
  void* p = std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace ostrel
