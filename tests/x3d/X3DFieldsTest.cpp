/*
 * Exercises X3D fields, their events and the reader and writer contexts by pushing values in and
 * observing what comes out. A value enters a field through Send, its input event, assignment or
 * parsing, and is checked in the field, at receivers hooked to the events, and in the changes
 * noted by a scene's engine. Sends on a node outside a scene have no clock to ask, so those tests
 * pass explicit timestamps of seconds and ticks. Warnings are gathered by a catcher that must be
 * alive while the tested call runs. Exposed events come into being on first request, which makes
 * the order of questions part of several tests.
 */
#include "x3d/X3DFields.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "X3DTestSupport.h"
#include "files/OstrelXMLUtils.h"

using namespace ostrel;
using namespace ostrel::x3d_tests;

namespace {

// Major and minor number. Alternative names are keyed by the major number alone, so a name added
// for 2 is chosen under VRML2, while X3D3 falls back to the plain name.
constexpr TX3DVersion VRML2{2, 0}, X3D3{3, 0};

// Receives values and remembers them (as floats when they are TTestFloatField).
struct TRecorder {
  // The value is stored as a copy because an event may reuse one carrier field for its next send;
  // a kept reference would then show the later value.
  struct TCall {
    TX3DEvent* Event;
    float Value;
    TX3DTime Time;
  };
  std::vector<TCall> Calls;
  void Receive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
    // A field of another class is recorded as -1 instead of failing the cast, so -1 in a record
    // can also mean "not a float field".
    const auto* f = dynamic_cast<const TTestFloatField*>(&value);
    Calls.push_back({event, f ? f->Value() : -1, time});
  }
  // The receiver is bound to this object's address, so the recorder must stay in place while it is
  // registered. Two results of Method() on one recorder count as the same receiver: a fresh one is
  // enough to remove an earlier one.
  TX3DEventReceive Method() { return MakeMethod(this, &TRecorder::Receive); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reader and writer contexts, number readers

TEST(X3DContexts, UnitConversion) {
  // Expected factors after a conversion of 0.5 is given for the category; 1 means that the factor
  // was left untouched.
  struct TCase {
    TX3DVersion Version;
    std::string Category;
    double Angle, Length;
    std::vector<std::string> Warnings;
  };
  // An old version warns but still applies the factor: 3.2 with "angle" gives 0.5 and this
  // message.
  const std::string old = "UNIT declaration found, but X3D version is < 3.3";
  // Category names are case-sensitive, so "Angle" is unknown and changes nothing. In version 2.0
  // it collects both warnings, the version one first.
  const std::string unknown = "UNIT category \"Angle\" unknown. Only the categories listed in X3D "
                              "specification as base units are allowed";
  const TCase cases[] = {
      {{3, 2}, "angle", 0.5, 1, {old}},
      {{3, 3}, "angle", 0.5, 1, {}},
      {{4, 0}, "length", 1, 0.5, {}},
      {{3, 3}, "mass", 1, 1, {}},
      {{3, 3}, "force", 1, 1, {}},
      {{3, 3}, "Angle", 1, 1, {unknown}},
      {{2, 0}, "Angle", 1, 1, {old, unknown}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Category);
    // Made anew for each case, so messages of one case cannot count in the next.
    TWarningCatcher warnings;
    TX3DReader reader("file:///a/b.x3dv", c.Version);
    reader.UnitConversion(c.Category, 0.5);
    EXPECT_EQ(reader.AngleConversionFactor(), c.Angle);
    EXPECT_EQ(reader.LengthConversionFactor(), c.Length);
    std::vector<std::string> messages;
    for (const TWarning& w : warnings.Warnings) {
      EXPECT_EQ(w.Category, "X3D");
      messages.push_back(w.Message);
    }
    EXPECT_EQ(messages, c.Warnings);
    // A copy has to carry the factors already set instead of starting again at 1, or values read
    // through it would be scaled differently.
    auto copy = TX3DReader::CreateCopy(reader);
    EXPECT_EQ(copy->BaseUrl(), "file:///a/b.x3dv");
    EXPECT_EQ(copy->Version(), c.Version);
    EXPECT_EQ(copy->AngleConversionFactor(), c.Angle);
    EXPECT_EQ(copy->LengthConversionFactor(), c.Length);
  }
}

TEST(X3DContexts, NumberReaders) {
  // The lexer holds its first token from construction on, and each successful read moves to the
  // next one. An integer token such as 3 is accepted where a float is wanted.
  TX3DLexer lexer("3 2.5 \"text\"", X3D3);
  EXPECT_EQ(ParseFloat(lexer), 3.0);
  EXPECT_EQ(ParseFloat(lexer), 2.5);
  // The reported column is the one after the offending token: the text has 12 characters, and the
  // string ends at the 12th, giving 13.
  EXPECT_EQ(ParseErrorOf([&] { ParseFloat(lexer); }),
            "Error at line 1 column 13: Expected float number, got string \"text\"");

  TX3DLexer array("1 2.5 -3 4", X3D3);
  float values[3];
  ParseFloatArray(values, 3, array);
  EXPECT_EQ(values[0], 1.0f);
  EXPECT_EQ(values[1], 2.5f);
  EXPECT_EQ(values[2], -3.0f);
  // Reading three values leaves the fourth as the current token, so the caller can go on parsing
  // right behind the array.
  EXPECT_EQ(array.TokenInteger(), 4);

  struct TCase {
    std::string Text;
    uint32_t Value;
    bool Warning;
  };
  // Values out of range keep their low 32 bits and warn instead of failing: -1 becomes 4294967295,
  // and 4294967296, which is 2 to the power of 32, becomes 0.
  const TCase cases[] = {{"0", 0, false},
                         {"4294967295", 4294967295u, false},
                         {"-1", 4294967295u, true},
                         {"4294967296", 0, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TWarningCatcher warnings;
    TX3DLexer l(c.Text, X3D3);
    EXPECT_EQ(ParseUInt32(l), c.Value);
    // The token is consumed in the warning cases too, so parsing can continue after a value out of
    // range.
    EXPECT_EQ(l.Token(), TX3DToken::tkEnd);
    ASSERT_EQ(warnings.Warnings.size(), c.Warning ? 1u : 0u);
    if (c.Warning) {
      EXPECT_EQ(warnings.Warnings[0].Message, "Expected unsigned 32-bit integer, but got " + c.Text);
    }
  }
  TX3DLexer notInteger("1.5", X3D3);
  // A float is a parse error even though a number out of range is a mere warning. The column is
  // again the one behind the token: 1.5 ends at column 3.
  EXPECT_EQ(ParseErrorOf([&] { ParseUInt32(notInteger); }),
            "Error at line 1 column 4: Expected integer, got float 1.5");
}

TEST(X3DContexts, WriterIndentation) {
  TWrittenText out;
  TX3DWriter& w = out.Writer;
  w.IncIndent();
  w.IncIndent();
  w.WriteIndent("a");
  w.WritelnEmpty();
  // Suppresses the indentation once: "b" comes out bare, while "c" after it has its two tabs
  // again.
  w.DiscardNextIndent();
  w.WriteIndent("b");
  w.Writeln("");
  w.WritelnIndent("c");
  w.DecIndent();
  w.WritelnIndent("d");
  w.DecIndent();
  // One call more than there were increases. The indentation stays empty, so "e" is written at the
  // line start.
  w.DecIndent();
  w.Write("e");
  EXPECT_EQ(out.Text(), "\t\ta\r\nb\r\n\t\tc\r\n\td\r\ne");
  EXPECT_EQ(w.Indent(), "");
}

TEST(X3DContexts, WriterDeliversLargeOutput) {
  TStringStream stream;
  {
    // The inner block ends the writer's life before the final size is checked, because its
    // destructor delivers what is still buffered.
    TX3DWriter writer(&stream, X3D3, TX3DFileEncoding::feClassic);
    for (int i = 0; i < 100000; ++i) writer.Writeln("line");
    // Asks just for some output, since how much has left the buffer by now depends on the buffer's
    // size.
    EXPECT_GT(stream.DataString().size(), 0u);  // large output flows on the way
  }
  // 100000 lines of 6 bytes each: four letters plus CR and LF.
  EXPECT_EQ(stream.DataString().size(), 600000u);
}

namespace {
// A stream that takes nothing (a full disk).
class TFullStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  // Reports zero bytes taken and throws nothing itself. The EWriteError expected below must
  // therefore come from the short count being noticed on the way.
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};
}  // namespace

TEST(X3DContexts, WriterReportsWriteFailures) {
  // The stream and the catcher are declared outside the block because the writer still uses both
  // while it is being destroyed.
  TFullStream full;
  TWarningCatcher warnings;
  {
    TX3DWriter writer(&full, X3D3, TX3DFileEncoding::feClassic);
    writer.Writeln("text");
    EXPECT_THROW(writer.Flush(), EWriteError);
    // Gives the destructor something to deliver after the failed Flush. That failure must turn
    // into a warning, as an exception leaving a destructor would end the program.
    writer.Writeln("more");
  }
  // What the destructor could not deliver is not silently lost.
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Message, "Writing the X3D output failed: Stream write error");
}

// ---------------------------------------------------------------------------------------------
// Names, exposed events, IS clauses

TEST(X3DFields, ExposedEventNames) {
  TTestNode node("Transform", "T");
  auto field = TTestFloatField::Create(&node, true, "position", 0);
  // This first question makes both events, so the alternative name added further down arrives when
  // they already exist.
  ASSERT_TRUE(field->EventIn());
  EXPECT_EQ(field->EventIn()->Name(), "set_position");
  EXPECT_EQ(field->EventOut()->Name(), "position_changed");
  EXPECT_TRUE(field->EventIn()->InEvent());
  EXPECT_FALSE(field->EventOut()->InEvent());
  EXPECT_EQ(field->EventIn()->ParentExposedField(), field.get());
  EXPECT_EQ(field->EventIn()->ParentNode(), &node);
  // The events carry the class of the field itself, which is what lets receivers cast the value
  // they are given.
  EXPECT_EQ(&field->EventIn()->FieldClass(), &TTestFloatField::StaticClass());
  EXPECT_EQ(field->ExposedEvents(true), field->EventIn());
  EXPECT_EQ(field->ExposedEvents(false), field->EventOut());

  field->AddAlternativeName("place", 2);
  EXPECT_EQ(field->EventIn()->NameForVersion(2), "set_place");
  EXPECT_EQ(field->EventOut()->NameForVersion(2), "place_changed");
  // No name was given for version 3, so the event falls back to the field's plain name with the
  // suffix.
  EXPECT_EQ(field->EventOut()->NameForVersion(3), "position_changed");
  EXPECT_EQ(field->NameForVersion(2), "place");
  EXPECT_TRUE(field->IsName("place"));
  // Versions without an alternative name read as an empty string, yet an empty name must not match
  // the field through them.
  EXPECT_FALSE(field->IsName(""));

  TX3DFieldList fields(false);
  // Not exposed, hence it has no set_ or _changed names to find. Being added first, it also puts
  // the exposed field at index 1, so a found index differs from a default of 0.
  auto hidden = TTestFloatField::Create(&node, false, "size", 0);
  fields.Add(hidden.get());
  fields.Add(field.get());
  struct TCase {
    std::string Name;
    int64_t Index;
    TX3DEvent* Event;
  };
  // The prefix or suffix is required, and the rest must match a name exactly, letter case
  // included. The bare "position" names the field and not an event, and "set_" leaves an empty
  // name.
  const TCase cases[] = {
      {"set_position", 1, field->EventIn()},
      {"position_changed", 1, field->EventOut()},
      {"set_place", 1, field->EventIn()},
      {"place_changed", 1, field->EventOut()},
      {"set_size", -1, nullptr},
      {"size_changed", -1, nullptr},
      {"position", -1, nullptr},
      {"Set_position", -1, nullptr},
      {"set_", -1, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A marker that is neither null nor a real event, and is not dereferenced. When a lookup
    // fails, finding nullptr afterwards proves that the function wrote its output parameter.
    TX3DEvent* event = reinterpret_cast<TX3DEvent*>(1);
    EXPECT_EQ(fields.IndexOfExposedEvent(c.Name, event), c.Index);
    EXPECT_EQ(event, c.Event);
  }
  EXPECT_EQ(fields.IndexOfName("place"), 1);
  EXPECT_EQ(fields.IndexOfName("size"), 0);
  EXPECT_EQ(fields.IndexOfName("none"), -1);

  // An alternative name given before exposing reaches the events made by exposing.
  auto later = TTestFloatField::Create(&node, false, "radius", 0);
  later->AddAlternativeName("r", 2);
  later->SetExposed(true);
  EXPECT_EQ(later->EventIn()->NameForVersion(2), "set_r");
}

// The exposed events are made at the first question, with the state the field has then:
// its name, alternative names and link; they keep their identity afterwards.
TEST(X3DFields, ExposedEventsMadeOnFirstUse) {
  TTestNode node("Transform", "T");
  auto field = TTestFloatField::Create(&node, true, "old", 0);
  EXPECT_FALSE(field->ExposedEventsCreated());
  auto source = TTestFloatField::Create(nullptr, true, "size", 0);
  source->AddAlternativeName("sz", 2);
  // Takes over the name "size" and the alternative "sz" without making the events. They are born
  // with the new names later, so "old" must not show up in them.
  field->Assign(*source);
  // The link state is kept by the field itself, so it can be set before there is an event to
  // unlink.
  field->SetExposedEventsLinked(false);
  EXPECT_FALSE(field->ExposedEventsCreated());
  TRecorder recorder;
  field->AddNotification(recorder.Method());  // a road that makes both
  ASSERT_TRUE(field->ExposedEventsCreated());
  TX3DEvent* in = field->EventIn();
  EXPECT_EQ(in->Name(), "set_size");
  EXPECT_EQ(field->EventOut()->NameForVersion(2), "sz_changed");
  EXPECT_EQ(in->ParentNode(), &node);
  EXPECT_EQ(in->ParentExposedField(), field.get());
  EXPECT_EQ(field->ExposedEvents(true), in);
  // Not linked: a value arriving leaves the field; linking later connects the same event.
  auto value = TTestFloatField::Create(nullptr, false, "", 0);
  value->SetValue(2);
  in->Send(*value, {1, 1});
  EXPECT_EQ(field->Value(), 0.0f);
  field->SetExposedEventsLinked(true);
  in->Send(*value, {2, 1});
  EXPECT_EQ(field->Value(), 2.0f);
  // Of the two sends only the second passed through the field to its output. The first, made while
  // unlinked, was not forwarded.
  ASSERT_EQ(recorder.Calls.size(), 1u);
  EXPECT_EQ(recorder.Calls[0].Event, field->EventOut());
  EXPECT_EQ(field->EventIn(), in);

  // Un-exposing before any use frees nothing; events of a field never asked never exist.
  auto quiet = TTestFloatField::Create(&node, true, "q", 0);
  quiet->SetExposed(false);
  // Asking a field that is not exposed returns nullptr and makes nothing.
  EXPECT_EQ(quiet->EventIn(), nullptr);
  quiet->SetExposed(true);
  EXPECT_FALSE(quiet->ExposedEventsCreated());
  EXPECT_EQ(quiet->EventOut()->Name(), "q_changed");
}

TEST(X3DFields, UnexposingFreesTheEvents) {
  auto field = TTestFloatField::Create(nullptr, true, "f", 0);
  TRecorder recorder;
  field->EventOut()->AddNotification(recorder.Method());
  // The receivers go with the events. Pointers to the events taken earlier must not be used after
  // this.
  field->SetExposed(false);
  EXPECT_EQ(field->EventIn(), nullptr);
  EXPECT_EQ(field->EventOut(), nullptr);
  // With no output event there is nothing to register at, and the call fails instead of dropping
  // the receiver silently.
  EXPECT_THROW(field->AddNotification(recorder.Method()), EInternalError);
  field->SetExposed(true);
  ASSERT_TRUE(field->EventIn());
  // The output made by exposing again starts without receivers; the recorder was not carried over.
  EXPECT_FALSE(field->EventOut()->SendNeeded());
  // The new input event is linked: a value arriving changes the field.
  auto value = TTestFloatField::Create(nullptr, false, "", 0);
  value->SetValue(4);
  field->EventIn()->Send(*value, {1, 1});
  EXPECT_EQ(field->Value(), 4.0f);
}

// Un-exposing (and re-exposing) a field from a receiver of its own events while they are being
// sent: the old events live until the outermost send ends, the field takes no value from them
// afterwards, and the new events work.
TEST(X3DFields, UnexposingDuringASendOfItsEvents) {
  // Tells where the un-exposing receiver sits. On the output it runs after the field has taken the
  // value; on the input before the field's own receiver; with the typed output the value goes
  // straight to the output event and bypasses the field.
  enum class TWhere { wOutput, wInputBeforeTheField, wTypedOutput };
  for (const TWhere where : {TWhere::wOutput, TWhere::wInputBeforeTheField, TWhere::wTypedOutput}) {
    for (const bool reexpose : {false, true}) {
      SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(where) << ", re-expose " << reexpose);
      // The field needs a scene here. Without one, Send assigns the value directly and no event
      // would be sent.
      TSceneNode scene;
      auto field = TSFFloat::Create(&scene.Node, true, "f", 0);
      int calls = 0, afterwards = 0;
      const TX3DEventReceive unexpose =
          TX3DEventReceive::Make([&](TX3DEvent* e, const TX3DField&, const TX3DTime&) {
            ++calls;
            field->SetExposed(false);
            EXPECT_EQ(field->EventIn(), nullptr);
            if (reexpose) field->SetExposed(true);
            // The sending event is still whole: its name and its receivers are there.
            EXPECT_FALSE(e->Name().empty());
            EXPECT_TRUE(e->SendNeeded());
            // The link back to the field is cut at once, while the event itself is kept until its
            // send is over. That cut is how late values are kept out of the field.
            EXPECT_EQ(e->ParentExposedField(), nullptr);
          });
      const TX3DEventReceive later =
          TX3DEventReceive::Make([&](TX3DEvent*, const TX3DField&, const TX3DTime&) { ++afterwards; });
      if (where == TWhere::wInputBeforeTheField) {
        // The field's own receiver moves behind this one.
        field->SetExposedEventsLinked(false);
        field->EventIn()->AddNotification(unexpose);
        field->SetExposedEventsLinked(true);
      } else {
        field->AddNotification(unexpose);
      }
      // Registered behind the un-exposing receiver on the output, so it shows whether the running
      // send goes on to the remaining receivers.
      field->EventOut()->AddNotification(later);
      if (where == TWhere::wTypedOutput) {
        static_cast<TSFFloatEvent*>(field->EventOut())->Send(3.0f, {1, 1});
      } else {
        field->Send(3.0f);
      }
      EXPECT_EQ(calls, 1);
      // An un-exposed field ignores the values its former input still delivers (and a value
      // sent on its output alone never changes it).
      EXPECT_EQ(field->Value(), where == TWhere::wOutput ? 3.0f : 0.0f);
      // In the input case the field ignores the value and forwards nothing, so the output is not
      // sent. In the other two the output send was already running and still reaches its second
      // receiver.
      EXPECT_EQ(afterwards, where == TWhere::wInputBeforeTheField ? 0 : 1);
      EXPECT_EQ(field->Exposed(), reexpose);
      if (reexpose) {
        ASSERT_TRUE(field->EventIn());
        // The new event is separate from the old one and has no part in its send, so no leftover
        // depth may delay its removals.
        EXPECT_EQ(field->EventIn()->SendDepth(), 0);
        EXPECT_FALSE(field->EventOut()->SendNeeded());
        // The new input is linked, so 5 arrives in the field. The count stays at 1 because the old
        // receiver was not moved to the new output.
        field->Send(5.0f);
        EXPECT_EQ(field->Value(), 5.0f);
        EXPECT_EQ(calls, 1);
      }
    }
  }
}

TEST(X3DFields, NamesForMessages) {
  auto unnamed = TTestFloatField::Create(nullptr, false, "", 0);
  EXPECT_EQ(unnamed->NiceName(), "<not named field>");
  TTransformNode node;
  node.SetName("A");
  auto field = TTestFloatField::Create(&node, false, "translation", 0);
  // The message form is the node's type, its name in parentheses, then the field name.
  EXPECT_EQ(field->NiceName(), "Transform(A).translation");
}

TEST(X3DFields, IsClauses) {
  auto field = TTestFloatField::Create(nullptr, false, "f", 0);
  EXPECT_EQ(field->IsClauseNamesCount(), 0);
  try {
    field->IsClauseName(0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "IsClauseNames item index 0 does not exist, because IsClauseNames is empty");
  }
  TX3DReader reader("", VRML2);
  TX3DLexer lexer("IS protoSize 7 IS other", VRML2);
  // Reads "IS protoSize" and stores the name without touching the value, which stays 0. The next
  // call starts at 7.
  field->Parse(lexer, reader, true);
  EXPECT_EQ(field->IsClauseName(0), "protoSize");
  EXPECT_EQ(field->Value(), 0.0f);
  field->Parse(lexer, reader, true);
  EXPECT_EQ(field->Value(), 7.0f);
  // Where IS is not allowed, it is a value (and not a number).
  EXPECT_EQ(ParseErrorOf([&] { field->Parse(lexer, reader, false); }),
            "Error at line 1 column 18: Expected float number, got keyword \"IS\"");
  // One name is stored, so index 1 is out of range. This is a different case from the empty list
  // above, which has a message of its own.
  EXPECT_THROW(field->IsClauseName(1), EListError);
  TX3DLexer noName("IS 5", VRML2);
  EXPECT_EQ(ParseErrorOf([&] { field->Parse(noName, reader, true); }),
            "Error at line 1 column 5: Expected name, got integer 5");
  // Still the single name from the first call: parsing the value 7 did not clear it, and the
  // failed "IS 5" added nothing.
  EXPECT_EQ(field->IsClauseNamesCount(), 1);
  field->AddIsClauseName("second");

  TWrittenText out(TX3DFileEncoding::feClassic, VRML2);
  out.Writer.IncIndent();
  // Writes one line for each stored name, with the field's name repeated, in the order they were
  // added.
  field->SaveToStreamIsClauses(out.Writer);
  EXPECT_EQ(out.Text(), "\tf IS protoSize\r\n\tf IS second\r\n");
}

// ---------------------------------------------------------------------------------------------
// Sending, receiving, changes

TEST(X3DFields, SendOutsideAScene) {
  TTestNode node("Transform");
  auto field = TTestFloatField::Create(&node, true, "f", 1);
  TRecorder recorder;
  field->AddNotification(recorder.Method());
  field->Send(2.0f);
  EXPECT_EQ(field->Value(), 2.0f);
  EXPECT_TRUE(recorder.Calls.empty());  // assigned directly: EventOut is not sent
}

TEST(X3DFields, SendOfANonExposedFieldInAScene) {
  TSceneNode scene;
  auto field = TTestFloatField::Create(&scene.Node, false, "f", 1);
  field->SetChangeKind(TX3DChangeKind::chTransform);
  // The field already holds 1, so nothing changes and the engine is not told.
  field->Send(1.0f);
  EXPECT_TRUE(scene.Engine.FieldChanges.empty());  // unchanged: no change reported
  field->Send(3.0f);
  EXPECT_EQ(field->Value(), 3.0f);
  ASSERT_EQ(scene.Engine.FieldChanges.size(), 1u);
  EXPECT_EQ(scene.Engine.FieldChanges[0].Field, field.get());
  EXPECT_EQ(scene.Engine.FieldChanges[0].Change, TX3DChangeKind::chTransform);
  // A field without an input event has nothing to stamp, so no event time is drawn from the scene.
  EXPECT_EQ(scene.Engine.NextEventTimeCalls, 0);
}

TEST(X3DFields, ExposedFieldInAScene) {
  TSceneNode scene;
  scene.Engine.SetTime(10);
  auto field = TTestFloatField::Create(&scene.Node, true, "f", 1);
  field->SetChangeKind(TX3DChangeKind::chGeometry);
  TRecorder inputs, outputs;
  field->EventIn()->AddNotification(inputs.Method());
  field->AddNotification(outputs.Method());

  // The field starts at 1, so the real changes are 1 to 5 and 5 to 7: two reports to the engine
  // against four values forwarded.
  const float values[] = {1, 5, 5, 7};
  for (float v : values) field->Send(v);
  EXPECT_EQ(field->Value(), 7.0f);
  // Every value arrives at set_ and is forwarded on _changed, equal ones too, with the
  // timestamps of the scene.
  ASSERT_EQ(outputs.Calls.size(), 4u);
  ASSERT_EQ(inputs.Calls.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(outputs.Calls[i].Value, values[i]);
    EXPECT_EQ(outputs.Calls[i].Event, field->EventOut());
    EXPECT_EQ(outputs.Calls[i].Time.Seconds, 10.0);
    // Each Send draws one new tick, 1 to 4 at the same second, and the input and output events of
    // that Send share it.
    EXPECT_EQ(outputs.Calls[i].Time.Ticks, i + 1);
    EXPECT_EQ(inputs.Calls[i].Time.Ticks, i + 1);
  }
  // Only real changes reach the scene, with the field's change kind.
  ASSERT_EQ(scene.Engine.FieldChanges.size(), 2u);
  for (const auto& change : scene.Engine.FieldChanges) {
    EXPECT_EQ(change.Field, field.get());
    EXPECT_EQ(change.Change, TX3DChangeKind::chGeometry);
  }

  // An input filter drops values; unlinked events leave the field alone.
  field->SetInputFilter(TX3DFieldInputFilterEvent::Make(
      [](TX3DEvent*, const TX3DField& v, const TX3DTime&) {
        return static_cast<const TTestFloatField&>(v).Value() < 0;
      }));
  EXPECT_TRUE(field->InputFilter());
  field->Send(-1.0f);
  EXPECT_EQ(field->Value(), 7.0f);
  EXPECT_EQ(outputs.Calls.size(), 4u);
  // An unset method clears the filter as nullptr does.
  field->SetInputFilter(TX3DFieldInputFilterEvent());
  EXPECT_FALSE(field->InputFilter());
  field->Send(-2.0f);
  EXPECT_EQ(field->Value(), -2.0f);
  EXPECT_EQ(outputs.Calls.size(), 5u);
  field->SetInputFilter(TX3DFieldInputFilterEvent::Make(
      [](TX3DEvent*, const TX3DField&, const TX3DTime&) { return true; }));
  field->Send(3.0f);
  EXPECT_EQ(field->Value(), -2.0f);
  field->SetInputFilter(nullptr);
  EXPECT_FALSE(field->InputFilter());
  field->Send(7.0f);
  EXPECT_EQ(field->Value(), 7.0f);
  // Four values from the loop, then -2 with the filter cleared and 7: the dropped -1 and 3 did not
  // come through.
  EXPECT_EQ(outputs.Calls.size(), 6u);
  field->SetExposedEventsLinked(false);
  field->Send(8.0f);
  EXPECT_EQ(field->Value(), 7.0f);
  // The input saw everything sent: four from the loop, then -1, -2, 3, 7 and 8. Neither a filter
  // nor unlinking stops other receivers there.
  EXPECT_EQ(inputs.Calls.size(), 9u);
  field->SetExposedEventsLinked(true);
  field->Send(8.0f);
  EXPECT_EQ(field->Value(), 8.0f);
}

TEST(X3DFields, AssignValue) {
  auto number = TTestFloatField::Create(nullptr, false, "a", 0);
  TTestStringField text;
  text.SetName("b");
  // Set beforehand to show that a refused assignment leaves the field's state alone, while a
  // successful one clears the flag.
  number->SetValueFromIsClause(true);
  try {
    number->AssignValue(text);
    FAIL();
  } catch (const EX3DFieldAssignInvalidClass& e) {
    EXPECT_EQ(e.Message(), "Cannot assign VRML/X3D field a (SFFloat) from b (SFString)");
  }
  EXPECT_TRUE(number->ValueFromIsClause());
  auto other = TTestFloatField::Create(nullptr, false, "c", 0);
  other->SetValue(2);
  number->AssignValue(*other);
  EXPECT_EQ(number->Value(), 2.0f);
  EXPECT_FALSE(number->ValueFromIsClause());
  // AssignValue takes the value and keeps the target's name, unlike Assign, which copies both.
  EXPECT_EQ(number->Name(), "a");
  EXPECT_TRUE(number->FastEqualsValue(*other));
  EXPECT_FALSE(number->EqualsField(*other));  // the names differ
}

TEST(X3DFields, AlternativeNamesOfAnyMajorVersion) {
  // Versions with and without a name, low and high ones, one replaced.
  auto field = TTestFloatField::Create(nullptr, false, "size", 0);
  EXPECT_EQ(field->AlternativeNamesCount(), 0);
  EXPECT_EQ(field->AlternativeName(0), "");
  // The highest version comes first, so the later names have to fill gaps below it. The count is
  // the highest version plus one: versions 0 to 9 make 10.
  field->AddAlternativeName("far", 9);
  field->AddAlternativeName("two", 2);
  field->AddAlternativeName("first", 6);
  field->AddAlternativeName("six", 6);
  EXPECT_EQ(field->AlternativeNamesCount(), 10);
  struct TCase {
    int32_t Version;
    std::string Alternative, ForVersion;
  };
  // Gaps and versions outside the range, such as -1, 10 and 40, read as an empty alternative and
  // lead to the plain name.
  const TCase cases[] = {{-1, "", "size"}, {0, "", "size"}, {2, "two", "two"}, {4, "", "size"},
                         {5, "", "size"},  {6, "six", "six"}, {8, "", "size"}, {9, "far", "far"},
                         {10, "", "size"}, {40, "", "size"}};
  auto copy = TTestFloatField::Create(nullptr, false, "other", 0);
  copy->Assign(*field);
  for (const TX3DField* f : {static_cast<const TX3DField*>(field.get()), static_cast<const TX3DField*>(copy.get())})
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Version);
      EXPECT_EQ(f->AlternativeName(c.Version), c.Alternative);
      EXPECT_EQ(f->NameForVersion(c.Version), c.ForVersion);
    }
  EXPECT_EQ(copy->AlternativeNamesCount(), 10);
  for (const char* name : {"size", "two", "six", "far"}) EXPECT_TRUE(copy->IsName(name)) << name;
  // Adding "six" for version 6 replaced "first", so the replaced name no longer identifies the
  // field.
  EXPECT_FALSE(copy->IsName("first"));
  EXPECT_FALSE(copy->IsName("other"));
  // A negative version may be asked for, as above, but not given a name.
  EXPECT_THROW(field->AddAlternativeName("bad", -1), EInvalidArgument);
}

