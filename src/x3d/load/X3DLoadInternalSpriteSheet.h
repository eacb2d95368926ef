// Sprite sheets in the "TextureAtlas" XML format (the engine's own ".ostrel-sprite-sheet" files
// and Starling's): the reader, the editable sprite-sheet model with its atlas packing, and its
// export as an animated quad.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"
#include "images/OstrelImages.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

class TOstrelSpriteSheet;
class TOstrelSpriteSheetAnimation;
class TOstrelSpriteSheetFrame;

// An animation or a frame was added to a sheet.
using TOstrelSpriteSheetAnimationEvent = TMethod<void(TOstrelSpriteSheetAnimation* Animation)>;
using TOstrelSpriteSheetFrameEvent = TMethod<void(TOstrelSpriteSheetFrame* Frame)>;

// A sheet that is not in edit mode was asked to change outside loading.
class EReadOnlyMode : public Exception {
public:
  EReadOnlyMode() : Exception("Can't edit spritesheet in read only state (reload in edit mode).") {}
  const char* ClassName() const noexcept override { return "EReadOnlyMode"; }
};
// The atlas cannot be regenerated: a frame has no image.
class ECantRegenerateAtlas : public Exception {
public:
  ECantRegenerateAtlas() : Exception("Frames images not loaded can't regenerate atlas.") {}
  const char* ClassName() const noexcept override { return "ECantRegenerateAtlas"; }
};
// The frames do not fit the largest atlas allowed.
class EOstrelSpriteSheetAtlasToSmall : public Exception {
public:
  EOstrelSpriteSheetAtlasToSmall(int32_t maxWidth, int32_t maxHeight, int32_t neededWidth, int32_t neededHeight);
  const char* ClassName() const noexcept override { return "EOstrelSpriteSheetAtlasToSmall"; }
};

// One frame of an animation: its rectangle in the atlas (pixels, y counted from the atlas
// image's bottom), its trimming (the offsets and the untrimmed size as the file gives them) and,
// in edit mode, its image. Setting a different value marks the sheet modified.
class TOstrelSpriteSheetFrame {
public:
  explicit TOstrelSpriteSheetFrame(TOstrelSpriteSheetAnimation& animation);
  TOstrelSpriteSheetFrame(const TOstrelSpriteSheetFrame&) = delete;
  TOstrelSpriteSheetFrame& operator=(const TOstrelSpriteSheetFrame&) = delete;

  TOstrelSpriteSheetAnimation& Animation() const { return FAnimation; }

  int32_t XInAtlas() const { return FXInAtlas; }
  void SetXInAtlas(int32_t value);
  int32_t YInAtlas() const { return FYInAtlas; }
  void SetYInAtlas(int32_t value);
  int32_t WidthInAtlas() const { return FWidthInAtlas; }
  void SetWidthInAtlas(int32_t value);
  int32_t HeightInAtlas() const { return FHeightInAtlas; }
  void SetHeightInAtlas(int32_t value);
  bool Trimmed() const { return FTrimmed; }
  void SetTrimmed(bool value);
  int32_t FrameX() const { return FFrameX; }
  void SetFrameX(int32_t value);
  int32_t FrameY() const { return FFrameY; }
  void SetFrameY(int32_t value);
  int32_t FrameWidth() const { return FFrameWidth; }
  void SetFrameWidth(int32_t value);
  int32_t FrameHeight() const { return FFrameHeight; }
  void SetFrameHeight(int32_t value);

  // The image of the whole untrimmed frame (owned), null when not loaded.
  const TOstrelImage* FrameImage() const { return FFrameImage.get(); }
  // Takes a copy of `image` as the frame's image: the frame becomes untrimmed, of the image's
  // size. Raises EReadOnlyMode outside edit mode and loading.
  void SetFrameImage(const TOstrelImage& image);
  // Draws the rectangle (sourceX, sourceY, sourceWidth, sourceHeight) of `source` onto the
  // frame's image with its left-bottom pixel at (x, y), as TOstrelImage::DrawFrom does (a frame
  // without image gets a transparent RGBA one of FrameWidth x FrameHeight first). Raises
  // EReadOnlyMode outside edit mode and loading.
  void DrawToFrameImage(const TOstrelImage& source, int32_t x, int32_t y, int32_t sourceX, int32_t sourceY,
                        int32_t sourceWidth, int32_t sourceHeight, TDrawMode mode = TDrawMode::dmOverwrite);

private:
  friend class TOstrelSpriteSheetLoader;
  void SetInt(int32_t& field, int32_t value);

