// Script nodes running OstrelScript in a scene: small classic files whose Script nodes take
// their program inline, events sent to their inputs at given times, and what leaves their
// outputs; and the binding's copies between fields and script values.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "../files/OstrelFilesTestSupport.h"
#include "../scene/OstrelSceneTestSupport.h"
#include "../ui/OstrelUITestSupport.h"
#include "../x3d/X3DTestSupport.h"
#include "OstrelScriptTestSupport.h"
#include "files/OstrelUriUtils.h"
#include "scene/OstrelSceneCore.h"
#include "script/X3DOstrelScript.h"
#include "x3d/X3DLoadInternalClassic.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
using namespace ostrel::script_tests;

namespace {

// Scene tests share one path: Load parses a classic body and starts its scripts, TSendLog is
// attached to the outputs, Trigger or a direct Send delivers an input, and Take hands back what
// went out as text to compare. Node, Event and Field look into the current scene, so they need a
// Load first, and their results and any listeners belong to that scene alone. Warnings raised
// while loading are seen only by a catcher created before Load; one created after it sees just the
// run. The last two tests have no scene and copy between a single field and a script value
// directly.
const char* const Header = "#X3D V3.2 utf8\nPROFILE Interchange\n";

using TTexts = std::vector<std::string>;

// Every listened event as "name=value@seconds", in order.
class TSendLog {
public:
  // The callback keeps `this`, so the log must stay alive and in place for as long as a listened
  // event can fire. The fixture drops the scene only after the test body's locals are gone, so a
  // listened program must not write its outputs from a shutdown that runs then. A null event ends
  // Listen only, not the test that called it.
  void Listen(TX3DEvent* event) {
    ASSERT_TRUE(event);
    event->AddNotification(TX3DEventReceive::Make([this](TX3DEvent* e, const TX3DField& value, const TX3DTime& time) {
      Texts.push_back(e->Name() + "=" + x3d_tests::ValueText(value) + "@" + ShortestText(time.Seconds));
    }));
  }
  // The exchange leaves the log empty, so each expectation sees just the events since the previous
  // Take.
  TTexts Take() { return std::exchange(Texts, {}); }
  TTexts Texts;
};

class X3DOstrelScriptTest : public ::testing::Test {
protected:
  // Started first, finished last: the scene goes before it.
  scene_tests::TSceneModules Modules;
  std::unique_ptr<TOstrelSceneCore> Scene;

  // Runs even when a failed ASSERT has left the test body early, so the scene is gone in every
  // case before Modules is destroyed.
  void TearDown() override { Scene.reset(); }

