// The COLLADA reader.
#include "x3d/load/X3DLoadInternalCollada.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelPairedScope.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "base/OstrelVectors.h"
#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLUtils.h"
#include "x3d/X3DLoadInternalUtils.h"

namespace ostrel {

namespace {

// Shared by the warnings sent through Warn, so a log filter on this one category catches them
// together.
constexpr std::string_view ColladaCategory = "Collada";

// For trouble that the reader can step over: the caller logs and goes on with a default, a skipped
// element or a shortened list. Broken structure at the root goes through Check instead.
void Warn(std::string_view message) { LogWarning(ColladaCategory, message); }

// COLLADA writes its angles in degrees while X3D fields hold radians, so rotations, fields of view
// and spot cones are multiplied by this. For example 90 becomes about 1.5708.
constexpr double DegToRad = std::numbers::pi / 180.0;

// --- Document helpers --------------------------------------------------------------------------

// The element children of an element in document order: for (TDOMElement c : ChildElements(e)).
class ChildElements {
public:
  // Holds only a handle to the parent, so the document must outlive the loop. Text and comment
  // nodes between the elements are passed over by the iterator, and a parent without element
  // children gives an empty range.
  explicit ChildElements(TDOMElement parent) : FParent(parent) {}
  class iterator {
  public:
    // Skips at once, because the first child of an indented element is usually the white space
    // before its first tag.
    explicit iterator(TDOMNode node) : FNode(SkipToElement(node)) {}
    TDOMElement operator*() const { return FNode.AsElement(); }
    iterator& operator++() {
      FNode = SkipToElement(FNode.NextSibling());
      return *this;
    }
    bool operator!=(const iterator& other) const { return !(FNode == other.FNode); }

