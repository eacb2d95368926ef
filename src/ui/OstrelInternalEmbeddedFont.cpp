/*
 * Unpacks a font's packed atlas into a grey image, pairs it with the glyph records and builds the
 * font from both on first use. The image pointer starts as the owner of the atlas and becomes a
 * mere alias once the font data has taken it, and freeing follows that state.
 */
#include "ui/OstrelInternalEmbeddedFont.h"

#include <cstring>
#include <string>

#include "base/OstrelUtils.h"

namespace ostrel::internal_embeddedfont {

TGrayscaleImage* TEmbeddedFont::EmbeddedFontImage() {
  if (FImage) return FImage;
  auto image = std::make_unique<TGrayscaleImage>(AtlasSide, AtlasSide, 1);
  uint8_t* out = image->RawPixels();
  const size_t total = size_t(AtlasSide) * AtlasSide;
  size_t n = 0;
  for (size_t i = 0; i < FSource.AtlasSize; ++i) {
    const uint8_t v = FSource.Atlas[i];
    size_t run = 1;
    // The bytes 0, 5, 200 give five zero pixels and then one pixel of 200; a zero byte without its
    // count ends the loop and leaves n short.
    if (v == 0) {
      if (++i >= FSource.AtlasSize) break;
      run = FSource.Atlas[i];
    }
    // The run is checked before it is written, so memset stays inside the image; total + 1 makes
    // the size check below raise.
    if (run > total - n) {
      n = total + 1;
      break;
    }
    std::memset(out + n, v, run);
    n += run;
  }
  if (n != total)
    throw EInternalError(std::string("Embedded font atlas of ") + FSource.ModuleName +
                         " does not hold 256x256 pixels");
  image->SetURL("embedded-image:/FontImage");
  FImage = image.release();
  ++FAtlasCreations;
  return FImage;
}

TTextureFontData* TEmbeddedFont::BuildEmbeddedFontData() {
  EmbeddedFontImage()->TreatAsAlpha = true;
  EmbeddedFontImage()->SetURL(std::string("embedded-font:/") + FSource.ModuleName);
  auto glyphs = std::make_unique<TTextureFontData::TGlyphDictionary>();
  for (uint32_t i = 0; i < GlyphCount; ++i) {
    const int32_t* v = FSource.Glyphs[i];
    auto* g = new TTextureFontData::TGlyph;
    g->X = v[0];
    g->Y = v[1];
    g->AdvanceX = v[2];
    g->AdvanceY = v[3];
    g->Width = static_cast<uint32_t>(v[4]);
    g->Height = static_cast<uint32_t>(v[5]);
    g->ImageX = static_cast<uint32_t>(v[6]);
    g->ImageY = static_cast<uint32_t>(v[7]);
    TTextureFontData::AddGlyph(*glyphs, FirstCode + i, g);
  }
  // The font data owns the atlas from here on (also when it cannot be built: then it is gone).
  std::unique_ptr<TGrayscaleImage> atlas(EmbeddedFontImage());
  // Cleared before the build, so that if it throws, the next call unpacks a new atlas instead of
  // using the freed one.
  FImage = nullptr;
  std::unique_ptr<TTextureFontData> font =
      TTextureFontData::CreateFromGlyphs(std::move(glyphs), std::move(atlas), 20, true);
  FImage = font->Image();
  return font.release();
}

TTextureFontData* TEmbeddedFont::Get() {
  if (!FFont) FFont = BuildEmbeddedFontData();
  return FFont;
}

void TEmbeddedFont::FreeEmbeddedFont() {
  if (FFont) {
    delete FFont;  // frees the atlas too
    FFont = nullptr;
  } else {
    delete FImage;
  }
  FImage = nullptr;
}

}  // namespace ostrel::internal_embeddedfont
