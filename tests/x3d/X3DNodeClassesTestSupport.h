// Helpers of the tests of the node classes' behaviour: a fixture with the node modules started
// (the registry filled, the VRML 1.0 state classes known), and the message of a raised error.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x3d/X3DNodes.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel::x3d_tests {

class TNodeClassesTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeX3DNodes();
    InitializeX3DNodeClasses();
  }
  void TearDown() override {
    FinalizeX3DNodeClasses();
    FinalizeX3DNodes();
  }
};

// The children that `node` enumerates as active, in order.
inline std::vector<TX3DNode*> ActiveChildren(TX3DNode& node) {
  std::vector<TX3DNode*> met;
  node.DirectEnumerateActive(TEnumerateChildrenFunction::Make([&](TX3DNode*, TX3DNode* child) -> void* {
    met.push_back(child);
    return nullptr;
  }));
  return met;
}

// The message of the exception of class E that `action` raises ("no error" when none).
template <class E = Exception, class F>
std::string ErrorMessageOf(F action) {
  try {
    action();
  } catch (const E& e) {
    return e.Message();
  }
  return "no error";
}

}  // namespace ostrel::x3d_tests
