/*
 * Tests the file, colour and clipboard functions of a window, mostly without real dialogs.
 * FileDialog and ColorDialog pass their work to a globally installed runner, so the tests install
 * one that records the request and gives a prepared answer, or one that inspects the window while
 * the dialog would be up. The runner pointer is shared state and has to be reset before the runner
 * object goes away. The last test instead opens the real GTK chooser and cancels it with synthetic
 * key presses sent from a timer.
 */
#include "window/OstrelWindowDialogs.h"

#include <gtest/gtest.h>

#include "base/OstrelSysUtils.h"
#include "files/OstrelFileFilters.h"
#include "files/OstrelUriUtils.h"
#include "window/OstrelWindow.h"
#include "OstrelWindowTestUtils.h"
#include "images/OstrelImages.h"

#include <epoxy/gl.h>

#include <gtk/gtk.h>
#include <gdk/gdkx.h>  // last: Xlib macros

using namespace ostrel;

namespace {

// Records what the dialog was asked to show and answers as told.
class TFakeRunner : public TNativeDialogRunner {
public:
  // Holds the request of the latest file dialog; later calls overwrite it, so check it before the
  // next FileDialog.
  TNativeFileDialogRequest Request;
  bool Accept = true;
  std::string Answer;
  uint8_t ShownColor[3] = {0, 0, 0};
  uint8_t ChosenColor[3] = {0, 0, 0};
  int Calls = 0;

