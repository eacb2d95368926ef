// The Text component's behaviour: FontStyle's family, style, justification and font; the
// boxes of Text and of the VRML 1.0 AsciiText; the text laid out as quads over the font's
// atlas.
#include <algorithm>
#include <cstdint>

#include <xmmintrin.h>

#include "base/OstrelLog.h"
#include "base/OstrelUnicode.h"
#include "ui/OstrelEmbeddedTextureFonts.h"
#include "ui/OstrelFonts.h"
#include "ui/OstrelTextureFontData.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// Turns lines of text into textured quads, and measures them without building any. A text node's
// Proxy takes size, spacing and justification from its font style, asks the style for a font, and
// hands both to BuildTextGeometry, which fills the coordinate lists of a new geometry node.
// TextBox works out the extent from line widths and row counts with the same justification rules,
// so a change to the layout has to be made in both. The font's atlas texture comes from the shared
// X3D cache, is kept by the node, and is given back in its destructor.
TFontStyleFontDataEvent FontStyleFontDataHook;

// Example: size 2, spacing 1, a row height of 20 and a widest line of 50 pixels give a scale of
// 0.1 and a width of 5. Three lines with FIRST span -2 to 1 rows, so -4 to 2; a descend of 4
// pixels lowers that by 0.4, to -4.4 and 1.6.
TBox3D TextBox(float size, float spacing, TX3DFontJustify justify, TX3DFontJustify justifyMinor,
               TTextureFontData* font, const TOstrelStringList& lines) {
  // The row height is a divisor below, so a font without one gets the empty box.
  if (!font || font->RowHeight() <= 0) return TBox3D::Empty();
  const float scale = size / static_cast<float>(font->RowHeight());
  int32_t widest = 0;
  for (int64_t i = 0; i < lines.Count(); ++i) widest = std::max(widest, font->TextWidth(lines[i]));
  const float width = static_cast<float>(widest) * scale;
  const float n = static_cast<float>(lines.Count());

  // BEGIN and FIRST mean the same along the line: both start at 0.
  float x0 = 0, x1 = width;
  if (justify == TX3DFontJustify::fjMiddle) {
    x0 = -width / 2;
    x1 = width / 2;
  } else if (justify == TX3DFontJustify::fjEnd) {
    x0 = -width;
    x1 = 0;
  }
  // Counted in rows here, and turned into units by size * spacing after the switch.
  float y0 = 1 - n, y1 = 1;  // fjFirst
  switch (justifyMinor) {
    case TX3DFontJustify::fjFirst: break;
    case TX3DFontJustify::fjBegin: y0 = -n, y1 = 0; break;
    case TX3DFontJustify::fjMiddle: y0 = -n / 2, y1 = n / 2; break;
    case TX3DFontJustify::fjEnd: y0 = 0, y1 = n; break;
  }
  y0 *= size * spacing;
  y1 *= size * spacing;
  // FIRST puts the baseline of the first line at y 0, so the box reaches below it by the descend.
  // The other cases align the edges of the rows, and there BuildTextGeometry raises the baselines
  // instead.
  if (justifyMinor == TX3DFontJustify::fjFirst) {
    const float descend = static_cast<float>(font->Descend()) * size / static_cast<float>(font->RowHeight()) * spacing;
    y0 -= descend;
    y1 -= descend;
  }
  return TBox3D(TVector3(x0, y0, 0), TVector3(x1, y1, 0));
}

namespace {

// The next code point of `text` from `p` (ASCII read directly); 0 at the end, at a code point
// 0 and where a broken sequence cannot be read.
uint32_t NextCodePoint(const char*& p, const char* end) {
  if (p == end) return 0;
  // A zero byte in the text also comes out as 0, and so ends the line for the caller.
  if (static_cast<unsigned char>(*p) < 0x80) return static_cast<unsigned char>(*p++);
  int length = 0;
  const uint32_t c = UTF8CharacterToUnicode(p, static_cast<size_t>(end - p), length);
  // A length of 0 would leave `p` in place and the caller reading the same byte again. Returning 0
  // drops the rest of the line after a broken sequence.
  if (c == 0 || length == 0) return 0;
  p += length;
  return c;
}

}  // namespace

