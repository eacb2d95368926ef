/*
 * Implements the standard widgets of the user interface (labels, buttons, images, edit boxes,
 * checkboxes, switches, sliders, a progress bar) together with the shared clipboard and the
 * default font. Labels, buttons, edits, sliders and the progress bar build on one font-aware base,
 * which finds the font to draw with and calls FontChanged when it changes. A typical setter
 * compares, stores and reports a VisibleChange; PreferredSize then measures from the same fields
 * that Render draws from. Input handlers let the base class try the event first and return whether
 * it was consumed. InitializeOstrelControls registers properties and classes, and
 * FinalizeOstrelControls releases the shared font and clipboard.
 */
#include "ui/OstrelControls.h"
#include "ui/OstrelControlsTouch.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "base/OstrelLog.h"
#include "base/OstrelMessaging.h"
#include "base/OstrelUnicode.h"
#include "base/OstrelUtils.h"
#include "base/OstrelProgress.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelControlsScroll.h"
#include "ui/OstrelControlsSimple.h"
#include "ui/OstrelFonts.h"
#include "ui/OstrelRichText.h"
#include "ui/texturefonts/OstrelTextureFont_DjvSans_20.h"
#include "ui/OstrelUIContainer.h"

namespace ostrel {

namespace {

using Ch = TOstrelUserInterfaceChange;
// For values that alter the picture only; RectangleChange below is for values that feed the size.
// The choice matters most in TOstrelButton, whose VisibleChange drops the measured size on a
// rectangle change but keeps it on a render change.
const TOstrelUserInterfaceChanges RenderChange{Ch::chRender};
const TOstrelUserInterfaceChanges RectangleChange{Ch::chRectangle};

const TOstrelColor OpaqueWhite{1, 1, 1, 1};

// The theme an element draws with: its own, else the global one (null before themes exist).
TOstrelTheme* ThemeOf(const TOstrelUserInterface& c) {
  if (auto* t = dynamic_cast<TOstrelTheme*>(c.Theme())) return t;
  return ostrel::Theme();
}

void ThemeDraw(const TOstrelUserInterface& c, const TFloatRectangle& r, TThemeImage image, float scale,
               const TOstrelColor& color = OpaqueWhite) {
  if (TOstrelTheme* t = ThemeOf(c)) t->DrawColored(r, image, scale, color);
}

// Packs a getter, a setter and a default into one object, so that a colour can be published as an
// object property. Writes through it take the same path as the widget's setter. The handlers
// passed in this code capture the widget's this pointer, so the widget keeps the result in a
// member of its own and must outlive it.
std::unique_ptr<TOstrelColorPersistent> BindColor(TMethod<TOstrelColor()> get,
                                                  TMethod<void(const TOstrelColor&)> set,
                                                  const TOstrelColor& def) {
  auto p = std::make_unique<TOstrelColorPersistent>();
  p->GetValueHandler = std::move(get);
  p->SetValueHandler = std::move(set);
  p->DefaultValue = def;
  return p;
}

template <class G, class S>
std::unique_ptr<TOstrelColorPersistent> BindColorFn(G get, S set, const TOstrelColor& def) {
  return BindColor(TMethod<TOstrelColor()>::Make(std::move(get)),
                   TMethod<void(const TOstrelColor&)>::Make(std::move(set)), def);
}

// Compares exactly, with no tolerance. A NaN component equals nothing, so such a colour counts as
// changed each time it is set.
bool SameColor(const TOstrelColor& a, const TOstrelColor& b) {
  for (int i = 0; i < 4; ++i)
    if (!(a.Data[i] == b.Data[i])) return false;
  return true;
}

// Collects one sentence per line, so a class and its bases can each add their own ground for
// refusing a resize without overwriting the others.
void AppendReason(std::string& reason, const char* sentence) {
  if (!reason.empty()) reason += "\r\n";
  reason += sentence;
}

// The checkbox and the switch use this test in both Press and Release, so the inputs that start a
// toggle are the same ones that finish it.
bool IsToggleKey(const TInputPressRelease& e) {
  return e.IsMouseButton(TOstrelMouseButton::buttonLeft) || e.IsKey(TKey::keySpace) ||
         e.IsKey(TKey::keyEnter);
}

// Removes the last UTF-8 character (a truncated sequence counts as one byte).
void RemoveLastUTF8Character(std::string& s) {
  if (s.empty()) return;
  // Steps back over continuation bytes (binary 10xxxxxx) by at most three places, since a UTF-8
  // character has no more than four bytes. For the bytes 61 C3 A9, i goes from 2 to 1, the length
  // found is 2, and 1 + 2 equals the size, so C3 A9 goes and 61 stays.
  size_t i = s.size() - 1;
  size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  while (i > limit && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  // The character found must end exactly at the end of the string. A lead byte missing some of its
  // followers fails that test and falls to pop_back, so a non-empty string shrinks by at least one
  // byte whatever it holds.
  const int len = UTF8CharacterLength(s.data() + i, s.size() - i);
  if (len > 0 && i + static_cast<size_t>(len) == s.size()) s.erase(i);
  else s.pop_back();
}

// The characters of `s` that `allowed` lets in: a single byte when it is in the set, a whole
// multi-byte character when code 0 is (as typing decides); control characters and broken
// sequences never.
std::string FilterAllowed(std::string_view s, const TSetOfChars& allowed) {
  std::string r;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 32 && allowed.Contains(c)) r += static_cast<char>(c);
      ++i;
      continue;
    }
    const int len = UTF8CharacterLength(s.data() + i, s.size() - i);
    if (len > 1 && allowed.Contains(static_cast<unsigned char>(0))) r.append(s.substr(i, len));
    // A length of zero or less marks a broken sequence. Stepping one byte then keeps the loop
    // moving towards its end and lets decoding start again at the next byte.
    i += len > 0 ? static_cast<size_t>(len) : 1;
  }
  return r;
}

// Parses with '.' as the separator, also accepting ','.
bool ParseFloatText(const std::string& text, double& value) {
  // Both "1,5" and " 1.5 " give 1.5. The isfinite test turns down text that parses to infinity or
  // NaN, so callers need not guard their clamping against those.
  std::string t = Trim(text);
  std::replace(t.begin(), t.end(), ',', '.');
  return TryStrToFloat(t, value) && std::isfinite(value);
}

// --- Default UI font ---

class TDefaultUIFont : public TComponent {
public:
  // The font is created with this component as its owner, so deleting the holder is what frees it;
  // nothing else in this code deletes the font directly.
  TDefaultUIFont() : TComponent(nullptr) {
    Font = new TOstrelFont(this);
    Font->Load(TextureFont_DjvSans_20(), false, true);
  }
  TOstrelFont* Font;
};

TDefaultUIFont* DefaultUIFontHolder = nullptr;
// May point at the holder's own font or at one supplied through SetUIFont. Only the holder is
// deleted here, so a supplied font stays the caller's to free.
TOstrelAbstractFont* UIFontVariable = nullptr;

// Builds the holder on first use, so a program that sets its own font everywhere never loads the
// built-in one.
TDefaultUIFont& DefaultUIFont() {
  if (!DefaultUIFontHolder) DefaultUIFontHolder = new TDefaultUIFont();
  return *DefaultUIFontHolder;
}

TOstrelClipboard* ClipboardInstance = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Clipboard and UI font

TOstrelClipboard* Clipboard() {
  // Created on first use unless RegisterClipboard has put another implementation in place. After
  // RegisterClipboard(nullptr) the next call here creates a new default one.
  if (!ClipboardInstance) ClipboardInstance = new TOstrelClipboard();
  return ClipboardInstance;
}

void RegisterClipboard(TOstrelClipboard* value) {
  // The function takes ownership of the value and deletes the one it replaces. Without this test,
  // registering the current clipboard again would delete it and then keep the dangling pointer.
  if (value == ClipboardInstance) return;
  delete ClipboardInstance;
  ClipboardInstance = value;
}

TOstrelAbstractFont* UIFont() {
  // The result is remembered in UIFontVariable, so later calls return the same pointer, and
  // FinalizeOstrelControls can tell by comparing pointers whether the default font is in use.
  if (!UIFontVariable) UIFontVariable = DefaultUIFont().Font;
  return UIFontVariable;
}

// Takes no ownership. Passing null returns to the built-in font at the next UIFont call. Widgets
// get no message about the change; they notice it in TOstrelUserInterfaceFont::Render.
void SetUIFont(TOstrelAbstractFont* value) { UIFontVariable = value; }

// ---------------------------------------------------------------------------------------------
// TOstrelUserInterfaceFont

TOstrelUserInterfaceFont::TOstrelUserInterfaceFont(TComponent* owner) : TOstrelUserInterface(owner) {
  FOutlineColorPersistent = BindColorFn([this] { return FOutlineColor; },
                                        [this](const TOstrelColor& c) { SetOutlineColor(c); }, FOutlineColor);
}

TOstrelUserInterfaceFont::~TOstrelUserInterfaceFont() {
  // Undoes both subscriptions made in SetCustomFont. If either stayed, the font could later call
  // into a widget that is gone.
  if (FCustomFont) {
    RemoveFreeNotification(FCustomFont);
    FCustomFont->RemoveFontSizeChangeNotification(
        MakeMethod(this, &TOstrelUserInterfaceFont::FontSizeChangedEvent));
    FCustomFont = nullptr;
  }
  delete FTooltipLabel;
  FTooltipLabel = nullptr;
  delete FCustomizedFont;
  FCustomizedFont = nullptr;
}

void TOstrelUserInterfaceFont::FontSizeChangedEvent(TObject*) { FontChanged(); }

// Swaps the font and two subscriptions with it: one for the font being freed (handled in
// Notification) and one for its size changing. The old font is let go in full before the new one
// is stored, so at most one font is subscribed to at a time. The font itself is not owned.
void TOstrelUserInterfaceFont::SetCustomFont(TOstrelAbstractFont* value) {
  if (value == FCustomFont) return;
  const TNotifyEvent sizeEvent = MakeMethod(this, &TOstrelUserInterfaceFont::FontSizeChangedEvent);
  if (FCustomFont) {
    RemoveFreeNotification(FCustomFont);
    FCustomFont->RemoveFontSizeChangeNotification(sizeEvent);
    FCustomFont = nullptr;
  }
  FCustomFont = value;
  if (FCustomFont) {
    FreeNotification(FCustomFont);
    FCustomFont->AddFontSizeChangeNotification(sizeEvent);
  }
  // FontChanged leads derived classes to drop caches and report changes, which is pointless work
  // on a widget that is already being destroyed.
  if (!ComponentState().Contains(TComponentStateFlag::csDestroying)) FontChanged();
}

// Keeps FCustomFont from dangling. SetCustomFont asked for this notice through FreeNotification;
// once the pointer is cleared, SourceFont picks the next font in its order.
void TOstrelUserInterfaceFont::Notification(TComponent* c, TOperation operation) {
  TOstrelUserInterface::Notification(c, operation);
  if (operation == TOperation::opRemove && c == FCustomFont && c) {
    // The font is being freed: it is past calling.
    FCustomFont = nullptr;
    if (!ComponentState().Contains(TComponentStateFlag::csDestroying)) FontChanged();
  }
}

void TOstrelUserInterfaceFont::SetFontSize(float value) {
  if (FFontSize != value) { FFontSize = value; FontChanged(); }
}
void TOstrelUserInterfaceFont::SetFontScale(float value) {
  if (FFontScale != value) { FFontScale = value; FontChanged(); }
}
void TOstrelUserInterfaceFont::SetSmallFont(bool value) {
  if (FSmallFont != value) { FSmallFont = value; FontChanged(); }
}
void TOstrelUserInterfaceFont::SetOutline(uint32_t value) {
  if (FOutline != value) { FOutline = value; FontChanged(); }
}
void TOstrelUserInterfaceFont::SetOutlineHighQuality(bool value) {
  if (FOutlineHighQuality != value) { FOutlineHighQuality = value; FontChanged(); }
}
void TOstrelUserInterfaceFont::SetOutlineColor(const TOstrelColor& value) {
  if (!SameColor(FOutlineColor, value)) { FOutlineColor = value; FontChanged(); }
}

TOstrelAbstractFont* TOstrelUserInterfaceFont::SourceFont() const {
  // A font counts only if it is set, is of a class more specific than the abstract one, and
  // reports itself loaded. Anything else is passed over in favour of the next candidate.
  auto loaded = [](TOstrelAbstractFont* f) {
    return f && &f->ClassInfo() != &TOstrelAbstractFont::StaticClass() && f->FontLoaded();
  };
  // The order is custom font, then container default, then UIFont. The main container is asked
  // only when the widget has no container of its own; a container whose default font is not usable
  // leads straight to UIFont.
  if (loaded(FCustomFont)) return FCustomFont;
  if (TOstrelContainer* c = Container()) {
    if (loaded(c->DefaultFont())) return c->DefaultFont();
  } else if (TOstrelContainer* m = GetMainContainer()) {
    if (loaded(m->DefaultFont())) return m->DefaultFont();
  }
  return UIFont();
}

// Returns the source font itself when no size, scale or outline setting applies, and otherwise
// FCustomizedFont, a wrapper refilled on each call. The wrapper's address stays the same while its
// contents change, so callers that cache by pointer must also drop their cache in FontChanged, as
// TOstrelLabel does.
TOstrelAbstractFont* TOstrelUserInterfaceFont::Font() {
  TOstrelAbstractFont* source = SourceFont();
  const float s = UIScale();
  if (!source || (FFontSize == 0 && FFontScale == 1 && s == 1 && !FSmallFont && FOutline == 0))
    return source;
  if (!FCustomizedFont) FCustomizedFont = new TOstrelFontFamily(nullptr);
  // A FontSize of 0 means the size of the source font. The factors multiply: FontSize 20,
  // FontScale 1.5, UI scale 2 and the small font give 20 * 2 * 1.5 * 0.5 = 30.
  float size = FFontSize != 0 ? FFontSize : source->Size();
  size = s * size * FFontScale;
  if (FSmallFont) size *= 0.5f;
  FCustomizedFont->SetSize(size);
  // A family passes on its four variants, so bold and italic in rich text keep working. A single
  // font serves as the regular one, and the other three are cleared because the wrapper may still
  // hold variants from an earlier source.
  if (auto* family = dynamic_cast<TOstrelFontFamily*>(source)) {
    FCustomizedFont->SetRegular(family->Regular());
    FCustomizedFont->SetBold(family->Bold());
    FCustomizedFont->SetItalic(family->Italic());
    FCustomizedFont->SetBoldItalic(family->BoldItalic());
  } else {
    FCustomizedFont->SetRegular(source);
    FCustomizedFont->SetBold(nullptr);
    FCustomizedFont->SetItalic(nullptr);
    FCustomizedFont->SetBoldItalic(nullptr);
  }
  if (FOutline != 0) {
    FCustomizedFont->CustomizeOutline = true;
    FCustomizedFont->Outline = FOutline;
    FCustomizedFont->OutlineHighQuality = FOutlineHighQuality;
    FCustomizedFont->OutlineColor = FOutlineColor;
  } else {
    // Must be reset by hand, since the wrapper is reused and would keep an outline that was set
    // before.
    FCustomizedFont->CustomizeOutline = false;
  }
  return FCustomizedFont;
}

