// The base of every 2D user-interface element (controls, UI states, viewports): its children,
// its attachment to a container, its input and life-cycle operations, its change
// notification, and its layout: the rectangle from position, size, fractions of the parent,
// full size, auto-size to the children, border and UI scale, placed by anchors; screen
// rectangles, coordinate conversions and the hit test.
//
// Coordinates are container pixels with the origin at the bottom left. Published lengths are
// unscaled and multiplied by the element's UIScale. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/OstrelClassUtils.h"
#include "base/OstrelColors.h"
#include "base/OstrelRectangles.h"
#include "base/OstrelVectors.h"
#include "base/OstrelVectorsPersistent.h"
#include "window/OstrelKeysMouse.h"

namespace ostrel {

class TOstrelContainer;
class TOstrelUserInterface;
class TChildrenControls;
class TOstrelTheme;

// What changed in an element (bit values 1, 2, 4, 8, 16, 32).
enum class TOstrelUserInterfaceChange {
  chRender,          // only the look
  chRectangle,       // position, size, anchors, fractions, full size, border
  chCursor,
  chExists,
  chChildren,        // a child was added or removed
  chChildrenExists,  // sent to the parent when a child's Exists changed
};
using TOstrelUserInterfaceChanges = TEnumSet<TOstrelUserInterfaceChange>;

using TOstrelUserInterfaceChangeEvent =
    TMethod<void(TOstrelUserInterface* Sender, TOstrelUserInterfaceChanges Changes,
                 bool ChangeInitiatedByChildren)>;
using TUiUpdateEvent =
    TMethod<void(TOstrelUserInterface* Sender, float SecondsPassed, bool& HandleInput)>;
using TUiPressReleaseEvent =
    TMethod<void(TOstrelUserInterface* Sender, const TInputPressRelease& Event, bool& Handled)>;
using TUiMotionEvent =
    TMethod<void(TOstrelUserInterface* Sender, const TInputMotion& Event, bool& Handled)>;
using TUiNotifyEvent = TMethod<void(TOstrelUserInterface* Sender)>;

// A list of elements that does not own them.
class TOstrelUserInterfaceList : public TList<TOstrelUserInterface*> {};

// ---------------------------------------------------------------------------------------------
// Element references that know whether the element still exists

namespace internal_ui {
struct TElementLife {
  TOstrelUserInterface* Element;
  uint32_t References;
};
// While a layout pass is open (the container opens one around each walk), every element
// remembers its screen rectangles, so a walk over N elements costs O(N) rectangle
// calculations instead of one walk up the ancestors per element. Any change to an element
// (VisibleChange, attachment, UI scale, auto-size settings, the render cache) forgets all
// remembered rectangles; outside a pass every query calculates afresh.
class TLayoutPass {
public:
  TLayoutPass();
  ~TLayoutPass();
  TLayoutPass(const TLayoutPass&) = delete;
  TLayoutPass& operator=(const TLayoutPass&) = delete;
};
// Forgets the rectangles remembered in the current pass.
void InvalidateLayoutMemo();
}  // namespace internal_ui

// A non-owning reference to an element that reads null once the element's destruction has
// begun. Walks hold one on each element whose handlers they call, and the container keeps
// its focus, capture and tooltip entries in them, so an element freed by a handler is never
// used afterwards.
class TUIElementRef {
public:
  TUIElementRef() = default;
  explicit TUIElementRef(TOstrelUserInterface* element);
  TUIElementRef(const TUIElementRef& other) : FLife(other.FLife) { Acquire(); }
  TUIElementRef(TUIElementRef&& other) noexcept : FLife(other.FLife) { other.FLife = nullptr; }
  TUIElementRef& operator=(const TUIElementRef& other);
  TUIElementRef& operator=(TUIElementRef&& other) noexcept;
  ~TUIElementRef() { Release(); }

  // The element, or null when none was given or it is being (or was) destroyed.
  TOstrelUserInterface* Get() const { return FLife ? FLife->Element : nullptr; }
  bool Alive() const { return Get() != nullptr; }
  void Reset() { Release(); }

private:
  void Acquire() {
    if (FLife) ++FLife->References;
  }
  void Release();
  internal_ui::TElementLife* FLife = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The element

class TOstrelUserInterface : public TOstrelComponent {
  OSTREL_CLASS(TOstrelUserInterface, TOstrelComponent)
public:
  explicit TOstrelUserInterface(TComponent* owner);
  // Leaves the lists that hold it (losing its container), detaches its children (they are
  // not freed: their component owner frees them) and closes its GL state. Descendants that
  // hold OpenGL resources release them in their own destructors.
  ~TOstrelUserInterface() override;