  // Loads the body read from `baseUrl`, then turns events on (initialising the scripts) at
  // time 0.
  void Load(const std::string& body, const std::string& baseUrl = "file:///t/a.x3dv") {
    TMemoryStream stream;
    const std::string text = Header + body;
    stream.Write(text.data(), static_cast<int64_t>(text.size()));
    // Writing has left the position at the end of the text; without the rewind the parser would
    // find nothing to read.
    stream.SetPosition(0);
    // A test may call Load repeatedly: the assignment destroys the previous scene, and node, event
    // or field pointers taken from it must not be used afterwards.
    Scene = std::make_unique<TOstrelSceneCore>(nullptr);
    Scene->Load(LoadX3DClassic(stream, baseUrl).release(), true);
    // Has to come before events are turned on, because initialize runs inside that call and its
    // outputs are stamped with the scene's time.
    Scene->ResetTime(0);
    Scene->SetProcessEvents(true);
  }
  TX3DNode* Node(const std::string& name) {
    // An unknown name is reported but does not stop the test, and null is returned. Event and
    // Field dereference the result at once, so the name must be a DEF in the loaded body.
    TX3DNode* node = Scene->RootNode()->TryFindNodeByName(TX3DNode::StaticClass(), name, false);
    EXPECT_TRUE(node) << name;
    return node;
  }
  TX3DEvent* Event(const std::string& node, const std::string& name) { return Node(node)->AnyEvent(name); }
  template <class T = TX3DField>
  T* Field(const std::string& node, const std::string& name) {
    // The cast gives null when the field is of another type than T. The default T suits callers
    // that need only the common interface, such as EventIn or the text of the value.
    return dynamic_cast<T*>(Node(node)->FieldOrEvent(name));
  }
  // Sends TRUE to the input `name` of the node `node` at `seconds`.
  void Trigger(const std::string& node, const std::string& name, double seconds) {
    std::unique_ptr<TSFBool> value = TSFBool::Create(nullptr, false, "value", true);
    TX3DEvent* event = Event(node, name);
    ASSERT_TRUE(event) << name;
    // The second member of the time stays 0, so two triggers with the same seconds carry equal
    // timestamps. Tests of refused repeats depend on that.
    event->Send(*value, TX3DTime{seconds, 0});
  }
};

// A Script with an input `go` whose function writes the outputs.
std::string ScriptWith(const std::string& declarations, const std::string& program, const std::string& name = "S") {
  // The program is placed inside a double-quoted classic string, so it must not hold double quotes
  // itself; programs here write their own strings in single quotes, as in image_load('two.ppm').
  return "DEF " + name + " Script {\n  url \"ostrelscript:" + program + "\"\n" + declarations + "}\n";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Outputs and their timestamps

TEST_F(X3DOstrelScriptTest, AnOutputSendsOneEventPerTimestamp) {
  Load(ScriptWith("  inputOnly SFBool go\n  outputOnly SFInt32 out\n  outputOnly SFInt32 untouched\n",
                  "function go(value, time) out := 5"));
  TSendLog sent;
  sent.Listen(Event("S", "out"));
  // go never assigns this output. Listening to it as well makes the comparisons below fail if
  // outputs without a new value were sent too.
  sent.Listen(Event("S", "untouched"));
  Trigger("S", "go", 10);
  EXPECT_EQ(sent.Take(), TTexts{"out=5@10"});
  // A second write at the same time only logs.
  testing_ui::TLogCapture log;
  Trigger("S", "go", 10);
  EXPECT_TRUE(sent.Take().empty());
  EXPECT_EQ(log.Count("X3D Script: Sending event out from Script ignored at <= timestamp (10.00, while last event was on "
                      "10.00). Potential loop avoided"),
            1);
  Trigger("S", "go", 11);
  EXPECT_EQ(sent.Take(), TTexts{"out=5@11"});
  // A time reset of the scene lets the outputs send at earlier times again.
  Scene->ResetTime(0);
  // 10 lies before the last send at 11, so without the reset this event would be refused just like
  // the repeated one at 10.
  Trigger("S", "go", 10);
  EXPECT_EQ(sent.Take(), TTexts{"out=5@10"});
}

TEST_F(X3DOstrelScriptTest, ExposedFieldsGoThroughTheirInputAndInitializeOnlyFieldsChangeInPlace) {
  Load(ScriptWith("  inputOnly SFBool go\n  inputOutput SFFloat speed 1\n  initializeOnly SFInt32 count 3\n",
                  "function go(value, time) speed := speed * 2.5; count := count + 4"));
  TSendLog sent;
  sent.Listen(Event("S", "speed_changed"));
  // speed goes 1 * 2.5 = 2.5 and on the second run 2.5 * 2.5 = 6.25, count goes 3 + 4 = 7. The
  // speeds are exact in binary, so comparing them for equality is sound.
  Trigger("S", "go", 1);
  EXPECT_EQ(sent.Take(), TTexts{"speed_changed=2.5@1"});
  EXPECT_EQ(Field<TSFFloat>("S", "speed")->Value(), 2.5f);
  EXPECT_EQ(Field<TSFInt32>("S", "count")->Value(), 7);
  // The fields are read again before every run.
  Field<TSFInt32>("S", "count")->SetValue(10);
  Trigger("S", "go", 2);
  EXPECT_EQ(Field<TSFInt32>("S", "count")->Value(), 14);
  EXPECT_EQ(sent.Take(), TTexts{"speed_changed=6.25@2"});
}

TEST_F(X3DOstrelScriptTest, AnExposedFieldRunsTheFunctionOfItsName) {
  // Both possible names are defined, with different results: speed gives 4 * 2 = 8, while
  // set_speed would give 0. The single event seen below tells which one ran.
  Load(ScriptWith("  inputOutput SFFloat speed 1\n  outputOnly SFFloat doubled\n",
                  "function speed(value, time) doubled := value * 2\nfunction set_speed(value, time) doubled := 0.0"));
  TSendLog sent;
  sent.Listen(Event("S", "doubled"));
  std::unique_ptr<TSFFloat> value = TSFFloat::Create(nullptr, false, "v", 4);
  Field("S", "speed")->EventIn()->Send(*value, TX3DTime{3, 0});
  EXPECT_EQ(sent.Take(), TTexts{"doubled=8@3"});
}

TEST_F(X3DOstrelScriptTest, TwoScriptsRoutedInACycleStopAfterOneEventPerOutput) {
  Load(ScriptWith("  inputOnly SFInt32 in\n  outputOnly SFInt32 out\n", "function in(value, time) out := value + 1", "A") +
       ScriptWith("  inputOnly SFInt32 in\n  outputOnly SFInt32 out\n", "function in(value, time) out := value + 10", "B") +
       "ROUTE A.out TO B.in\nROUTE B.out TO A.in\n");
  TSendLog sent;
  sent.Listen(Event("A", "out"));
  sent.Listen(Event("B", "out"));
  testing_ui::TLogCapture log;
  std::unique_ptr<TSFInt32> value = TSFInt32::Create(nullptr, false, "v", 0);
  // The 0 sent to A makes A.out 1, the route takes it to B, which sends 1 + 10 = 11, and that
  // comes back to A.in. A now computes 12, but its output has already sent at time 5, so this
  // event is dropped with one log line and the cycle ends.
  Event("A", "in")->Send(*value, TX3DTime{5, 0});
  // B's event arrives (through the route, the first receiver) before A's listener hears A's.
  EXPECT_EQ(sent.Take(), (TTexts{"out=11@5", "out=1@5"}));
  EXPECT_EQ(log.Count("Potential loop avoided"), 1);
}

// ---------------------------------------------------------------------------------------------
// Loading

TEST_F(X3DOstrelScriptTest, EcmaScriptIsSkippedAndTheNextItemInitialisesOnce) {
  files_tests::TWarningCatcher warnings;
  Load("DEF S Script {\n  url [ \"ecmascript:function initialize() { }\" \"ostrelscript:function initialize(time) "
       "inits := 1\" ]\n  outputOnly SFInt32 inits\n}\n");
  auto* script = static_cast<TScriptNode*>(Node("S"));
  EXPECT_TRUE(script->Initialized());
  EXPECT_EQ(script->ScriptKind(), TAbstractScriptNode::TScriptKind::skOstrelScript);
  // ASSERT rather than EXPECT, since the lines below index the first warning and must not run on
  // an empty list.
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Category, "X3D");
  // rfind with position 0 can only match at the start, so this is a prefix test; the rest of the
  // message, which quotes the script, is left open.
  EXPECT_EQ(warnings.Warnings[0].Message.rfind("ECMAScript is not yet implemented, ignoring URL \"ecmascript:", 0), 0u)
      << warnings.Warnings[0].Message;
  // initialize ran once: its output was sent once (then at a later time again it may).
  TSendLog sent;
  sent.Listen(Event("S", "inits"));
  // The first initialisation happened inside Load, before anything could listen. Turning events
  // off and on initialises the script once more, now with the listener attached, so one event
  // stands for one run of initialize.
  Scene->SetProcessEvents(false);
  Scene->SetProcessEvents(true);
  EXPECT_EQ(sent.Take().size(), 1u);
}

TEST_F(X3DOstrelScriptTest, RefusedUrlsAreLoggedAndTheNextOneIsTried) {
  struct TCase {
    const char* Url;
    const char* Warning;  // The start of the first warning.
  };
  const TCase cases[] = {
      {"missing.ostrelscript", "Exception EDownloadError when loading Script from URL \"file:///t/missing.ostrelscript\": "},
      {"ostrelscript:function initialize(time) inits := ", "Exception EQivScriptParserError when loading Script from URL "},
      {"javascript:initialize()", "ECMAScript is not yet implemented, ignoring URL "},
      {"data:text/plain,x", "ECMAScript is not yet implemented, ignoring URL "},
      {"data:image/png,x", "Script MIME type not recognized in URL \"data:image/png,...\": image/png"},
  };
  for (const TCase& c : cases) {
    files_tests::TWarningCatcher warnings;
    // The second item is always a working program, so the node ends up initialised and the one
    // warning can only concern the refused item before it.
    Load(std::string("DEF S Script {\n  url [ \"") + c.Url +
         "\" \"ostrelscript:function initialize(time) inits := 1\" ]\n  outputOnly SFInt32 inits\n}\n");
    EXPECT_TRUE(static_cast<TScriptNode*>(Node("S"))->Initialized()) << c.Url;
    ASSERT_EQ(warnings.Warnings.size(), 1u) << c.Url;
    EXPECT_EQ(warnings.Warnings[0].Message.rfind(c.Warning, 0), 0u) << warnings.Warnings[0].Message;
  }
  // Nothing loads: the node stays uninitialised.
  files_tests::TWarningCatcher warnings;
  // The only item does not parse. That gives one warning for the item and a second for the node
  // once no item is left to try; the second is the one compared.
  Load("DEF S Script { url \"ostrelscript:function 1\" }\n");
  EXPECT_FALSE(static_cast<TScriptNode*>(Node("S"))->Initialized());
  ASSERT_EQ(warnings.Warnings.size(), 2u);
  EXPECT_EQ(warnings.Warnings[1].Message, "Script node ignored: no supported protocol found");
}

TEST_F(X3DOstrelScriptTest, AProgramWithoutInitializeInitialisesSilently) {
  files_tests::TWarningCatcher warnings;
  Load(ScriptWith("  inputOnly SFBool go\n", "function go(value, time) 1"));
  EXPECT_TRUE(static_cast<TScriptNode*>(Node("S"))->Initialized());
  EXPECT_TRUE(warnings.Warnings.empty());
}

TEST_F(X3DOstrelScriptTest, UrlChangeShutsDownAndLoadsTheNewScript) {
  Load(ScriptWith("  outputOnly SFInt32 state\n",
                  "function initialize(time) state := 1\nfunction shutdown(time) state := 2"));
  TSendLog sent;
  sent.Listen(Event("S", "state"));
  // state was already sent once during Load. The old program's shutdown and the new program's
  // initialize each write it again, and each needs a newer timestamp than the write before or it
  // would be dropped as a possible loop. Two events therefore show that both ran.
  Field<TMFString>("S", "url")->Send({"ostrelscript:function initialize(time) state := 3"});
  EXPECT_EQ(sent.Take().size(), 2u);
  EXPECT_EQ(Field<TMFString>("S", "url")->Items()[0], "ostrelscript:function initialize(time) state := 3");
}

// A script that changes its own url (here at every initialisation) is not reloaded inside its
// own run, which would start it again and again.
TEST_F(X3DOstrelScriptTest, AScriptChangingItsOwnUrlIsNotReloadedWhileItRuns) {
  files_tests::TWarningCatcher warnings;
  // initialize writes newUrl, and the route carries it straight into set_url while initialize is
  // still being executed. This is the nested change that must not start a reload.
  Load(ScriptWith("  outputOnly MFString newUrl\n",
                  "function initialize(time) newUrl := array('ostrelscript:function initialize(time) 1')") +
       "ROUTE S.newUrl TO S.set_url\n");
  auto* script = static_cast<TScriptNode*>(Node("S"));
  EXPECT_TRUE(script->Initialized());
  // The field already holds the new url although the program that ran is still the old one; only
  // the loading is put off.
  EXPECT_EQ(script->FdUrl->Items()[0], "ostrelscript:function initialize(time) 1");
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Message,
            "Script Script(S): url changed while its script runs, the new url is loaded when the script is initialised "
            "again");
  // The next initialisation loads it.
  Scene->SetProcessEvents(false);
  Scene->SetProcessEvents(true);
  // The old program would have written its url again and raised the same warning a second time.
  // The count staying at 1 shows that the new program, which writes nothing, was the one
  // initialised.
  EXPECT_EQ(warnings.Warnings.size(), 1u);
}

