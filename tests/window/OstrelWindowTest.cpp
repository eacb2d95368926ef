/*
 * Exercises the window and the application loop, from plain calls on a closed window up to real
 * GTK windows on an X server. Tests without a display call DoKeyDown, DoMenuClick or DoLimitFPS
 * directly, with a fake clock or a fake context provider where needed. The others open a window,
 * create input through X or GTK, pump the loop until an effect arrives, and compare events, logs
 * or pixels read back from the server. Application(), the theme, the timer clock and the log are
 * shared by the tests, so what a test changes there has to be put back.
 */
#include "window/OstrelWindow.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "OstrelWindowTestUtils.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelMessaging.h"
#include "base/OstrelUtils.h"
#include "images/OstrelImages.h"
#include "ui/OstrelTheme.h"
#include "ui/OstrelUIControls.h"

#include <clocale>

// Native headers last: their macros stay below our own code's headers.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xutil.h>

using namespace ostrel;
using namespace ostrel::testing_window;

namespace {

// Refuses every buffer configuration and records what was asked, so a test can follow the retries
// of Open without a display. The vector belongs to the caller and has to outlive the provider.
class TFailingProvider : public TGLContextProvider {
public:
  std::vector<TGLBufferRequest>* Requests;
  explicit TFailingProvider(std::vector<TGLBufferRequest>* r) : Requests(r) {}
  std::string ProviderName() const override { return "fake"; }
  std::string Extensions() override { return "GLX_ARB_multisample"; }
  bool ChooseConfig(const TGLBufferRequest& r, TGLProvidedBuffers&) override {
    Requests->push_back(r);
    return false;
  }
};

// Keeps the requests in the window and not in the provider, so they can still be read after Open
// has failed and the provider is gone.
class TFakeContextWindow : public TOstrelWindowBase {
public:
  std::vector<TGLBufferRequest> Requests;

protected:
  std::unique_ptr<TGLContextProvider> CreateGLContextProvider() override {
    return std::make_unique<TFailingProvider>(&Requests);
  }
};

// Records the container events of one window. Presses and Releases also receive mouse buttons, and
// Presses the wheel, so the counts in the tests cover keys and pointer together.
struct TEvents {
  std::vector<TInputPressRelease> Presses, Releases;
  std::vector<TInputMotion> Motions;
  int Opens = 0, Closes = 0, Renders = 0, Resizes = 0;
  void Press(TOstrelContainer*, const TInputPressRelease& e) { Presses.push_back(e); }
  void Release(TOstrelContainer*, const TInputPressRelease& e) { Releases.push_back(e); }
  void Motion(TOstrelContainer*, const TInputMotion& e) { Motions.push_back(e); }
  void Open(TOstrelContainer*) { ++Opens; }
  void Close(TOstrelContainer*) { ++Closes; }
  void Resize(TOstrelContainer*) { ++Resizes; }
  // Fills the window with pure red, the colour that the screen tests look for as 255, 0, 0.
  void Render(TOstrelContainer*) {
    ++Renders;
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Replaces the handlers of these seven events with methods bound to this object. A handler set
  // earlier is lost, so a test that wants its own one sets it after Attach.
  void Attach(TOstrelWindowBase& w) {
    w.OnPress = MakeMethod(this, &TEvents::Press);
    w.OnRelease = MakeMethod(this, &TEvents::Release);
    w.OnMotion = MakeMethod(this, &TEvents::Motion);
    w.OnOpen = MakeMethod(this, &TEvents::Open);
    w.OnClose = MakeMethod(this, &TEvents::Close);
    w.OnRender = MakeMethod(this, &TEvents::Render);
    w.OnResize = MakeMethod(this, &TEvents::Resize);
  }
};

void FreeFunctionHandler() {}
void OtherFreeFunctionHandler() {}

class WindowNative : public testing::Test {
protected:
  // Runs after each test of the fixture, also a failed one. Tests here set LimitFPS to 0 or 10,
  // and without the reset the next test would run at that limit.
  void TearDown() override {
    FinalizeOstrelWindow();
    FinalizeOstrelLog();
    ApplicationProperties()->LimitFPS = 100;
  }
};

// The demo window's menu: mnemonics, shortcuts, a check item, radio items, full screen.
struct TDemoMenu {
  TMenu* Main;
  TMenuItem *Open, *Quit;
  TMenuItemChecked* Grid;
  TMenuItemRadio *One, *Two;
  TDemoMenu() {
    Main = new TMenu("Main");
    auto* file = new TMenu("_File");
    Open = new TMenuItem("_Open...", 10, TKey::keyO);
    Open->Modifiers = {TModifierKey::mkCtrl};
    Quit = new TMenuItem("_Quit", 11, TKey::keyQ);
    Quit->Modifiers = {TModifierKey::mkCtrl};
    file->Append(Open);
    file->Append(new TMenuSeparator());
    file->Append(Quit);
    auto* view = new TMenu("_View");
    Grid = new TMenuItemChecked("Show _Grid", 20, std::string("g"), true, true);
    One = new TMenuItemRadio("Zoom _1", 21, true, true);
    Two = new TMenuItemRadio("Zoom _2", 22, false, true);
    // One has to get its group first, because Two then joins it by the value that One->Group()
    // returns. With the two in one group, checking Two unchecks One.
    One->SetGroup(nullptr);
    Two->SetGroup(One->Group());
    view->Append(Grid);
    view->Append(One);
    view->Append(Two);
    view->Append(new TMenuItemToggleFullScreen(false));
    Main->Append(file);
    Main->Append(new TMenuSeparator());  // not shown in the bar
    Main->Append(view);
  }
};

// Collects the label texts below a widget, depth first, with their underscores:
// gtk_label_get_label returns the text as it was set, so the tests look for "_File" and not
// "File".
void CollectLabels(GtkWidget* w, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(w)) out.push_back(gtk_label_get_label(GTK_LABEL(w)));
  // A submenu is not among the container children of its menu item, so it has to be fetched
  // separately or the entries inside it would be missed.
  if (GTK_IS_MENU_ITEM(w))
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) CollectLabels(sub, out);
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = children; l; l = l->next) CollectLabels(GTK_WIDGET(l->data), out);
    // The list returned by GTK belongs to the caller, the widgets in it do not: the list alone is
    // freed.
    g_list_free(children);
  }
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The connection that GTK itself uses. It exists only after GTK has started, so callers open a
// window first.
Display* XDpy() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// Imitates the close button: a window manager asks a client to close by sending WM_PROTOCOLS with
// WM_DELETE_WINDOW as its first value. The window has to be open, since its X id is needed.
void SendDeleteWindow(TOstrelWindowBase& w) {
  Display* dpy = XDpy();
  ::Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w.NativeWindow())));
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = xid;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  // Format 32 means that the data is read as the longs of data.l, also where a long has 64 bits.
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server hands the event to the client that created the window,
  // which is this process. The flush is needed because Xlib otherwise keeps the request in its
  // buffer.
  XSendEvent(dpy, xid, False, NoEventMask, &ev);
  XFlush(dpy);
}

// Injects a key at the server, so it takes the same way as a real one, through GTK and the menu.
// Press and release are separate calls, which lets a test hold Ctrl while it types Q. The key goes
// to whatever has the focus.
void FakeKey(const TXTest& xt, KeySym sym, bool press) {
  Display* dpy = XDpy();
  xt.Key(dpy, XKeysymToKeycode(dpy, sym), press, CurrentTime);
  XFlush(dpy);
}

}  // namespace

