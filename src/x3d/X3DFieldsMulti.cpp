// The multi-value field types: the generic list field and its specialisations, MFString.
#include <array>
#include <bit>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/OstrelCPUFeatures.h"
#include "base/OstrelLog.h"
#include "base/OstrelThreads.h"
#include "x3d/X3DFields.h"
#include "x3d/X3DFieldsInternal.h"
#include "x3d/X3DNodes.h"

namespace ostrel {

using namespace x3dfields;

// Items parsed into a list before the first reallocation when a list opens.
constexpr int64_t ReservedItems = 64;

bool TX3DMultField::SendsAsEvent() const {
  const TX3DNode* node = ParentNode();
  return Exposed() && node && node->Scene();
}

// ---------------------------------------------------------------------------------------------
// TX3DSimpleMultField

#define OSTREL_MULT_FIELD_TEMPLATE template <class TItem, class TItemField, class TItemList>
#define OSTREL_MULT_FIELD TX3DSimpleMultField<TItem, TItemField, TItemList>

OSTREL_MULT_FIELD_TEMPLATE
TItem OSTREL_MULT_FIELD::ItemsSafe(int32_t index) const {
  if (index >= 0 && index < FItems->Count()) return FItems->L()[index];
  if (!FInvalidIndexWarned) {
    FInvalidIndexWarned = true;
    LogWarningFmt("X3D", "Invalid index for field %s (%s)", {NiceName(), X3DType()});
  }
  return TItem{};
}

OSTREL_MULT_FIELD_TEMPLATE
void OSTREL_MULT_FIELD::Send(std::span<const TItem> items) {
  SendNewValue<TX3DSimpleMultField>([items](TX3DSimpleMultField& field) { field.FItems->Assign(items); });
}

OSTREL_MULT_FIELD_TEMPLATE
void OSTREL_MULT_FIELD::Send(const TItemList& items) {
  SendNewValue<TX3DSimpleMultField>([&items](TX3DSimpleMultField& field) { field.FItems->Assign(items); });
}

OSTREL_MULT_FIELD_TEMPLATE
void OSTREL_MULT_FIELD::ParseValue(TX3DLexer& lexer, TX3DReader& reader) {
  FItems->Clear();
  FItems->SetCapacity(0);
  // One item field serves every item; it is freed also when an error passes.
  const std::unique_ptr<TItemField> item = NewParseItem();
  ParseClassicList(
      lexer, [this] { FItems->SetCapacity(ReservedItems); },
      [&] {
        item->ParseValue(lexer, reader);
        AddParsedItem(*FItems, *item);
      });
}

OSTREL_MULT_FIELD_TEMPLATE
void OSTREL_MULT_FIELD::ParseXMLAttributeLexer(TX3DLexer& lexer, TX3DReader& reader) {
  FItems->Clear();
  FItems->SetCapacity(0);
  const std::unique_ptr<TItemField> item = NewParseItem();
  FItems->SetCapacity(ReservedItems);
  ParseXmlList(lexer, [&] {
    item->ParseValue(lexer, reader);
    AddParsedItem(*FItems, *item);
  });
}

// Whether items of the field class TItemField read their numbers from an XML attribute in
// place (ReadNumbers).
template <class TItemField>
constexpr bool ReadsXmlNumbers = requires(TItemField& item, TXmlNumbers& numbers, const TX3DReader& r) {
  item.ReadNumbers(numbers, r);
};

// Whether items of the field class TItemField read as TSFLong's do (an integer, then the
// field's own setter): such lists are read without a call per number.
template <class TItemField>
constexpr bool LongItems = [] {
  if constexpr (std::is_base_of_v<TSFLong, TItemField>)
    return std::is_same_v<decltype(&TItemField::ReadNumbers), decltype(&TSFLong::ReadNumbers)>;
  else
    return false;
}();

// Whether items of the field class TItemField are plain vectors of T, read as they stand.
template <class T, class TItemField>
constexpr bool PlainVectorItems() {
  if constexpr (requires { T::Count; }) return std::is_base_of_v<TSFGenericVector<T>, TItemField>;
  else return false;
}

namespace {

// The number type of an item: its components' for a vector, the item's own otherwise; and
// how many numbers make one item.
template <class TItem>
struct TItemNumbers {
  using TNumber = TItem;
  static constexpr int Count = 1;
};
template <class TItem>
  requires requires { TItem::Count; }
struct TItemNumbers<TItem> {
  using TNumber = typename TItem::TScalar;
  static constexpr int Count = TItem::Count;
};

// The least text per piece of a long list (XmlParallelTextSize on), and the most pieces.
constexpr size_t ParallelPieceSize = 128 * 1024;
constexpr unsigned MaxParallelPieces = 8;

// `text` in `pieces` parts of about the same size, each but the first starting at a
// separator. A number never spans a separator, so the numbers of the parts in order are the
// numbers of the whole text.
std::vector<std::string_view> SplitAtSeparators(std::string_view text, unsigned pieces) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (unsigned i = 1; i <= pieces; ++i) {
    size_t end = i == pieces ? text.size() : std::max(start, text.size() / pieces * i);
    while (end < text.size() && !TXmlNumbers::IsSeparator(text[end])) ++end;
    parts.push_back(text.substr(start, end - start));
    start = end;
  }
  return parts;
}

// The runs of characters between separators: the count of numbers a text of plain numbers
// holds. Sixty-four characters at a time, where a run starts at a non-separator that follows
// a separator; dispatched by the processor (base/OstrelCPUFeatures.h) for its population
// count instruction. Every character below '-' but '+' counts as a separator here, and so
// does every byte from 0x80: exact for a text of numbers and separators, the only one the
// readers take (any other holds a character that no number and no separator is, which they
// refuse whatever the count).
struct TCountRunsBody {
  static OSTREL_KERNEL_BODY bool CountsAsSeparator(char c) { return c < '-' && c != '+'; }
#ifdef __SSE2__
  // Bit i set where p[i] (i < 16) counts as a separator.
  static OSTREL_KERNEL_BODY uint64_t SeparatorBits16(const char* p) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i separators = _mm_andnot_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('+')),
                                                _mm_cmplt_epi8(chunk, _mm_set1_epi8('-')));
    return static_cast<uint32_t>(_mm_movemask_epi8(separators));
  }
