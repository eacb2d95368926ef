// PROTO, EXTERNPROTO, ROUTE, IMPORT and EXPORT read from small files in both encodings and
// written back; bad files get their warnings or errors, never a hang. The sourcebook scenes
// with prototypes and routes (when present), Scripts among them, expand with no unresolved IS
// or route warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "../../base/OstrelFifoWatchdog.h"
#include "../X3DLoadTestSupport.h"
#include "base/OstrelContentLimits.h"
#include "files/OstrelHttpDownload.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DNodesCache.h"
#include "x3d/X3DNodesPrototypes.h"

namespace ostrel::x3d_tests {
namespace {

// Shared base of the statement tests. GoogleTest builds a new fixture object for each test, so a
// test starts with its own Dir, and names such as "a.wrl" or "lib.wrl" can be used again by
// another test. Files go in through Write and are read through Load by URL, which lets relative
// references between them resolve. The content limits are global, so a test may lower one freely
// and leave the reset to TearDown.
class X3DStatements : public ::testing::Test {
protected:
  void SetUp() override { InitializeX3DNodes(); }
  // Needed after a failed ASSERT too: a limit left at 5 inline levels or 5000 expanded nodes would
  // make later tests in the same process refuse content that is fine.
  void TearDown() override {
    ResetContentLimits();
    ResetX3DNodeGlobals();
  }
  // Writes `text` as `name` in the temporary directory; returns its URL.
  std::string Write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before the URL is handed out. Binary mode keeps the line ends exactly as given. The name is
    // appended directly, which relies on Dir.Name ending in a separator.
    std::ofstream(Dir.Name + name, std::ios::binary) << text;
    return FileNameToUrl(Dir.Name + name);
  }
  // Reads by URL, unlike LoadClassicText and LoadXmlText, which parse a string and know a base URL
  // only when one is passed.
  NodeOwner<TX3DRootNode> Load(const std::string& name) { return LoadModelFromUrl(FileNameToUrl(Dir.Name + name)); }
  TTempDir Dir;
};

// The warnings that contain `text`.
int CountWarnings(const TWarningCatcher& catcher, const std::string& text) {
  // Counts messages, not occurrences: the comparison adds 0 or 1 for each warning, so a message
  // holding the text twice still counts once. The search is case-sensitive, which is why "IS" does
  // not match an ordinary "is".
  int n = 0;
  for (const TWarning& w : catcher.Warnings) n += w.Message.find(text) != std::string::npos;
  return n;
}

// Gives null when the child has another type, so a wrong expansion shows up as a failed check on
// the pointer. The index must be within the children. An expanded prototype instance stands in
// this list as the first node of its body, so a "P { }" is fetched as a TSphereNode.
template <class T>
T* Child(TX3DRootNode& root, int64_t index) {
  return dynamic_cast<T*>(root.FdChildren->Items(index));
}

// PROTO and ROUTE take no place among the children, so the seven nodes are: 0 "P { r 2 }", 1 "P {
// }", 2 I, 3 Watcher, 4 E, 5 W, 6 Outer. The checks below use these indexes, so a node added here
// shifts them. P has two body nodes, E has none, W binds an input to an output, and Outer passes
// its value through a second prototype.
const char* const ProtoClassic = R"(#X3D V3.3 utf8
PROFILE Interchange
PROTO P [ initializeOnly SFFloat r 1 ] { Sphere { radius IS r } Cone { } }
PROTO M [ inputOutput SFVec3f t 0 0 0 ] { Transform { translation IS t } }
PROTO E [ ] { }
PROTO W [ outputOnly SFBool out ] { TouchSensor { set_enabled IS out } }
PROTO Outer [ initializeOnly SFFloat outerR 5 ] { P { r IS outerR } }
P { r 2 }
P { }
DEF I M { }
DEF Watcher Transform { }
ROUTE I.t_changed TO Watcher.set_translation
E { }
W { }
Outer { outerR 7 }
)";

// The same scene as ProtoClassic, with the nodes in the same order, so that one set of checks
// serves both. A change to one text has to be made in the other as well.
const char* const ProtoXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<X3D profile="Interchange" version="3.3"><Scene>
<ProtoDeclare name="P"><ProtoInterface><field accessType="initializeOnly" type="SFFloat" name="r" value="1"/></ProtoInterface>
  <ProtoBody><Sphere><IS><connect nodeField="radius" protoField="r"/></IS></Sphere><Cone/></ProtoBody></ProtoDeclare>
<ProtoDeclare name="M"><ProtoInterface><field accessType="inputOutput" type="SFVec3f" name="t" value="0 0 0"/></ProtoInterface>
  <ProtoBody><Transform><IS><connect nodeField="translation" protoField="t"/></IS></Transform></ProtoBody></ProtoDeclare>
<ProtoDeclare name="E"><ProtoBody/></ProtoDeclare>
<ProtoDeclare name="W"><ProtoInterface><field accessType="outputOnly" type="SFBool" name="out"/></ProtoInterface>
  <ProtoBody><TouchSensor><IS><connect nodeField="set_enabled" protoField="out"/></IS></TouchSensor></ProtoBody></ProtoDeclare>
<ProtoDeclare name="Outer"><ProtoInterface><field accessType="initializeOnly" type="SFFloat" name="outerR" value="5"/></ProtoInterface>
  <ProtoBody><ProtoInstance name="P"><IS><connect nodeField="r" protoField="outerR"/></IS></ProtoInstance></ProtoBody></ProtoDeclare>
<ProtoInstance name="P"><fieldValue name="r" value="2"/></ProtoInstance>
<ProtoInstance name="P"/>
<ProtoInstance name="M" DEF="I"/>
<Transform DEF="Watcher"/>
<ROUTE fromNode="I" fromField="t_changed" toNode="Watcher" toField="set_translation"/>
<ProtoInstance name="E"/>
<ProtoInstance name="W"/>
<ProtoInstance name="Outer"><fieldValue name="outerR" value="7"/></ProtoInstance>
</Scene></X3D>
)";

}  // namespace

