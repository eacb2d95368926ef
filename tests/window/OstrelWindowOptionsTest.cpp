/*
 * Tests how a window reads its command line options. Geometry strings are first parsed alone, then
 * whole argument lists are put into the global parameters and applied to a window. Options that
 * are recognised and allowed are removed from the list, and the rest stay for the program.
 * Parameters, window options and the frame limit are global, so the fixture resets them after each
 * test.
 */
#include <gtest/gtest.h>

#include "OstrelWindowTestUtils.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelParameters.h"
#include "window/OstrelWindow.h"

using namespace ostrel;

namespace {
class WindowOptions : public testing::Test {
protected:
  void TearDown() override {
    FinalizeOstrelWindow();
    FinalizeOstrelParameters();
    // One test turns the limit off with --no-limit-fps, which would otherwise carry over to later
    // tests.
    ApplicationProperties()->LimitFPS = 100;
  }
  static void SetArgs(std::vector<const char*> args) {
    // Parameter 0 is the program name, so the options given by a test start at index 1.
    args.insert(args.begin(), "prog");
    InitializeOstrelParameters(static_cast<int>(args.size()), args.data());
  }
};
}  // namespace

TEST_F(WindowOptions, GeometryGrammar) {
  struct TCase {
    const char* Arg;
    bool HasSize, HasPosition;
    int W, H, X, Y;
    // A minus sign measures from the right or bottom edge. It needs its own flag, since -0 and +0
    // are the same number. In +-10 the plus selects the left edge and the offset itself is -10.
    bool FromRight, FromBottom;
  } cases[] = {
      {"800x600", true, false, 800, 600, 0, 0, false, false},
      {"800X600+10+20", true, true, 800, 600, 10, 20, false, false},
      {"800x600-0-0", true, true, 800, 600, 0, 0, true, true},
      {"+10+20", false, true, 0, 0, 10, 20, false, false},
      {"+-10+20", false, true, 0, 0, -10, 20, false, false},
  };
  for (const auto& c : cases) {
    TWindowGeometry g = ParseWindowGeometry(c.Arg);
    EXPECT_EQ(g.HasSize, c.HasSize) << c.Arg;
    EXPECT_EQ(g.HasPosition, c.HasPosition) << c.Arg;
    EXPECT_EQ(g.Width, c.W) << c.Arg;
    EXPECT_EQ(g.Height, c.H) << c.Arg;
    EXPECT_EQ(g.XOffset, c.X) << c.Arg;
    EXPECT_EQ(g.YOffset, c.Y) << c.Arg;
    EXPECT_EQ(g.XFromRight, c.FromRight) << c.Arg;
    EXPECT_EQ(g.YFromBottom, c.FromBottom) << c.Arg;
  }
  // The message names the place where reading stopped: in 800-600 the width is read, then x is
  // expected but a minus is found.
  const std::pair<const char*, const char*> errors[] = {
      {"800x600+10", "Invalid --geometry parameter : expected \"-\" or \"+\" before YOFF"},
      {"800x600+10+20x", "Invalid --geometry parameter : expected end of parameter"},
      {"800-600", "Invalid --geometry parameter : expected \"x\" between WIDTH and HEIGHT"},
      {"800x600*1+2", "Invalid --geometry parameter : expected \"-\" or \"+\" before XOFF"},
  };
  for (const auto& [arg, message] : errors) {
    try {
      ParseWindowGeometry(arg);
      ADD_FAILURE() << arg;
    } catch (const EInvalidParams& e) {
      EXPECT_STREQ(e.what(), message) << arg;
    }
  }
  // A missing number is not reported as a grammar error; it raises the conversion exception
  // instead.
  EXPECT_THROW(ParseWindowGeometry("x600"), EConvertError);
}