// Appends four points per drawn glyph to `coordinates` and `atlasTexCoords`, and to
// `generatedTexCoords` when given, so the lists stay parallel in what is added. What they held
// before is kept. Without a usable font nothing is added and no event is sent. A negative
// maxDisplayChars means no limit.
void BuildTextGeometry(TX3DNode* node, float size, float spacing, TX3DFontJustify justify,
                       TX3DFontJustify justifyMinor, const TOstrelStringList& lines, int32_t maxDisplayChars,
                       TTextureFontData* font, TMFVec2fEvent* lineBoundsEvent, TSFVec3fEvent* originEvent,
                       TSFVec2fEvent* textBoundsEvent, TVector3List& coordinates, TVector2List& atlasTexCoords,
                       TVector2List* generatedTexCoords) {
  if (!font || font->RowHeight() <= 0) return;
  using J = TX3DFontJustify;
  const float rowHeight = static_cast<float>(font->RowHeight());
  const float scale = size / rowHeight;
  const int64_t lineCount = lines.Count();
  // The origin event decides for all three: when it is null, the line and text bounds are not sent
  // either.
  const bool sendEvents = originEvent && node && node->Scene();
  // The widths place the lines of the middle and end justifications, and make the bounds
  // sent; otherwise nothing needs them.
  std::vector<int32_t> widths;
  int32_t maxWidth = 0;
  // `widths` stays empty when this is false, so lineX must test the same two justifications before
  // it reads from it.
  if (sendEvents || justify == J::fjMiddle || justify == J::fjEnd) {
    widths.resize(static_cast<size_t>(lineCount));
    for (int64_t i = 0; i < lineCount; ++i) {
      widths[size_t(i)] = font->TextWidth(lines[i]);
      maxWidth = std::max(maxWidth, widths[size_t(i)]);
    }
  }
  // The start of line i, in font pixels.
  const auto lineX = [&](int64_t i) -> float {
    if (justify != J::fjMiddle && justify != J::fjEnd) return 0;
    const float w = static_cast<float>(widths[size_t(i)]);
    return justify == J::fjMiddle ? -w / 2 : -w;
  };
  // The baseline of line i, in font pixels. `k` counts rows up to the lower edge of the line's
  // row: three lines with MIDDLE give 0.5, -0.5 and -1.5, so the block spans 1.5 to -1.5. The
  // descend then lifts the baseline off that edge, except for FIRST, where the baseline itself is
  // the reference.
  const auto lineY = [&](int64_t i) -> float {
    const float n = static_cast<float>(lineCount), fi = static_cast<float>(i);
    const float k = justifyMinor == J::fjFirst    ? -fi
                    : justifyMinor == J::fjBegin  ? -(fi + 1)
                    : justifyMinor == J::fjMiddle ? n / 2 - (fi + 1)
                                                  : n - (fi + 1);
    float y = rowHeight * spacing * k;
    if (justifyMinor != J::fjFirst) y += static_cast<float>(font->Descend()) * spacing;
    return y;
  };
  const TVector2 origin = lineCount > 0 ? TVector2(lineX(0), lineY(0)) * scale : TVector2(0, 0);
  const float row = rowHeight * spacing * scale;
  TGrayscaleImage* atlas = font->Image();
  const float atlasWidth = atlas ? static_cast<float>(atlas->Width()) : 1;
  const float atlasHeight = atlas ? static_cast<float>(atlas->Height()) : 1;
  // The generated coordinates run 0 .. 1 over one row from the origin, per axis.
  const float originX = origin[0], originY = origin[1];
  // Both axes are divided by the row height, not by the text's own extent, so a texture keeps its
  // proportions and repeats along the line: with rows of 1, a corner 2.5 to the right of the
  // origin gets u 2.5.
  const float toU = 1 / ((originX + row) - originX), toV = 1 / ((originY + row) - originY);
  const __m128 generatedOrigin = _mm_setr_ps(originX, originX, originY, originY);
  const __m128 generatedScale = _mm_setr_ps(toU, toU, toV, toV);

  // Room for a quad per code point drawn (a code point takes at least one byte), written in
  // place and cut to the quads made at the end.
  int64_t bound = 0;
  // Counts bytes as a cheap upper limit for code points. The sum is the smaller of all bytes and
  // maxDisplayChars: a limit of 3 on lines of 2 and 5 bytes gives 2 + 1 = 3. The drawing loop
  // relies on this, as it writes without checking for room.
  for (int64_t i = 0, remaining = maxDisplayChars; i < lineCount; ++i) {
    const int64_t bytes = static_cast<int64_t>(lines[i].size());
    if (maxDisplayChars < 0) {
      bound += bytes;
    } else {
      if (remaining <= 0) break;
      bound += std::min(bytes, remaining);
      remaining -= bytes;
    }
  }
  // Read before growing, since the final SetCount is worked out from the old counts.
  const int64_t coordinatesBase = coordinates.Count(), atlasBase = atlasTexCoords.Count();
  const int64_t generatedBase = generatedTexCoords ? generatedTexCoords->Count() : 0;
  // From here to SetCount the lists are written through these raw pointers, so nothing else may
  // add to them in between.
  TVector3* point = coordinates.GrowUninitialized(4 * bound);
  TVector2* atlasPoint = atlasTexCoords.GrowUninitialized(4 * bound);
  TVector2* generatedPoint = generatedTexCoords ? generatedTexCoords->GrowUninitialized(4 * bound) : nullptr;
  int64_t quads = 0;

  // What a glyph gives, worked out once per code point below 128 (most text) and at each use
  // for the others. The quad's numbers are worked in lanes of four (SSE2, the processor's
  // baseline), each lane as its own single-precision number would be: left and right x, then
  // bottom and top y.
  struct TGlyphQuad {
    bool Known = false;    // worked out (the ASCII table)
    bool Exists = false;   // the font has a glyph (or its fallback)
    bool HasQuad = false;  // the glyph has an image
    __m128 Offset;         // X X Y Y: where its image starts before the pen, in font pixels
    __m128 Size;           // 0 W 0 H: its size grown by a pixel, scaled
    __m128 Advance;        // AdvanceX AdvanceX AdvanceY AdvanceY
    __m128 Atlas[2];       // the atlas rectangle's corners, in the order of the quad's
  };
  const auto glyphQuad = [&](uint32_t c, TGlyphQuad& q) {
    q.Known = true;
    // The pointer is used within this call only; what is needed later is copied into `q`.
    const TTextureFontData::TGlyph* g = font->Glyph(c, true);
    q.Exists = g != nullptr;
    if (!g) return;
    // A glyph without an image, such as a space may be, makes no quad but still moves the pen.
    q.HasQuad = g->Width > 0 && g->Height > 0;
    const float x = static_cast<float>(g->X), y = static_cast<float>(g->Y);
    q.Offset = _mm_setr_ps(x, x, y, y);
    // The extra pixel is half a pixel on each side, so that the smoothed edge of the glyph is not
    // cut off. The atlas rectangle grows by the same amount, which keeps one font pixel to one
    // texel.
    const float width = static_cast<float>(g->Width) + 1, height = static_cast<float>(g->Height) + 1;
    q.Size = _mm_setr_ps(0, width * scale, 0, height * scale);
    const float advanceX = static_cast<float>(g->AdvanceX), advanceY = static_cast<float>(g->AdvanceY);
    q.Advance = _mm_setr_ps(advanceX, advanceX, advanceY, advanceY);
    // Example: an image at x 10 and 8 wide in an atlas 100 wide gives s0 = 9.5 / 100 = 0.095 and
    // s1 = 0.095 + 9 / 100 = 0.185.
    const float s0 = (static_cast<float>(g->ImageX) - 0.5f) / atlasWidth;
    const float t0 = (static_cast<float>(g->ImageY) - 0.5f) / atlasHeight;
    const float s1 = s0 + width / atlasWidth, t1 = t0 + height / atlasHeight;
    q.Atlas[0] = _mm_setr_ps(s0, t0, s1, t0);
    q.Atlas[1] = _mm_setr_ps(s1, t1, s0, t1);
  };
  // Local to the call, because the entries contain this call's scale and atlas size.
  TGlyphQuad ascii[128];
  const __m128 half = _mm_set1_ps(0.5f), scales = _mm_set1_ps(scale), zero = _mm_setzero_ps();

  int64_t remaining = maxDisplayChars;
  for (int64_t i = 0; i < lineCount; ++i) {
    const std::string& text = lines[i];
    // The code points of the line to draw.
    int64_t limit = INT64_MAX;
    if (maxDisplayChars >= 0) {
      // `remaining` may have gone below 0 on the line before: a limit of 5 on "abc" and "defg"
      // draws 3 and 2, leaves -2, and stops at the third line.
      if (remaining <= 0) break;
      limit = remaining;
      remaining -= UTF8Length(text);
    }
    const float startX = lineX(i), startY = lineY(i);
    // The pen stays in font pixels and is scaled only when corners are made, so its advances can
    // be added as they are.
    __m128 pen = _mm_setr_ps(startX, startX, startY, startY);
    const char* p = text.data();
    const char* const end = p + text.size();
    TGlyphQuad other;
    // A code point without a glyph or an image still uses up one of the characters allowed.
    for (int64_t drawn = 0; drawn < limit; ++drawn) {
      const uint32_t c = NextCodePoint(p, end);
      if (c == 0) break;
      TGlyphQuad* q = &other;
      if (c < 128) {
        q = &ascii[c];
        if (!q->Known) glyphQuad(c, *q);
      } else {
        glyphQuad(c, other);
      }
      // With neither a glyph nor a fallback, the pen does not move, so no gap is left.
      if (!q->Exists) continue;
      if (q->HasQuad) {
        // x0 x1 y0 y1: the lower corner (pen - offset - 0.5) * scale, the upper one that plus
        // the size.
        const __m128 xy =
            _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_sub_ps(pen, q->Offset), half), scales), q->Size);
        // The corners (left, bottom), (right, bottom), (right, top), (left, top) with z 0:
        // x0 y0 0 x1 | y0 0 x1 y1 | 0 x0 y1 0.
        const __m128 y0y0 = _mm_shuffle_ps(xy, xy, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 x1x1 = _mm_shuffle_ps(xy, xy, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 high = _mm_unpackhi_ps(xy, zero);  // y0 0 y1 0
        const __m128 low = _mm_unpacklo_ps(zero, xy);   // 0 x0 0 x1
        float* const pointData = point->Data;
        // Three stores of four floats fill exactly four points of three floats. This depends on
        // TVector3 being three packed floats; padding in it would break the layout.
        _mm_storeu_ps(pointData, _mm_movelh_ps(_mm_unpacklo_ps(xy, y0y0), _mm_unpacklo_ps(zero, x1x1)));
        _mm_storeu_ps(pointData + 4, _mm_shuffle_ps(high, xy, _MM_SHUFFLE(3, 1, 1, 0)));
        _mm_storeu_ps(pointData + 8, _mm_shuffle_ps(low, high, _MM_SHUFFLE(1, 2, 1, 0)));
        point += 4;
        _mm_storeu_ps(atlasPoint->Data, q->Atlas[0]);
        _mm_storeu_ps(atlasPoint->Data + 4, q->Atlas[1]);
        atlasPoint += 4;
        if (generatedPoint) {
          // u0 u1 v0 v1, stored as u0 v0 u1 v0 | u1 v1 u0 v1.
          const __m128 uv = _mm_mul_ps(_mm_sub_ps(xy, generatedOrigin), generatedScale);
          // The corners come in the same order as in the points and the atlas coordinates;
          // changing one of the three orders alone would twist the texture.
          _mm_storeu_ps(generatedPoint->Data, _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(2, 1, 2, 0)));
          _mm_storeu_ps(generatedPoint->Data + 4, _mm_shuffle_ps(uv, uv, _MM_SHUFFLE(3, 0, 3, 1)));
          generatedPoint += 4;
        }
        ++quads;
      }
      pen = _mm_add_ps(pen, q->Advance);
    }
  }
  // Cuts off the room that line ends, missing glyphs and multi-byte characters left unused. It is
  // uninitialized memory and must not stay in the lists.
  coordinates.SetCount(coordinatesBase + 4 * quads);
  atlasTexCoords.SetCount(atlasBase + 4 * quads);
  if (generatedTexCoords) generatedTexCoords->SetCount(generatedBase + 4 * quads);

  if (!sendEvents) return;
  // One time stamp serves all events of this layout.
  const TX3DTime time = node->Scene()->NextEventTime();
  const float width = static_cast<float>(maxWidth) * scale;
  const float n = static_cast<float>(lineCount);
  const float originEventX = justify == J::fjMiddle ? -width / 2 : justify == J::fjEnd ? -width : 0;
  const float originEventY = justifyMinor == J::fjFirst    ? -row
                             : justifyMinor == J::fjBegin  ? 0
                             : justifyMinor == J::fjMiddle ? -n * row / 2
                                                           : -n * row;
  originEvent->Send(TVector3(originEventX, originEventY, 0), time);
  // The list is built only when the event has someone to go to.
  if (lineBoundsEvent && lineBoundsEvent->SendNeeded()) {
    std::unique_ptr<TMFVec2f> bounds = TX3DField::Create<TMFVec2f>(node, false, lineBoundsEvent->Name());
    for (int64_t i = 0; i < lineCount; ++i) {
      const float w = static_cast<float>(widths[size_t(i)]) * scale;
      // The x value is the distance from the left edge of the widest line to the right end of this
      // one. For a width of 10 and a line of 4 that is 4 with BEGIN, (4 + 10) / 2 = 7 with MIDDLE,
      // and 10 with END.
      bounds->Items().Add(TVector2(justify == J::fjMiddle ? (w + width) / 2 : justify == J::fjEnd ? width : w, row));
    }
    lineBoundsEvent->Send(*bounds, time);
  }
  if (textBoundsEvent) textBoundsEvent->Send(TVector2(width, n * row), time);
}

