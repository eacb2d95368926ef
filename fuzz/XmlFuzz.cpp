// libFuzzer target over the XML reader of the engine's document model (entity expansion
// included): any input either loads or raises EXMLReadError, with no crash, hang or sanitizer
// finding; a loaded document is walked, written and read again.
//
// Not part of the default build: fuzz/CMakeLists.txt makes it ostrel_fuzz_xml over the engine's
// model (pugixml) and ostrel_fuzz_xml_libxml2 over the unitprobe build's (OSTREL_FUZZ=ON, clang);
// run them as the other targets, for example
//   build-fuzz/fuzz/ostrel_fuzz_xml -max_total_time=60 -max_len=4096 CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/OstrelXMLUtils.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDOMDocument doc;
  try {
    doc.LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const EXMLReadError&) {
    return 0;
  }
  // Walk every node once through the interface.
  size_t nodes = 0;
  for (TDOMNode n = doc.AsNode(); n;) {
    ++nodes;
    (void)n.NodeNameUtf8();
    (void)n.TextUtf8();
    if (TDOMElement e = n.AsElement())
      for (TDOMAttr a = e.FirstAttribute(); a; a = a.NextAttribute()) (void)a.ValueUtf8();
    if (TDOMNode c = n.FirstChild()) {
      n = c;
      continue;
    }
    while (n && !n.NextSibling()) n = n.ParentNode();
    if (n) n = n.NextSibling();
  }
  TDOMDocument again;
  try {
    again.LoadFromText(doc.SaveToText());
  } catch (const EXMLReadError&) {
    // Text the lenient reader took may hold what XML cannot write (a control character).
  }
  return nodes > 0 ? 0 : 0;
}
