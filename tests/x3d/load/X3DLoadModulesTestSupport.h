// A fixture of the reader tests that load images: the node classes registered, and the files
// and image modules (MIME types by extension, image formats) started for each test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "../X3DLoadTestSupport.h"
#include "base/OstrelModuleSteps.h"
#include "files/OstrelFilesModules.h"
#include "images/OstrelImagesModules.h"

namespace ostrel::x3d_tests {

class TFilesAndImagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureNodeClasses();
    InitializeModuleSteps(FSteps);
  }
  void TearDown() override { FinalizeModuleSteps(FSteps); }

private:
  const std::vector<TModuleSteps> FSteps = JoinModuleSteps({FilesModuleSteps(), ImagesModuleSteps()});
};

}  // namespace ostrel::x3d_tests