void TOstrelUserInterfaceFont::UIScaleChanged() {
  TOstrelUserInterface::UIScaleChanged();
  // Font sizes include the UI scale, so a new scale counts as a new font for anything measured
  // with the old one.
  FontChanged();
}

void TOstrelUserInterfaceFont::Render() {
  TOstrelUserInterface::Render();
  // Changes to the global font or to the container's default font send no notice, so they are
  // found by comparing with the pointers seen at the last render. With a custom font neither is
  // watched, because its own size notification covers it.
  if (!FCustomFont) {
    TOstrelAbstractFont* ui = UIFont();
    TOstrelAbstractFont* containerFont = Container() ? Container()->DefaultFont() : nullptr;
    if (ui != FLastSeenUIFont || containerFont != FLastSeenContainerFont) FontChanged();
    FLastSeenUIFont = ui;
    FLastSeenContainerFont = containerFont;
  }
}

void TOstrelUserInterfaceFont::TooltipRender(const TVector2& tooltipPosition) {
  if (!Container()) return;
  // The label is created on the first tooltip and kept for later ones. It has no owner, so
  // GLContextClose and the destructor delete it.
  if (!FTooltipLabel) {
    FTooltipLabel = new TOstrelLabelTooltip(nullptr);
    FTooltipLabel->SetFrameImage(TThemeImage::tiTooltip);
    FTooltipLabel->SetFrame(true);
    FTooltipLabel->SetContainer(Container());
    FTooltipLabel->GLContextOpen();
  }
  FTooltipLabel->SetPadding(5);
  if (TOstrelTheme* t = ThemeOf(*this)) FTooltipLabel->SetColor(t->TooltipTextColor);
  FTooltipLabel->SetCaption(FTooltip);
  float w = 0, h = 0;
  // The caption and padding are set first, because the measured size is needed below to keep the
  // tooltip inside the container.
  FTooltipLabel->PreferredSize(w, h);
  const float scale = FTooltipLabel->UIScale() > 0 ? FTooltipLabel->UIScale() : 1;
  float x = tooltipPosition.X() / scale, y = tooltipPosition.Y() / scale;
  const float cw = static_cast<float>(ContainerWidth()), ch = static_cast<float>(ContainerHeight());
  // The far edge is handled first and zero second, so a tooltip larger than the container sticks
  // to the left or bottom edge. At scale 1, with a container 800 wide and a tooltip 120 wide, x =
  // 750 becomes 680.
  if (x > cw - w) x = cw - w;
  if (y > ch - h) y = ch - h;
  x = std::max(0.0f, x);
  y = std::max(0.0f, y);
  FTooltipLabel->Anchor(THorizontalPosition::hpLeft, x);
  FTooltipLabel->AnchorVertical(TVerticalPosition::vpBottom, y);
  RenderControl(*FTooltipLabel, ContainerRect());
}

void TOstrelUserInterfaceFont::GLContextClose() {
  // The label was opened with the graphics context in TooltipRender and must not outlive it.
  // Clearing the pointer makes the next tooltip build a new one.
  delete FTooltipLabel;
  FTooltipLabel = nullptr;
  TOstrelUserInterface::GLContextClose();
}

TPropertySections TOstrelUserInterfaceFont::PropertySections(const std::string& name) const {
  if (name == "FontSize" || name == "CustomFont") return {TPropertySection::psBasic};
  return TOstrelUserInterface::PropertySections(name);
}

// Walks the control and its whole subtree, overriding themes on every control and fonts on those
// that have one. Null is ignored. The font is the built-in one, taken straight from the holder, so
// a font set through SetUIFont has no influence here.
void ApplyFallbackThemeAndFont(TOstrelUserInterface* control) {
  if (!control) return;
  control->SetCustomTheme(FallbackTheme());
  if (auto* f = dynamic_cast<TOstrelUserInterfaceFont*>(control)) f->SetCustomFont(DefaultUIFont().Font);
  for (int64_t i = 0; i < control->ControlsCount(); ++i) ApplyFallbackThemeAndFont(control->Controls(i));
}

// ---------------------------------------------------------------------------------------------
// TOstrelLabel

TOstrelLabel::TOstrelLabel(TComponent* owner)
    : TOstrelUserInterfaceFont(owner), FText(std::make_unique<TStringList>()) {
  // Has to come before the colour objects are made, because FColor is handed to BindColorFn as the
  // default. A label that starts white because of the theme thus has white as its default colour
  // too.
  if (TOstrelTheme* t = ThemeOf(*this); t && t->DefaultLabelWhite) FColor = OpaqueWhite;
  FColorPersistent = BindColorFn([this] { return FColor; }, [this](const TOstrelColor& c) { SetColor(c); }, FColor);
  FFrameColorPersistent = BindColorFn([this] { return FFrameColor; },
                                      [this](const TOstrelColor& c) { SetFrameColor(c); }, FFrameColor);
}

TOstrelLabel::~TOstrelLabel() = default;

// Drops the laid-out text together with the font it was laid out for; RichText rebuilds both when
// next asked.
void TOstrelLabel::FreeRichText() {
  FRichText.reset();
  FRichTextFont = nullptr;
}

// Text() hands out the list itself, so it can be edited without passing through a setter. Render
// and PreferredSize therefore call this first and compare the text with the copy last seen,
// dropping the cached layout only on a real difference.
void TOstrelLabel::CheckTextChanged() {
  std::string t = FText->Text();
  if (t != FTextSeen) {
    FTextSeen = std::move(t);
    FreeRichText();
  }
}

void TOstrelLabel::SetText(const TStringList& value) {
  FText->Assign(value);
  CheckTextChanged();
  VisibleChange(RectangleChange);
}

std::string TOstrelLabel::Caption() const {
  std::string s = FText->Text();
  // The joined text ends each line with a break, so one is taken off; a label set to a single line
  // reads back as that line alone.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void TOstrelLabel::SetCaption(const std::string& value) {
  // An empty caption can come from no lines at all or from a list holding one empty line. In the
  // second case the assignment goes ahead although the captions match, since drawing and measuring
  // go by the line count and not by the text.
  if (Caption() == value && !(value.empty() && FText->Count() != 0)) return;
  FText->SetText(value);
  CheckTextChanged();
  VisibleChange(RectangleChange);
}

void TOstrelLabel::SetPaddingHorizontal(float value) {
  // The wrap width in RichText depends on this padding, so the cached layout goes as well.
  // Vertical padding plays no part in wrapping and leaves the cache alone.
  if (FPaddingHorizontal != value) { FPaddingHorizontal = value; FreeRichText(); VisibleChange(RenderChange); }
}
void TOstrelLabel::SetPaddingVertical(float value) {
  if (FPaddingVertical != value) { FPaddingVertical = value; VisibleChange(RenderChange); }
}
void TOstrelLabel::SetPadding(float value) {
  if (FPadding != value) { FPadding = value; FreeRichText(); VisibleChange(RenderChange); }
}
void TOstrelLabel::SetColor(const TOstrelColor& value) {
  if (!SameColor(FColor, value)) { FColor = value; VisibleChange(RenderChange); }
}
void TOstrelLabel::SetHtml(bool value) {
  if (FHtml != value) { FHtml = value; FreeRichText(); VisibleChange(RenderChange); }
}
void TOstrelLabel::SetFrameColor(const TOstrelColor& value) {
  if (!SameColor(FFrameColor, value)) { FFrameColor = value; VisibleChange(RenderChange); }
}
void TOstrelLabel::SetMaxWidth(float value) {
  if (FMaxWidth != value) { FMaxWidth = value; FreeRichText(); VisibleChange(RectangleChange); }
}
void TOstrelLabel::SetAlignment(THorizontalPosition value) {
  if (FAlignment != value) { FAlignment = value; VisibleChange(RenderChange); }
}
void TOstrelLabel::SetVerticalAlignment(TVerticalPosition value) {
  if (FVerticalAlignment != value) { FVerticalAlignment = value; VisibleChange(RenderChange); }
}
void TOstrelLabel::SetAutoSize(bool value) {
  if (FAutoSize != value) { FAutoSize = value; VisibleChange(RectangleChange); }
}
void TOstrelLabel::SetMaxDisplayChars(int32_t value) {
  if (FMaxDisplayChars != value) { FMaxDisplayChars = value; VisibleChange(RectangleChange); }
}

// Builds the parsed and wrapped text on first need and keeps it. A different font pointer forces a
// rebuild; a change inside the same font object is not visible here and relies on FontChanged
// having called FreeRichText. The reference is valid until the next FreeRichText.
TRichText& TOstrelLabel::RichText() {
  TOstrelAbstractFont* font = Font();
  if (!FRichText || FRichTextFont != font) {
    FRichText = std::make_unique<TRichText>(font, *FText, FHtml);
    FRichTextFont = font;
    if (FMaxWidth != 0) {
      const float s = UIScale();
      // MaxWidth covers the padding on both sides, and all of it is scaled. With scale 2, MaxWidth
      // 100, horizontal padding 3 and padding 5 the text wraps at 200 - 8 * 2 * 2 = 168. If the
      // padding leaves no room, the text stays unwrapped.
      const float w = s * FMaxWidth - (FPaddingHorizontal + FPadding) * s * 2;
      if (w > 0) FRichText->Wrap(w);
    }
  }
  return *FRichText;
}

void TOstrelLabel::TranslateProperties(const TTranslatePropertyEvent& translate) {
  if (FCaptionTranslate && translate) {
    std::string c = Caption();
    if (!c.empty()) {
      translate(this, "Caption", c);
      SetCaption(c);
    }
  }
}

TPropertySections TOstrelLabel::PropertySections(const std::string& name) const {
  if (name == "Text" || name == "Caption" || name == "ColorPersistent" || name == "Html")
    return {TPropertySection::psBasic};
  if (name == "Alignment" || name == "VerticalAlignment" || name == "LineSpacing" || name == "AutoSize")
    return {TPropertySection::psBasic, TPropertySection::psLayout};
  return TOstrelUserInterfaceFont::PropertySections(name);
}

void TOstrelLabel::UIScaleChanged() {
  TOstrelUserInterfaceFont::UIScaleChanged();
  FreeRichText();
}

// Needed because Font() can return the same wrapper with new settings, which the pointer test in
// RichText cannot see.
void TOstrelLabel::FontChanged() { FreeRichText(); }

void TOstrelLabel::PreferredSize(float& preferredWidth, float& preferredHeight) {
  TOstrelUserInterfaceFont::PreferredSize(preferredWidth, preferredHeight);
  // Without auto-size the base class result stands and the text has no say in the size.
  if (!FAutoSize) return;
  CheckTextChanged();
  TOstrelAbstractFont* font = Font();
  if (!font) return;
  const float s = UIScale();
  float textWidth;
  int64_t lines;
  // Markup or wrapping changes the number and width of lines, so both must come from the laid-out
  // text. Plain text is measured directly, with no layout built.
  if (FHtml || FMaxWidth != 0) {
    TRichText& rt = RichText();
    textWidth = rt.Width();
    lines = rt.Count();
  } else {
    textWidth = font->MaxTextWidth(*FText, false);
    lines = FText->Count();
  }
  preferredWidth = (FPaddingHorizontal + FPadding) * s * 2 + textWidth;
  preferredHeight = (FPaddingVertical + FPadding) * s * 2 + font->Descend();
  // Spacing goes between lines only, one fewer than the lines. At scale 1 with padding 5, descend
  // 4, row height 20, spacing 2 and three lines, the height is 10 + 4 + 60 + 4 = 78. With no lines
  // the test keeps a negative spacing out.
  if (lines > 0)
    preferredHeight += static_cast<float>(lines) * font->RowHeight() + static_cast<float>(lines - 1) * s * FLineSpacing;
}

void TOstrelLabel::Render() {
  TOstrelUserInterfaceFont::Render();
  CheckTextChanged();
  // A label without lines draws nothing, its frame included.
  if (FText->Count() == 0) return;
  TOstrelAbstractFont* font = Font();
  if (!font) return;
  const TFloatRectangle r = RenderRect();
  const float s = UIScale();
  const float ph = (FPaddingHorizontal + FPadding) * s;
  const float pv = (FPaddingVertical + FPadding) * s;
  const float ls = s * FLineSpacing;
  if (FFrame) ThemeDraw(*this, r, FFrameImage, s, FFrameColor);
  // x is the point the alignment refers to: the left edge, the centre or the right edge of the
  // lines. The print calls get the same alignment and place each line around it.
  float x = r.Left + ph;
  if (FAlignment == THorizontalPosition::hpMiddle) x = (r.Left + r.Right()) / 2;
  else if (FAlignment == THorizontalPosition::hpRight) x = r.Right() - ph;
  float y = r.Bottom + pv + font->Descend();
  // Plain text is printed straight from the list when nothing needs a layout: no markup, no
  // wrapping, no display limit (-1) and the block standing at the bottom. An auto-sized label
  // qualifies under any vertical alignment, as its rectangle already fits the text.
  if (!FHtml && FMaxWidth == 0 && (FAutoSize || FVerticalAlignment == TVerticalPosition::vpBottom) &&
      FMaxDisplayChars == -1) {
    font->PrintStrings(x, y, FColor, *FText, false, ls, FAlignment);
    return;
  }
  TRichText& rt = RichText();
  if (!FAutoSize) {
    const float b = static_cast<float>(rt.Count()) * (font->RowHeight() + ls);
    if (FVerticalAlignment == TVerticalPosition::vpMiddle) y = r.Bottom + (r.Height - b) / 2;
    else if (FVerticalAlignment == TVerticalPosition::vpTop) y = r.Top() - pv - font->Descend() - b;
  }
  rt.Print(x, y, FColor, ls, FAlignment, FMaxDisplayChars);
}

void TOstrelLabel::EditorAllowResize(bool& resizeWidth, bool& resizeHeight, std::string& reason) {
  TOstrelUserInterfaceFont::EditorAllowResize(resizeWidth, resizeHeight, reason);
  if (FAutoSize) {
    // The size follows from the text while auto-size is on, so one set by hand would have no
    // effect.
    resizeWidth = resizeHeight = false;
    AppendReason(reason, "Turn off \"TOstrelLabel.AutoSize\" to change size.");
  }
}

TOstrelLabelTooltip::TOstrelLabelTooltip(TComponent* owner) : TOstrelLabel(owner) {
  SetFrameImage(TThemeImage::tiTooltip);
}

// ---------------------------------------------------------------------------------------------
// TOstrelButton

