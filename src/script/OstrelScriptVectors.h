// Vector and matrix values of OstrelScript and their functions: single- and double-precision
// vectors of 2, 3 and 4 components and 3x3 and 4x4 matrices (stored column by column), the
// functions that build, read and change them (vector, vector_d, vector_get, vector_set,
// vector_get_count, vector_length, vector_sqr_length, vector_dot, vector_cross, grayscale,
// the orientation functions, rotate, slerp, matrix, matrix_get, matrix_set,
// matrix_get_count), and their handlers of the core operators (+, -, unary -, *, /, =, <>)
// and of lerp, max and min. The X3D binding holds vector, rotation (axis x, y, z and the
// angle in radians) and matrix fields in these values.
//
// Single-precision values compute in single precision: a float argument is rounded to single
// first, and every sum, product and square root is a single-precision operation; results
// that leave as floats are widened exactly. Double-precision values compute in double. No
// handler converts between the two precisions or between vectors and matrices, and there are
// no integer vectors: integers reach vector functions only through the runtime's retry that
// promotes every integer argument of a call to a float.
#pragma once

#include <string_view>

#include "base/OstrelVectors.h"
#include "script/OstrelScript.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Function classes

#define OSTREL_SCRIPT_VECTOR_FUNCTION(Name, Ident)                                             \
  class Name : public TQivScriptFunction {                                                     \
  public:                                                                                      \
    static constexpr std::string_view ClassIdentifier = Ident;                                 \
    OSTREL_SCRIPT_FUNCTION(Name, TQivScriptFunction)                                           \
  }
// The same for a function that changes its first argument in place (which must be a
// writeable operand).
#define OSTREL_SCRIPT_VECTOR_SET_FUNCTION(Name, Ident)                                         \
  class Name : public TQivScriptFunction {                                                     \
  public:                                                                                      \
    static constexpr std::string_view ClassIdentifier = Ident;                                 \
    static bool ClassNeedsMutableArgument(int index) { return index == 0; }                    \
    OSTREL_SCRIPT_FUNCTION(Name, TQivScriptFunction)                                           \
  }

OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptVector, "vector");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptVectorD, "vector_d");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptVectorGet, "vector_get");
OSTREL_SCRIPT_VECTOR_SET_FUNCTION(TQivScriptVectorSet, "vector_set");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptVectorGetCount, "vector_get_count");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptVectorLength, "vector_length");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptVectorSqrLength, "vector_sqr_length");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptVectorDot, "vector_dot");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptVectorCross, "vector_cross");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptGrayscale, "grayscale");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptOrientationFromDirectionUp, "orientation_from_direction_up");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptRotate, "rotate");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptOrientationToDirection, "orientation_to_direction");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptOrientationToUp, "orientation_to_up");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptSlerp, "slerp");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptMatrixFun, "matrix");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptMatrixGet, "matrix_get");
OSTREL_SCRIPT_VECTOR_SET_FUNCTION(TQivScriptMatrixSet, "matrix_set");
OSTREL_SCRIPT_VECTOR_FUNCTION(TQivScriptMatrixGetCount, "matrix_get_count");

#undef OSTREL_SCRIPT_VECTOR_FUNCTION
#undef OSTREL_SCRIPT_VECTOR_SET_FUNCTION

// ---------------------------------------------------------------------------------------------
// Values

// A vector value: the record V (TVector2 ... TVector4Double) held inline. F is the function
// class that builds it ("vector" or "vector_d"). A new value is all zero.
template <class V, class F>
class TQivScriptVec : public TQivScriptValue {
public:
  using TVectorType = V;
  using TScalar = typename V::TScalar;
  using TConstructorFunction = F;
  static constexpr int ComponentCount = V::Count;

  using TQivScriptValue::TQivScriptValue;

