// The implementation of the glTF library, with the settings of X3DLoadInternalGltfLibrary.h.
// Its writing functions (never called) need <fstream>, which it leaves out without a file
// system.
#include <fstream>

#define TINYGLTF_IMPLEMENTATION
#include "x3d/load/X3DLoadInternalGltfLibrary.h"
