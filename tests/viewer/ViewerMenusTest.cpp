#include "ViewerMenus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "../ui/OstrelControlsTestFont.h"
#include "../ui/OstrelUITestSupport.h"
#include "../window/OstrelWindowTestUtils.h"
#include "ViewerDrawing.h"
#include "ViewerEmbeddedImages.h"
#include "ViewerImageList.h"
#include "ViewerImageState.h"
#include "ViewerMain.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelFileFilters.h"
#include "files/OstrelUriUtils.h"
#include "ui/OstrelControls.h"
#include "ui/OstrelDialogStates.h"
#include "window/OstrelWindowDialogs.h"

// Native headers last: their macros stay below our own code's headers.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

uint8_t* Px(TOstrelImage& image, uint32_t x, uint32_t y) { return static_cast<uint8_t*>(image.PixelPtr(x, y)); }
std::array<float, 4> A(const TVector4& v) { return {v[0], v[1], v[2], v[3]}; }

// Answers the file and colour dialogs from queues (an empty answer cancels) and records
// what was asked.
class TFakeDialogs : public TNativeDialogRunner {
public:
  std::deque<std::optional<std::string>> Files;
  std::deque<std::optional<std::array<uint8_t, 3>>> Colors;
  std::vector<TNativeFileDialogRequest> FileRequests;
  std::vector<std::array<uint8_t, 3>> ColorRequests;
  bool RunFileDialog(TOstrelWindowBase&, const TNativeFileDialogRequest& request, std::string& fileName) override {
    FileRequests.push_back(request);
    if (Files.empty()) return false;
    const auto answer = Files.front();
    Files.pop_front();
    if (answer) fileName = *answer;
    return answer.has_value();
  }
  bool RunColorDialog(TOstrelWindowBase&, uint8_t rgb[3]) override {
    ColorRequests.push_back({rgb[0], rgb[1], rgb[2]});
    if (Colors.empty()) return false;
    const auto answer = Colors.front();
    Colors.pop_front();
    if (answer)
      for (int i = 0; i < 3; ++i) rgb[i] = (*answer)[i];
    return answer.has_value();
  }
};

