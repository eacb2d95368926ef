/*
 * Shows message dialogs as user interface states: a backdrop, a themed window with wrapped,
 * scrollable text, and buttons along its bottom. Starting a state fills one long-lived window with
 * the text and freshly made buttons, and stopping it takes that window out again. The variants
 * differ in the buttons they create and the keys they accept, but clicks and keys both end in
 * DoAnswered, which marks the state answered and may pop it. In the input variant the window
 * itself holds the answer, so each edit goes through it and triggers a new layout. Text is
 * measured and wrapped by UpdateSizes before the scroll area prints it.
 */
#include "ui/OstrelDialogStates.h"

#include <algorithm>
#include <cmath>

#include "base/OstrelUnicode.h"
#include "glutils/OstrelGLImages.h"
#include "images/OstrelImages.h"
#include "ui/OstrelControlsSimple.h"
#include "ui/OstrelFonts.h"
#include "ui/OstrelRichText.h"
#include "ui/OstrelTheme.h"

namespace ostrel {

namespace {

using Ch = TOstrelUserInterfaceChange;

// A theme set on the control wins; the global one serves only when the control has none.
TOstrelTheme* ThemeOf(const TOstrelUserInterface& c) {
  if (TOstrelTheme* t = c.Theme()) return t;
  return ostrel::Theme();
}

// A control character is never typed or pasted as text.
bool IsControlCharacter(unsigned char c) { return c < 32 || c == 127; }

// The characters of `s` that typing would accept: a single byte when `allowed` has it and it
// is no control character, a whole multi-byte character when `allowed` has code 0 (the
// character code of a key string of more than one byte); broken sequences never.
std::string FilterAllowed(std::string_view s, const TSetOfChars& allowed) {
  std::string r;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!IsControlCharacter(c) && allowed.Contains(c)) r += static_cast<char>(c);
      ++i;
      continue;
    }
    const int len = UTF8CharacterLength(s.data() + i, s.size() - i);
    if (len > 1 && allowed.Contains(static_cast<unsigned char>(0))) r.append(s.substr(i, static_cast<size_t>(len)));
    i += static_cast<size_t>(std::max(len, 1));
  }
  return r;
}

