/*
 * Turns a font file into a glyph atlas, or adopts a ready table and atlas, and measures text from
 * the resulting glyph records. The file constructor works in two passes: it renders all requested
 * characters and keeps their bitmaps, then picks an atlas side from the largest one and copies
 * them in. Glyph records are raw pointers owned by two stores, an array for codes up to 255 and a
 * dictionary above that, and StoreGlyph is the way into both. The missing glyph is an alias into
 * those stores, chosen last, once they are filled. Text measures walk UTF-8 through one shared
 * helper and look glyphs up with fallback, so measuring can log warnings.
 */
#include "ui/OstrelTextureFontData.h"

#include <algorithm>
#include <random>

#include "base/OstrelLog.h"
#include "files/OstrelDownload.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelUriUtils.h"
#include "ui/OstrelInternalFreeType.h"

namespace ostrel {

namespace {

// Removes the temporary copy of a downloaded font however the loading ends.
// The copy lives in a private directory created exclusively for it.
struct TTemporaryFontFile {
  // Both names are filled step by step, so the destructor tests each one: after a failed download
  // both are still empty and nothing is removed. The file goes first because a directory must be
  // empty to be removed.
  std::string Directory;
  std::string FileName;
  ~TTemporaryFontFile() {
    if (!FileName.empty()) DeleteFileChecked(FileName, true);
    if (!Directory.empty()) RemoveDir(ExcludeTrailingPathDelimiter(Directory));
  }
};

// An empty string passes, which is why the callers test for emptiness separately.
bool IsPrintableAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 32 || c > 126) return false;
  return true;
}

// The character is rendered as a one-character string, so the result can hold no bitmap or
// several; the caller must check Count before it uses Bitmaps[0].
std::unique_ptr<TStringBitMaps> RenderCharacter(int fontIndex, uint32_t c, uint32_t size, bool antiAliased) {
  std::string text = UnicodeToUTF8(c);
  TFontManager& m = FontManager();
  return antiAliased ? m.GetStringGray(fontIndex, text, static_cast<int>(size))
                     : m.GetString(fontIndex, text, static_cast<int>(size));
}

}  // namespace

TTextureFontData::TGlyphDictionary::~TGlyphDictionary() {
  if (OwnsGlyphs)
    for (auto& e : FOrder) delete e.second;
}

// FIndex maps a code to its position in FOrder, so entries must not be removed or reordered there.
// Replacing a glyph keeps the position of the first insertion.
void TTextureFontData::TGlyphDictionary::Add(uint32_t c, TGlyph* glyph) {
  auto it = FIndex.find(c);
  if (it != FIndex.end()) {
    TGlyph*& slot = FOrder[it->second].second;
    // Adding the same pointer again must not free it, or the slot would keep a dangling glyph.
    if (OwnsGlyphs && slot != glyph) delete slot;
    slot = glyph;
    return;
  }
  // The size before the append is the position that the new entry gets on the next line, so these
  // two lines cannot be swapped.
  FIndex.emplace(c, FOrder.size());
  FOrder.emplace_back(c, glyph);
}

TTextureFontData::TGlyph* TTextureFontData::TGlyphDictionary::Find(uint32_t c) const {
  auto it = FIndex.find(c);
  return it == FIndex.end() ? nullptr : FOrder[it->second].second;
}

