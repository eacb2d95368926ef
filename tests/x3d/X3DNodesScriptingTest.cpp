// The Script node as the readers and writers see it: the fields and events it declares in its
// body (every access type, with values and without), its XML text content as its url, routes
// to and from what it declares, and IS clauses of a prototype body's Script; all in both
// encodings, written back and read again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesScripting = xt::TNodeClassesTest;

// The access types of the node's declarations, in order (none when it takes none).
std::vector<TX3DAccessType> AccessTypes(const TX3DNode& node) {
  // A node that takes no declarations gives a null list, which ends as an empty result just as an
  // empty list does.
  std::vector<TX3DAccessType> result;
  if (const TX3DInterfaceDeclarationList* declarations = node.InterfaceDeclarations())
    for (const TX3DInterfaceDeclaration* declaration : *declarations) result.push_back(declaration->AccessType());
  return result;
}

// Searching for TX3DNode itself admits a node of any class. Where the class is part of what is
// tested, the caller uses dynamic_cast; elsewhere the scene text fixes it.
TX3DNode* Named(TX3DRootNode& root, const char* name) {
  return root.TryFindNodeByName(TX3DNode::StaticClass(), name, false);
}

// The url as it must be after reading. The classic text writes the inner quotes as \" and the
// reader removes the backslashes; the XML text holds them bare, along with & and <y>, which CDATA
// allows. Both texts break the line after the closing brace, so the final newline belongs to the
// value.
const char* const ScriptText =
    "ecmascript:\nfunction set_x(v) {\n  pos = new SFVec3f(v, 0, 0); // \"x\" & <y>\n}\n";

// Each entry holds a title, the classic text, the XML text and a check on the root that was read.
// One check serves both encodings, so a change to one text needs the same change in the other. An
// ASSERT inside a check leaves only that lambda, not the test that runs the table.
const xt::TSceneInBothEncodings Scenes[] = {
    {"every access type, the script as CDATA (XML: a field declared without a value)",
     R"(#X3D V3.3 utf8
PROFILE Immersive
DEF Tr Transform { }
DEF S Script {
  url "ecmascript:
function set_x(v) {
  pos = new SFVec3f(v, 0, 0); // \"x\" & <y>
}
"
  directOutput TRUE
  inputOnly SFTime set_x
  outputOnly SFVec3f pos
  initializeOnly SFInt32 count 3
  inputOutput MFString names [ "a" "b c" ]
  initializeOnly SFNode target USE Tr
  initializeOnly SFFloat noValue 0
}
)",
     R"(<?xml version="1.0" encoding="UTF-8"?>
<X3D profile="Immersive" version="3.3"><Scene>
<Transform DEF="Tr"/>
<Script DEF="S" directOutput="true">
  <field accessType="inputOnly" type="SFTime" name="set_x"/>
  <field accessType="outputOnly" type="SFVec3f" name="pos"/>
  <field accessType="initializeOnly" type="SFInt32" name="count" value="3"/>
  <field accessType="inputOutput" type="MFString" name="names" value='"a" "b c"'/>
  <field accessType="initializeOnly" type="SFNode" name="target"><Transform USE="Tr"/></field>
  <field accessType="initializeOnly" type="SFFloat" name="noValue"/>
<![CDATA[ecmascript:
function set_x(v) {
  pos = new SFVec3f(v, 0, 0); // "x" & <y>
}
]]></Script>
</Scene></X3D>
)",
     [](TX3DRootNode& root) {
       // dynamic_cast passes a null pointer through, so the assertion below catches both a missing
       // node and one of another class.
       auto* script = dynamic_cast<TScriptNode*>(Named(root, "S"));
       ASSERT_TRUE(script);
       // Six entries in the order of the file: set_x, pos, count, names, target, noValue. `url`
       // and `directOutput` are the Script's own fields and do not appear among the declarations.
       EXPECT_EQ(AccessTypes(*script),
                 (std::vector<TX3DAccessType>{TX3DAccessType::atInputOnly, TX3DAccessType::atOutputOnly,
                                              TX3DAccessType::atInitializeOnly, TX3DAccessType::atInputOutput,
                                              TX3DAccessType::atInitializeOnly, TX3DAccessType::atInitializeOnly}));
       // The XML Script has no url attribute: its text content alone must become one url item, the
       // same as the single string of the classic text.
       ASSERT_EQ(script->FdUrl->Count(), 1);
       EXPECT_EQ(script->FdUrl->Items()[0], ScriptText);
       auto* setX = dynamic_cast<TX3DEvent*>(script->FieldOrEvent("set_x"));
       ASSERT_TRUE(setX);
       EXPECT_TRUE(setX->InEvent());
       EXPECT_EQ(static_cast<TSFInt32*>(script->FieldOrEvent("count"))->Value(), 3);
       // The space inside the quotes must not split the item: "a" and "b c" are two strings, not
       // three. Being declared inputOutput makes the field an exposed one.
       const auto* names = static_cast<TMFString*>(script->FieldOrEvent("names"));
       EXPECT_EQ(names->Count(), 2);
       EXPECT_EQ(names->Items()[1], "b c");
       EXPECT_TRUE(names->Exposed());
       // USE must give the very node defined earlier, so the pointers are compared, not the
       // contents.
       EXPECT_EQ(static_cast<TSFNode*>(script->FieldOrEvent("target"))->Value(), Named(root, "Tr"));
       // The XML declaration has no value and must end as 0, which the classic text states
       // outright.
       EXPECT_EQ(static_cast<TSFFloat*>(script->FieldOrEvent("noValue"))->Value(), 0);
     }},
    {"routes to and from declared fields and events",
     R"(#X3D V3.3 utf8
PROFILE Immersive
DEF T TimeSensor { loop TRUE }
DEF Tr Transform { }
DEF S Script {
  inputOnly SFTime set_x
  outputOnly SFVec3f pos
  inputOutput SFFloat speed 1
}
ROUTE T.cycleTime TO S.set_x
ROUTE S.pos TO Tr.set_translation
ROUTE S.speed_changed TO S.set_speed
)",
     R"(<X3D profile="Immersive" version="3.3"><Scene>
