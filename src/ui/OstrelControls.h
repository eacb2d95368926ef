// The stock controls that draw text: the font-using control base with its effective font and
// tooltip, the label, the button, the image control, the edits with the clipboard, the
// checkbox and the switch, the sliders and the progress bar. Also the default UI font and the
// registration of every stock control for design files.
//
// Lengths are unscaled unless said otherwise; PreferredSize answers final pixels. Main thread
// only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/OstrelColors.h"
#include "ui/OstrelTheme.h"
#include "ui/OstrelUIControls.h"

namespace ostrel {

class TOstrelAbstractFont;
class TOstrelFontFamily;
class TOstrelFont;
class TOstrelImagePersistent;
class TOstrelLabelTooltip;
class TRichText;
class TProgress;
class TScissor;
class TDrawableImage;
class TEncodedImage;

// ---------------------------------------------------------------------------------------------
// Clipboard

// The process-wide clipboard. This base keeps the text in memory (an in-process clipboard);
// the window library registers one that talks to the system.
class TOstrelClipboard {
public:
  virtual ~TOstrelClipboard() = default;
  virtual std::string AsText() { return FText; }
  virtual void SetAsText(const std::string& value) { FText = value; }

private:
  std::string FText;
};

// The registered clipboard; an in-memory one is created on first use.
TOstrelClipboard* Clipboard();
// Frees the registered clipboard and takes ownership of `value` (null: back to in-memory on
// next use).
void RegisterClipboard(TOstrelClipboard* value);

// ---------------------------------------------------------------------------------------------
// Default UI font

// The font of controls that have no other: the assigned one, else the built-in default font
// (created on first use and owned by this module).
TOstrelAbstractFont* UIFont();
// Assigns the UI font (not owned); null goes back to the built-in default.
void SetUIFont(TOstrelAbstractFont* value);

// ---------------------------------------------------------------------------------------------
// Font-using control base

// A control that prints text: its effective Font combines the source font (CustomFont, the
// container's default, the main container's default, UIFont, in that order, skipping fonts
// not loaded) with FontSize, FontScale, the UI scale, SmallFont and Outline.
class TOstrelUserInterfaceFont : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelUserInterfaceFont, TOstrelUserInterface)
public:
  explicit TOstrelUserInterfaceFont(TComponent* owner);
  ~TOstrelUserInterfaceFont() override;

  // A new effective font may apply; nothing here.
  virtual void FontChanged() {}

  // The effective font: the source font itself when no customisation applies, else an owned
  // font family set up from it (re-set up on every call). Never null once UIFont exists.
  TOstrelAbstractFont* Font();

  const std::string& Tooltip() const { return FTooltip; }
  void SetTooltip(const std::string& value) { FTooltip = value; }
  // Not owned; freeing it sets it to null.
  TOstrelAbstractFont* CustomFont() const { return FCustomFont; }
  void SetCustomFont(TOstrelAbstractFont* value);
  float FontSize() const { return FFontSize; }
  void SetFontSize(float value);
  float FontScale() const { return FFontScale; }
  void SetFontScale(float value);
  bool SmallFont() const { return FSmallFont; }
  void SetSmallFont(bool value);
  uint32_t Outline() const { return FOutline; }
  void SetOutline(uint32_t value);
  bool OutlineHighQuality() const { return FOutlineHighQuality; }
  void SetOutlineHighQuality(bool value);
  const TOstrelColor& OutlineColor() const { return FOutlineColor; }
  void SetOutlineColor(const TOstrelColor& value);
  TOstrelColorPersistent& OutlineColorPersistent() const { return *FOutlineColorPersistent; }

  void UIScaleChanged() override;
  void Render() override;
  bool HasTooltip() override { return !FTooltip.empty(); }
  void TooltipRender(const TVector2& tooltipPosition) override;
  void GLContextClose() override;
  TPropertySections PropertySections(const std::string& propertyName) const override;

protected:
  void Notification(TComponent* c, TOperation operation) override;