// Goes through expansion, events and saving in one pass per encoding. The order matters: the event
// is sent before the graph is saved, so the text is written from a graph that has already been
// changed by an event.
TEST_F(X3DStatements, PrototypesInBothEncodings) {
  for (const char* text : {ProtoClassic, ProtoXml}) {
    // Compares addresses, not characters. This works because the loop goes over these two pointers
    // themselves.
    const bool xml = text == ProtoXml;
    SCOPED_TRACE(xml ? "XML" : "classic");
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = xml ? LoadXmlText(text) : LoadClassicText(text);
    // The checks below index the children up to 6, so the test must stop here when the count
    // differs.
    ASSERT_EQ(root->FdChildren->Count(), 7);
    // radius IS r: 2, the default 1; the value comes from the IS clause.
    auto* sphere = Child<ostrel::TSphereNode>(*root, 0);
    // Fatal, because the pointer is used in the next lines. Had the instance stayed unexpanded,
    // the cast in Child would have given null.
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(sphere->FdRadius->Value(), 2.0f);
    EXPECT_TRUE(sphere->FdRadius->ValueFromIsClause());
    EXPECT_EQ(Child<ostrel::TSphereNode>(*root, 1)->FdRadius->Value(), 1.0f);
    // The second body node is kept with the expansion, not in the graph.
    auto* helpers = dynamic_cast<TX3DRootNode*>(sphere->PrototypeInstanceHelpers());
    ASSERT_NE(helpers, nullptr);
    EXPECT_EQ(helpers->FdChildren->Items(0)->X3DType(), "Cone");
    // An empty body warns, and the instance stays unexpanded.
    EXPECT_EQ(CountWarnings(warnings, "Prototype \"E\" has no nodes, cannot instantiate"), 1);
    // The node in the graph is the instance itself, not a body node. It keeps its place, so W and
    // Outer stay at 5 and 6.
    EXPECT_NE(dynamic_cast<TX3DPrototypeNode*>(root->FdChildren->Items(4)), nullptr);
    // An input bound to an output only warns.
    EXPECT_EQ(CountWarnings(warnings, "When expanding prototype \"W\": \"input\" event references (by \"IS\" clause) "
                                      "\"output\" event"),
              1);
    // Nested IS names are passed on.
    EXPECT_EQ(Child<ostrel::TSphereNode>(*root, 6)->FdRadius->Value(), 7.0f);
    EXPECT_EQ(CountWarnings(warnings, "IS"), 1);  // the W warning alone

    // set_t reaches the body's translation, and t_changed comes out (to the watcher).
    auto* transform = Child<ostrel::TTransformNode>(*root, 2);
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(transform->Name(), "I");
    // The expanded node leads back to the instance it came from. The event is sent to that
    // instance, which has the prototype's own event "set_t"; a Transform has "set_translation"
    // instead.
    TX3DNode* instance = transform->PrototypeInstanceSourceNode();
    // A field without a parent node, used just to carry the value (1, 2, 3) to Send.
    auto value = TSFVec3f::Create(nullptr, false, "v", {1, 2, 3});
    instance->AnyEvent("set_t")->Send(*value, {1, 0});
    EXPECT_TRUE(TVector3::PerfectlyEquals(transform->FdTranslation->Value(), {1, 2, 3}));
    // Reached in three steps: set_t sets the translation of I, t_changed leaves the instance, and
    // the ROUTE delivers it to Watcher's set_translation. A break in any of them leaves Watcher at
    // its default.
    EXPECT_TRUE(TVector3::PerfectlyEquals(Child<ostrel::TTransformNode>(*root, 3)->FdTranslation->Value(), {1, 2, 3}));

    // Written back: the instance with its value, the body with its IS clause; read again the
    // same.
    for (TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml}) {
      const std::string saved = SaveText(*root, encoding);
      const bool savedXml = encoding == TX3DFileEncoding::feXml;
      // The classic form is searched as "radius IS r" and the XML form as a connect element, since
      // the IS clause is spelled differently in the two encodings.
      EXPECT_NE(saved.find(savedXml ? "<connect nodeField=\"radius\" protoField=\"r\" />" : "radius IS r"),
                std::string::npos)
          << saved;
      // The sphere in the graph has the radius 2, but that number belongs to the instance as "r".
      // Finding it as a radius would mean the expanded body was written in place of the instance,
      // and the prototype would be lost on saving.
      EXPECT_EQ(saved.find(savedXml ? "radius=\"2\"" : "radius 2"), std::string::npos) << saved;
      EXPECT_NE(saved.find(savedXml ? "ROUTE fromNode=\"I\" fromField=\"t_changed\"" : "ROUTE I.t_changed TO"),
                std::string::npos)
          << saved;
      NodeOwner<TX3DRootNode> again = savedXml ? LoadXmlText(saved) : LoadClassicText(saved);
      // The saved text must expand again to the same seven places. The values 2 and 7 then show
      // that the instances kept their own field values, as the defaults would give 1 and 5.
      ASSERT_EQ(again->FdChildren->Count(), 7);
      EXPECT_EQ(Child<ostrel::TSphereNode>(*again, 0)->FdRadius->Value(), 2.0f);
      EXPECT_EQ(Child<ostrel::TSphereNode>(*again, 6)->FdRadius->Value(), 7.0f);
      EXPECT_EQ(again->RoutesCount(), 1);
    }
  }
}

