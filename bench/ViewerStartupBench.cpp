// The viewer as its users start it, beside feh, in a private Xvfb on the same generated files
// (a 4096 x 4096 PNG and JPEG of a photo-like picture, a 256 x 256 PNG): the time from
// starting the program until the picture's own pixels are on the screen (read back from the
// X server, not the moment the window maps), the peak resident memory, and the processor
// time while the picture stays shown with nothing to do. The two programs are started
// alternately, OSTREL_BENCH_RUNS times each (7 by default); medians are reported.
//
// Counters: ostrel_s / feh_s (first frame), ratio (ostrel / feh), ostrel_MiB / feh_MiB (peak
// RSS), MiB_ratio, ostrel_idle_pct / feh_idle_pct (of one core, over 3 s), ostrel_shown_MiB /
// feh_shown_MiB (resident memory while the picture is shown, after the idle time). The viewer
// run is the one built beside this benchmark, or OSTREL_VIEWER_EXE. Needs Xvfb and feh.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OstrelInitialization.h"
#include "images/OstrelImages.h"

// Xlib last: its macros stay below our own headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

using namespace ostrel;

namespace {

constexpr int ScreenWidth = 1280, ScreenHeight = 1024, Grid = 16;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

pid_t Spawn(const std::vector<std::string>& command, const std::vector<std::string>& extraEnv, int stdoutFd = -1) {
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) { return x.rfind(key, 0) == 0; }))
      env.push_back(entry);
  }
  std::vector<char*> argv, envp;
  std::vector<std::string> args(command);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// User plus system processor seconds of a running process.
double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stoull(field);
  return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status in MiB ("VmHWM:" the peak, "VmRSS:" now).
double StatusMiB(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  return 0;
}

// The picture's colours: red 160..215 with little green (the screen's black root, the
// menus and the grey background never match).
bool IsPicture(uint8_t r, uint8_t g) { return r >= 150 && r <= 225 && g <= 60; }

// A photo-like picture: red and green gradients with some noise, blue noise (so that the
// files are about as large as photographs of that size).
std::unique_ptr<TRGBImage> Picture(uint32_t size) {
  auto image = std::make_unique<TRGBImage>(size, size);
  std::mt19937 random(11);
  for (uint32_t y = 0; y < size; ++y) {
    auto* row = reinterpret_cast<uint8_t*>(image->RowPtr(y));
    for (uint32_t x = 0; x < size; ++x) {
      const uint32_t noise = random();
      row[3 * x + 0] = uint8_t(168 + (x * 40) / size + (noise & 15));
      row[3 * x + 1] = uint8_t((y * 30) / size + ((noise >> 4) & 15));
      row[3 * x + 2] = uint8_t(noise >> 8);
    }
  }
  return image;
}

class TSession {
public:
  static TSession& Get() {
    static TSession session;
    return session;
  }
  bool Ready() const { return FDisplay != nullptr; }
  std::string Error;
  std::string Dir, DisplayName;
  std::string Png4096, Jpeg4096, Png256;

  struct TRun {
    double FirstFrame = -1, PeakMiB = 0, IdlePercent = 0, ShownMiB = 0;
  };