#endif
  static OSTREL_KERNEL_BODY size_t Run(const char* text, size_t size) {
    size_t count = 0;
    bool inRun = false;
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 64 <= size; i += 64) {
      const uint64_t inside = ~(SeparatorBits16(text + i) | (SeparatorBits16(text + i + 16) << 16) |
                                (SeparatorBits16(text + i + 32) << 32) | (SeparatorBits16(text + i + 48) << 48));
      const uint64_t starts = inside & ~((inside << 1) | (inRun ? 1u : 0u));
      count += static_cast<size_t>(std::popcount(starts));
      inRun = (inside >> 63) != 0;
    }
#endif
    for (; i < size; ++i) {
      const bool separator = CountsAsSeparator(text[i]);
      count += !separator && !inRun;
      inRun = !separator;
    }
    return count;
  }
};
size_t CountRuns(std::string_view text) { return TCPUKernel<TCountRunsBody>::Run(text.data(), text.size()); }

#ifdef __SSE2__
// The separators, digits, points and minus signs among the 64 characters from p on: bit i
// for p[i]. For the kernels of the list readers (inlined into each form).
struct TBlockMasks {
  uint64_t Separators = 0, Digits = 0, Points = 0, Minus = 0;
};
OSTREL_KERNEL_BODY uint64_t MaskBits(__m128i found, int part) {
  return uint64_t(static_cast<uint32_t>(_mm_movemask_epi8(found))) << (16 * part);
}
OSTREL_KERNEL_BODY TBlockMasks ClassifyBlock(const char* p) {
  TBlockMasks masks;
  for (int part = 0; part < 4; ++part) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    const __m128i separators =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(',')),
                                               _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r'))),
                                  _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t'))));
    const __m128i offset = _mm_sub_epi8(chunk, _mm_set1_epi8('0'));
    masks.Separators |= MaskBits(separators, part);
    masks.Digits |= MaskBits(_mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset), part);
    masks.Points |= MaskBits(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('.')), part);
    masks.Minus |= MaskBits(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('-')), part);
  }
  return masks;
}
#endif

