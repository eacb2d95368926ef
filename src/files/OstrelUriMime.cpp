/*
 * Guesses a MIME type from the spelling of a URL. A query derives four lower-case strings from the
 * URL (extension, double extension, extension without anchor, file name), walks the fixed table
 * with them and falls back to a map that other modules fill. The map is created lazily under a
 * mutex and can be freed and created again.
 */
#include "files/OstrelUriMime.h"

#include <initializer_list>
#include <memory>
#include <mutex>

#include "base/OstrelStringUtils.h"
#include "base/OstrelSysUtils.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

namespace {

// Which value of the URL a row of the table tests.
enum class TTested { Extension, DoubleExtension, ExtensionWithoutAnchor, FileName };

// One rule: the string chosen by Tested must equal one of Values exactly. The strings compared are
// lower case, so a value with a capital letter would never match.
struct TMimeRow {
  TTested Tested;
  std::initializer_list<const char*> Values;
  const char* MimeType;
  bool Gzipped;
};

// Short names that keep the table rows on one line each.
constexpr TTested E = TTested::Extension;
constexpr TTested D = TTested::DoubleExtension;
constexpr TTested A = TTested::ExtensionWithoutAnchor;
constexpr TTested F = TTested::FileName;

// Tested in order; the first row whose value matches gives the answer.
const TMimeRow MimeTable[] = {
    {E, {".wrl"}, "model/vrml", false},
    {E, {".wrz"}, "model/vrml", true},
    {D, {".wrl.gz"}, "model/vrml", true},
    {E, {".x3dv"}, "model/x3d+vrml", false},
    {E, {".x3dvz"}, "model/x3d+vrml", true},
    {D, {".x3dv.gz"}, "model/x3d+vrml", true},
    {E, {".x3d"}, "model/x3d+xml", false},
    {E, {".x3dz"}, "model/x3d+xml", true},
    {D, {".x3d.gz"}, "model/x3d+xml", true},
    {E, {".x3db"}, "model/x3d+binary", false},
    {D, {".x3db.gz"}, "model/x3d+binary", true},
    {E, {".dae"}, "model/vnd.collada+xml", false},
    {E, {".3ds", ".max"}, "image/x-3ds", false},
    {E, {".iv"}, "application/x-inventor", false},
    {E, {".md3"}, "application/x-md3", false},
    {E, {".obj"}, "application/x-wavefront-obj", false},
    {E, {".geo"}, "application/x-geo", false},
    {E, {".vanim", ".ostrel-anim-frames"}, "application/x-ostrel-anim-frames", false},
    {A, {".json"}, "application/json", false},
    {E, {".stl"}, "application/x-stl", false},
    {E, {".glb"}, "model/gltf-binary", false},
    {E, {".gltf"}, "model/gltf+json", false},
    {E, {".svg"}, "image/svg+xml", false},
    {E, {".ico"}, "image/x-icon", false},
    {E, {".icns"}, "image/icns", false},
    {A, {".ostrel-sprite-sheet"}, "application/x-ostrel-sprite-sheet", false},
    {A, {".starling-xml"}, "application/x-starling-sprite-sheet", false},
    {A, {".cocos2d-plist"}, "application/x-cocos2d-sprite-sheet", false},
    {A, {".plist"}, "application/x-plist", false},
    {E, {".htm", ".html", ".shtml"}, "text/html", false},
    {E, {".css"}, "text/css", false},
    {E, {".php"}, "text/php", false},
    {E, {".txt", ".pas", ".pp", ".inc", ".c", ".cpp", ".java", ".log", ".md"}, "text/plain", false},
    {F, {".gitignore"}, "text/plain", false},
    {E, {".mp4"}, "video/mp4", false},
    {E, {".avi"}, "video/x-msvideo", false},
    {E, {".mpeg", ".mpg", ".mpe"}, "video/mpeg", false},
    {E, {".ogv"}, "video/ogg", false},
    {E, {".mov"}, "video/quicktime", false},
    {E, {".flv"}, "video/x-flv", false},
    {E, {".swf", ".swfl"}, "application/x-shockwave-flash", false},
    {E, {".mp3"}, "audio/mpeg", false},
    {E, {".ogg", ".oga"}, "audio/ogg", false},
    {E, {".wav"}, "audio/x-wav", false},
    {E, {".mid", ".midi"}, "audio/midi", false},
    {E, {".au", ".snd"}, "audio/basic", false},
    {E, {".mp2"}, "audio/mpeg", false},
    {E, {".rtf"}, "text/rtf", false},
    {E, {".eps", ".ps"}, "application/postscript", false},
    {E, {".pdf"}, "application/pdf", false},
    {E, {".csv"}, "application/csv", false},
    {E, {".xls"}, "application/vnd.ms-excel", false},
    {E, {".doc"}, "application/msword", false},
    {E, {".ppt"}, "application/vnd.ms-powerpoint", false},
    {E, {".odt"}, "application/vnd.oasis.opendocument.text", false},
    {E, {".ods"}, "application/vnd.oasis.opendocument.spreadsheet", false},
    {E, {".odp"}, "application/vnd.oasis.opendocument.presentation", false},
    {E, {".odg"}, "application/vnd.oasis.opendocument.graphics", false},
    {E, {".odc"}, "application/vnd.oasis.opendocument.chart", false},
    {E, {".odf"}, "application/vnd.oasis.opendocument.formula", false},
    {E, {".odi"}, "application/vnd.oasis.opendocument.image", false},
    {E, {".xlsx"}, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", false},
    {E, {".pptx"}, "application/vnd.openxmlformats-officedocument.presentationml.presentation", false},
    {E, {".docx"}, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", false},
    {E, {".zip"}, "application/zip", false},
    {E, {".tar"}, "application/x-tar", false},
    {E, {".rar"}, "application/x-rar-compressed", false},
    {E, {".gz"}, "application/gzip", true},
    {A, {".xml"}, "application/xml", false},
    {E, {".ostrelscript", ".vscript"}, "text/x-ostrelscript", false},
    {E, {".js"}, "application/javascript", false},
    {E, {".ostrel-user-interface"}, "text/x-ostrel-user-interface", false},
    {E, {".ostrel-transform"}, "text/x-ostrel-transform", false},
    {E, {".ostrel-component"}, "text/x-ostrel-component", false},
};

// The extension of a URL: from the last '.' that follows the last '/', '\' or ':'; "" when none.
std::string_view UrlExtension(std::string_view url) {
  // In "my.dir/readme" the last dot stands before the last delimiter, so there is no extension. A
  // name that starts with its only dot, such as ".gitignore", is all extension.
  size_t delimiter = url.find_last_of("/\\:");
  size_t dot = url.find_last_of('.');
  if (dot == std::string_view::npos || (delimiter != std::string_view::npos && dot < delimiter))
    return {};
  return url.substr(dot);
}

// Guards the creation and the freeing of ExtensionsMap, not the map's content.
std::mutex MapMutex;
std::unique_ptr<TStringStringMap> ExtensionsMap;

}  // namespace

// The lock is released on return, so the caller uses the map without it: entries must be in place
// before several threads query. A reference kept across FinalizeOstrelUriMime is no longer valid.
TStringStringMap& UriMimeExtensions() {
  std::lock_guard<std::mutex> lock(MapMutex);
  if (!ExtensionsMap) ExtensionsMap = std::make_unique<TStringStringMap>();
  return *ExtensionsMap;
}

std::string MimeTypeByExtension(std::string_view url, bool& gzipped) {
  // Set first, so that an answer from the map or no answer at all reports false; only a table row
  // can set it to true.
  gzipped = false;
  const std::string_view extensionView = UrlExtension(url);
  const std::string extension = LowerCase(extensionView);
  std::string doubleExtension;
  // For "a.wrl.gz" the extension is ".gz"; cutting it leaves "a.wrl", whose extension ".wrl" is
  // put in front to give ".wrl.gz". For "a.gz" nothing precedes, so the result is just ".gz",
  // which no double-extension row lists.
  if (!extension.empty())
    doubleExtension = LowerCase(UrlExtension(url.substr(0, url.size() - extensionView.size()))) + extension;
  // An escaped "%23" belongs to the name ("a%23b.png" is the file a#b.png), never an anchor.
  const std::string withoutAnchor = UrlWithoutAnchor(url);
  // For "data.json#x" the plain extension is ".json#x", which matches no row, while this one is
  // ".json" and matches.
  const std::string extensionWithoutAnchor = LowerCase(UrlExtension(withoutAnchor));
  // The whole name counts here, so ".gitignore" matches its row but "a.gitignore" does not.
  const std::string fileName = LowerCase(ExtractUrlName(url));

  // Order matters where two rows can match: "a.wrl.gz" satisfies both the ".wrl.gz" row and the
  // ".gz" row, and must meet the more specific one first. A new double extension therefore belongs
  // above ".gz".
  for (const TMimeRow& row : MimeTable) {
    // Each enumerator has a case below, so the pointer is set before it is used. A new TTested
    // value needs its own case, or null would be dereferenced.
    const std::string* tested = nullptr;
    switch (row.Tested) {
      case TTested::Extension: tested = &extension; break;
      case TTested::DoubleExtension: tested = &doubleExtension; break;
      case TTested::ExtensionWithoutAnchor: tested = &extensionWithoutAnchor; break;
      case TTested::FileName: tested = &fileName; break;
    }
    for (const char* value : row.Values)
      if (*tested == value) {
        gzipped = row.Gzipped;
        return row.MimeType;
      }
  }
  // Keys of the map are compared with the extension without its anchor, so "a.png#x" is looked up
  // as ".png".
  std::string result;
  UriMimeExtensions().TryGetValue(extensionWithoutAnchor, result);
  return result;
}

std::string MimeTypeByExtension(std::string_view url) {
  bool gzipped;
  return MimeTypeByExtension(url, gzipped);
}

void InitializeOstrelUriMime() { UriMimeExtensions(); }

// Takes the same lock as UriMimeExtensions, so a map is not freed while another thread is creating
// it.
void FinalizeOstrelUriMime() {
  std::lock_guard<std::mutex> lock(MapMutex);
  ExtensionsMap.reset();
}

}  // namespace ostrel
