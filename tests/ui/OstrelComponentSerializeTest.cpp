/*
 * Writes components to design JSON, reads them back, and compares exact text, property values,
 * names, references and error messages. The small classes below publish one property of each kind,
 * and RegisterTestClasses describes those properties once per process. The fixture rebuilds the
 * class registry around each test, because the registry, DesignMode and DesignLoadedHook are
 * global state that would otherwise pass from one test to the next. A typical test builds a tree
 * under Owner, turns it into text, then loads that text under a second owner. The second owner
 * matters, since loading beside components with the same names renames the new ones.
 */
#include "ui/OstrelComponentSerialize.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "OstrelUITestSupport.h"
#include "base/OstrelClassUtils.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;
using namespace ostrel::testing_ui;

// Test classes live outside the engine's namespace; their class names are what designs name.
namespace {

// A stand-in for the colour rectangle control: only its class name matters here.
class TOstrelRectangleControl : public TOstrelUserInterface {
  OSTREL_CLASS(TOstrelRectangleControl, TOstrelUserInterface)
public:
  using TOstrelUserInterface::TOstrelUserInterface;
};

// A control whose caption is its display text (follows renames).
class TTestButton : public TOstrelUserInterface {
  OSTREL_CLASS(TTestButton, TOstrelUserInterface)
public:
  using TOstrelUserInterface::TOstrelUserInterface;
  // Public so that tests can read it directly, while the published property goes through
  // GetCaption and SetCaption.
  std::string Caption;
  std::string DisplayText() const override { return Caption; }
  // Loading reaches the caption through this override when a component is renamed: a caption equal
  // to the old name is replaced by the new name, and any other caption stays as it is.
  void SetDisplayText(const std::string& v) override { Caption = v; }
  const std::string& GetCaption() const { return Caption; }
  void SetCaption(const std::string& v) { Caption = v; }
};

// The order of the enumerators is part of the format, because EnumNames in RegisterTestClasses is
// matched by position and a design may give the ordinal: "Mode": 1 reads as tmSecond.
enum class TTestMode { tmFirst, tmSecond, tmThird };
// Positions again pair up with EnumNames, and they also set the order in which a set is written:
// {tfC, tfA} comes out as tfA, then tfC.
enum class TTestFlag { tfA, tfB, tfC };
using TTestFlags = TEnumSet<TTestFlag>;

// A sub-component saved inside its parent.
class TTestSub : public TOstrelComponent {
  OSTREL_CLASS(TTestSub, TOstrelComponent)
public:
  explicit TTestSub(TComponent* owner) : TOstrelComponent(owner) {}
  int32_t Value() const { return FValue; }
  void SetValue(int32_t v) { FValue = v; }

private:
  // Published without a declared default, so it is written even while it is 0.
  int32_t FValue = 0;
};

// One published property of every kind.
class TTestKinds : public TOstrelComponent {
  OSTREL_CLASS(TTestKinds, TOstrelComponent)
public:
  // The sub-component exists as soon as its parent does, so a design's "Sub" object fills it in
  // place. Its owner is this component, and SetSubComponent makes it a nested object in the
  // output, where Link is written as a bare name.
  explicit TTestKinds(TComponent* owner) : TOstrelComponent(owner) {
    FLines = std::make_unique<TStringList>();
    FSub = new TTestSub(this);
    FSub->SetNameProperty("Sub");
    FSub->SetSubComponent(true);
    // Link points at a component owned elsewhere. When that component is freed, the observer
    // resets the pointer to null instead of leaving it dangling.
    FLinkObserver.OnFreeNotification = TFreeNotificationEvent::Make(
        [this](TFreeNotificationObserver*) { FLink = nullptr; });
  }
  int32_t Int() const { return FInt; }
  void SetInt(int32_t v) { FInt = v; }
  int64_t Big() const { return FBig; }
  void SetBig(int64_t v) { FBig = v; }
  char Ch() const { return FCh; }
  void SetCh(char v) { FCh = v; }
  float Single() const { return FSingle; }
  void SetSingle(float v) { FSingle = v; }
  double Dbl() const { return FDbl; }
  void SetDbl(double v) { FDbl = v; }
  TTestFlags Flags() const { return FFlags; }
  void SetFlags(TTestFlags v) { FFlags = v; }
  TTestMode Mode() const { return FMode; }
  void SetMode(TTestMode v) { FMode = v; }
  const std::string& Text() const { return FText; }
  void SetText(const std::string& v) { FText = v; }
  bool On() const { return FOn; }
  void SetOn(bool v) { FOn = v; }
  TStringList* Lines() const { return FLines.get(); }
  TOstrelComponent* Link() const { return FLink; }
  // The observer has to move together with the pointer. If it stayed on the previous component,
  // freeing that one would clear a link that already points somewhere else.
  void SetLink(TOstrelComponent* v) {
    FLink = v;
    FLinkObserver.SetObserved(v);
  }
  TTestSub* Sub() const { return FSub; }

private:
  // The starting values of Int, Ch, Single and On equal the defaults declared for them in
  // RegisterTestClasses. Changing one side alone would make an untouched component write that
  // property and break the all-defaults comparison.
  int32_t FInt = 7;
  int64_t FBig = 0;
  char FCh = 'x';
  float FSingle = 0.5f;
  // Has no declared default, so it appears in the output even at 0; this makes it the property to
  // use for checking number formats.
  double FDbl = 0;
  TTestFlags FFlags;
  TTestMode FMode = TTestMode::tmFirst;
  std::string FText;
  bool FOn = true;
  std::unique_ptr<TStringList> FLines;
  // Not owned. It may be null, and SetLink is the place that changes it along with the observer.
  TOstrelComponent* FLink = nullptr;
  TFreeNotificationObserver FLinkObserver{nullptr};
  // Set in the constructor and owned through the component owner, hence a raw pointer with no
  // deletion here.
  TTestSub* FSub;
};

// The transform tree's part in design files: "Children" then "Behaviors".
class TOstrelTransform : public TOstrelComponent {
  OSTREL_CLASS(TOstrelTransform, TOstrelComponent)
public:
  explicit TOstrelTransform(TComponent* owner) : TOstrelComponent(owner) {}
  // The lists only refer to their items. Ownership lies with the owner passed to each item's
  // constructor, so clearing a list frees nothing.
  std::vector<TComponent*> Children, Behaviors;
  // The base class runs first because it handles "$NonVisualComponents", and the order of the
  // calls is the order of the lists in the file. Moving it below the ListOf calls would put the
  // non-visual list last.
  void CustomSerialization(TSerializationProcess& process) override {
    TOstrelComponent::CustomSerialization(process);
    ListOf("Children", Children, process);
    ListOf("Behaviors", Behaviors, process);
  }

private:
  // One call serves both directions: the first callback walks the list for writing, the second
  // appends an item that was read, and the third empties the list. They capture the list by
  // reference, which works because it is a member of the transform being processed.
  static void ListOf(const char* name, std::vector<TComponent*>& list, TSerializationProcess& process) {
    process.ProcessComponentList(
        name, [&list](const TSerializationProcessCallback& f) { for (TComponent* c : list) f(c); },
        [&list](TComponent* c) { list.push_back(c); }, [&list] { list.clear(); });
  }
};

// Attaches property descriptions to the class infos. These outlive the registry that the fixture
// finalizes and rebuilds, so the guard below lets the work happen once; a second run would
// register the same properties again.
void RegisterTestClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  using K = TPropertyKind;
  const TClassInfo& b = TTestButton::StaticClass();
  TPropertyInfo caption = PublishedProperty("Caption", K::pkString, &TTestButton::GetCaption, &TTestButton::SetCaption);
  // With a default declared, a button whose caption was not set leaves "Caption" out of its text.
  caption.HasDefault = true;
  caption.Default = std::string();
  RegisterProperty(b, caption);
  // Replaces the inherited default for this class alone. At width 200 a TTestButton omits "Width",
  // while a plain TOstrelUserInterface of the same width writes it.
  RedeclarePropertyDefault(b, "Width", 200.0);