  // --- Virtual operations (the container and the layout call them) ---

  // Size of the container when ContainerSizeKnown, else 0 (empty rectangle).
  virtual int32_t ContainerWidth() const;
  virtual int32_t ContainerHeight() const;
  virtual TRectangle ContainerRect() const;
  // A container is set, not being destroyed, and its OpenGL context is ready.
  virtual bool ContainerSizeKnown() const;
  // Calls OnCursorChange.
  virtual void CursorChanged();
  // Called when UIScale changes; nothing here.
  virtual void UIScaleChanged();
  // Asks PreferredRect; when not empty, its size replaces the two values (final pixels,
  // without the border).
  virtual void PreferredSize(float& preferredWidth, float& preferredHeight);
  // Called at the start of every rectangle calculation; nothing here.
  virtual void BeforeSizing();
  // Call OnFocusGained / OnFocusLost.
  virtual void FocusGained();
  virtual void FocusLost();
  // Stores the container and hands it to the children (which attach or detach).
  virtual void SetContainer(TOstrelContainer* value);
  // Call OnPress / OnRelease / OnMotion and return their Handled (false without them).
  virtual bool Press(const TInputPressRelease& event);
  virtual bool Release(const TInputPressRelease& event);
  // Run before the children get the event; false here.
  virtual bool PreviewPress(const TInputPressRelease& event);
  virtual bool PreviewRelease(const TInputPressRelease& event);
  virtual bool Motion(const TInputMotion& event);
  // Device events; false here.
  virtual bool Mouse3DRotation(double x, double y, double z, double angle, float secondsPassed);
  virtual bool Mouse3DTranslation(double x, double y, double z, double length, float secondsPassed);
  virtual bool JoyAxisMove(uint8_t joyID, uint8_t axis);
  virtual bool JoyButtonPress(uint8_t joyID, uint8_t button);
  // Once a frame; calls OnUpdate. An element under the pointer that consumes input sets
  // handleInput to false.
  virtual void Update(float secondsPassed, bool& handleInput);
  // Reports a change: to the container (which redraws and, for rectangle, cursor, exists and
  // children changes, recomputes focus), to OnVisibleChange, then to the parent as initiated
  // by children; rectangle and children changes invalidate the auto-size.
  virtual void VisibleChange(TOstrelUserInterfaceChanges changes,
                             bool changeInitiatedByChildren = false);
  // Whether the window loop may wait for messages; true here.
  virtual bool AllowsSuspend();
  // Calls ContainerResize with the container size.
  virtual void NotifyContainerResize();
  virtual void ContainerResize(int32_t containerWidth, int32_t containerHeight);
  // The Exists property; descendants may add conditions.
  virtual bool GetExists() const;
  // False when not CapturesEvents; true inside RenderRect (edges included), or anywhere
  // when RenderRect covers the whole container.
  virtual bool HandlesEventsAt(const TVector2& position);
  // Once a frame before rendering; nothing here.
  virtual void BeforeRender();
  // Draw the element itself / over its children; nothing here.
  virtual void Render();
  virtual void RenderOverChildren();
  virtual bool HasTooltip();
  virtual void TooltipRender(const TVector2& tooltipPosition);
  // Set / clear GLInitialized. Overriders create or release OpenGL resources and call these.
  virtual void GLContextOpen();
  virtual void GLContextClose();
  // Stores the value; false -> true calls FocusGained, true -> false FocusLost.
  virtual void SetFocused(bool value);
  // The size the element wants; empty here.
  virtual TFloatRectangle PreferredRect();
  // The scale last taken from the container (1 with EnableUIScaling false).
  virtual float UIScale() const;
  // Whether an editor may change Width and Height, with the reasons why not (sentences
  // joined by CR LF).
  virtual void EditorAllowResize(bool& resizeWidth, bool& resizeHeight, std::string& reason);

  // --- Design files and the editor ---

