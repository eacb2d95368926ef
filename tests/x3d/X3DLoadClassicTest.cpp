// The classic-encoding reader, node bodies, name scopes, unknown nodes and interface
// declarations.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "X3DLoadTestSupport.h"
#include "base/OstrelContentLimits.h"

namespace ostrel::x3d_tests {
namespace {

using X3DLoadClassic = TX3DReaderTest;

TX3DNode* Child(TX3DRootNode& root, int64_t index) { return root.FdChildren->Items(index); }

TEST_F(X3DLoadClassic, VersionsAndHeaderStatements) {
  // VRML 1.0: its own node classes, no PROFILE looked for.
  NodeOwner<TX3DRootNode> v1 = LoadClassicText("#VRML V1.0 ascii\nSeparator { Cube { width 3 } }\n");
  ASSERT_EQ(v1->FdChildren->Count(), 1);
  EXPECT_EQ(Child(*v1, 0)->X3DType(), "Separator");
  ASSERT_EQ(Child(*v1, 0)->VRML1ChildrenCount(), 1);
  EXPECT_EQ(Child(*v1, 0)->VRML1Children(0)->X3DType(), "Cube");
  EXPECT_EQ(v1->ForceVersion(), (TX3DVersion{1, 0}));

  // VRML 2.0: META is read, with its warning once; no PROFILE warning.
  NodeOwner<TX3DRootNode> v2 =
      LoadClassicText("#VRML V2.0 utf8\nMETA \"a\" \"1\" META \"b\" \"2\" META \"a\" \"3\"\nGroup { }\n");
  EXPECT_EQ(v2->Meta().Items("a"), "3");
  EXPECT_EQ(v2->Meta().Items("b"), "2");
  EXPECT_EQ(WarningsWith("META is not allowed in VRML"), 1);
  EXPECT_EQ(WarningsWith("PROFILE"), 0);
  EXPECT_TRUE(v2->HasForceVersion());
  EXPECT_EQ(v2->ForceVersion(), (TX3DVersion{2, 0}));

  // X3D 3.3: profile, components, the length unit as the root's scale.
  NodeOwner<TX3DRootNode> v3 = LoadClassicText(
      "#X3D V3.3 utf8\nPROFILE Interchange\nCOMPONENT Geospatial:1\nCOMPONENT H-Anim:2\n"
      "UNIT length centimeters 0.01\nMETA \"title\" \"t\"\nTransform { }\n");
  EXPECT_EQ(v3->Profile(), "Interchange");
  EXPECT_EQ(v3->Components().at("Geospatial"), 1);
  EXPECT_EQ(v3->Components().at("H-Anim"), 2);
  EXPECT_FLOAT_EQ(v3->Scale(), 0.01f);
  EXPECT_EQ(v3->Meta().Items("title"), "t");
  EXPECT_EQ(WarningsWith("META is not allowed"), 1);  // only the VRML 2.0 file's

  // X3D without PROFILE warns and loads.
  NodeOwner<TX3DRootNode> noProfile = LoadClassicText("#X3D V3.0 utf8\nGroup { }\n");
  EXPECT_EQ(noProfile->FdChildren->Count(), 1);
  EXPECT_EQ(WarningsWith("X3D PROFILE statement missing"), 1);
}

TEST_F(X3DLoadClassic, DefUseSharingAndScopes) {
  NodeOwner<TX3DRootNode> root = LoadClassicText(
      "#X3D V3.3 utf8\nPROFILE Full\n"
      "DEF T Transform { children [ Shape { geometry DEF B Box { size 1 2 3 } } Shape { geometry USE B } ] }\n"
      "DEF A Box { } DEF A Sphere { } Shape { geometry USE A }\n");
  auto* transform = dynamic_cast<ostrel::TTransformNode*>(Child(*root, 0));
  ASSERT_TRUE(transform);
  EXPECT_EQ(transform->Name(), "T");
  auto* s1 = dynamic_cast<ostrel::TShapeNode*>(transform->FdChildren->Items(0));
  auto* s2 = dynamic_cast<ostrel::TShapeNode*>(transform->FdChildren->Items(1));
  ASSERT_TRUE(s1 && s2);
  ASSERT_TRUE(s1->FdGeometry->Value());
  EXPECT_EQ(s1->FdGeometry->Value(), s2->FdGeometry->Value());
  EXPECT_EQ(s1->FdGeometry->Value()->ParentFieldsCount(), 2);
  // A redefined name: USE finds the newest node.
  auto* last = dynamic_cast<ostrel::TShapeNode*>(Child(*root, 3));
  ASSERT_TRUE(last && last->FdGeometry->Value());
  EXPECT_EQ(last->FdGeometry->Value()->X3DType(), "Sphere");
  EXPECT_EQ(last->FdGeometry->Value(), Child(*root, 2));
  EXPECT_EQ(root->FdChildren->Items(0)->PositionInParent(), 0);
  EXPECT_EQ(root->FdChildren->Items(3)->PositionInParent(), 3);
}

// Errors inside the statements end the file with the skip-the-rest warning and keep what was
// read before; each row gives a file, what must be in the warning and the top-level count.
TEST_F(X3DLoadClassic, ErrorsKeepEarlierStatements) {
  struct TCase {
    const char* Text;
    const char* Warning;
    int64_t Kept;
  } cases[] = {
      {"#VRML V2.0 utf8\nDEF A Group { children USE A }\n",
       "Cycles in VRML/X3D graph: USE clause inside node \"A\" refers to the same node", 0},
      {"#VRML V2.0 utf8\nGroup { } Group { children USE B } DEF B Group { }\n",
       "Incorrect USE clause: node name \"B\" undefined", 1},
      {"#VRML V2.0 utf8\nGroup { } Group { } Transform { translation 1 2 } Group { }\n", "Expected float", 2},
      {"#VRML V2.0 utf8\nGroup { children [ ] foo 1 }\n",
       "Invalid X3D node content (probably unknown or not allowed field, prototype or VRML 1.0-style children) "
       "inside \"Group\": got \"foo\"",
       0},
      {"#VRML V2.0 utf8\nGroup { } Group { children [ Group { ", "Error at line 2", 1},
      {"#VRML V2.0 utf8\nWorldInfo { title \"abc", "Error at line 2", 0},
      {"#VRML V2.0 utf8\nGroup { } IndexedFaceSet { coordIndex [ 1 2 ", "Error at line 2", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Catcher.Warnings.clear();
    NodeOwner<TX3DRootNode> root = LoadClassicText(c.Text);
    EXPECT_EQ(root->FdChildren->Count(), c.Kept);
    EXPECT_EQ(WarningsWith("Error when reading, will skip the rest of X3D file: "), 1) << AllWarnings();
    EXPECT_EQ(WarningsWith(c.Warning), 1) << AllWarnings();
  }
}

// An unresolved USE inside an SFNode value only warns and leaves the value null.
TEST_F(X3DLoadClassic, UnresolvedUseInSFNodeWarns) {
  NodeOwner<TX3DRootNode> root = LoadClassicText("#VRML V2.0 utf8\nShape { geometry USE Nothing } Group { }\n");
  ASSERT_EQ(root->FdChildren->Count(), 2);
  EXPECT_FALSE(dynamic_cast<ostrel::TShapeNode*>(Child(*root, 0))->FdGeometry->Value());
  EXPECT_EQ(WarningsWith("Incorrect USE clause: node name \"Nothing\" undefined"), 1);
}

// A node freed while the file is read leaves the name table: a later USE of its name does
// not reach freed memory.
TEST_F(X3DLoadClassic, FreedDefinedNodeIsNotUsed) {
  NodeOwner<TX3DRootNode> root = LoadClassicText(
      "#VRML V2.0 utf8\nShape { geometry DEF A Box { } geometry Sphere { } } Shape { geometry USE A }\n");
  ASSERT_EQ(root->FdChildren->Count(), 2);
  EXPECT_EQ(dynamic_cast<ostrel::TShapeNode*>(Child(*root, 0))->FdGeometry->Value()->X3DType(), "Sphere");
  EXPECT_FALSE(dynamic_cast<ostrel::TShapeNode*>(Child(*root, 1))->FdGeometry->Value());
  EXPECT_EQ(WarningsWith("Incorrect USE clause: node name \"A\" undefined"), 1);
}

TEST_F(X3DLoadClassic, UnknownNodesAreSkipped) {
  NodeOwner<TX3DRootNode> root =
      LoadClassicText("#VRML V2.0 utf8\nFoo { a 1 b [ 2 { 3 } ] \"}\" } DEF N Bar { } Group { }\n");
  ASSERT_EQ(root->FdChildren->Count(), 3);
  auto* unknown = dynamic_cast<TX3DUnknownNode*>(Child(*root, 0));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->X3DType(), "Foo");
  EXPECT_EQ(unknown->FieldsCount(), 0);
  EXPECT_EQ(WarningsWith("Unknown node of type \"Foo\" (named \"\")"), 1);
  EXPECT_EQ(WarningsWith("Unknown node of type \"Bar\" (named \"N\")"), 1);
  EXPECT_EQ(Child(*root, 2)->X3DType(), "Group");

  Catcher.Warnings.clear();
  NodeOwner<TX3DRootNode> cut = LoadClassicText("#VRML V2.0 utf8\nGroup { } Foo { a [ 1 \n");
  EXPECT_EQ(cut->FdChildren->Count(), 1);
  EXPECT_EQ(WarningsWith("Unexpected end of stream"), 1) << AllWarnings();
}

TEST_F(X3DLoadClassic, VRML1Bodies) {
  NodeOwner<TX3DRootNode> root = LoadClassicText(
      "#VRML V1.0 ascii\nSeparator { Info { string hello } fields [ SFFloat a, SFVec3f b ] "
      "Foo { } isA [ \"x\", \"y\" ] }\n");
  ASSERT_EQ(root->FdChildren->Count(), 1) << AllWarnings();
  TX3DNode* separator = Child(*root, 0);
  ASSERT_EQ(separator->VRML1ChildrenCount(), 2) << AllWarnings();
  TX3DNode* info = separator->VRML1Children(0);
  auto* text = dynamic_cast<TSFString*>(info->Fields(info->IndexOfField("string")));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->Value(), "hello");
  EXPECT_TRUE(dynamic_cast<TX3DUnknownNode*>(separator->VRML1Children(1)));

