#include "x3d/X3DLoadInternalUtils.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "base/OstrelLog.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelUnicode.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelFindFiles.h"
#include "files/OstrelUriUtils.h"
#include "x3d/OstrelInternalX3DLexer.h"

namespace ostrel {

namespace {

// Characters that no X3D name may hold, and those that may not start one.
constexpr TSetOfChars NotAllowedChars = TSetOfChars::Range(0, 32) +
                                        TSetOfChars{'"', '#', '\'', '(', ')', ',', '.', ':', '[',
                                                    '\\', ']', '{', '|', '}'};
constexpr TSetOfChars NotAllowedFirstChars =
    NotAllowedChars + TSetOfChars::Range('0', '9') + TSetOfChars{'+', '-'};

// The first letters of the keywords (and of true and false).
constexpr TSetOfChars KeywordFirstChars{'A', 'C', 'D', 'E', 'F', 'I', 'M', 'N', 'P', 'R', 'T', 'U',
                                        'e', 'f', 'i', 'o', 't'};

// The code point of the well-formed UTF-8 character at text[i] and its length; false for a
// byte that starts none (a lone continuation, a lead byte without its continuations, an
// over-long form, a surrogate, beyond U+10FFFF).
bool WellFormedCharacter(std::string_view text, size_t i, uint32_t& codePoint, int& length) {
  codePoint = UTF8CharacterToUnicode(text.data() + i, text.size() - i, length);
  if (static_cast<unsigned char>(text[i]) < 0x80) return true;
  return length > 1 && codePoint != 0 && !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
}

// A code point that no XML 1.0 text may hold (above the controls, which names never hold).
bool NotXmlCharacter(uint32_t codePoint) { return codePoint == 0xFFFE || codePoint == 0xFFFF; }

// The words that the classic encoding reads as keywords (in any version), which no name may
// be, or a ROUTE or IMPORT could not name it.
bool IsKeyword(std::string_view text) {
  // Most names are longer than every keyword or start with no keyword's first letter.
  if (text.size() < 2 || text.size() > 14 || !KeywordFirstChars.Contains(text[0])) return false;
  if (text == "true" || text == "false") return true;
  for (int k = 0; k <= static_cast<int>(TX3DKeyword::kwInitializeOnly); ++k)
    if (text == X3DKeywordName(static_cast<TX3DKeyword>(k))) return true;
  return false;
}

void AppendEscape(std::string& result, uint32_t codePoint) {
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof(digits), codePoint).ptr;
  result += '$';
  result.append(digits, end);
  result += '$';
}

// "$x" + the byte in two upper-case hexadecimal digits + "$".
void AppendByteEscape(std::string& result, unsigned char byte) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  result += "$x";
  result += Hex[byte >> 4];
  result += Hex[byte & 15];
  result += '$';
}

}  // namespace

bool IsValidX3DName(std::string_view text) {
  if (text.empty()) return true;
  if (NotAllowedFirstChars.Contains(text[0])) return false;
  bool ascii = true;
  for (char c : text) {
    if (NotAllowedChars.Contains(c)) return false;
    ascii &= static_cast<unsigned char>(c) < 0x80;
  }
  if (!ascii)
    for (size_t i = 0; i < text.size();) {
      uint32_t c;
      int length;
      if (!WellFormedCharacter(text, i, c, length) || NotXmlCharacter(c)) return false;
      i += static_cast<size_t>(length);
    }
  return !IsKeyword(text);
}

