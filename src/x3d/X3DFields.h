// The machinery under every X3D field and event: the reading and writing contexts, the
// number readers of the classic encoding, the change kinds that fields report to their
// scene, the base of everything written to a file with its save order, the common base of
// fields and events (names per version, IS clauses, the owning node), the field base
// (exposed fields with their "set_" and "_changed" events, sending and receiving values,
// change notification, parsing and saving in both encodings, animation blending) and the
// events that carry field values to their receivers.
//
// Fields are made in two phases, because the set-up calls virtual operations that a
// constructor cannot reach: the plain constructor of a field class sets its "undefined"
// value, then TX3DField::Create runs the virtual CreateUndefined set-up (parent, name,
// exposed events); the typed fields' own Create functions then set their default value.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/OstrelClasses.h"
#include "x3d/OstrelInternalX3DLexer.h"
#include "x3d/X3DTime.h"

namespace ostrel {

class TDOMElement;
class TX3DNode;
class TX3DEvent;
class TX3DField;
class TX3DInterfaceDeclaration;

// ---------------------------------------------------------------------------------------------
// Reading and writing contexts

enum class TX3DFileEncoding { feClassic, feXml };

// What a field needs to interpret its text: the file's version, the base URL against which
// relative URLs resolve, and the factors that UNIT statements set. The readers' name scopes
// derive from it.
class TX3DReader : public TObject {
  OSTREL_CLASS(TX3DReader, TObject)
public:
  // Both factors 1.
  TX3DReader(std::string baseUrl, const TX3DVersion& version);
  // A copy of `source`'s base URL, version and factors.
  explicit TX3DReader(const TX3DReader* source);
  static std::unique_ptr<TX3DReader> CreateCopy(const TX3DReader& source) {
    return std::make_unique<TX3DReader>(&source);
  }

  const TX3DVersion& Version() const { return FVersion; }
  void SetVersion(const TX3DVersion& v) { FVersion = v; }
  const std::string& BaseUrl() const { return FBaseUrl; }
  void SetBaseUrl(std::string v) { FBaseUrl = std::move(v); }
  // Multiplies angle values (default 1).
  double AngleConversionFactor() const { return FAngleConversionFactor; }
  // Multiplies lengths, for the node code that scales them (default 1).
  double LengthConversionFactor() const { return FLengthConversionFactor; }

  // Applies one UNIT statement: "angle" sets the angle factor, "length" the length factor,
  // "force" and "mass" change nothing (categories compare case-sensitively). Logs (category
  // "X3D") "UNIT declaration found, but X3D version is < 3.3" for older files (and still
  // applies the unit), and "UNIT category "..." unknown. Only the categories listed in X3D
  // specification as base units are allowed" for any other category.
  void UnitConversion(std::string_view category, double conversionFactor);

private:
  TX3DVersion FVersion;
  std::string FBaseUrl;
  double FAngleConversionFactor = 1;
  double FLengthConversionFactor = 1;
};

// What a field needs to write itself: the output stream, the version and encoding written
// and the current indentation (TABs). Lines end with CR LF. The text is collected in memory
// and reaches the stream in large pieces: when enough is collected, on Flush, when Stream is
// asked for, and when the writer is freed (a failure there can only be logged as a warning;
// call Flush to have it raised).
class TX3DWriter : public TObject {
  OSTREL_CLASS(TX3DWriter, TObject)
public:
  // `stream` is not owned.
  TX3DWriter(TStream* stream, const TX3DVersion& version, TX3DFileEncoding encoding);
  ~TX3DWriter() override;

  const TX3DVersion& Version() const { return FVersion; }
  TX3DFileEncoding Encoding() const { return FEncoding; }
  const std::string& Indent() const { return FIndent; }
  // The stream, with everything written so far delivered to it.
  TStream* Stream() {
    Flush();
    return FStream;
  }
  // Delivers the collected text to the stream; raises the stream's write error.
  void Flush();