// Follows the retry chain of Open, which gives up one wish at a time: 4 samples with 8 stencil
// bits, then 1 sample with 8, then no stencil bits with 24 depth bits, then 16 depth bits. When
// the fourth request fails too, the exception leaves Open and the window counts as closed.
TEST_F(WindowNative, RetryChainWithFakeProviderEndsInNotPossible) {
  TLogCapture log;
  TFakeContextWindow w;
  w.SetWidth(300);
  w.SetHeight(200);
  w.SetLeft(0);
  w.SetTop(0);
  w.SetAntiAliasing(TAntiAliasingLevel::aal4Fast);
  w.StencilBits = 8;
  EXPECT_THROW(w.Open(), EGLContextNotPossible);
  EXPECT_TRUE(w.Closed());
  ASSERT_EQ(w.Requests.size(), 4u);
  EXPECT_EQ(w.Requests[0].MultiSampling, 4u);
  EXPECT_EQ(w.Requests[0].StencilBits, 8u);
  EXPECT_EQ(w.Requests[1].MultiSampling, 1u);
  EXPECT_EQ(w.Requests[1].StencilBits, 8u);
  EXPECT_EQ(w.Requests[2].StencilBits, 0u);
  EXPECT_EQ(w.Requests[2].DepthBits, 24u);
  EXPECT_EQ(w.Requests[3].DepthBits, 16u);
  const std::string& t = log.Text();
  EXPECT_NE(t.find("OpenGL context: OpenGL context cannot be initialized. Multi-sampling (anti-aliasing) turned off, "
                   "trying to initialize once again."), std::string::npos);
  EXPECT_NE(t.find("OpenGL context: OpenGL context cannot be initialized. Stencil buffer (shadow volumes) turned "
                   "off, trying to initialize once again."), std::string::npos);
  EXPECT_NE(t.find("OpenGL context: OpenGL context cannot be initialized. Depth bits decreased to 16, trying to "
                   "initialize once again."), std::string::npos);
  // A failed Open must not leave the window in the application's list of open windows, since the
  // end of the loop depends on that list.
  EXPECT_EQ(Application()->OpenWindowsCount(), 0);

  // MultiSampling set directly is not lowered by the retry.
  TFakeContextWindow d;
  d.SetWidth(300);
  d.SetHeight(200);
  d.SetLeft(0);
  d.SetTop(0);
  d.MultiSampling = 4;
  // Depth already stands at the lowest step and no stencil bits are asked for, so nothing is left
  // to lower and the first refusal is final.
  d.DepthBits = 16;
  EXPECT_THROW(d.Open(), EGLContextNotPossible);
  ASSERT_EQ(d.Requests.size(), 1u);
}

TEST_F(WindowNative, MenuShortcutNeverReachesContainer) {
  TOstrelWindowBase w;
  TDemoMenu menu;
  w.SetMainMenu(menu.Main);
  TEvents ev;
  ev.Attach(w);
  std::vector<int32_t> clicks;
  w.OnMenuClick = TOstrelWindowBase::TMenuClickEvent::Make(
      [&](TOstrelContainer*, TMenuItem* item) { clicks.push_back(item->IntData); });
  // Ctrl alone matches no shortcut and reaches the container. It stays held, which turns the
  // following Q into Ctrl+Q; the text "\x11" is what that combination types, 17 for the 17th
  // letter.
  w.DoKeyDown(TKey::keyCtrl, "");
  w.DoKeyDown(TKey::keyQ, "\x11");
  EXPECT_EQ(ev.Presses.size(), 1u);  // only Ctrl
  EXPECT_EQ(clicks, std::vector<int32_t>{11});
  w.DoKeyUp(TKey::keyQ);
  w.DoKeyUp(TKey::keyCtrl);
  // The check item toggles itself and still reaches OnMenuClick; full screen does not.
  w.DoKeyDown(TKey::keyG, "g");
  // Grid starts checked, so one click leaves it unchecked. G is not released here, and the end of
  // the test relies on that.
  EXPECT_FALSE(menu.Grid->Checked());
  w.DoKeyDown(TKey::keyF11, "");
  EXPECT_TRUE(w.FullScreen());
  EXPECT_EQ(clicks, (std::vector<int32_t>{11, 20}));
  // A disabled main menu takes no shortcut: the key goes to the container.
  menu.Main->SetEnabled(false);
  w.DoKeyDown(TKey::keyA, "a");
  w.DoKeyDown(TKey::keyG, "g");
  // The three presses are Ctrl, A and G. The first G went to the menu and F11 did too, so neither
  // was recorded, yet the window remembered G as held and reports this one as a repeat.
  ASSERT_EQ(ev.Presses.size(), 3u);
  EXPECT_FALSE(ev.Presses[1].KeyRepeated);
  EXPECT_TRUE(ev.Presses[2].KeyRepeated);  // G is still held
}

// Every event of the library is a field of a method-pointer type: set from a method, tested,
// compared by value, cleared with nullptr, the same way on every class.
template <class Field, class E>
void ExpectOneCallbackStyle(Field& field, const E& first, const E& second) {
  // Starts from an empty field, so a handler left from before cannot make a check pass, and leaves
  // the field empty for the code that follows. The two handlers must differ, or the inequality
  // check fails.
  field = nullptr;
  EXPECT_FALSE(field);
  EXPECT_TRUE(field == nullptr);
  field = first;
  EXPECT_TRUE(field);
  EXPECT_TRUE(field == first);
  EXPECT_FALSE(field == second);
  field = second;
  EXPECT_TRUE(field == second);
  field = nullptr;
  EXPECT_FALSE(field);
}

// Holds two methods for each signature. Both are bound to the same object in the test, so a
// comparison that looked at the object alone would take them for equal.
struct THandlers {
  void Click(TOstrelContainer*, TMenuItem*) {}
  void OtherClick(TOstrelContainer*, TMenuItem*) {}
  void Press(TOstrelContainer*, const TInputPressRelease&) {}
  void OtherPress(TOstrelContainer*, const TInputPressRelease&) {}
  void Update() {}
  void OtherUpdate() {}
  void Exception(TObject*, const std::exception_ptr&) {}
  void OtherException(TObject*, const std::exception_ptr&) {}
  void Freed(TFreeNotificationObserver*) {}
  void OtherFreed(TFreeNotificationObserver*) {}
  void UiPress(TOstrelUserInterface*, const TInputPressRelease&, bool&) {}
  void OtherUiPress(TOstrelUserInterface*, const TInputPressRelease&, bool&) {}
};

TEST_F(WindowNative, EventsAreMethodFieldsSetComparedAndClearedAlike) {
  THandlers h;
  TOstrelWindowBase w;
  ExpectOneCallbackStyle(w.OnMenuClick, MakeMethod(&h, &THandlers::Click),
                         MakeMethod(&h, &THandlers::OtherClick));
  ExpectOneCallbackStyle(w.OnPress, MakeMethod(&h, &THandlers::Press),
                         MakeMethod(&h, &THandlers::OtherPress));
  // The window's container events are the container's own.
  w.OnPress = MakeMethod(&h, &THandlers::Press);
  // Set through the window and read through the container, then cleared the other way round: both
  // names have to reach one field, not two copies that are kept in step.
  EXPECT_TRUE(w.Container()->OnPress == MakeMethod(&h, &THandlers::Press));
  w.Container()->OnPress = nullptr;
  EXPECT_FALSE(w.OnPress);

  TOstrelApplication* app = Application();
  ExpectOneCallbackStyle(app->OnUpdate, MakeMethod(&h, &THandlers::Update),
                         MakeMethod(&h, &THandlers::OtherUpdate));
  ExpectOneCallbackStyle(app->OnException, MakeMethod(&h, &THandlers::Exception),
                         MakeMethod(&h, &THandlers::OtherException));
  TFreeNotificationObserver observer(nullptr);
  ExpectOneCallbackStyle(observer.OnFreeNotification, MakeMethod(&h, &THandlers::Freed),
                         MakeMethod(&h, &THandlers::OtherFreed));
  TOstrelUserInterface element(nullptr);
  ExpectOneCallbackStyle(element.OnPress, MakeMethod(&h, &THandlers::UiPress),
                         MakeMethod(&h, &THandlers::OtherUiPress));

  // Free functions go in the same way, and compare by the function.
  TGLContextEventList list;
  // Each MakeMethod call builds a new value, so Contains and Remove can find the entry only by
  // comparing the function. Removing with a fresh value is thus a valid way to unregister.
  list.Add(MakeMethod(&FreeFunctionHandler));
  EXPECT_TRUE(list.Contains(MakeMethod(&FreeFunctionHandler)));
  EXPECT_FALSE(list.Contains(MakeMethod(&OtherFreeFunctionHandler)));
  list.Remove(MakeMethod(&FreeFunctionHandler));
  EXPECT_EQ(list.Count(), 0);
}

