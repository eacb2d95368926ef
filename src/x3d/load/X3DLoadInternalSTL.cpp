/*
 * Turns an STL stream, binary or ASCII, into a scene with one triangle set that has one normal for
 * each facet. LoadSTL builds the empty scene first, then reads up to 84 bytes to tell the two
 * forms apart. The stream may be unable to seek, so these bytes are not read again: the ASCII
 * reader receives them as the start of its buffer, and the binary reader gets its count from them.
 * Broken ASCII text ends the reading with a warning and keeps the facets so far, while binary data
 * that is too short raises EReadError.
 */
#include "x3d/load/X3DLoadInternalSTL.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelTriangles.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DLoadInternalUtils.h"
#include "x3d/load/X3DLoadInternalLittleEndian.h"

namespace ostrel {

namespace {

constexpr int64_t HeaderSize = 84;
// Four vectors of 12 bytes, the normal and three corners, and two bytes that are skipped.
constexpr int64_t FacetSize = 50;

// The lists the facets go into.
struct TFacetLists {
  TVector3List* Points = nullptr;
  TVector3List* Normals = nullptr;

  void Add(TVector3 normal, const TVector3& v0, const TVector3& v1, const TVector3& v2) {
    // A zero normal stands for one not given and is computed from the corners. One normal for
    // three points must hold throughout, as the geometry has normalPerVertex off.
    if (normal.Data[0] == 0 && normal.Data[1] == 0 && normal.Data[2] == 0) normal = TTriangle3(v0, v1, v2).Normal();
    Normals->Add(normal);
    Points->Add(v0);
    Points->Add(v1);
    Points->Add(v2);
  }
};

// The root with its one shape; `lists` points at the new coordinate and normal lists.
NodeOwner<TX3DRootNode> NewResult(const std::string& baseUrl, TFacetLists& lists) {
  NodeOwner<TX3DRootNode> root = NewModelRoot(baseUrl);
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>("", baseUrl);
  shape->SetAppearanceMaterial(TX3DNode::Create<TMaterialNode>("", baseUrl).get());
  NodeOwner<TTriangleSetNode> geometry = TX3DNode::Create<TTriangleSetNode>("", baseUrl);
  geometry->FdNormalPerVertex->SetValue(false);
  NodeOwner<TCoordinateNode> coord = TX3DNode::Create<TCoordinateNode>("", baseUrl);
  NodeOwner<TNormalNode> normal = TX3DNode::Create<TNormalNode>("", baseUrl);
  // The lists belong to nodes that the root keeps, so the pointers hold for as long as the root
  // does.
  lists.Points = &coord->FdPoint->Items();
  lists.Normals = &normal->FdVector->Items();
  geometry->FdCoord->SetValue(coord.get());
  geometry->FdNormal->SetValue(normal.get());
  shape->FdGeometry->SetValue(geometry.get());
  root->FdChildren->Add(shape.get());
  return root;
}

// The stream's size, or -1 when it cannot tell (a stream that cannot seek).
int64_t SizeOf(TStream& stream) {
  try {
    return stream.Size();
  } catch (const Exception&) {
    return -1;
  }
}

void ReadBinary(TStream& stream, uint32_t count, int64_t size, const std::string& baseUrl, TFacetLists& lists) {
  // Computed in 64 bits, so a large count cannot overflow: 12 facets need 84 + 600 = 684 bytes.
  // Extra bytes after them are accepted and not read.
  const int64_t needed = HeaderSize + FacetSize * static_cast<int64_t>(count);
  if (size >= 0 && size < needed)
    throw EReadError(Format("Stream read error: binary STL file \"%s\" declares %d facets (%d bytes), but has %d bytes",
                            UrlForDisplay(baseUrl), static_cast<int64_t>(count), needed, size));
  // With a known size the count is proven; without one, the lists grow as facets arrive.
  if (size >= 0) {
    lists.Points->SetCapacity(3 * static_cast<int64_t>(count));
    lists.Normals->SetCapacity(count);
  }
  constexpr uint32_t BlockFacets = 16384;
  std::vector<uint8_t> block(std::min<uint32_t>(count, BlockFacets) * FacetSize);
  for (uint32_t done = 0; done < count;) {
    // 40000 facets are read as 16384, 16384 and 7232; a full block takes 819200 bytes.
    const uint32_t n = std::min(count - done, BlockFacets);
    try {
      stream.ReadBuffer(block.data(), static_cast<int64_t>(n) * FacetSize);
    } catch (const EReadError&) {
      throw EReadError(Format("Stream read error: binary STL file \"%s\" ends after %d of its %d facets",
                              UrlForDisplay(baseUrl), static_cast<int64_t>(done), static_cast<int64_t>(count)));
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* f = block.data() + static_cast<size_t>(i) * FacetSize;
      lists.Add(LEVector3At(f), LEVector3At(f + 12), LEVector3At(f + 24), LEVector3At(f + 36));
    }
    done += n;
  }
}

// The words of an ASCII file (separated by spaces, tabs, CR and LF), read in blocks; the
// bytes already read to tell the form come first.
class TWords {
public:
  TWords(TStream& stream, const uint8_t* start, size_t startSize) : FStream(stream), FBuffer(start, start + startSize) {}

