/*
 * Finds a triangle in an octree that is touched by a sphere, box, 2D point, segment or ray, and
 * builds movement with wall sliding and a height-above-ground query on top of that. The tree's
 * queries turn away NaN input and start at the root; a leaf tests its own triangles, while an
 * inner node passes the query to the children it can concern. Segments and rays also draw a tag
 * and visit children in path order, which lets a closest search stop early. Movement combines a
 * segment test of the path with a sphere or box test at the destination.
 */
#include "scene/X3DTriangles.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel {

int64_t TriangleCollisionTestsCounter = 0;

namespace {

// One counter serves all trees, so two queries on different trees also get different tags.
int64_t NextRayTag = 0;

// These guards exist because comparisons with NaN are false, which would make the choice of
// children meaningless.
bool HasNaN(const TVector3& V) { return std::isnan(V.Data[0]) || std::isnan(V.Data[1]) || std::isnan(V.Data[2]); }
bool HasNaN(const TVector2& V) { return std::isnan(V.Data[0]) || std::isnan(V.Data[1]); }
bool HasNaN(const TBox3D& B) { return HasNaN(B.Data[0]) || HasNaN(B.Data[1]); }

// The box enlarged by 0.001 on every side contains P, compared in double precision; an empty
// box contains nothing.
bool ContainsEnlarged(const TBox3D& Box, const TVector3& P) {
  if (Box.IsEmpty()) return false;
  constexpr double margin = 0.001;
  for (int a = 0; a < 3; ++a) {
    // Double keeps the small margin from being lost in float rounding at large coordinates. With a
    // box ending at 1, a point at 1.0005 is still inside and one at 1.002 is not.
    const double v = P.Data[a];
    if (!(double(Box.Data[0].Data[a]) - margin <= v && v <= double(Box.Data[1].Data[a]) + margin)) return false;
  }
  return true;
}

// The axes the path crosses, in visiting order (increasing parameter; equal parameters put
// the higher axis first).
int OrderCrossings(const bool (&Crosses)[3], const float (&T)[3], int (&Order)[3]) {
  // Filled in ascending axis order, which the two-axis case below relies on when parameters are
  // equal.
  int axes[3];
  int count = 0;
  for (int a = 0; a < 3; ++a)
    if (Crosses[a]) axes[count++] = a;
  const auto orderTwo = [&](int first, int second, int* out) {
    if (T[first] < T[second]) {
      out[0] = first;
      out[1] = second;
    } else {
      out[0] = second;
      out[1] = first;
    }
  };
  switch (count) {
    case 1: Order[0] = axes[0]; break;
    case 2: orderTwo(axes[0], axes[1], Order); break;
    case 3: {
      // Picks the axis with the smallest parameter, then orders the other two. For T = {0.2, 0.5,
      // 0.3} axis 0 comes first, r1 and r2 become 1 and 2, and since 0.5 is not below 0.3 the
      // result is 0, 2, 1.
      const int first = T[1] > T[0] ? (T[0] > T[2] ? 2 : 0) : (T[1] > T[2] ? 2 : 1);
      Order[0] = first;
      const int r1 = first == 0 ? 1 : 0;
      const int r2 = first == 2 ? 1 : 2;
      orderTwo(r1, r2, Order + 1);
      break;
    }
    // Without a crossing Order stays unset, so a caller may read just the first count entries.
    default: break;
  }
  return count;
}

// Asks for the lines of a node that a walk reads: the box and leaf state, the children, the
// item list.
inline void PrefetchNode(const TOctreeNode* Node) {
  const char* p = reinterpret_cast<const char*>(Node);
  // A prefetch is a hint and does not change results. The three addresses are 64 bytes apart, so
  // the fields named above have to stay near the start of the node for it to help.
  __builtin_prefetch(p);
  __builtin_prefetch(p + 64);
  __builtin_prefetch(p + 128);
}

// Where the ray (Start + t * Dir, t >= 0) enters the box: the box's own entrance (Start
// itself when inside); when that misses, the entry of the slabs, clamped into the box. A ray
// that enters across an edge of the box has both faces' hit points off the box by a
// rounding, so the face test misses it; the slabs do not.
bool PathEntrance(const TBox3D& Box, const TVector3& Start, const TVector3& Dir, TVector3& Entry) {
  if (Box.TryRayEntrance(Entry, Start, Dir)) return true;
  if (Box.IsEmpty()) return false;
  // Starting tMin at 0 rules out a box that lies behind Start: there the upper bound becomes
  // negative and the interval is empty.
  double tMin = 0, tMax = std::numeric_limits<double>::infinity();
  for (int a = 0; a < 3; ++a) {
    const double s = Start.Data[a], d = Dir.Data[a];
    const double lo = Box.Data[0].Data[a], hi = Box.Data[1].Data[a];
    // A path parallel to this pair of faces would divide by zero. It stays between them for its
    // whole length or never gets there, so Start alone decides.
    if (d == 0) {
      if (s < lo || s > hi) return false;
      continue;
    }
    // For a box from 0 to 1, a start at -1 and a direction of 1, the path is within this slab from
    // t = 1 to t = 2. With a negative direction the two values come out reversed, hence the swap.
    double t1 = (lo - s) / d, t2 = (hi - s) / d;
    if (t1 > t2) std::swap(t1, t2);
    tMin = std::max(tMin, t1);
    tMax = std::min(tMax, t2);
    // NaN comparisons fail here too: a NaN path enters nothing.
    if (!(tMin <= tMax)) return false;
  }
  // The clamp takes away what rounding to float adds, so the entry never lies outside the box.
  for (int a = 0; a < 3; ++a)
    Entry.Data[a] = std::clamp(float(double(Start.Data[a]) + tMin * double(Dir.Data[a])), Box.Data[0].Data[a],
                               Box.Data[1].Data[a]);
  return true;
}

// The segment walk (Ray false: Second is Pos2) and the ray walk (Ray true: Second is the
// direction) of an inner node, as one procedure.
template <bool Ray>
TTriangle* WalkPath(TBaseTrianglesOctreeNode& Node, TVector3& Intersection, float& Distance, const TVector3& Start,
                    const TVector3& Second, int64_t Tag, bool Closest, const TTriangle* IgnoreTriangle,
                    bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc) {
  const TBox3D& box = Node.Box();
  const TVector3& middle = Node.Middle();
  // For a segment this is the whole way from Pos1 to Pos2, so t = 1 is its end. The entrance test
  // below does not stop there: a box beyond Pos2 still gets an entry point, and the end limits the
  // plane crossings further down.
  const TVector3 dir = Ray ? Second : Second - Start;
  TVector3 entry;
  if (!PathEntrance(box, Start, dir, entry)) return nullptr;

  // The child where the path begins. The loop below corrects it on axes where the entry point
  // alone cannot tell the half, and notes which middle planes the path crosses afterwards.
  TOctreeChildPosition position = Node.ChildWithPoint(entry);
  bool crosses[3] = {false, false, false};
  float t[3] = {0, 0, 0};
  for (int a = 0; a < 3; ++a) {
    TVector3 point;
    float pointT = 0;
    // Both tests start at the entry point, not at Start, so the parameters of the three axes are
    // comparable and a plane passed before the box does not count.
    const bool meets = Ray ? TrySimplePlaneRayIntersection(point, pointT, a, middle.Data[a], entry, dir)
                           : TrySimplePlaneSegmentIntersection(point, pointT, a, middle.Data[a], entry, Second);
    if (FloatsEqual(box.Data[1].Data[a], box.Data[0].Data[a])) {
      // A box flat on this axis: both halves hold the whole box, so the path always crosses.
      crosses[a] = true;
      t[a] = meets ? pointT : 0;
      // Begins in the half that the crossing will flip away from: a positive direction starts low
      // (false) and then goes high. A path that does not meet the plane gets parameter 0, and both
      // halves are still visited.
      position.Data[a] = dir.Data[a] <= 0;
    } else if (FloatIsZero(entry.Data[a] - middle.Data[a]) && !FloatIsZero(dir.Data[a])) {
      // The entry lies on the middle plane, so the direction picks the half and no crossing is
      // recorded. Counting one as well would flip the position back to the half the path is
      // leaving.
      position.Data[a] = dir.Data[a] > 0;
    } else if (meets && box.Contains(point)) {
      // A crossing outside the box is ignored, because the path has left this node before it gets
      // to the other half.
      crosses[a] = true;
      t[a] = pointT;
    }
  }
  int order[3];
  const int count = OrderCrossings(crosses, t, order);

  // The children in path order; their nodes are asked for at once, before the first visit.
  // Children without items answer nothing and are passed over.
  TBaseTrianglesOctreeNode* sequence[4];
  int visits = 0;
  for (int i = 0; i <= count; ++i) {
    // The flip comes before the check for items, so a skipped child still moves the position on.
    // Starting from (0,0,0) and crossing axis 0 and then axis 2, the path goes through (0,0,0),
    // (1,0,0) and (1,0,1).
    if (i > 0) position.Data[order[i - 1]] = !position.Data[order[i - 1]];
    const int index = position.Index();
    if (!Node.ChildHasItems(index)) continue;
    sequence[visits] = Node.TriangleChild(index);
    PrefetchNode(sequence[visits]);
    ++visits;
  }

  TTriangle* result = nullptr;
  TVector3 resultIntersection;
  float resultDistance = 0;
  for (int i = 0; i < visits; ++i) {
    TBaseTrianglesOctreeNode* child = sequence[i];
    TVector3 childIntersection;
    float childDistance = 0;
    // Children get the original Start and not this node's entry point, so their distances can be
    // compared with each other. The tag is also the same for the whole walk.
    TTriangle* childResult =
        Ray ? child->WalkRay(childIntersection, childDistance, Start, Second, Tag, Closest, IgnoreTriangle,
                             IgnoreHitAtStart, IgnoreFunc)
            : child->WalkSegment(childIntersection, childDistance, Start, Second, Tag, Closest, IgnoreTriangle,
                                 IgnoreHitAtStart, IgnoreFunc);
    if (!childResult) continue;
    // A later child's hit replaces a kept one only when nearer: a hit kept from an earlier
    // child (outside that child's box) stays when the later children find nothing nearer.
    if (!result || childDistance < resultDistance) {
      result = childResult;
      resultIntersection = childIntersection;
      resultDistance = childDistance;
    }
    // Any hit is enough unless the closest is wanted. Otherwise the walk may end once the kept hit
    // lies in the box of the child just visited, since later children are farther along the path.
    // A hit outside that box may have a nearer one before it in a later child, so the walk goes
    // on.
    if (!Closest || ContainsEnlarged(child->Box(), resultIntersection)) break;
  }
  // On a miss an inner node leaves both output arguments untouched.
  if (result) {
    Intersection = resultIntersection;
    Distance = resultDistance;
  }
  return result;
}

}  // namespace