class ViewerMenus : public testing::Test {
protected:
  void SetUp() override {
    InitializeOstrelDownload();
    InitializeOstrelImages();
    // A test before this one (in the same process) may have closed the last window, which
    // ends the application's loop: ProcessMessage then runs no update until it starts again.
    Application()->Initialize();
    Dir = fs::temp_directory_path() / ("viewer-menus-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    PreviousRunner = SetNativeDialogRunner(&Dialogs);
    TViewerDialogs& d = ViewerDialogs();
    d.ShowMessage = [this](TOstrelWindowBase*, const std::string& text) { Messages.push_back(text); };
    d.AskYesNo = [this](TOstrelWindowBase*, const std::string& text) {
      Questions.push_back(text);
      return Yes;
    };
    d.AskCardinal = [this](TOstrelWindowBase*, const std::string& title, uint32_t& value) {
      NumberTitles.push_back(title + " [" + std::to_string(value) + "]");
      if (Numbers.empty()) return false;
      const auto answer = Numbers.front();
      Numbers.pop_front();
      if (answer) value = *answer;
      return answer.has_value();
    };
    View() = TViewState{};
    ViewedImage().SmoothScaling = true;
    ViewedImage().RecentMenu = &Recent;
    ImageList().Clear();
    CurrentImageIndex() = 0;
    Window.SetWidth(800);
    Window.SetHeight(600);
    SetViewerWindow(&Window);
    Window.SetMainMenu(CreateMainMenu(&Window));
    Window.OnMenuClick = TOstrelWindowBase::TMenuClickEvent::Make(
        [this](TOstrelContainer*, TMenuItem* item) { WindowMenuClick(&Window, item); });
  }
  void TearDown() override {
    FreeViewedImage();
    ForgetMainMenu();
    ViewedImage().RecentMenu = nullptr;
    SetViewerWindow(nullptr);
    ImageList().Clear();
    ResetViewerDialogs();
    SetNativeDialogRunner(PreviousRunner);
    fs::remove_all(Dir);
  }

  static std::string Sample(const char* name) { return std::string(OSTREL_VIEWER_SAMPLES) + "/" + name; }
  std::string P(const std::string& name) const { return (Dir / name).string(); }

  // The item with this IntData anywhere in the main menu.
  TMenuItem* Find(int32_t intData, TMenu* menu = nullptr) {
    if (!menu) menu = Window.MainMenu();
    for (int32_t i = 0; i < menu->Count(); ++i) {
      if (auto* sub = dynamic_cast<TMenu*>(menu->Entries(i))) {
        if (TMenuItem* found = Find(intData, sub)) return found;
      } else if (auto* item = dynamic_cast<TMenuItem*>(menu->Entries(i))) {
        if (item->IntData == intData) return item;
      }
    }
    return nullptr;
  }
  // A click as the window delivers it (checked items toggle themselves first).
  void Click(int32_t intData) {
    TMenuItem* item = Find(intData);
    ASSERT_NE(item, nullptr) << intData;
    Window.DoMenuClick(item);
  }
  void Show(std::unique_ptr<TOstrelImage> image) { LoadViewedImageFromMemory(&Window, std::move(image), "test.png"); }
  TOstrelImage& Shown() { return *ViewedImagePixels(); }

  TOstrelWindowBase Window;
  TWindowRecentFiles Recent{nullptr};
  TFakeDialogs Dialogs;
  TNativeDialogRunner* PreviousRunner = nullptr;
  std::vector<std::string> Messages, Questions, NumberTitles;
  std::deque<std::optional<uint32_t>> Numbers;
  bool Yes = true;
  fs::path Dir;
};

// One line per menu entry: the path of captions, then IntData, the shortcut and the check
// mark; a separator is "-".
std::string KeyText(const TMenuItem& item) {
  if (!item.KeyString.empty()) {
    const char c = item.KeyString[0];
    if (c == '\t') return "Tab";
    if (c > 0 && c < 32) return std::string("Ctrl+") + static_cast<char>(c + 64);
    return item.KeyString;
  }
  return item.Key == TKey::keyNone ? "" : KeyToText(item.Key);
}

void Flatten(const TMenu& menu, const std::string& path, std::vector<std::string>& out) {
  for (int32_t i = 0; i < menu.Count(); ++i) {
    const TMenuEntry* e = menu.Entries(i);
    if (const auto* sub = dynamic_cast<const TMenu*>(e)) {
      out.push_back(path + sub->Caption + "/");
      Flatten(*sub, path + sub->Caption + "/", out);
    } else if (const auto* item = dynamic_cast<const TMenuItem*>(e)) {
      std::string line = path + item->Caption + " | " + std::to_string(item->IntData) + " | " + KeyText(*item);
      if (const auto* checked = dynamic_cast<const TMenuItemChecked*>(item))
        line += checked->Checked() ? " | [x]" : " | [ ]";
      out.push_back(line);
    } else {
      out.push_back(path + "-");
    }
  }
}

std::vector<std::string> Tree(const TMenu& menu) {
  std::vector<std::string> out;
  Flatten(menu, "", out);
  return out;
}

std::vector<std::string> ExpectedTree(const std::vector<std::string>& recent, const std::vector<std::string>& images) {
  std::vector<std::string> t = {
      "_File/",
      "_File/_Open ... | 110 | Ctrl+O",
      "_File/_Open (and place other images in the same directory on a list) ... | 115 | o",
      "_File/_Save ... | 120 | Ctrl+S",
  };
  if (!recent.empty()) t.push_back("_File/-");
  for (const std::string& r : recent) t.push_back("_File/" + r + " | 0 | ");
  for (const char* s : {
           "_File/-",
           "_File/_Exit | 140 | Ctrl+W",
           "_View/",
           "_View/Smooth Scaling | 205 |  | [x]",
           "_View/-",
           "_View/Fit Image to Window _Width | 210 | w",
           "_View/Fit Image to Window _Height | 211 | h",
           "_View/Fit Image Width to Window Width | 220 | W",
           "_View/Fit Image Height to Window Height | 221 | H",
           "_View/-",
           "_View/Test Is _Tileable | 230 | t | [ ]",
           "_View/-",
           "_View/Reset _Zoom and Translation | 240 | Home",
           "_View/-",
           "_View/Use Image Alpha Channel | 270 |  | [x]",
           "_View/Background Color ... | 260 | ",
           "_View/-",
           "_View/_Full Screen | 0 | F11 | [ ]",
           "_Resize/",
           "_Resize/Resize (Nearest) ... | 1600 | ",
           "_Resize/Resize (Bilinear) ... | 1601 | ",
           "_Resize/Resize (Mitchel) ... | 1602 | ",
           "_Resize/Resize (Blackman) ... | 1603 | ",
           "_Resize/Resize (BlackmanSinc) ... | 1604 | ",
           "_Resize/Resize (BlackmanBessel) ... | 1605 | ",
           "_Resize/Resize (Gaussian) ... | 1606 | ",
           "_Resize/Resize (Hermite) ... | 1607 | ",
           "_Resize/Resize (Lanczos) ... | 1608 | ",
           "_Resize/Resize (Quadratic) ... | 1609 | ",
           "_Resize/Resize (Cubic) ... | 1610 | ",
           "_Resize/Resize (Catrom) ... | 1611 | ",
           "_Resize/Resize (Hanning) ... | 1612 | ",
           "_Resize/Resize (Hamming) ... | 1613 | ",
           "_Edit/",
           "_Edit/_Grayscale | 410 | ",
           "_Edit/_Alpha Bleed (Slow but Correct Algorithm) | 415 | ",
           "_Edit/-",
           "_Edit/Convert to Red Channel | 420 | ",
           "_Edit/Convert to Green Channel | 421 | ",
           "_Edit/Convert to Blue Channel | 422 | ",
           "_Edit/-",
           "_Edit/Strip to Red Channel | 430 | ",
           "_Edit/Strip to Green Channel | 431 | ",
           "_Edit/Strip to Blue Channel | 432 | ",
           "_Edit/-",
           "_Edit/_Mirror Horizontally | 440 | ",
           "_Edit/Mirror Vertically | 441 | ",
           "_Edit/-",
           "_Edit/Rotate 90 Degrees (Clockwise) | 450 | ",
           "_Edit/Rotate 180 Degrees | 451 | ",
           "_Edit/Rotate 90 Degrees (Counter-Clockwise) | 452 | ",
           "_Edit/-",
           "_Edit/Clear ... | 460 | ",
           "_Images/",
           "_Images/_Previous Subimage in Composite (DDS, KTX) | 320 | Ctrl+P",
           "_Images/_Next Subimage in Composite (DDS, KTX) | 321 | Ctrl+N",
           "_Images/-",
           "_Images/_Previous Image | 310 | Page Up",
           "_Images/_Next Image | 311 | Page Down",
           "_Images/-",
       })
    t.push_back(s);
  for (size_t i = 0; i < images.size(); ++i)
    t.push_back("_Images/" + images[i] + " | " + std::to_string(10000 + i) + " | ");
  for (const char* s : {"_Help/", "_Help/Image Information | 510 | Tab", "_Help/-", "_Help/About ostrel-view-image | 520 | "})
    t.push_back(s);
  return t;
}

TEST_F(ViewerMenus, MenuTreeWithRecentFilesAndImages) {
  EXPECT_EQ(Window.MainMenu()->Caption, "Main menu");
  EXPECT_EQ(Tree(*Window.MainMenu()), ExpectedTree({}, {}));
  // Recent files show before the separator of "_Exit"; the list entries at the Images tail,
  // underscores doubled.
  LoadViewedImage(&Window, Sample("quadrants.png"));
  LoadViewedImage(&Window, Sample("checker.ppm"));
  ImageList().Add(WelcomeImageEntry);
  ImageList().Add("/some/dir/my_photo.png");
  UpdateImagesMenu();
  EXPECT_EQ(Tree(*Window.MainMenu()), ExpectedTree({"_1. checker.ppm", "_2. quadrants.png"},
                                                   {QuoteMenuCaption(UrlCaption(WelcomeImageEntry)), "my__photo.png"}));
  // A window in full screen starts the item checked.
  TOstrelWindowBase full;
  full.SetFullScreen(true);
  ViewedImage().RecentMenu = nullptr;
  std::unique_ptr<TMenu> other(CreateMainMenu(&full));
  EXPECT_TRUE(dynamic_cast<TMenuItemChecked*>(static_cast<TMenu*>(other->Entries(1))->Entries(14))->Checked());
}

TEST_F(ViewerMenus, ImagesMenuListsTheFirstTwentyEntries) {
  for (int i = 0; i < 25; ++i) ImageList().Add(Format("/nowhere/img_%.2d.png", i));
  UpdateImagesMenu();
  TMenu* images = ImagesMenu();
  ASSERT_EQ(images->Count(), 6 + 20);
  EXPECT_EQ(static_cast<TMenuItem*>(images->Entries(6))->Caption, "img__00.png");
  EXPECT_EQ(static_cast<TMenuItem*>(images->Entries(25))->Caption, "img__19.png");
  EXPECT_EQ(static_cast<TMenuItem*>(images->Entries(25))->IntData, 10019);
  // Rebuilding keeps the fixed part and replaces the tail.
  ImageList().Delete(0);
  UpdateImagesMenu();
  ASSERT_EQ(images->Count(), 26);
  EXPECT_EQ(static_cast<TMenuItem*>(images->Entries(6))->Caption, "img__01.png");

  // List items select their entry; Next from entry 19 reaches 20 (beyond the menu).
  Click(10019);
  EXPECT_EQ(CurrentImageIndex(), 19);
  EXPECT_EQ(ViewedImage().ImageURL, "/nowhere/img_20.png");
  Click(311);
  EXPECT_EQ(CurrentImageIndex(), 20);
  // Wrapping both ways, and numbers naming no entry do nothing.
  CurrentImageIndex() = 23;
  Click(311);
  EXPECT_EQ(CurrentImageIndex(), 0);
  Click(310);
  EXPECT_EQ(CurrentImageIndex(), 23);
  for (int32_t command : {10024, 99999, 1614, 1700, 0, -5}) {
    TMenuItem item("x", command);
    WindowMenuClick(&Window, &item);
    EXPECT_EQ(CurrentImageIndex(), 23) << command;
  }
  // An empty list: Previous and Next do nothing.
  ImageList().Clear();
  UpdateImagesMenu();
  EXPECT_EQ(images->Count(), 6);
  Click(311);
  Click(310);
  EXPECT_EQ(CurrentImageIndex(), 23);
}

TEST_F(ViewerMenus, ViewCommands) {
  LoadViewedImage(&Window, Sample("quadrants.png"));  // 100 x 100
  TViewState& v = View();
  struct TCase {
    int32_t Command;
    float StartX, StartY, ScaleX, ScaleY;
  } cases[] = {
      {210, 1, 1, 8, 8},      // the width fills 800 pixels, aspect kept
      {210, 2, 0.5f, 8, 2},   // F = 800 / 100 / 2 multiplies both
      {211, 1, 1, 6, 6},      // the height fills 600 pixels
      {220, 1, 3, 8, 3},      // only the horizontal scale
      {221, 2, 1, 2, 6},      // only the vertical scale
      {240, 7, 0.1f, 1, 1},   // reset
  };
  for (const TCase& c : cases) {
    v.ScaleX = c.StartX;
    v.ScaleY = c.StartY;
    v.MoveX = 5;
    v.MoveY = -3;
    Click(c.Command);
    EXPECT_FLOAT_EQ(v.ScaleX, c.ScaleX) << c.Command;
    EXPECT_FLOAT_EQ(v.ScaleY, c.ScaleY) << c.Command;
    EXPECT_EQ(v.MoveX, c.Command == 240 ? 0 : 5) << c.Command;
    EXPECT_EQ(v.MoveY, c.Command == 240 ? 0 : -3) << c.Command;
  }
  // A tiny window clamps at MinScale.
  Window.SetWidth(0);
  Click(220);
  EXPECT_FLOAT_EQ(v.ScaleX, v.MinScale);

  // The toggles, with their check marks.
  auto checked = [this](int32_t c) { return static_cast<TMenuItemChecked*>(Find(c))->Checked(); };
  Click(205);
  EXPECT_FALSE(ViewedImage().SmoothScaling);
  EXPECT_FALSE(ViewedImage().DrawableImage->SmoothScaling());
  EXPECT_FALSE(checked(205));
  Click(230);
  EXPECT_TRUE(v.TilingMode);
  EXPECT_TRUE(checked(230));
  Click(270);
  EXPECT_FALSE(v.UseImageAlpha);
  EXPECT_FALSE(checked(270));

  // The background colour: cancelled, then chosen (starting from the current colour).
  Dialogs.Colors = {std::nullopt, std::array<uint8_t, 3>{51, 102, 153}};
  Click(260);
  EXPECT_EQ(A(v.BackgroundColor), (std::array<float, 4>{0.1f, 0.1f, 0.1f, 1}));
  Click(260);
  EXPECT_EQ(A(v.BackgroundColor), (std::array<float, 4>{0.2f, 0.4f, 0.6f, 1}));
  EXPECT_EQ(A(Window.Container()->BackgroundColor()), A(v.BackgroundColor));
  ASSERT_EQ(Dialogs.ColorRequests.size(), 2u);
  EXPECT_EQ(Dialogs.ColorRequests[0], (std::array<uint8_t, 3>{26, 26, 26}));

  // An image with no width or no height: the fits leave the scales as they are.
  Window.SetWidth(800);
  for (auto [w, h] : {std::pair{0u, 100u}, std::pair{100u, 0u}}) {
    LoadViewedImageFromMemory(&Window, std::make_unique<TRGBAlphaImage>(w, h), "empty");
    for (int32_t command : {210, 211, 220, 221}) {
      v.ScaleX = 2;
      v.ScaleY = 3;
      Click(command);
      EXPECT_EQ(v.ScaleX, 2) << w << "x" << h << " " << command;
      EXPECT_EQ(v.ScaleY, 3) << w << "x" << h << " " << command;
    }
  }
  EXPECT_TRUE(Messages.empty());
}

// Images written with labelled pixels: label L is the colour (L * 20, L * 20 + 1, L * 20 + 2)
// with alpha 255. Rows are given top row first.
std::unique_ptr<TRGBAlphaImage> Labelled(const std::vector<std::vector<int>>& rows) {
  const auto h = static_cast<uint32_t>(rows.size()), w = static_cast<uint32_t>(rows[0].size());
  auto image = std::make_unique<TRGBAlphaImage>(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = Px(*image, x, h - 1 - y);
      const int l = rows[y][x];
      p[0] = static_cast<uint8_t>(l * 20);
      p[1] = static_cast<uint8_t>(l * 20 + 1);
      p[2] = static_cast<uint8_t>(l * 20 + 2);
      p[3] = 255;
    }
  return image;
}

std::vector<std::vector<int>> Labels(const TOstrelImage& image) {
  std::vector<std::vector<int>> rows(image.Height(), std::vector<int>(image.Width()));
  for (uint32_t y = 0; y < image.Height(); ++y)
    for (uint32_t x = 0; x < image.Width(); ++x) {
      const auto* p = static_cast<const uint8_t*>(image.PixelPtr(x, image.Height() - 1 - y));
      rows[y][x] = p[1] == p[0] + 1 && p[2] == p[0] + 2 && p[0] % 20 == 0 ? p[0] / 20 : -1;
    }
  return rows;
}

std::array<int, 4> Pixel(const TOstrelImage& image, uint32_t x, uint32_t y) {
  const auto* p = static_cast<const uint8_t*>(image.PixelPtr(x, y));
  return {p[0], p[1], p[2], image.PixelSize() == 4 ? p[3] : -1};
}

TEST_F(ViewerMenus, GeometricEditsByPixels) {
  using L = std::vector<std::vector<int>>;
  const L source = {{1, 2, 3}, {4, 5, 6}};
  const struct {
    int32_t Command;
    L Expected;
  } cases[] = {
      {440, {{3, 2, 1}, {6, 5, 4}}},
      {441, {{4, 5, 6}, {1, 2, 3}}},
      {450, {{4, 1}, {5, 2}, {6, 3}}},
      {451, {{6, 5, 4}, {3, 2, 1}}},
      {452, {{3, 6}, {2, 5}, {1, 4}}},
  };
  for (const auto& c : cases) {
    Show(Labelled(source));
    Click(c.Command);
    EXPECT_EQ(Labels(Shown()), c.Expected) << c.Command;
    // Uploaded again: the drawable image has the new size.
    EXPECT_EQ(ViewedImage().DrawableImage->Width(), Shown().Width()) << c.Command;
  }
  EXPECT_TRUE(Messages.empty());
}

TEST_F(ViewerMenus, ColourEditsByPixels) {
  auto source = [&] {
    auto image = std::make_unique<TRGBImage>(2, 1);
    uint8_t* p = Px(*image, 0, 0);
    p[0] = 200, p[1] = 100, p[2] = 50;
    p = Px(*image, 1, 0);
    p[0] = 0, p[1] = 0, p[2] = 255;
    return image;
  };
  const TVector3Byte greyOrange = ByteColorGrayscale(TVector3Byte(200, 100, 50));
  const TVector3Byte greyBlue = ByteColorGrayscale(TVector3Byte(0, 0, 255));
  const int g = greyOrange[0], b = greyBlue[0];
  const struct {
    int32_t Command;
    std::array<int, 4> First, Second;
  } cases[] = {
      {410, {g, g, g, -1}, {b, b, b, -1}},
      {420, {g, 0, 0, -1}, {b, 0, 0, -1}},
      {421, {0, g, 0, -1}, {0, b, 0, -1}},
      {422, {0, 0, g, -1}, {0, 0, b, -1}},
      {430, {200, 0, 0, -1}, {0, 0, 0, -1}},
      {431, {0, 100, 0, -1}, {0, 0, 0, -1}},
      {432, {0, 0, 50, -1}, {0, 0, 255, -1}},
  };
  for (const auto& c : cases) {
    Show(source());
    Click(c.Command);
    EXPECT_EQ(Pixel(Shown(), 0, 0), c.First) << c.Command;
    EXPECT_EQ(Pixel(Shown(), 1, 0), c.Second) << c.Command;
  }

  // Alpha bleeding gives a transparent pixel the colour of its opaque neighbour.
  auto rgba = std::make_unique<TRGBAlphaImage>(2, 1);
  rgba->Clear(TVector4Byte(0, 0, 0, 0));
  uint8_t* p = Px(*rgba, 0, 0);
  p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 255;
  Show(std::move(rgba));
  Click(415);
  EXPECT_EQ(Pixel(Shown(), 1, 0), (std::array<int, 4>{200, 100, 50, 0}));

  // Clear: cancelled, then the chosen colour (the dialog starts at white).
  Show(source());
  Dialogs.Colors = {std::nullopt, std::array<uint8_t, 3>{10, 20, 30}};
  Click(460);
  EXPECT_EQ(Pixel(Shown(), 1, 0), (std::array<int, 4>{0, 0, 255, -1}));
  Click(460);
  EXPECT_EQ(Pixel(Shown(), 0, 0), (std::array<int, 4>{10, 20, 30, -1}));
  EXPECT_EQ(Pixel(Shown(), 1, 0), (std::array<int, 4>{10, 20, 30, -1}));
  ASSERT_EQ(Dialogs.ColorRequests.size(), 2u);
  EXPECT_EQ(Dialogs.ColorRequests[0], (std::array<uint8_t, 3>{255, 255, 255}));
  EXPECT_TRUE(Messages.empty());
}

TEST_F(ViewerMenus, ColourCommandsRefuseGreyImages) {
  for (bool withAlpha : {false, true}) {
    std::unique_ptr<TOstrelImage> grey;
    if (withAlpha) grey = std::make_unique<TGrayscaleAlphaImage>(2, 2);
    else grey = std::make_unique<TGrayscaleImage>(2, 2);
    grey->Clear(TVector4Byte(90, 90, 90, 200));
    const std::vector<uint8_t> before(static_cast<uint8_t*>(grey->RawPixels()),
                                      static_cast<uint8_t*>(grey->RawPixels()) + grey->Size());
    Show(std::move(grey));
    Messages.clear();
    for (int32_t command : {410, 420, 421, 422, 430, 431, 432, 460}) Click(command);
    EXPECT_EQ(Messages, std::vector<std::string>(8, "This function is not available for grayscale images."));
    EXPECT_TRUE(Dialogs.ColorRequests.empty());
    const auto* raw = static_cast<const uint8_t*>(Shown().RawPixels());
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + Shown().Size()), before);
  }
}

