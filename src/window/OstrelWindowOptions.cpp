// The window command-line options.
#include <cctype>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelParameters.h"
#include "base/OstrelUtils.h"
#include "window/OstrelWindow.h"

namespace ostrel {

namespace {

// The parsing code below relies on this never returning: once a check fails, nothing goes on to
// consume the character at s[p].
[[noreturn]] void GeometryError(const char* what) {
  throw EInvalidParams(std::string("Invalid --geometry parameter : ") + what);
}

// Digits from `p` (0-based) as an integer; no digits raise the conversion error.
int32_t ReadNumber(const std::string& s, size_t& p) {
  // The scan stops at the first non-digit and leaves p there, so the caller can test the separator
  // next: "800x600" read from p = 0 yields 800 and leaves p = 3 on the "x".
  size_t start = p;
  while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
  return StrToInt(s.substr(start, p - start));
}

// An optional extra sign, then digits; returns the signed value.
int32_t ReadOffset(const std::string& s, size_t& p) {
  bool negative = false;
  // This sign is separate from the one that picks the screen edge, which parsePosition has already
  // consumed. In "+-5" the "+" selects the left edge and "-5" is the offset, so Left becomes -5.
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    negative = s[p] == '-';
    ++p;
  }
  int32_t v = ReadNumber(s, p);
  return negative ? -v : v;
}

// Reaches the option callbacks as their untyped data pointer. ParseParameters keeps it on its
// stack, so it is valid only while that call runs.
struct TParseData {
  TOstrelWindowBase* Window;
  TWindowParseOptions* Specified;
};

// optionNum is the position in the option list that ParseParameters passes along with this
// callback (0 fullscreen, 1 window, 2 geometry), so that list and this switch must change
// together.
void GeometryOptionProc(int32_t optionNum, bool, const std::string& argument, const TSeparateArgs&, void* data) {
  auto* d = static_cast<TParseData*>(data);
  d->Specified->Include(TWindowParseOption::wpoGeometry);
  TOstrelWindowBase* w = d->Window;
  switch (optionNum) {
    case 0: w->SetFullScreen(true); break;
    case 1: w->SetFullScreen(false); break;
    case 2: {
      w->SetFullScreen(false);
      // The whole argument is parsed before any size or position is set. A malformed one raises
      // with both untouched, though full-screen is already off by then.
      TWindowGeometry g = ParseWindowGeometry(argument);
      if (g.HasSize) {
        w->SetWidth(g.Width);
        w->SetHeight(g.Height);
      }
      if (g.HasPosition) {
        TOstrelApplication* app = Application();
        // Without a size, the edges count from the size the window opens with.
        auto openSize = [](int32_t size, int32_t screen, int32_t minSize, int32_t maxSize) {
          // On a screen 1920 wide the default size becomes 1920 * 4 / 5 = 1536; with a maximum of
          // 1280 the next line then cuts it to 1280.
          if (size == TOstrelWindowBase::WindowDefaultSize) size = screen * 4 / 5;
          return size < minSize ? minSize : (size > maxSize ? maxSize : size);
        };
        if (g.XFromRight) {
          int32_t sw = app->ScreenWidth();
          int32_t width = g.HasSize ? g.Width : openSize(w->Width(), sw, w->MinWidth, w->MaxWidth);
          // The offset is the gap between the right edges of window and screen. On a 1920 wide
          // screen "800x600-10+20" gives Left = 1920 - 10 - 800 = 1110 and Top = 20.
          w->SetLeft(sw - g.XOffset - width);
        } else {
          w->SetLeft(g.XOffset);
        }
        if (g.YFromBottom) {
          int32_t sh = app->ScreenHeight();
          int32_t height = g.HasSize ? g.Height : openSize(w->Height(), sh, w->MinHeight, w->MaxHeight);
          w->SetTop(sh - g.YOffset - height);
        } else {
          w->SetTop(g.YOffset);
        }
      }
      break;
    }
  }
}

void ScreenGeometryOptionProc(int32_t, bool, const std::string& argument, const TSeparateArgs&, void* data) {
  auto* d = static_cast<TParseData*>(data);
  d->Specified->Include(TWindowParseOption::wpoScreenGeometry);
  d->Window->SetFullScreen(true);
  // Splits at the first "x" of either case: "1024x768" has it at 4, so "1024" and "768" are
  // converted separately.
  size_t p = argument.find_first_of("xX");
  if (p == std::string::npos)
    throw EInvalidParams("Invalid --fullscreen-custom parameter - format is not WIDTHxHEIGHT");
  TOstrelApplication* app = Application();
  app->VideoResizeWidth = StrToInt(argument.substr(0, p));
  app->VideoResizeHeight = StrToInt(argument.substr(p + 1));
  // The requested size and this flag live on the application, not the window, and are all in place
  // before VideoChange is called.
  app->VideoResize = true;
  app->VideoChange(true);
}

// The display name belongs to the application, so the window in the parse data is not touched
// here.
void DisplayOptionProc(int32_t, bool, const std::string& argument, const TSeparateArgs&, void* data) {
  auto* d = static_cast<TParseData*>(data);
  d->Specified->Include(TWindowParseOption::wpoDisplay);
  Application()->SetDisplayName(argument);
}

void NoLimitFPSOptionProc(int32_t, bool, const std::string&, const TSeparateArgs&, void* data) {
  auto* d = static_cast<TParseData*>(data);
  d->Specified->Include(TWindowParseOption::wpoNoLimitFPS);
  // Changes the shared application properties, so the effect is not confined to the window whose
  // parameters are parsed.
  ApplicationProperties()->LimitFPS = 0;
}

}  // namespace

