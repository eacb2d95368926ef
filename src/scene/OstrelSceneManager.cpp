/*
 * Keeps the link between a manager and its viewports equal on both sides: the manager's list holds
 * the viewport, and the viewport's FSceneManager points back. SetSceneManager works through the
 * list's Add and Remove, which also switch the world the viewport shows, while LeaveSceneManager
 * only unlinks. The manager can stand in its own list too, and for that entry Add and Remove touch
 * nothing but the list.
 */
#include "scene/OstrelSceneManager.h"

#include <algorithm>

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TOstrelViewportList

TOstrelViewport* TOstrelViewportList::Items(int64_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  return FItems[static_cast<size_t>(Index)];
}

int64_t TOstrelViewportList::IndexOf(const TOstrelViewport* Viewport) const {
  const auto it = std::find(FItems.begin(), FItems.end(), Viewport);
  return it == FItems.end() ? -1 : static_cast<int64_t>(it - FItems.begin());
}

void TOstrelViewportList::Add(TOstrelViewport* Viewport) {
  if (!Viewport || IndexOf(Viewport) >= 0) return;
  FItems.push_back(Viewport);
  if (Viewport == FOwner) return;
  // A viewport is attached to one manager at a time. The old list's Remove clears FSceneManager
  // and installs a fresh world, so it must run before the two assignments below, or it would undo
  // them.
  if (Viewport->FSceneManager && Viewport->FSceneManager != FOwner)
    Viewport->FSceneManager->Viewports().Remove(Viewport);
  Viewport->FSceneManager = FOwner;
  Viewport->SetItems(FOwner->Items());
}

void TOstrelViewportList::Remove(TOstrelViewport* Viewport) {
  const int64_t index = IndexOf(Viewport);
  if (index < 0) return;
  FItems.erase(FItems.begin() + index);
  // The manager keeps its Items when it leaves its own list, because the other viewports still
  // show them.
  if (Viewport == FOwner) return;
  Viewport->FSceneManager = nullptr;
  Viewport->SetItems(new TOstrelRootTransform(Viewport));
}

void TOstrelViewportList::Forget(TOstrelViewport* Viewport) {
  const int64_t index = IndexOf(Viewport);
  if (index >= 0) FItems.erase(FItems.begin() + index);
}

// ---------------------------------------------------------------------------------------------
// The viewport's side

void TOstrelViewport::SetSceneManager(TOstrelSceneManager* Value) {
  if (FSceneManager == Value) return;
  if (FSceneManager) FSceneManager->Viewports().Remove(this);
  if (Value) Value->Viewports().Add(this);
}

void TOstrelViewport::LeaveSceneManager() {
  if (!FSceneManager) return;
  FSceneManager->Viewports().Forget(this);
  FSceneManager = nullptr;
}

// ---------------------------------------------------------------------------------------------
// TOstrelSceneManager

TOstrelSceneManager::TOstrelSceneManager(TComponent* Owner) : TOstrelViewport(Owner), FViewports(this) {
  SetFullSize(true);
  AutoCamera = true;
  AutoNavigation = true;
  FViewports.Add(this);
}

TOstrelSceneManager::~TOstrelSceneManager() {
  // Each pass takes off the last entry. The manager's own entry needs Forget: with a null
  // FSceneManager, SetSceneManager(nullptr) would return at once and the loop would not end.
  while (FViewports.Count() > 0) {
    TOstrelViewport* viewport = FViewports.Items(FViewports.Count() - 1);
    if (viewport == this) FViewports.Forget(this);
    else viewport->SetSceneManager(nullptr);
  }
}

void TOstrelSceneManager::SetDefaultViewport(bool Value) {
  if (FDefaultViewport == Value) return;
  FDefaultViewport = Value;
  if (Value) FViewports.Add(this);
  else FViewports.Remove(this);
}

void TOstrelSceneManager::Render() {
  if (FDefaultViewport) TOstrelViewport::Render();
}

}  // namespace ostrel
