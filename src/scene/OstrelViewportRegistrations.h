// The viewport module's registrations, made right after the rendering module's start-up (which
// makes the interact input shortcut, InputInteract in scene/OstrelViewport.h), in this order:
// the published properties and design-file classes of the viewport module (the scene manager,
// the touch navigation, viewports, scenes and primitives), then the "scene" kind of the
// warm-up cache.
#pragma once

namespace ostrel {

// Publishes the properties of the viewport module's classes (once; later calls do nothing).
void RegisterViewportProperties();

void InitializeViewportRegistrations();
// Undoes the registrations (the design-file entries and the warm-up kind removed).
void FinalizeViewportRegistrations();

}  // namespace ostrel