TOstrelButton::TOstrelButton(TComponent* owner) : TOstrelUserInterfaceFont(owner) {
  FImage = std::make_unique<TOstrelImagePersistent>();
  // The images can be edited from outside the button, so their change events are what tells it.
  // The main image takes part in measuring and reports a rectangle change; the backgrounds only
  // fill the given rectangle and report a render change.
  FImage->OnChange = MakeMethod(this, &TOstrelButton::ImageChanged);
  for (int i = 0; i < 4; ++i) {
    FCustomBackground[i] = std::make_unique<TOstrelImagePersistent>();
    FCustomBackground[i]->OnChange = MakeMethod(this, &TOstrelButton::BackgroundChanged);
    // i is captured by value, so each colour object keeps its own state index after the loop ends.
    // The index order is the one used in Render: pressed, disabled, focused, normal.
    FTintPersistent[i] = BindColorFn([this, i] { return FTint[i]; },
                                     [this, i](const TOstrelColor& c) { FTint[i] = c; }, FTint[i]);
    FCustomColorPersistent[i] = BindColorFn([this, i] { return FCustomColor[i]; },
                                            [this, i](const TOstrelColor& c) { SetCustomColor(i, c); },
                                            FCustomColor[i]);
  }
  FCustomTextColorPersistent = BindColorFn([this] { return FCustomTextColor; },
                                           [this](const TOstrelColor& c) { FCustomTextColor = c; },
                                           FCustomTextColor);
}

TOstrelButton::~TOstrelButton() = default;

void TOstrelButton::ImageChanged(TObject*) { VisibleChange(RectangleChange); }
void TOstrelButton::BackgroundChanged(TObject*) { VisibleChange(RenderChange); }

void TOstrelButton::SetCustomColor(int state, const TOstrelColor& value) {
  if (!SameColor(FCustomColor[state], value)) {
    FCustomColor[state] = value;
    VisibleChange(RenderChange);
  }
}

// Stores and notifies only on a real change. The last argument must be RectangleChange for any
// value used in CalculateSizeIfNecessary, or the cached size would go stale; values that merely
// place the content within the rectangle use RenderChange.
#define OSTREL_BUTTON_SETTER(Name, Field, Type, Change)        \
  void TOstrelButton::Set##Name(Type value) {                  \
    if (Field != value) {                                      \
      Field = value;                                           \
      VisibleChange(Change);                                   \
    }                                                          \
  }
OSTREL_BUTTON_SETTER(AutoSize, FAutoSize, bool, RectangleChange)
OSTREL_BUTTON_SETTER(AutoSizeWidth, FAutoSizeWidth, bool, RectangleChange)
OSTREL_BUTTON_SETTER(AutoSizeHeight, FAutoSizeHeight, bool, RectangleChange)
OSTREL_BUTTON_SETTER(ImageLayout, FImageLayout, TOstrelButtonImageLayout, RectangleChange)
OSTREL_BUTTON_SETTER(MinWidth, FMinWidth, float, RectangleChange)
OSTREL_BUTTON_SETTER(MinHeight, FMinHeight, float, RectangleChange)
OSTREL_BUTTON_SETTER(ImageMargin, FImageMargin, float, RectangleChange)
OSTREL_BUTTON_SETTER(PaddingHorizontal, FPaddingHorizontal, float, RectangleChange)
OSTREL_BUTTON_SETTER(PaddingVertical, FPaddingVertical, float, RectangleChange)
OSTREL_BUTTON_SETTER(Enabled, FEnabled, bool, RenderChange)
OSTREL_BUTTON_SETTER(TextAlignment, FTextAlignment, THorizontalPosition, RenderChange)
OSTREL_BUTTON_SETTER(Alignment, FAlignment, THorizontalPosition, RenderChange)
OSTREL_BUTTON_SETTER(VerticalAlignment, FVerticalAlignment, TVerticalPosition, RenderChange)
OSTREL_BUTTON_SETTER(LineSpacing, FLineSpacing, float, RectangleChange)
OSTREL_BUTTON_SETTER(Html, FHtml, bool, RectangleChange)
OSTREL_BUTTON_SETTER(ImageScale, FImageScale, float, RectangleChange)
#undef OSTREL_BUTTON_SETTER

void TOstrelButton::SetCaption(const std::string& value) {
  if (FCaption != value) {
    FCaption = value;
    VisibleChange(RectangleChange);
  }
}

void TOstrelButton::SetPressed(bool value) {
  if (FPressed != value) {
    FPressed = value;
    VisibleChange(RenderChange);
  }
}

void TOstrelButton::DoClick() {
  if (OnClick) OnClick(this);
}

void TOstrelButton::TranslateProperties(const TTranslatePropertyEvent& translate) {
  // An empty caption is not offered for translation. The result goes through SetCaption, so the
  // button is measured again if the text differs.
  if (FCaptionTranslate && !FCaption.empty() && translate) {
    std::string c = FCaption;
    translate(this, "Caption", c);
    SetCaption(c);
  }
}

TPropertySections TOstrelButton::PropertySections(const std::string& name) const {
  static const char* basic[] = {"Caption", "TextAlignment", "Alignment", "VerticalAlignment", "LineSpacing",
                                "Html", "TintPressedPersistent", "TintDisabledPersistent",
                                "TintFocusedPersistent", "TintNormalPersistent", "Image", "ImageScale",
                                "ImageLayout", "ImageMargin", "CustomTextColorUse",
                                "CustomTextColorPersistent", "Toggle", "Pressed", "Enabled"};
  for (const char* b : basic)
    if (name == b) return {TPropertySection::psBasic};
  if (name == "AutoSize" || name == "AutoSizeWidth" || name == "AutoSizeHeight" ||
      name == "PaddingHorizontal" || name == "PaddingVertical")
    return {TPropertySection::psBasic, TPropertySection::psLayout};
  return TOstrelUserInterfaceFont::PropertySections(name);
}

void TOstrelButton::UIScaleChanged() {
  TOstrelUserInterfaceFont::UIScaleChanged();
  VisibleChange(RectangleChange);
}

void TOstrelButton::FontChanged() { VisibleChange(RectangleChange); }

// This is the one place that invalidates the measured size, so anything that affects the size must
// report a rectangle or children change to take effect.
void TOstrelButton::VisibleChange(TOstrelUserInterfaceChanges changes, bool changeInitiatedByChildren) {
  TOstrelUserInterfaceFont::VisibleChange(changes, changeInitiatedByChildren);
  if (changes.Contains(Ch::chRectangle) || changes.Contains(Ch::chChildren)) FSizeCalculated = false;
}

// Measures text and image once and keeps the result until VisibleChange clears the flag.
// FTextWidth and FTextHeight are set here too, and ContentLayout and Render read them, so this has
// to run before either uses them.
void TOstrelButton::CalculateSizeIfNecessary() {
  if (FSizeCalculated) return;
  FSizeCalculated = true;
  const float s = UIScale();
  TOstrelAbstractFont* font = Font();
  FTextWidth = FTextHeight = 0;
  if (font) {
    // Line breaks or markup need the rich text layout; a plain single line takes the cheaper
    // direct measurement. Render makes the same distinction, so what is measured is also what gets
    // drawn.
    if (FHtml || FCaption.find_first_of("\r\n") != std::string::npos) {
      TRichText rt(font, std::string_view(FCaption), FHtml);
      FTextWidth = rt.Width();
      FTextHeight = (font->RowHeight() + s * FLineSpacing) * static_cast<float>(rt.Count());
    } else {
      FTextWidth = font->TextWidth(FCaption);
      FTextHeight = font->RowHeight();
    }
  }
  float w = 2 * s * FPaddingHorizontal + FTextWidth;
  float h = 2 * s * FPaddingVertical + FTextHeight;
  if (!FImage->Empty() || FMinImageWidth != 0 || FMinImageHeight != 0) {
    const float iw = s * FImageScale * std::max(FMinImageWidth, static_cast<float>(FImage->Width()));
    const float ih = s * FImageScale * std::max(FMinImageHeight, static_cast<float>(FImage->Height()));
    // Above or below, the image adds to the height; beside the caption it adds to the width; the
    // other dimension takes the larger of the two. At scale 1 with padding 10, margin 10, text 80
    // by 20 and a 16 by 16 image, a left layout gives 126 by 40 and a top layout 100 by 66.
    if (FImageLayout == TOstrelButtonImageLayout::ilTop || FImageLayout == TOstrelButtonImageLayout::ilBottom) {
      w = std::max(w, 2 * s * FPaddingHorizontal + iw);
      h = h + ih + s * FImageMargin;
    } else {
      w = w + iw + s * FImageMargin;
      h = std::max(h, 2 * s * FPaddingVertical + ih);
    }
  }
  // The minimum is applied last and covers the whole button, padding and image included.
  FCalculatedWidth = std::max(w, s * FMinWidth);
  FCalculatedHeight = std::max(h, s * FMinHeight);
}

void TOstrelButton::PreferredSize(float& preferredWidth, float& preferredHeight) {
  TOstrelUserInterfaceFont::PreferredSize(preferredWidth, preferredHeight);
  CalculateSizeIfNecessary();
  // Width and height follow the content separately, but AutoSize must be on for either to do so.
  if (FAutoSize && FAutoSizeWidth) preferredWidth = FCalculatedWidth;
  if (FAutoSize && FAutoSizeHeight) preferredHeight = FCalculatedHeight;
}

// Places the caption and image inside r, which may be larger than the measured size when auto-size
// is off. The caption is placed first and leaves room for the image; the image is then set against
// the caption. Both results are returned through the reference parameters.
void TOstrelButton::ContentLayout(const TFloatRectangle& r, TVector2& textPosition, TFloatRectangle& imageRect) {
  CalculateSizeIfNecessary();
  const float s = UIScale();
  const bool hasImage = !FImage->Empty();
  const float iw = hasImage ? s * FImageScale * static_cast<float>(FImage->Width()) : 0;
  const float ih = hasImage ? s * FImageScale * static_cast<float>(FImage->Height()) : 0;
  // The area left after padding. Its size is held at zero or more for buttons smaller than their
  // own padding.
  const TFloatRectangle q{r.Left + s * FPaddingHorizontal, r.Bottom + s * FPaddingVertical,
                          std::max(0.0f, r.Width - 2 * s * FPaddingHorizontal),
                          std::max(0.0f, r.Height - 2 * s * FPaddingVertical)};
  const float m = s * FImageMargin;
  const bool horizontalImage = hasImage && (FImageLayout == TOstrelButtonImageLayout::ilLeft ||
                                            FImageLayout == TOstrelButtonImageLayout::ilRight);
  const bool verticalImage = hasImage && !horizontalImage;
  float tl = 0, tb = 0;
  if (!FCaption.empty()) {
    // An edge alignment with the image on the same axis lays the image and the caption out as
    // one block at that edge.
    switch (FAlignment) {
      case THorizontalPosition::hpLeft:
        tl = q.Left;
        if (horizontalImage && FImageLayout == TOstrelButtonImageLayout::ilLeft) tl += iw + m;
        break;
      case THorizontalPosition::hpRight:
        tl = q.Right() - FTextWidth;
        if (horizontalImage && FImageLayout == TOstrelButtonImageLayout::ilRight) tl -= iw + m;
        break;
      case THorizontalPosition::hpMiddle:
        tl = q.Left + (q.Width - FTextWidth) / 2;
        // Shifting the caption by half of image plus margin centres the pair as one block. With r
        // from 0 to 200, padding 10, text 80, image 16 and margin 10, tl is 60 + 13 = 73 and the
        // image starts at 47, so the pair spans 47 to 153 around the centre 100.
        if (horizontalImage) tl += (FImageLayout == TOstrelButtonImageLayout::ilLeft ? 1 : -1) * (iw + m) / 2;
        break;
    }
    TOstrelAbstractFont* font = Font();
    switch (FVerticalAlignment) {
      case TVerticalPosition::vpBottom:
        tb = q.Bottom;
        if (verticalImage && FImageLayout == TOstrelButtonImageLayout::ilBottom) tb += ih + m;
        break;
      case TVerticalPosition::vpTop:
        tb = q.Top() - FTextHeight;
        if (verticalImage && FImageLayout == TOstrelButtonImageLayout::ilTop) tb -= ih + m;
        break;
      case TVerticalPosition::vpMiddle:
        tb = q.Bottom + (q.Height - FTextHeight) / 2;
        if (verticalImage) tb += (FImageLayout == TOstrelButtonImageLayout::ilBottom ? 1 : -1) * (ih + m) / 2;
        if (font) tb += font->Descend();
        break;
    }
  }
  textPosition = TVector2(tl, tb);
  // The starting point is an image centred in the button. It stands as it is when there is no
  // caption; otherwise the switch replaces one coordinate, and the image stays centred on the
  // other axis.
  float left = r.Left + (r.Width - iw) / 2, bottom = r.Bottom + (r.Height - ih) / 2;
  if (!FCaption.empty()) {
    switch (FImageLayout) {
      case TOstrelButtonImageLayout::ilLeft: left = tl - iw - m; break;
      case TOstrelButtonImageLayout::ilRight: left = tl + FTextWidth + m; break;
      case TOstrelButtonImageLayout::ilTop: bottom = tb + FTextHeight + m; break;
      case TOstrelButtonImageLayout::ilBottom: bottom = tb - ih - m; break;
    }
  }
  imageRect = TFloatRectangle{left, bottom, iw, ih};
}

