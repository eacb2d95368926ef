/*
 * Supplies the bodies of the vector and matrix lists: interpolation, comparison, bounds,
 * transformed appending and narrowing to Single. The interpolating methods hand a per-item lambda
 * to LerpRangeWith, and the comparing ones hand an item test to ItemsEqual, so the list classes
 * differ mainly in the item operation they pass. The Double lists get identical method sets from
 * one macro, whose conversion runs through MakeSingleList and ToSingleRecord. Methods that write
 * through a raw pointer from L() set the count first, because resizing may move the storage.
 */
#include "base/OstrelVectorLists.h"

#include <iterator>
#include <type_traits>

#include "base/OstrelColors.h"

namespace ostrel {

namespace {

// True when `other` is a `List` (or descendant) with the same count and every pair of items
// satisfies `equal`; stops at the first unequal pair.
template <class List, class Equal>
bool ItemsEqual(const List& self, const TObject* other, Equal equal) {
  // The cast yields null for a null pointer as well as for an object of another class, so both end
  // as "not equal". List is the class whose method makes the call, not the run-time class of self.
  const List* second = dynamic_cast<const List*>(other);
  // Must come before the loop, which indexes both arrays by self.Count(). Two empty lists of
  // matching class pass here, skip the loop and are equal.
  if (!second || second->Count() != self.Count()) return false;
  const auto* a = self.L();
  const auto* b = second->L();
  for (int64_t i = 0; i < self.Count(); ++i)
    if (!equal(a[i], b[i])) return false;
  return true;
}

// Gives the static Item::Equals a plain two-argument form that can be passed by name as the test
// for ItemsEqual.
template <class Item>
bool RecordEquals(const Item& a, const Item& b) { return Item::Equals(a, b); }

// Every element of a Double record rounded to Single.
template <class Single, class Double>
Single ToSingleRecord(const Double& d) {
  Single s;
  // std::size takes the bound from the array type, so one body serves vectors of 2 to 4 components
  // and both matrix sizes.
  for (size_t i = 0; i < std::size(d.Data); ++i) {
    // Indexing yields a reference, and is_array is false for references, hence the
    // remove_reference. The test has to be constexpr: the branch for the other shape would not
    // compile for this record.
    if constexpr (std::is_array_v<std::remove_reference_t<decltype(d.Data[0])>>) {
      // Narrowing loses digits: 1 + 1E-12 becomes exactly 1.0f, so Double lists that differ may
      // give equal Single lists.
      for (size_t k = 0; k < std::size(d.Data[i]); ++k) s.Data[i][k] = static_cast<float>(d.Data[i][k]);
    } else {
      s.Data[i] = static_cast<float>(d.Data[i]);
    }
  }
  return s;
}

// Builds a separate list and leaves the source as it was; the caller owns the result through the
// unique_ptr.
template <class SingleList, class DoubleList>
std::unique_ptr<SingleList> MakeSingleList(const DoubleList& list) {
  auto result = std::make_unique<SingleList>();
  // Creates the items before the pointer is taken, so the loop can assign by index without growing
  // the list.
  result->SetCount(list.Count());
  using SingleItem = std::remove_pointer_t<decltype(result->L())>;
  using DoubleItem = std::remove_cv_t<std::remove_pointer_t<decltype(list.L())>>;
  const DoubleItem* from = list.L();
  SingleItem* to = result->L();
  for (int64_t i = 0; i < list.Count(); ++i) to[i] = ToSingleRecord<SingleItem, DoubleItem>(from[i]);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TVector2List

bool TVector2List::MinMax(TVector2& Min, TVector2& Max) const {
  if (Count() == 0) return false;
  const TVector2* items = L();
  // Seeding both bounds from item 0 lets the loop start at 1 and keeps mn <= mx per component.
  // That is why the else-if suffices: a value below the minimum cannot also exceed the maximum.
  // For (3,1), (1,5), (2,0) the bounds end as (1,0) and (3,5).
  TVector2 mn = items[0], mx = items[0];
  for (int64_t i = 1; i < Count(); ++i)
    for (int c = 0; c < 2; ++c) {
      const float v = items[i].Data[c];
      if (v < mn.Data[c])
        mn.Data[c] = v;
      else if (v > mx.Data[c])
        mx.Data[c] = v;
    }
  // The outputs are written after the scan, so an empty list leaves them alone and they may even
  // refer to an item of this list.
  Min = mn;
  Max = mx;
  return true;
}

void TVector2List::AssignLerpRange(float fraction, const TStructList<TVector2>& v1,
                                   const TStructList<TVector2>& v2, int64_t index1, int64_t index2,
                                   int64_t count) {
  // LerpRangeWith sizes this list and checks the ranges; the lambda supplies just the blend of one
  // pair.
  LerpRangeWith(v1, v2, index1, index2, count,
                [fraction](const TVector2& a, const TVector2& b) { return TVector2::Lerp(fraction, a, b); });
}

bool TVector2List::Equals(const TObject* other) const {
  return ItemsEqual(*this, other, RecordEquals<TVector2>);
}

// ---------------------------------------------------------------------------------------------
// TVector3List

void TVector3List::Negate() {
  TVector3* items = L();
  for (int64_t i = 0; i < Count(); ++i) items[i] = -items[i];
}

void TVector3List::Normalize() {
  TVector3* items = L();
  for (int64_t i = 0; i < Count(); ++i) items[i].NormalizeMe();
}

void TVector3List::MultiplyComponents(const TVector3& V) {
  TVector3* items = L();
  // V is read again for each item, so it should not refer to an item of this list, which would
  // change during the loop.
  for (int64_t i = 0; i < Count(); ++i) items[i] = items[i] * V;
}

void TVector3List::AssignLerpRange(float fraction, const TStructList<TVector3>& v1,
                                   const TStructList<TVector3>& v2, int64_t index1, int64_t index2,
                                   int64_t count) {
  LerpRangeWith(v1, v2, index1, index2, count,
                [fraction](const TVector3& a, const TVector3& b) { return TVector3::Lerp(fraction, a, b); });
}

void TVector3List::AssignLerpNormalized(float fraction, const TStructList<TVector3>& v1,
                                        const TStructList<TVector3>& v2, int64_t index1,
                                        int64_t index2, int64_t count) {
  LerpRangeWith(v1, v2, index1, index2, count, [fraction](const TVector3& a, const TVector3& b) {
    // Blending shortens unit vectors, so the length is restored afterwards: (1,0,0) and (0,1,0) at
    // 0.5 give (0.5,0.5,0), then about (0.707,0.707,0).
    return TVector3::Lerp(fraction, a, b).Normalize();
  });
}

void TVector3List::AssignLerpRgbInHsv(float fraction, const TStructList<TVector3>& v1,
                                      const TStructList<TVector3>& v2, int64_t index1,
                                      int64_t index2, int64_t count) {
  LerpRangeWith(v1, v2, index1, index2, count, [fraction](const TVector3& a, const TVector3& b) {
    // Items are taken as RGB triples; the mixing itself is done by LerpColorThroughHsv.
    return LerpColorThroughHsv(fraction, a, b);
  });
}

void TVector3List::AddRangeTransformed(const TStructList<TVector3>& source, const TMatrix4& M) {
  const int64_t oldCount = Count();
  // Read before SetCount, since source may be this list. Appending a list of 3 to itself must copy
  // 3 items, not the 6 it holds after growing.
  const int64_t addCount = source.Count();
  SetCount(oldCount + addCount);
  // Pointers taken after growing: source may be this list.
  const TVector3* from = source.L();
  // Writing starts past the old items, so even when source is this list the ranges read and
  // written do not overlap.
  TVector3* to = L() + oldCount;
  if (M.IsAffine()) {
    // MultPoint's product without the per-point test (a loop the compiler can vectorise).
    for (int64_t i = 0; i < addCount; ++i) {
      const float x = from[i].Data[0], y = from[i].Data[1], z = from[i].Data[2];
      // Data is indexed [column][row], so Data[3] is the translation. With a pure translation by
      // (10,0,0), the point (1,2,3) becomes (11,2,3).
      to[i] = TVector3(M.Data[0][0] * x + M.Data[1][0] * y + M.Data[2][0] * z + M.Data[3][0],
                       M.Data[0][1] * x + M.Data[1][1] * y + M.Data[2][1] * z + M.Data[3][1],
                       M.Data[0][2] * x + M.Data[1][2] * y + M.Data[2][2] * z + M.Data[3][2]);
    }
    return;
  }
  // A projective matrix can send some point to infinity, and MultPoint then raises midway.
  // Dropping the new tail restores the list, because the old items were never written.
  try {
    for (int64_t i = 0; i < addCount; ++i) to[i] = M.MultPoint(from[i]);
  } catch (...) {
    SetCount(oldCount);
    // A bare throw passes on the same exception object with its type intact.
    throw;
  }
}

bool TVector3List::Equals(const TObject* other) const {
  return ItemsEqual(*this, other, RecordEquals<TVector3>);
}

// ---------------------------------------------------------------------------------------------
// TVector4List, TVector4IntegerList, TMatrix3List, TMatrix4List

void TVector4List::AssignLerpRange(float fraction, const TStructList<TVector4>& v1,
                                   const TStructList<TVector4>& v2, int64_t index1, int64_t index2,
                                   int64_t count) {
  LerpRangeWith(v1, v2, index1, index2, count,
                [fraction](const TVector4& a, const TVector4& b) { return TVector4::Lerp(fraction, a, b); });
}

bool TVector4List::Equals(const TObject* other) const {
  return ItemsEqual(*this, other, RecordEquals<TVector4>);
}

bool TVector4IntegerList::Equals(const TObject* other) const {
  return ItemsEqual(*this, other, RecordEquals<TVector4Integer>);
}

void TMatrix3List::AssignLerpRange(float fraction, const TStructList<TMatrix3>& v1,
                                   const TStructList<TMatrix3>& v2, int64_t index1, int64_t index2,
                                   int64_t count) {
  LerpRangeWith(v1, v2, index1, index2, count,
                [fraction](const TMatrix3& a, const TMatrix3& b) { return TMatrix3::Lerp(fraction, a, b); });
}

bool TMatrix3List::Equals(const TObject* other) const {
  return ItemsEqual(*this, other, RecordEquals<TMatrix3>);
}

void TMatrix4List::AssignLerpRange(float fraction, const TStructList<TMatrix4>& v1,
                                   const TStructList<TMatrix4>& v2, int64_t index1, int64_t index2,
                                   int64_t count) {
  LerpRangeWith(v1, v2, index1, index2, count,
                [fraction](const TMatrix4& a, const TMatrix4& b) { return TMatrix4::Lerp(fraction, a, b); });
}

bool TMatrix4List::Equals(const TObject* other) const {
  return ItemsEqual(*this, other, RecordEquals<TMatrix4>);
}

// ---------------------------------------------------------------------------------------------
// Lists of Doubles

#define OSTREL_DOUBLE_LIST_METHODS(ListName, Item, SingleListName)                              \
  std::unique_ptr<SingleListName> ListName::ToSingleList() const {                            \
    return MakeSingleList<SingleListName>(*this);                                             \
  }                                                                                           \
  void ListName::AssignLerp(double fraction, const TStructList<Item>& v1,                     \
                            const TStructList<Item>& v2) {                                    \
    if (v1.Count() != v2.Count())                                                             \
      throw EListsDifferentCount(                                                             \
          Format("Different lists length: %d and %d, cannot do AssignLerp on the lists",      \
                 v1.Count(), v2.Count()));                                                    \
    LerpRangeWith(v1, v2, 0, 0, v1.Count(),                                                   \
                  [fraction](const Item& a, const Item& b) { return Item::Lerp(fraction, a, b); }); \
  }                                                                                           \
  bool ListName::Equals(const TObject* other) const {                                         \
    return ItemsEqual(*this, other, RecordEquals<Item>);                                      \
  }                                                                                           \
  bool ListName::PerfectlyEquals(const TObject* other) const {                                \
    return ItemsEqual(*this, other,                                                           \
                      [](const Item& a, const Item& b) { return Item::PerfectlyEquals(a, b); }); \
  }

// Each line defines four methods for one list; Item must be the element type of the list, and the
// third name the Single list with the same record shape. AssignLerp compares the counts before
// LerpRangeWith touches anything, so lists of 3 and 5 items raise with this list unchanged. Equals
// and PerfectlyEquals share ItemsEqual and differ in the item test alone.
OSTREL_DOUBLE_LIST_METHODS(TVector2DoubleList, TVector2Double, TVector2List)
OSTREL_DOUBLE_LIST_METHODS(TVector3DoubleList, TVector3Double, TVector3List)
OSTREL_DOUBLE_LIST_METHODS(TVector4DoubleList, TVector4Double, TVector4List)
OSTREL_DOUBLE_LIST_METHODS(TMatrix3DoubleList, TMatrix3Double, TMatrix3List)
OSTREL_DOUBLE_LIST_METHODS(TMatrix4DoubleList, TMatrix4Double, TMatrix4List)

#undef OSTREL_DOUBLE_LIST_METHODS

}  // namespace ostrel
