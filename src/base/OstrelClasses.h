// The engine's class-library layer (second half): objects with class identity, method pointers
// (delegates), generic and object lists, streams, string lists, components with owners and
// free notification, and the published-property tables.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/OstrelSysUtils.h"

namespace ostrel {

class TObject;
class TComponent;
struct TPropertyInfo;

// ---------------------------------------------------------------------------------------------
// Class identity

// What a class reference knows: its name, its parent, and how to make an instance.
// `Create` is null for abstract classes; components receive their owner as the argument,
// other classes ignore it.
struct TClassInfo {
  const char* Name;
  const TClassInfo* Parent;
  TObject* (*Create)(TComponent* owner);

  // True when this class is `other` or descends from it.
  bool InheritsFrom(const TClassInfo& other) const {
    for (const TClassInfo* c = this; c; c = c->Parent)
      if (c == &other) return true;
    return false;
  }
  // Published properties declared by this class itself (not its parents), in order.
  std::vector<TPropertyInfo>& OwnProperties() const;
};

using TClass = const TClassInfo*;

namespace detail {
template <class T>
constexpr auto ClassFactory() -> TObject* (*)(TComponent*) {
  if constexpr (std::is_abstract_v<T>) {
    return nullptr;
  } else if constexpr (std::is_constructible_v<T, TComponent*>) {
    return [](TComponent* owner) -> TObject* { return new T(owner); };
  } else if constexpr (std::is_default_constructible_v<T>) {
    return [](TComponent*) -> TObject* { return new T(); };
  } else {
    return nullptr;
  }
}
}  // namespace detail

// Put in the public part of every class deriving from TObject.
#define OSTREL_CLASS(Name, Parent)                                                            \
public:                                                                                      \
  static const ::ostrel::TClassInfo& StaticClass() {                                         \
    static const ::ostrel::TClassInfo Info{#Name, &Parent::StaticClass(),                    \
                                           ::ostrel::detail::ClassFactory<Name>()};          \
    return Info;                                                                             \
  }                                                                                          \
  const ::ostrel::TClassInfo& ClassInfo() const override { return StaticClass(); }

// Root of the engine's class hierarchies. Not copyable: objects are referenced by pointer.
class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  static const TClassInfo& StaticClass() {
    static const TClassInfo Info{"TObject", nullptr, nullptr};
    return Info;
  }
  virtual const TClassInfo& ClassInfo() const { return StaticClass(); }
  const char* ClassName() const { return ClassInfo().Name; }
  bool InheritsFrom(const TClassInfo& c) const { return ClassInfo().InheritsFrom(c); }
  template <class T>
  bool Is() const { return InheritsFrom(T::StaticClass()); }
};

// An answer remembered per class, for walks that ask the same question of every object:
// direct-mapped on the class's address; a slot taken by another class is worked out again.
// Class records are static, so a remembered answer stays true until Clear.
template <class T, size_t Size = 256>
class TClassMemo {
public:
  // The answer for `Class`: `Compute(Class)` when not remembered.
  template <class F>
  T Get(const TClassInfo& Class, F&& Compute) {
    TEntry& entry = FEntries[(reinterpret_cast<uintptr_t>(&Class) >> 4) % Size];
    if (entry.Class != &Class) {
      entry.Value = Compute(Class);
      entry.Class = &Class;
    }
    return entry.Value;
  }
  void Clear() { FEntries = {}; }

private:
  struct TEntry {
    const TClassInfo* Class = nullptr;
    T Value{};
  };
  std::array<TEntry, Size> FEntries{};
};

// ---------------------------------------------------------------------------------------------
// Method pointers

// A callback that compares by value: two method pointers made from the same object and the
// same member function are equal, so listeners can be removed by value. Callbacks made
// from a free function compare by that function; those from a lambda by their identity.
template <class Sig>
class TMethod;

template <class R, class... A>
class TMethod<R(A...)> {
public:
  TMethod() = default;
  TMethod(std::nullptr_t) {}

  // A method of `object`.
  template <class C, class M>
  static TMethod Make(C* object, M method) {
    static_assert(std::is_member_function_pointer_v<M>);
    TMethod m;
    m.FObject = const_cast<void*>(static_cast<const void*>(object));
    static_assert(sizeof(M) <= sizeof(m.FCode));
    std::memcpy(m.FCode, &method, sizeof(M));
    m.FInvoke = [](const TMethod& self, A... args) -> R {
      M mp;
      std::memcpy(&mp, self.FCode, sizeof(M));
      return (static_cast<C*>(self.FObject)->*mp)(std::forward<A>(args)...);
    };
    return m;
  }
  // A free function.
  static TMethod Make(R (*function)(A...)) {
    TMethod m;
    std::memcpy(m.FCode, &function, sizeof(function));
    m.FInvoke = [](const TMethod& self, A... args) -> R {
      R (*f)(A...);
      std::memcpy(&f, self.FCode, sizeof(f));
      return f(std::forward<A>(args)...);
    };
    return m;
  }
  // Any callable; equal only to copies of this method pointer.
  template <class F, std::enable_if_t<std::is_invocable_r_v<R, F&, A...> &&
                                          !std::is_pointer_v<std::decay_t<F>>, int> = 0>
  static TMethod Make(F&& callable) {
    TMethod m;
    m.FHolder = std::make_shared<std::function<R(A...)>>(std::forward<F>(callable));
    m.FObject = m.FHolder.get();
    m.FInvoke = [](const TMethod& self, A... args) -> R {
      return (*static_cast<std::function<R(A...)>*>(self.FObject))(std::forward<A>(args)...);
    };
    return m;
  }

