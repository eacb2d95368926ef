// The classic-encoding reader, node bodies, name scopes, unknown nodes and interface
// declarations.
#include <gtest/gtest.h>

#include "X3DLoadTestSupport.h"

namespace ostrel::x3d_tests {
namespace {

class X3DLoadClassic : public ::testing::Test {
protected:
  void SetUp() override { EnsureNodeClasses(); }
};

TEST_F(X3DLoadClassic, Smoke) {
  NodeOwner<TX3DRootNode> root = LoadClassicText(
      "#X3D V3.3 utf8\nPROFILE Interchange\nDEF T Transform { translation 1 2 3 children [ Shape { geometry DEF B Box { size 2 2 2 } } Shape { geometry USE B } ] }\n");
  ASSERT_EQ(root->FdChildren->Count(), 1);
  std::cout << SaveText(*root, TX3DFileEncoding::feClassic) << SaveText(*root, TX3DFileEncoding::feXml);
}

}  // namespace
}  // namespace ostrel::x3d_tests
