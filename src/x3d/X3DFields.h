// The machinery under every X3D field and event: the reading and writing contexts, the
// number readers of the classic encoding, the change kinds that fields report to their
// scene, the base of everything written to a file with its save order, the common base of
// fields and events (names per version, IS clauses, the owning node), the field base
// (exposed fields with their "set_" and "_changed" events, sending and receiving values,
// change notification, parsing and saving in both encodings, animation blending) and the
// events that carry field values to their receivers; then every field type of X3D and VRML
// (single values, vectors, colours, rotations, matrices, images, VRML 1.0 bit masks and
// enumerations, the lists of them and of strings) with its typed events, the unpacking of
// pixel integers, and the registry of field classes by X3D type name.
//
// Fields are made in two phases, because the set-up calls virtual operations that a
// constructor cannot reach: the plain constructor of a field class sets its "undefined"
// value, then TX3DField::Create runs the virtual CreateUndefined set-up (parent, name,
// exposed events); the typed fields' own Create functions then set their default value.
// Main thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelVectors.h"
#include "x3d/OstrelInternalX3DLexer.h"
#include "x3d/X3DTime.h"

namespace ostrel {

namespace x3dfields {
class TXmlNumbers;
class TItemBlock;
}

class TDOMElement;
class TX3DNode;
class TX3DEvent;
class TX3DField;
class TX3DInterfaceDeclaration;
class TOstrelImage;

// ---------------------------------------------------------------------------------------------
// Reading and writing contexts

enum class TX3DFileEncoding { feClassic, feXml };

// What a field needs to interpret its text: the file's version, the base URL against which
// relative URLs resolve, and the factors that UNIT statements set. The readers' name scopes
// derive from it.
class TX3DReader : public TObject {
  OSTREL_CLASS(TX3DReader, TObject)
public:
  // Both factors 1.
  TX3DReader(std::string baseUrl, const TX3DVersion& version);
  // A copy of `source`'s base URL, version and factors.
  explicit TX3DReader(const TX3DReader* source);
  static std::unique_ptr<TX3DReader> CreateCopy(const TX3DReader& source) {
    return std::make_unique<TX3DReader>(&source);
  }

  const TX3DVersion& Version() const { return FVersion; }
  void SetVersion(const TX3DVersion& v) { FVersion = v; }
  const std::string& BaseUrl() const { return FBaseUrl; }
  void SetBaseUrl(std::string v) { FBaseUrl = std::move(v); }
  // Multiplies angle values (default 1).
  double AngleConversionFactor() const { return FAngleConversionFactor; }
  // Multiplies lengths, for the node code that scales them (default 1).
  double LengthConversionFactor() const { return FLengthConversionFactor; }

  // Applies one UNIT statement: "angle" sets the angle factor, "length" the length factor,
  // "force" and "mass" change nothing (categories compare case-sensitively). Logs (category
  // "X3D") "UNIT declaration found, but X3D version is < 3.3" for older files (and still
  // applies the unit), and "UNIT category "..." unknown. Only the categories listed in X3D
  // specification as base units are allowed" for any other category.
  void UnitConversion(std::string_view category, double conversionFactor);

private:
  TX3DVersion FVersion;
  std::string FBaseUrl;
  double FAngleConversionFactor = 1;
  double FLengthConversionFactor = 1;
};

// What a field needs to write itself: the output stream, the version and encoding written
// and the current indentation (TABs). Lines end with CR LF. The text is collected in memory
// and reaches the stream in large pieces: when enough is collected, on Flush, when Stream is
// asked for, and when the writer is freed (a failure there can only be logged as a warning;
// call Flush to have it raised).
class TX3DWriter : public TObject {
  OSTREL_CLASS(TX3DWriter, TObject)
public:
  // `stream` is not owned.
  TX3DWriter(TStream* stream, const TX3DVersion& version, TX3DFileEncoding encoding);
  ~TX3DWriter() override;

  const TX3DVersion& Version() const { return FVersion; }
  TX3DFileEncoding Encoding() const { return FEncoding; }
  const std::string& Indent() const { return FIndent; }
  // The stream, with everything written so far delivered to it.
  TStream* Stream() {
    Flush();
    return FStream;
  }
  // Delivers the collected text to the stream; raises the stream's write error.
  void Flush();

  void IncIndent() { FIndent += '\t'; }
  // Removes the last TAB (nothing when there is none).
  void DecIndent() {
    if (!FIndent.empty()) FIndent.pop_back();
  }
  // The text's bytes as they are.
  void Write(std::string_view text) {
    FPending.append(text);
    if (FPending.size() >= FlushSize) Flush();
  }
  void Writeln(std::string_view text) {
    Write(text);
    Write("\r\n");
  }
  void WritelnEmpty() { Write("\r\n"); }
  // The indentation, then the text; after DiscardNextIndent the indentation is left out
  // once.
  void WriteIndent(std::string_view text) {
    if (FDiscardNextIndent) FDiscardNextIndent = false;
    else Write(FIndent);
    Write(text);
  }
  void WritelnIndent(std::string_view text) {
    WriteIndent(text);
    WritelnEmpty();
  }
  // The next WriteIndent writes no indentation (a value that continues the line of its name).
  void DiscardNextIndent() { FDiscardNextIndent = true; }

private:
  static constexpr size_t FlushSize = 64 * 1024;
  TStream* FStream;
  TX3DVersion FVersion;
  TX3DFileEncoding FEncoding;
  std::string FIndent;
  bool FDiscardNextIndent = false;
  std::string FPending;
};

// The current token, which must be a float or an integer ("Expected float number, got ..."),
// as a double; then reads the next token.
double ParseFloat(TX3DLexer& lexer);
// The same as a single (TX3DLexer::TokenSingle): a number beyond the single range raises
// EX3DLexerError ""TEXT" is an invalid float".
float ParseSingle(TX3DLexer& lexer);
// `count` numbers read by ParseSingle into values[0 .. count-1].
void ParseFloatArray(float* values, int count, TX3DLexer& lexer);
// The current token, which must be an integer, as its low 32 bits; a value below 0 or above
// 4294967295 logs (category "X3D") "Expected unsigned 32-bit integer, but got N". Then reads
// the next token.
uint32_t ParseUInt32(TX3DLexer& lexer);

// ---------------------------------------------------------------------------------------------
// Change kinds

// What a change of a field invalidates in its scene. Each field carries one (chNone until
// its node declaration sets another) and reports it with its changes.
enum class TX3DChangeKind : int32_t {
  chNone, chVisibleGeometry, chVisibleNonGeometry, chRedisplay, chTransform, chCoordinate,
  chNormal, chTangent, chVRML1State, chVRML1StateGeometry, chBlending, chLightActiveProperty,
  chLightLocationDirection, chLightForShadowVolumes, chSwitchChoice, chColorNode,
  chTextureCoordinate, chTextureTransform, chGeometry, chGeometryFontChanged,
  chEnvironmentalSensorBounds, chTimeStopStartPauseResume, chViewpointVectors,
  chViewpointProjection, chTextureImage, chTextureRendererProperties, chTexturePropertiesNode,
  chShadowCaster, chGeneratedTextureUpdate, chFontStyle, chFontStyleFontChanged, chHeadLightOn,
  chClipPlane, chDragSensorEnabled, chNavigationInfo, chScreenEffectEnabled, chBackground,
  chEverything, chShadowMaps, chWireframe, chChildren, chChildrenAdded, chBBox
};
using TX3DChangeKinds = TEnumSet<TX3DChangeKind>;
inline constexpr int X3DChangeKindCount = 43;
// The descriptive text of a kind ("None", "Visible Geometry" ... "BBox").
const char* X3DChangeKindName(TX3DChangeKind kind);

// ---------------------------------------------------------------------------------------------
// Items written to files

// How an item is written in the XML encoding: not at all, as an attribute whose value the
// caller quotes, as an attribute whose value brings its own quotes, or as child elements.
enum class TX3DXmlSaving { xsNone, xsAttribute, xsAttributeOwnQuotes, xsChildElement };

// Anything written to a file: fields, events, nodes, statements. Remembers where it stood
// among its siblings in the file it was read from, so that saving keeps the file's order.
class TX3DFileItem : public TObject {
  OSTREL_CLASS(TX3DFileItem, TObject)
public:
  TX3DFileItem() = default;

  // The position among the siblings in the file read (-1 when not read from a file).
  int32_t PositionInParent() const { return FPositionInParent; }
  void SetPositionInParent(int32_t v) { FPositionInParent = v; }
  // The index the item had when it was added to a TX3DFileItemList.
  int32_t PositionOnList() const { return FPositionOnList; }
  void SetPositionOnList(int32_t v) { FPositionOnList = v; }

  // Copies another item of a class this one accepts. Here (no class accepts anything) it
  // raises EConvertError "Cannot assign a <source class> to a <this class>".
  virtual void Assign(const TX3DFileItem& source);
  // Raises the error of Assign for a source this item does not accept.
  [[noreturn]] void RaiseCannotAssign(const TX3DFileItem& source) const;
  virtual void SaveToStream(TX3DWriter& writer) = 0;
  // xsChildElement unless a descendant says otherwise.
  virtual TX3DXmlSaving SaveToXml() const { return TX3DXmlSaving::xsChildElement; }

private:
  int32_t FPositionInParent = -1;
  int32_t FPositionOnList = 0;
};

// A list of items (owning them unless created with false).
class TX3DFileItemList : public TObjectList<TX3DFileItem> {
public:
  explicit TX3DFileItemList(bool ownsObjects = true) : TObjectList<TX3DFileItem>(ownsObjects) {}
  // Records the item's PositionOnList (the current count), then appends it.
  int64_t Add(TX3DFileItem* item);
  // Sorts the items by PositionInParent, ties by PositionOnList (both ascending), then saves
  // each in that order.
  void SaveToStream(TX3DWriter& writer);
};

// The name given to a new field or event: a text it copies, or a lasting one (Lasting: a
// text never freed, as the names the node classes declare) that it refers to without a copy.
// A parameter type only: it refers to the caller's text for the call.
class TX3DItemName {
public:
  TX3DItemName() = default;
  TX3DItemName(const std::string& text) : FText(text) {}
  // A temporary's text is moved rather than copied.
  TX3DItemName(std::string&& text) : FText(text), FMovable(&text) {}
  TX3DItemName(const char* text) : FText(text) {}
  static TX3DItemName Lasting(const std::string& text) {
    TX3DItemName result(text);
    result.FLasting = &text;
    return result;
  }
  std::string_view Text() const { return FText; }
  // The lasting text; null for one to copy.
  const std::string* LastingText() const { return FLasting; }
  // The text of a temporary, which may be moved from; null for any other.
  std::string* MovableText() const { return FMovable; }

private:
  std::string_view FText;
  const std::string* FLasting = nullptr;
  std::string* FMovable = nullptr;
};

// The common base of fields and events: the name (and alternative names per major version),
// the names of IS clauses, the owning node and the interface declaration that made it.
//
// Memory: while a TX3DItemBlockScope is open on the thread, new fields and events are placed
// in its block (a node declares its fields and events that way, in one allocation); any other
// time they come from the heap. Each item remembers where it came from, so `delete` is right
// for either; a block is freed when its last item and its opener have let go of it, whatever
// the order.
class TX3DFieldOrEvent : public TX3DFileItem {
  OSTREL_CLASS(TX3DFieldOrEvent, TX3DFileItem)
public:
  TX3DFieldOrEvent() = default;
  TX3DFieldOrEvent(TX3DNode* parentNode, TX3DItemName name) : FParentNode(parentNode) { AssignName(name); }
  ~TX3DFieldOrEvent() override;
  TX3DFieldOrEvent(const TX3DFieldOrEvent&) = delete;
  TX3DFieldOrEvent& operator=(const TX3DFieldOrEvent&) = delete;

  static void* operator new(size_t size);
  static void* operator new(size_t size, void* place) noexcept {
    (void)size;
    return place;
  }
  static void operator delete(void* item) noexcept;
  static void operator delete(void* item, void* place) noexcept { (void)item, (void)place; }

  // The owning node; null for temporary values.
  TX3DNode* ParentNode() const { return FParentNode; }
  void SetParentNode(TX3DNode* v) { FParentNode = v; }
  // May be empty.
  const std::string& Name() const { return *reinterpret_cast<const std::string*>(NameWord() & ~NameBits); }
  void SetName(std::string v);

  // The interface declaration that created (and owns) this item; null for the fields and
  // events a node type declares itself.
  TX3DInterfaceDeclaration* ParentInterfaceDeclaration() const {
    return RareState() ? RareState()->ParentInterfaceDeclaration : nullptr;
  }
  void SetParentInterfaceDeclaration(TX3DInterfaceDeclaration* v) {
    if (v || RareState()) Rare().ParentInterfaceDeclaration = v;
  }

  // The names given by IS clauses, in order.
  int64_t IsClauseNamesCount() const {
    const TRareState* rare = RareState();
    return rare && rare->IsClauseNames ? rare->IsClauseNames->Count() : 0;
  }
  // Raises Exception "IsClauseNames item index N does not exist, because IsClauseNames is
  // empty" when none was ever recorded, EListError for an index beyond the recorded ones.
  const std::string& IsClauseName(int64_t index) const;
  void AddIsClauseName(std::string name);
  // The IS names become exactly `names` (none for an empty list).
  void SetIsClauseNames(const std::vector<std::string>& names);
  // When the token is the keyword IS: reads the next token, records its name, reads the next
  // token and returns true. Otherwise reads nothing and returns false. Raises EX3DParserError
  // "Expected name, got ..." when no word follows IS.
  bool ParseIsClause(TX3DLexer& lexer);

