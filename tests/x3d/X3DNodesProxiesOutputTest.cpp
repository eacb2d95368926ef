// The proxies' output pinned bit for bit: for a table of nodes and sizes, a digest of every
// array a proxy makes (points, normals, texture coordinates, every index list). Any change to
// a generator that moves one bit of one value shows here, with the array that moved.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "X3DNodeClassesTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

// Fixture with the two traverse states the table test works on. The input state serves one row
// after another, so a row that changes it must put it back. The output state belongs to a single
// row and is emptied before the next.
class X3DNodesProxiesOutput : public xt::TNodeClassesTest {
protected:
  // The base fixture is set up before the traverse state is built, and TearDown goes in the
  // reverse order, dropping both states while the base set-up still stands.
  void SetUp() override {
    TNodeClassesTest::SetUp();
    FState = std::make_unique<TX3DGraphTraverseState>();
  }
  void TearDown() override {
    FProxyState.reset();
    FState.reset();
    // The triangulation defaults and content limits are shared beyond this fixture. Rows that pass
    // -1 for slices, stacks or divisions have digests that depend on these defaults, so a value
    // left behind by one test would shift the pins of another.
    ResetTriangulationDefaults();
    ResetContentLimits();
    TNodeClassesTest::TearDown();
  }
  std::unique_ptr<TX3DGraphTraverseState> FState;
  // Passed to Proxy by reference as an output. For VRML 1.0 shapes it holds the nodes with points,
  // normals and texture coordinates, so it has to live until the digest has been taken.
  std::unique_ptr<TX3DGraphTraverseState> FProxyState;
};

// "name count hash" of a list's bytes (64-bit FNV-1a), so that -0 and 0 differ too.
template <class T>
std::string DigestOf(const char* name, const TStructList<T>& list) {
  // FNV-1a start value. An empty list never enters the loop and so prints this value in hex,
  // cbf29ce484222325, which is what stands beside each count of 0 in the table.
  uint64_t hash = 14695981039346656037ull;
  // The bytes are hashed as they lie in memory, so a digest depends on the element type's layout
  // and on the machine's byte order as well as on the values. An element type with padding would
  // bring undefined bytes into the hash.
  const auto* bytes = reinterpret_cast<const unsigned char*>(list.L());
  const size_t size = static_cast<size_t>(list.Count()) * sizeof(T);
  // XOR comes before the multiplication; the other order is a different hash (FNV-1) and would
  // change the digest of every non-empty list. The product wraps modulo 2^64, which is well
  // defined for an unsigned type.
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  char text[96];
  // The casts make the arguments match the format on platforms where the 64-bit types are plain
  // long. The hash is padded to 16 digits, so leading zeros stay, as in 0b38162b8d857cf1 for the
  // 201x149 sphere.
  std::snprintf(text, sizeof text, "%s %lld %016llx; ", name, static_cast<long long>(list.Count()),
                static_cast<unsigned long long>(hash));
  return text;
}

// The digests of a node's point, vector and index lists that a proxy fills.
std::string DigestOfNode(const TX3DNode* node) {
  // A missing node still leaves a mark in its place, so a lost array differs from an empty one.
  // Grids show this: their proxies carry no normal node and read "none; " between coord and tex.
  if (!node) return "none; ";
  if (const auto* n = dynamic_cast<const TCoordinateNode*>(node)) return DigestOf("coord", n->FdPoint->Items());
  if (const auto* n = dynamic_cast<const TNormalNode*>(node)) return DigestOf("normal", n->FdVector->Items());
  if (const auto* n = dynamic_cast<const TTextureCoordinateNode*>(node)) return DigestOf("tex", n->FdPoint->Items());
  // The VRML 1.0 classes get labels of their own. The cone rows have the same point hash,
  // 6bed967912a0ba4d, for both node families, so just the label coord or coord3 tells which class
  // held the points.
  if (const auto* n = dynamic_cast<const TCoordinate3Node_1*>(node)) return DigestOf("coord3", n->FdPoint->Items());
  if (const auto* n = dynamic_cast<const TTextureCoordinate2Node_1*>(node))
    return DigestOf("tex2", n->FdPoint->Items());
  // A node of another class is pinned by its type alone, not by its contents. The extrusion with a
  // generator gives "TextureCoordinateGenerator; " this way.
  return node->X3DType() + "; ";
}

