/*
 * Turns text with a small set of HTML-like tags into lines of properties, then wraps, measures and
 * prints them. Parsing makes string properties for text and command properties for tags. Wrap,
 * Width and Print each walk the properties in order between BeginPass and EndPass, and in every
 * walk the commands change the shared font and the pass state, so that the strings after them are
 * measured or drawn in the right style. That state runs on from line to line, so a tag may close
 * on a later line than it opened.
 */
#include "ui/OstrelRichText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"

namespace ostrel {

namespace {

bool IsBreakChar(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool At(const std::string& l, size_t p, std::string_view tag) { return l.compare(p, tag.size(), tag) == 0; }

// A colour value that is not hexadecimal warns once per rich text instead of raising.
bool ParseHexColor(const std::string& v, TOstrelColor& color) {
  for (char c : v)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  // The caller has checked for 6 or 8 digits. "ff800040" gives 1, 128/255, 0 and alpha 64/255;
  // without the last pair alpha is 1.
  auto pair = [&](size_t i) { return float(StrHexToInt(v.substr(i, 2))) / 255.0f; };
  color = Vector4(pair(0), pair(2), pair(4), v.size() == 8 ? pair(6) : 1.0f);
  return true;
}

}  // namespace

// Size 3 is the base, and the factors for one step down and one step up are reciprocal. With base
// 20, size 2 gives 16.5, size 1 about 13.6 and size 4 about 24.2.
float HtmlSizeToSize(int32_t n, float base) {
  if (n < 3) return base * float(std::pow(0.825, 3 - n));
  if (n == 3) return base;
  return base * float(std::pow(1.2121212121212122, n - 3));
}

// --- string runs

void TTextPropertyString::Print(TOstrelFontFamily& font, TPrintState& state, float& x, float y,
                                int64_t& maxDisplayChars) {
  // -1 means no limit; any other value is a budget shared by all the strings that follow. With 5
  // left, "abc" leaves 2, then "defg" prints "de" and leaves 0. Counting down stops at 0, so it
  // cannot turn into -1.
  if (maxDisplayChars == -1) {
    font.Print(x, y, state.Color, Text);
  } else {
    int64_t n = UTF8Length(Text);
    if (n <= maxDisplayChars) {
      font.Print(x, y, state.Color, Text);
      maxDisplayChars -= n;
    } else {
      font.Print(x, y, state.Color, UTF8Copy(Text, 1, maxDisplayChars));
      maxDisplayChars = 0;
    }
  }
  x += font.TextWidth(Text);
}

float TTextPropertyString::Width(TOstrelFontFamily& font, TPrintState&) { return font.TextWidth(Text); }

int64_t TTextPropertyString::DisplayLength(TOstrelFontFamily&, TPrintState&) { return UTF8Length(Text); }

std::unique_ptr<TTextLine> TTextPropertyString::Wrap(TOstrelFontFamily& font, TPrintState&, float& x, float maxWidth,
                                                     TTextLine& line, int64_t index) {
  int length = 0;
  uint32_t c = UTF8CharacterToUnicode(Text, length);
  if (c == 0 || length == 0) return nullptr;
  // The first character counts as fitting whatever its width, so every split leaves a shorter rest
  // and TRichText::Wrap comes to an end even with a tiny width.
  x += font.TextWidth(std::string_view(Text.data(), size_t(length)));
  size_t breakPos = size_t(length);
  bool all = true;
  while (breakPos < Text.size()) {
    int l = 0;
    uint32_t cc = UTF8CharacterToUnicode(Text.data() + breakPos, Text.size() - breakPos, l);
    if (cc == 0 || l == 0) break;
    float w = font.TextWidth(std::string_view(Text.data() + breakPos, size_t(l)));
    if (maxWidth >= x + w) {
      x += w;
      breakPos += size_t(l);
    } else {
      all = false;
      break;
    }
  }
  if (all) return nullptr;
  size_t p = std::string::npos;
  // Looks back for the last break character among those that fit. With room for 9 characters of
  // equal width, "one two three" is cut at the space at index 7, giving "one two" and "three"; the
  // space is dropped. A text without a break character is cut between characters.
  for (size_t k = breakPos; k-- > 0;)
    if (IsBreakChar(Text[k])) {
      p = k;
      break;
    }
  std::string rest;
  if (p != std::string::npos) {
    rest = Text.substr(p + 1);
    Text.resize(p);
  } else {
    rest = Text.substr(breakPos);
    Text.resize(breakPos);
  }
  // The rest of the line moves along with the cut-off text: everything after `index` is taken out
  // and added in order, so later commands take effect on the new line.
  auto newLine = std::make_unique<TTextLine>(line.Font());
  newLine->Add(new TTextPropertyString(std::move(rest)));
  while (line.Count() > index + 1) newLine->Add(line.ExtractAt(index + 1));
  return newLine;
}

// --- commands

void TTextPropertyCommand::Execute(TOstrelFontFamily& font, TPrintState& state) {
  // Bold and italic are counters, so with two opened and one closed the text stays styled. An end
  // without a beginning only warns, which keeps the counter from going below zero.
  switch (Kind) {
    case TTextCommandKind::ckBoldBegin:
      ++state.BoldCount;
      font.UseBold = state.BoldCount != 0;
      break;
    case TTextCommandKind::ckItalicBegin:
      ++state.ItalicCount;
      font.UseItalic = state.ItalicCount != 0;
      break;
    case TTextCommandKind::ckBoldEnd:
      if (state.BoldCount == 0) {
        LogWarning("HTML", "Mismatched </b>");
      } else {
        --state.BoldCount;
        font.UseBold = state.BoldCount != 0;
      }
      break;
    case TTextCommandKind::ckItalicEnd:
      if (state.ItalicCount == 0) {
        LogWarning("HTML", "Mismatched </i>");
      } else {
        --state.ItalicCount;
        font.UseItalic = state.ItalicCount != 0;
      }
      break;
    case TTextCommandKind::ckFontColorBegin:
      // Colour, size and small tags all save both colour and size on one stack, so the end tag
      // need not know which of them it closes.
      state.FontStack.push_back({state.Color, font.EffectiveSize()});
      state.Color = Color;
      break;
    case TTextCommandKind::ckFontSizeBegin:
      state.FontStack.push_back({state.Color, font.EffectiveSize()});
      // An HtmlSize of 0 selects the multiplier. Both forms start from the size at the beginning
      // of the pass, so they do not compound: 50% inside 200% is half the base.
      font.SetSize(HtmlSize != 0 ? HtmlSizeToSize(HtmlSize, state.BaseSize) : SizeMultiplier * state.BaseSize);
      break;
    case TTextCommandKind::ckSmallBegin:
      state.FontStack.push_back({state.Color, font.EffectiveSize()});
      // Relative to the current size, so nesting compounds: 20, then 16.5, then about 13.6.
      font.SetSize(font.EffectiveSize() * 0.825f);
      break;
    case TTextCommandKind::ckFontEnd:
    case TTextCommandKind::ckSmallEnd:
      if (state.FontStack.empty()) {
        LogWarning("HTML", "Mismatched </font> or </small>");
      } else {
        state.Color = state.FontStack.back().Color;
        font.SetSize(state.FontStack.back().Size);
        state.FontStack.pop_back();
      }
      break;
  }
}

void TTextPropertyCommand::Print(TOstrelFontFamily& font, TPrintState& state, float&, float, int64_t&) {
  Execute(font, state);
}
std::unique_ptr<TTextLine> TTextPropertyCommand::Wrap(TOstrelFontFamily& font, TPrintState& state, float&, float,
                                                      TTextLine&, int64_t) {
  Execute(font, state);
  return nullptr;
}
float TTextPropertyCommand::Width(TOstrelFontFamily& font, TPrintState& state) {
  Execute(font, state);
  return 0;
}
int64_t TTextPropertyCommand::DisplayLength(TOstrelFontFamily& font, TPrintState& state) {
  Execute(font, state);
  return 0;
}

// --- lines

float TTextLine::Width() const {
  // TRichText::Width gives each line its width, so a line created by wrapping raises here until
  // that has run again.
  if (!FWidthKnown) throw Exception("Line width not known yet");
  return FWidth;
}

void TTextLine::Print(TTextProperty::TPrintState& state, float x, float y, int64_t& maxDisplayChars) {
  for (int64_t i = 0; i < Count(); ++i) (*this)[i]->Print(*FFont, state, x, y, maxDisplayChars);
}

TTextProperty* TTextLine::ExtractAt(int64_t i) { return Extract((*this)[i]); }

// --- rich text

TRichText::TRichText(TOstrelAbstractFont* font, const TStringList& text, bool allowTags) {
  Init(font, text, allowTags);
}

TRichText::TRichText(TOstrelAbstractFont* font, std::string_view text, bool allowTags) {
  TStringList lines;
  lines.SetText(text);
  Init(font, lines, allowTags);
}

TRichText::~TRichText() {
  Clear();
  if (FOwnsFont) delete FFont;
}

void TRichText::Init(TOstrelAbstractFont* font, const TStringList& text, bool allowTags) {
  if (auto* family = dynamic_cast<TOstrelFontFamily*>(font)) {
    FFont = family;
  } else {
    FFont = new TOstrelFontFamily(nullptr);
    FFont->SetRegular(font);
    FOwnsFont = true;
  }
  for (int64_t i = 0; i < text.Count(); ++i) {
    if (allowTags) {
      ParseLine(text[i]);
    } else {
      auto* line = new TTextLine(FFont);
      line->Add(new TTextPropertyString(text[i]));
      Add(line);
    }
  }
}

void TRichText::ParseLine(const std::string& s) {
  // Tags are looked up in the lower-case copy while text is cut from `s`, so both must have the
  // same byte offsets.
  const std::string l = LowerCase(s);
  auto line = std::make_unique<TTextLine>(FFont);
  // `pending` marks the start of plain text not yet stored and `p` the scan position. flush stores
  // what lies between them, so it must run before `p` moves past a tag.
  size_t pending = 0, p = 0;
  auto flush = [&] {
    if (p > pending) line->Add(new TTextPropertyString(s.substr(pending, p - pending)));
  };
  auto command = [](TTextCommandKind k) {
    auto* c = new TTextPropertyCommand;
    c->Kind = k;
    return c;
  };
  // The value of a tag attribute starting at `from`, up to the next "\">"; false when unclosed.
  auto value = [&](size_t from, std::string& v, size_t& end) {
    // Only the form with a single attribute works: a second one would end up inside the value and
    // fail the caller's checks.
    size_t q = l.find("\">", from);
    if (q == std::string::npos) return false;
    v = s.substr(from, q - from);
    end = q + 2;
    return true;
  };
  while (p < s.size()) {
    if (l[p] != '&' && l[p] != '<') {
      ++p;
      continue;
    }
    size_t end = 0;
    TTextProperty* element = nullptr;
    if (At(l, p, "<p>")) {
      flush();
      Add(line.release());
      // The extra empty line separates the paragraphs, so a paragraph tag between "one" and "two"
      // gives three lines.
      Add(new TTextLine(FFont));
      line = std::make_unique<TTextLine>(FFont);
      p += 3;
      pending = p;
      continue;
    }
    if (At(l, p, "<br>") || At(l, p, "<br/>") || At(l, p, "<br />")) {
      flush();
      Add(line.release());
      line = std::make_unique<TTextLine>(FFont);
      p += At(l, p, "<br>") ? 4 : At(l, p, "<br/>") ? 5 : 6;
      pending = p;
      continue;
    }
    static const std::pair<const char*, const char*> entities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&apos;", "'"}, {"&quot;", "\""}};
    static const std::pair<const char*, TTextCommandKind> tags[] = {
        {"<b>", TTextCommandKind::ckBoldBegin},     {"</b>", TTextCommandKind::ckBoldEnd},
        {"<i>", TTextCommandKind::ckItalicBegin},   {"</i>", TTextCommandKind::ckItalicEnd},
        {"</font>", TTextCommandKind::ckFontEnd},   {"<small>", TTextCommandKind::ckSmallBegin},
        {"</small>", TTextCommandKind::ckSmallEnd}};
    if (l[p] == '&') {
      for (auto& [name, text] : entities)
        if (At(l, p, name)) {
          element = new TTextPropertyString(text);
          end = p + std::string_view(name).size();
          break;
        }
    } else if (At(l, p, "<!--")) {
      size_t q = l.find("-->", p + 4);
      if (q != std::string::npos) {
        // An empty string property marks the comment as recognised, so it is skipped without a
        // trace. An unclosed comment leaves `element` null and appears as text.
        element = new TTextPropertyString();
        end = q + 3;
      }
    } else if (At(l, p, "</p>")) {
      element = new TTextPropertyString();
      end = p + 4;
    } else if (At(l, p, "<font color=\"#")) {
      std::string v;
      size_t e = 0;
      TOstrelColor color;
      if (value(p + 14, v, e) && (v.size() == 6 || v.size() == 8)) {
        if (ParseHexColor(v, color)) {
          auto* c = command(TTextCommandKind::ckFontColorBegin);
          c->Color = color;
          element = c;
          end = e;
        } else if (static std::set<std::string> warned; warned.insert(v).second) {
          // The set is static and insert succeeds only for a value not yet in it, so parsing the
          // same text again does not repeat the warning.
          LogWarning("HTML", Format("Invalid colour \"%s\" in <font color=\"#...\">: not hexadecimal, the tag is shown as text", v));
        }
      }
    } else if (At(l, p, "<font size=\"")) {
      std::string v;
      size_t e = 0;
      if (value(p + 12, v, e) && !v.empty()) {
        if (v.back() == '%') {
          float f = 0;
          if (TryStrToFloatWithDot(std::string_view(v).substr(0, v.size() - 1), f)) {
            auto* c = command(TTextCommandKind::ckFontSizeBegin);
            c->SizeMultiplier = f / 100;
            element = c;
            end = e;
          }
        } else {
          int32_t n = 0;
          std::string digits = v[0] == '+' ? v.substr(1) : v;
          if (TryStrToInt(digits, n)) {
            // A sign makes the size relative to 3: "+2" gives 5 and "-1" gives 2. The clamp turns
            // "9" into 7 and also keeps HtmlSize from being 0, which would select the multiplier.
            if (v[0] == '+' || v[0] == '-') n += 3;
            auto* c = command(TTextCommandKind::ckFontSizeBegin);
            c->HtmlSize = std::clamp(n, 1, 7);
            element = c;
            end = e;
          }
        }
      }
    } else {
      for (auto& [name, kind] : tags)
        if (At(l, p, name)) {
          element = command(kind);
          end = p + std::string_view(name).size();
          break;
        }
    }
    // An unknown or malformed tag or entity stays in the pending text and is shown as typed.
    if (!element) {
      ++p;
      continue;
    }
    flush();
    line->Add(element);
    p = end;
    pending = p;
  }
  flush();
  Add(line.release());
}

TTextProperty::TPrintState TRichText::BeginPass(const TOstrelColor& color) {
  TTextProperty::TPrintState state;
  state.SavedUseBold = FFont->UseBold;
  state.SavedUseItalic = FFont->UseItalic;
  // Both styles start switched off, so the text's own tags alone decide them, whatever the font
  // was set to before.
  FFont->UseBold = false;
  FFont->UseItalic = false;
  state.Color = color;
  state.BaseSize = FFont->EffectiveSize();
  return state;
}

void TRichText::EndPass(TTextProperty::TPrintState& state) {
  FFont->UseBold = state.SavedUseBold;
  FFont->UseItalic = state.SavedUseItalic;
}

void TRichText::Wrap(float maxWidth) {
  maxWidth = std::ceil(maxWidth);
  auto state = BeginPass(Black);
  // Count() is read on every round, because a line inserted at i + 1 must be wrapped next, with x
  // back at 0. The commands moved to it have not run yet, so each still takes effect once per
  // pass.
  for (int64_t i = 0; i < Count(); ++i) {
    float x = 0;
    TTextLine* line = (*this)[i];
    for (int64_t j = 0; j < line->Count(); ++j) {
      std::unique_ptr<TTextLine> newLine = (*line)[j]->Wrap(*FFont, state, x, maxWidth, *line, j);
      if (newLine) {
        Insert(i + 1, newLine.release());
        break;
      }
    }
  }
  EndPass(state);
  // The cached width belongs to the unsplit lines; clearing it makes the next Width() measure
  // again and give the new lines their widths.
  FWidthKnown = false;
}

float TRichText::Width() {
  if (FWidthKnown) return FWidth;
  FWidthKnown = true;
  FWidth = 0;
  auto state = BeginPass(Black);
  for (int64_t i = 0; i < Count(); ++i) {
    TTextLine* line = (*this)[i];
    float w = 0;
    for (int64_t j = 0; j < line->Count(); ++j) w += (*line)[j]->Width(*FFont, state);
    line->SetWidth(w);
    FWidth = std::max(FWidth, w);
  }
  EndPass(state);
  return FWidth;
}

void TRichText::Print(float x0, float y0, const TOstrelColor& color, float lineSpacing, THorizontalPosition alignment,
                      int64_t maxDisplayChars) {
  // The line widths read below come from this call; left-aligned text does not need them.
  if (alignment != THorizontalPosition::hpLeft) Width();
  auto state = BeginPass(color);
  float rowHeight = FFont->RowHeight();
  int64_t n = Count();
  for (int64_t i = 0; i < n; ++i) {
    TTextLine* line = (*this)[i];
    // The last line sits at y0 and earlier ones above it: three lines with row height 20, spacing
    // 4 and y0 10 are at 58, 34 and 10. The row height is read once, before any size tag runs, so
    // larger text does not spread the lines.
    float y = (rowHeight + lineSpacing) * float(n - 1 - i) + y0;
    float x = x0;
    if (alignment == THorizontalPosition::hpMiddle) x = x0 - line->Width() / 2;
    else if (alignment == THorizontalPosition::hpRight) x = x0 - line->Width();
    line->Print(state, x, y, maxDisplayChars);
  }
  EndPass(state);
}

}  // namespace ostrel
