// General routines that the self-check program's build supplies in its own way: the vendor
// name, the special folders and the application configuration directories of the class
// library, a wildcard matcher, and small conversion and memory routines.
//
// The application name is the engine's ApplicationName (base/OstrelApplicationProperties.h):
// the name set through the application properties, else the executable's file name without
// directory and extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel {

// Supplies the vendor name; empty: none installed.
using TGetVendorNameEvent = std::function<std::string()>;
// The installed vendor-name callback (empty at start).
extern TGetVendorNameEvent OnGetVendorName;
// The callback's result when one is installed, else "".
std::string VendorName();

enum class TSpecialFolder {
  sfLocalAppData,   // the current user's configuration folder: $XDG_CONFIG_HOME, default ~/.config
  sfCommonAppData,  // the configuration folder of all users: the first entry of $XDG_CONFIG_DIRS, default /etc/xdg
};
// The folder with a trailing '/'; with `create` a missing folder (and its parents) is made.
// "" when the folder cannot be named (no home directory), or is missing and cannot be made.
std::string GetSpecialFolder(TSpecialFolder folder, bool create);
// The per-user (or, with `allUsers`, the all-users) configuration folder, asked with creation
// on, + VendorName + '/' when there is a vendor name, + ApplicationName + '/'. When the folder
// cannot be had, the executable's directory with a trailing '/'. Nothing below the folder is
// created here.
std::string GetAppConfigDirectory(bool allUsers);

// Whether `text` matches `pattern`: '?' one character (a UTF-8 sequence), '*' any run of
// characters including none, every other character itself; `ignoreCase` ignores ASCII case.
bool IsWildMatch(std::string_view text, std::string_view pattern, bool ignoreCase);

// The unsigned 64-bit value of a decimal text (a "$" or "0x" prefix means hexadecimal).
// Raises EConvertError "'TEXT' is not a valid integer value".
uint64_t StrToQWord(std::string_view text);

// Writes `count` consecutive 32-bit words `value` from `memory` on (no alignment needed).
void FillDWord(void* memory, size_t count, uint32_t value);

// A new block of `size` bytes (null for 0), to be freed with FreeMemNiling (OstrelUtils).
// Raises std::bad_alloc when memory is short.
void* GetMem(size_t size);

}  // namespace ostrel
