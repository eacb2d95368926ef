// The engine's routines over 8-bit (UTF-8) strings: the case-sensitive string list and the
// string map, searching, replacing and padding, character-set tests, a tokenizer, splitting
// and joining, a format-driven scanner, counter patterns for numbered file names, numbers as
// text in any base, hexadecimal parsing and byte sizes as text.
//
// Positions in this interface are 1-based; 0 means "not found". Character sets are sets of
// bytes. Comparisons are byte-wise, with ASCII case rules where case is ignored.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelUtils.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// String list and string map

// The engine's string list: the class library's string list with case sensitivity turned on
// (sorting, searching and comparing inside the list are case-sensitive unless the caller
// switches it off), plus bulk additions, reversing and list equality.
class TOstrelStringList : public TStringList {
  OSTREL_CLASS(TOstrelStringList, TStringList)
public:
  TOstrelStringList();

  using TStringList::Count;
  // A larger count appends empty strings; a smaller one deletes items from the end one by
  // one (freeing their objects when the list owns them). Raises EListError for a negative count.
  void SetCount(int64_t value);

  // Appends every string of the array in order.
  void AddRange(const std::vector<std::string>& a);
  void AddArray(const std::vector<std::string>& a) { AddRange(a); }
  // Appends all strings of another list with their objects. A list that owns its objects
  // takes the strings only (it never frees objects it did not get). `source` may be this list.
  void AddRange(const TStringList& source) { AddList(source); }
  void AddList(const TStringList& source);
  // Clears, then appends the array.
  void AssignArray(const std::vector<std::string>& a);
  void Assign(const std::vector<std::string>& a) { AssignArray(a); }
  // Clears, then appends the other list's strings with their objects (as AddList).
  void Assign(const TStringList& source);
  // Appends `addCount` strings of `source` starting at its item `index`. Raises EListError
  // when the range does not lie inside `source`.
  void AddSubRange(const TStringList& source, int64_t index, int64_t addCount);
  // Strings do not interpolate: always raises ELinearInterpolationImpossible
  // "AssignLerp not possible on TOstrelStringList".
  void AssignLerpRange(float fraction, const TStringList& v1, const TStringList& v2,
                       int64_t index1, int64_t index2, int64_t count);
  // Reverses the order of the items (an empty list stays empty).
  void Reverse();
  // True when `other` has the same count and every pair of items compares equal under this
  // list's rule: exact when case-sensitive, ignoring ASCII case otherwise.
  bool Equals(const TStringList& other) const;
  bool Equals(const std::vector<std::string>& other) const;
  // Same count and byte-for-byte equal strings, whatever the case sensitivity.
  bool PerfectlyEquals(const TStringList& other) const { return TStringList::Equals(other); }

  // Item i, read and write (EListError when out of range).
  const std::string& L(int64_t i) const { return (*this)[i]; }
  void SetL(int64_t i, const std::string& s) { SetStrings(i, s); }

private:
  bool SameItem(std::string_view a, std::string_view b) const;
};

// A map from string to string with exact (case-sensitive) keys. Iteration is in key order.
class TStringStringMap : public TObject {
  OSTREL_CLASS(TStringStringMap, TObject)
public:
  using TMap = std::map<std::string, std::string, std::less<>>;

  TStringStringMap() = default;

  int64_t Count() const { return static_cast<int64_t>(FItems.size()); }
  // The value of `key`. Raises EListError "Dictionary key \"KEY\" does not exist" when absent.
  const std::string& Items(std::string_view key) const;
  // Adds the pair or replaces the value of an existing key.
  void SetItems(const std::string& key, const std::string& value);
  // Sets `key` to `value`; when the key held a different value before, that old value is
  // first stored under key + "-previous".
  void PutPreserve(const std::string& key, const std::string& value);
  bool ContainsKey(std::string_view key) const { return FItems.find(key) != FItems.end(); }
  // True and the value when the key is present; false (value untouched) otherwise.
  bool TryGetValue(std::string_view key, std::string& value) const;
  // Removes the key when present; returns whether it was.
  bool Remove(std::string_view key);
  void Clear() { FItems.clear(); }
  // Clears, then copies every pair of `source`.
  void Assign(const TStringStringMap& source);
  // A new map holding the same pairs, owned by the caller.
  std::unique_ptr<TStringStringMap> CreateCopy() const;

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  TMap FItems;
};

