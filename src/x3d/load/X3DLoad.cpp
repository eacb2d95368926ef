// The model-loading entry.
#include "x3d/nodes/X3DNodesManager.h"
#include "x3d/load/X3DLoad.h"

#include <charconv>

#include "base/OstrelStringUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DFieldsInternal.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/X3DLoadInternalUtils.h"
#include "x3d/X3DLoadInternalXML.h"
#include "x3d/X3DNodesCache.h"

namespace ostrel {

namespace {

NodeOwner<TX3DRootNode> LoadFromUrlWith(std::string_view url, TStreamOptions options, const std::string& mimeType,
                                        bool nilOnUnrecognizedFormat) {
  std::unique_ptr<TStream> stream = Download(url, options);
  return LoadModelFromStream(*stream, std::string(url), mimeType, nilOnUnrecognizedFormat);
}

// Whether a model reader takes the MIME type.
bool ModelReaderTakes(std::string_view mimeType) {
  return mimeType == "application/x-inventor" || mimeType == "model/vrml" || mimeType == "model/x3d+vrml" ||
         mimeType == "model/x3d+xml";
}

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
  if (mimeType == "model/x3d+xml") return LoadX3DXml(stream, baseUrl);
  if (ModelReaderTakes(mimeType)) return LoadX3DClassic(stream, baseUrl);
  if (nilOnUnrecognizedFormat) return nullptr;
  throw Exception(Format("Unrecognized file type \"%s\" for scene with base URL \"%s\"", mimeType,
                         UrlForDisplay(baseUrl)));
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

bool IsX3DSkipRestWarning(std::string_view category, std::string_view message) {
  return category == "VRML/X3D" && message.starts_with(X3DSkipRestWarning);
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
