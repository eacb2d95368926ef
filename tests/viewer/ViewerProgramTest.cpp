// The built executable: version, help and bad options; start-up run in this process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "ViewerImageList.h"
#include "ViewerImageState.h"
#include "ViewerMain.h"
#include "files/OstrelDownload.h"
#include "glutils/OstrelGLImages.h"
#include "images/OstrelImages.h"
#include "ui/OstrelTheme.h"
#include "window/OstrelWindow.h"

// Xlib last: its macros stay below our own headers.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/prctl.h>

extern char** environ;

namespace {

struct TRun {
  int Code = -1;
  std::string Output;
};

// Runs the viewer with `arguments` (shell words), standard error folded into the output,
// with a fresh configuration directory and no display unless `withDisplay`.
TRun RunViewer(const std::string& arguments, const std::string& configDir, bool withDisplay = false) {
  const std::string command = std::string(withDisplay ? "env" : "env -u DISPLAY") + " XDG_CONFIG_HOME='" + configDir + "' '" OSTREL_VIEWER_EXE "' " +
                              arguments + " 2>&1 </dev/null";
  TRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.Output.append(buffer.data(), n);
  const int status = pclose(pipe);
  run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class ViewerProgram : public testing::Test {
protected:
  void SetUp() override {
    Config = std::filesystem::temp_directory_path() / ("viewer-config-" + std::to_string(getpid()));
    std::filesystem::remove_all(Config);
    std::filesystem::create_directories(Config);
  }
  void TearDown() override { std::filesystem::remove_all(Config); }
  bool ConfigEmpty() const { return std::filesystem::is_empty(Config); }
  std::filesystem::path Config;
};

TEST_F(ViewerProgram, VersionAndHelpExitCleanlyWithoutALog) {
  TRun r = RunViewer("-v", Config);
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Output, "2.0.0\n");
  r = RunViewer("some.png --version", Config);
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Output, "2.0.0\n");
  r = RunViewer("-h", Config);
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Output.rfind("ostrel-view-image: simple image viewer. Allows browsing images list,\r\n", 0), 0u);
  for (const char* part : {"  ostrel-view-image *.png *.bmp", "  -v / --version        Print the version number and exit.\r\n",
                           "--geometry", "By default, window size will be the same as of the first loaded image.\r\n",
                           "ostrel-view-image version 2.0.0."})
    EXPECT_NE(r.Output.find(part), std::string::npos) << part;
  EXPECT_TRUE(ConfigEmpty());
}

TEST_F(ViewerProgram, BadOptionsEndWithAMessageAndCode1) {
  for (const char* args : {"--bogus", "-x", "--help=yes", "--geometry 10qx"}) {
    const TRun r = RunViewer(args, Config);
    EXPECT_EQ(r.Code, 1) << args << ": " << r.Output;
    EXPECT_NE(r.Output.find("ostrel-view-image: "), std::string::npos) << args << ": " << r.Output;
    EXPECT_EQ(r.Output.find("terminate"), std::string::npos) << r.Output;
  }
  const TRun r = RunViewer("--bogus", Config);
  EXPECT_NE(r.Output.find("--bogus"), std::string::npos) << r.Output;
}

TEST_F(ViewerProgram, UnreadableListFilesEndWithAMessageAndCode1) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no DISPLAY: the list is read once the window is open";
  TRun r = RunViewer("@", Config, true);
  EXPECT_EQ(r.Code, 1) << r.Output;
  EXPECT_NE(r.Output.find("ostrel-view-image: Missing list file name after \"@\"."), std::string::npos) << r.Output;
  r = RunViewer("@/no/such/list.txt", Config, true);
  EXPECT_EQ(r.Code, 1) << r.Output;
  EXPECT_NE(r.Output.find("/no/such/list.txt"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("terminate"), std::string::npos) << r.Output;
}

// ---------------------------------------------------------------------------------------------
// The program as its users start it: its window on the X server, its processor time.

// The file that PATH finds for `name`; empty when none.
std::string ProgramPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return "";
}

