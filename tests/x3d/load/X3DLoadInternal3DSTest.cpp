// The 3DS reader: chunk trees written here, the nodes made of them, broken files, and real
// files written elsewhere.
#include "x3d/load/X3DLoadInternal3DS.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "../../files/OstrelFilesTestSupport.h"
#include "../X3DLoadTestSupport.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"

// The fake node classes of the graph-core tests (x3d_tests) stay out of sight here.
namespace ostrel {
namespace {

using x3d_tests::EnsureNodeClasses;
using x3d_tests::StreamOfText;

using files_tests::TWarningCatcher;

// Little-endian pieces of a file.
std::string U16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
// The low half goes first, so U32(0x00010002) gives the bytes 02 00 01 00.
std::string U32(uint32_t v) { return U16(uint16_t(v & 0xFFFF)) + U16(uint16_t(v >> 16)); }
std::string F32(float f) {
  uint32_t bits;
  // memcpy takes the bit pattern without the undefined behaviour of a pointer cast: 1.0f is
  // 0x3F800000 and ends up in the file as 00 00 80 3F.
  std::memcpy(&bits, &f, 4);
  return U32(bits);
}
std::string Vec(float x, float y, float z) { return F32(x) + F32(y) + F32(z); }
// The zero is added as a counted string, because a "\0" literal converts to an empty string and
// would append nothing.
std::string Str(const std::string& s) { return s + std::string(1, '\0'); }
// A chunk: its id, its length (the header's 6 bytes included, unless `length` says otherwise).
std::string Chunk(uint16_t id, const std::string& content, int64_t length = -1) {
  // A length of 0 or more is written as given, even when it contradicts the content; the broken
  // files below depend on that. Chunk(0x4110, U16(0), 200) claims 200 bytes but holds 8.
  return U16(id) + U32(length >= 0 ? uint32_t(length) : uint32_t(6 + content.size())) + content;
}
// These sizes fix the offsets in the expected errors: 6 bytes of main header, 10 of the 0x0002
// chunk and 6 of the 0x3D3D header put the first editor chunk at byte 22. Anything added here
// shifts those offsets.
std::string Main(const std::string& editor) { return Chunk(0x4D4D, Chunk(0x0002, U32(3)) + Chunk(0x3D3D, editor)); }

std::string Percent(uint16_t id, uint16_t percent) { return Chunk(id, Chunk(0x0030, U16(percent))); }
std::string Material(const std::string& name, const std::string& properties) {
  // The name comes after the properties, so the reader meets the properties before it can know
  // which material they belong to.
  return Chunk(0xAFFF, properties + Chunk(0xA000, Str(name)));
}
std::string Vertices(const std::vector<TVector3>& points) {
  std::string s = U16(uint16_t(points.size()));
  for (const TVector3& p : points) s += Vec(p.Data[0], p.Data[1], p.Data[2]);
  return Chunk(0x4110, s);
}
// The count is independent of the vertex list, which lets a test pair 4 vertices with 3 texture
// coordinates. Point i gets (i, 0.5).
std::string TexCoords(int count) {
  std::string s = U16(uint16_t(count));
  for (int i = 0; i < count; ++i) s += F32(float(i)) + F32(0.5f);
  return Chunk(0x4140, s);
}
// Faces (three vertex numbers each), then their material groups.
std::string Faces(const std::vector<std::array<uint16_t, 3>>& faces, const std::string& groups) {
  std::string s = U16(uint16_t(faces.size()));
  // A face record is four words, 8 bytes. The fourth, 7 here, is not a vertex number and must be
  // stepped over.
  for (const auto& f : faces) s += U16(f[0]) + U16(f[1]) + U16(f[2]) + U16(7);
  // The groups sit inside the face chunk, behind the last face record, so the reader finds them
  // only if it has consumed exactly 8 bytes per face.
  return Chunk(0x4120, s + groups);
}
// The numbers index the face list of the enclosing chunk, not the vertices: {0, 2} picks the first
// and the third face.
std::string FaceGroup(const std::string& material, const std::vector<uint16_t>& faces) {
  std::string s = Str(material) + U16(uint16_t(faces.size()));
  for (uint16_t f : faces) s += U16(f);
  return Chunk(0x4130, s);
}
std::string Mesh(const std::string& name, const std::string& parts) {
  return Chunk(0x4000, Str(name) + Chunk(0x4100, parts));
}
std::string Camera(const std::string& name, TVector3 position, TVector3 target, float bank) {
  return Chunk(0x4000, Str(name) + Chunk(0x4700, Vec(position.Data[0], position.Data[1], position.Data[2]) +
                                                    Vec(target.Data[0], target.Data[1], target.Data[2]) + F32(bank) +
                                                    F32(35)));
}

const std::string Url = "file:///m/scene.3ds";

NodeOwner<TX3DRootNode> Load(const std::string& bytes) {
  auto stream = StreamOfText(bytes);
  return Load3DS(*stream, Url);
}

// Gives null when the child is of another class, so a non-null result also proves the node type.
// The index is passed on unchecked; the test asserts the number of children before it uses this.
template <class T>
T* Child(TX3DRootNode& root, int64_t i) {
  return dynamic_cast<T*>(root.FdChildren->Items(i));
}

const std::vector<TVector3> Square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

TEST(X3DLoad3DS, MeshesMaterialsCamerasAndLights) {
  EnsureNodeClasses();
  const std::string file = Main(
      // "red" is used before it is defined; "blue" after.
      Mesh("box", Vertices(Square) + TexCoords(4) +
                      Faces({{0, 1, 2}, {0, 2, 3}, {2, 1, 0}, {3, 2, 0}},
                            FaceGroup("red", {0, 2}) + FaceGroup("blue", {1}))) +
      Material("red", Chunk(0xA020, Chunk(0x0011, std::string("\xFF\x80\x00", 3))) + Chunk(0xA010, Chunk(0x0010, Vec(0.1f, 0.2f, 0.3f))) +
                          Percent(0xA040, 250) + Percent(0xA050, 40) +
                          Chunk(0xA200, Chunk(0xA300, Str("Wall.JPG")) + Chunk(0xA356, F32(2)) + Chunk(0xA354, F32(3)))) +
      Material("blue", "") + Mesh("empty", Vertices(Square)) +
      Camera("front", {0, 0, 10}, {0, 0, 0}, 0) + Camera("side", {-5, 0, 0}, {0, 0, 0}, 0) +
      Camera("rolled", {0, 0, 10}, {0, 0, 0}, 90) +
      Chunk(0x4000, Str("dark") + Chunk(0x4600, Vec(1, 2, 3))) +
      Chunk(0x4000, Str("lamp") + Chunk(0x4600, Vec(0, 5, 0) + Chunk(0x0010, Vec(1, 1, 0.5f)))));
  // Three cameras, two lights and four shapes make nine children. The mesh "empty" has vertices
  // but no faces and adds none. The four faces of "box" are red, blue, red and unassigned, and the
  // two red ones are not merged because blue lies between them.
  NodeOwner<TX3DRootNode> root = Load(file);
  EXPECT_EQ(root->BaseUrl(), Url);
  EXPECT_EQ(root->ForceVersion(), (TX3DVersion{4, 0}));
  // Cameras, lights, then one shape per run of faces of one material: red, blue, red, none.
  ASSERT_EQ(root->FdChildren->Count(), 9);

  // A camera along -Z is a plain viewpoint with +Y up; one along +X has +Z up (a viewpoint
  // inside a transform); the bank turns the up around the direction.
  auto* front = Child<TViewpointNode>(*root, 0);
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(front->Name(), "Camera_front");
  EXPECT_TRUE(TVector3::PerfectlyEquals(front->FdPosition->Value(), TVector3(0, 0, 10)));
  // The fourth number of an X3D rotation is its angle; zero means the default view along -Z, so
  // the axis does not matter.
  EXPECT_NEAR(front->FdOrientation->Value().Data[3], 0, 1e-6);
  auto* side = Child<TTransformNode>(*root, 1);
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side->Name(), "Camera_side");
  // Position and target are those of "front"; the bank of 90 degrees alone moves the viewpoint
  // into a transform.
  auto* rolled = Child<TTransformNode>(*root, 2);
  ASSERT_NE(rolled, nullptr);
  EXPECT_EQ(rolled->Name(), "Camera_rolled");