// Returns the current value and then advances: if the counter is 7, this query gets 7 and the next
// one 8.
int64_t NewRayTag() { return NextRayTag++; }

void SetNextRayTagForTests(int64_t Value) { NextRayTag = Value; }

// ---------------------------------------------------------------------------------------------
// TBaseTrianglesOctreeNode

TBaseTrianglesOctree* TBaseTrianglesOctreeNode::TrianglesTree() const {
  // The cast is unchecked, so these nodes must belong to a tree of this class.
  return static_cast<TBaseTrianglesOctree*>(Tree());
}

TTriangle* TBaseTrianglesOctreeNode::WalkSphere(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                                                const TTriangleIgnoreFunc& IgnoreFunc) {
  if (IsLeaf()) return LeafSphere(Pos, Radius, IgnoreTriangle, IgnoreFunc);
  // Children are chosen by the cube around the sphere: a centre at 5 with radius 2 covers 3 to 7
  // on that axis. A child that touches just a corner of the cube is visited too, and the leaf test
  // settles it.
  const TVector3 r(Radius, Radius, Radius);
  const TOctreeChildrenRange range = ChildrenWithBox(TBox3D(Pos - r, Pos + r));
  TTriangle* result = nullptr;
  ForEachChildInRange(range, [&](int Index) {
    if (!ChildHasItems(Index)) return false;
    result = TriangleChild(Index)->WalkSphere(Pos, Radius, IgnoreTriangle, IgnoreFunc);
    // result holds the answer of the last child visited, so the walk has to end at the first hit;
    // the true returned here signals that. The triangle found is therefore the first in child
    // order, not the nearest.
    return result != nullptr;
  });
  return result;
}

