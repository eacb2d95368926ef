// The Wavefront OBJ reader: faces and their indexes, runs of faces into shapes, MTL materials
// with their defaults, colours and texture options, broken files naming the file and line, and
// the real OBJ models of the shared test data.
#include "x3d/load/X3DLoadInternalOBJ.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../files/OstrelFilesTestSupport.h"
#include "../X3DLoadTestSupport.h"
#include "X3DLoadModulesTestSupport.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "x3d/load/X3DLoad.h"

// The fake node classes of the graph-core tests (x3d_tests) stay out of sight here.
namespace ostrel {
namespace {

using files_tests::TTempDir;
using files_tests::TWarning;
using files_tests::TWarningCatcher;
using x3d_tests::EnsureNodeClasses;
using x3d_tests::StreamOfText;

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Counts each warning at most once, however often the part occurs in its message. A part is
// enough, so callers can leave out the text around it; an empty part would match every warning.
int CountWarnings(const TWarningCatcher& catcher, std::string_view part) {
  int n = 0;
  for (const TWarning& w : catcher.Warnings) n += Contains(w.Message, part) ? 1 : 0;
  return n;
}

// Copies the list into a vector, so that gtest can compare it as a whole and print both sides when
// they differ. An empty list gives an empty range and so an empty vector.
std::vector<int32_t> Items(const TLongIntList& list) { return {list.L(), list.L() + list.Count()}; }

// Every test gets its own fixture and so its own Dir. A test first writes the libraries and images
// it needs into Dir, then passes the model's text to Load, and picks the result apart with Shapes,
// Faces and MaterialOf. The model itself is not written to disk: its URL only gives the reader a
// place from which to resolve names of libraries and textures, and a name for its errors.
class X3DLoadOBJ : public ::testing::Test {
protected:
  void SetUp() override { EnsureNodeClasses(); }

  TTempDir Dir;

