#include "scene/OstrelMaterialProperties.h"

namespace ostrel {

bool GPUCompressionsKnown = false;
TEnumSet<TTextureCompression> GPUCompressions;

}  // namespace ostrel
