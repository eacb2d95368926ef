// Frame-animation files: an XML document of named animations, each a list of key frames at
// given times, every key frame a whole model given by a URL or embedded in the file.
//
//   <animations>                    (or one <animation> as the root)
//     <animation name="walk" scenes_per_time="30" equality_epsilon="0.001" loop="true"
//                backwards="false" optimization="...">
//       <frame time="0" url="walk_0.x3d" bounding_box_center="0 0 0" bounding_box_size="2 2 2" />
//       <frame time="1"> <X3D> ... </X3D> </frame>            (mime_type "" or "model/x3d+xml")
//       <frame time="2" mime_type="model/gltf+json"> {glTF JSON} </frame>
//     </animation>
//   </animations>
//
// A frame's "url" (or else "file_name") is relative to the file; times increase strictly.
// The errors of the file's own content name the file: " (in file "URL")" follows the message.
#include <cmath>

#include "base/OstrelStringUtils.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLUtils.h"
#include "x3d/X3DLoadInternalXML.h"
#include "x3d/load/X3DLoad.h"
#include "x3d/load/X3DLoadInternalNodeInterpolator.h"

namespace ostrel {

namespace {

std::string InFile(const std::string& baseUrl) { return Format(" (in file \"%s\")", UrlForDisplay(baseUrl)); }

// The key nodes of one animation freed (unless something else holds them).
void FreeAnimationKeyNodes(TNodeInterpolator::TAnimation& animation) {
  TNodeInterpolator::TAnimationList list(false);
  list.Add(&animation);
  TNodeInterpolator::FreeKeyNodes(list);
}

void ReadAnimationAttributes(const TDOMElement& element, TNodeInterpolator::TAnimation& animation) {
  for (TDOMAttr attr = element.FirstAttribute(); attr; attr = attr.NextAttribute()) {
    const std::string_view name = attr.NameView();
    const std::string_view value = attr.ValueView();
    if (name == "name") {
      animation.Name = std::string(value);
    } else if (name == "scenes_per_time") {
      const int32_t scenes = StrToInt(value);
      if (scenes <= 0)
        throw Exception(Format("Invalid scenes_per_time \"%s\" of <animation> element: it must be a positive integer",
                               value));
      animation.ScenesPerTime = static_cast<uint32_t>(scenes);
    } else if (name == "optimization") {
      // Accepted for old files; it changes nothing.
    } else if (name == "equality_epsilon") {
      animation.EqualityEpsilon = static_cast<float>(StrToFloatWithDot(value));
    } else if (name == "loop") {
      animation.Loop = StrToBool(value);
    } else if (name == "backwards") {
      animation.Backwards = StrToBool(value);
    } else {
      throw Exception(Format("Unknown attribute of <animation> element: \"%s\"", name));
    }
  }
}

// The model of one <frame> that names no URL: embedded X3D XML or glTF JSON.
NodeOwner<TX3DRootNode> EmbeddedFrame(const TDOMElement& frame, const std::string& baseUrl, bool& nested) {
  const std::string mimeType = frame.AttributeStringDef("mime_type", "");
  if (mimeType.empty() || mimeType == "model/x3d+xml") {
    const TDOMElement x3d = frame.ChildElement("X3D", true);
    nested = true;
    return LoadX3DXmlDocument(x3d, baseUrl);
  }
  if (mimeType == "model/gltf+json") {
    TStringStream json(frame.TextData());
    nested = true;
    return LoadModelFromStream(json, baseUrl, mimeType);
  }
  throw Exception(Format("Cannot use mime_type \"%s\" for a frame in ostrel-anim-frames", mimeType));
}

}  // namespace

std::unique_ptr<TNodeInterpolator::TAnimation> TNodeInterpolator::LoadOneAnimation(const TDOMElement& element,
                                                                                     const std::string& givenBaseUrl) {
  const std::string baseUrl = AbsoluteUrl(givenBaseUrl);
  auto animation = std::make_unique<TAnimation>();
  // Errors of the frames' own models pass as they are; those of this file name it.
  bool nested = false;
  try {
    if (!element.IsElementNamed("animation")) throw Exception("Expected an <animation> XML node");
    ReadAnimationAttributes(element, *animation);
    const std::unique_ptr<TXMLElementIterator> children = element.ChildrenIterator();
    while (children->GetNext()) {
      const TDOMElement frame = children->Current();
      if (!frame.IsElementNamed("frame")) throw Exception("Each child of <animation> element must be a <frame> element");
      std::string text;
      if (!frame.AttributeString("time", text)) throw Exception("<frame> element must have a \"time\" attribute");
      const auto time = static_cast<float>(StrToFloatWithDot(text));
      if (!std::isfinite(time))
        throw Exception(Format("Invalid time \"%s\" of <frame> element: it must be a finite number", text));
      if (animation->KeyTimes.Count() > 0 && animation->KeyTimes[animation->KeyTimes.Count() - 1] >= time)
        throw Exception("Frames within <animation> element must be specified in an increasing time order");
      animation->KeyTimes.Add(time);

      NodeOwner<TX3DRootNode> model;
      std::string url;
      if (frame.AttributeString("url", url) || frame.AttributeString("file_name", url)) {
        const std::string frameUrl = CombineUrl(baseUrl, url);
        nested = true;
        model = LoadModelFromUrl(frameUrl, false);
      } else {
        model = EmbeddedFrame(frame, baseUrl, nested);
      }
      nested = false;

      std::string center, size;
      if (frame.AttributeString("bounding_box_center", center) && frame.AttributeString("bounding_box_size", size))
        animation->BoundingBox.Include(Box3DAroundPoint(ParseVector3(center), ParseVector3(size)));
      animation->KeyNodes.Add(model.release());
    }
    if (animation->KeyNodes.Count() == 0) throw Exception("At least one <frame> is required within <animation> element");
  } catch (Exception& e) {
    FreeAnimationKeyNodes(*animation);
    if (!nested) e.SetMessage(e.Message() + InFile(baseUrl));
    throw;
  }
  return animation;
}

std::unique_ptr<TNodeInterpolator::TAnimationList> TNodeInterpolator::LoadAnimationFrames(TStream& stream,
                                                                                          const std::string& baseUrl) {
  std::unique_ptr<TDOMDocument> document;
  try {
    ReadXmlDocument(document, stream);
  } catch (Exception& e) {
    e.SetMessage(e.Message() + InFile(baseUrl));
    throw;
  }
  auto result = std::make_unique<TAnimationList>();
  try {
    const TDOMElement root = document->DocumentElement();
    if (root.IsElementNamed("animation")) {
      result->Add(LoadOneAnimation(root, baseUrl).release());
    } else {
      if (!root.IsElementNamed("animations"))
        throw Exception(
            "Expected an <animations> XML node at the root of ostrel-anim-frames, eventually an <animation> node for "
            "single-animation files." +
            InFile(baseUrl));
      const std::unique_ptr<TXMLElementIterator> children = root.ChildrenIterator();
      while (children->GetNext()) result->Add(LoadOneAnimation(children->Current(), baseUrl).release());
      if (result->Count() == 0)
        throw Exception("No animations (no <animation> elements) inside the ostrel-anim-frames file" + InFile(baseUrl));
    }
  } catch (...) {
    FreeKeyNodes(*result);
    throw;
  }
  return result;
}

}  // namespace ostrel
