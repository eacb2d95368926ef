/*
 * Turns a binary model of vertex frames into one node graph per frame. LoadMD3Frames constructs a
 * TObject3DMD3, which looks for a texture, checks the header and lets ReadSurface walk the
 * surfaces one after another; FrameGraph then builds the nodes of each frame from those lists.
 * Record blocks pass through TMd3Bytes::Region before they are read, so counts and offsets from
 * the file are not used unchecked. Offsets in the file header count from the start of the file,
 * those in a surface header from the start of that surface.
 */
#include "x3d/load/X3DLoadInternalMD3.h"

#include <cstring>

#include "base/OstrelBoxes.h"
#include "base/OstrelContentLimits.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelSysUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DLoadInternalUtils.h"
#include "x3d/load/X3DLoadInternalLittleEndian.h"
#include "x3d/nodes/X3DCameraUtils.h"

namespace ostrel {

namespace {

constexpr char Identifier[] = "IDP3";
constexpr int32_t SupportedVersion = 15;
// Record sizes as stored in the file, independent of how the compiler lays out the structs. They
// are 64-bit so that products with 32-bit counts are too.
constexpr int64_t HeaderSize = 108, SurfaceHeaderSize = 108;
constexpr int64_t FrameSize = 56, TagSize = 112, TriangleSize = 12, TexCoordSize = 8, VertexSize = 8;

[[noreturn]] void Invalid(const std::string& message) { throw EInvalidMD3(message); }

// The text of a fixed-size name field, up to its first zero byte.
std::string FixedName(const uint8_t* bytes, size_t size) {
  // The search stops at the field's size, because a name that fills its field has no zero byte.
  const auto* zero = static_cast<const uint8_t*>(std::memchr(bytes, 0, size));
  return std::string(reinterpret_cast<const char*>(bytes), zero ? static_cast<size_t>(zero - bytes) : size);
}

// The file's bytes with bounds: a region of `count` records of `recordSize` bytes at
// `offset` must lie within [begin, end) before it is read.
class TMd3Bytes {
public:
  // Keeps only the pointer and size, so the TStreamBytes must outlive it.
  explicit TMd3Bytes(const TStreamBytes& bytes) : FData(bytes.Data()), FSize(bytes.Size()) {}
  int64_t Size() const { return FSize; }
  const uint8_t* At(int64_t offset) const { return FData + offset; }

