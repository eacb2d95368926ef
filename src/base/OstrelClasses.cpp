/*
 * Implements the object library's runtime support: per-class property tables, byte streams over
 * memory, file descriptors, mapped files and strings, a string list, and components that own each
 * other. Streams share one contract: Read and Write may move fewer bytes than asked, while
 * ReadBuffer and WriteBuffer loop until the whole count is done or throw. Mapped files add a
 * process-wide SIGBUS handler that marks a mapping as damaged, and the reading code then turns
 * that mark into an exception. Components keep two-way links, so destroying either end tells the
 * other to drop its pointer; TComponentList builds on those links to forget destroyed members.
 */
#include "base/OstrelClasses.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Property tables

namespace {

// The component's own row, "Name" (a string, always written by design files).
TPropertyInfo ComponentNameProperty() {
  // Get and Set cast without a check, which holds because the row is registered for TComponent and
  // so is found only through that class and its descendants.
  TPropertyInfo name;
  name.Name = "Name";
  name.Kind = TPropertyKind::pkString;
  name.Get = [](const TObject& o) -> TPropertyValue {
    return static_cast<const TComponent&>(o).Name();
  };
  name.Set = [](TObject& o, const TPropertyValue& v) {
    const std::string* s = std::get_if<std::string>(&v);
    if (!s) throw EConvertError("The property \"Name\" takes a string");
    static_cast<TComponent&>(o).SetNameProperty(*s);
  };
  return name;
}

// The tables are built on the first call, so code that registers properties during static
// initialization finds them ready whatever the order of the translation units. Std::map keeps
// references to its elements valid when others are inserted, so a reference to one class's rows
// survives the registration of another class.
std::map<const TClassInfo*, std::vector<TPropertyInfo>>& PropertyTables() {
  static std::map<const TClassInfo*, std::vector<TPropertyInfo>> tables = [] {
    std::map<const TClassInfo*, std::vector<TPropertyInfo>> t;
    t[&TComponent::StaticClass()].push_back(ComponentNameProperty());
    return t;
  }();
  return tables;
}

}  // namespace

void detail::RaisePropertyValueError(const std::string& name) {
  throw EConvertError("Invalid value for the property \"" + name + "\"");
}

// Even a plain lookup creates an empty table for a class that has none, so callers can walk any
// class without testing for a missing entry.
std::vector<TPropertyInfo>& TClassInfo::OwnProperties() const { return PropertyTables()[this]; }

// Decides in three steps: a Stored callback has the last word; without a default or a getter the
// property counts as stored; otherwise it is stored when its value differs from Default. With
// Default 0, a current value of 0 gives false and 5 gives true.
bool TPropertyInfo::IsStored(const TObject& o) const {
  if (Stored) return Stored(o);
  if (!HasDefault || !Get) return true;
  return !(Get(o) == Default);
}

// A row with the same name is replaced in its place, so the order of the table stays as it was and
// a name occurs once per class. Adding a new row may reallocate the vector, which invalidates row
// pointers that AllProperties or FindProperty returned earlier for this class.
void RegisterProperty(const TClassInfo& cls, TPropertyInfo info) {
  auto& table = cls.OwnProperties();
  for (auto& row : table)
    if (row.Name == info.Name) {
      row = std::move(info);
      return;
    }
  table.push_back(std::move(info));
}

// The chain is collected from the class up to the root and then walked backwards, so ancestors'
// rows come first. If the ancestor has A and B and the descendant has B and C, the result is A,
// the descendant's B, C. The pointers refer to the rows in the tables themselves.
std::vector<const TPropertyInfo*> AllProperties(const TClassInfo& cls) {
  std::vector<const TClassInfo*> chain;
  for (const TClassInfo* c = &cls; c; c = c->Parent) chain.push_back(c);
  std::vector<const TPropertyInfo*> result;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const auto& row : (*it)->OwnProperties()) {
      // A descendant's row of the same name replaces the ancestor's in place.
      auto same = std::find_if(result.begin(), result.end(),
                               [&](const TPropertyInfo* p) { return p->Name == row.Name; });
      if (same != result.end()) *same = &row;
      else result.push_back(&row);
    }
  return result;
}

// Searches from the class upwards, so the nearest declaration wins, in agreement with the
// replacement done in AllProperties. Names are compared exactly, letter case included.
const TPropertyInfo* FindProperty(const TClassInfo& cls, std::string_view name) {
  for (const TClassInfo* c = &cls; c; c = c->Parent)
    for (const auto& row : c->OwnProperties())
      if (row.Name == name) return &row;
  return nullptr;
}

std::vector<const TPropertyInfo*> AllPropertiesSorted(const TClassInfo& cls) {
  std::vector<const TPropertyInfo*> result = AllProperties(cls);
  // std::string compares as unsigned bytes, a prefix first.
  std::sort(result.begin(), result.end(),
            [](const TPropertyInfo* a, const TPropertyInfo* b) { return a->Name < b->Name; });
  return result;
}

// Gives a class its own copy of an inherited row that differs in the default, leaving the ancestor
// and its other descendants untouched. The search begins at the parent, so a row that the class
// already has is not the source of the copy but is overwritten by it.
void RedeclarePropertyDefault(const TClassInfo& cls, std::string_view name, TPropertyValue def) {
  const TPropertyInfo* inherited = cls.Parent ? FindProperty(*cls.Parent, name) : nullptr;
  if (!inherited)
    throw EInvalidArgument(Format("No ancestor of %s publishes the property \"%s\"", cls.Name, name));
  // A copy, not a reference: the ancestor's row must keep its own default.
  TPropertyInfo row = *inherited;
  row.HasDefault = true;
  row.Default = std::move(def);
  RegisterProperty(cls, std::move(row));
}

// ---------------------------------------------------------------------------------------------
// TStream

int64_t TStream::GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }

// Finds the size by seeking to the end, then goes back to the saved position, so the caller sees
// no movement. It needs a stream that can seek.
int64_t TStream::GetSize() {
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {}

// Either fills the whole buffer or throws EReadError. On a throw the stream has already moved past
// the bytes that did arrive, and they are in the buffer. A count of zero or less does nothing.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count <= 0) return;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // Some streams (pipes, descriptors) deliver in pieces: keep reading until none comes.
  while (done < count) {
    int64_t n = Read(p + done, count - done);
    if (n <= 0) throw EReadError();
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count <= 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t n = Write(p + done, count - done);
    if (n <= 0) throw EWriteError();
    done += n;
  }
}

// A count of 0 means the whole source from its beginning, whatever its position was; a positive
// count copies from the current position. The data goes through blocks of at most 65536 bytes:
// 150000 bytes take 65536, 65536 and 18928. If the source ends early, ReadBuffer throws and the
// blocks already written stay in this stream.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t bufferSize = 1 << 16;
  // The extra byte keeps the buffer from being empty when the source has no data.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, bufferSize)) + 1);
  int64_t done = 0;
  while (done < count) {
    int64_t n = std::min(count - done, bufferSize);
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    done += n;
  }
  return done;
}

// ---------------------------------------------------------------------------------------------
// TMemoryStream

TMemoryStream::~TMemoryStream() { FreeMemory(); }

// Gives the block back the way it came: through the release callback for adopted memory, by free()
// for the stream's own. Size and capacity are left as they are, so a caller must set them or
// install a new block.
void TMemoryStream::FreeMemory() {
  if (FRelease) {
    const TReleaseMemory release = FRelease;
    // Cleared before the call, so the block is released once and later blocks are treated as the
    // stream's own.
    FRelease = nullptr;
    release(*this, FMemory, FCapacity);
  } else {
    std::free(FMemory);
  }
  FMemory = nullptr;
}

// Takes over a block that the stream did not allocate, with the position at the start. The release
// callback later receives this size as its capacity argument and must undo whatever produced the
// block.
void TMemoryStream::AdoptMemory(uint8_t* memory, int64_t size, TReleaseMemory release) {
  FreeMemory();
  FMemory = memory;
  FSize = FCapacity = size;
  FPosition = 0;
  FRelease = release;
}

// Grows by at least half of the present capacity, so that many small writes do not each
// reallocate, and rounds up to a multiple of 4096. From 4096, a request for 4097 gives max(4097,
// 6144) = 6144, rounded to 8192. It never shrinks, and on failure the old block stays in use.
void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= FCapacity) return;
  int64_t newCapacity = std::max<int64_t>(capacity, FCapacity + FCapacity / 2);
  newCapacity = (newCapacity + 4095) & ~int64_t(4095);
  if (FRelease) {
    // Adopted memory cannot grow: the bytes move into a block of the stream's own.
    void* p = std::malloc(static_cast<size_t>(newCapacity));
    if (!p) throw EStreamError("Out of memory while expanding memory stream");
    // The copy must come before FreeMemory, which unmaps or releases the source. Just FSize bytes
    // hold data, so no more are moved.
    std::memcpy(p, FMemory, static_cast<size_t>(FSize));
    FreeMemory();
    FMemory = static_cast<uint8_t*>(p);
    FCapacity = newCapacity;
    return;
  }
  void* p = std::realloc(FMemory, static_cast<size_t>(newCapacity));
  if (!p) throw EStreamError("Out of memory while expanding memory stream");
  FMemory = static_cast<uint8_t*>(p);
  FCapacity = newCapacity;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // The position may lie past the end after a Seek. The gap is then filled with zeros: with size
  // 10 and position 15, writing 3 bytes clears bytes 10 to 14 and makes the size 18.
  int64_t end = FPosition + count;
  if (end > FCapacity) Reserve(end);
  if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
  std::memcpy(FMemory + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  if (end > FSize) FSize = end;
  return count;
}

// Clamps at the start but not at the end: with size 10, an offset of 5 from the end gives position
// 15. Reading there returns 0 and writing fills the gap. TStringStream clamps at both ends
// instead.
int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPosition : FSize;
  int64_t p = base + offset;
  if (p < 0) p = 0;
  FPosition = p;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  Reserve(newSize);
  // Bytes past FSize can be fresh from the allocator or left over from before the stream was made
  // shorter, so growing clears them.
  if (newSize > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(newSize - FSize));
  FSize = newSize;
  if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Clear() {
  FreeMemory();
  // The capacity is reset after FreeMemory because the release callback needs it as the length of
  // the block.
  FSize = FCapacity = FPosition = 0;
}

// Replaces the contents with the whole source, read from its beginning, and leaves this stream at
// position 0. A block that is already large enough is used again.
void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  int64_t size = source.Size();
  SetSize(size);
  if (size > 0) source.ReadBuffer(FMemory, size);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead);
  LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& dest) {
  dest.WriteBuffer(FMemory, FSize);
  // WriteBuffer takes the bytes straight from memory and so goes past the check in Read. Damage
  // that shows up while they are copied is reported here, after the destination has received them.
  CheckStreamIntact(*this);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

// ---------------------------------------------------------------------------------------------
// TMappedFileStream and the SIGBUS guard

namespace {

// The guard's record of one mapping. The signal handler only reads Begin and End and sets
// Damaged: plain atomics, no lock. A record is taken by its owner (Taken), filled (End, then
// Begin), and emptied in the reverse order.
struct TGuardedMapping {
  std::atomic<bool> Taken{false};
  std::atomic<uintptr_t> Begin{0};  // 0 while the record is not in use
  std::atomic<uintptr_t> End{0};
  std::atomic<bool> Damaged{false};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

constexpr int GuardedMappingsCount = 128;
// A fixed static array, because a signal handler can neither allocate nor lock. When all 128
// records are taken, Map returns null.
TGuardedMapping GuardedMappings[GuardedMappingsCount];
// Set before the handler is installed, never changed afterwards.
struct sigaction PreviousBusAction;
uintptr_t PageSize = 4096;

// SIGBUS codes of a fault at si_addr: returning runs the faulting instruction again.
bool IsSynchronousFault(const siginfo_t* info) {
  return info->si_code == BUS_ADRALN || info->si_code == BUS_ADRERR || info->si_code == BUS_OBJERR
#ifdef BUS_MCEERR_AR
         || info->si_code == BUS_MCEERR_AR
#endif
      ;
}

// What would have happened without the guard. Async-signal-safe.
void PassOnBusSignal(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = PreviousBusAction;
  const bool fault = IsSynchronousFault(info);
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) {
      // The earlier handler is called directly, so the kernel does not apply its signal mask; it
      // is added by hand for the call and the mask in force before is put back.
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, &previous.sa_mask, &mask);
      previous.sa_sigaction(signal, info, context);
      pthread_sigmask(SIG_SETMASK, &mask, nullptr);
      return;
    }
  } else if (previous.sa_handler == SIG_IGN) {
    // A signal sent by someone stays ignored; a fault cannot be ignored (the kernel ends the
    // process), so it takes the default action below.
    if (!fault) return;
  } else if (previous.sa_handler != SIG_DFL) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, &previous.sa_mask, &mask);
    previous.sa_handler(signal);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    return;
  }
  // The default action: restored, it ends the process when the fault repeats on return, or
  // when the signal raised again here is delivered (it is blocked until the handler returns).
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  if (!fault) raise(signal);
}

