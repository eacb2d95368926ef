// Helpers of the tests of the node classes' behaviour: a fixture with the node modules started
// (the registry filled, the VRML 1.0 state classes known), and the message of a raised error.
#pragma once

#include <gtest/gtest.h>

#include <memory>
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

// The node classes' fixture with a traverse state as a traversal starts with.
class TGeometryNodeTest : public TNodeClassesTest {
protected:
  void SetUp() override {
    TNodeClassesTest::SetUp();
    FState = std::make_unique<TX3DGraphTraverseState>();
  }
  void TearDown() override {
    FState.reset();
    TNodeClassesTest::TearDown();
  }
  TX3DGraphTraverseState& State() const { return *FState; }
  std::unique_ptr<TX3DGraphTraverseState> FState;
};

// The children DirectEnumerateActive meets, in order.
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

// Each component of `actual` within `tolerance` of `expected`'s.
inline void ExpectVector(const TVector3& actual, const TVector3& expected, float tolerance = 1e-5f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual.Data[i], expected.Data[i], tolerance) << "component " << i;
}
inline void ExpectVector(const TVector4& actual, const TVector4& expected, float tolerance = 1e-5f) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual.Data[i], expected.Data[i], tolerance) << "component " << i;
}

// The first node of class T named `name` below `root` (inactive parts too); null when none.
template <class T>
T* FindNamed(TX3DNode* root, const char* name) {
  return dynamic_cast<T*>(root->TryFindNodeByName(T::StaticClass(), name, false));
}

}  // namespace ostrel::x3d_tests
