// The model-loading entry.
#include "x3d/nodes/X3DNodesManager.h"
#include "x3d/load/X3DLoad.h"

#include <array>
#include <vector>
#include <charconv>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "images/OstrelImages.h"
#include "x3d/X3DFieldsInternal.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/X3DLoadInternalUtils.h"
#include "x3d/X3DLoadInternalXML.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/load/X3DLoadInternal3DS.h"
#include "x3d/load/X3DLoadInternalCocos2d.h"
#include "x3d/load/X3DLoadInternalCollada.h"
#include "x3d/load/X3DLoadInternalGEO.h"
#include "x3d/load/X3DLoadInternalGltf.h"
#include "x3d/load/X3DLoadInternalImage.h"
#include "x3d/load/X3DLoadInternalMD3.h"
#include "x3d/load/X3DLoadInternalNodeInterpolator.h"
#include "x3d/load/X3DLoadInternalOBJ.h"
#include "x3d/load/X3DLoadInternalSTL.h"
#include "x3d/load/X3DLoadInternalSpine.h"
#include "x3d/load/X3DLoadInternalSpriteSheet.h"

namespace ostrel {

namespace {

// One row of the fixed chain of the dispatcher: the MIME types it takes and its reader.
using TModelReader = NodeOwner<TX3DRootNode> (*)(TStream& stream, const std::string& baseUrl, std::string_view mimeType);

NodeOwner<TX3DRootNode> ReadClassic(TStream& s, const std::string& url, std::string_view) { return LoadX3DClassic(s, url); }
NodeOwner<TX3DRootNode> ReadXml(TStream& s, const std::string& url, std::string_view) { return LoadX3DXml(s, url); }
NodeOwner<TX3DRootNode> ReadGEO(TStream& s, const std::string& url, std::string_view) { return LoadGEO(s, url); }
NodeOwner<TX3DRootNode> Read3DS(TStream& s, const std::string& url, std::string_view) { return Load3DS(s, url); }
NodeOwner<TX3DRootNode> ReadAnimFrames(TStream& s, const std::string& url, std::string_view) {
  return LoadAnimFramesModel(s, url);
}
NodeOwner<TX3DRootNode> ReadMD3(TStream& s, const std::string& url, std::string_view) { return LoadMD3Animated(s, url); }
NodeOwner<TX3DRootNode> ReadSTL(TStream& s, const std::string& url, std::string_view) { return LoadSTL(s, url); }
NodeOwner<TX3DRootNode> ReadCollada(TStream& s, const std::string& url, std::string_view) { return LoadCollada(s, url); }
NodeOwner<TX3DRootNode> ReadSpriteSheet(TStream& s, const std::string& url, std::string_view) {
  return LoadOstrelSpriteSheet(s, url);
}
NodeOwner<TX3DRootNode> ReadCocos2d(TStream& s, const std::string& url, std::string_view) { return LoadCocos2d(s, url); }
NodeOwner<TX3DRootNode> ReadOBJ(TStream& s, const std::string& url, std::string_view) {
  return LoadWavefrontOBJ(s, url);
}
NodeOwner<TX3DRootNode> ReadGltf(TStream& s, const std::string& url, std::string_view) { return LoadGltf(s, url); }
NodeOwner<TX3DRootNode> ReadSpine(TStream& s, const std::string& url, std::string_view) { return LoadSpine(s, url); }

struct TModelFormat {
  std::array<std::string_view, 4> MimeTypes;  // unused places empty
  TModelReader Reader;
};

// The chain, in its order; the first row whose MIME types hold the type (exactly, letter case
// counts) reads the stream. After it, any loadable image type reads as a textured rectangle.
const TModelFormat ModelFormats[] = {
    {{"application/x-inventor", "model/vrml", "model/x3d+vrml"}, &ReadClassic},
    {{"model/x3d+xml"}, &ReadXml},
    {{"application/x-geo"}, &ReadGEO},
    {{"image/x-3ds"}, &Read3DS},
    {{"application/x-wavefront-obj"}, &ReadOBJ},
    {{"model/vnd.collada+xml"}, &ReadCollada},
    {{"application/json"}, &ReadSpine},
    {{"application/x-ostrel-anim-frames"}, &ReadAnimFrames},
    {{"application/x-md3"}, &ReadMD3},
    {{"application/x-stl", "application/wavefront-stl", "application/vnd.ms-pki.stl", "application/x-navistyle"},
     &ReadSTL},
    {{"model/gltf+json", "model/gltf-binary"}, &ReadGltf},
    {{"application/x-ostrel-sprite-sheet", "application/x-starling-sprite-sheet"}, &ReadSpriteSheet},
    {{"application/x-plist", "application/x-cocos2d-sprite-sheet"}, &ReadCocos2d},
};

bool IsLoadableImageType(std::string_view mimeType) { return IsImageMimeType(mimeType, true, false); }

// The reader of the type: a row of the chain, then the images; null when none takes it.
TModelReader ReaderFor(std::string_view mimeType) {
  for (const TModelFormat& format : ModelFormats)
    for (std::string_view type : format.MimeTypes)
      if (!type.empty() && type == mimeType) return format.Reader;
  if (IsLoadableImageType(mimeType)) return &LoadImageAsNode;
  return nullptr;
}

// Whether a model reader takes the MIME type.
bool ModelReaderTakes(std::string_view mimeType) { return ReaderFor(mimeType) != nullptr; }

// The stream step of LoadModelFromUrl: the download (seekable in memory where the reader
// needs it), then the dispatcher with the caller's URL, anchor kept.
NodeOwner<TX3DRootNode> LoadFromUrlWith(std::string_view url, TStreamOptions options, const std::string& mimeType,
                                        bool nilOnUnrecognizedFormat) {
  if (mimeType == "model/gltf+json" || mimeType == "model/gltf-binary" || mimeType == "application/x-md3" ||
      mimeType == "image/x-3ds" || IsLoadableImageType(mimeType))
    options.Include(TStreamOption::soForceMemoryStream);
  std::unique_ptr<TStream> stream = Download(UrlWithoutAnchor(url, true), options);
  return LoadModelFromStream(*stream, std::string(url), mimeType, nilOnUnrecognizedFormat);
}

// The models being loaded are listed in LoadingModelUrls, which the node cache and Inline
// nodes share: they list a URL just before they ask LoadModelFromUrl for it. An entry that
// this module's load of it has taken carries this object; one listed by a caller and not yet
// taken carries none. The outermost load (nothing being loaded yet) is not listed, as an
// Inline's file is not: a file that loads itself is read once more, then refused.
TObject ModelBeingLoaded;
// The URLs of the loads in progress, outermost first (the models that later loads are
// references of).
std::vector<const std::string*> GModelsLoading;

bool IsNetworkUrl(std::string_view url) { return UrlProtocolIs(url, "http") || UrlProtocolIs(url, "https"); }
bool IsLocalUrl(std::string_view url) { return UrlProtocolIs(url, "file") || UrlProtocol(url).empty(); }

// One load of LoadModelFromUrl in progress while it lives (also when an exception ends it).
class TModelLoading {
public:
  explicit TModelLoading(const std::string& url) : FUrl(url) {
    if (!GModelsLoading.empty() && !ModelReferenceAllowed(*GModelsLoading.back(), url))
      throw EDownloadError(
          Format("Cannot read \"%s\": a model read over the network may not reference local files", UrlForDisplay(url)));
    TStringList& loading = LoadingModelUrls();
    const int64_t count = loading.Count();
    if (count > 0 && loading[count - 1] == url && !loading.Objects(count - 1)) {
      loading.SetObjects(count - 1, &ModelBeingLoaded);
      FListing = TListing::lAnnounced;
    } else if (count > 0 || !GModelsLoading.empty()) {
      if (loading.IndexOf(url) >= 0) throw EX3DError(Format("Recursive model reference: %s", UrlForDisplay(url)));
      if (count >= ContentLimits().InlineNestingDepth)
        throw EX3DError(Format("Model nesting too deep: %s", UrlForDisplay(url)));
      loading.AddObject(url, &ModelBeingLoaded);
      FListing = TListing::lAdded;
    }
    GModelsLoading.push_back(&FUrl);
  }
  ~TModelLoading() {
    GModelsLoading.pop_back();
    if (FListing == TListing::lNone) return;
    TStringList& loading = LoadingModelUrls();
    for (int64_t i = loading.Count() - 1; i >= 0; --i) {
      if (loading[i] != FUrl || loading.Objects(i) != &ModelBeingLoaded) continue;
      if (FListing == TListing::lAnnounced) loading.SetObjects(i, nullptr);
      else loading.Delete(i);
      return;
    }
  }
  TModelLoading(const TModelLoading&) = delete;
  TModelLoading& operator=(const TModelLoading&) = delete;

private:
  enum class TListing { lNone, lAnnounced, lAdded };
  const std::string& FUrl;
  TListing FListing = TListing::lNone;
};

// The shortest text that reads back as the same single-precision value.
std::string FloatText(float value) {
  char text[x3dfields::NumberTextSize];
  return std::string(text, std::to_chars(text, text + sizeof(text), value).ptr);
}

std::string ProfileText(const TX3DRootNode& root) { return root.Profile().empty() ? std::string("Full") : root.Profile(); }
std::string LengthUnitNameText(const TX3DRootNode& root) {
  return root.LengthUnitName().empty() ? std::string("scale") : root.LengthUnitName();
}

// The names of the header statements go through the name encoding that the reader undoes, so
// that no text of the file can stand there as anything but one name.
void WriteClassicHeader(TX3DRootNode& root, TX3DWriter& writer, const TX3DVersion& version) {
  if (version.Major <= 1) {
    writer.Writeln("#VRML V1.0 ascii");
    writer.WritelnEmpty();
    return;
  }
  if (version.Major == 2) {
    writer.Writeln("#VRML V2.0 utf8");
    writer.WritelnEmpty();
    return;
  }
  writer.Writeln(Format("#X3D V%d.%d utf8", version.Major, version.Minor));
  writer.Writeln("PROFILE " + EncodeX3DName(ProfileText(root)));
  for (const auto& component : root.Components())
    writer.Writeln(Format("COMPONENT %s:%d", EncodeX3DName(component.first), component.second));
  if (root.Scale() != 1)
    writer.Writeln("UNIT length " + EncodeX3DName(LengthUnitNameText(root)) + " " + FloatText(root.Scale()));
  for (const auto& meta : root.Meta())
    writer.Writeln("META " + StringToX3DClassic(meta.first) + " " + StringToX3DClassic(meta.second));
  writer.WritelnEmpty();
}

void WriteXmlHeader(TX3DRootNode& root, TX3DWriter& writer, const TX3DVersion& version) {
  writer.Writeln("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  writer.Writeln(Format("<X3D profile=%s version=%s>",
                        StringToX3DXml(ProfileText(root)),
                        StringToX3DXml(Format("%d.%d", version.Major, version.Minor))));
  if (!root.Components().empty() || root.Scale() != 1 || root.Meta().Count() > 0) {
    writer.Writeln("<head>");
    for (const auto& component : root.Components())
      writer.Writeln(Format("\t<component name=%s level=\"%d\" />", StringToX3DXml(component.first), component.second));
    if (root.Scale() != 1)
      writer.Writeln("\t<unit category=\"length\" name=" + StringToX3DXml(LengthUnitNameText(root)) +
                     " conversionFactor=\"" + FloatText(root.Scale()) + "\" />");
    for (const auto& meta : root.Meta())
      writer.Writeln(Format("\t<meta name=%s content=%s />", StringToX3DXml(meta.first), StringToX3DXml(meta.second)));
    writer.Writeln("</head>");
  }
  writer.Writeln("<Scene>");
}

}  // namespace