TEST_F(X3DOstrelScriptTest, ImageLoadResolvesAgainstTheScriptNodesFile) {
  files_tests::TTempDir dir;
  {
    // The inner block closes the stream, which flushes the file to disk before the scene tries to
    // read it.
    std::ofstream ppm(dir.Name + "two.ppm", std::ios::binary);
    ppm << "P6\n2 1\n255\n";
    // The length is given because the pixel data contains zero bytes, which would end a plain C
    // string. The six bytes are one red and one blue RGB pixel.
    ppm.write("\xff\x00\x00\x00\x00\xff", 6);
  }
  Load(ScriptWith("  outputOnly SFImage picture\n", "function initialize(time) picture := image_load('two.ppm')") +
           "DEF P PixelTexture { }\nROUTE S.picture TO P.set_image\n",
       FileNameToUrl(dir.Name + "scene.x3dv"));
  // picture is an output, so the image is checked where the route delivered it, in the texture's
  // own field.
  const TOstrelImage* image = Field<TSFImage>("P", "image")->Value();
  ASSERT_EQ(image->Width(), 2u);
  EXPECT_EQ(image->Height(), 1u);
  // Byte 2 of the second pixel is its blue channel, 255 in the file. The size was asserted first
  // because column 1 exists only in an image at least two wide.
  EXPECT_EQ(static_cast<const uint8_t*>(image->PixelPtr(1, 0))[2], 255);
}