  // The inherited lists, then "Children": every child that is neither a sub-component nor
  // transient; reading adds with InsertFront and clears by freeing such children. A
  // component read into the list that is not an element raises EInvalidArgument.
  void CustomSerialization(TSerializationProcess& process) override;
  // Exists -> basic; FullSize -> basic and layout; the sizes, anchors, position, Border and
  // BorderColorPersistent -> layout; others inherited.
  TPropertySections PropertySections(const std::string& propertyName) const override;
  // Classic component streaming: "TUIControlPos_RealLeft" (Left, read without notification,
  // written when not 0), "TUIControlPos_Design_Left" and "TUIControlPos_Design_Top" (the low
  // and high 16 bits of DesignInfo, written when they differ from the ancestor's).
  void DefineProperties(TFiler& filer) override;

  // --- Children ---

  // Append (in front) / insert at `index` (clamped; KeepInFront rules apply).
  void InsertFront(TOstrelUserInterface* child);
  void InsertBack(TOstrelUserInterface* child);
  void InsertControl(int64_t index, TOstrelUserInterface* child);
  void RemoveControl(TOstrelUserInterface* child);
  // -1 when not a child.
  int64_t IndexOfControl(const TOstrelUserInterface* child) const;
  void ClearControls();
  // Child by index (EListError out of range); 0 children while the list does not exist.
  TOstrelUserInterface* Controls(int64_t index) const;
  int64_t ControlsCount() const;
  // The children list; null until the first insertion.
  TChildrenControls* ControlsList() const { return FControls.get(); }

  // Range-for over the children; the count is asked at every step.
  class TChildIterator {
  public:
    TChildIterator(const TOstrelUserInterface* owner, int64_t index) : FOwner(owner), FIndex(index) {}
    TOstrelUserInterface* operator*() const { return FOwner->Controls(FIndex); }
    TChildIterator& operator++() { ++FIndex; return *this; }
    bool operator!=(const TChildIterator&) const { return FIndex < FOwner->ControlsCount(); }

  private:
    const TOstrelUserInterface* FOwner;
    int64_t FIndex;
  };
  TChildIterator begin() const { return TChildIterator(this, 0); }
  TChildIterator end() const { return TChildIterator(this, 0); }

  // --- Attachment ---

  TOstrelContainer* Container() const { return FContainer; }
  TOstrelUserInterface* Parent() const { return FParent; }
  // Takes the container's UI scale (1 without a container or with EnableUIScaling false);
  // calls UIScaleChanged when it differs.
  void CheckUIScaleChanged();
  // Calls NotifyContainerResize when the container size differs from the last one seen.
  void CheckResize();
  // "\"Name\" (TClass)" or "<unnamed> (TClass)".
  std::string NameForMessages() const;

  // --- Properties ---

  TMouseCursor Cursor() const { return FCursor; }
  void SetCursor(TMouseCursor value);
  bool ExclusiveEvents() const { return FExclusiveEvents; }
  void SetExclusiveEvents(bool value) { FExclusiveEvents = value; }
  bool Exists() const { return FExists; }
  void SetExists(bool value);
  float Left() const { return FLeft; }
  void SetLeft(float value);
  float Bottom() const { return FBottom; }
  void SetBottom(float value);
  bool FullSize() const { return FFullSize; }
  void SetFullSize(bool value);
  float Width() const { return FWidth; }
  void SetWidth(float value);
  float Height() const { return FHeight; }
  void SetHeight(float value);
  float WidthFraction() const { return FWidthFraction; }
  void SetWidthFraction(float value);
  float HeightFraction() const { return FHeightFraction; }
  void SetHeightFraction(float value);
  bool AutoSizeToChildren() const { return FAutoSizeToChildren; }
  void SetAutoSizeToChildren(bool value);
  float AutoSizeToChildrenPaddingRight() const { return FAutoSizeToChildrenPaddingRight; }
  void SetAutoSizeToChildrenPaddingRight(float value);
  float AutoSizeToChildrenPaddingTop() const { return FAutoSizeToChildrenPaddingTop; }
  void SetAutoSizeToChildrenPaddingTop(float value);
  THorizontalPosition HorizontalAnchorSelf() const { return FHorizontalAnchorSelf; }
  void SetHorizontalAnchorSelf(THorizontalPosition value);
  THorizontalPosition HorizontalAnchorParent() const { return FHorizontalAnchorParent; }
  void SetHorizontalAnchorParent(THorizontalPosition value);
  float HorizontalAnchorDelta() const { return FHorizontalAnchorDelta; }
  void SetHorizontalAnchorDelta(float value);
  TVerticalPosition VerticalAnchorSelf() const { return FVerticalAnchorSelf; }
  void SetVerticalAnchorSelf(TVerticalPosition value);
  TVerticalPosition VerticalAnchorParent() const { return FVerticalAnchorParent; }
  void SetVerticalAnchorParent(TVerticalPosition value);
  float VerticalAnchorDelta() const { return FVerticalAnchorDelta; }
  void SetVerticalAnchorDelta(float value);
  // Self and parent anchors both `horizontal`, and the delta.
  void Anchor(THorizontalPosition horizontal, float delta = 0);
  void AnchorVertical(TVerticalPosition vertical, float delta = 0);
  bool Culling() const { return FCulling; }
  // Switching it off makes the element Visible again.
  void SetCulling(bool value);
  bool ClipChildren() const { return FClipChildren; }
  void SetClipChildren(bool value);
  // Owned; editing it reports a rectangle change.
  TBorder& Border() const { return *FBorder; }
  TOstrelColor BorderColor() const { return FBorderColor; }
  void SetBorderColor(const TOstrelColor& value);
  // Owned; reads and writes BorderColor (default: transparent black).
  TOstrelColorPersistent& BorderColorPersistent() const { return *FBorderColorPersistent; }
  bool EnableUIScaling() const { return FEnableUIScaling; }
  void SetEnableUIScaling(bool value);
  bool KeepInFront() const { return FKeepInFront; }
  void SetKeepInFront(bool value) { FKeepInFront = value; }
  bool CapturesEvents() const { return FCapturesEvents; }
  void SetCapturesEvents(bool value) { FCapturesEvents = value; }
  // The theme used for this element (a TOstrelTheme); null means the default theme.
  // Freeing the theme sets it to null.
  TOstrelTheme* CustomTheme() const { return FCustomTheme; }
  void SetCustomTheme(TOstrelTheme* value);
  // CustomTheme when set, else the installed default-theme provider's theme, else the global
  // Theme.
  TOstrelTheme* Theme() const;