TEST_F(ViewerMenus, ResizeDialogs) {
  auto source = [] {
    auto image = std::make_unique<TRGBImage>(8, 6);
    image->Clear(TVector4Byte(10, 200, 30, 255));
    return image;
  };
  // Every interpolation, the width only (the height 0 keeps it).
  for (int i = 0; i < 14; ++i) {
    Show(source());
    Numbers = {5, 0};
    NumberTitles.clear();
    Click(1600 + i);
    EXPECT_EQ(NumberTitles, (std::vector<std::string>{"Resize to given Width (leave 0 to keep current) [0]",
                                                      "Resize to given Height (leave 0 to keep current) [0]"}));
    EXPECT_EQ(Shown().Width(), 5u) << i;
    EXPECT_EQ(Shown().Height(), 6u) << i;
    EXPECT_EQ(ViewedImage().DrawableImage->Width(), 5u) << i;
    // A uniform image stays uniform whatever the filter.
    EXPECT_EQ(Pixel(Shown(), 2, 3), (std::array<int, 4>{10, 200, 30, -1})) << i;
  }
  EXPECT_EQ(InterpolationName(TResizeInterpolation::riBlackmanBessel), "BlackmanBessel");

  // 0 / 0 keeps the size and still uploads: the drawable image follows a change it was not
  // told about.
  Show(source());
  Shown().SetSize(3, 2);
  Numbers = {0, 0};
  Click(1600);
  EXPECT_EQ(Shown().Width(), 3u);
  EXPECT_EQ(ViewedImage().DrawableImage->Width(), 3u);

  // Cancelling either question does nothing (the second is not asked after the first).
  Show(source());
  for (const std::deque<std::optional<uint32_t>>& answers :
       {std::deque<std::optional<uint32_t>>{std::nullopt}, std::deque<std::optional<uint32_t>>{4, std::nullopt}}) {
    NumberTitles.clear();
    Numbers = answers;
    Click(1601);
    EXPECT_EQ(NumberTitles.size(), answers.size());
    EXPECT_EQ(Shown().Width(), 8u);
  }

  // A size the image library refuses: its message, the image as it was, the viewer goes on.
  Numbers = {100000, 100000};
  Click(1601);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "Out of memory: an image of 100000 x 100000 x 1 pixels of 3 bytes exceeds the limit of 4294967295 bytes");
  EXPECT_EQ(Shown().Width(), 8u);
  EXPECT_EQ(Pixel(Shown(), 7, 5), (std::array<int, 4>{10, 200, 30, -1}));
  Numbers = {4, 3};
  Click(1600);
  EXPECT_EQ(Shown().Width(), 4u);
}

