// What every embedded texture font module shares: its data (95 glyph records for the codes
// 32..126 and a run-length packed 256 x 256 atlas, both made by tools/ostrel-embed-data) and
// the lazy building of its TTextureFontData. The generated modules are its only users.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/OstrelTextureFontData.h"

namespace ostrel::internal_embeddedfont {

constexpr uint32_t AtlasSide = 256;
constexpr uint32_t FirstCode = 32, LastCode = 126;
constexpr uint32_t GlyphCount = LastCode - FirstCode + 1;

// The generated data of one font. Glyphs: X, Y, AdvanceX, AdvanceY, Width, Height, ImageX,
// ImageY for each code in order. Atlas: the 65,536 grey bytes, bottom row first, packed so
// that a 0 byte is followed by a count (1..255) of zero pixels and any other byte is itself.
struct TEmbeddedFontSource {
  const char* ModuleName;
  const int32_t (*Glyphs)[8];
  const uint8_t* Atlas;
  size_t AtlasSize;
};

// The font of one module: built on the first Get, freed by Free.
class TEmbeddedFont {
public:
  explicit constexpr TEmbeddedFont(const TEmbeddedFontSource& source) : FSource(source) {}
  // The atlas image, created once (URL "embedded-image:/FontImage"); owned here until the
  // font data takes it. Raises EInternalError when the packed data does not give exactly
  // 65,536 pixels.
  TGrayscaleImage* EmbeddedFontImage();
  // A new TTextureFontData from the glyphs and the atlas (the atlas then belongs to it).
  TTextureFontData* BuildEmbeddedFontData();
  // The font, built on the first call; owned by this object.
  TTextureFontData* Get();
  // Frees the font (with its glyphs and atlas) or the unused atlas; safe to repeat.
  void FreeEmbeddedFont();
  // How many times the atlas was created (for checks).
  int AtlasCreations() const { return FAtlasCreations; }

private:
  const TEmbeddedFontSource& FSource;
  TGrayscaleImage* FImage = nullptr;
  TTextureFontData* FFont = nullptr;
  int FAtlasCreations = 0;
};

}  // namespace ostrel::internal_embeddedfont
