// The OstrelScript parser: a program text becomes a TQivScriptProgram of user functions whose
// bodies are expression trees over the caller's variables.
//
// Grammar (lowest precedence first): Program = { "function" name "(" [params] ")" body };
// body = Assignment { ";" Assignment }; Assignment = Comparison [ ":=" Assignment ];
// comparisons, then "+" "-", then "*" "/" "^" "%" (all left-associative), prefix "-", and
// factors: literals, variables, function calls name "(" args ")", "(" body ")".
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "script/OstrelScript.h"
#include "script/OstrelScriptLexer.h"

namespace ostrel {

// Parses `text` against the program's variables, which the caller keeps owning and alive as
// long as the program exists (their OwnedByParent is cleared: no tree destroys them). Every
// identifier resolves to the first variable of that name (ASCII case ignored; a parameter
// hides a variable). Errors: EQivScriptLexerError and EQivScriptParserError with the position
// ("Expected ...", "Undefined identifier "N"", the wrong-factor message, the construction
// messages of function nodes, and "Expression nested too deeply" past ScriptNestingDepth of
// the content limits); a failed parse leaves nothing behind.
std::unique_ptr<TQivScriptProgram> ParseProgram(std::string_view text, std::span<TQivScriptValue* const> variables);
std::unique_ptr<TQivScriptProgram> ParseProgram(std::string_view text, const TQivScriptValueList& variables);

}  // namespace ostrel
