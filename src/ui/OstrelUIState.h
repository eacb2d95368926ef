// Application screens as full-size elements on one global stack: pushing pauses the state
// below and starts the new one in front of the container's controls; popping stops the top
// state and resumes the one below. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "base/OstrelClassUtils.h"
#include "base/OstrelClasses.h"
#include "ui/OstrelUIContainer.h"
#include "ui/OstrelUIControls.h"

namespace ostrel {

class TSerializedComponent;
class TUIState;

// The running states, bottom first (not owning).
using TUIStateList = TList<TUIState*>;

class TUIState : public TOstrelUserInterface {
  OSTREL_CLASS(TUIState, TOstrelUserInterface)
public:
  // FullSize is true.
  explicit TUIState(TComponent* owner);
  // Takes the state off the stack (without resuming the one below), drops its design.
  ~TUIState() override;

  // Pauses the top state, appends `newState`, starts and resumes it; null does nothing.
  // Raises EInternalError when called from inside Start/Resume/Pause/Stop. When the start
  // or resume raises, the new state is taken off again, the previous top resumes and the
  // exception propagates; the caller keeps ownership of `newState`.
  static void Push(TUIState* newState);
  // Stops and removes the top state (frees it when FreeWhenStopped), resumes the new top.
  // Raises EInternalError when called from inside Start/Resume/Pause/Stop; nothing on an
  // empty stack.
  static void Pop();
  // Pops only when `currentTopMostState` is the top; otherwise only a warning.
  static void Pop(TUIState* currentTopMostState);
  // The current top state, null when none runs.
  static TUIState* Current();

  // StartContainer when set, else the application's main container. Raises Exception
  // when there is none.
  virtual TOstrelContainer* StateContainer() const;
  // Index of StateContainer's controls where the state is inserted (default: in front).
  virtual int64_t InsertAtPosition() const;
  virtual void Start() {}
  virtual void Stop() {}
  virtual void Resume();
  virtual void Pause();
  virtual void AfterStop() {}

  // The sizes and UI scale of StateContainer (0, empty and 1 without any container).
  int32_t ContainerWidth() const override;
  int32_t ContainerHeight() const override;
  TRectangle ContainerRect() const override;
  bool ContainerSizeKnown() const override { return true; }
  float UIScale() const override;
  bool Press(const TInputPressRelease& event) override;
  bool Release(const TInputPressRelease& event) override;
  bool Motion(const TInputMotion& event) override;
  void Update(float secondsPassed, bool& handleInput) override;
  void Render() override;

  // Owner of things living only while the state runs; created on first read, freed at stop.
  TComponent* FreeAtStop();
  // Loads a design under `owner` and returns its root, which must be a UI element
  // (EConvertError otherwise).
  static TOstrelUserInterface* UserInterfaceLoad(const std::string& url, TComponent* owner);

  TOstrelContainer* StartContainer() const { return FStartContainer; }
  bool InterceptInput = false;
  bool FreeWhenStopped = false;
  // Called once, with the state as sender, at the first update after the next render.
  TNotifyEventList WaitingForRender;
  TNotifyEventList CallBeforeUpdate;
  std::string DesignUrl;
  TOstrelUserInterface* DesignLoaded() const { return FDesignLoaded; }
  // Owner of everything the loaded design created (null while none is loaded).
  TComponent* DesignLoadedOwner() const { return FDesignLoadedOwner; }
  // When set, the design is made from it instead of DesignUrl; the state owns it.
  TSerializedComponent* DesignPreloaded() const { return FDesignPreloaded.get(); }
  void SetDesignPreloaded(std::unique_ptr<TSerializedComponent> value);

  // Start/stop without the stack (for callers that run a state modally).
  void InternalStart();
  void InternalStop();

private:
  TOstrelContainer* LayoutContainer() const;
  void RemoveFromStack();
  void LoadDesign();
  void UnloadDesign();
  // Drops what a start that raised had made (controls entry, design, FreeAtStop).
  void AbandonStart();
  void ContainerFreed(TFreeNotificationObserver* sender);

  TOstrelContainer* FStartContainer = nullptr;
  TFreeNotificationObserver* FContainerObserver = nullptr;
  TComponent* FFreeAtStop = nullptr;
  TOstrelUserInterface* FDesignLoaded = nullptr;
  TComponent* FDesignLoadedOwner = nullptr;
  std::unique_ptr<TSerializedComponent> FDesignPreloaded;
};

// The running states (null before the first push and after the stack empties).
TUIStateList* StateStack();
// Non-zero while a state's Start, Resume, Pause or Stop runs.
int StateStackLock();
// Log state starts, stops, pauses and resumes (category "UIState").
extern bool LogStateChanges;

}  // namespace ostrel
