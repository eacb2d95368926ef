/*
 * Keeps a directory tree read from an XML listing and answers path lookups in it, so that
 * existence checks on the application data need not touch the disk. Loading builds the tree
 * recursively from DOM elements, saving and summing walk it the same way, and FindEntry goes down
 * it one path part at a time. One module-wide state holds the application's listing, which
 * DataDirectoryInformation loads on first demand. The existence answer takes part between
 * InitializeOstrelDataInformation and FinalizeOstrelDataInformation, and steps aside while the
 * listing itself is being located.
 */
#include "files/OstrelDataInformation.h"

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

namespace {

// Searched is set before the search begins, so a missing or broken listing is looked for once and
// not at every existence check. Locating is above zero while the listing's own file is being
// probed.
struct TDataListingState {
  bool Searched = false;
  std::unique_ptr<TDirectoryInformation> Listing;
  int Locating = 0;
};

TDataListingState& State() {
  static TDataListingState s;
  return s;
}

bool SameEntryName(std::string_view a, std::string_view b) {
  return OstrelDataIgnoreCase ? SameText(a, b) : a == b;
}

// The listing's answer to UrlExistence for "ostrel-data:" paths.
bool ListingExistence(std::string_view dataPath, TUrlExistence& existence) {
  // False means that the listing gives no answer. While the listing is being located, an answer
  // from it would depend on itself.
  if (State().Locating > 0) return false;
  TDirectoryInformation* listing;
  try {
    listing = DataDirectoryInformation();
  } catch (const std::exception&) {
    return false;  // raised once to the first caller; the disk answers meanwhile
  }
  if (!listing) return false;
  TDirectoryInformation::TEntry* e = listing->FindEntry(dataPath);
  // The listing is taken as complete: a path it does not name is reported missing, even when such
  // a file lies on the disk.
  if (!e) existence = TUrlExistence::ueMissing;
  else if (e->Is<TDirectoryInformation::TDirectory>()) existence = TUrlExistence::ueDirectory;
  else existence = TUrlExistence::ueFile;
  return true;
}

}  // namespace

// --- Entries ---------------------------------------------------------------------------------

void TDirectoryInformation::TFile::LoadFromDOMElement(TDOMElement element) {
  Name = element.AttributeStringRequired("name");
  Size = element.AttributeQWordRequired("size");
}

void TDirectoryInformation::TFile::SaveToDOMElement(TDOMElement parentElement) const {
  TDOMElement e = parentElement.CreateChild("file");
  e.AttributeSet("name", Name);
  e.AttributeSet("size", Size);
}

void TDirectoryInformation::TFile::Sum(uint64_t& /*dirsCount*/, uint64_t& filesCount,
                                       uint64_t& filesSize) const {
  ++filesCount;
  filesSize += Size;
}

void TDirectoryInformation::TDirectory::LoadFromDOMElement(TDOMElement element) {
  Name = element.AttributeStringDef("name", "");
  // Two passes sort the children by kind and keep document order within each list. The mixing of
  // files and directories is not kept, so saving writes the directories first.
  for (TDOMNode n = element.FirstChild(); n; n = n.NextSibling())
    if (n.IsElementNamed("directory")) {
      auto* d = new TDirectory();
      // The list owns the child before it is filled, so an exception from a bad attribute deeper
      // down frees it together with the tree.
      Directories.Add(d);
      d->LoadFromDOMElement(n.AsElement());
    }
  for (TDOMNode n = element.FirstChild(); n; n = n.NextSibling())
    if (n.IsElementNamed("file")) {
      auto* f = new TFile();
      Files.Add(f);
      f->LoadFromDOMElement(n.AsElement());
    }
}

void TDirectoryInformation::TDirectory::SaveToDOMElement(TDOMElement parentElement) const {
  TDOMElement e = parentElement.CreateChild("directory");
  if (!Name.empty()) e.AttributeSet("name", Name);
  for (TDirectory* d : Directories) d->SaveToDOMElement(e);
  for (TFile* f : Files) f->SaveToDOMElement(e);
}

void TDirectoryInformation::TDirectory::Sum(uint64_t& dirsCount, uint64_t& filesCount,
                                            uint64_t& filesSize) const {
  ++dirsCount;
  for (TDirectory* d : Directories) d->Sum(dirsCount, filesCount, filesSize);
  for (TFile* f : Files) f->Sum(dirsCount, filesCount, filesSize);
}

// --- TDirectoryInformation -------------------------------------------------------------------

