// Sprite sheets.
#include "x3d/load/X3DLoadInternalSpriteSheet.h"

#include <algorithm>
#include <cstring>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelPairedScope.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLUtils.h"
#include "x3d/X3DLoadInternalUtils.h"

namespace ostrel {

namespace {

constexpr std::string_view StarlingCategory = "Starling";

// a / b, 0 for b = 0 (an atlas of no size gives no texture coordinates beyond 0).
float Ratio(double a, double b) { return b != 0 ? static_cast<float>(a / b) : 0.0f; }

// A new image of the class of `model`, `width` x `height`, cleared to transparent black.
std::unique_ptr<TOstrelImage> NewImageLike(const TOstrelImage& model, int32_t width, int32_t height) {
  // Create hands back a bare pointer, so it goes straight into the unique_ptr. Taking the class
  // from the model keeps the pixel format of the atlas when a frame is cut out of it.
  std::unique_ptr<TOstrelImage> image(static_cast<TOstrelImage*>(model.ClassInfo().Create(nullptr)));
  // A negative size counts as 0; without the clamp the cast to unsigned would turn -1 into a size
  // of about four billion.
  image->SetSize(static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0)));
  image->Clear(TVector4Byte(0, 0, 0, 0));
  return image;
}

// The animation name of a frame name, by `naming`.
std::string AnimationName(const std::string& frameName, TSpriteAnimationNaming naming) {
  // The extension goes first, as frame names are often file names: "walk_01.png" is handled as
  // "walk_01".
  std::string name = RemoveFileExtension(frameName);
  if (naming == TSpriteAnimationNaming::anStrictUnderscore) {
    // The number must follow the last underscore and there must be text before it: "walk_01" gives
    // "walk", while "walk01", "walk_" and "_5" stay as they are.
    const size_t underscore = name.rfind('_');
    int32_t number;
    if (underscore != std::string::npos && underscore > 0 && underscore + 1 < name.size() &&
        TryStrToInt(std::string_view(name).substr(underscore + 1), number))
      name.erase(underscore);
  } else {
    while (!name.empty() && name.back() >= '0' && name.back() <= '9') name.pop_back();
    // At most one underscore is dropped, after all the digits: "walk_01" and "walk01" both give
    // "walk", and "walk__01" gives "walk_".
    if (!name.empty() && name.back() == '_') name.pop_back();
  }
  // With trailing-number naming a name made of digits alone, such as "007", ends up empty. Frames
  // like this all share the animation "unknown".
  if (name.empty()) {
    LogWarning(StarlingCategory, Format("Incorrect animation name (%s), I set to \"unknown\"", frameName));
    name = "unknown";
  }
  return name;
}

}  // namespace

EOstrelSpriteSheetAtlasToSmall::EOstrelSpriteSheetAtlasToSmall(int32_t maxWidth, int32_t maxHeight,
                                                               int32_t neededWidth, int32_t neededHeight)
    : Exception(Format("Minimum sprite sheet atlas size too small (%d x %d), we need at least %d x %d ", maxWidth,
                       maxHeight, neededWidth, neededHeight)) {}

// --- Frames and animations ----------------------------------------------------------------------

TOstrelSpriteSheetFrame::TOstrelSpriteSheetFrame(TOstrelSpriteSheetAnimation& animation) : FAnimation(animation) {}

// The integer setters below all come through here. They don't check the edit mode, and the sheet
// becomes modified only when the value really changes.
void TOstrelSpriteSheetFrame::SetInt(int32_t& field, int32_t value) { FAnimation.SpriteSheet().SetIntProperty(field, value); }
void TOstrelSpriteSheetFrame::SetXInAtlas(int32_t value) { SetInt(FXInAtlas, value); }
void TOstrelSpriteSheetFrame::SetYInAtlas(int32_t value) { SetInt(FYInAtlas, value); }
void TOstrelSpriteSheetFrame::SetWidthInAtlas(int32_t value) { SetInt(FWidthInAtlas, value); }
void TOstrelSpriteSheetFrame::SetHeightInAtlas(int32_t value) { SetInt(FHeightInAtlas, value); }
void TOstrelSpriteSheetFrame::SetFrameX(int32_t value) { SetInt(FFrameX, value); }
void TOstrelSpriteSheetFrame::SetFrameY(int32_t value) { SetInt(FFrameY, value); }
void TOstrelSpriteSheetFrame::SetFrameWidth(int32_t value) { SetInt(FFrameWidth, value); }
void TOstrelSpriteSheetFrame::SetFrameHeight(int32_t value) { SetInt(FFrameHeight, value); }

void TOstrelSpriteSheetFrame::SetTrimmed(bool value) {
  if (FTrimmed == value) return;
  FTrimmed = value;
  FAnimation.SpriteSheet().MarkModified();
}

// Replaces the picture and makes the frame untrimmed, with the picture's size as both its frame
// size and its atlas size. The place in the atlas is left alone until the atlas is generated
// again.
void TOstrelSpriteSheetFrame::SetFrameImage(const TOstrelImage& image) {
  TOstrelSpriteSheet& sheet = FAnimation.SpriteSheet();
  // Checked before anything is changed, so a read-only sheet throws with the frame still as it
  // was.
  sheet.CheckEditMode();
  FFrameImage = image.MakeCopy();
  const auto width = static_cast<int32_t>(image.Width()), height = static_cast<int32_t>(image.Height());
  SetTrimmed(false);
  SetFrameX(0);
  SetFrameY(0);
  SetFrameWidth(width);
  SetFrameHeight(height);
  SetWidthInAtlas(width);
  SetHeightInAtlas(height);
  // The setters above mark the sheet only when a number changes, so a new picture of the same size
  // would go unnoticed without this call.
  sheet.MarkModified();
}