// Pairs of texts (a name and its value) in the order they were added; a name may occur more
// than once (the META statements of an X3D file). Lookups by name answer the value of its last
// pair; iteration gives every pair in order.
class TStringPairList : public TObject {
  OSTREL_CLASS(TStringPairList, TObject)
public:
  using TPair = std::pair<std::string, std::string>;

  TStringPairList() = default;

  // The number of pairs (each repeated name counted).
  int64_t Count() const { return static_cast<int64_t>(FItems.size()); }
  // Appends a pair, also when the name is present.
  void Add(std::string key, std::string value) { FItems.emplace_back(std::move(key), std::move(value)); }
  // The value of the last pair named `key`. Raises EListError "Dictionary key \"KEY\" does not
  // exist" when there is none.
  const std::string& Items(std::string_view key) const;
  // Gives the last pair named `key` the value; appends a pair when there is none.
  void SetItems(const std::string& key, const std::string& value);
  bool ContainsKey(std::string_view key) const { return Find(key) != nullptr; }
  // True and the value of the last pair named `key`; false (value untouched) when none.
  bool TryGetValue(std::string_view key, std::string& value) const;
  // Removes every pair named `key`; returns whether there was one.
  bool Remove(std::string_view key);
  void Clear() { FItems.clear(); }
  // Clears, then copies every pair of `source`, in order.
  void Assign(const TStringPairList& source);

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  const TPair* Find(std::string_view key) const;
  std::vector<TPair> FItems;
};

// Adds the lines of `s` (split at CR LF, LF or CR) as items; an empty `s` adds one empty item.
void StringsAddMultiline(TStringList& strings, std::string_view s);

// ---------------------------------------------------------------------------------------------
// Characters, searching, replacing

// `s` without every character that is in `chars`.
std::string DeleteChars(std::string_view s, const TSetOfChars& chars);
// Every character of `s` that is in `chars` replaced by `newChar`.
std::string ReplaceCharsInSet(std::string_view s, const TSetOfChars& chars, char newChar);
// Every `fromChar` replaced by `toChar`.
std::string ReplaceChar(std::string_view s, char fromChar, char toChar);
// Replaces every occurrence of `fromText` in `s` by `toText`, left to right, optionally
// ignoring ASCII case. An empty `fromText` leaves `s` unchanged.
void ReplaceAllInPlace(std::string& s, std::string_view fromText, std::string_view toText,
                       bool ignoreCase);
// Replaces several patterns at once: scanning left to right, at each position the first
// pattern that matches (in array order) is replaced by its value and the scan continues
// behind it; replaced text is not scanned again. Empty patterns never match. Raises
// EInvalidArgument when the arrays differ in length.
std::string StringReplaceMany(std::string_view s, const std::vector<std::string>& patterns,
                              const std::vector<std::string>& values, bool ignoreCase);

// `s` prefixed with copies of `c` up to the length `len`; unchanged when not shorter.
std::string PadLeft(std::string_view s, int64_t len, char c);
// PadLeft with '0'.
std::string PadWithZeros(std::string_view s, int64_t len);
// 'A'..'Z' lowered; every other byte unchanged.
char LoCaseAscii(char c);