  // A second name, accepted when reading and used when writing files of that major version.
  virtual void AddAlternativeName(const std::string& name, int32_t majorVersion);
  // The alternative name for a major version; empty when none.
  std::string_view AlternativeName(int32_t majorVersion) const;
  // One more than the highest major version that has an alternative name entry.
  int32_t AlternativeNamesCount() const;
  // True when `text` (not empty) is the name or an alternative name (case-sensitively).
  bool IsName(std::string_view text) const;
  // The alternative name for the major version when there is one, else the name.
  const std::string& NameForVersion(int32_t majorVersion) const;
  const std::string& NameForVersion(const TX3DWriter& writer) const {
    return NameForVersion(writer.Version().Major);
  }
  // For messages: the parent node's NiceName and "." when there is a parent, then the name,
  // or "<not named field>" when the name is empty.
  std::string NiceName() const;
  // Writes "IS name" for each IS clause, each preceded (when the version's name is not
  // empty) by the indentation, the name and a blank.
  void SaveToStreamIsClauses(TX3DWriter& writer) const;

protected:
  // Copies the name, the IS names (none when the source has none), PositionInParent and the
  // alternative names.
  void AssignCommon(const TX3DFieldOrEvent& source);
  // The name becomes `name` (a lasting one referred to, any other copied).
  void AssignName(TX3DItemName name) {
    const std::string* lasting = name.LastingText();
    if (lasting && !(FWord & (NameBits | RareBit))) {
      // The usual case (a declared name on a new item): nothing of its own to free, no
      // alternative names to keep.
      FWord = reinterpret_cast<uintptr_t>(lasting);
      return;
    }
    AssignNameSlow(name);
  }

  // What few items have, made when first needed (null for most items). A descendant with
  // rare state of its own derives its state from this one and puts it in place of this one
  // when it first needs it (ExtendRareState), so that an item keeps one pointer for all of
  // it, and items that only have names here pay no more than this.
  struct TRareState {
    TRareState() = default;
    TRareState& operator=(TRareState&&) = default;
    virtual ~TRareState();
    // The alternative names by major version (an empty one for a version without), null for
    // none. A table is never changed: adding a name takes the table that has it too, one
    // shared by every item with those names and kept to the end of the program. Only for an
    // item with a name of its own: a lasting name keeps its table with it (NamedTableBit).
    const std::vector<std::string>* AlternativeNames = nullptr;
    // Null until the first IS clause.
    std::unique_ptr<TList<std::string>> IsClauseNames;
    TX3DInterfaceDeclaration* ParentInterfaceDeclaration = nullptr;
    // The item's name word while the rare state exists (see FWord).
    uintptr_t NameWord = 0;
  };
  // The rare state; null until made.
  TRareState* RareState() const {
    return (FWord & RareBit) ? reinterpret_cast<TRareState*>(FWord & ~RareBit) : nullptr;
  }
  // The rare state, made when there is none yet.
  TRareState& Rare() const {
    if (!(FWord & RareBit)) MakeRareState();
    return *RareState();
  }
  // Puts `extended` in place of the rare state, with what the old one held of this class.
  void ExtendRareState(std::unique_ptr<TRareState> extended) const;
  // Frees the rare state (a descendant's destructor does, so that its part goes while the
  // item is still of its class).
  void FreeRareState() noexcept;

private:
  static const std::string& EmptyName();
  // Lets go of the name (freed when it is the item's own).
  void FreeName() noexcept;

  TX3DNode* FParentNode = nullptr;
  // The name word: the address of a lasting text; of a lasting text that carries the item's
  // alternative names (a text shared by the items of that name and those alternative names,
  // kept to the end of the program) with NamedTableBit set; or of the item's own copy with
  // OwnNameBit set (its alternative names are in the rare state then). So the items a node
  // class declares need no rare state for their alternative names.
  static constexpr uintptr_t OwnNameBit = 1;
  static constexpr uintptr_t NamedTableBit = 2;
  static constexpr uintptr_t NameBits = OwnNameBit | NamedTableBit;
  // Set in FWord when it holds the rare state.
  static constexpr uintptr_t RareBit = 4;
  // The name word; or, once the item has rare state (a part of the item's state, not of its
  // value, made on demand whatever the constness of the question, hence mutable), the address
  // of the rare state with RareBit set, which keeps the name word then. One word for both:
  // most items never have rare state.
  mutable uintptr_t FWord = reinterpret_cast<uintptr_t>(&EmptyName());
  uintptr_t NameWord() const { return (FWord & RareBit) ? RareState()->NameWord : FWord; }
  void SetNameWord(uintptr_t word) {
    if (FWord & RareBit) RareState()->NameWord = word;
    else FWord = word;
  }
  void MakeRareState() const;
  void AssignNameSlow(TX3DItemName name);
  const std::vector<std::string>* AlternativeNames() const;
  // The alternative names become `table` (null for none), kept where the name says.
  void SetAlternativeNames(const std::vector<std::string>* table);
};

// The room one field or event class takes in a block of TX3DItemBlockScope.
// Items are placed at 8-byte boundaries (a field or event class needs no more alignment).
inline constexpr size_t X3DItemBlockHeaderSize = 8;
template <class T>
constexpr size_t X3DItemBlockRoom() {
  static_assert(alignof(T) <= X3DItemBlockHeaderSize, "items in a block are aligned to 8 bytes");
  return X3DItemBlockHeaderSize + (sizeof(T) + X3DItemBlockHeaderSize - 1) / X3DItemBlockHeaderSize * X3DItemBlockHeaderSize;
}
// The room of one item of each class given.
template <class... T>
constexpr size_t X3DItemsBlockSize() {
  return (size_t{0} + ... + X3DItemBlockRoom<T>());
}

// Opens a block of `capacity` bytes (nothing for 0) for the fields and events made on this
// thread until the scope ends (the block open before is open again then). An item that does
// not fit comes from the heap. `Block` is the opener's hold on the block, to be given to
// X3DReleaseItemBlock once (null when no block was made).
class TX3DItemBlockScope {
public:
  explicit TX3DItemBlockScope(size_t capacity);
  ~TX3DItemBlockScope();
  TX3DItemBlockScope(const TX3DItemBlockScope&) = delete;
  TX3DItemBlockScope& operator=(const TX3DItemBlockScope&) = delete;
  x3dfields::TItemBlock* Block() const { return FBlock; }

private:
  x3dfields::TItemBlock* FBlock = nullptr;
  x3dfields::TItemBlock* FOuter;
};
// Lets go of the opener's hold (nothing for null).
void X3DReleaseItemBlock(x3dfields::TItemBlock* block) noexcept;
// Whether `item` was placed in a block (false: it came from the heap).
bool X3DItemInBlock(const TX3DFieldOrEvent* item) noexcept;

// `size` bytes (a multiple of 8) of the block's room for the use of one who holds the block,
// taking no hold of their own; null when they do not fit.
void* X3DTakeItemBlockRoom(x3dfields::TItemBlock* block, size_t size) noexcept;

// Node memory: what a node and its item block live in (the node module's header tells the
// rules). Each piece names where it came from, so it is freed right whatever happens in
// between: from the heap, or, while a TX3DNodeMemoryScope is open on the thread, from the
// scope's chunks. Pieces are aligned to 8 bytes.
void* X3DNodeMemoryAllocate(size_t size);
// Frees a piece of `size` bytes (the size asked for) made by X3DNodeMemoryAllocate, on any
// thread; nothing for null.
void X3DNodeMemoryFree(void* memory, size_t size) noexcept;
// How many chunks of node memory are alive now, on all threads (for tests and diagnostics).
int64_t X3DNodeMemoryChunksCount() noexcept;

// Opens the node memory of a load on this thread until the scope ends: the nodes and item
// blocks made meanwhile are placed one after the other in chunks that grow from 64 KiB to
// 4 MiB (those of 2 MiB and more in huge pages, where the system gives them); a chunk goes
// back to the heap when the last piece in it is freed and the scope has ended. Scopes nest
// (an inner one goes on with the outer one's chunks).
class TX3DNodeMemoryScope {
public:
  TX3DNodeMemoryScope();
  ~TX3DNodeMemoryScope();
  TX3DNodeMemoryScope(const TX3DNodeMemoryScope&) = delete;
  TX3DNodeMemoryScope& operator=(const TX3DNodeMemoryScope&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Errors

OSTREL_DECLARE_EXCEPTION(EX3DFieldAssign, EX3DError);
// AssignValue from a field of a class it does not accept: "Cannot assign VRML/X3D field N
// (TYPE) from N (TYPE)".
OSTREL_DECLARE_EXCEPTION(EX3DFieldAssignInvalidClass, EX3DFieldAssign);
// A named field or event does not exist.
OSTREL_DECLARE_EXCEPTION(EX3DNotFound, EX3DError);

// ---------------------------------------------------------------------------------------------
// Fields

// A list of fields (owning them unless created with false).
class TX3DFieldList : public TObjectList<TX3DField> {
public:
  explicit TX3DFieldList(bool ownsObjects = true) : TObjectList<TX3DField>(ownsObjects) {}
  // The first field whose name or alternative name is `name`; -1 when none.
  int64_t IndexOfName(std::string_view name) const { return IndexOfName(std::span(FItems), name); }
  // For "set_" + a field name, that field's input event; for a field name + "_changed", its
  // output event. A field that is not exposed counts as not found. Returns the field's index
  // (and the event) or -1 (and null).
  int64_t IndexOfExposedEvent(std::string_view eventName, TX3DEvent*& event) const {
    return IndexOfExposedEvent(std::span(FItems), eventName, event);
  }
  // The same over any sequence of fields.
  static int64_t IndexOfName(std::span<TX3DField* const> items, std::string_view name);
  static int64_t IndexOfExposedEvent(std::span<TX3DField* const> items, std::string_view eventName,
                                     TX3DEvent*& event);
};

// Sent with values by animation cross-fading: the weight of this sender's values, whether
// fields that cannot interpolate ignore them, and the fields that blended a value from it.
class TPartialSend : public TObject {
  OSTREL_CLASS(TPartialSend, TObject)
public:
  TPartialSend() : AffectedFields(false) {}
  float Partial = 0;
  bool SkipIfNotInterpolable = false;
  TX3DFieldList AffectedFields;
};

// A receiver of an event's values: called with the event, the value (not kept by the event:
// copy what is needed) and the timestamp.
using TX3DEventReceive = TMethod<void(TX3DEvent* Event, const TX3DField& Value, const TX3DTime& Time)>;

// An incoming event value may be ignored: true drops it before it is applied.
using TX3DFieldInputFilterEvent =
    TMethod<bool(TX3DEvent* Event, const TX3DField& Value, const TX3DTime& Time)>;

// The base of every field type: a value with a name, possibly exposed (with a "set_" input
// and a "_changed" output event), that reports its changes with its change kind to the scene
// of its node, parses and saves itself in both encodings and may blend values of several
// animations.
class TX3DField : public TX3DFieldOrEvent {
  OSTREL_CLASS(TX3DField, TX3DFieldOrEvent)
public:
  // The weighted average of the blended values received in one frame. SpareValue keeps the
  // last frame's PartialValue for the next one, so that blending frame after frame allocates
  // nothing.
  class TPartialReceived {
  public:
    float Weight = 0;
    std::unique_ptr<TX3DField> PartialValue;
    std::unique_ptr<TX3DField> SpareValue;
  };

  TX3DField() = default;
  ~TX3DField() override;

  // Creation in two phases: `new T` (the plain constructor sets the class's undefined
  // value), then the virtual CreateUndefined set-up. Typed fields add their default value in
  // their own Create functions.
  template <class T>
  static std::unique_ptr<T> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name) {
    auto field = std::make_unique<T>();
    static_cast<TX3DField*>(field.get())->CreateUndefined(parentNode, exposed, name);
    return field;
  }
  // The same for a class known by reference (a field class with a plain constructor).
  // Raises EInternalError for a class that is not such a field class.
  static std::unique_ptr<TX3DField> Create(const TClassInfo& fieldClass, TX3DNode* parentNode,
                                           bool exposed, TX3DItemName name);

  // ---- Exposed events

  bool Exposed() const { return FExposed; }
  // An exposed field has the events Name + "_changed" (output) and "set_" + Name (input),
  // with the alternative names made the same way, the input linked to this field when
  // ExposedEventsLinked. Both are made together at the first question for either (EventIn,
  // EventOut, ExposedEvents, AddNotification, Send in a scene), from the field's name, parent
  // node and alternative names at that moment, and keep their identity from then on.
  // Un-exposing unlinks and frees them (an event being sent lives until its outermost send
  // ends, and the field takes no more values from it).
  void SetExposed(bool value);
  // Whether the exposed events exist yet. Until they do they have no receivers, IS clauses
  // or positions of their own, so walks that only read such state may skip them.
  bool ExposedEventsCreated() const { return Extra() && Extra()->EventIn; }
  // The output event ("_changed") when exposed, else null.
  TX3DEvent* EventOut() const {
    if (FExposed && !ExposedEventsCreated()) CreateExposedEvents();
    return Extra() ? Extra()->EventOut.get() : nullptr;
  }
  // The input event ("set_") when exposed, else null.
  TX3DEvent* EventIn() const {
    if (FExposed && !ExposedEventsCreated()) CreateExposedEvents();
    return Extra() ? Extra()->EventIn.get() : nullptr;
  }
  // EventIn for true, EventOut for false.
  TX3DEvent* ExposedEvents(bool inEvent) const { return inEvent ? EventIn() : EventOut(); }
  // Whether values arriving at EventIn change the field (true at creation).
  bool ExposedEventsLinked() const { return FExposedEventsLinked; }
  void SetExposedEventsLinked(bool value);
  // Calls `receiver` whenever the "_changed" event is sent. Raises EInternalError when the
  // field is not exposed.
  void AddNotification(const TX3DEventReceive& receiver);
  // Called before an incoming event value is applied; true makes the field ignore it. Unset
  // at creation; setting an unset method (or nullptr) clears it. Kept out of line: few fields
  // have one.
  TX3DFieldInputFilterEvent InputFilter() const {
    return Extra() ? Extra()->InputFilter : TX3DFieldInputFilterEvent();
  }
  void SetInputFilter(const TX3DFieldInputFilterEvent& method);

  // ---- Changes

  // What a change of this field invalidates (chNone at creation).
  TX3DChangeKind ChangeKind() const { return static_cast<TX3DChangeKind>(FChangeKind); }
  void SetChangeKind(TX3DChangeKind v) { FChangeKind = static_cast<uint8_t>(v); }
  // Tells the scene of the parent node (when the node is in one) that this field changed,
  // with Changes; otherwise nothing.
  void Changed();
  // Sets the value from `value` (a field of the class of the exposed events) as an event
  // would: when exposed and the node is in a scene, sends it on EventIn with the scene's next
  // event time (the field changes through its input, routes see it); otherwise assigns it and
  // calls Changed when it differed.
  void Send(const TX3DField& value);

  // Set when the value came through an IS clause of a prototype; such a field is never
  // written. Cleared by every AssignValue.
  bool ValueFromIsClause() const { return FValueFromIsClause; }
  void SetValueFromIsClause(bool v) { FValueFromIsClause = v; }

  // ---- Parsing and saving

  // IS clause (when allowed and the token is IS) or the value.
  void Parse(TX3DLexer& lexer, TX3DReader& reader, bool isClauseAllowed);
  // FieldSaveToStream(writer, false, false).
  void SaveToStream(TX3DWriter& writer) override;
  // xsNone for a value from an IS clause or equal to the default, else SaveToXmlValue.
  TX3DXmlSaving SaveToXml() const override;
  // Writes the field: nothing for a value from an IS clause, nor for a default value unless
  // `saveWhenDefault`. Classic: indentation, the name for the writer's version and a blank
  // (when it has a name), the value, CR LF. XML (when there is a name or the caller wrote
  // it): an attribute starts on its own indented line with the name and "=" unless
  // `xmlNameWritten`; the value is quoted here for xsAttribute, by itself for
  // xsAttributeOwnQuotes.
  void FieldSaveToStream(TX3DWriter& writer, bool saveWhenDefault, bool xmlNameWritten);

  // Parses an XML attribute value: lexes `text` in the reader's version and calls
  // ParseXMLAttributeLexer. A classic-encoding read error becomes the warning (category
  // "VRML/X3D") "Error when reading field "NAME" value: MESSAGE"; the field keeps what was
  // parsed before it.
  virtual void ParseXMLAttribute(std::string_view text, TX3DReader& reader);
  // Parses an XML attribute value as ParseXMLAttribute would, only where that logs nothing
  // and needs of the reader nothing but its version and angle factor (a plain text of the
  // value of a Boolean or number field): true when done; false, the field unchanged,
  // otherwise (false here). Safe on any thread for a field that no other thread uses: the
  // XML reader reads attributes of nodes it makes ahead so.
  virtual bool ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader);
  // Whether the field is a list of numbers that ParseXMLAttributeQuietly reads (in parallel
  // pieces when long); false here.
  virtual bool ReadsXMLNumberLists() const { return false; }
  // A value given as child elements: only node-valued fields read them; here a child element
  // logs (category "VRML/X3D") "X3D field "NAME" is not SFNode or MFNode, but a node value
  // (XML element "TAG") is specified".
  virtual void ParseXMLElement(const TDOMElement& element, TX3DReader& reader);

