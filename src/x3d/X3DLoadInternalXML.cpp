// The reader of the XML encoding.
#include "x3d/nodes/X3DNodesManager.h"
#include "x3d/X3DLoadInternalXML.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelThreads.h"
#include "base/OstrelUtils.h"
#include "x3d/X3DLoadInternalUtils.h"
#include "x3d/X3DFieldsInternal.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/X3DNodesPrototypes.h"

namespace ostrel {

namespace {

class TPremadeNodes;

// An element's USE, DEF and containerField attributes (the first of each name counts; null
// for those it lacks).
struct TNodeAttributes {
  std::optional<std::string_view> Use, Def, Container;
};

// What the reading of one document keeps between its elements.
struct TReadScratch {
  // The nodes made ahead of the walk (null when none were).
  TPremadeNodes* Premade = nullptr;
  x3d_xml::TKeptAttributes Attributes;
  // The classes of the last few node types met (a document names the same few again and
  // again), null for those no class has.
  struct TTypeClass {
    std::string Type;
    TX3DVersion Version;
    const TClassInfo* Class = nullptr;
  };
  std::array<TTypeClass, 4> Types;
  size_t TypesCount = 0, NextType = 0;  // those filled; the one replaced next
};

thread_local TReadScratch* GReadScratch = nullptr;

// SetLongListDelayForTests.
std::atomic<int> GLongListDelay{0};

// Gives the thread a scratch for the duration of a document's reading.
class TReadScratchScope {
public:
  TReadScratchScope() : FOuter(GReadScratch) { GReadScratch = &FScratch; }
  ~TReadScratchScope() { GReadScratch = FOuter; }
  TReadScratchScope(const TReadScratchScope&) = delete;
  TReadScratchScope& operator=(const TReadScratchScope&) = delete;

private:
  TReadScratch FScratch;
  TReadScratch* FOuter;
};

// views := the attributes of `element` (TDOMElement::AttributeViews, with values measured up
// to `longSize` bytes when given), in the room the vector has while that is enough.
void ReadAttributeViews(const TDOMElement& element, std::vector<TDOMElement::TAttrView>& views,
                        size_t longSize = 0) {
  const auto read = [&] { return longSize ? element.AttributeViews(views, longSize) : element.AttributeViews(views); };
  views.resize(views.capacity());
  const size_t count = read();
  if (count > views.size()) {
    views.resize(count);
    read();
  }
  views.resize(count);
}

// The node class of the element type `tag` for the reader's version.
const TClassInfo* NodeClassOfType(std::string_view tag, const TX3DVersion& version) {
  TReadScratch* scratch = GReadScratch;
  if (!scratch) return NodesManager().X3DTypeToClass(tag, version);
  for (size_t i = 0; i < scratch->TypesCount; ++i) {
    const TReadScratch::TTypeClass& known = scratch->Types[i];
    if (known.Type == tag && known.Version == version) return known.Class;
  }
  const TClassInfo* nodeClass = NodesManager().X3DTypeToClass(tag, version);
  TReadScratch::TTypeClass& slot = scratch->Types[scratch->NextType];
  slot.Type.assign(tag);
  slot.Version = version;
  slot.Class = nodeClass;
  scratch->NextType = (scratch->NextType + 1) % scratch->Types.size();
  if (scratch->TypesCount < scratch->Types.size()) ++scratch->TypesCount;
  return nodeClass;
}

// The nodes of a large document's node elements, made by a few threads beside the walk:
// making a node (its fields, their defaults, the node memory they fill) is most of a walk's
// time over many small nodes, and depends on nothing the walk learns on its way (the class
// comes from the element type, the DEF name from its attribute, the base URL is the
// reader's). The makers take blocks of elements in document order, so they stay ahead of
// the walk, which waits only for the block of the element it meets. The walk takes each node
// as it meets its element (Take), only when the class, name and base URL it would give the
// node are those it was made with, and makes the others itself (as every node of a small
// document); the ones it does not take (elements it skips or reads its own way) are freed
// with the scope. Elements with USE make none.
//
// The fields also read the element's first attributes where they can without the walk
// (plain numbers and Booleans: TX3DField::ParseXMLAttributeQuietly), in order, up to the
// first they cannot; the walk reads the rest (x3d_xml::TKeptAttributes::Taken). Long number
// lists (those of meshes) are read meanwhile by two more threads, each in parallel pieces of
// its own, as though they read quietly. When the walk meets the element of one, it goes on
// without waiting if it reads none of the element's attributes itself, and keeps the node
// (held) until the next completion (CompleteValues), also when the list is read by then: at
// the end of the walk, or before anything reads field values of the nodes made so far (a
// prototype instance, a node class with its own ParseAfter). There a list that did not read
// quietly is read by the walk's reader after all, with the attributes after it, as the walk
// would have; so its warnings come at a place the document decides, never the timing. The
// threads are as many as the processors the process may use allow; on one the walk makes
// every node itself.
class TPremadeNodes {
public:
  // With `readAttributes` false (units in the head, which the walk learns first), the fields
  // read none.
  TPremadeNodes(const TDOMElement& scene, const TX3DReaderNames& reader, bool readAttributes)
      : FBaseUrl(reader.BaseUrl()), FVersion(reader.Version()), FReadAttributes(readAttributes) {
    if (!GReadScratch || !scene) return;
    scene.AppendDescendantElements(FHandles);
    const size_t count = FHandles.size();
    FMakers = static_cast<unsigned>(std::min<size_t>(
        {count / MinPerThread, MaxThreads, UsableProcessorsCount()}));
    if (FMakers < 2) {
      FMakers = 0;
      FHandles.clear();
      return;
    }
    FDocument = scene.OwnerDocument();
    FNodes.resize(count);
    FTags.resize(count);
    FTaken.resize(count);
    FAttributes.resize(count);
    FBlocks = (count + BlockSize - 1) / BlockSize;
    FBlockDone = std::make_unique<std::atomic<int>[]>(FBlocks);
    FTableSize = std::bit_ceil(std::max<size_t>(2 * count, 16));
    FTable = std::make_unique<std::atomic<uint32_t>[]>(FTableSize);
  }
  ~TPremadeNodes() = default;
  TPremadeNodes(const TPremadeNodes&) = delete;
  TPremadeNodes& operator=(const TPremadeNodes&) = delete;

