// The Spine reader: a 2D skeletal animation exported by Spine as a JSON skeleton (or the
// Dragon Bones variant of it) with its texture atlas, built from ordinary X3D nodes:
// transforms for bones and slots, switches for attachment changes, unlit textured shapes,
// time sensors, interpolators and routes.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// What the reader finds wrong in a skeleton or an atlas. LoadSpine appends " (inside URL)"
// to the messages raised while the skeleton is read or built.
OSTREL_DECLARE_EXCEPTION(ESpineReadError, Exception);

// Settings of the module, which an application may set before loading and nothing in the
// engine sets. Both false by default.
// The additional warnings about parts of a skeleton that are only partly supported.
extern bool SpineDetailedWarnings;
// No atlas is searched and no texture file is named: every attachment gets a texture node
// without URL.
extern bool SpineSkipTextures;
// Puts both settings back to their defaults (for tests).
void ResetSpineSettings();

// The reader's settings in the anchor of `url` (after its last '#', or when it has none after
// its last "%23"; parts separated by ','): "skin:NAME" and "atlas:NAME" (names compared
// case-sensitively, values not trimmed; a setting given again warns "Multiple skin names
// given in Spine URL "URL"" or "Multiple atlas names ..." and the later one counts). A part
// without ':' is a skin name in the old syntax, with a warning that names the new one; any
// other name warns "Not recognized part name "NAME" in Spine URL "URL"". Both results are
// empty when not given.
void SpineUrlSettings(std::string_view url, std::string& skinName, std::string& atlasName);

// The texture coordinates of an attachment's quad corners: lower-left, lower-right,
// upper-right, upper-left.
using TSpineTexCoord = std::array<TVector2, 4>;
// The part of the attachment's rectangle that the texture area covers, in units of that
// rectangle: lower-left and upper-right corner; (0,0)-(1,1) for the whole rectangle.
using TSpineTexRect = std::array<TVector2, 2>;

// Where the attachments take their textures from.
class TTextureLoader : public TObject {
  OSTREL_CLASS(TTextureLoader, TObject)
public:
  // The texture node of the attachment texture `textureName` (shared by every attachment
  // that uses the same image, owned by the graph that holds it) with its coordinates; null
  // when there is none.
  virtual TImageTextureNode* UseNode(const std::string& textureName, TSpineTexCoord& texCoord, TSpineTexRect& texRect,
                                     bool& texRotated) = 0;
};

// Textures without an atlas: the image "images/NAME.png" beside the JSON file for the
// attachment texture NAME, covering the whole quad.
class TSimpleTextureLoader : public TTextureLoader {
  OSTREL_CLASS(TSimpleTextureLoader, TTextureLoader)
public:
  // The images resolve against `baseUrl`.
  explicit TSimpleTextureLoader(const std::string& baseUrl) : BaseUrl(baseUrl) {}
  // Never null: one node per name (compared case-sensitively), named "SimpleTexture_" + NAME,
  // with the url "images/NAME.png" (no url with SpineSkipTextures), not repeated.
  TImageTextureNode* UseNode(const std::string& textureName, TSpineTexCoord& texCoord, TSpineTexRect& texRect,
                             bool& texRotated) override;

  std::string BaseUrl;
  // The node of each name; a node that no attachment placed in the graph is freed with the
  // loader.
  std::map<std::string, NodeOwner<TImageTextureNode>> Nodes;
};

// Two integers of an atlas setting ("xy: 2, 2").
struct TSpineAtlasInts {
  int32_t X = 0, Y = 0;
};

// One region of an atlas page: an image stored in a part of the page.
class TAtlasRegion : public TObject {
  OSTREL_CLASS(TAtlasRegion, TObject)
public:
  // TexCoord and TexRect from the region's place in a page image of `width` x `height`
  // pixels (both above 0).
  void CalculateTexCoord(int32_t width, int32_t height);

