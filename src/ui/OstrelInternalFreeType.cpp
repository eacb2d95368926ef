/*
 * Binds FreeType's functions at run time and renders UTF-8 text into glyph bitmaps through them.
 * One table of function pointers serves the whole module, so the manager may only live while the
 * library is loaded, and teardown destroys the manager first. A request finds or opens a face and
 * returns its index; rendering then picks a size record under that face, sets the face to it and
 * takes each glyph from the record's cache, loading it on a miss.
 */
#include "ui/OstrelInternalFreeType.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H

#include <cstdlib>
#include <cstring>

#include "base/OstrelDynLib.h"
#include "base/OstrelUnicode.h"

namespace ostrel {

namespace {

// The binding: one pointer per entry point, null while the library is absent.
struct TFreeTypeApi {
  decltype(&FT_Done_Face) Done_Face = nullptr;
  decltype(&FT_Done_FreeType) Done_FreeType = nullptr;
  decltype(&FT_Get_Char_Index) Get_Char_Index = nullptr;
  decltype(&FT_Get_Kerning) Get_Kerning = nullptr;
  decltype(&FT_Init_FreeType) Init_FreeType = nullptr;
  decltype(&FT_Load_Char) Load_Char = nullptr;
  decltype(&FT_Load_Glyph) Load_Glyph = nullptr;
  decltype(&FT_New_Face) New_Face = nullptr;
  decltype(&FT_Set_Char_Size) Set_Char_Size = nullptr;
  decltype(&FT_Set_Pixel_Sizes) Set_Pixel_Sizes = nullptr;
  decltype(&FT_Set_Transform) Set_Transform = nullptr;
  decltype(&FT_Outline_Decompose) Outline_Decompose = nullptr;
  decltype(&FT_Library_Version) Library_Version = nullptr;
  decltype(&FT_Get_Glyph) Get_Glyph = nullptr;
  decltype(&FT_Glyph_Copy) Glyph_Copy = nullptr;
  decltype(&FT_Glyph_To_Bitmap) Glyph_To_Bitmap = nullptr;
  decltype(&FT_Glyph_Transform) Glyph_Transform = nullptr;
  decltype(&FT_Done_Glyph) Done_Glyph = nullptr;
  decltype(&FT_Glyph_Get_CBox) Glyph_Get_CBox = nullptr;
};

TFreeTypeApi FT;
std::unique_ptr<TDynLib> FreeTypeLib;
bool LoadAttempted = false;
// Declared after FreeTypeLib and FT so that it is destroyed before them at program exit, as its
// destructor calls through the table.
std::unique_ptr<TFontManager> Manager;

void LoadLibrary(const char* name) {
  // Set even when loading fails: the failure is remembered, and FreeTypeLibraryLoaded does not try
  // again until finalisation.
  LoadAttempted = true;
  FT = TFreeTypeApi{};
  FreeTypeLib = TDynLib::LoadBinding(
      {name}, {TDynLib::Entry("FT_Done_Face", FT.Done_Face), TDynLib::Entry("FT_Done_FreeType", FT.Done_FreeType),
               TDynLib::Entry("FT_Get_Char_Index", FT.Get_Char_Index), TDynLib::Entry("FT_Get_Kerning", FT.Get_Kerning),
               TDynLib::Entry("FT_Init_FreeType", FT.Init_FreeType), TDynLib::Entry("FT_Load_Char", FT.Load_Char),
               TDynLib::Entry("FT_Load_Glyph", FT.Load_Glyph), TDynLib::Entry("FT_New_Face", FT.New_Face),
               TDynLib::Entry("FT_Set_Char_Size", FT.Set_Char_Size),
               TDynLib::Entry("FT_Set_Pixel_Sizes", FT.Set_Pixel_Sizes),
               TDynLib::Entry("FT_Set_Transform", FT.Set_Transform),
               TDynLib::Entry("FT_Outline_Decompose", FT.Outline_Decompose),
               TDynLib::Entry("FT_Library_Version", FT.Library_Version), TDynLib::Entry("FT_Get_Glyph", FT.Get_Glyph),
               TDynLib::Entry("FT_Glyph_Copy", FT.Glyph_Copy), TDynLib::Entry("FT_Glyph_To_Bitmap", FT.Glyph_To_Bitmap),
               TDynLib::Entry("FT_Glyph_Transform", FT.Glyph_Transform), TDynLib::Entry("FT_Done_Glyph", FT.Done_Glyph),
               TDynLib::Entry("FT_Glyph_Get_CBox", FT.Glyph_Get_CBox)});
  if (!FreeTypeLib) FT = TFreeTypeApi{};
}

void Check(FT_Error error, const std::string& description) {
  if (error != 0) throw FreeTypeException(Format("Error %d while %s", static_cast<int>(error), description));
}

}  // namespace

// One glyph of one size.
struct TMgrGlyph {
  uint32_t Character = 0;
  uint32_t GlyphIndex = 0;
  // Owned by the record and released in ~TMgrFont; null for a character the face lacks.
  FT_Glyph Glyph = nullptr;
};

// One (size, resolution) of one face, with its glyphs.
struct TMgrSize {
  int32_t Resolution = 0;
  int32_t Size = 0;
  std::vector<std::unique_ptr<TMgrGlyph>> Glyphs;
};

// One opened face.
class TMgrFont {
public:
  TMgrFont(TFontManager* manager, std::string fileName, int index)
      : FManager(manager), FFileName(std::move(fileName)), FIndex(index) {
    Check(FT.New_Face(static_cast<FT_Library>(manager->FLibrary), FFileName.c_str(), index, &FFace),
          Format("loading font %d from file %s", index, FFileName));
  }
  ~TMgrFont() {
    // The face itself goes with the library instance.
    for (auto s = FSizes.rbegin(); s != FSizes.rend(); ++s)
      for (auto g = (*s)->Glyphs.rbegin(); g != (*s)->Glyphs.rend(); ++g)
        if ((*g)->Glyph) FT.Done_Glyph((*g)->Glyph);
  }