// The first drawing creates the picture from the current frame size, so FrameWidth and FrameHeight
// have to be set before it. Setting them later doesn't resize a picture that already exists.
void TOstrelSpriteSheetFrame::DrawToFrameImage(const TOstrelImage& source, int32_t x, int32_t y, int32_t sourceX,
                                               int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,
                                               TDrawMode mode) {
  TOstrelSpriteSheet& sheet = FAnimation.SpriteSheet();
  sheet.CheckEditMode();
  if (!FFrameImage) {
    // The size is tested before the allocation, with negative values taken as 0 just as
    // NewImageLike takes them.
    CheckImageByteSize(static_cast<uint32_t>(std::max(FFrameWidth, 0)), static_cast<uint32_t>(std::max(FFrameHeight, 0)),
                       1, TRGBAlphaImage::ClassPixelSize);
    FFrameImage = NewImageLike(TRGBAlphaImage(), FFrameWidth, FFrameHeight);
  }
  FFrameImage->DrawFrom(source, x, y, sourceX, sourceY, sourceWidth, sourceHeight, mode);
  sheet.MarkModified();
}

TOstrelSpriteSheetAnimation::TOstrelSpriteSheetAnimation(TOstrelSpriteSheet& sheet, std::string name)
    : FSheet(sheet), FName(std::move(name)) {}

TOstrelSpriteSheetAnimation::~TOstrelSpriteSheetAnimation() = default;

void TOstrelSpriteSheetAnimation::SetName(const std::string& value) { FSheet.SetStringProperty(FName, value); }

void TOstrelSpriteSheetAnimation::SetFramesPerSecond(float value) {
  if (FFramesPerSecond == value) return;
  FFramesPerSecond = value;
  FSheet.MarkModified();
}

// The frame is held by pointer, so the returned reference stays valid when later frames make the
// list grow.
TOstrelSpriteSheetFrame& TOstrelSpriteSheetAnimation::AddFrame() {
  FSheet.CheckEditMode();
  FFrames.push_back(std::make_unique<TOstrelSpriteSheetFrame>(*this));
  TOstrelSpriteSheetFrame& frame = *FFrames.back();
  FSheet.MarkModified();
  // The event comes last, when the frame is already in the list but still has its default values;
  // the loader, for one, fills it in only after this call returns.
  if (FSheet.OnFrameAdded) FSheet.OnFrameAdded(&frame);
  return frame;
}

// --- The sheet -----------------------------------------------------------------------------------

TOstrelSpriteSheet::TOstrelSpriteSheet(bool editMode) : FEditMode(editMode) {}

TOstrelSpriteSheet::~TOstrelSpriteSheet() = default;

// Loading counts as permission to edit, since the loader fills a read-only sheet through the same
// AddAnimation and AddFrame that the application calls.
void TOstrelSpriteSheet::CheckEditMode() const {
  if (!FEditMode && !FLoading) throw EReadOnlyMode();
}

// The event fires only on a real change of state and after the field is set, so a handler that
// reads the flag sees the new value.
void TOstrelSpriteSheet::SetModified(bool value) {
  if (FModified == value) return;
  FModified = value;
  if (OnModifiedStateChanged) OnModifiedStateChanged(this);
}

// Changes made while loading don't count, so loading by itself doesn't make a sheet modified. This
// matters beyond the flag: Save and ToX3D regenerate the atlas of a modified sheet, and that
// throws when frames have no pictures, as in a sheet loaded read-only.
void TOstrelSpriteSheet::MarkModified() {
  if (!FModified && !FLoading) SetModified(true);
}

void TOstrelSpriteSheet::SetIntProperty(int32_t& field, int32_t value) {
  if (field == value) return;
  field = value;
  MarkModified();
}

void TOstrelSpriteSheet::SetStringProperty(std::string& field, const std::string& value) {
  if (field == value) return;
  field = value;
  MarkModified();
}

TOstrelSpriteSheetAnimation* TOstrelSpriteSheet::FindAnimation(const std::string& name) const {
  for (const auto& animation : FAnimations)
    if (animation->Name() == name) return animation.get();
  return nullptr;
}

// Asking for a name that exists returns that animation, with no event and no change of the
// modified state. Names therefore stay unique among the animations added here, and the loader can
// come back to an earlier animation.
TOstrelSpriteSheetAnimation& TOstrelSpriteSheet::AddAnimation(const std::string& name) {
  CheckEditMode();
  if (TOstrelSpriteSheetAnimation* existing = FindAnimation(name)) return *existing;
  FAnimations.push_back(std::make_unique<TOstrelSpriteSheetAnimation>(*this, name));
  TOstrelSpriteSheetAnimation& animation = *FAnimations.back();
  MarkModified();
  if (OnAnimationAdded) OnAnimationAdded(&animation);
  return animation;
}

// Written out instead of using SetStringProperty because the URL has an event of its own, which
// must stay silent when the value is the same.
void TOstrelSpriteSheet::SetURL(const std::string& value) {
  if (FURL == value) return;
  FURL = value;
  MarkModified();
  if (OnUrlChanged) OnUrlChanged(this);
}

