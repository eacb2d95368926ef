/*
 * Checks the script engine by two routes. Tables of short texts go through ExpectResults to
 * RunScriptText, which parses, evaluates and turns the value or the exception into one line to
 * compare. Where a text cannot show the state in question, the tests build values and nodes
 * themselves, or keep a parsed program, and look at flags, ownership, handler lists, the step
 * budget and the allocation counter. All of this needs the script modules, which a global
 * environment starts before the first test. The handler registry and the content limits outlive a
 * single test, so each test has to leave them as it found them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../base/OstrelAllocationsTestSupport.h"
#include "OstrelScriptTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "script/OstrelScriptCoreFunctions.h"

using namespace ostrel;
using namespace ostrel::script_tests;

namespace {

// Every test of the binary runs with the script modules started.
class TScriptEnvironment : public ::testing::Environment {
public:
  // The modules start here and not with the environment object, because that object is created
  // during static initialization, while SetUp runs inside RUN_ALL_TESTS, when the globals of the
  // other source files are ready.
  void SetUp() override { Modules = std::make_unique<TScriptModules>(); }
  void TearDown() override { Modules.reset(); }
  std::unique_ptr<TScriptModules> Modules;
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The constant exists
// for its initializer, which registers the environment before main starts the tests.
const auto* const GEnvironment = ::testing::AddGlobalTestEnvironment(new TScriptEnvironment);

using tests_allocations::GAllocations;

// Each row runs over its own new TScriptVariables, so an assignment in one row is not seen by the
// next. A failing EXPECT_EQ does not stop the loop, and the text is added to the failure because
// the reported line is the same for all rows.
void ExpectResults(std::initializer_list<TExpected> cases) {
  for (const TExpected& c : cases) EXPECT_EQ(RunScriptText(c.Text), c.Result) << c.Text;
}

}  // namespace


// ---------------------------------------------------------------------------------------------
// Values

TEST(OstrelScriptValues, AssignmentRules) {
  // The type of the target decides: x stays a float after x := 3, and so the stored 3 is described
  // as TQivScriptFloat. In the last row both variables hold 3.0, which gives the float 6.
  ExpectResults({
      // An integer converts into a float variable; nothing else converts.
      {"x := 2.5; x := 3; x", "TQivScriptFloat 3"},
      {"i := 2.5", "EQivScriptAssignError: Assignment from TQivScriptFloat to TQivScriptInteger not possible"},
      {"b := 1", "EQivScriptAssignError: Assignment from TQivScriptInteger to TQivScriptBoolean not possible"},
      {"t := 1", "EQivScriptAssignError: Assignment from TQivScriptInteger to TQivScriptString not possible"},
      {"b := TRUE; t := 'a'; t", "TQivScriptString 'a'"},
      // Right-associative: y gets 3, then x gets y.
      {"x := y := 3; x + y", "TQivScriptFloat 6"},
  });
}

// CopyFrom has to reject the source class before it touches the target. Otherwise a failed
// assignment in a script would leave a changed value or a set WasAssigned behind.
TEST(OstrelScriptValues, FailedCopyLeavesTheTargetAsItWas) {
  TQivScriptInteger target(true);
  TQivScriptFloat source(false, 1.5);
  EXPECT_THROW(target.CopyFrom(source), EQivScriptAssignError);
  EXPECT_EQ(target.Value(), 0);
  EXPECT_FALSE(target.WasAssigned);
  // The direction that is allowed: the integer 7 arrives as 7.0, and the copy counts as a write.
  TQivScriptFloat f(true);
  TQivScriptInteger i(false, 7);
  f.CopyFrom(i);
  EXPECT_EQ(f.Value(), 7.0);
  EXPECT_TRUE(f.WasAssigned);
}

// A value constructed without an initial value starts unassigned, one constructed with it starts
// assigned, and SetValue sets the flag later.
TEST(OstrelScriptValues, WasAssignedOnlyAfterAWrite) {
  TQivScriptString fresh(true);
  EXPECT_FALSE(fresh.WasAssigned);
  EXPECT_TRUE(fresh.OwnedByParent);
  TQivScriptString initial(false, "x");
  EXPECT_TRUE(initial.WasAssigned);
  fresh.SetValue("y");
  EXPECT_TRUE(fresh.WasAssigned);

  // The parser's constants start assigned.
  std::unique_ptr<TQivScriptProgram> program = ParseProgram("function f() 'c'", std::span<TQivScriptValue* const>());
  // The body is a lone literal, so the expression is the constant itself with no function node
  // around it. The unchecked cast depends on that.
  auto* constant = static_cast<TQivScriptValue*>(program->UserFunctions[0]->BodyExpression);
  EXPECT_TRUE(constant->WasAssigned);
  EXPECT_FALSE(constant->Mutable);
}

// An integer keeps one promoted float and hands out the same object each time, so a pointer to it
// stays usable across changes of the integer. The new value is read after the second
// GetPromotedFloat call, which is the order a caller has to follow as well.
TEST(OstrelScriptValues, PromotedFloatFollowsTheInteger) {
  TQivScriptInteger i(true, 2);
  TQivScriptFloat* first = i.GetPromotedFloat();
  EXPECT_EQ(first->Value(), 2.0);
  EXPECT_FALSE(first->Mutable);
  i.SetValue(5);
  EXPECT_EQ(i.GetPromotedFloat(), first);
  EXPECT_EQ(first->Value(), 5.0);
}

TEST(OstrelScriptValues, ValuesByClassReference) {
  // Classes are identified by the address of their TClassInfo, so the check compares pointers and
  // not names.
  for (const TClassInfo* c : {&TQivScriptInteger::StaticClass(), &TQivScriptFloat::StaticClass(),
                              &TQivScriptBoolean::StaticClass(), &TQivScriptString::StaticClass()}) {
    std::unique_ptr<TQivScriptValue> v(CreateScriptValue(*c, true));
    EXPECT_EQ(&v->ClassInfo(), c);
    EXPECT_TRUE(v->Mutable);
    EXPECT_FALSE(v->WasAssigned);
  }
  // The common base class and function classes have a TClassInfo too, but no value can be created
  // from them. The call throws and does not return null.
  EXPECT_THROW(CreateScriptValue(TQivScriptValue::StaticClass(), true), EQivScriptError);
  EXPECT_THROW(CreateScriptValue(TQivScriptAdd::StaticClass(), true), EQivScriptError);
}

// RunScriptText puts these names in front of its results and errors, so the expected strings of
// the tables depend on their exact spelling.
TEST(OstrelScriptValues, ClassNamesAsMessagesShowThem) {
  EXPECT_STREQ(TQivScriptInteger(false).ClassName(), "TQivScriptInteger");
  EXPECT_STREQ(TQivScriptFloat(false).ClassName(), "TQivScriptFloat");
  EXPECT_STREQ(TQivScriptBoolean(false).ClassName(), "TQivScriptBoolean");
  EXPECT_STREQ(TQivScriptString(false).ClassName(), "TQivScriptString");
  EXPECT_STREQ(TQivScriptParameterValue(false).ClassName(), "TQivScriptParameterValue");
  EXPECT_STREQ(TQivScriptAdd::StaticClass().Name, "TQivScriptAdd");
  EXPECT_STREQ(EQivScriptFunctionNoHandler("").ClassName(), "EQivScriptFunctionNoHandler");
  EXPECT_STREQ(EQivScriptAnyMathError("").ClassName(), "EQivScriptAnyMathError");
  EXPECT_STREQ(EQivScriptMissingFunction("").ClassName(), "EQivScriptMissingFunction");
}

// ---------------------------------------------------------------------------------------------
// Function nodes and the registry

TEST(OstrelScriptFunctions, DispatchByArgumentClasses) {
  // Handlers are looked up by the classes of the arguments first. If none fits, the lookup is
  // repeated with the integers promoted to floats, and the error lists the classes of that second
  // try: 'a' + 1 is reported with TQivScriptFloat although 1 is an integer. For "if" only the
  // condition has been evaluated by then, so the two branches have no class to show.
  ExpectResults({
      {"1 + 2", "TQivScriptInteger 3"},
      {"1 + 2.5", "TQivScriptFloat 3.5"},
      {"'a' + 1",
       "EQivScriptFunctionNoHandler: Function \"add (+)\" is not defined for this combination of arguments: "
       "(TQivScriptString, TQivScriptFloat)"},
      // The class list shows the promoted classes, and "anything" for arguments not evaluated.
      {"if(1, 2, 3)",
       "EQivScriptFunctionNoHandler: Function \"if\" is not defined for this combination of arguments: "
       "(TQivScriptFloat, anything, anything)"},
      // Promotion is all or nothing: a float handler takes every integer as a float.
      {"sin(0)", "TQivScriptFloat 0"},
      {"max(1, 2.5, 3)", "TQivScriptFloat 3"},
  });
}

// The add node must not hold on to the handler or the result class of its previous evaluation,
// because its first argument is an integer or a float depending on b.
TEST(OstrelScriptFunctions, ArgumentTypesThatChangeBetweenEvaluations) {
  TScriptVariables variables;
  std::unique_ptr<TQivScriptProgram> program = ParseProgram("function f() if(b, i, x) + 1", variables.List);
  TQivScriptExpression* body = program->UserFunctions[0]->BodyExpression;
  auto* b = static_cast<TQivScriptBoolean*>(variables.Find("b"));
  auto* i = static_cast<TQivScriptInteger*>(variables.Find("i"));
  auto* x = static_cast<TQivScriptFloat*>(variables.Find("x"));
  i->SetValue(1);
  x->SetValue(2.5);
  // With b true the sum is 1 + 1 = 2, with b false it is 2.5 + 1 = 3.5. The second round adds the
  // change back from float to integer, which a single round would not reach.
  for (int round = 0; round < 2; ++round) {
    b->SetValue(true);
    EXPECT_EQ(DescribeValue(body->Evaluate()), "TQivScriptInteger 2");
    b->SetValue(false);
    EXPECT_EQ(DescribeValue(body->Evaluate()), "TQivScriptFloat 3.5");
  }
  // The variables were only read.
  EXPECT_EQ(i->Value(), 1);
  EXPECT_EQ(x->Value(), 2.5);
}

TEST(OstrelScriptFunctions, NodeOwnsItsArgumentsButNotVariables) {
  TQivScriptInteger variable(true, 4);
  // Values start as owned by their parent. Without this line the node would delete a variable that
  // lives on the stack.
  variable.OwnedByParent = false;
  {
    std::unique_ptr<TQivScriptFunction> node =
        TQivScriptFunction::Create<TQivScriptAdd>({&variable, new TQivScriptInteger(false, 3)});
    EXPECT_EQ(DescribeValue(node->Evaluate()), "TQivScriptInteger 7");
    // The sum is a new value that belongs to the node, unlike a result that is passed through from
    // an argument. A node whose arguments are plain values has depth 1.
    EXPECT_TRUE(node->ResultOwned());
    EXPECT_EQ(node->Depth(), 1);
  }
  // The variable survives the node (the leak checker sees the constant freed).
  EXPECT_EQ(variable.Value(), 4);
}

TEST(OstrelScriptFunctions, ConstructionChecks) {
  // A failing node releases its arguments (the leak checker watches).
  try {
    // Both operands are constants, and an assignment needs a writeable argument 0, so Create
    // throws. It has taken over the two new values by then, and the caller must not delete them.
    TQivScriptFunction::Create<TQivScriptAssignment>({new TQivScriptInteger(false, 1), new TQivScriptInteger(false, 2)});
    FAIL();
  } catch (const EQivScriptFunctionArgumentsError& e) {
    EXPECT_EQ(e.Message(), "Argument 0 of function assignment (:=) must be a writeable operand (but is not)");
  }
  // Deep trees are refused where they are built, so that evaluating and freeing them cannot
  // exhaust the stack.
  TQivScriptExpression* tree = new TQivScriptInteger(false, 1);
  // Stays empty if no level is refused, so the comparison after the loop also fails when the depth
  // limit is not applied.
  std::string message;
  try {
    // Each round wraps the tree built so far in one more negation. The loop runs past the limit,
    // so the test does not depend on the exact level at which Create refuses. The refused call
    // frees the whole tree, therefore the pointer must not be used after the catch.
    for (int level = 0; level < ContentLimits().ScriptNestingDepth + 5; ++level)
      tree = TQivScriptFunction::Create<TQivScriptNegate>({tree}).release();
  } catch (const EQivScriptFunctionArgumentsError& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, "Expression nested too deeply");
}

TEST(OstrelScriptFunctions, RegistryKeepsTheFirstHandler) {
  TQivScriptFunctionHandlers& handlers = ScriptHandlers();
  const TQivScriptHandlerList* adds = handlers.FindHandlerList(&TQivScriptAdd::ClassReference());
  ASSERT_NE(adds, nullptr);
  // The count is taken before the registration. An unchanged count shows that the handler was
  // dropped and not merely placed behind the existing one. This also matters for the lambda, which
  // refers to a local variable and must not stay in the registry after the test.
  const int64_t count = adds->Count();
  int called = 0;
  // Integers are taken already (the variadic integer handler): this registration is dropped.
  handlers.AddHandler(TQivScriptHandlerMethod::Make([&called](TQivScriptFunction&, std::span<TQivScriptValue* const>,
                                                              TQivScriptValue*&, bool&) { ++called; }),
                      &TQivScriptAdd::ClassReference(), {&TQivScriptInteger::StaticClass(), &TQivScriptInteger::StaticClass()},
                      false);
  EXPECT_EQ(adds->Count(), count);
  EXPECT_EQ(RunScriptText("1 + 2"), "TQivScriptInteger 3");
  EXPECT_EQ(called, 0);

  // Lookup ignores case but needs the whole identifier: "sinus" does not find sin, and an empty
  // name finds nothing.
  EXPECT_EQ(handlers.FindByIdentifier("SIN"), &TQivScriptSin::ClassReference());
  EXPECT_EQ(handlers.FindByIdentifier("character_FROM_code"), &TQivScriptCharacterFromCode::ClassReference());
  EXPECT_EQ(handlers.FindByIdentifier("sinus"), nullptr);
  EXPECT_EQ(handlers.FindByIdentifier(""), nullptr);
}

TEST(OstrelScriptFunctions, RegistrationOrderAndCount) {
  const TQivScriptFunctionHandlers& handlers = ScriptHandlers();
  ASSERT_GE(handlers.HandlersByFunction.Count(), 7);
  // The control functions come first, in their order.
  const TQivScriptFunctionClass control[] = {
      &TQivScriptSequence::ClassReference(), &TQivScriptAssignment::ClassReference(), &TQivScriptIf::ClassReference(),
      &TQivScriptWhen::ClassReference(),     &TQivScriptWhile::ClassReference(),      &TQivScriptFor::ClassReference(),
      &TQivScriptCoalesce::ClassReference()};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(handlers.HandlersByFunction[i]->FunctionClass, control[i]) << i;
  EXPECT_EQ(handlers.HandlersByFunction[7]->FunctionClass, &TQivScriptAdd::ClassReference());
  // A registration for classes that are already taken is dropped without an error, so an overlap
  // between modules would only show as a smaller sum here. Whoever adds or removes a handler has
  // to adjust the expected total.
  int64_t total = 0;
  for (const TQivScriptHandlerList* list : handlers.HandlersByFunction) total += list->Count();
  // 7 control functions, 95 core handlers, 176 of vectors and matrices, 11 of images and 97
  // of arrays: none of them is dropped as taken already.
  EXPECT_EQ(total, 386);
  // The class-level answers.
  EXPECT_EQ(TQivScriptFor::ClassReference().EagerArgumentCount, 3);
  // The loop writes argument 0, its variable, but only reads argument 1, the start value.
  EXPECT_TRUE(TQivScriptFor::ClassReference().NeedsMutableArgument(0));
  EXPECT_FALSE(TQivScriptFor::ClassReference().NeedsMutableArgument(1));
  EXPECT_EQ(TQivScriptMax::ClassReference().DisplayName, "max");
  EXPECT_EQ(TQivScriptPower::ClassReference().OperatorSymbol, "^");
}

// ---------------------------------------------------------------------------------------------
// Control functions

TEST(OstrelScriptControl, Results) {
  // A loop gives the value of its last round, or FALSE if it had none. For while(s < 5, s := s +
  // 2), s goes 0, 2, 4, 6 and the result is 6. After the first for loop s is 1 + 2 + 3 = 6 and i
  // is 3, hence 63. The bound 4294967297 is 2^32 + 1 and counts as 1, the next as 2, so s becomes
  // 3. In coalesce an empty string is passed over, and the 5 in last place is returned as it is,
  // while a number before the last place is an error.
  ExpectResults({
      // Only the chosen branch is evaluated.
      {"if(TRUE, 2, 1/0)", "TQivScriptInteger 2"},
      {"if(FALSE, 1/0, 'else')", "TQivScriptString 'else'"},
      {"when(FALSE, s := 1); s", "TQivScriptInteger 0"},
      {"when(FALSE, s := 1)", "TQivScriptBoolean FALSE"},
      {"when(TRUE, s := 1)", "TQivScriptInteger 1"},
      {"while(FALSE, 1)", "TQivScriptBoolean FALSE"},
      {"while(s < 5, s := s + 2)", "TQivScriptInteger 6"},
      {"while(1, 0)", "EQivScriptError: \"if\" function \"condition\" must return a boolean value"},
      {"for(i, 1, 3, s := s + i); s * 10 + i", "TQivScriptInteger 63"},
      {"for(i, 3, 1, s := 1)", "TQivScriptBoolean FALSE"},
      // Changing the variable in the body does not change the count.
      {"for(i, 1, 3, s := s + i; i := 10); s", "TQivScriptInteger 6"},
      // The bounds are the low 32 bits; an end at the 32-bit maximum stops.
      {"for(i, 4294967297, 4294967298, s := s + i)", "TQivScriptInteger 3"},
      {"for(i, 2147483647, 2147483647, s := s + 1); i", "TQivScriptInteger 2147483647"},
      {"for(1, 1, 3, 0)", "EQivScriptParserError at 16: Argument 0 of function for must be a writeable operand (but is not)"},
      {"coalesce('', 'b', 1/0)", "TQivScriptString 'b'"},
      {"coalesce('', 5)", "TQivScriptInteger 5"},
      {"coalesce('a')", "TQivScriptString 'a'"},
      {"coalesce()", "EQivScriptFunctionNoHandler: Function \"coalesce\" is not defined for this combination of arguments: ()"},
      {"coalesce(1, 'a')",
       "EQivScriptError: Invalid type conversion: argument 0 of function \"coalesce\" is TQivScriptInteger, not TQivScriptString"},
      {"s := 1; s := s + 1; s", "TQivScriptInteger 2"},
  });
}

TEST(OstrelScriptControl, RunawayLoopsMeetTheStepBudget) {
  // The default budget stops a loop that would never end, and one of 4 billion rounds.
  ExpectResults({
      {"while(TRUE, 0)", "EQivScriptError: OstrelScript execution limit exceeded"},
      {"for(i, -2000000000, 2000000000, 0)", "EQivScriptError: OstrelScript execution limit exceeded"},
  });
  // The budget belongs to one evaluation: each run starts afresh.
  const int64_t saved = ContentLimits().ScriptSteps;
  // The limit is global, so it is lowered only for this test and restored at the end. The checks
  // in between are EXPECT and not ASSERT, since an ASSERT would return early and leave 1000 in
  // place for later tests.
  ContentLimits().ScriptSteps = 1000;
  TScriptVariables variables;
  std::unique_ptr<TQivScriptProgram> program =
      ParseProgram("function short() for(i, 1, 300, s := s + 1) function long() for(i, 1, 600, s := s + 1)", variables.List);
  // Five runs make 1500 rounds, more than the budget of 1000, so they pass only if the count
  // restarts with each run. A single run of 600 rounds already fails, since a round costs more
  // than one step.
  for (int round = 0; round < 5; ++round) EXPECT_NO_THROW(program->RunFunction("short", {}, false));
  EXPECT_THROW(program->RunFunction("long", {}, false), EQivScriptError);
  ContentLimits().ScriptSteps = saved;
}

// ---------------------------------------------------------------------------------------------
// Evaluate

TEST(OstrelScriptEvaluate, ArithmeticErrorsAtTheTop) {
  // A float division by zero gives an infinity or a NaN and evaluation goes on; only the final
  // value is checked, so the comparison with 1 still yields TRUE. An integer division by zero
  // throws at the operation itself and is reported from inside a larger expression too.
  ExpectResults({
      {"1.0 / 0.0", "EQivScriptAnyMathError: Floating point error"},
      {"-1.0 / 0.0", "EQivScriptAnyMathError: Floating point error"},
      {"0.0 / 0.0", "EQivScriptAnyMathError: Floating point error"},
      // Consumed inside the tree, it is not reported.
      {"1.0 / 0.0 > 1", "TQivScriptBoolean TRUE"},
      {"1 / 0", "EQivScriptAnyMathError: Integer error EDivByZero: Division by zero"},
      {"s := 2 + (3 % 0)", "EQivScriptAnyMathError: Integer error EDivByZero: Division by zero"},
  });
}

TEST(OstrelScriptEvaluate, EvaluateCoreConvertsNothing) {
  std::unique_ptr<TQivScriptFunction> node =
      TQivScriptFunction::Create<TQivScriptDivide>({new TQivScriptInteger(false, 1), new TQivScriptInteger(false, 0)});
  // EvaluateCore lets the EDivByZero of the handler through, and Evaluate turns it into the
  // script's own exception class. The same node runs twice, so a failed evaluation must leave it
  // usable.
  EXPECT_THROW(node->EvaluateCore(), EDivByZero);
  EXPECT_THROW(node->Evaluate(), EQivScriptAnyMathError);
}

// ---------------------------------------------------------------------------------------------
// Programs

TEST(OstrelScriptPrograms, RunFunction) {
  TQivScriptInteger counter(true, 1);
  // The parser resolves variables by Name, so the name has to be set before ParseProgram is
  // called.
  counter.Name = "counter";
  TQivScriptValue* variables[] = {&counter};
  std::unique_ptr<TQivScriptProgram> program =
      ParseProgram("function Bump(x) x := x + 1 function two(a, b) counter := a + b", variables);
  // The name ignores case; the parameter is the caller's value.
  TQivScriptInteger argument(true, 41);
  TQivScriptValue* arguments[] = {&argument};
  // The parameter refers to the caller's value for the length of the call, so x := x + 1 turns the
  // argument itself from 41 into 42. Afterwards Source is null again, and the program keeps no
  // pointer to a value that may be gone by the next run.
  program->RunFunction("bump", arguments, false);
  EXPECT_EQ(argument.Value(), 42);
  EXPECT_EQ(static_cast<TQivScriptParameterValue*>(program->UserFunctions[0]->Params[0])->Source, nullptr);

  try {
    program->RunFunction("two", arguments, false);
    FAIL();
  } catch (const EQivScriptError& e) {
    EXPECT_EQ(e.Message(), "OstrelScript function \"two\" requires 2 parameters, but passed 1 parameters");
  }
  try {
    program->RunFunction("three", {}, false);
    FAIL();
  } catch (const EQivScriptMissingFunction& e) {
    EXPECT_EQ(e.Message(), "OstrelScript function \"three\" is not defined");
  }
  // The last argument makes a missing function acceptable: the call does nothing and does not
  // throw.
  EXPECT_NO_THROW(program->RunFunction("three", {}, true));
  // Errors of the body propagate, and the parameters are unbound after them too.
  TQivScriptFloat wrongKind(true, 1);
  // The sum of two floats is a float, which the integer counter refuses. The counter still being 1
  // at the end shows that neither this call nor the one with too few parameters wrote to it.
  TQivScriptValue* wrong[] = {&wrongKind, &wrongKind};
  EXPECT_THROW(program->RunFunction("two", wrong, false), EQivScriptAssignError);
  EXPECT_EQ(static_cast<TQivScriptParameterValue*>(program->UserFunctions[1]->Params[0])->Source, nullptr);
  EXPECT_EQ(counter.Value(), 1);
}

TEST(OstrelScriptPrograms, SteadyEvaluationAllocatesNothing) {
  TScriptVariables variables;
  std::unique_ptr<TQivScriptProgram> program = ParseProgram(
      "function f() for(i, 1, 50, s := s + i * 2 - max(i, 3); x := x + i * 0.5 + sin(i); t := 'ab' + string(i % 7);"
      " b := if(i > 3, b, not(b)); when(FALSE, 0); while(FALSE, 0); coalesce('', t))",
      variables.List);
  // The first run is allowed to allocate, since nodes create their results and promoted floats
  // when first needed. It also visits both branches of the "if": i up to 3 takes not(b), larger
  // values take b.
  program->RunFunction("f", {}, false);
  // The counter sees allocations.
  const uint64_t probe = GAllocations.load();
  int* volatile probed = new int(1);  // volatile: an optimizer may drop a plain new/delete pair
  delete probed;
  EXPECT_GT(GAllocations.load(), probe);
  // Nothing but the two runs may stand between the two readings, because any other allocation
  // would be counted as well.
  const uint64_t before = GAllocations.load();
  program->RunFunction("f", {}, false);
  program->RunFunction("f", {}, false);
  EXPECT_EQ(GAllocations.load() - before, 0u);
  EXPECT_EQ(static_cast<TQivScriptInteger*>(variables.Find("i"))->Value(), 50);
}

TEST(OstrelScriptPrograms, RunnerPrintsTheResult) {
  // popen hands the command to a shell. The single quotes keep parentheses and spaces of the
  // script away from it, so the script itself must not contain a single quote.
  const std::string command = std::string(OSTREL_SCRIPT_RUN_EXE) + " 'for(i, 1, 3, s := s + i)'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
  // pclose waits for the runner and returns its exit status. It comes after the pipe is read to
  // its end, so the runner can write all its output.
  EXPECT_EQ(pclose(pipe), 0);
  // The result comes first, then i and s, which the script wrote. Untouched variables such as j do
  // not appear.
  EXPECT_EQ(output, "TQivScriptInteger 6\ni = TQivScriptInteger 3\ns = TQivScriptInteger 6\n");
}
