// Laying out a Text of 10,000 characters (100 lines of 100, with the embedded serif font) into
// its proxy quads, against measuring the same lines with the font alone (TextWidth of every
// line) in the same run; the "ratio" counter is ours over the measure (target: at most 2).
// Freeing the proxy is not timed.
#include <benchmark/benchmark.h>

#include <string>

#include "OstrelBenchReference.h"
#include "OstrelBenchSceneModules.h"
#include "ui/OstrelEmbeddedTextureFonts.h"
#include "ui/OstrelTextureFontData.h"
#include "x3d/X3DNodes.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

// TextWidth of every line: the reference.
void MeasureLines(TTextureFontData* font, const TOstrelStringList& lines, int64_t& width) {
  for (int64_t i = 0; i < lines.Count(); ++i) width += font->TextWidth(lines[i]);
  benchmark::DoNotOptimize(width);
}

// A Text of 100 lines of 100 printable ASCII characters, one in nine a space.
NodeOwner<TTextNode> TenThousandCharacters() {
  NodeOwner<TTextNode> text = TX3DNode::Create<TTextNode>();
  for (int line = 0; line < 100; ++line) {
    std::string s;
    for (int i = 0; i < 100; ++i) s += i % 9 == 8 ? ' ' : char('!' + (line * 7 + i * 13) % 94);
    text->FdString->Items().Add(s);
  }
  return text;
}

// The layout alone, into lists that keep their storage from one iteration to the next.
void BM_X3DTextLayout10kInto(benchmark::State& state) {
  TSceneModules modules;
  NodeOwner<TTextNode> text = TenThousandCharacters();
  TTextureFontData* font = TextureFont_DjvSerif_20();
  const TOstrelStringList& lines = text->FdString->Items();
  TVector3List points;
  TVector2List atlas, generated;
  int64_t width = 0;
  CompareWithReference(
      state,
      [&] {
        BuildTextGeometry(text.get(), 1, 1, TX3DFontJustify::fjBegin, TX3DFontJustify::fjFirst, lines, -1, font,
                          nullptr, nullptr, nullptr, points, atlas, &generated);
      },
      [&] {
        points.SetCount(0);
        atlas.SetCount(0);
        generated.SetCount(0);
      },
      [&] { MeasureLines(font, lines, width); });
}

// The whole proxy: its nodes, the layout into their new lists.
void BM_X3DTextLayout10k(benchmark::State& state) {
  TSceneModules modules;
  NodeOwner<TTextNode> text = TenThousandCharacters();
  TTextureFontData* font = TextureFont_DjvSerif_20();
  const TOstrelStringList& lines = text->FdString->Items();
  TX3DGraphTraverseState traverseState;
  std::unique_ptr<TX3DGraphTraverseState> proxyState;
  NodeOwner<TAbstractGeometryNode> proxy;
  int64_t width = 0;
  CompareWithReference(
      state, [&] { proxy = text->Proxy(traverseState, false, proxyState); }, [&] { proxy = nullptr; },
      [&] { MeasureLines(font, lines, width); });
  proxy = text->Proxy(traverseState, false, proxyState);
  const auto* quads = dynamic_cast<const TQuadSetNode*>(proxy.get());
  const TMFVec3f* points = quads ? x3dnodes::CoordinatePoints(quads->FdCoord) : nullptr;
  state.counters["quads"] = points ? static_cast<double>(points->Count() / 4) : 0;
}

}  // namespace

BENCHMARK(BM_X3DTextLayout10kInto)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(BM_X3DTextLayout10k)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);