void TOstrelButton::Render() {
  TOstrelUserInterfaceFont::Render();
  CalculateSizeIfNecessary();
  const TFloatRectangle r = RenderRect();
  const float s = UIScale();
  // States: 0 pressed, 1 disabled, 2 focused, 3 normal.
  const int tintState = FPressed ? 0 : !FEnabled ? 1 : Focused() ? 2 : 3;
  const TOstrelColor tint = FTint[tintState];
  if (FCustomBackground_) {
    const int state = FPressed ? 0 : FEnabled ? (Focused() ? 2 : 3) : 1;
    TOstrelImagePersistent* image = FCustomBackground[state].get();
    int colorState = state;
    // The fallback goes from the image of the current state to the normal image and then to a flat
    // colour. The colour is still that of the actual state, and one with zero alpha draws nothing.
    if (image->Empty()) {
      image = FCustomBackground[3].get();
    }
    if (image->Empty()) {
      const TOstrelColor c = FCustomColor[colorState];
      if (c.Data[3] != 0) {
        TOstrelColor tinted;
        for (int i = 0; i < 4; ++i) tinted.Data[i] = c.Data[i] * tint.Data[i];
        DrawRectangle(r, tinted);
      }
    } else {
      // The tint is lent to the image for this one draw. The handler is taken off first, so that
      // setting and restoring the colour does not report the button as changed while it is being
      // rendered; it goes back only after the old colour does.
      const TNotifyEvent saved = image->OnChange;
      image->OnChange = nullptr;
      const TOstrelColor oldColor = image->Color();
      TOstrelColor tinted;
      for (int i = 0; i < 4; ++i) tinted.Data[i] = oldColor.Data[i] * tint.Data[i];
      image->SetColor(tinted);
      image->ScaleCorners = s;
      image->Draw(r);
      image->SetColor(oldColor);
      image->OnChange = saved;
    }
  } else {
    // The theme pictures are used only without a custom background; the tint is then passed to the
    // draw call instead of being written to the image.
    const TThemeImage ti = FPressed ? TThemeImage::tiButtonPressed
                           : FEnabled ? (Focused() ? TThemeImage::tiButtonFocused : TThemeImage::tiButtonNormal)
                                      : TThemeImage::tiButtonDisabled;
    ThemeDraw(*this, r, ti, s, tint);
  }
  TVector2 textPosition;
  TFloatRectangle imageRect;
  ContentLayout(r, textPosition, imageRect);
  TOstrelAbstractFont* font = Font();
  if (!FCaption.empty() && font) {
    TOstrelColor color = FCustomTextColor;
    // Without a custom colour the text takes the theme's normal or disabled colour, and black or
    // dark grey when there is no theme at all.
    if (!FCustomTextColorUse) {
      TOstrelTheme* t = ThemeOf(*this);
      color = t ? (FEnabled ? t->TextColor : t->DisabledTextColor)
                : (FEnabled ? TOstrelColor{0, 0, 0, 1} : TOstrelColor{0.33f, 0.33f, 0.33f, 1});
    }
    if (!FHtml && FCaption.find_first_of("\r\n") == std::string::npos) {
      font->Print(textPosition.X(), textPosition.Y(), color, FCaption);
    } else {
      float x = textPosition.X();
      // textPosition is the left edge of the text block, while the aligned print expects the point
      // to align to. With a block 80 wide starting at 60, that point is 100 for centred and 140
      // for right-aligned lines.
      if (FTextAlignment == THorizontalPosition::hpMiddle) x += FTextWidth / 2;
      else if (FTextAlignment == THorizontalPosition::hpRight) x += FTextWidth;
      TRichText rt(font, std::string_view(FCaption), FHtml);
      rt.Print(x, textPosition.Y(), color, s * FLineSpacing, FTextAlignment, -1);
    }
  }
  if (!FImage->Empty()) {
    FImage->ScaleCorners = s;
    // As with the background, the change event is silenced during the draw, so drawing does not
    // make the button ask for a new layout.
    const TNotifyEvent saved = FImage->OnChange;
    FImage->OnChange = nullptr;
    FImage->Draw(imageRect);
    FImage->OnChange = saved;
  }
}

// Ends a click without firing it. In toggle mode FPressed is a lasting state and not the sign of a
// finger being down, so it is left alone here and in Press.
void TOstrelButton::CancelClick() {
  if (!FToggle) SetPressed(false);
  FClickStarted = false;
}

// Starts a click and remembers where it began and with which finger: Release needs the finger,
// Motion needs both. Keys and disabled buttons are passed over, so their events stay open to
// others.
bool TOstrelButton::Press(const TInputPressRelease& event) {
  if (TOstrelUserInterfaceFont::Press(event)) return true;
  if (!FEnabled || event.EventType != TInputPressReleaseType::itMouseButton) return false;
  if (!FToggle) SetPressed(true);
  FClickStarted = true;
  FClickStartPosition = event.Position;
  FClickStartFinger = event.FingerIndex;
  return ExclusiveEvents();
}

bool TOstrelButton::Release(const TInputPressRelease& event) {
  if (TOstrelUserInterfaceFont::Release(event)) return true;
  // Only the finger that started the click can finish it. A release that follows a cancelled click
  // is ignored too, because CancelClick clears FClickStarted.
  if (event.EventType != TInputPressReleaseType::itMouseButton || !FClickStarted ||
      event.FingerIndex != FClickStartFinger)
    return false;
  // Read before the handler runs, so that nothing of the button is touched after DoClick returns.
  const bool handled = ExclusiveEvents();
  CancelClick();
  VisibleChange(RenderChange);
  // A click counts only if the button is still enabled and the pointer still on it, so dragging
  // off before letting go abandons the click. The pressed look is already gone when OnClick runs.
  if (FEnabled && HandlesEventsAt(event.Position)) DoClick();
  return handled;
}

bool TOstrelButton::Motion(const TInputMotion& event) {
  if (TOstrelUserInterfaceFont::Motion(event)) return true;
  if (FClickStarted && event.FingerIndex == FClickStartFinger && FEnableParentDragging) {
    // Squared lengths are compared, which avoids a square root. At scale 1 the limit is 20: a move
    // of 15 by 15 gives 450 > 400 and turns the press into a drag, so the click is dropped and the
    // capture released for a parent to use. Exactly 20 still counts as a click.
    const float limit = 20 * UIScale();
    const TVector2 d = event.Position - FClickStartPosition;
    if (d.X() * d.X() + d.Y() * d.Y() > limit * limit) {
      CancelClick();
      VisibleChange(RenderChange);
      if (Container()) Container()->ReleaseCapture(this);
    }
  }
  return false;
}

void TOstrelButton::SetFocused(bool value) {
  // The comparison has to come before the base call, which stores the new state. Losing the focus
  // also abandons a click in progress.
  if (value != Focused()) {
    if (!value) CancelClick();
    VisibleChange(RenderChange);
  }
  TOstrelUserInterfaceFont::SetFocused(value);
}

void TOstrelButton::EditorAllowResize(bool& resizeWidth, bool& resizeHeight, std::string& reason) {
  TOstrelUserInterfaceFont::EditorAllowResize(resizeWidth, resizeHeight, reason);
  if (FAutoSize && FAutoSizeWidth) {
    resizeWidth = false;
    AppendReason(reason, "Turn off \"TOstrelButton.AutoSize\" or \"TOstrelButton.AutoSizeWidth\" to change width.");
  }
  if (FAutoSize && FAutoSizeHeight) {
    resizeHeight = false;
    AppendReason(reason, "Turn off \"TOstrelButton.AutoSize\" or \"TOstrelButton.AutoSizeHeight\" to change height.");
  }
}

// ---------------------------------------------------------------------------------------------
// TOstrelImageControl

TOstrelImageControl::TOstrelImageControl(TComponent* owner)
    : TOstrelUserInterface(owner), FContent(std::make_unique<TOstrelImagePersistent>()) {
  FContent->OnChange = MakeMethod(this, &TOstrelImageControl::ContentChanged);
}

// The content is a member and is destroyed after this body. Without its handler it cannot call
// back into a control that is already partly gone.
TOstrelImageControl::~TOstrelImageControl() { FContent->OnChange = nullptr; }

// The natural size of the picture feeds PreferredSize, so a new picture may change the rectangle
// and not just the drawing.
void TOstrelImageControl::ContentChanged(TObject*) { VisibleChange(RectangleChange); }

const std::string& TOstrelImageControl::URL() const { return FContent->URL(); }
void TOstrelImageControl::SetURL(const std::string& value) { FContent->SetURL(value); }
const TOstrelColor& TOstrelImageControl::Color() const { return FContent->Color(); }
void TOstrelImageControl::SetColor(const TOstrelColor& value) { FContent->SetColor(value); }

void TOstrelImageControl::SetStretch(bool value) {
  if (FStretch != value) { FStretch = value; VisibleChange(RectangleChange); }
}
void TOstrelImageControl::SetProportionalScaling(TProportionalScaling value) {
  if (FProportionalScaling != value) { FProportionalScaling = value; VisibleChange(RectangleChange); }
}
void TOstrelImageControl::SetDetectScaleFromUrl(bool value) {
  if (FDetectScaleFromUrl != value) { FDetectScaleFromUrl = value; VisibleChange(RenderChange); }
}

// Works out the size of an image of iw by ih. On entry w and h hold the size given to the control,
// and they are changed in place. Without stretch that size is ignored in favour of the scaled
// natural size of the image.
void TOstrelImageControl::ScaledSize(float iw, float ih, bool stretch, TProportionalScaling scaling, float scale,
                                     float& w, float& h) {
  if (!stretch) {
    w = scale * iw;
    h = scale * ih;
    return;
  }
  // Each zero that could become a divisor ends the function here, leaving the given size as it is;
  // so does psNone, which accepts distortion.
  if (scaling == TProportionalScaling::psNone || iw == 0 || ih == 0 || h == 0) return;
  const bool narrower = iw / ih < w / h;
  // psFit shrinks one side so the image stays inside the area; the other mode grows one side so
  // the image covers it. An image of 100 by 50 in an area of 200 by 200 is not narrower than the
  // area, so it becomes 200 by 100 with psFit and 400 by 200 otherwise.
  if (scaling == TProportionalScaling::psFit) {
    if (narrower) w = iw * h / ih;
    else h = ih * w / iw;
  } else {
    if (narrower) h = ih * w / iw;
    else w = iw * h / ih;
  }
}

void TOstrelImageControl::PreferredSize(float& preferredWidth, float& preferredHeight) {
  TOstrelUserInterface::PreferredSize(preferredWidth, preferredHeight);
  float iw = static_cast<float>(FContent->Width()), ih = static_cast<float>(FContent->Height());
  // Brings an image whose URL names a scale back to its nominal size: with scale 2, 128 by 64
  // counts as 64 by 32. The test for more than zero keeps the division valid.
  if (FDetectScaleFromUrl && FContent->ScaleFromUrl() != 1 && FContent->ScaleFromUrl() > 0) {
    iw /= FContent->ScaleFromUrl();
    ih /= FContent->ScaleFromUrl();
  }
  ScaledSize(iw, ih, FStretch, FProportionalScaling, UIScale(), preferredWidth, preferredHeight);
}

void TOstrelImageControl::Render() {
  TOstrelUserInterface::Render();
  // The handler is off during the draw, so updating the content for this frame is not taken for a
  // new picture that needs a new layout.
  const TNotifyEvent saved = FContent->OnChange;
  FContent->OnChange = nullptr;
  FContent->ScaleCorners = UIScale();
  FContent->Draw(RenderRect());
  FContent->OnChange = saved;
}

void TOstrelImageControl::GLContextOpen() {
  TOstrelUserInterface::GLContextOpen();
}

TPropertySections TOstrelImageControl::PropertySections(const std::string& name) const {
  static const char* basic[] = {"URL", "Stretch", "ProportionalScaling", "ColorPersistent", "SmoothScaling",
                                "AlphaChannel", "FlipHorizontal", "FlipVertical", "ProtectedSides", "Rotation"};
  for (const char* b : basic)
    if (name == b) return {TPropertySection::psBasic};
  return TOstrelUserInterface::PropertySections(name);
}

void TOstrelImageControl::EditorAllowResize(bool& resizeWidth, bool& resizeHeight, std::string& reason) {
  TOstrelUserInterface::EditorAllowResize(resizeWidth, resizeHeight, reason);
  if (!FStretch) {
    // Without stretch the size comes from the image alone, so a manual size would be ignored.
    resizeWidth = resizeHeight = false;
    AppendReason(reason, "Turn on \"TOstrelImageControl.Stretch\" to change size.");
  }
}

// ---------------------------------------------------------------------------------------------
// TOstrelEdit

TOstrelEdit::TOstrelEdit(TComponent* owner) : TOstrelUserInterfaceFont(owner), FScissor(std::make_unique<TScissor>()) {
  // As Render uses them, the indexes are 0 for text and caret with focus, 1 for text without it, 2
  // for the placeholder and 3 for the background.
  for (int i = 0; i < 4; ++i)
    FColorPersistent[i] = BindColorFn([this, i] { return FColors[i]; },
                                      [this, i](const TOstrelColor& c) { SetColorIndex(i, c); }, FColors[i]);
}

TOstrelEdit::~TOstrelEdit() = default;

void TOstrelEdit::SetColorIndex(int index, const TOstrelColor& value) {
  if (!SameColor(FColors[index], value)) { FColors[index] = value; VisibleChange(RenderChange); }
}

// Called from Press only, so OnChange reports edits made by the user. Assigning Text from code
// goes through the setter and raises no event.
void TOstrelEdit::DoChange() {
  if (OnChange) OnChange(this);
}

// Same pattern as for the button. Text is listed with RenderChange because the edit never sizes
// itself to its text: only the height can be automatic, and that depends on font, padding and
// frame.
#define OSTREL_EDIT_SETTER(Name, Field, Type, Change) \
  void TOstrelEdit::Set##Name(Type value) {         \
    if (Field != value) {                           \
      Field = value;                                \
      VisibleChange(Change);                        \
    }                                               \
  }
OSTREL_EDIT_SETTER(Text, FText, const std::string&, RenderChange)
OSTREL_EDIT_SETTER(PaddingHorizontal, FPaddingHorizontal, float, RectangleChange)
OSTREL_EDIT_SETTER(PaddingVertical, FPaddingVertical, float, RectangleChange)
OSTREL_EDIT_SETTER(Padding, FPadding, float, RectangleChange)
OSTREL_EDIT_SETTER(Frame, FFrame, bool, RectangleChange)
OSTREL_EDIT_SETTER(AutoSizeHeight, FAutoSizeHeight, bool, RectangleChange)
OSTREL_EDIT_SETTER(Placeholder, FPlaceholder, const std::string&, RenderChange)
OSTREL_EDIT_SETTER(PasswordChar, FPasswordChar, char, RenderChange)
OSTREL_EDIT_SETTER(Alignment, FAlignment, THorizontalPosition, RenderChange)
OSTREL_EDIT_SETTER(Enabled, FEnabled, bool, RenderChange)
#undef OSTREL_EDIT_SETTER

void TOstrelEdit::TranslateProperties(const TTranslatePropertyEvent& translate) {
  if (!translate) return;
  if (FTextTranslate && !FText.empty()) {
    std::string t = FText;
    translate(this, "Text", t);
    SetText(t);
  }
  if (FPlaceholderTranslate && !FPlaceholder.empty()) {
    std::string t = FPlaceholder;
    translate(this, "Placeholder", t);
    SetPlaceholder(t);
  }
}

TPropertySections TOstrelEdit::PropertySections(const std::string& name) const {
  if (name == "Text" || name == "Alignment" || name == "Enabled") return {TPropertySection::psBasic};
  return TOstrelUserInterfaceFont::PropertySections(name);
}

void TOstrelEdit::PreferredSize(float& preferredWidth, float& preferredHeight) {
  TOstrelUserInterfaceFont::PreferredSize(preferredWidth, preferredHeight);
  if (!FAutoSizeHeight) return;
  const float s = UIScale();
  TOstrelAbstractFont* font = Font();
  // One row of text plus padding above and below, whatever the text is. At scale 1 with padding 4
  // and a row of 20 this gives 28; theme borders of 2 at top and bottom make it 32. Render takes
  // the same borders and padding off again.
  preferredHeight = 2 * s * (FPaddingVertical + FPadding) + (font ? font->RowHeight() : 0);
  if (FFrame)
    if (TOstrelTheme* t = ThemeOf(*this)) {
      const TBorder& b = t->ImagePersistent(TThemeImage::tiEdit).ProtectedSides();
      preferredHeight += s * (b.TotalTop() + b.TotalBottom());
    }
}