// The digest of every array of a proxy (and of the VRML 1.0 state it made).
std::string DigestOfProxy(const TAbstractGeometryNode& proxy, const TX3DGraphTraverseState* proxyState) {
  std::string result;
  // The order of the appends below is the order of the parts in each pinned string, so moving one
  // of them breaks the rows of that proxy class even when no array has changed.
  if (const auto* ifs = dynamic_cast<const TIndexedFaceSetNode*>(&proxy)) {
    result += DigestOfNode(ifs->FdCoord->Value());
    result += DigestOfNode(ifs->FdNormal->Value());
    result += DigestOfNode(ifs->FdTexCoord->Value());
    result += DigestOf("coordIndex", ifs->FdCoordIndex->Items());
    result += DigestOf("normalIndex", ifs->FdNormalIndex->Items());
    result += DigestOf("texCoordIndex", ifs->FdTexCoordIndex->Items());
  } else if (const auto* ils = dynamic_cast<const TIndexedLineSetNode*>(&proxy)) {
    // A line set has neither normals nor texture coordinates here, so the wireframe rows hold two
    // parts: the points and the index list.
    result += DigestOfNode(ils->FdCoord->Value());
    result += DigestOf("coordIndex", ils->FdCoordIndex->Items());
  } else if (const auto* ifs1 = dynamic_cast<const TIndexedFaceSetNode_1*>(&proxy)) {
    // A VRML 1.0 face set does not hold its coordinates itself; they are the state's current
    // nodes. proxyState is dereferenced here without a test, so a caller with such a proxy must
    // pass the state that Proxy filled.
    const TVRML1State& nodes = proxyState->VRML1Nodes();
    result += DigestOfNode(nodes.Node(TVRML1StateNode::vsCoordinate3));
    result += DigestOfNode(nodes.Node(TVRML1StateNode::vsNormal));
    result += DigestOfNode(nodes.Node(TVRML1StateNode::vsTextureCoordinate2));
    result += DigestOf("coordIndex", ifs1->FdCoordIndex->Items());
    result += DigestOf("normalIndex", ifs1->FdNormalIndex->Items());
    result += DigestOf("textureCoordIndex", ifs1->FdTextureCoordIndex->Items());
    result += DigestOf("materialIndex", ifs1->FdMaterialIndex->Items());
  } else {
    // No pinned string starts with "other node", so a proxy of an unexpected class fails its row
    // and the message names the class.
    result = "other node " + proxy.X3DType();
  }
  return result;
}

// Heights that vary irregularly, with runs of equal heights (so that quads of both diagonals
// and ties occur).
float GridHeight(int64_t i) { return i % 7 == 0 ? 1.0f : std::sin(static_cast<float>(i) * 0.37f) * 2; }

// One row of the table: a label for failure messages, the function that builds the shape and
// returns its proxy, and the full expected digest.
struct TCase {
  const char* Name;
  // std::function lets plain lambdas and the wrapped ones made by wire and withBinding share a
  // column, although each has its own type. The wrapped ones refer to locals of the test, which
  // must outlive the table.
  std::function<NodeOwner<TAbstractGeometryNode>(TX3DGraphTraverseState&, std::unique_ptr<TX3DGraphTraverseState>&)>
      Make;
  const char* Digest;
};

// Takes over the source node, so its owner ends with the call. The caller reads the proxy
// afterwards, which means the proxy has to stand on its own without the shape it was made from.
template <class T>
NodeOwner<TAbstractGeometryNode> Proxied(NodeOwner<T> node, TX3DGraphTraverseState& state, bool overTriangulate,
                                         std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  return node->Proxy(state, overTriangulate, proxyState);
}

// The pinned point counts are (slices + 1) * (stacks + 1), since the seam and the poles repeat
// points: 7x5 gives 8 * 6 = 48. Its 161 indexes are two pole rows of 7 triangles at 4 entries (56)
// plus three rows of 7 quads at 5 entries (105), the end marker counted. A single stack, as in
// 3x1, yields 8 points and no faces.
NodeOwner<TAbstractGeometryNode> SphereProxy(TX3DGraphTraverseState& s, std::unique_ptr<TX3DGraphTraverseState>& ps,
                                             float radius, int slices, int stacks) {
  NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>();
  sphere->FdRadius->SetValue(radius);
  sphere->FdSlices->SetValue(slices);
  sphere->FdStacks->SetValue(stacks);
  return Proxied(std::move(sphere), s, false, ps);
}

// The stacks matter when `over` is true. The 5x3 cone then has 6 * 4 side points and 6 for the
// bottom, 30 in all. The flat cone asks for 9x2 without it and is built with one stack: 10 * 2 +
// 10 = 30 points.
NodeOwner<TAbstractGeometryNode> ConeProxy(TX3DGraphTraverseState& s, std::unique_ptr<TX3DGraphTraverseState>& ps,
                                           bool over, float radius, float height, bool bottom, bool side, int slices,
                                           int stacks) {
  NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>();
  cone->FdBottomRadius->SetValue(radius);
  cone->FdHeight->SetValue(height);
  cone->FdBottom->SetValue(bottom);
  cone->FdSide->SetValue(side);
  cone->FdSlices->SetValue(slices);
  cone->FdStacks->SetValue(stacks);
  return Proxied(std::move(cone), s, over, ps);
}

