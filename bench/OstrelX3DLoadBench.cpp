// The X3D readers and writer on a generated scene of about 100 MB in the classic encoding: an
// IndexedFaceSet of 1,000,000 points and 3,000,000 triangles, and 100,000 named Transforms
// that USE its Shape. Against plain references in the same run (the "ratio" counter is ours
// over the reference; what a load made is freed outside the timing):
// - LoadX3DClassic of the text, against the lexer alone reading every token of it (target:
//   at most 2 times); "peak_mb" is the process's peak resident memory after the runs, "text_mb"
//   the size of the text;
// - LoadX3DXml of the same scene in the XML encoding, against pugixml's plain parse of that
//   text (target: at most 2.5 times);
//   both loads with the heap fresh (warm:0), warm (warm:1) and warm with no page faults at
//   all (warm:2), see THeapStart; and, warm, a scene of many node kinds in the XML encoding
//   against pugixml's parse of it;
// - the scene's point list and its coordIndex as XML number attributes, read in place,
//   against a from_chars loop over each;
// - saving the loaded graph in the classic encoding, against writing the same text with
//   to_chars into a memory stream (target: at most 1.5 times; the sizes are reported).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <charconv>
#include <climits>
#include <pugixml.hpp>
#include <string>

#include "OstrelBenchAllocations.h"
#include "OstrelBenchReference.h"
#include "OstrelBenchX3DClasses.h"
#include "base/OstrelClasses.h"
#include "x3d/X3DFieldsInternal.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/X3DLoadInternalXML.h"
#include "x3d/load/X3DLoad.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr int PointCount = 1000000;
constexpr int TriangleCount = 3000000;
constexpr int TransformCount = 100000;

std::unique_ptr<TMemoryStream> StreamOf(const std::string& text) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->Write(text.data(), static_cast<int64_t>(text.size()));
  stream->SetPosition(0);
  return stream;
}

