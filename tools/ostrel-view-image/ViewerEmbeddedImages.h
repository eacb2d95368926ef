// The six pictures built into the viewer: the Invalid picture shown after a failed load, the
// welcome picture and four edge arrows. Each is drawn in code on first use and kept until
// FinalizeViewerEmbeddedImages; callers never free them (they show copies).
#pragma once

#include "images/OstrelImages.h"

namespace ostrel {

// 60 x 60 TRGBImage, URL "embedded-image:/Invalid": a red cross in a red circle on black.
TRGBImage* InvalidImage();
// 256 x 256 TRGBAlphaImage, URL "embedded-image:/Welcome": a greeting above a round picture
// on a transparent background.
TRGBAlphaImage* WelcomeImage();
// 256 x 256 TRGBAlphaImage each, URLs "embedded-image:/Arrow_left_circle" (and _right_, _down_,
// _up_): a white arrow in a white circle on a transparent background.
TRGBAlphaImage* ArrowLeftCircleImage();
TRGBAlphaImage* ArrowRightCircleImage();
TRGBAlphaImage* ArrowDownCircleImage();
TRGBAlphaImage* ArrowUpCircleImage();

// Frees all six (a later use draws them again).
void FinalizeViewerEmbeddedImages();

}  // namespace ostrel
