#include "x3d/X3DFields.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "base/OstrelClassUtils.h"
#include "base/OstrelLog.h"
#include "base/OstrelSysUtils.h"
#include "x3d/X3DLoadInternalUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelXMLUtils.h"
#include "x3d/X3DFieldsInternal.h"
#include "x3d/X3DNodes.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TX3DReader

TX3DReader::TX3DReader(std::string baseUrl, const TX3DVersion& version)
    : FVersion(version), FBaseUrl(std::move(baseUrl)) {}

TX3DReader::TX3DReader(const TX3DReader* source)
    : FVersion(source->FVersion),
      FBaseUrl(source->FBaseUrl),
      FAngleConversionFactor(source->FAngleConversionFactor),
      FLengthConversionFactor(source->FLengthConversionFactor) {}

void TX3DReader::UnitConversion(std::string_view category, double conversionFactor) {
  if (FVersion.Major < 3 || (FVersion.Major == 3 && FVersion.Minor < 3))
    LogWarning("X3D", "UNIT declaration found, but X3D version is < 3.3");
  if (category == "angle") {
    FAngleConversionFactor = conversionFactor;
  } else if (category == "length") {
    FLengthConversionFactor = conversionFactor;
  } else if (category != "force" && category != "mass") {
    LogWarningFmt("X3D",
                  "UNIT category \"%s\" unknown. Only the categories listed in X3D specification as "
                  "base units are allowed",
                  {category});
  }
}

// ---------------------------------------------------------------------------------------------
// TX3DWriter

TX3DWriter::TX3DWriter(TStream* stream, const TX3DVersion& version, TX3DFileEncoding encoding)
    : FStream(stream), FVersion(version), FEncoding(encoding) {
  FPending.reserve(FlushSize + 1024);
}

TX3DWriter::~TX3DWriter() {
  try {
    Flush();
  } catch (const std::exception& e) {
    LogWarning("X3D", std::string("Writing the X3D output failed: ") + e.what());
  }
}

void TX3DWriter::Flush() {
  if (FPending.empty()) return;
  // Cleared first: a failed write is reported once, not again by the destructor.
  std::string pending;
  pending.swap(FPending);
  FPending.reserve(FlushSize + 1024);
  StreamWriteString(*FStream, pending);
}

// ---------------------------------------------------------------------------------------------
// Number readers

double ParseFloat(TX3DLexer& lexer) {
  lexer.CheckTokenIsOneOf({TX3DToken::tkFloat, TX3DToken::tkInteger}, "float number");
  const double result = lexer.TokenFloat();
  lexer.NextToken();
  return result;
}

float ParseSingle(TX3DLexer& lexer) {
  lexer.CheckTokenIsOneOf({TX3DToken::tkFloat, TX3DToken::tkInteger}, "float number");
  const float result = lexer.TokenSingle();
  lexer.NextToken();
  return result;
}

void ParseFloatArray(float* values, int count, TX3DLexer& lexer) {
  for (int i = 0; i < count; ++i) values[i] = ParseSingle(lexer);
}

uint32_t ParseUInt32(TX3DLexer& lexer) {
  lexer.CheckTokenIs(TX3DToken::tkInteger);
  const int64_t value = lexer.TokenInteger();
  if (value < 0 || value > int64_t(UINT32_MAX))
    LogWarningFmt("X3D", "Expected unsigned 32-bit integer, but got %d", {value});
  lexer.NextToken();
  return static_cast<uint32_t>(static_cast<uint64_t>(value));
}

// ---------------------------------------------------------------------------------------------
// Change kinds

const char* X3DChangeKindName(TX3DChangeKind kind) {
  static const char* const Names[X3DChangeKindCount] = {
      "None",
      "Visible Geometry",
      "Visible Non-Geometry",
      "Redisplay",
      "Transform",
      "Coordinate",
      "Normal",
      "Tangent",
      "VRML 1.0 State (but not affecting geometry or Coordinate)",
      "VRML 1.0 State (affecting geometry, but not Coordinate)",
      "Blending",
      "Light active property",
      "Light location/direction",
      "Light for shadow volumes",
      "Switch choice",
      "Color node",
      "Texture coordinate",
      "Texture transform",
      "Geometry",
      "Geometry + FontChanged",
      "Environmental sensor bounds",
      "Time stop/start/pause/resume",
      "Viewpoint vectors",
      "Viewpoint projection",
      "Texture image",
      "Texture renderer properties",
      "TextureProperties node",
      "Shadow caster",
      "Generated texture update",
      "FontStyle",
      "FontStyle + FontChanged",
      "HeadLight on",
      "ClipPlane",
      "X3DDragSensorNode.enabled",
      "NavigationInfo",
      "ScreenEffect.enabled",
      "Background",
      "Everything",
      "Shadow maps",
      "Wireframe",
      "Children",
      "Children added",
      "BBox"};
  const int i = static_cast<int>(kind);
  return i >= 0 && i < X3DChangeKindCount ? Names[i] : "";
}

// ---------------------------------------------------------------------------------------------
// TX3DFileItem, TX3DFileItemList

void TX3DFileItem::Assign(const TX3DFileItem& source) { RaiseCannotAssign(source); }

void TX3DFileItem::RaiseCannotAssign(const TX3DFileItem& source) const {
  throw EConvertError(Format("Cannot assign a %s to a %s", source.ClassName(), ClassName()));
}

int64_t TX3DFileItemList::Add(TX3DFileItem* item) {
  item->SetPositionOnList(static_cast<int32_t>(Count()));
  return TObjectList<TX3DFileItem>::Add(item);
}

void TX3DFileItemList::SaveToStream(TX3DWriter& writer) {
  std::stable_sort(FItems.begin(), FItems.end(), [](const TX3DFileItem* a, const TX3DFileItem* b) {
    if (a->PositionInParent() != b->PositionInParent())
      return a->PositionInParent() < b->PositionInParent();
    return a->PositionOnList() < b->PositionOnList();
  });
  for (TX3DFileItem* item : FItems) item->SaveToStream(writer);
}

// ---------------------------------------------------------------------------------------------
// Node memory, item blocks

