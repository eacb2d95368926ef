// The engine's additions to the class library's strings, streams and components: routines over
// string lists and streams, the read-only look-ahead streams with line and column counting
// (TPeekCharStream, TBufferedReadStream), the standard input/output/error streams, the
// component base of the engine (TOstrelComponent) with non-visual children and serialisation
// hooks, object containers, the list of notify callbacks, an observer of a component's
// destruction, and texts of the call stack for error reports.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Exceptions

// A stream refuses an operation it does not implement.
OSTREL_DECLARE_EXCEPTION(EStreamNotImplemented, Exception);
OSTREL_DECLARE_EXCEPTION(EStreamNotImplementedWrite, EStreamNotImplemented);
OSTREL_DECLARE_EXCEPTION(EStreamNotImplementedSeek, EStreamNotImplemented);
OSTREL_DECLARE_EXCEPTION(EStreamNotImplementedSetSize, EStreamNotImplemented);

// ---------------------------------------------------------------------------------------------
// String-list routines

// Appends every string of `a`, in order.
void StringsAddArray(TStringList& strings, std::span<const std::string> a);
void StringsAddArray(TStringList& strings, std::initializer_list<std::string_view> a);
// Sets the whole text of the list to `s` (split at CR LF, LF or CR). A text of exactly one
// character becomes one item holding that character (a lone CR or LF: one empty item).
void StringsSetText(TStringList& strings, std::string_view s);
// Deletes the last items until Count <= maxCount.
void StringsShrinkTo(TStringList& strings, int64_t maxCount);

// ---------------------------------------------------------------------------------------------
// Stream routines (all work from the stream's current position)

// Writes the bytes of `s` (no length, no terminator). Raises EWriteError when the stream
// takes fewer bytes.
void StreamWriteString(TStream& stream, std::string_view s);
// StreamWriteString followed by CR LF.
void StreamWriteLine(TStream& stream, std::string_view s);
// StreamWriteLine to the standard output; does nothing when the process has none.
void StdOutWriteLine(std::string_view s);

// Reads exactly one byte. Raises EReadError "Stream read error" at the end of the stream.
char StreamReadChar(TStream& stream);
// Reads byte by byte until a byte of `endingChars` is read; returns the bytes before it and
// puts the ending byte into `endingChar`. When `backEndingChar` is true the stream is sought
// one byte back, so the ending byte is read again next time (the stream must be seekable).
// Raises EReadError when the stream ends before an ending byte.
std::string StreamReadUpto(TStream& stream, const TSetOfChars& endingChars, bool backEndingChar,
                           char& endingChar);
std::string StreamReadUpto(TStream& stream, const TSetOfChars& endingChars,
                           bool backEndingChar = false);
// Reads a zero-terminated string and consumes its terminator. Raises EReadError when the
// stream ends before the zero byte.
std::string StreamReadZeroTerminatedString(TStream& stream);
// Copies the rest of `source` into `dest` in pieces of up to `bufferSize` bytes, until a read
// of `source` delivers nothing; then, when `resetDestPosition`, sets dest's position to 0.
// Raises EWriteError when `dest` takes fewer bytes, EInvalidArgument when bufferSize <= 0.
void StreamCopyAll(TStream& source, TStream& dest, bool resetDestPosition = false,
                   int64_t bufferSize = 10000);
// The rest of the stream as one string.
std::string StreamReadAllText(TStream& stream);
// Makes `stream` hold exactly the bytes of `s` (size and contents). The position is left at
// the end, or at 0 when `rewind`.
void MemoryStreamFromString(TStream& stream, std::string_view s, bool rewind = true);
// A new memory stream holding the bytes of `s`, positioned at 0 (or at the end when !rewind).
// The caller owns it.
std::unique_ptr<TMemoryStream> MemoryStreamFromString(std::string_view s, bool rewind = true);

// ---------------------------------------------------------------------------------------------
// The standard streams

