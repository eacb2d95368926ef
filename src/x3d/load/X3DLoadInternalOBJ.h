// The Wavefront OBJ reader: an OBJ text file (positions, texture coordinates, normals and
// polygonal faces with material references) parsed into TObject3DOBJ, then built into X3D
// shapes, one IndexedFaceSet for each run of faces alike; and the MTL material libraries it
// names, read into TWavefrontMaterial records that become Appearance nodes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// An OBJ or MTL file that cannot be read. Messages begin with the file and line.
OSTREL_DECLARE_EXCEPTION(EInvalidOBJFile, Exception);

// A texture map of a material with its options. Only Url, Clamp, Offset and Scale affect the
// appearance; the others are read and kept.
struct TWavefrontMap {
  std::string Url;  // '' for none
  bool BlendU = true, BlendV = true, Clamp = false, ColorCorrection = true;
  TVector3 Offset{0, 0, 0}, Scale{1, 1, 1}, Turbulence{0, 0, 0};
  float BumpMultiplier = 1;
};

// The texture-map record of `text` (the text after a map keyword): options, then the file
// name. Options take their values from the following tokens ("-blendu", "-blendv", "-clamp",
// "-cc": "on" or "off", else the warning "Expected "on" of "off", got "VALUE"" and the flag
// kept; "-o", "-s", "-t": three numbers, each missing or bad one keeping its component;
// "-bm": one number; "-boost", "-texres", "-imfchan": one token, "-mm": two, ignored). Any
// other token is the file name; a second one replaces the first after the warning "Texture
// line contains more than one URL (submit a QRE bug): "OLD", "NEW"".
TWavefrontMap ParseWavefrontMap(std::string_view text);

// One material of an MTL library, with the defaults of a material that says nothing more.
class TWavefrontMaterial : public TObject {
  OSTREL_CLASS(TWavefrontMaterial, TObject)
public:
  explicit TWavefrontMaterial(std::string name) : Name(std::move(name)) {}
  std::string Name;
  TVector3 AmbientColor{0.2f, 0.2f, 0.2f};
  TVector3 DiffuseColor{0.8f, 0.8f, 0.8f};
  TVector3 SpecularColor{0, 0, 0};
  TVector3 TransmissionFilterColor{0, 0, 0};
  float IlluminationModel = 2;
  float Opacity = 1;
  float SpecularExponent = 1;
  float Sharpness = 60;
  float IndexOfRefraction = 1;
  TWavefrontMap DiffuseMap, BumpMap, RoughnessMap;
};

// Owns its materials.
class TWavefrontMaterialList : public TObjectList<TWavefrontMaterial> {
public:
  // The first material named exactly `name` (case-sensitive); null when none.
  TWavefrontMaterial* TryFindName(std::string_view name) const;
};

// Reads the MTL library `libraryName` (the whole text after "mtllib"), resolved against the
// OBJ file's `baseUrl`, appending its materials to `materials`. A library that cannot be
// opened is the warning (category "Wavefront OBJ Material") of the error's message. A value
// before the library's first "newmtl" raises EInvalidOBJFile "Material not named yet, but
// it's DESCRIPTION specified"; bad numbers raise EConvertError; both with the library's URL
// and line before the message.
void ReadWavefrontMaterials(std::string_view libraryName, const std::string& baseUrl,
                            TWavefrontMaterialList& materials);

// A new Appearance "Material_" + the material's name (base URL `baseUrl`) with its Material:
// ambientIntensity from the ambient and diffuse colours, diffuse and specular colours,
// transparency 1 - Opacity, shininess SpecularExponent / 128, the diffuse and normal textures
// (ImageTexture nodes with the URL SearchTextureFile finds, repeating unless clamped), and a
// TextureTransform3D from the diffuse map's scale and offset when they are not the identity.
NodeOwner<TAppearanceNode> WavefrontMaterialAppearance(const TWavefrontMaterial& material, const std::string& baseUrl);

// One face of an OBJ file. Its indexes (0-based) are ranges of the model's index lists:
// positions [VertFirst, VertFirst + VertCount), texture coordinates and normals likewise (a
// vertex without that part has no entry there).
struct TWavefrontFace {
  int64_t VertFirst = 0, VertCount = 0;
  int64_t TexCoordFirst = 0, TexCoordCount = 0;
  int64_t NormalFirst = 0, NormalCount = 0;
  // True when every vertex gave a texture-coordinate (normal) index.
  bool HasTexCoords = true, HasNormals = true;
  // The current material of the face (owned by Materials), or null.
  TWavefrontMaterial* Material = nullptr;
};

// An OBJ file parsed: its positions, texture coordinates and normals (in three unnamed-base
// nodes "ObjCoordinates", "ObjTextureCoordinates" and "ObjNormals", which the built graph
// shares), its faces, and the materials of every library it names.
class TObject3DOBJ {
public:
  // Reads the whole file from `stream` (the caller owns it) as text. Raises EInvalidOBJFile
  // ("Invalid OBJ: Index is 0 (should be < 0 for relative and > 0 for absolute index)",
  // "Invalid OBJ: Index is < 0 after summing with current count", "Invalid OBJ vertex
  // indexes "SPEC"") and EConvertError for bad numbers, with the file (`baseUrl`) and the
  // line number before the message. An unknown "usemtl" name is the warning (category
  // "Wavefront OBJ") "Unknown material name "NAME"".
  TObject3DOBJ(TStream& stream, const std::string& baseUrl);

  NodeOwner<TCoordinateNode> Verts;
  NodeOwner<TTextureCoordinateNode> TexCoords;
  NodeOwner<TNormalNode> Normals;
  std::vector<TWavefrontFace> Faces;
  std::vector<int32_t> VertIndices, TexCoordIndices, NormalIndices;
  TWavefrontMaterialList Materials;

private:
  std::string FBaseUrl;
  TWavefrontMaterial* FCurrentMaterial = nullptr;
  void ReadLine(std::string_view keyword, std::string_view rest);
  void ReadFace(std::string_view rest);
};

// Reads the OBJ file in `stream` (to its end; the caller owns the stream) into a new root
// (name '', base URL `baseUrl`, forced version 4.0): one Shape for each run of consecutive
// faces with the same material and the same presence of texture coordinates and normals,
// each an IndexedFaceSet (creaseAngle 0.5, not convex, not solid) over the shared coordinate,
// texture-coordinate and normal nodes. Errors as TObject3DOBJ; nothing is returned then.
NodeOwner<TX3DRootNode> LoadWavefrontOBJ(TStream& stream, const std::string& baseUrl);

}  // namespace ostrel
