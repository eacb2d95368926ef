// Touch navigation: a control that puts on-screen touch controls (one on the left, one on the
// right) over a viewport and feeds their levers into the viewport's navigation as 3D-mouse
// translation and rotation. The interface (which controls, in which modes) is set directly
// or chosen from the viewport's navigation type. Main thread.
#pragma once

#include "ui/OstrelControlsTouch.h"
#include "ui/OstrelUIControls.h"

namespace ostrel {

class TOstrelViewport;
enum class TNavigationKind;

// Which touch controls are shown (left / right): none; walking on the right; walking and head
// rotation; fly up-down and walking; pan on the right.
enum class TTouchInterface { tiNone, tiWalk, tiWalkRotate, tiFlyWalk, tiPan };

class TOstrelTouchNavigation : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelTouchNavigation, TOstrelUserInterface)
public:
  explicit TOstrelTouchNavigation(TComponent* Owner);
  ~TOstrelTouchNavigation() override;

  // The viewport whose navigation is driven (null: none; forgotten when freed).
  TOstrelViewport* Viewport() const { return FViewport; }
  void SetViewport(TOstrelViewport* Value);
  // Stores and applies the interface: the controls it needs are made (owned, transient, with
  // Scale, inserted in front of the children) or given the new mode, the others freed; with
  // ControlMouseDragMode and a walk navigation, its MouseDragMode follows the interface.
  TTouchInterface TouchInterface() const { return FTouchInterface; }
  void SetTouchInterface(TTouchInterface Value);
  // Choose TouchInterface from the viewport's navigation type (false): examine and turntable
  // AutoExamineTouchInterface, walk AutoWalkTouchInterface, fly tiFlyWalk, none tiNone.
  bool AutoTouchInterface() const { return FAutoTouchInterface; }
  void SetAutoTouchInterface(bool Value);
  TTouchInterface AutoWalkTouchInterface() const { return FAutoWalkTouchInterface; }
  void SetAutoWalkTouchInterface(TTouchInterface Value);
  TTouchInterface AutoExamineTouchInterface() const { return FAutoExamineTouchInterface; }
  void SetAutoExamineTouchInterface(TTouchInterface Value);
  // Also set the walk navigation's MouseDragMode (false).
  bool ControlMouseDragMode() const { return FControlMouseDragMode; }
  void SetControlMouseDragMode(bool Value);
  // The scale of both controls (1).
  float Scale() const { return FScale; }
  void SetScale(float Value);

  // The control on the left (0) or the right (1), null when the interface has none there.
  TOstrelTouchControl* Control(int Index) const { return FControls[Index]; }

  // The inherited update; the summed levers go to the viewport's navigation; a changed
  // navigation type runs the automatic choice again.
  void Update(float SecondsPassed, bool& HandleInput) override;
  TPropertySections PropertySections(const std::string& PropertyName) const override;

protected:
  void Notification(TComponent* Component, TOperation Operation) override;

private:
  void ApplyInterface();
  void SetControl(int Index, bool Needed, TOstrelTouchCtlMode Mode);
  void AutomaticChoice();
  TNavigationKind CurrentNavigationType() const;

  TOstrelViewport* FViewport = nullptr;
  TOstrelTouchControl* FControls[2] = {nullptr, nullptr};
  TTouchInterface FTouchInterface = TTouchInterface::tiNone;
  TTouchInterface FAutoWalkTouchInterface = TTouchInterface::tiWalk;
  TTouchInterface FAutoExamineTouchInterface = TTouchInterface::tiPan;
  bool FAutoTouchInterface = false, FControlMouseDragMode = false;
  float FScale = 1;
  int FLastNavigationType;
};

// Publishes the properties of TOstrelTouchNavigation (once; later calls do nothing).
void RegisterTouchNavigationProperties();

}  // namespace ostrel