// Streams over the descriptors 0, 1 and 2, or null when that descriptor is not open. They do
// not close the descriptors. Made on first use (or by InitializeOstrelClassUtils); they belong
// to the module and are freed by FinalizeOstrelClassUtils.
TStream* StdInStream();
TStream* StdOutStream();
TStream* StdErrStream();

// ---------------------------------------------------------------------------------------------
// Look-ahead streams

// A stream over a source stream, which it frees with itself when it owns it.
class TOwnerStream : public TStream {
  OSTREL_CLASS(TOwnerStream, TStream)
public:
  // `sourceStream` must not be null (EInvalidArgument naming `className`, the class made).
  TOwnerStream(TStream* sourceStream, bool ownsSourceStream, const char* className = "TOwnerStream");
  ~TOwnerStream() override;

  TStream* SourceStream() const { return FSourceStream; }
  bool OwnsSourceStream() const { return FOwnsSourceStream; }

private:
  TStream* FSourceStream;
  bool FOwnsSourceStream;
};

// A read-only stream over a source stream that can look one byte ahead and counts lines and
// columns (both from 1) over every byte consumed. Size is the source's size; SetSize, Seek and
// Write raise EStreamNotImplementedSetSize / ...Seek / ...Write, so the position of an
// unbuffered descendant is unavailable (the stream's position query seeks).
class TPeekCharStream : public TOwnerStream {
  OSTREL_CLASS(TPeekCharStream, TOwnerStream)
public:
  // `sourceStream` must not be null (EInvalidArgument). When `ownsSourceStream`, this stream
  // frees the source when it is freed.
  TPeekCharStream(TStream* sourceStream, bool ownsSourceStream);
  ~TPeekCharStream() override;

  int64_t GetSize() override;
  // Raise "TPeekCharStream.SetSize not supported", "TPeekCharStream.Seek not supported",
  // "TPeekCharStream.Write not supported".
  void SetSize(int64_t newSize) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Write(const void* buffer, int64_t count) override;

  // The next byte (0..255) without consuming it, or -1 at the end of the stream.
  virtual int PeekChar() = 0;
  // The next byte (0..255), consumed, or -1 at the end of the stream.
  virtual int ReadChar() = 0;
  // The bytes before the next byte that is in `endingChars`, or up to the end of the stream.
  // The ending byte is not consumed.
  virtual std::string ReadUpto(const TSetOfChars& endingChars);
  // ReadUpto into `result` (replacing its contents, reusing its memory): what a reader that
  // takes many short texts uses to avoid one allocation per text.
  virtual void ReadUptoInto(const TSetOfChars& endingChars, std::string& result);

  // Line of the next byte: 1 plus the number of LF consumed.
  int64_t Line() const { return FLine; }
  // Column of the next byte: 1 after LF or CR, else 1 plus the bytes consumed since.
  int64_t Column() const { return FColumn; }

protected:
  // Accounts one consumed byte.
  void UpdateLineColumn(unsigned char c) {
    if (c == '\n') {
      ++FLine;
      FColumn = 1;
    } else if (c == '\r') {
      FColumn = 1;
    } else {
      ++FColumn;
    }
  }
  // Accounts `count` consumed bytes at `p`.
  void UpdateLineColumn(const uint8_t* p, size_t count);
  // Accounts consumed bytes of which the caller knows where the last LF or CR is (null: none
  // among them) and how many LF there are.
  void UpdateLineColumnKnown(const uint8_t* end, size_t count, const uint8_t* lastBreak,
                             int64_t lineFeeds) {
    FLine += lineFeeds;
    if (lastBreak) FColumn = end - lastBreak;  // 1 + the bytes after the line break
    else FColumn += static_cast<int64_t>(count);
  }

private:
  int64_t FLine = 1, FColumn = 1;
};