  void IncIndent() { FIndent += '\t'; }
  // Removes the last TAB (nothing when there is none).
  void DecIndent() {
    if (!FIndent.empty()) FIndent.pop_back();
  }
  // The text's bytes as they are.
  void Write(std::string_view text) {
    FPending.append(text);
    if (FPending.size() >= FlushSize) Flush();
  }
  void Writeln(std::string_view text) {
    Write(text);
    Write("\r\n");
  }
  void WritelnEmpty() { Write("\r\n"); }
  // The indentation, then the text; after DiscardNextIndent the indentation is left out
  // once.
  void WriteIndent(std::string_view text) {
    if (FDiscardNextIndent) FDiscardNextIndent = false;
    else Write(FIndent);
    Write(text);
  }
  void WritelnIndent(std::string_view text) {
    WriteIndent(text);
    WritelnEmpty();
  }
  // The next WriteIndent writes no indentation (a value that continues the line of its name).
  void DiscardNextIndent() { FDiscardNextIndent = true; }

private:
  static constexpr size_t FlushSize = 64 * 1024;
  TStream* FStream;
  TX3DVersion FVersion;
  TX3DFileEncoding FEncoding;
  std::string FIndent;
  bool FDiscardNextIndent = false;
  std::string FPending;
};

// The current token, which must be a float or an integer ("Expected float number, got ..."),
// as a double; then reads the next token.
double ParseFloat(TX3DLexer& lexer);
// `count` numbers read by ParseFloat into values[0 .. count-1].
void ParseFloatArray(float* values, int count, TX3DLexer& lexer);
// The current token, which must be an integer, as its low 32 bits; a value below 0 or above
// 4294967295 logs (category "X3D") "Expected unsigned 32-bit integer, but got N". Then reads
// the next token.
uint32_t ParseUInt32(TX3DLexer& lexer);

// ---------------------------------------------------------------------------------------------
// Change kinds

// What a change of a field invalidates in its scene. Each field carries one (chNone until
// its node declaration sets another) and reports it with its changes.
enum class TX3DChangeKind : int32_t {
  chNone, chVisibleGeometry, chVisibleNonGeometry, chRedisplay, chTransform, chCoordinate,
  chNormal, chTangent, chVRML1State, chVRML1StateGeometry, chBlending, chLightActiveProperty,
  chLightLocationDirection, chLightForShadowVolumes, chSwitchChoice, chColorNode,
  chTextureCoordinate, chTextureTransform, chGeometry, chGeometryFontChanged,
  chEnvironmentalSensorBounds, chTimeStopStartPauseResume, chViewpointVectors,
  chViewpointProjection, chTextureImage, chTextureRendererProperties, chTexturePropertiesNode,
  chShadowCaster, chGeneratedTextureUpdate, chFontStyle, chFontStyleFontChanged, chHeadLightOn,
  chClipPlane, chDragSensorEnabled, chNavigationInfo, chScreenEffectEnabled, chBackground,
  chEverything, chShadowMaps, chWireframe, chChildren, chChildrenAdded, chBBox
};
using TX3DChangeKinds = TEnumSet<TX3DChangeKind>;
inline constexpr int X3DChangeKindCount = 43;
// The descriptive text of a kind ("None", "Visible Geometry" ... "BBox").
const char* X3DChangeKindName(TX3DChangeKind kind);

// ---------------------------------------------------------------------------------------------
// Items written to files

// How an item is written in the XML encoding: not at all, as an attribute whose value the
// caller quotes, as an attribute whose value brings its own quotes, or as child elements.
enum class TX3DXmlSaving { xsNone, xsAttribute, xsAttributeOwnQuotes, xsChildElement };

// Anything written to a file: fields, events, nodes, statements. Remembers where it stood
// among its siblings in the file it was read from, so that saving keeps the file's order.
class TX3DFileItem : public TObject {
  OSTREL_CLASS(TX3DFileItem, TObject)
public:
  TX3DFileItem() = default;