// Six declarations cover the ways a URL can name a prototype: a list with a fallback, no anchor, a
// URN in two spellings, a named anchor with a field too many, and an empty anchor.
TEST_F(X3DStatements, ExternalPrototypes) {
  // The order of the two matters: A is the first PROTO, which a URL without an anchor selects. The
  // different defaults, 3 and 4, and the different shapes show which one was linked.
  Write("lib.wrl", "#VRML V2.0 utf8\n"
                   "PROTO A [ field SFFloat r 3 ] { Sphere { radius IS r } }\n"
                   "PROTO B [ field SFFloat r 4 ] { Cylinder { radius IS r } }\n");
  // Anchor is declared but has no instance, so there are six prototypes but five nodes. Its link
  // is checked through root->Prototypes(5) instead of through a child.
  Write("scene.wrl", "#VRML V2.0 utf8\n"
                     "EXTERNPROTO B [ field SFFloat r ] [ \"missing.wrl#B\" \"lib.wrl#B\" ]\n"
                     "EXTERNPROTO First [ field SFFloat r ] \"lib.wrl\"\n"
                     "EXTERNPROTO Box1 [ ] \"urn:web3d:x3d:node:Box\"\n"
                     "EXTERNPROTO Box2 [ ] \"URN:web3d:x3d:node:Box\"\n"
                     "EXTERNPROTO Extra [ field SFFloat r field SFInt32 nothing ] \"lib.wrl#A\"\n"
                     "EXTERNPROTO Anchor [ field SFFloat r ] \"lib.wrl#\"\n"
                     "B { } First { } Box1 { } Box2 { } Extra { }\n");
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load("scene.wrl");
  // The failed first URL of B gives one warning, which names the file without "#B". The second URL
  // is then tried, and its success is seen in the cylinder below.
  EXPECT_EQ(CountWarnings(warnings, "Cannot load external prototype from URL \"" + FileNameToUrl(Dir.Name) +
                                        "missing.wrl\": "),
            1);
  ASSERT_EQ(root->FdChildren->Count(), 5);
  auto* cylinder = Child<ostrel::TCylinderNode>(*root, 0);
  ASSERT_NE(cylinder, nullptr);
  EXPECT_EQ(cylinder->FdRadius->Value(), 4.0f);  // the linked default
  EXPECT_EQ(Child<ostrel::TSphereNode>(*root, 1)->FdRadius->Value(), 3.0f);  // without "#": the first PROTO
  // A URN names a built-in node, so the result is a plain Box node and no file takes part. The
  // scheme is accepted in lower and upper case.
  EXPECT_EQ(root->FdChildren->Items(2)->ClassInfo().Name, std::string("TBoxNode"));
  EXPECT_EQ(root->FdChildren->Items(3)->ClassInfo().Name, std::string("TBoxNode"));
  // The field that A lacks costs a warning, not the instance: Extra is still among the five
  // children counted above.
  EXPECT_EQ(CountWarnings(warnings, "Prototype \"A\" referenced by external prototype \"Extra\" doesn't have field "
                                    "\"nothing\""),
            1);
  // "#" alone: the anchor is empty, the first PROTO.
  auto* anchor = dynamic_cast<TX3DExternalPrototype*>(root->Prototypes(5));
  ASSERT_NE(anchor, nullptr);
  ASSERT_NE(anchor->ReferencedPrototype(), nullptr);
  EXPECT_EQ(anchor->ReferencedPrototype()->Name(), "A");
  // One cached file for all of them.
  EXPECT_EQ(X3DCache().CachedNode(FileNameToUrl(Dir.Name) + "lib.wrl")->RefCount, 4u);
  // Four declarations hold lib.wrl: B, First, Extra and Anchor. The two URNs do not. Releasing the
  // root gives these four references back, and the cache must then be empty; a reference that was
  // not released would keep the file there.
  root.reset();
  EXPECT_TRUE(X3DCache().Empty());

  // XML without "url".
  EXPECT_THROW(LoadXmlText("<X3D version='3.3' profile='Interchange'><Scene><ExternProtoDeclare name='B'/></Scene></X3D>"),
               EX3DXmlError);
}

// References that can never be satisfied: to the file itself, in a circle, through endless new
// URLs, to the network and to a pipe. In each case the load has to return with a warning and leave
// neither a URL being loaded nor a cached file behind.
TEST_F(X3DStatements, BadExternalReferences) {
  // Low, so that the chain case reaches the limit after a few loads.
  ContentLimits().InlineNestingDepth = 6;
  struct TCase {
    std::string File, Text, Warning;
  };
  const std::string dir = FileNameToUrl(Dir.Name);
  // The a.wrl and chain.wrl texts have no instance of S. Their warnings therefore come from the
  // declaration alone: an external prototype is looked up when it is declared, not when it is
  // first used.
  const TCase cases[] = {
      {"self.wrl", "#VRML V2.0 utf8\nEXTERNPROTO S [ ] \"self.wrl#S\"\nS { }\n",
       "Model references itself (through EXTERNPROTO or Inline), cannot load: " + dir + "self.wrl"},
      {"a.wrl", "#VRML V2.0 utf8\nEXTERNPROTO S [ ] \"b.wrl#S\"\n",
       "Model references itself (through EXTERNPROTO or Inline), cannot load: " + dir + "b.wrl"},
      {"chain.wrl", "#VRML V2.0 utf8\nEXTERNPROTO S [ ] \"chain.wrl?1#S\"\n", "Model nesting too deep: " + dir + "chain.wrl?"},
      {"net.wrl", "#VRML V2.0 utf8\nEXTERNPROTO S [ ] \"http://example.invalid/s.wrl#S\"\nS { }\n",
       "is not enabled"},
      // Refused at once: reading it would wait for a writer for good.
      {"fifo.wrl", "#VRML V2.0 utf8\nEXTERNPROTO S [ ] \"pipe.wrl#S\"\nS { }\n",
       "Cannot open file \"" + Dir.Name + "pipe.wrl\". Not a regular file: it is a FIFO (named pipe)"},
  };
  // The other half of the a.wrl circle. It is written once, before the loop, because it is not a
  // case of its own.
  Write("b.wrl", "#VRML V2.0 utf8\nEXTERNPROTO S [ ] \"a.wrl#S\"\n");
  // Has to live through the whole loop, since the last case refers to pipe.wrl.
  const test_support::TFifoWatchdog fifo(Dir.Name + "pipe.wrl");
  // Must be set before the net.wrl case, which expects the refusal "is not enabled" and no attempt
  // to reach the host.
  AllowBlockingDownloads = false;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    Write(c.File, c.Text);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root;
    // The number in the last URL handed out. The file on disk names "?1", so counting starts
    // there.
    int next = 1;
    if (c.File == "chain.wrl") {
      // Every "chain.wrl?N" is the same file naming "chain.wrl?1" again: loaded through the
      // cache as distinct URLs until the nesting limit. The loader reads the file for any
      // query.
      X3DCache().SetModelLoader([&](const std::string& url) {
        // Cuts the old query off and adds a new number: asked for "chain.wrl?1", the loader
        // answers with a text that names "chain.wrl?2", and so on. As no URL comes twice, the
        // check for a model that references itself never applies, and the nesting limit has to end
        // the chain.
        const std::string following = url.substr(0, url.find('?')) + "?" + std::to_string(++next);
        return LoadClassicText("#VRML V2.0 utf8\nEXTERNPROTO S [ ] \"" + following + "#S\"\n", url);
      });
    }
    root = Load(c.File);
    // The loader refers to `next` and `warnings` lives in the same pass, so it must be taken out
    // before this pass of the loop ends. It would also answer for the files of the following
    // cases.
    X3DCache().SetModelLoader(nullptr);
    // At least one, not exactly one, because a case may give other warnings or repeat this one. On
    // a failure the first warning is shown.
    EXPECT_GE(CountWarnings(warnings, c.Warning), 1) << (warnings.Warnings.empty() ? "" : warnings.Warnings[0].Message);
    // A refused load must take its URL off this list like a successful one. An entry left behind
    // would make a later load of the same file look like recursion.
    EXPECT_TRUE(LoadingModelUrls().Count() == 0);
    // The root holds references into the cache, so it has to go before the cache can be expected
    // to be empty.
    root.reset();
    EXPECT_TRUE(X3DCache().Empty());
  }
}

