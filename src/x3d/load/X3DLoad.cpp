// The model-loading entry.
#include "x3d/nodes/X3DNodesManager.h"
#include "x3d/load/X3DLoad.h"

#include <array>
#include <charconv>

#include "base/OstrelStringUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "images/OstrelImages.h"
#include "x3d/X3DFieldsInternal.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/X3DLoadInternalXML.h"
#include "x3d/load/X3DLoadInternalGEO.h"
#include "x3d/load/X3DLoadInternalImage.h"
#include "x3d/load/X3DLoadInternalSTL.h"

namespace ostrel {

namespace {

// One row of the fixed chain of the dispatcher: the MIME types it takes and its reader.
using TModelReader = NodeOwner<TX3DRootNode> (*)(TStream& stream, const std::string& baseUrl, std::string_view mimeType);

NodeOwner<TX3DRootNode> ReadClassic(TStream& s, const std::string& url, std::string_view) { return LoadX3DClassic(s, url); }
NodeOwner<TX3DRootNode> ReadXml(TStream& s, const std::string& url, std::string_view) { return LoadX3DXml(s, url); }
NodeOwner<TX3DRootNode> ReadGEO(TStream& s, const std::string& url, std::string_view) { return LoadGEO(s, url); }
NodeOwner<TX3DRootNode> ReadSTL(TStream& s, const std::string& url, std::string_view) { return LoadSTL(s, url); }

struct TModelFormat {
  std::array<std::string_view, 4> MimeTypes;  // unused places empty
  TModelReader Reader;  // null: the format's reader is not built yet
};

// The chain, in its order; the first row whose MIME types hold the type (exactly, letter case
// counts) reads the stream. After it, any loadable image type reads as a textured rectangle.
const TModelFormat ModelFormats[] = {
    {{"application/x-inventor", "model/vrml", "model/x3d+vrml"}, &ReadClassic},
    {{"model/x3d+xml"}, &ReadXml},
    {{"application/x-geo"}, &ReadGEO},
    {{"image/x-3ds"}, nullptr},
    {{"application/x-wavefront-obj"}, nullptr},
    {{"model/vnd.collada+xml"}, nullptr},
    {{"application/json"}, nullptr},
    {{"application/x-ostrel-anim-frames"}, nullptr},
    {{"application/x-md3"}, nullptr},
    {{"application/x-stl", "application/wavefront-stl", "application/vnd.ms-pki.stl", "application/x-navistyle"},
     &ReadSTL},
    {{"model/gltf+json", "model/gltf-binary"}, nullptr},
    {{"application/x-ostrel-sprite-sheet", "application/x-starling-sprite-sheet"}, nullptr},
    {{"application/x-plist", "application/x-cocos2d-sprite-sheet"}, nullptr},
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

// The shortest text that reads back as the same single-precision value.
std::string FloatText(float value) {
  char text[x3dfields::NumberTextSize];
  return std::string(text, std::to_chars(text, text + sizeof(text), value).ptr);
}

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
  writer.Writeln("PROFILE " + (root.Profile().empty() ? std::string("Full") : root.Profile()));
  for (const auto& component : root.Components())
    writer.Writeln(Format("COMPONENT %s:%d", component.first, component.second));
  if (root.Scale() != 1) writer.Writeln("UNIT length scale " + FloatText(root.Scale()));
  for (const auto& meta : root.Meta())
    writer.Writeln("META " + StringToX3DClassic(meta.first) + " " + StringToX3DClassic(meta.second));
  writer.WritelnEmpty();
}

void WriteXmlHeader(TX3DRootNode& root, TX3DWriter& writer, const TX3DVersion& version) {
  writer.Writeln("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  writer.Writeln(Format("<X3D profile=%s version=%s>",
                        StringToX3DXml(root.Profile().empty() ? std::string("Full") : root.Profile()),
                        StringToX3DXml(Format("%d.%d", version.Major, version.Minor))));
  if (!root.Components().empty() || root.Scale() != 1 || root.Meta().Count() > 0) {
    writer.Writeln("<head>");
    for (const auto& component : root.Components())
      writer.Writeln(Format("\t<component name=%s level=\"%d\" />", StringToX3DXml(component.first), component.second));
    if (root.Scale() != 1)
      writer.Writeln("\t<unit category=\"length\" name=\"scale\" conversionFactor=\"" + FloatText(root.Scale()) + "\" />");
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
  const std::string absoluteUrl = AbsoluteUrl(baseUrl);
  if (TModelReader reader = ReaderFor(mimeType)) return reader(stream, absoluteUrl, mimeType);
  if (nilOnUnrecognizedFormat) return nullptr;
  throw Exception(Format("Unrecognized file type \"%s\" for scene with base URL \"%s\"", mimeType,
                         UrlForDisplay(absoluteUrl)));
}

NodeOwner<TX3DRootNode> LoadModelFromUrl(std::string_view url, bool nilOnUnrecognizedFormat) {
  // The protocol registry answers the MIME types; it fills itself on first use.
  const TRegisteredProtocol* protocol = RegisteredProtocols().Find(UrlProtocol(url));
  // What no reader takes is not read at all (an Anchor's web page, mail address or
  // document), nor is a protocol asked that cannot tell its MIME types.
  if (nilOnUnrecognizedFormat && (!protocol || !protocol->MimeTypeEvent)) return nullptr;
  bool gzipped = false;
  const std::string mimeType = UrlMimeType(url, gzipped);
  if (nilOnUnrecognizedFormat && !ModelReaderTakes(mimeType)) return nullptr;
  if (gzipped) return LoadFromUrlWith(url, {TStreamOption::soGzip}, mimeType, nilOnUnrecognizedFormat);
  try {
    return LoadFromUrlWith(url, {}, mimeType, nilOnUnrecognizedFormat);
  } catch (const EGzipCompressed&) {
    return LoadFromUrlWith(url, {TStreamOption::soGzip}, mimeType, nilOnUnrecognizedFormat);
  }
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