TTextureFontData::TTextureFontData(const std::string& url, uint32_t size, bool antiAliased,
                                   const TUnicodeCharList* characters)
    : FURL(url), FAntiAliased(antiAliased), FSize(size), FGlyphsExtra(std::make_unique<TGlyphDictionary>()) {
  try {
    if (size == 0 || size > MaxFontSize)
      throw Exception(Format("Font size %d of font \"%s\" is not in the range 1..%d", size, UrlForDisplay(url),
                             MaxFontSize));
    TFontManager& manager = FontManager();
    manager.Resolution = 0;

    std::string fileName = UrlToFileName(url);
    int fontIndex;
    {
      // The inner block ends the life of the temporary copy as soon as the font has been
      // requested, long before the atlas is built, and also when any step inside throws.
      TTemporaryFontFile temporary;
      if (fileName.empty() || !IsPrintableAscii(fileName)) {
        std::unique_ptr<TStream> stream = Download(url);
        temporary.Directory = TempFilePrefix();
        std::string ext = ExtractFileExt(url);
        // The extension comes from the URL and becomes part of a file name, so one with a slash or
        // with characters outside printable ASCII gives way to ".ttf".
        if (ext.empty() || !IsPrintableAscii(ext) || ext.find('/') != std::string::npos) ext = ".ttf";
        std::random_device random;
        temporary.FileName = temporary.Directory + "cache_font_" +
                             IntToStr(std::uniform_int_distribution<int32_t>(0, 2147483646)(random)) + ext;
        LogLine(Format("Loading font through a temporary file \"%s\"", temporary.FileName));
        StreamSaveToFile(*stream, temporary.FileName);
        fileName = temporary.FileName;
      } else if (FileExists(fileName)) {
        // FreeType opens the file by name itself: what is not a regular file (a FIFO would
        // block that open for good) is refused here first, without waiting.
        const TFileStream regular(fileName, fmOpenRead);
      }
      // A temporary copy never shares the face of an earlier file that had the same name.
      fontIndex = manager.RequestFont(fileName, 0, temporary.FileName.empty());
    }

    // Declared outside the test because `characters` may point to it until the end of the
    // constructor.
    TUnicodeCharList ownList;
    if (!characters) {
      for (uint32_t c = 32; c <= 126; ++c) ownList.Add(c);
      characters = &ownList;
    }

    // Runs parallel to `characters` by index; an entry stays null where no usable glyph was
    // rendered. The bitmaps must outlive the first pass because the cell size is known only after
    // it.
    std::vector<std::unique_ptr<TStringBitMaps>> bitmaps(static_cast<size_t>(characters->Count()));
    int64_t count = 0;
    uint32_t maxWidth = 0, maxHeight = 0;
    for (int64_t i = 0; i < characters->Count(); ++i) {
      uint32_t c = (*characters)[i];
      std::string ch = UnicodeToUTF8(c);
      TGlyph* g = nullptr;
      std::unique_ptr<TStringBitMaps> b = RenderCharacter(fontIndex, c, FSize, FAntiAliased);
      if (b->Count() == 0) {
        LogWarning("Font", Format("Font \"%s\" does not contain glyph for character \"%s\" (index %d)", FURL, ch, c));
      } else {
        if (b->Count() > 1)
          LogWarning("Font", Format("Font \"%s\" contains a sequence of glyphs (more than a single glyph) for a "
                                    "single character \"%s\" (index %d)",
                                    FURL, ch, c));
        const TFontBitmap& f = b->Bitmaps[0];
        if (f.Width < 0 || f.Height < 0) {
          LogWarning("Font", Format("Font \"%s\" contains a glyphs with Width or Height < 0 for character \"%s\" "
                                    "(index %d)",
                                    FURL, ch, c));
        } else {
          g = new TGlyph;
          g->Width = static_cast<uint32_t>(f.Width);
          g->Height = static_cast<uint32_t>(f.Height);
          // The signs turn the bitmap's offsets into the TGlyph convention. The bitmap's Y counts
          // downwards to its top row: with Height 10 and f.Y -7 the result is 2, so the bottom row
          // lies two pixels below the baseline.
          g->X = -f.X;
          g->Y = f.Height - 1 + f.Y;
          // The shift divides by 1024 and drops the fraction: 10752 (10.5 pixels) becomes 10.
          g->AdvanceX = f.AdvanceX >> 10;
          g->AdvanceY = f.AdvanceY >> 10;
          // `f` stays valid after the move, since the bitmap object itself does not change its
          // address.
          bitmaps[static_cast<size_t>(i)] = std::move(b);
        }
      }
      // From here the glyph belongs to the font data, and the catch block below frees it on a
      // later failure. A null is stored too and reads back as absent.
      StoreGlyph(c, g);
      if (g) {
        if (!FFirstExistingGlyph) {
          FFirstExistingGlyph = g;
          FFirstExistingGlyphChar = c;
        }
        ++count;
        maxWidth = std::max(maxWidth, g->Width);
        maxHeight = std::max(maxHeight, g->Height);
      } else {
        LogWarning(Format("Font \"%s\" does not contain requested character %s (Unicode number %d)",
                          UrlForDisplay(FURL), ch, c));
      }
    }
    if (count == 0) throw Exception("Cannot create a font with no glyphs");

    // Two blank pixels per cell separate neighbouring glyphs. They also keep the divisors below
    // above zero when every glyph is empty, as for a lone space.
    maxWidth += 2;
    maxHeight += 2;
    uint64_t side = 8;
    // Counts whole cells per column and row. For 95 glyphs in cells of 12x18, side 128 holds 7 *
    // 10 = 70, which is too few, and 256 holds 14 * 21 = 294. A side smaller than a cell gives 0
    // and keeps growing.
    while (uint64_t(side / maxHeight) * uint64_t(side / maxWidth) < uint64_t(count)) {
      side *= 2;
      if (side > MaxAtlasSide)
        throw Exception(Format("Glyphs of font \"%s\" (%d glyphs of at most %dx%d pixels with padding) do not fit "
                               "into a font texture of %dx%d",
                               UrlForDisplay(FURL), count, maxWidth, maxHeight, MaxAtlasSide, MaxAtlasSide));
    }
    const uint32_t s = static_cast<uint32_t>(side);
    LogLine("Font", Format("Creating image %dx%d to store glyphs of font \"%s\" (%d glyphs, max glyph size "
                           "(including %d pixel padding) is %dx%d)",
                           s, s, FURL, count, 2, maxWidth, maxHeight));
    FImage = std::make_unique<TGrayscaleImage>(s, s);
    // The copy below skips the padding and the unset bits of one-bit glyphs, so the pixels must
    // start at zero.
    FImage->Clear(uint8_t(0));
    FImage->TreatAsAlpha = true;
    FImage->SetURL(FURL + Format("[font converted to a texture, size: %d, anti-aliased: %s]", FSize,
                                 FAntiAliased ? "True" : "False"));

    uint32_t x = 0, y = 0;
    for (int64_t i = 0; i < characters->Count(); ++i) {
      // Looked up without fallback, so that an absent character takes no cell and does not use up
      // one of the limited warnings.
      TGlyph* g = Glyph((*characters)[i], false);
      const TStringBitMaps* b = bitmaps[static_cast<size_t>(i)].get();
      if (!g || !b) continue;
      g->ImageX = x;
      g->ImageY = y;
      const TFontBitmap& f = b->Bitmaps[0];
      for (int32_t r = 0; r < f.Height; ++r) {
        // Source rows run from the top and atlas rows from the bottom, so row 0 of a glyph of
        // height 10 lands at y + 9.
        uint8_t* row = FImage->PixelPtr(x, y + static_cast<uint32_t>(f.Height - 1 - r));
        const uint8_t* src = f.Data.data() + size_t(r) * size_t(f.Pitch);
        for (int32_t c = 0; c < f.Width; ++c) {
          // Grey bitmaps have one byte per pixel, the others one bit, highest bit first: column 10
          // is tested in byte 1 with mask 0x20. Columns beyond the pitch stay blank.
          if (b->Grey) {
            if (c < f.Pitch) row[c] = src[c];
          } else if (c / 8 < f.Pitch && (src[c / 8] & (0x80 >> (c % 8)))) {
            row[c] = 255;
          }
        }
      }
      x += maxWidth;
      // Starts a new row when another cell would not fit whole, matching the division that chose
      // the side: with side 256 and width 12, x reaches 252 after 21 cells and wraps.
      if (x + maxWidth > s) {
        x = 0;
        y += maxHeight;
      }
    }
    ChooseMissingGlyph();
  } catch (...) {
    // A constructor that throws never gets its destructor run, so the raw pointers in FGlyphs must
    // be freed here.
    FGlyphsExtra.reset();
    for (TGlyph*& g : FGlyphs) {
      delete g;
      g = nullptr;
    }
    throw;
  }
}

