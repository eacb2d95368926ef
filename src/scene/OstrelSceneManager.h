// The scene manager: the older form of viewport that owns a world shared by several
// viewports. Each viewport attached to it (its Viewports list, not owning) shows the
// manager's Items; the manager itself renders only as its own default viewport. Main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/OstrelViewport.h"

namespace ostrel {

class TOstrelSceneManager;

// The viewports attached to a scene manager (not owned; the manager is the list's owner).
// Adding a viewport other than the owner makes it show the owner's Items; removing it gives
// it a new empty world of its own (owned by the viewport).
class TOstrelViewportList : public TObject {
  OSTREL_CLASS(TOstrelViewportList, TObject)
public:
  explicit TOstrelViewportList(TOstrelSceneManager* Owner) : FOwner(Owner) {}
  TOstrelSceneManager* Owner() const { return FOwner; }
  int64_t Count() const { return static_cast<int64_t>(FItems.size()); }
  // Raises EListError outside 0 .. Count - 1.
  TOstrelViewport* Items(int64_t Index) const;
  int64_t IndexOf(const TOstrelViewport* Viewport) const;
  // Nothing when already listed.
  void Add(TOstrelViewport* Viewport);
  // Nothing when not listed.
  void Remove(TOstrelViewport* Viewport);

private:
  friend class TOstrelViewport;
  friend class TOstrelSceneManager;
  // Leaves the list without a new world (the viewport is being freed).
  void Forget(TOstrelViewport* Viewport);
  TOstrelSceneManager* FOwner;
  std::vector<TOstrelViewport*> FItems;
};

class TOstrelSceneManager : public TOstrelViewport {
  OSTREL_CLASS(TOstrelSceneManager, TOstrelViewport)
public:
  // FullSize, AutoCamera, AutoNavigation and DefaultViewport true; the manager is in its own Viewports.
  explicit TOstrelSceneManager(TComponent* Owner);
  // Every attached viewport gets SceneManager null (and a world of its own).
  ~TOstrelSceneManager() override;

  TOstrelViewportList& Viewports() { return FViewports; }
  // Whether the manager is a viewport itself (true): on change it joins or leaves Viewports.
  bool DefaultViewport() const { return FDefaultViewport; }
  void SetDefaultViewport(bool Value);

  // Renders only with DefaultViewport.
  void Render() override;

private:
  TOstrelViewportList FViewports;
  bool FDefaultViewport = true;
};

}  // namespace ostrel
