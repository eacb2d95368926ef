/*
 * Builds expression trees from the lexer's tokens by recursive descent. ParseProgram sets up a
 * lexer and a TParser that reads from it, and each function body runs down from
 * ParseFullExpression to ParseFactor, which goes back to the top for parentheses and call
 * arguments. A parse method starts with L on its first token and leaves L on the first token it
 * did not use. Advance can throw, so unfinished trees sit in holders until a node takes them over.
 * Variables are shared leaves that no tree owns, which is why trees are released through
 * FreeByParent.
 */
#include "script/OstrelScriptParser.h"

#include <vector>

#include "base/OstrelContentLimits.h"
#include "script/OstrelScriptCoreFunctions.h"

namespace ostrel {

namespace {

using K = TQivScriptTokenKind;

// An expression held while the parser builds around it: released by the ownership rule
// unless taken.
class TExpressionHolder {
public:
  explicit TExpressionHolder(TQivScriptExpression* e = nullptr) : FExpression(e) {}
  ~TExpressionHolder() { TQivScriptExpression::FreeByParent(FExpression); }
  TExpressionHolder(const TExpressionHolder&) = delete;
  TExpressionHolder& operator=(const TExpressionHolder&) = delete;
  TQivScriptExpression* Take() {
    TQivScriptExpression* e = FExpression;
    FExpression = nullptr;
    return e;
  }
  // The new tree may already contain the old one; then the old one must have been taken out first,
  // as ParseLeftAssociative does through Build2, or it would be freed while in use.
  void Reset(TQivScriptExpression* e) {
    TQivScriptExpression::FreeByParent(FExpression);
    FExpression = e;
  }

private:
  TQivScriptExpression* FExpression;
};

// Arguments collected for a node: released by the ownership rule unless handed to the node.
class TArgumentsHolder {
public:
  TArgumentsHolder() = default;
  ~TArgumentsHolder() {
    if (FOwned) List.FreeContentsByParent();
  }
  TArgumentsHolder(const TArgumentsHolder&) = delete;
  TArgumentsHolder& operator=(const TArgumentsHolder&) = delete;
  // The list, no longer released here (Create takes it over, also when it fails).
  const TQivScriptExpressionList& Hand() {
    // Cleared before the list is passed on, so an exception from Create is not followed by a
    // second release.
    FOwned = false;
    return List;
  }
  TQivScriptExpressionList List;

private:
  bool FOwned = true;
};

class TParser {
public:
  TParser(TQivScriptLexer& lexer, TQivScriptEnvironment* env) : L(lexer), Env(env) {}

  TQivScriptUserFunction* ParseFunctionDefinition(std::span<TQivScriptValue* const> programVariables);

private:
  // One level of nesting (a prefix "-", parentheses, a call, the right side of ":="), bounded
  // so that no input exhausts the stack.
  class TNesting {
  public:
    // With a limit of 3, "(((1)))" parses and a fourth "(" throws. A throwing constructor runs no
    // destructor, so Level stays raised, but the error ends the whole parse.
    explicit TNesting(TParser& parser) : FParser(parser) {
      if (++FParser.Level > ContentLimits().ScriptNestingDepth)
        throw EQivScriptParserError(FParser.L, std::string("Expression nested too deeply"));
    }
    ~TNesting() { --FParser.Level; }
    TNesting(const TNesting&) = delete;
    TNesting& operator=(const TNesting&) = delete;

  private:
    TParser& FParser;
  };

  TQivScriptExpression* Build(TQivScriptFunctionClass functionClass, const TQivScriptExpressionList& arguments) {
    std::unique_ptr<TQivScriptFunction> node = TQivScriptFunction::Create(functionClass, arguments);
    node->Env = Env;
    return node.release();
  }
  TQivScriptExpression* Build2(TQivScriptFunctionClass functionClass, TExpressionHolder& left, TExpressionHolder& right) {
    TQivScriptExpressionList arguments;
    arguments.Add(left.Take());
    arguments.Add(right.Take());
    return Build(functionClass, arguments);
  }
  template <class T, class V>
  TQivScriptExpression* Constant(V value) {
    auto* c = new T(false, value);
    c->Env = Env;
    return c;
  }

  TQivScriptExpression* ParseFullExpression();
  TQivScriptExpression* ParseAssignment();
  // Operands joined by the operators of one level, left to right.
  TQivScriptExpression* ParseLeftAssociative(TQivScriptExpression* (TParser::*operand)(),
                                             TQivScriptFunctionClass (*classOf)(K));
  TQivScriptExpression* ParseComparison();
  TQivScriptExpression* ParseSum();
  TQivScriptExpression* ParseProduct();
  TQivScriptExpression* ParseFactor();
  TQivScriptExpression* ParseFunctionCall();