// A TPeekCharStream reading its source through a buffer of a fixed size. End of the stream is
// signalled by -1 or a short count, never by an exception. Position is the number of bytes
// consumed so far. A source of the classes TMemoryStream or TMappedFileStream is read where its
// bytes lie, a buffer's worth at a time, without copying them: it must not be written to while
// this stream reads it.
class TBufferedReadStream : public TPeekCharStream {
  OSTREL_CLASS(TBufferedReadStream, TPeekCharStream)
public:
  // What the text readers use.
  static constexpr uint32_t DefaultBufferSize = 1048576;

  // `bufferSize` must be positive (EInvalidArgument).
  TBufferedReadStream(TStream* sourceStream, bool ownsSourceStream,
                      uint32_t bufferSize = DefaultBufferSize);
  ~TBufferedReadStream() override;

  int64_t GetPosition() override { return FPosition; }
  // Serves from the buffer; when it does not hold `count` bytes, takes all it holds and then
  // either refills it once (rest < buffer size) or reads the rest straight from the source
  // into `buffer`. May deliver fewer than `count` bytes; a negative count gives 0.
  int64_t Read(void* buffer, int64_t count) override;
  int PeekChar() override {
    if (FBufferPos < FBufferEnd) return FData[FBufferPos];
    return PeekCharRefill();
  }
  int ReadChar() override {
    if (FBufferPos >= FBufferEnd && PeekCharRefill() < 0) return -1;
    unsigned char c = FData[FBufferPos++];
    ++FPosition;
    UpdateLineColumn(c);
    return c;
  }
  // Finds each run of non-ending bytes in the buffer and copies it out at once (a set of one
  // byte is searched with memchr, sets of two or three with vector instructions where the
  // processor has them).
  std::string ReadUpto(const TSetOfChars& endingChars) override;
  void ReadUptoInto(const TSetOfChars& endingChars, std::string& result) override;

  uint32_t BufferSize() const { return FBufferSize; }
  // Whether ReadUpto may use the processor's vector instructions where it has them (the
  // default); for tests and comparisons. Applies to ending sets analysed afterwards.
  static void SetVectorScanEnabled(bool enabled);

private:
  void FillBuffer();
  int PeekCharRefill();
  // Where a run of non-ending bytes stops (the ending byte's index, or BufferEnd), 1 + the
  // index of the last LF or CR inside the run (0 when none) and the number of LF inside it.
  // Small enough to come back in registers.
  struct TRunScan {
    uint32_t Stop;
    uint32_t BreakEnd;
    uint32_t LineFeeds;
  };
  // What ReadUpto knows about the last ending set it was given.
  struct TEndingSetInfo {
    TSetOfChars Set;
    int Single = -1;          // the one member, when the set has exactly one
    bool HasLF = false, HasCR = false;
    bool Member[256] = {};
    // A vectorised scanner for sets of 1 to 3 members, when the processor has one.
    // (The run comes back through `run`: a small struct returned in registers is put
    // together through memory, which stalls the load that follows.)
    void (*VectorScan)(const uint8_t* buffer, uint32_t from, uint32_t end, const TEndingSetInfo& info,
                       TRunScan& run) = nullptr;
    uint8_t Members[3] = {};
  };
  const TEndingSetInfo& EndingSetInfo(const TSetOfChars& endingChars);
  TRunScan ScanRun(const TEndingSetInfo& info, uint32_t start);
  // Consumes the run scanned from `start` (position, line and column move past it); where its
  // bytes lie.
  const uint8_t* TakeRun(const TRunScan& run, uint32_t start);
  // Appends the bytes before the next ending byte (or the end of the stream) to `result`.
  void AppendUpto(const TEndingSetInfo& info, std::string& result);
  template <bool OneMember, bool TrackLF, bool TrackCR>
  static void ScanSmallSet(const uint8_t* buffer, uint32_t from, uint32_t end, const TEndingSetInfo& info,
                           TRunScan& run);
  // Where the first byte `c` at or after `from` is, when it is before `to`; else some index
  // >= `to` (BufferEnd at most) before which there is none. The answer is kept in `next` (a
  // bound up to which the buffer holds no `c`) until the buffer is refilled.
  uint32_t NextInBuffer(uint8_t c, uint32_t from, uint32_t to, int64_t& next);