  auto* dark = Child<TPointLightNode>(*root, 3);
  auto* lamp = Child<TPointLightNode>(*root, 4);
  ASSERT_TRUE(dark && lamp);
  EXPECT_EQ(dark->Name(), "Light_dark");
  // This light has no colour sub-chunk: it stays switched on, but its colour is black rather than
  // the white an X3D light has by default.
  EXPECT_TRUE(dark->FdOn->Value());
  EXPECT_TRUE(TVector3::PerfectlyEquals(dark->FdColor->Value(), TVector3(0, 0, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(dark->FdLocation->Value(), TVector3(1, 2, 3)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(lamp->FdColor->Value(), TVector3(1, 1, 0.5f)));

  TShapeNode* shapes[4];
  for (int i = 0; i < 4; ++i) {
    // The shapes start at 5, behind the three cameras and the two lights.
    shapes[i] = Child<TShapeNode>(*root, 5 + i);
    ASSERT_NE(shapes[i], nullptr);
  }
  auto* red = dynamic_cast<TAppearanceNode*>(shapes[0]->FdAppearance->Value());
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->Name(), "Material_red");
  // Compared as pointers: both red shapes use one appearance node, not equal copies.
  EXPECT_EQ(shapes[2]->FdAppearance->Value(), red);
  EXPECT_EQ(shapes[1]->FdAppearance->Value()->Name(), "Material_blue");
  EXPECT_EQ(shapes[3]->FdAppearance->Value(), nullptr);
  auto* material = static_cast<TMaterialNode*>(red->FdMaterial->Value());
  // The colour is stored as the bytes FF 80 00, each divided by 255, so the green part is 128 /
  // 255, about 0.502, and not exactly a half.
  EXPECT_TRUE(TVector3::Equals(material->FdDiffuseColor->Value(), TVector3(1, 128 / 255.0f, 0), 1e-6f));
  EXPECT_NEAR(material->FdDiffuseColor->Value().Data[1], 0.50196f, 1e-5);
  // Percentages cap at 1; the ambient intensity is the mean ratio, a zero diffuse adding 0.
  EXPECT_FLOAT_EQ(material->FdShininess->Value(), 1);
  EXPECT_FLOAT_EQ(material->FdTransparency->Value(), 0.4f);
  // Red gives 0.1 / 1, green 0.2 / 0.50196 = 0.3984, and blue is left out because 0.3 / 0 has no
  // value; the sum 0.4984 over 3 is about 0.166.
  EXPECT_NEAR(material->FdAmbientIntensity->Value(), (0.1f + 0.2f / (128 / 255.0f)) / 3, 1e-6);
  auto* texture = dynamic_cast<TImageTextureNode*>(red->FdTexture->Value());
  ASSERT_NE(texture, nullptr);
  // The texture name keeps its letter case and is not joined with the file's URL here.
  EXPECT_EQ(texture->FdUrl->Items()[0], "Wall.JPG");
  auto* transform = dynamic_cast<TTextureTransformNode*>(red->FdTextureTransform->Value());
  ASSERT_NE(transform, nullptr);
  // Chunk 0xA356 supplies the first component and 0xA354 the second. The two values differ so that
  // a swap would show.
  EXPECT_TRUE(TVector2::PerfectlyEquals(transform->FdScale->Value(), TVector2(2, 3)));

  auto* faces = static_cast<TIndexedFaceSetNode*>(shapes[0]->FdGeometry->Value());
  EXPECT_FALSE(faces->FdSolid->Value());
  EXPECT_FLOAT_EQ(faces->FdCreaseAngle->Value(), 0.5f);
  // One triangle: three vertex numbers and the -1 that ends the polygon.
  EXPECT_EQ(faces->FdCoordIndex->Items().Count(), 4);
  EXPECT_EQ(faces->FdCoordIndex->Items()[3], -1);
  auto* coord = static_cast<TCoordinateNode*>(faces->FdCoord->Value());
  EXPECT_EQ(coord->Name(), "Coord_Trimesh_box");
  EXPECT_EQ(coord->FdPoint->Items().Count(), 4);
  EXPECT_EQ(faces->FdTexCoord->Value()->Name(), "TexCoord_Trimesh_box");
  // Every shape of the mesh shares its coordinates.
  EXPECT_EQ(static_cast<TIndexedFaceSetNode*>(shapes[3]->FdGeometry->Value())->FdCoord->Value(), coord);
}

TEST(X3DLoad3DS, BrokenFilesNameTheFile) {
  EnsureNodeClasses();
  const std::string inFile = " (in file \"" + Url + "\")";
  const std::string faces = Faces({{0, 1, 2}}, "");
  // 110 bytes in all. Cutting the last 5 leaves the stated lengths as they were, so the error
  // names the outermost chunk, at byte 0, and not the face list that lost its data.
  const std::string good = Main(Mesh("box", Vertices(Square) + faces));
  // Offsets in the messages count from the start of the file: the first object is at 22, its name
  // at 28, the 0x4100 chunk of "box" at 32, its first sub-chunk at 38 and the vertices, behind a
  // header and a count, at 46. A count of 1000 vertices needs 1000 * 12 = 12000 bytes.
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::string Message;
    bool MaterialMissing = false;
  } cases[] = {
      {"not a 3DS file", Chunk(0x3D3D, ""), "First chunk id <> CHUNK_MAIN"},
      {"empty", "", "First chunk id <> CHUNK_MAIN"},
      {"truncated", good.substr(0, good.size() - 5),
       "Chunk 4D4D at byte 0 (" + std::to_string(good.size()) + " bytes) ends past its parent chunk or the file"},
      {"a chunk shorter than its header", Main(Chunk(0x4000, "", 5)), "Chunk 4000 at byte 22 is 5 bytes long, shorter than its header"},
      {"a sub-chunk past its parent", Main(Mesh("box", Chunk(0x4110, U16(0), 200))),
       "Chunk 4110 at byte 38 (200 bytes) ends past its parent chunk or the file"},
      {"a header cut by its parent", Main(Mesh("box", "\x10\x41")),
       "Chunk header at byte 38 does not fit in its parent chunk (2 bytes left)"},
      {"a vertex count beyond its chunk", Main(Mesh("box", Chunk(0x4110, U16(1000) + Vec(0, 0, 0)))),
       "The vertex list at byte 46 (12000 bytes) does not fit in its chunk"},
      {"an unterminated name", Main(Chunk(0x4000, "box")),
       "The object name at byte 28 has no terminating zero within its chunk"},
      {"an object of no kind", Main(Chunk(0x4000, Str("thing") + Chunk(0x1234, ""))),
       "No object recorded under the name thing"},
      {"two face lists", Main(Mesh("box", Vertices(Square) + faces + faces)),
       "Duplicate faces specification for 3ds object box"},
      {"different vertex counts", Main(Mesh("box", Vertices(Square) + TexCoords(3))),
       "Different VertexCount info for 3ds object box"},
      {"a face number beyond the faces", Main(Mesh("box", Vertices(Square) + Faces({{0, 1, 2}}, FaceGroup("m", {1}))) +
                                              Material("m", "")),
       "Invalid face number for material m"},
      {"a face in two groups",
       Main(Mesh("box", Vertices(Square) + Faces({{0, 1, 2}}, FaceGroup("m", {0}) + FaceGroup("n", {0}))) +
            Material("m", "") + Material("n", "")),
       "Duplicate material specification for face"},
      {"an unnamed material", Main(Chunk(0xAFFF, Percent(0xA040, 10))), "Unnamed material"},
      {"a material given twice", Main(Material("m", "") + Material("m", "")), "Duplicate material m specification"},
      {"an undefined material", Main(Mesh("box", Vertices(Square) + Faces({{0, 1, 2}}, FaceGroup("ghost", {0})))),
       "Material \"ghost\" used but does not exist", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      Load(c.Bytes);
      ADD_FAILURE() << "no error";
    } catch (const EInvalid3dsFile& e) {
      EXPECT_EQ(e.Message(), c.Message + inFile);
      // EMaterialNotInitialized is caught here as an EInvalid3dsFile, so the cast tells them
      // apart. It must match in both directions: the other errors may not be of that class.
      EXPECT_EQ(dynamic_cast<const EMaterialNotInitialized*>(&e) != nullptr, c.MaterialMissing);
    }
  }
}

// Real files written by other programs: each loads, or fails with the reader's error.
TEST(X3DLoad3DS, FilesWrittenElsewhere) {
  EnsureNodeClasses();
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "models/3ds";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << dir << " is not there";
  int loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string lower = LowerCase(name);
    // The comparison is made on the lower-cased name, so ".3DS" counts too. testFormatDetection
    // has no extension and is let in by its exact name.
    if (!lower.ends_with(".3ds") && name != "testFormatDetection") continue;
    SCOPED_TRACE(name);
    TWarningCatcher warnings;
    const std::string url = FileNameToUrl(entry.path().string());
    std::unique_ptr<TStream> stream = Download(url, {TStreamOption::soForceMemoryStream});
    try {
      NodeOwner<TX3DRootNode> root = Load3DS(*stream, url);
      EXPECT_GT(root->FdChildren->Count(), 0);
      ++loaded;
    } catch (const EInvalid3dsFile& e) {
      // A refusal is accepted as long as it names the file; an exception of any other class leaves
      // the loop and fails the test.
      EXPECT_NE(e.Message().find(url), std::string::npos) << e.Message();
    }
  }
  // Without this the test would pass on an empty directory, or if the reader refused every file.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace ostrel