// A page of a guarded mapping that the file no longer backs becomes a private page of zeros,
// and the mapping is marked damaged; anything else is passed on. Async-signal-safe: atomics
// and system calls only (mmap by the raw system call, past any interposed wrapper).
void BusHandler(int signal, siginfo_t* info, void* context) {
  // The interrupted code may be between a system call and its look at errno, so the handler's own
  // calls must not change it.
  const int savedErrno = errno;
  if (info && IsSynchronousFault(info)) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (TGuardedMapping& m : GuardedMappings) {
      const uintptr_t begin = m.Begin.load(std::memory_order_acquire);
      // Begin is read before End, the reverse of the order in which GuardMapping writes them, so a
      // nonzero Begin comes with its End. A record being emptied shows either Begin 0 or End 0,
      // and both make the test skip it.
      if (begin == 0 || address < begin || address >= m.End.load(std::memory_order_acquire)) continue;
      // Rounds down to the start of the page, for the page size is a power of two: with 4096-byte
      // pages, 0x7123 becomes 0x7000. The rest of the mapping keeps its contents.
      const uintptr_t page = address & ~(PageSize - 1);
      const long mapped = syscall(SYS_mmap, long(page), long(PageSize), long(PROT_READ | PROT_WRITE),
                                  long(MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED), long(-1), long(0));
      if (mapped == long(page)) {
        m.Damaged.store(true, std::memory_order_release);
        errno = savedErrno;
        return;
      }
      // The address belongs to this mapping but the page could not be replaced, so no other record
      // can help and the signal goes on to the earlier action.
      break;
    }
  }
  errno = savedErrno;
  PassOnBusSignal(signal, info, context);
}

// Installs the guard once per process, after (so in front of) whatever handler is there,
// sanitizers' included; true when it is in place.
bool BusGuardInstalled() {
  // The language runs this initializer once, even when several threads arrive together, and later
  // calls return the stored answer.
  static const bool installed = [] {
    const long size = sysconf(_SC_PAGESIZE);
    if (size > 0) PageSize = uintptr_t(size);
    // Read before the new action is installed, because BusHandler may need it from the first
    // signal on.
    if (sigaction(SIGBUS, nullptr, &PreviousBusAction) != 0) return false;
    struct sigaction action {};
    action.sa_sigaction = &BusHandler;
    // SA_SIGINFO supplies the fault address, SA_ONSTACK uses the thread's alternate stack if it
    // has one, and SA_RESTART lets interrupted system calls that support it continue.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, nullptr) != 0) return false;
    // A runtime that keeps SIGBUS to itself (a sanitizer's exclusive mode) accepts the call
    // and changes nothing.
    struct sigaction now {};
    return sigaction(SIGBUS, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == &BusHandler;
  }();
  return installed;
}

// The record of a new mapping of `size` bytes at `memory`, or -1 when all are taken.
int GuardMapping(const void* memory, size_t size) {
  for (int i = 0; i < GuardedMappingsCount; ++i) {
    TGuardedMapping& m = GuardedMappings[i];
    bool free = false;
    // Claiming the record by compare-and-exchange lets threads map files at the same time without
    // a lock. The acquire pairs with the release in ReleaseGuardedMapping, so the new owner sees
    // the record as its last owner left it.
    if (!m.Taken.compare_exchange_strong(free, true, std::memory_order_acquire)) continue;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(memory);
    m.Damaged.store(false, std::memory_order_relaxed);
    // The end is rounded up to a whole page because the mapping covers whole pages. With 4096-byte
    // pages, 5000 bytes are guarded as 8192.
    m.End.store(begin + ((size + PageSize - 1) & ~(PageSize - 1)), std::memory_order_relaxed);
    // Stored last and with release order: from this moment the handler may use the record, so End
    // and Damaged must already be right.
    m.Begin.store(begin, std::memory_order_release);
    return i;
  }
  return -1;
}

// Frees the record (before the memory is unmapped); returns whether it saw damage.
bool ReleaseGuardedMapping(int slot) {
  TGuardedMapping& m = GuardedMappings[slot];
  m.Begin.store(0, std::memory_order_release);
  m.End.store(0, std::memory_order_relaxed);
  const bool damaged = m.Damaged.load(std::memory_order_acquire);
  m.Taken.store(false, std::memory_order_release);
  return damaged;
}

}  // namespace