// The constructor is private, out of reach for make_unique, hence the plain new.
std::unique_ptr<TTextureFontData> TTextureFontData::CreateFromGlyphs(std::unique_ptr<TGlyphDictionary> glyphs,
                                                                    std::unique_ptr<TGrayscaleImage> image,
                                                                    uint32_t size, bool antiAliased) {
  return std::unique_ptr<TTextureFontData>(
      new TTextureFontData(std::move(glyphs), std::move(image), size, antiAliased));
}

// FURL is declared before FImage and so is initialised first, reading the URL before the image is
// moved away.
TTextureFontData::TTextureFontData(std::unique_ptr<TGlyphDictionary> given, std::unique_ptr<TGrayscaleImage> image,
                                   uint32_t size, bool antiAliased)
    : FURL(image ? image->URL() : std::string()), FAntiAliased(antiAliased), FSize(size),
      FGlyphsExtra(std::make_unique<TGlyphDictionary>()), FImage(std::move(image)) {
  if (given) {
    try {
      for (const auto& [c, g] : given->Entries()) {
        StoreGlyph(c, g);
        if (!FFirstExistingGlyph && g) {
          FFirstExistingGlyph = g;
          FFirstExistingGlyphChar = c;
        }
      }
    } catch (...) {
      // The given dictionary still owns every glyph and frees them.
      FGlyphsExtra->OwnsGlyphs = false;
      throw;
    }
    // Ownership changes hands in one step after all glyphs are stored; until then the given
    // dictionary is the one to free them.
    given->OwnsGlyphs = false;
  }
  ChooseMissingGlyph();
}

TTextureFontData::~TTextureFontData() {
  FGlyphsExtra.reset();
  for (TGlyph* g : FGlyphs) delete g;
}