TEST_F(X3DStatements, RoutesFromFiles) {
  // Of the nine routes, the first, second and last are good. The six between them are wrong in one
  // way each: a field without events, an input as the source, an output as the destination, two
  // different types, an unknown node and an unknown field. The last route closes the circle
  // between A and B.
  const char* const text = R"(#X3D V3.3 utf8
PROFILE Interchange
DEF T TimeSensor { }
DEF S ScalarInterpolator { }
DEF X Transform { }
DEF A Transform { }
DEF B Transform { }
ROUTE T.fraction_changed TO S.set_fraction
ROUTE A.translation TO B.translation
ROUTE T.fraction_changed TO X.bboxCenter
ROUTE S.set_fraction TO S.set_fraction
ROUTE T.fraction_changed TO S.value_changed
ROUTE T.fraction_changed TO X.translation
ROUTE Nobody.translation TO X.translation
ROUTE X.nothing TO A.translation
ROUTE B.translation TO A.translation
)";
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = LoadClassicText(text);
  // The whole list is compared, so the order of the statements is checked as well, and the three
  // good routes must give no warning.
  EXPECT_EQ(MessagesOf(warnings),
            (std::vector<std::string>{
                "Route destination specifies field \"bboxCenter\" (for node \"X\"), but this is not an exposed field "
                "(cannot generate/receive events)",
                "Route uses wrong event: source of the route (set_fraction, type SFFloat) can only be output event",
                "Route uses wrong event: destination of the route (value_changed, type SFFloat) can only be input event",
                "Route has different event types for source (fraction_changed, type SFFloat) and destination "
                "(set_translation, type SFVec3f)",
                "Route source node name \"Nobody\" not found",
                "Route source field/event name \"nothing\" (for node \"X\", type \"Transform\") not found",
            }));
  // Bad routes are kept with an empty ending instead of being dropped, so the count is that of the
  // statements: 3 good and 6 bad. Index 1 below relies on this order.
  ASSERT_EQ(root->RoutesCount(), 9);
  TX3DRoute* exposed = root->Routes(1);
  // An exposed field may be named without a prefix. As a source it means its output
  // "translation_changed", as a destination its input "set_translation".
  EXPECT_EQ(exposed->SourceEvent()->Name(), "translation_changed");
  EXPECT_EQ(exposed->DestinationEvent()->Name(), "set_translation");
  // A -> B -> A: the loop is cut.
  TLogCatcher log;
  auto* a = Child<ostrel::TTransformNode>(*root, 3);
  // A is child 3 and B is child 4, after T, S and X. The value (1, 1, 1) goes from A to B and from
  // B back to A, within one timestamp, where the second round is stopped and logged once.
  a->FdTranslation->EventIn()->Send(*TSFVec3f::Create(nullptr, false, "v", {1, 1, 1}), {3, 0});
  EXPECT_EQ(log.Count("Potential routes loop avoided"), 1);
  EXPECT_TRUE(TVector3::PerfectlyEquals(Child<ostrel::TTransformNode>(*root, 4)->FdTranslation->Value(), {1, 1, 1}));

  // Saving: a route with an empty ending, then a node that is not written. The route is left
  // out with a warning naming it; the rest of the file is written and reads back.
  struct TSaveCase {
    std::string Text, Warning;
  };
  // Two ways for a destination to be unusable when saving. In the first text Y does not exist, so
  // the route has no destination from the start and is shown with "?". In the second Y exists and
  // the route is complete, but Y is taken out of the graph before saving.
  const TSaveCase saves[] = {
      {"#X3D V3.3 utf8\nPROFILE Interchange\nDEF X Transform { }\nROUTE X.translation TO Y.translation\n"
       "DEF Z Group { }\n",
       "Skipping ROUTE X.translation_changed TO ?: Cannot save VRML route: destination node not assigned (look for "
       "warnings when reading this VRML file)"},
      {"#X3D V3.3 utf8\nPROFILE Interchange\nDEF X Transform { }\nDEF Y Transform { }\nROUTE X.translation TO "
       "Y.translation\nDEF Z Group { }\n",
       "Skipping ROUTE X.translation_changed TO Y.set_translation: Cannot save VRML route: destination node name "
       "\"Y\" not bound"},
  };
  for (const TSaveCase& c : saves) {
    NodeOwner<TX3DRootNode> r;
    {
      // Takes the warning about the unknown Y, so that it is not mixed with those of saving, which
      // are compared as a whole below.
      TWarningCatcher quiet;
      r = LoadClassicText(c.Text);
    }
    NodeOwner<TX3DNode> kept;
    // True for the second text, which has X, Y and Z. The first has just X and Z.
    if (r->FdChildren->Count() == 3) {
      // The reference must be taken before the Delete. It keeps Y alive, so the route still has
      // its destination; without it the case would turn into the first one, with no destination
      // assigned.
      kept.reset(r->FdChildren->Items(1));  // Y lives on, but is not written
      r->FdChildren->Delete(1);
    }
    for (TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml}) {
      TWarningCatcher warnings;
      const std::string saved = SaveText(*r, encoding);
      // Both encodings must give the same single warning, so a skipped route is reported once per
      // save.
      EXPECT_EQ(MessagesOf(warnings), std::vector<std::string>{c.Warning});
      EXPECT_EQ(saved.find("ROUTE"), std::string::npos) << saved;
      NodeOwner<TX3DRootNode> back =
          encoding == TX3DFileEncoding::feXml ? LoadXmlText(saved) : LoadClassicText(saved);
      // Both texts come down to X and Z. Z stands after the ROUTE, so finding it shows that
      // writing went on past the skipped statement.
      ASSERT_EQ(back->FdChildren->Count(), 2) << saved;
      EXPECT_EQ(back->FdChildren->Items(1)->Name(), "Z");
      EXPECT_EQ(back->RoutesCount(), 0);
    }
  }
}