<TimeSensor DEF="T" loop="true"/>
<Transform DEF="Tr"/>
<Script DEF="S">
  <field accessType="inputOnly" type="SFTime" name="set_x"/>
  <field accessType="outputOnly" type="SFVec3f" name="pos"/>
  <field accessType="inputOutput" type="SFFloat" name="speed" value="1"/>
</Script>
<ROUTE fromNode="T" fromField="cycleTime" toNode="S" toField="set_x"/>
<ROUTE fromNode="S" fromField="pos" toNode="Tr" toField="set_translation"/>
<ROUTE fromNode="S" fromField="speed_changed" toNode="S" toField="set_speed"/>
</Scene></X3D>
)",
     [](TX3DRootNode& root) {
       TX3DNode* script = Named(root, "S");
       ASSERT_TRUE(script);
       // The routes are indexed in the order of the file, so the count is asserted before the
       // first is looked at.
       ASSERT_EQ(root.RoutesCount(), 3);
       EXPECT_EQ(root.Routes(0)->DestinationEvent(), script->FieldOrEvent("set_x"));
       EXPECT_EQ(root.Routes(1)->SourceEvent(), script->FieldOrEvent("pos"));
       // The Script declares `speed` only; `speed_changed` is the output event that comes with an
       // inputOutput field. It is looked up with AnyEvent, while `set_x` and `pos` are declared
       // under their own names.
       EXPECT_EQ(root.Routes(2)->SourceEvent(), script->AnyEvent("speed_changed"));
       // What the script sends reaches the Transform.
       auto* transform = static_cast<TTransformNode*>(Named(root, "Tr"));
       // The test sends from the output event itself, so the check depends on the route alone and
       // not on running the script.
       static_cast<TSFVec3fEvent*>(script->AnyEvent("pos"))->Send(TVector3{1, 2, 3}, TX3DTime{5, 0});
       EXPECT_TRUE(TVector3::PerfectlyEquals(transform->FdTranslation->Value(), {1, 2, 3}));
     }},
    {"a prototype body's Script tied to the interface by IS (XML: IS before the fields)",
     R"(#X3D V3.3 utf8
PROFILE Immersive
PROTO Mover [
  inputOutput SFFloat speed 1
  inputOnly SFTime tick
  outputOnly SFVec3f moved
  initializeOnly SFInt32 count 2
]
{
  DEF S Script {
    inputOutput SFFloat speed IS speed
    inputOnly SFTime tick IS tick
    outputOnly SFVec3f moved IS moved
    initializeOnly SFInt32 count IS count
    initializeOnly SFBool local TRUE
  }
}
DEF T TimeSensor { }
DEF M Mover {
  speed 3
}
DEF Tr Transform { }
ROUTE T.cycleTime TO M.tick
ROUTE M.moved TO Tr.set_translation
)",
     R"(<X3D profile="Immersive" version="3.3"><Scene>
