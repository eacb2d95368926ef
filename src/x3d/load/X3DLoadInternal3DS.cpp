/*
 * Parses a 3DS model into an in-memory scene, then turns that scene into X3D nodes under a new
 * root. Load3DS builds a TScene3DS, whose constructor takes the stream's bytes and runs
 * TSceneReader over them; TSceneReader walks the nested chunks through TChunkReader, which makes
 * the bounds checks. The material list is shared between meshes and material definitions:
 * whichever names a material first creates its entry, and only after the whole tree is read is
 * each entry checked to be filled. Conversion starts when parsing has succeeded, so a malformed
 * file yields no nodes.
 */
#include "x3d/load/X3DLoadInternal3DS.h"

#include <cmath>
#include <numbers>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelSysUtils.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DLoadInternalUtils.h"
#include "x3d/load/X3DLoadInternalLittleEndian.h"
#include "x3d/nodes/X3DCameraUtils.h"

namespace ostrel {

namespace {

// Chunk ids.
enum : uint16_t {
  // An id that a reader does not handle at its level is passed over by its length, so unknown
  // chunks do not stop a load, though their headers must still fit.
  CHUNK_VERSION = 0x0002,
  CHUNK_RGBF = 0x0010,
  CHUNK_RGBB = 0x0011,
  CHUNK_RGBB_GAMMA = 0x0012,
  CHUNK_RGBF_GAMMA = 0x0013,
  CHUNK_AMOUNT = 0x0030,
  CHUNK_MAIN = 0x4D4D,
  CHUNK_OBJMESH = 0x3D3D,
  CHUNK_OBJBLOCK = 0x4000,
  CHUNK_TRIMESH = 0x4100,
  CHUNK_VERTLIST = 0x4110,
  CHUNK_FACELIST = 0x4120,
  CHUNK_FACEMAT = 0x4130,
  CHUNK_MAPLIST = 0x4140,
  CHUNK_LIGHT = 0x4600,
  CHUNK_CAMERA = 0x4700,
  CHUNK_MATERIAL = 0xAFFF,
  CHUNK_MATNAME = 0xA000,
  CHUNK_AMBIENT = 0xA010,
  CHUNK_DIFFUSE = 0xA020,
  CHUNK_SPECULAR = 0xA030,
  CHUNK_SHININESS = 0xA040,
  CHUNK_SHININESS_STRENGTH = 0xA041,
  CHUNK_TRANSPARENCY = 0xA050,
  CHUNK_TRANSPARENCY_FALLOFF = 0xA052,
  CHUNK_REFLECT_BLUR = 0xA053,
  CHUNK_TEXMAP_1 = 0xA200,
  CHUNK_BUMPMAP = 0xA230,
  CHUNK_TEXMAP_2 = 0xA33A,
  CHUNK_MAP_FILE = 0xA300,
  CHUNK_MAP_VSCALE = 0xA354,
  CHUNK_MAP_USCALE = 0xA356,
  CHUNK_MAP_UOFFSET = 0xA358,
  CHUNK_MAP_VOFFSET = 0xA35A,
};

// A 2-byte id and a 4-byte length. The length counts the header too, so 6 is the smallest valid
// length and means a chunk without data.
constexpr int64_t HeaderSize = 6;

// The messages leave out the file, because Load3DS appends it to every EInvalid3dsFile on the way
// out.
[[noreturn]] void Invalid(const std::string& message) { throw EInvalid3dsFile(message); }

std::string ChunkName(uint16_t id) { return IntToHex(id, 4); }

// One chunk: its id, where its data begins (after the header) and where it ends.
struct TChunk {
  uint16_t Id;
  int64_t Position;  // of the header
  // Equal to End when the chunk holds nothing.
  int64_t Data;
  // One past the last byte, which is also where the next sibling's header starts.
  int64_t End;
};

// The file's bytes, read with bounds: every record is checked against the end of the chunk
// that holds it before it is read, so nothing reads past the file.
class TChunkReader {
public:
  // Only the pointer is kept, so the TStreamBytes must outlive this reader.
  explicit TChunkReader(const TStreamBytes& bytes) : FData(bytes.Data()), FSize(bytes.Size()) {}