// A node used again (USE) after a route that names it keeps the place of its first
// occurrence: the route is written after its DEF, the USE at its own place. The same for a
// USE inside another node, and for a used Group whose body holds a route.
TEST_F(X3DStatements, ALaterUseKeepsTheFirstPlace) {
  // Has three node reuses at the top level or below and a route inside G, so the writer must place
  // statements correctly on two levels. The two texts describe the same graph and are checked by
  // the one function at the end.
  const TSceneInBothEncodings scene{
      "USE after a route",
      R"(#X3D V3.3 utf8
PROFILE Interchange
DEF T TimeSensor { }
DEF P PositionInterpolator { }
ROUTE T.fraction_changed TO P.set_fraction
USE P
DEF G Group {
  children [ DEF Q PositionInterpolator { } DEF Tr Transform { } ]
  ROUTE Q.value_changed TO Tr.set_translation
}
ROUTE T.fraction_changed TO Q.set_fraction
Transform { children [ Shape { } Shape { } Shape { } Shape { } Shape { } USE G USE P ] }
USE G
)",
      R"(<X3D profile="Interchange" version="3.3"><Scene>
<TimeSensor DEF="T"/>
<PositionInterpolator DEF="P"/>
<ROUTE fromNode="T" fromField="fraction_changed" toNode="P" toField="set_fraction"/>
<PositionInterpolator USE="P"/>
<Group DEF="G">
  <PositionInterpolator DEF="Q"/>
  <Transform DEF="Tr"/>
  <ROUTE fromNode="Q" fromField="value_changed" toNode="Tr" toField="set_translation"/>
</Group>
<ROUTE fromNode="T" fromField="fraction_changed" toNode="Q" toField="set_fraction"/>
<Transform><Shape/><Shape/><Shape/><Shape/><Shape/><Group USE="G"/><PositionInterpolator USE="P"/></Transform>
<Group USE="G"/>
</Scene></X3D>)",
      [](TX3DRootNode& root) {
        // The children are T, P, P again, G, the Transform and G again. An ASSERT that fails here
        // leaves this function, not the whole test.
        ASSERT_EQ(root.FdChildren->Count(), 6);
        // A USE gives the same node, not a copy, so the pointers are equal.
        EXPECT_EQ(root.FdChildren->Items(1), root.FdChildren->Items(2));
        EXPECT_EQ(root.FdChildren->Items(3), root.FdChildren->Items(5));
        // The third ROUTE, from Q to Tr, belongs to the body of G and is not counted at the root.
        EXPECT_EQ(root.RoutesCount(), 2);
        // In file order: each DEF before the routes that name it, each USE at its place.
        const std::string text = SaveText(root, TX3DFileEncoding::feClassic);
        size_t at = 0;
        // Each search starts at the previous match, so the pieces must come in this order. Where
        // one piece spans a line end, it also demands that nothing stands between the two
        // statements: "USE P" must follow its route directly. The line ends are "\r\n", as the
        // writer puts them.
        for (const char* line : {"DEF T TimeSensor", "DEF P PositionInterpolator",
                                 "ROUTE T.fraction_changed TO P.set_fraction\r\nUSE P\r\n", "DEF G Group",
                                 "ROUTE Q.value_changed TO Tr.set_translation",
                                 "ROUTE T.fraction_changed TO Q.set_fraction\r\nTransform", "USE G\r\n\t\tUSE P",
                                 "]\r\n}\r\nUSE G\r\n"}) {
          const size_t found = text.find(line, at);
          ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << text;
          at = found;
        }
      }};
  ExpectSceneInBothEncodings(scene);
}

// An instance of an external prototype that cannot be loaded stays unexpanded where it was
// read, in XML too (as a child node without containerField), with its field values, and the
// routes to it are written.
TEST_F(X3DStatements, UnloadedExternalPrototypeInstancesStay) {
  // The declaration alone gives the types of speed, tick and child, which is what allows the
  // values to be read and the route to be checked although the prototype itself never arrives.
  const std::string xml = R"(<X3D profile="Immersive" version="3.3"><Scene>
<ExternProtoDeclare name="Gone" url='"no-such-file.x3d#Gone"'>
  <field accessType="inputOutput" type="SFFloat" name="speed"/>
  <field accessType="inputOnly" type="SFTime" name="tick"/>
  <field accessType="initializeOnly" type="SFNode" name="child"/>
</ExternProtoDeclare>
<TimeSensor DEF="T"/>
<Transform DEF="Holder">
  <ProtoInstance name="Gone" DEF="G">
    <fieldValue name="speed" value="4"/>
    <fieldValue name="child"><Group DEF="C"/></fieldValue>
  </ProtoInstance>
</Transform>
<ROUTE fromNode="T" fromField="cycleTime" toNode="G" toField="tick"/>
</Scene></X3D>)";
  NodeOwner<TX3DRootNode> root;
  {
    TWarningCatcher warnings;
    // Write is called for its URL, which becomes the base URL. The relative "no-such-file.x3d"
    // then points into the temporary directory, where it does not exist. The text that is parsed
    // is the string.
    root = LoadXmlText(xml, Write("a.x3d", xml));
    EXPECT_EQ(CountWarnings(warnings, "External prototype \"Gone\" cannot be loaded"), 1);
    // No complaint about the place of the instance in Holder and none about the route to its
    // "tick".
    EXPECT_EQ(CountWarnings(warnings, "containerField"), 0);
    EXPECT_EQ(CountWarnings(warnings, "Route"), 0);
  }
  auto* holder = Child<ostrel::TTransformNode>(*root, 1);
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder->FdChildren->Count(), 1);
  // Still an instance, not a node of some body, since there was nothing to expand.
  auto* instance = dynamic_cast<TX3DPrototypeNode*>(holder->FdChildren->Items(0));
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->Name(), "G");
  // The cast relies on the declaration, where speed is an SFFloat and child an SFNode.
  EXPECT_EQ(static_cast<TSFFloat*>(instance->FieldOrEvent("speed"))->Value(), 4);
  const auto* child = static_cast<TSFNode*>(instance->FieldOrEvent("child"));
  ASSERT_TRUE(child->Value());
  EXPECT_EQ(child->Value()->Name(), "C");
  ASSERT_EQ(root->RoutesCount(), 1);
  // The route ends at the instance itself, as there is no body node to pass the event to.
  EXPECT_EQ(root->Routes(0)->DestinationNode(), instance);

  for (TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml}) {
    std::string saved;
    {
      TWarningCatcher warnings;
      saved = SaveText(*root, encoding);
      // The message after << is evaluated only when the check fails, that is when there is at
      // least one warning, so the index 0 is valid.
      EXPECT_TRUE(warnings.Warnings.empty()) << warnings.Warnings[0].Message;
    }
    const bool asXml = encoding == TX3DFileEncoding::feXml;
    EXPECT_NE(saved.find(asXml ? "<ROUTE fromNode=\"T\" fromField=\"cycleTime\" toNode=\"G\" toField=\"tick\" />"
                               : "ROUTE T.cycleTime TO G.tick"),
              std::string::npos)
        << saved;
    // Reading again meets the same unloadable prototype and warns again, which is not the subject
    // here.
    TWarningCatcher quiet;
    // The base URL is passed on so that relative references resolve as they did for the first
    // graph.
    NodeOwner<TX3DRootNode> back = asXml ? LoadXmlText(saved, root->BaseUrl()) : LoadClassicText(saved, root->BaseUrl());
    TGraphComparer comparer;
    EXPECT_TRUE(comparer.Equal(root.get(), back.get())) << comparer.Difference() << "\n" << saved;
    // Compares the classic text of both graphs whichever encoding the copy went through, in
    // addition to the graphs themselves.
    EXPECT_EQ(SaveText(*back, TX3DFileEncoding::feClassic), SaveText(*root, TX3DFileEncoding::feClassic));
  }
}