  // Returns the address of the first record, or raises EInvalidMD3. A count of 0 still needs an
  // offset within the range.
  const uint8_t* Region(int64_t offset, int64_t count, int64_t recordSize, int64_t begin, int64_t end,
                        const char* what) const {
    if (count < 0) Invalid(Format("Negative number of %s (%d) in MD3 file", what, count));
    // Dividing the room left avoids the overflow that count * recordSize could cause. With offset
    // 108, end 220 and 12-byte records, 112 / 12 gives 9, so a count of 10 is refused.
    if (offset < begin || offset > end || count > (end - offset) / recordSize)
      Invalid(Format("The %d %s at byte %d (%d bytes each) do not fit in the MD3 %s", count, what, offset, recordSize,
                     begin == 0 && end == FSize ? "file" : "surface"));
    return FData + offset;
  }

private:
  const uint8_t* FData;
  int64_t FSize;
};

// Fills `surface` from the bytes at `start` and sets `next` to where the following surface begins.
void ReadSurface(const TMd3Bytes& file, int64_t start, int32_t modelFrames, TMd3Surface& surface, int64_t& next) {
  const uint8_t* h = file.Region(start, 1, SurfaceHeaderSize, 0, file.Size(), "surface headers");
  if (std::memcmp(h, Identifier, 4) != 0) Invalid(Format("Identifier of MD3 Surface must be \"%s\"", Identifier));
  surface.Name = FixedName(h + 4, 64);
  const int32_t frames = LELongIntAt(h + 72);
  const int32_t vertexes = LELongIntAt(h + 80);
  const int32_t triangles = LELongIntAt(h + 84);
  const int32_t trianglesOffset = LELongIntAt(h + 88);
  const int32_t texCoordsOffset = LELongIntAt(h + 96);
  const int32_t vertexesOffset = LELongIntAt(h + 100);
  const int32_t endOffset = LELongIntAt(h + 104);
  // FrameGraph finds a frame's vertexes by the model's frame number, so both counts have to agree.
  if (frames != modelFrames)
    Invalid(Format("Surface frame count (%d) is different than model's frame count (%d)", frames, modelFrames));
  if (vertexes < 0) Invalid(Format("Negative number of vertexes (%d) in MD3 surface", vertexes));
  // Everything of a surface lies between its start and its end, and the next surface begins
  // there: what a file can make the reader hold stays within its size.
  if (endOffset < SurfaceHeaderSize || endOffset > file.Size() - start)
    Invalid(Format("MD3 surface at byte %d ends at offset %d, outside the file or inside its header", start, endOffset));
  const int64_t end = start + endOffset;
  surface.FramesCount = frames;
  surface.VertexesInFrameCount = vertexes;

  // An empty list's offset is not looked at, so it may hold anything. A negative count does go on
  // to Region, which refuses it.
  if (triangles != 0) {
    const uint8_t* t = file.Region(start + trianglesOffset, triangles, TriangleSize, start, end, "triangles");
    surface.Triangles.SetCount(triangles);
    for (int32_t i = 0; i < triangles; ++i)
      for (int k = 0; k < 3; ++k) surface.Triangles.L()[i].Indexes[k] = LELongIntAt(t + TriangleSize * i + 4 * k);
  }
  // Widened before multiplying: 50000 frames of 50000 vertexes are 2.5 billion, more than int32_t
  // holds. Neither factor can be negative here.
  const int64_t vertexCount = static_cast<int64_t>(frames) * vertexes;
  if (vertexCount != 0) {
    const uint8_t* v = file.Region(start + vertexesOffset, vertexCount, VertexSize, start, end, "vertexes");
    surface.Vertexes.SetCount(vertexCount);
    for (int64_t i = 0; i < vertexCount; ++i) {
      TMd3Vertex& vertex = surface.Vertexes.L()[i];
      const uint8_t* record = v + VertexSize * i;
      // Kept as the file's integers; FrameGraph scales them.
      for (int k = 0; k < 3; ++k) vertex.Position[k] = LESmallIntAt(record + 2 * k);
      vertex.Normal[0] = record[6];
      vertex.Normal[1] = record[7];
    }
  }
  if (vertexes != 0) {
    // Stored once for the surface and shared by all its frames, hence `vertexes` and not
    // `vertexCount`.
    const uint8_t* c = file.Region(start + texCoordsOffset, vertexes, TexCoordSize, start, end, "texture coordinates");
    surface.TextureCoords.SetCount(vertexes);
    for (int32_t i = 0; i < vertexes; ++i) surface.TextureCoords.L()[i] = LEVector2At(c + TexCoordSize * i);
  }
  // At least the header's size past `start`, so the caller's loop moves forward with every
  // surface.
  next = end;
}

// The texture of the skin file `skinUrl` beside the model's directory `directory`; empty when
// no line gives one.
std::string TextureFromSkin(const std::string& skinUrl, const std::string& directory) {
  TTextReader reader(skinUrl);
  while (!reader.Eof()) {
    const std::string line = reader.Readln();
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string path = Trim(std::string_view(line).substr(comma + 1));
    if (path.empty()) continue;
    // The directory written in the skin file is dropped: for "h_head,models/a/head.tga" the name
    // is "head.tga", looked for beside the model, then as "head.jpg".
    const std::string name = ExtractUrlName(path);
    if (UrlFileExists(directory + name)) return name;
    for (const char* extension : {".jpg", ".tga"}) {
      const std::string other = ChangeUrlExtension(name, extension);
      if (UrlFileExists(directory + other)) return other;
    }
    // A name found nowhere is still returned, so the texture node gets a URL to try. Only "null"
    // passes on to the next line.
    if (name != "null") return name;
  }
  return {};
}

std::string FindTexture(const std::string& baseUrl) {
  // The anchor has to go first, as the suffixes below are appended to the bare file name:
  // "head.md3" leads to "head_default.skin" and "head.jpg".
  const std::string model = UrlWithoutAnchor(baseUrl);
  const std::string base = DeleteUrlExtension(model);
  const std::string directory = ExtractUrlPath(model);
  const std::string skin = base + "_default.skin";
  if (UrlFileExists(skin)) {
    try {
      // A skin file that could be read decides alone: when it names no texture the result is
      // empty, and the ".jpg" is not tried.
      return TextureFromSkin(skin, directory);
    } catch (const EDownloadError&) {
      // Where existence cannot be known (http), a skin file that is not there is none.
      if (UrlExistence(skin) != TUrlExistence::ueUnknown) throw;
    }
  }
  if (UrlFileExists(base + ".jpg")) return base + ".jpg";
  return {};
}

// The graph of frame `frame`.
NodeOwner<TX3DRootNode> FrameGraph(const TObject3DMD3& md3, int32_t frame, const std::string& baseUrl) {
  NodeOwner<TX3DRootNode> root = NewModelRoot(baseUrl, md3.Name);
  // One texture node shared by all shapes of this frame; each frame's graph makes its own.
  NodeOwner<TImageTextureNode> texture;
  if (!md3.TextureUrl.empty()) {
    texture = TX3DNode::Create<TImageTextureNode>("", baseUrl);
    texture->FdUrl->Items().Clear();
    texture->FdUrl->Items().Add(md3.TextureUrl);
  }
  TBox3D box = TBox3D::Empty();
  for (int64_t s = 0; s < md3.Surfaces.Count(); ++s) {
    const TMd3Surface& surface = *md3.Surfaces[s];
    NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>(surface.Name, baseUrl);
    NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>("", baseUrl);
    TLongIntList& coordIndex = faces->FdCoordIndex->Items();
    // Four entries per triangle: its three indexes and the -1 that ends a face, so triangle (0, 1,
    // 2) becomes 0, 1, 2, -1.
    coordIndex.SetCount(surface.Triangles.Count() * 4);
    int32_t* index = coordIndex.L();
    for (int64_t t = 0; t < surface.Triangles.Count(); ++t) {
      for (int32_t vertex : surface.Triangles.L()[t].Indexes) *index++ = vertex;
      *index++ = -1;
    }
    // The same indexes serve both lists, since a vertex has exactly one texture coordinate.
    faces->FdTexCoordIndex->Items().Assign(coordIndex);
    faces->FdCreaseAngle->SetValue(0.5f);
    faces->FdSolid->SetValue(false);

    NodeOwner<TCoordinateNode> coord = TX3DNode::Create<TCoordinateNode>("", baseUrl);
    TVector3List& points = coord->FdPoint->Items();
    const int64_t count = surface.VertexesInFrameCount;
    points.SetCount(count);
    // Frames lie one after another: with 100 vertexes per frame, frame 2 starts at element 200.
    // `frame` must be below FramesCount.
    const TMd3Vertex* vertexes = surface.Vertexes.L() + static_cast<int64_t>(frame) * count;
    // Positions are in 64ths of a unit: a stored 160 becomes 2.5.
    for (int64_t v = 0; v < count; ++v)
      points.L()[v] = TVector3(vertexes[v].Position[0] / 64.0f, vertexes[v].Position[1] / 64.0f,
                               vertexes[v].Position[2] / 64.0f);
    box.Include(CalculateBoundingBox(points));
    faces->FdCoord->SetValue(coord.get());

    NodeOwner<TTextureCoordinateNode> texCoord = TX3DNode::Create<TTextureCoordinateNode>("", baseUrl);
    TVector2List& st = texCoord->FdPoint->Items();
    st.SetCount(surface.TextureCoords.Count());
    for (int64_t v = 0; v < st.Count(); ++v) {
      const TVector2& given = surface.TextureCoords.L()[v];
      // The file counts t from the top of the image and X3D from the bottom, so 0.25 becomes 0.75.
      st.L()[v] = TVector2(given.Data[0], 1 - given.Data[1]);
    }
    faces->FdTexCoord->SetValue(texCoord.get());
    shape->FdGeometry->SetValue(faces.get());

    NodeOwner<TAppearanceNode> appearance = TX3DNode::Create<TAppearanceNode>("", baseUrl);
    appearance->FdMaterial->SetValue(TX3DNode::Create<TMaterialNode>("", baseUrl).get());
    if (texture) appearance->FdTexture->SetValue(texture.get());
    shape->FdAppearance->SetValue(appearance.get());
    root->FdChildren->Add(shape.get());
  }
  // Added after the loop because the box is complete only once all surfaces of the frame have been
  // included.
  root->FdChildren->Add(
      MakeCameraNodeForBox(TX3DCameraVersion::cvVrml2_X3d, baseUrl, box, 0, 2, false, true).get());
  return root;
}

}  // namespace

TObject3DMD3::TObject3DMD3(TStream& stream, const std::string& baseUrl) {
  TextureUrl = FindTexture(baseUrl);
  const TStreamBytes bytes(stream);
  const TMd3Bytes file(bytes);
  // With this many bytes present, the fixed header fields below can be read without further
  // checks.
  if (file.Size() < HeaderSize)
    Invalid(Format("MD3 file of %d bytes is shorter than its %d-byte header", file.Size(), HeaderSize));
  const uint8_t* h = file.At(0);
  if (std::memcmp(h, Identifier, 4) != 0) Invalid(Format("Identifier of MD3 file must be \"%s\"", Identifier));
  if (LELongIntAt(h + 4) != SupportedVersion)
    Invalid(Format("Only supported version of MD3 file is \"%d\"", SupportedVersion));
  Name = FixedName(h + 8, 64);
  FramesCount = LELongIntAt(h + 76);
  const int32_t tags = LELongIntAt(h + 80);
  const int32_t surfaces = LELongIntAt(h + 84);
  // Besides needing a frame to show, the limit check below divides by this count.
  if (FramesCount <= 0) Invalid(Format("MD3 file has %d frames: a model needs at least one", FramesCount));
  // The frame and tag records are checked, not kept.
  file.Region(LELongIntAt(h + 92), FramesCount, FrameSize, 0, file.Size(), "frames");
  if (tags != 0) file.Region(LELongIntAt(h + 96), tags, TagSize, 0, file.Size(), "tags");
  if (surfaces < 0) Invalid(Format("Negative number of surfaces (%d) in MD3 file", surfaces));
  // Each surface takes at least its header: the count is checked against the bytes first.
  int64_t start = LELongIntAt(h + 100);
  // Keeps a huge count in a small file from starting the loop. The surfaces' real extents are
  // longer than their headers and are checked one by one in ReadSurface.
  if (surfaces != 0) file.Region(start, surfaces, SurfaceHeaderSize, 0, file.Size(), "surfaces");
  // Values one frame's graph will hold: 8 per triangle (four entries in each of two index lists)
  // and 5 per vertex (three for the point, two for the texture coordinate). 50 triangles and 100
  // vertexes give 400 + 500 = 900.
  int64_t values = 0;
  for (int32_t i = 0; i < surfaces; ++i) {
    auto* surface = new TMd3Surface();
    Surfaces.Add(surface);
    // `start` is passed by value as this surface's place and by reference as `next`, so on return
    // it already points at the following surface.
    ReadSurface(file, start, FramesCount, *surface, start);
    // What the frames' graphs will hold: per frame the points and texture coordinates, and
    // both indexes of every triangle.
    values += surface->Triangles.Count() * 8 + static_cast<int64_t>(surface->VertexesInFrameCount) * 5;
  }
  // Divides the limit instead of multiplying the values, which could overflow. With a limit of
  // 100000 and 200 frames, each frame may hold 500 values, so 900 are refused.
  if (values > ContentLimits().BakedAnimationValues / FramesCount)
    Invalid(Format("MD3 file's %d frames would hold more than %d values (ContentLimits().BakedAnimationValues)",
                   FramesCount, ContentLimits().BakedAnimationValues));
  // Comes last, when all bytes have been copied into the lists, so that it covers every read
  // above.
  bytes.CheckIntact();
}

std::unique_ptr<TNodeInterpolator::TAnimationList> LoadMD3Frames(TStream& stream, const std::string& baseUrl) {
  auto animations = std::make_unique<TNodeInterpolator::TAnimationList>();
  TNodeInterpolator::TAnimation& animation = *(*animations)[animations->Add(new TNodeInterpolator::TAnimation())];
  animation.Name = "animation";
  // Has to match the divisor used for the key times below.
  animation.ScenesPerTime = 30;
  std::unique_ptr<TObject3DMD3> md3;
  try {
    md3 = std::make_unique<TObject3DMD3>(stream, baseUrl);
  } catch (EInvalidMD3& e) {
    // The exception is caught by reference and rethrown with a bare throw, so it keeps its type
    // and carries the longer message. Other errors pass through unchanged.
    e.SetMessage(e.Message() + Format(" (in file \"%s\")", UrlForDisplay(baseUrl)));
    throw;
  }
  try {
    // Builds the graphs of all frames up front, which is why the constructor limits their total
    // size.
    for (int32_t i = 0; i < md3->FramesCount; ++i) {
      // The list receives a bare pointer, so from here on the graph is no longer released by a
      // NodeOwner.
      animation.KeyNodes.Add(FrameGraph(*md3, i, baseUrl).release());
      // Frame 45 falls at 1.5 seconds.
      animation.KeyTimes.Add(static_cast<float>(static_cast<double>(i) / 30));
    }
  } catch (...) {
    // Frees the graphs already built when a later frame fails; it must run while the list still
    // exists.
    TNodeInterpolator::FreeKeyNodes(*animations);
    throw;
  }
  return animations;
}

}  // namespace ostrel