// Returns null, without throwing, when the file cannot be mapped under guard: it is not a regular
// file, it is empty (a mapping of length 0 is not possible), the handler is not in place, or no
// record is left. The handle is not closed here, and the mapping does not need it to stay open.
std::unique_ptr<TMappedFileStream> TMappedFileStream::Map(int handle, std::string fileName) {
  struct stat info;
  if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return nullptr;
  if (static_cast<uint64_t>(info.st_size) > std::numeric_limits<size_t>::max()) return nullptr;
  if (!BusGuardInstalled()) return nullptr;
  const size_t size = static_cast<size_t>(info.st_size);
  // Private and writable: the stream's bytes may be changed like any memory stream's, and the
  // kernel copies just the pages written.
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, handle, 0);
  if (p == MAP_FAILED) return nullptr;
  // The record is taken before the stream exists, so no byte of the mapping is read through the
  // stream without the guard.
  const int slot = GuardMapping(p, size);
  if (slot < 0) {
    ::munmap(p, size);
    return nullptr;
  }
  // Whoever maps a file here reads it whole: reading ahead of a file not yet cached starts now.
  ::madvise(p, size, MADV_WILLNEED);
  std::unique_ptr<TMappedFileStream> stream(new TMappedFileStream());
  stream->FFileName = std::move(fileName);
  stream->FGuardSlot = slot;
  stream->AdoptMemory(static_cast<uint8_t*>(p), static_cast<int64_t>(size), &TMappedFileStream::Unmap);
  return stream;
}

// Lets the kernel drop the pages that lie wholly before `position`, which keeps memory use low
// while a large file is read in order. Position 10000 with 4096-byte pages releases the first 8192
// bytes. Bytes changed in those pages are lost, and a later access loads them from the file again.
// Once the data has moved to ordinary memory the slot is -1 and nothing happens.
void TMappedFileStream::ReleaseMappedBefore(int64_t position) {
  if (FGuardSlot < 0 || position <= 0) return;
  const int64_t page = sysconf(_SC_PAGESIZE);
  const int64_t end = std::min(position, Size()) / page * page;
  if (end > 0) ::madvise(Memory(), static_cast<size_t>(end), MADV_DONTNEED);
}

// The release callback that Map installs. The record disappears here, so its damage mark is first
// saved in FDamaged; that matters when Reserve moves the bytes to ordinary memory and the stream
// lives on with data copied from a damaged mapping.
void TMappedFileStream::Unmap(TMemoryStream& stream, uint8_t* memory, int64_t size) {
  auto& self = static_cast<TMappedFileStream&>(stream);
  if (self.FGuardSlot >= 0) {
    if (ReleaseGuardedMapping(self.FGuardSlot)) self.FDamaged = true;
    self.FGuardSlot = -1;
  }
  ::munmap(memory, static_cast<size_t>(size));
}

// Clear must run here and not be left to the base destructor: Unmap casts the stream to
// TMappedFileStream and uses its fields, which are gone once this destructor has ended. The base
// destructor then finds no callback and a null block.
TMappedFileStream::~TMappedFileStream() { Clear(); }

// While the mapping is live the mark is in its guard record; after Unmap it is in FDamaged.
bool TMappedFileStream::Damaged() const {
  return FDamaged || (FGuardSlot >= 0 && GuardedMappings[FGuardSlot].Damaged.load(std::memory_order_acquire));
}

void TMappedFileStream::CheckIntact() const {
  if (Damaged()) throw EReadError(Format("File \"%s\" changed while it was being read", FFileName));
}

int64_t TMappedFileStream::Read(void* buffer, int64_t count) {
  const int64_t n = TMemoryStream::Read(buffer, count);
  // Checked after the copy, because it is the copy that touches the pages and may raise the fault.
  // Zeros that stand in for lost pages may be in the buffer by then, but the caller gets
  // EReadError instead of a count.
  CheckIntact();
  return n;
}

// For code that uses a stream's memory directly instead of calling Read. Streams of other kinds
// pass without a check.
void CheckStreamIntact(const TStream& stream) {
  if (const auto* mapped = dynamic_cast<const TMappedFileStream*>(&stream)) mapped->CheckIntact();
}

// ---------------------------------------------------------------------------------------------
// THandleStream, TFileStream

int64_t THandleStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  while (true) {
    ssize_t n = ::read(FHandle, buffer, static_cast<size_t>(count));
    // A signal that arrives before any data is no error, so the call is repeated. Other errors
    // come back as 0, just like the end of the data; ReadBuffer turns either into EReadError.
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : n;
  }
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  while (true) {
    ssize_t n = ::write(FHandle, buffer, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : n;
  }
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (r < 0) throw EStreamError("Stream seek error: " + SysErrorMessage(errno));
  return r;
}

void THandleStream::SetSize(int64_t newSize) {
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
    throw EStreamError("Stream set size error: " + SysErrorMessage(errno));
  // Truncating a file does not move its descriptor, so a position past the new end is brought back
  // to it.
  if (Position() > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

namespace {

// Why a file of this mode is not read: what it is instead of a regular file.
std::string NotRegularFileReason(mode_t mode) {
  const char* kind = S_ISFIFO(mode)  ? "a FIFO (named pipe)"
                     : S_ISCHR(mode) ? "a character device"
                     : S_ISBLK(mode) ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "of an unknown kind";
  return Format("Not a regular file: it is %s", kind);
}

// Returns an open descriptor that the caller must close, or throws; every failure after open()
// closes the descriptor first. The whole mode is compared with fmCreate before its low two bits
// are taken as the access.
int OpenFileHandle(const std::string& fileName, unsigned mode) {
  if (mode == fmCreate) {
    int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
      throw EFCreateError(Format("Cannot create file \"%s\". %s", fileName, SysErrorMessage(errno)));
    return fd;
  }
  const unsigned access = mode & 3;
  const bool readOnly = access != fmOpenWrite && access != fmOpenReadWrite;
  int flags = access == fmOpenWrite ? O_WRONLY : access == fmOpenReadWrite ? O_RDWR : O_RDONLY;
  // Reading opens without blocking (a FIFO without a writer would block open() for good) and
  // takes regular files only; a terminal never becomes the controlling one.
  if (readOnly) flags |= O_NONBLOCK | O_NOCTTY;
  int fd = ::open(fileName.c_str(), flags | O_CLOEXEC);
  struct stat st;
  if (fd < 0) {
    // Saved at once, since the stat() call below may overwrite errno.
    const int error = errno;
    // A socket cannot be opened at all: it is named as what it is.
    if (error == ENXIO && stat(fileName.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName, NotRegularFileReason(st.st_mode)));
    throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName, SysErrorMessage(error)));
  }
  // Opening a directory for reading succeeds on POSIX systems, so it is refused here, with the
  // message that opening it for writing would give.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName, SysErrorMessage(EISDIR)));
  }
  if (readOnly) {
    const int error = fstat(fd, &st) != 0 ? errno : 0;
    if (error != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName,
                               error != 0 ? SysErrorMessage(error) : NotRegularFileReason(st.st_mode)));
    }
    // Reads of a regular file block as usual.
    const int status = fcntl(fd, F_GETFL);
    // O_NONBLOCK served the open() alone. The other status flags are read first and kept.
    if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
      const int failure = errno;
      ::close(fd);
      throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName, SysErrorMessage(failure)));
    }
  }
  return fd;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, unsigned mode)
    : THandleStream(OpenFileHandle(fileName, mode)), FFileName(fileName) {}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// ---------------------------------------------------------------------------------------------