  TFontManager* FManager;
  std::string FFileName;
  int FIndex;
  FT_Face FFace = nullptr;
  // Held by pointer so that the addresses in FLastSize, FFaceSize and the manager's FCurrentSize
  // stay valid while the vector grows.
  std::vector<std::unique_ptr<TMgrSize>> FSizes;
  TMgrSize* FLastSize = nullptr;
  // The size record the face is set to now.
  TMgrSize* FFaceSize = nullptr;
};

bool FreeTypeLibraryLoaded() {
  if (!LoadAttempted) LoadLibrary("libfreetype.so.6");
  return FreeTypeLib != nullptr;
}

TFontManager::TFontManager() {
  if (!FreeTypeLibraryLoaded())
    throw EFreeTypeLibraryNotFound("Cannot load FreeType library, loading font files not possible");
  FT_Library library = nullptr;
  FT_Error error = FT.Init_FreeType(&library);
  if (error != 0) {
    FLibrary = nullptr;
    Check(error, "initializing FreeType");
  }
  FLibrary = library;
  Resolution = 97;
}

// The fonts must go first, because their destructors release glyphs that belong to this library
// instance. Left to the member vector, that would happen after Done_FreeType.
TFontManager::~TFontManager() {
  while (!FFonts.empty()) FFonts.pop_back();
  if (FLibrary) {
    FT_Error error = FT.Done_FreeType(static_cast<FT_Library>(FLibrary));
    (void)error;  // a destructor does not raise; nothing is left to release either way
  }
}

void TFontManager::AddSearchPath(const std::string& pathText) {
  size_t start = 0;
  // An empty part adds nothing: "a;;b" appends "a/" and "b/".
  while (start <= pathText.size()) {
    size_t end = pathText.find(';', start);
    if (end == std::string::npos) end = pathText.size();
    std::string part = pathText.substr(start, end - start);
    if (!part.empty()) FSearchPaths.push_back(IncludeTrailingPathDelimiter(part));
    start = end + 1;
  }
}

// The name is tried as given before the search paths, and a path added later wins over an earlier
// one.
std::string TFontManager::SearchFont(const std::string& name) const {
  std::string n = name;
  if (n.find('.') == std::string::npos) n += ".ttf";
  if (FileExists(n)) return ExpandFileName(n);
  if (!ExtractFilePath(n).empty()) throw FreeTypeException(Format("Font file \"%s\" not found", name));
  for (auto p = FSearchPaths.rbegin(); p != FSearchPaths.rend(); ++p)
    if (FileExists(*p + n)) return ExpandFileName(*p + n);
  throw FreeTypeException(Format("Font file \"%s\" not found", n));
}

// Faces are only appended, so an index stays valid for the life of the manager. The comparison
// uses the absolute name, so a relative and an absolute spelling share a face. When opening
// throws, the list is unchanged.
int TFontManager::RequestFont(const std::string& fileName, int index, bool shareExisting) {
  if (fileName.empty()) return -1;
  std::string found = SearchFont(fileName);
  if (shareExisting)
    for (int i = FontCount() - 1; i >= 0; --i)
      if (FFonts[i]->FFileName == found && FFonts[i]->FIndex == index) return i;
  FFonts.push_back(std::make_unique<TMgrFont>(this, found, index));
  return FontCount() - 1;
}

std::unique_ptr<TStringBitMaps> TFontManager::GetString(int fontIndex, const std::string& text, int size) {
  return MakeString(fontIndex, text, size, true);
}

std::unique_ptr<TStringBitMaps> TFontManager::GetStringGray(int fontIndex, const std::string& text, int size) {
  return MakeString(fontIndex, text, size, false);
}

// Walks the text with a pen in 1/64 pixel. FCurrentFont, FCurrentSize and FLastSize only save the
// search for the size record; FFaceSize decides whether FreeType itself must be given the size
// again.
std::unique_ptr<TStringBitMaps> TFontManager::MakeString(int fontIndex, const std::string& text, int size,
                                                         bool mono) {
  if (fontIndex < 0 || fontIndex >= FontCount())
    throw FreeTypeException(Format("Font index %d is not a font of the font manager", fontIndex));
  if (size <= 0) throw FreeTypeException(Format("Font size %d is not positive", size));

  // Selecting font and size.
  TMgrFont* font = FFonts[fontIndex].get();
  TMgrSize* current = static_cast<TMgrSize*>(FCurrentSize);
  if (font != FCurrentFont) {
    FCurrentFont = font;
    current = font->FLastSize;
  }
  // Resolution is a public field that may change between calls, so it is part of the key, and a
  // new value starts a new record with its own glyphs.
  if (!current || current->Size != size || current->Resolution != Resolution) {
    current = nullptr;
    for (auto s = font->FSizes.rbegin(); s != font->FSizes.rend(); ++s)
      if ((*s)->Size == size && (*s)->Resolution == Resolution) {
        current = s->get();
        break;
      }
    if (!current) {
      auto record = std::make_unique<TMgrSize>();
      record->Resolution = Resolution;
      record->Size = size;
      current = record.get();
      font->FSizes.push_back(std::move(record));
    }
  }
  FCurrentSize = current;
  font->FLastSize = current;
  FT_Face face = font->FFace;
  // Glyphs cached under a size record are loaded while the face has that size.
  if (font->FFaceSize != current) {
    // A face with only fixed bitmap sizes cannot be scaled: one of them must match in both width
    // and height, and Resolution plays no part in the choice.
    if (FT_HAS_FIXED_SIZES(face) && !FT_IS_SCALABLE(face)) {
      bool available = false;
      for (int i = 0; i < face->num_fixed_sizes; ++i)
        if (face->available_sizes[i].height == size && face->available_sizes[i].width == size) available = true;
      if (!available)
        throw FreeTypeException(Format("Size %d not available for %s %s", size,
                                       face->style_name ? face->style_name : "",
                                       face->family_name ? face->family_name : ""));
      Check(FT.Set_Pixel_Sizes(face, size, size), Format("setting pixel size %d (resolution %d)", size, Resolution));
    } else {
      // FreeType takes sizes in 1/64 point: size 12 passes 768, which at 97 dots per inch gives 12
      // * 97 / 72, about 16.2 pixels.
      Check(FT.Set_Char_Size(face, FT_F26Dot6(size) * 64, FT_F26Dot6(size) * 64, Resolution, Resolution),
            Format("setting char size %d (resolution %d)", size, Resolution));
    }
    // Set only after success, so that after a throw the next request for this size sets it again.
    font->FFaceSize = current;
  }
  bool useKerning = FT_HAS_KERNING(face);

  auto result = std::make_unique<TStringBitMaps>();
  result->Grey = !mono;
  result->Text = text;
  FT_Vector pen{0, 0};
  FT_UInt previousIndex = 0;
  const char* p = text.data();
  size_t remaining = text.size();
  while (remaining > 0) {
    int length = 0;
    uint32_t c = UTF8CharacterToUnicode(p, remaining, length);
    // A code of 0 or a length of 0 ends the rendering here, though Text keeps the whole string; a
    // zero length would otherwise repeat this loop forever.
    if (c == 0 || length == 0) break;
    p += length;
    remaining -= static_cast<size_t>(length);

    // The glyph cache.
    TMgrGlyph* glyph = nullptr;
    for (auto g = current->Glyphs.rbegin(); g != current->Glyphs.rend(); ++g)
      if ((*g)->Character == c) {
        glyph = g->get();
        break;
      }
    if (!glyph) {
      auto record = std::make_unique<TMgrGlyph>();
      record->Character = c;
      record->GlyphIndex = FT.Get_Char_Index(face, c);
      // A character the face lacks (glyph index 0) is cached without a glyph: it has no bitmap.
      if (record->GlyphIndex != 0) {
        Check(FT.Load_Glyph(face, record->GlyphIndex, FT_LOAD_DEFAULT), "loading glyph");
        // Get_Glyph takes the glyph out of the face's single slot, which the next Load_Glyph
        // overwrites. When either call fails, the record is not cached and a later text tries
        // again.
        Check(FT.Get_Glyph(face->glyph, &record->Glyph), "loading glyph");
      }
      glyph = record.get();
      current->Glyphs.push_back(std::move(record));
    }
    // The pen and previousIndex stay as they are, so the neighbours on both sides are kerned as a
    // pair, and Bitmaps has fewer entries than the text has characters.
    if (!glyph->Glyph) continue;

    if (useKerning && previousIndex != 0) {
      FT_Vector delta{0, 0};
      // The delta is in 1/64 pixel like the pen: -64 moves the glyph one pixel left. A failed
      // lookup just means no kerning.
      if (FT.Get_Kerning(face, previousIndex, glyph->GlyphIndex, FT_KERNING_DEFAULT, &delta) == 0) pen.x += delta.x;
    }
    previousIndex = glyph->GlyphIndex;

    FT_Glyph copy = nullptr;
    // Glyph_To_Bitmap replaces the glyph it is given, so it gets a copy and the cached one remains
    // for later texts, mono or grey.
    Check(FT.Glyph_Copy(glyph->Glyph, &copy), "making string bitmaps step 1");
    FT_Error error = FT.Glyph_To_Bitmap(&copy, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL, nullptr, 1);
    if (error != 0) {
      // On failure the conversion leaves the copy in place, and Check throws, so it is freed here
      // first.
      FT.Done_Glyph(copy);
      Check(error, "making string bitmaps step 4");
    }
    auto* bitmapGlyph = reinterpret_cast<FT_BitmapGlyph>(copy);
    const FT_Bitmap& bitmap = bitmapGlyph->bitmap;
    TFontBitmap b;
    b.Height = static_cast<int32_t>(bitmap.rows);
    b.Width = static_cast<int32_t>(bitmap.width);
    // The pen's fraction is dropped: at 650 the offset is 10 whole pixels plus the bitmap's own
    // left offset.
    b.X = static_cast<int32_t>(pen.x / 64 + bitmapGlyph->left);
    b.Y = static_cast<int32_t>(pen.y / 64 - bitmapGlyph->top);
    // From 16.16 to 1/1024 pixel: ten pixels are 655360, stored as 10240.
    b.AdvanceX = static_cast<int32_t>(copy->advance.x >> 6);
    b.AdvanceY = static_cast<int32_t>(copy->advance.y >> 6);
    b.Pitch = std::abs(bitmap.pitch);
    // A blank glyph such as a space has no pixels but still gets an entry, with empty Data and its
    // advance.
    if (bitmap.buffer && b.Height > 0 && b.Pitch > 0) {
      b.Data.resize(size_t(b.Height) * size_t(b.Pitch));
      for (int32_t r = 0; r < b.Height; ++r) {
        // A negative pitch stores the rows bottom-up: copy them so the result is top-down.
        int32_t sourceRow = bitmap.pitch < 0 ? b.Height - 1 - r : r;
        std::memcpy(b.Data.data() + size_t(r) * size_t(b.Pitch), bitmap.buffer + size_t(sourceRow) * size_t(b.Pitch),
                    size_t(b.Pitch));
      }
    }
    // The pen advances by the glyph advance (16.16) in 26.6.
    pen.x += copy->advance.x >> 10;
    pen.y += copy->advance.y >> 10;
    // The bitmap's buffer belongs to the copy, so this must come after the rows are copied.
    FT.Done_Glyph(copy);
    result->Bitmaps.push_back(std::move(b));
  }
  return result;
}

TFontManager& FontManager() {
  if (!Manager) Manager = std::make_unique<TFontManager>();
  return *Manager;
}

void InitializeOstrelInternalFreeType(const char* libraryName) {
  // The old manager releases its glyphs and library instance through FT, so it must go before the
  // library is unloaded and the table refilled.
  Manager.reset();
  FreeTypeLib.reset();
  LoadLibrary(libraryName);
}

void FinalizeOstrelInternalFreeType() {
  Manager.reset();
  FreeTypeLib.reset();
  FT = TFreeTypeApi{};
  // Lets the next FreeTypeLibraryLoaded or FontManager call load the default library again.
  LoadAttempted = false;
}

}  // namespace ostrel