// Reads up to `count` numbers of TNumber (int32_t, float or double) as TXmlNumbers::Read reads
// them into out[0 ..]; integers are stored as TSFLong's setter stores them (with
// `nonnegative`, its MustBeNonnegative). Returns how many it read: fewer when the text ends
// first or its next number does not read (the position is then before it). Sixty-four
// characters at a time, the separators, digits, points and minus signs of all of them found
// at once, so that the usual numbers of a block are read from their own positions,
// independently: an integer of a sign and up to eight digits; a real of a sign, up to fifteen
// digits and at most one point, whose digits make an exact double divided once by an exact
// power of ten (the value Read gives it). Any other number goes through Read.
template <class TNumber>
struct TReadNumbersBody {
  static constexpr bool Integers = std::is_same_v<TNumber, int32_t>;
#ifdef __SSE2__
  // 10^n, as integers and as doubles (exact).
  static constexpr std::array<uint64_t, 16> IntegerPowers = [] {
    std::array<uint64_t, 16> powers{};
    uint64_t power = 1;
    for (uint64_t& p : powers) p = std::exchange(power, power * 10);
    return powers;
  }();
  static constexpr double Powers[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  // The value of the `count` (0 to 16) digits from p on.
  static OSTREL_KERNEL_BODY uint64_t Digits(const char* p, int count) {
    if (count <= 8) return count == 0 ? 0 : TXmlNumbers::DigitsValue(TXmlNumbers::Chunk(p), count);
    return uint64_t(TXmlNumbers::DigitsValue(TXmlNumbers::Chunk(p), 8)) * IntegerPowers[count - 8] +
           TXmlNumbers::DigitsValue(TXmlNumbers::Chunk(p + 8), count - 8);
  }
  // The number of the run p[first .. last] (digits, points among them, a minus first) into
  // `value`; false (nothing written) when it is not one of the usual ones.
  static OSTREL_KERNEL_BODY bool UsualNumber(const char* p, int first, int last, uint64_t points, bool nonnegative,
                                             TNumber& value) {
    const int negative = p[first] == '-';
    const int from = first + negative;
    if constexpr (Integers) {
      (void)points;
      const int digitCount = last + 1 - from;
      if (digitCount > 8) [[unlikely]]
        return false;
      const auto magnitude = static_cast<int32_t>(TXmlNumbers::DigitsValue(TXmlNumbers::Chunk(p + from), digitCount));
      // At most eight digits: the setter's saturation never applies.
      const int32_t signedValue = negative ? -magnitude : magnitude;
      value = nonnegative && signedValue < 0 ? -signedValue : signedValue;
      return true;
    } else {
      (void)nonnegative;
      const uint64_t run = ((uint64_t(2) << last) - 1) & ~((uint64_t(1) << from) - 1);
      const uint64_t point = points & run;
      double result;
      if (point == 0) {
        // An integer (the lexer's integer token, whose float value keeps the sign of "-0").
        const int digitCount = last + 1 - from;
        if (digitCount == 0 || digitCount > 15) [[unlikely]]
          return false;
        const auto magnitude = static_cast<double>(Digits(p + from, digitCount));
        result = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) | (uint64_t(negative) << 63));
      } else {
        const int at = std::countr_zero(point);
        const int whole = at - from, fraction = last - at;
        if ((point & (point - 1)) != 0 || whole + fraction == 0 || whole + fraction > 15) [[unlikely]]
          return false;
        const double mantissa =
            static_cast<double>(Digits(p + from, whole) * IntegerPowers[fraction] + Digits(p + at + 1, fraction));
        const double magnitude = fraction > 0 ? mantissa / Powers[fraction] : mantissa;
        // The sign put in without a branch (the signs of a list are no pattern to predict):
        // the negation of a magnitude of at least +0.
        result = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) | (uint64_t(negative) << 63));
      }
      // Below 10^15 in magnitude: a single takes it rounded, within its range.
      value = static_cast<TNumber>(result);
      return true;
    }
  }