  // Runs `walk` on this thread, with the nodes made beside it (when the document is large
  // enough), then completes the values read ahead (CompleteValues with `reader`). Returns
  // when every thread has ended; an exception of `walk` is raised then.
  template <class TWalk>
  void WalkBeside(TX3DReaderNames& reader, TWalk&& walk) {
    if (FMakers == 0) return walk();
    std::exception_ptr failure;
    FMakersLeft = FMakers;
    // The walk is run 0 (on this thread, after any run the system gave no thread), the
    // readers of long attributes the last two: when threads cannot start, the runs without
    // one are made in order, so that none waits for a node maker that has not run.
    RunInParallel(FMakers + 3, [&](unsigned i) {
      if (i == 0) {
        TPremadeNodes* const outer = std::exchange(GReadScratch->Premade, this);
        try {
          ReserveNames(reader);
          walk();
          CompleteValues(reader);
        } catch (...) {
          failure = std::current_exception();
        }
        GReadScratch->Premade = outer;
        // After a failure nothing more is taken: the others stop soon.
        const std::lock_guard<std::mutex> lock(FLongMutex);
        FStop.store(true, std::memory_order_relaxed);
        FLongChanged.notify_all();
        return;
      }
      if (i <= FMakers) {
        MakeBlocks();
        const std::lock_guard<std::mutex> lock(FLongMutex);
        --FMakersLeft;
        FLongChanged.notify_all();
        return;
      }
      ReadLongAttributes();
    });
    // (Every thread has ended: what the held nodes' fields were given is complete.)
    FPending.clear();
    if (failure) std::rethrow_exception(failure);
  }

  // The node made for `element`, when it is of `nodeClass`, named `name`, for the reader's
  // base URL; null otherwise.
  NodeOwner<TX3DNode> Take(const TDOMElement& element, const TClassInfo& nodeClass, const std::string& name,
                           TX3DReaderNames& reader) {
    const std::string& baseUrl = reader.BaseUrl();
    const size_t index = Locate(element);
    if (index == FHandles.size()) return nullptr;
    // The names of the nodes a little ahead are bound soon: their place in the name index
    // fetched meanwhile.
    if (const size_t ahead = index + NameFetchDistance;
        ahead < FTags.size() && BlockDone(ahead / BlockSize) && FTags[ahead] != 0)
      reader.Nodes().PrefetchTag(FTags[ahead]);
    NodeOwner<TX3DNode>& node = FNodes[index];
    if (!node || &node->ClassInfo() != &nodeClass || node->Name() != name || baseUrl != FBaseUrl) return nullptr;
    TTaken taken = FTaken[index];
    if (taken.Attributes > 0) {
      // Attributes read for another version or angle unit than the walk's would differ.
      if (reader.Version() != FVersion || reader.AngleConversionFactor() != 1) return nullptr;
      x3d_xml::TKeptAttributes& kept = GReadScratch->Attributes;
      if (taken.LongCount > 0) {
        // The walk reads on from the first long list that did not read quietly. It waits for
        // them when it reads some of the element's attributes itself anyway; otherwise the
        // node's values are completed later, also when its lists are done already, so that
        // what a list that did not read warns comes at the same place whatever the timing.
        if (taken.Attributes == taken.Count) {
          FPending.push_back(TPending{taken, element, NodeOwner<TX3DNode>(node.get())});
        } else {
          std::unique_lock<std::mutex> lock(FLongMutex);
          FLongChanged.wait(lock, [&] { return LongDone(taken); });
          CutAtDeclined(taken);
        }
      }
      kept.TakenNode = node.get();
      kept.TakenElement = element;
      kept.Taken = taken.Attributes;
      kept.TakenAll = taken.Attributes == taken.Count;
      kept.TakenPosition = taken.Position;
    }
    return std::move(node);
  }

  // The USE, DEF and containerField attributes of the node element `element`, as its maker
  // found them; false when it has not.
  bool AttributesOf(const TDOMElement& element, TNodeAttributes& attributes) {
    const size_t index = Locate(element);
    if (index == FHandles.size()) return false;
    const TNodeAttributeViews& views = FAttributes[index];
    if (!views.Known) return false;
    if (views.Use) attributes.Use = std::string_view(views.Use, views.UseSize);
    if (views.Def) attributes.Def = std::string_view(views.Def, views.DefSize);
    if (views.Container) attributes.Container = std::string_view(views.Container, views.ContainerSize);
    return true;
  }