  const V& Value() const { return FValue; }
  // Copies the record and sets WasAssigned.
  void SetValue(const V& value) {
    FValue = value;
    WasAssigned = true;
  }
  // Takes a value of this value's class (or a descendant); anything else raises
  // EQivScriptAssignError "Assignment from S to T not possible".
  void CopyFrom(TQivScriptValue& source) override {
    if (!source.InheritsFrom(ValueClass())) RaiseAssignError(source);
    SetValue(static_cast<TQivScriptVec&>(source).FValue);
  }
  // Registers the 18 vector handlers of the named class T (a descendant of this class, and
  // the class of the values they make). Run once per named class by the module's start-up.
  template <class T>
  static void InstallHandlers();

private:
  V FValue{};
};

// A matrix value: the record M (TMatrix3 ... TMatrix4Double, Data[column][row]) held inline.
// C is the named vector value class of one column.
template <class C, class M, class V>
class TQivScriptMatrix : public TQivScriptValue {
public:
  using TMatrixType = M;
  using TColumnValue = C;
  using TColumnType = V;
  using TScalar = typename V::TScalar;
  static constexpr int ColumnCount = V::Count;

  using TQivScriptValue::TQivScriptValue;

  const M& Value() const { return FValue; }
  // Copies the record and sets WasAssigned.
  void SetValue(const M& value) {
    FValue = value;
    WasAssigned = true;
  }
  // Takes a value of this value's class (or a descendant); anything else raises
  // EQivScriptAssignError "Assignment from S to T not possible".
  void CopyFrom(TQivScriptValue& source) override {
    if (!source.InheritsFrom(ValueClass())) RaiseAssignError(source);
    SetValue(static_cast<TQivScriptMatrix&>(source).FValue);
  }
  // Registers the 15 matrix handlers of the named class T. Run once per named class by the
  // module's start-up.
  template <class T>
  static void InstallHandlers();

private:
  M FValue{};
};

// A named value class: a specialisation with its class identity (the name messages show).
#define OSTREL_SCRIPT_NAMED_VALUE(Name, ...)                                                    \
  class Name : public __VA_ARGS__ {                                                            \
    using TInherited = __VA_ARGS__;                                                            \
    OSTREL_CLASS(Name, TInherited)                                                             \
  public:                                                                                      \
    using TInherited::TInherited;                                                              \
  }

OSTREL_SCRIPT_NAMED_VALUE(TQivScriptVec2f, TQivScriptVec<TVector2, TQivScriptVector>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptVec3f, TQivScriptVec<TVector3, TQivScriptVector>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptVec4f, TQivScriptVec<TVector4, TQivScriptVector>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptVec2d, TQivScriptVec<TVector2Double, TQivScriptVectorD>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptVec3d, TQivScriptVec<TVector3Double, TQivScriptVectorD>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptVec4d, TQivScriptVec<TVector4Double, TQivScriptVectorD>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptMatrix3f, TQivScriptMatrix<TQivScriptVec3f, TMatrix3, TVector3>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptMatrix4f, TQivScriptMatrix<TQivScriptVec4f, TMatrix4, TVector4>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptMatrix3d, TQivScriptMatrix<TQivScriptVec3d, TMatrix3Double, TVector3Double>);
OSTREL_SCRIPT_NAMED_VALUE(TQivScriptMatrix4d, TQivScriptMatrix<TQivScriptVec4d, TMatrix4Double, TVector4Double>);

// ---------------------------------------------------------------------------------------------
// Registration

// Registers the 176 handlers of this module: the vector handlers of TQivScriptVec2f,
// TQivScriptVec3f, TQivScriptVec4f, the three-dimensional functions of single precision, the
// matrix handlers of TQivScriptMatrix3f and TQivScriptMatrix4f, then the same of double
// precision (with only vector_cross among the three-dimensional functions). Called by
// InitializeOstrelScript after the core library.
//
// Errors of the handlers (EQivScriptError): "Invalid index %d for vector_get on %d-element
// vector", the same for vector_set, "Invalid index %d for matrix_get on %d-column matrix",
// the same for matrix_set (indexes are the low 32 bits of the integer, checked before
// anything is written). A rotation around an axis that is zero within 1E-4 leaves the point
// unchanged and logs the warning "Rotation around zero vector" (category "OstrelScript").
void RegisterVectorHandlers();

}  // namespace ostrel