  TOstrelSpriteSheetAnimation& FAnimation;
  int32_t FXInAtlas = 0, FYInAtlas = 0, FWidthInAtlas = 0, FHeightInAtlas = 0;
  bool FTrimmed = false;
  int32_t FFrameX = 0, FFrameY = 0, FFrameWidth = 0, FFrameHeight = 0;
  std::unique_ptr<TOstrelImage> FFrameImage;
};

// A named run of frames played at FramesPerSecond.
class TOstrelSpriteSheetAnimation {
public:
  TOstrelSpriteSheetAnimation(TOstrelSpriteSheet& sheet, std::string name);
  TOstrelSpriteSheetAnimation(const TOstrelSpriteSheetAnimation&) = delete;
  TOstrelSpriteSheetAnimation& operator=(const TOstrelSpriteSheetAnimation&) = delete;
  ~TOstrelSpriteSheetAnimation();

  TOstrelSpriteSheet& SpriteSheet() const { return FSheet; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& value);
  // 8 at creation.
  float FramesPerSecond() const { return FFramesPerSecond; }
  void SetFramesPerSecond(float value);

  int32_t FrameCount() const { return static_cast<int32_t>(FFrames.size()); }
  TOstrelSpriteSheetFrame& Frame(int32_t index) const { return *FFrames.at(static_cast<size_t>(index)); }
  // Appends a new frame (all values 0, no image) and fires the sheet's OnFrameAdded. Raises
  // EReadOnlyMode outside edit mode and loading.
  TOstrelSpriteSheetFrame& AddFrame();

private:
  TOstrelSpriteSheet& FSheet;
  std::string FName;
  float FFramesPerSecond = 8;
  std::vector<std::unique_ptr<TOstrelSpriteSheetFrame>> FFrames;
};

// A sprite sheet: its animations and the atlas they are cut from. In edit mode (given at
// creation) animations and frames may be added and changed, the frames keep their images and
// the atlas can be packed anew from them (RegenerateAtlas) and saved (Save); otherwise only
// loading changes it. Events fire after the change.
class TOstrelSpriteSheet : public TObject {
  OSTREL_CLASS(TOstrelSpriteSheet, TObject)
public:
  explicit TOstrelSpriteSheet(bool editMode);
  ~TOstrelSpriteSheet() override;

  bool EditMode() const { return FEditMode; }
  // Whether something changed since loading or saving.
  bool Modified() const { return FModified; }
  // True while Load runs.
  bool Loading() const { return FLoading; }

  int32_t AnimationCount() const { return static_cast<int32_t>(FAnimations.size()); }
  TOstrelSpriteSheetAnimation& Animation(int32_t index) const { return *FAnimations.at(static_cast<size_t>(index)); }
  // The first animation named `name`; null when none.
  TOstrelSpriteSheetAnimation* FindAnimation(const std::string& name) const;
  // A new animation named `name` (firing OnAnimationAdded), or the existing one of that name.
  // Raises EReadOnlyMode outside edit mode and loading.
  TOstrelSpriteSheetAnimation& AddAnimation(const std::string& name);

  // The sprite-sheet file (own-format files only; "" for Starling files and new sheets).
  const std::string& URL() const { return FURL; }
  void SetURL(const std::string& value);
  // The atlas image's full URL, and "imagePath" as the file writes it.
  const std::string& LoadedAtlasPath() const { return FLoadedAtlasPath; }
  void SetLoadedAtlasPath(const std::string& value);
  const std::string& RelativeAtlasPath() const { return FRelativeAtlasPath; }
  void SetRelativeAtlasPath(const std::string& value);
  // The current atlas size, and the size of a regenerated atlas (1024 x 1024 at creation;
  // loading sets both to the atlas size).
  int32_t AtlasWidth() const { return FAtlasWidth; }
  void SetAtlasWidth(int32_t value);
  int32_t AtlasHeight() const { return FAtlasHeight; }
  void SetAtlasHeight(int32_t value);
  int32_t MaxAtlasWidth() const { return FMaxAtlasWidth; }
  void SetMaxAtlasWidth(int32_t value);
  int32_t MaxAtlasHeight() const { return FMaxAtlasHeight; }
  void SetMaxAtlasHeight(int32_t value);
  // The atlas made by RegenerateAtlas (owned); null before.
  const TOstrelImage* GeneratedAtlas() const { return FGeneratedAtlas.get(); }