  // ---- Value operations (the concrete classes give them meaning)

  // Writes the value alone.
  virtual void SaveToStreamValue(TX3DWriter& writer) const = 0;
  // How the value is written in XML; xsAttribute here.
  virtual TX3DXmlSaving SaveToXmlValue() const { return TX3DXmlSaving::xsAttribute; }
  // The class of the values the exposed events carry; this field's class here.
  virtual const TClassInfo& ExposedEventsFieldClass() const { return ClassInfo(); }
  // Parses the value in the classic encoding.
  virtual void ParseValue(TX3DLexer& lexer, TX3DReader& reader) = 0;
  // Parses an XML attribute's value from a lexer over it; ParseValue here.
  virtual void ParseXMLAttributeLexer(TX3DLexer& lexer, TX3DReader& reader) {
    ParseValue(lexer, reader);
  }
  // True when a default exists and the value equals it exactly; false here.
  virtual bool EqualsDefaultValue() const { return false; }
  // Same name here; the concrete classes add the same class and an equal value (within the
  // float comparison's tolerance).
  virtual bool EqualsField(const TX3DField& other) const { return Name() == other.Name(); }
  // Same class and exactly equal value, names ignored; false here (treated as changed).
  virtual bool FastEqualsValue(const TX3DField& other) const {
    (void)other;
    return false;
  }
  // The X3D type name ("SFFloat" ...); "XFAny" here.
  virtual std::string_view X3DType() const { return "XFAny"; }
  // An event for values of this field type; a TX3DEvent with ExposedEventsFieldClass here.
  virtual std::unique_ptr<TX3DEvent> CreateEvent(TX3DNode* parentNode, const std::string& eventName,
                                                 bool inEvent) const;
  // Copies the value alone. This base part (which every class calls first) clears
  // ValueFromIsClause, blends a value that carries a TPartialSend, and drops the blending
  // state when it carries none. The concrete classes raise EX3DFieldAssignInvalidClass
  // (RaiseAssignInvalidClass) for a source they do not accept.
  virtual void AssignValue(const TX3DField& source);
  // Makes the current value the default; nothing here.
  virtual void AssignDefaultValueFromValue() {}
  // value1 + fraction * (value2 - value1); nothing here. value1 or value2 may be this field.
  virtual void AssignLerp(double fraction, const TX3DField& value1, const TX3DField& value2) {
    (void)fraction, (void)value1, (void)value2;
  }
  // Whether AssignLerp works; false here.
  virtual bool CanAssignLerp() const { return false; }
  // The change kind to report; ChangeKind here.
  virtual TX3DChangeKind Changes() const { return ChangeKind(); }

  // Assign (of TX3DFileItem): the concrete classes copy their value and default from a source
  // of their class and call AssignCommon; any other source raises as TX3DFileItem does.
  void AddAlternativeName(const std::string& name, int32_t majorVersion) override;

  // ---- Animation blending (driven by the scene)

  // Only on temporary values that carry a blended value; not owned.
  TPartialSend* PartialSendInfo() const { return Extra() ? Extra()->PartialSendInfo : nullptr; }
  void SetPartialSendInfo(TPartialSend* v) {
    if (v || Extra()) Extras().PartialSendInfo = v;
  }
  TPartialReceived* PartialReceiveState() const {
    return Extra() ? Extra()->PartialReceiveState.get() : nullptr;
  }
  // The copy of the value taken when an animation started; null until needed.
  TX3DField* ValueAtAnimationStart() const {
    return Extra() ? Extra()->ValueAtAnimationStart.get() : nullptr;
  }
  // Replaces ValueAtAnimationStart by a copy of the current value.
  void SaveValueAtAnimationStart();
  // Assigns ValueAtAnimationStart back (when there is one), then Changed.
  void RestoreValueAtAnimationStart();
  // Once per frame for each affected field: applies the blended value (warning "During
  // animation blending, the partials sum in > 1: W on field NAME" above a weight of 1.01)
  // and calls Changed.
  void FinishPartialReceive();
  void FreePartialReceive() {
    if (Extra()) Extra()->PartialReceiveState.reset();
  }

protected:
  // The set-up of a new field (the second phase of Create): parent and name, events linked,
  // not exposed, then `exposed` applied through SetExposed. Descendants that need more call
  // this first.
  virtual void CreateUndefined(TX3DNode* parentNode, bool exposed, TX3DItemName name);
  // The common part of Assign: AssignCommon of the base, ValueFromIsClause, the exposed
  // state, and the events renamed after a changed name with their alternative names.
  void AssignCommon(const TX3DField& source);
  [[noreturn]] void RaiseAssignInvalidClass(const TX3DField& source) const;

private:
  void ExposedEventReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time);
  void GiveEventsAlternativeName(const std::string& name, int32_t majorVersion);
  void PartialReceive(const TX3DField& source);
  // Makes both exposed events (the field is exposed and has none yet).
  [[gnu::noinline]] void CreateExposedEvents() const;

  // The small members in the last word, which leaves room there for small members of the
  // field classes (X3DChangeKindCount kinds fit a byte).
  uint8_t FChangeKind = static_cast<uint8_t>(TX3DChangeKind::chNone);
  bool FExposed = false;
  bool FValueFromIsClause = false;
  bool FExposedEventsLinked = true;
  // Whether the rare state is the extras.
  mutable bool FExtrasMade = false;
  // What few fields have, in the rare state: the exposed events (made at the first question
  // for them), the input filter and what animation blending keeps (most fields are never
  // animated).
  struct TExtras : TRareState {
    ~TExtras() override;
    std::unique_ptr<TX3DEvent> EventOut, EventIn;
    std::unique_ptr<TX3DField> ValueAtAnimationStart;
    TPartialSend* PartialSendInfo = nullptr;
    std::unique_ptr<TPartialReceived> PartialReceiveState;
    TX3DFieldInputFilterEvent InputFilter;
  };
  // The extras; null until made.
  TExtras* Extra() const { return FExtrasMade ? static_cast<TExtras*>(RareState()) : nullptr; }
  TExtras& Extras() const;
};

// ---------------------------------------------------------------------------------------------
// Events

// A named input or output of a node through which values of one field class flow. Sending is
// re-entrant: a receiver may send further events, and receivers may be added or removed
// while a send is under way (removals then wait until it ends; additions are called from the
// next send on).
class TX3DEvent : public TX3DFieldOrEvent {
  OSTREL_CLASS(TX3DEvent, TX3DFieldOrEvent)
public:
  class TX3DEventReceiveList : public TList<TX3DEventReceive> {};

  TX3DEvent(TX3DNode* parentNode, TX3DItemName name, const TClassInfo& fieldClass, bool inEvent);
  ~TX3DEvent() override;

  // The class of the values.
  const TClassInfo& FieldClass() const { return *FFieldClass; }
  bool InEvent() const { return FInEvent; }
  // The field whose exposed event this is; null for explicit events.
  TX3DField* ParentExposedField() const { return Extra() ? Extra()->ParentExposedField : nullptr; }
  void SetParentExposedField(TX3DField* v) {
    if (v || Extra()) Extras().ParentExposedField = v;
  }
  int32_t SendDepth() const { return FSendDepth; }

  // Copies the common part, FieldClass and InEvent from another event.
  void Assign(const TX3DFileItem& source) override;
  // Events write nothing.
  void SaveToStream(TX3DWriter& writer) override { (void)writer; }
  TX3DXmlSaving SaveToXml() const override { return TX3DXmlSaving::xsNone; }

  // Delivers the value: the first receiver, then the others in order (those added during
  // this send are not called by it); removals asked for meanwhile take effect when the
  // outermost send ends, also when a receiver raises.
  void Send(const TX3DField& value, const TX3DTime& time) {
    TSendScope scope(*this);
    const int64_t count = Extra() && Extra()->Receivers ? Extra()->Receivers->Count() : 0;
    if (FFirstReceiver) FFirstReceiver(this, value, time);
    if (count > 0) SendToList(value, time, count);
  }
  // Sends with the next event time of the parent node's scene; nothing without a node in a
  // scene.
  void Send(const TX3DField& value);
  // Whether anybody receives: senders skip building values nobody reads.
  bool SendNeeded() const {
    return FFirstReceiver || (Extra() && Extra()->Receivers && Extra()->Receivers->Count() > 0);
  }

  // Adds a receiver (in the first slot when it is free, else at the end of the list).
  void AddNotification(const TX3DEventReceive& receiver);
  // Removes the receiver (the first occurrence); during a send the removal is deferred.
  void RemoveNotification(const TX3DEventReceive& receiver);