// The fixtures of tests/data/x3d: each reads (with the warnings listed), writes in both
// encodings, and reads back to the same classic text (the classic file in its own version;
// through XML compared as X3D 3.3).
TEST_F(X3DStatements, FixturesReadWriteAndReadBack) {
  struct TFixture {
    const char* File;
    std::vector<std::string> Warnings;  // the beginnings of the reading's warnings, in order
  };
  // The first two are the failed URLs of the declaration. Then come two pairs, one for the
  // instance in the Transform and one for that at the top level: it cannot be instantiated, and it
  // is not allowed where it stands. The number and the order are both checked.
  const std::vector<std::string> unloadable = {
      "Cannot load external prototype from URL",
      "Cannot load external prototype from URL",
      "External prototype \"Blinker\" cannot be loaded, so cannot instantiate nodes using it",
      "Node \"Blinker\" is not allowed in the field \"children\" of the node \"Transform\"",
      "External prototype \"Blinker\" cannot be loaded, so cannot instantiate nodes using it",
      "Node \"Blinker\" is not allowed at the top level of the X3D file"};
  const TFixture fixtures[] = {
      {"script-declarations.x3d", {}},
      {"script-declarations.x3dv", {}},
      {"script-declarations.wrl", {}},
      {"later-use-of-routed-node.x3d", {}},
      {"later-use-of-routed-node.x3dv", {}},
      {"unloadable-externproto-instance.x3d", unloadable},
      {"unloadable-externproto-instance.x3dv", unloadable},
  };
  // Writes with a version given by the caller, so that two graphs can be compared without a
  // difference in the version alone.
  const auto classicText = [](TX3DRootNode& root, const TX3DVersion& version) {
    TMemoryStream stream;
    SaveX3D(root, stream, TX3DFileEncoding::feClassic, version);
    return StreamText(stream);
  };
  // Owns the roots of the Script files beyond the loop, for the comparison at the end.
  std::map<std::string, NodeOwner<TX3DRootNode>> scripts;
  for (const TFixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.File);
    const std::string url = FileNameToUrl(std::string(OSTREL_TEST_DATA) + "/x3d/" + fixture.File);
    NodeOwner<TX3DRootNode> root;
    {
      TWarningCatcher warnings;
      root = LoadModelFromUrl(url);
      const std::vector<std::string> found = MessagesOf(warnings);
      // Fatal, because the loop below uses the same index for both lists.
      ASSERT_EQ(found.size(), fixture.Warnings.size()) << ::testing::PrintToString(found);
      // rfind with the position 0 looks at the start alone, so this is a test for a prefix. The
      // rest of a message may hold paths that depend on the machine.
      for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].rfind(fixture.Warnings[i], 0), 0u) << found[i];
    }
    for (TX3DFileEncoding encoding : {TX3DFileEncoding::feClassic, TX3DFileEncoding::feXml}) {
      const bool xml = encoding == TX3DFileEncoding::feXml;
      std::string written;
      {
        TWarningCatcher warnings;
        written = SaveText(*root, encoding);
        EXPECT_TRUE(warnings.Warnings.empty()) << warnings.Warnings[0].Message;
      }
      TWarningCatcher quiet;
      NodeOwner<TX3DRootNode> back = xml ? LoadXmlText(written, url) : LoadClassicText(written, url);
      // The XML text is read back as 3.3, while the .wrl fixture has a version of its own. Both
      // graphs are therefore written in one version: 3.3 after XML, otherwise the version of the
      // file.
      const TX3DVersion version = xml ? TX3DVersion{3, 3} : root->ForceVersion();
      EXPECT_EQ(classicText(*back, version), classicText(*root, version)) << written;
      TGraphComparer comparer;
      EXPECT_TRUE(comparer.Equal(root.get(), back.get())) << comparer.Difference();
    }
    // The move empties `root`, so it has to come after both encodings have been written and
    // compared.
    if (std::string(fixture.File).rfind("script-", 0) == 0) scripts[fixture.File] = std::move(root);
  }
  // The three encodings of the Script scene read into equal graphs.
  for (const char* other : {"script-declarations.x3dv", "script-declarations.wrl"}) {
    TGraphComparer comparer;
    EXPECT_TRUE(comparer.Equal(scripts["script-declarations.x3d"].get(), scripts[other].get()))
        << other << ": " << comparer.Difference();
  }
}

