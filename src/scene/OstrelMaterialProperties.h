// Material properties of textures. Which GPU compressions the OpenGL context can decode
// (`GPUCompressionsKnown`, `GPUCompressions`) is published by the OpenGL feature detection
// and read when an auto-generated compressed texture variant is chosen.
#pragma once

#include "base/OstrelSysUtils.h"
#include "glutils/OstrelGLUtils.h"
#include "images/OstrelImages.h"

namespace ostrel {}  // namespace ostrel