// A program (a file name, or a name PATH finds) started with its output discarded (the
// other descriptors inherited), in the environment with `extraEnv`'s variables put in; ended
// (SIGTERM, then waited for) at destruction.
struct TChild {
  pid_t Pid = -1;
  TChild() = default;
  TChild(std::vector<std::string> args, const std::vector<std::string>& extraEnv) {
    // The environment, with `extraEnv`'s variables in place of the ones of the same names.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& x : extraEnv) replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::string program = args[0];
    if (program.find('/') == std::string::npos) program = ProgramPath(program);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (program.empty()) return;
    const pid_t parent = getpid();
    Pid = fork();
    if (Pid == 0) {
      // Ended with this process however it ends (a failed assertion's exit included), so that
      // no X server or window manager is left behind. Only async-signal-safe calls here.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      const int null = open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  TChild(TChild&& other) noexcept : Pid(other.Pid) { other.Pid = -1; }
  TChild& operator=(TChild&& other) noexcept {
    std::swap(Pid, other.Pid);
    return *this;
  }
  ~TChild() {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    int status = 0;
    waitpid(Pid, &status, 0);
  }
};

// The viewer started on `image` with its own configuration directory (on `display` when
// given, else on the one DISPLAY names); ended at destruction.
class TViewerProcess : public TChild {
public:
  TViewerProcess(const std::string& image, const std::string& configDir, const std::string& display = "")
      : TChild({OSTREL_VIEWER_EXE, image}, display.empty() ? std::vector<std::string>{"XDG_CONFIG_HOME=" + configDir}
                                                           : std::vector<std::string>{"XDG_CONFIG_HOME=" + configDir,
                                                                                      "DISPLAY=" + display}) {}
  // User plus system time so far, in seconds (-1 when unreadable).
  double CpuSeconds() const {
    std::ifstream f("/proc/" + std::to_string(Pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  }
};

// The viewer's mapped window titled `title` (WM_CLASS "ostrel-view-image") among `parent`'s
// descendants (a window manager puts it into a frame of its own); 0 when none.
::Window FindViewerWindowBelow(Display* dpy, ::Window parent, const std::string& title, int depth) {
  ::Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (!XQueryTree(dpy, parent, &root, &up, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    XWindowAttributes attributes{};
    char* name = nullptr;
    if (XGetClassHint(dpy, children[i], &hint)) {
      const bool ours = std::string(hint.res_name) == "ostrel-view-image" &&
                        std::string(hint.res_class) == "Ostrel-view-image";
      XFree(hint.res_name);
      XFree(hint.res_class);
      if (ours && XFetchName(dpy, children[i], &name) && name) {
        if (title == name && XGetWindowAttributes(dpy, children[i], &attributes) &&
            attributes.map_state == IsViewable)
          found = children[i];
        XFree(name);
      }
    } else if (depth > 0) {
      found = FindViewerWindowBelow(dpy, children[i], title, depth - 1);
    }
  }
  if (children) XFree(children);
  return found;
}

// The viewer's mapped toplevel on the display (WM_CLASS "ostrel-view-image"), 0 when none
// shows within 30 s.
::Window FindViewerWindow(Display* dpy, const std::string& title) {
  for (int tries = 0; tries < 600; ++tries) {
    if (const ::Window found = FindViewerWindowBelow(dpy, DefaultRootWindow(dpy), title, 2)) return found;
    usleep(50000);
  }
  return 0;
}

// Started on one image: the window carries the program's name and the image's size within
// the screen, and once shown it waits for input without using the processor. (Runs alone:
// other tests' windows on the same display would give it exposes to redraw.)
TEST_F(ViewerProgram, WindowOfTheImageSizeIdlesAtNoCpu) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no DISPLAY";
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  ostrel::InitializeOstrelDownload();
  ostrel::InitializeOstrelImages();
  const int screenWidth = DisplayWidth(dpy, DefaultScreen(dpy)), screenHeight = DisplayHeight(dpy, DefaultScreen(dpy));
  const struct {
    const char* Name;
    uint32_t Width, Height;
    bool MeasureIdle;
  } cases[] = {{"small.png", 300, 200, true}, {"large.png", uint32_t(screenWidth) + 700, uint32_t(screenHeight) + 400, false}};
  for (const auto& c : cases) {
    ostrel::TRGBImage image(c.Width, c.Height);
    std::memset(image.RawPixels(), 0x80, image.Size());
    // Names of this run alone: another window of the same title cannot be taken for it.
    const std::string name = std::to_string(getpid()) + "-" + c.Name;
    const std::string path = (Config / name).string();
    ostrel::SaveImage(image, path);
    TViewerProcess viewer(path, (Config / "config").string());
    ASSERT_GT(viewer.Pid, 0);
    const ::Window w = FindViewerWindow(dpy, name + " - ostrel-view-image");
    ASSERT_NE(w, 0u) << c.Name;
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(dpy, w, &a));
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    if (c.Width < uint32_t(screenWidth)) {
      // The drawing area is the image's size; the menu bar sits above it.
      EXPECT_EQ(a.width, int(c.Width)) << c.Name;
      EXPECT_GT(a.height, int(c.Height)) << c.Name;
      EXPECT_LT(a.height, int(c.Height) + 60) << c.Name;
    } else {
      // Larger than the screen: the whole window within it.
      EXPECT_EQ(a.width, screenWidth) << c.Name;
      EXPECT_EQ(a.height, screenHeight) << c.Name;
    }
    EXPECT_GE(x, 0) << c.Name;
    EXPECT_GE(y, 0) << c.Name;
    EXPECT_LE(x + a.width, screenWidth) << c.Name;
    EXPECT_LE(y + a.height, screenHeight) << c.Name;
    if (!c.MeasureIdle) continue;
    // Past its first frames; then 5 s of nothing to do may take at most 2 % of a core.
    usleep(1000000);
    const double start = viewer.CpuSeconds();
    usleep(5000000);
    const double used = viewer.CpuSeconds() - start;
    ASSERT_GE(start, 0);
    EXPECT_LE(used, 0.1) << "processor time over 5 s of idle";
  }
  XCloseDisplay(dpy);
}

// ---------------------------------------------------------------------------------------------
// The program under a window manager: a display of its own (an X server and openbox, both
// started here and ended by their process ids), so that no other test's window meets it.

bool ProgramInstalled(const char* name) { return !ProgramPath(name).empty(); }

// A cardinal property of `window` (at most `count` values); empty when it has none.
std::vector<long> CardinalProperty(Display* dpy, ::Window window, const char* name, long count) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, name, False), 0, count, False, XA_CARDINAL, &type, &format, &n,
                         &after, &data) == Success && data && format == 32)
    values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
  if (data) XFree(data);
  return values;
}

