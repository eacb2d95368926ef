// The document model of OstrelXMLUtils.h over pugixml. Nothing else in the engine includes
// pugixml: another build puts the same interface over another XML library.
//
// pugixml neither reads a document type's declarations nor knows other entities than the
// predefined ones (it leaves "&name;" in the text). So before parsing, the text is searched for
// references to other entities ('&' followed by a name and ';', a quick scan). A document without
// them (the usual case) is parsed in place at once. Otherwise the references in its content and
// attribute values are replaced, as XML says, by the replacement text of the general entities
// that its internal subset declares (character references in an entity's value taken at
// declaration, references inside it expanded where it is used, markup in it parsed), into a new
// text that pugixml then parses; errors are placed back where the reference stands. A reference
// to an entity that is not declared, external or unparsed raises EXMLReadError naming it, and so
// does an expansion beyond the bounds the header states.
#include <iconv.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "base/OstrelSysUtils.h"
#include "base/OstrelThreads.h"
#include "base/OstrelUtils.h"
#include "files/OstrelXMLDomInternal.h"
#include "files/OstrelXMLUtils.h"

namespace ostrel {

namespace {

struct TFreeText {
  void operator()(char* text) const { std::free(text); }
};
// The memory of a text read to be parsed in place.
using TTextBuffer = std::unique_ptr<char[], TFreeText>;

// From this size a text's memory is filled by a few threads at once. It keeps the system's
// small pages: huge pages fault in faster only while the system still holds them from a
// recent use; fresh ones (on a virtual machine, memory its host has taken back) cost several
// times what small pages do, so a large text's reading would take a different time each run.
constexpr size_t LargeTextSize = 16 << 20;
constexpr unsigned MaxThreads = 8;
// The system's small page, the unit in which the threads share a large text.
constexpr size_t SmallPageSize = 4096;

// How many threads one parallel step over a text uses (at most MaxThreads, as many as the
// processors this thread may run on). Asked once per step: its parts are cut for that count.
unsigned ThreadsCount() { return std::min(UsableProcessorsCount(), MaxThreads); }

// The i-th of `parts` parts of [0, size), a whole number of `unit`s except the last.
inline size_t PartStart(size_t size, unsigned i, unsigned parts, size_t unit) {
  return i >= parts ? size : std::min(size, size / unit * i / parts * unit);
}

// Writes one byte of every page of [begin, end) so that the kernel supplies them now, a few
// threads at once: filling fresh memory from one thread spends most of its time in page
// faults.
void TouchPages(char* begin, char* end) {
  const size_t size = static_cast<size_t>(end - begin);
  const unsigned threads = ThreadsCount();
  RunInParallel(threads, [&](unsigned i) {
    volatile char* const stop = begin + PartStart(size, i + 1, threads, SmallPageSize);
    for (volatile char* p = begin + PartStart(size, i, threads, SmallPageSize); p < stop; p += SmallPageSize) *p = 0;
  });
}

// Copies `size` bytes to `to` (room a text that large takes, not touched yet), a few threads
// at once.
void CopyInParallel(char* to, const char* from, size_t size) {
  const unsigned threads = ThreadsCount();
  RunInParallel(threads, [&](unsigned i) {
    const size_t start = PartStart(size, i, threads, SmallPageSize), end = PartStart(size, i + 1, threads, SmallPageSize);
    std::memcpy(to + start, from + start, end - start);
  });
}

// Room for `size` bytes of text and the terminating zero, uninitialized; a large text's pages
// touched unless `filledInParallel` (its filling then touches them). The memory is the heap's
// as it comes (a text as large as one read before takes that one's room again).
TTextBuffer AllocateText(size_t size, bool filledInParallel = false) {
  if (size == SIZE_MAX) throw std::bad_alloc();
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (!text) throw std::bad_alloc();
  if (size + 1 >= LargeTextSize && !filledInParallel) TouchPages(text, text + size + 1);
  return TTextBuffer(text);
}

}  // namespace

struct TDOMDocument::TImpl {
  pugi::xml_document Doc;
  // The parsed text: pugixml parses in place and its nodes point into it (one of the two).
  TTextBuffer Buffer;
  size_t BufferSize = 0;
  std::string Text;
  // An element, last child of the document node and never shown, that holds the nodes out of
  // the tree (pugixml moves nodes only within one document). Made on first use.
  pugi::xml_node Detached;