  // Loads `text` as "model.obj" in the test's directory (beside the files a test wrote).
  NodeOwner<TX3DRootNode> Load(std::string_view text) {
    // The stream is destroyed when this function returns, while the tests go on using the graph,
    // so the graph must not depend on the stream.
    auto stream = StreamOfText(text);
    // The name is appended without a separator, so Dir.Name has to end with one. Otherwise the URL
    // would point beside the directory and relative library names would not be found.
    return LoadWavefrontOBJ(*stream, FileNameToUrl(Dir.Name + "model.obj"));
  }
  // The message of what loading `text` raises ("no error" when nothing).
  std::string LoadError(std::string_view text) {
    // The loaded graph is dropped at once, since only the exception matters here.
    try {
      Load(text);
    } catch (const Exception& e) {
      // The class name goes in front, so that one string comparison checks both the kind of the
      // exception and its full text, as in "EConvertError: ...".
      return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "no error";
  }
  static std::vector<TShapeNode*> Shapes(TX3DRootNode& root) {
    std::vector<TShapeNode*> shapes;
    // Looks at direct children of the root only and skips those that are not shapes. The order is
    // kept, so shapes[0] belongs to the first run of faces in the file.
    for (int64_t i = 0; i < root.FdChildren->Count(); ++i)
      if (auto* shape = dynamic_cast<TShapeNode*>(root.FdChildren->Items(i))) shapes.push_back(shape);
    return shapes;
  }
  // Gives null when the geometry is of another class, so a test that is not sure of it asserts the
  // result before using it.
  static TIndexedFaceSetNode* Faces(TShapeNode* shape) { return dynamic_cast<TIndexedFaceSetNode*>(shape->GetGeometry()); }
  static TMaterialNode* MaterialOf(TShapeNode* shape) { return dynamic_cast<TMaterialNode*>(shape->GetAppearanceMaterial()); }
};

const char* const Triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// OBJ counts vertices from 1, or backwards from the latest with negative numbers, while CoordIndex
// counts from 0 and closes each face with -1. With three vertices, "f -3 -2 -1" becomes 3-3, 3-2,
// 3-1, which is 0 1 2, the same as "f 1 2 3".
TEST_F(X3DLoadOBJ, FaceIndexes) {
  struct TCase {
    const char* Faces;
    std::vector<int32_t> CoordIndex;
  } cases[] = {
      {"f 1 2 3\n", {0, 1, 2, -1}},
      {"f -3 -2 -1\n", {0, 1, 2, -1}},
      {"F 1/1/1/9 2/2/2/9 3/3/3/9\n", {0, 1, 2, -1}},  // a fourth part is ignored
      {"f 1 2 3 # a comment\nf 3 2 1\n", {0, 1, 2, -1, 2, 1, 0, -1}},
      {"f 3 4 5\n", {2, 3, 4, -1}},  // indexes are not compared with the counts
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Faces);
    // Three vt and three vn lines are there so that the row with 1/1/1 to 3/3/3 names entries that
    // exist. Rows without slashes show that unused vt and vn lines do not disturb the faces.
    NodeOwner<TX3DRootNode> root = Load(std::string(Triangle) + "vt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n" + c.Faces);
    EXPECT_EQ(root->BaseUrl(), FileNameToUrl(Dir.Name + "model.obj"));
    EXPECT_EQ(root->ForceVersion(), (TX3DVersion{4, 0}));
    std::vector<TShapeNode*> shapes = Shapes(*root);
    // Has to stop the test on failure, because shapes[0] is read straight after it.
    ASSERT_EQ(shapes.size(), 1u);
    TIndexedFaceSetNode* faces = Faces(shapes[0]);
    ASSERT_TRUE(faces);
    EXPECT_EQ(Items(faces->FdCoordIndex->Items()), c.CoordIndex);
    EXPECT_EQ(faces->FdCreaseAngle->Value(), 0.5f);
    EXPECT_FALSE(faces->FdConvex->Value());
    EXPECT_FALSE(faces->FdSolid->Value());
    ASSERT_TRUE(faces->FdCoord->Value());
    EXPECT_EQ(faces->FdCoord->Value()->Name(), "ObjCoordinates");
  }
  // With no vt or vn lines, and none named by the face, the fields for them stay empty. A material
  // is still there although no usemtl was given.
  NodeOwner<TX3DRootNode> root = Load(std::string(Triangle) + "f 1 2 3\n");
  TIndexedFaceSetNode* faces = Faces(Shapes(*root)[0]);
  EXPECT_FALSE(faces->FdTexCoord->Value());
  EXPECT_FALSE(faces->FdNormal->Value());
  EXPECT_TRUE(dynamic_cast<TMaterialNode*>(Shapes(*root)[0]->GetAppearanceMaterial()));
}

// A run ends when the faces change in whether they have texture coordinates or normals. Here four
// faces make three shapes: two faces with both, one with normals only, one with texture
// coordinates only.
TEST_F(X3DLoadOBJ, RunsOfFacesAlikeShareAShape) {
  NodeOwner<TX3DRootNode> root = Load(std::string(Triangle) +
                                      "vt 0 0\nvt 1 0\nvt 0 1 7\n"  // a third number of vt is ignored
                                      "vn 0 0 1\n"
                                      "f 1/1/1 2/2/1 3/3/1\n"
                                      "f 3/3/1 2/2/1 1/1/1\n"
                                      "f 1//1 2//1 3//1\n"
                                      "f 1/1 2/2 3/3\n");
  std::vector<TShapeNode*> shapes = Shapes(*root);
  ASSERT_EQ(shapes.size(), 3u);
  TIndexedFaceSetNode* both = Faces(shapes[0]);
  EXPECT_EQ(Items(both->FdCoordIndex->Items()), (std::vector<int32_t>{0, 1, 2, -1, 2, 1, 0, -1}));
  EXPECT_EQ(Items(both->FdTexCoordIndex->Items()), (std::vector<int32_t>{0, 1, 2, -1, 2, 1, 0, -1}));
  // Each corner names normal 1, so the index is 0 three times and then the -1 that ends the face.
  // The normal index is laid out like CoordIndex, separators included.
  EXPECT_EQ(Items(both->FdNormalIndex->Items()), (std::vector<int32_t>{0, 0, 0, -1, 0, 0, 0, -1}));
  ASSERT_TRUE(both->FdTexCoord->Value());
  ASSERT_TRUE(both->FdNormal->Value());
  EXPECT_EQ(both->FdTexCoord->Value()->Name(), "ObjTextureCoordinates");
  EXPECT_EQ(both->FdNormal->Value()->Name(), "ObjNormals");
  TIndexedFaceSetNode* normalsOnly = Faces(shapes[1]);
  EXPECT_FALSE(normalsOnly->FdTexCoord->Value());
  EXPECT_TRUE(normalsOnly->FdNormal->Value());
  // Where faces name no texture coordinates the index list stays empty; it is not filled with
  // placeholders.
  EXPECT_TRUE(normalsOnly->FdTexCoordIndex->Items().Count() == 0);
  TIndexedFaceSetNode* texCoordsOnly = Faces(shapes[2]);
  EXPECT_TRUE(texCoordsOnly->FdTexCoord->Value());
  EXPECT_FALSE(texCoordsOnly->FdNormal->Value());
  // All shapes share the one coordinate node.
  EXPECT_EQ(both->FdCoord->Value(), texCoordsOnly->FdCoord->Value());
  auto* coord = static_cast<TCoordinateNode*>(both->FdCoord->Value());
  EXPECT_EQ(coord->FdPoint->Count(), 3);
  auto* texCoord = static_cast<TTextureCoordinateNode*>(both->FdTexCoord->Value());
  // Three vt lines give three points. The extra number in "vt 0 1 7" neither adds a point nor
  // raises an error.
  EXPECT_EQ(texCoord->FdPoint->Count(), 3);
}

// The messages are compared whole, so a change of wording in the reader has to be repeated here.
TEST_F(X3DLoadOBJ, BrokenFilesNameTheFileAndLine) {
  const std::string file = "Wavefront OBJ file \"" + FileNameToUrl(Dir.Name + "model.obj") + "\", line ";
  struct TCase {
    std::string Text;
    // Holds what LoadError returns: class name, file and line, then the reason. A number that is
    // absent, as the third one in "v 1 2", is reported as an empty string that is not a float.
    std::string Message;
  } cases[] = {
      {std::string(Triangle) + "f 1 0 2\n",
       "EInvalidOBJFile: " + file + "4: Invalid OBJ: Index is 0 (should be < 0 for relative and > 0 for absolute index)"},
      {std::string(Triangle) + "f -1 -2 -4\n",
       "EInvalidOBJFile: " + file + "4: Invalid OBJ: Index is < 0 after summing with current count"},
      {std::string(Triangle) + "f 1 /2 3\n", "EInvalidOBJFile: " + file + "4: Invalid OBJ vertex indexes \"/2\""},
      {"v 1 2 3 4\n", "EConvertError: " + file + "1: Expected end of data when reading vector from string"},
      {"v 1 2\n", "EConvertError: " + file + "1: \"\" is an invalid float"},
      {"\nvn 1 x 3\n", "EConvertError: " + file + "2: \"x\" is an invalid float"},
      {"vt 1\n", "EConvertError: " + file + "1: \"\" is an invalid float"},
      {std::string(Triangle) + "f 1 2 3x\n", "EConvertError: " + file + "4: '3x' is not a valid integer value"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(LoadError(c.Text), c.Message);
  }
}

TEST_F(X3DLoadOBJ, LenientText) {
  // Upper-case keywords, comments, CR LF and LF CR line ends, tabs, a last line without its
  // end; faces without any vertex line still load (their coordinates do not exist).
  NodeOwner<TX3DRootNode> root = Load("# a model\r\nV\t0 0 0\r\nv 1.5e0 0 0\n\rv +1 -0 .5 # comment\ng group\no object\n"
                                      "s off\nl 1 2\np 1\nF 1 2 3");
  // Three points are found only if the upper-case keyword with a tab and both two-character line
  // ends were understood. The lines for groups, objects, smoothing, lines and points add nothing
  // to the coordinates.
  auto* coord = static_cast<TCoordinateNode*>(Faces(Shapes(*root)[0])->FdCoord->Value());
  ASSERT_EQ(coord->FdPoint->Count(), 3);
  EXPECT_EQ(coord->FdPoint->Items().L()[1].Data[0], 1.5f);
  // The number ".5" has no leading zero and is followed by a comment, which must be cut off before
  // the vector is read.
  EXPECT_EQ(coord->FdPoint->Items().L()[2].Data[2], 0.5f);
  NodeOwner<TX3DRootNode> facesOnly = Load("f 1 2 3\n");
  EXPECT_EQ(Items(Faces(Shapes(*facesOnly)[0])->FdCoordIndex->Items()), (std::vector<int32_t>{0, 1, 2, -1}));
  // An empty file is not an error: it gives a root without shapes. The temporary root lives until
  // the end of the full expression, so the pointers gathered from it are still valid when empty()
  // is asked.
  EXPECT_TRUE(Shapes(*Load("")).empty());
}

TEST_F(X3DLoadOBJ, MaterialRunsSplitShapes) {
  // Written before the model is loaded, because the reader opens the library while it handles the
  // mtllib line.
  Dir.File("lib.mtl", "newmtl A\nKd 1 0 0\nnewmtl B\nKd 0 1 0\n");
  // Must exist before Load runs, since the warning about the unknown name is raised during
  // loading.
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(std::string(Triangle) +
                                      "f 1 2 3\n"
                                      "mtllib lib.mtl\n"
                                      "usemtl A\nf 1 2 3\nf 1 2 3\n"
                                      "usemtl B\nf 1 2 3\n"
                                      "usemtl A\nf 1 2 3\n"
                                      "usemtl (null)\nf 1 2 3\n"
                                      "usemtl Missing\nf 1 2 3\n");
  EXPECT_EQ(CountWarnings(warnings, "Unknown material name \"Missing\""), 1);
  std::vector<TShapeNode*> shapes = Shapes(*root);
  // No material, A (two faces), B, A again, then no material (null, and the unknown name:
  // consecutive faces without a material are one run).
  ASSERT_EQ(shapes.size(), 5u);
  // Two triangles of three indexes and a -1 each make 2 * 4 = 8 numbers, which shows that both
  // faces under "usemtl A" went into one shape.
  EXPECT_EQ(Items(Faces(shapes[1])->FdCoordIndex->Items()).size(), 8u);
  EXPECT_EQ(shapes[1]->GetAppearance()->Name(), "Material_A");
  EXPECT_EQ(shapes[2]->GetAppearance()->Name(), "Material_B");
  // Compares pointers: coming back to material A starts a new shape but uses the appearance node
  // made for it before.
  EXPECT_EQ(shapes[1]->GetAppearance(), shapes[3]->GetAppearance());
  EXPECT_EQ(Items(Faces(shapes[4])->FdCoordIndex->Items()).size(), 8u);
  EXPECT_EQ(MaterialOf(shapes[1])->FdDiffuseColor->Value().Data[0], 1);
  EXPECT_EQ(MaterialOf(shapes[2])->FdDiffuseColor->Value().Data[1], 1);
  // Shapes without a material do not share an appearance, unlike those that name the same
  // material.
  EXPECT_NE(shapes[0]->GetAppearance(), shapes[4]->GetAppearance());
  EXPECT_EQ(shapes[0]->GetAppearance()->Name(), "");
}

// Each row puts its lines under "newmtl M" and gives the values of the resulting node, so a row
// also shows the defaults of everything it leaves out. The empty row shows them all.
TEST_F(X3DLoadOBJ, MaterialValues) {
  struct TCase {
    const char* Lines;
    // The expected ambient intensity is the mean over the three channels of Ka divided by Kd, with
    // 0 for a channel where Kd is 0. For Ka 0.1 and Kd 0.5 0 0.5 that is (0.2 + 0 + 0.2) / 3. The
    // defaults fit this as 0.2 / 0.8 = 0.25, and a white Kd gives 0.2 / 1 = 0.2.
    float AmbientIntensity, Shininess, Transparency;
    TVector3 Diffuse;
    // Null means that the row must load without a single warning. Otherwise exactly one message
    // has to contain this text.
    const char* Warning;
  } cases[] = {
      {"", 0.25f, 1.0f / 128, 0, {0.8f, 0.8f, 0.8f}, nullptr},
      {"Ka 0.1 0.1 0.1\nKd 0.5 0 0.5\n", (0.2f + 0 + 0.2f) / 3, 1.0f / 128, 0, {0.5f, 0, 0.5f}, nullptr},
      {"Kd spectral file.rfl\n", 0.2f, 1.0f / 128, 0, {1, 1, 1}, nullptr},
      {"Kd xyz 1 2 3\n", 0.2f, 1.0f / 128, 0, {1, 1, 1}, nullptr},
      {"Ns 0\n", 0.25f, 1.0f / 128, 0, {0.8f, 0.8f, 0.8f},
       "Wavefront material \"M\" specifies specular exponent (Ns) as zero, ignoring"},
      {"Ns 64\nd 0.25\n", 0.25f, 0.5f, 0.75f, {0.8f, 0.8f, 0.8f}, nullptr},
      {"Kd 1 0 1x\n", 0.2f / 3 * 2, 1.0f / 128, 0, {1, 0, 1},
       "Invalid TVector3 format: \"1 0 1x\", ignored the incorrect characters at the end"},
      {"Tf 1 1 1\nillum 4\nsharpness 20\nNi 1.5\nmap_Pr rough.png\nKe 1 1 1\nmap_Ka a.png\n", 0.25f, 1.0f / 128, 0,
       {0.8f, 0.8f, 0.8f}, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Lines);
    // Replaces the library of the previous row under the same name, so this test also relies on
    // the reader opening the file anew for each load.
    Dir.File("m.mtl", std::string("newmtl M\n") + c.Lines);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(std::string(Triangle) + "mtllib m.mtl\nusemtl M\nf 1 2 3\n");
    TMaterialNode* material = MaterialOf(Shapes(*root)[0]);
    ASSERT_TRUE(material);
    // A tolerance is needed because the mean of rounded quotients need not come out as the same
    // float as the expression in the table.
    EXPECT_NEAR(material->FdAmbientIntensity->Value(), c.AmbientIntensity, 1e-6);
    // The specular exponent is scaled by 128: "Ns 64" gives 0.5, and without a usable Ns the value
    // is 1/128. The row with Ns 0 falls back to that default as well and warns.
    EXPECT_FLOAT_EQ(material->FdShininess->Value(), c.Shininess);
    // Dissolve counts the other way round: "d 0.25" is a quarter opaque and gives a transparency
    // of 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(material->FdTransparency->Value(), c.Transparency);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(material->FdDiffuseColor->Value().Data[i], c.Diffuse.Data[i]);
    // No row sets a specular colour, so black is the default being checked.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(material->FdSpecularColor->Value().Data[i], 0);
    // The last row names maps for roughness and ambient colour; neither may end up as the diffuse
    // texture.
    EXPECT_FALSE(material->FdDiffuseTexture->Value());
    if (c.Warning) {
      EXPECT_EQ(CountWarnings(warnings, c.Warning), 1);
    } else {
      // The streamed message is evaluated only when the expectation fails, and then the list has
      // at least one entry, so index 0 is valid.
      EXPECT_TRUE(warnings.Warnings.empty()) << warnings.Warnings[0].Message;
    }
  }
}

TEST_F(X3DLoadOBJ, BrokenMaterialLibraries) {
  // Errors name the OBJ line that names the library, then the library's line.
  const auto lateLib = [&](int objLine) {
    // Builds the nested prefix of an error in late.mtl. The library's line is fixed at 2, so each
    // version of late.mtl written below must keep its fault on its second line.
    return "Wavefront OBJ file \"" + FileNameToUrl(Dir.Name + "model.obj") + "\", line " + std::to_string(objLine) +
           ": Wavefront MTL file \"" + FileNameToUrl(Dir.Name + "late.mtl") + "\", line 2: ";
  };
  Dir.File("early.mtl", "newmtl E\n");
  // A value before the library's own first newmtl fails the load, even after another library
  // defined materials.
  Dir.File("late.mtl", "# values first\nKd 1 0 0\nnewmtl L\n");
  EXPECT_EQ(LoadError("mtllib early.mtl\nmtllib late.mtl\n"),
            "EInvalidOBJFile: " + lateLib(2) + "Material not named yet, but it's diffuse color (Kd) specified");
  Dir.File("late.mtl", "newmtl L\nKd 1 0 0 0\n");
  // The location is added without changing the class of the error: a number that cannot be
  // converted stays an EConvertError even through two levels of files.
  EXPECT_EQ(LoadError("mtllib late.mtl\n"), "EConvertError: " + lateLib(1) + "Expected end of data when reading vector from string");
  Dir.File("late.mtl", "newmtl L\nd 0.5 0.5\n");
  // The whole rest of the line after "d" is read as one number, so a second value makes it invalid
  // instead of being dropped.
  EXPECT_EQ(LoadError("mtllib late.mtl\n"), "EConvertError: " + lateLib(1) + "\"0.5 0.5\" is an invalid float");
  // A library that cannot be read is only a warning; its names are then unknown.
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(std::string(Triangle) + "mtllib missing.mtl\nusemtl X\nf 1 2 3\n");
  // Both are expected in this order: first the library that could not be read, then the name that
  // is unknown because of it. The face still gives a shape.
  ASSERT_EQ(warnings.Warnings.size(), 2u);
  EXPECT_EQ(warnings.Warnings[0].Category, "Wavefront OBJ Material");
  EXPECT_TRUE(Contains(warnings.Warnings[0].Message, "missing.mtl")) << warnings.Warnings[0].Message;
  EXPECT_EQ(warnings.Warnings[1].Category, "Wavefront OBJ");
  EXPECT_EQ(Shapes(*root).size(), 1u);
}

// Calls the option parser directly, with no model or library, so the file names in the rows need
// not exist.
TEST_F(X3DLoadOBJ, TextureMapOptions) {
  struct TCase {
    const char* Text;
    std::string Url;
    // Clamp is off and BlendU is on unless an option says otherwise. The values are read without
    // regard to case, as "OFF" shows, and an unknown word such as "maybe" leaves the default and
    // warns.
    bool Clamp, BlendU;
    // Offset starts at 0 0 0 and Scale at 1 1 1. In "-s 2 tex.png" the 2 becomes the first scale,
    // "tex.png" is taken as the second and leaves it at 1, and nothing remains for the URL.
    TVector3 Offset, Scale;
    const char* Warning;
  } cases[] = {
      {"tex.png", "tex.png", false, true, {0, 0, 0}, {1, 1, 1}, nullptr},
      {"-s 2 2 1 tex.png", "tex.png", false, true, {0, 0, 0}, {2, 2, 1}, nullptr},
      {"-clamp on -o 0.5 0.25 0 tex.png", "tex.png", true, true, {0.5f, 0.25f, 0}, {1, 1, 1}, nullptr},
      {"-clamp OFF -blendu off -bm 2 -mm 0 1 -boost 3 -texres 4 -imfchan r tex.png", "tex.png", false, false,
       {0, 0, 0}, {1, 1, 1}, nullptr},
      {"-blendu maybe tex.png", "tex.png", false, true, {0, 0, 0}, {1, 1, 1}, "Expected \"on\" of \"off\", got \"maybe\""},
      {"first.png second.png", "second.png", false, true, {0, 0, 0}, {1, 1, 1},
       "Texture line contains more than one URL (submit a QRE bug): \"first.png\", \"second.png\""},
      // Too few values: the option takes the tokens after it, the file name among them.
      {"-s 2 tex.png", "", false, true, {0, 0, 0}, {2, 1, 1}, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TWarningCatcher warnings;
    const TWavefrontMap map = ParseWavefrontMap(c.Text);
    EXPECT_EQ(map.Url, c.Url);
    EXPECT_EQ(map.Clamp, c.Clamp);
    EXPECT_EQ(map.BlendU, c.BlendU);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(map.Offset.Data[i], c.Offset.Data[i]);
      EXPECT_EQ(map.Scale.Data[i], c.Scale.Data[i]);
    }
    // A row without a warning searches for the character \x01 instead and expects 0 matches,
    // because a string_view must not be built from a null pointer.
    EXPECT_EQ(CountWarnings(warnings, c.Warning ? c.Warning : "\x01"), c.Warning ? 1 : 0);
  }
}

TEST_F(X3DLoadOBJ, TexturesOfMaterials) {
  // Only the presence of these files matters to the search. Their contents are no images, so this
  // test must not ask for pixels.
  Dir.File("textures/wood.png", "not read here");
  Dir.File("bump.png", "not read here");
  // Scaled transforms only the diffuse map, Clamped only the bump map, and Same gives both maps
  // the same scale. The names wood.png and bump.png differ in where they are found: one in a
  // subfolder, the other right beside the model.
  Dir.File("m.mtl",
           "newmtl Scaled\nmap_Kd -s 2 2 1 wood.png\nmap_bump bump.png\n"
           "newmtl Clamped\nmap_Kd -clamp on wood.png\nbump -o 1 0 0 bump.png\n"
           "newmtl Same\nmap_Kd -s 3 3 3 bump.png\nmap_bump -s 3 3 3 bump.png\n");
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(std::string(Triangle) +
                                      "mtllib m.mtl\nusemtl Scaled\nf 1 2 3\nusemtl Clamped\nf 1 2 3\n"
                                      "usemtl Same\nf 1 2 3\n");
  std::vector<TShapeNode*> shapes = Shapes(*root);
  ASSERT_EQ(shapes.size(), 3u);
  // The diffuse texture found in the "textures" folder beside the model.
  auto* wood = dynamic_cast<TImageTextureNode*>(MaterialOf(shapes[0])->FdDiffuseTexture->Value());
  ASSERT_TRUE(wood);
  // The URL stored is the one found, relative to the model, and not the name written in the
  // library.
  EXPECT_EQ(wood->FdUrl->Items()[0], "textures/wood.png");
  EXPECT_TRUE(wood->FdRepeatS->Value());
  auto* bump = dynamic_cast<TImageTextureNode*>(MaterialOf(shapes[0])->FdNormalTexture->Value());
  ASSERT_TRUE(bump);
  EXPECT_EQ(bump->FdUrl->Items()[0], "bump.png");
  // The options of the diffuse map end up on the appearance, not on the texture node: "-s 2 2 1"
  // becomes the scale of a transform.
  auto* transform = dynamic_cast<TTextureTransform3DNode*>(shapes[0]->GetAppearance()->FdTextureTransform->Value());
  ASSERT_TRUE(transform);
  EXPECT_EQ(transform->FdScale->Value().Data[0], 2);
  EXPECT_EQ(transform->FdScale->Value().Data[2], 1);
  auto* clamped = dynamic_cast<TImageTextureNode*>(MaterialOf(shapes[1])->FdDiffuseTexture->Value());
  ASSERT_TRUE(clamped);
  // The one clamp option switches off repetition in both directions.
  EXPECT_FALSE(clamped->FdRepeatS->Value());
  EXPECT_FALSE(clamped->FdRepeatT->Value());
  EXPECT_FALSE(shapes[1]->GetAppearance()->FdTextureTransform->Value());  // only the bump map moves
  EXPECT_TRUE(shapes[2]->GetAppearance()->FdTextureTransform->Value());
  // The bump map with another transformation than the diffuse map: once, for "Scaled".
  EXPECT_EQ(CountWarnings(warnings, "OBJ texture transformation that differs for diffuse and normalMap is not "
                                    "supported; we will apply the same transformation for diffuse and normalMap."),
            1);
  // Scaled and Clamped each look up wood.png and each warn, so the message comes once for every
  // material that uses the name.
  EXPECT_EQ(CountWarnings(warnings, "Exact texture URL \"wood.png\" not found, using instead \"textures/wood.png\""), 2);
}

// A diffuse map found under another name loads its pixels, the right way up, also from
// another folder the search looks in; one not found loads nothing.
TEST_F(X3DLoadOBJ, DiffuseMapsLoadTheirPixels) {
  // Declared first, so it outlives all graphs and textures made in the loop.
  x3d_tests::TFilesAndImagesModules modules;
  std::filesystem::create_directories(Dir.Name + "Textures");
  x3d_tests::SaveMarkedImage(FileNameToUrl(Dir.Name + "Textures/Marked.png"));
  struct TCase {
    const char* Map;
    // Spelled as on disk when the file is found, although the library writes the name in another
    // case or with a folder that does not exist here. For "gone.png" the name stays as written.
    const char* Url;
    const char* Pixel;
  };
  const TCase cases[] = {
      {"marked.png", "Textures/Marked.png", "red"},
      {"c:\\art\\MARKED.png", "Textures/Marked.png", "red"},
      {"gone.png", "gone.png", "no image"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Map);
    Dir.File("m.mtl", std::string("newmtl A\nmap_Kd ") + c.Map + "\n");
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(std::string(Triangle) + "mtllib m.mtl\nusemtl A\nf 1 2 3\n");
    std::vector<TShapeNode*> shapes = Shapes(*root);
    ASSERT_EQ(shapes.size(), 1u);
    auto* texture = dynamic_cast<TImageTextureNode*>(MaterialOf(shapes[0])->FdDiffuseTexture->Value());
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->FdUrl->Items()[0], c.Url);
    // The corner is what tells the orientation. The row for the absent file must give "no image"
    // and no exception.
    EXPECT_EQ(x3d_tests::BottomLeftOfTexture(*texture), c.Pixel);
  }
}

// The shared coordinate, texture-coordinate and normal nodes stay shared through both writers.
TEST_F(X3DLoadOBJ, GraphWritesBack) {
  Dir.File("m.mtl", "newmtl A\nKd 1 0 0\nmap_Kd -s 2 2 1 a.png\n");
  // The first face has texture coordinates, a normal and no material; the second has only
  // coordinates, with material A and its texture transform. Between them they cover shared and
  // unshared nodes in one graph.
  NodeOwner<TX3DRootNode> root = Load(std::string(Triangle) +
                                      "vt 0 0\nvn 0 0 1\nmtllib m.mtl\nf 1/1/1 2/1/1 3/1/1\nusemtl A\nf 1 2 3\n");
  ASSERT_EQ(Shapes(*root).size(), 2u);
  for (const TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    const std::string text = x3d_tests::SaveText(*root, encoding);
    // The text must be read back by the reader of the encoding it was written in, so a new
    // encoding in the loop needs a branch here.
    NodeOwner<TX3DRootNode> back = encoding == TX3DFileEncoding::feClassic ? x3d_tests::LoadClassicText(text)
                                                                          : x3d_tests::LoadXmlText(text);
    x3d_tests::TGraphComparer comparer;
    EXPECT_TRUE(comparer.Equal(root.get(), back.get())) << comparer.Difference() << "\n" << text;
  }
}

// The model-loading entry reads OBJ files by their MIME type.
TEST_F(X3DLoadOBJ, LoadModelFromUrlReadsOBJ) {
  // Here the model has to be on disk, because LoadModelFromUrl gets only a URL and opens the file
  // itself.
  Dir.File("a.obj", std::string(Triangle) + "f 1 2 3\n");
  NodeOwner<TX3DRootNode> root = LoadModelFromUrl(FileNameToUrl(Dir.Name + "a.obj"));
  ASSERT_TRUE(root);
  EXPECT_EQ(Shapes(*root).size(), 1u);
}

// Real files nobody here wrote: each loads, or fails with the reader's errors naming the file.
TEST_F(X3DLoadOBJ, RealFiles) {
  const std::filesystem::path base = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "models";
  // Data may be absent, and then the test is skipped. Only "obj" is looked for, so "obj-edge" has
  // to come with it: iterating over a missing folder throws.
  if (!std::filesystem::exists(base / "obj")) GTEST_SKIP() << "no shared test data";
  int loaded = 0, files = 0;
  for (const char* folder : {"obj", "obj-edge"})
    for (const auto& entry : std::filesystem::directory_iterator(base / folder)) {
      // The folders may also hold libraries and images, which are passed over. The comparison is
      // exact, so an upper-case extension is not counted.
      if (entry.path().extension() != ".obj") continue;
      ++files;
      const std::string url = FileNameToUrl(entry.path().string());
      SCOPED_TRACE(url);
      TWarningCatcher warnings;
      try {
        std::unique_ptr<TStream> stream = Download(url);
        NodeOwner<TX3DRootNode> root = LoadWavefrontOBJ(*stream, url);
        // Reached only when loading raised nothing, so files minus loaded is the number of files
        // refused.
        ++loaded;
        const std::string name = entry.path().filename().string();
        // Models with faces give shapes (points and lines alone give none).
        if (name == "box.obj" || name == "spider.obj" || name.starts_with("mesh-primitive-triangles") ||
            name == "mesh-quads.obj") {
          EXPECT_GT(Shapes(*root).size(), 0u);
        }
      } catch (const EInvalidOBJFile& e) {
        // Refusing a file is accepted as long as the message names it. An exception of a class not
        // caught here fails the test.
        EXPECT_TRUE(Contains(e.Message(), url)) << e.Message();
      } catch (const EConvertError& e) {
        EXPECT_TRUE(Contains(e.Message(), url)) << e.Message();
      }
    }
  // These lower limits keep the test from passing on nearly empty folders, or with a reader that
  // refuses most files.
  EXPECT_GT(files, 40);
  EXPECT_GT(loaded, 25);
}

}  // namespace
}  // namespace ostrel
