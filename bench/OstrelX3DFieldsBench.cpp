// The X3D list fields on a list of 1,000,000 SFVec3f items, against plain references in the
// same run (the "ratio" counter is ours over the reference):
// - a classic-encoding parse through the lexer, against a std::from_chars loop over the same
//   text (target: at most 2 times);
// - the same list as an XML attribute value (target: at most 2.5 times that loop);
// - saving the list in the classic encoding, against snprintf("%.15g") writing the same text
//   (expected 3 to 5 times faster; the texts must be identical);
// - AssignLerp of two lists, against a plain lerp loop (target: at most 1.2 times).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "OstrelBenchReference.h"
#include "base/OstrelClasses.h"
#include "x3d/X3DFields.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr size_t ItemCount = 1000000;
constexpr TX3DVersion X3D33{3, 3};

// 1M coordinates with three decimals, as modelling tools write them: "x y z, " each; the
// classic text is bracketed.
struct TCoordinates {
  static const TCoordinates& Get() {
    static const TCoordinates data;
    return data;
  }
  std::string Attribute, Classic;
  std::vector<TVector3> Items;

private:
  TCoordinates() {
    uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    Items.reserve(ItemCount);
    Attribute.reserve(ItemCount * 24);
    char buffer[64];
    for (size_t i = 0; i < ItemCount; ++i) {
      float v[3];
      for (float& c : v) {
        const int milli = static_cast<int>(next() % 200001) - 100000;
        c = static_cast<float>(milli) / 1000.0f;
        Attribute.append(buffer, static_cast<size_t>(std::snprintf(buffer, sizeof(buffer), "%.3f ", c)));
      }
      Attribute.back() = ',';
      Attribute += ' ';
      Items.emplace_back(v[0], v[1], v[2]);
    }
    Classic = "[ " + Attribute + "]";
  }
};

// The reference reader: numbers separated by blanks, commas and brackets, three per item,
// appended to a vector.
std::vector<TVector3> FromCharsLoop(const std::string& text) {
  std::vector<TVector3> result;
  const char* p = text.data();
  const char* const end = p + text.size();
  float item[3];
  int component = 0;
  while (p < end) {
    const char c = *p;
    if (c == ' ' || c == ',' || c == '\n' || c == '[' || c == ']') {
      ++p;
      continue;
    }
    double value;
    p = std::from_chars(p, end, value).ptr;
    item[component++] = static_cast<float>(value);
    if (component == 3) {
      result.emplace_back(item[0], item[1], item[2]);
      component = 0;
    }
  }
  return result;
}

void BM_MFVec3fParseClassic(benchmark::State& state) {
  const TCoordinates& data = TCoordinates::Get();
  auto field = TX3DField::Create<TMFVec3f>(nullptr, false, "point");
  TX3DReader reader("", X3D33);
  TStringStream stream(data.Classic);
  size_t referenceCount = 0;
  CompareWithReference(
      state,
      [&] {
        stream.SetPosition(0);
        TX3DLexer lexer(&stream, false, X3D33);
        field->ParseValue(lexer, reader);
      },
      [&] {
        std::vector<TVector3> items = FromCharsLoop(data.Classic);
        referenceCount = items.size();
        benchmark::DoNotOptimize(items.data());
      });
  if (field->Count() != static_cast<int64_t>(ItemCount) || referenceCount != ItemCount ||
      !TVector3::PerfectlyEquals(field->Items()[ItemCount - 1], data.Items.back()))
    state.SkipWithError("the parsed lists differ");
}
BENCHMARK(BM_MFVec3fParseClassic)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_MFVec3fParseXmlAttribute(benchmark::State& state) {
  const TCoordinates& data = TCoordinates::Get();
  auto field = TX3DField::Create<TMFVec3f>(nullptr, false, "point");
  TX3DReader reader("", X3D33);
  CompareWithReference(
      state, [&] { field->ParseXMLAttribute(data.Attribute, reader); },
      [&] {
        std::vector<TVector3> items = FromCharsLoop(data.Attribute);
        benchmark::DoNotOptimize(items.data());
      });
  if (field->Count() != static_cast<int64_t>(ItemCount)) state.SkipWithError("the parsed list differs");
}
BENCHMARK(BM_MFVec3fParseXmlAttribute)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// The classic list layout written with snprintf: 11 items or more, so item lines start
// unindented.
std::string SnprintfList(const std::vector<TVector3>& items) {
  std::string text = "[\r\n";
  char buffer[128];
  for (const TVector3& v : items) {
    const int n = std::snprintf(buffer, sizeof(buffer), "%.15g %.15g %.15g,\r\n", static_cast<double>(v.X()),
                                static_cast<double>(v.Y()), static_cast<double>(v.Z()));
    text.append(buffer, static_cast<size_t>(n));
  }
  return text + "]";
}

void BM_MFVec3fSaveClassic(benchmark::State& state) {
  const TCoordinates& data = TCoordinates::Get();
  auto field = TMFVec3f::Create(nullptr, false, "point", data.Items);
  std::string ours, reference;
  CompareWithReference(
      state,
      [&] {
        TStringStream stream;
        {
          TX3DWriter writer(&stream, X3D33, TX3DFileEncoding::feClassic);
          field->SaveToStreamValue(writer);
        }
        ours = stream.DataString();
      },
      [&] { reference = SnprintfList(data.Items); });
  if (ours != reference) state.SkipWithError("the texts differ");
  state.counters["MB"] = static_cast<double>(ours.size()) / 1e6;
}
BENCHMARK(BM_MFVec3fSaveClassic)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_MFVec3fAssignLerp(benchmark::State& state) {
  const TCoordinates& data = TCoordinates::Get();
  std::vector<TVector3> reversed(data.Items.rbegin(), data.Items.rend());
  auto from = TMFVec3f::Create(nullptr, false, "", data.Items);
  auto to = TMFVec3f::Create(nullptr, false, "", reversed);
  auto field = TX3DField::Create<TMFVec3f>(nullptr, false, "point");
  std::vector<TVector3> out(ItemCount);
  const float fraction = 0.3f;
  CompareWithReference(
      state, [&] { field->AssignLerp(fraction, *from, *to); },
      [&] {
        const TVector3* a = data.Items.data();
        const TVector3* b = reversed.data();
        TVector3* o = out.data();
        for (size_t i = 0; i < ItemCount; ++i) o[i] = a[i] + (b[i] - a[i]) * fraction;
        benchmark::ClobberMemory();
      });
  if (!TVector3::PerfectlyEquals(field->Items()[17], out[17])) state.SkipWithError("the results differ");
}
BENCHMARK(BM_MFVec3fAssignLerp)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