  std::unique_ptr<uint8_t[]> FBuffer;
  // The bytes being read: FBuffer, or a memory-stream source's own bytes.
  const uint8_t* FData = nullptr;
  TMemoryStream* FMemorySource;
  uint32_t FBufferSize;
  uint32_t FBufferPos = 0, FBufferEnd = 0;
  int64_t FPosition = 0;
  std::unique_ptr<TEndingSetInfo> FEndingSet;
  // For LF and CR: a buffer index before which (from where reading last looked) there is
  // none, or the index of the next one; -1 when unknown.
  int64_t FNextLF = -1, FNextCR = -1;
};

// ---------------------------------------------------------------------------------------------
// Serialisation of component lists

// Called once per component to be written.
using TSerializationProcessCallback = std::function<void(TComponent* Component)>;
// Calls its argument once per component of the list, in list order.
using TSerializationProcessEnumerate =
    std::function<void(const TSerializationProcessCallback& Callback)>;
// Takes one component read from a design.
using TSerializationProcessAdd = std::function<void(TComponent* Component)>;
// Removes the existing items before reading.
using TSerializationProcessClear = std::function<void()>;

// Through this a serialiser (the component design writer or reader) lets a component write or
// read extra lists of child components.
class TSerializationProcess : public TObject {
  OSTREL_CLASS(TSerializationProcess, TObject)
public:
  // Writing: calls `enumerate` and writes each component it is given under `listName`.
  // Reading: calls `clear`, then `add` with each component read from the list `listName`.
  virtual void ProcessComponentList(const std::string& listName,
                                    const TSerializationProcessEnumerate& enumerate,
                                    const TSerializationProcessAdd& add,
                                    const TSerializationProcessClear& clear) = 0;
  // The same operation, under the name the design writer and reader give it.
  void SerializeList(const std::string& listName, const TSerializationProcessEnumerate& enumerate,
                     const TSerializationProcessAdd& add, const TSerializationProcessClear& clear) {
    ProcessComponentList(listName, enumerate, add, clear);
  }
};

// ---------------------------------------------------------------------------------------------
// The engine's component base

// Sections of the property editor in which a published property is shown.
enum class TPropertySection { psBasic, psLayout };
using TPropertySections = TEnumSet<TPropertySection>;

// Asked for every translatable text property: may change `Value` in place.
using TTranslatePropertyEvent =
    TMethod<void(TComponent* Sender, const std::string& PropertyName, std::string& Value)>;

class TOstrelComponent;

// Steps through a component's non-visual components. Usable in range-for:
//   for (TComponent* c : component->NonVisualComponentsEnumerate()) ...
// The count is asked at every step, so components freed meanwhile are not visited.
struct TNonVisualComponentsEnumerator {
  TOstrelComponent* Owner = nullptr;
  int64_t Index = -1;

  // Advances; false once the index reaches the owner's count.
  bool MoveNext();
  // The non-visual component at the current index.
  TComponent* Current() const;

  struct TSentinel {};
  class TIterator {
  public:
    using value_type = TComponent*;
    using difference_type = std::ptrdiff_t;
    TIterator(TOstrelComponent* owner, int64_t index) : FOwner(owner), FIndex(index) {}
    TComponent* operator*() const;
    TIterator& operator++() { ++FIndex; return *this; }
    bool operator!=(TSentinel) const;
    bool operator==(TSentinel s) const { return !(*this != s); }

  private:
    TOstrelComponent* FOwner;
    int64_t FIndex;
  };
  TIterator begin() const { return TIterator(Owner, Index + 1); }
  TSentinel end() const { return {}; }
};

// The component base of the engine: non-visual child components (a list that does not own
// them and forgets each one when it is freed), serialisation of that list, editor sections of
// published properties, and a display text that follows renames.
class TOstrelComponent : public TComponent {
  OSTREL_CLASS(TOstrelComponent, TComponent)
public:
  explicit TOstrelComponent(TComponent* owner);
  // Frees the list of non-visual components (not the components), then the component.
  ~TOstrelComponent() override;