// Statements that cannot be fulfilled warn but stay in the graph, so saving does not lose them.
// One without the names it needs is dropped.
TEST_F(X3DStatements, ImportAndExport) {
  // EXPORT: an alias equal to the name is not written; IMPORT from what is not an Inline.
  const char* const text = R"(#X3D V3.3 utf8
PROFILE Interchange
DEF A Transform { }
EXPORT A AS A
EXPORT A AS Other
EXPORT Missing
DEF G Group { }
IMPORT G.Thing AS T
)";
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = LoadClassicText(text);
  EXPECT_EQ(MessagesOf(warnings),
            (std::vector<std::string>{
                "Exported node name \"Missing\" not found",
                "Inline node name \"G\" not found (or nothing was EXPORTed from it), cannot IMPORT",
            }));
  const std::string saved = SaveText(*root, TX3DFileEncoding::feClassic);
  // The line end is part of the search. Without it, "EXPORT A AS Other" would match too, and so
  // would an alias written needlessly.
  EXPECT_NE(saved.find("EXPORT A\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("EXPORT A AS Other\r\n"), std::string::npos);
  // The import failed, yet its statement is written back unchanged.
  EXPECT_NE(saved.find("IMPORT G.Thing AS T\r\n"), std::string::npos);
  auto* exported = dynamic_cast<TX3DNodeNames*>(root->ExportedNames());
  ASSERT_NE(exported, nullptr);
  bool finished;
  // The alias leads to the node A itself, the first child.
  EXPECT_EQ(exported->Bound("Other", finished), root->FdChildren->Items(0));

  // The older exportedDEF of XML.
  TWarningCatcher xmlWarnings;
  NodeOwner<TX3DRootNode> xml =
      LoadXmlText("<X3D version='3.3' profile='Interchange'><Scene><Group DEF='G'/>"
                  "<IMPORT inlineDEF='G' exportedDEF='A'/><IMPORT importedDEF='A'/></Scene></X3D>");
  // The first statement gives two warnings: one for the older attribute, whose value is then used,
  // and one because G is a Group. The second has no inlineDEF and gives the third.
  EXPECT_EQ(MessagesOf(xmlWarnings),
            (std::vector<std::string>{
                "Missing IMPORT \"importedDEF\" attribute, looking for older \"exportedDEF\"",
                "Inline node name \"G\" not found (or nothing was EXPORTed from it), cannot IMPORT",
                "Missing IMPORT \"inlineDEF\" attribute",
            }));
  EXPECT_EQ(xml->ImportsCount(), 1);  // the statement without its names is dropped
}

// A named Inline binds the names its file EXPORTs; IMPORT then makes one of them a name of
// the importing file, which a ROUTE reaches, in both encodings.
TEST_F(X3DStatements, InlineExportsAreImported) {
  // The node is T in its own file and Mover to the outside; the importing files below call it M.
  // The three different names show at which step a name is looked up. The .x3d library is the same
  // in XML.
  Write("lib.x3dv", "#X3D V3.3 utf8\nPROFILE Interchange\nDEF T Transform { }\nEXPORT T AS Mover\n");
  Write("lib.x3d",
        "<X3D version='3.3' profile='Interchange'><Scene><Transform DEF='T'/>"
        "<EXPORT localDEF='T' AS='Mover'/></Scene></X3D>");
  // The first URL does not exist, so the content must come from the second.
  Write("main.x3dv", R"(#X3D V3.3 utf8
PROFILE Interchange
DEF I Inline { url [ "missing.x3dv" "lib.x3dv" ] }
IMPORT I.Mover AS M
DEF P PositionInterpolator { key [ 0 1 ] keyValue [ 0 0 0, 1 1 1 ] }
ROUTE P.value_changed TO M.set_translation
)");
  Write("main.x3d", R"(<X3D version='3.3' profile='Interchange'><Scene>
<Inline DEF='I' url='"missing.x3d" "lib.x3d"'/>
<IMPORT inlineDEF='I' importedDEF='Mover' AS='M'/>
<PositionInterpolator DEF='P' key='0 1' keyValue='0 0 0 1 1 1'/>
<ROUTE fromNode='P' fromField='value_changed' toNode='M' toField='set_translation'/>
</Scene></X3D>)");
  for (const char* file : {"main.x3dv", "main.x3d"}) {
    SCOPED_TRACE(file);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(file);
    // One warning: the missing first URL (the second loads).
    ASSERT_EQ(warnings.Warnings.size(), 1u) << MessagesOf(warnings)[0];
    EXPECT_EQ(warnings.Warnings[0].Category, "X3D");
    EXPECT_TRUE(warnings.Warnings[0].Message.starts_with("Error ")) << warnings.Warnings[0].Message;
    EXPECT_NE(warnings.Warnings[0].Message.find(" when loading inline file from URL \""), std::string::npos);
    // Fits both files, because "missing.x3d" is also the beginning of "missing.x3dv".
    EXPECT_NE(warnings.Warnings[0].Message.find("missing.x3d"), std::string::npos);

    auto* inlineNode = Child<TInlineNode>(*root, 0);
    ASSERT_NE(inlineNode, nullptr);
    EXPECT_TRUE(inlineNode->Loaded());
    ASSERT_NE(inlineNode->Inlined(), nullptr);
    EXPECT_FALSE(inlineNode->Inlined()->SavedAsWholeFile());
    // The inlined node keeps its own name T; Mover and M are names for it in tables, not in the
    // node.
    TX3DNode* mover = inlineNode->Inlined()->FdChildren->Items(0);
    ASSERT_EQ(mover->Name(), "T");
    bool finished;
    ASSERT_NE(root->ImportedNames(), nullptr);
    EXPECT_EQ(root->ImportedNames()->Bound("M", finished), mover);
    ASSERT_EQ(root->RoutesCount(), 1);
    // The route joins nodes of two files: from the interpolator of the main file to the node
    // inside the inlined one.
    EXPECT_EQ(root->Routes(0)->DestinationNode(), mover);
    EXPECT_EQ(root->Routes(0)->SourceNode(), root->FdChildren->Items(1));

    // The content is not written back; the statements are, the route with the alias.
    const std::string saved = SaveText(*root, TX3DFileEncoding::feClassic);
    // Writing the inlined nodes too would put the content into the saved file beside the Inline
    // that loads it.
    EXPECT_EQ(saved.find("DEF T"), std::string::npos) << saved;
    EXPECT_NE(saved.find("IMPORT I.Mover AS M"), std::string::npos) << saved;
    EXPECT_NE(saved.find("ROUTE P.value_changed TO M.set_translation"), std::string::npos) << saved;
    const std::string savedXml = SaveText(*root, TX3DFileEncoding::feXml);
    EXPECT_NE(savedXml.find("toNode=\"M\""), std::string::npos) << savedXml;
    // A copy keeps the content and the loaded state.
    NodeOwner<TX3DNode> copy = inlineNode->DeepCopy();
    auto* copied = dynamic_cast<TInlineNode*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->Loaded());
    ASSERT_NE(copied->Inlined(), nullptr);
    // The copy has a root of its own, so a change to one content does not reach the other.
    EXPECT_NE(copied->Inlined(), inlineNode->Inlined());
  }

  // An unnamed Inline exports nothing; load FALSE loads nothing; an IMPORT of a name the file
  // did not export warns.
  Write("other.x3dv", R"(#X3D V3.3 utf8
PROFILE Interchange
Inline { url "lib.x3dv" }
DEF Off Inline { load FALSE url "lib.x3dv" }
DEF J Inline { url "lib.x3dv" }
IMPORT J.T
)");
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = Load("other.x3dv");
  // The import asks for "T", but the library exports that node as "Mover" alone, so the name is
  // not found. The other two Inlines must stay silent, as the list is compared as a whole.
  EXPECT_EQ(MessagesOf(warnings), std::vector<std::string>{"Imported node name \"T\" not found in inline \"J\""});
  // Without a name nothing can be imported from it, but its content is loaded all the same.
  EXPECT_NE(Child<TInlineNode>(*root, 0)->Inlined(), nullptr);
  EXPECT_FALSE(Child<TInlineNode>(*root, 1)->Loaded());
  EXPECT_EQ(Child<TInlineNode>(*root, 1)->Inlined(), nullptr);
  // The length unit of the inlining file divides the inlined root's scale.
  Write("units.x3dv", "#X3D V3.3 utf8\nPROFILE Interchange\nUNIT length centimeter 0.01\nInline { url \"lib.x3dv\" }\n");
  root = Load("units.x3dv");
  // One unit of the inlining file is 0.01 m, and the library is in metres: 1 / 0.01 = 100.
  EXPECT_FLOAT_EQ(Child<TInlineNode>(*root, 0)->Inlined()->Scale(), 100);
}

