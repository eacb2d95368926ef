// The model-loading entry: a model by URL into a new root node, dispatched by the URL's MIME
// type (so far the two X3D encodings), and a whole X3D file written from a root node in
// either encoding.
#pragma once

#include <string>
#include <string_view>

#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// Loads the model at `url` into a new root (the caller owns it). The MIME type and the gzip
// flag come from UrlMimeType; a gzip-flagged URL is read through gzip, and a classic file
// that turns out compressed although its name does not say so is read once more through
// gzip. With `nilOnUnrecognizedFormat` a type that no reader takes gives null before anything
// is read (so a URL of any protocol may be asked); otherwise it raises Exception "Unrecognized file type "TYPE" for scene with base URL "URL"". Errors of
// the download and of the readers propagate.
NodeOwner<TX3DRootNode> LoadModelFromUrl(std::string_view url, bool nilOnUnrecognizedFormat = false);

// The dispatcher: the stream (read from its position, owned by the caller) with its base URL
// and MIME type into a new root: "application/x-inventor", "model/vrml" and "model/x3d+vrml"
// to the classic reader, "model/x3d+xml" to the XML reader. Another type gives null with
// `nilOnUnrecognizedFormat`, else raises as LoadModelFromUrl. The load opens the budget of
// its inlined tree (TX3DInlineBudget), or shares the one of the load that inlines it.
NodeOwner<TX3DRootNode> LoadModelFromStream(TStream& stream, const std::string& baseUrl, std::string_view mimeType,
                                            bool nilOnUnrecognizedFormat = false);

// Whether a warning (as the warning listeners receive it) is the one with which a reader says
// that it stopped early and dropped the rest of a file.
bool IsX3DSkipRestWarning(std::string_view category, std::string_view message);

// Writes `root` as a whole file: the header (classic: "#X3D V3.3 utf8", "#VRML V2.0 utf8" or
// "#VRML V1.0 ascii" with PROFILE, COMPONENT, UNIT and META for X3D; XML: the declaration,
// <X3D> with profile and version and the <head>), then the root's top-level nodes. The
// version is the root's ForceVersion when it has one, else 3.3; the XML encoding writes at
// least version 3.0. Lines end with CR LF.
void SaveX3D(TX3DRootNode& root, TStream& stream, TX3DFileEncoding encoding);
// The same with the version given.
void SaveX3D(TX3DRootNode& root, TStream& stream, TX3DFileEncoding encoding, const TX3DVersion& version);

}  // namespace ostrel