// Items given the same alternative names keep them apart: a name added to one later, or a
// name replaced, is not seen by the others (nor by a copy taken before, nor by items of
// another thread).
TEST(X3DFields, AlternativeNamesStayWithTheirItem) {
  // Lists the names by version from 0 up, with gaps as empty strings, so a comparison checks
  // positions as well as names.
  auto names = [](const TX3DField& f) {
    std::vector<std::string> result;
    for (int32_t version = 0; version < f.AlternativeNamesCount(); ++version)
      result.emplace_back(f.AlternativeName(version));
    return result;
  };
  auto a = TTestFloatField::Create(nullptr, true, "a", 0);
  auto b = TTestFloatField::Create(nullptr, true, "b", 0);
  // Both items get an identical name for the same version. The changes that follow go to one item
  // at a time, which would reveal any storage they wrongly had in common.
  for (TX3DField* f : {static_cast<TX3DField*>(a.get()), static_cast<TX3DField*>(b.get())})
    f->AddAlternativeName("old", 1);
  auto copy = TTestFloatField::Create(nullptr, false, "c", 0);
  copy->Assign(*a);
  b->AddAlternativeName("older", 0);
  a->AddAlternativeName("new", 1);
  a->AddAlternativeName("far", 3);
  using TNames = std::vector<std::string>;
  EXPECT_EQ(names(*a), (TNames{"", "new", "", "far"}));
  EXPECT_EQ(names(*b), (TNames{"older", "old"}));
  EXPECT_EQ(names(*copy), (TNames{"", "old"}));
  // The exposed events follow their field's names only.
  EXPECT_TRUE(b->EventIn()->IsName("set_older"));
  EXPECT_FALSE(a->EventIn()->IsName("set_older"));
  EXPECT_TRUE(a->EventOut()->IsName("far_changed"));
  TNames fromThread;
  std::thread([&] {
    auto d = TTestFloatField::Create(nullptr, false, "d", 0);
    d->AddAlternativeName("old", 1);
    d->AddAlternativeName("far", 3);
    fromThread = names(*d);
  }).join();
  EXPECT_EQ(fromThread, (TNames{"", "old", "", "far"}));
  EXPECT_EQ(names(*copy), (TNames{"", "old"}));
}