// Bottom, side and top add their points independently. The default has 31 * 2 for the side and 31
// for each cap, 124 in all; the 13x4 one without a top has 14 * 5 + 14 = 84; caps alone with 8
// slices have 9 + 9 = 18.
NodeOwner<TAbstractGeometryNode> CylinderProxy(TX3DGraphTraverseState& s, std::unique_ptr<TX3DGraphTraverseState>& ps,
                                               bool over, float radius, float height, bool bottom, bool side, bool top,
                                               int slices, int stacks) {
  NodeOwner<TCylinderNode> cylinder = TX3DNode::Create<TCylinderNode>();
  cylinder->FdRadius->SetValue(radius);
  cylinder->FdHeight->SetValue(height);
  cylinder->FdBottom->SetValue(bottom);
  cylinder->FdSide->SetValue(side);
  cylinder->FdTop->SetValue(top);
  cylinder->FdSlices->SetValue(slices);
  cylinder->FdStacks->SetValue(stacks);
  return Proxied(std::move(cylinder), s, over, ps);
}

// The divisions count the inner lines across a face and take effect when `over` is true. With 5 of
// them a face has 7 * 7 points and 6 * 6 quads, so the box has 6 * 49 = 294 points and 6 * 36 * 5
// = 1080 indexes. With 0 it comes down to the 24 points and 30 indexes of the plain box.
NodeOwner<TAbstractGeometryNode> BoxProxy(TX3DGraphTraverseState& s, std::unique_ptr<TX3DGraphTraverseState>& ps,
                                          bool over, TVector3 size, int divisions, bool ccw) {
  NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
  box->FdSize->SetValue(size);
  box->FdDivisions->SetValue(divisions);
  box->FdCcw->SetValue(ccw);
  return Proxied(std::move(box), s, over, ps);
}

// A grid of X x Z points; `texPoints` > 0 gives it a TextureCoordinate of that many points.
NodeOwner<TAbstractGeometryNode> GridProxy(TX3DGraphTraverseState& s, std::unique_ptr<TX3DGraphTraverseState>& ps,
                                           int dimX, int dimZ, float spacingX, float spacingZ, int64_t heights,
                                           int64_t texPoints) {
  // Each cell becomes two triangles of 4 index entries, so 5x4 points give 4 * 3 * 8 = 96 indexes.
  // Spacing changes the points but not this count.
  NodeOwner<TElevationGridNode> grid = TX3DNode::Create<TElevationGridNode>();
  grid->FdXDimension->SetValue(dimX);
  grid->FdZDimension->SetValue(dimZ);
  grid->FdXSpacing->SetValue(spacingX);
  grid->FdZSpacing->SetValue(spacingZ);
  TSingleList& h = grid->FdHeight->Items();
  // The number of heights is free of the dimensions, so that both kinds of mismatch can be tried.
  // The 301x203 grid gets 5 too many and still makes 61103 points, while 6x7 with 41 heights
  // instead of 42 makes no nodes and no indexes.
  h.SetCount(heights);
  // Heights 0, 7, 14 and so on are exactly 1, the others lie on a sine between -2 and 2; height 1
  // is about 0.72.
  for (int64_t i = 0; i < heights; ++i) h[i] = GridHeight(i);
  // With 0 the field stays empty and the proxy makes its own texture coordinates, 20 of them for
  // the 5x4 grid.
  if (texPoints > 0) {
    NodeOwner<TTextureCoordinateNode> tex = TX3DNode::Create<TTextureCoordinateNode>();
    tex->FdPoint->Items().SetCount(texPoints);
    // The x value is the point's index, so a point taken from the wrong place changes the digest.
    // With 41 points for 42 vertices the proxy still has 42 texture points and another hash than
    // with the full list, so the short list is not used as it stands.
    for (int64_t i = 0; i < texPoints; ++i) tex->FdPoint->Items()[i] = TVector2(static_cast<float>(i), 0.5f);
    // The local owner ends with this block, before the proxy is made; from there on the grid's
    // field is what keeps the texture node alive.
    grid->FdTexCoord->SetValue(tex.get());
  }
  return Proxied(std::move(grid), s, false, ps);
}

