// The XML-encoding reader and the writers of both encodings.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "../base/OstrelThreadsTestSupport.h"
#include "X3DLoadTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "base/OstrelThreads.h"

namespace ostrel::x3d_tests {
namespace {

using X3DLoadXML = TX3DReaderTest;

std::string Document(std::string_view scene, std::string_view x3dAttributes = "profile=\"Full\" version=\"3.3\"",
                     std::string_view head = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D " + std::string(x3dAttributes) + ">\n" +
         std::string(head) + "<Scene>\n" + std::string(scene) + "\n</Scene>\n</X3D>\n";
}

TX3DNode* Child(TX3DRootNode& root, int64_t index) { return root.FdChildren->Items(index); }

TEST_F(X3DLoadXML, VersionsAndHead) {
  struct TCase {
    const char* Attributes;
    TX3DVersion Version;
    const char* Warning;
  } cases[] = {
      {"profile=\"Full\" version=\"3.3\"", {3, 3}, nullptr},
      {"profile=\"Full\" version=\"2.0\"", {4, 0}, "X3D version number too low (2.0)"},
      {"profile=\"Full\"", {4, 0}, "Missing X3D version number, assuming 4.0"},
      {"version=\"3.1\"", {3, 1}, "X3D \"profile\" attribute missing"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Attributes);
    Catcher.Warnings.clear();
    NodeOwner<TX3DRootNode> root = LoadXmlText(Document("<Group/>", c.Attributes));
    EXPECT_EQ(root->ForceVersion(), c.Version);
    EXPECT_EQ(root->FdChildren->Count(), 1);
    if (c.Warning) EXPECT_EQ(WarningsWith(c.Warning), 1) << AllWarnings();
    else EXPECT_TRUE(Catcher.Warnings.empty()) << AllWarnings();
  }
  NodeOwner<TX3DRootNode> root = LoadXmlText(Document(
      "<Group/>", "profile=\"Interchange\" version=\"3.3\"",
      "<head><meta name=\"title\" content=\"T\"/><component name=\"Geospatial\" level=\"2\"/>"
      "<component name=\"NURBS\"/><component level=\"3\"/><unit category=\"length\" name=\"cm\" "
      "conversionFactor=\"0.01\"/><unit category=\"angle\"/><foo/></head>"));
  EXPECT_EQ(root->Profile(), "Interchange");
  EXPECT_EQ(root->Meta().Items("title"), "T");
  EXPECT_EQ(root->Components().at("Geospatial"), 2);
  EXPECT_EQ(root->Components().at("NURBS"), 1);
  EXPECT_FLOAT_EQ(root->Scale(), 0.01f);
  EXPECT_EQ(WarningsWith("<component> element without required \"name\" attribute"), 1);
  EXPECT_EQ(WarningsWith("Missing <unit> category"), 1);
  EXPECT_EQ(WarningsWith("unrecognized element \"foo\" in <head>"), 1);
}

TEST_F(X3DLoadXML, ContainerFieldsAndSFNodeValues) {
  // Explicit, default and fallback container fields; a second SFNode value replaces the first.
  int boxesFreed = 0;
  const TNodeDestructionNotification counter = TNodeDestructionNotification::Make([&boxesFreed](TX3DNode* node) {
    if (node->X3DType() == "Box") ++boxesFreed;
  });
  AnyNodeDestructionNotifications().Add(counter);
  NodeOwner<TX3DRootNode> root = LoadXmlText(Document(
      "<Shape DEF=\"S1\"><Appearance><Material DEF=\"M\" containerField=\"material\"/></Appearance>"
      "<Box size=\"1 1 1\"/><Box DEF=\"Second\" size=\"2 2 2\"/></Shape>"
      "<Shape><Appearance><Material containerField=\"foo\" diffuseColor=\"1 0 0\"/></Appearance>"
      "<Sphere containerField=\"children\"/></Shape>"
      "<Transform><Shape USE=\"S1\"/><Box/></Transform>"));
  AnyNodeDestructionNotifications().Remove(counter);
  auto* s1 = dynamic_cast<ostrel::TShapeNode*>(Child(*root, 0));
  ASSERT_TRUE(s1);
  auto* appearance = dynamic_cast<TAppearanceNode*>(s1->FdAppearance->Value());
  ASSERT_TRUE(appearance);
  ASSERT_TRUE(appearance->FdMaterial->Value());
  EXPECT_EQ(appearance->FdMaterial->Value()->Name(), "M");
  ASSERT_TRUE(s1->FdGeometry->Value());
  EXPECT_EQ(s1->FdGeometry->Value()->Name(), "Second");
  EXPECT_EQ(boxesFreed, 2);  // the first in the Shape, and the one that no field of Transform takes
  EXPECT_EQ(WarningsWith("X3D XML: More than one value specified for SFNode field"), 1) << AllWarnings();
  auto* s2 = dynamic_cast<ostrel::TShapeNode*>(Child(*root, 1));
  auto* a2 = dynamic_cast<TAppearanceNode*>(s2->FdAppearance->Value());
  ASSERT_TRUE(a2 && a2->FdMaterial->Value());
  EXPECT_EQ(WarningsWith("containerField indicated unknown field name (\"foo\" by node \"Material\" inside node "
                         "\"Appearance\"), using the default containerField value \"material\" succeeded"),
            1);
  EXPECT_EQ(WarningsWith("Unknown X3D field name (indicated by containerField value) \"children\" by node "
                         "\"Sphere\" inside node \"Shape\""),
            0);  // Sphere's default container (geometry) is tried and found
  EXPECT_TRUE(s2->FdGeometry->Value());
  auto* transform = dynamic_cast<ostrel::TTransformNode*>(Child(*root, 2));
  ASSERT_EQ(transform->FdChildren->Count(), 1);  // the Box has no place among the children
  EXPECT_EQ(transform->FdChildren->Items(0), s1);
  EXPECT_EQ(WarningsWith("Unknown X3D field name (indicated by containerField value) \"geometry\" by node "
                         "\"Box\" inside node \"Transform\""),
            1)
      << AllWarnings();
}

TEST_F(X3DLoadXML, UseRulesUnknownNodesCDataAndAttributes) {
  NodeOwner<TX3DRootNode> root = LoadXmlText(Document(
      "<Foo bar=\"1\"><Group/></Foo>"
      "<DeclTest DEF=\"D\"><![CDATA[ecmascript: one]]><![CDATA[ two]]>"
      "<field accessType=\"inputOutput\" type=\"SFFloat\" name=\"f\" value=\"2.5\"/>"
      "<field accessType=\"exposedField\" type=\"SFFloat\" name=\"g\"/>"
      "<field type=\"SFFloat\" name=\"h\"/><field accessType=\"inputOnly\" type=\"SFFoo\" name=\"i\"/>"
      "</DeclTest>"
      "<Group noSuchField=\"1\"><Group USE=\"Later\"/></Group><Group DEF=\"Later\"/>"));
  ASSERT_EQ(root->FdChildren->Count(), 4);
  EXPECT_EQ(Child(*root, 0)->X3DType(), "Foo");
  EXPECT_TRUE(dynamic_cast<TX3DUnknownNode*>(Child(*root, 0)));
  EXPECT_EQ(WarningsWith("Unknown X3D node type \"Foo\""), 1);
  TX3DNode* decl = Child(*root, 1);
  auto* url = dynamic_cast<TMFString*>(decl->Fields(decl->IndexOfField("url")));
  ASSERT_EQ(url->Items().Count(), 1);
  EXPECT_EQ(url->Items()[0], "ecmascript: one two");
  auto* f = dynamic_cast<TSFFloat*>(decl->Fields(decl->IndexOfField("f")));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Value(), 2.5f);
  // Declaration errors skip the declaration with a warning.
  EXPECT_EQ(decl->InterfaceDeclarations()->Count(), 1);
  EXPECT_EQ(WarningsWith("Access type \"exposedField\" unknown"), 1) << AllWarnings();
  EXPECT_EQ(WarningsWith("Missing access type in X3D interface declaration"), 1);
  EXPECT_EQ(WarningsWith("Field type \"SFFoo\" unknown"), 1);
  EXPECT_EQ(WarningsWith("Unknown X3D field name (unhandled X3D XML attribute) \"noSuchField\" in node \"Group\""), 1);
  EXPECT_EQ(WarningsWith("Incorrect USE clause: node name \"Later\" undefined"), 1);
  // In a node that has no CDATA field, CDATA only warns.
  NodeOwner<TX3DRootNode> plain = LoadXmlText(Document("<Group><![CDATA[x]]></Group>"));
  EXPECT_EQ(WarningsWith("X3D node Group doesn't allow CDATA section, but it's specified"), 1);
}

// Attributes are matched by their exact names, in document order: more of them than usual
// on one element, DEF, USE and containerField anywhere among them, and names that differ in
// case only.
TEST_F(X3DLoadXML, AttributesManyAndByExactName) {
  std::string many;
  for (int i = 0; i < 20; ++i) many += " a" + std::to_string(i) + "=\"1\"";
  struct TCase {
    std::string Element;
    std::string Name;  // the node's DEF name
    TVector3 Translation;
    int UnknownAttributes;
    const char* Unknown;  // one of the unknown names, when any
  };
  const TCase cases[] = {
      {"<Transform" + many + " DEF=\"Many\" translation=\"1 2 3\" containerField=\"children\"/>", "Many",
       {1, 2, 3}, 20, "a19"},
      {"<Transform translation=\"4 5 6\"" + many + " DEF=\"Late\"/>", "Late", {4, 5, 6}, 20, "a0"},
      {"<Transform def=\"x\" Translation=\"1 1 1\" translation=\"0 0 7\"/>", "", {0, 0, 7}, 2, "Translation"},
      {"<Transform containerField=\"children\" DEF=\"C\"/>", "C", {0, 0, 0}, 0, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Element);
    Catcher.Warnings.clear();
    NodeOwner<TX3DRootNode> root = LoadXmlText(Document(c.Element));
    ASSERT_EQ(root->FdChildren->Count(), 1) << AllWarnings();
    TX3DNode* node = Child(*root, 0);
    EXPECT_EQ(node->Name(), c.Name);
    auto* translation = dynamic_cast<TSFVec3f*>(node->Fields(node->IndexOfField("translation")));
    ASSERT_TRUE(translation);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(translation->Value().Data[i], c.Translation.Data[i]);
    EXPECT_EQ(WarningsWith("Unknown X3D field name (unhandled X3D XML attribute)"), c.UnknownAttributes)
        << AllWarnings();
    if (c.Unknown)
      EXPECT_EQ(WarningsWith("unhandled X3D XML attribute) \"" + std::string(c.Unknown) + "\" in node \"Transform\""), 1);
  }
  // USE among many attributes names the node; the others are not read.
  Catcher.Warnings.clear();
  NodeOwner<TX3DRootNode> used =
      LoadXmlText(Document("<Group DEF=\"G\"/><Transform" + many + " USE=\"G\" containerField=\"children\"/>"));
  ASSERT_EQ(used->FdChildren->Count(), 2);
  EXPECT_EQ(Child(*used, 1), Child(*used, 0));
  EXPECT_EQ(WarningsWith("Unknown X3D field name"), 0) << AllWarnings();
}

// Many elements of more node types than a reader keeps in mind at once, nested, mixed with
// unknown types and a prototype's body: each element gets its own type, fields, DEF name and
// warnings, whatever came before it.
TEST_F(X3DLoadXML, ManyElementsOfManyTypes) {
  std::string scene =
      "<ProtoDeclare name=\"P\"><ProtoBody><Group DEF=\"InBody\"><Foo a=\"1\"/></Group></ProtoBody></ProtoDeclare>";
  const int rounds = 3;
  for (int i = 0; i < rounds; ++i) {
    const std::string n = std::to_string(i);
    scene += "<Transform DEF=\"T" + n + "\" translation=\"" + n + " 1 2\"><Shape DEF=\"S" + n + "\"><Appearance><Material diffuseColor=\"0 " +
             n + " 0\"/></Appearance><Box size=\"" + n + " 3 4\"/></Shape>"
             "<Foo DEF=\"F" + n + "\" x=\"1\"/><Group bboxSize=\"1 1 " + n + "\" badField" + n + "=\"2\"/>"
             "<Shape USE=\"S" + n + "\"/></Transform><Bar/><ProtoInstance name=\"P\"/>";
  }
  NodeOwner<TX3DRootNode> root = LoadXmlText(Document(scene));
  ASSERT_EQ(root->FdChildren->Count(), 3 * rounds) << AllWarnings();
  const auto expectVector = [](const TVector3& actual, const TVector3& expected) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(actual.Data[c], expected.Data[c]) << c;
  };
  for (int i = 0; i < rounds; ++i) {
    SCOPED_TRACE(i);
    auto* transform = dynamic_cast<ostrel::TTransformNode*>(Child(*root, 3 * i));
    ASSERT_TRUE(transform) << Child(*root, 3 * i)->X3DType();
    EXPECT_EQ(transform->Name(), "T" + std::to_string(i));
    expectVector(transform->FdTranslation->Value(), TVector3(static_cast<float>(i), 1, 2));
    ASSERT_EQ(transform->FdChildren->Count(), 3) << AllWarnings();
    auto* shape = dynamic_cast<ostrel::TShapeNode*>(transform->FdChildren->Items(0));
    ASSERT_TRUE(shape);
    auto* appearance = dynamic_cast<ostrel::TAppearanceNode*>(shape->FdAppearance->Value());
    ASSERT_TRUE(appearance);
    auto* material = dynamic_cast<ostrel::TMaterialNode*>(appearance->FdMaterial->Value());
    ASSERT_TRUE(material);
    expectVector(material->FdDiffuseColor->Value(), TVector3(0, static_cast<float>(i), 0));
    auto* box = dynamic_cast<ostrel::TBoxNode*>(shape->FdGeometry->Value());
    ASSERT_TRUE(box);
    expectVector(box->FdSize->Value(), TVector3(static_cast<float>(i), 3, 4));
    // An unknown node holds no place in children; the group after it still reads its fields.
    auto* group = dynamic_cast<ostrel::TGroupNode*>(transform->FdChildren->Items(1));
    ASSERT_TRUE(group) << transform->FdChildren->Items(1)->X3DType();
    auto* bboxSize = dynamic_cast<TSFVec3f*>(group->Fields(group->IndexOfField("bboxSize")));
    ASSERT_TRUE(bboxSize);
    expectVector(bboxSize->Value(), TVector3(1, 1, static_cast<float>(i)));
    EXPECT_EQ(transform->FdChildren->Items(2), shape);
    EXPECT_TRUE(dynamic_cast<TX3DUnknownNode*>(Child(*root, 3 * i + 1)));
    EXPECT_EQ(WarningsWith("unhandled X3D XML attribute) \"badField" + std::to_string(i) + "\" in node \"Group\""), 1);
  }
  EXPECT_EQ(WarningsWith("Unknown X3D node type \"Foo\""), rounds + 1) << AllWarnings();
  EXPECT_EQ(WarningsWith("Unknown X3D node type \"Bar\""), rounds);
}

