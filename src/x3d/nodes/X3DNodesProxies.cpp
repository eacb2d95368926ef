// Primitive, elevation-grid and extrusion proxies: the simpler geometry (an IndexedFaceSet, or
// an IndexedLineSet for wireframe shading) that stands in for Box, Cone, Cylinder, Sphere,
// ElevationGrid and Extrusion, and for the VRML 1.0 Cone, Cube, Cylinder and Sphere, with the
// mesh generators they share. The meshes agree with the nodes' triangle and vertex counts.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "x3d/nodes/X3DNodeClasses.h"
#include "x3d/nodes/X3DNodesExtrusion.h"

namespace ostrel {

namespace {

// ---------------------------------------------------------------------------------------------
// Mesh generators

// The lists a generator fills: it clears them first and skips the optional ones (normals,
// texture coordinates, material indexes) when null.
struct TMeshLists {
  TLongIntList* CoordIndex = nullptr;
  TVector3List* Points = nullptr;
  TVector3List* Normals = nullptr;
  TVector2List* TexCoords = nullptr;
  TLongIntList* MaterialIndexes = nullptr;

  void Clear() const {
    CoordIndex->Clear();
    Points->Clear();
    if (Normals) Normals->Clear();
    if (TexCoords) TexCoords->Clear();
    if (MaterialIndexes) MaterialIndexes->Clear();
  }
  // Room for the given numbers of points and index entries (so that appending does not move
  // the lists again and again).
  void Reserve(int64_t points, int64_t indexes, int64_t faces) const {
    Points->SetCapacity(points);
    if (Normals) Normals->SetCapacity(points);
    if (TexCoords) TexCoords->SetCapacity(points);
    CoordIndex->SetCapacity(indexes);
    if (MaterialIndexes) MaterialIndexes->SetCapacity(faces);
  }
  void Materials(int32_t material, int64_t count) const {
    if (MaterialIndexes)
      for (int64_t i = 0; i < count; ++i) MaterialIndexes->Add(material);
  }
};

// `count` new items at the end of `list`, left for the caller to write (every one of them).
// The generators reserve their lists first, so growing never moves them.
template <class T>
T* Grow(TStructList<T>& list, int64_t count) {
  return list.GrowUninitialized(count);
}

// The angles θ(i) = 2π·i / Slices of the slices, as sines and cosines, and the texture
// coordinates i / Slices (i = 0 ... Slices), computed once per mesh in one block.
struct TSliceAngles {
  explicit TSliceAngles(int32_t slices) : Slices(slices), FValues(3 * static_cast<size_t>(slices) + 1) {
    Sin = FValues.data();
    Cos = Sin + slices;
    S = Cos + slices;
    for (int32_t i = 0; i < slices; ++i) {
      const double angle = 2 * std::numbers::pi * i / slices;
      Sin[i] = static_cast<float>(std::sin(angle));
      Cos[i] = static_cast<float>(std::cos(angle));
    }
    for (int32_t i = 0; i <= slices; ++i) S[i] = static_cast<float>(i) / static_cast<float>(slices);
  }
  TSliceAngles(const TSliceAngles&) = delete;
  TSliceAngles& operator=(const TSliceAngles&) = delete;
  int32_t Next(int32_t i) const { return i + 1 == Slices ? 0 : i + 1; }
  int32_t Slices;
  float* Sin;
  float* Cos;
  float* S;

private:
  std::vector<float> FValues;
};

// Writes the ring of Slices points of radius `r` at height `y` to `p` (point 0 at (0, y, -r),
// point i at (-r·sin θ(i), y, -r·cos θ(i)); all (0, y, 0) for a radius of exactly 0).
void WriteRing(TVector3* __restrict p, const TSliceAngles& angles, float r, float y) {
  const int32_t slices = angles.Slices;
  const float* __restrict sine = angles.Sin;
  const float* __restrict cosine = angles.Cos;
  if (r != 0) {
    p[0] = TVector3(0, y, -r);
    for (int32_t i = 1; i < slices; ++i) p[i] = TVector3(-r * sine[i], y, -r * cosine[i]);
  } else {
    for (int32_t i = 0; i < slices; ++i) p[i] = TVector3(0, y, 0);
  }
}

// Appends the ring of WriteRing, plus a copy of its first point when `seam`.
void MakeRing(TVector3List& points, const TSliceAngles& angles, float r, float y, bool seam) {
  TVector3* p = Grow(points, angles.Slices + (seam ? 1 : 0));
  WriteRing(p, angles, r, y);
  if (seam) p[angles.Slices] = p[0];
}

// Appends the texture coordinates of a cap's ring: (0.5, 1) first for a top cap, (0.5, 0) for
// a bottom one, then ((1 - sin θ) / 2, (1 ± cos θ) / 2).
void MakeCapTexCoords(TVector2List& texCoords, const TSliceAngles& angles, bool top) {
  TVector2* t = Grow(texCoords, angles.Slices);
  t[0] = TVector2(0.5f, top ? 1 : 0);
  for (int32_t i = 1; i < angles.Slices; ++i)
    t[i] = TVector2((1 - angles.Sin[i]) / 2, top ? (1 + angles.Cos[i]) / 2 : (1 - angles.Cos[i]) / 2);
}

// Appends `count` copies of `value`.
template <class T>
void AddCopies(TStructList<T>& list, const T& value, int64_t count) {
  T* p = Grow(list, count);
  std::fill(p, p + count, value);
}

// Writes the texture coordinates (i / Slices, t) of a row with its seam to `p`.
void WriteRowTexCoords(TVector2* __restrict p, const TSliceAngles& angles, float t) {
  const float* __restrict s = angles.S;
  for (int32_t i = 0; i <= angles.Slices; ++i) p[i] = TVector2(s[i], t);
}

// Appends the texture coordinates of WriteRowTexCoords.
void AddRowTexCoords(TVector2List& texCoords, const TSliceAngles& angles, float t) {
  WriteRowTexCoords(Grow(texCoords, angles.Slices + 1), angles, t);
}

// Appends faces to an index list: room for `triangles` triangles and `quads` quads is made at
// once, then filled in order with exactly those faces.
class TFaceWriter {
public:
  TFaceWriter(TLongIntList& index, int64_t triangles, int64_t quads) : FNext(Grow(index, 4 * triangles + 5 * quads)) {}
  void Triangle(int32_t a, int32_t b, int32_t c) {
    FNext[0] = a;
    FNext[1] = b;
    FNext[2] = c;
    FNext[3] = -1;
    FNext += 4;
  }
  void Quad(int32_t a, int32_t b, int32_t c, int32_t d) {
    FNext[0] = a;
    FNext[1] = b;
    FNext[2] = c;
    FNext[3] = d;
    FNext[4] = -1;
    FNext += 5;
  }

private:
  int32_t* FNext;
};

int32_t PointsCount(const TMeshLists& m) { return static_cast<int32_t>(m.Points->Count()); }

// Cone and cylinder: the bottom cap, the top cap (not for a cone), then the side (one band,
// or Stacks bands when over-triangulating). Material indexes per face: side 0, top 1, bottom 1
// for a cone and 2 for a cylinder.
void MakeConeOrCylinder(const TMeshLists& m, bool overTriangulate, float bottomRadius, float topRadius, float height,
                        bool bottom, bool side, bool top, int32_t slices, int32_t stacks) {
  m.Clear();
  const TSliceAngles angles(slices);
  const bool cone = topRadius == 0;
  const bool makeTop = top && !cone;
  const int64_t bands = overTriangulate ? stacks : 1;
  m.Reserve((bottom ? slices + 1 : 0) + (makeTop ? slices + 1 : 0) + (side ? (bands + 1) * (slices + 1) : 0),
            (bottom ? 4 * slices : 0) + (makeTop ? 4 * slices : 0) + (side ? 5 * slices * bands : 0),
            (bottom ? slices : 0) + (makeTop ? slices : 0) + (side ? slices * bands : 0));
  const float halfHeight = height / 2;

  // A cap: the ring, then its centre; faces from each ring edge to the centre.
  const auto cap = [&](float radius, float y, bool isTop, int32_t material) {
    const int32_t first = PointsCount(m);
    MakeRing(*m.Points, angles, radius, y, false);
    m.Points->Add(TVector3(0, y, 0));
    const TVector3 normal(0, isTop ? 1.0f : -1.0f, 0);
    if (m.Normals) AddCopies(*m.Normals, normal, slices + 1);
    if (m.TexCoords) {
      MakeCapTexCoords(*m.TexCoords, angles, isTop);
      m.TexCoords->Add(TVector2(0.5f, 0.5f));
    }
    const int32_t centre = first + slices;
    TFaceWriter faces(*m.CoordIndex, slices, 0);
    for (int32_t i = 0; i < slices; ++i) {
      if (isTop) faces.Triangle(first + i, first + angles.Next(i), centre);
      else faces.Triangle(first + angles.Next(i), first + i, centre);
    }
    m.Materials(material, slices);
  };
  if (bottom) cap(bottomRadius, -halfHeight, false, cone ? 1 : 2);
  if (makeTop) cap(topRadius, halfHeight, true, 1);
  if (!side) return;

  int32_t prev = PointsCount(m);
  MakeRing(*m.Points, angles, bottomRadius, -halfHeight, true);
  if (m.Normals) {
    // A cone's side leans by its slope; a flat cone (height 0) faces straight up.
    const float slopeY = cone ? (height != 0 ? bottomRadius / height : 1) : 0;
    const bool flat = cone && height == 0;
    TVector3* n = Grow(*m.Normals, slices + 1);
    for (int32_t i = 0; i < slices; ++i) {
      TVector3 v = flat ? TVector3(0, 1, 0) : TVector3(-angles.Sin[i], slopeY, -angles.Cos[i]);
      if (v.Data[1] != 0) v = v.Normalize();
      n[i] = v;
    }
    n[slices] = n[0];
  }
  if (m.TexCoords) AddRowTexCoords(*m.TexCoords, angles, 0);

  // A row above `prev` at fraction `t` of the height, with its faces.
  const auto row = [&](float radius, float y, float t, bool last) {
    const int32_t current = PointsCount(m);
    MakeRing(*m.Points, angles, radius, y, true);
    if (m.Normals) m.Normals->AddSubRange(*m.Normals, prev, slices + 1);
    if (m.TexCoords) AddRowTexCoords(*m.TexCoords, angles, t);
    const bool apex = last && cone;
    TFaceWriter faces(*m.CoordIndex, apex ? slices : 0, apex ? 0 : slices);
    for (int32_t i = 0; i < slices; ++i) {
      if (apex) faces.Triangle(prev + i, prev + i + 1, current + i + 1);
      else faces.Quad(current + i, prev + i, prev + i + 1, current + i + 1);
    }
    m.Materials(0, slices);
    prev = current;
  };
  if (overTriangulate)
    for (int32_t j = 1; j < stacks; ++j) {
      const float t = static_cast<float>(j) / static_cast<float>(stacks);
      row(bottomRadius + (topRadius - bottomRadius) * t, -halfHeight + t * height, t, false);
    }
  row(topRadius, halfHeight, 1, true);
}

// Sphere: the south pole row, rings 1 ... Stacks - 1 and the north pole row, each of Slices + 1
// points (the last closes the seam for texturing). A sphere of one stack has no area and gets
// no faces.
void MakeSphere(const TMeshLists& m, float r, int32_t slices, int32_t stacks) {
  m.Clear();
  const TSliceAngles angles(slices);
  const int32_t rowSize = slices + 1;
  // Every list grows once to its final size and is written through raw pointers, row by row
  // (so that each row's points are still in the cache for its normals).
  TVector3* __restrict points = Grow(*m.Points, static_cast<int64_t>(stacks + 1) * rowSize);
  TVector3* __restrict normals = m.Normals ? Grow(*m.Normals, static_cast<int64_t>(stacks + 1) * rowSize) : nullptr;
  TVector2* __restrict texCoords =
      m.TexCoords ? Grow(*m.TexCoords, static_cast<int64_t>(stacks + 1) * rowSize) : nullptr;
  int32_t* __restrict index =
      Grow(*m.CoordIndex, stacks >= 2 ? static_cast<int64_t>(slices) * (5 * stacks - 2) : 0);
  // A pole: `sign` -1 for the south pole, +1 for the north pole.
  const auto poleRow = [&](int64_t first, float sign) {
    std::fill(points + first, points + first + rowSize, TVector3(0, sign * r, 0));
    if (normals) std::fill(normals + first, normals + first + rowSize, TVector3(0, sign, 0));
    if (texCoords) WriteRowTexCoords(texCoords + first, angles, sign < 0 ? 0 : 1);
  };
  const int32_t south = 0;
  poleRow(south, -1);
  int32_t prev = south;
  for (int32_t j = 1; j < stacks; ++j) {
    const double phi = std::numbers::pi * j / stacks;
    const float ringRadius = r * static_cast<float>(std::sin(phi));
    const float y = -r * static_cast<float>(std::cos(phi));
    const int32_t current = j * rowSize;
    TVector3* __restrict p = points + current;
    WriteRing(p, angles, ringRadius, y);
    p[slices] = p[0];
    if (normals) {
      TVector3* __restrict n = normals + current;
      for (int32_t i = 0; i <= slices; ++i) n[i] = p[i].Normalize();
    }
    if (texCoords)
      WriteRowTexCoords(texCoords + current, angles, static_cast<float>(j) / static_cast<float>(stacks));
    if (j == 1) {
      for (int32_t i = 0; i < slices; ++i, index += 4) {
        index[0] = current + i + 1;
        index[1] = current + i;
        index[2] = south + i;
        index[3] = -1;
      }
    } else {
      for (int32_t i = 0; i < slices; ++i, index += 5) {
        index[0] = prev + i;
        index[1] = prev + i + 1;
        index[2] = current + i + 1;
        index[3] = current + i;
        index[4] = -1;
      }
    }
    prev = current;
  }
  const int32_t north = stacks * rowSize;
  poleRow(north, 1);
  if (stacks >= 2)
    for (int32_t i = 0; i < slices; ++i, index += 4) {
      index[0] = prev + i;
      index[1] = prev + i + 1;
      index[2] = north + i;
      index[3] = -1;
    }
}

// The sphere as line strips: the south point, rings of Slices points, the north point.
void MakeSphereWireframe(TLongIntList& coordIndex, TVector3List& points, float r, int32_t slices, int32_t stacks) {
  coordIndex.Clear();
  points.Clear();
  const TSliceAngles angles(slices);
  const int32_t south = 0;
  points.Add(TVector3(0, -r, 0));
  int32_t prev = -1;
  for (int32_t j = 1; j < stacks; ++j) {
    const double phi = std::numbers::pi * j / stacks;
    const int32_t current = static_cast<int32_t>(points.Count());
    MakeRing(points, angles, r * static_cast<float>(std::sin(phi)), -r * static_cast<float>(std::cos(phi)), false);
    TFaceWriter runs(coordIndex, j == 1 ? slices : 0, j == 1 ? 0 : slices);
    for (int32_t i = 0; i < slices; ++i) {
      if (j == 1) runs.Triangle(current + angles.Next(i), current + i, south);
      else runs.Quad(prev + angles.Next(i), current + angles.Next(i), current + i, prev + i);
    }
    prev = current;
  }
  const int32_t north = static_cast<int32_t>(points.Count());
  points.Add(TVector3(0, r, 0));
  if (prev >= 0) {
    TFaceWriter runs(coordIndex, slices, 0);
    for (int32_t i = 0; i < slices; ++i) runs.Triangle(prev + i, prev + angles.Next(i), north);
  }
}

// One face of a box: its fixed axis and value, its two varying axes with their start values,
// the texture-coordinate origin (U, V), whether s and t swap, and its material index.
struct TBoxFace {
  int FixedAxis;
  int FixedSign;
  int FirstAxis;
  int FirstSign;
  int SecondAxis;
  int SecondSign;
  float U, V;
  bool Swapped;
  int32_t Material;
};
constexpr TBoxFace BoxFaces[6] = {
    {0, -1, 1, +1, 2, -1, 1, 0, true, 2},  {0, +1, 1, -1, 2, -1, 0, 1, true, 3},
    {1, -1, 0, -1, 2, -1, 0, 0, false, 5}, {1, +1, 0, +1, 2, -1, 1, 1, false, 4},
    {2, -1, 0, +1, 1, -1, 0, 0, false, 1}, {2, +1, 0, -1, 1, -1, 0, 0, false, 0},
};

// Box: six faces, each a grid of (D + 2) x (D + 2) vertices with D = `divisions` when
// over-triangulating, else 0, and (D + 1)^2 quads.
void MakeBoxFaces(const TMeshLists& m, bool overTriangulate, const TVector3& size, int32_t divisions) {
  m.Clear();
  const int32_t d = overTriangulate ? divisions : 0;
  const int32_t side = d + 2;
  const int64_t quads = static_cast<int64_t>(d + 1) * (d + 1);
  m.Reserve(6 * static_cast<int64_t>(side) * side, 6 * quads * 5, 6 * quads);
  const TVector3 half = size / 2;
  const float steps = static_cast<float>(d + 1);
  for (const TBoxFace& face : BoxFaces) {
    const int32_t first = PointsCount(m);
    TVector3* p = Grow(*m.Points, static_cast<int64_t>(side) * side);
    for (int32_t k2 = 0; k2 < side; ++k2)
      for (int32_t k1 = 0; k1 < side; ++k1) {
        TVector3& v = p[k2 * side + k1];
        v.Data[face.FixedAxis] = static_cast<float>(face.FixedSign) * half.Data[face.FixedAxis];
        v.Data[face.FirstAxis] = static_cast<float>(face.FirstSign) * half.Data[face.FirstAxis] *
                                 (1 - 2 * static_cast<float>(k1) / steps);
        v.Data[face.SecondAxis] = static_cast<float>(face.SecondSign) * half.Data[face.SecondAxis] *
                                  (1 - 2 * static_cast<float>(k2) / steps);
      }
    if (m.Normals) {
      TVector3 normal;
      normal.Data[face.FixedAxis] = static_cast<float>(face.FixedSign);
      AddCopies(*m.Normals, normal, static_cast<int64_t>(side) * side);
    }
    if (m.TexCoords) {
      TVector2* t = Grow(*m.TexCoords, static_cast<int64_t>(side) * side);
      for (int32_t k2 = 0; k2 < side; ++k2)
        for (int32_t k1 = 0; k1 < side; ++k1) {
          const float s = face.U + (1 - 2 * face.U) * (static_cast<float>(k1) / steps);
          const float tt = face.V + (1 - 2 * face.V) * (static_cast<float>(k2) / steps);
          t[k2 * side + k1] = face.Swapped ? TVector2(tt, s) : TVector2(s, tt);
        }
    }
    TFaceWriter faces(*m.CoordIndex, 0, quads);
    for (int32_t k2 = 1; k2 < side; ++k2)
      for (int32_t k1 = 1; k1 < side; ++k1)
        faces.Quad(first + (k2 - 1) * side + (k1 - 1), first + (k2 - 1) * side + k1, first + k2 * side + k1,
                   first + k2 * side + (k1 - 1));
    m.Materials(face.Material, quads);
  }
}

// The box's 12 edges as line strips over its 8 corners.
void MakeBoxWireframe(TLongIntList& coordIndex, TVector3List& points, const TVector3& size) {
  const TVector3 h = size / 2;
  const float x = h.Data[0], y = h.Data[1], z = h.Data[2];
  points.Assign({TVector3(-x, -y, -z), TVector3(x, -y, -z), TVector3(x, y, -z), TVector3(-x, y, -z),
                 TVector3(-x, -y, z), TVector3(x, -y, z), TVector3(x, y, z), TVector3(-x, y, z)});
  coordIndex.Assign({0, 1, 2, 3, 0, -1, 4, 5, 6, 7, 4, -1, 0, 4, -1, 1, 5, -1, 2, 6, -1, 3, 7, -1});
}

// ---------------------------------------------------------------------------------------------
// Proxy nodes

// The node in a `texCoord` field when it is of an allowed class; null otherwise.
TX3DNode* GivenTexCoord(const TSFNode& texCoord) {
  return texCoord.CurrentChildAllowed() ? texCoord.Value() : nullptr;
}

// A new node of class T for `source`'s proxy: an empty name and `source`'s base URL.
template <class T>
NodeOwner<T> NewAuxiliary(const TX3DNode& source) {
  return TX3DNode::Create<T>(std::string(), source.BaseUrl());
}

// An IndexedFaceSet for `source` (its name and base URL) with a new Coordinate node and, with
// `normals`, a new Normal node (normalPerVertex TRUE); texture coordinates: the node in
// `texCoord` when it is of an allowed class, else a new TextureCoordinate node. `lists` is
// pointed at the new nodes' lists (TexCoords null when the given node is used).
NodeOwner<TIndexedFaceSetNode> NewFaceSetProxy(const TAbstractGeometryNode& source, const TSFNode& texCoord,
                                               bool normals, TMeshLists& lists) {
  NodeOwner<TIndexedFaceSetNode> proxy = TX3DNode::Create<TIndexedFaceSetNode>(source.Name(), source.BaseUrl());
  NodeOwner<TCoordinateNode> coord = NewAuxiliary<TCoordinateNode>(source);
  lists.Points = &coord->FdPoint->Items();
  proxy->FdCoord->SetValue(coord.get());
  lists.CoordIndex = &proxy->FdCoordIndex->Items();
  if (normals) {
    NodeOwner<TNormalNode> normal = NewAuxiliary<TNormalNode>(source);
    lists.Normals = &normal->FdVector->Items();
    proxy->FdNormal->SetValue(normal.get());
    proxy->FdNormalPerVertex->SetValue(true);
  }
  if (TX3DNode* given = GivenTexCoord(texCoord)) {
    proxy->FdTexCoord->SetValue(given);
  } else {
    NodeOwner<TTextureCoordinateNode> generated = NewAuxiliary<TTextureCoordinateNode>(source);
    lists.TexCoords = &generated->FdPoint->Items();
    proxy->FdTexCoord->SetValue(generated.get());
  }
  return proxy;
}

// An IndexedLineSet for `source` with a new Coordinate node; its points and index lists.
NodeOwner<TIndexedLineSetNode> NewLineSetProxy(const TAbstractGeometryNode& source, TVector3List*& points,
                                               TLongIntList*& coordIndex) {
  NodeOwner<TIndexedLineSetNode> proxy = TX3DNode::Create<TIndexedLineSetNode>(source.Name(), source.BaseUrl());
  NodeOwner<TCoordinateNode> coord = NewAuxiliary<TCoordinateNode>(source);
  points = &coord->FdPoint->Items();
  proxy->FdCoord->SetValue(coord.get());
  coordIndex = &proxy->FdCoordIndex->Items();
  return proxy;
}

void NegateAll(TVector3List& vectors) {
  TVector3* v = vectors.L();
  for (int64_t i = 0; i < vectors.Count(); ++i) v[i] = -v[i];
}

// The index of `name` among the names of `field` (which must hold it).
int32_t EnumIndex(const TSFEnum& field, std::string_view name) {
  return static_cast<int32_t>(field.EnumNames().IndexOf(std::string(name)));
}

// Whether `field`'s value is one of `names`.
bool EnumIsOneOf(const TSFEnum& field, std::initializer_list<std::string_view> names) {
  const int32_t value = field.Value();
  const TOstrelStringList& enumNames = field.EnumNames();
  if (value < 0 || value >= enumNames.Count()) return false;
  for (std::string_view name : names)
    if (enumNames[value] == name) return true;
  return false;
}

// The VRML 1.0 proxy of a primitive: an IndexedFaceSet of VRML 1.0 with the generated faces
// (also as texture-coordinate indexes), and a copy of `state` into `proxyState` whose VRML 1.0
// state owns new Coordinate3, Normal (per vertex), TextureCoordinate2, ShapeHints
// (counter-clockwise, shape type unknown, `creaseAngle`) and MaterialBinding nodes; the binding
// is "PER_FACE_INDEXED" with the generated material indexes when `perFace`, else "OVERALL".
// `generate` fills the lists it is given.
template <class TGenerate>
NodeOwner<TAbstractGeometryNode> VRML1Proxy(const TAbstractGeometryNode& source, TX3DGraphTraverseState& state,
                                            std::unique_ptr<TX3DGraphTraverseState>& proxyState, float creaseAngle,
                                            bool perFace, TGenerate generate) {
  NodeOwner<TIndexedFaceSetNode_1> proxy = TX3DNode::Create<TIndexedFaceSetNode_1>(source.Name(), source.BaseUrl());
  NodeOwner<TCoordinate3Node_1> coord = NewAuxiliary<TCoordinate3Node_1>(source);
  NodeOwner<TNormalNode> normal = NewAuxiliary<TNormalNode>(source);
  NodeOwner<TNormalBindingNode_1> normalBinding = NewAuxiliary<TNormalBindingNode_1>(source);
  NodeOwner<TTextureCoordinate2Node_1> texCoord = NewAuxiliary<TTextureCoordinate2Node_1>(source);
  NodeOwner<TShapeHintsNode_1> shapeHints = NewAuxiliary<TShapeHintsNode_1>(source);
  NodeOwner<TMaterialBindingNode_1> materialBinding = NewAuxiliary<TMaterialBindingNode_1>(source);

  TMeshLists lists;
  lists.CoordIndex = &proxy->FdCoordIndex->Items();
  lists.Points = &coord->FdPoint->Items();
  lists.Normals = &normal->FdVector->Items();
  lists.TexCoords = &texCoord->FdPoint->Items();
  lists.MaterialIndexes = perFace ? &proxy->FdMaterialIndex->Items() : nullptr;
  if (!perFace) proxy->FdMaterialIndex->Items().Clear();
  generate(lists);
  proxy->FdTextureCoordIndex->Items().Assign(*lists.CoordIndex);
  proxy->FdNormalIndex->Items().Clear();

  normalBinding->FdValue->SetValue(EnumIndex(*normalBinding->FdValue, "PER_VERTEX"));
  shapeHints->FdVertexOrdering->SetValue(EnumIndex(*shapeHints->FdVertexOrdering, "COUNTERCLOCKWISE"));
  shapeHints->FdShapeType->SetValue(EnumIndex(*shapeHints->FdShapeType, "UNKNOWN_SHAPE_TYPE"));
  shapeHints->FdCreaseAngle->SetValue(creaseAngle);
  materialBinding->FdValue->SetValue(EnumIndex(*materialBinding->FdValue, perFace ? "PER_FACE_INDEXED" : "OVERALL"));

  proxyState = TX3DGraphTraverseState::CreateCopy(state);
  TVRML1State& nodes = proxyState->VRML1Nodes();
  nodes.PutOwnedNode(TVRML1StateNode::vsCoordinate3, coord.release());
  nodes.PutOwnedNode(TVRML1StateNode::vsNormal, normal.release());
  nodes.PutOwnedNode(TVRML1StateNode::vsNormalBinding, normalBinding.release());
  nodes.PutOwnedNode(TVRML1StateNode::vsTextureCoordinate2, texCoord.release());
  nodes.PutOwnedNode(TVRML1StateNode::vsShapeHints, shapeHints.release());
  nodes.PutOwnedNode(TVRML1StateNode::vsMaterialBinding, materialBinding.release());
  return proxy;
}

// The material binding in effect in `state` is one of `names`.
bool MaterialBindingIs(const TX3DGraphTraverseState& state, std::initializer_list<std::string_view> names) {
  const auto* binding =
      dynamic_cast<const TMaterialBindingNode_1*>(state.VRML1Nodes().Node(TVRML1StateNode::vsMaterialBinding));
  return binding && EnumIsOneOf(*binding->FdValue, names);
}

}  // namespace

bool x3dnodes::WireframeShading(const TX3DGraphTraverseState& state) {
  const TAbstractShapeNode* shape = state.CurrentShape;
  return shape && shape->FdShading->Value() == "WIREFRAME";
}

// ---------------------------------------------------------------------------------------------
// X3D primitives

NodeOwner<TAbstractGeometryNode> TConeNode::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                  std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  (void)state;
  (void)proxyState;
  TMeshLists lists;
  NodeOwner<TIndexedFaceSetNode> proxy = NewFaceSetProxy(*this, *FdTexCoord, true, lists);
  MakeConeOrCylinder(lists, overTriangulate, FdBottomRadius->Value(), 0, FdHeight->Value(), FdBottom->Value(),
                     FdSide->Value(), false, CalculateSlices(), CalculateStacks());
  proxy->FdSolid->SetValue(FdSolid->Value());
  proxy->FdCreaseAngle->SetValue(4);
  return proxy;
}

