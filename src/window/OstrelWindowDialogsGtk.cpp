// The GTK side of the window dialogs and the clipboard.
#include <gtk/gtk.h>

#include "window/OstrelWindow.h"
#include "window/OstrelWindowDialogs.h"

namespace ostrel {

namespace {

// A glob pattern that matches ASCII letters in either case ("*.png" -> "*.[pP][nN][gG]"),
// as file-dialog filters ignore case.
std::string CaseInsensitivePattern(const std::string& pattern) {
  std::string r;
  for (char c : pattern) {
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    // Only for an ASCII letter do the two forms differ. Digits, wildcards and the bytes of
    // non-ASCII characters are copied as they are.
    if (lower != upper) {
      r += '[';
      r += lower;
      r += upper;
      r += ']';
    } else {
      r += c;
    }
  }
  return r;
}

// The result is used as the dialog's transient parent; null gives a dialog without one.
GtkWindow* ParentOf(TOstrelWindowBase& window) {
  return window.Closed() ? nullptr : static_cast<GtkWindow*>(window.NativeWindow());
}

// Valid UTF-8 for `s`, invalid sequences replaced by U+FFFD.
std::string MakeValidUtf8(const char* s, gssize length) {
  // GLib returns a newly allocated string that must be freed here. A length of -1 means that the
  // text ends at its NUL.
  gchar* valid = g_utf8_make_valid(s, length);
  std::string r(valid);
  g_free(valid);
  return r;
}

// Keeps no state between calls: each one starts the toolkit if needed, builds a dialog, runs it in
// a nested main loop and destroys it. A failed start throws before any widget exists.
class TGtkDialogRunner : public TNativeDialogRunner {
public:
  bool RunFileDialog(TOstrelWindowBase& window, const TNativeFileDialogRequest& request,
                     std::string& fileName) override {
    Application()->EnsureNativeStarted();
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        request.Title.empty() ? nullptr : request.Title.c_str(), ParentOf(window),
        request.OpenDialog ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
        GTK_RESPONSE_CANCEL, request.OpenDialog ? "_Open" : "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, request.InitialDirectory.c_str());
    if (!request.OpenDialog) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      // GTK takes a suggested name only in save mode, and the file need not exist.
      gtk_file_chooser_set_current_name(chooser, request.FileName.c_str());
    }
    for (size_t i = 0; i < request.Filters.size(); ++i) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.Filters[i].Name.c_str());
      for (const std::string& p : request.Filters[i].Patterns)
        gtk_file_filter_add_pattern(filter, CaseInsensitivePattern(p).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
      // Selected only after it was added to the chooser. An index of -1 matches no filter.
      if (static_cast<int32_t>(i) == request.FilterIndex) gtk_file_chooser_set_filter(chooser, filter);
    }
    // Cancel, Escape and closing the dialog give other responses, which all count as not accepted.
    bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
    if (accepted) {
      gchar* name = gtk_file_chooser_get_filename(chooser);
      // A choice without a local file name is reported as not accepted, and fileName stays
      // untouched.
      accepted = name != nullptr;
      if (name) fileName = name;
      g_free(name);
    }
    // gtk_dialog_run leaves the dialog alive, so it is destroyed here on both outcomes, after the
    // choice has been read.
    gtk_widget_destroy(dialog);
    return accepted;
  }

  bool RunColorDialog(TOstrelWindowBase& window, uint8_t rgb[3]) override {
    Application()->EnsureNativeStarted();
    GtkWidget* dialog = gtk_color_chooser_dialog_new(nullptr, ParentOf(window));
    GtkColorChooser* chooser = GTK_COLOR_CHOOSER(dialog);
    gtk_color_chooser_set_use_alpha(chooser, FALSE);
    GdkRGBA color{rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, 1.0};
    gtk_color_chooser_set_rgba(chooser, &color);
    // The colour chooser's own button answers with OK, unlike the file dialog above, whose button
    // was given ACCEPT.
    bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (accepted) {
      gtk_color_chooser_get_rgba(chooser, &color);
      double c[3] = {color.red, color.green, color.blue};
      for (int i = 0; i < 3; ++i) {
        double v = c[i] * 255.0;
        // The limits come first so that the cast stays in range; adding 0.5 before truncation
        // rounds to nearest: 0.25 gives 63.75, then 64.25, then 64.
        rgb[i] = static_cast<uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : static_cast<int>(v + 0.5)));
      }
    }
    gtk_widget_destroy(dialog);
    return accepted;
  }
};

// Turns an exception from the start into false, which lets both clipboard functions fail silently.
bool StartToolkit() {
  try {
    Application()->EnsureNativeStarted();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

TNativeDialogRunner& GtkNativeDialogRunner() {
  // Created on the first call and kept until the program exits, so the returned reference stays
  // valid.
  static TGtkDialogRunner runner;
  return runner;
}

std::string NativeClipboardText() {
  if (!StartToolkit()) return "";
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Waits for the selection's owner in a nested main loop, so other events may be handled before
  // this returns. The text belongs to the caller and is freed below.
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  if (!text) return "";
  std::string r = MakeValidUtf8(text, -1);
  g_free(text);
  return r;
}

void SetNativeClipboardText(const std::string& value) {
  if (!StartToolkit()) return;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (value.empty()) {
    // Taking ownership and releasing it leaves the selection without owner: no text.
    gtk_clipboard_set_text(clipboard, "", 0);
    gtk_clipboard_clear(clipboard);
    return;
  }
  std::string valid = MakeValidUtf8(value.data(), static_cast<gssize>(value.size()));
  // The size is taken after the repair, as U+FFFD needs three bytes: "a" plus one invalid byte
  // grows from 2 to 4. GTK copies the text, so the local string may go.
  gtk_clipboard_set_text(clipboard, valid.c_str(), static_cast<gint>(valid.size()));
}

}  // namespace ostrel