  // Waits for the long lists of the nodes taken so far and has the walk's reader read those
  // that did not read quietly (each with the element's attributes after it).
  void CompleteValues(TX3DReaderNames& reader) {
    if (FPending.empty()) return;
    std::vector<TPending> pending;
    pending.swap(FPending);
    {
      // All of them first: the nodes stay held until no thread writes to them.
      std::unique_lock<std::mutex> lock(FLongMutex);
      for (TPending& entry : pending) {
        FLongChanged.wait(lock, [&] { return LongDone(entry.Taken); });
        entry.Read = !CutAtDeclined(entry.Taken);
      }
    }
    for (const TPending& entry : pending)
      if (!entry.Read)
        x3d_xml::ParseXMLAttributesFrom(*entry.Node, entry.Element, reader, entry.Taken.Attributes,
                                        entry.Taken.Position);
  }
  // Whether some node taken holds a long list that CompleteValues has not completed.
  bool ValuesPending() const { return !FPending.empty(); }

private:
  static constexpr size_t MinPerThread = 2048;
  static constexpr size_t MaxThreads = 8;
  // The elements a node maker takes at once.
  static constexpr size_t BlockSize = 256;
  // How far past the last element taken Take looks before it asks the table.
  static constexpr size_t NearCount = 16;
  // How many elements ahead of the one taken Take fetches the name index for.
  static constexpr size_t NameFetchDistance = 8;

  // Attributes from this size on are long: those that number fields read in parallel pieces.
  static constexpr size_t LongAttributeSize = x3dfields::XmlParallelTextSize;

  // How many of an element's first attributes its node's fields read (DEF and containerField
  // included, which they skip) and the position in the node of the next one; the element's
  // long attributes among them are FLong[LongFirst .. LongFirst + LongCount - 1].
  struct TTaken {
    uint16_t Attributes = 0, Position = 0;
    // The element's attributes (UINT16_MAX for that many or more).
    uint16_t Count = 0;
    uint16_t LongCount = 0;
    uint32_t LongFirst = 0;
  };

  // The USE, DEF and containerField attributes of a node element, as a maker found them
  // (TNodeAttributes, compact).
  struct TNodeAttributeViews {
    const char *Use = nullptr, *Def = nullptr, *Container = nullptr;
    uint32_t UseSize = 0, DefSize = 0, ContainerSize = 0;
    bool Known = false;
  };

  enum class TLongState : uint8_t { lsWaiting, lsRead, lsDeclined };
  // The long attribute `Attribute` (its index) of the element `Element` for `Field`, whose
  // reading is left to ReadLongAttributes; Taken: the element's TTaken before it (guarded by
  // FLongMutex, as FLong).
  struct TLongAttribute {
    size_t Element;
    size_t Attribute;
    TX3DField* Field;
    TTaken Taken;
    TLongState State = TLongState::lsWaiting;
  };

  // A node the walk took while one of its long lists was still being read (held meanwhile),
  // with its element; Taken: what the walk skipped. Read: false when the walk must read
  // attributes from Taken on after all.
  struct TPending {
    TTaken Taken;
    TDOMElement Element;
    NodeOwner<TX3DNode> Node;
    bool Read = false;
  };

  // The names of the nodes are bound as the walk meets them: the name index made large
  // enough at once for as many as the first block's share of names gives (and a quarter
  // more, so that a share a little above the first block's grows it no further).
  void ReserveNames(TX3DReaderNames& reader) {
    WaitForBlock(0);
    const size_t first = std::min(BlockSize, FHandles.size());
    size_t named = 0;
    for (size_t i = 0; i < first; ++i) named += FNodes[i] && !FNodes[i]->Name().empty() ? 1 : 0;
    reader.Nodes().Reserve(std::min(FHandles.size(), named * FHandles.size() / first * 5 / 4));
  }

  // (With FLongMutex locked.) Whether the element's long lists are all done.
  bool LongDone(const TTaken& taken) const {
    for (uint32_t k = taken.LongFirst; k < taken.LongFirst + taken.LongCount; ++k)
      if (FLong[k].State == TLongState::lsWaiting) return false;
    return true;
  }
  // (With FLongMutex locked, the lists done.) Ends what the fields took before the first list
  // that did not read quietly, if any; true when one did not.
  bool CutAtDeclined(TTaken& taken) const {
    bool cut = false;
    for (uint32_t k = taken.LongFirst; k < taken.LongFirst + taken.LongCount; ++k)
      if (FLong[k].State == TLongState::lsDeclined && FLong[k].Taken.Attributes < taken.Attributes) {
        taken.Attributes = FLong[k].Taken.Attributes;
        taken.Position = FLong[k].Taken.Position;
        cut = true;
      }
    return cut;
  }

  bool BlockDone(size_t block) const { return FBlockDone[block].load(std::memory_order_acquire) != 0; }
  void WaitForBlock(size_t block) const {
    while (!BlockDone(block)) FBlockDone[block].wait(0, std::memory_order_acquire);
  }

  size_t SlotOf(const void* handle) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(handle) >> 3) * 0x9E3779B97F4A7C15u >> 20) &
           (FTableSize - 1);
  }
  // Enters element `index` in the table from the elements to their indices.
  void Enter(size_t index) {
    for (size_t slot = SlotOf(FHandles[index]);; slot = (slot + 1) & (FTableSize - 1)) {
      uint32_t empty = 0;
      if (FTable[slot].compare_exchange_strong(empty, static_cast<uint32_t>(index + 1), std::memory_order_relaxed))
        return;
    }
  }
  // The index of `element` in FHandles, once its block is done (the one found last again at
  // once); FHandles.size() when it has none.
  size_t Locate(const TDOMElement& element) {
    const void* const handle = element.Handle();
    if (FCurrent >= FHandles.size() || FHandles[FCurrent] != handle) FCurrent = IndexOf(handle);
    if (FCurrent == FHandles.size()) return FCurrent;
    FNext = FCurrent + 1;
    WaitForBlock(FCurrent / BlockSize);
    return FCurrent;
  }
  // The index of the element `handle` in FHandles; FHandles.size() when it has none.
  size_t IndexOf(const void* handle) {
    // The walk meets the elements in document order, as they were collected: the next few
    // after the last one taken usually hold this one.
    for (size_t i = FNext, end = std::min(FHandles.size(), FNext + NearCount); i < end; ++i)
      if (FHandles[i] == handle) return i;
    // Otherwise the table, once a maker has entered it: the walk goes on in document order,
    // so it waits for the blocks from its own on until one has.
    for (size_t block = std::min(FNext / BlockSize, FBlocks);; ++block) {
      for (size_t slot = SlotOf(handle);; slot = (slot + 1) & (FTableSize - 1)) {
        const uint32_t entry = FTable[slot].load(std::memory_order_relaxed);
        if (entry == 0) break;
        if (FHandles[entry - 1] == handle) return entry - 1;
      }
      if (block == FBlocks) return FHandles.size();
      WaitForBlock(block);
    }
  }

  // Makes the nodes of the blocks of elements it takes, in order, on this thread, into node
  // memory of its own, until none is left. A failure leaves the rest of its block to the
  // walk.
  void MakeBlocks() {
    TX3DNodeMemoryScope memory;
    // What the fields read from their attributes is what the walk's reader gives, as long as
    // it has the same version and no angle unit (checked by Take).
    const TX3DReader reader(FBaseUrl, FVersion);
    std::vector<TDOMElement::TAttrView> views;
    views.reserve(16);
    std::vector<TLongAttribute> longs;
    std::string_view lastTag;
    const TClassInfo* lastClass = nullptr;
    for (;;) {
      const size_t block = FNextBlock.fetch_add(1, std::memory_order_relaxed);
      if (block >= FBlocks || FStop.load(std::memory_order_relaxed)) return;
      const size_t begin = block * BlockSize, end = std::min(FHandles.size(), begin + BlockSize);
      for (size_t i = begin; i < end; ++i) Enter(i);
      try {
        for (size_t i = begin; i < end; ++i) {
          const TDOMElement element = TDOMNode::FromHandles(FDocument, FHandles[i]).AsElement();
          const std::string_view tag = element.TagNameView();
          if (tag != lastTag) {
            lastTag = tag;
            lastClass = NodesManager().X3DTypeToClass(tag, FVersion);
          }
          if (!lastClass) continue;
          // Long values are measured by those who read them.
          ReadAttributeViews(element, views, LongAttributeSize);
          TNodeAttributeViews& found = FAttributes[i];
          bool known = true;
          const auto keep = [&](const TDOMElement::TAttrView& attribute, const char*& text, uint32_t& size) {
            if (text) return;
            known = known && !attribute.Long;
            text = attribute.Value.data();
            size = static_cast<uint32_t>(attribute.Value.size());
          };
          for (const TDOMElement::TAttrView& attribute : views) {
            if (attribute.Name == "USE") keep(attribute, found.Use, found.UseSize);
            else if (attribute.Name == "DEF") keep(attribute, found.Def, found.DefSize);
            else if (attribute.Name == "containerField") keep(attribute, found.Container, found.ContainerSize);
          }
          // (A name of that length is the walk's.)
          if (!known) continue;
          found.Known = true;
          if (found.Use) continue;
          FNodes[i] = TX3DNode::Create(*lastClass, found.Def ? DecodeX3DName(std::string_view(found.Def, found.DefSize))
                                                               : std::string(),
                                       FBaseUrl);
          if (!FNodes[i]->Name().empty()) FTags[i] = TX3DNodeNames::NameTag(FNodes[i]->Name());
          if (FReadAttributes) FTaken[i] = TakeAttributes(i, *FNodes[i], views, reader, longs);
        }
      } catch (...) {
      }
      FBlockDone[block].store(1, std::memory_order_release);
      FBlockDone[block].notify_all();
    }
  }

  // Has the fields of `node` read its element's attributes in order, as far as they read
  // quietly, with the positions the walk would give them; long number lists are handed to
  // ReadLongAttributes, as though they read (should one not, the walk reads from it on:
  // reading the following ones again gives them the same values).
  TTaken TakeAttributes(size_t element, TX3DNode& node, std::span<const TDOMElement::TAttrView> attributes,
                        const TX3DReader& reader, std::vector<TLongAttribute>& longs) {
    TTaken taken;
    taken.Count = static_cast<uint16_t>(std::min<size_t>(attributes.size(), UINT16_MAX));
    longs.clear();
    for (const TDOMElement::TAttrView& attribute : attributes) {
      if (taken.Attributes == UINT16_MAX - 1) break;
      if (attribute.Name != "containerField" && attribute.Name != "DEF") {
        const int32_t index = node.IndexOfField(attribute.Name);
        if (index < 0) break;
        TX3DField* field = node.Fields(index);
        // (A field named twice is read by the walk from the second time on: its first value
        // may still be being read.)
        if (std::any_of(longs.begin(), longs.end(), [&](const TLongAttribute& l) { return l.Field == field; }))
          break;
        if (attribute.Long) {
          if (!field->ReadsXMLNumberLists()) break;
          longs.push_back(TLongAttribute{element, taken.Attributes, field, taken});
        } else if (!field->ParseXMLAttributeQuietly(attribute.Value, reader)) {
          break;
        }
        field->SetPositionInParent(taken.Position++);
      }
      ++taken.Attributes;
    }
    if (!longs.empty()) {
      const std::lock_guard<std::mutex> lock(FLongMutex);
      taken.LongFirst = static_cast<uint32_t>(FLong.size());
      taken.LongCount = static_cast<uint16_t>(longs.size());
      FLong.insert(FLong.end(), longs.begin(), longs.end());
      FLongChanged.notify_all();
    }
    return taken;
  }

  // Reads the long attributes as the node makers find them, until all of them are done.
  void ReadLongAttributes() {
    const TX3DReader reader(FBaseUrl, FVersion);
    std::vector<TDOMElement::TAttrView> views;
    std::unique_lock<std::mutex> lock(FLongMutex);
    for (;;) {
      FLongChanged.wait(lock, [&] { return FNextLong < FLong.size() || FMakersLeft == 0; });
      if (FNextLong == FLong.size()) return;
      // Items of a deque stay in place while others are added.
      TLongAttribute& attribute = FLong[FNextLong++];
      const bool stop = FStop.load(std::memory_order_relaxed);
      lock.unlock();
      if (const int delay = GLongListDelay.load(std::memory_order_relaxed); delay > 0 && !stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      bool read = false;
      try {
        if (!stop) {
          ReadAttributeViews(TDOMNode::FromHandles(FDocument, FHandles[attribute.Element]).AsElement(), views);
          read = attribute.Field->ParseXMLAttributeQuietly(views.at(attribute.Attribute).Value, reader);
        }
      } catch (...) {
      }
      lock.lock();
      attribute.State = read ? TLongState::lsRead : TLongState::lsDeclined;
      FLongChanged.notify_all();
    }
  }

  std::string FBaseUrl;
  TX3DVersion FVersion;
  bool FReadAttributes;
  TDOMDocument* FDocument = nullptr;
  // The node makers (0 when the walk makes every node itself).
  unsigned FMakers = 0;
  std::vector<void*> FHandles;
  std::vector<NodeOwner<TX3DNode>> FNodes;
  // The NameTag of each node's name, for the prefetch (0 for none made, or no name).
  std::vector<uint32_t> FTags;
  std::vector<TTaken> FTaken;
  std::vector<TNodeAttributeViews> FAttributes;
  // Blocks of BlockSize elements: the next one to take, and those done.
  size_t FBlocks = 0;
  std::atomic<size_t> FNextBlock{0};
  std::unique_ptr<std::atomic<int>[]> FBlockDone;
  // Index + 1 of the element in FHandles at its hash slot; 0 for an empty slot.
  std::unique_ptr<std::atomic<uint32_t>[]> FTable;
  size_t FTableSize = 0;
  // Set when the walk has ended.
  std::atomic<bool> FStop{false};
  // The long attributes found, and the node makers still at work (guarded by FLongMutex).
  std::deque<TLongAttribute> FLong;
  unsigned FMakersLeft = 0;
  size_t FNextLong = 0;
  std::mutex FLongMutex;
  std::condition_variable FLongChanged;
  // (The walk's own.) The element after the last one taken; the nodes taken while long lists
  // of theirs were still being read.
  size_t FNext = 0;
  // The element Locate found last.
  size_t FCurrent = SIZE_MAX;
  std::vector<TPending> FPending;
};

// The node made ahead for `element` (TPremadeNodes), or a new one.
NodeOwner<TX3DNode> MakeNodeOfElement(const TDOMElement& element, const TClassInfo& nodeClass, std::string name,
                                      TX3DReaderNames& reader) {
  if (TPremadeNodes* premade = GReadScratch ? GReadScratch->Premade : nullptr)
    if (NodeOwner<TX3DNode> node = premade->Take(element, nodeClass, name, reader)) return node;
  return TX3DNode::Create(nodeClass, std::move(name), reader.BaseUrl());
}

// Counts one node level for the duration of a scope; refuses a level beyond the limit.
class TXmlNestingLevel {
public:
  explicit TXmlNestingLevel(TX3DReaderNames& reader) : FReader(reader) {
    if (!FReader.EnterNode()) throw EX3DXmlError(X3DNestingTooDeepMessage());
  }
  ~TXmlNestingLevel() { FReader.LeaveNode(); }
  TXmlNestingLevel(const TXmlNestingLevel&) = delete;
  TXmlNestingLevel& operator=(const TXmlNestingLevel&) = delete;

private:
  TX3DReaderNames& FReader;
};

// The node of an element whose type no class has.
[[gnu::noinline]] NodeOwner<TX3DNode> CreateUnknownXMLNode(std::string_view tag, const std::string& name,
                                                          TX3DReaderNames& reader) {
  LogWarning("X3D", "Unknown X3D node type \"" + std::string(tag) + "\"");
  return TX3DUnknownNode::CreateUnknown(name, reader.BaseUrl(), std::string(tag));
}