  // The position among the siblings in the file read (-1 when not read from a file).
  int32_t PositionInParent() const { return FPositionInParent; }
  void SetPositionInParent(int32_t v) { FPositionInParent = v; }
  // The index the item had when it was added to a TX3DFileItemList.
  int32_t PositionOnList() const { return FPositionOnList; }
  void SetPositionOnList(int32_t v) { FPositionOnList = v; }

  // Copies another item of a class this one accepts. Here (no class accepts anything) it
  // raises EConvertError "Cannot assign a <source class> to a <this class>".
  virtual void Assign(const TX3DFileItem& source);
  virtual void SaveToStream(TX3DWriter& writer) = 0;
  // xsChildElement unless a descendant says otherwise.
  virtual TX3DXmlSaving SaveToXml() const { return TX3DXmlSaving::xsChildElement; }

private:
  int32_t FPositionInParent = -1;
  int32_t FPositionOnList = 0;
};

// A list of items (owning them unless created with false).
class TX3DFileItemList : public TObjectList<TX3DFileItem> {
public:
  explicit TX3DFileItemList(bool ownsObjects = true) : TObjectList<TX3DFileItem>(ownsObjects) {}
  // Records the item's PositionOnList (the current count), then appends it.
  int64_t Add(TX3DFileItem* item);
  // Sorts the items by PositionInParent, ties by PositionOnList (both ascending), then saves
  // each in that order.
  void SaveToStream(TX3DWriter& writer);
};

// The common base of fields and events: the name (and alternative names per major version),
// the names of IS clauses, the owning node and the interface declaration that made it.
class TX3DFieldOrEvent : public TX3DFileItem {
  OSTREL_CLASS(TX3DFieldOrEvent, TX3DFileItem)
public:
  TX3DFieldOrEvent() = default;
  TX3DFieldOrEvent(TX3DNode* parentNode, std::string name)
      : FParentNode(parentNode), FName(std::move(name)) {}

  // The owning node; null for temporary values.
  TX3DNode* ParentNode() const { return FParentNode; }
  void SetParentNode(TX3DNode* v) { FParentNode = v; }
  // May be empty.
  const std::string& Name() const { return FName; }
  void SetName(std::string v) { FName = std::move(v); }

  // The interface declaration that created (and owns) this item; null for the fields and
  // events a node type declares itself.
  TX3DInterfaceDeclaration* ParentInterfaceDeclaration() const { return FParentInterfaceDeclaration; }
  void SetParentInterfaceDeclaration(TX3DInterfaceDeclaration* v) { FParentInterfaceDeclaration = v; }

  // The names given by IS clauses, in order.
  int64_t IsClauseNamesCount() const { return FIsClauseNames ? FIsClauseNames->Count() : 0; }
  // Raises Exception "IsClauseNames item index N does not exist, because IsClauseNames is
  // empty" when none was ever recorded, EListError for an index beyond the recorded ones.
  const std::string& IsClauseName(int64_t index) const;
  void AddIsClauseName(std::string name);
  // When the token is the keyword IS: reads the next token, records its name, reads the next
  // token and returns true. Otherwise reads nothing and returns false. Raises EX3DParserError
  // "Expected name, got ..." when no word follows IS.
  bool ParseIsClause(TX3DLexer& lexer);

