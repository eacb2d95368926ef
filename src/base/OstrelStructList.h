// The record list TStructList and the number lists. Include "base/OstrelUtils.h", which
// makes them available.
#pragma once

#include "base/OstrelUtils.h"

namespace ostrel {

// A list of plain values (numbers and records without owned fields) on the class library's
// generic list: Count, Capacity, Add of a value (returning its index), Insert, Delete,
// Clear, Sort, IndexOf and the checked operator[] (EListError "List index (N) out of bounds")
// come from TList. The items lie contiguously in one block reachable by raw pointer, so
// ranges are copied with one memory move and compared byte for byte. Items that appear when
// Count grows are zero-filled (except through GrowUninitialized). Pointers from List, L, Ptr,
// Add and GrowUninitialized stay valid only until the next operation that adds items.
template <class T>
class TStructList : public TList<T, TDefaultInitAllocator<T>>, public TObject {
  using TBase = TList<T, TDefaultInitAllocator<T>>;

  static_assert(std::is_trivially_copyable_v<T>, "TStructList items must be plain data");

public:
  static const TClassInfo& StaticClass() {
    static const TClassInfo Info{"TStructList", &TObject::StaticClass(),
                                 detail::ClassFactory<TStructList>()};
    return Info;
  }
  const TClassInfo& ClassInfo() const override { return StaticClass(); }

  TStructList() = default;
  TStructList(std::initializer_list<T> items) { AddArray(items); }

  using TBase::Add;
  using TBase::Count;

  // The storage as an array (unchecked indexing); null while the list has no storage.
  T* List() { return this->FItems.data(); }
  const T* List() const { return this->FItems.data(); }
  // The same pointer, to the first item.
  T* L() { return this->FItems.data(); }
  const T* L() const { return this->FItems.data(); }
  // Address of item i (unchecked).
  T* Ptr(int64_t i) { return this->FItems.data() + i; }
  const T* Ptr(int64_t i) const { return this->FItems.data() + i; }

  // Grows (zero-filled) or truncates. Raises EListError for a negative count.
  void SetCount(int64_t n) {
    if (n < 0) RaiseListIndexError(n);
    size_t old = this->FItems.size();
    this->FItems.resize(static_cast<size_t>(n));
    ZeroFrom(old);
  }

  // Appends `count` items left unwritten and returns the address of the first, for the caller
  // to write every one of them before reading any (growing in place within Capacity, so
  // reserve first when appending in parts). Raises EListError for a negative count.
  T* GrowUninitialized(int64_t count) {
    if (count < 0) RaiseListIndexError(count);
    const size_t old = this->FItems.size();
    this->FItems.resize(old + static_cast<size_t>(count));
    return this->FItems.data() + old;
  }

  // Appends one zero-filled item and returns its address, for the caller to fill in.
  T* Add() {
    this->FItems.emplace_back();
    ZeroFrom(this->FItems.size() - 1);
    return &this->FItems.back();
  }

  // Replaces the items by those of `source` (assigning a list to itself changes nothing).
  void Assign(const TStructList& source) {
    if (&source == this) return;
    this->FItems.assign(source.FItems.begin(), source.FItems.end());
  }
  void Assign(std::span<const T> items) { this->FItems.assign(items.begin(), items.end()); }
  void Assign(std::initializer_list<T> items) { this->FItems.assign(items.begin(), items.end()); }
  void AssignArray(std::span<const T> items) { Assign(items); }
  void AssignArray(std::initializer_list<T> items) { Assign(items); }

  // SizeOf(T) in bytes.
  static constexpr int32_t ItemSize() { return static_cast<int32_t>(sizeof(T)); }

  // Appends `addCount` items of `source` from its item `index` (source may be this list).
  // Raises EListError when the range is not inside source.
  void AddSubRange(const TStructList& source, int64_t index, int64_t addCount) {
    CheckRange(source, index, addCount);
    if (addCount == 0) return;
    if (&source == this) {
      size_t old = this->FItems.size();
      this->FItems.resize(old + static_cast<size_t>(addCount));
      std::memcpy(static_cast<void*>(this->FItems.data() + old), this->FItems.data() + index,
                  static_cast<size_t>(addCount) * sizeof(T));
    } else {
      const T* from = source.FItems.data() + index;
      this->FItems.insert(this->FItems.end(), from, from + addCount);
    }
  }
  void AddArray(std::span<const T> items) {
    this->FItems.insert(this->FItems.end(), items.begin(), items.end());
  }
  void AddArray(std::initializer_list<T> items) {
    this->FItems.insert(this->FItems.end(), items.begin(), items.end());
  }
  void AddList(const TStructList& source) { AddSubRange(source, 0, source.Count()); }