  explicit operator bool() const { return FInvoke != nullptr; }
  bool Assigned() const { return FInvoke != nullptr; }
  R operator()(A... args) const { return FInvoke(*this, std::forward<A>(args)...); }
  // The object the method belongs to (null for free functions).
  void* Data() const { return FHolder ? nullptr : FObject; }

  bool operator==(const TMethod& o) const {
    return FInvoke == o.FInvoke && FObject == o.FObject &&
           std::memcmp(FCode, o.FCode, sizeof(FCode)) == 0;
  }
  bool operator==(std::nullptr_t) const { return !Assigned(); }

private:
  void* FObject = nullptr;
  alignas(void*) unsigned char FCode[16] = {};
  R (*FInvoke)(const TMethod&, A...) = nullptr;
  std::shared_ptr<std::function<R(A...)>> FHolder;
};

// Shorthand: MakeMethod(this, &TMyClass::Handler).
template <class C, class R, class K, class... A>
TMethod<R(A...)> MakeMethod(C* object, R (K::*method)(A...)) {
  return TMethod<R(A...)>::Make(object, method);
}
template <class C, class R, class K, class... A>
TMethod<R(A...)> MakeMethod(const C* object, R (K::*method)(A...) const) {
  return TMethod<R(A...)>::Make(object, method);
}
// A free function: MakeMethod(&Handler); equal to every other method pointer of `function`.
template <class R, class... A>
TMethod<R(A...)> MakeMethod(R (*function)(A...)) {
  return TMethod<R(A...)>::Make(function);
}

using TNotifyEvent = TMethod<void(TObject* Sender)>;
// A callback without arguments (what the Parts call a plain procedure).
using TProcedureEvent = TMethod<void()>;

// ---------------------------------------------------------------------------------------------
// Lists