  // A second name, accepted when reading and used when writing files of that major version.
  virtual void AddAlternativeName(const std::string& name, int32_t majorVersion);
  // The alternative name for a major version; empty when none.
  std::string_view AlternativeName(int32_t majorVersion) const;
  // One more than the highest major version that has an alternative name entry.
  int32_t AlternativeNamesCount() const { return static_cast<int32_t>(FAlternativeNames.size()); }
  // True when `text` (not empty) is the name or an alternative name (case-sensitively).
  bool IsName(std::string_view text) const;
  // The alternative name for the major version when there is one, else the name.
  const std::string& NameForVersion(int32_t majorVersion) const;
  const std::string& NameForVersion(const TX3DWriter& writer) const {
    return NameForVersion(writer.Version().Major);
  }
  // For messages: the parent node's NiceName and "." when there is a parent, then the name,
  // or "<not named field>" when the name is empty.
  std::string NiceName() const;
  // Writes "IS name" for each IS clause, each preceded (when the version's name is not
  // empty) by the indentation, the name and a blank.
  void SaveToStreamIsClauses(TX3DWriter& writer) const;

protected:
  // Copies the name, the IS names (none when the source has none), PositionInParent and the
  // alternative names.
  void AssignCommon(const TX3DFieldOrEvent& source);

private:
  TX3DNode* FParentNode = nullptr;
  std::string FName;
  std::vector<std::string> FAlternativeNames;
  std::unique_ptr<TList<std::string>> FIsClauseNames;
  TX3DInterfaceDeclaration* FParentInterfaceDeclaration = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Errors

OSTREL_DECLARE_EXCEPTION(EX3DFieldAssign, EX3DError);
// AssignValue from a field of a class it does not accept: "Cannot assign VRML/X3D field N
// (TYPE) from N (TYPE)".
OSTREL_DECLARE_EXCEPTION(EX3DFieldAssignInvalidClass, EX3DFieldAssign);
// A named field or event does not exist.
OSTREL_DECLARE_EXCEPTION(EX3DNotFound, EX3DError);

// ---------------------------------------------------------------------------------------------
// Fields

// A list of fields (owning them unless created with false).
class TX3DFieldList : public TObjectList<TX3DField> {
public:
  explicit TX3DFieldList(bool ownsObjects = true) : TObjectList<TX3DField>(ownsObjects) {}
  // The first field whose name or alternative name is `name`; -1 when none.
  int64_t IndexOfName(std::string_view name) const;
  // For "set_" + a field name, that field's input event; for a field name + "_changed", its
  // output event. A field that is not exposed counts as not found. Returns the field's index
  // (and the event) or -1 (and null).
  int64_t IndexOfExposedEvent(std::string_view eventName, TX3DEvent*& event) const;
};

// Sent with values by animation cross-fading: the weight of this sender's values, whether
// fields that cannot interpolate ignore them, and the fields that blended a value from it.
class TPartialSend : public TObject {
  OSTREL_CLASS(TPartialSend, TObject)
public:
  TPartialSend() : AffectedFields(false) {}
  float Partial = 0;
  bool SkipIfNotInterpolable = false;
  TX3DFieldList AffectedFields;
};

// A receiver of an event's values: called with the event, the value (not kept by the event:
// copy what is needed) and the timestamp.
using TX3DEventReceive = TMethod<void(TX3DEvent* Event, const TX3DField& Value, const TX3DTime& Time)>;

// An incoming event value may be ignored: true drops it before it is applied.
using TX3DFieldInputFilterEvent =
    TMethod<bool(TX3DEvent* Event, const TX3DField& Value, const TX3DTime& Time)>;

// The base of every field type: a value with a name, possibly exposed (with a "set_" input
// and a "_changed" output event), that reports its changes with its change kind to the scene
// of its node, parses and saves itself in both encodings and may blend values of several
// animations.
class TX3DField : public TX3DFieldOrEvent {
  OSTREL_CLASS(TX3DField, TX3DFieldOrEvent)
public:
  // The weighted average of the blended values received in one frame.
  class TPartialReceived {
  public:
    float Weight = 0;
    std::unique_ptr<TX3DField> PartialValue;
  };

  TX3DField() = default;
  ~TX3DField() override;