std::string ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_F(ViewerMenus, OpenCommands) {
  SaveImage(*Labelled({{1, 2}}), P("a.png"));
  SaveImage(*Labelled({{1}, {2}}), P("b.png"));
  ImageList().Add(WelcomeImageEntry);
  ImageList().Add(Sample("checker.ppm"));
  UpdateImagesMenu();
  // Open: cancelled, then inserted after the current entry and shown.
  Dialogs.Files = {std::nullopt, P("b.png")};
  Click(110);
  EXPECT_EQ(ImageList().Count(), 2);
  Click(110);
  ASSERT_EQ(Dialogs.FileRequests.size(), 2u);
  EXPECT_EQ(Dialogs.FileRequests[0].Title, "Load image from file");
  EXPECT_TRUE(Dialogs.FileRequests[0].OpenDialog);
  EXPECT_EQ(Dialogs.FileRequests[0].Filters.size(), static_cast<size_t>(LoadImageFileFilters().Count()));
  ASSERT_EQ(ImageList().Count(), 3);
  EXPECT_EQ(ImageList()[1], FileNameToUrl(P("b.png")));
  EXPECT_EQ(CurrentImageIndex(), 1);
  EXPECT_EQ(Shown().Height(), 2u);
  EXPECT_EQ(ImagesMenu()->Count(), 6 + 3);

  // Open and list: the chosen file first, then the other images of its folder.
  Dialogs.Files = {std::nullopt, P("b.png")};
  Click(115);
  EXPECT_EQ(ImageList().Count(), 3);
  Click(115);
  EXPECT_EQ(ImageList().ToVector(), (std::vector<std::string>{P("b.png"), P("a.png")}));
  EXPECT_EQ(CurrentImageIndex(), 0);
  EXPECT_EQ(ViewedImage().ImageURL, P("b.png"));
  EXPECT_EQ(ImagesMenu()->Count(), 6 + 2);
  EXPECT_TRUE(Messages.empty());

  // A chosen file the search does not find (gone meanwhile) is still entry 0.
  Dialogs.Files = {P("gone.png")};
  Click(115);
  EXPECT_EQ(ImageList().ToVector(), (std::vector<std::string>{P("gone.png"), P("a.png"), P("b.png")}));
  EXPECT_FALSE(ViewedImage().ImageValid);
  EXPECT_EQ(Messages.size(), 1u);
  fs::create_directories(Dir / "empty");
  Dialogs.Files = {P("empty/gone.png")};
  Click(115);
  EXPECT_EQ(ImageList().ToVector(), std::vector<std::string>{P("empty/gone.png")});
  Click(311);
  EXPECT_EQ(CurrentImageIndex(), 0);
  // Open on an empty list: the file becomes its only entry.
  ImageList().Clear();
  Dialogs.Files = {P("a.png")};
  Click(110);
  EXPECT_EQ(ImageList().ToVector(), std::vector<std::string>{FileNameToUrl(P("a.png"))});
  EXPECT_EQ(CurrentImageIndex(), 0);
  EXPECT_TRUE(ViewedImage().ImageValid);
}

