// What the handlers of the script function libraries share: reading the payload of argument
// values whose classes the registry has already checked, and the 32-bit reading of integers
// that indexes, coordinates and loop bounds use. The engine's own; not for programs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "script/OstrelScript.h"

namespace ostrel::script_internal {

using TArgs = std::span<TQivScriptValue* const>;

inline int64_t IntOf(const TQivScriptValue* v) { return static_cast<const TQivScriptInteger*>(v)->Value(); }
inline double FloatOf(const TQivScriptValue* v) { return static_cast<const TQivScriptFloat*>(v)->Value(); }
inline bool BoolOf(const TQivScriptValue* v) { return static_cast<const TQivScriptBoolean*>(v)->Value(); }
inline const std::string& StringOf(const TQivScriptValue* v) { return static_cast<const TQivScriptString*>(v)->Value(); }

// The low 32 bits of an integer, as a signed 32-bit number.
inline int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// The integer argument read that way.
inline int32_t Int32Of(const TQivScriptValue* v) { return Low32(IntOf(v)); }

// The class reference of the function class C.
template <class C>
TQivScriptFunctionClass Fn() {
  return &C::ClassReference();
}

// A handler as a plain function, registered in the registry of every library.
using THandlerFunction = void (*)(TQivScriptFunction& function, TArgs arguments, TQivScriptValue*& resultValue,
                                  bool& resultOwned);
inline void AddHandler(THandlerFunction handler, TQivScriptFunctionClass function,
                       std::initializer_list<const TClassInfo*> classes, bool variadic = false) {
  ScriptHandlers().AddHandler(TQivScriptHandlerMethod::Make(handler), function, classes, variadic);
}

// The result of an in-place function: the changed value itself, only referenced (the
// previous result already released).
inline void ResultIsArgument(TQivScriptValue* argument, TQivScriptValue*& resultValue, bool& resultOwned) {
  resultValue = argument;
  resultOwned = false;
}

}  // namespace ostrel::script_internal
