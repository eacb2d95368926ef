// The viewer's list of browsable images and how it is built from the command line: file
// names, directories, masks and "@" list files ("@-" reads standard input).
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/OstrelClasses.h"
#include "files/OstrelDownload.h"

namespace ostrel {

// The text of the welcome entry (index 0 of the list once start-up has run).
inline constexpr const char* WelcomeImageEntry = "<Welcome image>";

// Adds entries to a list. Texts found by file searches are added only when the list does
// not hold exactly that text yet; list-file lines are added as they are. The list is not
// owned and must not be changed by others while the builder lives.
class TImageListBuilder {
public:
  explicit TImageListBuilder(TStringList& list);

  // Adds the trimmed, non-empty lines of the list file ("-": standard input). Raises the
  // reader's error (naming the file) when the file cannot be read, EInvalidParams for an
  // empty name.
  void AddImagesFromListFile(const std::string& listName);
  // Adds the trimmed, non-empty lines of the reader (CR, LF, CR LF and LF CR end lines).
  void AddListLines(TTextReader& reader);
  // Adds the absolute names of the files matching the mask's last part in the mask's
  // directory (no recursion, no directories).
  void FindImagesByMask(const std::string& mask);
  // Adds every file of `dir` ("" = the current directory, else ending with '/') matching a
  // per-format image pattern, ignoring case, pattern by pattern in filter order.
  void AddImagesFromDirectory(const std::string& dir);
  // FindImagesByMask(pathOrMask), then every image of its directory.
  void AddImageAndDirectory(const std::string& pathOrMask);

  // Builds from the program's remaining arguments: none = the images of the current
  // directory, sorted; otherwise each argument in order (a mask adds its matches and its
  // folder, like a file). Returns the lines
  // "File "X" does not exist." (each ended by CR LF) for arguments naming or
  // matching nothing.
  std::string AddFromArguments(const std::vector<std::string>& arguments);

private:
  void AddUnique(const std::string& s);
  TStringList& FList;
  std::unordered_set<std::string> FTexts;
};

}  // namespace ostrel