// ---------------------------------------------------------------------------------------------
// Errors while running

TEST_F(X3DOstrelScriptTest, ARunTimeErrorSendsNothing) {
  struct TCase {
    const char* Program;
    const char* Warning;
  };
  // Apart from the wrong parameter count, where go cannot be entered, each program has assigned 5
  // to out before it fails. The value is there to be sent, and the test requires that the failure
  // holds it back. fa is declared for the last case alone.
  const TCase cases[] = {
      {"function go(value, time) out := 5; out := 1 / 0",
       "Error when executing OstrelScript: Integer error EDivByZero: Division by zero"},
      {"function go(value) out := 5",
       "Error when executing OstrelScript: OstrelScript function \"go\" requires 1 parameters, but passed 2 parameters"},
      {"function go(value, time) out := 5; image(-1, 1, 1)",
       "Error when executing OstrelScript: Invalid image size -1 x 1 x 1"},
      {"function go(value, time) out := 5; array_set_count(fa, 1000000000000)",
       "Error when executing OstrelScript: Invalid count 1000000000000 for array_set_count (too large)"},
  };
  for (const TCase& c : cases) {
    Load(ScriptWith("  inputOnly SFBool go\n  outputOnly SFInt32 out\n  initializeOnly MFFloat fa [ ]\n", c.Program));
    TSendLog sent;
    sent.Listen(Event("S", "out"));
    // Created after Load, so the count of one covers just the failing run.
    files_tests::TWarningCatcher warnings;
    Trigger("S", "go", 1);
    EXPECT_TRUE(sent.Take().empty()) << c.Program;
    ASSERT_EQ(warnings.Warnings.size(), 1u) << c.Program;
    EXPECT_EQ(warnings.Warnings[0].Category, "X3D");
    EXPECT_EQ(warnings.Warnings[0].Message, c.Warning);
  }
}