// A helix spine of `spinePoints` and a circle of `sectionPoints` (closed when `closed`), with
// per-point scales and orientations when `perPoint`.
NodeOwner<TAbstractGeometryNode> HelixProxy(TX3DGraphTraverseState& s, std::unique_ptr<TX3DGraphTraverseState>& ps,
                                            int spinePoints, int sectionPoints, bool closed, bool perPoint, bool caps) {
  // The proxies have one coordinate per spine point and section point, and caps add one more
  // section of texture points that both ends share: 40x12 gives 480 coordinates and 480 + 12 = 492
  // texture points, while 300x41 without caps has 12300 of each.
  NodeOwner<TExtrusionNode> extrusion = TX3DNode::Create<TExtrusionNode>();
  TVector3List& spine = extrusion->FdSpine->Items();
  spine.SetCount(spinePoints);
  for (int i = 0; i < spinePoints; ++i) {
    // Each step turns by 0.3 radians on a radius of 3 and climbs by 0.2, so the turns never
    // overlap. A spine of one point has no segment, and its proxy consists of the caps alone.
    const float a = static_cast<float>(i) * 0.3f;
    spine[i] = TVector3(3 * std::cos(a), static_cast<float>(i) * 0.2f, 3 * std::sin(a));
  }
  TVector2List& section = extrusion->FdCrossSection->Items();
  section.SetCount(sectionPoints);
  // A closed section repeats its first point as its last, so it has one distinct point fewer. This
  // needs at least two section points when closed, as the value is a divisor below.
  const int distinct = closed ? sectionPoints - 1 : sectionPoints;
  for (int j = 0; j < sectionPoints; ++j) {
    // The remainder makes the last point of a closed section come out bit for bit like the first:
    // with 12 points, 11 % 11 is 0. Working out the sine of a full turn would give a tiny value
    // other than 0. An open section of 9 points ends at 8/9 of the turn, 320 degrees.
    const double a = 2 * 3.141592653589793 * (j % distinct) / distinct;
    // The section is stretched to 1.5 along x and moved by 0.25, so a proxy that swapped the axes
    // or mirrored x would give another digest.
    section[j] = TVector2(static_cast<float>(std::cos(a)) * 1.5f + 0.25f, static_cast<float>(std::sin(a)));
  }
  if (perPoint) {
    // Both lists get one entry per spine point. Without perPoint the node keeps the scale and
    // orientation it was created with.
    extrusion->FdScale->Items().SetCount(spinePoints);
    extrusion->FdOrientation->Items().SetCount(spinePoints);
    for (int i = 0; i < spinePoints; ++i) {
      // The two factors drift apart along the spine: at the last of 17 points, i = 16, the scale
      // is 1.16 by 0.92 and the section is turned by 0.8 radians about the y axis.
      extrusion->FdScale->Items()[i] = TVector2(1 + 0.01f * static_cast<float>(i), 1 - 0.005f * static_cast<float>(i));
      extrusion->FdOrientation->Items()[i] = TVector4(0, 1, 0, 0.05f * static_cast<float>(i));
    }
  }
  extrusion->FdBeginCap->SetValue(caps);
  extrusion->FdEndCap->SetValue(caps);
  return Proxied(std::move(extrusion), s, false, ps);
}

}  // namespace

