// unitprobe: a console self-check of the engine's base services. It runs one fixed sequence of
// checks, prints what each finds, and stops at the first result that differs from the expected
// one: the exception is reported on standard error and the program ends with exit status 1.
// When every check passes it prints the elapsed time and waits for a line on standard input
// (the end of input ends the wait).
//
// It reads "test-file.txt", "test.xml" and "test_texture.png" from its data directory
// ("ostrel-data:/", the "data" directory beside the executable).
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "OstrelAssertions.h"
#include "OstrelCompatibility.h"
#include "OstrelImagingLibraryCodecs.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelBaseModules.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelColors.h"
#include "base/OstrelLog.h"
#include "base/OstrelMessaging.h"
#include "base/OstrelParameters.h"
#include "base/OstrelProgress.h"
#include "base/OstrelRectangles.h"
#include "base/OstrelTimeUtils.h"
#include "base/OstrelUtils.h"
#include "base/OstrelVectors.h"
#include "base/OstrelVectorsPersistent.h"
#include "files/OstrelConfig.h"
#include "files/OstrelDataInformation.h"
#include "files/OstrelDownload.h"
#include "files/OstrelFilesModules.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelFindFiles.h"
#include "files/OstrelGzip.h"
#include "files/OstrelHttpDownload.h"
#include "files/OstrelProjectSettings.h"
#include "files/OstrelRecentFiles.h"
#include "files/OstrelUriMime.h"
#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLConfig.h"
#include "files/OstrelXMLUtils.h"
#include "images/OstrelImages.h"
#include "images/OstrelImagesModules.h"

namespace ostrel {

namespace {

constexpr TOstrelColorRGB RedRGB = Vector3(1, 0, 0);

// The start-up lists of the engine folders this program links (the foundation's base and files,
// then the image library), followed by this build's imaging library. The engine's
// InitializeOstrelEngine would also start the folders above them, which a console program
// neither links nor needs.
std::vector<TModuleSteps> ProgramModules() {
  std::vector<TModuleSteps> modules =
      JoinModuleSteps({BaseModuleSteps(), FilesModuleSteps(), ImagesModuleSteps()});
  modules.push_back({InitializeOstrelImagingLibrary, FinalizeOstrelImagingLibrary});
  return modules;
}

// One line on standard output (flushed, so that it keeps its place among the log's lines).
void Writeln(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The parts of a URI, percent-decoded where asked.
struct TURI {
  std::string Protocol, Username, Password, Host;
  uint16_t Port = 0;
  std::string Path;      // the directory part, from the first '/' to the last one
  std::string Document;  // what follows the last '/'
  std::string Params, Bookmark;
};

// Parses `uri` with libcurl's URL parser. Raises Exception "Cannot parse URI "URI": REASON".
TURI ParseURI(const std::string& uri, bool decode) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
  if (!handle) throw std::bad_alloc();
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, uri.c_str(), CURLU_NON_SUPPORT_SCHEME))
    throw Exception("Cannot parse URI \"" + uri + "\": " + curl_url_strerror(rc));
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string result;
    if (curl_url_get(handle.get(), which, &text, 0) == CURLUE_OK && text) result = text;
    curl_free(text);
    return result;
  };
  auto decoded = [&](const std::string& s) { return decode ? PercentDecode(s) : s; };
  TURI result;
  result.Protocol = part(CURLUPART_SCHEME);
  result.Username = decoded(part(CURLUPART_USER));
  result.Password = decoded(part(CURLUPART_PASSWORD));
  result.Host = part(CURLUPART_HOST);
  if (std::string port = part(CURLUPART_PORT); !port.empty()) result.Port = static_cast<uint16_t>(StrToInt(port));
  const std::string path = part(CURLUPART_PATH);
  const size_t slash = path.rfind('/');
  result.Path = decoded(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
  result.Document = decoded(slash == std::string::npos ? path : path.substr(slash + 1));
  result.Params = part(CURLUPART_QUERY);
  result.Bookmark = decoded(part(CURLUPART_FRAGMENT));
  return result;
}

void TestLog() { LogLineFmt("MyLog", "Something to log: %d", {123}); }

void TestVectors() {
  const TVector3 v = MakeTranslationMatrix(Vector3(10, 20, 30)).MultPoint(Vector3(1, 2, 3));
  Writeln("Translated vector: " + v.ToString());
  AssertVector3Equal(Vector3(11, 22, 33), v);
}

void TestColors() {
  TVector3 hsv = RgbToHsv(RedRGB);
  hsv.Data[2] = 0.5f;
  const TOstrelColorRGB color = HsvToRgb(hsv);
  Writeln("Red color with half brightness " + color.ToString());
  AssertVector3Equal(Vector3(0.5f, 0, 0), color);
}

void TestRectangles() {
  TFloatRectangle r = FloatRectangle(2, 3, 10, 10);
  r = r.Grow(100, 100);
  Writeln(r.ToString());
  AssertFloatRectanglesEqual(FloatRectangle(-98, -97, 210, 210), r);
}

// The search callback: prints the match; the search always runs to its end.
void PrintFoundFile(const TFileInfo& fileInfo, void* /*data*/, bool& /*stopSearch*/) {
  Writeln("  Found file: " + fileInfo.Name + ", " + fileInfo.URL);
}

