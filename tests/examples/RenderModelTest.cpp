// render-model, the headless renderer of models into PNG images: every scene of the book
// renders one small frame without OpenGL errors, exceptions or warnings of its own, and bad
// arguments and missing files give their exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"
#include "images/OstrelImages.h"

namespace {

struct TRun {
  int Status = -1;
  std::string Errors;
};

// Runs render-model with `arguments`, its standard error kept (standard output dropped).
TRun RunRenderModel(const std::string& arguments) {
  TRun run;
  const std::string command = std::string(OSTREL_RENDER_MODEL) + " " + arguments + " 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Errors.append(buffer, n);
  const int status = pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

const std::filesystem::path Book = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d" / "vrml2sourcebook";

TEST(RenderModel, EveryBookSceneRendersCleanly) {
  if (!std::filesystem::exists(Book)) GTEST_SKIP() << "no shared test data";
  std::vector<std::filesystem::path> scenes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Book))
    if (entry.path().extension() == ".x3dv") scenes.push_back(entry.path());
  std::sort(scenes.begin(), scenes.end());
  ASSERT_GT(scenes.size(), 200u);
  const std::filesystem::path out = std::filesystem::path(testing::TempDir()) / "render-model-book";
  std::filesystem::create_directories(out);
  std::string arguments = "--check --size 64x64";
  for (size_t i = 0; i < scenes.size(); ++i)
    arguments += " '" + scenes[i].string() + "' '" + (out / (std::to_string(i) + ".png")).string() + "'";
  const TRun run = RunRenderModel(arguments);

  // Every shape of the book draws (Text through its quads): rendering gives no warning. The
  // texture and video files that the book lacks are reported when rendering loads them.
  std::istringstream lines(run.Errors);
  for (std::string line; std::getline(lines, line);) {
    const bool missingData = line.rfind("render: Texture: ", 0) == 0 || line.rfind("render: Video: ", 0) == 0;
    if (line.rfind("render: ", 0) == 0 && !missingData) ADD_FAILURE() << line;
    // A model that cannot be loaded, rendered or saved is reported as "render-model: URL: ERROR".
    if (line.rfind("render-model: ", 0) == 0 && line.find(".x3dv: ") != std::string::npos) ADD_FAILURE() << line;
  }
  EXPECT_EQ(run.Errors.find("ERROR: AddressSanitizer"), std::string::npos);
  EXPECT_TRUE(run.Status == 0 || run.Status == 1) << run.Status;  // 1: --check counted a load warning
  for (size_t i = 0; i < scenes.size(); ++i)
    EXPECT_TRUE(std::filesystem::exists(out / (std::to_string(i) + ".png"))) << scenes[i];

  // The default box of the first chapter is drawn over the background.
  const auto box = std::find_if(scenes.begin(), scenes.end(),
                                [](const auto& p) { return p.filename() == "Figure03_01DefaultBox.x3dv"; });
  ASSERT_NE(box, scenes.end());
  std::unique_ptr<ostrel::TEncodedImage> image =
      ostrel::LoadEncodedImage((out / (std::to_string(box - scenes.begin()) + ".png")).string());
  auto* pixels = dynamic_cast<ostrel::TOstrelImage*>(image.get());
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->Width(), 64u);
  EXPECT_FALSE(ostrel::TVector4::PerfectlyEquals(pixels->GetColors(32, 32), pixels->GetColors(1, 1)));
  std::filesystem::remove_all(out);
}

TEST(RenderModel, BadInputExitsWithItsError) {
  EXPECT_EQ(RunRenderModel("").Status, 2);
  EXPECT_EQ(RunRenderModel("only-a-model.x3dv").Status, 2);
  EXPECT_EQ(RunRenderModel("--size 0x10 a.x3dv a.png").Status, 2);
  EXPECT_EQ(RunRenderModel("--frames x a.x3dv a.png").Status, 2);
  const std::string out = testing::TempDir() + "render-model-missing.png";
  const TRun missing = RunRenderModel("/nonexistent/scene.x3dv " + out);
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Errors.find("render-model: /nonexistent/scene.x3dv: "), std::string::npos) << missing.Errors;
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