// Covers the ways to reach an item: a shortcut, a direct DoMenuClick, and both again with a
// disabled menu above the item. Save and Save Copy share Ctrl+S on purpose, to show where a
// shortcut goes when one of its owners is disabled.
TEST_F(WindowNative, DisabledItemsAndItemsOfDisabledSubmenusNeverFire) {
  TOstrelWindowBase w;
  auto* main = new TMenu("Main");
  auto* file = new TMenu("_File");
  auto* save = new TMenuItem("_Save", 1, TKey::keyS);
  save->Modifiers = {TModifierKey::mkCtrl};
  auto* recent = new TMenu("_Recent");
  auto* first = new TMenuItem("_1 a.png", 2, TKey::keyF1);
  recent->Append(first);
  file->Append(save);
  file->Append(recent);
  auto* edit = new TMenu("_Edit");
  auto* undo = new TMenuItem("_Undo", 3, TKey::keyZ);
  auto* saveAlso = new TMenuItem("Save _Copy", 4, TKey::keyS);
  saveAlso->Modifiers = {TModifierKey::mkCtrl};
  edit->Append(undo);
  edit->Append(saveAlso);
  main->Append(file);
  main->Append(edit);
  w.SetMainMenu(main);
  TEvents ev;
  ev.Attach(w);
  std::vector<int32_t> clicks;
  w.OnMenuClick = TOstrelWindowBase::TMenuClickEvent::Make(
      [&](TOstrelContainer*, TMenuItem* item) { clicks.push_back(item->IntData); });
  // Releases the key as well, so that the next press of the same key is not taken for a repeat.
  auto press = [&](TKey key, const char* keyString) {
    w.DoKeyDown(key, keyString);
    w.DoKeyUp(key);
  };

  // A disabled "Save" does not save: its shortcut goes to the next enabled match.
  w.DoKeyDown(TKey::keyCtrl, "");
  save->SetEnabled(false);
  press(TKey::keyS, "\x13");
  EXPECT_EQ(clicks, std::vector<int32_t>{4});
  saveAlso->SetEnabled(false);
  press(TKey::keyS, "\x13");
  EXPECT_EQ(clicks, std::vector<int32_t>{4});
  // The two recorded presses are Ctrl and the second S. The first S is not among them, because
  // Save Copy took it.
  ASSERT_EQ(ev.Presses.size(), 2u) << "with no enabled match the key reaches the container";
  EXPECT_EQ(ev.Presses[1].Key, TKey::keyS);
  w.DoKeyUp(TKey::keyCtrl);
  // A direct click of a disabled item does nothing either.
  w.DoMenuClick(save);
  EXPECT_EQ(clicks, std::vector<int32_t>{4});

  // Items inside a disabled submenu, at any depth, never fire.
  file->SetEnabled(false);
  // This item sits two levels down, in Recent inside File. It and Recent are enabled themselves,
  // so it is the disabled File alone that has to stop it.
  press(TKey::keyF1, "");
  edit->SetEnabled(false);
  press(TKey::keyZ, "z");
  w.DoMenuClick(first);
  w.DoMenuClick(undo);
  EXPECT_EQ(clicks, std::vector<int32_t>{4});

  file->SetEnabled(true);
  edit->SetEnabled(true);
  save->SetEnabled(true);
  w.DoKeyDown(TKey::keyCtrl, "");
  press(TKey::keyS, "\x13");
  w.DoKeyUp(TKey::keyCtrl);
  press(TKey::keyF1, "");
  press(TKey::keyZ, "z");
  // Save Copy is still disabled, so Ctrl+S now has Save as its one taker and gives 1. F1 and Z
  // give 2 and 3, which shows that disabling a menu did not change the state of the items below
  // it.
  EXPECT_EQ(clicks, (std::vector<int32_t>{4, 1, 2, 3}));
}

TEST_F(WindowNative, OpenAssociatedUrlMessageReachesDropFiles) {
  TOstrelWindowBase w;
  std::vector<std::string> got;
  w.OnDropFiles = TOstrelWindowBase::TDropFilesEvent::Make(
      [&](TOstrelContainer*, const std::vector<std::string>& f) { got = f; });
  // A message is taken only with the right name and a URL after it; the URL then arrives as a list
  // of one file. The result tells the sender whether the message was handled, so a foreign name
  // and a missing URL both give false.
  EXPECT_TRUE(w.MessageReceived({"open_associated_url", "file:///a.png"}, nullptr));
  EXPECT_EQ(got, std::vector<std::string>{"file:///a.png"});
  EXPECT_FALSE(w.MessageReceived({"other", "x"}, nullptr));
  EXPECT_FALSE(w.MessageReceived({"open_associated_url"}, nullptr));
}

// With no window open there is nothing to wait for: Run has to return without blocking, and even
// OnInitialize is not called.
TEST_F(WindowNative, RunWithoutWindowsReturnsAtOnce) {
  bool initialized = false;
  Application()->OnInitialize = TProcedureEvent::Make([&] { initialized = true; });
  auto start = std::chrono::steady_clock::now();
  Application()->Run();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
  EXPECT_FALSE(initialized);
}

TEST_F(WindowNative, LimitFPSSleepsTheRemainingTime) {
  uint64_t now = 1000000000;
  // The clock stands still unless the test adds to now, which makes the sleep exact: a limit of
  // 100 frames leaves 10 ms for a pass, 4 are used, so 6 are slept.
  SetTimerClock([&] { return now; });
  std::vector<uint32_t> sleeps;
  TOstrelApplication* app = Application();
  // Records the sleep without waiting. Time does not move inside it either, so the 6 ms are added
  // to the clock by hand afterwards.
  app->SleepProc = [&](uint32_t ms) { sleeps.push_back(ms); };
  ApplicationProperties()->LimitFPS = 100;
  app->LastLimitFPSTime = Timer();
  now += TimerFrequency() * 4 / 1000;  // a pass of 4 ms
  app->DoLimitFPS();
  now += TimerFrequency() * 6 / 1000;  // slept
  now += TimerFrequency() * 95 / 10000;  // 9.5 ms pass: 0.5 ms left, no sleep
  app->DoLimitFPS();
  ApplicationProperties()->LimitFPS = 0;
  now += TimerFrequency();
  app->DoLimitFPS();
  // The fake clock refers to the local variable now, so it has to be removed before the test
  // returns.
  SetTimerClock(nullptr);
  EXPECT_EQ(sleeps, std::vector<uint32_t>{6});
}

TEST_F(WindowNative, NoDisplayIsAClearError) {
  OSTREL_REQUIRE_DISPLAY();
  // Starts GTK on the real display first, so the error below comes from the change of the display
  // name and not from the start.
  Application()->EnsureNativeStarted();
  try {
    Application()->SetDisplayName(":987");
    FAIL();
  } catch (const ECheckFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open the X display \":987\""), std::string::npos) << e.what();
  }
}