  TNotifyEvent OnUrlChanged;
  TNotifyEvent OnModifiedStateChanged;
  TOstrelSpriteSheetAnimationEvent OnAnimationAdded;
  TOstrelSpriteSheetFrameEvent OnFrameAdded;

  // Reads the file in `stream` (from its position; the caller owns the stream) whose URL is
  // `url` (its anchor may hold settings; relative paths resolve against it), adding its
  // animations; in edit mode the atlas image is loaded and each frame gets its image. A
  // Starling file (MIME type "application/x-starling-sprite-sheet" or "application/xml") reads
  // the anchor settings "fps" and "anim-naming". Raises ECheckFailed "Root of OstrelSpriteSheet
  // file must be <TextureAtlas>", EDOMAttributeMissing for a missing required attribute,
  // EXMLReadError, and the errors of loading the atlas image when it is needed.
  void Load(TStream& stream, const std::string& url);
  // The same from the URL (downloaded).
  void Load(const std::string& url);

  // The sheet as an X3D graph (the caller owns it): the atlas regenerated first when the sheet
  // is modified, then one quad whose coordinates and texture coordinates each animation drives
  // through a TimeSensor (named and exported by the animation's name) and step interpolators.
  NodeOwner<TX3DRootNode> ToX3D();

  // Packs every frame's image into a new atlas of MaxAtlasWidth x MaxAtlasHeight (the frames
  // become untrimmed). Raises ECantRegenerateAtlas when a frame has no image and
  // EOstrelSpriteSheetAtlasToSmall when the frames do not fit.
  void RegenerateAtlas();

  // Writes the sheet to `url`: the atlas (regenerated when the sheet is modified or has none
  // yet and the frames have their images) as a PNG beside it, named after it, then the
  // "TextureAtlas" document, each frame a <SubTexture> named by its animation, "_" and its
  // number from 1, each animation's first frame with its "fps". Both go by the safe-save road;
  // failures raise its errors (EImageSaveError, ESaveError). Unless `saveCopy`, the sheet then
  // has that URL and that atlas, and is not modified.
  void Save(const std::string& url, bool saveCopy = false);

private:
  friend class TOstrelSpriteSheetAnimation;
  friend class TOstrelSpriteSheetFrame;
  friend class TOstrelSpriteSheetLoader;
  friend class TOstrelSpriteSheetBasicAtlasGen;
  // Raises EReadOnlyMode unless EditMode or Loading.
  void CheckEditMode() const;
  // Modified := true (firing OnModifiedStateChanged) unless it is set or the sheet loads.
  void MarkModified();
  void SetModified(bool value);
  void SetIntProperty(int32_t& field, int32_t value);
  void SetStringProperty(std::string& field, const std::string& value);

  bool FEditMode;
  bool FModified = false;
  bool FLoading = false;
  std::vector<std::unique_ptr<TOstrelSpriteSheetAnimation>> FAnimations;
  std::string FURL, FLoadedAtlasPath, FRelativeAtlasPath;
  int32_t FAtlasWidth = 0, FAtlasHeight = 0;
  int32_t FMaxAtlasWidth = 1024, FMaxAtlasHeight = 1024;
  std::unique_ptr<TOstrelImage> FGeneratedAtlas;
};

// The packing of a sheet's frames into an atlas of at most a given size.
class TOstrelSpriteSheetAbstractAtlasGen {
public:
  TOstrelSpriteSheetAbstractAtlasGen(TOstrelSpriteSheet& sheet, int32_t maxWidth, int32_t maxHeight)
      : FSheet(sheet), FMaxWidth(maxWidth), FMaxHeight(maxHeight) {}
  virtual ~TOstrelSpriteSheetAbstractAtlasGen() = default;