  bool RunFileDialog(TOstrelWindowBase&, const TNativeFileDialogRequest& request, std::string& fileName) override {
    ++Calls;
    Request = request;
    // On cancel the name is left as it came in, like the colour below, so a test can tell whether
    // the caller ignores the result of a refused dialog.
    if (Accept) fileName = Answer;
    return Accept;
  }
  bool RunColorDialog(TOstrelWindowBase&, uint8_t rgb[3]) override {
    ++Calls;
    // The incoming bytes are saved before the chosen ones overwrite them, since rgb carries both
    // the input and the output.
    for (int i = 0; i < 3; ++i) ShownColor[i] = rgb[i];
    if (Accept)
      for (int i = 0; i < 3; ++i) rgb[i] = ChosenColor[i];
    return Accept;
  }
};

class WindowDialogsTest : public ::testing::Test {
protected:
  void SetUp() override { SetNativeDialogRunner(&Fake); }
  // Fake is a member of this fixture, so the global pointer to it must be dropped before the
  // fixture is destroyed.
  void TearDown() override { SetNativeDialogRunner(nullptr); }
  TFakeRunner Fake;
  TOstrelWindowBase Window;
};

TEST_F(WindowDialogsTest, SaveDialogSelectsFilterByExtension) {
  TFileFilterList filters;
  filters.AddFilter("JPEG", {"*.jpg", "*.jpeg"});
  filters.AddFilter("All images", {"*.PNG", "*.jpg", "*.bmp"});
  filters.AddFilter("PNG", {"*.png"});
  filters.AddFilter("PNG again", {"*.png"});
  // The default points at JPEG, so index 2 below can come only from matching the extension of
  // photo.png. Filters 1, 2 and 3 match it with 3, 1 and 1 patterns.
  filters.DefaultFilter = 0;

  std::string url = "file:///tmp/some%20dir/photo.png";
  Fake.Answer = "/tmp/out/picture";
  ASSERT_TRUE(FileDialog(Window, "Save it", url, false, &filters));
  EXPECT_EQ(Fake.Request.Title, "Save it");
  EXPECT_FALSE(Fake.Request.OpenDialog);
  // The extension is cut from the suggested name because the matching filter supplies it as the
  // default extension.
  EXPECT_EQ(Fake.Request.FileName, "photo");
  EXPECT_EQ(Fake.Request.InitialDirectory, "/tmp/some dir/");
  EXPECT_EQ(Fake.Request.FilterIndex, 2);  // fewest patterns, first on a tie; case ignored
  EXPECT_EQ(Fake.Request.DefaultExtension, "png");
  ASSERT_EQ(Fake.Request.Filters.size(), 4u);
  EXPECT_EQ(Fake.Request.Filters[1].Name, "All images");
  EXPECT_EQ(Fake.Request.Filters[1].Patterns, (std::vector<std::string>{"*.PNG", "*.jpg", "*.bmp"}));
  // The user typed no extension: the default one is appended.
  EXPECT_EQ(url, "file:///tmp/out/picture.png");

  // The URL now ends in .png, so the default extension is png again; the typed .jpg must win over
  // it and not become picture.jpg.png.
  Fake.Answer = "/tmp/out/picture.jpg";
  ASSERT_TRUE(FileDialog(Window, "", url, false, &filters));
  EXPECT_EQ(url, "file:///tmp/out/picture.jpg");
}

TEST_F(WindowDialogsTest, SaveDialogWithoutMatchingFilterKeepsName) {
  TFileFilterList filters;
  filters.AddFilter("JPEG", {"*.jpg"});
  filters.DefaultFilter = 5;  // out of range: the first filter
  // Three ways to match no filter: an extension that is not listed, a bare trailing dot, and no
  // extension. The name must stay whole, since no default extension would put back what was cut.
  for (const char* name : {"/tmp/photo.tga", "/tmp/photo.", "/tmp/photo"}) {
    TNativeFileDialogRequest r = MakeNativeFileDialogRequest("", name, false, &filters);
    EXPECT_EQ(r.FileName, ExtractFileName(name)) << name;
    EXPECT_EQ(r.FilterIndex, 0) << name;
    EXPECT_EQ(r.DefaultExtension, "") << name;
  }
  TNativeFileDialogRequest none = MakeNativeFileDialogRequest("", "/tmp/photo.jpg", false, nullptr);
  EXPECT_TRUE(none.Filters.empty());
  // Without filters there is nothing to index, hence -1, and the suggested name keeps its
  // extension.
  EXPECT_EQ(none.FilterIndex, -1);
  EXPECT_EQ(none.FileName, "photo.jpg");
}

TEST_F(WindowDialogsTest, OpenDialogStartFolder) {
  TFileFilterList filters;
  filters.AddFilter("All", {"*"});
  filters.AddFilter("PNG", {"*.png"});
  filters.DefaultFilter = 1;
  std::string url = "file:///tmp/a/b/photo.png";
  Fake.Answer = "/tmp/x/y.png";
  ASSERT_TRUE(FileDialog(Window, "Open", url, true, &filters));
  EXPECT_TRUE(Fake.Request.OpenDialog);
  // An open dialog takes just the folder from the URL; the file name is not suggested.
  EXPECT_EQ(Fake.Request.FileName, "");
  EXPECT_EQ(Fake.Request.InitialDirectory, "/tmp/a/b/");
  EXPECT_EQ(Fake.Request.FilterIndex, 1);
  EXPECT_EQ(url, "file:///tmp/x/y.png");

  // A URL that is not a file, and a relative name, start from the current directory.
  const std::string current = IncludeTrailingPathDelimiter(GetCurrentDir());
  url = "data:text/plain,hello";
  ASSERT_TRUE(FileDialog(Window, "Open", url, true));
  EXPECT_EQ(Fake.Request.InitialDirectory, current);
  EXPECT_EQ(MakeNativeFileDialogRequest("", "sub/../pic.png", false, nullptr).InitialDirectory, current);

  // Cancelled: the URL is unchanged.
  Fake.Accept = false;
  url = "file:///tmp/keep.png";
  EXPECT_FALSE(FileDialog(Window, "Open", url, true));
  EXPECT_EQ(url, "file:///tmp/keep.png");
}

TEST_F(WindowDialogsTest, ColorDialogBytes) {
  TVector3 c{1.0f, 0.5f, 0.0f};
  // The chosen bytes come back divided by 255, so 51 gives 0.2.
  Fake.ChosenColor[0] = 255;
  Fake.ChosenColor[1] = 51;
  Fake.ChosenColor[2] = 0;
  ASSERT_TRUE(ColorDialog(Window, c));
  EXPECT_EQ(Fake.ShownColor[0], 255);
  EXPECT_EQ(Fake.ShownColor[1], 128);  // 127.5 rounds to even
  EXPECT_EQ(Fake.ShownColor[2], 0);
  EXPECT_FLOAT_EQ(c[0], 1.0f);
  EXPECT_FLOAT_EQ(c[1], 0.2f);
  EXPECT_FLOAT_EQ(c[2], 0.0f);

  // Components are clamped to 0..1 before scaling: 2.0 gives 255 and -1.0 gives 0, while 0.25 *
  // 255 = 63.75 rounds to 64.
  TVector3 outOfRange{2.0f, -1.0f, 0.25f};
  ASSERT_TRUE(ColorDialog(Window, outOfRange));
  EXPECT_EQ(Fake.ShownColor[0], 255);
  EXPECT_EQ(Fake.ShownColor[1], 0);
  EXPECT_EQ(Fake.ShownColor[2], 64);

  TVector4 rgba{0.0f, 0.0f, 1.0f, 0.5f};
  ASSERT_TRUE(ColorDialog(Window, rgba));
  // The dialog has no alpha, so an accepted colour becomes opaque, here 0.5 turning into 1. A
  // cancelled one keeps its alpha, as checked below.
  EXPECT_FLOAT_EQ(rgba[3], 1.0f);

  Fake.Accept = false;
  TVector4 kept{0.1f, 0.2f, 0.3f, 0.5f};
  EXPECT_FALSE(ColorDialog(Window, kept));
  EXPECT_FLOAT_EQ(kept[0], 0.1f);
  EXPECT_FLOAT_EQ(kept[3], 0.5f);

  // NaN has no byte value. The fake runner does not throw, so the exception has to come from the
  // code around it.
  TVector3 bad{std::nanf(""), 0.0f, 0.0f};
  EXPECT_THROW(ColorDialog(Window, bad), Exception);
}

// Checks the window while the dialog is up.
class TFrozenCheckRunner : public TNativeDialogRunner {
public:
  // Runs in place of the dialog. The file version then returns as cancelled and the colour version
  // throws, which covers both ways of leaving the frozen state.
  std::function<void(TOstrelWindowBase&)> During;
  bool RunFileDialog(TOstrelWindowBase& window, const TNativeFileDialogRequest&, std::string&) override {
    During(window);
    return false;
  }
  bool RunColorDialog(TOstrelWindowBase& window, uint8_t[3]) override {
    During(window);
    throw Exception("dialog failed");
  }
};

TEST(WindowFrozenScreenTest, DialogRunsOverLastFrame) {
  OSTREL_REQUIRE_DISPLAY();
  TOstrelWindowBase window;
  window.SetWidth(120);
  window.SetHeight(90);
  window.Open();
  int renders = 0;
  window.OnRender = TOstrelContainer::TContainerEvent::Make([&](TOstrelContainer*) {
    ++renders;
    glClearColor(0.8f, 0.4f, 0.2f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  });
  // With automatic redrawing off, the pump below can wait for a drawn frame with no redraw
  // pending, so the screenshot is a stable reference.
  window.SetAutoRedisplay(false);
  window.Invalidate();
  ASSERT_TRUE(testing_window::PumpUntil([&] { return renders > 0 && !window.Invalidated(); }));
  std::unique_ptr<TRGBImage> last = window.SaveScreen();
  TFrozenCheckRunner runner;
  int checks = 0;
  runner.During = [&](TOstrelWindowBase& w) {
    ++checks;
    EXPECT_EQ(w.Controls().Count(), 1);  // only the cover
    // A close request made while the dialog is up must not close the window that the dialog
    // belongs to.
    w.DoCloseQuery();
    EXPECT_FALSE(w.Closed());
    std::unique_ptr<TRGBImage> now = w.SaveScreen();
    // The last frame under the theme's translucent dialog background (black, alpha 0.25).
    for (uint32_t y : {5u, 45u, 80u})
      for (uint32_t x : {5u, 60u, 110u})
        for (int c = 0; c < 3; ++c) {
          // Black at alpha 0.25 leaves 75% of each channel: the clear colour 0.8, 0.4, 0.2 becomes
          // 0.6, 0.3, 0.15. The tolerance of three byte steps absorbs rounding.
          const double expected = last->GetColors(x, y)[c] * 0.75;
          EXPECT_NEAR(now->GetColors(x, y)[c], expected, 3.0 / 255) << x << "," << y;
        }
  };
  SetNativeDialogRunner(&runner);
  std::string url = "file:///tmp/a.png";
  EXPECT_FALSE(FileDialog(window, "", url, true));
  TVector3 color{0, 0, 0};
  EXPECT_THROW(ColorDialog(window, color), Exception);  // also restored when the dialog raises
  SetNativeDialogRunner(nullptr);
  // One call for each dialog; without this count the checks inside During could be skipped
  // unnoticed.
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(window.Controls().Count(), 0);
  EXPECT_TRUE(window.OnRender);
  window.Close();
}

TEST(WindowClipboardTest, RoundTripThroughGtk) {
  OSTREL_REQUIRE_DISPLAY();
  SetNativeClipboardText("Zażółć \xe2\x82\xac text");
  EXPECT_EQ(NativeClipboardText(), "Zażółć \xe2\x82\xac text");
  // Invalid UTF-8 is replaced, not dropped.
  SetNativeClipboardText("a\xff" "b");
  // The bytes EF BF BD are U+FFFD, the replacement character. The literal is split because b is a
  // hex digit and would otherwise be read as part of the escape before it.
  EXPECT_EQ(NativeClipboardText(), "a\xef\xbf\xbd" "b");
  SetNativeClipboardText("");
  EXPECT_EQ(NativeClipboardText(), "");
  // The class and the free functions must work on the same clipboard, so text is passed in both
  // directions.
  TGtkClipboard clipboard;
  clipboard.SetAsText("through the class");
  EXPECT_EQ(NativeClipboardText(), "through the class");
  SetNativeClipboardText("back");
  EXPECT_EQ(clipboard.AsText(), "back");
}

// Sends Escape through XTest whenever a file chooser has the focus. It keeps trying until the
// chooser is gone: other test programs share the display and may take the focus away between
// the check and the key, and then that Escape goes elsewhere.
struct TEscapeJob {
  testing_window::TXTest XTest;
  // GLib source ids, zero when there is no source. The guard clears its own id when it fires, so
  // that the test does not remove a source that is already gone.
  guint Source = 0, Guard = 0;
};

// Timer callback; data points to the TEscapeJob, which has to outlive the timer.
gboolean PressEscapeOnChooser(gpointer data) {
  testing_window::TXTest* xtest = &static_cast<TEscapeJob*>(data)->XTest;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    // No window manager under Xvfb: give the mapped chooser the focus ourselves.
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_mapped(GTK_WIDGET(w)) && !gtk_window_has_toplevel_focus(w)) {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
      gdk_window_focus(gw, GDK_CURRENT_TIME);
    }
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_mapped(GTK_WIDGET(w)) && gtk_window_has_toplevel_focus(w)) {
      Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
      unsigned code = XKeysymToKeycode(dpy, GDK_KEY_Escape);
      // Press and release are sent as a pair so that Escape does not stay down on the shared
      // display. XFlush then pushes the queued requests out without waiting for another Xlib call.
      xtest->Key(dpy, code, True, 0);
      xtest->Key(dpy, code, False, 0);
      XFlush(dpy);
    }
  }
  // The caller owns the list returned by GTK but not the windows in it, so just the list is freed.
  g_list_free(toplevels);
  return G_SOURCE_CONTINUE;
}

