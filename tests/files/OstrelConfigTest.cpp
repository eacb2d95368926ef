/*
 * Checks how a TOstrelConfig loads from and saves to a URL, string or default place, and what it
 * reports when the input is absent, damaged or encrypted with another key. The fixture gives each
 * test its own directory, sends the log into a string stream and counts the load and save
 * callbacks, so a test can compare file contents, messages and events after one call. Most tests
 * load first, because the URL given to Load is the one Save writes to. The last test uses the
 * global UserConfig() instead and finds its file through ApplicationConfigOverride.
 */
#include "files/OstrelConfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/OstrelLog.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;

namespace {

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A temporary directory, the log captured, and a configuration whose callbacks are counted.
class UserConfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string. The slash added to the result lets tests append a bare file name to Dir.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/userconfigXXXXXX";
    Dir = std::string(mkdtemp(pattern.data())) + "/";
    FinalizeOstrelLog();
    InitializeLog(&Log);
    Config.OnLoad.Add(TOstrelConfigEvent::Make([this](TOstrelConfig* c) {
      ++Loads;
      LoadedValue = c->GetValue("v", std::string("default"));
    }));
    Config.OnSave.Add(TOstrelConfigEvent::Make([this](TOstrelConfig*) { ++Saves; }));
  }
  void TearDown() override {
    // The log writes into the member Log, so it is shut down here, before the fixture's members
    // are destroyed.
    FinalizeOstrelLog();
    std::filesystem::remove_all(Dir);
  }
  bool Logged(const std::string& text) const {
    return Log.DataString().find(text) != std::string::npos;
  }

  std::string Dir;
  TStringStream Log;
  TOstrelConfig Config{nullptr};
  int Loads = 0, Saves = 0;
  std::string LoadedValue;
};