TEST_F(X3DOstrelScriptTest, UnsupportedFieldTypesWarnAndNeverReachTheirField) {
  files_tests::TWarningCatcher warnings;
  Load("DEF Tr Transform { }\n" +
       ScriptWith("  inputOnly SFBool go\n  initializeOnly SFNode target USE Tr\n", "function go(value, time) target := 2.0"));
  // The warning comes with loading, before go has ever run.
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Message, "Note that OstrelScript is not yet suitable to process values of type SFNode");
  Trigger("S", "go", 1);
  // Whatever go did with target inside the script, nothing may be copied back: the field still
  // refers to Tr.
  EXPECT_EQ(Field<TSFNode>("S", "target")->Value(), Node("Tr"));
}

// ---------------------------------------------------------------------------------------------
// Compiled scripts

TEST_F(X3DOstrelScriptTest, CompiledScriptsCallTheHandlersTheyName) {
  std::vector<std::string> calls;
  // Each handler logs its own name and the type of the value it was given, or empty parentheses
  // for the null value that initialize receives. calls is captured by reference, so no handler may
  // be registered here that could still run once the test body has ended.
  auto handler = [&calls](const char* name) {
    return TCompiledScriptHandler::Make([&calls, name](TX3DField* value, const TX3DTime&) {
      calls.push_back(std::string(name) + (value ? "(" + std::string(value->X3DType()) + ")" : "()"));
    });
  };
  // The handlers are registered before events start (initialize runs then).
  TMemoryStream stream;
  // Below the protocol, each line of the url names an event, optionally followed by = and the
  // handler to call; a bare name is its own handler. So touch leads to onTouch, reset to reset,
  // and the input other is left out.
  const std::string text = std::string(Header) +
                           "DEF S Script {\n  url \"compiled:\ninitialize\ntouch=onTouch\nreset\"\n  inputOnly SFBool touch\n"
                           "  inputOnly SFBool reset\n  inputOnly SFBool other\n}\n";
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  stream.SetPosition(0);
  // The fixture's Load is not used because it turns events on at once, which would leave no room
  // to register handlers first.
  Scene = std::make_unique<TOstrelSceneCore>(nullptr);
  Scene->Load(LoadX3DClassic(stream, "file:///t/a.x3dv").release(), true);
  // touch and other are registered although the url maps nothing to them. A lookup by event name
  // instead of by the url's lines would then show up as an extra or wrong call.
  for (const char* name : {"initialize", "onTouch", "reset", "touch", "other"}) Scene->RegisterCompiledScript(name, handler(name));
  Scene->SetProcessEvents(true);
  EXPECT_EQ(calls, TTexts{"initialize()"});
  calls.clear();
  Trigger("S", "touch", 1);
  Trigger("S", "reset", 2);
  Trigger("S", "other", 3);
  // The event sent to other at time 3 leaves no entry, since the url has no line for it.
  EXPECT_EQ(calls, (TTexts{"onTouch(SFBool)", "reset(SFBool)"}));
}