// Walks one window through its whole life on screen: size and place, menu widgets, pixels, then
// pointer and keys. The order matters, since later steps count on events recorded earlier and on
// the pointer and the focus being in this window.
TEST_F(WindowNative, DemoWindowOpensRendersAndTakesInput) {
  OSTREL_REQUIRE_DISPLAY();
  TXTest xt;
  TLogCapture log;
  TOstrelWindowBase w;
  TDemoMenu menu;
  w.SetMainMenu(menu.Main);
  w.SetWidth(400);
  w.SetHeight(300);
  w.SetLeft(50);
  w.SetTop(60);
  TEvents ev;
  ev.Attach(w);
  std::vector<int32_t> clicks;
  w.OnMenuClick = TOstrelWindowBase::TMenuClickEvent::Make(
      [&](TOstrelContainer*, TMenuItem* item) { clicks.push_back(item->IntData); });
  w.Open();
  ASSERT_FALSE(w.Closed());
  EXPECT_EQ(ev.Opens, 1);
  EXPECT_EQ(w.RealWidth(), 400);
  EXPECT_EQ(w.RealHeight(), 300);
  // Width, height and position are those of the drawing area, not of the outer window: the menu
  // bar comes on top of them and must not take space from the 400 by 300.
  GtkWidget* area = GTK_WIDGET(w.NativeDrawingArea());
  EXPECT_EQ(gtk_widget_get_allocated_width(area), 400);
  EXPECT_EQ(gtk_widget_get_allocated_height(area), 300);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
  EXPECT_EQ(ox, 50);
  EXPECT_EQ(oy, 60);
  // The prefix "GTK: " has 5 characters, so the equality holds only if the first line about dots
  // per inch carries it. If the text were missing, npos + 5 would wrap to 4 and differ from npos.
  EXPECT_EQ(log.Text().find("Dots (pixels) per inch is"), log.Text().find("GTK: Dots (pixels) per inch is") + 5);

  // The menu bar: mnemonics, shortcut texts, check and radio items, no bar separator.
  ASSERT_TRUE(w.NativeMenuBuilt());
  std::vector<std::string> labels;
  CollectLabels(GTK_WIDGET(w.NativeWindow()), labels);
  // The widget behind the File entry holds a label as its child, and the mnemonic read from it
  // proves that the underscore was taken as a marker and not shown.
  EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(gtk_bin_get_child(GTK_BIN(menu.Main->Entries(0)->Handle)))),
            guint(GDK_KEY_f));
  for (const char* s : {"_File", "_View", "_Open...", "Ctrl+O", "_Quit", "Ctrl+Q", "Show _Grid", "G", "Zoom _1",
                        "_Full Screen", "F11"})
    EXPECT_TRUE(Contains(labels, s)) << s;
  auto* bar = static_cast<GtkWidget*>(menu.Main->Handle);
  GList* barItems = gtk_container_get_children(GTK_CONTAINER(bar));
  // File and View. The separator between them belongs to the menu but gets no widget in the bar.
  EXPECT_EQ(g_list_length(barItems), 2u);
  g_list_free(barItems);
  auto* gridWidget = static_cast<GtkWidget*>(menu.Grid->Handle);
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(gridWidget));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(gridWidget)));
  EXPECT_FALSE(gtk_check_menu_item_get_draw_as_radio(GTK_CHECK_MENU_ITEM(gridWidget)));
  EXPECT_TRUE(gtk_check_menu_item_get_draw_as_radio(GTK_CHECK_MENU_ITEM(menu.One->Handle)));

  // The first frames reach the screen: red at the window's place on the root window.
  ASSERT_TRUE(PumpUntil([&] { return ev.Renders >= 2; }));
  // Waits for OpenGL and then for the X server. Without both, the picture of the root window could
  // be taken before the frame has arrived there.
  glFinish();
  XSync(XDpy(), False);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, 1280, 1024);
  ASSERT_NE(shot, nullptr);
  // Steps by rowstride and not by width times channels, because the rows of a pixbuf may be padded
  // at the end.
  auto pixel = [&](int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(pixel(50 + 200, 60 + 150), (std::array<int, 3>{255, 0, 0}));
  // The last pixel inside the window, at 449, 359. The one checked next, at 450, 360, lies just
  // outside, so together they catch a window that is one pixel too large or too small.
  EXPECT_EQ(pixel(50 + 399, 60 + 299), (std::array<int, 3>{255, 0, 0}));
  EXPECT_NE(pixel(50 + 400, 60 + 300), (std::array<int, 3>{255, 0, 0}));
  g_object_unref(shot);

  // Everything before this line works without the XTest library, so the test is skipped only here,
  // with the checks above already done.
  if (!xt.Available()) GTEST_SKIP() << "libXtst.so.6 not available: synthetic input not tested";
  // The pointer: positions are bottom-up.
  xt.Motion(XDpy(), -1, 50 + 10, 60 + 20, CurrentTime);
  XFlush(XDpy());
  // The pointer is 20 rows below the top of a 300 high area, which counted from the bottom is 300
  // - 1 - 20 = 279.
  ASSERT_TRUE(PumpUntil([&] { return !ev.Motions.empty() && ev.Motions.back().Position.Data[1] == 279; }));
  EXPECT_EQ(ev.Motions.back().Position.Data[0], 10);
  xt.Button(XDpy(), 1, True, CurrentTime);
  xt.Button(XDpy(), 1, False, CurrentTime);
  // X reports the wheel as buttons: 4 is one notch up. It has to arrive as a wheel press and not
  // as a mouse button.
  xt.Button(XDpy(), 4, True, CurrentTime);
  xt.Button(XDpy(), 4, False, CurrentTime);
  XFlush(XDpy());
  ASSERT_TRUE(PumpUntil([&] { return ev.Presses.size() >= 2 && !ev.Releases.empty(); }));
  EXPECT_TRUE(ev.Presses[0].IsMouseButton(TOstrelMouseButton::buttonLeft));
  EXPECT_EQ(ev.Presses[0].Position.Data[1], 279);
  EXPECT_TRUE(ev.Presses[1].IsMouseWheel(TMouseWheelDirection::mwUp));
  ev.Presses.clear();

  // Keys: a letter, F10 (not the menu bar's), and Ctrl+Q as a menu click only.
  FakeKey(xt, XK_a, true);
  FakeKey(xt, XK_a, false);
  FakeKey(xt, XK_F10, true);
  FakeKey(xt, XK_F10, false);
  FakeKey(xt, XK_bracketleft, true);
  FakeKey(xt, XK_bracketleft, false);
  // Presses was cleared above but Releases was not: the four are the left button and the three
  // keys.
  ASSERT_TRUE(PumpUntil([&] { return ev.Presses.size() >= 3 && ev.Releases.size() >= 4; }));
  EXPECT_TRUE(ev.Presses[0].IsKey(TKey::keyA));
  EXPECT_EQ(ev.Presses[0].KeyString, "a");
  EXPECT_TRUE(ev.Presses[1].IsKey(TKey::keyF10));
  EXPECT_TRUE(ev.Presses[2].IsKey(TKey::keyLeftBracket));
  EXPECT_EQ(ev.Presses[2].KeyString, "[");
  EXPECT_TRUE(ev.Releases.back().IsKey(TKey::keyLeftBracket));
  size_t before = ev.Presses.size();
  FakeKey(xt, XK_Control_L, true);
  FakeKey(xt, XK_q, true);
  FakeKey(xt, XK_q, false);
  FakeKey(xt, XK_Control_L, false);
  ASSERT_TRUE(PumpUntil([&] { return !clicks.empty(); }));
  // Gives a late event time to arrive. Without the wait, a second click or a Q that leaks to the
  // container could come after the checks and pass unseen.
  PumpFor(0.05);
  EXPECT_EQ(clicks, std::vector<int32_t>{11});
  ASSERT_EQ(ev.Presses.size(), before + 1);  // Ctrl alone
  EXPECT_TRUE(ev.Presses.back().IsKey(TKey::keyCtrl));
  // Alt+F is the File menu's mnemonic: the toolkit opens the menu, the container sees only Alt.
  before = ev.Presses.size();
  FakeKey(xt, XK_Alt_L, true);
  FakeKey(xt, XK_f, true);
  FakeKey(xt, XK_f, false);
  FakeKey(xt, XK_Alt_L, false);
  auto* filePopup = gtk_menu_item_get_submenu(GTK_MENU_ITEM(menu.Main->Entries(0)->Handle));
  EXPECT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(filePopup); }));
  ASSERT_EQ(ev.Presses.size(), before + 1);
  EXPECT_TRUE(ev.Presses.back().IsKey(TKey::keyAlt));
  // Closes the popup that Alt+F has opened; an open menu keeps a grab on the input.
  gtk_menu_shell_cancel(GTK_MENU_SHELL(static_cast<GtkWidget*>(menu.Main->Handle)));
  PumpFor(0.05);
  // Typed characters never reach the log.
  EXPECT_EQ(log.Text().find("\"a\""), std::string::npos);
}

