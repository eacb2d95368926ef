#include <gtest/gtest.h>

#include "OstrelScriptTestSupport.h"

using namespace ostrel;
using namespace ostrel::script_tests;

TEST(OstrelScript, Smoke) {
  TScriptModules modules;
  EXPECT_EQ(RunScriptText("1 + 2"), "TQivScriptInteger 3");
}
