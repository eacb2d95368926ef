// scene-console, the example of a program of one's own on the engine, run on an animated book
// scene: its printed transform follows the interpolator's keys, its ray hits the box, and its
// save in the other encoding reads back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct TRun {
  int Status = -1;
  std::string Output;
};

TRun RunConsole(const std::string& arguments) {
  TRun run;
  const std::string command = std::string(OSTREL_SCENE_CONSOLE) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Output.append(buffer, n);
  const int status = pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

const std::string BookScene = std::string(OSTREL_SHARED_TESTDATA) +
                              "/x3d/vrml2sourcebook/Chapter08AnimatingPositionOrientationScale/"
                              "Figure08_3PositionInterpolator";

TEST(SceneConsole, PlaysTheInterpolatorsKeysAndSavesTheOtherEncoding) {
  if (!std::filesystem::exists(BookScene + ".x3dv")) GTEST_SKIP() << "no shared test data";
  const std::string saved = testing::TempDir() + "scene-console-out.x3d";
  std::filesystem::remove(saved);
  // The cycle is 4 s: 0.22 s is fraction 0.055, half way to the key 0.11 (1 1.96 1); 0.44 s
  // that key; 0.66 s lies 0.9167 of the way from it to the key 0.17 (1.5 2.21 1.5); 0.88 s is
  // the key 0.22 (2 1.96 2). The ray towards the box's origin meets its near face.
  TRun run = RunConsole("--seconds 1 --step 0.22 --save " + saved + " " + BookScene + ".x3dv BOUNCINGBOXTRANSFORM");
  ASSERT_EQ(run.Status, 0) << run.Output;
  EXPECT_EQ(run.Output,
            "0 BOUNCINGBOXTRANSFORM translation 0.0000 0.0000 0.0000 rotation 0.0000 1.0000 0.0000 0.7800\n"
            "0.22 BOUNCINGBOXTRANSFORM translation 0.5000 0.9800 0.5000 rotation 0.0000 1.0000 0.0000 0.7800\n"
            "0.44 BOUNCINGBOXTRANSFORM translation 1.0000 1.9600 1.0000 rotation 0.0000 1.0000 0.0000 0.7800\n"
            "0.66 BOUNCINGBOXTRANSFORM translation 1.4583 2.1892 1.4583 rotation 0.0000 1.0000 0.0000 0.7800\n"
            "0.88 BOUNCINGBOXTRANSFORM translation 2.0000 1.9600 2.0000 rotation 0.0000 1.0000 0.0000 0.7800\n"
            "ray from 0.0000 0.0000 3.5927 towards 2.0000 1.9600 2.0000 hits at 1.6066 1.5745 2.3133\n"
            "saved " + saved + " (XML)\n");
  // The XML it wrote plays the same.
  run = RunConsole("--seconds 0.88 --step 0.44 " + saved + " BOUNCINGBOXTRANSFORM");
  ASSERT_EQ(run.Status, 0) << run.Output;
  EXPECT_NE(run.Output.find("0.88 BOUNCINGBOXTRANSFORM translation 2.0000 1.9600 2.0000"), std::string::npos)
      << run.Output;
}

TEST(SceneConsole, BadInputExitsWithItsError) {
  EXPECT_EQ(RunConsole("").Status, 2);
  EXPECT_EQ(RunConsole("--seconds").Status, 2);
  EXPECT_EQ(RunConsole("/nonexistent/scene.x3dv").Status, 1);
}

}  // namespace