TTriangle* TBaseTrianglesOctreeNode::WalkSphere2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                                                  const TTriangleIgnoreFunc& IgnoreFunc) {
  if (IsLeaf()) return LeafSphere2D(Pos2D, Radius, IgnoreTriangle, IgnoreFunc);
  const TVector2 r(Radius, Radius);
  // The same scheme as WalkSphere with a square around the circle.
  const TOctreeChildrenRange range = ChildrenWithBox2D(Pos2D - r, Pos2D + r);
  TTriangle* result = nullptr;
  ForEachChildInRange(range, [&](int Index) {
    if (!ChildHasItems(Index)) return false;
    result = TriangleChild(Index)->WalkSphere2D(Pos2D, Radius, IgnoreTriangle, IgnoreFunc);
    return result != nullptr;
  });
  return result;
}

TTriangle* TBaseTrianglesOctreeNode::WalkPoint2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                                                 const TTriangleIgnoreFunc& IgnoreFunc) {
  if (IsLeaf()) return LeafPoint2D(Point2D, IgnoreTriangle, IgnoreFunc);
  // A point is passed as a box whose two corners coincide.
  const TOctreeChildrenRange range = ChildrenWithBox2D(Point2D, Point2D);
  TTriangle* result = nullptr;
  ForEachChildInRange(range, [&](int Index) {
    if (!ChildHasItems(Index)) return false;
    result = TriangleChild(Index)->WalkPoint2D(Point2D, IgnoreTriangle, IgnoreFunc);
    return result != nullptr;
  });
  return result;
}