// Position of the first character of `s` that is in `chars`, 0 when none.
int64_t FindCharInSet(const TSetOfChars& chars, std::string_view s);
// Position of the last such character, 0 when none.
int64_t FindLastCharInSet(const TSetOfChars& chars, std::string_view s);
// Position of the last occurrence of `subText` (exact comparison), 0 when none. An empty
// `subText` gives Length(s) + 1.
int64_t BackPosStr(std::string_view subText, std::string_view s);
// Position of the last `c`, 0 when none.
int64_t BackPosChar(char c, std::string_view s);
// The rest of `s` from `position` (from the start when position < 1).
std::string StrFromPos(std::string_view s, int64_t position);
// The characters startPos .. endPos, both included (clamped to `s`).
std::string CopyPos(std::string_view s, int64_t startPos, int64_t endPos);
// The last `n` characters, or `s` when it is shorter.
std::string LastChars(std::string_view s, int64_t n);
// Whether `s` begins (ends) with `prefix` (`suffix`), ignoring ASCII case when asked.
bool HasPrefix(std::string_view prefix, std::string_view s, bool ignoreCase);
bool HasSuffix(std::string_view suffix, std::string_view s, bool ignoreCase);
// `s` without the prefix (suffix) when it has it, else `s`.
std::string RemovePrefix(std::string_view prefix, std::string_view s, bool ignoreCase);
std::string RemoveSuffix(std::string_view suffix, std::string_view s, bool ignoreCase);
// True when 1 <= position <= Length(s) and the character there is `c` (is in `chars`).
bool CharAtIs(std::string_view s, int64_t position, char c);
bool CharAtInSet(std::string_view s, int64_t position, const TSetOfChars& chars);
// `s` with every byte below 32 or above 127 written as '#' and its decimal code ("#9").
std::string PrintableString(std::string_view s);
// The text before the first '#', or `s` when there is none.
std::string StripHashComment(std::string_view s);
// `s` without one trailing CR LF, else without one trailing LF, else unchanged.
std::string TrimEndingNewline(std::string_view s);
// `addition` when `base` is empty, else base + separator + addition.
std::string AppendWithSeparator(std::string_view base, std::string_view separator,
                                std::string_view addition);
// Null for an empty string, else its characters (valid while `s` is unchanged).
const char* PCharOrNil(const std::string& s);

// ---------------------------------------------------------------------------------------------
// Tokens, splitting, joining

// The next token of `s` at or after `seekPos` (1-based): delimiters are skipped, the token
// runs up to the next delimiter or the end, and seekPos is left behind the delimiter that
// ended it (two past the end when the token ended the text). The empty result means "no
// more tokens". A seekPos below 1 starts at 1.
std::string ReadNextToken(std::string_view s, int64_t& seekPos, const TSetOfChars& delimiters);
// The same from `startPos`, which the caller does not get back.
std::string ReadNextTokenFrom(std::string_view s, int64_t startPos, const TSetOfChars& delimiters);
// All tokens of `s`, in a new list owned by the caller (empty for a text of delimiters only).
std::unique_ptr<TOstrelStringList> CreateTokensList(std::string_view s,
                                                    const TSetOfChars& delimiters);
// The stretches of `s` between single `delimiter` characters, empty ones kept: "a,,b" gives
// a, "", b; "" gives one empty item; a trailing delimiter gives an empty last item.
std::unique_ptr<TOstrelStringList> SplitString(std::string_view s, char delimiter);
// The strings joined with `delimiter` between them; "" for an empty array.
std::string JoinStrings(const std::vector<std::string>& a, char delimiter);

// ---------------------------------------------------------------------------------------------
// Formatted scanning

// One variable that the scanner fills: an int32_t or uint32_t for the integer specifiers
// (%d, %.integer., %.cardinal.), a double or float for the float specifiers (%f, %.double.,
// %.extended., %.single.), a string for %s. The value is range-checked for the variable's
// own type and stored in it.
class TScanArg {
public:
  enum class TKind { Int32, UInt32, Single, Double, String };
  TScanArg(int32_t* p) : FKind(TKind::Int32), FPtr(p) {}
  TScanArg(uint32_t* p) : FKind(TKind::UInt32), FPtr(p) {}
  TScanArg(float* p) : FKind(TKind::Single), FPtr(p) {}
  TScanArg(double* p) : FKind(TKind::Double), FPtr(p) {}
  TScanArg(std::string* p) : FKind(TKind::String), FPtr(p) {}
  TKind Kind() const { return FKind; }
  void* Ptr() const { return FPtr; }

private:
  TKind FKind;
  void* FPtr;
};