// Builds each row's proxy on the shared input state, turns it into a digest and compares that with
// the pinned string. The helper nodes and wrappers come before the table because its functions
// refer to them until the loop ends.
TEST_F(X3DNodesProxiesOutput, EveryArrayOfEveryProxyIsPinned) {
  NodeOwner<TShapeNode> wireShape = TX3DNode::Create<TShapeNode>();
  wireShape->FdShading->SetValue("WIREFRAME");
  // Wraps a builder so that it runs with a wireframe shape as the current one; sphere and box then
  // give an indexed line set instead of a face set.
  const auto wire = [&](auto make) {
    // `make` is captured by copy because the parameter is gone once wire returns; the shape is
    // captured by reference and lives as long as the test.
    return [&, make](TX3DGraphTraverseState& s, std::unique_ptr<TX3DGraphTraverseState>& ps) {
      s.CurrentShape = wireShape.get();
      NodeOwner<TAbstractGeometryNode> result = make(s, ps);
      // The state is shared with the following rows. Left set, the shape would also make the
      // default cone, which comes right after the wireframe spheres, be built as wireframe.
      s.CurrentShape = nullptr;
      return result;
    };
  };
  // One binding node serves each row that needs one; its value is written anew just before the
  // builder runs.
  NodeOwner<TMaterialBindingNode_1> binding = TX3DNode::Create<TMaterialBindingNode_1>();
  // Wraps a builder so that it runs under the named VRML 1.0 material binding. The proxies then
  // get one material index per face: 54 for the cube split into 6 * 9 quads, and 60 for the cone
  // with its 30 side and 30 bottom triangles. The rows without a binding have none.
  const auto withBinding = [&](const char* name, auto make) {
    return [&, name, make](TX3DGraphTraverseState& s, std::unique_ptr<TX3DGraphTraverseState>& ps) {
      // The name is looked up in the field's own list of enum names, because the field stores the
      // position. The names used in the table must therefore be spelled as they are there.
      binding->FdValue->SetValue(static_cast<int32_t>(binding->FdValue->EnumNames().IndexOf(std::string(name))));
      // The node in force before is remembered and put back after the builder has run, so that the
      // plain VRML 1.0 cube and sphere further down see the state without this binding.
      TX3DNode* before = s.VRML1Nodes().Node(TVRML1StateNode::vsMaterialBinding);
      s.VRML1Nodes().PutNode(TVRML1StateNode::vsMaterialBinding, binding.get());
      NodeOwner<TAbstractGeometryNode> result = make(s, ps);
      s.VRML1Nodes().PutNode(TVRML1StateNode::vsMaterialBinding, before);
      return result;
    };
  };
  using TState = TX3DGraphTraverseState;
  using TOwnedState = std::unique_ptr<TX3DGraphTraverseState>;

  // Neighbouring string literals join into one, so each digest is a single string with its parts
  // in DigestOfProxy's order. Equal hashes in different rows show what two shapes share: both cone
  // families have the same points, and the VRML 1.0 texture index list repeats the coordinate
  // index list.
  const TCase cases[] = {
      {"sphere 3x1", [](TState& s, TOwnedState& ps) { return SphereProxy(s, ps, 1, 3, 1); },
       "coord 8 18a7419080970ce5; "
       "normal 8 18a7419080970ce5; "
       "tex 8 95c4a1b4a1ada5a5; "
       "coordIndex 0 cbf29ce484222325; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"sphere 3x2", [](TState& s, TOwnedState& ps) { return SphereProxy(s, ps, 1, 3, 2); },
       "coord 12 cd6a295c09c45475; "
       "normal 12 cd6a295c09c45475; "
       "tex 12 debd29b8cecc5f5b; "
       "coordIndex 24 c4a3e46d8206ce95; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"sphere default", [](TState& s, TOwnedState& ps) { return SphereProxy(s, ps, 1, -1, -1); },
       "coord 651 60ef705d37b25185; "
       "normal 651 373d432045d47bb1; "
       "tex 651 f5ece32cd2f12199; "
       "coordIndex 2940 77b862b05f531ef5; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"sphere 7x5 r2.5", [](TState& s, TOwnedState& ps) { return SphereProxy(s, ps, 2.5f, 7, 5); },
       "coord 48 c034def7ef31b4c5; "
       "normal 48 8652a7df79299acd; "
       "tex 48 8642ce782595868d; "
       "coordIndex 161 b90ee71a59202d01; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"sphere 201x149", [](TState& s, TOwnedState& ps) { return SphereProxy(s, ps, 0.75f, 201, 149); },
       "coord 30300 7513d5dbb7c5f68d; "
       "normal 30300 88e1568f9bf2ebd5; "
       "tex 30300 b4840c67d54c5e9d; "
       "coordIndex 149343 0b38162b8d857cf1; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"sphere wireframe 6x3", wire([](TState& s, TOwnedState& ps) { return SphereProxy(s, ps, 1, 6, 3); }),
       "coord 14 89c56e9a77f51e45; "
       "coordIndex 78 9f1d0a47e6f53505; "},
      {"sphere wireframe 31x17", wire([](TState& s, TOwnedState& ps) { return SphereProxy(s, ps, 2, 31, 17); }),
       "coord 498 54fe07df9fc0a099; "
       "coordIndex 2573 191475ff8fc7ed6f; "},
      {"cone default", [](TState& s, TOwnedState& ps) { return ConeProxy(s, ps, false, 1, 2, true, true, -1, -1); },
       "coord 93 6bed967912a0ba4d; "
       "normal 93 4faadb536f858960; "
       "tex 93 9058f2e29c1988b1; "
       "coordIndex 240 349c8a3bc2f07ae4; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"cone over", [](TState& s, TOwnedState& ps) { return ConeProxy(s, ps, true, 1, 2, true, true, -1, -1); },
       "coord 682 d804162c90e80c2c; "
       "normal 682 9e69b73d8cf71fcb; "
       "tex 682 47044ddefc5562cc; "
       "coordIndex 3090 4986113210efa83a; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"cone 5x3 over", [](TState& s, TOwnedState& ps) { return ConeProxy(s, ps, true, 1.5f, 3, true, true, 5, 3); },
       "coord 30 66517ce76511c57c; "
       "normal 30 1dbe8258d6681cc5; "
       "tex 30 ec9cf7977203439c; "
       "coordIndex 90 948a028219d666d4; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"cone flat", [](TState& s, TOwnedState& ps) { return ConeProxy(s, ps, false, 1, 0, true, true, 9, 2); },
       "coord 30 c244c40b24e333e8; "
       "normal 30 d7872fbe9b716135; "
       "tex 30 66cadd2443803843; "
       "coordIndex 72 af9a698a99b1c920; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"cone side only", [](TState& s, TOwnedState& ps) { return ConeProxy(s, ps, true, 2, 1, false, true, 11, 4); },
       "coord 60 b4f1422dd738ae65; "
       "normal 60 3645b7fa4bde15d5; "
       "tex 60 65dd42adb981feda; "
       "coordIndex 209 362b18078de8ff5e; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"cylinder default",
       [](TState& s, TOwnedState& ps) { return CylinderProxy(s, ps, false, 1, 2, true, true, true, -1, -1); },
       "coord 124 ac0bec7494ab7411; "
       "normal 124 7daa7551f103fb75; "
       "tex 124 8465ec9f227c5540; "
       "coordIndex 390 5ad65019d598ad49; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"cylinder over",
       [](TState& s, TOwnedState& ps) { return CylinderProxy(s, ps, true, 1, 2, true, true, true, -1, -1); },
       "coord 713 d7fc51dff0277435; "
       "normal 713 930405cb46f8768d; "
       "tex 713 5785731c5f41d5ad; "
       "coordIndex 3240 7157dcec86395a0d; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"cylinder no top 13x4",
       [](TState& s, TOwnedState& ps) { return CylinderProxy(s, ps, true, 0.5f, 3, true, true, false, 13, 4); },
       "coord 84 31895ffbaa15d120; "
       "normal 84 b30e0077106d997d; "
       "tex 84 9831bc352dbd0551; "
       "coordIndex 312 81c891d56d6c8d1c; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"cylinder caps only",
       [](TState& s, TOwnedState& ps) { return CylinderProxy(s, ps, false, 2, 1, true, false, true, 8, 2); },
       "coord 18 e8ec4a872ab115dd; "
       "normal 18 2e9463139ee4e715; "
       "tex 18 76e2f7ddaca4f3d5; "
       "coordIndex 64 a93c18ecb97d4485; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"cylinder radius 0",
       [](TState& s, TOwnedState& ps) { return CylinderProxy(s, ps, true, 0, 1, true, true, true, 6, 3); },
       "coord 35 3cfee035fcd1c1ca; "
       "normal 35 061824ea11acd9e0; "
       "tex 35 2d37e3c3ae327e1a; "
       "coordIndex 108 7babaf17e4343740; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"box default", [](TState& s, TOwnedState& ps) { return BoxProxy(s, ps, false, TVector3(2, 2, 2), -1, true); },
       "coord 24 fc8739b6effcaf65; "
       "normal 24 1b308dcbca7ef865; "
       "tex 24 16cd8d0452a27fa5; "
       "coordIndex 30 a9d08076d90b7bcd; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"box over default",
       [](TState& s, TOwnedState& ps) { return BoxProxy(s, ps, true, TVector3(2, 4, 6), -1, true); },
       "coord 96 c3f3dd405da88ca5; "
       "normal 96 fee2fa54b2e15425; "
       "tex 96 3371b2f0f1090ad5; "
       "coordIndex 270 00968f3af2cdaacd; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"box over 0", [](TState& s, TOwnedState& ps) { return BoxProxy(s, ps, true, TVector3(1, 3, 5), 0, true); },
       "coord 24 25b77e9d1982b725; "
       "normal 24 1b308dcbca7ef865; "
       "tex 24 16cd8d0452a27fa5; "
       "coordIndex 30 a9d08076d90b7bcd; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"box over 5 cw", [](TState& s, TOwnedState& ps) { return BoxProxy(s, ps, true, TVector3(3, 1, 2), 5, false); },
       "coord 294 e7077ce520493655; "
       "normal 294 ebe3b3374e822975; "
       "tex 294 04c34d77e3ee3605; "
       "coordIndex 1080 c6ab3bda9446a4dd; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"box wireframe",
       wire([](TState& s, TOwnedState& ps) { return BoxProxy(s, ps, false, TVector3(2, 4, 6), -1, true); }),
       "coord 8 b6378864c22a5265; "
       "coordIndex 24 903dc27058506c81; "},
      {"grid 2x2", [](TState& s, TOwnedState& ps) { return GridProxy(s, ps, 2, 2, 1, 1, 4, 0); },
       "coord 4 1850b93ec31d9871; "
       "none; "
       "tex 4 b8fbd5bf2264cc65; "
       "coordIndex 8 cd1b05432278790e; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"grid 5x4", [](TState& s, TOwnedState& ps) { return GridProxy(s, ps, 5, 4, 0.5f, 2, 20, 0); },
       "coord 20 03887c860e65bccf; "
       "none; "
       "tex 20 228f059ee71b7427; "
       "coordIndex 96 feeef9d4a39930c5; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"grid 33x17", [](TState& s, TOwnedState& ps) { return GridProxy(s, ps, 33, 17, 1, 1, 33 * 17, 0); },
       "coord 561 401061eabfd2c2fc; "
       "none; "
       "tex 561 5666bc5eeb3aa685; "
       "coordIndex 4096 2bb75cb502cc77ad; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"grid 301x203",
       [](TState& s, TOwnedState& ps) { return GridProxy(s, ps, 301, 203, 0.3f, 0.7f, 301 * 203 + 5, 0); },
       "coord 61103 c44f69f307fbb19a; "
       "none; "
       "tex 61103 211e16eeb15a8fa0; "
       "coordIndex 484800 a3c6480b02276590; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"grid given tex", [](TState& s, TOwnedState& ps) { return GridProxy(s, ps, 6, 7, 1, 1, 42, 42); },
       "coord 42 42c10e1089cf80fb; "
       "none; "
       "tex 42 1e7bee6a538c0ddc; "
       "coordIndex 240 6204532217d6c2fd; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"grid short tex", [](TState& s, TOwnedState& ps) { return GridProxy(s, ps, 6, 7, 1, 1, 42, 41); },
       "coord 42 42c10e1089cf80fb; "
       "none; "
       "tex 42 26ee0166ebed4429; "
       "coordIndex 240 6204532217d6c2fd; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"grid too few heights", [](TState& s, TOwnedState& ps) { return GridProxy(s, ps, 6, 7, 1, 1, 41, 0); },
       "none; "
       "none; "
       "none; "
       "coordIndex 0 cbf29ce484222325; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"extrusion default",
       [](TState& s, TOwnedState& ps) { return Proxied(TX3DNode::Create<TExtrusionNode>(), s, false, ps); },
       "coord 10 3c21c3d0506183d8; "
       "none; "
       "tex 15 485236b699870058; "
       "coordIndex 30 a3ad3f26cadf6d11; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 30 fda70db15c175e95; "},
      {"extrusion helix 40x12 closed",
       [](TState& s, TOwnedState& ps) { return HelixProxy(s, ps, 40, 12, true, false, true); },
       "coord 480 fe5d80d41138b479; "
       "none; "
       "tex 492 b63cb0625ec75df8; "
       "coordIndex 2169 81166771e64a9b56; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 2169 09ac39c91d83cc11; "},
      {"extrusion helix 17x9 open per point",
       [](TState& s, TOwnedState& ps) { return HelixProxy(s, ps, 17, 9, false, true, true); },
       "coord 153 105ba1f5cd3a4567; "
       "none; "
       "tex 162 c788d3cdb4dc45d6; "
       "coordIndex 660 4b9e42cfd773372d; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 660 0de757ea6e15043d; "},
      {"extrusion helix 300x41 no caps",
       [](TState& s, TOwnedState& ps) { return HelixProxy(s, ps, 300, 41, true, true, false); },
       "coord 12300 8e961e4153e206a6; "
       "none; "
       "tex 12300 c02cca67d8cbda1d; "
       "coordIndex 59800 8bc2715d1064bd9d; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 59800 edf1835dff5e45f4; "},
      {"extrusion single point", [](TState& s, TOwnedState& ps) { return HelixProxy(s, ps, 1, 7, true, false, true); },
       "coord 7 67281d1bf765e99f; "
       "none; "
       "tex 14 762c16f12605ed53; "
       "coordIndex 14 54658fbbd622cc5d; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 14 b1d66eb54311073d; "},
      {"extrusion closed spine",
       [](TState& s, TOwnedState& ps) {
         NodeOwner<TExtrusionNode> e = TX3DNode::Create<TExtrusionNode>();
         // The last spine point equals the first. It still gets a section of its own: 5 spine
         // points times 5 section points give 25 coordinates. Both caps are still made: 4 * 4
         // quads at 5 entries plus two caps at 5 make 90 indexes.
         e->FdSpine->Items().Assign(
             {TVector3(0, 0, 0), TVector3(4, 0, 0), TVector3(4, 1, 4), TVector3(-1, 0, 3), TVector3(0, 0, 0)});
         return Proxied(std::move(e), s, false, ps);
       },

       "coord 25 f6b79f40d0e476b5; "
       "none; "
       "tex 30 79bb679e57324405; "
       "coordIndex 90 8e32be4aef4bf05d; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 90 a73195b98e09d3b5; "},
      {"extrusion texture coordinate node",
       [](TState& s, TOwnedState& ps) {
         NodeOwner<TExtrusionNode> e = TX3DNode::Create<TExtrusionNode>();
         NodeOwner<TTextureCoordinateNode> tex = TX3DNode::Create<TTextureCoordinateNode>();
         // Two points cannot cover the extrusion, and the pinned digest equals the default one
         // part for part: the proxy makes its own texture coordinates in place of this node.
         tex->FdPoint->Items().Assign({TVector2(0, 0), TVector2(1, 0)});
         e->FdTexCoord->SetValue(tex.get());
         return Proxied(std::move(e), s, false, ps);
       },

       "coord 10 3c21c3d0506183d8; "
       "none; "
       "tex 15 485236b699870058; "
       "coordIndex 30 a3ad3f26cadf6d11; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 30 fda70db15c175e95; "},
      {"extrusion given generator",
       [](TState& s, TOwnedState& ps) {
         NodeOwner<TExtrusionNode> e = TX3DNode::Create<TExtrusionNode>();
         NodeOwner<TTextureCoordinateGeneratorNode> generator = TX3DNode::Create<TTextureCoordinateGeneratorNode>();
         // Unlike a coordinate list, a generator is carried over into the proxy. There are no
         // per-vertex texture coordinates to point at then, so texCoordIndex stays empty.
         e->FdTexCoord->SetValue(generator.get());
         return Proxied(std::move(e), s, false, ps);
       },

       "coord 10 3c21c3d0506183d8; "
       "none; "
       "TextureCoordinateGenerator; "
       "coordIndex 30 a3ad3f26cadf6d11; "
       "normalIndex 0 cbf29ce484222325; "
       "texCoordIndex 0 cbf29ce484222325; "},
      {"vrml1 cone", [](TState& s, TOwnedState& ps) { return Proxied(TX3DNode::Create<TConeNode_1>(), s, false, ps); },

       "coord3 93 6bed967912a0ba4d; "
       "normal 93 4faadb536f858960; "
       "tex2 93 9058f2e29c1988b1; "
       "coordIndex 240 349c8a3bc2f07ae4; "
       "normalIndex 0 cbf29ce484222325; "
       "textureCoordIndex 240 349c8a3bc2f07ae4; "
       "materialIndex 0 cbf29ce484222325; "},
      {"vrml1 cylinder per part over",
       withBinding(
           "PER_PART",
           [](TState& s, TOwnedState& ps) { return Proxied(TX3DNode::Create<TCylinderNode_1>(), s, true, ps); }),

       "coord3 713 d7fc51dff0277435; "
       "normal 713 930405cb46f8768d; "
       "tex2 713 5785731c5f41d5ad; "
       "coordIndex 3240 7157dcec86395a0d; "
       "normalIndex 0 cbf29ce484222325; "
       "textureCoordIndex 3240 7157dcec86395a0d; "
       "materialIndex 660 cefe7e9077060ad5; "},
      {"vrml1 cone per part",
       withBinding("PER_PART_INDEXED",
                   [](TState& s, TOwnedState& ps) { return Proxied(TX3DNode::Create<TConeNode_1>(), s, false, ps); }),

       "coord3 93 6bed967912a0ba4d; "
       "normal 93 4faadb536f858960; "
       "tex2 93 9058f2e29c1988b1; "
       "coordIndex 240 349c8a3bc2f07ae4; "
       "normalIndex 0 cbf29ce484222325; "
       "textureCoordIndex 240 349c8a3bc2f07ae4; "
       "materialIndex 60 602d6e0c0b1d8675; "},
      {"vrml1 cube per face over",
       withBinding("PER_FACE",
                   [](TState& s, TOwnedState& ps) { return Proxied(TX3DNode::Create<TCubeNode_1>(), s, true, ps); }),

       "coord3 96 bb029069e53fa7ad; "
       "normal 96 fee2fa54b2e15425; "
       "tex2 96 3371b2f0f1090ad5; "
       "coordIndex 270 00968f3af2cdaacd; "
       "normalIndex 0 cbf29ce484222325; "
       "textureCoordIndex 270 00968f3af2cdaacd; "
       "materialIndex 54 0928ae60a99243f4; "},
      {"vrml1 cube", [](TState& s, TOwnedState& ps) { return Proxied(TX3DNode::Create<TCubeNode_1>(), s, false, ps); },

       "coord3 24 fc8739b6effcaf65; "
       "normal 24 1b308dcbca7ef865; "
       "tex2 24 16cd8d0452a27fa5; "
       "coordIndex 30 a9d08076d90b7bcd; "
       "normalIndex 0 cbf29ce484222325; "
       "textureCoordIndex 30 a9d08076d90b7bcd; "
       "materialIndex 0 cbf29ce484222325; "},
      {"vrml1 sphere",
       [](TState& s, TOwnedState& ps) { return Proxied(TX3DNode::Create<TSphereNode_1>(), s, false, ps); },
       "coord3 651 60ef705d37b25185; "
       "normal 651 373d432045d47bb1; "
       "tex2 651 f5ece32cd2f12199; "
       "coordIndex 2940 77b862b05f531ef5; "
       "normalIndex 0 cbf29ce484222325; "
       "textureCoordIndex 2940 77b862b05f531ef5; "
       "materialIndex 0 cbf29ce484222325; "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Drops the previous row's output, so that a VRML 1.0 proxy which failed to fill the state
    // could not be checked against nodes left from an earlier row.
    FProxyState.reset();
    NodeOwner<TAbstractGeometryNode> proxy = c.Make(*FState, FProxyState);
    // A missing proxy ends the whole test, since the next step dereferences it. A wrong digest
    // further down fails just its row and lets the loop go on.
    ASSERT_NE(proxy.get(), nullptr);
    // The state may be null for proxies that carry their arrays themselves; DigestOfProxy reads it
    // in the VRML 1.0 branch alone.
    const std::string digest = DigestOfProxy(*proxy, FProxyState.get());
    EXPECT_EQ(digest, c.Digest);
    // Prints the name and the new digest of a failed row in the table's brace form, with the parts
    // joined in one string, so that after an intended change of a generator the new value can be
    // carried over.
    if (digest != c.Digest) std::printf("PIN {\"%s\", \"%s\"}\n", c.Name, digest.c_str());
  }
}
