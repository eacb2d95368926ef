#include "scene/OstrelShaderPlugs.h"

#include "base/OstrelLog.h"
#include "base/OstrelSysUtils.h"

namespace ostrel {

namespace {

constexpr std::string_view Category = "VRML/X3D";
constexpr std::string_view PlugPrefix = "PLUG_";

std::string_view TrimPlugWhiteSpace(std::string_view s) {
  while (!s.empty() && IsPlugWhiteSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsPlugWhiteSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Where text may go in front of `code`: after a first "#version" line (comments and white
// space may precede the directive), else 0.
size_t CodeStart(std::string_view code) {
  size_t i = 0;
  // Skips white space and whole comments. An unclosed comment, or a line comment with no line
  // break after it, hides the rest of the text, so no directive can follow and the answer is 0.
  while (i < code.size()) {
    if (IsPlugWhiteSpace(code[i]) || code[i] == '\f' || code[i] == '\v') {
      ++i;
    } else if (code.substr(i, 2) == "//") {
      const size_t end = code.find('\n', i);
      if (end == std::string_view::npos) return 0;
      i = end + 1;
    } else if (code.substr(i, 2) == "/*") {
      const size_t end = code.find("*/", i + 2);
      if (end == std::string_view::npos) return 0;
      i = end + 2;
    } else {
      break;
    }
  }
  if (i >= code.size() || code[i] != '#') return 0;
  size_t j = i + 1;
  while (j < code.size() && (code[j] == ' ' || code[j] == '\t')) ++j;
  if (code.substr(j, 7) != "version") return 0;
  const size_t end = code.find('\n', j);
  // For "#version 330\nvoid" this gives 13, the index just after the line break. Without a line
  // break the result is the code's length, and InsertAtCodeStart then has to supply the break.
  return end == std::string_view::npos ? code.size() : end + 1;
}

}  // namespace

void TShaderSource::Append(const TShaderSource& other, TShaderType skipFirstOfType) {
  for (TShaderType type : ShaderTypes) {
    TOstrelStringList& own = Items(type);
    // A shader type that has no units here stays empty, so appending never brings in a new stage.
    // For skipFirstOfType, unit 0 of the other source is left out.
    if (own.Count() == 0) continue;
    const TOstrelStringList& add = other.Items(type);
    for (int64_t i = type == skipFirstOfType ? 1 : 0; i < add.Count(); ++i) own.Add(add[i]);
  }
}

void TShaderSource::Clear() {
  for (TOstrelStringList& list : FItems) list.Clear();
}

std::string_view ShaderTypeX3DName(TShaderType type) {
  switch (type) {
    case TShaderType::stVertex: return "VERTEX";
    case TShaderType::stGeometry: return "GEOMETRY";
    case TShaderType::stFragment: return "FRAGMENT";
  }
  return {};
}

// Looks from `from` onwards for the next PLUG_ name followed by a parameter list. In "void
// PLUG_f(inout vec4 c)" it yields Name "f", Parameters "(inout vec4 c)" and Position 5, the index
// of the prefix and not of "void". Malformed candidates are passed over and the search goes on;
// when it returns false, `found` is untouched.
bool FindPlugFunction(std::string_view code, size_t from, TPlugFunction& found) {
  size_t p = from;
  while ((p = code.find(PlugPrefix, p)) != std::string_view::npos) {
    const size_t start = p;
    p += PlugPrefix.size();
    // White space or the start of the code must come before the prefix. This rules out longer
    // identifiers such as MY_PLUG_f, and also calls written directly after an operator or
    // parenthesis.
    if (start > 0 && !IsPlugWhiteSpace(code[start - 1])) continue;
    size_t nameEnd = p;
    while (nameEnd < code.size() && IsIdentifierChar(code[nameEnd])) ++nameEnd;
    if (nameEnd == p || nameEnd >= code.size()) continue;
    if (!IsPlugWhiteSpace(code[nameEnd]) && code[nameEnd] != '(') continue;
    size_t open = nameEnd;
    while (open < code.size() && IsPlugWhiteSpace(code[open])) ++open;
    if (open >= code.size()) {
      LogLine(Category, "PLUG declaration unexpected end (no opening parenthesis \"(\") ");
      continue;
    }
    if (code[open] != '(') {
      LogLine(Category, Format("PLUG declaration unexpected character \"%s\" (expected opening parenthesis \"(\") in \"%s\"",
                               std::string(1, code[open]), code));
      continue;
    }
    int64_t depth = 0;
    size_t close = open;
    // Counting depth lets parameters contain parentheses of their own; the scan stops at the one
    // that matches `open`.
    for (; close < code.size(); ++close) {
      if (code[close] == '(') {
        ++depth;
      } else if (code[close] == ')' && --depth == 0) {
        break;
      }
    }
    if (close >= code.size()) {
      LogLine(Category, "PLUG declaration unexpected end (no closing parenthesis \")\")");
      continue;
    }
    found.Name = std::string(code.substr(p, nameEnd - p));
    found.Parameters = std::string(code.substr(open, close - open + 1));
    found.Position = start;
    return true;
  }
  return false;
}

// Returns the code with whole-word matches replaced, and moves `position` so that it still marks
// the same place in the result. Renaming PLUG_main (9 characters) to plugged_0_main (14) adds 5
// for each match before it. An empty oldName gives back an unchanged copy.
std::string ReplaceIdentifier(std::string_view code, std::string_view oldName, std::string_view newName,
                              size_t& position) {
  std::string result;
  result.reserve(code.size());
  const size_t oldPosition = position;
  size_t done = 0, p = 0;
  while (!oldName.empty() && (p = code.find(oldName, p)) != std::string_view::npos) {
    const size_t end = p + oldName.size();
    const bool whole = (p == 0 || !IsIdentifierChar(code[p - 1])) && (end >= code.size() || !IsIdentifierChar(code[end]));
    if (!whole) {
      ++p;
      continue;
    }
    result.append(code.substr(done, p - done));
    // `p` indexes the old text, so it is compared with the saved position, not the one being
    // moved. If the new name is shorter, the unsigned difference wraps round, and the addition
    // still comes out right.
    if (p < oldPosition) position += newName.size() - oldName.size();
    result.append(newName);
    done = p = end;
  }
  result.append(code.substr(done));
  return result;
}

void InsertAtCodeStart(std::string& code, std::string_view text) {
  const size_t at = CodeStart(code);
  // Text placed on the same line as a directive would become part of it, so a line break is added
  // first when the code ends without one.
  if (at == code.size() && (code.empty() || code.back() != '\n')) {
    code += '\n';
    code += text;
  } else {
    code.insert(at, text);
  }
}

// The marker stays after the inserted text, so repeated inserts appear in call order. With the
// fallback to the code start the order is reversed, as each new text lands above the earlier ones.
bool InsertBeforeMarker(std::string& code, std::string_view marker, std::string_view text, bool fallbackToStart) {
  const size_t at = code.find(marker);
  if (at != std::string::npos) {
    code.insert(at, text);
    return true;
  }
  if (!fallbackToStart) return false;
  InsertAtCodeStart(code, text);
  return true;
}

bool ReplaceFirst(std::string& code, std::string_view marker, std::string_view text) {
  const size_t at = code.find(marker);
  if (at == std::string::npos) return false;
  code.replace(at, marker.size(), text);
  return true;
}

void ReplaceAll(std::string& code, std::string_view marker, std::string_view text) {
  if (marker.empty()) return;
  size_t at = 0;
  while ((at = code.find(marker, at)) != std::string::npos) {
    code.replace(at, marker.size(), text);
    // Steps over the new text, so a replacement that contains the marker is not expanded again
    // without end.
    at += text.size();
  }
}

void AddDefine(TOstrelStringList& list, std::string_view name) {
  const std::string line = "#define " + std::string(name) + "\n";
  for (int64_t i = 0; i < list.Count(); ++i) {
    std::string unit = list[i];
    InsertBeforeMarker(unit, PlugDeclarationsMarker, line, true);
    list.SetStrings(i, unit);
  }
}

// ---------------------------------------------------------------------------------------------
// TShaderPlugs

void TShaderPlugs::Reset() {
  // The counter makes plugged names unique only between resets. The lists in FSource are not
  // touched here.
  PlugCounter = 0;
  ReportMissingPlugs = true;
  GeometryMainPresent = false;
}

void TShaderPlugs::Plug(TShaderType type, std::string code, TShaderSource* completeCode,
                        bool forwardDeclareInFinalShader) {
  TOstrelStringList& own = FSource[type];
  // A type without units ignores the plug entirely. Past this check own[0] exists, which
  // InsertPlugCalls relies on.
  if (own.Count() == 0) return;
  TOstrelStringList& target = completeCode ? (*completeCode)[type] : own;
  const bool targetIsOwn = &target == &own;
  if (type == TShaderType::stGeometry && code.find("main()") != std::string::npos) GeometryMainPresent = true;

  TPlugFunction function;
  size_t from = 0;
  while (FindPlugFunction(code, from, function)) {
    if (function.Name == "texture_coord_shift") {
      TOstrelStringList& fragment = FSource[TShaderType::stFragment];
      if (fragment.Count() > 0) {
        std::string unit = fragment[0];
        // No fallback here: without the declarations marker in the first fragment unit, the define
        // is not added.
        if (InsertBeforeMarker(unit, PlugDeclarationsMarker, "#define HAS_TEXTURE_COORD_SHIFT\n", false))
          fragment.SetStrings(0, unit);
      }
    }
    // The number keeps functions of the same plug name apart: if the counter is 2, PLUG_f becomes
    // plugged_2_f. It advances even when no call point is found.
    const std::string newName = "plugged_" + IntToStr(PlugCounter) + "_" + function.Name;
    size_t position = function.Position;
    code = ReplaceIdentifier(code, std::string(PlugPrefix) + function.Name, newName, position);
    // Everything before the declaration was searched already.
    from = position;
    ++PlugCounter;
    const std::string forwardDeclaration = "void " + newName + function.Parameters + ";\n";
    bool found = InsertPlugCalls(type, target, targetIsOwn, function.Name, newName, forwardDeclaration,
                                 forwardDeclareInFinalShader);
    // The complete code is tried first; the own source is searched only if no call could be placed
    // there.
    if (!found && !targetIsOwn)
      found = InsertPlugCalls(type, own, true, function.Name, newName, forwardDeclaration, forwardDeclareInFinalShader);
    if (!found && ReportMissingPlugs)
      LogWarning(Category, Format("Plug name \"%s\" not declared (in shader type \"%s\")", function.Name,
                                  ShaderTypeName(type)));
  }
  // Added only after the loop, so this code's functions are not called from its own plug comments,
  // while later Plug calls can use them. It is added even when nothing matched.
  target.Add(code);
}

bool TShaderPlugs::InsertPlugCalls(TShaderType type, TOstrelStringList& list, bool listIsFinal,
                                   const std::string& name, const std::string& newName,
                                   const std::string& forwardDeclaration, bool forwardDeclareInFinalShader) {
  // The trailing space ends the name, so plug "f" does not match a comment for "f_extra".
  const std::string plugComment = "/* PLUG: " + name + " ";
  bool result = false;
  for (int64_t i = 0; i < list.Count(); ++i) {
    if (list[i].find(plugComment) == std::string::npos) continue;
    std::string unit = list[i];
    bool any = false;
    size_t searchFrom = 0;
    for (;;) {
      const size_t at = unit.find(plugComment, searchFrom);
      if (at == std::string::npos) break;
      const size_t argumentsStart = at + plugComment.size();
      const size_t close = unit.find("*/", argumentsStart);
      if (close == std::string::npos) {
        LogWarning(Category, Format("Plug comment \"%s\" not properly closed, treating like not declared", plugComment));
        break;
      }
      const std::string insertion =
          newName + std::string(TrimPlugWhiteSpace(std::string_view(unit).substr(argumentsStart, close - argumentsStart))) +
          ";\n";
      unit.insert(at, insertion);
      // `close` was measured before the insert, so adding the inserted length lands on the same
      // closing mark. Searching from the old offset would find this comment again and never
      // finish.
      searchFrom = close + insertion.size();
      any = true;
    }
    if (!any) continue;
    result = true;
    // Calls placed in unit 0 of a separate list can have their declaration put in unit 0 of the
    // own source instead. In all other cases it goes into the unit that holds the calls, once per
    // unit and after the loop, so it cannot shift the offsets used there.
    if (forwardDeclareInFinalShader && i == 0 && !listIsFinal) {
      list.SetStrings(i, unit);
      TOstrelStringList& own = FSource[type];
      std::string ownUnit = own[0];
      InsertBeforeMarker(ownUnit, PlugDeclarationsMarker, forwardDeclaration, true);
      own.SetStrings(0, ownUnit);
    } else {
      InsertBeforeMarker(unit, PlugDeclarationsMarker, forwardDeclaration, true);
      list.SetStrings(i, unit);
    }
  }
  return result;
}

bool TShaderPlugs::InsertAtPlugPoint(TOstrelStringList& list, int64_t index, std::string_view marker,
                                     std::string_view insertion, bool insertAtStartIfMissing) {
  bool inserted = false;
  if (index >= 0 && index < list.Count()) {
    std::string unit = list[index];
    const std::string text = std::string(insertion) + "\n";
    inserted = InsertBeforeMarker(unit, marker, text, insertAtStartIfMissing);
    if (inserted) list.SetStrings(index, unit);
  }
  // An index outside the list is reported in the same way as a missing marker.
  if (!inserted && ReportMissingPlugs) LogWarning(Category, Format("Plug point \"%s\" not found", marker));
  return inserted;
}

}  // namespace ostrel