  // Frees an event that its owner gives up: at once when no send of it is under way, else
  // when its outermost send ends (a receiver may give up the event that calls it).
  static void Free(std::unique_ptr<TX3DEvent> event);

protected:
  // Counts a send in progress (SendDepth) for its lifetime; when the outermost one ends, the
  // deferred removals are applied and an event given up meanwhile (Free) is freed. Nothing
  // may use the event after the outermost scope has ended.
  class TSendScope {
  public:
    explicit TSendScope(TX3DEvent& event) : FEvent(event) { ++FEvent.FSendDepth; }
    ~TSendScope() {
      if (--FEvent.FSendDepth == 0 && (FEvent.FRemovalsDeferred || FEvent.FFreeAfterSend))
        FEvent.EndOutermostSend();
    }
    TSendScope(const TSendScope&) = delete;
    TSendScope& operator=(const TSendScope&) = delete;

  private:
    TX3DEvent& FEvent;
  };

  // The value field of the typed sends: the cached one when it is free (made on first use
  // with this event's parent node and name, not exposed), else a fresh one for a nested send.
  TX3DField* AcquireValue(bool& fresh) {
    if (FCachedValueMade && !FCachedValueInUse) {
      FCachedValueInUse = true;
      fresh = false;
      return Extra()->CachedValue.get();
    }
    return AcquireValueSlow(fresh);
  }
  void ReleaseValue(TX3DField* value, bool fresh) {
    if (fresh) delete value;
    else FCachedValueInUse = false;
  }
  // The scene time of the parent node; false when the node is in no scene.
  bool SceneNextEventTime(TX3DTime& time) const;

private:
  // Calls the first `count` receivers of the list.
  void SendToList(const TX3DField& value, const TX3DTime& time, int64_t count);
  // The deferred removals, then the deferred free (which deletes this event).
  void EndOutermostSend();
  void RemoveNow(const TX3DEventReceive& receiver);
  TX3DField* AcquireValueSlow(bool& fresh);

  // What few events have, in the rare state: the receivers after the first, the field whose
  // exposed event this is, the value field of the typed sends (made on their first use) and
  // the removals deferred during a send.
  struct TExtras : TRareState {
    ~TExtras() override;
    std::unique_ptr<TX3DEventReceiveList> Receivers;
    TX3DField* ParentExposedField = nullptr;
    std::unique_ptr<TX3DField> CachedValue;
    std::unique_ptr<TX3DEventReceiveList> DeferredRemovals;
  };
  TExtras* Extra() const { return FExtrasMade ? static_cast<TExtras*>(RareState()) : nullptr; }
  TExtras& Extras() const;

  const TClassInfo* FFieldClass;
  TX3DEventReceive FFirstReceiver;
  // The small members together, in one word.
  int32_t FSendDepth = 0;
  bool FInEvent : 1;
  // Whether the extras hold the cached value, and whether a send uses it now.
  bool FCachedValueMade : 1 = false;
  bool FCachedValueInUse : 1 = false;
  // Whether the extras hold deferred removals.
  bool FRemovalsDeferred : 1 = false;
  bool FFreeAfterSend : 1 = false;
  // Whether the rare state is the extras.
  mutable bool FExtrasMade : 1 = false;
};

// Events of a node (owning them unless created with false).
class TX3DEventList : public TObjectList<TX3DEvent> {
public:
  explicit TX3DEventList(bool ownsObjects = true) : TObjectList<TX3DEvent>(ownsObjects) {}
  // The first event whose name or alternative name is `name`; -1 when none.
  int64_t IndexOfName(std::string_view name) const { return IndexOfName(std::span(FItems), name); }
  // The same over any sequence of events.
  static int64_t IndexOfName(std::span<TX3DEvent* const> items, std::string_view name);
};

// An event of one field class that also sends plain values: `TField` is the field class,
// `TValue` what its value setter (SetValue) takes. The typed event classes derive from it.
template <class TField, class TValue>
class TX3DTypedEvent : public TX3DEvent {
public:
  TX3DTypedEvent(TX3DNode* parentNode, TX3DItemName name, bool inEvent)
      : TX3DEvent(parentNode, name, TField::StaticClass(), inEvent) {}

  using TX3DEvent::Send;
  // Sends `value` with the timestamp, carrying `partial` (may be null). The value travels in
  // the event's cached value field; a nested send on the same event uses a fresh one.
  void Send(const TValue& value, const TX3DTime& time, TPartialSend* partial = nullptr) {
    // Around the value's release too: the event may be given up (Free) during the send.
    TSendScope scope(*this);
    bool fresh;
    TField* field = static_cast<TField*>(AcquireValue(fresh));
    struct TRelease {
      TX3DTypedEvent* Event;
      TField* Field;
      bool Fresh;
      ~TRelease() { Event->ReleaseValue(Field, Fresh); }
    } release{this, field, fresh};
    field->SetPartialSendInfo(partial);
    field->SetValue(value);
    TX3DEvent::Send(*field, time);
  }
  // Sends with the next event time of the parent node's scene; nothing without a node in a
  // scene.
  void Send(const TValue& value) {
    TX3DTime time;
    if (SceneNextEventTime(time)) Send(value, time);
  }
};

// An event that carries values of any field type.
class TXFAnyEvent : public TX3DEvent {
  OSTREL_CLASS(TXFAnyEvent, TX3DEvent)
public:
  TXFAnyEvent(TX3DNode* parentNode, TX3DItemName name, bool inEvent)
      : TX3DEvent(parentNode, name, TX3DField::StaticClass(), inEvent) {}
};

// ---------------------------------------------------------------------------------------------
// Pixel integer unpacking

// X3D writes an image pixel as one integer holding 1 to 4 eight-bit components, the most
// significant used byte first (the SFImage layout). Each function writes the components of
// `pixel` (its bits taken as they are) to `destination`, from the most significant used byte
// to the least significant one; higher bits are ignored and nothing is checked.
// 1 component (intensity): bits 0-7.
void UnpackPixelGrayscale(int32_t pixel, uint8_t* destination);
// 2 components (intensity, alpha): bits 8-15, then 0-7.
void UnpackPixelGrayscaleAlpha(int32_t pixel, uint8_t* destination);
// 3 components (red, green, blue): bits 16-23, 8-15, 0-7.
void UnpackPixelRGB(int32_t pixel, uint8_t* destination);
// 4 components (red, green, blue, alpha): bits 24-31, 16-23, 8-15, 0-7.
void UnpackPixelRGBA(int32_t pixel, uint8_t* destination);

// ---------------------------------------------------------------------------------------------
// Typed events (declared before the field classes, which create them)

class TSFBool;
class TSFFloat;
class TSFDouble;
class TSFTime;
class TSFLong;
class TSFInt32;
class TSFString;
class TSFImage;
class TSFRotation;
class TSFVec2f;
class TSFVec3f;
class TSFVec4f;
class TSFVec2d;
class TSFVec3d;
class TSFVec4d;
class TSFColor;
class TSFColorRGBA;
class TSFMatrix3f;
class TSFMatrix3d;
class TSFMatrix4f;
class TSFMatrix4d;
class TMFBool;
class TMFLong;
class TMFInt32;
class TMFFloat;
class TMFDouble;
class TMFTime;
class TMFString;
class TMFRotation;
class TMFVec2f;
class TMFVec3f;
class TMFVec4f;
class TMFVec2d;
class TMFVec3d;
class TMFVec4d;
class TMFColor;
class TMFColorRGBA;
class TMFMatrix3f;
class TMFMatrix3d;
class TMFMatrix4f;
class TMFMatrix4d;

// An event whose values are fields of the class `TField`, without sends of plain values.
template <class TField>
class TX3DFieldEvent : public TX3DEvent {
public:
  TX3DFieldEvent(TX3DNode* parentNode, TX3DItemName name, bool inEvent)
      : TX3DEvent(parentNode, name, TField::StaticClass(), inEvent) {}
};

// Declares the typed event class `Name` deriving from the event template given after it.
#define OSTREL_X3D_EVENT(Name, ...)     \
  class Name : public __VA_ARGS__ {     \
    using TInherited = __VA_ARGS__;     \
    OSTREL_CLASS(Name, TX3DEvent)       \
                                        \
  public:                               \
    using TInherited::TInherited;       \
  }

// Events of single values; those made of TX3DTypedEvent also send plain values.
OSTREL_X3D_EVENT(TSFBoolEvent, TX3DTypedEvent<TSFBool, bool>);
OSTREL_X3D_EVENT(TSFDoubleEvent, TX3DFieldEvent<TSFDouble>);
OSTREL_X3D_EVENT(TSFTimeEvent, TX3DTypedEvent<TSFTime, double>);
OSTREL_X3D_EVENT(TSFFloatEvent, TX3DTypedEvent<TSFFloat, float>);
OSTREL_X3D_EVENT(TSFImageEvent, TX3DFieldEvent<TSFImage>);
OSTREL_X3D_EVENT(TSFLongEvent, TX3DFieldEvent<TSFLong>);
OSTREL_X3D_EVENT(TSFInt32Event, TX3DTypedEvent<TSFInt32, int32_t>);
OSTREL_X3D_EVENT(TSFMatrix3dEvent, TX3DFieldEvent<TSFMatrix3d>);
OSTREL_X3D_EVENT(TSFMatrix3fEvent, TX3DTypedEvent<TSFMatrix3f, TMatrix3>);
OSTREL_X3D_EVENT(TSFMatrix4dEvent, TX3DFieldEvent<TSFMatrix4d>);
OSTREL_X3D_EVENT(TSFMatrix4fEvent, TX3DTypedEvent<TSFMatrix4f, TMatrix4>);
OSTREL_X3D_EVENT(TSFRotationEvent, TX3DTypedEvent<TSFRotation, TVector4>);
OSTREL_X3D_EVENT(TSFStringEvent, TX3DTypedEvent<TSFString, std::string>);
OSTREL_X3D_EVENT(TSFVec2dEvent, TX3DFieldEvent<TSFVec2d>);
OSTREL_X3D_EVENT(TSFVec2fEvent, TX3DTypedEvent<TSFVec2f, TVector2>);
OSTREL_X3D_EVENT(TSFVec3dEvent, TX3DFieldEvent<TSFVec3d>);
OSTREL_X3D_EVENT(TSFVec3fEvent, TX3DTypedEvent<TSFVec3f, TVector3>);
OSTREL_X3D_EVENT(TSFVec4dEvent, TX3DFieldEvent<TSFVec4d>);
OSTREL_X3D_EVENT(TSFVec4fEvent, TX3DFieldEvent<TSFVec4f>);
OSTREL_X3D_EVENT(TSFColorEvent, TX3DFieldEvent<TSFColor>);
OSTREL_X3D_EVENT(TSFColorRGBAEvent, TX3DFieldEvent<TSFColorRGBA>);

// Events of lists.
OSTREL_X3D_EVENT(TMFBoolEvent, TX3DFieldEvent<TMFBool>);
OSTREL_X3D_EVENT(TMFDoubleEvent, TX3DFieldEvent<TMFDouble>);
OSTREL_X3D_EVENT(TMFTimeEvent, TX3DFieldEvent<TMFTime>);
OSTREL_X3D_EVENT(TMFFloatEvent, TX3DFieldEvent<TMFFloat>);
OSTREL_X3D_EVENT(TMFLongEvent, TX3DFieldEvent<TMFLong>);
OSTREL_X3D_EVENT(TMFInt32Event, TX3DFieldEvent<TMFInt32>);
OSTREL_X3D_EVENT(TMFMatrix3dEvent, TX3DFieldEvent<TMFMatrix3d>);
OSTREL_X3D_EVENT(TMFMatrix3fEvent, TX3DFieldEvent<TMFMatrix3f>);
OSTREL_X3D_EVENT(TMFMatrix4dEvent, TX3DFieldEvent<TMFMatrix4d>);
OSTREL_X3D_EVENT(TMFMatrix4fEvent, TX3DFieldEvent<TMFMatrix4f>);
OSTREL_X3D_EVENT(TMFRotationEvent, TX3DFieldEvent<TMFRotation>);
OSTREL_X3D_EVENT(TMFStringEvent, TX3DFieldEvent<TMFString>);
OSTREL_X3D_EVENT(TMFVec2dEvent, TX3DFieldEvent<TMFVec2d>);
OSTREL_X3D_EVENT(TMFVec2fEvent, TX3DFieldEvent<TMFVec2f>);
OSTREL_X3D_EVENT(TMFVec3dEvent, TX3DFieldEvent<TMFVec3d>);
OSTREL_X3D_EVENT(TMFVec3fEvent, TX3DFieldEvent<TMFVec3f>);
OSTREL_X3D_EVENT(TMFVec4dEvent, TX3DFieldEvent<TMFVec4d>);
OSTREL_X3D_EVENT(TMFVec4fEvent, TX3DFieldEvent<TMFVec4f>);
OSTREL_X3D_EVENT(TMFColorEvent, TX3DFieldEvent<TMFColor>);
OSTREL_X3D_EVENT(TMFColorRGBAEvent, TX3DFieldEvent<TMFColorRGBA>);

// ---------------------------------------------------------------------------------------------
// Single-value fields
//
// Every single-value class holds its Value, and (except SFImage and SFBitMask) a declared
// DefaultValue with DefaultValueExists: false for a field made by the factory
// (TX3DField::Create), true after AssignDefaultValueFromValue. The class's Create with a
// value runs the factory, sets the value through the class's setter and makes it the default.
// Numbers are written as "%g" with 15 significant digits and '.', whatever the locale (a
// single is widened to double first, so 0.1 is written 0.100000001490116). Single-precision
// fields refuse numbers that round beyond FLT_MAX, as every field refuses those beyond the
// double range (EX3DLexerError ""TEXT" is an invalid float"). What is written always reads
// back: a value set by code that is no number is written as 0, an infinity as the largest
// magnitude of the field's precision with its sign ("3.40282346638529e+38" for singles,
// "1.79769313486231e+308" for doubles, which a double too close to DBL_MAX is written as too).
//
// A value field accepts (AssignValue, Assign, EqualsField, FastEqualsValue) the fields of its
// family's class and their descendants: an SFFloat only SFFloat, an SFDouble also SFTime, an
// SFTime also SFDouble (both are the SFDouble family), an SFColor also SFVec3f.

