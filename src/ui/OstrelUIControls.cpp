/*
 * Builds the tree of user-interface elements: children lists, change notices and the arithmetic
 * that turns sizes, borders and anchors into rectangles. A property setter stores its value and
 * calls VisibleChange, which drops remembered layout, tells the container and then climbs the
 * parents. A position is found by climbing the other way: ChainRects asks the parent first, sizes
 * this element with CalculateRectWith and places it with ApplyAnchors. One generation counter
 * shared by the elements decides whether a remembered rectangle may still be used, so code that
 * alters layout must advance it. Joining a container follows a fixed order (parent, container,
 * scale, context, resize), and element references guard the steps that follow callbacks able to
 * free an element.
 */
#include "ui/OstrelUIControls.h"

#include <algorithm>
#include <cmath>

#include <mutex>

#include "base/OstrelLog.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelTheme.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {

namespace {

using Change = TOstrelUserInterfaceChange;

// Layout passes: the generation that remembered rectangles must carry to be valid, and how
// many passes are open. Generation 0 is never current.
uint64_t LayoutGeneration = 1;
// At depth 0 ChainRects neither reads nor stores remembered rectangles, so a call outside a pass
// recomputes the whole parent chain.
int LayoutPassDepth = 0;

// Null means no provider: GetMainContainer then returns null. The pointers are plain globals
// without a lock.
TMainContainerProvider MainContainerProvider = nullptr;
TDefaultThemeProvider DefaultThemeProvider = nullptr;

// A function-local static is built on first use, so hooks can be installed from another module's
// static initialiser whatever the initialisation order.
TUIRenderHooks& RenderHooksStorage() {
  static TUIRenderHooks hooks;
  return hooks;
}

// Used to keep calls and change notices away from a parent or container whose destruction has
// begun.
bool IsDestroying(const TComponent* c) {
  return c->ComponentState().Contains(TComponentStateFlag::csDestroying);
}

// Sub-components and transient components are not part of designs.
bool IsStoredChild(const TComponent* c) {
  // Either flag alone excludes the component. Saving and clearing the Children list share this
  // test, so clearing leaves the same children in place that saving skips.
  return !c->ComponentStyle().Contains(TComponentStyleFlag::csSubComponent) &&
         !c->ComponentStyle().Contains(TComponentStyleFlag::csTransient);
}

// Cuts the border of `border` scaled by `scale` from `r`: top, right, bottom, left.
TFloatRectangle CutBorder(TFloatRectangle r, const TBorder& border, float scale) {
  if (!border.Exists()) return r;
  // Border values are in unscaled units and the rectangle is in scaled ones, so a top total of 5
  // at scale 2 cuts 10 from the top.
  return r.RemoveTop(border.TotalTop() * scale)
      .RemoveRight(border.TotalRight() * scale)
      .RemoveBottom(border.TotalBottom() * scale)
      .RemoveLeft(border.TotalLeft() * scale);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layout passes

internal_ui::TLayoutPass::TLayoutPass() {
  // Starting a new generation keeps rectangles remembered in an earlier pass from being reused. A
  // nested pass does the same to the pass around it, whose next queries recalculate once.
  ++LayoutGeneration;
  ++LayoutPassDepth;
}

// The generation stays as it is, so after a nested pass closes the outer one can still use what
// was remembered.
internal_ui::TLayoutPass::~TLayoutPass() { --LayoutPassDepth; }

// Advancing one counter makes every remembered rectangle stale without visiting the elements: a
// memo stamped 7 no longer matches once the counter reads 8.
void internal_ui::InvalidateLayoutMemo() { ++LayoutGeneration; }

// ---------------------------------------------------------------------------------------------
// TUIElementRef

TUIElementRef::TUIElementRef(TOstrelUserInterface* element)
    : FLife(element ? element->FLife : nullptr) {
  // The reference shares the element's small life record, not the element, so it never keeps the
  // element alive. A null element gives a null record.
  Acquire();
}

TUIElementRef& TUIElementRef::operator=(const TUIElementRef& other) {
  // Equal records need no work, which also covers self-assignment. Otherwise `other` holds its own
  // reference, so its record survives the Release of ours.
  if (FLife != other.FLife) {
    Release();
    FLife = other.FLife;
    Acquire();
  }
  return *this;
}

TUIElementRef& TUIElementRef::operator=(TUIElementRef&& other) noexcept {
  // The reference is taken over without touching the count. Without this test a self-move would
  // release the record and leave the reference null.
  if (this != &other) {
    Release();
    FLife = other.FLife;
    other.FLife = nullptr;
  }
  return *this;
}

void TUIElementRef::Release() {
  // The record is deleted by whoever lets go last, a reference here or the element in its
  // destructor. Clearing the pointer makes a second call harmless.
  if (FLife && --FLife->References == 0) delete FLife;
  FLife = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction

TOstrelUserInterface::TOstrelUserInterface(TComponent* owner)
    : TOstrelComponent(owner), FLife(new internal_ui::TElementLife{this, 1}) {
  // Runs for each element but registers only once, so the published properties exist as soon as
  // the first element does.
  RegisterOstrelUIControlsProperties();
  FBorder = std::make_unique<TBorder>(MakeMethod(this, &TOstrelUserInterface::BorderChanged));
  // The custom theme is not owned, so the observer reports when it is freed and CustomThemeFreed
  // clears the pointer. The destructor deletes this observer explicitly.
  FCustomThemeObserver = new TFreeNotificationObserver(this);
  FCustomThemeObserver->SetSubComponent(true);
  FCustomThemeObserver->OnFreeNotification = MakeMethod(this, &TOstrelUserInterface::CustomThemeFreed);
  // Gives the border colour an object form that can be published as BorderColorPersistent; reads
  // and writes go through the two handlers to this element.
  FBorderColorPersistent = std::make_unique<TOstrelColorPersistent>();
  FBorderColorPersistent->GetValueHandler =
      MakeMethod(this, &TOstrelUserInterface::GetBorderColorForPersistent);
  FBorderColorPersistent->SetValueHandler =
      MakeMethod(this, &TOstrelUserInterface::SetBorderColorFromPersistent);
  // Taken from the field's initial value, so a border colour nobody has touched equals its
  // default.
  FBorderColorPersistent->DefaultValue = FBorderColor;
}

TOstrelUserInterface::~TOstrelUserInterface() {
  // Must come first: TChildrenControls::Changed skips a parent that is being destroyed, so
  // unlinking the children below sends no VisibleChange to this half-destroyed element.
  Destroying();
  // From now on every reference to this element reads null.
  FLife->Element = nullptr;
  // The element holds one reference itself, counted as the 1 given at construction. If others
  // remain, the record outlives the element and the last of them deletes it.
  if (--FLife->References == 0) delete FLife;
  FLife = nullptr;

  // Derived parts are already gone at this point, so a derived override of GLContextClose is not
  // run from here.
  if (FGLInitialized) TOstrelUserInterface::GLContextClose();
  // Leave the lists that hold this element while it is still whole.
  if (FParent && FParent->FControls) FParent->FControls->Remove(this);
  // This is the case of a top-level element, which sits in the container's own list. After a
  // removal from an attached parent, Detach has already set FContainer to null.
  if (FContainer && FContainer->FControls && FContainer->FControls->IndexOf(this) >= 0)
    FContainer->FControls->Remove(this);
  // Still set only when neither removal above detached the element. The container must drop its
  // tooltip, focus and capture entries for it before the memory goes.
  if (FContainer) {
    FContainer->ForgetElement(this);
    FContainer = nullptr;
  }
  FParent = nullptr;
  // Destroying the list unlinks the children but does not delete them; their lifetime follows
  // component ownership.
  FControls.reset();
  delete FCustomThemeObserver;
  FCustomThemeObserver = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Virtual operations

int32_t TOstrelUserInterface::ContainerWidth() const {
  // Reads 0 until the size is known, so callers need no container check of their own.
  return ContainerSizeKnown() ? FContainer->Width() : 0;
}

int32_t TOstrelUserInterface::ContainerHeight() const {
  return ContainerSizeKnown() ? FContainer->Height() : 0;
}

TRectangle TOstrelUserInterface::ContainerRect() const {
  return ContainerSizeKnown() ? FContainer->Rect() : TRectangle{};
}

bool TOstrelUserInterface::ContainerSizeKnown() const {
  // The order matters: a null container is ruled out before it is asked anything, and a container
  // being destroyed is ruled out before any virtual call. Its Width and Height are pure virtual,
  // so ContainerWidth and ContainerHeight must not reach them during teardown.
  return FContainer && !IsDestroying(FContainer) && FContainer->GLInitialized();
}

void TOstrelUserInterface::CursorChanged() {
  if (OnCursorChange) OnCursorChange(this);
}

void TOstrelUserInterface::UIScaleChanged() {}

// The parameters carry the size without border in and the wanted size out. An empty PreferredRect
// means no preference and leaves both as they came.
void TOstrelUserInterface::PreferredSize(float& preferredWidth, float& preferredHeight) {
  const TFloatRectangle r = PreferredRect();
  if (!r.IsEmpty()) {
    preferredWidth = r.Width;
    preferredHeight = r.Height;
  }
}

void TOstrelUserInterface::BeforeSizing() {}

void TOstrelUserInterface::FocusGained() {
  if (OnFocusGained) OnFocusGained(this);
}

void TOstrelUserInterface::FocusLost() {
  if (OnFocusLost) OnFocusLost(this);
}

void TOstrelUserInterface::SetContainer(TOstrelContainer* value) {
  // The container supplies both size and scale, so no rectangle remembered under the old one may
  // survive.
  internal_ui::InvalidateLayoutMemo();
  FContainer = value;
  // The list detaches each child from its old container and attaches it to the new one, and each
  // child calls this method in turn, so the whole subtree follows.
  if (FControls) FControls->SetContainer(value);
}

bool TOstrelUserInterface::Press(const TInputPressRelease& event) {
  // Without a handler, or when the handler leaves the flag alone, the event counts as not handled.
  // Release and Motion work the same way.
  bool handled = false;
  if (OnPress) OnPress(this, event, handled);
  return handled;
}

bool TOstrelUserInterface::Release(const TInputPressRelease& event) {
  bool handled = false;
  if (OnRelease) OnRelease(this, event, handled);
  return handled;
}

bool TOstrelUserInterface::PreviewPress(const TInputPressRelease&) { return false; }
bool TOstrelUserInterface::PreviewRelease(const TInputPressRelease&) { return false; }

bool TOstrelUserInterface::Motion(const TInputMotion& event) {
  bool handled = false;
  if (OnMotion) OnMotion(this, event, handled);
  return handled;
}

bool TOstrelUserInterface::Mouse3DRotation(double, double, double, double, float) { return false; }
bool TOstrelUserInterface::Mouse3DTranslation(double, double, double, double, float) { return false; }
bool TOstrelUserInterface::JoyAxisMove(uint8_t, uint8_t) { return false; }
bool TOstrelUserInterface::JoyButtonPress(uint8_t, uint8_t) { return false; }

void TOstrelUserInterface::Update(float secondsPassed, bool& handleInput) {
  if (OnUpdate) OnUpdate(this, secondsPassed, handleInput);
}

void TOstrelUserInterface::VisibleChange(TOstrelUserInterfaceChanges changes,
                                         bool changeInitiatedByChildren) {
  // Done before anyone is told, because the container and the handler may ask for rectangles at
  // once and must not get old ones.
  internal_ui::InvalidateLayoutMemo();
  if (FContainer) FContainer->ControlsVisibleChange(this, changes, changeInitiatedByChildren);
  if (OnVisibleChange) {
    // The handler may free this element. The reference then reads null, and the method returns
    // before touching FParent or any other field.
    TUIElementRef self(this);
    OnVisibleChange(this, changes, changeInitiatedByChildren);
    if (!self.Alive()) return;
  }
  // Passing true marks the notice as coming from a child. The container has already heard of the
  // change from the element where it began, so it does not react again for every ancestor.
  if (FParent) FParent->VisibleChange(changes, true);
  // The same set of changes climbs the tree, so an ancestor sized by its children also drops its
  // stored size when a descendant moves or resizes.
  if (changes.Contains(Change::chRectangle) || changes.Contains(Change::chChildren))
    FSizeFromChildrenValid = false;
}

bool TOstrelUserInterface::AllowsSuspend() { return true; }

void TOstrelUserInterface::NotifyContainerResize() {
  ContainerResize(ContainerWidth(), ContainerHeight());
}

void TOstrelUserInterface::ContainerResize(int32_t, int32_t) {}

bool TOstrelUserInterface::GetExists() const { return FExists; }

bool TOstrelUserInterface::HandlesEventsAt(const TVector2& position) {
  if (!FCapturesEvents) return false;
  const TFloatRectangle r = RenderRect();
  // Positions and RenderRect are both in scaled container coordinates, and the border does not
  // take events.
  if (r.Contains(position)) return true;
  if (!ContainerSizeKnown()) return false;
  // An element that fills the container also takes positions outside it. With an 800 x 600
  // container and a rectangle of (0, 0, 800, 600), a pointer at (-5, 300) is still handled.
  return r.Left <= 0 && r.Bottom <= 0 && static_cast<float>(ContainerWidth()) <= r.Width &&
         static_cast<float>(ContainerHeight()) <= r.Height;
}

void TOstrelUserInterface::BeforeRender() {}
void TOstrelUserInterface::Render() {}
void TOstrelUserInterface::RenderOverChildren() {}
bool TOstrelUserInterface::HasTooltip() { return false; }
void TOstrelUserInterface::TooltipRender(const TVector2&) {}

// The flag pairs opening with closing: Attach opens only while it is unset and Detach closes only
// while it is set. An override that does not call this version breaks that pairing.
void TOstrelUserInterface::GLContextOpen() { FGLInitialized = true; }
void TOstrelUserInterface::GLContextClose() { FGLInitialized = false; }

void TOstrelUserInterface::SetFocused(bool value) {
  // The new value is stored before the hook runs, so a handler that reads it sees the current
  // state. Setting the same value again calls neither hook.
  const bool old = FFocused;
  FFocused = value;
  if (!old && value) FocusGained();
  else if (old && !value) FocusLost();
}

// Empty stands for no preferred size, which PreferredSize takes as a reason to keep the given one.
TFloatRectangle TOstrelUserInterface::PreferredRect() { return TFloatRectangle::Empty(); }

float TOstrelUserInterface::UIScale() const { return FUIScale; }

void TOstrelUserInterface::EditorAllowResize(bool& resizeWidth, bool& resizeHeight,
                                             std::string& reason) {
  resizeWidth = true;
  resizeHeight = true;
  reason.clear();
  // Several reasons can apply at once; each goes on its own line, with no break before the first.
  auto add = [&reason](const char* sentence) {
    if (!reason.empty()) reason += "\r\n";
    reason += sentence;
  };
  // Automatic and full size lock both directions, while a fraction locks only its own. With just
  // WidthFraction at 0.5, the height stays free.
  if (FAutoSizeToChildren) {
    resizeWidth = resizeHeight = false;
    add("Turn off \"AutoSizeToChildren\" to change size.");
  }
  if (FFullSize) {
    resizeWidth = resizeHeight = false;
    add("Turn off \"FullSize\" to change size.");
  }
  if (FWidthFraction != 0) {
    resizeWidth = false;
    add("Set \"WidthFraction\" to 0 to be able to freely change \"Width\".");
  }
  if (FHeightFraction != 0) {
    resizeHeight = false;
    add("Set \"HeightFraction\" to 0 to be able to freely change \"Height\".");
  }
}

// ---------------------------------------------------------------------------------------------
// Design files and the editor

void TOstrelUserInterface::CustomSerialization(TSerializationProcess& process) {
  TOstrelComponent::CustomSerialization(process);
  // The three callbacks list the stored children, add one that was read, and clear them. Listing
  // runs from index 0 upwards and adding puts each child in front, so the order survives a round
  // trip.
  process.SerializeList(
      "Children",
      [this](const TSerializationProcessCallback& callback) {
        for (int64_t i = 0; i < ControlsCount(); ++i) {
          TOstrelUserInterface* child = Controls(i);
          if (IsStoredChild(child)) callback(child);
        }
      },
      [this](TComponent* component) {
        // The cast also yields null for a null component, which is why the message below has a
        // "nil" case.
        auto* child = dynamic_cast<TOstrelUserInterface*>(component);
        if (!child)
          throw EInvalidArgument(Format(
              "Cannot add %s to the list \"Children\" of %s: it is not a user-interface element",
              component ? component->ClassName() : "nil", NameForMessages()));
        InsertFront(child);
      },
      [this]() {
        // Runs backwards because a deleted child removes itself from this list in its destructor,
        // which would shift the indices of a forward loop.
        for (int64_t i = ControlsCount() - 1; i >= 0; --i) {
          // Deleting one child may take others with it. If the deletion at index 2 of three also
          // removes index 1, one child is left: index 1 is skipped and index 0 still gets its
          // turn.
          if (i >= ControlsCount()) continue;
          TOstrelUserInterface* child = Controls(i);
          if (IsStoredChild(child)) delete child;
        }
      });
}

TPropertySections TOstrelUserInterface::PropertySections(const std::string& propertyName) const {
  static const char* const layout[] = {
      "Width", "Height", "HeightFraction", "WidthFraction", "AutoSizeToChildren",
      "AutoSizeToChildrenPaddingTop", "AutoSizeToChildrenPaddingRight", "HorizontalAnchorSelf",
      "HorizontalAnchorDelta", "HorizontalAnchorParent", "VerticalAnchorSelf",
      "VerticalAnchorDelta", "VerticalAnchorParent", "Left", "Bottom", "Border",
      "BorderColorPersistent"};
  if (propertyName == "Exists") return {TPropertySection::psBasic};
  if (propertyName == "FullSize") return {TPropertySection::psBasic, TPropertySection::psLayout};
  for (const char* name : layout)
    if (propertyName == name) return {TPropertySection::psLayout};
  // Names not listed here are answered by the base class. The comparison is exact, so the strings
  // must match the published property names.
  return TOstrelComponent::PropertySections(propertyName);
}

void TOstrelUserInterface::DefineProperties(TFiler& filer) {
  TOstrelComponent::DefineProperties(filer);
  // The published Left is never stored, so its value travels here under a separate name and is
  // written only when it is not 0.
  filer.DefineProperty(
      "TUIControlPos_RealLeft",
      [this](const TPropertyValue& v) {
        // Sets the field directly, so loading sends no change notice.
        FLeft = static_cast<float>(detail::FromPropertyValue<double>(v, "TUIControlPos_RealLeft"));
      },
      [this]() -> TPropertyValue { return static_cast<double>(FLeft); }, FLeft != 0);
  // DesignInfo packs two 16-bit numbers: the low half is written as Left and the high half as Top.
  // 0x00140032 gives Left 50 and Top 20. Without an ancestor both halves are compared with 0, and
  // only a half that differs is written.
  const uint32_t info = static_cast<uint32_t>(DesignInfo());
  const uint32_t ancestorInfo =
      filer.Ancestor() ? static_cast<uint32_t>(filer.Ancestor()->DesignInfo()) : 0u;
  // One half of DesignInfo: bits `shift` .. `shift` + 15.
  auto half = [this, &filer, info, ancestorInfo](const char* name, unsigned shift) {
    filer.DefineProperty(
        name,
        [this, name, shift](const TPropertyValue& v) {
          // Only 16 bits are kept, so a negative number cannot spill into the other half: -1
          // becomes 0xFFFF.
          const uint32_t value = static_cast<uint32_t>(detail::FromPropertyValue<int64_t>(v, name)) & 0xFFFFu;
          // DesignInfo is read again here instead of using the captured `info`; otherwise loading
          // the second half would undo the first. Loading Left 10 into 0x00140032 gives
          // 0x0014000A.
          const uint32_t kept = static_cast<uint32_t>(DesignInfo()) & ~(0xFFFFu << shift);
          SetDesignInfo(static_cast<int32_t>(kept | (value << shift)));
        },
        [info, shift]() -> TPropertyValue { return static_cast<int64_t>((info >> shift) & 0xFFFFu); },
        ((info >> shift) & 0xFFFFu) != ((ancestorInfo >> shift) & 0xFFFFu));
  };
  half("TUIControlPos_Design_Left", 0);
  half("TUIControlPos_Design_Top", 16);
}

// ---------------------------------------------------------------------------------------------
// Children

void TOstrelUserInterface::EnsureControls() {
  // The list is made on the first insertion, so a null FControls simply means no children. It
  // starts with this element's current container, and the first child is attached at once.
  if (!FControls) FControls = std::make_unique<TChildrenControls>(this, FContainer);
}

void TOstrelUserInterface::InsertFront(TOstrelUserInterface* child) {
  EnsureControls();
  FControls->InsertFront(child);
}

void TOstrelUserInterface::InsertBack(TOstrelUserInterface* child) {
  EnsureControls();
  FControls->InsertBack(child);
}

void TOstrelUserInterface::InsertControl(int64_t index, TOstrelUserInterface* child) {
  EnsureControls();
  FControls->Insert(index, child);
}

void TOstrelUserInterface::RemoveControl(TOstrelUserInterface* child) {
  if (FControls) FControls->Remove(child);
}

int64_t TOstrelUserInterface::IndexOfControl(const TOstrelUserInterface* child) const {
  return FControls ? FControls->IndexOf(child) : -1;
}

void TOstrelUserInterface::ClearControls() {
  if (FControls) FControls->Clear();
}

TOstrelUserInterface* TOstrelUserInterface::Controls(int64_t index) const {
  // While there is no list, every index is out of range.
  if (!FControls) RaiseListIndexError(index);
  return FControls->Items(index);
}

int64_t TOstrelUserInterface::ControlsCount() const { return FControls ? FControls->Count() : 0; }

// ---------------------------------------------------------------------------------------------
// Attachment

void TOstrelUserInterface::CheckUIScaleChanged() {
  // The scale is 1 without a container and when scaling is turned off for this element. Only this
  // element is updated; its children are not visited.
  const float scale = FContainer && FEnableUIScaling ? FContainer->UIScale() : 1.0f;
  if (scale != FUIScale) {
    // Remembered rectangles were made with the old scale and must be gone before UIScaleChanged
    // can ask for new ones.
    internal_ui::InvalidateLayoutMemo();
    FUIScale = scale;
    UIScaleChanged();
  }
}

void TOstrelUserInterface::CheckResize() {
  const int32_t w = FContainer ? FContainer->Width() : 0;
  const int32_t h = FContainer ? FContainer->Height() : 0;
  // Compared with the size last reported to this element, so repeated calls at one size notify
  // once. Attach resets that size to 0 x 0 to force a notice in a new container.
  if (w != FLastSeenContainerWidth || h != FLastSeenContainerHeight) {
    // Stored before the notice, so a nested call from ContainerResize at the same size does not
    // notify again.
    FLastSeenContainerWidth = w;
    FLastSeenContainerHeight = h;
    NotifyContainerResize();
  }
}

std::string TOstrelUserInterface::NameForMessages() const {
  if (!Name().empty()) return "\"" + Name() + "\" (" + ClassName() + ")";
  return std::string("<unnamed> (") + ClassName() + ")";
}

// ---------------------------------------------------------------------------------------------
// Properties

void TOstrelUserInterface::SetCursor(TMouseCursor value) {
  if (value == FCursor) return;
  FCursor = value;
  // VisibleChange runs handlers that may free this element, so CursorChanged is called only if it
  // is still there.
  TUIElementRef self(this);
  VisibleChange({Change::chCursor});
  if (self.Alive()) CursorChanged();
}

void TOstrelUserInterface::SetExists(bool value) {
  if (value == FExists) return;
  FExists = value;
  TUIElementRef self(this);
  VisibleChange({Change::chExists});
  // The parent has already seen chExists climbing from the child; this second notice tells it that
  // its set of existing children changed. Both the reference and FParent are tested, because
  // handlers may have freed or moved the element.
  if (self.Alive() && FParent) FParent->VisibleChange({Change::chChildrenExists});
}

void TOstrelUserInterface::ChangeRectangleValue(float& field, float value) {
  // Exact comparison: a NaN always counts as a change.
  if (field == value) return;
  field = value;
  // The common path of the float layout setters: VisibleChange drops the remembered layout,
  // informs the container and climbs to the parents.
  VisibleChange({Change::chRectangle});
}

void TOstrelUserInterface::SetLeft(float value) { ChangeRectangleValue(FLeft, value); }
void TOstrelUserInterface::SetBottom(float value) { ChangeRectangleValue(FBottom, value); }
void TOstrelUserInterface::SetWidth(float value) { ChangeRectangleValue(FWidth, value); }
void TOstrelUserInterface::SetHeight(float value) { ChangeRectangleValue(FHeight, value); }
void TOstrelUserInterface::SetWidthFraction(float value) { ChangeRectangleValue(FWidthFraction, value); }
void TOstrelUserInterface::SetHeightFraction(float value) { ChangeRectangleValue(FHeightFraction, value); }
void TOstrelUserInterface::SetHorizontalAnchorDelta(float value) {
  ChangeRectangleValue(FHorizontalAnchorDelta, value);
}
void TOstrelUserInterface::SetVerticalAnchorDelta(float value) {
  ChangeRectangleValue(FVerticalAnchorDelta, value);
}

void TOstrelUserInterface::SetFullSize(bool value) {
  if (value == FFullSize) return;
  FFullSize = value;
  VisibleChange({Change::chRectangle});
}

void TOstrelUserInterface::SetAutoSizeToChildren(bool value) {
  if (value == FAutoSizeToChildren) return;
  FAutoSizeToChildren = value;
  FSizeFromChildrenValid = false;
  internal_ui::InvalidateLayoutMemo();
}

void TOstrelUserInterface::SetAutoSizeToChildrenPaddingRight(float value) {
  if (value == FAutoSizeToChildrenPaddingRight) return;
  FAutoSizeToChildrenPaddingRight = value;
  // The padding is already added into the stored children size, so that size has to be calculated
  // again.
  FSizeFromChildrenValid = false;
  internal_ui::InvalidateLayoutMemo();
}

void TOstrelUserInterface::SetAutoSizeToChildrenPaddingTop(float value) {
  if (value == FAutoSizeToChildrenPaddingTop) return;
  FAutoSizeToChildrenPaddingTop = value;
  FSizeFromChildrenValid = false;
  internal_ui::InvalidateLayoutMemo();
}

void TOstrelUserInterface::SetHorizontalAnchorSelf(THorizontalPosition value) {
  if (value == FHorizontalAnchorSelf) return;
  FHorizontalAnchorSelf = value;
  VisibleChange({Change::chRectangle});
}

void TOstrelUserInterface::SetHorizontalAnchorParent(THorizontalPosition value) {
  if (value == FHorizontalAnchorParent) return;
  FHorizontalAnchorParent = value;
  VisibleChange({Change::chRectangle});
}

void TOstrelUserInterface::SetVerticalAnchorSelf(TVerticalPosition value) {
  if (value == FVerticalAnchorSelf) return;
  FVerticalAnchorSelf = value;
  VisibleChange({Change::chRectangle});
}

void TOstrelUserInterface::SetVerticalAnchorParent(TVerticalPosition value) {
  if (value == FVerticalAnchorParent) return;
  FVerticalAnchorParent = value;
  VisibleChange({Change::chRectangle});
}

// Ties the same side of the element and of its parent together. Anchor(hpRight, -10) keeps the
// right edge 10 units, times the scale, inside the right edge of the parent's content. Each value
// that really changes sends its own notice.
void TOstrelUserInterface::Anchor(THorizontalPosition horizontal, float delta) {
  SetHorizontalAnchorSelf(horizontal);
  SetHorizontalAnchorParent(horizontal);
  SetHorizontalAnchorDelta(delta);
}

void TOstrelUserInterface::AnchorVertical(TVerticalPosition vertical, float delta) {
  SetVerticalAnchorSelf(vertical);
  SetVerticalAnchorParent(vertical);
  SetVerticalAnchorDelta(delta);
}

void TOstrelUserInterface::SetCulling(bool value) {
  if (value == FCulling) return;
  FCulling = value;
  // With culling off the element must count as visible again, whatever the flag was left at.
  if (!value) FVisible = true;
  VisibleChange({Change::chRender});
}

void TOstrelUserInterface::SetClipChildren(bool value) {
  if (value == FClipChildren) return;
  FClipChildren = value;
  VisibleChange({Change::chRender});
}

void TOstrelUserInterface::SetBorderColor(const TOstrelColor& value) {
  // An exact comparison, so even the smallest colour difference is stored and announced.
  if (TVector4::PerfectlyEquals(value, FBorderColor)) return;
  FBorderColor = value;
  VisibleChange({Change::chRender});
}

void TOstrelUserInterface::SetEnableUIScaling(bool value) {
  if (value == FEnableUIScaling) return;
  FEnableUIScaling = value;
  // The scale is brought up to date before the notice, so handlers that ask for rectangles get
  // them at the new scale.
  CheckUIScaleChanged();
  VisibleChange({Change::chRectangle});
}

void TOstrelUserInterface::SetCustomTheme(TOstrelTheme* value) {
  if (value == FCustomTheme) return;
  // The observer turns to the new theme before the pointer changes, so the pointer is never set to
  // a theme that is not being watched.
  FCustomThemeObserver->SetObserved(value);
  FCustomTheme = value;
  VisibleChange({Change::chRender});
}

TOstrelTheme* TOstrelUserInterface::Theme() const {
  // The element's own theme wins, then the installed provider, then the global theme. A null from
  // the provider is returned as it is, with no step to the global theme.
  if (FCustomTheme) return FCustomTheme;
  if (DefaultThemeProvider) return static_cast<TOstrelTheme*>(DefaultThemeProvider());
  return ostrel::Theme();
}

// The border is part of the sizing and shrinks the area left for content, so an edit to it counts
// as a change of rectangle.
void TOstrelUserInterface::BorderChanged(TObject*) { VisibleChange({Change::chRectangle}); }

void TOstrelUserInterface::CustomThemeFreed(TFreeNotificationObserver*) {
  // Cleared before the notice, so a handler that asks for Theme does not get the one being freed.
  FCustomTheme = nullptr;
  VisibleChange({Change::chRender});
}

// ---------------------------------------------------------------------------------------------
// Layout

TFloatRectangle TOstrelUserInterface::CalculateRect() { return CalculateRectWith(nullptr); }

TFloatRectangle TOstrelUserInterface::RectWithoutAnchors() {
  // Between BeginRectCache and EndRectCache the frozen rectangle is returned, even if a property
  // changes meanwhile.
  return FCachedRectUsage > 0 ? FCachedRect : CalculateRect();
}

TFloatRectangle TOstrelUserInterface::CalculateRectWith(const TFloatRectangle* parentRect) {
  // The flag is set while this element is being sized, so finding it set means the calculation
  // came back to itself, as when a FullSize child sits in a parent sized by its children. The
  // empty result ends the recursion.
  if (FCalculatingSize) {
    LogWarning("UI control " + NameForMessages() +
               " encountered an endless loop when trying to calculate it's size. This means "
               "that UI child size depends on the parent (e.g. using FullSize or WidthFraction "
               "or HeightFraction), while at the same time UI parent size depends on the child "
               "(e.g. using AutoSizeToChildren).");
    return TFloatRectangle::Empty();
  }
  // Clears the flag on every way out, exceptions included; a flag left set would make each later
  // calculation look like a loop.
  struct TGuard {
    bool& Flag;
    explicit TGuard(bool& flag) : Flag(flag) { Flag = true; }
    ~TGuard() { Flag = false; }
  } guard(FCalculatingSize);

  // The hook runs before any size field is read, so an override can still adjust them for this
  // calculation.
  BeforeSizing();
  const float s = UIScale();
  // Automatic size is tested first and so wins over FullSize, the fractions and Width and Height.
  if (FAutoSizeToChildren) {
    UpdateSizeFromChildren();
    // The stored size is unscaled. With scale 2, Left 10 and children taking 50 x 20, the
    // rectangle starts at 20 and measures 100 x 40. If either side is 0 the whole rectangle is
    // empty.
    if (FSizeFromChildrenWidth > 0 && FSizeFromChildrenHeight > 0)
      return FloatRectangle(FLeft * s, FBottom * s, FSizeFromChildrenWidth * s,
                            FSizeFromChildrenHeight * s);
    return TFloatRectangle::Empty();
  }
  // The result is the parent's content rectangle itself, position included; own Left, Bottom and
  // sizes play no part, and ApplyAnchors leaves it alone.
  if (FFullSize) return parentRect ? *parentRect : ParentRect();

  float w = s * FWidth;
  float h = s * FHeight;
  // The parent's rectangle is fetched only when a fraction needs it. An element with plain sizes
  // therefore does not depend on its parent and can sit in one that sizes itself by its children.
  if (FWidthFraction != 0 || FHeightFraction != 0) {
    const TFloatRectangle pr = parentRect ? *parentRect : ParentRect();
    // The parent's width is already scaled, so the fraction is not multiplied by the scale again.
    if (FWidthFraction != 0) w = FWidthFraction * pr.Width;
    if (FHeightFraction != 0) h = FHeightFraction * pr.Height;
  }
  // PreferredSize works without the border, so the border comes off before and goes back on after.
  // With Width 100, a border total of 4 and scale 2, it sees 200 - 8 = 192; if it answers 120, the
  // final width is 128.
  const float bw = FBorder->TotalWidth() * s;
  const float bh = FBorder->TotalHeight() * s;
  w -= bw;
  h -= bh;
  PreferredSize(w, h);
  w += bw;
  h += bh;
  // NaN fails both tests, so a NaN size is an empty rectangle.
  if (w > 0 && h > 0) return FloatRectangle(s * FLeft, s * FBottom, w, h);
  return TFloatRectangle::Empty();
}

void TOstrelUserInterface::UpdateSizeFromChildren() {
  if (FSizeFromChildrenValid) return;
  // Set before the children are measured, so a change reported while measuring can clear it again
  // and the next call recalculates.
  FSizeFromChildrenValid = true;
  float width = 0, height = 0;
  const float s = UIScale();
  for (int64_t i = 0; i < ControlsCount(); ++i) {
    TOstrelUserInterface* child = Controls(i);
    // A child that does not exist takes no room.
    if (!child->GetExists()) continue;
    // Child rectangles are scaled; dividing by the scale brings them to the units of the border
    // totals, anchor deltas and padding.
    const TFloatRectangle r = child->RectWithoutAnchors().ScaleAround0(1 / s);
    if (r.IsEmpty()) continue;
    // The largest reach of any child decides. The delta counts by its absolute value, whichever
    // side it is anchored to: border total 4, delta -10, Left 5 and width 40 give 59.
    width = std::max(width, FBorder->TotalWidth() + std::fabs(child->FHorizontalAnchorDelta) +
                                r.Left + r.Width);
    height = std::max(height, FBorder->TotalHeight() + std::fabs(child->FVerticalAnchorDelta) +
                                  r.Bottom + r.Height);
  }
  // Padding is added even when no child counts, so paddings of 8 and 8 alone give an 8 x 8 size.
  FSizeFromChildrenWidth = width + FAutoSizeToChildrenPaddingRight;
  FSizeFromChildrenHeight = height + FAutoSizeToChildrenPaddingTop;
}

// Needs a parent, whose border is read here. ParentRect and ChainRects test for one first.
TFloatRectangle TOstrelUserInterface::ParentRectFrom(const TFloatRectangle& parentRectWithoutAnchors) {
  TFloatRectangle r = parentRectWithoutAnchors;
  // Children are placed relative to their parent's corner, so its own position is dropped. A 200 x
  // 100 parent with a border of 5 on each side at scale 1 gives (5, 5, 190, 90).
  r.Left = 0;
  r.Bottom = 0;
  return CutBorder(r, *FParent->FBorder, UIScale());
}

TFloatRectangle TOstrelUserInterface::ParentRect() {
  if (FParent) return ParentRectFrom(FParent->RectWithoutAnchors());
  // A top-level element lies in the container's rectangle, which is empty while the container's
  // size is unknown.
  return FloatRectangle(ContainerRect());
}

TFloatRectangle TOstrelUserInterface::ApplyAnchors(TFloatRectangle r, const TFloatRectangle& pr) const {
  // A full-size rectangle already equals the parent's content rectangle; moving it would add that
  // offset twice.
  if (FFullSize) return r;
  const float s = UIScale();
  // The self anchor picks the point of the element and the parent anchor the point it is tied to.
  // For a width of 100 in a parent 400 wide, middle to middle with delta 0 gives -50 + 200 = 150;
  // right to right with delta -10 gives -10 - 100 + 400 = 290, so the right edge is at 390.
  float x = pr.Left + s * FHorizontalAnchorDelta;
  if (FHorizontalAnchorSelf == THorizontalPosition::hpMiddle) x -= r.Width / 2;
  else if (FHorizontalAnchorSelf == THorizontalPosition::hpRight) x -= r.Width;
  if (FHorizontalAnchorParent == THorizontalPosition::hpMiddle) x += pr.Width / 2;
  else if (FHorizontalAnchorParent == THorizontalPosition::hpRight) x += pr.Width;
  // The vertical axis starts at the bottom, so anchoring to the top adds the parent's height.
  float y = pr.Bottom + s * FVerticalAnchorDelta;
  if (FVerticalAnchorSelf == TVerticalPosition::vpMiddle) y -= r.Height / 2;
  else if (FVerticalAnchorSelf == TVerticalPosition::vpTop) y -= r.Height;
  if (FVerticalAnchorParent == TVerticalPosition::vpMiddle) y += pr.Height / 2;
  else if (FVerticalAnchorParent == TVerticalPosition::vpTop) y += pr.Height;
  // Left and Bottom are kept as an extra offset on top of the anchored position.
  r.Left += x;
  r.Bottom += y;
  return r;
}

TFloatRectangle TOstrelUserInterface::RectWithAnchors(bool calculateEvenWithoutContainer) {
  if (!ContainerSizeKnown() && !calculateEvenWithoutContainer) return TFloatRectangle::Empty();
  const TFloatRectangle pr = ParentRect();
  // The parent rectangle already found is handed on, so FullSize and the fractions need not ask
  // for it a second time.
  const TFloatRectangle r = FCachedRectUsage > 0 ? FCachedRect : CalculateRectWith(&pr);
  return ApplyAnchors(r, pr);
}

void TOstrelUserInterface::ChainRects(TFloatRectangle& rect, TFloatRectangle& rectWithAnchors,
                                      TVector2& parentLeftBottom) {
  // Both conditions are needed: a matching generation alone could serve an old rectangle outside a
  // pass.
  if (LayoutPassDepth > 0 && FMemoGeneration == LayoutGeneration) {
    rect = FMemoRect;
    rectWithAnchors = FMemoRectWithAnchors;
    parentLeftBottom = FMemoParentLeftBottom;
    return;
  }
  // A change made while calculating (by an overridden sizing operation) keeps the result
  // from being remembered.
  const uint64_t generation = LayoutGeneration;
  TFloatRectangle pr;
  if (FParent) {
    TFloatRectangle parentRect, parentRectWithAnchors;
    TVector2 grandParentLeftBottom;
    // One climb yields the parent's size and position together. Passing `pr` on to
    // CalculateRectWith spares each level a second climb through ParentRect.
    FParent->ChainRects(parentRect, parentRectWithAnchors, grandParentLeftBottom);
    pr = ParentRectFrom(parentRect);
    // Positions add up level by level. If the parent is top-level at (100, 50), this element gets
    // (100, 50); with its own anchored corner at (10, 20), LeftBottomInContainer returns (110,
    // 70).
    parentLeftBottom = grandParentLeftBottom +
                       Vector2(parentRectWithAnchors.Left, parentRectWithAnchors.Bottom);
  } else {
    pr = FloatRectangle(ContainerRect());
    parentLeftBottom = TVector2();
  }
  rect = FCachedRectUsage > 0 ? FCachedRect : CalculateRectWith(&pr);
  // The size without anchors is worked out even when the container's size is unknown, but the
  // placed rectangle then stays empty.
  rectWithAnchors = ContainerSizeKnown() ? ApplyAnchors(rect, pr) : TFloatRectangle::Empty();
  if (LayoutPassDepth > 0 && generation == LayoutGeneration) {
    FMemoGeneration = generation;
    FMemoRect = rect;
    FMemoRectWithAnchors = rectWithAnchors;
    FMemoParentLeftBottom = parentLeftBottom;
  }
}

TVector2 TOstrelUserInterface::LeftBottomInContainer() {
  TFloatRectangle r, rwa;
  TVector2 parentLeftBottom;
  ChainRects(r, rwa, parentLeftBottom);
  return parentLeftBottom + Vector2(rwa.Left, rwa.Bottom);
}

TFloatRectangle TOstrelUserInterface::RenderRectWithBorder() {
  TFloatRectangle r, rwa;
  TVector2 parentLeftBottom;
  ChainRects(r, rwa, parentLeftBottom);
  // The anchored rectangle is relative to the parent's corner; adding that corner gives container
  // coordinates, still in scaled units.
  return rwa.Translate(parentLeftBottom);
}

TFloatRectangle TOstrelUserInterface::RenderRect() {
  return CutBorder(RenderRectWithBorder(), *FBorder, UIScale());
}

// This is the origin of local coordinates: the corner inside the border, which both position
// conversions below use.
TVector2 TOstrelUserInterface::ContentLeftBottomInContainer() {
  TVector2 r = LeftBottomInContainer();
  if (FBorder->Exists()) {
    const float s = UIScale();
    r = r + Vector2(FBorder->TotalLeft() * s, FBorder->TotalBottom() * s);
  }
  return r;
}

float TOstrelUserInterface::EffectiveWidth() {
  const TFloatRectangle r = RectWithoutAnchors();
  // The rectangle is scaled, so dividing gives back the units of Width. The result can differ from
  // Width when a fraction, full size, children or a preferred size decides.
  return r.IsEmpty() ? 0 : r.Width / UIScale();
}

float TOstrelUserInterface::EffectiveHeight() {
  const TFloatRectangle r = RectWithoutAnchors();
  return r.IsEmpty() ? 0 : r.Height / UIScale();
}

float TOstrelUserInterface::EffectiveWidthForChildren() {
  // A border wider than the element leaves 0 for the children, not a negative width.
  return std::max(0.0f, EffectiveWidth() - FBorder->TotalWidth());
}

float TOstrelUserInterface::EffectiveHeightForChildren() {
  return std::max(0.0f, EffectiveHeight() - FBorder->TotalHeight());
}

TVector2 TOstrelUserInterface::ContainerToLocalPosition(TVector2 position, bool containerPositionScaled) {
  const float s = UIScale();
  // An unscaled position is first brought to scaled units. At scale 2 with the content corner at
  // (100, 50), the scaled (140, 90) and the unscaled (70, 45) both give (20, 20).
  if (!containerPositionScaled) position = position * s;
  return (position - ContentLeftBottomInContainer()) * (1 / s);
}

TVector2 TOstrelUserInterface::LocalToContainerPosition(const TVector2& position, bool resultScaled) {
  const float s = UIScale();
  // The inverse of ContainerToLocalPosition: at scale 2 with the content corner at (100, 50), (20,
  // 20) gives (140, 90), or (70, 45) when an unscaled result is asked for.
  TVector2 q = position * s + ContentLeftBottomInContainer();
  if (!resultScaled) q = q * (1 / s);
  return q;
}

void TOstrelUserInterface::BeginRectCache() {
  internal_ui::InvalidateLayoutMemo();
  // Calls may nest. Only the outermost one calculates; inner ones just count, so the rectangle
  // stays frozen until the matching last EndRectCache.
  if (FCachedRectUsage == 0) FCachedRect = CalculateRect();
  ++FCachedRectUsage;
}

void TOstrelUserInterface::EndRectCache() {
  internal_ui::InvalidateLayoutMemo();
  // An unmatched extra call is ignored, as a negative count would upset the next BeginRectCache.
  if (FCachedRectUsage > 0) --FCachedRectUsage;
}

// ---------------------------------------------------------------------------------------------
// TChildrenControls

// Receives the free notification of every item.
class TChildrenControls::TWatcher : public TComponent {
public:
  // Made without an owner, because the list holds it in a unique pointer.
  explicit TWatcher(TChildrenControls* list) : TComponent(nullptr), FList(list) {}

protected:
  void Notification(TComponent* c, TOperation operation) override {
    TComponent::Notification(c, operation);
    // The component may already be partly destroyed here, so ItemFreed uses its address only.
    if (operation == TOperation::opRemove && FList) FList->ItemFreed(c);
  }

private:
  TChildrenControls* FList;
};

TChildrenControls::TChildrenControls(TOstrelUserInterface* parent, TOstrelContainer* container)
    : FParent(parent), FContainer(container), FWatcher(std::make_unique<TWatcher>(this)) {}

TChildrenControls::~TChildrenControls() {
  // Each item leaves the vector before Removed runs, because Removed looks the item up to decide
  // whether to keep its free notification. The items themselves are not deleted.
  while (!FItems.empty()) {
    TOstrelUserInterface* item = FItems.back();
    FItems.pop_back();
    Removed(item);
    Changed(item);
  }
}

TOstrelUserInterface* TChildrenControls::Items(int64_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)];
}

int64_t TChildrenControls::IndexOf(const TOstrelUserInterface* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : it - FItems.begin();
}

void TChildrenControls::Insert(int64_t index, TOstrelUserInterface* item) {
  if (!item) throw EInvalidArgument("Cannot insert nil into the UI list");
  // Climbs from the list's parent to the root. Accepting an ancestor would close the tree into a
  // ring, and walks over the parents such as ChainRects would never end.
  for (const TOstrelUserInterface* a = FParent; a; a = a->FParent)
    if (a == item)
      throw EInvalidArgument("Cannot insert " + item->NameForMessages() +
                             " into the UI list of itself or of its own child");
  // An index outside the list is not an error: a negative one means the back, one beyond the end
  // means the front.
  index = std::clamp<int64_t>(index, 0, Count());
  // An ordinary item must not land in front of items that stay in front. In the list A, B, F with
  // F kept in front, index 3 walks back over F and stops at B, so the item goes to index 2.
  if (!item->KeepInFront() && index > 0 && FItems[static_cast<size_t>(index - 1)]->KeepInFront()) {
    int64_t i = index - 1;
    while (i >= 0 && FItems[static_cast<size_t>(i)]->KeepInFront()) --i;
    index = i + 1;
  }
  FItems.insert(FItems.begin() + index, item);
  Added(item);
  Changed(item);
}

void TChildrenControls::Remove(TOstrelUserInterface* item) {
  const int64_t i = IndexOf(item);
  // Removing an item that is not listed does nothing and sends no notice.
  if (i < 0) return;
  FItems.erase(FItems.begin() + i);
  Removed(item);
  Changed(item);
}

void TChildrenControls::Clear() {
  // The vector is looked at afresh in each round, so changes that handlers make to the list are
  // taken into account.
  while (!FItems.empty()) {
    TOstrelUserInterface* item = FItems.back();
    FItems.pop_back();
    Removed(item);
    Changed(item);
  }
}

void TChildrenControls::Assign(const TChildrenControls& source) {
  // Without this test Clear would empty the source before it is copied.
  if (&source == this) return;
  Clear();
  for (TOstrelUserInterface* item : source.FItems) InsertFront(item);
}

void TChildrenControls::Added(TOstrelUserInterface* item) {
  internal_ui::InvalidateLayoutMemo();
  // This only warns; the insertion goes ahead. An element should be removed from its old list
  // first, because it can remember just one parent and one container.
  if ((item->FContainer || item->FParent) && (FContainer || FParent))
    LogWarning("UI",
               "Inserting to the UI list (InsertFront, InsertBack) an item that is already a part "
               "of other UI list: " + item->NameForMessages() +
                   ". The result is undefined, you cannot insert the same TOstrelUserInterface "
                   "instance multiple times.");
  item->FreeNotification(FWatcher.get());
  // The parent is known before the item meets the container, so that everything the
  // attachment runs (context open, resize) already sees the item's place.
  item->FParent = FParent;
  if (FContainer) Attach(item);
}

void TChildrenControls::Removed(TOstrelUserInterface* item) {
  internal_ui::InvalidateLayoutMemo();
  item->FParent = nullptr;
  if (FContainer) Detach(item);
  // An item listed twice keeps its free notification until the last entry goes, or the list could
  // be left with a dangling pointer.
  if (IndexOf(item) < 0) item->RemoveFreeNotification(FWatcher.get());
}

void TChildrenControls::Changed(TOstrelUserInterface* item) {
  // A list inside an element reports through that element, and the notice climbs from there. A
  // top-level list has no parent and reports straight to the container.
  if (FParent && !IsDestroying(FParent)) {
    FParent->VisibleChange({TOstrelUserInterfaceChange::chChildren});
  } else if (FContainer && FContainer->FControls) {
    FContainer->ControlsVisibleChange(item, {TOstrelUserInterfaceChange::chChildren}, false);
  }
}

void TChildrenControls::ItemFreed(TComponent* item) {
  internal_ui::InvalidateLayoutMemo();
  const auto it = std::remove(FItems.begin(), FItems.end(), item);
  // An element's destructor leaves its list first, so finding nothing here is a normal outcome.
  if (it == FItems.end()) return;
  FItems.erase(it, FItems.end());
  if (FParent && !IsDestroying(FParent)) {
    FParent->VisibleChange({TOstrelUserInterfaceChange::chChildren});
  } else if (FContainer && FContainer->FControls) {
    // The sender is null because the item is being freed and must not be used. For the same reason
    // Detach, which calls the item's virtual methods, is not run here.
    FContainer->ControlsVisibleChange(nullptr, {TOstrelUserInterfaceChange::chChildren}, false);
  }
}

void TChildrenControls::Attach(TOstrelUserInterface* item) {
  TOstrelContainer* container = FContainer;
  // This also attaches the item's own children, so their contexts open and their sizes are
  // reported before the item's own.
  item->SetContainer(container);
  item->CheckUIScaleChanged();
  // Forgetting the last size makes CheckResize notify the item even when the new container is as
  // large as the old one.
  item->FLastSeenContainerWidth = 0;
  item->FLastSeenContainerHeight = 0;
  if (container->GLInitialized()) {
    // The context opens before the resize notice, so ContainerResize can rely on it. Neither runs
    // while the container has no context yet, and a context that is already open is not opened
    // twice.
    if (item->FDisableContextOpenClose == 0 && !item->GLInitialized()) item->GLContextOpen();
    container->Invalidate();
    item->CheckResize();
  }
}

void TChildrenControls::Detach(TOstrelUserInterface* item) {
  TOstrelContainer* container = FContainer;
  // Closing happens while the item still has its container. The children follow afterwards, when
  // SetContainer passes null down to their list.
  if (container->GLInitialized() && item->FDisableContextOpenClose == 0 && item->GLInitialized())
    item->GLContextClose();
  // The container must drop its tooltip, focus and capture entries before the item stops pointing
  // to it.
  container->ForgetElement(item);
  item->SetContainer(nullptr);
}

void TChildrenControls::SetContainer(TOstrelContainer* value) {
  if (value == FContainer) return;
  // Detach reads FContainer, so all items leave the old container before the field changes and
  // join the new one after. The loops use indices, which stay usable if a callback changes the
  // list.
  if (FContainer)
    for (size_t i = 0; i < FItems.size(); ++i) Detach(FItems[i]);
  FContainer = value;
  if (FContainer)
    for (size_t i = 0; i < FItems.size(); ++i) Attach(FItems[i]);
}

void TChildrenControls::BeginDisableContextOpenClose() {
  // A count for each item, so these calls can nest. The list must hold the same items at the
  // matching End call, as that lowers the count of whatever is listed then.
  for (TOstrelUserInterface* item : FItems) ++item->FDisableContextOpenClose;
}

void TChildrenControls::EndDisableContextOpenClose() {
  for (TOstrelUserInterface* item : FItems) --item->FDisableContextOpenClose;
}

// ---------------------------------------------------------------------------------------------
// Global hooks

void SetMainContainerProvider(TMainContainerProvider provider) { MainContainerProvider = provider; }

TOstrelContainer* GetMainContainer() {
  return MainContainerProvider ? MainContainerProvider() : nullptr;
}

void SetDefaultThemeProvider(TDefaultThemeProvider provider) { DefaultThemeProvider = provider; }

TUIRenderHooks& UIRenderHooks() { return RenderHooksStorage(); }

void RenderControl(TOstrelUserInterface& element, const TRectangle& viewportRect) {
  // Without an installed hook nothing is drawn. The hook is copied first, so replacing it during
  // the call does not affect the running one.
  if (auto hook = RenderHooksStorage().RenderControl) hook(element, viewportRect);
}

void RenderControlPrepare(const TRectangle& viewportRect) {
  if (auto hook = RenderHooksStorage().RenderControlPrepare) hook(viewportRect);
}

void RegisterOstrelUIControlsProperties() {
  static std::once_flag once;
  std::call_once(once, [] {
    using UI = TOstrelUserInterface;
    using K = TPropertyKind;
    const TClassInfo& c = UI::StaticClass();
    // Properties registered through this helper carry an explicit default to compare with; the
    // object properties at the end are registered without one.
    auto add = [&c](TPropertyInfo p, TPropertyValue def) {
      p.HasDefault = true;
      p.Default = std::move(def);
      RegisterProperty(c, std::move(p));
    };
    auto event = [&c](const char* name, bool (*assigned)(const UI&)) {
      TPropertyInfo p;
      p.Name = name;
      p.Kind = K::pkMethod;
      // The value of an event property is only whether a handler is assigned. There is no setter,
      // so handlers cannot be set through it.
      p.Get = [assigned](const TObject& o) -> TPropertyValue { return assigned(static_cast<const UI&>(o)); };
      RegisterProperty(c, std::move(p));
    };
    // The names must follow the order of the enumeration's values, since the defaults are given as
    // numbers: 0 stands for the first name.
    auto enumeration = [](TPropertyInfo p, std::vector<std::string> names) {
      p.EnumNames = std::move(names);
      return p;
    };
    const std::vector<std::string> horizontal{"hpLeft", "hpMiddle", "hpRight"};
    const std::vector<std::string> vertical{"vpBottom", "vpMiddle", "vpTop"};

    add(enumeration(PublishedProperty("Cursor", K::pkEnumeration, &UI::Cursor, &UI::SetCursor),
                    {"mcDefault", "mcNone", "mcForceNone", "mcCustom", "mcStandard", "mcWait",
                     "mcText", "mcHand", "mcResizeVertical", "mcResizeHorizontal",
                     "mcResizeTopLeft", "mcResizeTop", "mcResizeTopRight", "mcResizeLeft",
                     "mcResizeRight", "mcResizeBottomLeft", "mcResizeBottom",
                     "mcResizeBottomRight"}),
        int64_t(0));
    event("OnUpdate", [](const UI& e) { return e.OnUpdate.Assigned(); });
    event("OnPress", [](const UI& e) { return e.OnPress.Assigned(); });
    event("OnRelease", [](const UI& e) { return e.OnRelease.Assigned(); });
    event("OnMotion", [](const UI& e) { return e.OnMotion.Assigned(); });
    event("OnRender", [](const UI& e) { return e.OnRender.Assigned(); });
    add(PublishedProperty("Exists", K::pkBoolean, &UI::Exists, &UI::SetExists), true);
    TPropertyInfo left = PublishedProperty("Left", K::pkFloat, &UI::Left, &UI::SetLeft);
    // Never stored: design files leave it out (reading still sets it); classic component
    // streaming keeps it through DefineProperties.
    left.Stored = [](const TObject&) { return false; };
    add(std::move(left), 0.0);
    add(PublishedProperty("Bottom", K::pkFloat, &UI::Bottom, &UI::SetBottom), 0.0);
    add(PublishedProperty("FullSize", K::pkBoolean, &UI::FullSize, &UI::SetFullSize), false);
    add(PublishedProperty("Width", K::pkFloat, &UI::Width, &UI::SetWidth), 100.0);
    add(PublishedProperty("Height", K::pkFloat, &UI::Height, &UI::SetHeight), 100.0);
    add(PublishedProperty("WidthFraction", K::pkFloat, &UI::WidthFraction, &UI::SetWidthFraction), 0.0);
    add(PublishedProperty("HeightFraction", K::pkFloat, &UI::HeightFraction, &UI::SetHeightFraction), 0.0);
    add(PublishedProperty("AutoSizeToChildren", K::pkBoolean, &UI::AutoSizeToChildren,
                          &UI::SetAutoSizeToChildren),
        false);
    add(PublishedProperty("AutoSizeToChildrenPaddingRight", K::pkFloat,
                          &UI::AutoSizeToChildrenPaddingRight, &UI::SetAutoSizeToChildrenPaddingRight),
        0.0);
    add(PublishedProperty("AutoSizeToChildrenPaddingTop", K::pkFloat,
                          &UI::AutoSizeToChildrenPaddingTop, &UI::SetAutoSizeToChildrenPaddingTop),
        0.0);
    add(enumeration(PublishedProperty("HorizontalAnchorSelf", K::pkEnumeration,
                                      &UI::HorizontalAnchorSelf, &UI::SetHorizontalAnchorSelf),
                    horizontal),
        int64_t(0));
    add(enumeration(PublishedProperty("HorizontalAnchorParent", K::pkEnumeration,
                                      &UI::HorizontalAnchorParent, &UI::SetHorizontalAnchorParent),
                    horizontal),
        int64_t(0));
    add(PublishedProperty("HorizontalAnchorDelta", K::pkFloat, &UI::HorizontalAnchorDelta,
                          &UI::SetHorizontalAnchorDelta),
        0.0);
    add(enumeration(PublishedProperty("VerticalAnchorSelf", K::pkEnumeration,
                                      &UI::VerticalAnchorSelf, &UI::SetVerticalAnchorSelf),
                    vertical),
        int64_t(0));
    add(enumeration(PublishedProperty("VerticalAnchorParent", K::pkEnumeration,
                                      &UI::VerticalAnchorParent, &UI::SetVerticalAnchorParent),
                    vertical),
        int64_t(0));
    add(PublishedProperty("VerticalAnchorDelta", K::pkFloat, &UI::VerticalAnchorDelta,
                          &UI::SetVerticalAnchorDelta),
        0.0);
    add(PublishedProperty("Culling", K::pkBoolean, &UI::Culling, &UI::SetCulling), false);
    add(PublishedProperty("ClipChildren", K::pkBoolean, &UI::ClipChildren, &UI::SetClipChildren), false);
    // Published without a setter: the border object always belongs to the element, and it is
    // changed through its own properties.
    TPropertyInfo border = PublishedProperty("Border", K::pkObject, &UI::Border);
    border.ObjectClass = &TBorder::StaticClass();
    RegisterProperty(c, std::move(border));
    TPropertyInfo theme = PublishedProperty("CustomTheme", K::pkObject, &UI::CustomTheme, &UI::SetCustomTheme);
    theme.ObjectClass = &TOstrelTheme::StaticClass();
    RegisterProperty(c, std::move(theme));
    TPropertyInfo borderColor =
        PublishedProperty("BorderColorPersistent", K::pkObject, &UI::BorderColorPersistent);
    borderColor.ObjectClass = &TOstrelColorPersistent::StaticClass();
    RegisterProperty(c, std::move(borderColor));
  });
}

void InitializeOstrelUIControls() {
  // The properties are registered before the class is offered for design files, so they are
  // already known when it is first used there.
  RegisterOstrelUIControlsProperties();
  RegisterSerializableClass(TOstrelUserInterface::StaticClass(), "Empty Rectangle");
  CreateThemes();
}

void FinalizeOstrelUIControls() {
  // The provider goes before the themes are freed, so a later Theme call can no longer reach a
  // theme through it.
  MainContainerProvider = nullptr;
  DefaultThemeProvider = nullptr;
  // Empty hooks turn RenderControl and RenderControlPrepare into calls that do nothing.
  RenderHooksStorage() = TUIRenderHooks();
  FreeThemes();
}

}  // namespace ostrel
