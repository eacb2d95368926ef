/*
 * Keeps a table of default pictures and corners, builds a theme's image holders from it and draws
 * through them. Both global themes are created on demand from the same table and share its
 * pictures, while each has its own holders, so changing one theme leaves the other as it was.
 * Drawing writes colour and corner scale into the holder first, then lets it paint. The loading
 * screen clears the window and draws one theme image in its centre.
 */
#include "ui/OstrelTheme.h"

#include <epoxy/gl.h>

#include <cmath>

#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelProjection.h"
#include "glutils/OstrelRenderContext.h"
#include "ui/OstrelFonts.h"
#include "ui/OstrelThemeImages.h"

namespace ostrel {

namespace {

// Null means not created yet; Theme and FallbackTheme test this on every call.
TOstrelTheme* GlobalTheme = nullptr;
TOstrelTheme* GlobalFallbackTheme = nullptr;

using TI = TThemeImage;

// Holds a function rather than a picture, so a picture is first asked for when a theme is built,
// not when the table is initialised.
struct TImageSetup {
  TOstrelImage* (*Picture)();
  float Corners;  // AllSides; the slider's sides are set apart
};

// Gives every getter the same signature, whatever pointer type it returns, as long as that
// converts to TOstrelImage*.
template <auto Getter>
TOstrelImage* Picture() {
  return Getter();
}

// The picture and corners of each theme image, in TThemeImage order.
const TImageSetup Setups[ThemeImageCount] = {
    {Picture<Panel>, 0},
    {Picture<PanelSeparator>, 0},
    {Picture<ProgressBar>, 2},
    {Picture<ProgressFill>, 2},
    {Picture<ButtonPressed>, 2},
    {Picture<ButtonDisabled>, 2},
    {Picture<ButtonFocused>, 2},
    {Picture<ButtonNormal>, 2},
    {Picture<WindowDark>, 2},
    {Picture<ScrollbarFrame>, 1},
    {Picture<ScrollbarSlider>, 3},
    {Picture<Slider>, 0},
    {Picture<SliderPosition>, 1},
    {Picture<FrameWhiteBlack>, 2},
    {Picture<FrameWhiteBlack>, 2},
    {Picture<FrameWhite>, 2},
    {Picture<Tooltip>, 1},
    {Picture<TouchCtlInner>, 0},
    {Picture<TouchCtlOuter>, 0},
    {Picture<TouchCtlFlyInner>, 0},
    {Picture<TouchCtlFlyOuter>, 0},
    {Picture<Crosshair1>, 0},
    {Picture<Crosshair2>, 0},
    {Picture<Checkmark>, 0},
    {Picture<SquareEmpty>, 0},
    {Picture<SquareChecked>, 0},
    {Picture<SquarePressedBackground>, 0},
    {Picture<Disclosure>, 0},
    {Picture<ProgressBar>, 2},
    {Picture<ProgressFill>, 2},
    {Picture<Loading>, 0},
    {Picture<Edit>, 2},
};

}  // namespace

TOstrelTheme::TOstrelTheme(TComponent* owner) : TOstrelComponent(owner) {
  for (int i = 0; i < ThemeImageCount; ++i) {
    FImages[i] = new TOstrelImagePersistent();
    FImages[i]->SetOwnsImage(false);
  }
  for (int i = 0; i < ThemeImageCount; ++i) {
    TOstrelImagePersistent& holder = *FImages[i];
    holder.SetImage(Setups[i].Picture());
    // The pictures are shared between holders and themes (tiLabel and tiGroup start with the same
    // one), so a holder that freed its picture would break the others.
    holder.SetOwnsImage(false);
    if (Setups[i].Corners != 0) holder.ProtectedSides().SetAllSides(Setups[i].Corners);
  }
  // The table gives this image 0, which the loop skips; its sides differ between vertical and
  // horizontal and are set here.
  TBorder& slider = FImages[static_cast<int>(TI::tiSlider)]->ProtectedSides();
  slider.SetTop(4);
  slider.SetBottom(4);
  slider.SetLeft(7);
  slider.SetRight(7);
}

TOstrelTheme::~TOstrelTheme() {
  for (TOstrelImagePersistent*& holder : FImages) {
    delete holder;
    holder = nullptr;
  }
  if (OwnsMessageFont) delete MessageFont;
  MessageFont = nullptr;
}

// The enum value is the array index, so TThemeImage, ThemeImageCount and Setups must change
// together and keep one order.
TOstrelImagePersistent& TOstrelTheme::ImagePersistent(TThemeImage imageType) const {
  return *FImages[static_cast<int>(imageType)];
}

void TOstrelTheme::Draw(const TFloatRectangle& rect, TThemeImage imageType, float uiScale) {
  DrawColored(rect, imageType, uiScale, TOstrelColor{1, 1, 1, 1});
}

void TOstrelTheme::DrawColored(const TFloatRectangle& rect, TThemeImage imageType, float uiScale,
                               const TOstrelColor& color) {
  TOstrelImagePersistent& holder = ImagePersistent(imageType);
  holder.SetColor(color);
  holder.ScaleCorners = uiScale;
  holder.Draw(rect);
}

void TOstrelTheme::DrawColored(const TRectangle& rect, TThemeImage imageType, float uiScale,
                               const TOstrelColor& color) {
  DrawColored(FloatRectangle(rect), imageType, uiScale, color);
}

// Affects this theme alone. tiGroup keeps its dark-framed picture because it has a holder of its
// own.
void TOstrelTheme::DialogsLight() {
  MessageInputTextColor = TOstrelColor{0, 0.4f, 0, 1};
  MessageTextColor = TOstrelColor{0, 0, 0, 1};
  TOstrelImagePersistent& window = ImagePersistent(TI::tiWindow);
  window.SetImage(WindowGray());
  window.SetOwnsImage(false);
  TOstrelImagePersistent& label = ImagePersistent(TI::tiLabel);
  label.SetImage(FrameYellowBlack());
  label.SetOwnsImage(false);
}

TOstrelTheme* Theme() {
  if (!GlobalTheme) CreateThemes();
  return GlobalTheme;
}

TOstrelTheme* FallbackTheme() {
  if (!GlobalFallbackTheme) CreateThemes();
  return GlobalFallbackTheme;
}

// Each pointer is tested separately, so a call creates just what is absent.
void CreateThemes() {
  if (!GlobalTheme) GlobalTheme = new TOstrelTheme(nullptr);
  if (!GlobalFallbackTheme) GlobalFallbackTheme = new TOstrelTheme(nullptr);
}

// Pointers obtained earlier from Theme or FallbackTheme dangle afterwards, and a theme created
// later starts from the defaults, without the application's changes.
void FreeThemes() {
  delete GlobalTheme;
  GlobalTheme = nullptr;
  delete GlobalFallbackTheme;
  GlobalFallbackTheme = nullptr;
}

void RenderThemeLoadingBackground(const TRectangle& rect, float dpi) {
  TOstrelTheme& theme = *Theme();
  // Starts at 0, 0 because the viewport already carries the rectangle's Left and Bottom.
  const TFloatRectangle full{0, 0, static_cast<float>(rect.Width), static_cast<float>(rect.Height)};
  if (RenderContext) {
    RenderContext->SetViewport(rect);
    RenderContext->SetProjectionMatrix(OrthoProjection(full, -1, 1));
    RenderContext->Clear(TClearBuffers{TClearBuffer::cbColor}, theme.LoadingBackgroundColor);
  } else {
    glViewport(rect.Left, rect.Bottom, rect.Width, rect.Height);
    const TOstrelColor& c = theme.LoadingBackgroundColor;
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  const float scale = TOstrelContainer::CalculateUIScale(
      theme.LoadingUIScaling, theme.LoadingUIReferenceWidth, theme.LoadingUIReferenceHeight,
      theme.LoadingUIExplicitScale, dpi, rect.Width, rect.Height);
  // The size is read from the holder, so a picture replaced by the application is centred by its
  // own size.
  const TOstrelImagePersistent& loading = theme.ImagePersistent(TI::tiLoading);
  const float w = static_cast<float>(loading.Width()) * scale;
  const float h = static_cast<float>(loading.Height()) * scale;
  // In a 1600x900 rectangle a 400x100 picture starts at 600, 400. A picture larger than the
  // rectangle gets a negative start and is cut equally on both sides.
  const TFloatRectangle picture{(full.Width - w) / 2, (full.Height - h) / 2, w, h};
  theme.DrawColored(picture, TI::tiLoading, scale, theme.LoadingColor);
}

}  // namespace ostrel