TTriangle* TBaseTrianglesOctreeNode::WalkBox(const TBox3D& ABox, const TTriangle* IgnoreTriangle,
                                             const TTriangleIgnoreFunc& IgnoreFunc) {
  if (IsLeaf()) return LeafBox(ABox, IgnoreTriangle, IgnoreFunc);
  // The box itself selects the children, so no enclosing shape has to be built first.
  const TOctreeChildrenRange range = ChildrenWithBox(ABox);
  TTriangle* result = nullptr;
  ForEachChildInRange(range, [&](int Index) {
    if (!ChildHasItems(Index)) return false;
    result = TriangleChild(Index)->BoxCollision(ABox, IgnoreTriangle, IgnoreFunc);
    return result != nullptr;
  });
  return result;
}

TTriangle* TBaseTrianglesOctreeNode::WalkSegment(TVector3& Intersection, float& Distance, const TVector3& Pos1,
                                                 const TVector3& Pos2, int64_t Tag, bool Closest,
                                                 const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                                 const TTriangleIgnoreFunc& IgnoreFunc) {
  // Leaf or inner node is decided at each level: WalkPath calls this method again on the children
  // it picks, until leaves are reached.
  if (IsLeaf())
    return LeafSegment(Intersection, Distance, Pos1, Pos2, Tag, Closest, IgnoreTriangle, IgnoreHitAtStart, IgnoreFunc);
  return WalkPath<false>(*this, Intersection, Distance, Pos1, Pos2, Tag, Closest, IgnoreTriangle, IgnoreHitAtStart,
                         IgnoreFunc);
}

TTriangle* TBaseTrianglesOctreeNode::WalkRay(TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                                             const TVector3& RayDirection, int64_t Tag, bool Closest,
                                             const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                             const TTriangleIgnoreFunc& IgnoreFunc) {
  if (IsLeaf())
    return LeafRay(Intersection, Distance, RayOrigin, RayDirection, Tag, Closest, IgnoreTriangle, IgnoreHitAtStart,
                   IgnoreFunc);
  // The ray version shares WalkPath with the segment; the template argument tells it that the
  // second vector is a direction and not an end point.
  return WalkPath<true>(*this, Intersection, Distance, RayOrigin, RayDirection, Tag, Closest, IgnoreTriangle,
                        IgnoreHitAtStart, IgnoreFunc);
}