  // HasDefault is left untouched here, which is why "Value" : 0 shows up in the expected text of
  // an otherwise default component.
  RegisterProperty(TTestSub::StaticClass(), PublishedProperty("Value", K::pkInteger, &TTestSub::Value, &TTestSub::SetValue));
  const TClassInfo& c = TTestKinds::StaticClass();
  // Completes a description with its default and registers it for TTestKinds. The type of the
  // default matters, since TPropertyValue keeps the alternative it was given: ordinals,
  // characters, enumerations and sets pass int64_t, floats a double, and the rest a string or
  // bool.
  auto add = [&c](TPropertyInfo p, TPropertyValue def, bool hasDefault = true) {
    p.HasDefault = hasDefault;
    p.Default = def;
    RegisterProperty(c, std::move(p));
  };
  add(PublishedProperty("Int", K::pkInteger, &TTestKinds::Int, &TTestKinds::SetInt), int64_t(7));
  add(PublishedProperty("Big", K::pkInt64, &TTestKinds::Big, &TTestKinds::SetBig), int64_t(5));
  add(PublishedProperty("Ch", K::pkChar, &TTestKinds::Ch, &TTestKinds::SetCh), int64_t('x'));
  add(PublishedProperty("Single", K::pkFloat, &TTestKinds::Single, &TTestKinds::SetSingle), 0.5);
  // The last argument switches the default off, so the 0.0 is only a filler and Dbl is written at
  // any value.
  add(PublishedProperty("Dbl", K::pkFloat, &TTestKinds::Dbl, &TTestKinds::SetDbl), 0.0, false);
  TPropertyInfo flags = PublishedProperty("Flags", K::pkSet, &TTestKinds::Flags, &TTestKinds::SetFlags);
  // Names are listed in enumerator order, because position is what links a name to a member of the
  // set.
  flags.EnumNames = {"tfA", "tfB", "tfC"};
  // An int64_t of 0 stands for the empty set, one bit per member.
  add(flags, int64_t(0));
  TPropertyInfo mode = PublishedProperty("Mode", K::pkEnumeration, &TTestKinds::Mode, &TTestKinds::SetMode);
  mode.EnumNames = {"tmFirst", "tmSecond", "tmThird"};
  add(mode, int64_t(0));
  add(PublishedProperty("Text", K::pkString, &TTestKinds::Text, &TTestKinds::SetText), std::string());
  add(PublishedProperty("On", K::pkBoolean, &TTestKinds::On, &TTestKinds::SetOn), true);
  // There is a getter but no setter: reading fills the list the component already holds rather
  // than replacing it. No default is declared, so even an empty list is written, as "[" and "]" on
  // their own lines.
  TPropertyInfo lines = PublishedProperty("Lines", K::pkObject, &TTestKinds::Lines);
  lines.ObjectClass = &TStringList::StaticClass();
  RegisterProperty(c, lines);
  // Unlike Lines and Sub, this property has a setter, so a design can point it at another
  // component by name.
  TPropertyInfo link = PublishedProperty("Link", K::pkObject, &TTestKinds::Link, &TTestKinds::SetLink);
  link.ObjectClass = &TOstrelComponent::StaticClass();
  RegisterProperty(c, link);
  // Read-only like Lines. The nested JSON object is applied to the instance made in the
  // constructor.
  TPropertyInfo sub = PublishedProperty("Sub", K::pkObject, &TTestKinds::Sub);
  sub.ObjectClass = &TTestSub::StaticClass();
  RegisterProperty(c, sub);
  // Only a name and the method kind, with no accessors. It lets a test confirm that events stay
  // out of the text.
  TPropertyInfo event;
  event.Name = "OnThing";
  event.Kind = K::pkMethod;
  RegisterProperty(c, event);
}