// A document of many elements has its nodes made ahead of the walk, by several threads. It
// must read exactly as its parts do alone (read the usual way): the same graph, names,
// sharing, warnings and base URL, whatever the walk skips or reads its own way (prototype
// bodies and instances, nodes under USE, unknown nodes and fields, a redefined DEF), and
// nothing made ahead outlives the graph.
// The positions of the fields in two graphs of the same shape, node by node (the comparer
// leaves them out).
void ExpectSamePositions(TX3DNode* a, TX3DNode* b) {
  ASSERT_EQ(a->FieldsCount(), b->FieldsCount()) << a->NiceName();
  for (int32_t i = 0; i < a->FieldsCount(); ++i) {
    EXPECT_EQ(a->Fields(i)->PositionInParent(), b->Fields(i)->PositionInParent()) << a->Fields(i)->NiceName();
    if (auto* sf = dynamic_cast<TSFNode*>(a->Fields(i)); sf && sf->Value())
      ExpectSamePositions(sf->Value(), static_cast<TSFNode*>(b->Fields(i))->Value());
    if (auto* mf = dynamic_cast<TMFNode*>(a->Fields(i)))
      for (int64_t n = 0; n < mf->Count() && n < static_cast<TMFNode*>(b->Fields(i))->Count(); ++n)
        ExpectSamePositions(mf->Items(n), static_cast<TMFNode*>(b->Fields(i))->Items(n));
  }
}

