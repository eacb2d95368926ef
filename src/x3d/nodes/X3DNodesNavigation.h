// What the scene asks of a NavigationInfo node besides its fields: the navigation kind its
// `type` list names and whether its `transitionType` list animates a change of viewpoint.
#pragma once

#include <string_view>

#include "transform/OstrelNavigation.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// The navigation kind of one `type` value, compared exactly: "WALK" nkWalk, "FLY" nkFly,
// "NONE" nkNone, "EXAMINE" nkExamine, "LOOKAT" nkExamine (with the warning (category "X3D")
// "TODO: Navigation type "LOOKAT" is not yet supported, treating like "EXAMINE""),
// "ARCHITECTURE" and "TURNTABLE" nkTurntable. False (`kind` untouched) for "ANY", silently,
// and for anything else after the warning (category "X3D") "Unknown NavigationInfo.type
// "TEXT"".
bool NavigationKindFromText(std::string_view text, TNavigationKind& kind);
// The kind of the first `type` value that NavigationKindFromText recognises; nkExamine when
// none is, or for null.
TNavigationKind NavigationKindOfNavigationInfo(const TNavigationInfoNode* navigationInfo);
// Whether a change of viewpoint animates: the first `transitionType` value that decides,
// "TELEPORT" (no) or "LINEAR" / "ANIMATE" (yes); each other value before it gives the warning
// (category "X3D") "Unrecognized transitionType "TEXT"". True when none decides, or for
// null.
bool TransitionAnimates(const TNavigationInfoNode* navigationInfo);

}  // namespace ostrel