namespace x3dfields {

// A chunk of node memory: this header, then the pieces placed one after the other. Holds:
// the open scope's (while the chunk is its current one) and each piece's (until it is freed),
// counted atomically, since a graph may be freed on another thread than the one that read it.
namespace {
std::atomic<int64_t> GNodeChunksCount{0};
}  // namespace

class TNodeChunk {
public:
  static constexpr size_t FirstCapacity = 64 << 10;
  static constexpr size_t LastCapacity = 4 << 20;
  // Larger pieces come from the heap: they would leave too much of a chunk unused.
  static constexpr size_t MaxPiece = FirstCapacity / 4;

  static TNodeChunk* Make(size_t size) {
    // Chunks of huge-page size or more are whole huge pages (aligned to them).
    void* memory = size >= HugePageSize ? std::aligned_alloc(HugePageSize, size) : std::malloc(size);
    if (!memory) throw std::bad_alloc();
    // The pieces are written as they are made, from the start: a fault per 2 MiB instead of
    // one per 4 KiB where the system gives huge pages.
    AdviseHugePages(memory, size);
    GNodeChunksCount.fetch_add(1, std::memory_order_relaxed);
    auto* chunk = new (memory) TNodeChunk(size);
    ASAN_POISON_MEMORY_REGION(chunk->Data(), size - DataOffset);
    return chunk;
  }
  // Room for `size` bytes (a multiple of 8) and one more hold; null when it does not fit.
  void* Take(size_t size) {
    if (FSize - DataOffset - FUsed < size) return nullptr;
    unsigned char* result = Data() + FUsed;
    FUsed += size;
    FHolds.fetch_add(1, std::memory_order_relaxed);
    ASAN_UNPOISON_MEMORY_REGION(result, size);
    return result;
  }
  // Lets go of a piece of `size` bytes (nothing to poison for the scope's hold: null).
  void Release(void* piece, size_t size) noexcept {
    if (piece) ASAN_POISON_MEMORY_REGION(piece, size);
    if (FHolds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      ASAN_UNPOISON_MEMORY_REGION(this, FSize);
      UnadviseHugePages(this, FSize);
      this->~TNodeChunk();
      std::free(this);
      GNodeChunksCount.fetch_sub(1, std::memory_order_relaxed);
    }
  }

private:
  static constexpr size_t DataOffset = 64;
  explicit TNodeChunk(size_t size) : FSize(size) {}
  unsigned char* Data() { return reinterpret_cast<unsigned char*>(this) + DataOffset; }
  std::atomic<int64_t> FHolds{1};
  size_t FSize;
  size_t FUsed = 0;
};

namespace {

// The node memory open on this thread: the current chunk (null before the first piece) and
// the size of the next one.
struct TNodeArena {
  int32_t Depth = 0;
  TNodeChunk* Chunk = nullptr;
  size_t NextSize = TNodeChunk::FirstCapacity;
};
thread_local TNodeArena GNodeArena;

// Each piece is preceded by X3DItemBlockHeaderSize bytes that name its chunk (null for a
// piece from the heap).
constexpr size_t PieceHeaderSize = X3DItemBlockHeaderSize;

}  // namespace

// One allocation of node memory: this header, then the items placed one after the other.
// Holds: the opener (until X3DReleaseItemBlock) and each item placed (until it is deleted).
class TItemBlock {
public:
  static TItemBlock* Make(size_t capacity) {
    void* memory = X3DNodeMemoryAllocate(DataOffset + capacity);
    return new (memory) TItemBlock(capacity);
  }
  // Room for `size` bytes (a multiple of 8) and one more hold; null when it does not fit.
  void* Take(size_t size) {
    if (FCapacity - FUsed < size) return nullptr;
    void* result = reinterpret_cast<unsigned char*>(this) + DataOffset + FUsed;
    FUsed += size;
    ++FHolds;
    return result;
  }
  // Room for `size` bytes (a multiple of 8) without a hold; null when it does not fit.
  void* TakeRoom(size_t size) {
    if (FCapacity - FUsed < size) return nullptr;
    void* result = reinterpret_cast<unsigned char*>(this) + DataOffset + FUsed;
    FUsed += size;
    return result;
  }
  void Release() noexcept {
    if (--FHolds == 0) {
      const size_t size = DataOffset + FCapacity;
      this->~TItemBlock();
      X3DNodeMemoryFree(this, size);
    }
  }

private:
  static constexpr size_t DataOffset = 16;
  explicit TItemBlock(size_t capacity) : FCapacity(static_cast<uint32_t>(capacity)) {}
  // A block holds the items of one node: far below 4 GiB.
  uint32_t FCapacity;
  uint32_t FUsed = 0;
  int64_t FHolds = 1;
};

namespace {
thread_local TItemBlock* GOpenItemBlock = nullptr;
}  // namespace

}  // namespace x3dfields

void* X3DNodeMemoryAllocate(size_t size) {
  using x3dfields::TNodeChunk;
  const size_t room = x3dfields::PieceHeaderSize + (size + 7) / 8 * 8;
  x3dfields::TNodeArena& arena = x3dfields::GNodeArena;
  TNodeChunk* chunk = nullptr;
  void* memory = nullptr;
  if (arena.Depth > 0 && room <= TNodeChunk::MaxPiece) {
    if (arena.Chunk) memory = arena.Chunk->Take(room);
    if (!memory) {
      TNodeChunk* next = TNodeChunk::Make(arena.NextSize);
      if (arena.Chunk) arena.Chunk->Release(nullptr, 0);
      arena.Chunk = next;
      arena.NextSize = std::min(arena.NextSize * 2, TNodeChunk::LastCapacity);
      memory = next->Take(room);
    }
    chunk = arena.Chunk;
  } else {
    memory = ::operator new(room);
  }
  *static_cast<TNodeChunk**>(memory) = chunk;
  return static_cast<unsigned char*>(memory) + x3dfields::PieceHeaderSize;
}

void X3DNodeMemoryFree(void* memory, size_t size) noexcept {
  if (!memory) return;
  void* piece = static_cast<unsigned char*>(memory) - x3dfields::PieceHeaderSize;
  if (auto* chunk = *static_cast<x3dfields::TNodeChunk**>(piece))
    chunk->Release(piece, x3dfields::PieceHeaderSize + (size + 7) / 8 * 8);
  else ::operator delete(piece);
}

