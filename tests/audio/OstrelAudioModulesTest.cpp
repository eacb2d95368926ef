#include "audio/OstrelAudioModules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio/OstrelInternalOpenAL.h"
#include "audio/OstrelInternalSoundFile.h"
#include "audio/OstrelInternalVorbisFile.h"
#include "files/OstrelDownload.h"

using namespace ostrel;

namespace {

// The whole binary runs with the sound modules started, as the engine starts them.
class TAudioEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    InitializeOstrelDownload();
    InitializeModuleSteps(AudioModuleSteps());
  }
  void TearDown() override {
    FinalizeModuleSteps(AudioModuleSteps());
    FinalizeOstrelDownload();
  }
};
const auto* const GEnvironment = ::testing::AddGlobalTestEnvironment(new TAudioEnvironment);

TEST(OstrelAudioModules, StartRegistersWavThenOggAndLoadsTheLibraries) {
  ASSERT_GE(RegisteredSoundFormats().Count(), 2);
  EXPECT_EQ(RegisteredSoundFormats()[0]->MimeType, "audio/x-wav");
  EXPECT_EQ(RegisteredSoundFormats()[1]->MimeType, "audio/ogg");
  EXPECT_TRUE(VorbisFileLoaded());
  EXPECT_TRUE(ALLibraryAvailable());

  // A restart of the list gives the same registry, in the same order.
  FinalizeModuleSteps(AudioModuleSteps());
  EXPECT_FALSE(VorbisFileLoaded());
  EXPECT_FALSE(ALLibraryAvailable());
  InitializeModuleSteps(AudioModuleSteps());
  ASSERT_EQ(RegisteredSoundFormats().Count(), 2);
  EXPECT_EQ(RegisteredSoundFormats()[0]->MimeType, "audio/x-wav");
  EXPECT_EQ(RegisteredSoundFormats()[1]->MimeType, "audio/ogg");
  EXPECT_TRUE(VorbisFileLoaded());
  EXPECT_TRUE(ALLibraryAvailable());
}

// The start loads neither library: the first question about one loads it (once, also when
// several threads ask together), and the answer is what loading at the start would give.
TEST(OstrelAudioModules, LibrariesLoadAtTheirFirstUse) {
  FinalizeModuleSteps(AudioModuleSteps());
  EXPECT_FALSE(OpenALLibraryLoadPending());
  EXPECT_FALSE(VorbisFileLoadPending());
  InitializeModuleSteps(AudioModuleSteps());
  EXPECT_TRUE(OpenALLibraryLoadPending());
  EXPECT_TRUE(VorbisFileLoadPending());
  EXPECT_EQ(VorbisFile.ov_open_callbacks, nullptr);
  EXPECT_EQ(ostrel::alcOpenDevice, nullptr);

  std::vector<std::thread> threads;
  std::atomic<int> loaded{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] { loaded += int(VorbisFileLoaded()) + int(ALLibraryAvailable()); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(loaded, 8);
  EXPECT_FALSE(OpenALLibraryLoadPending());
  EXPECT_FALSE(VorbisFileLoadPending());
  EXPECT_NE(VorbisFile.ov_open_callbacks, nullptr);
  EXPECT_NE(ostrel::alcOpenDevice, nullptr);
}

}  // namespace