TEST_F(ViewerMenus, SaveRules) {
  // No valid image: the message, no dialog.
  ShowInvalidImage(&Window, "broken.png");
  Click(120);
  EXPECT_EQ(Messages, std::vector<std::string>{"No valid image loaded"});
  EXPECT_TRUE(Dialogs.FileRequests.empty());
  Messages.clear();

  // A plain image: cancelled, then saved; the dialog starts at the image's name.
  Show(Labelled({{1, 2, 3}}));
  ViewedImage().ImageURL = P("shown.png");
  Dialogs.Files = {std::nullopt, P("out.png")};
  Click(120);
  EXPECT_FALSE(fs::exists(P("out.png")));
  Click(120);
  ASSERT_EQ(Dialogs.FileRequests.size(), 2u);
  EXPECT_EQ(Dialogs.FileRequests[0].Title, "Save image to file");
  EXPECT_FALSE(Dialogs.FileRequests[0].OpenDialog);
  EXPECT_EQ(Dialogs.FileRequests[0].FileName, "shown");
  EXPECT_EQ(Dialogs.FileRequests[0].DefaultExtension, "png");
  EXPECT_EQ(Labels(*LoadImage(P("out.png"))), (std::vector<std::vector<int>>{{1, 2, 3}}));
  EXPECT_TRUE(Messages.empty());

  // The welcome picture saves like any other image.
  LoadViewedImageFromMemory(&Window, WelcomeImage()->MakeCopy(), WelcomeImageEntry);
  Dialogs.Files = {P("welcome.png")};
  Click(120);
  EXPECT_EQ(LoadImage(P("welcome.png"))->Width(), 256u);
  EXPECT_TRUE(Messages.empty());

  // An unknown extension fails and keeps an existing file as it was.
  std::ofstream(P("keep.xyz")) << "original";
  Messages.clear();
  Dialogs.Files = {P("keep.xyz")};
  Click(120);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].rfind("Saving image \"" + FileNameToUrl(P("keep.xyz")) + "\" failed: ", 0), 0u) << Messages[0];
  EXPECT_EQ(ReadFile(P("keep.xyz")), "original");
  // A name at the length limit and a writable file in a read-only folder are saved all the
  // same (the temporary neighbour's name is shortened; the folder's file is written in place).
  fs::create_directories(Dir / "ro");
  std::ofstream(P("ro/keep.png")) << "original";
  const std::string longName = P(std::string(251, 'n') + ".png");
  std::ofstream(longName) << "original";
  chmod(P("ro").c_str(), 0555);
  for (const std::string& target : {longName, P("ro/keep.png")}) {
    Messages.clear();
    Dialogs.Files = {target};
    Click(120);
    EXPECT_TRUE(Messages.empty()) << target;
    EXPECT_EQ(LoadImage(target)->Width(), 256u) << target;
  }
  chmod(P("ro").c_str(), 0755);
  Messages.clear();
  Dialogs.Files = {P("keep.xyz")};
  Click(120);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "Saving image \"" + FileNameToUrl(P("keep.xyz")) +
                             "\" failed: Unknown image MIME type \"\", cannot save URL \"" +
                             FileNameToUrl(P("keep.xyz")) +
                             "\". Make sure the filename/URL you want to save has one of the recognized extensions");
}

