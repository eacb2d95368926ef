// The Cocos2d sprite-sheet reader.
#include "x3d/load/X3DLoadInternalCocos2d.h"

#include <algorithm>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLUtils.h"
#include "images/OstrelImages.h"
#include "x3d/X3DLoadInternalUtils.h"
#include "x3d/load/X3DLoadInternalSpriteSheet.h"

namespace ostrel {

namespace {

constexpr std::string_view Cocos2dCategory = "Cocos2d";

// The text is copied out because the view may point into `storage`, which dies when this function
// returns.
std::string ElementText(TDOMElement element) {
  std::string storage;
  return std::string(element.TextDataView(storage));
}

// The two texts of a "{a,b}" form from `position` on (the first "{", the next ",", the next
// "}"), `position` then after the "}". False when a delimiter is missing.
bool SizeForm(std::string_view text, size_t& position, std::string& a, std::string& b) {
  // A missing delimiter passes npos on from search to search, so one test at the end covers all
  // three. On failure `position`, `a` and `b` keep their values, which ParseSize and ParsePoint
  // rely on. "{ 10, 20 }" gives "10" and "20".
  const size_t open = text.find('{', position);
  const size_t comma = open == std::string_view::npos ? open : text.find(',', open + 1);
  const size_t close = comma == std::string_view::npos ? comma : text.find('}', comma + 1);
  if (close == std::string_view::npos) return false;
  a = Trim(text.substr(open + 1, comma - open - 1));
  b = Trim(text.substr(comma + 1, close - comma - 1));
  position = close + 1;
  return true;
}

// "{w,h}" of integers; a text that is not that raises EConvertError.
void ParseSize(std::string_view text, size_t& position, int32_t& width, int32_t& height) {
  std::string a, b;
  // The result can go unchecked: when the form does not match, both texts stay empty and StrToInt
  // raises on them.
  SizeForm(text, position, a, b);
  width = StrToInt(a);
  height = StrToInt(b);
}

// "{x,y}" of numbers with '.'.
void ParsePoint(std::string_view text, float& x, float& y) {
  size_t position = 0;
  std::string a, b;
  SizeForm(text, position, a, b);
  x = static_cast<float>(StrToFloatWithDot(a));
  y = static_cast<float>(StrToFloatWithDot(b));
}

// "{{x,y},{w,h}}" of integers.
struct TIntRect {
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
};
TIntRect ParseRect(std::string_view text) {
  TIntRect rect;
  // Steps past the outer "{" first; otherwise the first number of "{{2,4},{30,50}}" would be read
  // as "{2". Text without any "{" starts the search at its end, so the first ParseSize fails. The
  // second ParseSize goes on from where the first stopped.
  size_t position = text.find('{');
  position = position == std::string_view::npos ? text.size() : position + 1;
  ParseSize(text, position, rect.X, rect.Y);
  ParseSize(text, position, rect.Width, rect.Height);
  return rect;
}

// The animation name of a frame name: without its extension and trailing digits, and then
// without one trailing "_", "-", "/" or "\" when more than that is left.
std::string AnimationName(const std::string& frameName) {
  // Frames group into one animation by this name: "walk_01.png" and "walk_02.png" both give
  // "walk". Just one separator goes, so "walk__1.png" gives "walk_", and a lone "_" is kept. A
  // name of digits alone, such as "12.png", ends up empty and becomes "unknown", so all such
  // frames share that animation.
  std::string name = RemoveFileExtension(frameName);
  while (!name.empty() && name.back() >= '0' && name.back() <= '9') name.pop_back();
  if (name.size() > 1 && (name.back() == '_' || name.back() == '-' || name.back() == '/' || name.back() == '\\'))
    name.pop_back();
  if (name.empty()) {
    LogWarning(Cocos2dCategory, Format("Incorrect animation name (%s), setting the name to \"unknown\"", frameName));
    name = "unknown";
  }
  return name;
}

// A zero divisor gives 0 instead of an infinity or NaN in the texture coordinates.
float Ratio(double a, double b) { return b != 0 ? static_cast<float>(a / b) : 0.0f; }

// Turns one plist into a single textured quad whose corners and texture coordinates are animated.
// Load checks the document and reads the metadata, then ReadFrames takes each frame through
// ReadFrame and FrameQuad, collecting keys in FAnimation until the animation name changes and
// FinishAnimation adds the nodes to FRoot. FFrame, FQuad and FAnimation carry state between these
// methods, so their order matters, and one loader serves one Load.
class TCocos2dLoader {
public:
  TCocos2dLoader(TStream& stream, const std::string& url)
      : FStream(stream), FUrl(url), FDisplayUrl(UrlForDisplay(url)) {}
  NodeOwner<TX3DRootNode> Load();

private:
  // One frame as read, in atlas pixels (y from the top) and texture coordinates.
  struct TCocosFrame {
    std::string AnimationName;
    // Texture coordinates, where Top is greater than Bottom for a frame with height because v
    // grows upwards.
    float Left = 0, Top = 0, Right = 0, Bottom = 0;
    // The upright size in pixels, also for a rotated frame.
    int32_t Width = 0, Height = 0;
    // The point of the frame placed at the origin, as a fraction of its width from the left and of
    // its height from the top. The default is the centre.
    float AnchorX = 0.5f, AnchorY = 0.5f;
    // Stored turned by a quarter clockwise in the atlas.
    bool Rotated = false;
  };
  // The current animation's nodes while its frames are read.
  struct TAnimation {
    NodeOwner<TTimeSensorNode> Sensor;
    NodeOwner<TCoordinateInterpolatorNode> Coords;
    NodeOwner<TCoordinateInterpolator2DNode> TexCoords;
    int32_t Frames = 0;
  };