// A declared (lasting) name keeps the alternative names with it; they stay the item's
// through renames (to an empty name too), copies between items of either kind of name take
// the source's, and two items of one lasting name keep theirs apart.
TEST(X3DFields, AlternativeNamesOfLastingNamesFollowRenames) {
  // Static, so that the strings outlive the items whose names are made from them.
  static const std::string declared = "declared", other = "otherDeclared";
  auto names = [](const TX3DField& f) {
    std::vector<std::string> result;
    for (int32_t version = 0; version < f.AlternativeNamesCount(); ++version)
      result.emplace_back(f.AlternativeName(version));
    return result;
  };
  using TNames = std::vector<std::string>;
  auto field = TSFFloat::Create(nullptr, true, TX3DItemName::Lasting(declared), 0.0f);
  // Has the same lasting name as the first field. The alternative name added to that one must not
  // appear here.
  auto twin = TSFFloat::Create(nullptr, true, TX3DItemName::Lasting(declared), 0.0f);
  field->AddAlternativeName("alt", 1);
  EXPECT_EQ(twin->AlternativeNamesCount(), 0);
  EXPECT_FALSE(twin->IsName("alt"));
  EXPECT_EQ(field->Name(), "declared");
  EXPECT_TRUE(field->IsName("declared"));
  EXPECT_TRUE(field->IsName("alt"));
  EXPECT_EQ(field->NameForVersion(1), "alt");
  EXPECT_EQ(field->NameForVersion(2), "declared");
  EXPECT_TRUE(field->EventIn()->IsName("set_alt"));
  EXPECT_TRUE(field->EventOut()->IsName("declared_changed"));
  for (const char* name : {"own", "", "again"}) {
    SCOPED_TRACE(name);
    field->SetName(name);
    EXPECT_EQ(field->Name(), name);
    EXPECT_EQ(names(*field), (TNames{"", "alt"}));
    EXPECT_TRUE(field->IsName("alt"));
    // An item renamed to the empty string still does not answer to it.
    EXPECT_EQ(field->IsName(name), *name != 0);
  }
  // Copies take the source's name and alternative names, whichever kind each name is.
  auto lasting = TSFFloat::Create(nullptr, false, TX3DItemName::Lasting(other), 0.0f);
  lasting->AddAlternativeName("lastingAlt", 0);
  auto own = TSFFloat::Create(nullptr, false, "own", 0.0f);
  own->AddAlternativeName("ownAlt", 0);
  struct TCopy {
    TSFFloat* Target;
    const TSFFloat* Source;
    std::string Name;
    TNames Names;
  };
  auto plain = TSFFloat::Create(nullptr, false, TX3DItemName::Lasting(declared), 0.0f);
  // The rows run in order and build on each other: the first field takes "lastingAlt", the second
  // row then renames its source, and the fourth passes "lastingAlt" on from the first field to the
  // twin. Moving a row changes the expected names. The last one shows that a source without
  // alternative names clears the target's.
  const TCopy copies[] = {{field.get(), lasting.get(), "otherDeclared", {"lastingAlt"}},
                          {lasting.get(), own.get(), "own", {"ownAlt"}},
                          {own.get(), twin.get(), "declared", {}},
                          {twin.get(), field.get(), "otherDeclared", {"lastingAlt"}},
                          {field.get(), plain.get(), "declared", {}}};
  for (const TCopy& c : copies) {
    SCOPED_TRACE(c.Name);
    c.Target->Assign(*c.Source);
    EXPECT_EQ(c.Target->Name(), c.Name);
    EXPECT_EQ(names(*c.Target), c.Names);
    EXPECT_TRUE(c.Target->IsName(c.Name));
    EXPECT_EQ(c.Target->IsName("lastingAlt"), c.Names == TNames{"lastingAlt"});
  }
  // A name added to a copy is its own.
  twin->AddAlternativeName("more", 1);
  EXPECT_EQ(names(*twin), (TNames{"lastingAlt", "more"}));
  EXPECT_EQ(names(*lasting), (TNames{"ownAlt"}));
  // A new item with the same lasting name and the same first alternative as the twin. It must not
  // see "more", which was added to the twin alone.
  auto check = TSFFloat::Create(nullptr, false, TX3DItemName::Lasting(other), 0.0f);
  check->AddAlternativeName("lastingAlt", 0);
  EXPECT_EQ(names(*check), (TNames{"lastingAlt"}));
}

