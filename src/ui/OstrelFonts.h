// Fonts: the abstract font every user-interface text goes through (measure, print, print a
// list of lines, wrap), a family of four styled fonts, the font drawn from a glyph atlas
// (TOstrelFont) and the font cut from one image grid (TOstrelBitmapFont). Coordinates are
// window pixels with Y upwards; a printed string's (X, Y) is the left end of its baseline.
// Text is UTF-8; decoding stops at the end, at a code point 0 and never reads past the text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelClassUtils.h"
#include "base/OstrelColors.h"
#include "base/OstrelRectangles.h"
#include "base/OstrelUnicode.h"
#include "base/OstrelVectors.h"
#include "images/OstrelImages.h"
#include "ui/OstrelTextureFontData.h"

namespace ostrel {

class TDrawableImage;

class TOstrelAbstractFont : public TOstrelComponent {
  OSTREL_CLASS(TOstrelAbstractFont, TOstrelComponent)
public:
  // What PushProperties saves.
  struct TSavedProperties {
    float Size = 0;
    uint32_t Outline = 0;
    TOstrelColor OutlineColor;
    bool OutlineHighQuality = false;
    TOstrelImage* TargetImage = nullptr;
  };

  // Registers GLContextClose in the application's GL-context-close list.
  explicit TOstrelAbstractFont(TComponent* owner);
  ~TOstrelAbstractFont() override;

  // RowHeight <- TextHeight("Wy"), RowHeightBase <- TextHeightBase("W"), Descend <-
  // TextHeight("y") - TextHeight("a") (0 when negative).
  virtual void Measure(float& rowHeight, float& rowHeightBase, float& descend);
  // Frees GL resources (nothing here); they are made again on the next print.
  virtual void GLContextClose() {}
  float Size() const { return FSize; }
  // Stores the value (no notification).
  virtual void SetSize(float value);
  virtual bool FontLoaded() = 0;
  virtual void Print(float x, float y, const TOstrelColor& color, std::string_view s) = 0;
  virtual void PrepareResources() {}
  virtual float TextWidth(std::string_view s) = 0;
  virtual float TextHeight(std::string_view s) = 0;
  virtual float TextHeightBase(std::string_view s) = 0;
  virtual TVector2 TextMove(std::string_view s) = 0;
  // The size really used; Size here.
  virtual float EffectiveSize() { return FSize; }

  // Measured once per Size (and again after FontSizeChanged).
  float RowHeight();
  float Descend();

  void PushProperties();
  // Raises Exception "Cannot do TOstrelAbstractFont.PopProperties, stack empty. Every
  // PopProperties should match previous PushProperties" on an empty stack.
  void PopProperties();
  // Forgets the measure and calls the size-change listeners with this font.
  void FontSizeChanged();
  void AddFontSizeChangeNotification(const TNotifyEvent& event);
  void RemoveFontSizeChangeNotification(const TNotifyEvent& event);

  // Wraps so that each line's sum of character widths is at most maxLineWidth (a line's first
  // character is always kept); the break character (tab, LF, CR, space) is dropped.
  void BreakLines(std::string_view s, TStringList& dest, float maxLineWidth);
  void BreakLines(const TStringList& source, TStringList& dest, float maxLineWidth);
  void BreakLines(TStringList& lines, float maxLineWidth, int64_t firstToBreak);
  // The widest line (with html: of the rich text of the lines).
  float MaxTextWidth(const TStringList& lines, bool html = false);
  // Prints the lines, the last one with its baseline at y0, skipping lines outside an active
  // scissor rectangle; with html through a rich text.
  void PrintStrings(float x0, float y0, const TOstrelColor& color, const TStringList& lines, bool html,
                    float lineSpacing, THorizontalPosition alignment = THorizontalPosition::hpLeft);