private:
  void FontSizeChangedEvent(TObject* sender);
  TOstrelAbstractFont* SourceFont() const;

  std::string FTooltip;
  TOstrelLabelTooltip* FTooltipLabel = nullptr;
  TOstrelAbstractFont* FCustomFont = nullptr;
  TOstrelAbstractFont* FLastSeenUIFont = nullptr;
  TOstrelAbstractFont* FLastSeenContainerFont = nullptr;
  float FFontSize = 0, FFontScale = 1;
  TOstrelFontFamily* FCustomizedFont = nullptr;
  bool FSmallFont = false;
  uint32_t FOutline = 0;
  TOstrelColor FOutlineColor{0, 0, 0, 1};
  bool FOutlineHighQuality = false;
  std::unique_ptr<TOstrelColorPersistent> FOutlineColorPersistent;
};

// Sets CustomTheme to the fallback theme on `control` and its whole subtree, and CustomFont of
// every font-using control to the built-in default font.
void ApplyFallbackThemeAndFont(TOstrelUserInterface* control);

// ---------------------------------------------------------------------------------------------
// Label

// Lines of text, optionally with markup (Html), wrapped to MaxWidth, padded and framed;
// auto-sized to the text by default.
class TOstrelLabel : public TOstrelUserInterfaceFont {
  OSTREL_CLASS(TOstrelLabel, TOstrelUserInterfaceFont)
public:
  explicit TOstrelLabel(TComponent* owner);
  ~TOstrelLabel() override;

  // The lines. Editing them in place is noticed at the next size query or drawing.
  TStringList& Text() const { return *FText; }
  void SetText(const TStringList& value);
  // All lines joined with line breaks, without the last one; setting splits at line breaks.
  std::string Caption() const;
  void SetCaption(const std::string& value);
  float PaddingHorizontal() const { return FPaddingHorizontal; }
  void SetPaddingHorizontal(float value);
  float PaddingVertical() const { return FPaddingVertical; }
  void SetPaddingVertical(float value);
  float Padding() const { return FPadding; }
  void SetPadding(float value);
  float LineSpacing() const { return FLineSpacing; }
  void SetLineSpacing(float value) { FLineSpacing = value; }
  const TOstrelColor& Color() const { return FColor; }
  void SetColor(const TOstrelColor& value);
  bool Html() const { return FHtml; }
  void SetHtml(bool value);
  bool Frame() const { return FFrame; }
  void SetFrame(bool value) { FFrame = value; }
  const TOstrelColor& FrameColor() const { return FFrameColor; }
  void SetFrameColor(const TOstrelColor& value);
  float MaxWidth() const { return FMaxWidth; }
  void SetMaxWidth(float value);
  THorizontalPosition Alignment() const { return FAlignment; }
  void SetAlignment(THorizontalPosition value);
  TVerticalPosition VerticalAlignment() const { return FVerticalAlignment; }
  void SetVerticalAlignment(TVerticalPosition value);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value);
  int32_t MaxDisplayChars() const { return FMaxDisplayChars; }
  void SetMaxDisplayChars(int32_t value);
  bool CaptionTranslate() const { return FCaptionTranslate; }
  void SetCaptionTranslate(bool value) { FCaptionTranslate = value; }
  // The theme image of the frame: tiLabel, or tiTooltip for tooltip labels.
  TThemeImage FrameImage() const { return FFrameImage; }
  void SetFrameImage(TThemeImage value) { FFrameImage = value; }
  TOstrelColorPersistent& ColorPersistent() const { return *FColorPersistent; }
  TOstrelColorPersistent& FrameColorPersistent() const { return *FFrameColorPersistent; }

  std::string DisplayText() const override { return Caption(); }
  void SetDisplayText(const std::string& value) override { SetCaption(value); }
  void TranslateProperties(const TTranslatePropertyEvent& translate) override;
  TPropertySections PropertySections(const std::string& propertyName) const override;
  void UIScaleChanged() override;
  void PreferredSize(float& preferredWidth, float& preferredHeight) override;
  void Render() override;
  void EditorAllowResize(bool& resizeWidth, bool& resizeHeight, std::string& reason) override;
  void FontChanged() override;

