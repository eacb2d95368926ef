// The OstrelScript runtime: expressions and values (integer, float, boolean, string and the
// parameter of a user function), function nodes with the handler registry that dispatches
// them by the classes of their arguments, the control functions (sequence, assignment, if,
// when, while, for, coalesce), user functions and programs, and the top-level evaluation
// with its arithmetic check.
//
// Ownership: a function node owns its argument expressions in the sense of FreeByParent
// (function nodes and values whose OwnedByParent is true are destroyed with it; variables and
// parameters are only referenced). A value returned by EvaluateCore belongs to the tree and
// stays valid until the tree is evaluated again or destroyed.
//
// Integers are 64-bit and wrap around; floats are doubles. Single-threaded: the registry and
// the caches of function nodes are not locked.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelSysUtils.h"

namespace ostrel {

class TQivScriptValue;
class TQivScriptFloat;
class TQivScriptFunction;

// ---------------------------------------------------------------------------------------------
// Errors

// The arithmetic errors that handlers raise and Evaluate reports by class name: integer ones
// (EDivByZero "Division by zero") and floating-point ones (EInvalidOp: a float with no
// integer value, or out of the integer range).
OSTREL_DECLARE_EXCEPTION(EIntError, Exception);
OSTREL_DECLARE_EXCEPTION(EDivByZero, EIntError);
OSTREL_DECLARE_EXCEPTION(EMathError, Exception);
OSTREL_DECLARE_EXCEPTION(EInvalidOp, EMathError);

OSTREL_DECLARE_EXCEPTION(EQivScriptError, Exception);
// CopyFrom between value classes that do not fit: "Assignment from S to T not possible".
OSTREL_DECLARE_EXCEPTION(EQivScriptAssignError, EQivScriptError);
// Arithmetic failures found by Evaluate ("Integer error ...", "Math error ...", "Floating point
// error").
OSTREL_DECLARE_EXCEPTION(EQivScriptAnyMathError, EQivScriptError);
// Argument checks when a function node is built.
OSTREL_DECLARE_EXCEPTION(EQivScriptFunctionArgumentsError, EQivScriptError);
// No handler for a function, or for the classes of its arguments.
OSTREL_DECLARE_EXCEPTION(EQivScriptFunctionNoHandler, EQivScriptError);
// A program has no user function of the requested name.
OSTREL_DECLARE_EXCEPTION(EQivScriptMissingFunction, EQivScriptError);

// ---------------------------------------------------------------------------------------------
// Expressions and values

// What every node of one program shares: the URL against which relative URLs in scripts are
// resolved (empty by default).
class TQivScriptEnvironment {
public:
  std::string BaseLocation;
};

// A node of an expression tree: a value or a function call.
class TQivScriptExpression : public TObject {
  OSTREL_CLASS(TQivScriptExpression, TObject)
public:
  // The program's environment; not owned, may be null.
  TQivScriptEnvironment* Env = nullptr;

  // The node's value, owned by the tree (see the file comment). Converts no error.
  virtual TQivScriptValue* EvaluateCore() = 0;
  // The entry for top-level evaluation: EvaluateCore within the step budget of the content
  // limits (ScriptSteps, one budget for the outermost call), with integer and floating-point
  // arithmetic errors turned into EQivScriptAnyMathError ("Integer error EDivByZero: Division
  // by zero", "Math error EInvalidOp: ..."), and a float result that is NaN or infinite raised
  // as EQivScriptAnyMathError "Floating point error". Past the budget: EQivScriptError
  // "OstrelScript execution limit exceeded".
  TQivScriptValue* Evaluate();

  // Releases a child expression by the ownership rule: a function node, or a value whose
  // OwnedByParent is true, is destroyed; anything else is left alone. Null is ignored.
  static void FreeByParent(TQivScriptExpression* expression);
};

// The arguments of a function node (not owning by itself: see FreeContentsByParent).
class TQivScriptExpressionList : public TList<TQivScriptExpression*> {
public:
  // FreeByParent on every item in order, each slot then null (the count stays).
  void FreeContentsByParent();
};

// The base of every value. CopyFrom copies another value's payload, raising
// EQivScriptAssignError "Assignment from S to T not possible" for a source class it does not
// take (the target then stays as it was).
class TQivScriptValue : public TQivScriptExpression {
  OSTREL_CLASS(TQivScriptValue, TQivScriptExpression)
public:
  explicit TQivScriptValue(bool isMutable = false) : Mutable(isMutable) {}