void TOstrelSpriteSheet::SetLoadedAtlasPath(const std::string& value) { SetStringProperty(FLoadedAtlasPath, value); }
void TOstrelSpriteSheet::SetRelativeAtlasPath(const std::string& value) { SetStringProperty(FRelativeAtlasPath, value); }
void TOstrelSpriteSheet::SetAtlasWidth(int32_t value) { SetIntProperty(FAtlasWidth, value); }
void TOstrelSpriteSheet::SetAtlasHeight(int32_t value) { SetIntProperty(FAtlasHeight, value); }
// The maximum size is what RegenerateAtlas packs into, and the generated atlas takes exactly this
// size even when the frames need less. The loader sets it to the size of the loaded atlas.
void TOstrelSpriteSheet::SetMaxAtlasWidth(int32_t value) { SetIntProperty(FMaxAtlasWidth, value); }
void TOstrelSpriteSheet::SetMaxAtlasHeight(int32_t value) { SetIntProperty(FMaxAtlasHeight, value); }

// --- Loading -------------------------------------------------------------------------------------

// Reads one "TextureAtlas" document into a sheet.
class TOstrelSpriteSheetLoader {
public:
  // Frame pictures are cut out only for an editable sheet, which needs them to build its atlas
  // again; a read-only sheet gets by with the rectangles.
  TOstrelSpriteSheetLoader(TOstrelSpriteSheet& sheet, TStream& stream, const std::string& url)
      : FSheet(sheet), FStream(stream), FUrl(url), FDisplayUrl(UrlForDisplay(url)),
        FLoadFrameImages(sheet.EditMode()) {}
  void Load();

private:
  // One <SubTexture> as the file gives it.
  struct TSubTexture {
    // Set at most once, from the URL anchor, before the elements are read. The loader reuses one
    // TSubTexture for every element, and Read overwrites all the other fields.
    TSpriteAnimationNaming Naming = TSpriteAnimationNaming::anStrictUnderscore;
    std::string AnimationName;
    int32_t X = 0, Y = 0, Width = 0, Height = 0;
    int32_t FrameX = 0, FrameY = 0, FrameWidth = 0, FrameHeight = 0;
    bool Trimmed = false;
    void Read(TDOMElement element);
  };
  void AddFrame(TOstrelSpriteSheetAnimation& animation);

  TOstrelSpriteSheet& FSheet;
  TStream& FStream;
  std::string FUrl, FDisplayUrl;
  // The running frame rate: 8 unless the anchor gives another, then replaced by each "fps"
  // attribute that is read. An animation without the attribute takes over the rate of the one
  // before it.
  float FFramesPerSecond = 8;
  int32_t FImageWidth = 0, FImageHeight = 0;
  std::string FAtlasUrl, FRelativeAtlasPath;
  TSubTexture FSubTexture;
  // Decides whether the atlas image stays in memory for cutting out the frames.
  bool FLoadFrameImages;
  bool FStarling = false;
  // Null while the elements are read means that no pictures are wanted; AddFrame chooses its
  // branch by this.
  std::unique_ptr<TOstrelImage> FAtlas;
};

void TOstrelSpriteSheetLoader::TSubTexture::Read(TDOMElement element) {
  // The namespace is spelled out because inside this struct the plain name means the field, which
  // hides the function.
  AnimationName = ostrel::AnimationName(element.AttributeStringRequired("name"), Naming);
  X = element.AttributeIntegerRequired("x");
  Y = element.AttributeIntegerRequired("y");
  Width = element.AttributeIntegerRequired("width");
  Height = element.AttributeIntegerRequired("height");
  FrameX = element.AttributeIntegerDef("frameX", 0);
  FrameY = element.AttributeIntegerDef("frameY", 0);
  // Without frame attributes the whole frame is as large as the stored part, so an untrimmed
  // element needs no special case later.
  FrameWidth = element.AttributeIntegerDef("frameWidth", Width);
  FrameHeight = element.AttributeIntegerDef("frameHeight", Height);
  // Only the presence of frameX counts here, even when its value is 0.
  Trimmed = element.HasAttribute("frameX");
}