  // The result of the last culling test; an element that is not visible gets no input.
  bool Visible() const { return FVisible; }
  void SetVisible(bool value) { FVisible = value; }
  // The element is under the pointer (kept by the container).
  bool Focused() const { return FFocused; }
  bool GLInitialized() const { return FGLInitialized; }
  // While non-zero, attaching and detaching call no GLContextOpen / GLContextClose.
  int32_t DisableContextOpenClose() const { return FDisableContextOpenClose; }
  void SetDisableContextOpenClose(int32_t value) { FDisableContextOpenClose = value; }

  // --- Events ---

  TOstrelUserInterfaceChangeEvent OnVisibleChange;
  TNotifyEvent OnCursorChange;
  TUiUpdateEvent OnUpdate;
  TUiPressReleaseEvent OnPress;
  TUiPressReleaseEvent OnRelease;
  TUiMotionEvent OnMotion;
  TUiNotifyEvent OnRender;
  // Hooks of FocusGained / FocusLost.
  TUiNotifyEvent OnFocusGained;
  TUiNotifyEvent OnFocusLost;

  // --- Layout (all rectangles in final pixels) ---

  // The rectangle without anchors, relative to the parent's content corner. An element whose
  // size depends on itself (auto-size over a child sized by the parent) logs a warning and
  // gets the empty rectangle.
  TFloatRectangle CalculateRect();
  // The same, from the render cache while it is active.
  TFloatRectangle RectWithoutAnchors();
  // The parent's content area moved to (0, 0); the container rectangle for a top-level element.
  TFloatRectangle ParentRect();
  // The rectangle placed by the anchors (empty while the container size is unknown, unless
  // asked to calculate anyway).
  TFloatRectangle RectWithAnchors(bool calculateEvenWithoutContainer = false);
  // Outer corner of the element (border included) in container pixels.
  TVector2 LeftBottomInContainer();
  // The element's rectangle in container pixels, border included / excluded (the content
  // area in which controls draw).
  TFloatRectangle RenderRectWithBorder();
  TFloatRectangle RenderRect();
  // Corner of the content area in container pixels.
  TVector2 ContentLeftBottomInContainer();
  // Unscaled size of the rectangle without anchors (0 when empty), and without the border.
  float EffectiveWidth();
  float EffectiveHeight();
  float EffectiveWidthForChildren();
  float EffectiveHeightForChildren();
  // Container position -> unscaled local position (relative to the content corner);
  // `containerPositionScaled` false means the position is in unscaled container units.
  TVector2 ContainerToLocalPosition(TVector2 position, bool containerPositionScaled = true);
  TVector2 LocalToContainerPosition(const TVector2& position, bool resultScaled = true);