  // The text a descendant shows (a caption); empty here.
  virtual std::string DisplayText() const { return {}; }
  // Changes the shown text; does nothing here.
  virtual void SetDisplayText(const std::string& value) { (void)value; }
  // DisplayText and SetDisplayText under the names the user-interface code gives them.
  std::string GetInternalText() const { return DisplayText(); }
  void SetInternalText(const std::string& value) { SetDisplayText(value); }
  // Offers each translatable text property to `translate`; nothing here.
  virtual void TranslateProperties(const TTranslatePropertyEvent& translate) { (void)translate; }
  // Hands the list "NonVisualComponents" to `process`: enumerating skips sub-components and
  // transient ones; add appends through AddNonVisualComponent; clear frees, from the last item
  // to the first, every item that is neither. Descendants call this and add their lists.
  virtual void CustomSerialization(TSerializationProcess& process);
  // Editor sections of a published property: psBasic for "Name", none for any other.
  // Descendants extend it and call this for names they do not know.
  virtual TPropertySections PropertySections(const std::string& propertyName) const;

  // Marks the component transient: serialisers skip it.
  void SetTransient();

  // Appends `c` (not null, EInvalidArgument) to the non-visual components. The list does not
  // own it; its owner is whatever component created it.
  void AddNonVisualComponent(TComponent* c);
  // 0 when no non-visual component was ever added.
  int64_t NonVisualComponentsCount() const;
  // Raises ERangeError when none was ever added, EListError when `index` is out of range.
  TComponent* NonVisualComponents(int64_t index) const;
  TNonVisualComponentsEnumerator NonVisualComponentsEnumerate();

  // Loading starts (the loading state is set) / has finished (cleared; the component reacts).
  // The design reader calls them around reading a component (MarkLoading, MarkLoaded).
  void StartLoading() { MarkLoading(this); }
  void FinishLoading() { MarkLoaded(this); }

  // Empty unless the design reader had to give this component another name than the one in
  // the design; then that design's name.
  const std::string& DesignName() const { return FDesignName; }
  void SetDesignName(const std::string& value) { FDesignName = value; }

protected:
  // When the name changes and the display text equals the old name, the display text follows,
  // unless this component or its owner is loading.
  void SetName(const std::string& newName) override;

private:
  std::unique_ptr<TComponentList> FNonVisualComponents;
  std::string FDesignName;
};

// ---------------------------------------------------------------------------------------------
// Object containers

// The class library's object list (owning by default) with RemoveAll.
template <class T = TObject>
class TOstrelObjectList : public TObjectList<T> {
public:
  using TObjectList<T>::TObjectList;

  // Deletes every occurrence of `item` and returns how many there were. An owning list frees
  // the object once, however often it was listed.
  int64_t RemoveAll(const T* item) {
    auto& items = this->FItems;
    int64_t removed = 0;
    for (size_t i = 0; i < items.size();) {
      if (items[i] == item) {
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        ++removed;
      } else {
        ++i;
      }
    }
    if (removed > 0 && this->FOwnsObjects) delete item;
    return removed;
  }
};

// A stack of object pointers; does not own them.
template <class T = TObject>
class TOstrelObjectStack {
public:
  int64_t Count() const { return FList.Count(); }
  bool AtLeast(int64_t n) const { return Count() >= n; }
  int64_t Capacity() const { return FList.Capacity(); }
  // Raises EListError below Count.
  void SetCapacity(int64_t n) { FList.SetCapacity(n); }
  // Returns `item`.
  T* Push(T* item) { FList.Add(item); return item; }
  // The top item, removed; null when empty.
  T* Pop() {
    if (Count() == 0) return nullptr;
    T* item = FList.Last();
    FList.Delete(Count() - 1);
    return item;
  }
  // The top item; null when empty.
  T* Peek() const { return Count() == 0 ? nullptr : FList[Count() - 1]; }

private:
  TList<T*> FList;
};