<ProtoDeclare name="Mover">
  <ProtoInterface>
    <field accessType="inputOutput" type="SFFloat" name="speed" value="1"/>
    <field accessType="inputOnly" type="SFTime" name="tick"/>
    <field accessType="outputOnly" type="SFVec3f" name="moved"/>
    <field accessType="initializeOnly" type="SFInt32" name="count" value="2"/>
  </ProtoInterface>
  <ProtoBody>
    <Script DEF="S">
      <IS>
        <connect nodeField="speed" protoField="speed"/>
        <connect nodeField="tick" protoField="tick"/>
        <connect nodeField="moved" protoField="moved"/>
        <connect nodeField="count" protoField="count"/>
      </IS>
      <field accessType="inputOutput" type="SFFloat" name="speed"/>
      <field accessType="inputOnly" type="SFTime" name="tick"/>
      <field accessType="outputOnly" type="SFVec3f" name="moved"/>
      <field accessType="initializeOnly" type="SFInt32" name="count"/>
      <field accessType="initializeOnly" type="SFBool" name="local" value="true"/>
    </Script>
  </ProtoBody>
</ProtoDeclare>
<TimeSensor DEF="T"/>
<ProtoInstance name="Mover" DEF="M"><fieldValue name="speed" value="3"/></ProtoInstance>
<Transform DEF="Tr"/>
<ROUTE fromNode="T" fromField="cycleTime" toNode="M" toField="tick"/>
<ROUTE fromNode="M" fromField="moved" toNode="Tr" toField="set_translation"/>
</Scene></X3D>
)",
     [](TX3DRootNode& root) {
       // The expansion: the body's Script, named as the instance.
       auto* script = dynamic_cast<TScriptNode*>(root.FdChildren->Items(1));
       // The prototype declaration adds no child: T is child 0, what M expands to is child 1 and
       // Tr is child 2.
       ASSERT_TRUE(script);
       // The body calls this node S; the expansion must carry the name of the instance, by which
       // the rest of the file refers to it.
       EXPECT_EQ(script->Name(), "M");
       TX3DPrototypeNode* instance = script->PrototypeInstanceSourceNode();
       ASSERT_TRUE(instance);
       auto* speed = static_cast<TSFFloat*>(script->FieldOrEvent("speed"));
       // The instance gives speed 3, which wins over the interface's default 1 and reaches the
       // Script through IS. `count` is not set by the instance, so the default 2 comes through,
       // while `local` has no IS and keeps the value written in the body.
       EXPECT_EQ(speed->Value(), 3);
       EXPECT_TRUE(speed->ValueFromIsClause());
       EXPECT_EQ(static_cast<TSFInt32*>(script->FieldOrEvent("count"))->Value(), 2);
       EXPECT_TRUE(static_cast<TSFBool*>(script->FieldOrEvent("local"))->Value());
       // Routes to the instance end at its interface; the interface feeds the Script.
       ASSERT_EQ(root.RoutesCount(), 2);
       // The file says M, which is also the name of the expanded Script, yet the ending must be
       // the instance node, since the interface events belong to it.
       EXPECT_EQ(root.Routes(0)->DestinationNode(), instance);
       EXPECT_EQ(root.Routes(0)->DestinationEvent(), instance->FieldOrEvent("tick"));
       // The event enters at the interface's `set_speed` and must change the Script's own field
       // from 3 to 7, so IS carries later events as well as the starting value.
       static_cast<TSFFloatEvent*>(instance->AnyEvent("set_speed"))->Send(7.0f, TX3DTime{9, 0});
       EXPECT_EQ(speed->Value(), 7);
       // What the Script sends leaves through the instance.
       auto* transform = static_cast<TTransformNode*>(Named(root, "Tr"));
       // The opposite direction in two steps: from the Script's `moved` to the instance's `moved`
       // by IS, then by the route to the Transform.
       static_cast<TSFVec3fEvent*>(script->AnyEvent("moved"))->Send(TVector3{4, 5, 6}, TX3DTime{9, 1});
       EXPECT_TRUE(TVector3::PerfectlyEquals(transform->FdTranslation->Value(), {4, 5, 6}));
     }},
};

