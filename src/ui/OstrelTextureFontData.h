// One font at one pixel size as a glyph atlas: a square 8-bit grey image holding every glyph
// once, and the table of where each character's glyph lies in it and how it sits on the
// baseline. Built from a font file through FreeType, or from a table and an atlas made in
// advance (the embedded fonts).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelUnicode.h"
#include "base/OstrelVectors.h"
#include "images/OstrelImages.h"

namespace ostrel {

class TTextureFontData : public TObject {
  OSTREL_CLASS(TTextureFontData, TObject)
public:
  // Where one glyph lies: its left edge at pen.x - X, its bottom row at pen.y - Y; ImageX and
  // ImageY give its bottom-left pixel in the atlas (rows grow upwards).
  struct TGlyph {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t AdvanceX = 0;
    int32_t AdvanceY = 0;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t ImageX = 0;
    uint32_t ImageY = 0;
  };

  // Code point -> glyph (values may be null), enumerated in insertion order. Frees its glyphs
  // when OwnsGlyphs (true after construction).
  class TGlyphDictionary {
  public:
    TGlyphDictionary() = default;
    TGlyphDictionary(const TGlyphDictionary&) = delete;
    TGlyphDictionary& operator=(const TGlyphDictionary&) = delete;
    ~TGlyphDictionary();
    bool OwnsGlyphs = true;
    // Adds or replaces the entry (a replaced owned glyph is freed).
    void Add(uint32_t c, TGlyph* glyph);
    // The glyph of `c`, null when absent (or stored as null).
    TGlyph* Find(uint32_t c) const;
    int64_t Count() const { return static_cast<int64_t>(FOrder.size()); }
    // The entries in insertion order.
    const std::vector<std::pair<uint32_t, TGlyph*>>& Entries() const { return FOrder; }

  private:
    std::unordered_map<uint32_t, size_t> FIndex;
    std::vector<std::pair<uint32_t, TGlyph*>> FOrder;
  };

  // Largest atlas side; a font whose glyphs do not fit raises instead of growing further.
  static constexpr uint32_t MaxAtlasSide = 8192;
  // Largest pixel size accepted from callers.
  static constexpr uint32_t MaxFontSize = 1024;

  // Builds the atlas from the font file at `url` for `characters` (null: codes 32..126; only
  // read) at `size` pixels. A URL that is not a plain printable-ASCII local file name is
  // downloaded into an exclusively created temporary file, removed again right after FreeType
  // opened it (also when it fails). Raises Exception "Cannot create a font with no glyphs",
  // "Font size N is not in the range 1..1024", "Glyphs of font "URL" do not fit ..."; the
  // font manager's and the download's errors propagate.
  TTextureFontData(const std::string& url, uint32_t size, bool antiAliased,
                   const TUnicodeCharList* characters = nullptr);
  // A font from a glyph table and an atlas made in advance (the embedded fonts): takes
  // `glyphs` (its glyphs move into the font data, the emptied dictionary is freed; the first
  // entry enumerated becomes the first existing glyph) and `image` (the atlas, owned by the
  // font data). URL becomes the image's URL; the missing glyph is chosen as for a font file.
  // A null dictionary gives a font without glyphs.
  static std::unique_ptr<TTextureFontData> CreateFromGlyphs(std::unique_ptr<TGlyphDictionary> glyphs,
                                                            std::unique_ptr<TGrayscaleImage> image,
                                                            uint32_t size, bool antiAliased);
  ~TTextureFontData() override;

  // Adds one entry to a dictionary (for the embedded fonts).
  static void AddGlyph(TGlyphDictionary& glyphs, uint32_t c, TGlyph* glyph) { glyphs.Add(c, glyph); }

  // The glyph of `c` (valid while this object lives); null when absent, except that with
  // `useFallback` and UseFallbackGlyph the missing glyph is returned and a warning is logged
  // (the first 10 times, then once "No further warnings ...", then never).
  TGlyph* Glyph(uint32_t c, bool useFallback = true);

  // Measures over the code points of a UTF-8 text, looked up with fallback; decoding stops at
  // the end, at a code point 0 and at a broken sequence's end of text.
  int32_t TextWidth(std::string_view s);
  int32_t TextHeight(std::string_view s);
  int32_t TextHeightBase(std::string_view s);
  TVector2Integer TextMove(std::string_view s);
  int32_t RowHeight();
  int32_t RowHeightBase();
  int32_t Descend();

  const std::string& URL() const { return FURL; }
  bool AntiAliased() const { return FAntiAliased; }
  uint32_t Size() const { return FSize; }
  TGrayscaleImage* Image() const { return FImage.get(); }
  bool UseFallbackGlyph = true;
  // Missing-glyph warnings logged so far.
  int32_t MissingGlyphWarnings() const { return FMissingGlyphWarnings; }

private:
  // CreateFromGlyphs.
  TTextureFontData(std::unique_ptr<TGlyphDictionary> glyphs, std::unique_ptr<TGrayscaleImage> image,
                   uint32_t size, bool antiAliased);
  void StoreGlyph(uint32_t c, TGlyph* g);
  void ChooseMissingGlyph();
  void Measure();

  std::string FURL;
  bool FAntiAliased = true;
  uint32_t FSize = 0;
  std::array<TGlyph*, 256> FGlyphs{};
  std::unique_ptr<TGlyphDictionary> FGlyphsExtra;
  std::unique_ptr<TGrayscaleImage> FImage;
  bool FMeasured = false;
  int32_t FRowHeight = 0, FRowHeightBase = 0, FDescend = 0;
  TGlyph* FFirstExistingGlyph = nullptr;
  uint32_t FFirstExistingGlyphChar = 0;
  TGlyph* FMissingGlyph = nullptr;
  uint32_t FMissingGlyphChar = 0;
  int32_t FMissingGlyphWarnings = 0;
};

}  // namespace ostrel