// ---------------------------------------------------------------------------------------------
// TBaseTrianglesOctree

TTriangle* TBaseTrianglesOctree::SphereCollision(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                                                 const TTriangleIgnoreFunc& IgnoreFunc) {
  // NaN in the position or radius counts as no collision, and the tree is not walked.
  if (HasNaN(Pos) || std::isnan(Radius)) return nullptr;
  return TrianglesRoot()->SphereCollision(Pos, Radius, IgnoreTriangle, IgnoreFunc);
}

bool TBaseTrianglesOctree::IsSphereCollision(const TVector3& Pos, float Radius, const TTriangle* IgnoreTriangle,
                                             const TTriangleIgnoreFunc& IgnoreFunc) {
  if (HasNaN(Pos) || std::isnan(Radius)) return false;
  return TrianglesRoot()->IsSphereCollision(Pos, Radius, IgnoreTriangle, IgnoreFunc);
}

TTriangle* TBaseTrianglesOctree::SphereCollision2D(const TVector2& Pos2D, float Radius,
                                                   const TTriangle* IgnoreTriangle,
                                                   const TTriangleIgnoreFunc& IgnoreFunc) {
  if (HasNaN(Pos2D) || std::isnan(Radius)) return nullptr;
  return TrianglesRoot()->SphereCollision2D(Pos2D, Radius, IgnoreTriangle, IgnoreFunc);
}

bool TBaseTrianglesOctree::IsSphereCollision2D(const TVector2& Pos2D, float Radius, const TTriangle* IgnoreTriangle,
                                               const TTriangleIgnoreFunc& IgnoreFunc) {
  if (HasNaN(Pos2D) || std::isnan(Radius)) return false;
  return TrianglesRoot()->IsSphereCollision2D(Pos2D, Radius, IgnoreTriangle, IgnoreFunc);
}

TTriangle* TBaseTrianglesOctree::PointCollision2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                                                  const TTriangleIgnoreFunc& IgnoreFunc) {
  if (HasNaN(Point2D)) return nullptr;
  return TrianglesRoot()->PointCollision2D(Point2D, IgnoreTriangle, IgnoreFunc);
}

bool TBaseTrianglesOctree::IsPointCollision2D(const TVector2& Point2D, const TTriangle* IgnoreTriangle,
                                              const TTriangleIgnoreFunc& IgnoreFunc) {
  if (HasNaN(Point2D)) return false;
  return TrianglesRoot()->IsPointCollision2D(Point2D, IgnoreTriangle, IgnoreFunc);
}

TTriangle* TBaseTrianglesOctree::BoxCollision(const TBox3D& ABox, const TTriangle* IgnoreTriangle,
                                              const TTriangleIgnoreFunc& IgnoreFunc) {
  // An empty box touches nothing, so it is answered here together with NaN corners.
  if (ABox.IsEmpty() || HasNaN(ABox)) return nullptr;
  return TrianglesRoot()->BoxCollision(ABox, IgnoreTriangle, IgnoreFunc);
}

bool TBaseTrianglesOctree::IsBoxCollision(const TBox3D& ABox, const TTriangle* IgnoreTriangle,
                                          const TTriangleIgnoreFunc& IgnoreFunc) {
  if (ABox.IsEmpty() || HasNaN(ABox)) return false;
  return TrianglesRoot()->IsBoxCollision(ABox, IgnoreTriangle, IgnoreFunc);
}

TTriangle* TBaseTrianglesOctree::SegmentCollision(TVector3& Intersection, float& Distance, const TVector3& Pos1,
                                                  const TVector3& Pos2, bool Closest,
                                                  const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                                  const TTriangleIgnoreFunc& IgnoreFunc) {
  // The tag is drawn before the NaN check, so a rejected query uses up a number as well and the
  // numbering follows the calls made.
  const int64_t tag = NewRayTag();
  if (HasNaN(Pos1) || HasNaN(Pos2)) return nullptr;
  return TrianglesRoot()->SegmentCollision(Intersection, Distance, Pos1, Pos2, tag, Closest, IgnoreTriangle,
                                           IgnoreHitAtStart, IgnoreFunc);
}