// ---------------------------------------------------------------------------------------------
// The binding's copies, field by field type

TEST_F(X3DOstrelScriptTest, EveryBoundTypeRoundTrips) {
  struct TCase {
    const char* Declaration;  // An inputOutput field f of this type and value.
    const char* Expression;   // What the script assigns to f.
    const char* Expected;     // The field's value afterwards, as written in the classic encoding
                              // without its line ends and indentation.
  };
  // Integers are computed in 64 bits and cut to the field's 32: 1 + 4294967297 = 4294967298, which
  // is 2 above 2^32 and is stored as 2. On arrays, + joins instead of adding, and array_set_count
  // fills new items with zero. In the expected text a list of several items has brackets and a
  // comma after each item, a single item stands bare, and an empty list is [].
  const TCase cases[] = {
      {"SFInt32 f 1", "f + 4294967297", "2"},
      {"SFFloat f 0.5", "f + 0.25", "0.75"},
      {"SFDouble f 0.5", "f + 0.1", "0.6"},
      {"SFTime f 1", "f * 2", "2"},
      {"SFBool f FALSE", "not(f)", "TRUE"},
      {"SFString f \"a\"", "f + 'b'", "\"ab\""},
      {"SFVec2f f 1 2", "f * 2", "2 4"},
      {"SFVec3f f 1 2 3", "vector_set(f, 0, 9.0)", "9 2 3"},
      {"SFColor f 1 0 0", "f / 2", "0.5 0 0"},
      {"SFVec4f f 1 2 3 4", "-f", "-1 -2 -3 -4"},
      {"SFColorRGBA f 0 0 0 1", "f + vector(0.5, 0, 0, 0)", "0.5 0 0 1"},
      {"SFVec2d f 1 2", "f * 3", "3 6"},
      {"SFVec3d f 1 2 3", "vector_cross(f, vector_d(0, 0, 1))", "2 -1 0"},
      {"SFVec4d f 1 2 3 4", "f - f", "0 0 0 0"},
      {"SFRotation f 0 1 0 1", "vector(1, 0, 0, 0.5)", "1 0 0 0.5"},
      {"MFInt32 f [ 1 2 ]", "f + array(3)", "[1, 2, 3,]"},
      {"MFFloat f [ 1 2 ]", "array_set(f, 0, 0.5)", "[0.5, 2,]"},
      {"MFDouble f [ 1 ]", "array_set_count(f, 2)", "[1, 0,]"},
      {"MFTime f [ 1 ]", "f + f", "[1, 1,]"},
      {"MFBool f [ TRUE ]", "array_set(f, 0, FALSE)", "FALSE"},
      {"MFString f [ \"a\" ]", "f + array('b')", "[\"a\",\"b\",]"},
      {"MFVec2f f [ 1 2 ]", "array(vector(3, 4)) + f", "[3 4,1 2,]"},
      {"MFVec3f f [ 1 2 3 ]", "array_set(f, 0, vector(0, 0, 0))", "0 0 0"},
      {"MFColor f [ 1 0 0 ]", "array_set_count(f, 0)", "[]"},
      {"MFRotation f [ 0 1 0 1 ]", "array(vector(0, 0, 1, 2))", "0 0 1 2"},
      {"MFVec3d f [ 1 2 3 ]", "f + f", "[1 2 3,1 2 3,]"},
  };
  for (const TCase& c : cases) {
    // Each row gets a new scene, so f starts from its declared value and the trigger at time 1 is
    // never refused as a repeat.
    Load(ScriptWith(std::string("  inputOnly SFBool go\n  inputOutput ") + c.Declaration + "\n",
                    std::string("function go(value, time) f := ") + c.Expression));
    Trigger("S", "go", 1);
    std::string written = x3d_tests::ValueText(*Field("S", "f"));
    // Spaces are kept, because they separate the components of vectors in the expected texts.
    std::erase_if(written, [](char ch) { return ch == '\r' || ch == '\n' || ch == '\t'; });
    EXPECT_EQ(written, c.Expected) << c.Declaration << ": " << c.Expression;
  }
}

