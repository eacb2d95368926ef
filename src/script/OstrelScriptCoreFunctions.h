// The operators and built-in functions of OstrelScript on integers, floats, booleans and
// strings: their function classes, and the registration of their handlers (run by the
// runtime's start-up right after the control functions). Every argument is evaluated before
// the handler runs (or and and do not short-circuit). A function that has only a float
// handler also takes integers, promoted.
//
// Integer arithmetic wraps around in 64 bits; a zero divisor raises EDivByZero "Division by
// zero". int, ceil, floor and round of NaN, infinities or values beyond the 64-bit range raise
// EInvalidOp. Evaluate reports both as EQivScriptAnyMathError.
#pragma once

#include <string_view>

#include "script/OstrelScript.h"

namespace ostrel {

// A function class with its display name, identifier (empty: reached only through its
// operator) and operator symbol.
#define OSTREL_SCRIPT_CORE_FUNCTION(Name, Display, Ident, Operator)                            \
  class Name : public TQivScriptFunction {                                                     \
  public:                                                                                      \
    static constexpr std::string_view ClassIdentifier = Ident;                                 \
    static constexpr std::string_view ClassDisplayName = Display;                              \
    static constexpr std::string_view ClassOperatorSymbol = Operator;                          \
    OSTREL_SCRIPT_FUNCTION(Name, TQivScriptFunction)                                           \
  }

OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptAdd, "add (+)", "", "+");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptSubtract, "subtract (-)", "", "-");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptMultiply, "multiply (*)", "", "*");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptDivide, "divide (/)", "", "/");
// Built by the parser for a prefix "-".
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptNegate, "negate (unary -)", "", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptModulo, "modulo (%)", "", "%");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptSin, "sinus", "Sin", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptCos, "cosinus", "Cos", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptTan, "tangens", "Tan", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptCotan, "cotangens", "Cotan", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptArcSin, "arcSinus", "ArcSin", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptArcCos, "arcCosinus", "ArcCos", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptArcTan, "arcTangens", "ArcTan", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptArcCotan, "arcCotangens", "ArcCotan", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptSinh, "sinh", "Sinh", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptCosh, "cosh", "Cosh", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptTanh, "tanh", "Tanh", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptCotanh, "cotanh", "Cotanh", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptLog2, "logarithm (base 2)", "Log2", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptLn, "logarithm (base e)", "Ln", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptLog, "logarithm", "Log", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptPower2, "power (base 2)", "Power2", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptExp, "power (base enat)", "Exp", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptPower, "power", "Power", "^");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptSqr, "sqr (square)", "Sqr", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptSqrt, "sqrt (square root)", "Sqrt", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptMax, "", "max", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptMin, "", "min", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptSgn, "signum", "Sgn", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptAbs, "abs (absolute value)", "Abs", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptCeil, "", "Ceil", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptFloor, "", "Floor", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptRound, "", "round", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptGreater, "greater (>)", "", ">");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptLesser, "lesser (<)", "", "<");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptGreaterEq, "greater/equal (>=)", "", ">=");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptLesserEq, "lesser/equal (<=)", "", "<=");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptEqual, "equal (=)", "", "=");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptNotEqual, "not equal (<>)", "", "<>");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptOr, "or (alternative)", "Or", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptAnd, "and (conjunction)", "And", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptNot, "not (logical negation)", "Not", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptInt, "", "int", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptFloatFun, "", "float", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptBool, "", "bool", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptStringFun, "", "string", "");
// Logs "Writeln: " and its string (category "OstrelScript") and returns the string.
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptWriteln, "", "writeln", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptCharacterFromCode, "", "character_from_code", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptRandom, "", "random", "");
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptLerp, "", "lerp", "");
// The description of the application's input shortcut of that name.
OSTREL_SCRIPT_CORE_FUNCTION(TQivScriptShortcut, "", "shortcut", "");

#undef OSTREL_SCRIPT_CORE_FUNCTION

// Registers the 95 handlers of the classes above, in their documented order (integer, float,
// boolean, then string handlers). Called by InitializeOstrelScript.
void RegisterCoreFunctionHandlers();

}  // namespace ostrel
