// A listing of a data directory's contents (every subdirectory and file with each file's
// size), read from an XML file shipped with the data. Where the listing of the application
// data directory is present, "ostrel-data:/" existence checks and file searches are answered
// from it instead of the file system.
//
// File format: root element "directory_information" holding exactly one "directory" (the
// root directory); a "directory" has an optional "name" attribute and holds "directory" and
// "file" elements in any number; a "file" has the required attributes "name" and "size"
// (unsigned 64-bit decimal).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"
#include "files/OstrelXMLUtils.h"

namespace ostrel {

class TDirectoryInformation : public TObject {
  OSTREL_CLASS(TDirectoryInformation, TObject)
public:
  class TDirectory;
  class TFile;

  // Base of the entries: the entry's own name (no path).
  class TEntry : public TObject {
    OSTREL_CLASS(TEntry, TObject)
  public:
    std::string Name;
    // Fills the entry from its element. Raises EDOMAttributeMissing / EConvertError for
    // missing or bad required attributes.
    virtual void LoadFromDOMElement(TDOMElement element) = 0;
    // Appends the entry's element to `parentElement`.
    virtual void SaveToDOMElement(TDOMElement parentElement) const = 0;
    // Adds this entry (and what it contains) to the counters.
    virtual void Sum(uint64_t& dirsCount, uint64_t& filesCount, uint64_t& filesSize) const = 0;
  };

  class TFile : public TEntry {
    OSTREL_CLASS(TFile, TEntry)
  public:
    uint64_t Size = 0;  // bytes
    void LoadFromDOMElement(TDOMElement element) override;
    void SaveToDOMElement(TDOMElement parentElement) const override;
    void Sum(uint64_t& dirsCount, uint64_t& filesCount, uint64_t& filesSize) const override;
  };

  class TDirectory : public TEntry {
    OSTREL_CLASS(TDirectory, TEntry)
  public:
    // Owned, in document order.
    TObjectList<TDirectory> Directories;
    TObjectList<TFile> Files;
    void LoadFromDOMElement(TDOMElement element) override;
    void SaveToDOMElement(TDOMElement parentElement) const override;
    // Counts itself as one directory.
    void Sum(uint64_t& dirsCount, uint64_t& filesCount, uint64_t& filesSize) const override;
  };

  TDirectoryInformation() = default;

  // The root directory (owned); null until loaded.
  TDirectory* RootDirectory() const { return FRootDirectory.get(); }

  // Replaces the tree with the listing read from `url` (ReadXmlFromUrl's errors pass).
  // Raises Exception "Cannot load TDirectoryInformation from file, XML root element must be
  // <directory_information>", EDOMChildElementError when the root directory is missing or
  // repeated, EDOMAttributeMissing for a file without "name" or "size". On any error the
  // object holds no tree.
  void LoadFromFile(const std::string& url);
  // Writes the tree as a listing document (the format above) to `url`.
  void SaveToFile(const std::string& url) const;
  // Counts of the whole tree (the root directory included); zeros when nothing is loaded.
  void Sum(uint64_t& dirsCount, uint64_t& filesCount, uint64_t& filesSize) const;
  // The entry for a path relative to the data directory ('/' separates; empty parts are
  // skipped; names compare exactly, or ignoring ASCII case when OstrelDataIgnoreCase is on),
  // null when absent. A subdirectory is preferred over a file of the same name. The root
  // directory for an empty path. Raises Exception "Cannot search for entries in
  // TDirectoryInformation, no information loaded" when nothing is loaded.
  TEntry* FindEntry(std::string_view path) const;

private:
  std::unique_ptr<TDirectory> FRootDirectory;
};

// The listing "ostrel-data:/auto_generated/OstrelDataInformation.xml" of the application data
// directory, or null when there is none; looked for on the first call (logged when found).
// A local listing that exists but does not load raises on that call; later calls then
// answer null (the data directory is used as it is on disk). Owned by the module.
TDirectoryInformation* DataDirectoryInformation();
// True while DataDirectoryInformation is looking for the listing (existence checks of
// "ostrel-data:" URLs then go to the disk).
bool DataDirectoryInformationLocating();

// Makes "ostrel-data:" existence checks consult the listing (installs the answer of
// SetDataListingExistence).
void InitializeOstrelDataInformation();
// Frees the listing and removes the existence answer; the next DataDirectoryInformation
// looks again (tests use this after changing the data directory).
void FinalizeOstrelDataInformation();

}  // namespace ostrel
