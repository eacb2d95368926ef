// TRecentFiles: the recently opened files (as URLs), most recent first, bounded in length,
// stored in a configuration. The window layer derives a class that shows the list as menu
// entries (MenuCreate / MenuDestroy) and calls OnOpenRecent when the user picks one.
//
// Stored form: "recent_files/count" (the number of entries, absent when 0) and
// "recent_files/item<index>/url" (index from 0; absent when empty).
#pragma once

#include <cstdint>
#include <string>

#include "base/OstrelClassUtils.h"
#include "base/OstrelStringUtils.h"
#include "files/OstrelXMLConfig.h"

namespace ostrel {

// Called with the URL of the chosen entry.
using TOnOpenRecent = TMethod<void(const std::string& Url)>;

class TRecentFiles : public TOstrelComponent {
  OSTREL_CLASS(TRecentFiles, TOstrelComponent)
public:
  // An empty list, MaxCount 5.
  explicit TRecentFiles(TComponent* owner);

  // The URLs, most recent first. URLs compare exactly (file names are case-sensitive here).
  const TOstrelStringList& URLs() const { return FURLs; }
  // The most entries Add keeps (published, default 5).
  int32_t MaxCount() const { return FMaxCount; }
  void SetMaxCount(int32_t value) { FMaxCount = value; }
  // Stored for the descendant's menu; the base class never calls it.
  TOnOpenRecent OnOpenRecent;

  // Builds and removes the menu entries; nothing here.
  virtual void MenuCreate() {}
  virtual void MenuDestroy() {}
  // Puts the file (made absolute: a name without protocol becomes a file URL) at the front:
  // nothing changes when it is first already; an entry further down moves to the front; a
  // new one is inserted and the list cut to MaxCount. Then MenuDestroy and MenuCreate.
  virtual void Add(const std::string& url);

  // Replaces the list with the stored entries (empty URLs skipped; MaxCount not applied),
  // then MenuDestroy and MenuCreate.
  void LoadFromConfig(const TXMLConfig& config);
  // Stores the list; entries stored earlier beyond the current count are left in place.
  void SaveToConfig(TXMLConfig& config) const;

private:
  TOstrelStringList FURLs;
  int32_t FMaxCount = 5;
};

// Registers the published MaxCount. Also done when the first list is created.
void InitializeOstrelRecentFiles();

}  // namespace ostrel