bool TOstrelEdit::Press(const TInputPressRelease& event) {
  if (TOstrelUserInterfaceFont::Press(event)) return true;
  if (!FEnabled || event.EventType != TInputPressReleaseType::itKey) return false;
  // Common end of each edit: store, notify, then report whether the event is consumed. SetText
  // comes first so that an OnChange handler reads the new text.
  auto change = [this](const std::string& text) {
    SetText(text);
    DoChange();
    return ExclusiveEvents();
  };
  if (event.IsKeyString("\x08") || event.IsKey(TKey::keyBackSpace)) {
    // Backspace on empty text is still consumed like any other, but raises no OnChange, as nothing
    // was edited.
    if (FText.empty()) return ExclusiveEvents();
    std::string t = FText;
    RemoveLastUTF8Character(t);
    return change(t);
  }
  // The control codes for copy, cut and paste are handled ahead of the character checks below,
  // which would turn them away. Copy and cut leave the clipboard as it is when there is no text.
  if (event.IsKeyString("\x03")) {
    if (!FText.empty()) Clipboard()->SetAsText(FText);
    return ExclusiveEvents();
  }
  if (event.IsKeyString("\x18")) {
    if (FText.empty()) return ExclusiveEvents();
    Clipboard()->SetAsText(FText);
    return change("");
  }
  // The pasted text replaces the whole content. It is filtered by the same set that governs
  // typing, so characters that cannot be typed cannot be pasted either.
  if (event.IsKeyString("\x16")) return change(FilterAllowed(Clipboard()->AsText(), FAllowedChars));
  if (event.KeyString.empty()) return false;
  // Code 0 stands for a key that yields more than one byte, so the allowed set must contain 0 for
  // such characters to be accepted. A refused key returns false and remains available to others.
  const unsigned char c = static_cast<unsigned char>(event.KeyCharacter());
  if (!FAllowedChars.Contains(c)) return false;
  // A maximum of 0 means that typing has no length limit.
  if (FMaxLength != 0 && FText.size() >= FMaxLength) return false;
  if (c >= 1 && c <= 27) return false;
  // Lets a multi-byte key in only if it is exactly one complete UTF-8 character, so that Backspace
  // can later remove it as a whole.
  if (c == 0 && UTF8CharacterLength(event.KeyString) != static_cast<int>(event.KeyString.size())) return false;
  return change(FText + event.KeyString);
}

void TOstrelEdit::Update(float secondsPassed, bool& handleInput) {
  TOstrelUserInterfaceFont::Update(secondsPassed, handleInput);
  // Runs all the time, with or without focus; Render uses only its fraction of a second.
  FBlinkClock += secondsPassed;
  if (ExclusiveEvents()) handleInput = false;
}

bool TOstrelEdit::HandlesEventsAt(const TVector2& position) {
  // Accepts events at any position, so that a lone edit box can take keys without the pointer
  // resting on it.
  if (FCaptureAllInput) return true;
  return TOstrelUserInterfaceFont::HandlesEventsAt(position);
}

void TOstrelEdit::Render() {
  TOstrelUserInterfaceFont::Render();
  const TFloatRectangle r = RenderRect();
  const float s = UIScale();
  TFloatRectangle inner = r;
  if (FFrame)
    if (TOstrelTheme* t = ThemeOf(*this)) {
      // The picture's protected sides are its border. The background colour is filled only inside
      // them, which keeps it from painting over the frame drawn just before.
      const TBorder& b = t->ImagePersistent(TThemeImage::tiEdit).ProtectedSides();
      inner = inner.RemoveTop(s * b.TotalTop()).RemoveRight(s * b.TotalRight())
                  .RemoveBottom(s * b.TotalBottom()).RemoveLeft(s * b.TotalLeft());
      t->Draw(r, TThemeImage::tiEdit, s);
    }
  DrawRectangle(inner, FColors[3]);
  inner = inner.Grow(-s * (FPaddingHorizontal + FPadding), -s * (FPaddingVertical + FPadding));
  TOstrelAbstractFont* font = Font();
  if (!font) return;
  const bool active = Focused() && FEnabled;
  std::string shown;
  TOstrelColor color;
  float caret = 0;
  // Only real text is masked and moves the caret to its end. With the placeholder showing, the
  // caret offset stays 0, so the caret stands where the hint begins.
  if (!FText.empty()) {
    shown = FPasswordChar != 0 ? std::string(FText.size(), FPasswordChar) : FText;
    color = active ? FColors[0] : FColors[1];
    if (active) caret = font->TextWidth(shown);
  } else {
    shown = FPlaceholder;
    color = FColors[2];
  }
  // Clips text that is longer than the box. The clipping is switched off again at the end, so no
  // return may be added between the two calls, or whatever is drawn next would be clipped as well.
  FScissor->Rect = inner.Round();
  FScissor->SetEnabled(true);
  const float textWidth = font->TextWidth(shown);
  float x = inner.Left;
  if (FAlignment == THorizontalPosition::hpMiddle) x = (inner.Left + inner.Right() - textWidth) / 2;
  else if (FAlignment == THorizontalPosition::hpRight) x = inner.Right() - textWidth - (active ? font->TextWidth("|") : 0);
  const float y = inner.Bottom + (inner.Height - font->RowHeight()) / 2 + font->Descend();
  font->Print(x, y, color, shown);
  // Visible during the first half of each second: at a clock of 1.3 the caret shows, at 1.7 it
  // does not.
  if (active && std::fmod(FBlinkClock, 1.0) < 0.5) font->Print(x + caret, y, FColors[0], "|");
  FScissor->SetEnabled(false);
}

void TOstrelEdit::SetFocused(bool value) {
  TOstrelUserInterfaceFont::SetFocused(value);
  // Asks the platform side to show or hide the on-screen keyboard as the focus comes and goes.
  // Does nothing when messaging is not available.
  if (FAutoOnScreenKeyboard && Messaging())
    Messaging()->Send({"change-keyboard-state", value ? "true" : "false"});
}

void TOstrelEdit::EditorAllowResize(bool& resizeWidth, bool& resizeHeight, std::string& reason) {
  TOstrelUserInterfaceFont::EditorAllowResize(resizeWidth, resizeHeight, reason);
  if (FAutoSizeHeight) {
    resizeHeight = false;
    AppendReason(reason, "Turn off \"TOstrelEdit.AutoSizeHeight\" to change height.");
  }
}

TOstrelFloatEdit::TOstrelFloatEdit(TComponent* owner) : TOstrelEdit(owner) {
  // The text is a number, so it must not be offered to translators.
  SetTextTranslate(false);
  SetAllowedChars(TSetOfChars::Of("+-0123456789.,"));
  SetValue(0);
}

// Reads the number out of the text on every call; there is no stored copy. Text that is not a
// number, such as an empty box or a lone "-", counts as 0 and is then clamped, so with a range of
// 5 to 10 it yields 5.
float TOstrelFloatEdit::Value() const {
  double v = 0;
  if (!ParseFloatText(Text(), v)) v = 0;
  // A minimum above the maximum means no limits, which is what the published defaults of 1 and 0
  // express. The test also keeps std::clamp away from reversed bounds, which it does not allow.
  if (FMin <= FMax) v = std::clamp(v, static_cast<double>(FMin), static_cast<double>(FMax));
  return static_cast<float>(v);
}

void TOstrelFloatEdit::SetValue(float value) {
  // Zero or more digits gives fixed notation, capped at 18; a negative number chooses the general
  // form. Limits are not applied here but when Value reads the text back.
  if (FDecimalDigits >= 0)
    SetText(FloatToStrF(value, TFloatFormat::ffFixed, 15, std::min(FDecimalDigits, 18)));
  else
    SetText(FloatToStrWithDot(value));
}

void TOstrelFloatEdit::SetDecimalDigits(int32_t value) {
  if (FDecimalDigits != value) {
    FDecimalDigits = value;
    // Rewrites the text in the new format. Digits cut off by a smaller setting are lost, because
    // the text is the only place where the number is held.
    SetValue(Value());
  }
}

TPropertySections TOstrelFloatEdit::PropertySections(const std::string& name) const {
  // Hides Text, which the base class lists as basic; the number is meant to be edited through
  // Value.
  if (name == "Text") return {};
  if (name == "Value" || name == "Min" || name == "Max") return {TPropertySection::psBasic};
  return TOstrelEdit::PropertySections(name);
}

void TOstrelFloatEdit::SetFocused(bool value) {
  TOstrelEdit::SetFocused(value);
  // Tidies what was typed whenever the focus comes or goes, so limits and format apply then and
  // not in the middle of typing. With a range of 0 to 10 and two digits, "25" becomes "10.00".
  SetValue(Value());
}

TOstrelIntegerEdit::TOstrelIntegerEdit(TComponent* owner) : TOstrelEdit(owner) {
  SetTextTranslate(false);
  SetAllowedChars(TSetOfChars::Of("+-0123456789"));
  SetValue(0);
}

// Works like the float version: unreadable text, including a number too large for 64 bits, becomes
// 0 and is then clamped if the limits are in order.
int64_t TOstrelIntegerEdit::Value() const {
  int64_t v = 0;
  if (!TryStrToInt64(Trim(Text()), v)) v = 0;
  if (FMin <= FMax) v = std::clamp(v, FMin, FMax);
  return v;
}

void TOstrelIntegerEdit::SetValue(int64_t value) { SetText(IntToStr(value)); }

TPropertySections TOstrelIntegerEdit::PropertySections(const std::string& name) const {
  if (name == "Text") return {};
  if (name == "Value" || name == "Min" || name == "Max") return {TPropertySection::psBasic};
  return TOstrelEdit::PropertySections(name);
}

void TOstrelIntegerEdit::SetFocused(bool value) {
  TOstrelEdit::SetFocused(value);
  SetValue(Value());
}

// ---------------------------------------------------------------------------------------------
// TOstrelCheckbox

TOstrelCheckbox::TOstrelCheckbox(TComponent* owner) : TOstrelUserInterface(owner) {
  // The checkbox is put together from child controls: a box area holding three stacked pictures,
  // and a label. They are transient, being rebuilt by this constructor, and the checkbox only
  // passes its own properties on to them.
  FBoxArea = new TOstrelUserInterface(this);
  FBoxArea->SetTransient();
  FBoxArea->SetWidth(FCheckboxSize);
  FBoxArea->SetHeight(FCheckboxSize);
  FBoxArea->AnchorVertical(TVerticalPosition::vpMiddle);
  InsertFront(FBoxArea);
  // The order has to match UpdateImages: pressed, unchecked, checked. Each picture is inserted in
  // front of the one before, so the pressed background lies behind the other two.
  const TThemeImage pictures[3] = {TThemeImage::tiSquarePressedBackground, TThemeImage::tiSquareEmpty,
                                   TThemeImage::tiSquareChecked};
  TOstrelTheme* theme = ThemeOf(*this);
  for (int i = 0; i < 3; ++i) {
    FImages[i] = new TOstrelImageControl(this);
    FImages[i]->SetTransient();
    FImages[i]->SetStretch(true);
    FImages[i]->SetFullSize(true);
    if (theme) {
      FImages[i]->Content().SetImage(theme->ImagePersistent(pictures[i]).Image());
      // The picture belongs to the theme and is only borrowed. If the control owned it, destroying
      // a checkbox would free an image the theme still uses.
      FImages[i]->Content().SetOwnsImage(false);
    }
    FImages[i]->SetColor(FCheckboxColor);
    FBoxArea->InsertFront(FImages[i]);
  }
  FLabel = new TOstrelLabel(this);
  FLabel->SetTransient();
  FLabel->SetColor(FTextColor);
  FLabel->AnchorVertical(TVerticalPosition::vpMiddle);
  InsertFront(FLabel);
  AnchorLabel();
  UpdateImages();
  FTextColorPersistent = BindColorFn([this] { return FTextColor; },
                                     [this](const TOstrelColor& c) { SetTextColor(c); }, FTextColor);
  FCheckboxColorPersistent = BindColorFn([this] { return FCheckboxColor; },
                                         [this](const TOstrelColor& c) { SetCheckboxColor(c); }, FCheckboxColor);
}

TOstrelCheckbox::~TOstrelCheckbox() = default;

void TOstrelCheckbox::AnchorLabel() {
  // The offset is counted from the left edge of the checkbox, so it must be renewed when either
  // the box size or the margin changes. A box of 24 and a margin of 10 put the label at 34.
  FLabel->Anchor(THorizontalPosition::hpLeft, FCheckboxSize + FCaptionMargin);
}

// Exactly one of the unchecked and checked pictures exists at a time; the pressed background is
// shown in addition to it.
void TOstrelCheckbox::UpdateImages() {
  FImages[0]->SetExists(FPressed);
  FImages[1]->SetExists(!FChecked);
  FImages[2]->SetExists(FChecked);
}

void TOstrelCheckbox::DoChange() {
  if (OnChange) OnChange(this);
}

// Updates the pictures but does not raise OnChange, so code can set the state without setting off
// its own handler. Release raises the event after a toggle by the user.
void TOstrelCheckbox::SetChecked(bool value) {
  if (FChecked != value) {
    FChecked = value;
    UpdateImages();
  }
}

std::string TOstrelCheckbox::Caption() const { return FLabel->Caption(); }
void TOstrelCheckbox::SetCaption(const std::string& value) { FLabel->SetCaption(value); }
float TOstrelCheckbox::FontSize() const { return FLabel->FontSize(); }
void TOstrelCheckbox::SetFontSize(float value) { FLabel->SetFontSize(value); }
TOstrelAbstractFont* TOstrelCheckbox::CustomFont() const { return FLabel->CustomFont(); }
void TOstrelCheckbox::SetCustomFont(TOstrelAbstractFont* value) { FLabel->SetCustomFont(value); }

void TOstrelCheckbox::SetCaptionMargin(float value) {
  if (FCaptionMargin != value) { FCaptionMargin = value; AnchorLabel(); }
}
void TOstrelCheckbox::SetAutoSize(bool value) {
  if (FAutoSize != value) { FAutoSize = value; VisibleChange(RectangleChange); }
}
void TOstrelCheckbox::SetCheckboxSize(float value) {
  if (FCheckboxSize != value) {
    FCheckboxSize = value;
    FBoxArea->SetWidth(value);
    FBoxArea->SetHeight(value);
    AnchorLabel();
  }
}
void TOstrelCheckbox::SetTextColor(const TOstrelColor& value) {
  FTextColor = value;
  FLabel->SetColor(value);
}
void TOstrelCheckbox::SetCheckboxColor(const TOstrelColor& value) {
  FCheckboxColor = value;
  for (TOstrelImageControl* i : FImages) i->SetColor(value);
}

void TOstrelCheckbox::TranslateProperties(const TTranslatePropertyEvent& translate) {
  std::string c = Caption();
  if (FCaptionTranslate && !c.empty() && translate) {
    translate(this, "Caption", c);
    SetCaption(c);
  }
}

