// The 3D Studio reader: TScene3DS walks the binary chunk tree of a ".3ds" file into plain
// records (triangle meshes, cameras, lights, materials); Load3DS builds X3D nodes of them.
// Every number is little-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// A 3DS file that cannot be read: a bad chunk tree or inconsistent records.
OSTREL_DECLARE_EXCEPTION(EInvalid3dsFile, Exception);
// Faces name a material that the file does not define.
OSTREL_DECLARE_EXCEPTION(EMaterialNotInitialized, EInvalid3dsFile);

class TScene3DS;

// What the named objects of a scene share.
class TObject3DS : public TObject {
  OSTREL_CLASS(TObject3DS, TObject)
public:
  TObject3DS(std::string name, TScene3DS* scene) : Name(std::move(name)), Scene(scene) {}
  std::string Name;
  // The scene the object belongs to (not owned).
  TScene3DS* Scene;
};

struct TVertex3ds {
  TVector3 Pos;
  TVector2 TexCoord;
};

struct TFace3ds {
  uint32_t VertsIndices[3] = {0, 0, 0};
  // The flags word: bits 4, 2 and 1 (edges AB, BC, CA visible), 8 and 16 (wrap U, V).
  bool EdgeFlagAB = false, EdgeFlagBC = false, EdgeFlagCA = false;
  bool FaceFlagWrapU = false, FaceFlagWrapV = false;
  // The index in the scene's Materials; -1 for none.
  int32_t FaceMaterialIndex = -1;
};

class TTrimesh3ds : public TObject3DS {
  OSTREL_CLASS(TTrimesh3ds, TObject3DS)
public:
  using TObject3DS::TObject3DS;
  uint16_t VertsCount = 0, FacesCount = 0;
  bool HasTexCoords = false;
  std::vector<TVertex3ds> Verts;
  std::vector<TFace3ds> Faces;
};

class TCamera3ds : public TObject3DS {
  OSTREL_CLASS(TCamera3ds, TObject3DS)
public:
  using TObject3DS::TObject3DS;
  TVector3 Position, Target;
  // Degrees.
  float Bank = 0, Lens = 0;
};

class TLight3ds : public TObject3DS {
  OSTREL_CLASS(TLight3ds, TObject3DS)
public:
  using TObject3DS::TObject3DS;
  TVector3 Position;
  // Black until the file gives a colour.
  TVector3 Color;
  bool Enabled = true;
};

struct TMaterialMap3ds {
  bool Exists = false;
  std::string MapName;
  float UScale = 1, VScale = 1, UOffset = 0, VOffset = 0;
};

class TMaterial3ds : public TObject {
  OSTREL_CLASS(TMaterial3ds, TObject)
public:
  explicit TMaterial3ds(std::string name) : Name(std::move(name)) {}
  std::string Name;
  // Whether its material chunk has been read (faces may name a material before it).
  bool Initialized = false;
  // A colour read from the file gets alpha 1.
  TVector4 AmbientColor{0.2f, 0.2f, 0.2f, 1};
  TVector4 DiffuseColor{0.8f, 0.8f, 0.8f, 1};
  TVector4 SpecularColor{0, 0, 0, 1};
  TMaterialMap3ds TextureMap1, TextureMap2, TextureMapBump;
  float Shininess = 0.2f, ShininessStrength = 0, Transparency = 0, TransparencyFalloff = 0, ReflectBlur = 0;
};

class TMaterial3dsList : public TObjectList<TMaterial3ds> {
public:
  // The index of the material named `name` (exactly); -1 when none.
  int64_t IndexOfName(std::string_view name) const;
};

// One 3DS file as read.
class TScene3DS : public TObject {
  OSTREL_CLASS(TScene3DS, TObject)
public:
  // Reads the whole chunk tree from the stream's position (the caller owns the stream). Raises
  // EInvalid3dsFile: "First chunk id <> CHUNK_MAIN" when the file does not begin with the main
  // chunk; for a chunk shorter than its 6-byte header or one that ends past its parent chunk
  // or the stream; for a record that does not fit in its chunk; for the record errors
  // "No object recorded under the name NAME", "Duplicate faces specification for 3ds object
  // NAME", "Different VertexCount info for 3ds object NAME", "Invalid face number for material
  // NAME", "Duplicate material specification for face", "Unnamed material" and "Duplicate
  // material NAME specification"; EMaterialNotInitialized "Material "NAME" used but does not
  // exist" for a material that faces name and no material chunk defines.
  explicit TScene3DS(TStream& stream);

  TObjectList<TTrimesh3ds> Trimeshes;
  TObjectList<TCamera3ds> Cameras;
  TObjectList<TLight3ds> Lights;
  TMaterial3dsList Materials;
  uint32_t Version = 0;
};

// Reads the 3DS file in `stream` into a new root (base URL `baseUrl`, forced version 4.0): a
// viewpoint "Camera_NAME" per camera, a PointLight "Light_NAME" per light, and per triangle
// mesh a Coordinate "Coord_Trimesh_NAME" (and TextureCoordinate "TexCoord_Trimesh_NAME") with
// one Shape per run of faces of one material: an IndexedFaceSet (creaseAngle 0.5, solid
// FALSE) with the appearance "Material_NAME" of that material (none for faces without one).
// The errors of TScene3DS name the file (" (in file "URL")" follows the message).
NodeOwner<TX3DRootNode> Load3DS(TStream& stream, const std::string& baseUrl);

}  // namespace ostrel