// A first-in first-out queue of object pointers; does not own them.
template <class T = TObject>
class TOstrelObjectQueue {
public:
  int64_t Count() const { return FList.Count(); }
  bool AtLeast(int64_t n) const { return Count() >= n; }
  int64_t Capacity() const { return FList.Capacity(); }
  // Raises EListError below Count.
  void SetCapacity(int64_t n) { FList.SetCapacity(n); }
  // Appends `item`; returns it.
  T* Push(T* item) { FList.Add(item); return item; }
  // The oldest item, removed; null when empty.
  T* Pop() {
    if (Count() == 0) return nullptr;
    T* item = FList[0];
    FList.Delete(0);
    return item;
  }
  // The oldest item; null when empty.
  T* Peek() const { return Count() == 0 ? nullptr : FList[0]; }

private:
  TList<T*> FList;
};

// ---------------------------------------------------------------------------------------------
// Callback lists

// A list of notify callbacks, removed by value (Remove deletes the first equal entry).
// Callbacks may add or remove entries while the list runs; see the Execute* contracts.
class TNotifyEventList : public TList<TNotifyEvent> {
public:
  // Appends every entry of `other`.
  void AddRange(const TNotifyEventList& other);
  // Calls the entries present at the start, in order: entry I is called when I is still below
  // the current Count and it is assigned. Entries added meanwhile are not called; a removal may
  // skip the entry that moves into the current index.
  void ExecuteAll(TObject* sender);
  void ExecuteForward(TObject* sender) { ExecuteAll(sender); }
  // From the last entry to the first; removing the current entry or later ones is safe.
  void ExecuteBackward(TObject* sender);
};

// ---------------------------------------------------------------------------------------------
// Free-notification observer

class TFreeNotificationObserver;
using TFreeNotificationEvent = TMethod<void(TFreeNotificationObserver* Sender)>;

// Watches one component: when it is freed, OnFreeNotification is called and Observed becomes
// null (even with no event), so Observed never refers to a freed component.
class TFreeNotificationObserver : public TComponent {
  OSTREL_CLASS(TFreeNotificationObserver, TComponent)
public:
  explicit TFreeNotificationObserver(TComponent* owner);
  ~TFreeNotificationObserver() override;

  TComponent* Observed() const { return FObserved; }
  // Moves the free notification from the old observed component to `c` (null allowed).
  void SetObserved(TComponent* c);
  // Called with this observer when Observed is freed (before Observed becomes null).
  TFreeNotificationEvent OnFreeNotification;

protected:
  void Notification(TComponent* c, TOperation operation) override;

private:
  TComponent* FObserved = nullptr;
};

// ---------------------------------------------------------------------------------------------
// String list

// The class library's string list, case-sensitive from construction.
class TStringListCaseSens : public TStringList {
  OSTREL_CLASS(TStringListCaseSens, TStringList)
public:
  TStringListCaseSens() { SetCaseSensitive(true); }
};

// ---------------------------------------------------------------------------------------------
// Stack texts

// The caller's call stack, one line per frame ("  $ADDRESS  module(routine+offset)", routine
// names demangled where known), omitting `skipFrames` further frames above the caller.
std::string StackTraceText(int skipFrames = 0);
// For the exception being handled (inside a catch block): a line naming its class and message,
// then the stack of the handling code. The frames between the throw and the handler are
// already unwound when a C++ handler runs, so the text cannot show them. Empty when no
// exception is being handled.
std::string ExceptionBackTraceText();

// ---------------------------------------------------------------------------------------------
// Module state

// Registers the published properties of this module's classes ("Name" of TOstrelComponent).
// Safe to call again.
void RegisterOstrelClassUtilsProperties();
// Creates the standard streams and registers the properties.
void InitializeOstrelClassUtils();
// Frees the standard streams (a later use creates them again).
void FinalizeOstrelClassUtils();

}  // namespace ostrel