  // Outline thickness in pixels (0: none), its colour, and 8 stamps instead of 4.
  uint32_t Outline = 0;
  TOstrelColor OutlineColor = Black;
  bool OutlineHighQuality = false;
  // When set, printing draws into this image on the CPU instead of on the screen. Not owned.
  TOstrelImage* TargetImage = nullptr;

private:
  void GLContextCloseEvent(TObject* sender);
  void EnsureMeasured();
  float FMeasuredSize = -1;
  float FMeasuredRowHeight = 0, FMeasuredRowHeightBase = 0, FMeasuredDescend = 0;
  std::vector<TSavedProperties> FPropertiesStack;
  float FSize = 0;
  std::unique_ptr<TNotifyEventList> FSizeChangeNotifications;
};

// Four fonts (regular, bold, italic, bold italic), one of which is chosen per operation by
// UseBold and UseItalic. Never owns its members; a freed member is forgotten.
class TOstrelFontFamily : public TOstrelAbstractFont {
  OSTREL_CLASS(TOstrelFontFamily, TOstrelAbstractFont)
public:
  explicit TOstrelFontFamily(TComponent* owner);
  ~TOstrelFontFamily() override;

  TOstrelAbstractFont* Regular() const { return FMembers[0]; }
  TOstrelAbstractFont* Bold() const { return FMembers[1]; }
  TOstrelAbstractFont* Italic() const { return FMembers[2]; }
  TOstrelAbstractFont* BoldItalic() const { return FMembers[3]; }
  void SetRegular(TOstrelAbstractFont* value) { SetMember(0, value); }
  void SetBold(TOstrelAbstractFont* value) { SetMember(1, value); }
  void SetItalic(TOstrelAbstractFont* value) { SetMember(2, value); }
  void SetBoldItalic(TOstrelAbstractFont* value) { SetMember(3, value); }

  bool UseBold = false;
  bool UseItalic = false;
  // Impose the family's Outline, OutlineColor and OutlineHighQuality on the chosen member.
  bool CustomizeOutline = false;

  // BoldItalic, Bold, Italic (each when wanted and set), else Regular (may be null).
  TOstrelAbstractFont* ChosenMember() const;

  void Measure(float& rowHeight, float& rowHeightBase, float& descend) override;
  void GLContextClose() override;
  bool FontLoaded() override;
  void Print(float x, float y, const TOstrelColor& color, std::string_view s) override;
  void PrepareResources() override;
  float TextWidth(std::string_view s) override;
  float TextHeight(std::string_view s) override;
  float TextHeightBase(std::string_view s) override;
  TVector2 TextMove(std::string_view s) override;
  float EffectiveSize() override;
  TPropertySections PropertySections(const std::string& propertyName) const override;

protected:
  void Notification(TComponent* c, TOperation operation) override;

private:
  void SetMember(int i, TOstrelAbstractFont* value);
  void MemberSizeChanged(TObject* sender);
  bool NeedsPush() const;
  void Apply(TOstrelAbstractFont& member);
  void Restore(TOstrelAbstractFont& member);
  TOstrelAbstractFont* FMembers[4] = {nullptr, nullptr, nullptr, nullptr};
};

// A font drawn from a glyph atlas: built from URL (a font file) through FreeType, or handed
// over by Load. Scales the atlas to Size; can outline; can print into TargetImage.
class TOstrelFont : public TOstrelAbstractFont {
  OSTREL_CLASS(TOstrelFont, TOstrelAbstractFont)
public:
  explicit TOstrelFont(TComponent* owner);
  ~TOstrelFont() override;

  // Replaces the font data (the old one freed when owned). With updateProperties, URL,
  // OptimalSize and AntiAliased follow the data (or their defaults) and Size <- OptimalSize.
  // Ends with FontSizeChanged.
  void Load(TTextureFontData* data, bool ownsData, bool updateProperties);
  TTextureFontData* FontData() const { return FFontData; }

  const std::string& URL() const { return FURL; }
  void SetURL(const std::string& value);
  uint32_t OptimalSize() const { return FOptimalSize; }
  void SetOptimalSize(uint32_t value);
  bool AntiAliased() const { return FAntiAliased; }
  void SetAntiAliased(bool value);
  bool LoadBasicCharacters() const { return FLoadBasicCharacters; }
  void SetLoadBasicCharacters(bool value);
  const std::string& LoadCharacters() const { return FLoadCharacters; }
  void SetLoadCharacters(const std::string& value);

