/*
 * Keeps an XML configuration tied to a URL and falls back to empty defaults when loading fails. A
 * URL whose load failed is remembered in FGuardedUrl, and the next flush to it first renames the
 * old file, so defaults don't overwrite it. OnLoad listeners run after a load, OnSave listeners
 * before an explicit save. One lazily created instance serves the whole program.
 */
#include "files/OstrelConfig.h"

#include <cerrno>
#include <cstdio>

#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelGzip.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

namespace {

std::unique_ptr<TOstrelConfig>& GlobalUserConfig() {
  static std::unique_ptr<TOstrelConfig> config;
  return config;
}

// Whether the error says the file is not a configuration (rather than that it could not be
// read at all).
bool IsCorruption(const std::exception& e) {
  // Tested first so that a wrong key counts as unreadable even if its type derives from one of
  // those below.
  if (dynamic_cast<const EXMLWrongKeyError*>(&e)) return false;
  return dynamic_cast<const EXMLReadError*>(&e) || dynamic_cast<const EXMLConfigError*>(&e) ||
         dynamic_cast<const EZlibError*>(&e);
}

// Gives an empty string for a protocol other than file, which Flush takes to mean that no backup
// can be made.
std::string LocalFile(const std::string& url) {
  std::string resolved = ResolveOstrelDataURL(url);
  std::string protocol = UrlProtocol(resolved);
  if (protocol.empty()) return resolved;
  if (protocol != "file") return std::string();
  return UrlToFileName(resolved);
}

}  // namespace

TOstrelConfig::TOstrelConfig(TComponent* owner) : TXMLConfig(owner) {}

// Writes pending changes without running OnSave, so values that listeners would supply need an
// earlier Save. Exceptions stop here because one leaving a destructor ends the program.
TOstrelConfig::~TOstrelConfig() {
  OnLoad.Clear();
  OnSave.Clear();
  try {
    Flush();
  } catch (const std::exception& e) {
    LogWarning("Config", Format("Cannot save configuration to \"%s\": %s", UrlForDisplay(URL()),
                                ExceptionMessageText(e)));
  }
}

void TOstrelConfig::Load() { Load(ApplicationConfig(ApplicationName() + ".conf")); }

void TOstrelConfig::Load(const std::string& url) {
  FGuardedUrl.clear();
  try {
    LoadUrl(url);
  } catch (const std::exception& e) {
    std::string message = e.what();
    if (IsCorruption(e))
      LogWarning("UserConfig", "User config in \"" + url + "\" corrupted (will load defaults): " +
                                   message);
    else
      LogWarning("UserConfig", "User config in \"" + url +
                                   "\" cannot be read (will load defaults, the file is kept): " +
                                   message);
    // LoadEmpty ends in the stream Load, which clears the guard, so the guard must be set
    // afterwards. That call also runs OnLoad and sets FIsLoaded, hence the return.
    LoadEmpty(url);
    FGuardedUrl = url;
    return;
  }
  OnLoad.ExecuteAll(this);
  FIsLoaded = true;
  LogLine("Config", Format("Loaded configuration from \"%s\"", url));
}

void TOstrelConfig::Load(TStream& stream, const std::string& url) {
  FGuardedUrl.clear();
  try {
    LoadFromStream(stream, url);
  } catch (const std::exception& e) {
    LogWarning("UserConfig",
               std::string("User config in stream corrupted (will load defaults): ") + e.what());
    // This comes back into the same method with EmptyConfigText, which must therefore always
    // parse, or the recursion would not end.
    LoadEmpty(url);
    return;
  }
  OnLoad.ExecuteAll(this);
  FIsLoaded = true;
  LogLine("Config", Format("Loaded configuration from stream, pretending the URL is \"%s\"", url));
}

void TOstrelConfig::LoadFromString(std::string_view text, const std::string& url) {
  TStringStream stream{std::string(text)};
  Load(stream, url);
}

void TOstrelConfig::LoadEmpty(const std::string& url) { LoadFromString(EmptyConfigText, url); }

void TOstrelConfig::Save() {
  // Listeners put their values in first, so that Flush sees them when it tests Modified.
  OnSave.ExecuteAll(this);
  Flush();
  if (URL().empty())
    LogWarning("Config",
               "Configuration was not saved, because no URL is specified. Call TOstrelConfig.Load "
               "before calling TOstrelConfig.Save.");
  else
    LogLine("Config", Format("Saving configuration to \"%s\"", URL()));
}

void TOstrelConfig::Flush() {
  if (URL().empty() || !Modified()) return;
  if (!FGuardedUrl.empty() && FGuardedUrl == URL()) {
    // The file that failed to load is kept aside before anything replaces it.
    std::string fileName = LocalFile(URL());
    std::string backup = fileName + ".bak";
    if (fileName.empty()) {
      LogWarning("UserConfig", Format("Configuration was not saved to \"%s\": the file that could "
                                      "not be loaded cannot be kept aside",
                                      URL()));
      return;
    }
    if (FileExists(fileName) || DirectoryExists(fileName)) {
      // On failure the guard stays set and nothing is written, so a later flush tries again. For
      // "app.conf" the backup is "app.conf.bak".
      if (std::rename(fileName.c_str(), backup.c_str()) != 0) {
        LogWarning("UserConfig", Format("Configuration was not saved to \"%s\": cannot keep the "
                                        "file that could not be loaded as \"%s\": %s",
                                        URL(), backup, SysErrorMessage(errno)));
        return;
      }
      LogWarning("UserConfig",
                 Format("The configuration that could not be loaded was kept as \"%s\"", backup));
    }
    // Dropped only once the old file is out of the way; later flushes then write directly and
    // leave the backup alone.
    FGuardedUrl.clear();
  }
  TXMLConfig::Flush();
}

double TOstrelConfig::GetFloat(std::string_view path, double defaultValue) const {
  // The default serves twice: as text for a missing value, and as the result when the stored text
  // is not a number.
  return StrToFloatDefWithDot(GetValue(path, FloatToStrWithDot(defaultValue)), defaultValue);
}

void TOstrelConfig::SetDeleteFloat(std::string_view path, double value, double defaultValue) {
  SetDeleteValue(path, FloatToStrWithDot(value), FloatToStrWithDot(defaultValue));
}

TOstrelConfig& UserConfig() {
  auto& c = GlobalUserConfig();
  // After FinalizeOstrelConfig this would build a new, unloaded object, and references taken
  // earlier would dangle.
  if (!c) c = std::make_unique<TOstrelConfig>(nullptr);
  return *c;
}

void InitializeOstrelConfig() { UserConfig(); }

// Destroying the instance flushes it, so whatever logging and file access need must still be
// alive.
void FinalizeOstrelConfig() { GlobalUserConfig().reset(); }

}  // namespace ostrel