// The rarely used parts of an item share one out-of-line state: the parts every item may
// have (alternative names, IS names, the declaring interface) and a field's or event's own
// (exposed events, input filter, animation copy; later receivers, the send value, the
// deferred removals) survive whichever comes first.
TEST(X3DFields, RarePartsSurviveEachOther) {
  TTestNode node("Transform", "T");
  TX3DInterfaceDeclaration interfaceDeclaration(&node);
  TX3DInterfaceDeclaration* const declaration = &interfaceDeclaration;
  // Takes the common base class, so the same three parts can be given to a field and to an event.
  const auto giveNames = [&](TX3DFieldOrEvent& item) {
    item.AddAlternativeName("old", 1);
    item.AddIsClauseName("outer");
    item.SetParentInterfaceDeclaration(declaration);
  };
  const auto checkNames = [&](const TX3DFieldOrEvent& item) {
    EXPECT_EQ(item.NameForVersion(1), "old");
    ASSERT_EQ(item.IsClauseNamesCount(), 1);
    EXPECT_EQ(item.IsClauseName(0), "outer");
    EXPECT_EQ(item.ParentInterfaceDeclaration(), declaration);
  };
  const auto filter = TX3DFieldInputFilterEvent::Make(
      [](TX3DEvent*, const TX3DField& v, const TX3DTime&) { return static_cast<const TTestFloatField&>(v).Value() < 0; });
  // Runs both orders, because the part that comes first creates the state and the later ones must
  // extend it without losing what is there.
  for (const bool namesFirst : {true, false}) {
    SCOPED_TRACE(namesFirst ? "names first" : "field parts first");
    auto field = TTestFloatField::Create(&node, true, "size", 1);
    if (namesFirst) giveNames(*field);
    field->SetInputFilter(filter);
    TX3DEvent* in = field->EventIn();
    // Keeps a copy of the current value 1, which must still read 1 after the names are added.
    field->SaveValueAtAnimationStart();
    if (!namesFirst) giveNames(*field);
    checkNames(*field);
    EXPECT_TRUE(field->InputFilter());
    EXPECT_EQ(field->EventIn(), in);
    EXPECT_EQ(in->ParentExposedField(), field.get());
    ASSERT_NE(field->ValueAtAnimationStart(), nullptr);
    EXPECT_EQ(static_cast<TTestFloatField*>(field->ValueAtAnimationStart())->Value(), 1.0f);
    // The filter still works, the events carry what they would carry.
    auto value = TTestFloatField::Create(nullptr, false, "", -3);
    // The value is -3, so the filter drops it and the field stays at 1; the 4 sent next passes.
    in->Send(*value, {1, 1});
    EXPECT_EQ(field->Value(), 1.0f);
    value->SetValue(4);
    in->Send(*value, {1, 2});
    EXPECT_EQ(field->Value(), 4.0f);

    TX3DEvent event(&node, "e", TTestFloatField::StaticClass(), false);
    if (namesFirst) giveNames(event);
    TRecorder first, second;
    // With the remover below there are three receivers, more than the inline slot holds, so the
    // out-of-line list is in use too.
    event.AddNotification(first.Method());
    event.AddNotification(second.Method());
    auto remover = TX3DEventReceive::Make(
        [&](TX3DEvent* e, const TX3DField&, const TX3DTime&) { e->RemoveNotification(second.Method()); });
    event.AddNotification(remover);
    event.SetParentExposedField(field.get());
    if (!namesFirst) giveNames(event);
    checkNames(event);
    EXPECT_EQ(event.ParentExposedField(), field.get());
    // The order is first, second, remover: "second" still gets this value before its removal is
    // asked for, and the following send finds it gone.
    event.Send(*value, {2, 1});
    event.Send(*value, {2, 2});
    EXPECT_EQ(first.Calls.size(), 2u);
    EXPECT_EQ(second.Calls.size(), 1u);  // removed at the end of the first send
    // Taking away the parent field must leave the names, the IS name and the declaration in place.
    event.SetParentExposedField(nullptr);
    checkNames(event);
  }
}

