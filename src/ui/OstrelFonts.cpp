/*
 * Measures, wraps and prints UTF-8 text with three kinds of font over one abstract base: glyphs
 * from loaded font data, an image cut into a grid of cells, and a family that hands its calls to
 * one of four member fonts. Line layout sits in the base and relies on the virtual TextWidth,
 * TextHeight and Print. Printing to the screen collects rectangles and draws them from an image
 * built on demand, which is dropped when the GL context closes; with TargetImage set, glyphs are
 * copied into that image instead. InitializeOstrelFonts registers the classes and properties for
 * serialization.
 */
#include "ui/OstrelFonts.h"

#include <algorithm>
#include <cmath>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelRenderContext.h"
#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelInternalFreeType.h"
#include "ui/OstrelRichText.h"

namespace ostrel {

namespace {

// Steps through the code points of a UTF-8 text; stops at its end and at a code point 0.
template <class F>
void ForEachCodePoint(std::string_view s, F&& f) {
  const char* p = s.data();
  size_t remaining = s.size();
  while (remaining > 0) {
    int length = 0;
    // `length` is the number of bytes decoded. A length of 0 must end the loop, which would
    // otherwise stay on the same byte. For "aé" f runs twice, with pieces of 1 and 2 bytes.
    uint32_t c = UTF8CharacterToUnicode(p, remaining, length);
    if (c == 0 || length == 0) break;
    f(c, std::string_view(p, static_cast<size_t>(length)));
    p += length;
    remaining -= static_cast<size_t>(length);
  }
}

// These four are single ASCII bytes, which do not occur inside a multi-byte UTF-8 sequence, so a
// line can be searched for them byte by byte.
bool IsBreakChar(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TOstrelAbstractFont

TOstrelAbstractFont::TOstrelAbstractFont(TComponent* owner) : TOstrelComponent(owner) {
  // Subscribing in the base gets the GLContextClose override of a derived font called without code
  // of its own. The destructor must remove the same object and method pair, or the event would
  // call a destroyed font.
  ApplicationProperties()->OnGLContextCloseObject.Add(MakeMethod(this, &TOstrelAbstractFont::GLContextCloseEvent));
}

TOstrelAbstractFont::~TOstrelAbstractFont() {
  ApplicationProperties()->OnGLContextCloseObject.Remove(MakeMethod(this, &TOstrelAbstractFont::GLContextCloseEvent));
}

void TOstrelAbstractFont::GLContextCloseEvent(TObject*) { GLContextClose(); }

// Measures by sample strings. Descend is how much taller y is than a: with heights 15 and 11 it is
// 4, and the clamp gives 0 in a font where y is not the taller one.
void TOstrelAbstractFont::Measure(float& rowHeight, float& rowHeightBase, float& descend) {
  rowHeight = TextHeight("Wy");
  rowHeightBase = TextHeightBase("W");
  descend = std::max(0.0f, TextHeight("y") - TextHeight("a"));
}

void TOstrelAbstractFont::SetSize(float value) {
  if (FSize != value) FSize = value;
}

// The cache is keyed by size alone. SetSize needs no reset, as the sizes then differ, while a
// change at the same size, such as new font data, has to go through FontSizeChanged.
void TOstrelAbstractFont::EnsureMeasured() {
  if (FMeasuredSize != FSize) {
    Measure(FMeasuredRowHeight, FMeasuredRowHeightBase, FMeasuredDescend);
    FMeasuredSize = FSize;
  }
}

float TOstrelAbstractFont::RowHeight() {
  EnsureMeasured();
  return FMeasuredRowHeight;
}

float TOstrelAbstractFont::Descend() {
  EnsureMeasured();
  return FMeasuredDescend;
}

// Saves the values that a temporary change may touch. Pairs may nest: the set pushed last is
// restored first.
void TOstrelAbstractFont::PushProperties() {
  FPropertiesStack.push_back(TSavedProperties{FSize, Outline, OutlineColor, OutlineHighQuality, TargetImage});
}

void TOstrelAbstractFont::PopProperties() {
  if (FPropertiesStack.empty())
    throw Exception("Cannot do TOstrelAbstractFont.PopProperties, stack empty. Every PopProperties should match "
                    "previous PushProperties");
  TSavedProperties p = FPropertiesStack.back();
  FPropertiesStack.pop_back();
  // Goes through the virtual SetSize rather than the field, so that a derived font also puts the
  // smoothing of its image back.
  SetSize(p.Size);
  Outline = p.Outline;
  OutlineColor = p.OutlineColor;
  OutlineHighQuality = p.OutlineHighQuality;
  TargetImage = p.TargetImage;
}

void TOstrelAbstractFont::FontSizeChanged() {
  // No real size equals -1, so the next query measures again. It is set before the listeners run,
  // so one that asks for RowHeight gets a new value.
  FMeasuredSize = -1;
  if (FSizeChangeNotifications) FSizeChangeNotifications->ExecuteAll(this);
}

void TOstrelAbstractFont::AddFontSizeChangeNotification(const TNotifyEvent& event) {
  if (!FSizeChangeNotifications) FSizeChangeNotifications = std::make_unique<TNotifyEventList>();
  FSizeChangeNotifications->Add(event);
}

void TOstrelAbstractFont::RemoveFontSizeChangeNotification(const TNotifyEvent& event) {
  if (FSizeChangeNotifications) FSizeChangeNotifications->Remove(event);
}

void TOstrelAbstractFont::BreakLines(std::string_view s, TStringList& dest, float maxLineWidth) {
  TStringList lines;
  lines.SetText(s);
  BreakLines(lines, dest, maxLineWidth);
}

void TOstrelAbstractFont::BreakLines(const TStringList& source, TStringList& dest, float maxLineWidth) {
  // Lines already in `dest` lie before `first` and are not wrapped again. The two lists must be
  // different objects, or the copying loop would chase its own growing count.
  int64_t first = dest.Count();
  for (int64_t i = 0; i < source.Count(); ++i) dest.Add(source[i]);
  BreakLines(dest, maxLineWidth, first);
}

// Wraps in place: it adds up character widths until the next one no longer fits, then cuts the
// line at the last break character before that point, or right there when it has none. Empty lines
// are kept as they are.
void TOstrelAbstractFont::BreakLines(TStringList& lines, float maxLineWidth, int64_t firstToBreak) {
  for (int64_t i = firstToBreak; i < lines.Count(); ++i) {
    const std::string s = lines[i];
    int length = 0;
    uint32_t c = UTF8CharacterToUnicode(s, length);
    if (c == 0 || length == 0) continue;
    // The first character is accepted whatever its width. So a cut without a break character still
    // takes at least one character off the line, and the loop ends even when maxLineWidth is 0.
    float w = TextWidth(std::string_view(s.data(), static_cast<size_t>(length)));
    size_t breakPos = static_cast<size_t>(length);
    bool all = true;
    while (breakPos < s.size()) {
      int l = 0;
      uint32_t cc = UTF8CharacterToUnicode(s.data() + breakPos, s.size() - breakPos, l);
      if (cc == 0 || l == 0) break;
      float cw = TextWidth(std::string_view(s.data() + breakPos, static_cast<size_t>(l)));
      if (maxLineWidth >= w + cw) {
        w += cw;
        breakPos += static_cast<size_t>(l);
      } else {
        all = false;
        break;
      }
    }
    if (all) continue;
    size_t p = std::string::npos;
    // With characters 10 wide and a limit of 85, "one two three" fits up to byte 8. The search
    // back finds the space at 7, giving "one two" and "three"; the space itself is dropped.
    for (size_t k = breakPos; k-- > 0;)
      if (IsBreakChar(s[k])) {
        p = k;
        break;
      }
    std::string head, rest;
    if (p != std::string::npos) {
      head = s.substr(0, p);
      rest = s.substr(p + 1);
    } else {
      head = s.substr(0, breakPos);
      rest = s.substr(breakPos);
    }
    // The rest becomes the next line, and the loop reads Count anew, so the following step wraps
    // it in turn. `s` is a copy because the original entry is deleted here.
    lines.Delete(i);
    lines.Insert(i, head);
    lines.Insert(i + 1, rest);
  }
}

float TOstrelAbstractFont::MaxTextWidth(const TStringList& lines, bool html) {
  if (html) {
    // TRichText measures html lines, since TextWidth would count the markup characters as text.
    TRichText r(this, lines, true);
    return r.Width();
  }
  float w = 0;
  for (int64_t i = 0; i < lines.Count(); ++i) w = std::max(w, TextWidth(lines[i]));
  return w;
}

void TOstrelAbstractFont::PrintStrings(float x0, float y0, const TOstrelColor& color, const TStringList& lines,
                                       bool html, float lineSpacing, THorizontalPosition alignment) {
  if (html) {
    TRichText r(this, lines, true);
    r.Print(x0, y0, color, lineSpacing, alignment, -1);
    return;
  }
  TRectangle scissor;
  // Only used to skip lines that lie wholly above or below the scissor, which saves work in long
  // scrolled texts. Without a render context, or with an empty scissor, no line is skipped.
  bool clip = RenderContext && RenderContext->FinalScissor(scissor) && !scissor.IsEmpty();
  int64_t n = lines.Count();
  for (int64_t i = 0; i < n; ++i) {
    // y grows upwards and y0 belongs to the last line. With 3 lines, a row height of 20, spacing 2
    // and y0 10, the lines print at 54, 32 and 10.
    float y = (RowHeight() + lineSpacing) * float(n - 1 - i) + y0;
    if (clip && (float(scissor.Bottom + scissor.Height) < y || float(scissor.Bottom) > y + RowHeight())) continue;
    float x = x0;
    if (alignment == THorizontalPosition::hpMiddle) x = x0 - TextWidth(lines[i]) / 2;
    else if (alignment == THorizontalPosition::hpRight) x = x0 - TextWidth(lines[i]);
    Print(x, y, color, lines[i]);
  }
}

// ---------------------------------------------------------------------------------------------
// TOstrelFontFamily

TOstrelFontFamily::TOstrelFontFamily(TComponent* owner) : TOstrelAbstractFont(owner) {}

// Members may outlive the family, so emptying the slots takes back its subscriptions; a later size
// change would otherwise call a destroyed object.
TOstrelFontFamily::~TOstrelFontFamily() {
  for (int i = 0; i < 4; ++i) SetMember(i, nullptr);
}

// The family's measurements come from its members, so a member's change also resets the family's
// cache and reaches the family's own listeners.
void TOstrelFontFamily::MemberSizeChanged(TObject*) { FontSizeChanged(); }

void TOstrelFontFamily::SetMember(int i, TOstrelAbstractFont* value) {
  if (FMembers[i] == value) return;
  TOstrelAbstractFont* old = FMembers[i];
  if (old) {
    old->RemoveFontSizeChangeNotification(MakeMethod(this, &TOstrelFontFamily::MemberSizeChanged));
    // One font may fill several slots, for example Regular and Bold. The free notification has to
    // stay while another slot still holds it, or that slot would keep a dangling pointer after the
    // font is destroyed.
    bool stillUsed = false;
    for (int k = 0; k < 4; ++k)
      if (k != i && FMembers[k] == old) stillUsed = true;
    if (!stillUsed) old->RemoveFreeNotification(this);
  }
  FMembers[i] = value;
  if (value) {
    value->AddFontSizeChangeNotification(MakeMethod(this, &TOstrelFontFamily::MemberSizeChanged));
    value->FreeNotification(this);
  }
}

// The loop goes through all four slots instead of stopping at the first match, since the same font
// may sit in more than one.
void TOstrelFontFamily::Notification(TComponent* c, TOperation operation) {
  TOstrelAbstractFont::Notification(c, operation);
  // The member is being destroyed: forget it without calling it (its listeners go with it).
  if (operation == TOperation::opRemove)
    for (int i = 0; i < 4; ++i)
      if (FMembers[i] == c) FMembers[i] = nullptr;
}

TPropertySections TOstrelFontFamily::PropertySections(const std::string& propertyName) const {
  if (propertyName == "Regular" || propertyName == "Bold" || propertyName == "Italic" || propertyName == "BoldItalic")
    return {TPropertySection::psBasic};
  return TOstrelAbstractFont::PropertySections(propertyName);
}

// Falls back from the exact style to a nearer one: with bold and italic both wanted but no
// BoldItalic member, Bold wins over Italic, and Regular is the last resort. The result is null
// when Regular is needed but not set.
TOstrelAbstractFont* TOstrelFontFamily::ChosenMember() const {
  if (UseBold && UseItalic && BoldItalic()) return BoldItalic();
  if (UseBold && Bold()) return Bold();
  if (UseItalic && Italic()) return Italic();
  return Regular();
}

// A family size of 0 means that the member keeps its own. Apply and Restore both ask this, so Size
// and CustomizeOutline must not change between them, or pushes and pops would no longer match.
bool TOstrelFontFamily::NeedsPush() const { return Size() != 0 || CustomizeOutline; }

void TOstrelFontFamily::Apply(TOstrelAbstractFont& m) {
  if (!NeedsPush()) return;
  m.PushProperties();
  if (Size() != 0) m.SetSize(Size());
  if (CustomizeOutline) {
    m.Outline = Outline;
    m.OutlineColor = OutlineColor;
    m.OutlineHighQuality = OutlineHighQuality;
  }
}

void TOstrelFontFamily::Restore(TOstrelAbstractFont& m) {
  if (NeedsPush()) m.PopProperties();
}

namespace {
// Runs `f` on the chosen member between Apply and Restore; `none` without a member.
template <class R, class Fn>
R Delegate(TOstrelFontFamily& family, TOstrelAbstractFont* m, void (TOstrelFontFamily::*apply)(TOstrelAbstractFont&),
           void (TOstrelFontFamily::*restore)(TOstrelAbstractFont&), R none, Fn&& f) {
  if (!m) return none;
  (family.*apply)(*m);
  // The destructor runs Restore after the result of `f` is computed, and also when `f` throws, so
  // the member does not keep the family's size or outline.
  struct TGuard {
    TOstrelFontFamily& Family;
    TOstrelAbstractFont& Member;
    void (TOstrelFontFamily::*Undo)(TOstrelAbstractFont&);
    ~TGuard() { (Family.*Undo)(Member); }
  } guard{family, *m, restore};
  return f(*m);
}
}  // namespace

// Expands inside the family's methods, where Apply, Restore and ChosenMember can be named. A void
// call is written as (call, 0) with R int, so that the lambda has a value to return; the
// parentheses keep its commas from splitting the macro's arguments.
#define OSTREL_FAMILY_DELEGATE(R, none, expr) \
  Delegate<R>(*this, ChosenMember(), &TOstrelFontFamily::Apply, &TOstrelFontFamily::Restore, none, \
              [&](TOstrelAbstractFont& m) -> R { return expr; })

// Measures the member anew under the family's settings, because the member's cached values belong
// to its own size. The outputs are zeroed first, as nothing writes them without a member.
void TOstrelFontFamily::Measure(float& rowHeight, float& rowHeightBase, float& descend) {
  rowHeight = rowHeightBase = descend = 0;
  OSTREL_FAMILY_DELEGATE(int, 0, (m.Measure(rowHeight, rowHeightBase, descend), 0));
}

// Goes to the members in all slots, not just the chosen one: UseBold and UseItalic may have
// changed between prints, leaving images in several of them.
void TOstrelFontFamily::GLContextClose() {
  for (TOstrelAbstractFont* m : FMembers)
    if (m) m->GLContextClose();
}

void TOstrelFontFamily::PrepareResources() {
  for (TOstrelAbstractFont* m : FMembers)
    if (m) m->PrepareResources();
}

bool TOstrelFontFamily::FontLoaded() { return Regular() && Regular()->FontLoaded(); }

void TOstrelFontFamily::Print(float x, float y, const TOstrelColor& color, std::string_view s) {
  OSTREL_FAMILY_DELEGATE(int, 0, (m.Print(x, y, color, s), 0));
}

float TOstrelFontFamily::TextWidth(std::string_view s) { return OSTREL_FAMILY_DELEGATE(float, 0.0f, m.TextWidth(s)); }
float TOstrelFontFamily::TextHeight(std::string_view s) { return OSTREL_FAMILY_DELEGATE(float, 0.0f, m.TextHeight(s)); }
float TOstrelFontFamily::TextHeightBase(std::string_view s) {
  return OSTREL_FAMILY_DELEGATE(float, 0.0f, m.TextHeightBase(s));
}
TVector2 TOstrelFontFamily::TextMove(std::string_view s) {
  return OSTREL_FAMILY_DELEGATE(TVector2, Vector2(0, 0), m.TextMove(s));
}

// The member may itself be a family with size 0, in which case the question passes on to its own
// chosen member.
float TOstrelFontFamily::EffectiveSize() {
  if (Size() != 0) return Size();
  if (TOstrelAbstractFont* m = ChosenMember()) return m->EffectiveSize();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// TOstrelFont

TOstrelFont::TOstrelFont(TComponent* owner) : TOstrelAbstractFont(owner) {}

TOstrelFont::~TOstrelFont() { Load(nullptr, false, false); }

// Replaces the font data, deleting the old data if it was owned. The image was built from that
// data's atlas, so it is dropped first. Passing the same pointer again keeps the data and changes
// just the ownership. Without updateProperties the URL and the other settings stay as they were.
void TOstrelFont::Load(TTextureFontData* data, bool ownsData, bool updateProperties) {
  GLContextClose();
  if (FOwnsFontData && FFontData != data) delete FFontData;
  FFontData = data;
  FOwnsFontData = ownsData;
  if (updateProperties) {
    if (data) {
      FURL = data->URL();
      FOptimalSize = data->Size();
      FAntiAliased = data->AntiAliased();
    } else {
      FURL.clear();
      FOptimalSize = 20;
      FAntiAliased = true;
    }
    // The size returns to the one the data was made for, so the scale is 1. It is set before
    // FontSizeChanged, so listeners already see the new size.
    SetSize(float(FOptimalSize));
  }
  FontSizeChanged();
}

void TOstrelFont::Reload() {
  // Drops the data but leaves FURL alone, so the warning can name it and the property keeps its
  // value.
  auto failed = [this](const std::string& message) {
    Load(nullptr, false, false);
    LogWarning("TOstrelFont", Format("Failed to load font \"%s\": %s", UrlForDisplay(FURL), message));
  };
  try {
    // Stays null for the default set. A list is built when characters were added or the basic ones
    // are turned off: with "é" added to the basic set it holds the 95 characters 32..126 and é.
    std::unique_ptr<TUnicodeCharList> chars;
    if (!FLoadCharacters.empty() || !FLoadBasicCharacters) {
      chars = std::make_unique<TUnicodeCharList>();
      if (FLoadBasicCharacters)
        for (uint32_t c = 32; c <= 126; ++c) chars->Add(c);
      chars->AddString(FLoadCharacters);
    }
    FontSizeChanged();
    if (FURL.empty()) Load(nullptr, false, false);
    else Load(new TTextureFontData(FURL, FOptimalSize, FAntiAliased, chars.get()), true, true);
  } catch (const EFreeTypeLibraryNotFound& e) {
    // A missing FreeType library leads to a warning in every mode. This handler must come before
    // the general one, which rethrows outside design mode.
    failed(e.Message());
  } catch (const std::exception& e) {
    if (!DesignMode) throw;
    failed(ExceptionMessageText(e));
  }
}

// This setter and the four below reload when the value really changes, so with a URL set, changing
// three of them loads the font three times. A successful load also sets Size back to the optimal
// size.
void TOstrelFont::SetURL(const std::string& value) {
  if (FURL != value) { FURL = value; Reload(); }
}
void TOstrelFont::SetOptimalSize(uint32_t value) {
  if (FOptimalSize != value) { FOptimalSize = value; Reload(); }
}
void TOstrelFont::SetAntiAliased(bool value) {
  if (FAntiAliased != value) { FAntiAliased = value; Reload(); }
}
void TOstrelFont::SetLoadBasicCharacters(bool value) {
  if (FLoadBasicCharacters != value) { FLoadBasicCharacters = value; Reload(); }
}
void TOstrelFont::SetLoadCharacters(const std::string& value) {
  if (FLoadCharacters != value) { FLoadCharacters = value; Reload(); }
}

TPropertySections TOstrelFont::PropertySections(const std::string& n) const {
  if (n == "URL" || n == "OptimalSize" || n == "AntiAliased" || n == "LoadCharacters" || n == "LoadBasicCharacters")
    return {TPropertySection::psBasic};
  return TOstrelAbstractFont::PropertySections(n);
}

// Data made at size 20 and shown at size 30 gives a scale of 1.5 and smooth scaling. At equal
// sizes the scale is 1 and the glyphs are drawn without smoothing.
float TOstrelFont::Scale() const { return FFontData ? Size() / float(FFontData->Size()) : Size(); }
bool TOstrelFont::SmoothScaling() const { return FFontData && float(FFontData->Size()) != Size(); }

// The font data stays in memory, so the next print to the screen can build the image again.
void TOstrelFont::GLContextClose() { FImage.reset(); }

// An image that already exists was created with the smoothing of the old size and has to be told.
// One built later gets the right value in PrepareResources.
void TOstrelFont::SetSize(float value) {
  TOstrelAbstractFont::SetSize(value);
  if (FImage) FImage->SetSmoothScaling(SmoothScaling());
}

void TOstrelFont::PrepareResources() {
  if (FFontData && !FImage) FImage = std::make_unique<TDrawableImage>(FFontData->Image(), SmoothScaling(), false);
}

// Turns the text into glyph rectangles and draws them in one call per pass: with an outline, first
// shifted copies in OutlineColor, then the text itself on top; without one, a single pass.
void TOstrelFont::Print(float x, float y, const TOstrelColor& color, std::string_view s) {
  if (!FFontData) return;
  const bool onScreen = TargetImage == nullptr;
  const int passes = Outline == 0 ? 1 : (OutlineHighQuality ? 8 : 4);
  if (onScreen) {
    PrepareResources();
    // Room for the largest pass: a text has no more code points than bytes, and a glyph yields up
    // to `passes` rectangles. "abc" with a high quality outline needs 24, so the minimum of 100
    // applies.
    int64_t n = std::max<int64_t>(int64_t(passes) * int64_t(s.size()), 100);
    FScreenRects.SetCount(n);
    FImageRects.SetCount(n);
  }
  const float scale = Scale();
  const float outline = float(Outline);
  TGrayscaleImage* atlas = FFontData->Image();
  // Starting on a whole pixel keeps unscaled glyphs sharp. The pen itself may move on by fractions
  // when the scale is not 1.
  const float startX = float(Round(x)), startY = float(Round(y));

  auto pass = [&](const TOstrelColor& passColor, std::initializer_list<std::pair<int, int>> offsets) {
    // A pass fills the arrays from the start and draws before it returns, so the outline pass and
    // the text pass can share them.
    int64_t count = 0;
    float penX = startX, penY = startY;
    if (!onScreen) atlas->ColorWhenTreatedAsAlpha = Vector3ToByte(Vector3(passColor[0], passColor[1], passColor[2]));
    ForEachCodePoint(s, [&](uint32_t c, std::string_view) {
      TTextureFontData::TGlyph* g = FFontData->Glyph(c, true);
      if (!g) return;
      // A glyph without a picture, as a space may be, yields no rectangle but still moves the pen
      // below.
      if (g->Width != 0 && g->Height != 0)
        for (auto [a, b] : offsets) {
          // The glyph's X and Y are its origin inside its picture, so they are subtracted: with
          // the pen at 100, X 2 and scale 1.5, the picture starts at 97.
          float sx = outline * float(a) + penX - scale * float(g->X);
          float sy = outline * float(b) + penY - scale * float(g->Y);
          if (onScreen) {
            if (count >= FScreenRects.Count()) {
              FScreenRects.SetCount(count * 2);
              FImageRects.SetCount(count * 2);
            }
            FScreenRects[count] = TFloatRectangle{sx, sy, scale * float(g->Width), scale * float(g->Height)};
            FImageRects[count] = TFloatRectangle{float(g->ImageX), float(g->ImageY), float(g->Width), float(g->Height)};
            ++count;
          } else {
            TargetImage->DrawFrom(*atlas, RoundInt(sx), RoundInt(sy), int32_t(g->ImageX), int32_t(g->ImageY),
                                  int32_t(g->Width), int32_t(g->Height), TDrawMode::dmBlend);
          }
        }
      // The outline widens a character by its thickness on both sides. TextWidth and TextMove add
      // the same amount per character and must change together with this.
      penX += scale * float(g->AdvanceX) + 2 * outline;
      penY += scale * float(g->AdvanceY);
    });
    if (onScreen && FImage) {
      FImage->Color = passColor;
      FImage->Draw(FScreenRects.Data(), FImageRects.Data(), static_cast<size_t>(count));
    }
  };
  if (Outline != 0) {
    // Offsets run from 0 to 2 outline widths. The four corners make the quick outline, and high
    // quality adds the middles of the sides, which gives a full ring; the text then goes to its
    // centre, {1, 1}.
    if (OutlineHighQuality)
      pass(OutlineColor, {{0, 0}, {0, 2}, {2, 2}, {2, 0}, {1, 0}, {1, 2}, {0, 1}, {2, 1}});
    else
      pass(OutlineColor, {{0, 0}, {0, 2}, {2, 2}, {2, 0}});
    pass(color, {{1, 1}});
  } else {
    pass(color, {{0, 0}});
  }
}

float TOstrelFont::TextWidth(std::string_view s) {
  if (!FFontData) return 0;
  // With scale 1.5, an outline of 1 and font data that measures "abc" as 30, the result is 45 + 2
  // * 3 = 51.
  float r = Scale() * float(FFontData->TextWidth(s));
  if (Outline != 0) r += 2 * float(Outline) * float(UTF8Length(s));
  return r;
}

float TOstrelFont::TextHeight(std::string_view s) {
  if (!FFontData) return 0;
  return 2 * float(Outline) + Scale() * float(FFontData->TextHeight(s));
}

float TOstrelFont::TextHeightBase(std::string_view s) {
  if (!FFontData) return 0;
  return 2 * float(Outline) + Scale() * float(FFontData->TextHeightBase(s));
}

TVector2 TOstrelFont::TextMove(std::string_view s) {
  if (!FFontData) return Vector2(0, 0);
  TVector2Integer m = FFontData->TextMove(s);
  // Added to x alone, since Print widens just the horizontal advance for the outline.
  float extra = Outline != 0 ? 2 * float(Outline) * float(UTF8Length(s)) : 0;
  return Vector2(Scale() * float(m.X()) + extra, Scale() * float(m.Y()));
}

// ---------------------------------------------------------------------------------------------
// TOstrelBitmapFont

TOstrelBitmapFont::TOstrelBitmapFont(TComponent* owner) : TOstrelAbstractFont(owner) {}

TOstrelBitmapFont::~TOstrelBitmapFont() { Unload(); }

// FImage was built from FGridImage, so it goes first.
void TOstrelBitmapFont::Unload() {
  GLContextClose();
  FGridImage.reset();
}

void TOstrelBitmapFont::SetImageUrl(const std::string& value) {
  if (FImageUrl == value) return;
  FImageUrl = value;
  Unload();
  if (value.empty()) return;
  try {
    FGridImage = LoadImage(value);
    // Takes the height of a cell as the size, so a newly loaded image shows at scale 1 until
    // another size is set.
    SetSize(float(CellHeight()));
  } catch (const std::exception& e) {
    // Outside design mode the exception goes on to the caller. The old image is already gone by
    // then, as Unload ran before the load.
    if (!DesignMode) throw;
    FGridImage.reset();
    LogWarning("TOstrelBitmapFont",
               Format("Failed to load image \"%s\": %s", UrlForDisplay(FImageUrl), ExceptionMessageText(e)));
  }
}

void TOstrelBitmapFont::SetImageColumns(uint32_t value) {
  // Zero is refused because CellWidth and Print divide by the column count; the row count has the
  // same check for CellHeight.
  if (value == 0) throw EInvalidArgument("ImageColumns of a bitmap font must not be 0");
  if (FImageColumns != value) { FImageColumns = value; FontSizeChanged(); }
}
void TOstrelBitmapFont::SetImageRows(uint32_t value) {
  if (value == 0) throw EInvalidArgument("ImageRows of a bitmap font must not be 0");
  if (FImageRows != value) {
    FImageRows = value;
    // The cell height depends on the row count, so the size follows it and the scale returns to 1.
    SetSize(float(CellHeight()));
    FontSizeChanged();
  }
}
void TOstrelBitmapFont::SetImageMargin(uint32_t value) {
  if (FImageMargin != value) { FImageMargin = value; FontSizeChanged(); }
}
void TOstrelBitmapFont::SetDisplayMargin(float value) {
  if (FDisplayMargin != value) { FDisplayMargin = value; FontSizeChanged(); }
}

TPropertySections TOstrelBitmapFont::PropertySections(const std::string& n) const {
  if (n == "ImageUrl" || n == "ImageColumns" || n == "ImageRows" || n == "ImageMargin" || n == "DisplayMargin")
    return {TPropertySection::psBasic};
  return TOstrelAbstractFont::PropertySections(n);
}

// The margin is part of the grid step: an image 256 wide with 8 columns and margin 1 has a step of
// 32 and cells 31 wide. A margin as large as the step gives 0 instead of wrapping around.
uint32_t TOstrelBitmapFont::CellWidth() const {
  if (!FGridImage) return 0;
  uint32_t w = FGridImage->Width() / FImageColumns;
  return w > FImageMargin ? w - FImageMargin : 0;
}
uint32_t TOstrelBitmapFont::CellHeight() const {
  if (!FGridImage) return 0;
  uint32_t h = FGridImage->Height() / FImageRows;
  return h > FImageMargin ? h - FImageMargin : 0;
}
// Without cells nothing is drawn or measured: the scale is 0 then.
float TOstrelBitmapFont::Scale() const { return CellHeight() == 0 ? 0.0f : Size() / float(CellHeight()); }
float TOstrelBitmapFont::ScaledCellWidth() const { return 2 * float(Outline) + Scale() * float(CellWidth()); }
float TOstrelBitmapFont::ScaledCellHeight() const { return 2 * float(Outline) + Scale() * float(CellHeight()); }
float TOstrelBitmapFont::ScaledDisplayMargin() const { return Scale() * FDisplayMargin; }
bool TOstrelBitmapFont::SmoothScaling() const { return float(CellHeight()) != Size(); }

void TOstrelBitmapFont::GLContextClose() { FImage.reset(); }

void TOstrelBitmapFont::SetSize(float value) {
  TOstrelAbstractFont::SetSize(value);
  if (FImage) FImage->SetSmoothScaling(SmoothScaling());
}

void TOstrelBitmapFont::PrepareResources() {
  if (!FImage && FGridImage) FImage = std::make_unique<TDrawableImage>(FGridImage.get(), SmoothScaling(), false);
}

void TOstrelBitmapFont::Print(float x, float y, const TOstrelColor& color, std::string_view s) {
  // A cell height of 0 can occur with an image present, when the rows or the margin leave no room.
  if (!FGridImage || CellHeight() == 0) return;
  const bool onScreen = TargetImage == nullptr;
  if (onScreen) {
    PrepareResources();
    int64_t n = std::max<int64_t>(int64_t(s.size()), 100);
    FScreenRects.SetCount(n);
    FImageRects.SetCount(n);
  }
  int64_t count = 0, index = 0;
  // Half of the scaled margin goes before a cell, rounded down to a whole pixel.
  const float m = std::floor(ScaledDisplayMargin() / 2);
  const int64_t cw = CellWidth(), ch = CellHeight();
  ForEachCodePoint(s, [&](uint32_t c, std::string_view) {
    // The grid starts at the space, code 32, and runs row by row. With 8 columns, A (65) is cell
    // 33: column 1, row 4. Codes past the last row are skipped and take up no place on the line.
    int64_t i = int64_t(c) - 32;
    if (i < 0) return;  // control characters have no cell
    int64_t column = i % FImageColumns, row = i / FImageColumns;
    if (row >= FImageRows) return;
    // Rows count from the top but image coordinates from the bottom: in an image 256 high with
    // cells of 32 and no margin, row 4 starts at 256 - 32 * 5 = 96.
    TFloatRectangle image{float(column * (cw + FImageMargin)),
                          float(int64_t(FGridImage->Height()) - (ch + FImageMargin) * (row + 1)), float(cw), float(ch)};
    TFloatRectangle screen{(ScaledCellWidth() + ScaledDisplayMargin()) * float(index) + m + x, m + y,
                           ScaledCellWidth(), ScaledCellHeight()};
    // `index` places the next cell on the line in both modes, while `count` is the number of
    // rectangles collected for the screen and stays 0 with a TargetImage.
    ++index;
    if (onScreen) {
      if (count >= FScreenRects.Count()) {
        FScreenRects.SetCount(count * 2);
        FImageRects.SetCount(count * 2);
      }
      FScreenRects[count] = screen;
      FImageRects[count] = image;
      ++count;
    } else {
      TargetImage->DrawFrom(*FGridImage, RoundInt(screen.Left), RoundInt(screen.Bottom), RoundInt(image.Left),
                            RoundInt(image.Bottom), RoundInt(image.Width), RoundInt(image.Height), TDrawMode::dmBlend);
    }
  });
  if (onScreen && FImage) {
    FImage->Color = color;
    FImage->Draw(FScreenRects.Data(), FImageRects.Data(), static_cast<size_t>(count));
  }
}

float TOstrelBitmapFont::TextWidth(std::string_view s) {
  return (ScaledCellWidth() + ScaledDisplayMargin()) * float(s.size());
}
float TOstrelBitmapFont::TextHeight(std::string_view) { return ScaledCellHeight() + ScaledDisplayMargin(); }
float TOstrelBitmapFont::TextHeightBase(std::string_view) { return ScaledCellHeight() + ScaledDisplayMargin(); }
TVector2 TOstrelBitmapFont::TextMove(std::string_view s) { return Vector2(TextWidth(s), TextHeight(s)); }

// ---------------------------------------------------------------------------------------------
// Registration

namespace {
bool Registered = false;

void RegisterFontProperties() {
  using K = TPropertyKind;
  {
    const TClassInfo& c = TOstrelFont::StaticClass();
    // Attaches a default to each property on its way to the registry. The 20 for OptimalSize and
    // true for AntiAliased equal what Load falls back to without data, so keep them in step.
    auto add = [&](TPropertyInfo p, TPropertyValue def) {
      p.HasDefault = true;
      p.Default = std::move(def);
      RegisterProperty(c, std::move(p));
    };
    add(PublishedProperty("AntiAliased", K::pkBoolean, &TOstrelFont::AntiAliased, &TOstrelFont::SetAntiAliased), true);
    add(PublishedProperty("LoadBasicCharacters", K::pkBoolean, &TOstrelFont::LoadBasicCharacters,
                          &TOstrelFont::SetLoadBasicCharacters),
        true);
    add(PublishedProperty("LoadCharacters", K::pkString, &TOstrelFont::LoadCharacters, &TOstrelFont::SetLoadCharacters),
        std::string());
    TPropertyInfo optimal =
        PublishedProperty("OptimalSize", K::pkInt64, &TOstrelFont::OptimalSize, &TOstrelFont::SetOptimalSize);
    add(std::move(optimal), int64_t(20));
    add(PublishedProperty("URL", K::pkString, &TOstrelFont::URL, &TOstrelFont::SetURL), std::string());
  }
  {
    const TClassInfo& c = TOstrelBitmapFont::StaticClass();
    auto add = [&](TPropertyInfo p, TPropertyValue def) {
      p.HasDefault = true;
      p.Default = std::move(def);
      RegisterProperty(c, std::move(p));
    };
    add(PublishedProperty("DisplayMargin", K::pkFloat, &TOstrelBitmapFont::DisplayMargin,
                          &TOstrelBitmapFont::SetDisplayMargin),
        2.0);
    add(PublishedProperty("ImageColumns", K::pkInt64, &TOstrelBitmapFont::ImageColumns,
                          &TOstrelBitmapFont::SetImageColumns),
        int64_t(8));
    add(PublishedProperty("ImageMargin", K::pkInt64, &TOstrelBitmapFont::ImageMargin,
                          &TOstrelBitmapFont::SetImageMargin),
        int64_t(0));
    add(PublishedProperty("ImageRows", K::pkInt64, &TOstrelBitmapFont::ImageRows, &TOstrelBitmapFont::SetImageRows),
        int64_t(8));
    add(PublishedProperty("ImageUrl", K::pkString, &TOstrelBitmapFont::ImageUrl, &TOstrelBitmapFont::SetImageUrl),
        std::string());
  }
  {
    const TClassInfo& c = TOstrelFontFamily::StaticClass();
    auto add = [&](TPropertyInfo p) {
      // The members are references to other fonts, so these properties name the base class as the
      // object's type, which admits each kind of font, and carry no default value.
      p.ObjectClass = &TOstrelAbstractFont::StaticClass();
      RegisterProperty(c, std::move(p));
    };
    add(PublishedProperty("Bold", K::pkObject, &TOstrelFontFamily::Bold, &TOstrelFontFamily::SetBold));
    add(PublishedProperty("BoldItalic", K::pkObject, &TOstrelFontFamily::BoldItalic, &TOstrelFontFamily::SetBoldItalic));
    add(PublishedProperty("Italic", K::pkObject, &TOstrelFontFamily::Italic, &TOstrelFontFamily::SetItalic));
    add(PublishedProperty("Regular", K::pkObject, &TOstrelFontFamily::Regular, &TOstrelFontFamily::SetRegular));
  }
}
}  // namespace

void InitializeOstrelFonts() {
  // Makes repeated calls harmless: the classes and their properties are registered once per
  // process. There is no locking, so the first call must not race with another.
  if (Registered) return;
  Registered = true;
  RegisterFontProperties();
  RegisterSerializableClass(TOstrelFont::StaticClass(), "Font");
  RegisterSerializableClass(TOstrelBitmapFont::StaticClass(), "Bitmap Font");
  RegisterSerializableClass(TOstrelFontFamily::StaticClass(), "Font Family");
}

void FinalizeOstrelFonts() {}

}  // namespace ostrel