NodeOwner<TAbstractGeometryNode> TCylinderNode::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                      std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  (void)state;
  (void)proxyState;
  TMeshLists lists;
  NodeOwner<TIndexedFaceSetNode> proxy = NewFaceSetProxy(*this, *FdTexCoord, true, lists);
  MakeConeOrCylinder(lists, overTriangulate, FdRadius->Value(), FdRadius->Value(), FdHeight->Value(),
                     FdBottom->Value(), FdSide->Value(), FdTop->Value(), CalculateSlices(), CalculateStacks());
  proxy->FdSolid->SetValue(FdSolid->Value());
  proxy->FdCreaseAngle->SetValue(4);
  return proxy;
}

NodeOwner<TAbstractGeometryNode> TSphereNode::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                    std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  (void)overTriangulate;
  (void)proxyState;
  if (x3dnodes::WireframeShading(state)) {
    TVector3List* points;
    TLongIntList* coordIndex;
    NodeOwner<TIndexedLineSetNode> lines = NewLineSetProxy(*this, points, coordIndex);
    MakeSphereWireframe(*coordIndex, *points, FdRadius->Value(), CalculateSlices(), CalculateStacks());
    return lines;
  }
  TMeshLists lists;
  NodeOwner<TIndexedFaceSetNode> proxy = NewFaceSetProxy(*this, *FdTexCoord, true, lists);
  MakeSphere(lists, FdRadius->Value(), CalculateSlices(), CalculateStacks());
  proxy->FdSolid->SetValue(FdSolid->Value());
  proxy->FdCreaseAngle->SetValue(4);
  return proxy;
}