TEST(X3DFields, AssignCopiesNameStateAndEvents) {
  auto source = TTestFloatField::Create(nullptr, true, "size", 3);
  source->AddAlternativeName("sz", 2);
  source->AddIsClauseName("p");
  source->SetPositionInParent(4);
  source->SetValue(5);
  auto target = TTestFloatField::Create(nullptr, true, "old", 0);
  target->AddAlternativeName("o", 1);
  // Taken before the assignment to prove that the events are renamed in place; routes holding this
  // pointer would otherwise point at freed memory.
  TX3DEvent* eventIn = target->EventIn();
  target->Assign(*source);
  EXPECT_EQ(target->Name(), "size");
  EXPECT_EQ(target->Value(), 5.0f);
  // The value 5 differs from the target's old default 0 as well as from the source's 3.
  EXPECT_TRUE(target->EqualsDefaultValue() == false);
  EXPECT_EQ(target->IsClauseName(0), "p");
  EXPECT_EQ(target->PositionInParent(), 4);
  EXPECT_EQ(target->EventIn(), eventIn);  // stays exposed: the same events, renamed
  EXPECT_EQ(target->EventIn()->Name(), "set_size");
  EXPECT_EQ(target->EventOut()->Name(), "size_changed");
  EXPECT_EQ(target->EventIn()->NameForVersion(2), "set_sz");
  EXPECT_EQ(target->EventIn()->NameForVersion(1), "set_size");  // cleared with the field's
  EXPECT_EQ(target->NameForVersion(1), "size");

  auto hidden = TTestFloatField::Create(nullptr, false, "h", 0);
  // The source is not exposed, so the target stops being exposed and its events are freed; eventIn
  // is dangling from here on. The IS name is replaced by the source's empty list.
  target->Assign(*hidden);
  EXPECT_FALSE(target->Exposed());
  EXPECT_EQ(target->IsClauseNamesCount(), 0);

  TTestStringField text;
  EXPECT_THROW(target->Assign(text), EConvertError);
  TX3DEvent event(nullptr, "e", TTestFloatField::StaticClass(), true);
  // The direction is copied along with the name: the event was made as an input and becomes an
  // output like its source.
  event.Assign(*source->EventOut());
  EXPECT_EQ(event.Name(), "size_changed");
  EXPECT_FALSE(event.InEvent());
  EXPECT_THROW(event.Assign(text), EConvertError);
}

