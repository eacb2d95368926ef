/*
 * Calls the finaliser of each embedded font module in turn; the list is kept by hand, so a face
 * added to the header needs its call here or its font stays allocated.
 */
#include "ui/OstrelEmbeddedTextureFonts.h"

namespace ostrel {

void FinalizeOstrelEmbeddedTextureFonts() {
  FinalizeOstrelTextureFont_DjvSans_20();
  FinalizeOstrelTextureFont_DjvSansB_20();
  FinalizeOstrelTextureFont_DjvSansO_20();
  FinalizeOstrelTextureFont_DjvSansBO_20();
  FinalizeOstrelTextureFont_DjvMono_20();
  FinalizeOstrelTextureFont_DjvMonoB_20();
  FinalizeOstrelTextureFont_DjvMonoO_20();
  FinalizeOstrelTextureFont_DjvMonoBO_20();
  FinalizeOstrelTextureFont_DjvSerif_20();
  FinalizeOstrelTextureFont_DjvSerifB_20();
  FinalizeOstrelTextureFont_DjvSerifI_20();
  FinalizeOstrelTextureFont_DjvSerifBI_20();
}

}  // namespace ostrel