// The handler may change or rebuild the menu, so a click is not passed on inside the GTK signal
// but in a later pass of the loop. The test also checks that items keep their ids when the native
// widgets are made again.
TEST_F(WindowNative, MenuClickIsDeferredAndRebuildKeepsIds) {
  OSTREL_REQUIRE_DISPLAY();
  TOstrelWindowBase w;
  TDemoMenu menu;
  w.SetMainMenu(menu.Main);
  w.SetWidth(200);
  w.SetHeight(150);
  std::vector<int32_t> clicks;
  w.OnMenuClick = TOstrelWindowBase::TMenuClickEvent::Make(
      [&](TOstrelContainer*, TMenuItem* item) { clicks.push_back(item->IntData); });
  w.Open();
  gtk_menu_item_activate(GTK_MENU_ITEM(menu.Quit->Handle));
  // gtk_menu_item_activate runs its signal handlers before it returns, so an empty list here means
  // that the click was put off.
  EXPECT_TRUE(clicks.empty());
  ASSERT_TRUE(PumpUntil([&] { return !clicks.empty(); }));
  EXPECT_EQ(clicks, std::vector<int32_t>{11});

  // A radio click checks it natively after the rebuild; deleting keeps other ids.
  gtk_menu_item_activate(GTK_MENU_ITEM(menu.Two->Handle));
  ASSERT_TRUE(PumpUntil([&] { return clicks.size() == 2; }));
  EXPECT_TRUE(menu.Two->Checked());
  // The handles are read again from the items and not kept from before the click, because a
  // rebuild may replace the widgets.
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(menu.Two->Handle)));
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(menu.One->Handle)));
  // The id is taken before the deletion and looked up after it. Native widgets and items find each
  // other by this number, so it must go on meaning Quit although the entry before it is gone.
  int32_t quitId = menu.Quit->SmallId();
  static_cast<TMenu*>(menu.Main->Entries(0))->Delete(0);
  EXPECT_EQ(MenuItemFromSmallId(quitId), menu.Quit);
  ASSERT_NE(menu.Quit->Handle, nullptr);
  std::vector<std::string> labels;
  CollectLabels(GTK_WIDGET(w.NativeWindow()), labels);
  EXPECT_FALSE(Contains(labels, "_Open..."));
  // An open window cannot lose its main menu: the call throws.
  EXPECT_THROW(w.SetMainMenu(nullptr), EInternalError);
}

TEST_F(WindowNative, CloseRequestReachesCloseQueryAndExceptionsComeBackFromProcessMessage) {
  OSTREL_REQUIRE_DISPLAY();
  TOstrelWindowBase w;
  w.SetWidth(200);
  w.SetHeight(150);
  int queries = 0;
  w.OnCloseQuery = TOstrelWindowBase::TWindowEvent::Make([&](TOstrelContainer*) {
    // Only the first query throws. The exception starts inside a callback of GTK, whose C code it
    // must not unwind through, so it has to be held and thrown again from ProcessMessage.
    if (++queries == 1) throw std::runtime_error("boom in close query");
  });
  w.Open();
  SendDeleteWindow(w);
  bool thrown = false;
  // The request travels through the X server, so it can take several passes to come back. The
  // limit ends the test with a failure instead of a hang.
  for (int i = 0; i < 100000 && !thrown; ++i) {
    try {
      Application()->ProcessMessage(false, false);
    } catch (const std::runtime_error& e) {
      thrown = std::string(e.what()) == "boom in close query";
    }
  }
  EXPECT_TRUE(thrown);
  // A query that failed is no consent: the window stays open.
  EXPECT_FALSE(w.Closed());
  // Without OnCloseQuery the request closes the window and the loop ends.
  w.OnCloseQuery = nullptr;
  SendDeleteWindow(w);
  ASSERT_TRUE(PumpUntil([&] { return w.Closed(); }));
  EXPECT_TRUE(Application()->Terminated());
}

TEST_F(WindowNative, SecondWindowSharesObjectsAndWarnsOnResize) {
  OSTREL_REQUIRE_DISPLAY();
  TLogCapture log;
  TOstrelWindowBase a, b;
  a.SetWidth(200);
  a.SetHeight(150);
  b.SetWidth(220);
  b.SetHeight(160);
  a.Open();
  GLuint tex = 0;
  glGenTextures(1, &tex);
  // Binding is needed: glGenTextures only reserves the name, and glIsTexture says no until the
  // texture has been bound once. It is made in the context of a, which is current after a.Open().
  glBindTexture(GL_TEXTURE_2D, tex);
  b.Open();
  // Opening may leave either context current, so b is chosen explicitly. The texture of a is then
  // found there only if the two contexts share their objects.
  b.MakeCurrent();
  EXPECT_TRUE(glIsTexture(tex));
  b.SetWidth(500);
  EXPECT_NE(log.Text().find("Changing TOstrelWindowBase.Width when the window is open is not supported now"),
            std::string::npos);
  a.Close();
  // One window is still open, so the loop goes on. Closing the last one ends the application.
  EXPECT_FALSE(Application()->Terminated());
  b.Close();
  EXPECT_TRUE(Application()->Terminated());
}

TEST_F(WindowNative, ToggleFullScreenRecreatesWindow) {
  OSTREL_REQUIRE_DISPLAY();
  TOstrelWindowBase w;
  w.SetWidth(300);
  w.SetHeight(200);
  w.SetLeft(20);
  w.SetTop(30);
  TEvents ev;
  ev.Attach(w);
  w.Open();
  w.SetFullScreen(true);
  // The change is not made inside SetFullScreen. The window is closed and opened again from the
  // loop, which is why the counts move only after pumping, by one close and one open for each
  // switch.
  EXPECT_EQ(ev.Opens, 1);
  PumpUntil([&] { return ev.Opens == 2; });
  EXPECT_EQ(ev.Closes, 1);
  EXPECT_EQ(w.RealWidth(), Application()->ScreenWidth());
  w.SetFullScreen(false);
  PumpUntil([&] { return ev.Opens == 3; });
  EXPECT_EQ(ev.Closes, 2);
  EXPECT_EQ(w.RealWidth(), 300);
  EXPECT_EQ(w.RealHeight(), 200);
  // The place and size asked for before full screen have to survive it, so the way back gives the
  // old window and not one that covers the screen.
  EXPECT_EQ(w.Left(), 20);
  EXPECT_EQ(w.Top(), 30);
}