// ---------------------------------------------------------------------------------------------
// Parsing and saving

TEST(X3DFields, SavingRules) {
  struct TCase {
    std::string Name;
    TX3DFileEncoding Encoding;
    float Value;
    bool FromIs, SaveWhenDefault, NameWritten;
    std::string Text;
  };
  using enum TX3DFileEncoding;
  // A value equal to its default is written on request, but one from an IS clause is not, even
  // then. Without a name, classic encoding writes the bare value, while XML writes nothing unless
  // the caller has written the name already. The long XML number is the float 0.1 widened to
  // double and shown with 15 significant digits.
  const TCase cases[] = {
      {"size", feClassic, 1.5f, false, false, false, "\tsize 1.5\r\n"},
      {"size", feClassic, 0, false, false, false, ""},
      {"size", feClassic, 0, false, true, false, "\tsize 0\r\n"},
      {"", feClassic, 2, false, false, false, "2\r\n"},
      {"size", feClassic, 1.5f, true, true, false, ""},
      {"size", feXml, 1.5f, false, false, false, "\r\n\tsize=\"1.5\""},
      {"size", feXml, 0.1f, false, false, false, "\r\n\tsize=\"0.100000001490116\""},
      {"size", feXml, 0, false, false, false, ""},
      {"size", feXml, 0, false, true, false, "\r\n\tsize=\"0\""},
      {"size", feXml, 1.5f, false, false, true, "\"1.5\""},
      {"size", feXml, 1.5f, true, true, false, ""},
      {"", feXml, 1.5f, false, false, false, ""},
      {"", feXml, 1.5f, false, false, true, "\"1.5\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name + " " + std::to_string(c.Value));
    auto field = TTestFloatField::Create(nullptr, false, c.Name, 0);
    field->SetValue(c.Value);
    field->SetValueFromIsClause(c.FromIs);
    TWrittenText out(c.Encoding);
    // One level of indentation makes it visible in the expected text where the field writes it and
    // where it leaves it out.
    out.Writer.IncIndent();
    field->FieldSaveToStream(out.Writer, c.SaveWhenDefault, c.NameWritten);
    EXPECT_EQ(out.Text(), c.Text);
    // SaveToStream has to give the same text as the longer call with both options off.
    if (!c.SaveWhenDefault && !c.NameWritten) {
      TWrittenText again(c.Encoding);
      again.Writer.IncIndent();
      field->SaveToStream(again.Writer);
      EXPECT_EQ(again.Text(), c.Text);
    }
  }
  // XML kinds: a value from an IS clause or equal to its default is not written.
  auto field = TTestFloatField::Create(nullptr, false, "f", 0);
  EXPECT_EQ(field->SaveToXml(), TX3DXmlSaving::xsNone);
  field->SetValue(1);
  EXPECT_EQ(field->SaveToXml(), TX3DXmlSaving::xsAttribute);
  field->SetValueFromIsClause(true);
  EXPECT_EQ(field->SaveToXml(), TX3DXmlSaving::xsNone);

  // A string brings its own quotes; a version's alternative name is written for it.
  TTestStringField text;
  static_cast<TX3DFieldOrEvent&>(text).SetName("title");
  text.AddAlternativeName("caption", 2);
  // Holds a character special to XML and quotes, so the encodings differ: XML uses entities,
  // classic puts a backslash before the quotes and leaves the < as it is.
  text.SetValue("a<b \"c\"");
  TWrittenText xml(feXml, VRML2);
  text.SaveToStream(xml.Writer);
  EXPECT_EQ(xml.Text(), "\r\ncaption=\"a&lt;b &quot;c&quot;\"");
  TWrittenText classic(feClassic, X3D3);
  text.SaveToStream(classic.Writer);
  EXPECT_EQ(classic.Text(), "title \"a<b \\\"c\\\"\"\r\n");
}

TEST(X3DFields, XmlAttributesAndElements) {
  TWarningCatcher warnings;
  TX3DReader reader("", X3D3);
  auto field = TTestFloatField::Create(nullptr, false, "size", 0);
  field->ParseXMLAttribute(" 2.5 ", reader);
  EXPECT_EQ(field->Value(), 2.5f);
  EXPECT_TRUE(warnings.Warnings.empty());
  // A bad attribute becomes a warning instead of an exception, and the field keeps its earlier
  // 2.5, so reading the rest of a document can go on.
  field->ParseXMLAttribute("oops", reader);
  EXPECT_EQ(field->Value(), 2.5f);
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Category, "VRML/X3D");
  EXPECT_EQ(warnings.Warnings[0].Message,
            "Error when reading field \"size\" value: Error at line 1 column 5: Expected float number, "
            "got \"oops\"");
  field->ParseXMLAttribute("'", reader);  // a lexer error becomes the same kind of warning
  EXPECT_EQ(warnings.Warnings.size(), 2u);

  auto document = std::make_unique<TDOMDocument>();
  // Two child elements follow a comment. The comment is passed over, and a single warning names
  // the first element, Box.
  document->LoadFromText("<field name='size'><!-- c --><Box/><Sphere/></field>");
  warnings.Warnings.clear();
  field->ParseXMLElement(document->DocumentElement(), reader);
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Message,
            "X3D field \"size\" is not SFNode or MFNode, but a node value (XML element \"Box\") is specified");
}