void TOstrelSpriteSheetLoader::Load() {
  RegisteredProtocols();  // MIME types by URL
  const std::string mimeType = UrlMimeType(FUrl);
  // The type decides two things: whether the anchor is read for settings, and whether the sheet
  // takes over the URL further down.
  FStarling = mimeType == "application/x-starling-sprite-sheet" || mimeType == "application/xml";
  if (FStarling) ReadSpriteSheetAnchor(FUrl, FFramesPerSecond, &FSubTexture.Naming);

  std::unique_ptr<TDOMDocument> document;
  ReadXmlDocument(document, FStream);
  TDOMElement root = document->DocumentElement();
  Check(root && root.TagNameView() == "TextureAtlas", "Root of OstrelSpriteSheet file must be <TextureAtlas>");
  FRelativeAtlasPath = root.AttributeStringRequired("imagePath");
  // The image path is relative to the folder of the sheet: "data/hero.xml" with imagePath
  // "hero.png" gives "data/hero.png".
  FAtlasUrl = ExtractUrlPath(FUrl) + FRelativeAtlasPath;
  // Both attributes must be there. If just one is given, the sheet counts as unsized and both
  // numbers come from the image.
  const bool sized = root.AttributeInteger("width", FImageWidth) && root.AttributeInteger("height", FImageHeight);
  // Loading the image is avoided when the file gives the size and no frame pictures are wanted.
  if (!sized || FLoadFrameImages) {
    FAtlas = LoadImage(FAtlasUrl);
    if (!sized) {
      FImageWidth = static_cast<int32_t>(FAtlas->Width());
      FImageHeight = static_cast<int32_t>(FAtlas->Height());
    }
    if (!FLoadFrameImages) FAtlas.reset();
  }

  // A Starling sheet keeps its URL empty, which makes the X3D export name the texture by the
  // loaded atlas path instead of building it from the sheet's folder.
  if (!FStarling) FSheet.SetURL(FUrl);
  FSheet.SetLoadedAtlasPath(FAtlasUrl);
  FSheet.SetRelativeAtlasPath(FRelativeAtlasPath);
  FSheet.SetAtlasWidth(FImageWidth);
  FSheet.SetMaxAtlasWidth(FImageWidth);
  FSheet.SetAtlasHeight(FImageHeight);
  FSheet.SetMaxAtlasHeight(FImageHeight);

  TOstrelSpriteSheetAnimation* animation = nullptr;
  std::string previousName;
  for (TDOMNode node = root.FirstChild(); node; node = node.NextSibling()) {
    TDOMElement element = node.AsElement();
    if (!element || element.TagNameView() != "SubTexture") continue;
    FSubTexture.Read(element);
    // Neighbouring elements of one animation skip the lookup. A name that returns after another
    // one, as in walk, run, walk, goes on with the existing animation, and its frame rate is set
    // again.
    if (!animation || FSubTexture.AnimationName != previousName) {
      animation = &FSheet.AddAnimation(FSubTexture.AnimationName);
      previousName = FSubTexture.AnimationName;
      // Read only from the first element of a run of equal names; "fps" on a later element of the
      // run has no effect.
      FFramesPerSecond = element.AttributeSingleDef("fps", FFramesPerSecond);
      animation->SetFramesPerSecond(FFramesPerSecond);
    }
    AddFrame(*animation);
  }
}

void TOstrelSpriteSheetLoader::AddFrame(TOstrelSpriteSheetAnimation& animation) {
  const TSubTexture& s = FSubTexture;
  TOstrelSpriteSheetFrame& frame = animation.AddFrame();
  frame.SetXInAtlas(s.X);
  // The file counts y from the top and the sheet from the bottom. In an atlas 100 high, y 10 with
  // height 20 becomes 100 - 10 - 20 = 70. Save applies the same formula to get back to 10.
  frame.SetYInAtlas(FImageHeight - s.Y - s.Height);
  frame.SetWidthInAtlas(s.Width);
  frame.SetHeightInAtlas(s.Height);
  // Without the image the frame is taken as the file states it, and the offsets of an element
  // without frameX are ignored.
  if (!FAtlas) {
    frame.SetTrimmed(s.Trimmed);
    frame.SetFrameX(s.Trimmed ? s.FrameX : 0);
    frame.SetFrameY(s.Trimmed ? s.FrameY : 0);
    frame.SetFrameWidth(s.Trimmed ? s.FrameWidth : s.Width);
    frame.SetFrameHeight(s.Trimmed ? s.FrameHeight : s.Height);
    return;
  }
  frame.SetFrameX(s.FrameX);
  frame.SetFrameY(s.FrameY);
  frame.SetFrameWidth(s.FrameWidth);
  frame.SetFrameHeight(s.FrameHeight);
  // Where the atlas rectangle lies in the untrimmed frame, rows counted from the bottom.
  const int32_t column = -s.FrameX, row = s.FrameY + s.FrameHeight - s.Height;
  // In this branch the flag follows from where the stored part lies, not from the presence of the
  // attribute.
  const bool trimmed = column != 0 || row != 0;
  frame.SetTrimmed(trimmed);
  const int32_t width = trimmed ? s.FrameWidth : s.Width, height = trimmed ? s.FrameHeight : s.Height;
  // Sizes the file declares are held to what one image may be.
  CheckImageByteSize(static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0)), 1,
                     FAtlas->PixelSize());
  // Written to the field directly, since SetFrameImage would reset the trimming and the atlas size
  // just set. The picture holds the whole frame, with the stripped border as transparent pixels.
  frame.FFrameImage = NewImageLike(*FAtlas, width, height);
  frame.FFrameImage->DrawFrom(*FAtlas, trimmed ? column : 0, trimmed ? row : 0, s.X, frame.YInAtlas(), s.Width,
                              s.Height, TDrawMode::dmOverwrite);
}

// The flag is held for the whole load, which lets the loader pass CheckEditMode and keeps its
// setters from marking the sheet. Existing animations aren't cleared: frames read under a known
// name are appended to it.
void TOstrelSpriteSheet::Load(TStream& stream, const std::string& url) {
  const TPairedScope<bool> loading(FLoading);
  TOstrelSpriteSheetLoader(*this, stream, url).Load();
}

void TOstrelSpriteSheet::Load(const std::string& url) {
  std::unique_ptr<TStream> stream = Download(url);
  Load(*stream, url);
}

// --- Atlas packing -------------------------------------------------------------------------------

