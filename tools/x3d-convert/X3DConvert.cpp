// x3d-convert IN OUT: reads IN (a file name or URL, any X3D or VRML encoding) and writes OUT
// in the XML encoding when its name ends with ".x3d", else in the classic encoding. Takes no
// options. Exits with 1 and the error on standard error when reading or writing fails.
#include <cstdio>
#include <exception>
#include <string>

#include "OstrelInitialization.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "x3d/load/X3DLoad.h"

int main(int argc, char** argv) {
  using namespace ostrel;
  if (argc != 3) {
    std::fprintf(stderr, "Usage: x3d-convert IN OUT\n");
    return 2;
  }
  try {
    TOstrelEngineScope engine;
    NodeOwner<TX3DRootNode> root = LoadModelFromUrl(argv[1]);
    const std::string output = argv[2];
    const bool xml = output.size() >= 4 && output.compare(output.size() - 4, 4, ".x3d") == 0;
    std::unique_ptr<TStream> stream = SaveStreamToUrl(output);
    SaveX3D(*root, *stream, xml ? TX3DFileEncoding::feXml : TX3DFileEncoding::feClassic);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "x3d-convert: %s\n", e.what());
    return 1;
  }
  return 0;
}