TEST(X3DFields, FileItemListOrder) {
  TX3DFileItemList list(false);
  std::vector<std::unique_ptr<TTestNode>> items;
  // Saving sorts by these positions, and items with equal ones keep their list order: -1 gives N1
  // and N4, then 0 is N5, 1 is N2, and 3 gives N0 and N3.
  const int positions[] = {3, -1, 1, 3, -1, 0};
  for (int i = 0; i < 6; ++i) {
    items.push_back(std::make_unique<TTestNode>("N" + std::to_string(i)));
    items.back()->SetPositionInParent(positions[i]);
    list.Add(items.back().get());
    EXPECT_EQ(items.back()->PositionOnList(), i);
  }
  TWrittenText out;
  list.SaveToStream(out.Writer);
  EXPECT_EQ(out.Text(), "N1 { }\r\nN4 { }\r\nN5 { }\r\nN2 { }\r\nN0 { }\r\nN3 { }\r\n");
}

// ---------------------------------------------------------------------------------------------
// Animation blending

TEST(X3DFields, BlendingPartialValues) {
  TSceneNode scene;
  auto field = TTestFloatField::Create(&scene.Node, true, "f", 0);
  // The value that blending must remember as the start value; it is saved before the first partial
  // value is taken in.
  field->SetValue(10);
  TPartialSend first, second;
  first.Partial = 0.5f;
  second.Partial = 0.5f;
  auto value = TX3DField::Create<TTestFloatField>(nullptr, false, "");

  TWarningCatcher warnings;
  value->SetValue(20);
  value->SetPartialSendInfo(&first);
  field->AssignValue(*value);
  ASSERT_EQ(warnings.Warnings.size(), 1u);  // no value at animation start yet: saved now
  EXPECT_EQ(warnings.Warnings[0].Message,
            "Initializing field \"Transform(N).f\" reset value when the animation starts. It is more "
            "reliable to set TimeSensor.detectAffectedFields to TRUE to have animation blending "
            "(cross-fading) working perfectly.");
  ASSERT_TRUE(field->ValueAtAnimationStart());
  EXPECT_EQ(static_cast<TTestFloatField*>(field->ValueAtAnimationStart())->Value(), 10.0f);
  value->SetValue(40);
  value->SetPartialSendInfo(&second);
  field->AssignValue(*value);
  // The two halves add up to a full weight of 1, so the result is not mixed with anything else.
  EXPECT_EQ(field->PartialReceiveState()->Weight, 1.0f);
  // Registration goes both ways: the field gathers the weights, and each sender lists the fields
  // it has touched.
  ASSERT_EQ(first.AffectedFields.Count(), 1);
  EXPECT_EQ(first.AffectedFields[0], field.get());
  EXPECT_EQ(second.AffectedFields.Count(), 1);

  field->FinishPartialReceive();
  // 0.5 times 20 plus 0.5 times 40.
  EXPECT_EQ(field->Value(), 30.0f);  // the average of 20 and 40
  // Two partial values arrived, but the engine hears of a single change, made when blending is
  // finished.
  EXPECT_EQ(scene.Engine.ChangesOf(field.get()), 1);
  EXPECT_EQ(warnings.Warnings.size(), 1u);
  field->FinishPartialReceive();  // nothing more blended: nothing happens
  EXPECT_EQ(scene.Engine.ChangesOf(field.get()), 1);

  // Weights summing to 1.2 warn once per frame.
  first.Partial = 0.6f;
  second.Partial = 0.6f;
  value->SetValue(20);
  value->SetPartialSendInfo(&first);
  field->AssignValue(*value);
  value->SetPartialSendInfo(&second);
  field->AssignValue(*value);
  warnings.Warnings.clear();
  // The weights are judged here, once the partials of the frame have been summed: 0.6 plus 0.6 is
  // 1.2, shown with two decimals.
  field->FinishPartialReceive();
  ASSERT_EQ(warnings.Warnings.size(), 1u);
  EXPECT_EQ(warnings.Warnings[0].Message,
            "During animation blending, the partials sum in > 1: 1.20 on field Transform(N).f");

  // A value without a partial sender drops the blending state; the start value restores.
  value->SetPartialSendInfo(nullptr);
  value->SetValue(1);
  field->AssignValue(*value);
  EXPECT_EQ(field->PartialReceiveState(), nullptr);
  field->RestoreValueAtAnimationStart();
  // The saved 10 comes back, and neither the blended result nor the 1 assigned last affects it.
  EXPECT_EQ(field->Value(), 10.0f);
}

TEST(X3DFields, NonInterpolatingFieldsSkipBlendedValues) {
  TSceneNode scene;
  auto text = TX3DField::Create<TTestStringField>(&scene.Node, true, "s");
  text->SetValue("old");
  TPartialSend partial;
  partial.Partial = 0.5f;
  // With this flag, a field that cannot interpolate drops the partial value whole; without it, the
  // value is assigned outright despite its weight of 0.5.
  partial.SkipIfNotInterpolable = true;
  TTestStringField value;
  value.SetValue("new");
  value.SetPartialSendInfo(&partial);
  text->Send(value);
  EXPECT_EQ(text->Value(), "old");
  partial.SkipIfNotInterpolable = false;
  text->Send(value);
  EXPECT_EQ(text->Value(), "new");
  EXPECT_EQ(text->PartialReceiveState(), nullptr);  // no blending without interpolation
}

// ---------------------------------------------------------------------------------------------
// Events

TEST(X3DEvents, ReceiversAddedAndRemovedDuringASend) {
  TX3DEvent event(nullptr, "e", TTestFloatField::StaticClass(), false);
  EXPECT_FALSE(event.SendNeeded());
  std::vector<std::string> calls;
  // Declared before they are filled, since the first receiver refers to itself and to "added" by
  // reference when it runs.
  TX3DEventReceive self, added, other;
  self = TX3DEventReceive::Make([&](TX3DEvent* e, const TX3DField&, const TX3DTime&) {
    calls.push_back("self");
    e->RemoveNotification(self);
    e->AddNotification(added);
  });
  added = TX3DEventReceive::Make([&](TX3DEvent*, const TX3DField&, const TX3DTime&) { calls.push_back("added"); });
  other = TX3DEventReceive::Make([&](TX3DEvent*, const TX3DField&, const TX3DTime&) { calls.push_back("other"); });
  event.AddNotification(self);
  EXPECT_TRUE(event.SendNeeded());
  event.AddNotification(other);
  TTestFloatField value;
  // Starts with self and other. The removal of self waits for the end of the send, so "added" is
  // placed behind other and is not called yet.
  event.Send(value, {1, 1});
  // The self-removing receiver stays for the rest of that send; the added one waits.
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "other"}));
  EXPECT_EQ(event.SendDepth(), 0);
  calls.clear();
  event.Send(value, {1, 2});
  // "added" went to the end of the list: the first slot was still taken then.
  EXPECT_EQ(calls, (std::vector<std::string>{"other", "added"}));

  event.RemoveNotification(added);
  event.RemoveNotification(other);
  EXPECT_FALSE(event.SendNeeded());
  event.RemoveNotification(other);  // absent: nothing
}

TEST(X3DEvents, InlineSlotIsRefilledFirst) {
  TX3DEvent event(nullptr, "e", TTestFloatField::StaticClass(), true);
  std::vector<std::string> order;
  auto log = [&order](const char* name) {
    return TX3DEventReceive::Make([&order, name](TX3DEvent*, const TX3DField&, const TX3DTime&) {
      order.push_back(name);
    });
  };
  const TX3DEventReceive a = log("a"), b = log("b"), c = log("c");
  event.AddNotification(a);
  event.AddNotification(b);
  // Empties the inline slot without moving b into it, so SendNeeded has to look at the later
  // receivers as well. After c fills the slot, the calls go c, b, although b was added earlier.
  event.RemoveNotification(a);
  EXPECT_TRUE(event.SendNeeded());
  event.AddNotification(c);  // takes the emptied inline slot
  TTestFloatField value;
  event.Send(value, {0, 1});
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b"}));
}

