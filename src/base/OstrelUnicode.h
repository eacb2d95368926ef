// UTF-8 characters: decoding and encoding single code points, counting and cutting UTF-8
// text by characters, sets of characters (the characters a font must contain) and escaping
// text to plain ASCII with numeric character references.
//
// Every decoder takes the number of bytes it may look at and never reads past them. A broken
// sequence (a continuation byte alone, a lead byte without all its continuations, the bytes
// F8..FF) counts as one character per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/OstrelSysUtils.h"
#include "base/OstrelUtils.h"

namespace ostrel {

// The byte length of the character that starts at `p`, looking at no more than `remaining`
// bytes: 0 for no text (null or no bytes); 2, 3 or 4 for a lead byte 110xxxxx, 1110xxxx or
// 11110xxx followed by all its continuation bytes (10xxxxxx); 1 for anything else.
int UTF8CharacterLength(const char* p, size_t remaining);
inline int UTF8CharacterLength(std::string_view s) { return UTF8CharacterLength(s.data(), s.size()); }

// The number of characters in the text (stepping by UTF8CharacterLength).
int64_t UTF8Length(std::string_view s);
int64_t UTF8Length(const char* p, size_t byteCount);

// The address of the character with the 0-based `index`, or null when the text has fewer
// characters (also for no text or a negative index).
const char* UTF8CharStart(const char* p, size_t byteCount, int64_t index);

// At most `count` characters from the 1-based character position `start` (a start below 1
// counts as 1); empty when start lies beyond the text or count <= 0.
std::string UTF8Copy(std::string_view s, int64_t start, int64_t count);

// The code point at `p` and its byte length, looking at no more than `remaining` bytes:
// - no text: 0, length 0;
// - a valid 2-, 3- or 4-byte sequence: its code point (surrogate values included), length 2,
//   3 or 4; an over-long form (a value below 0x80, 0x800 or 0x10000) gives 0 with that length;
// - anything else (ASCII, a continuation byte, a lead byte without its continuations, the
//   bytes F8..FF, and 4-byte forms above 0x10FFFF): the first byte's value, length 1.
uint32_t UTF8CharacterToUnicode(const char* p, size_t remaining, int& length);
inline uint32_t UTF8CharacterToUnicode(std::string_view s, int& length) {
  return UTF8CharacterToUnicode(s.data(), s.size(), length);
}

// The largest code point that encodes.
inline constexpr uint32_t MaxUnicodeCodePoint = 0x10FFFF;

// Writes the UTF-8 form of `codePoint` into `buffer`, which must have room for 4 bytes: 1 byte
// below 0x80, 2 below 0x800, 3 up to 0xFFFF (surrogate values included), 4 up to 0x10FFFF.
// Returns the count; 0 (nothing written) above 0x10FFFF.
int UnicodeToUTF8Inline(uint32_t codePoint, char* buffer);
// The same as a string; empty above 0x10FFFF.
std::string UnicodeToUTF8(uint32_t codePoint);

// A list of code points holding each one at most once, in insertion order.
class TUnicodeCharList : public TLongWordList {
  OSTREL_CLASS(TUnicodeCharList, TLongWordList)
public:
  // Appends the code point unless it is present.
  void Add(uint32_t codePoint);
  // Adds every character of the UTF-8 text in order; stops at the end of the text and at the
  // first character that decodes to 0 (an over-long form included).
  void AddString(std::string_view s);
  // Adds each member byte value of the set, in ascending order, as a code point.
  void AddSet(const TSetOfChars& chars);
  // All code points encoded as UTF-8, in list order.
  std::string ToString() const;
};

// The text with every code point below 32 or above 127 written as "&#x" + upper-case hex
// digits + ";" and '&' as "&amp;"; other characters unchanged. Decoding stops at a code
// point 0 (an over-long form, or a NUL byte).
std::string UTF8ToAsciiEntities(std::string_view s);

}  // namespace ostrel