// In an open window only the texture holds a shown file's pixels: edits and Save read them
// back (not from the file, which may be gone), let them go again, and the same holds after
// the OpenGL context was replaced (as full screen switching does).
TEST_F(ViewerMenus, EditsAndSaveOfAnImageOnlyTheTextureHolds) {
  OSTREL_REQUIRE_DISPLAY();
  using L = std::vector<std::vector<int>>;
  const TViewedImageState& s = ViewedImage();
  const auto saved = [&](const std::string& name) {
    Dialogs.Files = {P(name)};
    Click(120);
    EXPECT_EQ(s.Image, nullptr) << "let go after saving " << name;
    return fs::exists(P(name)) ? Labels(*LoadImage(P(name))) : L{};
  };
  SaveImage(*Labelled({{1, 2, 3}, {4, 5, 6}}), P("shown.png"));
  Window.Open();
  LoadViewedImage(&Window, P("shown.png"));
  ASSERT_TRUE(s.ImageValid);
  EXPECT_EQ(s.Image, nullptr);
  fs::remove(P("shown.png"));
  EXPECT_EQ(saved("same.png"), (L{{1, 2, 3}, {4, 5, 6}}));

  Click(441);
  EXPECT_EQ(s.Image, nullptr) << "let go after the edit";
  EXPECT_EQ(saved("mirrored.png"), (L{{4, 5, 6}, {1, 2, 3}}));

  Window.Close(false);
  Window.Open();
  Window.DoRender();
  Click(450);
  EXPECT_EQ(s.Image, nullptr);
  EXPECT_EQ(s.ImageWidth, 2u);
  EXPECT_EQ(s.ImageHeight, 3u);
  EXPECT_EQ(saved("rotated.png"), (L{{1, 4}, {2, 5}, {3, 6}}));

  Numbers = {4u, 6u};
  Click(1600);
  EXPECT_EQ(s.Image, nullptr);
  auto resized = Labelled({{1, 4}, {2, 5}, {3, 6}});
  resized->Resize(4, 6, TResizeInterpolation::riNearest);
  EXPECT_EQ(saved("resized.png"), Labels(*resized));
  EXPECT_TRUE(Messages.empty()) << Messages[0];
  FreeViewedImage();
  Window.Close();
}