  NodeOwner<TX3DRootNode> bad = LoadClassicText("#VRML V1.0 ascii\nSeparator { fields [ SFFoo a ] }\n");
  EXPECT_EQ(WarningsWith("Expected field type name (like SFVec2f etc.) but found \"SFFoo\""), 1)
      << AllWarnings();
  // In VRML 2.0 the unquoted string is an error of the string field.
  Catcher.Warnings.clear();
  NodeOwner<TX3DRootNode> v2 = LoadClassicText("#VRML V2.0 utf8\nWorldInfo { title hello }\n");
  EXPECT_EQ(v2->FdChildren->Count(), 0);
  EXPECT_EQ(WarningsWith("Error when reading, will skip the rest"), 1);
}

// A node class that accepts every declaration, as Script does, with its CDATA field.
class TDeclTestNode : public TX3DNode {
  OSTREL_CLASS(TDeclTestNode, TX3DNode)
public:
  static std::string ClassX3DType() { return "DeclTest"; }
  std::string X3DType() const override { return ClassX3DType(); }
  TMFString* FdUrl = nullptr;

protected:
  void CreateNode() override {
    TX3DNode::CreateNode();
    FdUrl = AddField(TMFString::Create(this, true, "url"));
    SetHasInterfaceDeclarations({TX3DAccessType::atInputOnly, TX3DAccessType::atOutputOnly,
                                 TX3DAccessType::atInitializeOnly, TX3DAccessType::atInputOutput});
    SetCDataField(FdUrl);
    SetDefaultContainerField("children");
  }
};

}  // namespace