int64_t X3DNodeMemoryChunksCount() noexcept {
  return x3dfields::GNodeChunksCount.load(std::memory_order_relaxed);
}

TX3DNodeMemoryScope::TX3DNodeMemoryScope() { ++x3dfields::GNodeArena.Depth; }

TX3DNodeMemoryScope::~TX3DNodeMemoryScope() {
  x3dfields::TNodeArena& arena = x3dfields::GNodeArena;
  if (--arena.Depth > 0) return;
  if (arena.Chunk) arena.Chunk->Release(nullptr, 0);
  arena = {};
}

TX3DItemBlockScope::TX3DItemBlockScope(size_t capacity) : FOuter(x3dfields::GOpenItemBlock) {
  if (capacity) FBlock = x3dfields::TItemBlock::Make(capacity);
  x3dfields::GOpenItemBlock = FBlock;
}

TX3DItemBlockScope::~TX3DItemBlockScope() { x3dfields::GOpenItemBlock = FOuter; }

void X3DReleaseItemBlock(x3dfields::TItemBlock* block) noexcept {
  if (block) block->Release();
}

void* X3DTakeItemBlockRoom(x3dfields::TItemBlock* block, size_t size) noexcept {
  return block ? block->TakeRoom(size) : nullptr;
}

// Each item is preceded by X3DItemBlockHeaderSize bytes that name its block (null for an item
// from the heap).
void* TX3DFieldOrEvent::operator new(size_t size) {
  constexpr size_t header = X3DItemBlockHeaderSize;
  x3dfields::TItemBlock* block = x3dfields::GOpenItemBlock;
  void* memory = block ? block->Take(header + (size + header - 1) / header * header) : nullptr;
  if (!memory) {
    block = nullptr;
    memory = ::operator new(header + size);
  }
  *static_cast<x3dfields::TItemBlock**>(memory) = block;
  return static_cast<unsigned char*>(memory) + header;
}

bool X3DItemInBlock(const TX3DFieldOrEvent* item) noexcept {
  const void* memory = reinterpret_cast<const unsigned char*>(item) - X3DItemBlockHeaderSize;
  return *static_cast<x3dfields::TItemBlock* const*>(memory) != nullptr;
}

void TX3DFieldOrEvent::operator delete(void* item) noexcept {
  if (!item) return;
  void* memory = static_cast<unsigned char*>(item) - X3DItemBlockHeaderSize;
  if (x3dfields::TItemBlock* block = *static_cast<x3dfields::TItemBlock**>(memory)) block->Release();
  else ::operator delete(memory);
}

// ---------------------------------------------------------------------------------------------
// TX3DFieldOrEvent

TX3DFieldOrEvent::~TX3DFieldOrEvent() {
  const uintptr_t name = NameWord();
  if (name & OwnNameBit) delete reinterpret_cast<std::string*>(name & ~NameBits);
  FreeRareState();
}

TX3DFieldOrEvent::TRareState::~TRareState() = default;

void TX3DFieldOrEvent::MakeRareState() const {
  auto* rare = new TRareState();
  rare->NameWord = FWord;
  FWord = reinterpret_cast<uintptr_t>(rare) | RareBit;
}

void TX3DFieldOrEvent::ExtendRareState(std::unique_ptr<TRareState> extended) const {
  if (TRareState* old = RareState()) {
    *static_cast<TRareState*>(extended.get()) = std::move(*old);
    delete old;
  } else {
    extended->NameWord = FWord;
  }
  FWord = reinterpret_cast<uintptr_t>(extended.release()) | RareBit;
}

void TX3DFieldOrEvent::FreeRareState() noexcept {
  if (TRareState* rare = RareState()) {
    FWord = rare->NameWord;
    delete rare;
  }
}

const std::string& TX3DFieldOrEvent::EmptyName() {
  // Never freed: items may outlive any static object.
  static const std::string* const empty = new std::string();
  return *empty;
}

void TX3DFieldOrEvent::FreeName() noexcept {
  if (NameWord() & OwnNameBit) delete reinterpret_cast<std::string*>(NameWord() & ~NameBits);
  SetNameWord(reinterpret_cast<uintptr_t>(&EmptyName()));
}

void TX3DFieldOrEvent::AssignNameSlow(TX3DItemName name) {
  const std::string* lasting = name.LastingText();
  // Alternative names kept with the old name go on with the new one.
  const std::vector<std::string>* kept = (NameWord() & NamedTableBit) ? AlternativeNames() : nullptr;
  if (lasting) {
    if (NameWord() & OwnNameBit) FreeName();
    SetNameWord(reinterpret_cast<uintptr_t>(lasting));
  } else if (name.Text().empty()) {
    FreeName();
  } else {
    // Made before the old one goes: `name` may be that one.
    auto* own = name.MovableText() ? new std::string(std::move(*name.MovableText())) : new std::string(name.Text());
    FreeName();
    SetNameWord(reinterpret_cast<uintptr_t>(own) | OwnNameBit);
  }
  if (kept) SetAlternativeNames(kept);
}

void TX3DFieldOrEvent::SetName(std::string v) { AssignName(std::move(v)); }

const std::string& TX3DFieldOrEvent::IsClauseName(int64_t index) const {
  const TRareState* rare = RareState();
  if (!rare || !rare->IsClauseNames)
    throw Exception(Format("IsClauseNames item index %d does not exist, because IsClauseNames is empty",
                           index));
  return (*rare->IsClauseNames)[index];
}

void TX3DFieldOrEvent::AddIsClauseName(std::string name) {
  TRareState& rare = Rare();
  if (!rare.IsClauseNames) rare.IsClauseNames = std::make_unique<TList<std::string>>();
  rare.IsClauseNames->Add(std::move(name));
}

void TX3DFieldOrEvent::SetIsClauseNames(const std::vector<std::string>& names) {
  if (TRareState* rare = RareState()) rare->IsClauseNames.reset();
  for (const std::string& name : names) AddIsClauseName(name);
}