NodeOwner<TAbstractGeometryNode> TBoxNode::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                 std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  (void)proxyState;
  if (x3dnodes::WireframeShading(state)) {
    TVector3List* points;
    TLongIntList* coordIndex;
    NodeOwner<TIndexedLineSetNode> lines = NewLineSetProxy(*this, points, coordIndex);
    MakeBoxWireframe(*coordIndex, *points, FdSize->Value());
    return lines;
  }
  TMeshLists lists;
  NodeOwner<TIndexedFaceSetNode> proxy = NewFaceSetProxy(*this, *FdTexCoord, true, lists);
  MakeBoxFaces(lists, overTriangulate, FdSize->Value(), CalculateDivisions());
  if (!FdCcw->Value()) NegateAll(*lists.Normals);
  proxy->FdSolid->SetValue(FdSolid->Value());
  proxy->FdCcw->SetValue(FdCcw->Value());
  proxy->FdCreaseAngle->SetValue(0);
  return proxy;
}

// ---------------------------------------------------------------------------------------------
// ElevationGrid

NodeOwner<TAbstractGeometryNode> TElevationGridNode::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                           std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  (void)state;
  (void)overTriangulate;
  (void)proxyState;
  NodeOwner<TIndexedFaceSetNode> proxy = TX3DNode::Create<TIndexedFaceSetNode>(Name(), BaseUrl());
  if (HasValidData()) {
    // HasValidData keeps X·Z within the vertex budget, so the indexes fit 32 bits.
    const int32_t dimX = FdXDimension->Value();
    const int32_t dimZ = FdZDimension->Value();
    const float spacingX = FdXSpacing->Value();
    const float spacingZ = FdZSpacing->Value();
    const float* heights = FdHeight->Items().L();

    const int64_t pointCount = static_cast<int64_t>(dimX) * dimZ;
    NodeOwner<TCoordinateNode> coord = NewAuxiliary<TCoordinateNode>(*this);
    TVector3* __restrict points = Grow(coord->FdPoint->Items(), pointCount);
    proxy->FdCoord->SetValue(coord.get());

    // A TextureCoordinate node serves when it has a point for every vertex; any other
    // texture-coordinate node (a generator, a multi-texture list) serves as it is.
    TVector2* __restrict texCoords = nullptr;
    TX3DNode* given = GivenTexCoord(*FdTexCoord);
    const auto* givenPoints = dynamic_cast<TTextureCoordinateNode*>(given);
    if (given && (!givenPoints || givenPoints->FdPoint->Count() >= pointCount)) {
      proxy->FdTexCoord->SetValue(given);
    } else {
      NodeOwner<TTextureCoordinateNode> generated = NewAuxiliary<TTextureCoordinateNode>(*this);
      texCoords = Grow(generated->FdPoint->Items(), pointCount);
      proxy->FdTexCoord->SetValue(generated.get());
    }
    int32_t* __restrict index = Grow(proxy->FdCoordIndex->Items(), static_cast<int64_t>(dimX - 1) * (dimZ - 1) * 8);

    // Row by row (so that each row's lists are written while in the cache): the points, the
    // texture coordinates, then the quads below the row, each split along its shorter diagonal
    // (ties along b-d).
    const float lastX = static_cast<float>(dimX - 1), lastZ = static_cast<float>(dimZ - 1);
    const TVector3* p = points;
    for (int32_t z = 0; z < dimZ; ++z) {
      const float pz = static_cast<float>(z) * spacingZ;
      const float* __restrict rowHeights = heights + static_cast<int64_t>(z) * dimX;
      TVector3* row = points + static_cast<int64_t>(z) * dimX;
      for (int32_t x = 0; x < dimX; ++x) row[x] = TVector3(static_cast<float>(x) * spacingX, rowHeights[x], pz);
      if (texCoords) {
        TVector2* __restrict t = texCoords + static_cast<int64_t>(z) * dimX;
        const float tz = static_cast<float>(z) / lastZ;
        for (int32_t x = 0; x < dimX; ++x) t[x] = TVector2(static_cast<float>(x) / lastX, tz);
      }
      if (z == 0) continue;
      for (int32_t x = 1; x < dimX; ++x) {
        const int32_t a = x + (z - 1) * dimX, b = (x - 1) + (z - 1) * dimX;
        const int32_t c = (x - 1) + z * dimX, d = x + z * dimX;
        const bool splitAC = (p[b] - p[d]).LengthSqr() > (p[a] - p[c]).LengthSqr();
        index[0] = a;
        index[1] = b;
        index[2] = splitAC ? c : d;
        index[3] = -1;
        index[4] = splitAC ? c : b;
        index[5] = splitAC ? d : c;
        index[6] = splitAC ? a : d;
        index[7] = -1;
        index += 8;
      }
    }
  }
  proxy->FdSolid->SetValue(FdSolid->Value());
  proxy->FdCcw->SetValue(FdCcw->Value());
  proxy->FdNormalPerVertex->SetValue(FdNormalPerVertex->Value());
  proxy->FdNormal->SetValue(FdNormal->Value());
  proxy->FdColorPerVertex->SetValue(FdColorPerVertex->Value());
  proxy->FdColor->SetValue(FdColor->Value());
  proxy->FdCreaseAngle->SetValue(FdCreaseAngle->Value());
  proxy->FdFogCoord->SetValue(FdFogCoord->Value());
  proxy->FdAttrib->AssignItems(FdAttrib->ItemsList());
  return proxy;
}

