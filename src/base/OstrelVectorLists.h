// Lists of vectors and matrices: record lists (TStructList) whose items lie contiguously, so
// that List() can be passed on as a float (double) array. They add interpolation (which makes
// AssignLerp work for them), value equality with the tolerances of the records, appending of
// ranges, whole-list vector operations and conversion of the Double lists to Single.
// Available through "base/OstrelVectors.h".
#pragma once

#include <cstdint>
#include <memory>

#include "base/OstrelUtils.h"
#include "base/OstrelVectors.h"

namespace ostrel {

// Lists of Singles -----------------------------------------------------------------------------

class TVector2List : public TStructList<TVector2> {
  OSTREL_CLASS(TVector2List, TStructList<TVector2>)
public:
  using TStructList<TVector2>::TStructList;
  // The smallest and largest X and Y of the items; false (Min, Max untouched) when empty.
  bool MinMax(TVector2& Min, TVector2& Max) const;
  // Count := count; item i := Lerp(fraction, v1[index1 + i], v2[index2 + i]). Raises
  // EListError when a source range is not inside its list.
  void AssignLerpRange(float fraction, const TStructList<TVector2>& v1, const TStructList<TVector2>& v2,
                       int64_t index1, int64_t index2, int64_t count) override;
  // Appends all items of source (AddSubRange appends a part; both raise EListError for a
  // range outside source).
  void AddRange(const TStructList<TVector2>& source) { AddSubRange(source, 0, source.Count()); }
  // True when `other` is a TVector2List (or descendant) with the same count and items equal
  // by TVector2::Equals.
  bool Equals(const TObject* other) const override;
};

class TVector3List : public TStructList<TVector3> {
  OSTREL_CLASS(TVector3List, TStructList<TVector3>)
public:
  using TStructList<TVector3>::TStructList;
  // Every component changes sign (0 becomes -0).
  void Negate();
  // Every item of non-zero length divided by its length; zero items stay.
  void Normalize();
  // Every item multiplied component-wise by V.
  void MultiplyComponents(const TVector3& V);
  void AssignLerpRange(float fraction, const TStructList<TVector3>& v1, const TStructList<TVector3>& v2,
                       int64_t index1, int64_t index2, int64_t count) override;
  // As AssignLerpRange, then every result of non-zero length normalised (for normals).
  void AssignLerpNormalized(float fraction, const TStructList<TVector3>& v1,
                            const TStructList<TVector3>& v2, int64_t index1, int64_t index2,
                            int64_t count);
  // As AssignLerpRange with each item interpolated through HSV (for RGB colours).
  void AssignLerpRgbInHsv(float fraction, const TStructList<TVector3>& v1,
                          const TStructList<TVector3>& v2, int64_t index1, int64_t index2,
                          int64_t count);
  void AddRange(const TStructList<TVector3>& source) { AddSubRange(source, 0, source.Count()); }
  // Appends M.MultPoint of every item of source. When MultPoint raises
  // ETransformedResultInvalid the list is left as it was and the error passes on.
  void AddRangeTransformed(const TStructList<TVector3>& source, const TMatrix4& M);
  bool Equals(const TObject* other) const override;
};

class TVector4List : public TStructList<TVector4> {
  OSTREL_CLASS(TVector4List, TStructList<TVector4>)
public:
  using TStructList<TVector4>::TStructList;
  void AssignLerpRange(float fraction, const TStructList<TVector4>& v1, const TStructList<TVector4>& v2,
                       int64_t index1, int64_t index2, int64_t count) override;
  void AddRange(const TStructList<TVector4>& source) { AddSubRange(source, 0, source.Count()); }
  bool Equals(const TObject* other) const override;
};

class TVector4IntegerList : public TStructList<TVector4Integer> {
  OSTREL_CLASS(TVector4IntegerList, TStructList<TVector4Integer>)
public:
  using TStructList<TVector4Integer>::TStructList;
  // Same class (or descendant), count and items (exact).
  bool Equals(const TObject* other) const override;
};

class TMatrix3List : public TStructList<TMatrix3> {
  OSTREL_CLASS(TMatrix3List, TStructList<TMatrix3>)
public:
  using TStructList<TMatrix3>::TStructList;
  void AssignLerpRange(float fraction, const TStructList<TMatrix3>& v1, const TStructList<TMatrix3>& v2,
                       int64_t index1, int64_t index2, int64_t count) override;
  void AddRange(const TStructList<TMatrix3>& source) { AddSubRange(source, 0, source.Count()); }
  bool Equals(const TObject* other) const override;
};

class TMatrix4List : public TStructList<TMatrix4> {
  OSTREL_CLASS(TMatrix4List, TStructList<TMatrix4>)
public:
  using TStructList<TMatrix4>::TStructList;
  void AssignLerpRange(float fraction, const TStructList<TMatrix4>& v1, const TStructList<TMatrix4>& v2,
                       int64_t index1, int64_t index2, int64_t count) override;
  void AddRange(const TStructList<TMatrix4>& source) { AddSubRange(source, 0, source.Count()); }
  bool Equals(const TObject* other) const override;
};

// Lists of Doubles -----------------------------------------------------------------------------
// Each: ToSingleList gives a new Single list of the matching class (owned by the caller);
// AssignLerp interpolates in double precision and raises EListsDifferentCount "Different
// lists length: N1 and N2, cannot do AssignLerp on the lists" (the list unchanged) when the
// counts differ; Equals compares items with the Double tolerance (1E-12); PerfectlyEquals
// with another object compares components exactly (0 equals -0) for vectors and bytes for
// matrices. Both are false unless `other` is of the same class or a descendant.

class TVector2DoubleList : public TStructList<TVector2Double> {
  OSTREL_CLASS(TVector2DoubleList, TStructList<TVector2Double>)
public:
  using TStructList<TVector2Double>::TStructList;
  using TStructList<TVector2Double>::PerfectlyEquals;
  std::unique_ptr<TVector2List> ToSingleList() const;
  void AssignLerp(double fraction, const TStructList<TVector2Double>& v1, const TStructList<TVector2Double>& v2);
  bool Equals(const TObject* other) const override;
  bool PerfectlyEquals(const TObject* other) const;
};

class TVector3DoubleList : public TStructList<TVector3Double> {
  OSTREL_CLASS(TVector3DoubleList, TStructList<TVector3Double>)
public:
  using TStructList<TVector3Double>::TStructList;
  using TStructList<TVector3Double>::PerfectlyEquals;
  std::unique_ptr<TVector3List> ToSingleList() const;
  void AssignLerp(double fraction, const TStructList<TVector3Double>& v1, const TStructList<TVector3Double>& v2);
  bool Equals(const TObject* other) const override;
  bool PerfectlyEquals(const TObject* other) const;
};

class TVector4DoubleList : public TStructList<TVector4Double> {
  OSTREL_CLASS(TVector4DoubleList, TStructList<TVector4Double>)
public:
  using TStructList<TVector4Double>::TStructList;
  using TStructList<TVector4Double>::PerfectlyEquals;
  std::unique_ptr<TVector4List> ToSingleList() const;
  void AssignLerp(double fraction, const TStructList<TVector4Double>& v1, const TStructList<TVector4Double>& v2);
  bool Equals(const TObject* other) const override;
  bool PerfectlyEquals(const TObject* other) const;
};

class TMatrix3DoubleList : public TStructList<TMatrix3Double> {
  OSTREL_CLASS(TMatrix3DoubleList, TStructList<TMatrix3Double>)
public:
  using TStructList<TMatrix3Double>::TStructList;
  using TStructList<TMatrix3Double>::PerfectlyEquals;
  std::unique_ptr<TMatrix3List> ToSingleList() const;
  void AssignLerp(double fraction, const TStructList<TMatrix3Double>& v1, const TStructList<TMatrix3Double>& v2);
  bool Equals(const TObject* other) const override;
  bool PerfectlyEquals(const TObject* other) const;
};

class TMatrix4DoubleList : public TStructList<TMatrix4Double> {
  OSTREL_CLASS(TMatrix4DoubleList, TStructList<TMatrix4Double>)
public:
  using TStructList<TMatrix4Double>::TStructList;
  using TStructList<TMatrix4Double>::PerfectlyEquals;
  std::unique_ptr<TMatrix4List> ToSingleList() const;
  void AssignLerp(double fraction, const TStructList<TMatrix4Double>& v1, const TStructList<TMatrix4Double>& v2);
  bool Equals(const TObject* other) const override;
  bool PerfectlyEquals(const TObject* other) const;
};

}  // namespace ostrel
