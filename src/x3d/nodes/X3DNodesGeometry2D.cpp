// The Geometry2D component's behaviour: flat geometry in the z = 0 plane, drawn through proxies
// of Rendering-component nodes (and QuadSet, IndexedQuadSet); Arc2D and ArcClose2D are not
// drawn.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

// Each AfterCreate below passes the fields its shape is computed from, after the inherited
// AfterCreate has run. A new field that a Proxy reads belongs in its node's list too, so that a
// change to it is announced as a geometry change.
void SetGeometryChange(std::initializer_list<TX3DField*> fields) {
  for (TX3DField* field : fields) field->SetChangeKind(TX3DChangeKind::chGeometry);
}

// A new node of class T for `source`'s proxy: an empty name and `source`'s base URL.
template <class T>
NodeOwner<T> NewAuxiliary(const TX3DNode& source) {
  return TX3DNode::Create<T>(std::string(), source.BaseUrl());
}

// A new Coordinate node for `source`'s proxy with `points` as (x, y, 0), put into `coord`.
void SetFlatCoordinates(const TX3DNode& source, TSFNode& coord, const TVector2List& points) {
  NodeOwner<TCoordinateNode> coordinate = NewAuxiliary<TCoordinateNode>(source);
  TVector3List& list = coordinate->FdPoint->Items();
  // The list is sized once and filled by index, so the points keep their order and an empty
  // `points` gives a Coordinate node with no points rather than no node at all.
  list.SetCount(points.Count());
  for (int64_t i = 0; i < points.Count(); ++i) list[i] = TVector3(points[i].Data[0], points[i].Data[1], 0);
  coord.SetValue(coordinate.get());
}

// A new Coordinate node for `source`'s proxy with `count` points to be filled, put into
// `coord`.
TVector3List& NewCoordinates(const TX3DNode& source, TSFNode& coord, int64_t count) {
  // The local owner ends with this function, so the returned reference stays usable only because
  // `coord` holds the node by then. Callers must fill the list while their proxy still holds that
  // Coordinate node.
  NodeOwner<TCoordinateNode> coordinate = NewAuxiliary<TCoordinateNode>(source);
  TVector3List& list = coordinate->FdPoint->Items();
  list.SetCount(count);
  coord.SetValue(coordinate.get());
  return list;
}

}  // namespace

// The corners run counter-clockwise from the lower left for a positive size: (4, 2) gives (-2,
// -1), (2, -1), (2, 1), (-2, 1). The texture coordinates are listed in the same corner order, so
// the two lists must be reordered together.
NodeOwner<TQuadSetNode> Rectangle2DProxy(const TVector2& Size, bool Solid, const std::string& Name,
                                         const std::string& BaseUrl) {
  NodeOwner<TQuadSetNode> proxy = TX3DNode::Create<TQuadSetNode>(Name, BaseUrl);
  NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>(std::string(), BaseUrl);
  const float x = Size.Data[0] / 2, y = Size.Data[1] / 2;
  coordinate->FdPoint->Items().Assign({TVector3(-x, -y, 0), TVector3(x, -y, 0), TVector3(x, y, 0), TVector3(-x, y, 0)});
  proxy->FdCoord->SetValue(coordinate.get());
  NodeOwner<TTextureCoordinateNode> texCoord = TX3DNode::Create<TTextureCoordinateNode>(std::string(), BaseUrl);
  texCoord->FdPoint->Items().Assign({TVector2(0, 0), TVector2(1, 0), TVector2(1, 1), TVector2(0, 1)});
  proxy->FdTexCoord->SetValue(texCoord.get());
  proxy->SetSolid(Solid);
  return proxy;
}

// ---------------------------------------------------------------------------------------------
// Arc2D, ArcClose2D

void TArc2DNode::AfterCreate() {
  TInherited::AfterCreate();
  SetGeometryChange({FdEndAngle, FdRadius, FdStartAngle});
  // Both angles are marked as angles in addition to the change kind; the radius is a length and is
  // left unmarked.
  FdStartAngle->SetAngle(true);
  FdEndAngle->SetAngle(true);
}