NodeOwner<TX3DRootNode> LoadModelFromStream(TStream& stream, const std::string& baseUrl, std::string_view mimeType,
                                            bool nilOnUnrecognizedFormat) {
  CheckX3DStarted();
  // One budget for the whole inlined tree of the model (the load's own, or the one of the
  // load that inlines it).
  const TX3DInlineBudget inlineBudget;
  const std::string absoluteUrl = AbsoluteUrl(baseUrl);
  if (TModelReader reader = ReaderFor(mimeType)) return reader(stream, absoluteUrl, mimeType);
  if (nilOnUnrecognizedFormat) return nullptr;
  throw Exception(Format("Unrecognized file type \"%s\" for scene with base URL \"%s\"", mimeType,
                         UrlForDisplay(absoluteUrl)));
}

bool ModelReferenceAllowed(std::string_view modelUrl, std::string_view url) {
  if (!IsNetworkUrl(modelUrl) || !IsLocalUrl(url)) return true;
  LogWarning("Downloading", Format("Model \"%s\" read over the network may not reference the local file \"%s\": it is "
                                   "treated as missing",
                                   UrlForDisplay(modelUrl), UrlForDisplay(url)));
  return false;
}

NodeOwner<TX3DRootNode> LoadModelFromUrl(std::string_view givenUrl, bool nilOnUnrecognizedFormat) {
  const std::string url(givenUrl);
  if (HasCounterPattern(url, false)) {
    const TModelLoading loading(url);
    return LoadModelSequence(url);
  }
  // The protocol registry answers the MIME types; it fills itself on first use.
  const TRegisteredProtocol* protocol = RegisteredProtocols().Find(UrlProtocol(url));
  // What no reader takes is not read at all (an Anchor's web page, mail address or
  // document), nor is a protocol asked that cannot tell its MIME types.
  if (nilOnUnrecognizedFormat && (!protocol || !protocol->MimeTypeEvent)) return nullptr;
  bool gzipped = false;
  // The type is the file's: the anchor holds reader settings.
  const std::string mimeType = UrlMimeType(UrlWithoutAnchor(url, true), gzipped);
  if (nilOnUnrecognizedFormat && !ModelReaderTakes(mimeType)) return nullptr;
  const TModelLoading loading(url);
  if (gzipped) return LoadFromUrlWith(url, {TStreamOption::soGzip}, mimeType, nilOnUnrecognizedFormat);
  try {
    return LoadFromUrlWith(url, {}, mimeType, nilOnUnrecognizedFormat);
  } catch (const EGzipCompressed&) {
    return LoadFromUrlWith(url, {TStreamOption::soGzip}, mimeType, nilOnUnrecognizedFormat);
  }
}