  // The render walk keeps the rectangle without anchors cached between these two calls
  // (nested calls count).
  void BeginRectCache();
  void EndRectCache();

private:
  friend class TChildrenControls;
  friend class TOstrelContainer;
  friend class TUIElementRef;

  void EnsureControls();
  void ChangeRectangleValue(float& field, float value);
  void SetFocusedField(bool value) { FFocused = value; }
  void BorderChanged(TObject* sender);
  TOstrelColor GetBorderColorForPersistent() const { return FBorderColor; }
  void SetBorderColorFromPersistent(const TOstrelColor& value) { SetBorderColor(value); }
  void CustomThemeFreed(TFreeNotificationObserver* sender);
  // The rectangle without anchors, given the parent rectangle when already known.
  TFloatRectangle CalculateRectWith(const TFloatRectangle* parentRect);
  // The parent rectangle made from the parent's rectangle without anchors.
  TFloatRectangle ParentRectFrom(const TFloatRectangle& parentRectWithoutAnchors);
  // `rect` (without anchors) placed by the anchors inside `parentRect`.
  TFloatRectangle ApplyAnchors(TFloatRectangle rect, const TFloatRectangle& parentRect) const;
  // One pass from the top-level ancestor down: this element's rectangle without anchors,
  // its rectangle with anchors, and the parent's LeftBottomInContainer.
  void ChainRects(TFloatRectangle& rect, TFloatRectangle& rectWithAnchors, TVector2& parentLeftBottom);
  void UpdateSizeFromChildren();

  internal_ui::TElementLife* FLife;
  TOstrelContainer* FContainer = nullptr;
  TOstrelUserInterface* FParent = nullptr;
  std::unique_ptr<TChildrenControls> FControls;
  std::unique_ptr<TBorder> FBorder;
  std::unique_ptr<TOstrelColorPersistent> FBorderColorPersistent;
  TFreeNotificationObserver* FCustomThemeObserver = nullptr;
  TOstrelTheme* FCustomTheme = nullptr;

  float FUIScale = 1;
  TMouseCursor FCursor = TMouseCursor::mcDefault;
  bool FExclusiveEvents = true;
  bool FVisible = true;
  int32_t FDisableContextOpenClose = 0;
  bool FFocused = false;
  bool FGLInitialized = false;
  bool FExists = true;
  float FLeft = 0, FBottom = 0;
  THorizontalPosition FHorizontalAnchorSelf = THorizontalPosition::hpLeft;
  THorizontalPosition FHorizontalAnchorParent = THorizontalPosition::hpLeft;
  float FHorizontalAnchorDelta = 0;
  TVerticalPosition FVerticalAnchorSelf = TVerticalPosition::vpBottom;
  TVerticalPosition FVerticalAnchorParent = TVerticalPosition::vpBottom;
  float FVerticalAnchorDelta = 0;
  bool FEnableUIScaling = true;
  bool FKeepInFront = false;
  bool FCapturesEvents = true;
  float FWidth = 100, FHeight = 100;
  float FWidthFraction = 0, FHeightFraction = 0;
  bool FFullSize = false;
  TOstrelColor FBorderColor{0, 0, 0, 0};
  bool FAutoSizeToChildren = false;
  float FAutoSizeToChildrenPaddingRight = 0, FAutoSizeToChildrenPaddingTop = 0;
  bool FSizeFromChildrenValid = false;
  float FSizeFromChildrenWidth = 0, FSizeFromChildrenHeight = 0;
  TFloatRectangle FCachedRect = TFloatRectangle::Empty();
  int32_t FCachedRectUsage = 0;
  bool FCalculatingSize = false;
  bool FCulling = false;
  bool FClipChildren = false;
  int32_t FLastSeenContainerWidth = 0, FLastSeenContainerHeight = 0;
  // Focus bookkeeping of the container: the focus generation this element is part of.
  uint64_t FFocusMark = 0, FNewFocusMark = 0;
  // Rectangles remembered in a layout pass (valid for FMemoGeneration).
  uint64_t FMemoGeneration = 0;
  TFloatRectangle FMemoRect, FMemoRectWithAnchors;
  TVector2 FMemoParentLeftBottom;
};

// ---------------------------------------------------------------------------------------------
// The children list

// The ordered children of an element, or the top-level elements of a container: index 0 is
// the back-most (drawn first), the last the front-most (receives input first). It never
// frees its items; an item that is freed leaves the list.
class TChildrenControls {
public:
  TChildrenControls(TOstrelUserInterface* parent, TOstrelContainer* container);
  // Removes every item, from the last to the first (they lose their parent and container).
  ~TChildrenControls();
  TChildrenControls(const TChildrenControls&) = delete;
  TChildrenControls& operator=(const TChildrenControls&) = delete;

