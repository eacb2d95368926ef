/*
 * Checks the script functions that create, read, write and load images. Most tests run a script
 * and compare the description of its result or error; PixelBytes looks behind the script at the
 * stored bytes, which shows rounding and clamping that the description could hide. Scripts run
 * with a TScriptVariables object keep `img` between runs, while table rows run without one start
 * with an empty `img`. The loading test goes through ParseProgram instead, because it must set the
 * base location before the function runs.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "../files/OstrelFilesTestSupport.h"
#include "OstrelScriptTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "files/OstrelUriUtils.h"
#include "script/OstrelScriptImages.h"

using namespace ostrel;
using namespace ostrel::script_tests;

namespace {

void ExpectResults(std::initializer_list<TExpected> cases) {
  for (const TExpected& c : cases) EXPECT_EQ(RunScriptText(c.Text), c.Result) << c.Text;
}

// The bytes of pixel (x, y) of an image variable.
std::string PixelBytes(TScriptVariables& variables, const char* name, uint32_t x, uint32_t y) {
  // The cast and the pixel access rely on the caller: `name` must be an image variable, and (x, y)
  // must lie inside it.
  const TOstrelImage& image = static_cast<TQivScriptImage*>(variables.Find(name))->Value();
  const auto* p = static_cast<const uint8_t*>(image.PixelPtr(x, y));
  std::string r;
  // Bytes are joined by single spaces in storage order, so a pixel of two components reads like
  // "51 153".
  for (uint32_t i = 0; i < image.PixelSize(); ++i) r += (i ? " " : "") + std::to_string(p[i]);
  return r;
}

}  // namespace

// An unassigned `img` is 0 pixels wide but already has 3 components. Width and height are packed
// into one number, 2 * 10 + 3 = 23, so that swapping them would show as 32.
TEST(OstrelScriptImages, Creation) {
  ExpectResults({
      {"image(2, 3, 4)", "TQivScriptImage 2 x 3 x 4"},
      {"image(2, 3, 1)", "TQivScriptImage 2 x 3 x 1"},
      {"image_width(image(2, 3, 2)) * 10 + image_height(image(2, 3, 2))", "TQivScriptInteger 23"},
      {"image_components(image(0, 0, 3))", "TQivScriptInteger 3"},
      {"image_width(img)", "TQivScriptInteger 0"},
      {"image_components(img)", "TQivScriptInteger 3"},
  });
  // Components outside 1 ... 4 are clamped, with a warning.
  for (const auto& [text, result] : {std::pair{"image(2, 3, 5)", "TQivScriptImage 2 x 3 x 4"},
                                     std::pair{"image(2, 3, 0)", "TQivScriptImage 2 x 3 x 1"}}) {
    // A new catcher for each case keeps the count at one warning per script.
    files_tests::TWarningCatcher catcher;
    EXPECT_EQ(RunScriptText(text), result);
    // This must stop the test on a mismatch, as the next lines index the first warning.
    ASSERT_EQ(catcher.Warnings.size(), 1u) << text;
    EXPECT_EQ(catcher.Warnings[0].Category, "OstrelScript");
    EXPECT_EQ(catcher.Warnings[0].Message, "\"image\" function 3rd parameter (components) must be between 1 and 4");
  }
}

// 4294967296 is 2 ^ 32 and would turn into 0 if it were cut to 32 bits before the check; the
// message still shows the full number. 65536 x 65536 x 1 is exactly 2 ^ 32 bytes, so it is refused
// even with a single component.
TEST(OstrelScriptImages, SizesOutOfRangeAreScriptErrors) {
  ExpectResults({
      {"image(-1, 2, 1)", "EQivScriptError: Invalid image size -1 x 2 x 1"},
      {"image(2, -5, 3)", "EQivScriptError: Invalid image size 2 x -5 x 3"},
      {"image(4294967296, 1, 1)", "EQivScriptError: Invalid image size 4294967296 x 1 x 1"},
      // The pixel memory would reach 4 GiB.
      {"image(65536, 65536, 4)", "EQivScriptError: Invalid image size 65536 x 65536 x 4"},
      {"image(65536, 65536, 1)", "EQivScriptError: Invalid image size 65536 x 65536 x 1"},
  });
  // The content limit in force decides.
  ContentLimits().ImageByteSize = 1000;
  // The limit counts bytes: 20 * 20 * 2 = 800 fits in 1000, while 20 * 20 * 3 = 1200 does not.
  EXPECT_EQ(RunScriptText("image(20, 20, 2)"), "TQivScriptImage 20 x 20 x 2");
  EXPECT_EQ(RunScriptText("image(20, 20, 3)"), "EQivScriptError: Invalid image size 20 x 20 x 3");
  // The limits apply to the whole process, so later tests would otherwise fail to create larger
  // images.
  ResetContentLimits();
}

// The rows share one set of variables and depend on their order: a row without its own `img :=
// ...` works on the pixel left by the row before it.
TEST(OstrelScriptImages, PixelsAsFloats) {
  TScriptVariables variables;
  struct TCase {
    const char* Text;
    const char* Result;
    const char* Pixel;  // The bytes of pixel (0, 0) afterwards.
  };
  // A component is stored as its value times 255, rounded to a byte, and read back as byte / 255.
  // So 0.5 returns as 128 / 255, about 0.50196, whereas 0.2 and 0.6 hit 51 and 153 exactly, and
  // 0.25 * 255 = 63.75 becomes 64. With 2 components the color is a single float and the second
  // byte is alpha. Setting the color leaves alpha alone and the other way round, as "255 153"
  // followed by "255 0" shows.
  const TCase cases[] = {
      // 0.5 * 255 = 127.5 rounds to the even 128; 1.2 clamps to 255, -0.1 to 0.
      {"img := image(1, 1, 1); image_set(img, 0, 0, 0.5)", "TQivScriptImage 1 x 1 x 1", "128"},
      {"image_set(img, 0, 0, 1.2); image_get(img, 0, 0)", "TQivScriptFloat 1", "255"},
      {"image_set(img, 0, 0, -0.1); image_get(img, 0, 0)", "TQivScriptFloat 0", "0"},
      {"image_set(img, 0, 0, 0.5); image_get(img, 0, 0)", "TQivScriptFloat 0.501960813999176", "128"},
      {"img := image(1, 1, 2); image_set(img, 0, 0, vector(0.2, 0.6))", "TQivScriptImage 1 x 1 x 2", "51 153"},
      {"image_get(img, 0, 0)", "TQivScriptVec2f (0.2 0.6)", "51 153"},
      {"image_set_color(img, 0, 0, 1.0); image_get_alpha(img, 0, 0)", "TQivScriptFloat 0.6000000238418579", "255 153"},
      {"image_set_alpha(img, 0, 0, 0.0); image_get_color(img, 0, 0)", "TQivScriptFloat 1", "255 0"},
      {"img := image(2, 1, 3); image_set(img, 1, 0, vector(1, 0, 0.5)); image_get(img, 1, 0)",
       "TQivScriptVec3f (1 0 0.5019608)", nullptr},
      {"img := image(1, 1, 4); image_set(img, 0, 0, vector(0.5, 1.2, -0.1, 1)); image_get(img, 0, 0)",
       "TQivScriptVec4f (0.5019608 1 0 1)", "128 255 0 255"},
      {"image_set_color(img, 0, 0, vector(0, 0, 0)); image_get(img, 0, 0)", "TQivScriptVec4f (0 0 0 1)", "0 0 0 255"},
      {"image_set_alpha(img, 0, 0, 0.25); image_get_color(img, 0, 0)", "TQivScriptVec3f (0 0 0)", "0 0 0 64"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(RunScriptText(c.Text, variables), c.Result) << c.Text;
    // The row with the 2 x 1 image writes pixel (1, 0) only, so it has no expected bytes for pixel
    // (0, 0).
    if (c.Pixel) EXPECT_EQ(PixelBytes(variables, "img", 0, 0), c.Pixel) << c.Text;
  }
}

// Coordinates run from 0 to size - 1, so x = 2 is outside a width of 2, and an empty image has no
// valid pixel. The value's type must match the component count, with one component less for the
// functions that exclude alpha. Whether the first argument can be written to is settled while
// parsing: the error at 37 lies just past the 36 characters of the call, whose closing parenthesis
// has been read by then.
TEST(OstrelScriptImages, Errors) {
  ExpectResults({
      {"img := image(2, 3, 1); image_get(img, 2, 0)",
       "EQivScriptError: Invalid image coordinates: (2, 0), while image size is (2, 3)"},
      {"img := image(2, 3, 1); image_set(img, 0, -1, 0.5)",
       "EQivScriptError: Invalid image coordinates: (0, -1), while image size is (2, 3)"},
      {"image_get_color(img, 0, 0)", "EQivScriptError: Invalid image coordinates: (0, 0), while image size is (0, 0)"},
      {"img := image(1, 1, 3); image_set(img, 0, 0, 0.5)",
       "EQivScriptError: Invalid image color (with alpha) type: TQivScriptFloat, but image has 3 components"},
      {"img := image(1, 1, 4); image_set(img, 0, 0, vector(1, 1, 1))",
       "EQivScriptError: Invalid image color (with alpha) type: TQivScriptVec3f, but image has 4 components"},
      {"img := image(1, 1, 2); image_set_color(img, 0, 0, vector(1, 1))",
       "EQivScriptError: Invalid image color (without alpha) type: TQivScriptVec2f, but image has 2 components"},
      {"img := image(1, 1, 4); image_set_alpha(img, 0, 0, 'x')",
       "EQivScriptError: Invalid image alpha type: TQivScriptString, but should be a single float"},
      // The writing functions need a writeable image.
      {"image_set(image(1, 1, 1), 0, 0, 0.5)",
       "EQivScriptParserError at 37: First argument of \"image_set\" function is not a writeable operand"},
      {"image_set_color(image(1, 1, 1), 0, 0, 0.5)",
       "EQivScriptParserError at 43: First argument of \"image_set_color\" function is not a writeable operand"},
      {"image_set_alpha(image(1, 1, 1), 0, 0, 0.5)",
       "EQivScriptParserError at 43: First argument of \"image_set_alpha\" function is not a writeable operand"},
      {"img := 1", "EQivScriptAssignError: Assignment from TQivScriptInteger to TQivScriptImage not possible"},
  });
}

TEST(OstrelScriptImages, AlphaOnImagesWithoutAlpha) {
  TScriptVariables variables;
  // One catcher spans both scripts, so warning 0 belongs to the read and warning 1 to the write.
  files_tests::TWarningCatcher catcher;
  EXPECT_EQ(RunScriptText("img := image(1, 1, 3); image_get_alpha(img, 0, 0)", variables), "TQivScriptFloat 0");
  auto* img = variables.Find("img");
  // The assignment in the first script also marks the variable, so the flag is cleared to show
  // that image_set_alpha alone sets it again.
  img->WasAssigned = false;
  // Nothing is written, but the image counts as assigned (the X3D binding sends it).
  EXPECT_EQ(RunScriptText("image_set_alpha(img, 0, 0, 0.5)", variables), "TQivScriptImage 1 x 1 x 3");
  EXPECT_TRUE(img->WasAssigned);
  ASSERT_EQ(catcher.Warnings.size(), 2u);
  EXPECT_EQ(catcher.Warnings[0].Message, "\"image_get_alpha\" not allowed on image without alpha channel");
  EXPECT_EQ(catcher.Warnings[1].Message, "\"image_set_alpha\" not allowed on image without alpha channel");
  EXPECT_EQ(catcher.Warnings[1].Category, "OstrelScript");
}

// `img2` is taken while the pixel is 1.0, and `img` is then set to 0.0. If the two shared their
// pixels, the last read would return 0 instead of 1.
TEST(OstrelScriptImages, AssignmentCopiesPixels) {
  TScriptVariables variables;
  EXPECT_EQ(RunScriptText("img := image(1, 1, 1); image_set(img, 0, 0, 1.0); img2 := img; image_set(img, 0, 0, 0.0); "
                          "image_get(img2, 0, 0)",
                          variables),
            "TQivScriptFloat 1");
  EXPECT_EQ(PixelBytes(variables, "img", 0, 0), "0");
  EXPECT_NE(&static_cast<TQivScriptImage*>(variables.Find("img"))->Value(),
            &static_cast<TQivScriptImage*>(variables.Find("img2"))->Value());
}

TEST(OstrelScriptImages, LoadResolvesAgainstTheBaseLocation) {
  files_tests::TTempDir dir;
  // A 2 x 1 binary PPM: a red and a blue pixel.
  {
    // The inner block closes the file, so its contents are flushed before the script opens it.
    std::ofstream ppm(dir.Name + "two.ppm", std::ios::binary);
    ppm << "P6\n2 1\n255\n";
    // The length is given explicitly because the pixel data contains zero bytes, at which a plain
    // string output would stop.
    ppm.write("\xff\x00\x00\x00\x00\xff", 6);
  }
  TScriptVariables variables;
  std::unique_ptr<TQivScriptProgram> program =
      ParseProgram("function main() img := image_load('two.ppm'); image_get(img, 1, 0)", variables.List);
  // The scene file itself is not created; its URL only supplies the directory against which
  // 'two.ppm' is resolved.
  program->Environment.BaseLocation = FileNameToUrl(dir.Name + "scene.x3dv");
  program->RunFunction("main", {}, false);
  EXPECT_EQ(DescribeValue(variables.Find("img")), "TQivScriptImage 2 x 1 x 3");
  EXPECT_EQ(PixelBytes(variables, "img", 0, 0), "255 0 0");
  EXPECT_EQ(PixelBytes(variables, "img", 1, 0), "0 0 255");

  // A failed load raises the script error and keeps the result's previous image.
  std::unique_ptr<TQivScriptProgram> missing = ParseProgram("function main() image_load('none.png')", variables.List);
  missing->Environment.BaseLocation = program->Environment.BaseLocation;
  const std::string url = FileNameToUrl(dir.Name + "none.png");
  try {
    missing->RunFunction("main", {}, false);
    // Reached only when the load did not throw, which would otherwise pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const EQivScriptError& e) {
    // rfind with start 0 can match only at the beginning, so a result of 0 means the message
    // starts with this prefix. The reason that follows the colon is left unchecked, and the full
    // message is printed on failure.
    EXPECT_EQ(std::string(e.Message()).rfind("Exception EDownloadError occurred when trying to load image from URL \"" + url + "\" : ", 0), 0u)
        << e.Message();
  }
}
