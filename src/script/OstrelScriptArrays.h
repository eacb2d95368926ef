// Array values of OstrelScript and their functions: fifteen array types, one per item type,
// over the engine's lists; "array" and "array_d" build them, "array_get_count",
// "array_set_count", "array_get" and "array_set" measure, resize, read and write them (and a
// string as an array of its characters), + concatenates arrays of one type, and
// "catmull_rom_spline", "hermite_spline" and "hermite_tense_spline" evaluate a curve given by
// float arrays. The X3D binding holds multiple-value fields in these values.
//
// Storing an item converts it: an integer is cut to its low 32 bits, a float rounded to single
// in a TQivScriptSingleArray; everything else is stored exactly. Reading widens again. Items
// added by growing are zero (empty strings in a string array).
//
// Errors (EQivScriptError): "Invalid count %d for array_set_count (should be non-negative)";
// "Invalid count %d for array_set_count (too large)" past the content limits (an array's
// ScriptArrayByteSize, a string's ScriptStringLength); "OstrelScript array too long: %d
// items, the limit is %d" for a concatenation past them; "Invalid index %d for array_get,
// array count is %d" and the same for array_set (indexes are the low 32 bits of the integer);
// on a string, "Invalid value as the last array_set argument: given array is a string, so
// value is expected to be a character (that is, a string of length exactly 1). But given
// value is "%s" (length %d)". Every check comes before any change.
#pragma once

#include <string_view>

#include "base/OstrelStringUtils.h"
#include "base/OstrelVectors.h"
#include "script/OstrelScript.h"
#include "script/OstrelScriptVectors.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Function classes

#define OSTREL_SCRIPT_ARRAY_FUNCTION(Name, Ident)                                              \
  class Name : public TQivScriptFunction {                                                     \
  public:                                                                                      \
    static constexpr std::string_view ClassIdentifier = Ident;                                 \
    OSTREL_SCRIPT_FUNCTION(Name, TQivScriptFunction)                                           \
  }
#define OSTREL_SCRIPT_ARRAY_SET_FUNCTION(Name, Ident)                                          \
  class Name : public TQivScriptFunction {                                                     \
  public:                                                                                      \
    static constexpr std::string_view ClassIdentifier = Ident;                                 \
    static bool ClassNeedsMutableArgument(int index) { return index == 0; }                    \
    OSTREL_SCRIPT_FUNCTION(Name, TQivScriptFunction)                                           \
  }

OSTREL_SCRIPT_ARRAY_FUNCTION(TQivScriptArrayFun, "array");
OSTREL_SCRIPT_ARRAY_FUNCTION(TQivScriptArrayD, "array_d");
OSTREL_SCRIPT_ARRAY_FUNCTION(TQivScriptArrayGetCount, "array_get_count");
OSTREL_SCRIPT_ARRAY_SET_FUNCTION(TQivScriptArraySetCount, "array_set_count");
OSTREL_SCRIPT_ARRAY_FUNCTION(TQivScriptArrayGet, "array_get");
OSTREL_SCRIPT_ARRAY_SET_FUNCTION(TQivScriptArraySet, "array_set");
// (x, loop, arguments, values): the curve functions of the float arrays' lists, x rounded
// to single. Their refusal of lists of different counts is raised as EQivScriptError with
// the curve's message ("CatmullRomSpline: Arguments and Values lists must have equal count").
OSTREL_SCRIPT_ARRAY_FUNCTION(TQivScriptCatmullRomSpline, "catmull_rom_spline");
// (x, loop, arguments, values, tangents).
OSTREL_SCRIPT_ARRAY_FUNCTION(TQivScriptHermiteSpline, "hermite_spline");
// (x, loop, arguments, values).
OSTREL_SCRIPT_ARRAY_FUNCTION(TQivScriptHermiteTenseSpline, "hermite_tense_spline");

#undef OSTREL_SCRIPT_ARRAY_FUNCTION
#undef OSTREL_SCRIPT_ARRAY_SET_FUNCTION

// ---------------------------------------------------------------------------------------------
// Values

// An array value: a list of class L that it owns, never shared. I is the class of the item
// values that go in and come out, F the function class that builds it ("array" or
// "array_d").
template <class L, class I, class F>
class TQivScriptArray : public TQivScriptValue {
public:
  using TListType = L;
  using TItemValue = I;
  using TConstructorFunction = F;

  using TQivScriptValue::TQivScriptValue;

  // The list itself (the spline functions read it in place; handlers change it).
  L& Value() { return FValue; }
  const L& Value() const { return FValue; }
  // The items of `list` copied into this value's list; sets WasAssigned.
  void SetValue(const L& list) {
    if (&list != &FValue) FValue.Assign(list);
    WasAssigned = true;
  }
  // Takes an array of this value's class (or a descendant); anything else raises
  // EQivScriptAssignError "Assignment from S to T not possible".
  void CopyFrom(TQivScriptValue& source) override {
    if (!source.InheritsFrom(ValueClass())) RaiseAssignError(source);
    SetValue(static_cast<TQivScriptArray&>(source).FValue);
  }
  // Registers the six array handlers of the named class T. Run once per named class by the
  // module's start-up.
  template <class T>
  static void InstallHandlers();

private:
  L FValue;
};

OSTREL_SCRIPT_NAMED_VALUE(TQivScriptLongIntArray, TQivScriptArray<TLongIntList, TQivScriptInteger, TQivScriptArrayFun>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptSingleArray, TQivScriptArray<TSingleList, TQivScriptFloat, TQivScriptArrayFun>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptDoubleArray, TQivScriptArray<TDoubleList, TQivScriptFloat, TQivScriptArrayD>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptBooleanArray, TQivScriptArray<TBooleanList, TQivScriptBoolean, TQivScriptArrayFun>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptStringArray, TQivScriptArray<TOstrelStringList, TQivScriptString, TQivScriptArrayFun>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptVec2fArray, TQivScriptArray<TVector2List, TQivScriptVec2f, TQivScriptArrayFun>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptVec3fArray, TQivScriptArray<TVector3List, TQivScriptVec3f, TQivScriptArrayFun>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptVec4fArray, TQivScriptArray<TVector4List, TQivScriptVec4f, TQivScriptArrayFun>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptVec2dArray, TQivScriptArray<TVector2DoubleList, TQivScriptVec2d, TQivScriptArrayFun>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptVec3dArray, TQivScriptArray<TVector3DoubleList, TQivScriptVec3d, TQivScriptArrayFun>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptVec4dArray, TQivScriptArray<TVector4DoubleList, TQivScriptVec4d, TQivScriptArrayFun>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptMatrix3fArray, TQivScriptArray<TMatrix3List, TQivScriptMatrix3f, TQivScriptArrayFun>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptMatrix4fArray, TQivScriptArray<TMatrix4List, TQivScriptMatrix4f, TQivScriptArrayFun>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptMatrix3dArray, TQivScriptArray<TMatrix3DoubleList, TQivScriptMatrix3d, TQivScriptArrayFun>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptMatrix4dArray, TQivScriptArray<TMatrix4DoubleList, TQivScriptMatrix4d, TQivScriptArrayFun>);

// ---------------------------------------------------------------------------------------------
// Registration

// Registers the 97 handlers of this module: the array handlers of the fifteen types (long
// integers, singles, doubles, booleans, strings, the single-precision vectors and matrices,
// then the double-precision ones), the three splines, and the four handlers that treat a
// string as an array of characters. Called by InitializeOstrelScript after the image
// handlers.
void RegisterArrayHandlers();

}  // namespace ostrel