// An allocator whose value-less construction leaves plain items unwritten: a vector growing
// with it writes nothing into new items of plain data (trivially copyable and destructible
// types, such as the vectors, whose own default constructors would zero them), for lists that
// write every new item at once; other types are default-initialised.
template <class T>
struct TDefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TDefaultInitAllocator<U>;
  };
  TDefaultInitAllocator() = default;
  template <class U>
  TDefaultInitAllocator(const TDefaultInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    // Plain data lives in the allocated storage already (implicit-lifetime types).
    if constexpr (!(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>))
      ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Storage of such an allocator compares item by item with a plain vector.
template <class T>
bool operator==(const std::vector<T, TDefaultInitAllocator<T>>& a, const std::vector<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The class library's generic list: checked index access (EListError "List index (N) out of
// bounds"), Add returning the index, Insert/Delete/Remove/Extract/IndexOf/Exchange/Move/Sort.
template <class T, class TAlloc = std::allocator<T>>
class TList {
public:
  TList() = default;
  virtual ~TList() = default;

  int64_t Count() const { return static_cast<int64_t>(FItems.size()); }
  void SetCount(int64_t n) {
    if (n < 0) RaiseListIndexError(n);
    FItems.resize(static_cast<size_t>(n));
  }
  int64_t Capacity() const { return static_cast<int64_t>(FItems.capacity()); }
  void SetCapacity(int64_t n) {
    if (n < Count()) RaiseListIndexError(n);
    if (n > static_cast<int64_t>(FItems.capacity())) FItems.reserve(static_cast<size_t>(n));
    else FItems.shrink_to_fit();
  }
  const T& operator[](int64_t i) const { Check(i); return FItems[static_cast<size_t>(i)]; }
  T& operator[](int64_t i) { Check(i); return FItems[static_cast<size_t>(i)]; }
  const T& Items(int64_t i) const { return (*this)[i]; }
  void SetItem(int64_t i, const T& v) { (*this)[i] = v; }
  int64_t Add(const T& v) { FItems.push_back(v); return Count() - 1; }
  void Insert(int64_t i, const T& v) {
    if (i < 0 || i > Count()) RaiseListIndexError(i);
    FItems.insert(FItems.begin() + i, v);
  }
  void Delete(int64_t i) { Check(i); FItems.erase(FItems.begin() + i); }
  void DeleteRange(int64_t i, int64_t n) {
    if (n <= 0) return;
    Check(i);
    Check(i + n - 1);
    FItems.erase(FItems.begin() + i, FItems.begin() + i + n);
  }
  void Clear() { FItems.clear(); }
  int64_t IndexOf(const T& v) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i] == v) return static_cast<int64_t>(i);
    return -1;
  }
  bool Contains(const T& v) const { return IndexOf(v) >= 0; }
  // Removes the first occurrence; returns its former index or -1.
  int64_t Remove(const T& v) {
    int64_t i = IndexOf(v);
    if (i >= 0) Delete(i);
    return i;
  }
  void Exchange(int64_t a, int64_t b) { Check(a); Check(b); std::swap(FItems[a], FItems[b]); }
  void Move(int64_t from, int64_t to) {
    if (from == to) return;
    Check(from);
    Check(to);
    T v = FItems[from];
    FItems.erase(FItems.begin() + from);
    FItems.insert(FItems.begin() + to, v);
  }
  // Sorts with a comparison returning <0, 0, >0 (not stable, as the class library's).
  template <class Cmp>
  void Sort(Cmp cmp) { std::sort(FItems.begin(), FItems.end(), [&](const T& a, const T& b) { return cmp(a, b) < 0; }); }
  T& First() { return (*this)[0]; }
  T& Last() { return (*this)[Count() - 1]; }

  T* Data() { return FItems.data(); }
  const T* Data() const { return FItems.data(); }
  auto begin() { return FItems.begin(); }
  auto end() { return FItems.end(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  std::vector<T, TAlloc>& Vector() { return FItems; }
  const std::vector<T, TAlloc>& Vector() const { return FItems; }

protected:
  void Check(int64_t i) const {
    if (i < 0 || i >= Count()) RaiseListIndexError(i);
  }
  std::vector<T, TAlloc> FItems;
};

enum class TListNotification { lnAdded, lnExtracted, lnDeleted };

// A list of object pointers that frees its items when OwnsObjects is true (the default):
// on Delete, Clear, SetItem over an item, and destruction. Extract removes without freeing.
// Every addition and removal goes through the virtual Notify, which descendants override to
// react (calling the inherited Notify keeps the freeing of owned items).
template <class T>
class TObjectList {
public:
  explicit TObjectList(bool ownsObjects = true) : FOwnsObjects(ownsObjects) {}
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;
  virtual ~TObjectList() { ClearItems(); }

  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool v) { FOwnsObjects = v; }
  int64_t Count() const { return static_cast<int64_t>(FItems.size()); }
  int64_t Capacity() const { return static_cast<int64_t>(FItems.capacity()); }
  void SetCapacity(int64_t n) {
    if (n < Count()) RaiseListIndexError(n);
    FItems.reserve(static_cast<size_t>(n));
  }
  T* operator[](int64_t i) const { Check(i); return FItems[static_cast<size_t>(i)]; }
  T* Items(int64_t i) const { return (*this)[i]; }
  void SetItem(int64_t i, T* v) {
    Check(i);
    T* old = FItems[i];
    if (old == v) return;
    FItems[i] = v;
    if (old) Notify(old, TListNotification::lnDeleted);
    if (v) Notify(v, TListNotification::lnAdded);
  }
  int64_t Add(T* v) {
    FItems.push_back(v);
    if (v) Notify(v, TListNotification::lnAdded);
    return Count() - 1;
  }
  void Insert(int64_t i, T* v) {
    if (i < 0 || i > Count()) RaiseListIndexError(i);
    FItems.insert(FItems.begin() + i, v);
    if (v) Notify(v, TListNotification::lnAdded);
  }
  void Delete(int64_t i) {
    Check(i);
    T* old = FItems[i];
    FItems.erase(FItems.begin() + i);
    if (old) Notify(old, TListNotification::lnDeleted);
  }
  // Removes the item without freeing it; returns it (null when absent).
  T* Extract(T* v) {
    int64_t i = IndexOf(v);
    if (i < 0) return nullptr;
    FItems.erase(FItems.begin() + i);
    if (v) Notify(v, TListNotification::lnExtracted);
    return v;
  }
  int64_t Remove(T* v) {
    int64_t i = IndexOf(v);
    if (i >= 0) Delete(i);
    return i;
  }
  void Clear() {
    while (!FItems.empty()) Delete(Count() - 1);
  }
  int64_t IndexOf(const T* v) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i] == v) return static_cast<int64_t>(i);
    return -1;
  }
  bool Contains(const T* v) const { return IndexOf(v) >= 0; }
  void Exchange(int64_t a, int64_t b) { Check(a); Check(b); std::swap(FItems[a], FItems[b]); }
  template <class Cmp>
  void Sort(Cmp cmp) { std::sort(FItems.begin(), FItems.end(), [&](T* a, T* b) { return cmp(a, b) < 0; }); }
  T* First() const { return (*this)[0]; }
  T* Last() const { return (*this)[Count() - 1]; }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

