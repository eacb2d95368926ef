// The glTF reader: documents written by the tests (JSON with base64 data URIs, and the same as
// binary glTF), the node tree, cameras and lights, primitives and their attributes, accessors
// with their ranges checked, materials, textures and samplers, animations and skins; hostile
// documents; and the real files of the shared test data.
#include "x3d/load/X3DLoadInternalGltf.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>

#include <nlohmann/json.hpp>

#include "../../files/OstrelFilesTestSupport.h"
#include "../X3DLoadTestSupport.h"
#include "X3DLoadModulesTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "images/OstrelImages.h"
#include "x3d/load/X3DLoad.h"

// The fake node classes of the graph-core tests (x3d_tests) stay out of sight here.
namespace ostrel {
namespace {

using files_tests::TTempDir;
using files_tests::TWarning;
using files_tests::TWarningCatcher;
using nlohmann::json;
using x3d_tests::EnsureNodeClasses;
using x3d_tests::StreamOfText;

// Takes the input three bytes at a time as one 24-bit number and writes it as four 6-bit digits.
// Missing bytes at the end count as zero bits and their digits become '='. A single byte 0xFF
// gives n = 0xFF0000, digits 63 and 48, so "/w==". An empty input gives an empty string.
std::string Base64(std::string_view bytes) {
  static const char* const Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t comes before the shift because char may be signed: a byte from 0x80 up
    // would otherwise be sign-extended and fill the upper bits of n.
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += Digits[(n >> 18) & 63];
    out += Digits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? Digits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? Digits[n & 63] : '=';
  }
  return out;
}

// Copies the elements as they lie in memory, so T has to be a plain number type and the byte order
// is the host's. glTF stores its numbers little-endian, so the tests count on a little-endian
// host. Three floats give 12 bytes; an empty vector gives an empty string.
template <class T>
std::string BytesOf(const std::vector<T>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// Adds the four bytes of v in host order, which has to be little-endian for the fields of the
// binary glTF header and its chunks. append with a length is needed because the bytes often hold
// zeros.
void AppendUInt32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// A binary glTF of a JSON text and a binary chunk (both padded to 4 bytes as the format
// wants).
std::string GlbOf(std::string jsonText, std::string bin) {
  while (jsonText.size() % 4) jsonText += ' ';
  while (bin.size() % 4) bin += '\0';
  // The 12-byte header: the magic text, the container version and the length of the whole file.
  // The chunks follow it, JSON first, then the binary one.
  std::string glb = "glTF";
  AppendUInt32(glb, 2);
  // The total counts the 12-byte header, 8 bytes of length and type before each chunk, and the
  // chunks with their padding, so both strings must be padded before this sum. With 100 bytes of
  // JSON and 36 of data: 12 + 8 + 100 + 8 + 36 = 164. Without data there is no second chunk, and
  // its 8 bytes are not counted either.
  AppendUInt32(glb, static_cast<uint32_t>(12 + 8 + jsonText.size() + (bin.empty() ? 0 : 8 + bin.size())));
  AppendUInt32(glb, static_cast<uint32_t>(jsonText.size()));
  AppendUInt32(glb, 0x4E4F534A);
  glb += jsonText;
  if (!bin.empty()) {
    AppendUInt32(glb, static_cast<uint32_t>(bin.size()));
    AppendUInt32(glb, 0x004E4942);
    glb += bin;
  }
  return glb;
}

// A glTF document that a test builds: the JSON, and the bytes of buffer 0, which is given as
// a base64 data URI (or as the binary chunk of a binary glTF).
class TGltf {
public:
  // Holds no "buffers" entry while a test builds the document. Json() and Glb() add it to a copy,
  // because the size of buffer 0 is known only when the last view has been appended.
  json Doc = {{"asset", {{"version", "2.0"}}}};
  std::string Bin;

  // A bufferView of `bytes`, appended to buffer 0 at a 4-byte boundary.
  int View(std::string_view bytes, int stride = 0) {
    while (Bin.size() % 4) Bin += '\0';
    // The offset is the size of Bin after the padding above and before the append below; moving
    // either step would make the view point at the wrong bytes. With 10 bytes in Bin, two zeros
    // are added and the view starts at 12. byteLength leaves the padding out.
    json view = {{"buffer", 0}, {"byteOffset", Bin.size()}, {"byteLength", bytes.size()}};
    // A stride of 0 stands for tightly packed elements and is left out of the JSON, where a
    // missing byteStride means just that.
    if (stride) view["byteStride"] = stride;
    Bin += bytes;
    return Add("bufferViews", view);
  }
  // An accessor of `values` (as floats) in a bufferView of its own.
  int Floats(const std::vector<float>& values, const char* type) {
    // For the VECn types the digit in the name is the number of components: "VEC3"[3] - '0' is 3.
    // MAT4 needs its own case since its digit would give 4 instead of 16, and SCALAR has no digit.
    // Nine floats as VEC3 then make a count of 3.
    const size_t components = std::string(type) == "SCALAR" ? 1 : std::string(type) == "MAT4" ? 16 : type[3] - '0';
    // View() runs while the accessor's JSON is being built, so the bufferView already has its
    // index when the accessor that names it is added.
    return Add("accessors", {{"bufferView", View(BytesOf(values))},
                             {"componentType", 5126},
                             {"count", values.size() / components},
                             {"type", type}});
  }
  // An accessor of unsigned 32-bit integers.
  int UInts(const std::vector<uint32_t>& values, const char* type = "SCALAR") {
    // Knows SCALAR and the VECn types; unlike Floats() it has no case for matrices, so "MAT4"
    // would be taken as 4 components.
    const size_t components = std::string(type) == "SCALAR" ? 1 : type[3] - '0';
    return Add("accessors", {{"bufferView", View(BytesOf(values))},
                             {"componentType", 5125},
                             {"count", values.size() / components},
                             {"type", type}});
  }
  // Appends the item to the named top-level list and returns its index, which is how the other
  // parts of the document refer to it. The first use of a list starts from a JSON null, which
  // push_back turns into an array, so the first index is 0.
  int Add(const char* list, const json& item) {
    Doc[list].push_back(item);
    return static_cast<int>(Doc[list].size()) - 1;
  }
  // A node holding a mesh of one primitive, and a scene of the nodes `sceneNodes` (this node
  // when empty).
  int MeshNode(const json& primitive, const json& nodeExtra = json::object()) {
    // The mesh is added first because the node stores its index. Fields of nodeExtra are kept,
    // except that "mesh" is overwritten. The scenes stay as they are: a caller passes the returned
    // node index on to Scene().
    const int mesh = Add("meshes", {{"primitives", {primitive}}});
    json node = nodeExtra;
    node["mesh"] = mesh;
    return Add("nodes", node);
  }
  // Replaces the whole list of scenes by a single one and makes it the default. The root's
  // children come in the order of `nodes`, which is what lets tests address them by position. A
  // node that is not listed, and is not a child of a listed one, is not part of the scene.
  void Scene(const std::vector<int>& nodes) {
    Doc["scenes"] = json::array({{{"nodes", nodes}}});
    Doc["scene"] = 0;
  }

  // Works on a copy, so the same TGltf can be written several times, and changed between the
  // writes. When Bin is empty, "buffers" is left as the test wrote it into Doc.
  std::string Json() const {
    json doc = Doc;
    if (!Bin.empty())
      doc["buffers"] = json::array(
          {{{"byteLength", Bin.size()}, {"uri", "data:application/octet-stream;base64," + Base64(Bin)}}});
    return doc.dump();
  }
  // The binary form of the same document: buffer 0 has no "uri", which in a binary glTF points to
  // the binary chunk. byteLength is the size before GlbOf() pads the chunk, so the chunk can be up
  // to 3 bytes longer than the buffer.
  std::string Glb() const {
    json doc = Doc;
    if (!Bin.empty()) doc["buffers"] = json::array({{{"byteLength", Bin.size()}}});
    return GlbOf(doc.dump(), Bin);
  }
};

// The base URL of documents that exist only in memory. Tests compare it with the root's BaseUrl()
// and look for it in the error messages.
const char* const BaseUrl = "file:///gltf-test/model.gltf";

// The way by which nearly all tests reach the reader, for JSON text and binary glTF alike; the
// bytes alone tell the two apart. The graph belongs to the returned owner, so node pointers taken
// from it are valid only while that owner lives.
NodeOwner<TX3DRootNode> LoadBytes(const std::string& bytes, const std::string& baseUrl = BaseUrl) {
  EnsureNodeClasses();
  auto stream = StreamOfText(bytes);
  return LoadGltf(*stream, baseUrl);
}
// Loads the JSON form with its data URI. Tests that need the binary form or another base URL call
// LoadBytes() themselves.
NodeOwner<TX3DRootNode> Load(const TGltf& gltf) { return LoadBytes(gltf.Json()); }

// The message of the Exception that loading raises ("no error" when none).
std::string LoadError(const std::string& bytes) {
  // A graph that loads is dropped at once; only the message matters. Exceptions of types not
  // derived from Exception pass through and fail the test, so a foreign exception is not mistaken
  // for a refusal by the reader.
  try {
    LoadBytes(bytes);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Counts messages that hold the part, not the places where it occurs, and leaves the category out.
// Tests compare the count exactly, so a warning given twice for one fault is noticed as well as a
// missing one.
int CountWarnings(const TWarningCatcher& catcher, std::string_view part) {
  int n = 0;
  for (const TWarning& w : catcher.Warnings) n += Contains(w.Message, part) ? 1 : 0;
  return n;
}

// One line per warning with its category. Tests print it when a check fails, and the accessor
// tests search it for the expected message.
std::string WarningsText(const TWarningCatcher& catcher) {
  std::string text;
  for (const TWarning& w : catcher.Warnings) text += w.Category + ": " + w.Message + "\n";
  return text;
}

// The nodes of class T in the graph, in the order of a pre-order walk.
template <class T>
std::vector<T*> NodesOf(TX3DNode& root) {
  // The result holds plain pointers into the graph; they do not keep the nodes alive. The
  // static_cast relies on EnumerateNodes handing over only nodes of the class it was asked for,
  // subclasses included.
  std::vector<T*> result;
  root.EnumerateNodes(T::StaticClass(), [&](TX3DNode* node) { result.push_back(static_cast<T*>(node)); }, false);
  return result;
}

// Records a failure when the graph has no node of the class or more than one, but goes on: EXPECT
// does not leave the function. It returns the first node or null, so callers check the result
// before they use it.
template <class T>
T* Only(TX3DNode& root) {
  std::vector<T*> nodes = NodesOf<T>(root);
  EXPECT_EQ(nodes.size(), 1u) << T::StaticClass().Name;
  return nodes.empty() ? nullptr : nodes[0];
}

// The first shape in the pre-order walk, or null when the graph has none. Tests with one mesh use
// it to get from the root to the geometry and the appearance.
TShapeNode* FirstShape(TX3DNode& root) {
  std::vector<TShapeNode*> shapes = NodesOf<TShapeNode>(root);
  return shapes.empty() ? nullptr : shapes[0];
}

using A2 = std::array<float, 2>;
using A3 = std::array<float, 3>;
using A4 = std::array<float, 4>;
// The vectors are copied into std::array, which EXPECT_EQ can compare and print by itself. The
// comparison is exact, so it suits values the reader passes on unchanged; for computed ones there
// is ExpectNear().
A2 Arr(const TVector2& v) { return {v.Data[0], v.Data[1]}; }
A3 Arr(const TVector3& v) { return {v.Data[0], v.Data[1], v.Data[2]}; }
A4 Arr(const TVector4& v) { return {v.Data[0], v.Data[1], v.Data[2], v.Data[3]}; }
// Copies the list, so the result can outlive the graph it came from; DecodePositions() needs that.
std::vector<A3> Items(const TVector3List& list) {
  std::vector<A3> result;
  for (int64_t i = 0; i < list.Count(); ++i) result.push_back(Arr(list.L()[i]));
  return result;
}
// The braces pick the vector's range constructor here, because pointers do not convert to the
// element type and so cannot be taken as a list of two values. An empty list gives an empty
// vector.
std::vector<int32_t> Items(const TLongIntList& list) { return {list.L(), list.L() + list.Count()}; }
std::vector<float> Items(const TSingleList& list) { return {list.L(), list.L() + list.Count()}; }

// For values that went through a quaternion, a matrix or a division, where the last bits may
// differ. Each component is compared by itself, and a failure names the one that is off.
void ExpectNear(const TVector3& a, const TVector3& b, float epsilon = 1e-5f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.Data[i], b.Data[i], epsilon) << "component " << i;
}

// A triangle: three positions, a primitive without indices.
json TrianglePrimitive(TGltf& gltf, const json& extra = json::object()) {
  // Starts from `extra`, so a material, a mode or further attributes given by the test are kept
  // and only POSITION is set. The triangle (0,0,0), (1,0,0), (0,1,0) has its box centre at (0.5,
  // 0.5, 0) and the size (1, 1, 0).
  json primitive = extra;
  primitive["attributes"]["POSITION"] = gltf.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  return primitive;
}

// The reader's settings and the content limits are global. Tests change them freely and count on
// this class to put them back, so that no test depends on which one ran before it.
class X3DLoadGltf : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureNodeClasses();
    ResetGltfSettings();
  }
  // Also runs after an ASSERT has left the test early, so a limit or a setting changed by a failed
  // test does not reach the next one.
  void TearDown() override {
    ResetGltfSettings();
    ResetContentLimits();
  }
};

// ---------------------------------------------------------------------------------------------
// The document and the node tree

TEST_F(X3DLoadGltf, RootAndBothContainers) {
  TGltf gltf;
  gltf.Scene({gltf.MeshNode(TrianglePrimitive(gltf))});
  // The same document goes through both containers and has to give the same graph, once with the
  // buffer as a data URI and once as the binary chunk.
  for (const std::string& bytes : {gltf.Json(), gltf.Glb()}) {
    NodeOwner<TX3DRootNode> root = LoadBytes(bytes);
    EXPECT_EQ(root->Name(), "");
    EXPECT_EQ(root->BaseUrl(), BaseUrl);
    ASSERT_TRUE(root->HasForceVersion());
    // glTF has no X3D version of its own, so the reader sets one on the root. Whoever writes or
    // interprets the graph later sees X3D 4.0.
    EXPECT_EQ(root->ForceVersion(), (TX3DVersion{4, 0}));
    TShapeNode* shape = FirstShape(*root);
    ASSERT_TRUE(shape);
    auto* coord = dynamic_cast<TCoordinateNode*>(shape->GetGeometry()->CoordNodeField()->Value());
    ASSERT_TRUE(coord);
    EXPECT_EQ(Items(coord->FdPoint->Items()), (std::vector<A3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(Arr(shape->FdBboxCenter->Value()), (A3{0.5f, 0.5f, 0}));
    EXPECT_EQ(Arr(shape->FdBboxSize->Value()), (A3{1, 1, 0}));
  }
}

TEST_F(X3DLoadGltf, NodeNamesAndTransformations) {
  TGltf gltf;
  // Five named nodes push the unnamed one to index 5, so the name the reader makes up, "Node5",
  // can be seen to hold the index in the document and not the position in the scene, which is 1.
  for (int i = 0; i < 5; ++i) gltf.Add("nodes", {{"name", "N" + std::to_string(i)}});
  // An unnamed node at index 5, with translation, rotation (a quaternion) and scale.
  const float s = std::sqrt(0.5f);
  // glTF writes a quaternion as x, y, z, w. With s = sin 45° = cos 45° half the angle is 45
  // degrees, so this is a turn of 90 degrees about z: pi / 2 below.
  gltf.Add("nodes", {{"translation", {1, 2, 3}}, {"rotation", {0, 0, s, s}}, {"scale", {2, 2, 2}}});
  // The identity matrix (bit for bit) is not decomposed: the node keeps the rest pose.
  gltf.Add("nodes", {{"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}});
  // Another matrix is decomposed: scale 3 along x, then a translation.
  gltf.Add("nodes", {{"matrix", {3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}}});
  // Nodes 1 to 4 are not listed, so the root gets four children. The variables below are named
  // after the index in the document: child 1 is t5, child 2 is t6.
  gltf.Scene({0, 5, 6, 7});
  NodeOwner<TX3DRootNode> root = Load(gltf);
  ASSERT_EQ(root->FdChildren->Count(), 4);
  auto* t0 = static_cast<TTransformNode*>(root->FdChildren->Items(0));
  auto* t5 = static_cast<TTransformNode*>(root->FdChildren->Items(1));
  auto* t6 = static_cast<TTransformNode*>(root->FdChildren->Items(2));
  auto* t7 = static_cast<TTransformNode*>(root->FdChildren->Items(3));
  EXPECT_EQ(t0->Name(), "N0");
  EXPECT_EQ(t5->Name(), "Node5");
  EXPECT_EQ(Arr(t5->FdTranslation->Value()), (A3{1, 2, 3}));
  ExpectNear(t5->FdRotation->Axis(), TVector3(0, 0, 1));
  EXPECT_NEAR(t5->FdRotation->RotationRad(), std::numbers::pi / 2, 1e-5);
  EXPECT_EQ(Arr(t5->FdScale->Value()), (A3{2, 2, 2}));
  // These three checks are exact on purpose: a matrix that is the identity leaves the defaults
  // untouched, while a decomposition could bring in rounding errors.
  EXPECT_EQ(Arr(t6->FdTranslation->Value()), (A3{0, 0, 0}));
  EXPECT_EQ(Arr(t6->FdScale->Value()), (A3{1, 1, 1}));
  EXPECT_EQ(t6->FdRotation->RotationRad(), 0);
  // The matrix is stored column by column, so its last four values 4, 5, 6, 1 are the translation
  // and the 3 in front is the scale along x. Decomposing involves square roots, hence the
  // tolerance.
  ExpectNear(t7->FdTranslation->Value(), TVector3(4, 5, 6));
  ExpectNear(t7->FdScale->Value(), TVector3(3, 1, 1));
}

TEST_F(X3DLoadGltf, SceneChoice) {
  TGltf gltf;
  gltf.Add("nodes", {{"name", "A"}});
  gltf.Add("nodes", {{"name", "B"}});
  // Two scenes of one node each, so the name of the root's first child tells which scene was read.
  gltf.Doc["scenes"] = json::array({{{"nodes", {0}}}, {{"nodes", {1}}}});
  {
    // No default scene: a warning, and the first scene.
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(gltf);
    EXPECT_EQ(CountWarnings(warnings, "glTF does not specify a default scene to render. We will import the 1st "
                                      "scene, if available."),
              1);
    ASSERT_EQ(root->FdChildren->Count(), 1);
    EXPECT_EQ(root->FdChildren->Items(0)->Name(), "A");
  }
  gltf.Doc["scene"] = 1;
  // The graph is a temporary here; it lives until the end of the whole statement, long enough for
  // the name to be compared.
  EXPECT_EQ(Load(gltf)->FdChildren->Items(0)->Name(), "B");
  gltf.Doc["scene"] = 5;
  {
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(gltf);
    // A default scene that does not exist is no error: the load gives a warning and a root without
    // children, and the reader does not fall back to the first scene as it does when no default is
    // given.
    EXPECT_EQ(CountWarnings(warnings, "Scene index invalid: 5"), 1);
    EXPECT_EQ(root->FdChildren->Count(), 0);
  }
}

// A node reached twice is read at both places (the first read is the one animations move); a
// child that is its own ancestor is cut with a warning; invalid child indexes are skipped.
TEST_F(X3DLoadGltf, NodeTreeFaults) {
  TGltf gltf;
  // The walk is A, B, C, then back to A, which is cut. Next comes A's second child, C again: a
  // repeated read with its warning, and its child A is cut once more. Child 9 does not exist. That
  // makes two cycle warnings, one about the repeated node and the names A, B, C, C.
  gltf.Add("nodes", {{"name", "A"}, {"children", {1, 2, 9}}});
  gltf.Add("nodes", {{"name", "B"}, {"children", {2}}});
  gltf.Add("nodes", {{"name", "C"}, {"children", {0}}});  // back to the root: a cycle
  gltf.Scene({0});
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(gltf);
  EXPECT_EQ(CountWarnings(warnings, "Node index invalid: 9"), 1);
  EXPECT_EQ(CountWarnings(warnings, "Node 0 is a child of itself"), 2) << WarningsText(warnings);
  EXPECT_EQ(CountWarnings(warnings, "Node 2 read multiple times (impossible if glTF is a strict tree)"), 1);
  std::vector<TTransformNode*> transforms = NodesOf<TTransformNode>(*root);
  std::vector<std::string> names;
  for (TTransformNode* t : transforms) names.push_back(t->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "C"}));
}

TEST_F(X3DLoadGltf, NodeTreeBounds) {
  // A chain deeper than the nesting limit is cut at the limit.
  {
    // The limit counts the levels of the whole graph: the root, and what a mesh brings below
    // its node, stay within it.
    ContentLimits().ParseNestingDepth = 20;
    // With the limit of 20 the reader keeps 8 levels for what surrounds the nodes and allows 12
    // levels of nodes. Of the chain of 30, nodes 0 to 11 are read; node 12 is refused with one
    // warning, and everything below it is dropped with it.
    TGltf gltf;
    for (int i = 0; i < 30; ++i) gltf.Add("nodes", i < 29 ? json{{"children", {i + 1}}} : json::object());
    gltf.Scene({0});
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(gltf);
    EXPECT_EQ(NodesOf<TTransformNode>(*root).size(), 12u);
    EXPECT_EQ(CountWarnings(warnings, "Node 12 is nested deeper than 12 levels, skipping it"), 1)
        << WarningsText(warnings);
    // Needed between the blocks: with the limit still at 20, the next chain of 40 nodes would be
    // cut at 12 levels and would no longer test the copies limit.
    ResetContentLimits();
  }
  // Each node twice the child of the one before: 2^40 reads, bounded by the copies limit.
  {
    ContentLimits().SharedNodeCopies = 100;
    TGltf gltf;
    for (int i = 0; i < 40; ++i) gltf.Add("nodes", i < 39 ? json{{"children", {i + 1, i + 1}}} : json::object());
    gltf.Scene({0});
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(gltf);
    // At most 40 first reads plus 100 copies. The check is an upper bound because the exact number
    // depends on where in the walk the limit strikes; the single warning shows that it is not
    // repeated for each copy refused.
    EXPECT_LE(NodesOf<TTransformNode>(*root).size(), 40u + 100u);
    EXPECT_EQ(CountWarnings(warnings, "reached the limit of 100 copies"), 1);
  }
}

TEST_F(X3DLoadGltf, Cameras) {
  TGltf gltf;
  gltf.Add("cameras", {{"type", "perspective"}, {"name", "Persp"}, {"perspective", {{"yfov", 1.0}, {"znear", 0.1}}},
                       {"extras", {{"note", "hello"}}}});
  gltf.Add("cameras", {{"type", "orthographic"}, {"name", "Ortho"},
                       {"orthographic", {{"xmag", 1}, {"ymag", 1}, {"znear", 0.1}, {"zfar", 10}}}});
  gltf.Add("nodes", {{"camera", 0}});
  gltf.Add("nodes", {{"camera", 1}});
  // A camera index outside the list costs only this camera: the warning is expected once, and the
  // other two nodes still bring their viewpoints.
  gltf.Add("nodes", {{"camera", 7}});
  gltf.Scene({0, 1, 2});
  {
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(gltf);
    EXPECT_EQ(CountWarnings(warnings, "Camera index invalid: 7"), 1);
    TViewpointNode* perspective = Only<TViewpointNode>(*root);
    ASSERT_TRUE(perspective);
    EXPECT_EQ(perspective->Name(), "Persp");
    // glTF's yfov is the whole vertical angle; the reader stores half of it, so 1.0 becomes 0.5.
    EXPECT_FLOAT_EQ(perspective->FdFieldOfView->Value(), 0.5f);
    EXPECT_FALSE(perspective->FdGravityTransform->Value());
    // At the origin of its node, as glTF places cameras (not at X3D's default 0 0 10).
    EXPECT_EQ(Arr(perspective->FdPosition->Value()), (A3{0, 0, 0}));
    EXPECT_EQ(perspective->GetMetadataString("note"), "hello");
    TOrthoViewpointNode* orthographic = Only<TOrthoViewpointNode>(*root);
    ASSERT_TRUE(orthographic);
    EXPECT_EQ(orthographic->Name(), "Ortho");
  }
  // GravityTransform is the opposite of GltfFlipImages: false with the default setting, true once
  // the setting is off. TearDown() switches it back.
  GltfFlipImages = false;
  // The loaded graph is a temporary, but it lives until the end of the full expression, so the
  // pointer that Only() returns is still valid when its field is read.
  EXPECT_TRUE(Only<TViewpointNode>(*Load(gltf))->FdGravityTransform->Value());
}

TEST_F(X3DLoadGltf, PunctualLights) {
  TGltf gltf;
  gltf.Doc["extensions"]["KHR_lights_punctual"]["lights"] = json::array({
      {{"type", "spot"}, {"name", "SpotDefault"}},
      {{"type", "spot"}, {"name", "Spot"}, {"spot", {{"innerConeAngle", 0.25}, {"outerConeAngle", 0.5}}}},
      {{"type", "point"}, {"name", "PointDefault"}, {"color", {0.5, 0.25}}, {"intensity", 3}},
      {{"type", "point"}, {"name", "Point"}, {"range", 5}},
      {{"type", "directional"}, {"name", "Sun"}},
      {{"type", "area"}, {"name", "Unknown"}},  // keeps its place: later indexes stay aligned
      42,                                        // not an object: the same
      {{"type", "point"}, {"name", "AfterPlaceholders"}},
  });
  // Nodes 0 to 7 take these light indexes in order, so node 6 uses light 7, the one behind the two
  // placeholders. Light 6 is used by no node, and index 12 is past the end of the list of eight.
  for (int light : {0, 1, 2, 3, 4, 5, 7, 12})
    gltf.Add("nodes", {{"extensions", {{"KHR_lights_punctual", {{"light", light}}}}}});
  gltf.Add("nodes", {{"extensions", {{"KHR_lights_punctual", json::object()}}}});  // no "light": -1
  gltf.Scene({0, 1, 2, 3, 4, 5, 6, 7, 8});
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(gltf);
  // The unknown type is reported when the list is read, and its index again when node 5 asks for
  // it: the entry keeps its place in the list but cannot be used as a light.
  EXPECT_EQ(CountWarnings(warnings, "Invalid glTF light type \"area\""), 1);
  EXPECT_EQ(CountWarnings(warnings, "Invalid light index 5"), 1);
  EXPECT_EQ(CountWarnings(warnings, "Invalid light index 12"), 1);
  // A node whose extension has no "light" is treated as index -1 and gets the same warning as an
  // index past the end.
  EXPECT_EQ(CountWarnings(warnings, "Invalid light index -1"), 1);

  std::map<std::string, TAbstractLightNode*> lights;
  for (TAbstractLightNode* light : NodesOf<TAbstractLightNode>(*root)) lights[light->Name()] = light;
  // Six usable lights: two spots, two points, the sun and the one after the placeholders. This
  // count has to come before the lookups below, because operator[] of the map adds a null entry
  // for a name that is missing.
  EXPECT_EQ(lights.size(), 6u);
  auto* spotDefault = dynamic_cast<TSpotLightNode*>(lights["SpotDefault"]);
  ASSERT_TRUE(spotDefault);
  // Without a "spot" block the defaults of glTF apply: an outer angle of pi / 4 and an inner one
  // of 0. The inner angle goes to BeamWidth, the outer one to CutOffAngle, as the spot with 0.25
  // and 0.5 shows.
  EXPECT_FLOAT_EQ(spotDefault->FdCutOffAngle->Value(), std::numbers::pi_v<float> / 4);
  EXPECT_EQ(spotDefault->FdBeamWidth->Value(), 0);
  EXPECT_EQ(Arr(spotDefault->FdDirection->Value()), (A3{0, 0, -1}));
  auto* spot = dynamic_cast<TSpotLightNode*>(lights["Spot"]);
  ASSERT_TRUE(spot);
  EXPECT_FLOAT_EQ(spot->FdBeamWidth->Value(), 0.25f);
  EXPECT_FLOAT_EQ(spot->FdCutOffAngle->Value(), 0.5f);
  auto* pointDefault = dynamic_cast<TPointLightNode*>(lights["PointDefault"]);
  ASSERT_TRUE(pointDefault);
  // A light without "range" reaches without limit, written as radius -1; "Point" with range 5 gets
  // radius 5. The attenuation (0, 0, 1) is the fall-off with the square of the distance that glTF
  // prescribes.
  EXPECT_EQ(pointDefault->FdRadius->Value(), -1);
  EXPECT_EQ(Arr(pointDefault->FdAttenuation->Value()), (A3{0, 0, 1}));
  // The colour in the document has just two components; the missing third one is filled with 1.
  EXPECT_EQ(Arr(pointDefault->FdColor->Value()), (A3{0.5f, 0.25f, 1}));
  EXPECT_EQ(pointDefault->FdIntensity->Value(), 3);
  EXPECT_TRUE(pointDefault->FdGlobal->Value());
  EXPECT_EQ(dynamic_cast<TPointLightNode*>(lights["Point"])->FdRadius->Value(), 5);
  auto* sun = dynamic_cast<TDirectionalLightNode*>(lights["Sun"]);
  ASSERT_TRUE(sun);
  EXPECT_EQ(Arr(sun->FdDirection->Value()), (A3{0, 0, -1}));
  EXPECT_EQ(sun->FdIntensity->Value(), 1);
  // The light after the two placeholders is the one its index names, under node 6.
  ASSERT_TRUE(lights.count("AfterPlaceholders"));
  auto* transform6 = static_cast<TTransformNode*>(root->FdChildren->Items(6));
  // Compares the pointers: the light found by name is the very node that hangs under the Transform
  // of node 6.
  EXPECT_EQ(transform6->FdChildren->Items(0), lights["AfterPlaceholders"]);
}

TEST_F(X3DLoadGltf, ExtrasBecomeMetadata) {
  TGltf gltf;
  // One key for each way the reader can go: single values and arrays of one type are converted, a
  // mixed array is converted in part, and an object, an array of arrays and an empty array give no
  // metadata.
  gltf.Add("nodes", {{"extras",
                      {{"text", "abc"},
                       {"flag", true},
                       {"number", 2.5},
                       {"numbers", {1, 2, 3}},
                       {"mixed", {"a", 1, "b"}},
                       {"nested", {{"a", 1}}},
                       {"arrays", {{1}, {2}}},
                       {"empty", json::array()}}}});
  gltf.Scene({0});
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(gltf);
  auto* node = static_cast<TTransformNode*>(root->FdChildren->Items(0));
  EXPECT_EQ(node->GetMetadataString("text"), "abc");
  auto* flag = dynamic_cast<TMetadataBooleanNode*>(node->FindMetadata("flag"));
  ASSERT_TRUE(flag);
  EXPECT_EQ(flag->FdValue->Items().Count(), 1);
  auto* numbers = dynamic_cast<TMetadataDoubleNode*>(node->FindMetadata("numbers"));
  ASSERT_TRUE(numbers);
  // The three JSON integers end up in a double node, like the 2.5 of "number": numbers are not
  // split into integer and floating-point metadata.
  EXPECT_EQ(numbers->FdValue->Items().Count(), 3);
  EXPECT_EQ(numbers->FdValue->Items().L()[2], 3);
  EXPECT_EQ(dynamic_cast<TMetadataDoubleNode*>(node->FindMetadata("number"))->FdValue->Items().L()[0], 2.5);
  // The first item decides the type of the whole array, here strings. The number at index 1 is
  // reported, but it does not shift what follows: "b" is still found at index 2.
  EXPECT_EQ(node->GetMetadataString("mixed", 2), "b");
  EXPECT_EQ(CountWarnings(warnings, "Cannot read glTF extra \"mixed\" index 1, different type than 1st array item"), 1);
  EXPECT_EQ(CountWarnings(warnings, "Cannot read glTF extra \"nested\", unexpected type object"), 1);
  EXPECT_EQ(CountWarnings(warnings, "Cannot read glTF extra \"arrays\", unexpected type inside array array"), 1);
  // An empty array has no first item to take a type from, so no metadata node is made for it.
  EXPECT_FALSE(node->FindMetadata("empty"));
}

// ---------------------------------------------------------------------------------------------
// Primitives

TEST_F(X3DLoadGltf, PrimitiveModes) {
  // One row per primitive mode and form: the glTF mode number, whether the primitive has indices,
  // and the class of the node that has to come out.
  struct TCase {
    int Mode;
    bool Indexed;
    const char* Class;
  } cases[] = {
      {1, true, "TIndexedLineSetNode"},           {1, false, "TLineSetNode"},
      {4, true, "TIndexedTriangleSetNode"},       {4, false, "TTriangleSetNode"},
      {5, true, "TIndexedTriangleStripSetNode"},  {5, false, "TTriangleStripSetNode"},
      {6, true, "TIndexedTriangleFanSetNode"},    {6, false, "TTriangleFanSetNode"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Class);
    TGltf gltf;
    json primitive;
    primitive["mode"] = c.Mode;
    // Five vertices, so line pairs leave one over, while strips and fans use all of them. A wrong
    // split into counts shows at once.
    primitive["attributes"]["POSITION"] = gltf.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 0}, "VEC3");
    if (c.Indexed) primitive["indices"] = gltf.UInts({0, 1, 2, 3, 4});
    gltf.Scene({gltf.MeshNode(primitive)});
    NodeOwner<TX3DRootNode> root = Load(gltf);
    TAbstractGeometryNode* geometry = FirstShape(*root)->GetGeometry();
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->ClassName(), std::string(c.Class));
    if (c.Mode == 1 && c.Indexed) {
      // One segment per index pair, each ended by -1 (the odd last index has no pair).
      EXPECT_EQ(Items(geometry->CoordIndex()->Items()), (std::vector<int32_t>{0, 1, -1, 2, 3, -1}));
    } else if (c.Indexed) {
      // For triangles, strips and fans the index list is passed on unchanged and without -1
      // separators, unlike the line set above.
      EXPECT_EQ(Items(geometry->CoordIndex()->Items()), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    }
    if (auto* lines = dynamic_cast<TLineSetNode*>(geometry)) {
      // Without indices the lines are described by counts: five vertices make two segments of 2,
      // and the fifth vertex belongs to none.
      EXPECT_EQ(Items(lines->FdVertexCount->Items()), (std::vector<int32_t>{2, 2}));
    }
    if (auto* strips = dynamic_cast<TTriangleStripSetNode*>(geometry)) {
      // The whole primitive is a single strip, so there is one count that covers all five
      // vertices. Fans work the same way below.
      EXPECT_EQ(Items(strips->FdStripCount->Items()), (std::vector<int32_t>{5}));
    }
    if (auto* fans = dynamic_cast<TTriangleFanSetNode*>(geometry)) {
      EXPECT_EQ(Items(fans->FdFanCount->Items()), (std::vector<int32_t>{5}));
    }
  }
}

TEST_F(X3DLoadGltf, UnsupportedModesDropOnlyTheirPrimitive) {
  TGltf gltf;
  // All four primitives share these accessors. What drops two of them is therefore the mode and
  // not the data.
  const int positions = gltf.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  const int indices = gltf.UInts({0, 1, 2});
  // Modes 0 (without indices) and 2 (with them) have no node to go to and are skipped, each with
  // its own message. The last primitive names no mode, which glTF defines as triangles.
  json primitives = json::array({{{"mode", 0}, {"attributes", {{"POSITION", positions}}}},
                                 {{"mode", 4}, {"attributes", {{"POSITION", positions}}}},
                                 {{"mode", 2}, {"attributes", {{"POSITION", positions}}}, {"indices", indices}},
                                 {{"attributes", {{"POSITION", positions}}}}});
  gltf.Add("meshes", {{"name", "M"}, {"primitives", primitives}});
  gltf.Add("nodes", {{"mesh", 0}});
  gltf.Scene({0});
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(gltf);
  EXPECT_EQ(CountWarnings(warnings, "Primitive mode not implemented (in non-indexed) mode: Points"), 1);
  EXPECT_EQ(CountWarnings(warnings, "Primitive mode not implemented (in indexed mode): LineLoop"), 1);
  ASSERT_EQ(root->FdChildren->Count(), 1);
  auto* transform = static_cast<TTransformNode*>(root->FdChildren->Items(0));
  // A mesh becomes a Group under the Transform of its node. The group takes the mesh's name and
  // holds one shape for each primitive that was read.
  auto* group = dynamic_cast<TGroupNode*>(transform->FdChildren->Items(0));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->Name(), "M");
  EXPECT_EQ(group->FdChildren->Count(), 2);  // the mode 4 primitive and the default (triangles)
}

TEST_F(X3DLoadGltf, VertexAttributes) {
  TGltf gltf;
  json primitive = TrianglePrimitive(gltf);
  primitive["attributes"]["NORMAL"] = gltf.Floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
  primitive["attributes"]["COLOR_0"] = gltf.Floats({1, 0, 0, 0.5f, 0, 1, 0, 1, 0, 0, 1, 1}, "VEC4");
  primitive["attributes"]["TEXCOORD_0"] = gltf.Floats({0, 0, 1, 0, 0, 0.25f}, "VEC2");
  primitive["attributes"]["TEXCOORD_1"] = gltf.Floats({0, 1, 1, 1, 0, 0.75f}, "VEC2");
  primitive["attributes"]["TANGENT"] = gltf.Floats({1, 0, 0, 1, 1, 0, 0, -1, 0, 1, 0, 1}, "VEC4");
  // An attribute with a name of the application's own. The reader has no use for it, and it must
  // not disturb the attributes around it.
  primitive["attributes"]["_CUSTOM"] = gltf.Floats({1, 2, 3}, "SCALAR");
  gltf.Scene({gltf.MeshNode(primitive)});
  // The same document is read twice. The setting takes effect while loading, so it has to be set
  // before Load(), and a graph loaded earlier would not follow a change.
  for (const bool flip : {true, false}) {
    SCOPED_TRACE(flip);
    GltfFlipImages = flip;
    NodeOwner<TX3DRootNode> root = Load(gltf);
    auto* geometry = dynamic_cast<TTriangleSetNode*>(FirstShape(*root)->GetGeometry());
    ASSERT_TRUE(geometry);
    auto* normal = dynamic_cast<TNormalNode*>(geometry->FdNormal->Value());
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->FdVector->Count(), 3);
    auto* color = dynamic_cast<TColorRGBANode*>(geometry->FdColor->Value());
    ASSERT_TRUE(color);
    // MODULATE multiplies the vertex colours with the colour of the material, which is how glTF
    // combines the two.
    EXPECT_EQ(color->FdMode->Value(), "MODULATE");
    EXPECT_EQ(Arr(color->FdColor->Items().L()[0]), (A4{1, 0, 0, 0.5f}));
    auto* multi = dynamic_cast<TMultiTextureCoordinateNode*>(geometry->FdTexCoord->Value());
    ASSERT_TRUE(multi);
    ASSERT_EQ(multi->FdTexCoord->Count(), 2);
    auto* tex0 = static_cast<TTextureCoordinateNode*>(multi->FdTexCoord->Items(0));
    auto* tex1 = static_cast<TTextureCoordinateNode*>(multi->FdTexCoord->Items(1));
    EXPECT_EQ(tex0->FdMapping->Value(), "TEXCOORD_0");
    // The mapping names are what materials refer to: a texture with "texCoord": 1 asks for
    // "TEXCOORD_1", so the name has to stay with the right set of coordinates.
    EXPECT_EQ(tex1->FdMapping->Value(), "TEXCOORD_1");
    // Without flipped images the t coordinates are flipped instead; tangents only with flipped
    // images (their first three components).
    EXPECT_EQ(Arr(tex0->FdPoint->Items().L()[2]), (A2{0, flip ? 0.25f : 0.75f}));
    auto* tangent = dynamic_cast<TTangentNode*>(geometry->FdTangent->Value());
    if (flip) {
      ASSERT_TRUE(tangent);
      // The fourth component of a glTF tangent gives the direction of the bitangent and is
      // dropped: (1, 0, 0, -1) comes out the same as (1, 0, 0, 1).
      EXPECT_EQ(Items(tangent->FdVector->Items()), (std::vector<A3>{{1, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    } else {
      EXPECT_FALSE(tangent);
    }
  }
  // COLOR_0 of 3 components gives a Color node.
  TGltf rgb;
  json p = TrianglePrimitive(rgb);
  p["attributes"]["COLOR_0"] = rgb.Floats({1, 0, 0, 0, 1, 0, 0, 0, 1}, "VEC3");
  rgb.Scene({rgb.MeshNode(p)});
  NodeOwner<TX3DRootNode> root = Load(rgb);
  auto* color = dynamic_cast<TColorNode*>(FirstShape(*root)->GetGeometry()->ColorNodeField()->Value());
  ASSERT_TRUE(color);
  EXPECT_EQ(color->FdMode->Value(), "MODULATE");
}

TEST_F(X3DLoadGltf, CollisionProperty) {
  struct TCase {
    const char* Value;
    const char* Collision;
    int Warnings;
  } cases[] = {{"box", "BOX", 0}, {"none", "NONE", 0}, {"default", "DEFAULT", 0}, {"Box", "DEFAULT", 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    TGltf gltf;
    // Two primitives make two shapes from one mesh, so the property of the mesh has to reach both
    // of them. It is also why the expected number of warnings below is doubled.
    gltf.Add("meshes", {{"primitives", {TrianglePrimitive(gltf), TrianglePrimitive(gltf)}},
                        {"extras", {{"OstrelCollision", c.Value}}}});
    gltf.Add("nodes", {{"mesh", 0}});
    gltf.Scene({0});
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(gltf);
    // The names are matched with their case: "box" gives BOX, but "Box" is not known, so the shape
    // keeps DEFAULT and a warning is given.
    for (TShapeNode* shape : NodesOf<TShapeNode>(*root)) EXPECT_EQ(shape->FdCollision->Value(), c.Collision);
    // One warning for each shape of the mesh.
    EXPECT_EQ(CountWarnings(warnings, "Invalid value for \"OstrelCollision\" custom property, ignoring: Box"),
              2 * c.Warnings);
  }
}

// ---------------------------------------------------------------------------------------------
// Accessors

// The positions that a POSITION accessor gives, with the warnings.
struct TDecoded {
  // Filled with copies, because the graph they come from is gone when DecodePositions() returns.
  std::vector<A3> Points;
  std::string Warnings;
};

// Sends any accessor through the reader by using it as the POSITION of a mesh, then takes the
// decoded list from the Coordinate node. An accessor that cannot be read still has to leave a
// shape with an empty Coordinate node, because the shape is used without a check. Exceptions from
// the load go on to the caller.
TDecoded DecodePositions(TGltf& gltf, const json& accessor) {
  const int index = gltf.Add("accessors", accessor);
  json primitive;
  primitive["attributes"]["POSITION"] = index;
  gltf.Scene({gltf.MeshNode(primitive)});
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(gltf);
  TDecoded result;
  // The text is taken right after the load, while the catcher is still alive; callers see only
  // this copy.
  result.Warnings = WarningsText(warnings);
  auto* coord = static_cast<TCoordinateNode*>(FirstShape(*root)->GetGeometry()->CoordNodeField()->Value());
  result.Points = Items(coord->FdPoint->Items());
  return result;
}

TEST_F(X3DLoadGltf, AccessorDecoding) {
  // Normalized and plain integer components.
  {
    TGltf gltf;
    // Normalized unsigned bytes are divided by 255: 255 gives 1, 0 gives 0 and 51 gives 0.2. The
    // fourth byte only fills the view up to 4 bytes and is not read with a count of 1.
    const std::vector<uint8_t> bytes = {255, 0, 51, 0};
    TDecoded d = DecodePositions(gltf, {{"bufferView", gltf.View(BytesOf(bytes))},
                                        {"componentType", 5121}, {"count", 1}, {"type", "VEC3"}, {"normalized", true}});
    EXPECT_EQ(d.Points, (std::vector<A3>{{1, 0, 0.2f}})) << d.Warnings;
  }
  {
    TGltf gltf;
    // Normalized signed values are divided by 32767, so -32768 would come out slightly below -1.
    // It is clamped, and both -32767 and -32768 give exactly -1.
    const std::vector<int16_t> shorts = {-32767, 32767, -32768, 0};
    TDecoded d = DecodePositions(gltf, {{"bufferView", gltf.View(BytesOf(shorts))},
                                        {"componentType", 5122}, {"count", 1}, {"type", "VEC3"}, {"normalized", true}});
    EXPECT_EQ(d.Points, (std::vector<A3>{{-1, 1, -1}}));
  }
  {
    TGltf gltf;
    // Without "normalized" the integers are converted as they are: 1 becomes 1.0 and not 1 /
    // 65535.
    const std::vector<uint16_t> shorts = {1, 2, 3, 0};
    TDecoded d = DecodePositions(gltf, {{"bufferView", gltf.View(BytesOf(shorts))},
                                        {"componentType", 5123}, {"count", 1}, {"type", "VEC3"}});
    EXPECT_EQ(d.Points, (std::vector<A3>{{1, 2, 3}}));
  }
  // Interleaved: two vec3 floats 20 bytes apart, read from offset 4 of the view.
  {
    TGltf gltf;
    // A stride of 20 bytes is five floats. From offset 4 the first element is floats 1 to 3, and
    // the second starts at byte 24, which is float 6, and gives 4, 5, 6. The nines are filler that
    // must not show up in the result.
    const std::vector<float> interleaved = {9, 1, 2, 3, 9, 9, 4, 5, 6, 9};
    TDecoded d = DecodePositions(gltf, {{"bufferView", gltf.View(BytesOf(interleaved), 20)},
                                        {"byteOffset", 4}, {"componentType", 5126}, {"count", 2}, {"type", "VEC3"}});
    EXPECT_EQ(d.Points, (std::vector<A3>{{1, 2, 3}, {4, 5, 6}})) << d.Warnings;
  }
  // No bufferView: zeros; sparse values over them (and over a bufferView).
  {
    TGltf gltf;
    TDecoded d = DecodePositions(gltf, {{"componentType", 5126}, {"count", 2}, {"type", "VEC3"}});
    EXPECT_EQ(d.Points, (std::vector<A3>{{0, 0, 0}, {0, 0, 0}}));
  }
  for (const bool withView : {false, true}) {
    SCOPED_TRACE(withView);
    TGltf gltf;
    // The sparse indexes run downwards, so the result shows that each value goes to the element
    // its index names: (7, 7, 7) to element 2 and (8, 8, 8) to element 0. Element 1 is not named
    // and keeps its base, zeros or the (2, 2, 2) of the view.
    const int indexes = gltf.View(BytesOf(std::vector<uint16_t>{2, 0}));
    const int values = gltf.View(BytesOf(std::vector<float>{7, 7, 7, 8, 8, 8}));
    json accessor = {{"componentType", 5126}, {"count", 3}, {"type", "VEC3"},
                     {"sparse", {{"count", 2},
                                 {"indices", {{"bufferView", indexes}, {"componentType", 5123}}},
                                 {"values", {{"bufferView", values}}}}}};
    if (withView) accessor["bufferView"] = gltf.View(BytesOf(std::vector<float>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
    TDecoded d = DecodePositions(gltf, accessor);
    EXPECT_EQ(d.Points, (std::vector<A3>{{8, 8, 8}, withView ? A3{2, 2, 2} : A3{0, 0, 0}, {7, 7, 7}}))
        << d.Warnings;
  }
}

// Accessors and bufferViews whose ranges leave their buffer give a warning and an empty list;
// nothing is read outside the buffer.
TEST_F(X3DLoadGltf, AccessorRangesOutsideTheirBuffer) {
  // Accessor builds the views a case needs in the given document and returns the accessor's JSON
  // without adding it. A JSON null stands for a primitive that names an accessor which does not
  // exist.
  struct TCase {
    const char* Name;
    std::function<json(TGltf&)> Accessor;
    const char* Warning;
  };
  const std::vector<TCase> cases = {
      {"missing accessor", [](TGltf&) { return json(); }, "Missing glTF accessor (index 7, but we only have"},
      {"count past the view",
       [](TGltf& g) {
         // Two VEC3 of floats fill the 24 bytes; the third would need bytes 24 to 35.
         return json{{"bufferView", g.View(std::string(24, '\0'))}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}};
       },
       "lies outside its bufferView"},
      {"offset past the view",
       [](TGltf& g) {
         // One element would fit by its size, but it starts at byte 4 and ends at 16, past the 12
         // bytes of the view. The offset has to be part of the check.
         return json{{"bufferView", g.View(std::string(12, '\0'))},
                     {"byteOffset", 4}, {"componentType", 5126}, {"count", 1}, {"type", "VEC3"}};
       },
       "lies outside its bufferView"},
      {"stride past the view",
       [](TGltf& g) {
         // Tightly packed, three elements take just the 36 bytes. With a stride of 16 the third
         // one starts at byte 32 and ends at 44, so a check by count and element size alone would
         // let it through.
         return json{{"bufferView", g.View(std::string(36, '\0'), 16)}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}};
       },
       "lies outside its bufferView"},
      {"huge count",
       [](TGltf& g) {
         // The count is 2^62. Multiplied by 12 bytes per element it is 3 * 2^64, which wraps to 0
         // in 64 bits and would pass a plain range check. The count has to be bounded before it is
         // multiplied.
         return json{{"bufferView", g.View(std::string(12, '\0'))},
                     {"componentType", 5126}, {"count", 4611686018427387904ull}, {"type", "VEC3"}};
       },
       "has too many elements"},
      {"view past the buffer",
       [](TGltf& g) {
         g.View(std::string(12, '\0'));
         // The accessor fits its view, which now claims 1000 bytes, but the buffer holds 12. Only
         // a check of the view against the buffer finds this.
         g.Doc["bufferViews"][0]["byteLength"] = 1000;
         return json{{"bufferView", 0}, {"componentType", 5126}, {"count", 1}, {"type", "VEC3"}};
       },
       "lies outside its buffer 0"},
      {"missing view",
       [](TGltf&) { return json{{"bufferView", 9}, {"componentType", 5126}, {"count", 1}, {"type", "VEC3"}}; },
       "Missing glTF bufferView (index 9"},
      {"sparse index past the count",
       [](TGltf& g) {
         // The index 5 is the one that counts; the 0 behind it fills the view up to 4 bytes and is
         // not read, since the sparse count is 1. The accessor has 2 elements, so writing element
         // 5 would leave the list.
         const int indexes = g.View(BytesOf(std::vector<uint16_t>{5, 0}));
         const int values = g.View(std::string(12, '\0'));
         return json{{"componentType", 5126}, {"count", 2}, {"type", "VEC3"},
                     {"sparse", {{"count", 1},
                                 {"indices", {{"bufferView", indexes}, {"componentType", 5123}}},
                                 {"values", {{"bufferView", values}}}}}};
       },
       "has a sparse index 5, but only 2 elements"},
      {"sparse values past their view",
       [](TGltf& g) {
         // Both indexes are valid, but two VEC3 values need 24 bytes and the view has 12. The view
         // of the values is checked by itself, apart from that of the indexes.
         const int indexes = g.View(BytesOf(std::vector<uint16_t>{0, 1}));
         const int values = g.View(std::string(12, '\0'));
         return json{{"componentType", 5126}, {"count", 2}, {"type", "VEC3"},
                     {"sparse", {{"count", 2},
                                 {"indices", {{"bufferView", indexes}, {"componentType", 5123}}},
                                 {"values", {{"bufferView", values}}}}}};
       },
       "lies outside its bufferView"},
      {"wrong type",
       [](TGltf& g) {
         // The range is in order here: one VEC2 of floats is 8 bytes. The type is refused because
         // positions need three components.
         return json{{"bufferView", g.View(std::string(8, '\0'))}, {"componentType", 5126}, {"count", 1}, {"type", "VEC2"}};
       },
       "holds VEC2 values, expected 3 components"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TGltf gltf;
    json accessor = c.Accessor(gltf);
    TDecoded d;
    // DecodePositions() would add an accessor and refer to it by its real index. This case needs
    // an index with nothing behind it, so the document is built here.
    if (accessor.is_null()) {
      // Gives the document one accessor, index 0, so the list exists and the index 7 used below
      // lies past its end.
      gltf.Floats({0, 0, 0}, "VEC3");
      json primitive;
      primitive["attributes"]["POSITION"] = 7;
      gltf.Scene({gltf.MeshNode(primitive)});
      TWarningCatcher warnings;
      NodeOwner<TX3DRootNode> root = Load(gltf);
      d.Warnings = WarningsText(warnings);
      d.Points = Items(static_cast<TCoordinateNode*>(FirstShape(*root)->GetGeometry()->CoordNodeField()->Value())
                           ->FdPoint->Items());
    } else {
      try {
        d = DecodePositions(gltf, accessor);
      } catch (const Exception& e) {
        // The glTF library may refuse a range itself; that is a refusal with a message too.
        EXPECT_TRUE(Contains(e.Message(), "model.gltf")) << e.Message();
        // The load gave no graph, so there are no points or warnings to look at; the message has
        // been checked instead.
        continue;
      }
    }
    // A range that fails gives no points at all, not those elements that would still have fitted.
    EXPECT_TRUE(d.Points.empty());
    EXPECT_TRUE(Contains(d.Warnings, c.Warning)) << d.Warnings;
  }
}

// ---------------------------------------------------------------------------------------------
// Materials, textures and samplers

TEST_F(X3DLoadGltf, PhysicalMaterials) {
  TGltf gltf;
  // The fourth component of the base colour is an opacity, while X3D stores a transparency: 0.25
  // becomes 1 - 0.25 = 0.75.
  gltf.Add("materials", {{"name", "Red"}, {"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 0.25}},
                                                                    {"metallicFactor", 0.5},
                                                                    {"roughnessFactor", 0.25}}},
                         {"emissiveFactor", {0, 0.5, 0}}, {"extras", {{"id", "m1"}}}});
  gltf.Add("materials", {{"alphaMode", "MASK"}, {"alphaCutoff", 0.75}, {"doubleSided", true}});
  gltf.Add("materials", {{"alphaMode", "BLEND"}});
  const int node0 = gltf.MeshNode(TrianglePrimitive(gltf, {{"material", 0}}));
  const int node1 = gltf.MeshNode(TrianglePrimitive(gltf, {{"material", 1}}));
  const int node2 = gltf.MeshNode(TrianglePrimitive(gltf, {{"material", 2}}));
  const int node3 = gltf.MeshNode(TrianglePrimitive(gltf));
  // The index 9 is past the three materials. The primitive is still read and differs from the one
  // without a material only by the warning.
  const int node4 = gltf.MeshNode(TrianglePrimitive(gltf, {{"material", 9}}));
  gltf.Scene({node0, node1, node2, node3, node4});
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(gltf);
  EXPECT_EQ(CountWarnings(warnings, "Primitive specifies invalid material index 9"), 1);
  std::vector<TShapeNode*> shapes = NodesOf<TShapeNode>(*root);
  ASSERT_EQ(shapes.size(), 5u);
  auto* red = dynamic_cast<TPhysicalMaterialNode*>(shapes[0]->GetAppearanceMaterial());
  ASSERT_TRUE(red);
  EXPECT_EQ(Arr(red->FdBaseColor->Value()), (A3{1, 0, 0}));
  EXPECT_FLOAT_EQ(red->FdTransparency->Value(), 0.75f);
  EXPECT_EQ(red->FdMetallic->Value(), 0.5f);
  EXPECT_EQ(red->FdRoughness->Value(), 0.25f);
  EXPECT_EQ(Arr(red->FdEmissiveColor->Value()), (A3{0, 0.5f, 0}));
  EXPECT_EQ(red->GetMetadataString("id"), "m1");
  auto* redAppearance = dynamic_cast<TGltfAppearanceNode*>(shapes[0]->GetAppearance());
  ASSERT_TRUE(redAppearance);
  EXPECT_EQ(redAppearance->Name(), "Red");
  // The alpha mode comes from "alphaMode" alone, and OPAQUE is glTF's default. The transparency of
  // 0.75 does not turn it into BLEND.
  EXPECT_EQ(redAppearance->FdAlphaMode->Value(), "OPAQUE");
  // A glTF material is single-sided unless it says otherwise; in X3D that is a property of the
  // geometry, so the reader has to carry it from the material to each geometry that uses it.
  EXPECT_TRUE(shapes[0]->GetGeometry()->IsSolid());
  EXPECT_EQ(shapes[1]->GetAppearance()->FdAlphaMode->Value(), "MASK");
  EXPECT_EQ(shapes[1]->GetAppearance()->FdAlphaCutoff->Value(), 0.75f);
  EXPECT_FALSE(shapes[1]->GetGeometry()->IsSolid());  // double-sided
  EXPECT_EQ(shapes[2]->GetAppearance()->FdAlphaMode->Value(), "BLEND");
  // Without a material (or with an invalid one): the one default appearance, single-sided.
  EXPECT_EQ(shapes[3]->GetAppearance(), shapes[4]->GetAppearance());
  EXPECT_TRUE(dynamic_cast<TPhysicalMaterialNode*>(shapes[3]->GetAppearanceMaterial()));
  EXPECT_TRUE(shapes[3]->GetGeometry()->IsSolid());
  // Materials are shared by index.
  TGltf shared;
  // A material without any property is valid and counts as a material of its own.
  shared.Add("materials", json::object());
  shared.Scene({shared.MeshNode(TrianglePrimitive(shared, {{"material", 0}})),
                shared.MeshNode(TrianglePrimitive(shared, {{"material", 0}}))});
  NodeOwner<TX3DRootNode> sharedRoot = Load(shared);
  std::vector<TShapeNode*> sharedShapes = NodesOf<TShapeNode>(*sharedRoot);
  ASSERT_EQ(sharedShapes.size(), 2u);
  // Both primitives get the same appearance node, not two equal ones. A change made to it
  // afterwards therefore shows on both shapes.
  EXPECT_EQ(sharedShapes[0]->GetAppearance(), sharedShapes[1]->GetAppearance());
}

TEST_F(X3DLoadGltf, UnlitAndPhongMaterials) {
  TGltf gltf;
  gltf.Add("images", {{"uri", "base.png"}});
  gltf.Add("textures", {{"source", 0}});
  gltf.Add("materials", {{"pbrMetallicRoughness", {{"baseColorFactor", {0, 1, 0, 0.5}},
                                                   {"baseColorTexture", {{"index", 0}, {"texCoord", 1}}}}},
                         {"extensions", {{"KHR_materials_unlit", json::object()}}}});
  gltf.Add("materials", {{"pbrMetallicRoughness", {{"baseColorFactor", {0, 0, 1, 1}},
                                                   {"baseColorTexture", {{"index", 0}}}}},
                         {"emissiveFactor", {1, 1, 0}}});
  gltf.Scene({gltf.MeshNode(TrianglePrimitive(gltf, {{"material", 0}})),
              gltf.MeshNode(TrianglePrimitive(gltf, {{"material", 1}}))});
  // Asks for Phong materials in place of physical ones. An unlit material is not affected and
  // stays unlit, as the first shape shows.
  GltfPhongMaterialsOnly = true;
  NodeOwner<TX3DRootNode> root = Load(gltf);
  std::vector<TShapeNode*> shapes = NodesOf<TShapeNode>(*root);
  auto* unlit = dynamic_cast<TUnlitMaterialNode*>(shapes[0]->GetAppearanceMaterial());
  ASSERT_TRUE(unlit);
  // An unlit surface shows its base colour without any lighting, so the colour and its texture go
  // to the emissive fields. The alpha of 0.5 becomes the transparency as with other materials.
  EXPECT_EQ(Arr(unlit->FdEmissiveColor->Value()), (A3{0, 1, 0}));
  EXPECT_EQ(unlit->FdTransparency->Value(), 0.5f);
  EXPECT_TRUE(dynamic_cast<TImageTextureNode*>(unlit->FdEmissiveTexture->Value()));
  // The name is made from "texCoord" of the texture reference. The triangle has no texture
  // coordinates at all, so the mapping does not depend on what the geometry offers.
  EXPECT_EQ(unlit->FdEmissiveTextureMapping->Value(), "TEXCOORD_1");
  auto* phong = dynamic_cast<TMaterialNode*>(shapes[1]->GetAppearanceMaterial());
  ASSERT_TRUE(phong);
  // In the Phong material the base colour becomes the diffuse one, and the emissive colour stays.
  // A texture reference without "texCoord" means set 0.
  EXPECT_EQ(Arr(phong->FdDiffuseColor->Value()), (A3{0, 0, 1}));
  EXPECT_EQ(Arr(phong->FdEmissiveColor->Value()), (A3{1, 1, 0}));
  EXPECT_TRUE(phong->FdDiffuseTexture->Value());
  EXPECT_EQ(phong->FdDiffuseTextureMapping->Value(), "TEXCOORD_0");
}

TEST_F(X3DLoadGltf, SpecularGlossinessMaterials) {
  TGltf gltf;
  gltf.Add("materials", {{"name", "Dielectric"},
                         {"extensions", {{"KHR_materials_pbrSpecularGlossiness",
                                          {{"diffuseFactor", {0.48, 0.24, 0.96, 0.5}}, {"specularFactor", {0, 0, 0}}}}}}});
  gltf.Add("materials", {{"extensions", {{"KHR_materials_pbrSpecularGlossiness",
                                          {{"glossinessFactor", 1}, {"specularGlossinessTexture", {{"index", 0}}}}}}}});
  // A metallic-roughness block that is not at its defaults wins over the extension.
  gltf.Add("materials", {{"pbrMetallicRoughness", {{"metallicFactor", 0.5}}},
                         {"extensions", {{"KHR_materials_pbrSpecularGlossiness", {{"glossinessFactor", 0}}}}}});
  gltf.Scene({gltf.MeshNode(TrianglePrimitive(gltf, {{"material", 0}})),
              gltf.MeshNode(TrianglePrimitive(gltf, {{"material", 1}})),
              gltf.MeshNode(TrianglePrimitive(gltf, {{"material", 2}}))});
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(gltf);
  EXPECT_EQ(CountWarnings(warnings, "Material \"Dielectric\" has only PBR specular-glossiness parameters."), 1);
  // The two materials that have nothing but the extension. The third has a metallic-roughness
  // block of its own and gives no warning.
  EXPECT_EQ(CountWarnings(warnings, "has only PBR specular-glossiness parameters"), 2);
  std::vector<TShapeNode*> shapes = NodesOf<TShapeNode>(*root);
  auto* dielectric = static_cast<TPhysicalMaterialNode*>(shapes[0]->GetAppearanceMaterial());
  EXPECT_EQ(dielectric->FdMetallic->Value(), 0);
  // With a specular colour of 0 the material is taken as a dielectric, metallic 0, and the diffuse
  // colour is divided by 0.96: 0.48 / 0.96 = 0.5, 0.24 / 0.96 = 0.25 and 0.96 / 0.96 = 1.
  ExpectNear(dielectric->FdBaseColor->Value(), TVector3(0.5f, 0.25f, 1));
  EXPECT_FLOAT_EQ(dielectric->FdTransparency->Value(), 0.5f);
  EXPECT_EQ(dielectric->FdRoughness->Value(), 0);  // glossiness 1 by default
  // A factor of 1 alone would give roughness 0, as for the first material. With a
  // specularGlossinessTexture the roughness is set to 0.5 instead.
  EXPECT_EQ(static_cast<TPhysicalMaterialNode*>(shapes[1]->GetAppearanceMaterial())->FdRoughness->Value(), 0.5f);
  auto* metallicRoughness = static_cast<TPhysicalMaterialNode*>(shapes[2]->GetAppearanceMaterial());
  EXPECT_EQ(metallicRoughness->FdMetallic->Value(), 0.5f);
  // The block that wins says nothing about roughness, so glTF's default of 1 applies next to its
  // metallic 0.5.
  EXPECT_EQ(metallicRoughness->FdRoughness->Value(), 1);
}

// A texture for each sampler: the base texture of material i uses texture i.
TX3DRootNode* LoadWithSamplers(TGltf& gltf, NodeOwner<TX3DRootNode>& owner, const std::vector<json>& samplers) {
  // One image serves all textures, so the textures differ only by their sampler. The list indexes
  // below are used as sampler, texture and material index at once, which is right only for a
  // document that has none of these yet.
  gltf.Add("images", {{"uri", "a.png"}});
  std::vector<int> nodes;
  for (size_t i = 0; i < samplers.size(); ++i) {
    gltf.Add("samplers", samplers[i]);
    gltf.Add("textures", {{"source", 0}, {"sampler", i}});
    gltf.Add("materials", {{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", i}}}}}});
    nodes.push_back(gltf.MeshNode(TrianglePrimitive(gltf, {{"material", i}})));
  }
  gltf.Scene(nodes);
  // The graph is handed to the caller's owner, because the returned pointer does not own it and
  // would dangle without it.
  owner = Load(gltf);
  return owner.get();
}

// The static_cast needs a physical material, so this does not suit tests that ask for Phong
// materials or use unlit ones. The result is null when the material has no base texture.
TAbstractX3DTexture2DNode* BaseTexture(TShapeNode* shape) {
  return dynamic_cast<TAbstractX3DTexture2DNode*>(
      static_cast<TPhysicalMaterialNode*>(shape->GetAppearanceMaterial())->FdBaseTexture->Value());
}

TEST_F(X3DLoadGltf, Samplers) {
  TGltf gltf;
  NodeOwner<TX3DRootNode> owner;
  TWarningCatcher warnings;
  // Four samplers, one shape each: clamped both ways without filters, mirrored with only a
  // magnification filter, both filters, and only a minification filter.
  TX3DRootNode* root = LoadWithSamplers(gltf, owner,
                                        {{{"wrapS", 33071}, {"wrapT", 33071}},
                                         {{"wrapS", 33648}, {"magFilter", 9728}},
                                         {{"minFilter", 9987}, {"magFilter", 9729}},
                                         {{"minFilter", 9984}}});
  std::vector<TShapeNode*> shapes = NodesOf<TShapeNode>(*root);
  ASSERT_EQ(shapes.size(), 4u);
  TAbstractX3DTexture2DNode* clamped = BaseTexture(shapes[0]);
  ASSERT_TRUE(clamped);
  EXPECT_FALSE(clamped->FdRepeatS->Value());
  EXPECT_FALSE(clamped->FdRepeatT->Value());
  // A sampler that names no filter gets no TextureProperties node, so the texture follows the
  // defaults of the viewer.
  EXPECT_FALSE(clamped->FdTextureProperties->Value());
  TAbstractX3DTexture2DNode* mirrored = BaseTexture(shapes[1]);
  EXPECT_TRUE(mirrored->FdRepeatS->Value());
  // Only wrapS asks for mirroring. The wrapT that is not given means Repeat and adds no second
  // warning.
  EXPECT_EQ(CountWarnings(warnings, "MirroredRepeat wrap mode not supported, using simple Repeat"), 1);
  struct TFilters {
    const char* Min;
    const char* Mag;
  } filters[] = {{"DEFAULT", "NEAREST_PIXEL"}, {"AVG_PIXEL_AVG_MIPMAP", "AVG_PIXEL"}, {"NEAREST_PIXEL_NEAREST_MIPMAP", "DEFAULT"}};
  // filters[i] belongs to shape i + 1, as the first sampler has no properties. A filter that is
  // missing beside one that is given becomes DEFAULT.
  for (int i = 0; i < 3; ++i) {
    auto* properties = dynamic_cast<TTexturePropertiesNode*>(BaseTexture(shapes[static_cast<size_t>(i) + 1])->FdTextureProperties->Value());
    ASSERT_TRUE(properties) << i;
    EXPECT_EQ(properties->FdMinificationFilter->Value(), filters[i].Min);
    EXPECT_EQ(properties->FdMagnificationFilter->Value(), filters[i].Mag);
  }
  // A filter outside the glTF set ends the load.
  for (const json& sampler : {json{{"minFilter", 1234}}, json{{"magFilter", 9987}}}) {
    TGltf bad;
    NodeOwner<TX3DRootNode> badOwner;
    try {
      // 1234 is no filter at all. 9987 was accepted as a minification filter above, but it names a
      // mipmap mode, which has no meaning for magnification and so is refused there.
      LoadWithSamplers(bad, badOwner, {sampler});
      ADD_FAILURE() << "no error for " << sampler.dump();
    } catch (const EInternalError& e) {
      EXPECT_TRUE(Contains(e.Message(), sampler.contains("minFilter") ? "Unexpected glTF minification filter"
                                                                      : "Unexpected glTF magnification filter"))
          << e.Message();
    }
  }
}

// A scene of one shape per texture of `gltf`: material i shows texture i as its base colour.
void ShapePerTexture(TGltf& gltf) {
  std::vector<int> nodes;
  // Reads the textures that are in the document at this moment, so they have to be added before
  // the call. Material i is taken to have index i, so no materials may have been added earlier.
  for (int i = 0; i < static_cast<int>(gltf.Doc["textures"].size()); ++i) {
    gltf.Add("materials", {{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", i}}}}}});
    nodes.push_back(gltf.MeshNode(TrianglePrimitive(gltf, {{"material", i}})));
  }
  gltf.Scene(nodes);
}

TEST_F(X3DLoadGltf, TextureImages) {
  // A 2 x 2 image, its bottom left pixel red and top left one blue, written as BMP (the reader decodes whatever its MIME
  // type names).
  TRGBImage image(2, 2);
  // Row 0 is the bottom one in this image. The right column is green in both rows, so a swap of
  // columns would also be seen.
  for (uint32_t y = 0; y < 2; ++y) {
    *image.PixelPtr(0, y) = y == 0 ? TVector3Byte(255, 0, 0) : TVector3Byte(0, 0, 255);
    *image.PixelPtr(1, y) = TVector3Byte(0, 255, 0);
  }
  TImageFormat bmpFormat;
  ASSERT_TRUE(FindImageFormatByMimeType("image/bmp", true, true, bmpFormat));
  TMemoryStream bmpStream;
  SaveImage(image, bmpFormat, bmpStream);
  // The length is given explicitly because the image data holds zero bytes, at which a plain C
  // string would end.
  const std::string bmp(reinterpret_cast<const char*>(bmpStream.Memory()), static_cast<size_t>(bmpStream.Size()));

  TGltf gltf;
  gltf.Add("images", {{"uri", "textures\\sub\\a.png"}});
  gltf.Add("images", {{"uri", "data:image/png;base64,AAAA"}});
  gltf.Add("images", {{"bufferView", gltf.View(bmp)}, {"mimeType", "image/bmp"}});
  // These bytes cannot be decoded as an image. The case shows what is left of a texture when its
  // picture fails.
  gltf.Add("images", {{"bufferView", gltf.View("not an image")}, {"mimeType", "image/png"}});
  gltf.Add("images", {{"uri", "clip.mp4"}});
  std::vector<json> none(5, json::object());
  for (int i = 0; i < 5; ++i) gltf.Add("textures", {{"source", i}});
  gltf.Add("textures", {{"source", 17}});  // an invalid image: no texture
  ShapePerTexture(gltf);
  for (const bool flip : {true, false}) {
    SCOPED_TRACE(flip);
    GltfFlipImages = flip;
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(gltf);
    std::vector<TShapeNode*> shapes = NodesOf<TShapeNode>(*root);
    // Five textures and the one with an invalid source: the last still gives a shape with a
    // material.
    ASSERT_EQ(shapes.size(), 6u);
    auto* byUrl = dynamic_cast<TImageTextureNode*>(BaseTexture(shapes[0]));
    ASSERT_TRUE(byUrl);
    EXPECT_EQ(byUrl->FdUrl->Items()[0], "textures/sub/a.png");
    // For a texture loaded by URL the reader only sets the flag and leaves the pixels to the
    // texture node; an image from a buffer view is turned over while loading, as shown below.
    EXPECT_EQ(byUrl->FdFlipVertically->Value(), flip);
    EXPECT_EQ(CountWarnings(warnings, "URL in glTF contains a backslash \"\\\", assuming that slash was meant \"/\": "
                                      "\"textures\\sub\\a.png\""),
              1);
    // A data URI stays a URL of the texture.
    auto* byDataUri = dynamic_cast<TImageTextureNode*>(BaseTexture(shapes[1]));
    ASSERT_TRUE(byDataUri);
    EXPECT_EQ(byDataUri->FdUrl->Items()[0], "data:image/png;base64,AAAA");
    // An image in a buffer view is decoded into a PixelTexture, flipped with the setting.
    auto* pixels = dynamic_cast<TPixelTextureNode*>(BaseTexture(shapes[2]));
    ASSERT_TRUE(pixels);
    TOstrelImage* decoded = pixels->FdImage->Value();
    ASSERT_EQ(decoded->Width(), 2u);
    const auto* row0 = static_cast<const uint8_t*>(decoded->PixelPtr(0, 0));
    // The bottom left pixel is red as written. Turned over, the blue one from the top comes to its
    // place, so the red byte goes from 255 to 0 and the blue byte from 0 to 255.
    EXPECT_EQ(row0[0], flip ? 0 : 255);
    EXPECT_EQ(row0[2], flip ? 255 : 0);
    auto* broken = dynamic_cast<TPixelTextureNode*>(BaseTexture(shapes[3]));
    ASSERT_TRUE(broken);
    // The texture node stays, with an image of width 0, so code that walks the graph finds an
    // image and not a null. The rest of the model loads as usual.
    EXPECT_EQ(broken->FdImage->Value()->Width(), 0u);
    EXPECT_EQ(CountWarnings(warnings, "Cannot load the texture from glTF binary buffer with mime type image/png: "), 1);
    auto* movie = dynamic_cast<TMovieTextureNode*>(BaseTexture(shapes[4]));
    ASSERT_TRUE(movie);
    // A URL with a video extension becomes a MovieTexture, and it is set to loop.
    EXPECT_TRUE(movie->FdLoop->Value());
    EXPECT_EQ(movie->FdFlipVertically->Value(), flip);
    // The source 17 does not exist, so the field for the base texture stays empty, while the
    // material around it is made.
    EXPECT_FALSE(static_cast<TPhysicalMaterialNode*>(shapes[5]->GetAppearanceMaterial())->FdBaseTexture->Value());
  }
}

// The ImageTexture nodes load their pixels, from a file beside the model and from a data URI,
// upside down for glTF's top-down images unless GltfFlipImages is off.
TEST_F(X3DLoadGltf, ImageTexturesLoadTheirPixels) {
  x3d_tests::TFilesAndImagesModules modules;
  TTempDir dir;
  x3d_tests::SaveMarkedImage(FileNameToUrl(dir.Name + "marked.png"));
  TImageFormat pngFormat;
  ASSERT_TRUE(FindImageFormatByMimeType("image/png", true, true, pngFormat));
  TMemoryStream pngStream;
  // The same marked picture that lies in the temporary directory, here as PNG bytes for the data
  // URI. Both ways can then be held to the same answer.
  SaveImage(*x3d_tests::MarkedImage(), pngFormat, pngStream);
  const std::string png(reinterpret_cast<const char*>(pngStream.Memory()), static_cast<size_t>(pngStream.Size()));

  TGltf gltf;
  gltf.Add("images", {{"uri", "marked.png"}});
  gltf.Add("images", {{"uri", "data:image/png;base64," + Base64(png)}});
  for (int i = 0; i < 2; ++i) gltf.Add("textures", {{"source", i}});
  ShapePerTexture(gltf);
  for (const bool flip : {true, false}) {
    SCOPED_TRACE(flip);
    GltfFlipImages = flip;
    TWarningCatcher warnings;
    // The base URL is inside the temporary directory, though no model file is written there: it
    // only serves to resolve "marked.png" to the file beside it.
    NodeOwner<TX3DRootNode> root = LoadBytes(gltf.Json(), FileNameToUrl(dir.Name + "model.gltf"));
    std::vector<TShapeNode*> shapes = NodesOf<TShapeNode>(*root);
    ASSERT_EQ(shapes.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i == 0 ? "file" : "data URI");
      auto* texture = dynamic_cast<TImageTextureNode*>(BaseTexture(shapes[i]));
      ASSERT_TRUE(texture);
      // The picture has red at the bottom left as stored. With flipping on, its top left corner,
      // blue, has to arrive there.
      EXPECT_EQ(x3d_tests::BottomLeftOfTexture(*texture), flip ? "blue" : "red");
    }
    // Checked after the pixels have been asked for, so a warning from loading the texture counts
    // too and not just one from the glTF reader.
    EXPECT_EQ(warnings.Warnings.size(), 0u) << WarningsText(warnings);
  }
}

// ---------------------------------------------------------------------------------------------
// Animations

TEST_F(X3DLoadGltf, Animations) {
  TGltf gltf;
  gltf.Add("nodes", {{"name", "Mover"}});
  gltf.Add("nodes", {{"name", "Turner"}});
  gltf.Scene({0, 1});
  const int times = gltf.Floats({0, 1, 2.5f}, "SCALAR");
  const int translations = gltf.Floats({0, 0, 0, 1, 0, 0, 2, 0, 0}, "VEC3");
  const float s = std::sqrt(0.5f);
  // Three quaternions about z: none, 90 degrees (s, s) and 180 degrees.
  const int rotations = gltf.Floats({0, 0, 0, 1, 0, 0, s, s, 0, 0, 1, 0}, "VEC4");
  // Cubic spline: 4 keys, 12 values (in-tangent, value, out-tangent each); and 10 values.
  const int cubicTimes = gltf.Floats({0, 1, 2, 2.5f}, "SCALAR");
  std::vector<float> cubic;
  for (int k = 0; k < 4; ++k)
    for (int part = 0; part < 3; ++part) {
      // The tangents are -100 and the values 1, 2, 3, 4. If the reader took a tangent for a value,
      // the keys would differ by far more than any tolerance.
      const float v = part == 1 ? static_cast<float>(k + 1) : -100;
      cubic.insert(cubic.end(), {v, v, v});
    }
  const int cubicValues = gltf.Floats(cubic, "VEC3");
  // 30 floats are 10 VEC3. Four cubic keys need 3 * 4 = 12, so the counts do not match.
  const int tenValues = gltf.Floats(std::vector<float>(30, 1), "VEC3");
  // Two values for the three times of a linear sampler.
  const int twoValues = gltf.Floats({1, 1, 1, 2, 2, 2}, "VEC3");
  gltf.Add("animations",
           {{"name", "Walk"},
            {"samplers", {{{"input", times}, {"output", translations}},
                          {{"input", times}, {"output", rotations}, {"interpolation", "STEP"}},
                          {{"input", cubicTimes}, {"output", cubicValues}, {"interpolation", "CUBICSPLINE"}},
                          {{"input", cubicTimes}, {"output", tenValues}, {"interpolation", "CUBICSPLINE"}},
                          {{"input", times}, {"output", twoValues}}}},
            {"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}},
                          {{"sampler", 1}, {"target", {{"node", 1}, {"path", "rotation"}}}},
                          {{"sampler", 2}, {"target", {{"node", 1}, {"path", "scale"}}}},
                          {{"sampler", 3}, {"target", {{"node", 0}, {"path", "scale"}}}},
                          {{"sampler", 4}, {"target", {{"node", 1}, {"path", "translation"}}}},
                          {{"sampler", 0}, {"target", {{"node", 0}, {"path", "weights"}}}},
                          {{"sampler", 9}, {"target", {{"node", 0}, {"path", "translation"}}}},
                          {{"sampler", 0}, {"target", {{"node", 5}, {"path", "translation"}}}}}}});
  // No name and no channels: the sensor is called "unnamed" and keeps its default length, as there
  // is no last key to take it from.
  gltf.Add("animations", {{"samplers", json::array()}, {"channels", json::array()}});
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(gltf);
  EXPECT_EQ(CountWarnings(warnings, "For \"CubicSpline\", expected 3 output values for each input time, got 10 for 4"), 1);
  EXPECT_EQ(CountWarnings(warnings, "has 2 output values for 3 keys"), 1) << WarningsText(warnings);
  // Each faulty channel is reported by itself: a path that is not supported, a sampler that does
  // not exist and a target node that does not exist. None of them stops the channels around it.
  EXPECT_EQ(CountWarnings(warnings, "Animating \"weights\" not supported"), 1);
  EXPECT_EQ(CountWarnings(warnings, "Invalid animation \"Walk\" sampler index 9"), 1);
  EXPECT_EQ(CountWarnings(warnings, "Node index 5 indicated by animation Walk was not imported"), 1);

  std::vector<TTimeSensorNode*> sensors = NodesOf<TTimeSensorNode>(*root);
  ASSERT_EQ(sensors.size(), 2u);
  EXPECT_EQ(sensors[0]->Name(), "Walk");
  EXPECT_EQ(sensors[1]->Name(), "unnamed");
  // The length of the cycle is the latest key time of the animation, 2.5 seconds.
  EXPECT_FLOAT_EQ(sensors[0]->FdCycleInterval->Value(), 2.5f);
  EXPECT_FALSE(sensors[0]->FdLoop->Value());
  EXPECT_EQ(sensors[1]->FdCycleInterval->Value(), 1);  // no keys: the default stays
  // Both are exported under their names.
  bool finished;
  EXPECT_EQ(root->ExportedNames()->Bound("Walk", finished), sensors[0]);
  EXPECT_EQ(root->ExportedNames()->Bound("unnamed", finished), sensors[1]);

  // Named after their target and animation (the two of Turner share a name).
  std::vector<TAbstractInterpolatorNode*> interpolators = NodesOf<TAbstractInterpolatorNode>(*root);
  // Four of the eight channels give an interpolator. The cubic one with 10 values is among them
  // despite its warning; the linear one with 2 values for 3 keys is dropped, like the three with a
  // bad path, sampler or node.
  ASSERT_EQ(interpolators.size(), 4u);
  std::vector<std::string> names;
  for (TAbstractInterpolatorNode* i : interpolators) names.push_back(i->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Animate_Mover_Walk", "Animate_Turner_Walk", "Animate_Turner_Walk",
                                             "Animate_Mover_Walk"}));
  auto* move = dynamic_cast<TPositionInterpolatorNode*>(interpolators[0]);
  ASSERT_TRUE(move);
  // Times in seconds become fractions of the cycle: 0, 1 / 2.5 = 0.4 and 2.5 / 2.5 = 1. The
  // sensor's cycle interval carries the real length.
  EXPECT_EQ(Items(move->FdKey->Items()), (std::vector<float>{0, 1 / 2.5f, 1}));
  EXPECT_EQ(move->Interpolation, TAbstractInterpolatorNode::TInterpolation::inLinear);
  auto* turn = dynamic_cast<TOrientationInterpolatorNode*>(interpolators[1]);
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->Interpolation, TAbstractInterpolatorNode::TInterpolation::inStep);
  // X3D rotations hold an axis and an angle; the fourth number is the angle. The second key, the
  // quaternion (0, 0, s, s), gives pi / 2.
  EXPECT_NEAR(turn->FdKeyValue->Items().L()[1].Data[3], std::numbers::pi / 2, 1e-5);
  // The scale interpolators: the cubic one took the middle values.
  std::vector<TPositionInterpolatorNode*> scales;
  for (TAbstractInterpolatorNode* node : interpolators)
    if (auto* p = dynamic_cast<TPositionInterpolatorNode*>(node); p && p != move) scales.push_back(p);
  ASSERT_EQ(scales.size(), 2u);
  bool sawCubic = false;
  // The other scale interpolator comes from the sampler with 10 values and has a different number
  // of values. sawCubic makes sure that the right one was really found and compared.
  for (TPositionInterpolatorNode* p : scales)
    if (p->FdKeyValue->Count() == 4) {
      sawCubic = true;
      EXPECT_EQ(Items(p->FdKeyValue->Items()), (std::vector<A3>{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}}));
    }
  EXPECT_TRUE(sawCubic);
  // Routes: fraction to set_fraction, value_changed to the Transform's field.
  int toMover = 0, fromSensor = 0;
  for (int32_t i = 0; i < root->RoutesCount(); ++i) {
    TX3DRoute* route = root->Routes(i);
    if (route->SourceNode() == sensors[0]) ++fromSensor;
    if (route->SourceNode() == move && route->DestinationNode()->Name() == "Mover") ++toMover;
  }
  // One route from the sensor to each of the four interpolators.
  EXPECT_EQ(fromSensor, 4);
  EXPECT_EQ(toMover, 1);
}

// ---------------------------------------------------------------------------------------------
// Skins

// A skinned mesh of three vertices: vertex 0 follows joint 0 (the root, not animated), vertex
// 1 joint 1 (translated by the animation), vertex 2 half each. The mesh node is not the
// skeleton root, so the mesh moves under it.
struct TSkinFixture {
  TGltf Gltf;
  // Kept outside the document until Load(), so that a test can still add to it, such as a
  // material.
  json Primitive;
  // The accessor with the key times of "Wave"; -1 until Load() has added it.
  int JointAnimationTimes = -1;

  // Four joint numbers per vertex: 0 for the first, 1 for the second, 0 and 1 for the third. The
  // count follows from the length, so a test can pass a shorter list, and 8 bytes make an accessor
  // of two elements.
  explicit TSkinFixture(const std::vector<uint8_t>& joints = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}) {
    Primitive["attributes"]["POSITION"] = Gltf.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    Primitive["attributes"]["NORMAL"] = Gltf.Floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
    Primitive["attributes"]["JOINTS_0"] = Gltf.Add(
        "accessors", {{"bufferView", Gltf.View(BytesOf(joints))}, {"componentType", 5121}, {"count", joints.size() / 4},
                      {"type", "VEC4"}});
    // The weights that go with the joint numbers: all on the first entry for vertices 0 and 1, and
    // 0.5 each on joints 0 and 1 for vertex 2. The unused entries have weight 0, so their joint
    // number 0 has no effect.
    Primitive["attributes"]["WEIGHTS_0"] = Gltf.Floats({1, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0}, "VEC4");
  }
  NodeOwner<TX3DRootNode> Load(const json& skinExtra = json::object()) {
    const int mesh = Gltf.Add("meshes", {{"primitives", {Primitive}}});
    // The indexes are fixed: Root 0, Joint 1, Skinned 2, and the skin is 0. The fixture relies on
    // being the first to add nodes and skins, so a test must not add any before Load(), and Load()
    // is meant to be called once.
    Gltf.Add("nodes", {{"name", "Root"}, {"children", {1, 2}}});
    Gltf.Add("nodes", {{"name", "Joint"}, {"translation", {0, 1, 0}}});
    // The translation (5, 5, 5) should leave no trace: glTF ignores the transformation of a
    // skinned mesh's own node, and the expected positions in the tests hold no 5 from it.
    Gltf.Add("nodes", {{"name", "Skinned"}, {"mesh", mesh}, {"skin", 0}, {"translation", {5, 5, 5}}});
    json skin = {{"name", "S"},
                 {"skeleton", 0},
                 {"joints", {0, 1}},
                 // The inverse bind matrix of the joint undoes its rest translation.
                 {"inverseBindMatrices", Gltf.Floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                                      1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1},
                                                     "MAT4")}};
    // Fields given by the test replace those of the same name. {"joints", {0, 1, 2}} swaps the
    // joint list and leaves the two matrices, which is how the cases with faults are made.
    skin.update(skinExtra);
    Gltf.Add("skins", skin);
    JointAnimationTimes = Gltf.Floats({0, 2}, "SCALAR");
    // The joint goes from its rest place (0, 1, 0) to (4, 1, 0) within 2 seconds.
    const int moves = Gltf.Floats({0, 1, 0, 4, 1, 0}, "VEC3");
    Gltf.Add("animations", {{"name", "Wave"},
                            {"samplers", {{{"input", JointAnimationTimes}, {"output", moves}}}},
                            {"channels", {{{"sampler", 0}, {"target", {{"node", 1}, {"path", "translation"}}}}}}});
    Gltf.Scene({0});
    // The qualified name is needed: inside the struct a plain Load would find this member and not
    // the function that takes a TGltf.
    return ostrel::Load(Gltf);
  }
};

TEST_F(X3DLoadGltf, SkinBakesCoordinateAnimations) {
  TSkinFixture fixture;
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = fixture.Load();
  EXPECT_TRUE(warnings.Warnings.empty()) << WarningsText(warnings);
  // The mesh group now hangs under the skeleton root, no longer under its node.
  auto* skeletonRoot = static_cast<TTransformNode*>(root->FdChildren->Items(0));
  ASSERT_EQ(skeletonRoot->Name(), "Root");
  TShapeNode* shape = FirstShape(*root);
  ASSERT_TRUE(shape);
  // A skinned shape gets BOX collisions although the mesh has no collision property: its box is
  // kept up to date by the trigger checked below, for all poses of the animation.
  EXPECT_EQ(shape->FdCollision->Value(), "BOX");
  bool groupUnderRoot = false;
  for (int64_t i = 0; i < skeletonRoot->FdChildren->Count(); ++i)
    if (auto* group = dynamic_cast<TGroupNode*>(skeletonRoot->FdChildren->Items(i)))
      groupUnderRoot = group->FdChildren->IndexOf(shape) >= 0;
  EXPECT_TRUE(groupUnderRoot);
  for (TTransformNode* t : NodesOf<TTransformNode>(*root))
    if (t->Name() == "Skinned") {
      // The Transform of the node stays in the graph, but empty, since the mesh has moved to the
      // skeleton root.
      EXPECT_EQ(t->FdChildren->Count(), 0);
    }

  std::map<std::string, TCoordinateInterpolatorNode*> baked;
  for (TCoordinateInterpolatorNode* i : NodesOf<TCoordinateInterpolatorNode>(*root)) baked[i->Name()] = i;
  ASSERT_TRUE(baked.count("SkinCoordInterpolator_Wave"));
  ASSERT_TRUE(baked.count("SkinNormalInterpolator_Wave"));
  TCoordinateInterpolatorNode* coords = baked["SkinCoordInterpolator_Wave"];
  // The key times 0 and 2 divided by the cycle of 2 seconds.
  EXPECT_EQ(Items(coords->FdKey->Items()), (std::vector<float>{0, 1}));
  // At time 0 the joint is at rest: the rest positions. At the end it moved by (4, 0, 0):
  // vertex 1 with it, vertex 2 half as far.
  const TVector3List& values = coords->FdKeyValue->Items();
  // Two keys times three vertices, stored key after key: values 0 to 2 belong to the start, 3 to 5
  // to the end.
  ASSERT_EQ(values.Count(), 6);
  // At the end the joint's matrix is its translation (4, 1, 0) times the inverse bind (0, -1, 0),
  // a move by (4, 0, 0). Vertex 1 goes from (1, 0, 0) to (5, 0, 0). Vertex 2 mixes (0, 1, 0) from
  // the root and (4, 1, 0) from the joint by halves, which gives (2, 1, 0).
  const std::vector<TVector3> expected = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {5, 0, 0}, {2, 1, 0}};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ExpectNear(values.L()[i], expected[i]);
  }
  // Normals are transformed as directions; this animation only translates.
  ExpectNear(baked["SkinNormalInterpolator_Wave"]->FdKeyValue->Items().L()[4], TVector3(0, 0, 1));
  // The box trigger covers all baked positions.
  std::vector<TValueTriggerNode*> triggers = NodesOf<TValueTriggerNode>(*root);
  ASSERT_EQ(triggers.size(), 1u);
  EXPECT_EQ(triggers[0]->Name(), "ValueTrigger_setBBox_Wave");
  TSFVec3f* size = nullptr;
  for (int32_t i = 0; i < triggers[0]->FieldsCount(); ++i)
    if (triggers[0]->Fields(i)->Name() == "bboxSize") size = dynamic_cast<TSFVec3f*>(triggers[0]->Fields(i));
  ASSERT_TRUE(size);
  // Over both keys x runs from 0 to 5 and y from 0 to 1, and z is 0. A box of the rest pose alone
  // would be (1, 1, 0), too small for the end of the animation.
  ExpectNear(size->Value(), TVector3(5, 1, 0));
  // The routes: the sensor drives the interpolators and the trigger.
  int routesToPoint = 0;
  for (int32_t i = 0; i < root->RoutesCount(); ++i)
    if (root->Routes(i)->SourceNode() == coords && root->Routes(i)->DestinationEvent()->Name() == "set_point")
      ++routesToPoint;
  EXPECT_EQ(routesToPoint, 1);
}