TEST_F(WindowOptions, AppliedToWindowAndUnknownOptionsStay) {
  SetArgs({"--geometry", "640x480+10+20", "--my-own", "file.png", "--no-limit-fps", "--fullscreen"});
  TOstrelWindowBase w;
  TWindowParseOptions specified;
  w.ParseParameters(AllWindowParseOptions, specified);
  EXPECT_EQ(w.Width(), 640);
  EXPECT_EQ(w.Height(), 480);
  EXPECT_EQ(w.Left(), 10);
  EXPECT_EQ(w.Top(), 20);
  EXPECT_TRUE(w.FullScreen());  // the later --fullscreen wins
  // Zero means no limit.
  EXPECT_EQ(ApplicationProperties()->LimitFPS, 0);
  EXPECT_TRUE(specified.Contains(TWindowParseOption::wpoGeometry));
  EXPECT_TRUE(specified.Contains(TWindowParseOption::wpoNoLimitFPS));
  EXPECT_FALSE(specified.Contains(TWindowParseOption::wpoDisplay));
  // The program name and the two arguments that are not window options remain.
  ASSERT_EQ(Parameters().Count(), 3);
  EXPECT_EQ(Parameters()[1], "--my-own");
  EXPECT_EQ(Parameters()[2], "file.png");

  SetArgs({"--fullscreen-custom", "1024"});
  // The inner handler checks the text and throws again, so that EXPECT_THROW can check the type.
  EXPECT_THROW(
      {
        try {
          w.ParseParameters(AllWindowParseOptions);
        } catch (const EInvalidParams& e) {
          EXPECT_STREQ(e.what(), "Invalid --fullscreen-custom parameter - format is not WIDTHxHEIGHT");
          throw;
        }
      },
      EInvalidParams);
  // Options of groups not allowed stay for the program.
  SetArgs({"--no-limit-fps"});
  // The first parse left the limit at 0, so it is set back to show that this one does not touch
  // it.
  ApplicationProperties()->LimitFPS = 100;
  w.ParseParameters({TWindowParseOption::wpoGeometry});
  EXPECT_EQ(ApplicationProperties()->LimitFPS, 100);
  EXPECT_EQ(Parameters().Count(), 2);
}

TEST_F(WindowOptions, PositionFromRightAndBottom) {
  OSTREL_REQUIRE_DISPLAY();
  int32_t sw = Application()->ScreenWidth(), sh = Application()->ScreenHeight();
  SetArgs({"--geometry", "800x600-0-0"});
  TOstrelWindowBase w;
  w.ParseParameters();
  // On a 1024x768 screen this gives 1024 - 800 = 224 and, for the top, 768 - 600 = 168.
  EXPECT_EQ(w.Left(), sw - 800);
  EXPECT_EQ(w.Top(), sh - 600);
  // Without a size the window's opening size counts (the default one here).
  TOstrelWindowBase d;
  SetArgs({"--geometry", "-10-20"});
  d.ParseParameters();
  // The default size is four fifths of the screen, in integer arithmetic. For 1024x768 that is
  // 819x614, so the window starts at 1024 - 10 - 819 = 195 and 768 - 20 - 614 = 134.
  EXPECT_EQ(d.Left(), sw - 10 - sw * 4 / 5);
  EXPECT_EQ(d.Top(), sh - 20 - sh * 4 / 5);
  // The display mode: the current size is accepted, a size the screen lacks is a warning.
  SetArgs({"--fullscreen-custom", "1024X768"});
  d.ParseParameters();
  EXPECT_TRUE(d.FullScreen());
  EXPECT_EQ(Application()->VideoResizeWidth, 1024);
  EXPECT_EQ(Application()->VideoResizeHeight, 768);
  // Asking for the size the screen already has should succeed, and it also replaces the requested
  // 1024x768 in the global application object.
  Application()->VideoResizeWidth = sw;
  Application()->VideoResizeHeight = sh;
  EXPECT_TRUE(Application()->TryVideoChange());
}

TEST_F(WindowOptions, HelpText) {
  // The reserved option adds no text. A name too long for the first column puts its description on
  // the next line, and the text ends without a line break.
  EXPECT_EQ(TOstrelWindowBase::ParseParametersHelp({TWindowParseOption::wpoDisplay, TWindowParseOption::wpoReserved},
                                                   true),
            "Window options (backend GTK):\r\n"
            "  --display DISPLAY-NAME\r\n"
            "                        Use given X display name.");
  std::string all = TOstrelWindowBase::ParseParametersHelp(AllWindowParseOptions, false);
  EXPECT_EQ(all.rfind("  --fullscreen          Set window to full-screen (cover whole screen).\r\n", 0), 0u);
  EXPECT_NE(all.find("                        Set window to not full-screen, and set size and/or position.\r\n"
                     "  --fullscreen-custom WIDTHxHEIGHT\r\n"),
            std::string::npos);
  EXPECT_NE(all.find("                        to get maximum FPS."), std::string::npos);
  // With no options and no heading requested, nothing is written.
  EXPECT_EQ(TOstrelWindowBase::ParseParametersHelp({}, false), "");
}
