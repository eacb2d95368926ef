// The COLLADA reader: small documents written here for each rule, hostile counts and nesting,
// and the real models of the shared test data.
#include "x3d/load/X3DLoadInternalCollada.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <unordered_set>

#include "../../files/OstrelFilesTestSupport.h"
#include "../X3DLoadTestSupport.h"
#include "X3DLoadModulesTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLUtils.h"

// The fake node classes of the graph-core tests (x3d_tests) stay out of sight here.
namespace ostrel {
namespace {

using x3d_tests::EnsureNodeClasses;
using x3d_tests::StreamOfText;

using files_tests::TWarningCatcher;

constexpr float Pi = std::numbers::pi_v<float>;

// A document of the given version ("" for none) around `body`.
std::string Dae(std::string_view body, std::string_view version = "1.4.1") {
  // The version attribute is left out for "", so that case tests a missing attribute and not an
  // empty one. With the default, the first "1.4.1" in the text is the version attribute, since the
  // XML declaration before it says "1.0". ImagesLoadTheirPixels relies on that when it swaps the
  // version by a plain text search.
  std::string text = "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\"";
  if (!version.empty()) text += " version=\"" + std::string(version) + "\"";
  return text + ">" + std::string(body) + "</COLLADA>";
}

// A visual scene "VS" shown by <scene>, holding `nodes`.
std::string Scene(std::string_view nodes) {
  // The library comes before <scene> in the text because a scene is read where it stands and finds
  // just the visual scenes before it (see SceneInstancesOneVisualScene). A body with more
  // libraries can be put before or after this text, as cameras and lights are found in both
  // places.
  return "<library_visual_scenes><visual_scene id=\"VS\">" + std::string(nodes) +
         "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#VS\"/></scene>";
}

// A source of float triples (params X Y Z) or pairs (S T).
std::string Source(std::string_view id, std::string_view numbers, int count, bool pairs = false) {
  // The array's count is in floats and the accessor's in vectors. Three triples give count 9 for
  // the array and count 3, stride 3 for the accessor; three pairs give 6, 3 and 2. `numbers` is
  // not checked against `count`, so a wrong call builds a document that makes the reader warn and
  // breaks the tests that expect no warnings.
  const int stride = pairs ? 2 : 3;
  std::string params = pairs ? "<param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/>"
                             : "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
                               "<param name=\"Z\" type=\"float\"/>";
  // The array's id is the source's id with "-a" added, and the accessor refers to that. The two
  // must agree, since an accessor that names another array brings a warning. The ids must also be
  // unique within one mesh.
  return Format("<source id=\"%s\"><float_array id=\"%s-a\" count=\"%d\">%s</float_array><technique_common>"
                "<accessor source=\"#%s-a\" count=\"%d\" stride=\"%d\">%s</accessor></technique_common></source>",
                id, id, count * stride, numbers, id, count, stride, params);
}

// The geometry "g": a mesh of three positions, normals and texture coordinates with the given
// primitive elements.
std::string Geometries(std::string_view primitives, std::string_view geometryExtra = "") {
  // All three sources are there whatever the primitives use, so a test can leave out normals or
  // texture coordinates by leaving out the input. Only "pos" is reached through <vertices>, the
  // other two by name from the primitive. `geometryExtra` goes behind </mesh>, inside <geometry>:
  // an <extra> there is read for its settings, while one within the mesh brings a warning.
  return "<library_geometries><geometry id=\"g\"><mesh>" + Source("pos", "0 0 0 1 0 0 0 1 0", 3) +
         Source("nor", "0 0 1 0 0 1 0 0 1", 3) + Source("uv", "0 0 1 0 0 1", 3, true) +
         "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>" + std::string(primitives) +
         "</mesh>" + std::string(geometryExtra) + "</geometry></library_geometries>";
}

// That geometry instanced by the node "n" of the scene.
std::string MeshDocument(std::string_view primitives, std::string_view geometryExtra = "") {
  // The instance binds no material. A primitive that has a material attribute therefore brings the
  // warning about a non-existing material name, so tests that expect a silent load pass primitives
  // without one.
  return Dae(Geometries(primitives, geometryExtra) + Scene("<node id=\"n\"><instance_geometry url=\"#g\"/></node>"));
}

// The symbol "sym" means something only together with a binding. BoundInstance below ties it to
// the material "m"; an instance without that binding leaves the shape without an appearance,
// unless a material has the id "sym" itself.
const char* const Triangle =
    "<triangles material=\"sym\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>";
const char* const BoundInstance =
    "<node><instance_geometry url=\"#g\"><bind_material><technique_common><instance_material symbol=\"sym\" "
    "target=\"#m\"/></technique_common></bind_material></instance_geometry></node>";

// The stream ends with this call, while the graph lives on in the returned owner. The raw node
// pointers that the helpers below hand out are valid just as long as that owner, so a test must
// keep it in a variable while it looks at nodes. The default address gives "a.dae" as the source
// name.
NodeOwner<TX3DRootNode> Load(std::string_view text, const std::string& baseUrl = "file:///models/a.dae") {
  auto stream = StreamOfText(text);
  return LoadCollada(*stream, baseUrl);
}

// Every node the graph holds (through every node field), each once, in depth-first order.
void CollectNodes(TX3DNode* node, std::vector<TX3DNode*>& nodes, std::unordered_set<TX3DNode*>& seen) {
  // The node is marked as seen before its fields are walked. A node with several parents is thus
  // listed once, at its first place, and the walk would end even if the graph had a cycle, which
  // the cycle test below depends on.
  if (!node || !seen.insert(node).second) return;
  nodes.push_back(node);
  // The walk goes through the generic field list and not through known children, so it also
  // reaches appearances, textures and coordinates. It enters switches whatever their choice is:
  // nodes of a hidden library are found too, and often first, as the library stands before the
  // scene.
  for (int32_t i = 0; i < node->FieldsCount(); ++i) {
    if (auto* single = dynamic_cast<TSFNode*>(node->Fields(i))) CollectNodes(single->Value(), nodes, seen);
    else if (auto* multiple = dynamic_cast<TMFNode*>(node->Fields(i)))
      for (int64_t j = 0; j < multiple->Count(); ++j) CollectNodes(multiple->Items(j), nodes, seen);
  }
}

// T may be an abstract class, since dynamic_cast takes every class derived from it; with TX3DNode
// itself the result is the whole graph. The order is that of the walk, a parent before what it
// holds, so tests may index the result. A root of nullptr gives an empty list.
template <class T>
std::vector<T*> All(TX3DNode* root) {
  std::vector<TX3DNode*> nodes;
  std::unordered_set<TX3DNode*> seen;
  CollectNodes(root, nodes, seen);
  std::vector<T*> result;
  for (TX3DNode* n : nodes)
    if (auto* t = dynamic_cast<T*>(n)) result.push_back(t);
  return result;
}

// The first node of class T (named `name` when given); fails the test when there is none.
template <class T>
T* Find(TX3DNode* root, std::string_view name = {}) {
  // An empty name stands for "any", so a node without a name cannot be asked for as such. With
  // several matches the first in depth-first order is returned.
  for (T* node : All<T>(root))
    if (name.empty() || node->Name() == name) return node;
  // ADD_FAILURE marks the test as failed but does not stop it, because a helper that returns a
  // value cannot use ASSERT. The nullptr goes back to the caller, where an ASSERT_TRUE ends the
  // test before the pointer is used.
  ADD_FAILURE() << "no " << T::ClassX3DType() << " " << name;
  return nullptr;
}

// L() points at the first item, so the pair of pointers is the range to copy. The copy is a
// std::vector, which googletest can compare with a literal list and print when the two differ.
std::vector<int32_t> Indexes(const TMFInt32& field) {
  return {field.Items().L(), field.Items().L() + field.Items().Count()};
}
// Vectors as arrays, which compare and print.
using TXYZ = std::array<float, 3>;
using TXY = std::array<float, 2>;
// The arrays compare with ==, without tolerance. That holds here because the test documents use
// small whole numbers, which a float holds exactly; points computed by rotation or scaling need
// TVector3::Equals with an epsilon.
std::vector<TXYZ> Points(const TMFVec3f& field) {
  std::vector<TXYZ> points;
  for (const TVector3& v : field.Items()) points.push_back({v.Data[0], v.Data[1], v.Data[2]});
  return points;
}
std::vector<int32_t> CoordIndex(TX3DNode* root) { return Indexes(*Find<TIndexedFaceSetNode>(root)->FdCoordIndex); }

// This counts warnings and not occurrences: a message that holds the text twice adds 1. The text
// may be any part of the message, so a short one can match several different warnings. The
// category is not looked at.
int WarningsWith(const TWarningCatcher& catcher, std::string_view text) {
  int n = 0;
  for (const auto& w : catcher.Warnings) n += w.Message.find(text) != std::string::npos;
  return n;
}
// Each warning becomes one line "category: message". Compared with "", the result proves that
// nothing was reported; compared with a full line, it proves that exactly one warning came, with
// its category and whole text.
std::string AllWarnings(const TWarningCatcher& catcher) {
  std::string all;
  for (const auto& w : catcher.Warnings) all += w.Category + ": " + w.Message + "\n";
  return all;
}

// The names of a grouping node's children.
std::vector<std::string> ChildNames(TAbstractX3DGroupingNode* group) {
  // Direct children only, in their order, with "" for a child without a name. Comparing the list
  // checks the number, the order and the names of the children at once.
  std::vector<std::string> names;
  for (int64_t i = 0; i < group->FdChildren->Count(); ++i) names.push_back(group->FdChildren->Items(i)->Name());
  return names;
}

class X3DLoadCollada : public ::testing::Test {
protected:
  // This runs before every test, as the reader can only build a graph of node classes that are
  // known by then.
  void SetUp() override { EnsureNodeClasses(); }
  // The content limits are shared by the whole program, and some tests lower them, for example the
  // vertex budget to 4. Without the reset, the next test in the same process would read its models
  // with that limit. TearDown runs also when an ASSERT ended the test early, which a reset at the
  // end of the test body would not.
  void TearDown() override { ResetContentLimits(); }
};

// --- The document --------------------------------------------------------------------------------

TEST_F(X3DLoadCollada, RootElementMustBeCollada) {
  // The first text differs from the right root just in the case of its letters: element names are
  // compared exactly, and the right version does not help. The second is a well-formed document of
  // another format.
  for (const char* text : {"<collada version=\"1.4.1\"/>", "<X3D/>"}) {
    SCOPED_TRACE(text);
    try {
      Load(text);
      // Reached only when Load returns. The test uses try and catch instead of EXPECT_THROW
      // because it also compares the message.
      ADD_FAILURE() << "no error";
    } catch (const ECheckFailed& e) {
      EXPECT_EQ(e.Message(), "Root node of Collada file must be <COLLADA>");
    }
  }
  // Here the root is right but the elements are not closed. The error comes from the XML reader
  // and has its own type, so a caller can tell a broken file from one of another format.
  EXPECT_THROW(Load("<COLLADA version=\"1.4.1\"><scene>"), EXMLReadError);
}

// 1.4.x and 1.5.x follow the 1.4 rules (the scene instances a visual scene); everything else
// the 1.3 rules (the scene is a group of its own nodes).
TEST_F(X3DLoadCollada, VersionSelectsTheRules) {
  // One body is read under both sets of rules, and its ids show which one was used. Under the 1.4
  // rules the scene adds the visual scene "VS" that it instances; under the 1.3 rules it becomes a
  // group named "S", after its own id. The library "L" is the first child either way.
  const std::string body = "<library_visual_scenes id=\"L\"><visual_scene id=\"VS\"/></library_visual_scenes>"
                           "<scene id=\"S\"><instance_visual_scene url=\"#VS\"/></scene>";
  // The three-part form matters: "1.4" falls under the 1.3 rules, while "1.4.0" does not. An
  // unknown or missing version is no error.
  struct TCase {
    const char* Version;
    bool Rules14;
  } cases[] = {{"1.4.1", true}, {"1.5.0", true}, {"1.4.0", true}, {"1.3.1", false}, {"1.4", false}, {"", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Version);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(Dae(body, c.Version));
    EXPECT_EQ(ChildNames(root.get()), (std::vector<std::string>{"L", c.Rules14 ? "VS" : "S"}));
    // The version is kept as it was written, also when it selected the older rules, and it is
    // empty when the attribute is missing. Just that last case warns: *c.Version is the first
    // character, which is 0 for "".
    EXPECT_EQ(root->Meta().Items("source-collada-version"), c.Version);
    EXPECT_EQ(WarningsWith(warnings, "<COLLADA> element misses \"version\" attribute"), *c.Version ? 0 : 1);
    EXPECT_TRUE(root->HasForceVersion());
    // The graph claims X3D 4.0 whatever version the document had, since that describes the nodes
    // built and not the file read.
    EXPECT_EQ(root->ForceVersion(), (TX3DVersion{4, 0}));
    EXPECT_EQ(root->Name(), "");
  }
}

TEST_F(X3DLoadCollada, BaseAttributeAndMeta) {
  struct TCase {
    const char* Base;  // nullptr: no attribute
    const char* BaseUrl;
    const char* Source;
  } cases[] = {
      {nullptr, "file:///models/a.dae", "a.dae"},
      {"textures/", "file:///models/a.dae", "a.dae"},  // relative: ignored
      {"file:///elsewhere/b.dae", "file:///elsewhere/b.dae", "b.dae"},
      {"file:///elsewhere/", "file:///elsewhere/", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Base ? c.Base : "none");
    const std::string attribute = c.Base ? std::string(" base=\"") + c.Base + "\"" : "";
    // The document has an image, an effect, a material, a geometry and a scene that binds them, so
    // that the graph holds nodes made by each of these steps. One step that forgot to set the base
    // address would show in the loop below.
    NodeOwner<TX3DRootNode> root = Load(
        "<COLLADA version=\"1.4.1\"" + attribute +
        "><library_images><image id=\"i\"><init_from>t.png</init_from></image></library_images>"
        "<library_effects><effect id=\"e\"><profile_COMMON><technique><lambert><diffuse><texture texture=\"i\"/>"
        "</diffuse></lambert></technique></profile_COMMON></effect></library_effects>"
        "<library_materials><material id=\"m\"><instance_effect url=\"#e\"/></material></library_materials>" +
        Geometries(Triangle) + Scene(BoundInstance) + "</COLLADA>");
    EXPECT_EQ(root->BaseUrl(), c.BaseUrl);
    EXPECT_EQ(root->Meta().Items("source"), c.Source);
    // Relative addresses are resolved against the node that holds them, so the right base at the
    // root alone is not enough: the texture node needs it too.
    for (TX3DNode* node : All<TX3DNode>(root.get())) EXPECT_EQ(node->BaseUrl(), c.BaseUrl) << node->NiceName();
    EXPECT_EQ(Indexes(*Find<TIndexedFaceSetNode>(root.get())->FdCoordIndex), (std::vector<int32_t>{0, 1, 2, -1}));
  }
}

TEST_F(X3DLoadCollada, NumbersThatAreNoNumbersRaise) {
  // The bodies cover a word among numbers, a decimal comma ("2,5"), an exponent without digits
  // ("1e"), and too few numbers in <translate> and in an effect's <color>. None has a <scene>, so
  // the numbers are read, and refused, when the library is read and not when something uses it. A
  // float array or a matrix that is merely short is treated more mildly: it warns and is filled
  // up.
  const char* bodies[] = {
      "<library_geometries><geometry id=\"g\"><mesh><source id=\"s\"><float_array id=\"a\" count=\"3\">1 x 3"
      "</float_array></source></mesh></geometry></library_geometries>",
      "<library_geometries><geometry id=\"g\"><mesh><source id=\"s\"><float_array id=\"a\" count=\"2\">1 2,5"
      "</float_array></source></mesh></geometry></library_geometries>",
      "<library_visual_scenes><visual_scene id=\"VS\"><node><rotate>0 1 0 a</rotate></node></visual_scene>"
      "</library_visual_scenes>",
      "<library_visual_scenes><visual_scene id=\"VS\"><node><translate>1 2</translate></node></visual_scene>"
      "</library_visual_scenes>",
      "<library_visual_scenes><visual_scene id=\"VS\"><node><matrix>1 0 0 1e</matrix></node></visual_scene>"
      "</library_visual_scenes>",
      "<library_effects><effect id=\"e\"><profile_COMMON><technique><phong><diffuse><color>1 0 0</color>"
      "</diffuse></phong></technique></profile_COMMON></effect></library_effects>",
      "<library_effects><effect id=\"e\"><profile_COMMON><technique><phong><shininess><float>big</float>"
      "</shininess></phong></technique></profile_COMMON></effect></library_effects>",
      "<library_cameras><camera id=\"c\"><optics><technique_common><perspective><yfov>wide</yfov></perspective>"
      "</technique_common></optics></camera></library_cameras>",
      "<library_lights><light id=\"l\"><technique_common><point><color>1 1 q</color></point></technique_common>"
      "</light></library_lights>",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    // A number that cannot be read ends the whole load with an exception; no partial graph comes
    // back. The document itself is well-formed XML in each case, so the error is the converter's
    // and not the XML reader's.
    EXPECT_THROW(Load(Dae(body)), EConvertError);
  }
}

// --- Geometry ------------------------------------------------------------------------------------

TEST_F(X3DLoadCollada, PrimitiveInputsAndTheirOffsets) {
  // The integers of <p> are interleaved: each vertex takes one for each offset, and inputs with
  // the same offset read the same integer. With VERTEX and NORMAL at 0 and TEXCOORD at 1, "0 2 1 1
  // 2 0" is the vertices (0,2) (1,1) (2,0), so positions and normals get 0 1 2 and texture
  // coordinates 2 1 0.
  struct TCase {
    const char* Name;
    // An input without an offset still has its place in a vertex: in "0 9 1 9 2 9" the nines are
    // stepped over and give no normal indexes. An input whose source is missing keeps its indexes,
    // although there is no node they could point into.
    const char* Inputs;
    // Damaged lists keep what was read before the damage. Seven integers at three a vertex are two
    // whole vertices; the seventh is dropped and the open face gets no closing -1. In "0 1 2 3 x 5
    // 6 7" reading ends at the x, which leaves 0 1 2 -1 3. The number 4294967296 is 2 to the power
    // of 32 and ends the list in the same way.
    const char* P;
    std::vector<int32_t> Coord, Normal, TexCoord;
    // nullptr means that the load must report nothing at all. A text must appear in exactly one
    // warning, but other warnings beside it do not fail the case.
    const char* Warning;
  } cases[] = {
      {"three offsets",
       "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#nor\" "
       "offset=\"1\"/><input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"2\"/>",
       "0 0 0 1 1 1 2 2 2", {0, 1, 2, -1}, {0, 1, 2, -1}, {0, 1, 2, -1}, nullptr},
      {"vertex and normal share an offset",
       "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#nor\" "
       "offset=\"0\"/><input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"1\"/>",
       "0 2 1 1 2 0", {0, 1, 2, -1}, {0, 1, 2, -1}, {2, 1, 0, -1}, nullptr},
      {"every input at offset 0",
       "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#nor\" "
       "offset=\"0\"/><input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"0\"/>",
       "2 1 0", {2, 1, 0, -1}, {2, 1, 0, -1}, {2, 1, 0, -1}, nullptr},
      {"normal without an offset",
       "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#nor\"/>",
       "0 9 1 9 2 9", {0, 1, 2, -1}, {}, {}, nullptr},
      {"seven integers of three inputs",
       "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#nor\" "
       "offset=\"1\"/><input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"2\"/>",
       "0 0 0 1 1 1 2", {0, 1}, {0, 1}, {0, 1}, "Indexes in <p> suddenly end, in the middle of a vertex"},
      {"a token that is no integer",
       "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>", "0 1 2 3 x 5 6 7", {0, 1, 2, -1, 3}, {}, {},
       "Invalid integer: 'x' is not a valid integer value"},
      {"an index beyond 32 bits", "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>", "0 1 4294967296",
       {0, 1}, {}, {}, "Invalid integer: '4294967296' is not a valid integer value"},
      {"no inputs", "", "0 1 2", {}, {}, {}, nullptr},
      {"a vertex input that names no vertices", "<input semantic=\"VERTEX\" source=\"#pos\" offset=\"0\"/>",
       "0 1 2", {0, 1, 2, -1}, {}, {},
       "<input> with semantic=\"VERTEX\" (of primitive element within <mesh>) does not reference <vertices> "
       "element within the same <mesh>"},
      {"a missing normal source",
       "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#none\" "
       "offset=\"1\"/>",
       "0 0 1 1 2 2", {0, 1, 2, -1}, {0, 1, 2, -1}, {}, "<source> with id \"none\" for normals not found"},
      {"a texture-coordinate input without source",
       "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"TEXCOORD\" offset=\"1\"/>",
       "0 0 1 1 2 2", {0, 1, 2, -1}, {}, {0, 1, 2, -1},
       "Missing source for <input> with semantic=\"TEXCOORD\". We have texture coord indexes, but they will be "
       "ignored, since we have no actual texture coords"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root =
        Load(MeshDocument(std::string("<triangles>") + c.Inputs + "<p>" + c.P + "</p></triangles>"));
    // A face set exists even when the primitive has no inputs and all its index lists are empty,
    // so the ASSERT holds for every row.
    auto* faces = Find<TIndexedFaceSetNode>(root.get());
    ASSERT_TRUE(faces);
    EXPECT_EQ(Indexes(*faces->FdCoordIndex), c.Coord);
    EXPECT_EQ(Indexes(*faces->FdNormalIndex), c.Normal);
    EXPECT_EQ(Indexes(*faces->FdTexCoordIndex), c.TexCoord);
    if (c.Warning) EXPECT_EQ(WarningsWith(warnings, c.Warning), 1) << AllWarnings(warnings);
    else EXPECT_EQ(AllWarnings(warnings), "");
    // The nodes behind the indexes are the same in most rows, so they are checked for the one row
    // that has all three inputs intact. Their names come from the ids of the sources.
    if (std::string_view(c.Name) == "three offsets") {
      auto* normal = dynamic_cast<TNormalNode*>(faces->FdNormal->Value());
      auto* texCoord = dynamic_cast<TTextureCoordinateNode*>(faces->FdTexCoord->Value());
      ASSERT_TRUE(normal && texCoord);
      EXPECT_EQ(normal->Name(), "nor");
      EXPECT_EQ(texCoord->Name(), "uv");
      EXPECT_EQ(texCoord->FdPoint->Items().Count(), 3);
      EXPECT_TRUE(TVector2::PerfectlyEquals(texCoord->FdPoint->Items()[2], TVector2(0, 1)));
      // The positions are reached through <vertices> and not named by the primitive directly, so
      // this also proves that the detour from "v" to "pos" was followed.
      EXPECT_EQ(Points(*static_cast<TCoordinateNode*>(faces->FdCoord->Value())->FdPoint),
                (std::vector<TXYZ>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    }
  }
}

TEST_F(X3DLoadCollada, PrimitiveElements) {
  // One input at offset 0 means one integer for each vertex, so the lists in <p> can be read as
  // plain vertex numbers in the rows below.
  const std::string vertex = "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>";
  // A closed face or line ends in -1. Seven integers in <triangles> are two triangles and a rest
  // of 1 without an end mark. Each <p> of <polygons> is one face, and <ph>, a polygon with holes,
  // is passed over silently. In <polylist>, vcount "4 0 2" gives faces of 4, 0 and 2 corners, and
  // the empty one leaves a lone -1. Without a vcount there are no faces.
  struct TCase {
    std::string Element;
    bool Lines;
    // A strip turns every second triangle so that all face the same way: 0 1 2 3 4 becomes
    // (0,1,2), (2,1,3) and (2,3,4). A strip of two vertices gives nothing, and each <p> starts a
    // new strip. A fan repeats its first vertex: (0,1,2), (0,2,3), (0,3,4).
    std::vector<int32_t> Coord;
    const char* Warning;
  } cases[] = {
      {"<triangles>" + vertex + "<p>0 1 2 2 1 0 1</p></triangles>", false, {0, 1, 2, -1, 2, 1, 0, -1, 1}, nullptr},
      {"<polygons>" + vertex + "<p>0 1 2 0</p><p>2 1</p><ph><p>0</p></ph></polygons>", false,
       {0, 1, 2, 0, -1, 2, 1, -1}, nullptr},
      {"<polylist>" + vertex + "<vcount>4 0 2</vcount><p>0 1 2 0 1 2</p></polylist>", false,
       {0, 1, 2, 0, -1, -1, 1, 2, -1}, nullptr},
      {"<polylist>" + vertex + "<vcount>3 3</vcount><p>0 1 2 0</p></polylist>", false, {0, 1, 2, -1, 0},
       "Unexpected end of <p> data in <polylist>"},
      {"<polylist>" + vertex + "<p>0 1 2</p></polylist>", false, {}, nullptr},
      {"<tristrips>" + vertex + "<p>0 1 2 3 4</p><p>0 1</p><p>2 1 0</p></tristrips>", false,
       {0, 1, 2, -1, 2, 1, 3, -1, 2, 3, 4, -1, 2, 1, 0, -1}, nullptr},
      {"<trifans>" + vertex + "<p>0 1 2 3 4</p></trifans>", false, {0, 1, 2, -1, 0, 2, 3, -1, 0, 3, 4, -1}, nullptr},
      {"<lines>" + vertex + "<p>0 1 1 2 2</p></lines>", true, {0, 1, -1, 1, 2, -1, 2}, nullptr},
      {"<linestrips>" + vertex + "<p>0 1 2</p><p>2 0</p></linestrips>", true, {0, 1, 2, -1, 2, 0, -1}, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Element);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(MeshDocument(c.Element));
    // <lines> and <linestrips> make a line set, a different node class from the face set of the
    // other elements, so the index field has to be read from another type.
    if (c.Lines) {
      auto* lines = Find<TIndexedLineSetNode>(root.get());
      ASSERT_TRUE(lines);
      EXPECT_EQ(Indexes(*lines->FdCoordIndex), c.Coord);
      // The coordinate node is named after <vertices> ("v") and not after the source of the
      // positions ("pos").
      EXPECT_EQ(lines->FdCoord->Value()->Name(), "v");
    } else {
      EXPECT_EQ(CoordIndex(root.get()), c.Coord);
    }
    if (c.Warning) EXPECT_EQ(WarningsWith(warnings, c.Warning), 1) << AllWarnings(warnings);
    else EXPECT_EQ(AllWarnings(warnings), "");
  }
}

TEST_F(X3DLoadCollada, PrimitivesOfAMeshShareItsNodes) {
  // Three kinds of primitive in one mesh, all on the same <vertices>. The materials "m1" and "m2"
  // have no binding, so each brings a warning. The <extra/> at the end lies within the mesh,
  // unlike the one that the loop below adds behind it.
  const std::string primitives =
      "<triangles material=\"m1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" "
      "source=\"#nor\" offset=\"0\"/><p>0 1 2</p></triangles>"
      "<polylist material=\"m2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" "
      "source=\"#nor\" offset=\"0\"/><vcount>3</vcount><p>2 1 0</p></polylist>"
      "<lines><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1</p></lines><extra/>";
  // The two documents differ just in the profile name of the technique around <double_sided>. The
  // setting counts for one profile and is ignored for the other, so the value 1 alone must not
  // make the faces double-sided.
  for (bool doubleSided : {false, true}) {
    SCOPED_TRACE(doubleSided);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(MeshDocument(
        primitives, doubleSided ? "<extra><technique profile=\"MAYA\"><double_sided>1</double_sided></technique></extra>"
                                : "<extra><technique profile=\"OTHER\"><double_sided>1</double_sided></technique></extra>"));
    std::vector<TIndexedFaceSetNode*> faces = All<TIndexedFaceSetNode>(root.get());
    ASSERT_EQ(faces.size(), 2u);
    // The number in the name is the primitive's place among all primitives of the mesh, from 1,
    // whatever its kind: the line set after two face sets is number 3.
    EXPECT_EQ(faces[0]->Name(), "g_collada_primitive_1");
    EXPECT_EQ(faces[1]->Name(), "g_collada_primitive_2");
    EXPECT_EQ(Find<TIndexedLineSetNode>(root.get())->Name(), "g_collada_primitive_3");
    // These compare pointers and not contents. The primitives hold the very same coordinate and
    // normal nodes, so the vertex data is in memory once, and a change to that node shows in every
    // primitive of the mesh.
    EXPECT_EQ(faces[0]->FdCoord->Value(), faces[1]->FdCoord->Value());
    EXPECT_EQ(faces[0]->FdCoord->Value(), Find<TIndexedLineSetNode>(root.get())->FdCoord->Value());
    EXPECT_EQ(faces[0]->FdNormal->Value(), faces[1]->FdNormal->Value());
    for (TIndexedFaceSetNode* f : faces) {
      // Solid means that back faces may be left out, so it is the opposite of double-sided. The
      // crease angle of 0.5 is the same in both documents.
      EXPECT_EQ(f->FdSolid->Value(), !doubleSided);
      EXPECT_FLOAT_EQ(f->FdCreaseAngle->Value(), 0.5f);
    }
    // The sources other than positions and normals went with the mesh.
    EXPECT_EQ(All<TTextureCoordinateNode>(root.get()).size(), 0u);
    // Exactly one: the <extra> behind the mesh is not reported, even when its profile is not one
    // that is read.
    EXPECT_EQ(WarningsWith(warnings, "Element \"extra\" within <mesh> not supported"), 1);
    EXPECT_EQ(WarningsWith(warnings, "Referencing non-existing material name \"m1\""), 1);
  }
}

TEST_F(X3DLoadCollada, VerticesRules) {
  // A bad input does not end the search: the first row warns about "none" and then takes "pos"
  // from the next input. In the second row "pos" lacks its #, so it counts as no reference, and
  // the coordinate node exists but is empty. When <vertices> stands twice, the later one is used,
  // as the name "v" checked below shows.
  struct TCase {
    const char* Mesh;
    size_t Points;
    const char* Warning;
  } cases[] = {
      {"<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#none\"/><input semantic=\"POSITION\" "
       "source=\"#pos\"/></vertices>",
       3, "Source attribute (of <input> element within <vertices>) references non-existing source \"none\""},
      {"<vertices id=\"v\"><input semantic=\"POSITION\" source=\"pos\"/></vertices>", 0,
       "<vertices> element has no <input> child with semantic=\"POSITION\" and some source attribute"},
      {"<vertices id=\"w\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
       "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>",
       3, "<vertices> specified multiple times within a geometry"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mesh);
    TWarningCatcher warnings;
    // The mesh is written out here because Geometries brings its own <vertices>, and a second one
    // would itself cause the warning of the third row.
    NodeOwner<TX3DRootNode> root = Load(Dae(
        "<library_geometries><geometry id=\"g\"><mesh>" + Source("pos", "0 0 0 1 0 0 0 1 0", 3) + c.Mesh +
        "<triangles><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry>"
        "</library_geometries>" + Scene("<node><instance_geometry url=\"#g\"/></node>")));
    auto* coord = static_cast<TCoordinateNode*>(Find<TIndexedFaceSetNode>(root.get())->FdCoord->Value());
    ASSERT_TRUE(coord);
    // Names the <vertices> element that was used. In the third row "w" came first, and its
    // coordinate node must not be the one the faces hold.
    EXPECT_EQ(coord->Name(), "v");
    EXPECT_EQ(static_cast<size_t>(coord->FdPoint->Count()), c.Points);
    EXPECT_EQ(WarningsWith(warnings, c.Warning), 1) << AllWarnings(warnings);
    EXPECT_EQ(All<TCoordinateNode>(root.get()).size(), 1u);  // the unused one is gone
  }
}

// What a float array and its accessor give as the points of a Coordinate.
TEST_F(X3DLoadCollada, FloatArraysAndAccessors) {
  // The array's count decides how many numbers there are: missing ones are 0 and surplus ones are
  // dropped. The accessor can then take no more than the array has. With 9 floats and a request
  // for 4 vectors of 3, it needs 12, warns and gives 3 vectors.
  struct TCase {
    const char* Name;
    // With offset 1, stride 4 and the parameters Z X Y over the numbers 0 to 8, the first vector
    // starts at 1 and reads Z=1, X=2, Y=3, which is (2,3,1). The second starts at 1 + 4 = 5 and
    // gives (6,7,5). The stride may be wider than the parameters; the number between is skipped.
    std::string Source;
    // A parameter that is skipped, because it has no name or an unsupported type, takes no place
    // in the vector. With X of type "double", Y and Z read the first two of 1 2 3, which gives
    // (0,1,2). A component without a parameter is 0, and the names are compared with their case,
    // so "x" is not X.
    std::vector<TXYZ> Points;
    // The huge counts must be cut before memory is taken. 4000000000 floats at stride 3 are
    // 1333333333 vectors, then cut to the budget of 4. The product of 4294967295 with itself does
    // not fit into 64 bits, so the message shows the largest signed 64-bit value instead. A stride
    // of 0 needs hardly any floats for any count, so there the budget is the limit that works.
    std::vector<const char*> Warnings;
  } cases[] = {
      {"fewer numbers than the count",
       "<float_array id=\"a\" count=\"6\">1 2 3</float_array><technique_common><accessor source=\"#a\" count=\"2\" "
       "stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
       "type=\"float\"/></accessor></technique_common>",
       {{1, 2, 3}, {0, 0, 0}},
       {"Actual number of tokens in <float_array> less than declated in the count attribute"}},
      {"more numbers than the count",
       "<float_array id=\"a\" count=\"3\">1 2 3 4 5 6</float_array><technique_common><accessor source=\"#a\" "
       "count=\"2\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param "
       "name=\"Z\" type=\"float\"/></accessor></technique_common>",
       {{1, 2, 3}},
       {"<accessor> count requires at least 6 float values in <float_array>, but only 3 are available"}},
      {"the accessor asks for more",
       "<float_array id=\"a\" count=\"9\">1 2 3 4 5 6 7 8 9</float_array><technique_common><accessor source=\"#a\" "
       "count=\"4\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param "
       "name=\"Z\" type=\"float\"/></accessor></technique_common>",
       {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
       {"<accessor> count requires at least 12 float values in <float_array>, but only 9 are available"}},
      {"parameters in another order, an offset and a wider stride",
       "<float_array id=\"a\" count=\"9\">0 1 2 3 4 5 6 7 8</float_array><technique><accessor source=\"#a\" "
       "count=\"2\" stride=\"4\" offset=\"1\"><param name=\"Z\" type=\"float\"/><param name=\"X\" type=\"float\"/>"
       "<param name=\"Y\" type=\"float\"/></accessor></technique>",
       {{2, 3, 1}, {6, 7, 5}},
       {}},
      {"an unnamed parameter moves the others",
       "<float_array id=\"a\" count=\"6\">1 2 3 4 5 6</float_array><technique_common><accessor source=\"#a\" "
       "count=\"2\" stride=\"3\"><param type=\"float\"/><param name=\"X\" type=\"float\"/><param name=\"Y\" "
       "type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common>",
       {{1, 2, 3}, {4, 5, 6}},
       {"Missing \"name\" of <param>"}},
      {"parameters in lower case",
       "<float_array id=\"a\" count=\"3\">1 2 3</float_array><technique_common><accessor source=\"#a\" count=\"1\" "
       "stride=\"3\"><param name=\"x\" type=\"float\"/><param name=\"y\" type=\"float\"/><param name=\"z\" "
       "type=\"float\"/></accessor></technique_common>",
       {{0, 0, 0}},
       {"Missing \"X\" parameter (for 3D vector) in this <source>"}},
      {"a parameter of another type and another array",
       "<float_array id=\"a\" count=\"3\">1 2 3</float_array><technique_common><accessor source=\"#b\" count=\"1\" "
       "stride=\"3\"><param name=\"X\" type=\"double\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
       "type=\"float\"/></accessor></technique_common>",
       {{0, 1, 2}},
       {"<param> type \"double\" is not supported", "Missing \"X\" parameter (for 3D vector) in this <source>",
        "<accessor> source does not refer to <float_array> in the same <source>, this is not supported"}},
      {"no counts",
       "<float_array id=\"a\">1 2 3</float_array><technique_common><accessor source=\"#a\"><param name=\"X\" "
       "type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor>"
       "</technique_common>",
       {},
       {"<float_array> without a count attribute", "<accessor> has no count attribute",
        "<accessor> count requires at least 2 float values in <float_array>, but only 0 are available"}},
      {"no accessor", "<float_array id=\"a\" count=\"3\">1 2 3</float_array>", {},
       {"Missing \"X\" parameter (for 3D vector) in this <source>"}},
      {"a count no text holds",
       "<float_array id=\"a\" count=\"4000000000\">1 2 3</float_array><technique_common><accessor source=\"#a\" "
       "count=\"4000000000\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param "
       "name=\"Z\" type=\"float\"/></accessor></technique_common>",
       {{1, 2, 3}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
       {"Actual number of tokens in <float_array> less than declated in the count attribute",
        "<accessor> count requires at least 12000000000 float values in <float_array>, but only 4000000000 are "
        "available",
        "<accessor> count 1333333333 is above the limit of 4 vectors of one source, reading 4"}},
      {"a count and stride whose product passes 64 bits",
       "<float_array id=\"a\" count=\"6\">1 2 3 4 5 6</float_array><technique_common><accessor source=\"#a\" "
       "count=\"4294967295\" stride=\"4294967295\"><param name=\"X\" type=\"float\"/><param name=\"Y\" "
       "type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common>",
       {},
       {"<accessor> count requires at least 9223372036854775807 float values in <float_array>, but only 6 are "
        "available"}},
      {"a stride of 0",
       "<float_array id=\"a\" count=\"3\">1 2 3</float_array><technique_common><accessor source=\"#a\" "
       "count=\"1000\" stride=\"0\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param "
       "name=\"Z\" type=\"float\"/></accessor></technique_common>",
       {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
       {"<accessor> count 1000 is above the limit of 4 vectors of one source, reading 4"}},
  };
  // A budget this small makes the cut visible: a count of 1000 gives 4 points. The ordinary rows
  // stay at or below it, so they are not cut. TearDown puts the limits back.
  ContentLimits().VertexBudget = 4;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(Dae(
        "<library_geometries><geometry id=\"g\"><mesh><source id=\"s\">" + c.Source +
        "</source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#s\"/></vertices>"
        "<triangles><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry>"
        "</library_geometries>" + Scene("<node><instance_geometry url=\"#g\"/></node>")));
    // The face set refers to the vertices 0, 1 and 2 in every row, also where the source has fewer
    // points. The index list is not looked at here, just the points.
    EXPECT_EQ(Points(*static_cast<TCoordinateNode*>(Find<TIndexedFaceSetNode>(root.get())->FdCoord->Value())->FdPoint),
              c.Points);
    // The number of warnings is compared first and then each text is found exactly once. Together
    // this proves that there are no others, which the single check in the other tests does not.
    EXPECT_EQ(warnings.Warnings.size(), c.Warnings.size()) << AllWarnings(warnings);
    for (const char* w : c.Warnings) EXPECT_EQ(WarningsWith(warnings, w), 1) << w << "\n" << AllWarnings(warnings);
    for (const auto& w : warnings.Warnings) EXPECT_EQ(w.Category, "Collada");
  }
}

TEST_F(X3DLoadCollada, TextureCoordinatesTakeSOrUAndTOrV) {
  // The first component may be called S or U and the second T or V, and the name decides, not the
  // order: with T before S, the numbers 1 2 3 4 become (2,1) and (4,3). A missing component is 0
  // in every point, and the number of points stays at the accessor's count.
  struct TCase {
    const char* Params;
    std::vector<TXY> Points;
    const char* Warning;
  } cases[] = {
      {"<param name=\"U\" type=\"float\"/><param name=\"V\" type=\"float\"/>", {{1, 2}, {3, 4}}, nullptr},
      {"<param name=\"T\" type=\"float\"/><param name=\"S\" type=\"float\"/>", {{2, 1}, {4, 3}}, nullptr},
      {"<param name=\"S\" type=\"float\"/><param name=\"Q\" type=\"float\"/>", {{1, 0}, {3, 0}},
       "Missing \"T\" or \"V\" parameter (2nd component of 2D tex coord) in this <source>"},
      {"<param name=\"Q\" type=\"float\"/>", {{0, 0}, {0, 0}},
       "Missing \"S\" or \"U\" parameter (1st component of 2D tex coord) in this <source>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Params);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(Dae(
        "<library_geometries><geometry id=\"g\"><mesh>" + Source("pos", "0 0 0 1 0 0 0 1 0", 3) +
        std::string("<source id=\"t\"><float_array id=\"t-a\" count=\"4\">1 2 3 4</float_array><technique_common>"
                    "<accessor source=\"#t-a\" count=\"2\" stride=\"2\">") +
        c.Params +
        "</accessor></technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/>"
        "</vertices><triangles><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"TEXCOORD\" "
        "source=\"#t\" offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry></library_geometries>" +
        Scene("<node><instance_geometry url=\"#g\"/></node>")));
    auto* texCoord = static_cast<TTextureCoordinateNode*>(Find<TIndexedFaceSetNode>(root.get())->FdTexCoord->Value());
    ASSERT_TRUE(texCoord);
    const TVector2List& points = texCoord->FdPoint->Items();
    // Copied into plain arrays for the same reason as in Points: they compare with == and print on
    // a failure.
    std::vector<TXY> read;
    for (const TVector2& v : points) read.push_back({v.Data[0], v.Data[1]});
    EXPECT_EQ(read, c.Points);
    // Without an expected text the test looks for the word "Missing", which both messages begin
    // with, and expects none. With a text it must appear once; the row with "Q" alone lacks both
    // components, and its table entry names the first.
    EXPECT_EQ(WarningsWith(warnings, c.Warning ? c.Warning : "Missing"), c.Warning ? 1 : 0) << AllWarnings(warnings);
  }
}

// --- Effects and materials --------------------------------------------------------------------

// A scene of one triangle whose material "m" refers to the effect "e" of `profile`.
std::string EffectDocument(std::string_view profile, std::string_view images = "") {
  // Each part stands before the one that refers to it: images, effects, materials, geometry,
  // scene. The ids "e" and "m" tie together with BoundInstance, so the chain runs from the
  // triangle's symbol "sym" to the material "m" and on to the effect "e". `images` is put in as it
  // is and must bring its own library element.
  return Dae(std::string(images) + "<library_effects><effect id=\"e\">" + std::string(profile) +
             "</effect></library_effects><library_materials><material id=\"m\"><instance_effect url=\"#e\"/>"
             "</material></library_materials>" + Geometries(Triangle) + Scene(BoundInstance));
}

// Takes the first shape of the graph; the documents that use it have one. A shape without an
// appearance, or a material of another class, gives nullptr, which the callers test with
// ASSERT_TRUE.
TMaterialNode* MaterialOf(TX3DNode* root) {
  auto* shape = Find<TShapeNode>(root);
  if (!shape || !shape->GetAppearance()) return nullptr;
  return dynamic_cast<TMaterialNode*>(shape->GetAppearance()->GetMaterial());
}

TEST_F(X3DLoadCollada, CommonProfileColorsAndTransparency) {
  // The transparency is (1 - alpha) * factor under A_ONE, which is also the default: alpha 0.25
  // without a factor gives 0.75, and alpha 1 gives 0 whatever the factor is. Under RGB_ZERO it is
  // the colour's brightness times the factor: 0.5 * 0.5 = 0.25. A factor alone is the transparency
  // itself. An unknown mode warns and leaves the material opaque.
  struct TCase {
    const char* Name;
    const char* Technique;
    // A plain function pointer is enough because the lambdas capture nothing. They use EXPECT and
    // not ASSERT, so one wrong value does not hide the others of the same material.
    void (*Check)(TMaterialNode& m);
    const char* Warning;
  } cases[] = {
      {"lambert diffuse", "<lambert><diffuse><color>0.8 0.2 0.2 1</color></diffuse></lambert>",
       [](TMaterialNode& m) {
         EXPECT_TRUE(TVector3::PerfectlyEquals(m.GetDiffuseColor(), TVector3(0.8f, 0.2f, 0.2f)));
         EXPECT_FLOAT_EQ(m.GetTransparency(), 0);
         EXPECT_FLOAT_EQ(m.GetAmbientIntensity(), 0.2f);  // the default
       },
       nullptr},
      {"phong colours",
       "<phong><emission><color>0.1 0.2 0.3 1</color></emission><ambient><color>0.3 0.6 0.9 1</color></ambient>"
       "<specular><color>1 1 0 1</color></specular><shininess><float>64</float></shininess><reflective><color>1 1 1 "
       "1</color></reflective><reflectivity><float>0.25</float></reflectivity><index_of_refraction><float>1.5</float>"
       "</index_of_refraction><unknown/></phong>",
       [](TMaterialNode& m) {
         EXPECT_TRUE(TVector3::PerfectlyEquals(m.GetEmissiveColor(), TVector3(0.1f, 0.2f, 0.3f)));
         // X3D has one ambient intensity instead of a colour, so the three components are
         // averaged: (0.3 + 0.6 + 0.9) / 3 = 0.6.
         EXPECT_FLOAT_EQ(m.GetAmbientIntensity(), 0.6f);
         EXPECT_TRUE(TVector3::PerfectlyEquals(m.GetSpecularColor(), TVector3(1, 1, 0)));
         // Collada's exponent is divided by 128 to reach the range of X3D: 64 / 128 = 0.5. When
         // the value is given by a <param> reference it is not looked up and counts as 1, hence
         // the 1 / 128 of a later row.
         EXPECT_FLOAT_EQ(m.GetShininess(), 0.5f);
         // The mirror value is the <reflectivity> alone; the white <reflective> colour beside it
         // does not change it. The index of refraction and the unknown element are passed over
         // without a warning.
         EXPECT_FLOAT_EQ(m.GetMirror(), 0.25f);
       },
       nullptr},
      {"a shininess by reference is 1 / 128",
       "<blinn><shininess><param ref=\"s\"/></shininess></blinn>",
       [](TMaterialNode& m) { EXPECT_FLOAT_EQ(m.GetShininess(), 1 / 128.0f); }, nullptr},
      {"RGB_ZERO 0.5 times 0.5",
       "<phong><transparent opaque=\"RGB_ZERO\"><color>0.5 0.5 0.5 1</color></transparent><transparency><float>0.5"
       "</float></transparency></phong>",
       [](TMaterialNode& m) { EXPECT_FLOAT_EQ(m.GetTransparency(), 0.25f); }, nullptr},
      {"A_ONE of alpha 1",
       "<phong><transparent opaque=\"A_ONE\"><color>0.5 0.5 0.5 1</color></transparent><transparency><float>0.5"
       "</float></transparency></phong>",
       [](TMaterialNode& m) { EXPECT_FLOAT_EQ(m.GetTransparency(), 0); }, nullptr},
      {"A_ONE by default, alpha 0.25",
       "<phong><transparent><color>0 0 0 0.25</color></transparent></phong>",
       [](TMaterialNode& m) { EXPECT_FLOAT_EQ(m.GetTransparency(), 0.75f); }, nullptr},
      {"a transparency factor alone",
       "<phong><transparency><float>1</float></transparency></phong>",
       [](TMaterialNode& m) { EXPECT_FLOAT_EQ(m.GetTransparency(), 1); }, nullptr},
      {"another opaque mode",
       "<phong><transparent opaque=\"A_ZERO\"><color>0.5 0.5 0.5 0.5</color></transparent></phong>",
       [](TMaterialNode& m) { EXPECT_FLOAT_EQ(m.GetTransparency(), 0); }, "Invalid Collada opaque mode \"A_ZERO\""},
      {"phong before blinn and lambert",
       "<lambert><diffuse><color>0 0 1 1</color></diffuse></lambert><phong><diffuse><color>0 1 0 1</color>"
       "</diffuse></phong>",
       [](TMaterialNode& m) { EXPECT_TRUE(TVector3::PerfectlyEquals(m.GetDiffuseColor(), TVector3(0, 1, 0))); },
       nullptr},
      {"constant is not read", "<constant><emission><color>1 1 1 1</color></emission></constant>",
       [](TMaterialNode& m) { EXPECT_TRUE(TVector3::PerfectlyEquals(m.GetEmissiveColor(), TVector3(0, 0, 0))); },
       nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root =
        Load(EffectDocument(std::string("<profile_COMMON><technique sid=\"t\">") + c.Technique +
                            "</technique></profile_COMMON>"));
    TMaterialNode* material = MaterialOf(root.get());
    ASSERT_TRUE(material);
    c.Check(*material);
    // The appearance has the name of the effect and not that of the material "m" which refers to
    // it.
    EXPECT_EQ(Find<TShapeNode>(root.get())->GetAppearance()->Name(), "e");
    if (c.Warning) {
      ASSERT_EQ(warnings.Warnings.size(), 1u) << AllWarnings(warnings);
      EXPECT_EQ(warnings.Warnings[0].Message, c.Warning);
      // This one warning has an empty category, unlike the "Collada" of the others. A caller that
      // filters by category would miss it.
      EXPECT_EQ(warnings.Warnings[0].Category, "");
    } else {
      EXPECT_EQ(AllWarnings(warnings), "");
    }
  }
}

TEST_F(X3DLoadCollada, DiffuseTextures) {
  const std::string images =
      "<library_images><image id=\"img\"><init_from>maps/wood.png</init_from></image><image><init_from>x.png"
      "</init_from></image><image id=\"ref\"><init_from><ref>stone.png</ref></init_from></image><image id=\"none\"/>"
      "</library_images>";
  // A texture is found through a chain of names: the <texture> names a sampler, the sampler a
  // surface, and the surface an image. Every link is a <newparam> found by its sid.
  const std::string surface = "<newparam sid=\"surf\"><surface type=\"2D\"><init_from>img</init_from></surface>"
                              "</newparam><newparam sid=\"samp\"><sampler2D><source>surf</source></sampler2D></newparam>";
  // A format string: the %s takes the texture name for each row. The rest must stay free of other
  // percent signs.
  const std::string diffuse = "<technique><lambert><diffuse><texture texture=\"%s\" texcoord=\"UV\"/></diffuse>"
                              "</lambert></technique>";
  // When no sampler has the name, an image with that id is taken instead, with a warning, as many
  // files name the image directly. Parameters are read in document order, so one that stands after
  // the technique comes too late. In the last row each link of the chain is broken and reported
  // for itself, while the <newparam> without a sid is passed over silently.
  struct TCase {
    const char* Name;
    std::string Profile;
    const char* Texture;  // the url of the appearance's texture; nullptr: none
    std::vector<std::string> Warnings;
  } cases[] = {
      {"sampler and surface", surface + Format(diffuse, "samp"), "maps/wood.png", {}},
      {"an image of the texture's name", Format(diffuse, "img"), "maps/wood.png",
       {"<diffuse> texture refers to missing sampler2D name \"img\". Found <image> with the same id, will use it"}},
      {"a parameter after the technique", Format(diffuse, "samp") + surface, nullptr,
       {"<diffuse> texture refers to missing sampler2D name \"samp\""}},
      {"a 1.5 address", Format(diffuse, "ref"), "stone.png",
       {"<diffuse> texture refers to missing sampler2D name \"ref\". Found <image> with the same id, will use it"}},
      {"broken parameters",
       "<newparam sid=\"surf\"><surface><init_from>missing</init_from></surface></newparam><newparam sid=\"s2\">"
       "<sampler2D><source>nosurface</source></sampler2D></newparam><newparam><surface/></newparam>" +
           Format(diffuse, "s2"),
       nullptr,
       {"<surface> refers to missing image name \"missing\"", "<sampler2D> refers to missing surface name \"nosurface\"",
        "<diffuse> texture refers to missing sampler2D name \"s2\""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(EffectDocument("<profile_COMMON>" + c.Profile + "</profile_COMMON>", images));
    TAppearanceNode* appearance = Find<TShapeNode>(root.get())->GetAppearance();
    ASSERT_TRUE(appearance);
    // A <diffuse> with a texture gives a white material, so that the texture's colours are not
    // tinted. This holds also for the rows where no texture was found.
    EXPECT_TRUE(TVector3::PerfectlyEquals(MaterialOf(root.get())->GetDiffuseColor(), TVector3(1, 1, 1)));
    auto* texture = dynamic_cast<TImageTextureNode*>(appearance->GetTexture());
    if (c.Texture) {
      ASSERT_TRUE(texture);
      ASSERT_EQ(texture->FdUrl->Count(), 1);
      // The address stays relative, as it was written; joining it with the base happens when the
      // image is loaded. The 1.5 form with <ref> inside <init_from> gives the same result as plain
      // text.
      EXPECT_EQ(texture->FdUrl->Items()[0], c.Texture);
      EXPECT_TRUE(texture->FdRepeatS->Value());
      // No texture properties are made, so a caller that wants other filtering has to add the node
      // itself.
      EXPECT_FALSE(texture->FdTextureProperties->Value());
    } else {
      EXPECT_FALSE(appearance->GetTexture());
    }
    EXPECT_EQ(warnings.Warnings.size(), c.Warnings.size()) << AllWarnings(warnings);
    for (const std::string& w : c.Warnings) EXPECT_EQ(WarningsWith(warnings, w), 1) << w;
    // The images that no appearance took are gone.
    EXPECT_EQ(All<TImageTextureNode>(root.get()).size(), c.Texture ? 1u : 0u);
  }
}

// The image of a diffuse texture loads its pixels, the right way up, from an address relative
// to the document (escaped or not, in either version's form).
TEST_F(X3DLoadCollada, ImagesLoadTheirPixels) {
  // Held for the whole test and declared before the folder and the graphs, so it is destroyed
  // after them: the textures load their pixels through it below.
  x3d_tests::TFilesAndImagesModules modules;
  files_tests::TTempDir dir;
  std::filesystem::create_directories(dir.Name + "maps");
  // The file name has a space on purpose, since it has to be escaped in the address. A reader that
  // unescaped the document's text too early, or escaped it a second time, would not find the file.
  x3d_tests::SaveMarkedImage(FileNameToUrl(dir.Name + "maps/marked copy.png"));
  const std::string diffuse = "<profile_COMMON><technique><lambert><diffuse><texture texture=\"img\" "
                              "texcoord=\"UV\"/></diffuse></lambert></technique></profile_COMMON>";
  struct TCase {
    const char* InitFrom;
    const char* Version;
  } cases[] = {
      {"maps/marked%20copy.png", "1.4.1"},
      {"<ref>maps/marked%20copy.png</ref>", "1.5.0"},
      {"./maps/marked%20copy.png", "1.4.1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.InitFrom);
    TWarningCatcher warnings;
    const std::string images =
        std::string("<library_images><image id=\"img\"><init_from>") + c.InitFrom + "</init_from></image></library_images>";
    std::string text = EffectDocument(diffuse, images);
    // Changes the version attribute, the first place where "1.4.1" occurs. The 1.5 form of the
    // address is thus tested in a document that also says it is 1.5.
    text.replace(text.find("1.4.1"), 5, c.Version);
    // No model.dae is written to the folder. The document comes from memory and its address serves
    // just as the base, so that "maps/..." is looked for beside it.
    NodeOwner<TX3DRootNode> root = Load(text, FileNameToUrl(dir.Name + "model.dae"));
    auto* texture = dynamic_cast<TImageTextureNode*>(Find<TShapeNode>(root.get())->GetAppearance()->GetTexture());
    ASSERT_TRUE(texture);
    // The corner that is read tells which way up the image is: an upside-down image would show
    // another mark there. An image that failed to load would not give "red" either, and then the
    // warnings are printed.
    EXPECT_EQ(x3d_tests::BottomLeftOfTexture(*texture), "red") << AllWarnings(warnings);
  }
}

TEST_F(X3DLoadCollada, MaterialBindings) {
  // The effect "plain" has no profile at all. It still gives an appearance, so a material that
  // uses it is found and does not count as missing.
  const std::string effects =
      "<library_effects><effect id=\"red\"><profile_COMMON><technique><lambert><diffuse><color>1 0 0 1</color>"
      "</diffuse></lambert></technique></profile_COMMON></effect><effect id=\"green\"><profile_COMMON><technique>"
      "<lambert><diffuse><color>0 1 0 1</color></diffuse></lambert></technique></profile_COMMON></effect>"
      "<effect id=\"plain\"/></library_effects>";
  const std::string geometries = Geometries(Triangle);
  // Each binding replaces the name that the primitive has at that moment. In the third row "sym"
  // becomes "X", then "X" becomes "B", and the last binding finds no "sym" any more, so the result
  // is the green of "B". The target works with and without the #, and a later material with the
  // same id replaces the earlier one.
  struct TCase {
    const char* Name;
    const char* Materials;
    const char* Bind;
    // This is the name of the effect behind the material. With no binding at all, the symbol
    // itself is looked up as a material id, which is why "sym" can give "plain" in the last row.
    // The other two materials there, one without an id and one whose url lacks the #, are left out
    // silently.
    const char* Appearance;  // nullptr: none
    const char* Warning;
  } cases[] = {
      {"a target with #", "<material id=\"M\"><instance_effect url=\"#red\"/></material>",
       "<instance_material symbol=\"sym\" target=\"#M\"/>", "red", nullptr},
      {"a target without #", "<material id=\"M\"><instance_effect url=\"#red\"/></material>",
       "<instance_material symbol=\"sym\" target=\"M\"/>", "red", nullptr},
      {"bindings apply in order", "<material id=\"A\"><instance_effect url=\"#red\"/></material><material id=\"B\">"
       "<instance_effect url=\"#green\"/></material>",
       "<instance_material symbol=\"sym\" target=\"#X\"/><instance_material symbol=\"X\" target=\"#B\"/>"
       "<instance_material symbol=\"sym\" target=\"#A\"/>", "green", nullptr},
      {"the later material of an id wins", "<material id=\"M\"><instance_effect url=\"#red\"/></material>"
       "<material id=\"M\"><instance_effect url=\"#green\"/></material>",
       "<instance_material symbol=\"sym\" target=\"#M\"/>", "green", nullptr},
      {"a missing effect", "<material id=\"M\"><instance_effect url=\"#blue\"/></material>",
       "<instance_material symbol=\"sym\" target=\"#M\"/>", nullptr, "Material \"M\" references non-existing effect "
       "\"blue\""},
      {"no binding", "<material id=\"M\"><instance_effect url=\"#red\"/></material>", "", nullptr,
       "Referencing non-existing material name \"sym\""},
      {"a material named like the symbol", "<material id=\"sym\"><instance_effect url=\"#plain\"/></material>"
       "<material><instance_effect url=\"#red\"/></material><material id=\"N\"><instance_effect url=\"red\"/>"
       "</material>",
       "", "plain", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(Dae(
        effects + "<library_materials>" + c.Materials + "</library_materials>" + geometries +
        Scene(std::string("<node><instance_geometry url=\"#g\"><bind_material><technique_common>") + c.Bind +
              "</technique_common></bind_material></instance_geometry></node>")));
    TAppearanceNode* appearance = Find<TShapeNode>(root.get())->GetAppearance();
    if (c.Appearance) {
      ASSERT_TRUE(appearance);
      EXPECT_EQ(appearance->Name(), c.Appearance);
    } else {
      // A material that cannot be resolved leaves the shape without an appearance, but the
      // geometry is still there.
      EXPECT_FALSE(appearance);
    }
    if (c.Warning) EXPECT_EQ(WarningsWith(warnings, c.Warning), 1) << AllWarnings(warnings);
    else EXPECT_EQ(AllWarnings(warnings), "");
    // The effects that no shape uses are gone with their materials.
    EXPECT_EQ(All<TAppearanceNode>(root.get()).size(), c.Appearance ? 1u : 0u);
  }
}

TEST_F(X3DLoadCollada, Materials13ParamTypes) {
  // The 1.3 form has no effects: colours and numbers are typed <param> elements inside the
  // material's program. The type must match what the name needs. A DIFFUSE of type "float" warns
  // and gives black, and a SHININESS of type "float3" gives 0. A name that is not known is
  // ignored, even without a type, while a known one without a type warns.
  struct TCase {
    const char* Params;
    void (*Check)(TMaterialNode& m);
    std::vector<const char*> Warnings;
  } cases[] = {
      {"<param name=\"EMISSION\" type=\"float3\">0.1 0.2 0.3</param><param name=\"AMBIENT\" type=\"float3\">0.3 0.3 0.6"
       "</param><param name=\"DIFFUSE\" type=\"float3\">0.5 0.6 0.7</param><param name=\"SPECULAR\" "
       "type=\"float3\">1 0 1</param><param name=\"SHININESS\" type=\"float\">32</param><param name=\"REFLECTIVITY\" "
       "type=\"float\">0.5</param><param name=\"TRANSPARENCY\" type=\"float\">0.25</param><param name=\"OTHER\"/>",
       [](TMaterialNode& m) {
         EXPECT_TRUE(TVector3::PerfectlyEquals(m.GetEmissiveColor(), TVector3(0.1f, 0.2f, 0.3f)));
         // The same conversions as for effects: the ambient intensity is (0.3 + 0.3 + 0.6) / 3 =
         // 0.4, and the shininess 32 / 128 = 0.25. The transparency is taken over as it stands.
         EXPECT_FLOAT_EQ(m.GetAmbientIntensity(), 0.4f);
         EXPECT_TRUE(TVector3::PerfectlyEquals(m.GetDiffuseColor(), TVector3(0.5f, 0.6f, 0.7f)));
         EXPECT_TRUE(TVector3::PerfectlyEquals(m.GetSpecularColor(), TVector3(1, 0, 1)));
         EXPECT_FLOAT_EQ(m.GetShininess(), 0.25f);
         EXPECT_FLOAT_EQ(m.GetMirror(), 0.5f);
         EXPECT_FLOAT_EQ(m.GetTransparency(), 0.25f);
       },
       {}},
      {"<param name=\"DIFFUSE\" type=\"float\">0.5</param>",
       [](TMaterialNode& m) { EXPECT_TRUE(TVector3::PerfectlyEquals(m.GetDiffuseColor(), TVector3(0, 0, 0))); },
       {"Expected <param> with type \"float3\""}},
      {"<param name=\"SHININESS\" type=\"float3\">1 1 1</param><param name=\"REFLECTIVE\">1 1 1</param>",
       [](TMaterialNode& m) { EXPECT_FLOAT_EQ(m.GetShininess(), 0); },
       {"Expected <param> with type \"float\"", "<param> has no type attribute"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Params);
    TWarningCatcher warnings;
    // The 1.3 form also differs elsewhere: libraries are <library type="...">, the primitive names
    // the material directly as "#mat", inputs have idx in place of offset, and nodes use a plain
    // <instance>. The test for the index list at the end shows that idx was read as an offset.
    NodeOwner<TX3DRootNode> root = Load(Dae(
        std::string("<library type=\"MATERIAL\"><material id=\"mat\"><shader><technique><pass><program>") + c.Params +
            "</program></pass></technique></shader></material></library><library type=\"GEOMETRY\"><geometry "
            "id=\"g\"><mesh>" +
            Source("pos", "0 0 0 1 0 0 0 1 0", 3) +
            "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices><polygons material=\"#mat\">"
            "<input semantic=\"VERTEX\" source=\"#v\" idx=\"0\"/><p>0 1 2</p></polygons></mesh></geometry></library>"
            "<scene id=\"S\"><node id=\"n\"><instance url=\"#g\"/></node></scene>",
        "1.3.1"));
    // Just the scene's group is at the root: the 1.3 libraries leave no nodes of their own there.
    EXPECT_EQ(ChildNames(root.get()), std::vector<std::string>{"S"});
    TMaterialNode* material = MaterialOf(root.get());
    ASSERT_TRUE(material);
    // Without an effect the appearance takes the name of the material.
    EXPECT_EQ(Find<TShapeNode>(root.get())->GetAppearance()->Name(), "mat");
    c.Check(*material);
    EXPECT_EQ(warnings.Warnings.size(), c.Warnings.size()) << AllWarnings(warnings);
    for (const char* w : c.Warnings) EXPECT_EQ(WarningsWith(warnings, w), 1) << w;
    EXPECT_EQ(CoordIndex(root.get()), (std::vector<int32_t>{0, 1, 2, -1}));
  }
}

// --- Scenes, nodes, cameras, lights ---------------------------------------------------------------

TEST_F(X3DLoadCollada, TransformationChainsNest) {
  // The light is instanced in the text before its library, so this document also depends on lights
  // being read ahead of the scene.
  NodeOwner<TX3DRootNode> root = Load(Dae(Scene(
      "<node id=\"n\"><translate>1 2 3</translate><rotate>0 1 0 90</rotate><scale>1 1 1</scale><skew>45 1 0 0 0 1 0"
      "</skew><instance_light url=\"#l\"/><node id=\"inner\"/></node><node id=\"neutral\"><rotate>1 0 0 0</rotate>"
      "<translate>0 0 0</translate><scale>2 1 1</scale></node>") +
      "<library_lights><light id=\"l\"><technique_common><directional/></technique_common></light></library_lights>"));
  auto* n = Find<TTransformNode>(root.get(), "n");
  ASSERT_TRUE(n);
  // The named node carries no transformation itself. Each transforming element makes an unnamed
  // node below it, nested in document order, so n holds the translation, the translation holds the
  // rotation, and the rotation holds the contents. The first element of the document is therefore
  // applied last to a point, as Collada asks.
  EXPECT_TRUE(TVector3::PerfectlyEquals(n->GetTranslation(), TVector3(0, 0, 0)));
  ASSERT_EQ(n->FdChildren->Count(), 1);
  auto* translation = dynamic_cast<TTransformNode*>(n->FdChildren->Items(0));
  ASSERT_TRUE(translation);
  EXPECT_EQ(translation->Name(), "");
  EXPECT_TRUE(TVector3::PerfectlyEquals(translation->GetTranslation(), TVector3(1, 2, 3)));
  ASSERT_EQ(translation->FdChildren->Count(), 1);
  auto* rotation = dynamic_cast<TTransformNode*>(translation->FdChildren->Items(0));
  ASSERT_TRUE(rotation);
  // Collada gives the angle in degrees and after the axis; 90 becomes Pi / 2. The comparison has a
  // tolerance because of that conversion.
  EXPECT_TRUE(TVector4::Equals(rotation->GetRotation(), TVector4(0, 1, 0, Pi / 2), 1e-6f));
  EXPECT_TRUE(TVector3::PerfectlyEquals(rotation->GetTranslation(), TVector3(0, 0, 0)));
  // The scale of 1 1 1 and the skew make no node: the contents sit in the rotation.
  EXPECT_EQ(ChildNames(rotation), (std::vector<std::string>{"l", "inner"}));
  // Neutral elements make no node; the scale of 2 1 1 one.
  auto* neutral = Find<TTransformNode>(root.get(), "neutral");
  // A rotation by 0 and a translation by 0 are left out, which keeps the graph flat. The count of
  // 1 shows that just the scale was made, directly below the named node.
  ASSERT_EQ(neutral->FdChildren->Count(), 1);
  auto* scale = dynamic_cast<TTransformNode*>(neutral->FdChildren->Items(0));
  ASSERT_TRUE(scale);
  EXPECT_TRUE(TVector3::PerfectlyEquals(scale->GetScale(), TVector3(2, 1, 1)));
  EXPECT_EQ(scale->FdChildren->Count(), 0);
}

TEST_F(X3DLoadCollada, MatricesAreReadRowByRow) {
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(Dae(Scene(
      "<node id=\"m\"><matrix>1 0 0 5 0 1 0 0 0 0 1 0 0 0 0 1</matrix></node><node id=\"short\"><matrix>2 0 0 7"
      "</matrix></node><node id=\"look\"><lookat>2 0 3 0 0 0 0 1 0</lookat></node><node id=\"badlook\"><lookat>1 2 3"
      "</lookat><instance_light url=\"#nothing\"/></node>")));
  auto* m = dynamic_cast<TMatrixTransformNode*>(Find<TTransformNode>(root.get(), "m")->FdChildren->Items(0));
  ASSERT_TRUE(m);
  // The fourth number of a row is the translation: the first row 1 0 0 5 takes the point (1,1,1)
  // to x = 1 + 5 = 6. Read column by column, the 5 would land in the wrong place and x would stay
  // 1.
  EXPECT_TRUE(TVector3::PerfectlyEquals(m->GetMatrix().MultPoint(TVector3(1, 1, 1)), TVector3(6, 1, 1)));
  auto* shortMatrix = dynamic_cast<TMatrixTransformNode*>(Find<TTransformNode>(root.get(), "short")->FdChildren->Items(0));
  ASSERT_TRUE(shortMatrix);
  // A short matrix keeps the numbers it has and takes the rest from the identity. With 2 0 0 7 the
  // point (1,1,1) goes to x = 2 + 7 = 9, while y and z stay 1.
  EXPECT_TRUE(TVector3::PerfectlyEquals(shortMatrix->GetMatrix().MultPoint(TVector3(1, 1, 1)), TVector3(9, 1, 1)));
  EXPECT_EQ(WarningsWith(warnings, "Matrix (<matrix> or <bind_shape_matrix> element) has not enough items"), 1);
  // The look-at places what the node holds at the eye, looking at the interest point.
  auto* look = dynamic_cast<TMatrixTransformNode*>(Find<TTransformNode>(root.get(), "look")->FdChildren->Items(0));
  ASSERT_TRUE(look);
  EXPECT_TRUE(TVector3::Equals(look->GetMatrix().MultPoint(TVector3(0, 0, 0)), TVector3(2, 0, 3), 1e-5f));
  // The direction -Z is where a camera looks in its own space. From the eye (2,0,3) to the
  // interest point (0,0,0) it must become (-2,0,-3), divided by its length, the root of 4 + 9 =
  // 13.
  const TVector3 forward = look->GetMatrix().MultDirection(TVector3(0, 0, -1));
  EXPECT_TRUE(TVector3::Equals(forward, TVector3(-2, 0, -3) / std::sqrt(13.0f), 1e-5f));
  auto* badLook = dynamic_cast<TMatrixTransformNode*>(Find<TTransformNode>(root.get(), "badlook")->FdChildren->Items(0));
  ASSERT_TRUE(badLook);
  EXPECT_EQ(WarningsWith(warnings, "Unexpected end of data of <lookat>"), 1);
  // An unfinished <lookat> still makes its node, with the identity matrix. What the node holds
  // then stays where it is instead of being lost.
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(badLook->GetMatrix(), TMatrix4::Identity()));
  EXPECT_EQ(badLook->FdChildren->Count(), 0);
  EXPECT_EQ(WarningsWith(warnings, "<node> instantiates non-existing element \"nothing\""), 1);
}

TEST_F(X3DLoadCollada, SceneInstancesOneVisualScene) {
  // A url without the # is ignored here without a warning, while the instances inside a node
  // report it. Several <scene> elements each add their visual scene, in order.
  struct TCase {
    const char* Scene;
    std::vector<std::string> Children;
    const char* Warning;
  } cases[] = {
      {"<scene><instance_visual_scene url=\"#B\"/></scene>", {"L", "B"}, nullptr},
      {"<scene><instance_visual_scene url=\"#C\"/></scene>", {"L"},
       "<instance_visual_scene> instantiates non-existing <visual_scene> element \"C\""},
      {"<scene><instance_visual_scene url=\"B\"/></scene>", {"L"}, nullptr},
      {"", {"L"}, nullptr},
      {"<scene><instance_visual_scene url=\"#A\"/></scene><scene><instance_visual_scene url=\"#B\"/></scene>",
       {"L", "A", "B"}, nullptr},
      // A scene is read where it stands, after the visual scenes before it.
      {"<scene before/>", {"L"}, "<instance_visual_scene> instantiates non-existing <visual_scene> element \"B\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Scene);
    TWarningCatcher warnings;
    const std::string libraryText = "<library_visual_scenes id=\"L\"><visual_scene id=\"A\"><node id=\"a\"/>"
                                "</visual_scene><visual_scene id=\"B\"/></library_visual_scenes>";
    // "<scene before/>" is a mark for this test and does not reach the reader: it selects a
    // document where the scene stands before the library. The visual scene "B" is then not known
    // yet, so the instance finds nothing.
    const bool before = std::string_view(c.Scene) == "<scene before/>";
    NodeOwner<TX3DRootNode> root = Load(
        before ? Dae("<scene><instance_visual_scene url=\"#B\"/></scene>" + libraryText) : Dae(libraryText + c.Scene));
    EXPECT_EQ(ChildNames(root.get()), c.Children);
    auto* library = dynamic_cast<TSwitchNode*>(root->FdChildren->Items(0));
    ASSERT_TRUE(library);
    // The choice -1 shows none of the children. The library keeps its visual scenes in the graph
    // without drawing them; they become visible through the scene that instances them.
    EXPECT_EQ(library->FdWhichChoice->Value(), -1);
    EXPECT_EQ(ChildNames(library), (std::vector<std::string>{"A", "B"}));
    if (c.Children.size() > 1) {
      // The scene adds the same node that the library holds, not a copy, so a visual scene has two
      // parents here.
      EXPECT_EQ(root->FdChildren->Items(1), library->FdChildren->FindName(c.Children[1]));
    }
    // The whole text is compared, which fixes the category, the wording and the number of warnings
    // in one step.
    EXPECT_EQ(AllWarnings(warnings), c.Warning ? std::string("Collada: ") + c.Warning + "\n" : "");
  }
}

TEST_F(X3DLoadCollada, Cameras) {
  // One row for each way the optics can be given. The lambdas get the group that stands for the
  // camera: the view is its first child and the navigation info its second. With unusable optics
  // the group is there but empty.
  struct TCase {
    const char* Optics;
    void (*Check)(TGroupNode& camera);
    const char* Warning;
  } cases[] = {
      {"<technique_common><perspective><xfov>60</xfov><aspect_ratio>1.5</aspect_ratio><znear>0.1</znear><zfar>1000"
       "</zfar></perspective></technique_common>",
       [](TGroupNode& camera) {
         auto* viewpoint = dynamic_cast<TViewpointNode*>(camera.FdChildren->Items(0));
         ASSERT_TRUE(viewpoint);
         EXPECT_EQ(viewpoint->Name(), "cam_viewpoint");
         // The field of view is the vertical one. With just <xfov> it is the horizontal angle
         // divided by the aspect ratio: 60 / 1.5 = 40 degrees, in radians.
         EXPECT_FLOAT_EQ(viewpoint->GetFieldOfView(), static_cast<float>(60 * std::numbers::pi / 180 / 1.5));
         EXPECT_TRUE(TVector3::PerfectlyEquals(viewpoint->FdPosition->Value(), TVector3(0, 0, 0)));
         auto* navigation = dynamic_cast<TNavigationInfoNode*>(camera.FdChildren->Items(1));
         ASSERT_TRUE(navigation);
         EXPECT_EQ(navigation->Name(), "cam_navigation_info");
         // The avatar's radius is twice the near distance: 2 * 0.1 = 0.2. The far distance becomes
         // the visibility limit.
         EXPECT_FLOAT_EQ(navigation->FdAvatarSize->Items()[0], 0.2f);
         EXPECT_FLOAT_EQ(navigation->FdAvatarSize->Items()[1], 1.6f);
         EXPECT_FLOAT_EQ(navigation->GetVisibilityLimit(), 1000);
       },
       nullptr},
      {"<technique_common><perspective><yfov>30</yfov><xfov>60</xfov><aspect_ratio>1.5</aspect_ratio></perspective>"
       "</technique_common>",
       [](TGroupNode& camera) {
         // A given <yfov> is used directly, and neither <xfov> nor the aspect ratio changes it.
         EXPECT_FLOAT_EQ(static_cast<TViewpointNode*>(camera.FdChildren->Items(0))->GetFieldOfView(),
                         static_cast<float>(30 * std::numbers::pi / 180));
       },
       nullptr},
      {"<technique_common><perspective><xfov>60</xfov><aspect_ratio>0.00005</aspect_ratio></perspective>"
       "</technique_common>",
       [](TGroupNode& camera) {
         // An aspect ratio this near to 0 cannot be divided by, so the angle falls back to Pi / 4,
         // about 0.7853982. Without a near and far distance, the radius is 0.25 and the visibility
         // limit 0, which in X3D means no limit.
         EXPECT_FLOAT_EQ(static_cast<TViewpointNode*>(camera.FdChildren->Items(0))->GetFieldOfView(), 0.7853982f);
         auto* navigation = static_cast<TNavigationInfoNode*>(camera.FdChildren->Items(1));
         EXPECT_FLOAT_EQ(navigation->FdAvatarSize->Items()[0], 0.25f);
         EXPECT_FLOAT_EQ(navigation->GetVisibilityLimit(), 0);
       },
       nullptr},
      {"<technique_common><orthographic><xmag>2</xmag></orthographic></technique_common>",
       [](TGroupNode& camera) {
         auto* viewpoint = dynamic_cast<TOrthoViewpointNode*>(camera.FdChildren->Items(0));
         ASSERT_TRUE(viewpoint);
         const TSingleList& f = viewpoint->FdFieldOfView->Items();
         // The four numbers are the lower x and y and then the upper x and y. An <xmag> of 2 alone
         // sets x to -2 and 2, and y keeps -1 and 1.
         EXPECT_EQ(std::vector<float>(f.L(), f.L() + f.Count()), (std::vector<float>{-2, -1, 2, 1}));
       },
       nullptr},
      {"<technique_common><orthographic><xmag>2</xmag><aspect_ratio>4</aspect_ratio></orthographic>"
       "</technique_common>",
       [](TGroupNode& camera) {
         const TSingleList& f = static_cast<TOrthoViewpointNode*>(camera.FdChildren->Items(0))->FdFieldOfView->Items();
         // With an aspect ratio the height comes from it, 2 / 4 = 0.5, and x has -1 and 1. A given
         // <ymag>, as in the next row, likewise sets y directly.
         EXPECT_EQ(std::vector<float>(f.L(), f.L() + f.Count()), (std::vector<float>{-1, -0.5f, 1, 0.5f}));
       },
       nullptr},
      {"<technique_common><orthographic><ymag>3</ymag><xmag>2</xmag></orthographic></technique_common>",
       [](TGroupNode& camera) {
         const TSingleList& f = static_cast<TOrthoViewpointNode*>(camera.FdChildren->Items(0))->FdFieldOfView->Items();
         EXPECT_EQ(std::vector<float>(f.L(), f.L() + f.Count()), (std::vector<float>{-1, -3, 1, 3}));
       },
       nullptr},
      {"<technique_common/>", [](TGroupNode& camera) { EXPECT_EQ(camera.FdChildren->Count(), 0); },
       "No supported camera inside <technique_common>"},
      {"<technique profile=\"x\"/>", [](TGroupNode& camera) { EXPECT_EQ(camera.FdChildren->Count(), 0); },
       "No supported camera technique inside <optics>"},
      {nullptr, [](TGroupNode& camera) { EXPECT_EQ(camera.FdChildren->Count(), 0); }, "No <optics> inside camera"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Optics ? c.Optics : "no optics");
    TWarningCatcher warnings;
    const std::string optics = c.Optics ? std::string("<optics>") + c.Optics + "</optics>" : "";
    // The scene stands before the cameras in the text, so the instance is resolved even though its
    // library comes later. The second camera has no id and an empty <optics>; it is passed over,
    // since the comparison of all warnings below would show a report about it.
    NodeOwner<TX3DRootNode> root = Load(Dae(Scene("<node id=\"n\"><instance_camera url=\"#cam\"/></node>") +
                                            "<library_cameras><camera id=\"cam\">" + optics +
                                            "</camera><camera><optics/></camera></library_cameras>"));
    auto* camera = dynamic_cast<TGroupNode*>(Find<TTransformNode>(root.get(), "n")->FdChildren->Items(0));
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->Name(), "cam");
    c.Check(*camera);
    EXPECT_EQ(AllWarnings(warnings), c.Warning ? std::string("Collada: ") + c.Warning + "\n" : "");
  }
}

TEST_F(X3DLoadCollada, Lights) {
  TWarningCatcher warnings;
  // The instances stand before the library: lights are read in the first pass.
  NodeOwner<TX3DRootNode> root = Load(Dae(
      Scene("<node id=\"a\"><instance_light url=\"#spot\"/><instance_light url=\"#point\"/><instance_light "
            "url=\"#sun\"/><instance_light url=\"#amb\"/><instance_light url=\"#dir\"/></node><node id=\"b\"><instance_light url=\"#point\"/>"
            "<instance_light url=\"point\"/></node>") +
      "<library_lights><light id=\"spot\"><technique_common><spot><color>1 0.5 0</color></spot></technique_common>"
      "<extra><technique profile=\"blender\"><dist>25</dist></technique></extra></light>"
      "<light id=\"point\"><technique_common><point><constant_attenuation>0.5</constant_attenuation>"
      "<quadratic_attenuation>2</quadratic_attenuation></point></technique_common></light>"
      "<light id=\"sun\"><technique_common><directional><color>0 0 1</color></directional><point/>"
      "</technique_common></light><light id=\"dir\"><technique_common><directional><color>0 0 1</color>"
      "</directional></technique_common></light><light id=\"amb\"><technique_common><ambient/></technique_common></light>"
      "<light id=\"unused\"><technique_common><point/></technique_common></light><light><technique_common>"
      "<point/></technique_common></light><light id=\"none\"/><light id=\"odd\"><technique_common><area/>"
      "</technique_common></light><light id=\"half\"><technique_common><spot><falloff_angle>90</falloff_angle>"
      "</spot></technique_common></light></library_lights>"));
  // The five children stand in the order of the instances in the node, not in that of the library:
  // "amb" is instanced before "dir" but defined after it.
  auto* a = Find<TTransformNode>(root.get(), "a");
  ASSERT_EQ(a->FdChildren->Count(), 5);
  auto* spot = dynamic_cast<TSpotLightNode*>(a->FdChildren->Items(0));
  auto* point = dynamic_cast<TPointLightNode*>(a->FdChildren->Items(1));
  auto* sun = dynamic_cast<TPointLightNode*>(a->FdChildren->Items(2));  // the point element wins
  // X3D has no ambient light of its own, so it becomes a point light with intensity 0 and ambient
  // intensity 1: it adds nothing but ambient light.
  auto* ambient = dynamic_cast<TPointLightNode*>(a->FdChildren->Items(3));
  auto* directional = dynamic_cast<TDirectionalLightNode*>(a->FdChildren->Items(4));
  ASSERT_TRUE(spot && point && sun && ambient && directional);
  // Without a falloff angle the cone opens fully, to Pi. The unplaced light "half" has an angle,
  // but it is not in the graph to be checked.
  EXPECT_FLOAT_EQ(spot->FdCutOffAngle->Value(), Pi);
  EXPECT_TRUE(TVector3::PerfectlyEquals(spot->FdColor->Value(), TVector3(1, 0.5f, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(spot->FdAttenuation->Value(), TVector3(1, 0, 0)));
  // The radius comes from the <dist> in the light's <extra>. Without one it is the largest float,
  // so the light reaches everywhere.
  EXPECT_FLOAT_EQ(spot->GetRadius(), 25);
  // The three numbers are the constant, linear and quadratic parts. A part that is missing beside
  // others is 0, and with none given the result is (1,0,0), no loss with distance, as the spot
  // light shows.
  EXPECT_TRUE(TVector3::PerfectlyEquals(point->FdAttenuation->Value(), TVector3(0.5f, 0, 2)));
  EXPECT_EQ(point->GetRadius(), std::numeric_limits<float>::max());
  EXPECT_TRUE(TVector3::PerfectlyEquals(point->FdColor->Value(), TVector3(1, 1, 1)));
  // The blue belonged to the <directional> beside the <point>. As the point element wins, that
  // colour is not carried over, and the light has the default white.
  EXPECT_TRUE(TVector3::PerfectlyEquals(sun->FdColor->Value(), TVector3(1, 1, 1)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(directional->FdColor->Value(), TVector3(0, 0, 1)));
  EXPECT_FLOAT_EQ(ambient->FdIntensity->Value(), 0);
  EXPECT_FLOAT_EQ(ambient->FdAmbientIntensity->Value(), 1);
  // A global light also reaches shapes outside its own group. In X3D a light that is not global
  // would light just the group that holds it, which is not what a Collada scene means.
  for (TAbstractLightNode* light : All<TAbstractLightNode>(root.get())) EXPECT_TRUE(light->FdGlobal->Value());
  // One light instanced in two nodes is one node with two parents.
  EXPECT_EQ(Find<TTransformNode>(root.get(), "b")->FdChildren->Items(0), point);
  EXPECT_EQ(point->ParentFieldsCount(), 2);
  // Lights that nothing placed are gone.
  EXPECT_EQ(All<TAbstractLightNode>(root.get()).size(), 5u);
  EXPECT_EQ(WarningsWith(warnings, "No supported technique inside <light>"), 1);
  EXPECT_EQ(WarningsWith(warnings, "No supported light inside <technique_common>"), 1);
  EXPECT_EQ(WarningsWith(warnings, "Element <instance_light> missing url attribute (that has to start with #)"), 1);
  // Together with the three counts above, this shows that the light without an id brought no
  // warning.
  EXPECT_EQ(warnings.Warnings.size(), 3u) << AllWarnings(warnings);
}

TEST_F(X3DLoadCollada, LibraryNodes) {
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(Dae(
      "<library_nodes><node id=\"first\"><instance_node url=\"#later\"/></node><node id=\"later\"><translate>1 0 0"
      "</translate></node><node id=\"outer\"><node id=\"nested\"/></node><node id=\"nestedUser\"><instance_node "
      "url=\"#nested\"/><instance_node url=\"#next\"/></node></library_nodes><library_nodes><node id=\"next\"/>"
      "<node id=\"back\"><instance_node url=\"#first\"/></node></library_nodes>" +
      Scene("<node id=\"n\"><instance_node url=\"#first\"/><instance_node url=\"#back\"/></node>")));
  auto* library = dynamic_cast<TSwitchNode*>(root->FdChildren->Items(0));
  ASSERT_TRUE(library);
  // Neither library has an id, so the switch takes a fixed name. The nodes of both libraries go
  // into this one switch.
  EXPECT_EQ(library->Name(), "collada_library_nodes");
  // The forward reference read "later" at once, into the switch, and not again.
  EXPECT_EQ(ChildNames(library), (std::vector<std::string>{"first", "later", "outer", "nestedUser", "next", "back"}));
  auto* first = Find<TTransformNode>(root.get(), "first");
  ASSERT_EQ(first->FdChildren->Count(), 1);
  // The same node stands in "first" and in the switch: an instance shares the library's node and
  // does not copy it. "later" is the second child because it was read while "first" was.
  EXPECT_EQ(first->FdChildren->Items(0), library->FdChildren->Items(1));
  EXPECT_EQ(ChildNames(Find<TTransformNode>(root.get(), "n")), (std::vector<std::string>{"first", "back"}));
  // Nodes nested in other nodes, and nodes of a later library, are not found.
  EXPECT_EQ(WarningsWith(warnings, "<node> instantiates non-existing element \"nested\""), 1);
  EXPECT_EQ(WarningsWith(warnings, "<node> instantiates non-existing element \"next\""), 1);
  EXPECT_EQ(warnings.Warnings.size(), 2u) << AllWarnings(warnings);

  // The same reference without any <library_nodes> in the document. It must warn in the ordinary
  // way and not fail because there is no switch to search.
  TWarningCatcher without;
  Load(Dae(Scene("<node><instance_node url=\"#first\"/></node>")));
  EXPECT_EQ(AllWarnings(without), "Collada: <node> instantiates non-existing element \"first\"\n");
}

TEST_F(X3DLoadCollada, InstanceNodeCyclesAreRefused) {
  // The instances would form a loop directly, through a nested node, or through two others. The
  // node that closes the loop refuses the reference and the rest is kept: in the third row, "C"
  // leaves out "A" but still takes "D".
  struct TCase {
    const char* Name;
    const char* Library;
    std::vector<std::string> Refused;
  } cases[] = {
      {"itself", "<node id=\"A\"><instance_node url=\"#A\"/></node>", {"A"}},
      {"its parent", "<node id=\"A\"><node id=\"B\"><translate>1 0 0</translate><instance_node url=\"#A\"/></node>"
       "</node>", {"A"}},
      {"through another node", "<node id=\"A\"><instance_node url=\"#B\"/></node><node id=\"B\"><instance_node "
       "url=\"#C\"/></node><node id=\"C\"><instance_node url=\"#A\"/><instance_node url=\"#D\"/></node>"
       "<node id=\"D\"/>", {"A"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWarningCatcher warnings;
    // The scene asks for "A" twice. That is sharing and not a cycle, so both instances must be
    // accepted; the last check of the loop counts them.
    NodeOwner<TX3DRootNode> root =
        Load(Dae(std::string("<library_nodes>") + c.Library + "</library_nodes>" +
                 Scene("<node id=\"n\"><instance_node url=\"#A\"/><instance_node url=\"#A\"/></node>")));
    // One refusal for each loop, although "A" is used several times: a library node is read once,
    // and later instances take the finished node.
    ASSERT_EQ(warnings.Warnings.size(), c.Refused.size()) << AllWarnings(warnings);
    for (const std::string& id : c.Refused)
      EXPECT_EQ(
          WarningsWith(warnings, "<node> instantiates element \"" + id + "\" inside itself, which would make a cycle; ignored"),
          1);
    // The graph has no cycle: every node is reached, and none holds itself.
    for (TAbstractX3DGroupingNode* group : All<TAbstractX3DGroupingNode>(root.get())) {
      // The search starts at the children and not at the group, so the group itself can only turn
      // up when it lies below itself. The sets are new for each group, since those of another one
      // would hide nodes that were already seen.
      std::vector<TX3DNode*> below;
      std::unordered_set<TX3DNode*> seen;
      for (int64_t i = 0; i < group->FdChildren->Count(); ++i) CollectNodes(group->FdChildren->Items(i), below, seen);
      EXPECT_EQ(seen.count(group), 0u) << group->NiceName();
    }
    EXPECT_EQ(Find<TTransformNode>(root.get(), "n")->FdChildren->Count(), 2);
  }
}

TEST_F(X3DLoadCollada, NodeNestingIsBounded) {
  // Less than the 60 levels below, so the limit is reached, and small enough that the test needs
  // little stack. Every level of nodes is a nested call of the reader, which is what the limit
  // protects.
  ContentLimits().ParseNestingDepth = 40;
  std::string nodes;
  // The nodes have no transformations, so each makes exactly one grouping node and the depth of
  // the graph equals that of the document.
  for (int i = 0; i < 60; ++i) nodes += "<node id=\"n" + std::to_string(i) + "\">";
  for (int i = 0; i < 60; ++i) nodes += "</node>";
  // Library nodes that refer forward, each to the next, nest on the stack too.
  std::string library;
  // Each library node refers to the next, which is not read yet, so reading "l0" starts reading
  // "l1" and so on. The elements are not nested in the text, yet the calls are. The last node
  // refers to "l60", which does not exist.
  for (int i = 0; i < 60; ++i)
    library += Format("<node id=\"l%d\"><instance_node url=\"#l%d\"/></node>", i, i + 1);
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load(Dae("<library_nodes>" + library + "</library_nodes>" + Scene(nodes)));
  int depth = 0;
  // Follows the first child down from "n0" and counts the nodes. Each holds at most the next one,
  // so there is nothing beside the path that it could miss.
  for (TX3DNode* node = Find<TTransformNode>(root.get(), "n0"); node;) {
    ++depth;
    auto* group = static_cast<TAbstractX3DGroupingNode*>(node);
    node = group->FdChildren->Count() ? group->FdChildren->Items(0) : nullptr;
  }
  EXPECT_EQ(depth, 40);
  // Reported once for the whole document, although both the nested nodes and the chain in the
  // library go deeper than the limit.
  EXPECT_EQ(WarningsWith(warnings, "<node> elements nest deeper than 40 levels, the deeper ones are skipped"), 1)
      << AllWarnings(warnings);
  // The limit cuts the nesting and not the library: its last node is in the graph. Find itself
  // reports a failure when it is missing.
  EXPECT_TRUE(Find<TTransformNode>(root.get(), "l59"));
}

TEST_F(X3DLoadCollada, Controllers) {
  // The triangles name no material, so that no warning about a missing binding mixes with the
  // three that are counted at the end.
  const std::string geometries = Geometries(
      "<triangles><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>");
  TWarningCatcher warnings;
  // The source of a skin works with and without the #. A <morph> is not read, so its controller
  // refers to the empty name and fails like one whose geometry is missing.
  NodeOwner<TX3DRootNode> root = Load(Dae(
      geometries +
      "<library_controllers><controller id=\"skin\"><skin source=\"#g\"><bind_shape_matrix>1 0 0 0 0 1 0 3 0 0 1 0 0 "
      "0 0 1</bind_shape_matrix></skin></controller><controller id=\"plain\"><skin source=\"g\"/></controller>"
      "<controller id=\"morph\"><morph source=\"#g\"/></controller><controller id=\"lost\"><skin source=\"#h\"/>"
      "</controller></library_controllers>" +
      Scene("<node id=\"n\"><instance_controller url=\"#skin\"/><instance_controller url=\"#plain\"/>"
            "<instance_controller url=\"#morph\"/><instance_controller url=\"#lost\"/><instance_controller "
            "url=\"#none\"/></node>")));
  auto* n = Find<TTransformNode>(root.get(), "n");
  // Just the two usable controllers give a child; the three failing instances add nothing and the
  // load goes on.
  ASSERT_EQ(n->FdChildren->Count(), 2);
  auto* skin = dynamic_cast<TMatrixTransformNode*>(n->FdChildren->Items(0));
  ASSERT_TRUE(skin);
  // The second row of the matrix is 0 1 0 3, so the origin moves to y = 3. The bind shape matrix
  // is what makes this controller a transforming node; the one without a matrix is a plain group.
  EXPECT_TRUE(TVector3::PerfectlyEquals(skin->GetMatrix().MultPoint(TVector3(0, 0, 0)), TVector3(0, 3, 0)));
  auto* plain = dynamic_cast<TGroupNode*>(n->FdChildren->Items(1));
  ASSERT_TRUE(plain);
  ASSERT_EQ(skin->FdChildren->Count(), 1);
  ASSERT_EQ(plain->FdChildren->Count(), 1);
  // Both controllers refer to "g", and their shapes hold the same geometry node.
  EXPECT_EQ(static_cast<TShapeNode*>(skin->FdChildren->Items(0))->GetGeometry(),
            static_cast<TShapeNode*>(plain->FdChildren->Items(0))->GetGeometry());
  EXPECT_EQ(WarningsWith(warnings, "<controller> references non-existing <geometry> element \"\""), 1);
  EXPECT_EQ(WarningsWith(warnings, "<controller> references non-existing <geometry> element \"h\""), 1);
  EXPECT_EQ(WarningsWith(warnings, "<node> instantiates non-existing <controller> element \"none\""), 1);
  EXPECT_EQ(warnings.Warnings.size(), 3u) << AllWarnings(warnings);
}

TEST_F(X3DLoadCollada, InstanceUrlsMustStartWithHash) {
  TWarningCatcher warnings;
  // A url without the #, no url and an empty one all give the same message, and the node goes on
  // to its next child. The last instance has a proper url with an unknown id and gets a different
  // message. Comparing the whole text also fixes the order, which is that of the document.
  Load(Dae(Scene("<node><instance_geometry url=\"g\"/><instance_camera/><instance_node url=\"\"/><instance_geometry "
                 "url=\"#missing\"/></node>")));
  EXPECT_EQ(AllWarnings(warnings),
            "Collada: Element <instance_geometry> missing url attribute (that has to start with #)\n"
            "Collada: Element <instance_camera> missing url attribute (that has to start with #)\n"
            "Collada: Element <instance_node> missing url attribute (that has to start with #)\n"
            "Collada: <node> instantiates non-existing <geometry> element \"missing\"\n");
}

// --- Real models ---------------------------------------------------------------------------------

// The triangles of the face sets that the visible part of the graph holds (switches are not
// entered), each face of n vertices counting n - 2, a face set counted at every place.
int64_t TrianglesOf(TX3DNode* node) {
  // The libraries stay in the graph as switches that show nothing. Entering them would count their
  // contents in addition to the scene that instances them.
  if (!node || dynamic_cast<TSwitchNode*>(node)) return 0;
  if (auto* faces = dynamic_cast<TIndexedFaceSetNode*>(node)) {
    // For the indexes 0 1 2 0 -1 2 1 -1 the first face has 4 corners and gives 2 triangles, and
    // the second has 2 and gives 0. Without the max, a face of two corners or a lone -1 would
    // still be harmless or not depending on its size: an empty face would subtract 2.
    int64_t triangles = 0, corners = 0;
    for (int32_t index : faces->FdCoordIndex->Items()) {
      if (index >= 0) {
        ++corners;
      } else {
        triangles += std::max<int64_t>(0, corners - 2);
        corners = 0;
      }
    }
    // The last face may lack its closing -1, so the corners still open are counted here. After a
    // closed face `corners` is 0 and this adds nothing.
    return triangles + std::max<int64_t>(0, corners - 2);
  }
  if (auto* shape = dynamic_cast<TShapeNode*>(node)) return TrianglesOf(shape->FdGeometry->Value());
  int64_t sum = 0;
  // There is no set of seen nodes as in CollectNodes, since a shape instanced twice is drawn twice
  // and must count twice. The recursion ends because the reader refuses cycles.
  if (auto* group = dynamic_cast<TAbstractX3DGroupingNode*>(node))
    for (int64_t i = 0; i < group->FdChildren->Count(); ++i) sum += TrianglesOf(group->FdChildren->Items(i));
  return sum;
}

TEST_F(X3DLoadCollada, RealModels) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "models/collada";
  // The models are shared data that a checkout may not have. The test is then reported as skipped,
  // not as passed or failed.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no " << dir;
  struct TCase {
    const char* Name;
    // The count is that of the visible scene, so it also checks that instances were resolved. The
    // same cube gives 12 triangles in every form of the file, two for each of its six sides, and
    // the duck gives 4212 whether or not it was triangulated before.
    int64_t Triangles;  // -1: the load fails with `Error`
    // The defaults let a row give just its name and count. The word selects one of the further
    // checks at the end of the loop; an unknown word would be ignored silently.
    const char* Check = "";
    const char* Error = "";
  } cases[] = {
      // One cube in every form: triangles, triangle strips, UTF-16 and a byte-order mark, two UV sets,
      // empty libraries, XML entities in names, cameras and lights beside it.
      {"cube_triangulate.dae", 12},
      {"cube_tristrips.dae", 12},
      {"cube_UTF16LE.dae", 12},
      {"cube_UTF8BOM.dae", 12},
      {"cube_with_2UVs.DAE", 12, "uv"},
      {"cube_emptyTags.dae", 12},
      {"cube_xmlspecialchars.dae", 12},
      {"AsXML.xml", 12},
      {"box_nested_animation.dae", 12},
      {"kwxport_test_vcolors.dae", 12},
      {"duck.dae", 4212, "texture"},
      {"duck_triangulate.dae", 4212, "texture"},
      {"sphere.dae", 760},
      {"sphere_triangulate.dae", 760},
      {"ConcavePolygon.dae", 64},
      {"Cinema4D.dae", 1296},
      {"regr01.dae", 172},
      {"library_animation_clips.dae", 52},  // quads whose inputs share offset 0
      {"teapot_instancenodes.DAE", 1024},   // instances a node of the visual scene, which is not found
      {"cameras.dae", 0, "cameras"},
      {"lights.dae", 0, "lights"},
      {"earthCylindrical.DAE", -1, "", "\"0,000000\" is an invalid float"},  // decimal commas
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string url = FileNameToUrl((dir / c.Name).string());
    std::unique_ptr<TStream> stream = Download(url);
    // The failing model has its own path, since there is no graph to look at. The message must
    // show the number as it stands in the file, comma included, so that a user can find it.
    if (c.Triangles < 0) {
      try {
        LoadCollada(*stream, url);
        ADD_FAILURE() << "no error";
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), c.Error);
      }
      continue;
    }
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = LoadCollada(*stream, url);
    EXPECT_EQ(TrianglesOf(root.get()), c.Triangles);
    // The source name keeps the spelling of the file name, including upper-case endings such as
    // ".DAE".
    EXPECT_EQ(root->Meta().Items("source"), c.Name);
    // Warnings are allowed in real models, as many use elements that are not read, but they must
    // carry the reader's category. The texts are not compared.
    for (const auto& w : warnings.Warnings) EXPECT_EQ(w.Category, "Collada") << w.Message;
    const std::string_view check = c.Check;
    if (check == "uv") {
      // The last TEXCOORD input of a primitive wins.
      auto* faces = Find<TIndexedFaceSetNode>(root.get());
      ASSERT_TRUE(faces && faces->FdTexCoord->Value());
      // Both lists have a -1 after each face, so they match in length when every corner has its
      // texture coordinate.
      EXPECT_EQ(faces->FdTexCoordIndex->Count(), faces->FdCoordIndex->Count());
    } else if (check == "texture") {
      auto* texture = Find<TImageTextureNode>(root.get());
      ASSERT_TRUE(texture);
      // The address is kept as the file has it, with the "./" in front. Nothing here loads the
      // image.
      EXPECT_EQ(texture->FdUrl->Items()[0], "./duckCM.tga");
    } else if (check == "cameras") {
      // A lower bound is enough here: the exact number depends on the model, and its triangle
      // count of 0 has already shown that there is nothing else to draw.
      EXPECT_GE(All<TAbstractViewpointNode>(root.get()).size(), 2u);
    } else if (check == "lights") {
      EXPECT_GE(All<TAbstractLightNode>(root.get()).size(), 3u);
    }
  }
}

}  // namespace
}  // namespace ostrel
