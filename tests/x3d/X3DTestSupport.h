// Helpers shared by the X3D tests (and the scene tests): a recording events engine, small
// field and node classes standing in for the generated ones, and in-memory writing.
#pragma once

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../files/OstrelFilesTestSupport.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClasses.h"
#include "base/OstrelLog.h"
#include "x3d/X3DFields.h"
#include "x3d/X3DNodes.h"

namespace ostrel::x3d_tests {

// Warnings logged while a catcher exists, and temporary directories.
using files_tests::TTempDir;
using files_tests::TWarning;
using files_tests::TWarningCatcher;

// An events engine that records what the node graph asks of it. Time is set with SetTime;
// NextEventTime increments the ticks first, as a scene does.
class TRecordingEventsEngine : public TX3DEventsEngine {
  OSTREL_CLASS(TRecordingEventsEngine, TX3DEventsEngine)
public:
  explicit TRecordingEventsEngine(TComponent* owner = nullptr) : TX3DEventsEngine(owner) {}

  struct TFieldChange {
    TX3DField* Field;
    TX3DChangeKind Change;
  };
  struct TShapeTransfer {
    TX3DNode* OldNode;
    TX3DNode* NewNode;
    TObject* SceneShapes;
  };
  struct THandlerCall {
    std::string Name;
    std::string ValueType;
  };

  std::vector<TFieldChange> FieldChanges;
  std::vector<TShapeTransfer> ShapeTransfers;
  std::vector<THandlerCall> HandlerCalls;
  std::vector<bool> ChangedAllCalls;
  std::vector<bool> ReleaseNodeReferencesCalls;
  int NextEventTimeCalls = 0;
  TX3DTime Time;

  void SetTime(double seconds) { Time = {seconds, 0}; }
  // How many changes were reported for `field`.
  int ChangesOf(const TX3DField* field) const {
    int n = 0;
    for (const TFieldChange& c : FieldChanges) n += c.Field == field;
    return n;
  }

