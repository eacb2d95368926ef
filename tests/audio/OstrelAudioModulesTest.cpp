#include "audio/OstrelAudioModules.h"

#include <gtest/gtest.h>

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

}  // namespace