  int64_t Count() const { return static_cast<int64_t>(FItems.size()); }
  // EListError out of range.
  TOstrelUserInterface* Items(int64_t index) const;
  TOstrelUserInterface* operator[](int64_t index) const { return Items(index); }
  int64_t IndexOf(const TOstrelUserInterface* item) const;

  // Insert at the end (in front) / at 0 (behind everything).
  void InsertFront(TOstrelUserInterface* item) { Insert(Count(), item); }
  void InsertBack(TOstrelUserInterface* item) { Insert(0, item); }
  // Inserts at `index` clamped to 0..Count; an item without KeepInFront never goes above one
  // with it. An item already in another list is inserted with a warning (category "UI").
  // Raises EInvalidArgument for null and for an item that is this list's element or one of
  // its ancestors (the tree would become a loop).
  void Insert(int64_t index, TOstrelUserInterface* item);
  // Removes the first occurrence.
  void Remove(TOstrelUserInterface* item);
  void Clear();
  // Replaces the items by those of `source`.
  void Assign(const TChildrenControls& source);

  TOstrelUserInterface* Parent() const { return FParent; }
  TOstrelContainer* Container() const { return FContainer; }
  // Detaches every item (index 0 first) from the old container and attaches it to the new one.
  void SetContainer(TOstrelContainer* value);

  // Increment / decrement DisableContextOpenClose of every current item.
  void BeginDisableContextOpenClose();
  void EndDisableContextOpenClose();

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  class TWatcher;
  friend class TWatcher;
  void Added(TOstrelUserInterface* item);
  void Removed(TOstrelUserInterface* item);
  void Changed(TOstrelUserInterface* item);
  void Attach(TOstrelUserInterface* item);
  void Detach(TOstrelUserInterface* item);
  // An item is being freed: drops every occurrence without touching the item.
  void ItemFreed(TComponent* item);

  TOstrelUserInterface* FParent;
  TOstrelContainer* FContainer;
  std::vector<TOstrelUserInterface*> FItems;
  std::unique_ptr<TWatcher> FWatcher;
};

// ---------------------------------------------------------------------------------------------
// Global hooks

// The main container, through a provider the application object installs (null: none).
using TMainContainerProvider = TOstrelContainer* (*)();
void SetMainContainerProvider(TMainContainerProvider provider);
TOstrelContainer* GetMainContainer();

// The default theme of elements without CustomTheme, when a provider is installed (it must
// return a TOstrelTheme); without one the global Theme.
using TDefaultThemeProvider = TOstrelComponent* (*)();
void SetDefaultThemeProvider(TDefaultThemeProvider provider);

// Drawing needs OpenGL; the OpenGL layer installs these. Without them nothing is drawn.
struct TUIRenderHooks {
  // Renders one element and its subtree (culling, border, clipping, Render, the children,
  // RenderOverChildren).
  void (*RenderControl)(TOstrelUserInterface& element, const TRectangle& viewportRect) = nullptr;
  // Prepares 2D drawing in the viewport.
  void (*RenderControlPrepare)(const TRectangle& viewportRect) = nullptr;
  // Clears the colour buffer of the container's surface.
  void (*ClearBackground)(TOstrelContainer& container, const TOstrelColor& color) = nullptr;
};
TUIRenderHooks& UIRenderHooks();
// Through the hooks; nothing without them.
void RenderControl(TOstrelUserInterface& element, const TRectangle& viewportRect);
void RenderControlPrepare(const TRectangle& viewportRect);

// Fills the published-property table of TOstrelUserInterface (Cursor, the events, Exists,
// Left, Bottom, the sizes, fractions, auto-size, anchors, Culling, ClipChildren, Border,
// CustomTheme, BorderColorPersistent). Idempotent; the first element's construction calls it.
// Left is stored when it is not 0, so design files keep the position.
void RegisterOstrelUIControlsProperties();

// Module state: initialisation registers the published properties and TOstrelUserInterface
// as the serialisable class "Empty Rectangle" and creates the global themes; finalisation
// removes the installed providers and hooks and frees the themes.
void InitializeOstrelUIControls();
void FinalizeOstrelUIControls();

}  // namespace ostrel