  // Creation in two phases: `new T` (the plain constructor sets the class's undefined
  // value), then the virtual CreateUndefined set-up. Typed fields add their default value in
  // their own Create functions.
  template <class T>
  static std::unique_ptr<T> Create(TX3DNode* parentNode, bool exposed, const std::string& name) {
    auto field = std::make_unique<T>();
    static_cast<TX3DField*>(field.get())->CreateUndefined(parentNode, exposed, name);
    return field;
  }
  // The same for a class known by reference (a field class with a plain constructor).
  // Raises EInternalError for a class that is not such a field class.
  static std::unique_ptr<TX3DField> Create(const TClassInfo& fieldClass, TX3DNode* parentNode,
                                           bool exposed, const std::string& name);

  // ---- Exposed events

  bool Exposed() const { return FExposed; }
  // Exposing creates the events Name + "_changed" (output) and "set_" + Name (input), with
  // the alternative names made the same way, and links the input to this field when
  // ExposedEventsLinked; un-exposing unlinks and frees both.
  void SetExposed(bool value);
  // The output event ("_changed") when exposed, else null.
  TX3DEvent* EventOut() const { return FEventOut.get(); }
  // The input event ("set_") when exposed, else null.
  TX3DEvent* EventIn() const { return FEventIn.get(); }
  // EventIn for true, EventOut for false.
  TX3DEvent* ExposedEvents(bool inEvent) const { return inEvent ? EventIn() : EventOut(); }
  // Whether values arriving at EventIn change the field (true at creation).
  bool ExposedEventsLinked() const { return FExposedEventsLinked; }
  void SetExposedEventsLinked(bool value);
  // Calls `receiver` whenever the "_changed" event is sent. Raises EInternalError when the
  // field is not exposed.
  void AddNotification(const TX3DEventReceive& receiver);
  // Called before an incoming event value is applied; true makes the field ignore it.
  TX3DFieldInputFilterEvent InputFilter;

  // ---- Changes

  // What a change of this field invalidates (chNone at creation).
  TX3DChangeKind ChangeKind() const { return FChangeKind; }
  void SetChangeKind(TX3DChangeKind v) { FChangeKind = v; }
  // Tells the scene of the parent node (when the node is in one) that this field changed,
  // with Changes; otherwise nothing.
  void Changed();
  // Sets the value from `value` (a field of the class of the exposed events) as an event
  // would: when exposed and the node is in a scene, sends it on EventIn with the scene's next
  // event time (the field changes through its input, routes see it); otherwise assigns it and
  // calls Changed when it differed.
  void Send(const TX3DField& value);

  // Set when the value came through an IS clause of a prototype; such a field is never
  // written. Cleared by every AssignValue.
  bool ValueFromIsClause() const { return FValueFromIsClause; }
  void SetValueFromIsClause(bool v) { FValueFromIsClause = v; }

  // ---- Parsing and saving

  // IS clause (when allowed and the token is IS) or the value.
  void Parse(TX3DLexer& lexer, TX3DReader& reader, bool isClauseAllowed);
  // FieldSaveToStream(writer, false, false).
  void SaveToStream(TX3DWriter& writer) override;
  // xsNone for a value from an IS clause or equal to the default, else SaveToXmlValue.
  TX3DXmlSaving SaveToXml() const override;
  // Writes the field: nothing for a value from an IS clause, nor for a default value unless
  // `saveWhenDefault`. Classic: indentation, the name for the writer's version and a blank
  // (when it has a name), the value, CR LF. XML (when there is a name or the caller wrote
  // it): an attribute starts on its own indented line with the name and "=" unless
  // `xmlNameWritten`; the value is quoted here for xsAttribute, by itself for
  // xsAttributeOwnQuotes.
  void FieldSaveToStream(TX3DWriter& writer, bool saveWhenDefault, bool xmlNameWritten);

  // Parses an XML attribute value: lexes `text` in the reader's version and calls
  // ParseXMLAttributeLexer. A classic-encoding read error becomes the warning (category
  // "VRML/X3D") "Error when reading field "NAME" value: MESSAGE"; the field keeps what was
  // parsed before it.
  virtual void ParseXMLAttribute(std::string_view text, TX3DReader& reader);
  // A value given as child elements: only node-valued fields read them; here a child element
  // logs (category "VRML/X3D") "X3D field "NAME" is not SFNode or MFNode, but a node value
  // (XML element "TAG") is specified".
  virtual void ParseXMLElement(const TDOMElement& element, TX3DReader& reader);