class ViewerUnderAWindowManager : public testing::Test {
protected:
  void SetUp() override {
    if (!ProgramInstalled("Xvfb") || !ProgramInstalled("openbox")) GTEST_SKIP() << "needs Xvfb and openbox";
    Dir = std::filesystem::temp_directory_path() / ("viewer-wm-" + std::to_string(getpid()));
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir / "config");
    // The X server names its display on the pipe once it listens.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Server = TChild({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                    {});
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "the X server did not start";
    Name = ":" + number;
    Dpy = XOpenDisplay(Name.c_str());
    ASSERT_NE(Dpy, nullptr);
    // Windows come and go while the tree is read (the viewers' own, the manager's frames):
    // a request on one already gone fails, and only tells that.
    PreviousErrorHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Manager = TChild({"openbox", "--sm-disable"}, {"DISPLAY=" + Name, "HOME=" + Dir.string()});
    ASSERT_GT(Manager.Pid, 0);
    // Managed once openbox names its check window and the work area on the root.
    for (int tries = 0; tries < 200 && CardinalProperty(Dpy, DefaultRootWindow(Dpy), "_NET_WORKAREA", 4).size() < 4;
         ++tries)
      usleep(50000);
    Area = CardinalProperty(Dpy, DefaultRootWindow(Dpy), "_NET_WORKAREA", 4);
    ASSERT_EQ(Area.size(), 4u) << "openbox did not start";
  }
  void TearDown() override {
    if (Dpy) {
      XCloseDisplay(Dpy);
      XSetErrorHandler(PreviousErrorHandler);
    }
    Manager = TChild();
    Server = TChild();
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }
  // The client rectangle (left, top, width, height on the screen) and frame extents (left,
  // right, top, bottom) of the viewer's window shown for `file`.
  struct TShown {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    std::vector<long> Frame;
  };
  TShown Show(const std::string& file, const std::string& title) {
    TShown shown;
    TViewerProcess viewer(file, (Dir / "config").string(), Name);
    EXPECT_GT(viewer.Pid, 0);
    const ::Window w = FindViewerWindow(Dpy, title);
    EXPECT_NE(w, 0u) << title;
    if (!w) return shown;
    // The frame is there once the window manager has framed the window.
    for (int tries = 0; tries < 100 && shown.Frame.size() < 4; ++tries) {
      shown.Frame = CardinalProperty(Dpy, w, "_NET_FRAME_EXTENTS", 4);
      if (shown.Frame.size() < 4) usleep(20000);
    }
    XWindowAttributes a{};
    XGetWindowAttributes(Dpy, w, &a);
    ::Window child = 0;
    XTranslateCoordinates(Dpy, w, DefaultRootWindow(Dpy), 0, 0, &shown.Left, &shown.Top, &child);
    shown.Width = a.width;
    shown.Height = a.height;
    return shown;
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (Dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path Dir;
  TChild Server, Manager;
  std::string Name;
  Display* Dpy = nullptr;
  int (*PreviousErrorHandler)(Display*, XErrorEvent*) = nullptr;
  std::vector<long> Area;
};

std::string LittleEndian32(std::initializer_list<uint32_t> values) {
  std::string out;
  for (uint32_t v : values)
    for (int s = 0; s < 32; s += 8) out.push_back(char(v >> s));
  return out;
}

// A 3 x 2 DDS of 24-bit pixels (blue, green, red bytes), one level.
std::string Dds3x2() {
  std::string dds = "DDS ";
  // size, flags (caps, height, width, pixel format, pitch), height, width, pitch, depth, mipmaps
  dds += LittleEndian32({124, 0x1 | 0x2 | 0x4 | 0x1000 | 0x8, 2, 3, 9, 0, 0});
  dds += std::string(44, '\0');
  // pixel format: size, flags (RGB), four-cc, bits, red, green, blue and alpha masks
  dds += LittleEndian32({32, 0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0});
  dds += LittleEndian32({0x1000, 0, 0, 0, 0});
  for (int i = 0; i < 6; ++i) dds += std::string("\x14\x28\xC8", 3);
  return dds;
}

// A 3 x 2 KTX of 8-bit RGB pixels, one level (rows padded to 4 bytes).
std::string Ktx3x2() {
  std::string ktx("\xABKTX 11\xBB\r\n\x1A\n", 12);
  // endianness, GL type, type size, format, internal format, base internal format, width,
  // height, depth, array elements, faces, mipmap levels, key-value bytes
  ktx += LittleEndian32({0x04030201, 0x1401, 1, 0x1907, 0x8051, 0x1907, 3, 2, 0, 0, 1, 1, 0});
  ktx += LittleEndian32({24});
  for (int row = 0; row < 2; ++row) ktx += std::string("\xC8\x28\x14\xC8\x28\x14\xC8\x28\x14\0\0\0", 12);
  return ktx;
}

// Under a window manager the first window lies inside the work area with its frame, also
// for an image larger than the screen (4096 x 4096); a DDS and a KTX get the window a PNG of
// their size gets (the least size the menu bar needs, the image at its bottom-left corner),
// and so does a file that fails to load.
TEST_F(ViewerUnderAWindowManager, FirstWindowInsideTheWorkAreaAndSizedByEveryFormat) {
  ostrel::InitializeOstrelDownload();
  ostrel::InitializeOstrelImages();
  const std::string tag = std::to_string(getpid());
  ostrel::TRGBImage large(4096, 4096);
  large.Clear(ostrel::TVector4Byte(200, 40, 20, 255));
  const std::string largePath = (Dir / (tag + "-large.png")).string();
  ostrel::SaveImage(large, largePath);
  ostrel::TRGBImage small(3, 2);
  small.Clear(ostrel::TVector4Byte(200, 40, 20, 255));
  const std::string pngPath = (Dir / (tag + "-small.png")).string();
  ostrel::SaveImage(small, pngPath);
  const std::string ddsPath = Write(tag + "-small.dds", Dds3x2()), ktxPath = Write(tag + "-small.ktx", Ktx3x2());
  const std::string brokenPath = Write(tag + "-broken.png", "not an image");

  const TShown big = Show(largePath, tag + "-large.png - ostrel-view-image");
  ASSERT_EQ(big.Frame.size(), 4u) << "the window manager frames the window";
  EXPECT_GT(big.Frame[2], 0) << "a title bar";
  EXPECT_GE(big.Left - big.Frame[0], Area[0]);
  EXPECT_GE(big.Top - big.Frame[2], Area[1]);
  EXPECT_LE(big.Left + big.Width + big.Frame[1], Area[0] + Area[2]);
  EXPECT_LE(big.Top + big.Height + big.Frame[3], Area[1] + Area[3]);
  // As large as the area lets it be.
  EXPECT_EQ(big.Width + big.Frame[0] + big.Frame[1], Area[2]);
  EXPECT_EQ(big.Height + big.Frame[2] + big.Frame[3], Area[3]);

  const TShown png = Show(pngPath, tag + "-small.png - ostrel-view-image");
  EXPECT_GT(png.Width, 3);
  EXPECT_GT(png.Height, 2);
  const struct {
    std::string Path, Title;
  } composites[] = {{ddsPath, tag + "-small.dds (Composite subimage: 0) - ostrel-view-image"},
                    {ktxPath, tag + "-small.ktx (Composite subimage: 0) - ostrel-view-image"},
                    // A file that fails shows the Invalid picture (60 x 60): the least window too.
                    {brokenPath, "<error: " + brokenPath + "> - ostrel-view-image"}};
  for (const auto& c : composites) {
    const TShown shown = Show(c.Path, c.Title);
    EXPECT_EQ(shown.Width, png.Width) << c.Path;
    EXPECT_EQ(shown.Height, png.Height) << c.Path;
    EXPECT_EQ(shown.Left, png.Left) << c.Path;
    EXPECT_EQ(shown.Top, png.Top) << c.Path;
  }
}

// ---------------------------------------------------------------------------------------------
// Start-up inside this process: ViewerMain up to its first few loop passes, then ended.

// A PNG whose header declares `width` x `height` RGB, with a few bytes of image data.
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  auto be32 = [](std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(char(v >> s));
  };
  auto chunk = [&](std::string& out, const std::string& body) {
    be32(out, uint32_t(body.size() - 4));
    out += body;
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : body) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    be32(out, crc ^ 0xFFFFFFFFu);
  };
  std::string header = "IHDR";
  be32(header, width);
  be32(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, header);
  chunk(png, std::string("IDAT\x78\x01\x01\x00\x00\xff\xff\x00\x00\x00\x01", 15));
  chunk(png, "IEND");
  return png;
}

