// An image file as a model: one flat, unlit, textured rectangle in the XY plane, centred on
// the origin, one unit per pixel; the URL's anchor may select a part of the image.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"
#include "images/OstrelImages.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// One load of an image as a model.
class TImageAsX3DModelLoader : public TObject {
  OSTREL_CLASS(TImageAsX3DModelLoader, TObject)
public:
  // Decodes the image in `stream` by its MIME type (the image library's errors propagate).
  TImageAsX3DModelLoader(TStream& stream, std::string_view mimeType, const std::string& url);
  ~TImageAsX3DModelLoader() override;

  // The rectangle: the anchor settings "left", "bottom", "width" and "height" (decimal
  // integers; a bad one raises the integer parser's EConvertError; Bottom counts from the
  // image's bottom row; a width or height of 0 is the image's), any other setting a warning
  // (category "ImageAsX3DModel") "Unknown setting (NAME) in "URL" anchor.". A new root (base
  // URL the URL): a Shape with an UnlitMaterial and an ImageTexture holding the decoded image
  // (its url the URL without the anchor; repeatS and repeatT FALSE, TextureProperties with
  // guiTexture TRUE), and a TriangleSet (solid FALSE)
  // of two triangles with the Coordinate "coord" and the TextureCoordinate "texcoord".
  NodeOwner<TX3DRootNode> Load();

  int32_t Left = 0, Bottom = 0, Width = 0, Height = 0;

private:
  std::unique_ptr<TEncodedImage> FImage;
  std::string FUrl, FDisplayUrl;
};

// TImageAsX3DModelLoader(stream, mimeType, baseUrl).Load(); the caller owns the result.
NodeOwner<TX3DRootNode> LoadImageAsNode(TStream& stream, const std::string& baseUrl, std::string_view mimeType);

}  // namespace ostrel
