// The glTF library (tinygltf) as the glTF reader uses it: without a file system of its own
// (the reader installs file callbacks that go through the engine's URL layer) and without
// image decoding (images stay as URIs and buffer views, which the reader loads itself). Every
// user includes it through this header, so that all see the same declarations; its
// implementation is compiled once, in X3DLoadInternalGltfLibrary.cpp.
#pragma once

#define TINYGLTF_NO_FS
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE

#include <tiny_gltf.h>