  // Starts `command`, waits until `needed` grid points show the picture, measures the idle
  // processor time, ends the program and reads its peak RSS.
  TRun Measure(const std::vector<std::string>& command, int needed) {
    TRun run;
    WaitForClearScreen();
    const double start = Now();
    const pid_t pid = Spawn(command, Environment());
    if (pid <= 0) return run;
    while (Now() - start < 60) {
      if (PicturePoints() >= needed) {
        run.FirstFrame = Now() - start;
        break;
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return run;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (run.FirstFrame >= 0) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const double cpu = CpuSeconds(pid), t = Now();
      std::this_thread::sleep_for(std::chrono::seconds(3));
      run.IdlePercent = 100 * (CpuSeconds(pid) - cpu) / (Now() - t);
    }
    // The high-water mark of the program's own memory (the rusage of a spawned child would
    // start from this process's).
    run.PeakMiB = StatusMiB(pid, "VmHWM:");
    run.ShownMiB = StatusMiB(pid, "VmRSS:");
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return run;
  }

private:
  TSession() {
    if (!OnPath("Xvfb")) {
      Error = "Xvfb is not installed";
      return;
    }
    if (!OnPath("feh")) {
      Error = "feh is not installed (scripts/install-deps)";
      return;
    }
    std::string pattern = std::filesystem::temp_directory_path().string() + "/viewerstartupXXXXXX";
    Dir = mkdtemp(pattern.data());
    InitializeOstrelEngine();
    Png4096 = Dir + "/photo4096.png";
    Jpeg4096 = Dir + "/photo4096.jpg";
    Png256 = Dir + "/photo256.png";
    {
      auto big = Picture(4096);
      SaveImage(*big, Png4096);
      SaveImage(*big, Jpeg4096);
    }
    SaveImage(*Picture(256), Png256);
    int fds[2];
    if (pipe(fds) != 0) return;
    FXvfb = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                   std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) + "x24", "-nolisten", "tcp", "-br"},
                  {});
    close(fds[1]);
    char number[32] = {};
    const ssize_t n = read(fds[0], number, sizeof(number) - 1);
    close(fds[0]);
    if (n <= 0) {
      Error = "Xvfb did not start";
      return;
    }
    DisplayName = ":" + std::string(number, std::strcspn(number, "\n"));
    FDisplay = XOpenDisplay(DisplayName.c_str());
    if (!FDisplay) Error = "cannot open the display " + DisplayName;
  }
  ~TSession() {
    if (FDisplay) XCloseDisplay(FDisplay);
    if (FXvfb > 0) {
      kill(FXvfb, SIGTERM);
      waitpid(FXvfb, nullptr, 0);
    }
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
    if (OstrelEngineInitialized()) FinalizeOstrelEngine();
  }

  std::vector<std::string> Environment() const {
    return {"DISPLAY=" + DisplayName,         "HOME=" + Dir,       "XDG_CONFIG_HOME=" + Dir + "/config",
            "GSETTINGS_BACKEND=memory",       "NO_AT_BRIDGE=1"};
  }

  int PicturePoints() {
    XImage* image = XGetImage(FDisplay, DefaultRootWindow(FDisplay), 0, 0, ScreenWidth, ScreenHeight, AllPlanes, ZPixmap);
    if (!image) return 0;
    int count = 0;
    for (int y = Grid / 2; y < ScreenHeight; y += Grid)
      for (int x = Grid / 2; x < ScreenWidth; x += Grid) {
        const unsigned long p = XGetPixel(image, x, y);
        count += IsPicture(uint8_t((p >> 16) & 0xFF), uint8_t((p >> 8) & 0xFF));
      }
    XDestroyImage(image);
    return count;
  }

  void WaitForClearScreen() {
    const double start = Now();
    while (PicturePoints() > 0 && Now() - start < 10) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  Display* FDisplay = nullptr;
  pid_t FXvfb = -1;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ViewerStartupBesideFeh(benchmark::State& state, int which) {
  TSession& session = TSession::Get();
  if (!session.Ready()) {
    state.SkipWithError(session.Error.c_str());
    return;
  }
  const std::string& file = which == 0 ? session.Png4096 : which == 1 ? session.Jpeg4096 : session.Png256;
  const uint32_t size = which == 2 ? 256 : 4096;
  // Half of the grid points that the picture covers on the screen.
  const int needed = int(std::min<uint32_t>(size, ScreenWidth) / Grid * (std::min<uint32_t>(size, ScreenHeight - 40) / Grid)) / 2;
  const char* exe = std::getenv("OSTREL_VIEWER_EXE");
  const std::string viewer = exe && *exe ? exe : OSTREL_VIEWER_BENCH_EXE;
  const char* runsText = std::getenv("OSTREL_BENCH_RUNS");
  const int runs = std::max(1, runsText ? std::atoi(runsText) : 7);
  std::vector<double> ostrelFrame, fehFrame, ostrelMiB, fehMiB, ostrelIdle, fehIdle, ostrelShown, fehShown;
  for (auto _ : state) {
    for (int i = 0; i < runs; ++i) {
      const TSession::TRun o = session.Measure({viewer, file}, needed);
      const TSession::TRun f = session.Measure({"feh", file}, needed);
      if (o.FirstFrame < 0 || f.FirstFrame < 0) {
        state.SkipWithError(o.FirstFrame < 0 ? "the viewer showed no picture" : "feh showed no picture");
        return;
      }
      ostrelFrame.push_back(o.FirstFrame);
      fehFrame.push_back(f.FirstFrame);
      ostrelMiB.push_back(o.PeakMiB);
      fehMiB.push_back(f.PeakMiB);
      ostrelIdle.push_back(o.IdlePercent);
      fehIdle.push_back(f.IdlePercent);
      ostrelShown.push_back(o.ShownMiB);
      fehShown.push_back(f.ShownMiB);
    }
    state.SetIterationTime(Median(ostrelFrame));
  }
  state.counters["ostrel_s"] = Median(ostrelFrame);
  state.counters["feh_s"] = Median(fehFrame);
  state.counters["ratio"] = Median(ostrelFrame) / Median(fehFrame);
  state.counters["ostrel_MiB"] = Median(ostrelMiB);
  state.counters["feh_MiB"] = Median(fehMiB);
  state.counters["MiB_ratio"] = Median(ostrelMiB) / Median(fehMiB);
  state.counters["ostrel_idle_pct"] = Median(ostrelIdle);
  state.counters["feh_idle_pct"] = Median(fehIdle);
  state.counters["ostrel_shown_MiB"] = Median(ostrelShown);
  state.counters["feh_shown_MiB"] = Median(fehShown);
  state.SetLabel(std::to_string(std::filesystem::file_size(file) / 1000000.0).substr(0, 5) + " MB file");
}

BENCHMARK_CAPTURE(BM_ViewerStartupBesideFeh, png4096, 0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewerStartupBesideFeh, jpeg4096, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewerStartupBesideFeh, png256, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