  // True after construction: the function node holding this value as an argument destroys it.
  // The parser clears it on every variable it is given.
  bool OwnedByParent = true;
  // The name under which the parser finds a variable or parameter (ASCII case ignored).
  std::string Name;
  // Set by every write of the payload (setters, CopyFrom, in-place functions).
  bool WasAssigned = false;
  // Only a mutable value may be the target of an assignment or an in-place function.
  bool Mutable;

  // The value itself. Only the parameter value answers otherwise: function nodes take every
  // other value argument as it is, without asking.
  TQivScriptValue* EvaluateCore() override { return this; }
  virtual void CopyFrom(TQivScriptValue& source) = 0;

  // ClassInfo(), remembered by the value (the dispatch asks it at every evaluation).
  const TClassInfo& ValueClass() const {
    if (!FValueClass) FValueClass = &ClassInfo();
    return *FValueClass;
  }

protected:
  [[noreturn]] void RaiseAssignError(const TQivScriptValue& source) const;

private:
  mutable const TClassInfo* FValueClass = nullptr;
};

// A fresh value of the value class `valueClass` (TQivScriptValue or a descendant that is not
// abstract) with zero payload; the caller owns it.
TQivScriptValue* CreateScriptValue(const TClassInfo& valueClass, bool isMutable);

// The parameter of a user function: evaluates to the caller's argument it is bound to, and
// assigning to it writes into that argument.
class TQivScriptParameterValue : public TQivScriptValue {
  OSTREL_CLASS(TQivScriptParameterValue, TQivScriptValue)
public:
  using TQivScriptValue::TQivScriptValue;
  // The bound argument; not owned; null while unbound.
  TQivScriptValue* Source = nullptr;
  // The bound value itself. Unbound: EQivScriptError.
  TQivScriptValue* EvaluateCore() override;
  void CopyFrom(TQivScriptValue& source) override;
};

class TQivScriptFloat : public TQivScriptValue {
  OSTREL_CLASS(TQivScriptFloat, TQivScriptValue)
public:
  using TQivScriptValue::TQivScriptValue;
  TQivScriptFloat(bool isMutable, double initialValue) : TQivScriptValue(isMutable) { SetValue(initialValue); }
  double Value() const { return FValue; }
  void SetValue(double v) { FValue = v; WasAssigned = true; }
  // Takes TQivScriptFloat, and TQivScriptInteger converted to double.
  void CopyFrom(TQivScriptValue& source) override;

private:
  double FValue = 0;
};

class TQivScriptInteger : public TQivScriptValue {
  OSTREL_CLASS(TQivScriptInteger, TQivScriptValue)
public:
  using TQivScriptValue::TQivScriptValue;
  TQivScriptInteger(bool isMutable, int64_t initialValue) : TQivScriptValue(isMutable) { SetValue(initialValue); }
  ~TQivScriptInteger() override;
  int64_t Value() const { return FValue; }
  void SetValue(int64_t v) { FValue = v; WasAssigned = true; }
  // The value as a float, in a not mutable TQivScriptFloat owned by this integer: made on the
  // first call, then the same object updated to the current value.
  TQivScriptFloat* GetPromotedFloat();
  // Takes TQivScriptInteger and its descendants.
  void CopyFrom(TQivScriptValue& source) override;

private:
  int64_t FValue = 0;
  std::unique_ptr<TQivScriptFloat> PromotedFloat;
};

class TQivScriptBoolean : public TQivScriptValue {
  OSTREL_CLASS(TQivScriptBoolean, TQivScriptValue)
public:
  using TQivScriptValue::TQivScriptValue;
  TQivScriptBoolean(bool isMutable, bool initialValue) : TQivScriptValue(isMutable) { SetValue(initialValue); }
  bool Value() const { return FValue; }
  void SetValue(bool v) { FValue = v; WasAssigned = true; }
  void CopyFrom(TQivScriptValue& source) override;

private:
  bool FValue = false;
};

class TQivScriptString : public TQivScriptValue {
  OSTREL_CLASS(TQivScriptString, TQivScriptValue)
public:
  using TQivScriptValue::TQivScriptValue;
  TQivScriptString(bool isMutable, std::string_view initialValue) : TQivScriptValue(isMutable) { SetValue(initialValue); }
  const std::string& Value() const { return FValue; }
  // Both keep the string's storage where it is large enough. `v` must not be this value's own
  // text.
  void SetValue(std::string_view v) { FValue.assign(v); WasAssigned = true; }
  // The text `a` followed by `b`.
  void SetValueConcatenated(std::string_view a, std::string_view b);
  // The text itself, for a change in place (the functions that treat a string as an array of
  // characters); sets WasAssigned.
  std::string& ChangeValue() {
    WasAssigned = true;
    return FValue;
  }
  void CopyFrom(TQivScriptValue& source) override;

private:
  std::string FValue;
};

// A list of values, owning them (destroyed with the list) or not.
class TQivScriptValueList : public TObjectList<TQivScriptValue> {
public:
  using TObjectList<TQivScriptValue>::TObjectList;
};

// ---------------------------------------------------------------------------------------------
// Function nodes and the handler registry

// A handler: computes the result of a function node from the values of its arguments
// (`arguments` has one slot per argument, null for those not evaluated eagerly). It leaves
// the result in `resultValue` / `resultOwned`: either a value obtained through EnsureResult
// and written through its setter, or, after releasing the old result (ReleaseResult), an
// existing value that the node only references.
using TQivScriptHandlerMethod =
    TMethod<void(TQivScriptFunction& function, std::span<TQivScriptValue* const> arguments,
                 TQivScriptValue*& resultValue, bool& resultOwned)>;

// What a function class answers without an instance (its class reference).
struct TQivScriptFunctionClassInfo {
  // Class identity and class name ("TQivScriptAdd").
  const TClassInfo* Class;
  // The name by which scripts call the function (empty for operators).
  std::string_view Identifier;
  // The name in messages (the identifier when the class gives none).
  std::string_view DisplayName;
  // The infix or prefix operator the parser maps to the class (empty for none).
  std::string_view OperatorSymbol;
  // How many leading arguments are evaluated before the handler is chosen; -1: all.
  int EagerArgumentCount;
  // Whether argument `index` must be a mutable value.
  bool (*NeedsMutableArgument)(int index);
  // A new node of the class, not yet set up (TQivScriptFunction::Create does that).
  TQivScriptFunction* (*NewNode)();
};
using TQivScriptFunctionClass = const TQivScriptFunctionClassInfo*;

// One registration: a handler for a function class and the classes of the arguments it
// takes (each argument's class is the declared one or descends from it). Variadic: the last
// class may repeat any number of further times.
struct TQivScriptRegisteredHandler {
  TQivScriptHandlerMethod Handler;
  TQivScriptFunctionClass FunctionClass;
  std::vector<const TClassInfo*> ArgumentClasses;
  bool Variadic;
};

// The handlers of one function class, in registration order (owning them).
class TQivScriptHandlerList : public TObjectList<TQivScriptRegisteredHandler> {
public:
  explicit TQivScriptHandlerList(TQivScriptFunctionClass functionClass) : FunctionClass(functionClass) {}
  const TQivScriptFunctionClass FunctionClass;
};

// The registry of every function class's handlers.
class TQivScriptFunctionHandlers {
public:
  // The handler lists, one per function class, in the order their first handler came.
  TObjectList<TQivScriptHandlerList> HandlersByFunction;