  int64_t Size() const { return FSize; }

  // The chunk whose header is at `position`, which must lie (with its whole length) within
  // `parentEnd`.
  TChunk ChunkAt(int64_t position, int64_t parentEnd) const {
    // Stray bytes after the last sub-chunk fail here: with siblings ending at 100 and a parent
    // ending at 103, 3 bytes are left, fewer than a header needs.
    if (parentEnd - position < HeaderSize)
      Invalid(Format("Chunk header at byte %d does not fit in its parent chunk (%d bytes left)", position,
                     parentEnd - position));
    const uint16_t id = LEWordAt(FData + position);
    const uint32_t length = LELongWordAt(FData + position + 2);
    // This also guarantees progress: a length of 0 would make End equal to Position, and the loops
    // that step from chunk to chunk would never finish.
    if (length < HeaderSize)
      Invalid(Format("Chunk %s at byte %d is %d bytes long, shorter than its header", ChunkName(id), position,
                     static_cast<int64_t>(length)));
    // Widened to 64 bits before comparing, so a length with its top bit set stays a large positive
    // number. A chunk may end exactly where its parent ends.
    if (static_cast<int64_t>(length) > parentEnd - position)
      Invalid(Format("Chunk %s at byte %d (%d bytes) ends past its parent chunk or the file", ChunkName(id), position,
                     static_cast<int64_t>(length)));
    // A header at byte 16 with length 18 gives data from 22 and an end at 34.
    return {id, position, position + HeaderSize, position + static_cast<int64_t>(length)};
  }

  // Calls `handle(chunk)` for each sub-chunk of the bytes from `from` to `end`.
  template <class F>
  void SubChunks(int64_t from, int64_t end, F&& handle) const {
    // ChunkAt lets no chunk end past `end`, so the walk stops exactly there. An empty range calls
    // nothing.
    for (int64_t position = from; position < end;) {
      const TChunk chunk = ChunkAt(position, end);
      handle(chunk);
      position = chunk.End;
    }
  }

  // `size` bytes at `position`, which must lie within `end` (the end of the chunk holding
  // them); `what` names the record for the error.
  const uint8_t* Bytes(int64_t position, int64_t size, int64_t end, const char* what) const {
    // The position is tested before `end - position` is used, and the size is compared with what
    // is left instead of being added to the position, so a large value cannot overflow. A size of
    // 0 is allowed, even at the very end.
    if (size < 0 || position > end || size > end - position)
      Invalid(Format("The %s at byte %d (%d bytes) does not fit in its chunk", what, position, size));
    return FData + position;
  }
  // The limit for this and the other fixed-size reads is the holding chunk's end, not the file's,
  // so a truncated record raises an error instead of taking bytes from the next chunk.
  uint16_t Word(int64_t position, int64_t end, const char* what) const {
    return LEWordAt(Bytes(position, 2, end, what));
  }
  float Single(int64_t position, int64_t end, const char* what) const {
    return LESingleAt(Bytes(position, 4, end, what));
  }
  TVector3 Vector3(int64_t position, int64_t end, const char* what) const {
    return LEVector3At(Bytes(position, 12, end, what));
  }
  // The zero-terminated string at `position`; `position` moves past its zero.
  std::string String(int64_t& position, int64_t end, const char* what) const {
    // Asking for 0 bytes only checks that the position is not past the end; the search for the
    // zero then stays within the chunk.
    const uint8_t* start = Bytes(position, 0, end, what);
    const auto* zero = static_cast<const uint8_t*>(std::memchr(start, 0, static_cast<size_t>(end - position)));
    if (!zero) Invalid(Format("The %s at byte %d has no terminating zero within its chunk", what, position));
    std::string text(reinterpret_cast<const char*>(start), static_cast<size_t>(zero - start));
    // The zero is stepped over as well: "Box" at 40 leaves the position at 44, where the next
    // record starts.
    position += static_cast<int64_t>(text.size()) + 1;
    return text;
  }

private:
  const uint8_t* FData;
  int64_t FSize;
};

// Fills the scene in a single pass over the chunk tree. It holds references to the scene and the
// chunk reader, so both must outlive it.
class TSceneReader {
public:
  TSceneReader(TScene3DS& scene, const TChunkReader& reader) : FScene(scene), R(reader) {}

