// The Shaders component's behaviour: what reading and writing need of the shader nodes (the
// uniform variables that ComposedShader, PackagedShader and ShaderProgram declare in their
// bodies, the XML text content of PackagedShader, ShaderPart and ShaderProgram as inline
// source in their `url`), and the source of a ShaderPart, inline or from a URL.
#include "base/OstrelLog.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

std::string x3dnodes::ShaderSource(const TX3DNode& node, const TMFString& url) {
  const TOstrelStringList& items = url.Items();
  for (int64_t i = 0; i < items.Count(); ++i) {
    const std::string& item = items[i];
    if (item.find_first_of("\r\n") != std::string::npos && UrlProtocol(item).empty()) return item;
    // An empty item would resolve to the base URL, the model file itself.
    if (item.empty()) {
      LogWarning("VRML/X3D", "Empty URL ignored");
      continue;
    }
    std::string fullUrl = item;
    try {
      fullUrl = node.PathFromBaseUrl(item);
      std::string mimeType;
      std::unique_ptr<TStream> stream = Download(fullUrl, {}, mimeType);
      std::string text = StreamReadAllText(*stream);
      if (!mimeType.empty() && mimeType != "text/plain")
        LogWarningFmt("VRML/X3D",
                      "MIME type \"%s\" not recognized as shader source. Using anyway. If this is a valid shader "
                      "source mime type that should be recognized, please submit a feature request.",
                      {mimeType});
      return text;
    } catch (const Exception& e) {
      LogWarningFmt("VRML/X3D", "Error %s when loading %s from URL \"%s\": %s",
                    {e.ClassName(), "shader source", UrlForDisplay(fullUrl), e.Message()});
    }
  }
  return {};
}

void TComposedShaderNode::AfterCreate() {
  TInherited::AfterCreate();
  SetHasInterfaceDeclarations(AllAccessTypes);
}

void TPackagedShaderNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
  SetHasInterfaceDeclarations(AllAccessTypes);
  SetCDataField(FdUrl);
}

void TShaderProgramNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
  SetHasInterfaceDeclarations(AllAccessTypes);
  SetCDataField(FdUrl);
}

void TShaderPartNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
  SetCDataField(FdUrl);
  FdUrl->AddNotification(MakeMethod(this, &TShaderPartNode::UrlChanged));
}

const std::string& TShaderPartNode::Contents() {
  if (!FContentsLoaded) {
    FContents = x3dnodes::ShaderSource(*this, *FdUrl);
    FContentsLoaded = true;
  }
  return FContents;
}

void TShaderPartNode::UrlChanged(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)value;
  (void)time;
  FContentsLoaded = false;
}

}  // namespace ostrel
