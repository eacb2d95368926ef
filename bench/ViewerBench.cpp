// The image viewer: building its image list from a folder of 100,000 files (a folder
// argument, a file argument and no argument, which sorts), the first frame of a 4096 x 4096
// PNG (load, upload and draw) against loading it alone, and a steady redraw, which must not
// upload anything (the uploads are counted from the texture-loading log).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "OstrelInitialization.h"
#include "ViewerDrawing.h"
#include "ViewerImageList.h"
#include "ViewerImageState.h"
#include "ViewerMain.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelSysUtils.h"
#include "glutils/OstrelGLImages.h"
#include "images/OstrelImages.h"

using namespace ostrel;

namespace {

// One folder of 100,000 files: names in a shuffled order, extensions in upper and lower
// case, a quarter of them not images. Made on first use, removed at exit.
class TFolder {
public:
  static const TFolder& Get() {
    static TFolder folder;
    return folder;
  }
  ~TFolder() { std::filesystem::remove_all(Root); }
  std::string Root;
  static constexpr int Files = 100000;
  int Images = 0;

private:
  TFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/viewerbenchXXXXXX";
    Root = std::string(mkdtemp(pattern.data())) + "/";
    static const char* const Extensions[] = {".png", ".jpg", ".txt", ".PNG", ".dds", ".gif", ".md", ".tga"};
    std::mt19937 random(7);
    for (int i = 0; i < Files; ++i) {
      const char* ext = Extensions[i % 8];
      std::ofstream(Root + "photo" + std::to_string(random()) + "_" + std::to_string(i) + ext);
      if (std::string(ext) != ".txt" && std::string(ext) != ".md") ++Images;
    }
  }
};

void BM_ViewerListFromFolder100k(benchmark::State& state) {
  const TFolder& folder = TFolder::Get();
  int64_t count = 0;
  for (auto _ : state) {
    TStringList list;
    TImageListBuilder(list).AddFromArguments({folder.Root});
    count = list.Count();
  }
  if (count != folder.Images) state.SkipWithError("wrong number of images listed");
  state.counters["images"] = static_cast<double>(count);
  state.SetItemsProcessed(state.iterations() * TFolder::Files);
}
BENCHMARK(BM_ViewerListFromFolder100k)->Unit(benchmark::kMillisecond);

void BM_ViewerListFromFileInFolder100k(benchmark::State& state) {
  const TFolder& folder = TFolder::Get();
  const std::string first = folder.Root + "photo" + std::to_string(std::mt19937(7)()) + "_0.png";
  int64_t count = 0;
  for (auto _ : state) {
    TStringList list;
    TImageListBuilder(list).AddFromArguments({first});
    if (list.Count() == 0 || list[0] != first) state.SkipWithError("the given file is not first");
    count = list.Count();
  }
  if (count != folder.Images) state.SkipWithError("wrong number of images listed");
  state.SetItemsProcessed(state.iterations() * TFolder::Files);
}
BENCHMARK(BM_ViewerListFromFileInFolder100k)->Unit(benchmark::kMillisecond);

void BM_ViewerListFromCurrentFolder100kSorted(benchmark::State& state) {
  const TFolder& folder = TFolder::Get();
  const std::string old = GetCurrentDir();
  if (chdir(folder.Root.c_str()) != 0) {
    state.SkipWithError("cannot enter the folder");
    return;
  }
  for (auto _ : state) {
    TStringList list;
    TImageListBuilder(list).AddFromArguments({});
    benchmark::DoNotOptimize(list.Count());
  }
  if (chdir(old.c_str()) != 0) state.SkipWithError("cannot go back");
  state.SetItemsProcessed(state.iterations() * TFolder::Files);
}
BENCHMARK(BM_ViewerListFromCurrentFolder100kSorted)->Unit(benchmark::kMillisecond);

std::string BigPngName() {
  return std::filesystem::temp_directory_path().string() + "/viewerbench-4096-" + std::to_string(getpid()) + ".png";
}

