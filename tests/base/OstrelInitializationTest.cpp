#include <gtest/gtest.h>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelInitialization.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;

TEST(OstrelInitialization, StartsAndStopsEveryModuleRepeatably) {
  for (int round = 0; round < 2; ++round) {
    {
      TOstrelEngineScope engine;
      EXPECT_TRUE(OstrelEngineInitialized());
      InitializeOstrelEngine();  // a second start does nothing
      // The protocol registry is connected to the URL utilities once started.
      EXPECT_EQ(UrlMimeType("file:///tmp/scene.wrl"), "model/vrml");
    }
    EXPECT_FALSE(OstrelEngineInitialized());
    FinalizeOstrelEngine();  // a second stop does nothing
  }
}
