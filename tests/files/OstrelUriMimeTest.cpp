#include "files/OstrelUriMime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/OstrelStringUtils.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;

TEST(OstrelUriMime, TableAnchorsAndGzip) {
  struct TCase {
    const char* Url;
    const char* MimeType;
    bool Gzipped;
  };
  const TCase cases[] = {
      {"scene.wrl", "model/vrml", false},
      {"scene.wrz", "model/vrml", true},
      {"dir/scene.WRL.GZ", "model/vrml", true},
      {"scene.x3dv.gz", "model/x3d+vrml", true},
      {"scene.x3dvz", "model/x3d+vrml", true},
      {"http://host/scene.x3dz", "model/x3d+xml", true},
      {"scene.x3d.gz", "model/x3d+xml", true},
      {"scene.x3db.gz", "model/x3d+binary", true},
      {"archive.tar.gz", "application/gzip", true},
      {"file:///a/b.max", "image/x-3ds", false},
      {"notes.md", "text/plain", false},
      {"/home/u/.gitignore", "text/plain", false},
      {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", false},
      {"c.ostrel-component", "text/x-ostrel-component", false},
      // The anchor is part of the plain extension, so only the anchor-free rows match.
      {"scene.x3d#Viewpoint1", "", false},
      {"atlas.json#frames", "application/json", false},
      {"sheet.starling-xml#fps:10", "application/x-starling-sprite-sheet", false},
      // An escaped "%23" is part of the name, not an anchor.
      {"doc%23part.xml", "application/xml", false},
      {"doc.xml%23part", "", false},
      {"file:///t/a%23b.wrl", "model/vrml", false},
      {"data.plist#x", "application/x-plist", false},
      // The last '.' must follow the last delimiter.
      {"dir.wrl/file", "", false},
      {"noextension", "", false},
      {"a.unknownext", "", false},
  };
  for (const TCase& c : cases) {
    bool gzipped = !c.Gzipped;
    EXPECT_EQ(MimeTypeByExtension(c.Url, gzipped), c.MimeType) << c.Url;
    EXPECT_EQ(gzipped, c.Gzipped) << c.Url;
  }
}

TEST(OstrelUriMime, RegisteredExtensionsAfterTheTable) {
  UriMimeExtensions().SetItems(".png", "image/png");
  UriMimeExtensions().SetItems(".wrl", "should/not-win");
  EXPECT_EQ(MimeTypeByExtension("IMAGE.PNG"), "image/png");
  EXPECT_EQ(MimeTypeByExtension("image.png#anchor"), "image/png");
  EXPECT_EQ(MimeTypeByExtension("a.wrl"), "model/vrml");
  // The URL of a file named with '#', '%', a space and non-ASCII letters, and its plain name.
  const std::string dir = std::filesystem::temp_directory_path().string() + "/";
  const std::string name = "a#b 100% \xC3\xA4.png";
  std::ofstream(dir + name) << "x";
  EXPECT_EQ(MimeTypeByExtension(FileNameToUrl(dir + name)), "image/png");
  EXPECT_EQ(MimeTypeByExtension(dir + name), "image/png");
  std::filesystem::remove(dir + name);
  EXPECT_EQ(MimeTypeByExtension(dir + name), "");  // no such file: "#b 100% \xC3\xA4.png" is an anchor
  FinalizeOstrelUriMime();
  EXPECT_EQ(MimeTypeByExtension("image.png"), "");
}