bool IsX3DSkipRestWarning(std::string_view category, std::string_view message) {
  return category == "VRML/X3D" && message.starts_with(X3DSkipRestWarning);
}

NodeOwner<TX3DRootNode> LoadModelSequence(std::string_view url) {
  TNodeInterpolator::TAnimationList animations;
  TNodeInterpolator::TAnimation& animation = *animations[animations.Add(new TNodeInterpolator::TAnimation())];
  constexpr uint32_t ScenesPerSecond = 30;
  animation.ScenesPerTime = ScenesPerSecond;
  try {
    uint32_t counter = 0;
    std::string frameUrl = ReplaceCounterPattern(url, counter, false);
    if (!UrlFileExists(frameUrl)) {
      const std::string firstTried = frameUrl;
      counter = 1;
      frameUrl = ReplaceCounterPattern(url, counter, false);
      if (!UrlFileExists(frameUrl))
        throw Exception(Format("First model in a sequence (\"%s\" or \"%s\") cannot be found", firstTried, frameUrl));
    }
    const uint32_t firstCounter = counter;
    for (;;) {
      if (animation.KeyNodes.Count() >= ContentLimits().ModelSequenceFrames) {
        LogWarning("X3D", Format("Model sequence \"%s\" ends after %d frames, the limit of "
                                 "ContentLimits().ModelSequenceFrames",
                                 UrlForDisplay(url), animation.KeyNodes.Count()));
        break;
      }
      // Where existence cannot be known (http), the sequence ends at the first frame after
      // the first that cannot be downloaded.
      const bool mayEndHere = counter > firstCounter && UrlExistence(frameUrl) == TUrlExistence::ueUnknown;
      NodeOwner<TX3DRootNode> frame;
      try {
        frame = LoadModelFromUrl(frameUrl, false);
      } catch (const EDownloadError& e) {
        if (!mayEndHere) throw;
        LogLine("X3D", Format("Model sequence \"%s\" ends before \"%s\": %s", UrlForDisplay(url), UrlForDisplay(frameUrl),
                              e.Message()));
        break;
      }
      animation.KeyNodes.Add(frame.release());
      animation.KeyTimes.Add(static_cast<float>(static_cast<double>(counter - firstCounter) / ScenesPerSecond));
      ++counter;
      frameUrl = ReplaceCounterPattern(url, counter, false);
      if (!UrlFileExists(frameUrl)) break;
    }
  } catch (...) {
    TNodeInterpolator::FreeKeyNodes(animations);
    throw;
  }
  return TNodeInterpolator::BakeAnimations(animations);
}