  void Read() {
    // The size is tested first, so an empty or very short file gets the same error as one with a
    // wrong first id.
    if (R.Size() < HeaderSize || LEWordAt(R.Bytes(0, 2, R.Size(), "first chunk id")) != CHUNK_MAIN)
      Invalid("First chunk id <> CHUNK_MAIN");
    // Bytes after the main chunk are not looked at, since the walk ends at the chunk's own end.
    const TChunk main = R.ChunkAt(0, R.Size());
    R.SubChunks(main.Data, main.End, [&](const TChunk& chunk) {
      if (chunk.Id == CHUNK_VERSION) {
        FScene.Version = LELongWordAt(R.Bytes(chunk.Data, 4, chunk.End, "version"));
      } else if (chunk.Id == CHUNK_OBJMESH) {
        // Objects and materials may come in any order and be mixed, because both sides look
        // materials up by name.
        R.SubChunks(chunk.Data, chunk.End, [&](const TChunk& sub) {
          if (sub.Id == CHUNK_OBJBLOCK) ReadObject(sub);
          else if (sub.Id == CHUNK_MATERIAL) ReadMaterial(sub);
        });
      }
    });
    // This must wait until the whole tree is read, as a mesh may use a material defined after it.
    // An entry still not initialized here was named by a face list but never defined.
    for (int64_t i = 0; i < FScene.Materials.Count(); ++i)
      if (!FScene.Materials[i]->Initialized)
        throw EMaterialNotInitialized(
            Format("Material \"%s\" used but does not exist", FScene.Materials[i]->Name));
  }

private:
  // The block is a zero-terminated name followed by chunks. The first mesh, light or camera chunk
  // decides what the object is, and the rest of the block is not read.
  void ReadObject(const TChunk& chunk) {
    int64_t position = chunk.Data;
    const std::string name = R.String(position, chunk.End, "object name");
    for (int64_t sub = position; sub < chunk.End;) {
      const TChunk c = R.ChunkAt(sub, chunk.End);
      if (c.Id == CHUNK_TRIMESH) return ReadTrimesh(name, c);
      if (c.Id == CHUNK_LIGHT) return ReadLight(name, c);
      if (c.Id == CHUNK_CAMERA) return ReadCamera(name, c);
      sub = c.End;
    }
    Invalid("No object recorded under the name " + name);
  }

