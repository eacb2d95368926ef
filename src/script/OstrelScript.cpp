/*
 * Runs script expression trees: a node is checked once when built, then evaluated as often as
 * needed. Building a function node finds its handler list in a shared registry, so handlers must
 * be registered first. Evaluation fills the node's argument slots, picks a handler by the classes
 * of the values and lets it write or reference a result that the node keeps. Control functions
 * receive some arguments unevaluated and run them themselves. Entry is through Evaluate, which
 * sets the step budget and translates math errors; inside the tree nodes call EvaluateCore
 * directly.
 */
#include "script/OstrelScript.h"

#include <cmath>
#include <limits>

#include "base/OstrelContentLimits.h"
#include "script/OstrelScriptArrays.h"
#include "script/OstrelScriptCoreFunctions.h"
#include "script/OstrelScriptImages.h"
#include "script/OstrelScriptInternal.h"
#include "script/OstrelScriptVectors.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// The step budget

namespace {

// Steps taken by the running evaluation, and its budget (no budget outside an evaluation).
int64_t GSteps = 0;
// The maximum stands for "no budget", so steps taken outside an evaluation are counted but do not
// raise.
int64_t GStepLimit = std::numeric_limits<int64_t>::max();
// Depth of nested Evaluate calls; only the change from 0 to 1 resets the counter, and only the
// change back to 0 lifts the limit.
int32_t GEvaluateLevel = 0;

[[noreturn]] void RaiseExecutionLimit() { throw EQivScriptError("OstrelScript execution limit exceeded"); }

// The outermost Evaluate opens a fresh budget; nested ones share it.
class TStepBudget {
public:
  // The limit is read once per outermost evaluation, so a change of the content limits takes
  // effect at the next one, not in the middle of a run.
  TStepBudget() {
    if (GEvaluateLevel++ == 0) {
      GSteps = 0;
      GStepLimit = ContentLimits().ScriptSteps;
    }
  }
  // Runs during stack unwinding too, so a script that raises still gives its level back. Without
  // that the next evaluation would look nested and go on with the used-up counter.
  ~TStepBudget() {
    if (--GEvaluateLevel == 0) GStepLimit = std::numeric_limits<int64_t>::max();
  }
  // A copy would lower the level twice for one increase.
  TStepBudget(const TStepBudget&) = delete;
  TStepBudget& operator=(const TStepBudget&) = delete;
};

}  // namespace

// Charged once per function node evaluated and once per loop pass. The counter rises before the
// comparison, so with a limit of 3 three steps pass and the fourth raises.
void ScriptStep() {
  if (++GSteps > GStepLimit) RaiseExecutionLimit();
}

// ---------------------------------------------------------------------------------------------
// Expressions

TQivScriptValue* TQivScriptExpression::Evaluate() {
  // Declared outside the try block, so the budget is still open while the handlers below build
  // their messages.
  TStepBudget budget;
  TQivScriptValue* result;
  try {
    // The returned value is borrowed: it belongs to the tree or to a variable, and a later
    // evaluation may overwrite it. Read or copy it before evaluating again.
    result = EvaluateCore();
  } catch (const EIntError& e) {
    throw EQivScriptAnyMathError(Format("Integer error %s: %s", e.ClassName(), e.Message()));
  } catch (const ERangeError& e) {
    throw EQivScriptAnyMathError(Format("Integer error %s: %s", e.ClassName(), e.Message()));
  } catch (const EMathError& e) {
    throw EQivScriptAnyMathError(Format("Math error %s: %s", e.ClassName(), e.Message()));
  }
  // Floating-point operations do not trap here: a fault shows in the result.
  if (result && result->Is<TQivScriptFloat>() && !std::isfinite(static_cast<TQivScriptFloat*>(result)->Value()))
    throw EQivScriptAnyMathError("Floating point error");
  // Only the final value is checked for being finite. An infinity that arises inside the tree and
  // does not reach the result, for example one used in a comparison, raises nothing here.
  return result;
}