// ---------------------------------------------------------------------------------------------
// Extrusion

NodeOwner<TAbstractGeometryNode> TExtrusionNode::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                       std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  (void)state;
  (void)overTriangulate;
  (void)proxyState;
  NodeOwner<TIndexedFaceSetNode> proxy = TX3DNode::Create<TIndexedFaceSetNode>(Name(), BaseUrl());
  proxy->FdSolid->SetValue(FdSolid->Value());
  proxy->FdCcw->SetValue(FdCcw->Value());
  proxy->FdConvex->SetValue(FdConvex->Value());
  proxy->FdCreaseAngle->SetValue(FdCreaseAngle->Value());

  TVRMLExtrusion extrusion;
  extrusion.Bind(this);
  int32_t high = extrusion.LastSpineIndex();
  const TVector2List& crossSection = FdCrossSection->Items();
  const int64_t crossCount = crossSection.Count();
  const int64_t spineCount = static_cast<int64_t>(high) + 1;
  // More vertices than the budget allows (or than 32-bit indexes reach) make no geometry.
  const int64_t vertexLimit = std::min<int64_t>(ContentLimits().VertexBudget, INT32_MAX / 2);
  if (high >= 0 && crossCount > 0 && crossCount > vertexLimit / spineCount) {
    LogWarningFmt("VRML/X3D", "%s: %d spine points x %d cross-section points are more than the vertex budget %d, "
                  "the extrusion is ignored",
                  {NiceName(), spineCount, crossCount, ContentLimits().VertexBudget});
    high = -1;
  }

  NodeOwner<TCoordinateNode> coord = NewAuxiliary<TCoordinateNode>(*this);
  TVector3List& points = coord->FdPoint->Items();
  proxy->FdCoord->SetValue(coord.get());
  TVector2List* texCoords = nullptr;
  if (TX3DNode* given = GivenTexCoord(*FdTexCoord)) {
    proxy->FdTexCoord->SetValue(given);
  } else {
    NodeOwner<TTextureCoordinateNode> generated = NewAuxiliary<TTextureCoordinateNode>(*this);
    texCoords = &generated->FdPoint->Items();
    proxy->FdTexCoord->SetValue(generated.get());
  }
  // Without a usable spine there are no points, so no faces and no caps either.
  if (high < 0 || crossCount == 0) return proxy;

  const int32_t c = static_cast<int32_t>(crossCount);
  const int32_t p = c * (high + 1);
  const bool beginCap = FdBeginCap->Value();
  const bool endCap = FdEndCap->Value();
  const int32_t capCount = (beginCap ? 1 : 0) + (endCap ? 1 : 0);

  // Every list grows once to its final size. Spine point by spine point (so that each row is
  // written while in the cache): the points, then the side's texture coordinates (s along the
  // cross-section, t along the spine).
  TVector3* __restrict row = Grow(points, p);
  TVector2* __restrict t = texCoords ? Grow(*texCoords, static_cast<int64_t>(p) + (capCount > 0 ? c : 0)) : nullptr;
  std::vector<float> sideS(static_cast<size_t>(c));
  for (int32_t j = 0; j < c; ++j)
    sideS[static_cast<size_t>(j)] = c >= 2 ? static_cast<float>(j) / static_cast<float>(c - 1) : 0;
  const float* __restrict s = sideS.data();
  TVector3 lastY, lastZ;
  const TVector2* __restrict section = crossSection.L();
  for (int32_t i = 0; i <= high; ++i, row += c) {
    const TMatrix4 transform = extrusion.SpinePointTransform(i, lastY, lastZ);
    for (int32_t j = 0; j < c; ++j) row[j] = transform.MultPoint(TVector3(section[j].Data[0], 0, section[j].Data[1]));
    if (t) {
      const float tt = high >= 1 ? static_cast<float>(i) / static_cast<float>(high) : 0;
      for (int32_t j = 0; j < c; ++j) t[j] = TVector2(s[j], tt);
      t += c;
    }
  }
  if (texCoords && capCount > 0) {
    // The caps: the cross-section's bounding rectangle scaled by its larger size; the shift
    // along that axis is added to both coordinates.
    TVector2 minimum = section[0], maximum = section[0];
    for (int32_t j = 1; j < c; ++j)
      for (int a = 0; a < 2; ++a) {
        minimum.Data[a] = std::min(minimum.Data[a], section[j].Data[a]);
        maximum.Data[a] = std::max(maximum.Data[a], section[j].Data[a]);
      }
    const float width = maximum.Data[0] - minimum.Data[0];
    const float height = maximum.Data[1] - minimum.Data[1];
    const int axis = width >= height ? 0 : 1;
    const float size = axis == 0 ? width : height;
    float shift = 0, factor = 1;
    if (size != 0 && std::isfinite(size)) {
      shift = -minimum.Data[axis];
      factor = 1 / size;
    }
    for (int32_t j = 0; j < c; ++j)
      t[j] = TVector2((section[j].Data[0] + shift) * factor, (section[j].Data[1] + shift) * factor);
  }

  // The faces. Coordinates wrap where the spine's ends match (the last row is row 0) and where
  // the cross-section is closed (its last point is point 0); texture coordinates keep their
  // own seams, and cap points have theirs after the side's.
  const bool spineWrap = extrusion.EndsMatch();
  const bool crossSectionWrap = extrusion.CrossSectionIsClosed();
  const int32_t firstCapPoint = extrusion.CrossSectionDuplicates();
  const int64_t capEntries = c - firstCapPoint + 1;
  const int64_t indexCount = (high >= 1 ? static_cast<int64_t>(high) * (c - 1) * 5 : 0) + capCount * capEntries;
  int32_t* __restrict index = Grow(proxy->FdCoordIndex->Items(), indexCount);
  int32_t* __restrict tex = texCoords ? Grow(proxy->FdTexCoordIndex->Items(), indexCount) : nullptr;
  const auto column = [&](int32_t j) { return j == c - 1 && crossSectionWrap ? 0 : j; };
  const int32_t lastColumn = column(c - 1);
  for (int32_t i = 1; i <= high; ++i) {
    const int32_t lower = (i - 1) * c, upper = (i == high && spineWrap ? 0 : i) * c;
    // The last segment of the cross-section ends at its wrapped last point.
    for (int32_t j = 1; j < c; ++j, index += 5) {
      const int32_t k = j == c - 1 ? lastColumn : j;
      index[0] = lower + j - 1;
      index[1] = lower + k;
      index[2] = upper + k;
      index[3] = upper + j - 1;
      index[4] = -1;
    }
    if (!tex) continue;
    for (int32_t j = 1; j < c; ++j, tex += 5) {
      tex[0] = lower + j - 1;
      tex[1] = lower + j;
      tex[2] = i * c + j;
      tex[3] = i * c + j - 1;
      tex[4] = -1;
    }
  }
  // A cap at spine row `i`, its points in the order `j` runs.
  const auto cap = [&](int32_t i, bool descending) {
    const int32_t capRow = (i == high && spineWrap ? 0 : i) * c;
    for (int32_t k = 0; k < capEntries - 1; ++k) {
      const int32_t j = descending ? c - 1 - k : firstCapPoint + k;
      index[k] = capRow + column(j);
      if (tex) tex[k] = p + j;
    }
    index[capEntries - 1] = -1;
    index += capEntries;
    if (tex) {
      tex[capEntries - 1] = -1;
      tex += capEntries;
    }
  };
  if (beginCap) cap(0, true);
  if (endCap) cap(high, false);
  return proxy;
}

