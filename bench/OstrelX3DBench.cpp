// The X3D foundations against plain references in the same run:
// - lexing a generated 100 MB classic-encoding file of numbers, names, strings and comments,
//   against a std::from_chars loop over the same numbers (target: at most 3 times);
// - a lexer over a 20-byte XML attribute value, against copying it into a std::string;
// - a typed event send through one receiver, against calling that receiver directly (target:
//   at most 2 times).
#include <benchmark/benchmark.h>

#include <charconv>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"
#include "x3d/OstrelInternalX3DLexer.h"
#include "x3d/X3DFields.h"

using namespace ostrel;

namespace {

// A classic-encoding file of about 100 MB, mostly coordinate and index lists as real scenes
// are, with node and field names, strings and comments; and where its numbers are.
class TClassicFile {
public:
  static const TClassicFile& Get() {
    static TClassicFile file;
    return file;
  }
  std::string Text;
  std::vector<std::pair<size_t, size_t>> Numbers;  // offset and length of every number
  size_t Tokens = 0;

private:
  TClassicFile() {
    const size_t target = 100u * 1024 * 1024;
    Text.reserve(target + 4096);
    Text = "#X3D V3.3 utf8\nPROFILE Interchange\n";
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    auto number = [&](std::string value) {
      Numbers.emplace_back(Text.size(), value.size());
      Text += value;
      ++Tokens;
    };
    for (int shape = 0; Text.size() < target; ++shape) {
      Text += "# shape " + std::to_string(shape) + "\nDEF Shape" + std::to_string(shape) +
              " Shape {\n  appearance Appearance { material Material { diffuseColor ";
      Tokens += 8;
      for (int i = 0; i < 3; ++i) {
        number(std::to_string(next() % 1000 / 1000.0).substr(0, 5));
        Text += ' ';
      }
      Text += "} }\n  geometry IndexedFaceSet {\n    solid FALSE\n    texture \"wood.png\"\n"
              "    coord Coordinate { point [\n";
      Tokens += 16;
      for (int p = 0; p < 200; ++p) {
        Text += "      ";
        for (int c = 0; c < 3; ++c) {
          const int v = static_cast<int>(next() % 200000) - 100000;
          number(std::to_string(v / 1000) + "." + std::to_string(std::abs(v % 1000)));
          Text += c < 2 ? " " : ",\n";
        }
      }
      Text += "    ] }\n    coordIndex [ ";
      Tokens += 4;
      for (int f = 0; f < 200; ++f) {
        for (int k = 0; k < 3; ++k) {
          number(std::to_string(next() % 200));
          Text += ' ';
        }
        number("-1");
        Text += f % 8 == 7 ? "\n      " : " ";
      }
      Text += "]\n  }\n}\n";
      Tokens += 3;
    }
  }
};

void BM_LexClassicFile(benchmark::State& state) {
  const TClassicFile& file = TClassicFile::Get();
  TStringStream stream(file.Text);
  size_t tokens = 0;
  for (auto _ : state) {
    stream.SetPosition(0);
    TX3DLexer lexer(&stream, false);
    tokens = 0;
    double sum = 0;
    while (lexer.Token() != TX3DToken::tkEnd) {
      if (lexer.Token() == TX3DToken::tkFloat || lexer.Token() == TX3DToken::tkInteger) sum += lexer.TokenFloat();
      lexer.NextToken();
      ++tokens;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_LexClassicFile)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_FromCharsNumbersOfClassicFile(benchmark::State& state) {
  const TClassicFile& file = TClassicFile::Get();
  for (auto _ : state) {
    double sum = 0;
    for (const auto& [offset, length] : file.Numbers) {
      double v;
      std::from_chars(file.Text.data() + offset, file.Text.data() + offset + length, v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Text.size()));
  state.counters["numbers"] = static_cast<double>(file.Numbers.size());
}
BENCHMARK(BM_FromCharsNumbersOfClassicFile)->Unit(benchmark::kMillisecond)->MinTime(2);

const std::string Attribute20 = "0.25 -1.5 3.75 12.5 ";  // 20 bytes, as XML attributes often are

void BM_LexerFromString20(benchmark::State& state) {
  for (auto _ : state) {
    TX3DLexer lexer(Attribute20, TX3DVersion{3, 0});
    benchmark::DoNotOptimize(lexer.TokenFloat());
  }
}
BENCHMARK(BM_LexerFromString20);

void BM_CopyString20(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy(Attribute20);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyString20);

// The least of a single-precision value field for the typed send.
class TBenchFloatField : public TX3DField {
  OSTREL_CLASS(TBenchFloatField, TX3DField)
public:
  float Value = 0;
  void SetValue(float v) { Value = v; }
  void SaveToStreamValue(TX3DWriter&) const override {}
  void ParseValue(TX3DLexer& lexer, TX3DReader&) override { Value = static_cast<float>(ParseFloat(lexer)); }
};

class TBenchFloatEvent : public TX3DTypedEvent<TBenchFloatField, float> {
public:
  using TX3DTypedEvent<TBenchFloatField, float>::TX3DTypedEvent;
};

struct TSumReceiver {
  double Sum = 0;
  void Receive(TX3DEvent*, const TX3DField& value, const TX3DTime& time) {
    Sum += static_cast<const TBenchFloatField&>(value).Value + time.Ticks;
  }
};

void BM_TypedSendOneReceiver(benchmark::State& state) {
  TBenchFloatEvent event(nullptr, "value_changed", false);
  TSumReceiver receiver;
  event.AddNotification(MakeMethod(&receiver, &TSumReceiver::Receive));
  TX3DTime time{1.0, 0};
  float v = 0;
  for (auto _ : state) {
    ++time.Ticks;
    event.Send(v += 1, time);
  }
  benchmark::DoNotOptimize(receiver.Sum);
}
BENCHMARK(BM_TypedSendOneReceiver);

void BM_DelegateCallDirect(benchmark::State& state) {
  TSumReceiver receiver;
  const TX3DEventReceive method = MakeMethod(&receiver, &TSumReceiver::Receive);
  TBenchFloatField value;
  TX3DTime time{1.0, 0};
  for (auto _ : state) {
    ++time.Ticks;
    value.SetValue(value.Value + 1);
    method(nullptr, value, time);
  }
  benchmark::DoNotOptimize(receiver.Sum);
}
BENCHMARK(BM_DelegateCallDirect);

}  // namespace