// The base of every single-value field class.
class TX3DSingleField : public TX3DField {
  OSTREL_CLASS(TX3DSingleField, TX3DField)
public:
  TX3DSingleField() = default;
};

// The members shared by the single-value classes holding one plain value: `TFamily` is the
// class whose instances (and descendants) this field accepts, `TValue` the value type.
// EqualsField compares with the tolerance of the value's precision (floats, vectors and
// matrices per component: |a - b| <= max(min(|a|, |b|) * R, R), R = 1e-4 for singles and
// 1e-12 for doubles); EqualsDefaultValue and FastEqualsValue compare exactly (matrices byte
// for byte).
template <class TFamily, class TValue>
class TX3DSingleValueField : public TX3DSingleField {
public:
  using TValueType = TValue;

  const TValue& Value() const { return FValue; }
  void SetValue(const TValue& value) { FValue = value; }
  const TValue& DefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(const TValue& value) { FDefaultValue = value; }
  bool DefaultValueExists() const { return FDefaultValueExists; }
  void SetDefaultValueExists(bool value) { FDefaultValueExists = value; }

  // DefaultValue := Value (through the family's setter), DefaultValueExists := true.
  void AssignDefaultValueFromValue() override {
    Self().SetDefaultValue(FValue);
    FDefaultValueExists = true;
  }
  // Exact to the bit for floating-point values (so -0 differs from a default of 0, and is
  // written).
  bool EqualsDefaultValue() const override {
    return FDefaultValueExists && ValuesSameBits(FDefaultValue, FValue);
  }
  bool FastEqualsValue(const TX3DField& other) const override {
    const auto* o = dynamic_cast<const TFamily*>(&other);
    return o && ValuesIdentical(o->FValue, FValue);
  }
  // Same name, the other is of the family, and the values are equal within the tolerance.
  bool EqualsField(const TX3DField& other) const override {
    if (!TX3DSingleField::EqualsField(other)) return false;
    const auto* o = dynamic_cast<const TFamily*>(&other);
    return o && ValuesEqual(o->FValue, FValue);
  }
  // The base part, then the source's value through the setter. Raises
  // EX3DFieldAssignInvalidClass for a source outside the family.
  void AssignValue(const TX3DField& source) override {
    const auto* s = dynamic_cast<const TFamily*>(&source);
    if (!s) RaiseAssignInvalidClass(source);
    TX3DSingleField::AssignValue(source);
    Self().SetValue(s->FValue);
  }
  // From a field of the family: default, default-exists flag and value (through the
  // setters), then the common part. Any other source raises as TX3DFileItem::Assign.
  void Assign(const TX3DFileItem& source) override {
    const auto* s = dynamic_cast<const TFamily*>(&source);
    if (!s) RaiseCannotAssign(source);
    Self().SetDefaultValue(s->FDefaultValue);
    FDefaultValueExists = s->FDefaultValueExists;
    Self().SetValue(s->FValue);
    AssignCommon(*s);
  }

  // The value comparisons of the family: within the tolerance, and exact.
  static bool ValuesEqual(const TValue& a, const TValue& b) {
    if constexpr (std::is_floating_point_v<TValue>) return FloatsEqual(a, b);
    else if constexpr (requires { TValue::Equals(a, b); }) return TValue::Equals(a, b);
    else return a == b;
  }
  static bool ValuesSameBits(const TValue& a, const TValue& b) {
    // Floats, and vectors and matrices of them (arrays of floats without padding).
    if constexpr (std::is_trivially_copyable_v<TValue> && !std::is_integral_v<TValue>)
      return std::memcmp(&a, &b, sizeof(TValue)) == 0;
    else return a == b;
  }
  static bool ValuesIdentical(const TValue& a, const TValue& b) {
    if constexpr (requires { TValue::PerfectlyEquals(a, b); }) return TValue::PerfectlyEquals(a, b);
    else return a == b;
  }

protected:
  // A field of class T made by the factory, given to `prepare` (which sets what the value
  // depends on), then with `value` (through the setter) as its value and default.
  template <class T, class F = void (*)(T&)>
  static std::unique_ptr<T> CreateWithValue(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                            const TValue& value, F&& prepare = [](T&) {}) {
    std::unique_ptr<T> field = TX3DField::Create<T>(parentNode, exposed, name);
    prepare(*field);
    field->SetValue(value);
    field->AssignDefaultValueFromValue();
    return field;
  }
  // Send of a plain value: wraps it in a temporary field of the class of the exposed events
  // (parent node and name of this field, not exposed, carrying `partial`) and sends that.
  void SendValue(const TValue& value, TPartialSend* partial = nullptr) {
    std::unique_ptr<TX3DField> temporary =
        TX3DField::Create(ExposedEventsFieldClass(), ParentNode(), false, Name());
    auto& carrier = static_cast<TFamily&>(*temporary);
    carrier.SetPartialSendInfo(partial);
    carrier.SetValue(value);
    TX3DField::Send(carrier);
  }

  // First: it fits in the room the base leaves in its last word.
  bool FDefaultValueExists = false;
  TValue FValue{};
  TValue FDefaultValue{};

private:
  TFamily& Self() { return static_cast<TFamily&>(*this); }
};

// The members that make a concrete field class of the X3D type `TypeName` whose events are
// `EventClass` (its class reference creates it through the plain constructor). The class
// declares `TInherited`, its parent, first.
#define OSTREL_X3D_FIELD_TYPE(Name, TypeName, EventClass)                                        \
  OSTREL_CLASS(Name, TInherited)                                                                 \
                                                                                                 \
public:                                                                                          \
  std::string_view X3DType() const override { return TypeName; }                                \
  std::unique_ptr<TX3DEvent> CreateEvent(TX3DNode* parentNode, const std::string& eventName,     \
                                         bool inEvent) const override {                          \
    return std::make_unique<EventClass>(parentNode, eventName, inEvent);                         \
  }

// The Create of a value field class: the factory, then `value` as value and default.
#define OSTREL_X3D_FIELD_CREATE(Name)                                                            \
  static std::unique_ptr<Name> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name, \
                                      const TValueType& value) {                                 \
    return CreateWithValue<Name>(parentNode, exposed, name, value);                              \
  }

// Declares the value field class `Name`, deriving from the class given after the event class
// and adding only its type, events and Create.
#define OSTREL_X3D_VALUE_FIELD_CLASS(Name, TypeName, EventClass, ...) \
  class Name : public __VA_ARGS__ {                                  \
    using TInherited = __VA_ARGS__;                                  \
    OSTREL_X3D_FIELD_TYPE(Name, TypeName, EventClass)                \
    OSTREL_X3D_FIELD_CREATE(Name)                                    \
  }

// A Boolean. Parsed from the keywords TRUE and FALSE (in X3D files the lexer turns true and
// false into them) or the integers 1 and 0; written "TRUE"/"FALSE" in the classic encoding
// and "true"/"false" in XML. Does not interpolate.
class TSFBool : public TX3DSingleValueField<TSFBool, bool> {
  using TInherited = TX3DSingleValueField<TSFBool, bool>;
  OSTREL_X3D_FIELD_TYPE(TSFBool, "SFBool", TSFBoolEvent)
  OSTREL_X3D_FIELD_CREATE(TSFBool)

  // Raises EX3DParserError "Expected boolean constant (TRUE, FALSE), got ..." for another
  // keyword or integer or any other token. Each 0 or 1 in a file of major version 2 or above
  // logs (category "X3D") "In X3D and VRML >= 2.0 you cannot express boolean values as 0
  // (instead of FALSE) or 1 (instead of TRUE)".
  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  // Quietly only one of the words TRUE, FALSE, true and false between blanks.
  bool ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) override;
  void SaveToStreamValue(TX3DWriter& writer) const override;
  // Sets the value as an event would, carrying `partial` (may be null).
  using TX3DField::Send;
  void Send(bool value, TPartialSend* partial = nullptr) { SendValue(value, partial); }
};

// A single-precision number. With MustBeNonnegative (a constructor argument) every value set
// is stored as its absolute value. With Angle (set by node declarations for angles) a parsed
// value is multiplied by the reader's AngleConversionFactor. EqualsField also needs the same
// MustBeNonnegative.
class TSFFloat : public TX3DSingleValueField<TSFFloat, float> {
  using TInherited = TX3DSingleValueField<TSFFloat, float>;
  OSTREL_X3D_FIELD_TYPE(TSFFloat, "SFFloat", TSFFloatEvent)
  static std::unique_ptr<TSFFloat> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                          float value, bool mustBeNonnegative = false) {
    return CreateWithValue<TSFFloat>(parentNode, exposed, name, value, [mustBeNonnegative](TSFFloat& f) {
      f.FMustBeNonnegative = mustBeNonnegative;
    });
  }

  void SetValue(float value) { FValue = FMustBeNonnegative ? std::fabs(value) : value; }
  bool MustBeNonnegative() const { return FMustBeNonnegative; }
  bool Angle() const { return FAngle; }
  void SetAngle(bool value) { FAngle = value; }

  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  // An XML attribute of plain numbers is read in place (with the values and the value that
  // ParseValue gives them); any other text goes through the lexer.
  void ParseXMLAttribute(std::string_view text, TX3DReader& reader) override;
  bool ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) override;
  // The value from the next numbers, as ParseValue reads it; false, the value unchanged,
  // when they are no plain numbers.
  bool ReadNumbers(x3dfields::TXmlNumbers& numbers, const TX3DReader& reader);
  void SaveToStreamValue(TX3DWriter& writer) const override;
  bool EqualsField(const TX3DField& other) const override;
  // Also copies MustBeNonnegative.
  void Assign(const TX3DFileItem& source) override;
  bool CanAssignLerp() const override { return true; }
  void AssignLerp(double fraction, const TX3DField& value1, const TX3DField& value2) override;
  using TX3DField::Send;
  void Send(float value) { SendValue(value); }

private:
  bool FMustBeNonnegative = false;
  bool FAngle = false;
};

// A double-precision number; with Angle, parsed values are multiplied by the reader's
// AngleConversionFactor.
class TSFDouble : public TX3DSingleValueField<TSFDouble, double> {
  using TInherited = TX3DSingleValueField<TSFDouble, double>;
  OSTREL_X3D_FIELD_TYPE(TSFDouble, "SFDouble", TSFDoubleEvent)
  OSTREL_X3D_FIELD_CREATE(TSFDouble)

  bool Angle() const { return FAngle; }
  void SetAngle(bool value) { FAngle = value; }

  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  // An XML attribute of plain numbers is read in place (with the values and the value that
  // ParseValue gives them); any other text goes through the lexer.
  void ParseXMLAttribute(std::string_view text, TX3DReader& reader) override;
  bool ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) override;
  // The value from the next numbers, as ParseValue reads it; false, the value unchanged,
  // when they are no plain numbers.
  bool ReadNumbers(x3dfields::TXmlNumbers& numbers, const TX3DReader& reader);
  void SaveToStreamValue(TX3DWriter& writer) const override;
  bool CanAssignLerp() const override { return true; }
  void AssignLerp(double fraction, const TX3DField& value1, const TX3DField& value2) override;

private:
  bool FAngle = false;
};

// A time in seconds: an SFDouble with its own type name, events and send.
class TSFTime : public TSFDouble {
  using TInherited = TSFDouble;
  OSTREL_X3D_FIELD_TYPE(TSFTime, "SFTime", TSFTimeEvent)
  OSTREL_X3D_FIELD_CREATE(TSFTime)
  using TX3DField::Send;
  void Send(double value) { SendValue(value); }
};

// A signed 32-bit integer (the VRML 1.0 type; SFInt32 derives from it). With
// MustBeNonnegative every value set is stored as its absolute value, -2147483648 as
// 2147483647. EqualsField also needs the same MustBeNonnegative.
class TSFLong : public TX3DSingleValueField<TSFLong, int32_t> {
  using TInherited = TX3DSingleValueField<TSFLong, int32_t>;
  OSTREL_X3D_FIELD_TYPE(TSFLong, "SFLong", TSFLongEvent)
  static std::unique_ptr<TSFLong> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                         int32_t value, bool mustBeNonnegative = false) {
    return CreateNonnegative<TSFLong>(parentNode, exposed, name, value, mustBeNonnegative);
  }

  void SetValue(int32_t value) {
    // abs(-2147483648) does not exist in 32 bits: it saturates.
    FValue = FMustBeNonnegative && value < 0 ? (value == INT32_MIN ? INT32_MAX : -value) : value;
  }
  bool MustBeNonnegative() const { return FMustBeNonnegative; }

  // An integer token; a value outside the 32-bit range logs (category "X3D") "Integer in the
  // file is out of 32-bit range: N" and stores -1 (through the setter).
  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  // An XML attribute of plain numbers is read in place (with the values and the value that
  // ParseValue gives them); any other text goes through the lexer.
  void ParseXMLAttribute(std::string_view text, TX3DReader& reader) override;
  bool ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) override;
  // The value from the next numbers, as ParseValue reads it; false, the value unchanged,
  // when they are no plain numbers.
  bool ReadNumbers(x3dfields::TXmlNumbers& numbers, const TX3DReader& reader);
  void SaveToStreamValue(TX3DWriter& writer) const override;
  bool EqualsField(const TX3DField& other) const override;
  // Also copies MustBeNonnegative.
  void Assign(const TX3DFileItem& source) override;
  // Sends a field of this field's own class (an SFInt32 sends an SFInt32).
  using TX3DField::Send;
  void Send(int32_t value) { SendValue(value); }