private:
  void FreeRichText();
  // The rich text of the current lines, rebuilt when they or the font changed.
  TRichText& RichText();
  void CheckTextChanged();

  std::unique_ptr<TStringList> FText;
  std::string FTextSeen;
  float FPaddingHorizontal = 0, FPaddingVertical = 0, FPadding = 0;
  float FLineSpacing = 2;
  TOstrelColor FColor{0, 0, 0, 1};
  bool FHtml = false, FFrame = false;
  TOstrelColor FFrameColor{1, 1, 1, 1};
  float FMaxWidth = 0;
  THorizontalPosition FAlignment = THorizontalPosition::hpLeft;
  TVerticalPosition FVerticalAlignment = TVerticalPosition::vpBottom;
  bool FAutoSize = true;
  int32_t FMaxDisplayChars = -1;
  std::unique_ptr<TRichText> FRichText;
  TOstrelAbstractFont* FRichTextFont = nullptr;
  bool FCaptionTranslate = true;
  TThemeImage FFrameImage = TThemeImage::tiLabel;
  std::unique_ptr<TOstrelColorPersistent> FColorPersistent, FFrameColorPersistent;
};

// The label that shows tooltips.
class TOstrelLabelTooltip : public TOstrelLabel {
  OSTREL_CLASS(TOstrelLabelTooltip, TOstrelLabel)
public:
  explicit TOstrelLabelTooltip(TComponent* owner);
};

// ---------------------------------------------------------------------------------------------
// Button

enum class TOstrelButtonImageLayout { ilTop, ilBottom, ilLeft, ilRight };

// A clickable control with a caption, an optional image beside it and a themed or custom
// background. OnClick follows a press and a release on it with the same finger.
class TOstrelButton : public TOstrelUserInterfaceFont {
  OSTREL_CLASS(TOstrelButton, TOstrelUserInterfaceFont)
public:
  explicit TOstrelButton(TComponent* owner);
  ~TOstrelButton() override;

  virtual void SetPressed(bool value);
  // Calls OnClick.
  virtual void DoClick();

