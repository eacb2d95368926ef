// Text per frame with the default embedded font (printed into an image on the CPU, and
// measured), rich text parse and wrap, and building a glyph atlas from a font file.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/OstrelUnicode.h"
#include "images/OstrelImages.h"
#include "ui/OstrelEmbeddedTextureFonts.h"
#include "ui/OstrelFonts.h"
#include "ui/OstrelRichText.h"
#include "ui/OstrelTextureFontData.h"

namespace ostrel {
namespace {

// 1,000 strings of 40 printable ASCII characters, all different.
std::vector<std::string> FortyCharacterStrings() {
  std::vector<std::string> result;
  for (int i = 0; i < 1000; ++i) {
    std::string s;
    // The remainder is 0 to 93, so codes run from 33 to 126 and a space never occurs; i = 1, k = 2
    // gives 33 + 33 = 66, the letter B.
    for (int k = 0; k < 40; ++k) s += char(33 + (i * 7 + k * 13) % 94);
    result.push_back(s);
  }
  return result;
}

void BM_FontPrintToImage1000Strings(benchmark::State& state) {
  const std::vector<std::string> strings = FortyCharacterStrings();
  TOstrelFont font(nullptr);
  font.Load(TextureFont_DjvSans_20(), false, true);
  TRGBAlphaImage image(1024, 1024);
  image.Clear(TVector4{0, 0, 0, 0});
  font.TargetImage = &image;
  for (auto _ : state) {
    // Two columns and 45 rows keep the starting points inside the image: string 47 starts at x
    // 400, y 44, and the highest row starts at 968 of 1024.
    for (size_t i = 0; i < strings.size(); ++i)
      font.Print(float(i % 2 * 400), float(i % 45 * 22), TOstrelColor{1, 1, 1, 1}, strings[i]);
    benchmark::ClobberMemory();
  }
  // The image is declared after the font and so destroyed first; clearing the pointer keeps the
  // font from holding a dead target.
  font.TargetImage = nullptr;
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FontPrintToImage1000Strings)->Unit(benchmark::kMillisecond);

void BM_FontTextWidth1000Strings(benchmark::State& state) {
  const std::vector<std::string> strings = FortyCharacterStrings();
  TOstrelFont font(nullptr);
  font.Load(TextureFont_DjvSans_20(), false, true);
  for (auto _ : state) {
    float total = 0;
    for (const std::string& s : strings) total += font.TextWidth(s);
    // Using the sum keeps the compiler from dropping the measuring calls.
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FontTextWidth1000Strings)->Unit(benchmark::kMicrosecond);

void BM_RichTextParseAndWrap10KB(benchmark::State& state) {
  std::string markup;
  // Whole pieces are appended until 10,240 bytes are reached, so the text may run slightly over;
  // the byte count below therefore uses its real size.
  for (int i = 0; markup.size() < 10 * 1024; ++i)
    markup += "Some <b>bold</b> and <i>italic</i> words, <font color=\"#ff8000\">coloured</font> "
              "&amp; <small>small</small> text number " + std::to_string(i) + (i % 4 == 3 ? "<br>\n" : " ");
  TOstrelFont font(nullptr);
  font.Load(TextureFont_DjvSans_20(), false, true);
  for (auto _ : state) {
    // Constructed inside the loop, so parsing is timed along with wrapping.
    TRichText text(&font, markup, true);
    text.Wrap(300);
    benchmark::DoNotOptimize(text.Count());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(markup.size()));
}
BENCHMARK(BM_RichTextParseAndWrap10KB)->Unit(benchmark::kMicrosecond);

void BM_AtlasDejaVuSans1000CodePoints(benchmark::State& state) {
  TUnicodeCharList characters;
  // Skips the control codes 127 to 159: 95 characters come from 32 to 126, and the other 905 from
  // 160 to 1064.
  for (uint32_t c = 32; characters.Count() < 1000; ++c)
    if (c < 127 || c >= 160) characters.Add(c);
  for (auto _ : state) {
    try {
      TTextureFontData data("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, true, &characters);
      benchmark::DoNotOptimize(data.Image());
    } catch (const Exception& e) {
      // A failed build ends the benchmark with the exception's message, and the return stops
      // further iterations from trying again.
      state.SkipWithError(e.Message().c_str());
      return;
    }
  }
}
BENCHMARK(BM_AtlasDejaVuSans1000CodePoints)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel
