/*
 * Checks file searches over a small tree that is built anew for each test using the fixture.
 * FindFiles hands entries to Collect, which receives a TFound through the untyped data pointer,
 * stores them and may ask to stop. Tests compare the returned count as well as the stored entries,
 * because the two can differ when all is read first. Disk order is not fixed, so names are sorted
 * or only relative positions are checked. The log and the data listing are process-wide, so tests
 * that replace them finalise them afterwards.
 */
#include "files/OstrelFindFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/OstrelLog.h"
#include "files/OstrelDataInformation.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;

namespace {

// Everything logged while it exists.
class TLogCapture {
public:
  TLogCapture() {
    FinalizeOstrelLog();
    InitializeLog(&Stream);
  }
  // The body runs before the member Stream is destroyed, so the log is detached while its target
  // still exists.
  ~TLogCapture() { FinalizeOstrelLog(); }
  const std::string& Text() const { return Stream.DataString(); }
  TStringStream Stream;
};

// root/a.png, root/b.txt, root/Upper.PNG, root/sub/c.png, root/sub/deep/d.png, root/empty/,
// root/loop -> root (a symlink loop), root/dangling -> nowhere.
class FindFilesTree : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/findfilesXXXXXX";
    // mkdtemp replaces the X characters inside `pattern` itself, which is why it needs a writable
    // buffer.
    Root = std::string(mkdtemp(pattern.data())) + "/";
    for (const char* f : {"a.png", "b.txt", "Upper.PNG", "sub/c.png", "sub/deep/d.png"}) {
      std::filesystem::create_directories(std::filesystem::path(Root + f).parent_path());
      // Each file holds five bytes, the size the tests expect from disk.
      std::ofstream(Root + f) << "12345";
    }
    std::filesystem::create_directory(Root + "empty");
    // A search that followed this link would enter the root again without end.
    std::filesystem::create_directory_symlink(Root, Root + "loop");
    std::filesystem::create_symlink(Root + "nowhere", Root + "dangling");
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the loop does no
  // harm here.
  void TearDown() override { std::filesystem::remove_all(Root); }

  struct TFound {
    std::vector<TFileInfo> Items;
    // A negative value never stops; n asks to stop at the nth entry. Assigning {} to a TFound
    // resets this too, so tests set it again afterwards.
    int StopAfter = -1;
    std::vector<std::string> Names() const {
      std::vector<std::string> r;
      for (const TFileInfo& i : Items) r.push_back(i.Name);
      return r;
    }
    std::vector<std::string> SortedNames() const {
      std::vector<std::string> r = Names();
      std::sort(r.begin(), r.end());
      return r;
    }
  };
  // `data` must point to a TFound, as the cast is unchecked. `stop` is only ever set to true here,
  // never cleared.
  static void Collect(const TFileInfo& info, void* data, bool& stop) {
    auto* f = static_cast<TFound*>(data);
    f->Items.push_back(info);
    if (f->StopAfter >= 0 && static_cast<int>(f->Items.size()) >= f->StopAfter) stop = true;
  }
  static int64_t IndexOf(const TFound& f, const std::string& name) {
    auto names = f.Names();
    // A name that was not found gives the number of entries, one past the last index.
    return std::find(names.begin(), names.end(), name) - names.begin();
  }

  std::string Root;
};