protected:
  template <class T>
  static std::unique_ptr<T> CreateNonnegative(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                              int32_t value, bool mustBeNonnegative) {
    return CreateWithValue<T>(parentNode, exposed, name, value,
                              [mustBeNonnegative](TSFLong& f) { f.FMustBeNonnegative = mustBeNonnegative; });
  }

private:
  bool FMustBeNonnegative = false;
};

// The X3D signed 32-bit integer.
class TSFInt32 : public TSFLong {
  using TInherited = TSFLong;
  OSTREL_X3D_FIELD_TYPE(TSFInt32, "SFInt32", TSFInt32Event)
  static std::unique_ptr<TSFInt32> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                          int32_t value, bool mustBeNonnegative = false) {
    return CreateNonnegative<TSFInt32>(parentNode, exposed, name, value, mustBeNonnegative);
  }
};

// A string (UTF-8 bytes), compared exactly. Every write of the value and of the default goes
// through the virtual setters (parsing, Assign, AssignValue, Create). Written as a quoted
// classic string with escapes, and in XML as a complete quoted attribute value.
class TSFString : public TX3DSingleValueField<TSFString, std::string> {
  using TInherited = TX3DSingleValueField<TSFString, std::string>;
  OSTREL_X3D_FIELD_TYPE(TSFString, "SFString", TSFStringEvent)
  OSTREL_X3D_FIELD_CREATE(TSFString)

  virtual void SetValue(const std::string& value) { FValue = value; }
  virtual void SetDefaultValue(const std::string& value) { FDefaultValue = value; }

  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  // The attribute text is the value as it stands. A text of two or more characters enclosed
  // in double quotes loses them, with the warning (category "X3D") "X3D XML: found extra
  // quotes around SFString value. Assuming this is a mistake, and stripping quotes from
  // 'TEXT'. Fix your model: SFString field values should not be enclosed in extra quotes!".
  void ParseXMLAttribute(std::string_view text, TX3DReader& reader) override;
  void SaveToStreamValue(TX3DWriter& writer) const override;
  TX3DXmlSaving SaveToXmlValue() const override { return TX3DXmlSaving::xsAttributeOwnQuotes; }
  using TX3DField::Send;
  void Send(const std::string& value) { SendValue(value); }
};

// An SFString whose value must be one of a fixed list of names (EnumNames, case-sensitive).
// Setting the value (or the default) keeps the text as given and looks up its index
// (EnumValue, DefaultEnumValue): when every name is upper case the text is upper-cased first
// (a text that changes logs "Field "NAME" value should be uppercase, but is not: "TEXT""), and
// a text not in the list takes DefaultEnumValue and logs "Unknown "NAME" field value: "TEXT""
// (both category "X3D"). A field without names (made by the factory to carry a value) takes
// any text silently. Its exposed events carry plain SFString values.
class TSFStringEnum : public TSFString {
  using TInherited = TSFString;
  OSTREL_CLASS(TSFStringEnum, TInherited)

public:
  // The name at `defaultIndex` is the value and the default. Raises EInternalError for an
  // index outside the names.
  static std::unique_ptr<TSFStringEnum> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                               std::span<const std::string_view> enumNames,
                                               int32_t defaultIndex);
  static std::unique_ptr<TSFStringEnum> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                               std::initializer_list<std::string_view> enumNames,
                                               int32_t defaultIndex) {
    return Create(parentNode, exposed, name, std::span(enumNames.begin(), enumNames.size()), defaultIndex);
  }

  void SetValue(const std::string& value) override;
  void SetDefaultValue(const std::string& value) override;
  const TOstrelStringList& EnumNames() const { return FEnumNames; }
  int32_t EnumValue() const { return FEnumValue; }
  int32_t DefaultEnumValue() const { return FDefaultEnumValue; }
  // Whether every name equals its upper-case form.
  bool AllUppercase() const { return FAllUppercase; }
  // Value := EnumNames[index], EnumValue := index, without warnings. Raises EListError for an
  // index outside the names.
  void SetEnumValue(int32_t index);
  // Sends the name at `index` (as Send of a string).
  void SendEnumValue(int32_t index) { Send(FEnumNames[index]); }
  const TClassInfo& ExposedEventsFieldClass() const override { return TSFString::StaticClass(); }

protected:
  // The set-up of Create on a field made by the factory: the names, then the name at
  // `defaultIndex` as value and default. Raises EInternalError for an index outside them.
  void InitializeEnum(std::span<const std::string_view> enumNames, int32_t defaultIndex);

private:
  // The index of `text` (warnings as above), `fallback` when not found.
  int32_t LookUp(const std::string& text, int32_t fallback) const;

  TOstrelStringList FEnumNames;
  int32_t FEnumValue = 0;
  int32_t FDefaultEnumValue = 0;
  bool FAllUppercase = true;
};

// A vector of 2, 3 or 4 single or double components: read as that many numbers (integers
// accepted), written with single blanks between the components, interpolated per component.
// Colours are not clamped.
template <class TVector>
class TSFGenericVector : public TX3DSingleValueField<TSFGenericVector<TVector>, TVector> {
  using TInherited = TX3DSingleValueField<TSFGenericVector<TVector>, TVector>;
  OSTREL_CLASS(TSFGenericVector, TInherited)

public:
  std::string_view X3DType() const override = 0;
  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  void SaveToStreamValue(TX3DWriter& writer) const override;
  bool CanAssignLerp() const override { return true; }
  void AssignLerp(double fraction, const TX3DField& value1, const TX3DField& value2) override;
  // An XML attribute of plain numbers is read in place (with the values and the value that
  // ParseValue gives them); any other text goes through the lexer.
  void ParseXMLAttribute(std::string_view text, TX3DReader& reader) override;
  bool ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) override;
  // The value from the next numbers, as ParseValue reads it; false, the value unchanged,
  // when they are no plain numbers.
  bool ReadNumbers(x3dfields::TXmlNumbers& numbers, const TX3DReader& reader);
  // Single-precision vectors send plain values, in a field of this field's own class (so an
  // SFColor sends an SFColor).
  using TX3DField::Send;
  void Send(const TVector& value)
    requires std::is_same_v<typename TVector::TScalar, float>
  {
    this->SendValue(value);
  }
};

extern template class TSFGenericVector<TVector2>;
extern template class TSFGenericVector<TVector3>;
extern template class TSFGenericVector<TVector4>;
extern template class TSFGenericVector<TVector2Double>;
extern template class TSFGenericVector<TVector3Double>;
extern template class TSFGenericVector<TVector4Double>;

OSTREL_X3D_VALUE_FIELD_CLASS(TSFVec2f, "SFVec2f", TSFVec2fEvent, TSFGenericVector<TVector2>);
OSTREL_X3D_VALUE_FIELD_CLASS(TSFVec3f, "SFVec3f", TSFVec3fEvent, TSFGenericVector<TVector3>);
// Red, green, blue.
OSTREL_X3D_VALUE_FIELD_CLASS(TSFColor, "SFColor", TSFColorEvent, TSFVec3f);
OSTREL_X3D_VALUE_FIELD_CLASS(TSFVec4f, "SFVec4f", TSFVec4fEvent, TSFGenericVector<TVector4>);
// Red, green, blue, alpha.
OSTREL_X3D_VALUE_FIELD_CLASS(TSFColorRGBA, "SFColorRGBA", TSFColorRGBAEvent, TSFVec4f);
OSTREL_X3D_VALUE_FIELD_CLASS(TSFVec2d, "SFVec2d", TSFVec2dEvent, TSFGenericVector<TVector2Double>);
OSTREL_X3D_VALUE_FIELD_CLASS(TSFVec3d, "SFVec3d", TSFVec3dEvent, TSFGenericVector<TVector3Double>);
OSTREL_X3D_VALUE_FIELD_CLASS(TSFVec4d, "SFVec4d", TSFVec4dEvent, TSFGenericVector<TVector4Double>);

// A rotation: an axis (stored as given, not normalised) and an angle in radians, as one
// TVector4 value (axis in X, Y, Z, angle in W). Parsing always multiplies the angle by the
// reader's AngleConversionFactor. Interpolation is spherical (SLerpAxisAngle).
class TSFRotation : public TX3DSingleValueField<TSFRotation, TVector4> {
  using TInherited = TX3DSingleValueField<TSFRotation, TVector4>;
  OSTREL_X3D_FIELD_TYPE(TSFRotation, "SFRotation", TSFRotationEvent)
  OSTREL_X3D_FIELD_CREATE(TSFRotation)
  static std::unique_ptr<TSFRotation> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                             const TVector3& axis, float angle) {
    return Create(parentNode, exposed, name, TVector4(axis, angle));
  }

  TVector3 Axis() const { return {FValue.Data[0], FValue.Data[1], FValue.Data[2]}; }
  void SetAxis(const TVector3& axis) { FValue = TVector4(axis, FValue.Data[3]); }
  float RotationRad() const { return FValue.Data[3]; }
  void SetRotationRad(float angle) { FValue.Data[3] = angle; }
  TVector3 DefaultAxis() const {
    return {FDefaultValue.Data[0], FDefaultValue.Data[1], FDefaultValue.Data[2]};
  }
  float DefaultAngle() const { return FDefaultValue.Data[3]; }
  // The axis and W in degrees, stored as radians (W * pi / 180).
  void SetValueDeg(const TVector4& value) {
    SetValue(TVector4(value.Data[0], value.Data[1], value.Data[2],
                      static_cast<float>(value.Data[3] * 0.017453292519943295)));
  }
  // The point rotated around Axis by RotationRad. With a zero axis (every component zero
  // within the default tolerance) the point is returned unchanged and each call logs
  // (category "X3D") "SFRotation field (NICE NAME) specifies rotation around zero vector".
  TVector3 RotatedPoint(const TVector3& point) const;

  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  // An XML attribute of plain numbers is read in place (with the values and the value that
  // ParseValue gives them); any other text goes through the lexer.
  void ParseXMLAttribute(std::string_view text, TX3DReader& reader) override;
  bool ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) override;
  // The value from the next numbers, as ParseValue reads it; false, the value unchanged,
  // when they are no plain numbers.
  bool ReadNumbers(x3dfields::TXmlNumbers& numbers, const TX3DReader& reader);
  void SaveToStreamValue(TX3DWriter& writer) const override;
  bool CanAssignLerp() const override { return true; }
  void AssignLerp(double fraction, const TX3DField& value1, const TX3DField& value2) override;
  using TX3DField::Send;
  void Send(const TVector4& value) { SendValue(value); }
};

// A 3x3 or 4x4 matrix of singles or doubles, stored, read and written column by column: the
// first 3 (4) numbers are the first column. Written as one line per column, the first on the
// line of the field's name, the others one TAB deeper than the field; the value ends with a
// line end (the classic field saver's own line end then leaves an empty line). Interpolated
// per element.
template <class TMatrix>
class TSFGenericMatrix : public TX3DSingleValueField<TSFGenericMatrix<TMatrix>, TMatrix> {
  using TInherited = TX3DSingleValueField<TSFGenericMatrix<TMatrix>, TMatrix>;
  OSTREL_CLASS(TSFGenericMatrix, TInherited)

public:
  std::string_view X3DType() const override = 0;
  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  void SaveToStreamValue(TX3DWriter& writer) const override;
  bool CanAssignLerp() const override { return true; }
  void AssignLerp(double fraction, const TX3DField& value1, const TX3DField& value2) override;
  // An XML attribute of plain numbers is read in place (with the values and the value that
  // ParseValue gives them); any other text goes through the lexer.
  void ParseXMLAttribute(std::string_view text, TX3DReader& reader) override;
  bool ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) override;
  // The value from the next numbers, as ParseValue reads it; false, the value unchanged,
  // when they are no plain numbers.
  bool ReadNumbers(x3dfields::TXmlNumbers& numbers, const TX3DReader& reader);
};

extern template class TSFGenericMatrix<TMatrix3>;
extern template class TSFGenericMatrix<TMatrix3Double>;
extern template class TSFGenericMatrix<TMatrix4>;
extern template class TSFGenericMatrix<TMatrix4Double>;