TEST_F(ViewerMenus, CompositeSavingAndLayers) {
  LoadViewedImage(&Window, Sample("cubemap.dds"));
  TViewedImageState& s = ViewedImage();
  ASSERT_TRUE(s.CompositeImage);
  ASSERT_EQ(s.CompositeImage->Images().Count(), 6);
  // Browsing wraps: Previous from layer 0 shows layer 5, Next comes back.
  Click(320);
  EXPECT_EQ(s.CurrentSubImage, 5);
  EXPECT_EQ(s.Image, s.CompositeImage->Images()[5]);
  Click(321);
  EXPECT_EQ(s.CurrentSubImage, 0);
  Click(321);
  EXPECT_EQ(s.Image, s.CompositeImage->Images()[1]);

  // To a single-image format: the question; No saves nothing and says nothing; Yes saves
  // the shown layer.
  const std::string question =
      "Composite (DDS, KTX...) image is composed from many single (normal, simple, 2D) images. Saving from "
      "composite image to other file format will only save the current single image layer. Continue?";
  Yes = false;
  Dialogs.Files = {P("layer.png")};
  Click(120);
  EXPECT_EQ(Questions, std::vector<std::string>{question});
  EXPECT_FALSE(fs::exists(P("layer.png")));
  Yes = true;
  Dialogs.Files = {P("layer.png")};
  Click(120);
  EXPECT_EQ(Questions.size(), 2u);
  auto layer = LoadImage(P("layer.png"), ImageClasses<TRGBImage>());
  EXPECT_EQ(layer->Width(), 32u);
  EXPECT_EQ(0, std::memcmp(layer->RawPixels(), s.Image->RawPixels(), layer->Size()));

  // To DDS: every layer, no question.
  Dialogs.Files = {P("all.dds")};
  Click(120);
  EXPECT_EQ(Questions.size(), 2u);
  TCompositeImage saved;
  saved.LoadFromFile(P("all.dds"));
  EXPECT_EQ(saved.CompositeType(), TCompositeType::ctCubeMap);
  EXPECT_EQ(saved.Images().Count(), 6);
  EXPECT_TRUE(Messages.empty());
  // KTX cannot be written: the message, and an existing file stays as it was.
  std::ofstream(P("keep.ktx")) << "original";
  Dialogs.Files = {P("keep.ktx")};
  Click(120);
  EXPECT_EQ(Messages, std::vector<std::string>{"Saving image \"" + FileNameToUrl(P("keep.ktx")) +
                                               "\" failed: Cannot save to the KTX format now"});
  EXPECT_EQ(ReadFile(P("keep.ktx")), "original");
  Messages.clear();

  // Plain images have no layers.
  LoadViewedImage(&Window, Sample("quadrants.png"));
  Click(320);
  Click(321);
  EXPECT_EQ(Messages, std::vector<std::string>(2, "Available only for Composite images."));
}

TEST_F(ViewerMenus, InformationAndAboutTexts) {
  ApplicationProperties()->SetApplicationName("ostrel-view-image");
  ApplicationProperties()->Version = "2.0.0";
  LoadViewedImage(&Window, Sample("quadrants.png"));
  Click(510);
  LoadViewedImage(&Window, Sample("cubemap.dds"));
  ChangeCompositeSubImage(&Window, 2);
  Click(510);
  LoadViewedImage(&Window, Sample("mipmaps.dds"));
  Click(510);
  ShowInvalidImage(&Window, "x.png");
  Click(510);
  Click(520);
  const std::string q = Sample("quadrants.png"), c = Sample("cubemap.dds"), m = Sample("mipmaps.dds");
  EXPECT_EQ(Messages, (std::vector<std::string>{
                          "Image URL: " + q + "\r\nClass: TRGBAlphaImage\r\nWidth x height: 100 x 100",
                          "Image URL: " + c +
                              "\r\nClass: TRGBImage\r\nWidth x height: 32 x 32\r\nComposite subimage: 2\r\n"
                              "Containing Composite image info:\r\n  Width x Height x Depth: 32 x 32 1\r\n  Type: "
                              "CubeMap\r\n  Mipmaps: False\r\n  Simple 2D images inside: 6",
                          "Image URL: " + m +
                              "\r\nClass: TRGBImage\r\nWidth x height: 64 x 64\r\nComposite subimage: 0\r\n"
                              "Containing Composite image info:\r\n  Width x Height x Depth: 64 x 64 1\r\n  Type: "
                              "Texture\r\n  Mipmaps: True\r\n  Simple 2D images inside: 7",
                          "<invalid image file>",
                          "Keys (the ones not documented already in the menu):\r\nArrows: move image,\r\nArrows + "
                          "Ctrl: move image 10 x faster,\r\n- / +: scale image,\r\nx / X: scale only "
                          "horizontally,\r\ny / Y: scale only vertically.\r\n\r\n" +
                              ApplicationProperties()->Description(),
                      }));
  EXPECT_EQ(ApplicationProperties()->Description().rfind("ostrel-view-image version 2.0.0.\r\n", 0), 0u);
}

void CollectLabels(GtkWidget* w, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(w)) out.push_back(gtk_label_get_label(GTK_LABEL(w)));
  if (GTK_IS_MENU_ITEM(w))
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) CollectLabels(sub, out);
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = children; l; l = l->next) CollectLabels(GTK_WIDGET(l->data), out);
    g_list_free(children);
  }
}

// The viewer's window over three samples, open, showing entry 0 and holding the keyboard
// focus; false when that could not be had.
bool OpenFocusedViewer(TOstrelWindowBase& window, const std::function<std::string(const char*)>& sample) {
  for (const char* name : {"quadrants.png", "gradient.bmp", "checker.ppm"}) ImageList().Add(sample(name));
  UpdateImagesMenu();
  window.SetWidth(300);
  window.SetHeight(200);
  window.SetLeft(20);
  window.SetTop(20);
  AttachViewerCallbacks(&window);
  window.Open();
  SelectImage(0);
  if (!testing_window::PumpUntil([&] { return window.NativeMenuBuilt(); })) return false;
  testing_window::PumpFor(0.2);
  // No window manager under Xvfb: give the window the keyboard focus ourselves.
  GtkWindow* top = GTK_WINDOW(window.NativeWindow());
  gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(top)));
  gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(top)), GDK_CURRENT_TIME);
  return testing_window::PumpUntil([&] { return gtk_window_has_toplevel_focus(top); });
}

