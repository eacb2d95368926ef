// OstrelScript pixel writing against a plain pixel loop on the same image, in the same run
// (the "ratio" counter is ours over the reference): image_set of every pixel of a 256 x 256
// RGB image from a colour variable, against writing the same bytes (the colour rounded to
// bytes once per pixel) through the image's pixel pointers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "OstrelBenchReference.h"
#include "OstrelBenchScriptModules.h"
#include "base/OstrelUtils.h"
#include "script/OstrelScript.h"
#include "script/OstrelScriptImages.h"
#include "script/OstrelScriptParser.h"
#include "script/OstrelScriptVectors.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr uint32_t Size = 256;

void BM_ScriptImageSetAgainstPixelLoop(benchmark::State& state) {
  EnsureScriptModules();
  TQivScriptInteger i(true), j(true);
  TQivScriptImage image(true);
  TQivScriptVec3f color(true);
  i.Name = "i";
  j.Name = "j";
  image.Name = "img";
  color.Name = "c";
  image.TakeValue(std::make_unique<TRGBImage>(Size, Size));
  color.SetValue(TVector3(0.25f, 0.5f, 0.75f));
  TQivScriptValue* variables[] = {&i, &j, &image, &color};
  std::unique_ptr<TQivScriptProgram> program =
      ParseProgram("function main() for(j, 0, 255, for(i, 0, 255, image_set(img, i, j, c)))", variables);
  auto ours = [&] { program->RunFunction("main", {}, false); };

  TRGBImage plain(Size, Size);
  auto reference = [&] {
    const TVector3& c = color.Value();
    for (uint32_t y = 0; y < Size; ++y)
      for (uint32_t x = 0; x < Size; ++x) {
        TVector3Byte* p = plain.PixelPtr(x, y);
        for (int k = 0; k < 3; ++k) p->Data[k] = RoundClampByte(c.Data[k] * 255.0);
      }
    benchmark::DoNotOptimize(plain.RawPixels());
  };

  CompareWithReference(state, ours, reference);
  if (std::memcmp(image.Value().RawPixels(), plain.RawPixels(), plain.Size()) != 0)
    state.SkipWithError("the two images differ");
  state.counters["pixels"] = Size * Size;
}
BENCHMARK(BM_ScriptImageSetAgainstPixelLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace
