// The native side of the window on Linux: GTK 3 windows on X11 with a GLX context on the
// drawing widget's own X window, the translation of GDK events into window operations, the
// native menu bar, cursors, pointer warping, screen size, XRandR display modes and the
// application's message iteration. The only file that includes GTK, GDK-X11, GLX and Xlib.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "base/OstrelUnicode.h"
#include "glutils/OstrelRenderContext.h"
#include "images/OstrelImages.h"
#include "window/OstrelWindow.h"
#include "window/OstrelWindowDialogs.h"

// Epoxy first; the Xlib macros (None, True, Bool, Status ...) stay inside this file.
#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <fontconfig/fontconfig.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

namespace ostrel {

namespace {

std::exception_ptr GNativeException;
bool GNativeStarted = false;

template <class F>
void Guarded(F&& f) {
  try {
    f();
  } catch (...) {
    KeepNativeException(std::current_exception());
  }
}

Display* XDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }
int XScreenNumber() { return gdk_x11_screen_get_screen_number(gdk_screen_get_default()); }

// --- Start-up work on threads of their own ---

// Work that the start hands to a thread of its own, started once and waited for before what
// it makes is needed (and at the end).
class TStartupThread {
public:
  template <class F>
  void Start(F&& work) {
    if (FStarted) return;
    FStarted = true;
    FThread = std::thread(std::forward<F>(work));
  }
  void Wait() {
    if (FThread.joinable()) FThread.join();
  }
  // Waits; no later start.
  void Finish() {
    Wait();
    FStarted = true;
  }
  ~TStartupThread() { Wait(); }

private:
  std::thread FThread;
  bool FStarted = false;
};

// The OpenGL driver (Mesa's llvmpipe brings LLVM: tens of milliseconds of loading and
// relocation, then its screen set-up) is loaded over GTK's display connection (Xlib is made
// thread-safe first) while GTK goes on starting on the main thread (settings, theme, fonts,
// the window); the main thread's first GLX call waits for it, so nothing GLX runs on both
// threads at once. Finished once the first context exists.
TStartupThread& GLDriverPreload() {
  static TStartupThread preload;
  return preload;
}

void PreloadGLDriver(Display* dpy) {
  if (!dpy) return;
  GLDriverPreload().Start([dpy] {
    int errorBase = 0, eventBase = 0;
    if (!glXQueryExtension(dpy, &errorBase, &eventBase)) return;
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, None};
    int n = 0;
    if (GLXFBConfig* configs = glXChooseFBConfig(dpy, DefaultScreen(dpy), attributes, &n)) XFree(configs);
  });
}

// Fontconfig's configuration files and font caches, which the toolkit's first text (the menu
// bar) waits for, load as soon as GTK has started (its environment changes are over then),
// beside the loading of its theme. Fontconfig is thread-safe: the toolkit's own load takes
// the same configuration.
TStartupThread& FontConfigPreload() {
  static TStartupThread preload;
  return preload;
}

// --- GLX configuration search ---

class TGlxProvider : public TGLContextProvider {
public:
  TGlxProvider() {
    Application()->EnsureNativeStarted();
    GLDriverPreload().Wait();
    FDisplay = XDisplay();
    FScreen = XScreenNumber();
    int errorBase = 0, eventBase = 0;
    Check(glXQueryExtension(FDisplay, &errorBase, &eventBase),
          Format("The X display \"%s\" has no GLX extension: OpenGL is not available",
                 DisplayString(FDisplay)));
  }
  std::string ProviderName() const override { return "glXChooseFBConfig"; }
  std::string Extensions() override {
    const char* s = glXQueryExtensionsString(FDisplay, FScreen);
    return s ? s : "";
  }
  bool ChooseConfig(const TGLBufferRequest& r, TGLProvidedBuffers& provided) override {
    std::vector<int> a = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                          GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR,
                          GLX_DOUBLEBUFFER, r.DoubleBuffer ? True : False,
                          GLX_RED_SIZE, int(r.RedBits), GLX_GREEN_SIZE, int(r.GreenBits),
                          GLX_BLUE_SIZE, int(r.BlueBits), GLX_ALPHA_SIZE, int(r.AlphaBits),
                          GLX_DEPTH_SIZE, int(r.DepthBits), GLX_STENCIL_SIZE, int(r.StencilBits),
                          GLX_ACCUM_RED_SIZE, int(r.AccumBits[0]), GLX_ACCUM_GREEN_SIZE, int(r.AccumBits[1]),
                          GLX_ACCUM_BLUE_SIZE, int(r.AccumBits[2]), GLX_ACCUM_ALPHA_SIZE, int(r.AccumBits[3])};
    if (r.MultiSampling > 1) {
      a.insert(a.end(), {GLX_SAMPLE_BUFFERS, 1, GLX_SAMPLES, int(r.MultiSampling)});
    }
    a.push_back(None);
    int n = 0;
    GLXFBConfig* configs = glXChooseFBConfig(FDisplay, FScreen, a.data(), &n);
    if (!configs || n <= 0) {
      if (configs) XFree(configs);
      return false;
    }
    // Prefer the visual asked for, else a visual of the screen's own depth (no ARGB visual
    // that a compositor blends).
    GLXFBConfig chosen = nullptr, sameDepth = nullptr;
    int defaultDepth = DefaultDepth(FDisplay, FScreen);
    for (int i = 0; i < n && !chosen; ++i) {
      XVisualInfo* vi = glXGetVisualFromFBConfig(FDisplay, configs[i]);
      if (vi && PreferredVisual && vi->visualid == PreferredVisual) chosen = configs[i];
      if (vi && !sameDepth && vi->depth == defaultDepth) {
        sameDepth = configs[i];
        if (!PreferredVisual) chosen = sameDepth;
      }
      if (vi) XFree(vi);
    }
    if (!chosen) chosen = sameDepth ? sameDepth : configs[0];
    XFree(configs);
    Config = chosen;
    auto get = [&](int attribute) {
      int v = 0;
      glXGetFBConfigAttrib(FDisplay, chosen, attribute, &v);
      return static_cast<uint32_t>(v < 0 ? 0 : v);
    };
    provided.StencilBits = get(GLX_STENCIL_SIZE);
    provided.DepthBits = get(GLX_DEPTH_SIZE);
    provided.AlphaBits = get(GLX_ALPHA_SIZE);
    provided.AccumBits[0] = get(GLX_ACCUM_RED_SIZE);
    provided.AccumBits[1] = get(GLX_ACCUM_GREEN_SIZE);
    provided.AccumBits[2] = get(GLX_ACCUM_BLUE_SIZE);
    provided.AccumBits[3] = get(GLX_ACCUM_ALPHA_SIZE);
    provided.MultiSampling = get(GLX_SAMPLE_BUFFERS) ? get(GLX_SAMPLES) : 0;
    return true;
  }
  GLXFBConfig Config = nullptr;
  // When set, a matching configuration of this visual comes first.
  VisualID PreferredVisual = 0;

private:
  Display* FDisplay = nullptr;
  int FScreen = 0;
};

// --- Keys ---

TKey KeyFromKeyval(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return static_cast<TKey>(int(TKey::keyA) + int(keyval - GDK_KEY_a));
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<TKey>(int(TKey::keyA) + int(keyval - GDK_KEY_A));
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<TKey>(int(TKey::key0) + int(keyval - GDK_KEY_0));
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
    return static_cast<TKey>(int(TKey::keyNumpad0) + int(keyval - GDK_KEY_KP_0));
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return static_cast<TKey>(int(TKey::keyF1) + int(keyval - GDK_KEY_F1));
  switch (keyval) {
    case GDK_KEY_BackSpace: return TKey::keyBackSpace;
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: case GDK_KEY_KP_Tab: return TKey::keyTab;
    case GDK_KEY_KP_Begin: return TKey::keyNumpadBegin;
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: return TKey::keyEnter;
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R: return TKey::keyShift;
    case GDK_KEY_Control_L: case GDK_KEY_Control_R: return TKey::keyCtrl;
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: case GDK_KEY_Meta_L: case GDK_KEY_Meta_R: return TKey::keyAlt;
    case GDK_KEY_Pause: return TKey::keyPause;
    case GDK_KEY_Caps_Lock: return TKey::keyCapsLock;
    case GDK_KEY_Escape: return TKey::keyEscape;
    case GDK_KEY_space: case GDK_KEY_KP_Space: return TKey::keySpace;
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: return TKey::keyPageUp;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: return TKey::keyPageDown;
    case GDK_KEY_End: case GDK_KEY_KP_End: return TKey::keyEnd;
    case GDK_KEY_Home: case GDK_KEY_KP_Home: return TKey::keyHome;
    case GDK_KEY_Left: case GDK_KEY_KP_Left: return TKey::keyArrowLeft;
    case GDK_KEY_Up: case GDK_KEY_KP_Up: return TKey::keyArrowUp;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: return TKey::keyArrowRight;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: return TKey::keyArrowDown;
    case GDK_KEY_Print: return TKey::keyPrintScreen;
    case GDK_KEY_Insert: case GDK_KEY_KP_Insert: return TKey::keyInsert;
    case GDK_KEY_Delete: case GDK_KEY_KP_Delete: return TKey::keyDelete;
    case GDK_KEY_KP_Multiply: return TKey::keyNumpadMultiply;
    case GDK_KEY_KP_Add: return TKey::keyNumpadPlus;
    case GDK_KEY_KP_Subtract: return TKey::keyNumpadMinus;
    case GDK_KEY_KP_Divide: return TKey::keyNumpadDivide;
    case GDK_KEY_Num_Lock: return TKey::keyNumLock;
    case GDK_KEY_Scroll_Lock: return TKey::keyScrollLock;
    case GDK_KEY_equal: case GDK_KEY_plus: return TKey::keyPlus;
    case GDK_KEY_comma: case GDK_KEY_less: return TKey::keyComma;
    case GDK_KEY_minus: case GDK_KEY_underscore: return TKey::keyMinus;
    case GDK_KEY_period: case GDK_KEY_greater: return TKey::keyPeriod;
    default: return TKey::keyNone;
  }
}

// The keyval of the key without Shift, Ctrl, Alt and Caps Lock (Num Lock kept), so that the
// key's identity does not change with the modifiers.
guint BaseKeyval(const GdkEventKey* e) {
  guint keyval = e->keyval;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(e->window));
  gdk_keymap_translate_keyboard_state(keymap, e->hardware_keycode,
                                      static_cast<GdkModifierType>(e->state & GDK_MOD2_MASK), e->group,
                                      &keyval, nullptr, nullptr, nullptr);
  return keyval;
}

// The text a key press types, with Ctrl+letter giving the control characters 1..26.
std::string KeyPressText(const GdkEventKey* e) {
  uint32_t c = gdk_keyval_to_unicode(e->keyval);
  if (e->keyval == GDK_KEY_ISO_Left_Tab) c = 9;
  if (e->keyval == GDK_KEY_KP_Enter || e->keyval == GDK_KEY_Return) c = 13;
  if (e->state & GDK_CONTROL_MASK) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      c = (c & 0x1F);
    else if (c == '[')
      c = 27;
    else if (c == '\\')
      c = 28;
    else if (c == ']')
      c = 29;
    else if (c >= 32 && c != 127)
      c = 0;
  }
  return c ? UnicodeToUTF8(c) : std::string();
}

constexpr char LearnableChars[7] = {'[', ']', '\'', ';', '/', '`', '\\'};
constexpr TKey LearnableKeys[7] = {TKey::keyLeftBracket, TKey::keyRightBracket, TKey::keyApostrophe,
                                   TKey::keySemicolon, TKey::keySlash, TKey::keyBackQuote, TKey::keyBackSlash};

const char* CursorName(TMouseCursor c) {
  switch (c) {
    case TMouseCursor::mcStandard: return "default";
    case TMouseCursor::mcWait: return "wait";
    case TMouseCursor::mcText: return "text";
    case TMouseCursor::mcHand: return "pointer";
    case TMouseCursor::mcResizeVertical: case TMouseCursor::mcResizeTop: case TMouseCursor::mcResizeBottom:
      return "ns-resize";
    case TMouseCursor::mcResizeHorizontal: case TMouseCursor::mcResizeLeft: case TMouseCursor::mcResizeRight:
      return "ew-resize";
    case TMouseCursor::mcResizeTopLeft: case TMouseCursor::mcResizeBottomRight: return "nwse-resize";
    case TMouseCursor::mcResizeTopRight: case TMouseCursor::mcResizeBottomLeft: return "nesw-resize";
    default: return nullptr;
  }
}

void ScheduleAppActiveCheck();

}  // namespace

void KeepNativeException(std::exception_ptr e) {
  if (!GNativeException) GNativeException = std::move(e);
}

// --- Native window state ---

struct TNativeWindow {
  TOstrelWindowBase* W = nullptr;
  GtkWidget* Toplevel = nullptr;
  GtkWidget* Box = nullptr;
  GtkWidget* Area = nullptr;
  GtkWidget* MenuBar = nullptr;
  XVisualInfo* Visual = nullptr;
  GLXFBConfig Config = nullptr;
  GLXContext Context = nullptr;
  ::Window XWin = 0;
  bool InClose = false;
  // Hardware keycodes learned for the punctuation keys (-1: not learned); kept across reopen.
  int LearnedKeys[7] = {-1, -1, -1, -1, -1, -1, -1};
  std::vector<guint> PendingClicks;

  // Events reach the window only while it is in the open list (not while it opens or closes).
  bool Active() const {
    if (!W || InClose) return false;
    TOstrelApplication* app = Application();
    return app && app->FindWindow(W) >= 0;
  }
  TVector2 BottomUp(double x, double y) const {
    return TVector2(static_cast<float>(std::floor(x)),
                    static_cast<float>(W->RealHeight() - 1 - std::floor(y)));
  }

  TKey KeyOfEvent(const GdkEventKey* e) const {
    TKey k = KeyFromKeyval(BaseKeyval(e));
    if (k != TKey::keyNone) return k;
    for (int i = 0; i < 7; ++i)
      if (LearnedKeys[i] == e->hardware_keycode) return LearnableKeys[i];
    return TKey::keyNone;
  }

  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* n = static_cast<TNativeWindow*>(data);
    if (!n->Active()) return FALSE;
    TKey k = n->KeyOfEvent(e);
    // Keys with Alt (except F10) stay with the toolkit: menu mnemonics.
    if ((e->state & GDK_MOD1_MASK) && k != TKey::keyF10) return FALSE;
    std::string s = KeyPressText(e);
    if (k == TKey::keyNone && s.size() == 1)
      for (int i = 0; i < 7; ++i)
        if (s[0] == LearnableChars[i]) {
          k = LearnableKeys[i];
          n->LearnedKeys[i] = e->hardware_keycode;
          break;
        }
    if (k == TKey::keyDelete && s.empty()) s.assign(1, static_cast<char>(127));
    if (k != TKey::keyNone || !s.empty()) Guarded([&] { n->W->DoKeyDown(k, s); });
    return TRUE;
  }

  static gboolean OnKeyRelease(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* n = static_cast<TNativeWindow*>(data);
    if (!n->Active()) return FALSE;
    TKey k = n->KeyOfEvent(e);
    if (k != TKey::keyNone) Guarded([&] { n->W->DoKeyUp(k); });
    return TRUE;
  }

  static gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* n = static_cast<TNativeWindow*>(data);
    if (!n->Active()) return FALSE;
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;
    TOstrelMouseButton b;
    switch (e->button) {
      case 1: b = TOstrelMouseButton::buttonLeft; break;
      case 2: b = TOstrelMouseButton::buttonMiddle; break;
      case 3: b = TOstrelMouseButton::buttonRight; break;
      default: return FALSE;
    }
    TVector2 p = n->BottomUp(e->x, e->y);
    Guarded([&] {
      if (e->type == GDK_BUTTON_PRESS)
        n->W->DoMouseDown(p, b, 0);
      else
        n->W->DoMouseUp(p, b, 0, true);
    });
    return TRUE;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    auto* n = static_cast<TNativeWindow*>(data);
    if (!n->Active()) return FALSE;
    TVector2 p = n->BottomUp(e->x, e->y);
    Guarded([&] { n->W->DoMotion(InputMotion(n->W->MousePosition(), p, n->W->MousePressed(), 0)); });
    return TRUE;
  }

  static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
    auto* n = static_cast<TNativeWindow*>(data);
    if (!n->Active()) return FALSE;
    float scroll = 0;
    bool vertical = true;
    switch (e->direction) {
      case GDK_SCROLL_UP: scroll = 1; break;
      case GDK_SCROLL_DOWN: scroll = -1; break;
      case GDK_SCROLL_LEFT: scroll = 1; vertical = false; break;
      case GDK_SCROLL_RIGHT: scroll = -1; vertical = false; break;
      case GDK_SCROLL_SMOOTH:
        if (e->delta_y != 0) scroll = static_cast<float>(-e->delta_y);
        else { scroll = static_cast<float>(-e->delta_x); vertical = false; }
        break;
    }
    if (scroll != 0) Guarded([&] { n->W->DoMouseWheel(scroll, vertical); });
    return TRUE;
  }

  static void OnSizeAllocate(GtkWidget*, GdkRectangle* a, gpointer data) {
    auto* n = static_cast<TNativeWindow*>(data);
    if (!n->Active()) return;
    Guarded([&] { n->W->DoResize(a->width, a->height, false); });
  }

  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* n = static_cast<TNativeWindow*>(data);
    if (!n->Active()) return FALSE;
    GdkWindow* gw = gtk_widget_get_window(n->Area);
    if (gw) {
      int x = 0, y = 0;
      gdk_window_get_origin(gw, &x, &y);
      n->W->FLeft = x;
      n->W->FTop = y;
    }
    Guarded([&] { n->W->DoResize(n->W->RealWidth(), n->W->RealHeight(), false); });
    return FALSE;
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* n = static_cast<TNativeWindow*>(data);
    if (n->Active()) Guarded([&] { n->W->DoCloseQuery(); });
    return TRUE;
  }

  static gboolean OnFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* n = static_cast<TNativeWindow*>(data);
    if (n->Active()) Guarded([&] { n->W->ReleaseAllKeysAndMouse(); });
    ScheduleAppActiveCheck();
    return FALSE;
  }

  static gboolean OnFocusIn(GtkWidget*, GdkEventFocus*, gpointer) {
    ScheduleAppActiveCheck();
    return FALSE;
  }

  static gboolean OnDraw(GtkWidget*, cairo_t*, gpointer data) {
    auto* n = static_cast<TNativeWindow*>(data);
    if (n->Active()) n->W->Invalidate();
    return TRUE;
  }

  static void OnMenuShow(GtkWidget*, gpointer data) {
    auto* n = static_cast<TNativeWindow*>(data);
    if (!n->Active()) return;
    Guarded([&] {
      n->W->ReleaseAllKeysAndMouse();
      n->W->Fps().SkipNextFrameTime();
    });
  }

  struct TDeferredClick {
    TNativeWindow* N;
    int32_t SmallId;
    guint Source = 0;
  };

  static gboolean DeferredClick(gpointer data) {
    auto* d = static_cast<TDeferredClick*>(data);
    TNativeWindow* n = d->N;
    auto& p = n->PendingClicks;
    for (size_t i = 0; i < p.size(); ++i)
      if (p[i] == d->Source) {
        p.erase(p.begin() + static_cast<long>(i));
        break;
      }
    if (n->Active()) Guarded([&] { n->W->DoMenuClick(MenuItemFromSmallId(d->SmallId)); });
    return G_SOURCE_REMOVE;
  }

  static void OnMenuActivate(GtkMenuItem* widget, gpointer data) {
    auto* n = static_cast<TNativeWindow*>(g_object_get_data(G_OBJECT(widget), "ostrel-window"));
    int32_t smallId = GPOINTER_TO_INT(data);
    if (!n || !n->Active()) return;
    // The check mark shows the model's state; the click itself decides about changing it.
    if (GTK_IS_CHECK_MENU_ITEM(widget)) {
      Guarded([&] {
        auto* item = dynamic_cast<TMenuItemChecked*>(MenuItemFromSmallId(smallId));
        if (item) {
          g_signal_handlers_block_by_func(widget, reinterpret_cast<gpointer>(&OnMenuActivate), data);
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->Checked());
          g_signal_handlers_unblock_by_func(widget, reinterpret_cast<gpointer>(&OnMenuActivate), data);
        }
      });
    }
    // Deferred: the menu may be rebuilt by the click, never while the toolkit is inside it.
    auto* d = new TDeferredClick{n, smallId};
    d->Source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &DeferredClick, d,
                                [](gpointer p) { delete static_cast<TDeferredClick*>(p); });
    n->PendingClicks.push_back(d->Source);
  }

  GtkWidget* BuildMenu(TMenu* menu, bool menuBar, bool allowEnabled) {
    GtkWidget* shell = menuBar ? gtk_menu_bar_new() : gtk_menu_new();
    for (int32_t i = 0; i < menu->Count(); ++i) {
      TMenuEntry* e = menu->Entries(i);
      GtkWidget* w = nullptr;
      if (auto* item = dynamic_cast<TMenuItem*>(e)) {
        auto* checked = dynamic_cast<TMenuItemChecked*>(item);
        if (checked) {
          w = gtk_check_menu_item_new();
          gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(w), dynamic_cast<TMenuItemRadio*>(item) != nullptr);
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked->Checked());
        } else {
          w = gtk_menu_item_new();
        }
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        GtkWidget* label = gtk_label_new_with_mnemonic(item->Caption.c_str());
        gtk_label_set_mnemonic_widget(GTK_LABEL(label), w);
        gtk_widget_set_halign(label, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        std::string shortcut;
        if (item->ShortcutText(shortcut)) {
          GtkWidget* accel = gtk_label_new(shortcut.c_str());
          gtk_style_context_add_class(gtk_widget_get_style_context(accel), "accelerator");
          gtk_widget_set_halign(accel, GTK_ALIGN_END);
          gtk_box_pack_end(GTK_BOX(box), accel, FALSE, FALSE, 0);
        }
        gtk_container_add(GTK_CONTAINER(w), box);
        gtk_widget_set_sensitive(w, allowEnabled && item->Enabled());
        g_object_set_data(G_OBJECT(w), "ostrel-window", this);
        g_signal_connect(w, "activate", G_CALLBACK(&OnMenuActivate), GINT_TO_POINTER(item->SmallId()));
      } else if (dynamic_cast<TMenuSeparator*>(e)) {
        if (menuBar) continue;
        w = gtk_separator_menu_item_new();
      } else if (auto* sub = dynamic_cast<TMenu*>(e)) {
        w = gtk_menu_item_new_with_mnemonic(sub->Caption.c_str());
        GtkWidget* popup = BuildMenu(sub, false, true);
        g_signal_connect(popup, "show", G_CALLBACK(&OnMenuShow), this);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), popup);
        gtk_widget_set_sensitive(w, allowEnabled && sub->Enabled());
      } else {
        gtk_widget_destroy(shell);
        throw EInternalError("Not implemented TMenuEntry subclass");
      }
      e->Handle = w;
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
    }
    menu->Handle = shell;
    return shell;
  }

  void CancelPendingClicks() {
    std::vector<guint> p;
    p.swap(PendingClicks);
    for (guint s : p) g_source_remove(s);
  }
};

void TOstrelWindowBase::TNativeDeleter::operator()(TNativeWindow* n) const {
  if (n) n->CancelPendingClicks();
  delete n;
}

namespace {

guint GAppActiveSource = 0;

gboolean AppActiveCheck(gpointer) {
  GAppActiveSource = 0;
  TOstrelApplication* app = Application();
  if (!app) return G_SOURCE_REMOVE;
  bool active = false;
  for (int32_t i = 0; i < app->OpenWindowsCount(); ++i)
    if (auto* top = static_cast<GtkWindow*>(app->OpenWindows(i)->NativeWindow()))
      if (gtk_window_is_active(top)) active = true;
  if (active != app->AppActive) Guarded([&] { app->SetAppActive(active); });
  return G_SOURCE_REMOVE;
}

void ScheduleAppActiveCheck() {
  if (!GAppActiveSource) GAppActiveSource = g_idle_add(&AppActiveCheck, nullptr);
}

// Runs every pending native event (the window's own events are ignored while it is not
// in the open list yet).
void FlushNativeEvents() {
  XSync(XDisplay(), False);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// Whether the drawing widget's X window is viewable: it and every window above it, up to the
// root, are mapped (a window manager maps its frame around the toplevel after the toplevel).
bool AreaViewable(const TNativeWindow* n) {
  XWindowAttributes attributes{};
  return n->XWin && XGetWindowAttributes(XDisplay(), n->XWin, &attributes) && attributes.map_state == IsViewable;
}

// Shows the window and waits (at most 2 seconds) until the drawing widget is mapped and has
// its size; with `onScreen` also until the toplevel is mapped on the screen and the drawing
// widget is viewable there (a window manager maps the toplevel, then its frame), so that
// what is drawn into it stays.
void ShowAndWaitForMap(TNativeWindow* n, bool onScreen) {
  gtk_widget_show_all(n->Toplevel);
  gtk_window_present(GTK_WINDOW(n->Toplevel));
  const gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  for (;;) {
    FlushNativeEvents();
    if (gtk_widget_get_mapped(n->Area) && gtk_widget_get_allocated_width(n->Area) > 1) {
      GdkWindow* top = gtk_widget_get_window(n->Toplevel);
      if (!onScreen || (top && !(gdk_window_get_state(top) & GDK_WINDOW_STATE_WITHDRAWN) && AreaViewable(n))) break;
    }
    if (g_get_monotonic_time() > deadline) break;
    g_usleep(1000);
  }
}

// Gives the drawing widget a new X window of this visual (what was drawn into the old one
// goes with it), mapped again when it was.
void ChangeAreaVisual(TNativeWindow* n, const XVisualInfo& vi) {
  GdkVisual* visual = gdk_x11_screen_lookup_visual(gdk_screen_get_default(), vi.visualid);
  Check(visual != nullptr, "The chosen OpenGL visual is not known to GDK");
  const bool mapped = gtk_widget_get_mapped(n->Area);
  gtk_widget_unrealize(n->Area);
  gtk_widget_set_visual(n->Area, visual);
  gtk_widget_realize(n->Area);
  GdkWindow* gw = gtk_widget_get_window(n->Area);
  Check(gw != nullptr && gdk_window_ensure_native(gw), "Creating the native drawing window failed");
  n->XWin = gdk_x11_window_get_xid(gw);
  if (mapped) gtk_widget_map(n->Area);
}

// The bit position and width of a visual's colour mask.
struct TMaskBits {
  int Shift = 0, Bits = 0;
  explicit TMaskBits(unsigned long mask) {
    if (!mask) return;
    while (!(mask & 1)) {
      mask >>= 1;
      ++Shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++Bits;
    }
  }
  // An 8-bit component scaled to the mask's width, as a framebuffer of that width stores it.
  unsigned long Pixel(uint8_t value) const {
    const unsigned long top = (1ul << Bits) - 1;
    return ((value * top + 127) / 255) << Shift;
  }
};

// A colour component as an 8-bit framebuffer stores it.
uint8_t ColorByte(float value) {
  return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

// Puts the first picture on the drawing widget's X window with core X11 requests (no
// OpenGL): one image of the whole widget, the background around the picture. False when
// the picture or the visual cannot be drawn so (nothing was put then).
bool PutFirstPicture(TNativeWindow* n, int width, int height, const TOstrelWindowBase::TFirstPicture& p) {
  const TOstrelImage* image = p.Image;
  if (!image || width <= 0 || height <= 0 || image->Depth() != 1) return false;
  const bool rgb = &image->ClassInfo() == &TRGBImage::StaticClass();
  const bool gray = &image->ClassInfo() == &TGrayscaleImage::StaticClass();
  const XVisualInfo* vi = n->Visual;
  if ((!rgb && !gray) || !vi || vi->c_class != TrueColor) return false;
  Display* dpy = XDisplay();
  XImage* x = XCreateImage(dpy, vi->visual, static_cast<unsigned>(vi->depth), ZPixmap, 0, nullptr,
                           static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (!x) return false;
  x->data = static_cast<char*>(std::malloc(size_t(x->bytes_per_line) * size_t(height)));
  if (!x->data) {
    XDestroyImage(x);
    return false;
  }
  const TMaskBits r(vi->red_mask), g(vi->green_mask), b(vi->blue_mask);
  const auto pixel = [&](uint8_t red, uint8_t green, uint8_t blue) { return r.Pixel(red) | g.Pixel(green) | b.Pixel(blue); };
  // 32 bits per pixel are written as this machine's words (Xlib reorders them for the server).
  const bool words = x->bits_per_pixel == 32;
  if (words) x->byte_order = (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) ? LSBFirst : MSBFirst;
  const auto put = [&](int col, int row, unsigned long value) {
    if (words)
      reinterpret_cast<uint32_t*>(x->data + size_t(row) * x->bytes_per_line)[col] = static_cast<uint32_t>(value);
    else
      XPutPixel(x, col, row, value);
  };
  const unsigned long background =
      pixel(ColorByte(p.Background.Data[0]), ColorByte(p.Background.Data[1]), ColorByte(p.Background.Data[2]));
  const int64_t w = image->Width(), h = image->Height();
  for (int row = 0; row < height; ++row) {
    // Window rows run downwards, image rows upwards from the picture's bottom.
    const int64_t y = int64_t(height) - 1 - row - p.Bottom;
    const bool inRow = y >= 0 && y < h;
    const uint8_t* src = inRow ? static_cast<const uint8_t*>(image->RowPtr(static_cast<uint32_t>(y))) : nullptr;
    for (int col = 0; col < width; ++col) {
      const int64_t xi = int64_t(col) - p.Left;
      if (!inRow || xi < 0 || xi >= w) {
        put(col, row, background);
      } else if (rgb) {
        const uint8_t* c = src + 3 * xi;
        put(col, row, pixel(c[0], c[1], c[2]));
      } else {
        put(col, row, pixel(src[xi], src[xi], src[xi]));
      }
    }
  }
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  GC gc = XCreateGC(dpy, n->XWin, 0, nullptr);
  XPutImage(dpy, n->XWin, gc, x, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFreeGC(dpy, gc);
  // Waits for the server to take it (and for any error).
  const bool ok = gdk_x11_display_error_trap_pop(gd) == 0;
  XDestroyImage(x);
  return ok;
}

}  // namespace

std::unique_ptr<TGLContextProvider> TOstrelWindowBase::CreateGLContextProvider() {
  return std::make_unique<TGlxProvider>();
}

void* TOstrelWindowBase::NativeWindow() const { return FNative ? FNative->Toplevel : nullptr; }
void* TOstrelWindowBase::NativeDrawingArea() const { return FNative ? FNative->Area : nullptr; }
unsigned long TOstrelWindowBase::NativeXWindow() const { return FNative ? FNative->XWin : 0; }

namespace {

// The OpenGL configuration for the window's request; with `visual`, one of that visual when
// there is one.
TGlxProvider& ChooseWindowConfig(TOstrelWindowBase& w, std::unique_ptr<TGLContextProvider>& provider,
                                 VisualID visual) {
  auto* glx = dynamic_cast<TGlxProvider*>(provider.get());
  if (glx) glx->PreferredVisual = visual;
  ChooseGLConfig(w.BufferRequest(), *provider);
  if (!glx) throw EInternalError("The OpenGL configuration provider cannot make a native window");
  return *glx;
}

XVisualInfo* CheckedVisual(XVisualInfo* vi) {
  Check(vi != nullptr, "glXGetVisualFromFBConfig failed");
  if (vi->c_class != TrueColor && vi->c_class != DirectColor) {
    XFree(vi);
    throw EGLContextNotPossible("This device is paletted ! Bad display settings !");
  }
  return vi;
}

}  // namespace

void TOstrelWindowBase::OpenBackend() {
  TOstrelApplication* app = Application();
  if (!FNative) {
    FNative.reset(new TNativeWindow());
    FNative->W = this;
  }
  TNativeWindow* n = FNative.get();
  Application()->EnsureNativeStarted();
  Display* dpy = XDisplay();
  // A first picture goes on the screen before the OpenGL driver is needed: the drawing
  // widget takes the screen's own visual, and the configuration chosen afterwards is one of
  // that visual when there is one.
  FFirstPictureShown = false;
  TFirstPicture picture;
  const bool shownEarly = Visible && !FFullScreen && OnFirstPicture && OnFirstPicture(FWidth, FHeight, picture);
  if (shownEarly) {
    XVisualInfo screenVisual{};
    screenVisual.visualid = XVisualIDFromVisual(DefaultVisual(dpy, XScreenNumber()));
    int count = 0;
    n->Visual = XGetVisualInfo(dpy, VisualIDMask, &screenVisual, &count);
    Check(n->Visual != nullptr, "The screen's visual is not known");
  } else {
    FProvider = CreateGLContextProvider();
    n->Config = ChooseWindowConfig(*this, FProvider, 0).Config;
    n->Visual = CheckedVisual(glXGetVisualFromFBConfig(dpy, n->Config));
  }

  // The toplevel with an optional menu bar above the drawing widget.
  n->Toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* top = GTK_WINDOW(n->Toplevel);
  gtk_window_set_title(top, WholeCaption().c_str());
  gtk_window_set_gravity(top, GDK_GRAVITY_STATIC);
  n->Box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(n->Toplevel), n->Box);
  n->Area = gtk_drawing_area_new();
  GdkVisual* visual = gdk_x11_screen_lookup_visual(gdk_screen_get_default(), n->Visual->visualid);
  Check(visual != nullptr, "The chosen OpenGL visual is not known to GDK");
  gtk_widget_set_visual(n->Area, visual);
  gtk_widget_set_app_paintable(n->Area, TRUE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(n->Area, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_add_events(n->Area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_SCROLL_MASK);
  gtk_widget_set_can_focus(n->Toplevel, TRUE);
  gtk_box_pack_end(GTK_BOX(n->Box), n->Area, TRUE, TRUE, 0);

  MenuInitialize();
  int menuHeight = 0;
  if (n->MenuBar) {
    gtk_widget_show_all(n->MenuBar);
    gtk_widget_get_preferred_height(n->MenuBar, nullptr, &menuHeight);
  }

  int32_t sw = app->ScreenWidth(), sh = app->ScreenHeight();
  if (FFullScreen) {
    gtk_window_set_decorated(top, FALSE);
    gtk_widget_set_size_request(n->Area, sw, std::max(1, sh - menuHeight));
    gtk_window_move(top, 0, 0);
    gtk_window_fullscreen(top);
    FLeft = 0;
    FTop = menuHeight;
  } else {
    gtk_widget_set_size_request(n->Area, FWidth, FHeight);
    gtk_window_move(top, FLeft, FTop - menuHeight);
    if (ResizeAllowed != TResizeAllowed::raAllowed) gtk_window_set_resizable(top, FALSE);
    GdkGeometry hints{};
    hints.min_width = MinWidth;
    hints.min_height = MinHeight + menuHeight;
    hints.max_width = MaxWidth;
    hints.max_height = MaxHeight + menuHeight;
    gtk_window_set_geometry_hints(top, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }

  g_signal_connect(n->Toplevel, "key-press-event", G_CALLBACK(&TNativeWindow::OnKeyPress), n);
  g_signal_connect(n->Toplevel, "key-release-event", G_CALLBACK(&TNativeWindow::OnKeyRelease), n);
  g_signal_connect(n->Toplevel, "delete-event", G_CALLBACK(&TNativeWindow::OnDelete), n);
  g_signal_connect(n->Toplevel, "configure-event", G_CALLBACK(&TNativeWindow::OnConfigure), n);
  g_signal_connect(n->Toplevel, "focus-out-event", G_CALLBACK(&TNativeWindow::OnFocusOut), n);
  g_signal_connect(n->Toplevel, "focus-in-event", G_CALLBACK(&TNativeWindow::OnFocusIn), n);
  g_signal_connect(n->Area, "button-press-event", G_CALLBACK(&TNativeWindow::OnButton), n);
  g_signal_connect(n->Area, "button-release-event", G_CALLBACK(&TNativeWindow::OnButton), n);
  g_signal_connect(n->Area, "motion-notify-event", G_CALLBACK(&TNativeWindow::OnMotion), n);
  g_signal_connect(n->Area, "scroll-event", G_CALLBACK(&TNativeWindow::OnScroll), n);
  g_signal_connect(n->Area, "size-allocate", G_CALLBACK(&TNativeWindow::OnSizeAllocate), n);
  g_signal_connect(n->Area, "draw", G_CALLBACK(&TNativeWindow::OnDraw), n);

  gtk_widget_show(n->Area);
  gtk_widget_show(n->Box);
  gtk_widget_realize(n->Area);
  GdkWindow* gw = gtk_widget_get_window(n->Area);
  Check(gw != nullptr && gdk_window_ensure_native(gw), "Creating the native drawing window failed");
  n->XWin = gdk_x11_window_get_xid(gw);

  if (shownEarly) {
    // The window is shown first (it is in the open list only later, so its events until then
    // are not reported); the picture is asked for again with the size it got.
    ShowAndWaitForMap(n, true);
    if (gtk_widget_get_mapped(n->Area)) {
      const int width = gtk_widget_get_allocated_width(n->Area), height = gtk_widget_get_allocated_height(n->Area);
      picture = TFirstPicture();
      if (OnFirstPicture(width, height, picture)) FFirstPictureShown = PutFirstPicture(n, width, height, picture);
    }
    FProvider = CreateGLContextProvider();
    n->Config = ChooseWindowConfig(*this, FProvider, n->Visual->visualid).Config;
    XVisualInfo* vi = CheckedVisual(glXGetVisualFromFBConfig(dpy, n->Config));
    if (vi->visualid != n->Visual->visualid) {
      // No configuration of the screen's visual fits the request: a window of the chosen one.
      XFree(n->Visual);
      n->Visual = vi;
      ChangeAreaVisual(n, *n->Visual);
      gw = gtk_widget_get_window(n->Area);
    } else {
      XFree(vi);
    }
  }

  // The OpenGL context, sharing objects with the first open window.
  GLXContext share = nullptr;
  if (app->OpenWindowsCount() > 0 && app->OpenWindows(0)->FNative)
    share = app->OpenWindows(0)->FNative->Context;
  GdkDisplay* gd = gdk_window_get_display(gw);
  int screen = XScreenNumber();
  if (epoxy_has_glx_extension(dpy, screen, "GLX_ARB_create_context")) {
    bool profiles = epoxy_has_glx_extension(dpy, screen, "GLX_ARB_create_context_profile");
    static const int versions[][2] = {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {4, 1}, {4, 0},
                                      {3, 3}, {3, 2}, {3, 1}, {3, 0}};
    for (const auto& v : versions) {
      std::vector<int> ca = {GLX_CONTEXT_MAJOR_VERSION_ARB, v[0], GLX_CONTEXT_MINOR_VERSION_ARB, v[1]};
      if (profiles && (v[0] > 3 || v[1] >= 2))
        ca.insert(ca.end(), {GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB});
      ca.push_back(None);
      gdk_x11_display_error_trap_push(gd);
      GLXContext ctx = glXCreateContextAttribsARB(dpy, n->Config, share, True, ca.data());
      int error = gdk_x11_display_error_trap_pop(gd);
      if (error == 0 && ctx) {
        n->Context = ctx;
        LogLineFmt("GTK", "OpenGL context %d.%d created", {v[0], v[1]});
        break;
      }
      if (ctx) glXDestroyContext(dpy, ctx);
    }
  }
  if (!n->Context) {
    gdk_x11_display_error_trap_push(gd);
    n->Context = glXCreateNewContext(dpy, n->Config, GLX_RGBA_TYPE, share, True);
    if (gdk_x11_display_error_trap_pop(gd) != 0) n->Context = nullptr;
  }
  if (!n->Context) {
    gdk_x11_display_error_trap_push(gd);
    n->Context = glXCreateContext(dpy, n->Visual, share, True);
    if (gdk_x11_display_error_trap_pop(gd) != 0) n->Context = nullptr;
  }
  Check(n->Context != nullptr, Format("Creating the OpenGL context (glXCreateNewContext) on display \"%s\" failed",
                                      DisplayString(dpy)));

  GLDriverPreload().Finish();
  MakeCurrent();
  app->OpenWindowsAdd(this);

  if (Visible && !shownEarly) ShowAndWaitForMap(n, false);
  if (shownEarly && gtk_widget_get_mapped(n->Area)) {
    // What the events of the showing would have told.
    FlushNativeEvents();
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    FLeft = x;
    FTop = y;
    DoResize(gtk_widget_get_allocated_width(n->Area), gtk_widget_get_allocated_height(n->Area), false);
    Invalidate();
  }
  if (!Visible || !gtk_widget_get_mapped(n->Area)) {
    FRealWidth = FFullScreen ? sw : FWidth;
    FRealHeight = FFullScreen ? std::max(1, sh - menuHeight) : FHeight;
  }
  if (FFullScreen) DoResize(gtk_widget_get_allocated_width(n->Area), gtk_widget_get_allocated_height(n->Area), false);
  // Restores the widget's own minimum, so that the user can make the window smaller.
  if (!FFullScreen && ResizeAllowed == TResizeAllowed::raAllowed) gtk_widget_set_size_request(n->Area, 1, 1);

  GdkSeat* seat = gdk_display_get_default_seat(gd);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer) {
    double x = 0, y = 0;
    gdk_window_get_device_position_double(gw, pointer, &x, &y, nullptr);
    FMousePosition = n->BottomUp(x, y);
  }
  double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
  Dpi = dpi > 0 ? static_cast<float>(dpi) : 96.0f;
  LogLineFmt("GTK", "Dots (pixels) per inch is %f (%f * default %f)", {Dpi, Dpi / 96.0f, 96.0f});
  SetInternalCursor(FCursor);
}

void TOstrelWindowBase::CloseBackend() {
  TNativeWindow* n = FNative.get();
  FProvider.reset();
  if (!n) return;
  n->InClose = true;
  n->CancelPendingClicks();
  if (n->Context) {
    Display* dpy = XDisplay();
    if (glXGetCurrentContext() == n->Context && !glXMakeCurrent(dpy, None, nullptr))
      LogWarning("GTK", "Deactivating current OpenGL rendering context (glXMakeCurrent(..., NULL)) failed.");
    glXDestroyContext(dpy, n->Context);
    n->Context = nullptr;
  }
  if (FMenuBuilt) {
    FMenuBuilt = false;
    FMenuRebuildPending = false;
    if (FMainMenu) FMainMenu->ClearHandles();
  }
  if (n->Toplevel) gtk_widget_destroy(n->Toplevel);
  n->Toplevel = n->Box = n->Area = n->MenuBar = nullptr;
  n->XWin = 0;
  if (n->Visual) XFree(n->Visual);
  n->Visual = nullptr;
  n->Config = nullptr;
  n->InClose = false;
}

void TOstrelWindowBase::SetCaption(TCaptionPart part, const std::string& value) {
  FCaption[static_cast<int>(part)] = value;
  if (FNative && FNative->Toplevel) gtk_window_set_title(GTK_WINDOW(FNative->Toplevel), WholeCaption().c_str());
}

void TOstrelWindowBase::SetInternalCursor(TMouseCursor value) {
  FCursor = value;
  if (!FNative || !FNative->Area) return;
  GdkWindow* gw = gtk_widget_get_window(FNative->Area);
  if (!gw) return;
  GdkDisplay* d = gdk_window_get_display(gw);
  GdkCursor* cursor = nullptr;
  if (value == TMouseCursor::mcNone || value == TMouseCursor::mcForceNone)
    cursor = gdk_cursor_new_for_display(d, GDK_BLANK_CURSOR);
  else if (const char* name = CursorName(value))
    cursor = gdk_cursor_new_from_name(d, name);
  gdk_window_set_cursor(gw, cursor);
  if (cursor) g_object_unref(cursor);
}

void TOstrelWindowBase::SetMousePosition(const TVector2& value) {
  if (FClosed || !FNative || !FNative->Area) return;
  if (value.Data[0] == FMousePosition.Data[0] && value.Data[1] == FMousePosition.Data[1]) return;
  GdkWindow* gw = gtk_widget_get_window(FNative->Area);
  if (!gw) return;
  int ox = 0, oy = 0;
  gdk_window_get_origin(gw, &ox, &oy);
  int x = static_cast<int>(std::floor(value.Data[0]));
  int y = FRealHeight - 1 - static_cast<int>(std::floor(value.Data[1]));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) {
    LogWarning("Could not set mouse position: the display has no pointer device");
    return;
  }
  gdk_device_warp(pointer, gdk_window_get_screen(gw), ox + x, oy + y);
}

void TOstrelWindowBase::BackendMakeCurrent() {
  if (!FNative || !FNative->Context) return;
  Check(glXMakeCurrent(XDisplay(), FNative->XWin, FNative->Context), "glXMakeCurrent failed");
}

void TOstrelWindowBase::BackendSwapBuffers() {
  if (FNative && FNative->XWin) glXSwapBuffers(XDisplay(), FNative->XWin);
}

void TOstrelWindowBase::MenuInitialize() {
  if (FMenuBuilt || FClosed || !MainMenuVisible || !FMainMenu || !FNative || !FNative->Box) return;
  TNativeWindow* n = FNative.get();
  n->MenuBar = n->BuildMenu(FMainMenu, true, FMainMenu->Enabled());
  gtk_box_pack_start(GTK_BOX(n->Box), n->MenuBar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(n->Box), n->MenuBar, 0);
  if (gtk_widget_get_visible(n->Box)) gtk_widget_show_all(n->MenuBar);
  FMenuBuilt = true;
}

void TOstrelWindowBase::MenuFinalize() {
  if (!FMenuBuilt || FClosed || !MainMenuVisible || !FNative) return;
  FMenuBuilt = false;
  FMenuRebuildPending = false;
  if (FNative->MenuBar) gtk_widget_destroy(FNative->MenuBar);
  FNative->MenuBar = nullptr;
  if (FMainMenu) FMainMenu->ClearHandles();
}

// --- Application side ---

void TOstrelApplication::SetDisplayName(const std::string& name) {
  if (GNativeStarted && !name.empty()) {
    GdkDisplay* current = gdk_display_get_default();
    if (!current || name != gdk_display_get_name(current)) {
      GdkDisplay* d = gdk_display_open(name.c_str());
      Check(d != nullptr, Format("Cannot open the X display \"%s\"", name));
      gdk_display_manager_set_default_display(gdk_display_manager_get(), d);
    }
  }
  FDisplayName = name;
}

void TOstrelApplication::PreloadOpenGLDriver() {
  if (GNativeStarted) return;
  // Before any other Xlib call: the display connections are used from two threads.
  XInitThreads();
  // GTK first, while this is the only thread (see EnsureNativeStarted), which starts the
  // load as soon as the display is open: the rest of GTK's start (settings, theme, fonts,
  // the window) runs beside it.
  FStartWithoutGdkGL = true;
  EnsureNativeStarted();
  FStartWithoutGdkGL = false;
}

void TOstrelApplication::EnsureNativeStarted() {
  if (GNativeStarted) {
    ApplyNativeSettings();
    return;
  }
  // Numbers must keep printing with '.': GTK must not switch the process locale.
  gtk_disable_setlocale();
  gdk_set_allowed_backends("x11");
  std::string display = !FDisplayName.empty() ? FDisplayName : GetEnvironmentVariable("DISPLAY");
  // The program's own name: GTK takes it for WM_CLASS and for the titles of dialogs.
  const std::string name = ApplicationProperties()->ApplicationName();
  std::vector<std::string> args = {name.empty() ? std::string("ostrel") : name};
  if (!FDisplayName.empty()) args.insert(args.end(), {"--display", FDisplayName});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  char** argvp = argv.data();
  // GDK probes the OpenGL visuals for its own GL areas when the display opens, which loads
  // the OpenGL driver inside gtk_init. The windows here make their contexts themselves, so
  // when the driver is to load on a thread of its own (PreloadOpenGLDriver, which runs before
  // any other thread exists, as changing the environment needs) GDK's probe is turned off
  // while GTK starts (unless the user set GDK_GL), and the environment is given back.
  const bool probeOff = FStartWithoutGdkGL && g_getenv("GDK_GL") == nullptr;
  if (probeOff) g_setenv("GDK_GL", "disable", TRUE);
  const gboolean started = gtk_init_check(&argc, &argvp);
  if (probeOff) g_unsetenv("GDK_GL");
  Check(started,
        display.empty() ? std::string("Cannot open the X display: DISPLAY is not set (GTK could not be initialized)")
                        : Format("Cannot open the X display \"%s\" (GTK could not be initialized)", display));
  GNativeStarted = true;
  if (FStartWithoutGdkGL) {
    PreloadGLDriver(gdk_x11_display_get_xdisplay(gdk_display_get_default()));
    FontConfigPreload().Start([] { FcInit(); });
    // The settings (which load the theme) wait for the next call, so that the program can
    // start its own work first.
    return;
  }
  ApplyNativeSettings();
}

void TOstrelApplication::ApplyNativeSettings() {
  static bool applied = false;
  if (applied) return;
  applied = true;
  // F10 belongs to the window, not to the menu bar.
  g_object_set(gtk_settings_get_default(), "gtk-menu-bar-accel", "", nullptr);
}

namespace {

// The primary monitor's geometry, or its work area (without panels and docks).
GdkRectangle PrimaryMonitorRect(bool workArea) {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m) m = gdk_display_get_monitor(d, 0);
  GdkRectangle r{0, 0, 0, 0};
  if (m && workArea) gdk_monitor_get_workarea(m, &r);
  else if (m) gdk_monitor_get_geometry(m, &r);
  return r;
}

}  // namespace

int32_t TOstrelApplication::ScreenWidth() {
  if (DisplaySettingsChanged && VideoResize) return VideoResizeWidth;
  EnsureNativeStarted();
  return PrimaryMonitorRect(false).width;
}

int32_t TOstrelApplication::ScreenHeight() {
  if (DisplaySettingsChanged && VideoResize) return VideoResizeHeight;
  EnsureNativeStarted();
  return PrimaryMonitorRect(false).height;
}

void TOstrelApplication::ScreenWorkArea(int32_t& left, int32_t& top, int32_t& width, int32_t& height) {
  EnsureNativeStarted();
  const GdkRectangle r = PrimaryMonitorRect(true);
  left = r.x;
  top = r.y;
  width = r.width;
  height = r.height;
}

namespace {

// The frame extents the window manager asked last gave (valid once Known).
struct TFrameExtents {
  bool Known = false;
  int32_t Left = 0, Right = 0, Top = 0, Bottom = 0;
};
TFrameExtents GFrameExtents;

// How long the window manager may take to answer a frame-extents request.
constexpr gint64 FrameExtentsWait = 200 * 1000;

// Asks the window manager for the frame of a normal window (_NET_REQUEST_FRAME_EXTENTS on an
// unmapped window of our own, answered by its _NET_FRAME_EXTENTS property); false when it
// does not answer in time.
bool RequestFrameExtents(TFrameExtents& result) {
  Display* dpy = XDisplay();
  const ::Window root = RootWindow(dpy, XScreenNumber());
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const ::Window probe = XCreateWindow(dpy, root, 0, 0, 100, 100, 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWEventMask, &attributes);
  const Atom request = XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
  const Atom extents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
  const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  const Atom normal = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  XChangeProperty(dpy, probe, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&normal), 1);
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = probe;
  message.xclient.message_type = request;
  message.xclient.format = 32;
  XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
  XFlush(dpy);
  bool answered = false;
  const gint64 deadline = g_get_monotonic_time() + FrameExtentsWait;
  while (!answered) {
    XEvent event;
    while (!answered && XCheckTypedWindowEvent(dpy, probe, PropertyNotify, &event))
      answered = event.xproperty.atom == extents && event.xproperty.state == PropertyNewValue;
    if (answered) break;
    const gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) break;
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::max<gint64>(1, left / 1000)));
  }
  if (answered) {
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    answered = XGetWindowProperty(dpy, probe, extents, 0, 4, False, XA_CARDINAL, &actualType, &actualFormat, &count,
                                  &after, &data) == Success &&
               actualFormat == 32 && count == 4 && data;
    if (answered) {
      const long* v = reinterpret_cast<const long*>(data);
      const auto side = [](long value) { return static_cast<int32_t>(std::clamp<long>(value, 0, 1000)); };
      result.Left = side(v[0]);
      result.Right = side(v[1]);
      result.Top = side(v[2]);
      result.Bottom = side(v[3]);
    }
    if (data) XFree(data);
  }
  XDestroyWindow(dpy, probe);
  return gdk_x11_display_error_trap_pop(gd) == 0 && answered;
}

}  // namespace

void TOstrelApplication::WindowFrameExtents(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) {
  EnsureNativeStarted();
  if (!GFrameExtents.Known) {
    TFrameExtents e;
    GdkScreen* screen = gdk_screen_get_default();
    // Without a window manager that tells them (or when it does not answer) there is no frame
    // to leave room for; asked again next time.
    if (gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")) &&
        RequestFrameExtents(e)) {
      e.Known = true;
      GFrameExtents = e;
    }
  }
  left = GFrameExtents.Left;
  right = GFrameExtents.Right;
  top = GFrameExtents.Top;
  bottom = GFrameExtents.Bottom;
}

int32_t TOstrelWindowBase::MainMenuBarHeight() {
  if (!FMainMenu || !MainMenuVisible) return 0;
  if (FNative && FNative->MenuBar) {
    int h = 0;
    gtk_widget_get_preferred_height(FNative->MenuBar, nullptr, &h);
    return h;
  }
  Application()->EnsureNativeStarted();
  // A throw-away menu bar of the same entries, measured in a window that is never shown.
  TNativeWindow probe;
  probe.W = this;
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* bar = probe.BuildMenu(FMainMenu, true, FMainMenu->Enabled());
  gtk_container_add(GTK_CONTAINER(top), bar);
  gtk_widget_show_all(bar);
  int h = 0;
  gtk_widget_get_preferred_height(bar, nullptr, &h);
  FMainMenu->ClearHandles();
  // The probe (never shown, its items never reached) goes a moment later: taking its
  // widgets apart takes milliseconds that the window's first picture need not wait for.
  g_timeout_add_full(G_PRIORITY_LOW, 500, [](gpointer widget) -> gboolean {
    gtk_widget_destroy(GTK_WIDGET(widget));
    return G_SOURCE_REMOVE;
  }, top, nullptr);
  return h;
}

namespace {
TMessageBoxHook GPreviousHook;
bool GHookInstalled = false;

void GtkMessageBox(TMessageBoxKind kind, const std::string& text, const std::string& caption) {
  if (!GNativeStarted) {
    try {
      Application()->EnsureNativeStarted();
    } catch (...) {
    }
  }
  if (!GNativeStarted) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return;
  }
  GtkMessageType type = kind == TMessageBoxKind::mbError     ? GTK_MESSAGE_ERROR
                        : kind == TMessageBoxKind::mbWarning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
  TOstrelApplication* app = Application();
  GtkWindow* parent = nullptr;
  if (app && app->MainWindow()) parent = static_cast<GtkWindow*>(app->MainWindow()->NativeWindow());
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

bool GModeSaved = false;
SizeID GSavedSize = 0;
Rotation GSavedRotation = 0;
short GSavedRate = 0;
}  // namespace

bool NativeMessageYesNo(TOstrelWindowBase* window, const std::string& text) {
  Application()->EnsureNativeStarted();
  GtkWindow* parent = window ? static_cast<GtkWindow*>(window->NativeWindow()) : nullptr;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", text.c_str());
  int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return answer == GTK_RESPONSE_YES;
}

void TOstrelApplication::RegisterWindowClass() {
  SetAppActive(true);
  GPreviousHook = SetMessageBoxHook(&GtkMessageBox);
  GHookInstalled = true;
  // Edits copy and paste through the system clipboard while the application exists.
  RegisterClipboard(new TGtkClipboard());
}