bool TX3DFieldOrEvent::ParseIsClause(TX3DLexer& lexer) {
  if (!lexer.TokenIsKeyword(TX3DKeyword::kwIS)) return false;
  lexer.NextToken();
  // Only a word sets TokenName: after anything else it would still hold an older word.
  lexer.CheckTokenIsOneOf({TX3DToken::tkName, TX3DToken::tkKeyword}, X3DTokenDescription(TX3DToken::tkName));
  AddIsClauseName(lexer.TokenX3DName());
  lexer.NextToken();
  return true;
}

namespace {

using TAlternativeNames = std::vector<std::string>;

// The tables of alternative names. Each is made once for a table and the name added to it
// (at a major version), then shared by every item that gets the same names and kept to the
// end of the program: the names come from the node classes, so the tables are few, and the
// many nodes of a class make none of their own.
class TAlternativeNamesTables {
public:
  // The table of `table` (null for none) with `name` at `majorVersion`.
  static const TAlternativeNames* With(const TAlternativeNames* table, const std::string& name,
                                       int32_t majorVersion) {
    // The latest tables found by this thread answer the usual repeats without a lock.
    thread_local x3dfields::TRecentAnswers<TRecent> recent;
    if (const TRecent* r = recent.Find([&](const TRecent& r) {
          return r.Result && r.Table == table && r.Version == majorVersion && r.Name == name;
        }))
      return r->Result;
    const TAlternativeNames* result = Shared(table, name, majorVersion);
    recent.Add(TRecent{table, majorVersion, name, result});
    return result;
  }

private:
  struct TRecent {
    const TAlternativeNames* Table = nullptr;
    int32_t Version = 0;
    std::string Name;
    const TAlternativeNames* Result = nullptr;
  };
  struct TKey {
    const TAlternativeNames* Table;
    int32_t Version;
    std::string Name;
    bool operator==(const TKey&) const = default;
  };
  struct TKeyHash {
    size_t operator()(const TKey& key) const {
      return std::hash<std::string>()(key.Name) ^ (std::hash<const void*>()(key.Table) * 31 + static_cast<size_t>(key.Version));
    }
  };

  static const TAlternativeNames* Shared(const TAlternativeNames* table, const std::string& name,
                                         int32_t majorVersion) {
    static std::mutex mutex;
    // Never freed: items may outlive any static object.
    static auto* tables = new std::unordered_map<TKey, const TAlternativeNames*, TKeyHash>();
    const std::lock_guard<std::mutex> lock(mutex);
    auto [place, added] = tables->try_emplace(TKey{table, majorVersion, name}, nullptr);
    if (added) {
      auto* made = new TAlternativeNames(table ? *table : TAlternativeNames());
      if (made->size() < static_cast<size_t>(majorVersion) + 1) made->resize(static_cast<size_t>(majorVersion) + 1);
      (*made)[static_cast<size_t>(majorVersion)] = name;
      place->second = made;
    }
    return place->second;
  }
};

// A lasting name with a table of alternative names.
struct TNamedTable : std::string {
  TNamedTable(std::string_view text, const TAlternativeNames* table) : std::string(text), Table(table) {}
  const TAlternativeNames* Table;
};

// The lasting names with tables: one for each text and table, kept to the end of the program
// (the texts are the names the node classes declare, the tables few, see above). A null
// table gives the lasting text alone (LastingText).
const TNamedTable& NamedTable(std::string_view text, const TAlternativeNames* table) {
  struct TRecent {
    const TAlternativeNames* Table = nullptr;
    const TNamedTable* Result = nullptr;
  };
  // The latest ones found by this thread answer the usual repeats without a lock.
  thread_local x3dfields::TRecentAnswers<TRecent> recent;
  if (const TRecent* r =
          recent.Find([&](const TRecent& r) { return r.Result && r.Table == table && *r.Result == text; }))
    return *r->Result;
  struct TKeyHash {
    size_t operator()(const std::pair<std::string, const TAlternativeNames*>& key) const {
      return std::hash<std::string>()(key.first) ^ std::hash<const void*>()(key.second) * 31;
    }
  };
  static std::mutex mutex;
  // Never freed: items may outlive any static object.
  static auto* named =
      new std::unordered_map<std::pair<std::string, const TAlternativeNames*>, const TNamedTable*, TKeyHash>();
  const TNamedTable* result;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    auto [place, added] = named->try_emplace({std::string(text), table}, nullptr);
    if (added) place->second = new TNamedTable(text, table);
    result = place->second;
  }
  recent.Add(TRecent{table, result});
  return *result;
}

}  // namespace

const std::string& x3dfields::LastingText(std::string_view text) { return NamedTable(text, nullptr); }

const std::vector<std::string>* TX3DFieldOrEvent::AlternativeNames() const {
  const uintptr_t name = NameWord();
  if (name & NamedTableBit)
    return static_cast<const TNamedTable*>(reinterpret_cast<const std::string*>(name & ~NameBits))->Table;
  return RareState() ? RareState()->AlternativeNames : nullptr;
}

int32_t TX3DFieldOrEvent::AlternativeNamesCount() const {
  const std::vector<std::string>* names = AlternativeNames();
  return names ? static_cast<int32_t>(names->size()) : 0;
}

void TX3DFieldOrEvent::SetAlternativeNames(const std::vector<std::string>* table) {
  if (NameWord() & OwnNameBit) {
    if (table || RareState()) Rare().AlternativeNames = table;
    return;
  }
  if (TRareState* rare = RareState()) rare->AlternativeNames = nullptr;
  // The text of a named table is itself lasting.
  const std::string& text = Name();
  if (table) SetNameWord(reinterpret_cast<uintptr_t>(static_cast<const std::string*>(&NamedTable(text, table))) | NamedTableBit);
  else SetNameWord(reinterpret_cast<uintptr_t>(&text));
}

void TX3DFieldOrEvent::AddAlternativeName(const std::string& name, int32_t majorVersion) {
  if (majorVersion < 0) throw EInvalidArgument("Alternative names need a major version >= 0");
  SetAlternativeNames(TAlternativeNamesTables::With(AlternativeNames(), name, majorVersion));
}

std::string_view TX3DFieldOrEvent::AlternativeName(int32_t majorVersion) const {
  if (majorVersion < 0 || majorVersion >= AlternativeNamesCount()) return {};
  return (*AlternativeNames())[static_cast<size_t>(majorVersion)];
}