void TArcClose2DNode::AfterCreate() {
  TInherited::AfterCreate();
  SetGeometryChange({FdClosureType, FdEndAngle, FdRadius, FdSolid, FdStartAngle});
  FdStartAngle->SetAngle(true);
  FdEndAngle->SetAngle(true);
}

// ---------------------------------------------------------------------------------------------
// Circle2D

void TCircle2DNode::AfterCreate() {
  TInherited::AfterCreate();
  SetGeometryChange({FdRadius, FdSlices});
}

// The outline is one line strip of slices + 1 points. Sine gives x and cosine gives y, so it
// starts at (0, radius) and runs clockwise seen from +z: with 4 slices it visits the top, right,
// bottom and left, then the top again.
NodeOwner<TAbstractGeometryNode> TCircle2DNode::Proxy(TX3DGraphTraverseState&, bool,
                                                      std::unique_ptr<TX3DGraphTraverseState>&) {
  NodeOwner<TLineSetNode> proxy = TX3DNode::Create<TLineSetNode>(Name(), BaseUrl());
  const int32_t slices = CalculateSlices();
  const float radius = FdRadius->Value();
  TVector3List& points = NewCoordinates(*this, *proxy->FdCoord, int64_t(slices) + 1);
  for (int32_t i = 0; i < slices; ++i) {
    // The division is done in double, and only the finished sine and cosine are narrowed to float.
    const double a = double(i) / slices * 2 * std::numbers::pi;
    points[i] = TVector3(radius * float(std::sin(a)), radius * float(std::cos(a)), 0);
  }
  // The first point is copied instead of computed for the full turn, where rounding could leave
  // the ends of the line slightly apart.
  points[slices] = points[0];
  proxy->FdVertexCount->Items().Assign({slices + 1});
  return proxy;
}

// ---------------------------------------------------------------------------------------------
// Disk2D

void TDisk2DNode::AfterCreate() {
  TInherited::AfterCreate();
  SetGeometryChange({FdInnerRadius, FdOuterRadius, FdSolid});
}

// Two shapes are possible: a triangle fan when there is no hole, and a strip of quads when the
// inner radius is positive. Both go counter-clockwise from (radius, 0), so that the front side
// faces +z.
NodeOwner<TAbstractGeometryNode> TDisk2DNode::Proxy(TX3DGraphTraverseState&, bool,
                                                    std::unique_ptr<TX3DGraphTraverseState>&) {
  const int32_t slices = CalculateSlices();
  const float outer = FdOuterRadius->Value();
  const float inner = FdInnerRadius->Value();
  auto rim = [slices](int32_t i, float radius) {
    const double a = double(i) / slices * 2 * std::numbers::pi;
    return TVector3(radius * float(std::cos(a)), radius * float(std::sin(a)), 0);
  };
  // Written as a negation so that a NaN inner radius takes the full disk branch as well, together
  // with zero and negative ones.
  if (!(inner > 0)) {
    NodeOwner<TTriangleFanSetNode> proxy = TX3DNode::Create<TTriangleFanSetNode>(Name(), BaseUrl());
    // The fan needs the center, slices rim points and the first rim point again to close it, hence
    // slices + 2. With 8 slices that is 10 points making 8 triangles.
    TVector3List& points = NewCoordinates(*this, *proxy->FdCoord, int64_t(slices) + 2);
    points[0] = TVector3(0, 0, 0);
    for (int32_t i = 0; i <= slices; ++i) points[i + 1] = rim(i, outer);
    proxy->FdFanCount->Items().Assign({slices + 2});
    proxy->SetSolid(IsSolid());
    return proxy;
  }
  // A ring: a strip of quads between the rims, counter-clockwise seen from +z (the larger
  // radius is the outer rim, whichever field gives it).
  const float r0 = std::min(inner, outer), r1 = std::max(inner, outer);
  NodeOwner<TIndexedQuadSetNode> proxy = TX3DNode::Create<TIndexedQuadSetNode>(Name(), BaseUrl());
  // Points are stored in pairs, the outer one at an even index and the inner one right after it.
  // The pair for a full turn is stored too, so the last quad needs no wrap-around of its indexes.
  TVector3List& points = NewCoordinates(*this, *proxy->FdCoord, 2 * (int64_t(slices) + 1));
  for (int32_t i = 0; i <= slices; ++i) {
    points[2 * int64_t(i)] = rim(i, r1);
    points[2 * int64_t(i) + 1] = rim(i, r0);
  }
  TLongIntList& index = proxy->FdIndex->Items();
  index.SetCount(4 * int64_t(slices));
  for (int32_t i = 0; i < slices; ++i) {
    int32_t* quad = index.L() + 4 * int64_t(i);
    // The quad goes along the outer rim and returns along the inner one. For i = 0 the indexes are
    // 0, 2, 3, 1: outer 0, outer 1, inner 1, inner 0. Changing the pair layout above means
    // changing these four lines.
    quad[0] = 2 * i;
    quad[1] = 2 * i + 2;
    quad[2] = 2 * i + 3;
    quad[3] = 2 * i + 1;
  }
  proxy->SetSolid(IsSolid());
  return proxy;
}