TTriangle* TBaseTrianglesOctree::SegmentCollision(TVector3& Intersection, const TVector3& Pos1, const TVector3& Pos2,
                                                  bool Closest, const TTriangle* IgnoreTriangle,
                                                  bool IgnoreHitAtStart, const TTriangleIgnoreFunc& IgnoreFunc) {
  float distance;
  // The distance is worked out all the same and dropped here.
  return SegmentCollision(Intersection, distance, Pos1, Pos2, Closest, IgnoreTriangle, IgnoreHitAtStart, IgnoreFunc);
}

bool TBaseTrianglesOctree::IsSegmentCollision(const TVector3& Pos1, const TVector3& Pos2,
                                              const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                              const TTriangleIgnoreFunc& IgnoreFunc) {
  const int64_t tag = NewRayTag();
  if (HasNaN(Pos1) || HasNaN(Pos2)) return false;
  // Takes no Closest flag, since a yes or no answer does not depend on which triangle was hit.
  return TrianglesRoot()->IsSegmentCollision(Pos1, Pos2, tag, IgnoreTriangle, IgnoreHitAtStart, IgnoreFunc);
}

TTriangle* TBaseTrianglesOctree::RayCollision(TVector3& Intersection, float& Distance, const TVector3& RayOrigin,
                                              const TVector3& RayDirection, bool Closest,
                                              const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                              const TTriangleIgnoreFunc& IgnoreFunc) {
  const int64_t tag = NewRayTag();
  // A NaN origin or direction gives no hit and leaves the output arguments as they were.
  if (HasNaN(RayOrigin) || HasNaN(RayDirection)) return nullptr;
  return TrianglesRoot()->RayCollision(Intersection, Distance, RayOrigin, RayDirection, tag, Closest,
                                       IgnoreTriangle, IgnoreHitAtStart, IgnoreFunc);
}

TTriangle* TBaseTrianglesOctree::RayCollision(TVector3& Intersection, const TVector3& RayOrigin,
                                              const TVector3& RayDirection, bool Closest,
                                              const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                              const TTriangleIgnoreFunc& IgnoreFunc) {
  float distance;
  return RayCollision(Intersection, distance, RayOrigin, RayDirection, Closest, IgnoreTriangle, IgnoreHitAtStart,
                      IgnoreFunc);
}

TTriangle* TBaseTrianglesOctree::RayCollision(const TVector3& RayOrigin, const TVector3& RayDirection, bool Closest,
                                              const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                              const TTriangleIgnoreFunc& IgnoreFunc) {
  TVector3 intersection;
  float distance;
  // For callers that need just the triangle; the point and the distance are discarded.
  return RayCollision(intersection, distance, RayOrigin, RayDirection, Closest, IgnoreTriangle, IgnoreHitAtStart,
                      IgnoreFunc);
}

bool TBaseTrianglesOctree::IsRayCollision(const TVector3& RayOrigin, const TVector3& RayDirection,
                                          const TTriangle* IgnoreTriangle, bool IgnoreHitAtStart,
                                          const TTriangleIgnoreFunc& IgnoreFunc) {
  const int64_t tag = NewRayTag();
  if (HasNaN(RayOrigin) || HasNaN(RayDirection)) return false;
  return TrianglesRoot()->IsRayCollision(RayOrigin, RayDirection, tag, IgnoreTriangle, IgnoreHitAtStart, IgnoreFunc);
}

bool TBaseTrianglesOctree::MoveCollision(const TVector3& OldPos, const TVector3& ProposedNewPos, bool IsRadius,
                                         float Radius, const TBox3D& /*OldBox*/, const TBox3D& NewBox,
                                         const TTriangle* IgnoreTriangle, const TTriangleIgnoreFunc& IgnoreFunc) {
  // The path is tested before the destination because a long step can jump over a wall: going from
  // 0 to 10 past a wall at 5 with radius 1, the sphere at 10 touches nothing, but the segment
  // hits. A hit right at OldPos counts too.
  if (IsSegmentCollision(OldPos, ProposedNewPos, IgnoreTriangle, false, IgnoreFunc)) return false;
  if (IsRadius) return !IsSphereCollision(ProposedNewPos, Radius, IgnoreTriangle, IgnoreFunc);
  // In the box case Radius plays no part, and the box is tested at its new place alone.
  return !IsBoxCollision(NewBox, IgnoreTriangle, IgnoreFunc);
}

