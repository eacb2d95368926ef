// The model-loading entry: dispatch by MIME type, gzip, and whole files written by SaveX3D.
#include <gtest/gtest.h>

#include "../X3DLoadTestSupport.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelContentLimits.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"

namespace ostrel::x3d_tests {
namespace {

const char* const Classic2 = "#VRML V2.0 utf8\nDEF G Group { children Shape { geometry Box { } } }\n";
const char* const Classic3 = "#X3D V3.3 utf8\nPROFILE Interchange\nDEF G Group { children Shape { geometry Box { } } }\n";
const char* const Xml =
    "<?xml version=\"1.0\"?>\n<X3D profile=\"Interchange\" version=\"3.3\"><Scene><Group DEF=\"G\"><Shape><Box/>"
    "</Shape></Group></Scene></X3D>\n";

void WriteFile(const std::string& fileName, std::string_view text, bool gzip) {
  std::unique_ptr<TStream> stream =
      SaveStreamToUrl(FileNameToUrl(fileName), gzip ? TSaveStreamOptions{TSaveStreamOption::ssoGzip} : TSaveStreamOptions{});
  StreamWriteString(*stream, text);
}

TEST(X3DLoadModel, LoadModelFromUrlDispatchesByMimeType) {
  EnsureNodeClasses();
  TTempDir dir;
  struct TCase {
    const char* Name;
    const char* Text;
    bool Gzip;
    TX3DVersion Version;
  } cases[] = {
      {"a.wrl", Classic2, false, {2, 0}},     {"a.x3dv", Classic3, false, {3, 3}},
      {"a.x3d", Xml, false, {3, 3}},          {"a.wrl.gz", Classic2, true, {2, 0}},
      {"a.x3dv.gz", Classic3, true, {3, 3}},  {"a.x3dz", Xml, true, {3, 3}},
      {"gzipped.wrl", Classic2, true, {2, 0}},  // compressed without saying so: read again through gzip
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(dir.Name + c.Name, c.Text, c.Gzip);
    NodeOwner<TX3DRootNode> root = LoadModelFromUrl(FileNameToUrl(dir.Name + c.Name));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->ForceVersion(), c.Version);
    ASSERT_EQ(root->FdChildren->Count(), 1);
    EXPECT_EQ(root->FdChildren->Items(0)->Name(), "G");
    EXPECT_EQ(root->BaseUrl(), FileNameToUrl(dir.Name + c.Name));
  }
  WriteFile(dir.Name + "a.foo", Classic2, false);
  WriteFile(dir.Name + "a.x3db", Classic2, false);
  for (const char* name : {"a.foo", "a.x3db"}) {
    const std::string url = FileNameToUrl(dir.Name + name);
    EXPECT_FALSE(LoadModelFromUrl(url, true));
    try {
      LoadModelFromUrl(url);
      ADD_FAILURE() << "no error for " << name;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("Unrecognized file type \""), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("\" for scene with base URL \""), std::string::npos) << e.Message();
    }
  }
  // With the flag, what no reader takes is not read at all: a missing page gives no download
  // error, and a protocol that cannot tell MIME types is not asked.
  {
    TWarningCatcher warnings;
    EXPECT_FALSE(LoadModelFromUrl(FileNameToUrl(dir.Name + "missing.html"), true));
    EXPECT_FALSE(LoadModelFromUrl("mailto:someone@example.com", true));
    EXPECT_TRUE(warnings.Warnings.empty());
  }
  // A gzip-compressed XML file named plainly fails in its reader.
  WriteFile(dir.Name + "gzipped.x3d", Xml, true);
  EXPECT_THROW(LoadModelFromUrl(FileNameToUrl(dir.Name + "gzipped.x3d")), EX3DXmlError);
  EXPECT_THROW(LoadModelFromUrl(FileNameToUrl(dir.Name + "missing.wrl")), EDownloadError);
}

// The XML reader holds a document whole: what an .x3d.gz decompresses to counts against the
// limit of one file, so gzip bombs of spaces and of zeros stop at the limit, not after all
// they unpack to. The classic reader streams them through its buffer.
TEST(X3DLoadModel, GzipBombsStopAtTheLimitOfOneFile) {
  EnsureNodeClasses();
  TTempDir dir;
  const struct TLimitsReset {
    ~TLimitsReset() { ResetContentLimits(); }
  } reset;
  ContentLimits().FileByteSize = int64_t(1) << 20;
  for (const char byte : {' ', '\0'}) {
    SCOPED_TRACE(int(byte));
    const std::string name = dir.Name + "bomb.x3d.gz";
    {
      // 64 MiB once decompressed, about 64 KiB on disk, made on the fly.
      std::unique_ptr<TStream> gz = SaveStreamToUrl(FileNameToUrl(name), {TSaveStreamOption::ssoGzip});
      const std::string piece(size_t(1) << 20, byte);
      for (int i = 0; i < 64; ++i) gz->WriteBuffer(piece.data(), int64_t(piece.size()));
    }
    try {
      LoadModelFromUrl(FileNameToUrl(name));
      ADD_FAILURE() << "no error";
    } catch (const EX3DXmlError& e) {
      EXPECT_EQ(e.Message(), "Error when reading XML: the document is larger than 1048576 bytes, the limit of one file");
    }
  }
}

// Whole files: the header of each version and encoding, read back equal.
TEST(X3DLoadModel, SaveX3DHeaders) {
  EnsureNodeClasses();
  NodeOwner<TX3DRootNode> root = LoadClassicText(
      "#X3D V3.2 utf8\nPROFILE Immersive\nCOMPONENT NURBS:2\nUNIT length cm 0.01\nMETA \"k\" \"v\"\nGroup { }\n");
  const std::string classic = SaveText(*root, TX3DFileEncoding::feClassic);
  EXPECT_EQ(classic.rfind("#X3D V3.2 utf8\r\nPROFILE Immersive\r\nCOMPONENT NURBS:2\r\nUNIT length scale 0.01\r\n"
                          "META \"k\" \"v\"\r\n",
                          0),
            0u)
      << classic;
  const std::string xml = SaveText(*root, TX3DFileEncoding::feXml);
  EXPECT_NE(xml.find("<X3D profile=\"Immersive\" version=\"3.2\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<component name=\"NURBS\" level=\"2\" />"), std::string::npos) << xml;
  for (const std::string& text : {classic, xml}) {
    NodeOwner<TX3DRootNode> back = text == xml ? LoadXmlText(text) : LoadClassicText(text);
    EXPECT_EQ(back->Profile(), "Immersive");
    EXPECT_EQ(back->Components().at("NURBS"), 2);
    EXPECT_FLOAT_EQ(back->Scale(), 0.01f);
    EXPECT_EQ(back->Meta().Items("k"), "v");
    EXPECT_EQ(back->FdChildren->Count(), 1);
  }
  NodeOwner<TX3DRootNode> vrml = LoadClassicText("#VRML V2.0 utf8\nGroup { }\n");
  EXPECT_EQ(SaveText(*vrml, TX3DFileEncoding::feClassic).rfind("#VRML V2.0 utf8\r\n", 0), 0u);
  EXPECT_NE(SaveText(*vrml, TX3DFileEncoding::feXml).find("version=\"3.0\""), std::string::npos);
}

}  // namespace
}  // namespace ostrel::x3d_tests