TEST_F(UserConfigTest, MissingFileIsNoError) {
  std::string url = FileNameToUrl(Dir + "app.conf");
  Config.Load(url);
  EXPECT_TRUE(Config.IsLoaded());
  EXPECT_EQ(Loads, 1);
  EXPECT_EQ(LoadedValue, "default");
  EXPECT_TRUE(Logged("Config: Loaded configuration from \"" + url + "\"")) << Log.DataString();
  Config.SetValue("v", "1");
  Config.Save();
  EXPECT_EQ(Saves, 1);
  EXPECT_TRUE(Logged("Config: Saving configuration to \"" + url + "\""));
  EXPECT_NE(ReadFile(Dir + "app.conf").find("v=\"1\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Dir + "app.conf.bak"));
}

TEST_F(UserConfigTest, CorruptedFilesAreKeptAsideBeforeTheyAreReplaced) {
  // The first text is not XML at all; the second is well formed but has the wrong root element.
  // Both have to end in the same warning, defaults and backup.
  for (const char* content : {"not xml at all", "<OTHER v=\"x\"/>"}) {
    SCOPED_TRACE(content);
    std::ofstream(Dir + "app.conf") << content;
    // Removes the backup of the previous pass, so that the one compared below can only come from
    // this pass.
    std::filesystem::remove(Dir + "app.conf.bak");
    std::string url = FileNameToUrl(Dir + "app.conf");
    // Logged searches the whole log, so without emptying it the messages of the first pass would
    // satisfy the checks of the second.
    Log.SetSize(0);
    Loads = 0;
    Config.Load(url);
    EXPECT_TRUE(Logged("Warning: UserConfig: User config in \"" + url +
                       "\" corrupted (will load defaults): "))
        << Log.DataString();
    EXPECT_TRUE(Logged("Loaded configuration from stream, pretending the URL is \"" + url + "\""));
    EXPECT_EQ(Loads, 1);
    EXPECT_EQ(LoadedValue, "default");
    EXPECT_EQ(Config.URL(), url);
    // Saving nothing new leaves the file alone.
    Config.Save();
    EXPECT_EQ(ReadFile(Dir + "app.conf"), content);
    // Saving a change keeps the old file as .bak first.
    Config.SetValue("v", "new");
    Config.Save();
    EXPECT_EQ(ReadFile(Dir + "app.conf.bak"), content);
    EXPECT_NE(ReadFile(Dir + "app.conf").find("v=\"new\""), std::string::npos);
    EXPECT_TRUE(Logged("was kept as \"" + Dir + "app.conf.bak\""));
  }
  // The log was last emptied at the start of the second pass, so this message belongs to the
  // <OTHER> text.
  EXPECT_TRUE(Logged("XML file has wrong root element name"));
}

TEST_F(UserConfigTest, UnreadableFileIsKept) {
  std::string url = FileNameToUrl(Dir + "app.conf");
  {
    // The writer lives in its own block, so it is saved and destroyed before the file's bytes are
    // taken as the original.
    TOstrelConfig writer(nullptr);
    writer.SetBlowFishKeyPhrase("right");
    writer.Load(url);
    writer.SetValue("v", "secret");
    writer.Save();
  }
  std::string original = ReadFile(Dir + "app.conf");
  Config.SetBlowFishKeyPhrase("wrong");
  Config.Load(url);
  // A wrong key is reported differently from corruption, yet saving a change still moves the old
  // file to .bak first.
  EXPECT_TRUE(Logged("User config in \"" + url +
                     "\" cannot be read (will load defaults, the file is kept): Wrong key phrase"))
      << Log.DataString();
  EXPECT_EQ(LoadedValue, "default");
  Config.SetValue("v", "other");
  Config.Save();
  EXPECT_EQ(ReadFile(Dir + "app.conf.bak"), original);
  // The right key still reads what was kept.
  TOstrelConfig reader(nullptr);
  reader.SetBlowFishKeyPhrase("right");
  reader.Load(FileNameToUrl(Dir + "app.conf.bak"));
  EXPECT_EQ(reader.GetValue("v", ""), "secret");
}

TEST_F(UserConfigTest, SaveWithoutLoad) {
  Config.SetValue("v", "x");
  Config.Save();
  // OnSave runs even though there is no URL to write to. The failed save is only a warning, and
  // Modified stays true, so the change still counts as unsaved.
  EXPECT_EQ(Saves, 1);
  EXPECT_TRUE(Logged("Warning: Config: Configuration was not saved, because no URL is specified. "
                     "Call TOstrelConfig.Load before calling TOstrelConfig.Save."));
  EXPECT_TRUE(Config.Modified());
}

TEST_F(UserConfigTest, FloatsAndStreams) {
  // In a path such as "a/f" the last part names an attribute and the part before it an element.
  Config.LoadFromString("<CONFIG><a f=\"2.5\" bad=\"x\"/></CONFIG>", "");
  EXPECT_EQ(Config.GetFloat("a/f", 0), 2.5);
  // Text that is not a number gives the caller's default, just as a missing attribute does.
  EXPECT_EQ(Config.GetFloat("a/bad", 0.75), 0.75);
  EXPECT_EQ(Config.GetFloat("a/missing", 0.75), 0.75);
  // A value equal to the default (1.5 and 1.5) removes the attribute; 1.25 differs from 1.5, so it
  // is stored.
  Config.SetDeleteFloat("a/f", 1.5, 1.5);
  EXPECT_FALSE(Config.FindNode("a/f", true).HasAttribute("f"));
  Config.SetDeleteFloat("a/f", 1.25, 1.5);
  EXPECT_EQ(Config.GetValue("a/f", ""), "1.25");
  EXPECT_TRUE(Logged("Loaded configuration from stream, pretending the URL is \"\""));

  Config.LoadFromString("<CONFIG>", "");
  EXPECT_TRUE(Logged("Warning: UserConfig: User config in stream corrupted (will load defaults): "
                     "Error when reading XML: line 1"));
  // OnLoad runs for the broken text as well: one call for each LoadFromString makes two.
  EXPECT_EQ(Loads, 2);
}

TEST_F(UserConfigTest, DefaultPlaceAndGlobal) {
  std::string oldOverride = ApplicationConfigOverride;
  // The override is the URL of a directory; the file looked up in it is the application name plus
  // ".conf".
  ApplicationConfigOverride = FileNameToUrl(Dir);
  std::ofstream(Dir + ApplicationName() + ".conf") << "<CONFIG v=\"from file\"/>";
  UserConfig().Load();
  EXPECT_EQ(UserConfig().GetValue("v", ""), "from file");
  UserConfig().SetValue("v", "changed");
  FinalizeOstrelConfig();  // freeing flushes
  EXPECT_NE(ReadFile(Dir + ApplicationName() + ".conf").find("changed"), std::string::npos);
  ApplicationConfigOverride = oldOverride;
}

}  // namespace