void TestFiles() {
  Writeln("ApplicationName: " + ApplicationName());
  OSTREL_ASSERT(ApplicationName() == "unitprobe");
  Writeln("AppConfigDir (user): " + GetAppConfigDirectory(false));
  Writeln("AppConfigDir (global): " + GetAppConfigDirectory(true));
  Writeln("ApplicationData(''): " + ApplicationData(""));
  Writeln("ostrel-data:/image.png: " + ResolveOstrelDataURL("ostrel-data:/image.png"));
  // Only the name is asked for: the empty file made with it is removed again.
  const std::string tempFile = TempFileName();
  Writeln("GetTempFileNameCheck: " + tempFile);
  DeleteFile(tempFile);
  Writeln("Searching recursively for *.dpr*:");
  FindFiles("", "*.dpr*", false, PrintFoundFile, nullptr, {TFindFilesOption::foRecursive});
  Writeln("Searching recursively for *.dpr* in GetCurrentDir:");
  FindFiles(FileNameToUrl(GetCurrentDir()), "*.dpr*", false, PrintFoundFile, nullptr,
            {TFindFilesOption::foRecursive});
}

void TestURI() {
  const TURI uri = ParseURI("https://example.org/mypath/myfile.html", true);
  OSTREL_ASSERT(uri.Protocol == "https");
  OSTREL_ASSERT(uri.Host == "example.org");
  OSTREL_ASSERT(uri.Path == "/mypath/");
  OSTREL_ASSERT(uri.Document == "myfile.html");
}

// The whole resource as raw bytes; raises the download error (EDownloadError) of the URL.
std::string FileToString(std::string_view url) { return StreamReadAllText(*Download(url)); }

void TestTextFile() {
  Writeln("test txt file reading: " + FileToString("ostrel-data:/test-file.txt"));
  OSTREL_ASSERT(FileToString("ostrel-data:/test-file.txt") == "one line\r\n2nd line\r\n");
}

void TestXml() {
  const std::unique_ptr<TDOMDocument> doc = ReadXmlFromUrl("ostrel-data:/test.xml");
  const TDOMElement root = doc->DocumentElement();
  const TDOMElement child = root.ChildElement("some_element", true);
  Writeln("test xml file reading: " + root.TagName() + " " + root.AttributeStringRequired("name") + " " +
          (child ? "TRUE" : "FALSE") + " " + child.AttributeVector3("attribute").ToString());
  OSTREL_ASSERT(root.TagName() == "project");
  OSTREL_ASSERT(root.AttributeStringRequired("name") == "ostrel_spine");
  OSTREL_ASSERT(root.ChildElement("some_element", true));
  OSTREL_ASSERT(TVector3::Equals(root.ChildElement("some_element", true).AttributeVector3("attribute"),
                                 Vector3(1, 2, 3)));
}

void TestImage() {
  const std::unique_ptr<TOstrelImage> image = LoadImage("ostrel-data:/test_texture.png");
  AssertIntegersEqual(256, image->Width());
  AssertIntegersEqual(256, image->Height());
}

void TestTypeSizes() {
  AssertIntegersEqual(1, sizeof(int8_t));
  AssertIntegersEqual(1, sizeof(uint8_t));
  AssertIntegersEqual(2, sizeof(int16_t));
  AssertIntegersEqual(2, sizeof(uint16_t));
  AssertIntegersEqual(4, sizeof(int32_t));
  AssertIntegersEqual(4, sizeof(uint32_t));
  AssertIntegersEqual(8, sizeof(int64_t));
  AssertIntegersEqual(8, sizeof(uint64_t));
  AssertIntegersEqual(8, sizeof(void*));
  AssertIntegersEqual(4, sizeof(float));
  AssertIntegersEqual(4, sizeof(int));
  AssertIntegersEqual(4, sizeof(char32_t));
  AssertIntegersEqual(8, sizeof(double));
  AssertIntegersEqual(8, sizeof(size_t));
}

}  // namespace

// The program body: the checks in their fixed order, then the elapsed time and the wait.
void SelfCheckMain() {
  const TTimerResult start = Timer();
  InitializeLog(nullptr, ltNone);
  TestLog();
  TestVectors();
  TestColors();
  TestRectangles();
  TestFiles();
  TestURI();
  TestTextFile();
  TestXml();
  TestImage();
  TestTypeSizes();
  Writeln("This was done in " + Format("%1.2f", TimerSeconds(Timer(), start)) + " seconds");
  char line[256];
  while (std::fgets(line, sizeof(line), stdin) && !std::strchr(line, '\n')) {
  }
}

}  // namespace ostrel

int main() {
  using namespace ostrel;
  int status = 0;
  const std::vector<TModuleSteps> modules = ProgramModules();
  bool started = false;
  try {
    InitializeModuleSteps(modules);  // finalises what it started when a step raises
    started = true;
    SelfCheckMain();
  } catch (const Exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "An unhandled exception occurred: %s: %s\n", e.ClassName(), e.Message().c_str());
    status = 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "An unhandled exception occurred: %s\n", ExceptionMessageText(e).c_str());
    status = 1;
  }
  if (started) FinalizeModuleSteps(modules);
  return status;
}