// TStringStream

int64_t TStringStream::Read(void* buffer, int64_t count) {
  int64_t size = static_cast<int64_t>(FData.size());
  if (count <= 0 || FPosition >= size) return 0;
  int64_t n = std::min(count, size - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

// Overwrites from the current position and lengthens the string when the data runs past its end:
// "abcdef" at position 4 with "XYZ" becomes "abcdXYZ". Seek and SetSize keep the position within
// the string, so no gap can arise.
int64_t TStringStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  size_t end = static_cast<size_t>(FPosition + count);
  if (end > FData.size()) FData.resize(end);
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t size = static_cast<int64_t>(FData.size());
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPosition : size;
  FPosition = std::clamp<int64_t>(base + offset, 0, size);
  return FPosition;
}

void TStringStream::SetSize(int64_t newSize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
  if (FPosition > newSize) FPosition = std::max<int64_t>(newSize, 0);
}

// The count is cut to what is left before the string is allocated, so a huge count costs nothing
// and a negative one gives an empty string.
std::string TStringStream::ReadString(int64_t count) {
  std::string r(static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(count, Size() - FPosition))), '\0');
  r.resize(static_cast<size_t>(Read(r.data(), static_cast<int64_t>(r.size()))));
  return r;
}

// ---------------------------------------------------------------------------------------------
// TStringList

TStringList::~TStringList() {
  if (FOwnsObjects)
    for (auto& item : FItems) delete item.O;
}

// The one comparison behind sorting, searching and name lookup. Because Sort and Find both use it,
// a sorted list has to be sorted again whenever its outcome changes, as SetCaseSensitive does.
int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  if (FCaseSensitive) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  return CompareText(a, b);
}

const std::string& TStringList::operator[](int64_t i) const {
  Check(i);
  return FItems[static_cast<size_t>(i)].S;
}

void TStringList::SetStrings(int64_t i, const std::string& s) {
  Check(i);
  if (FSorted) throw EListError("Operation not allowed on sorted list");
  FItems[static_cast<size_t>(i)].S = s;
}

TObject* TStringList::Objects(int64_t i) const {
  Check(i);
  return FItems[static_cast<size_t>(i)].O;
}

// An owning list deletes the object it replaces. Setting the same pointer again is harmless,
// because the test keeps the object alive.
void TStringList::SetObjects(int64_t i, TObject* o) {
  Check(i);
  TObject*& slot = FItems[static_cast<size_t>(i)].O;
  if (FOwnsObjects && slot != o) delete slot;
  slot = o;
}

int64_t TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

int64_t TStringList::AddObject(const std::string& s, TObject* o) {
  if (!FSorted) {
    FItems.push_back({s, o});
    return Count() - 1;
  }
  int64_t index;
  // Find also yields the place for a new string. With dupIgnore the existing index is returned and
  // `o` is not stored, so it remains the caller's; with dupAccept the new item goes in front of
  // its equals.
  if (Find(s, index)) {
    if (FDuplicates == TDuplicates::dupIgnore) return index;
    if (FDuplicates == TDuplicates::dupError) throw EListError("String list does not allow duplicates");
  }
  FItems.insert(FItems.begin() + index, TItem{s, o});
  return index;
}

// Copies the object pointers too, so both lists refer to the same objects and no more than one of
// them may own them.
void TStringList::AddStrings(const TStringList& other) {
  for (const auto& item : other.FItems) AddObject(item.S, item.O);
}

void TStringList::AddStrings(const std::vector<std::string>& other) {
  for (const auto& s : other) Add(s);
}

void TStringList::Insert(int64_t i, const std::string& s) { InsertObject(i, s, nullptr); }

void TStringList::InsertObject(int64_t i, const std::string& s, TObject* o) {
  if (FSorted) throw EListError("Operation not allowed on sorted list");
  if (i < 0 || i > Count()) RaiseListIndexError(i);
  FItems.insert(FItems.begin() + i, TItem{s, o});
}

void TStringList::Delete(int64_t i) {
  Check(i);
  TObject* o = FItems[static_cast<size_t>(i)].O;
  // The item leaves the list before its object is deleted, so a destructor that looks at the list
  // does not meet a dying object. Clear gets the same effect by swapping the items out first.
  FItems.erase(FItems.begin() + i);
  if (FOwnsObjects) delete o;
}

void TStringList::Clear() {
  std::vector<TItem> items;
  items.swap(FItems);
  if (FOwnsObjects)
    for (auto& item : items) delete item.O;
}

void TStringList::Exchange(int64_t a, int64_t b) {
  Check(a);
  Check(b);
  std::swap(FItems[static_cast<size_t>(a)], FItems[static_cast<size_t>(b)]);
}

// `to` is the index the item has afterwards, counted with the item already taken out: moving 0 to
// 2 in a, b, c, d gives b, c, a, d.
void TStringList::Move(int64_t from, int64_t to) {
  if (from == to) return;
  Check(from);
  Check(to);
  TItem item = FItems[static_cast<size_t>(from)];
  FItems.erase(FItems.begin() + from);
  FItems.insert(FItems.begin() + to, item);
}

// Copies strings and object pointers, but not settings such as sorting or delimiters.
void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  Clear();
  FItems = other.FItems;
  if (FOwnsObjects)
    for (auto& item : FItems) item.O = nullptr;  // never free objects this list did not get
}

