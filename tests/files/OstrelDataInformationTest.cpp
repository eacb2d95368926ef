/*
 * Checks the XML listing of a directory tree: loading, summing, searching and saving it, and its
 * use as the index of the application's data directory. The first two tests work on
 * TDirectoryInformation objects alone, with files put on disk by the fixture's Write. The last one
 * goes through the global DataDirectoryInformation(), whose result is kept between calls, so it
 * finalizes and initializes the unit before each new situation on disk. It also redirects the data
 * directory and the log, and puts both back at the end.
 */
#include "files/OstrelDataInformation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/OstrelLog.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;

namespace {

class DataInformation : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/datainfoXXXXXX";
    Dir = std::string(mkdtemp(pattern.data())) + "/";
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string Write(const std::string& name, const std::string& text) {
    // Names may contain directories, as "auto_generated/OstrelDataInformation.xml" does, so the
    // parents are created first.
    std::filesystem::create_directories(std::filesystem::path(Dir + name).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the URL is returned.
    std::ofstream(Dir + name) << text;
    return FileNameToUrl(Dir + name);
  }
  std::string Dir;
};

// Runs f and returns the class name and message of the exception it raised in one string, so a
// single comparison checks both. Exceptions outside the Exception hierarchy pass through and fail
// the test.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

// Holds the awkward cases together: a file and a directory with the same name, the largest
// unsigned 64-bit size, and an element of another kind, which loading skips.
const char* Listing =
    "<directory_information><directory>"
    "<file name=\"same\" size=\"1\"/>"
    "<directory name=\"same\"><file name=\"inner.txt\" size=\"10\"/></directory>"
    "<directory name=\"images\"><file name=\"A.png\" size=\"18446744073709551615\"/></directory>"
    "<other/>"
    "</directory></directory_information>";

TEST_F(DataInformation, LoadSumAndFind) {
  TDirectoryInformation info;
  // Starting from 9 shows that Sum overwrites its arguments with zero when nothing is loaded, and
  // does not add to them or leave them alone.
  uint64_t dirs = 9, files = 9, size = 9;
  info.Sum(dirs, files, size);
  EXPECT_EQ(dirs + files + size, 0u);
  EXPECT_EQ(ErrorOf([&] { info.FindEntry("x"); }),
            "Exception: Cannot search for entries in TDirectoryInformation, no information loaded");

  info.LoadFromFile(Write("l.xml", Listing));
  info.Sum(dirs, files, size);
  // The root counts too: root, "same" and "images".
  EXPECT_EQ(dirs, 3u);
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(size, 10u);  // 1 + 10 + (2^64 - 1), wrapping

  // An empty path means the root. Leading and doubled slashes are skipped, so "/images//A.png"
  // finds the same entry as "images/A.png".
  EXPECT_EQ(info.FindEntry(""), info.RootDirectory());
  EXPECT_EQ(info.FindEntry("/images//A.png")->ClassInfo().Name, std::string("TFile"));
  // The file "same" comes first in the listing, so taking the first match would return the file.
  EXPECT_TRUE(info.FindEntry("same")->Is<TDirectoryInformation::TDirectory>());  // preferred
  EXPECT_TRUE(info.FindEntry("same/inner.txt"));
  EXPECT_FALSE(info.FindEntry("images/A.png/more"));  // a file has no children
  EXPECT_FALSE(info.FindEntry("images/a.png"));       // names are case-sensitive
  EXPECT_FALSE(info.FindEntry("images\\A.png"));      // '\' is part of a name here
  OstrelDataIgnoreCase = true;
  EXPECT_TRUE(info.FindEntry("IMAGES/a.png"));
  // The flag is global, so it is put back before the remaining lookups and other tests depend on
  // it.
  OstrelDataIgnoreCase = false;

  // Writing the tree and reading it back gives the same listing.
  info.SaveToFile(FileNameToUrl(Dir + "copy.xml"));
  TDirectoryInformation copy;
  copy.LoadFromFile(FileNameToUrl(Dir + "copy.xml"));
  copy.Sum(dirs, files, size);
  EXPECT_EQ(dirs, 3u);
  // The size needs all 64 unsigned bits, so a trip through a signed type or a floating-point
  // number would not bring it back intact.
  EXPECT_EQ(static_cast<TDirectoryInformation::TFile*>(copy.FindEntry("images/A.png"))->Size,
            18446744073709551615ull);

  // A second load replaces the old tree: the count falls from 3 directories to the root alone.
  info.LoadFromFile(Write("e.xml", "<directory_information><directory/></directory_information>"));
  info.Sum(dirs, files, size);
  EXPECT_EQ(dirs, 1u);
  EXPECT_EQ(files + size, 0u);
}

TEST_F(DataInformation, BadListings) {
  const std::pair<const char*, const char*> cases[] = {
      {"<other><directory/></other>",
       "Exception: Cannot load TDirectoryInformation from file, XML root element must be "
       "<directory_information>"},
      {"<directory_information/>", "EDOMChildElementError: Child \"directory\" not found"},
      {"<directory_information><directory/><directory/></directory_information>",
       "EDOMChildElementError: Child \"directory\" occurs more than once"},
      {"<directory_information><directory><file size=\"1\"/></directory></directory_information>",
       "EDOMAttributeMissing: Missing required (string) attribute \"name\" on element \"file\""},
      {"<directory_information><directory><file name=\"a\"/></directory></directory_information>",
       "EDOMAttributeMissing: Missing required (unsigned 64-bit integer) attribute \"size\" on "
       "element \"file\""},
      {"<directory_information><directory><file name=\"a\" size=\"-1\"/></directory>"
       "</directory_information>",
       "EConvertError: \"-1\" is an invalid integer"},
  };
  // Each text breaks one rule: root name, exactly one top directory, a name and a size for each
  // file, and a size that is not negative.
  for (const auto& [text, error] : cases) {
    TDirectoryInformation info;
    EXPECT_EQ(ErrorOf([&] { info.LoadFromFile(Write("bad.xml", text)); }), error);
    // A failed load leaves no partial tree behind, so the root is null.
    EXPECT_FALSE(info.RootDirectory());
  }
}

TEST_F(DataInformation, DataDirectoryListing) {
  std::string oldOverride = ApplicationDataOverride;
  ApplicationDataOverride = FileNameToUrl(Dir);
  FinalizeOstrelLog();
  TStringStream log;
  InitializeLog(&log);
  // Restarts the unit, so that a result remembered from earlier use in this process cannot answer
  // the first lookup.
  FinalizeOstrelDataInformation();
  InitializeOstrelDataInformation();

  // None: null, and nothing is logged.
  std::string before = log.DataString();
  EXPECT_EQ(DataDirectoryInformation(), nullptr);
  EXPECT_EQ(log.DataString(), before);

  // The listing is written only now, so the unit is restarted to make it look again.
  FinalizeOstrelDataInformation();
  InitializeOstrelDataInformation();
  Write("auto_generated/OstrelDataInformation.xml", Listing);
  ASSERT_NE(DataDirectoryInformation(), nullptr);
  EXPECT_NE(log.DataString().find("Loaded OstrelDataInformation.xml information. Data contains 3 "
                                  "directories, 3 files, total (uncompressed) size 10 bytes."),
            std::string::npos)
      << log.DataString();
  // Existence checks of the data directory are answered by the listing.
  EXPECT_EQ(UrlExistence("ostrel-data:/images/A.png"), TUrlExistence::ueFile);
  EXPECT_EQ(UrlExistence("ostrel-data:/images/"), TUrlExistence::ueDirectory);
  EXPECT_EQ(UrlExistence("ostrel-data:/auto_generated/OstrelDataInformation.xml"),
            TUrlExistence::ueMissing);

  // A listing that exists but is broken raises once; then the disk answers.
  FinalizeOstrelDataInformation();
  InitializeOstrelDataInformation();
  Write("auto_generated/OstrelDataInformation.xml", "<directory_information/>");
  EXPECT_THROW(DataDirectoryInformation(), EDOMChildElementError);
  // The failure is remembered: the second call returns null instead of parsing the broken file
  // again, and the same URL that was missing above is now found on disk.
  EXPECT_EQ(DataDirectoryInformation(), nullptr);
  EXPECT_EQ(UrlExistence("ostrel-data:/auto_generated/OstrelDataInformation.xml"),
            TUrlExistence::ueFile);

  FinalizeOstrelDataInformation();
  // The log writes into the local stream, so it has to be shut down before that stream goes out of
  // scope.
  FinalizeOstrelLog();
  ApplicationDataOverride = oldOverride;
}

}  // namespace