  std::string Name;
  // Stored turned by 90 degrees in the page image.
  bool Rotate = false;
  // The position from the page's top-left corner, in pixels.
  TSpineAtlasInts XY;
  // The stored (unrotated) width and height in pixels.
  TSpineAtlasInts Size;
  // The size of the region's whole image before whitespace was stripped; a 0 component
  // stands for the same component of Size.
  TSpineAtlasInts Orig;
  // The position of the stored part inside the whole image, from its bottom-left corner.
  TSpineAtlasInts Offset;
  TSpineTexCoord TexCoord{};
  TSpineTexRect TexRect{};
  // Read, not used.
  int32_t Index = 0;
};

// One page of an atlas: an image file and the regions stored in it.
class TAtlasPage : public TObject {
  OSTREL_CLASS(TAtlasPage, TObject)
public:
  // Node := an ImageTexture "Page_" + Name (base URL `baseUrl`) of the image Name; the page
  // image size is Size when both numbers are above 0, else the node's texture is loaded now
  // and its image's size taken (0 x 0 without an image); with a size, every region computes
  // its coordinates, else the warning (category "Spine") "Cannot load texture "NAME",
  // texture coordinates cannot be correctly calculated based on Spine atlas information".
  void BuildNodes(const std::string& baseUrl);

  // The image file name, relative to the JSON file.
  std::string Name;
  // Read and kept: the "format" text; the filter as "AVG_PIXEL" (Linear,Linear) or
  // "NEAREST_PIXEL" (Nearest,Nearest), empty when not given; the scale.
  std::string Format, Filter;
  bool Repeat = false;
  TSpineAtlasInts Size;
  float Scale = 1;
  TObjectList<TAtlasRegion> Regions;
  // The page's texture node; freed with the page when no attachment placed it in a graph.
  NodeOwner<TImageTextureNode> Node;
};

// A Spine texture atlas (".atlas" text file).
class TAtlas : public TTextureLoader {
  OSTREL_CLASS(TAtlas, TTextureLoader)
public:
  // Reads the atlas text at `url` (download errors propagate). Raises ESpineReadError for a
  // setting line that is not understood ("Unhandled name:value pair (outside region) "LINE""
  // or "... (inside region) ..."), a filter other than "Linear,Linear" and "Nearest,Nearest"
  // ("Unsupported filter mode "..."") , a repeat other than "none", integers that do not
  // read. Messages carry no URL.
  void Parse(const std::string& url);
  // Every page builds its node (its image beside `baseUrl`) and its regions' coordinates.
  void BuildNodes(const std::string& baseUrl);
  // The first region named `name` (case-sensitively) in page order; false and the warning
  // (category "Spine") "Region name "NAME" not found in atlas" when none.
  bool Find(const std::string& name, TAtlasPage*& page, TAtlasRegion*& region) const;
  // The page node of the region `textureName` with the region's coordinates; null when the
  // region is not found.
  TImageTextureNode* UseNode(const std::string& textureName, TSpineTexCoord& texCoord, TSpineTexRect& texRect,
                             bool& texRotated) override;

  TObjectList<TAtlasPage> Pages;
};

// Reads the Spine JSON skeleton in `stream` (from its position; the caller owns the stream)
// with its absolute base URL (which may carry the anchor settings of SpineUrlSettings) into a
// new root (base URL `baseUrl`, forced version 4.0). The atlas is the first file that exists
// of: ATLAS.atlas beside the JSON file when the anchor names the atlas ATLAS, else the base
// URL with the extension ".atlas"; BASE_tex.atlas; and for BASE ending in "-pro" or "-ess"
// (any letter case) BASE without it + ".atlas" (BASE: the base URL without its anchor and
// extension). Without an atlas every attachment takes the image "images/NAME.png".
//
// The root holds a NavigationInfo (blendingSort "2D"), the root bone's Transform with the
// bone, slot and attachment nodes, then per animation its TimeSensor (exported under the
// animation's name) and the interpolators and sequencers of its timelines with their routes.
// A skeleton without a default skin gives an empty root.
//
// Raises EJsonParserError for text that is not JSON, ESpineReadError for what the reader
// refuses (" (inside URL)" appended when the skeleton is read or built), EConvertError for a
// bad colour; nothing made stays alive after an exception.
NodeOwner<TX3DRootNode> LoadSpine(TStream& stream, const std::string& baseUrl);

}  // namespace ostrel