protected:
  // Called after `item` was added, extracted or deleted; frees deleted items when owning.
  virtual void Notify(T* item, TListNotification action) {
    if (action == TListNotification::lnDeleted && FOwnsObjects) delete item;
  }
  void Check(int64_t i) const {
    if (i < 0 || i >= Count()) RaiseListIndexError(i);
  }
  std::vector<T*> FItems;
  bool FOwnsObjects;

private:
  // Destruction frees owned items without virtual calls (descendants are gone by then).
  void ClearItems() {
    std::vector<T*> items;
    items.swap(FItems);
    if (FOwnsObjects)
      for (auto it = items.rbegin(); it != items.rend(); ++it) delete *it;
  }
};

// ---------------------------------------------------------------------------------------------
// Streams

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// The class library's abstract stream. Read and Write may move fewer bytes than asked (a
// short read at the end is not an error); ReadBuffer and WriteBuffer raise EReadError and
// EWriteError instead.
class TStream : public TObject {
  OSTREL_CLASS(TStream, TObject)
public:
  // Copies up to `count` bytes into `buffer`; returns how many were read.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to `count` bytes; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new one. Streams that cannot seek raise.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t GetPosition();
  void SetPosition(int64_t p) { Seek(p, TSeekOrigin::soBeginning); }
  int64_t Position() { return GetPosition(); }
  // By default seeks to the end and back.
  virtual int64_t GetSize();
  int64_t Size() { return GetSize(); }
  virtual void SetSize(int64_t newSize);

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies `count` bytes from `source`, or, when count is 0, all of source from its start.
  // Returns the number copied; raises EReadError when source ends early.
  int64_t CopyFrom(TStream& source, int64_t count);
  template <class T>
  void ReadValue(T& v) { ReadBuffer(&v, sizeof(T)); }
  template <class T>
  void WriteValue(const T& v) { WriteBuffer(&v, sizeof(T)); }
};

// A stream over one growable block of memory that it owns.
class TMemoryStream : public TStream {
  OSTREL_CLASS(TMemoryStream, TStream)
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetPosition() override { return FPosition; }
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override;
  void Clear();
  // The bytes of the stream (Size() of them); valid until the size changes.
  uint8_t* Memory() { return FMemory; }
  const uint8_t* Memory() const { return FMemory; }
  void LoadFromStream(TStream& source);
  void LoadFromFile(const std::string& fileName);
  // Both raise EReadError when the stream's bytes turn out damaged (see TMappedFileStream).
  void SaveToStream(TStream& dest);
  void SaveToFile(const std::string& fileName);

protected:
  // Frees memory that `stream` adopted (`size` bytes at `memory`).
  using TReleaseMemory = void (*)(TMemoryStream& stream, uint8_t* memory, int64_t size);
  // Makes `size` bytes at `memory`, which this class did not allocate, the stream's bytes (at
  // position 0; the previous bytes are freed). They are written in place while the stream
  // stays within `size`; growing beyond it first copies them into a block of the stream's
  // own. `release` frees them when the stream lets them go (growing, Clear, destruction); a
  // descendant whose `release` needs its own members calls Clear in its destructor.
  void AdoptMemory(uint8_t* memory, int64_t size, TReleaseMemory release);

private:
  void Reserve(int64_t capacity);
  void FreeMemory();
  uint8_t* FMemory = nullptr;
  int64_t FSize = 0, FCapacity = 0, FPosition = 0;
  TReleaseMemory FRelease = nullptr;  // set while FMemory is adopted memory
};

// A memory stream whose bytes are a regular file mapped into memory privately: reading them
// costs no copy, and only the pages touched take memory. Writes change this stream's bytes
// only, never the file; growing the stream copies its bytes into ordinary memory first.
// Files replaced through a rename, as the engine saves them, are safe.
//
// A file that another program cuts short while it is mapped has no pages past its new end:
// touching one raises SIGBUS. A process-wide guard, installed with the first mapping, puts a
// page of zeros there instead and marks the stream damaged; from then on Read (and everything
// built on it) raises EReadError "File "NAME" changed while it was being read". Whoever reads
// Memory() in place checks the stream after use (CheckIntact, CheckStreamIntact), so that
// nothing made of those zeros is ever returned. Any other SIGBUS goes on to the handler that
// was there before the guard. The guard follows a small fixed number of mappings at once; when
// they are all taken, or the guard cannot be installed, Map gives null and the file is read.
class TMappedFileStream : public TMemoryStream {
  OSTREL_CLASS(TMappedFileStream, TMemoryStream)
public:
  ~TMappedFileStream() override;
  // The whole file open as `handle` (the handle is not kept), at position 0, named
  // `fileName` in its errors; null when it is not a regular file, is empty, or cannot be
  // mapped (the caller then reads it).
  static std::unique_ptr<TMappedFileStream> Map(int handle, std::string fileName);

