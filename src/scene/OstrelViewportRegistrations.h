// The rendering module's registrations, made by its start-up in this order: the interact
// input shortcut, the published properties and design-file classes of the viewport module
// (viewports, the scene manager, the touch navigation, scenes and primitives), and the
// "scene" kind of the warm-up cache.
#pragma once

namespace ostrel {

class TInputShortcut;

// "Interact (press, open door)", named "interact", of the global input group 3, bound to the
// left mouse button: what the viewport takes as pointing-device presses and releases. Null
// before the start-up and after the shut-down.
TInputShortcut* InputInteract();

// Publishes the properties of the viewport module's classes (once; later calls do nothing).
void RegisterViewportProperties();

void InitializeViewportRegistrations();
// Undoes the registrations (the shortcut freed, the design-file entries and the warm-up kind
// removed).
void FinalizeViewportRegistrations();

}  // namespace ostrel