// A 4096 x 4096 RGB PNG of a photo-like picture (smooth gradients with a little noise),
// written once (the engine must be running) and removed at exit.
const std::string& BigPng() {
  static const std::string name = [] {
    TRGBImage image(4096, 4096);
    std::mt19937 random(11);
    for (uint32_t y = 0; y < 4096; ++y)
      for (uint32_t x = 0; x < 4096; ++x)
        *image.PixelPtr(x, y) = TVector3Byte(static_cast<uint8_t>((x >> 4) + (random() & 7)),
                                             static_cast<uint8_t>((y >> 4) + (random() & 7)),
                                             static_cast<uint8_t>(((x + y) >> 5) + (random() & 3)));
    SaveImage(image, BigPngName());
    return BigPngName();
  }();
  return name;
}

struct TBigPngRemover {
  ~TBigPngRemover() {
    std::error_code ignored;
    std::filesystem::remove(BigPngName(), ignored);
  }
} BigPngRemover;

// The engine with the viewer's 800 x 600 window open, for one benchmark.
class TViewerWindow {
public:
  TViewerWindow() {
    InitializeOstrelEngine();
    Window = new TOstrelWindowBase(Application());
    Window->SetWidth(800);
    Window->SetHeight(600);
    Window->SetAutoRedisplay(false);
    AttachViewerCallbacks(Window);
    Window->Open();
    CreateArrows(Window);
  }
  ~TViewerWindow() {
    FreeViewedImage();
    FinalizeOstrelEngine();
  }
  // Draws one frame and waits until the GPU has finished it.
  void Frame() {
    Window->DoRender();
    glFinish();
  }
  TOstrelWindowBase* Window = nullptr;
};

bool HaveDisplay(benchmark::State& state) {
  const char* d = std::getenv("DISPLAY");
  if (d && *d) return true;
  state.SkipWithError("DISPLAY is not set: the drawing benchmarks need an X server");
  return false;
}

// Counts the textures loaded to the GPU while it lives (every upload is logged).
class TUploadCounter {
public:
  TUploadCounter() {
    static TMemoryStream sink;
    if (!LogInitialized()) InitializeLog(&sink);
    LogTextureLoading = true;
    ApplicationProperties()->OnLog.Add(MakeMethod(this, &TUploadCounter::Logged));
  }
  ~TUploadCounter() {
    ApplicationProperties()->OnLog.Remove(MakeMethod(this, &TUploadCounter::Logged));
    LogTextureLoading = false;
  }
  int64_t Count = 0;

private:
  void Logged(const std::string& text) {
    if (text.find("Loaded to GPU texture") != std::string::npos) ++Count;
  }
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration loads the file alone, then shows it the viewer's way up to a finished first
// frame; the reported time is the first frame's, "load_s" the load's, and "overhead" the
// first frame's extra time over the load (0.3 = 30 %).
void BM_ViewerFirstFrame4096Png(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  TViewerWindow viewer;
  const std::string& png = BigPng();
  double load = 0, frame = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    {
      std::unique_ptr<TOstrelImage> image =
          LoadImage(png, ImageClasses<TRGBImage, TRGBAlphaImage, TGrayscaleImage, TGrayscaleAlphaImage>());
      benchmark::DoNotOptimize(image.get());
    }
    const double l = Seconds(start);
    start = std::chrono::steady_clock::now();
    LoadViewedImage(viewer.Window, png);
    viewer.Frame();
    const double f = Seconds(start);
    if (!ViewedImage().ImageValid) state.SkipWithError("the PNG did not load");
    load += l;
    frame += f;
    state.SetIterationTime(f);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["load_s"] = load / n;
  state.counters["overhead"] = frame / load - 1;
}
BENCHMARK(BM_ViewerFirstFrame4096Png)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// Redrawing a shown 4096 x 4096 image at a changing offset, as while panning.
void BM_ViewerSteadyRedraw4096(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  TViewerWindow viewer;
  LoadViewedImage(viewer.Window, BigPng());
  viewer.Frame();
  TUploadCounter uploads;
  float move = 0;
  for (auto _ : state) {
    View().MoveX = -(move += 1);
    viewer.Frame();
  }
  View() = TViewState();
  state.counters["uploads"] = static_cast<double>(uploads.Count);
  if (uploads.Count != 0) state.SkipWithError("a steady redraw uploaded a texture");
}
BENCHMARK(BM_ViewerSteadyRedraw4096)->Unit(benchmark::kMicrosecond);

}  // namespace