std::string TextOf(TMemoryStream& stream) {
  std::string text(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  stream.Read(text.data(), static_cast<int64_t>(text.size()));
  return text;
}

struct TScene {
  static const TScene& Get() {
    static const TScene scene;
    return scene;
  }
  std::string Classic, Xml;

private:
  TScene() {
    EnsureNodeClasses();
    uint32_t seed = 11;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    char buffer[64];
    Classic.reserve(110u << 20);
    Classic += "#X3D V3.3 utf8\nPROFILE Interchange\n\nDEF S Shape {\n geometry IndexedFaceSet {\n  coord Coordinate {\n"
               "   point [\n";
    for (int i = 0; i < PointCount; ++i) {
      for (int c = 0; c < 3; ++c) {
        const int milli = static_cast<int>(next() % 200001) - 100000;
        Classic.append(buffer, static_cast<size_t>(std::snprintf(buffer, sizeof(buffer), "%.3f ", milli / 1000.0)));
      }
      Classic += ",\n";
    }
    Classic += "   ]\n  }\n  coordIndex [\n";
    for (int i = 0; i < TriangleCount; ++i) {
      for (int c = 0; c < 3; ++c) {
        Classic.append(buffer, std::to_chars(buffer, buffer + sizeof(buffer), next() % PointCount).ptr);
        Classic += ' ';
      }
      Classic += "-1\n";
    }
    Classic += "  ]\n }\n}\n";
    for (int i = 0; i < TransformCount; ++i)
      Classic += "DEF T" + std::to_string(i) + " Transform { translation " + std::to_string(i % 100) + " " +
                 std::to_string(i / 100 % 100) + " 0.5 children [ USE S ] }\n";
    auto stream = StreamOf(Classic);
    NodeOwner<TX3DRootNode> root = LoadX3DClassic(*stream, "file:///bench/scene.x3dv");
    TMemoryStream xml;
    SaveX3D(*root, xml, TX3DFileEncoding::feXml);
    Xml = TextOf(xml);
  }
};

// Minor page faults of this process so far (first touches of fresh memory).
int64_t MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The CPU time of the whole process (all its threads) so far, in seconds.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// How the heap stands when each side of a load comparison starts:
// - hsFresh: what the other side made is freed and the heap's free memory given back to the
//   system (malloc_trim) first, so each side's memory comes fresh from the kernel, with its
//   page faults, as in a process reading its first large file;
// - hsWarm: the heap keeps what is freed (no trimming while the benchmark runs), so each side
//   reuses the room of the runs before it, as in a process that has read such files before.
// - hsTouched: as hsWarm, with every block from the heap (none mapped on its own) and the
//   heap grown and touched beforehand past what either side takes, so that neither side
//   pays a page fault: the pure work of each, which the others hide in varying amounts (a
//   126 MB text copy that fits a hole freed before costs no page faults, one that does not
//   costs tens of milliseconds, so in hsWarm which side finds a hole is luck of the layout).
enum class THeapStart { hsFresh, hsWarm, hsTouched };

// Grows the heap by `size` bytes, touched, and frees them to it (kept while no trim runs).
void TouchHeap(size_t size) {
  auto* block = static_cast<char*>(std::malloc(size));
  if (!block) return;
  for (size_t i = 0; i < size; i += 4096) block[i] = 1;
  benchmark::DoNotOptimize(block);
  std::free(block);
}

// Times `load` of `text` (its result freed outside the timing) against `reference`.
template <class Load, class Reference>
void CompareLoad(benchmark::State& state, const std::string& text, THeapStart heap, Load&& load,
                 Reference&& reference) {
  constexpr int DefaultTrimThreshold = 128 * 1024;
  constexpr int DefaultMmapMax = 65536;
  constexpr size_t TouchedHeapSize = size_t{1536} << 20;
  if (heap != THeapStart::hsFresh) mallopt(M_TRIM_THRESHOLD, INT_MAX);
  if (heap == THeapStart::hsTouched) {
    mallopt(M_MMAP_MAX, 0);
    TouchHeap(TouchedHeapSize);
  }
  std::vector<double> own, ref, ownFaults, refFaults, ownCpu;
  for (auto _ : state) {
    if (heap == THeapStart::hsFresh) malloc_trim(0);
    NodeOwner<TX3DRootNode> root;
    int64_t faults = MinorFaults();
    const double cpu = ProcessCpuSeconds();
    const double t = SecondsOf([&] {
      auto stream = StreamOf(text);
      root = load(*stream);
    });
    ownCpu.push_back(ProcessCpuSeconds() - cpu);
    ownFaults.push_back(static_cast<double>(MinorFaults() - faults));
    root = nullptr;
    if (heap == THeapStart::hsFresh) malloc_trim(0);
    faults = MinorFaults();
    ref.push_back(SecondsOf([&] {
      auto stream = StreamOf(text);
      reference(*stream);
    }));
    refFaults.push_back(static_cast<double>(MinorFaults() - faults));
    own.push_back(t);
    state.SetIterationTime(t);
  }
  if (heap != THeapStart::hsFresh) {
    mallopt(M_MMAP_MAX, DefaultMmapMax);
    mallopt(M_TRIM_THRESHOLD, DefaultTrimThreshold);
    malloc_trim(0);
  }
  ReportMedians(state, own, ref);
  // The CPU time of the load's threads together.
  state.counters["cpu_ms"] = Median(ownCpu) * 1e3;
  // Page faults of each side (a fault of a huge page counts once).
  state.counters["faults"] = Median(ownFaults);
  state.counters["ref_faults"] = Median(refFaults);
  state.counters["text_mb"] = static_cast<double>(text.size()) / (1 << 20);
}

void BM_X3DLoadClassic(benchmark::State& state) {
  CompareLoad(
      state, TScene::Get().Classic, static_cast<THeapStart>(state.range(0)),
      [](TStream& stream) { return LoadX3DClassic(stream, "file:///bench/scene.x3dv"); },
      [](TStream& stream) {
        TBufferedReadStream buffered(&stream, false, TBufferedReadStream::DefaultBufferSize);
        TX3DLexer lexer(&buffered, false);
        int64_t tokens = 0;
        while (lexer.Token() != TX3DToken::tkEnd) {
          lexer.NextToken();
          ++tokens;
        }
        benchmark::DoNotOptimize(tokens);
      });
  state.counters["peak_mb"] = PeakMegabytes();
}
BENCHMARK(BM_X3DLoadClassic)->ArgName("warm")->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_X3DLoadXml(benchmark::State& state) {
  CompareLoad(
      state, TScene::Get().Xml, static_cast<THeapStart>(state.range(0)),
      [](TStream& stream) { return LoadX3DXml(stream, "file:///bench/scene.x3d"); },
      [](TStream& stream) {
        // The same copy of the text the reader makes, then the parse.
        std::string text = TextOf(static_cast<TMemoryStream&>(stream));
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_buffer_inplace(text.data(), text.size()));
      });
}
BENCHMARK(BM_X3DLoadXml)->ArgName("warm")->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A scene of many node kinds in the XML encoding (about 12 MB): 8,000 Transforms, each holding
// some 45 nodes of 30 types (shapes with appearances and meshes, grouping nodes, lights,
// sensors, interpolators), so that the nodes' fields ask for many lists of allowed classes.
const std::string& ManyKindsXml() {
  static const std::string text = [] {
    EnsureNodeClasses();
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Full\" version=\"3.3\"><Scene>\n";
    for (int i = 0; i < 8000; ++i) {
      const std::string n = std::to_string(i);
      xml += "<Transform DEF=\"T" + n + "\" translation=\"" + n + " 1 2\" rotation=\"0 1 0 0.5\">"
             "<Shape><Appearance><Material DEF=\"M" + n + "\" diffuseColor=\"0.8 0.2 0.1\" shininess=\"0.3\"/>"
             "<TextureTransform scale=\"2 2\"/></Appearance>"
             "<IndexedFaceSet coordIndex=\"0 1 2 -1 0 2 3 -1\" texCoordIndex=\"0 1 2 -1 0 2 3 -1\" solid=\"false\">"
             "<Coordinate point=\"0 0 0, 1 0 0, 1 1 0, 0 1 0\"/><Normal vector=\"0 0 1, 0 0 1, 0 0 1, 0 0 1\"/>"
             "<TextureCoordinate point=\"0 0, 1 0, 1 1, 0 1\"/><Color color=\"1 0 0, 0 1 0, 0 0 1, 1 1 1\"/>"
             "</IndexedFaceSet></Shape>"
             "<Group><Shape><Appearance><Material USE=\"M" + n + "\"/></Appearance><Box size=\"1 2 3\"/></Shape></Group>"
             "<Switch whichChoice=\"0\"><Shape><Sphere radius=\"0.5\"/></Shape><Shape><Cone height=\"2\"/></Shape></Switch>"
             "<LOD range=\"10\"><Shape><Cylinder radius=\"0.5\"/></Shape><WorldInfo title=\"w\"/></LOD>"
             "<Billboard axisOfRotation=\"0 1 0\"><Shape><Text string='\"a\"'><FontStyle size=\"2\"/></Text></Shape></Billboard>"
             "<Collision><Shape><IndexedLineSet coordIndex=\"0 1 -1\"><Coordinate point=\"0 0 0, 1 1 1\"/>"
             "</IndexedLineSet></Shape></Collision>"
             "<PointLight location=\"1 2 3\" intensity=\"0.5\"/><DirectionalLight direction=\"0 -1 0\"/>"
             "<TimeSensor DEF=\"C" + n + "\" cycleInterval=\"2\" loop=\"true\"/>"
             "<PositionInterpolator key=\"0 1\" keyValue=\"0 0 0, 1 1 1\"/><ScalarInterpolator key=\"0 1\" keyValue=\"0 1\"/>"
             "<TouchSensor/><ProximitySensor size=\"10 10 10\"/>"
             "<Anchor description=\"a\"><Shape><PointSet><Coordinate point=\"0 0 0\"/></PointSet></Shape></Anchor>"
             "<Shape><Appearance><Material emissiveColor=\"1 1 0\"/></Appearance>"
             "<ElevationGrid xDimension=\"2\" zDimension=\"2\" height=\"0 1 1 0\"/></Shape>"
             "</Transform>\n";
    }
    xml += "</Scene></X3D>\n";
    return xml;
  }();
  return text;
}