TPropertySections TOstrelCheckbox::PropertySections(const std::string& name) const {
  if (name == "Caption" || name == "Checked" || name == "CustomFont" || name == "FontSize")
    return {TPropertySection::psBasic};
  if (name == "AutoSize") return {TPropertySection::psLayout};
  return TOstrelUserInterface::PropertySections(name);
}

void TOstrelCheckbox::PreferredSize(float& preferredWidth, float& preferredHeight) {
  TOstrelUserInterface::PreferredSize(preferredWidth, preferredHeight);
  if (!FAutoSize) return;
  const float s = UIScale();
  // The children report unscaled sizes, so the scale is applied once to the sum. With a box of 24,
  // a margin of 10 and a label of 60 at scale 2, the width is 94 * 2 = 188.
  preferredWidth = s * (FBoxArea->EffectiveWidth() + FCaptionMargin + FLabel->EffectiveWidth());
  preferredHeight = s * std::max(FLabel->EffectiveHeight(), FBoxArea->EffectiveHeight());
}

bool TOstrelCheckbox::Press(const TInputPressRelease& event) {
  if (TOstrelUserInterface::Press(event)) return true;
  if (!IsToggleKey(event)) return false;
  FPressed = true;
  UpdateImages();
  return ExclusiveEvents();
}

bool TOstrelCheckbox::Release(const TInputPressRelease& event) {
  if (TOstrelUserInterface::Release(event)) return true;
  // Acts only after a press that started here. The pressed look ends in any case, but the state
  // flips only if the release is still on the control, so moving away first cancels the toggle.
  if (!FPressed || !IsToggleKey(event)) return false;
  FPressed = false;
  UpdateImages();
  if (HandlesEventsAt(event.Position)) {
    SetChecked(!FChecked);
    DoChange();
  }
  return ExclusiveEvents();
}

void TOstrelCheckbox::EditorAllowResize(bool& resizeWidth, bool& resizeHeight, std::string& reason) {
  TOstrelUserInterface::EditorAllowResize(resizeWidth, resizeHeight, reason);
  if (FAutoSize) {
    resizeWidth = resizeHeight = false;
    AppendReason(reason, "Turn off \"TOstrelCheckbox.AutoSize\" to change size.");
  }
}

// ---------------------------------------------------------------------------------------------
// TOstrelSwitchControl

TOstrelSwitchControl::TOstrelSwitchControl(TComponent* owner) : TOstrelUserInterface(owner) {
  // These sizes are repeated as published defaults in RegisterControlsProperties; change both
  // together.
  SetWidth(50);
  SetHeight(28);
}

void TOstrelSwitchControl::SetChecked(bool value) {
  if (FChecked != value) { FChecked = value; VisibleChange(RenderChange); }
}
void TOstrelSwitchControl::SetEnabled(bool value) {
  if (FEnabled != value) { FEnabled = value; VisibleChange(RenderChange); }
}

TPropertySections TOstrelSwitchControl::PropertySections(const std::string& name) const {
  if (name == "Checked") return {TPropertySection::psBasic};
  return TOstrelUserInterface::PropertySections(name);
}

bool TOstrelSwitchControl::Press(const TInputPressRelease& event) {
  if (TOstrelUserInterface::Press(event)) return true;
  if (!IsToggleKey(event)) return false;
  FPressed = true;
  VisibleChange(RenderChange);
  return ExclusiveEvents();
}

bool TOstrelSwitchControl::Release(const TInputPressRelease& event) {
  if (TOstrelUserInterface::Release(event)) return true;
  if (!FPressed || !IsToggleKey(event)) return false;
  FPressed = false;
  if (HandlesEventsAt(event.Position)) {
    // The field is flipped directly, since the VisibleChange at the end covers both the new state
    // and the end of the press. OnChange therefore runs with the new value already in place.
    FChecked = !FChecked;
    if (OnChange) OnChange(this);
  }
  VisibleChange(RenderChange);
  return ExclusiveEvents();
}

void TOstrelSwitchControl::Render() {
  TOstrelUserInterface::Render();
  const TFloatRectangle r = RenderRect();
  const float s = UIScale();
  // The track takes half the height and is centred; rounding keeps its thickness a whole number.
  // At a height of 28 it is 14 thick with 7 above and below.
  const float h = std::round(r.Height * 0.5f);
  const TFloatRectangle track{r.Left, r.Bottom + (r.Height - h) / 2, r.Width, h};
  ThemeDraw(*this, track, TThemeImage::tiSwitchControl, s);
  if (FChecked) ThemeDraw(*this, track, TThemeImage::tiSwitchControlFill, s);
  // The handle is a third of the width at full height and sits at the right end when checked. It
  // is drawn last so that it covers the track and its fill.
  const float hw = r.Width / 3;
  const TFloatRectangle handle{FChecked ? r.Right() - hw : r.Left, r.Bottom, hw, r.Height};
  const TThemeImage image = FPressed ? TThemeImage::tiButtonPressed
                            : FEnabled ? (Focused() ? TThemeImage::tiButtonFocused : TThemeImage::tiButtonNormal)
                                       : TThemeImage::tiButtonDisabled;
  ThemeDraw(*this, handle, image, s);
}

// ---------------------------------------------------------------------------------------------
// Sliders

TOstrelAbstractSlider::TOstrelAbstractSlider(TComponent* owner) : TOstrelUserInterfaceFont(owner) {
  SetWidth(200);
  SetHeight(20);
  // Sliders print their value in half-size text; the published default of SmallFont is true for
  // the same reason.
  SetSmallFont(true);
}

void TOstrelAbstractSlider::DoChange() {
  if (OnChange) OnChange(this);
}

void TOstrelAbstractSlider::SetCaption(const std::string& value) {
  if (FCaption != value) { FCaption = value; VisibleChange(RenderChange); }
}

// Builds the text shown on the slider, such as "Volume: 5". The colon appears only when both parts
// exist. Turning DisplayValue off hides the caption along with the value.
std::string TOstrelAbstractSlider::DisplayedText() const {
  if (!FDisplayValue) return {};
  const std::string v = ValueToStr();
  if (!FCaption.empty() && !v.empty()) return FCaption + ": " + v;
  return FCaption + v;
}

void TOstrelAbstractSlider::Update(float secondsPassed, bool& handleInput) {
  TOstrelUserInterfaceFont::Update(secondsPassed, handleInput);
  // Claims the input while an arrow key is held, so that others which poll the keys do not react
  // to the same press that moves the slider.
  if (handleInput && ExclusiveEvents() && Container() &&
      (Container()->Pressed().Keys(TKey::keyArrowRight) || Container()->Pressed().Keys(TKey::keyArrowLeft)))
    handleInput = false;
}

void TOstrelAbstractSlider::Render() { TOstrelUserInterfaceFont::Render(); }

// Turns a pointer position into 0..1. The usable stretch leaves a quarter of the height free at
// each end, which is half the width of the mark. With a slider at 0, 200 wide and 20 high, it runs
// from 5 to 195, so x = 100 gives 95 / 190 = 0.5. Positions beyond the ends are clamped.
float TOstrelAbstractSlider::XToFraction(float x) {
  const TFloatRectangle r = RenderRect();
  const float b = r.Height / 4;
  const float begin = r.Left + b, end = r.Left + r.Width - b;
  // A slider no wider than its mark has no stretch to divide by, so it acts as a two-way choice
  // around the end point.
  if (!(end > begin)) return x >= end ? 1.0f : 0.0f;
  const float f = (x - begin) / (end - begin);
  return std::clamp(f, 0.0f, 1.0f);
}

void TOstrelAbstractSlider::RenderSlider(float fraction) {
  const TFloatRectangle r = RenderRect();
  const float s = UIScale();
  ThemeDraw(*this, r, TThemeImage::tiSlider, s);
  const float b = r.Height / 4;
  // The reverse of XToFraction, using the same margin, so the mark appears centred under the
  // pointer: a fraction of 0.5 on a 200 by 20 slider gives 100. The margins in the two methods
  // must stay equal.
  float x = b + std::clamp(fraction, 0.0f, 1.0f) * (r.Width - 2 * b);
  // The upper bound is never allowed below b, because std::clamp needs ordered bounds even on a
  // very narrow slider.
  x = std::clamp(x, b, std::max(b, r.Width - b));
  const TFloatRectangle mark{r.Left + std::round(x) - b, r.Bottom, r.Height / 2, r.Height};
  ThemeDraw(*this, mark, TThemeImage::tiSliderPosition, s);
  const std::string text = DisplayedText();
  if (!text.empty())
    if (TOstrelAbstractFont* font = Font())
      font->Print(r.Left + (r.Width - font->TextWidth(text)) / 2, r.Bottom + (r.Height - font->RowHeight()) / 2,
                  TOstrelColor{0, 0, 0, 1}, text);
}

TOstrelFloatSlider::TOstrelFloatSlider(TComponent* owner) : TOstrelAbstractSlider(owner) {}

void TOstrelFloatSlider::SetMin(float value) {
  if (FMin != value) { FMin = value; VisibleChange(RenderChange); }
}
void TOstrelFloatSlider::SetMax(float value) {
  if (FMax != value) { FMax = value; VisibleChange(RenderChange); }
}
void TOstrelFloatSlider::SetValue(float value) {
  if (FValue != value) { FValue = value; VisibleChange(RenderChange); }
}

float TOstrelFloatSlider::FractionToValue(float fraction) const {
  float v = FMin + fraction * (FMax - FMin);
  // Snaps to the nearest multiple counted from zero, not from the minimum: in a range of 0 to 1
  // with steps of 0.25, a fraction of 0.4 gives 1.6 steps, rounded to 2, so 0.5.
  if (FMultipleOf != 0) {
    const float m = std::fabs(FMultipleOf);
    v = std::round(v / m) * m;
  }
  // Needed after the rounding, which can carry the value just past either end when the limits are
  // not multiples themselves.
  if (v < FMin) v = FMin;
  else if (v > FMax) v = FMax;
  return v;
}

void TOstrelFloatSlider::DoChange() {
  // The linked variable is written before the event, so a handler that reads it sees the new
  // value. It is written only here, not in SetValue, and it must stay valid for as long as it is
  // linked.
  if (LinkedValue) *LinkedValue = FValue;
  TOstrelAbstractSlider::DoChange();
}

std::string TOstrelFloatSlider::ValueToStr() const { return Format("%f", FValue); }

bool TOstrelFloatSlider::Press(const TInputPressRelease& event) {
  if (TOstrelAbstractSlider::Press(event)) return true;
  // Without a step size the arrow keys move by a hundredth of the range, which is 0.01 for 0 to 1.
  const float step = FMultipleOf != 0 ? FMultipleOf : (FMax - FMin) / 100;
  if (event.IsKey(TKey::keyArrowRight)) SetValue(std::min(FValue + step, FMax));
  else if (event.IsKey(TKey::keyArrowLeft)) SetValue(std::max(FValue - step, FMin));
  else if (event.IsMouseButton(TOstrelMouseButton::buttonLeft)) SetValue(FractionToValue(XToFraction(event.Position.X())));
  else return false;
  // Reached only when one of the three inputs matched. It runs even if the value is already at its
  // limit and did not move.
  DoChange();
  return ExclusiveEvents();
}

bool TOstrelFloatSlider::Motion(const TInputMotion& event) {
  if (TOstrelAbstractSlider::Motion(event)) return true;
  // Dragging uses the same conversion as a click, so the mark follows the pointer while the left
  // button is held.
  if (!event.Pressed.Contains(TOstrelMouseButton::buttonLeft)) return false;
  SetValue(FractionToValue(XToFraction(event.Position.X())));
  DoChange();
  return ExclusiveEvents();
}

void TOstrelFloatSlider::Render() {
  TOstrelAbstractSlider::Render();
  const float range = FMax - FMin;
  // Equal limits would divide by zero; the mark then stands at the start.
  RenderSlider(range != 0 ? (FValue - FMin) / range : 0);
}

TOstrelIntegerSlider::TOstrelIntegerSlider(TComponent* owner) : TOstrelAbstractSlider(owner) {}

void TOstrelIntegerSlider::SetMin(int32_t value) {
  if (FMin != value) { FMin = value; VisibleChange(RenderChange); }
}
void TOstrelIntegerSlider::SetMax(int32_t value) {
  if (FMax != value) { FMax = value; VisibleChange(RenderChange); }
}
void TOstrelIntegerSlider::SetValue(int32_t value) {
  if (FValue != value) { FValue = value; VisibleChange(RenderChange); }
}

int32_t TOstrelIntegerSlider::FractionToValue(float fraction) const {
  // Calculated in double, so the difference between extreme limits cannot overflow 32 bits. In a
  // range of 0 to 10, a fraction of 0.26 gives 2.6 and so 3. The limits are checked before the
  // conversion back to an integer.
  const double v = std::round(static_cast<double>(FMin) + static_cast<double>(fraction) *
                                                              (static_cast<double>(FMax) - FMin));
  if (v < FMin) return FMin;
  if (v > FMax) return FMax;
  return static_cast<int32_t>(v);
}

void TOstrelIntegerSlider::DoChange() {
  if (LinkedValue) *LinkedValue = FValue;
  TOstrelAbstractSlider::DoChange();
}

std::string TOstrelIntegerSlider::ValueToStr() const { return IntToStr(FValue); }

bool TOstrelIntegerSlider::Press(const TInputPressRelease& event) {
  if (TOstrelAbstractSlider::Press(event)) return true;
  // Comparing before adding avoids overflow at the largest integer, and it also pulls a value
  // lying beyond the limit back to it.
  if (event.IsKey(TKey::keyArrowRight)) SetValue(FValue < FMax ? FValue + 1 : FMax);
  else if (event.IsKey(TKey::keyArrowLeft)) SetValue(FValue > FMin ? FValue - 1 : FMin);
  else if (event.IsMouseButton(TOstrelMouseButton::buttonLeft)) SetValue(FractionToValue(XToFraction(event.Position.X())));
  else return false;
  DoChange();
  return ExclusiveEvents();
}

bool TOstrelIntegerSlider::Motion(const TInputMotion& event) {
  if (TOstrelAbstractSlider::Motion(event)) return true;
  if (!event.Pressed.Contains(TOstrelMouseButton::buttonLeft)) return false;
  SetValue(FractionToValue(XToFraction(event.Position.X())));
  DoChange();
  return ExclusiveEvents();
}

void TOstrelIntegerSlider::Render() {
  TOstrelAbstractSlider::Render();
  RenderSlider(FMax != FMin ? static_cast<float>(MapRange(FValue, FMin, FMax, 0, 1)) : 0);
}

// ---------------------------------------------------------------------------------------------
// TOstrelProgressBar

TOstrelProgressBar::TOstrelProgressBar(TComponent* owner) : TOstrelUserInterfaceFont(owner) {
  Anchor(THorizontalPosition::hpMiddle);
  AnchorVertical(TVerticalPosition::vpMiddle);
}

TOstrelProgressBar::~TOstrelProgressBar() {
  // The drawable was made from FBackground, so it has to go before the image it refers to.
  FBackgroundDrawable.reset();
  delete FBackground;
}