  // Registers a handler. When an earlier handler of the same function class already takes
  // these argument classes, nothing happens (the first registered wins).
  void AddHandler(const TQivScriptHandlerMethod& handler, TQivScriptFunctionClass functionClass,
                  std::span<const TClassInfo* const> argumentClasses, bool variadic);
  void AddHandler(const TQivScriptHandlerMethod& handler, TQivScriptFunctionClass functionClass,
                  std::initializer_list<const TClassInfo*> argumentClasses, bool variadic) {
    AddHandler(handler, functionClass, std::span<const TClassInfo* const>(argumentClasses.begin(), argumentClasses.size()), variadic);
  }
  // The function class of the first handler list whose class's Identifier equals `name`
  // ignoring ASCII letter case; null when none.
  TQivScriptFunctionClass FindByIdentifier(std::string_view name) const;
  // The handler list of exactly `functionClass`; null when it has none.
  const TQivScriptHandlerList* FindHandlerList(TQivScriptFunctionClass functionClass) const;
  // The first handler of `list` that takes arguments of `classes` (null entries, arguments not
  // evaluated, fit any place); null when none.
  static const TQivScriptRegisteredHandler* FindHandler(const TQivScriptHandlerList& list,
                                                        std::span<const TClassInfo* const> classes);

private:
  struct TTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<TQivScriptFunctionClass, TQivScriptHandlerList*> FListsByClass;
  // Lower-case identifiers.
  std::unordered_map<std::string, TQivScriptFunctionClass, TTextHash, std::equal_to<>> FClassesByIdentifier;
};

// The one registry, created on first use; FinalizeOstrelScript destroys it.
TQivScriptFunctionHandlers& ScriptHandlers();

// Put in the public part of every function class, after OSTREL_CLASS's place: declares the
// class identity and the class reference made of the class's answers. A function class
// declares `static constexpr std::string_view ClassIdentifier` and may hide the defaults of
// TQivScriptFunction: ClassDisplayName, ClassOperatorSymbol, ClassEagerArgumentCount and
// ClassNeedsMutableArgument.
#define OSTREL_SCRIPT_FUNCTION(Name, Parent)                                                   \
  OSTREL_CLASS(Name, Parent)                                                                   \
  static const ::ostrel::TQivScriptFunctionClassInfo& ClassReference() {                       \
    static const ::ostrel::TQivScriptFunctionClassInfo Info{                                   \
        &StaticClass(),                                                                        \
        Name::ClassIdentifier,                                                                 \
        Name::ClassDisplayName.empty() ? Name::ClassIdentifier : Name::ClassDisplayName,       \
        Name::ClassOperatorSymbol,                                                             \
        Name::ClassEagerArgumentCount,                                                         \
        &Name::ClassNeedsMutableArgument,                                                      \
        []() -> ::ostrel::TQivScriptFunction* { return new Name; }};                           \
    return Info;                                                                               \
  }                                                                                            \
  const ::ostrel::TQivScriptFunctionClassInfo& FunctionClass() const override { return ClassReference(); }

// A function call: a node whose arguments are expressions. Made only through Create.
class TQivScriptFunction : public TQivScriptExpression {
  OSTREL_CLASS(TQivScriptFunction, TQivScriptExpression)
public:
  // Defaults of the class-level answers (see OSTREL_SCRIPT_FUNCTION).
  static constexpr std::string_view ClassDisplayName{};
  static constexpr std::string_view ClassOperatorSymbol{};
  static constexpr int ClassEagerArgumentCount = -1;
  static bool ClassNeedsMutableArgument(int) { return false; }

