// stb_image_resize2 compiled with -mavx2 (its AVX2 code; FMA stays off, as in its default).
#define STB_RESIZE2_FUNCTION StbResize2Avx2
#include "StbImageResize2Body.inc"
