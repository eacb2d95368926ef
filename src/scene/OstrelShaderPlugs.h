// Plugs: how generated GLSL is assembled from a main template per shader type and independent
// code pieces. A piece defines functions named "PLUG_" + a plug name; the code it extends marks
// the places to call them with "/* PLUG: name (arguments) */" comments, and the place for
// declarations with "/* PLUG-DECLARATIONS */". Plugging renames the piece's functions uniquely
// ("plugged_N_name"), inserts a call before every matching comment and a forward declaration
// into each code unit that calls them, and adds the piece as a code unit of its own.
//
// Nothing here raises: malformed plug declarations are log lines, plug names without a plug
// point and missing markers are warnings (while missing plugs are reported), an unclosed plug
// comment is always a warning; all with the category "VRML/X3D".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"
#include "base/OstrelStringUtils.h"
#include "glutils/OstrelGLShaders.h"

namespace ostrel {

// For each shader type (vertex, geometry, fragment) an ordered list of code strings. Item 0 of
// a list is that type's main code; every further item is a separately compiled code unit of
// the same type, attached to the same program.
class TShaderSource : public TObject {
  OSTREL_CLASS(TShaderSource, TObject)
public:
  TOstrelStringList& Items(TShaderType type) { return FItems[static_cast<size_t>(type)]; }
  const TOstrelStringList& Items(TShaderType type) const { return FItems[static_cast<size_t>(type)]; }
  TOstrelStringList& operator[](TShaderType type) { return Items(type); }
  const TOstrelStringList& operator[](TShaderType type) const { return Items(type); }

  // For each type whose own list is not empty, appends every item of `other`'s list of that
  // type, but item 0 of the type `skipFirstOfType`. Types whose own list is empty get nothing.
  void Append(const TShaderSource& other, TShaderType skipFirstOfType);
  // Empties the three lists.
  void Clear();

private:
  std::array<TOstrelStringList, 3> FItems;
};

// The shader types in order, and their names in generated X3D text ("VERTEX", "GEOMETRY",
// "FRAGMENT").
inline constexpr TShaderType ShaderTypes[] = {TShaderType::stVertex, TShaderType::stGeometry,
                                              TShaderType::stFragment};
std::string_view ShaderTypeX3DName(TShaderType type);

// The markers.
inline constexpr std::string_view PlugDeclarationsMarker = "/* PLUG-DECLARATIONS */";

// White space of the plug rules: tab, line feed, carriage return and space.
constexpr bool IsPlugWhiteSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
// Digits, ASCII letters and "_".
constexpr bool IsIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// One plug function of a piece: its plug name, its parameter list from "(" to the matching
// ")" inclusive, and the position of its "PLUG_".
struct TPlugFunction {
  std::string Name;
  std::string Parameters;
  size_t Position = 0;
};

// The first plug function of `code` whose "PLUG_" is at `from` or later: "PLUG_" at the start
// of the code or after white space, a name of identifier characters, white space or "(" after
// the name, then (after white space) a parenthesised parameter list. A malformed declaration
// is skipped with a log line (category "VRML/X3D"): "PLUG declaration unexpected character
// "C" (expected opening parenthesis "(") in "CODE"", "PLUG declaration unexpected end (no
// opening parenthesis "(") ", "PLUG declaration unexpected end (no closing parenthesis ")")".
// False when there is none.
bool FindPlugFunction(std::string_view code, size_t from, TPlugFunction& found);

// `code` with every occurrence of the identifier `oldName` that is a whole identifier (no
// identifier character right before or after it) replaced by `newName`. `position`, a place
// in `code`, is moved to the same place in the result.
std::string ReplaceIdentifier(std::string_view code, std::string_view oldName, std::string_view newName,
                              size_t& position);

// Inserts `text` at the start of `code`, or after its first line when that is a "#version"
// directive (which nothing may precede).
void InsertAtCodeStart(std::string& code, std::string_view text);
// Inserts `text` directly before the first `marker` of `code` (the marker stays, so later
// insertions follow earlier ones). Without the marker: at the start (InsertAtCodeStart) when
// `fallbackToStart`, else nothing. Whether anything was inserted.
bool InsertBeforeMarker(std::string& code, std::string_view marker, std::string_view text, bool fallbackToStart);
// Replaces the first `marker` of `code` by `text`; whether there was one.
bool ReplaceFirst(std::string& code, std::string_view marker, std::string_view text);
// Replaces every `marker` of `code` by `text`.
void ReplaceAll(std::string& code, std::string_view marker, std::string_view text);

// "#define NAME" and a line feed before the "/* PLUG-DECLARATIONS */" marker of every code unit
// of `list`; a unit without the marker gets the line at its start (after a "#version" line).
void AddDefine(TOstrelStringList& list, std::string_view name);

// The plugging state of one shader: its own code (`Source`), the counter that numbers the
// plugged functions and whether plug names without a plug point are reported.
class TShaderPlugs {
public:
  // `source` is the shader's own code; it must outlive this object.
  explicit TShaderPlugs(TShaderSource& source) : FSource(source) {}

  // The values after construction: counter 0, missing plugs reported, no geometry main.
  void Reset();

  // Plugs the piece `code` of `type`. `completeCode` owns the code being extended (null: the
  // shader's own Source). With `forwardDeclareInFinalShader` the forward declaration for item 0
  // of the extended code goes into item 0 of the shader's own code of `type` (the extended
  // code's item 0 becomes part of it). Nothing at all when the shader's own list of `type` is
  // empty. The rewritten piece is appended to the extended code's list of `type`, whether or
  // not its plugs found plug points.
  void Plug(TShaderType type, std::string code, TShaderSource* completeCode = nullptr,
            bool forwardDeclareInFinalShader = false);

  // Inserts `insertion` and a line feed directly before the first `marker` of unit `index` of
  // `list` (nothing for an index outside the list); without the marker, at the unit's start
  // when `insertAtStartIfMissing`. When nothing was inserted and missing plugs are reported,
  // the warning "Plug point "MARKER" not found". Whether anything was inserted.
  bool InsertAtPlugPoint(TOstrelStringList& list, int64_t index, std::string_view marker,
                         std::string_view insertion, bool insertAtStartIfMissing);

  TShaderSource& Source() { return FSource; }

  int32_t PlugCounter = 0;
  // True after Reset; false once a custom shader replaced the templates.
  bool ReportMissingPlugs = true;
  // Some geometry code defines main.
  bool GeometryMainPresent = false;

private:
  bool InsertPlugCalls(TShaderType type, TOstrelStringList& list, bool listIsFinal, const std::string& name,
                       const std::string& newName, const std::string& forwardDeclaration,
                       bool forwardDeclareInFinalShader);

  TShaderSource& FSource;
};

}  // namespace ostrel