  ~TQivScriptFunction() override;

  // A node of `functionClass` over `arguments`, in order, which it takes over (also when it
  // fails: then they are released by the ownership rule). Runs Validate; its errors
  // (EQivScriptFunctionArgumentsError, EQivScriptFunctionNoHandler) propagate.
  static std::unique_ptr<TQivScriptFunction> Create(TQivScriptFunctionClass functionClass,
                                                    const TQivScriptExpressionList& arguments);
  static std::unique_ptr<TQivScriptFunction> Create(TQivScriptFunctionClass functionClass,
                                                    std::initializer_list<TQivScriptExpression*> arguments);
  template <class F>
  static std::unique_ptr<TQivScriptFunction> Create(std::initializer_list<TQivScriptExpression*> arguments) {
    return Create(&F::ClassReference(), arguments);
  }

  virtual const TQivScriptFunctionClassInfo& FunctionClass() const = 0;
  std::string_view DisplayName() const { return FunctionClass().DisplayName; }
  std::string_view Identifier() const { return FunctionClass().Identifier; }

  // The argument expressions.
  const TQivScriptExpressionList& Arguments() const { return FArguments; }
  // The value of the last evaluation, or null; owned by the node when ResultOwned.
  TQivScriptValue* ResultValue() const { return FResultValue; }
  bool ResultOwned() const { return FResultOwned; }
  // The registry's handler list of this node's class, found by Validate.
  const TQivScriptHandlerList* HandlerList() const { return FHandlerList; }
  // The number of function nodes on the longest path from this node down (1 for a node whose
  // arguments are all values).
  int32_t Depth() const { return FDepth; }