namespace {

// The built-in fonts by family (serif, sans, typewriter) and style (plain, bold, italic, bold
// italic).
TTextureFontData* BuiltInFont(TX3DFontFamily family, bool bold, bool italic) {
  using TFontGetter = TTextureFontData* (*)();
  // The rows are indexed by the value of TX3DFontFamily and must keep its order.
  static const TFontGetter fonts[3][4] = {
      {TextureFont_DjvSerif_20, TextureFont_DjvSerifB_20, TextureFont_DjvSerifI_20, TextureFont_DjvSerifBI_20},
      {TextureFont_DjvSans_20, TextureFont_DjvSansB_20, TextureFont_DjvSansO_20, TextureFont_DjvSansBO_20},
      {TextureFont_DjvMono_20, TextureFont_DjvMonoB_20, TextureFont_DjvMonoO_20, TextureFont_DjvMonoBO_20},
  };
  // Bold adds 1 and italic adds 2, so bold italic picks column 3. Only the getter chosen is
  // called.
  return fonts[static_cast<int>(family)][(bold ? 1 : 0) + (italic ? 2 : 0)]();
}

// `style` enumeration indexes: "PLAIN", "BOLD", "ITALIC", "BOLDITALIC".
constexpr int32_t StyleBold = 1, StyleItalic = 2, StyleBoldItalic = 3;
// The names of TX3DFontFamily and TX3DFontJustify, in their order.
constexpr const char* FamilyNames[] = {"SERIF", "SANS", "TYPEWRITER"};
constexpr const char* JustifyNames[] = {"FIRST", "BEGIN", "MIDDLE", "END"};

// Warns once: `done` is set after the first warning.
void WarnOnce(bool& done, std::string_view format, const std::vector<TFormatArg>& args) {
  // The flag belongs to a kind of warning, not to a value: a second, different bad value is not
  // reported.
  if (done) return;
  done = true;
  LogWarningFmt("VRML/X3D", format, args);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// FontStyle

TX3DFontFamily TFontStyleNode::Family() const {
  // The first known name wins, and the unknown ones before it are each warned about on every call.
  // The comparison is case-sensitive, unlike that of justify. With no known name the result is
  // serif.
  const TOstrelStringList& items = FdFamily->Items();
  for (int64_t i = 0; i < items.Count(); ++i) {
    for (int f = 0; f < 3; ++f)
      if (items[i] == FamilyNames[f]) return static_cast<TX3DFontFamily>(f);
    LogWarningFmt("VRML/X3D", "Font family \"%s\" not supported", {items[i]});
  }
  return TX3DFontFamily::ffSerif;
}

bool TFontStyleNode::Bold() const {
  const int32_t style = FdStyle->EnumValue();
  return style == StyleBold || style == StyleBoldItalic;
}

bool TFontStyleNode::Italic() const {
  const int32_t style = FdStyle->EnumValue();
  return style == StyleItalic || style == StyleBoldItalic;
}

TX3DFontJustify TFontStyleNode::Justify() const { return JustifyItem(0, TX3DFontJustify::fjBegin); }

// The two directions have different defaults: BEGIN along the line, FIRST across the lines.
TX3DFontJustify TFontStyleNode::JustifyMinor() const { return JustifyItem(1, TX3DFontJustify::fjFirst); }

void TFontStyleNode::SetFamily(TX3DFontFamily value) {
  FdFamily->Send({std::string_view(FamilyNames[static_cast<int>(value)])});
}

// Bold and italic share one enumeration value, so each setter passes the current state of the
// other along; sending one alone would clear the other.
void TFontStyleNode::SendStyle(bool bold, bool italic) {
  FdStyle->SendEnumValue(bold && italic ? StyleBoldItalic : bold ? StyleBold : italic ? StyleItalic : 0);
}

void TFontStyleNode::SetBold(bool value) { SendStyle(value, Italic()); }

void TFontStyleNode::SetItalic(bool value) { SendStyle(Bold(), value); }

// Always sends both items, as the minor one is found by its index 1 and cannot stand alone. Old or
// missing items are replaced on the way: "CENTER" followed by SetJustifyMinor with END becomes
// "MIDDLE", "END".
void TFontStyleNode::SendJustify(TX3DFontJustify major, TX3DFontJustify minor) {
  FdJustify->Send({std::string_view(JustifyNames[static_cast<int>(major)]),
                   std::string_view(JustifyNames[static_cast<int>(minor)])});
}

void TFontStyleNode::SetJustify(TX3DFontJustify value) { SendJustify(value, JustifyMinor()); }

void TFontStyleNode::SetJustifyMinor(TX3DFontJustify value) { SendJustify(Justify(), value); }

// Reads one item of justify: 0 for the major direction, 1 for the minor. A missing, empty or
// unknown item gives the default. Lower case and the old VRML 1.0 names are accepted with a
// warning.
TX3DFontJustify TFontStyleNode::JustifyItem(int64_t index, TX3DFontJustify defaultValue) const {
  const TOstrelStringList& items = FdJustify->Items();
  if (index >= items.Count()) return defaultValue;
  const std::string& value = items[index];
  const std::string upper = UpperCase(value);
  // Compared before the lookup, so a lower-case name is warned about and then still found.
  if (upper != value)
    WarnOnce(FUpperCaseWarningDone, "Font justify value \"%s\" should be specified in uppercase", {value});
  if (upper.empty()) return defaultValue;
  for (int j = 0; j < 4; ++j)
    if (upper == JustifyNames[j]) return static_cast<TX3DFontJustify>(j);
  static const struct {
    const char* Old;
    const char* New;
    TX3DFontJustify Value;
  } oldNames[] = {{"LEFT", "BEGIN", TX3DFontJustify::fjBegin},
                  {"CENTER", "MIDDLE", TX3DFontJustify::fjMiddle},
                  {"RIGHT", "END", TX3DFontJustify::fjEnd}};
  for (const auto& old : oldNames)
    if (upper == old.Old) {
      WarnOnce(FOldNameWarningDone, "Font justify \"%s\" should not be used in VRML >= 2.0, use \"%s\" instead",
               {old.Old, old.New});
      return old.Value;
    }
  WarnOnce(FUnsupportedWarningDone, "Font justify \"%s\" not supported", {value});
  return defaultValue;
}

// A loaded custom font comes before everything else and keeps the hook from being called. The
// built-in font is looked up first in any case, so an unknown family is warned about even when a
// custom font is used.
TTextureFontData* TFontStyleNode::Font() {
  TTextureFontData* font = BuiltInFont(Family(), Bold(), Italic());
  if (TOstrelFont* custom = CustomFont(); custom && custom->FontLoaded())
    font = custom->FontData();
  else if (FontStyleFontDataHook)
    FontStyleFontDataHook(this, font);
  return font;
}

void TFontStyleNode::AfterCreate() {
  TInherited::AfterCreate();
  // The observer forgets the font when it is freed.
  FCustomFontObserver = std::make_unique<TFreeNotificationObserver>(nullptr);
}

TOstrelFont* TFontStyleNode::CustomFont() const {
  // The cast holds because SetCustomFont gives the observer nothing but a TOstrelFont.
  return static_cast<TOstrelFont*>(FCustomFontObserver->Observed());
}

void TFontStyleNode::SetCustomFont(TOstrelFont* value) { FCustomFontObserver->SetObserved(value); }

// Copies family and style into a temporary FontStyle, so that VRML 1.0 text picks its font by the
// same rules, hook included.
TTextureFontData* TFontStyleNode_1::Font() const {
  NodeOwner<TFontStyleNode> style = TX3DNode::Create<TFontStyleNode>();
  // Clamped because the value indexes the three family names.
  const int32_t family = std::clamp(FdFamily->Value(), 0, 2);
  style->FdFamily->Items().Clear();
  style->FdFamily->Items().Add(FamilyNames[family]);
  const bool bold = FdStyle->Flags(0), italic = FdStyle->Flags(1);
  style->FdStyle->SetEnumValue(bold && italic ? StyleBoldItalic : bold ? StyleBold : italic ? StyleItalic : 0);
  return style->Font();
}

// ---------------------------------------------------------------------------------------------
// Text, AsciiText

TTextNode::~TTextNode() {
  // The cache may be gone before the node at shutdown, and asking X3DCache() for it then is
  // avoided.
  if (!FFontTexture || !x3dnodes::X3DCacheIfExists()) return;
  // An exception leaving a destructor would end the program, so it is logged instead.
  try {
    FontTextureFree();
  } catch (const Exception& e) {
    LogWarning("VRML/X3D", e.Message());
  }
}

namespace {

// What a Text takes of its FontStyle: size, spacing and justification; 1, 1, BEGIN and FIRST
// without one.
struct TTextStyle {
  explicit TTextStyle(const TSFNode* fontStyle) {
    // The cast also fails for a node of another type, which then counts as no font style.
    if (auto* style = dynamic_cast<TFontStyleNode*>(fontStyle->Value())) {
      Size = style->FdSize->Value();
      Spacing = style->FdSpacing->Value();
      Justify = style->Justify();
      JustifyMinor = style->JustifyMinor();
    }
  }
  float Size = 1, Spacing = 1;
  TX3DFontJustify Justify = TX3DFontJustify::fjBegin, JustifyMinor = TX3DFontJustify::fjFirst;
};

}  // namespace

TTextureFontData* TTextNode::Font() const {
  if (auto* style = dynamic_cast<TFontStyleNode*>(FdFontStyle->Value())) return style->Font();
  // A default node, rather than a fixed font, keeps the hook in play for text without a style.
  NodeOwner<TFontStyleNode> defaultStyle = TX3DNode::Create<TFontStyleNode>();
  return defaultStyle->Font();
}

// Loaded at the first request and kept. Without a FontStyle, blending is taken as true.
TAbstractTextureNode* TTextNode::FontTexture() const {
  if (FFontTexture) return FFontTexture;
  TTextureFontData* font = Font();
  if (!font) return nullptr;
  auto* style = dynamic_cast<TFontStyleNode*>(FdFontStyle->Value());
  FFontTexture = X3DCache().LoadFontTexture(font, style ? style->FdBlending->Value() : true);
  return FFontTexture;
}

void TTextNode::FontTextureFree() {
  if (FFontTexture) X3DCache().FreeFontTexture(FFontTexture);
}

// Builds a QuadSet whose points are the glyph corners. Its first texture coordinates are for the
// font's atlas; those for the shape's own textures follow. Since it goes through BuildTextGeometry
// with this node's events, each call within a scene also sends the text's bounds again.
NodeOwner<TAbstractGeometryNode> TTextNode::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                  std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  (void)state;
  (void)overTriangulate;
  (void)proxyState;
  const TTextStyle style(FdFontStyle);
  NodeOwner<TQuadSetNode> quads = TX3DNode::Create<TQuadSetNode>(Name(), BaseUrl());
  quads->FdSolid->SetValue(FdSolid->Value());
  NodeOwner<TCoordinateNode> coordinate = TX3DNode::Create<TCoordinateNode>({}, BaseUrl());
  quads->FdCoord->SetValue(coordinate.get());
  NodeOwner<TMultiTextureCoordinateNode> texCoords = TX3DNode::Create<TMultiTextureCoordinateNode>({}, BaseUrl());
  quads->FdTexCoord->SetValue(texCoords.get());
  NodeOwner<TTextureCoordinateNode> atlas = TX3DNode::Create<TTextureCoordinateNode>({}, BaseUrl());
  // Must be added before any other set: the position in the list ties the coordinates to their
  // texture unit, and unit 0 is the font's.
  texCoords->FdTexCoord->Add(atlas.get());

  TVector2List* generated = nullptr;
  TX3DNode* own = FdTexCoord->Value();
  // A multiple node is unpacked into its items, since it cannot be nested in another one. Its item
  // 0 lands at index 1, behind the atlas.
  if (auto* multiple = dynamic_cast<TMultiGeneratedTextureCoordinateNode*>(own)) {
    for (TX3DNode* item : multiple->FdTexCoord->ItemsList()) texCoords->FdTexCoord->Add(item);
  } else if (auto* multiple = dynamic_cast<TMultiTextureCoordinateNode*>(own)) {
    for (TX3DNode* item : multiple->FdTexCoord->ItemsList()) texCoords->FdTexCoord->Add(item);
  } else if (own && FdTexCoord->CurrentChildAllowed()) {
    texCoords->FdTexCoord->Add(own);
  } else {
    NodeOwner<TTextureCoordinateNode> coordinates = TX3DNode::Create<TTextureCoordinateNode>({}, BaseUrl());
    texCoords->FdTexCoord->Add(coordinates.get());
    // The pointer outlives the local owner; the node is kept alive by the field it was just added
    // to.
    generated = &coordinates->FdPoint->Items();
  }
  BuildTextGeometry(this, style.Size, style.Spacing, style.Justify, style.JustifyMinor, FdString->Items(),
                    FdMaxDisplayChars->Value(), Font(),
                    EventLineBounds, EventOrigin, EventTextBounds, coordinate->FdPoint->Items(),
                    atlas->FdPoint->Items(), generated);
  return quads;
}

namespace {

// TextBox with `font`; the empty box after a warning (once, `warningDone`) naming `node`
// when there is no usable font.
TBox3D TextBoxOrWarn(const TX3DNode& node, bool& warningDone, float size, float spacing, TX3DFontJustify justify,
                     TX3DFontJustify justifyMinor, TTextureFontData* font, const TOstrelStringList& lines) {
  // Tested here as well as in TextBox, because there the empty box would come back without a word.
  if (!font || font->RowHeight() <= 0) {
    WarnOnce(warningDone, "%s: no font to lay out the text, its bounding box is empty", {node.NiceName()});
    return TBox3D::Empty();
  }
  return TextBox(size, spacing, justify, justifyMinor, font, lines);
}

}  // namespace

// A box declared for the shape wins over all measuring; next comes the proxy, and the line widths
// are the last resort.
TBox3D TTextNode::LocalBoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode* proxyGeometry,
                                   const TX3DGraphTraverseState* proxyState) {
  TBox3D box;
  if (DeclaredShapeBox(state, box)) return box;
  // The quads reach beyond the lines' box (each glyph grown by half a pixel, overhangs): the
  // proxy, when given, answers.
  if (proxyGeometry) return proxyGeometry->LocalBoundingBox(proxyState ? *proxyState : state, nullptr, nullptr);
  return OwnTextBox();
}