TEST_F(X3DOstrelScriptTest, MatricesAndImagesRoundTrip) {
  // The one grey pixel is 0x80 = 128, which the script reads as 128 / 255, about 0.502; times 255
  // and rounded it is 128 again. The program has to read it before it assigns img, which replaces
  // the image with a 2 x 1 one of three components.
  Load(ScriptWith("  inputOnly SFBool go\n  inputOutput SFMatrix3f m 1 0 0 0 1 0 0 0 1\n  inputOutput SFImage img 1 1 1 0x80\n"
                  "  outputOnly SFInt32 grey\n",
                  "function go(value, time) m := m * 2; grey := round(image_get(img, 0, 0) * 255); "
                  "img := image(2, 1, 3); image_set(img, 1, 0, vector(1, 0, 0)); image_set(img, 0, 0, vector(0, 0, 1))"));
  TSendLog sent;
  sent.Listen(Event("S", "grey"));
  Trigger("S", "go", 1);
  EXPECT_EQ(sent.Take(), TTexts{"grey=128@1"});
  EXPECT_TRUE(TMatrix3::PerfectlyEquals(Field<TSFMatrix3f>("S", "m")->Value(), TMatrix3::Identity() * 2.0f));
  const TOstrelImage* image = Field<TSFImage>("S", "img")->Value();
  EXPECT_EQ(x3d_tests::ValueText(*Field("S", "img")).substr(0, 5), "2 1 3");
  // The script made the pixel at x = 1 red and the one at x = 0 blue, so byte 0 is full in the
  // first and byte 2 in the second. Swapped columns or channels would fail here.
  EXPECT_EQ(static_cast<const uint8_t*>(image->PixelPtr(1, 0))[0], 255);
  EXPECT_EQ(static_cast<const uint8_t*>(image->PixelPtr(0, 0))[2], 255);
}

