// The MD3 reader: files written here (frames, coordinates, texture coordinates, the skin
// search), broken files, and real files written elsewhere.
#include "x3d/load/X3DLoadInternalMD3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "../../files/OstrelFilesTestSupport.h"
#include "../X3DLoadTestSupport.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "x3d/load/X3DLoad.h"

// The fake node classes of the graph-core tests (x3d_tests) stay out of sight here.
namespace ostrel {
namespace {

using x3d_tests::EnsureNodeClasses;
using x3d_tests::StreamOfText;

using files_tests::TTempDir;

// Copies the value in the machine's own byte order, which agrees with the little-endian MD3 format
// on a little-endian machine: 108 becomes the bytes 6c 00 00 00.
std::string I32(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}
std::string I16(int16_t v) {
  std::string s(2, '\0');
  std::memcpy(s.data(), &v, 2);
  return s;
}
std::string F32(float f) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &f, 4);
  return s;
}
// Pads with zero bytes to the fixed field width. The name may have at most 64 characters; a longer
// one would wrap the unsigned subtraction around to a huge count.
std::string Name64(const std::string& name) { return name + std::string(64 - name.size(), '\0'); }

// One surface: its triangles, texture coordinates and the vertexes of every frame (x, y, z as
// stored, frame after frame).
struct TSurface {
  std::string Name = "body";
  // Each entry holds three vertex numbers, counted within one frame, so the same triangles serve
  // all the frames.
  std::vector<std::array<int32_t, 3>> Triangles;
  std::vector<std::array<float, 2>> TexCoords;
  // Expected to hold the frame count times the number of texture coordinates. Bytes() writes what
  // is here without checking, so a mismatch produces a file whose counts and data disagree.
  std::vector<std::array<int16_t, 3>> Vertexes;
  int32_t Frames = -1;       // the header's frame count; -1: the model's
  std::string Identifier = "IDP3";
  int32_t EndOffset = -1;    // -1: the surface's size
};

// A whole file; the fields override what the header says.
struct TMd3 {
  std::string Identifier = "IDP3";
  int32_t Version = 15;
  std::string Name = "model";
  // Sets both the header value and the size of the frame block, so changing it also moves the
  // surfaces. Surfaces that leave their own count at -1 follow it.
  int32_t Frames = 2;
  std::vector<TSurface> Surfaces;
  int32_t SurfacesCount = INT32_MIN;  // INT32_MIN: the surfaces given

  // Lays out a 108-byte header (4 + 4 + 64 + nine integers), then the frames, then the surfaces. A
  // surface header is 108 bytes too (4 + 64 + ten integers). Offsets in the file header count from
  // the start of the file, those in a surface from the start of that surface.
  std::string Bytes() const {
    // A frame record is 56 bytes, left zero here. The max keeps a negative count, which one of the
    // broken files uses, from turning into an enormous size.
    std::string frames(static_cast<size_t>(std::max(Frames, 0)) * 56, '\0');
    std::string surfaces;
    for (const TSurface& s : Surfaces) {
      std::string data;
      const int32_t triangles = 108;
      for (const auto& t : s.Triangles) data += I32(t[0]) + I32(t[1]) + I32(t[2]);
      // Each offset is taken from the data gathered so far, so it must be computed before the next
      // block is appended. For Triangle(): 12 bytes of triangles put st at 120, 24 bytes of
      // texture coordinates put xyz at 144, and 6 vertexes of 8 bytes end the surface at 192.
      const int32_t st = 108 + static_cast<int32_t>(data.size());
      for (const auto& c : s.TexCoords) data += F32(c[0]) + F32(c[1]);
      const int32_t xyz = 108 + static_cast<int32_t>(data.size());
      // The two zero bytes stand in the place of the packed normal and bring each vertex to 8
      // bytes.
      for (const auto& v : s.Vertexes) data += I16(v[0]) + I16(v[1]) + I16(v[2]) + std::string(2, '\0');
      const int32_t size = 108 + static_cast<int32_t>(data.size());
      // Taken from the texture coordinates because they are stored once, while Vertexes repeats
      // for each frame: Triangle() has 3 of the former and 6 of the latter.
      const int32_t vertsPerFrame = static_cast<int32_t>(s.TexCoords.size());
      surfaces += s.Identifier + Name64(s.Name) + I32(0) + I32(s.Frames >= 0 ? s.Frames : Frames) + I32(0) +
                  I32(vertsPerFrame) + I32(static_cast<int32_t>(s.Triangles.size())) + I32(triangles) + I32(size) +
                  I32(st) + I32(xyz) + I32(s.EndOffset >= 0 ? s.EndOffset : size) + data;
    }
    // With two frames the surfaces start at 108 + 2 * 56 = 220, the byte named in the error
    // messages below. The file has no tags, so the tag offset written in the header is the same
    // number as the surface offset.
    const int32_t ofsFrames = 108, ofsSurfaces = 108 + static_cast<int32_t>(frames.size());
    const int32_t count = SurfacesCount != INT32_MIN ? SurfacesCount : static_cast<int32_t>(Surfaces.size());
    return Identifier + I32(Version) + Name64(Name) + I32(0) + I32(Frames) + I32(0) + I32(count) + I32(0) +
           I32(ofsFrames) + I32(ofsSurfaces) + I32(ofsSurfaces) +
           I32(ofsSurfaces + static_cast<int32_t>(surfaces.size())) + frames + surfaces;
  }
};

