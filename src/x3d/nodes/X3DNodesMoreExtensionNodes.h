// The host's settings of the engine's second block of extension nodes.
#pragma once

#include <cstdint>

namespace ostrel {

// Whether Logger nodes with a `logFile` may write their lines to a file of the per-user
// configuration directory; false by default (every Logger writes to the log). A host sets it
// before loading scenes.
extern bool LoggerFileOutput;
// The most bytes one Logger writes to its file (1 MiB by default); past it one warning, and
// the further lines go to the log.
extern int64_t LoggerFileByteLimit;

// The two built-in teapot meshes (made at build time by tools/teapot), x from -1.5 to 1.5:
// points as x y z triples, faces as point indexes each ended by -1.
struct TTeapotMesh {
  const float* Points;
  int32_t PointCount;
  const int32_t* CoordIndex;
  int32_t CoordIndexCount;
};
const TTeapotMesh& TeapotMesh(bool manifold);

}  // namespace ostrel