// The children of a <ProtoInstance>: <fieldValue> elements set the node's fields, <IS>
// elements give IS clauses.
[[gnu::noinline]] void ParseProtoInstanceChildren(TX3DNode& node, const TDOMElement& element,
                                                  TX3DReaderNames& reader) {
  int32_t position = 0;
  for (TDOMNode child = element.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != TDOMNodeType::ntElement) continue;
    const TDOMElement childElement = child.AsElement();
    const std::string tag = childElement.TagNameUtf8();
    if (tag == "IS") {
      ParseISStatement(node, childElement, position);
      continue;
    }
    if (tag != "fieldValue") {
      LogWarning("X3D", Format("X3D XML: only <fieldValue> or <IS> elements expected in prototype instantiation, "
                               "but \"%s\" found",
                               tag));
      continue;
    }
    std::string fieldName, value;
    if (!childElement.AttributeString("name", fieldName)) {
      LogWarning("X3D", "X3D XML: missing \"name\" attribute for <fieldValue> element");
      continue;
    }
    const int32_t index = node.IndexOfField(fieldName);
    if (index < 0) {
      LogWarning("X3D", Format("X3D XML: <fieldValue> element references unknown field name \"%s\"", fieldName));
      continue;
    }
    TX3DField* field = node.Fields(index);
    if (childElement.AttributeString("value", value)) field->ParseXMLAttribute(value, reader);
    else field->ParseXMLElement(childElement, reader);
    field->SetPositionInParent(position++);
  }
}

// The node of a <ProtoInstance>: an external prototype resolved to a built-in class makes
// that class's node, any other prototype an instance node expanded after its children.
[[gnu::noinline]] NodeOwner<TX3DNode> ParseProtoInstance(const TDOMElement& element, const std::string& name,
                                                        TX3DReaderNames& reader) {
  std::string prototypeName;
  if (!element.AttributeString("name", prototypeName))
    throw EX3DXmlError("<ProtoInstance> doesn't specify \"name\" of the prototype");
  TX3DPrototypeBase* prototype = reader.Prototypes().Bound(prototypeName);
  if (!prototype) throw EX3DXmlError(Format("<ProtoInstance> specifies unknown prototype name \"%s\"", prototypeName));
  NodeOwner<TX3DNode> node;
  const auto* external = dynamic_cast<const TX3DExternalPrototype*>(prototype);
  if (external && external->ReferencedClass())
    node = TX3DNode::Create(*external->ReferencedClass(), name, reader.BaseUrl());
  else
    node = TX3DPrototypeNode::CreatePrototypeNode(name, reader.BaseUrl(), prototype);
  TXmlNestingLevel level(reader);
  const int64_t entry = reader.Nodes().Bind(node.get(), false, name);
  ParseProtoInstanceChildren(*node, element, reader);
  // The instance copies the prototype's nodes with their values.
  if (TPremadeNodes* premade = GReadScratch ? GReadScratch->Premade : nullptr) premade->CompleteValues(reader);
  InstantiateParsed(node);
  reader.Nodes().BindFinished(entry, node.get(), name);
  return node;
}

// A node element with the DEF name `name` (empty for none).
NodeOwner<TX3DNode> ParseNodeElement(const TDOMElement& element, const std::string& name, TX3DReaderNames& reader) {
  const std::string_view tag = element.TagNameView();
  if (tag == "ProtoInstance") return ParseProtoInstance(element, name, reader);
  const TClassInfo* nodeClass = NodeClassOfType(tag, reader.Version());
  NodeOwner<TX3DNode> node;
  int64_t entry = -1;
  if (nodeClass) {
    reader.Nodes().Prefetch(name);
    node = MakeNodeOfElement(element, *nodeClass, name, reader);
    TXmlNestingLevel level(reader);
    entry = reader.Nodes().Bind(node.get(), false, name);
    node->ParseXML(element, reader);
  } else {
    node = CreateUnknownXMLNode(tag, name, reader);
  }
  reader.Nodes().BindFinished(entry, node.get(), name);
  return node;
}

// The node an element's USE names; null (after the warning) or an error when it names none.
[[gnu::noinline]] TX3DNode* UsedXMLNode(std::string_view text, TX3DReaderNames& reader, bool nilIfUnresolvedUSE) {
  const std::string name = DecodeX3DName(text);
  bool finished;
  TX3DNode* found = reader.Nodes().Bound(name, finished);
  if (found && finished) return found;
  const std::string message =
      found ? Format("Cycles in VRML/X3D graph: USE clause inside node \"%s\" refers to the same node", name)
            : Format("Incorrect USE clause: node name \"%s\" undefined", name);
  if (!nilIfUnresolvedUSE) throw EX3DXmlNotAllowedError(message);
  LogWarning("X3D", message);
  return nullptr;
}

void ParseHead(const TDOMElement& head, TX3DReaderNames& reader, TX3DRootNode& root) {
  for (TDOMNode child = head.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != TDOMNodeType::ntElement) continue;
    const TDOMElement element = child.AsElement();
    const std::string tag = element.TagNameUtf8();
    if (tag == "meta") {
      std::string name, content;
      element.AttributeString("name", name);
      element.AttributeString("content", content);
      root.Meta().Add(std::move(name), std::move(content));
    } else if (tag == "component") {
      std::string name;
      if (!element.AttributeString("name", name)) {
        LogWarning("X3D", "X3D XML: <component> element without required \"name\" attribute");
        continue;
      }
      root.Components()[name] = static_cast<int32_t>(element.AttributeCardinalDef("level", 1));
    } else if (tag == "unit") {
      std::string category, name;
      double factor;
      if (!element.AttributeString("category", category) || !element.AttributeString("name", name) ||
          !element.AttributeFloat("conversionFactor", factor)) {
        LogWarning("X3D", "Missing <unit> category");
        continue;
      }
      reader.UnitConversion(category, factor);
      if (category == "length") root.SetLengthUnitName(std::move(name));
    } else {
      LogWarning("X3D", Format("X3D XML: unrecognized element \"%s\" in <head>", tag));
    }
  }
}

}  // namespace

NodeOwner<TX3DRootNode> LoadX3DXml(TStream& stream, const std::string& baseUrl) {
  CheckX3DStarted();
  // The document's own internal entities are expanded as the engine's DOM expands them
  // (bounded; external entities refused with the read error).
  TDOMDocument document;
  try {
    document.LoadFromStream(stream);
  } catch (const EXMLReadError& e) {
    throw EX3DXmlError(e.Message());
  }
  const TDOMElement root = document.DocumentElement();
  if (!root) throw EX3DXmlError("XML document without a root element");
  return LoadX3DXmlDocument(root, baseUrl);
}

NodeOwner<TX3DRootNode> LoadX3DXmlDocument(const TDOMElement& x3dElement, const std::string& baseUrl) {
  Check(x3dElement.TagNameUtf8() == "X3D", "Root element of X3D file must be <X3D>");
  TX3DVersion version{4, 0};
  std::string versionText;
  if (x3dElement.AttributeString("version", versionText)) {
    int32_t major = 0, minor = 0;
    ScanFormatted(versionText, "%d.%d", {&major, &minor}, false, false);
    version = {major, minor};
    if (major < 3) {
      LogWarning("X3D", Format("X3D version number too low (%d.%d)", major, minor));
      version = {4, 0};
    }
  } else {
    LogWarning("X3D", Format("Missing X3D version number, assuming %d.%d", 4, 0));
  }
  const TDOMElement scene = x3dElement.ChildElement("Scene");
  TX3DNodeMemoryScope nodeMemory;
  TReadScratchScope scratch;
  TX3DReaderNames names(true, baseUrl, version);
  TX3DPrototypeExpansionBudget budget;
  const TDOMElement head = x3dElement.ChildElement("head", false);
  TPremadeNodes premade(scene, names, !(head && head.FirstChildElement("unit")));
  NodeOwner<TX3DRootNode> root;
  premade.WalkBeside(names, [&] { root = ParseScene(scene, true, x3dElement, names); });
  GiveNamesToRoot(names, *root);
  return root;
}

NodeOwner<TX3DRootNode> ParseScene(const TDOMElement& sceneElement, bool parseX3DHeader,
                                   const TDOMElement& x3dElement, TX3DReaderNames& reader) {
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>(std::string(), reader.BaseUrl());
  root->SetHasForceVersion(true);
  root->SetForceVersion(reader.Version());
  if (parseX3DHeader) {
    std::string profile;
    if (x3dElement.AttributeString("profile", profile)) root->SetProfile(profile);
    else LogWarning("X3D", "X3D \"profile\" attribute missing");
    if (const TDOMElement head = x3dElement.ChildElement("head", false)) ParseHead(head, reader, *root);
    root->SetScale(static_cast<float>(reader.LengthConversionFactor()));
  }
  int32_t position = 0;
  for (TDOMNode child = sceneElement.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != TDOMNodeType::ntElement) continue;
    const TDOMElement element = child.AsElement();
    if (!ParseXMLNonNodeStatement(*root, element, reader, position)) {
      std::string containerField;
      NodeOwner<TX3DNode> node = ParseXMLNode(element, containerField, reader, false);
      root->AddChildStatement(node.get(), position);
      if (parseX3DHeader) root->CheckTopLevelNode(node.get());
    }
    ++position;
  }
  return root;
}