  TNotifyEvent OnClick;

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& value);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value);
  bool AutoSizeWidth() const { return FAutoSizeWidth; }
  void SetAutoSizeWidth(bool value);
  bool AutoSizeHeight() const { return FAutoSizeHeight; }
  void SetAutoSizeHeight(bool value);
  bool Pressed() const { return FPressed; }
  // Where the caption (its left end and bottom, final pixels) and the image go in `rect`
  // (the render rectangle). An alignment to an edge combined with an image on the same axis
  // places the image and the caption together as one block at that edge.
  void ContentLayout(const TFloatRectangle& rect, TVector2& textPosition, TFloatRectangle& imageRect);
  // Owned image holders.
  TOstrelImagePersistent& Image() const { return *FImage; }
  TOstrelImagePersistent& CustomBackgroundPressed() const { return *FCustomBackground[0]; }
  TOstrelImagePersistent& CustomBackgroundDisabled() const { return *FCustomBackground[1]; }
  TOstrelImagePersistent& CustomBackgroundFocused() const { return *FCustomBackground[2]; }
  TOstrelImagePersistent& CustomBackgroundNormal() const { return *FCustomBackground[3]; }
  bool CustomBackground() const { return FCustomBackground_; }
  void SetCustomBackground(bool value) { FCustomBackground_ = value; }
  // Index: 0 pressed, 1 disabled, 2 focused, 3 normal.
  TOstrelColor CustomColor(int state) const { return FCustomColor[state]; }
  void SetCustomColor(int state, const TOstrelColor& value);
  TOstrelColor Tint(int state) const { return FTint[state]; }
  void SetTint(int state, const TOstrelColor& value) { FTint[state] = value; }
  const TOstrelColor& CustomTextColor() const { return FCustomTextColor; }
  void SetCustomTextColor(const TOstrelColor& value) { FCustomTextColor = value; }
  bool CustomTextColorUse() const { return FCustomTextColorUse; }
  void SetCustomTextColorUse(bool value) { FCustomTextColorUse = value; }
  bool Toggle() const { return FToggle; }
  void SetToggle(bool value) { FToggle = value; }
  float MinImageWidth() const { return FMinImageWidth; }
  void SetMinImageWidth(float value) { FMinImageWidth = value; }
  float MinImageHeight() const { return FMinImageHeight; }
  void SetMinImageHeight(float value) { FMinImageHeight = value; }
  TOstrelButtonImageLayout ImageLayout() const { return FImageLayout; }
  void SetImageLayout(TOstrelButtonImageLayout value);
  float MinWidth() const { return FMinWidth; }
  void SetMinWidth(float value);
  float MinHeight() const { return FMinHeight; }
  void SetMinHeight(float value);
  float ImageMargin() const { return FImageMargin; }
  void SetImageMargin(float value);
  float PaddingHorizontal() const { return FPaddingHorizontal; }
  void SetPaddingHorizontal(float value);
  float PaddingVertical() const { return FPaddingVertical; }
  void SetPaddingVertical(float value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  bool EnableParentDragging() const { return FEnableParentDragging; }
  void SetEnableParentDragging(bool value) { FEnableParentDragging = value; }
  THorizontalPosition TextAlignment() const { return FTextAlignment; }
  void SetTextAlignment(THorizontalPosition value);
  THorizontalPosition Alignment() const { return FAlignment; }
  void SetAlignment(THorizontalPosition value);
  TVerticalPosition VerticalAlignment() const { return FVerticalAlignment; }
  void SetVerticalAlignment(TVerticalPosition value);
  float LineSpacing() const { return FLineSpacing; }
  void SetLineSpacing(float value);
  bool Html() const { return FHtml; }
  void SetHtml(bool value);
  bool CaptionTranslate() const { return FCaptionTranslate; }
  void SetCaptionTranslate(bool value) { FCaptionTranslate = value; }
  float ImageScale() const { return FImageScale; }
  void SetImageScale(float value);
  // Index as CustomColor: the wrappers of the tints and of the custom colours.
  TOstrelColorPersistent& TintPersistent(int state) const { return *FTintPersistent[state]; }
  TOstrelColorPersistent& CustomColorPersistent(int state) const { return *FCustomColorPersistent[state]; }
  TOstrelColorPersistent& CustomTextColorPersistent() const { return *FCustomTextColorPersistent; }

  std::string DisplayText() const override { return FCaption; }
  void SetDisplayText(const std::string& value) override { SetCaption(value); }
  void TranslateProperties(const TTranslatePropertyEvent& translate) override;
  TPropertySections PropertySections(const std::string& propertyName) const override;
  void UIScaleChanged() override;
  void PreferredSize(float& preferredWidth, float& preferredHeight) override;
  bool Press(const TInputPressRelease& event) override;
  bool Release(const TInputPressRelease& event) override;
  bool Motion(const TInputMotion& event) override;
  void VisibleChange(TOstrelUserInterfaceChanges changes, bool changeInitiatedByChildren = false) override;
  void Render() override;
  void SetFocused(bool value) override;
  void EditorAllowResize(bool& resizeWidth, bool& resizeHeight, std::string& reason) override;
  void FontChanged() override;

private:
  void CalculateSizeIfNecessary();
  void ImageChanged(TObject* sender);
  void BackgroundChanged(TObject* sender);
  void CancelClick();

  bool FSizeCalculated = false;
  float FCalculatedWidth = 0, FCalculatedHeight = 0, FTextWidth = 0, FTextHeight = 0;
  std::string FCaption;
  bool FAutoSize = true, FAutoSizeWidth = true, FAutoSizeHeight = true;
  bool FPressed = false;
  std::unique_ptr<TOstrelImagePersistent> FImage;
  std::unique_ptr<TOstrelImagePersistent> FCustomBackground[4];
  TOstrelColor FCustomColor[4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  bool FCustomBackground_ = false;
  TOstrelColor FCustomTextColor{0, 0, 0, 1};
  bool FCustomTextColorUse = false, FToggle = false;
  bool FClickStarted = false;
  TVector2 FClickStartPosition;
  uint32_t FClickStartFinger = 0;
  float FMinImageWidth = 0, FMinImageHeight = 0;
  TOstrelButtonImageLayout FImageLayout = TOstrelButtonImageLayout::ilLeft;
  float FMinWidth = 0, FMinHeight = 0;
  float FImageMargin = 10, FPaddingHorizontal = 10, FPaddingVertical = 10;
  TOstrelColor FTint[4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  bool FEnabled = true, FEnableParentDragging = false;
  THorizontalPosition FTextAlignment = THorizontalPosition::hpMiddle;
  THorizontalPosition FAlignment = THorizontalPosition::hpMiddle;
  TVerticalPosition FVerticalAlignment = TVerticalPosition::vpMiddle;
  float FLineSpacing = 2;
  bool FHtml = false, FCaptionTranslate = true;
  float FImageScale = 1;
  bool FLayoutWarningDone = false;
  std::unique_ptr<TOstrelColorPersistent> FTintPersistent[4], FCustomColorPersistent[4];
  std::unique_ptr<TOstrelColorPersistent> FCustomTextColorPersistent;
};

// ---------------------------------------------------------------------------------------------
// Image control

enum class TProportionalScaling { psNone, psEnclose, psFit };

// Shows the image of its owned holder Content at its natural size, or stretched (keeping the
// proportions with psFit / psEnclose).
class TOstrelImageControl : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelImageControl, TOstrelUserInterface)
public:
  explicit TOstrelImageControl(TComponent* owner);
  ~TOstrelImageControl() override;
  TOstrelImagePersistent& Content() const { return *FContent; }
  // The holder's URL; setting loads it (load errors propagate).
  const std::string& URL() const;
  void SetURL(const std::string& value);
  bool Stretch() const { return FStretch; }
  void SetStretch(bool value);
  TProportionalScaling ProportionalScaling() const { return FProportionalScaling; }
  void SetProportionalScaling(TProportionalScaling value);
  bool DetectScaleFromUrl() const { return FDetectScaleFromUrl; }
  void SetDetectScaleFromUrl(bool value);
  const TOstrelColor& Color() const;
  void SetColor(const TOstrelColor& value);
  // The natural (IW, IH) and the size placed in the inherited (w, h), final pixels.
  static void ScaledSize(float iw, float ih, bool stretch, TProportionalScaling scaling, float scale,
                         float& w, float& h);
  TPropertySections PropertySections(const std::string& propertyName) const override;
  void PreferredSize(float& preferredWidth, float& preferredHeight) override;
  void Render() override;
  void GLContextOpen() override;
  void EditorAllowResize(bool& resizeWidth, bool& resizeHeight, std::string& reason) override;

private:
  void ContentChanged(TObject* sender);
  bool FStretch = false;
  TProportionalScaling FProportionalScaling = TProportionalScaling::psNone;
  bool FDetectScaleFromUrl = false;
  std::unique_ptr<TOstrelImagePersistent> FContent;
};