  // Evaluates the eager arguments, chooses the handler by their classes (exactly, else once
  // more with integers promoted to floats), runs it and returns its result. No handler:
  // EQivScriptFunctionNoHandler "Function "F" is not defined for this combination of
  // arguments: (C1, C2 ...)".
  TQivScriptValue* EvaluateCore() override;

  // The routine every computing handler starts with: keeps the result when it is owned and of
  // exactly the class T, else releases it and makes a new (not mutable) T, owned.
  template <class T>
  static T* EnsureResult(TQivScriptValue*& resultValue, bool& resultOwned) {
    if (resultValue && resultOwned && &resultValue->ValueClass() == &T::StaticClass())
      return static_cast<T*>(resultValue);
    ReleaseResult(resultValue, resultOwned);
    resultValue = new T(false);
    resultOwned = true;
    return static_cast<T*>(resultValue);
  }
  // The same for a class known by reference.
  static TQivScriptValue* EnsureResult(TQivScriptValue*& resultValue, bool& resultOwned,
                                       const TClassInfo& valueClass);
  // Forgets the result, destroying it when owned (by FreeByParent).
  static void ReleaseResult(TQivScriptValue*& resultValue, bool& resultOwned);

protected:
  TQivScriptFunction() = default;
  // Run once the arguments are in place: the writeable-operand check of each argument
  // ("Argument %d of function %s must be a writeable operand (but is not)"), the nesting
  // check ("Expression nested too deeply", against ScriptNestingDepth of the content
  // limits), both EQivScriptFunctionArgumentsError; then the handler list (none:
  // EQivScriptFunctionNoHandler "No handler defined for function "F""). Subclasses may add
  // checks after calling this one.
  virtual void Validate();

private:
  struct THandlerCache {
    bool Valid = false;
    const TQivScriptHandlerList* List = nullptr;
    std::vector<const TClassInfo*> Classes;
    const TQivScriptRegisteredHandler* Handler = nullptr;
  };
  const TQivScriptRegisteredHandler* FindHandlerCached(std::span<const TClassInfo* const> classes,
                                                       THandlerCache& cache) const;
  [[noreturn]] void RaiseNoHandler(std::span<const TClassInfo* const> classes) const;

