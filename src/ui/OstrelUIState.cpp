/*
 * Keeps a stack of UI states, each a full-size element that shows itself in a container and may
 * load a design as its child. Push pauses the current top, starts the new state and resumes it;
 * Pop pauses and stops the top, then resumes the one below. Between start and stop a state
 * remembers its container, so layout, insertion and removal all refer to the same one. A lock
 * counter rejects stack changes made from inside these transitions.
 */
#include "ui/OstrelUIState.h"

#include "base/OstrelLog.h"
#include "base/OstrelTimeUtils.h"
#include "base/OstrelUtils.h"
#include "ui/OstrelComponentSerialize.h"

namespace ostrel {

bool LogStateChanges = false;

namespace {

// Null while no state is stacked: the first Push creates the list, and whichever call empties it
// deletes it again.
TUIStateList* GStack = nullptr;
// A counter, not a flag, so that nested guards work; Push and the plain Pop throw while it is not
// 0.
int GLock = 0;

struct TLockGuard {
  TLockGuard() { ++GLock; }
  ~TLockGuard() { --GLock; }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;
};

std::string Describe(const TUIState& s) { return s.Name() + ": " + s.ClassName(); }

}  // namespace

TUIStateList* StateStack() { return GStack; }
int StateStackLock() { return GLock; }

TUIState::TUIState(TComponent* owner) : TOstrelUserInterface(owner) {
  SetFullSize(true);
  FContainerObserver = new TFreeNotificationObserver(this);
  FContainerObserver->OnFreeNotification = MakeMethod(this, &TUIState::ContainerFreed);
}

// RemoveFromStack returns early for a state that is not on the stack, such as one started by a
// modal caller, so the design is unloaded here as well.
TUIState::~TUIState() {
  RemoveFromStack();
  UnloadDesign();
  FDesignPreloaded.reset();
}

// Stops the state when its container goes away; InternalStop does not touch the controls of a
// container marked csDestroying.
void TUIState::ContainerFreed(TFreeNotificationObserver*) { RemoveFromStack(); }

TUIState* TUIState::Current() {
  return GStack && GStack->Count() > 0 ? (*GStack)[GStack->Count() - 1] : nullptr;
}

TOstrelContainer* TUIState::StateContainer() const {
  // A started state keeps the container it began with, even if the main container changes later.
  if (FStartContainer) return FStartContainer;
  if (TOstrelContainer* c = GetMainContainer()) return c;
  throw Exception(
      "Assign Application.MainWindow (if you use OstrelWindow) or TOstrelControl.MainControl (if "
      "you use OstrelControl) before starting TUIState");
}

// Equal to the number of controls, so the state goes in front of those already there.
int64_t TUIState::InsertAtPosition() const { return StateContainer()->Controls().Count(); }

void TUIState::Resume() {
  if (LogStateChanges) LogLine("UIState", "Resuming state " + Describe(*this));
}

void TUIState::Pause() {
  if (LogStateChanges) LogLine("UIState", "Paused state " + Describe(*this));
}

// Layout asks for sizes at any time, also before a container exists: without one the
// sizes are empty and the scale 1, instead of the exception of StateContainer.
TOstrelContainer* TUIState::LayoutContainer() const {
  return FStartContainer ? FStartContainer : GetMainContainer();
}

int32_t TUIState::ContainerWidth() const {
  TOstrelContainer* c = LayoutContainer();
  return c ? c->Width() : 0;
}
int32_t TUIState::ContainerHeight() const {
  TOstrelContainer* c = LayoutContainer();
  return c ? c->Height() : 0;
}
TRectangle TUIState::ContainerRect() const {
  TOstrelContainer* c = LayoutContainer();
  return c ? c->Rect() : TRectangle{};
}

float TUIState::UIScale() const {
  TOstrelContainer* c = LayoutContainer();
  if (!EnableUIScaling()) return 1.0f;
  return c ? c->UIScale() : 1.0f;
}

// The inherited handler runs first, so OnPress is called even when InterceptInput makes the result
// true anyway.
bool TUIState::Press(const TInputPressRelease& event) {
  return TOstrelUserInterface::Press(event) || InterceptInput;
}
bool TUIState::Release(const TInputPressRelease& event) {
  return TOstrelUserInterface::Release(event) || InterceptInput;
}
bool TUIState::Motion(const TInputMotion& event) {
  return TOstrelUserInterface::Motion(event) || InterceptInput;
}

void TUIState::Update(float secondsPassed, bool& handleInput) {
  TOstrelUserInterface::Update(secondsPassed, handleInput);
  if (InterceptInput) handleInput = false;
  if (CallBeforeUpdate.Count() == 0) return;
  // A self-freeing state must not be popped (freed) while its own events run.
  if (FreeWhenStopped) {
    TLockGuard lock;
    CallBeforeUpdate.ExecuteAll(this);
  } else {
    CallBeforeUpdate.ExecuteAll(this);
  }
  CallBeforeUpdate.Clear();
}

void TUIState::Render() {
  TOstrelUserInterface::Render();
  // Moves the waiting callbacks on only after a render, so each runs in the first Update that
  // follows a drawn frame.
  CallBeforeUpdate.AddRange(WaitingForRender);
  WaitingForRender.Clear();
}

// Created on first use and deleted by InternalStop after Stop has run, so components owned by it
// live for one run of the state and are still usable in Stop.
TComponent* TUIState::FreeAtStop() {
  if (!FFreeAtStop) FFreeAtStop = new TComponent(this);
  return FFreeAtStop;
}

TOstrelUserInterface* TUIState::UserInterfaceLoad(const std::string& url, TComponent* owner) {
  return ostrel::UserInterfaceLoad(url, owner);
}

void TUIState::SetDesignPreloaded(std::unique_ptr<TSerializedComponent> value) {
  FDesignPreloaded = std::move(value);
}

void TUIState::LoadDesign() {
  if (DesignUrl.empty()) return;
  // Owns everything the design creates, so deleting this one component frees the whole design,
  // including a partly loaded one when loading throws.
  FDesignLoadedOwner = new TComponent(nullptr);
  TOstrelUserInterface* ui = nullptr;
  try {
    if (FDesignPreloaded) {
      TComponent* root = FDesignPreloaded->ComponentLoad(FDesignLoadedOwner);
      ui = dynamic_cast<TOstrelUserInterface*>(root);
      if (!ui)
        throw EConvertError("Design root " + std::string(root ? root->ClassName() : "nil") +
                            " is not TOstrelUserInterface");
    } else {
      ui = UserInterfaceLoad(DesignUrl, FDesignLoadedOwner);
    }
  } catch (...) {
    UnloadDesign();
    throw;
  }
  FDesignLoaded = ui;
  InsertFront(ui);
}

void TUIState::UnloadDesign() {
  delete FDesignLoadedOwner;
  FDesignLoadedOwner = nullptr;
  FDesignLoaded = nullptr;
}

void TUIState::InternalStart() {
  TOstrelProfilerTime t = Profiler().Start("Started state " + Describe(*this));
  WaitingForRender.Clear();
  CallBeforeUpdate.Clear();
  TOstrelContainer* c = StateContainer();
  c->Fps().SkipNextFrameTime();
  FStartContainer = c;
  // Watched from before the design loads, and released again in InternalStop or AbandonStart.
  FContainerObserver->SetObserved(c);
  LoadDesign();
  // Runs with the design already loaded but before the state joins the container's controls.
  Start();
  // Modal callers start a state that is not on the stack; they insert it themselves.
  if (GStack && GStack->Contains(this)) c->Controls().Insert(InsertAtPosition(), this);
  Profiler().Stop(t, LogStateChanges);
}

void TUIState::InternalStop() {
  if (FStartContainer &&
      !FStartContainer->ComponentState().Contains(TComponentStateFlag::csDestroying))
    FStartContainer->Controls().Remove(this);
  // FStartContainer, the design and FFreeAtStop are still in place here, so Stop and AfterStop can
  // use them; they are dropped only afterwards.
  Stop();
  AfterStop();
  UnloadDesign();
  FStartContainer = nullptr;
  FContainerObserver->SetObserved(nullptr);
  delete FFreeAtStop;
  FFreeAtStop = nullptr;
  if (LogStateChanges) LogLine("UIState", "Stopped state " + Describe(*this));
}

// Undoes a start that threw part way: the same clean-up as InternalStop, but without Stop and
// AfterStop, because the state never finished starting.
void TUIState::AbandonStart() {
  if (FStartContainer &&
      !FStartContainer->ComponentState().Contains(TComponentStateFlag::csDestroying))
    FStartContainer->Controls().Remove(this);
  UnloadDesign();
  FStartContainer = nullptr;
  FContainerObserver->SetObserved(nullptr);
  delete FFreeAtStop;
  FFreeAtStop = nullptr;
}

void TUIState::Push(TUIState* newState) {
  if (!newState) return;
  if (GLock != 0)
    throw EInternalError("Cannot call TUIState.Push from inside of TUIState.Start/Resume/Pause/Stop");
  TLockGuard lock;
  if (GStack && GStack->Count() > 0) Current()->Pause();
  if (!GStack) GStack = new TUIStateList();
  // Added before InternalStart, which inserts the state into the container only if it finds it on
  // the stack.
  GStack->Add(newState);
  bool started = false;
  try {
    newState->InternalStart();
    started = true;
    newState->Resume();
  } catch (...) {
    // A push that fails leaves the stack as it was: the new state is taken off again (stopped
    // when it had started, else what its start made is dropped) and the previous top resumes.
    if (started)
      newState->InternalStop();
    else
      newState->AbandonStart();
    GStack->Remove(newState);
    if (TUIState* now = Current()) now->Resume();
    if (GStack->Count() == 0) {
      delete GStack;
      GStack = nullptr;
    }
    throw;
  }
}

void TUIState::Pop() {
  if (GLock != 0)
    throw EInternalError("Cannot call TUIState.Pop from inside of TUIState.Start/Resume/Pause/Stop");
  TUIState* top = Current();
  if (!top) return;
  {
    TLockGuard lock;
    top->Pause();
    top->InternalStop();
    // Stop may have altered the stack, so the last entry is deleted only if it is still this
    // state. With A below B, popping B deletes index 1 and A resumes.
    if (Current() == top)
      GStack->Delete(GStack->Count() - 1);
    else
      LogWarning("State",
                 "Topmost state is no longer topmost after its Stop method. Do not change state "
                 "stack from state Stop methods.");
    if (top->FreeWhenStopped) delete top;
    if (TUIState* now = Current()) now->Resume();
  }
  if (GStack && GStack->Count() == 0) {
    delete GStack;
    GStack = nullptr;
  }
}

// Pops only when the caller's idea of the top matches; an empty stack or a mismatch logs a warning
// and changes nothing.
void TUIState::Pop(TUIState* currentTopMostState) {
  TUIState* top = Current();
  if (!top)
    LogWarning("State", "Cannot pop UI state, that stack is empty");
  else if (top == currentTopMostState)
    Pop();
  else
    LogWarning("State", "Cannot pop UI state, top-most state is expected to be " +
                            std::string(currentTopMostState ? currentTopMostState->ClassName()
                                                            : "nil") +
                            ", but is " + top->ClassName());
}

void TUIState::RemoveFromStack() {
  if (!GStack || !GStack->Contains(this)) return;
  // Works at any depth, but only the top state needs Pause, since a covered one was paused when
  // the next was pushed. With A, B, C stacked, removing B leaves A and C, and C is not paused.
  if (Current() == this) Pause();
  InternalStop();
  GStack->Remove(this);
  if (GStack->Count() == 0) {
    delete GStack;
    GStack = nullptr;
  }
}

}  // namespace ostrel
