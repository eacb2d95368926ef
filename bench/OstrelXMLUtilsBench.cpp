// ReadXmlFromUrl of a generated 50 MB XML file against pugixml loading the same file itself,
// with and without entities to expand, and the node list's indexed access.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <pugixml.hpp>

#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLUtils.h"

using namespace ostrel;

namespace {

// A document of about 50 MB: nested elements with attributes, text and comments; made on
// first use and removed at exit. Get(true) gives one that declares an entity and uses it in
// every shape (the reader's road for entities).
class TXmlFile {
public:
  static const TXmlFile& Get(bool entities = false) {
    static TXmlFile plain(false), declaring(true);
    return entities ? declaring : plain;
  }
  ~TXmlFile() { std::remove(Name.c_str()); }
  std::string Name, Url;

private:
  explicit TXmlFile(bool entities) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/xmlbenchXXXXXX";
    int fd = mkstemp(pattern.data());
    close(fd);
    Name = pattern;
    Url = FileNameToUrl(Name);
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    if (entities) text += "<!DOCTYPE scene [<!ENTITY more \"&amp; more\">]>\n";
    text += "<scene>\n";
    const size_t target = 50u * 1024 * 1024;
    for (int i = 0; text.size() < target; ++i) {
      text += "  <group id=\"g" + std::to_string(i) + "\" visible=\"true\">\n";
      text += "    <!-- group " + std::to_string(i) + " -->\n";
      for (int j = 0; j < 8; ++j)
        text += "    <shape name=\"s" + std::to_string(j) +
                "\" translation=\"1.5 -2.25 3\" scale=\"1 1 1\" count=\"" + std::to_string(i * j) +
                (entities ? "\">text &more;</shape>\n" : "\">text &amp; more</shape>\n");
      text += "  </group>\n";
    }
    text += "</scene>\n";
    FILE* f = std::fopen(Name.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
};

// ReadXmlFromUrl of the plain file, or (with `entities`) of the one whose entity is expanded
// before pugixml parses.
void ReadEach(benchmark::State& state, bool entities) {
  const TXmlFile& file = TXmlFile::Get(entities);
  for (auto _ : state) {
    std::unique_ptr<TDOMDocument> doc = ReadXmlFromUrl(file.Url);
    benchmark::DoNotOptimize(doc->DocumentElement());
  }
  state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(file.Name));
}
void BM_ReadXmlFromUrl(benchmark::State& state) { ReadEach(state, false); }
BENCHMARK(BM_ReadXmlFromUrl)->Unit(benchmark::kMillisecond);
void BM_ReadXmlFromUrlWithEntities(benchmark::State& state) { ReadEach(state, true); }
BENCHMARK(BM_ReadXmlFromUrlWithEntities)->Unit(benchmark::kMillisecond);

// Every child of the root by index through its node list, against walking the siblings.
void BM_NodeListByIndex(benchmark::State& state) {
  const std::unique_ptr<TDOMDocument> doc = ReadXmlFromUrl(TXmlFile::Get().Url);
  for (auto _ : state) {
    const TDOMNodeList list = doc->DocumentElement().ChildNodes();
    int64_t elements = 0;
    for (int64_t i = 0, count = list.Count(); i < count; ++i) elements += list.GetItem(i).NodeType() == TDOMNodeType::ntElement;
    benchmark::DoNotOptimize(elements);
  }
}
BENCHMARK(BM_NodeListByIndex)->Unit(benchmark::kMillisecond);

void BM_NodeSiblingWalk(benchmark::State& state) {
  const std::unique_ptr<TDOMDocument> doc = ReadXmlFromUrl(TXmlFile::Get().Url);
  for (auto _ : state) {
    int64_t elements = 0;
    for (TDOMNode n = doc->DocumentElement().FirstChild(); n; n = n.NextSibling())
      elements += n.NodeType() == TDOMNodeType::ntElement;
    benchmark::DoNotOptimize(elements);
  }
}
BENCHMARK(BM_NodeSiblingWalk)->Unit(benchmark::kMillisecond);

// pugixml's own file load with its default flags.
void BM_PugixmlLoadFile(benchmark::State& state) {
  const TXmlFile& file = TXmlFile::Get();
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_file(file.Name.c_str())) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.document_element());
  }
  state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(file.Name));
}
BENCHMARK(BM_PugixmlLoadFile)->Unit(benchmark::kMillisecond);

// pugixml's own file load keeping what the engine keeps (comments, processing instructions,
// the document type, whitespace-only text that is an element's only child).
void BM_PugixmlLoadFileEngineFlags(benchmark::State& state) {
  const TXmlFile& file = TXmlFile::Get();
  const unsigned flags = pugi::parse_default | pugi::parse_comments | pugi::parse_pi |
                         pugi::parse_doctype | pugi::parse_ws_pcdata_single;
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_file(file.Name.c_str(), flags)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.document_element());
  }
}
BENCHMARK(BM_PugixmlLoadFileEngineFlags)->Unit(benchmark::kMillisecond);

}  // namespace