  // ---- Value operations (the concrete classes give them meaning)

  // Writes the value alone.
  virtual void SaveToStreamValue(TX3DWriter& writer) const = 0;
  // How the value is written in XML; xsAttribute here.
  virtual TX3DXmlSaving SaveToXmlValue() const { return TX3DXmlSaving::xsAttribute; }
  // The class of the values the exposed events carry; this field's class here.
  virtual const TClassInfo& ExposedEventsFieldClass() const { return ClassInfo(); }
  // Parses the value in the classic encoding.
  virtual void ParseValue(TX3DLexer& lexer, TX3DReader& reader) = 0;
  // Parses an XML attribute's value from a lexer over it; ParseValue here.
  virtual void ParseXMLAttributeLexer(TX3DLexer& lexer, TX3DReader& reader) {
    ParseValue(lexer, reader);
  }
  // True when a default exists and the value equals it exactly; false here.
  virtual bool EqualsDefaultValue() const { return false; }
  // Same name here; the concrete classes add the same class and an equal value (within the
  // float comparison's tolerance).
  virtual bool EqualsField(const TX3DField& other) const { return Name() == other.Name(); }
  // Same class and exactly equal value, names ignored; false here (treated as changed).
  virtual bool FastEqualsValue(const TX3DField& other) const {
    (void)other;
    return false;
  }
  // The X3D type name ("SFFloat" ...); "XFAny" here.
  virtual std::string_view X3DType() const { return "XFAny"; }
  // An event for values of this field type; a TX3DEvent with ExposedEventsFieldClass here.
  virtual std::unique_ptr<TX3DEvent> CreateEvent(TX3DNode* parentNode, const std::string& eventName,
                                                 bool inEvent) const;
  // Copies the value alone. This base part (which every class calls first) clears
  // ValueFromIsClause, blends a value that carries a TPartialSend, and drops the blending
  // state when it carries none. The concrete classes raise EX3DFieldAssignInvalidClass
  // (RaiseAssignInvalidClass) for a source they do not accept.
  virtual void AssignValue(const TX3DField& source);
  // Makes the current value the default; nothing here.
  virtual void AssignDefaultValueFromValue() {}
  // value1 + fraction * (value2 - value1); nothing here. value1 or value2 may be this field.
  virtual void AssignLerp(double fraction, const TX3DField& value1, const TX3DField& value2) {
    (void)fraction, (void)value1, (void)value2;
  }
  // Whether AssignLerp works; false here.
  virtual bool CanAssignLerp() const { return false; }
  // The change kind to report; ChangeKind here.
  virtual TX3DChangeKind Changes() const { return FChangeKind; }

  // Assign (of TX3DFileItem): the concrete classes copy their value and default from a source
  // of their class and call AssignCommon; any other source raises as TX3DFileItem does.
  void AddAlternativeName(const std::string& name, int32_t majorVersion) override;

  // ---- Animation blending (driven by the scene)