TEST_F(WindowNative, IdleLoopBlocksAndLimitFPSSleeps) {
  OSTREL_REQUIRE_DISPLAY();
  TOstrelWindowBase w;
  w.SetWidth(200);
  w.SetHeight(150);
  w.SetAutoRedisplay(false);
  w.Open();
  // Lets the events that follow the opening pass first, so they are not counted as idle passes.
  PumpFor(0.2);
  // Nothing to update: the loop waits for the next event instead of spinning.
  bool fired = false;
  // The only thing that can wake the loop. GTK's main loop calls it after 300 ms with the address
  // of fired, and G_SOURCE_REMOVE makes it run once.
  g_timeout_add(300, [](gpointer p) -> gboolean { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &fired);
  int passes = 0;
  // std::clock counts the processor time of the process and steady_clock the real time. A loop
  // that blocks spends much of the second and little of the first; one that spins spends both.
  std::clock_t cpu0 = std::clock();
  auto t0 = std::chrono::steady_clock::now();
  while (!fired && passes < 100000) {
    Application()->ProcessMessage(true, true);
    ++passes;
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
  EXPECT_TRUE(fired);
  EXPECT_GE(wall, 0.25);
  EXPECT_LT(passes, 20);
  EXPECT_LT(cpu, 0.1);

  // Continuous rendering sleeps to the limit; with no limit it never sleeps.
  std::vector<uint32_t> sleeps;
  Application()->SleepProc = [&](uint32_t ms) { sleeps.push_back(ms); };
  w.SetAutoRedisplay(true);
  ApplicationProperties()->LimitFPS = 10;
  for (int i = 0; i < 20; ++i) Application()->ProcessMessage(true, true);
  EXPECT_FALSE(sleeps.empty());
  // A limit of 10 frames leaves 100 ms for a pass, so no sleep may be longer than that.
  for (uint32_t ms : sleeps) EXPECT_LE(ms, 100u);
  sleeps.clear();
  ApplicationProperties()->LimitFPS = 0;
  for (int i = 0; i < 20; ++i) Application()->ProcessMessage(true, true);
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(WindowNative, OpenEventsHandOverExceptionsAndMayCloseOrGoFullScreen) {
  OSTREL_REQUIRE_DISPLAY();
  Application()->EnsureNativeStarted();
  // Starting GTK takes over the user's locale, which may use a decimal comma. LC_NUMERIC has to be
  // "C" afterwards, so that numbers are still read and written with a point.
  EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
  TLogCapture log;
  std::vector<std::string> handled;
  Application()->OnException =
      TOstrelApplication::TExceptionEvent::Make([&](TObject*, const std::exception_ptr& e) {
        handled.push_back(ExceptionMessageText(e));
      });
  // Misbehaves in OnOpen in a way chosen by Mode: 0 throws, 1 closes the window, 2 asks for full
  // screen. Resizes tells whether the events after OnOpen were still sent.
  struct THandlers {
    int Mode = 0;
    TOstrelWindowBase* W = nullptr;
    int Resizes = 0;
    void Open(TOstrelContainer*) {
      if (Mode == 0) throw Exception("open failed");
      if (Mode == 1) W->Close();
      if (Mode == 2) W->SetFullScreen(true);
    }
    void Resize(TOstrelContainer*) { ++Resizes; }
  } h;
  TOstrelWindowBase w;
  h.W = &w;
  w.SetWidth(200);
  w.SetHeight(150);
  w.OnOpen = MakeMethod(&h, &THandlers::Open);
  w.OnResize = MakeMethod(&h, &THandlers::Resize);
  w.Open();
  EXPECT_FALSE(w.Closed());  // the window opened anyway
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_NE(handled[0].find("open failed"), std::string::npos);
  EXPECT_EQ(h.Resizes, 0);  // the rest of the open events were skipped
  w.Close();

  h.Mode = 1;
  w.Open();
  EXPECT_TRUE(w.Closed());
  EXPECT_EQ(h.Resizes, 0);

  h.Mode = 2;
  w.Open();
  EXPECT_NE(log.Text().find("Window: TOstrelWindowBase.FullScreen is changed during the initial"), std::string::npos);
  EXPECT_FALSE(w.Closed());
  EXPECT_EQ(w.RealWidth(), Application()->ScreenWidth());
  // Still the one exception from the first run: closing or going full screen inside OnOpen raises
  // none.
  EXPECT_EQ(handled.size(), 1u);
}

TEST_F(WindowNative, RunHandsLoopExceptionsToHandlerAndUpdatesEveryWindow) {
  OSTREL_REQUIRE_DISPLAY();
  TOstrelWindowBase a, b;
  a.SetWidth(150);
  a.SetHeight(100);
  b.SetWidth(150);
  b.SetHeight(100);
  struct THandlers {
    TOstrelWindowBase* A;
    int UpdatesB = 0;
    int Renders = 0;
    // Closes the window while the application is going through its windows, so the list changes
    // under the loop. With false the application keeps running, which the call to Run below needs.
    void UpdateA(TOstrelContainer*) { A->Close(false); }
    void UpdateB(TOstrelContainer*) { ++UpdatesB; }
    void Render(TOstrelContainer*) {
      if (++Renders == 1) throw std::runtime_error("render failed");
    }
  } h{&a};
  a.Open();
  b.Open();
  a.OnUpdate = MakeMethod(&h, &THandlers::UpdateA);
  b.OnUpdate = MakeMethod(&h, &THandlers::UpdateB);
  bool rendered = false;
  Application()->UpdateAndRenderEverything(rendered);
  EXPECT_TRUE(a.Closed());
  EXPECT_EQ(h.UpdatesB, 1);  // same pass
  b.OnRender = MakeMethod(&h, &THandlers::Render);
  // Asks for a redraw, so that Run has a frame to render and reaches the handler that throws.
  b.Invalidate();

  std::vector<std::string> handled;
  Application()->OnException =
      TOstrelApplication::TExceptionEvent::Make([&](TObject*, const std::exception_ptr& e) {
        handled.push_back(ExceptionMessageText(e));
        // Ends the loop. The handler has dealt with the exception, so Run would otherwise go on
        // with the next pass. On its way out Run also closes b.
        Application()->Quit();
      });
  Application()->Run();
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_NE(handled[0].find("render failed"), std::string::npos);
  EXPECT_TRUE(b.Closed());
}

TEST_F(WindowNative, SaveScreen) {
  OSTREL_REQUIRE_DISPLAY();
  TOstrelWindowBase w;
  try {
    w.SaveScreen();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot save the screen when the TOstrelWindow is closed");
  }
  w.SetWidth(128);
  w.SetHeight(110);
  TEvents ev;
  ev.Attach(w);
  w.Open();
  // No pass of the loop comes between Open and this call, so SaveScreen has to deliver the red
  // frame without the test pumping for it.
  std::unique_ptr<TRGBImage> image = w.SaveScreen();
  ASSERT_EQ(image->Width(), 128u);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(image->PixelPtr(10, 10));
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[1], 0);
}

// The theme's loading picture is the window's first frame, on the screen before the open
// event, unless ShowLoadingBackground is off: the open event then finds the window as the
// X server made it.
TEST_F(WindowNative, LoadingFrameOnlyWhenAsked) {
  OSTREL_REQUIRE_DISPLAY();
  TOstrelTheme& theme = *Theme();
  // Puts the shared theme's colour back however the test ends, also when an assertion returns
  // early. T is declared before Background, whose initial value is read through it.
  struct TRestore {
    TOstrelTheme& T;
    TOstrelColor Background = T.LoadingBackgroundColor;
    ~TRestore() { T.LoadingBackgroundColor = Background; }
  } restore{theme};
  struct TShown {
    TOstrelWindowBase* W = nullptr;
    int Opens = 0;
    unsigned long Corner = 0;
    // The window's bottom left corner as the X server shows it.
    void Open(TOstrelContainer*) {
      ++Opens;
      Display* dpy = XDpy();
      // Waits until the server has carried out what was sent so far, so that the image shows the
      // state at this very moment of the open event.
      XSync(dpy, False);
      XImage* image = XGetImage(dpy, W->NativeXWindow(), 2, W->Height() - 3, 1, 1, AllPlanes, ZPixmap);
      ASSERT_NE(image, nullptr);
      // The mask keeps the three colour bytes and drops what the server may put above them.
      Corner = XGetPixel(image, 0, 0) & 0xFFFFFFu;
      XDestroyImage(image);
    }
  };
  // Without the frame first: nothing magenta on the screen before. A window asked for no
  // frame may show what an earlier window left on the screen (a window of another test
  // beneath it keeps its pixels until it redraws): each run has its own loading colour,
  // magenta when shown and cyan when not, and its window a place of its own.
  int32_t left = 0;
  for (const bool show : {false, true, false}) {
    theme.LoadingBackgroundColor = show ? TOstrelColor{1, 0, 1, 1} : TOstrelColor{0, 1, 1, 1};
    TShown shown;
    TOstrelWindowBase w;
    shown.W = &w;
    w.SetWidth(160);
    w.SetHeight(120);
    // The windows are 160 wide and start at 200, 400 and 600, so they do not overlap.
    w.SetLeft(left += 200);
    w.SetTop(40);
    w.OnOpen = MakeMethod(&shown, &TShown::Open);
    EXPECT_TRUE(w.ShowLoadingBackground);  // the window's default
    w.ShowLoadingBackground = show;
    w.Open();
    EXPECT_EQ(shown.Opens, 1);
    if (show)
      EXPECT_EQ(shown.Corner, 0xFF00FFu) << "the loading frame";
    else
      EXPECT_NE(shown.Corner, 0x00FFFFu) << "no loading frame";
    w.Close();
  }
}

namespace {

// The drawing widget's whole X window as packed 0xRRGGBB values, rows downwards.
std::vector<uint32_t> WindowPixels(const TOstrelWindowBase& w) {
  Display* dpy = XDpy();
  XSync(dpy, False);
  std::vector<uint32_t> pixels;
  XImage* image = XGetImage(dpy, w.NativeXWindow(), 0, 0, static_cast<unsigned>(w.Width()),
                            static_cast<unsigned>(w.Height()), AllPlanes, ZPixmap);
  // An empty result stands for a failed read. Callers compare sizes or contents, so it cannot pass
  // for a picture.
  if (!image) return pixels;
  for (int y = 0; y < w.Height(); ++y)
    for (int x = 0; x < w.Width(); ++x) pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFFu));
  XDestroyImage(image);
  return pixels;
}

// What a picture at (left, bottom) over `background` looks like in a window of this size.
std::vector<uint32_t> ExpectedPixels(const TOstrelImage& image, int32_t left, int32_t bottom, uint32_t background,
                                     int32_t width, int32_t height) {
  std::vector<uint32_t> pixels(size_t(width) * size_t(height), background);
  const bool gray = image.PixelSize() == 1;
  for (uint32_t y = 0; y < image.Height(); ++y)
    for (uint32_t x = 0; x < image.Width(); ++x) {
      // Image rows count from the bottom and window rows from the top. With a height of 120 and
      // bottom 30, image row 0 lands in window row 120 - 1 - 30 = 89.
      const int32_t col = left + int32_t(x), row = height - 1 - (bottom + int32_t(y));
      if (col < 0 || col >= width || row < 0 || row >= height) continue;
      const auto* c = static_cast<const uint8_t*>(image.PixelPtr(x, y));
      // Multiplying by 0x010101 copies a gray byte to all three channels: 0x40 becomes 0x404040.
      pixels[size_t(row) * size_t(width) + size_t(col)] =
          gray ? uint32_t(c[0]) * 0x010101u : (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2];
    }
  return pixels;
}

// Distinct neighbours in every channel, so that a flip or a shift by one shows.
template <class TImage>
std::unique_ptr<TImage> PatternImage(uint32_t width, uint32_t height) {
  auto image = std::make_unique<TImage>(width, height);
  auto* p = static_cast<uint8_t*>(image->RawPixels());
  // The values grow by 7, and by 8 at every 13th byte: byte 12 is 84 and byte 13 is 91 + 1 = 92.
  // The extra step keeps the pattern from repeating evenly once the bytes wrap at 256.
  for (size_t i = 0; i < image->Size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + i / 13);
  return image;
}

}  // namespace