// Takes ownership of the image: the previous one is deleted here and the last one in the
// destructor. Setting the same pointer again does nothing, which keeps it from being deleted while
// in use.
void TOstrelProgressBar::SetBackground(TEncodedImage* value) {
  if (FBackground == value) return;
  delete FBackground;
  FBackground = value;
  if (FBackgroundDrawable) FBackgroundDrawable->Load(FBackground);
  else FBackgroundDrawable = std::make_unique<TDrawableImage>(FBackground, true, false);
}

// Length of the filled part, held between nothing and the full bar. Position 30 of 120 on a bar
// 400 wide gives 100. The product is formed in double, so large counters do not wrap around, and a
// maximum of 0 counts as no progress.
float TOstrelProgressBar::FillWidth(uint32_t position, uint32_t max, float barWidth) {
  if (max == 0 || !(barWidth > 0)) return 0;
  const double w = static_cast<double>(position) * barWidth / max;
  return static_cast<float>(std::clamp(w, 0.0, static_cast<double>(barWidth)));
}

// Ends the caption with dots when there is room for them and shortens it when the caption itself
// is too wide. With 10 units per character and a limit of 100, "Loading textures" starts from 30
// for the dots, fits seven characters and becomes "Loading...".
std::string TOstrelProgressBar::FitCaption(TOstrelAbstractFont& font, const std::string& caption, float maxWidth) {
  const std::string dots = "...";
  if (font.TextWidth(caption) > maxWidth) {
    float width = font.TextWidth(dots);
    size_t kept = 0;
    // Adds whole UTF-8 characters one at a time, so the cut never splits one. A broken sequence
    // advances by one byte, which keeps the loop from standing still.
    while (kept < caption.size()) {
      int len = UTF8CharacterLength(caption.data() + kept, caption.size() - kept);
      if (len <= 0) len = 1;
      const float w = font.TextWidth(std::string_view(caption).substr(kept, static_cast<size_t>(len)));
      if (width + w > maxWidth) break;
      width += w;
      kept += static_cast<size_t>(len);
    }
    return caption.substr(0, kept) + dots;
  }
  // A caption that fits alone but not together with the dots is returned unchanged.
  if (font.TextWidth(caption + dots) < maxWidth) return caption + dots;
  return caption;
}

void TOstrelProgressBar::PreferredSize(float& preferredWidth, float& preferredHeight) {
  TOstrelUserInterfaceFont::PreferredSize(preferredWidth, preferredHeight);
  const TFloatRectangle p = ParentRect();
  // The size follows the parent: three quarters of its width and a twelfth of its height, so a
  // parent of 800 by 600 gives 600 by 50.
  preferredWidth = p.Width - 2 * (p.Width / 8);
  preferredHeight = p.Height / 12;
}

void TOstrelProgressBar::Render() {
  TOstrelUserInterfaceFont::Render();
  // With no progress to show, nothing is drawn, the background included.
  if (!Progress) return;
  if (FBackgroundDrawable) FBackgroundDrawable->Draw(ParentRect());
  const TFloatRectangle b = RenderRect();
  const float s = UIScale();
  ThemeDraw(*this, b, TThemeImage::tiProgressBar, s);
  const TFloatRectangle fill{b.Left, b.Bottom, FillWidth(Progress->Position(), Progress->Max(), b.Width), b.Height};
  if (TOstrelTheme* t = ThemeOf(*this)) {
    // Early progress gives a fill narrower than the corners of its picture, which the drawable has
    // to tolerate. With a width of zero the fill is not drawn at all.
    if (TDrawableImage* d = t->ImagePersistent(TThemeImage::tiProgressFill).DrawableImage())
      d->IgnoreOversizedCorners = true;
    if (fill.Width > 0) t->Draw(fill, TThemeImage::tiProgressFill, s);
  }
  TOstrelAbstractFont* font = Font();
  const float available = b.Height - 8;
  // Leaves before PushProperties, so the push and pop on the font stay paired.
  if (!font || !(available > 0)) return;
  // Font() may return a font that other widgets share, so its size is changed only between this
  // call and PopProperties.
  font->PushProperties();
  const float row = font->RowHeight();
  // Shrinks text that is taller than the bar allows and never enlarges it. With 20 units free, a
  // row of 40 and font size 30, the size becomes 30 / 2 = 15.
  if (available < row && row > 0) font->SetSize(font->Size() / (row / available));
  // Must follow the resize, as the fitting measures with the current font size.
  const std::string caption = FitCaption(*font, Progress->Title(), std::round(b.Width - 20));
  TOstrelTheme* t = ThemeOf(*this);
  // Rounded to a whole number and then halved as an integer, so the text starts on a whole offset:
  // a difference of 9 gives 4.
  const int32_t offset = static_cast<int32_t>(std::round(b.Height - font->RowHeight())) / 2;
  font->Print(b.Left + 20, b.Bottom + static_cast<float>(offset), t ? t->TextColor : TOstrelColor{0, 0, 0, 1},
              caption);
  font->PopProperties();
}

// ---------------------------------------------------------------------------------------------
// Published properties and registration