  void CallCompiledHandler(const std::string& handlerName, const TX3DField* receivedValue) override {
    HandlerCalls.push_back({handlerName, receivedValue ? std::string(receivedValue->X3DType()) : std::string()});
  }
  void TransferShapeAssociations(TX3DNode* oldNode, TX3DNode* newNode, TObject* sceneShapes) override {
    ShapeTransfers.push_back({oldNode, newNode, sceneShapes});
  }
  TX3DBindableStackBasic* BackgroundStack() override { return nullptr; }
  TX3DBindableStackBasic* FogStack() override { return nullptr; }
  TX3DBindableStackBasic* NavigationInfoStack() override { return nullptr; }
  TX3DBindableStackBasic* ViewpointStack() override { return nullptr; }
  double CurrentTime() override { return Time.Seconds; }
  TX3DTime NextEventTime() override {
    ++NextEventTimeCalls;
    ++Time.Ticks;
    return Time;
  }
  void ChangedAll(bool onlyAdditions) override { ChangedAllCalls.push_back(onlyAdditions); }
  void ReleaseNodeReferences(bool insideChangedAll) override {
    ReleaseNodeReferencesCalls.push_back(insideChangedAll);
  }
  void ProcessFieldChange(TX3DField* field, TX3DChangeKind change) override {
    FieldChanges.push_back({field, change});
  }
};

// A node of a given type name (the generated node classes come later).
class TTestNode : public TX3DNode {
  OSTREL_CLASS(TTestNode, TX3DNode)
public:
  TTestNode() = default;
  explicit TTestNode(std::string type, std::string name = {}) : FType(std::move(type)) {
    SetName(std::move(name));
  }
  std::string X3DType() const override { return FType; }
  void SaveToStream(TX3DWriter& writer) override { writer.WritelnIndent(FType + " { }"); }

private:
  std::string FType;
};

// Node classes written the way the generated declarations are: the type name as a class
// function, typed members, CreateNode calling the parent's first, the container field.

// The base of the nodes that grouping nodes take as children.
class TAbstractChildNode : public TX3DNode {
  OSTREL_CLASS(TAbstractChildNode, TX3DNode)
};

// Geometry: the base, a box (with an initializeOnly size), a sphere.
class TAbstractGeometryNode : public TX3DNode {
  OSTREL_CLASS(TAbstractGeometryNode, TX3DNode)
protected:
  void CreateNode() override {
    TX3DNode::CreateNode();
    SetDefaultContainerField("geometry");
  }
};
class TBoxNode : public TAbstractGeometryNode {
  OSTREL_CLASS(TBoxNode, TAbstractGeometryNode)
public:
  static std::string ClassX3DType() { return "Box"; }
  std::string X3DType() const override { return ClassX3DType(); }
  TSFVec3f* FdSize = nullptr;

protected:
  void CreateNode() override {
    TAbstractGeometryNode::CreateNode();
    FdSize = AddField(TSFVec3f::Create(this, false, "size", {2, 2, 2}));
  }
};
class TSphereNode : public TAbstractGeometryNode {
  OSTREL_CLASS(TSphereNode, TAbstractGeometryNode)
public:
  static std::string ClassX3DType() { return "Sphere"; }
  std::string X3DType() const override { return ClassX3DType(); }
};

// Shape: appearance and geometry, both active children.
class TShapeNode : public TAbstractChildNode {
  OSTREL_CLASS(TShapeNode, TAbstractChildNode)
public:
  static std::string ClassX3DType() { return "Shape"; }
  std::string X3DType() const override { return ClassX3DType(); }
  TSFNode* FdAppearance = nullptr;
  TSFNode* FdGeometry = nullptr;
  void* DirectEnumerateActive(const TEnumerateChildrenFunction& func) override {
    if (void* result = TAbstractChildNode::DirectEnumerateActive(func)) return result;
    if (void* result = FdAppearance->Enumerate(func)) return result;
    return FdGeometry->Enumerate(func);
  }

protected:
  void CreateNode() override {
    TAbstractChildNode::CreateNode();
    FdAppearance = AddField(TSFNode::Create(this, true, "appearance", {&TX3DNode::StaticClass()}));
    FdGeometry = AddField(TSFNode::Create(this, true, "geometry", {&TAbstractGeometryNode::StaticClass()}));
    SetDefaultContainerField("children");
  }
};

// Group: children (exposed, active) and metadata (not active).
class TGroupNode : public TAbstractChildNode {
  OSTREL_CLASS(TGroupNode, TAbstractChildNode)
public:
  static std::string ClassX3DType() { return "Group"; }
  std::string X3DType() const override { return ClassX3DType(); }
  TSFNode* FdMetadata = nullptr;
  TMFNode* FdChildren = nullptr;
  void* DirectEnumerateActive(const TEnumerateChildrenFunction& func) override {
    if (void* result = TAbstractChildNode::DirectEnumerateActive(func)) return result;
    return FdChildren->Enumerate(func);
  }

protected:
  void CreateNode() override {
    TAbstractChildNode::CreateNode();
    FdMetadata = AddField(TSFNode::Create(this, true, "metadata", {&TX3DNode::StaticClass()}));
    FdChildren = AddField(TMFNode::Create(this, true, "children", {&TAbstractChildNode::StaticClass()}));
    SetDefaultContainerField("children");
  }
};

// Transform: a Group with an exposed translation, an initializeOnly bboxCenter, an explicit
// input event addChildren and an output event of its own.
class TTransformNode : public TGroupNode {
  OSTREL_CLASS(TTransformNode, TGroupNode)
public:
  static std::string ClassX3DType() { return "Transform"; }
  std::string X3DType() const override { return ClassX3DType(); }
  TSFVec3f* FdTranslation = nullptr;
  TSFVec3f* FdBboxCenter = nullptr;
  TMFNodeEvent* EventAddChildren = nullptr;
  TSFBoolEvent* EventIsActive = nullptr;

protected:
  void CreateNode() override {
    TGroupNode::CreateNode();
    FdTranslation = AddField(TSFVec3f::Create(this, true, "translation", {0, 0, 0}));
    FdBboxCenter = AddField(TSFVec3f::Create(this, false, "bboxCenter", {0, 0, 0}));
    EventAddChildren = AddEvent(std::make_unique<TMFNodeEvent>(this, "addChildren", true));
    EventIsActive = AddEvent(std::make_unique<TSFBoolEvent>(this, "isActive", false));
  }
};

// A node in a recording scene, for fields made by the tests.
struct TSceneNode {
  TSceneNode() {
    Node.SetName("N");
    Node.SetScene(&Engine);
  }
  TRecordingEventsEngine Engine;
  TTransformNode Node;
};

// The %g form with 15 significant digits that the writers use.
inline std::string FloatText(double v) {
  char buffer[64];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof(buffer), v,
                                           std::chars_format::general, 15).ptr);
}