  void ReadTrimesh(const std::string& name, const TChunk& chunk) {
    auto* mesh = new TTrimesh3ds(name, &FScene);
    FScene.Trimeshes.Add(mesh);
    // A flag of its own is needed because a list of 0 vertices is valid and still fixes the count
    // for the other list.
    bool vertsKnown = false, facesRead = false;
    // The first of the vertex and texture-coordinate lists sets the count; the other must agree.
    auto vertexCount = [&](uint16_t count) {
      if (!vertsKnown) {
        mesh->VertsCount = count;
        mesh->Verts.assign(count, TVertex3ds{});
        vertsKnown = true;
      } else if (mesh->VertsCount != count) {
        Invalid("Different VertexCount info for 3ds object " + name);
      }
    };
    R.SubChunks(chunk.Data, chunk.End, [&](const TChunk& c) {
      if (c.Id == CHUNK_VERTLIST) {
        const uint16_t count = R.Word(c.Data, c.End, "vertex count");
        // The bytes are checked before the vertices are allocated, so a count that the chunk
        // cannot back allocates nothing. The largest list, 65535 vertices, takes 786420 bytes.
        const uint8_t* v = R.Bytes(c.Data + 2, int64_t(count) * 12, c.End, "vertex list");
        vertexCount(count);
        for (uint16_t i = 0; i < count; ++i) mesh->Verts[i].Pos = LEVector3At(v + 12 * i);
      } else if (c.Id == CHUNK_MAPLIST) {
        const uint16_t count = R.Word(c.Data, c.End, "texture coordinate count");
        const uint8_t* t = R.Bytes(c.Data + 2, int64_t(count) * 8, c.End, "texture coordinate list");
        vertexCount(count);
        mesh->HasTexCoords = true;
        // Positions and texture coordinates land in the same vertex by index, so the two lists may
        // come in either order.
        for (uint16_t i = 0; i < count; ++i) mesh->Verts[i].TexCoord = LEVector2At(t + 8 * i);
      } else if (c.Id == CHUNK_FACELIST) {
        if (facesRead) Invalid("Duplicate faces specification for 3ds object " + name);
        facesRead = true;
        ReadFaces(*mesh, c);
      }
    });
  }

  // The chunk holds a count, that many 8-byte records, and then sub-chunks that assign materials
  // to faces by number.
  void ReadFaces(TTrimesh3ds& mesh, const TChunk& chunk) {
    const uint16_t count = R.Word(chunk.Data, chunk.End, "face count");
    const uint8_t* f = R.Bytes(chunk.Data + 2, int64_t(count) * 8, chunk.End, "face list");
    mesh.FacesCount = count;
    mesh.Faces.resize(count);
    for (uint16_t i = 0; i < count; ++i) {
      TFace3ds& face = mesh.Faces[i];
      const uint8_t* record = f + 8 * i;
      for (int k = 0; k < 3; ++k) face.VertsIndices[k] = LEWordAt(record + 2 * k);
      // The record's last word holds the flags: a value of 5 sets AB and CA and leaves BC clear.
      const uint16_t flags = LEWordAt(record + 6);
      face.EdgeFlagAB = flags & 4;
      face.EdgeFlagBC = flags & 2;
      face.EdgeFlagCA = flags & 1;
      face.FaceFlagWrapU = flags & 8;
      face.FaceFlagWrapV = flags & 16;
      // -1 marks a face without a material. The duplicate test below and the shape building in
      // Load3DS both depend on it.
      face.FaceMaterialIndex = -1;
    }
    // The sub-chunks start right behind the records: with 12 faces, at Data + 2 + 96.
    R.SubChunks(chunk.Data + 2 + int64_t(count) * 8, chunk.End, [&](const TChunk& c) {
      if (c.Id != CHUNK_FACEMAT) return;
      int64_t position = c.Data;
      const std::string materialName = R.String(position, c.End, "material name");
      const uint16_t faces = R.Word(position, c.End, "material face count");
      const uint8_t* numbers = R.Bytes(position + 2, int64_t(faces) * 2, c.End, "material face list");
      int64_t material = FScene.Materials.IndexOfName(materialName);
      // The material may not have been read yet, so an entry with just the name is added and its
      // index used at once. ReadMaterial later finds the entry by name and fills it in place,
      // which keeps the index valid.
      if (material < 0) material = FScene.Materials.Add(new TMaterial3ds(materialName));
      for (uint16_t i = 0; i < faces; ++i) {
        const uint16_t number = LEWordAt(numbers + 2 * i);
        if (number >= mesh.FacesCount) Invalid("Invalid face number for material " + materialName);
        TFace3ds& face = mesh.Faces[number];
        // A face takes one material at most; listing the same number twice, even within one list,
        // raises an error.
        if (face.FaceMaterialIndex != -1) Invalid("Duplicate material specification for face");
        face.FaceMaterialIndex = static_cast<int32_t>(material);
      }
    });
  }