TEST(OstrelFindFiles, MatchesMask) {
  struct TCase {
    const char* Name;
    const char* Mask;
    bool Match;
  };
  const TCase cases[] = {
      {"a.png", "*.png", true},   {"a.png", "*.PNG", false},  {"a.png", "*", true},
      {"", "*", true},            {"", "?", false},           {"a.png", "?.png", true},
      {"ab.png", "?.png", false}, {"a.png", "a**.png", true}, {"a.png.png", "*.png", true},
      {"abc", "a*c*", true},      {"abcd", "a*c", false},     {"aXbXc", "a*b*c", true},
      {"\xC3\xA9.png", "?.png", true},  // '?' is one UTF-8 character
      {"\xC3\xA9", "??", false},  {"x", "", false},           {"", "", true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Match) << c.Name << " " << c.Mask;
  // The third argument ignores case; without it "a.png" does not match "*.PNG" in the table.
  EXPECT_TRUE(MatchesMask("A.PNG", "*.png", true));
}

TEST_F(FindFilesTree, OneDirectory) {
  TFound f;
  EXPECT_EQ(FindFiles(Root, "*.png", false, Collect, &f, {}), 1);
  ASSERT_EQ(f.Names(), std::vector<std::string>{"a.png"});
  const TFileInfo& a = f.Items[0];
  EXPECT_EQ(a.AbsoluteName, Root + "a.png");
  EXPECT_EQ(a.URL, FileNameToUrl(Root + "a.png"));
  EXPECT_FALSE(a.Directory);
  EXPECT_EQ(a.Size, 5);

  // Directories only when asked (a symlink to a directory is one); never "." or "..";
  // a dangling symlink is an entry too.
  f = {};
  // Three files, the dangling link, and the directories empty, loop and sub make 7.
  EXPECT_EQ(FindFiles(Root, "*", true, Collect, &f, {}), 7);
  // Sorting is by byte value, so the capital U comes before the small letters.
  EXPECT_EQ(f.SortedNames(), (std::vector<std::string>{"Upper.PNG", "a.png", "b.txt", "dangling",
                                                       "empty", "loop", "sub"}));
  for (const TFileInfo& i : f.Items) {
    EXPECT_EQ(i.Directory, i.Name == "empty" || i.Name == "loop" || i.Name == "sub") << i.Name;
    if (i.Directory) {
      EXPECT_EQ(i.Size, 0);
    }
  }
  f = {};
  // The three directories drop out of the 7, while the dangling link stays.
  EXPECT_EQ(FindFiles(Root, "*", false, Collect, &f, {}), 4);
  EXPECT_EQ(FindFiles(Root, "*.jpg", true, Collect, &f, {}), 0);
  EXPECT_EQ(FindFiles(Root + "missing/", "*", true, Collect, &f, {}), 0);
  // `f` was not reset, so the count still being 4 shows that the two searches without matches
  // never called Collect. A missing directory is an empty result, not an error.
  EXPECT_EQ(f.Items.size(), 4u);
}

TEST_F(FindFilesTree, RecursiveSkipsSymlinkLoopsAndDirectories) {
  TFound f;
  // Following the loop would report a.png again and push the count over 3.
  EXPECT_EQ(FindFiles(FileNameToUrl(Root), "*.png", false, Collect, &f,
                      {TFindFilesOption::foRecursive}),
            3);
  EXPECT_EQ(f.SortedNames(), (std::vector<std::string>{"a.png", "c.png", "d.png"}));
  EXPECT_EQ(f.Items[IndexOf(f, "d.png")].AbsoluteName, Root + "sub/deep/d.png");
  // Own entries first by default, subdirectories first when asked.
  EXPECT_LT(IndexOf(f, "a.png"), IndexOf(f, "c.png"));
  EXPECT_LT(IndexOf(f, "c.png"), IndexOf(f, "d.png"));
  f = {};
  FindFiles(Root, "*.png", false, Collect, &f,
            {TFindFilesOption::foRecursive, TFindFilesOption::foDirectoriesFirst});
  // The order is exactly reversed, deepest directory first: d.png, c.png, a.png.
  EXPECT_LT(IndexOf(f, "d.png"), IndexOf(f, "c.png"));
  EXPECT_LT(IndexOf(f, "c.png"), IndexOf(f, "a.png"));
  // Directories are reported when asked, the loop once (as an entry, not followed again).
  f = {};
  FindFiles(Root, "*", true, Collect, &f, {TFindFilesOption::foRecursive});
  std::vector<std::string> names = f.Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "loop"), 1);
  // Seven entries in the root, c.png and deep in sub, and d.png in deep make 10.
  EXPECT_EQ(f.Items.size(), 10u);
}

TEST_F(FindFilesTree, LargeDirectory) {
  // Enough files that the sizes are read by several threads.
  std::filesystem::create_directory(Root + "big");
  // File i holds i bytes, so each name states its own size and a size given to the wrong entry by
  // a thread shows up below.
  for (int i = 0; i < 700; ++i) std::ofstream(Root + "big/" + std::to_string(i)) << std::string(i, 'x');
  TFound f;
  EXPECT_EQ(FindFiles(Root + "big", "*", false, Collect, &f, {}), 700);
  for (const TFileInfo& i : f.Items) EXPECT_EQ(std::to_string(i.Size), i.Name);
  f = {};
  f.StopAfter = 1;
  // The count follows the calls made before the stop, not the 700 files present.
  EXPECT_EQ(FindFiles(Root + "big", "*", false, Collect, &f, {}), 1);
}