std::string EncodeX3DName(std::string_view text) {
  if (text.starts_with(X3DEncodedNamePrefix))
    LogWarningFmt("Encoding X3D name \"%s\", it seems like you encode it twice (EncodeX3DName)",
                  {text});
  if (IsValidX3DName(text)) return std::string(text);

  std::string result(X3DEncodedNamePrefix);
  result.reserve(result.size() + text.size() * 2);
  size_t i = 0;
  while (i < text.size()) {
    uint32_t c;
    int length;
    if (!WellFormedCharacter(text, i, c, length) || c == 0) {
      // A byte of no character (and NUL) is escaped alone, so that decoding gives it back.
      AppendByteEscape(result, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (c > 127 || c == '$' || NotAllowedChars.Contains(static_cast<unsigned char>(c)))
      AppendEscape(result, c);
    else
      result += static_cast<char>(c);
    i += static_cast<size_t>(length);
  }
  return result;
}

std::string DecodeX3DName(std::string_view text) {
  if (!text.starts_with(X3DEncodedNamePrefix)) return std::string(text);
  const std::string_view rest = text.substr(X3DEncodedNamePrefix.size());

  std::string result;
  result.reserve(rest.size());
  size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] != '$') {
      result += rest[i++];
      continue;
    }
    const size_t close = rest.find('$', i + 1);
    if (close == std::string_view::npos) {
      LogWarningFmt("No matching $ found in encoded X3D name %s. Invalid encoding of X3D name, "
                    "assuming not encoded at all.", {rest});
      return std::string(rest);
    }
    const std::string_view digits = rest.substr(i + 1, close - i - 1);
    if (!digits.empty() && digits[0] == 'x') {
      // A byte of no character: "x" and two hexadecimal digits, 00 or 80 to FF.
      unsigned byte = 0;
      auto [end, error] = std::from_chars(digits.data() + 1, digits.data() + digits.size(), byte, 16);
      if (digits.size() != 3 || error != std::errc() || end != digits.data() + digits.size() ||
          (byte != 0 && byte < 0x80)) {
        LogWarningFmt("Invalid UTF-8 code in encoded X3D name %s. Invalid encoding of X3D name, "
                      "assuming not encoded at all.", {rest});
        return std::string(rest);
      }
      result += static_cast<char>(byte);
      i = close + 1;
      continue;
    }
    uint32_t code = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    const bool valid = !digits.empty() && error == std::errc() && end == digits.data() + digits.size() &&
                       code >= 1 && code <= MaxUnicodeCodePoint &&
                       !(code >= 0xD800 && code <= 0xDFFF);
    if (!valid) {
      LogWarningFmt("Invalid UTF-8 code in encoded X3D name %s. Invalid encoding of X3D name, "
                    "assuming not encoded at all.", {rest});
      return std::string(rest);
    }
    char buffer[4];
    result.append(buffer, static_cast<size_t>(UnicodeToUTF8Inline(code, buffer)));
    i = close + 1;
  }
  return result;
}

namespace {

// Finds `relativeName` (components separated by "/") below the directory `directoryUrl`,
// ignoring ASCII letter case in every component; `found` is the name as the directories hold
// it. Directories of other protocols answer as SearchFileHard does.
bool SearchFileHardPath(const std::string& directoryUrl, std::string_view relativeName,
                        std::string& found) {
  const size_t slash = relativeName.rfind('/');
  if (slash == std::string_view::npos) return SearchFileHard(directoryUrl, relativeName, found);

  const std::string protocol = UrlProtocol(directoryUrl);
  const bool local = protocol.empty() || protocol == "file";
  std::string directory = directoryUrl;
  std::string foundPath;
  size_t start = 0;
  while (start <= slash) {
    const size_t end = relativeName.find('/', start);
    const std::string component(relativeName.substr(start, end - start));
    std::string name = component;
    if (local && !component.empty() && component != "." && component != "..") {
      const std::string dirName = protocol.empty() ? directory : UrlToFileName(directory);
      const std::string exact = (dirName.empty() ? std::string() : IncludeTrailingPathDelimiter(dirName)) + component;
      if (!DirectoryExists(exact)) {
        bool matched = false;
        auto compare = TFileFoundMethod::Make([&](const TFileInfo& info, bool& stop) {
          if (info.Directory && SameText(info.Name, component)) {
            name = info.Name;
            matched = stop = true;
          }
        });
        FindFilesMethod(directory, "*", true, compare, {});
        if (!matched) return false;
      }
    }
    foundPath += name + "/";
    directory += name + "/";
    start = end + 1;
  }
  std::string last;
  if (!SearchFileHard(directory, relativeName.substr(slash + 1), last)) return false;
  found = foundPath + last;
  return true;
}

}  // namespace

std::string SearchTextureFile(std::string_view baseUrl, std::string_view textureName) {
  std::string name(textureName);
  for (char& c : name)
    if (c == '\\') c = '/';
  const std::string dir = ExtractUrlPath(baseUrl);

  auto tryName = [&](const std::string& candidate, std::string& result) {
    static const char* const Subdirectories[] = {"", "textures/", "Textures/"};
    for (const char* sub : Subdirectories) {
      std::string found;
      if (SearchFileHardPath(dir + sub, candidate, found)) {
        result = sub + found;
        return true;
      }
    }
    return false;
  };

  std::string result;
  bool found = tryName(name, result);
  if (!found) {
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) found = tryName(name.substr(slash + 1), result);
  }
  if (!found) return name;
  if (result != name)
    LogWarningFmt("Texture", "Exact texture URL \"%s\" not found, using instead \"%s\"",
                  {name, result});
  return result;
}

float AverageComponentRatio(const TVector3& a, const TVector3& b) {
  float sum = 0;
  for (int i = 0; i < 3; ++i)
    if (std::fabs(b[i]) > 1e-4f) sum += a[i] / b[i];
  return sum / 3;
}

NodeOwner<TX3DRootNode> NewModelRoot(const std::string& baseUrl, std::string name) {
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>(std::move(name), baseUrl);
  root->SetHasForceVersion(true);
  root->SetForceVersion({4, 0});
  return root;
}

}  // namespace ostrel