TEST_F(X3DOstrelScriptTest, ValuesMadeForFieldsAndEvents) {
  Load(ScriptWith("  inputOnly SFVec3f in\n  outputOnly MFRotation rotations\n",
                  "function in(value, time) 1"));
  struct TCase {
    const char* Name;
    const char* ValueClass;
  };
  // url and directOutput belong to every Script node and are not declared in the body, so built-in
  // fields are covered next to declared ones. A rotation travels as a four-component vector, hence
  // the Vec4f array for MFRotation.
  for (const TCase& c : {TCase{"in", "TQivScriptVec3f"}, TCase{"rotations", "TQivScriptVec4fArray"},
                         TCase{"url", "TQivScriptStringArray"}, TCase{"directOutput", "TQivScriptBoolean"}}) {
    std::unique_ptr<TQivScriptValue> value = CreateValueForField(*Node("S")->FieldOrEvent(c.Name));
    // Compares the characters of the two names; EXPECT_EQ would compare the pointers.
    EXPECT_STREQ(value->ClassName(), c.ValueClass) << c.Name;
    EXPECT_EQ(value->Name, c.Name);
    EXPECT_TRUE(value->Mutable);
  }
}

// An integer written into an SFEnum field must be one of its names: stored, the field would
// hold an index past them.
TEST_F(X3DOstrelScriptTest, EnumIndexesOutsideTheNamesAreRefused) {
  std::unique_ptr<TSFEnum> field = TSFEnum::Create(nullptr, false, "style", {"SOLID", "DASHED"}, 0);
  TQivScriptInteger value(true);
  TX3DTime last = TX3DTime::Oldest();
  using TRow = std::tuple<int64_t, int32_t, bool>;
  // The rows run in order on the same field, so a refused row must leave the value of the row
  // before: 2 and -1 both keep the stored 1. The last row is 2^32 + 1, which becomes 1 when cut to
  // 32 bits and is accepted, so the range test applies to the reduced number.
  for (const auto& [written, stored, warns] : {TRow{1, 1, false}, TRow{2, 1, true}, TRow{-1, 1, true}, TRow{0, 0, false},
                                               TRow{4294967297, 1, false}}) {
    files_tests::TWarningCatcher warnings;
    value.SetValue(written);
    StoreValueIntoField(value, *field, last, TX3DTime{1, 0});
    EXPECT_EQ(field->Value(), stored) << written;
    // Holds for refused values too: the mark is used up by the store, so a bad index is not
    // reported again by a later store without a new assignment.
    EXPECT_FALSE(value.WasAssigned);
    ASSERT_EQ(warnings.Warnings.size(), warns ? 1u : 0u) << written;
    if (warns) EXPECT_EQ(warnings.Warnings[0].Message, "value out of range for style");
  }
}

TEST_F(X3DOstrelScriptTest, LoadingClearsWasAssignedAndUnassignedValuesStoreNothing) {
  std::unique_ptr<TSFInt32> field = TSFInt32::Create(nullptr, false, "n", 3);
  TQivScriptInteger value(true, 9);
  // The 9 is replaced by the field's 3. Loading must not count as an assignment, or every field
  // read before a run would be written back after it.
  LoadValueFromField(value, *field);
  EXPECT_EQ(value.Value(), 3);
  EXPECT_FALSE(value.WasAssigned);
  // The oldest time lies before time 0, so the closing comparison can tell an untouched last from
  // one that was moved to time 1 by a store.
  TX3DTime last = TX3DTime::Oldest();
  StoreValueIntoField(value, *field, last, TX3DTime{1, 0});
  EXPECT_EQ(field->Value(), 3);
  // Unlike loading, SetValue marks the value as assigned, so the same store call now copies the 8.
  value.SetValue(8);
  StoreValueIntoField(value, *field, last, TX3DTime{1, 0});
  EXPECT_EQ(field->Value(), 8);
  // A field that is not exposed sends nothing and keeps no time.
  EXPECT_TRUE(TX3DTime::GreaterThan(TX3DTime{0, 0}, last));
}