// A document large enough for its nodes (and their first attributes, where they read
// quietly) to be made ahead reads as its parts do alone, with and without an angle unit;
// two parts have long number lists, read apart, one of them with a bad number.
TEST_F(X3DLoadXML, LargeDocumentsReadAsTheirPartsAlone) {
  constexpr int Parts = 700;
  const std::string prototype =
      "<ProtoDeclare name=\"P\"><ProtoInterface><field name=\"n\" type=\"SFNode\" accessType=\"inputOutput\">"
      "<Sphere radius=\"2\"/></field></ProtoInterface><ProtoBody><Group DEF=\"InBody\"><Transform/></Group>"
      "</ProtoBody></ProtoDeclare>";
  // (Elements the walk skips, more than it looks ahead for the next one.)
  std::string skipped;
  for (int k = 0; k < 40; ++k) skipped += "<Box DEF=\"Skipped\"/>";
  const auto part = [&skipped](int i) {
    const std::string n = std::to_string(i);
    std::string indices = "0 1 2 -1";
    if (i == 1 || i == Parts / 2) {
      indices.clear();
      for (int k = 0; k < 150000; ++k) indices += k % 4 == 3 ? "-1 " : std::to_string(k % 4) + " ";
      if (i == Parts / 2) indices.insert(indices.size() / 2, " x ");
    }
    return "<Transform DEF=\"T" + n + "\" translation=\"" + n + " 1 2\" containerField=\"children\" "
           "rotation=\"0 1 0 1.5\" scale=\"1 2 3\">"
           "<Shape DEF=\"S" + n + "\"><Appearance><Material DEF=\"M" + n + "\" diffuseColor=\"0 0.5 0\" "
           "shininess=\"0.2 0.3\" transparency=\"0.5\"/></Appearance>"
           "<Box size=\"1 2 " + n + "\"/></Shape><Shape USE=\"S" + n + "\"><Box/></Shape>"
           "<Group DEF=\"G" + n + "\" bboxSize=\"1 1 1\"/><Group DEF=\"G" + n + "\" badField=\"1\"/><Group USE=\"G" + n + "\"/>"
           "<Foo DEF=\"F" + n + "\"><Box DEF=\"InFoo" + n + "\"/></Foo><Bar>" + skipped + "</Bar>"
           "<ProtoInstance name=\"P\" DEF=\"I" + n + "\"><fieldValue name=\"n\"><Box DEF=\"B" + n + "\" size=\"4 4 4\"/>"
           "</fieldValue></ProtoInstance>"
           "<Shape><IndexedFaceSet solid=\"false\" coordIndex=\"" + indices + "\" creaseAngle=\"0.5\" ccw=\"TRUE x\" "
           "convex=\"false\"><Coordinate point=\"0 0 0, 1 0 0, 0 1 " + n + "\"/></IndexedFaceSet></Shape>"
           "<Viewpoint description=\"v" + n + "\" position=\"1 2 3\" fieldOfView=\"0.7\"/></Transform>"
           "<Switch whichChoice=\"0\" DEF=\"W" + n + "\" bboxCenter=\"1 2\" bboxSize=\"4 4 4\"><Group "
           "containerField=\"nonsense\"/><Material/></Switch>";
  };
  std::string scene = prototype;
  for (int i = 0; i < Parts; ++i) scene += part(i);
  for (const char* head : {"", "<head><unit category=\"angle\" name=\"degree\" conversionFactor=\"0.0174532925\"/></head>"}) {
    SCOPED_TRACE(head);
    Catcher.Warnings.clear();
    const int64_t chunksBefore = X3DNodeMemoryChunksCount();
    NodeOwner<TX3DRootNode> whole = LoadXmlText(Document(scene, "profile=\"Full\" version=\"3.3\"", head));
    const size_t wholeWarnings = Catcher.Warnings.size();
    ASSERT_GT(wholeWarnings, 0u);
    for (int i : {0, 1, Parts / 2, Parts - 1}) {
      SCOPED_TRACE(i);
      Catcher.Warnings.clear();
      NodeOwner<TX3DRootNode> alone = LoadXmlText(Document(prototype + part(i), "profile=\"Full\" version=\"3.3\"", head));
      // Every part warns alike, and the bad number once more.
      EXPECT_EQ(Catcher.Warnings.size() * Parts + (i == Parts / 2 ? 1 - Parts : 1), wholeWarnings) << AllWarnings();
      const int64_t count = alone->FdChildren->Count();
      ASSERT_EQ(whole->FdChildren->Count(), count * Parts);
      for (int64_t c = 0; c < count; ++c) {
        TX3DNode* fromWhole = whole->FdChildren->Items(count * i + c);
        TGraphComparer comparer;
        EXPECT_TRUE(comparer.Equal(fromWhole, alone->FdChildren->Items(c))) << comparer.Difference();
        ExpectSamePositions(fromWhole, alone->FdChildren->Items(c));
        EXPECT_EQ(fromWhole->BaseUrl(), "file:///t/a.x3d");
      }
      // The redefined name: the later Group, used after it.
      auto* transform = dynamic_cast<ostrel::TTransformNode*>(whole->FdChildren->Items(count * i));
      ASSERT_TRUE(transform);
      ASSERT_GE(transform->FdChildren->Count(), 5) << AllWarnings();
      EXPECT_EQ(transform->FdChildren->Items(1), transform->FdChildren->Items(0));
      EXPECT_EQ(transform->FdChildren->Items(4), transform->FdChildren->Items(3));
      EXPECT_NE(transform->FdChildren->Items(4), transform->FdChildren->Items(2));
      // The angle unit reaches the attributes read ahead too.
      EXPECT_NEAR(transform->FdRotation->Value().Data[3], *head ? 1.5f * 0.0174532925f : 1.5f, 1e-6f);
    }
    whole = nullptr;
    EXPECT_EQ(X3DNodeMemoryChunksCount(), chunksBefore);
  }
}

