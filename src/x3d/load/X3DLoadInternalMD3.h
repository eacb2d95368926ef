// The MD3 reader: a binary model of vertex frames (little-endian), read into TObject3DMD3 and
// delivered as the key frames of one animation, one complete graph per frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/OstrelClasses.h"
#include "base/OstrelStructList.h"
#include "base/OstrelVectorLists.h"
#include "x3d/load/X3DLoadInternalNodeInterpolator.h"

namespace ostrel {

// An MD3 file that cannot be read.
OSTREL_DECLARE_EXCEPTION(EInvalidMD3, Exception);

struct TMd3Triangle {
  int32_t Indexes[3];
};

// A coordinate is the integer / 64; the encoded normal is not used.
struct TMd3Vertex {
  int16_t Position[3];
  uint8_t Normal[2];
};

using TMd3TriangleList = TStructList<TMd3Triangle>;
using TMd3VertexList = TStructList<TMd3Vertex>;

class TMd3Surface : public TObject {
  OSTREL_CLASS(TMd3Surface, TObject)
public:
  TMd3Surface() = default;
  std::string Name;
  // FramesCount x VertexesInFrameCount of them, frame after frame.
  TMd3VertexList Vertexes;
  // One per vertex of a frame.
  TVector2List TextureCoords;
  TMd3TriangleList Triangles;
  int32_t FramesCount = 0;
  int32_t VertexesInFrameCount = 0;
};

class TObject3DMD3 : public TObject {
  OSTREL_CLASS(TObject3DMD3, TObject)
public:
  // Finds the texture beside `baseUrl` (absolute), then reads the file from the stream's
  // position (the start of the file; the caller owns the stream). Texture: the first usable
  // line of the skin file "BASE_default.skin" (BASE: baseUrl without its extension): the text
  // after its first comma reduced to its last path component, used when that file exists
  // beside the model, else with ".jpg", else with ".tga", else unchanged unless it is "null"
  // (then the next line); without a skin file "BASE.jpg" when it exists; else none.
  //
  // Raises EInvalidMD3: "Identifier of MD3 file must be "IDP3"", "Only supported version of
  // MD3 file is "15"", "Identifier of MD3 Surface must be "IDP3"", "Surface frame count (N) is
  // different than model's frame count (M)"; and for a file shorter than its header, one
  // without frames, negative counts or offsets, records (at count x record size) that do not
  // fit in the file, a surface whose data lies outside its own extent, and a model whose
  // frames would hold more than ContentLimits().BakedAnimationValues values.
  TObject3DMD3(TStream& stream, const std::string& baseUrl);

  std::string Name;
  TObjectList<TMd3Surface> Surfaces;
  int32_t FramesCount = 0;
  // Empty when no texture was found.
  std::string TextureUrl;
};

// Reads the MD3 file in `stream` (position 0 = the start of the file) with its absolute base
// URL into a new list (owned by the caller) of one animation "animation", 30 scenes per
// second, whose key frame i (at i / 30 s) is the graph of frame i: a root named after the
// model (forced version 4.0) with one Shape per surface, named after it (an IndexedFaceSet
// with coordIndex and texCoordIndex of the triangles, creaseAngle 0.5, solid FALSE; the
// frame's points; texture coordinates (s, 1 - t); an Appearance with a Material and the
// texture), then a viewpoint for the frame's box looking along -X with +Z up. The errors of
// TObject3DMD3 name the file (" (in file "URL")" follows the message).
std::unique_ptr<TNodeInterpolator::TAnimationList> LoadMD3Frames(TStream& stream, const std::string& baseUrl);

}  // namespace ostrel