// A single-precision number field with a default, comparing and interpolating as the real
// SFFloat does.
class TTestFloatField : public TX3DField {
  OSTREL_CLASS(TTestFloatField, TX3DField)
public:
  TTestFloatField() = default;
  static std::unique_ptr<TTestFloatField> Create(TX3DNode* parent, bool exposed, const std::string& name,
                                                 float defaultValue) {
    auto f = TX3DField::Create<TTestFloatField>(parent, exposed, name);
    f->FValue = f->FDefaultValue = defaultValue;
    f->FDefaultValueExists = true;
    return f;
  }

  float Value() const { return FValue; }
  void SetValue(float v) { FValue = v; }
  // Sends a plain value through the field (as the typed fields' Send does).
  void Send(float v) {
    auto value = TX3DField::Create<TTestFloatField>(nullptr, false, Name());
    value->FValue = v;
    TX3DField::Send(*value);
  }
  using TX3DField::Send;

  std::string_view X3DType() const override { return "SFFloat"; }
  void SaveToStreamValue(TX3DWriter& writer) const override { writer.Write(FloatText(FValue)); }
  void ParseValue(TX3DLexer& lexer, TX3DReader&) override { FValue = static_cast<float>(ParseFloat(lexer)); }
  bool EqualsDefaultValue() const override { return FDefaultValueExists && FValue == FDefaultValue; }
  bool FastEqualsValue(const TX3DField& other) const override {
    auto o = dynamic_cast<const TTestFloatField*>(&other);
    return o && o->FValue == FValue;
  }
  void AssignValue(const TX3DField& source) override {
    auto s = dynamic_cast<const TTestFloatField*>(&source);
    if (!s) RaiseAssignInvalidClass(source);
    TX3DField::AssignValue(source);
    FValue = s->FValue;
  }
  void Assign(const TX3DFileItem& source) override {
    auto s = dynamic_cast<const TTestFloatField*>(&source);
    if (!s) return TX3DField::Assign(source);
    FDefaultValue = s->FDefaultValue;
    FDefaultValueExists = s->FDefaultValueExists;
    FValue = s->FValue;
    AssignCommon(*s);
  }
  bool CanAssignLerp() const override { return true; }
  void AssignLerp(double fraction, const TX3DField& v1, const TX3DField& v2) override {
    const float a = static_cast<const TTestFloatField&>(v1).FValue;
    const float b = static_cast<const TTestFloatField&>(v2).FValue;
    FValue = static_cast<float>(a + fraction * (b - a));
  }

private:
  float FValue = 0;
  float FDefaultValue = 0;
  bool FDefaultValueExists = false;
};