#endif
  static OSTREL_KERNEL_BODY size_t Run(TXmlNumbers* numbers, TNumber* out, size_t count, bool nonnegative) {
    size_t n = 0;
    const auto readOne = [&] {
      TNumber value;
      if (!numbers->Read(value)) return false;
      if constexpr (Integers) {
        // abs(-2147483648) does not exist in 32 bits: it saturates.
        if (nonnegative && value < 0) value = value == INT32_MIN ? INT32_MAX : -value;
      }
      out[n++] = value;
      return true;
    };
#ifdef __SSE2__
    // A block reads only from 8 characters before the end on (a chunk at its last position).
    constexpr ptrdiff_t BlockReach = 64 + 8;
    const char* const end = numbers->End();
    while (n < count && numbers->Usable() && end - numbers->Position() >= BlockReach) {
      // The position is at a separator or at the start of a number.
      const char* const p = numbers->Position();
      const TBlockMasks masks = ClassifyBlock(p);
      const uint64_t inside = ~masks.Separators;
      const uint64_t points = Integers ? 0 : masks.Points;
      uint64_t starts = inside & ~(inside << 1);
      // The last characters of numbers that end in the block (a separator follows in it).
      uint64_t ends = inside & ~(inside >> 1) & ~(uint64_t(1) << 63);
      // A character other than a digit, a point of a real or a sign before digits (an
      // exponent, a plus sign...) ends the block's fast part before the number it is in.
      const uint64_t other = inside & ~masks.Digits & ~points & ~(masks.Minus & starts & ~ends);
      if (other) ends &= (other & (0 - other)) - 1;
      if (ends == 0) {
        if (starts == 0) {
          numbers->SetPosition(p + 64);
        } else if (!readOne()) {
          return n;
        }
        continue;
      }
      // The numbers of the block, in registers: a store per number and nothing else.
      const char* next = p;
      bool unusual = false;
      size_t k = n;
      const size_t limit = count;
      TNumber* const target = out;
      while (ends != 0 && k < limit) {
        const int first = std::countr_zero(starts), last = std::countr_zero(ends);
        starts &= starts - 1;
        ends &= ends - 1;
        if (!UsualNumber(p, first, last, points, nonnegative, target[k])) [[unlikely]] {
          unusual = true;
          break;
        }
        ++k;
        next = p + last + 1;
      }
      n = k;
      numbers->SetPosition(next);
      if (unusual && !readOne()) return n;
    }
#endif
    while (n < count)
      if (!readOne()) break;
    return n;
  }
};
template <class TNumber>
size_t ReadListNumbers(TXmlNumbers& numbers, TNumber* out, size_t count, bool nonnegative) {
  return TCPUKernel<TReadNumbersBody<TNumber>>::Run(&numbers, out, count, nonnegative);
}

// Runs `run(i)` for i in [0, count) at once (RunInParallel); false when some run returned
// false or raised.
template <class TRun>
bool InParallel(unsigned count, TRun&& run) {
  std::vector<char> succeeded(count, 0);
  RunInParallel(count, [&](unsigned i) {
    try {
      succeeded[i] = run(i);
    } catch (...) {
      succeeded[i] = 0;
    }
  });
  return std::all_of(succeeded.begin(), succeeded.end(), [](char ok) { return ok != 0; });
}

}  // namespace