// LoadX3DXml of the scene of many node kinds (warm heap), against pugixml's plain parse of the
// text.
void BM_X3DLoadXmlManyKinds(benchmark::State& state) {
  CompareLoad(
      state, ManyKindsXml(), THeapStart::hsWarm,
      [](TStream& stream) { return LoadX3DXml(stream, "file:///bench/kinds.x3d"); },
      [](TStream& stream) {
        std::string text = TextOf(static_cast<TMemoryStream&>(stream));
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_buffer_inplace(text.data(), text.size()));
      });
}
BENCHMARK(BM_X3DLoadXmlManyKinds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// Making the scene's 100,000 named Transforms alone (TX3DNode::Create with a name and a base
// URL), freed outside the timing: the time per run and "allocs_per_node", the heap
// allocations each Transform takes.
void BM_X3DCreateTransforms(benchmark::State& state) {
  EnsureNodeClasses();
  std::vector<std::string> names;
  for (int i = 0; i < TransformCount; ++i) names.push_back("T" + std::to_string(i));
  const std::string baseUrl = "file:///bench/scene.x3d";
  std::vector<NodeOwner<TTransformNode>> nodes;
  nodes.reserve(TransformCount);
  std::vector<double> times;
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = HeapAllocationsCount();
    const double t = SecondsOf([&] {
      for (int i = 0; i < TransformCount; ++i) nodes.push_back(TX3DNode::Create<TTransformNode>(names[i], baseUrl));
    });
    allocations = HeapAllocationsCount() - before;
    nodes.clear();
    times.push_back(t);
    state.SetIterationTime(t);
  }
  state.counters["ms"] = Median(times) * 1e3;
  state.counters["allocs_per_node"] = static_cast<double>(allocations) / TransformCount;
}
BENCHMARK(BM_X3DCreateTransforms)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// The value of an attribute of the scene's XML text.
std::string XmlAttributeText(std::string_view name) {
  const std::string& xml = TScene::Get().Xml;
  const std::string key = std::string(name) + "=\"";
  const size_t start = xml.find(key) + key.size();
  return xml.substr(start, xml.find('"', start) - start);
}