// A value whose OwnedByParent is false, such as one shared by several expressions, survives the
// tree that refers to it. Everything else is deleted, and null is accepted.
void TQivScriptExpression::FreeByParent(TQivScriptExpression* expression) {
  if (!expression) return;
  if (expression->Is<TQivScriptValue>() && !static_cast<TQivScriptValue*>(expression)->OwnedByParent) return;
  delete expression;
}

// The slots are set to null but the list keeps its length, so a second call finds nothing left to
// delete.
void TQivScriptExpressionList::FreeContentsByParent() {
  for (TQivScriptExpression*& item : FItems) {
    TQivScriptExpression::FreeByParent(item);
    item = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Values

void TQivScriptValue::RaiseAssignError(const TQivScriptValue& source) const {
  throw EQivScriptAssignError(Format("Assignment from %s to %s not possible", source.ClassName(), ClassName()));
}

// Builds a value from its class record, which lets EnsureResult work with a class known only at
// run time. Classes that are not values or have no creation function raise before anything is
// allocated. The caller takes over the result.
TQivScriptValue* CreateScriptValue(const TClassInfo& valueClass, bool isMutable) {
  if (!valueClass.InheritsFrom(TQivScriptValue::StaticClass()) || !valueClass.Create)
    throw EQivScriptError(Format("Cannot create a value of class %s", valueClass.Name));
  auto* value = static_cast<TQivScriptValue*>(valueClass.Create(nullptr));
  value->Mutable = isMutable;
  return value;
}

// Answers the bound value itself, not the parameter, so handler look-up sees the class of what the
// caller passed. The binding lasts only while RunFunction is running.
TQivScriptValue* TQivScriptParameterValue::EvaluateCore() {
  if (!Source) throw EQivScriptError(Format("OstrelScript parameter \"%s\" is not bound", Name));
  return Source->EvaluateCore();
}

// Writes through to the bound value: assigning to a parameter changes the caller's value, and the
// source's own class rules decide what it accepts.
void TQivScriptParameterValue::CopyFrom(TQivScriptValue& source) {
  if (!Source) throw EQivScriptError(Format("OstrelScript parameter \"%s\" is not bound", Name));
  Source->CopyFrom(source);
}

// The one assignment that converts: an integer is widened to a float. The other way round is
// refused by the integer's CopyFrom.
void TQivScriptFloat::CopyFrom(TQivScriptValue& source) {
  if (source.Is<TQivScriptFloat>())
    SetValue(static_cast<TQivScriptFloat&>(source).Value());
  else if (source.Is<TQivScriptInteger>())
    SetValue(static_cast<double>(static_cast<TQivScriptInteger&>(source).Value()));
  else
    RaiseAssignError(source);
}

TQivScriptInteger::~TQivScriptInteger() = default;

// The float belongs to this integer and is reused, so repeated promotion allocates once. It is
// refreshed on each call; a pointer kept from an earlier call will show the newer number.
TQivScriptFloat* TQivScriptInteger::GetPromotedFloat() {
  if (!PromotedFloat)
    PromotedFloat = std::make_unique<TQivScriptFloat>(false, static_cast<double>(FValue));
  else
    PromotedFloat->SetValue(static_cast<double>(FValue));
  return PromotedFloat.get();
}

// Accepts integers only. A float is refused rather than rounded, so a script has to convert
// explicitly.
void TQivScriptInteger::CopyFrom(TQivScriptValue& source) {
  if (!source.Is<TQivScriptInteger>()) RaiseAssignError(source);
  SetValue(static_cast<TQivScriptInteger&>(source).Value());
}

void TQivScriptBoolean::CopyFrom(TQivScriptValue& source) {
  if (!source.Is<TQivScriptBoolean>()) RaiseAssignError(source);
  SetValue(static_cast<TQivScriptBoolean&>(source).Value());
}

// Reserving the joint length first means at most one allocation, and none once the buffer has
// grown enough. Neither view may point into FValue, because the reserve can move its buffer.
void TQivScriptString::SetValueConcatenated(std::string_view a, std::string_view b) {
  FValue.reserve(a.size() + b.size());
  FValue.assign(a);
  FValue.append(b);
  WasAssigned = true;
}

// Assigning a string to itself skips the copy but still marks it as assigned.
void TQivScriptString::CopyFrom(TQivScriptValue& source) {
  if (!source.Is<TQivScriptString>()) RaiseAssignError(source);
  if (&source != this) SetValue(static_cast<TQivScriptString&>(source).Value());
  else WasAssigned = true;
}

// ---------------------------------------------------------------------------------------------
// The handler registry

namespace {

// Created on first use and dropped by FinalizeOstrelScript. Function nodes keep plain pointers to
// its lists, so it has to outlive their evaluation.
std::unique_ptr<TQivScriptFunctionHandlers> GHandlers;

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale.
// FindByIdentifier must lower in exactly the same way, or registered names would not be found.
std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

}  // namespace

TQivScriptFunctionHandlers& ScriptHandlers() {
  if (!GHandlers) GHandlers = std::make_unique<TQivScriptFunctionHandlers>();
  return *GHandlers;
}

// The first fitting handler in registration order wins, not the closest one. A null class marks an
// argument not evaluated yet and fits anything. Arguments beyond the declared ones must match the
// last declared class of a variadic handler: with a variadic {string}, the classes (string,
// string, null) fit, while (string, integer) do not.
const TQivScriptRegisteredHandler* TQivScriptFunctionHandlers::FindHandler(
    const TQivScriptHandlerList& list, std::span<const TClassInfo* const> classes) {
  for (const TQivScriptRegisteredHandler* h : list) {
    const size_t declared = h->ArgumentClasses.size();
    // Too few arguments can not fit, variadic or not. A handler that declares one class can
    // therefore rely on at least one argument.
    if (classes.size() < declared) continue;
    bool fits = true;
    for (size_t j = 0; j < classes.size() && fits; ++j) {
      const TClassInfo* c = classes[j];
      if (!c) continue;
      if (j < declared)
        fits = c->InheritsFrom(*h->ArgumentClasses[j]);
      else
        fits = h->Variadic && declared >= 1 && c->InheritsFrom(*h->ArgumentClasses[declared - 1]);
    }
    if (fits) return h;
  }
  return nullptr;
}

// Appends a handler to the list of its function, creating the list and the identifier entry at the
// first registration.
void TQivScriptFunctionHandlers::AddHandler(const TQivScriptHandlerMethod& handler,
                                            TQivScriptFunctionClass functionClass,
                                            std::span<const TClassInfo* const> argumentClasses, bool variadic) {
  std::vector<const TClassInfo*> classes(argumentClasses.begin(), argumentClasses.end());
  TQivScriptHandlerList* list;
  auto it = FListsByClass.find(functionClass);
  if (it == FListsByClass.end()) {
    list = new TQivScriptHandlerList(functionClass);
    HandlersByFunction.Add(list);
    FListsByClass.emplace(functionClass, list);
    // A function without an identifier can be built by class but not found by name. If two classes
    // share an identifier, the first registered keeps it, since emplace does not replace.
    if (!functionClass->Identifier.empty())
      FClassesByIdentifier.emplace(LowerAscii(functionClass->Identifier), functionClass);
  } else {
    list = it->second;
    // A signature that an earlier handler already accepts is dropped silently. After {value,
    // value}, adding {integer, integer} does nothing, so special signatures have to be registered
    // before general ones.
    if (FindHandler(*list, classes)) return;
  }
  list->Add(new TQivScriptRegisteredHandler{handler, functionClass, std::move(classes), variadic});
}

// Finds a function class by its name in a script, ignoring ASCII case; null when there is none.
TQivScriptFunctionClass TQivScriptFunctionHandlers::FindByIdentifier(std::string_view name) const {
  // Identifiers are short; lowering into a buffer on the stack keeps the look-up free of
  // allocations.
  char buffer[64];
  std::string lowered;
  std::string_view key;
  if (name.size() <= sizeof(buffer)) {
    for (size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    key = std::string_view(buffer, name.size());
  } else {
    // Names longer than 64 bytes go through a heap string. It is declared outside the branch
    // because the key refers to its characters until the look-up below.
    lowered = LowerAscii(name);
    key = lowered;
  }
  auto it = FClassesByIdentifier.find(key);
  return it == FClassesByIdentifier.end() ? nullptr : it->second;
}

const TQivScriptHandlerList* TQivScriptFunctionHandlers::FindHandlerList(TQivScriptFunctionClass functionClass) const {
  auto it = FListsByClass.find(functionClass);
  return it == FListsByClass.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------
// Function nodes

TQivScriptFunction::~TQivScriptFunction() {
  // The result may be a reference to a value inside an argument that is now gone. FResultOwned is
  // false then, so the release below clears the pointer without touching the value.
  FArguments.FreeContentsByParent();
  ReleaseResult(FResultValue, FResultOwned);
}

// Takes over the arguments at the call. The caller's list still holds the pointers afterwards, but
// must not free them, even when this raises.
std::unique_ptr<TQivScriptFunction> TQivScriptFunction::Create(TQivScriptFunctionClass functionClass,
                                                               const TQivScriptExpressionList& arguments) {
  std::unique_ptr<TQivScriptFunction> node;
  try {
    node.reset(functionClass->NewNode());
  } catch (...) {
    // No node exists yet to free the arguments, so they are freed here, through a copy because the
    // caller's list is const.
    TQivScriptExpressionList copy;
    for (TQivScriptExpression* e : arguments) copy.Add(e);
    copy.FreeContentsByParent();
    throw;
  }
  node->FArguments.Vector().assign(arguments.begin(), arguments.end());
  // A failing Validate destroys the node, and the arguments with it.
  node->Validate();
  return node;
}

std::unique_ptr<TQivScriptFunction> TQivScriptFunction::Create(TQivScriptFunctionClass functionClass,
                                                               std::initializer_list<TQivScriptExpression*> arguments) {
  TQivScriptExpressionList list;
  list.Vector().assign(arguments.begin(), arguments.end());
  return Create(functionClass, list);
}

// Checks the arguments and prepares everything that does not change between evaluations. It relies
// on argument nodes being built before their parent, so their FDepth is already known.
void TQivScriptFunction::Validate() {
  const TQivScriptFunctionClassInfo& info = FunctionClass();
  int32_t depth = 1;
  for (int64_t i = 0; i < FArguments.Count(); ++i) {
    TQivScriptExpression* argument = FArguments[i];
    if (info.NeedsMutableArgument(static_cast<int>(i)) &&
        !(argument && argument->Is<TQivScriptValue>() && static_cast<TQivScriptValue*>(argument)->Mutable))
      throw EQivScriptFunctionArgumentsError(Format("Argument %d of function %s must be a writeable operand (but is not)",
                                                    i, info.DisplayName));
    // Only function nodes add depth: a function of plain values has depth 1, and a function that
    // takes it as an argument has depth 2. Bounding this also bounds the recursion of evaluation
    // and destruction.
    if (argument && argument->Is<TQivScriptFunction>())
      depth = std::max(depth, static_cast<TQivScriptFunction*>(argument)->FDepth + 1);
  }
  if (depth > ContentLimits().ScriptNestingDepth)
    throw EQivScriptFunctionArgumentsError("Expression nested too deeply");
  FDepth = depth;
  FHandlerList = ScriptHandlers().FindHandlerList(&info);
  if (!FHandlerList)
    throw EQivScriptFunctionNoHandler(Format("No handler defined for function \"%s\"", info.DisplayName));
  FArgumentValues.assign(static_cast<size_t>(FArguments.Count()), nullptr);
  FArgumentClasses.assign(static_cast<size_t>(FArguments.Count()), nullptr);
  // All arguments are evaluated up front unless the class sets a smaller count. With a count of 1
  // and three arguments, the first is evaluated and the other two are left to the handler.
  FEagerCount = static_cast<int32_t>(FArguments.Count());
  if (info.EagerArgumentCount != -1 && info.EagerArgumentCount < FEagerCount) FEagerCount = info.EagerArgumentCount;
  // Bit i is set when argument i is a plain value, which EvaluateCore then uses without a call:
  // two plain values give the mask 3. Parameters are left out because their value is the currently
  // bound source. Arguments from index 64 on have no bit and take the ordinary call.
  FSelfEvaluating = 0;
  for (int64_t i = 0; i < FArguments.Count() && i < 64; ++i)
    if (FArguments[i] && FArguments[i]->Is<TQivScriptValue>() && !FArguments[i]->Is<TQivScriptParameterValue>())
      FSelfEvaluating |= uint64_t(1) << i;
}

namespace {

// Whether `cache` holds the look-up of `classes` in `list`.
inline bool CacheHolds(bool valid, const TQivScriptHandlerList* cachedList, const std::vector<const TClassInfo*>& cached,
                       const TQivScriptHandlerList* list, std::span<const TClassInfo* const> classes) {
  // Classes are compared by identity, not by inheritance, so a derived class causes a new search.
  if (!valid || cachedList != list || cached.size() != classes.size()) return false;
  for (size_t i = 0; i < classes.size(); ++i)
    if (classes[i] != cached[i]) return false;
  return true;
}

}  // namespace

// Remembers the last look-up, including a failed one. A handler added later for the same classes
// would not be noticed by a node that has cached the miss, so registration belongs before
// evaluation.
const TQivScriptRegisteredHandler* TQivScriptFunction::FindHandlerCached(std::span<const TClassInfo* const> classes,
                                                                         THandlerCache& cache) const {
  if (CacheHolds(cache.Valid, cache.List, cache.Classes, FHandlerList, classes)) return cache.Handler;
  cache.Handler = TQivScriptFunctionHandlers::FindHandler(*FHandlerList, classes);
  cache.List = FHandlerList;
  cache.Classes.assign(classes.begin(), classes.end());
  cache.Valid = true;
  return cache.Handler;
}

void TQivScriptFunction::RaiseNoHandler(std::span<const TClassInfo* const> classes) const {
  std::string list = "(";
  for (size_t i = 0; i < classes.size(); ++i) {
    if (i > 0) list += ", ";
    list += classes[i] ? classes[i]->Name : "anything";
  }
  list += ")";
  throw EQivScriptFunctionNoHandler(
      Format("Function \"%s\" is not defined for this combination of arguments: %s", DisplayName(), list));
}

// Evaluates the eager arguments from left to right, picks the handler by their classes and lets it
// set the result.
TQivScriptValue* TQivScriptFunction::EvaluateCore() {
  ScriptStep();
  const size_t count = FArgumentValues.size();
  const size_t eager = static_cast<size_t>(FEagerCount);
  TQivScriptExpression* const* arguments = FArguments.Data();
  for (size_t i = 0; i < eager; ++i) {
    TQivScriptValue* v = i < 64 && (FSelfEvaluating >> i) & 1 ? static_cast<TQivScriptValue*>(arguments[i])
                                                              : arguments[i]->EvaluateCore();
    FArgumentValues[i] = v;
    // The class is taken anew on every evaluation, as a branch or a parameter may yield another
    // class each time.
    FArgumentClasses[i] = &v->ValueClass();
  }
  // Unevaluated arguments are passed as null. Handlers reach them through Arguments() and decide
  // whether and how often to run them.
  for (size_t i = eager; i < count; ++i) {
    FArgumentValues[i] = nullptr;
    FArgumentClasses[i] = nullptr;
  }

  const TQivScriptRegisteredHandler* handler =
      CacheHolds(FExactCache.Valid, FExactCache.List, FExactCache.Classes, FHandlerList, FArgumentClasses)
          ? FExactCache.Handler
          : FindHandlerCached(FArgumentClasses, FExactCache);
  if (!handler) {
    // One retry with every integer argument passed as a float.
    bool anyInteger = false;
    for (const TClassInfo*& c : FArgumentClasses)
      if (c && c->InheritsFrom(TQivScriptInteger::StaticClass())) {
        // Changes the class slots only; the exact cache holds its own copy with the integer
        // classes, so the next evaluation finds the miss at once. For example (integer, float) is
        // retried as (float, float).
        c = &TQivScriptFloat::StaticClass();
        anyInteger = true;
      }
    // A cache of its own keeps the exact miss and the promoted hit from displacing each other on
    // every evaluation.
    handler = anyInteger ? FindHandlerCached(FArgumentClasses, FPromotedCache) : nullptr;
    if (!handler) RaiseNoHandler(FArgumentClasses);
    for (TQivScriptValue*& v : FArgumentValues)
      if (v && v->Is<TQivScriptInteger>()) v = static_cast<TQivScriptInteger*>(v)->GetPromotedFloat();
  }
  // The previous result is handed in again, so a handler that uses EnsureResult can reuse it
  // instead of allocating.
  handler->Handler(*this, FArgumentValues, FResultValue, FResultOwned);
  return FResultValue;
}

// Reuses the old result only if the node owns it and its class is exactly the wanted one. A
// referenced value must not be reused: writing to it would change a variable or another node's
// result.
TQivScriptValue* TQivScriptFunction::EnsureResult(TQivScriptValue*& resultValue, bool& resultOwned,
                                                  const TClassInfo& valueClass) {
  if (resultValue && resultOwned && &resultValue->ValueClass() == &valueClass) return resultValue;
  // Released before the creation, so if that raises the node is left with no result rather than a
  // deleted one.
  ReleaseResult(resultValue, resultOwned);
  resultValue = CreateScriptValue(valueClass, false);
  resultOwned = true;
  return resultValue;
}

// Frees the value only when it is owned, and in either case leaves null and not owned, so calling
// it twice does no harm.
void TQivScriptFunction::ReleaseResult(TQivScriptValue*& resultValue, bool& resultOwned) {
  if (resultOwned) FreeByParent(resultValue);
  resultValue = nullptr;
  resultOwned = false;
}

// ---------------------------------------------------------------------------------------------
// Control functions

namespace {

using TArgs = std::span<TQivScriptValue* const>;

// The result of a control function that ran no branch: a boolean FALSE of its own.
void ResultFalse(TQivScriptValue*& resultValue, bool& resultOwned) {
  TQivScriptFunction::EnsureResult<TQivScriptBoolean>(resultValue, resultOwned)->SetValue(false);
}

// A branch's value as the result, referenced.
void ResultReference(TQivScriptValue* value, TQivScriptValue*& resultValue, bool& resultOwned) {
  // Overwrites the pointer without freeing, so an owned result has to be released before this
  // call.
  resultValue = value;
  resultOwned = false;
}

// A loop's result: the body's last value, or FALSE when the body never ran.
void ResultOfLoop(TQivScriptValue* last, TQivScriptValue*& resultValue, bool& resultOwned) {
  if (last) {
    TQivScriptFunction::ReleaseResult(resultValue, resultOwned);
    ResultReference(last, resultValue, resultOwned);
  } else {
    ResultFalse(resultValue, resultOwned);
  }
}

// The arguments have already run in order when this is called; the sequence only answers the last
// one. The registered signature ensures there is at least one.
void HandleSequence(TQivScriptFunction&, TArgs args, TQivScriptValue*& resultValue, bool& resultOwned) {
  TQivScriptFunction::ReleaseResult(resultValue, resultOwned);
  ResultReference(args.back(), resultValue, resultOwned);
}

// The result is the target itself, not a copy, so an assignment can serve as the source of another
// one.
void HandleAssignment(TQivScriptFunction&, TArgs args, TQivScriptValue*& resultValue, bool& resultOwned) {
  TQivScriptFunction::ReleaseResult(resultValue, resultOwned);
  args[0]->CopyFrom(*args[1]);
  ResultReference(args[0], resultValue, resultOwned);
}

void HandleIf(TQivScriptFunction& f, TArgs args, TQivScriptValue*& resultValue, bool& resultOwned) {
  TQivScriptFunction::ReleaseResult(resultValue, resultOwned);
  const bool condition = static_cast<TQivScriptBoolean*>(args[0])->Value();
  // Only the chosen branch runs, so side effects and errors of the other do not occur.
  ResultReference(f.Arguments()[condition ? 1 : 2]->EvaluateCore(), resultValue, resultOwned);
}

void HandleWhen(TQivScriptFunction& f, TArgs args, TQivScriptValue*& resultValue, bool& resultOwned) {
  if (static_cast<TQivScriptBoolean*>(args[0])->Value()) {
    TQivScriptFunction::ReleaseResult(resultValue, resultOwned);
    ResultReference(f.Arguments()[1]->EvaluateCore(), resultValue, resultOwned);
  } else {
    ResultFalse(resultValue, resultOwned);
  }
}

// The condition arrives unevaluated and is run again before each pass, so its class can not be
// checked by the handler look-up and is checked here.
void HandleWhile(TQivScriptFunction& f, TArgs, TQivScriptValue*& resultValue, bool& resultOwned) {
  TQivScriptExpression* condition = f.Arguments()[0];
  TQivScriptExpression* body = f.Arguments()[1];
  TQivScriptValue* last = nullptr;
  for (;;) {
    // Charged here because a condition and body made of plain values contain no function node that
    // would count a step, and the loop would otherwise never reach the limit.
    ScriptStep();
    TQivScriptValue* c = condition->EvaluateCore();
    if (!c->Is<TQivScriptBoolean>())
      throw EQivScriptError("\"if\" function \"condition\" must return a boolean value");
    if (!static_cast<TQivScriptBoolean*>(c)->Value()) break;
    last = body->EvaluateCore();
  }
  ResultOfLoop(last, resultValue, resultOwned);
}

void HandleFor(TQivScriptFunction& f, TArgs args, TQivScriptValue*& resultValue, bool& resultOwned) {
  auto* variable = static_cast<TQivScriptInteger*>(args[0]);
  // The bounds are 32-bit (their low 32 bits), read once; the count uses 64 bits so that an
  // end of the 32-bit maximum stops.
  const int64_t begin = script_internal::Int32Of(args[1]);
  // With bounds 1 and 3 the variable takes 1, 2 and 3 and keeps 3 afterwards. An end below the
  // begin runs nothing and leaves the variable as it was.
  const int64_t end = script_internal::Int32Of(args[2]);
  TQivScriptExpression* body = f.Arguments()[3];
  TQivScriptValue* last = nullptr;
  for (int64_t i = begin; i <= end; ++i) {
    ScriptStep();
    // The loop counts in i, not in the variable, so a body that assigns to the variable does not
    // change the number of passes.
    variable->SetValue(i);
    last = body->EvaluateCore();
  }
  ResultOfLoop(last, resultValue, resultOwned);
}

// Evaluates one argument at a time and stops at the first non-empty string, so later arguments do
// not run. The last argument is the fallback and is answered even when it is empty.
void HandleCoalesce(TQivScriptFunction& f, TArgs, TQivScriptValue*& resultValue, bool& resultOwned) {
  TQivScriptFunction::ReleaseResult(resultValue, resultOwned);
  const TQivScriptExpressionList& arguments = f.Arguments();
  const int64_t last = arguments.Count() - 1;
  for (int64_t i = 0; i < last; ++i) {
    TQivScriptValue* v = arguments[i]->EvaluateCore();
    if (!v->Is<TQivScriptString>())
      throw EQivScriptError(Format("Invalid type conversion: argument %d of function \"coalesce\" is %s, not TQivScriptString",
                                   i, v->ClassName()));
    if (!static_cast<TQivScriptString*>(v)->Value().empty()) {
      ResultReference(v, resultValue, resultOwned);
      return;
    }
  }
  ResultReference(arguments[last]->EvaluateCore(), resultValue, resultOwned);
}

// Classes declared for arguments that arrive unevaluated do not restrict them, as their class is
// null at look-up; they only set how many arguments are needed.
void RegisterControlHandlers() {
  TQivScriptFunctionHandlers& h = ScriptHandlers();
  const TClassInfo* value = &TQivScriptValue::StaticClass();
  const TClassInfo* boolean = &TQivScriptBoolean::StaticClass();
  const TClassInfo* integer = &TQivScriptInteger::StaticClass();
  h.AddHandler(TQivScriptHandlerMethod::Make(&HandleSequence), &TQivScriptSequence::ClassReference(), {value}, true);
  h.AddHandler(TQivScriptHandlerMethod::Make(&HandleAssignment), &TQivScriptAssignment::ClassReference(), {value, value}, false);
  h.AddHandler(TQivScriptHandlerMethod::Make(&HandleIf), &TQivScriptIf::ClassReference(), {boolean, value, value}, false);
  h.AddHandler(TQivScriptHandlerMethod::Make(&HandleWhen), &TQivScriptWhen::ClassReference(), {boolean, value}, false);
  h.AddHandler(TQivScriptHandlerMethod::Make(&HandleWhile), &TQivScriptWhile::ClassReference(), {boolean, value}, false);
  h.AddHandler(TQivScriptHandlerMethod::Make(&HandleFor), &TQivScriptFor::ClassReference(), {integer, integer, integer, value}, false);
  h.AddHandler(TQivScriptHandlerMethod::Make(&HandleCoalesce), &TQivScriptCoalesce::ClassReference(),
               {&TQivScriptString::StaticClass()}, true);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// User functions and programs

TQivScriptUserFunction::~TQivScriptUserFunction() { TQivScriptExpression::FreeByParent(BodyExpression); }

// Answers the first function of that name, or -1.
int64_t TQivScriptUserFunctionList::IndexOfFunction(std::string_view name) const {
  for (int64_t i = 0; i < Count(); ++i)
    if (SameText(FItems[static_cast<size_t>(i)]->FunctionName, name)) return i;
  return -1;
}

// Binds the arguments to the function's parameters, runs the body and drops its value. Parameters
// refer to the caller's values, so what the body assigns to them is visible to the caller.
void TQivScriptProgram::RunFunction(std::string_view name, std::span<TQivScriptValue* const> arguments,
                                    bool ignoreMissing) {
  const int64_t index = UserFunctions.IndexOfFunction(name);
  if (index == -1) {
    if (ignoreMissing) return;
    throw EQivScriptMissingFunction(Format("OstrelScript function \"%s\" is not defined", name));
  }
  TQivScriptUserFunction& function = *UserFunctions[index];
  if (function.Params.Count() != static_cast<int64_t>(arguments.size()))
    throw EQivScriptError(Format("OstrelScript function \"%s\" requires %d parameters, but passed %d parameters",
                                 name, function.Params.Count(), static_cast<int64_t>(arguments.size())));
  // Run on both ways out, so no parameter keeps a pointer to an argument that may be gone after
  // the call.
  auto unbind = [&function] {
    for (TQivScriptValue* p : function.Params) static_cast<TQivScriptParameterValue*>(p)->Source = nullptr;
  };
  for (size_t k = 0; k < arguments.size(); ++k)
    static_cast<TQivScriptParameterValue*>(function.Params[static_cast<int64_t>(k)])->Source = arguments[k];
  try {
    // Goes through Evaluate, not EvaluateCore, so a call from outside gets its own step budget and
    // math errors arrive as script errors. A function without a body does nothing.
    if (function.BodyExpression) function.BodyExpression->Evaluate();
  } catch (...) {
    unbind();
    throw;
  }
  unbind();
}

// ---------------------------------------------------------------------------------------------
// Module start-up

void InitializeOstrelScript() {
  RegisterControlHandlers();
  RegisterCoreFunctionHandlers();
  RegisterVectorHandlers();
  RegisterImageHandlers();
  RegisterArrayHandlers();
}

// A later call of ScriptHandlers would create a new, empty registry, so InitializeOstrelScript
// must run again before scripts are used.
void FinalizeOstrelScript() { GHandlers.reset(); }

}  // namespace ostrel