TEST_F(FindFilesTree, StopSearch) {
  // Stopping at the first match ends every level.
  TFound f;
  f.StopAfter = 1;
  EXPECT_EQ(FindFiles(Root, "*.png", false, Collect, &f,
                      {TFindFilesOption::foRecursive, TFindFilesOption::foDirectoriesFirst}),
            1);
  // With directories first, the deepest match is the first one reported, and the stop must also
  // end the searches of sub and the root.
  EXPECT_EQ(f.Names(), std::vector<std::string>{"d.png"});
  // Reading all first: the count is every match, however early the callback stopped.
  f = {};
  f.StopAfter = 1;
  EXPECT_EQ(FindFiles(Root, "*.png", false, Collect, &f,
                      {TFindFilesOption::foRecursive, TFindFilesOption::foReadAllFirst}),
            3);
  EXPECT_EQ(f.Items.size(), 1u);
  // A null procedure and an unassigned method are allowed.
  EXPECT_EQ(FindFiles(Root, "*.png", false, nullptr, nullptr, {TFindFilesOption::foRecursive}), 3);
  // Not recursive, so only a.png in the root counts, although no method is there to receive it.
  EXPECT_EQ(FindFilesMethod(Root, "*.png", false, TFileFoundMethod(),
                            {TFindFilesOption::foReadAllFirst}),
            1);
}

TEST_F(FindFilesTree, PatternFirstFileAndMethod) {
  TFound f;
  EXPECT_EQ(FindFilesPattern(FileNameToUrl(Root + "sub/") + "*.png", false, Collect, &f, {}), 1);
  EXPECT_EQ(f.Names(), std::vector<std::string>{"c.png"});

  TFileInfo info;
  // A leftover value, to show that a search overwrites the record on success and empties it on
  // failure.
  info.Name = "stale";
  EXPECT_TRUE(FindFirstFile(Root + "sub", "*.png", false, {}, info));
  EXPECT_EQ(info.Name, "c.png");
  EXPECT_FALSE(FindFirstFile(Root, "*.jpg", false, {}, info));
  EXPECT_EQ(info.Name, "");
  EXPECT_EQ(info.URL, "");

  int calls = 0;
  auto method = TFileFoundMethod::Make([&](const TFileInfo&, bool&) { ++calls; });
  EXPECT_EQ(FindFilesPatternMethod(Root + "*.txt", false, method, {}), 1);
  EXPECT_EQ(calls, 1);

  // The current directory when the path is empty.
  std::string old = GetCurrentDir();
  // ASSERT, because the search below means nothing if the directory did not change.
  ASSERT_EQ(chdir((Root + "sub").c_str()), 0);
  f = {};
  EXPECT_EQ(FindFiles("", "*.png", false, Collect, &f, {}), 1);
  // Goes back before `at` is called, which throws on an empty list and would leave the process
  // inside a tree about to be deleted.
  ASSERT_EQ(chdir(old.c_str()), 0);
  EXPECT_EQ(f.Items.at(0).AbsoluteName, Root + "sub/c.png");
}

TEST_F(FindFilesTree, OtherProtocolsAreLoggedAndSkipped) {
  TLogCapture log;
  TFound f;
  // An http path gives 0 and a log message, not an exception; the recursive option adds a second
  // message of its own.
  EXPECT_EQ(FindFiles("http://example.com/dir/", "*", true, Collect, &f,
                      {TFindFilesOption::foRecursive}),
            0);
  EXPECT_NE(log.Text().find("FindFiles: Searching inside filesystem with protocol http not "
                            "possible, ignoring path \"http://example.com/dir/\""),
            std::string::npos)
      << log.Text();
  EXPECT_NE(log.Text().find("FindFiles: Searching inside subdirectories with protocol http"),
            std::string::npos);
}

