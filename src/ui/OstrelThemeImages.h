// The pictures of the stock look, built into the program so that the controls draw without any
// data file. Each getter creates its image the first time it is called (the image class and
// size below, depth 1, URL "embedded-image:/" plus the getter's name) and returns the same
// object afterwards. The caller must neither free nor modify it; FreeThemeImages frees them.
#pragma once

#include "images/OstrelImages.h"

namespace ostrel {

TRGBAlphaImage* Panel();                    // 4 x 256
TRGBAlphaImage* Slider();                   // 16 x 16
TRGBImage* Tooltip();                       // 16 x 16
TGrayscaleAlphaImage* ButtonPressed();      // 8 x 256
TGrayscaleAlphaImage* ButtonDisabled();     // 8 x 256
TGrayscaleAlphaImage* ButtonFocused();      // 8 x 256
TGrayscaleAlphaImage* ButtonNormal();       // 8 x 256
TGrayscaleAlphaImage* FrameWhite();         // 16 x 16
TGrayscaleAlphaImage* FrameWhiteBlack();    // 16 x 16
TRGBAlphaImage* FrameYellowBlack();         // 16 x 16
TRGBAlphaImage* ProgressBar();              // 32 x 32
TRGBAlphaImage* ProgressFill();             // 32 x 32
TRGBAlphaImage* TouchCtlInner();            // 50 x 50
TRGBAlphaImage* TouchCtlOuter();            // 150 x 150
TRGBAlphaImage* TouchCtlFlyInner();         // 50 x 50
TRGBAlphaImage* TouchCtlFlyOuter();         // 150 x 150
TGrayscaleAlphaImage* Loading();            // 237 x 50
TRGBAlphaImage* Crosshair1();               // 16 x 16
TRGBAlphaImage* Crosshair2();               // 16 x 16
TGrayscaleAlphaImage* ScrollbarSlider();    // 18 x 130
TRGBAlphaImage* Checkmark();                // 24 x 24
TRGBAlphaImage* Disclosure();               // 25 x 25
TRGBAlphaImage* SquareEmpty();              // 24 x 24
TRGBAlphaImage* SquarePressedBackground();  // 24 x 24
TRGBAlphaImage* SquareChecked();            // 24 x 24
TGrayscaleImage* PanelSeparator();          // 2 x 8
TRGBImage* WindowDark();                    // 16 x 16
TRGBImage* WindowGray();                    // 16 x 16
TRGBImage* ScrollbarFrame();                // 16 x 16
TRGBImage* SliderPosition();                // 10 x 20
TRGBImage* Edit();                          // 5 x 5

// Frees every image created so far and forgets it; images never asked for are skipped. Safe
// to call again.
void FreeThemeImages();
// How many of the pictures exist right now (for checks of the lazy creation).
int ThemeImagesCreatedCount();

}  // namespace ostrel
