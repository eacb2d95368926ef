/*
 * Shows a picture through the model pipeline by building a textured rectangle around it. The
 * constructor decodes the stream at once, so a bad image fails before any node exists. Load then
 * lets the URL's anchor override the public rectangle fields, derives the rectangle's size and
 * texture coordinates from them, and moves the decoded image into the texture node. Because the
 * image is handed over, Load is to be called once per loader.
 */
#include "x3d/load/X3DLoadInternalImage.h"

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelSysUtils.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DLoadInternalUtils.h"

namespace ostrel {

TImageAsX3DModelLoader::TImageAsX3DModelLoader(TStream& stream, std::string_view mimeType, const std::string& url)
    : FImage(LoadEncodedImage(stream, mimeType)), FUrl(url), FDisplayUrl(UrlForDisplay(url)) {}

TImageAsX3DModelLoader::~TImageAsX3DModelLoader() = default;

NodeOwner<TX3DRootNode> TImageAsX3DModelLoader::Load() {
  TStringStringMap settings;
  UrlAnchorSettings(FUrl, settings);
  // Fields that the anchor does not name keep the value they had before Load, which is 0 unless a
  // caller set them.
  for (const auto& [name, value] : settings) {
    if (name == "left") Left = StrToInt(value);
    else if (name == "bottom") Bottom = StrToInt(value);
    else if (name == "width") Width = StrToInt(value);
    else if (name == "height") Height = StrToInt(value);
    else LogWarning("ImageAsX3DModel", Format("Unknown setting (%s) in \"%s\" anchor.", name, FDisplayUrl));
  }
  const float imageWidth = static_cast<float>(FImage->Width());
  const float imageHeight = static_cast<float>(FImage->Height());
  // Zero stands for the image's full size, whatever Left and Bottom are; it does not mean "the
  // rest of the image".
  if (Width == 0) Width = static_cast<int32_t>(FImage->Width());
  if (Height == 0) Height = static_cast<int32_t>(FImage->Height());

  // Half sizes, so that the corners at -w..w and -h..h centre the rectangle on the origin. For a
  // 256x128 image with "left=64" and "width=128", w is 64 and h is 64, while the texture runs from
  // 64/256 = 0.25 to 192/256 = 0.75 across and from 0 to 1 upwards.
  const float w = static_cast<float>(Width) / 2, h = static_cast<float>(Height) / 2;
  const float left = static_cast<float>(Left) / imageWidth;
  // Widened to 64 bits, since the sum of two large anchor values could overflow int32_t.
  const float right = static_cast<float>(static_cast<int64_t>(Left) + Width) / imageWidth;
  const float bottom = static_cast<float>(Bottom) / imageHeight;
  const float top = static_cast<float>(static_cast<int64_t>(Bottom) + Height) / imageHeight;

  NodeOwner<TX3DRootNode> root = NewModelRoot(FUrl);
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>("", FUrl);
  shape->SetAppearanceMaterial(TX3DNode::Create<TUnlitMaterialNode>("", FUrl).get());

  NodeOwner<TImageTextureNode> texture = TX3DNode::Create<TImageTextureNode>("", FUrl);
  // The image decoded here, handed over; its url the file without the anchor that holds this
  // loader's settings.
  texture->LoadFromImage(FImage.release(), true, UrlWithoutAnchor(FUrl, true));
  // Without repetition, filtering at the border does not blend in pixels from the opposite edge.
  texture->FdRepeatS->SetValue(false);
  texture->FdRepeatT->SetValue(false);
  NodeOwner<TTexturePropertiesNode> properties = TX3DNode::Create<TTexturePropertiesNode>("", FUrl);
  properties->FdGuiTexture->SetValue(true);
  texture->FdTextureProperties->SetValue(properties.get());
  shape->SetAppearanceTexture(texture.get());

  NodeOwner<TTriangleSetNode> geometry = TX3DNode::Create<TTriangleSetNode>("", FUrl);
  geometry->FdSolid->SetValue(false);
  NodeOwner<TCoordinateNode> coord = TX3DNode::Create<TCoordinateNode>("coord", FUrl);
  // Two triangles sharing the diagonal from top left to bottom right. The corners run clockwise as
  // seen from +Z, so solid has to stay FALSE for the picture to show from that side.
  coord->FdPoint->Items().Assign({TVector3(-w, h, 0), TVector3(w, h, 0), TVector3(w, -h, 0), TVector3(-w, h, 0),
                                  TVector3(w, -h, 0), TVector3(-w, -h, 0)});
  NodeOwner<TTextureCoordinateNode> texCoord = TX3DNode::Create<TTextureCoordinateNode>("texcoord", FUrl);
  // Must keep the corner order of the points above, as the triangle set pairs the two lists by
  // position.
  texCoord->FdPoint->Items().Assign({TVector2(left, top), TVector2(right, top), TVector2(right, bottom),
                                     TVector2(left, top), TVector2(right, bottom), TVector2(left, bottom)});
  geometry->FdCoord->SetValue(coord.get());
  geometry->FdTexCoord->SetValue(texCoord.get());
  shape->FdGeometry->SetValue(geometry.get());
  root->FdChildren->Add(shape.get());
  return root;
}

NodeOwner<TX3DRootNode> LoadImageAsNode(TStream& stream, const std::string& baseUrl, std::string_view mimeType) {
  return TImageAsX3DModelLoader(stream, mimeType, baseUrl).Load();
}

}  // namespace ostrel