TEST(X3DEvents, ReceiverErrorsEndTheSendCleanly) {
  TX3DEvent event(nullptr, "e", TTestFloatField::StaticClass(), true);
  TX3DEventReceive thrower = TX3DEventReceive::Make([&](TX3DEvent* e, const TX3DField&, const TX3DTime&) {
    // Asked for in the middle of a send, so it is carried out when the send ends, here by the
    // exception.
    e->RemoveNotification(thrower);
    throw EX3DError("receiver failed");
  });
  event.AddNotification(thrower);
  TTestFloatField value;
  EXPECT_THROW(event.Send(value, {0, 1}), EX3DError);
  // The depth must return to zero on the exception path too, otherwise later removals would go on
  // waiting for a send that is over.
  EXPECT_EQ(event.SendDepth(), 0);
  EXPECT_FALSE(event.SendNeeded());  // the deferred removal still happened
}

TEST(X3DEvents, TypedSends) {
  TTestFloatEvent event(nullptr, "value_changed", false);
  std::vector<float> received;
  std::vector<const TX3DField*> carriers;
  TX3DEventReceive receive = TX3DEventReceive::Make([&](TX3DEvent* e, const TX3DField& v, const TX3DTime& t) {
    const float f = static_cast<const TTestFloatField&>(v).Value();
    received.push_back(f);
    carriers.push_back(&v);
    // A route loop: the first value sends another on the same event.
    if (f == 1) static_cast<TTestFloatEvent*>(e)->Send(2.0f, t);
    // The outer value is intact after the nested send.
    if (f == 1) received.push_back(static_cast<const TTestFloatField&>(v).Value());
  });
  event.AddNotification(receive);
  TPartialSend partial;
  std::vector<TPartialSend*> partials;
  TX3DEventReceive checkPartial = TX3DEventReceive::Make([&](TX3DEvent*, const TX3DField& v, const TX3DTime&) {
    partials.push_back(v.PartialSendInfo());
  });
  event.AddNotification(checkPartial);
  // The outer 1 reaches the first receiver, which sends 2 on the same event before the second
  // receiver has seen 1. The values recorded are therefore 1, 2 and the outer 1 again.
  event.Send(1.0f, {3, 1}, &partial);
  EXPECT_EQ(received, (std::vector<float>{1, 2, 1}));
  // The nested send finishes first and has no partial sender; the outer one then shows that its
  // own was not disturbed.
  EXPECT_EQ(partials, (std::vector<TPartialSend*>{nullptr, &partial}));
  EXPECT_NE(carriers[0], carriers[1]);  // the nested send used a fresh value field
  event.Send(5.0f, {3, 2});
  // Index 2 is the send of 5, after the outer 1 and the nested 2. With no send in progress, the
  // event's cached value field is free again.
  EXPECT_EQ(carriers[2], carriers[0]);  // the cached one again
  // The partial sender of the earlier send must not stay behind in the reused value field.
  EXPECT_EQ(partials.back(), nullptr);
  EXPECT_EQ(carriers[2]->Name(), "value_changed");

  // Without a node in a scene, a send without timestamp delivers nothing.
  received.clear();
  event.Send(6.0f);
  EXPECT_TRUE(received.empty());
  TSceneNode scene;
  scene.Engine.SetTime(2);
  TTestFloatEvent inScene(&scene.Node, "e", true);
  TRecorder recorder;
  inScene.AddNotification(recorder.Method());
  inScene.Send(7.0f);
  inScene.Send(8.0f);
  TTestFloatField plain;
  // Sending a whole field without a timestamp draws the scene's time just as the float form does,
  // here tick 3 at second 2.
  inScene.Send(plain);
  ASSERT_EQ(recorder.Calls.size(), 3u);
  EXPECT_EQ(recorder.Calls[0].Value, 7.0f);
  EXPECT_EQ(recorder.Calls[1].Time.Ticks, 2u);
  EXPECT_EQ(recorder.Calls[2].Time.Seconds, 2.0);
  EXPECT_EQ(recorder.Calls[2].Time.Ticks, 3u);
}

TEST(X3DEvents, EventLists) {
  TX3DEventList events;
  events.Add(new TXFAnyEvent(nullptr, "any", true));
  events.Add(new TX3DEvent(nullptr, "other", TTestFloatField::StaticClass(), false));
  events[1]->AddAlternativeName("old", 2);
  // The any-typed event reports the base field class instead of a concrete one.
  EXPECT_EQ(&events[0]->FieldClass(), &TX3DField::StaticClass());
  EXPECT_EQ(events.IndexOfName("any"), 0);
  // The search also looks at alternative names, without being told a version.
  EXPECT_EQ(events.IndexOfName("old"), 1);
  EXPECT_EQ(events.IndexOfName("none"), -1);
  EXPECT_EQ(events[0]->SaveToXml(), TX3DXmlSaving::xsNone);
  TWrittenText out;
  events[0]->SaveToStream(out.Writer);
  EXPECT_EQ(out.Text(), "");
}

TEST(X3DFields, CreateByClass) {
  auto field = TX3DField::Create(TTestFloatField::StaticClass(), nullptr, true, "x");
  EXPECT_STREQ(field->ClassName(), "TTestFloatField");
  EXPECT_TRUE(field->Exposed());
  // The base class cannot be made into a field, and a node class in the next check is not a field
  // class at all. Both are refused with an exception instead of returning null.
  EXPECT_THROW(TX3DField::Create(TX3DField::StaticClass(), nullptr, false, ""), EInternalError);
  EXPECT_THROW(TX3DField::Create(TTestNode::StaticClass(), nullptr, false, ""), EInternalError);
}

// Fields and events made while a block is open share it; the block outlives its opener's
// hold while any of them lives, whatever order they go in (ASan sees a use after free).
TEST(X3DFields, ItemBlocksLiveUntilTheirLastItem) {
  // Room for exactly two fields and one event, which makes the third field below overflow the
  // block.
  constexpr size_t room = X3DItemsBlockSize<TTestFloatField, TTestFloatField, TX3DEvent>();
  // Declared outside the scope so that the items outlive it.
  std::unique_ptr<TX3DField> first, second, beyond, outside;
  std::unique_ptr<TX3DEvent> event;
  // Kept past the scope because the opener's hold is given up by hand further down.
  x3dfields::TItemBlock* block;
  {
    TX3DItemBlockScope scope(room);
    block = scope.Block();
    ASSERT_NE(block, nullptr);
    // Exposed, but its events are not made yet, so they take none of the room reckoned above.
    first = TX3DField::Create<TTestFloatField>(nullptr, true, "first");
    {
      // A scope for nothing: the items made in it come from the heap; the outer block is
      // open again after it.
      TX3DItemBlockScope none(0);
      EXPECT_EQ(none.Block(), nullptr);
      outside = TX3DField::Create<TTestFloatField>(nullptr, false, "outside");
    }
    second = TX3DField::Create<TTestFloatField>(nullptr, false, "second");
    event = std::make_unique<TX3DEvent>(nullptr, "event", TTestFloatField::StaticClass(), true);
    // The block is full: this one comes from the heap.
    beyond = TX3DField::Create<TTestFloatField>(nullptr, false, "beyond");
  }
  EXPECT_TRUE(X3DItemInBlock(first.get()));
  EXPECT_TRUE(X3DItemInBlock(second.get()));
  EXPECT_TRUE(X3DItemInBlock(event.get()));
  EXPECT_FALSE(X3DItemInBlock(outside.get()));
  EXPECT_FALSE(X3DItemInBlock(beyond.get()));
  // After the scope, new items come from the heap again.
  auto later = TX3DField::Create<TTestFloatField>(nullptr, false, "later");
  EXPECT_FALSE(X3DItemInBlock(later.get()));

  // One item goes while the opener still holds the block; the remaining two must not be affected.
  second.reset();
  // Ends the opener's hold. From here the block lives through "first" and "event" alone, and the
  // raw pointer must not be used again.
  X3DReleaseItemBlock(block);
  // The items left still work: their exposed events are made now, from the heap.
  ASSERT_NE(first->EventIn(), nullptr);
  EXPECT_FALSE(X3DItemInBlock(first->EventIn()));
  EXPECT_EQ(first->Name(), "first");
  EXPECT_EQ(event->Name(), "event");
  event.reset();
  // The last item in the block, so the block is freed with it. The two items destroyed after it
  // have heap memory of their own.
  first.reset();
  beyond.reset();
  outside.reset();
}