// Two frames of three vertexes. Just the first vertex moves, its stored x going from 64 to 128,
// which is 1 to 2 in the model, so comparing that one point tells the frames apart.
TSurface Triangle() {
  TSurface s;
  s.Triangles = {{0, 1, 2}};
  s.TexCoords = {{0.25f, 0.1f}, {1, 0}, {0, 1}};
  s.Vertexes = {{64, -128, 32}, {0, 0, 0}, {64, 0, 0}, {128, -128, 32}, {0, 0, 0}, {64, 0, 0}};
  return s;
}

// The bytes come from a stream, so this URL is never expected to exist. It serves to name the file
// in errors and as the place where a skin would be searched, which is why the loaded shape has no
// texture.
const std::string Url = "file:///nowhere/model.md3";

TEST(X3DLoadMD3, FramesBecomeKeyFrames) {
  EnsureNodeClasses();
  TMd3 md3;
  md3.Surfaces = {Triangle()};
  const std::string bytes = md3.Bytes();
  {
    auto stream = StreamOfText(bytes);
    const auto list = LoadMD3Frames(*stream, Url);
    // LoadMD3Frames leaves the key nodes to its caller. Freeing them in a destructor covers the
    // ASSERT lines below, which return from the block early.
    struct TFreed {
      TNodeInterpolator::TAnimationList& List;
      ~TFreed() { TNodeInterpolator::FreeKeyNodes(List); }
    } freed{*list};
    ASSERT_EQ(list->Count(), 1);
    const TNodeInterpolator::TAnimation& animation = *(*list)[0];
    EXPECT_EQ(animation.Name, "animation");
    EXPECT_EQ(animation.ScenesPerTime, 30u);
    ASSERT_EQ(animation.KeyNodes.Count(), 2);
    EXPECT_FLOAT_EQ(animation.KeyTimes[1], 1 / 30.0f);

    auto* root = static_cast<TX3DRootNode*>(animation.KeyNodes[0]);
    EXPECT_EQ(root->Name(), "model");
    EXPECT_EQ(root->ForceVersion(), (TX3DVersion{4, 0}));
    // The surface's shape, then the viewpoint for the frame's box.
    ASSERT_EQ(root->FdChildren->Count(), 2);
    auto* shape = dynamic_cast<TShapeNode*>(root->FdChildren->Items(0));
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->Name(), "body");
    auto* faces = static_cast<TIndexedFaceSetNode*>(shape->FdGeometry->Value());
    // The -1 closes the polygon. Texture coordinates use the same numbers as the vertexes, as MD3
    // keeps one of each per vertex.
    const std::vector<int32_t> index = {0, 1, 2, -1};
    EXPECT_EQ(std::vector<int32_t>(faces->FdCoordIndex->Items().begin(), faces->FdCoordIndex->Items().end()), index);
    EXPECT_EQ(std::vector<int32_t>(faces->FdTexCoordIndex->Items().begin(), faces->FdTexCoordIndex->Items().end()), index);
    EXPECT_FALSE(faces->FdSolid->Value());
    // Coordinates are the integers / 64; t is flipped.
    const TVector3List& points = static_cast<TCoordinateNode*>(faces->FdCoord->Value())->FdPoint->Items();
    ASSERT_EQ(points.Count(), 3);
    EXPECT_TRUE(TVector3::PerfectlyEquals(points[0], TVector3(1, -2, 0.5f)));
    const TVector2List& st = static_cast<TTextureCoordinateNode*>(faces->FdTexCoord->Value())->FdPoint->Items();
    EXPECT_FLOAT_EQ(st[0].Data[0], 0.25f);
    EXPECT_FLOAT_EQ(st[0].Data[1], 0.9f);
    auto* appearance = static_cast<TAppearanceNode*>(shape->FdAppearance->Value());
    EXPECT_NE(appearance->FdMaterial->Value(), nullptr);
    EXPECT_EQ(appearance->FdTexture->Value(), nullptr);
    int viewpoints = 0;
    // The viewpoint is searched for below the second child instead of cast from it, so the check
    // holds whether that child is the viewpoint or a group around it.
    root->FdChildren->Items(1)->EnumerateNodes(TAbstractViewpointNode::StaticClass(), [&](TX3DNode*) { ++viewpoints; },
                                               false);
    EXPECT_EQ(viewpoints, 1);
    // The second frame has the second frame's vertexes.
    auto* second = static_cast<TX3DRootNode*>(animation.KeyNodes[1]);
    auto* faces2 = static_cast<TIndexedFaceSetNode*>(static_cast<TShapeNode*>(second->FdChildren->Items(0))->FdGeometry->Value());
    EXPECT_TRUE(TVector3::PerfectlyEquals(static_cast<TCoordinateNode*>(faces2->FdCoord->Value())->FdPoint->Items()[0],
                                          TVector3(2, -2, 0.5f)));
  }
  // Through the dispatcher: one frame per key frame.
  auto stream = StreamOfText(bytes);
  // A fresh stream is needed because the first one has already been read. This path also bakes the
  // key frames, so the result begins with the animation's time sensor instead of the shape.
  NodeOwner<TX3DRootNode> baked = LoadModelFromStream(*stream, Url, "application/x-md3");
  auto* sensor = dynamic_cast<TTimeSensorNode*>(baked->FdChildren->Items(0));
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(sensor->Name(), "animation");
  EXPECT_NEAR(sensor->FdCycleInterval->Value(), 1 / 30.0, 1e-7);
}

