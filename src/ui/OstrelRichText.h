// Text with a small HTML-like markup (<b>, <i>, <font color="#RRGGBB[AA]">, <font size="N">,
// <small>, <p>, <br>, comments and the entities &amp; &lt; &gt; &apos; &quot;) parsed into
// lines of runs and commands, wrapped to a width, measured and printed through a font family.
// Without tags allowed every line is one plain run, so plain text follows the same path.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"
#include "ui/OstrelFonts.h"

namespace ostrel {

class TTextLine;

// One element of a line: a run of text or a command.
class TTextProperty : public TObject {
  OSTREL_CLASS(TTextProperty, TObject)
public:
  struct TFontState {
    TOstrelColor Color;
    float Size = 0;
  };
  // The state of one pass (print, measure, wrap).
  struct TPrintState {
    TOstrelColor Color;
    float BaseSize = 0;
    std::vector<TFontState> FontStack;
    int32_t BoldCount = 0, ItalicCount = 0;
    bool SavedUseBold = false, SavedUseItalic = false;
  };
  virtual void Print(TOstrelFontFamily& font, TPrintState& state, float& x, float y, int64_t& maxDisplayChars) = 0;
  // Null, or the new line holding the rest of this run and the elements after it.
  virtual std::unique_ptr<TTextLine> Wrap(TOstrelFontFamily& font, TPrintState& state, float& x, float maxWidth,
                                          TTextLine& line, int64_t index) = 0;
  virtual float Width(TOstrelFontFamily& font, TPrintState& state) = 0;
  virtual int64_t DisplayLength(TOstrelFontFamily& font, TPrintState& state) = 0;
};

class TTextPropertyString : public TTextProperty {
  OSTREL_CLASS(TTextPropertyString, TTextProperty)
public:
  explicit TTextPropertyString(std::string text = {}) : Text(std::move(text)) {}
  std::string Text;
  void Print(TOstrelFontFamily& font, TPrintState& state, float& x, float y, int64_t& maxDisplayChars) override;
  std::unique_ptr<TTextLine> Wrap(TOstrelFontFamily& font, TPrintState& state, float& x, float maxWidth,
                                  TTextLine& line, int64_t index) override;
  float Width(TOstrelFontFamily& font, TPrintState& state) override;
  int64_t DisplayLength(TOstrelFontFamily& font, TPrintState& state) override;
};

enum class TTextCommandKind {
  ckBoldBegin, ckBoldEnd, ckItalicBegin, ckItalicEnd, ckFontColorBegin, ckFontSizeBegin, ckFontEnd,
  ckSmallBegin, ckSmallEnd
};

// Changes the font state in every pass; prints and measures nothing.
class TTextPropertyCommand : public TTextProperty {
  OSTREL_CLASS(TTextPropertyCommand, TTextProperty)
public:
  TTextCommandKind Kind = TTextCommandKind::ckBoldBegin;
  TOstrelColor Color;
  int32_t HtmlSize = 0;
  float SizeMultiplier = 0;
  void Execute(TOstrelFontFamily& font, TPrintState& state);
  void Print(TOstrelFontFamily& font, TPrintState& state, float& x, float y, int64_t& maxDisplayChars) override;
  std::unique_ptr<TTextLine> Wrap(TOstrelFontFamily& font, TPrintState& state, float& x, float maxWidth,
                                  TTextLine& line, int64_t index) override;
  float Width(TOstrelFontFamily& font, TPrintState& state) override;
  int64_t DisplayLength(TOstrelFontFamily& font, TPrintState& state) override;
};

// A line: an owning list of elements.
class TTextLine : public TObjectList<TTextProperty> {
public:
  explicit TTextLine(TOstrelFontFamily* font) : FFont(font) {}
  // Raises Exception "Line width not known yet" before a measuring pass.
  float Width() const;
  void SetWidth(float w) { FWidth = w; FWidthKnown = true; }
  void Print(TTextProperty::TPrintState& state, float x, float y, int64_t& maxDisplayChars);
  // Removes and returns the element at `i` without freeing it.
  TTextProperty* ExtractAt(int64_t i);
  TOstrelFontFamily* Font() const { return FFont; }

private:
  bool FWidthKnown = false;
  float FWidth = 0;
  TOstrelFontFamily* FFont;
};

// Size of HTML font size n (1..7) relative to `base`.
float HtmlSizeToSize(int32_t n, float base);

class TRichText : public TObjectList<TTextLine> {
public:
  // A family is used directly; any other font becomes the Regular of an own family.
  TRichText(TOstrelAbstractFont* font, const TStringList& text, bool allowTags);
  TRichText(TOstrelAbstractFont* font, std::string_view text, bool allowTags);
  ~TRichText() override;
  // Wraps every line to maxWidth (rounded up).
  void Wrap(float maxWidth);
  // The widest line, measured on the first call.
  float Width();
  // Prints every line, the last with its baseline at y0; maxDisplayChars -1 prints all.
  void Print(float x0, float y0, const TOstrelColor& color, float lineSpacing,
             THorizontalPosition alignment = THorizontalPosition::hpLeft, int64_t maxDisplayChars = -1);
  TOstrelFontFamily* Font() const { return FFont; }

private:
  void Init(TOstrelAbstractFont* font, const TStringList& text, bool allowTags);
  void ParseLine(const std::string& s);
  TTextProperty::TPrintState BeginPass(const TOstrelColor& color);
  void EndPass(TTextProperty::TPrintState& state);
  bool FWidthKnown = false;
  float FWidth = 0;
  TOstrelFontFamily* FFont = nullptr;
  bool FOwnsFont = false;
};

}  // namespace ostrel