// ---------------------------------------------------------------------------------------------
// Edits

// A single-line text input that types at the end of its text: printable key strings are
// appended, Backspace removes the last UTF-8 character, Ctrl+C / Ctrl+X / Ctrl+V use the
// Clipboard.
class TOstrelEdit : public TOstrelUserInterfaceFont {
  OSTREL_CLASS(TOstrelEdit, TOstrelUserInterfaceFont)
public:
  explicit TOstrelEdit(TComponent* owner);
  ~TOstrelEdit() override;

  // Calls OnChange.
  virtual void DoChange();
  TNotifyEvent OnChange;

  const std::string& Text() const { return FText; }
  void SetText(const std::string& value);
  float PaddingHorizontal() const { return FPaddingHorizontal; }
  void SetPaddingHorizontal(float value);
  float PaddingVertical() const { return FPaddingVertical; }
  void SetPaddingVertical(float value);
  float Padding() const { return FPadding; }
  void SetPadding(float value);
  bool Frame() const { return FFrame; }
  void SetFrame(bool value);
  // 0: no limit (in bytes).
  uint32_t MaxLength() const { return FMaxLength; }
  void SetMaxLength(uint32_t value) { FMaxLength = value; }
  const TSetOfChars& AllowedChars() const { return FAllowedChars; }
  void SetAllowedChars(const TSetOfChars& value) { FAllowedChars = value; }
  bool CaptureAllInput() const { return FCaptureAllInput; }
  void SetCaptureAllInput(bool value) { FCaptureAllInput = value; }
  bool AutoOnScreenKeyboard() const { return FAutoOnScreenKeyboard; }
  void SetAutoOnScreenKeyboard(bool value) { FAutoOnScreenKeyboard = value; }
  bool AutoSizeHeight() const { return FAutoSizeHeight; }
  void SetAutoSizeHeight(bool value);
  const std::string& Placeholder() const { return FPlaceholder; }
  void SetPlaceholder(const std::string& value);
  char PasswordChar() const { return FPasswordChar; }
  void SetPasswordChar(char value);
  bool TextTranslate() const { return FTextTranslate; }
  void SetTextTranslate(bool value) { FTextTranslate = value; }
  bool PlaceholderTranslate() const { return FPlaceholderTranslate; }
  void SetPlaceholderTranslate(bool value) { FPlaceholderTranslate = value; }
  THorizontalPosition Alignment() const { return FAlignment; }
  void SetAlignment(THorizontalPosition value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  TOstrelColorPersistent& FocusedColorPersistent() const { return *FColorPersistent[0]; }
  TOstrelColorPersistent& UnfocusedColorPersistent() const { return *FColorPersistent[1]; }
  TOstrelColorPersistent& PlaceholderColorPersistent() const { return *FColorPersistent[2]; }
  TOstrelColorPersistent& BackgroundColorPersistent() const { return *FColorPersistent[3]; }

  std::string DisplayText() const override { return FText; }
  void SetDisplayText(const std::string& value) override { SetText(value); }
  void TranslateProperties(const TTranslatePropertyEvent& translate) override;
  TPropertySections PropertySections(const std::string& propertyName) const override;
  void PreferredSize(float& preferredWidth, float& preferredHeight) override;
  bool Press(const TInputPressRelease& event) override;
  void Update(float secondsPassed, bool& handleInput) override;
  bool HandlesEventsAt(const TVector2& position) override;
  void Render() override;
  void SetFocused(bool value) override;
  void EditorAllowResize(bool& resizeWidth, bool& resizeHeight, std::string& reason) override;

private:
  // Colours: 0 focused, 1 unfocused, 2 placeholder, 3 background.
  void SetColorIndex(int index, const TOstrelColor& value);
  std::string FText;
  float FPaddingHorizontal = 0, FPaddingVertical = 0, FPadding = 4;
  TOstrelColor FColors[4] = {{0, 0, 0, 1}, {0.25f, 0.25f, 0.25f, 1}, {0.75f, 0.75f, 0.75f, 1}, {1, 1, 1, 1}};
  bool FFrame = true;
  double FBlinkClock = 0;
  uint32_t FMaxLength = 0;
  TSetOfChars FAllowedChars = TSetOfChars::All();
  bool FCaptureAllInput = false, FAutoOnScreenKeyboard = false;
  std::unique_ptr<TScissor> FScissor;
  bool FAutoSizeHeight = true;
  std::string FPlaceholder;
  char FPasswordChar = 0;
  bool FTextTranslate = true, FPlaceholderTranslate = true;
  THorizontalPosition FAlignment = THorizontalPosition::hpLeft;
  bool FEnabled = true;
  std::unique_ptr<TOstrelColorPersistent> FColorPersistent[4];
};

// An edit of a float. Text is formatted and parsed with '.' (the parser also accepts ',');
// Value is clamped into [Min, Max] when Min <= Max.
class TOstrelFloatEdit : public TOstrelEdit {
  OSTREL_CLASS(TOstrelFloatEdit, TOstrelEdit)
public:
  explicit TOstrelFloatEdit(TComponent* owner);
  // The text as a number (0 when it is not one), clamped.
  float Value() const;
  // Text <- the value with DecimalDigits decimals (DecimalDigits < 0: shortest form).
  void SetValue(float value);
  float Min() const { return FMin; }
  void SetMin(float value) { FMin = value; }
  float Max() const { return FMax; }
  void SetMax(float value) { FMax = value; }
  int32_t DecimalDigits() const { return FDecimalDigits; }
  void SetDecimalDigits(int32_t value);
  TPropertySections PropertySections(const std::string& propertyName) const override;
  void SetFocused(bool value) override;

private:
  int32_t FDecimalDigits = 2;
  float FMax = 0, FMin = 1;
};

// An edit of a 64-bit integer, clamped into [Min, Max] when Min <= Max.
class TOstrelIntegerEdit : public TOstrelEdit {
  OSTREL_CLASS(TOstrelIntegerEdit, TOstrelEdit)
public:
  explicit TOstrelIntegerEdit(TComponent* owner);
  int64_t Value() const;
  void SetValue(int64_t value);
  int64_t Min() const { return FMin; }
  void SetMin(int64_t value) { FMin = value; }
  int64_t Max() const { return FMax; }
  void SetMax(int64_t value) { FMax = value; }
  TPropertySections PropertySections(const std::string& propertyName) const override;
  void SetFocused(bool value) override;

private:
  int64_t FMax = 0, FMin = 1;
};

// ---------------------------------------------------------------------------------------------
// Checkbox and switch

class TOstrelImageControl;

// A square box (three theme pictures) and a label beside it; toggles on a left-mouse, Space
// or Enter press and release on it, then calls OnChange.
class TOstrelCheckbox : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelCheckbox, TOstrelUserInterface)
public:
  explicit TOstrelCheckbox(TComponent* owner);
  ~TOstrelCheckbox() override;

  virtual void DoChange();
  TNotifyEvent OnChange;

  bool Checked() const { return FChecked; }
  // Never calls OnChange.
  void SetChecked(bool value);
  std::string Caption() const;
  void SetCaption(const std::string& value);
  bool CaptionTranslate() const { return FCaptionTranslate; }
  void SetCaptionTranslate(bool value) { FCaptionTranslate = value; }
  float CaptionMargin() const { return FCaptionMargin; }
  void SetCaptionMargin(float value);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value);
  float FontSize() const;
  void SetFontSize(float value);
  float CheckboxSize() const { return FCheckboxSize; }
  void SetCheckboxSize(float value);
  TOstrelAbstractFont* CustomFont() const;
  void SetCustomFont(TOstrelAbstractFont* value);
  const TOstrelColor& TextColor() const { return FTextColor; }
  void SetTextColor(const TOstrelColor& value);
  const TOstrelColor& CheckboxColor() const { return FCheckboxColor; }
  void SetCheckboxColor(const TOstrelColor& value);
  TOstrelColorPersistent& TextColorPersistent() const { return *FTextColorPersistent; }
  TOstrelColorPersistent& CheckboxColorPersistent() const { return *FCheckboxColorPersistent; }
  // The label child (owned as a component).
  TOstrelLabel* Label() const { return FLabel; }
  bool PressedState() const { return FPressed; }

  std::string DisplayText() const override { return Caption(); }
  void SetDisplayText(const std::string& value) override { SetCaption(value); }
  void TranslateProperties(const TTranslatePropertyEvent& translate) override;
  TPropertySections PropertySections(const std::string& propertyName) const override;
  void PreferredSize(float& preferredWidth, float& preferredHeight) override;
  bool Press(const TInputPressRelease& event) override;
  bool Release(const TInputPressRelease& event) override;
  void EditorAllowResize(bool& resizeWidth, bool& resizeHeight, std::string& reason) override;

