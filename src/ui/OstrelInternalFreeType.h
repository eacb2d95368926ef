// The FreeType library, loaded at run time ("libfreetype.so.6"), and the font manager on top
// of it: a cache of opened faces, of character sizes per face and of loaded glyphs per size,
// and the rendering of a text into a list of glyph bitmaps. Without the library font files
// cannot be loaded (the embedded fonts need none of this). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"

namespace ostrel {

// Any FreeType failure: "Error N while DESCRIPTION", "Font file "NAME" not found",
// "Size N not available for STYLE FAMILY".
OSTREL_DECLARE_EXCEPTION(FreeTypeException, Exception);
// The library is not loaded: "Cannot load FreeType library, loading font files not possible".
OSTREL_DECLARE_EXCEPTION(EFreeTypeLibraryNotFound, FreeTypeException);

// Whether the FreeType library is loaded (tries to load it on the first call when the module
// was not initialised).
bool FreeTypeLibraryLoaded();

// One rendered glyph. Pixel data has Height * Pitch bytes, rows from the top; grey: one byte
// per pixel (0..255); mono: one bit per pixel, most significant bit first. X is the left
// offset, Y the negated top offset; advances are in 1/1024 pixel.
struct TFontBitmap {
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t Pitch = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t AdvanceX = 0;
  int32_t AdvanceY = 0;
  std::vector<uint8_t> Data;
};

// The bitmaps of one text, one per code point.
class TStringBitMaps : public TObject {
  OSTREL_CLASS(TStringBitMaps, TObject)
public:
  std::vector<TFontBitmap> Bitmaps;
  std::string Text;
  // True unless rendered in mono mode.
  bool Grey = true;
  int64_t Count() const { return static_cast<int64_t>(Bitmaps.size()); }
};

class TMgrFont;

// Opens faces once per (file, face index), sets each (size, resolution) once per face and
// loads each glyph once per size. Nothing is evicted until the manager is destroyed.
class TFontManager : public TObject {
  OSTREL_CLASS(TFontManager, TObject)
public:
  // Raises EFreeTypeLibraryNotFound when the library is not loaded, FreeTypeException
  // "Error N while initializing FreeType" when it cannot start.
  TFontManager();
  ~TFontManager() override;

  // The index of the font for `fileName` (found by SearchFont) and face `index`: an already
  // opened one when `shareExisting` and the same file and face were requested before, else a
  // newly opened face. -1 for an empty name (the file system is not touched). Raises
  // FreeTypeException for a missing file ("Font file "NAME" not found") or a file FreeType
  // cannot read ("Error N while loading font I from file NAME").
  int RequestFont(const std::string& fileName, int index = 0, bool shareExisting = true);
  // The bitmaps of `text` at `size` pixels (times Resolution / 72), mono or grey. The caller
  // owns the result. Raises FreeTypeException for a bad font index or FreeType errors.
  std::unique_ptr<TStringBitMaps> GetString(int fontIndex, const std::string& text, int size);
  std::unique_ptr<TStringBitMaps> GetStringGray(int fontIndex, const std::string& text, int size);

  // ".ttf" appended when the name has no '.'; an existing file gives its absolute name; a
  // name with a directory part that does not exist raises "Font file "NAME" not found" (NAME
  // as passed); otherwise the search paths are tried from the last to the first.
  std::string SearchFont(const std::string& name) const;
  // Appends each ';'-separated part (with a trailing '/') to the search paths.
  void AddSearchPath(const std::string& pathText);
  const std::vector<std::string>& SearchPaths() const { return FSearchPaths; }

  // Dots per inch given to FreeType; 0 means its default 72, so that sizes are pixels.
  int32_t Resolution = 97;
  // Number of opened faces.
  int FontCount() const { return static_cast<int>(FFonts.size()); }

private:
  friend class TMgrFont;
  std::unique_ptr<TStringBitMaps> MakeString(int fontIndex, const std::string& text, int size, bool mono);
  void* FLibrary = nullptr;  // FT_Library
  std::vector<std::unique_ptr<TMgrFont>> FFonts;
  std::vector<std::string> FSearchPaths;
  TMgrFont* FCurrentFont = nullptr;
  void* FCurrentSize = nullptr;
};

// The global manager, created on the first call (raises as the constructor does).
TFontManager& FontManager();

// Module state: initialisation loads the library (without raising); finalisation frees the
// manager and unloads the library. `libraryName` lets tests simulate an absent library.
void InitializeOstrelInternalFreeType(const char* libraryName = "libfreetype.so.6");
void FinalizeOstrelInternalFreeType();

}  // namespace ostrel