void EnsureDeclarationTestNode() {
  if (!NodesManager().X3DTypeToClass("DeclTest", {3, 3}))
    NodesManager().RegisterNodeClass(TX3DNodeClass::Of<TDeclTestNode>());
}

namespace {

TEST_F(X3DLoadClassic, InterfaceDeclarationsPerVersion) {
  const auto declared = [](TX3DRootNode& root) -> TX3DInterfaceDeclaration* {
    TX3DNode* node = root.FdChildren->Items(0);
    return node->InterfaceDeclarations()->Count() ? (*node->InterfaceDeclarations())[0] : nullptr;
  };
  NodeOwner<TX3DRootNode> v2 =
      LoadClassicText("#VRML V2.0 utf8\nDeclTest { exposedField SFVec3f translation 1 2 3 eventIn SFBool go }\n");
  NodeOwner<TX3DRootNode> v3 = LoadClassicText(
      "#X3D V3.3 utf8\nPROFILE Full\nDeclTest { inputOutput SFVec3f translation 1 2 3 inputOnly SFBool go }\n");
  for (TX3DRootNode* root : {v2.get(), v3.get()}) {
    TX3DInterfaceDeclaration* d = declared(*root);
    ASSERT_TRUE(d && d->Field());
    EXPECT_EQ(d->AccessType(), TX3DAccessType::atInputOutput);
    auto* field = dynamic_cast<TSFVec3f*>(d->Field());
    ASSERT_TRUE(field);
    EXPECT_EQ(field->Value()[0], 1);
    EXPECT_EQ(field->Value()[2], 3);
    TX3DNode* node = root->FdChildren->Items(0);
    EXPECT_EQ(node->IndexOfField("translation"), 1);  // after url, among the node's fields
    EXPECT_TRUE(node->AnyEvent("go"));
  }
  // Saving: the access names of the writer's version and encoding.
  EXPECT_NE(NodeText(*v3->FdChildren->Items(0), TX3DFileEncoding::feClassic, {2, 0}).find("exposedField SFVec3f translation 1 2 3"),
            std::string::npos);
  EXPECT_NE(NodeText(*v2->FdChildren->Items(0), TX3DFileEncoding::feClassic, {3, 3}).find("inputOutput SFVec3f translation 1 2 3"),
            std::string::npos);
  EXPECT_NE(NodeText(*v2->FdChildren->Items(0), TX3DFileEncoding::feXml, {3, 3})
                .find("<field accessType=\"inputOutput\" type=\"SFVec3f\" name=\"translation\" value=\"1 2 3\" />"),
            std::string::npos);
  EXPECT_NE(NodeText(*v2->FdChildren->Items(0), TX3DFileEncoding::feXml, {3, 3})
                .find("<field accessType=\"inputOnly\" type=\"SFBool\" name=\"go\" />"),
            std::string::npos);

  struct TBad {
    const char* Text;
    const char* Message;
  } bad[] = {
      {"#X3D V3.3 utf8\nPROFILE Full\nDeclTest { exposedField SFVec3f t 1 2 3 }\n",
       "Invalid X3D node content"},  // not a keyword of X3D: a name that is no field
      {"#VRML V2.0 utf8\nDeclTest { field SFNoSuchType x }\n",
       "Expected field type name (like SFVec2f etc.) but found \"SFNoSuchType\""},
  };
  for (const TBad& b : bad) {
    Catcher.Warnings.clear();
    NodeOwner<TX3DRootNode> root = LoadClassicText(b.Text);
    EXPECT_EQ(WarningsWith(b.Message), 1) << AllWarnings();
  }
  // A declaration given by IS is saved without a value.
  NodeOwner<TX3DRootNode> is = LoadClassicText("#VRML V2.0 utf8\nDeclTest { field SFFloat x IS y }\n");
  const std::string saved = NodeText(*is->FdChildren->Items(0), TX3DFileEncoding::feClassic, {2, 0});
  EXPECT_NE(saved.find("field SFFloat x IS y"), std::string::npos) << saved;
  const std::string savedXml = NodeText(*is->FdChildren->Items(0), TX3DFileEncoding::feXml, {3, 3});
  EXPECT_NE(savedXml.find("<field accessType=\"initializeOnly\" type=\"SFFloat\" name=\"x\" />"), std::string::npos)
      << savedXml;
}

// Nesting deeper than the limit is an error at its line, not a stack overflow; up to the
// limit it reads.
TEST_F(X3DLoadClassic, NestingDepthLimit) {
  const auto nested = [](int depth) {
    std::string text = "#VRML V2.0 utf8\n";
    for (int i = 0; i < depth; ++i) text += "Group { children [\n";
    for (int i = 0; i < depth; ++i) text += "] }\n";
    return text;
  };
  NodeOwner<TX3DRootNode> ok = LoadClassicText(nested(ContentLimits().ParseNestingDepth));
  EXPECT_EQ(ok->FdChildren->Count(), 1);
  EXPECT_EQ(WarningsWith("Error"), 0);
  NodeOwner<TX3DRootNode> deep = LoadClassicText(nested(100000));
  EXPECT_EQ(deep->FdChildren->Count(), 0);
  EXPECT_EQ(WarningsWith("nesting too deep (more than 2000 node levels)"), 1) << AllWarnings();
  EXPECT_EQ(WarningsWith("Error at line 2002"), 1) << AllWarnings();
}

TEST_F(X3DLoadClassic, GzipAndHeaderErrors) {
  const unsigned char gz[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0};
  EXPECT_THROW(LoadClassicText(std::string_view(reinterpret_cast<const char*>(gz), sizeof(gz))), EGzipCompressed);
  EXPECT_THROW(LoadClassicText("#VRML V2.0"), EX3DLexerError);
  EXPECT_THROW(LoadClassicText(""), EX3DLexerError);
  // An error of a header statement raises.
  EXPECT_THROW(LoadClassicText("#X3D V3.3 utf8\nPROFILE Full\nCOMPONENT Geo 1\n"), EX3DParserError);
  // Invalid UTF-8 passes through unchanged.
  NodeOwner<TX3DRootNode> root = LoadClassicText("#VRML V2.0 utf8\nWorldInfo { title \"a\xff\xfe" "b\" }\n");
  auto* title = dynamic_cast<TSFString*>(Child(*root, 0)->Fields(Child(*root, 0)->IndexOfField("title")));
  ASSERT_TRUE(title);
  EXPECT_EQ(title->Value(), "a\xff\xfe" "b");
}

// `count` named Transforms around one shared Shape: several chunks of node memory.
std::string ManyTransformsText(int count) {
  std::string text = "#X3D V3.3 utf8\nPROFILE Interchange\n"
                     "DEF S Shape { geometry Box { } appearance Appearance { material Material { } } }\n";
  for (int i = 0; i < count; ++i)
    text += "DEF T" + std::to_string(i) + " Transform { translation " + std::to_string(i) +
            " 0 0 children [ USE S ] }\n";
  return text;
}

// A file's nodes share chunks of node memory, which live while any node in them does: the
// graph freed first, then its nodes one by one in any order, a node edited in after the read,
// the last node kept alone after all the others and still used.
TEST_F(X3DLoadClassic, NodeMemoryLivesWhileItsNodesDo) {
  const int64_t before = X3DNodeMemoryChunksCount();
  const std::string text = ManyTransformsText(3000);
  {
    NodeOwner<ostrel::TTransformNode> alone = TX3DNode::Create<ostrel::TTransformNode>("A");
    EXPECT_EQ(X3DNodeMemoryChunksCount(), before);  // made outside a read: the heap
  }
  NodeOwner<TX3DRootNode> root = LoadClassicText(text);
  ASSERT_EQ(root->FdChildren->Count(), 3001);
  EXPECT_GT(X3DNodeMemoryChunksCount(), before + 3);
  std::vector<NodeOwner<TX3DNode>> nodes;
  for (int64_t i = 1; i < root->FdChildren->Count(); ++i) nodes.emplace_back(root->FdChildren->Items(i));
  auto* edited = dynamic_cast<ostrel::TTransformNode*>(nodes[5].get());
  ASSERT_TRUE(edited);
  edited->FdChildren->Add(TX3DNode::Create<ostrel::TGroupNode>("Later").get());
  root = nullptr;

  std::shuffle(nodes.begin(), nodes.end(), std::mt19937(7));
  while (nodes.size() > 1) {
    auto* transform = dynamic_cast<ostrel::TTransformNode*>(nodes.back().get());
    ASSERT_TRUE(transform);
    EXPECT_EQ("T" + std::to_string(static_cast<int>(transform->FdTranslation->Value()[0])), transform->Name());
    EXPECT_EQ(transform->FdChildren->Items(0)->Name(), "S");
    nodes.pop_back();
  }
  EXPECT_GT(X3DNodeMemoryChunksCount(), before);
  auto* last = dynamic_cast<ostrel::TTransformNode*>(nodes[0].get());
  ASSERT_TRUE(last);
  last->FdTranslation->SetValue({-1, 2, 3});
  const std::string saved = NodeText(*last, TX3DFileEncoding::feClassic);
  EXPECT_NE(saved.find("translation -1 2 3"), std::string::npos) << saved;
  EXPECT_NE(saved.find("DEF S Shape"), std::string::npos) << saved;
  nodes.clear();
  EXPECT_EQ(X3DNodeMemoryChunksCount(), before);
}

// Reading the same files again and again takes no more memory than once: each graph's
// chunks go when it goes, in both encodings, also for a graph read on another thread and
// freed on this one.
TEST_F(X3DLoadClassic, NodeMemoryGoesWithEachGraph) {
  const int64_t before = X3DNodeMemoryChunksCount();
  const std::string classic = ManyTransformsText(1000);
  std::string xml;
  int64_t chunks = -1;
  for (int i = 0; i < 12; ++i) {
    NodeOwner<TX3DRootNode> root = i % 2 ? LoadXmlText(xml) : LoadClassicText(classic);
    ASSERT_EQ(root->FdChildren->Count(), 1001);
    if (xml.empty()) xml = SaveText(*root, TX3DFileEncoding::feXml);
    const int64_t now = X3DNodeMemoryChunksCount() - before;
    EXPECT_GT(now, 0);
    if (i < 2) chunks = std::max(chunks, now);
    else EXPECT_LE(now, chunks);
    root = nullptr;
    ASSERT_EQ(X3DNodeMemoryChunksCount(), before);
  }
  NodeOwner<TX3DRootNode> fromThread;
  std::thread([&] { fromThread = LoadClassicText(classic); }).join();
  ASSERT_EQ(fromThread->FdChildren->Count(), 1001);
  EXPECT_GT(X3DNodeMemoryChunksCount(), before);
  fromThread = nullptr;
  EXPECT_EQ(X3DNodeMemoryChunksCount(), before);
}

}  // namespace
}  // namespace ostrel::x3d_tests