// In a large document the long number lists are read beside the walk, which may pass their
// elements before they are read. Whatever reads values of the nodes read so far sees them
// whole (a prototype instance copying its body, a humanoid's table of skin joints); a list
// that does not read is read the usual way after all, with the attributes after it; a field
// named twice, a long list of strings and a long name are read as the walk reads them. Such
// a document reads as its parts do alone, and a failure midway frees everything.
TEST_F(X3DLoadXML, LargeDocumentsCompleteLongListsBeforeTheirValuesAreUsed) {
  constexpr int Points = 50000;
  std::string indices, points, strings;
  for (int k = 0; k < Points; ++k) {
    indices += std::to_string(k) + " ";
    points += std::to_string(k % 7) + " 1 " + std::to_string(k % 3) + ", ";
    if (k < 30000) strings += "\"s" + std::to_string(k) + "\" ";
  }
  std::string bad = indices;
  bad.insert(bad.size() - 20, " x ");
  const std::string longName(300000, 'N');
  // The parts, each first in turn among the first three: the walk meets the first one's list
  // while it is still being read.
  const std::vector<std::string> parts = {
      "<HAnimHumanoid DEF=\"H\" name=\"h\"><HAnimJoint containerField=\"skeleton\" DEF=\"J\" name=\"j\" "
      "skinCoordIndex=\"" + indices + "\"/><Coordinate containerField=\"skinCoord\" point=\"" + points +
          "\"/></HAnimHumanoid>",
      "<ProtoDeclare name=\"Q\"><ProtoBody><IndexedFaceSet DEF=\"QI\" coordIndex=\"" + indices +
          "\" creaseAngle=\"0.25\"/></ProtoBody></ProtoDeclare>"
          "<Shape DEF=\"FromQ\"><ProtoInstance name=\"Q\" containerField=\"geometry\"/></Shape>",
      "<Shape DEF=\"Bad\"><IndexedFaceSet coordIndex=\"" + bad + "\" creaseAngle=\"0.5\" solid=\"false\"/></Shape>",
      "<Shape DEF=\"Twice\"><IndexedFaceSet coordIndex=\"" + indices + "\" coordIndex=\"0 1 2 -1\"/></Shape>"
      "<WorldInfo DEF=\"Strings\" info='" + strings + "' title=\"t\"/><Group DEF=\"" + longName + "\"/>"};
  std::string fillers;
  for (int i = 0; i < 6000; ++i) fillers += "<Transform DEF=\"F" + std::to_string(i) + "\" translation=\"1 2 3\"/>";
  for (const int first : {0, 1, 2}) {
    SCOPED_TRACE(first);
    std::string scene = parts[first];
    for (int i = 0; i < static_cast<int>(parts.size()); ++i)
      if (i != first) scene += parts[i];
    Catcher.Warnings.clear();
    NodeOwner<TX3DRootNode> alone = LoadXmlText(Document(scene));
    const size_t aloneWarnings = Catcher.Warnings.size();
    EXPECT_EQ(WarningsWith("Error when reading field"), 1) << AllWarnings();
    // The walk meets the lists before they are read (with the delay), or after.
    for (const int delay : {40, 0}) {
      SCOPED_TRACE(delay);
      Catcher.Warnings.clear();
      x3d_xml::SetLongListDelayForTests(delay);
      NodeOwner<TX3DRootNode> whole = LoadXmlText(Document(scene + fillers));
      x3d_xml::SetLongListDelayForTests(0);
      EXPECT_EQ(Catcher.Warnings.size(), aloneWarnings) << AllWarnings();
      const int64_t count = alone->FdChildren->Count();
      ASSERT_EQ(whole->FdChildren->Count(), count + 6000);
      for (int64_t c = 0; c < count; ++c) {
        TGraphComparer comparer;
        EXPECT_TRUE(comparer.Equal(whole->FdChildren->Items(c), alone->FdChildren->Items(c))) << comparer.Difference();
        ExpectSamePositions(whole->FdChildren->Items(c), alone->FdChildren->Items(c));
        if (auto* humanoid = dynamic_cast<ostrel::THAnimHumanoidNode*>(whole->FdChildren->Items(c))) {
          ASSERT_TRUE(humanoid->VertexJoints());
          ASSERT_EQ(humanoid->VertexJoints()->size(), static_cast<size_t>(Points));
          EXPECT_EQ((*humanoid->VertexJoints())[Points - 1].Count, 1);
        }
        if (whole->FdChildren->Items(c)->Name() == "FromQ") {
          auto* instance = dynamic_cast<ostrel::TIndexedFaceSetNode*>(
              static_cast<ostrel::TShapeNode*>(whole->FdChildren->Items(c))->FdGeometry->Value());
          ASSERT_TRUE(instance);
          EXPECT_EQ(instance->FdCoordIndex->Items().Count(), Points);
        }
      }
      EXPECT_EQ(whole->FdChildren->Items(count - 1)->Name(), longName);
    }
  }
  // A failure while lists are still being read.
  const int64_t chunksBefore = X3DNodeMemoryChunksCount();
  x3d_xml::SetLongListDelayForTests(40);
  for (const char* failure : {"<ProtoInstance name=\"None\"/>", "<Group USE=\"None\"/>"}) {
    SCOPED_TRACE(failure);
    EXPECT_THROW(LoadXmlText(Document(parts[2] + failure + fillers)), EX3DXmlError);
    EXPECT_THROW(LoadXmlText(Document(parts[0] + parts[2] + fillers + failure)), EX3DXmlError);
  }
  x3d_xml::SetLongListDelayForTests(0);
  EXPECT_EQ(X3DNodeMemoryChunksCount(), chunksBefore);
}