bool TX3DFieldOrEvent::IsName(std::string_view text) const {
  if (text.empty()) return false;
  if (text == Name()) return true;
  if (const std::vector<std::string>* names = AlternativeNames())
    for (const std::string& alternative : *names)
      if (alternative == text) return true;
  return false;
}

const std::string& TX3DFieldOrEvent::NameForVersion(int32_t majorVersion) const {
  if (majorVersion >= 0 && majorVersion < AlternativeNamesCount() &&
      !(*AlternativeNames())[static_cast<size_t>(majorVersion)].empty())
    return (*AlternativeNames())[static_cast<size_t>(majorVersion)];
  return Name();
}

std::string TX3DFieldOrEvent::NiceName() const {
  std::string result;
  if (FParentNode) result = FParentNode->NiceName() + ".";
  result += Name().empty() ? std::string("<not named field>") : Name();
  return result;
}

void TX3DFieldOrEvent::SaveToStreamIsClauses(TX3DWriter& writer) const {
  // Both names encoded where they are no plain names (the classic reader decodes them).
  const std::string name = EncodeX3DName(NameForVersion(writer));
  for (int64_t i = 0; i < IsClauseNamesCount(); ++i) {
    if (!name.empty()) writer.WriteIndent(name + " ");
    writer.Writeln("IS " + EncodeX3DName(IsClauseName(i)));
  }
}

void TX3DFieldOrEvent::AssignCommon(const TX3DFieldOrEvent& source) {
  if (&source != this)
    AssignName((source.NameWord() & OwnNameBit) ? TX3DItemName(source.Name()) : TX3DItemName::Lasting(source.Name()));
  const TRareState* sourceRare = source.RareState();
  if (sourceRare && sourceRare->IsClauseNames)
    Rare().IsClauseNames = std::make_unique<TList<std::string>>(*sourceRare->IsClauseNames);
  else if (TRareState* rare = RareState()) rare->IsClauseNames.reset();
  SetPositionInParent(source.PositionInParent());
  SetAlternativeNames(source.AlternativeNames());
}

// ---------------------------------------------------------------------------------------------
// TX3DFieldList

int64_t TX3DFieldList::IndexOfName(std::span<TX3DField* const> items, std::string_view name) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]->IsName(name)) return static_cast<int64_t>(i);
  return -1;
}

int64_t TX3DFieldList::IndexOfExposedEvent(std::span<TX3DField* const> items, std::string_view eventName,
                                           TX3DEvent*& event) {
  event = nullptr;
  constexpr std::string_view SetPrefix = "set_", ChangedSuffix = "_changed";
  int64_t index = -1;
  bool inEvent = false;
  if (eventName.starts_with(SetPrefix)) {
    index = IndexOfName(items, eventName.substr(SetPrefix.size()));
    inEvent = true;
  } else if (eventName.ends_with(ChangedSuffix)) {
    index = IndexOfName(items, eventName.substr(0, eventName.size() - ChangedSuffix.size()));
  }
  if (index < 0 || !items[static_cast<size_t>(index)]->Exposed()) return -1;
  event = items[static_cast<size_t>(index)]->ExposedEvents(inEvent);
  return index;
}

// ---------------------------------------------------------------------------------------------
// TX3DField

namespace {
// Guards blending against recursion (AssignValue inside the partial receive).
int PartialReceiveNesting = 0;
}  // namespace

// The extras go while the field is still a field (the events and values they hold may ask).
TX3DField::~TX3DField() { FreeRareState(); }

TX3DField::TExtras::~TExtras() = default;

TX3DField::TExtras& TX3DField::Extras() const {
  if (!FExtrasMade) {
    ExtendRareState(std::make_unique<TExtras>());
    FExtrasMade = true;
  }
  return static_cast<TExtras&>(*RareState());
}

void TX3DField::SetInputFilter(const TX3DFieldInputFilterEvent& method) {
  if (method || Extra()) Extras().InputFilter = method;
}

std::unique_ptr<TX3DField> TX3DField::Create(const TClassInfo& fieldClass, TX3DNode* parentNode,
                                             bool exposed, TX3DItemName name) {
  if (!fieldClass.InheritsFrom(TX3DField::StaticClass()) || !fieldClass.Create)
    throw EInternalError(std::string("Cannot create a field of class ") + fieldClass.Name);
  std::unique_ptr<TX3DField> field(static_cast<TX3DField*>(fieldClass.Create(nullptr)));
  field->CreateUndefined(parentNode, exposed, name);
  return field;
}

void TX3DField::CreateUndefined(TX3DNode* parentNode, bool exposed, TX3DItemName name) {
  SetParentNode(parentNode);
  AssignName(name);
  FExposedEventsLinked = true;
  FExposed = false;
  SetExposed(exposed);
}

void TX3DField::SetExposed(bool value) {
  if (value == FExposed) return;
  FExposed = value;
  // Exposing makes no events yet: EventIn / EventOut make them when first asked.
  if (value || !ExposedEventsCreated()) return;
  TExtras& extras = *Extra();
  if (FExposedEventsLinked) extras.EventIn->RemoveNotification(MakeMethod(this, &TX3DField::ExposedEventReceive));
  // Either event may be sending now (this can run from one of their receivers).
  extras.EventOut->SetParentExposedField(nullptr);
  extras.EventIn->SetParentExposedField(nullptr);
  TX3DEvent::Free(std::move(extras.EventOut));
  TX3DEvent::Free(std::move(extras.EventIn));
}

void TX3DField::CreateExposedEvents() const {
  // Fields live as mutable objects: the events are state made on demand, whatever the
  // constness of the question.
  auto* self = const_cast<TX3DField*>(this);
  TExtras& extras = Extras();
  extras.EventOut = CreateEvent(ParentNode(), Name() + "_changed", false);
  extras.EventIn = CreateEvent(ParentNode(), "set_" + Name(), true);
  extras.EventOut->SetParentExposedField(self);
  extras.EventIn->SetParentExposedField(self);
  for (int32_t major = 0; major < AlternativeNamesCount(); ++major) {
    const std::string_view alternative = AlternativeName(major);
    if (!alternative.empty()) self->GiveEventsAlternativeName(std::string(alternative), major);
  }
  if (FExposedEventsLinked) extras.EventIn->AddNotification(MakeMethod(self, &TX3DField::ExposedEventReceive));
}