TEST(X3DLoadMD3, SkinFileSearchOrder) {
  EnsureNodeClasses();
  TMd3 md3;
  md3.Surfaces = {Triangle()};
  const std::string bytes = md3.Bytes();
  // The cases fix the order of precedence. A skin file that exists decides alone: with nothing but
  // null lines the model stays without a texture even though m.jpg is there. Without a skin file,
  // m.jpg is used. From a skin line the directory is dropped, so models/x/skin.tga becomes
  // skin.tga, and another extension is tried when that file is missing.
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Files;
    std::string Texture;  // "URL:" + name: the model's directory URL + name
  } cases[] = {
      {"nothing", {}, ""},
      {"the model's own jpg", {{"m.jpg", ""}}, "URL:m.jpg"},
      {"only null lines", {{"m_default.skin", "a,null\nb, null\n"}, {"m.jpg", ""}}, ""},
      {"the name beside the model", {{"m_default.skin", "body,models/x/skin.tga\n"}, {"skin.tga", ""}}, "skin.tga"},
      {"the name with .jpg", {{"m_default.skin", "body,models/x/skin.tga\n"}, {"skin.jpg", ""}}, "skin.jpg"},
      {"the name kept when nothing is there", {{"m_default.skin", "body,models/x/skin.tga\n"}}, "skin.tga"},
      {"empty and null lines skipped",
       {{"m_default.skin", "tag_weapon,\nno comma\r\nhead,null\nbody, pic.png \n"}, {"pic.tga", ""}}, "pic.tga"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    // Empty image files are enough, since the search depends on which names exist and the images
    // are not decoded here.
    for (const auto& [name, text] : c.Files) dir.File(name, text);
    const std::string url = FileNameToUrl(dir.Name + "m.md3");
    auto stream = StreamOfText(bytes);
    const TObject3DMD3 model(*stream, url);
    // The jpg named after the model comes back as a full URL, while a name from a skin file stays
    // relative. The prefix marks the first kind, because the temporary directory is not known when
    // the table is built.
    const std::string expected = c.Texture.starts_with("URL:") ? FileNameToUrl(dir.Name) + c.Texture.substr(4) : c.Texture;
    EXPECT_EQ(model.TextureUrl, expected);
  }
}