// A fresh registry holding the engine's classes and the test classes.
class ComponentSerialize : public ::testing::Test {
protected:
  // Finalizing first discards a registry left from earlier use, so each test starts from the same
  // entries. The engine's classes are set up before the test classes are added to them.
  void SetUp() override {
    FinalizeOstrelComponentSerialize();
    InitializeOstrelComponentSerialize();
    InitializeOstrelUIControls();
    RegisterTestClasses();
    // TTestSub is absent from this list: the registry test adds it itself. Its nested objects
    // still load, because TTestKinds creates the instance.
    for (const TClassInfo* c : {&TOstrelRectangleControl::StaticClass(), &TTestButton::StaticClass(),
                                &TTestKinds::StaticClass(), &TOstrelTransform::StaticClass()})
      RegisterSerializableClass(*c, c->Name);
  }
  // The hook is global and one test points it at a lambda; without the reset that lambda would run
  // for loads in later tests.
  void TearDown() override {
    FinalizeOstrelComponentSerialize();
    DesignLoadedHook = nullptr;
  }
  // A member of the fixture, so it is destroyed after TearDown has run, together with the
  // components the test created under it.
  TComponent Owner{nullptr};
};

// The text is compared exactly, so each detail counts: CRLF line ends, two spaces of indent, a
// space on both sides of the colon, and no line break after the last brace. The class name comes
// first, properties follow alphabetically, and child lists come last.
const std::string ExampleDesign =
    "{\r\n"
    "  \"$$ClassName\" : \"TOstrelUserInterface\",\r\n"
    "  \"FullSize\" : true,\r\n"
    "  \"Name\" : \"InspectorRoot\",\r\n"
    "  \"$Children\" : [\r\n"
    "    {\r\n"
    "      \"$$ClassName\" : \"TOstrelRectangleControl\",\r\n"
    "      \"Border\" : {\r\n"
    "        \"$$ClassName\" : \"TBorder\",\r\n"
    "        \"Bottom\" : 1.0000000000000000E+001,\r\n"
    "        \"Right\" : 1.0000000000000000E+001\r\n"
    "      },\r\n"
    "      \"HeightFraction\" : 2.5000000000000000E-001,\r\n"
    "      \"HorizontalAnchorParent\" : \"hpRight\",\r\n"
    "      \"Name\" : \"RectLog\",\r\n"
    "      \"WidthFraction\" : 7.5000000000000000E-001\r\n"
    "    }\r\n"
    "  ]\r\n"
    "}";

// Loads a design and casts its root to the expected class. With a root of another class it records
// a failure and returns null. The component belongs to the given owner, so the caller does not
// delete it.
template <class T>
T* Load(const std::string& text, TComponent& owner) {
  TComponent* c = ComponentFromJsonString(text, &owner);
  auto* t = dynamic_cast<T*>(c);
  EXPECT_NE(t, nullptr) << c->ClassName();
  return t;
}

// Builds a one-object design. Design("TTestKinds", "\"Int\": 1") gives {"$$ClassName":
// "TTestKinds", "Int": 1}, and empty members leave out the comma too. The members are pasted in as
// they are, so the caller writes the quotes and can also pass malformed values.
std::string Design(const std::string& className, const std::string& members) {
  return "{\"$$ClassName\": \"" + className + "\"" + (members.empty() ? "" : ", " + members) + "}";
}

}  // namespace

TEST_F(ComponentSerialize, WritesTheExampleDesignByteForByteAndReadsItBack) {
  auto* root = new TOstrelUserInterface(&Owner);
  root->SetNameProperty("InspectorRoot");
  root->SetFullSize(true);
  auto* rect = new TOstrelRectangleControl(&Owner);
  rect->SetNameProperty("RectLog");
  rect->Border().SetBottom(10);
  rect->Border().SetRight(10);
  // 0.25 and 0.75 have exact binary forms, so their printed digits end in zeros; a value such as
  // 0.9f would print its rounding error.
  rect->SetHeightFraction(0.25f);
  rect->SetWidthFraction(0.75f);
  rect->SetHorizontalAnchorParent(THorizontalPosition::hpRight);
  root->InsertFront(rect);
  EXPECT_EQ(ComponentToJsonString(*root), ExampleDesign);

  // Under Owner the names are already taken, and the loaded root would become "InspectorRoot1". A
  // separate owner keeps the names, which the final text comparison relies on.
  TComponent other(nullptr);
  auto* loaded = Load<TOstrelUserInterface>(ExampleDesign, other);
  EXPECT_EQ(loaded->Name(), "InspectorRoot");
  EXPECT_TRUE(loaded->FullSize());
  ASSERT_EQ(loaded->ControlsCount(), 1);
  auto* child = dynamic_cast<TOstrelRectangleControl*>(loaded->Controls(0));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Border().Bottom(), 10);
  EXPECT_EQ(child->Border().Right(), 10);
  EXPECT_EQ(child->Border().Top(), 0);
  EXPECT_EQ(child->HorizontalAnchorParent(), THorizontalPosition::hpRight);
  EXPECT_EQ(child->WidthFraction(), 0.75f);
  // The owner passed to the load owns the nested components as well, not the control that contains
  // them.
  EXPECT_EQ(child->Owner(), &other);
  // The loading state must be over once the load returns, for children as well as for the root.
  EXPECT_FALSE(child->ComponentState().Contains(TComponentStateFlag::csLoading));
  EXPECT_EQ(ComponentToJsonString(*loaded), ExampleDesign);
}