std::vector<TOstrelSpriteSheetBasicAtlasGen::TPlace> TOstrelSpriteSheetBasicAtlasGen::Places(int32_t& width,
                                                                                           int32_t& height) {
  // The limit is raised to the widest frame, so a frame too wide for the maximum still gets a
  // place. The excess then shows in the width reported, which Generate tests.
  int32_t rowLimit = FMaxWidth;
  for (int32_t a = 0; a < FSheet.AnimationCount(); ++a)
    for (int32_t f = 0; f < FSheet.Animation(a).FrameCount(); ++f)
      rowLimit = std::max(rowLimit, FSheet.Animation(a).Frame(f).FrameWidth());
  std::vector<TPlace> places;
  // Sums are kept in 64 bits, so many or huge frames can't overflow them before the clamp at the
  // end.
  int64_t x = 0, rowY = 0, tallest = 0, widest = 0;
  for (int32_t a = 0; a < FSheet.AnimationCount(); ++a)
    for (int32_t f = 0; f < FSheet.Animation(a).FrameCount(); ++f) {
      const TOstrelSpriteSheetFrame& frame = FSheet.Animation(a).Frame(f);
      // The test for x > 0 keeps the first frame of a row from starting another row.
      if (x > 0 && x + frame.FrameWidth() > rowLimit) {
        x = 0;
        // A row advances by the tallest frame met so far, not just in that row. With a limit of
        // 100, frames of 60x30, 50x10 and 60x10 land at y 0, 30 and 60, and the height needed is
        // 60 + 30 = 90.
        rowY += tallest;
      }
      places.push_back({static_cast<int32_t>(x), static_cast<int32_t>(rowY)});
      x += frame.FrameWidth();
      widest = std::max(widest, x);
      tallest = std::max<int64_t>(tallest, frame.FrameHeight());
    }
  // At least 1 x 1, even for a sheet without frames.
  width = static_cast<int32_t>(std::clamp<int64_t>(widest, 1, INT32_MAX));
  height = static_cast<int32_t>(std::clamp<int64_t>(rowY + tallest, 1, INT32_MAX));
  return places;
}

// Rows still break at the generator's own maximum width, not at the width given here, so a
// narrower width can fail although other row breaks would fit.
bool TOstrelSpriteSheetBasicAtlasGen::FitsIn(int32_t width, int32_t height) {
  int32_t neededWidth, neededHeight;
  Places(neededWidth, neededHeight);
  return neededWidth <= width && neededHeight <= height;
}

void TOstrelSpriteSheetBasicAtlasGen::NeededSize(int32_t& width, int32_t& height) { Places(width, height); }

void TOstrelSpriteSheetBasicAtlasGen::Generate() {
  // The generated atlas stores every frame whole, border included, so trimming ends here.
  // FrameWidth and FrameHeight stay, as the packing goes by them.
  for (int32_t a = 0; a < FSheet.AnimationCount(); ++a)
    for (int32_t f = 0; f < FSheet.Animation(a).FrameCount(); ++f) {
      TOstrelSpriteSheetFrame& frame = FSheet.Animation(a).Frame(f);
      frame.SetTrimmed(false);
      frame.SetFrameX(0);
      frame.SetFrameY(0);
      frame.SetWidthInAtlas(frame.FrameWidth());
      frame.SetHeightInAtlas(frame.FrameHeight());
    }
  int32_t neededWidth, neededHeight;
  // One place per frame, in the order of animations and frames. The drawing loop below must walk
  // them in the same order, because it pairs them by a running index.
  const std::vector<TPlace> places = Places(neededWidth, neededHeight);
  if (neededWidth > FMaxWidth || neededHeight > FMaxHeight)
    throw EOstrelSpriteSheetAtlasToSmall(FMaxWidth, FMaxHeight, neededWidth, neededHeight);
  auto atlas = std::make_unique<TRGBAlphaImage>(static_cast<uint32_t>(std::max(FMaxWidth, 0)),
                                                static_cast<uint32_t>(std::max(FMaxHeight, 0)));
  atlas->Clear(TVector4Byte(0, 0, 0, 0));
  size_t i = 0;
  for (int32_t a = 0; a < FSheet.AnimationCount(); ++a)
    for (int32_t f = 0; f < FSheet.Animation(a).FrameCount(); ++f, ++i) {
      TOstrelSpriteSheetFrame& frame = FSheet.Animation(a).Frame(f);
      // Places count from the bottom, like the positions the loader sets, so the first row lies at
      // the bottom of the image; Save turns y round for the file.
      frame.SetXInAtlas(places[i].X);
      frame.SetYInAtlas(places[i].Y);
      // A frame without a picture keeps its place, which stays transparent.
      if (const TOstrelImage* image = frame.FrameImage())
        atlas->DrawFrom(*image, places[i].X, places[i].Y, 0, 0, static_cast<int32_t>(image->Width()),
                        static_cast<int32_t>(image->Height()), TDrawMode::dmOverwrite);
    }
  FSheet.FGeneratedAtlas = std::move(atlas);
  FSheet.SetAtlasWidth(FMaxWidth);
  FSheet.SetAtlasHeight(FMaxHeight);
}

void TOstrelSpriteSheet::RegenerateAtlas() {
  // All frames are checked before the generator starts, so this exception leaves the frames and
  // the atlas as they were.
  for (const auto& animation : FAnimations)
    for (int32_t f = 0; f < animation->FrameCount(); ++f)
      if (!animation->Frame(f).FrameImage()) throw ECantRegenerateAtlas();
  TOstrelSpriteSheetBasicAtlasGen(*this, FMaxAtlasWidth, FMaxAtlasHeight).Generate();
}