  // Sets this list to `count` items interpolated between v1 from index1 and v2 from index2
  // (this list may be v1 or v2). Lists of items that interpolate override it; this version
  // raises Exception "AssignLerpRange not implemented for CLASS".
  virtual void AssignLerpRange(float /*fraction*/, const TStructList& /*v1*/,
                               const TStructList& /*v2*/, int64_t /*index1*/,
                               int64_t /*index2*/, int64_t /*count*/) {
    throw Exception(std::string("AssignLerpRange not implemented for ") + ClassName());
  }
  // AssignLerpRange of the whole lists. Raises EListsDifferentCount "Different lists length:
  // N1 and N2, cannot do AssignLerp on the lists" when their counts differ.
  void AssignLerp(float fraction, const TStructList& v1, const TStructList& v2) {
    if (v1.Count() != v2.Count())
      throw EListsDifferentCount(
          Format("Different lists length: %d and %d, cannot do AssignLerp on the lists",
                 v1.Count(), v2.Count()));
    AssignLerpRange(fraction, v1, v2, 0, 0, v1.Count());
  }

  // Same Count and the same item bytes (so 0.0 and -0.0 differ, a NaN equals itself).
  bool PerfectlyEquals(const TStructList& second) const {
    if (Count() != second.Count()) return false;
    if (L() == second.L()) return true;
    return std::memcmp(L(), second.L(), this->FItems.size() * sizeof(T)) == 0;
  }

  // Value equality with another object; here identity, the named lists compare items.
  virtual bool Equals(const TObject* other) const { return other == this; }

protected:
  // Raises EListError unless items index .. index + count - 1 exist in `list`.
  static void CheckRange(const TStructList& list, int64_t index, int64_t count) {
    if (count < 0) RaiseListIndexError(count);
    if (count == 0) return;
    if (index < 0) RaiseListIndexError(index);
    if (index > list.Count() - count) RaiseListIndexError(index + count - 1);
  }

