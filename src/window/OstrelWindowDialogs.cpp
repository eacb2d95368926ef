/*
 * Builds a native file or colour dialog request from program values, runs it and converts the
 * answer back. FileDialog turns the URL into a local name and calls NativeFileDialog, which has
 * MakeNativeFileDialogRequest prepare the request and passes it to the runner given by
 * NativeDialogRunner. ColorDialog takes the same route with bytes in place of floats. The caller's
 * value is written only after acceptance. The one piece of shared state is the runner pointer,
 * where null stands for the GTK runner.
 */
#include "window/OstrelWindowDialogs.h"

#include <memory>

#include "base/OstrelStringUtils.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelFileFilters.h"
#include "files/OstrelUriUtils.h"
#include "window/OstrelWindowModes.h"

namespace ostrel {

TNativeDialogRunner& GtkNativeDialogRunner();  // OstrelWindowDialogsGtk.cpp

namespace {
TNativeDialogRunner* GRunner = nullptr;

// Folds only A to Z, by adding 32, so the result does not depend on the locale and bytes of
// non-ASCII characters must match exactly.
bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}
}  // namespace

namespace {
// While a native dialog is up, an open window shows its last frame, paused and unclosable.
// The cover is drawn once at once, as the toolkit's nested loop does not run our renders.
std::unique_ptr<TGLModeFrozenScreen> FreezeWindow(TOstrelWindowBase& window) {
  if (window.Closed()) return nullptr;
  auto frozen = std::make_unique<TGLModeFrozenScreen>(&window);
  window.DoRender();
  return frozen;
}
}  // namespace

TNativeDialogRunner& NativeDialogRunner() { return GRunner ? *GRunner : GtkNativeDialogRunner(); }

// Passing the returned value back undoes the change, null included, so replacements can be nested.
TNativeDialogRunner* SetNativeDialogRunner(TNativeDialogRunner* runner) {
  TNativeDialogRunner* previous = GRunner;
  GRunner = runner;
  return previous;
}

TNativeFileDialogRequest MakeNativeFileDialogRequest(const std::string& title, const std::string& fileName,
                                                     bool openDialog, const TFileFilterList* fileFilters) {
  TNativeFileDialogRequest r;
  r.Title = title;
  r.OpenDialog = openDialog;
  r.FileName = ExtractFileName(fileName);
  std::string dir = ExtractFilePath(fileName);
  // The dummy name gives the path a file part for ExtractFilePath to strip: with the current
  // directory "/home", "pics/" becomes "/home/pics/dummy_file_name" and then "/home/pics/".
  r.InitialDirectory = dir.empty() ? IncludeTrailingPathDelimiter(GetCurrentDir())
                                   : ExtractFilePath(ExpandFileName(dir + "dummy_file_name"));
  if (!fileFilters) return r;
  for (int64_t i = 0; i < fileFilters->Count(); ++i) {
    const TFileFilter* f = (*fileFilters)[i];
    r.Filters.push_back({f->Name, f->Patterns().ToVector()});
  }
  if (r.Filters.empty()) return r;
  int32_t def = fileFilters->DefaultFilter;
  r.FilterIndex = def >= 0 && def < static_cast<int32_t>(r.Filters.size()) ? def : 0;
  if (!openDialog) {
    std::string ext = ExtractFileExt(r.FileName);
    // The extension includes its dot, so a name ending in a bare dot is left alone.
    if (ext.size() >= 2) {
      int32_t best = -1;
      for (size_t i = 0; i < r.Filters.size(); ++i) {
        const auto& patterns = r.Filters[i].Patterns;
        if (patterns.empty() || !SameTextAscii(patterns[0], "*" + ext)) continue;
        // Strictly fewer patterns keeps the first filter on a tie. For "shot.PNG" with filters
        // {*.png, *.jpg} and {*.png}, index 0 is taken first, then index 1 replaces it; the name
        // becomes "shot" and the default extension "PNG".
        if (best < 0 || patterns.size() < r.Filters[static_cast<size_t>(best)].Patterns.size())
          best = static_cast<int32_t>(i);
      }
      if (best >= 0) {
        r.FileName.resize(r.FileName.size() - ext.size());
        r.FilterIndex = best;
        r.DefaultExtension = ext.substr(1);
      }
    }
  }
  return r;
}

bool NativeFileDialog(TOstrelWindowBase& window, const std::string& title, std::string& fileName,
                      bool openDialog, const TFileFilterList* fileFilters) {
  TNativeFileDialogRequest request = MakeNativeFileDialogRequest(title, fileName, openDialog, fileFilters);
  std::string chosen;
  bool accepted;
  {
    // The inner scope ends the freeze before the answer is handled, and also when the runner
    // throws.
    auto frozen = FreezeWindow(window);
    accepted = NativeDialogRunner().RunFileDialog(window, request, chosen);
  }
  if (!accepted) return false;
  if (!request.DefaultExtension.empty() && ExtractFileExt(ExtractFileName(chosen)).empty())
    chosen += "." + request.DefaultExtension;
  fileName = chosen;
  return true;
}

bool FileDialog(TOstrelWindowBase& window, const std::string& title, std::string& url, bool openDialog,
                const TFileFilterList* fileFilters) {
  std::string fileName = UrlToFileName(url);
  if (openDialog) fileName = ExtractFilePath(fileName);
  if (!NativeFileDialog(window, title, fileName, openDialog, fileFilters)) return false;
  url = FileNameToUrl(fileName);
  return true;
}

bool ColorDialog(TOstrelWindowBase& window, TVector3& color) {
  uint8_t rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = RoundClampByte(static_cast<double>(color[i]) * 255.0);
  bool accepted;
  {
    auto frozen = FreezeWindow(window);
    accepted = NativeDialogRunner().RunColorDialog(window, rgb);
  }
  if (!accepted) return false;
  // The colour comes back in steps of 1/255, so accepting without a change can still alter it
  // slightly: 0.25 is shown as 64 and returns as about 0.251.
  for (int i = 0; i < 3; ++i) color[i] = static_cast<float>(rgb[i]) / 255.0f;
  return true;
}

bool ColorDialog(TOstrelWindowBase& window, TVector4& color) {
  // Works on a copy, so a cancelled dialog leaves all four components as they were.
  TVector3 rgb{color[0], color[1], color[2]};
  if (!ColorDialog(window, rgb)) return false;
  color = Vector4(rgb, 1.0f);
  return true;
}

}  // namespace ostrel