TEST(X3DLoadMD3, BrokenFilesNameTheFile) {
  EnsureNodeClasses();
  const std::string inFile = " (in file \"" + Url + "\")";
  // Each broken file starts from the same valid model and gets one change, so the error can be
  // traced to that change.
  auto with = [](auto change) {
    TMd3 md3;
    md3.Surfaces = {Triangle()};
    change(md3);
    return md3.Bytes();
  };
  const std::string good = with([](TMd3&) {});
  // The numbers follow from the layout. The surface starts at 108 + 2 * 56 = 220 and its triangles
  // at 220 + 108 = 328. An end offset of 120 leaves 12 bytes after the surface header, room for
  // one triangle and not for two. The full file is 220 + 192 = 412 bytes, so cutting 10 leaves the
  // surface's end outside.
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::string Message;
  } cases[] = {
      {"another magic", with([](TMd3& m) { m.Identifier = "IDP2"; }), "Identifier of MD3 file must be \"IDP3\""},
      {"another version", with([](TMd3& m) { m.Version = 16; }), "Only supported version of MD3 file is \"15\""},
      {"shorter than its header", good.substr(0, 100), "MD3 file of 100 bytes is shorter than its 108-byte header"},
      {"no frames", with([](TMd3& m) { m.Frames = 0; m.Surfaces[0].Frames = 0; }),
       "MD3 file has 0 frames: a model needs at least one"},
      {"negative frames", with([](TMd3& m) { m.Frames = -1; }), "MD3 file has -1 frames: a model needs at least one"},
      {"a surface of other frames", with([](TMd3& m) { m.Surfaces[0].Frames = 3; }),
       "Surface frame count (3) is different than model's frame count (2)"},
      {"another surface magic", with([](TMd3& m) { m.Surfaces[0].Identifier = "XXXX"; }),
       "Identifier of MD3 Surface must be \"IDP3\""},
      {"negative surfaces", with([](TMd3& m) { m.SurfacesCount = -2; }), "Negative number of surfaces (-2) in MD3 file"},
      {"more surfaces than bytes", with([](TMd3& m) { m.SurfacesCount = 0x7FFFFFFF; }),
       "The 2147483647 surfaces at byte 220 (108 bytes each) do not fit in the MD3 file"},
      {"truncated", good.substr(0, good.size() - 10),
       "MD3 surface at byte 220 ends at offset 192, outside the file or inside its header"},
      {"a surface ending inside its header", with([](TMd3& m) { m.Surfaces[0].EndOffset = 50; }),
       "MD3 surface at byte 220 ends at offset 50, outside the file or inside its header"},
      {"more triangles than the surface holds", with([](TMd3& m) { m.Surfaces[0].Triangles.resize(2); m.Surfaces[0].EndOffset = 120; }),
       "The 2 triangles at byte 328 (12 bytes each) do not fit in the MD3 surface"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto stream = StreamOfText(c.Bytes);
    try {
      const auto list = LoadMD3Frames(*stream, Url);
      // Reached when a broken file loads after all: the nodes are freed first so that the failure
      // is not joined by a leak. An exception of another type is not caught below and also fails
      // the test.
      TNodeInterpolator::FreeKeyNodes(*list);
      ADD_FAILURE() << "no error";
    } catch (const EInvalidMD3& e) {
      EXPECT_EQ(e.Message(), c.Message + inFile);
    }
  }
}

// Real files written by other programs (with their readme): each loads, or fails with the
// reader's error.
TEST(X3DLoadMD3, FilesWrittenElsewhere) {
  EnsureNodeClasses();
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "models/md3";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << dir << " is not there";
  int loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".md3") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string url = FileNameToUrl(entry.path().string());
    try {
      NodeOwner<TX3DRootNode> root = LoadModelFromUrl(url);
      // The first child of a baked model is the time sensor of its first animation, so this tells
      // an animated result from a plain shape.
      EXPECT_NE(dynamic_cast<TTimeSensorNode*>(root->FdChildren->Items(0)), nullptr);
      ++loaded;
    } catch (const EInvalidMD3& e) {
      // A refusal is accepted as long as the message contains the URL, so the user can tell which
      // file was meant.
      EXPECT_NE(e.Message().find(url), std::string::npos) << e.Message();
    }
  }
  // Refused files pass the loop, so without this check a reader that rejected all of them would
  // pass too.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace ostrel