void TDirectoryInformation::LoadFromFile(const std::string& url) {
  FRootDirectory.reset();
  std::unique_ptr<TDOMDocument> doc = ReadXmlFromUrl(url);
  TDOMElement root = doc->DocumentElement();
  if (!root.IsElementNamed("directory_information"))
    throw Exception(
        "Cannot load TDirectoryInformation from file, XML root element must be "
        "<directory_information>");
  TDOMElement dirElement = root.ChildElement("directory", true);
  auto dir = std::make_unique<TDirectory>();
  dir->LoadFromDOMElement(dirElement);
  // Stored as the last step: an exception above leaves the object without a tree and not with half
  // of one.
  FRootDirectory = std::move(dir);
}

void TDirectoryInformation::SaveToFile(const std::string& url) const {
  TDOMDocument doc;
  TDOMElement root = doc.CreateDocumentElement("directory_information");
  if (FRootDirectory) FRootDirectory->SaveToDOMElement(root);
  WriteXmlToUrl(doc, url);
}

void TDirectoryInformation::Sum(uint64_t& dirsCount, uint64_t& filesCount,
                                uint64_t& filesSize) const {
  dirsCount = filesCount = filesSize = 0;
  if (FRootDirectory) FRootDirectory->Sum(dirsCount, filesCount, filesSize);
}

// Cuts the path at each slash and goes one level down per part. For "a//b.txt" the parts are "a",
// an empty one that is skipped, and "b.txt"; start then becomes 9, past the size 8, and the loop
// ends.
TDirectoryInformation::TEntry* TDirectoryInformation::FindEntry(std::string_view path) const {
  if (!FRootDirectory)
    throw Exception("Cannot search for entries in TDirectoryInformation, no information loaded");
  TEntry* current = FRootDirectory.get();
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    // Skipped before the directory test, so a trailing slash changes nothing, even after a file
    // name.
    if (part.empty()) continue;
    auto* dir = dynamic_cast<TDirectory*>(current);
    if (!dir) return nullptr;  // a file has no children
    TEntry* next = nullptr;
    for (TDirectory* d : dir->Directories)
      if (SameEntryName(d->Name, part)) {
        next = d;
        break;
      }
    if (!next)
      for (TFile* f : dir->Files)
        if (SameEntryName(f->Name, part)) {
          next = f;
          break;
        }
    if (!next) return nullptr;
    current = next;
  }
  return current;
}

// --- The data directory's listing ------------------------------------------------------------

bool DataDirectoryInformationLocating() { return State().Locating > 0; }

TDirectoryInformation* DataDirectoryInformation() {
  TDataListingState& s = State();
  if (s.Searched) return s.Listing.get();
  if (s.Locating > 0) return nullptr;
  s.Searched = true;

  std::string url = ResolveOstrelDataURL("ostrel-data:/auto_generated/OstrelDataInformation.xml");
  std::string protocol = UrlProtocol(url);
  auto listing = std::make_unique<TDirectoryInformation>();
  // For these protocols a missing listing is normal and gives null, while one that exists but
  // fails to load raises. For others no existence check is made, and a failed load is logged and
  // counts as no listing.
  if (protocol.empty() || protocol == "file" || protocol == "ostrel-nx-contents") {
    // Each way out of the probe has to lower the counter again; left raised, it would keep
    // ListingExistence silent until the module is finalized.
    ++s.Locating;
    try {
      if (!UrlFileExists(url)) {
        --s.Locating;
        return nullptr;
      }
      listing->LoadFromFile(url);
    } catch (...) {
      --s.Locating;
      throw;
    }
    --s.Locating;
  } else {
    try {
      listing->LoadFromFile(url);
    } catch (const std::exception& e) {
      LogLine("Cannot read OstrelDataInformation.xml: " + ExceptionMessageText(e));
      return nullptr;
    }
  }
  // Left uninitialised, since the public Sum zeroes them before counting.
  uint64_t dirs, files, size;
  listing->Sum(dirs, files, size);
  LogLine(Format("Loaded OstrelDataInformation.xml information. Data contains %d directories, "
                 "%d files, total (uncompressed) size %s.",
                 dirs, files, SizeToStr(static_cast<int64_t>(size))));
  s.Listing = std::move(listing);
  return s.Listing.get();
}

void InitializeOstrelDataInformation() { SetDataListingExistence(&ListingExistence); }

void FinalizeOstrelDataInformation() {
  TDataListingExistence previous = SetDataListingExistence(nullptr);
  if (previous != &ListingExistence) SetDataListingExistence(previous);  // someone else's
  TDataListingState& s = State();
  s.Listing.reset();
  s.Searched = false;
  s.Locating = 0;
}

}  // namespace ostrel
