#include "scene/OstrelMaterialProperties.h"