private:
  void AnchorLabel();
  void UpdateImages();
  bool FChecked = false, FPressed = false;
  float FCaptionMargin = 10;
  TOstrelUserInterface* FBoxArea = nullptr;
  TOstrelImageControl* FImages[3] = {nullptr, nullptr, nullptr};  // pressed, unchecked, checked
  TOstrelLabel* FLabel = nullptr;
  TOstrelColor FTextColor{0, 0, 0, 1}, FCheckboxColor{0, 0, 0, 1};
  bool FAutoSize = true;
  float FCheckboxSize = 24;
  bool FCaptionTranslate = true;
  std::unique_ptr<TOstrelColorPersistent> FTextColorPersistent, FCheckboxColorPersistent;
};

// A sliding on/off switch drawn from theme images (50 x 28 by default).
class TOstrelSwitchControl : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelSwitchControl, TOstrelUserInterface)
public:
  explicit TOstrelSwitchControl(TComponent* owner);
  TNotifyEvent OnChange;
  bool Checked() const { return FChecked; }
  // Never calls OnChange.
  void SetChecked(bool value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  bool PressedState() const { return FPressed; }
  TPropertySections PropertySections(const std::string& propertyName) const override;
  bool Press(const TInputPressRelease& event) override;
  bool Release(const TInputPressRelease& event) override;
  void Render() override;

private:
  bool FChecked = false, FEnabled = true, FPressed = false;
};