// ---------------------------------------------------------------------------------------------
// Polyline2D, Polypoint2D, Rectangle2D, TriangleSet2D

void TPolyline2DNode::AfterCreate() {
  TInherited::AfterCreate();
  SetGeometryChange({FdLineSegments});
  FdLineSegments->AddAlternativeName("point", 2);
}

NodeOwner<TAbstractGeometryNode> TPolyline2DNode::Proxy(TX3DGraphTraverseState&, bool,
                                                        std::unique_ptr<TX3DGraphTraverseState>&) {
  NodeOwner<TLineSetNode> proxy = TX3DNode::Create<TLineSetNode>(Name(), BaseUrl());
  const TVector2List& points = FdLineSegments->Items();
  SetFlatCoordinates(*this, *proxy->FdCoord, points);
  // All points form a single line strip. The count is capped because the vertex count field holds
  // 32-bit items while the list counts in 64 bits; an empty list gives one strip of 0 vertices.
  proxy->FdVertexCount->Items().Assign({static_cast<int32_t>(std::min<int64_t>(points.Count(), INT32_MAX))});
  return proxy;
}

void TPolypoint2DNode::AfterCreate() {
  TInherited::AfterCreate();
  SetGeometryChange({FdPoint});
}

NodeOwner<TAbstractGeometryNode> TPolypoint2DNode::Proxy(TX3DGraphTraverseState&, bool,
                                                         std::unique_ptr<TX3DGraphTraverseState>&) {
  NodeOwner<TPointSetNode> proxy = TX3DNode::Create<TPointSetNode>(Name(), BaseUrl());
  SetFlatCoordinates(*this, *proxy->FdCoord, FdPoint->Items());
  return proxy;
}

void TRectangle2DNode::AfterCreate() {
  TInherited::AfterCreate();
  SetGeometryChange({FdSize, FdSolid});
}

NodeOwner<TAbstractGeometryNode> TRectangle2DNode::Proxy(TX3DGraphTraverseState&, bool,
                                                         std::unique_ptr<TX3DGraphTraverseState>&) {
  // The work is in a free function that takes plain values, so a rectangle can be made without a
  // Rectangle2D node.
  return Rectangle2DProxy(FdSize->Value(), FdSolid->Value(), Name(), BaseUrl());
}

void TTriangleSet2DNode::AfterCreate() {
  TInherited::AfterCreate();
  SetGeometryChange({FdVertices, FdSolid});
}

NodeOwner<TAbstractGeometryNode> TTriangleSet2DNode::Proxy(TX3DGraphTraverseState&, bool,
                                                           std::unique_ptr<TX3DGraphTraverseState>&) {
  NodeOwner<TTriangleSetNode> proxy = TX3DNode::Create<TTriangleSetNode>(Name(), BaseUrl());
  // The vertices are passed on in their given order, with no reordering, so the winding of each
  // triangle is the one the content chose.
  SetFlatCoordinates(*this, *proxy->FdCoord, FdVertices->Items());
  proxy->SetSolid(IsSolid());
  return proxy;
}

}  // namespace ostrel