  void Reset() {
    Doc.reset();
    Buffer.reset();
    BufferSize = 0;
    Text = std::string();
    Detached = pugi::xml_node();
  }
  pugi::xml_node DetachedNodes() {
    if (!Detached) Detached = Doc.append_child(pugi::node_element);
    if (!Detached) throw std::bad_alloc();
    return Detached;
  }
  // The text parsed in place with the zero after it (pugixml parses a text in another
  // encoding into a copy of its own, which this does not hold).
  std::string_view ParsedText() const {
    return Buffer ? std::string_view(Buffer.get(), BufferSize + 1) : std::string_view(Text.c_str(), Text.size() + 1);
  }
};

namespace {

constexpr unsigned ParseFlags = pugi::parse_cdata | pugi::parse_escapes |
                                pugi::parse_wconv_attribute | pugi::parse_eol |
                                pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype |
                                pugi::parse_ws_pcdata_single;
constexpr unsigned FormatFlags = pugi::format_indent | pugi::format_no_declaration;
constexpr const char* Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

inline pugi::xml_node N(void* handle) {
  return pugi::xml_node(static_cast<pugi::xml_node_struct*>(handle));
}
inline pugi::xml_attribute A(void* handle) {
  return pugi::xml_attribute(static_cast<pugi::xml_attribute_struct*>(handle));
}
inline TDOMNode H(TDOMDocument* d, const pugi::xml_node& n) {
  return TDOMNode::FromHandles(d, n.internal_object());
}
inline TDOMNode H(TDOMDocument* d, const pugi::xml_node& e, const pugi::xml_attribute& a) {
  return a ? TDOMNode::FromHandles(d, e.internal_object(), a.internal_object()) : TDOMNode();
}
inline pugi::xml_node DetachedOf(const TDOMNode& n) { return n.OwnerDocument()->Impl().Detached; }

// A node in the tree the interface shows: not the holder of detached nodes.
inline TDOMNode Shown(const TDOMNode& from, const pugi::xml_node& n) {
  return n && n != DetachedOf(from) ? H(from.OwnerDocument(), n) : TDOMNode();
}

// A name holding a zero byte names no attribute (pugixml would see a shorter name).
inline pugi::xml_attribute FindAttribute(void* node, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return pugi::xml_attribute();
  return N(node).attribute(std::string(name).c_str());
}

class TStringWriter : public pugi::xml_writer {
public:
  explicit TStringWriter(std::string& s) : FString(s) {}
  void write(const void* data, size_t size) override {
    FString.append(static_cast<const char*>(data), size);
  }

private:
  std::string& FString;
};

// Line and column (1-based, bytes) of `offset` in `data`.
void LineColumn(std::string_view data, size_t offset, int64_t& line, int64_t& column) {
  offset = std::min(offset, data.size());
  line = 1 + std::count(data.begin(), data.begin() + static_cast<ptrdiff_t>(offset), '\n');
  size_t lastBreak = data.rfind('\n', offset == 0 ? 0 : offset - 1);
  column = static_cast<int64_t>(lastBreak == std::string_view::npos || offset == 0
                                    ? offset + 1
                                    : offset - lastBreak);
}

[[noreturn]] void RaiseAt(std::string_view text, size_t offset, std::string_view reason) {
  int64_t line, column;
  LineColumn(text, offset, line, column);
  xml_dom::RaiseParseError(line, column, reason);
}

// --- Wide encodings --------------------------------------------------------------------------

// The iconv name of a UTF-16 or UTF-32 text (by its byte-order mark or its first '<', as
// pugixml tells them), with the size of the mark; null for the byte encodings.
const char* WideEncoding(std::string_view t, size_t& bom) {
  bom = 0;
  if (t.size() < 4) return nullptr;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) return bom = 4, "UTF-32BE";
  if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) return bom = 4, "UTF-32LE";
  if (b(0) == 0xFE && b(1) == 0xFF) return bom = 2, "UTF-16BE";
  if (b(0) == 0xFF && b(1) == 0xFE) return bom = 2, "UTF-16LE";
  if (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == '<') return "UTF-32BE";
  if (b(0) == '<' && b(1) == 0 && b(2) == 0 && b(3) == 0) return "UTF-32LE";
  if (b(0) == 0 && b(1) == '<') return "UTF-16BE";
  if (b(0) == '<' && b(1) == 0) return "UTF-16LE";
  return nullptr;
}