TBox3D TTextNode::OwnTextBox() const {
  const TTextStyle style(FdFontStyle);
  return TextBoxOrWarn(*this, FNoFontWarningDone, style.Size, style.Spacing, style.Justify, style.JustifyMinor, Font(),
                       FdString->Items());
}

TBox3D TAsciiTextNode_1::LocalBoundingBox(const TX3DGraphTraverseState& state, TAbstractGeometryNode*,
                                          const TX3DGraphTraverseState*) {
  TBox3D box;
  if (DeclaredShapeBox(state, box)) return box;
  auto* style = dynamic_cast<TFontStyleNode_1*>(state.VRML1Nodes().Node(TVRML1StateNode::vsFontStyle));
  // "LEFT", "CENTER", "RIGHT".
  static const TX3DFontJustify justifications[] = {TX3DFontJustify::fjBegin, TX3DFontJustify::fjMiddle,
                                                   TX3DFontJustify::fjEnd};
  // Clamped so that an out-of-range value cannot read past the three entries.
  const TX3DFontJustify justify = justifications[std::clamp(FdJustification->Value(), 0, 2)];
  return TextBoxOrWarn(*this, FNoFontWarningDone, style ? style->FdSize->Value() : 10, FdSpacing->Value(), justify,
                       TX3DFontJustify::fjFirst, style ? style->Font() : nullptr, FdString->Items());
}