TEST_F(FindFilesTree, SearchFileHard) {
  std::string found;
  // Falls back to a match that ignores case and returns the spelling found on disk.
  EXPECT_TRUE(SearchFileHard(FileNameToUrl(Root), "upper.png", found));
  EXPECT_EQ(found, "Upper.PNG");
  EXPECT_TRUE(SearchFileHard(Root, "a.png", found));
  EXPECT_EQ(found, "a.png");
  EXPECT_FALSE(SearchFileHard(Root, "none.png", found));
  // On failure the requested name is still handed back.
  EXPECT_EQ(found, "none.png");
  // Directories are not files.
  EXPECT_FALSE(SearchFileHard(Root, "SUB", found));
  // Files behind http cannot be listed, so the name is accepted as given.
  EXPECT_TRUE(SearchFileHard("http://example.com/", "x", found));
}

TEST_F(FindFilesTree, DataDirectoryOnDiskAndFromListing) {
  std::string oldOverride = ApplicationDataOverride;
  ApplicationDataOverride = FileNameToUrl(Root);
  // Drops any listing loaded earlier, so the next search looks for one under the new data
  // directory.
  FinalizeOstrelDataInformation();
  TFound f;
  EXPECT_EQ(FindFiles("ostrel-data:/sub/", "*.png", false, Collect, &f,
                      {TFindFilesOption::foRecursive}),
            2);
  // Without a listing the search runs on disk and reports file URLs.
  EXPECT_EQ(f.Items.at(0).URL, FileNameToUrl(Root + "sub/c.png"));

  // With a listing, its entries answer (case-sensitively), with ostrel-data URLs.
  std::filesystem::create_directories(Root + "auto_generated");
  // Differs from the disk on purpose: "e f.png" and "A.PNG" exist only here, and c.png has size 7,
  // not 5. Results can thus be traced to the listing.
  std::ofstream(Root + "auto_generated/OstrelDataInformation.xml")
      << "<directory_information><directory>"
         "<directory name=\"sub\"><file name=\"c.png\" size=\"7\"/>"
         "<directory name=\"deep\"><file name=\"d.png\" size=\"8\"/><file name=\"e f.png\" "
         "size=\"9\"/></directory></directory>"
         "<file name=\"a.png\" size=\"5\"/><file name=\"A.PNG\" size=\"6\"/>"
         "</directory></directory_information>";
  FinalizeOstrelDataInformation();
  {
    // Opened before the first search, since that is when the listing is loaded and its totals
    // logged. The three directories are the unnamed top one, sub and deep.
    TLogCapture log;
    f = {};
    EXPECT_EQ(FindFiles("ostrel-data:/", "*.png", true, Collect, &f,
                        {TFindFilesOption::foRecursive}),
              4);
    EXPECT_NE(log.Text().find("Data contains 3 directories, 5 files"), std::string::npos)
        << log.Text();
  }
  // Order is fixed with a listing, so nothing is sorted. Of the five files, A.PNG fails the mask
  // by case.
  EXPECT_EQ(f.Names(), (std::vector<std::string>{"a.png", "c.png", "d.png", "e f.png"}));
  EXPECT_EQ(f.Items[0].URL, "ostrel-data:/a.png");
  // An entry from the listing carries no file system name, only its URL.
  EXPECT_EQ(f.Items[0].AbsoluteName, "");
  EXPECT_EQ(f.Items[2].URL, "ostrel-data:/sub/deep/d.png");
  // The space is encoded in the URL, while Name keeps it plain.
  EXPECT_EQ(f.Items[3].URL, "ostrel-data:/sub/deep/e%20f.png");
  EXPECT_EQ(f.Items[3].Size, 9);
  f = {};
  EXPECT_EQ(FindFiles("ostrel-data:/", "*", true, Collect, &f, {}), 3);
  // Within one level the listing gives directories before files.
  EXPECT_EQ(f.Names(), (std::vector<std::string>{"sub", "a.png", "A.PNG"}));
  EXPECT_TRUE(f.Items[0].Directory);
  // a.png is a file, so searching it as a directory finds nothing.
  EXPECT_EQ(FindFiles("ostrel-data:/a.png/", "*", true, Collect, &f, {}), 0);

  // Unloads the test's listing, so later searches do not get answers from a tree that is gone.
  FinalizeOstrelDataInformation();
  ApplicationDataOverride = oldOverride;
}

}  // namespace