// A long list that does not read quietly, the last attribute of its element, warns at the
// same place among the document's warnings whether the walk meets its element before the
// list is read (with the delay) or after (without, the element far into the document): at
// the next completion, here the end, after the warnings of the elements that follow it.
TEST_F(X3DLoadXML, LargeDocumentsWarnInOneOrderWhateverTheTiming) {
  std::string bad;
  for (int k = 0; k < 80000; ++k) bad += k % 4 == 3 ? "-1 " : std::to_string(k) + " ";
  bad.insert(bad.size() / 2, " x ");
  const auto fillers = [](int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i)
      text += "<Transform DEF=\"F" + std::to_string(i) + "\" translation=\"1 2 3\"/>";
    return text;
  };
  const std::string scene = fillers(0, 12000) + "<Foo DEF=\"Before\"/><Shape><IndexedFaceSet solid=\"false\" coordIndex=\"" +
                            bad + "\"/></Shape><Foo DEF=\"After\"/><Transform translation=\"1 x\"/>" +
                            fillers(12000, 3000);
  std::vector<std::vector<std::string>> orders;
  for (const int delay : {0, 60, 0}) {
    SCOPED_TRACE(delay);
    Catcher.Warnings.clear();
    x3d_xml::SetLongListDelayForTests(delay);
    NodeOwner<TX3DRootNode> root = LoadXmlText(Document(scene));
    x3d_xml::SetLongListDelayForTests(0);
    EXPECT_EQ(WarningsWith("Error when reading field"), 2) << AllWarnings();
    std::vector<std::string> order;
    for (const TWarning& warning : Catcher.Warnings) order.push_back(warning.Message);
    orders.push_back(order);
  }
  for (size_t i = 1; i < orders.size(); ++i) EXPECT_EQ(orders[i], orders[0]);
  ASSERT_FALSE(orders[0].empty());
  EXPECT_NE(orders[0].back().find("coordIndex"), std::string::npos) << AllWarnings();
}