bool ParseXMLNonNodeStatement(TX3DNode& owner, const TDOMElement& element, TX3DReaderNames& reader,
                              int32_t position) {
  const std::string_view tag = element.TagNameView();
  if (tag == "ProtoDeclare" || tag == "ExternProtoDeclare") {
    std::unique_ptr<TX3DPrototypeBase> prototype;
    if (tag == "ProtoDeclare") prototype = std::make_unique<TX3DPrototype>();
    else prototype = std::make_unique<TX3DExternalPrototype>();
    prototype->SetPositionInParent(position);
    prototype->ParseXML(element, reader);
    owner.AddPrototype(std::move(prototype));
  } else if (tag == "ROUTE") {
    auto route = std::make_unique<TX3DRoute>();
    route->SetPositionInParent(position);
    route->ParseXML(element, reader);
    owner.AddRoute(std::move(route));
  } else if (tag == "IMPORT") {
    auto import = std::make_unique<TX3DImport>();
    import->SetPositionInParent(position);
    if (import->ParseXML(element, reader)) owner.AddImport(std::move(import));
  } else if (tag == "EXPORT") {
    auto exportItem = std::make_unique<TX3DExport>();
    exportItem->SetPositionInParent(position);
    if (exportItem->ParseXML(element, reader)) owner.AddExport(std::move(exportItem));
  } else {
    return false;
  }
  return true;
}

namespace {

// While a document is read, all the attributes are read at once and kept for the node's
// fields. Otherwise only their names are compared, and only the values of the three wanted
// are measured (a node's other attributes may be long number lists).
[[gnu::noinline]] TNodeAttributes NodeAttributesOf(const TDOMElement& element) {
  TNodeAttributes result;
  int found = 0;
  const auto take = [&](std::string_view name, std::string_view value) {
    std::optional<std::string_view>* slot = name == "USE"              ? &result.Use
                                            : name == "DEF"            ? &result.Def
                                            : name == "containerField" ? &result.Container
                                                                       : nullptr;
    if (slot && !*slot) {
      *slot = value;
      ++found;
    }
  };
  if (x3d_xml::TKeptAttributes* kept = x3d_xml::KeptAttributes()) {
    std::vector<TDOMElement::TAttrView>& views = kept->Views;
    kept->Element = TDOMNode();
    kept->TakenNode = nullptr;
    // Those of a node element the makers met (the fields read the others when they need).
    if (GReadScratch->Premade && GReadScratch->Premade->AttributesOf(element, result)) return result;
    ReadAttributeViews(element, views);
    kept->Element = element;
    for (size_t i = 0; i < views.size() && found < 3; ++i) take(views[i].Name, views[i].Value);
    return result;
  }
  for (TDOMAttr attribute = element.FirstAttribute(); attribute && found < 3; attribute = attribute.NextAttribute())
    if (const std::string_view name = attribute.NameView();
        name == "USE" || name == "DEF" || name == "containerField")
      take(name, attribute.ValueView());
  return result;
}

}  // namespace

namespace x3d_xml {

TKeptAttributes* KeptAttributes() { return GReadScratch ? &GReadScratch->Attributes : nullptr; }

void SetLongListDelayForTests(int milliseconds) { GLongListDelay.store(milliseconds, std::memory_order_relaxed); }

void BeforeParseAfter(const TX3DNode& node, TX3DReaderNames& reader) {
  TPremadeNodes* premade = GReadScratch ? GReadScratch->Premade : nullptr;
  if (!premade || !premade->ValuesPending()) return;
  if (NodesManager().DeclaresParseAfter(node.ClassInfo())) premade->CompleteValues(reader);
}

}  // namespace x3d_xml

NodeOwner<TX3DNode> ParseXMLNode(const TDOMElement& element, std::string& containerField, TX3DReaderNames& reader,
                                 bool nilIfUnresolvedUSE) {
  const TNodeAttributes attributes = NodeAttributesOf(element);
  containerField = attributes.Container ? std::string(*attributes.Container) : std::string();
  NodeOwner<TX3DNode> node;
  if (attributes.Use) {
    node.reset(UsedXMLNode(*attributes.Use, reader, nilIfUnresolvedUSE));
  } else {
    node = ParseNodeElement(element, attributes.Def ? DecodeX3DName(*attributes.Def) : std::string(), reader);
  }
  if (!attributes.Container && node) containerField = node->DefaultContainerField();
  return node;
}

void ParseISStatement(TX3DNode& node, const TDOMElement& isElement, int32_t& positionInParent) {
  for (TDOMNode child = isElement.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != TDOMNodeType::ntElement) continue;
    const TDOMElement element = child.AsElement();
    std::string nodeField, protoField;
    if (element.TagNameUtf8() != "connect") {
      LogWarning("X3D", "Only <connect> elements are allowed inside <IS> element");
      continue;
    }
    if (!element.AttributeString("nodeField", nodeField)) {
      LogWarning("X3D", "Missing \"nodeField\" inside <connect> element");
      continue;
    }
    if (!element.AttributeString("protoField", protoField)) {
      LogWarning("X3D", "Missing \"protoField\" inside <connect> element");
      continue;
    }
    if (TX3DFieldOrEvent* item = node.FieldOrEvent(nodeField, false)) {
      item->AddIsClauseName(protoField);
      item->SetPositionInParent(positionInParent++);
    } else {
      LogWarning("X3D",
                 Format("<connect> element \"nodeField\" doesn't indicate any known field/event name: \"%s\"", nodeField));
    }
  }
}

}  // namespace ostrel
