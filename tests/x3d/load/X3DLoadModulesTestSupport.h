// A fixture of the reader tests that load images: the node classes registered, and the files
// and image modules (MIME types by extension, image formats) started for each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../X3DLoadTestSupport.h"
#include "base/OstrelModuleSteps.h"
#include "files/OstrelFilesModules.h"
#include "images/OstrelImagesModules.h"

namespace ostrel::x3d_tests {

// The files and image modules started while it lives (for a test of another fixture).
class TFilesAndImagesModules {
public:
  TFilesAndImagesModules() { InitializeModuleSteps(FSteps); }
  ~TFilesAndImagesModules() { FinalizeModuleSteps(FSteps); }
  TFilesAndImagesModules(const TFilesAndImagesModules&) = delete;
  TFilesAndImagesModules& operator=(const TFilesAndImagesModules&) = delete;

private:
  const std::vector<TModuleSteps> FSteps = JoinModuleSteps({FilesModuleSteps(), ImagesModuleSteps()});
};

class TFilesAndImagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureNodeClasses();
    FModules = std::make_unique<TFilesAndImagesModules>();
  }
  void TearDown() override { FModules.reset(); }

private:
  std::unique_ptr<TFilesAndImagesModules> FModules;
};

}  // namespace ostrel::x3d_tests