  [[noreturn]] void Invalid(std::string_view what) const {
    throw EInvalidCocos2dPlist(Format("Invalid Cocos2d plist file \"%s\" - %s", FDisplayUrl, what));
  }
  // Calls `entry` with the text of each <key> of `dict` and the element after it, in order.
  template <class F>
  void ForEachEntry(TDOMElement dict, std::string_view missingValue, F&& entry) const;
  void ReadMetadata(TDOMElement metadata);
  void ReadFrame(const std::string& name, TDOMElement dict);
  TSpriteFrameQuad FrameQuad() const;
  void ReadFrames(TDOMElement frames);
  void FinishAnimation();

  TStream& FStream;
  std::string FUrl, FDisplayUrl;
  // Turns a frame count into seconds: 4 frames at 8 per second make a cycle of 0.5.
  float FFramesPerSecond = 8;
  int32_t FAtlasWidth = 0, FAtlasHeight = 0;
  std::string FAtlasUrl;
  int32_t FFormat = 0;
  TCocosFrame FFrame;
  NodeOwner<TX3DRootNode> FRoot;
  TSpriteQuadNodes FQuad;
  TAnimation FAnimation;
  std::vector<std::string> FAnimationNames;
};

// Nodes that are not elements, such as whitespace between tags, are skipped. The value becomes the
// new `key` at the end of each step, so the loop moves on past the pair. A last key without a
// value raises with `missingValue`. A `return` inside `entry` ends that entry alone, not the walk.
template <class F>
void TCocos2dLoader::ForEachEntry(TDOMElement dict, std::string_view missingValue, F&& entry) const {
  TDOMNode node = dict.FirstChild();
  const auto nextElement = [](TDOMNode n) {
    while (n && n.NodeType() != TDOMNodeType::ntElement) n = n.NextSibling();
    return n.AsElement();
  };
  for (TDOMElement key = nextElement(node); key; key = nextElement(key.NextSibling())) {
    if (key.TagNameView() != "key") Invalid("key node expected.");
    TDOMElement value = nextElement(key.NextSibling());
    if (!value) Invalid(missingValue);
    entry(ElementText(key), value);
    key = value;
  }
}

// Must run before any frame is read: ReadFrame picks its key names by FFormat and divides by the
// atlas size. Keys not listed here are ignored.
void TCocos2dLoader::ReadMetadata(TDOMElement metadata) {
  std::string realTextureFileName, textureFileName, size;
  bool hasSize = false;
  ForEachEntry(metadata, "value node expected.", [&](const std::string& key, TDOMElement value) {
    if (key == "realTextureFileName") realTextureFileName = ElementText(value);
    else if (key == "textureFileName") textureFileName = ElementText(value);
    else if (key == "format") FFormat = StrToInt(Trim(ElementText(value)));
    else if (key == "size") {
      size = ElementText(value);
      hasSize = true;
    }
  });
  // A missing size is allowed and leaves 0 x 0, which makes the image itself supply the size
  // below. A size that is present but malformed is an error.
  if (hasSize) {
    size_t position = 0;
    std::string a, b;
    if (!SizeForm(size, position, a, b) || !TryStrToInt(a, FAtlasWidth) || !TryStrToInt(b, FAtlasHeight))
      Invalid("invalid size.");
  }
  // The real texture name wins wherever it stands in the dictionary, since the choice waits until
  // all keys are read.
  FAtlasUrl = ExtractUrlPath(FUrl) + (realTextureFileName.empty() ? textureFileName : realTextureFileName);
  if (FAtlasWidth == 0 || FAtlasHeight == 0) {
    std::unique_ptr<TOstrelImage> atlas = LoadImage(FAtlasUrl);
    FAtlasWidth = static_cast<int32_t>(atlas->Width());
    FAtlasHeight = static_cast<int32_t>(atlas->Height());
  }
}

void TCocos2dLoader::ReadFrame(const std::string& name, TDOMElement dict) {
  // Resets the anchor and rotation, so that a frame without those keys does not inherit them from
  // the previous one.
  FFrame = TCocosFrame();
  FFrame.AnimationName = AnimationName(name);
  TIntRect rect, colorRect;
  int32_t sourceWidth = 0, sourceHeight = 0;
  float offsetX = 0, offsetY = 0;
  bool hasRect = false, hasSourceSize = false, hasColorRect = false, hasOffset = false, hasAnchor = false;
  const bool format2 = FFormat == 2;
  // The callback just collects values, as keys may come in any order; everything that depends on
  // more than one of them is worked out after the walk. An explicit anchor therefore beats a
  // computed one wherever it stands.
  ForEachEntry(dict, "value node expected.", [&](const std::string& key, TDOMElement value) {
    if (key == (format2 ? "frame" : "textureRect")) {
      rect = ParseRect(ElementText(value));
      hasRect = true;
    } else if (key == (format2 ? "sourceSize" : "spriteSourceSize")) {
      size_t position = 0;
      ParseSize(ElementText(value), position, sourceWidth, sourceHeight);
      hasSourceSize = true;
    } else if (format2 && key == "sourceColorRect") {
      colorRect = ParseRect(ElementText(value));
      hasColorRect = true;
    } else if (!format2 && key == "spriteOffset") {
      ParsePoint(ElementText(value), offsetX, offsetY);
      hasOffset = true;
    } else if (key == "anchor") {
      ParsePoint(ElementText(value), FFrame.AnchorX, FFrame.AnchorY);
      hasAnchor = true;
    } else if (key == (format2 ? "rotated" : "textureRotated")) {
      // A plist boolean is the element itself, <true/> or <false/>, so its tag is tested and not
      // its text.
      FFrame.Rotated = value.TagNameView() == "true";
    }
  });
  if (!hasRect || !hasSourceSize) Invalid("frame data incomplete.");
  FFrame.Width = rect.Width;
  FFrame.Height = rect.Height;
  // A frame of no size has no place to compute an anchor in: it is centred.
  if (!hasAnchor && rect.Width != 0 && rect.Height != 0) {
    if (format2 && hasColorRect) {
      // The anchor is the centre of the untrimmed image, seen from the corner of the trimmed
      // frame. With a source width of 100, a colour rectangle at x 10 and a frame 50 wide, it is
      // (50 - 10) / 50 = 0.8.
      FFrame.AnchorX = static_cast<float>(double(sourceWidth / 2 - colorRect.X) / rect.Width);
      FFrame.AnchorY = static_cast<float>(double(sourceHeight / 2 - colorRect.Y) / rect.Height);
    } else if (!format2 && hasOffset) {
      FFrame.AnchorX = static_cast<float>((sourceWidth / 2.0 - offsetX) / rect.Width);
      FFrame.AnchorY = static_cast<float>((sourceHeight / 2.0 - offsetY) / rect.Height);
    }
  }
  // A rotated frame fills the atlas turned: its rectangle there is height x width.
  const int32_t atlasWidth = FFrame.Rotated ? rect.Height : rect.Width;
  const int32_t atlasHeight = FFrame.Rotated ? rect.Width : rect.Height;
  // For an atlas 256 wide, a frame at x 64 that is 32 wide there spans 0.25 to 0.375. Pixel rows
  // count from the top and v from the bottom, hence the "1 -" below: y 0 becomes v 1. The sums are
  // made in double so that they cannot overflow int32_t.
  FFrame.Left = Ratio(rect.X, FAtlasWidth);
  FFrame.Right = Ratio(double(rect.X) + atlasWidth, FAtlasWidth);
  FFrame.Top = 1 - Ratio(rect.Y, FAtlasHeight);
  FFrame.Bottom = 1 - Ratio(double(rect.Y) + atlasHeight, FAtlasHeight);
}

// Places the corners around the anchor at the origin, y upwards: a 40 x 20 frame with the anchor
// 0.5, 0.5 spans -20 to 20 by -10 to 10. Rotation changes the texture coordinates alone, so the
// sprite stands upright.
TSpriteFrameQuad TCocos2dLoader::FrameQuad() const {
  const float w = static_cast<float>(FFrame.Width), h = static_cast<float>(FFrame.Height);
  const float ax = FFrame.AnchorX, ay = FFrame.AnchorY;
  const TVector3 topLeft(-w * ax, h * ay, 0), topRight((1 - ax) * w, h * ay, 0);
  const TVector3 bottomRight((1 - ax) * w, -(1 - ay) * h, 0), bottomLeft(-w * ax, -(1 - ay) * h, 0);
  TVector2 tl(FFrame.Left, FFrame.Top), tr(FFrame.Right, FFrame.Top);
  TVector2 br(FFrame.Right, FFrame.Bottom), bl(FFrame.Left, FFrame.Bottom);
  if (FFrame.Rotated) {
    // Turned a quarter clockwise: the frame's left edge lies along the atlas rectangle's top.
    tl = TVector2(FFrame.Right, FFrame.Top);
    tr = TVector2(FFrame.Right, FFrame.Bottom);
    br = TVector2(FFrame.Left, FFrame.Bottom);
    bl = TVector2(FFrame.Left, FFrame.Top);
  }
  // Two triangles sharing the diagonal from top left to bottom right. Both lists must keep the
  // same corner order, as they are matched by position.
  return {{topLeft, topRight, bottomRight, topLeft, bottomRight, bottomLeft}, {tl, tr, br, tl, br, bl}};
}

void TCocos2dLoader::FinishAnimation() {
  TAnimation animation = std::move(FAnimation);
  // Moving does not clear the plain counter Frames, so without this reset the next animation would
  // go on counting from the old number.
  FAnimation = TAnimation();
  // Nothing is open before the first frame, or after frames that were skipped.
  if (animation.Frames == 0) return;
  const int32_t n = animation.Frames;
  animation.Sensor->SetCycleInterval(n / static_cast<double>(FFramesPerSecond));
  // Each frame's values hold from i / n to (i + 1) / n; the switch is instantaneous.
  for (auto* keys : {&animation.Coords->FdKey->Items(), &animation.TexCoords->FdKey->Items()}) {
    keys->Add(0);
    // Inner times are added twice, once to end a frame and once to start the next. Three frames
    // give 0, 1/3, 1/3, 2/3, 2/3, 1: two keys per frame, matching the two copies of the values
    // that ReadFrames stores.
    for (int32_t i = 1; i < n; ++i) {
      keys->Add(static_cast<float>(static_cast<double>(i) / n));
      keys->Add(static_cast<float>(static_cast<double>(i) / n));
    }
    keys->Add(1);
  }
  AddSpriteAnimation(*FRoot, std::move(animation.Sensor), std::move(animation.Coords),
                     std::move(animation.TexCoords), FQuad);
}

void TCocos2dLoader::ReadFrames(TDOMElement frames) {
  std::string current;
  ForEachEntry(frames, "dict node expected.", [&](const std::string& key, TDOMElement value) {
    if (value.TagNameView() != "dict") Invalid("dict node expected.");
    ReadFrame(key, value);
    const TSpriteFrameQuad quad = FrameQuad();
    // The first frame creates the one quad that every animation drives, and gives it its initial
    // shape.
    if (!FQuad.Coord) {
      NodeOwner<TImageTextureNode> texture = TX3DNode::Create<TImageTextureNode>();
      texture->SetUrl(std::span<const std::string>(&FAtlasUrl, 1));
      FQuad = AddSpriteQuad(*FRoot, std::move(texture), quad);
    }
    // An animation is a run of neighbouring frames with one name. Names that return after another
    // run, as in a, b, a, are warned about and their frames dropped; as no sensor is then open,
    // each following frame comes through this branch again.
    if (!FAnimation.Sensor || FFrame.AnimationName != current) {
      FinishAnimation();
      current.clear();
      if (std::find(FAnimationNames.begin(), FAnimationNames.end(), FFrame.AnimationName) != FAnimationNames.end()) {
        LogWarning("Starling",
                   Format("Mixed animations tags (animation: %s) in \"%s\".", FFrame.AnimationName, FDisplayUrl));
        return;
      }
      current = FFrame.AnimationName;
      FAnimationNames.push_back(current);
      FAnimation.Sensor = TX3DNode::Create<TTimeSensorNode>(current);
      FAnimation.Coords = TX3DNode::Create<TCoordinateInterpolatorNode>(current + "_Coord");
      FAnimation.TexCoords = TX3DNode::Create<TCoordinateInterpolator2DNode>(current + "_TexCoord");
    }
    // The value is stored for both the start and the end of the frame's time span, so
    // interpolation between them stays constant.
    for (int twice = 0; twice < 2; ++twice) {
      FAnimation.Coords->FdKeyValue->Items().AddArray(quad.Points);
      FAnimation.TexCoords->FdKeyValue->Items().AddArray(quad.TexCoords);
    }
    ++FAnimation.Frames;
  });
  // No later name closes the last animation, so it is finished here.
  FinishAnimation();
}

NodeOwner<TX3DRootNode> TCocos2dLoader::Load() {
  ReadSpriteSheetAnchor(FUrl, FFramesPerSecond, nullptr);
  // No base URL: the atlas is named by its whole URL.
  FRoot = NewModelRoot(std::string());
  std::unique_ptr<TDOMDocument> document;
  ReadXmlDocument(document, FStream);
  // (The document type is named "plist" too.)
  TDOMElement plist = document->DocumentElement();
  if (!plist.IsElementNamed("plist")) Invalid("plist node not found.");
  TDOMElement top = plist.FirstChildElement("dict");
  if (!top) Invalid("plist dictionary node not found.");
  // Both elements are only remembered during the walk, because the metadata must be read first
  // even when the file lists the frames before it.
  TDOMElement frames, metadata;
  bool textures = false;
  ForEachEntry(top, "dict node expected.", [&](const std::string& key, TDOMElement value) {
    if (value.TagNameView() != "dict") Invalid("dict node expected.");
    if (key == "frames") frames = value;
    else if (key == "metadata") metadata = value;
    else if (key == "textures") textures = true;
  });
  // Tested before the metadata, so that a file with "textures" gets this message even when it has
  // no metadata.
  if (textures)
    throw EInvalidCocos2dPlist(Format("Cocos2d plist file \"%s\" - file version 1 is unsupported.", FDisplayUrl));
  if (!metadata) Invalid("metadata dict node not found.");
  ReadMetadata(metadata);
  // A file without a "format" key arrives here with 0 and is also read as format 3.
  if (FFormat != 2 && FFormat != 3) {
    LogWarning(Cocos2dCategory,
               Format("Unsupported format version %d in \"%s\", trying to load with the latest importer (format = 3).",
                      FFormat, FDisplayUrl));
    FFormat = 3;
  }
  if (!frames) Invalid("frames dict node not found.");
  ReadFrames(frames);
  return std::move(FRoot);
}

}  // namespace

NodeOwner<TX3DRootNode> LoadCocos2d(TStream& stream, const std::string& baseUrl) {
  return TCocos2dLoader(stream, baseUrl).Load();
}

}  // namespace ostrel
