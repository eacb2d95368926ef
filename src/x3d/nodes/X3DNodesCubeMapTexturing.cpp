// The CubeMapTexturing component's behaviour: the sides of a ComposedCubeMapTexture and the
// composite cube map of an ImageCubeMapTexture (the renderer uploads them; a
// GeneratedCubeMapTexture is rendered by the scene).
#include <algorithm>

#include "base/OstrelLog.h"
#include "files/OstrelUriUtils.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// Stops at the first side that is not a 2D texture, has no image or is GPU-compressed. On false,
// FAlphaChannelData reflects just the sides visited so far, so it is meaningful for the whole cube
// only after true.
bool TComposedCubeMapTextureNode::LoadSides() {
  FAlphaChannelData = TAlphaChannel::acNone;
  for (TSFNode* side : {FdBack, FdBottom, FdFront, FdLeft, FdRight, FdTop}) {
    auto* texture = dynamic_cast<TAbstractTexture2DNode*>(side->Value());
    if (!texture) return false;
    const TEncodedImage* image = texture->GetTextureImage();
    // Merging by std::max relies on the order of the TAlphaChannel values: the greatest one found
    // on a side stands for the whole cube.
    FAlphaChannelData = std::max(FAlphaChannelData, texture->AlphaChannelData());
    if (!image || image->IsEmpty()) return false;
    if (image->Is<TGPUCompressedImage>()) {
      LogWarning("VRML/X3D",
                 "ComposedCubeMapTexture cannot contain images compressed GPU-compression algorithms, as we have to "
                 "rotate images within, and we cannot do this (fast) with compressed textures");
      return false;
    }
  }
  return true;
}

void TImageCubeMapTextureNode::AfterCreate() {
  TInherited::AfterCreate();
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
}

// Tries the URLs in order and returns the first that loads as a cube map with all its sides. Each
// rejected URL logs a warning and the next is tried; nullptr means none was usable, or the list
// was empty.
std::unique_ptr<TCompositeImage> TImageCubeMapTextureNode::LoadImage() {
  auto composite = std::make_unique<TCompositeImage>();
  const TOstrelStringList& items = FdUrl->Items();
  for (int64_t i = 0; i < items.Count(); ++i) {
    // Starts as the unresolved URL so that the handler below has something to report if
    // PathFromBaseUrl itself throws.
    std::string fullUrl = items[i];
    try {
      fullUrl = PathFromBaseUrl(items[i]);
      if (!TCompositeImage::MatchesURL(fullUrl)) {
        LogWarningFmt("VRML/X3D",
                      "Only composite (DDS, KTX...) format is supported for ImageCubeMapTexture node, but URL is \"%s\"",
                      {UrlForDisplay(fullUrl)});
        continue;
      }
      composite->LoadFromFile(fullUrl);
    } catch (const Exception& e) {
      // One composite object serves all the URLs, so a partly loaded file is closed before the
      // next attempt.
      composite->Close();
      LogWarningFmt("VRML/X3D", "Error when loading composite file \"%s\": %s", {UrlForDisplay(fullUrl), e.Message()});
      continue;
    }
    if (composite->Images().Count() > 0)
      FAlphaChannelData = composite->Images()[0]->AlphaChannel(DefaultAlphaTolerance);
    if (composite->CompositeType() == TCompositeType::ctCubeMap) {
      // 0x3F is binary 111111, one bit per side; a file lacking one side, such as 0x1F, falls
      // through to the warning.
      if (composite->CubeMapSides().Bits() == 0x3F) return composite;  // all six sides
      LogWarningFmt("VRML/X3D", "Composite image \"%s\" given for ImageCubeMapTexture doesn't contain all cube map sides",
                    {UrlForDisplay(fullUrl)});
    } else {
      LogWarningFmt("VRML/X3D", "Composite image \"%s\" given for ImageCubeMapTexture doesn't describe a cube map texture",
                    {UrlForDisplay(fullUrl)});
    }
    composite->Close();
  }
  return nullptr;
}

}  // namespace ostrel
