#include "ViewerImageList.h"

#include <memory>

#include "base/OstrelParameters.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelFileFilters.h"
#include "files/OstrelFindFiles.h"
#include "files/OstrelUriUtils.h"
#include "images/OstrelImages.h"

namespace ostrel {

TImageListBuilder::TImageListBuilder(TStringList& list) : FList(list) {
  for (int64_t i = 0; i < list.Count(); ++i) FTexts.insert(list[i]);
}

void TImageListBuilder::AddUnique(const std::string& s) {
  if (FTexts.insert(s).second) FList.Add(s);
}

void TImageListBuilder::AddListLines(TTextReader& reader) {
  while (!reader.Eof()) {
    const std::string line = Trim(reader.Readln());
    if (line.empty()) continue;
    FTexts.insert(line);
    FList.Add(line);
  }
}

void TImageListBuilder::AddImagesFromListFile(const std::string& listName) {
  if (listName == "-") {
    THandleStream input(0);
    TTextReader reader(&input, false);
    AddListLines(reader);
    return;
  }
  if (listName.empty()) throw EInvalidParams("Missing list file name after \"@\".");
  TTextReader reader(listName);
  AddListLines(reader);
}

namespace {

// A plain file name's directory part (up to and including its last '/'): every character of a
// file name, '#' and '%' included, is its own, so the URL rules (anchors, escapes) stay out.
bool IsPlainFileName(std::string_view pathOrMask) { return UrlProtocol(pathOrMask).empty(); }

std::string DirectoryPart(const std::string& pathOrMask) {
  return IsPlainFileName(pathOrMask) ? ExtractFilePath(pathOrMask) : ExtractUrlPath(pathOrMask);
}

}  // namespace

void TImageListBuilder::FindImagesByMask(const std::string& mask) {
  const bool plain = IsPlainFileName(mask);
  FindFiles(
      plain ? ExtractFilePath(mask) : ExtractUrlPath(mask), plain ? ExtractFileName(mask) : ExtractUrlName(mask),
      false,
      [](const TFileInfo& info, void* data, bool&) {
        static_cast<TImageListBuilder*>(data)->AddUnique(info.AbsoluteName.empty() ? info.URL : info.AbsoluteName);
      },
      this, {});
}

void TImageListBuilder::AddImagesFromDirectory(const std::string& dir) {
  // One listing of the directory, then the patterns over it: a case-insensitive match
  // ("IMG.PNG" is a PNG image) with one disk scan however many patterns there are.
  TFileInfoList files;
  FindFiles(
      dir, "*", false,
      [](const TFileInfo& info, void* data, bool&) { static_cast<TFileInfoList*>(data)->Add(info); }, &files,
      {});
  const TFileFilterList& filters = LoadImageFileFilters();
  for (int64_t f = 2; f < filters.Count(); ++f) {
    const TStringList& patterns = filters[f]->Patterns();
    for (int64_t p = 0; p < patterns.Count(); ++p)
      for (int64_t i = 0; i < files.Count(); ++i)
        if (MatchesMask(files[i].Name, patterns[p], true))
          AddUnique(files[i].AbsoluteName.empty() ? files[i].URL : files[i].AbsoluteName);
  }
}

void TImageListBuilder::AddImageAndDirectory(const std::string& pathOrMask) {
  FindImagesByMask(pathOrMask);
  AddImagesFromDirectory(DirectoryPart(pathOrMask));
}

std::string TImageListBuilder::AddFromArguments(const std::vector<std::string>& arguments) {
  std::string missing;
  if (arguments.empty()) {
    AddImagesFromDirectory("");
    FList.Sort();
    return missing;
  }
  for (const std::string& argument : arguments) {
    if (StartsStr("@", argument)) {
      AddImagesFromListFile(argument.substr(1));
      continue;
    }
    // A "file:" URL is searched as the file name it stands for (its escapes decoded).
    std::string p = argument;
    if (UrlProtocolIs(p, "file")) {
      try {
        if (std::string fileName = UrlToFileName(p); !fileName.empty()) p = fileName;
      } catch (const EConvertError&) {
        // A name that cannot be a file: UrlExistence below answers it as missing.
      }
    }
    switch (UrlExistence(p)) {
      case TUrlExistence::ueFile:
      case TUrlExistence::ueUnknown: AddImageAndDirectory(p); break;
      case TUrlExistence::ueDirectory: AddImagesFromDirectory(WithPathDelimiter(p)); break;
      case TUrlExistence::ueMissing: {
        // A mask names no file itself: it counts as missing only when it matches nothing.
        const int64_t before = FList.Count();
        if (p.find_first_of("*?") != std::string::npos) FindImagesByMask(p);
        if (FList.Count() == before) {
          missing += "File \"" + argument + "\" does not exist.\r\n";
        } else {
          AddImagesFromDirectory(DirectoryPart(p));
        }
        break;
      }
    }
  }
  return missing;
}

}  // namespace ostrel
