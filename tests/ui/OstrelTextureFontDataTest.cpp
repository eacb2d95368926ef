#include "ui/OstrelTextureFontData.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <filesystem>

#include "../base/OstrelFifoWatchdog.h"
#include "base/OstrelLog.h"
#include "files/OstrelFilesUtils.h"
#include "ui/OstrelInternalFreeType.h"
#include "OstrelUITestSupport.h"

using namespace ostrel;
using ostrel::testing_ui::TLogCapture;

namespace {

const std::string DejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

template <class E, class F>
std::string Raises(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "<no exception>";
}

int CountTempFiles() {
  // Temporary copies are the only files of ours starting with the application name in $TMPDIR.
  std::string dir = GetEnvironmentVariable("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (StartsStr(ApplicationName(), e->d_name)) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace

TEST(OstrelFreeTypeTest, ManagerRequestsAndRenders) {
  ASSERT_TRUE(FreeTypeLibraryLoaded());
  TFontManager m;
  EXPECT_EQ(m.RequestFont(""), -1);
  int a = m.RequestFont(DejaVu);
  EXPECT_EQ(m.RequestFont(DejaVu), a);
  EXPECT_EQ(m.FontCount(), 1);
  // Without a dot ".ttf" is added; a missing directory part raises with the name as passed.
  EXPECT_EQ(m.RequestFont("/usr/share/fonts/truetype/dejavu/DejaVuSans"), a);
  EXPECT_EQ(Raises<FreeTypeException>([&] { m.RequestFont("/no/such/dir/x"); }),
            "Font file \"/no/such/dir/x\" not found");
  EXPECT_EQ(Raises<FreeTypeException>([&] { m.RequestFont("NoSuchFont"); }), "Font file \"NoSuchFont.ttf\" not found");
  m.AddSearchPath("/usr/share/fonts/truetype/dejavu;/nonexistent");
  EXPECT_EQ(m.SearchPaths().back(), "/nonexistent/");
  EXPECT_EQ(m.RequestFont("DejaVuSans"), a);

  m.Resolution = 0;
  auto space = m.GetStringGray(a, " ", 20);
  ASSERT_EQ(space->Count(), 1);
  EXPECT_EQ(space->Bitmaps[0].Width, 0);
  EXPECT_EQ(space->Bitmaps[0].Height, 0);
  auto w = m.GetStringGray(a, "W", 20);
  ASSERT_EQ(w->Count(), 1);
  EXPECT_GT(w->Bitmaps[0].Width, 10);
  EXPECT_LT(w->Bitmaps[0].Y, 0);  // negated top
  EXPECT_EQ(w->Bitmaps[0].Data.size(), size_t(w->Bitmaps[0].Height) * size_t(w->Bitmaps[0].Pitch));
  auto mono = m.GetString(a, "W", 20);
  EXPECT_FALSE(mono->Grey);
  EXPECT_GT(mono->Bitmaps[0].Width, 10);
  EXPECT_GE(mono->Bitmaps[0].Pitch, (mono->Bitmaps[0].Width + 7) / 8);
  // Broken UTF-8: the lone continuation byte decodes as U+0080 (no glyph in the face), the cut
  // lead byte as U+00E2; nothing past the text is read.
  EXPECT_EQ(m.GetStringGray(a, "a\x80\xE2", 20)->Count(), 2);
}

TEST(OstrelFreeTypeTest, CorruptFontAndAbsentLibrary) {
  std::string prefix = TempFilePrefix();
  std::string corrupt = prefix + "corrupt.ttf";
  {
    TFileStream f(corrupt, fmCreate);
    f.WriteBuffer("not a font at all", 17);
  }
  {
    TFontManager m;
    std::string msg = Raises<FreeTypeException>([&] { m.RequestFont(corrupt); });
    EXPECT_TRUE(StartsStr("Error ", msg)) << msg;
    EXPECT_NE(msg.find("loading font 0 from file " + corrupt), std::string::npos) << msg;
  }
  DeleteFile(corrupt);
  RemoveDir(ExcludeTrailingPathDelimiter(prefix));

  InitializeOstrelInternalFreeType("libno-such-freetype.so.6");
  EXPECT_FALSE(FreeTypeLibraryLoaded());
  EXPECT_EQ(Raises<EFreeTypeLibraryNotFound>([] { TTextureFontData d(DejaVu, 20, true); }),
            "Cannot load FreeType library, loading font files not possible");
  InitializeOstrelInternalFreeType();
  EXPECT_TRUE(FreeTypeLibraryLoaded());
}

TEST(OstrelTextureFontDataTest, AtlasFromDejaVu) {
  TLogCapture log;
  TTextureFontData d(DejaVu, 20, true);
  // 95 glyphs of DejaVu Sans at 20 pixels fit a 256 x 256 atlas, not a 128 x 128 one.
  EXPECT_EQ(d.Image()->Width(), 256u);
  EXPECT_EQ(d.Image()->Height(), 256u);
  EXPECT_TRUE(d.Image()->TreatAsAlpha);
  EXPECT_EQ(d.Image()->URL(), DejaVu + "[font converted to a texture, size: 20, anti-aliased: True]");
  EXPECT_EQ(log.Count("Font: Creating image 256x256 to store glyphs of font \"" + DejaVu + "\" (95 glyphs"), 1);

  const TTextureFontData::TGlyph* space = d.Glyph(' ', false);
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->Width, 0u);
  EXPECT_EQ(d.TextHeight(""), 0);
  EXPECT_EQ(d.TextHeight("   "), int32_t(space->Height) - space->Y - std::min(0, -space->Y));
  const TTextureFontData::TGlyph* w = d.Glyph('W', false);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(d.TextWidth("WW"), 2 * w->AdvanceX);
  EXPECT_EQ(d.TextMove("WW").X(), 2 * w->AdvanceX);
  EXPECT_GT(d.Descend(), 0);
  EXPECT_EQ(d.RowHeight(), d.TextHeight("Wy"));
  // The glyph is stored upright: its top row holds ink, the cell padding stays empty.
  const uint8_t* atlas = d.Image()->Pixels();
  uint32_t side = d.Image()->Width();
  int ink = 0;
  for (uint32_t y = w->ImageY; y < w->ImageY + w->Height; ++y)
    for (uint32_t x = w->ImageX; x < w->ImageX + w->Width; ++x) ink += atlas[y * side + x] > 128;
  EXPECT_GT(ink, 20);
  for (uint32_t x = w->ImageX; x < w->ImageX + w->Width + 2; ++x) EXPECT_EQ(atlas[(w->ImageY + w->Height) * side + x], 0);

  // Missing glyphs fall back to '?' and warn ten times, then once more, then never.
  EXPECT_EQ(d.Glyph(0x4E2D, true), d.Glyph('?', false));
  for (int i = 0; i < 12; ++i) d.Glyph(0x4E2D, true);
  EXPECT_EQ(log.Count("Font is missing glyph for character"), 10);
  EXPECT_EQ(log.Count("No further warnings about missing glyphs will be reported for this font"), 1);
  d.UseFallbackGlyph = false;
  EXPECT_EQ(d.Glyph(0x4E2D, true), nullptr);
}

TEST(OstrelTextureFontDataTest, BadRequests) {
  TLogCapture log;
  // Only characters the font lacks.
  TUnicodeCharList missing;
  missing.Add(0x4E2D);
  missing.Add(0x4E2E);
  EXPECT_EQ(Raises<Exception>([&] { TTextureFontData d(DejaVu, 20, true, &missing); }),
            "Cannot create a font with no glyphs");
  EXPECT_EQ(log.Count("does not contain requested character"), 2);
  EXPECT_EQ(Raises<Exception>([&] { TTextureFontData d(DejaVu, 100000, true); }),
            "Font size 100000 of font \"" + DejaVu + "\" is not in the range 1..1024");
  EXPECT_EQ(Raises<Exception>([&] { TTextureFontData d(DejaVu, 0, true); }),
            "Font size 0 of font \"" + DejaVu + "\" is not in the range 1..1024");
  EXPECT_EQ(Raises<FreeTypeException>([&] { TTextureFontData d("/no/such/font.ttf", 20, true); }),
            "Font file \"/no/such/font.ttf\" not found");
  // A FIFO is refused at once (FreeType would wait in its own open for a writer).
  const test_support::TFifoWatchdog fifo(std::filesystem::temp_directory_path().string() + "/ostrel-font-fifo-" +
                                         std::to_string(getpid()) + ".ttf");
  EXPECT_EQ(Raises<EFOpenError>([&] { TTextureFontData d(fifo.Name, 20, true); }),
            "Cannot open file \"" + fifo.Name + "\". Not a regular file: it is a FIFO (named pipe)");
}

TEST(OstrelTextureFontDataTest, NonLocalUrlGoesThroughRemovedTemporaryFile) {
  TLogCapture log;
  // A file name outside printable ASCII is copied to a temporary file first.
  std::string prefix = TempFilePrefix();
  std::string name = prefix + "f\xC3\xBCnf.ttf";
  {
    TFileStream out(name, fmCreate);
    TFileStream in(DejaVu, fmOpenRead);
    out.CopyFrom(in, 0);
  }
  int before = CountTempFiles();
  {
    TTextureFontData d(name, 12, false);
    EXPECT_FALSE(d.AntiAliased());
    EXPECT_NE(d.Glyph('A', false), nullptr);
  }
  EXPECT_EQ(log.Count("Loading font through a temporary file"), 1);
  EXPECT_EQ(CountTempFiles(), before);
  // A corrupt download is removed too.
  {
    TFileStream out(name, fmCreate);
    out.WriteBuffer("garbage", 7);
  }
  EXPECT_THROW(TTextureFontData(name, 12, true), FreeTypeException);
  EXPECT_EQ(CountTempFiles(), before);
  DeleteFile(name);
  RemoveDir(ExcludeTrailingPathDelimiter(prefix));
}

TEST(OstrelTextureFontDataTest, FromPrebuiltGlyphs) {
  auto glyphs = std::make_unique<TTextureFontData::TGlyphDictionary>();
  auto* a = new TTextureFontData::TGlyph{0, 0, 5, 0, 4, 6, 0, 0};
  auto* euro = new TTextureFontData::TGlyph{0, 2, 7, 0, 6, 8, 8, 0};
  TTextureFontData::AddGlyph(*glyphs, 0x20AC, euro);
  TTextureFontData::AddGlyph(*glyphs, 'a', a);
  auto image = std::make_unique<TGrayscaleImage>(16, 16);
  image->SetURL("embedded:test");
  TGrayscaleImage* atlas = image.get();
  std::unique_ptr<TTextureFontData> font =
      TTextureFontData::CreateFromGlyphs(std::move(glyphs), std::move(image), 10, true);
  TTextureFontData& d = *font;
  EXPECT_EQ(d.URL(), "embedded:test");
  EXPECT_EQ(d.Image(), atlas);
  EXPECT_EQ(d.Size(), 10u);
  EXPECT_TRUE(d.AntiAliased());
  EXPECT_EQ(d.Glyph('a', false), a);
  EXPECT_EQ(d.Glyph(0x20AC, false), euro);
  // No '?', '_' or '.': the first enumerated glyph is the fallback.
  EXPECT_EQ(d.Glyph('z', true), euro);
  EXPECT_EQ(d.TextWidth("a\xE2\x82\xAC"), 12);
  EXPECT_EQ(d.TextHeight("a\xE2\x82\xAC"), 8);  // top 6, bottom -2
  EXPECT_EQ(d.TextHeightBase("a\xE2\x82\xAC"), 6);
  // A text cut inside a sequence: the cut lead byte decodes alone to the fallback, and nothing
  // past the text is read.
  EXPECT_EQ(d.TextWidth(std::string_view("a\xE2\x82", 3)), 5 + 7 + 7);
}

TEST(OstrelTextureFontDataTest, FromPrebuiltGlyphsPrefersQuestionMarkAsFallback) {
  auto glyphs = std::make_unique<TTextureFontData::TGlyphDictionary>();
  auto* dot = new TTextureFontData::TGlyph{0, 0, 3, 0, 1, 1, 0, 0};
  auto* question = new TTextureFontData::TGlyph{0, 0, 6, 0, 5, 9, 4, 0};
  TTextureFontData::AddGlyph(*glyphs, '.', dot);
  TTextureFontData::AddGlyph(*glyphs, 0x1F600, nullptr);  // an entry without a glyph
  TTextureFontData::AddGlyph(*glyphs, '?', question);
  std::unique_ptr<TTextureFontData> font =
      TTextureFontData::CreateFromGlyphs(std::move(glyphs), std::make_unique<TGrayscaleImage>(8, 8), 12, false);
  EXPECT_FALSE(font->AntiAliased());
  EXPECT_EQ(font->Glyph(0x1F600, false), nullptr);
  EXPECT_EQ(font->Glyph(0x1F600, true), question);
  EXPECT_EQ(font->Glyph('x', true), question);
  EXPECT_EQ(font->Glyph('.', true), dot);
}
