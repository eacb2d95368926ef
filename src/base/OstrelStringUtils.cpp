/*
 * Collects string helpers: a string list, two kinds of string-to-string dictionary, searching and
 * replacing, tokenizing, scanning by a format, counter patterns in names, and numbers as text. The
 * position-based helpers count characters from 1 and report 0 for "not found", while the internal
 * code works on 0-based offsets, so the two meet in "+ 1" and "- 1" conversions. ScanFormatted
 * adds a completeness check to ScanFormattedPartial, which runs a TScanner made for that one call.
 * ReplaceCounterPattern handles the marker syntax itself and hands over to FormatPercentCounter
 * when it replaced nothing and the caller permits it. Apart from the containers and the scanner's
 * cursors, no state is kept between calls.
 */
#include "base/OstrelStringUtils.h"

#include <cstdint>
#include <limits>

namespace ostrel {

namespace {

// Folds case for A to Z and nothing else, so bytes of multi-byte characters must be equal even
// when case is ignored.
bool SameCharAscii(char a, char b, bool ignoreCase) {
  return ignoreCase ? LoCaseAscii(a) == LoCaseAscii(b) : a == b;
}

// Whether `pattern` occurs in `s` at the 0-based index `at`.
bool MatchAt(std::string_view s, size_t at, std::string_view pattern, bool ignoreCase) {
  // Requires at <= s.size(), otherwise the unsigned subtraction wraps to a huge number and the
  // loop reads past the end. The replacing loops keep to this by testing i < s.size() first.
  if (pattern.size() > s.size() - at) return false;
  for (size_t i = 0; i < pattern.size(); ++i)
    if (!SameCharAscii(s[at + i], pattern[i], ignoreCase)) return false;
  return true;
}

bool SameMaybeIgnoringCase(std::string_view a, std::string_view b, bool ignoreCase) {
  return ignoreCase ? SameText(a, b) : a == b;
}

// The scanner's whitespace: tab, LF, CR, blank.
bool IsScanWhitespace(char c) { return c == 9 || c == 10 || c == 13 || c == 32; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the digit run at `s[pos]` (which must be a digit), saturated well above any
// width we accept; `pos` is left behind the run.
uint64_t ReadDigitRun(std::string_view s, size_t& pos) {
  uint64_t value = 0;
  while (pos < s.size() && IsDigit(s[pos])) {
    // Once the value has reached 2^40 it stops growing, so it ends below about 10 * 2^40 and
    // cannot overflow 64 bits however many digits follow. The position still moves on, so the
    // caller lands behind the whole run.
    if (value < (uint64_t(1) << 40)) value = value * 10 + static_cast<uint64_t>(s[pos] - '0');
    ++pos;
  }
  return value;
}

// Must come before CounterPadded, because the width is text from the pattern and decides how long
// the padded result gets. A width of 2^40 or more was cut short by ReadDigitRun, so its digits are
// no longer the written ones and the message says "(huge)" instead.
void CheckCounterWidth(uint64_t width, std::string_view pattern) {
  if (width > static_cast<uint64_t>(MaxCounterPatternWidth))
    throw EConvertError(Format("Counter width %s in the pattern \"%s\" is too large (at most %d)",
                               width >= (uint64_t(1) << 40) ? std::string("(huge)") : UIntToStr(width),
                               pattern, MaxCounterPatternWidth));
}

// The width is a minimum: counter 12345 with width 3 stays "12345".
std::string CounterPadded(uint32_t counter, uint64_t width) {
  return PadWithZeros(UIntToStr(counter), static_cast<int64_t>(width));
}

// ------------------------------------------------------------------ scanner

class TScanner {
public:
  TScanner(std::string_view data, std::string_view format, const std::vector<TScanArg>& args,
           bool ignoreCase, bool relaxedWhitespace)
      : FData(data), FFormat(format), FArgs(args), FIgnoreCase(ignoreCase),
        FRelaxed(relaxedWhitespace) {}

  // Returns the number of variables filled. Data that ends early is not an error here, but data
  // left over after the format is.
  int Run() {
    if (FRelaxed) SkipDataWhitespace();
    while (FFormatPos < FFormat.size()) {
      // Checked on each round because MatchLiteral and ReadNumber read the current data character
      // without a bounds check of their own.
      if (FDataPos >= FData.size()) {
        // The data is used up: only a pending %s can still be filled (with "").
        if (FFormat[FFormatPos] == '%') {
          if (FFormatPos + 1 >= FFormat.size()) RaiseUnexpectedEndOfFormat();
          if (FFormat[FFormatPos + 1] == 's') StoreString({});
        }
        // The rest of the format is dropped without matching it. Data "5" with format "%d mm"
        // returns 1, although " mm" was never seen.
        return FFilled;
      }
      char f = FFormat[FFormatPos];
      // One or more whitespace characters in the format match one or more of any kind in the data,
      // so a single blank accepts a tab followed by a line feed. Without the relaxed mode,
      // whitespace is a literal and must match character by character.
      if (FRelaxed && IsScanWhitespace(f)) {
        if (!IsScanWhitespace(FData[FDataPos]))
          throw EDeformatError("Whitespace not found in data \"" + std::string(FData) +
                               "\" as requested by format \"" + std::string(FFormat) + "\"");
        while (FFormatPos < FFormat.size() && IsScanWhitespace(FFormat[FFormatPos])) ++FFormatPos;
        SkipDataWhitespace();
      } else if (f == '%') {
        ++FFormatPos;
        if (FFormatPos >= FFormat.size()) RaiseUnexpectedEndOfFormat();
        Specifier(FFormat[FFormatPos]);
      } else {
        MatchLiteral(f);
        ++FFormatPos;
      }
    }
    // Trailing whitespace must go before the length test below, or "5 " would be too long for
    // "%d".
    if (FRelaxed) SkipDataWhitespace();
    if (FDataPos < FData.size())
      throw EDeformatError(
          Format("data '%s' too long - unexpected end of format '%s'", FData, FFormat));
    return FFilled;
  }

private:
  void SkipDataWhitespace() {
    while (FDataPos < FData.size() && IsScanWhitespace(FData[FDataPos])) ++FDataPos;
  }

  [[noreturn]] void RaiseUnexpectedEndOfFormat() {
    throw EDeformatError("Unexpected end of format : \"" + std::string(FFormat) + "\"");
  }

  void MatchLiteral(char f) {
    if (!SameCharAscii(FData[FDataPos], f, FIgnoreCase))
      throw EDeformatError(Format("data (%s) and format (%s) don't match", FData, FFormat));
    ++FDataPos;
  }

  // FFormatPos stands on the character after '%'.
  void Specifier(char c) {
    // Each branch has to move FFormatPos behind its specifier, as Run does not do it after this
    // call.
    switch (c) {
      case '%':
        MatchLiteral('%');
        ++FFormatPos;
        break;
      case 'd':
        ++FFormatPos;
        StoreInteger(ReadNumber(false));
        break;
      case 'f':
        ++FFormatPos;
        StoreFloat(ReadNumber(true));
        break;
      // The text runs up to the next whitespace and ignores what the format has next. With format
      // "%s,%d" and data "a,5" the string takes all of "a,5" and no data is left for the number.
      // If the data stands on whitespace, the result is an empty string.
      case 's': {
        ++FFormatPos;
        size_t start = FDataPos;
        while (FDataPos < FData.size() && !IsScanWhitespace(FData[FDataPos])) ++FDataPos;
        StoreString(FData.substr(start, FDataPos - start));
        break;
      }
      // The long form puts a type name between two dots, as in "%.double.". Names are compared
      // exactly, so "Double" is refused.
      case '.': {
        ++FFormatPos;
        size_t end = FFormat.find('.', FFormatPos);
        if (end == std::string_view::npos)
          throw EDeformatError("type specifier incorrect in  format '" + std::string(FFormat) + "'");
        std::string_view name = FFormat.substr(FFormatPos, end - FFormatPos);
        // Moves behind the closing dot before the number is read, so the format continues right
        // after the specifier.
        FFormatPos = end + 1;
        if (name == "single" || name == "double" || name == "extended")
          StoreFloat(ReadNumber(true));
        else if (name == "integer" || name == "cardinal")
          StoreInteger(ReadNumber(false));
        else
          throw EDeformatError(Format("Incorrect type specifier \"%s\"", name));
        break;
      }
      default:
        throw EDeformatError("incorrect format specifier after \"%\" sign : '" +
                             std::string(FFormat) + "'");
    }
  }

  // A sign or digit, then the longest run of digits (and, for floats, of '+-.Ee').
  std::string_view ReadNumber(bool isFloat) {
    // The first character must be a sign or digit, so a float written ".5" is refused.
    char c = FData[FDataPos];
    if (!(c == '+' || c == '-' || IsDigit(c)))
      throw EDeformatError(Format(isFloat ? "float not found in data '%s' on position %d"
                                          : "integer not found in data '%s' on position %d",
                                  FData, static_cast<int64_t>(FDataPos + 1)));
    size_t start = FDataPos++;
    // The run is collected loosely and its syntax is left to the conversion. From "12-5" a float
    // takes all four characters, while an integer stops after "12" and leaves "-5" to the rest of
    // the format.
    while (FDataPos < FData.size()) {
      char d = FData[FDataPos];
      if (!(IsDigit(d) || (isFloat && (d == '+' || d == '-' || d == '.' || d == 'E' || d == 'e'))))
        break;
      ++FDataPos;
    }
    return FData.substr(start, FDataPos - start);
  }

  // Does not advance. The Store methods raise FFilled after the write, so a failed conversion is
  // not counted as filled.
  const TScanArg& NextArg() {
    if (FFilled >= static_cast<int>(FArgs.size()))
      throw EDeformatError(Format("Format '%s' has more values than the %d variables given",
                                  FFormat, static_cast<int64_t>(FArgs.size())));
    return FArgs[static_cast<size_t>(FFilled)];
  }

  // `what` names the value with its article ("an integer").
  [[noreturn]] void RaiseWrongVariable(const char* what) {
    throw EDeformatError(
        Format("Variable %d of format '%s' cannot hold %s", FFilled + 1, FFormat, what));
  }

  void StoreInteger(std::string_view text) {
    const TScanArg& arg = NextArg();
    if (arg.Kind() == TScanArg::TKind::Int32) {
      *static_cast<int32_t*>(arg.Ptr()) = StrToInt(text);
    } else if (arg.Kind() == TScanArg::TKind::UInt32) {
      // Read as 64 bits because the upper half of the unsigned range does not fit in 32 signed
      // bits: 4294967295 is accepted, while -1 and 4294967296 are refused rather than wrapped.
      int64_t v = StrToInt64(text);
      if (v < 0 || v > int64_t(std::numeric_limits<uint32_t>::max()))
        throw EConvertError(Format("'%s' is not a valid integer value", text));
      *static_cast<uint32_t*>(arg.Ptr()) = static_cast<uint32_t>(v);
    } else {
      RaiseWrongVariable("an integer");
    }
    ++FFilled;
  }

  void StoreFloat(std::string_view text) {
    const TScanArg& arg = NextArg();
    if (arg.Kind() == TScanArg::TKind::Double)
      *static_cast<double*>(arg.Ptr()) = StrToFloatWithDot(std::string(text));
    else if (arg.Kind() == TScanArg::TKind::Single)
      *static_cast<float*>(arg.Ptr()) = static_cast<float>(StrToFloatWithDot(std::string(text)));
    else
      RaiseWrongVariable("a float");
    ++FFilled;
  }

  void StoreString(std::string_view text) {
    const TScanArg& arg = NextArg();
    if (arg.Kind() != TScanArg::TKind::String) RaiseWrongVariable("a string");
    *static_cast<std::string*>(arg.Ptr()) = std::string(text);
    ++FFilled;
  }

  // The views and the reference below own nothing, so the data, the format and the argument vector
  // must outlive the scanner. ScanFormattedPartial ensures it by using a temporary scanner within
  // one expression.
  std::string_view FData, FFormat;
  const std::vector<TScanArg>& FArgs;
  bool FIgnoreCase, FRelaxed;
  size_t FDataPos = 0, FFormatPos = 0;
  int FFilled = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TOstrelStringList

TOstrelStringList::TOstrelStringList() { SetCaseSensitive(true); }

// Grows with empty strings and shrinks from the end, so the items that remain keep their indexes.
void TOstrelStringList::SetCount(int64_t value) {
  if (value < 0) RaiseListIndexError(value);
  while (Count() < value) Add(std::string());
  while (Count() > value) Delete(Count() - 1);
}

void TOstrelStringList::AddRange(const std::vector<std::string>& a) {
  for (const std::string& s : a) Add(s);
}

void TOstrelStringList::AddList(const TStringList& source) {
  // Index loop over the original count with copies: `source` may be this list.
  const int64_t n = source.Count();
  for (int64_t i = 0; i < n; ++i) {
    std::string s = source[i];
    // A list that owns its objects gets nullptr instead of the source's object, so that it does
    // not take ownership of something the source list still refers to. The strings are copied in
    // both cases.
    AddObject(s, OwnsObjects() ? nullptr : source.Objects(i));
  }
}

void TOstrelStringList::AssignArray(const std::vector<std::string>& a) {
  std::vector<std::string> copy(a);  // `a` may refer to strings of this list
  Clear();
  AddRange(copy);
}

void TOstrelStringList::Assign(const TStringList& source) {
  // Without this test, Clear would empty the source before it is read.
  if (&source == this) return;
  Clear();
  AddList(source);
}

void TOstrelStringList::AddSubRange(const TStringList& source, int64_t index, int64_t addCount) {
  // Tested before the index, so an empty range is accepted with any index, even on an empty
  // source.
  if (addCount <= 0) return;
  if (index < 0 || index >= source.Count()) RaiseListIndexError(index);
  // Reports the last index asked for: with 5 items, index 3 and addCount 4, that is 6. Both checks
  // come before the first Add, so a bad range leaves the list unchanged.
  if (addCount > source.Count() - index) RaiseListIndexError(index + addCount - 1);
  for (int64_t i = index; i < index + addCount; ++i) {
    // A copy, because the source may be this list and adding to it can move its strings.
    std::string s = source[i];
    Add(s);
  }
}

// Strings have no values in between, so this throws for all arguments and leaves the list as it
// is.
void TOstrelStringList::AssignLerpRange(float, const TStringList&, const TStringList&, int64_t,
                                        int64_t, int64_t) {
  throw ELinearInterpolationImpossible("AssignLerp not possible on TOstrelStringList");
}

void TOstrelStringList::Reverse() {
  const int64_t n = Count();
  // Swapping up to the middle is enough; going on to n would undo the reversal. With an odd count
  // the middle item stays in place.
  for (int64_t i = 0; i < n / 2; ++i) Exchange(i, n - 1 - i);
}

// Follows the case setting of this list, not of the other one. Two lists with different settings
// can therefore disagree on whether they are equal, depending on which one is asked.
bool TOstrelStringList::SameItem(std::string_view a, std::string_view b) const {
  return CaseSensitive() ? a == b : SameText(a, b);
}

// Compares strings in order; attached objects play no part.
bool TOstrelStringList::Equals(const TStringList& other) const {
  if (Count() != other.Count()) return false;
  for (int64_t i = 0; i < Count(); ++i)
    if (!SameItem((*this)[i], other[i])) return false;
  return true;
}

bool TOstrelStringList::Equals(const std::vector<std::string>& other) const {
  if (Count() != static_cast<int64_t>(other.size())) return false;
  for (int64_t i = 0; i < Count(); ++i)
    if (!SameItem((*this)[i], other[static_cast<size_t>(i)])) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// TStringStringMap

const std::string& TStringStringMap::Items(std::string_view key) const {
  auto it = FItems.find(key);
  if (it == FItems.end()) throw EListError(Format("Dictionary key \"%s\" does not exist", key));
  return it->second;
}

void TStringStringMap::SetItems(const std::string& key, const std::string& value) {
  FItems.insert_or_assign(key, value);
}

// Keeps one older value under the key with "-previous" appended. Storing a, b and c in turn under
// "k" leaves "k" = c and "k-previous" = b. Storing the same value again does not touch the kept
// one.
void TStringStringMap::PutPreserve(const std::string& key, const std::string& value) {
  auto it = FItems.find(key);
  if (it != FItems.end() && it->second != value) {
    std::string old = it->second;
    FItems.insert_or_assign(key + "-previous", old);
  }
  FItems.insert_or_assign(key, value);
}

// On a missing key the caller's value keeps what it had, so a default can be set before the call.
bool TStringStringMap::TryGetValue(std::string_view key, std::string& value) const {
  auto it = FItems.find(key);
  if (it == FItems.end()) return false;
  value = it->second;
  return true;
}

bool TStringStringMap::Remove(std::string_view key) {
  auto it = FItems.find(key);
  if (it == FItems.end()) return false;
  FItems.erase(it);
  return true;
}

void TStringStringMap::Assign(const TStringStringMap& source) {
  if (&source == this) return;
  FItems = source.FItems;
}

std::unique_ptr<TStringStringMap> TStringStringMap::CreateCopy() const {
  auto result = std::make_unique<TStringStringMap>();
  result->Assign(*this);
  return result;
}

// Searches from the back, so among pairs with the same key the last one counts. The pointer leads
// into the list's own storage and must not be kept across a change to the list.
const TStringPairList::TPair* TStringPairList::Find(std::string_view key) const {
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
    if (it->first == key) return &*it;
  return nullptr;
}

const std::string& TStringPairList::Items(std::string_view key) const {
  const TPair* pair = Find(key);
  if (!pair) throw EListError(Format("Dictionary key \"%s\" does not exist", key));
  return pair->second;
}

void TStringPairList::SetItems(const std::string& key, const std::string& value) {
  // Changes the last pair with this key, the one Find reports, and leaves earlier duplicates as
  // they are. The const_cast is allowed because this method is not const, so the pair itself is
  // modifiable.
  if (const TPair* pair = Find(key)) const_cast<TPair*>(pair)->second = value;
  else FItems.emplace_back(key, value);
}

bool TStringPairList::TryGetValue(std::string_view key, std::string& value) const {
  const TPair* pair = Find(key);
  if (!pair) return false;
  value = pair->second;
  return true;
}

bool TStringPairList::Remove(std::string_view key) {
  const size_t before = FItems.size();
  // Removes all pairs with the key. Erasing just the last would bring an earlier duplicate back
  // into view.
  std::erase_if(FItems, [key](const TPair& pair) { return pair.first == key; });
  return FItems.size() != before;
}

void TStringPairList::Assign(const TStringPairList& source) {
  if (&source != this) FItems = source.FItems;
}

void StringsAddMultiline(TStringList& strings, std::string_view s) {
  // Handled apart so that an empty text still adds one item, an empty line.
  if (s.empty()) {
    strings.Add(std::string());
    return;
  }
  TStringList lines;
  lines.SetText(s);
  for (const auto& line : lines) strings.Add(line.S);
}

// ---------------------------------------------------------------------------------------------
// Characters, searching, replacing

std::string DeleteChars(std::string_view s, const TSetOfChars& chars) {
  std::string r;
  r.reserve(s.size());
  for (char c : s)
    if (!chars.Contains(c)) r += c;
  return r;
}

std::string ReplaceCharsInSet(std::string_view s, const TSetOfChars& chars, char newChar) {
  std::string r(s);
  for (char& c : r)
    if (chars.Contains(c)) c = newChar;
  return r;
}

std::string ReplaceChar(std::string_view s, char fromChar, char toChar) {
  std::string r(s);
  for (char& c : r)
    if (c == fromChar) c = toChar;
  return r;
}

void ReplaceAllInPlace(std::string& s, std::string_view fromText, std::string_view toText,
                       bool ignoreCase) {
  // An empty pattern matches everywhere without moving the position, so the loop below would never
  // end.
  if (fromText.empty()) return;
  std::string r;
  r.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (MatchAt(s, i, fromText, ignoreCase)) {
      // The inserted text goes to the result and is not searched again, so replacing "a" by "aa"
      // ends. Matches are taken from the left without overlap: "aaa" with "aa" to "b" gives "ba".
      r += toText;
      i += fromText.size();
    } else {
      r += s[i++];
    }
  }
  s = std::move(r);
}

std::string StringReplaceMany(std::string_view s, const std::vector<std::string>& patterns,
                              const std::vector<std::string>& values, bool ignoreCase) {
  if (patterns.size() != values.size())
    throw EInvalidArgument(Format("StringReplaceMany: %d patterns but %d values",
                                  static_cast<int64_t>(patterns.size()),
                                  static_cast<int64_t>(values.size())));
  std::string r;
  r.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    bool replaced = false;
    // At each position the first matching pattern in list order wins, not the longest: with "a"
    // before "ab", the latter is never used. As everything happens in one pass, the pairs a to b
    // and b to a swap the two letters.
    for (size_t p = 0; p < patterns.size(); ++p) {
      if (!patterns[p].empty() && MatchAt(s, i, patterns[p], ignoreCase)) {
        r += values[p];
        i += patterns[p].size();
        replaced = true;
        break;
      }
    }
    if (!replaced) r += s[i++];
  }
  return r;
}

// Never shortens: text that already has the length, or a negative length, comes back unchanged.
std::string PadLeft(std::string_view s, int64_t len, char c) {
  const int64_t have = static_cast<int64_t>(s.size());
  if (have >= len) return std::string(s);
  std::string r(static_cast<size_t>(len - have), c);
  r += s;
  return r;
}

std::string PadWithZeros(std::string_view s, int64_t len) { return PadLeft(s, len, '0'); }

char LoCaseAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

int64_t FindCharInSet(const TSetOfChars& chars, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (chars.Contains(s[i])) return static_cast<int64_t>(i) + 1;
  return 0;
}

int64_t FindLastCharInSet(const TSetOfChars& chars, std::string_view s) {
  for (size_t i = s.size(); i > 0; --i)
    if (chars.Contains(s[i - 1])) return static_cast<int64_t>(i);
  return 0;
}

int64_t BackPosStr(std::string_view subText, std::string_view s) {
  // Also keeps the unsigned start value below from wrapping. An empty subText matches at once
  // behind the end, giving s.size() + 1.
  if (subText.size() > s.size()) return 0;
  for (size_t start = s.size() - subText.size() + 1; start >= 1; --start)
    if (s.compare(start - 1, subText.size(), subText) == 0) return static_cast<int64_t>(start);
  return 0;
}

int64_t BackPosChar(char c, std::string_view s) {
  size_t p = s.rfind(c);
  return p == std::string_view::npos ? 0 : static_cast<int64_t>(p) + 1;
}

std::string StrFromPos(std::string_view s, int64_t position) {
  // Asks for the largest possible count and relies on Copy to stop at the end of the string.
  return Copy(s, position, std::numeric_limits<int64_t>::max());
}

std::string CopyPos(std::string_view s, int64_t startPos, int64_t endPos) {
  // The start is clamped before the length is computed, so positions before 1 add nothing. With
  // "abcdef", -2 and 3 the result is "abc"; endPos is inclusive.
  if (startPos < 1) startPos = 1;
  if (endPos < startPos) return {};
  return Copy(s, startPos, endPos - startPos + 1);
}

std::string LastChars(std::string_view s, int64_t n) {
  if (n <= 0) return {};
  if (static_cast<int64_t>(s.size()) <= n) return std::string(s);
  return std::string(s.substr(s.size() - static_cast<size_t>(n)));
}

// An empty prefix fits every string. The size test comes first, so a string shorter than the
// prefix is simply no match; HasSuffix needs it as well, to keep its subtraction from wrapping.
bool HasPrefix(std::string_view prefix, std::string_view s, bool ignoreCase) {
  return prefix.size() <= s.size() &&
         SameMaybeIgnoringCase(s.substr(0, prefix.size()), prefix, ignoreCase);
}

bool HasSuffix(std::string_view suffix, std::string_view s, bool ignoreCase) {
  return suffix.size() <= s.size() &&
         SameMaybeIgnoringCase(s.substr(s.size() - suffix.size()), suffix, ignoreCase);
}

std::string RemovePrefix(std::string_view prefix, std::string_view s, bool ignoreCase) {
  return HasPrefix(prefix, s, ignoreCase) ? std::string(s.substr(prefix.size())) : std::string(s);
}

std::string RemoveSuffix(std::string_view suffix, std::string_view s, bool ignoreCase) {
  return HasSuffix(suffix, s, ignoreCase) ? std::string(s.substr(0, s.size() - suffix.size()))
                                          : std::string(s);
}

// A position outside the string gives false instead of an error, so callers can probe next to
// either end without checking.
bool CharAtIs(std::string_view s, int64_t position, char c) {
  return position >= 1 && position <= static_cast<int64_t>(s.size()) &&
         s[static_cast<size_t>(position - 1)] == c;
}

bool CharAtInSet(std::string_view s, int64_t position, const TSetOfChars& chars) {
  return position >= 1 && position <= static_cast<int64_t>(s.size()) &&
         chars.Contains(s[static_cast<size_t>(position - 1)]);
}

std::string PrintableString(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char ch : s) {
    // Plain char may be signed, and a byte such as 195 would then be negative and be written as
    // "#-61". As unsigned it gives "#195". A tab becomes "#9".
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 32 || c > 127) {
      r += '#';
      r += IntToStr(c);
    } else {
      r += ch;
    }
  }
  return r;
}

std::string StripHashComment(std::string_view s) {
  size_t p = s.find('#');
  return std::string(p == std::string_view::npos ? s : s.substr(0, p));
}

std::string TrimEndingNewline(std::string_view s) {
  // The two-character ending is tested first, or a CR would remain. One line ending at most is
  // removed, and a lone CR at the end stays.
  if (s.size() >= 2 && s.substr(s.size() - 2) == "\r\n") return std::string(s.substr(0, s.size() - 2));
  if (!s.empty() && s.back() == '\n') return std::string(s.substr(0, s.size() - 1));
  return std::string(s);
}

std::string AppendWithSeparator(std::string_view base, std::string_view separator,
                                std::string_view addition) {
  // Only an empty base drops the separator; an empty addition still leaves it at the end.
  if (base.empty()) return std::string(addition);
  std::string r(base);
  r += separator;
  r += addition;
  return r;
}

// The pointer belongs to s and is valid as long as s lives unchanged.
const char* PCharOrNil(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// ---------------------------------------------------------------------------------------------
// Tokens, splitting, joining

std::string ReadNextToken(std::string_view s, int64_t& seekPos, const TSetOfChars& delimiters) {
  const int64_t len = static_cast<int64_t>(s.size());
  // Runs of delimiters are skipped, so a token is never empty and an empty result means the end.
  // For "ab,,c" split at commas, the first call returns "ab" and sets seekPos to 4, the second
  // returns "c" and sets it to 7, and the third returns an empty string.
  if (seekPos < 1) seekPos = 1;
  while (seekPos <= len && delimiters.Contains(s[static_cast<size_t>(seekPos - 1)])) ++seekPos;
  if (seekPos > len) return {};
  const int64_t start = seekPos;
  while (seekPos <= len && !delimiters.Contains(s[static_cast<size_t>(seekPos - 1)])) ++seekPos;
  std::string result(s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(seekPos - start)));
  // Steps over the delimiter that ended the token. At the end of the text this leaves seekPos at
  // length + 2, which the next call accepts as the end.
  ++seekPos;
  return result;
}

std::string ReadNextTokenFrom(std::string_view s, int64_t startPos, const TSetOfChars& delimiters) {
  // startPos is a by-value parameter, so the advance made by ReadNextToken is lost on purpose and
  // the caller's position stays.
  return ReadNextToken(s, startPos, delimiters);
}

std::unique_ptr<TOstrelStringList> CreateTokensList(std::string_view s,
                                                    const TSetOfChars& delimiters) {
  auto result = std::make_unique<TOstrelStringList>();
  int64_t seekPos = 1;
  for (;;) {
    std::string token = ReadNextToken(s, seekPos, delimiters);
    if (token.empty()) break;
    result->Add(token);
  }
  return result;
}

// Unlike CreateTokensList, keeps empty items: "a,,b" gives three items here and two there. An
// empty string gives one empty item.
std::unique_ptr<TOstrelStringList> SplitString(std::string_view s, char delimiter) {
  auto result = std::make_unique<TOstrelStringList>();
  size_t p = 0;
  for (;;) {
    size_t d = s.find(delimiter, p);
    if (d == std::string_view::npos) {
      result->Add(std::string(s.substr(p)));  // also the empty item after a final delimiter
      break;
    }
    result->Add(std::string(s.substr(p, d - p)));
    // May equal the length of s after a final delimiter; find and substr both accept that
    // position.
    p = d + 1;
  }
  return result;
}

// Reverses SplitString as long as no item contains the delimiter and there is at least one item.
std::string JoinStrings(const std::vector<std::string>& a, char delimiter) {
  std::string r;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i > 0) r += delimiter;
    r += a[i];
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Formatted scanning

int ScanFormattedPartial(std::string_view data, std::string_view format,
                         const std::vector<TScanArg>& args, bool ignoreCase,
                         bool relaxedWhitespace) {
  return TScanner(data, format, args, ignoreCase, relaxedWhitespace).Run();
}

void ScanFormatted(std::string_view data, std::string_view format,
                   const std::vector<TScanArg>& args, bool ignoreCase, bool relaxedWhitespace) {
  // Turns a scan that stopped early into an error by comparing the filled count with the number of
  // variables. Those already filled keep their values.
  if (ScanFormattedPartial(data, format, args, ignoreCase, relaxedWhitespace) <
      static_cast<int>(args.size()))
    throw EDeformatError(Format("Unexpected end of Data (%s) - format (%s) not fully evaluated",
                                data, format));
}

// ---------------------------------------------------------------------------------------------
// Counter patterns

std::string ReplaceCounterPattern(std::string_view namePattern, uint32_t counter,
                                  bool allowOldPercentSyntax, int& replacementsDone) {
  replacementsDone = 0;
  if (namePattern.empty()) return {};
  static constexpr std::string_view Marker = "@counter(";
  std::string r;
  // Text before `copied` is already in the result, and `search` is where the next marker is looked
  // for. With "img@counter(4).png" and 7, "img" and "0007" are appended, both move behind the
  // bracket, and ".png" follows after the loop.
  size_t copied = 0, search = 0;
  for (;;) {
    size_t at = namePattern.find(Marker, search);
    if (at == std::string_view::npos) break;
    size_t p = at + Marker.size();
    if (p < namePattern.size() && IsDigit(namePattern[p])) {
      uint64_t width = ReadDigitRun(namePattern, p);
      if (p < namePattern.size() && namePattern[p] == ')') {
        CheckCounterWidth(width, namePattern);
        r += namePattern.substr(copied, at - copied);
        r += CounterPadded(counter, width);
        ++replacementsDone;
        copied = search = p + 1;
        continue;
      }
    }
    // A marker without digits or a closing bracket is no counter. Only `search` moves on, so its
    // text is copied unchanged with the next piece.
    search = at + 1;
  }
  // The older syntax is tried only if no marker was replaced, so the two never mix in one name.
  // The result then follows FormatPercentCounter's rules, which turn "%%" into "%" even when no
  // counter is present.
  if (replacementsDone == 0 && allowOldPercentSyntax)
    return FormatPercentCounter(namePattern, counter, replacementsDone);
  r += namePattern.substr(copied);
  return r;
}

std::string ReplaceCounterPattern(std::string_view namePattern, uint32_t counter,
                                  bool allowOldPercentSyntax) {
  int ignored;
  return ReplaceCounterPattern(namePattern, counter, allowOldPercentSyntax, ignored);
}

bool HasCounterPattern(std::string_view s, bool allowOldPercentSyntax) {
  if (s.find("@counter") == std::string_view::npos) return false;
  int done = 0;
  // A trial run whose text is thrown away; just the count matters. A marker with too large a width
  // therefore throws here too, instead of giving false.
  ReplaceCounterPattern(s, 0, allowOldPercentSyntax, done);
  return done > 0;
}

// Understands "%d", a width as in "%03d", and "%%". With 7, "%03d" gives "007", and "%3d" does
// too, since padding is done with zeros in both. Other sequences are kept as written, so a stray
// percent sign in a name is no error.
std::string FormatPercentCounter(std::string_view pattern, uint32_t counter, int& replacementsDone) {
  replacementsDone = 0;
  std::string r;
  size_t i = 0;
  while (i < pattern.size()) {
    size_t pct = pattern.find('%', i);
    if (pct == std::string_view::npos) {
      r += pattern.substr(i);
      break;
    }
    r += pattern.substr(i, pct - i);
    size_t p = pct + 1;
    if (p >= pattern.size()) {
      r += '%';
      i = p;
    } else if (pattern[p] == '%') {
      // Both signs are consumed together, so "%%d" becomes the text "%d" and not a counter.
      r += '%';
      i = p + 1;
    } else if (pattern[p] == 'd') {
      r += UIntToStr(counter);
      ++replacementsDone;
      i = p + 1;
    } else if (IsDigit(pattern[p])) {
      uint64_t width = ReadDigitRun(pattern, p);
      if (p < pattern.size() && pattern[p] == 'd') {
        CheckCounterWidth(width, pattern);
        r += CounterPadded(counter, width);
        ++replacementsDone;
        i = p + 1;
      } else {
        // Not a counter: the '%', the digits and the character after them stay as written.
        size_t end = p < pattern.size() ? p + 1 : p;
        r += pattern.substr(pct, end - pct);
        // The character after the digits is passed over as well, so a '%' there starts nothing
        // new: "%5%d" stays as it is.
        i = end;
      }
    } else {
      r += pattern.substr(pct, 2);
      i = p + 1;
    }
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Numbers as text

std::string FormatIntZeroPadded(int64_t value, int64_t minLength) {
  // minLength counts the sign, which is why the negative case pads to one less. There the digits
  // come from unsigned negation, as the lowest int64_t has no positive counterpart in its own
  // type.
  if (value >= 0) return PadWithZeros(IntToStr(value), minLength);
  // The sign goes first: (-5, 4) is "-005".
  std::string digits = UIntToStr(0 - static_cast<uint64_t>(value));
  std::string result(1, '-');
  result += PadWithZeros(digits, minLength - 1);
  return result;
}

std::string FormatIntInBase(uint64_t value, int base) {
  if (base < 2 || base > 36)
    throw EInvalidArgument(Format("FormatIntInBase: base %d is not between 2 and 36", base));
  // The loop below produces no digits for zero, so it would return an empty string.
  if (value == 0) return "0";
  std::string r;
  const uint64_t b = static_cast<uint64_t>(base);
  while (value > 0) {
    int digit = static_cast<int>(value % b);
    // 55 is 'A' - 10, so digit 10 becomes 'A' and 35 becomes 'Z'. Digits arrive lowest first: 26
    // in base 16 yields "A1", which is reversed to "1A" at the end.
    r += static_cast<char>(digit < 10 ? '0' + digit : 55 + digit);
    value /= b;
  }
  return std::string(r.rbegin(), r.rend());
}

std::string FormatIntInBasePadded(uint64_t value, int base, int64_t minLength) {
  return PadWithZeros(FormatIntInBase(value, base), minLength);
}

std::string FormatIntHexPadded(uint64_t value, int64_t minLength) {
  return FormatIntInBasePadded(value, 16, minLength);
}

std::string PointerToStr(const void* p) {
  return "0x" + IntToHex(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)), 16);
}

int64_t StrHexToInt(std::string_view s) {
  bool negative = false;
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    i = 1;
  }
  // Catches an empty string as well as a sign with nothing after it.
  if (i >= s.size()) throw EConvertError("StrHexToInt found unexpected end of string: no digits");
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else throw EConvertError("Character \"" + std::string(1, c) + "\" is not a hexadecimal digit");
    // All 64 bits can be given, so "FFFFFFFFFFFFFFFF" returns -1. A "0x" prefix is not accepted,
    // because 'x' fails as a digit.
    value = value * 16 + digit;  // wraps on overflow, as unsigned arithmetic does
  }
  if (negative) value = 0 - value;
  return static_cast<int64_t>(value);
}

std::string SizeToStr(int64_t bytes) {
  const double b = static_cast<double>(bytes);
  // The unit is chosen from the exact size before rounding, so 1536 gives "1.50 KB" and 1048575,
  // one byte short of a megabyte, gives "1024.00 KB". Negative sizes fall through to a plain
  // number without a unit.
  if (bytes >= 1073741824) return FormatWithDot("%.2f", b / 1073741824.0) + " GB";
  if (bytes >= 1048576) return FormatWithDot("%.2f", b / 1048576.0) + " MB";
  if (bytes >= 1024) return FormatWithDot("%.2f", b / 1024.0) + " KB";
  if (bytes >= 0) return FormatWithDot("%d", bytes) + " bytes";
  return IntToStr(bytes);
}

}  // namespace ostrel