  void GLContextClose() override;
  void SetSize(float value) override;
  bool FontLoaded() override { return FFontData != nullptr; }
  void Print(float x, float y, const TOstrelColor& color, std::string_view s) override;
  void PrepareResources() override;
  float TextWidth(std::string_view s) override;
  float TextHeight(std::string_view s) override;
  float TextHeightBase(std::string_view s) override;
  TVector2 TextMove(std::string_view s) override;
  TPropertySections PropertySections(const std::string& propertyName) const override;

private:
  // Rebuilds the atlas from the published properties. Outside design mode only
  // EFreeTypeLibraryNotFound is caught (logged as a warning); in design mode every error is.
  void Reload();
  float Scale() const;
  bool SmoothScaling() const;
  TTextureFontData* FFontData = nullptr;
  bool FOwnsFontData = false;
  std::unique_ptr<TDrawableImage> FImage;
  TFloatRectangleList FScreenRects, FImageRects;
  std::string FURL;
  uint32_t FOptimalSize = 20;
  bool FAntiAliased = true;
  bool FLoadBasicCharacters = true;
  std::string FLoadCharacters;
};

// A font cut from one image grid of ImageColumns x ImageRows equal cells, starting with the
// space (code 32), rows from the top of the image.
class TOstrelBitmapFont : public TOstrelAbstractFont {
  OSTREL_CLASS(TOstrelBitmapFont, TOstrelAbstractFont)
public:
  explicit TOstrelBitmapFont(TComponent* owner);
  ~TOstrelBitmapFont() override;

  const std::string& ImageUrl() const { return FImageUrl; }
  // Loads the image and sets Size to the cell height. Load errors propagate, except in design
  // mode, where they are logged ("Failed to load image ...") and the font stays unloaded.
  void SetImageUrl(const std::string& value);
  uint32_t ImageColumns() const { return FImageColumns; }
  // 0 raises EInvalidArgument "ImageColumns of a bitmap font must not be 0" (also ImageRows).
  void SetImageColumns(uint32_t value);
  uint32_t ImageRows() const { return FImageRows; }
  void SetImageRows(uint32_t value);
  uint32_t ImageMargin() const { return FImageMargin; }
  void SetImageMargin(uint32_t value);
  float DisplayMargin() const { return FDisplayMargin; }
  void SetDisplayMargin(float value);
  // The loaded grid image (owned), null when none.
  TOstrelImage* Image() const { return FGridImage.get(); }

  uint32_t CellWidth() const;
  uint32_t CellHeight() const;

  void GLContextClose() override;
  void SetSize(float value) override;
  bool FontLoaded() override { return FGridImage != nullptr; }
  void Print(float x, float y, const TOstrelColor& color, std::string_view s) override;
  void PrepareResources() override;
  float TextWidth(std::string_view s) override;
  float TextHeight(std::string_view s) override;
  float TextHeightBase(std::string_view s) override;
  TVector2 TextMove(std::string_view s) override;
  TPropertySections PropertySections(const std::string& propertyName) const override;

private:
  void Unload();
  float Scale() const;
  float ScaledCellWidth() const;
  float ScaledCellHeight() const;
  float ScaledDisplayMargin() const;
  bool SmoothScaling() const;
  std::unique_ptr<TDrawableImage> FImage;
  std::string FImageUrl;
  std::unique_ptr<TOstrelImage> FGridImage;
  uint32_t FImageColumns = 8, FImageRows = 8, FImageMargin = 0;
  float FDisplayMargin = 2.0f;
  TFloatRectangleList FScreenRects, FImageRects;
};

// Registers the published properties and the serialisable classes "Font", "Bitmap Font" and
// "Font Family". Idempotent.
void InitializeOstrelFonts();
void FinalizeOstrelFonts();

}  // namespace ostrel