  // The body of an interpolating AssignLerpRange: item i := lerp(v1[index1 + i],
  // v2[index2 + i]) walking raw pointers; checks both source ranges first.
  template <class F>
  void LerpRangeWith(const TStructList& v1, const TStructList& v2, int64_t index1,
                     int64_t index2, int64_t count, F&& lerp) {
    CheckRange(v1, index1, count);
    CheckRange(v2, index2, count);
    if (&v1 == this || &v2 == this) {
      std::vector<T, TDefaultInitAllocator<T>> result(static_cast<size_t>(count));
      const T* a = v1.L() + index1;
      const T* b = v2.L() + index2;
      for (int64_t i = 0; i < count; ++i) result[static_cast<size_t>(i)] = lerp(a[i], b[i]);
      this->FItems.swap(result);
      return;
    }
    SetCount(count);
    T* d = L();
    const T* a = v1.L() + index1;
    const T* b = v2.L() + index2;
    for (int64_t i = 0; i < count; ++i) d[i] = lerp(a[i], b[i]);
  }

private:
  // Zeroes the items from `first` on (the storage default-initialises new items).
  void ZeroFrom(size_t first) {
    if (first < this->FItems.size())
      std::memset(static_cast<void*>(this->FItems.data() + first), 0,
                  (this->FItems.size() - first) * sizeof(T));
  }
};

class TLongIntList;
class TSingleList;
class TDoubleList;
class TFloatList;

// 16-bit unsigned integers.
class TWordList : public TStructList<uint16_t> {
  OSTREL_CLASS(TWordList, TStructList<uint16_t>)
public:
  using TStructList<uint16_t>::TStructList;
  using TStructList<uint16_t>::Assign;
  // The largest item, 0 for an empty list.
  uint16_t Max() const;
  // Count := source's count, each item converted. Raises ERangeError "Value V at index I
  // does not fit in 0..65535" for an item outside 0..65535.
  void Assign(const TLongIntList& source);
};

// 32-bit unsigned integers.
class TLongWordList : public TStructList<uint32_t> {
  OSTREL_CLASS(TLongWordList, TStructList<uint32_t>)
public:
  using TStructList<uint32_t>::TStructList;
  using TStructList<uint32_t>::Assign;
  // The largest item, 0 for an empty list.
  uint32_t Max() const;
  // Count := source's count and the items' bit patterns copied unchanged (-1 gives 4294967295).
  void Assign(const TLongIntList& source);
};
using TCardinalList = TLongWordList;

// 32-bit signed integers.
class TLongIntList : public TStructList<int32_t> {
  OSTREL_CLASS(TLongIntList, TStructList<int32_t>)
public:
  using TStructList<int32_t>::TStructList;
  // The largest item; -2147483648 for an empty list.
  int32_t Max() const;
  // The sum, wrapping in 32 bits; 0 for an empty list.
  int32_t Sum() const;
  // Deletes up to delCount items from index (nothing when index >= Count or delCount <= 0).
  // Raises EListError for a negative index.
  void DeleteRange(int64_t index, int64_t delCount);
  // Appends `duplicateCount` copies of `item` (nothing for a count <= 0).
  void AddDuplicate(int32_t item, int64_t duplicateCount);
  // True when `other` is a TLongIntList (or descendant) with the same items.
  bool Equals(const TObject* other) const override;
};
using TIntegerList = TLongIntList;

// Singles.
class TSingleList : public TStructList<float> {
  OSTREL_CLASS(TSingleList, TStructList<float>)
public:
  using TStructList<float>::TStructList;
  using TStructList<float>::Assign;
  // A new list (owned by the caller) with every item converted to Double.
  std::unique_ptr<TDoubleList> ToDouble() const;
  // Count := source's count, each item rounded to single precision.
  void Assign(const TDoubleList& source);
  // Appends every item of `floats`, rounded to single precision.
  void AppendFloats(const TFloatList& floats);
  // item i := v1[index1 + i] + (v2[index2 + i] - v1[index1 + i]) * fraction in single
  // precision. Raises EListError when a source range is not inside its list.
  void AssignLerpRange(float fraction, const TStructList<float>& v1,
                       const TStructList<float>& v2, int64_t index1, int64_t index2,
                       int64_t count) override;
  // AddSubRange.
  void AddListRange(const TSingleList& source, int64_t index, int64_t addCount) {
    AddSubRange(source, index, addCount);
  }
  // True when `other` is a TSingleList (or descendant) with the same Count whose items
  // pairwise satisfy |a - b| <= max(min(|a|, |b|) * 1E-4, 1E-4).
  bool Equals(const TObject* other) const override;
  // The sum accumulated in single precision.
  float Sum() const;
  void MultiplyAll(float factor);
  // Sorts ascending (NaNs last) and keeps one item of each run of equal values (NaNs are
  // all kept, 0 and -0 count as equal).
  void SortAndRemoveDuplicates();
};

// Doubles.
class TDoubleList : public TStructList<double> {
  OSTREL_CLASS(TDoubleList, TStructList<double>)
public:
  using TStructList<double>::TStructList;
  using TStructList<double>::Assign;
  // A new list (owned by the caller) with every item rounded to single precision.
  std::unique_ptr<TSingleList> ToSingle() const;
  // Count := source's count, each item converted.
  void Assign(const TSingleList& source);
  // As TSingleList's, in double precision (the fraction is a Single).
  void AssignLerpRange(float fraction, const TStructList<double>& v1,
                       const TStructList<double>& v2, int64_t index1, int64_t index2,
                       int64_t count) override;
  // As TSingleList's with the tolerance 1E-12; `other` must be a TDoubleList or descendant.
  bool Equals(const TObject* other) const override;
};

// The engine's general floating-point type (Double).
class TFloatList : public TDoubleList {
  OSTREL_CLASS(TFloatList, TDoubleList)
public:
  using TDoubleList::TDoubleList;
  // Appends every item of `floats`, converted.
  void AppendFloats(const TSingleList& floats);
};

// A Boolean stored in one byte that converts to and from bool (the list item of
// TBooleanList, which must not be bit-packed as std::vector<bool> is).
struct TByteBool {
  bool Value;
  TByteBool() = default;
  constexpr TByteBool(bool value) : Value(value) {}
  constexpr operator bool() const { return Value; }
};
static_assert(sizeof(TByteBool) == 1);

// Booleans (one byte each).
class TBooleanList : public TStructList<TByteBool> {
  OSTREL_CLASS(TBooleanList, TStructList<TByteBool>)
public:
  using TStructList<TByteBool>::TStructList;
  // A new list (owned by the caller): 1 for true, 0 for false.
  std::unique_ptr<TLongIntList> ToLongInt() const;
  // True when `other` is a TBooleanList (or descendant) with the same items.
  bool Equals(const TObject* other) const override;
};

}  // namespace ostrel