// ---------------------------------------------------------------------------------------------
// VRML 1.0 primitives

NodeOwner<TAbstractGeometryNode> TConeNode_1::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                    std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  const bool perPart = MaterialBindingIs(state, {"PER_PART", "PER_PART_INDEXED"});
  return VRML1Proxy(*this, state, proxyState, 4, perPart, [&](const TMeshLists& lists) {
    // Parts: "SIDES" (flag 0), "BOTTOM" (flag 1).
    MakeConeOrCylinder(lists, overTriangulate, FdBottomRadius->Value(), 0, FdHeight->Value(), FdParts->Flags(1),
                       FdParts->Flags(0), false, x3dnodes::VRML1Slices(*this), x3dnodes::VRML1Stacks(*this));
  });
}

NodeOwner<TAbstractGeometryNode> TCylinderNode_1::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                        std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  const bool perPart = MaterialBindingIs(state, {"PER_PART", "PER_PART_INDEXED"});
  return VRML1Proxy(*this, state, proxyState, 4, perPart, [&](const TMeshLists& lists) {
    // Parts: "SIDES" (flag 0), "TOP" (flag 1), "BOTTOM" (flag 2).
    MakeConeOrCylinder(lists, overTriangulate, FdRadius->Value(), FdRadius->Value(), FdHeight->Value(),
                       FdParts->Flags(2), FdParts->Flags(0), FdParts->Flags(1), x3dnodes::VRML1Slices(*this),
                       x3dnodes::VRML1Stacks(*this));
  });
}

NodeOwner<TAbstractGeometryNode> TCubeNode_1::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                    std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  const bool perFace = MaterialBindingIs(state, {"PER_PART", "PER_PART_INDEXED", "PER_FACE", "PER_FACE_INDEXED"});
  return VRML1Proxy(*this, state, proxyState, 0, perFace, [&](const TMeshLists& lists) {
    MakeBoxFaces(lists, overTriangulate, TVector3(FdWidth->Value(), FdHeight->Value(), FdDepth->Value()),
                 x3dnodes::VRML1Divisions());
  });
}

NodeOwner<TAbstractGeometryNode> TSphereNode_1::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                      std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  (void)overTriangulate;
  return VRML1Proxy(*this, state, proxyState, 4, false, [&](const TMeshLists& lists) {
    MakeSphere(lists, FdRadius->Value(), x3dnodes::VRML1Slices(*this), x3dnodes::VRML1Stacks(*this));
  });
}

}  // namespace ostrel