// One key press or release of `keysym` through XTest.
void FakeKey(testing_window::TXTest& xt, unsigned long keysym, int press) {
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  xt.Key(dpy, XKeysymToKeycode(dpy, keysym), press, CurrentTime);
  XFlush(dpy);
}
void TypeKey(testing_window::TXTest& xt, unsigned long keysym) {
  for (int press : {1, 0}) FakeKey(xt, keysym, press);
}

// The keys the help text and the menus name, on the real window: n / p move through the
// list, Tab opens Image Information, a held arrow moves the view frame by frame through the
// update callback, which goes away once nothing is held.
TEST_F(ViewerMenus, HelpKeysOnTheKeyboard) {
  OSTREL_REQUIRE_DISPLAY();
  testing_window::TXTest xt;
  if (!xt.Available()) GTEST_SKIP() << "libXtst.so.6 not available: synthetic input not tested";
  ASSERT_TRUE(OpenFocusedViewer(Window, &Sample));
  EXPECT_FALSE(Window.AutoRedisplay());
  EXPECT_FALSE(Window.OnUpdate);
  TypeKey(xt, XK_n);
  EXPECT_TRUE(testing_window::PumpUntil([] { return CurrentImageIndex() == 1; }));
  TypeKey(xt, XK_n);
  EXPECT_TRUE(testing_window::PumpUntil([] { return CurrentImageIndex() == 2; }));
  TypeKey(xt, XK_p);
  EXPECT_TRUE(testing_window::PumpUntil([] { return CurrentImageIndex() == 1; }));
  EXPECT_EQ(Window.Caption(), "gradient.bmp - ostrel-view-image");

  TypeKey(xt, XK_Tab);
  EXPECT_TRUE(testing_window::PumpUntil([&] { return !Messages.empty(); }));
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].rfind("Image URL: ", 0), 0u) << Messages[0];

  const float before = View().MoveX;
  FakeKey(xt, XK_Right, 1);
  EXPECT_TRUE(testing_window::PumpUntil([&] { return bool(Window.OnUpdate); }));
  testing_window::PumpFor(0.3);
  FakeKey(xt, XK_Right, 0);
  EXPECT_TRUE(testing_window::PumpUntil([&] { return !Window.OnUpdate; }));
  // 400 window pixels a second at scale 1, leftwards: about 120 after 0.3 s.
  EXPECT_LT(View().MoveX, before - 40);
  EXPECT_GT(View().MoveX, before - 400);
  FreeViewedImage();
  Window.Close();
}

// The real window: Page Down pressed on the keyboard reaches the Next Image item.
TEST_F(ViewerMenus, PageDownKeyShowsTheNextImage) {
  OSTREL_REQUIRE_DISPLAY();
  testing_window::TXTest xt;
  if (!xt.Available()) GTEST_SKIP() << "libXtst.so.6 not available: synthetic input not tested";
  ASSERT_TRUE(OpenFocusedViewer(Window, &Sample));
  TypeKey(xt, XK_Page_Down);
  EXPECT_TRUE(testing_window::PumpUntil([] { return CurrentImageIndex() == 1; }));
  EXPECT_EQ(Shown().Width(), 320u);
  EXPECT_EQ(Window.Caption(), "gradient.bmp - ostrel-view-image");
  EXPECT_TRUE(Messages.empty());

  // A list change that keeps the number of items still reaches the native menu.
  ImageList().SetStrings(2, "/elsewhere/re_named.png");
  UpdateImagesMenu();
  std::vector<std::string> labels;
  CollectLabels(GTK_WIDGET(Window.NativeWindow()), labels);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "re__named.png"), labels.end());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "checker.ppm"), labels.end());

  // The default dialogs are the window's own modal ones: Enter answers Yes.
  ResetViewerDialogs();
  TypeKey(xt, XK_Return);
  // Should the key be lost, closing the window ends the question (as No) instead of a hang.
  const guint guard = g_timeout_add(10000, [](gpointer window) -> gboolean {
    static_cast<TOstrelWindowBase*>(window)->Close();
    return G_SOURCE_REMOVE;
  }, static_cast<TOstrelWindowBase*>(&Window));
  EXPECT_TRUE(ViewerDialogs().AskYesNo(&Window, "Continue?"));
  if (!Window.Closed()) g_source_remove(guard);
  FreeViewedImage();
  Window.Close();
  // Without an open window a question is answered No.
  EXPECT_FALSE(ViewerDialogs().AskYesNo(&Window, "Continue?"));
}

}  // namespace

namespace {

// The About box in a 400 x 300 window: its text is wrapped beside the scrollbar, so every
// line ends (its last character drawn) left of the scrollbar, and the dialog's window holds
// the text, its margins and the bar.
TEST(ViewerAbout, TextEndsLeftOfTheScrollbarInASmallWindow) {
  InitializeOstrelControls();
  testing_ui::TFakeFont font;
  SetUIFont(&font);
  ApplicationProperties()->SetApplicationName("ostrel-view-image");
  ApplicationProperties()->Version = "2.0.0";
  testing_ui::TTestContainer container(400, 300);
  TStateDialogOK dialog(nullptr);
  dialog.Text().SetText(AboutText());
  dialog.OverrideContainer = &container;
  TUIState::Push(&dialog);
  container.EventUpdate();
  TStateDialog::TDialog* window = dialog.Dialog();
  TOstrelScrollView* scroller = window->Scroller();
  ASSERT_TRUE(scroller->ScrollBarVisible()) << "the text is taller than the window";
  const float barLeft = scroller->ScrollbarFrame().Left;
  EXPECT_LE(scroller->ScrollbarFrame().Right(), window->RenderRect().Right());
  font.Printed.clear();
  window->ScrollArea()->Render();
  ASSERT_GT(font.Printed.size(), 10u);
  size_t longLines = 0;
  for (const auto& p : font.Printed) {
    EXPECT_LE(p.X + font.TextWidth(p.S), barLeft) << "\"" << p.S << "\"";
    if (font.TextWidth(p.S) > 250) ++longLines;
  }
  EXPECT_GT(longLines, 0u) << "lines wrapped near the width the window leaves";
  TUIState::Pop();
  SetUIFont(nullptr);
}

}  // namespace
