// The twelve embedded texture fonts in one place: DejaVu Sans, Sans Mono and Serif at size 20,
// each regular, bold, oblique (italic) and bold-oblique (bold-italic), characters 32..126.
// Each face is its own generated module with its getter (TextureFont_DjvSans_20 ...).
#pragma once

#include "ui/texturefonts/OstrelTextureFont_DjvMonoBO_20.h"
#include "ui/texturefonts/OstrelTextureFont_DjvMonoB_20.h"
#include "ui/texturefonts/OstrelTextureFont_DjvMonoO_20.h"
#include "ui/texturefonts/OstrelTextureFont_DjvMono_20.h"
#include "ui/texturefonts/OstrelTextureFont_DjvSansBO_20.h"
#include "ui/texturefonts/OstrelTextureFont_DjvSansB_20.h"
#include "ui/texturefonts/OstrelTextureFont_DjvSansO_20.h"
#include "ui/texturefonts/OstrelTextureFont_DjvSans_20.h"
#include "ui/texturefonts/OstrelTextureFont_DjvSerifBI_20.h"
#include "ui/texturefonts/OstrelTextureFont_DjvSerifB_20.h"
#include "ui/texturefonts/OstrelTextureFont_DjvSerifI_20.h"
#include "ui/texturefonts/OstrelTextureFont_DjvSerif_20.h"

namespace ostrel {

// Frees every embedded font built so far (each module's finalisation); getters build again
// afterwards.
void FinalizeOstrelEmbeddedTextureFonts();

}  // namespace ostrel