namespace {

using K = TPropertyKind;
// Enumerations are published by position, so a default of int64_t(1) with this list means
// hpMiddle. The order has to follow the values of the enumeration.
const std::vector<std::string> HorizontalNames{"hpLeft", "hpMiddle", "hpRight"};
const std::vector<std::string> VerticalNames{"vpBottom", "vpMiddle", "vpTop"};

// Registers one property. Without a default the property is marked as having none. With stored set
// to false it can still be read and written by name but reports itself as not to be saved, which
// suits a second name for data that is saved elsewhere.
void Publish(const TClassInfo& c, TPropertyInfo p, std::optional<TPropertyValue> def = std::nullopt,
             std::vector<std::string> names = {}, bool stored = true) {
  if (def) {
    p.HasDefault = true;
    p.Default = *def;
  }
  p.EnumNames = std::move(names);
  if (!stored) p.Stored = [](const TObject&) { return false; };
  RegisterProperty(c, std::move(p));
}

// Publishes a nested object for reading only: there is no setter, as the owner keeps the object
// and callers change its contents. The cast holds because the property is registered for class C
// alone.
template <class C>
void PublishObject(const std::string& name, std::function<TObject*(const C&)> get, const TClassInfo& cls) {
  TPropertyInfo p;
  p.Name = name;
  p.Kind = K::pkObject;
  p.Get = [get](const TObject& o) -> TPropertyValue { return get(static_cast<const C&>(o)); };
  p.ObjectClass = &cls;
  RegisterProperty(C::StaticClass(), std::move(p));
}

template <class C>
void PublishColor(const std::string& name, std::function<TOstrelColorPersistent&(const C&)> get) {
  PublishObject<C>(name, [get](const C& o) -> TObject* { return &get(o); }, TOstrelColorPersistent::StaticClass());
}

// An event is published only as the fact of whether a handler is assigned; the handler itself
// cannot be read or set through the property.
template <class C>
void PublishEvent(const std::string& name, std::function<bool(const C&)> assigned) {
  TPropertyInfo p;
  p.Name = name;
  p.Kind = K::pkMethod;
  p.Get = [assigned](const TObject& o) -> TPropertyValue { return assigned(static_cast<const C&>(o)); };
  RegisterProperty(C::StaticClass(), std::move(p));
}

// Describes the widgets to the property system. The defaults given here repeat the initial values
// of the fields and have to be kept in step with them by hand. The more general properties are
// registered first, since later blocks adjust the defaults of Width and Height, which are not
// published here.
void RegisterControlsProperties() {
  RegisterOstrelUIControlsProperties();
  {
    using C = TOstrelUserInterfaceFont;
    const TClassInfo& c = C::StaticClass();
    Publish(c, PublishedProperty("Tooltip", K::pkString, &C::Tooltip, &C::SetTooltip), std::string());
    TPropertyInfo font = PublishedProperty("CustomFont", K::pkObject, &C::CustomFont, &C::SetCustomFont);
    font.ObjectClass = &TOstrelAbstractFont::StaticClass();
    Publish(c, std::move(font));
    Publish(c, PublishedProperty("FontSize", K::pkFloat, &C::FontSize, &C::SetFontSize), 0.0);
    Publish(c, PublishedProperty("FontScale", K::pkFloat, &C::FontScale, &C::SetFontScale), 1.0);
    TPropertyInfo outline = PublishedProperty("Outline", K::pkInteger, &C::Outline, &C::SetOutline);
    // The outline is an unsigned 32-bit number, so its limits are spelled out: negative values are
    // excluded and the upper half of the range is kept.
    outline.MinValue = 0;
    outline.MaxValue = UINT32_MAX;
    Publish(c, std::move(outline), int64_t(0));
    Publish(c, PublishedProperty("OutlineHighQuality", K::pkBoolean, &C::OutlineHighQuality,
                                 &C::SetOutlineHighQuality), false);
    PublishColor<C>("OutlineColorPersistent", [](const C& o) -> TOstrelColorPersistent& { return o.OutlineColorPersistent(); });
  }
  {
    using C = TOstrelLabel;
    const TClassInfo& c = C::StaticClass();
    Publish(c, PublishedProperty("AutoSize", K::pkBoolean, &C::AutoSize, &C::SetAutoSize), true);
    PublishObject<C>("Text", [](const C& o) -> TObject* { return &o.Text(); }, TStringList::StaticClass());
    // Caption is another view of Text, so it is not stored; saving both would write the same lines
    // twice.
    Publish(c, PublishedProperty("Caption", K::pkString, &C::Caption, &C::SetCaption), std::nullopt, {}, false);
    Publish(c, PublishedProperty("PaddingHorizontal", K::pkFloat, &C::PaddingHorizontal, &C::SetPaddingHorizontal), 0.0);
    Publish(c, PublishedProperty("PaddingVertical", K::pkFloat, &C::PaddingVertical, &C::SetPaddingVertical), 0.0);
    Publish(c, PublishedProperty("Padding", K::pkFloat, &C::Padding, &C::SetPadding), 0.0);
    Publish(c, PublishedProperty("LineSpacing", K::pkFloat, &C::LineSpacing, &C::SetLineSpacing), 2.0);
    Publish(c, PublishedProperty("Html", K::pkBoolean, &C::Html, &C::SetHtml), false);
    // Tags is a second name for Html, with the same getter and setter, and is likewise not stored.
    Publish(c, PublishedProperty("Tags", K::pkBoolean, &C::Html, &C::SetHtml), false, {}, false);
    Publish(c, PublishedProperty("Frame", K::pkBoolean, &C::Frame, &C::SetFrame), false);
    Publish(c, PublishedProperty("MaxWidth", K::pkFloat, &C::MaxWidth, &C::SetMaxWidth), 0.0);
    Publish(c, PublishedProperty("Alignment", K::pkEnumeration, &C::Alignment, &C::SetAlignment), int64_t(0),
            HorizontalNames);
    Publish(c, PublishedProperty("VerticalAlignment", K::pkEnumeration, &C::VerticalAlignment,
                                 &C::SetVerticalAlignment), int64_t(0), VerticalNames);
    Publish(c, PublishedProperty("MaxDisplayChars", K::pkInteger, &C::MaxDisplayChars, &C::SetMaxDisplayChars),
            int64_t(-1));
    Publish(c, PublishedProperty("CaptionTranslate", K::pkBoolean, &C::CaptionTranslate, &C::SetCaptionTranslate),
            true);
    PublishColor<C>("ColorPersistent", [](const C& o) -> TOstrelColorPersistent& { return o.ColorPersistent(); });
    PublishColor<C>("FrameColorPersistent", [](const C& o) -> TOstrelColorPersistent& { return o.FrameColorPersistent(); });
  }
  {
    using C = TOstrelButton;
    const TClassInfo& c = C::StaticClass();
    Publish(c, PublishedProperty("MinImageWidth", K::pkFloat, &C::MinImageWidth, &C::SetMinImageWidth), 0.0);
    Publish(c, PublishedProperty("MinImageHeight", K::pkFloat, &C::MinImageHeight, &C::SetMinImageHeight), 0.0);
    Publish(c, PublishedProperty("TextAlignment", K::pkEnumeration, &C::TextAlignment, &C::SetTextAlignment),
            int64_t(1), HorizontalNames);
    Publish(c, PublishedProperty("Alignment", K::pkEnumeration, &C::Alignment, &C::SetAlignment), int64_t(1),
            HorizontalNames);
    Publish(c, PublishedProperty("VerticalAlignment", K::pkEnumeration, &C::VerticalAlignment,
                                 &C::SetVerticalAlignment), int64_t(1), VerticalNames);
    Publish(c, PublishedProperty("LineSpacing", K::pkFloat, &C::LineSpacing, &C::SetLineSpacing), 2.0);
    Publish(c, PublishedProperty("Html", K::pkBoolean, &C::Html, &C::SetHtml), false);
    Publish(c, PublishedProperty("CustomBackground", K::pkBoolean, &C::CustomBackground, &C::SetCustomBackground),
            false);
    PublishObject<C>("Image", [](const C& o) -> TObject* { return &o.Image(); }, TOstrelImagePersistent::StaticClass());
    Publish(c, PublishedProperty("ImageScale", K::pkFloat, &C::ImageScale, &C::SetImageScale), 1.0);
    PublishObject<C>("CustomBackgroundPressed", [](const C& o) -> TObject* { return &o.CustomBackgroundPressed(); },
                     TOstrelImagePersistent::StaticClass());
    PublishObject<C>("CustomBackgroundDisabled", [](const C& o) -> TObject* { return &o.CustomBackgroundDisabled(); },
                     TOstrelImagePersistent::StaticClass());
    PublishObject<C>("CustomBackgroundFocused", [](const C& o) -> TObject* { return &o.CustomBackgroundFocused(); },
                     TOstrelImagePersistent::StaticClass());
    PublishObject<C>("CustomBackgroundNormal", [](const C& o) -> TObject* { return &o.CustomBackgroundNormal(); },
                     TOstrelImagePersistent::StaticClass());
    Publish(c, PublishedProperty("CustomTextColorUse", K::pkBoolean, &C::CustomTextColorUse,
                                 &C::SetCustomTextColorUse), false);
    Publish(c, PublishedProperty("PaddingHorizontal", K::pkFloat, &C::PaddingHorizontal, &C::SetPaddingHorizontal), 10.0);
    Publish(c, PublishedProperty("PaddingVertical", K::pkFloat, &C::PaddingVertical, &C::SetPaddingVertical), 10.0);
    Publish(c, PublishedProperty("AutoSize", K::pkBoolean, &C::AutoSize, &C::SetAutoSize), true);
    Publish(c, PublishedProperty("AutoSizeWidth", K::pkBoolean, &C::AutoSizeWidth, &C::SetAutoSizeWidth), true);
    Publish(c, PublishedProperty("AutoSizeHeight", K::pkBoolean, &C::AutoSizeHeight, &C::SetAutoSizeHeight), true);
    Publish(c, PublishedProperty("MinWidth", K::pkFloat, &C::MinWidth, &C::SetMinWidth), 0.0);
    Publish(c, PublishedProperty("MinHeight", K::pkFloat, &C::MinHeight, &C::SetMinHeight), 0.0);
    PublishEvent<C>("OnClick", [](const C& o) { return o.OnClick.Assigned(); });
    Publish(c, PublishedProperty("Caption", K::pkString, &C::Caption, &C::SetCaption), std::string());
    Publish(c, PublishedProperty("CaptionTranslate", K::pkBoolean, &C::CaptionTranslate, &C::SetCaptionTranslate),
            true);
    Publish(c, PublishedProperty("Toggle", K::pkBoolean, &C::Toggle, &C::SetToggle), false);
    Publish(c, PublishedProperty("Pressed", K::pkBoolean, &C::Pressed, &C::SetPressed), false);
    // The default 2 selects ilLeft from the list on the next line.
    Publish(c, PublishedProperty("ImageLayout", K::pkEnumeration, &C::ImageLayout, &C::SetImageLayout), int64_t(2),
            {"ilTop", "ilBottom", "ilLeft", "ilRight"});
    Publish(c, PublishedProperty("ImageMargin", K::pkFloat, &C::ImageMargin, &C::SetImageMargin), 10.0);
    Publish(c, PublishedProperty("Enabled", K::pkBoolean, &C::Enabled, &C::SetEnabled), true);
    Publish(c, PublishedProperty("EnableParentDragging", K::pkBoolean, &C::EnableParentDragging,
                                 &C::SetEnableParentDragging), false);
    // The order matches the state indexes used in TOstrelButton::Render. The loop builds names
    // such as TintPressedPersistent and CustomColorNormalPersistent.
    const char* states[4] = {"Pressed", "Disabled", "Focused", "Normal"};
    for (int i = 0; i < 4; ++i) {
      PublishColor<C>(std::string("Tint") + states[i] + "Persistent",
                      [i](const C& o) -> TOstrelColorPersistent& { return o.TintPersistent(i); });
      PublishColor<C>(std::string("CustomColor") + states[i] + "Persistent",
                      [i](const C& o) -> TOstrelColorPersistent& { return o.CustomColorPersistent(i); });
    }
    PublishColor<C>("CustomTextColorPersistent",
                    [](const C& o) -> TOstrelColorPersistent& { return o.CustomTextColorPersistent(); });
  }
  {
    using C = TOstrelImageControl;
    const TClassInfo& c = C::StaticClass();
    PublishObject<C>("Content", [](const C& o) -> TObject* { return &o.Content(); }, TOstrelImagePersistent::StaticClass());
    // The URL lives in Content, which is published above, so here it is only a shortcut that is
    // not stored.
    Publish(c, PublishedProperty("URL", K::pkString, &C::URL, &C::SetURL), std::string(), {}, false);
    Publish(c, PublishedProperty("Stretch", K::pkBoolean, &C::Stretch, &C::SetStretch), false);
    Publish(c, PublishedProperty("ProportionalScaling", K::pkEnumeration, &C::ProportionalScaling,
                                 &C::SetProportionalScaling), int64_t(0), {"psNone", "psEnclose", "psFit"});
    Publish(c, PublishedProperty("DetectScaleFromUrl", K::pkBoolean, &C::DetectScaleFromUrl,
                                 &C::SetDetectScaleFromUrl), false);
  }
  {
    using C = TOstrelEdit;
    const TClassInfo& c = C::StaticClass();
    Publish(c, PublishedProperty("Text", K::pkString, &C::Text, &C::SetText), std::string());
    Publish(c, PublishedProperty("PaddingHorizontal", K::pkFloat, &C::PaddingHorizontal, &C::SetPaddingHorizontal), 0.0);
    Publish(c, PublishedProperty("PaddingVertical", K::pkFloat, &C::PaddingVertical, &C::SetPaddingVertical), 0.0);
    Publish(c, PublishedProperty("Padding", K::pkFloat, &C::Padding, &C::SetPadding), 4.0);
    Publish(c, PublishedProperty("Frame", K::pkBoolean, &C::Frame, &C::SetFrame), true);
    Publish(c, PublishedProperty("CaptureAllInput", K::pkBoolean, &C::CaptureAllInput, &C::SetCaptureAllInput));
    Publish(c, PublishedProperty("AutoOnScreenKeyboard", K::pkBoolean, &C::AutoOnScreenKeyboard,
                                 &C::SetAutoOnScreenKeyboard), false);
    Publish(c, PublishedProperty("AutoSizeHeight", K::pkBoolean, &C::AutoSizeHeight, &C::SetAutoSizeHeight), true);
    Publish(c, PublishedProperty("Placeholder", K::pkString, &C::Placeholder, &C::SetPlaceholder), std::string());
    PublishEvent<C>("OnChange", [](const C& o) { return o.OnChange.Assigned(); });
    Publish(c, PublishedProperty("PasswordChar", K::pkChar, &C::PasswordChar, &C::SetPasswordChar), int64_t(0));
    Publish(c, PublishedProperty("TextTranslate", K::pkBoolean, &C::TextTranslate, &C::SetTextTranslate), true);
    Publish(c, PublishedProperty("PlaceholderTranslate", K::pkBoolean, &C::PlaceholderTranslate,
                                 &C::SetPlaceholderTranslate), true);
    Publish(c, PublishedProperty("Alignment", K::pkEnumeration, &C::Alignment, &C::SetAlignment), int64_t(0),
            HorizontalNames);
    Publish(c, PublishedProperty("Enabled", K::pkBoolean, &C::Enabled, &C::SetEnabled), true);
    PublishColor<C>("FocusedColorPersistent", [](const C& o) -> TOstrelColorPersistent& { return o.FocusedColorPersistent(); });
    PublishColor<C>("UnfocusedColorPersistent", [](const C& o) -> TOstrelColorPersistent& { return o.UnfocusedColorPersistent(); });
    PublishColor<C>("PlaceholderColorPersistent", [](const C& o) -> TOstrelColorPersistent& { return o.PlaceholderColorPersistent(); });
    PublishColor<C>("BackgroundColorPersistent", [](const C& o) -> TOstrelColorPersistent& { return o.BackgroundColorPersistent(); });
  }
  {
    using C = TOstrelFloatEdit;
    const TClassInfo& c = C::StaticClass();
    // Declared again for this class so that Text is not stored; the number is kept through Value.
    Publish(c, PublishedProperty("Text", K::pkString, &C::Text, &C::SetText), std::string(), {}, false);
    Publish(c, PublishedProperty("TextTranslate", K::pkBoolean, &C::TextTranslate, &C::SetTextTranslate), false);
    Publish(c, PublishedProperty("Value", K::pkFloat, &C::Value, &C::SetValue), 0.0);
    // A minimum of 1 with a maximum of 0 is deliberate: reversed limits are how Value recognises
    // that no range applies.
    Publish(c, PublishedProperty("Min", K::pkFloat, &C::Min, &C::SetMin), 1.0);
    Publish(c, PublishedProperty("Max", K::pkFloat, &C::Max, &C::SetMax), 0.0);
    Publish(c, PublishedProperty("DecimalDigits", K::pkInteger, &C::DecimalDigits, &C::SetDecimalDigits), int64_t(2));
  }
  {
    using C = TOstrelIntegerEdit;
    const TClassInfo& c = C::StaticClass();
    Publish(c, PublishedProperty("Text", K::pkString, &C::Text, &C::SetText), std::string(), {}, false);
    Publish(c, PublishedProperty("TextTranslate", K::pkBoolean, &C::TextTranslate, &C::SetTextTranslate), false);
    Publish(c, PublishedProperty("Value", K::pkInt64, &C::Value, &C::SetValue), int64_t(0));
    Publish(c, PublishedProperty("Min", K::pkInt64, &C::Min, &C::SetMin), int64_t(1));
    Publish(c, PublishedProperty("Max", K::pkInt64, &C::Max, &C::SetMax), int64_t(0));
  }
  {
    using C = TOstrelCheckbox;
    const TClassInfo& c = C::StaticClass();
    Publish(c, PublishedProperty("Checked", K::pkBoolean, &C::Checked, &C::SetChecked), false);
    Publish(c, PublishedProperty("Caption", K::pkString, &C::Caption, &C::SetCaption), std::string());
    Publish(c, PublishedProperty("CaptionTranslate", K::pkBoolean, &C::CaptionTranslate, &C::SetCaptionTranslate),
            true);
    Publish(c, PublishedProperty("CaptionMargin", K::pkFloat, &C::CaptionMargin, &C::SetCaptionMargin), 10.0);
    PublishEvent<C>("OnChange", [](const C& o) { return o.OnChange.Assigned(); });
    Publish(c, PublishedProperty("AutoSize", K::pkBoolean, &C::AutoSize, &C::SetAutoSize), true);
    Publish(c, PublishedProperty("FontSize", K::pkFloat, &C::FontSize, &C::SetFontSize), 0.0);
    Publish(c, PublishedProperty("CheckboxSize", K::pkFloat, &C::CheckboxSize, &C::SetCheckboxSize), 24.0);
    TPropertyInfo font = PublishedProperty("CustomFont", K::pkObject, &C::CustomFont, &C::SetCustomFont);
    font.ObjectClass = &TOstrelAbstractFont::StaticClass();
    Publish(c, std::move(font));
    PublishColor<C>("TextColorPersistent", [](const C& o) -> TOstrelColorPersistent& { return o.TextColorPersistent(); });
    PublishColor<C>("CheckboxColorPersistent",
                    [](const C& o) -> TOstrelColorPersistent& { return o.CheckboxColorPersistent(); });
  }
  {
    using C = TOstrelSwitchControl;
    const TClassInfo& c = C::StaticClass();
    Publish(c, PublishedProperty("Checked", K::pkBoolean, &C::Checked, &C::SetChecked), false);
    Publish(c, PublishedProperty("Enabled", K::pkBoolean, &C::Enabled, &C::SetEnabled), true);
    PublishEvent<C>("OnChange", [](const C& o) { return o.OnChange.Assigned(); });
    // Width and Height come from a base class; only their defaults differ here, to match the sizes
    // set in the constructor.
    RedeclarePropertyDefault(c, "Width", 50.0);
    RedeclarePropertyDefault(c, "Height", 28.0);
  }
  {
    using C = TOstrelAbstractSlider;
    const TClassInfo& c = C::StaticClass();
    RedeclarePropertyDefault(c, "Width", 200.0);
    RedeclarePropertyDefault(c, "Height", 20.0);
    // Published for sliders only, not for the font base class, because here the small font is on
    // from the start.
    Publish(c, PublishedProperty("SmallFont", K::pkBoolean, &C::SmallFont, &C::SetSmallFont), true);
    Publish(c, PublishedProperty("DisplayValue", K::pkBoolean, &C::DisplayValue, &C::SetDisplayValue), true);
    Publish(c, PublishedProperty("Caption", K::pkString, &C::Caption, &C::SetCaption), std::string());
    PublishEvent<C>("OnChange", [](const C& o) { return o.OnChange.Assigned(); });
  }
  {
    using C = TOstrelFloatSlider;
    const TClassInfo& c = C::StaticClass();
    Publish(c, PublishedProperty("Min", K::pkFloat, &C::Min, &C::SetMin), 0.0);
    Publish(c, PublishedProperty("Max", K::pkFloat, &C::Max, &C::SetMax), 1.0);
    Publish(c, PublishedProperty("Value", K::pkFloat, &C::Value, &C::SetValue), 0.0);
    Publish(c, PublishedProperty("MultipleOf", K::pkFloat, &C::MultipleOf, &C::SetMultipleOf), 0.0);
  }
  {
    using C = TOstrelIntegerSlider;
    const TClassInfo& c = C::StaticClass();
    Publish(c, PublishedProperty("Min", K::pkInteger, &C::Min, &C::SetMin), int64_t(0));
    Publish(c, PublishedProperty("Max", K::pkInteger, &C::Max, &C::SetMax), int64_t(10));
    Publish(c, PublishedProperty("Value", K::pkInteger, &C::Value, &C::SetValue), int64_t(0));
  }
  RegisterControlsSimpleProperties();
  RegisterControlsScrollProperties();
}

}  // namespace

void InitializeOstrelControls() {
  static std::once_flag once;
  // Repeated or concurrent calls fill the property tables a single time; other threads wait until
  // the first call has finished.
  std::call_once(once, RegisterControlsProperties);
  RegisterControlsTouchProperties();
  // The second argument is the readable name under which the class is registered.
  RegisterSerializableClass(TOstrelButton::StaticClass(), "Button");
  RegisterSerializableClass(TOstrelImageControl::StaticClass(), "Image");
  RegisterSerializableClass(TOstrelRectangleControl::StaticClass(), "Color Rectangle");
  RegisterSerializableClass(TOstrelLabel::StaticClass(), "Label");
  RegisterSerializableClass(TOstrelShape::StaticClass(), "Shape");
  RegisterSerializableClass(TOstrelIntegerSlider::StaticClass(), "Integer Slider");
  RegisterSerializableClass(TOstrelFloatSlider::StaticClass(), "Float Slider");
  RegisterSerializableClass(TOstrelTimer::StaticClass(), "Timer");
  RegisterSerializableClass(TOstrelEdit::StaticClass(), "Edit");
  RegisterSerializableClass(TOstrelFloatEdit::StaticClass(), "Edit (Float)");
  RegisterSerializableClass(TOstrelIntegerEdit::StaticClass(), "Edit (Integer)");
  RegisterSerializableClass(TOstrelVerticalGroup::StaticClass(), "Vertical Group");
  RegisterSerializableClass(TOstrelHorizontalGroup::StaticClass(), "Horizontal Group");
  RegisterSerializableClass(TOstrelCrosshair::StaticClass(), "Crosshair");
  RegisterSerializableClass(TOstrelScrollView::StaticClass(), "Scroll View");
  RegisterSerializableClass(TOstrelScrollViewManual::StaticClass(), "Scroll View Manual");
  RegisterSerializableClass(TOstrelCheckbox::StaticClass(), "Checkbox");
  RegisterSerializableClass(TOstrelSwitchControl::StaticClass(), "Switch");
  RegisterSerializableClass(TOstrelDesign::StaticClass(), "Design (Reference Another ostrel-user-interface File)");
}

void FinalizeOstrelControls() {
  // Must come before the delete: the variable may point at the font that the holder owns and would
  // dangle afterwards. A font supplied through SetUIFont is left in place. Once cleared, a later
  // UIFont call builds the default font again.
  if (DefaultUIFontHolder && UIFontVariable == DefaultUIFontHolder->Font) UIFontVariable = nullptr;
  delete DefaultUIFontHolder;
  DefaultUIFontHolder = nullptr;
  // Deletes the current clipboard, whether default or registered, and leaves none behind.
  RegisterClipboard(nullptr);
}

}  // namespace ostrel