  // The first colour sub-chunk of the chunk, when there is one.
  void ReadColor(const TChunk& chunk, TVector3& color) {
    // Without a colour sub-chunk `color` is left as it was, so the caller's default stays. The
    // first match wins, whether it is in floats or bytes, gamma or not.
    for (int64_t position = chunk.Data; position < chunk.End;) {
      const TChunk c = R.ChunkAt(position, chunk.End);
      if (c.Id == CHUNK_RGBF || c.Id == CHUNK_RGBF_GAMMA) {
        color = R.Vector3(c.Data, c.End, "colour");
        return;
      }
      if (c.Id == CHUNK_RGBB || c.Id == CHUNK_RGBB_GAMMA) {
        const uint8_t* b = R.Bytes(c.Data, 3, c.End, "colour");
        // Scales bytes to 0..1: 255 gives 1 and 51 gives 0.2.
        color = TVector3(b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f);
        return;
      }
      position = c.End;
    }
  }
  void ReadColor(const TChunk& chunk, TVector4& color) {
    TVector3 rgb = color.XYZ();
    ReadColor(chunk, rgb);
    // The fourth component becomes 1 even when no colour was found.
    color = Vector4(rgb, 1);
  }
  // The first percentage sub-chunk of the chunk, when there is one: percent / 100, at most 1.
  void ReadPercent(const TChunk& chunk, float& value) {
    for (int64_t position = chunk.Data; position < chunk.End;) {
      const TChunk c = R.ChunkAt(position, chunk.End);
      if (c.Id == CHUNK_AMOUNT) {
        // 35 gives 0.35 and 150 is cut to 1. The word is unsigned, so the result is never
        // negative. Without such a sub-chunk the value keeps its default.
        value = std::min(R.Word(c.Data, c.End, "percentage") / 100.0f, 1.0f);
        return;
      }
      position = c.End;
    }
  }

  void ReadLight(const std::string& name, const TChunk& chunk) {
    auto* light = new TLight3ds(name, &FScene);
    FScene.Lights.Add(light);
    light->Position = R.Vector3(chunk.Data, chunk.End, "light position");
    // The position is 12 raw bytes, not a chunk, so the data start is moved past it and ReadColor
    // sees only the sub-chunks behind it.
    ReadColor({chunk.Id, chunk.Position, chunk.Data + 12, chunk.End}, light->Color);
  }

  void ReadCamera(const std::string& name, const TChunk& chunk) {
    auto* camera = new TCamera3ds(name, &FScene);
    FScene.Cameras.Add(camera);
    // One check covers the whole record: position (12 bytes), target (12), bank (4) and lens (4).
    const uint8_t* c = R.Bytes(chunk.Data, 32, chunk.End, "camera");
    camera->Position = LEVector3At(c);
    camera->Target = LEVector3At(c + 12);
    camera->Bank = LESingleAt(c + 24);
    camera->Lens = LESingleAt(c + 28);
  }

  void ReadMap(const TChunk& chunk, TMaterialMap3ds& map) {
    // Starts again from the defaults, so a repeated map chunk replaces the earlier one entirely
    // instead of mixing with it.
    map = TMaterialMap3ds{};
    map.Exists = true;
    R.SubChunks(chunk.Data, chunk.End, [&](const TChunk& c) {
      int64_t position = c.Data;
      switch (c.Id) {
        case CHUNK_MAP_FILE: map.MapName = R.String(position, c.End, "map file name"); break;
        case CHUNK_MAP_VSCALE: map.VScale = R.Single(position, c.End, "map V scale"); break;
        case CHUNK_MAP_USCALE: map.UScale = R.Single(position, c.End, "map U scale"); break;
        case CHUNK_MAP_UOFFSET: map.UOffset = R.Single(position, c.End, "map U offset"); break;
        case CHUNK_MAP_VOFFSET: map.VOffset = R.Single(position, c.End, "map V offset"); break;
        default: break;
      }
    });
  }

