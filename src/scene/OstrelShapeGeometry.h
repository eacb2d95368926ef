// What the geometry consumers of a scene shape read of it: the arrays generators, the normals
// calculation and the shadow-volume edges. TShapeGeometry is that surface as an interface,
// so that they build and test before the scene's shape class exists; the scene's shape
// implements it. TNodeShapeGeometry implements it over one geometry node and one traverse
// state (with the node's proxy when it has one), with the shape's normal caches, and serves
// tests and callers that have a node but no scene.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/OstrelBoxes.h"
#include "base/OstrelClasses.h"
#include "base/OstrelTriangles.h"
#include "base/OstrelVectorLists.h"
#include "scene/OstrelInternalNormals.h"
#include "x3d/X3DNodes.h"

namespace ostrel {

// The most triangles a list reserves up front from a TrianglesCount; it grows past that as
// triangles come.
inline constexpr int32_t TriangleReserveLimit = 1 << 20;

class TAbstractGeometryNode;
class TShapeGeometry;

// One triangle of a shape: its corner positions, the corners' normals, their texture
// coordinates of unit 0 ((0, 0, 0, 1) when that unit is generated or absent) and the face it
// came from (UnknownFaceIndex when the geometry keeps no faces).
using TShapeTriangleEvent =
    TMethod<void(TShapeGeometry* Shape, const TTriangle3& Position, const TTriangle3& Normal,
                 const TTriangle4& TexCoord, const TFaceIndex& Face)>;

// The surface of a shape that geometry consumers read. OverTriangulate chooses between the
// plain proxy of a geometry and the finer one (the two may be the same).
class TShapeGeometry : public TObject {
  OSTREL_CLASS(TShapeGeometry, TObject)
public:
  // The geometry node to draw for the flag: the proxy when the shape's node has one, else
  // the node itself. Never null.
  virtual TAbstractGeometryNode* Geometry(bool OverTriangulate) = 0;
  // The traverse state that goes with Geometry(OverTriangulate). Never null.
  virtual TX3DGraphTraverseState* State(bool OverTriangulate) = 0;
  // The shape's own geometry node, before proxying.
  virtual TAbstractGeometryNode* OriginalGeometry() = 0;

  // Cached computed normals of Geometry(OverTriangulate), owned by the shape and valid until
  // the next request of another kind or flag (the normals calculation of the engine):
  // smooth (one per coordinate), flat (one per face of the coordinate index) and crease
  // angle (one per coordinate-index entry). A geometry without coordinates gives null.
  virtual TVector3List* NormalsSmooth(bool OverTriangulate, bool FromCcw) = 0;
  virtual TVector3List* NormalsFlat(bool OverTriangulate, bool FromCcw) = 0;
  virtual TVector3List* NormalsCreaseAngle(bool OverTriangulate, bool FromCcw, float CreaseAngle) = 0;

  // The shape's box in its local coordinates (empty for a geometry without points).
  virtual TBox3D LocalBoundingBox() = 0;
  // A name for messages: the geometry's description, prefixed with the Shape node's name
  // and ":" when there is a named one.
  virtual std::string DescriptiveName() = 0;

  // The number of triangles LocalTriangulate gives for the flag. For some nodes it is what
  // their count fields claim (up to INT32_MAX), more than triangulating them gives when the
  // coordinates run out: a list sized by it up front takes at most TriangleReserveLimit.
  virtual int32_t TrianglesCount(bool OverTriangulate) = 0;
  // Every triangle of the geometry in local coordinates, in the order of its arrays.
  virtual void LocalTriangulate(bool OverTriangulate, const TShapeTriangleEvent& Callback) = 0;
  // The same with the positions transformed by the transformation of State(true).
  virtual void Triangulate(bool OverTriangulate, const TShapeTriangleEvent& Callback);
};

// The shape surface over a geometry node and a traverse state, both borrowed (they must
// outlive it). The node's proxy (TAbstractGeometryNode.Proxy) is made on first use for each
// flag and freed with this object; a node whose proxy does not depend on the flag makes one.
// The normals are cached as a shape caches them: one list, remade when the kind, a flag or
// the crease angle differs. Triangles come from the node's generated arrays; the box and the
// triangle count are the node's answers (LocalBoundingBox, TrianglesCount of the geometry
// node, with its proxy), so every coordinate point counts in the box.
class TNodeShapeGeometry : public TShapeGeometry {
  OSTREL_CLASS(TNodeShapeGeometry, TShapeGeometry)
public:
  TNodeShapeGeometry() = default;
  TNodeShapeGeometry(TAbstractGeometryNode* AGeometry, TX3DGraphTraverseState* AState);
  ~TNodeShapeGeometry() override;