// --- Saving --------------------------------------------------------------------------------------

void TOstrelSpriteSheet::Save(const std::string& url, bool saveCopy) {
  // Starts false for a sheet without animations, so an unmodified empty sheet doesn't ask for a
  // new atlas below.
  bool framesHaveImages = AnimationCount() > 0;
  for (const auto& animation : FAnimations)
    for (int32_t f = 0; f < animation->FrameCount(); ++f) framesHaveImages &= animation->Frame(f).FrameImage() != nullptr;
  // An unmodified editable sheet is packed too when it has no generated atlas yet, so that an
  // image can be written beside the new file. An unmodified read-only sheet goes on naming the
  // image it was loaded with.
  if (FModified || (!FGeneratedAtlas && FEditMode && framesHaveImages)) RegenerateAtlas();

  std::string imagePath = FRelativeAtlasPath, atlasUrl = FLoadedAtlasPath;
  if (FGeneratedAtlas) {
    // The image takes the name of the sheet file: "data/hero.xml" is saved with "data/hero.png",
    // and the sheet refers to it as "hero.png".
    atlasUrl = DeleteUrlExtension(UrlWithoutAnchor(url)) + ".png";
    imagePath = ExtractUrlName(atlasUrl);
    SaveImage(*FGeneratedAtlas, atlasUrl);
  }

  TDOMDocument document;
  TDOMElement root = document.CreateDocumentElement("TextureAtlas");
  root.AttributeSet("imagePath", imagePath);
  root.AttributeSet("width", IntToStr(FAtlasWidth));
  root.AttributeSet("height", IntToStr(FAtlasHeight));
  for (const auto& animation : FAnimations)
    for (int32_t f = 0; f < animation->FrameCount(); ++f) {
      const TOstrelSpriteSheetFrame& frame = animation->Frame(f);
      TDOMElement element = root.CreateChild("SubTexture");
      // Frames are numbered from 1 after an underscore, as in "walk_1", which the strict naming
      // turns back into "walk" on loading.
      element.AttributeSet("name", Format("%s_%d", animation->Name(), f + 1));
      element.AttributeSet("x", IntToStr(frame.XInAtlas()));
      // The reverse of the flip in the loader, computed in 64 bits so that extreme values can't
      // overflow.
      element.AttributeSet("y", IntToStr(int64_t(FAtlasHeight) - frame.YInAtlas() - frame.HeightInAtlas()));
      element.AttributeSet("width", IntToStr(frame.WidthInAtlas()));
      element.AttributeSet("height", IntToStr(frame.HeightInAtlas()));
      // Left out for an untrimmed frame; Read then falls back to offsets of 0 and the stored size.
      if (frame.Trimmed()) {
        element.AttributeSet("frameX", IntToStr(frame.FrameX()));
        element.AttributeSet("frameY", IntToStr(frame.FrameY()));
        element.AttributeSet("frameWidth", IntToStr(frame.FrameWidth()));
        element.AttributeSet("frameHeight", IntToStr(frame.FrameHeight()));
      }
      // The loader looks for the rate on the first element of an animation only, so one attribute
      // is enough.
      if (f == 0) element.AttributeSet("fps", FloatToStrWithDot(animation->FramesPerSecond()));
    }
  WriteXmlToUrl(document, url);

  // A saved copy leaves the sheet's URL, its paths and its modified flag as they were.
  if (saveCopy) return;
  SetURL(url);
  SetRelativeAtlasPath(imagePath);
  SetLoadedAtlasPath(atlasUrl);
  // Must come last, since each setter above may mark the sheet as modified.
  SetModified(false);
}

// --- Export ----------------------------------------------------------------------------------------

TSpriteQuadNodes AddSpriteQuad(TX3DRootNode& root, NodeOwner<TAbstractX3DTexture2DNode> texture,
                               const TSpriteFrameQuad& quad) {
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>();
  root.FdChildren->Add(shape.get());
  NodeOwner<TAppearanceNode> appearance = TX3DNode::Create<TAppearanceNode>();
  shape->SetAppearance(appearance.get());
  appearance->SetMaterial(TX3DNode::Create<TUnlitMaterialNode>().get());
  // Without repeating, filtering at the border doesn't mix in pixels from the opposite edge of the
  // texture.
  texture->FdRepeatS->SetValue(false);
  texture->FdRepeatT->SetValue(false);
  NodeOwner<TTexturePropertiesNode> properties = TX3DNode::Create<TTexturePropertiesNode>();
  properties->FdMagnificationFilter->SetValue("DEFAULT");
  properties->FdMinificationFilter->SetValue("DEFAULT");
  properties->FdGuiTexture->SetValue(true);
  texture->FdTextureProperties->SetValue(properties.get());
  appearance->SetTexture(texture.get());

  NodeOwner<TTriangleSetNode> geometry = TX3DNode::Create<TTriangleSetNode>();
  shape->SetGeometry(geometry.get());
  // Not solid means that both sides are drawn, so the sprite can also be seen from behind.
  geometry->FdSolid->SetValue(false);
  NodeOwner<TCoordinateNode> coord = TX3DNode::Create<TCoordinateNode>("coord");
  coord->SetPoint(std::span<const TVector3>(quad.Points));
  geometry->SetCoord(coord.get());
  NodeOwner<TTextureCoordinateNode> texCoord = TX3DNode::Create<TTextureCoordinateNode>("texcoord");
  texCoord->SetPoint(std::span<const TVector2>(quad.TexCoords));
  geometry->SetTexCoord(texCoord.get());
  // Bare pointers: the graph owns both nodes, so the result can be used only as long as the graph
  // keeps them.
  return {coord.get(), texCoord.get()};
}