// A node class whose nodes note the threads that made them.
class TThreadProbeNode : public TX3DNode {
  OSTREL_CLASS(TThreadProbeNode, TX3DNode)
public:
  static std::string ClassX3DType() { return "ThreadProbe"; }
  std::string X3DType() const override { return ClassX3DType(); }
  static std::set<std::thread::id> Threads() {
    const std::lock_guard<std::mutex> lock(FMutex);
    return FThreads;
  }
  static void Forget() {
    const std::lock_guard<std::mutex> lock(FMutex);
    FThreads.clear();
  }

protected:
  void CreateNode() override {
    TX3DNode::CreateNode();
    SetDefaultContainerField("children");
  }
  void AfterCreate() override {
    const std::lock_guard<std::mutex> lock(FMutex);
    FThreads.insert(std::this_thread::get_id());
  }

private:
  static inline std::mutex FMutex;
  static inline std::set<std::thread::id> FThreads;
};

// A large document is read by several threads only where the process may run on several
// processors: bound to one (taskset -c 0), the walk makes every node itself.
TEST_F(X3DLoadXML, LargeDocumentsAreReadSeriallyOnOneProcessor) {
  if (!NodesManager().X3DTypeToClass("ThreadProbe", {3, 3}))
    NodesManager().RegisterNodeClass(TX3DNodeClass::Of<TThreadProbeNode>());
  std::string scene;
  for (int i = 0; i < 6000; ++i) scene += "<ThreadProbe/>";
  const auto makingThreads = [&] {
    TThreadProbeNode::Forget();
    NodeOwner<TX3DRootNode> root = LoadXmlText(Document(scene));
    EXPECT_EQ(root->FdChildren->Count(), 6000);
    return TThreadProbeNode::Threads();
  };
  {
    test::TAffinityScope one(1);
    ASSERT_TRUE(one.Active());
    EXPECT_EQ(makingThreads(), std::set<std::thread::id>{std::this_thread::get_id()});
  }
  // (On two processors or more the nodes are made ahead, by other threads.)
  if (UsableProcessorsCount() >= 2) {
    EXPECT_GT(makingThreads().size(), 1u);
  }
}

