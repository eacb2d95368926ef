/*
 * Checks a recent-files list inside a menu and a progress bar inside a window. SetNextMenuItem
 * says before which entry the list goes and Add fills it; the captions of the whole menu are then
 * compared, so a stray or lost entry shows. The progress tests drive a TProgress through
 * WindowProgressInterface(), a shared object that finds its window through Application(). The main
 * window is therefore set before Init and cleared before the local window goes.
 */
#include "window/OstrelWindowRecentFiles.h"

#include <gtest/gtest.h>

#include "OstrelWindowTestUtils.h"
#include "ui/OstrelControls.h"
#include "window/OstrelWindow.h"

using namespace ostrel;

namespace {

// Reads the menu from top to bottom. An entry without a caption, such as the separator, becomes
// "---", so an index in the result is also the index in the menu.
std::vector<std::string> Captions(const TMenu& menu) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < menu.Count(); ++i) {
    TMenuEntry* e = menu.Entries(i);
    if (auto* c = dynamic_cast<TMenuEntryWithCaption*>(e))
      r.push_back(c->Caption);
    else
      r.push_back("---");
  }
  return r;
}

// The underscore marks the next character as the mnemonic: 1 to 9 use their digit, 10 uses its
// zero, 11 and 12 have none. Underscores of the file name are doubled to stay plain text, and %20
// is decoded to a space.
TEST(WindowRecentFilesTest, CaptionNumbersAndQuoting) {
  const struct {
    int32_t Number;
    const char* Url;
    const char* Caption;
  } cases[] = {
      {1, "file:///tmp/a.png", "_1. a.png"},
      {9, "file:///tmp/a.png", "_9. a.png"},
      {10, "file:///tmp/a.png", "1_0. a.png"},
      {11, "file:///tmp/a.png", "11. a.png"},
      {12, "file:///tmp/my_file.png", "12. my__file.png"},
      {2, "file:///tmp/my%20doc_1.x3d", "_2. my doc__1.x3d"},
  };
  for (const auto& c : cases) EXPECT_EQ(RecentItemCaption(c.Number, c.Url), c.Caption) << c.Number;
}

TEST(WindowRecentFilesTest, MenuFollowsListAndNextItem) {
  TMenu menu("_File");
  auto* open = new TMenuItem("_Open", 1);
  auto* quit = new TMenuItem("_Quit", 2);
  menu.Append(open);
  menu.Append(quit);
  TWindowRecentFiles recent(nullptr);
  recent.SetMaxCount(12);
  std::vector<std::string> opened;
  recent.OnOpenRecent = TOnOpenRecent::Make([&](const std::string& url) { opened.push_back(url); });

  recent.SetNextMenuItem(quit);  // empty list: nothing shown
  EXPECT_EQ(menu.Count(), 2);
  EXPECT_EQ(recent.FirstSeparator(), nullptr);

  recent.Add("file:///tmp/one.png");
  recent.Add("file:///tmp/two.png");
  EXPECT_EQ(Captions(menu), (std::vector<std::string>{"_Open", "---", "_1. two.png", "_2. one.png", "_Quit"}));
  EXPECT_EQ(recent.FirstSeparator(), menu.Entries(1));

  for (int i = 3; i <= 12; ++i) recent.Add("file:///tmp/f" + std::to_string(i) + ".png");
  ASSERT_EQ(menu.Count(), 2 + 1 + 12);
  EXPECT_EQ(Captions(menu)[2], "_1. f12.png");
  // Newest first: f12 is number 1, f3 number 10, two.png 11 and one.png 12. Open and the separator
  // stand before them, so number n sits at index n + 1.
  EXPECT_EQ(Captions(menu)[11], "1_0. f3.png");
  EXPECT_EQ(Captions(menu)[13], "12. one.png");

  // A click calls OnOpenRecent with the URL and not the window's OnMenuClick.
  auto* item = dynamic_cast<TMenuRecentItem*>(menu.Entries(13));
  ASSERT_NE(item, nullptr);
  TOstrelWindowBase window;
  bool windowClick = false;
  window.OnMenuClick = TOstrelWindowBase::TMenuClickEvent::Make(
      [&](TOstrelContainer*, TMenuItem*) { windowClick = true; });
  window.DoMenuClick(item);
  EXPECT_EQ(opened, (std::vector<std::string>{"file:///tmp/one.png"}));
  EXPECT_FALSE(windowClick);

  // Moving to an entry that is in no menu removes the list; nothing shows there.
  TMenuItem loose("Loose", 0);
  recent.SetNextMenuItem(&loose);
  EXPECT_EQ(Captions(menu), (std::vector<std::string>{"_Open", "_Quit"}));
  // Open is the first entry, so the separator takes index 0, the twelve files 1 to 12, and Open
  // moves to 13.
  recent.SetNextMenuItem(open);
  EXPECT_EQ(Captions(menu).front(), "---");
  EXPECT_EQ(Captions(menu)[13], "_Open");
  recent.SetNextMenuItem(nullptr);
  EXPECT_EQ(Captions(menu), (std::vector<std::string>{"_Open", "_Quit"}));
}

}  // namespace