OSTREL_MULT_FIELD_TEMPLATE
bool OSTREL_MULT_FIELD::ParseXMLNumbersInParallel(std::string_view text, const TX3DReader& reader) {
  constexpr bool plain = PlainVectorItems<TItem, TItemField>();
  constexpr bool readsNumbers = ReadsXmlNumbers<TItemField>;
  // Items of one number are read by an item field per piece (its own rules: angles,
  // non-negative integers); plain vectors as their numbers.
  if constexpr (readsNumbers && (plain || std::is_arithmetic_v<TItem>)) {
    const unsigned pieces = static_cast<unsigned>(
        std::min<size_t>({text.size() / ParallelPieceSize, MaxParallelPieces,
                          UsableProcessorsCount()}));
    if (pieces < 2) return false;
    using TNumber = typename TItemNumbers<TItem>::TNumber;
    constexpr int numbersPerItem = TItemNumbers<TItem>::Count;
    static_assert(sizeof(TItem) == numbersPerItem * sizeof(TNumber));
    constexpr bool longItems = LongItems<TItemField>;
    const std::vector<std::string_view> parts = SplitAtSeparators(text, pieces);
    // The numbers of each piece first (the runs between separators), so that every piece
    // writes its own part of one list, sized once.
    std::vector<size_t> starts(pieces + 1, 0);
    if (!InParallel(pieces, [&](unsigned i) {
          starts[i + 1] = CountRuns(parts[i]);
          return true;
        }))
      return false;
    for (unsigned i = 0; i < pieces; ++i) starts[i + 1] += starts[i];
    const size_t total = starts[pieces];
    if (total == 0 || total % numbersPerItem != 0) return false;
    // The old items go only when the first number reads: a text whose first token the lexer
    // refuses leaves them (and a text whose first number reads here lexes its first token:
    // the roads below clear the list whatever follows).
    const TX3DVersion version = reader.Version();
    double first;
    if (!TXmlNumbers(text, version).Read(first)) return false;
    FItems->Clear();
    TNumber* const numbers = reinterpret_cast<TNumber*>(FItems->GrowUninitialized(
        static_cast<int64_t>(total / numbersPerItem)));
    // The pieces fill the list whole, each its own part, in the system's small pages (fresh
    // huge pages cost far more, and more erratically, where the host takes memory back).
    std::vector<std::unique_ptr<TItemField>> itemFields(pieces);
    if constexpr (!plain && !longItems)
      for (auto& item : itemFields) item = NewParseItem();
    bool nonnegative = false;
    if constexpr (longItems) nonnegative = NewParseItem()->MustBeNonnegative();
    if (!InParallel(pieces, [&](unsigned i) {
          TXmlNumbers piece(parts[i], version);
          const size_t count = starts[i + 1] - starts[i];
          if constexpr (longItems || plain) {
            return ReadListNumbers(piece, numbers + starts[i], count, nonnegative) == count && piece.AtEnd();
          } else {
            for (size_t n = starts[i]; n < starts[i + 1]; ++n) {
              if (!itemFields[i]->ReadNumbers(piece, reader)) return false;
              numbers[n] = itemFields[i]->Value();
            }
            return piece.AtEnd();
          }
        })) {
      FItems->Clear();
      return false;
    }
    return true;
  } else {
    (void)text, (void)reader;
    return false;
  }
}

OSTREL_MULT_FIELD_TEMPLATE
bool OSTREL_MULT_FIELD::ReadXMLNumbers(std::string_view text, const TX3DReader& reader) {
  if constexpr (ReadsXmlNumbers<TItemField>) {
    TXmlNumbers numbers(text, reader.Version());
    if (!numbers.Usable()) return false;
    // A long text read in pieces gives the same items; any text the pieces do not take whole
    // is read again below.
    if (text.size() >= XmlParallelTextSize && ParseXMLNumbersInParallel(text, reader)) return true;
    if constexpr (LongItems<TItemField> || PlainVectorItems<TItem, TItemField>()) {
      // Integers read as TSFLong's are and plain vectors: the old items stay until the first
      // item reads (as below); then the list is sized once, for the runs between separators,
      // and filled in place.
      using TNumber = typename TItemNumbers<TItem>::TNumber;
      constexpr int numbersPerItem = TItemNumbers<TItem>::Count;
      TNumber first[numbersPerItem];
      if (TXmlNumbers probe(numbers); !probe.AtEnd() && !probe.ReadArray(first, numbersPerItem)) return false;
      const size_t count = CountRuns(text);
      FItems->Clear();
      if (count % numbersPerItem != 0) return false;
      auto* const values = reinterpret_cast<TNumber*>(FItems->GrowUninitialized(static_cast<int64_t>(count / numbersPerItem)));
      bool nonnegative = false;
      if constexpr (LongItems<TItemField>) nonnegative = NewParseItem()->MustBeNonnegative();
      const size_t read = ReadListNumbers(numbers, values, count, nonnegative);
      if (read == count && numbers.AtEnd()) return true;
      FItems->SetCount(static_cast<int64_t>(read / numbersPerItem));
      return false;
    } else {
      // Items with rules of their own, each through an item field. The old items stay until
      // the first item reads: a text whose first token the lexer refuses leaves them, as the
      // lexer's road does.
      const std::unique_ptr<TItemField> item = NewParseItem();
      for (bool first = true;;) {
        const bool end = numbers.AtEnd();
        if (!end && !item->ReadNumbers(numbers, reader)) return false;
        if (first) {
          FItems->Clear();
          FItems->SetCapacity(ReservedItems);
          first = false;
        }
        if (end) return true;
        FItems->Add(item->Value());
      }
    }
  } else {
    (void)text, (void)reader;
    return false;
  }
}