  TQivScriptLexer& L;
  TQivScriptEnvironment* Env;
  // The variables of the body being parsed: its parameters, then the program's variables.
  std::vector<TQivScriptValue*> Variables;
  int32_t Level = 0;
};

// Expects L just after the "function" keyword, which ParseProgram has consumed. The body has no
// end mark: it stops at the first token that continues no expression, and ParseProgram checks what
// that is.
TQivScriptUserFunction* TParser::ParseFunctionDefinition(std::span<TQivScriptValue* const> programVariables) {
  L.Expect(K::tkIdentifier);
  auto function = std::make_unique<TQivScriptUserFunction>();
  function->FunctionName = L.TokenText;
  L.Advance();
  L.Expect(K::tkLParen);
  L.Advance();
  // Drops the previous function's parameters, which must not be visible here.
  Variables.clear();
  if (L.Kind != K::tkRParen) {
    for (;;) {
      L.Expect(K::tkIdentifier);
      auto* parameter = new TQivScriptParameterValue(true);
      // The body may use the parameter in many places, so no tree may destroy it; Params keeps it.
      parameter->OwnedByParent = false;
      parameter->Name = L.TokenText;
      parameter->Env = Env;
      function->Params.Add(parameter);
      Variables.push_back(parameter);
      L.Advance();
      if (L.Kind == K::tkRParen) break;
      L.Expect(K::tkComma);
      L.Advance();
    }
  }
  L.Advance();
  // Added after the parameters, because ParseFactor takes the first match: a parameter x hides a
  // program variable X.
  Variables.insert(Variables.end(), programVariables.begin(), programVariables.end());
  function->BodyExpression = ParseFullExpression();
  return function.release();
}

TQivScriptExpression* TParser::ParseFullExpression() {
  TExpressionHolder first(ParseAssignment());
  if (L.Kind != K::tkSemicolon) return first.Take();
  TArgumentsHolder parts;
  parts.List.Add(first.Take());
  // "a; b; c" gives one node with three parts. Another part must follow each ";", so one at the
  // end of a body fails in ParseFactor.
  while (L.Kind == K::tkSemicolon) {
    L.Advance();
    parts.List.Add(ParseAssignment());
  }
  return Build(&TQivScriptSequence::ClassReference(), parts.Hand());
}

TQivScriptExpression* TParser::ParseAssignment() {
  TExpressionHolder left(ParseComparison());
  if (L.Kind != K::tkAssign) return left.Take();
  L.Advance();
  TNesting nesting(*this);
  // The recursion groups to the right: "a := b := 1" becomes a := (b := 1).
  TExpressionHolder right(ParseAssignment());
  return Build2(&TQivScriptAssignment::ClassReference(), left, right);
}

// The function class of a token at one level of binary operators, or null.
TQivScriptFunctionClass ComparisonClass(K kind) {
  switch (kind) {
    case K::tkGreater: return &TQivScriptGreater::ClassReference();
    case K::tkLesser: return &TQivScriptLesser::ClassReference();
    case K::tkGreaterEqual: return &TQivScriptGreaterEq::ClassReference();
    case K::tkLesserEqual: return &TQivScriptLesserEq::ClassReference();
    case K::tkEqual: return &TQivScriptEqual::ClassReference();
    case K::tkNotEqual: return &TQivScriptNotEqual::ClassReference();
    default: return nullptr;
  }
}
TQivScriptFunctionClass SumClass(K kind) {
  switch (kind) {
    case K::tkMinus: return &TQivScriptSubtract::ClassReference();
    case K::tkPlus: return &TQivScriptAdd::ClassReference();
    default: return nullptr;
  }
}
// The four operators share one level, so "2 * 3 ^ 2" is (2 * 3) ^ 2 = 36 and not 18.
TQivScriptFunctionClass ProductClass(K kind) {
  switch (kind) {
    case K::tkMultiply: return &TQivScriptMultiply::ClassReference();
    case K::tkDivide: return &TQivScriptDivide::ClassReference();
    case K::tkPower: return &TQivScriptPower::ClassReference();
    case K::tkModulo: return &TQivScriptModulo::ClassReference();
    default: return nullptr;
  }
}

// Each round makes the tree so far the left operand of a new node: "7 - 2 - 1" becomes (7 - 2) - 1
// = 4. The loop ends when classOf gives null for the current token. Being a loop, it uses up no
// nesting levels on a long chain.
TQivScriptExpression* TParser::ParseLeftAssociative(TQivScriptExpression* (TParser::*operand)(),
                                                    TQivScriptFunctionClass (*classOf)(K)) {
  TExpressionHolder left((this->*operand)());
  while (TQivScriptFunctionClass c = classOf(L.Kind)) {
    L.Advance();
    TExpressionHolder right((this->*operand)());
    left.Reset(Build2(c, left, right));
  }
  return left.Take();
}

TQivScriptExpression* TParser::ParseComparison() { return ParseLeftAssociative(&TParser::ParseSum, ComparisonClass); }
TQivScriptExpression* TParser::ParseSum() { return ParseLeftAssociative(&TParser::ParseProduct, SumClass); }
TQivScriptExpression* TParser::ParseProduct() { return ParseLeftAssociative(&TParser::ParseFactor, ProductClass); }

TQivScriptExpression* TParser::ParseFactor() {
  switch (L.Kind) {
    case K::tkInteger: {
      // The value goes into the node before Advance can overwrite it, and the holder frees the
      // node if reading the next token throws.
      TExpressionHolder holder(Constant<TQivScriptInteger>(L.IntegerValue));
      L.Advance();
      return holder.Take();
    }
    case K::tkFloat: {
      TExpressionHolder holder(Constant<TQivScriptFloat>(L.FloatValue));
      L.Advance();
      return holder.Take();
    }
    case K::tkBoolean: {
      TExpressionHolder holder(Constant<TQivScriptBoolean>(L.BooleanValue));
      L.Advance();
      return holder.Take();
    }
    case K::tkString: {
      TExpressionHolder holder(Constant<TQivScriptString>(std::string_view(L.TokenText)));
      L.Advance();
      return holder.Take();
    }
    case K::tkIdentifier: {
      TQivScriptValue* variable = nullptr;
      for (TQivScriptValue* v : Variables)
        if (SameText(v->Name, L.TokenText)) {
          variable = v;
          break;
        }
      if (!variable) throw EQivScriptParserError(L, "Undefined identifier \"%s\"", L.TokenText);
      L.Advance();
      // The variable object itself becomes the leaf, so every use of the name refers to the same
      // value.
      return variable;
    }
    case K::tkFunctionName: {
      TNesting nesting(*this);
      return ParseFunctionCall();
    }
    case K::tkMinus: {
      L.Advance();
      TNesting nesting(*this);
      TArgumentsHolder operand;
      // The operand is a factor, so a prefix minus binds tighter than "^": "-2 ^ 2" is (-2) ^ 2 =
      // 4.
      operand.List.Add(ParseFactor());
      return Build(&TQivScriptNegate::ClassReference(), operand.Hand());
    }
    case K::tkLParen: {
      L.Advance();
      TNesting nesting(*this);
      TExpressionHolder inner(ParseFullExpression());
      L.Expect(K::tkRParen);
      L.Advance();
      return inner.Take();
    }
    default:
      throw EQivScriptParserError(
          L, "wrong factor (expected identifier, constant, \"-\", \"(\" or function name), but got \"%s\"", L.Describe());
  }
}

TQivScriptExpression* TParser::ParseFunctionCall() {
  // Kept in a local, since a call inside the arguments, as in f(g(x)), overwrites L.FunctionClass.
  const TQivScriptFunctionClass functionClass = L.FunctionClass;
  L.Advance();
  L.Expect(K::tkLParen);
  L.Advance();
  TArgumentsHolder arguments;
  if (L.Kind != K::tkRParen) {
    for (;;) {
      arguments.List.Add(ParseFullExpression());
      if (L.Kind == K::tkRParen) break;
      L.Expect(K::tkComma);
      L.Advance();
    }
  }
  L.Expect(K::tkRParen);
  L.Advance();
  return Build(functionClass, arguments.Hand());
}

}  // namespace

std::unique_ptr<TQivScriptProgram> ParseProgram(std::string_view text, std::span<TQivScriptValue* const> variables) {
  // Done before anything is parsed, so freeing a half-built tree leaves the caller's variables
  // alone.
  for (TQivScriptValue* v : variables) v->OwnedByParent = false;
  TQivScriptLexer lexer(text);
  // Nodes keep a pointer to Environment; it stays valid because returning the unique_ptr does not
  // move the program.
  auto program = std::make_unique<TQivScriptProgram>();
  TParser parser(lexer, &program->Environment);
  try {
    while (lexer.Kind == K::tkFunctionKeyword) {
      lexer.Advance();
      program->UserFunctions.Add(parser.ParseFunctionDefinition(variables));
    }
    // Rejects whatever follows the last body, as the 2 in "function f() 1 2". An empty text gives
    // a program without functions.
    lexer.Expect(K::tkEnd);
  } catch (const EQivScriptFunctionArgumentsError& e) {
    // Adds a position to the construction error. The lexer has already read the token after the
    // rejected construct, so the position lies just behind that token.
    throw EQivScriptParserError(lexer, e.Message());
  }
  return program;
}

std::unique_ptr<TQivScriptProgram> ParseProgram(std::string_view text, const TQivScriptValueList& variables) {
  std::vector<TQivScriptValue*> items(variables.begin(), variables.end());
  return ParseProgram(text, items);
}

}  // namespace ostrel