  void ReadMaterial(const TChunk& chunk) {
    std::string name;
    bool named = false;
    // A separate pass for the name, because the entry to fill is found by name and the name chunk
    // need not come first. If there are several names, the first counts.
    R.SubChunks(chunk.Data, chunk.End, [&](const TChunk& c) {
      if (c.Id != CHUNK_MATNAME || named) return;
      int64_t position = c.Data;
      name = R.String(position, c.End, "material name");
      named = true;
    });
    if (!named) Invalid("Unnamed material");
    int64_t index = FScene.Materials.IndexOfName(name);
    if (index < 0) index = FScene.Materials.Add(new TMaterial3ds(name));
    TMaterial3ds& material = *FScene.Materials[index];
    // An entry that exists but is not initialized came from a face list and is filled now; one
    // already initialized means a second definition of the same name.
    if (material.Initialized) Invalid("Duplicate material " + name + " specification");
    R.SubChunks(chunk.Data, chunk.End, [&](const TChunk& c) {
      switch (c.Id) {
        case CHUNK_AMBIENT: ReadColor(c, material.AmbientColor); break;
        case CHUNK_DIFFUSE: ReadColor(c, material.DiffuseColor); break;
        case CHUNK_SPECULAR: ReadColor(c, material.SpecularColor); break;
        case CHUNK_SHININESS: ReadPercent(c, material.Shininess); break;
        case CHUNK_SHININESS_STRENGTH: ReadPercent(c, material.ShininessStrength); break;
        case CHUNK_TRANSPARENCY: ReadPercent(c, material.Transparency); break;
        case CHUNK_TRANSPARENCY_FALLOFF: ReadPercent(c, material.TransparencyFalloff); break;
        case CHUNK_REFLECT_BLUR: ReadPercent(c, material.ReflectBlur); break;
        case CHUNK_TEXMAP_1: ReadMap(c, material.TextureMap1); break;
        case CHUNK_TEXMAP_2: ReadMap(c, material.TextureMap2); break;
        case CHUNK_BUMPMAP: ReadMap(c, material.TextureMapBump); break;
        default: break;
      }
    });
    // Set last; Read's final check accepts only materials that got this far.
    material.Initialized = true;
  }

