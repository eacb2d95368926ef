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

TQivScriptUserFunction* TParser::ParseFunctionDefinition(std::span<TQivScriptValue* const> programVariables) {
  L.Expect(K::tkIdentifier);
  auto function = std::make_unique<TQivScriptUserFunction>();
  function->FunctionName = L.TokenText;
  L.Advance();
  L.Expect(K::tkLParen);
  L.Advance();
  Variables.clear();
  if (L.Kind != K::tkRParen) {
    for (;;) {
      L.Expect(K::tkIdentifier);
      auto* parameter = new TQivScriptParameterValue(true);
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
  Variables.insert(Variables.end(), programVariables.begin(), programVariables.end());
  function->BodyExpression = ParseFullExpression();
  return function.release();
}

TQivScriptExpression* TParser::ParseFullExpression() {
  TExpressionHolder first(ParseAssignment());
  if (L.Kind != K::tkSemicolon) return first.Take();
  TArgumentsHolder parts;
  parts.List.Add(first.Take());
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
  TExpressionHolder right(ParseAssignment());
  return Build2(&TQivScriptAssignment::ClassReference(), left, right);
}

TQivScriptExpression* TParser::ParseComparison() {
  TExpressionHolder left(ParseSum());
  for (;;) {
    TQivScriptFunctionClass c;
    switch (L.Kind) {
      case K::tkGreater: c = &TQivScriptGreater::ClassReference(); break;
      case K::tkLesser: c = &TQivScriptLesser::ClassReference(); break;
      case K::tkGreaterEqual: c = &TQivScriptGreaterEq::ClassReference(); break;
      case K::tkLesserEqual: c = &TQivScriptLesserEq::ClassReference(); break;
      case K::tkEqual: c = &TQivScriptEqual::ClassReference(); break;
      case K::tkNotEqual: c = &TQivScriptNotEqual::ClassReference(); break;
      default: return left.Take();
    }
    L.Advance();
    TExpressionHolder right(ParseSum());
    left.Reset(Build2(c, left, right));
  }
}

TQivScriptExpression* TParser::ParseSum() {
  TExpressionHolder left(ParseProduct());
  for (;;) {
    TQivScriptFunctionClass c;
    switch (L.Kind) {
      case K::tkMinus: c = &TQivScriptSubtract::ClassReference(); break;
      case K::tkPlus: c = &TQivScriptAdd::ClassReference(); break;
      default: return left.Take();
    }
    L.Advance();
    TExpressionHolder right(ParseProduct());
    left.Reset(Build2(c, left, right));
  }
}

TQivScriptExpression* TParser::ParseProduct() {
  TExpressionHolder left(ParseFactor());
  for (;;) {
    TQivScriptFunctionClass c;
    switch (L.Kind) {
      case K::tkMultiply: c = &TQivScriptMultiply::ClassReference(); break;
      case K::tkDivide: c = &TQivScriptDivide::ClassReference(); break;
      case K::tkPower: c = &TQivScriptPower::ClassReference(); break;
      case K::tkModulo: c = &TQivScriptModulo::ClassReference(); break;
      default: return left.Take();
    }
    L.Advance();
    TExpressionHolder right(ParseFactor());
    left.Reset(Build2(c, left, right));
  }
}

TQivScriptExpression* TParser::ParseFactor() {
  switch (L.Kind) {
    case K::tkInteger: {
      TQivScriptExpression* c = Constant<TQivScriptInteger>(L.IntegerValue);
      TExpressionHolder holder(c);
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
  for (TQivScriptValue* v : variables) v->OwnedByParent = false;
  TQivScriptLexer lexer(text);
  auto program = std::make_unique<TQivScriptProgram>();
  TParser parser(lexer, &program->Environment);
  try {
    while (lexer.Kind == K::tkFunctionKeyword) {
      lexer.Advance();
      program->UserFunctions.Add(parser.ParseFunctionDefinition(variables));
    }
    lexer.Expect(K::tkEnd);
  } catch (const EQivScriptFunctionArgumentsError& e) {
    throw EQivScriptParserError(lexer, e.Message());
  }
  return program;
}

std::unique_ptr<TQivScriptProgram> ParseProgram(std::string_view text, const TQivScriptValueList& variables) {
  std::vector<TQivScriptValue*> items(variables.begin(), variables.end());
  return ParseProgram(text, items);
}

}  // namespace ostrel