bool TBaseTrianglesOctree::SimpleMoveSphere(const TVector3& OldPos, const TVector3& NewPos, float Radius,
                                            const TTriangle* IgnoreTriangle, const TTriangleIgnoreFunc& IgnoreFunc) {
  // Between the two positions the centre line is checked; the full radius is checked at NewPos.
  // The segment test goes first and spares the sphere test when it hits.
  return !IsSegmentCollision(OldPos, NewPos, IgnoreTriangle, false, IgnoreFunc) &&
         !IsSphereCollision(NewPos, Radius, IgnoreTriangle, IgnoreFunc);
}

bool TBaseTrianglesOctree::PushAway(const TVector3& OldPos, const TVector3& ProposedNewPos, TVector3& NewPos,
                                    float Radius, const TTriangle* Blocker, const TTriangle* IgnoreTriangle,
                                    const TTriangleIgnoreFunc& IgnoreFunc) {
  const TVector4& plane = Blocker->World.Plane;
  // The plane's normal may have any length, so it is normalized before it is scaled by the radius.
  // side below uses the raw plane, which is enough because its sign alone matters.
  const TVector3 normal = plane.XYZ().Normalize();
  const float side = TVector3::DotProduct(plane.XYZ(), ProposedNewPos) + plane.Data[3];
  const TVector3 onPlane = PointOnPlaneClosestToPoint(plane, ProposedNewPos);
  // Places the sphere on the side of the plane where the proposed position lies, one percent
  // farther off than its radius so that it does not touch the plane again. With the plane z = 0,
  // radius 0.5 and a proposal at (3, 0, 0.2), NewPos is (3, 0, 0.505).
  NewPos = side >= 0 ? onPlane + normal * (Radius * 1.01f) : onPlane - normal * (Radius * 1.01f);
  // The pushed position is a new move from OldPos and has to pass both tests itself. NewPos is
  // written even when the answer is false, so it is meaningful just on true.
  return SimpleMoveSphere(OldPos, NewPos, Radius, IgnoreTriangle, IgnoreFunc);
}

bool TBaseTrianglesOctree::MoveAlongTheBlocker(const TVector3& OldPos, const TVector3& ProposedNewPos,
                                               TVector3& NewPos, float Radius, const TVector3& Hit, bool FromSegment,
                                               const TTriangle* Blocker, const TTriangle* IgnoreTriangle,
                                               const TTriangleIgnoreFunc& IgnoreFunc) {
  const TVector4& plane = Blocker->World.Plane;
  const TVector3 move = ProposedNewPos - OldPos;
  const float moveLength = move.Length();
  // The part of the move that runs along the wall. From (0, 0, 0) to (6, 8, 0) with a wall at x =
  // 3, the hit is (3, 4, 0), the target's projection is (3, 8, 0) and the slide is (0, 4, 0). In
  // the sphere case the hit is where the line of the move meets the plane, possibly past the
  // target, so the slide is measured from the projection of OldPos instead.
  const TVector3 slide = FromSegment ? PointOnPlaneClosestToPoint(plane, ProposedNewPos) - Hit
                                     : Hit - PointOnPlaneClosestToPoint(plane, OldPos);
  // A move straight at the wall has no part along it, and a zero vector gives no direction to
  // scale.
  if (slide.IsZero()) return PushAway(OldPos, ProposedNewPos, NewPos, Radius, Blocker, IgnoreTriangle, IgnoreFunc);
  // The slide keeps the full length of the wanted move: in the example above the length is 10, so
  // NewPos is (0, 10, 0).
  NewPos = OldPos + slide.AdjustToLength(moveLength);
  if (SimpleMoveSphere(OldPos, NewPos, Radius, IgnoreTriangle, IgnoreFunc)) return true;
  // The second attempt below is made just when the sphere touched the wall and the centre's path
  // was free.
  if (FromSegment) return false;

  // A second slide, along the wall the first slide ran into.
  TVector3 unusedHit;
  float unusedDistance;
  const TTriangle* second =
      RayCollision(unusedHit, unusedDistance, OldPos, slide, true, IgnoreTriangle, false, IgnoreFunc);
  // Without another wall in that direction there is nothing new to slide along.
  if (!second || second == Blocker) return false;
  // The ray has no end and may find a wall far away. The wall counts when it is within two radii
  // of the proposed position, so within 1 for a radius of 0.5.
  if (!TriangleSphereCollision(second->World.Triangle, second->World.Plane, ProposedNewPos, 2 * Radius)) return false;
  TVector3 hit2;
  // The line of the original move is used here, not the first slide. It fails when that move is
  // parallel to the second wall.
  if (!TryPlaneLineIntersection(hit2, second->World.Plane, OldPos, move)) return false;
  const TVector3 slide2 = hit2 - PointOnPlaneClosestToPoint(second->World.Plane, OldPos);
  // Unlike the first slide, a zero result here is not followed by PushAway; the move is refused.
  if (slide2.IsZero()) return false;
  NewPos = OldPos + slide2.AdjustToLength(moveLength);
  return SimpleMoveSphere(OldPos, NewPos, Radius, IgnoreTriangle, IgnoreFunc);
}