// Takes ownership and frees a glyph stored earlier for the same code. Code 233 goes to the array,
// 322 to the dictionary.
void TTextureFontData::StoreGlyph(uint32_t c, TGlyph* g) {
  if (c <= 255) {
    delete FGlyphs[c];
    FGlyphs[c] = g;
  } else {
    FGlyphsExtra->Add(c, g);
  }
}

// Tries '?', '_' and '.' in that order, then the first existing glyph; without any glyph the
// result stays null. The pointer aliases a stored glyph and is not freed separately.
void TTextureFontData::ChooseMissingGlyph() {
  for (uint32_t c : {uint32_t('?'), uint32_t('_'), uint32_t('.')})
    if (TGlyph* g = Glyph(c, false)) {
      FMissingGlyph = g;
      FMissingGlyphChar = c;
      return;
    }
  FMissingGlyph = FFirstExistingGlyph;
  FMissingGlyphChar = FFirstExistingGlyphChar;
}

TTextureFontData::TGlyph* TTextureFontData::Glyph(uint32_t c, bool useFallback) {
  TGlyph* g = c <= 255 ? FGlyphs[c] : FGlyphsExtra->Find(c);
  // The result can still be null here when the font has no glyphs at all, so callers must test it
  // even with fallback.
  if (!g && useFallback && UseFallbackGlyph) {
    g = FMissingGlyph;
    if (FMissingGlyphWarnings < 10) {
      ++FMissingGlyphWarnings;
      LogWarning(Format("Font is missing glyph for character %s (Unicode number %d)", UnicodeToUTF8(c), c));
      if (FMissingGlyphWarnings == 10)
        LogWarning("No further warnings about missing glyphs will be reported for this font (to avoid slowing down "
                   "the application by flooding the log with warnings)");
    }
  }
  return g;
}

namespace {
// Calls `f` with every glyph of the text (looked up with fallback; absent ones skipped).
template <class F>
void ForEachGlyph(TTextureFontData& data, std::string_view s, F&& f) {
  const char* p = s.data();
  size_t remaining = s.size();
  while (remaining > 0) {
    int length = 0;
    uint32_t c = UTF8CharacterToUnicode(p, remaining, length);
    // A zero length would never advance the loop, so it ends the text, as does code point 0.
    if (c == 0 || length == 0) break;
    p += length;
    remaining -= static_cast<size_t>(length);
    if (TTextureFontData::TGlyph* g = data.Glyph(c, true)) f(*g);
  }
}
}  // namespace

// Sums the advances, not the pixel extents, so the last glyph's ink may end before or after this
// width.
int32_t TTextureFontData::TextWidth(std::string_view s) {
  int32_t w = 0;
  ForEachGlyph(*this, s, [&](const TGlyph& g) { w += g.AdvanceX; });
  return w;
}

// Both extents start at the baseline, which is therefore included. Height 10 with Y 3 gives top 7,
// bottom -3 and result 10; a raised mark of Height 3 with Y -5 gives 8, not 3.
int32_t TTextureFontData::TextHeight(std::string_view s) {
  int64_t top = 0, bottom = 0;
  ForEachGlyph(*this, s, [&](const TGlyph& g) {
    top = std::max<int64_t>(top, int64_t(g.Height) - g.Y);
    bottom = std::min<int64_t>(bottom, -int64_t(g.Y));
  });
  return static_cast<int32_t>(top - bottom);
}

// Leaves out what lies below the baseline: Height 10 with Y 3 gives 7.
int32_t TTextureFontData::TextHeightBase(std::string_view s) {
  int64_t top = 0;
  ForEachGlyph(*this, s, [&](const TGlyph& g) { top = std::max<int64_t>(top, int64_t(g.Height) - g.Y); });
  return static_cast<int32_t>(top);
}

TVector2Integer TTextureFontData::TextMove(std::string_view s) {
  TVector2Integer r;
  ForEachGlyph(*this, s, [&](const TGlyph& g) {
    r.X() += g.AdvanceX;
    r.Y() += g.AdvanceY;
  });
  return r;
}

// Runs once on first use and caches the results, so a later change of UseFallbackGlyph does not
// alter them. The descent is how much taller "y" is than "a": heights 10 and 7 give 3.
void TTextureFontData::Measure() {
  if (FMeasured) return;
  FRowHeight = TextHeight("Wy");
  FRowHeightBase = TextHeightBase("W");
  FDescend = TextHeight("y") - TextHeight("a");
  FMeasured = true;
}

int32_t TTextureFontData::RowHeight() {
  Measure();
  return FRowHeight;
}

int32_t TTextureFontData::RowHeightBase() {
  Measure();
  return FRowHeightBase;
}

int32_t TTextureFontData::Descend() {
  Measure();
  return FDescend;
}

}  // namespace ostrel