// Removes the last UTF-8 character (a broken sequence counts byte by byte).
void RemoveLastCharacter(std::string& s) {
  if (s.empty()) return;
  size_t i = s.size() - 1;
  // A UTF-8 character has at most 4 bytes, so the search for its first byte stops there even in a
  // long run of continuation bytes.
  const size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  while (i > limit && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  const int len = UTF8CharacterLength(s.data() + i, s.size() - i);
  // Erases the whole character only when it ends exactly at the end of the string. For "a"
  // followed by the three bytes E2 82 AC, i stops at 1, the length is 3 and 1 + 3 equals the size
  // 4, so "a" remains.
  if (len > 0 && i + static_cast<size_t>(len) == s.size())
    s.erase(i);
  else
    s.pop_back();
}

uint64_t CharacterCount(const std::string& s) { return static_cast<uint64_t>(UTF8Length(s)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TStateDialog

TStateDialog::TStateDialog(TComponent* owner) : TUIState(owner), FText(std::make_unique<TStringList>()) {
  RegisterDialogStatesProperties();
  const TOstrelTheme* theme = ThemeOf(*this);
  BackgroundColor = theme->ForceOpaqueBackground ? Vector4(theme->DialogBackgroundOpaqueColor, 1.0f)
                                                 : theme->DialogBackgroundColor;
  FDialog = new TDialog(this);
  FBackgroundColorPersistent = std::make_unique<TOstrelColorPersistent>();
  FBackgroundColorPersistent->GetValueHandler = TMethod<TOstrelColor()>::Make([this] { return BackgroundColor; });
  FBackgroundColorPersistent->SetValueHandler =
      TMethod<void(const TOstrelColor&)>::Make([this](const TOstrelColor& c) { BackgroundColor = c; });
  // The default is the colour just taken from the theme, not a constant, so it differs between an
  // opaque and a translucent theme. It has to be set after BackgroundColor.
  FBackgroundColorPersistent->DefaultValue = BackgroundColor;
}

TStateDialog::~TStateDialog() = default;

TOstrelContainer* TStateDialog::StateContainer() const {
  return OverrideContainer ? OverrideContainer : TUIState::StateContainer();
}

void TStateDialog::InitializeButtons(TButtonArray&) {}

TOstrelButton* TStateDialog::CreateButton(const std::string& caption, const TNotifyEvent& onClick) {
  auto* button = new TOstrelButton(this);
  // Start deletes the buttons listed here before it makes new ones, so a button pointer obtained
  // from here must not be kept past the next start.
  FButtonsMade.push_back(button);
  button->SetCaption(caption);
  button->OnClick = onClick;
  return button;
}

void TStateDialog::Start() {
  TUIState::Start();
  FAnswered = false;
  if (Background) {
    // With an alpha of 1 the rectangle below would hide the screenshot completely, so taking one
    // is skipped.
    if (BackgroundScreenshot && BackgroundColor[3] != 1.0f) {
      auto* image = new TOstrelImageControl(FreeAtStop());
      image->SetStretch(true);
      image->SetFullSize(true);
      std::unique_ptr<TRGBImage> screen = StateContainer()->SaveScreen();
      image->Content().SetImage(screen.release());
      // The pointer was released from its unique_ptr one line above; from here on the image
      // control has to free it.
      image->Content().SetOwnsImage(true);
      InsertFront(image);
    }
    // Inserted after the screenshot and before the window, so the colour tints the picture but not
    // the dialog. Both backdrop controls are owned by FreeAtStop(), while the window belongs to
    // the state and is reused.
    auto* rect = new TOstrelRectangleControl(FreeAtStop());
    rect->SetColor(BackgroundColor);
    rect->SetFullSize(true);
    InsertFront(rect);
  }
  // The buttons of the previous run go now, not at its stop: that may come from their own click.
  for (TOstrelButton* b : FButtonsMade) delete b;
  FButtonsMade.clear();
  TButtonArray buttons;
  // Asked again at each start, so a setting that decides on buttons, such as CanCancel, takes
  // effect with the next start and not while the dialog is showing.
  InitializeButtons(buttons);
  for (TOstrelButton* b : buttons) b->SetMinWidth(100);
  FDialog->DoInit(*FText, Alignment, Html, buttons, DrawInputText());
  InsertFront(FDialog);
  if (ThemeOf(*this)->ForceOpaqueBackground) ApplyFallbackThemeAndFont(FDialog);
  InterceptInput = true;
}

void TStateDialog::Stop() {
  RemoveControl(FDialog);
  // The window must forget its buttons here: the next Start deletes them before DoInit runs, and
  // DoInit's own ClearButtons would otherwise walk over freed pointers.
  FDialog->ClearButtons();
  TUIState::Stop();
}

void TStateDialog::DoAnswered() {
  // Set before the pop, so code that runs during it already sees the state as answered. Without
  // PopOnAnswered the state stays up and the flag is the only effect.
  FAnswered = true;
  if (PopOnAnswered) Pop(this);
}

// ---------------------------------------------------------------------------------------------
// TStateDialog::TDialog

TStateDialog::TDialog::TDialog(TComponent* owner)
    : TOstrelUserInterfaceFont(owner),
      FInputTextLines(std::make_unique<TStringList>()),
      FText(std::make_unique<TStringList>()) {
  Anchor(THorizontalPosition::hpMiddle);
  AnchorVertical(TVerticalPosition::vpMiddle);
  SetCustomFont(ThemeOf(*this)->MessageFont);
  FScroller = new TOstrelScrollView(this);
  FScroller->SetEnableDragging(true);
  InsertFront(FScroller);
  FScrollArea = new TDialogScrollArea(this);
  FScrollArea->SetFullSize(true);
  FScroller->ScrollArea()->InsertFront(FScrollArea);
}

TStateDialog::TDialog::~TDialog() = default;

void TStateDialog::TDialog::DoInit(const TStringList& text, THorizontalPosition alignment, bool html,
                                   const TButtonArray& buttons, bool drawInputText) {
  FText->Assign(text);
  FAlignment = alignment;
  FHtml = html;
  FDrawInputText = drawInputText;
  ClearButtons();
  FButtons = buttons;
  for (TOstrelButton* b : FButtons) InsertFront(b);
  // Dropping the wrapped text marks the layout as stale. If the container size is not known yet,
  // ContainerResize or the first Render builds it later.
  FBrokenText.reset();
  if (ContainerSizeKnown()) UpdateSizes();
}

void TStateDialog::TDialog::SetText(const TStringList& text) {
  // Changes only the window's own copy; the state's text stays as it was and returns with the next
  // DoInit.
  FText->Assign(text);
  if (Container()) {
    VisibleChange({Ch::chRectangle});
    UpdateSizes();
  }
}

void TStateDialog::TDialog::ClearButtons() {
  for (TOstrelButton* b : FButtons) RemoveControl(b);
  FButtons.clear();
}

void TStateDialog::TDialog::SetInputText(const std::string& value) {
  FInputText = value;
  if (Container()) {
    VisibleChange({Ch::chRectangle});
    UpdateSizes();
  }
}

// Space for the buttons in scaled pixels, as PreferredSize needs it; ButtonsAreaHeight gives the
// space in unscaled units for placing controls. Both use the tallest button and are 0 without
// buttons.
float TStateDialog::TDialog::ButtonsHeight() {
  float r = 0;
  for (TOstrelButton* b : FButtons) r = std::max(r, UIScale() * b->EffectiveHeight() + 2 * BoxMargin());
  return r;
}

float TStateDialog::TDialog::ButtonsAreaHeight() {
  float r = 0;
  // The 20 is the gap of 10 that UpdateSizes leaves below the buttons plus 10 above: a button 40
  // high reserves 60.
  for (TOstrelButton* b : FButtons) r = std::max(r, b->EffectiveHeight() + 20);
  return r;
}

void TStateDialog::TDialog::PreferredSize(float& preferredWidth, float& preferredHeight) {
  TOstrelUserInterfaceFont::PreferredSize(preferredWidth, preferredHeight);
  TOstrelAbstractFont* font = Font();
  if (!font) return;
  const TFloatRectangle pr = ParentRect();
  const float s = UIScale();
  // The text is wrapped beside the scrollbar (UpdateSizes), so the window holds both.
  preferredWidth = std::min(pr.Width - 2 * WindowMargin(),
                            2 * BoxMargin() + FMaxLineWidth + s * FScroller->EffectiveScrollBarWidth());
  preferredHeight = std::min(pr.Height - 2 * WindowMargin(),
                             font->Descend() + static_cast<float>(FLinesCount) * font->RowHeight() +
                                 2 * BoxMargin() + ButtonsHeight() + 2);
}

// Wraps the text and derives FMaxLineWidth and FLinesCount, then places the scroll view and
// buttons. The measuring has to come first, because PreferredSize computes the window's size from
// those two fields. Call it again whenever the text, input, font or container size changes.
void TStateDialog::TDialog::UpdateSizes() {
  TOstrelAbstractFont* font = Font();
  if (!font) return;
  const float s = UIScale();
  const TFloatRectangle pr = ParentRect();
  // Everything beside the text is subtracted in pixels; the floor of 0 keeps a very narrow parent
  // from giving a negative wrapping width.
  const float maxWidth = std::max(
      0.0f, pr.Width - 2 * BoxMargin() - 2 * WindowMargin() - s * FScroller->EffectiveScrollBarWidth());

  FBrokenText = std::make_unique<TRichText>(font, *FText, FHtml);
  FBrokenText->Wrap(maxWidth);
  FMaxLineWidth = FBrokenText->Width();
  FLinesCount = static_cast<int32_t>(FBrokenText->Count());

  float buttonsWidth = 0;
  for (TOstrelButton* b : FButtons) buttonsWidth += s * b->EffectiveWidth() + ButtonHorizontalMargin();
  // The loop adds a margin after each button, but n buttons have only n - 1 gaps. Three buttons of
  // 100 with a margin of 10 sum to 330 and need 320.
  if (buttonsWidth > 0) buttonsWidth -= ButtonHorizontalMargin();
  FMaxLineWidth = std::max(FMaxLineWidth, buttonsWidth);

  if (FDrawInputText) {
    FInputTextLines->Clear();
    font->BreakLines(FInputText, *FInputTextLines, maxWidth);
    // An empty answer still gets one line, so that the caret has a place to be drawn and the
    // height includes it.
    if (FInputTextLines->Count() == 0) FInputTextLines->Add("");
    float widest = 0;
    for (int64_t i = 0; i < FInputTextLines->Count(); ++i)
      widest = std::max(widest, font->TextWidth((*FInputTextLines)[i]));
    // Room for the caret is reserved even while it is hidden, so the window does not change width
    // as it blinks.
    FMaxLineWidth = std::max(FMaxLineWidth, widest + font->TextWidth("|"));
    FLinesCount += static_cast<int32_t>(FInputTextLines->Count());
  }

  const float buttonsArea = ButtonsAreaHeight();
  FScroller->Anchor(THorizontalPosition::hpLeft, 0);
  FScroller->AnchorVertical(TVerticalPosition::vpBottom, buttonsArea);
  FScroller->SetWidth(EffectiveWidth());
  FScroller->SetHeight(EffectiveHeight() - buttonsArea);
  TInternalOstrelScrollArea* area = FScroller->ScrollArea();
  // Font measures are pixels while control sizes are unscaled, hence the division. With scale 2,
  // descend 4 and 5 rows of 20, the height is 104 / 2 + 20 = 72.
  area->SetHeight((font->Descend() + static_cast<float>(FLinesCount) * font->RowHeight()) / s + 20);
  area->SetWidth(EffectiveWidth());

  float x = -10;
  // Goes from the last button to the first, because offsets are counted leftwards from the right
  // edge. Two buttons 100 wide land at -10 for the last and -120 for the first.
  for (size_t i = FButtons.size(); i-- > 0;) {
    TOstrelButton* b = FButtons[i];
    b->AnchorVertical(TVerticalPosition::vpBottom, 10);
    b->Anchor(THorizontalPosition::hpRight, x);
    x -= b->EffectiveWidth() + 10;
  }
}

void TStateDialog::TDialog::ContainerResize(int32_t containerWidth, int32_t containerHeight) {
  TOstrelUserInterfaceFont::ContainerResize(containerWidth, containerHeight);
  UpdateSizes();
}

void TStateDialog::TDialog::FontChanged() {
  TOstrelUserInterfaceFont::FontChanged();
  if (ContainerSizeKnown()) UpdateSizes();
}

void TStateDialog::TDialog::Update(float secondsPassed, bool& handleInput) {
  TOstrelUserInterfaceFont::Update(secondsPassed, handleInput);
  // The caret shows in the first half of each second. A step from 0.4 to 0.6 hides it and asks for
  // a redraw; one from 0.6 to 0.8 changes nothing and asks for none.
  const bool caretWasShown = std::fmod(FCaretTime, 1.0) < 0.5;
  FCaretTime += secondsPassed;
  // Redraw when the caret blinks (the picture changes only then).
  if (FDrawInputText && caretWasShown != (std::fmod(FCaretTime, 1.0) < 0.5)) VisibleChange({Ch::chRender});
}

// Blinking depends on Update advancing FCaretTime, so a window with an input line refuses to be
// suspended.
bool TStateDialog::TDialog::AllowsSuspend() { return TOstrelUserInterfaceFont::AllowsSuspend() && !FDrawInputText; }

void TStateDialog::TDialog::Render() {
  TOstrelUserInterfaceFont::Render();
  if (!FBrokenText && ContainerSizeKnown()) UpdateSizes();
  ThemeOf(*this)->Draw(RenderRect(), TThemeImage::tiWindow, UIScale());
}

// ---------------------------------------------------------------------------------------------
// TStateDialog::TDialog::TDialogScrollArea

TStateDialog::TDialog::TDialogScrollArea::TDialogScrollArea(TDialog* dialog)
    : TOstrelUserInterface(dialog), FDialog(dialog) {}

// Prints upwards from the bottom edge: first the input lines, last one first, then the message
// above them at the y they leave behind.
void TStateDialog::TDialog::TDialogScrollArea::Render() {
  TOstrelUserInterface::Render();
  TDialog& d = *FDialog;
  TOstrelAbstractFont* font = d.Font();
  if (!font || !d.FBrokenText) return;
  const TOstrelTheme* theme = ThemeOf(d);
  const TFloatRectangle r = RenderRect();
  const float margin = d.BoxMargin();
  float x = r.Left + margin;
  float y = r.Bottom + margin;
  if (d.FDrawInputText) {
    const TStringList& lines = *d.FInputTextLines;
    const float caretWidth = font->TextWidth("|");
    const bool caretShown = std::fmod(d.FCaretTime, 1.0) < 0.5;
    for (int64_t i = lines.Count(); i-- > 0;) {
      const bool last = i == lines.Count() - 1;
      std::string line = lines[i];
      // Counts the caret on the last line whether or not it is visible, so centred or
      // right-aligned input stays still while it blinks. With a widest line of 200, text of 90 and
      // a caret of 10, a centred line starts 50 further right.
      const float used = font->TextWidth(line) + (last ? caretWidth : 0);
      float lineX = x;
      if (d.FAlignment == THorizontalPosition::hpMiddle)
        lineX += (d.FMaxLineWidth - used) / 2;
      else if (d.FAlignment == THorizontalPosition::hpRight)
        lineX += d.FMaxLineWidth - used;
      if (last && caretShown) line += "|";
      font->Print(lineX, y, theme->MessageInputTextColor, line);
      y += font->RowHeight();
    }
  }
  // The message is printed around a reference point, so x becomes the left edge, the centre or the
  // right edge to match the alignment passed to Print.
  switch (d.FAlignment) {
    case THorizontalPosition::hpLeft: x = r.Left + margin; break;
    case THorizontalPosition::hpMiddle: x = (r.Left + r.Right()) / 2; break;
    case THorizontalPosition::hpRight: x = r.Right() - margin; break;
  }
  d.FBrokenText->Print(x, y, theme->MessageTextColor, 0, d.FAlignment);
}

// ---------------------------------------------------------------------------------------------
// TStateDialogOK

void TStateDialogOK::InitializeButtons(TButtonArray& buttons) {
  buttons.push_back(CreateButton("OK", MakeMethod(this, &TStateDialogOK::ClickOK)));
}

void TStateDialogOK::ClickOK(TObject*) { DoAnswered(); }

bool TStateDialogOK::Press(const TInputPressRelease& event) {
  const bool result = TStateDialog::Press(event);
  // The base class sees the event first, but its result does not matter here: Enter and Escape
  // answer the dialog even if it was already handled.
  if (event.IsKeyString("\r") || event.IsKeyString("\x1b")) {
    DoAnswered();
    return true;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// TStateDialogYesNo

void TStateDialogYesNo::InitializeButtons(TButtonArray& buttons) {
  // The window places the last button rightmost, so "Yes" stands to the right of "No".
  buttons.push_back(CreateButton("No", MakeMethod(this, &TStateDialogYesNo::ClickNo)));
  buttons.push_back(CreateButton("Yes", MakeMethod(this, &TStateDialogYesNo::ClickYes)));
}

void TStateDialogYesNo::ClickYes(TObject*) {
  // The answer must be stored before DoAnswered, which may pop the state at once.
  Answer = true;
  DoAnswered();
}

void TStateDialogYesNo::ClickNo(TObject*) {
  Answer = false;
  DoAnswered();
}

bool TStateDialogYesNo::Press(const TInputPressRelease& event) {
  const bool result = TStateDialog::Press(event);
  if (event.IsKey(TKey::keyY) || event.IsKey(TKey::keyEnter)) {
    ClickYes(this);
    return true;
  }
  if (event.IsKey(TKey::keyN) || event.IsKey(TKey::keyEscape)) {
    ClickNo(this);
    return true;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// TStateDialogInput

std::string TStateDialogInput::Answer() const { return Dialog()->InputText(); }

void TStateDialogInput::SetAnswer(const std::string& value) { Dialog()->SetInputText(value); }

void TStateDialogInput::Start() {
  // The typed answer is not reset, so a value set before the start serves as the initial input.
  FValidationMessage.clear();
  TStateDialog::Start();
}

void TStateDialogInput::InitializeButtons(TButtonArray& buttons) {
  if (CanCancel) buttons.push_back(CreateButton("Cancel", MakeMethod(this, &TStateDialogInput::ClickCancel)));
  buttons.push_back(CreateButton("OK", MakeMethod(this, &TStateDialogInput::ClickOK)));
}

// Turns a button click into the matching key press, so that clicks pass the same length check,
// validation and cancel rule as the keyboard.
void TStateDialogInput::SendKey(TKey key, const char* keyString) {
  TOstrelContainer* c = StateContainer();
  Press(InputKey(c ? c->MousePosition() : TVector2{}, key, keyString));
}

void TStateDialogInput::ClickCancel(TObject*) { SendKey(TKey::keyEscape, "\x1b"); }
void TStateDialogInput::ClickOK(TObject*) { SendKey(TKey::keyEnter, "\r"); }

void TStateDialogInput::ShowValidationMessage(const std::string& message) {
  FValidationMessage = message;
  TStringList lines;
  // Starts from the state's original text each time, so a new message replaces the previous one
  // instead of piling up below it.
  lines.Assign(Text());
  lines.Add(message);
  Dialog()->SetText(lines);
}

bool TStateDialogInput::Press(const TInputPressRelease& event) {
  const bool result = TStateDialog::Press(event);
  if (event.EventType != TInputPressReleaseType::itKey) return result;
  std::string answer = Answer();
  if (event.IsKeyString("\x08") || event.IsKey(TKey::keyBackSpace)) {
    if (!answer.empty()) {
      TOstrelContainer* c = StateContainer();
      if (c && c->Pressed().Modifiers().Contains(TModifierKey::mkCtrl))
        answer.clear();
      else
        RemoveLastCharacter(answer);
      SetAnswer(answer);
    }
    return true;
  }
  if (event.IsKeyString("\r")) {
    // An answer that is too short leaves the dialog open without a message, yet the key still
    // counts as handled. Without a Validate function any answer that is long enough is accepted.
    if (CharacterCount(answer) >= MinLength) {
      const std::string problem = Validate ? Validate(answer) : std::string();
      if (!problem.empty()) {
        ShowValidationMessage(problem);
      } else {
        AnswerCancelled = false;
        DoAnswered();
      }
    }
    return true;
  }
  if (event.IsKeyString("\x1b")) {
    // When cancelling is not permitted, Escape is swallowed rather than passed on.
    if (CanCancel) {
      AnswerCancelled = true;
      DoAnswered();
    }
    return true;
  }
  // Ctrl+C arrives as character code 3. An empty answer leaves the clipboard untouched, and so
  // does cutting with Ctrl+X, code 24, below.
  if (event.IsKeyString("\x03")) {
    if (!answer.empty()) Clipboard()->SetAsText(answer);
    return true;
  }
  if (event.IsKeyString("\x18")) {
    if (!answer.empty()) {
      Clipboard()->SetAsText(answer);
      SetAnswer("");
    }
    return true;
  }
  if (event.IsKeyString("\x16")) {
    SetAnswer(FilterAllowed(Clipboard()->AsText(), AllowedChars));
    return true;
  }
  const std::string& s = event.KeyString;
  if (s.empty() || !AllowedChars.Contains(event.KeyCharacter())) return result;
  // A longer key string must be exactly one complete UTF-8 character; broken or multiple
  // characters are not typed.
  const bool typeable = s.size() == 1 ? !IsControlCharacter(static_cast<unsigned char>(s[0]))
                                      : UTF8CharacterLength(s) == static_cast<int>(s.size());
  // Lengths count characters, not bytes, and a MaxLength of 0 means no limit. With MaxLength 3, an
  // answer of two 2-byte characters still accepts a third.
  if (typeable && (MaxLength == 0 || CharacterCount(answer) < MaxLength)) {
    SetAnswer(answer + s);
    return true;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Published properties

void RegisterDialogStatesProperties() {
  // The dialog constructor calls this for each instance; the flag keeps the property from being
  // registered more than once.
  static bool done = false;
  if (done) return;
  done = true;
  TPropertyInfo p = PublishedProperty("BackgroundColorPersistent", TPropertyKind::pkObject,
                                      &TStateDialog::BackgroundColorPersistent);
  p.ObjectClass = &TOstrelColorPersistent::StaticClass();
  RegisterProperty(TStateDialog::StaticClass(), std::move(p));
}

}  // namespace ostrel
