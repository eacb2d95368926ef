/*
 * Checks the vector and matrix functions of the script language, again with tables of texts whose
 * result or error is compared as one line. Matrices are written as text constants and joined into
 * longer scripts. Tests that need state to last from one script to the next pass their own
 * TScriptVariables to RunScriptText, and two tests work on nodes directly to reach an argument
 * count or a result object that text cannot show. The script modules must already be running,
 * since nothing here starts them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../files/OstrelFilesTestSupport.h"
#include "OstrelScriptTestSupport.h"
#include "script/OstrelScriptCoreFunctions.h"
#include "script/OstrelScriptVectors.h"

using namespace ostrel;
using namespace ostrel::script_tests;

namespace {

// A row whose text may be put together from the matrices below.
struct TCase {
  // Owns its text, because joining the matrix constants gives temporary strings that a plain
  // pointer would outlive. The expected result is a literal and can stay a pointer.
  std::string Text;
  const char* Result;
};

// Every row gets new variables, so v3 or m3 is zero again at the start of each text.
void ExpectResults(std::initializer_list<TCase> cases) {
  for (const TCase& c : cases) EXPECT_EQ(RunScriptText(c.Text), c.Result) << c.Text;
}

// The 3x3 identity and two matrices that do not commute, as script text.
const std::string Identity3 = "matrix(vector(1, 0, 0), vector(0, 1, 0), vector(0, 0, 1))";
// The arguments of matrix are columns, not rows. The second column (1, 1, 0) adds y to x, so (1,
// 2, 3) becomes (3, 2, 3).
const std::string Shear3 = "matrix(vector(1, 0, 0), vector(1, 1, 0), vector(0, 0, 1))";
// Multiplies x by 2 and y by 3 and leaves z alone.
const std::string Scale3 = "matrix(vector(2, 0, 0), vector(0, 3, 0), vector(0, 0, 1))";
// Exchanges x and y. Together with the two matrices above, it gives products that depend on the
// order of the factors.
const std::string Swap3 = "matrix(vector(0, 1, 0), vector(1, 0, 0), vector(0, 0, 1))";

}  // namespace

TEST(OstrelScriptVectors, ConstructionAndPromotion) {
  // The lookup for vector(1, 2, 3) finds nothing for three integers and succeeds once they are
  // floats. The errors therefore list floats even where the text has integers. The single nearest
  // to 0.1 reads back as 0.10000000149011612 when widened to a double, while vector_d keeps 0.1.
  ExpectResults({
      // Integers reach the float places through the retry that promotes them all.
      {"vector(1, 2, 3)", "TQivScriptVec3f (1 2 3)"},
      {"vector(1, 2.5)", "TQivScriptVec2f (1 2.5)"},
      {"vector_d(1, 2)", "TQivScriptVec2d (1 2)"},
      {"vector(1, 2, 3, 4)", "TQivScriptVec4f (1 2 3 4)"},
      {"vector(1, 2, 3, 4, 5)",
       "EQivScriptFunctionNoHandler: Function \"vector\" is not defined for this combination of arguments: "
       "(TQivScriptFloat, TQivScriptFloat, TQivScriptFloat, TQivScriptFloat, TQivScriptFloat)"},
      {"vector(1)", "EQivScriptFunctionNoHandler: Function \"vector\" is not defined for this combination of arguments: "
                    "(TQivScriptFloat)"},
      // Components are rounded to the precision of the type.
      {"vector_get(vector(0.1, 0), 0)", "TQivScriptFloat 0.10000000149011612"},
      {"vector_get(vector_d(0.1, 0), 0)", "TQivScriptFloat 0.1"},
      {"vector_get_count(vector(1, 2, 3, 4))", "TQivScriptInteger 4"},
      {"vector_get_count(vector_d(1, 2))", "TQivScriptInteger 2"},
  });
}

TEST(OstrelScriptVectors, ComponentAccess) {
  // Valid indices run from 0 to the component count minus 1, and anything else is an error, not a
  // wrap. The check sees the index after it is cut to 32 bits: 4294967296 is 2^32, becomes 0 and
  // gives the first component. Writing to a temporary is refused while parsing, before anything
  // runs. The reported position is one past the call: the vector_set text has 32 characters and
  // the error is at 33.
  ExpectResults({
      {"vector_get(vector(1, 2), 1)", "TQivScriptFloat 2"},
      {"vector_get(vector(1, 2), 2)", "EQivScriptError: Invalid index 2 for vector_get on 2-element vector"},
      {"vector_get(vector(1, 2), -1)", "EQivScriptError: Invalid index -1 for vector_get on 2-element vector"},
      // The index is the low 32 bits of the integer.
      {"vector_get(vector(1, 2), 4294967296)", "TQivScriptFloat 1"},
      {"vector_get(vector_d(1, 2, 3, 4), 4)", "EQivScriptError: Invalid index 4 for vector_get on 4-element vector"},
      // The retry turns the index into a float as well, so an integer component finds nothing.
      {"vector_set(v3, 1, 5)",
       "EQivScriptFunctionNoHandler: Function \"vector_set\" is not defined for this combination of arguments: "
       "(TQivScriptVec3f, TQivScriptFloat, TQivScriptFloat)"},
      {"vector_set(v3, 1, 5.0)", "TQivScriptVec3f (0 5 0)"},
      {"vector_set(v3, 3, 5.0)", "EQivScriptError: Invalid index 3 for vector_set on 3-element vector"},
      {"vector_set(vector(1, 2), 0, 1.0)",
       "EQivScriptParserError at 33: Argument 0 of function vector_set must be a writeable operand (but is not)"},
      {"matrix_set(" + Identity3 + ", 0, vector(1, 1, 1))",
       "EQivScriptParserError at 90: Argument 0 of function matrix_set must be a writeable operand (but is not)"},
  });
}

TEST(OstrelScriptVectors, VectorSetChangesTheVariableInPlace) {
  // All the scripts below share these variables, so each one sees what the previous one left in
  // v3.
  TScriptVariables variables;
  auto* v3 = static_cast<TQivScriptVec3f*>(variables.Find("v3"));
  v3->SetValue(TVector3(1, 2, 3));
  // SetValue has just set the flag. Clearing it makes the later check show that vector_set itself
  // marks the variable as written.
  v3->WasAssigned = false;
  EXPECT_EQ(RunScriptText("vector_set(v3, 2, 0.5)", variables), "TQivScriptVec3f (1 2 0.5)");
  EXPECT_TRUE(v3->WasAssigned);
  EXPECT_EQ(v3->Value().Data[2], 0.5f);
  // A failed index check writes nothing.
  v3->WasAssigned = false;
  // The flag and the components both stay as they were, so the index is checked before the write
  // begins.
  EXPECT_EQ(RunScriptText("vector_set(v3, -1, 7.0)", variables),
            "EQivScriptError: Invalid index -1 for vector_set on 3-element vector");
  EXPECT_FALSE(v3->WasAssigned);
  EXPECT_EQ(DescribeValue(v3), "TQivScriptVec3f (1 2 0.5)");
  // Assignment takes only the same vector type.
  EXPECT_EQ(RunScriptText("v3 := vector(1, 2)", variables),
            "EQivScriptAssignError: Assignment from TQivScriptVec2f to TQivScriptVec3f not possible");
  // Same number of components but another precision: even the widening from single to double is
  // refused, unlike the assignment of an integer to a float.
  EXPECT_EQ(RunScriptText("w3 := vector(1, 2, 3)", variables),
            "EQivScriptAssignError: Assignment from TQivScriptVec3f to TQivScriptVec3d not possible");
  EXPECT_EQ(RunScriptText("w3 := vector_d(1, 2, 3); w3", variables), "TQivScriptVec3d (1 2 3)");
}

TEST(OstrelScriptVectors, Arithmetic) {
  // Sums of several vectors go component by component: 1 + 3 + 5 = 9 and 2 + 4 + 6 = 12. Dividing
  // by 4 and multiplying by 0.25 agree exactly because both are powers of two. The integer factors
  // and the 0 in lerp reach the float handlers by promotion. The two lengths of (1, 1, 0) differ
  // from the eighth digit on, since the first root is rounded to a single before it becomes a
  // script float.
  ExpectResults({
      {"vector(1, 2) + vector(3, 4) + vector(5, 6)", "TQivScriptVec2f (9 12)"},
      {"vector(1, 2) - vector(3, 5)", "TQivScriptVec2f (-2 -3)"},
      // Negation flips the sign of zero too.
      {"-vector(0, 1)", "TQivScriptVec2f (-0 -1)"},
      {"vector(1, 2, 3) * 2", "TQivScriptVec3f (2 4 6)"},
      {"2 * vector_d(1, 2, 3)", "TQivScriptVec3d (2 4 6)"},
      {"vector(1, 2, 3) / 4 = vector(1, 2, 3) * 0.25", "TQivScriptBoolean TRUE"},
      {"lerp(0.5, vector(0, 0), vector(2, 4))", "TQivScriptVec2f (1 2)"},
      {"lerp(0, vector(1, 1), vector(2, 4))", "TQivScriptVec2f (1 1)"},
      {"max(vector(1, 5), vector(3, 2))", "TQivScriptVec2f (3 5)"},
      {"min(vector(1, 5), vector(3, 2))", "TQivScriptVec2f (1 2)"},
      {"vector_sqr_length(vector(1, 2, 2))", "TQivScriptFloat 9"},
      {"vector_length(vector(3, 4))", "TQivScriptFloat 5"},
      // The square root of a single is a single.
      {"vector_length(vector(1, 1, 0))", "TQivScriptFloat 1.4142135381698608"},
      {"vector_length(vector_d(1, 1, 0))", "TQivScriptFloat 1.4142135623730951"},
      {"vector_dot(vector(1, 2, 3, 4), vector(4, 3, 2, 1))", "TQivScriptFloat 20"},
      {"vector_cross(vector(1, 0, 0), vector(0, 1, 0))", "TQivScriptVec3f (0 0 1)"},
      {"vector_cross(vector_d(0, 1, 0), vector_d(1, 0, 0))", "TQivScriptVec3d (0 0 -1)"},
  });
}

// Only integers are promoted, so a vector never changes its size or precision to fit the other
// operand, and the error lists the classes just as they were written. The same holds for the
// columns of a matrix. max exists for vectors but has no handler for matrices.
TEST(OstrelScriptVectors, OperandsOfDifferentTypesNeverCombine) {
  ExpectResults({
      {"vector(1, 2) + vector(1, 2, 3)",
       "EQivScriptFunctionNoHandler: Function \"add (+)\" is not defined for this combination of arguments: "
       "(TQivScriptVec2f, TQivScriptVec3f)"},
      {"vector_dot(vector(1, 2), vector_d(1, 2))",
       "EQivScriptFunctionNoHandler: Function \"vector_dot\" is not defined for this combination of arguments: "
       "(TQivScriptVec2f, TQivScriptVec2d)"},
      {"vector_cross(vector(1, 0, 0), vector_d(0, 1, 0))",
       "EQivScriptFunctionNoHandler: Function \"vector_cross\" is not defined for this combination of arguments: "
       "(TQivScriptVec3f, TQivScriptVec3d)"},
      {Identity3 + " * vector(1, 2, 3, 4)",
       "EQivScriptFunctionNoHandler: Function \"multiply (*)\" is not defined for this combination of arguments: "
       "(TQivScriptMatrix3f, TQivScriptVec4f)"},
      {"matrix(vector(1, 0, 0), vector_d(0, 1, 0), vector(0, 0, 1))",
       "EQivScriptFunctionNoHandler: Function \"matrix\" is not defined for this combination of arguments: "
       "(TQivScriptVec3f, TQivScriptVec3d, TQivScriptVec3f)"},
      {"max(" + Identity3 + ", " + Identity3 + ")",
       "EQivScriptFunctionNoHandler: Function \"max\" is not defined for this combination of arguments: "
       "(TQivScriptMatrix3f, TQivScriptMatrix3f)"},
  });
}

TEST(OstrelScriptVectors, EqualityOfNaNAndNegativeZero) {
  // The NaN from 0.0 / 0.0 raises no math error in these rows, because it ends up in a variable
  // and the final value is a boolean. The std::string around one of the literals is needed because
  // C++ cannot add two string literals with +.
  ExpectResults({
      // Vectors compare component values: NaN differs from itself, -0 equals 0.
      {"x := 0.0 / 0.0; v3 := vector(x, 0, 0); v3 = v3", "TQivScriptBoolean FALSE"},
      {"x := 0.0 / 0.0; v3 := vector(x, 0, 0); v3 <> v3", "TQivScriptBoolean TRUE"},
      {"vector(0, 0) = vector(-0.0, 0)", "TQivScriptBoolean TRUE"},
      // Matrices compare bytes: a NaN equals itself, -0 differs from 0.
      {"x := 0.0 / 0.0; m3 := matrix(vector(x, 0, 0), vector(0, 1, 0), vector(0, 0, 1)); m3 = m3",
       "TQivScriptBoolean TRUE"},
      {"matrix(vector(-0.0, 0, 0), vector(0, 1, 0), vector(0, 0, 1)) = " + Identity3, "TQivScriptBoolean FALSE"},
      {"matrix(vector(-0.0, 0, 0), vector(0, 1, 0), vector(0, 0, 1)) <> " +
           std::string("matrix(vector(0.0, 0, 0), vector(0, 1, 0), vector(0, 0, 1))"),
       "TQivScriptBoolean TRUE"},
  });
}

// A matrix is a row of columns here: matrix_get returns a column, matrix_set replaces one, and the
// index is checked against the number of columns.
TEST(OstrelScriptVectors, Matrices) {
  // A worked product: for Shear3 * Scale3 * Swap3 applied to (1, 2, 3), the swap gives (2, 1, 3),
  // the scale (4, 3, 3) and the shear (7, 3, 3). In the reverse order the shear gives (3, 2, 3),
  // the scale (6, 6, 3), and the swap changes nothing. The last row adds the fourth column (5, 6,
  // 7, 1) once, because the fourth component is 1, and yields (6, 8, 10, 1).
  ExpectResults({
      {Identity3, "TQivScriptMatrix3f ((1 0 0) (0 1 0) (0 0 1))"},
      {"matrix_get(" + Identity3 + ", 1)", "TQivScriptVec3f (0 1 0)"},
      {"matrix_get(" + Identity3 + ", 3)", "EQivScriptError: Invalid index 3 for matrix_get on 3-column matrix"},
      {"matrix_get_count(" + Identity3 + ")", "TQivScriptInteger 3"},
      {"m3 := " + Shear3 + "; matrix_set(m3, 2, vector(7, 8, 9))", "TQivScriptMatrix3f ((1 0 0) (1 1 0) (7 8 9))"},
      {"matrix_set(m3, -1, vector(7, 8, 9))", "EQivScriptError: Invalid index -1 for matrix_set on 3-column matrix"},
      // M * v, the columns weighted by the components.
      {Shear3 + " * vector(1, 2, 3)", "TQivScriptVec3f (3 2 3)"},
      {Scale3 + " * vector(1, 2, 3)", "TQivScriptVec3f (2 6 3)"},
      // Scaling every element, either way round, and dividing.
      {"2 * " + Shear3, "TQivScriptMatrix3f ((2 0 0) (2 2 0) (0 0 2))"},
      {Shear3 + " * 2", "TQivScriptMatrix3f ((2 0 0) (2 2 0) (0 0 2))"},
      {Scale3 + " / 2", "TQivScriptMatrix3f ((1 0 0) (0 1.5 0) (0 0 0.5))"},
      {Shear3 + " + " + Identity3, "TQivScriptMatrix3f ((2 0 0) (1 2 0) (0 0 2))"},
      {Shear3 + " - " + Identity3, "TQivScriptMatrix3f ((0 0 0) (1 0 0) (0 0 0))"},
      {"lerp(0.5, " + Identity3 + ", " + Scale3 + ")", "TQivScriptMatrix3f ((1.5 0 0) (0 2 0) (0 0 1))"},
      // A product of three matrices multiplies from the left: (A * B * C) v = A (B (C v)).
      {"m3 := " + Shear3 + " * " + Scale3 + " * " + Swap3 + "; m3 * vector(1, 2, 3) = " + Shear3 + " * (" + Scale3 +
           " * (" + Swap3 + " * vector(1, 2, 3)))",
       "TQivScriptBoolean TRUE"},
      {"m3 := " + Shear3 + " * " + Scale3 + " * " + Swap3 + "; m3 * vector(1, 2, 3)", "TQivScriptVec3f (7 3 3)"},
      {"m3 := " + Swap3 + " * " + Scale3 + " * " + Shear3 + "; m3 * vector(1, 2, 3)", "TQivScriptVec3f (6 6 3)"},
      {"matrix(vector_d(1, 0, 0), vector_d(1, 1, 0), vector_d(0, 0, 1)) * vector_d(1, 2, 3)", "TQivScriptVec3d (3 2 3)"},
      {"matrix(vector(1, 0, 0, 0), vector(0, 1, 0, 0), vector(0, 0, 1, 0), vector(5, 6, 7, 1)) * vector(1, 2, 3, 1)",
       "TQivScriptVec4f (6 8 10 1)"},
  });
}

// The multiply handler with more than two arguments (a call the parser never builds).
TEST(OstrelScriptVectors, ProductOfThreeMatricesInOneCall) {
  // Returns a new constant operand. It must be handed to a node, which then owns and frees it.
  auto matrix = [](TMatrix3 m) {
    auto* v = new TQivScriptMatrix3f(false);
    v->SetValue(m);
    return v;
  };
  const TMatrix3 shear = TMatrix3::FromColumns({1, 0, 0}, {1, 1, 0}, {0, 0, 1});
  const TMatrix3 scale = TMatrix3::FromColumns({2, 0, 0}, {0, 3, 0}, {0, 0, 1});
  const TMatrix3 swap = TMatrix3::FromColumns({0, 1, 0}, {1, 0, 0}, {0, 0, 1});
  // A script text gives nested nodes with two factors each. Creating the node here puts three
  // factors into one call, so the handler has to multiply them up by itself, from left to right.
  std::unique_ptr<TQivScriptFunction> product =
      TQivScriptFunction::Create<TQivScriptMultiply>({matrix(shear), matrix(scale), matrix(swap)});
  TQivScriptValue* result = product->Evaluate();
  // Stops the test on another class, since the casts that follow are unchecked.
  ASSERT_TRUE(result->Is<TQivScriptMatrix3f>());
  EXPECT_TRUE(TMatrix3::PerfectlyEquals(static_cast<TQivScriptMatrix3f*>(result)->Value(), (shear * scale) * swap));
  // The reversed product has to differ. Without this check, factors whose order does not matter
  // would let a handler that multiplies backwards pass. The elements are small whole numbers,
  // exact in single precision, so no tolerance is needed.
  EXPECT_FALSE(TMatrix3::PerfectlyEquals(static_cast<TQivScriptMatrix3f*>(result)->Value(), (swap * scale) * shear));
  // One matrix alone gives a copy of it.
  std::unique_ptr<TQivScriptFunction> single = TQivScriptFunction::Create<TQivScriptMultiply>({matrix(shear)});
  EXPECT_TRUE(TMatrix3::PerfectlyEquals(static_cast<TQivScriptMatrix3f*>(single->Evaluate())->Value(), shear));
}

TEST(OstrelScriptVectors, ThreeDimensionalFunctions) {
  // An orientation or rotation is a vector of four: the axis, then the angle in radians. With
  // angle 0 the direction is -Z and the up is +Y. A quarter turn around Z takes (1, 0, 0) to (0,
  // 1, 0), compared with a tolerance because the sine and cosine are rounded. slerp between the
  // angles 0 and 2 on the same axis gives 1 at the middle.
  ExpectResults({
      {"grayscale(vector(1, 1, 1))", "TQivScriptFloat 1"},
      {"grayscale(vector(0, 0, 0))", "TQivScriptFloat 0"},
      {"orientation_to_direction(vector(0, 1, 0, 0))", "TQivScriptVec3f (0 0 -1)"},
      {"orientation_to_up(vector(1, 0, 0, 0))", "TQivScriptVec3f (0 1 0)"},
      {"vector_length(rotate(vector(0, 0, 1, 1.5707963267948966), vector(1, 0, 0)) - vector(0, 1, 0)) < 0.000001",
       "TQivScriptBoolean TRUE"},
      {"slerp(0.5, vector(0, 1, 0, 0), vector(0, 1, 0, 2))", "TQivScriptVec4f (0 1 0 1)"},
  });
  // In the first script the up (1, 1, 0) loses its part along the direction (1, 0, 0), which
  // leaves (0, 1, 0). In the second the up (0, 0, 2) lies on the line of the direction and nothing
  // is left of it. That check asks only for an up at right angles to Z, as no particular one is
  // promised.
  TScriptVariables variables;
  // The orientation that turns -Z into the direction and +Y into the up; an up that is not
  // orthogonal to the direction is made so within their plane.
  EXPECT_EQ(RunScriptText("v4 := orientation_from_direction_up(vector(1, 0, 0), vector(1, 1, 0)); "
                          "and(vector_length(orientation_to_direction(v4) - vector(1, 0, 0)) < 0.00001, "
                          "vector_length(orientation_to_up(v4) - vector(0, 1, 0)) < 0.00001)",
                          variables),
            "TQivScriptBoolean TRUE");
  // An up parallel to the direction is replaced by some orthogonal vector.
  EXPECT_EQ(RunScriptText("v4 := orientation_from_direction_up(vector(0, 0, -1), vector(0, 0, 2)); "
                          "and(vector_length(orientation_to_direction(v4) - vector(0, 0, -1)) < 0.00001, "
                          "abs(vector_dot(orientation_to_up(v4), vector(0, 0, 1))) < 0.00001)",
                          variables),
            "TQivScriptBoolean TRUE");
}

TEST(OstrelScriptVectors, RotationAroundZeroAxisWarns) {
  // The second axis is not exactly zero, but its length of 0.00001 is small enough to be treated
  // as such. In both texts the rotation is then skipped: the point (1, 2, 3) comes back unchanged,
  // and the direction stays at its start, (0, 0, -1).
  for (const char* text : {"rotate(vector(0, 0, 0, 1), vector(1, 2, 3))", "orientation_to_direction(vector(0, 0, 0.00001, 2))"}) {
    // Declared inside the loop and before the run, so it is in place when the warning comes and
    // begins empty for each text.
    files_tests::TWarningCatcher catcher;
    const std::string result = RunScriptText(text);
    EXPECT_TRUE(result == "TQivScriptVec3f (1 2 3)" || result == "TQivScriptVec3f (0 0 -1)") << text << ": " << result;
    // Exactly one warning per call is expected. This has to be an ASSERT, because the next lines
    // read the first element.
    ASSERT_EQ(catcher.Warnings.size(), 1u) << text;
    EXPECT_EQ(catcher.Warnings[0].Category, "OstrelScript");
    EXPECT_EQ(catcher.Warnings[0].Message, "Rotation around zero vector");
  }
}

TEST(OstrelScriptVectors, ResultValuesAreReused) {
  // Evaluating a node again writes into the result it owns.
  TScriptVariables variables;
  // TScriptText wraps the statement into a function main, which makes it the program's only
  // function, at index 0.
  const TScriptText script("v3 := vector(1, 2, 3) * x");
  std::unique_ptr<TQivScriptProgram> program = ParseProgram(script.Program, variables.List);
  TQivScriptExpression* body = program->UserFunctions[0]->BodyExpression;
  auto* x = static_cast<TQivScriptFloat*>(variables.Find("x"));
  // The body is the assignment and its argument 1 is the right side, the multiply node. The casts
  // are unchecked and rely on this shape, so changing the text means changing this line.
  auto* multiply = static_cast<TQivScriptFunction*>(static_cast<TQivScriptFunction*>(body)->Arguments()[1]);
  x->SetValue(1);
  body->Evaluate();
  // Read only after the first evaluation, which has produced the result to compare with.
  TQivScriptValue* first = multiply->ResultValue();
  x->SetValue(2);
  body->Evaluate();
  // The same object now holds the new product. v3 has received its contents, (2, 4, 6) for x = 2,
  // so reuse does not leave the variable with the values of the first round.
  EXPECT_EQ(multiply->ResultValue(), first);
  EXPECT_EQ(DescribeValue(variables.Find("v3")), "TQivScriptVec3f (2 4 6)");
}