  TQivScriptExpressionList FArguments;
  TQivScriptValue* FResultValue = nullptr;
  bool FResultOwned = false;
  const TQivScriptHandlerList* FHandlerList = nullptr;
  int32_t FDepth = 1;
  // The class's EagerArgumentCount, limited to the argument count.
  int32_t FEagerCount = 0;
  // Bit i: argument i is a value that evaluates to itself (any value but a parameter), for
  // the first 64 arguments.
  uint64_t FSelfEvaluating = 0;
  // The current evaluation: one slot per argument.
  std::vector<TQivScriptValue*> FArgumentValues;
  std::vector<const TClassInfo*> FArgumentClasses;
  THandlerCache FExactCache, FPromotedCache;
};

// Raises EQivScriptError "OstrelScript execution limit exceeded" when the running evaluation
// has used its step budget; counts one step otherwise. Function nodes count one step each
// time they are evaluated, loops one per round.
void ScriptStep();

// ---------------------------------------------------------------------------------------------
// Control functions

// a; b; c: every part evaluated in order, the result is the last part's value.
class TQivScriptSequence : public TQivScriptFunction {
public:
  static constexpr std::string_view ClassIdentifier{};
  static constexpr std::string_view ClassDisplayName = "sequence (;)";
  static constexpr std::string_view ClassOperatorSymbol = ";";
  OSTREL_SCRIPT_FUNCTION(TQivScriptSequence, TQivScriptFunction)
};

// target := source: CopyFrom into the (mutable) target, which is the result.
class TQivScriptAssignment : public TQivScriptFunction {
public:
  static constexpr std::string_view ClassIdentifier{};
  static constexpr std::string_view ClassDisplayName = "assignment (:=)";
  static constexpr std::string_view ClassOperatorSymbol = ":=";
  static bool ClassNeedsMutableArgument(int index) { return index == 0; }
  OSTREL_SCRIPT_FUNCTION(TQivScriptAssignment, TQivScriptFunction)
};

// if(condition, then, else): only the chosen branch is evaluated.
class TQivScriptIf : public TQivScriptFunction {
public:
  static constexpr std::string_view ClassIdentifier = "if";
  static constexpr int ClassEagerArgumentCount = 1;
  OSTREL_SCRIPT_FUNCTION(TQivScriptIf, TQivScriptFunction)
};

// when(condition, then): the branch's value, or FALSE when the condition is FALSE.
class TQivScriptWhen : public TQivScriptFunction {
public:
  static constexpr std::string_view ClassIdentifier = "when";
  static constexpr int ClassEagerArgumentCount = 1;
  OSTREL_SCRIPT_FUNCTION(TQivScriptWhen, TQivScriptFunction)
};

// while(condition, body): the last value of the body, or FALSE when it never ran.
class TQivScriptWhile : public TQivScriptFunction {
public:
  static constexpr std::string_view ClassIdentifier = "while";
  static constexpr int ClassEagerArgumentCount = 0;
  OSTREL_SCRIPT_FUNCTION(TQivScriptWhile, TQivScriptFunction)
};

// for(variable, begin, end, body): the body for variable = begin .. end (32-bit bounds, read
// once); the last value of the body, or FALSE when it never ran.
class TQivScriptFor : public TQivScriptFunction {
public:
  static constexpr std::string_view ClassIdentifier = "for";
  static constexpr int ClassEagerArgumentCount = 3;
  static bool ClassNeedsMutableArgument(int index) { return index == 0; }
  OSTREL_SCRIPT_FUNCTION(TQivScriptFor, TQivScriptFunction)
};

// coalesce(s1, s2, ..., last): the first non-empty string among all but the last argument,
// else the last argument's value; nothing after the chosen one is evaluated.
class TQivScriptCoalesce : public TQivScriptFunction {
public:
  static constexpr std::string_view ClassIdentifier = "coalesce";
  static constexpr int ClassEagerArgumentCount = 0;
  OSTREL_SCRIPT_FUNCTION(TQivScriptCoalesce, TQivScriptFunction)
};

// ---------------------------------------------------------------------------------------------
// User functions and programs

// A function of a program: its parameters and body.
class TQivScriptUserFunction {
public:
  TQivScriptUserFunction() = default;
  TQivScriptUserFunction(const TQivScriptUserFunction&) = delete;
  TQivScriptUserFunction& operator=(const TQivScriptUserFunction&) = delete;
  // Releases the body by FreeByParent, then the parameters.
  ~TQivScriptUserFunction();

  std::string FunctionName;
  // The TQivScriptParameterValue parameters in declaration order (owned).
  TQivScriptValueList Params{true};
  TQivScriptExpression* BodyExpression = nullptr;
};

class TQivScriptUserFunctionList : public TObjectList<TQivScriptUserFunction> {
public:
  using TObjectList<TQivScriptUserFunction>::TObjectList;
  // The index of the first function named `name` ignoring ASCII letter case, or -1.
  int64_t IndexOfFunction(std::string_view name) const;
};

// A parsed program: its user functions and the environment all its nodes refer to.
class TQivScriptProgram {
public:
  TQivScriptProgram() = default;
  TQivScriptProgram(const TQivScriptProgram&) = delete;
  TQivScriptProgram& operator=(const TQivScriptProgram&) = delete;

  TQivScriptUserFunctionList UserFunctions;
  TQivScriptEnvironment Environment;

  // Runs the user function `name` (ASCII case ignored) for its effects, its parameters bound
  // to `arguments` for the call, the body through Evaluate. A missing function raises
  // EQivScriptMissingFunction "OstrelScript function "N" is not defined" unless
  // `ignoreMissing`; a wrong argument count EQivScriptError "OstrelScript function "N"
  // requires P parameters, but passed A parameters". Errors of the body propagate.
  void RunFunction(std::string_view name, std::span<TQivScriptValue* const> arguments, bool ignoreMissing);
};

// ---------------------------------------------------------------------------------------------
// Module start-up

// Registers the handlers: the control functions, then the core function library
// (OstrelScriptCoreFunctions), the vectors and matrices (OstrelScriptVectors), the images
// (OstrelScriptImages) and the arrays (OstrelScriptArrays), in this order.
void InitializeOstrelScript();
// Destroys the handler registry.
void FinalizeOstrelScript();

}  // namespace ostrel
