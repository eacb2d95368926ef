/*
 * Implements the script functions that build, measure, resize, read, write and join arrays, the
 * same operations on strings, and the spline functions. A handler takes its arguments from `a`,
 * makes whatever checks it needs, and only then changes a list or writes the result `r`. The array
 * handlers are templates over the named array class, and StoreItem and LoadItem absorb the
 * differences between item values and list elements. Handlers that change an array or string give
 * that argument back as the result; the others fill a result value of their own.
 * RegisterArrayHandlers ties each handler to a function class and its argument classes.
 */
#include "script/OstrelScriptArrays.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/OstrelContentLimits.h"
#include "script/OstrelScriptCoreFunctions.h"
#include "script/OstrelScriptInternal.h"
#include "x3d/OstrelCurves.h"

namespace ostrel {

namespace {

using namespace script_internal;
using F = TQivScriptFunction;

// The cast is unchecked, so A must be the class that InstallHandlers registers for this argument.
// The reference leads to the argument's own list, so a change through it changes the script's
// array.
template <class A>
typename A::TListType& ListOf(TQivScriptValue* v) {
  return static_cast<A*>(v)->Value();
}

// Given a null `const L*`, overload resolution prefers the conversion to TOstrelStringList over
// the one to void, so a class derived from the string list counts as one too.
constexpr bool IsStringList(const TOstrelStringList*) { return true; }
constexpr bool IsStringList(const void*) { return false; }
template <class L>
constexpr bool StringList = IsStringList(static_cast<const L*>(nullptr));

// What one item takes in the list's storage.
template <class L>
constexpr int64_t ItemBytes() {
  // Counts the string object and one pointer, not the characters a long string keeps on the heap.
  // With a 32-byte std::string and 8-byte pointers an item counts as 40 bytes, however long its
  // text.
  if constexpr (StringList<L>) return sizeof(std::string) + sizeof(TObject*);
  else return L::ItemSize();
}

// The most items an array of list class L may hold.
template <class L>
int64_t MaxItems() {
  // The division rounds down: a limit of 1000 bytes and 12-byte items give 83. The cap at the
  // int32_t maximum keeps every index within what CheckedIndex can return.
  return std::min<int64_t>(std::numeric_limits<int32_t>::max(), ContentLimits().ScriptArrayByteSize / ItemBytes<L>());
}

// Item `i` of the list := the item value `v`, converted.
template <class A>
void StoreItem(typename A::TListType& list, int64_t i, const TQivScriptValue* v) {
  using I = typename A::TItemValue;
  using L = typename A::TListType;
  // The branch is picked at compile time, so only the matching one has to compile for A. The index
  // is not checked here: callers have sized the list or passed `i` through CheckedIndex.
  if constexpr (StringList<L>) {
    list.SetL(i, StringOf(v));
  } else if constexpr (std::is_same_v<I, TQivScriptInteger>) {
    list.L()[i] = Int32Of(v);
  } else if constexpr (std::is_same_v<I, TQivScriptFloat>) {
    // The target type is taken from the list, so this one branch serves both the single and the
    // double lists.
    list.L()[i] = static_cast<std::remove_reference_t<decltype(list.L()[i])>>(FloatOf(v));
  } else if constexpr (std::is_same_v<I, TQivScriptBoolean>) {
    list.L()[i] = TByteBool(BoolOf(v));
  } else {
    list.L()[i] = static_cast<const I*>(v)->Value();
  }
}

// The item value `result` := item `i` of the list, widened.
template <class A>
void LoadItem(const typename A::TListType& list, int64_t i, typename A::TItemValue& result) {
  using I = typename A::TItemValue;
  using L = typename A::TListType;
  if constexpr (StringList<L>) {
    result.SetValue(list.L(i));
  } else if constexpr (std::is_same_v<I, TQivScriptInteger>) {
    result.SetValue(int64_t{list.L()[i]});
  } else if constexpr (std::is_same_v<I, TQivScriptFloat>) {
    // Widening does not undo the rounding done on storing: 0.1 put into a TQivScriptSingleArray
    // reads back as about 0.10000000149.
    result.SetValue(static_cast<double>(list.L()[i]));
  } else if constexpr (std::is_same_v<I, TQivScriptBoolean>) {
    result.SetValue(static_cast<bool>(list.L()[i]));
  } else {
    result.SetValue(list.L()[i]);
  }
}

// Checks a new count of array_set_count against 0 and `max`.
void CheckNewCount(int64_t n, int64_t max) {
  // Shared by arrays and strings, which is why `max` is passed in. A count equal to `max` is
  // accepted.
  if (n < 0) throw EQivScriptError(Format("Invalid count %d for array_set_count (should be non-negative)", n));
  if (n > max) throw EQivScriptError(Format("Invalid count %d for array_set_count (too large)", n));
}

// The index argument, checked against the count.
int32_t CheckedIndex(const TQivScriptValue* index, int64_t count, const char* function) {
  // The cut to 32 bits comes before the range check, so an index of 4294967297 is taken as 1. With
  // a count of 0 every index is refused.
  const int32_t i = Int32Of(index);
  if (i < 0 || i >= count) throw EQivScriptError(Format("Invalid index %d for %s, array count is %d", i, function, count));
  return i;
}

// ---------------------------------------------------------------------------------------------
// Array handlers, for the named array class A

template <class A>
void HandleArrayConstruct(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  auto& list = F::EnsureResult<A>(r, owned)->Value();
  // The list gets its full size first because StoreItem writes by index and does not grow it.
  list.SetCount(static_cast<int64_t>(a.size()));
  for (size_t i = 0; i < a.size(); ++i) StoreItem<A>(list, static_cast<int64_t>(i), a[i]);
  // Set by hand, since filling the list through Value() bypasses SetValue, which would have set
  // it.
  r->WasAssigned = true;
}

template <class A>
void HandleArrayGetCount(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  F::EnsureResult<TQivScriptInteger>(r, owned)->SetValue(ListOf<A>(a[0]).Count());
}

template <class A>
void HandleArraySetCount(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  // The result will be the argument itself, so whatever `r` held before is released first.
  F::ReleaseResult(r, owned);
  const int64_t n = IntOf(a[1]);
  CheckNewCount(n, MaxItems<typename A::TListType>());
  ListOf<A>(a[0]).SetCount(n);
  a[0]->WasAssigned = true;
  ResultIsArgument(a[0], r, owned);
}

template <class A>
void HandleArrayGet(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const auto& list = ListOf<A>(a[0]);
  // The check precedes EnsureResult, so a refused index leaves `r` as it was.
  const int32_t i = CheckedIndex(a[1], list.Count(), "array_get");
  LoadItem<A>(list, i, *F::EnsureResult<typename A::TItemValue>(r, owned));
}

template <class A>
void HandleArraySet(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  F::ReleaseResult(r, owned);
  auto& list = ListOf<A>(a[0]);
  const int32_t i = CheckedIndex(a[1], list.Count(), "array_set");
  StoreItem<A>(list, i, a[2]);
  a[0]->WasAssigned = true;
  ResultIsArgument(a[0], r, owned);
}

template <class A>
void HandleArrayConcatenate(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  // Summed in 64 bits: two arrays of 2000000000 items make 4000000000, which an int32_t could not
  // hold.
  int64_t total = 0;
  for (TQivScriptValue* v : a) total += ListOf<A>(v).Count();
  const int64_t max = MaxItems<typename A::TListType>();
  if (total > max) throw EQivScriptError(Format("OstrelScript array too long: %d items, the limit is %d", total, max));
  // The node's own result is never one of its arguments.
  auto* result = F::EnsureResult<A>(r, owned);
  auto& list = result->Value();
  // The result value may still hold the items of an earlier run, and AddList appends, so without
  // this the array would grow with each evaluation.
  list.Clear();
  for (TQivScriptValue* v : a) list.AddList(ListOf<A>(v));
  result->WasAssigned = true;
}

// ---------------------------------------------------------------------------------------------
// Splines

const TSingleList& SinglesOf(TQivScriptValue* v) { return ListOf<TQivScriptSingleArray>(v); }

// The curve's value as the result. The curve's refusal of its lists (a plain Exception)
// becomes a script error with the same message, so that whoever runs scripts sees it as one.
template <class Curve>
void SetSplineResult(TQivScriptValue*& r, bool& owned, Curve&& curve) {
  float value;
  try {
    value = curve();
  } catch (const EQivScriptError&) {
    // Caught ahead of the general clause so that a script error passes on unchanged instead of
    // being wrapped anew.
    throw;
  } catch (const Exception& e) {
    throw EQivScriptError(e.Message());
  }
  // Reached only when the curve gave a value, so a refused curve leaves `r` untouched.
  F::EnsureResult<TQivScriptFloat>(r, owned)->SetValue(static_cast<double>(value));
}

// The lambda runs inside SetSplineResult, so reading and converting the arguments is also covered
// by its try block.
void HandleCatmullRomSpline(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetSplineResult(r, owned, [a] {
    return CatmullRomSpline(static_cast<float>(FloatOf(a[0])), BoolOf(a[1]), SinglesOf(a[2]), SinglesOf(a[3]));
  });
}

void HandleHermiteSpline(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetSplineResult(r, owned, [a] {
    return HermiteSpline(static_cast<float>(FloatOf(a[0])), BoolOf(a[1]), SinglesOf(a[2]), SinglesOf(a[3]), SinglesOf(a[4]));
  });
}

void HandleHermiteTenseSpline(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  SetSplineResult(r, owned, [a] {
    return HermiteTenseSpline(static_cast<float>(FloatOf(a[0])), BoolOf(a[1]), SinglesOf(a[2]), SinglesOf(a[3]));
  });
}

// ---------------------------------------------------------------------------------------------
// Strings as arrays of characters

void HandleStringGetCount(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  // Counts bytes: a character that takes two bytes in UTF-8 counts as 2.
  F::EnsureResult<TQivScriptInteger>(r, owned)->SetValue(static_cast<int64_t>(StringOf(a[0]).size()));
}

void HandleStringSetCount(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  F::ReleaseResult(r, owned);
  const int64_t n = IntOf(a[1]);
  CheckNewCount(n, ContentLimits().ScriptStringLength);
  // Growing pads with spaces, unlike arrays, whose new items are zero: "abc" set to 5 gains two
  // spaces, set to 2 it becomes "ab".
  static_cast<TQivScriptString*>(a[0])->ChangeValue().resize(static_cast<size_t>(n), ' ');
  ResultIsArgument(a[0], r, owned);
}

void HandleStringGet(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const std::string& s = StringOf(a[0]);
  const int32_t i = CheckedIndex(a[1], static_cast<int64_t>(s.size()), "array_get");
  F::EnsureResult<TQivScriptString>(r, owned)->SetValue(std::string_view(s).substr(static_cast<size_t>(i), 1));
}

void HandleStringSet(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  F::ReleaseResult(r, owned);
  const std::string& s = StringOf(a[0]);
  const int32_t i = CheckedIndex(a[1], static_cast<int64_t>(s.size()), "array_set");
  const std::string& c = StringOf(a[2]);
  // The index has been checked by now, so a call with both a bad index and a bad value reports the
  // index.
  if (c.size() != 1)
    throw EQivScriptError(
        Format("Invalid value as the last array_set argument: given array is a string, so value is expected to be a "
               "character (that is, a string of length exactly 1). But given value is \"%s\" (length %d)",
               c, static_cast<int64_t>(c.size())));
  static_cast<TQivScriptString*>(a[0])->ChangeValue()[static_cast<size_t>(i)] = c[0];
  ResultIsArgument(a[0], r, owned);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registration

template <class L, class I, class FunctionClass>
template <class T>
void TQivScriptArray<L, I, FunctionClass>::InstallHandlers() {
  const TClassInfo* t = &T::StaticClass();
  const TClassInfo* item = &I::StaticClass();
  const TClassInfo* i = &TQivScriptInteger::StaticClass();
  // FunctionClass keeps the two float arrays apart: singles and doubles both take TQivScriptFloat
  // items, so "array" builds the one and "array_d" the other. Handlers registered with `true` loop
  // over all of `a`; the others read fixed positions.
  AddHandler(&HandleArrayConstruct<T>, Fn<FunctionClass>(), {item}, true);
  AddHandler(&HandleArrayGetCount<T>, Fn<TQivScriptArrayGetCount>(), {t});
  AddHandler(&HandleArraySetCount<T>, Fn<TQivScriptArraySetCount>(), {t, i});
  AddHandler(&HandleArrayGet<T>, Fn<TQivScriptArrayGet>(), {t, i});
  AddHandler(&HandleArraySet<T>, Fn<TQivScriptArraySet>(), {t, i, item});
  AddHandler(&HandleArrayConcatenate<T>, Fn<TQivScriptAdd>(), {t}, true);
}

// Six handlers for each of fifteen classes make 90; three splines and four string handlers bring
// the 97 the header states. Each class is named twice because a static member of the base template
// cannot tell through which named class it was called.
void RegisterArrayHandlers() {
  TQivScriptLongIntArray::InstallHandlers<TQivScriptLongIntArray>();
  TQivScriptSingleArray::InstallHandlers<TQivScriptSingleArray>();
  TQivScriptDoubleArray::InstallHandlers<TQivScriptDoubleArray>();
  TQivScriptBooleanArray::InstallHandlers<TQivScriptBooleanArray>();
  TQivScriptStringArray::InstallHandlers<TQivScriptStringArray>();
  TQivScriptVec2fArray::InstallHandlers<TQivScriptVec2fArray>();
  TQivScriptVec3fArray::InstallHandlers<TQivScriptVec3fArray>();
  TQivScriptVec4fArray::InstallHandlers<TQivScriptVec4fArray>();
  TQivScriptMatrix3fArray::InstallHandlers<TQivScriptMatrix3fArray>();
  TQivScriptMatrix4fArray::InstallHandlers<TQivScriptMatrix4fArray>();
  TQivScriptVec2dArray::InstallHandlers<TQivScriptVec2dArray>();
  TQivScriptVec3dArray::InstallHandlers<TQivScriptVec3dArray>();
  TQivScriptVec4dArray::InstallHandlers<TQivScriptVec4dArray>();
  TQivScriptMatrix3dArray::InstallHandlers<TQivScriptMatrix3dArray>();
  TQivScriptMatrix4dArray::InstallHandlers<TQivScriptMatrix4dArray>();

  const TClassInfo* d = &TQivScriptFloat::StaticClass();
  const TClassInfo* b = &TQivScriptBoolean::StaticClass();
  const TClassInfo* singles = &TQivScriptSingleArray::StaticClass();
  AddHandler(&HandleCatmullRomSpline, Fn<TQivScriptCatmullRomSpline>(), {d, b, singles, singles});
  AddHandler(&HandleHermiteSpline, Fn<TQivScriptHermiteSpline>(), {d, b, singles, singles, singles});
  AddHandler(&HandleHermiteTenseSpline, Fn<TQivScriptHermiteTenseSpline>(), {d, b, singles, singles});

  const TClassInfo* s = &TQivScriptString::StaticClass();
  const TClassInfo* i = &TQivScriptInteger::StaticClass();
  // These share their function classes with the array handlers; the class of the first argument
  // tells them apart.
  AddHandler(&HandleStringGetCount, Fn<TQivScriptArrayGetCount>(), {s});
  AddHandler(&HandleStringSetCount, Fn<TQivScriptArraySetCount>(), {s, i});
  AddHandler(&HandleStringGet, Fn<TQivScriptArrayGet>(), {s, i});
  AddHandler(&HandleStringSet, Fn<TQivScriptArraySet>(), {s, i, s});
}

}  // namespace ostrel