OSTREL_MULT_FIELD_TEMPLATE
void OSTREL_MULT_FIELD::ParseXMLAttribute(std::string_view text, TX3DReader& reader) {
  // Any text not read so goes through the lexer, which gives it its own value and warnings.
  if (ReadXMLNumbers(text, reader)) return;
  TX3DField::ParseXMLAttribute(text, reader);
}

OSTREL_MULT_FIELD_TEMPLATE
bool OSTREL_MULT_FIELD::ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) {
  if (!ReadsXmlNumbers<TItemField>) return false;
  const std::vector<TItem> saved(FItems->L(), FItems->L() + FItems->Count());
  if (ReadXMLNumbers(text, reader)) return true;
  FItems->Assign(std::span<const TItem>(saved));
  return false;
}

OSTREL_MULT_FIELD_TEMPLATE
bool OSTREL_MULT_FIELD::ReadsXMLNumberLists() const {
  return ReadsXmlNumbers<TItemField>;
}

OSTREL_MULT_FIELD_TEMPLATE
void OSTREL_MULT_FIELD::SaveToStreamValue(TX3DWriter& writer) const {
  char buffer[ItemTextSize];
  const TItem* items = FItems->L();
  const TX3DFileEncoding encoding = writer.Encoding();
  auto itemText = [&](int64_t i) {
    return std::string_view(buffer, static_cast<size_t>(ItemChars(buffer, items[i], encoding) - buffer));
  };
  if (encoding == TX3DFileEncoding::feXml)
    SaveXmlList(writer, FItems->Count(), itemText);
  else
    SaveClassicList(writer, FItems->Count(), itemText, [this](int64_t i) { return LineBreakAfterItem(i); });
}

OSTREL_MULT_FIELD_TEMPLATE
std::string OSTREL_MULT_FIELD::ItemToString(int64_t index, TX3DFileEncoding encoding) const {
  char buffer[ItemTextSize];
  return std::string(buffer, ItemChars(buffer, (*FItems)[index], encoding));
}

OSTREL_MULT_FIELD_TEMPLATE
bool OSTREL_MULT_FIELD::EqualsDefaultValue() const {
  if (FItems->Count() != FDefaultCount) return false;
  if (FDefaultCount != 1) return FDefaultCount == 0;
  TItemList single;
  single.Add(FDefaultItem);
  // The double vector and matrix lists compare exactly by their own rule.
  if constexpr (requires(const TItemList& list, const TObject* other) { list.PerfectlyEquals(other); })
    return FItems->PerfectlyEquals(static_cast<const TObject*>(&single));
  else
    return FItems->PerfectlyEquals(single);
}

OSTREL_MULT_FIELD_TEMPLATE
bool OSTREL_MULT_FIELD::EqualsField(const TX3DField& other) const {
  const auto* o = dynamic_cast<const TX3DSimpleMultField*>(&other);
  return TX3DMultField::EqualsField(other) && o && FItems->Equals(o->FItems.get());
}

OSTREL_MULT_FIELD_TEMPLATE
void OSTREL_MULT_FIELD::Assign(const TX3DFileItem& source) {
  const auto* s = dynamic_cast<const TX3DSimpleMultField*>(&source);
  if (!s) RaiseCannotAssign(source);
  FDefaultCount = s->FDefaultCount;
  FDefaultItem = s->FDefaultItem;
  FItems->Assign(*s->FItems);
  AssignCommon(*s);
}

OSTREL_MULT_FIELD_TEMPLATE
void OSTREL_MULT_FIELD::AssignValue(const TX3DField& source) {
  const auto* s = dynamic_cast<const TX3DSimpleMultField*>(&source);
  if (!s) RaiseAssignInvalidClass(source);
  TX3DMultField::AssignValue(source);
  FItems->Assign(*s->FItems);
}

OSTREL_MULT_FIELD_TEMPLATE
void OSTREL_MULT_FIELD::AssignDefaultValueFromValue() {
  const int64_t count = FItems->Count();
  FDefaultCount = count == 0 ? 0 : count == 1 ? 1 : -1;
  if (count == 1) FDefaultItem = FItems->L()[0];
}