void AddSpriteAnimation(TX3DRootNode& root, NodeOwner<TTimeSensorNode> sensor,
                        NodeOwner<TCoordinateInterpolatorNode> coords,
                        NodeOwner<TCoordinateInterpolator2DNode> texCoords, const TSpriteQuadNodes& quad) {
  root.FdChildren->Add(sensor.get());
  root.FdChildren->Add(texCoords.get());
  root.AddRouteBetween(sensor->EventFraction_changed, texCoords->EventSet_fraction);
  root.AddRouteBetween(texCoords->EventValue_changed, quad.TexCoord->FdPoint);
  // Null when the quad's corners need no animation; then only the texture coordinates are routed.
  if (coords) {
    root.FdChildren->Add(coords.get());
    root.AddRouteBetween(sensor->EventFraction_changed, coords->EventSet_fraction);
    root.AddRouteBetween(coords->EventValue_changed, quad.Coord->FdPoint);
  }
  root.ExportNode(sensor.get());
}

// Values the anchor doesn't give keep what the caller put in, so defaults have to be set before
// the call. With a null `naming` the setting "anim-naming" is reported as unknown.
void ReadSpriteSheetAnchor(const std::string& url, float& framesPerSecond, TSpriteAnimationNaming* naming) {
  TStringStringMap settings;
  UrlAnchorSettings(url, settings);
  const std::string display = UrlForDisplay(url);
  for (const auto& [name, value] : settings) {
    if (name == "fps") {
      framesPerSecond = static_cast<float>(StrToFloatWithDot(value));
    } else if (naming && name == "anim-naming") {
      if (value == "strict-underscore") *naming = TSpriteAnimationNaming::anStrictUnderscore;
      else if (value == "trailing-number") *naming = TSpriteAnimationNaming::anTrailingNumber;
      else LogWarning(StarlingCategory, Format("Unknown anim-naming value (%s) in \"%s\" anchor.", value, display));
    } else {
      LogWarning(StarlingCategory, Format("Unknown setting (%s) in \"%s\" anchor.", name, display));
    }
  }
}

namespace {

// The quad of one frame, with the atlas size.
TSpriteFrameQuad FrameQuad(const TOstrelSpriteSheetFrame& frame, int32_t atlasWidth, int32_t atlasHeight) {
  const double w = frame.WidthInAtlas(), h = frame.HeightInAtlas();
  // The share of the stored part that lies left of the frame's centre, and the share above it; one
  // half each puts an untrimmed frame in the middle of the origin.
  double ax = 0.5, ay = 0.5;
  // The zero tests guard the two divisions below.
  if (frame.Trimmed() && frame.WidthInAtlas() != 0 && frame.HeightInAtlas() != 0) {
    // With frameX -3, frameWidth 20 and a stored width of 10, ax is (-3 + 10) / 10 = 0.7 and the
    // quad runs from -7 to 3. That is columns 3 to 13 of a frame centred at 10, so trimmed frames
    // don't jump during the animation.
    ax = (frame.FrameX() + frame.FrameWidth() / 2) / w;
    ay = (frame.FrameY() + frame.FrameHeight() / 2) / h;
  }
  const auto x0 = static_cast<float>(-w * ax), x1 = static_cast<float>((1 - ax) * w);
  // ay is measured from the top, so it gives the upper edge here, while x takes its share from the
  // left.
  const auto y0 = static_cast<float>(-(1 - ay) * h), y1 = static_cast<float>(ay * h);
  const float left = Ratio(frame.XInAtlas(), atlasWidth), right = Ratio(frame.XInAtlas() + w, atlasWidth);
  const float bottom = Ratio(frame.YInAtlas(), atlasHeight), top = Ratio(frame.YInAtlas() + h, atlasHeight);
  // Two triangles written as six corners without an index. Points and texture coordinates must
  // keep the same order.
  return {{TVector3(x0, y0, 0), TVector3(x1, y0, 0), TVector3(x1, y1, 0), TVector3(x0, y0, 0), TVector3(x1, y1, 0),
           TVector3(x0, y1, 0)},
          {TVector2(left, bottom), TVector2(right, bottom), TVector2(right, top), TVector2(left, bottom),
           TVector2(right, top), TVector2(left, top)}};
}

// Compares bits, so 0 and -0 count as different.
bool SamePoints(const std::array<TVector3, 6>& a, const std::array<TVector3, 6>& b) {
  return std::memcmp(a.data(), b.data(), sizeof(a)) == 0;
}

// Builds the X3D graph of a sheet.
class TOstrelSpriteSheetX3DExporter {
public:
  explicit TOstrelSpriteSheetX3DExporter(TOstrelSpriteSheet& sheet) : FSheet(sheet) {}
  NodeOwner<TX3DRootNode> Export();

private:
  NodeOwner<TAbstractX3DTexture2DNode> Texture() const;
  void ExportAnimation(const TOstrelSpriteSheetAnimation& animation);

