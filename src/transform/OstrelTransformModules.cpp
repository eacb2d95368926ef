/*
 * Lists the start and end calls of the transform modules in one constant table and hands it out as
 * a span.
 */
#include "transform/OstrelTransformModules.h"

#include "transform/OstrelBehaviors.h"
#include "transform/OstrelCameras.h"
#include "transform/OstrelExamineNavigation.h"
#include "transform/OstrelNavigation.h"
#include "transform/OstrelTransform.h"
#include "transform/OstrelTransformExtra.h"
#include "transform/OstrelTransformPhysics.h"
#include "transform/OstrelWalkNavigation.h"

namespace ostrel {

namespace {

// The row order is the start-up order, so a new module goes below those whose registrations it
// relies on.
const TModuleSteps Modules[] = {
    {InitializeOstrelTransform, FinalizeOstrelTransform},
    {InitializeOstrelCameras, FinalizeOstrelCameras},
    {InitializeOstrelTransformPhysics, FinalizeOstrelTransformPhysics},
    {InitializeOstrelBehaviors, FinalizeOstrelBehaviors},
    {InitializeOstrelTransformExtra, FinalizeOstrelTransformExtra},
    // The navigations register for design files in this order: fly and walk, examine, 2D.
    {InitializeOstrelNavigation, FinalizeOstrelNavigation},
    {InitializeOstrelWalkNavigation, FinalizeOstrelWalkNavigation},
    {InitializeOstrelExamineNavigation, FinalizeOstrelExamineNavigation},
};

}  // namespace

// The span points at static data, so callers may keep it for the whole run.
std::span<const TModuleSteps> TransformModuleSteps() { return Modules; }

}  // namespace ostrel
