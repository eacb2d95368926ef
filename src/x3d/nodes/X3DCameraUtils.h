// Viewpoint nodes made from a camera given as vectors (or as a box to look at), for the
// model readers. A viewpoint's position and orientation cannot express a gravity up other
// than +Y; the builders then put it inside a transform that turns +Y onto the gravity up.
#pragma once

#include <string>

#include "base/OstrelBoxes.h"
#include "base/OstrelVectors.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// The graph form to build: VRML 1.0 (PerspectiveCamera, Transform and Separator of VRML
// 1.0) or X3D / VRML 2.0 (Viewpoint and Transform).
enum class TX3DCameraVersion { cvVrml1_0, cvVrml2_X3d };

// The node to insert into a graph for a camera at `position` looking along `direction` with
// `up`, under `gravityUp`; `viewpoint` is the camera node made, which lies inside the result
// (or is the result). With the gravity up along +Y or -Y (within the default tolerance) the
// result is the viewpoint itself, at `position`, oriented from direction and up. Otherwise
// the viewpoint stands at the origin inside a Transform (VRML 1.0: a Separator holding a
// Transform and the camera) translated to `position` and rotated from +Y to the gravity up.
// Every node made has an empty name and `baseUrl`; the caller owns the result.
NodeOwner<TX3DNode> MakeCameraNode(TX3DCameraVersion version, const std::string& baseUrl,
                                   const TVector3& position, const TVector3& direction, const TVector3& up,
                                   const TVector3& gravityUp, TAbstractViewpointNode*& viewpoint);
// The same without the viewpoint.
NodeOwner<TX3DNode> MakeCameraNodeSimple(TX3DCameraVersion version, const std::string& baseUrl,
                                         const TVector3& position, const TVector3& direction, const TVector3& up,
                                         const TVector3& gravityUp);
// A camera that views `box` along the wanted axes (0..2, each towards + when its flag is
// set), as ViewpointForBox gives it, built by MakeCameraNodeSimple.
NodeOwner<TX3DNode> MakeCameraNodeForBox(TX3DCameraVersion version, const std::string& baseUrl, const TBox3D& box,
                                         int wantedDirectionAxis, int wantedUpAxis, bool wantedDirectionPositive,
                                         bool wantedUpPositive);

}  // namespace ostrel