class ViewerStartUp : public testing::Test {
protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no DISPLAY";
    Dir = std::filesystem::temp_directory_path() / ("viewer-startup-" + std::to_string(getpid()));
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir / "config");
    std::filesystem::create_directories(Dir / "images");
    if (const char* c = std::getenv("XDG_CONFIG_HOME")) OldConfig = c;
    setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    OldDir = std::filesystem::current_path();
    std::filesystem::current_path(Dir / "images");
    ostrel::ViewerDialogs().ShowMessage = [this](ostrel::TOstrelWindowBase*, const std::string& text) {
      Messages.push_back(text);
    };
    // The list as start-up leaves it; the loop ends after a few passes, so a frame was drawn.
    ostrel::OnImageListChanged = [this] {
      List.clear();
      for (int32_t i = 0; i < ostrel::ImageList().Count(); ++i) List.push_back(ostrel::ImageList()[i]);
      ostrel::Application()->OnUpdate = ostrel::TProcedureEvent::Make([this] {
        if (++Passes == 3) {
          Shown = ostrel::ViewedImage().ImageURL;
          Valid = ostrel::ViewedImage().ImageValid;
          Current = ostrel::CurrentImageIndex();
          LoadingFrame = ostrel::Application()->MainWindow()->ShowLoadingBackground;
          // The loading picture has a texture once it was drawn (until the context closes).
          const ostrel::TDrawableImage* loading =
              ostrel::Theme()->ImagePersistent(ostrel::TThemeImage::tiLoading).DrawableImage();
          LoadingPictureDrawn = loading && loading->Texture() != 0;
          ostrel::Application()->Terminate();
        }
      });
    };
  }
  void TearDown() override {
    if (Dir.empty()) return;
    ostrel::OnImageListChanged = nullptr;
    ostrel::ResetViewerDialogs();
    std::filesystem::current_path(OldDir);
    if (OldConfig.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", OldConfig.c_str(), 1);
    std::filesystem::remove_all(Dir);
  }
  int Start(std::vector<std::string> args) {
    args.insert(args.begin(), {"ostrel-view-image", "--geometry", "320x240"});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return ostrel::ViewerMain(int(args.size()), argv.data());
  }
  std::string File(const char* name, const std::string& contents) {
    const std::string path = (Dir / "images" / name).string();
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  std::filesystem::path Dir, OldDir;
  std::string OldConfig;
  std::vector<std::string> Messages, List;
  int Passes = 0, Current = -1;
  std::string Shown;
  bool Valid = false;
  bool LoadingFrame = true, LoadingPictureDrawn = false;
};

// No arguments in a folder without images: the welcome entry alone, shown.
TEST_F(ViewerStartUp, FolderWithoutImagesShowsTheWelcomeEntry) {
  File("notes.txt", "not an image");
  EXPECT_EQ(Start({}), 0);
  EXPECT_EQ(List, std::vector<std::string>{ostrel::WelcomeImageEntry});
  EXPECT_EQ(Current, 0);
  EXPECT_TRUE(Valid);
  EXPECT_TRUE(Messages.empty());
  // The welcome picture is in memory: no loading frame before it.
  EXPECT_FALSE(LoadingFrame);
}

// A first image still decoding when the window opens: the loading frame shows meanwhile.
// (The decode of these pictures takes far longer than the start-up steps before the window
// opens.) An image with alpha is taken whole: the window's open draws the loading frame. A
// large image whose rows go into its texture as they come opens the window without it: the
// loading picture is drawn once that texture is made, while the decode goes on.
TEST_F(ViewerStartUp, LoadingFrameWhileTheFirstImageDecodes) {
  ostrel::InitializeOstrelDownload();
  ostrel::InitializeOstrelImages();
  ostrel::TRGBAlphaImage alpha(4000, 3000);
  ostrel::TRGBImage rows(4000, 3000);
  struct TCase {
    const char* Name;
    ostrel::TOstrelImage* Image;
    bool OpenDrawsLoadingFrame;
  } cases[] = {{"large-alpha.png", &alpha, true}, {"large-rows.png", &rows, false}};
  uint32_t seed = 1;
  // Saved before the first start: the program finalises the engine's modules when it ends.
  for (const TCase& c : cases) {
    for (size_t i = 0; i < c.Image->Size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      static_cast<uint8_t*>(c.Image->RawPixels())[i] = uint8_t(seed >> 24);
    }
    ostrel::SaveImage(*c.Image, (Dir / "images" / c.Name).string());
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = (Dir / "images" / c.Name).string();
    Passes = 0;
    Valid = false;
    LoadingPictureDrawn = false;
    EXPECT_EQ(Start({path}), 0);
    EXPECT_EQ(Shown, path);
    EXPECT_TRUE(Valid);
    EXPECT_EQ(LoadingFrame, c.OpenDrawsLoadingFrame);
    EXPECT_TRUE(LoadingPictureDrawn);
  }
}

// A large first PNG goes into its texture band by band as it decodes: once shown, no decoded
// image is kept (the texture holds it alone), and the pixels read back from the texture are
// exactly the file's. A large first JPEG shows the part the window shows first, then goes
// into its texture band by band the same way (the pixels exactly those of its whole decode).
TEST_F(ViewerStartUp, LargeImageGoesIntoItsTextureByRows) {
  ostrel::InitializeOstrelDownload();
  ostrel::InitializeOstrelImages();
  ostrel::TRGBImage image(2500, 2400);
  uint32_t seed = 3;
  for (size_t i = 0; i < image.Size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    image.RawPixels()[i] = uint8_t(seed >> 24);
  }
  struct TCase {
    const char* Name;
    bool PartFirst;
    std::unique_ptr<ostrel::TOstrelImage> Expected;
  } cases[] = {{"large-rows.png", false, nullptr}, {"large-rows.jpg", true, nullptr}};
  // Saved and read before the first start: the program finalises the engine's modules when
  // it ends.
  for (TCase& c : cases) {
    const std::string path = (Dir / "images" / c.Name).string();
    ostrel::SaveImage(image, path);
    c.Expected = ostrel::LoadImage(path, ostrel::ImageClasses<ostrel::TRGBImage>());
  }
  EXPECT_EQ(std::memcmp(cases[0].Expected->RawPixels(), image.RawPixels(), image.Size()), 0);
  const std::function<void()> listChanged = ostrel::OnImageListChanged;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = (Dir / "images" / c.Name).string();
    bool kept = true, exact = false, wholeAtFirst = false;
    Passes = 0;
    Valid = false;
    ostrel::OnImageListChanged = [&] {
      listChanged();
      ostrel::Application()->OnUpdate = ostrel::TProcedureEvent::Make([&] {
        // The first frame draws the whole image from its texture, or (a JPEG) the part shown.
        if (++Passes == 1)
          wholeAtFirst = ostrel::ViewedImage().DrawablePart == ostrel::Rectangle(0, 0, image.Width(), image.Height()) &&
                         !ostrel::ViewedImage().Image;
        if (Passes == 4) {
          const ostrel::TViewedImageState& s = ostrel::ViewedImage();
          kept = s.Image != nullptr || !s.DrawableImage || !s.DrawableImage->ImageReleased() ||
                 s.DrawablePart != ostrel::Rectangle(0, 0, image.Width(), image.Height());
          const ostrel::TOstrelImage* pixels = ostrel::ViewedImagePixels();
          exact = pixels && pixels->Width() == image.Width() && pixels->Height() == image.Height() &&
                  std::memcmp(pixels->RawPixels(), c.Expected->RawPixels(), image.Size()) == 0;
          ostrel::ReleaseViewedImagePixels();
          Valid = s.ImageValid;
          ostrel::Application()->Terminate();
        }
      });
    };
    EXPECT_EQ(Start({path}), 0);
    EXPECT_TRUE(Valid);
    EXPECT_EQ(wholeAtFirst, !c.PartFirst);
    EXPECT_FALSE(kept) << "a decoded copy beside the texture";
    EXPECT_TRUE(exact);
    EXPECT_TRUE(Messages.empty());
  }
}