  TAbstractGeometryNode* Geometry(bool OverTriangulate) override;
  TX3DGraphTraverseState* State(bool OverTriangulate) override;
  TAbstractGeometryNode* OriginalGeometry() override { return FGeometry; }
  TVector3List* NormalsSmooth(bool OverTriangulate, bool FromCcw) override;
  TVector3List* NormalsFlat(bool OverTriangulate, bool FromCcw) override;
  TVector3List* NormalsCreaseAngle(bool OverTriangulate, bool FromCcw, float CreaseAngle) override;
  TBox3D LocalBoundingBox() override;
  std::string DescriptiveName() override;
  int32_t TrianglesCount(bool OverTriangulate) override;
  void LocalTriangulate(bool OverTriangulate, const TShapeTriangleEvent& Callback) override;

  // How many normal lists were computed (each cache miss counts one).
  int32_t NormalsComputed() const { return FNormalsComputed; }

private:
  enum class TNormalsKind { nkSmooth, nkFlat, nkCreaseAngle, nkNone };
  struct TProxyPair {
    bool Made = false;
    // The proxy of the other flag serves this one too.
    bool SharesOther = false;
    NodeOwner<TAbstractGeometryNode> Geometry;
    std::unique_ptr<TX3DGraphTraverseState> State;
  };
  TProxyPair& Proxy(bool OverTriangulate);
  TVector3List* Normals(TNormalsKind Kind, bool OverTriangulate, bool FromCcw, float CreaseAngle);

  TAbstractGeometryNode* FGeometry = nullptr;
  TX3DGraphTraverseState* FState = nullptr;
  TProxyPair FProxies[2];
  std::unique_ptr<TVector3List> FNormals;
  TNormalsKind FNormalsKind = TNormalsKind::nkNone;
  bool FNormalsOverTriangulate = false;
  bool FNormalsFromCcw = false;
  float FNormalsCreaseAngle = 0;
  int32_t FNormalsComputed = 0;
};

// The polygons of a coordinate-based geometry node, for smooth normals: the faces of the face
// sets (runs of the coordinate index), the triangles of the triangle sets, fans and strips
// (a strip's odd triangles with their first two corners swapped), the quads of the quad sets;
// nothing for lines and points. Each polygon is a list of positions into the coordinate index
// of an indexed node, of coordinate numbers otherwise.
void EnumerateCoordPolygons(const TAbstractGeometryNode& Geometry, const TX3DGraphTraverseState& State,
                            const TIndexedPolygonHandler& PolygonHandler);

// Smooth normals of a coordinate-based node (one per coordinate), from its polygons; null
// when the node has no coordinates.
std::unique_ptr<TVector3List> ComputeSmoothNormals(const TAbstractGeometryNode& Geometry,
                                                   const TX3DGraphTraverseState& State, bool FromCcw);

// The kinds of computed normals: one per coordinate, per face of the coordinate index, per
// coordinate-index entry (by crease angle).
enum class TGeometryNormalsKind { gnSmooth, gnFlat, gnCreaseAngle };
// The normals of a coordinate-based node of that kind; null when it has no coordinates.
std::unique_ptr<TVector3List> ComputeGeometryNormals(TGeometryNormalsKind Kind, const TAbstractGeometryNode& Geometry,
                                                     const TX3DGraphTraverseState& State, bool FromCcw,
                                                     float CreaseAngle);

}  // namespace ostrel
