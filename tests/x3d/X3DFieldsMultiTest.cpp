// The multi-value field types and MFString.
#include <gtest/gtest.h>

#include "X3DTestSupport.h"
#include "x3d/OstrelX3DModules.h"
#include "x3d/X3DFields.h"
#include "x3d/X3DNodes.h"

using namespace ostrel;
using namespace ostrel::x3d_tests;

namespace {

constexpr TX3DVersion VRML1{1, 0}, VRML2{2, 0}, X3D33{3, 3};

template <class TList>
auto ItemsOf(const TList& list) {
  return list.Vector();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parsing

TEST(X3DMultFields, ParseListsAndSingleItems) {
  struct TCase {
    TX3DVersion Version;
    std::string Text;
    std::vector<int32_t> Items;
    std::string Error;
  };
  const TCase cases[] = {
      {X3D33, "[]", {}, ""},
      {X3D33, "7", {7}, ""},
      {X3D33, "[ 1 2 3 ]", {1, 2, 3}, ""},
      {X3D33, "[1, 2, 3]", {1, 2, 3}, ""},
      {VRML2, "[1,2 , 3,]", {1, 2, 3}, ""},
      {VRML1, "[1, 2, 3,]", {1, 2, 3}, ""},
      {VRML1, "[1, 2, 3]", {1, 2, 3}, ""},
      {VRML1, "[7]", {7}, ""},
      {VRML1, "[1 2 3]", {1}, "Error at line 1 column 5: Expected \",\", got integer 2"},
      {X3D33, "[1 2", {1, 2}, "Error at line 1 column 5: Expected integer, got end of stream"},
      {X3D33, "[1 2.5]", {1}, "Error at line 1 column 7: Expected integer, got float 2.5"},
      {X3D33, "[", {}, "Error at line 1 column 2: Expected integer, got end of stream"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto field = TMFInt32::Create(nullptr, false, "index", {9, 9, 9, 9});
    EXPECT_EQ(ParseErrorOf([&] { ParseText(*field, c.Text, c.Version); }), c.Error.empty() ? "no error" : c.Error);
    // After an error the items read before it stay.
    EXPECT_EQ(ItemsOf(field->Items()), c.Items);
  }
  auto vectors = Parsed<TMFVec3f>("[1 2 3, 4 5 6]");
  ASSERT_EQ(vectors->Count(), 2);
  EXPECT_TRUE(TVector3::PerfectlyEquals(vectors->Items()[1], TVector3(4, 5, 6)));
  EXPECT_EQ(ParseErrorOf([] { Parsed<TMFVec3f>("[1 2 3 4 5]"); }),
            "Error at line 1 column 12: Expected float number, got \"]\"");
  auto bools = Parsed<TMFBool>("[TRUE FALSE true]");
  EXPECT_EQ(ItemsOf(*bools->Items().ToLongInt()), (std::vector<int32_t>{1, 0, 1}));
}

TEST(X3DMultFields, ItemsTakeTheReaderFactors) {
  auto angles = TX3DField::Create<TMFFloat>(nullptr, false, "angles");
  angles->SetAngle(true);
  ParseText(*angles, "[2 4]", X3D33, 0.5);
  EXPECT_EQ(ItemsOf(angles->Items()), (std::vector<float>{1, 2}));
  ParseText(*angles, "3", X3D33, 0.5);
  EXPECT_EQ(ItemsOf(angles->Items()), (std::vector<float>{1.5f}));
  // Without the flag, and for a field that is not an angle list, nothing changes.
  EXPECT_EQ(ItemsOf(Parsed<TMFFloat>("[2 4]", X3D33, 0.5)->Items()), (std::vector<float>{2, 4}));
  // Rotations always take it.
  auto rotations = Parsed<TMFRotation>("[0 1 0 2, 1 0 0 4]", X3D33, 0.5);
  EXPECT_EQ(rotations->Items()[0].W(), 1.0f);
  EXPECT_EQ(rotations->Items()[1].W(), 2.0f);
}

TEST(X3DMultFields, XmlAttributes) {
  TX3DReader reader("", X3D33);
  TWarningCatcher warnings;
  auto field = TX3DField::Create<TMFInt32>(nullptr, false, "coordIndex");
  field->ParseXMLAttribute(" 1, 2 3 -1 ", reader);
  EXPECT_EQ(ItemsOf(field->Items()), (std::vector<int32_t>{1, 2, 3, -1}));
  EXPECT_TRUE(warnings.Warnings.empty());
  field->ParseXMLAttribute("1 x 3", reader);
  EXPECT_EQ(ItemsOf(field->Items()), (std::vector<int32_t>{1}));
  EXPECT_EQ(MessagesOf(warnings), std::vector<std::string>{"Error when reading field \"coordIndex\" value: Error "
                                                           "at line 1 column 4: Expected integer, got \"x\""});
  field->ParseXMLAttribute("", reader);
  EXPECT_EQ(field->Count(), 0);
  auto matrices = TX3DField::Create<TMFMatrix3d>(nullptr, false, "m");
  matrices->ParseXMLAttribute("1 2 3 4 5 6 7 8 9  9 8 7 6 5 4 3 2 1", reader);
  ASSERT_EQ(matrices->Count(), 2);
  EXPECT_EQ(matrices->Items()[1].Data[0][0], 9.0);
}

// ---------------------------------------------------------------------------------------------
// Saving

TEST(X3DMultFields, SavedLayout) {
  auto point = TMFVec3f::Create(nullptr, false, "point", {{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(SavedText(*point), "\tpoint [\r\n\t\t1 2 3,\r\n\t\t4 5 6,\r\n\t]\r\n");
  EXPECT_EQ(ValueText(*point, TX3DFileEncoding::feXml), "1 2 3 4 5 6");

  std::vector<float> eleven;
  for (int i = 1; i <= 11; ++i) eleven.push_back(static_cast<float>(i));
  auto floats = TMFFloat::Create(nullptr, false, "key", eleven);
  EXPECT_EQ(SavedText(*floats), "\tkey [\r\n1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,\r\n\t]\r\n");
  auto three = TMFFloat::Create(nullptr, false, "key", {0.1f, -2, 1e-7f});
  EXPECT_EQ(SavedText(*three), "\tkey [\r\n\t\t0.100000001490116, -2, 1.0000000116861e-07,\r\n\t]\r\n");

  std::vector<TVector2> many(11, TVector2(1, 2));
  auto vectors = TMFVec2f::Create(nullptr, false, "v", many);
  std::string expected = "\tv [\r\n";
  for (int i = 0; i < 11; ++i) expected += "1 2,\r\n";
  EXPECT_EQ(SavedText(*vectors), expected + "\t]\r\n");

  auto index = TMFLong::Create(nullptr, false, "coordIndex", {0, 1, 2, -1, 3, 4, 5, -1});
  index->SetBreakLineAfterNegative(true);
  EXPECT_EQ(SavedText(*index), "\tcoordIndex [\r\n\t\t0, 1, 2, -1,\r\n\t\t3, 4, 5, -1,\r\n\t]\r\n");
  index->SetBreakLineAfterNegative(false);
  EXPECT_EQ(SavedText(*index), "\tcoordIndex [\r\n\t\t0, 1, 2, -1, 3, 4, 5, -1,\r\n\t]\r\n");
  EXPECT_EQ(ValueText(*index, TX3DFileEncoding::feXml), "0 1 2 -1 3 4 5 -1");

  auto bools = TMFBool::Create(nullptr, false, "on", {true, false});
  EXPECT_EQ(SavedText(*bools), "\ton [\r\n\t\tTRUE,\r\n\t\tFALSE,\r\n\t]\r\n");
  EXPECT_EQ(ValueText(*bools, TX3DFileEncoding::feXml), "true false");
  EXPECT_EQ(bools->ItemToString(0, TX3DFileEncoding::feXml), "true");

  // One item alone, no item as "[]" (and nothing in XML).
  EXPECT_EQ(SavedText(*TMFInt32::Create(nullptr, false, "which", {7})), "\twhich 7\r\n");
  auto empty = TMFInt32::Create(nullptr, false, "which", {7});
  empty->SetCount(0);
  EXPECT_EQ(SavedText(*empty), "\twhich []\r\n");
  TWrittenText xml(TX3DFileEncoding::feXml);
  empty->FieldSaveToStream(xml.Writer, true, false);
  EXPECT_EQ(xml.Text(), "\r\nwhich=\"\"");

  // Matrix items: one line per column, in the order they are read.
  auto matrices = Parsed<TMFMatrix3f>("1 2 3 4 5 6 7 8 9");
  EXPECT_TRUE(TVector3::PerfectlyEquals(matrices->Items()[0].Column(0), TVector3(1, 2, 3)));
  EXPECT_EQ(matrices->ItemToString(0, TX3DFileEncoding::feClassic), "1 2 3\r\n4 5 6\r\n7 8 9");
  matrices->Items().Add(matrices->Items()[0]);
  EXPECT_EQ(SavedText(*matrices), "\tf [\r\n\t\t1 2 3\r\n4 5 6\r\n7 8 9,\r\n\t\t1 2 3\r\n4 5 6\r\n7 8 9,\r\n\t]\r\n");
  auto again = Parsed<TMFMatrix3f>("[" + ValueText(*matrices).substr(1));
  EXPECT_TRUE(again->Items().PerfectlyEquals(matrices->Items()));
  EXPECT_THROW(matrices->ItemToString(2, TX3DFileEncoding::feClassic), EListError);
}

TEST(X3DMultFields, RememberedDefault) {
  struct TCase {
    std::vector<int32_t> Initial, Now;
    int32_t DefaultCount;
    bool EqualsDefault;
  };
  const TCase cases[] = {
      {{}, {}, 0, true},
      {{}, {0}, 0, false},
      {{5}, {5}, 1, true},
      {{5}, {6}, 1, false},
      {{5}, {}, 1, false},
      {{1, 2}, {1, 2}, -1, false},  // never equal: always written
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Initial.size());
    auto field = TMFInt32::Create(nullptr, false, "f", c.Initial);
    EXPECT_EQ(field->DefaultCount(), c.DefaultCount);
    field->Items().AssignArray(c.Now);
    EXPECT_EQ(field->EqualsDefaultValue(), c.EqualsDefault);
    EXPECT_EQ(SavedText(*field).empty(), false);
    TWrittenText out;
    field->SaveToStream(out.Writer);
    EXPECT_EQ(out.Text().empty(), c.EqualsDefault);
  }
  auto undefined = TX3DField::Create<TMFVec3d>(nullptr, false, "f");
  EXPECT_EQ(undefined->DefaultCount(), -1);
  EXPECT_FALSE(undefined->EqualsDefaultValue());
  auto one = TMFVec3d::Create(nullptr, false, "f", {{1, 2, 3}});
  EXPECT_TRUE(one->EqualsDefaultValue());
  EXPECT_TRUE(TVector3Double::PerfectlyEquals(one->DefaultItem(), TVector3Double(1, 2, 3)));
}

// ---------------------------------------------------------------------------------------------
// Access, comparison, assignment, interpolation

TEST(X3DMultFields, ItemsSafe) {
  TWarningCatcher warnings;
  TTransformNode node;
  auto field = TMFVec3f::Create(&node, false, "point", {{1, 2, 3}});
  EXPECT_TRUE(TVector3::PerfectlyEquals(field->ItemsSafe(0), TVector3(1, 2, 3)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(field->ItemsSafe(-1), TVector3(0, 0, 0)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(field->ItemsSafe(1), TVector3(0, 0, 0)));
  EXPECT_TRUE(field->InvalidIndexWarned());
  EXPECT_EQ(MessagesOf(warnings), std::vector<std::string>{"Invalid index for field Transform.point (MFVec3f)"});
  EXPECT_EQ(warnings.Warnings[0].Category, "X3D");
  EXPECT_FALSE(TX3DField::Create<TMFBool>(nullptr, false, "b")->ItemsSafe(3));
}

TEST(X3DMultFields, WarnWrongVertexIndex) {
  TWarningCatcher warnings;
  auto field = TX3DField::Create<TMFInt32>(nullptr, false, "coordIndex");
  for (int i = 0; i < 11; ++i) field->WarnWrongVertexIndex("IndexedFaceSet(Box)", 40 + i, 8);
  ASSERT_EQ(warnings.Warnings.size(), 10u);
  EXPECT_EQ(warnings.Warnings[0].Message,
            "Wrong vertex index in indexed node IndexedFaceSet(Box) (not enough points in Coordinate node defined: "
            "index is 40, we have only 8 vertices)");
  EXPECT_NE(warnings.Warnings[8].Message.find("index is 48"), std::string::npos);
  EXPECT_EQ(warnings.Warnings[9].Message,
            "Wrong vertex index in indexed node IndexedFaceSet(Box) reported for the 10th time. Further warnings "
            "regarding this field will not be reported (to avoid wasting time on printing countless warnings...)");
  EXPECT_EQ(field->VertexIndexWarnings(), 11);
}

TEST(X3DMultFields, AssignmentBySpecialisation) {
  auto vectors = TMFVec3f::Create(nullptr, false, "v", {{1, 2, 3}});
  auto colors = TMFColor::Create(nullptr, false, "c", {{0.5f, 0.5f, 0.5f}, {1, 1, 1}});
  colors->AssignValue(*vectors);
  EXPECT_EQ(colors->Count(), 1);
  EXPECT_EQ(colors->Name(), "c");
  colors->Items()[0] = TVector3(0, 0, 1);
  vectors->AssignValue(*colors);
  EXPECT_EQ(vectors->Items()[0].Z(), 1.0f);
  auto sameName = TMFColor::Create(nullptr, false, "v", {{0, 0, 1.00001f}});
  EXPECT_TRUE(vectors->EqualsField(*sameName));  // an MFColor can equal an MFVec3f
  EXPECT_FALSE(vectors->EqualsField(*colors));   // not the same name

  auto rotations = TMFRotation::Create(nullptr, false, "r", {{0, 1, 0, 1}});
  auto vec4 = TMFVec4f::Create(nullptr, false, "v4", {{0, 1, 0, 1}});
  try {
    rotations->AssignValue(*vec4);
    FAIL();
  } catch (const EX3DFieldAssignInvalidClass& e) {
    EXPECT_EQ(e.Message(), "Cannot assign VRML/X3D field r (MFRotation) from v4 (MFVec4f)");
  }
  EXPECT_THROW(rotations->Assign(*vec4), EConvertError);
  auto renamed = TMFVec4f::Create(nullptr, false, "r", {{0, 1, 0, 1}});
  EXPECT_FALSE(rotations->EqualsField(*renamed));

  // Assign copies the remembered default and the name too.
  auto target = TX3DField::Create<TMFColor>(nullptr, true, "x");
  target->Assign(*colors);
  EXPECT_EQ(target->Name(), "c");
  EXPECT_EQ(target->DefaultCount(), -1);
  EXPECT_TRUE(target->EqualsField(*colors));
  EXPECT_FALSE(target->Exposed());  // as the source
  auto ints = TMFInt32::Create(nullptr, false, "i", {1, 2});
  auto longs = TMFLong::Create(nullptr, false, "i", {1, 2});
  EXPECT_TRUE(ints->EqualsField(*longs));
  EXPECT_FALSE(ints->EqualsField(*TMFInt32::Create(nullptr, false, "i", {1, 3})));
}

TEST(X3DMultFields, Interpolation) {
  auto rotation = TX3DField::Create<TMFRotation>(nullptr, false, "r");
  auto from = TMFRotation::Create(nullptr, false, "", {{0, 1, 0, 0}});
  auto to = TMFRotation::Create(nullptr, false, "", {{0, 1, 0, 3}});
  rotation->AssignLerp(0.5, *from, *to);
  ASSERT_EQ(rotation->Count(), 1);
  EXPECT_TRUE(TVector4::PerfectlyEquals(rotation->Items()[0], TVector4(0, 1, 0, 1.5f)));
  // Linear per component, without renormalising the axis.
  auto turned = TMFRotation::Create(nullptr, false, "", {{1, 0, 0, 1}});
  rotation->AssignLerp(0.5, *from, *turned);
  EXPECT_TRUE(TVector4::PerfectlyEquals(rotation->Items()[0], TVector4(0.5f, 0.5f, 0, 0.5f)));

  auto two = TMFVec2f::Create(nullptr, false, "", {{0, 0}, {1, 1}});
  auto three = TMFVec2f::Create(nullptr, false, "", {{0, 0}, {1, 1}, {2, 2}});
  auto target = TMFVec2f::Create(nullptr, false, "t", {{5, 5}});
  try {
    target->AssignLerp(0.5, *two, *three);
    FAIL();
  } catch (const EListsDifferentCount& e) {
    EXPECT_EQ(e.Message(), "Different lists length: 2 and 3, cannot do AssignLerp on the lists");
  }
  EXPECT_EQ(target->Count(), 1);  // unchanged
  EXPECT_THROW(target->AssignLerp(0.5, *two, *TMFVec3f::Create(nullptr, false, "", {})), EConvertError);

  // A field may be one of its own values.
  target->Items().AssignArray({{2, 4}, {6, 8}});
  target->AssignLerp(0.5, *target, *two);
  EXPECT_TRUE(TVector2::PerfectlyEquals(target->Items()[1], TVector2(3.5f, 4.5f)));

  // The double vector lists take the fraction as a double, the number lists as a single.
  const double fraction = 0.1;
  auto d0 = TMFVec3d::Create(nullptr, false, "", {{0, 0, 0}}), d1 = TMFVec3d::Create(nullptr, false, "", {{1, 1, 1}});
  auto d = TX3DField::Create<TMFVec3d>(nullptr, false, "");
  d->AssignLerp(fraction, *d0, *d1);
  EXPECT_EQ(d->Items()[0].X(), fraction);
  auto t0 = TMFTime::Create(nullptr, false, "", {0}), t1 = TMFTime::Create(nullptr, false, "", {1});
  auto t = TX3DField::Create<TMFTime>(nullptr, false, "");
  t->AssignLerp(fraction, *t0, *t1);
  EXPECT_EQ(t->Items()[0], static_cast<double>(static_cast<float>(fraction)));

  auto bools = TMFBool::Create(nullptr, false, "b", {true});
  EXPECT_FALSE(bools->CanAssignLerp());
  bools->AssignLerp(0.5, *TMFBool::Create(nullptr, false, "", {}), *TMFBool::Create(nullptr, false, "", {}));
  EXPECT_EQ(bools->Count(), 1);
  EXPECT_FALSE(TX3DField::Create<TMFInt32>(nullptr, false, "")->CanAssignLerp());
  EXPECT_TRUE(TX3DField::Create<TMFMatrix4d>(nullptr, false, "")->CanAssignLerp());
}

TEST(X3DMultFields, Send) {
  // Outside a scene the items are replaced and the change is reported to nobody.
  auto loose = TMFFloat::Create(nullptr, true, "key", {1});
  loose->SetValueFromIsClause(true);
  loose->Send({2, 3});
  EXPECT_EQ(ItemsOf(loose->Items()), (std::vector<float>{2, 3}));
  EXPECT_FALSE(loose->ValueFromIsClause());

  TSceneNode scene;
  auto field = TMFFloat::Create(&scene.Node, true, "key", {1});
  std::vector<std::string> carried;
  field->EventOut()->AddNotification(TX3DEventReceive::Make([&](TX3DEvent*, const TX3DField& v, const TX3DTime&) {
    carried.push_back(std::string(v.ClassName()) + " " + ValueText(v, TX3DFileEncoding::feXml));
  }));
  TSingleList list{4, 5};
  field->Send(list);
  field->Send(list);  // equal values are sent and reported again (no fast comparison)
  EXPECT_EQ(carried, (std::vector<std::string>{"TMFFloat 4 5", "TMFFloat 4 5"}));
  EXPECT_EQ(scene.Engine.ChangesOf(field.get()), 2);
  field->Send(field->Items());  // its own items
  EXPECT_EQ(ItemsOf(field->Items()), (std::vector<float>{4, 5}));
  EXPECT_STREQ(field->EventIn()->ClassName(), "TMFFloatEvent");
}

// ---------------------------------------------------------------------------------------------
// MFString

TEST(X3DMultFields, StringParsing) {
  struct TCase {
    TX3DVersion Version;
    std::string Text;
    std::vector<std::string> Items;
    std::string Error;
  };
  const TCase cases[] = {
      {X3D33, "[ \"a\" \"b\" ]", {"a", "b"}, ""},
      {X3D33, "\"one\"", {"one"}, ""},
      {X3D33, "[]", {}, ""},
      {VRML1, "[\"a\", \"b\",]", {"a", "b"}, ""},
      {VRML1, "[\"a\" \"b\"]", {"a"}, "Error at line 1 column 9: Expected \",\", got string \"b\""},
      {X3D33, "[\"a\" b]", {"a"}, "Error at line 1 column 7: Expected string, got \"b\""},
      {X3D33, "[\"a\"", {"a"}, "Error at line 1 column 5: Expected string, got end of stream"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto field = TMFString::Create(nullptr, false, "url", {"old"});
    EXPECT_EQ(ParseErrorOf([&] { ParseText(*field, c.Text, c.Version); }), c.Error.empty() ? "no error" : c.Error);
    EXPECT_EQ(field->Items().ToVector(), c.Items);
  }

  struct TXmlCase {
    std::string Attribute;
    std::vector<std::string> Items;
    bool Warning;
  };
  const TXmlCase xmlCases[] = {
      {"\"a\" \"b\"", {"a", "b"}, false},
      {"\"a b\",\"c\\\"d\"", {"a b", "c\"d"}, false},
      {"", {}, false},
      {"a.png", {"a.png"}, true},
      {"\"unterminated", {"\"unterminated"}, true},
  };
  TX3DReader reader("", X3D33);
  for (const TXmlCase& c : xmlCases) {
    SCOPED_TRACE(c.Attribute);
    TWarningCatcher warnings;
    auto field = TMFString::Create(nullptr, false, "url", {"old"});
    field->ParseXMLAttribute(c.Attribute, reader);
    EXPECT_EQ(field->Items().ToVector(), c.Items);
    ASSERT_EQ(warnings.Warnings.size(), c.Warning ? 1u : 0u);
    if (c.Warning) {
      EXPECT_EQ(warnings.Warnings[0].Category, "X3D");
      EXPECT_TRUE(warnings.Warnings[0].Message.starts_with(
          "Error when reading MFString field \"url\" value. Possibly missing double quotes (treating as a single "
          "string): Error at line 1 column "))
          << warnings.Warnings[0].Message;
    }
  }
}

TEST(X3DMultFields, StringSavingAndComparison) {
  auto field = TMFString::Create(nullptr, false, "string", {"a\"b", "c"});
  EXPECT_EQ(SavedText(*field), "\tstring [\r\n\t\t\"a\\\"b\",\r\n\t\t\"c\",\r\n\t]\r\n");
  // In XML an inner double quote keeps its backslash (it is a string token of the attribute's
  // lexer), so the attribute reads back as written.
  EXPECT_EQ(ValueText(*field, TX3DFileEncoding::feXml), "'\"a\\&quot;b\" \"c\"'");
  EXPECT_EQ(field->SaveToXmlValue(), TX3DXmlSaving::xsAttributeOwnQuotes);
  TWrittenText xml(TX3DFileEncoding::feXml);
  field->SaveToStream(xml.Writer);
  EXPECT_EQ(xml.Text(), "\r\nstring='\"a\\&quot;b\" \"c\"'");
  auto read = TX3DField::Create<TMFString>(nullptr, false, "string");
  TX3DReader reader("", {3, 3});
  read->ParseXMLAttribute("\"a\\\"b\" \"c\\\\\"", reader);  // as the XML reader hands it over
  EXPECT_EQ(read->Items().ToVector(), (std::vector<std::string>{"a\"b", "c\\"}));
  read->Items().SetL(1, "c\\");
  EXPECT_EQ(ValueText(*read, TX3DFileEncoding::feXml), "'\"a\\&quot;b\" \"c\\\\\"'");
  auto one = TMFString::Create(nullptr, false, "url", {"a.png"});
  EXPECT_EQ(ValueText(*one), "\"a.png\"");
  EXPECT_TRUE(one->EqualsDefaultValue());
  TWrittenText nothing;
  one->SaveToStream(nothing.Writer);
  EXPECT_EQ(nothing.Text(), "");
  one->Items().SetL(0, "A.png");
  EXPECT_FALSE(one->EqualsDefaultValue());
  EXPECT_EQ(ValueText(*TMFString::Create(nullptr, false, "url", {})), "[]");
  EXPECT_EQ(ValueText(*TMFString::Create(nullptr, false, "url", {}), TX3DFileEncoding::feXml), "''");

  auto ab = TMFString::Create(nullptr, false, "s", {"a", "b"});
  EXPECT_TRUE(ab->EqualsField(*TMFString::Create(nullptr, false, "s", {"a", "b"})));
  EXPECT_FALSE(ab->EqualsField(*TMFString::Create(nullptr, false, "s", {"a", "B"})));
  EXPECT_FALSE(ab->EqualsDefaultValue());
  EXPECT_FALSE(ab->CanAssignLerp());
  EXPECT_FALSE(ab->FastEqualsValue(*ab));

  auto copy = TX3DField::Create<TMFString>(nullptr, false, "copy");
  copy->AssignValue(*ab);
  EXPECT_EQ(copy->Items().ToVector(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(copy->Name(), "copy");
  copy->Assign(*one);
  EXPECT_EQ(copy->Name(), "url");
  EXPECT_EQ(copy->DefaultItem(), "a.png");
  EXPECT_THROW(copy->AssignValue(*TMFInt32::Create(nullptr, false, "i", {})), EX3DFieldAssignInvalidClass);
  copy->Send({"x", "y", "z"});
  EXPECT_EQ(copy->Count(), 3);
  copy->Send(copy->Items());
  EXPECT_EQ(copy->Count(), 3);
  copy->SetCount(1);
  EXPECT_EQ(copy->Items().ToVector(), std::vector<std::string>{"x"});
}

// ---------------------------------------------------------------------------------------------
// Registry

TEST(X3DFieldsRegistry, TypesAndTheirClasses) {
  const TX3DFieldsManager& manager = X3DFieldsManager();
  EXPECT_EQ(manager.X3DTypeToClass("MFVec3f"), &TMFVec3f::StaticClass());
  for (const char* variant : {"mfvec3f", "MFVEC3F", "MFVec3F", "mFVec3f", "MFVec3f ", ""})
    EXPECT_EQ(manager.X3DTypeToClass(variant), nullptr) << variant;
  EXPECT_EQ(manager.X3DTypeToClass("SFMatrix"), &TSFMatrix::StaticClass());
  EXPECT_EQ(manager.X3DTypeToClass("SFMatrix4f"), &TSFMatrix4f::StaticClass());
  EXPECT_EQ(manager.X3DTypeToClass("MFMatrix"), nullptr);
  // SFNode and MFNode come with the node graph's start-up, which other tests of this binary
  // may have run.
  const TClassInfo* sfNode = manager.X3DTypeToClass("SFNode");
  EXPECT_TRUE(sfNode == nullptr || sfNode == &TSFNode::StaticClass());

  // Every built-in type name finds a class that creates a field of that type, whose exposed
  // events are its typed events.
  const char* const types[] = {
      "SFBitMask", "SFEnum", "SFBool", "MFBool", "SFFloat", "MFFloat", "SFImage", "SFLong", "MFLong",
      "SFInt32", "MFInt32", "SFMatrix3f", "MFMatrix3f", "SFMatrix", "SFMatrix3d", "MFMatrix3d",
      "SFMatrix4f", "MFMatrix4f", "SFMatrix4d", "MFMatrix4d", "SFRotation", "MFRotation", "SFString",
      "MFString", "SFDouble", "MFDouble", "SFTime", "MFTime", "SFVec2f", "MFVec2f", "SFVec3f", "MFVec3f",
      "SFColor", "MFColor", "SFVec4f", "MFVec4f", "SFVec2d", "MFVec2d", "SFVec3d", "MFVec3d", "SFVec4d",
      "MFVec4d", "SFColorRGBA", "MFColorRGBA"};
  for (const char* type : types) {
    SCOPED_TRACE(type);
    const TClassInfo* fieldClass = manager.X3DTypeToClass(type);
    ASSERT_NE(fieldClass, nullptr);
    EXPECT_EQ(std::string(fieldClass->Name), std::string("T") + type);
    auto field = TX3DField::Create(*fieldClass, nullptr, true, "f");
    EXPECT_EQ(field->X3DType(), type);
    const std::string eventClass = std::string(type) == "SFMatrix" ? "TSFMatrix4fEvent"
                                   : std::string(type) == "SFBitMask" || std::string(type) == "SFEnum"
                                       ? "TX3DEvent"
                                       : std::string("T") + type + "Event";
    EXPECT_EQ(field->EventIn()->ClassName(), eventClass);
    EXPECT_EQ(&field->EventOut()->FieldClass(),
              std::string(type) == "SFMatrix" ? &TSFMatrix4f::StaticClass() : fieldClass);
    EXPECT_EQ(field->Is<TX3DMultField>(), type[0] == 'M');
    EXPECT_EQ(field->Is<TX3DSingleField>(), type[0] == 'S');
  }
}

TEST(X3DFieldsRegistry, RegistrationAndLifetime) {
  FinalizeX3DFields();
  TX3DFieldsManager& manager = X3DFieldsManager();  // made again on first use
  EXPECT_EQ(manager.X3DTypeToClass("SFTime"), &TSFTime::StaticClass());
  // A second class under a registered name: lookups keep the first.
  manager.RegisterClasses({&TSFTime::StaticClass(), &TTestFloatField::StaticClass()});
  EXPECT_EQ(manager.X3DTypeToClass("SFFloat"), &TSFFloat::StaticClass());
  EXPECT_THROW(manager.RegisterClass(TX3DField::StaticClass()), EInternalError);
  // The folder's start-up list makes a fresh registry; its end frees it.
  FinalizeModuleSteps(X3DModuleSteps());
  InitializeModuleSteps(X3DModuleSteps());
  EXPECT_EQ(X3DFieldsManager().X3DTypeToClass("SFFloat"), &TSFFloat::StaticClass());
  EXPECT_EQ(X3DFieldsManager().X3DTypeToClass("SFTime"), &TSFTime::StaticClass());
}