TEST_F(ComponentSerialize, DefaultsWriteOnlyClassAndNameListsAfterProperties) {
  TOstrelUserInterface plain(&Owner);
  // "Name" is the exception to the omission of defaults: it is written even when empty.
  EXPECT_EQ(ComponentToJsonString(plain),
            "{\r\n  \"$$ClassName\" : \"TOstrelUserInterface\",\r\n  \"Name\" : \"\"\r\n}");

  auto* root = new TOstrelUserInterface(&Owner);
  root->SetNameProperty("Root");
  auto* nonVisual = new TOstrelComponent(&Owner);
  nonVisual->SetNameProperty("Group");
  root->AddNonVisualComponent(nonVisual);
  for (const char* n : {"A", "B"}) {
    auto* c = new TOstrelUserInterface(&Owner);
    c->SetNameProperty(n);
    root->InsertFront(c);
  }
  // This child has no name, which is how the search further down recognizes it. SetTransient keeps
  // it out of the file although it is a regular child in memory.
  auto* transient = new TOstrelUserInterface(&Owner);
  transient->SetTransient();
  root->InsertFront(transient);
  root->SetLeft(-12.5f);  // never stored in design files
  root->SetBottom(-2.5f);
  const std::string text = ComponentToJsonString(*root);
  const size_t bottom = text.find("\"Bottom\" : -2.5000000000000000E+000");
  const size_t name = text.find("\"Name\" : \"Root\"");
  const size_t nonVisualList = text.find("\"$NonVisualComponents\" : [");
  const size_t children = text.find("\"$Children\" : [");
  // Checked with ASSERT because the order comparisons below mean nothing if the first position was
  // not found.
  ASSERT_NE(bottom, std::string::npos) << text;
  EXPECT_EQ(text.find("\"Left\""), std::string::npos) << text;
  EXPECT_LT(bottom, name);
  EXPECT_LT(name, nonVisualList);
  EXPECT_LT(nonVisualList, children);
  // The first and last match coincide when "B" is written once. They would also coincide if it
  // were missing, and the count of two controls after loading rules that out.
  EXPECT_EQ(text.find("\"B\""), text.rfind("\"B\""));
  EXPECT_EQ(text.find("TOstrelUserInterface\",\r\n      \"Name\" : \"\""), std::string::npos)
      << "the transient child is not written";

  TComponent other(nullptr);
  auto* loaded = Load<TOstrelUserInterface>(text, other);
  // Left was -12.5 on the original and is 0 here, since the file carries no value for it.
  EXPECT_EQ(loaded->Left(), 0.0f);
  EXPECT_EQ(loaded->Bottom(), -2.5f);
  EXPECT_EQ(loaded->ControlsCount(), 2);
  // A design that has "Left" (written by other tools) still sets it.
  auto* withLeft = Load<TOstrelUserInterface>(
      "{\"$$ClassName\" : \"TOstrelUserInterface\", \"Name\" : \"P\", \"Left\" : 7.5}", other);
  EXPECT_EQ(withLeft->Left(), 7.5f);
  ASSERT_EQ(loaded->NonVisualComponentsCount(), 1);
  EXPECT_EQ(loaded->NonVisualComponents(0)->Name(), "Group");
}

TEST_F(ComponentSerialize, FloatFormatAndSpecialValuesRoundTrip) {
  struct TCase {
    double Value;
    const char* Text;
  };
  // The format has one digit, sixteen decimals, and a signed exponent of at least three digits.
  // Those 17 significant digits are enough to restore any finite double exactly. 0.9f shows its
  // widened value, and the two powers of 2 reach far towards both ends of the range. JSON has no
  // numerals for NaN and the infinities, so they are written as strings.
  const TCase cases[] = {{10, "1.0000000000000000E+001"},
                         {-320, "-3.2000000000000000E+002"},
                         {0, "0.0000000000000000E+000"},
                         {static_cast<double>(0.9f), "8.9999997615814209E-001"},
                         {0.25, "2.5000000000000000E-001"},
                         {std::ldexp(1.0, 1000), "1.0715086071862673E+301"},
                         {std::ldexp(1.0, -1000), "9.3326361850321888E-302"},
                         {std::numeric_limits<double>::quiet_NaN(), "\"NaN\""},
                         {INFINITY, "\"Infinity\""},
                         {-INFINITY, "\"-Infinity\""}};
  for (const TCase& c : cases) {
    TTestKinds k(&Owner);
    k.SetDbl(c.Value);
    const std::string text = ComponentToJsonString(k);
    // The comma in the search pins the end of the number, so extra digits would not slip through.
    // It is there because "Lines" follows "Dbl" in the output.
    EXPECT_NE(text.find(std::string("\"Dbl\" : ") + c.Text + ","), std::string::npos) << text;
    TComponent other(nullptr);
    auto* back = Load<TTestKinds>(text, other);
    // NaN differs from itself, so an equality check could not pass for it.
    if (std::isnan(c.Value)) EXPECT_TRUE(std::isnan(back->Dbl()));
    else EXPECT_EQ(back->Dbl(), c.Value) << c.Text;
  }
  TTestKinds k(&Owner);
  // A float is widened to double for writing and narrowed again on reading. The widening is exact,
  // so the same float comes back.
  k.SetSingle(0.9f);
  const std::string text = ComponentToJsonString(k);
  EXPECT_NE(text.find("\"Single\" : 8.9999997615814209E-001"), std::string::npos);
  TComponent other(nullptr);
  EXPECT_EQ(Load<TTestKinds>(text, other)->Single(), 0.9f);
}

