// IMPORT and EXPORT statements: saving in both encodings (the alias only when it differs,
// names encoded) and copying.
#include <gtest/gtest.h>

#include "X3DTestSupport.h"
#include "x3d/X3DNodes.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

// Each statement object is saved twice, once per encoding, and the whole output is compared, so
// spacing and the closing CR LF count too.
TEST(X3DImportExport, Saving) {
  struct TCase {
    std::unique_ptr<TX3DFileItem> Statement;
    std::string Classic, Xml;
  };
  // Every row passes an alias, so "no alias" means one equal to the name: I, A, A ends at I.A,
  // while I, A, B adds AS B. In the last row the space in "a b", character 32, is written as $32$
  // behind a prefix, alike in both encodings.
  TCase cases[] = {
      {std::make_unique<TX3DImport>("I", "A", "A"), "IMPORT I.A\r\n", "<IMPORT inlineDEF=\"I\" importedDEF=\"A\" />\r\n"},
      {std::make_unique<TX3DImport>("I", "A", "B"), "IMPORT I.A AS B\r\n",
       "<IMPORT inlineDEF=\"I\" importedDEF=\"A\" AS=\"B\" />\r\n"},
      {std::make_unique<TX3DExport>("A", "A"), "EXPORT A\r\n", "<EXPORT localDEF=\"A\" />\r\n"},
      {std::make_unique<TX3DExport>("A", "Other"), "EXPORT A AS Other\r\n",
       "<EXPORT localDEF=\"A\" AS=\"Other\" />\r\n"},
      {std::make_unique<TX3DExport>("a b", "a b"), "EXPORT OstrelEncoded_a$32$b\r\n",
       "<EXPORT localDEF=\"OstrelEncoded_a$32$b\" />\r\n"},
  };
  // Taken by reference, as the unique_ptr in TCase cannot be copied.
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Classic);
    xt::TWrittenText classic(TX3DFileEncoding::feClassic, {3, 3});
    c.Statement->SaveToStream(classic.Writer);
    EXPECT_EQ(classic.Text(), c.Classic);
    xt::TWrittenText xml(TX3DFileEncoding::feXml, {3, 3});
    c.Statement->SaveToStream(xml.Writer);
    EXPECT_EQ(xml.Text(), c.Xml);
  }
}

TEST(X3DImportExport, DeepCopyKeepsTheNames) {
  auto root = TX3DNode::Create<TX3DNode>();
  root->AddImport(std::make_unique<TX3DImport>("I", "A", "B"));
  root->AddExport(std::make_unique<TX3DExport>("C", "D"));
  NodeOwner<TX3DNode> copy = root->DeepCopy();
  ASSERT_EQ(copy->ImportsCount(), 1);
  ASSERT_EQ(copy->ExportsCount(), 1);
  // The copy must hold a statement object of its own, since AddImport takes each one over as a
  // unique_ptr.
  EXPECT_NE(copy->Imports(0), root->Imports(0));
  EXPECT_EQ(copy->Imports(0)->ImportedNodeAlias, "B");
  EXPECT_EQ(copy->Imports(0)->InlineNodeName, "I");
  EXPECT_EQ(copy->Exports(0)->ExportedNodeName, "C");
  EXPECT_EQ(copy->Exports(0)->ExportedNodeAlias, "D");
}