  // Only on temporary values that carry a blended value; not owned.
  TPartialSend* PartialSendInfo() const { return FPartialSendInfo; }
  void SetPartialSendInfo(TPartialSend* v) { FPartialSendInfo = v; }
  TPartialReceived* PartialReceiveState() const { return FPartialReceiveState.get(); }
  // The copy of the value taken when an animation started; null until needed.
  TX3DField* ValueAtAnimationStart() const { return FValueAtAnimationStart.get(); }
  // Replaces ValueAtAnimationStart by a copy of the current value.
  void SaveValueAtAnimationStart();
  // Assigns ValueAtAnimationStart back (when there is one), then Changed.
  void RestoreValueAtAnimationStart();
  // Once per frame for each affected field: applies the blended value (warning "During
  // animation blending, the partials sum in > 1: W on field NAME" above a weight of 1.01)
  // and calls Changed.
  void FinishPartialReceive();
  void FreePartialReceive() { FPartialReceiveState.reset(); }

protected:
  // The set-up of a new field (the second phase of Create): parent and name, events linked,
  // not exposed, then `exposed` applied through SetExposed. Descendants that need more call
  // this first.
  virtual void CreateUndefined(TX3DNode* parentNode, bool exposed, const std::string& name);
  // The common part of Assign: AssignCommon of the base, ValueFromIsClause, the exposed
  // state, and the events renamed after a changed name with their alternative names.
  void AssignCommon(const TX3DField& source);
  [[noreturn]] void RaiseAssignInvalidClass(const TX3DField& source) const;

private:
  void ExposedEventReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time);
  void GiveEventsAlternativeName(const std::string& name, int32_t majorVersion);
  void PartialReceive(const TX3DField& source);

  std::unique_ptr<TX3DEvent> FEventOut, FEventIn;
  TX3DChangeKind FChangeKind = TX3DChangeKind::chNone;
  bool FExposed = false;
  bool FValueFromIsClause = false;
  bool FExposedEventsLinked = true;
  std::unique_ptr<TX3DField> FValueAtAnimationStart;
  TPartialSend* FPartialSendInfo = nullptr;
  std::unique_ptr<TPartialReceived> FPartialReceiveState;
};

// ---------------------------------------------------------------------------------------------
// Events

// A named input or output of a node through which values of one field class flow. Sending is
// re-entrant: a receiver may send further events, and receivers may be added or removed
// while a send is under way (removals then wait until it ends; additions are called from the
// next send on).
class TX3DEvent : public TX3DFieldOrEvent {
  OSTREL_CLASS(TX3DEvent, TX3DFieldOrEvent)
public:
  class TX3DEventReceiveList : public TList<TX3DEventReceive> {};

  TX3DEvent(TX3DNode* parentNode, std::string name, const TClassInfo& fieldClass, bool inEvent);
  ~TX3DEvent() override;

  // The class of the values.
  const TClassInfo& FieldClass() const { return *FFieldClass; }
  bool InEvent() const { return FInEvent; }
  // The field whose exposed event this is; null for explicit events.
  TX3DField* ParentExposedField() const { return FParentExposedField; }
  void SetParentExposedField(TX3DField* v) { FParentExposedField = v; }
  int32_t SendDepth() const { return FSendDepth; }

  // Copies the common part, FieldClass and InEvent from another event.
  void Assign(const TX3DFileItem& source) override;
  // Events write nothing.
  void SaveToStream(TX3DWriter& writer) override { (void)writer; }
  TX3DXmlSaving SaveToXml() const override { return TX3DXmlSaving::xsNone; }

  // Delivers the value: the first receiver, then the others in order (those added during
  // this send are not called by it); removals asked for meanwhile take effect when the
  // outermost send ends, also when a receiver raises.
  void Send(const TX3DField& value, const TX3DTime& time) {
    TSendScope scope(*this);
    const int64_t count = FReceivers ? FReceivers->Count() : 0;
    if (FFirstReceiver) FFirstReceiver(this, value, time);
    if (count > 0) SendToList(value, time, count);
  }
  // Sends with the next event time of the parent node's scene; nothing without a node in a
  // scene.
  void Send(const TX3DField& value);
  // Whether anybody receives: senders skip building values nobody reads.
  bool SendNeeded() const { return FFirstReceiver || (FReceivers && FReceivers->Count() > 0); }

