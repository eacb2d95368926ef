// The Geospatial component's behaviour: its nodes are read, kept, written and routed, but
// geographic coordinates are not computed: GeoCoordinate counts its points, GeoElevationGrid
// renders nothing, and GeoViewpoint places its camera at a fixed point of its local space.
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

void TGeoViewpointNode::AfterCreate() {
  TInherited::AfterCreate();
  FPosition = TX3DField::Create<TSFVec3f>(this, true, "position");
  FPosition->SetValue(TVector3(0, 0, 100000));
  FPosition->SetChangeKind(TX3DChangeKind::chViewpointVectors);
}

}  // namespace ostrel