  // As a memory stream's, then raises the damage error once the stream is damaged.
  int64_t Read(void* buffer, int64_t count) override;
  // Whether the file was cut short under a page that was touched (sticky, also after the
  // stream grew out of the mapping).
  bool Damaged() const;
  // Raises EReadError "File "NAME" changed while it was being read" when Damaged.
  void CheckIntact() const;
  const std::string& FileName() const { return FFileName; }
  // Gives the system back the memory of the whole pages of the mapping before `position`: a
  // reader done with those bytes (which nobody wrote to) lets them go while it reads on; they
  // are read from the file again if touched. Nothing once the stream holds other memory.
  void ReleaseMappedBefore(int64_t position);

private:
  TMappedFileStream() = default;
  static void Unmap(TMemoryStream& stream, uint8_t* memory, int64_t size);
  std::string FFileName;
  int FGuardSlot = -1;     // the guard's record of the mapping, while mapped
  bool FDamaged = false;   // what the record said when the mapping was released
};

// Calls CheckIntact when `stream` is a TMappedFileStream; nothing for other streams. For
// readers that took a memory stream's bytes in place.
void CheckStreamIntact(const TStream& stream);

// A stream over a POSIX file descriptor that it does not close.
class THandleStream : public TStream {
  OSTREL_CLASS(THandleStream, TStream)
public:
  explicit THandleStream(int handle) : FHandle(handle) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int Handle() const { return FHandle; }

protected:
  int FHandle;
};

enum TFileMode : unsigned {
  fmOpenRead = 0,
  fmOpenWrite = 1,
  fmOpenReadWrite = 2,
  fmCreate = 0xFF00,  // create or truncate, read and write
};

// A stream over a file that it opens and closes. Raises EFCreateError
// "Cannot create file \"NAME\". REASON" or EFOpenError "Cannot open file \"NAME\". REASON".
// A stream over a file it opens and closes. fmCreate creates or truncates; the other modes
// open an existing file. Reading (fmOpenRead) takes regular files only, symbolic links
// followed: the file is opened without blocking, and a FIFO, a device or a socket raises
// EFOpenError "Cannot open file "NAME". Not a regular file: it is a FIFO (named pipe)" (the
// kind named), so nothing waits for a writer or reads an endless device. Opening a directory
// raises EFOpenError "Cannot open file "NAME". Is a directory"; other failures EFOpenError or
// EFCreateError with the system's reason. Standard input is read through THandleStream.
class TFileStream : public THandleStream {
  OSTREL_CLASS(TFileStream, THandleStream)
public:
  TFileStream(const std::string& fileName, unsigned mode);
  ~TFileStream() override;
  const std::string& FileName() const { return FFileName; }

private:
  std::string FFileName;
};

// A stream over a string that it holds (DataString).
class TStringStream : public TStream {
  OSTREL_CLASS(TStringStream, TStream)
public:
  explicit TStringStream(std::string data = {}) : FData(std::move(data)) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetPosition() override { return FPosition; }
  int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t newSize) override;
  const std::string& DataString() const { return FData; }
  // Reads up to `count` bytes from the position as a string.
  std::string ReadString(int64_t count);
  void WriteString(std::string_view s) { WriteBuffer(s.data(), static_cast<int64_t>(s.size())); }

private:
  std::string FData;
  int64_t FPosition = 0;
};

// ---------------------------------------------------------------------------------------------
// String lists

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// The class library's string list: strings with an optional object each, optional sorting
// and case sensitivity (off by default), name=value pairs, text with line breaks, delimited
// text. Does not own its objects unless OwnsObjects.
class TStringList : public TObject {
  OSTREL_CLASS(TStringList, TObject)
public:
  TStringList() = default;
  ~TStringList() override;

  int64_t Count() const { return static_cast<int64_t>(FItems.size()); }
  const std::string& operator[](int64_t i) const;
  const std::string& Strings(int64_t i) const { return (*this)[i]; }
  void SetStrings(int64_t i, const std::string& s);
  TObject* Objects(int64_t i) const;
  void SetObjects(int64_t i, TObject* o);

  // Returns the index of the new item (in a sorted list, where it went; with dupIgnore an
  // existing equal item's index; dupError raises EListError "String list does not allow duplicates").
  int64_t Add(const std::string& s);
  int64_t AddObject(const std::string& s, TObject* o);
  void AddStrings(const TStringList& other);
  void AddStrings(const std::vector<std::string>& other);
  // Raises EListError "Operation not allowed on sorted list" when sorted.
  void Insert(int64_t i, const std::string& s);
  void InsertObject(int64_t i, const std::string& s, TObject* o);
  void Delete(int64_t i);
  void Clear();
  void Exchange(int64_t a, int64_t b);
  void Move(int64_t from, int64_t to);
  void Assign(const TStringList& other);
  bool Equals(const TStringList& other) const;