// `text` in attributes below the size that is read in parallel pieces (about 128 KiB), each
// ending after a multiple of `numbersPerItem` numbers.
std::vector<std::string_view> SerialPieces(std::string_view text, int numbersPerItem) {
  constexpr size_t PieceSize = 128 * 1024;
  static_assert(PieceSize * 2 <= x3dfields::XmlParallelTextSize);
  auto separator = [](char c) { return c == ' ' || c == ',' || c == '\n' || c == '\r' || c == '\t'; };
  std::vector<std::string_view> pieces;
  size_t start = 0, numbers = 0;
  bool inNumber = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (separator(text[i])) {
      if (inNumber && numbers % numbersPerItem == 0 && i - start >= PieceSize) {
        pieces.push_back(text.substr(start, i - start));
        start = i;
      }
      inNumber = false;
    } else if (!inNumber) {
      inNumber = true;
      ++numbers;
    }
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// A long number list of the scene as an XML attribute of `field`, read in place (in parallel
// pieces), against `reference`, a plain loop of std::from_chars over the same text into a
// reserved vector, which returns how many numbers it read. Besides the wall times: "cpu_ms",
// the CPU time of all threads of the read, and "serial_ms", the same text read on one thread
// as attributes below the parallel size, each with its ratio to the reference ("cpu_ratio",
// "serial_ratio": the work per number); "lexer_ratio" is what the lexer's road takes.
template <class TField, class Reference>
void CompareNumberList(benchmark::State& state, TField& field, const std::string& text, int numbersPerItem,
                       Reference&& reference) {
  TX3DReader reader("", {3, 3});
  const std::vector<std::string_view> pieces = SerialPieces(text, numbersPerItem);
  std::vector<double> lexer, cpu, serial;
  size_t numbers = 0;
  CompareWithReference(
      state,
      [&] {
        const double start = ProcessCpuSeconds();
        field.ParseXMLAttribute(text, reader);
        cpu.push_back(ProcessCpuSeconds() - start);
      },
      [&] {
        serial.push_back(SecondsOf([&] {
          for (std::string_view piece : pieces) field.ParseXMLAttribute(piece, reader);
        }));
        lexer.push_back(SecondsOf([&] { field.TX3DField::ParseXMLAttribute(text, reader); }));
      },
      [&] { numbers = reference(); });
  if (field.Count() * numbersPerItem != static_cast<int64_t>(numbers)) state.SkipWithError("different counts");
  const double referenceSeconds = state.counters["ref_ms"] / 1000;
  state.counters["numbers"] = static_cast<double>(numbers);
  state.counters["cpu_ms"] = Median(cpu) * 1e3;
  state.counters["cpu_ratio"] = Median(cpu) / referenceSeconds;
  state.counters["serial_ms"] = Median(serial) * 1e3;
  state.counters["serial_ratio"] = Median(serial) / referenceSeconds;
  state.counters["lexer_ratio"] = Median(lexer) / referenceSeconds;
}

// The reference of the list cases: a plain loop of std::from_chars (each number read as a
// TValue) over `text`, its numbers blanks and commas apart, into `numbers` reserved for
// `reserve`; returns how many.
template <class TValue, class TStored>
size_t FromCharsLoop(const std::string& text, std::vector<TStored>& numbers, size_t reserve) {
  numbers.clear();
  numbers.reserve(reserve);
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    while (p < end && (*p == ' ' || *p == ',')) ++p;
    if (p == end) break;
    TValue value = 0;
    p = std::from_chars(p, end, value).ptr;
    numbers.push_back(static_cast<TStored>(value));
  }
  benchmark::DoNotOptimize(numbers.data());
  return numbers.size();
}

