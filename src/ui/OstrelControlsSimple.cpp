/*
 * Implements small stock controls that draw a rectangle, an ellipse or a theme image, fire an
 * event on a countdown, load a nested design, or pack children into a row or column. Setters store
 * a value and report it through VisibleChange, and Render reads the stored state later. Packed
 * groups keep a flag that changes clear; the next size query or BeforeRender then runs the
 * subclass's DoPack, which anchors the children and returns unscaled sizes. Designs share one
 * stack of URLs that stops endless nesting. The registration at the end publishes names and
 * defaults that have to agree with the classes.
 */
#include "ui/OstrelControlsSimple.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "base/OstrelLog.h"
#include "files/OstrelUriUtils.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelGLUtils.h"
#include "ui/OstrelComponentSerialize.h"

namespace ostrel {

namespace {

using Ch = TOstrelUserInterfaceChange;
// The choice between these two matters to TOstrelPackedGroup: its VisibleChange drops the packing
// on chRectangle but not on chRender. A setter that can alter a size or position has to pass
// RectangleChange.
const TOstrelUserInterfaceChanges RenderChange{Ch::chRender};
const TOstrelUserInterfaceChanges RectangleChange{Ch::chRectangle};

// Prefers the control's own theme. When that is null or not a TOstrelTheme, the cast gives null
// and the global theme is used. That one may be null too, so callers test the result before
// drawing.
TOstrelTheme* ThemeOf(const TOstrelUserInterface& c) {
  if (auto* t = dynamic_cast<TOstrelTheme*>(c.Theme())) return t;
  return ostrel::Theme();
}

// Exact comparison of the four components, without a tolerance. A NaN component equals nothing, so
// a colour holding one counts as changed each time it is set.
bool SameColor(const TOstrelColor& a, const TOstrelColor& b) {
  for (int i = 0; i < 4; ++i)
    if (!(a.Data[i] == b.Data[i])) return false;
  return true;
}

// Wraps a colour as an object with a getter, a setter and a default. Writes through it go to the
// control's own setter, so they report a change just as direct calls do. The callers' lambdas
// capture a raw this, which works because the control itself holds the result in a unique_ptr.
template <class G, class S>
std::unique_ptr<TOstrelColorPersistent> BindColorFn(G get, S set, const TOstrelColor& def) {
  auto p = std::make_unique<TOstrelColorPersistent>();
  p->GetValueHandler = TMethod<TOstrelColor()>::Make(std::move(get));
  p->SetValueHandler = TMethod<void(const TOstrelColor&)>::Make(std::move(set));
  // The callers pass the field while it still has its initial value, so that value becomes the
  // default.
  p->DefaultValue = def;
  return p;
}

// Puts the line break before a sentence only when text is already there, so a reason from the base
// class and those added here each get a line.
void AppendReason(std::string& reason, const char* sentence) {
  if (!reason.empty()) reason += "\r\n";
  reason += sentence;
}

// URLs of the designs being loaded, outermost first.
std::vector<std::string>& DesignsLoading() {
  // One list serves every TOstrelDesign. A design inside a design sets its URL while the outer
  // load is still running, so it finds its ancestors here. The plain static relies on main-thread
  // use.
  static std::vector<std::string> list;
  return list;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TOstrelRectangleControl

TOstrelRectangleControl::TOstrelRectangleControl(TComponent* owner) : TOstrelUserInterface(owner) {
  FColorPersistent = BindColorFn([this] { return FColor; }, [this](const TOstrelColor& c) { SetColor(c); }, FColor);
}

void TOstrelRectangleControl::SetColor(const TOstrelColor& value) {
  if (!SameColor(FColor, value)) { FColor = value; VisibleChange(RenderChange); }
}

TPropertySections TOstrelRectangleControl::PropertySections(const std::string& name) const {
  // The name has to match the string used in RegisterControlsSimpleProperties; any other name goes
  // to the base class.
  if (name == "ColorPersistent") return {TPropertySection::psBasic};
  return TOstrelUserInterface::PropertySections(name);
}

bool TOstrelRectangleControl::Press(const TInputPressRelease& event) {
  // The base class runs first, even when InterceptInput is set, so its own handling still happens;
  // the flag can only turn an unhandled event into a handled one.
  return TOstrelUserInterface::Press(event) || InterceptInput;
}
bool TOstrelRectangleControl::Release(const TInputPressRelease& event) {
  return TOstrelUserInterface::Release(event) || InterceptInput;
}
bool TOstrelRectangleControl::Motion(const TInputMotion& event) {
  return TOstrelUserInterface::Motion(event) || InterceptInput;
}

void TOstrelRectangleControl::Render() {
  TOstrelUserInterface::Render();
  if (UseTheme) {
    // With UseTheme set and no theme available nothing is drawn; there is no fallback to the plain
    // rectangle.
    if (TOstrelTheme* t = ThemeOf(*this)) t->DrawColored(RenderRect(), ThemeImage, UIScale(), FColor);
  } else {
    DrawRectangle(RenderRect(), FColor);
  }
}

// ---------------------------------------------------------------------------------------------
// TOstrelShape

TOstrelShape::TOstrelShape(TComponent* owner) : TOstrelUserInterface(owner) {
  FColorPersistent = BindColorFn([this] { return FColor; }, [this](const TOstrelColor& c) { SetColor(c); }, FColor);
  FOutlineColorPersistent = BindColorFn([this] { return FOutlineColor; },
                                        [this](const TOstrelColor& c) { SetOutlineColor(c); }, FOutlineColor);
}

void TOstrelShape::SetFilled(bool value) {
  if (FFilled != value) { FFilled = value; VisibleChange(RenderChange); }
}
void TOstrelShape::SetOutline(bool value) {
  if (FOutline != value) { FOutline = value; VisibleChange(RenderChange); }
}
void TOstrelShape::SetOutlineThick(bool value) {
  if (FOutlineThick != value) { FOutlineThick = value; VisibleChange(RenderChange); }
}
void TOstrelShape::SetColor(const TOstrelColor& value) {
  if (!SameColor(FColor, value)) { FColor = value; VisibleChange(RenderChange); }
}
void TOstrelShape::SetOutlineColor(const TOstrelColor& value) {
  if (!SameColor(FOutlineColor, value)) { FOutlineColor = value; VisibleChange(RenderChange); }
}
void TOstrelShape::SetOutlineWidth(float value) {
  if (FOutlineWidth != value) { FOutlineWidth = value; VisibleChange(RenderChange); }
}
void TOstrelShape::SetShapeType(TShapeType value) {
  if (FShapeType != value) { FShapeType = value; VisibleChange(RenderChange); }
}

// Splits a whole-pixel width so that outer - inner equals it, with the odd pixel going outside.
// Width 3 gives inner -1 and outer 2; width 4 gives -2 and 2; width 1 gives 0 and 1.
void TOstrelShape::ThickOutlineOffsets(float width, float& inner, float& outer) {
  // NaN and infinity become 0, and the clamp below bounds the rest, because converting a double
  // that does not fit to an integer is undefined.
  const double rounded = std::isfinite(width) ? std::nearbyint(static_cast<double>(width)) : 0.0;
  const int64_t w = static_cast<int64_t>(std::clamp(rounded, -1e9, 1e9));
  const int64_t in = -(w / 2);
  inner = static_cast<float>(in);
  outer = static_cast<float>(w + in);
}

TPropertySections TOstrelShape::PropertySections(const std::string& name) const {
  if (name == "ColorPersistent" || name == "ShapeType") return {TPropertySection::psBasic};
  return TOstrelUserInterface::PropertySections(name);
}

void TOstrelShape::Render() {
  TOstrelUserInterface::Render();
  const TFloatRectangle r = RenderRect();
  const float s = UIScale();
  const TVector2 middle = r.Center();
  const float rx = r.Width / 2, ry = r.Height / 2;
  // The thick style needs a fill as well; without Filled, OutlineThick has no effect and the line
  // outline below is used.
  if (FFilled && FOutline && FOutlineThick) {
    float inner, outer;
    // The width is scaled before it is rounded, so the band covers whole final pixels at any UI
    // scale.
    ThickOutlineOffsets(s * FOutlineWidth, inner, outer);
    if (FShapeType == TShapeType::stRectangle) {
      // The larger shape in the outline colour goes first and the fill covers its middle, leaving
      // the band visible. Swapping the two calls would hide the fill.
      DrawRectangle(r.Grow(outer), FOutlineColor);
      DrawRectangle(r.Grow(inner), FColor);
    } else {
      DrawCircle(middle, rx + outer, ry + outer, FOutlineColor, 32);
      DrawCircle(middle, rx + inner, ry + inner, FColor, 32);
    }
    return;
  }
  if (FFilled) {
    if (FShapeType == TShapeType::stRectangle) DrawRectangle(r, FColor);
    else DrawCircle(middle, rx, ry, FColor, 32);
  }
  // Drawn after the fill so that the line lies on top of it.
  if (FOutline) {
    if (FShapeType == TShapeType::stRectangle) DrawRectangleOutline(r, FOutlineColor, s * FOutlineWidth);
    else DrawCircleOutline(middle, rx, ry, FOutlineColor, s * FOutlineWidth, 32);
  }
}

// ---------------------------------------------------------------------------------------------
// TOstrelCrosshair

TOstrelCrosshair::TOstrelCrosshair(TComponent* owner) : TOstrelUserInterface(owner) {
  // These anchors are repeated as property defaults in RegisterControlsSimpleProperties; change
  // both together.
  Anchor(THorizontalPosition::hpMiddle);
  AnchorVertical(TVerticalPosition::vpMiddle);
}

void TOstrelCrosshair::SetShape(TOstrelCrosshairShape value) {
  FShape = value;
  // A rectangle change rather than a render change, because the other shape uses another theme
  // image, whose size PreferredSize reports.
  VisibleChange(RectangleChange);
}

TThemeImage TOstrelCrosshair::Image() const {
  return FShape == TOstrelCrosshairShape::csCrossRect ? TThemeImage::tiCrosshair2 : TThemeImage::tiCrosshair1;
}

// Takes the size of the theme image times the UI scale: an image 32 pixels wide at scale 1.5 asks
// for 48. Without a theme the base class's size stays.
void TOstrelCrosshair::PreferredSize(float& preferredWidth, float& preferredHeight) {
  TOstrelUserInterface::PreferredSize(preferredWidth, preferredHeight);
  if (TOstrelTheme* t = ThemeOf(*this)) {
    const TOstrelImagePersistent& image = t->ImagePersistent(Image());
    preferredWidth = UIScale() * static_cast<float>(image.Width());
    preferredHeight = UIScale() * static_cast<float>(image.Height());
  }
}

void TOstrelCrosshair::Render() {
  TOstrelUserInterface::Render();
  if (TOstrelTheme* t = ThemeOf(*this)) t->Draw(RenderRect(), Image(), UIScale());
}

// ---------------------------------------------------------------------------------------------
// TOstrelTimer

TOstrelTimer::TOstrelTimer(TComponent* owner) : TOstrelUserInterface(owner) {}

void TOstrelTimer::DoTimer() {
  if (OnTimer) OnTimer(this);
}

void TOstrelTimer::SetIntervalSeconds(double value) {
  // Setting the same value again leaves a running countdown alone. A new value starts a full
  // interval, so a positive one first fires after that much time has passed.
  if (FIntervalSeconds != value) {
    FIntervalSeconds = value;
    FTimeLeft = value;
  }
}

TPropertySections TOstrelTimer::PropertySections(const std::string& name) const {
  if (name == "IntervalSeconds" || name == "CounteractDelays") return {TPropertySection::psBasic};
  return TOstrelUserInterface::PropertySections(name);
}

void TOstrelTimer::Update(float secondsPassed, bool& handleInput) {
  TOstrelUserInterface::Update(secondsPassed, handleInput);
  // A non-positive (or NaN) interval fires once per update.
  if (!(FIntervalSeconds > 0)) {
    DoTimer();
    return;
  }
  // The timer fires only once the time left drops below 0; at exactly 0 it waits for the next
  // update.
  FTimeLeft -= secondsPassed;
  // Catching up keeps the overshoot. With interval 1, 0.5 left and an update of 3 seconds, the
  // time left is -2.5, so it fires three times and ends at 0.5.
  if (FCounteractDelays) {
    // A huge delay is not caught up beyond what one update can sensibly fire.
    const double behind = -FTimeLeft / FIntervalSeconds;
    // Limits one update to about 1000 calls. The extra half interval keeps the count away from a
    // rounding edge: with interval 0.1 the time left becomes -99.95, and 1000 steps bring it to
    // 0.05.
    if (behind > 1000) FTimeLeft = -FIntervalSeconds * 1000 + FIntervalSeconds / 2;
    while (FTimeLeft < 0) {
      // The time is added before the call, so a handler that sets a new interval keeps the
      // countdown which SetIntervalSeconds has just started.
      FTimeLeft += FIntervalSeconds;
      DoTimer();
    }
  } else if (FTimeLeft < 0) {
    // Without catching up, a late update fires once and the overshoot is dropped, so the next call
    // comes at least a full interval later. As above, the countdown is reset before the handler
    // runs.
    FTimeLeft = FIntervalSeconds;
    DoTimer();
  }
}

// ---------------------------------------------------------------------------------------------
// TOstrelDesign

TOstrelDesign::TOstrelDesign(TComponent* owner) : TOstrelUserInterface(owner) {
  // The observer is created with this control as its owner, so there is no delete for it here. It
  // reports when the loaded root is freed by other code.
  FDesignObserver = new TFreeNotificationObserver(this);
  FDesignObserver->SetSubComponent(true);
  FDesignObserver->OnFreeNotification = MakeMethod(this, &TOstrelDesign::RootFreed);
}

TOstrelDesign::~TOstrelDesign() {
  // The owned root is freed after this destructor; it must not call back.
  FDesignObserver->OnFreeNotification = nullptr;
  FDesignObserver->SetObserved(nullptr);
}

// Keeps DesignRoot from dangling when other code frees the root. FURL stays as it was, so setting
// the same URL again does not reload, and Stretch goes back to FStretch.
void TOstrelDesign::RootFreed(TFreeNotificationObserver*) { FDesignRoot = nullptr; }

bool TOstrelDesign::Stretch() const { return FDesignRoot ? FDesignRoot->FullSize() : FStretch; }

// While a root is loaded only the root gets the value; SetURL copies it back to FStretch before it
// replaces the root. Setting Stretch before or after a URL that loads therefore gives the same
// result.
void TOstrelDesign::SetStretch(bool value) {
  if (FDesignRoot) FDesignRoot->SetFullSize(value);
  else FStretch = value;
}

void TOstrelDesign::SetURL(const std::string& value) {
  // FURL is kept even when a load fails, so repeating the same URL does not try again. To reload a
  // design, set an empty URL first.
  if (value == FURL) return;
  if (FDesignRoot) {
    FStretch = FDesignRoot->FullSize();
    TOstrelUserInterface* root = FDesignRoot;
    // Observation ends and the pointer is cleared before the delete, so RootFreed is not called
    // for a root freed here and nothing can reach it through DesignRoot while it is being
    // destroyed.
    FDesignObserver->SetObserved(nullptr);
    FDesignRoot = nullptr;
    delete root;
  }
  FURL = value;
  if (FURL.empty()) return;
  std::vector<std::string>& loading = DesignsLoading();
  try {
    const std::string absolute = AbsoluteUrl(FURL);
    // With 16 designs already loading, the 17th is refused. This also stops chains in which every
    // URL is different.
    if (loading.size() >= static_cast<size_t>(MaxDesignReferenceNesting))
      throw EInvalidComponentFile(Format("Designs nested deeper than %d levels", MaxDesignReferenceNesting));
    // Absolute URLs are compared, so two relative spellings of one design still match. If A holds
    // B and B holds A, the inner control for A throws here, logs the warning and stays empty,
    // while the outer loads go on.
    if (std::find(loading.begin(), loading.end(), absolute) != loading.end())
      throw EInvalidComponentFile("The design includes itself");
    loading.push_back(absolute);
    TOstrelUserInterface* root = nullptr;
    try {
      // Nested TOstrelDesign controls can enter SetURL during this call, which is why the URL has
      // to be on the stack already.
      root = UserInterfaceLoad(FURL, this);
    } catch (...) {
      // The entry has to go on failure as well; left behind, it would make later loads of this
      // design look recursive and use up a nesting level.
      loading.pop_back();
      throw;
    }
    loading.pop_back();
    root->SetTransient();
    // The remembered value replaces whatever FullSize the design file gave its root.
    root->SetFullSize(FStretch);
    FDesignRoot = root;
    FDesignObserver->SetObserved(root);
    InsertFront(root);
  } catch (const Exception& e) {
    // The failure ends here, so a broken inner design does not abort the load around it.
    // Exceptions of types not derived from Exception still pass through.
    LogWarning("TOstrelDesign", Format("Failed to load design \"%s\": %s", UrlForDisplay(FURL), e.Message()));
  }
}

TPropertySections TOstrelDesign::PropertySections(const std::string& name) const {
  if (name == "URL" || name == "Stretch") return {TPropertySection::psBasic};
  return TOstrelUserInterface::PropertySections(name);
}

// ---------------------------------------------------------------------------------------------
// Packed groups

TOstrelPackedGroup::TOstrelPackedGroup(TComponent* owner) : TOstrelUserInterface(owner) {
  FFrameColorPersistent = BindColorFn([this] { return FFrameColor; },
                                      [this](const TOstrelColor& c) { SetFrameColor(c); }, FFrameColor);
}

TOstrelPackedGroup::~TOstrelPackedGroup() = default;

void TOstrelPackedGroup::SetFrame(bool value) {
  if (FFrame != value) { FFrame = value; VisibleChange(RenderChange); }
}
void TOstrelPackedGroup::SetFrameColor(const TOstrelColor& value) {
  if (!SameColor(FFrameColor, value)) { FFrameColor = value; VisibleChange(RenderChange); }
}
void TOstrelPackedGroup::SetPadding(float value) {
  if (FPadding != value) { FPadding = value; VisibleChange(RectangleChange); }
}
void TOstrelPackedGroup::SetSpacing(float value) {
  if (FSpacing != value) { FSpacing = value; VisibleChange(RectangleChange); }
}
void TOstrelPackedGroup::SetAutoSizeWidth(bool value) {
  if (FAutoSizeWidth != value) { FAutoSizeWidth = value; VisibleChange(RectangleChange); }
}
void TOstrelPackedGroup::SetAutoSizeHeight(bool value) {
  if (FAutoSizeHeight != value) { FAutoSizeHeight = value; VisibleChange(RectangleChange); }
}

// The flag is set before DoPack for two reasons. A call that comes back here while children are
// measured returns at once and sees the previous sizes. And a change reported during packing can
// clear the flag again, which setting it afterwards would undo.
void TOstrelPackedGroup::PackIfNeeded() {
  if (FPacked) return;
  FPacked = true;
  DoPack(FPackedWidth, FPackedHeight);
}

TPropertySections TOstrelPackedGroup::PropertySections(const std::string& name) const {
  if (name == "Spacing") return {TPropertySection::psBasic, TPropertySection::psLayout};
  return TOstrelUserInterface::PropertySections(name);
}

void TOstrelPackedGroup::PreferredSize(float& preferredWidth, float& preferredHeight) {
  TOstrelUserInterface::PreferredSize(preferredWidth, preferredHeight);
  PackIfNeeded();
  // The packed sizes are unscaled, so the UI scale is applied here. An axis with auto-sizing off
  // keeps the base class's size, though the children are still packed along it.
  if (FAutoSizeWidth) preferredWidth = UIScale() * FPackedWidth;
  if (FAutoSizeHeight) preferredHeight = UIScale() * FPackedHeight;
}

// The single place where changes to children, padding or spacing invalidate the packing. It only
// clears the flag; the work waits for PackIfNeeded, so many changes in a row cost one packing.
void TOstrelPackedGroup::VisibleChange(TOstrelUserInterfaceChanges changes, bool changeInitiatedByChildren) {
  TOstrelUserInterface::VisibleChange(changes, changeInitiatedByChildren);
  if (changes.Contains(Ch::chRectangle) || changes.Contains(Ch::chChildren) ||
      changes.Contains(Ch::chChildrenExists))
    FPacked = false;
}

void TOstrelPackedGroup::BeforeRender() {
  TOstrelUserInterface::BeforeRender();
  // Sizes may not have been queried since the last change, so this makes sure the children are in
  // place before they are drawn.
  PackIfNeeded();
}

void TOstrelPackedGroup::Render() {
  TOstrelUserInterface::Render();
  if (FFrame)
    if (TOstrelTheme* t = ThemeOf(*this)) t->DrawColored(RenderRect(), TThemeImage::tiGroup, UIScale(), FFrameColor);
}

void TOstrelPackedGroup::EditorAllowResize(bool& resizeWidth, bool& resizeHeight, std::string& reason) {
  TOstrelUserInterface::EditorAllowResize(resizeWidth, resizeHeight, reason);
  // Flags are only turned off, so a refusal already given by the base class stands.
  if (FAutoSizeWidth) {
    resizeWidth = false;
    AppendReason(reason, "Turn off \"TOstrelPackedGroup.AutoSizeWidth\" to change width.");
  }
  if (FAutoSizeHeight) {
    resizeHeight = false;
    AppendReason(reason, "Turn off \"TOstrelPackedGroup.AutoSizeHeight\" to change height.");
  }
}

TOstrelHorizontalGroup::TOstrelHorizontalGroup(TComponent* owner) : TOstrelPackedGroup(owner) {}

void TOstrelHorizontalGroup::SetAlignment(TVerticalPosition value) {
  // Clears the packing directly and reports no VisibleChange; the new placement appears at the
  // next size query or BeforeRender.
  if (FAlignment != value) { FAlignment = value; Unpack(); }
}
void TOstrelHorizontalGroup::SetLeftToRight(bool value) {
  if (FLeftToRight != value) { FLeftToRight = value; Unpack(); }
}

TPropertySections TOstrelHorizontalGroup::PropertySections(const std::string& name) const {
  if (name == "Alignment") return {TPropertySection::psBasic, TPropertySection::psLayout};
  return TOstrelPackedGroup::PropertySections(name);
}

// Walks the children in order with w as the offset of the next one. With padding 10, spacing 5 and
// widths 30 and 20, the offsets are 10 and 45, w ends at 70 and the packed width is 70 - 5 + 10 =
// 75. Both anchors of each existing child are overwritten, so anchors set by hand last only until
// the next packing.
void TOstrelHorizontalGroup::DoPack(float& packedWidth, float& packedHeight) {
  float w = Padding(), h = 0;
  for (int64_t i = 0; i < ControlsCount(); ++i) {
    TOstrelUserInterface* child = Controls(i);
    // A child that does not exist takes neither room nor spacing and keeps its old anchors.
    if (!child->Exists()) continue;
    if (FLeftToRight) child->Anchor(THorizontalPosition::hpLeft, w);
    else child->Anchor(THorizontalPosition::hpRight, -w);
    // Padding moves the child inward from the edge it is aligned to: up from the bottom, down from
    // the top, and not at all when centred.
    const float delta = FAlignment == TVerticalPosition::vpBottom ? Padding()
                        : FAlignment == TVerticalPosition::vpTop  ? -Padding()
                                                                  : 0;
    child->AnchorVertical(FAlignment, delta);
    w += child->EffectiveWidth() + Spacing();
    h = std::max(h, child->EffectiveHeight());
  }
  // Each child added a Spacing after itself, so the last one is taken off before the closing
  // padding.
  packedWidth = w - Spacing() + Padding();
  packedHeight = h + 2 * Padding();
}

TOstrelVerticalGroup::TOstrelVerticalGroup(TComponent* owner) : TOstrelPackedGroup(owner) {}

void TOstrelVerticalGroup::SetAlignment(THorizontalPosition value) {
  if (FAlignment != value) { FAlignment = value; Unpack(); }
}
void TOstrelVerticalGroup::SetTopToBottom(bool value) {
  if (FTopToBottom != value) { FTopToBottom = value; Unpack(); }
}

TPropertySections TOstrelVerticalGroup::PropertySections(const std::string& name) const {
  if (name == "Alignment") return {TPropertySection::psBasic, TPropertySection::psLayout};
  return TOstrelPackedGroup::PropertySections(name);
}

// The column version, with h as the running offset. With padding 10, spacing 5 and heights 40 and
// 25, the offsets are 10 and 55, h ends at 85 and the packed height is 85 - 5 + 10 = 90.
void TOstrelVerticalGroup::DoPack(float& packedWidth, float& packedHeight) {
  float w = 0, h = Padding();
  for (int64_t i = 0; i < ControlsCount(); ++i) {
    TOstrelUserInterface* child = Controls(i);
    if (!child->Exists()) continue;
    const float delta = FAlignment == THorizontalPosition::hpLeft    ? Padding()
                        : FAlignment == THorizontalPosition::hpRight ? -Padding()
                                                                     : 0;
    child->Anchor(FAlignment, delta);
    // The vertical axis points up, so going down from the top edge needs a negative offset.
    if (FTopToBottom) child->AnchorVertical(TVerticalPosition::vpTop, -h);
    else child->AnchorVertical(TVerticalPosition::vpBottom, h);
    w = std::max(w, child->EffectiveWidth());
    h += child->EffectiveHeight() + Spacing();
  }
  packedWidth = w + 2 * Padding();
  packedHeight = h - Spacing() + Padding();
}

// ---------------------------------------------------------------------------------------------
// Published properties

namespace {

using K = TPropertyKind;

// Without def the property is registered with no default. Enumeration defaults are passed as
// int64_t ordinals, and names has to list the values in declaration order.
void Publish(const TClassInfo& c, TPropertyInfo p, std::optional<TPropertyValue> def = std::nullopt,
             std::vector<std::string> names = {}) {
  if (def) {
    p.HasDefault = true;
    p.Default = *def;
  }
  p.EnumNames = std::move(names);
  RegisterProperty(c, std::move(p));
}

template <class C>
void PublishColor(const std::string& name, TOstrelColorPersistent& (C::*get)() const) {
  TPropertyInfo p = PublishedProperty(name, K::pkObject, get);
  p.ObjectClass = &TOstrelColorPersistent::StaticClass();
  RegisterProperty(C::StaticClass(), std::move(p));
}

}  // namespace

void RegisterControlsSimpleProperties() {
  // The position in each list is the ordinal that the defaults below refer to, so 1 means the
  // middle in both.
  const std::vector<std::string> horizontal{"hpLeft", "hpMiddle", "hpRight"};
  const std::vector<std::string> vertical{"vpBottom", "vpMiddle", "vpTop"};
  PublishColor<TOstrelRectangleControl>("ColorPersistent", &TOstrelRectangleControl::ColorPersistent);
  {
    using C = TOstrelShape;
    const TClassInfo& c = C::StaticClass();
    Publish(c, PublishedProperty("ShapeType", K::pkEnumeration, &C::ShapeType, &C::SetShapeType), int64_t(0),
            {"stRectangle", "stCircle"});
    // The defaults given here repeat the field initialisers in the class; a change to one needs
    // the same change to the other.
    Publish(c, PublishedProperty("Filled", K::pkBoolean, &C::Filled, &C::SetFilled), true);
    Publish(c, PublishedProperty("Outline", K::pkBoolean, &C::Outline, &C::SetOutline), false);
    PublishColor<C>("ColorPersistent", &C::ColorPersistent);
    PublishColor<C>("OutlineColorPersistent", &C::OutlineColorPersistent);
  }
  {
    using C = TOstrelCrosshair;
    const TClassInfo& c = C::StaticClass();
    TPropertyInfo shape = PublishedProperty("Shape", K::pkEnumeration, &C::Shape, &C::SetShape);
    Publish(c, std::move(shape), int64_t(0), {"csCross", "csCrossRect"});
    // These properties are inherited, so only their defaults are replaced, to match the centred
    // anchors set by the constructor.
    RedeclarePropertyDefault(c, "HorizontalAnchorSelf", int64_t(1));
    RedeclarePropertyDefault(c, "HorizontalAnchorParent", int64_t(1));
    RedeclarePropertyDefault(c, "VerticalAnchorSelf", int64_t(1));
    RedeclarePropertyDefault(c, "VerticalAnchorParent", int64_t(1));
  }
  {
    using C = TOstrelTimer;
    const TClassInfo& c = C::StaticClass();
    Publish(c, PublishedProperty("IntervalSeconds", K::pkFloat, &C::IntervalSeconds, &C::SetIntervalSeconds), 0.0);
    // OnTimer is a public field without accessors, so its entry is built by hand. Get reports only
    // whether a handler is assigned, not which one.
    TPropertyInfo onTimer;
    onTimer.Name = "OnTimer";
    onTimer.Kind = K::pkMethod;
    onTimer.Get = [](const TObject& o) -> TPropertyValue { return static_cast<const C&>(o).OnTimer.Assigned(); };
    RegisterProperty(c, std::move(onTimer));
    Publish(c, PublishedProperty("CounteractDelays", K::pkBoolean, &C::CounteractDelays, &C::SetCounteractDelays),
            false);
  }
  {
    using C = TOstrelDesign;
    const TClassInfo& c = C::StaticClass();
    Publish(c, PublishedProperty("URL", K::pkString, &C::URL, &C::SetURL), std::string());
    Publish(c, PublishedProperty("Stretch", K::pkBoolean, &C::Stretch, &C::SetStretch), true);
  }
  {
    using C = TOstrelPackedGroup;
    const TClassInfo& c = C::StaticClass();
    Publish(c, PublishedProperty("Frame", K::pkBoolean, &C::Frame, &C::SetFrame), false);
    Publish(c, PublishedProperty("Padding", K::pkFloat, &C::Padding, &C::SetPadding), 0.0);
    Publish(c, PublishedProperty("Spacing", K::pkFloat, &C::Spacing, &C::SetSpacing), 0.0);
    Publish(c, PublishedProperty("AutoSizeWidth", K::pkBoolean, &C::AutoSizeWidth, &C::SetAutoSizeWidth), true);
    Publish(c, PublishedProperty("AutoSizeHeight", K::pkBoolean, &C::AutoSizeHeight, &C::SetAutoSizeHeight), true);
    PublishColor<C>("FrameColorPersistent", &C::FrameColorPersistent);
  }
  {
    using C = TOstrelHorizontalGroup;
    const TClassInfo& c = C::StaticClass();
    // Ordinal 1 is vpMiddle, while the vertical group below starts at 0, hpLeft; both match the
    // initial FAlignment of their class.
    Publish(c, PublishedProperty("Alignment", K::pkEnumeration, &C::Alignment, &C::SetAlignment), int64_t(1), vertical);
    Publish(c, PublishedProperty("LeftToRight", K::pkBoolean, &C::LeftToRight, &C::SetLeftToRight), true);
  }
  {
    using C = TOstrelVerticalGroup;
    const TClassInfo& c = C::StaticClass();
    Publish(c, PublishedProperty("Alignment", K::pkEnumeration, &C::Alignment, &C::SetAlignment), int64_t(0),
            horizontal);
    Publish(c, PublishedProperty("TopToBottom", K::pkBoolean, &C::TopToBottom, &C::SetTopToBottom), true);
  }
}

}  // namespace ostrel