void TX3DField::GiveEventsAlternativeName(const std::string& name, int32_t majorVersion) {
  Extra()->EventOut->AddAlternativeName(name.empty() ? std::string() : name + "_changed", majorVersion);
  Extra()->EventIn->AddAlternativeName(name.empty() ? std::string() : "set_" + name, majorVersion);
}

void TX3DField::AddAlternativeName(const std::string& name, int32_t majorVersion) {
  TX3DFieldOrEvent::AddAlternativeName(name, majorVersion);
  if (FExposed && ExposedEventsCreated()) GiveEventsAlternativeName(name, majorVersion);
}

void TX3DField::SetExposedEventsLinked(bool value) {
  if (value == FExposedEventsLinked) return;
  FExposedEventsLinked = value;
  // Events made later link (or not) by the flag.
  if (!FExposed || !ExposedEventsCreated()) return;
  const TX3DEventReceive handler = MakeMethod(this, &TX3DField::ExposedEventReceive);
  if (value) Extra()->EventIn->AddNotification(handler);
  else Extra()->EventIn->RemoveNotification(handler);
}

void TX3DField::AddNotification(const TX3DEventReceive& receiver) {
  if (!FExposed)
    throw EInternalError(Format("Field %s is not exposed: it has no output event to notify from",
                                NiceName()));
  EventOut()->AddNotification(receiver);
}

void TX3DField::Changed() {
  TX3DNode* node = ParentNode();
  if (node && node->Scene()) node->Scene()->ChangedField(this);
}

void TX3DField::ExposedEventReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  // A former input (un-exposed during its send, its removal of this receiver deferred) still
  // calls: the field no longer listens to it.
  if (!Extra() || event != Extra()->EventIn.get()) return;
  if (Extra()->InputFilter && Extra()->InputFilter(event, value, time)) return;
  const TPartialSend* partial = value.PartialSendInfo();
  if (partial && partial->SkipIfNotInterpolable && !CanAssignLerp()) return;
  const bool equal = FastEqualsValue(value);
  AssignValue(value);
  Extra()->EventOut->Send(value, time);
  if (!equal && !(PartialReceiveState() && PartialReceiveState()->PartialValue)) Changed();
}

void TX3DField::Send(const TX3DField& value) {
  TX3DNode* node = ParentNode();
  if (FExposed && node && node->Scene()) {
    EventIn()->Send(value, node->Scene()->NextEventTime());
    return;
  }
  const TPartialSend* partial = value.PartialSendInfo();
  if (partial && partial->SkipIfNotInterpolable && !CanAssignLerp()) return;
  const bool equal = FastEqualsValue(value);
  AssignValue(value);
  if (!equal && !(PartialReceiveState() && PartialReceiveState()->PartialValue)) Changed();
}

void TX3DField::Parse(TX3DLexer& lexer, TX3DReader& reader, bool isClauseAllowed) {
  if (isClauseAllowed && lexer.TokenIsKeyword(TX3DKeyword::kwIS)) ParseIsClause(lexer);
  else ParseValue(lexer, reader);
}

void x3dfields::WarnXmlCharactersReplaced(const TX3DField& field) {
  LogWarning("X3D", "Field \"" + field.NiceName() +
                        "\" holds characters that XML cannot hold (control characters or bytes that are not "
                        "UTF-8), written to X3D XML as U+FFFD");
}

void TX3DField::SaveToStream(TX3DWriter& writer) { FieldSaveToStream(writer, false, false); }

TX3DXmlSaving TX3DField::SaveToXml() const {
  if (FValueFromIsClause || EqualsDefaultValue()) return TX3DXmlSaving::xsNone;
  return SaveToXmlValue();
}

void TX3DField::FieldSaveToStream(TX3DWriter& writer, bool saveWhenDefault, bool xmlNameWritten) {
  const std::string& name = NameForVersion(writer);
  if (FValueFromIsClause || (!saveWhenDefault && EqualsDefaultValue())) return;
  if (writer.Encoding() == TX3DFileEncoding::feClassic) {
    if (!name.empty()) {
      // The name of a field that a file declared is encoded where it is no plain name.
      if (IsValidX3DName(name)) writer.WriteIndent(name);
      else writer.WriteIndent(EncodeX3DName(name));
      writer.Write(" ");
    }
    SaveToStreamValue(writer);
    writer.WritelnEmpty();
    return;
  }
  if (name.empty() && !xmlNameWritten) return;
  // The value's own kind, not SaveToXml: that says xsNone for a default value, which
  // saveWhenDefault asks to write as any other (with its name, not as a bare value).
  const TX3DXmlSaving kind = SaveToXmlValue();
  const bool attribute = kind == TX3DXmlSaving::xsAttribute || kind == TX3DXmlSaving::xsAttributeOwnQuotes;
  if (attribute && !xmlNameWritten) {
    if (!IsXmlName(name)) [[unlikely]] {
      LogWarning("X3D", "Field \"" + NiceName() + "\" not written to X3D XML: its name is no XML attribute name");
      return;
    }
    writer.WritelnEmpty();
    writer.WriteIndent(name);
    writer.Write("=");
  }
  if (kind == TX3DXmlSaving::xsAttribute) writer.Write("\"");
  SaveToStreamValue(writer);
  if (kind == TX3DXmlSaving::xsAttribute) writer.Write("\"");
}

void TX3DField::ParseXMLAttribute(std::string_view text, TX3DReader& reader) {
  try {
    TX3DLexer lexer(text, reader.Version());
    ParseXMLAttributeLexer(lexer, reader);
  } catch (const EX3DClassicReadError& e) {
    LogWarning("VRML/X3D", "Error when reading field \"" + Name() + "\" value: " + e.Message());
  }
}

bool TX3DField::ParseXMLAttributeQuietly(std::string_view text, const TX3DReader& reader) {
  (void)text, (void)reader;
  return false;
}