// The first character decides the form: a sign means a position alone ("+10+20"), anything else
// must be a size with an optional position ("800x600", "800x600-0-0"). An empty string takes the
// size branch and fails in ReadNumber.
TWindowGeometry ParseWindowGeometry(const std::string& s) {
  TWindowGeometry g;
  size_t p = 0;
  auto parsePosition = [&]() {
    if (p >= s.size() || (s[p] != '+' && s[p] != '-')) GeometryError("expected \"-\" or \"+\" before XOFF");
    // The edge is kept as a flag because the offset alone cannot carry it: "-0" means flush with
    // the right edge, and an integer zero has no sign.
    g.XFromRight = s[p] == '-';
    ++p;
    g.XOffset = ReadOffset(s, p);
    if (p >= s.size() || (s[p] != '+' && s[p] != '-')) GeometryError("expected \"-\" or \"+\" before YOFF");
    g.YFromBottom = s[p] == '-';
    ++p;
    g.YOffset = ReadOffset(s, p);
    if (p < s.size()) GeometryError("expected end of parameter");
    g.HasPosition = true;
  };
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    parsePosition();
  } else {
    g.Width = ReadNumber(s, p);
    if (p >= s.size() || (s[p] != 'x' && s[p] != 'X')) GeometryError("expected \"x\" between WIDTH and HEIGHT");
    ++p;
    g.Height = ReadNumber(s, p);
    g.HasSize = true;
    // Whatever follows the height has to be a position, so "800x600abc" raises the XOFF error
    // instead of being accepted with its tail ignored.
    if (p < s.size()) parsePosition();
  }
  return g;
}

void TOstrelWindowBase::ParseParameters(TWindowParseOptions allowed) {
  TWindowParseOptions specified;
  ParseParameters(allowed, specified);
}

// Options outside `allowed` are not looked for. Each group has its own pass in a fixed order, so
// when --window and --fullscreen-custom are both allowed and given, the latter is applied last and
// the window ends up full-screen.
void TOstrelWindowBase::ParseParameters(TWindowParseOptions allowed, TWindowParseOptions& specified) {
  // The callbacks only add to the set, so it is emptied first to drop what the caller left in it.
  specified = {};
  TParseData data{this, &specified};
  using K = TOptionArgumentKind;
  if (allowed.Contains(TWindowParseOption::wpoGeometry))
    Parameters().Parse({{0, "fullscreen", K::akNone}, {0, "window", K::akNone}, {0, "geometry", K::akRequired}},
                       GeometryOptionProc, &data, true);
  if (allowed.Contains(TWindowParseOption::wpoScreenGeometry))
    Parameters().Parse({{0, "fullscreen-custom", K::akRequired}}, ScreenGeometryOptionProc, &data, true);
  if (allowed.Contains(TWindowParseOption::wpoDisplay))
    Parameters().Parse({{0, "display", K::akRequired}}, DisplayOptionProc, &data, true);
  if (allowed.Contains(TWindowParseOption::wpoNoLimitFPS))
    Parameters().Parse({{0, "no-limit-fps", K::akNone}}, NoLimitFPSOptionProc, &data, true);
}

std::string TOstrelWindowBase::ParseParametersHelp(TWindowParseOptions allowed, bool addHeader) {
  // Indexed by the numeric value of TWindowParseOption, so the order must follow that enumeration.
  // A null entry marks an option without help text, which the loop skips.
  static const char* const helps[] = {
      "  --fullscreen          Set window to full-screen (cover whole screen).\r\n"
      "  --window              Set window to not full-screen.\r\n"
      "  --geometry WIDTHxHEIGHT<sign>XOFF<sign>YOFF\r\n"
      "                        Set window to not full-screen, and set size and/or position.",
      "  --fullscreen-custom WIDTHxHEIGHT\r\n"
      "                        Try to resize the screen to WIDTHxHEIGHT and\r\n"
      "                        then set window to full-screen.",
      "  --display DISPLAY-NAME\r\n"
      "                        Use given X display name.",
      nullptr,
      "  --no-limit-fps        Disable FPS limit. Use this, and turn OFF\r\n"
      "                        vertical synchonization in your GPU settings,\r\n"
      "                        to get maximum FPS."};
  std::string s;
  if (addHeader) s = "Window options (backend " + TOstrelApplication::BackendName() + "):";
  for (int i = 0; i < 5; ++i) {
    if (!helps[i] || !allowed.Contains(static_cast<TWindowParseOption>(i))) continue;
    // Line breaks go only between parts, so the result never ends in one, and it is empty when
    // there is no header and nothing allowed has help.
    if (!s.empty()) s += "\r\n";
    s += helps[i];
  }
  return s;
}

}  // namespace ostrel
