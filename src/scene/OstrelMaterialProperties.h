// Material properties of textures: which GPU compressions the OpenGL context can decode,
// published by the OpenGL feature detection and read when an auto-generated compressed
// texture variant is chosen.
#pragma once

#include "base/OstrelSysUtils.h"
#include "images/OstrelImages.h"

namespace ostrel {

// False until the first OpenGL context has been examined. While false, choosing
// GPU-compressed texture variants is refused with a warning.
extern bool GPUCompressionsKnown;
// The compressions the context supports (set together with GPUCompressionsKnown).
extern TEnumSet<TTextureCompression> GPUCompressions;

}  // namespace ostrel