void TX3DField::ParseXMLElement(const TDOMElement& element, TX3DReader& reader) {
  (void)reader;
  for (TDOMNode child = element.FirstChild(); child; child = child.NextSibling()) {
    if (TDOMElement e = child.AsElement()) {
      LogWarningFmt("VRML/X3D",
                    "X3D field \"%s\" is not SFNode or MFNode, but a node value (XML element \"%s\") "
                    "is specified",
                    {Name(), e.TagNameUtf8()});
      return;
    }
  }
}

std::unique_ptr<TX3DEvent> TX3DField::CreateEvent(TX3DNode* parentNode, const std::string& eventName,
                                                  bool inEvent) const {
  return std::make_unique<TX3DEvent>(parentNode, eventName, ExposedEventsFieldClass(), inEvent);
}

void TX3DField::AssignValue(const TX3DField& source) {
  FValueFromIsClause = false;
  TPartialSend* partial = source.PartialSendInfo();
  if (partial && CanAssignLerp() && PartialReceiveNesting == 0) {
    ++PartialReceiveNesting;
    struct TNesting {
      ~TNesting() { --PartialReceiveNesting; }
    } nesting;
    PartialReceive(source);
  }
  if (!partial) FreePartialReceive();
}

void TX3DField::PartialReceive(const TX3DField& source) {
  TPartialSend& partial = *source.PartialSendInfo();
  if (!PartialReceiveState()) {
    Extras().PartialReceiveState = std::make_unique<TPartialReceived>();
    if (!ValueAtAnimationStart()) {
      LogWarningFmt("Initializing field \"%s\" reset value when the animation starts. It is more "
                    "reliable to set TimeSensor.detectAffectedFields to TRUE to have animation "
                    "blending (cross-fading) working perfectly.",
                    {NiceName()});
      SaveValueAtAnimationStart();
    }
  }
  TPartialReceived& state = *PartialReceiveState();
  if (!state.PartialValue) {
    state.PartialValue =
        state.SpareValue ? std::move(state.SpareValue) : Create(ClassInfo(), nullptr, false, std::string());
    state.PartialValue->AssignValue(source);
  } else {
    const double weight = state.Weight, part = partial.Partial;
    const double fraction = weight + part > 0 ? 1.0 - weight / (weight + part) : 0.0;
    state.PartialValue->AssignLerp(fraction, *state.PartialValue, source);
  }
  state.Weight += partial.Partial;
  partial.AffectedFields.Add(this);
}

void TX3DField::SaveValueAtAnimationStart() {
  std::unique_ptr<TX3DField> copy = Create(ClassInfo(), nullptr, false, std::string());
  copy->AssignValue(*this);
  Extras().ValueAtAnimationStart = std::move(copy);
}

void TX3DField::RestoreValueAtAnimationStart() {
  if (TX3DField* start = ValueAtAnimationStart()) AssignValue(*start);
  Changed();
}

void TX3DField::FinishPartialReceive() {
  if (!PartialReceiveState() || !PartialReceiveState()->PartialValue) return;
  TPartialReceived& state = *PartialReceiveState();
  if (state.Weight > 1.01f)
    LogWarningFmt("During animation blending, the partials sum in > 1: %f on field %s",
                  {static_cast<double>(state.Weight), NiceName()});
  // The blended value leaves the state before it is applied: AssignValue of a value without
  // a partial sender would otherwise free the state under us.
  std::unique_ptr<TX3DField> blended = std::move(state.PartialValue);
  const double weight = state.Weight;
  state.Weight = 0;
  if (TX3DField* start = ValueAtAnimationStart()) AssignLerp(weight, *start, *blended);
  else AssignLerp(weight, *this, *blended);
  // Kept for the next frame's blending, unless the state went meanwhile.
  if (PartialReceiveState() && !PartialReceiveState()->SpareValue)
    PartialReceiveState()->SpareValue = std::move(blended);
  Changed();
}

void TX3DField::AssignCommon(const TX3DField& source) {
  const std::string oldName = Name();
  TX3DFieldOrEvent::AssignCommon(source);
  FValueFromIsClause = source.FValueFromIsClause;
  SetExposed(source.FExposed);
  // Events not made yet take the names when they are.
  if (!ExposedEventsCreated()) return;
  if (oldName != Name()) {
    Extra()->EventOut->SetName(Name() + "_changed");
    Extra()->EventIn->SetName("set_" + Name());
  }
  // The events' alternative names follow the field's; entries without one are cleared.
  const int32_t count = std::max({AlternativeNamesCount(), Extra()->EventOut->AlternativeNamesCount(),
                                  Extra()->EventIn->AlternativeNamesCount()});
  for (int32_t major = 0; major < count; ++major)
    GiveEventsAlternativeName(std::string(AlternativeName(major)), major);
}

void TX3DField::RaiseAssignInvalidClass(const TX3DField& source) const {
  throw EX3DFieldAssignInvalidClass(Format("Cannot assign VRML/X3D field %s (%s) from %s (%s)", Name(),
                                           X3DType(), source.Name(), source.X3DType()));
}

// ---------------------------------------------------------------------------------------------
// TX3DEvent

TX3DEvent::TX3DEvent(TX3DNode* parentNode, TX3DItemName name, const TClassInfo& fieldClass, bool inEvent)
    : TX3DFieldOrEvent(parentNode, name), FFieldClass(&fieldClass), FInEvent(inEvent) {}

// The extras go while the event is still an event.
TX3DEvent::~TX3DEvent() { FreeRareState(); }

TX3DEvent::TExtras::~TExtras() = default;

TX3DEvent::TExtras& TX3DEvent::Extras() const {
  if (!FExtrasMade) {
    ExtendRareState(std::make_unique<TExtras>());
    FExtrasMade = true;
  }
  return static_cast<TExtras&>(*RareState());
}

void TX3DEvent::Assign(const TX3DFileItem& source) {
  const auto* event = dynamic_cast<const TX3DEvent*>(&source);
  if (!event) {
    TX3DFieldOrEvent::Assign(source);
    return;
  }
  AssignCommon(*event);
  FFieldClass = event->FFieldClass;
  FInEvent = event->FInEvent;
}