  TScene3DS& FScene;
  const TChunkReader& R;
};

NodeOwner<TImageTextureNode> TextureOf(const TMaterialMap3ds& map, const std::string& baseUrl) {
  NodeOwner<TImageTextureNode> texture = TX3DNode::Create<TImageTextureNode>("", baseUrl);
  // Cleared first, so that the file found for the map is the only URL in the list.
  texture->FdUrl->Items().Clear();
  texture->FdUrl->Items().Add(SearchTextureFile(baseUrl, map.MapName));
  return texture;
}

NodeOwner<TAppearanceNode> AppearanceOf(const TMaterial3ds& m, const std::string& baseUrl) {
  NodeOwner<TAppearanceNode> appearance = TX3DNode::Create<TAppearanceNode>("Material_" + m.Name, baseUrl);
  NodeOwner<TMaterialNode> material = TX3DNode::Create<TMaterialNode>("", baseUrl);
  material->FdDiffuseColor->SetValue(m.DiffuseColor.XYZ());
  // X3D describes ambient light by a single intensity that multiplies the diffuse colour, so the
  // ambient colour is reduced to its average ratio to the diffuse one.
  material->FdAmbientIntensity->SetValue(AverageComponentRatio(m.AmbientColor.XYZ(), m.DiffuseColor.XYZ()));
  material->FdSpecularColor->SetValue(m.SpecularColor.XYZ());
  material->FdShininess->SetValue(m.Shininess);
  material->FdTransparency->SetValue(m.Transparency);
  appearance->FdMaterial->SetValue(material.get());
  if (m.TextureMap1.Exists) {
    appearance->FdTexture->SetValue(TextureOf(m.TextureMap1, baseUrl).get());
    NodeOwner<TTextureTransformNode> transform = TX3DNode::Create<TTextureTransformNode>("", baseUrl);
    transform->FdScale->SetValue(TVector2(m.TextureMap1.UScale, m.TextureMap1.VScale));
    appearance->FdTextureTransform->SetValue(transform.get());
    if (m.TextureMapBump.Exists) {
      appearance->FdNormalMap->SetValue(TextureOf(m.TextureMapBump, baseUrl).get());
      if (!TVector2::Equals(TVector2(m.TextureMap1.UScale, m.TextureMap1.VScale),
                            TVector2(m.TextureMapBump.UScale, m.TextureMapBump.VScale)))
        LogWarning("VRML/X3D",
                   "Texture scale for diffuse and normal (bump) maps is different in the 3DS file. Currently this is "
                   "not correctly handled when converting to X3D");
    }
  }
  return appearance;
}

// The camera's up: +Z, or +Y when it looks along Z, turned around the direction by the bank.
TVector3 CameraUp(const TCamera3ds& camera, const TVector3& direction) {
  TVector3 up(0, 0, 1);
  // An up vector along the view direction would define no orientation: for a direction of (0, 0,
  // -5) the up becomes (0, 1, 0). The direction must not be zero, which Load3DS ensures
  // beforehand.
  if (VectorsParallel(direction, up)) up = TVector3(0, 1, 0);
  // The bank is in degrees and is converted to radians: 90 becomes about 1.571, and 0 leaves the
  // up vector unturned.
  return RotatePointAroundAxisRad(camera.Bank * std::numbers::pi_v<float> / 180, up, direction);
}

}  // namespace

// An exact, case-sensitive search. The readers add a material only after this gives -1, which
// keeps names unique in the list.
int64_t TMaterial3dsList::IndexOfName(std::string_view name) const {
  for (int64_t i = 0; i < Count(); ++i)
    if ((*this)[i]->Name == name) return i;
  return -1;
}

TScene3DS::TScene3DS(TStream& stream) {
  const TStreamBytes bytes(stream);
  const TChunkReader reader(bytes);
  TSceneReader(*this, reader).Read();
  bytes.CheckIntact();
}

NodeOwner<TX3DRootNode> Load3DS(TStream& stream, const std::string& baseUrl) {
  std::unique_ptr<TScene3DS> scene;
  try {
    scene = std::make_unique<TScene3DS>(stream);
  } catch (EInvalid3dsFile& e) {
    // The exception is caught by reference and rethrown as the same object, so the caller sees the
    // longer message.
    e.SetMessage(e.Message() + Format(" (in file \"%s\")", UrlForDisplay(baseUrl)));
    throw;
  }
  NodeOwner<TX3DRootNode> root = NewModelRoot(baseUrl);

  for (int64_t i = 0; i < scene->Cameras.Count(); ++i) {
    const TCamera3ds& camera = *scene->Cameras[i];
    TVector3 direction = camera.Target - camera.Position;
    // A camera whose target is its position looks the default way.
    if (direction.IsZero()) direction = TVector3(0, 0, -1);
    const TVector3 up = CameraUp(camera, direction);
    NodeOwner<TX3DNode> node =
        MakeCameraNodeSimple(TX3DCameraVersion::cvVrml2_X3d, baseUrl, camera.Position, direction, up, up);
    node->SetName("Camera_" + camera.Name);
    root->FdChildren->Add(node.get());
  }

  for (int64_t i = 0; i < scene->Lights.Count(); ++i) {
    const TLight3ds& light = *scene->Lights[i];
    NodeOwner<TPointLightNode> node = TX3DNode::Create<TPointLightNode>("Light_" + light.Name, baseUrl);
    node->FdOn->SetValue(light.Enabled);
    node->FdLocation->SetValue(light.Position);
    node->FdColor->SetValue(light.Color);
    root->FdChildren->Add(node.get());
  }

  // Appearances no shape takes are freed with these owners.
  std::vector<NodeOwner<TAppearanceNode>> appearances;
  // Kept in the order of the scene's materials, so a face's material index also selects its
  // appearance.
  for (int64_t i = 0; i < scene->Materials.Count(); ++i)
    appearances.push_back(AppearanceOf(*scene->Materials[i], baseUrl));

  for (int64_t i = 0; i < scene->Trimeshes.Count(); ++i) {
    const TTrimesh3ds& mesh = *scene->Trimeshes[i];
    // One coordinate node serves all shapes of the mesh, so the face indices can be used unchanged
    // however the faces are split.
    NodeOwner<TCoordinateNode> coord = TX3DNode::Create<TCoordinateNode>("Coord_Trimesh_" + mesh.Name, baseUrl);
    TVector3List& points = coord->FdPoint->Items();
    points.SetCount(mesh.VertsCount);
    for (uint16_t v = 0; v < mesh.VertsCount; ++v) points.L()[v] = mesh.Verts[v].Pos;
    // Stays null for a mesh without texture coordinates, which is tested before it is attached to
    // a face set.
    NodeOwner<TTextureCoordinateNode> texCoord;
    if (mesh.HasTexCoords) {
      texCoord = TX3DNode::Create<TTextureCoordinateNode>("TexCoord_Trimesh_" + mesh.Name, baseUrl);
      TVector2List& coords = texCoord->FdPoint->Items();
      coords.SetCount(mesh.VertsCount);
      for (uint16_t v = 0; v < mesh.VertsCount; ++v) coords.L()[v] = mesh.Verts[v].TexCoord;
    }
    // One shape per run of consecutive faces of one material.
    for (size_t begin = 0; begin < mesh.Faces.size();) {
      // Materials 0, 0, 1, 1, 0 give three shapes, of faces 0-1, 2-3 and 4: a material that
      // returns later starts a new shape. A mesh without faces adds none.
      const int32_t material = mesh.Faces[begin].FaceMaterialIndex;
      size_t end = begin + 1;
      while (end < mesh.Faces.size() && mesh.Faces[end].FaceMaterialIndex == material) ++end;
      NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>("", baseUrl);
      NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>("", baseUrl);
      faces->FdCoord->SetValue(coord.get());
      // No separate texture index is needed: X3D applies the coordinate index to the texture
      // coordinates when none is given, and both lists share the vertex order.
      if (texCoord) faces->FdTexCoord->SetValue(texCoord.get());
      // In radians, about 28.6 degrees: edges between faces that meet at a smaller angle are
      // shaded smoothly, sharper ones stay visible.
      faces->FdCreaseAngle->SetValue(0.5f);
      // Both sides of the faces are drawn, so their winding does not hide any.
      faces->FdSolid->SetValue(false);
      TLongIntList& coordIndex = faces->FdCoordIndex->Items();
      // Three indices and the -1 that ends the polygon: two faces take 8 entries, such as 0 1 2 -1
      // 0 2 3 -1. The loop below writes exactly this many through a raw pointer, so the two must
      // change together.
      coordIndex.SetCount(static_cast<int64_t>(end - begin) * 4);
      int32_t* index = coordIndex.L();
      for (size_t f = begin; f < end; ++f) {
        for (uint32_t vertex : mesh.Faces[f].VertsIndices) *index++ = static_cast<int32_t>(vertex);
        *index++ = -1;
      }
      shape->FdGeometry->SetValue(faces.get());
      // Faces without a material give a shape with no appearance. Any other index came from the
      // material list and so has an entry here.
      if (material != -1) shape->FdAppearance->SetValue(appearances[static_cast<size_t>(material)].get());
      root->FdChildren->Add(shape.get());
      begin = end;
    }
  }
  return root;
}

}  // namespace ostrel