  int64_t IndexOf(std::string_view s) const;
  int64_t IndexOfObject(const TObject* o) const;
  // Binary search in a sorted list; returns whether found and where it is or would go.
  bool Find(std::string_view s, int64_t& index) const;
  void Sort();
  template <class Cmp>
  void CustomSort(Cmp cmp) {
    std::stable_sort(FItems.begin(), FItems.end(),
                     [&](const TItem& a, const TItem& b) { return cmp(a.S, b.S) < 0; });
  }

  bool Sorted() const { return FSorted; }
  void SetSorted(bool v);
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool v);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates d) { FDuplicates = d; }
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool v) { FOwnsObjects = v; }

  // Every item followed by LineBreak ("\n" unless changed).
  std::string Text() const;
  // Splits at CR LF, LF or CR; a final line break adds no empty item.
  void SetText(std::string_view text);
  const std::string& LineBreak() const { return FLineBreak; }
  void SetLineBreak(std::string s) { FLineBreak = std::move(s); }

  // Name=value pairs.
  std::string Names(int64_t i) const;
  std::string ValueFromIndex(int64_t i) const;
  std::string Values(std::string_view name) const;
  // Sets the value of `name`; an empty value deletes the pair.
  void SetValue(std::string_view name, std::string_view value);
  int64_t IndexOfName(std::string_view name) const;
  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char c) { FNameValueSeparator = c; }

  // Items joined with Delimiter, quoted with QuoteChar when they contain the delimiter,
  // the quote, a space or a control character (CommaText: ',' and '"').
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view text);
  std::string CommaText() const;
  void SetCommaText(std::string_view text);
  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char c) { FDelimiter = c; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char c) { FQuoteChar = c; }
  // When true, only the delimiter splits (spaces are part of items).
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool v) { FStrictDelimiter = v; }

  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const std::string& fileName) const;

  std::vector<std::string> ToVector() const;
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  struct TItem {
    std::string S;
    TObject* O = nullptr;
    operator const std::string&() const { return S; }
  };

protected:
  int CompareStrings(std::string_view a, std::string_view b) const;
  void Check(int64_t i) const {
    if (i < 0 || i >= Count()) RaiseListIndexError(i);
  }
  std::vector<TItem> FItems;
  bool FSorted = false, FCaseSensitive = false, FOwnsObjects = false, FStrictDelimiter = false;
  TDuplicates FDuplicates = TDuplicates::dupIgnore;
  std::string FLineBreak = LineEnding;
  char FNameValueSeparator = '=', FDelimiter = ',', FQuoteChar = '"';
};

// The abstract string-list type of interfaces that take lines: here the string list itself.
using TStrings = TStringList;

// ---------------------------------------------------------------------------------------------
// Published properties

// pkInteger: an integer of up to 32 bits (its range in MinValue..MaxValue); pkInt64: a 64-bit
// integer; pkChar: one byte; pkMethod: an event (never streamed, no text form).
enum class TPropertyKind {
  pkInteger, pkFloat, pkBoolean, pkString, pkEnumeration, pkSet, pkObject, pkInt64, pkChar, pkMethod
};

// The value of a property: int64_t for the integer kinds, enumerations, characters and sets
// (bit N = element N), double for floats, bool, std::string, TObject* for objects (and bool
// "assigned" for events).
using TPropertyValue = std::variant<int64_t, double, bool, std::string, TObject*>;

// One row of a class's published-property table.
struct TPropertyInfo {
  std::string Name;
  TPropertyKind Kind = TPropertyKind::pkInteger;
  std::function<TPropertyValue(const TObject&)> Get;
  // Null for read-only properties (sub-components are read and then filled in place).
  std::function<void(TObject&, const TPropertyValue&)> Set;
  // The declared default; monostate-like absence is an empty optional.
  bool HasDefault = false;
  TPropertyValue Default;
  // When set, decides whether the value is written (the class library's "stored").
  std::function<bool(const TObject&)> Stored;
  // Names of the values for pkEnumeration and pkSet (by ordinal).
  std::vector<std::string> EnumNames;
  // Class of the object for pkObject.
  const TClassInfo* ObjectClass = nullptr;
  // Range of a pkInteger property (a 32-bit signed integer unless the row says otherwise).
  int64_t MinValue = INT32_MIN;
  int64_t MaxValue = INT32_MAX;

  // Whether a writer stores the current value: the stored predicate when there is one,
  // else whether it differs from the declared default.
  bool IsStored(const TObject& o) const;
};