bool TBaseTrianglesOctree::MoveCollision(const TVector3& OldPos, const TVector3& ProposedNewPos, TVector3& NewPos,
                                         bool IsRadius, float Radius, const TBox3D& OldBox, const TBox3D& NewBox,
                                         const TTriangle* IgnoreTriangle, const TTriangleIgnoreFunc& IgnoreFunc) {
  if (!IsRadius) {
    // Boxes do not slide: the proposed position is either accepted or refused as it is, and NewPos
    // holds it in both cases.
    NewPos = ProposedNewPos;
    return MoveCollision(OldPos, ProposedNewPos, false, Radius, OldBox, NewBox, IgnoreTriangle, IgnoreFunc);
  }
  TVector3 hit;
  float distance;
  // Asks for the closest hit because the sliding has to follow the first wall on the way, not one
  // behind it.
  if (const TTriangle* blocker =
          SegmentCollision(hit, distance, OldPos, ProposedNewPos, true, IgnoreTriangle, false, IgnoreFunc))
    return MoveAlongTheBlocker(OldPos, ProposedNewPos, NewPos, Radius, hit, true, blocker, IgnoreTriangle,
                               IgnoreFunc);
  // The centre's path is free, but the sphere may still touch a wall at the destination.
  const TTriangle* blocker = SphereCollision(ProposedNewPos, Radius, IgnoreTriangle, IgnoreFunc);
  if (!blocker) {
    NewPos = ProposedNewPos;
    return true;
  }
  // A move parallel to the blocker's plane has no point where it meets it, so no slide can be
  // measured and the sphere is pushed off the wall instead.
  if (!TryPlaneLineIntersection(hit, blocker->World.Plane, OldPos, ProposedNewPos - OldPos))
    return PushAway(OldPos, ProposedNewPos, NewPos, Radius, blocker, IgnoreTriangle, IgnoreFunc);
  return MoveAlongTheBlocker(OldPos, ProposedNewPos, NewPos, Radius, hit, false, blocker, IgnoreTriangle, IgnoreFunc);
}

bool TBaseTrianglesOctree::HeightCollision(const TVector3& Position, const TVector3& GravityUp, float& AboveHeight,
                                           TTriangle*& AboveGround, const TTriangle* IgnoreTriangle,
                                           const TTriangleIgnoreFunc& IgnoreFunc) {
  TVector3 intersection;
  float distance = 0;
  // Casts against the up direction and takes the closest hit, so the ground found is the first
  // surface below Position. A hit at Position itself counts.
  AboveGround = RayCollision(intersection, distance, Position, -GravityUp, true, IgnoreTriangle, false, IgnoreFunc);
  // With nothing below, the height is the largest float, so a comparison with a height limit
  // treats it as far above ground. AboveGround is null in that case.
  AboveHeight = AboveGround ? distance : std::numeric_limits<float>::max();
  return AboveGround != nullptr;
}

}  // namespace ostrel
