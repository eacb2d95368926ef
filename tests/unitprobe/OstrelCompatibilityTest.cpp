/*
 * Exercises wildcard matching, number conversion, raw memory helpers and the lookup of
 * configuration folders. The folder test steers the lookup through environment variables, which
 * TEnv sets and puts back at scope end, and through the OnGetVendorName hook. Its folders lie
 * under a temporary directory named by the process id, so parallel runs do not meet.
 */
#include "OstrelCompatibility.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelFilesUtils.h"

using namespace ostrel;

namespace {

TEST(OstrelCompatibility, IsWildMatch) {
  struct TCase {
    const char *Text, *Pattern;
    bool IgnoreCase, Matches;
  };
  // A star also matches nothing, so "*.dpr*" takes "unitprobe.dpr". The last row has many stars
  // and no b in the text: a matcher that tried every split would take far too long to say no.
  const TCase cases[] = {
      {"unitprobe.dpr", "*.dpr*", false, true},
      {"a.DPR", "*.dpr", false, false},
      {"a.DPR", "*.dpr", true, true},
      {"", "*", false, true},
      {"", "**", false, true},
      {"", "?", false, false},
      {"", "", false, true},
      {"a", "", false, false},
      {"abc", "a?c", false, true},
      {"ac", "a?c", false, false},
      {"a*c", "a*c", false, true},
      {"abcbd", "a*b?", false, true},
      {"\xC3\xA9t\xC3\xA9", "?t?", false, true},  // '?' takes one UTF-8 character
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*a*a*a*b", false, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IsWildMatch(c.Text, c.Pattern, c.IgnoreCase), c.Matches) << c.Text << " ~ " << c.Pattern;
}

TEST(OstrelCompatibility, Conversions) {
  EXPECT_EQ(StrToQWord("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(StrToQWord("0"), 0u);
  // The value -1 must be refused rather than wrapped, and 18446744073709551616 is one above the
  // largest.
  for (const char* bad : {"", "-1", "18446744073709551616", "x"}) {
    try {
      StrToQWord(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + bad + "' is not a valid integer value");
    }
  }
  // 13 bytes: the fill covers 1 to 12, and byte 0 must keep its 0xEE.
  uint8_t block[4 * 3 + 1];
  std::memset(block, 0xEE, sizeof(block));
  FillDWord(block + 1, 3, 0x11223344u);  // unaligned
  EXPECT_TRUE(IsMemLongFilledWith(block + 1, 3, 0x11223344u));
  EXPECT_EQ(block[0], 0xEE);
  void* p = GetMem(16);
  ASSERT_NE(p, nullptr);
  FreeMemNiling(p);
  EXPECT_EQ(GetMem(0), nullptr);
}

// Sets an environment variable for the scope of the object.
class TEnv {
public:
  TEnv(const char* name, const char* value) : FName(name) {
    // Copied before setenv, which may invalidate the pointer from getenv. FHad tells a variable
    // that was empty from one that was unset.
    if (const char* old = getenv(name)) FOld = old, FHad = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~TEnv() {
    if (FHad) setenv(FName.c_str(), FOld.c_str(), 1);
    else unsetenv(FName.c_str());
  }

private:
  std::string FName, FOld;
  bool FHad = false;
};

TEST(OstrelCompatibility, NamesAndDirectories) {
  const std::string base = std::filesystem::temp_directory_path().string() + "/compat-" + std::to_string(getpid());
  TEnv config("XDG_CONFIG_HOME", (base + "/config").c_str());
  // The relative entry is skipped and the first absolute one wins, so /other does not show up in
  // the result.
  TEnv dirs("XDG_CONFIG_DIRS", ("relative:" + base + "/etc:/other").c_str());
  EXPECT_EQ(VendorName(), "");
  // The user's folder is made when missing; the application's own is not.
  EXPECT_EQ(GetSpecialFolder(TSpecialFolder::sfLocalAppData, false), "");
  EXPECT_EQ(GetAppConfigDirectory(false), base + "/config/" + ApplicationName() + "/");
  EXPECT_TRUE(DirectoryExists(base + "/config"));
  EXPECT_FALSE(DirectoryExists(base + "/config/" + ApplicationName()));
  OnGetVendorName = [] { return std::string("Vendor"); };
  EXPECT_EQ(GetAppConfigDirectory(true), base + "/etc/Vendor/" + ApplicationName() + "/");
  OnGetVendorName = nullptr;
  {
    // No folder at all: the executable's directory.
    TEnv noConfig("XDG_CONFIG_HOME", nullptr);
    // HOME goes too, since the lookup could otherwise fall back to a folder below it.
    TEnv noHome("HOME", nullptr);
    EXPECT_EQ(GetSpecialFolder(TSpecialFolder::sfLocalAppData, true), "");
    EXPECT_EQ(GetAppConfigDirectory(false), ExtractFilePath(ExeName()));
  }
  {
    TEnv noDirs("XDG_CONFIG_DIRS", nullptr);
    // With the variable unset the standard default is /etc/xdg, which a machine may lack, so the
    // expectation follows the machine.
    EXPECT_EQ(GetSpecialFolder(TSpecialFolder::sfCommonAppData, false), DirectoryExists("/etc/xdg") ? "/etc/xdg/" : "");
  }
  std::filesystem::remove_all(base);
}

}  // namespace
