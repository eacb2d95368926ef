// Runs an OstrelScript text and prints what it gives, for trying the language by hand:
//   ostrel-script-run 'for(i, 1, 3, s := s + i)'
//   echo 'function main() 7 / 2' | ostrel-script-run
// A text that does not start with "function" is the body of a function "main". The program
// may use the variables of TScriptVariables (i, j, k, n, s integers, x, y floats, b boolean,
// t string, vectors, matrices, images and arrays: see OstrelScriptTestSupport.h).
#include <iostream>
#include <iterator>
#include <string>

#include "../OstrelScriptTestSupport.h"
#include "base/OstrelModuleSteps.h"

int main(int argc, char** argv) {
  using namespace ostrel;
  using namespace ostrel::script_tests;
  std::string text;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) text += (i > 1 ? " " : "") + std::string(argv[i]);
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  TScriptModules modules;
  TScriptVariables variables;
  const std::string result = RunScriptText(text, variables);
  std::cout << result << "\n";
  for (TQivScriptValue* v : variables.List)
    if (v->WasAssigned) std::cout << v->Name << " = " << DescribeValue(v) << "\n";
  return result.rfind("E", 0) == 0 ? 1 : 0;
}