// ---------------------------------------------------------------------------------------------
// Sliders

// A horizontal slider (200 x 20 by default, with the half-size font): the track, the position
// mark and, when DisplayValue, the caption with the value.
class TOstrelAbstractSlider : public TOstrelUserInterfaceFont {
  OSTREL_CLASS(TOstrelAbstractSlider, TOstrelUserInterfaceFont)
public:
  explicit TOstrelAbstractSlider(TComponent* owner);
  // Calls OnChange.
  virtual void DoChange();
  // The value's text.
  virtual std::string ValueToStr() const = 0;
  TNotifyEvent OnChange;
  bool DisplayValue() const { return FDisplayValue; }
  void SetDisplayValue(bool value) { FDisplayValue = value; }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& value);
  // The shown text: Caption + ": " + value, or whichever of the two is not empty.
  std::string DisplayedText() const;
  void Update(float secondsPassed, bool& handleInput) override;
  void Render() override;

protected:
  // Fraction (0..1) of the container x position over the travel.
  float XToFraction(float x);
  // Draws track, mark at `fraction`, and the text.
  void RenderSlider(float fraction);

private:
  bool FDisplayValue = true;
  std::string FCaption;
};

class TOstrelFloatSlider : public TOstrelAbstractSlider {
  OSTREL_CLASS(TOstrelFloatSlider, TOstrelAbstractSlider)
public:
  explicit TOstrelFloatSlider(TComponent* owner);
  float Min() const { return FMin; }
  void SetMin(float value);
  float Max() const { return FMax; }
  void SetMax(float value);
  float Value() const { return FValue; }
  // Neither clamps nor calls OnChange.
  void SetValue(float value);
  float MultipleOf() const { return FMultipleOf; }
  void SetMultipleOf(float value) { FMultipleOf = value; }
  // Receives Value before OnChange runs (not owned).
  float* LinkedValue = nullptr;
  // The value a fraction of the travel gives (rounded to MultipleOf, clamped).
  float FractionToValue(float fraction) const;
  void DoChange() override;
  std::string ValueToStr() const override;
  bool Press(const TInputPressRelease& event) override;
  bool Motion(const TInputMotion& event) override;
  void Render() override;

private:
  float FMin = 0, FMax = 1, FValue = 0, FMultipleOf = 0;
};