OSTREL_X3D_VALUE_FIELD_CLASS(TSFMatrix3f, "SFMatrix3f", TSFMatrix3fEvent, TSFGenericMatrix<TMatrix3>);
OSTREL_X3D_VALUE_FIELD_CLASS(TSFMatrix3d, "SFMatrix3d", TSFMatrix3dEvent, TSFGenericMatrix<TMatrix3Double>);
OSTREL_X3D_VALUE_FIELD_CLASS(TSFMatrix4f, "SFMatrix4f", TSFMatrix4fEvent, TSFGenericMatrix<TMatrix4>);
OSTREL_X3D_VALUE_FIELD_CLASS(TSFMatrix4d, "SFMatrix4d", TSFMatrix4dEvent, TSFGenericMatrix<TMatrix4Double>);
// The VRML 1.0 matrix type: an SFMatrix4f under another name (its events are SFMatrix4f's).
class TSFMatrix : public TSFMatrix4f {
  using TInherited = TSFMatrix4f;
  OSTREL_CLASS(TSFMatrix, TInherited)

public:
  OSTREL_X3D_FIELD_CREATE(TSFMatrix)
  std::string_view X3DType() const override { return "SFMatrix"; }
};

// An image given inline as pixel numbers (pixel textures). The value is an owned image of
// one of the four byte pixel classes, never null (a new field holds an empty TRGBImage).
// There is no default (the field is always written) and no fast comparison (every assignment
// counts as a change); EqualsField does not compare the images.
class TSFImage : public TX3DSingleField {
  using TInherited = TX3DSingleField;
  OSTREL_X3D_FIELD_TYPE(TSFImage, "SFImage", TSFImageEvent)
  TSFImage();
  ~TSFImage() override;
  // The field takes `image` (an empty TRGBImage when null).
  static std::unique_ptr<TSFImage> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                          std::unique_ptr<TOstrelImage> image);

  TOstrelImage* Value() const { return FValue.get(); }
  // Frees the held image and takes `image` (an empty TRGBImage when null); nothing changes
  // when it is the held image itself.
  void SetValue(std::unique_ptr<TOstrelImage> image);

  // Width, height and component count (unsigned integers), then width * height pixel
  // integers unpacked big-endian into a grey (1), grey-alpha (2), RGB (3) or RGBA (4) image.
  // A width or height of 0 gives an empty image (the count is not checked). Sizes are checked
  // before anything is allocated. Raises EX3DParserError "Invalid components count for
  // SFImage : is N, should be 1, 2, 3 or 4.", "SFImage size too large: W x H" (above the
  // image limit of ContentLimits), or the integer check's error at a missing pixel; the field
  // then holds an empty image.
  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  // "0 0 1" for an empty image; else "W H N", a line end, and on the next line, one TAB
  // deeper than the field, every pixel as "0x" and 2, 4, 6 or 8 upper-case hexadecimal
  // digits followed by a blank. Raises Exception "TSFImage.SaveToStreamValue - not
  // implemented TOstrelImage descendant" for another image class.
  void SaveToStreamValue(TX3DWriter& writer) const override;
  bool EqualsField(const TX3DField& other) const override;
  // The image becomes a copy of the source's.
  void Assign(const TX3DFileItem& source) override;
  void AssignValue(const TX3DField& source) override;

private:
  std::unique_ptr<TOstrelImage> FValue;
};

// The VRML 1.0 set of named flags (at most 32 names, case-sensitive), with a word for no
// flag and one (may be empty) for all. Parsed from one constant or "(A|B|...)"; written as
// the none word, the all word, or "(A|B)". No default value and no fast comparison.
class TSFBitMask : public TX3DSingleField {
  using TInherited = TX3DSingleField;
  OSTREL_CLASS(TSFBitMask, TInherited)

public:
  // `flags` gives the initial flags, one per name (missing ones are clear). Raises
  // EInternalError for more than 32 names.
  static std::unique_ptr<TSFBitMask> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                            std::initializer_list<std::string_view> flagNames,
                                            std::string noneString, std::string allString,
                                            std::initializer_list<bool> flags);

  const TOstrelStringList& FlagNames() const { return FFlagNames; }
  const std::string& NoneString() const { return FNoneString; }
  const std::string& AllString() const { return FAllString; }
  // Whether flag `index` is set; false outside 0 .. 31.
  bool Flags(int32_t index) const { return index >= 0 && index < 32 && ((FFlags >> index) & 1u); }
  // Sets or clears flag `index` (nothing outside 0 .. 31).
  void SetFlags(int32_t index, bool value);

  std::string_view X3DType() const override { return "SFBitMask"; }
  // Raises EX3DParserError "Expected bit mask constant, got ..." for an unknown word.
  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  void SaveToStreamValue(TX3DWriter& writer) const override;
  // Same name, names, flags, all word and none word.
  bool EqualsField(const TX3DField& other) const override;
  // Copies the words, the flags and the names, then the common part.
  void Assign(const TX3DFileItem& source) override;
  // The flags only.
  void AssignValue(const TX3DField& source) override;

private:
  TOstrelStringList FFlagNames;
  std::string FNoneString, FAllString;
  uint32_t FFlags = 0;
};

// The VRML 1.0 enumeration: the index of one of a list of names (case-sensitive). No fast
// comparison.
class TSFEnum : public TX3DSingleValueField<TSFEnum, int32_t> {
  using TInherited = TX3DSingleValueField<TSFEnum, int32_t>;
  OSTREL_CLASS(TSFEnum, TInherited)

public:
  // `value` is also the default.
  static std::unique_ptr<TSFEnum> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                         std::initializer_list<std::string_view> enumNames, int32_t value);

  const TOstrelStringList& EnumNames() const { return FEnumNames; }

  std::string_view X3DType() const override { return "SFEnum"; }
  // Raises EX3DParserError "Expected enumerated type constant, got ..." for a word not in
  // the names.
  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  // The name at Value. A Value outside the names (it may come from Send or AssignValue)
  // writes the default's name (else the first name) and logs (category "X3D") "SFEnum field
  // NAME has the value N outside its names, writing "WORD""; a field without names raises
  // EX3DError "SFEnum field NAME has no names to write its value N".
  void SaveToStreamValue(TX3DWriter& writer) const override;
  bool FastEqualsValue(const TX3DField& other) const override {
    (void)other;
    return false;
  }
  // Same name, names and value.
  bool EqualsField(const TX3DField& other) const override;
  // Also copies the names.
  void Assign(const TX3DFileItem& source) override;
  // Sends the index in a field without names.
  using TX3DField::Send;
  void Send(int32_t value) { SendValue(value); }

private:
  TOstrelStringList FEnumNames;
};

// ---------------------------------------------------------------------------------------------
// Multi-value fields

// The base of every list field (the simple lists, MFString, MFNode).
class TX3DMultField : public TX3DField {
  OSTREL_CLASS(TX3DMultField, TX3DField)
public:
  TX3DMultField() = default;
  // The number of items.
  virtual int64_t Count() const = 0;
  // Changes the number of items, keeping the first ones (new ones are zero or empty). Raises
  // EListError for a negative count.
  virtual void SetCount(int64_t value) = 0;

protected:
  // Gives the field a new value as an event would: when the field is exposed and its node is
  // in a scene, `fill` puts the value into a temporary field of this class (parent node and
  // name of this field, not exposed) which is sent through the input event; otherwise `fill`
  // puts it into this field itself, ValueFromIsClause is cleared and Changed is called.
  // `T` is the class that `fill` takes.
  template <class T, class F>
  void SendNewValue(F&& fill) {
    if (SendsAsEvent()) {
      std::unique_ptr<TX3DField> temporary = TX3DField::Create(ClassInfo(), ParentNode(), false, Name());
      fill(static_cast<T&>(*temporary));
      TX3DField::Send(*temporary);
      return;
    }
    SetValueFromIsClause(false);
    fill(static_cast<T&>(*this));
    Changed();
  }

private:
  // Exposed, with a parent node in a scene.
  bool SendsAsEvent() const;
};

// A list field of items of type `TItem`, parsed one by one by the single-value field class
// `TItemField` and stored contiguously in a `TItemList` (a TStructList).
//
// Classic encoding: "[ item item ... ]" (from major version 2 commas are whitespace; in VRML
// 1.0 and Inventor a comma must follow every item but the last, and may follow it too), or
// one item without brackets. Written "[]" when empty, the item alone when single, otherwise
// "[" and the items each followed by a comma, one per line for the item types that end
// their line (indented when there are at most 10 items, not indented from 11 on), then "]"
// on its own indented line. XML: the items separated by single blanks.
//
// The remembered default is at most one item: DefaultCount -1 (none known, so a field whose
// default had several items is always written), 0 (the empty list) or 1 (DefaultItem).
// Fields of one specialisation accept each other (an MFColor field equals or takes an MFVec3f
// field); fields of another specialisation are refused, even with the same list class.
template <class TItem, class TItemField, class TItemList>
class TX3DSimpleMultField : public TX3DMultField {
  OSTREL_CLASS(TX3DSimpleMultField, TX3DMultField)

public:
  using TItemType = TItem;
  using TItemFieldClass = TItemField;
  using TItemListClass = TItemList;

  TX3DSimpleMultField() : FItems(std::make_unique<TItemList>()) {}

  // The list itself: callers may read and change it.
  TItemList& Items() { return *FItems; }
  const TItemList& Items() const { return *FItems; }
  // Copies the items of `items` (which stays the caller's).
  void SetItems(const TItemList& items) { FItems->Assign(items); }
  // The item at `index`; for an index outside the list the zero item, after logging
  // (category "X3D", once per field) "Invalid index for field NICE NAME (TYPE)".
  TItem ItemsSafe(int32_t index) const;
  bool InvalidIndexWarned() const { return FInvalidIndexWarned; }
  int32_t DefaultCount() const { return FDefaultCount; }
  const TItem& DefaultItem() const { return FDefaultItem; }

  int64_t Count() const override { return FItems->Count(); }
  void SetCount(int64_t value) override { FItems->SetCount(value); }

  // Gives the field a new value as an event would: exposed, with a node in a scene, through
  // the field's input event (a temporary field of this class carries the items); otherwise
  // the items are replaced (ValueFromIsClause cleared) and Changed is called.
  using TX3DField::Send;
  void Send(std::span<const TItem> items);
  void Send(std::initializer_list<TItem> items) { Send(std::span(items.begin(), items.size())); }
  void Send(const TItemList& items);

  std::string_view X3DType() const override = 0;
  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  // The items up to the end of the attribute, without brackets.
  void ParseXMLAttributeLexer(TX3DLexer& lexer, TX3DReader& reader) override;
  // An attribute of plain numbers (not for Booleans) is read in place, item by item through
  // the item class's ReadNumbers (a long list of vectors or single numbers in pieces on
  // several threads, with the same items); any other text goes through the lexer.
  void ParseXMLAttribute(std::string_view text, TX3DReader& reader) override;
  bool ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) override;
  bool ReadsXMLNumberLists() const override;
  void SaveToStreamValue(TX3DWriter& writer) const override;
  bool EqualsDefaultValue() const override;
  // Same name, the same specialisation, and the lists equal by their own Equals (exact for
  // Booleans and integers, within the tolerance for the others).
  bool EqualsField(const TX3DField& other) const override;
  void Assign(const TX3DFileItem& source) override;
  void AssignValue(const TX3DField& source) override;
  void AssignDefaultValueFromValue() override;
  // Lists of floats, vectors, rotations and matrices interpolate item by item, component by
  // component (rotations linearly, without renormalising); the fraction is rounded to single
  // precision except for the double vector and matrix lists. Raises EListsDifferentCount
  // "Different lists length: N1 and N2, cannot do AssignLerp on the lists" (this field
  // unchanged) for lists of different counts, EConvertError for values of another
  // specialisation. Lists of Booleans and integers do not interpolate (nothing happens).
  bool CanAssignLerp() const override { return Interpolates; }
  void AssignLerp(double fraction, const TX3DField& value1, const TX3DField& value2) override;

  // A new item field for parsing: of the item class, with this field's parent node, not
  // exposed, without a name.
  virtual std::unique_ptr<TItemField> NewParseItem() const {
    return TX3DField::Create<TItemField>(ParentNode(), false, std::string());
  }
  // Appends the value of `item` to `list`.
  static void AddParsedItem(TItemList& list, const TItemField& item) { list.Add(item.Value()); }
  // The text of item `index` in the encoding (the same in both, except for Booleans).
  std::string ItemToString(int64_t index, TX3DFileEncoding encoding) const;
  // Whether the classic writer ends the line after item `index`; true here.
  virtual bool LineBreakAfterItem(int64_t index) const {
    (void)index;
    return true;
  }

private:
  // Reads a long numeric attribute in pieces in parallel. False when the items are not
  // vectors or single numbers or some piece does not read whole: the caller then reads the
  // text item by item (the items are kept only when its first number does not read, and
  // then this leaves them too).
  bool ParseXMLNumbersInParallel(std::string_view text, const TX3DReader& reader);
  // Reads the items of an attribute of plain numbers as the item class's ReadNumbers reads
  // them, to its end (a long one in parallel pieces first). False when some text is no plain
  // number: the items are then those before it (the old ones when it comes first), or none.
  bool ReadXMLNumbers(std::string_view text, const TX3DReader& reader);

protected:
  // A field of class T made by the factory with `items` as its items and default.
  template <class T>
  static std::unique_ptr<T> CreateWithItems(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                            std::span<const TItem> items) {
    std::unique_ptr<T> field = TX3DField::Create<T>(parentNode, exposed, name);
    field->Items().AddArray(items);
    field->AssignDefaultValueFromValue();
    return field;
  }

private:
  static constexpr bool Interpolates = !std::is_same_v<TItem, TByteBool> && !std::is_same_v<TItem, int32_t>;

  std::unique_ptr<TItemList> FItems;
  int32_t FDefaultCount = -1;
  TItem FDefaultItem{};
  mutable bool FInvalidIndexWarned = false;
};

