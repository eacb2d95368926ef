// The look of the stock controls: one image holder per theme image (picture, corners that do
// not stretch, colour), the text colours, the settings of modal dialogs and of the loading
// screen, and the scroll-bar sizes. Controls ask a theme to draw a theme image into their
// screen rectangle. Two global themes live from CreateThemes to FreeThemes: Theme, which the
// application may change, and FallbackTheme, which keeps the built-in defaults.
#pragma once

#include <array>

#include "base/OstrelClassUtils.h"
#include "base/OstrelColors.h"
#include "base/OstrelRectangles.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {

class TOstrelImagePersistent;
class TOstrelAbstractFont;

enum class TThemeImage {
  tiPanel, tiPanelSeparator, tiProgressBar, tiProgressFill, tiButtonPressed, tiButtonDisabled,
  tiButtonFocused, tiButtonNormal, tiWindow, tiScrollbarFrame, tiScrollbarSlider, tiSlider,
  tiSliderPosition, tiLabel, tiGroup, tiFrameWhite, tiTooltip, tiTouchCtlInner, tiTouchCtlOuter,
  tiTouchCtlFlyInner, tiTouchCtlFlyOuter, tiCrosshair1, tiCrosshair2, tiCheckmark, tiSquareEmpty,
  tiSquareChecked, tiSquarePressedBackground, tiDisclosure, tiSwitchControl,
  tiSwitchControlFill, tiLoading, tiEdit,
};
constexpr int ThemeImageCount = 32;

class TOstrelTheme : public TOstrelComponent {
  OSTREL_CLASS(TOstrelTheme, TOstrelComponent)
public:
  // Builds the 32 holders (never owning their pictures, which are the shared embedded
  // pictures) with their corners, and the defaults below.
  explicit TOstrelTheme(TComponent* owner);
  // Frees the holders, and MessageFont when OwnsMessageFont; never an embedded picture.
  ~TOstrelTheme() override;

  // The holder of one theme image (owned by the theme): its picture size, or to replace its
  // picture and corners.
  TOstrelImagePersistent& ImagePersistent(TThemeImage imageType) const;

  // DrawColored with white.
  void Draw(const TFloatRectangle& rect, TThemeImage imageType, float uiScale = 1.0f);
  // Sets the holder's Color and ScaleCorners (they stay set afterwards), then draws it into
  // `rect`, three by three when it has corners. Needs a current OpenGL context.
  void DrawColored(const TFloatRectangle& rect, TThemeImage imageType, float uiScale,
                   const TOstrelColor& color);
  // The same for an integer rectangle (an empty one stays empty).
  void DrawColored(const TRectangle& rect, TThemeImage imageType, float uiScale,
                   const TOstrelColor& color);

  // Dark text on light dialogs: message colours, WindowGray for tiWindow and FrameYellowBlack
  // for tiLabel (corners unchanged).
  void DialogsLight();

  // Font of the dialog windows; null means the default UI font. Freed by the destructor when
  // OwnsMessageFont.
  TOstrelAbstractFont* MessageFont = nullptr;
  bool OwnsMessageFont = true;
  TOstrelColor TooltipTextColor{0, 0, 0, 1};
  TOstrelColor TextColor{0, 0, 0, 1};
  TOstrelColor DisabledTextColor{0.33f, 0.33f, 0.33f, 1};
  TOstrelColor MessageTextColor{1, 1, 1, 1};
  TOstrelColor MessageInputTextColor{0.33f, 1, 1, 1};
  TOstrelColor DialogBackgroundColor{0, 0, 0, 0.25f};
  TOstrelColorRGB DialogBackgroundOpaqueColor{0.33f, 0.33f, 0.33f};
  bool ForceOpaqueBackground = false;
  bool DefaultLabelWhite = false;
  TOstrelColor LoadingBackgroundColor{0, 0, 0, 1};
  TOstrelColor LoadingColor{1, 1, 1, 1};
  TUIScalingMode LoadingUIScaling = TUIScalingMode::usReferenceFitsInside;
  float LoadingUIReferenceWidth = 1600;
  float LoadingUIReferenceHeight = 900;
  float LoadingUIExplicitScale = 0;
  float ScrollBarWidth = 20;
  float MinimalScrollBarSliderHeight = 20;

private:
  std::array<TOstrelImagePersistent*, ThemeImageCount> FImages{};
};

// The two global themes, never null: created by CreateThemes or on first use (also again
// after FreeThemes).
TOstrelTheme* Theme();
TOstrelTheme* FallbackTheme();
// Creates Theme, then FallbackTheme (nothing when they exist).
void CreateThemes();
// Frees Theme, then FallbackTheme, and sets both to null.
void FreeThemes();

// The loading picture of a new window, drawn before any control: viewport `rect`, an
// orthographic projection of it (near -1, far 1), a clear with Theme's LoadingBackgroundColor,
// then tiLoading scaled by Theme's loading UI scaling (for `dpi` and the rectangle's size),
// centred and coloured with LoadingColor. The caller swaps the buffers (or flushes). Needs
// the window's OpenGL context current.
void RenderThemeLoadingBackground(const TRectangle& rect, float dpi);

}  // namespace ostrel