void TX3DEvent::SendToList(const TX3DField& value, const TX3DTime& time, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    // A copy: receivers added meanwhile may move the list's storage.
    const TX3DEventReceive receiver = Extra()->Receivers->Vector()[static_cast<size_t>(i)];
    receiver(this, value, time);
  }
}

bool TX3DEvent::SceneNextEventTime(TX3DTime& time) const {
  TX3DNode* node = ParentNode();
  if (!node || !node->Scene()) return false;
  time = node->Scene()->NextEventTime();
  return true;
}

void TX3DEvent::Send(const TX3DField& value) {
  TX3DTime time;
  if (SceneNextEventTime(time)) Send(value, time);
}

void TX3DEvent::AddNotification(const TX3DEventReceive& receiver) {
  if (!FFirstReceiver) {
    FFirstReceiver = receiver;
    return;
  }
  TExtras& extras = Extras();
  if (!extras.Receivers) extras.Receivers = std::make_unique<TX3DEventReceiveList>();
  extras.Receivers->Add(receiver);
}

void TX3DEvent::RemoveNotification(const TX3DEventReceive& receiver) {
  if (FSendDepth > 0) {
    TExtras& extras = Extras();
    if (!extras.DeferredRemovals) extras.DeferredRemovals = std::make_unique<TX3DEventReceiveList>();
    extras.DeferredRemovals->Add(receiver);
    FRemovalsDeferred = true;
    return;
  }
  RemoveNow(receiver);
}

void TX3DEvent::RemoveNow(const TX3DEventReceive& receiver) {
  if (FFirstReceiver == receiver) FFirstReceiver = nullptr;
  else if (Extra() && Extra()->Receivers) Extra()->Receivers->Remove(receiver);
}

void TX3DEvent::EndOutermostSend() {
  if (FRemovalsDeferred) {
    FRemovalsDeferred = false;
    const std::unique_ptr<TX3DEventReceiveList> removals = std::move(Extra()->DeferredRemovals);
    for (const TX3DEventReceive& receiver : *removals) RemoveNow(receiver);
  }
  if (FFreeAfterSend) delete this;
}

void TX3DEvent::Free(std::unique_ptr<TX3DEvent> event) {
  if (!event || event->FSendDepth == 0) return;
  event->FFreeAfterSend = true;
  (void)event.release();  // freed by the end of its outermost send
}

TX3DField* TX3DEvent::AcquireValueSlow(bool& fresh) {
  if (!FCachedValueMade) {
    TExtras& extras = Extras();
    extras.CachedValue = TX3DField::Create(*FFieldClass, ParentNode(), false, Name());
    FCachedValueMade = true;
    FCachedValueInUse = true;
    fresh = false;
    return extras.CachedValue.get();
  }
  fresh = true;
  return TX3DField::Create(*FFieldClass, ParentNode(), false, Name()).release();
}

int64_t TX3DEventList::IndexOfName(std::span<TX3DEvent* const> items, std::string_view name) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]->IsName(name)) return static_cast<int64_t>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// TX3DFieldsManager

TX3DFieldsManager::TX3DFieldsManager() {
  RegisterClasses({
      &TSFBitMask::StaticClass(),   &TSFEnum::StaticClass(),      &TSFBool::StaticClass(),
      &TMFBool::StaticClass(),      &TSFFloat::StaticClass(),     &TMFFloat::StaticClass(),
      &TSFImage::StaticClass(),     &TSFLong::StaticClass(),      &TMFLong::StaticClass(),
      &TSFInt32::StaticClass(),     &TMFInt32::StaticClass(),     &TSFMatrix3f::StaticClass(),
      &TMFMatrix3f::StaticClass(),  &TSFMatrix::StaticClass(),    &TSFMatrix3d::StaticClass(),
      &TMFMatrix3d::StaticClass(),  &TSFMatrix4f::StaticClass(),  &TMFMatrix4f::StaticClass(),
      &TSFMatrix4d::StaticClass(),  &TMFMatrix4d::StaticClass(),  &TSFRotation::StaticClass(),
      &TMFRotation::StaticClass(),  &TSFString::StaticClass(),    &TMFString::StaticClass(),
      &TSFDouble::StaticClass(),    &TMFDouble::StaticClass(),    &TSFTime::StaticClass(),
      &TMFTime::StaticClass(),      &TSFVec2f::StaticClass(),     &TMFVec2f::StaticClass(),
      &TSFVec3f::StaticClass(),     &TMFVec3f::StaticClass(),     &TSFColor::StaticClass(),
      &TMFColor::StaticClass(),     &TSFVec4f::StaticClass(),     &TMFVec4f::StaticClass(),
      &TSFVec2d::StaticClass(),     &TMFVec2d::StaticClass(),     &TSFVec3d::StaticClass(),
      &TMFVec3d::StaticClass(),     &TSFVec4d::StaticClass(),     &TMFVec4d::StaticClass(),
      &TSFColorRGBA::StaticClass(), &TMFColorRGBA::StaticClass(),
  });
}

void TX3DFieldsManager::RegisterClass(const TClassInfo& fieldClass) {
  // The type name is an answer of the field itself: one made by the factory gives it.
  const std::unique_ptr<TX3DField> field = TX3DField::Create(fieldClass, nullptr, false, std::string());
  FClasses.emplace_back(std::string(field->X3DType()), &fieldClass);
}

void TX3DFieldsManager::RegisterClasses(std::span<const TClassInfo* const> fieldClasses) {
  for (const TClassInfo* fieldClass : fieldClasses) RegisterClass(*fieldClass);
}

const TClassInfo* TX3DFieldsManager::X3DTypeToClass(std::string_view typeName) const {
  for (const auto& [name, fieldClass] : FClasses)
    if (name == typeName) return fieldClass;
  return nullptr;
}

namespace {
std::unique_ptr<TX3DFieldsManager> FieldsManager;
}  // namespace

TX3DFieldsManager& X3DFieldsManager() {
  if (!FieldsManager) FieldsManager = std::make_unique<TX3DFieldsManager>();
  return *FieldsManager;
}

void InitializeX3DFields() { X3DFieldsManager(); }

void FinalizeX3DFields() { FieldsManager.reset(); }

}  // namespace ostrel
