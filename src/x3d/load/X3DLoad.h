// The model-loading entry: a model by URL into a new root node, dispatched by the URL's MIME
// type to one reader of a fixed chain, numbered model sequences baked into one animated graph,
// and a whole X3D file written from a root node in either encoding.
#pragma once

#include <string>
#include <string_view>

#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// Loads the model at `url` into a new root (the caller owns it). A URL holding "@counter(N)"
// is a model sequence (LoadModelSequence). Otherwise the MIME type and the gzip flag come
// from UrlMimeType; a gzip-flagged URL is read through gzip, and a classic file that turns
// out compressed although its name does not say so is read once more through gzip; the
// download leaves out the anchor, which the reader gets with the base URL. With
// `nilOnUnrecognizedFormat` a type that no reader takes gives null before anything is read
// (so a URL of any protocol may be asked); otherwise it raises Exception "Unrecognized file
// type "TYPE" for scene with base URL "URL"". Errors of the download and of the readers
// propagate.
//
// A load inside another load (a frame of an animation, an Inline's file) is listed in
// LoadingModelUrls while it runs (the entry an Inline or the node cache listed for it just
// before, or a new one); the outermost load is not, as an Inline's own file is not. A listed
// URL asked for again (a frame naming its own file, files naming each other) raises EX3DError
// "Recursive model reference: URL", and a load deeper than ContentLimits().InlineNestingDepth
// "Model nesting too deep: URL". A local file (file: URL or file name) asked for while a model
// read over http or https is loading is refused as ModelReferenceAllowed says, with
// EDownloadError.
NodeOwner<TX3DRootNode> LoadModelFromUrl(std::string_view url, bool nilOnUnrecognizedFormat = false);

// The dispatcher: the stream (read from its position, owned by the caller) with its base URL
// (made absolute; its anchor may carry reader settings) and MIME type into a new root, by the
// first row of a fixed chain of exact (case-sensitive) MIME tests: "application/x-inventor",
// "model/vrml" and "model/x3d+vrml" to the classic reader, "model/x3d+xml" to the XML reader,
// "application/x-geo" to LoadGEO, "image/x-3ds" to Load3DS, "application/x-ostrel-anim-frames"
// to LoadAnimFramesModel, "application/x-md3" to LoadMD3Animated, the STL types to LoadSTL,
// "model/vnd.collada+xml" to LoadCollada, "application/json" to LoadSpine,
// "application/x-wavefront-obj" to LoadWavefrontOBJ, "model/gltf+json" and "model/gltf-binary"
// to LoadGltf, "application/x-ostrel-sprite-sheet" and "application/x-starling-sprite-sheet" to
// LoadOstrelSpriteSheet, "application/x-plist" and "application/x-cocos2d-sprite-sheet" to
// LoadCocos2d, and any loadable image type to LoadImageAsNode. Another type gives null with
// `nilOnUnrecognizedFormat`, else raises as LoadModelFromUrl. The load opens the budget of its
// inlined tree (TX3DInlineBudget), or shares the one of the load that inlines it.
NodeOwner<TX3DRootNode> LoadModelFromStream(TStream& stream, const std::string& baseUrl, std::string_view mimeType,
                                            bool nilOnUnrecognizedFormat = false);

// Whether a warning (as the warning listeners receive it) is the one with which a reader says
// that it stopped early and dropped the rest of a file.
bool IsX3DSkipRestWarning(std::string_view category, std::string_view message);

// A numbered model sequence: the frames are `url` with "@counter(N)" replaced by 0, 1, 2 ...
// (zero-padded to N digits), from 0, or from 1 when the frame of 0 does not exist (Exception
// "First model in a sequence ("URL0" or "URL1") cannot be found" when neither does), while
// consecutive frames exist (UrlFileExists). Each is loaded by LoadModelFromUrl; a frame after
// the first whose existence cannot be known (http) and that cannot be downloaded ends the
// sequence; other errors propagate. At most ContentLimits().ModelSequenceFrames frames are
// read (a warning, category "X3D", when the limit ends the sequence). The frames, 1/30 s
// apart, are baked into one root exporting the TimeSensor "animation".
NodeOwner<TX3DRootNode> LoadModelSequence(std::string_view url);

// A frame-animation file read and baked (TNodeInterpolator::LoadAnimationFrames, then
// BakeAnimations).
NodeOwner<TX3DRootNode> LoadAnimFramesModel(TStream& stream, const std::string& baseUrl);
// An MD3 file read and baked (LoadMD3Frames, then TNodeInterpolator::BakeAnimations).
NodeOwner<TX3DRootNode> LoadMD3Animated(TStream& stream, const std::string& baseUrl);

// Whether the model at `modelUrl` may reference `url`: references may leave the model's
// folder, but a model read over http or https may not reference local files (file: URLs and
// file names). A refused reference logs the warning (category "Downloading") "Model "MODEL"
// read over the network may not reference the local file "URL": it is treated as missing".
bool ModelReferenceAllowed(std::string_view modelUrl, std::string_view url);

// Writes `root` as a whole file: the header (classic: "#X3D V3.3 utf8", "#VRML V2.0 utf8" or
// "#VRML V1.0 ascii" with PROFILE, COMPONENT, UNIT and META for X3D; XML: the declaration,
// <X3D> with profile and version and the <head>), then the root's top-level nodes. The
// version is the root's ForceVersion when it has one, else 3.3; the XML encoding writes at
// least version 3.0. Lines end with CR LF.
void SaveX3D(TX3DRootNode& root, TStream& stream, TX3DFileEncoding encoding);
// The same with the version given.
void SaveX3D(TX3DRootNode& root, TStream& stream, TX3DFileEncoding encoding, const TX3DVersion& version);

}  // namespace ostrel