class TOstrelIntegerSlider : public TOstrelAbstractSlider {
  OSTREL_CLASS(TOstrelIntegerSlider, TOstrelAbstractSlider)
public:
  explicit TOstrelIntegerSlider(TComponent* owner);
  int32_t Min() const { return FMin; }
  void SetMin(int32_t value);
  int32_t Max() const { return FMax; }
  void SetMax(int32_t value);
  int32_t Value() const { return FValue; }
  void SetValue(int32_t value);
  int32_t* LinkedValue = nullptr;
  int32_t FractionToValue(float fraction) const;
  void DoChange() override;
  std::string ValueToStr() const override;
  bool Press(const TInputPressRelease& event) override;
  bool Motion(const TInputMotion& event) override;
  void Render() override;

private:
  int32_t FMin = 0, FMax = 10, FValue = 0;
};

// ---------------------------------------------------------------------------------------------
// Progress bar

// Draws a progress (its Position, Max and Title) as a themed bar, optionally over a background
// image. Anchored to the middle of its parent.
class TOstrelProgressBar : public TOstrelUserInterfaceFont {
  OSTREL_CLASS(TOstrelProgressBar, TOstrelUserInterfaceFont)
public:
  explicit TOstrelProgressBar(TComponent* owner);
  ~TOstrelProgressBar() override;
  // Owned; setting frees the previous image.
  TEncodedImage* Background() const { return FBackground; }
  void SetBackground(TEncodedImage* value);
  // Not owned.
  TProgress* Progress = nullptr;
  // The caption fitted to `maxWidth` with `font` ("..." appended, or the caption cut to end
  // with "...").
  static std::string FitCaption(TOstrelAbstractFont& font, const std::string& caption, float maxWidth);
  // Width of the fill for a bar `barWidth` wide (0 when max is 0).
  static float FillWidth(uint32_t position, uint32_t max, float barWidth);
  void PreferredSize(float& preferredWidth, float& preferredHeight) override;
  void Render() override;

private:
  TEncodedImage* FBackground = nullptr;
  std::unique_ptr<TDrawableImage> FBackgroundDrawable;
};

// ---------------------------------------------------------------------------------------------
// Module state

// Registers the published properties of every stock control and the stock controls as
// serialisable classes with their editor captions.
void InitializeOstrelControls();
// Resets UIFont when it is the built-in default and frees that font, then the clipboard.
void FinalizeOstrelControls();

}  // namespace ostrel