bool TStringList::Equals(const TStringList& other) const {
  if (Count() != other.Count()) return false;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].S != other.FItems[i].S) return false;
  return true;
}

int64_t TStringList::IndexOf(std::string_view s) const {
  if (FSorted) {
    int64_t index;
    return Find(s, index) ? index : -1;
  }
  for (size_t i = 0; i < FItems.size(); ++i)
    if (CompareStrings(FItems[i].S, s) == 0) return static_cast<int64_t>(i);
  return -1;
}

int64_t TStringList::IndexOfObject(const TObject* o) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].O == o) return static_cast<int64_t>(i);
  return -1;
}

// For a sorted list, a binary search that also sets `index` when nothing is found: to the place
// where the string belongs. In b, d, f, searching for e gives false and index 2. For an unsorted
// list `index` is -1 when the string is missing.
bool TStringList::Find(std::string_view s, int64_t& index) const {
  if (!FSorted) {
    index = IndexOf(s);
    return index >= 0;
  }
  int64_t lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int64_t mid = (lo + hi) / 2;
    int c = CompareStrings(FItems[static_cast<size_t>(mid)].S, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Without accepted duplicates one hit is enough: hi is already mid - 1, so lo = mid ends
        // the loop with the index on the match. With dupAccept the search goes on to the left and
        // ends at the first of the equal strings.
        if (FDuplicates != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

// A stable sort, so strings that compare equal keep their relative order.
void TStringList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [&](const TItem& a, const TItem& b) { return CompareStrings(a.S, b.S) < 0; });
}

void TStringList::SetSorted(bool v) {
  if (v && !FSorted) Sort();
  FSorted = v;
}

void TStringList::SetCaseSensitive(bool v) {
  if (v == FCaseSensitive) return;
  // The new setting must be in force before Sort, which reads it through CompareStrings.
  FCaseSensitive = v;
  if (FSorted) Sort();
}

std::string TStringList::Text() const {
  std::string r;
  for (const auto& item : FItems) {
    r += item.S;
    r += FLineBreak;
  }
  return r;
}

// Splits at LF, CR or CR LF, the last counting as one break. A break ends a line and does not
// start another, so "a\r\nb\n" gives a and b, while "a\n\nb" gives a, an empty string and b. That
// matches Text, which writes a break after the last string as well.
void TStringList::SetText(std::string_view text) {
  Clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != '\n' && text[j] != '\r') ++j;
    Add(std::string(text.substr(i, j - i)));
    if (j < text.size() && text[j] == '\r') {
      ++j;
      if (j < text.size() && text[j] == '\n') ++j;
    } else if (j < text.size()) {
      ++j;
    }
    i = j;
  }
}

// The first separator divides the string: with '=' as separator, "a=b=c" has the name "a" and, in
// ValueFromIndex, the value "b=c". A string without a separator has neither.
std::string TStringList::Names(int64_t i) const {
  const std::string& s = (*this)[i];
  size_t p = s.find(FNameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int64_t i) const {
  const std::string& s = (*this)[i];
  size_t p = s.find(FNameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

int64_t TStringList::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    const std::string& s = FItems[i].S;
    size_t p = s.find(FNameValueSeparator);
    if (p != std::string::npos && CompareStrings(std::string_view(s).substr(0, p), name) == 0)
      return static_cast<int64_t>(i);
  }
  return -1;
}

// An empty result can mean a missing name as well as an empty value; IndexOfName tells them apart.
std::string TStringList::Values(std::string_view name) const {
  int64_t i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

// An empty value removes the item, and removing a name that is not there does nothing. Otherwise
// the first item with that name is rewritten in its place, keeping its object, or a new one is
// added.
void TStringList::SetValue(std::string_view name, std::string_view value) {
  int64_t i = IndexOfName(name);
  std::string item = std::string(name) + FNameValueSeparator + std::string(value);
  if (value.empty()) {
    if (i >= 0) Delete(i);
  } else if (i >= 0) {
    FItems[static_cast<size_t>(i)].S = item;
  } else {
    Add(item);
  }
}

std::string TStringList::DelimitedText() const {
  std::string r;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) r += FDelimiter;
    const std::string& s = FItems[i].S;
    // A single empty string has to be written as a pair of quotes; without them the text would be
    // empty, which SetDelimitedText reads as no items at all.
    bool quote = s.empty() && FItems.size() == 1;
    for (char c : s)
      if (c == FDelimiter || c == FQuoteChar || (!FStrictDelimiter && static_cast<unsigned char>(c) <= ' '))
        quote = true;
    r += quote ? QuotedStr(s, FQuoteChar) : s;
  }
  return r;
}