OSTREL_MULT_FIELD_TEMPLATE
void OSTREL_MULT_FIELD::AssignLerp(double fraction, const TX3DField& value1, const TX3DField& value2) {
  if constexpr (Interpolates) {
    const TItemList& a = *LerpValue<TX3DSimpleMultField>(value1).FItems;
    const TItemList& b = *LerpValue<TX3DSimpleMultField>(value2).FItems;
    // The Single lists and the number lists take the fraction as a Single, the Double vector
    // and matrix lists as a Double.
    FItems->AssignLerp(fraction, a, b);
  } else {
    (void)fraction, (void)value1, (void)value2;
  }
}

#undef OSTREL_MULT_FIELD_TEMPLATE
#undef OSTREL_MULT_FIELD

template class TX3DSimpleMultField<TByteBool, TSFBool, TBooleanList>;
template class TX3DSimpleMultField<int32_t, TSFLong, TLongIntList>;
template class TX3DSimpleMultField<float, TSFFloat, TSingleList>;
template class TX3DSimpleMultField<double, TSFDouble, TDoubleList>;
template class TX3DSimpleMultField<TVector2, TSFVec2f, TVector2List>;
template class TX3DSimpleMultField<TVector3, TSFVec3f, TVector3List>;
template class TX3DSimpleMultField<TVector4, TSFVec4f, TVector4List>;
template class TX3DSimpleMultField<TVector2Double, TSFVec2d, TVector2DoubleList>;
template class TX3DSimpleMultField<TVector3Double, TSFVec3d, TVector3DoubleList>;
template class TX3DSimpleMultField<TVector4Double, TSFVec4d, TVector4DoubleList>;
template class TX3DSimpleMultField<TVector4, TSFRotation, TVector4List>;
template class TX3DSimpleMultField<TMatrix3, TSFMatrix3f, TMatrix3List>;
template class TX3DSimpleMultField<TMatrix3Double, TSFMatrix3d, TMatrix3DoubleList>;
template class TX3DSimpleMultField<TMatrix4, TSFMatrix4f, TMatrix4List>;
template class TX3DSimpleMultField<TMatrix4Double, TSFMatrix4d, TMatrix4DoubleList>;

// ---------------------------------------------------------------------------------------------
// TMFLong, TMFFloat

void TMFLong::WarnWrongVertexIndex(const std::string& nodeDescription, int32_t vertexIndex,
                                   int32_t coordCount) {
  // The counter stops at its maximum instead of overflowing.
  if (FVertexIndexWarnings < INT32_MAX) ++FVertexIndexWarnings;
  constexpr int32_t Reported = 10;
  if (FVertexIndexWarnings < Reported)
    LogWarningFmt("X3D",
                  "Wrong vertex index in indexed node %s (not enough points in Coordinate node defined: "
                  "index is %d, we have only %d vertices)",
                  {nodeDescription, vertexIndex, coordCount});
  else if (FVertexIndexWarnings == Reported)
    LogWarningFmt("X3D",
                  "Wrong vertex index in indexed node %s reported for the %dth time. Further warnings "
                  "regarding this field will not be reported (to avoid wasting time on printing "
                  "countless warnings...)",
                  {nodeDescription, Reported});
}

std::unique_ptr<TSFFloat> TMFFloat::NewParseItem() const {
  std::unique_ptr<TSFFloat> item = TInherited::NewParseItem();
  item->SetAngle(FAngle);
  return item;
}

// ---------------------------------------------------------------------------------------------
// TMFString

std::unique_ptr<TMFString> TMFString::Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                             std::span<const std::string> items) {
  std::unique_ptr<TMFString> field = TX3DField::Create<TMFString>(parentNode, exposed, name);
  for (const std::string& item : items) field->FItems.Add(item);
  field->AssignDefaultValueFromValue();
  return field;
}

std::unique_ptr<TMFString> TMFString::Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                             std::initializer_list<std::string_view> items) {
  std::unique_ptr<TMFString> field = TX3DField::Create<TMFString>(parentNode, exposed, name);
  for (std::string_view item : items) field->FItems.Add(std::string(item));
  field->AssignDefaultValueFromValue();
  return field;
}