// A file that inlines itself, two files that inline each other and a chain of distinct files
// stop with "Inline recursion" and no content, never overflowing the stack.
TEST_F(X3DStatements, InlineRecursionStops) {
  const std::string dir = FileNameToUrl(Dir.Name);
  Write("self.wrl", "#VRML V2.0 utf8\nDEF S Inline { url \"self.wrl\" }\n");
  Write("a.x3d", "<X3D version='3.3' profile='Interchange'><Scene><Inline url='\"b.x3dv\"'/></Scene></X3D>");
  Write("b.x3dv", "#X3D V3.3 utf8\nPROFILE Interchange\nInline { url \"a.x3d\" }\n");
  // The depth follows from when a URL is met again. self.wrl is loaded, inlines itself once, and
  // the Inline in that copy is refused: 1. a.x3d inlines b.x3dv, which inlines a.x3d, whose Inline
  // of b.x3dv is refused: 2.
  const struct {
    const char* File;
    std::string Warning;
    int Depth;  // the inlined levels below the loaded file
  } cases[] = {
      {"self.wrl", "Inline recursion: " + dir + "self.wrl", 1},
      {"a.x3d", "Inline recursion: " + dir + "b.x3dv", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root = Load(c.File);
    EXPECT_EQ(MessagesOf(warnings), std::vector<std::string>{c.Warning});
    TX3DRootNode* level = root.get();
    int depth = 0;
    // Goes down through the first child, which is an Inline in each of these files, until one has
    // no content. That last one counts as loaded although it is empty, so it is not waiting for
    // another try.
    for (;;) {
      auto* inlineNode = Child<TInlineNode>(*level, 0);
      ASSERT_NE(inlineNode, nullptr);
      EXPECT_TRUE(inlineNode->Loaded());
      if (!inlineNode->Inlined()) break;
      level = inlineNode->Inlined();
      ++depth;
    }
    EXPECT_EQ(depth, c.Depth);
  }
  // A chain of distinct files deeper than the nesting depth.
  ContentLimits().InlineNestingDepth = 5;
  // Eight files, where the last names a ninth that is not written. With a depth of 5, deep1 is
  // loaded directly and deep2 to deep6 fill the five levels, so deep7 is refused and the end of
  // the chain is not reached.
  for (int i = 1; i <= 8; ++i)
    Write("deep" + std::to_string(i) + ".wrl",
          "#VRML V2.0 utf8\nInline { url \"deep" + std::to_string(i + 1) + ".wrl\" }\n");
  TWarningCatcher deepWarnings;
  NodeOwner<TX3DRootNode> root = Load("deep1.wrl");
  EXPECT_EQ(MessagesOf(deepWarnings), std::vector<std::string>{"Inline recursion: " + dir + "deep7.wrl"});
  EXPECT_TRUE(LoadingModelUrls().Count() == 0);
}

// A short text that would grow enormously: each level holds ten instances of the one below, so L10
// alone stands for 10 to the power of 10 boxes and the groups around them. The budget has to stop
// the expansion while it runs, not after the nodes exist.
TEST_F(X3DStatements, AnExpansionBombStopsAtTheBudget) {
  ContentLimits().PrototypeExpansionNodes = 5000;
  std::string text = "#VRML V2.0 utf8\nPROTO L0 [ ] { Box { } }\n";
  for (int level = 1; level <= 10; ++level) {
    text += "PROTO L" + std::to_string(level) + " [ ] { Group { children [";
    // Ten instances of the previous level, for example "L0 { }" ten times in the Group of L1.
    for (int i = 0; i < 10; ++i) text += " L" + std::to_string(level - 1) + " { }";
    text += " ] } }\n";
  }
  text += "L10 { }\n";
  TWarningCatcher warnings;
  NodeOwner<TX3DRootNode> root = LoadClassicText(text);
  EXPECT_GE(CountWarnings(warnings, "prototype expansion would create more than 5000 nodes in one file"), 1);
  // The load ends normally and the instance keeps its one place at the top level.
  EXPECT_EQ(root->FdChildren->Count(), 1);
}

TEST_F(X3DStatements, SourcebookPrototypeAndRouteScenes) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / "x3d/vrml2sourcebook";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no sourcebook scenes";
  int scenes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".wrl" && ext != ".x3dv" && ext != ".x3d") continue;
    std::ifstream in(entry.path());
    // Reads the whole file as text for the filter below; the scene itself is loaded by URL
    // afterwards.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A plain text search: "PROTO" also finds EXTERNPROTO, "ProtoDeclare" also finds
    // ExternProtoDeclare, and "ROUTE" is spelled the same in all three formats. A scene with none
    // of them is passed over.
    if (content.find("PROTO") == std::string::npos && content.find("ProtoDeclare") == std::string::npos &&
        content.find("ROUTE") == std::string::npos)
      continue;
    SCOPED_TRACE(entry.path().string());
    ++scenes;
    TWarningCatcher warnings;
    NodeOwner<TX3DRootNode> root;
    try {
      root = LoadModelFromUrl(FileNameToUrl(entry.path().string()));
    } catch (const std::exception& e) {
      // Recorded without ending the test, so one unreadable scene does not hide the results of the
      // others.
      ADD_FAILURE() << e.what();
      continue;
    }
    for (const TWarning& w : warnings.Warnings) {
      // This scene routes to a field that is not exposed (the file's own mistake:
      // set_crossSectionRadius was meant).
      if (w.Message.find("field \"crossSectionRadius\" (for node \"SpecialtyOfTheHouse\")") != std::string::npos)
        continue;
      // Other warnings, such as those about media that cannot be loaded, are ignored here.
      if (w.Message.find("Route") != std::string::npos || w.Message.find("IS") != std::string::npos ||
          w.Message.find("instantiate") != std::string::npos)
        ADD_FAILURE() << w.Message;
    }
  }
  // Guards against passing with nothing tested, for example when the filter no longer matches.
  EXPECT_GT(scenes, 50);
}

}  // namespace ostrel::x3d_tests
