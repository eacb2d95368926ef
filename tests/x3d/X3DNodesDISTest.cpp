// The DIS nodes: read, kept, routed and written; no networking.
#include <gtest/gtest.h>

#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesDIS = xt::TNodeClassesTest;

// Serves as the one check for both encodings of the scene in the test below, so it looks nodes up
// by their DEF names and relies on both texts using the same ones.
void CheckDIS(TX3DRootNode& root) {
  auto* manager = xt::FindNamed<TDISEntityManagerNode>(&root, "M");
  auto* mapping = xt::FindNamed<TDISEntityTypeMappingNode>(&root, "Map");
  auto* espdu = xt::FindNamed<TEspduTransformNode>(&root, "E");
  // A failed assertion returns from this function, so the pointers below are not dereferenced when
  // a node is absent or of another class.
  ASSERT_TRUE(manager && mapping && espdu);
  // Neither text gives an address, so this is the field's default; the port and the values below
  // are written in the scene.
  EXPECT_EQ(manager->FdAddress->Value(), "localhost");
  EXPECT_EQ(manager->FdPort->Value(), 3000);
  EXPECT_EQ(mapping->FdUrl->Items().Count(), 1);
  EXPECT_EQ(mapping->FdKind->Value(), 2);
  // The url has to be reachable through the general url interface too, not only through the node's
  // own field.
  EXPECT_NE(mapping->Functionality<TUrlFunctionality>(), nullptr);
  EXPECT_EQ(espdu->FdMarking->Value(), "tank");
  EXPECT_EQ(espdu->FdChildren->Count(), 1);
  EXPECT_EQ(root.RoutesCount(), 1);
  // R sets no field, so only its presence and class can be checked.
  ASSERT_NE(xt::FindNamed<TReceiverPduNode>(&root, "R"), nullptr);
  EXPECT_EQ(xt::FindNamed<TSignalPduNode>(&root, "S")->FdSiteID->Value(), 4);
  EXPECT_EQ(xt::FindNamed<TTransmitterPduNode>(&root, "X")->FdPower->Value(), 2.5f);
}

}  // namespace

// The two texts have to describe the same scene. The classic one names the mapping field directly,
// while the XML one needs containerField="mapping" to put the child node there.
TEST_F(X3DNodesDIS, NodesAreKeptRoutedAndWritten) {
  xt::ExpectSceneInBothEncodings({"DIS",
                                  R"(#X3D V3.3 utf8
PROFILE Full
DEF M DISEntityManager { port 3000 mapping DEF Map DISEntityTypeMapping { url "tank.x3d" kind 2 } }
DEF E EspduTransform { marking "tank" children Shape { geometry Box { } } }
DEF R ReceiverPdu { }
DEF S SignalPdu { siteID 4 }
DEF X TransmitterPdu { power 2.5 }
ROUTE E.translation_changed TO X.set_antennaLocation
)",
                                  R"(<?xml version="1.0" encoding="UTF-8"?>
<X3D version="3.3" profile="Full"><Scene>
<DISEntityManager DEF="M" port="3000"><DISEntityTypeMapping DEF="Map" containerField="mapping" url='"tank.x3d"' kind="2"/></DISEntityManager>
<EspduTransform DEF="E" marking="tank"><Shape><Box/></Shape></EspduTransform>
<ReceiverPdu DEF="R"/>
<SignalPdu DEF="S" siteID="4"/>
<TransmitterPdu DEF="X" power="2.5"/>
<ROUTE fromNode="E" fromField="translation_changed" toNode="X" toField="set_antennaLocation"/>
</Scene></X3D>
)",
                                  &CheckDIS});
}
