#include "scene/OstrelShaderPlugs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../glutils/OstrelGLTestContext.h"

namespace ostrel {
namespace {

using testing_gl::TLogCapture;

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Finding plug functions

struct TFindCase {
  const char* Title;
  std::string Code;
  // The plug names found, in order (searching on after each one, as plugging does).
  std::vector<std::string> Names;
  // A log line expected to contain this ("" none).
  std::string Log;
};

// Two kinds of rejection are told apart. Text that is simply no plug function is passed over in
// silence, while a name followed by white space and then something wrong, or a parameter list that
// never closes, is logged.
TEST(ShaderPlugsFind, DeclarationsTable) {
  const TFindCase cases[] = {
      {"at the very start", "PLUG_a(int x) {}", {"a"}, ""},
      {"after each kind of white space", "\tPLUG_a(int x)\nPLUG_b (int y)\rPLUG_c\n(int z) PLUG_d( )", {"a", "b", "c", "d"}, ""},
      {"after a letter or other character: not a plug function", "xPLUG_a(int x) _PLUG_b(int y) (PLUG_c(int z)", {}, ""},
      {"empty name", "PLUG_(int x)", {}, ""},
      {"name followed by something else", "PLUG_a;(int x) PLUG_b.c(int y)", {}, ""},
      {"name at the end of the code", "PLUG_a", {}, ""},
      {"a semicolon after a space: logged, the next one still found", "PLUG_a ; void PLUG_b(int y) {}", {"b"},
       "PLUG declaration unexpected character \";\" (expected opening parenthesis \"(\") in \"PLUG_a ; void PLUG_b"},
      {"no opening parenthesis before the end", "void PLUG_a  \n", {}, "PLUG declaration unexpected end (no opening parenthesis \"(\") "},
      {"no closing parenthesis", "void PLUG_a(vec4 (x)", {}, "PLUG declaration unexpected end (no closing parenthesis \")\")"},
      {"nested parentheses in the parameters", "void PLUG_a(float x[(2)], int y) {}", {"a"}, ""},
  };
  for (const TFindCase& c : cases) {
    SCOPED_TRACE(c.Title);
    TLogCapture log;
    std::vector<std::string> names;
    TPlugFunction f;
    size_t from = 0;
    while (FindPlugFunction(c.Code, from, f)) {
      names.push_back(f.Name);
      // Position is the index of the "P" of "PLUG_", so one past it is enough to leave this
      // function behind and still see the next. Searching from Position itself would find the same
      // function for ever.
      from = f.Position + 1;
    }
    EXPECT_EQ(names, c.Names);
    // Rows without an expected line must log nothing about declarations at all; the others log
    // their line exactly once, however far the loop searches on.
    if (c.Log.empty()) EXPECT_EQ(log.Count("PLUG declaration"), 0);
    else EXPECT_EQ(log.Count(c.Log), 1);
  }
}

TEST(ShaderPlugsFind, ParametersAndPosition) {
  TPlugFunction f;
  const std::string code = "// x\nvoid PLUG_fog_apply (inout vec4 c, const vec3 n)\n{ }\n";
  // The space after the name belongs to neither the name nor the parameters, and the parameters
  // keep their outer parentheses. Position is 10 here: five characters of the comment line with
  // its line break, then five of "void ".
  ASSERT_TRUE(FindPlugFunction(code, 0, f));
  EXPECT_EQ(f.Name, "fog_apply");
  EXPECT_EQ(f.Parameters, "(inout vec4 c, const vec3 n)");
  EXPECT_EQ(code.substr(f.Position, 5), "PLUG_");
  EXPECT_FALSE(FindPlugFunction(code, f.Position + 1, f));
}

TEST(ShaderPlugsFind, ReplaceIdentifierOnlyWhole) {
  // Index 30 lies inside "PLUG_a_b", between the two occurrences that are replaced, at 0 and 32.
  // The first grows from 6 to 11 characters and pushes the index to 35; the second lies behind it
  // and leaves it alone.
  size_t position = 30;
  const std::string code = "PLUG_a PLUG_ab xPLUG_a PLUG_a_b PLUG_a(";
  const std::string result = ReplaceIdentifier(code, "PLUG_a", "plugged_0_a", position);
  EXPECT_EQ(result, "plugged_0_a PLUG_ab xPLUG_a PLUG_a_b plugged_0_a(");
  // The place behind the first replacement moved by the longer name.
  EXPECT_EQ(position, 30u + 5u);
}

// ---------------------------------------------------------------------------------------------
// Plugging

const std::string VertexMain =
    "uniform mat4 m;\n"
    "/* PLUG-DECLARATIONS */\n"
    "void main(void)\n"
    "{\n"
    "  /* PLUG: vertex_object_space_change (vertex_object, normal_object) */\n"
    "  /* PLUG: vertex_object_space (vertex_object, normal_object) */\n"
    "  /* PLUG: vertex_eye_space (v, n) */\n"
    "  /* PLUG: vertex_eye_space (v2, n2) */\n"
    "}\n";
// The texture_coord_shift point sits in a helper function above main, so the call has to land in
// whichever function holds the comment.
const std::string FragmentMain =
    "/* PLUG-DECLARATIONS */\n"
    "vec2 shifted(vec2 tex_coord) { /* PLUG: texture_coord_shift (tex_coord) */ return tex_coord; }\n"
    "void main(void) { /* PLUG: fog_apply (c, n) */ }\n";

// A shader with one main unit for vertex, one for fragment and none for geometry. Source is
// declared before Plugs because members are initialised in that order and Plugs is constructed
// from Source. The units are added only afterwards, in the constructor body, and plugging still
// works on them.
struct TPlugFixture {
  TShaderSource Source;
  TShaderPlugs Plugs{Source};
  TPlugFixture() {
    Source[TShaderType::stVertex].Add(VertexMain);
    Source[TShaderType::stFragment].Add(FragmentMain);
  }
  const std::string& Vertex(int64_t i = 0) { return Source[TShaderType::stVertex][i]; }
  const std::string& Fragment(int64_t i = 0) { return Source[TShaderType::stFragment][i]; }
};

// Numbers run on across Plug calls, so two pieces that plug the same name (here 0 and 2) get
// different function names and both are called. The vertex_eye_space point occurs twice in the
// main code, and each comment gets calls with its own arguments.
TEST(ShaderPlugs, NumbersPlugFunctionsAndRenamesEveryOccurrence) {
  TPlugFixture f;
  TLogCapture log;
  // The last line only mentions PLUG_vertex_eye_space, followed by a colon. That is no
  // declaration, so it takes no number and logs nothing, yet it is renamed along with the
  // function.
  f.Plugs.Plug(TShaderType::stVertex,
               "void PLUG_vertex_eye_space(const in vec4 v, const in vec3 n) { }\n"
               "void PLUG_vertex_object_space(inout vec4 v, inout vec3 n) { }\n"
               "// PLUG_vertex_eye_space: called with the eye-space values.\n");
  f.Plugs.Plug(TShaderType::stVertex, "void PLUG_vertex_eye_space(const in vec4 v, const in vec3 n) { }\n");
  EXPECT_EQ(f.Plugs.PlugCounter, 3);
  ASSERT_EQ(f.Source[TShaderType::stVertex].Count(), 3);
  EXPECT_EQ(f.Vertex(1),
            "void plugged_0_vertex_eye_space(const in vec4 v, const in vec3 n) { }\n"
            "void plugged_1_vertex_object_space(inout vec4 v, inout vec3 n) { }\n"
            "// plugged_0_vertex_eye_space: called with the eye-space values.\n");
  EXPECT_EQ(f.Vertex(2), "void plugged_2_vertex_eye_space(const in vec4 v, const in vec3 n) { }\n");
  // Calls before every plug comment, the later piece after the earlier one; one forward
  // declaration per function in the unit that calls it, before the marker.
  EXPECT_EQ(f.Vertex(0),
            "uniform mat4 m;\n"
            "void plugged_0_vertex_eye_space(const in vec4 v, const in vec3 n);\n"
            "void plugged_1_vertex_object_space(inout vec4 v, inout vec3 n);\n"
            "void plugged_2_vertex_eye_space(const in vec4 v, const in vec3 n);\n"
            "/* PLUG-DECLARATIONS */\n"
            "void main(void)\n"
            "{\n"
            "  /* PLUG: vertex_object_space_change (vertex_object, normal_object) */\n"
            "  plugged_1_vertex_object_space(vertex_object, normal_object);\n"
            "/* PLUG: vertex_object_space (vertex_object, normal_object) */\n"
            "  plugged_0_vertex_eye_space(v, n);\n"
            "plugged_2_vertex_eye_space(v, n);\n"
            "/* PLUG: vertex_eye_space (v, n) */\n"
            "  plugged_0_vertex_eye_space(v2, n2);\n"
            "plugged_2_vertex_eye_space(v2, n2);\n"
            "/* PLUG: vertex_eye_space (v2, n2) */\n"
            "}\n");
  EXPECT_TRUE(log.Warnings.empty());
  EXPECT_TRUE(log.Lines.empty());
}

TEST(ShaderPlugs, RenamesWholeIdentifiersOnly) {
  // A name that begins another plug name: both functions keep their own plug point.
  TPlugFixture f;
  TLogCapture log;
  f.Plugs.Plug(TShaderType::stVertex,
               "void PLUG_vertex_object_space(inout vec4 v, inout vec3 n) { }\n"
               "void PLUG_vertex_object_space_change(inout vec4 v, inout vec3 n) { }\n");
  EXPECT_EQ(f.Plugs.PlugCounter, 2);
  EXPECT_EQ(f.Vertex(1),
            "void plugged_0_vertex_object_space(inout vec4 v, inout vec3 n) { }\n"
            "void plugged_1_vertex_object_space_change(inout vec4 v, inout vec3 n) { }\n");
  // The argument names come from the plug comment, so this text matches the inserted call but not
  // the forward declaration, which has the parameter types.
  EXPECT_EQ(Occurrences(f.Vertex(0), "plugged_1_vertex_object_space_change(vertex_object, normal_object);"), 1);
  EXPECT_EQ(Occurrences(f.Vertex(0), "plugged_0_vertex_object_space(vertex_object, normal_object);"), 1);
  EXPECT_TRUE(log.Warnings.empty());
}

// The bad declaration takes no number, so the two good functions get 0 and 1. The second of them
// has no plug point, since "fog_apply2" does not match "fog_apply", and is numbered all the same.
TEST(ShaderPlugs, MalformedDeclarationIsLoggedOnceAndTheOthersArePlugged) {
  TPlugFixture f;
  TLogCapture log;
  f.Plugs.Plug(TShaderType::stFragment,
               "void PLUG_fog_apply ;\n"
               "void PLUG_texture_coord_shift(inout vec2 t) { }\n"
               "void PLUG_fog_apply2(inout vec4 c, vec3 n) { }\n");
  EXPECT_EQ(log.Count("PLUG declaration unexpected character \";\""), 1);
  EXPECT_EQ(f.Plugs.PlugCounter, 2);
  EXPECT_NE(f.Fragment(1).find("void PLUG_fog_apply ;"), std::string::npos);
  EXPECT_NE(f.Fragment(1).find("plugged_0_texture_coord_shift"), std::string::npos);
  // The texture-coordinate shift announces itself to the main fragment code.
  const size_t define = f.Fragment(0).find("#define HAS_TEXTURE_COORD_SHIFT\n");
  ASSERT_NE(define, std::string::npos);
  EXPECT_LT(define, f.Fragment(0).find(PlugDeclarationsMarker));
  EXPECT_EQ(log.WarningCount("Plug name \"fog_apply2\" not declared (in shader type \"Fragment\")"), 1);
}

// The flag silences the warning and changes nothing else: in both runs the function is numbered
// and renamed, and the piece becomes a unit.
TEST(ShaderPlugs, MissingPlugPointsAreReportedOnlyWhileAsked) {
  for (const bool report : {true, false}) {
    SCOPED_TRACE(report);
    TPlugFixture f;
    f.Plugs.ReportMissingPlugs = report;
    TLogCapture log;
    f.Plugs.Plug(TShaderType::stVertex, "void PLUG_nowhere(int x) { }\n");
    // The piece is compiled anyway.
    ASSERT_EQ(f.Source[TShaderType::stVertex].Count(), 2);
    EXPECT_EQ(f.Vertex(1), "void plugged_0_nowhere(int x) { }\n");
    EXPECT_EQ(log.WarningCount("VRML/X3D: Plug name \"nowhere\" not declared (in shader type \"Vertex\")"),
              report ? 1 : 0);
  }
}

TEST(ShaderPlugs, PlugCommentNeedsTrailingSpaceAndClosing) {
  TShaderSource source;
  source[TShaderType::stFragment].Add("/* PLUG: texture_apply (c) */\n/* PLUG: fog_apply (c)\n");
  TShaderPlugs plugs(source);
  TLogCapture log;
  // "texture" does not match the plug point "texture_apply".
  plugs.Plug(TShaderType::stFragment, "void PLUG_texture(vec4 c) { }\n");
  EXPECT_EQ(log.WarningCount("Plug name \"texture\" not declared"), 1);
  // An unclosed plug comment is treated as no plug point, and ends the search of its unit.
  plugs.Plug(TShaderType::stFragment, "void PLUG_fog_apply(vec4 c) { }\n");
  EXPECT_EQ(log.WarningCount("Plug comment \"/* PLUG: fog_apply \" not properly closed, treating like not declared"), 1);
  EXPECT_EQ(log.WarningCount("Plug name \"fog_apply\" not declared"), 1);
  // Neither a call nor a forward declaration reached the unit, as both would contain "plugged_".
  EXPECT_EQ(source[TShaderType::stFragment][0].find("plugged_"), std::string::npos);
}

// The fixture has no geometry unit. A piece for a type without units is ignored whole: it is not
// added, its functions take no number, its main() does not set GeometryMainPresent, and nothing is
// reported.
TEST(ShaderPlugs, EmptyTypeDropsThePiece) {
  TPlugFixture f;
  TLogCapture log;
  f.Plugs.Plug(TShaderType::stGeometry, "void main() { }\nvoid PLUG_geometry_vertex_set(const int i) { }\n");
  EXPECT_EQ(f.Source[TShaderType::stGeometry].Count(), 0);
  EXPECT_EQ(f.Plugs.PlugCounter, 0);
  EXPECT_FALSE(f.Plugs.GeometryMainPresent);
  EXPECT_TRUE(log.Warnings.empty());
  EXPECT_TRUE(log.Lines.empty());
}

TEST(ShaderPlugs, GeometryMainIsNoticed) {
  TShaderSource source;
  // Without this unit the piece below would be dropped, as in the test above, and its main() would
  // go unnoticed.
  source[TShaderType::stGeometry].Add("#version 150\n/* PLUG-DECLARATIONS */\n");
  TShaderPlugs plugs(source);
  plugs.Plug(TShaderType::stGeometry, "void main()\n{\n}\n");
  EXPECT_TRUE(plugs.GeometryMainPresent);
}

TEST(ShaderPlugs, PiecesOfPiecesAndTheFinalShader) {
  TPlugFixture f;
  TLogCapture log;
  // A piece with a plug point of its own, then a piece for it: the call and the declaration
  // go into the first piece (which has no marker: the declaration goes to its start, after
  // its "#version" line).
  f.Plugs.Plug(TShaderType::stVertex,
               "#version 130\n"
               "void PLUG_vertex_eye_space(const in vec4 v, const in vec3 n)\n"
               "{ /* PLUG: inner (v) */ }\n");
  // The main vertex unit has no "inner" point, so the search has to go on into the unit added by
  // the call above.
  f.Plugs.Plug(TShaderType::stVertex, "void PLUG_inner(const in vec4 v) { }\n");
  // The declaration must stand before the function that makes the call, and GLSL allows only
  // comments and white space ahead of "#version", so it goes between the two.
  EXPECT_EQ(f.Vertex(1),
            "#version 130\n"
            "void plugged_1_inner(const in vec4 v);\n"
            "void plugged_0_vertex_eye_space(const in vec4 v, const in vec3 n)\n"
            "{ plugged_1_inner(v);\n/* PLUG: inner (v) */ }\n");

  // Into another source whose item 0 goes into the final shader: the declaration goes into
  // the shader's own main code; not found there, the search goes on in the own code.
  TShaderSource texture;
  texture[TShaderType::stFragment].Add("texture_color = vec4(1.0);\n/* PLUG: texture_color (texture_color) */\n");
  f.Plugs.Plug(TShaderType::stFragment, "void PLUG_texture_color(inout vec4 c) { }\n", &texture, true);
  // The texture source has no fog_apply point, so the call lands in the shader's own main unit.
  // The piece itself is still added to the texture source, which ends with three units while the
  // shader's fragment list stays at one.
  f.Plugs.Plug(TShaderType::stFragment, "void PLUG_fog_apply(inout vec4 c, vec3 n) { }\n", &texture, true);
  ASSERT_EQ(texture[TShaderType::stFragment].Count(), 3);
  EXPECT_NE(texture[TShaderType::stFragment][0].find("plugged_2_texture_color(texture_color);\n/* PLUG: texture_color"),
            std::string::npos);
  EXPECT_EQ(texture[TShaderType::stFragment][0].find("void plugged_2"), std::string::npos);
  EXPECT_NE(f.Fragment(0).find("void plugged_2_texture_color(inout vec4 c);\n"), std::string::npos);
  EXPECT_NE(f.Fragment(0).find("plugged_3_fog_apply(c, n);\n/* PLUG: fog_apply"), std::string::npos);
  EXPECT_EQ(f.Source[TShaderType::stFragment].Count(), 1);
  EXPECT_TRUE(log.Warnings.empty());
}

TEST(ShaderPlugs, InsertAtPlugPoint) {
  TPlugFixture f;
  TLogCapture log;
  TOstrelStringList& fragment = f.Source[TShaderType::stFragment];
  // Text goes directly before the comment, so a second insertion at the same point lands behind
  // the first and the two run in the order of insertion.
  EXPECT_TRUE(f.Plugs.InsertAtPlugPoint(fragment, 0, "/* PLUG: fog_apply", "first;", false));
  EXPECT_TRUE(f.Plugs.InsertAtPlugPoint(fragment, 0, "/* PLUG: fog_apply", "second;", false));
  EXPECT_NE(f.Fragment(0).find("first;\nsecond;\n/* PLUG: fog_apply"), std::string::npos);
  // Missing: at the start when asked, else nothing and a warning.
  EXPECT_TRUE(f.Plugs.InsertAtPlugPoint(fragment, 0, "/* PLUG: none", "start;", true));
  EXPECT_EQ(f.Fragment(0).rfind("start;\n", 0), 0u);
  EXPECT_TRUE(log.Warnings.empty());
  EXPECT_FALSE(f.Plugs.InsertAtPlugPoint(fragment, 0, "/* PLUG: none", "lost;", false));
  // The list has a single unit, so index 5 is out of range. That fails with a warning even though
  // insertion at the start is allowed.
  EXPECT_FALSE(f.Plugs.InsertAtPlugPoint(fragment, 5, "/* PLUG: fog_apply", "lost;", true));
  EXPECT_EQ(log.WarningCount("VRML/X3D: Plug point \"/* PLUG: none\" not found"), 1);
  EXPECT_EQ(log.WarningCount("Plug point \"/* PLUG: fog_apply\" not found"), 1);
  EXPECT_EQ(f.Fragment(0).find("lost;"), std::string::npos);
}

// With a marker each define goes directly before it, so ONE stays ahead of TWO. Without a marker
// each goes to the start of the unit or right behind its "#version" line, so the later define ends
// up first. Every unit of the list receives the defines, not just the main one.
TEST(ShaderPlugs, DefinesGoBeforeTheMarkerOrAfterTheVersion) {
  TOstrelStringList list;
  list.Add("a\n/* PLUG-DECLARATIONS */\nb\n");
  list.Add("void f() { }\n");
  list.Add("// a comment\n#version 130\nuniform vec4 p;\n");
  AddDefine(list, "ONE");
  AddDefine(list, "TWO");
  EXPECT_EQ(list[0], "a\n#define ONE\n#define TWO\n/* PLUG-DECLARATIONS */\nb\n");
  EXPECT_EQ(list[1], "#define TWO\n#define ONE\nvoid f() { }\n");
  EXPECT_EQ(list[2], "// a comment\n#version 130\n#define TWO\n#define ONE\nuniform vec4 p;\n");
}

// The type passed to Append is the one whose unit 0 is left out, here "of0"; vertex code is taken
// over from its first unit on. Geometry is empty in own, so "og0" is not taken over, the same rule
// by which Plug drops a piece.
TEST(ShaderSource, AppendSkipsItemZeroOfOneTypeAndEmptyTypes) {
  TShaderSource own, other;
  own[TShaderType::stVertex].Add("v0");
  own[TShaderType::stFragment].Add("f0");
  other[TShaderType::stVertex].Add("ov0");
  other[TShaderType::stVertex].Add("ov1");
  other[TShaderType::stGeometry].Add("og0");
  other[TShaderType::stFragment].Add("of0");
  other[TShaderType::stFragment].Add("of1");
  own.Append(other, TShaderType::stFragment);
  EXPECT_EQ(own[TShaderType::stVertex].ToVector(), (std::vector<std::string>{"v0", "ov0", "ov1"}));
  EXPECT_EQ(own[TShaderType::stGeometry].Count(), 0);
  EXPECT_EQ(own[TShaderType::stFragment].ToVector(), (std::vector<std::string>{"f0", "of1"}));
}

}  // namespace
}  // namespace ostrel