  private:
    // Returns the node itself when it is an element already. Past the last sibling it returns the
    // null node, which is what end() holds, so the loop stops there.
    static TDOMNode SkipToElement(TDOMNode node) {
      while (node && node.NodeType() != TDOMNodeType::ntElement) node = node.NextSibling();
      return node;
    }
    TDOMNode FNode;
  };
  iterator begin() const { return iterator(FParent.FirstChild()); }
  iterator end() const { return iterator(TDOMNode()); }

private:
  TDOMElement FParent;
};

// The text of an element (its text children joined), as a new string.
std::string TextOf(TDOMElement element) {
  // The view may point into this local string, so the text is copied into the result before the
  // string goes out of scope.
  std::string storage;
  return std::string(element.TextDataView(storage));
}

// The text of the one child element `name`; "" when there is none or more than one.
std::string ChildText(TDOMElement element, std::string_view name) {
  TDOMElement child = element.ChildElement(name, false);
  return child ? TextOf(child) : std::string();
}

// `reference` without its leading "#", or as written when it has none.
std::string WithoutHash(std::string_view reference) {
  // References within a document are written "#id" and ids are stored without the mark. "#Cube"
  // gives "Cube", "Cube" stays "Cube", and "" stays "".
  if (!reference.empty() && reference[0] == '#') reference.remove_prefix(1);
  return std::string(reference);
}

// Only the four white space characters of XML count. A comma is part of a token here, so "1,2" is
// one token and not two numbers.
inline bool IsSeparator(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The tokens of a text separated by tab, line feed, carriage return and space, as views into
// it (no copies), and the numbers they hold read in place.
class TTokens {
public:
  // Keeps two pointers into the caller's text, which must stay alive and unmoved while tokens are
  // read. The end pointer is needed because a view has no terminating zero.
  explicit TTokens(std::string_view text) : FPosition(text.data()), FEnd(text.data() + text.size()) {}
  bool Next(std::string_view& token) {
    // Separators are skipped before a token and not after it, so trailing white space is noticed
    // by the following call, which then returns false.
    if (!SkipSeparators()) return false;
    const char* start = FPosition;
    while (FPosition < FEnd && !IsSeparator(*FPosition)) ++FPosition;
    token = std::string_view(start, static_cast<size_t>(FPosition - start));
    return true;
  }
  // The next token as a number with '.' as the decimal separator: the plain forms by
  // std::from_chars where they stand, anything else by StrToFloatWithDot, which takes the same
  // grammar and raises EConvertError for a token that is no number. False at the end.
  bool NextFloat(double& value) {
    if (!SkipSeparators()) return false;
    const char* start = FPosition;
    // The fast path wants a digit first, after at most one minus sign. That keeps out "inf" and
    // "nan", which from_chars would accept, and leaves forms such as "+1" or ".5" to the slower
    // function.
    const size_t digit = *start == '-' ? 1 : 0;
    // The length test comes first so that a lone "-" at the end of the text does not read past it.
    // The cast to unsigned turns characters below '0' into large values, so one comparison covers
    // both ends of the digit range.
    if (FEnd - start > static_cast<ptrdiff_t>(digit) && static_cast<unsigned char>(start[digit] - '0') < 10) {
      const auto result = std::from_chars(start, FEnd, value);
      // A number counts only when the whole token was consumed. In "12abc" from_chars stops at the
      // "a", and in "0x10" at the "x"; both then go to the fall-back below. So do numbers out of
      // the range of a double and numbers of 256 characters or more.
      if (result.ec == std::errc() && (result.ptr == FEnd || IsSeparator(*result.ptr)) && result.ptr - start < 256) {
        FPosition = result.ptr;
        return true;
      }
    }
    // FPosition has not moved since the separators were skipped, so Next returns the same token
    // that the fast path turned down. Its result needs no test because a token is known to be
    // there.
    std::string_view token;
    Next(token);
    value = StrToFloatWithDot(token);
    return true;
  }
  // The next token when it is a plain 32-bit integer (read by from_chars where it stands,
  // followed by a separator or the end): true and the value. Otherwise false, and only the
  // separators before it are passed.
  bool NextPlainInteger(int32_t& value) {
    if (!SkipSeparators()) return false;
    // Parsed into a local so that the caller's value stays as it was when the token is refused,
    // for instance "7.5", where from_chars stops at the dot with a valid 7.
    int32_t v;
    const auto result = std::from_chars(FPosition, FEnd, v);
    if (result.ec != std::errc() || (result.ptr != FEnd && !IsSeparator(*result.ptr))) return false;
    // Moved only on success. After a refusal the position still stands at the token's start, which
    // lets TIntegersParser take the same token again by its slower way.
    FPosition = result.ptr;
    value = v;
    return true;
  }
  // Trailing separators still count as text here. It tells the true end only right after a call
  // that skipped them, which is how NextOtherwise uses it.
  bool AtEnd() const { return FPosition >= FEnd; }

private:
  // Moves past the separators; false at the end.
  bool SkipSeparators() {
    while (FPosition < FEnd && IsSeparator(*FPosition)) ++FPosition;
    return FPosition < FEnd;
  }
  const char* FPosition;
  const char* FEnd;
};

// The number of the one child element `name`; false (value untouched) when there is none.
bool ReadChildFloat(TDOMElement element, std::string_view name, double& value) {
  TDOMElement child = element.ChildElement(name, false);
  // The value is left alone when the child is missing, so callers load their default first and may
  // ignore the result, as ReadAttenuation does with 1, 0, 0.
  if (!child) return false;
  std::string storage;
  value = StrToFloatWithDot(child.TextDataView(storage));
  return true;
}

// Same contract as ReadChildFloat for three components: without the child it returns false and
// leaves the value untouched, so ReadLight then keeps the light node's own colour.
bool ReadChildColor(TDOMElement element, std::string_view name, TVector3& value) {
  TDOMElement child = element.ChildElement(name, false);
  if (!child) return false;
  std::string storage;
  value = ParseVector3(child.TextDataView(storage));
  return true;
}

// 16 numbers, row by row, into a matrix that starts as the identity; a text that ends early
// leaves the rest of the identity, with a warning.
TMatrix4 ReadMatrix16(TDOMElement element) {
  std::string storage;
  TTokens tokens(element.TextDataView(storage));
  // Starting from the identity makes a short text usable: with 12 numbers the first three rows are
  // read and the last stays 0 0 0 1.
  TMatrix4 matrix = TMatrix4::Identity();
  for (int k = 0; k < 16; ++k) {
    double value;
    if (!tokens.NextFloat(value)) {
      Warn("Matrix (<matrix> or <bind_shape_matrix> element) has not enough items");
      break;
    }
    // The text runs row by row while Data is indexed by column first. Item 3, the last of the
    // first row, goes to Data[3][0], which is the x of the translation. Swapping the indexes would
    // transpose every matrix.
    matrix.Data[k % 4][k / 4] = static_cast<float>(value);
  }
  return matrix;
}

// --- Name look-ups -------------------------------------------------------------------------------

// Items kept for the load and found by name: the first item of a name is found, an empty name
// finds nothing. `TOwner` is a std::unique_ptr or a NodeOwner.
template <class TOwner>
class TNamedList {
public:
  using TItem = std::remove_reference_t<decltype(*std::declval<TOwner&>())>;
  TItem& Add(const std::string& name, TOwner item) {
    // Taken before the owner is moved into the list. The reference and the pointer in the map
    // refer to the item itself and not to its owner, so they stay good when the vector grows.
    TItem& result = *item;
    // emplace does nothing when the name exists, which is what makes the first item win. A later
    // item of the same name is still kept alive in FItems, but only the caller of Add can reach
    // it.
    FByName.emplace(name, &result);
    FItems.push_back(std::move(item));
    return result;
  }
  TItem* Find(const std::string& name) const {
    // Items without an id are all added under "", so without this test an empty reference would
    // find the first of them.
    if (name.empty()) return nullptr;
    const auto found = FByName.find(name);
    return found == FByName.end() ? nullptr : found->second;
  }

private:
  // Declares the owners beside the map of plain pointers. Both are destroyed together with the
  // list, so no pointer in the map is used after its item is gone.
  std::vector<TOwner> FItems;
  std::unordered_map<std::string, TItem*> FByName;
};

// --- Records -------------------------------------------------------------------------------------

// An effect (1.4) or a material (1.3): its Appearance, named by its id.
struct TColladaEffect {
  // Owning it here keeps the node alive until shapes take it. Several materials may point to one
  // effect, and their shapes then share this one Appearance.
  NodeOwner<TAppearanceNode> Appearance;
};

// One primitive element of a mesh: its material name and its geometry node.
struct TColladaPrimitive {
  // The symbol as the primitive gives it, not yet a material id. MaterialToAppearance resolves it
  // for each instance, so one geometry can be shown with different materials.
  std::string Material;
  NodeOwner<TAbstractGeometryNode> X3DGeometry;
};

// The result of one <geometry>, made once and instantiated any number of times. AddShapes puts a
// new Shape around each primitive, while the geometry nodes themselves are shared by all
// instances.
struct TColladaGeometry {
  std::string Name;
  std::vector<TColladaPrimitive> Primitives;
};

// What is kept of a <controller>: which geometry it skins and the matrix that places it. The
// geometry is looked up by id at the time of instancing, so the two libraries may stand in either
// order.
struct TColladaController {
  std::string Name;
  std::string Source;  // the id of the skinned geometry
  TMatrix4 BindShapeMatrix = TMatrix4::Identity();
  // Cleared as soon as the file has a bind matrix, whatever its values. InstanceController then
  // uses a MatrixTransform, and a plain Group otherwise.
  bool BindShapeMatrixIdentity = true;
};

// A <source> of a mesh: its numbers and how its accessor reads them.
struct TColladaSource {
  std::string Id;
  // The numbers the float array's text holds, at most as many as its count declares.
  std::vector<double> Floats;
  // The count the float array declares: the numbers between the ones its text holds and this
  // count read as 0 (they take no memory).
  int64_t FloatsCount = 0;
  // Names of the accepted parameters in order. A name's place in this list is the offset of its
  // number within a vector: with X, Y, Z the name "Z" has place 2.
  std::vector<std::string> Params;
  // The accessor's count, stride and offset (0 until an accessor is read; never negative).
  int64_t Count = 0, Stride = 0, Offset = 0;

  // Indexes outside the numbers really held read as 0. With a declared count of 9 and only 6
  // numbers in the text, indexes 6 to 8 give 0 instead of reading past the vector.
  double Float(int64_t index) const {
    return index >= 0 && index < static_cast<int64_t>(Floats.size()) ? Floats[static_cast<size_t>(index)] : 0.0;
  }
  // Returns -1 for a name that is not there, which ReadSourceVectors takes as a component that
  // reads as 0. The first of two equal names wins.
  int64_t ParamIndex(std::string_view name) const {
    for (size_t i = 0; i < Params.size(); ++i)
      if (Params[i] == name) return static_cast<int64_t>(i);
    return -1;
  }
};

// (count - 1) x stride + offset + largest position + 1 in signed 64 bits, saturating at the
// largest value so that a declared count cannot wrap past the check against the numbers.
int64_t FloatsRequired(int64_t count, int64_t stride, int64_t offset, int64_t largestPosition) {
  // Count and stride are each read as 32-bit unsigned numbers, so their product can reach nearly 2
  // to the power of 64 and overflow. For an ordinary case, count 4, stride 3, offset 0 and largest
  // position 2 give 3 x 3 + 0 + 2 + 1 = 12 numbers.
  int64_t product, sum;
  if (__builtin_mul_overflow(count - 1, stride, &product) ||
      __builtin_add_overflow(product, offset + largestPosition + 1, &sum))
    return std::numeric_limits<int64_t>::max();
  return sum;
}

// Reads TVector::Count components per vector into `vectors`: positions[c] is the parameter
// place of component c (-1: missing, the component reads as 0). Returns the validity: `valid`,
// and false when the accessor asks for more numbers than the array has.
template <class TVector>
bool ReadSourceVectors(const TColladaSource& source, int64_t (&positions)[TVector::Count], bool valid,
                       TStructList<TVector>& vectors) {
  // Stays -1 when no component was found, so that the missing ones ask for no numbers.
  int64_t largest = -1;
  for (int64_t p : positions) largest = std::max(largest, p);
  int64_t count = source.Count, stride = source.Stride;
  const int64_t offset = source.Offset;
  const int64_t required = FloatsRequired(count, stride, offset, largest);
  // Compared with the declared count and not with the numbers in the text. An array whose text is
  // merely shorter than its count passes here and has its tail read as 0.
  if (source.FloatsCount < required) {
    Warn(Format("<accessor> count requires at least %d float values in <float_array>, but only %d are available",
                required, source.FloatsCount));
    // A stride of 0 would divide by zero just below. The positions fall back to 0, 1, 2 because
    // the declared layout does not fit the array.
    stride = std::max<int64_t>(stride, 1);
    for (int c = 0; c < TVector::Count; ++c) positions[c] = c;
    // As many vectors as the array has room for: 10 numbers with offset 0 and stride 3 give 3. An
    // offset beyond the end makes the quotient negative, and the outer max turns that into 0.
    count = std::max<int64_t>(0, (source.FloatsCount - offset) / stride);
    valid = false;
  }
  // Counts come from the file and can be in the billions with little text behind them, since
  // missing numbers read as 0. The limit bounds the memory before the list grows. Reaching it does
  // not make the source invalid.
  const int64_t budget = ContentLimits().VertexBudget;
  if (count > budget) {
    Warn(Format("<accessor> count %d is above the limit of %d vectors of one source, reading %d", count, budget,
                budget));
    count = budget;
  }
  // The new entries hold no defined values, so the loop below has to write each component of each
  // vector, including 0 for the missing ones.
  TVector* out = vectors.GrowUninitialized(count);
  for (int64_t i = 0; i < count; ++i) {
    const int64_t base = stride * i + offset;
    for (int c = 0; c < TVector::Count; ++c)
      out[i].Data[c] = positions[c] < 0 ? 0.0f : static_cast<float>(source.Float(base + positions[c]));
  }
  return valid;
}

// Fills a list of points or normals from the parameters X, Y and Z, found by name and not by
// order. The result is false when one is missing or the accessor asks too much, yet the list is
// filled as far as possible. ReadVertices keeps this result to decide whether normals and texture
// coordinates are used.
bool ReadVectors3(const TColladaSource& source, TVector3List& vectors) {
  int64_t positions[3];
  bool valid = true;
  static constexpr std::string_view Names[3] = {"X", "Y", "Z"};
  for (int c = 0; c < 3; ++c) {
    positions[c] = source.ParamIndex(Names[c]);
    // The check of `valid` limits the warning to the first missing name, while the loop still
    // looks up the remaining ones so that they are read where present.
    if (positions[c] < 0 && valid) {
      Warn(Format("Missing \"%s\" parameter (for 3D vector) in this <source>", Names[c]));
      valid = false;
    }
  }
  return ReadSourceVectors(source, positions, valid, vectors);
}

// Fills a list of texture coordinates from S and T, or from U and V. Each component falls back on
// its own, so a source with S and V also works.
bool ReadVectors2(const TColladaSource& source, TVector2List& vectors) {
  int64_t positions[2] = {source.ParamIndex("S"), source.ParamIndex("T")};
  if (positions[0] < 0) positions[0] = source.ParamIndex("U");
  if (positions[1] < 0) positions[1] = source.ParamIndex("V");
  bool valid = true;
  if (positions[0] < 0) {
    Warn("Missing \"S\" or \"U\" parameter (1st component of 2D tex coord) in this <source>");
    valid = false;
  } else if (positions[1] < 0) {
    Warn("Missing \"T\" or \"V\" parameter (2nd component of 2D tex coord) in this <source>");
    valid = false;
  }
  return ReadSourceVectors(source, positions, valid, vectors);
}

// The whitespace-separated integers of one element's text, read in place.
class TIntegersParser {
public:
  void Begin(TDOMElement element) {
    // The view may lie in FStorage, so this object must stay where it is from here until the text
    // is used up. Copying or moving it now could leave the copy's view on the old string.
    FText = element.TextDataView(FStorage);
    FTokens = TTokens(FText);
    FEnded = false;
  }
  // About how many tokens the text holds, from those of its first 4 KiB.
  int64_t EstimatedTokens() const {
    const std::string_view sample = FText.substr(0, 4096);
    int64_t tokens = 0;
    // A token is counted where it begins: at a non-separator that is first in the sample or
    // follows a separator. In "10 20  30" that is three places, however many spaces stand between
    // them.
    for (size_t i = 0; i < sample.size(); ++i) tokens += !IsSeparator(sample[i]) && (i == 0 || IsSeparator(sample[i - 1]));
    // Scales the sample to the full text: 1000 tokens in the first 4096 bytes of a 40960-byte text
    // give 10000. The empty text is singled out because it would divide by zero.
    return sample.empty() ? 0 : static_cast<int64_t>(double(tokens) * double(FText.size()) / double(sample.size()));
  }
  // The next integer; false at the end of the text, and (after a warning) at a token that is
  // no 32-bit integer, which ends the text.
  bool Next(int32_t& value) {
    // The common case stays small enough to inline, and the rest is kept apart in NextOtherwise.
    // Once FEnded is set no more tokens are tried, so a bad token is reported once.
    if (!FEnded && FTokens.NextPlainInteger(value)) return true;
    return NextOtherwise(value);
  }

private:
  // Next beyond the plain integers: the end, or a token of the other forms TryStrToInt64 takes.
  [[gnu::noinline]] bool NextOtherwise(int32_t& value) {
    if (FEnded) return false;
    // NextPlainInteger has already passed the separators, so trailing white space is behind and
    // the position is at the end exactly when no token is left.
    if (FTokens.AtEnd()) {
      FEnded = true;
      return false;
    }
    std::string_view token;
    FTokens.Next(token);
    int64_t v;
    // Parsed in 64 bits and then checked, so that a number such as 3000000000 is refused here
    // rather than cut down to a negative index.
    if (TryStrToInt64(token, v) && v >= INT32_MIN && v <= INT32_MAX) {
      value = static_cast<int32_t>(v);
      return true;
    }
    // A bad token ends the whole list instead of being skipped. Skipping it would shift the
    // following integers to the wrong input, so that normals would be taken for coordinates.
    FEnded = true;
    Warn("Invalid integer: " + Format("'%s' is not a valid integer value", token));
    return false;
  }

  // Backs FText when the element's text cannot be viewed in one piece, and is reused by each
  // Begin.
  std::string FStorage;
  std::string_view FText;
  TTokens FTokens{std::string_view()};
  bool FEnded = true;
};

// A vertex of a primitive: its coordinate, texture-coordinate and normal indexes (−1 where
// not read); all three −1 end a face.
struct TVertex {
  // The defaults double as the face end: a TVertex that was not filled in holds the -1 that X3D
  // index lists use to close a face, which is what EndFace adds.
  int32_t Coord = -1, TexCoord = -1, Normal = -1;
};

// Reads the index lists of one primitive into its geometry node.
class TColladaIndexes {
public:
  // Takes plain pointers to the index lists of the node, which must outlive this object. An offset
  // of -1 means that the primitive has no such input. The node has to be one of the two kinds that
  // SetUpPrimitive makes, because the second cast is not checked.
  TColladaIndexes(TAbstractGeometryNode* node, int64_t inputsCount, int64_t vertexOffset, int64_t texCoordOffset,
                  int64_t normalOffset)
      : FInputsCount(inputsCount), FVertexOffset(vertexOffset), FTexCoordOffset(texCoordOffset),
        FNormalOffset(normalOffset) {
    if (auto* faces = dynamic_cast<TIndexedFaceSetNode*>(node)) {
      FCoordIndex = &faces->FdCoordIndex->Items();
      FTexCoordIndex = &faces->FdTexCoordIndex->Items();
      FNormalIndex = &faces->FdNormalIndex->Items();
    } else {
      // A line set has no texture coordinate or normal lists to fill here, so those two pointers
      // stay null and AddVertex writes the coordinate index alone.
      FCoordIndex = &static_cast<TIndexedLineSetNode*>(node)->FdCoordIndex->Items();
    }
  }

  // Starts one <p>. It may be called again for a further <p> of the same primitive, which appends
  // to the same lists.
  void Begin(TDOMElement p) {
    FParser.Begin(p);
    // The one long list of most primitives: room for the indexes its text promises (as the
    // tokens of its start foretell), so that the lists do not grow step by step.
    if (FCoordIndex->Count() == 0 && FInputsCount > 0) {
      // Each triangle adds four entries for three vertices, hence the 4/3. With 9000 tokens and 3
      // integers a vertex that is 3000 vertices and room for 4001 entries. It is only a
      // reservation, so a wrong estimate costs memory or growth but no data.
      const int64_t entries = FParser.EstimatedTokens() / FInputsCount * 4 / 3 + 1;
      FCoordIndex->SetCapacity(entries);
      if (FTexCoordIndex && FTexCoordOffset != -1) FTexCoordIndex->SetCapacity(entries);
      if (FNormalIndex && FNormalOffset != -1) FNormalIndex->SetCapacity(entries);
    }
  }
  // Reads one vertex (InputsCount integers). False when the integers end: silently at a
  // vertex boundary, with a warning inside a vertex. A primitive without inputs has no
  // vertices to read.
  bool ReadVertex(TVertex& vertex) {
    // Cleared first, so inputs that the primitive lacks leave -1 and nothing is carried over from
    // the previous vertex when the caller reuses its variable.
    vertex = TVertex();
    if (FInputsCount <= 0) return false;
    if (FInputsCount == 1) {
      // Every input at one offset: the one integer is every index of the vertex.
      int32_t index;
      if (!FParser.Next(index)) return false;
      // Offsets that are not 0 here are the -1 of a missing input. With all inputs at offset 0,
      // the integer 7 becomes coordinate, texture coordinate and normal 7 together.
      if (FVertexOffset == 0) vertex.Coord = index;
      if (FTexCoordOffset == 0) vertex.TexCoord = index;
      if (FNormalOffset == 0) vertex.Normal = index;
      return true;
    }
    for (int64_t p = 0; p < FInputsCount; ++p) {
      int32_t index;
      if (!FParser.Next(index)) {
        // With p at 0 the text ended between two vertices, which is the normal end of a list. The
        // vertex read so far is dropped because the caller sees false.
        if (p > 0) Warn("Indexes in <p> suddenly end, in the middle of a vertex");
        return false;
      }
      // Separate tests and not an else chain, because two inputs may share an offset. For offsets
      // 0, 1, 1 the integers "5 9" give coordinate 5 and both other indexes 9. Integers at other
      // offsets are read and dropped.
      if (p == FVertexOffset) vertex.Coord = index;
      if (p == FTexCoordOffset) vertex.TexCoord = index;
      if (p == FNormalOffset) vertex.Normal = index;
    }
    return true;
  }
  [[gnu::always_inline]] void AddVertex(const TVertex& vertex) {
    FCoordIndex->Add(vertex.Coord);
    // One test serves for both lists, since the constructor sets the two pointers together for a
    // face set or leaves both null for a line set.
    if (!FTexCoordIndex) return;
    // An absent input leaves its list empty rather than full of -1. In X3D an empty texture
    // coordinate or normal index list means that the coordinate indexes are used in its place.
    if (FTexCoordOffset != -1) FTexCoordIndex->Add(vertex.TexCoord);
    if (FNormalOffset != -1) FNormalIndex->Add(vertex.Normal);
  }
  bool ReadAndAddVertex() {
    TVertex vertex;
    if (!ReadVertex(vertex)) return false;
    AddVertex(vertex);
    return true;
  }
  // Adds -1 to the same lists that a vertex goes to, so the lists keep equal lengths and the faces
  // stay aligned across them.
  void EndFace() { AddVertex(TVertex()); }

private:
  int64_t FInputsCount, FVertexOffset, FTexCoordOffset, FNormalOffset;
  TLongIntList* FCoordIndex = nullptr;
  TLongIntList* FTexCoordIndex = nullptr;
  TLongIntList* FNormalIndex = nullptr;
  TIntegersParser FParser;
};

// What a mesh shares among its primitives while it is read.
struct TMeshState {
  // These three are the current nodes of the mesh. The primitives that follow take them, so
  // several primitives can share one Coordinate node instead of copying the points.
  NodeOwner<TCoordinateNode> Coord;
  NodeOwner<TNormalNode> Normal;
  NodeOwner<TTextureCoordinateNode> TexCoord;
  // False until a <vertices> has been read, and again when its points came out invalid. While it
  // is false, ReadPrimitiveInput ignores normals and texture coordinates.
  bool CoordsValid = false;
  TNamedList<std::unique_ptr<TColladaSource>> Sources;
};

// A node of a <library_nodes> while that library is read.
struct TNodeAvailableInLibrary {
  // A handle into the document, so it can be used only while Read still holds the document.
  TDOMElement Element;
  // Set before the element is read. It keeps a node that was read early, because an instance asked
  // for it, from being read again when the library loop reaches it.
  bool Used = false;
};

// --- The reader ------------------------------------------------------------------------------------

class TColladaReader {
public:
  // One reader serves one document. The libraries are first turned into nodes and records held in
  // the lists below, then the scenes look these up by id and add them to the result. Nothing
  // reaches the returned root unless it was added to FResult or to a node under it.
  explicit TColladaReader(const std::string& baseUrl) : FBaseUrl(baseUrl) {}
  NodeOwner<TX3DRootNode> Read(TStream& stream);

private:
  template <class T>
  NodeOwner<T> NewNode(std::string name = {}) const {
    // Each node gets the base URL at its creation, so FBaseUrl must have its final value before
    // the first node is made. Read therefore looks at the "base" attribute first.
    return TX3DNode::Create<T>(std::move(name), FBaseUrl);
  }

  // Images, effects and materials.
  void ReadImageLibrary(TDOMElement library);
  void ReadEffectLibrary(TDOMElement library);
  void ReadEffect(TDOMElement effectElement);
  void ReadNewParam(TDOMElement newParam, std::unordered_map<std::string, TImageTextureNode*>& surfaces,
                    std::unordered_map<std::string, TImageTextureNode*>& samplers);
  void ReadTechnique(TDOMElement technique, TMaterialNode& material, TAppearanceNode& appearance,
                     const std::unordered_map<std::string, TImageTextureNode*>& samplers);
  void BindDiffuseTexture(TAppearanceNode& appearance, const std::string& textureName,
                          const std::unordered_map<std::string, TImageTextureNode*>& samplers);
  void ReadMaterialLibrary(TDOMElement library);
  void ReadMaterial13(TDOMElement materialElement);
  TAppearanceNode* MaterialToAppearance(std::string materialName, TDOMElement instancing);
  TColladaEffect& AddEffect(const std::string& id, TMaterialNode*& material);

  // Geometry.
  void ReadGeometryLibrary(TDOMElement library);
  void ReadGeometry(TDOMElement geometryElement);
  void ReadSource(TMeshState& mesh, TDOMElement sourceElement);
  void ReadVertices(TMeshState& mesh, TDOMElement vertices);
  TColladaIndexes SetUpPrimitive(TColladaGeometry& geometry, TMeshState& mesh, TDOMElement primitive, bool lines,
                                 bool doubleSided);
  void ReadPrimitive(TColladaGeometry& geometry, TMeshState& mesh, TDOMElement primitive, bool doubleSided);
  void ReadPrimitiveInput(TMeshState& mesh, TIndexedFaceSetNode* faces, TDOMElement input, bool normal);

  // Scenes and nodes.
  void ReadVisualScenesLibrary(TDOMElement library);
  void ReadScene(TDOMElement scene);
  void ReadNode(TAbstractX3DGroupingNode& parent, TDOMElement nodeElement, bool libraryNode = false);
  TAbstractX3DGroupingNode* ReadNodeTransformations(TAbstractX3DGroupingNode& node, TDOMElement nodeElement);
  void ReadNodeContents(TAbstractX3DGroupingNode& current, TDOMElement nodeElement);
  bool InstanceId(TDOMElement instance, std::string& id) const;
  void InstanceGeometry(TAbstractX3DGroupingNode& current, TDOMElement instance);
  void InstanceController(TAbstractX3DGroupingNode& current, TDOMElement instance);
  void InstanceNode(TAbstractX3DGroupingNode& current, TDOMElement instance);
  void InstanceListed(TAbstractX3DGroupingNode& current, TDOMElement instance,
                      const TNamedList<NodeOwner<TX3DNode>>& list);
  void AddShapes(TAbstractX3DGroupingNode& current, const TColladaGeometry& geometry, TDOMElement instance);
  TX3DNode* FindLibraryNode(const std::string& id) const;
  void ReadNodeLibrary(TDOMElement library);
  void ReadControllerLibrary(TDOMElement library);
  void ReadCameraLibrary(TDOMElement library);
  void ReadCamera(TDOMElement camera, TGroupNode& group, const std::string& id);
  void ReadLightLibrary(TDOMElement library);
  NodeOwner<TAbstractLightNode> ReadLight(TDOMElement light, const std::string& id);

  bool FVersion14 = false;
  std::string FVersion;
  std::string FBaseUrl;
  NodeOwner<TX3DRootNode> FResult;
  TNamedList<NodeOwner<TImageTextureNode>> FImages;
  TNamedList<std::unique_ptr<TColladaEffect>> FEffects;
  // Points into the effects that FEffects owns. Those are held by unique_ptr, so adding further
  // effects does not move them.
  std::unordered_map<std::string, TColladaEffect*> FMaterials;
  TNamedList<std::unique_ptr<TColladaGeometry>> FGeometries;
  TNamedList<std::unique_ptr<TColladaController>> FControllers;
  TNamedList<NodeOwner<TX3DNode>> FVisualScenes, FLights, FCameras;
  TSwitchNode* FLibraryNodesSwitch = nullptr;  // held by the result
  // The children of the library-nodes switch by name, the first of a name winning.
  std::unordered_map<std::string, TX3DNode*> FLibraryNodes;
  // Set only while ReadNodeLibrary runs and null at other times. It points to a local vector
  // there, so it must be put back before that method ends.
  std::vector<TNodeAvailableInLibrary>* FPendingLibraryNodes = nullptr;
  // The library nodes whose contents are being read (on the stack).
  std::unordered_set<const TX3DNode*> FLibraryNodesBeingRead;
  int32_t FNodeDepth = 0;
  bool FNodeDepthWarned = false;
};

// Runs in passes whose order matters. Images and effects come first; then materials, geometries,
// cameras, lights and controllers; then library nodes, which instantiate those; and last the
// scenes, which may instantiate all of them. The passes walk the same root again, so the libraries
// may stand in the file in another order.
NodeOwner<TX3DRootNode> TColladaReader::Read(TStream& stream) {
  // Owns the tree that all TDOMElement handles refer to. The nodes built from it hold their own
  // data, so it can go when Read returns.
  std::unique_ptr<TDOMDocument> document;
  ReadXmlDocument(document, stream);
  TDOMElement root = document->DocumentElement();
  Check(root && root.TagNameView() == "COLLADA", "Root node of Collada file must be <COLLADA>");

  if (root.AttributeString("version", FVersion))
    FVersion14 = HasPrefix("1.4.", FVersion, true) || HasPrefix("1.5.", FVersion, true);
  else
    Warn("<COLLADA> element misses \"version\" attribute");
  std::string base;
  // Only a base with a protocol replaces the URL given by the caller. A relative one is ignored
  // and names stay relative to the file itself.
  if (root.AttributeString("base", base) && !UrlProtocol(base).empty()) FBaseUrl = base;

  FResult = NewModelRoot(FBaseUrl);

  // Images and effects first, so that materials find their effects and effects their images
  // wherever the libraries stand.
  if (TDOMElement images = root.ChildElement("library_images", false)) ReadImageLibrary(images);
  if (TDOMElement effects = root.ChildElement("library_effects", false)) ReadEffectLibrary(effects);
  for (TDOMElement child : ChildElements(root)) {
    const std::string_view tag = child.TagNameView();
    // The form of version 1.3: one <library> tag whose type attribute tells the contents. Types
    // other than these two are passed over.
    if (tag == "library") {
      const std::string type = child.AttributeStringDef("type", "");
      if (type == "MATERIAL") ReadMaterialLibrary(child);
      else if (type == "GEOMETRY") ReadGeometryLibrary(child);
    } else if (tag == "library_materials") {
      ReadMaterialLibrary(child);
    } else if (tag == "library_geometries") {
      ReadGeometryLibrary(child);
    } else if (tag == "library_cameras") {
      ReadCameraLibrary(child);
    } else if (tag == "library_lights") {
      ReadLightLibrary(child);
    } else if (tag == "library_controllers") {
      ReadControllerLibrary(child);
    }
  }
  for (TDOMElement child : ChildElements(root))
    if (child.TagNameView() == "library_nodes") ReadNodeLibrary(child);
  for (TDOMElement child : ChildElements(root)) {
    const std::string_view tag = child.TagNameView();
    if (tag == "library_visual_scenes") ReadVisualScenesLibrary(child);
    else if (tag == "scene") ReadScene(child);
  }

  FResult->Meta().SetItems("source", ExtractUrlName(FBaseUrl));
  FResult->Meta().SetItems("source-collada-version", FVersion);
  // The move is written out because a member is not moved from by itself in a return. It leaves
  // FResult empty, so this reader is not fit for a second Read.
  return std::move(FResult);
}

// --- Images, effects and materials -------------------------------------------------------------

void TColladaReader::ReadImageLibrary(TDOMElement library) {
  for (TDOMElement image : ChildElements(library)) {
    std::string id;
    if (image.TagNameView() != "image" || !image.AttributeString("id", id)) continue;
    // Added before the address is read, so an image without <init_from> can still be found by its
    // id and gives a texture without a URL, not a missing reference.
    TImageTextureNode& texture = FImages.Add(id, NewNode<TImageTextureNode>(id));
    TDOMElement initFrom = image.ChildElement("init_from", false);
    if (!initFrom) continue;
    // COLLADA 1.5 puts the address into a <ref> child.
    TDOMElement ref = initFrom.ChildElement("ref", false);
    const std::string url = TextOf(ref ? ref : initFrom);
    if (!url.empty()) texture.SetUrl(std::span<const std::string>(&url, 1));
  }
}

// Makes an Appearance with a Material in it and registers it under the id. The plain pointer
// handed back in `material` stays good because the Appearance holds the node after the local owner
// is gone. Both the 1.4 effects and the 1.3 materials are built on this.
TColladaEffect& TColladaReader::AddEffect(const std::string& id, TMaterialNode*& material) {
  auto effect = std::make_unique<TColladaEffect>();
  effect->Appearance = NewNode<TAppearanceNode>(id);
  NodeOwner<TMaterialNode> newMaterial = NewNode<TMaterialNode>();
  effect->Appearance->SetMaterial(newMaterial.get());
  material = newMaterial.get();
  return FEffects.Add(id, std::move(effect));
}

void TColladaReader::ReadEffectLibrary(TDOMElement library) {
  for (TDOMElement effect : ChildElements(library))
    if (effect.TagNameView() == "effect") ReadEffect(effect);
}

void TColladaReader::ReadEffect(TDOMElement effectElement) {
  TMaterialNode* material = nullptr;
  // Registered before its contents are looked at. An effect without a <profile_COMMON> is thus
  // still found by materials and shows with the default Material.
  TColladaEffect& effect = AddEffect(effectElement.AttributeStringDef("id", ""), material);
  TDOMElement profile = effectElement.ChildElement("profile_COMMON", false);
  if (!profile) return;
  // A <newparam> serves only the techniques after it.
  std::unordered_map<std::string, TImageTextureNode*> surfaces, samplers;
  for (TDOMElement child : ChildElements(profile)) {
    const std::string_view tag = child.TagNameView();
    if (tag == "newparam") ReadNewParam(child, surfaces, samplers);
    else if (tag == "technique") ReadTechnique(child, *material, *effect.Appearance, samplers);
  }
}

// Resolves the chain from sampler to surface to image as it goes. A surface is stored under its
// sid as the image itself, and a sampler then copies that pointer. With surface "s" of image
// "wood" and sampler "p" of source "s", samplers["p"] is the texture "wood". The surface has to
// come before its sampler.
void TColladaReader::ReadNewParam(TDOMElement newParam, std::unordered_map<std::string, TImageTextureNode*>& surfaces,
                                  std::unordered_map<std::string, TImageTextureNode*>& samplers) {
  std::string sid;
  if (!newParam.AttributeString("sid", sid)) return;
  if (TDOMElement surface = newParam.ChildElement("surface", false)) {
    const std::string imageName = ChildText(surface, "init_from");
    if (TImageTextureNode* image = FImages.Find(imageName))
      surfaces[sid] = image;
    else
      Warn(Format("<surface> refers to missing image name \"%s\"", imageName));
  } else if (TDOMElement sampler = newParam.ChildElement("sampler2D", false)) {
    const std::string surfaceName = ChildText(sampler, "source");
    const auto found = surfaces.find(surfaceName);
    if (found != surfaces.end())
      samplers[sid] = found->second;
    else
      Warn(Format("<sampler2D> refers to missing surface name \"%s\"", surfaceName));
  }
}

// A colour (RGBA, white when absent) or the names of a texture and its coordinates.
struct TColorOrTexture {
  TVector4 Color{1, 1, 1, 1};
  std::string Texture, TexCoord;
};

// Reads either form of a shading parameter. When the element names a texture the colour stays
// white, so a diffuse texture is not tinted by the material.
TColorOrTexture ReadColorOrTexture(TDOMElement element) {
  TColorOrTexture result;
  if (TDOMElement color = element.ChildElement("color", false)) {
    std::string storage;
    result.Color = ParseVector4(color.TextDataView(storage));
  } else if (TDOMElement texture = element.ChildElement("texture", false)) {
    result.Texture = texture.AttributeStringDef("texture", "");
    result.TexCoord = texture.AttributeStringDef("texcoord", "");
  }
  return result;
}

// The number of the element's one <float> child; 1 without one (a <param> reference).
double ReadFloatParam(TDOMElement element) {
  // The default 1 is neutral for the factor in which the transparency elements are multiplied.
  double value = 1.0;
  ReadChildFloat(element, "float", value);
  return value;
}

// The transparency that a <transparent> element gives, by its opaque mode.
double OpaqueModeTransparency(TDOMElement transparent) {
  // A missing attribute means "A_ONE", the default of COLLADA.
  const std::string mode = transparent.AttributeStringDef("opaque", "A_ONE");
  const TVector4 color = ReadColorOrTexture(transparent).Color;
  // In this mode alpha 1 is opaque, so an alpha of 0.25 gives a transparency of 0.75. In
  // "RGB_ZERO" black is opaque, and the mean of the three channels is the transparency: 0.3, 0.3,
  // 0.3 gives 0.3.
  if (mode == "A_ONE") return 1.0 - color.Data[3];
  if (mode == "RGB_ZERO") return (double(color.Data[0]) + color.Data[1] + color.Data[2]) / 3.0;
  LogWarningFmt("Invalid Collada opaque mode \"%s\"", {mode});
  return 0.0;
}

// Fills the material from the first shading model found, trying phong, then blinn, then lambert;
// the child elements are read alike for all three. A technique with none of them leaves the
// material as it was made.
void TColladaReader::ReadTechnique(TDOMElement technique, TMaterialNode& material, TAppearanceNode& appearance,
                                   const std::unordered_map<std::string, TImageTextureNode*>& samplers) {
  TDOMElement shading = technique.ChildElement("phong", false);
  if (!shading) shading = technique.ChildElement("blinn", false);
  if (!shading) shading = technique.ChildElement("lambert", false);
  if (!shading) return;
  // Starts at 1 because up to two elements multiply into it: an alpha of 0.25 and a <transparency>
  // of 0.5 give 0.75 x 0.5 = 0.375. The elements may come in either order, so the product is set
  // only after the loop.
  double transparency = 1.0;
  // Without this flag a material with neither element would be given the starting 1 and be
  // invisible.
  bool transparencySeen = false;
  for (TDOMElement child : ChildElements(shading)) {
    const std::string_view tag = child.TagNameView();
    if (tag == "emission") {
      material.SetEmissiveColor(ReadColorOrTexture(child).Color.XYZ());
    } else if (tag == "ambient") {
      const TVector4 c = ReadColorOrTexture(child).Color;
      // X3D has one ambient number where COLLADA has a colour, so the mean is taken: 0.2, 0.4, 0.6
      // gives 0.4.
      material.SetAmbientIntensity((c.Data[0] + c.Data[1] + c.Data[2]) / 3.0f);
    } else if (tag == "diffuse") {
      const TColorOrTexture diffuse = ReadColorOrTexture(child);
      material.SetDiffuseColor(diffuse.Color.XYZ());
      if (!diffuse.Texture.empty()) BindDiffuseTexture(appearance, diffuse.Texture, samplers);
    } else if (tag == "specular") {
      material.SetSpecularColor(ReadColorOrTexture(child).Color.XYZ());
    } else if (tag == "shininess") {
      // COLLADA gives the specular exponent, while X3D wants it scaled to the range 0 to 1, where
      // 1 stands for 128. An exponent of 32 becomes 0.25.
      material.SetShininess(static_cast<float>(ReadFloatParam(child) / 128.0));
    } else if (tag == "reflective") {
      ReadColorOrTexture(child);
    } else if (tag == "reflectivity") {
      material.FdMirror->SetValue(static_cast<float>(ReadFloatParam(child)));
    } else if (tag == "transparent") {
      transparency *= OpaqueModeTransparency(child);
      transparencySeen = true;
    } else if (tag == "transparency") {
      transparency *= ReadFloatParam(child);
      transparencySeen = true;
    } else if (tag == "index_of_refraction") {
      ReadFloatParam(child);
    }
  }
  if (transparencySeen) material.SetTransparency(static_cast<float>(transparency));
}

// Looks among the samplers of the effect first and then among the images by id, since some files
// name the image directly. When neither is there the appearance stays without a texture and only a
// warning is given.
void TColladaReader::BindDiffuseTexture(TAppearanceNode& appearance, const std::string& textureName,
                                        const std::unordered_map<std::string, TImageTextureNode*>& samplers) {
  const auto sampler = samplers.find(textureName);
  if (sampler != samplers.end()) {
    appearance.SetTexture(sampler->second);
  } else if (TImageTextureNode* image = FImages.Find(textureName)) {
    appearance.SetTexture(image);
    Warn(Format("<diffuse> texture refers to missing sampler2D name \"%s\". Found <image> with the same id, will use it",
                textureName));
  } else {
    Warn(Format("<diffuse> texture refers to missing sampler2D name \"%s\"", textureName));
  }
}

void TColladaReader::ReadMaterialLibrary(TDOMElement library) {
  for (TDOMElement material : ChildElements(library)) {
    if (material.TagNameView() != "material") continue;
    // In 1.3 a material holds its own parameters. From 1.4 on it only points to an effect, so a
    // name in FMaterials leads to a TColladaEffect in both cases.
    if (!FVersion14) {
      ReadMaterial13(material);
      continue;
    }
    const std::string id = material.AttributeStringDef("id", "");
    if (id.empty()) continue;
    TDOMElement instanceEffect = material.ChildElement("instance_effect", false);
    std::string url;
    // Only effects of the same document are followed, so a URL without a leading "#" is skipped
    // without a warning.
    if (!instanceEffect || !instanceEffect.AttributeString("url", url) || !HasPrefix("#", url, false)) continue;
    const std::string effectId = url.substr(1);
    if (TColladaEffect* effect = FEffects.Find(effectId))
      FMaterials[id] = effect;
    else
      Warn(Format("Material \"%s\" references non-existing effect \"%s\"", id, effectId));
  }
}

// A 1.3 <param> of type "float" (`components` 1) or "float3" (3); zero, after a warning, of
// another type or without one.
TVector3 ReadParam13(TDOMElement param, int components) {
  std::string type;
  const char* expected = components == 1 ? "float" : "float3";
  if (!param.AttributeString("type", type)) {
    Warn("<param> has no type attribute");
    return TVector3();
  }
  if (type != expected) {
    Warn(Format("Expected <param> with type \"%s\"", expected));
    return TVector3();
  }
  std::string storage;
  const std::string_view text = param.TextDataView(storage);
  if (components == 3) return ParseVector3(text);
  // A single number is returned in the first component, which callers take with Data[0].
  return TVector3(static_cast<float>(StrToFloatWithDot(text)), 0, 0);
}

void TColladaReader::ReadMaterial13(TDOMElement materialElement) {
  const std::string id = materialElement.AttributeStringDef("id", "");
  TMaterialNode* material = nullptr;
  // Registered before the shader is looked for, so that a material without one is still known by
  // its id and shows with the defaults.
  FMaterials[id] = &AddEffect(id, material);
  TDOMElement program = materialElement.ChildElement("shader", false);
  // Walks down shader, technique, pass and program. When one level is missing the handle becomes
  // null, the remaining steps are skipped, and the test below ends the method.
  for (std::string_view name : {"technique", "pass", "program"})
    if (program) program = program.ChildElement(name, false);
  if (!program) return;
  for (TDOMElement param : ChildElements(program)) {
    std::string name;
    if (param.TagNameView() != "param" || !param.AttributeString("name", name)) continue;
    if (name == "EMISSION") material->SetEmissiveColor(ReadParam13(param, 3));
    else if (name == "AMBIENT") {
      const TVector3 v = ReadParam13(param, 3);
      material->SetAmbientIntensity((v.Data[0] + v.Data[1] + v.Data[2]) / 3.0f);
    } else if (name == "DIFFUSE") material->SetDiffuseColor(ReadParam13(param, 3));
    else if (name == "SPECULAR") material->SetSpecularColor(ReadParam13(param, 3));
    else if (name == "SHININESS") material->SetShininess(ReadParam13(param, 1).Data[0] / 128.0f);
    else if (name == "REFLECTIVE") ReadParam13(param, 3);
    else if (name == "REFLECTIVITY") material->FdMirror->SetValue(ReadParam13(param, 1).Data[0]);
    else if (name == "TRANSPARENCY") material->SetTransparency(ReadParam13(param, 1).Data[0]);
  }
}

// Turns the symbol of a primitive into an Appearance. The <bind_material> of the instance can map
// the symbol to a material id: symbol "mat0" with target "#Red" looks up "Red". Without a binding
// the symbol itself is tried as an id. Null means that the Shape gets no Appearance.
TAppearanceNode* TColladaReader::MaterialToAppearance(std::string materialName, TDOMElement instancing) {
  if (materialName.empty()) return nullptr;
  TDOMElement bind = instancing.ChildElement("bind_material", false);
  TDOMElement technique = bind ? bind.ChildElement("technique_common", false) : TDOMElement();
  if (technique) {
    for (TDOMElement instance : ChildElements(technique)) {
      std::string symbol, target;
      if (instance.TagNameView() == "instance_material" && instance.AttributeString("symbol", symbol) &&
          symbol == materialName && instance.AttributeString("target", target))
        materialName = WithoutHash(target);
    }
  }
  const auto found = FMaterials.find(materialName);
  if (found != FMaterials.end()) return found->second->Appearance.get();
  Warn(Format("Referencing non-existing material name \"%s\"", materialName));
  return nullptr;
}

// --- Geometry ----------------------------------------------------------------------------------

void TColladaReader::ReadGeometryLibrary(TDOMElement library) {
  for (TDOMElement geometry : ChildElements(library))
    if (geometry.TagNameView() == "geometry") ReadGeometry(geometry);
}

// Whether the geometry's Maya extra says it is double-sided.
bool DoubleSided(TDOMElement geometryElement) {
  TDOMElement extra = geometryElement.ChildElement("extra", false);
  TDOMElement technique = extra ? extra.ChildElement("technique", false) : TDOMElement();
  // The flag is an extension by one tool, so it is read only under that tool's profile name;
  // without it the geometry counts as single-sided.
  if (!technique || technique.GetAttribute("profile") != "MAYA") return false;
  TDOMElement doubleSided = technique.ChildElement("double_sided", false);
  if (!doubleSided) return false;
  std::string storage;
  return StrToIntDef(doubleSided.TextDataView(storage), 0) != 0;
}

void TColladaReader::ReadGeometry(TDOMElement geometryElement) {
  const std::string id = geometryElement.AttributeStringDef("id", "");
  const bool doubleSided = DoubleSided(geometryElement);
  auto newGeometry = std::make_unique<TColladaGeometry>();
  newGeometry->Name = id;
  // Added even when there is no <mesh>, so that instances of it find a geometry without primitives
  // and add no shapes, rather than warn about a missing id.
  TColladaGeometry& geometry = FGeometries.Add(id, std::move(newGeometry));
  TDOMElement meshElement = geometryElement.ChildElement("mesh", false);
  if (!meshElement) return;
  // The mesh's sources, and its Coordinate, Normal and TextureCoordinate nodes unless a
  // primitive uses them, go with the state at the end.
  TMeshState mesh;
  // Handled in document order, and the order counts: <vertices> looks up sources already read, and
  // a primitive takes the coordinates current at its place.
  for (TDOMElement child : ChildElements(meshElement)) {
    const std::string_view tag = child.TagNameView();
    if (tag == "source") ReadSource(mesh, child);
    else if (tag == "vertices") ReadVertices(mesh, child);
    else if (tag == "polygons" || tag == "polylist" || tag == "triangles" || tag == "trifans" || tag == "tristrips" ||
             tag == "lines" || tag == "linestrips")
      ReadPrimitive(geometry, mesh, child, doubleSided);
    else
      Warn(Format("Element \"%s\" within <mesh> not supported", tag));
  }
}

// The numbers of a <float_array>: as many as its text holds, up to `count`.
void ReadFloatArray(TDOMElement array, int64_t count, std::vector<double>& floats) {
  std::string storage;
  if (ReadColladaFloats(array.TextDataView(storage), count, floats) < count)
    Warn("Actual number of tokens in <float_array> less than declated in the count attribute");
}

// Reads the numbers and the accessor into a source kept by id. It only records what the file
// declares; the accessor's claims are checked against the array in ReadSourceVectors, when the
// source is used. An early return leaves Count at 0, and such a source yields no vectors.
void TColladaReader::ReadSource(TMeshState& mesh, TDOMElement sourceElement) {
  const std::string id = sourceElement.AttributeStringDef("id", "");
  auto newSource = std::make_unique<TColladaSource>();
  newSource->Id = id;
  TColladaSource& source = mesh.Sources.Add(id, std::move(newSource));
  TDOMElement array = sourceElement.ChildElement("float_array", false);
  if (!array) return;
  uint32_t count = 0;
  if (!array.AttributeCardinal("count", count)) Warn("<float_array> without a count attribute");
  const std::string arrayId = array.AttributeStringDef("id", "");
  ReadFloatArray(array, count, source.Floats);
  // The declared count is kept beside the numbers really read, so that the missing tail can read
  // as 0 without being stored.
  source.FloatsCount = count;

  TDOMElement technique = sourceElement.ChildElement("technique_common", false);
  if (!technique) technique = sourceElement.ChildElement("technique", false);
  TDOMElement accessor = technique ? technique.ChildElement("accessor", false) : TDOMElement();
  if (!accessor) return;
  uint32_t value = 0;
  if (accessor.AttributeCardinal("count", value)) source.Count = value;
  else Warn("<accessor> has no count attribute");
  // The default of 1 is the COLLADA one, meaning that each vector starts one number after the
  // previous.
  source.Stride = accessor.AttributeCardinalDef("stride", 1);
  source.Offset = accessor.AttributeCardinalDef("offset", 0);
  std::string accessorSource;
  if (!accessor.AttributeString("source", accessorSource)) Warn("<accessor> has no source attribute");
  // Only a warning: the numbers of this source's own array are used whatever the accessor names.
  if (accessorSource != "#" + arrayId)
    Warn("<accessor> source does not refer to <float_array> in the same <source>, this is not supported");
  for (TDOMElement param : ChildElements(accessor)) {
    if (param.TagNameView() != "param") continue;
    std::string name, type;
    if (!param.AttributeString("name", name)) Warn("Missing \"name\" of <param>");
    else if (!param.AttributeString("type", type)) Warn("Missing \"type\" of <param>");
    else if (type != "float") Warn(Format("<param> type \"%s\" is not supported", type));
    else source.Params.push_back(name);
  }
}

// Makes the Coordinate node for the primitives that follow. It takes the <vertices> id as its
// name, because SetUpPrimitive compares that name with the source of each VERTEX input.
void TColladaReader::ReadVertices(TMeshState& mesh, TDOMElement vertices) {
  if (mesh.Coord) Warn("<vertices> specified multiple times within a geometry");
  // The previous node goes unless a primitive uses it.
  mesh.Coord = NewNode<TCoordinateNode>(vertices.AttributeStringDef("id", ""));
  mesh.CoordsValid = true;
  for (TDOMElement input : ChildElements(vertices)) {
    std::string source;
    if (input.TagNameView() != "input" || input.GetAttribute("semantic") != "POSITION" ||
        !input.AttributeString("source", source) || !HasPrefix("#", source, false))
      continue;
    const std::string sourceId = source.substr(1);
    if (const TColladaSource* found = mesh.Sources.Find(sourceId)) {
      mesh.CoordsValid = ReadVectors3(*found, mesh.Coord->FdPoint->Items());
      // The first usable POSITION input ends the search; other inputs of <vertices> are not read.
      // Falling out of the loop therefore means that no usable one was found.
      return;
    }
    Warn(Format("Source attribute (of <input> element within <vertices>) references non-existing source \"%s\"",
                sourceId));
  }
  Warn("<vertices> element has no <input> child with semantic=\"POSITION\" and some source attribute");
}

// A TEXCOORD (`normal` false) or NORMAL input of a face set: the mesh's current node of that
// kind, made anew from the source when the input names another one, becomes the face set's.
void TColladaReader::ReadPrimitiveInput(TMeshState& mesh, TIndexedFaceSetNode* faces, TDOMElement input,
                                        bool normal) {
  // Line sets pass a null `faces`. They and meshes with invalid points go without normals and
  // texture coordinates.
  if (!faces || !mesh.CoordsValid) return;
  std::string source;
  if (!input.AttributeString("source", source)) {
    Warn(normal ? "Missing source for <input> with semantic=\"NORMAL\". We have normal indexes, but they will be "
                  "ignored, since we have no actual normals"
                : "Missing source for <input> with semantic=\"TEXCOORD\". We have texture coord indexes, but they "
                  "will be ignored, since we have no actual texture coords");
    return;
  }
  const std::string id = WithoutHash(source);
  TX3DNode* current = normal ? static_cast<TX3DNode*>(mesh.Normal.get()) : mesh.TexCoord.get();
  // Primitives that name the same source in a row share one node, and the numbers are converted
  // once. A new id replaces the mesh's owner only, while face sets made earlier keep the node they
  // hold.
  if (!current || current->Name() != id) {
    const TColladaSource* found = mesh.Sources.Find(id);
    if (!found) {
      Warn(Format(normal ? "<source> with id \"%s\" for normals not found"
                         : "<source> with id \"%s\" for texture coordinates not found",
                  id));
      return;
    }
    if (normal) {
      mesh.Normal = NewNode<TNormalNode>(id);
      ReadVectors3(*found, mesh.Normal->FdVector->Items());
    } else {
      mesh.TexCoord = NewNode<TTextureCoordinateNode>(id);
      ReadVectors2(*found, mesh.TexCoord->FdPoint->Items());
    }
  }
  if (normal) faces->SetNormal(mesh.Normal.get());
  else faces->SetTexCoord(mesh.TexCoord.get());
}

// Makes the geometry node of one primitive, connects it to the mesh's shared nodes and works out
// how many integers form a vertex. It returns the reader that ReadPrimitive then feeds with each
// <p>. The node is already stored in the geometry, so a primitive whose lists end early keeps what
// was read.
TColladaIndexes TColladaReader::SetUpPrimitive(TColladaGeometry& geometry, TMeshState& mesh, TDOMElement element,
                                               bool lines, bool doubleSided) {
  // The reference holds only until the next primitive is added to this vector, which does not
  // happen within this method.
  TColladaPrimitive& primitive = geometry.Primitives.emplace_back();
  // The size already includes this primitive, so the numbers start at 1: the first one of "Cube"
  // is "Cube_collada_primitive_1".
  const std::string name =
      Format("%s_collada_primitive_%d", geometry.Name, static_cast<int64_t>(geometry.Primitives.size()));
  TIndexedFaceSetNode* faces = nullptr;
  if (lines) {
    NodeOwner<TIndexedLineSetNode> node = NewNode<TIndexedLineSetNode>(name);
    node->FdCoord->SetValue(mesh.Coord.get());
    primitive.X3DGeometry = std::move(node);
  } else {
    NodeOwner<TIndexedFaceSetNode> node = NewNode<TIndexedFaceSetNode>(name);
    // A solid X3D face set is shown from the front only, so double-sided geometry needs false
    // here.
    node->FdSolid->SetValue(!doubleSided);
    // In radians, about 29 degrees. X3D uses it to smooth edges when a face set has no normals of
    // its own.
    node->FdCreaseAngle->SetValue(0.5f);
    node->FdCoord->SetValue(mesh.Coord.get());
    faces = node.get();
    primitive.X3DGeometry = std::move(node);
  }
  primitive.Material = element.AttributeStringDef("material", "");
  // Version 1.3 writes the material as a reference with "#", while the ids in FMaterials are
  // stored without it.
  if (!FVersion14) primitive.Material = WithoutHash(primitive.Material);

  int64_t inputsCount = 0, largestOffset = -1;
  // Example for the count below: VERTEX at 0 and NORMAL and TEXCOORD both at 1 are three inputs
  // but two integers a vertex. If one input lacks its offset, the number of inputs is used
  // instead.
  bool allOffsets = true;
  // The vertex offset defaults to 0, so an input without an offset still gives coordinates. The
  // other two default to -1, which keeps their index lists empty.
  int64_t vertexOffset = 0, texCoordOffset = -1, normalOffset = -1;
  for (TDOMElement input : ChildElements(element)) {
    if (input.TagNameView() != "input") continue;
    ++inputsCount;
    uint32_t offset = 0;
    const bool hasOffset = input.AttributeCardinal("offset", offset);
    if (hasOffset) largestOffset = std::max<int64_t>(largestOffset, offset);
    else allOffsets = false;
    std::string semantic;
    if (!input.AttributeString("semantic", semantic)) continue;
    if (semantic == "VERTEX") {
      std::string source;
      if (!input.AttributeString("source", source) || !mesh.Coord || source != "#" + mesh.Coord->Name())
        Warn("<input> with semantic=\"VERTEX\" (of primitive element within <mesh>) does not reference <vertices> "
             "element within the same <mesh>");
      if (hasOffset) vertexOffset = offset;
    } else if (semantic == "TEXCOORD") {
      if (hasOffset) texCoordOffset = offset;
      ReadPrimitiveInput(mesh, faces, input, false);
    } else if (semantic == "NORMAL") {
      if (hasOffset) normalOffset = offset;
      ReadPrimitiveInput(mesh, faces, input, true);
    }
  }
  // Inputs that share an offset share their integer of a vertex: a vertex is as many
  // integers as the largest offset says when every input gives one.
  if (allOffsets && largestOffset >= 0) inputsCount = largestOffset + 1;
  return TColladaIndexes(primitive.X3DGeometry.get(), inputsCount, vertexOffset, texCoordOffset, normalOffset);
}

void TColladaReader::ReadPrimitive(TColladaGeometry& geometry, TMeshState& mesh, TDOMElement element,
                                   bool doubleSided) {
  const std::string_view tag = element.TagNameView();
  const bool lines = tag == "lines" || tag == "linestrips";
  TColladaIndexes indexes = SetUpPrimitive(geometry, mesh, element, lines, doubleSided);
  // One face or one line strip per <p>, as long as its text: the vertices are read until the
  // integers run out, and then the face is closed.
  if (tag == "polygons" || tag == "linestrips") {
    for (TDOMElement p : ChildElements(element)) {
      if (p.TagNameView() != "p") continue;
      indexes.Begin(p);
      while (indexes.ReadAndAddVertex()) {
      }
      indexes.EndFace();
    }
  } else if (tag == "polylist") {
    TDOMElement p = element.ChildElement("p", false);
    TDOMElement vcount = element.ChildElement("vcount", false);
    if (!p || !vcount) return;
    indexes.Begin(p);
    TIntegersParser counts;
    counts.Begin(vcount);
    int32_t count;
    // The counts drive the reading of one long <p>: with <vcount> "3 4" the first 3 vertices form
    // a face, then -1 is added, then 4 vertices and another -1.
    while (counts.Next(count)) {
      for (int32_t i = 0; i < count; ++i)
        if (!indexes.ReadAndAddVertex()) {
          Warn("Unexpected end of <p> data in <polylist>");
          return;
        }
      indexes.EndFace();
    }
  } else if (tag == "triangles" || tag == "lines") {
    TDOMElement p = element.ChildElement("p", false);
    if (!p) return;
    indexes.Begin(p);
    // All faces have the same size, so no counts are needed. "0 1 2 2 1 3" with one input gives 0
    // 1 2 -1 2 1 3 -1.
    const int perFace = tag == "lines" ? 2 : 3;
    for (;;) {
      for (int i = 0; i < perFace; ++i)
        if (!indexes.ReadAndAddVertex()) return;
      indexes.EndFace();
    }
  } else {
    const bool fans = tag == "trifans";
    for (TDOMElement p : ChildElements(element)) {
      if (p.TagNameView() != "p") continue;
      indexes.Begin(p);
      TVertex a, b, c, next;
      // Read without adding, so a strip or fan of fewer than three vertices leaves nothing in the
      // lists. The next <p> is then tried.
      if (!indexes.ReadVertex(a) || !indexes.ReadVertex(b) || !indexes.ReadVertex(c)) continue;
      const auto triangle = [&indexes](const TVertex& v1, const TVertex& v2, const TVertex& v3) {
        indexes.AddVertex(v1);
        indexes.AddVertex(v2);
        indexes.AddVertex(v3);
        indexes.EndFace();
      };
      triangle(a, b, c);
      bool toggle = true;
      while (indexes.ReadVertex(next)) {
        if (fans) {
          // Every triangle of a fan has the first vertex in common: vertices 0 1 2 3 give 0 1 2
          // and then 0 2 3.
          triangle(a, c, next);
          c = next;
        } else {
          // Keeps the winding of a strip the same for all its triangles. For vertices 0 1 2 3 4 it
          // gives 0 1 2, then 2 1 3, then 2 3 4. The new vertex replaces b and c by turns;
          // replacing the same one each time would give a wrong strip.
          triangle(c, b, next);
          (toggle ? b : c) = next;
          toggle = !toggle;
        }
      }
    }
  }
}

// --- Scenes and nodes ----------------------------------------------------------------------------

void TColladaReader::ReadVisualScenesLibrary(TDOMElement library) {
  // An X3D Switch shows none of its children unless a choice is set, and none is set here. The
  // scenes are thus in the result without being shown until ReadScene adds one to the root.
  NodeOwner<TSwitchNode> scenes = NewNode<TSwitchNode>(library.AttributeStringDef("id", ""));
  FResult->FdChildren->Add(scenes.get());
  for (TDOMElement visualScene : ChildElements(library)) {
    if (visualScene.TagNameView() != "visual_scene") continue;
    const std::string id = visualScene.AttributeStringDef("id", "");
    NodeOwner<TGroupNode> group = NewNode<TGroupNode>(id);
    scenes->FdChildren->Add(group.get());
    // Taken before the owner is moved into the list; the node itself stays where it is.
    TGroupNode& sceneGroup = *group;
    FVisualScenes.Add(id, std::move(group));
    for (TDOMElement node : ChildElements(visualScene))
      if (node.TagNameView() == "node") ReadNode(sceneGroup, node);
  }
}

// From 1.4 on <scene> points to a visual scene that is already built, and the same group is added
// to the root a second time, as a shared node. In 1.3 <scene> holds the nodes itself, so they are
// read here into a new group.
void TColladaReader::ReadScene(TDOMElement scene) {
  if (FVersion14) {
    TDOMElement instance = scene.ChildElement("instance_visual_scene", false);
    std::string url;
    if (!instance || !instance.AttributeString("url", url) || !HasPrefix("#", url, false)) return;
    const std::string id = url.substr(1);
    if (TX3DNode* visualScene = FVisualScenes.Find(id))
      FResult->FdChildren->Add(visualScene);
    else
      Warn(Format("<instance_visual_scene> instantiates non-existing <visual_scene> element \"%s\"", id));
    return;
  }
  NodeOwner<TGroupNode> group = NewNode<TGroupNode>(scene.AttributeStringDef("id", ""));
  FResult->FdChildren->Add(group.get());
  for (TDOMElement node : ChildElements(scene))
    if (node.TagNameView() == "node") ReadNode(*group, node);
}

// Builds one Transform for the node under `parent`, then the nested transformations, and puts the
// contents into the innermost. `libraryNode` is true only for direct children of a
// <library_nodes>, so nodes deeper in the library are not found by <instance_node>.
void TColladaReader::ReadNode(TAbstractX3DGroupingNode& parent, TDOMElement nodeElement, bool libraryNode) {
  // Reading recurses through nested nodes and also through instances of library nodes not read
  // yet. Both count in FNodeDepth, so the limit bounds the stack for either kind of nesting.
  if (FNodeDepth >= ContentLimits().ParseNestingDepth) {
    if (!FNodeDepthWarned)
      Warn(Format("<node> elements nest deeper than %d levels, the deeper ones are skipped",
                  ContentLimits().ParseNestingDepth));
    FNodeDepthWarned = true;
    return;
  }
  const TPairedScope<int32_t> depth(FNodeDepth);
  NodeOwner<TTransformNode> node = NewNode<TTransformNode>(nodeElement.AttributeStringDef("id", ""));
  parent.FdChildren->Add(node.get());
  if (libraryNode) {
    // Registered before the contents are read. An instance of this node from within itself then
    // finds it, and the set below tells that it is unfinished.
    FLibraryNodes.emplace(node->Name(), node.get());
    FLibraryNodesBeingRead.insert(node.get());
  }
  TAbstractX3DGroupingNode* current = ReadNodeTransformations(*node, nodeElement);
  ReadNodeContents(*current, nodeElement);
  if (libraryNode) FLibraryNodesBeingRead.erase(node.get());
}

// Used after inverting a view matrix: a degenerate look-at can yield infinities or NaN, and one
// such value would spoil the placement of everything below the node.
bool MatrixIsFinite(const TMatrix4& matrix) {
  for (const auto& column : matrix.Data)
    for (float value : column)
      if (!std::isfinite(value)) return false;
  return true;
}

// The transformation elements of a node, each non-neutral one a new node inside the previous:
// returns the innermost.
TAbstractX3DGroupingNode* TColladaReader::ReadNodeTransformations(TAbstractX3DGroupingNode& node,
                                                                  TDOMElement nodeElement) {
  // COLLADA applies the elements in document order with the first outermost. Nesting each inside
  // the previous gives the same product: a <translate> followed by a <rotate> turns the object
  // first and then moves it.
  TAbstractX3DGroupingNode* current = &node;
  const auto nest = [&current](TAbstractX3DGroupingNode* child) {
    current->FdChildren->Add(child);
    current = child;
  };
  // A new unnamed Transform inside the current node, now the current one.
  const auto nestTransform = [this, &nest] {
    NodeOwner<TTransformNode> transform = NewNode<TTransformNode>();
    nest(transform.get());
    // The plain pointer outlives the local owner because nest has already put the node into its
    // parent's children.
    return transform.get();
  };
  std::string storage;
  for (TDOMElement child : ChildElements(nodeElement)) {
    const std::string_view tag = child.TagNameView();
    if (tag == "matrix") {
      NodeOwner<TMatrixTransformNode> transform = NewNode<TMatrixTransformNode>();
      transform->FdMatrix->SetValue(ReadMatrix16(child));
      nest(transform.get());
    } else if (tag == "rotate") {
      const TVector4 rotation = ParseVector4(child.TextDataView(storage));
      // A rotation of 0 degrees changes nothing whatever its axis, so no node is made for it. The
      // three axis numbers are kept and only the angle is converted.
      if (rotation.Data[3] != 0)
        nestTransform()->SetRotation(TVector4(rotation.XYZ(), static_cast<float>(rotation.Data[3] * DegToRad)));
    } else if (tag == "scale") {
      const TVector3 scale = ParseVector3(child.TextDataView(storage));
      if (!TVector3::PerfectlyEquals(scale, TVector3(1, 1, 1))) nestTransform()->SetScale(scale);
    } else if (tag == "translate") {
      const TVector3 translation = ParseVector3(child.TextDataView(storage));
      if (!TVector3::PerfectlyEquals(translation, TVector3(0, 0, 0))) nestTransform()->SetTranslation(translation);
    } else if (tag == "lookat") {
      NodeOwner<TMatrixTransformNode> transform = NewNode<TMatrixTransformNode>();
      // Nested before the numbers are read, so a text that ends early still leaves a node in the
      // chain, which keeps its default matrix.
      nest(transform.get());
      TTokens tokens(child.TextDataView(storage));
      float numbers[9];
      bool complete = true;
      for (float& number : numbers) {
        double value;
        if (!tokens.NextFloat(value)) {
          Warn("Unexpected end of data of <lookat>");
          complete = false;
          break;
        }
        number = static_cast<float>(value);
      }
      if (!complete) continue;
      // The view matrix of a camera at the eye looking at the interest point; the node places
      // what it holds there, so it takes the inverse (an eye on the interest point leaves the
      // identity).
      const TMatrix4 view =
          MakeLookAtMatrix(TVector3(numbers[0], numbers[1], numbers[2]), TVector3(numbers[3], numbers[4], numbers[5]),
                           TVector3(numbers[6], numbers[7], numbers[8]));
      TMatrix4 placement;
      if (view.TryInverse(placement) && MatrixIsFinite(placement)) transform->FdMatrix->SetValue(placement);
    }
  }
  return current;
}

// Shared by all the instance elements: "#Lamp" gives "Lamp". A URL into another document is
// refused with a warning, and the caller then adds nothing.
bool TColladaReader::InstanceId(TDOMElement instance, std::string& id) const {
  std::string url;
  if (instance.AttributeString("url", url) && HasPrefix("#", url, false)) {
    id = url.substr(1);
    return true;
  }
  Warn(Format("Element <%s> missing url attribute (that has to start with #)", instance.TagNameView()));
  return false;
}

// A second pass over the children of the node, after the transformations are complete. Everything
// it adds goes under the innermost one, wherever the instance stands among the transformation
// elements.
void TColladaReader::ReadNodeContents(TAbstractX3DGroupingNode& current, TDOMElement nodeElement) {
  for (TDOMElement child : ChildElements(nodeElement)) {
    const std::string_view tag = child.TagNameView();
    if (tag == "instance" || tag == "instance_geometry") InstanceGeometry(current, child);
    else if (tag == "instance_controller") InstanceController(current, child);
    else if (tag == "instance_camera") InstanceListed(current, child, FCameras);
    else if (tag == "instance_light") InstanceListed(current, child, FLights);
    else if (tag == "instance_node") InstanceNode(current, child);
    else if (tag == "node") ReadNode(current, child);
  }
}

// Makes a new Shape for each primitive but reuses its geometry node, so many instances of a large
// mesh cost little. `instance` is needed for its material bindings, which can differ from one
// instance to the next.
void TColladaReader::AddShapes(TAbstractX3DGroupingNode& current, const TColladaGeometry& geometry,
                               TDOMElement instance) {
  for (const TColladaPrimitive& primitive : geometry.Primitives) {
    NodeOwner<TShapeNode> shape = NewNode<TShapeNode>();
    current.FdChildren->Add(shape.get());
    shape->FdGeometry->SetValue(primitive.X3DGeometry.get());
    shape->FdAppearance->SetValue(MaterialToAppearance(primitive.Material, instance));
  }
}

void TColladaReader::InstanceGeometry(TAbstractX3DGroupingNode& current, TDOMElement instance) {
  std::string id;
  if (!InstanceId(instance, id)) return;
  if (const TColladaGeometry* geometry = FGeometries.Find(id))
    AddShapes(current, *geometry, instance);
  else
    Warn(Format("<node> instantiates non-existing <geometry> element \"%s\"", id));
}

// Shows the skinned geometry in its bind shape: the controller leads to a geometry, whose shapes
// go into a group that carries the bind matrix. The materials come from the controller instance
// and not from the geometry.
void TColladaReader::InstanceController(TAbstractX3DGroupingNode& current, TDOMElement instance) {
  std::string id;
  if (!InstanceId(instance, id)) return;
  const TColladaController* controller = FControllers.Find(id);
  if (!controller) {
    Warn(Format("<node> instantiates non-existing <controller> element \"%s\"", id));
    return;
  }
  const TColladaGeometry* geometry = FGeometries.Find(controller->Source);
  if (!geometry) {
    Warn(Format("<controller> references non-existing <geometry> element \"%s\"", controller->Source));
    return;
  }
  NodeOwner<TAbstractX3DGroupingNode> group;
  if (controller->BindShapeMatrixIdentity) {
    group = NewNode<TGroupNode>();
  } else {
    NodeOwner<TMatrixTransformNode> transform = NewNode<TMatrixTransformNode>();
    transform->FdMatrix->SetValue(controller->BindShapeMatrix);
    group = std::move(transform);
  }
  current.FdChildren->Add(group.get());
  AddShapes(*group, *geometry, instance);
}

// Serves cameras and lights, whose nodes were completed by the library pass. The same node is
// added for each instance, so one light instanced twice is one shared node under two parents.
void TColladaReader::InstanceListed(TAbstractX3DGroupingNode& current, TDOMElement instance,
                                    const TNamedList<NodeOwner<TX3DNode>>& list) {
  std::string id;
  if (!InstanceId(instance, id)) return;
  if (TX3DNode* node = list.Find(id))
    current.FdChildren->Add(node);
  else
    Warn(Format("<node> instantiates non-existing element \"%s\"", id));
}

TX3DNode* TColladaReader::FindLibraryNode(const std::string& id) const {
  const auto found = FLibraryNodes.find(id);
  return found == FLibraryNodes.end() ? nullptr : found->second;
}

// Adds a library node as a shared child. If the node stands later in the library being read, it is
// read first, into the library's Switch and not into `current`. Example: A holds an instance of B,
// so B is read during A; if B in turn instances A, the lookup finds A unfinished and refuses it.
void TColladaReader::InstanceNode(TAbstractX3DGroupingNode& current, TDOMElement instance) {
  std::string id;
  if (!InstanceId(instance, id)) return;
  TX3DNode* node = FindLibraryNode(id);
  if (!node && FPendingLibraryNodes) {
    // A node later in the library being read is read now (and not again by the library).
    for (TNodeAvailableInLibrary& pending : *FPendingLibraryNodes)
      if (!pending.Used && pending.Element.GetAttribute("id") == id) {
        // Marked before the recursive read, so neither that read nor the library loop starts the
        // same element again.
        pending.Used = true;
        ReadNode(*FLibraryNodesSwitch, pending.Element, true);
        break;
      }
    node = FindLibraryNode(id);
  }
  if (!node) {
    Warn(Format("<node> instantiates non-existing element \"%s\"", id));
    return;
  }
  // Only the library nodes being read can come to hold the current node (every instance of
  // one of them is refused here), so a node being read is the one instance that would close a
  // cycle.
  if (FLibraryNodesBeingRead.count(node)) {
    Warn(Format("<node> instantiates element \"%s\" inside itself, which would make a cycle; ignored", id));
    return;
  }
  current.FdChildren->Add(node);
}

void TColladaReader::ReadNodeLibrary(TDOMElement library) {
  // Made once and then shared, so that several <library_nodes> put their nodes under one Switch.
  // Its children are not shown there, only where an instance adds them.
  if (!FLibraryNodesSwitch) {
    NodeOwner<TSwitchNode> nodes = NewNode<TSwitchNode>("collada_library_nodes");
    FResult->FdChildren->Add(nodes.get());
    FLibraryNodesSwitch = nodes.get();
  }
  // Filled completely before the first node is read. InstanceNode walks this vector by reference
  // while it recurses, so it must not grow during the reading.
  std::vector<TNodeAvailableInLibrary> pending;
  for (TDOMElement node : ChildElements(library))
    if (node.TagNameView() == "node") pending.push_back({node, false});
  std::vector<TNodeAvailableInLibrary>* const outer = std::exchange(FPendingLibraryNodes, &pending);
  try {
    for (size_t i = 0; i < pending.size(); ++i) {
      if (pending[i].Used) continue;
      pending[i].Used = true;
      ReadNode(*FLibraryNodesSwitch, pending[i].Element, true);
    }
  } catch (...) {
    // Put back on failure too, because the pointer would otherwise be left on a vector that is
    // gone.
    FPendingLibraryNodes = outer;
    throw;
  }
  FPendingLibraryNodes = outer;
}

void TColladaReader::ReadControllerLibrary(TDOMElement library) {
  for (TDOMElement element : ChildElements(library)) {
    if (element.TagNameView() != "controller") continue;
    const std::string id = element.AttributeStringDef("id", "");
    auto controller = std::make_unique<TColladaController>();
    controller->Name = id;
    TColladaController& added = FControllers.Add(id, std::move(controller));
    TDOMElement skin = element.ChildElement("skin", false);
    if (!skin) continue;
    // Version 1.4 writes the geometry as "#id"; the mark is removed so that the id fits
    // FGeometries. Without a <skin> the source stays empty and instances report a missing
    // geometry.
    added.Source = WithoutHash(skin.AttributeStringDef("source", ""));
    if (TDOMElement matrix = skin.ChildElement("bind_shape_matrix", false)) {
      added.BindShapeMatrixIdentity = false;
      added.BindShapeMatrix = ReadMatrix16(matrix);
    }
  }
}

void TColladaReader::ReadCameraLibrary(TDOMElement library) {
  for (TDOMElement camera : ChildElements(library)) {
    std::string id;
    if (camera.TagNameView() != "camera" || !camera.AttributeString("id", id)) continue;
    NodeOwner<TGroupNode> newGroup = NewNode<TGroupNode>(id);
    TGroupNode& group = *newGroup;
    // Registered before the optics are read, so a camera of an unsupported kind can still be
    // instanced as an empty group without a warning at each instance.
    FCameras.Add(id, std::move(newGroup));
    ReadCamera(camera, group, id);
  }
}

void TColladaReader::ReadCamera(TDOMElement camera, TGroupNode& group, const std::string& id) {
  TDOMElement optics = camera.ChildElement("optics", false);
  if (!optics) {
    Warn("No <optics> inside camera");
    return;
  }
  TDOMElement technique = optics.ChildElement("technique_common", false);
  if (!technique) {
    Warn("No supported camera technique inside <optics>");
    return;
  }
  TDOMElement projection = technique.ChildElement("perspective", false);
  const bool perspective = static_cast<bool>(projection);
  if (!perspective) projection = technique.ChildElement("orthographic", false);
  if (!projection) {
    Warn("No supported camera inside <technique_common>");
    return;
  }
  double aspect = 0, value = 0;
  // The lower bound keeps the divisions below away from zero and from negative ratios. The ratio
  // is width divided by height.
  const bool hasAspect = ReadChildFloat(projection, "aspect_ratio", aspect) && aspect > 0.0001;
  if (perspective) {
    NodeOwner<TViewpointNode> viewpoint = NewNode<TViewpointNode>(id + "_viewpoint");
    // A COLLADA camera sits at the origin of its node, while an X3D viewpoint stands at 0 0 10 by
    // default, so the position has to be set.
    viewpoint->FdPosition->SetValue(TVector3(0, 0, 0));
    double xfov = 0;
    if (ReadChildFloat(projection, "yfov", value))
      viewpoint->SetFieldOfView(static_cast<float>(value * DegToRad));
    else if (ReadChildFloat(projection, "xfov", xfov) && hasAspect)
      viewpoint->SetFieldOfView(static_cast<float>(xfov * DegToRad / aspect));
    group.FdChildren->Add(viewpoint.get());
  } else {
    NodeOwner<TOrthoViewpointNode> viewpoint = NewNode<TOrthoViewpointNode>(id + "_viewpoint");
    viewpoint->FdPosition->SetValue(TVector3(0, 0, 0));
    TSingleList& fieldOfView = viewpoint->FdFieldOfView->Items();
    // The field of view of an X3D OrthoViewpoint is left, bottom, right, top. Index 1 thus sets
    // bottom and top, and index 0 left and right: set(1, 5) puts -5 at 1 and 5 at 3. The list is
    // stretched to four entries first if needed.
    const auto set = [&fieldOfView](int64_t minIndex, double extent) {
      if (fieldOfView.Count() < 4) fieldOfView.SetCount(4);
      fieldOfView[minIndex] = static_cast<float>(-extent);
      fieldOfView[minIndex + 2] = static_cast<float>(extent);
    };
    // The vertical extent is preferred. A horizontal one is turned into it when the ratio is
    // known: an xmag of 8 with a ratio of 2 gives 4. Without a ratio the horizontal pair is set
    // instead.
    if (ReadChildFloat(projection, "ymag", value)) set(1, value);
    else if (ReadChildFloat(projection, "xmag", value)) {
      if (hasAspect) set(1, value / aspect);
      else set(0, value);
    }
    group.FdChildren->Add(viewpoint.get());
  }
  NodeOwner<TNavigationInfoNode> navigation = NewNode<TNavigationInfoNode>(id + "_navigation_info");
  if (ReadChildFloat(projection, "znear", value)) {
    TSingleList& avatarSize = navigation->FdAvatarSize->Items();
    if (avatarSize.Count() < 1) avatarSize.SetCount(1);
    // X3D has no near distance for a viewpoint; it is commonly taken as half the avatar radius,
    // hence the doubling. A znear of 0.1 is stored as 0.2.
    avatarSize[0] = static_cast<float>(2 * value);
  }
  if (ReadChildFloat(projection, "zfar", value)) navigation->FdVisibilityLimit->SetValue(static_cast<float>(value));
  group.FdChildren->Add(navigation.get());
}

void TColladaReader::ReadLightLibrary(TDOMElement library) {
  for (TDOMElement light : ChildElements(library)) {
    std::string id;
    if (light.TagNameView() != "light" || !light.AttributeString("id", id)) continue;
    // A light that could not be read gives null and is not listed, so its instances warn about a
    // missing element.
    if (NodeOwner<TAbstractLightNode> node = ReadLight(light, id)) FLights.Add(id, std::move(node));
  }
}

// (constant, linear, quadratic) attenuation of a point or spot element; 1, 0, 0 by default.
TVector3 ReadAttenuation(TDOMElement kind) {
  double constant = 1, linear = 0, quadratic = 0;
  ReadChildFloat(kind, "constant_attenuation", constant);
  ReadChildFloat(kind, "linear_attenuation", linear);
  ReadChildFloat(kind, "quadratic_attenuation", quadratic);
  return TVector3(static_cast<float>(constant), static_cast<float>(linear), static_cast<float>(quadratic));
}

NodeOwner<TAbstractLightNode> TColladaReader::ReadLight(TDOMElement light, const std::string& id) {
  TDOMElement technique = light.ChildElement("technique_common", false);
  if (!technique) {
    Warn("No supported technique inside <light>");
    return nullptr;
  }
  NodeOwner<TAbstractLightNode> result;
  TAbstractPositionalLightNode* positional = nullptr;
  TDOMElement kind;
  // The assignment inside the condition is meant: `kind` keeps the element found, and the colour
  // is read from it after the chain.
  if ((kind = technique.ChildElement("point", false))) {
    NodeOwner<TPointLightNode> point = NewNode<TPointLightNode>(id);
    point->SetAttenuation(ReadAttenuation(kind));
    positional = point.get();
    result = std::move(point);
  } else if ((kind = technique.ChildElement("directional", false))) {
    result = NewNode<TDirectionalLightNode>(id);
  } else if ((kind = technique.ChildElement("spot", false))) {
    NodeOwner<TSpotLightNode> spot = NewNode<TSpotLightNode>(id);
    spot->SetAttenuation(ReadAttenuation(kind));
    double falloff = 180;
    ReadChildFloat(kind, "falloff_angle", falloff);
    spot->SetCutOffAngle(static_cast<float>(falloff * DegToRad));
    positional = spot.get();
    result = std::move(spot);
  } else if ((kind = technique.ChildElement("ambient", false))) {
    NodeOwner<TPointLightNode> ambient = NewNode<TPointLightNode>(id);
    // An ambient light becomes a point light that gives no direct light, only its ambient part at
    // full strength.
    ambient->SetIntensity(0);
    ambient->FdAmbientIntensity->SetValue(1);
    positional = ambient.get();
    result = std::move(ambient);
  } else {
    Warn("No supported light inside <technique_common>");
    return nullptr;
  }
  // COLLADA lights shine on the whole scene, while an X3D light that is not global reaches only
  // its siblings and their children.
  result->SetGlobal(true);
  TVector3 color;
  if (ReadChildColor(kind, "color", color)) result->SetColor(color);
  if (positional) {
    // Without a stated distance the light should reach everything, so the largest float is used;
    // it must be one that the cast below can hold. ReadChildFloat leaves it alone when there is no
    // <dist>.
    double radius = std::numeric_limits<float>::max();
    TDOMElement extra = light.ChildElement("extra", false);
    TDOMElement extraTechnique = extra ? extra.ChildElement("technique", false) : TDOMElement();
    if (extraTechnique && extraTechnique.GetAttribute("profile") == "blender")
      ReadChildFloat(extraTechnique, "dist", radius);
    positional->SetRadius(static_cast<float>(radius));
  }
  return result;
}

}  // namespace

int64_t ReadColladaFloats(std::string_view text, int64_t count, std::vector<double>& floats) {
  // At least two bytes per number but the last: what the text can hold bounds the memory.
  const size_t start = floats.size();
  // The count is only a claim of the file, so the smaller of the two bounds is reserved: "1 2 3"
  // has 5 bytes and gives 5 / 2 + 1 = 3, even when the count says a billion.
  floats.reserve(start + static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(text.size() / 2 + 1))));
  TTokens tokens(text);
  double value;
  while (static_cast<int64_t>(floats.size() - start) < count && tokens.NextFloat(value)) floats.push_back(value);
  // Counts only the numbers added by this call, as the vector may have held some before. Tokens
  // beyond `count` are left unread, so they cannot raise an error.
  return static_cast<int64_t>(floats.size() - start);
}

NodeOwner<TX3DRootNode> LoadCollada(TStream& stream, const std::string& baseUrl) {
  // The reader and its lists live for this call only. Nodes that were put under the root stay with
  // it, and library items that nothing used go with the reader.
  TColladaReader reader(baseUrl);
  return reader.Read(stream);
}

}  // namespace ostrel