// A first picture is on the screen when the open event comes (no loading frame after it),
// in the place and over the background it was given, asked with the window's size; the
// first OpenGL frame drawing the same picture leaves every pixel as it was. Images the
// windowing system cannot show as they are (alpha) and a "no" leave the window to its first
// OpenGL frame. A request that no configuration of the screen's visual meets (multi-sampling
// here) still gets its configuration: the drawing window is made again for it, and the
// first frame draws the same picture there.
TEST_F(WindowNative, FirstPictureBeforeTheContextAndTheFirstFrameKeepsIt) {
  OSTREL_REQUIRE_DISPLAY();
  // Answer is what the callback returns, Shown whether the picture is expected on the screen. They
  // differ for the image with alpha, which is offered but cannot be shown as it is.
  struct TCase {
    const char* Name;
    std::shared_ptr<TOstrelImage> Image;
    bool Answer, Shown;
    uint32_t Samples = 1;
  };
  const TCase cases[] = {
      {"rgb", PatternImage<TRGBImage>(100, 70), true, true},
      {"grayscale", PatternImage<TGrayscaleImage>(37, 50), true, true},
      {"rgb with alpha", PatternImage<TRGBAlphaImage>(40, 40), true, false},
      {"none", PatternImage<TRGBImage>(40, 40), false, false},
      {"multi-sampled", PatternImage<TRGBImage>(100, 70), true, true, 4},
  };
  int32_t left = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOstrelWindowBase w;
    w.SetWidth(160);
    w.SetHeight(120);
    w.SetLeft(left += 180);
    w.SetTop(60);
    w.MultiSampling = c.Samples;
    const TOstrelColor background = Vector4(0.1f, 0.5f, 0.9f, 1);  // 26, 128, 230 in 8 bits
    // The same three bytes packed as WindowPixels returns them.
    constexpr uint32_t Background = 0x1A80E6u;
    const int32_t pictureLeft = 20, pictureBottom = 30;
    int asked = 0;
    w.OnFirstPicture = [&](int32_t width, int32_t height, TOstrelWindowBase::TFirstPicture& picture) {
      ++asked;
      // Before the window is made, then on the screen.
      EXPECT_EQ(width, 160);
      EXPECT_EQ(height, 120);
      // The first call comes while the window is closed and has no X window, the second when it
      // can be drawn to. The handler must give the same answer at both.
      EXPECT_EQ(asked == 2, !w.Closed() && w.NativeXWindow() != 0);
      // A plain pointer: the image stays owned by the table of cases, which outlives the window.
      picture.Image = c.Image.get();
      picture.Left = pictureLeft;
      picture.Bottom = pictureBottom;
      picture.Background = background;
      return c.Answer;
    };
    std::vector<uint32_t> atOpen;
    w.OnOpen = TOstrelWindowBase::TContainerEvent::Make([&](TOstrelContainer*) { atOpen = WindowPixels(w); });
    // The first frame: the same picture drawn with OpenGL.
    int renders = 0;
    w.OnRender = TOstrelWindowBase::TContainerEvent::Make([&](TOstrelContainer*) {
      ++renders;
      glClearColor(background.Data[0], background.Data[1], background.Data[2], 1);
      glClear(GL_COLOR_BUFFER_BIT);
      // Rows of the images are packed. With OpenGL's default alignment of 4, the 37 bytes of a
      // grayscale row would be read as 40 and the picture would come out slanted.
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      // Takes window coordinates from the bottom left, the same as Left and Bottom of the picture,
      // whatever the matrices are.
      glWindowPos2i(pictureLeft, pictureBottom);
      const TOstrelImage& image = *c.Image;
      const GLenum format = image.PixelSize() == 1 ? GL_LUMINANCE : image.PixelSize() == 3 ? GL_RGB : GL_RGBA;
      glDrawPixels(static_cast<GLsizei>(image.Width()), static_cast<GLsizei>(image.Height()), format,
                   GL_UNSIGNED_BYTE, image.RawPixels());
    });
    w.Open();
    // A "no" at the first call ends the matter, while a "yes" brings the second call. The alpha
    // case counts two as well, because it is the image that is turned down there, not the answer.
    EXPECT_EQ(asked, c.Answer ? 2 : 1);
    EXPECT_EQ(w.FirstPictureShown(), c.Shown);
    const std::vector<uint32_t> expected =
        ExpectedPixels(*c.Image, pictureLeft, pictureBottom, Background, w.Width(), w.Height());
    ASSERT_EQ(atOpen.size(), expected.size());
    // With 4 samples the drawing window is made again on another visual, so the pixels at the open
    // event are not compared; the first OpenGL frame still is.
    const bool sameWindow = c.Samples == 1;
    if (c.Answer) {
      // The screen's own visual, unless the request needs another one.
      XWindowAttributes attributes{};
      ASSERT_TRUE(XGetWindowAttributes(XDpy(), w.NativeXWindow(), &attributes));
      EXPECT_EQ(XVisualIDFromVisual(attributes.visual) == XVisualIDFromVisual(DefaultVisual(XDpy(), DefaultScreen(XDpy()))),
                sameWindow);
    }
    if (c.Shown && sameWindow) {
      EXPECT_TRUE(atOpen == expected) << "the first picture, before any OpenGL frame";
    }
    ASSERT_TRUE(PumpUntil([&] { return renders > 0; }));
    if (c.Shown) {
      EXPECT_TRUE(WindowPixels(w) == expected) << "the first frame draws the same pixels";
    }
    w.Close(false);  // the next window still renders
  }
}