extern template class TX3DSimpleMultField<TByteBool, TSFBool, TBooleanList>;
extern template class TX3DSimpleMultField<int32_t, TSFLong, TLongIntList>;
extern template class TX3DSimpleMultField<float, TSFFloat, TSingleList>;
extern template class TX3DSimpleMultField<double, TSFDouble, TDoubleList>;
extern template class TX3DSimpleMultField<TVector2, TSFVec2f, TVector2List>;
extern template class TX3DSimpleMultField<TVector3, TSFVec3f, TVector3List>;
extern template class TX3DSimpleMultField<TVector4, TSFVec4f, TVector4List>;
extern template class TX3DSimpleMultField<TVector2Double, TSFVec2d, TVector2DoubleList>;
extern template class TX3DSimpleMultField<TVector3Double, TSFVec3d, TVector3DoubleList>;
extern template class TX3DSimpleMultField<TVector4Double, TSFVec4d, TVector4DoubleList>;
extern template class TX3DSimpleMultField<TVector4, TSFRotation, TVector4List>;
extern template class TX3DSimpleMultField<TMatrix3, TSFMatrix3f, TMatrix3List>;
extern template class TX3DSimpleMultField<TMatrix3Double, TSFMatrix3d, TMatrix3DoubleList>;
extern template class TX3DSimpleMultField<TMatrix4, TSFMatrix4f, TMatrix4List>;
extern template class TX3DSimpleMultField<TMatrix4Double, TSFMatrix4d, TMatrix4DoubleList>;

// The members that make a concrete list field class: OSTREL_X3D_FIELD_TYPE, and Create with
// the initial items, which are also the default.
#define OSTREL_X3D_MULT_FIELD(Name, TypeName, EventClass)                                        \
  OSTREL_X3D_FIELD_TYPE(Name, TypeName, EventClass)                                              \
  static std::unique_ptr<Name> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name, \
                                      std::span<const TItemType> items) {                        \
    return CreateWithItems<Name>(parentNode, exposed, name, items);                              \
  }                                                                                              \
  static std::unique_ptr<Name> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name, \
                                      std::initializer_list<TItemType> items = {}) {             \
    return CreateWithItems<Name>(parentNode, exposed, name, std::span(items.begin(), items.size())); \
  }

// Declares the list field class `Name`, deriving from the class given after the event class
// and adding only its type, events and Create.
#define OSTREL_X3D_LIST_FIELD_CLASS(Name, TypeName, EventClass, ...) \
  class Name : public __VA_ARGS__ {                                 \
    using TInherited = __VA_ARGS__;                                 \
    OSTREL_X3D_MULT_FIELD(Name, TypeName, EventClass)               \
  }

// Booleans: "TRUE"/"FALSE" in the classic encoding, "true"/"false" in XML, one per line.
OSTREL_X3D_LIST_FIELD_CLASS(TMFBool, "MFBool", TMFBoolEvent,
                            TX3DSimpleMultField<TByteBool, TSFBool, TBooleanList>);

// Signed 32-bit integers (the VRML 1.0 type; MFInt32 derives from it), all on one line unless
// BreakLineAfterNegative (set on index lists whose runs end with negative values), which
// ends a line after each negative item.
class TMFLong : public TX3DSimpleMultField<int32_t, TSFLong, TLongIntList> {
  using TInherited = TX3DSimpleMultField<int32_t, TSFLong, TLongIntList>;
  OSTREL_X3D_MULT_FIELD(TMFLong, "MFLong", TMFLongEvent)

  bool BreakLineAfterNegative() const { return FBreakLineAfterNegative; }
  void SetBreakLineAfterNegative(bool value) { FBreakLineAfterNegative = value; }
  bool LineBreakAfterItem(int64_t index) const override {
    return FBreakLineAfterNegative && Items().L()[index] < 0;
  }
  // How many wrong vertex indexes were reported.
  int32_t VertexIndexWarnings() const { return FVertexIndexWarnings; }
  // Reports a vertex index beyond the coordinates of a node (category "X3D"): the first 9
  // times "Wrong vertex index in indexed node NODE (not enough points in Coordinate node
  // defined: index is I, we have only N vertices)", the 10th time "Wrong vertex index in
  // indexed node NODE reported for the 10th time. Further warnings regarding this field will
  // not be reported (to avoid wasting time on printing countless warnings...)", then nothing.
  void WarnWrongVertexIndex(const std::string& nodeDescription, int32_t vertexIndex, int32_t coordCount);

private:
  bool FBreakLineAfterNegative = false;
  int32_t FVertexIndexWarnings = 0;
};

OSTREL_X3D_LIST_FIELD_CLASS(TMFInt32, "MFInt32", TMFInt32Event, TMFLong);

// Singles, all on one line. With Angle (set by node declarations) every parsed item is
// multiplied by the reader's AngleConversionFactor.
class TMFFloat : public TX3DSimpleMultField<float, TSFFloat, TSingleList> {
  using TInherited = TX3DSimpleMultField<float, TSFFloat, TSingleList>;
  OSTREL_X3D_MULT_FIELD(TMFFloat, "MFFloat", TMFFloatEvent)

  bool Angle() const { return FAngle; }
  void SetAngle(bool value) { FAngle = value; }
  // The item field takes this field's Angle.
  std::unique_ptr<TSFFloat> NewParseItem() const override;
  bool LineBreakAfterItem(int64_t index) const override {
    (void)index;
    return false;
  }

private:
  bool FAngle = false;
};

// Doubles, all on one line.
class TMFDouble : public TX3DSimpleMultField<double, TSFDouble, TDoubleList> {
  using TInherited = TX3DSimpleMultField<double, TSFDouble, TDoubleList>;
  OSTREL_X3D_MULT_FIELD(TMFDouble, "MFDouble", TMFDoubleEvent)
  bool LineBreakAfterItem(int64_t index) const override {
    (void)index;
    return false;
  }
};

// Times in seconds.
OSTREL_X3D_LIST_FIELD_CLASS(TMFTime, "MFTime", TMFTimeEvent, TMFDouble);

OSTREL_X3D_LIST_FIELD_CLASS(TMFVec2f, "MFVec2f", TMFVec2fEvent,
                            TX3DSimpleMultField<TVector2, TSFVec2f, TVector2List>);
OSTREL_X3D_LIST_FIELD_CLASS(TMFVec3f, "MFVec3f", TMFVec3fEvent,
                            TX3DSimpleMultField<TVector3, TSFVec3f, TVector3List>);
// Colours, parsed as SFVec3f items.
OSTREL_X3D_LIST_FIELD_CLASS(TMFColor, "MFColor", TMFColorEvent, TMFVec3f);
OSTREL_X3D_LIST_FIELD_CLASS(TMFVec4f, "MFVec4f", TMFVec4fEvent,
                            TX3DSimpleMultField<TVector4, TSFVec4f, TVector4List>);
// Colours with alpha, parsed as SFVec4f items.
OSTREL_X3D_LIST_FIELD_CLASS(TMFColorRGBA, "MFColorRGBA", TMFColorRGBAEvent, TMFVec4f);
OSTREL_X3D_LIST_FIELD_CLASS(TMFVec2d, "MFVec2d", TMFVec2dEvent,
                            TX3DSimpleMultField<TVector2Double, TSFVec2d, TVector2DoubleList>);
OSTREL_X3D_LIST_FIELD_CLASS(TMFVec3d, "MFVec3d", TMFVec3dEvent,
                            TX3DSimpleMultField<TVector3Double, TSFVec3d, TVector3DoubleList>);
OSTREL_X3D_LIST_FIELD_CLASS(TMFVec4d, "MFVec4d", TMFVec4dEvent,
                            TX3DSimpleMultField<TVector4Double, TSFVec4d, TVector4DoubleList>);
// Rotations as TVector4 (axis in X, Y, Z, the angle in radians in W), parsed as SFRotation
// items (so each angle takes the reader's AngleConversionFactor); written axis first.
OSTREL_X3D_LIST_FIELD_CLASS(TMFRotation, "MFRotation", TMFRotationEvent,
                            TX3DSimpleMultField<TVector4, TSFRotation, TVector4List>);
// Matrices, each item written as one line per column (the later lines unindented).
OSTREL_X3D_LIST_FIELD_CLASS(TMFMatrix3f, "MFMatrix3f", TMFMatrix3fEvent,
                            TX3DSimpleMultField<TMatrix3, TSFMatrix3f, TMatrix3List>);
OSTREL_X3D_LIST_FIELD_CLASS(TMFMatrix3d, "MFMatrix3d", TMFMatrix3dEvent,
                            TX3DSimpleMultField<TMatrix3Double, TSFMatrix3d, TMatrix3DoubleList>);
OSTREL_X3D_LIST_FIELD_CLASS(TMFMatrix4f, "MFMatrix4f", TMFMatrix4fEvent,
                            TX3DSimpleMultField<TMatrix4, TSFMatrix4f, TMatrix4List>);
OSTREL_X3D_LIST_FIELD_CLASS(TMFMatrix4d, "MFMatrix4d", TMFMatrix4dEvent,
                            TX3DSimpleMultField<TMatrix4Double, TSFMatrix4d, TMatrix4DoubleList>);

// A list of strings (URLs, texts, names), compared exactly. Classic encoding as the other
// lists, each string quoted and escaped. XML: the attribute value is enclosed in apostrophes
// and each string in double quotes, with the classic escapes (a backslash before each double
// quote and backslash) under the XML ones, so that it reads back as written. An attribute
// that does not read as such (a bare string without quotes, an unterminated quote) becomes
// one string with the whole text, after the warning (category "X3D") "Error when reading
// MFString field "NAME" value. Possibly missing double quotes (treating as a single string):
// MESSAGE". Does not interpolate; no fast comparison.
class TMFString : public TX3DMultField {
  using TInherited = TX3DMultField;
  OSTREL_X3D_FIELD_TYPE(TMFString, "MFString", TMFStringEvent)
  // The initial strings are also the default.
  static std::unique_ptr<TMFString> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                           std::span<const std::string> items);
  static std::unique_ptr<TMFString> Create(TX3DNode* parentNode, bool exposed, TX3DItemName name,
                                           std::initializer_list<std::string_view> items = {});

  // The list itself (case-sensitive): callers may read and change it.
  TOstrelStringList& Items() { return FItems; }
  const TOstrelStringList& Items() const { return FItems; }
  // Copies the strings of `items`.
  void SetItems(const TStringList& items) { FItems.Assign(items); }
  int32_t DefaultCount() const { return FDefaultCount; }
  const std::string& DefaultItem() const { return FDefaultItem; }

  int64_t Count() const override { return FItems.Count(); }
  void SetCount(int64_t value) override { FItems.SetCount(value); }

  // As the simple lists' Send.
  using TX3DField::Send;
  void Send(std::span<const std::string> items);
  void Send(std::initializer_list<std::string_view> items);
  void Send(const TStringList& items);

  void ParseValue(TX3DLexer& lexer, TX3DReader& reader) override;
  void ParseXMLAttributeLexer(TX3DLexer& lexer, TX3DReader& reader) override;
  void ParseXMLAttribute(std::string_view text, TX3DReader& reader) override;
  void SaveToStreamValue(TX3DWriter& writer) const override;
  TX3DXmlSaving SaveToXmlValue() const override { return TX3DXmlSaving::xsAttributeOwnQuotes; }
  bool EqualsDefaultValue() const override;
  bool EqualsField(const TX3DField& other) const override;
  void Assign(const TX3DFileItem& source) override;
  void AssignValue(const TX3DField& source) override;
  void AssignDefaultValueFromValue() override;

private:
  TOstrelStringList FItems;
  int32_t FDefaultCount = -1;
  std::string FDefaultItem;
};

// ---------------------------------------------------------------------------------------------
// Field-class registry

// The field classes by X3D type name ("SFVec3f" -> TSFVec3f), for the readers of interface
// and VRML 1.0 field declarations. Names compare exactly (letter case counts). The field
// module registers its 44 classes on creation; the node module adds SFNode and MFNode.
// Nothing is unregistered. Main thread only.
class TX3DFieldsManager : public TObject {
  OSTREL_CLASS(TX3DFieldsManager, TObject)
public:
  // Registers the field module's classes, SFBitMask first and MFColorRGBA last.
  TX3DFieldsManager();

  // Appends (the class's X3D type, the class). Raises EInternalError for a class that is not
  // a field class with a plain constructor.
  void RegisterClass(const TClassInfo& fieldClass);
  // RegisterClass of each, in order.
  void RegisterClasses(std::span<const TClassInfo* const> fieldClasses);
  void RegisterClasses(std::initializer_list<const TClassInfo*> fieldClasses) {
    RegisterClasses(std::span(fieldClasses.begin(), fieldClasses.size()));
  }
  // The class registered first under exactly `typeName`; null when none is.
  const TClassInfo* X3DTypeToClass(std::string_view typeName) const;

private:
  std::vector<std::pair<std::string, const TClassInfo*>> FClasses;
};

// The process's registry, created on the first call.
TX3DFieldsManager& X3DFieldsManager();

// The field module's start-up (creates the registry) and shut-down (frees it; a later call of
// X3DFieldsManager creates a new one).
void InitializeX3DFields();
void FinalizeX3DFields();

}  // namespace ostrel