TEST(WindowFileChooserTest, EscapeCancels) {
  OSTREL_REQUIRE_DISPLAY();
  TEscapeJob job;
  if (!job.XTest.Available()) GTEST_SKIP() << "libXtst is not available";
  TOstrelWindowBase window;
  window.SetWidth(200);
  window.SetHeight(150);
  window.Open();
  // Both timers must be set before FileDialog, which blocks until the chooser closes; they fire
  // from the main loop that runs meanwhile.
  job.Source = g_timeout_add(150, &PressEscapeOnChooser, &job);
  job.Guard = g_timeout_add(10000, [](gpointer data) -> gboolean {
    // Never hang the suite: close whatever chooser is still up.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data)) gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_DELETE_EVENT);
    g_list_free(toplevels);
    static_cast<TEscapeJob*>(data)->Guard = 0;
    return G_SOURCE_REMOVE;
  }, &job);
  std::string url = "file:///tmp/nothing.png";
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(FileDialog(window, "Open a file", url, true));
  // The guard would end the dialog after 10 seconds, so staying under 9 shows that Escape closed
  // it.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 9.0);
  EXPECT_EQ(url, "file:///tmp/nothing.png");
  // The timers hold the address of job, a local variable, so they are removed before it goes out
  // of scope.
  if (job.Guard) g_source_remove(job.Guard);
  if (job.Source) g_source_remove(job.Source);
  window.Close();
}

}  // namespace
