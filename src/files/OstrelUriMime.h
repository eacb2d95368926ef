// MIME types guessed from a URL's extension: one fixed table of the engine's own formats and
// the common document, media and archive types, followed by a map that other modules fill
// at start-up (the image formats register their extensions there). Serves as the MIME query
// of the "file", "ostrel-data", "http" and "https" protocols and of plain file names.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

class TStringStringMap;

// The MIME type of `url` by its extension, "" when unknown; `gzipped` tells whether the
// content is gzip-compressed (".wrz", ".x3dz", ".x3dvz", ".gz" and the double extensions
// such as ".wrl.gz"). Extensions compare ignoring case. The extension of a URL runs from the
// last '.' after the last '/', '\' or ':' and includes an anchor, so "scene.x3d#view" matches
// only the entries that look at the name without its anchor (".json", ".xml", ".plist", the
// sprite sheets) and the UriMimeExtensions map. The anchor is cut as SplitUrlAnchor cuts it
// without escaped hashes: "a%23b.png" (the URL of the file a#b.png) is a PNG image, and so is
// the plain file name "a#b.png" when that file exists.
std::string MimeTypeByExtension(std::string_view url, bool& gzipped);
std::string MimeTypeByExtension(std::string_view url);

// Extension (lower case, with its leading dot, e.g. ".png") -> MIME type, consulted when the
// fixed table has no answer. Created on first use; owned by this module. Filled at start-up
// on the main thread; read by every MIME query.
TStringStringMap& UriMimeExtensions();

// Module state: Finalize frees the map (a later use makes a new, empty one).
void InitializeOstrelUriMime();
void FinalizeOstrelUriMime();

}  // namespace ostrel