void TMFString::Send(std::span<const std::string> items) {
  SendNewValue<TMFString>([items](TMFString& field) {
    field.FItems.Clear();
    for (const std::string& item : items) field.FItems.Add(item);
  });
}

void TMFString::Send(std::initializer_list<std::string_view> items) {
  SendNewValue<TMFString>([items](TMFString& field) {
    field.FItems.Clear();
    for (std::string_view item : items) field.FItems.Add(std::string(item));
  });
}

void TMFString::Send(const TStringList& items) {
  SendNewValue<TMFString>([&items](TMFString& field) {
    if (&field.FItems != &items) field.FItems.Assign(items);
  });
}

void TMFString::ParseValue(TX3DLexer& lexer, TX3DReader& reader) {
  FItems.Clear();
  const std::unique_ptr<TSFString> item = TX3DField::Create<TSFString>(ParentNode(), false, std::string());
  ParseClassicList(
      lexer, [] {},
      [&] {
        item->ParseValue(lexer, reader);
        FItems.Add(item->Value());
      });
}

void TMFString::ParseXMLAttributeLexer(TX3DLexer& lexer, TX3DReader& reader) {
  FItems.Clear();
  const std::unique_ptr<TSFString> item = TX3DField::Create<TSFString>(ParentNode(), false, std::string());
  ParseXmlList(lexer, [&] {
    item->ParseValue(lexer, reader);
    FItems.Add(item->Value());
  });
}

void TMFString::ParseXMLAttribute(std::string_view text, TX3DReader& reader) {
  try {
    TX3DLexer lexer(text, reader.Version());
    ParseXMLAttributeLexer(lexer, reader);
  } catch (const std::exception& e) {
    LogWarning("X3D", "Error when reading MFString field \"" + Name() +
                          "\" value. Possibly missing double quotes (treating as a single string): " +
                          e.what());
    FItems.SetCount(0);
    FItems.Add(std::string(text));
  }
}

void TMFString::SaveToStreamValue(TX3DWriter& writer) const {
  std::string text;
  if (writer.Encoding() == TX3DFileEncoding::feXml) {
    writer.Write("'");
    // Each string is a string token of the attribute's own lexer: its double quotes and
    // backslashes take the classic escapes first, or they would end the string on reading.
    bool anyReplaced = false;
    SaveXmlList(writer, FItems.Count(), [&](int64_t i) -> std::string_view {
      bool replaced;
      text = StringToX3DXml(StringToX3DClassic(FItems[i], false), replaced);
      anyReplaced |= replaced;
      return text;
    });
    writer.Write("'");
    if (anyReplaced) x3dfields::WarnXmlCharactersReplaced(*this);
    return;
  }
  SaveClassicList(
      writer, FItems.Count(),
      [&](int64_t i) -> std::string_view { return text = StringToX3DClassic(FItems[i], true); },
      [](int64_t) { return true; });
}

bool TMFString::EqualsDefaultValue() const {
  if (FItems.Count() != FDefaultCount) return false;
  return FDefaultCount == 0 || (FDefaultCount == 1 && FItems[0] == FDefaultItem);
}

bool TMFString::EqualsField(const TX3DField& other) const {
  const auto* o = dynamic_cast<const TMFString*>(&other);
  return TInherited::EqualsField(other) && o && FItems.PerfectlyEquals(o->FItems);
}

void TMFString::Assign(const TX3DFileItem& source) {
  const auto* s = dynamic_cast<const TMFString*>(&source);
  if (!s) RaiseCannotAssign(source);
  FDefaultCount = s->FDefaultCount;
  FDefaultItem = s->FDefaultItem;
  if (s != this) FItems.Assign(s->FItems);
  AssignCommon(*s);
}

void TMFString::AssignValue(const TX3DField& source) {
  const auto* s = dynamic_cast<const TMFString*>(&source);
  if (!s) RaiseAssignInvalidClass(source);
  TInherited::AssignValue(source);
  if (s != this) FItems.Assign(s->FItems);
}

void TMFString::AssignDefaultValueFromValue() {
  const int64_t count = FItems.Count();
  FDefaultCount = count == 0 ? 0 : count == 1 ? 1 : -1;
  if (count == 1) FDefaultItem = FItems[0];
}

}  // namespace ostrel