TAsciiTextNode_1::~TAsciiTextNode_1() {
  if (!FFontTexture || !x3dnodes::X3DCacheIfExists()) return;
  try {
    X3DCache().FreeFontTexture(FFontTexture);
  } catch (const Exception& e) {
    LogWarning("VRML/X3D", e.Message());
  }
}

// Returns an IndexedFaceSet and, through `proxyState`, a state holding its coordinates: in VRML
// 1.0 these belong to the traversal state and not to the geometry, so the two must be used
// together.
NodeOwner<TAbstractGeometryNode> TAsciiTextNode_1::Proxy(TX3DGraphTraverseState& state, bool overTriangulate,
                                                         std::unique_ptr<TX3DGraphTraverseState>& proxyState) {
  (void)overTriangulate;
  // A copy, so that the coordinates put in below do not reach the shapes traversed after this one.
  proxyState = TX3DGraphTraverseState::CreateCopy(state);
  NodeOwner<TCoordinate3Node_1> coordinate = TX3DNode::Create<TCoordinate3Node_1>({}, BaseUrl());
  NodeOwner<TTextureCoordinate2Node_1> texCoord = TX3DNode::Create<TTextureCoordinate2Node_1>({}, BaseUrl());
  TVector3List& points = coordinate->FdPoint->Items();
  TVector2List& texPoints = texCoord->FdPoint->Items();
  // BuildTextGeometry appends, and the indexes below count from 0 in groups of four. A default
  // point left in either list would shift every quad by one corner.
  points.Clear();
  texPoints.Clear();
  // The state takes the nodes over; the references to their lists stay valid because it keeps them
  // alive.
  proxyState->VRML1Nodes().PutOwnedNode(TVRML1StateNode::vsCoordinate3, coordinate.release());
  proxyState->VRML1Nodes().PutOwnedNode(TVRML1StateNode::vsTextureCoordinate2, texCoord.release());

  auto* style = dynamic_cast<TFontStyleNode_1*>(state.VRML1Nodes().Node(TVRML1StateNode::vsFontStyle));
  TTextureFontData* font = style ? style->Font() : nullptr;
  if (!font) {
    NodeOwner<TFontStyleNode_1> defaultStyle = TX3DNode::Create<TFontStyleNode_1>();
    font = defaultStyle->Font();
  }
  static const TX3DFontJustify justifications[] = {TX3DFontJustify::fjBegin, TX3DFontJustify::fjMiddle,
                                                   TX3DFontJustify::fjEnd};
  const TX3DFontJustify justify = justifications[std::clamp(FdJustification->Value(), 0, 2)];
  // VRML 1.0 text has no character limit (-1), no output events and no generated texture
  // coordinates, hence the nulls.
  BuildTextGeometry(this, style ? style->FdSize->Value() : 10, FdSpacing->Value(), justify, TX3DFontJustify::fjFirst,
                    FdString->Items(), -1, font, nullptr, nullptr, nullptr, points, texPoints, nullptr);

  NodeOwner<TIndexedFaceSetNode_1> faces = TX3DNode::Create<TIndexedFaceSetNode_1>(Name(), BaseUrl());
  TLongIntList& coordIndex = faces->FdCoordIndex->Items();
  // Default indexes would otherwise come before the first quad as a stray face.
  coordIndex.Clear();
  for (int64_t i = 0; i < points.Count(); ++i) {
    coordIndex.Add(static_cast<int32_t>(i));
    // Closes a face after each fourth corner: two quads give 0 1 2 3 -1 4 5 6 7 -1.
    if (i % 4 == 3) coordIndex.Add(-1);
  }
  // Points and atlas coordinates are made in pairs, so the same indexes serve both.
  faces->FdTextureCoordIndex->Items().Assign(coordIndex);
  // Loaded by the first proxy and kept for later ones, until the destructor gives it back to the
  // cache.
  if (!FFontTexture && font) FFontTexture = X3DCache().LoadFontTexture(font, style ? style->FdBlending->Value() : true);
  return faces;
}

}  // namespace ostrel