// A string field that writes its own quotes in XML, as SFString does.
class TTestStringField : public TX3DField {
  OSTREL_CLASS(TTestStringField, TX3DField)
public:
  TTestStringField() = default;
  const std::string& Value() const { return FValue; }
  void SetValue(std::string v) { FValue = std::move(v); }
  std::string_view X3DType() const override { return "SFString"; }
  TX3DXmlSaving SaveToXmlValue() const override { return TX3DXmlSaving::xsAttributeOwnQuotes; }
  void SaveToStreamValue(TX3DWriter& writer) const override {
    writer.Write(writer.Encoding() == TX3DFileEncoding::feXml ? StringToX3DXml(FValue)
                                                              : StringToX3DClassic(FValue));
  }
  void ParseValue(TX3DLexer& lexer, TX3DReader&) override {
    lexer.CheckTokenIs(TX3DToken::tkString);
    FValue = lexer.TokenString();
    lexer.NextToken();
  }
  void AssignValue(const TX3DField& source) override {
    auto s = dynamic_cast<const TTestStringField*>(&source);
    if (!s) RaiseAssignInvalidClass(source);
    TX3DField::AssignValue(source);
    FValue = s->FValue;
  }

private:
  std::string FValue;
};

// The typed event of TTestFloatField.
class TTestFloatEvent : public TX3DTypedEvent<TTestFloatField, float> {
public:
  using TX3DTypedEvent<TTestFloatField, float>::TX3DTypedEvent;
};

// The message of the classic-encoding read error that `action` raises ("no error" when none).
inline std::string ParseErrorOf(auto action) {
  try {
    action();
  } catch (const EX3DClassicReadError& e) {
    return e.Message();
  }
  return "no error";
}

// The messages of the caught warnings, in order.
inline std::vector<std::string> MessagesOf(const TWarningCatcher& warnings) {
  std::vector<std::string> result;
  for (const TWarning& w : warnings.Warnings) result.push_back(w.Message);
  return result;
}

// Everything a writer produced, as text.
class TWrittenText {
public:
  explicit TWrittenText(TX3DFileEncoding encoding = TX3DFileEncoding::feClassic,
                        TX3DVersion version = {3, 0})
      : Writer(&Stream, version, encoding) {}
  std::string Text() {
    Writer.Flush();
    return Stream.DataString();
  }
  TStringStream Stream;
  TX3DWriter Writer;
};

// The text SaveToStreamValue writes for `field` (in `encoding`, for `version`).
inline std::string ValueText(const TX3DField& field, TX3DFileEncoding encoding = TX3DFileEncoding::feClassic,
                             TX3DVersion version = {3, 3}) {
  TWrittenText out(encoding, version);
  field.SaveToStreamValue(out.Writer);
  return out.Text();
}

// Records every value sent on `events` from now on, as "NAME=VALUE" (the value as
// ValueText writes it), in `sent`, which must outlive the events.
inline void RecordSent(std::initializer_list<TX3DEvent*> events, std::vector<std::string>& sent) {
  for (TX3DEvent* e : events)
    e->AddNotification(TX3DEventReceive::Make([&sent](TX3DEvent* event, const TX3DField& value, const TX3DTime&) {
      sent.push_back(event->Name() + "=" + ValueText(value));
    }));
}

// What the field saver writes for `field` at one TAB of indentation (classic encoding).
inline std::string SavedText(TX3DField& field, TX3DVersion version = {3, 3}) {
  TWrittenText out(TX3DFileEncoding::feClassic, version);
  out.Writer.IncIndent();
  field.FieldSaveToStream(out.Writer, true, false);
  return out.Text();
}

// Parses `text` into `field` in the classic encoding of `version` (with the reader's angle
// factor `angle`); the whole text must be consumed.
inline void ParseText(TX3DField& field, std::string_view text, TX3DVersion version = {3, 3}, double angle = 1) {
  TX3DReader reader("", version);
  if (angle != 1) reader.UnitConversion("angle", angle);
  TX3DLexer lexer(text, version);
  field.ParseValue(lexer, reader);
  if (lexer.Token() != TX3DToken::tkEnd)
    throw EX3DParserError(lexer, "The value did not end the text: " + lexer.DescribeToken());
}

// A field of class T named "f", parsed from `text` as ParseText does.
template <class T>
std::unique_ptr<T> Parsed(std::string_view text, TX3DVersion version = {3, 3}, double angle = 1) {
  auto field = TX3DField::Create<T>(nullptr, false, "f");
  ParseText(*field, text, version, angle);
  return field;
}

