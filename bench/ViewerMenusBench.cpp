// The viewer's menu commands: uploading a 4096 x 4096 RGBA image again after an edit (the
// upload alone, and a mirror edit with its upload), and rebuilding the list part of the
// Images menu from lists of 25 and 100,000 entries (only the first 20 are read), without a
// window and in an open window whose native menu bar follows every change.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ViewerMain.h"
#include "ViewerMenus.h"
#include "ViewerImageState.h"
#include "OstrelInitialization.h"
#include "base/OstrelSysUtils.h"
#include "images/OstrelImages.h"
#include "window/OstrelWindow.h"

using namespace ostrel;

namespace {

bool DisplayPresent(benchmark::State& state) {
  const char* d = std::getenv("DISPLAY");
  if (d && *d) return true;
  state.SkipWithError("DISPLAY is not set: these benchmarks need an X server");
  return false;
}

// The engine with an open 800 x 600 window carrying the viewer's menu.
class TMenuWindow {
public:
  TMenuWindow() {
    InitializeOstrelEngine();
    Window = new TOstrelWindowBase(Application());
    Window->SetWidth(800);
    Window->SetHeight(600);
    Window->SetAutoRedisplay(false);
    Window->SetMainMenu(CreateMainMenu(Window));
    Window->Open();
  }
  ~TMenuWindow() {
    FreeViewedImage();
    ForgetMainMenu();
    ImageList().Clear();
    FinalizeOstrelEngine();
  }
  TOstrelWindowBase* Window = nullptr;
};

std::unique_ptr<TRGBAlphaImage> BigRgba() {
  auto image = std::make_unique<TRGBAlphaImage>(4096, 4096);
  for (uint32_t y = 0; y < 4096; ++y)
    for (uint32_t x = 0; x < 4096; ++x)
      *image->PixelPtr(x, y) = TVector4Byte(static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                            static_cast<uint8_t>(x ^ y), static_cast<uint8_t>(x + y));
  return image;
}

// ImageChanged after an edit in place (Edit menu): upload + finish, optionally the edit.
void ReuploadAfterEdit(benchmark::State& state, bool withEdit) {
  if (!DisplayPresent(state)) return;
  TMenuWindow w;
  LoadViewedImageFromMemory(w.Window, BigRgba(), "big.png");
  if (ViewedImage().DrawableImage->Texture() == 0) {
    state.SkipWithError("the image was not uploaded");
    return;
  }
  for (auto _ : state) {
    if (withEdit) ViewedImage().Image->FlipVertical();
    ImageChanged();
    glFinish();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(4096) * 4096 * 4);
}
void BM_ViewerReupload4096Rgba(benchmark::State& state) { ReuploadAfterEdit(state, false); }
void BM_ViewerMirrorAndReupload4096Rgba(benchmark::State& state) { ReuploadAfterEdit(state, true); }
BENCHMARK(BM_ViewerReupload4096Rgba)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerMirrorAndReupload4096Rgba)->Unit(benchmark::kMillisecond);

void FillList(int64_t entries) {
  ImageList().Clear();
  for (int64_t i = 0; i < entries; ++i) ImageList().Add(Format("/photos/2026/holiday_%.6d.png", i));
}

// The list changes as after File / Open (one shown entry differs each time), then the menu
// follows.
void ChangeAndUpdate(int64_t iteration) {
  ImageList().SetStrings(0, iteration % 2 ? "/photos/new.png" : "/photos/2026/holiday_000000.png");
  UpdateImagesMenu();
}

// Rebuilding the list part of the Images menu of a menu tree outside any window.
void BM_ViewerUpdateImagesMenu(benchmark::State& state) {
  FillList(state.range(0));
  std::unique_ptr<TMenu> menu(CreateMainMenu(nullptr));
  int64_t n = 0;
  for (auto _ : state) ChangeAndUpdate(n++);
  ForgetMainMenu();
  ImageList().Clear();
}
BENCHMARK(BM_ViewerUpdateImagesMenu)->Arg(25)->Arg(100000)->ArgName("entries")->Unit(benchmark::kMicrosecond);

// The same in an open window, whose native menu bar is rebuilt once per change.
void BM_ViewerUpdateImagesMenuInWindow(benchmark::State& state) {
  if (!DisplayPresent(state)) return;
  TMenuWindow w;
  FillList(state.range(0));
  UpdateImagesMenu();
  int64_t n = 0;
  for (auto _ : state) ChangeAndUpdate(n++);
}
BENCHMARK(BM_ViewerUpdateImagesMenuInWindow)->Arg(25)->Arg(100000)->ArgName("entries")->Unit(benchmark::kMicrosecond);

}  // namespace
