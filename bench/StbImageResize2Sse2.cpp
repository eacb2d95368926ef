// stb_image_resize2 for the x86-64 baseline (its SSE2 code).
#define STB_RESIZE2_FUNCTION StbResize2Sse2
#include "StbImageResize2Body.inc"