// A node class has a ParseAfter of its own, which may read values of the nodes read before
// it, exactly when its registry record says so: the XML reader completes what it reads
// ahead first there only.
TEST_F(X3DLoadXML, NodeClassesTellTheirOwnParseAfter) {
  EXPECT_TRUE(TX3DNodeClass::Of<ostrel::THAnimHumanoidNode>().DeclaresParseAfter);
  EXPECT_TRUE(TX3DNodeClass::Of<ostrel::THAnimJointNode>().DeclaresParseAfter);
  EXPECT_TRUE(TX3DNodeClass::Of<ostrel::TInlineNode>().DeclaresParseAfter);
  EXPECT_FALSE(TX3DNodeClass::Of<ostrel::TTransformNode>().DeclaresParseAfter);
  EXPECT_FALSE(TX3DNodeClass::Of<ostrel::TIndexedFaceSetNode>().DeclaresParseAfter);
  EXPECT_TRUE(NodesManager().DeclaresParseAfter(ostrel::THAnimHumanoidNode::StaticClass()));
  EXPECT_FALSE(NodesManager().DeclaresParseAfter(ostrel::TShapeNode::StaticClass()));
  EXPECT_TRUE(NodesManager().DeclaresParseAfter(TX3DRootNode::StaticClass()));
}

// Fatal problems raise; the rest of the table: what must be in the message.
TEST_F(X3DLoadXML, BadDocumentsRaise) {
  struct TCase {
    std::string Text;
    const char* Message;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<X3D>\n<Scene>\n<Group>\n</Scene></X3D>", "line 5"},
      {"<X3D version=\"3.3\"><Scene><Group", "Error when reading XML"},
      {"", "Error when reading XML"},
      {"<Foo><Scene/></Foo>", "Root element of X3D file must be <X3D>"},
      {"<X3D version=\"3.3\"><head/></X3D>", "Child \"Scene\" not found"},
      {"<X3D version=\"abc\"><Scene/></X3D>", "abc"},
      {Document("<ProtoInstance name=\"P\"/>"), "<ProtoInstance> specifies unknown prototype name \"P\""},
      {Document("<ProtoInstance/>"), "<ProtoInstance> doesn't specify \"name\" of the prototype"},
      {Document("<Group USE=\"None\"/>"), "Incorrect USE clause: node name \"None\" undefined"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      LoadXmlText(c.Text);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
    }
  }
}

