/*
 * Steps through UTF-8 one character at a time and builds counting, cutting, collecting and
 * escaping on that step. UTF8CharacterLength decides how many bytes form the next character; while
 * bytes remain it gives at least 1, so the loops move forward even over broken text.
 * UTF8CharacterToUnicode adds decoding on top of it, and the routines that collect or escape
 * characters stop where it returns 0. Encoding goes the other way through UnicodeToUTF8Inline.
 */
#include "base/OstrelUnicode.h"

#include <unordered_set>

namespace ostrel {

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

int UTF8CharacterLength(const char* p, size_t remaining) {
  if (p == nullptr || remaining == 0) return 0;
  const unsigned char c = static_cast<unsigned char>(p[0]);
  size_t n;
  if (c < 0xC0) return 1;
  // Each mask keeps the length prefix of the lead byte: 0xE2 & 0xF0 is 0xE0, so 0xE2 announces 3
  // bytes.
  if ((c & 0xE0) == 0xC0) n = 2;
  else if ((c & 0xF0) == 0xE0) n = 3;
  else if ((c & 0xF8) == 0xF0) n = 4;
  else return 1;
  if (remaining < n) return 1;  // truncated: the lead byte alone
  // One wrong byte makes the lead byte stand alone: E2 82 41 counts as three characters, since 82
  // and 41 are then measured on their own.
  for (size_t i = 1; i < n; ++i)
    if (!IsContinuation(static_cast<unsigned char>(p[i]))) return 1;
  return static_cast<int>(n);
}

int64_t UTF8Length(const char* p, size_t byteCount) {
  if (p == nullptr) return 0;
  int64_t count = 0;
  while (byteCount > 0) {
    size_t n = static_cast<size_t>(UTF8CharacterLength(p, byteCount));
    p += n;
    byteCount -= n;
    ++count;
  }
  return count;
}

int64_t UTF8Length(std::string_view s) { return UTF8Length(s.data(), s.size()); }

const char* UTF8CharStart(const char* p, size_t byteCount, int64_t index) {
  if (p == nullptr || index < 0) return nullptr;
  for (; index > 0; --index) {
    if (byteCount == 0) return nullptr;
    size_t n = static_cast<size_t>(UTF8CharacterLength(p, byteCount));
    p += n;
    byteCount -= n;
  }
  // The walk can end exactly behind the last character, where nothing starts: index 2 in "ab"
  // gives null.
  return byteCount == 0 ? nullptr : p;
}

std::string UTF8Copy(std::string_view s, int64_t start, int64_t count) {
  if (count <= 0) return {};
  // Raising start leaves count as it is: start -2 with count 3 still copies the first three
  // characters.
  if (start < 1) start = 1;
  const char* first = UTF8CharStart(s.data(), s.size(), start - 1);
  if (first == nullptr) return {};
  size_t remaining = s.size() - static_cast<size_t>(first - s.data());
  size_t bytes = 0;
  // Adds up whole characters, so the cut never splits a valid sequence; a count beyond the end
  // takes the rest.
  for (; count > 0 && bytes < remaining; --count)
    bytes += static_cast<size_t>(UTF8CharacterLength(first + bytes, remaining - bytes));
  return std::string(first, bytes);
}

uint32_t UTF8CharacterToUnicode(const char* p, size_t remaining, int& length) {
  length = UTF8CharacterLength(p, remaining);
  if (length == 0) return 0;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  uint32_t cp, minimum;
  switch (length) {
    case 2:
      // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
      cp = (uint32_t(b[0] & 0x1F) << 6) | (b[1] & 0x3F);
      minimum = 0x80;
      break;
    case 3:
      cp = (uint32_t(b[0] & 0x0F) << 12) | (uint32_t(b[1] & 0x3F) << 6) | (b[2] & 0x3F);
      minimum = 0x800;
      break;
    case 4:
      cp = (uint32_t(b[0] & 0x07) << 18) | (uint32_t(b[1] & 0x3F) << 12) |
           (uint32_t(b[2] & 0x3F) << 6) | (b[3] & 0x3F);
      minimum = 0x10000;
      break;
    default:
      return b[0];
  }
  // C1 81 would decode to 0x41; the result is 0 but length stays 2, so a caller can still step
  // over the form.
  if (cp < minimum) return 0;  // over-long: never decoded to the shorter character
  // F4 90 80 80 decodes to 0x110000 and lands here; its three continuation bytes are then read as
  // characters of their own.
  if (cp > MaxUnicodeCodePoint) {
    // Structurally a 4-byte form, but not a character: the lead byte alone.
    length = 1;
    return b[0];
  }
  return cp;
}

int UnicodeToUTF8Inline(uint32_t codePoint, char* buffer) {
  auto put = [&](int i, uint32_t v) { buffer[i] = static_cast<char>(static_cast<unsigned char>(v)); };
  if (codePoint < 0x80) {
    put(0, codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    put(0, 0xC0 | (codePoint >> 6));
    put(1, 0x80 | (codePoint & 0x3F));
    return 2;
  }
  // 0x20AC splits into 2, 2 and 0x2C, written as E2 82 AC.
  if (codePoint <= 0xFFFF) {
    put(0, 0xE0 | (codePoint >> 12));
    put(1, 0x80 | ((codePoint >> 6) & 0x3F));
    put(2, 0x80 | (codePoint & 0x3F));
    return 3;
  }
  if (codePoint <= MaxUnicodeCodePoint) {
    put(0, 0xF0 | (codePoint >> 18));
    put(1, 0x80 | ((codePoint >> 12) & 0x3F));
    put(2, 0x80 | ((codePoint >> 6) & 0x3F));
    put(3, 0x80 | (codePoint & 0x3F));
    return 4;
  }
  return 0;
}

std::string UnicodeToUTF8(uint32_t codePoint) {
  char buffer[4];
  int n = UnicodeToUTF8Inline(codePoint, buffer);
  return std::string(buffer, static_cast<size_t>(n));
}

void TUnicodeCharList::Add(uint32_t codePoint) {
  // IndexOf looks through the list on each call, which is why AddString keeps its own set instead
  // of calling this.
  if (IndexOf(codePoint) < 0) TLongWordList::Add(codePoint);
}

void TUnicodeCharList::AddString(std::string_view s) {
  // A local index of the items keeps a long text with many distinct characters linear.
  std::unordered_set<uint32_t> present(begin(), end());
  const char* p = s.data();
  size_t remaining = s.size();
  while (remaining > 0) {
    int length;
    uint32_t cp = UTF8CharacterToUnicode(p, remaining, length);
    if (cp == 0 || length <= 0) break;
    // insert tells whether cp is new, so the inherited Add can append without a second search.
    if (present.insert(cp).second) TLongWordList::Add(cp);
    p += length;
    remaining -= static_cast<size_t>(length);
  }
}

void TUnicodeCharList::AddSet(const TSetOfChars& chars) {
  // Values from 128 up become the code points 0x80..0xFF, which ToString writes as two bytes each.
  for (unsigned b = 0; b < 256; ++b)
    if (chars.Contains(static_cast<unsigned char>(b))) Add(b);
}

std::string TUnicodeCharList::ToString() const {
  std::string r;
  for (uint32_t cp : *this) r += UnicodeToUTF8(cp);
  return r;
}

std::string UTF8ToAsciiEntities(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  const char* p = s.data();
  size_t remaining = s.size();
  while (remaining > 0) {
    int length;
    uint32_t cp = UTF8CharacterToUnicode(p, remaining, length);
    if (cp == 0 || length <= 0) break;
    if (cp == '&') {
      r += "&amp;";
    } else if (cp < 32 || cp > 127) {
      r += "&#x";
      // One digit is the minimum, so a line feed becomes "&#xA;". A broken byte FF decodes to its
      // own value and becomes "&#xFF;".
      r += IntToHex(cp, 1);
      r += ';';
    } else {
      r += static_cast<char>(cp);
    }
    p += length;
    remaining -= static_cast<size_t>(length);
  }
  return r;
}

}  // namespace ostrel