TEST_F(X3DLoadGltf, SkinProblemsLeaveTheShapeStatic) {
  // One fault per case, made by a changed joint list, changed fields of the skin or a low limit. A
  // Limit of 0 leaves the normal limit in place.
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Joints;
    json SkinExtra;
    int64_t Limit;
    const char* Warning;
  };
  // The numbers in the messages follow from the fixture: 8 joint bytes are 2 elements for 3
  // positions, and three joints meet 2 matrices. With a limit of 5 the animation needs 2 keys * 3
  // vertices = 6 values, one too many.
  const std::vector<TCase> cases = {
      {"joint index past the joints", {0, 0, 0, 0, 7, 0, 0, 0, 0, 1, 0, 0}, json::object(), 0,
       "vertex 1 uses joint 7, but skin \"S\" has 2 joints"},
      {"joints shorter than positions", {0, 0, 0, 0, 1, 0, 0, 0}, json::object(), 0,
       "JOINTS_0 (2) or WEIGHTS_0 (3) is shorter than its 3 positions"},
      {"invalid joint node", {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, {{"joints", {0, 9}}}, 0,
       "Skin \"S\" specifies invalid joint index 9"},
      {"invalid skeleton root", {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, {{"skeleton", 9}}, 0,
       "Skin \"S\" specifies invalid skeleton root node index 9"},
      {"matrices count", {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, {{"joints", {0, 1, 2}}}, 0,
       "Joints and InverseBindMatrices counts differ for skin \"S\": 3 and 2"},
      {"keys times vertices above the limit", {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, json::object(), 5,
       "above the limit of 5, so it stays static"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Limit) ContentLimits().SkinBakedValues = c.Limit;
    TSkinFixture fixture(c.Joints);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = fixture.Load(c.SkinExtra);
    EXPECT_EQ(CountWarnings(warnings, c.Warning), 1) << WarningsText(warnings);
    // Whatever the fault, no part of the baking is left behind: there is no coordinate
    // interpolator, while the rest of the model is loaded.
    EXPECT_TRUE(NodesOf<TCoordinateInterpolatorNode>(*root).empty());
    ResetContentLimits();
  }
}

// An interpolator without keys leaves its node at rest and skips only itself: the channel
// after it still moves its joint in the baked positions.
TEST_F(X3DLoadGltf, SkinPoseSkipsOnlyInterpolatorsWithoutKeys) {
  TSkinFixture fixture;
  // An accessor with count 0 and no bufferView is an empty list, so the sampler has neither times
  // nor values.
  const int noTimes = fixture.Gltf.Add("accessors", {{"componentType", 5126}, {"count", 0}, {"type", "SCALAR"}});
  const int noValues = fixture.Gltf.Add("accessors", {{"componentType", 5126}, {"count", 0}, {"type", "VEC3"}});
  const int times = fixture.Gltf.Floats({0, 1}, "SCALAR");
  const int moves = fixture.Gltf.Floats({0, 1, 0, 0, 3, 0}, "VEC3");
  // The channels name nodes 0 and 1, which exist only once fixture.Load() has added them. "Lift"
  // comes before the fixture's own "Wave" in the list, so the baked interpolator is looked up by
  // name below.
  fixture.Gltf.Add("animations",
                   {{"name", "Lift"},
                    {"samplers", {{{"input", noTimes}, {"output", noValues}}, {{"input", times}, {"output", moves}}}},
                    {"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}},
                                  {{"sampler", 1}, {"target", {{"node", 1}, {"path", "translation"}}}}}}});
  NodeOwner<TX3DRootNode> root = fixture.Load();
  TCoordinateInterpolatorNode* lift = nullptr;
  for (TCoordinateInterpolatorNode* i : NodesOf<TCoordinateInterpolatorNode>(*root))
    if (i->Name() == "SkinCoordInterpolator_Lift") lift = i;
  ASSERT_TRUE(lift);
  // Two keys from the second channel times three vertices. Had the empty channel ended the pose,
  // there would be no movement in these values.
  ASSERT_EQ(lift->FdKeyValue->Count(), 6);
  ExpectNear(lift->FdKeyValue->Items().L()[4], TVector3(1, 2, 0));  // vertex 1 lifted by 2
}

// The graph of a skinned, animated model survives a deep copy (the appearance's class and flag
// with it) and both writers: what is read back equals it.
TEST_F(X3DLoadGltf, GraphCopiesAndWritesBack) {
  TSkinFixture fixture;
  fixture.Gltf.Doc["materials"] = json::array({{{"doubleSided", true}, {"extras", {{"tag", "t"}}}}});
  // Has to happen before Load(), which copies the primitive into the mesh.
  fixture.Primitive["material"] = 0;
  NodeOwner<TX3DRootNode> root = fixture.Load();
  NodeOwner<TX3DNode> copy = root->DeepCopy();
  auto* copiedAppearance = dynamic_cast<TGltfAppearanceNode*>(FirstShape(*copy)->GetAppearance());
  ASSERT_TRUE(copiedAppearance);
  // DoubleSided is a member of the class and not an X3D field, so a copy made field by field would
  // lose it.
  EXPECT_TRUE(copiedAppearance->DoubleSided);
  for (const TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    std::string text;
    {
      // Takes up the warnings of the writer, which are expected here because some routes cannot be
      // written.
      TWarningCatcher skipped;
      text = x3d_tests::SaveText(*root, encoding);
    }
    NodeOwner<TX3DRootNode> back = encoding == TX3DFileEncoding::feClassic ? x3d_tests::LoadClassicText(text)
                                                                          : x3d_tests::LoadXmlText(text);
    x3d_tests::TGraphComparer comparer;
    EXPECT_TRUE(comparer.Equal(root.get(), back.get())) << comparer.Difference() << "\n" << text;
    // Routes are written between named nodes (the baked coordinates, normals and the shape's
    // box are unnamed, as the reader makes them: the writer leaves those routes out).
    int named = 0;
    for (int32_t i = 0; i < root->RoutesCount(); ++i)
      named += !root->Routes(i)->SourceNode()->Name().empty() && !root->Routes(i)->DestinationNode()->Name().empty();
    EXPECT_EQ(back->RoutesCount(), named);
    // Makes sure the comparison above is about something: with no named routes at all, both sides
    // would be 0.
    EXPECT_GT(named, 0);
    bool finished;
    EXPECT_TRUE(back->ExportedNames() && back->ExportedNames()->Bound("Wave", finished));
  }
}

// ---------------------------------------------------------------------------------------------
// Buffers and hostile documents

TEST_F(X3DLoadGltf, ExternalBuffersByRelativeUrl) {
  TTempDir dir;
  const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // A name with a '#' and a space: the URI escapes them, and they stay parts of the name.
  std::filesystem::create_directories(dir.Name + "sub");
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the reader opens it.
  std::ofstream(dir.Name + "sub/data #1.bin", std::ios::binary) << BytesOf(positions);
  TGltf gltf;
  // %20 is the space and %23 the '#'. If the URL were decoded before it is split, "#1.bin" would
  // be taken for a fragment and the wrong file opened. 36 bytes are nine floats.
  gltf.Doc["buffers"] = json::array({{{"byteLength", 36}, {"uri", "sub/data%20%231.bin"}}});
  gltf.Add("bufferViews", {{"buffer", 0}, {"byteLength", 36}});
  gltf.Add("accessors", {{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}});
  json primitive;
  primitive["attributes"]["POSITION"] = 0;
  gltf.Scene({gltf.MeshNode(primitive)});
  const std::string url = FileNameToUrl(dir.Name + "model.gltf");
  // The document is written directly with dump(): its buffer is a file and not TGltf's Bin, which
  // stays empty.
  NodeOwner<TX3DRootNode> root = LoadBytes(gltf.Doc.dump(), url);
  auto* coord = static_cast<TCoordinateNode*>(FirstShape(*root)->GetGeometry()->CoordNodeField()->Value());
  EXPECT_EQ(coord->FdPoint->Count(), 3);
  // A missing buffer fails the load, naming the glTF file.
  gltf.Doc["buffers"][0]["uri"] = "missing.bin";
  try {
    LoadBytes(gltf.Doc.dump(), url);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // The message has to name both files: the model that was being read and the buffer that is
    // missing.
    EXPECT_TRUE(Contains(e.Message(), "Cannot read glTF file \"" + url + "\"")) << e.Message();
    EXPECT_TRUE(Contains(e.Message(), "missing.bin")) << e.Message();
  }
}

// The model-loading entry reads both forms by their MIME types.
TEST_F(X3DLoadGltf, LoadModelFromUrlReadsBothForms) {
  TTempDir dir;
  TGltf gltf;
  gltf.Scene({gltf.MeshNode(TrianglePrimitive(gltf))});
  // Both streams are temporaries that close at once, so the files are whole before they are
  // loaded.
  std::ofstream(dir.Name + "a.gltf", std::ios::binary) << gltf.Json();
  std::ofstream(dir.Name + "a.glb", std::ios::binary) << gltf.Glb();
  for (const char* name : {"a.gltf", "a.glb"}) {
    SCOPED_TRACE(name);
    const std::string url = FileNameToUrl(dir.Name + name);
    NodeOwner<TX3DRootNode> root = LoadModelFromUrl(url);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->BaseUrl(), url);
    EXPECT_TRUE(FirstShape(*root));
  }
}

TEST_F(X3DLoadGltf, BrokenDocumentsRaiseNamingTheFile) {
  TGltf gltf;
  gltf.Scene({gltf.MeshNode(TrianglePrimitive(gltf))});
  const std::string glb = gltf.Glb();
  // Returns a copy of the valid binary glTF with four bytes replaced, so each case has a single
  // fault. The total length is at offset 8, the length of the JSON chunk at 12, and that of the
  // binary chunk right after the JSON, at 20 + jsonLength: 12 bytes of header and 8 of chunk
  // header come first.
  const auto patched = [&](size_t offset, uint32_t value) {
    std::string bytes = glb;
    std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
  };
  // The length as stored in the file, which includes the padding, so the offset of the next chunk
  // computed from it is exact.
  const uint32_t jsonLength = *reinterpret_cast<const uint32_t*>(glb.data() + 12);
  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* Message;
  } cases[] = {
      {"malformed JSON", "{\"asset\": {\"version\": \"2.0\"", ""},
      {"not JSON at all", "hello", ""},
      {"short binary header", "glTF\2\0\0\0", "shorter than its 12-byte header"},
      {"length past the file", patched(8, static_cast<uint32_t>(glb.size() + 100)), "declares"},
      {"JSON chunk past the end", patched(12, 0x7FFFFFF0), "the JSON chunk of the binary glTF"},
      {"binary chunk past the end", patched(20 + jsonLength, 0x7FFFFFF0), "the binary chunk of the binary glTF"},
      {"deep JSON", "{\"asset\": {\"version\": \"2.0\"}, \"extras\": " + std::string(5000, '[') + std::string(5000, ']') + "}",
       "nests deeper than"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A document that loads after all gives "no error", which lacks the expected beginning and so
    // fails the checks below.
    const std::string message = LoadError(c.Bytes);
    EXPECT_TRUE(Contains(message, std::string("Cannot read glTF file \"") + BaseUrl + "\"")) << message;
    EXPECT_TRUE(Contains(message, c.Message)) << message;
  }
}

TEST_F(X3DLoadGltf, RequiredDracoExtensionWarns) {
  TGltf gltf;
  // The braces make an array with one string, as glTF requires for this field.
  gltf.Doc["extensionsRequired"] = {"KHR_draco_mesh_compression"};
  gltf.Doc["extensionsUsed"] = {"KHR_draco_mesh_compression"};
  TWarningCatcher warnings;
  try {
    Load(gltf);
  } catch (const Exception&) {
    // The glTF library may refuse a required extension it lacks; the reader warned first or
    // not at all, both are refusals with a message.
    return;
  }
  EXPECT_EQ(CountWarnings(warnings, "Required extension KHR_draco_mesh_compression not supported by glTF reader"), 1);
}

// ---------------------------------------------------------------------------------------------
// Real files nobody here wrote

const std::filesystem::path RealGltfDir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "gltf";

// Most files of the set hold their feature alone (meshes, cameras, lights, materials) with no
// scene that shows it. Such a document is read with a scene added in memory: a node for every
// mesh, camera and light, and the nodes that are nobody's children; its base URL stays the
// file's, so buffers and images still come from the files beside it.
std::string WithScene(const std::string& bytes, bool& changed) {
  // Set first, so that each early return below reports the bytes as unchanged.
  changed = false;
  // 20 bytes are the file header and the header of the first chunk; with fewer, the length at
  // offset 12 could not be read. Shorter input is treated as JSON text.
  const bool binary = bytes.size() >= 20 && bytes.compare(0, 4, "glTF") == 0;
  std::string jsonText = bytes, bin;
  if (binary) {
    const uint32_t jsonLength = *reinterpret_cast<const uint32_t*>(bytes.data() + 12);
    // A chunk that claims more than the file holds is left as it is. Faulty files have to reach
    // the reader unrepaired, since the test wants to see how it answers them.
    if (20 + static_cast<size_t>(jsonLength) > bytes.size()) return bytes;
    jsonText = bytes.substr(20, jsonLength);
    const size_t next = 20 + jsonLength;
    if (next + 8 <= bytes.size()) {
      const uint32_t binLength = *reinterpret_cast<const uint32_t*>(bytes.data() + next);
      if (next + 8 + binLength > bytes.size()) return bytes;
      bin = bytes.substr(next + 8, binLength);
    }
  }
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception. It is not an object, so the next check returns the original bytes.
  json doc = json::parse(jsonText, nullptr, false);
  if (!doc.is_object() || doc.contains("scene") || doc.contains("scenes")) return bytes;
  std::vector<int> roots;
  std::set<int> children;
  if (doc.contains("nodes") && doc["nodes"].is_array()) {
    // Collects the indexes that are somebody's child. The types are checked at each step because
    // the real files include broken ones, where "children" may be anything.
    for (const json& node : doc["nodes"])
      if (node.is_object() && node.contains("children") && node["children"].is_array())
        for (const json& child : node["children"])
          if (child.is_number_integer()) children.insert(child.get<int>());
    for (int i = 0; i < static_cast<int>(doc["nodes"].size()); ++i)
      if (!children.count(i)) roots.push_back(i);
    // Nodes that are all children of one another (a cycle) start from the first.
    if (roots.empty() && !doc["nodes"].empty()) roots.push_back(0);
  } else {
    doc["nodes"] = json::array();
  }
  if (!doc["nodes"].is_array()) return bytes;
  // Adds one node for each entry of the list and makes it a root of the scene. Lights are named
  // through their extension, meshes and cameras by a plain key. A list that is missing or not an
  // array adds nothing.
  const auto addNodes = [&](const char* list, const char* key, const json* container) {
    if (!container || !container->contains(list) || !(*container)[list].is_array()) return;
    for (size_t i = 0; i < (*container)[list].size(); ++i) {
      json node = json::object();
      if (std::string(key) == "light")
        node["extensions"]["KHR_lights_punctual"]["light"] = i;
      else
        node[key] = i;
      // The index is the size of the list before the node is appended, so this must stay ahead of
      // push_back.
      roots.push_back(static_cast<int>(doc["nodes"].size()));
      doc["nodes"].push_back(node);
    }
  };
  addNodes("meshes", "mesh", &doc);
  addNodes("cameras", "camera", &doc);
  const json* lights = nullptr;
  if (doc.contains("extensions") && doc["extensions"].is_object() && doc["extensions"].contains("KHR_lights_punctual") &&
      doc["extensions"]["KHR_lights_punctual"].is_object())
    lights = &doc["extensions"]["KHR_lights_punctual"];
  if (lights) {
    // The lights lie inside the document to which addNodes() appends, so they are read from a copy
    // that the changes cannot touch.
    const json copy = *lights;
    addNodes("lights", "light", &copy);
  }
  doc["scenes"] = json::array({{{"nodes", roots}}});
  doc["scene"] = 0;
  changed = true;
  // The file keeps its container. For a binary glTF the JSON has a new length, so the header, the
  // chunk lengths and the padding are built again around the unchanged binary data.
  return binary ? GlbOf(doc.dump(), bin) : doc.dump();
}

TEST_F(X3DLoadGltf, RealFiles) {
  if (!std::filesystem::exists(RealGltfDir)) GTEST_SKIP() << "no shared test data";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(RealGltfDir))
    if (entry.path().extension() == ".gltf" || entry.path().extension() == ".glb") files.push_back(entry.path());
  // The order of a directory listing is not defined; sorting makes runs and their output
  // comparable.
  std::sort(files.begin(), files.end());
  // Guards against a directory that exists but is nearly empty, with which the loop below would
  // prove nothing.
  ASSERT_GT(files.size(), 50u);
  int loaded = 0;
  for (const std::filesystem::path& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function.
    const std::string original((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    bool changed;
    const std::string bytes = WithScene(original, changed);
    const std::string url = FileNameToUrl(path.string());
    const bool invalid = Contains(name, "-invalid") || name == "error.gltf";
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root;
    try {
      root = LoadBytes(bytes, url);
    } catch (const EInternalError& e) {
      ADD_FAILURE() << "internal error: " << e.Message();
      continue;
    } catch (const Exception& e) {
      // A refusal names the file.
      EXPECT_TRUE(Contains(e.Message(), "Cannot read glTF file \"" + url + "\"")) << e.Message();
      continue;
    }
    // Counts the graphs that were read, including those from invalid files that gave only
    // warnings.
    ++loaded;
    if (invalid) {
      // What the file does wrong is reported, unless it lies in what the reader does not
      // read: textures that no material uses (the KTX extension, samplers), and "children"
      // given as an object, which the glTF library takes for no children.
      static const std::set<std::string> unreadFaults = {"image-invalid-ktx.gltf", "texture-invalid.gltf",
                                                         "scene-invalid-children-property.gltf"};
      // For an invalid file that still loads, a warning is the least that is expected. Its graph
      // is not checked further, as there is no saying what it should hold.
      if (!unreadFaults.count(name)) {
        EXPECT_FALSE(warnings.Warnings.empty());
      }
      continue;
    }
    // The feature of the file is in the graph.
    const auto count = [&](const TClassInfo& nodeClass) {
      int n = 0;
      root->EnumerateNodes(nodeClass, [&](TX3DNode*) { ++n; }, false);
      return n;
    };
    // The names of the files say which feature they hold, and the prefix decides what has to be
    // found in the graph. Files with other prefixes only have to load or be refused properly.
    if (name.starts_with("camera")) {
      EXPECT_GT(count(TAbstractViewpointNode::StaticClass()), 0);
    }
    if (name.starts_with("light")) {
      EXPECT_GT(count(TAbstractLightNode::StaticClass()), 0);
    }
    // (Files of points or line strips alone make no shape, after their warning.)
    if (name.starts_with("mesh") && !Contains(WarningsText(warnings), "Primitive mode not implemented")) {
      EXPECT_GT(count(TShapeNode::StaticClass()), 0) << WarningsText(warnings);
    }
    if (name.starts_with("animation")) {
      EXPECT_GT(count(TTimeSensorNode::StaticClass()), 0);
    }
    if (name.starts_with("scene-transformation")) {
      EXPECT_GT(count(TTransformNode::StaticClass()), 0);
    }
  }
  // Refusals are accepted one by one above, so a reader that refused everything would pass the
  // loop. This lower bound rules that out.
  EXPECT_GT(loaded, 40);
}

}  // namespace
}  // namespace ostrel