TEST_F(ComponentSerialize, EveryKindRoundTripsWithItsOmissionRule) {
  TTestKinds k(&Owner);
  // All defaults: Int 7, Ch 'x', Single 0.5, Flags [], Mode tmFirst, Text "", On true, Big 0;
  // Dbl has no declared default, the string list is always written, the sub-component too.
  EXPECT_EQ(ComponentToJsonString(k),
            "{\r\n"
            "  \"$$ClassName\" : \"TTestKinds\",\r\n"
            "  \"Dbl\" : 0.0000000000000000E+000,\r\n"
            "  \"Lines\" : [\r\n"
            "  ],\r\n"
            "  \"Name\" : \"\",\r\n"
            "  \"Sub\" : {\r\n"
            "    \"$$ClassName\" : \"TTestSub\",\r\n"
            "    \"Name\" : \"Sub\",\r\n"
            "    \"Value\" : 0\r\n"
            "  }\r\n"
            "}");

  auto* target = new TOstrelComponent(&Owner);
  target->SetNameProperty("Target");
  k.SetNameProperty("K");
  k.SetInt(-3);
  // Too large in magnitude for 32 bits, so a conversion through int32_t on either path would
  // change it.
  k.SetBig(-5000000000);
  k.SetCh('\t');
  // Given as C, A and expected in the text as tfA, tfC: a set has no insertion order.
  k.SetFlags({TTestFlag::tfC, TTestFlag::tfA});
  k.SetMode(TTestMode::tmThird);
  k.SetText("quote \" back \\ line\n \x01 \xC3\xA9/");
  k.SetOn(false);
  k.Lines()->Add("Log (10)");
  k.SetLink(target);
  k.Sub()->SetValue(42);
  const std::string text = ComponentToJsonString(k);
  for (const char* part :
       {"\"Big\" : -5000000000", "\"Ch\" : \"\\t\"", "\"Flags\" : [\r\n    \"tfA\",\r\n    \"tfC\"\r\n  ]",
        "\"Int\" : -3", "\"Lines\" : [\r\n    \"Log (10)\"\r\n  ]", "\"Link\" : \"Target\"",
        "\"Mode\" : \"tmThird\"", "\"On\" : false",
        "\"Text\" : \"quote \\\" back \\\\ line\\n \\u0001 \xC3\xA9/\"", "\"Value\" : 42"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  EXPECT_EQ(text.find("OnThing"), std::string::npos);

  TComponent other(nullptr);
  // Created before the load, so the name "Target" resolves to this component. The link has to
  // follow the name within the new owner and not lead back to the original target.
  auto* target2 = new TOstrelComponent(&other);
  target2->SetNameProperty("Target");
  auto* back = Load<TTestKinds>(text, other);
  EXPECT_EQ(back->Int(), -3);
  EXPECT_EQ(back->Big(), -5000000000);
  EXPECT_EQ(back->Ch(), '\t');
  EXPECT_EQ(back->Flags(), (TTestFlags{TTestFlag::tfA, TTestFlag::tfC}));
  EXPECT_EQ(back->Mode(), TTestMode::tmThird);
  EXPECT_EQ(back->Text(), k.Text());
  EXPECT_FALSE(back->On());
  // Text() ends each line with a line break, including the last.
  EXPECT_EQ(back->Lines()->Text(), "Log (10)\n");
  EXPECT_EQ(back->Link(), target2);
  EXPECT_EQ(back->Sub()->Value(), 42);
  // Writing the loaded copy again gives the same text, which also catches differences in
  // properties that have no check of their own above.
  EXPECT_EQ(ComponentToJsonString(*back), text);
}

TEST_F(ComponentSerialize, AlternativeFormsOfValues) {
  // Looser spellings that a reader accepts: an ordinal for an enumeration, a bracketed string for
  // a set with letter case ignored, one string split into lines, and 12.0 for an integer. Big is
  // 2^53 + 1, which a double cannot hold, so the result is right only if the integer is read
  // without passing through floating point.
  const std::string text = Design("TTestKinds",
                                  "\"Mode\": 1, \"Flags\": \"[tfB, TFC]\", \"Lines\": \"a\\nb\", \"Int\": 12.0, "
                                  "\"name\": \"Ignored\", \"Ch\": \"\", \"Dbl\": 3, \"Big\": 9007199254740993");
  auto* k = Load<TTestKinds>(text, Owner);
  EXPECT_EQ(k->Mode(), TTestMode::tmSecond);
  EXPECT_EQ(k->Flags(), (TTestFlags{TTestFlag::tfB, TTestFlag::tfC}));
  EXPECT_EQ(k->Lines()->Count(), 2);
  EXPECT_EQ(k->Int(), 12);
  // Member names are case-sensitive: "name" is not "Name", so it is skipped without an error.
  EXPECT_EQ(k->Name(), "");
  EXPECT_EQ(k->Ch(), 'x');  // an empty string leaves the character
  EXPECT_EQ(k->Dbl(), 3);
  EXPECT_EQ(k->Big(), 9007199254740993);

  // The class name and the child list are also accepted under their alternative keys, enumeration
  // names in any letter case, and a non-visual list that is an object instead of an array counts
  // as empty.
  auto* root = Load<TOstrelUserInterface>(
      "{\"_ClassName\": \"TOstrelUserInterface\", \"_Children\": [{\"$ClassName\": \"TOstrelRectangleControl\", "
      "\"HorizontalAnchorSelf\": \"HPMIDDLE\"}], \"$NonVisualComponents\": {}}",
      Owner);
  ASSERT_EQ(root->ControlsCount(), 1);
  EXPECT_EQ(root->Controls(0)->HorizontalAnchorSelf(), THorizontalPosition::hpMiddle);
  // "$Children" that is not an array: no children, no error ("_Children" is not consulted
  // when it is missing either).
  auto* none = Load<TOstrelUserInterface>(Design("TOstrelUserInterface", "\"$Children\": {}"), Owner);
  EXPECT_EQ(none->ControlsCount(), 0);
}

TEST_F(ComponentSerialize, LoadingTwiceRenamesAndCaptionsFollow) {
  const std::string text = Design(
      "TOstrelUserInterface",
      "\"Name\": \"Root\", \"$Children\": ["
      "{\"$$ClassName\": \"TTestButton\", \"Name\": \"RectLog\", \"Caption\": \"RectLog\"},"
      "{\"$$ClassName\": \"TTestButton\", \"Name\": \"Button1\", \"Caption\": \"Press me\"}]");
  // One parsed design can be loaded repeatedly. Both loads use the same owner here, so the second
  // finds its names taken.
  TSerializedComponent design(text);
  auto* first = dynamic_cast<TOstrelUserInterface*>(design.ComponentLoad(&Owner));
  auto* second = dynamic_cast<TOstrelUserInterface*>(design.ComponentLoad(&Owner));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Controls(0)->Name(), "RectLog");
  // A name without trailing digits gets 1 appended, while "Button1" counts on to "Button2".
  EXPECT_EQ(second->Name(), "Root1");
  auto* rect = dynamic_cast<TTestButton*>(second->Controls(0));
  auto* button = dynamic_cast<TTestButton*>(second->Controls(1));
  EXPECT_EQ(rect->Name(), "RectLog1");
  // The caption equalled the name in the design, so it follows the rename. "Press me" differs from
  // its name and is kept.
  EXPECT_EQ(rect->Caption, "RectLog1");
  // DesignName keeps the name from the file once a component has been renamed, and stays empty for
  // one that kept its name.
  EXPECT_EQ(rect->DesignName(), "RectLog");
  EXPECT_EQ(button->Name(), "Button2");
  EXPECT_EQ(button->Caption, "Press me");
  EXPECT_EQ(button->DesignName(), "Button1");
  EXPECT_EQ(first->Controls(0)->DesignName(), "") << "kept its name";
  // A re-declared default decides what is written.
  rect->SetWidth(200);
  EXPECT_EQ(ComponentToJsonString(*rect).find("\"Width\""), std::string::npos);
  // The root is a plain TOstrelUserInterface, for which 200 is not the default, so the same width
  // is written here.
  second->SetWidth(200);
  EXPECT_NE(ComponentToJsonString(*second).find("\"Width\" : 2.0000000000000000E+002"), std::string::npos);
  // The owner's lookup knows the component by its new name.
  EXPECT_EQ(Owner.FindComponent("Button2"), button);
}

TEST_F(ComponentSerialize, UniqueNamesCountOnFromTheTrailingDigits) {
  for (const char* taken : {"Button1", "Button2", "Label", "Row007", "X2147483648"}) {
    auto* c = new TOstrelComponent(&Owner);
    c->SetNameProperty(taken);
  }
  // Button1 skips the taken Button2 and becomes Button3. row007 clashes with Row007 because letter
  // case is ignored; it keeps the design's spelling of the stem and counts from 7 to 8, losing its
  // zeros. 2147483648 is one above the largest int32_t, so it is not counted on and a 1 is
  // appended to the whole name.
  const std::pair<const char*, const char*> cases[] = {
      {"Button1", "Button3"}, {"Label", "Label1"}, {"row007", "row8"}, {"X2147483648", "X21474836481"}};
  for (const auto& [name, expected] : cases) {
    TComponent* c = ComponentFromJsonString(Design("TOstrelComponent", std::string("\"Name\": \"") + name + "\""), &Owner);
    EXPECT_EQ(c->Name(), expected) << name;
  }
}

TEST_F(ComponentSerialize, ReferencesResolveForwardAndMissingOnesKeepAPlaceholder) {
  TLogCapture log;
  const std::string text = Design(
      "TOstrelComponent",
      "\"Name\": \"Root\", \"$NonVisualComponents\": ["
      "{\"$$ClassName\": \"TTestKinds\", \"Name\": \"A\", \"Link\": \"Later\"},"
      "{\"$$ClassName\": \"TTestKinds\", \"Name\": \"B\", \"Link\": \"Nowhere\"},"
      "{\"$$ClassName\": \"TTestKinds\", \"Name\": \"C\", \"Link\": \"a\"},"
      "{\"$$ClassName\": \"TOstrelComponent\", \"Name\": \"Later\"}]");
  // A refers to a component that appears later in the text, so links can be completed only after
  // the whole tree has been read. B names something that does not exist, and C finds A through a
  // lower-case name.
  ComponentFromJsonString(text, &Owner);
  auto* a = dynamic_cast<TTestKinds*>(FindRequiredComponent(Owner, "A"));
  auto* b = dynamic_cast<TTestKinds*>(FindRequiredComponent(Owner, "B"));
  auto* c = dynamic_cast<TTestKinds*>(FindRequiredComponent(Owner, "C"));
  EXPECT_EQ(a->Link(), FindRequiredComponent(Owner, "later"));
  EXPECT_EQ(c->Link(), a);
  ASSERT_NE(b->Link(), nullptr);
  EXPECT_EQ(b->Link()->Owner(), b);  // the placeholder belongs to the component it fills
  EXPECT_EQ(log.Count("Cannot resolve component name \"Nowhere\", it will be a new empty instance"), 1);
  EXPECT_EQ(a->ComponentCount(), 1);  // only its sub-component: the placeholder was freed
  try {
    // A lookup that must succeed raises an error instead of returning null, and the message quotes
    // the name that was asked for.
    FindRequiredComponent(Owner, "Missing");
    ADD_FAILURE();
  } catch (const EComponentNotFound& e) {
    EXPECT_STREQ(e.what(), "Cannot find component named \"Missing\"");
  }
}

TEST_F(ComponentSerialize, TransformListsComeAfterTheNonVisualOnes) {
  auto* root = new TOstrelTransform(&Owner);
  auto* child = new TOstrelTransform(&Owner);
  auto* behavior = new TOstrelComponent(&Owner);
  auto* nonVisual = new TOstrelComponent(&Owner);
  root->Children.push_back(child);
  root->Behaviors.push_back(behavior);
  root->AddNonVisualComponent(nonVisual);
  // No names are set, so loading under another owner causes no renames and the second text can
  // match the first.
  const std::string text = ComponentToJsonString(*root);
  const size_t n = text.find("$NonVisualComponents"), c = text.find("$Children"), b = text.find("$Behaviors");
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(n, c);
  EXPECT_LT(c, b);
  TComponent other(nullptr);
  auto* back = Load<TOstrelTransform>(text, other);
  ASSERT_EQ(back->Children.size(), 1u);
  ASSERT_EQ(back->Behaviors.size(), 1u);
  EXPECT_STREQ(back->Children[0]->ClassName(), "TOstrelTransform");
  EXPECT_EQ(ComponentToJsonString(*back), text);
}

TEST_F(ComponentSerialize, FindSerializableClassIsExactAndWarns) {
  TLogCapture log;
  EXPECT_EQ(FindSerializableClass("TOstrelUserInterface"), &TOstrelUserInterface::StaticClass());
  // Class names must match in letter case, unlike component names. A miss returns null and logs
  // one warning.
  EXPECT_EQ(FindSerializableClass("tostreluserinterface"), nullptr);
  EXPECT_EQ(log.Count("Warning: Cannot find component class \"tostreluserinterface\", (de)serialization of it will fail"), 1);

  // The same class is registered twice, first as a deprecated entry and then normally; the lookup
  // still has to return the class. The entry is moved into the registry, which takes ownership of
  // it.
  auto entry = std::make_unique<TRegisteredComponent>();
  entry->ComponentClass = &TTestSub::StaticClass();
  entry->Caption = "Sub (Deprecated)";
  entry->IsDeprecated = true;
  RegisterSerializableEntry(std::move(entry));
  RegisterSerializableClass(TTestSub::StaticClass(), "Sub");
  EXPECT_EQ(FindSerializableClass("TTestSub"), &TTestSub::StaticClass());
  EXPECT_EQ(SerializableClassRegistry()[0]->Caption, "Component (Group)");
  EXPECT_THROW(RegisterSerializableClass(TBorder::StaticClass(), "Border"), EInvalidArgument);

  FinalizeOstrelComponentSerialize();
  EXPECT_EQ(FindSerializableClass("TOstrelComponent"), nullptr);  // a new, empty registry
  EXPECT_EQ(SerializableClassRegistry().Count(), 0);
}

TEST_F(ComponentSerialize, BadDesignsRaiseTheirErrors) {
  const std::string hint =
      "Add the unit that registers \"TNoSuch\" to the \"uses\" clause of any unit in the application. E.g. add "
      "\"OstrelTiledMap\" to some uses clause, if you use \"TOstrelTiledMapControl\" in the design.";
  // The root plus MaxDesignNesting components, each inside the non-visual list of the one before.
  // The second loop closes an object and its list for each level, and the last brace closes the
  // root, so the text is valid JSON and fails for its depth alone.
  std::string deep = "{\"$$ClassName\": \"TOstrelComponent\"";
  for (int i = 0; i < MaxDesignNesting; ++i) deep += ", \"$NonVisualComponents\": [{\"$$ClassName\": \"TOstrelComponent\"";
  for (int i = 0; i < MaxDesignNesting; ++i) deep += "}]";
  deep += "}";
  // ExceptionClass is compared exactly, Message only as a part, so a case can leave out wording
  // that does not matter to it.
  struct TCase {
    std::string Text;
    std::string ExceptionClass;
    std::string Message;  // a part of it
  };
  // The error class tells where loading stopped: bad syntax is a parser error, a missing member or
  // a value of the wrong JSON type is mostly a conversion error, and an unknown class, name or
  // number out of range is a component file error. The limits are tested at their edge, such as
  // 2147483648, one above the int32_t maximum, and 3 for an enumeration that ends at 2.
  const TCase cases[] = {
      {"{\"$$ClassName\": ", "EJsonParserError", "Invalid JSON"},
      {"[1, 2]", "EInvalidComponentFile", "Component JSON file should contain an object"},
      {"{\"Name\": \"X\"}", "EJsonConversionError", "Unknown object member: \"_ClassName\""},
      {Design("TNoSuch", ""), "EInvalidComponentFile",
       "Component JSON file references an unrecognized class \"TNoSuch\".\r\n\r\n" + hint},
      {Design("TOstrelUserInterface", "\"Exists\": \"yes\""), "EJsonConversionError",
       "Cannot read the property \"Exists\" of TOstrelUserInterface: a boolean expected, not string"},
      {Design("TOstrelUserInterface", "\"Width\": null"), "EJsonConversionError", "\"Width\""},
      {Design("TOstrelUserInterface", "\"Width\": [1]"), "EJsonConversionError", "\"Width\""},
      {Design("TOstrelUserInterface", "\"HorizontalAnchorSelf\": \"hpUp\""), "EInvalidComponentFile",
       "Unknown enumeration value: \"hpUp\""},
      {Design("TOstrelUserInterface", "\"HorizontalAnchorSelf\": 3"), "EInvalidComponentFile",
       "\"HorizontalAnchorSelf\" of TOstrelUserInterface takes an integer from 0 to 2, not 3"},
      {Design("TOstrelUserInterface", "\"HorizontalAnchorSelf\": true"), "EInvalidComponentFile",
       "Unsupported JSON type for enumerated property \"HorizontalAnchorSelf\" : \"boolean\""},
      {Design("TTestKinds", "\"Flags\": [\"tfA\", \"tfZ\"]"), "EInvalidComponentFile",
       "Unknown enumeration value: \"tfZ\""},
      {Design("TTestKinds", "\"Int\": 1.5"), "EInvalidComponentFile",
       "The property \"Int\" of TTestKinds takes an integer from -2147483648 to 2147483647, not 1.5"},
      {Design("TTestKinds", "\"Int\": 2147483648"), "EInvalidComponentFile", "not 2147483648"},
      {Design("TTestKinds", "\"Big\": 1e300"), "EInvalidComponentFile", "\"Big\""},
      {Design("TTestKinds", "\"Lines\": [\"a\", 2]"), "EInvalidComponentFile",
       "Array element 1 is not a valid type for a stringlist item: \"number\""},
      {Design("TTestKinds", "\"Link\": 5"), "EInvalidComponentFile",
       "Unsupported JSON type for object property: \"number\""},
      {Design("TOstrelUserInterface", "\"$Children\": [1]"), "EInvalidComponentFile",
       "$Children must be an array of JSON objects"},
      {Design("TOstrelUserInterface", "\"$Children\": [{\"$$ClassName\": \"TOstrelComponent\"}]"),
       "EInvalidComponentFile", "it is not a user-interface element"},
      {Design("TOstrelComponent", "\"Name\": \"1st\""), "EComponentError",
       "Component name \"1st\" is not a valid identifier"},
      {Design("TOstrelComponent", "\"Name\": 1"), "EJsonConversionError", "\"Name\""},
      {Design("TTestKinds", "\"Sub\": {\"Name\": \"x y\"}"), "EComponentError", "\"x y\""},
      {deep, "EInvalidComponentFile", "nests objects too deeply"},
  };
  for (const TCase& c : cases) {
    // A new owner for each case, so whatever a failed load had already created is gone before the
    // next case and cannot cause renames there.
    TComponent owner(nullptr);
    try {
      ComponentFromJsonString(c.Text, &owner);
      // Reached only when the load raised nothing; otherwise control goes straight to the handler.
      ADD_FAILURE() << "no error for " << c.Text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), c.ExceptionClass) << c.Text << "\n" << e.Message();
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
    }
  }
  try {
    ComponentFromJsonString(Design("TOstrelComponent", ""), nullptr);
    ADD_FAILURE();
  } catch (const Exception& e) {
    // Exactly the base class, not one of the design errors above: a null owner is a mistake of the
    // caller, not of the text.
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(),
              "You must provide non-nil Owner when deserializing a component. Without an Owner, it is not "
              "possible to free the component hierarchy easily, and you will most likely have memory leaks.");
  }
  // In design mode the message for an unknown class gains a passage meant for users of the editor.
  // The flag is global, so it is set back to false below.
  DesignMode = true;
  try {
    ComponentFromJsonString(Design("TNoSuch", ""), &Owner);
  } catch (const EInvalidComponentFile& e) {
    EXPECT_NE(e.Message().find("\r\n\r\nAs you see this in the editor:"), std::string::npos);
  }
  DesignMode = false;
}