// The reverse of DelimitedText. With a comma as delimiter, "a b,c" gives "a b" and "c" when
// FStrictDelimiter is set, but a, b and c when it is not, since blanks and control characters then
// separate items too. Two delimiters in a row give an empty item between them.
void TStringList::SetDelimitedText(std::string_view text) {
  Clear();
  size_t i = 0;
  const size_t n = text.size();
  auto isSeparator = [&](char c) {
    return c == FDelimiter || (!FStrictDelimiter && static_cast<unsigned char>(c) <= ' ');
  };
  if (!FStrictDelimiter)
    while (i < n && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  while (i < n) {
    std::string item;
    if (text[i] == FQuoteChar) {
      ++i;
      while (i < n) {
        if (text[i] == FQuoteChar) {
          // A doubled quote inside a quoted item stands for one quote character; a single one ends
          // the item. Without a closing quote the item runs to the end of the text.
          if (i + 1 < n && text[i + 1] == FQuoteChar) {
            item += FQuoteChar;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < n && !isSeparator(text[i])) item += text[i++];
    }
    Add(item);
    if (!FStrictDelimiter)
      while (i < n && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    if (i < n && text[i] == FDelimiter) {
      ++i;
      if (!FStrictDelimiter)
        while (i < n && static_cast<unsigned char>(text[i]) <= ' ') ++i;
      // A delimiter at the very end is followed by one more, empty item, so "a," gives a and an
      // empty string. The loop would stop here without adding it.
      if (i == n) Add("");
    }
  }
}

// The text is written by a new list with its own initial settings, so this list's delimiter and
// quote character play no part.
std::string TStringList::CommaText() const {
  TStringList copy;
  copy.FItems = FItems;
  return copy.DelimitedText();
}

void TStringList::SetCommaText(std::string_view text) {
  // The list's own settings are set aside for the parse and put back afterwards, so a caller sees
  // a change in the items alone.
  char d = FDelimiter, q = FQuoteChar;
  bool strict = FStrictDelimiter;
  FDelimiter = ',';
  FQuoteChar = '"';
  FStrictDelimiter = false;
  SetDelimitedText(text);
  FDelimiter = d;
  FQuoteChar = q;
  FStrictDelimiter = strict;
}

void TStringList::LoadFromStream(TStream& stream) {
  // All the data is gathered before it is split, because a line, or a CR LF pair, may lie across
  // two reads. Reading starts at the stream's current position.
  std::string data;
  char buf[65536];
  while (true) {
    int64_t n = stream.Read(buf, sizeof(buf));
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  SetText(data);
}

void TStringList::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead);
  LoadFromStream(f);
}

void TStringList::SaveToStream(TStream& stream) const {
  std::string t = Text();
  stream.WriteBuffer(t.data(), static_cast<int64_t>(t.size()));
}

void TStringList::SaveToFile(const std::string& fileName) const {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

std::vector<std::string> TStringList::ToVector() const {
  std::vector<std::string> r;
  r.reserve(FItems.size());
  for (const auto& item : FItems) r.push_back(item.S);
  return r;
}

// ---------------------------------------------------------------------------------------------
// TComponent

bool IsValidIdent(std::string_view s) {
  // ASCII letters, digits and underscores, with no digit first: "Button1" and "_x" pass, "1a" and
  // the empty string do not.
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// Runs before any derived constructor, so the component has no name yet and its virtual calls
// reach TComponent's own versions. The owner's Notification therefore must not treat the newcomer
// as its final class.
TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

// The order matters: the whole tree is marked first, then linked components are told, then the
// owned ones are deleted, and the owner is left last. Derived destructors have already run, so
// whoever is notified may compare the pointer but not use it as the derived class.
TComponent::~TComponent() {
  Destroying();
  // Tell everyone who asked that this component goes away; they drop their pointers.
  while (!FFreeNotifies.Empty()) {
    // Taken off the list before the call, so the loop ends even if the receiver changes links
    // meanwhile.
    TComponent* c = FFreeNotifies.PopBack();
    c->Notification(this, TOperation::opRemove);
    // Removes the opposite half of the link even when an override of Notification does not call
    // the inherited one.
    c->RemoveNotification(this);
  }
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int64_t i) const {
  if (i < 0 || i >= ComponentCount()) RaiseListIndexError(i);
  return FComponents[static_cast<size_t>(i)];
}

int64_t TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  auto& v = FOwner->FComponents;
  auto it = std::find(v.begin(), v.end(), this);
  return it == v.end() ? -1 : it - v.begin();
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, name)) return c;
  return nullptr;
}

void TComponent::SetName(const std::string& newName) {
  if (newName == FName) return;
  if (!newName.empty() && !IsValidIdent(newName))
    throw EComponentError(Format("Component name \"%s\" is not a valid identifier", newName));
  if (FOwner && !newName.empty()) {
    TComponent* other = FOwner->FindComponent(newName);
    // The lookup uses SameText, so giving a component its own name in other letter case finds the
    // component itself, which is allowed.
    if (other && other != this)
      throw EComponentError(Format("A component named %s already exists", newName));
  }
  FName = newName;
}

void TComponent::InsertComponent(TComponent* c) {
  if (!c || c->FOwner == this) return;
  // Checked before the component leaves its former owner, so a name clash leaves everything as it
  // was.
  if (!c->FName.empty() && FindComponent(c->FName))
    throw EComponentError(Format("A component named %s already exists", c->FName));
  if (c->FOwner) c->FOwner->RemoveComponent(c);
  Insert(c);
  c->Notification(this, TOperation::opInsert);
  Notification(c, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* c) {
  if (!c || c->FOwner != this) return;
  // Sent while the component is still in the list and still has its owner, so an override can use
  // both.
  Notification(c, TOperation::opRemove);
  Remove(c);
}

void TComponent::Insert(TComponent* c) {
  FComponents.push_back(c);
  c->FOwner = this;
}

namespace {

// Removes the last occurrence of `c`. Searching from the back keeps tearing down an owner (which
// frees its components from the last one) and dropping the newest links linear.
void EraseLast(std::vector<TComponent*>& v, TComponent* c) {
  auto it = std::find(v.rbegin(), v.rend(), c);
  // base() of a reverse iterator points one element past the one it denotes; stepping on by one
  // first gives the forward iterator of the element itself.
  if (it != v.rend()) v.erase(std::next(it).base());
}

}  // namespace

void TComponent::Remove(TComponent* c) {
  EraseLast(FComponents, c);
  c->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    // Detached before deletion, so the component's destructor finds no owner and does not call
    // back into this list. Reading back() afresh each time copes with destructors that remove
    // other components.
    Remove(c);
    delete c;
  }
}

void TComponent::Destroying() {
  // Stops the walk at components already marked, whose own components were marked along with them.
  if (FComponentState.Contains(TComponentStateFlag::csDestroying)) return;
  FComponentState.Include(TComponentStateFlag::csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::Notification(TComponent* c, TOperation operation) {
  // Both ends of a link go together: a link left on one side would later notify a freed
  // component (a component moved to another owner keeps no half link to the old one).
  if (operation == TOperation::opRemove && c) RemoveFreeNotification(c);
}

void TComponent::SetSubComponent(bool v) {
  if (v) FComponentStyle.Include(TComponentStyleFlag::csSubComponent);
  else FComponentStyle.Exclude(TComponentStyleFlag::csSubComponent);
}

// Links both ways, so whichever of the two is destroyed first notifies the other. Asking twice
// changes nothing, since Add ignores a link it already has.
void TComponent::FreeNotification(TComponent* c) {
  if (!c || c == this) return;
  FFreeNotifies.Add(c);
  c->FFreeNotifies.Add(this);
  FComponentState.Include(TComponentStateFlag::csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* c) {
  if (!c) return;
  RemoveNotification(c);
  c->RemoveNotification(this);
}

void TComponent::RemoveNotification(TComponent* c) { FFreeNotifies.Remove(c); }

// ---------------------------------------------------------------------------------------------
// TFreeNotifyLinks

namespace {
// Up to this many links a plain search is used; the 17th makes Compact build the index. Compact
// drops it again at 8 or fewer, and the distance between the two limits keeps a list near one of
// them from building and dropping it over and over.
constexpr size_t IndexFromCount = 16;
}

bool TFreeNotifyLinks::Contains(const void* c) const {
  if (FIndex) return FIndex->count(c) > 0;
  return std::find(FItems.begin(), FItems.end(), c) != FItems.end();
}

void TFreeNotifyLinks::Add(TComponent* c) {
  if (Contains(c)) return;
  FItems.push_back(c);
  if (FIndex) (*FIndex)[c] = FItems.size() - 1;
  else if (FItems.size() > IndexFromCount) Compact();
}

void TFreeNotifyLinks::Remove(const void* c) {
  if (!FIndex) {
    // Short lists: the newest links go first, so search from the back.
    auto it = std::find(FItems.rbegin(), FItems.rend(), c);
    if (it != FItems.rend()) FItems.erase(std::next(it).base());
    return;
  }
  auto found = FIndex->find(c);
  if (found == FIndex->end()) return;
  // Leaves a hole instead of erasing, because erasing would shift the later links and make their
  // positions in FIndex wrong. FRemoved counts the holes.
  FItems[found->second] = nullptr;
  FIndex->erase(found);
  ++FRemoved;
  TrimBack();
  // Cleaning up when more than half the entries are holes spreads its cost over many removals.
  // With 18 entries and the last still in use, the 10th removal (10 > 9) triggers it; 8 links
  // remain, so the index is dropped as well.
  if (FRemoved > FItems.size() / 2) Compact();
}

TComponent* TFreeNotifyLinks::PopBack() {
  // The list must not be empty. TrimBack runs after each removal that can leave a hole at the end,
  // so the last entry is a real link and Empty() can be relied on by the destructor's loop.
  TComponent* c = FItems.back();
  FItems.pop_back();
  if (FIndex) FIndex->erase(c);
  TrimBack();
  return c;
}

void TFreeNotifyLinks::TrimBack() {
  while (!FItems.empty() && !FItems.back()) {
    FItems.pop_back();
    --FRemoved;
  }
}

// Drops the removed links and indexes the list again, or drops the index of a short list.
void TFreeNotifyLinks::Compact() {
  std::erase(FItems, nullptr);
  FRemoved = 0;
  if (FItems.size() <= IndexFromCount / 2) {
    FIndex.reset();
    return;
  }
  if (!FIndex) FIndex = std::make_unique<std::unordered_map<const void*, size_t>>();
  FIndex->clear();
  FIndex->reserve(FItems.size() * 2);
  // Removing the holes has moved the links, so every stored position is computed again.
  for (size_t i = 0; i < FItems.size(); ++i) (*FIndex)[FItems[i]] = i;
}

// ---------------------------------------------------------------------------------------------
// TComponentList

class TComponentList::TWatcher : public TComponent {
public:
  TWatcher() : TComponent(nullptr) {}
  ~TWatcher() override {
    // Cuts the links quietly; otherwise the base destructor would send opRemove to each listed
    // component just because a list went away. Null and repeated entries do no harm here.
    for (TComponent* c : Items) RemoveFreeNotification(c);
  }
  std::vector<TComponent*> Items;

protected:
  void Notification(TComponent* c, TOperation operation) override {
    TComponent::Notification(c, operation);
    // Takes out every occurrence, since the same component may have been added more than once.
    if (operation == TOperation::opRemove)
      Items.erase(std::remove(Items.begin(), Items.end(), c), Items.end());
  }
};

TComponentList::TComponentList() : FWatcher(std::make_unique<TWatcher>()) {}
// Defined here, where TWatcher is a complete type, as the unique_ptr needs that to delete it. The
// listed components are not deleted.
TComponentList::~TComponentList() = default;

int64_t TComponentList::Count() const { return static_cast<int64_t>(FWatcher->Items.size()); }

TComponent* TComponentList::operator[](int64_t i) const {
  if (i < 0 || i >= Count()) RaiseListIndexError(i);
  return FWatcher->Items[static_cast<size_t>(i)];
}

int64_t TComponentList::Add(TComponent* c) {
  FWatcher->Items.push_back(c);
  // A null entry may be listed but has nothing to link to. For a component listed before, the
  // existing link serves again.
  if (c) FWatcher->FreeNotification(c);
  return Count() - 1;
}

void TComponentList::Insert(int64_t i, TComponent* c) {
  if (i < 0 || i > Count()) RaiseListIndexError(i);
  FWatcher->Items.insert(FWatcher->Items.begin() + i, c);
  if (c) FWatcher->FreeNotification(c);
}

void TComponentList::Delete(int64_t i) {
  TComponent* c = (*this)[i];
  FWatcher->Items.erase(FWatcher->Items.begin() + i);
  // The link is shared by all entries of the same component, so it is cut when the last of them is
  // gone. Cutting it earlier would leave a dangling pointer in the list once the component is
  // destroyed.
  if (c && IndexOf(c) < 0) FWatcher->RemoveFreeNotification(c);
}

int64_t TComponentList::Remove(TComponent* c) {
  int64_t i = IndexOf(c);
  if (i >= 0) Delete(i);
  return i;
}

int64_t TComponentList::IndexOf(const TComponent* c) const {
  auto& v = FWatcher->Items;
  auto it = std::find(v.begin(), v.end(), c);
  return it == v.end() ? -1 : it - v.begin();
}

void TComponentList::Clear() {
  while (Count() > 0) Delete(Count() - 1);
}

}  // namespace ostrel