// Adds a row to `cls`'s own table; later rows with the same name replace earlier ones.
void RegisterProperty(const TClassInfo& cls, TPropertyInfo info);
// All published properties of the class: the parents' first, in registration order.
std::vector<const TPropertyInfo*> AllProperties(const TClassInfo& cls);
// Finds a property by exact name, searching from the class up; null when absent.
const TPropertyInfo* FindProperty(const TClassInfo& cls, std::string_view name);
// AllProperties in ascending byte order of the names (plain unsigned byte comparison; a name
// comes before the longer names it begins), the order in which design files, the inspector and
// property texts take them.
std::vector<const TPropertyInfo*> AllPropertiesSorted(const TClassInfo& cls);
// Re-declares for `cls` the property `name` of an ancestor with a new declared default (the
// class library's "property X default Y;" in a descendant). Raises EInvalidArgument when no
// ancestor publishes `name`.
void RedeclarePropertyDefault(const TClassInfo& cls, std::string_view name, TPropertyValue def);

namespace detail {
template <class V>
TPropertyValue ToPropertyValue(const V& v) {
  using T = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<T, bool>) return v;
  else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) return static_cast<int64_t>(v);
  else if constexpr (std::is_floating_point_v<T>) return static_cast<double>(v);
  else if constexpr (std::is_same_v<T, std::string>) return v;
  else if constexpr (std::is_pointer_v<T>) return static_cast<TObject*>(v);
  else if constexpr (std::is_base_of_v<TObject, T>) return const_cast<TObject*>(static_cast<const TObject*>(&v));
  else return static_cast<int64_t>(v.Bits());  // TEnumSet
}
// Raises EConvertError "Invalid value for the property \"NAME\"" when `v` holds another type.
[[noreturn]] void RaisePropertyValueError(const std::string& name);
template <class V>
std::remove_cvref_t<V> FromPropertyValue(const TPropertyValue& v, const std::string& name) {
  using T = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<T, bool>) {
    if (const bool* b = std::get_if<bool>(&v)) return *b;
  } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
    if (const int64_t* i = std::get_if<int64_t>(&v)) return static_cast<T>(*i);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (const double* d = std::get_if<double>(&v)) return static_cast<T>(*d);
    if (const int64_t* i = std::get_if<int64_t>(&v)) return static_cast<T>(*i);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (const std::string* s = std::get_if<std::string>(&v)) return *s;
  } else if constexpr (std::is_pointer_v<T>) {
    if (TObject* const* o = std::get_if<TObject*>(&v)) {
      if (!*o) return nullptr;
      if (auto* r = dynamic_cast<T>(*o)) return r;
    }
  } else {
    if (const int64_t* i = std::get_if<int64_t>(&v)) return T::FromBits(static_cast<uint64_t>(*i));
  }
  RaisePropertyValueError(name);
}
}  // namespace detail

// A row read through `get` and, when given, written through `set`, member functions of C
// (without `set` the property is read-only). Values convert as TPropertyValue describes; a
// setter given a value of the wrong type raises EConvertError. The caller fills in the
// default, the stored predicate, the names and the class.
template <class C, class G>
TPropertyInfo PublishedProperty(std::string name, TPropertyKind kind, G (C::*get)() const,
                                std::nullptr_t = nullptr) {
  TPropertyInfo p;
  p.Name = std::move(name);
  p.Kind = kind;
  p.Get = [get](const TObject& o) -> TPropertyValue {
    return detail::ToPropertyValue((static_cast<const C&>(o).*get)());
  };
  return p;
}
template <class C, class G, class S>
TPropertyInfo PublishedProperty(std::string name, TPropertyKind kind, G (C::*get)() const,
                                void (C::*set)(S)) {
  TPropertyInfo p = PublishedProperty(std::move(name), kind, get);
  p.Set = [set, n = p.Name](TObject& o, const TPropertyValue& v) {
    (static_cast<C&>(o).*set)(detail::FromPropertyValue<S>(v, n));
  };
  return p;
}

// ---------------------------------------------------------------------------------------------
// Components

enum class TComponentStateFlag { csLoading, csReading, csWriting, csDestroying, csDesigning, csFreeNotification, csUpdating };
using TComponentState = TEnumSet<TComponentStateFlag>;
enum class TComponentStyleFlag { csInheritable, csCheckPropAvail, csSubComponent, csTransient };
using TComponentStyle = TEnumSet<TComponentStyleFlag>;
enum class TOperation { opInsert, opRemove };

// What classic component streaming offers a component's DefineProperties: extra values that
// are not published properties, each with a reader and a writer.
class TFiler {
public:
  virtual ~TFiler() = default;
  // The component the one being written is compared with (its ancestor); null when there is
  // none and while reading.
  virtual TComponent* Ancestor() const { return nullptr; }
  // Declares the value `name`: `read` receives it when it is read; `write` gives it, and it is
  // written only when `hasData`.
  virtual void DefineProperty(const std::string& name,
                              const std::function<void(const TPropertyValue&)>& read,
                              const std::function<TPropertyValue()>& write, bool hasData) = 0;
};