TEST(ParseJsonText, CommentsOnlyWhenAskedAndMembersInOrder) {
  const std::string text = "/* head */ {\"b\": 1, // one\n \"a\": [2]}";
  const TDesignJson json = ParseJsonText(text, true);
  ASSERT_TRUE(json.is_object());
  // Members keep the order of the text; a sorted object would start with "a".
  EXPECT_EQ(json.begin().key(), "b");
  EXPECT_EQ(json["a"][0], 2);
  try {
    // Comments are refused unless the second argument asks for them.
    ParseJsonText(text);
    ADD_FAILURE() << "comments accepted";
  } catch (const EJsonParserError& e) {
    // Position 0 means the message starts with this text. The offset itself is not compared.
    EXPECT_EQ(e.Message().find("Invalid JSON (at byte "), 0u) << e.Message();
  }
  try {
    // Valid syntax, but too large for a double. It has to arrive as the same parser error type as
    // a syntax mistake.
    ParseJsonText("[1e999]", true);
    ADD_FAILURE() << "no error";
  } catch (const EJsonParserError& e) {
    EXPECT_EQ(e.Message().find("Invalid JSON"), 0u) << e.Message();
  }
}

TEST_F(ComponentSerialize, FilesLoadWithTheirGroupName) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char pattern[] = "/tmp/ostrel-design-XXXXXX";
  const std::string dir = std::string(mkdtemp(pattern)) + "/";
  const std::string file = dir + "inspector.ostrel-user-interface";
  // The stream is a temporary, destroyed at the end of this statement, so the file is closed
  // before it is loaded.
  TFileStream(file, fmCreate).WriteBuffer(ExampleDesign.data(), static_cast<int64_t>(ExampleDesign.size()));
  // Static, so that the lambda below can store its results without capturing anything.
  static std::string hookGroup;
  static TComponent* hookRoot;
  DesignLoadedHook = [](TComponent* c, const std::string& g) {
    hookRoot = c;
    hookGroup = g;
  };
  TOstrelUserInterface* ui = UserInterfaceLoad(FileNameToUrl(file), &Owner);
  EXPECT_EQ(ui->Name(), "InspectorRoot");
  EXPECT_EQ(hookRoot, ui);
  // The group is the file name without its folder and extension.
  EXPECT_EQ(hookGroup, "inspector");

  const std::string other = dir + "group.json";
  const std::string text = Design("TOstrelComponent", "");
  TFileStream(other, fmCreate).WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  // The file holds a valid component that is not a user interface element, so the failure comes
  // from the type of the root and not from reading it.
  EXPECT_THROW(UserInterfaceLoad(FileNameToUrl(other), &Owner), EConvertError);
  EXPECT_ANY_THROW(LoadComponentFromUrl(FileNameToUrl(dir + "missing.json"), &Owner));
  // The files go first, since rmdir removes only an empty directory.
  unlink(file.c_str());
  unlink(other.c_str());
  rmdir(dir.c_str());
}