  // Whether the frames fit `width` x `height`.
  virtual bool FitsIn(int32_t width, int32_t height) = 0;
  // The size the frames need when the atlas may be MaxWidth x MaxHeight (each at least 1).
  virtual void NeededSize(int32_t& width, int32_t& height) = 0;
  // Places the frames, draws the atlas and gives it to the sheet.
  virtual void Generate() = 0;

protected:
  TOstrelSpriteSheet& FSheet;
  int32_t FMaxWidth, FMaxHeight;
};

// Rows filled left to right in animation and frame order: a frame that would pass the row
// limit (MaxWidth, or the widest frame when wider) starts a new row at x 0, above the previous
// rows by the height of the tallest frame placed so far. Every frame is made untrimmed first.
class TOstrelSpriteSheetBasicAtlasGen : public TOstrelSpriteSheetAbstractAtlasGen {
public:
  using TOstrelSpriteSheetAbstractAtlasGen::TOstrelSpriteSheetAbstractAtlasGen;
  bool FitsIn(int32_t width, int32_t height) override;
  void NeededSize(int32_t& width, int32_t& height) override;
  // Raises EOstrelSpriteSheetAtlasToSmall when the frames do not fit MaxWidth x MaxHeight;
  // otherwise the frames take their places and the sheet gets a new RGBA atlas of MaxWidth x
  // MaxHeight, transparent black but for the frame images, and that size.
  void Generate() override;

private:
  struct TPlace {
    int32_t X, Y;
  };
  // The place of each frame in order, and the size needed.
  std::vector<TPlace> Places(int32_t& width, int32_t& height);
};

// Reads a sprite sheet (`stream` from its position, owned by the caller; `baseUrl` its URL,
// whose anchor may hold settings) into a new root (the caller owns it): the sheet loaded
// without edit mode, then ToX3D. Raises as TOstrelSpriteSheet::Load.
NodeOwner<TX3DRootNode> LoadOstrelSpriteSheet(TStream& stream, const std::string& baseUrl);

// --- Shared with the Cocos2d reader -------------------------------------------------------------

// The six corners (two triangles) and texture coordinates of one frame's quad.
struct TSpriteFrameQuad {
  std::array<TVector3, 6> Points;
  std::array<TVector2, 6> TexCoords;
};

// The quad's nodes that the animations drive.
struct TSpriteQuadNodes {
  TCoordinateNode* Coord = nullptr;
  TTextureCoordinateNode* TexCoord = nullptr;
};

// Adds to `root` the shape of the sprite-sheet readers: a Shape whose Appearance has an
// UnlitMaterial and `texture` (repeatS and repeatT FALSE, a TextureProperties with
// magnificationFilter and minificationFilter "DEFAULT" and guiTexture TRUE) and whose
// TriangleSet (solid FALSE) has a Coordinate "coord" and a TextureCoordinate "texcoord" holding
// `quad`.
TSpriteQuadNodes AddSpriteQuad(TX3DRootNode& root, NodeOwner<TAbstractX3DTexture2DNode> texture,
                               const TSpriteFrameQuad& quad);

// Adds one animation to `root`: `sensor` (exported by its name), `texCoords` and, when given,
// `coords` as children, with the routes from the sensor's fraction_changed to the
// interpolators' set_fraction and from their value_changed to the quad's nodes.
void AddSpriteAnimation(TX3DRootNode& root, NodeOwner<TTimeSensorNode> sensor,
                        NodeOwner<TCoordinateInterpolatorNode> coords,
                        NodeOwner<TCoordinateInterpolator2DNode> texCoords, const TSpriteQuadNodes& quad);

// How animation names are made from frame names.
enum class TSpriteAnimationNaming { anStrictUnderscore, anTrailingNumber };

// Reads the settings of the anchor of `url`: "fps" into `framesPerSecond` and, when `naming` is
// given, "anim-naming" ("strict-underscore" or "trailing-number"). Any other setting logs
// (category "Starling") "Unknown setting (NAME) in "URL" anchor.", an unknown naming "Unknown
// anim-naming value (VALUE) in "URL" anchor.". A bad number raises EConvertError.
void ReadSpriteSheetAnchor(const std::string& url, float& framesPerSecond, TSpriteAnimationNaming* naming);

}  // namespace ostrel