TEST_F(WindowNative, TimerFiresOncePerPeriod) {
  uint64_t now = 5000000000;
  SetTimerClock([&] { return now; });
  int fired = 0;
  TOstrelApplication* app = Application();
  app->OnTimer = TProcedureEvent::Make([&] { ++fired; });
  app->LastTimerTime = Timer();
  app->MaybeDoTimer();
  // The two additions make up one second, 999 thousandths and then the last one. The timer must
  // stay silent after the first and fire after the second, but not again at the same clock value.
  now += TimerFrequency() * 999 / 1000;
  app->MaybeDoTimer();
  EXPECT_EQ(fired, 0);
  now += TimerFrequency() / 1000;
  app->MaybeDoTimer();
  app->MaybeDoTimer();
  EXPECT_EQ(fired, 1);
  SetTimerClock(nullptr);
  // With OnTimer set the loop may not sleep until the next input, or the timer would be late.
  EXPECT_FALSE(app->AllowSuspendForInput());
}

TEST_F(WindowNative, UnmetBufferRequests) {
  OSTREL_REQUIRE_DISPLAY();
  TLogCapture log;
  TOstrelWindowBase w;
  w.SetWidth(120);
  w.SetHeight(110);
  w.AlphaBits = 64;  // no visual has it, and the retry does not lower it
  try {
    w.Open();
    FAIL();
  } catch (const EGLContextNotPossible& e) {
    // The message describes the last attempt: the retry has already gone down to 16 depth bits,
    // while the 64 alpha bits are still there.
    EXPECT_STREQ(e.what(),
                 "glXChooseFBConfig: FB config with requested attributes (double buffered, with 16-bits sized "
                 "depth buffer, with 64-bits sized alpha channel) not found");
  }
  EXPECT_TRUE(w.Closed());
  // 16 samples are more than this server offers: the retry turns multisampling off.
  w.AlphaBits = 0;
  w.DepthBits = 24;
  // Set through SetAntiAliasing and not MultiSampling, because the retry lowers the samples only
  // when they come from this setting.
  w.SetAntiAliasing(TAntiAliasingLevel::aal16Fast);
  w.Open();
  EXPECT_FALSE(w.Closed());
  EXPECT_EQ(w.MultiSampling, 1u);
  EXPECT_NE(log.Text().find("Multi-sampling (anti-aliasing) turned off"), std::string::npos);
}

TEST(WindowNoDisplay, GtkStartNamesTheDisplay) {
  // The threadsafe style runs the test binary anew for each child. GTK then starts fresh there,
  // and the changed DISPLAY never touches this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto start = [](const char* display) {
    if (display)
      setenv("DISPLAY", display, 1);
    else
      unsetenv("DISPLAY");
    try {
      Application()->EnsureNativeStarted();
    } catch (const ECheckFailed& e) {
      std::fprintf(stderr, "%s\n", e.what());
      // Code 3 marks the expected failure. A start that succeeds ends with 0, so it cannot be
      // mistaken for it.
      std::exit(3);
    }
    std::exit(0);
  };
  EXPECT_EXIT(start(nullptr), testing::ExitedWithCode(3), "Cannot open the X display: DISPLAY is not set");
  EXPECT_EXIT(start(":987"), testing::ExitedWithCode(3), "Cannot open the X display \":987\"");
}

TEST_F(WindowNative, SubclassMakesItsOwnContainer) {
  class TMyContainer : public TWindowContainer {
  public:
    using TWindowContainer::TWindowContainer;
  };
  class TMyWindow : public TOstrelWindowBase {
  protected:
    TWindowContainer* CreateContainer() override { return new TMyContainer(this); }
  } w;
  // C++ does not call an override of a derived class from a base constructor. Getting TMyContainer
  // here thus shows that the container is made after construction, and code in the base
  // constructor must not ask for it.
  EXPECT_NE(dynamic_cast<TMyContainer*>(w.Container()), nullptr);
  EXPECT_EQ(w.Container()->Parent(), &w);
  EXPECT_TRUE(w.Rect().IsEmpty());
  EXPECT_FALSE(w.Container()->GLInitialized());
}

TEST_F(WindowNative, CursorAndPointerWarp) {
  OSTREL_REQUIRE_DISPLAY();
  TOstrelWindowBase w;
  w.SetWidth(200);
  w.SetHeight(150);
  w.SetLeft(100);
  w.SetTop(100);
  TEvents ev;
  ev.Attach(w);
  w.Open();
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.NativeDrawingArea()));
  // The default cursor is no cursor at all for GDK, which then shows the one of the parent window.
  // That is why null is expected here and again after the reset.
  EXPECT_EQ(gdk_window_get_cursor(gw), nullptr);
  w.SetCursor(TMouseCursor::mcHand);
  EXPECT_NE(gdk_window_get_cursor(gw), nullptr);
  w.SetCursor(TMouseCursor::mcDefault);
  EXPECT_EQ(gdk_window_get_cursor(gw), nullptr);
  // The warp is given bottom-up and comes back as a motion to the same place.
  w.SetMousePosition(TVector2(30, 40));
  ASSERT_TRUE(PumpUntil([&] {
    return !ev.Motions.empty() && ev.Motions.back().Position.Data[0] == 30 && ev.Motions.back().Position.Data[1] == 40;
  }));
  EXPECT_EQ(w.MousePosition().Data[1], 40);
  size_t motions = ev.Motions.size();
  w.SetMousePosition(TVector2(30, 40));  // the current position: nothing happens
  // Waits for a motion that must not come; without the wait the count would be compared before the
  // server could answer.
  PumpFor(0.1);
  EXPECT_EQ(ev.Motions.size(), motions);
}