NodeOwner<TX3DRootNode> LoadAnimFramesModel(TStream& stream, const std::string& baseUrl) {
  const std::unique_ptr<TNodeInterpolator::TAnimationList> animations =
      TNodeInterpolator::LoadAnimationFrames(stream, baseUrl);
  return TNodeInterpolator::BakeAnimations(*animations);
}

NodeOwner<TX3DRootNode> LoadMD3Animated(TStream& stream, const std::string& baseUrl) {
  const std::unique_ptr<TNodeInterpolator::TAnimationList> animations = LoadMD3Frames(stream, baseUrl);
  return TNodeInterpolator::BakeAnimations(*animations);
}

void SaveX3D(TX3DRootNode& root, TStream& stream, TX3DFileEncoding encoding) {
  SaveX3D(root, stream, encoding, root.HasForceVersion() ? root.ForceVersion() : TX3DVersion{3, 3});
}

void SaveX3D(TX3DRootNode& root, TStream& stream, TX3DFileEncoding encoding, const TX3DVersion& version) {
  TX3DVersion written = version;
  if (encoding == TX3DFileEncoding::feXml && written.Major < 3) written = {3, 0};
  TX3DWriterNames writer(&stream, written, encoding);
  // After the header, the root writes its statements (prototypes, nodes, routes, IMPORTs,
  // EXPORTs in file order).
  if (encoding == TX3DFileEncoding::feClassic) {
    WriteClassicHeader(root, writer, written);
    root.SaveToStream(writer);
  } else {
    WriteXmlHeader(root, writer, written);
    writer.IncIndent();
    root.SaveToStream(writer);
    writer.DecIndent();
    writer.Writeln("</Scene>");
    writer.Writeln("</X3D>");
  }
  writer.Flush();
}

}  // namespace ostrel