// A missing path is one message box, then start-up goes on with what exists; an image far
// too large for memory is refused with the loader's message, and the viewer lives on.
// The drawing widget's whole X window as packed 0xRRGGBB values, rows downwards.
std::vector<uint32_t> ShownPixels(const ostrel::TOstrelWindowBase& w) {
  Display* dpy = XOpenDisplay(nullptr);
  std::vector<uint32_t> pixels;
  if (!dpy) return pixels;
  XImage* image = XGetImage(dpy, w.NativeXWindow(), 0, 0, static_cast<unsigned>(w.Width()),
                            static_cast<unsigned>(w.Height()), AllPlanes, ZPixmap);
  if (image) {
    for (int y = 0; y < w.Height(); ++y)
      for (int x = 0; x < w.Width(); ++x) pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFFu));
    XDestroyImage(image);
  }
  XCloseDisplay(dpy);
  return pixels;
}

// A small first image is on the screen before the OpenGL set-up (no loading frame): when
// the window opens it shows the image's pixels in the window's bottom-left corner over the
// viewer's background, and the first OpenGL frame leaves every pixel as it was; for RGB and
// grayscale images.
TEST_F(ViewerStartUp, SmallFirstImageBeforeTheOpenGLFrame) {
  ostrel::InitializeOstrelDownload();
  ostrel::InitializeOstrelImages();
  ostrel::TRGBImage rgb(120, 90);
  ostrel::TGrayscaleImage gray(75, 101);
  for (ostrel::TOstrelImage* image : std::initializer_list<ostrel::TOstrelImage*>{&rgb, &gray}) {
    auto* p = image->RawPixels();
    for (size_t i = 0; i < image->Size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + i / 11);
  }
  // Saved before the first start: the program finalises the engine's modules when it ends.
  const std::string rgbPath = (Dir / "images" / "small.png").string(), grayPath = (Dir / "images" / "gray.png").string();
  ostrel::SaveImage(rgb, rgbPath);
  ostrel::SaveImage(gray, grayPath);
  const std::function<void()> listChanged = ostrel::OnImageListChanged;
  for (const ostrel::TOstrelImage* image : std::initializer_list<const ostrel::TOstrelImage*>{&rgb, &gray}) {
    const bool isGray = image == &gray;
    SCOPED_TRACE(isGray ? "grayscale" : "rgb");
    const std::string& path = isGray ? grayPath : rgbPath;
    // The window as the open event finds it (the viewer's own open handler does nothing more).
    std::vector<uint32_t> atOpen, firstFrame;
    bool pictureShown = false;
    Passes = 0;
    ostrel::OnImageListChanged = [&] {
      listChanged();
      ostrel::TOstrelWindowBase* w = ostrel::ViewerWindow();
      w->OnOpen = ostrel::TOstrelWindowBase::TContainerEvent::Make([w, &atOpen](ostrel::TOstrelContainer*) {
        atOpen = ShownPixels(*w);
      });
      // After the frames of the loop's first passes.
      ostrel::Application()->OnUpdate = ostrel::TProcedureEvent::Make([this, w, &firstFrame, &pictureShown] {
        if (++Passes == 3) {
          firstFrame = ShownPixels(*w);
          pictureShown = w->FirstPictureShown();
          ostrel::Application()->Terminate();
        }
      });
    };
    EXPECT_EQ(Start({path}), 0);
    EXPECT_TRUE(pictureShown);
    std::vector<uint32_t> expected(320 * 240, 0x1A1A1Au);  // the background, 0.1 grey
    const uint8_t* p = image->RawPixels();
    for (uint32_t y = 0; y < image->Height(); ++y)
      for (uint32_t x = 0; x < image->Width(); ++x) {
        const uint8_t* c = p + image->PixelSize() * (size_t(y) * image->Width() + x);
        expected[(239 - y) * 320 + x] = isGray ? uint32_t(c[0]) * 0x010101u
                                               : (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2];
      }
    ASSERT_EQ(atOpen.size(), expected.size());
    EXPECT_TRUE(atOpen == expected) << "the first picture";
    EXPECT_TRUE(firstFrame == expected) << "the first OpenGL frame";
  }
  EXPECT_TRUE(Messages.empty());
}

TEST_F(ViewerStartUp, MissingAndAbsurdlyLargeFiles) {
  const std::string huge = File("huge.png", PngHeaderOnly(100000, 100000));
  const std::string missing = (Dir / "images" / "gone.png").string();
  EXPECT_EQ(Start({missing, huge}), 0);
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[0], "File \"" + missing + "\" does not exist.");
  EXPECT_NE(Messages[1].find("Image too large"), std::string::npos) << Messages[1];
  ASSERT_EQ(List.size(), 2u);
  EXPECT_EQ(List[0], ostrel::WelcomeImageEntry);
  EXPECT_EQ(Current, 1);
  EXPECT_EQ(Passes, 3);
  EXPECT_FALSE(Valid);
}

}  // namespace
