// x3d-convert IN OUT: reads IN (a file name or URL, any X3D or VRML encoding) and writes OUT
// in the XML encoding when its name ends with ".x3d", else in the classic encoding. Takes no
// options.
#include <cstdio>
#include <exception>
#include <string>

#include "OstrelInitialization.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "files/OstrelDownload.h"
#include "files/OstrelSafeSave.h"
#include "x3d/load/X3DLoad.h"

namespace {

constexpr const char* Usage =
    "Usage: x3d-convert IN OUT\n"
    "Converts the X3D or VRML file IN (a file name or URL, any encoding) into OUT: the XML\n"
    "encoding when OUT ends with \".x3d\", else the classic encoding.\n"
    "Every warning is printed on standard error (and logged to the program's log file).\n"
    "Exits with 1 when reading or writing fails, or when the reader stopped early and dropped\n"
    "the rest of a file; OUT is then left as it was. OUT is written whole or not at all: it\n"
    "is made in memory first and replaces the old file only once complete.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel;
  if (argc != 3) {
    std::fputs(Usage, stderr);
    return 2;
  }
  bool skippedRest = false;
  const TWarningEvent printWarning =
      TWarningEvent::Make([&skippedRest](const std::string& category, const std::string& message) {
        std::fprintf(stderr, "x3d-convert: Warning: %s%s%s\n", category.c_str(), category.empty() ? "" : ": ",
                     message.c_str());
        if (IsX3DSkipRestWarning(category, message)) skippedRest = true;
      });
  try {
    TOstrelEngineScope engine;
    // The log goes to its file, never to standard output; the warnings reach standard error
    // through the listener.
    LogEnableStandardOutput = false;
    InitializeLog();
    ApplicationProperties()->OnWarning.Add(printWarning);
    struct TListening {
      const TWarningEvent& Event;
      ~TListening() { ApplicationProperties()->OnWarning.Remove(Event); }
    } listening{printWarning};
    NodeOwner<TX3DRootNode> root = LoadModelFromUrl(argv[1]);
    if (skippedRest) {
      std::fprintf(stderr, "x3d-convert: %s was not read to its end, nothing written\n", argv[1]);
      return 1;
    }
    const std::string output = argv[2];
    const bool xml = output.size() >= 4 && output.compare(output.size() - 4, 4, ".x3d") == 0;
    SaveUrlSafely(
        output,
        [&](TStream& stream) { SaveX3D(*root, stream, xml ? TX3DFileEncoding::feXml : TX3DFileEncoding::feClassic); },
        {&RaiseSaveErrorAs<ESaveError>, "Cannot save X3D file"});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "x3d-convert: %s\n", e.what());
    return 1;
  }
  return 0;
}
