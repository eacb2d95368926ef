#include "ViewerImageList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <algorithm>

#include "../base/OstrelFifoWatchdog.h"
#include "base/OstrelParameters.h"
#include "base/OstrelSysUtils.h"
#include "files/OstrelUriUtils.h"
#include "images/OstrelImages.h"

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

class ImageList : public testing::Test {
protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("viewer-list-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "sub");
    for (const char* name : {"a.png", "B.PNG", "c.jpg", "notes.txt", "sub/deep.png"}) Touch(name);
  }
  void TearDown() override { fs::remove_all(Dir); }
  void Touch(const std::string& name, const std::string& text = "x") { std::ofstream(Dir / name) << text; }
  std::string P(const std::string& name) const { return (Dir / name).string(); }
  std::vector<std::string> Build(const std::vector<std::string>& args, std::string* missing = nullptr) {
    TStringList list;
    const std::string m = TImageListBuilder(list).AddFromArguments(args);
    if (missing) *missing = m;
    return list.ToVector();
  }
  fs::path Dir;
};

TEST_F(ImageList, ArgumentsTable) {
  using V = std::vector<std::string>;
  // One file: it first, then the other images of its folder (upper-case extensions too),
  // each once, nothing from sub-folders or non-images.
  EXPECT_EQ(Build({P("c.jpg")}), (V{P("c.jpg"), P("a.png"), P("B.PNG")}));
  // The same file twice, and a directory without its trailing delimiter.
  EXPECT_EQ(Build({P("a.png"), P("a.png")}), (V{P("a.png"), P("B.PNG"), P("c.jpg")}));
  EXPECT_EQ(Build({Dir.string()}), (V{P("a.png"), P("B.PNG"), P("c.jpg")}));
  // A mask matches case-sensitively, as the user wrote it, then the folder follows.
  EXPECT_EQ(Build({P("*.jpg")}), (V{P("c.jpg"), P("a.png"), P("B.PNG")}));
  std::string missing;
  EXPECT_TRUE(Build({P("*.gif")}, &missing).empty());
  EXPECT_EQ(missing, "File \"" + P("*.gif") + "\" does not exist.\r\n");
  EXPECT_EQ(Build({P("nope.png"), P("a.png"), "also-missing"}, &missing), (V{P("a.png"), P("B.PNG"), P("c.jpg")}));
  EXPECT_EQ(missing, "File \"" + P("nope.png") + "\" does not exist.\r\nFile \"also-missing\" does not exist.\r\n");
}

TEST_F(ImageList, NoArgumentsListsTheCurrentFolderSorted) {
  const std::string old = GetCurrentDir();
  ASSERT_EQ(chdir(Dir.c_str()), 0);
  const auto found = Build({});
  const auto inSub = (chdir((Dir / "sub").c_str()), Build({}));
  fs::create_directories(Dir / "none");
  const auto none = (chdir((Dir / "none").c_str()), Build({}));
  ASSERT_EQ(chdir(old.c_str()), 0);
  EXPECT_EQ(found, (std::vector<std::string>{P("a.png"), P("B.PNG"), P("c.jpg")}));
  EXPECT_EQ(inSub, (std::vector<std::string>{P("sub/deep.png")}));
  EXPECT_TRUE(none.empty());
}

TEST_F(ImageList, ListFilesKeepLinesAsGiven) {
  Touch("list.txt", "  a.png  \r\n\r\nmissing.png\n\rB.PNG\n a.png");
  using V = std::vector<std::string>;
  EXPECT_EQ(Build({"@" + P("list.txt")}), (V{"a.png", "missing.png", "B.PNG", "a.png"}));

  // "@-" reads standard input.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text = "x.png\n\n  y.png \n";
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fds[1]);
  const int savedIn = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  const auto fromStdin = Build({"@-"});
  dup2(savedIn, 0);
  close(savedIn);
  EXPECT_EQ(fromStdin, (V{"x.png", "y.png"}));

  // A list that is a FIFO is refused at once: only "-" reads a stream that waits for a writer.
  {
    const test_support::TFifoWatchdog fifo(P("fifo-list.txt"));
    try {
      Build({"@" + fifo.Name});
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("Not a regular file: it is a FIFO"), std::string::npos) << e.what();
    }
  }

  EXPECT_THROW(Build({"@"}), EInvalidParams);
  try {
    Build({"@" + P("no-list.txt")});
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("no-list.txt"), std::string::npos) << e.what();
  }
}

TEST_F(ImageList, NamesWithHashPercentSpacesAndNonAscii) {
  // A folder and files whose names hold '#', '%', spaces and non-ASCII letters: listed by a
  // file name, the file's URL, the folder and a mask, and every entry loads.
  InitializeOstrelDownload();
  InitializeOstrelImages();
  const std::string folder = "odd#dir 100%";
  fs::create_directories(Dir / folder);
  TRGBImage image(1, 1);
  const std::vector<std::string> names{"a#b.bmp", "100% c.ppm", "sp ace.bmp", "\xC3\xBCn\xC3\xAF#.bmp"};
  for (const std::string& name : names) SaveImage(image, P(folder + "/" + name));
  auto entry = [&](const std::string& name) { return P(folder + "/" + name); };
  using V = std::vector<std::string>;
  const V all{entry("100% c.ppm"), entry("a#b.bmp"), entry("sp ace.bmp"), entry("\xC3\xBCn\xC3\xAF#.bmp")};
  auto sorted = [](V v) {
    std::sort(v.begin() + 1, v.end());
    return v;
  };
  for (const std::string& argument : {entry("a#b.bmp"), FileNameToUrl(entry("a#b.bmp"))}) {
    SCOPED_TRACE(argument);
    const V list = Build({argument});
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], entry("a#b.bmp"));
    EXPECT_EQ(sorted(list), (V{entry("a#b.bmp"), entry("100% c.ppm"), entry("sp ace.bmp"), entry("\xC3\xBCn\xC3\xAF#.bmp")}));
  }
  V fromFolder = Build({P(folder)});
  std::sort(fromFolder.begin(), fromFolder.end());
  EXPECT_EQ(fromFolder, all);
  // The mask's matches first (in the folder's order), then the rest of the folder.
  const V masked = Build({P(folder + "/*#*.bmp")});
  ASSERT_EQ(masked.size(), 4u);
  V matches(masked.begin(), masked.begin() + 2);
  std::sort(matches.begin(), matches.end());
  EXPECT_EQ(matches, (V{entry("a#b.bmp"), entry("\xC3\xBCn\xC3\xAF#.bmp")}));
  for (const std::string& listed : fromFolder) {
    SCOPED_TRACE(listed);
    EXPECT_NO_THROW(LoadImage(listed));
  }
  // A name no file can have is missing, not an error.
  std::string missing;
  EXPECT_TRUE(Build({"file:///tmp/a%00b.png"}, &missing).empty());
  EXPECT_EQ(missing, "File \"file:///tmp/a%00b.png\" does not exist.\r\n");
}

}  // namespace