void TOstrelApplication::UnregisterWindowClass() {
  GLDriverPreload().Finish();
  FontConfigPreload().Wait();
  if (GAppActiveSource) g_source_remove(GAppActiveSource);
  GAppActiveSource = 0;
  if (GHookInstalled) SetMessageBoxHook(GPreviousHook);
  GHookInstalled = false;
  GPreviousHook = nullptr;
  if (dynamic_cast<TGtkClipboard*>(Clipboard())) RegisterClipboard(nullptr);
}

bool TOstrelApplication::NativeEventsPending() { return GNativeStarted && g_main_context_pending(nullptr); }

void TOstrelApplication::NativeIterate(bool block) {
  if (!GNativeStarted) return;
  g_main_context_iteration(nullptr, block ? TRUE : FALSE);
}

void TOstrelApplication::RethrowNativeException() {
  if (!GNativeException) return;
  std::exception_ptr e = GNativeException;
  GNativeException = nullptr;
  std::rethrow_exception(e);
}

bool NativeTryVideoChange(TOstrelApplication* app) {
  app->EnsureNativeStarted();
  Display* dpy = XDisplay();
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(dpy, &eventBase, &errorBase)) return false;
  if (app->VideoColorBits != 0 && app->VideoColorBits != DefaultDepth(dpy, XScreenNumber())) return false;
  ::Window root = RootWindow(dpy, XScreenNumber());
  XRRScreenConfiguration* conf = XRRGetScreenInfo(dpy, root);
  if (!conf) return false;
  Rotation rotation = 0;
  SizeID current = XRRConfigCurrentConfiguration(conf, &rotation);
  short currentRate = XRRConfigCurrentRate(conf);
  int count = 0;
  XRRScreenSize* sizes = XRRConfigSizes(conf, &count);
  int target = current;
  if (app->VideoResize) {
    target = -1;
    for (int i = 0; i < count; ++i)
      if (sizes[i].width == app->VideoResizeWidth && sizes[i].height == app->VideoResizeHeight) target = i;
  }
  short rate = currentRate;
  bool ok = target >= 0;
  if (ok && app->VideoFrequency != 0) {
    int rateCount = 0;
    short* rates = XRRConfigRates(conf, target, &rateCount);
    ok = false;
    for (int i = 0; i < rateCount; ++i)
      if (rates[i] == app->VideoFrequency) ok = true;
    rate = static_cast<short>(app->VideoFrequency);
  }
  if (ok) {
    if (!GModeSaved) {
      GModeSaved = true;
      GSavedSize = current;
      GSavedRotation = rotation;
      GSavedRate = currentRate;
    }
    GdkDisplay* gd = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gd);
    Status status = XRRSetScreenConfigAndRate(dpy, conf, root, static_cast<SizeID>(target), rotation, rate, CurrentTime);
    ok = gdk_x11_display_error_trap_pop(gd) == 0 && status == RRSetConfigSuccess;
  }
  XRRFreeScreenConfigInfo(conf);
  return ok;
}

void NativeVideoReset(TOstrelApplication*) {
  if (!GModeSaved || !GNativeStarted) return;
  Display* dpy = XDisplay();
  ::Window root = RootWindow(dpy, XScreenNumber());
  XRRScreenConfiguration* conf = XRRGetScreenInfo(dpy, root);
  if (!conf) return;
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  XRRSetScreenConfigAndRate(dpy, conf, root, GSavedSize, GSavedRotation, GSavedRate, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(gd);
  XRRFreeScreenConfigInfo(conf);
}

}  // namespace ostrel