  // The next word; false at the end of the data.
  bool Next(std::string_view& word) {
    // The returned view points into FBuffer or FWord and is good only until the next call that may
    // refill or clear them.
    FWord.clear();
    for (;;) {
      if (FPos == FBuffer.size() && !Fill()) break;
      const char c = static_cast<char>(FBuffer[FPos]);
      const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
      if (blank) {
        if (!FWord.empty()) break;  // the blank after a word is left for SkipLine
        ++FPos;
        continue;
      }
      // A whole word inside the buffer is taken without a copy.
      const size_t start = FPos;
      while (FPos < FBuffer.size() && !IsBlank(FBuffer[FPos])) ++FPos;
      // A word that reaches the end of the buffer may go on in the next block, so its pieces are
      // gathered in FWord: "ver" and "tex" become "vertex".
      if (FWord.empty() && FPos < FBuffer.size()) {
        word = std::string_view(reinterpret_cast<const char*>(FBuffer.data()) + start, FPos - start);
        return true;
      }
      FWord.append(reinterpret_cast<const char*>(FBuffer.data()) + start, FPos - start);
    }
    word = FWord;
    return !FWord.empty();
  }
  // The rest of the current line (the solid's name), dropped.
  void SkipLine() {
    for (;;) {
      if (FPos == FBuffer.size() && !Fill()) return;
      if (FBuffer[FPos++] == '\n') return;
    }
  }

private:
  static bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  bool Fill() {
    FBuffer.resize(65536);
    const int64_t n = FStream.Read(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
    FBuffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    FPos = 0;
    return n > 0;
  }

  TStream& FStream;
  std::vector<uint8_t> FBuffer;
  size_t FPos = 0;
  std::string FWord;
};

class TAsciiReader {
public:
  TAsciiReader(TWords& words, TFacetLists& lists) : FWords(words), FLists(lists) {}

  // Expects "solid" to have been taken already. Reading stops at the first "endsolid", so later
  // solids in the stream are not read.
  void Read() {
    FWords.SkipLine();
    std::string_view word;
    while (FWords.Next(word)) {
      if (word == "endsolid") return;
      if (word != "facet") {
        Unexpected(word, "\"facet\" or \"endsolid\"");
        return;
      }
      if (!Facet()) return;
    }
    LogWarning("STL", "Unexpected end of the file, expected \"endsolid\"");
  }

private:
  // Reads one facet after its "facet"; false (after the warning) when it is broken.
  bool Facet() {
    TVector3 normal, v[3];
    // The chain stops at the first failure, so only one warning is given, and the facet is added
    // only when it is complete.
    if (!Keyword("normal") || !Vector(normal) || !Keyword("outer") || !Keyword("loop")) return false;
    for (TVector3& vertex : v)
      if (!Keyword("vertex") || !Vector(vertex)) return false;
    if (!Keyword("endloop") || !Keyword("endfacet")) return false;
    FLists.Add(normal, v[0], v[1], v[2]);
    return true;
  }
  bool Keyword(std::string_view expected) {
    std::string_view word;
    if (!FWords.Next(word)) {
      LogWarning("STL", Format("Unexpected end of the file, expected \"%s\"", expected));
      return false;
    }
    if (word != expected) {
      Unexpected(word, "\"" + std::string(expected) + "\"");
      return false;
    }
    return true;
  }
  bool Vector(TVector3& v) {
    for (float& component : v.Data) {
      std::string_view word;
      if (!FWords.Next(word)) {
        LogWarning("STL", "Unexpected end of the file, expected a number");
        return false;
      }
      std::string_view digits = word;
      // from_chars accepts no leading '+', so "+1.5" is passed as "1.5".
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), component);
      // The whole word must be used up: "1.5x" is refused, and so is "1e99", which is out of range
      // for a float.
      if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        LogWarning("STL", Format("Unexpected word \"%s\" in file, expected a number", word));
        return false;
      }
    }
    return true;
  }
  static void Unexpected(std::string_view word, const std::string& expected) {
    LogWarning("STL", Format("Unexpected word \"%s\" in file, expected %s", word, expected));
  }

  TWords& FWords;
  TFacetLists& FLists;
};

}  // namespace

NodeOwner<TX3DRootNode> LoadSTL(TStream& stream, const std::string& baseUrl) {
  TFacetLists lists;
  NodeOwner<TX3DRootNode> root = NewResult(baseUrl, lists);
  const int64_t start = [&] {
    try {
      return stream.Position();
    } catch (const Exception&) {
      return int64_t(-1);
    }
  }();
  // Counted from where the stream stands now, so data ahead of the STL does not matter. Any
  // negative value means unknown.
  const int64_t size = start >= 0 ? SizeOf(stream) - start : -1;
  uint8_t header[HeaderSize];
  // Some streams deliver in pieces: the header is read whole when the data has it.
  int64_t headerBytes = 0;
  while (headerBytes < HeaderSize) {
    const int64_t n = stream.Read(header + headerBytes, HeaderSize - headerBytes);
    if (n <= 0) break;
    headerBytes += n;
  }
  const bool startsSolid = headerBytes >= 5 && std::memcmp(header, "solid", 5) == 0;
  const uint32_t count = headerBytes == HeaderSize ? LELongWordAt(header + 80) : 0;
  // A binary header may also begin with "solid", so the size decides: with 12 facets exactly 684
  // bytes mean binary. When the size is unknown, "solid" alone means ASCII.
  const bool exactBinarySize = headerBytes == HeaderSize && size == HeaderSize + FacetSize * static_cast<int64_t>(count);
  if (startsSolid && !exactBinarySize) {
    TWords words(stream, header, static_cast<size_t>(headerBytes));
    std::string_view first;
    // The blank after the word stays unread, so SkipLine in Read drops just the rest of this line,
    // even if no name follows.
    words.Next(first);  // "solid"
    TAsciiReader(words, lists).Read();
    return root;
  }
  // An empty stream ends here too, as does any short one without "solid" in front.
  if (headerBytes < HeaderSize)
    throw EReadError(Format("Stream read error: binary STL file \"%s\" is shorter than its 84-byte header",
                            UrlForDisplay(baseUrl)));
  ReadBinary(stream, count, size, baseUrl, lists);
  return root;
}

}  // namespace ostrel