// Reads `data` as described by `format` and fills `args` in order, one per value specifier;
// returns the number filled. Format: literal characters must match (ASCII case ignored with
// ignoreCase); "%d" an integer, "%f" a float, "%s" a word up to the next whitespace,
// "%.single." "%.double." "%.extended." "%.integer." "%.cardinal." typed values, "%%" a
// percent sign. With relaxedWhitespace, leading and trailing whitespace of the data is
// skipped and a whitespace run in the format matches a non-empty whitespace run in the data.
// When the data ends early the scan stops without error (a pending "%s" gets "").
// Raises EDeformatError with a message naming the data and the format on a mismatch, a bad
// specifier, data left over, a missing or wrongly typed variable; EConvertError when a number
// does not convert. Variables filled before an error keep their values.
int ScanFormattedPartial(std::string_view data, std::string_view format,
                         const std::vector<TScanArg>& args, bool ignoreCase,
                         bool relaxedWhitespace);
// ScanFormattedPartial that also raises EDeformatError "Unexpected end of Data (DATA) -
// format (FORMAT) not fully evaluated" when fewer than all of `args` were filled.
void ScanFormatted(std::string_view data, std::string_view format,
                   const std::vector<TScanArg>& args, bool ignoreCase, bool relaxedWhitespace);

// ---------------------------------------------------------------------------------------------
// Counter patterns

// The widest zero padding a counter pattern may ask for.
inline constexpr int MaxCounterPatternWidth = 255;

// Replaces every "@counter(N)" in `namePattern` (N a run of digits) by `counter` zero-padded
// to N digits (never cut). When nothing was replaced and allowOldPercentSyntax, the result is
// FormatPercentCounter of the pattern instead. `replacementsDone` receives the number of
// replacements (0 for an empty pattern). Raises EConvertError naming the pattern when a width
// exceeds MaxCounterPatternWidth.
std::string ReplaceCounterPattern(std::string_view namePattern, uint32_t counter,
                                  bool allowOldPercentSyntax, int& replacementsDone);
std::string ReplaceCounterPattern(std::string_view namePattern, uint32_t counter,
                                  bool allowOldPercentSyntax);
// True when `s` contains "@counter" and ReplaceCounterPattern(s, 0, ...) replaces something.
bool HasCounterPattern(std::string_view s, bool allowOldPercentSyntax);
// The old percent syntax: "%d" is the counter, "%Nd" the counter zero-padded to N digits
// (each counted in `replacementsDone`), "%%" a percent sign; any other '%' sequence (and a
// '%' at the end) is copied unchanged. Raises EConvertError naming the pattern when a width
// exceeds MaxCounterPatternWidth.
std::string FormatPercentCounter(std::string_view pattern, uint32_t counter, int& replacementsDone);

// ---------------------------------------------------------------------------------------------
// Numbers as text

// '0' + d.
inline char DigitToChar(int d) { return static_cast<char>('0' + d); }
// c - '0' (not checked).
inline int CharToDigit(char c) { return static_cast<unsigned char>(c) - '0'; }
// The decimal text of `value` zero-padded to at least `minLength` characters, the sign
// first: (-5, 4) gives "-005".
std::string FormatIntZeroPadded(int64_t value, int64_t minLength);
// `value` written in `base` (2..36) with digits '0'..'9', 'A'..'Z'; "0" for 0. Raises
// EInvalidArgument for another base.
std::string FormatIntInBase(uint64_t value, int base);
// FormatIntInBase zero-padded to `minLength`.
std::string FormatIntInBasePadded(uint64_t value, int base, int64_t minLength);
// Base 16, zero-padded to `minLength`.
std::string FormatIntHexPadded(uint64_t value, int64_t minLength);
// "0x" followed by the address in 16 upper-case hexadecimal digits.
std::string PointerToStr(const void* p);
// A signed 64-bit integer from hexadecimal digits (either case) with an optional leading
// '-' or '+'; wraps on overflow. Raises EConvertError "StrHexToInt found unexpected end of
// string: no digits" or "Character \"C\" is not a hexadecimal digit".
int64_t StrHexToInt(std::string_view s);
// A byte count as text: "1.50 KB", "2.00 MB", "1.25 GB" (two decimals, '.'), "1023 bytes";
// a negative count as its decimal text alone.
std::string SizeToStr(int64_t bytes);

}  // namespace ostrel