// The document's own internal entities are expanded as the engine's DOM expands them: in
// attribute values and in text, through other entities, with markup; a reference to an
// external or undeclared entity, and an expansion beyond the bound, are read errors; nothing
// outside the document is read.
TEST_F(X3DLoadXML, DoctypeEntitiesExpandedAsTheDomDoes) {
  NodeOwner<TX3DRootNode> root = LoadXmlText(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE X3D [ <!ENTITY e \"Hello\"> <!ENTITY two \"&e;, &e;\">"
      " <!ENTITY node \"<Group DEF='FromEntity'/>\"> ]>\n<X3D profile=\"Full\" version=\"3.3\"><Scene>"
      "<WorldInfo title=\"x&e;y &two;&amp;\" info='\"a&#xA;b\"'/>&node;</Scene></X3D>");
  ASSERT_EQ(root->FdChildren->Count(), 2);
  TX3DNode* info = Child(*root, 0);
  auto* title = dynamic_cast<TSFString*>(info->Fields(info->IndexOfField("title")));
  ASSERT_TRUE(title);
  EXPECT_EQ(title->Value(), "xHelloy Hello, Hello&");
  EXPECT_EQ(Child(*root, 1)->Name(), "FromEntity");
  auto* lines = dynamic_cast<TMFString*>(info->Fields(info->IndexOfField("info")));
  ASSERT_EQ(lines->Items().Count(), 1);
  EXPECT_EQ(lines->Items()[0], "a\nb");
  // The line end survives writing and reading back.
  const std::string xml = SaveText(*root, TX3DFileEncoding::feXml);
  NodeOwner<TX3DRootNode> again = LoadXmlText(xml);
  TGraphComparer comparer;
  EXPECT_TRUE(comparer.Equal(root.get(), again.get())) << comparer.Difference() << "\n" << xml;

  std::string laughs = "<!ENTITY l0 \"lollollollollol\">";
  for (int i = 1; i <= 12; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
      std::string ten;
      for (int k = 0; k < 10; ++k) ten += "&l" + std::to_string(i - 1) + ";";
      return ten;
    }() + "\">";
  const struct {
    std::string Subset, Title, Message;
  } refused[] = {
      {"<!ENTITY ext SYSTEM \"file:///etc/hostname\">", "&ext;", "ext"},
      {"", "&undeclared;", "undeclared"},
      {laughs, "&l12;", "Error when reading XML"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Title);
    try {
      LoadXmlText("<?xml version=\"1.0\"?>\n<!DOCTYPE X3D [" + c.Subset + "]>\n<X3D version=\"3.3\"><Scene>"
                  "<WorldInfo title=\"" + c.Title + "\"/></Scene></X3D>");
      ADD_FAILURE() << "no error";
    } catch (const EX3DXmlError& e) {
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
    }
  }
}

TEST_F(X3DLoadXML, NestingAndInvalidUtf8) {
  std::string scene;
  for (int i = 0; i < 100000; ++i) scene += "<Group>";
  for (int i = 0; i < 100000; ++i) scene += "</Group>";
  try {
    LoadXmlText(Document(scene));
    ADD_FAILURE() << "no error";
  } catch (const EX3DXmlError& e) {
    EXPECT_NE(e.Message().find("nesting too deep"), std::string::npos) << e.Message();
  }
  NodeOwner<TX3DRootNode> root = LoadXmlText(Document("<WorldInfo title=\"a\xff\xfe" "b\"/>"));
  TX3DNode* info = Child(*root, 0);
  EXPECT_EQ(dynamic_cast<TSFString*>(info->Fields(info->IndexOfField("title")))->Value(), "a\xff\xfe" "b");
}

// ---------------------------------------------------------------------------------------------
// Writers

TEST_F(X3DLoadXML, WritersDefOnceThenUse) {
  NodeOwner<TX3DRootNode> root = LoadClassicText(
      "#X3D V3.3 utf8\nPROFILE Full\nDEF B Box { size 1 2 3 }\nShape { geometry USE B }\n"
      "Transform { children [ Shape { geometry USE B } Shape { appearance Appearance { } } ] }\n");
  for (TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml}) {
    const std::string text = SaveText(*root, encoding);
    NodeOwner<TX3DRootNode> again = encoding == TX3DFileEncoding::feXml ? LoadXmlText(text) : LoadClassicText(text);
    TGraphComparer comparer;
    EXPECT_TRUE(comparer.Equal(root.get(), again.get())) << comparer.Difference() << "\n" << text;
  }
  // An unnamed node placed twice is written twice in full.
  auto* transform = dynamic_cast<ostrel::TTransformNode*>(Child(*root, 2));
  auto* unnamed = dynamic_cast<ostrel::TShapeNode*>(transform->FdChildren->Items(1));
  transform->FdChildren->Add(unnamed);
  const std::string classic = SaveText(*root, TX3DFileEncoding::feClassic);
  const auto count = [](const std::string& text, std::string_view what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(classic, "DEF B Box {"), 1) << classic;
  EXPECT_EQ(count(classic, "geometry USE B"), 2) << classic;
  EXPECT_EQ(count(classic, "appearance Appearance {"), 2) << classic;
  EXPECT_EQ(classic.rfind("#X3D V3.3 utf8\r\nPROFILE Full\r\n", 0), 0u);
  EXPECT_EQ(classic.find("\n", 0), classic.find("\r\n") + 1);
  EXPECT_NE(classic.find("\t\tShape {\r\n"), std::string::npos) << classic;
  const std::string xml = SaveText(*root, TX3DFileEncoding::feXml);
  EXPECT_EQ(count(xml, "<Box DEF=\"B\""), 1) << xml;
  EXPECT_EQ(count(xml, "<Box USE=\"B\" />"), 2) << xml;
  // A node holding only default values is one self-closing element.
  EXPECT_EQ(count(xml, "<Appearance />"), 2) << xml;
}

// Classic -> XML -> classic gives an equal graph.
TEST_F(X3DLoadXML, RoundTripThroughBothEncodings) {
  NodeOwner<TX3DRootNode> root = LoadClassicText(
      "#X3D V3.3 utf8\nPROFILE Immersive\nCOMPONENT NURBS:1\nMETA \"author\" \"a \\\"b\\\" <c>\"\n"
      "DEF Top Transform {\n translation 1 2 3 rotation 0 1 0 1.5 scale 2 2 2\n"
      " children [\n  DEF S Shape {\n   appearance Appearance { material DEF M Material { diffuseColor 1 0.5 0 "
      "transparency 0.25 } }\n"
      "   geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0 ] } coordIndex [ 0 1 2 -1 ] "
      "solid FALSE }\n  }\n"
      "  Transform { children [ USE S ] }\n"
      "  WorldInfo { title \"tab\tand \\\\ quote\\\" & <xml>\" info [ \"one\" \"two\nlines\" ] }\n"
      "  DeclTest { url [ \"x.js\" ] inputOutput MFNode nodes [ USE M ] initializeOnly SFNode n USE S }\n ]\n}\n");
  ASSERT_EQ(root->FdChildren->Count(), 1) << AllWarnings();
  const std::string xml = SaveText(*root, TX3DFileEncoding::feXml);
  NodeOwner<TX3DRootNode> fromXml = LoadXmlText(xml);
  const std::string classic = SaveText(*fromXml, TX3DFileEncoding::feClassic);
  NodeOwner<TX3DRootNode> back = LoadClassicText(classic);
  TGraphComparer c1, c2;
  EXPECT_TRUE(c1.Equal(root.get(), fromXml.get())) << c1.Difference() << "\n" << xml;
  EXPECT_TRUE(c2.Equal(root.get(), back.get())) << c2.Difference() << "\n" << classic;
  EXPECT_EQ(back->Meta().Items("author"), "a \"b\" <c>");
  EXPECT_EQ(back->Components().at("NURBS"), 1);
  EXPECT_EQ(back->Profile(), "Immersive");
}

}  // namespace
}  // namespace ostrel::x3d_tests