// The point list of the scene's IndexedFaceSet (3,000,000 numbers such as "-12.345") as an
// MFVec3f attribute (target: near 1).
void BM_X3DXmlNumberList(benchmark::State& state) {
  static const std::string text = XmlAttributeText("point");
  auto field = TMFVec3f::Create(nullptr, false, "point");
  std::vector<float> numbers;
  CompareNumberList(state, *field, text, 3, [&] { return FromCharsLoop<double>(text, numbers, 3000000); });
}
BENCHMARK(BM_X3DXmlNumberList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// The scene's coordIndex (12,000,000 integers, "a b c -1" per triangle) as an MFInt32
// attribute.
void BM_X3DXmlIndexList(benchmark::State& state) {
  static const std::string text = XmlAttributeText("coordIndex");
  auto field = TMFInt32::Create(nullptr, false, "coordIndex");
  std::vector<int32_t> numbers;
  CompareNumberList(state, *field, text, 1, [&] { return FromCharsLoop<int32_t>(text, numbers, 12000000); });
}
BENCHMARK(BM_X3DXmlIndexList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// The reference writer: the text SaveX3D writes for this scene, made with to_chars.
class TPlainWriter {
public:
  explicit TPlainWriter(TStream& stream) : FStream(stream) {}
  ~TPlainWriter() { Flush(); }
  void Write(std::string_view text) {
    FText.append(text);
    if (FText.size() >= 65536) Flush();
  }
  void Number(double value) {
    char buffer[32];
    Write(std::string_view(buffer, static_cast<size_t>(
                                       std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 15).ptr -
                                       buffer)));
  }
  void Flush() {
    FStream.Write(FText.data(), static_cast<int64_t>(FText.size()));
    FText.clear();
  }

private:
  TStream& FStream;
  std::string FText;
};

void WritePlain(TX3DRootNode& root, TStream& stream) {
  TPlainWriter out(stream);
  out.Write("#X3D V3.3 utf8\r\nPROFILE Interchange\r\n\r\n");
  auto* shape = dynamic_cast<TShapeNode*>(root.FdChildren->Items(0));
  auto* geometry = dynamic_cast<TIndexedFaceSetNode*>(shape->FdGeometry->Value());
  auto* coordinate = dynamic_cast<TCoordinateNode*>(geometry->FdCoord->Value());
  out.Write("DEF S Shape {\r\n\tgeometry IndexedFaceSet {\r\n\t\tcoord Coordinate {\r\n\t\t\tpoint [\r\n");
  const auto& points = coordinate->FdPoint->Items();
  for (int64_t i = 0; i < points.Count(); ++i) {
    out.Write("\t\t\t\t");
    for (int c = 0; c < 3; ++c) {
      out.Number(points.L()[i][c]);
      out.Write(c < 2 ? " " : ",\r\n");
    }
  }
  out.Write("\t\t\t]\r\n\t\t}\r\n\t\tcoordIndex [\r\n\t\t\t");
  const auto& indexes = geometry->FdCoordIndex->Items();
  for (int64_t i = 0; i < indexes.Count(); ++i) {
    out.Number(indexes.L()[i]);
    out.Write(", ");
  }
  out.Write("\r\n\t\t]\r\n\t}\r\n}\r\n\r\n");
  for (int64_t i = 1; i < root.FdChildren->Count(); ++i) {
    auto* transform = dynamic_cast<TTransformNode*>(root.FdChildren->Items(i));
    out.Write("DEF ");
    out.Write(transform->Name());
    out.Write(" Transform {\r\n\ttranslation ");
    for (int c = 0; c < 3; ++c) {
      out.Number(transform->FdTranslation->Value()[c]);
      out.Write(c < 2 ? " " : "\r\n");
    }
    out.Write("\tchildren USE S\r\n}\r\n\r\n");
  }
}

void BM_X3DSaveClassic(benchmark::State& state) {
  const TScene& scene = TScene::Get();
  auto input = StreamOf(scene.Classic);
  NodeOwner<TX3DRootNode> root = LoadX3DClassic(*input, "file:///bench/scene.x3dv");
  int64_t ours = 0, reference = 0;
  CompareWithReference(
      state,
      [&] {
        TMemoryStream stream;
        SaveX3D(*root, stream, TX3DFileEncoding::feClassic);
        ours = stream.Size();
      },
      [&] {
        TMemoryStream stream;
        WritePlain(*root, stream);
        reference = stream.Size();
      });
  state.counters["ours_mb"] = static_cast<double>(ours) / (1 << 20);
  state.counters["ref_mb"] = static_cast<double>(reference) / (1 << 20);
}
BENCHMARK(BM_X3DSaveClassic)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