  TOstrelSpriteSheet& FSheet;
  NodeOwner<TX3DRootNode> FRoot;
  // Empty until the first frame is exported. The one quad then serves all animations, each of them
  // routed to it.
  TSpriteQuadNodes FQuad;
};

NodeOwner<TAbstractX3DTexture2DNode> TOstrelSpriteSheetX3DExporter::Texture() const {
  // The generated atlas may not exist as a file, so its pixels are copied into the graph.
  if (FSheet.EditMode() && FSheet.GeneratedAtlas()) {
    NodeOwner<TPixelTextureNode> texture = TX3DNode::Create<TPixelTextureNode>();
    texture->FdImage->SetValue(FSheet.GeneratedAtlas()->MakeCopy());
    return texture;
  }
  NodeOwner<TImageTextureNode> texture = TX3DNode::Create<TImageTextureNode>();
  const std::string url =
      FSheet.URL().empty() ? FSheet.LoadedAtlasPath() : ExtractUrlPath(FSheet.URL()) + FSheet.RelativeAtlasPath();
  texture->SetUrl(std::span<const std::string>(&url, 1));
  return texture;
}

void TOstrelSpriteSheetX3DExporter::ExportAnimation(const TOstrelSpriteSheetAnimation& animation) {
  // At least 1, as Export passes over animations without frames; the divisions by n rely on it.
  const int32_t n = animation.FrameCount();
  NodeOwner<TTimeSensorNode> sensor = TX3DNode::Create<TTimeSensorNode>(animation.Name());
  NodeOwner<TCoordinateInterpolatorNode> coords =
      TX3DNode::Create<TCoordinateInterpolatorNode>(animation.Name() + "_Coord");
  NodeOwner<TCoordinateInterpolator2DNode> texCoords =
      TX3DNode::Create<TCoordinateInterpolator2DNode>(animation.Name() + "_TexCoord");
  // Step interpolation holds a frame until the next key; blending would slide the texture window
  // across the atlas.
  coords->Interpolation = TAbstractInterpolatorNode::TInterpolation::inStep;
  texCoords->Interpolation = TAbstractInterpolatorNode::TInterpolation::inStep;
  TSpriteFrameQuad first;
  bool allLikeFirst = true;
  for (int32_t i = 0; i < n; ++i) {
    const TSpriteFrameQuad quad = FrameQuad(animation.Frame(i), FSheet.AtlasWidth(), FSheet.AtlasHeight());
    if (i == 0) first = quad;
    else allLikeFirst = allLikeFirst && SamePoints(quad.Points, first.Points);
    // The first frame of the first animation also gives the quad its initial look, before any
    // sensor runs.
    if (!FQuad.Coord) {
      FRoot->Meta().SetItems("generator", std::string("Ostrel ") + OstrelEngineVersion);
      FRoot->Meta().SetItems("source", ExtractUrlName(FSheet.URL()));
      FQuad = AddSpriteQuad(*FRoot, Texture(), quad);
    }
    coords->FdKeyValue->Items().AddArray(quad.Points);
    texCoords->FdKeyValue->Items().AddArray(quad.TexCoords);
  }
  // The length of one cycle in seconds: 12 frames at 8 per second take 1.5.
  sensor->SetCycleInterval(n / static_cast<double>(animation.FramesPerSecond()));
  for (int32_t i = 0; i < n; ++i) {
    // Four frames get the keys 0, 0.25, 0.5 and 0.75. The last key stays below 1, so the last
    // frame is shown as long as the others.
    const auto key = static_cast<float>(static_cast<double>(i) / n);
    coords->FdKey->Items().Add(key);
    texCoords->FdKey->Items().Add(key);
  }
  if (allLikeFirst) {
    const TVector3List& current = FQuad.Coord->FdPoint->Items();
    if (current.Count() == 6 && std::memcmp(current.L(), first.Points.data(), sizeof(first.Points)) == 0) {
      coords = nullptr;
    } else {
      // One key with the six corners of one frame is enough, as every further key would repeat the
      // same points.
      coords->FdKey->Items().SetCount(1);
      coords->FdKeyValue->Items().SetCount(6);
    }
  }
  AddSpriteAnimation(*FRoot, std::move(sensor), std::move(coords), std::move(texCoords), FQuad);
}

NodeOwner<TX3DRootNode> TOstrelSpriteSheetX3DExporter::Export() {
  // No base URL: the atlas is named by its whole URL.
  FRoot = NewModelRoot(std::string());
  for (int32_t a = 0; a < FSheet.AnimationCount(); ++a)
    if (FSheet.Animation(a).FrameCount() > 0) ExportAnimation(FSheet.Animation(a));
  // FRoot is a member, not a local variable, so without the explicit move it would be copied.
  return std::move(FRoot);
}

}  // namespace

NodeOwner<TX3DRootNode> TOstrelSpriteSheet::ToX3D() {
  // Brings the atlas and the frame positions up to date before they are exported; throws when a
  // frame has no picture.
  if (FModified) RegenerateAtlas();
  return TOstrelSpriteSheetX3DExporter(*this).Export();
}

NodeOwner<TX3DRootNode> LoadOstrelSpriteSheet(TStream& stream, const std::string& baseUrl) {
  // Read-only, so the frames get no pictures and the graph names the atlas by URL. The sheet can
  // therefore go away when this returns.
  TOstrelSpriteSheet sheet(false);
  sheet.Load(stream, baseUrl);
  return sheet.ToX3D();
}

}  // namespace ostrel
