// The per-user configuration: UserConfig, a TXMLConfig that knows its default place (the
// application name + ".conf" in the per-user configuration directory), never fails to load
// (a damaged file is reported as a warning and an empty configuration is used), and lets any
// part of the program take part in loading and saving through two callback lists.
//
// A file that could not be loaded is never lost: the first save that would replace it first
// renames it to "<name>.bak" (logged); when that rename fails, nothing is written (a warning).
// So a file that was only unreadable for the moment (permissions, an I/O error, a wrong key
// phrase) stays whole, and a corrupted one is replaced only after it was kept aside.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/OstrelApplicationProperties.h"
#include "files/OstrelXMLConfig.h"

namespace ostrel {

class TOstrelConfig;

// A callback taking the configuration.
using TOstrelConfigEvent = TMethod<void(TOstrelConfig* Config)>;

// An ordered list of configuration callbacks.
class TOstrelConfigEventList : public TCallbackList<TOstrelConfigEvent> {
public:
  // Calls the callbacks in list order (those present when it starts).
  void ExecuteAll(TOstrelConfig* config) { CallForward(config); }
};

class TOstrelConfig : public TXMLConfig {
  OSTREL_CLASS(TOstrelConfig, TXMLConfig)
public:
  explicit TOstrelConfig(TComponent* owner);
  // Frees the callback lists, then flushes.
  ~TOstrelConfig() override;

  // Run after every load (also after a load that fell back to an empty configuration).
  TOstrelConfigEventList OnLoad;
  // Run at the start of every save (listeners write their values then).
  TOstrelConfigEventList OnSave;
  // Set by every load.
  bool IsLoaded() const { return FIsLoaded; }

  // Loads "<application name>.conf" from the per-user configuration directory.
  void Load();
  // Loads from `url`. Never raises: on any error, logs the warning (category "UserConfig")
  // "User config in "URL" corrupted (will load defaults): MESSAGE" for a file that is not a
  // configuration (bad XML, wrong root element, damaged cipher text) or "User config in "URL"
  // cannot be read (will load defaults, the file is kept): MESSAGE" for one that cannot be
  // read (opening failed, wrong key phrase), and loads the empty configuration for `url`.
  // Then runs OnLoad and logs (category "Config") "Loaded configuration from "URL"".
  void Load(const std::string& url);
  // Loads from a stream, taking `url` as the place to save to. Never raises: on an error
  // logs "User config in stream corrupted (will load defaults): MESSAGE" and loads the
  // empty configuration. Logs "Loaded configuration from stream, pretending the URL is "URL"".
  void Load(TStream& stream, const std::string& url);
  // Loads from the text, as the stream form.
  void LoadFromString(std::string_view text, const std::string& url);
  // Loads the empty configuration (EmptyConfigText), as LoadFromString.
  void LoadEmpty(const std::string& url);
  // Runs OnSave, then flushes. Without a URL logs the warning (category "Config")
  // "Configuration was not saved, because no URL is specified. Call TOstrelConfig.Load
  // before calling TOstrelConfig.Save."; otherwise logs "Saving configuration to "URL"".
  // Writing errors pass to the caller.
  void Save();

  // A number: the text is parsed with '.'; a text that is not a number gives the default.
  double GetFloat(std::string_view path, double defaultValue) const;
  // Deletes the value when its text form equals the default's, sets it otherwise.
  void SetDeleteFloat(std::string_view path, double value, double defaultValue);

  // Writes when modified; a file that failed to load is first renamed to "<name>.bak".
  void Flush() override;

private:
  bool FIsLoaded = false;
  // The URL whose file failed to load and has not been kept aside yet ("" when none).
  std::string FGuardedUrl;
};

// The text of the empty configuration.
inline constexpr const char* EmptyConfigText =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<CONFIG>\r\n</CONFIG>";

// The per-user configuration, created on first use (or by InitializeOstrelConfig).
TOstrelConfig& UserConfig();
void InitializeOstrelConfig();
// Frees UserConfig (flushing unsaved changes). A later use creates a new one.
void FinalizeOstrelConfig();

}  // namespace ostrel