  // Adds a receiver (in the first slot when it is free, else at the end of the list).
  void AddNotification(const TX3DEventReceive& receiver);
  // Removes the receiver (the first occurrence); during a send the removal is deferred.
  void RemoveNotification(const TX3DEventReceive& receiver);

protected:
  // The value field of the typed sends: the cached one when it is free (made on first use
  // with this event's parent node and name, not exposed), else a fresh one for a nested send.
  TX3DField* AcquireValue(bool& fresh) {
    if (FCachedValue && !FCachedValueInUse) {
      FCachedValueInUse = true;
      fresh = false;
      return FCachedValue.get();
    }
    return AcquireValueSlow(fresh);
  }
  void ReleaseValue(TX3DField* value, bool fresh) {
    if (fresh) delete value;
    else FCachedValueInUse = false;
  }
  // The scene time of the parent node; false when the node is in no scene.
  bool SceneNextEventTime(TX3DTime& time) const;

private:
  class TSendScope {
  public:
    explicit TSendScope(TX3DEvent& event) : FEvent(event) { ++FEvent.FSendDepth; }
    ~TSendScope() {
      if (--FEvent.FSendDepth == 0 && FEvent.FDeferredRemovals) FEvent.ApplyDeferredRemovals();
    }

  private:
    TX3DEvent& FEvent;
  };
  // Calls the first `count` receivers of the list.
  void SendToList(const TX3DField& value, const TX3DTime& time, int64_t count);
  void ApplyDeferredRemovals();
  void RemoveNow(const TX3DEventReceive& receiver);
  TX3DField* AcquireValueSlow(bool& fresh);

  const TClassInfo* FFieldClass;
  bool FInEvent;
  TX3DEventReceive FFirstReceiver;
  std::unique_ptr<TX3DEventReceiveList> FReceivers;
  TX3DField* FParentExposedField = nullptr;
  std::unique_ptr<TX3DField> FCachedValue;
  bool FCachedValueInUse = false;
  int32_t FSendDepth = 0;
  std::unique_ptr<TX3DEventReceiveList> FDeferredRemovals;
};

// Events of a node (owning them unless created with false).
class TX3DEventList : public TObjectList<TX3DEvent> {
public:
  explicit TX3DEventList(bool ownsObjects = true) : TObjectList<TX3DEvent>(ownsObjects) {}
  // The first event whose name or alternative name is `name`; -1 when none.
  int64_t IndexOfName(std::string_view name) const;
};

// An event of one field class that also sends plain values: `TField` is the field class,
// `TValue` what its value setter (SetValue) takes. The typed event classes derive from it.
template <class TField, class TValue>
class TX3DTypedEvent : public TX3DEvent {
public:
  TX3DTypedEvent(TX3DNode* parentNode, std::string name, bool inEvent)
      : TX3DEvent(parentNode, std::move(name), TField::StaticClass(), inEvent) {}

  using TX3DEvent::Send;
  // Sends `value` with the timestamp, carrying `partial` (may be null). The value travels in
  // the event's cached value field; a nested send on the same event uses a fresh one.
  void Send(const TValue& value, const TX3DTime& time, TPartialSend* partial = nullptr) {
    bool fresh;
    TField* field = static_cast<TField*>(AcquireValue(fresh));
    struct TRelease {
      TX3DTypedEvent* Event;
      TField* Field;
      bool Fresh;
      ~TRelease() { Event->ReleaseValue(Field, Fresh); }
    } release{this, field, fresh};
    field->SetPartialSendInfo(partial);
    field->SetValue(value);
    TX3DEvent::Send(*field, time);
  }
  // Sends with the next event time of the parent node's scene; nothing without a node in a
  // scene.
  void Send(const TValue& value) {
    TX3DTime time;
    if (SceneNextEventTime(time)) Send(value, time);
  }
};

// An event that carries values of any field type.
class TXFAnyEvent : public TX3DEvent {
  OSTREL_CLASS(TXFAnyEvent, TX3DEvent)
public:
  TXFAnyEvent(TX3DNode* parentNode, std::string name, bool inEvent)
      : TX3DEvent(parentNode, std::move(name), TX3DField::StaticClass(), inEvent) {}
};

}  // namespace ostrel