// Records the nodes destroyed while it exists (through the global destruction
// notifications): their NiceName, in order; and whether each node it watches was destroyed.
// A watched node is known by its identity, through a destruction notification of its own,
// never by its address alone: a node made later in a destroyed one's memory is another node.
class TDestroyedNodes {
public:
  TDestroyedNodes() {
    FCallback = TNodeDestructionNotification::Make(this, &TDestroyedNodes::Record);
    FWatchCallback = TNodeDestructionNotification::Make(this, &TDestroyedNodes::WatchedDestroyed);
    AnyNodeDestructionNotifications().Add(FCallback);
  }
  ~TDestroyedNodes() {
    AnyNodeDestructionNotifications().Remove(FCallback);
    for (const TWatch& watch : FWatches)
      if (!watch.Destroyed) watch.Node->RemoveDestructionNotification(FWatchCallback);
  }
  TDestroyedNodes(const TDestroyedNodes&) = delete;
  TDestroyedNodes& operator=(const TDestroyedNodes&) = delete;

  std::vector<std::string> Names;
  int64_t Count = 0;

  // Watches `node` (alive) from now on; returns it.
  template <class T>
  T* Watch(T* node) {
    node->AddDestructionNotification(FWatchCallback);
    FWatches.push_back(TWatch{node, false});
    return node;
  }
  // Whether the node watched last at `node`'s address was destroyed since (an earlier one
  // watched there was destroyed before that one was made). A node never watched fails the
  // test.
  bool Destroyed(const TX3DNode* node) const {
    for (auto watch = FWatches.rbegin(); watch != FWatches.rend(); ++watch)
      if (watch->Node == node) return watch->Destroyed;
    ADD_FAILURE() << "TDestroyedNodes: the node asked about was not watched";
    return false;
  }

private:
  struct TWatch {
    TX3DNode* Node;
    bool Destroyed;
  };
  void Record(TX3DNode* node) {
    ++Count;
    if (Names.size() < 1000) Names.push_back(node->NiceName());
  }
  void WatchedDestroyed(TX3DNode* node) {
    // The one alive at that address is the node being destroyed.
    for (TWatch& watch : FWatches)
      if (watch.Node == node && !watch.Destroyed) watch.Destroyed = true;
  }
  TNodeDestructionNotification FCallback, FWatchCallback;
  std::vector<TWatch> FWatches;
};

// A VRML 1.0 grouping node: accepts VRML 1.0 children (and reads them from its body).
class TSeparatorNode_1 : public TX3DNode {
  OSTREL_CLASS(TSeparatorNode_1, TX3DNode)
public:
  static std::string ClassX3DType() { return "Separator"; }
  std::string X3DType() const override { return ClassX3DType(); }

protected:
  void CreateNode() override {
    TX3DNode::CreateNode();
    SetVRML1ChildrenAllowed(true);
    SetVRML1ChildrenParsingAllowed(true);
  }
};

// `text` ends with `suffix` (EInternalError messages carry a fixed prefix).
inline bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The plain log lines written while it lives (the log started into memory when needed).
class TLogCatcher {
public:
  TLogCatcher() {
    static TStringStream sink;
    if (!LogInitialized()) InitializeLog(&sink);
    FEvent = TLogEvent::Make([this](const std::string& s) { Lines.push_back(s); });
    ApplicationProperties()->OnLog.Add(FEvent);
  }
  ~TLogCatcher() { ApplicationProperties()->OnLog.Remove(FEvent); }
  TLogCatcher(const TLogCatcher&) = delete;
  TLogCatcher& operator=(const TLogCatcher&) = delete;
  // How many lines hold `text`.
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : Lines) n += line.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> Lines;

private:
  TLogEvent FEvent;
};

// A new node of class T named `name` (owned by the caller until placed).
template <class T>
NodeOwner<T> NewNode(const std::string& name = {}) {
  return TX3DNode::Create<T>(name);
}

}  // namespace ostrel::x3d_tests