namespace {

// Counts its renders (put in front of the bar while the progress runs).
class TRenderProbe : public TOstrelUserInterface {
public:
  TRenderProbe() : TOstrelUserInterface(nullptr) {}
  int Renders = 0;
  void Render() override { ++Renders; }
};

TEST(WindowProgressTest, ShowsBarAndRestores) {
  OSTREL_REQUIRE_DISPLAY();
  TOstrelWindowBase window;
  window.SetWidth(160);
  window.SetHeight(100);
  window.Open();
  Application()->SetMainWindow(&window);
  window.SetCursor(TMouseCursor::mcHand);
  bool closeQueried = false;
  window.OnCloseQuery =
      TOstrelWindowBase::TWindowEvent::Make([&](TOstrelContainer*) { closeQueried = true; });
  TProgress progress;
  progress.SetUserInterface(WindowProgressInterface());
  // No delay between updates, because the loop below expects a render at every single step.
  progress.SetUpdateDelay(0);
  WindowProgressInterface()->SetBarYPosition(0.75f);
  progress.Init(4, "Working");
  // The bar's offset counts from the middle: 0.75 - 0.5 of a height of 100 is 25 pixels, divided
  // by the UI scale.
  EXPECT_FLOAT_EQ(WindowProgressInterface()->Bar()->VerticalAnchorDelta(), 25.0f / window.Container()->UIScale());
  ASSERT_EQ(WindowProgressInterface()->Window(), &window);
  ASSERT_EQ(window.Controls().Count(), 1);
  EXPECT_EQ(window.Controls()[0], reinterpret_cast<TOstrelUserInterface*>(WindowProgressInterface()->Bar()));
  EXPECT_EQ(window.Cursor(), TMouseCursor::mcWait);
  window.DoCloseQuery();
  EXPECT_FALSE(closeQueried);
  TRenderProbe probe;
  window.Controls().InsertFront(&probe);
  for (int i = 0; i < 3; ++i) {
    const int before = probe.Renders;
    progress.Step();
    EXPECT_GT(probe.Renders, before) << "step " << i;
  }
  progress.Fini();
  // The interface outlives this test, so its bar goes to the middle for the next user.
  WindowProgressInterface()->SetBarYPosition(0.5f);
  EXPECT_EQ(WindowProgressInterface()->Window(), nullptr);
  EXPECT_EQ(window.Controls().Count(), 0);
  EXPECT_EQ(window.Container()->OverrideCursor(), TMouseCursor::mcDefault);
  window.DoCloseQuery();
  EXPECT_TRUE(closeQueried);
  Application()->SetMainWindow(nullptr);
  window.Close();
}

TEST(WindowProgressTest, SilentWithoutOpenMainWindow) {
  // A main window that is set but closed is not taken: Window() stays null, and Step and Fini must
  // still work without one.
  TOstrelWindowBase window;  // never opened
  Application()->SetMainWindow(&window);
  TProgress progress;
  progress.SetUserInterface(WindowProgressInterface());
  progress.Init(2, "Quiet");
  EXPECT_EQ(WindowProgressInterface()->Window(), nullptr);
  progress.Step();
  progress.Fini();
  Application()->SetMainWindow(nullptr);
}

}  // namespace