TEST_F(ComponentSerialize, ClassicStreamingDefinesPositionValues) {
  // A filer that records what an element defines.
  struct TRecordingFiler : TFiler {
    TComponent* AncestorComponent = nullptr;
    std::vector<std::pair<std::string, bool>> Defined;
    std::vector<std::function<void(const TPropertyValue&)>> Readers;
    std::vector<std::function<TPropertyValue()>> Writers;
    TComponent* Ancestor() const override { return AncestorComponent; }
    // Stores the callbacks instead of running them, so the test can later call each reader and
    // writer by itself. The three lists grow together, so one index refers to the same property in
    // all of them.
    void DefineProperty(const std::string& name, const std::function<void(const TPropertyValue&)>& read,
                        const std::function<TPropertyValue()>& write, bool hasData) override {
      Defined.emplace_back(name, hasData);
      Readers.push_back(read);
      Writers.push_back(write);
    }
  };
  TOstrelUserInterface e(&Owner), ancestor(&Owner);
  e.SetLeft(3.5f);
  // DesignInfo packs two 16-bit values: the low half is the left position, 7, and the high half
  // the top, 5. The ancestor has the same left but a top of 6, so only the top counts as data to
  // store.
  e.SetDesignInfo(0x00050007);
  ancestor.SetDesignInfo(0x00060007);
  TRecordingFiler filer;
  filer.AncestorComponent = &ancestor;
  e.DefineProperties(filer);
  // Guards the indexing below, which would run past the end of the lists if fewer properties were
  // defined.
  ASSERT_EQ(filer.Defined.size(), 3u);
  EXPECT_EQ(filer.Defined[0], std::make_pair(std::string("TUIControlPos_RealLeft"), true));
  EXPECT_EQ(filer.Defined[1], std::make_pair(std::string("TUIControlPos_Design_Left"), false));
  EXPECT_EQ(filer.Defined[2], std::make_pair(std::string("TUIControlPos_Design_Top"), true));
  // std::get throws when the value holds another alternative, so this checks the type as well as
  // the number.
  EXPECT_EQ(std::get<double>(filer.Writers[0]()), 3.5);
  EXPECT_EQ(std::get<int64_t>(filer.Writers[2]()), 5);
  filer.Readers[0](1.25);
  // Reading a new top replaces the high half only: 0x00050007 becomes 0x00090007 and the left
  // position stays 7.
  filer.Readers[2](int64_t(9));
  EXPECT_EQ(e.Left(), 1.25f);
  EXPECT_EQ(e.DesignInfo(), 0x00090007);
}