std::string WideToUtf8(std::string_view text, const char* encoding) {
  iconv_t cd = iconv_open("UTF-8", encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw EXMLReadError(Format("Cannot convert %s text", encoding));
  std::string out(text.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size(), outUsed = 0;
  while (inLeft > 0) {
    char* o = out.data() + outUsed;
    size_t outLeft = out.size() - outUsed;
    const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    outUsed = out.size() - outLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    iconv_close(cd);
    int64_t line, column;
    LineColumn(std::string_view(out.data(), outUsed), outUsed, line, column);
    xml_dom::RaiseParseError(line, column, Format("The text is not valid %s", encoding));
  }
  iconv_close(cd);
  out.resize(outUsed);
  return out;
}

// --- Entities --------------------------------------------------------------------------------

constexpr size_t MaxEntityDepth = 40;
constexpr size_t EntityExpansionAllowance = 1024 * 1024;
constexpr size_t EntityExpansionFactor = 10;

struct TEntity {
  // The replacement text: the declared value with its character references resolved (those of
  // characters beyond ASCII kept as hexadecimal references) and its line ends made LF.
  std::string Value;
  bool External = false;
  bool Unparsed = false;
};
using TEntities = std::unordered_map<std::string, TEntity>;

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
inline bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
// The name at `at`, "" when none starts there.
std::string_view NameAt(std::string_view s, size_t at) {
  size_t e = at;
  if (e < s.size() && IsNameStart(static_cast<unsigned char>(s[e])))
    while (++e < s.size() && IsNameChar(static_cast<unsigned char>(s[e]))) {
    }
  return s.substr(at, e - at);
}
inline bool IsPredefined(std::string_view n) {
  switch (n.empty() ? '\0' : n[0]) {
    case 'l': return n == "lt";
    case 'g': return n == "gt";
    case 'a': return n == "amp" || n == "apos";
    case 'q': return n == "quot";
    default: return false;
  }
}

// True when `s` holds a reference ("&name;") to an entity other than the predefined ones.
bool HasEntityReference(std::string_view s) {
  for (size_t at = s.find('&'); at != std::string_view::npos; at = s.find('&', at + 1)) {
    const std::string_view rest = s.substr(at + 1, 5);
    if (rest.starts_with('#') || rest.starts_with("amp;") || rest.starts_with("lt;") ||
        rest.starts_with("gt;") || rest.starts_with("quot;") || rest.starts_with("apos;"))
      continue;
    std::string_view name = NameAt(s, at + 1);
    if (!name.empty() && at + 1 + name.size() < s.size() && s[at + 1 + name.size()] == ';' &&
        !IsPredefined(name))
      return true;
  }
  return false;
}

// The code point of the character reference "&#...;" that starts at `at`, with its end; -1
// when it is not one.
int64_t CharacterReference(std::string_view s, size_t at, size_t& end) {
  size_t i = at + 2;
  const bool hex = i < s.size() && s[i] == 'x';
  if (hex) ++i;
  int64_t cp = 0;
  const size_t digits = i;
  for (; i < s.size() && s[i] != ';'; ++i) {
    const char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    if (d < 0) return -1;
    cp = cp * (hex ? 16 : 10) + d;
    if (cp > 0x10FFFF) return -1;
  }
  if (i == digits || i >= s.size()) return -1;
  end = i + 1;
  const bool valid = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                     (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
  return valid ? cp : -1;
}

// Reads the prolog and the internal subset of the document type: the general entities it
// declares, and where the content after it starts.
class TDeclarations {
public:
  explicit TDeclarations(std::string_view text) : FText(text) {}

  TEntities Entities;
  size_t ContentStart = 0;

  void Read() {
    size_t p = FText.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (;;) {
      while (p < FText.size() && IsSpace(FText[p])) ++p;
      if (Starts(p, "<?")) p = After(p, "?>");
      else if (Starts(p, "<!--")) p = After(p, "-->");
      else break;
    }
    ContentStart = p;
    if (!Starts(p, "<!DOCTYPE")) return;
    p += 9;
    // The name and the external identifier, up to the internal subset or the end.
    while (p < FText.size() && FText[p] != '[' && FText[p] != '>') p = Skip(FText, p);
    if (p < FText.size() && FText[p] == '[') p = Subset(FText, p + 1, true, 0);
    while (p < FText.size() && FText[p] != '>') ++p;
    ContentStart = std::min(p + 1, FText.size());
  }

private:
  bool Starts(size_t p, std::string_view what) const { return FText.substr(p, what.size()) == what; }
  size_t After(size_t p, std::string_view end) const {
    size_t e = FText.find(end, p);
    return e == std::string_view::npos ? FText.size() : e + end.size();
  }
  // One step over `s` at `p`: a whole quoted literal, or one character.
  static size_t Skip(std::string_view s, size_t p) {
    if (s[p] == '"' || s[p] == '\'') {
      size_t e = s.find(s[p], p + 1);
      return e == std::string_view::npos ? s.size() : e + 1;
    }
    return p + 1;
  }
  // The offset in the document of position `p` of `s` (`s` is the document's text, or the
  // value of a parameter entity, whose errors stand at the reference to it).
  size_t Where(std::string_view s, size_t p) const {
    return s.data() >= FText.data() && s.data() <= FText.data() + FText.size()
               ? static_cast<size_t>(s.data() - FText.data()) + p
               : FPEReference;
  }

  // Reads declarations from `p` to the end of the subset ("]", in the document's text) or of
  // `s`; returns where it stopped.
  size_t Subset(std::string_view s, size_t p, bool inDocument, size_t depth) {
    while (p < s.size()) {
      const char c = s[p];
      if (IsSpace(c)) {
        ++p;
      } else if (c == ']' && inDocument) {
        return p + 1;
      } else if (s.substr(p, 4) == "<!--") {
        size_t e = s.find("-->", p + 4);
        p = e == std::string_view::npos ? s.size() : e + 3;
      } else if (s.substr(p, 2) == "<?") {
        size_t e = s.find("?>", p + 2);
        p = e == std::string_view::npos ? s.size() : e + 2;
      } else if (s.substr(p, 8) == "<!ENTITY" && p + 8 < s.size() && IsSpace(s[p + 8])) {
        p = Entity(s, p + 8);
      } else if (s.substr(p, 2) == "<!") {
        p += 2;
        while (p < s.size() && s[p] != '>') p = Skip(s, p);
        ++p;
      } else if (c == '%') {
        p = ParameterReference(s, p, depth);
      } else {
        // Not a declaration: later ones are not trusted (the parser judges the rest).
        FStopped = true;
        ++p;
      }
    }
    return p;
  }

  // A parameter-entity reference between declarations: an internal one's declarations are
  // read; after one that is not read (external, undeclared) no declaration counts any more,
  // as XML asks of a processor that does not read it.
  size_t ParameterReference(std::string_view s, size_t p, size_t depth) {
    std::string_view name = NameAt(s, p + 1);
    const size_t end = p + 1 + name.size();
    if (name.empty() || end >= s.size() || s[end] != ';') {
      FStopped = true;
      return p + 1;
    }
    auto it = FParameters.find(std::string(name));
    if (FStopped || it == FParameters.end() || it->second.External) {
      FStopped = true;
      return end + 1;
    }
    if (depth == 0) FPEReference = Where(s, p);
    if (depth + 1 >= MaxEntityDepth ||
        std::find(FActiveParameters.begin(), FActiveParameters.end(), it->first) != FActiveParameters.end())
      RaiseAt(FText, FPEReference, Format("Parameter entity \"%s\" refers to itself or nests too deeply", name));
    FActiveParameters.push_back(it->first);
    const std::string value = it->second.Value;
    Subset(value, 0, false, depth + 1);
    FActiveParameters.pop_back();
    return end + 1;
  }

  // The declaration after "<!ENTITY"; returns the position after it.
  size_t Entity(std::string_view s, size_t p) {
    const size_t start = p - 8;
    while (p < s.size() && IsSpace(s[p])) ++p;
    bool parameter = false;
    if (p < s.size() && s[p] == '%') {
      parameter = true;
      ++p;
      while (p < s.size() && IsSpace(s[p])) ++p;
    }
    std::string name(NameAt(s, p));
    p += name.size();
    while (p < s.size() && IsSpace(s[p])) ++p;
    TEntity entity;
    bool valid = !name.empty() && p < s.size();
    if (valid && (s[p] == '"' || s[p] == '\'')) {
      const size_t close = s.find(s[p], p + 1);
      valid = close != std::string_view::npos;
      if (valid) entity.Value = Value(s, p + 1, close, start);
      p = valid ? close + 1 : s.size();
    } else if (valid) {
      // SYSTEM "uri", PUBLIC "id" "uri", perhaps NDATA name.
      entity.External = true;
      while (p < s.size() && s[p] != '>') {
        if (s.substr(p, 5) == "NDATA") entity.Unparsed = true;
        p = Skip(s, p);
      }
    }
    while (p < s.size() && s[p] != '>') p = Skip(s, p);
    if (valid && !FStopped && !(IsPredefined(name) && !parameter)) {
      TEntities& map = parameter ? FParameters : Entities;
      map.emplace(std::move(name), std::move(entity));  // the first declaration binds
    }
    return std::min(p + 1, s.size());
  }

  // The replacement text of the literal s[from, to).
  std::string Value(std::string_view s, size_t from, size_t to, size_t declaration) {
    std::string v;
    v.reserve(to - from);
    for (size_t i = from; i < to;) {
      const char c = s[i];
      if (c == '&' && i + 1 < to && s[i + 1] == '#') {
        size_t end = 0;
        const int64_t cp = CharacterReference(s.substr(0, to), i, end);
        if (cp < 0) RaiseAt(FText, Where(s, i), "Invalid character reference in an entity value");
        if (cp < 0x80) v += static_cast<char>(cp);
        else v += Format("&#x%x;", cp);
        i = end;
      } else if (c == '%') {
        RaiseAt(FText, Where(s, declaration),
                "A parameter-entity reference cannot stand inside a declaration of the internal subset");
      } else if (c == '\r') {
        v += '\n';
        i += i + 1 < to && s[i + 1] == '\n' ? 2 : 1;
      } else {
        v += c;
        ++i;
      }
    }
    return v;
  }

  std::string_view FText;
  TEntities FParameters;
  // The parameter entities being read, outermost first.
  std::vector<std::string> FActiveParameters;
  bool FStopped = false;
  size_t FPEReference = 0;
};

// The document's text with the references to declared entities replaced, and where each
// part of it came from.
class TExpander {
public:
  TExpander(std::string_view text, const TEntities& entities)
      : FText(text),
        FEntities(entities),
        FBudget(EntityExpansionAllowance + EntityExpansionFactor * text.size()) {}

  std::string Out;

  void Run(size_t contentStart) {
    Out.reserve(FText.size() + FText.size() / 8);
    FAnchors.push_back({0, 0, false});
    Out.append(FText.substr(0, contentStart));
    int depth = 0;
    Content(FText.substr(contentStart), depth);
  }

  // The offset in the document of offset `at` of Out: inside an expansion, the reference.
  size_t SourceOffset(size_t at) const {
    auto it = std::upper_bound(FAnchors.begin(), FAnchors.end(), at,
                               [](size_t v, const TAnchor& a) { return v < a.Out; });
    const TAnchor& a = *(it - 1);
    return a.Inside ? a.Source : a.Source + (at - a.Out);
  }

private:
  struct TAnchor {
    size_t Out, Source;
    bool Inside;
  };

  bool Top() const { return FActive.empty(); }
  size_t Offset(std::string_view s, size_t i) const {
    return Top() ? static_cast<size_t>(s.data() - FText.data()) + i : FReference;
  }
  [[noreturn]] void Fail(std::string_view reason) const { RaiseAt(FText, FReference, reason); }
  [[noreturn]] void NotWellFormed() const {
    Fail(Format("Entity \"%s\" is not well-formed XML content", *FActive.back()));
  }

  // Text of an entity's value carries CR only from a character reference: kept as one.
  void Emit(std::string_view s) {
    if (!Top())
      for (size_t cr; (cr = s.find('\r')) != std::string_view::npos; s.remove_prefix(cr + 1)) {
        Out.append(s.substr(0, cr));
        Out += "&#13;";
      }
    Out.append(s);
  }

  // Content: text, references and markup.
  void Content(std::string_view s, int& depth) {
    size_t i = 0;
    while (i < s.size()) {
      size_t j = s.find_first_of("<&", i);
      Emit(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
      if (j == std::string_view::npos) break;
      i = s[j] == '&' ? Reference(s, j, '\0') : Markup(s, j, depth);
    }
  }

  // A reference at s[at] in content (`quote` '\0') or in an attribute value delimited by
  // `quote`; returns the position after it.
  size_t Reference(std::string_view s, size_t at, char quote) {
    if (at + 1 < s.size() && s[at + 1] == '#') {
      size_t end = s.find(';', at);
      end = end == std::string_view::npos ? at + 1 : end + 1;
      Out.append(s.substr(at, end - at));
      return end;
    }
    std::string_view name = NameAt(s, at + 1);
    const size_t end = at + 1 + name.size();
    if (name.empty() || end >= s.size() || s[end] != ';' || IsPredefined(name)) {
      // Not a reference to expand: the parser takes it (or rejects it) as it stands.
      const size_t stop = name.empty() || end >= s.size() || s[end] != ';' ? at + 1 : end + 1;
      Out.append(s.substr(at, stop - at));
      return stop;
    }
    if (Top()) FReference = Offset(s, at);
    auto it = FEntities.find(std::string(name));
    if (it == FEntities.end()) Fail(Format("Entity \"%s\" is not declared", name));
    const TEntity& entity = it->second;
    if (entity.Unparsed) Fail(Format("Entity \"%s\" is an unparsed entity", name));
    if (entity.External) Fail(Format("Entity \"%s\" is external, and external entities are not read", name));
    if (std::find(FActive.begin(), FActive.end(), &it->first) != FActive.end())
      Fail(Format("Entity \"%s\" refers to itself", name));
    if (FActive.size() >= MaxEntityDepth) Fail(Format("Entities nest more than %d deep at \"%s\"", MaxEntityDepth, name));
    const size_t cost = entity.Value.size() + name.size() + 2;
    if (cost > FBudget)
      Fail(Format("Expanding entity \"%s\" goes beyond the limit of %d bytes of entity text", name,
                  EntityExpansionAllowance + EntityExpansionFactor * FText.size()));
    FBudget -= cost;
    const bool top = Top();
    if (top) FAnchors.push_back({Out.size(), FReference, true});
    FActive.push_back(&it->first);
    if (quote) {
      Attribute(entity.Value, quote);
    } else {
      int inner = 0;
      Content(entity.Value, inner);
      if (inner != 0) NotWellFormed();
    }
    FActive.pop_back();
    if (top) FAnchors.push_back({Out.size(), Offset(s, end + 1), false});
    return end + 1;
  }

  // Markup at s[at] ('<'); returns the position after it.
  size_t Markup(std::string_view s, size_t at, int& depth) {
    const std::string_view rest = s.substr(at);
    // A construct that ends with `end`, copied as it stands (an entity's must end in it).
    const auto verbatim = [&](size_t open, std::string_view end) {
      size_t e = s.find(end, at + open);
      if (e == std::string_view::npos) {
        if (!Top()) NotWellFormed();
        Out.append(rest);
        return s.size();
      }
      Emit(s.substr(at, e + end.size() - at));
      return e + end.size();
    };
    // (A start tag, the usual markup, is told from the others by its second character.)
    if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?' || rest[1] == '/')) {
      if (rest.starts_with("<!--")) return verbatim(4, "-->");
      if (rest.starts_with("<![CDATA[")) return verbatim(9, "]]>");
      if (rest.starts_with("<?")) return verbatim(2, "?>");
      if (rest.starts_with("</")) {
        const size_t stop = verbatim(2, ">");
        if (--depth < 0 && !Top()) NotWellFormed();
        return stop;
      }
    }
    if (rest.size() < 2 || !IsNameStart(static_cast<unsigned char>(rest[1]))) {
      if (!Top()) NotWellFormed();
      Out += '<';
      return at + 1;
    }
    // A start tag: its attribute values take references.
    size_t k = at;
    while (k < s.size()) {
      const char c = s[k];
      if (c == '"' || c == '\'') {
        const size_t close = s.find(c, k + 1);
        if (close == std::string_view::npos) break;
        Out += c;
        Attribute(s.substr(k + 1, close - k - 1), c);
        Out += c;
        k = close + 1;
      } else if (c == '>') {
        Out += c;
        if (s[k - 1] != '/') ++depth;
        return k + 1;
      } else if (c == '<' && k > at) {
        break;
      } else {
        Out += c;
        ++k;
      }
    }
    // An unfinished tag: the parser reports it.
    if (!Top()) NotWellFormed();
    return k;
  }

  // An attribute value (between its quotes in the document, or an entity's value used in one).
  void Attribute(std::string_view s, char quote) {
    for (size_t i = 0; i < s.size();) {
      const size_t j = s.find_first_of(Top() ? std::string_view("&") : std::string_view("&<\"'"), i);
      Out.append(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
      if (j == std::string_view::npos) break;
      const char c = s[j];
      if (c == '&') {
        i = Reference(s, j, quote);
        continue;
      }
      if (c == '<') Fail(Format("Entity \"%s\" holds \"<\", which an attribute value cannot", *FActive.back()));
      Out += c == '"' ? "&quot;" : "&apos;";
      i = j + 1;
    }
  }

  std::string_view FText;
  const TEntities& FEntities;
  size_t FBudget;
  std::vector<TAnchor> FAnchors;
  // The entities being expanded (their names in FEntities), outermost first, and where the
  // outermost reference stands.
  std::vector<const std::string*> FActive;
  size_t FReference = 0;
};

// --- Parsing ---------------------------------------------------------------------------------

// Parses `size` bytes at `data`, which `impl` owns, into `impl`. Returns "" on success,
// otherwise the reason, with `offset` where it was found (in the parsed text).
std::string ParseInPlace(TDOMDocument::TImpl& impl, char* data, size_t size, pugi::xml_encoding encoding,
                         size_t& offset) {
  pugi::xml_parse_result r = impl.Doc.load_buffer_inplace(data, size, ParseFlags, encoding);
  std::string reason;
  if (!r) {
    reason = r.description();
    offset = static_cast<size_t>(r.offset);
  } else {
    int roots = 0;
    for (pugi::xml_node n = impl.Doc.first_child(); n; n = n.next_sibling())
      if (n.type() == pugi::node_element && ++roots == 2) {
        reason = "More than one root element";
        offset = static_cast<size_t>(n.offset_debug() >= 0 ? n.offset_debug() : 0);
        break;
      }
  }
  if (!reason.empty()) impl.Reset();
  return reason;
}

// Loads `size` bytes of `buffer` (taken over) into `document`. `original(n)` gives the first
// `n` bytes of the text as it was read (parsing in place changes the buffer), or fewer when
// they cannot be had. Raises EXMLReadError; the document is then empty.
void Load(TDOMDocument& document, TTextBuffer buffer, size_t size,
          const std::function<std::string(size_t)>& original) {
  TDOMDocument::TImpl& impl = document.Impl();
  document.NoteChange();
  try {
    // UTF-16 and UTF-32 become UTF-8 first, so that the text can be searched for references.
    std::string converted;
    size_t bom = 0;
    const char* encoding = WideEncoding(std::string_view(buffer.get(), size), bom);
    if (encoding) converted = WideToUtf8(std::string_view(buffer.get() + bom, size - bom), encoding);
    const bool wide = encoding != nullptr;
    const std::string_view text = wide ? std::string_view(converted) : std::string_view(buffer.get(), size);
    size_t offset = 0;
    if (!wide && (!document.ExpandEntities() || !HasEntityReference(text))) {
      impl.Reset();
      impl.Buffer = std::move(buffer);
      impl.BufferSize = size;
      impl.Buffer[size] = '\0';
      std::string reason = ParseInPlace(impl, impl.Buffer.get(), size, pugi::encoding_auto, offset);
      if (reason.empty()) return;
      const std::string read = original(offset);
      if (read.size() < std::min(offset, size))
        throw EXMLReadError(Format("Error when reading XML: byte %d: %s", static_cast<int64_t>(offset), reason));
      RaiseAt(read, offset, reason);
    }
    if (!document.ExpandEntities()) {
      // Only a wide text arrives here (parsing in place changes it: the message needs a copy).
      const std::string original = converted;
      impl.Reset();
      impl.Text = std::move(converted);
      std::string reason = ParseInPlace(impl, impl.Text.data(), impl.Text.size(), pugi::encoding_utf8, offset);
      if (!reason.empty()) RaiseAt(original, offset, reason);
      return;
    }
    TDeclarations declarations(text);
    declarations.Read();
    TExpander expander(text, declarations.Entities);
    expander.Run(declarations.ContentStart);
    impl.Reset();
    impl.Text = std::move(expander.Out);
    std::string reason = ParseInPlace(impl, impl.Text.data(), impl.Text.size(),
                                      wide ? pugi::encoding_utf8 : pugi::encoding_auto, offset);
    if (!reason.empty()) RaiseAt(text, expander.SourceOffset(offset), reason);
  } catch (...) {
    impl.Reset();
    throw;
  }
}

}  // namespace

// --- TDOMNode --------------------------------------------------------------------------------

TDOMNodeType TDOMNode::NodeType() const {
  if (FAttr) return TDOMNodeType::ntAttribute;
  switch (N(FNode).type()) {
    case pugi::node_document: return TDOMNodeType::ntDocument;
    case pugi::node_element: return TDOMNodeType::ntElement;
    case pugi::node_pcdata: return TDOMNodeType::ntText;
    case pugi::node_cdata: return TDOMNodeType::ntCData;
    case pugi::node_comment: return TDOMNodeType::ntComment;
    case pugi::node_pi: return TDOMNodeType::ntProcessingInstruction;
    case pugi::node_doctype: return TDOMNodeType::ntDocumentType;
    default: return TDOMNodeType::ntNone;
  }
}

std::string TDOMNode::NodeNameUtf8() const {
  if (FAttr) return A(FAttr).name();
  pugi::xml_node n = N(FNode);
  switch (n.type()) {
    case pugi::node_pcdata: return "#text";
    case pugi::node_cdata: return "#cdata-section";
    case pugi::node_comment: return "#comment";
    case pugi::node_document: return "#document";
    case pugi::node_doctype: {
      // pugixml keeps the whole declaration body; its name is the first word.
      std::string_view v = n.value();
      size_t end = v.find_first_of(" \t\r\n[");
      return std::string(v.substr(0, end));
    }
    default: return n.name();
  }
}

std::string TDOMNode::TextUtf8() const { return std::string(TextView()); }

std::string_view TDOMNode::TextView() const {
  if (FAttr) return A(FAttr).value();
  pugi::xml_node n = N(FNode);
  switch (n.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi: return n.value();
    default: return std::string_view();
  }
}

TDOMNode TDOMNode::ParentNode() const {
  if (FAttr) return FromHandles(FDocument, FNode);
  return FNode ? Shown(*this, N(FNode).parent()) : TDOMNode();
}

TDOMNode TDOMNode::FirstChild() const {
  return FNode && !FAttr ? Shown(*this, N(FNode).first_child()) : TDOMNode();
}

TDOMNode TDOMNode::LastChild() const {
  if (!FNode || FAttr) return TDOMNode();
  pugi::xml_node last = N(FNode).last_child();
  if (last && last == DetachedOf(*this)) last = last.previous_sibling();
  return Shown(*this, last);
}

TDOMNode TDOMNode::NextSibling() const {
  if (!FNode || FAttr) return TDOMNode();
  // The holder of detached nodes, null until a node is detached.
  const pugi::xml_node detached = DetachedOf(*this);
  const pugi::xml_node n = N(FNode);
  if (detached && n.parent() == detached) return TDOMNode();
  const pugi::xml_node next = n.next_sibling();
  return next && next != detached ? H(FDocument, next) : TDOMNode();
}

TDOMNode TDOMNode::PreviousSibling() const {
  if (!FNode || FAttr || N(FNode).parent() == DetachedOf(*this)) return TDOMNode();
  return Shown(*this, N(FNode).previous_sibling());
}

bool TDOMNode::IsElementNamed(std::string_view name) const {
  pugi::xml_node n = N(FNode);
  if (FAttr || n.type() != pugi::node_element) return false;
  return std::string_view(n.name()) == name;
}

// --- Attributes ------------------------------------------------------------------------------

std::string_view TDOMAttr::NameView() const { return FAttr ? A(FAttr).name() : std::string_view(); }

std::string_view TDOMAttr::ValueView() const { return FAttr ? A(FAttr).value() : std::string_view(); }

TDOMAttr TDOMAttr::NextAttribute() const {
  return FAttr ? H(FDocument, N(FNode), A(FAttr).next_attribute()).AsAttr() : TDOMAttr();
}

std::string_view TDOMElement::TagNameView() const {
  return FNode && !FAttr ? std::string_view(N(FNode).name()) : std::string_view();
}

namespace {

constexpr size_t FirstLook = 64 << 10;
constexpr size_t FirstPieceSize = 1 << 20;
// How many of the nodes that follow an element are asked for a string of the text.
constexpr int FollowingLook = 8;

// Whether `p` points into `text`.
bool InText(const char* p, std::string_view text) {
  return std::less_equal<>()(text.data(), p) && std::less<>()(p, text.data() + text.size());
}

// A string of the parsed text that starts after `value` (an attribute value of `element`
// lying in `text`), so that the zero ending the value lies before it: the name or value of a
// later attribute, else of one of the next few nodes in document order (parsing in place
// puts every string after the ones before it, and strings never overlap: a shorter value set
// later is written over the start of the old one). Null when none is found.
const char* StringAfter(const char* value, pugi::xml_attribute attribute, pugi::xml_node element,
                        std::string_view text) {
  const auto after = [&](const char* s) { return InText(s, text) && std::less<>()(value, s); };
  for (pugi::xml_attribute a = attribute.next_attribute(); a; a = a.next_attribute()) {
    if (after(a.name())) return a.name();
    if (after(a.value())) return a.value();
  }
  pugi::xml_node node = element.first_child();
  for (pugi::xml_node n = element; !node && n; n = n.parent()) node = n.next_sibling();
  for (int i = 0; node && i < FollowingLook; ++i) {
    if (after(node.name())) return node.name();
    if (after(node.value())) return node.value();
    pugi::xml_node next = node.first_child();
    for (pugi::xml_node n = node; !next && n; n = n.parent()) next = n.next_sibling();
    node = next;
  }
  return nullptr;
}

// The length of the zero-terminated `value`, which lies in `text` (that ends with a zero):
// a short value's at once, a long one's (a number list of megabytes) by a few threads at
// once, each searching a piece for the terminating zero. When `laterString()` (asked only
// for a long value) gives a string of the text after it, the zero lies before that: one
// round over the room up to it; otherwise (null) rounds of growing pieces until one finds it.
template <class F>
size_t LengthInText(const char* value, std::string_view text, F&& laterString) {
  const size_t rest = static_cast<size_t>(text.data() + text.size() - value);
  if (const void* zero = std::memchr(value, 0, std::min(rest, FirstLook)))
    return static_cast<size_t>(static_cast<const char*>(zero) - value);
  if (rest <= FirstLook) return rest;
  size_t at = FirstLook, piece = FirstPieceSize, limit = rest;
  const unsigned threads = ThreadsCount();
  if (const char* const bound = laterString()) {
    limit = static_cast<size_t>(bound - value);
    piece = std::max(piece, (limit - std::min(limit, at)) / threads + 1);
  }
  for (;;) {
    while (at < limit) {
      const size_t round = std::min(limit - at, piece * threads);
      const void* found[MaxThreads] = {};
      RunInParallel(threads, [&](unsigned i) {
        const size_t from = PartStart(round, i, threads, 1), to = PartStart(round, i + 1, threads, 1);
        found[i] = std::memchr(value + at + from, 0, to - from);
      });
      for (const void* zero : found)
        if (zero) return static_cast<size_t>(static_cast<const char*>(zero) - value);
      at += round;
      piece *= 2;
    }
    if (limit == rest) return rest;
    // Not before the later string (which a parsed text never gives): on to the text's end.
    limit = rest;
    piece = FirstPieceSize;
  }
}

}  // namespace

void TDOMElement::AppendDescendantElements(std::vector<void*>& handles) const {
  if (!FNode || FAttr) return;
  const pugi::xml_node top = N(FNode);
  const pugi::xml_node detached = DetachedOf(*this);
  for (pugi::xml_node n = top.first_child(); n;) {
    pugi::xml_node next;
    if (n.type() == pugi::node_element && n != detached) {
      handles.push_back(n.internal_object());
      next = n.first_child();
    }
    for (pugi::xml_node up = n; !next && up != top; up = up.parent()) next = up.next_sibling();
    n = next;
  }
}

size_t TDOMElement::AttributeViews(std::span<TAttrView> views) const {
  if (!FNode || FAttr) return 0;
  const std::string_view text = FDocument->Impl().ParsedText();
  size_t count = 0;
  for (pugi::xml_attribute a = N(FNode).first_attribute(); a; a = a.next_attribute(), ++count) {
    if (count >= views.size()) continue;
    const char* value = a.value();
    views[count] = {a.name(), InText(value, text) ? std::string_view(value, LengthInText(value, text, [&] {
                                                      return StringAfter(value, a, N(FNode), text);
                                                    }))
                                                  : std::string_view(value)};
  }
  return count;
}

size_t TDOMElement::AttributeViews(std::span<TAttrView> views, size_t longSize) const {
  if (!FNode || FAttr) return 0;
  size_t count = 0;
  for (pugi::xml_attribute a = N(FNode).first_attribute(); a; a = a.next_attribute(), ++count) {
    if (count >= views.size()) continue;
    const char* value = a.value();
    // (Every value ends with a zero: the search stops at it, or at the size.)
    const void* zero = std::memchr(value, 0, longSize);
    views[count] = zero ? TAttrView{a.name(), std::string_view(value, static_cast<const char*>(zero) - value)}
                        : TAttrView{a.name(), std::string_view(value, longSize), true};
  }
  return count;
}

TDOMAttr TDOMElement::FirstAttribute() const {
  return FNode && !FAttr ? H(FDocument, N(FNode), N(FNode).first_attribute()).AsAttr() : TDOMAttr();
}

TDOMAttr TDOMElement::GetAttributeNode(std::string_view name) const {
  if (!FNode || FAttr) return TDOMAttr();
  return H(FDocument, N(FNode), FindAttribute(FNode, name)).AsAttr();
}

void TDOMElement::SetAttribute(std::string_view name, std::string_view value) const {
  if (NodeType() != TDOMNodeType::ntElement) throw EDOMHierarchyRequest("Element.SetAttribute");
  xml_dom::CheckText(value, TDOMNodeType::ntAttribute);
  pugi::xml_attribute a = FindAttribute(FNode, name);
  if (!a) {
    xml_dom::CheckName(name);
    a = N(FNode).append_attribute(std::string(name).c_str());
    if (!a) throw std::bad_alloc();
    FDocument->NoteChange();
  }
  if (!a.set_value(std::string(value).c_str())) throw std::bad_alloc();
}

bool TDOMElement::RemoveAttribute(std::string_view name) const {
  if (!FNode || FAttr) return false;
  pugi::xml_attribute a = FindAttribute(FNode, name);
  if (!a || !N(FNode).remove_attribute(a)) return false;
  FDocument->NoteChange();
  return true;
}

// --- Tree primitives -------------------------------------------------------------------------

namespace xml_dom {

TDOMNode CreateNode(TDOMDocument& document, TDOMNodeType type, std::string_view text, TDOMNode parent) {
  TDOMDocument::TImpl& impl = document.Impl();
  pugi::xml_node p = parent ? N(parent.Handle()) : impl.DetachedNodes();
  // Children of the document node go before the holder of detached nodes.
  pugi::xml_node before = p == impl.Doc && impl.Detached ? impl.Detached : pugi::xml_node();
  pugi::xml_node_type kind;
  switch (type) {
    case TDOMNodeType::ntElement: kind = pugi::node_element; break;
    case TDOMNodeType::ntText: kind = pugi::node_pcdata; break;
    case TDOMNodeType::ntCData: kind = pugi::node_cdata; break;
    case TDOMNodeType::ntComment: kind = pugi::node_comment; break;
    default: throw EInvalidArgument("This kind of node cannot be created");
  }
  const std::string z(text);
  pugi::xml_node n = before ? p.insert_child_before(kind, before) : p.append_child(kind);
  if (n && type == TDOMNodeType::ntElement && !n.set_name(z.c_str())) n = pugi::xml_node();
  if (!n || (type != TDOMNodeType::ntElement && !n.set_value(z.c_str()))) throw std::bad_alloc();
  return H(&document, n);
}

void SetValue(TDOMNode node, std::string_view value) {
  const std::string z(value);
  const bool done = node.AttrHandle() ? A(node.AttrHandle()).set_value(z.c_str()) : N(node.Handle()).set_value(z.c_str());
  if (!done) throw std::bad_alloc();
}

void MoveBefore(TDOMNode parent, TDOMNode child, TDOMNode refChild) {
  pugi::xml_node p = N(parent.Handle()), c = N(child.Handle());
  pugi::xml_node holder = DetachedOf(parent);
  pugi::xml_node moved = refChild ? p.insert_move_before(c, N(refChild.Handle()))
                         : p.type() == pugi::node_document && holder ? p.insert_move_before(c, holder)
                                                                      : p.append_move(c);
  if (!moved) throw EDOMHierarchyRequest("Node.InsertBefore");
}

void Detach(TDOMNode node) {
  if (!node.OwnerDocument()->Impl().DetachedNodes().append_move(N(node.Handle())))
    throw EDOMHierarchyRequest("Node.RemoveChild");
}

void FreeDetached(TDOMNode node) {
  pugi::xml_node n = N(node.Handle());
  n.parent().remove_child(n);
}

}  // namespace xml_dom

// --- TDOMDocument ----------------------------------------------------------------------------

TDOMDocument::TDOMDocument() : FImpl(std::make_unique<TImpl>()) {}
TDOMDocument::~TDOMDocument() = default;

TDOMNode TDOMDocument::AsNode() const {
  return H(const_cast<TDOMDocument*>(this), FImpl->Doc);
}

void TDOMDocument::Clear() {
  FImpl->Reset();
  NoteChange();
}

void TDOMDocument::LoadFromText(std::string_view data) {
  TTextBuffer buffer = AllocateText(data.size());
  if (!data.empty()) std::memcpy(buffer.get(), data.data(), data.size());
  Load(*this, std::move(buffer), data.size(), [&](size_t n) { return std::string(data.substr(0, n)); });
}

void TDOMDocument::LoadFromStream(TStream& stream) {
  // The size, when the stream can tell it cheaply, saves growing the buffer.
  int64_t start = -1, size = -1;
  try {
    start = stream.Position();
    size = stream.Size() - start;
  } catch (const Exception&) {
    size = -1;
  }
  // The text is held whole: it may not be larger than one file may be (a decompressed one
  // counts what it decompresses to), checked before anything is allocated for it.
  const size_t limit = static_cast<size_t>(xml_dom::DocumentByteLimit());
  if (size > 0 && static_cast<uint64_t>(size) > limit) xml_dom::RaiseDocumentTooLarge();
  size_t capacity = size > 0 ? static_cast<size_t>(size) : std::min<size_t>(65536, limit);
  // A large text already in memory (a mapped file's too) is copied by a few threads at once
  // (the stream is left where reading it would leave it: at its end).
  auto* const memory = dynamic_cast<TMemoryStream*>(&stream);
  const bool inMemory = memory && capacity + 1 >= LargeTextSize;
  TTextBuffer buffer = AllocateText(capacity, inMemory);
  size_t used = 0;
  if (inMemory) {
    CopyInParallel(buffer.get(), reinterpret_cast<const char*>(memory->Memory()) + start, capacity);
    // A mapped file cut short meanwhile gave zeros: its read error instead.
    CheckStreamIntact(*memory);
    memory->SetPosition(start + size);
    used = capacity;
  }
  while (!inMemory) {
    if (used == capacity) {
      // Full: grow only when the stream has more (a known size usually fits exactly).
      char probe[4096];
      int64_t n = stream.Read(probe, sizeof(probe));
      if (n <= 0) break;
      if (used + static_cast<size_t>(n) > limit) xml_dom::RaiseDocumentTooLarge();
      size_t grown = std::max(std::min(capacity * 2, limit), used + static_cast<size_t>(n));
      TTextBuffer bigger = AllocateText(grown);
      std::memcpy(bigger.get(), buffer.get(), used);
      std::memcpy(bigger.get() + used, probe, static_cast<size_t>(n));
      buffer = std::move(bigger);
      capacity = grown;
      used += static_cast<size_t>(n);
      continue;
    }
    int64_t n = stream.Read(buffer.get() + used, static_cast<int64_t>(capacity - used));
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  // The buffer is changed while parsing: the text is read again to tell an error's line, when
  // the stream can go back.
  Load(*this, std::move(buffer), used, [&](size_t n) {
    std::string original;
    if (start < 0) return original;
    try {
      stream.SetPosition(start);
      original.resize(std::min(n, used));
      original.resize(static_cast<size_t>(
          std::max<int64_t>(0, stream.Read(original.data(), static_cast<int64_t>(original.size())))));
    } catch (const Exception&) {
      original.clear();
    }
    return original;
  });
}

namespace {

// `written`, pugixml's form of an element, with every CR of its text written "&#13;". pugixml
// escapes CR in attribute values but leaves it as it is in text, which a reader turns into LF.
// The CRs of CDATA sections, comments and processing instructions stay (XML has no reference
// there); tags hold none, and their quoted values may hold '>'.
std::string EscapeTextCarriageReturns(std::string_view written) {
  std::string out;
  out.reserve(written.size() + written.size() / 16);
  size_t i = 0;
  const auto through = [&](size_t from, std::string_view end) {
    const size_t e = written.find(end, from);
    const size_t stop = e == std::string_view::npos ? written.size() : e + end.size();
    out.append(written.substr(i, stop - i));
    i = stop;
  };
  while (i < written.size()) {
    const size_t j = written.find_first_of("<\r", i);
    out.append(written.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j;
    if (written[i] == '\r') {
      out += "&#13;";
      ++i;
    } else if (written.substr(i, 9) == "<![CDATA[") {
      through(i + 9, "]]>");
    } else if (written.substr(i, 4) == "<!--") {
      through(i + 4, "-->");
    } else if (written.substr(i, 2) == "<?") {
      through(i + 2, "?>");
    } else {
      size_t k = i + 1;
      for (char quote = 0; k < written.size() && (quote || written[k] != '>'); ++k)
        if (written[k] == '"' || written[k] == '\'') quote = quote == written[k] ? 0 : quote ? quote : written[k];
      through(k, ">");
    }
  }
  return out;
}

// Appends the document's nodes (not the declaration) to `s`. An element's text is written
// again with its CRs escaped when its form holds one (rarely: only a character reference or
// the program puts a CR into a document).
void PrintDocument(const TDOMDocument::TImpl& impl, std::string& s) {
  TStringWriter w(s);
  for (pugi::xml_node n = impl.Doc.first_child(); n; n = n.next_sibling()) {
    if (n == impl.Detached) continue;
    const size_t start = s.size();
    n.print(w, "  ", FormatFlags, pugi::encoding_utf8, 0);
    if (n.type() == pugi::node_element && std::memchr(s.data() + start, '\r', s.size() - start)) {
      std::string escaped = EscapeTextCarriageReturns(std::string_view(s).substr(start));
      s.resize(start);
      s += escaped;
    }
  }
}

}  // namespace

std::string TDOMDocument::SaveToText() const {
  std::string s = Declaration;
  PrintDocument(*FImpl, s);
  return s;
}

void TDOMDocument::SaveToStream(TStream& stream) const {
  const std::string s = SaveToText();
  stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

}  // namespace ostrel