// The class library's component: an owner that frees what it owns, a name unique among the
// owner's components, a state (loading, destroying ...), a style (sub-component, transient)
// and free notification (Notification(C, opRemove) reaches every component that asked).
// Pointers between components are raw and non-owning; ownership is the owner tree.

// The components one component is linked to by free notification, in the order they were
// linked, each once. Past a few entries a hash index joins the list, so that linking and
// unlinking stay constant time whatever the count (an owner of many components watched by each).
class TFreeNotifyLinks {
public:
  bool Empty() const { return FItems.empty(); }
  bool Contains(const void* c) const;
  // Appends `c` unless it is there already.
  void Add(class TComponent* c);
  void Remove(const void* c);
  // Removes and returns the newest link.
  class TComponent* PopBack();

private:
  void TrimBack();
  void Compact();
  std::vector<class TComponent*> FItems;  // null: a removed link, until compaction
  std::unique_ptr<std::unordered_map<const void*, size_t>> FIndex;
  size_t FRemoved = 0;
};

class TComponent : public TObject {
  OSTREL_CLASS(TComponent, TObject)
public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  // Raises EComponentError "Component name \"N\" is not a valid identifier" or
  // "A component named N already exists".
  void SetNameProperty(const std::string& name) { SetName(name); }
  int64_t ComponentCount() const { return static_cast<int64_t>(FComponents.size()); }
  // Raises EListError when out of range.
  TComponent* Components(int64_t i) const;
  int64_t ComponentIndex() const;
  // An owned component by name (ASCII case ignored), null when none.
  TComponent* FindComponent(std::string_view name) const;
  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);
  void DestroyComponents();

  TComponentState ComponentState() const { return FComponentState; }
  TComponentStyle ComponentStyle() const { return FComponentStyle; }
  void SetSubComponent(bool v);
  int64_t Tag() const { return FTag; }
  void SetTag(int64_t t) { FTag = t; }
  // The design-time position word of a visual editor (low 16 bits: left, high 16 bits: top).
  int32_t DesignInfo() const { return FDesignInfo; }
  void SetDesignInfo(int32_t v) { FDesignInfo = v; }
  // Declares extra streamed values through `filer` (classic component streaming); none here.
  virtual void DefineProperties(TFiler& filer) { (void)filer; }

  // Asks `c` to call this->Notification(c, opRemove) when `c` is freed (and vice versa).
  void FreeNotification(TComponent* c);
  void RemoveFreeNotification(TComponent* c);

  // Announces destruction to owned components and sets csDestroying.
  virtual void Destroying();

protected:
  virtual void SetName(const std::string& newName);
  // Called for insertions into and removals from the owner, and for free notifications.
  virtual void Notification(TComponent* c, TOperation operation);
  // Loading starts (csLoading set) and has finished (cleared; Loaded reacts).
  virtual void Loading() { FComponentState.Include(TComponentStateFlag::csLoading); }
  virtual void Loaded() { FComponentState.Exclude(TComponentStateFlag::csLoading); }
  void SetComponentState(TComponentState s) { FComponentState = s; }
  TComponentState FComponentState;
  TComponentStyle FComponentStyle;

private:
  friend void MarkLoading(TComponent* component);
  friend void MarkLoaded(TComponent* component);
  void Insert(TComponent* c);
  void Remove(TComponent* c);
  void RemoveNotification(TComponent* c);
  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
  TFreeNotifyLinks FFreeNotifies;
  int64_t FTag = 0;
  int32_t FDesignInfo = 0;
};

// Puts `component` into its loading state through its virtual Loading (readers of component
// designs call it before reading one).
inline void MarkLoading(TComponent* component) { component->Loading(); }
// Ends the loading state through the virtual Loaded, where descendants finish their own loading.
inline void MarkLoaded(TComponent* component) { component->Loaded(); }

// True when `s` is a valid identifier: a letter or '_' then letters, digits or '_'.
bool IsValidIdent(std::string_view s);

// A list of components that does not own them and drops each one when it is freed.
class TComponentList {
public:
  TComponentList();
  ~TComponentList();
  TComponentList(const TComponentList&) = delete;
  TComponentList& operator=(const TComponentList&) = delete;
  int64_t Count() const;
  TComponent* operator[](int64_t i) const;
  int64_t Add(TComponent* c);
  void Insert(int64_t i, TComponent* c);
  void Delete(int64_t i);
  int64_t Remove(TComponent* c);
  int64_t IndexOf(const TComponent* c) const;
  void Clear();

private:
  class TWatcher;
  std::unique_ptr<TWatcher> FWatcher;
};

}  // namespace ostrel