TEST_F(X3DNodesScripting, DeclarationsReadAndWrittenInBothEncodings) {
  // The helper takes an entry whole, so a new scene needs only a new entry in the table.
  for (const xt::TSceneInBothEncodings& scene : Scenes) xt::ExpectSceneInBothEncodings(scene);
}

TEST_F(X3DNodesScripting, VRML97KeywordsAndWrongOnes) {
  // A VRML 97 Script declares with the VRML 97 keywords; the rest of the file is read.
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#VRML V2.0 utf8
DEF S Script {
  eventIn SFTime set_x
  eventOut SFFloat out
  field SFInt32 count 3
  exposedField SFVec3f v 1 2 3
  url "javascript: function set_x(v) { }"
}
DEF After Group { }
)");
  // The second child is the Group after the Script, which shows that reading went on properly past
  // the declarations.
  ASSERT_EQ(root->FdChildren->Count(), 2);
  // The older keywords end as the same access types: eventIn as inputOnly, eventOut as outputOnly,
  // field as initializeOnly and exposedField as inputOutput.
  EXPECT_EQ(AccessTypes(*root->FdChildren->Items(0)),
            (std::vector<TX3DAccessType>{TX3DAccessType::atInputOnly, TX3DAccessType::atOutputOnly,
                                         TX3DAccessType::atInitializeOnly, TX3DAccessType::atInputOutput}));
  // The version passed here decides the keywords written: at 2.0 the declarations must come out as
  // exposedField and eventOut again. The searched lines include the leading tab and the line end,
  // so nothing may follow the value.
  const std::string vrml = xt::NodeText(*root->FdChildren->Items(0), TX3DFileEncoding::feClassic, {2, 0});
  EXPECT_NE(vrml.find("\texposedField SFVec3f v 1 2 3\r\n"), std::string::npos) << vrml;
  EXPECT_NE(vrml.find("\teventOut SFFloat out\r\n"), std::string::npos) << vrml;

  // An X3D file must use the X3D keywords; an XML <field> its X3D access names.
  xt::TWarningCatcher warnings;
  // The header makes this an X3D file, so `eventIn` is refused with a warning and no exception,
  // and the reader still returns a root.
  NodeOwner<TX3DRootNode> wrong = xt::LoadClassicText("#X3D V3.3 utf8\nPROFILE Immersive\nScript { eventIn SFTime t }\n");
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_NE(warnings.Warnings[0].Message.find("inside \"Script\": got \"eventIn\""), std::string::npos)
      << warnings.Warnings[0].Message;
  // The same catcher goes on listening, so without clearing it the count below would include the
  // warning of the classic file.
  warnings.Warnings.clear();
  NodeOwner<TX3DRootNode> xml = xt::LoadXmlText(
      R"(<X3D profile="Immersive" version="3.3"><Scene><Script DEF="S">
<field accessType="exposedField" type="SFFloat" name="a"/>
<field accessType="inputOnly" type="SFFloat" name="b"/>
</Script></Scene></X3D>)");
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Message, "Access type \"exposedField\" unknown");
  // Only the field with the unknown access type is dropped; `b`, which follows it, is still
  // declared.
  EXPECT_EQ(AccessTypes(*xml->FdChildren->Items(0)), std::vector<TX3DAccessType>{TX3DAccessType::atInputOnly});
}

}  // namespace
